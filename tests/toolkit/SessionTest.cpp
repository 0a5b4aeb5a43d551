// The session's requests to end reach the program through its message loop.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <optional>
#include <string>

#include "tests/support/TestSupport.h"
#include "toolkit/Session.h"

namespace dov {
namespace {

// The test installs this do-nothing handler for all three signals before the session object
// exists. After that object is destroyed, the test can check that this exact function is back in
// place.
void Untouched(int) {}

// Runs the message loop until Done or a second has passed.
template <typename Predicate>
void ProcessEventsUntil(Predicate Done) {
  // The one-second cap stops a handler that never posts from hanging the test. Each call to
  // processEvents waits at most 10 ms.
  QElapsedTimer waited;
  waited.start();
  while (!Done() && waited.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(Session, TermHupAndIntAreHandedToTheMessageLoopAndTheirOldHandlingComesBack) {
  struct sigaction mine {};
  mine.sa_handler = Untouched;
  // This is the earlier handling that TTerminationSignals must put back when it goes out of scope
  // at the end of the inner block.
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(signal, &mine, nullptr);
  {
    int requests = 0;
    const TTerminationSignals termination([&requests] { ++requests; });
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
      // The count must not change during raise itself. It may only rise once the message loop has
      // run, so a handler that called the callback directly would fail the first check.
      const int before = requests;
      ::raise(signal);
      EXPECT_EQ(requests, before) << "called from the signal handler itself";
      ProcessEventsUntil([&] { return requests > before; });
      EXPECT_EQ(requests, before + 1) << "signal " << signal;
    }
  }
  // This runs after the inner block has closed, so termination's destructor has already run. Each
  // signal is then reset to SIG_DFL so later tests see the default.
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    struct sigaction now {};
    ::sigaction(signal, nullptr, &now);
    EXPECT_EQ(now.sa_handler, &Untouched) << "signal " << signal;
    ::signal(signal, SIG_DFL);
  }
}

TEST(Session, WithoutADisplayOneLineSaysHowToGiveOne) {
  // The message with DISPLAY as given and no WAYLAND_DISPLAY.
  const auto message_with = [](const std::optional<std::string>& Display) {
    // Both variables are scoped, so each call of message_with leaves the environment as it found
    // it.
    const test::ScopedEnvironmentVariable x11("DISPLAY", Display);
    const test::ScopedEnvironmentVariable wayland("WAYLAND_DISPLAY", std::nullopt);
    return NoDisplayMessage();
  };
  const std::string none = message_with(std::nullopt);
  const std::string named = message_with(":99");

  // Both messages must share the prefix, name DISPLAY=:0 and fit on one line. Only the part that
  // follows differs, depending on whether DISPLAY was set.
  for (const std::string& message : {none, named}) {
    EXPECT_TRUE(message.starts_with("pomeli: no display could be opened")) << message;
    EXPECT_NE(message.find("DISPLAY=:0"), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
  EXPECT_NE(none.find("neither DISPLAY nor WAYLAND_DISPLAY is set"), std::string::npos) << none;
  EXPECT_NE(named.find("(DISPLAY=:99)"), std::string::npos) << named;
}

}  // namespace
}  // namespace dov
