#include "toolkit/WindowFrame.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdint>

namespace dov {
namespace {

// What the window system puts around the client area; a window without a
// frame has none, whatever its handle still reports.
QMargins FrameMargins(const QWidget& Window) {
  const QWindow* handle = Window.windowHandle();
  if (handle == nullptr || Window.windowFlags().testFlag(Qt::FramelessWindowHint)) return QMargins();
  return handle->frameMargins();
}

// Keeps a window's outer bounds across changes of its frame margins, and
// follows the bounds the user gives the window otherwise.
class TOuterBoundsKeeper : public QObject {
 public:
  TOuterBoundsKeeper(QWidget& Window, const QRect& Outer)
      : QObject(&Window), window_(Window), outer_(Outer), margins_(FrameMargins(Window)) {
    setObjectName(kObjectName);
    Window.installEventFilter(this);
    margin_check_.setInterval(kMarginCheckInterval);
    connect(&margin_check_, &QTimer::timeout, this, [this] {
      if (FrameMargins(window_) != margins_) Apply();
      if (--checks_left_ <= 0) margin_check_.stop();
    });
  }

  static constexpr const char* kObjectName = "dov-outer-bounds-keeper";

  void Keep(const QRect& Outer) {
    outer_ = Outer;
    Apply();
    // A window system that draws the frame itself tells its size later and
    // without an event of the window's own: look again for a while.
    checks_left_ = kMarginChecks;
    margin_check_.start();
  }

  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Watched != &window_) return false;
    switch (Event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::WinIdChange:
        if (FrameMargins(window_) != margins_) {
          Apply();
        } else if (!applying_ && window_.isVisible()) {
          outer_ = OuterBounds(window_);
        }
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void Apply() {
    applying_ = true;
    // The client area is placed directly: the frame size Qt keeps for a
    // moved window can be stale right after a frame change.
    margins_ = FrameMargins(window_);
    // A client area smaller than this would leave the window unshown.
    constexpr int kMinClientSide = 16;
    const QRect client = outer_.marginsRemoved(margins_);
    window_.setGeometry(QRect(client.topLeft(), client.size().expandedTo(QSize(kMinClientSide, kMinClientSide))));
    applying_ = false;
  }

  static constexpr int kMarginCheckInterval = 50;  // milliseconds
  static constexpr int kMarginChecks = 40;         // two seconds in all

  QWidget& window_;
  QRect outer_;
  QMargins margins_;
  bool applying_ = false;
  QTimer margin_check_;
  int checks_left_ = 0;
};

TOuterBoundsKeeper& KeeperOf(QWidget& Window) {
  // Found by name: the class has no meta-object of its own to be found by.
  auto* keeper = Window.findChild<QObject*>(TOuterBoundsKeeper::kObjectName, Qt::FindDirectChildrenOnly);
  if (keeper != nullptr) return *static_cast<TOuterBoundsKeeper*>(keeper);
  return *new TOuterBoundsKeeper(Window, OuterBounds(Window));
}

std::int64_t Area(const QRect& Bounds) { return Bounds.isEmpty() ? 0 : std::int64_t{Bounds.width()} * Bounds.height(); }

std::int64_t Overlap(const QRect& Bounds, const QScreen& Screen) {
  return Area(Bounds.intersected(Screen.availableGeometry()));
}

// The screen whose available area Bounds overlaps most; the primary screen
// when it overlaps none.
const QScreen* ScreenUnder(const QRect& Bounds) {
  const QScreen* best = QGuiApplication::primaryScreen();
  std::int64_t most = 0;
  for (const QScreen* screen : QGuiApplication::screens()) {
    if (const std::int64_t overlap = Overlap(Bounds, *screen); overlap > most) {
      most = overlap;
      best = screen;
    }
  }
  return best;
}

QRect FittedTo(QRect Bounds, const QScreen& Screen) {
  Bounds.setSize(Bounds.size().boundedTo(Screen.availableGeometry().size()));
  return Bounds;
}

}  // namespace

QRect OntoScreens(const QRect& Outer) {
  // A window has at least one pixel, wherever it lies.
  QRect bounds(Outer.topLeft(), Outer.size().expandedTo(QSize(1, 1)));
  const QScreen* screen = ScreenUnder(bounds);
  if (screen == nullptr) return Outer;
  bounds = FittedTo(bounds, *screen);
  const auto seen_enough = [&bounds](const QScreen* Screen) { return Overlap(bounds, *Screen) * 4 >= Area(bounds); };
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (std::none_of(screens.begin(), screens.end(), seen_enough)) {
    const QScreen& primary = *QGuiApplication::primaryScreen();
    bounds = FittedTo(bounds, primary);
    bounds.moveCenter(primary.availableGeometry().center());
  }
  return bounds;
}

void SetOuterBounds(QWidget& Window, const QRect& Outer) { KeeperOf(Window).Keep(Outer); }

QRect OuterBounds(const QWidget& Window) { return Window.geometry().marginsAdded(FrameMargins(Window)); }

bool CanPlaceWindows() { return !QGuiApplication::platformName().startsWith(QStringLiteral("wayland")); }

bool HasFrame(const QWidget& Window) { return !Window.windowFlags().testFlag(Qt::FramelessWindowHint); }

void SetFrame(QWidget& Window, bool Framed) {
  if (HasFrame(Window) == Framed) return;
  TOuterBoundsKeeper& keeper = KeeperOf(Window);
  const QRect outer = OuterBounds(Window);
  Qt::WindowFlags flags = Window.windowFlags();
  flags.setFlag(Qt::FramelessWindowHint, !Framed);
  // The window system's window keeps living and only changes its frame, so
  // the window stays shown and the windows it owns stay with it.
  Window.overrideWindowFlags(flags);
  if (QWindow* handle = Window.windowHandle()) handle->setFlags(flags);
  keeper.Keep(outer);
}

bool StartSystemMove(QWidget& Window) {
  QWindow* handle = Window.windowHandle();
  return handle != nullptr && handle->startSystemMove();
}

void TPointerMove::Start(const QWidget& Window, QPoint GlobalPointer) {
  active_ = true;
  offset_ = GlobalPointer - Window.frameGeometry().topLeft();
}

bool TPointerMove::Follow(QWidget& Window, QPoint GlobalPointer) {
  if (!active_) return false;
  Window.move(GlobalPointer - offset_);
  return true;
}

}  // namespace dov
