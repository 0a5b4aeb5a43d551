#include "toolkit/QtCanvas.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/BitmapPixels.h"

namespace dov {
namespace {

// The source index sampled for destination index Dest of Count, from Size
// source indices: the one under the destination pixel's centre.
int NearestSource(std::int64_t Dest, std::int64_t Count, std::int64_t Size) {
  return static_cast<int>(std::min<std::int64_t>((2 * Dest + 1) * Size / (2 * Count), Size - 1));
}

}  // namespace

QColor ToQColor(TColor Color) {
  const TColor rgb = ColorToRGB(Color);
  return QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

QImage StretchNearest(const TBitmap& Bitmap, int DestWidth, int DestHeight, const QRect& Visible) {
  const bool transparent = Bitmap.Transparent() && Bitmap.TransparentColor() != clNone;
  QImage image(Visible.size(), transparent ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (image.isNull()) return image;

  std::vector<int> columns(static_cast<std::size_t>(Visible.width()));
  for (int i = 0; i < Visible.width(); ++i) columns[i] = NearestSource(Visible.left() + i, DestWidth, Bitmap.Width());

  const TRowReader reader(Bitmap, transparent);
  int previous_row = -1;
  for (int y = 0; y < Visible.height(); ++y) {
    auto* out = reinterpret_cast<TBGRA*>(image.scanLine(y));
    const int row = NearestSource(Visible.top() + y, DestHeight, Bitmap.Height());
    if (row == previous_row) {
      std::memcpy(out, image.constScanLine(y - 1), static_cast<std::size_t>(Visible.width()) * sizeof(TBGRA));
    } else {
      reader.Read(row, columns.data(), Visible.width(), out);
    }
    previous_row = row;
  }
  return image;
}

TQtCanvas::TQtCanvas(QPaintDevice* Device) : device_(Device) { SetDevice(Device); }

void TQtCanvas::SetDevice(QPaintDevice* Device) {
  if (painter_.isActive()) painter_.end();
  device_ = Device;
  painter_.begin(Device);
  painter_.setRenderHint(QPainter::Antialiasing, false);
  painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
  stretch_cache_ = TStretchCache();
}

TQtCanvas::~TQtCanvas() = default;

TRect TQtCanvas::ClipRect() const {
  QRect clip(0, 0, device_->width(), device_->height());
  if (painter_.hasClipping()) clip &= painter_.clipBoundingRect().toAlignedRect();
  return TRect{clip.left(), clip.top(), clip.left() + clip.width(), clip.top() + clip.height()};
}

void TQtCanvas::ApplyPen() {
  painter_.setPen(QPen(ToQColor(Pen.Color), std::max(Pen.Width, 0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

void TQtCanvas::LineTo(int X, int Y) {
  ApplyPen();
  const TPoint from = PenPos();
  painter_.drawLine(from.X, from.Y, X, Y);
  SetPenPos(TPoint{X, Y});
}

void TQtCanvas::Ellipse(int X1, int Y1, int X2, int Y2) {
  ApplyPen();
  painter_.setBrush(Brush.Style == TBrushStyle::bsSolid ? QBrush(ToQColor(Brush.Color)) : QBrush(Qt::NoBrush));
  // The rectangle's right and bottom edges lie outside the ellipse; an aliased
  // outline covers the far edges of the rectangle it is given, so that is one
  // pixel smaller.
  painter_.drawEllipse(QRectF(std::min(X1, X2), std::min(Y1, Y2), std::abs(X2 - X1) - 1, std::abs(Y2 - Y1) - 1));
}

QRect TQtCanvas::VisiblePart(const TRect& Rect) const {
  const TRect clip = ClipRect();
  const QRect target(Rect.Left, Rect.Top, Rect.Width(), Rect.Height());
  return target.intersected(QRect(clip.Left, clip.Top, clip.Width(), clip.Height()));
}

void TQtCanvas::StretchDraw(const TRect& Rect, const TBitmap& Bitmap) {
  if (Bitmap.Empty() || Rect.IsEmpty()) return;
  const QRect visible = VisiblePart(Rect);
  if (visible.isEmpty()) return;

  TStretchCache& cache = stretch_cache_;
  if (cache.ContentStamp != Bitmap.ContentStamp() || cache.Rect != Rect || cache.Visible != visible) {
    cache.Image = StretchNearest(Bitmap, Rect.Width(), Rect.Height(), visible.translated(-Rect.Left, -Rect.Top));
    cache.ContentStamp = Bitmap.ContentStamp();
    cache.Rect = Rect;
    cache.Visible = visible;
  }
  painter_.drawImage(visible.topLeft(), cache.Image);
}

void TQtCanvas::DrawMasked(int X, int Y, const TBitmap& Image, const TBitmap& Mask) {
  if (Image.Empty()) return;
  QImage image(Image.Width(), Image.Height(), QImage::Format_ARGB32);
  if (image.isNull()) return;
  const TRowReader reader(Image);
  const bool mask_fits =
      Mask.PixelFormat() == TPixelFormat::pf8bit && Mask.Width() >= Image.Width() && Mask.Height() >= Image.Height();
  for (int y = 0; y < Image.Height(); ++y) {
    auto* out = reinterpret_cast<TBGRA*>(image.scanLine(y));
    reader.Read(y, nullptr, Image.Width(), out);
    if (!mask_fits) continue;
    const std::uint8_t* mask = Mask.ScanLine(y);
    for (int x = 0; x < Image.Width(); ++x) out[x] = (out[x] & 0x00FFFFFFu) | TBGRA(255 - mask[x]) << 24;
  }
  painter_.drawImage(QPoint(X, Y), image);
}

}  // namespace dov
