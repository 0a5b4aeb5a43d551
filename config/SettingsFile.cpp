#include "config/SettingsFile.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "toolkit/Forms.h"

namespace dov {
namespace {

constexpr const char* kSettingsFileName = "pomeli.ini";
constexpr const char* kUserFolderName = "dov";
constexpr const char* kDefaultConfigFolder = "/.config";  // below the home folder

// The folders where programs are installed for every user. The superuser
// could write there, but a settings file does not belong beside a program
// the package manager owns.
constexpr std::array<std::string_view, 8> kSharedProgramFolders = {
    "/bin/",      "/sbin/",           "/usr/bin/",   "/usr/local/bin/",
    "/usr/sbin/", "/usr/local/sbin/", "/usr/games/", "/usr/local/games/"};
// Below the home folder: where a user installs programs for themselves
// (make install PREFIX=~/.local). A program there is installed, not a copy
// in a folder of its own.
constexpr const char* kUserProgramFolder = ".local/bin";

bool Exists(const std::string& Path) { return ::access(Path.c_str(), F_OK) == 0; }

// A file can be made in Folder by this user (a read-only mount says no to
// everyone, the superuser included).
bool CanCreateFilesIn(const std::string& Folder) { return ::access(Folder.c_str(), W_OK | X_OK) == 0; }

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
  return {};
}

// A folder that holds installed programs, many of them, rather than one
// program in a folder of its own.
// Folder is the executable's, with its links resolved and a trailing "/".
bool IsProgramsFolder(std::string_view Folder, const std::string& Home) {
  if (std::find(kSharedProgramFolders.begin(), kSharedProgramFolders.end(), Folder) != kSharedProgramFolders.end())
    return true;
  if (Home.empty()) return false;
  std::error_code error;
  const std::filesystem::path user_programs =
      std::filesystem::weakly_canonical(std::filesystem::path(Home) / kUserProgramFolder, error);
  return !error && Folder == user_programs.string() + "/";
}

// $XDG_CONFIG_HOME, or ~/.config when it is unset, empty or relative (the
// XDG base directories say a relative one is to be ignored); empty when
// there is no home folder either.
std::string UserConfigFolder() {
  if (const char* folder = std::getenv("XDG_CONFIG_HOME"); folder != nullptr && folder[0] == '/') return folder;
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + kDefaultConfigFolder;
}

}  // namespace

std::string SettingsFileName() {
  const std::string folder = ExecutableDirectory();
  const std::string beside = folder + kSettingsFileName;
  if (Exists(beside)) return beside;
  if (CanCreateFilesIn(folder) && !IsProgramsFolder(folder, HomeFolder())) return beside;
  const std::string user_folder = UserConfigFolder();
  if (user_folder.empty()) return beside;
  return user_folder + "/" + kUserFolderName + "/" + kSettingsFileName;
}

}  // namespace dov
