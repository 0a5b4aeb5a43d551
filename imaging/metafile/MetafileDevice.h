// TMetafileDevice: the drawing state a metafile's records work on, and the
// drawing itself. Both metafile kinds (old-style .wmf and enhanced .emf)
// play through it: their record readers turn each record into one call here.
// It keeps what a classic desktop's device context keeps (the objects
// table, the selected pen, brush and font, colours and modes, the mapping
// from logical units to the device, the world transform, the current
// position, a path being built, the clipping region and the saved states)
// and draws through a TCanvas in device pixels.
//
// Coordinates passed in are logical units of the metafile. Nothing here
// raises for strange values: sizes and counts are bounded by the readers,
// and what cannot be drawn is passed over.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/Canvas.h"
#include "imaging/Types.h"

namespace dov {

// A logical pen. Style holds the classic pen style bits: the line style in
// the low 4 bits (0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot, 5 none,
// 6 inside frame, 7 user style), the end cap in bits 8-11 (0 round, 1
// square, 2 flat), the join in bits 12-15 (0 round, 1 bevel, 2 miter) and
// geometric (0x10000) or cosmetic (0).
struct TGdiPen {
  std::uint32_t Style = 0;
  // Logical units; 0 is the thinnest line.
  double Width = 0;
  TColor Color = clBlack;
  // Style 7: dash and gap lengths in logical units.
  std::vector<double> Dashes;
};

// A logical brush: Style 0 solid, 1 none, 2 hatched (Hatch 0 horizontal,
// 1 vertical, 2 forward diagonal, 3 backward diagonal, 4 cross, 5 diagonal
// cross), 3 or 5 pattern (Pattern holds the bitmap).
struct TGdiBrush {
  std::uint32_t Style = 0;
  TColor Color = clWhite;
  std::uint32_t Hatch = 0;
  std::shared_ptr<const TBitmap> Pattern;
  // A two-colour pattern whose 0 pixels take the text colour and whose 1
  // pixels take the background colour when it paints (a monochrome bitmap
  // brush), instead of its own palette.
  bool Monochrome = false;
};

// A logical font as the records describe it. Height < 0: character height
// (em size) in logical units; > 0: cell height (ascent plus descent), turned
// into an em size by the canvas's measure of the face it draws with, or as
// em = cell / 1.2 when the canvas measures nothing; 0: 12 points of the
// reference device. Width, when not 0, is the average character width in
// logical units the glyphs are scaled to. Escapement in tenths of a degree,
// counter-clockwise.
struct TGdiFont {
  double Height = 0;
  double Width = 0;
  int Escapement = 0;
  int Orientation = 0;
  int Weight = 400;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  std::uint8_t CharSet = 0;
  std::string Face;
};

// A region: a set of rectangles in logical units, or a path.
struct TGdiRegion {
  std::vector<TRect> Rects;
};

// One entry of the objects table. Palettes and objects the device does not
// draw with still take their slot.
struct TGdiObject {
  enum class TKind { Pen, Brush, Font, Region, Other };
  TKind Kind = TKind::Other;
  TGdiPen Pen;
  TGdiBrush Brush;
  TGdiFont Font;
  TGdiRegion Region;
};

// How a new clipping region or path combines with the current one.
enum class TClipMode { cmAnd = 1, cmOr = 2, cmXor = 3, cmDiff = 4, cmCopy = 5 };

// Mapping modes of the classic desktop.
enum class TMapMode {
  mmText = 1,
  mmLoMetric = 2,
  mmHiMetric = 3,
  mmLoEnglish = 4,
  mmHiEnglish = 5,
  mmTwips = 6,
  mmIsotropic = 7,
  mmAnisotropic = 8,
};

// Text alignment flags (TA_*): 0 left/top; 2 right, 6 centre; 8 bottom,
// 24 baseline; 1 update the current position.
inline constexpr std::uint32_t kTextAlignUpdateCP = 1;
inline constexpr std::uint32_t kTextAlignRight = 2;
inline constexpr std::uint32_t kTextAlignCenter = 6;
inline constexpr std::uint32_t kTextAlignBottom = 8;
inline constexpr std::uint32_t kTextAlignBaseline = 24;

// ExtTextOut options.
inline constexpr std::uint32_t kTextOpaque = 2;
inline constexpr std::uint32_t kTextClipped = 4;

// PolyDraw point types: a move, a line or one of three points of a cubic
// curve; kPolyDrawClose added closes the figure after the point.
inline constexpr std::uint8_t kPolyDrawClose = 1;
inline constexpr std::uint8_t kPolyDrawLineTo = 2;
inline constexpr std::uint8_t kPolyDrawBezierTo = 4;
inline constexpr std::uint8_t kPolyDrawMoveTo = 6;

// A corner of a gradient fill: where it is (logical units) and its colour.
struct TGradientVertex {
  TPointF Point;
  TColor Color = clBlack;
};

class TMetafileDevice {
 public:
  // Plays onto Canvas. Reference is the picture's frame in the device units
  // the records reach after their own mapping (the playing rectangle of an
  // enhanced metafile's reference device, or the window of an old-style
  // one); it is mapped onto Target, in canvas pixels.
  TMetafileDevice(TCanvas& Canvas, const TRectF& Reference, const TRectF& Target);
  ~TMetafileDevice();
  TMetafileDevice(const TMetafileDevice&) = delete;
  TMetafileDevice& operator=(const TMetafileDevice&) = delete;

  // Objects. Stock objects are addressed with their classic numbers
  // (0 white brush ... 5 null brush, 6 white pen, 7 black pen, 8 null pen,
  // 10.. fonts).
  void CreateObject(std::uint32_t Index, TGdiObject Object);
  void SelectObject(std::uint32_t Index);
  void SelectStockObject(std::uint32_t Number);
  void DeleteObject(std::uint32_t Index);
  // The object in a slot, or nullptr for an empty one.
  const TGdiObject* Object(std::uint32_t Index) const;

  // Mapping.
  void SetMapMode(TMapMode Mode);
  void SetWindowOrg(double X, double Y);
  void SetWindowExt(double X, double Y);
  void SetViewportOrg(double X, double Y);
  void SetViewportExt(double X, double Y);
  void OffsetWindowOrg(double X, double Y);
  void OffsetViewportOrg(double X, double Y);
  void ScaleWindowExt(double XNum, double XDenom, double YNum, double YDenom);
  void ScaleViewportExt(double XNum, double XDenom, double YNum, double YDenom);
  void SetWorldTransform(const TMatrix& Matrix);
  // Mode 1: identity; 2: Matrix first, then the current transform; 3: the
  // current transform first, then Matrix; 4: set.
  void ModifyWorldTransform(const TMatrix& Matrix, std::uint32_t Mode);

  // State. Restore with a negative number goes back that many saves; a
  // positive one to that save.
  void SaveDC();
  void RestoreDC(int Number);
  void SetTextColor(TColor Color);
  void SetBkColor(TColor Color);
  // 1 transparent, 2 opaque.
  void SetBkMode(int Mode);
  void SetTextAlign(std::uint32_t Align);
  // 1 alternate, 2 winding.
  void SetPolyFillMode(int Mode);
  // 1 counter-clockwise, 2 clockwise.
  void SetArcDirection(int Direction);
  void SetROP2(int Operation);
  void SetMiterLimit(double Limit);
  void SetTextCharacterExtra(double Extra);
  // The reference device: its size in pixels and in millimetres. The fixed
  // mapping modes (metric, English, twips) and the isotropic adjustment
  // measure with it. Without a call: a 96 pixels-per-inch device.
  void SetReferenceDevice(TPointF Pixels, TPointF Millimetres);
  // The character set of the selected font (for text of the "ANSI" records).
  std::uint8_t TextCharSet() const;

  // Lines and shapes, drawn with the selected pen and brush (or added to the
  // path being built).
  void MoveTo(TPointF Point);
  void LineTo(TPointF Point);
  void Polyline(std::span<const TPointF> Points);
  void PolylineTo(std::span<const TPointF> Points);
  void PolyBezier(std::span<const TPointF> Points);
  void PolyBezierTo(std::span<const TPointF> Points);
  void Polygon(std::span<const TPointF> Points);
  // Counts: points per polygon, taken from Points in order.
  void PolyPolygon(std::span<const TPointF> Points, std::span<const std::uint32_t> Counts);
  void PolyPolyline(std::span<const TPointF> Points, std::span<const std::uint32_t> Counts);
  // Lines and curves from the current position by point type (kPolyDraw*).
  void PolyDraw(std::span<const TPointF> Points, std::span<const std::uint8_t> Types);
  // Rectangles are given by two corners; the classic right and bottom edges
  // lie one unit inside.
  void Rectangle(TPointF Corner1, TPointF Corner2);
  void RoundRect(TPointF Corner1, TPointF Corner2, double CornerWidth, double CornerHeight);
  void Ellipse(TPointF Corner1, TPointF Corner2);
  // Arcs of the ellipse in the box, from the ray towards Start to the ray
  // towards End, in the arc direction.
  void Arc(TPointF Corner1, TPointF Corner2, TPointF Start, TPointF End);
  void ArcTo(TPointF Corner1, TPointF Corner2, TPointF Start, TPointF End);
  void Chord(TPointF Corner1, TPointF Corner2, TPointF Start, TPointF End);
  void Pie(TPointF Corner1, TPointF Corner2, TPointF Start, TPointF End);
  void AngleArc(TPointF Centre, double Radius, double StartAngle, double SweepAngle);
  void SetPixel(TPointF Point, TColor Color);

  // Paths.
  void BeginPath();
  void EndPath();
  void AbortPath();
  void CloseFigure();
  void FillPath();
  void StrokePath();
  void StrokeAndFillPath();
  void SelectClipPath(TClipMode Mode);
  // Turns the path into the outline the pen would draw: filling it then
  // paints the pen's shape with the brush.
  void WidenPath();

  // Clipping, in logical units.
  void IntersectClipRect(TPointF Corner1, TPointF Corner2);
  void ExcludeClipRect(TPointF Corner1, TPointF Corner2);
  void OffsetClipRegion(double X, double Y);
  // Region in device units of the reference (enhanced metafiles), or
  // nullptr for none (lifts the clip with cmCopy).
  void SelectClipRegion(const TGdiRegion* Region, TClipMode Mode);

  // Regions drawn with a brush or outlined.
  void FillRegion(const TGdiRegion& Region, const TGdiBrush& Brush);
  void PaintRegion(const TGdiRegion& Region);
  void FrameRegion(const TGdiRegion& Region, const TGdiBrush& Brush, double Width, double Height);

  // Text at a reference point, aligned by the text alignment; Advances (in
  // logical units) place each character; Rect is the opaque or clipping
  // rectangle of Options.
  void TextOut(TPointF Point, std::u16string_view Text, std::span<const double> Advances, std::uint32_t Options,
               const std::optional<std::pair<TPointF, TPointF>>& Rect);

  // Bitmaps and raster operations (the classic three-operand codes, e.g.
  // 0x00CC0020 copy). Source rectangle in bitmap pixels, rows counted from
  // the top.
  void StretchBlt(TPointF DestCorner, TPointF DestSize, const TBitmap& Bitmap, const TRect& Source,
                  std::uint32_t RasterOperation);
  void PatBlt(TPointF Corner, TPointF Size, std::uint32_t RasterOperation);
  // Blends the bitmap over what lies under it: each pixel with
  // ConstantAlpha (0-255) times, with SourceAlpha, its own alpha (the fourth
  // byte of a 32-bit bitmap, colours premultiplied by it). A bitmap whose
  // alpha bytes are all 0 counts as opaque.
  void AlphaBlend(TPointF DestCorner, TPointF DestSize, const TBitmap& Bitmap, const TRect& Source,
                  std::uint8_t ConstantAlpha, bool SourceAlpha);
  // Draws the bitmap leaving its pixels of colour Transparent undrawn.
  void TransparentBlt(TPointF DestCorner, TPointF DestSize, const TBitmap& Bitmap, const TRect& Source,
                      TColor Transparent);
  // Draws the bitmap where the mask (from MaskOrigin on, in mask pixels)
  // holds 1 and keeps what lies under it where it holds 0.
  void MaskBlt(TPointF DestCorner, TPointF DestSize, const TBitmap& Bitmap, const TRect& Source, const TBitmap& Mask,
               TPoint MaskOrigin);
  // Colour gradients: a rectangle from colour to colour across (Vertical:
  // down), or a triangle between its corners' colours.
  void GradientFillRect(const TGradientVertex& Corner1, const TGradientVertex& Corner2, bool Vertical);
  void GradientFillTriangle(const TGradientVertex& A, const TGradientVertex& B, const TGradientVertex& C);

 private:
  struct TState;
  class TImpl;
  std::unique_ptr<TImpl> impl_;
};

}  // namespace dov
