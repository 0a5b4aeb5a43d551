#include "display/DisplayUnit.h"

#include <QBackingStore>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QUrl>
#include <climits>
#include <cstdio>
#include <cstring>

#include "clock/Clock.h"
#include "clock/ColorOfClockUnit.h"
#include "config/PomeliConfig.h"
#include "config/SettingsFile.h"
#include "dialogs/DameUnit.h"
#include "dialogs/MenuUnit.h"
#include "dialogs/OpenPictureDialog.h"
#include "display/Slideshow.h"
#include "imaging/Errors.h"
#include "imaging/Messages.h"
#include "imaging/jpeg/JPEG.h"
#include "log/Logging.h"
#include "toolkit/Forms.h"
#include "toolkit/QtCanvas.h"
#include "toolkit/Session.h"
#include "toolkit/WindowFrame.h"

namespace dov {

TPomeliDisplay* PomeliDisplay = nullptr;

namespace {

TLogger* Logger = nullptr;

constexpr int kClockInterval = 1000;  // milliseconds between clock ticks
constexpr const char* kCaption = "dov♪";

TPomeliDisplay::TTimeSource time_source = LocalTimeOfDay;

void Log(const std::string& Text) { Logger->Debug(Text); }

// Draws Area of Image where it lies in Image.
void DrawArea(QPainter& Painter, const QImage& Image, const QRegion& Area) {
  for (const QRect& part : Area) Painter.drawImage(part.topLeft(), Image, part);
}

// The stored outer bounds, brought onto the screens, within what a window
// can be: a position Qt can add sizes to without overflow and a size whose
// back buffer stays well below a gigabyte.
QRect StoredBounds(const TPomeliConfig& Settings) {
  constexpr int kMaxPosition = 1 << 24;
  constexpr int kMaxSide = 8192;
  return OntoScreens(QRect(std::clamp(Settings.Left, -kMaxPosition, kMaxPosition),
                           std::clamp(Settings.Top, -kMaxPosition, kMaxPosition),
                           std::clamp(Settings.Width, 0, kMaxSide), std::clamp(Settings.Height, 0, kMaxSide)));
}

// A name the settings file cannot hold (a line break or NUL in it) would be
// shown but could never be remembered: such a file is refused.
bool CanBeRemembered(const std::string& FileName) {
  return FileName.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// The settings object lives until the process ends; a window built again
// (only tests do that) replaces it.
TPomeliConfig* KeepSettings(std::unique_ptr<TPomeliConfig> Settings) {
  static std::unique_ptr<TPomeliConfig> kept;
  kept = std::move(Settings);
  return kept.get();
}

}  // namespace

void TPomeliDisplay::SetTimeSourceForTesting(TTimeSource Source) {
  time_source = Source != nullptr ? Source : LocalTimeOfDay;
}

double TPomeliDisplay::Now() const { return time_source(); }

// The construction steps, in their order.
TPomeliDisplay::TPomeliDisplay() : QWidget(nullptr, Qt::Window) {
  PomeliDisplay = this;
  setWindowTitle(ToQString(kCaption));
  setAcceptDrops(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
  ApplyFormStyle(*this);
  clock_control_.setInterval(kClockInterval);
  connect(&clock_control_, &QTimer::timeout, this, [this] { ClockControlTimer(); });
  // A changed picture is drawn from the message loop, as a repaint would draw
  // it: a picture whose data fails only when it is drawn has loaded, and its
  // failure reaches the general error report, not the load.
  picture_.OnChange = [this](TObject*) {
    picture_layer_current_ = false;
    // The pixels of the last JPEG are kept for the next JPEG of its size;
    // another kind of picture has no use for them.
    if (dynamic_cast<TJPEGImage*>(picture_.Graphic()) == nullptr) ReleaseKeptJPEGBitmap();
    QMetaObject::invokeMethod(
        this, [this] { Repaint(); }, Qt::QueuedConnection);
  };
  SizeBackBuffer();

  if (Logger == nullptr) Logger = new TLogger("TPomeliDisplay");
  PomeliMenu = new TPomeliMenu(this);
  ColorOfClock = new TColorOfClock(this);
  DameDialog = new TDameDialog(this);
  // Double buffering is the back buffer itself (SizeBackBuffer).
  Config = KeepSettings(std::make_unique<TPomeliConfig>(SettingsFileName()));

  SetOuterBounds(*this, StoredBounds(*Config));

  JPEGDefaults().AutoRotate = Config->AutoRotate;
  file_name_ = Config->PictureFileName;
  try {
    picture_.LoadPictureFile(file_name_);
  } catch (const std::exception&) {
    // The stored picture is tried silently; the window shows its face colour.
  }

  clock_ = std::make_unique<TClock>(canvas_.get());
  ColorOfClock->SetRGB(Config->Red, Config->Green, Config->Blue);
  SetClockColor(ColorOfClock->GetClockColor());
  ActivateClock(Config->Tokei);
  border_frame_ = Config->BorderFrame;
  if (border_frame_) {
    ShowBorderFrame();
  } else {
    HideBorderFrame();
  }

  if (!Config->SlideFolder.empty()) {
    constexpr std::int64_t kMillisecondsPerSecond = 1000;
    slide_control_.setInterval(
        static_cast<int>(std::min<std::int64_t>(std::int64_t{Config->SlideSeconds} * kMillisecondsPerSecond, INT_MAX)));
    connect(&slide_control_, &QTimer::timeout, this, [this] { SlideControlTimer(); });
    slide_control_.start();
  }

  // Ended by the session without a close (the display taken away at
  // logout), the window still keeps what the user chose.
  last_outer_bounds_ = OuterBounds(*this);
  SetAbruptEndHandler([this] { SaveBeforeAbruptEnd(); });
}

TPomeliDisplay::~TPomeliDisplay() {
  SetAbruptEndHandler(nullptr);
  picture_.OnChange = nullptr;
  if (PomeliDisplay == this) PomeliDisplay = nullptr;
}

// --- public operations ---

void TPomeliDisplay::SetImage(const std::string& FileName) {
  Log("SetImage(FileName: string)");
  try {
    if (!CanBeRemembered(FileName)) throw EFOpenError(Messages::CannotOpenFile(FileName));
    picture_.LoadPictureFile(FileName);
    file_name_ = FileName;
  } catch (const std::exception&) {
    ShowModal(*DameDialog);
  }
}

void TPomeliDisplay::Save() {
  Log("Save()");
  SetAbruptEndHandler(nullptr);  // the settings are written here, once
  CopyStateToConfig(OuterBounds(*this));
  Config->Save();
}

void TPomeliDisplay::CopyStateToConfig(const QRect& Outer) {
  Config->Width = Outer.width();
  Config->Height = Outer.height();
  // Where the window system alone places windows (Wayland), the window never
  // learns where it is: the stored position is kept as it was.
  if (CanPlaceWindows()) {
    Config->Top = Outer.top();
    Config->Left = Outer.left();
  }
  Config->PictureFileName = file_name_;
  Config->BorderFrame = border_frame_;
  Config->Tokei = clock_active_;
  Config->Red = ColorOfClock->GetRed();
  Config->Green = ColorOfClock->GetGreen();
  Config->Blue = ColorOfClock->GetBlue();
}

void TPomeliDisplay::SaveBeforeAbruptEnd() {
  CopyStateToConfig(last_outer_bounds_);
  try {
    Config->Write();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pomeli: %s\n", error.what());
  }
}

void TPomeliDisplay::ShowBorderFrame() {
  Log("ShowBorderFrame()");
  border_frame_ = true;
  SetFrame(*this, true);
}

void TPomeliDisplay::HideBorderFrame() {
  Log("HideBorderFrame()");
  border_frame_ = false;
  SetFrame(*this, false);
  if (clock_active_) ActivateClock(true);
}

bool TPomeliDisplay::HasBorderFrame() {
  Log("HasBorderFrame()");
  return border_frame_;
}

void TPomeliDisplay::ActivateClock(bool Active) {
  Log("ActivateClock(Active: Boolean)");
  clock_active_ = Active;
  if (Active) {
    clock_control_.start();
    clock_->SetCanvas(canvas_.get());
    DrawClock();
    update();
  } else {
    clock_control_.stop();
    Repaint();
  }
}

bool TPomeliDisplay::IsClockActive() {
  Log("IsClockActive()");
  return clock_active_;
}

void TPomeliDisplay::SetClockColor(TColor ClockColor) {
  Log("SetClockColor(ClockColor: TColor)");
  clock_->HourHand->Color = ClockColor;
  clock_->MinuteHand->Color = ClockColor;
  clock_->SecondHand->Color = ClockColor;
  DrawClock();
  update();
}

void TPomeliDisplay::Repaint() {
  DrawPicture();
  repaint();
}

// --- handlers ---

void TPomeliDisplay::PomeliImageClick() {
  Log("PomeliImageClick(Sender: TObject)");
  PomeliMenu->setVisible(!PomeliMenu->isVisible());
}

void TPomeliDisplay::PomeliImageMouseDown(Qt::MouseButton, int X, int Y) {
  Log("PomeliImageMouseDown(Sender: TObject; Button: TMouseButton; Shift: TShiftState; X, Y: Integer)");
  down_x_ = X;
  down_y_ = Y;
  mouse_down_ = true;
}

void TPomeliDisplay::PomeliImageMouseMove(Qt::MouseButtons Buttons, int X, int Y) {
  Log("PomeliImageMouseMove(Sender: TObject; Shift: TShiftState; X, Y: Integer)");
  if (!(Buttons & Qt::LeftButton) || (X == down_x_ && Y == down_y_) || !mouse_down_) return;
  if (!StartSystemMove(*this)) pointer_move_.Start(*this, mapToGlobal(QPoint(down_x_, down_y_)));
  mouse_down_ = false;
}

void TPomeliDisplay::ClockControlTimer() {
  Log("ClockControlTimer(Sender: TObject)");
  Log("Sender=TTimer");
  if (!clock_active_) return;
  // What a whole repaint and the new clock would show, made only where that
  // differs from what is shown (the hands that moved, where they were and
  // are), and only that area sent to the screen.
  const double time = Now();
  const std::vector<TShapeRecorder::TShape> clock = ClockShapes(time);
  QRegion changed;
  if (!picture_layer_current_) {
    DrawPicture();
    changed = rect();
  } else if (clock.size() == ticked_clock_.size()) {
    for (std::size_t i = 0; i < clock.size(); ++i)
      if (clock[i] != ticked_clock_[i]) changed += ShapeArea(clock[i]).united(ShapeArea(ticked_clock_[i]));
  } else {
    for (const QRect& part : clock_area_) changed += part;
    for (const TShapeRecorder::TShape& shape : clock) changed += shape.Reach;
  }
  RestorePicture(changed);
  // The shapes are what the clock draws for this time: drawn again as they
  // are, within the changed area only.
  canvas_->LimitShapesTo(changed);
  DrawShapes(*canvas_, clock);
  canvas_->LimitShapesTo(std::nullopt);
  canvas_->TakeDrawnArea();
  clock_area_.clear();
  for (const TShapeRecorder::TShape& shape : clock) clock_area_.push_back(shape.Reach);
  ticked_clock_ = clock;
  SendToScreen(changed);
}

void TPomeliDisplay::FormResize() {
  Log("FormResize(Sender: TObject)");
  Log("Sender=TPomeliDisplay");
  if (!clock_active_) return;
  clock_->SetCanvas(canvas_.get());
  DrawClock();
}

void TPomeliDisplay::FormClose() {
  Log("FormClose(Sender: TObject; var Action: TCloseAction)");
  Save();
  Application->Terminate();
}

void TPomeliDisplay::OpenFiles(const std::vector<std::string>& FileNames) {
  QMetaObject::invokeMethod(
      this, [this, FileNames] { WMDropFiles(FileNames); }, Qt::QueuedConnection);
}

void TPomeliDisplay::WMDropFiles(const std::vector<std::string>& FileNames) {
  Log("WMDropFiles(Var Msg: TWMDropFiles)");
  for (const std::string& name : FileNames) SetImage(name);
}

// The next picture of the slideshow's folder that loads, as a dropped file
// does; files that do not load, or whose data fails when drawn, are passed
// over without a word.
void TPomeliDisplay::SlideControlTimer() {
  for (const std::string& name : PicturesAfter(SlideshowPictures(Config->SlideFolder), file_name_)) {
    if (!CanBeRemembered(name)) continue;
    TPicture candidate;
    try {
      candidate.LoadPictureFile(name);
      TShapeRecorder nowhere(Rect(0, 0, 1, 1));
      candidate.Graphic()->Draw(nowhere, Rect(0, 0, 1, 1));  // decodes what decodes at its first draw
    } catch (const std::exception&) {
      continue;
    }
    picture_.TakeOver(candidate);
    file_name_ = name;
    return;
  }
}

// --- drawing ---

void TPomeliDisplay::DrawPicture() {
  if (canvas_ == nullptr) return;
  if (!picture_layer_current_) RenderPictureLayer();
  canvas_->Painter().drawImage(0, 0, picture_layer_);
  clock_area_.clear();
  ticked_clock_.clear();
}

// The picture stretched over the whole client area, on the face colour
// where the picture leaves anything uncovered. A picture whose data fails
// only when it is drawn shows what it drew (or the face colour); its error
// reaches the general error report from the message loop, and the window
// goes on, wherever the drawing was asked for (also while it is built).
void TPomeliDisplay::RenderPictureLayer() {
  if (picture_layer_.size() != back_buffer_->size()) picture_layer_ = WindowSizedImage(back_buffer_->size());
  picture_layer_.fill(ToQColor(clBtnFace));
  picture_layer_current_ = true;
  TGraphic* graphic = picture_.Graphic();
  if (graphic == nullptr) return;
  try {
    TQtCanvas layer_canvas(&picture_layer_);
    layer_canvas.SmoothScaling = Config != nullptr && Config->Smoothing;
    // Stretched over the whole client area, or as large as fits with its
    // proportions kept, centred on the face colour.
    const QRect target = Config != nullptr && Config->KeepAspect
                             ? FitPictureRect(QSize(graphic->Width(), graphic->Height()), picture_layer_.rect())
                             : picture_layer_.rect();
    if (!target.isEmpty())
      graphic->Draw(layer_canvas, Rect(target.left(), target.top(), target.right() + 1, target.bottom() + 1));
  } catch (const std::exception&) {
    if (Application != nullptr) Application->ShowExceptionLater(std::current_exception());
  }
}

// Row by row: both images have one format and one size, and a tick
// restores a few hundred short rows.
void TPomeliDisplay::RestorePicture(const QRegion& Area) {
  QImage& target = *back_buffer_;
  const QRegion within = Area.intersected(target.rect());
  for (const QRect& part : within) {
    const std::size_t bytes = static_cast<std::size_t>(part.width()) * sizeof(QRgb);
    for (int y = part.top(); y <= part.bottom(); ++y)
      std::memcpy(reinterpret_cast<QRgb*>(target.scanLine(y)) + part.left(),
                  reinterpret_cast<const QRgb*>(picture_layer_.constScanLine(y)) + part.left(), bytes);
  }
}

void TPomeliDisplay::DrawClock() {
  canvas_->TakeDrawnArea();
  clock_->DrawTime(Now());
  const std::vector<QRect> drawn = canvas_->TakeDrawnArea();
  clock_area_.insert(clock_area_.end(), drawn.begin(), drawn.end());
  ticked_clock_.clear();
}

std::vector<TShapeRecorder::TShape> TPomeliDisplay::ClockShapes(double Time) {
  // The clock draws on the canvas it holds; it is laid out already, so
  // lending it another canvas for a moment changes nothing else.
  TShapeRecorder recorder(canvas_->ClipRect());
  clock_->Canvas = &recorder;
  clock_->DrawTime(Time);
  clock_->Canvas = canvas_.get();
  return recorder.Shapes();
}

void TPomeliDisplay::paintEvent(QPaintEvent* Event) {
  QPainter painter(this);
  DrawArea(painter, *back_buffer_, Event->region());
}

// Sends Area of the back buffer to the screen through the window's backing
// store directly: a tick changes a few strips, and the widget machinery
// around a paint event costs more than copying them.
void TPomeliDisplay::SendToScreen(const QRegion& Area) {
  QBackingStore* store = backingStore();
  if (store == nullptr || !isVisible() || windowHandle() == nullptr || store->size() != size()) {
    repaint(Area);
    return;
  }
  store->beginPaint(Area);
  {
    QPainter painter(store->paintDevice());
    DrawArea(painter, *back_buffer_, Area);
  }
  store->endPaint();
  store->flush(Area, windowHandle());
}

// A back buffer of the client area's size; the canvas moves to it before the
// old one goes.
void TPomeliDisplay::SizeBackBuffer() {
  auto buffer = std::make_unique<QImage>(WindowSizedImage(QSize(std::max(width(), 1), std::max(height(), 1))));
  if (canvas_ == nullptr) {
    canvas_ = std::make_unique<TQtCanvas>(buffer.get());
  } else {
    canvas_->SetDevice(buffer.get());
  }
  back_buffer_ = std::move(buffer);
  picture_layer_current_ = false;
}

void TPomeliDisplay::resizeEvent(QResizeEvent*) {
  last_outer_bounds_ = OuterBounds(*this);
  SizeBackBuffer();
  DrawPicture();
  FormResize();
}

void TPomeliDisplay::moveEvent(QMoveEvent*) { last_outer_bounds_ = OuterBounds(*this); }

void TPomeliDisplay::closeEvent(QCloseEvent* Event) {
  FormClose();
  Event->accept();
}

// A press and release of the left button without a move between them is a
// click; a move of the pointer with the left button held moves the window.
void TPomeliDisplay::mousePressEvent(QMouseEvent* Event) {
  const QPoint at = Event->position().toPoint();
  PomeliImageMouseDown(Event->button(), at.x(), at.y());
}

void TPomeliDisplay::mouseMoveEvent(QMouseEvent* Event) {
  if (pointer_move_.Follow(*this, Event->globalPosition().toPoint())) return;
  const QPoint at = Event->position().toPoint();
  PomeliImageMouseMove(Event->buttons(), at.x(), at.y());
}

void TPomeliDisplay::mouseReleaseEvent(QMouseEvent* Event) {
  pointer_move_.Stop();
  // A press that started a move no longer counts as down.
  if (Event->button() == Qt::LeftButton && mouse_down_ && rect().contains(Event->position().toPoint()))
    PomeliImageClick();
}

void TPomeliDisplay::dragEnterEvent(QDragEnterEvent* Event) {
  if (Event->mimeData()->hasUrls()) Event->acceptProposedAction();
}

// The dropped local files, in the order of the drop.
void TPomeliDisplay::dropEvent(QDropEvent* Event) {
  std::vector<std::string> names;
  for (const QUrl& url : Event->mimeData()->urls())
    if (url.isLocalFile()) names.push_back(FromQString(url.toLocalFile()));
  Event->acceptProposedAction();
  // Loaded once the drop has ended, as the drop message comes after the drag
  // on the classic desktop: the file manager is not kept waiting while
  // refusal notices are shown.
  OpenFiles(names);
}

}  // namespace dov
