// What pomeli's command line asks for: the photo stand, with files to load
// once it is open, or one of the texts about the program.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace dov {

struct TCommandLine {
  enum class TRequest {
    Run,      // start the photo stand and load Files
    Help,     // print the usage and end with 0
    Version,  // print the version and end with 0
    Misuse,   // say Problem and the usage on stderr and end with 2
  };
  TRequest Request = TRequest::Run;
  // The files named, each with its full path, in their order.
  std::vector<std::string> Files;
  std::string Problem;
};

// Reads the arguments after the program's name. "--" ends the options, so a
// file whose name begins with "-" can be named after it.
TCommandLine ParseCommandLine(std::span<char* const> Arguments);

// The usage, the options and where the settings file is.
std::string UsageText();
// The program's name and the version of its version block.
std::string VersionText();

// The exit status of a command line that is not understood.
constexpr int kMisuseStatus = 2;

}  // namespace dov
