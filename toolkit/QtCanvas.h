// TQtCanvas: the picture library's canvas drawn with QPainter on a Qt paint
// device (a window's back buffer, a QImage). Lines and ellipses are drawn
// without antialiasing, like the classic desktop; bitmaps are scaled by
// nearest sample and the scaled picture is kept, so drawing the same bitmap
// into the same rectangle again costs one copy.
#pragma once

#include <QImage>
#include <QPainter>
#include <cstdint>

#include "imaging/Canvas.h"

namespace dov {

class TQtCanvas : public TCanvas {
 public:
  // Draws on Device, which must outlive the canvas.
  explicit TQtCanvas(QPaintDevice* Device);
  ~TQtCanvas() override;
  TQtCanvas(const TQtCanvas&) = delete;
  TQtCanvas& operator=(const TQtCanvas&) = delete;

  TRect ClipRect() const override;
  void LineTo(int X, int Y) override;
  void Ellipse(int X1, int Y1, int X2, int Y2) override;
  void StretchDraw(const TRect& Rect, const TBitmap& Bitmap) override;
  void DrawMasked(int X, int Y, const TBitmap& Image, const TBitmap& Mask) override;

  QPainter& Painter() { return painter_; }
  // Draws on Device from now on (a window's back buffer after a resize); the
  // pen, brush and pen position stay.
  void SetDevice(QPaintDevice* Device);

 private:
  void ApplyPen();
  QRect VisiblePart(const TRect& Rect) const;

  // The last stretched picture: which bitmap content, into which rectangle.
  struct TStretchCache {
    std::uint64_t ContentStamp = 0;
    TRect Rect;
    QRect Visible;
    QImage Image;
  };

  QPaintDevice* device_;
  QPainter painter_;
  TStretchCache stretch_cache_;
};

// A QColor for a TColor, system colours resolved.
QColor ToQColor(TColor Color);

// Bitmap scaled by nearest sample into a DestWidth x DestHeight rectangle, of
// which only the part Visible (in rectangle coordinates) is made. Transparent
// bitmaps give ARGB32 with alpha 0 at their transparent colour, others RGB32.
QImage StretchNearest(const TBitmap& Bitmap, int DestWidth, int DestHeight, const QRect& Visible);

}  // namespace dov
