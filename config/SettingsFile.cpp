#include "config/SettingsFile.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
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
    "/bin/",           "/sbin/",           "/usr/bin/",   "/usr/sbin/",
    "/usr/local/bin/", "/usr/local/sbin/", "/usr/games/", "/usr/local/games/"};

bool Exists(const std::string& Path) { return ::access(Path.c_str(), F_OK) == 0; }

// A file can be made in Folder by this user (a read-only mount says no to
// everyone, the superuser included).
bool CanCreateFilesIn(const std::string& Folder) { return ::access(Folder.c_str(), W_OK | X_OK) == 0; }

bool IsSharedProgramFolder(std::string_view Folder) {
  return std::find(kSharedProgramFolders.begin(), kSharedProgramFolders.end(), Folder) != kSharedProgramFolders.end();
}

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
  return {};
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
  const std::string beside = ExecutableDirectory() + kSettingsFileName;
  if (Exists(beside)) return beside;
  const std::string folder = ExecutableDirectory();
  if (CanCreateFilesIn(folder) && !IsSharedProgramFolder(folder)) return beside;
  const std::string user_folder = UserConfigFolder();
  if (user_folder.empty()) return beside;
  return user_folder + "/" + kUserFolderName + "/" + kSettingsFileName;
}

}  // namespace dov
