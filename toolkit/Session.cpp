#include "toolkit/Session.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtGlobal>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/Forms.h"

namespace dov {
namespace {

// ---- Opening the display ----

struct THeldMessage {
  QtMsgType Type;
  QString Text;
};

QtMessageHandler handler_before_opening = nullptr;
std::vector<THeldMessage>* held_messages = nullptr;

void HoldWhileOpening(QtMsgType Type, const QMessageLogContext&, const QString& Text) {
  if (Type == QtFatalMsg) {
    // The toolkit found no display it could open and is about to abort.
    std::fputs((NoDisplayMessage() + "\n").c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(1);
  }
  // The context's texts are only borrowed: the message is passed on without
  // them.
  held_messages->push_back(THeldMessage{Type, Text});
}

// ---- Termination signals ----

constexpr std::array<int, 3> kTerminationSignals = {SIGTERM, SIGHUP, SIGINT};
int signal_write_end = -1;

void WriteSignalByte(int Signal) {
  const int saved_errno = errno;
  const char byte = static_cast<char>(Signal);
  [[maybe_unused]] const ssize_t written = ::write(signal_write_end, &byte, 1);
  errno = saved_errno;
}

struct TSignalPipe {
  int ReadEnd = -1;
  std::array<struct sigaction, kTerminationSignals.size()> Former{};
};
TSignalPipe signal_pipe;

// ---- Abrupt ends ----

std::function<void()> abrupt_end_handler;
QtMessageHandler handler_before_abrupt_end = nullptr;
// Held while the handler runs. Wayland's event thread and the message loop
// can both see the connection break, and each ends the process right after
// saying so: the second waits here until the first has written.
std::mutex abrupt_end_running;

void RunAbruptEndHandler() {
  const std::lock_guard running(abrupt_end_running);
  if (Application == nullptr || !Application->Running() || !abrupt_end_handler) return;
  // Once: a fatal message is followed by the end of the process.
  const std::function<void()> handler = std::exchange(abrupt_end_handler, nullptr);
  handler();
}

// What Qt's Wayland plugin says just before it ends the process with
// _exit, which runs no exit handlers, when the compositor has gone or the
// connection has failed.
constexpr QStringView kWaylandConnectionLost = u"The Wayland connection ";

void WatchFatalMessages(QtMsgType Type, const QMessageLogContext& Context, const QString& Text) {
  if (Type == QtFatalMsg || (Type == QtWarningMsg && Text.startsWith(kWaylandConnectionLost))) RunAbruptEndHandler();
  if (handler_before_abrupt_end != nullptr) {
    handler_before_abrupt_end(Type, Context, Text);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(Type, Context, Text)));
  }
}

}  // namespace

std::string NoDisplayMessage() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool named = (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
  const std::string how =
      "start pomeli from a desktop session, or give it one with DISPLAY (X11, for example DISPLAY=:0) "
      "or WAYLAND_DISPLAY (Wayland)";
  if (!named) return "pomeli: no display could be opened: neither DISPLAY nor WAYLAND_DISPLAY is set; " + how;
  std::string which;
  if (x11 != nullptr && *x11 != '\0') which += std::string("DISPLAY=") + x11;
  if (wayland != nullptr && *wayland != '\0')
    which += (which.empty() ? "" : ", ") + std::string("WAYLAND_DISPLAY=") + wayland;
  return "pomeli: no display could be opened (" + which + "); " + how;
}

TDisplayOpening::TDisplayOpening() {
  held_messages = new std::vector<THeldMessage>;
  handler_before_opening = qInstallMessageHandler(HoldWhileOpening);
}

TDisplayOpening::~TDisplayOpening() {
  qInstallMessageHandler(handler_before_opening);
  std::vector<THeldMessage>* messages = std::exchange(held_messages, nullptr);
  const QMessageLogContext no_context;
  for (const THeldMessage& message : *messages) {
    if (handler_before_opening != nullptr) {
      handler_before_opening(message.Type, no_context, message.Text);
    } else {
      std::fprintf(stderr, "%s\n", qPrintable(message.Text));
    }
  }
  delete messages;
}

TTerminationSignals::TTerminationSignals(std::function<void()> OnSignal) : on_signal_(std::move(OnSignal)) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) return;
  signal_pipe.ReadEnd = ends[0];
  signal_write_end = ends[1];
  notifier_ = std::make_unique<QSocketNotifier>(signal_pipe.ReadEnd, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    char bytes[16];
    while (::read(signal_pipe.ReadEnd, bytes, sizeof bytes) > 0) {
    }
    if (on_signal_) on_signal_();
  });
  struct sigaction action {};
  action.sa_handler = WriteSignalByte;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kTerminationSignals.size(); ++i)
    ::sigaction(kTerminationSignals[i], &action, &signal_pipe.Former[i]);
}

TTerminationSignals::~TTerminationSignals() {
  if (signal_pipe.ReadEnd < 0) return;
  for (std::size_t i = 0; i < kTerminationSignals.size(); ++i)
    ::sigaction(kTerminationSignals[i], &signal_pipe.Former[i], nullptr);
  notifier_.reset();
  ::close(std::exchange(signal_write_end, -1));
  ::close(std::exchange(signal_pipe.ReadEnd, -1));
}

void SetAbruptEndHandler(std::function<void()> Handler) {
  static const bool watching = [] {
    // The toolkit ends the process with exit() when the X11 connection
    // breaks; when a Wayland connection breaks it says so and ends it with
    // _exit(); other failures end with a fatal message (then abort).
    std::atexit(RunAbruptEndHandler);
    handler_before_abrupt_end = qInstallMessageHandler(WatchFatalMessages);
    return true;
  }();
  (void)watching;
  const std::lock_guard running(abrupt_end_running);
  abrupt_end_handler = std::move(Handler);
}

}  // namespace dov
