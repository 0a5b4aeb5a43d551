#include "clock/ColorOfClockUnit.h"

#include <QPainter>
#include <algorithm>

#include "display/DisplayUnit.h"
#include "toolkit/Forms.h"
#include "toolkit/QtCanvas.h"

namespace dov {

TColorOfClock* ColorOfClock = nullptr;

namespace {

constexpr const char* kCaption = "からーおぶとけい";

// The window is designed by its outer bounds. The classic desktop's sizeable
// frame is 4 pixels on every side with a 19-pixel caption; the client area is
// what remains, and the window manager adds its own frame around it.
constexpr QPoint kPosition(396, 189);
constexpr int kOuterWidth = 226;
constexpr int kOuterHeight = 139;
constexpr int kClassicFrame = 4;
constexpr int kClassicCaption = 19;
constexpr QSize kClientSize(kOuterWidth - 2 * kClassicFrame, kOuterHeight - 2 * kClassicFrame - kClassicCaption);

constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clBlue = 0xFF0000;

constexpr int kSquareLeft = 8;
constexpr int kSquareSide = 25;
constexpr int kTrackBarLeft = 40;
constexpr int kTrackBarWidth = 113;
constexpr int kTrackBarHeight = 25;
constexpr int kRedTop = 8;
constexpr int kGreenTop = 40;
constexpr int kBlueTop = 72;
constexpr QRect kPaletteBounds(160, 8, 49, 89);

constexpr int kColorMinimum = 0;
constexpr int kColorMaximum = 255;
constexpr int kGreenShift = 8;
constexpr int kBlueShift = 16;

// The classic rounded square: a square of the shorter side, centred, with
// corners a quarter of that side round.
constexpr int kRoundCornerDivisor = 4;

QSlider* MakeTrackBar(QWidget* Parent, int Top) {
  auto* track_bar = new QSlider(Qt::Horizontal, Parent);
  track_bar->setGeometry(kTrackBarLeft, Top, kTrackBarWidth, kTrackBarHeight);
  track_bar->setRange(kColorMinimum, kColorMaximum);
  track_bar->setValue(kColorMinimum);
  track_bar->setTickPosition(QSlider::TicksBelow);
  track_bar->setTickInterval(0);  // the style chooses the spacing
  return track_bar;
}

TShape* MakeSquare(QWidget* Parent, int Top, TColor Color) {
  auto* square = new TShape(Parent, TShape::TShapeType::stRoundSquare, Color);
  square->setGeometry(kSquareLeft, Top, kSquareSide, kSquareSide);
  return square;
}

}  // namespace

TShape::TShape(QWidget* Parent, TShapeType Shape, TColor BrushColor)
    : QWidget(Parent), shape_(Shape), brush_color_(BrushColor) {}

void TShape::SetBrushColor(TColor Color) {
  brush_color_ = Color;
  update();
}

void TShape::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(ToQColor(brush_color_));
  // The pen lies inside the bounds: the outline's right and bottom edges are
  // the last pixel column and row.
  const QRect bounds = rect().adjusted(0, 0, -1, -1);
  if (shape_ == TShapeType::stEllipse) {
    painter.drawEllipse(bounds);
    return;
  }
  const int side = std::min(bounds.width(), bounds.height());
  QRect square(0, 0, side, side);
  square.moveCenter(bounds.center());
  const qreal radius = static_cast<qreal>(side) / kRoundCornerDivisor;
  painter.drawRoundedRect(square, radius, radius);
}

TColorOfClock::TColorOfClock(QWidget* AOwner) : QWidget(AOwner, Qt::Window) {
  RedSquare = MakeSquare(this, kRedTop, clRed);
  GreenSquare = MakeSquare(this, kGreenTop, clLime);
  BlueSquare = MakeSquare(this, kBlueTop, clBlue);
  RedTrackBar = MakeTrackBar(this, kRedTop);
  GreenTrackBar = MakeTrackBar(this, kGreenTop);
  BlueTrackBar = MakeTrackBar(this, kBlueTop);
  Palette = new TShape(this, TShape::TShapeType::stEllipse, clBlack);
  Palette->setGeometry(kPaletteBounds);

  setTabOrder(RedTrackBar, GreenTrackBar);
  setTabOrder(GreenTrackBar, BlueTrackBar);
  // valueChanged fires only when a position really changes, by the user or by
  // SetRGB.
  connect(RedTrackBar, &QSlider::valueChanged, this, &TColorOfClock::RedTrackBarChange);
  connect(GreenTrackBar, &QSlider::valueChanged, this, &TColorOfClock::GreenTrackBarChange);
  connect(BlueTrackBar, &QSlider::valueChanged, this, &TColorOfClock::BlueTrackBarChange);

  setWindowTitle(ToQString(kCaption));
  resize(kClientSize);
  move(kPosition);
  ApplyFormStyle(*this);
}

TColorOfClock::~TColorOfClock() {
  if (ColorOfClock == this) ColorOfClock = nullptr;
}

TColor TColorOfClock::GetClockColor() const {
  return (GetBlue() << kBlueShift) + (GetGreen() << kGreenShift) + GetRed();
}

std::int32_t TColorOfClock::GetRed() const { return RedTrackBar->value(); }
std::int32_t TColorOfClock::GetGreen() const { return GreenTrackBar->value(); }
std::int32_t TColorOfClock::GetBlue() const { return BlueTrackBar->value(); }

void TColorOfClock::SetRGB(std::int32_t Red, std::int32_t Green, std::int32_t Blue) {
  RedTrackBar->setValue(Red);
  GreenTrackBar->setValue(Green);
  BlueTrackBar->setValue(Blue);
}

void TColorOfClock::RedTrackBarChange() { TrackBarChange(); }
void TColorOfClock::GreenTrackBarChange() { TrackBarChange(); }
void TColorOfClock::BlueTrackBarChange() { TrackBarChange(); }

void TColorOfClock::TrackBarChange() {
  Palette->SetBrushColor(GetClockColor());
  // The window exists before the photo stand window has been made only in
  // isolation; the photo stand window sets itself before it sets a colour.
  if (PomeliDisplay != nullptr) PomeliDisplay->SetClockColor(Palette->BrushColor());
}

}  // namespace dov
