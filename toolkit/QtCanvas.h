// TQtCanvas: the canvas of the picture library drawn with QPainter on any Qt
// paint device (a window's back buffer, a QImage).
#pragma once

#include <QImage>
#include <QPainter>

#include "imaging/Canvas.h"

namespace dov {

class TQtCanvas : public TCanvas {
 public:
  // Draws on Device, which must outlive the canvas.
  explicit TQtCanvas(QPaintDevice* Device);
  ~TQtCanvas() override;

  TRect ClipRect() const override;
  void LineTo(int X, int Y) override;
  void Ellipse(int X1, int Y1, int X2, int Y2) override;
  void StretchDraw(const TRect& Rect, const TBitmap& Bitmap) override;
  void DrawMasked(int X, int Y, const TBitmap& Image, const TBitmap& Mask) override;

  QPainter& Painter() { return painter_; }

 private:
  QPaintDevice* device_;
  QPainter painter_;
};

// A QColor for a TColor, system colours resolved.
QColor ToQColor(TColor Color);

}  // namespace dov
