// What a desktop session does to a program besides showing its windows: it
// may have no display to give, it ends programs with signals (TERM at logout
// or from a process manager, HUP when the terminal goes, INT for Ctrl+C), and
// it can take the display away while the program runs.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <string>

namespace dov {

// Watches the opening of the display while the application object is made.
// Without a display the toolkit would abort with a long story about its
// plugins; instead one line on stderr says that no display could be opened
// and how to give one, and the process ends with status 1. What the toolkit
// says meanwhile is held back and passed on once the display is open.
class TDisplayOpening {
 public:
  TDisplayOpening();
  ~TDisplayOpening();
  TDisplayOpening(const TDisplayOpening&) = delete;
  TDisplayOpening& operator=(const TDisplayOpening&) = delete;
};

// The line written when no display can be opened.
std::string NoDisplayMessage();

// Turns SIGTERM, SIGHUP and SIGINT into a call of OnSignal from the message
// loop (the signal handler only writes a byte to a socket the loop watches).
// The signals' former handling comes back when the object goes.
class TTerminationSignals : public QObject {
 public:
  explicit TTerminationSignals(std::function<void()> OnSignal);
  ~TTerminationSignals() override;
  TTerminationSignals(const TTerminationSignals&) = delete;
  TTerminationSignals& operator=(const TTerminationSignals&) = delete;

 private:
  std::function<void()> on_signal_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

// Handler runs when the process ends while the message loop is running: the
// toolkit ends it when the connection to the display is lost (the X server or
// the Wayland compositor gone), or stops it with a fatal error. It runs at most once, on
// the way out: it must not touch windows, and may write files. A new handler
// replaces the old one; nullptr removes it.
void SetAbruptEndHandler(std::function<void()> Handler);

}  // namespace dov
