// TCanvas: the drawing surface pictures and the clock draw on. The toolkit
// provides the real one; the picture library only describes it.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/Types.h"

namespace dov {

class TBitmap;

struct TPointF {
  double X = 0;
  double Y = 0;
  friend bool operator==(TPointF, TPointF) = default;
};

struct TRectF {
  double Left = 0;
  double Top = 0;
  double Right = 0;
  double Bottom = 0;
  friend bool operator==(TRectF, TRectF) = default;
};

// An affine map: X' = M11 X + M21 Y + Dx, Y' = M12 X + M22 Y + Dy.
struct TMatrix {
  double M11 = 1;
  double M12 = 0;
  double M21 = 0;
  double M22 = 1;
  double Dx = 0;
  double Dy = 0;

  TPointF Map(TPointF Point) const {
    return TPointF{M11 * Point.X + M21 * Point.Y + Dx, M12 * Point.X + M22 * Point.Y + Dy};
  }
  // First this map, then Then.
  TMatrix Followed(const TMatrix& Then) const {
    return TMatrix{M11 * Then.M11 + M12 * Then.M21,         M11 * Then.M12 + M12 * Then.M22,
                   M21 * Then.M11 + M22 * Then.M21,         M21 * Then.M12 + M22 * Then.M22,
                   Dx * Then.M11 + Dy * Then.M21 + Then.Dx, Dx * Then.M12 + Dy * Then.M22 + Then.Dy};
  }
  friend bool operator==(const TMatrix&, const TMatrix&) = default;
};

// Figures of straight lines and cubic Bezier curves. A figure starts with a
// move; a cubic curve takes three elements (two control points, then the end
// point); a figure may be closed back to its start.
class TPath {
 public:
  enum class TKind : std::uint8_t { Move, Line, Cubic, Close };
  struct TElement {
    TKind Kind = TKind::Move;
    TPointF Point;
  };

  void MoveTo(TPointF Point) { elements_.push_back({TKind::Move, Point}); }
  void LineTo(TPointF Point) { elements_.push_back({TKind::Line, Point}); }
  void CubicTo(TPointF Control1, TPointF Control2, TPointF End) {
    elements_.push_back({TKind::Cubic, Control1});
    elements_.push_back({TKind::Cubic, Control2});
    elements_.push_back({TKind::Cubic, End});
  }
  void CloseFigure() { elements_.push_back({TKind::Close, {}}); }
  void Append(const TPath& Other) { elements_.insert(elements_.end(), Other.elements_.begin(), Other.elements_.end()); }
  void Transform(const TMatrix& Matrix) {
    for (TElement& element : elements_) element.Point = Matrix.Map(element.Point);
  }
  void Clear() { elements_.clear(); }

  bool Empty() const { return elements_.empty(); }
  std::span<const TElement> Elements() const { return elements_; }

 private:
  std::vector<TElement> elements_;
};

// How drawn colours combine with what lies under them. Anything but a copy is
// drawn sharp (not antialiased), so that drawing the same twice with xor
// gives back what was there.
enum class TRasterOperation { roCopy, roAnd, roOr, roXor };

// Which parts of a path with crossing or nested figures are inside.
enum class TFillRule { frAlternate, frWinding };

enum class TLineStyle { lsSolid, lsDash, lsDot, lsDashDot, lsDashDotDot, lsCustom };
enum class TLineCap { lcRound, lcSquare, lcFlat };
enum class TLineJoin { ljRound, ljBevel, ljMiter };

// How a path's outline is drawn. Widths and dash lengths are device pixels.
struct TStroke {
  TColor Color = clBlack;
  // 0 or less: the thinnest line the device draws.
  double Width = 0;
  TLineStyle Style = TLineStyle::lsSolid;
  // lsCustom: dash and gap lengths, alternating, starting with a dash.
  std::vector<double> Dashes;
  TLineCap Cap = TLineCap::lcRound;
  TLineJoin Join = TLineJoin::ljRound;
  double MiterLimit = 10;
  TRasterOperation Operation = TRasterOperation::roCopy;
};

enum class THatchStyle { hsHorizontal, hsVertical, hsForwardDiagonal, hsBackwardDiagonal, hsCross, hsDiagonalCross };

// How a path's inside is filled: one colour, hatch lines (over an opaque
// background colour or over what is there), or a repeated bitmap.
struct TFill {
  enum class TKind { fkSolid, fkHatch, fkPattern };
  TKind Kind = TKind::fkSolid;
  TColor Color = clBlack;
  THatchStyle Hatch = THatchStyle::hsHorizontal;
  bool OpaqueBackground = false;
  TColor Background = clWhite;
  std::shared_ptr<const TBitmap> Pattern;
  TRasterOperation Operation = TRasterOperation::roCopy;
};

// A font by face name (UTF-8) and em size in device pixels; Angle turns the
// baseline counter-clockwise, in degrees. A Width above 0 is the average
// character width, in device pixels, the glyphs are scaled to along the
// baseline; 0 keeps the face's own proportions.
struct TFont {
  std::string Face;
  double Size = 12;
  int Weight = 400;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  double Angle = 0;
  double Width = 0;
};

// How far text advances, and how far its face's character cell reaches
// above and below the baseline.
struct TTextExtent {
  double Width = 0;
  double Ascent = 0;
  double Descent = 0;
};

// The pen of lines and ellipse outlines: solid, plain copy; a wide pen draws
// with round ends.
struct TPen {
  int Width = 1;
  TColor Color = clBlack;
};

enum class TBrushStyle { bsSolid, bsClear };

struct TBrush {
  TBrushStyle Style = TBrushStyle::bsSolid;
  TColor Color = clWhite;
};

class TCanvas {
 public:
  virtual ~TCanvas() = default;

  TPen Pen;
  TBrush Brush;

  // The part of the surface that can be drawn on now.
  virtual TRect ClipRect() const = 0;

  // A line from the pen position to (X, Y), which becomes the pen position.
  void MoveTo(int X, int Y) { pen_position_ = TPoint{X, Y}; }
  virtual void LineTo(int X, int Y) = 0;
  TPoint PenPos() const { return pen_position_; }

  // The ellipse inscribed in (X1, Y1)-(X2, Y2), outlined with the pen and
  // filled with the brush.
  virtual void Ellipse(int X1, int Y1, int X2, int Y2) = 0;

  // Draws Bitmap scaled into Rect by nearest sample: whole rows and columns
  // are repeated or dropped, never averaged. A transparent bitmap leaves its
  // transparent colour undrawn.
  virtual void StretchDraw(const TRect& Rect, const TBitmap& Bitmap) = 0;

  // Draws Image at its own size with its top-left corner at (X, Y), through
  // Mask: an 8-bit bitmap of the same size holding 255 minus the alpha of each
  // pixel (0 draws the pixel, 255 keeps what lies under it).
  virtual void DrawMasked(int X, int Y, const TBitmap& Image, const TBitmap& Mask) = 0;

  // Vector drawing, for pictures that describe themselves (metafiles). All
  // coordinates are device pixels, fractions allowed; shapes are drawn
  // smoothly (antialiased).
  virtual void FillPath(const TPath& Path, TFillRule Rule, const TFill& Fill) = 0;
  virtual void StrokePath(const TPath& Path, const TStroke& Stroke) = 0;
  // Text with the start of its baseline at Origin. Advances, when given,
  // place each character that far after the previous one's start.
  virtual void DrawText(TPointF Origin, std::u16string_view Text, const TFont& Font, TColor Color,
                        std::span<const double> Advances) = 0;
  virtual TTextExtent MeasureText(std::u16string_view Text, const TFont& Font) = 0;
  // The Source part of Bitmap scaled smoothly onto the parallelogram whose
  // corners for the source's top-left, top-right and bottom-left are given.
  virtual void DrawBitmap(const TBitmap& Bitmap, const TRect& Source, TPointF TopLeft, TPointF TopRight,
                          TPointF BottomLeft, TRasterOperation Operation) = 0;
  // Limits all drawing to Clip (inside ClipRect); nullptr lifts the limit.
  virtual void SetClipPath(const TPath* Clip, TFillRule Rule) = 0;

 protected:
  void SetPenPos(TPoint Position) { pen_position_ = Position; }

 private:
  TPoint pen_position_;
};

}  // namespace dov
