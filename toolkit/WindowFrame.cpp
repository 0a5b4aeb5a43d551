#include "toolkit/WindowFrame.h"

#include <QEvent>
#include <QMargins>
#include <QWindow>

namespace dov {
namespace {

QMargins FrameMargins(const QWidget& Window) {
  const QWindow* handle = Window.windowHandle();
  return handle != nullptr ? handle->frameMargins() : QMargins();
}

// Keeps a window's outer bounds across changes of its frame margins, and
// follows the bounds the user gives the window otherwise.
class TOuterBoundsKeeper : public QObject {
 public:
  TOuterBoundsKeeper(QWidget& Window, const QRect& Outer)
      : QObject(&Window), window_(Window), outer_(Outer), margins_(FrameMargins(Window)) {
    setObjectName(kObjectName);
    Window.installEventFilter(this);
  }

  static constexpr const char* kObjectName = "dov-outer-bounds-keeper";

  void Keep(const QRect& Outer) {
    outer_ = Outer;
    Apply();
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
          outer_ = window_.frameGeometry();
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
    margins_ = FrameMargins(window_);
    const QSize client = outer_.size().shrunkBy(margins_).expandedTo(QSize(0, 0));
    window_.resize(client);
    window_.move(outer_.topLeft());
    applying_ = false;
  }

  QWidget& window_;
  QRect outer_;
  QMargins margins_;
  bool applying_ = false;
};

TOuterBoundsKeeper& KeeperOf(QWidget& Window) {
  // Found by name: the class has no meta-object of its own to be found by.
  auto* keeper = Window.findChild<QObject*>(TOuterBoundsKeeper::kObjectName, Qt::FindDirectChildrenOnly);
  if (keeper != nullptr) return *static_cast<TOuterBoundsKeeper*>(keeper);
  return *new TOuterBoundsKeeper(Window, OuterBounds(Window));
}

}  // namespace

void SetOuterBounds(QWidget& Window, const QRect& Outer) { KeeperOf(Window).Keep(Outer); }

QRect OuterBounds(const QWidget& Window) { return Window.frameGeometry(); }

bool HasFrame(const QWidget& Window) { return !Window.windowFlags().testFlag(Qt::FramelessWindowHint); }

void SetFrame(QWidget& Window, bool Framed) {
  if (HasFrame(Window) == Framed) return;
  TOuterBoundsKeeper& keeper = KeeperOf(Window);
  const QRect outer = OuterBounds(Window);
  const bool visible = Window.isVisible();
  Window.setWindowFlag(Qt::FramelessWindowHint, !Framed);
  keeper.Keep(outer);
  if (visible) Window.show();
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
