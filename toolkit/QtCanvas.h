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
#include <QRegion>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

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

  // Bitmaps are stretched smoothly (averaged when they shrink, bilinear when
  // they grow) instead of by nearest sample.
  bool SmoothScaling = false;
  // Draws on Device from now on (a window's back buffer after a resize); the
  // pen, brush and pen position stay.
  void SetDevice(QPaintDevice* Device);

  // Where the lines and ellipses drawn since the last call lie (a rectangle
  // for each, holding every pixel it touched), and forgets them.
  std::vector<QRect> TakeDrawnArea() { return std::exchange(drawn_area_, {}); }

  // Limits lines and ellipses to Area: what lies wholly outside it is not
  // even made (a clock redrawn where one hand moved). An empty optional
  // lifts the limit.
  void LimitShapesTo(std::optional<QRegion> Area);

 private:
  void ApplyPen();
  // The aliased ellipse inscribed in Width x Height at Corner, with the pen
  // and the brush.
  void DrawEllipse(QPainter& Painter, QPoint Corner, int Width, int Height);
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
    bool Smooth = false;
    QImage Image;
  };

  // The last ellipse drawn, as a picture of its own: a clock draws the same
  // twelve hour marks every second, and a wide outline is costly to make.
  struct TEllipseSprite {
    int Width = -1;
    int Height = -1;
    int PenWidth = 0;
    TColor PenColor = clNone;
    TBrushStyle BrushStyle = TBrushStyle::bsSolid;
    TColor BrushColor = clNone;
    int Margin = 0;
    QImage Image;
    bool SameShapeAs(const TEllipseSprite& Other) const {
      return Width == Other.Width && Height == Other.Height && PenWidth == Other.PenWidth &&
             PenColor == Other.PenColor && BrushStyle == Other.BrushStyle && BrushColor == Other.BrushColor;
    }
  };
  // The sprite of the ellipse the pen and brush draw at Width x Height, made
  // anew when it differs from the last; nullptr for one too large to keep.
  const TEllipseSprite* EllipseSprite(int Width, int Height);

  // The last pattern brush's picture.
  struct TPatternCache {
    std::uint64_t ContentStamp = 0;
    QImage Image;
  };

  QPaintDevice* device_;
  QPainter painter_;
  std::vector<QRect> drawn_area_;
  std::optional<QRegion> shape_limit_;
  TStretchCache stretch_cache_;
  TEllipseSprite ellipse_sprite_;
  TPatternCache pattern_cache_;
};

// The lines and ellipses a drawing makes, with where TQtCanvas would put
// their pixels, recorded instead of drawn: what a clock is about to draw is
// known before it is drawn. Other drawing is passed over.
class TShapeRecorder : public TCanvas {
 public:
  struct TShape {
    bool IsEllipse = false;
    TPoint From;  // a line's ends, an ellipse's corners
    TPoint To;
    int PenWidth = 0;
    TColor PenColor = clBlack;
    TBrushStyle BrushStyle = TBrushStyle::bsSolid;
    TColor BrushColor = clBlack;
    // Every pixel the shape can touch.
    QRect Reach;
    friend bool operator==(const TShape&, const TShape&) = default;
  };

  explicit TShapeRecorder(const TRect& Clip) : clip_(Clip) {}
  const std::vector<TShape>& Shapes() const { return shapes_; }

  TRect ClipRect() const override { return clip_; }
  void LineTo(int X, int Y) override;
  void Ellipse(int X1, int Y1, int X2, int Y2) override;
  void StretchDraw(const TRect&, const TBitmap&) override {}
  void DrawMasked(int, int, const TBitmap&, const TBitmap&) override {}
  void FillPath(const TPath&, TFillRule, const TFill&) override {}
  void StrokePath(const TPath&, const TStroke&) override {}
  void DrawText(TPointF, std::u16string_view, const TFont&, TColor, std::span<const double>) override {}
  TTextExtent MeasureText(std::u16string_view, const TFont&) override { return {}; }
  void DrawBitmap(const TBitmap&, const TRect&, TPointF, TPointF, TPointF, TRasterOperation) override {}
  void SetClipPath(const TPath*, TFillRule) override {}

 private:
  TRect clip_;
  std::vector<TShape> shapes_;
};

// Where TQtCanvas puts the pixels of a line or an ellipse (corners From and
// To) drawn with a pen of Width.
QRect LineReach(TPoint From, TPoint To, int Width);
QRect EllipseReach(TPoint From, TPoint To, int Width);

// Every pixel a line's pixels can lie on, as a band along the line: far
// smaller than its reach when the line is long and slanted.
QRegion LineArea(TPoint From, TPoint To, int Width);
// A recorded shape's pixels: a line's band, an ellipse's reach.
QRegion ShapeArea(const TShapeRecorder::TShape& Shape);

// The Qt font that text in Font is drawn with, before scaling: its face (or
// the installed face that stands in for it) in whole pixels.
QFont QtFontFor(const TFont& Font);

// Draws Shapes in their order on Canvas, with their pens and brushes, as the
// drawing that made them did.
void DrawShapes(TCanvas& Canvas, std::span<const TShapeRecorder::TShape> Shapes);

// An RGB32 image the size of a window's client area, its pixels in huge
// pages where the system gives them: a clock tick touches a few hundred rows
// spread over the image, and with small pages each row costs a page-table
// walk of its own.
QImage WindowSizedImage(QSize Size);

// A QColor for a TColor, system colours resolved.
QColor ToQColor(TColor Color);

// Bitmap scaled by nearest sample into a DestWidth x DestHeight rectangle, of
// which only the part Visible (in rectangle coordinates) is made. Transparent
// bitmaps give ARGB32 with alpha 0 at their transparent colour, others RGB32.
QImage StretchNearest(const TBitmap& Bitmap, int DestWidth, int DestHeight, const QRect& Visible);

}  // namespace dov
