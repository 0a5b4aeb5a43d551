/*
 * Turns the arguments after the program's name into a TCommandLine, and builds the help and
 * version texts. Arguments are read in order. The first --help, --version or unknown option sets
 * the request and stops the reading, so any later arguments are never looked at. Every other
 * argument is taken as a file and made absolute.
 */
#include "app/CommandLine.h"

#include <filesystem>
#include <string_view>

#include "config/SettingsFile.h"
#include "dialogs/FileVersionInfo.h"

namespace dov {
namespace {

constexpr std::string_view kHelpOption = "--help";
constexpr std::string_view kVersionOption = "--version";
constexpr std::string_view kEndOfOptions = "--";

// A name as the user gave it, made absolute against the working folder, so
// that the settings remember where the picture really is.
std::string FullName(const char* Name) {
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(Name, error);
  // If the path cannot be made absolute, the name is kept as the user gave it.
  return error ? std::string(Name) : full.string();
}

}  // namespace

TCommandLine ParseCommandLine(std::span<char* const> Arguments) {
  TCommandLine command_line;
  bool options_ended = false;
  for (const char* argument : Arguments) {
    const std::string_view text(argument);
    // A lone "-" counts as a file name, and so does every argument after "--". For example, "--
    // --help" yields one file named "--help", resolved against the working folder.
    if (options_ended || !text.starts_with('-') || text == "-") {
      command_line.Files.push_back(FullName(argument));
    } else if (text == kEndOfOptions) {
      options_ended = true;
    } else if (text == kHelpOption) {
      command_line.Request = TCommandLine::TRequest::Help;
      // Files named before this point stay in Files: "a.jpg --help" gives Help with a.jpg already
      // listed.
      return command_line;
    } else if (text == kVersionOption) {
      command_line.Request = TCommandLine::TRequest::Version;
      return command_line;
    } else {
      command_line.Request = TCommandLine::TRequest::Misuse;
      command_line.Problem = "unknown option '" + std::string(text) + "'";
      return command_line;
    }
  }
  return command_line;
}

std::string UsageText() {
  return "Usage: pomeli [FILE...]\n"
         "       pomeli --help | --version\n"
         "\n"
         "dov♪, the desktop photo stand: one picture in a small window, with a clock\n"
         "over it. Each FILE is loaded once the window is open, as a file dropped on\n"
         "the window is; the last one that is a picture stays.\n"
         "\n"
         "  --help     print this text and end\n"
         "  --version  print the version and end\n"
         "  --         take every later argument as a FILE\n"
         "\n"
         "Settings: " +
         SettingsFileName() + "\n";
}

std::string VersionText() { return "pomeli (dov♪) " + TFileVersionInfo::ReadVersionValue("FileVersion") + "\n"; }

}  // namespace dov
