// A top-level window's outer bounds (frame included), its frame switch, and
// the window system's move of a window by the pointer.
//
// The window system tells the size of a frame only once the window is shown
// (and again after a frame change), so the outer bounds asked for are kept
// by the window: whenever its frame margins change, its client area is
// resized so that the outer bounds stay what they were.
#pragma once

#include <QRect>
#include <QWidget>

namespace dov {

// Places Window so that its frame (or, without a frame, its client area)
// covers Outer.
void SetOuterBounds(QWidget& Window, const QRect& Outer);
// The bounds of Window with its frame.
QRect OuterBounds(const QWidget& Window);

// Outer bounds a person can see and reach: a size larger than the available
// area (the screen less its panels) of the screen the window lies most on is
// reduced to fit it, and a window that would not overlap any screen's
// available area by at least a quarter of its own area is centred on the
// primary screen. Without screens the bounds stay as they are.
QRect OntoScreens(const QRect& Outer);

// Whether the program can place its windows on the screen and learn where
// they are. A Wayland compositor places every window itself and never tells
// a client its position.
bool CanPlaceWindows();

bool HasFrame(const QWidget& Window);
// Shows or removes the frame, keeping the outer position and size; setting
// the state the window already has does nothing.
void SetFrame(QWidget& Window, bool Framed);

// Lets the window system move Window with the pointer until the button is
// released. Answers false where the window system cannot; the caller then
// moves the window itself (TPointerMove).
bool StartSystemMove(QWidget& Window);

// A move that follows the pointer, for window systems without their own.
class TPointerMove {
 public:
  void Start(const QWidget& Window, QPoint GlobalPointer);
  // Moves Window with the pointer; false when no move is under way.
  bool Follow(QWidget& Window, QPoint GlobalPointer);
  void Stop() { active_ = false; }
  bool Active() const { return active_; }

 private:
  bool active_ = false;
  QPoint offset_;
};

}  // namespace dov
