// TQtCanvas: the picture library's canvas drawn with QPainter on a Qt paint
// device (a window's back buffer, a QImage). Lines and ellipses are drawn
// without antialiasing, like the classic desktop; bitmaps are scaled by
// nearest sample and the scaled picture is kept, so drawing the same bitmap
// into the same rectangle again costs one copy. The vector calls (paths,
// text, transformed bitmaps) are drawn antialiased and leave the painter as
// the aliased calls expect it.
#pragma once

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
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
  void FillPath(const TPath& Path, TFillRule Rule, const TFill& Fill) override;
  void StrokePath(const TPath& Path, const TStroke& Stroke) override;
  void DrawText(TPointF Origin, std::u16string_view Text, const TFont& Font, TColor Color,
                std::span<const double> Advances) override;
  TTextExtent MeasureText(std::u16string_view Text, const TFont& Font) override;
  void DrawBitmap(const TBitmap& Bitmap, const TRect& Source, TPointF TopLeft, TPointF TopRight, TPointF BottomLeft,
                  TRasterOperation Operation) override;
  void SetClipPath(const TPath* Clip, TFillRule Rule) override;

  QPainter& Painter() { return painter_; }
  // Draws on Device from now on (a window's back buffer after a resize); the
  // pen, brush and pen position stay.
  void SetDevice(QPaintDevice* Device);

 private:
  void ApplyPen();
  QRect VisiblePart(const TRect& Rect) const;
  QBrush ToQBrush(const TFill& Fill);
  void DrawTextLines(const TFont& Font, const QFontMetricsF& Metrics, double Width);
  bool CanCombineRasterOps() const;
  // Draws the next vector shape with Operation (within a TVectorDrawing).
  void CombineAs(TRasterOperation Operation);
  // How Path is drawn over Area: smoothly where that is quick, aliased
  // where only that is, or not at all. Sides counts the outlines drawn along
  // the path (two for a stroke).
  enum class TRendering { rSmooth, rAliased, rNone };
  static TRendering RenderingFor(const QPainterPath& Path, const QRectF& Area, double Sides);
  // The visible part of the surface, widened by Reach on each side.
  QRectF VisibleArea(double Reach) const;

  // The last stretched picture: which bitmap content, into which rectangle.
  struct TStretchCache {
    std::uint64_t ContentStamp = 0;
    TRect Rect;
    QRect Visible;
    QImage Image;
  };

  // The last pattern brush's picture.
  struct TPatternCache {
    std::uint64_t ContentStamp = 0;
    QImage Image;
  };

  QPaintDevice* device_;
  QPainter painter_;
  TStretchCache stretch_cache_;
  TPatternCache pattern_cache_;
};

// The Qt font that text in Font is drawn with, before scaling: its face (or
// the installed face that stands in for it) in whole pixels.
QFont QtFontFor(const TFont& Font);

// A QColor for a TColor, system colours resolved.
QColor ToQColor(TColor Color);

// Bitmap scaled by nearest sample into a DestWidth x DestHeight rectangle, of
// which only the part Visible (in rectangle coordinates) is made. Transparent
// bitmaps give ARGB32 with alpha 0 at their transparent colour, others RGB32.
QImage StretchNearest(const TBitmap& Bitmap, int DestWidth, int DestHeight, const QRect& Visible);

}  // namespace dov
