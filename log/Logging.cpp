#include "log/Logging.h"

#include <utility>

#include "toolkit/Forms.h"

namespace dov {
namespace {

constexpr const char* kLogFileSuffix = ".debug.log";
TLogObserver log_observer;

}  // namespace

TLogger::TLogger(std::string Name) : Name(std::move(Name)), FileName(ExecutablePath() + kLogFileSuffix) {}

void TLogger::Debug(const std::string& Message) {
  const TLevel level("DEBUG");
  Write(level, Message);
}

// The output step: the log is switched off, so a message is dropped here.
void TLogger::Write(const TLevel& Level, const std::string& Message) {
  if (log_observer) log_observer(Name, Level.Name, Message);
}

void SetLogObserverForTesting(TLogObserver Observer) { log_observer = std::move(Observer); }

}  // namespace dov
