// TPomeliDisplay: the photo stand window. Its whole client area is one
// picture, stretched to fit; a click shows or hides the menu, pressing and
// moving drags the window, dropped files are loaded, the frame can be removed
// and restored, and the analog clock is drawn over the picture.
#pragma once

#include <QImage>
#include <QRegion>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "imaging/Picture.h"
#include "imaging/Types.h"
#include "toolkit/QtCanvas.h"
#include "toolkit/WindowFrame.h"

namespace dov {

class TClock;

class TPomeliDisplay : public QWidget {
 public:
  // Builds the window and carries out its construction steps: the logger,
  // the menu, the colour dialog and the refusal notice, the settings, the
  // stored bounds, picture, clock, colour and frame.
  TPomeliDisplay();
  ~TPomeliDisplay() override;

  // Public operations, each logging its signature first.
  void SetImage(const std::string& FileName);
  void Save();
  void ShowBorderFrame();
  void HideBorderFrame();
  bool HasBorderFrame();
  void ActivateClock(bool Active);
  bool IsClockActive();
  void SetClockColor(TColor ClockColor);

  // Loads the files in turn from the message loop, as a drop of them on the
  // window does (the files named on the command line).
  void OpenFiles(const std::vector<std::string>& FileNames);

  // Redraws the picture into the back buffer (which wipes the clock) and
  // shows it at once.
  void Repaint();

  // What tests look at.
  const std::string& FileName() const { return file_name_; }
  TPicture& Picture() { return picture_; }
  TClock& Clock() { return *clock_; }
  QTimer& ClockControl() { return clock_control_; }
  // The slideshow's timer; it runs only when the settings name a folder.
  QTimer& SlideControl() { return slide_control_; }
  const QImage& BackBuffer() const { return *back_buffer_; }
  // The time handed to the clock: the current local time unless a test fixes it.
  using TTimeSource = double (*)();
  static void SetTimeSourceForTesting(TTimeSource Source);

 protected:
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void moveEvent(QMoveEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
  void dragEnterEvent(QDragEnterEvent* Event) override;
  void dropEvent(QDropEvent* Event) override;

 private:
  // Event handlers, named after their component and event.
  void PomeliImageClick();
  void PomeliImageMouseDown(Qt::MouseButton Button, int X, int Y);
  void PomeliImageMouseMove(Qt::MouseButtons Buttons, int X, int Y);
  void ClockControlTimer();
  void FormResize();
  void FormClose();
  void WMDropFiles(const std::vector<std::string>& FileNames);
  void SlideControlTimer();

  // The whole client area as a repaint shows it: the picture, the clock
  // wiped.
  void DrawPicture();
  void RenderPictureLayer();
  // Puts the picture back in Area of the back buffer.
  void RestorePicture(const QRegion& Area);
  // Draws the clock for the current time and notes where.
  void DrawClock();
  // What the clock would draw for Time, without drawing it.
  std::vector<TShapeRecorder::TShape> ClockShapes(double Time);
  void SizeBackBuffer();
  void SendToScreen(const QRegion& Area);
  double Now() const;
  // Save's copy of the window's state into the settings, with the outer
  // bounds given.
  void CopyStateToConfig(const QRect& Outer);
  // The display is gone and the process ends: the state as last known is
  // written, a failure said on stderr.
  void SaveBeforeAbruptEnd();

  TPicture picture_;  // PomeliImage's picture
  QTimer clock_control_;
  QTimer slide_control_;
  std::unique_ptr<QImage> back_buffer_;  // the canvas draws on it, so it moves only with the canvas
  std::unique_ptr<TQtCanvas> canvas_;
  // The picture drawn over the face colour at the client area's size, drawn
  // again only when the picture or the size changes: a repaint copies it,
  // and a clock tick copies only the parts the hands cover. A metafile is
  // played once per size.
  QImage picture_layer_;
  bool picture_layer_current_ = false;
  // Where the back buffer shows clocks over the picture.
  std::vector<QRect> clock_area_;
  // The clock the last tick drew, when the back buffer shows the picture
  // with just that clock over it (and clock_area_ is where it lies); empty
  // when other clocks were drawn since.
  std::vector<TShapeRecorder::TShape> ticked_clock_;
  std::unique_ptr<TClock> clock_;
  std::string file_name_;
  bool border_frame_ = false;
  int down_x_ = 0;
  int down_y_ = 0;
  bool mouse_down_ = false;
  TPointerMove pointer_move_;
  bool clock_active_ = false;
  // The outer bounds as the window system last told them.
  QRect last_outer_bounds_;
};

// The one photo stand window; set from the moment its construction begins.
extern TPomeliDisplay* PomeliDisplay;

}  // namespace dov
