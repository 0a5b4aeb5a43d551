// The loggers. Every operation of the photo stand window, the menu window and
// the clock hands its signature text to its unit's logger; the output step
// writes nothing, and no log file is ever created.
#pragma once

#include <functional>
#include <string>

namespace dov {

class TLevel {
 public:
  explicit TLevel(std::string Name) : Name(std::move(Name)) {}
  std::string Name;
};

class TLogger {
 public:
  // Name: the class whose unit logs. FileName becomes the executable's full
  // path followed by ".debug.log"; no file is touched.
  explicit TLogger(std::string Name);

  // Reports the message at level "DEBUG".
  void Debug(const std::string& Message);
  // The output step for one message: does nothing.
  void Write(const TLevel& Level, const std::string& Message);

  std::string Name;
  std::string FileName;
};

// Lets tests see what reaches the loggers: (logger name, level, message).
using TLogObserver = std::function<void(const std::string&, const std::string&, const std::string&)>;
void SetLogObserverForTesting(TLogObserver Observer);

}  // namespace dov
