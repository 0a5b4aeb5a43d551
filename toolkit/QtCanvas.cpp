#include "toolkit/QtCanvas.h"

namespace dov {
TQtCanvas::TQtCanvas(QPaintDevice* Device) : device_(Device), painter_(Device) {}
TQtCanvas::~TQtCanvas() = default;
TRect TQtCanvas::ClipRect() const { return TRect{0, 0, device_->width(), device_->height()}; }
void TQtCanvas::LineTo(int, int) {}
void TQtCanvas::Ellipse(int, int, int, int) {}
void TQtCanvas::StretchDraw(const TRect&, const TBitmap&) {}
void TQtCanvas::DrawMasked(int, int, const TBitmap&, const TBitmap&) {}
QColor ToQColor(TColor Color) {
  const TColor rgb = ColorToRGB(Color);
  return QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}
}  // namespace dov
