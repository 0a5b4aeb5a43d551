/*
 * Plays the drawing calls of a GDI-style metafile onto a TCanvas. Each public call maps its
 * logical points through Full(), which applies the world transform, then the window-to-viewport
 * page mapping, then the playback map from the reference frame onto the target. It builds a path
 * in canvas pixels and hands it to Output. Output either appends that path to the one being
 * recorded between BeginPath and EndPath, or fills it with the brush and strokes it with the pen.
 * Pen, brush, font, colours, mapping, clip and current position live in one TState that SaveDC and
 * RestoreDC push and pop, while created objects sit in an index table and are copied into the
 * state when selected. Clips are held as pixel regions, with an exact path where one exists, and
 * are sent to the canvas only when they change. Bitmap calls with per-pixel transparency are
 * resampled into an image and a mask for the canvas's masked draw, and gradients are drawn as flat
 * bands or triangles.
 */
#include "imaging/MetafileDevice.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <unordered_map>

#include "imaging/BitmapPixels.h"
#include "imaging/MetafileGeometry.h"

namespace dov {
namespace {

using metafile::TPixelRegion;

// Drawing limits: a primitive with a point farther out than this (device
// pixels) is passed over, as are non-finite ones.
constexpr double kMaxDeviceCoordinate = 1e7;
// CreateObject ignores any index at or above this, so the object table holds at most this many
// entries however many objects the file creates.
constexpr std::uint32_t kMaxObjects = 65536;
// SaveDC stops pushing once this many states are held; later saves are dropped, so a relative
// RestoreDC then counts from the last state that was kept.
constexpr std::size_t kMaxSavedStates = 1024;
// A path being built stops growing here (elements).
constexpr std::size_t kMaxPathElements = std::size_t{1} << 22;
// Pens are at most this many times the target's diagonal wide.
constexpr double kMaxPenWidthPerDiagonal = 4;
// Strokes run through pixel centres: a one-pixel line at device row 5 covers
// row 5, not half of rows 4 and 5.
constexpr double kPixelCentre = 0.5;
// The largest bitmap built for a blended draw (pixels).
constexpr std::int64_t kMaxBlendPixels = std::int64_t{1} << 26;

// SelectObject treats an index with this bit set as a stock object, whose number is the remaining
// bits.
constexpr std::uint32_t kStockObjectFlag = 0x80000000u;
// Stock object numbers as SelectStockObject reads them; any number from kStockFirstFont to
// kStockLastFont other than kStockPalette resets the font, and numbers outside every case leave
// the state as it is.
constexpr int kStockWhiteBrush = 0, kStockLightGrayBrush = 1, kStockGrayBrush = 2, kStockDarkGrayBrush = 3,
              kStockBlackBrush = 4, kStockNullBrush = 5, kStockWhitePen = 6, kStockBlackPen = 7, kStockNullPen = 8,
              kStockFirstFont = 10, kStockPalette = 15, kStockLastFont = 17, kStockDcBrush = 18, kStockDcPen = 19;

// Pen style bits.
constexpr std::uint32_t kPenStyleMask = 0xF;
// Pen styles from kPenDash to kPenDashDotDot pick a row of the dash tables in MakeStroke by their
// distance from kPenDash; kPenUserStyle takes the pen's own dash list.
constexpr std::uint32_t kPenDash = 1, kPenDashDotDot = 4, kPenNull = 5, kPenInsideFrame = 6, kPenUserStyle = 7,
                        kPenAlternate = 8;
// The cap sits in bits 8-11 of the pen style and the join in bits 12-15; MakeStroke clamps each
// field to 0-2.
constexpr std::uint32_t kPenCapShift = 8, kPenJoinShift = 12, kPenFieldMask = 0xF;
// With this bit set, user dash lengths are logical and scale with the mapping; without it they are
// device pixels.
constexpr std::uint32_t kPenGeometric = 0x10000;
// User dash entries past the sixteenth are ignored.
constexpr std::size_t kMaxDashes = 16;
// A dash pattern repeats no more often than this (device pixels), so a long
// line costs a bounded number of dashes.
constexpr double kMinDashCycle = 2;

// Brush styles.
constexpr std::uint32_t kBrushNull = 1, kBrushHatched = 2, kBrushPattern = 3, kBrushDibPattern = 5,
                        kBrushDibPatternPt = 6;

// The opaque background mode; SetBkMode accepts only this and 1.
constexpr int kBkOpaque = 2;
// The winding fill mode; SetPolyFillMode accepts only this and 1, which FillRule reads as
// alternate.
constexpr int kFillWinding = 2;
// SetArcDirection accepts only this and 1; ArcShape reads every value other than this one as
// counter-clockwise.
constexpr int kArcClockwise = 2;
// With this pen mode MakeStroke and MakeFill return nothing, so lines and brush fills are skipped.
constexpr int kRop2Nop = 11;
// The default pen mode of a fresh TState.
constexpr int kRop2CopyPen = 13;
constexpr int kRop2XorPen = 7;
constexpr int kRop2MaskPen = 9;
constexpr int kRop2MergePen = 15;

// The raster operation of the pen and brush modes a canvas can combine
// with; the others draw as a copy.
TRasterOperation OperationOfRop2(int Rop2) {
  // Only the three combining modes map to a canvas operation; every other mode, the inverting ones
  // included, falls to roCopy.
  switch (Rop2) {
    case kRop2XorPen:
      return TRasterOperation::roXor;
    case kRop2MaskPen:
      return TRasterOperation::roAnd;
    case kRop2MergePen:
      return TRasterOperation::roOr;
    default:
      return TRasterOperation::roCopy;
  }
}

// Raster operations of the bitmap calls: the whole code of a plain copy,
// and the operation bytes (bits 16-23) of the others.
constexpr std::uint32_t kSrcCopyOperation = 0x00CC0020;
// Picks out the operation byte so StretchBlt and PatBlt can compare a raster code against the
// constants below whatever its low bits hold.
constexpr std::uint32_t kRopCodeMask = 0x00FF0000;
constexpr std::uint32_t kSrcAnd = 0x00880000, kSrcPaint = 0x00EE0000, kSrcInvert = 0x00660000, kPatCopy = 0x00F00000,
                        kPatInvert = 0x005A0000, kBlackness = 0x00000000, kWhiteness = 0x00FF0000,
                        kDstInvert = 0x00550000, kDstCopy = 0x00AA0000;

// Fonts: a font of height 0 is this many points on the reference device;
// cell heights are turned into em sizes with the canvas's measure of a font
// this large.
constexpr double kDefaultFontPoints = 12;
// Used to turn the default 12-point font into pixels in MakeFont.
constexpr double kPointsPerInch = 72;
constexpr double kMillimetresPerInch = 25.4;
// CellToEm measures at this size so the ratio it derives keeps its precision for small fonts.
constexpr double kProbeFontSize = 100;
// Em size per cell height when the canvas reports no usable ascent and descent.
constexpr double kCellToEmFallback = 1 / 1.2;
// Escapements come in tenths of a degree: 900 is 90 degrees.
constexpr double kTenthsPerDegree = 10;
constexpr double kDegreesPerTurn = 360;

// The reference device without SetReferenceDevice: 96 pixels per inch.
constexpr double kDefaultDevicePixels = 1920, kDefaultDevicePixelsY = 1080;
// The default reference device of 1920 by 1080 pixels at 96 per inch is 20 by 11.25 inches, or 508
// by 285.75 millimetres, which the device_millimetres initialiser computes.
constexpr double kDefaultPixelsPerInch = 96;

// Units per millimetre of the fixed mapping modes.
constexpr double kLoMetricPerMm = 10, kHiMetricPerMm = 100, kLoEnglishPerMm = 100 / kMillimetresPerInch,
                 kHiEnglishPerMm = 1000 / kMillimetresPerInch, kTwipsPerMm = 1440 / kMillimetresPerInch;

// A gradient rectangle is split into at most this many flat bands.
constexpr int kMaxGradientBands = 256;
// A gradient triangle's grid has at most this many steps per side, so at most 256 pieces.
constexpr int kMaxTriangleSteps = 16;
// Gradient pieces one playing draws at most; beyond, each gradient is one
// flat piece, so a file of many gradients costs work in its size only.
constexpr std::int64_t kMaxGradientPieces = std::int64_t{1} << 16;
// Target edge length of one triangle grid step in canvas pixels.
constexpr double kTriangleStepPixels = 8;

// Keeps the red, green and blue bytes of a colour and drops the type byte above them.
constexpr TColor kColorMask = 0xFFFFFF;
// The top byte of a colour, which ResolveColor checks for a palette index.
constexpr std::uint32_t kColorTypeMask = 0xFF000000u;

// Both coordinates are finite, with no bound on their size.
bool Finite(TPointF Point) { return std::isfinite(Point.X) && std::isfinite(Point.Y); }

// Finite and no farther than kMaxDeviceCoordinate on either axis.
bool Sane(TPointF Point) {
  return Finite(Point) && std::abs(Point.X) <= kMaxDeviceCoordinate && std::abs(Point.Y) <= kMaxDeviceCoordinate;
}

// Close elements are skipped because they carry no meaningful point; an empty path counts as sane.
bool Sane(const TPath& Path) {
  for (const TPath::TElement& element : Path.Elements())
    if (element.Kind != TPath::TKind::Close && !Sane(element.Point)) return false;
  return true;
}

// Determinant of the linear part; its sign tells whether the map mirrors.
double Determinant(const TMatrix& M) { return M.M11 * M.M22 - M.M12 * M.M21; }

// True when the map has no rotation or shear; it may still scale, mirror or translate, so
// rectangles stay rectangles.
bool AxisAligned(const TMatrix& M) { return M.M12 == 0 && M.M21 == 0; }

// Inverse of the affine map: the linear part is inverted by the adjugate, and the translation is
// the negated original offset carried through that inverse. Example: {2,0,0,2,10,0} gives
// {0.5,0,0,0.5,-5,0}. There is no inverse when the determinant is zero or not finite.
std::optional<TMatrix> Inverse(const TMatrix& M) {
  const double det = Determinant(M);
  if (det == 0 || !std::isfinite(det)) return std::nullopt;
  const TMatrix inverse{M.M22 / det,
                        -M.M12 / det,
                        -M.M21 / det,
                        M.M11 / det,
                        (M.M21 * M.Dy - M.M22 * M.Dx) / det,
                        (M.M12 * M.Dx - M.M11 * M.Dy) / det};
  return inverse;
}

// A world transform must be finite and invertible; SetWorldTransform keeps the old one otherwise.
bool UsableMatrix(const TMatrix& M) {
  const double det = Determinant(M);
  return std::isfinite(M.Dx) && std::isfinite(M.Dy) && std::isfinite(det) && det != 0;
}

TPointF Add(TPointF A, TPointF B) { return TPointF{A.X + B.X, A.Y + B.Y}; }
TPointF Scale(TPointF A, double Factor) { return TPointF{A.X * Factor, A.Y * Factor}; }

// How far a unit step along x or y of the map goes.
double XScale(const TMatrix& M) { return std::hypot(M.M11, M.M12); }
double YScale(const TMatrix& M) { return std::hypot(M.M21, M.M22); }
// The map's mean scale, for lengths that have no direction (pen widths).
double MeanScale(const TMatrix& M) { return std::sqrt(std::abs(Determinant(M))); }

// Orders the corners so Left <= Right and Top <= Bottom whichever corner came first.
TRectF Normalized(TPointF A, TPointF B) {
  return TRectF{std::min(A.X, B.X), std::min(A.Y, B.Y), std::max(A.X, B.X), std::max(A.Y, B.Y)};
}

// Needs at least one corner; every caller passes two or more.
void AddPolygon(TPath& Path, std::span<const TPointF> Corners) {
  Path.MoveTo(Corners[0]);
  for (std::size_t i = 1; i < Corners.size(); ++i) Path.LineTo(Corners[i]);
  Path.CloseFigure();
}

// Walks the corners from top-left to top-right, bottom-right and bottom-left and closes the
// figure.
void AddRectangle(TPath& Path, const TRectF& Box) {
  const std::array<TPointF, 4> corners{TPointF{Box.Left, Box.Top}, TPointF{Box.Right, Box.Top},
                                       TPointF{Box.Right, Box.Bottom}, TPointF{Box.Left, Box.Bottom}};
  AddPolygon(Path, corners);
}

// Appends the elements of From, leaving out the first SkipFirst ones.
void AppendElements(TPath& To, const TPath& From, std::size_t SkipFirst) {
  const auto elements = From.Elements();
  for (std::size_t i = SkipFirst; i < elements.size(); ++i) {
    const TPath::TElement& element = elements[i];
    switch (element.Kind) {
      case TPath::TKind::Move:
        To.MoveTo(element.Point);
        break;
      case TPath::TKind::Line:
        To.LineTo(element.Point);
        break;
      case TPath::TKind::Close:
        To.CloseFigure();
        break;
      case TPath::TKind::Cubic:
        if (i + 2 < elements.size()) {
          To.CubicTo(element.Point, elements[i + 1].Point, elements[i + 2].Point);
          i += 2;
        }
        break;
    }
  }
}

// Returns a shifted copy; the input path is left unchanged.
TPath Translated(const TPath& Path, double X, double Y) {
  TPath moved = Path;
  moved.Transform(TMatrix{1, 0, 0, 1, X, Y});
  return moved;
}

// Turns a metafile colour into a plain RGB colour. A palette-index colour looks up its low 16 bits
// in a fixed default palette, built once, and an index past that palette's end gives black. Any
// other colour just loses its top byte.
TColor ResolveColor(TColor Color) {
  const auto type = static_cast<std::uint32_t>(Color) & kColorTypeMask;
  if (type == static_cast<std::uint32_t>(kPaletteIndexColor)) {
    // A palette index: the metafile's palette is not realised, so the
    // standard colours stand in.
    static const std::vector<TRGBQuad> palette = DefaultPalette(8);
    // The palette index sits in the low 16 bits.
    const std::size_t index = static_cast<std::uint32_t>(Color) & 0xFFFF;
    if (index >= palette.size()) return clBlack;
    return RGBColor(palette[index].Red, palette[index].Green, palette[index].Blue);
  }
  return Color & kColorMask;
}

// A clip mode outside the range from cmAnd to cmCopy is read as cmCopy, so stray values replace
// the clip.
TClipMode ValidClipMode(TClipMode Mode) {
  const int value = static_cast<int>(Mode);
  return value >= static_cast<int>(TClipMode::cmAnd) && value <= static_cast<int>(TClipMode::cmCopy)
             ? Mode
             : TClipMode::cmCopy;
}

// cmCopy has no region operation; CombineClip handles copy itself, so the opOr it falls to here is
// not reached from there.
TPixelRegion::TOperation RegionOperation(TClipMode Mode) {
  switch (Mode) {
    case TClipMode::cmAnd:
      return TPixelRegion::TOperation::opAnd;
    case TClipMode::cmOr:
      return TPixelRegion::TOperation::opOr;
    case TClipMode::cmXor:
      return TPixelRegion::TOperation::opXor;
    case TClipMode::cmDiff:
      return TPixelRegion::TOperation::opDiff;
    case TClipMode::cmCopy:
      break;
  }
  return TPixelRegion::TOperation::opOr;
}

// Clamping first keeps lround's result within int range, since 1e7 fits easily; NaN is not handled
// by the clamp.
int RoundToPixel(double Value) {
  return static_cast<int>(std::lround(std::clamp(Value, -kMaxDeviceCoordinate, kMaxDeviceCoordinate)));
}

// Every field other than the colour keeps TGdiBrush's defaults.
TGdiBrush SolidBrush(TColor Color) {
  TGdiBrush brush;
  brush.Color = Color;
  return brush;
}

// Every field other than the colour keeps TGdiPen's defaults.
TGdiPen SolidPen(TColor Color) {
  TGdiPen pen;
  pen.Color = Color;
  return pen;
}

// Stock font objects all reset to this default-built font.
TGdiFont DefaultFont() { return TGdiFont{}; }

// Alpha (0-255) of each pixel of a blended draw, by source position.
using TAlphaOf = std::function<std::uint8_t(int X, int Y, TBGRA& Color)>;

}  // namespace

// The clip: a region of canvas pixels, with the exact path it came from when
// it is a single path (so curved clips keep smooth edges).
struct TDeviceClip {
  // The clip in whole canvas pixels; Visible treats an empty region as drawing nothing.
  TPixelRegion Region;
  // Set only when a clip is copied in or is the first AND onto no clip; any combination with an
  // existing clip drops it and keeps only the region.
  std::optional<TPath> Exact;
  // The fill rule under which Exact covers its area.
  TFillRule Rule = TFillRule::frAlternate;
};

// The drawing state SaveDC copies whole and RestoreDC puts back, clip included.
struct TMetafileDevice::TState {
  TGdiPen Pen;
  TGdiBrush Brush;
  TGdiFont Font;
  TColor TextColor = clBlack;
  TColor BkColor = clWhite;
  int BkMode = kBkOpaque;
  std::uint32_t TextAlign = 0;
  // 1 is alternate, kFillWinding is winding.
  int PolyFillMode = 1;
  // 1 draws arcs counter-clockwise, kArcClockwise clockwise.
  int ArcDirection = 1;
  int Rop2 = kRop2CopyPen;
  double MiterLimit = 10;
  double CharacterExtra = 0;
  // In mmText both extents stay {1,1}, so a logical unit is a device pixel until the world or
  // playback map scales it.
  TMapMode MapMode = TMapMode::mmText;
  TPointF WindowOrg{0, 0};
  TPointF WindowExt{1, 1};
  TPointF ViewportOrg{0, 0};
  TPointF ViewportExt{1, 1};
  // Default-built, which ModifyWorldTransform also uses as the identity.
  TMatrix World;
  // The current position, in logical units, which the ...To calls start from and move.
  TPointF Position;
  // nullptr: no clip.
  std::shared_ptr<const TDeviceClip> Clip;
};

// The device's state and helpers, shared by all the public calls.
class TMetafileDevice::TImpl {
 public:
  TImpl(TCanvas& Canvas, const TRectF& Reference, const TRectF& Target);

  // Every drawing goes to this canvas; it must outlive the device.
  TCanvas& canvas;
  // Maps reference-frame coordinates onto the target rectangle; it is the last step of Full().
  TMatrix playback;
  // Caps pen widths and font sizes at kMaxPenWidthPerDiagonal times this.
  double target_diagonal = 0;
  // Size of the reference device in pixels; the fixed mapping modes, isotropic correction and the
  // default font size read it together with device_millimetres.
  TPointF device_pixels{kDefaultDevicePixels, kDefaultDevicePixelsY};
  TPointF device_millimetres{(kDefaultDevicePixels / kDefaultPixelsPerInch) * kMillimetresPerInch,
                             (kDefaultDevicePixelsY / kDefaultPixelsPerInch) * kMillimetresPerInch};
  // The live state that every call reads and changes.
  TState state;
  // States pushed by SaveDC, oldest first.
  std::vector<TState> saved;
  // Created objects by index; selecting one copies it into the state, so deleting it later leaves
  // the selection as it is.
  std::unordered_map<std::uint32_t, TGdiObject> objects;

  // The path being built, in canvas pixels.
  bool recording = false;
  // Whether the recorded path's last figure is still open; Output uses it to drop the leading move
  // of output that continues the figure.
  bool figure_open = false;
  // Set by WidenPath once recording has ended; FillPath then paints the pen's outline, and
  // StrokeAndFillPath leaves out the fill.
  bool widened = false;
  // The recorded path, kept after EndPath until a fill, stroke, clip or abort uses it up.
  TPath path;

  // Gradient pieces drawn so far over the whole playing, checked against kMaxGradientPieces.
  std::int64_t gradient_pieces = 0;

  // What the canvas was last told about the clip (held, so that its address
  // cannot name a newer clip).
  std::shared_ptr<const TDeviceClip> applied_clip;
  // False until the canvas has first been told, so the first ApplyClip always sends the clip, even
  // a null one.
  bool clip_applied = false;

  // Measured ratio of em size to cell height per face.
  std::unordered_map<std::string, double> cell_to_em;
  // Monochrome patterns coloured for the last text and background colours
  // (the source held, so that its address cannot name another bitmap).
  struct TColoredPattern {
    // The brush bitmap the cached coloured copy was made from; MakeFill compares it by pointer.
    std::shared_ptr<const TBitmap> Source;
    TColor Foreground = clNone, Background = clNone;
    std::shared_ptr<const TBitmap> Bitmap;
  } colored_pattern;

  // Mapping.
  TMatrix PageToDevice() const;
  // A logical point goes through the world transform, then the page mapping, then playback; the
  // result is recomputed on each call from the current state.
  TMatrix Full() const { return state.World.Followed(PageToDevice()).Followed(playback); }
  // One logical point in canvas pixels.
  TPointF ToCanvas(TPointF Point) const { return Full().Map(Point); }
  void FixIsotropic();
  void SetFixedExtents(double UnitsPerMillimetre);

  // Drawing.
  bool Visible() const { return !state.Clip || !state.Clip->Region.Empty(); }
  std::optional<TStroke> MakeStroke() const;
  std::optional<TFill> MakeFill(const TGdiBrush& Brush);
  // Maps the poly fill mode to the canvas rule; every value other than kFillWinding counts as
  // alternate.
  TFillRule FillRule() const {
    return state.PolyFillMode == kFillWinding ? TFillRule::frWinding : TFillRule::frAlternate;
  }
  void Output(const TPath& Path, bool Fill, bool Continues);
  void StrokeCanvasPath(const TPath& Path);
  void FillCanvasPath(const TPath& Path, TFillRule Rule, const TGdiBrush& Brush);
  void FillSolid(const TPath& Path, TColor Color);

  // Shapes in a box: the box in canvas pixels (with the classic right and
  // bottom edges one pixel inside) when the mapping keeps axes, else in
  // logical units with the map to the canvas.
  struct TShapeFrame {
    // The shape's bounding box, in canvas pixels or in logical units as explained above.
    TRectF Box;
    // Maps the box's space to the canvas: identity when Box is already in pixels, the full map
    // when it is logical.
    TMatrix ToCanvas;
    // Maps logical points into the box's space: the full map when Box is in pixels, identity when
    // it is logical.
    TMatrix FromLogical;
    // The full map flips orientation, which reverses the arc direction seen on the canvas.
    bool Mirrored = false;
  };
  TShapeFrame Frame(TPointF Corner1, TPointF Corner2) const;
  // Arc is open and stroked; ArcTo also lines from the current position and moves it; Chord closes
  // the arc straight; Pie closes it through the centre.
  enum class TArcKind { Arc, ArcTo, Chord, Pie };
  void ArcShape(TPointF Corner1, TPointF Corner2, TPointF Start, TPointF End, TArcKind Kind);

  // Clipping.
  void SetClip(std::shared_ptr<const TDeviceClip> Clip);
  void CombineClip(TPixelRegion Region, std::optional<TPath> Exact, TFillRule Rule, TClipMode Mode);
  TPixelRegion RectsToRegion(std::span<const TRect> Rects, const TMatrix& Map) const;
  void ApplyClip();
  // The canvas's own clip rectangle, which bounds regions built from paths and stands for
  // everything in XOR and difference with no clip.
  TRect Surface() const { return canvas.ClipRect(); }

  // Text.
  TFont MakeFont();
  double CellToEm(const TFont& Font);

  // Bitmaps.
  struct TDestination {
    // Three corners of the destination parallelogram in canvas pixels; the fourth is TopRight plus
    // BottomLeft minus TopLeft.
    TPointF TopLeft, TopRight, BottomLeft;
  };
  std::optional<TDestination> Destination(TPointF Corner, TPointF Size) const;
  void DrawBlended(TPointF Corner, TPointF Size, const TBitmap& Bitmap, const TRect& Source, const TAlphaOf& AlphaOf);
};

TMetafileDevice::TImpl::TImpl(TCanvas& Canvas, const TRectF& Reference, const TRectF& Target) : canvas(Canvas) {
  const double reference_width = Reference.Right - Reference.Left;
  const double reference_height = Reference.Bottom - Reference.Top;
  double sx = (Target.Right - Target.Left) / reference_width;
  double sy = (Target.Bottom - Target.Top) / reference_height;
  // A frame without width or height scales like its other side; a target
  // without them shrinks the picture to a line or a point.
  if (!std::isfinite(sx)) sx = std::isfinite(sy) ? std::abs(sy) : 1;
  if (!std::isfinite(sy)) sy = std::abs(sx);
  playback = TMatrix{sx, 0, 0, sy, Target.Left - Reference.Left * sx, Target.Top - Reference.Top * sy};
  // If the offsets still overflow, playback falls back to the default-built matrix and the picture
  // is drawn unscaled.
  if (!std::isfinite(playback.Dx) || !std::isfinite(playback.Dy)) playback = TMatrix{};
  target_diagonal = std::hypot(Target.Right - Target.Left, Target.Bottom - Target.Top);
}

// Window-to-viewport mapping. Example: window extent 1000, viewport extent 500, window origin 100,
// viewport origin 0 give sx = 0.5 and Dx = -50, so logical 100 lands on device 0. Extents are
// never zero: the defaults are 1 and the setters reject zero.
TMatrix TMetafileDevice::TImpl::PageToDevice() const {
  const double sx = state.ViewportExt.X / state.WindowExt.X;
  const double sy = state.ViewportExt.Y / state.WindowExt.Y;
  return TMatrix{
      sx, 0, 0, sy, state.ViewportOrg.X - state.WindowOrg.X * sx, state.ViewportOrg.Y - state.WindowOrg.Y * sy};
}

// Window extent is the device's size in units and viewport extent its size in pixels, with y
// negated so logical y grows upward. Example: mmLoMetric on the default device gives 5080 units
// over 1920 pixels, about 0.378 pixels per unit.
void TMetafileDevice::TImpl::SetFixedExtents(double UnitsPerMillimetre) {
  state.WindowExt = TPointF{device_millimetres.X * UnitsPerMillimetre, device_millimetres.Y * UnitsPerMillimetre};
  state.ViewportExt = TPointF{device_pixels.X, -device_pixels.Y};
}

// In the isotropic mode a logical unit is as long across as down: the
// viewport extent that would make it longer shrinks to match.
void TMetafileDevice::TImpl::FixIsotropic() {
  // x_size and y_size are millimetres per logical unit along each axis. Example on the default
  // device, whose pixels are square: window extent 100 by 100 and viewport 200 by 100 make x_size
  // twice y_size, so ViewportExt.X halves to 100.
  if (state.MapMode != TMapMode::mmIsotropic) return;
  const double x_size = std::abs(state.ViewportExt.X / state.WindowExt.X) * device_millimetres.X / device_pixels.X;
  const double y_size = std::abs(state.ViewportExt.Y / state.WindowExt.Y) * device_millimetres.Y / device_pixels.Y;
  // A degenerate extent or device size leaves the extents as they are.
  if (!std::isfinite(x_size) || !std::isfinite(y_size) || x_size == 0 || y_size == 0) return;
  if (x_size > y_size)
    state.ViewportExt.X *= y_size / x_size;
  else
    state.ViewportExt.Y *= x_size / y_size;
}

// Builds the canvas stroke for the current pen in canvas pixels, or nothing when the pen is null
// or the pen mode is kRop2Nop.
std::optional<TStroke> TMetafileDevice::TImpl::MakeStroke() const {
  const TGdiPen& pen = state.Pen;
  const std::uint32_t style = pen.Style & kPenStyleMask;
  if (style == kPenNull || state.Rop2 == kRop2Nop) return std::nullopt;
  TStroke stroke;
  stroke.Color = ResolveColor(pen.Color);
  stroke.Operation = OperationOfRop2(state.Rop2);
  const double scale = MeanScale(Full());
  // The logical width scaled by MeanScale; a zero, negative or non-finite width draws a hairline
  // (width 0).
  double width = pen.Width > 0 && std::isfinite(pen.Width) ? pen.Width * scale : 0;
  // Example: width 3 under a mean scale of 0.25 is 0.75 pixels and becomes 0, a hairline.
  if (width < 1) width = 0;  // a pen never gets thinner than the thinnest line
  // Wide pens stop at kMaxPenWidthPerDiagonal times the target's diagonal, but never below 1.
  stroke.Width = std::min(width, std::max(1.0, kMaxPenWidthPerDiagonal * target_diagonal));
  const bool geometric = (pen.Style & kPenGeometric) != 0;
  // Cap values above 2 become 2, and so do join values on the next line; the enums are assumed to
  // take 0-2.
  stroke.Cap = static_cast<TLineCap>(std::min<std::uint32_t>((pen.Style >> kPenCapShift) & kPenFieldMask, 2));
  stroke.Join = static_cast<TLineJoin>(std::min<std::uint32_t>((pen.Style >> kPenJoinShift) & kPenFieldMask, 2));
  // SetMiterLimit keeps this finite and at least 1.
  stroke.MiterLimit = state.MiterLimit;

  // Dashes: thin pens use the classic pixel patterns, wide ones patterns in
  // multiples of their width.
  static constexpr std::array<std::array<double, 6>, 4> kThinPatterns{
      {{18, 6, 0, 0, 0, 0}, {3, 3, 0, 0, 0, 0}, {9, 6, 3, 6, 0, 0}, {9, 3, 3, 3, 3, 3}}};
  // On/off lengths in pen widths: a dashed pen 4 pixels wide draws 12 on and 4 off.
  static constexpr std::array<std::array<double, 6>, 4> kWidePatterns{
      {{3, 1, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}, {3, 1, 1, 1, 0, 0}, {3, 1, 1, 1, 1, 1}}};
  std::vector<double> dashes;
  if (style >= kPenDash && style <= kPenDashDotDot) {
    // A pen wider than one pixel takes the width-relative pattern; a hairline takes the pixel
    // pattern.
    const bool wide = stroke.Width > 1;
    const auto& pattern = (wide ? kWidePatterns : kThinPatterns)[style - kPenDash];
    for (double length : pattern)
      if (length > 0) dashes.push_back(wide ? length * stroke.Width : length);
  } else if (style == kPenAlternate) {
    // Every other pixel on, every other off.
    dashes = {1, 1};
  } else if (style == kPenUserStyle) {
    // Non-geometric user lengths are taken as device pixels and not scaled; negative or non-finite
    // entries become 0.
    for (std::size_t i = 0; i < pen.Dashes.size() && i < kMaxDashes; ++i) {
      const double length = pen.Dashes[i] * (geometric ? scale : 1);
      dashes.push_back(std::isfinite(length) ? std::max(0.0, length) : 0);
    }
    // An odd count repeats its last length so on and off still alternate: {4,2,3} becomes
    // {4,2,3,3}.
    if (dashes.size() % 2 == 1) dashes.push_back(dashes.back());
  }
  double cycle = 0;
  for (double length : dashes) cycle += length;
  // A list whose lengths sum to zero leaves the line solid.
  if (!dashes.empty() && cycle > 0) {
    // Example: user dashes {0.5,0.5} sum to 1 and are scaled by 2 to {1,1}.
    if (cycle < kMinDashCycle)
      for (double& length : dashes) length *= kMinDashCycle / cycle;
    stroke.Style = TLineStyle::lsCustom;
    stroke.Dashes = std::move(dashes);
    // Caps on every dash would close the gaps of the classic patterns.
    if (style != kPenUserStyle) stroke.Cap = TLineCap::lcFlat;
  }
  return stroke;
}

// Builds the canvas fill for Brush, or nothing for a null brush or kRop2Nop. Hatched and pattern
// brushes get their own kinds; every other style, and a pattern brush without a usable bitmap,
// keeps the default-built kind with the brush colour.
std::optional<TFill> TMetafileDevice::TImpl::MakeFill(const TGdiBrush& Brush) {
  if (Brush.Style == kBrushNull || state.Rop2 == kRop2Nop) return std::nullopt;
  TFill fill;
  fill.Color = ResolveColor(Brush.Color);
  fill.Operation = OperationOfRop2(state.Rop2);
  if (Brush.Style == kBrushHatched) {
    fill.Kind = TFill::TKind::fkHatch;
    // Hatch values above 5 become 5.
    fill.Hatch = static_cast<THatchStyle>(std::min<std::uint32_t>(Brush.Hatch, 5));
    // Hatch gaps show the background colour only in opaque background mode.
    fill.OpaqueBackground = state.BkMode == kBkOpaque;
    fill.Background = ResolveColor(state.BkColor);
  } else if ((Brush.Style == kBrushPattern || Brush.Style == kBrushDibPattern || Brush.Style == kBrushDibPatternPt) &&
             Brush.Pattern && !Brush.Pattern->Empty()) {
    fill.Kind = TFill::TKind::fkPattern;
    fill.Pattern = Brush.Pattern;
    // A monochrome pattern takes the text colour for its palette entry 0 and the background colour
    // for entry 1, so the brush bitmap is recoloured for each new pair of colours.
    if (Brush.Monochrome) {
      const TColor foreground = ResolveColor(state.TextColor), background = ResolveColor(state.BkColor);
      TColoredPattern& cached = colored_pattern;
      // The coloured copy is rebuilt only when the source bitmap or either colour differs from the
      // cached one.
      if (cached.Source != Brush.Pattern || cached.Foreground != foreground || cached.Background != background) {
        auto colored = std::make_shared<TBitmap>();
        // The copy is made from the brush's bitmap and forced to one bit per pixel before its
        // two-entry palette is set; the brush's own bitmap is not touched.
        colored->Assign(Brush.Pattern.get());
        colored->SetPixelFormat(TPixelFormat::pf1bit);
        const std::array<TRGBQuad, 2> palette{
            TRGBQuad{std::uint8_t(GetBValue(foreground)), std::uint8_t(GetGValue(foreground)),
                     std::uint8_t(GetRValue(foreground)), 0},
            TRGBQuad{std::uint8_t(GetBValue(background)), std::uint8_t(GetGValue(background)),
                     std::uint8_t(GetRValue(background)), 0}};
        colored->SetPalette(palette);
        cached = TColoredPattern{Brush.Pattern, foreground, background, std::move(colored)};
      }
      fill.Pattern = cached.Bitmap;
    }
  }
  return fill;
}

// Nothing is drawn when MakeFill gives no fill.
void TMetafileDevice::TImpl::FillCanvasPath(const TPath& Path, TFillRule Rule, const TGdiBrush& Brush) {
  if (const std::optional<TFill> fill = MakeFill(Brush)) canvas.FillPath(Path, Rule, *fill);
}

// Fills with a colour of its own under the winding rule, whatever the brush and the current pen
// mode, for backgrounds, set pixels and gradients.
void TMetafileDevice::TImpl::FillSolid(const TPath& Path, TColor Color) {
  TFill fill;
  fill.Color = ResolveColor(Color);
  canvas.FillPath(Path, TFillRule::frWinding, fill);
}

// Strokes a canvas-pixel path with the current pen, shifted half a pixel so lines run through
// pixel centres.
void TMetafileDevice::TImpl::StrokeCanvasPath(const TPath& Path) {
  std::optional<TStroke> stroke = MakeStroke();
  if (!stroke) return;
  const TPath centred = Translated(Path, kPixelCentre, kPixelCentre);
  // Gaps of a styled line show the background colour when it is opaque.
  if (stroke->Style != TLineStyle::lsSolid && state.BkMode == kBkOpaque) {
    // The gaps are drawn first as a solid line in the background colour, and the dashes are then
    // drawn over it; reversing the order would hide the dashes.
    TStroke gaps = *stroke;
    gaps.Style = TLineStyle::lsSolid;
    gaps.Dashes.clear();
    gaps.Color = ResolveColor(state.BkColor);
    canvas.StrokePath(centred, gaps);
  }
  canvas.StrokePath(centred, *stroke);
}

// Draws (or adds to the path being built) Path, in canvas pixels. A path
// that Continues the current figure starts with a move to the current
// position, which the path being built leaves out while a figure is open.
void TMetafileDevice::TImpl::Output(const TPath& Path, bool Fill, bool Continues) {
  // Drops empty paths and paths with any point beyond the drawing limits.
  if (Path.Empty() || !Sane(Path)) return;
  if (recording) {
    // A path that would grow past kMaxPathElements drops this whole addition, not just the
    // overflow.
    if (path.Elements().size() + Path.Elements().size() > kMaxPathElements) return;
    // Example: LineTo while a figure is open gives [Move(position), Line(p)], which is appended as
    // just [Line(p)], so the figure keeps going.
    AppendElements(path, Path, Continues && figure_open ? 1 : 0);
    // After the append the figure is open unless the path ends with a close.
    figure_open = !path.Empty() && path.Elements().back().Kind != TPath::TKind::Close;
    return;
  }
  // The clip matters only when drawing; recording ignores it.
  if (!Visible()) return;
  // Fill comes before stroke so the outline lies on top.
  if (Fill) FillCanvasPath(Path, FillRule(), state.Brush);
  StrokeCanvasPath(Path);
}

// Places a shape's bounding box for Rectangle, Ellipse, RoundRect and the arcs.
TMetafileDevice::TImpl::TShapeFrame TMetafileDevice::TImpl::Frame(TPointF Corner1, TPointF Corner2) const {
  const TMatrix full = Full();
  TShapeFrame frame;
  // Under rotation or shear the box stays in logical units and the whole shape is mapped
  // afterwards.
  if (!AxisAligned(full)) {
    frame.Box = Normalized(Corner1, Corner2);
    frame.ToCanvas = full;
    frame.FromLogical = TMatrix{};
    return frame;
  }
  // Example: corners (0,0) and (10,10) under identity give the box 0,0 to 9,9, so the shape covers
  // 10 pixels as the classic calls do.
  TRectF box = Normalized(full.Map(Corner1), full.Map(Corner2));
  // The max keeps a box narrower than a pixel from turning inside out.
  box.Right = std::max(box.Left, box.Right - 1);
  box.Bottom = std::max(box.Top, box.Bottom - 1);
  // A wide inside-frame pen draws within the box.
  if ((state.Pen.Style & kPenStyleMask) == kPenInsideFrame) {
    if (const std::optional<TStroke> stroke = MakeStroke(); stroke && stroke->Width > 1) {
      // Example: a pen 5 pixels wide on box 0..20 insets by 2.5 to 2.5..17.5; the inset never
      // passes half the box, so the box cannot invert.
      const double inset = std::min({stroke->Width / 2, (box.Right - box.Left) / 2, (box.Bottom - box.Top) / 2});
      box = TRectF{box.Left + inset, box.Top + inset, box.Right - inset, box.Bottom - inset};
    }
  }
  frame.Box = box;
  frame.ToCanvas = TMatrix{};
  frame.FromLogical = full;
  frame.Mirrored = Determinant(full) < 0;
  return frame;
}

// Builds the arc shapes: it takes the angles of the Start and End rays in the frame's box, finds
// the sweep in the drawing direction, builds the kind's path in box space and maps it to the
// canvas.
void TMetafileDevice::TImpl::ArcShape(TPointF Corner1, TPointF Corner2, TPointF Start, TPointF End, TArcKind Kind) {
  const TShapeFrame frame = Frame(Corner1, Corner2);
  // Start and End are mapped into the box's space first, so their angles are measured where the
  // box lives.
  const double start = metafile::EllipseAngle(frame.Box, frame.FromLogical.Map(Start));
  const double end = metafile::EllipseAngle(frame.Box, frame.FromLogical.Map(End));
  // The set direction flips when the frame mirrors, so an arc keeps its direction on screen.
  const bool counter_clockwise = (state.ArcDirection != kArcClockwise) != frame.Mirrored;
  constexpr double kTurn = 2 * std::numbers::pi;
  // Example: counter-clockwise from 0 to pi/2 sweeps pi/2; clockwise, start - end is -pi/2, which
  // wraps to 3pi/2 and is negated to -3pi/2.
  double sweep = counter_clockwise ? end - start : start - end;
  sweep = std::fmod(sweep, kTurn);
  if (sweep <= 0) sweep += kTurn;  // the same ray twice: the whole ellipse
  if (!counter_clockwise) sweep = -sweep;
  if (!std::isfinite(start) || !std::isfinite(sweep)) return;

  TPath shape;
  const bool continues = Kind == TArcKind::ArcTo;
  // A pie starts at the box centre, so the arc gets a radius line in.
  if (Kind == TArcKind::Pie) {
    shape.MoveTo(TPointF{(frame.Box.Left + frame.Box.Right) / 2, (frame.Box.Top + frame.Box.Bottom) / 2});
  } else if (continues) {
    // ArcTo starts from the current position, brought into the box's space by undoing ToCanvas
    // (identity when the box is in pixels).
    const std::optional<TMatrix> to_frame = Inverse(frame.ToCanvas);
    if (!to_frame) return;
    shape.MoveTo(to_frame->Map(ToCanvas(state.Position)));
  }
  // Arc and Chord begin with a move to the arc's start; Pie and ArcTo line to it from the point
  // already placed.
  metafile::AddArc(shape, frame.Box, start, sweep, /*StartWithMove=*/Kind == TArcKind::Arc || Kind == TArcKind::Chord);
  // A chord closes straight across; a pie closes back to the centre.
  if (Kind == TArcKind::Chord || Kind == TArcKind::Pie) shape.CloseFigure();
  shape.Transform(frame.ToCanvas);
  Output(shape, Kind == TArcKind::Chord || Kind == TArcKind::Pie, continues);
  // ArcTo leaves the current position at the arc's end, mapped back to logical units; a map
  // without an inverse or a non-finite end keeps the old position.
  if (continues) {
    const std::optional<TMatrix> to_logical = Inverse(Full());
    const TPointF end_point = frame.ToCanvas.Map(metafile::EllipsePoint(frame.Box, start + sweep));
    if (to_logical && Finite(end_point)) state.Position = to_logical->Map(end_point);
  }
}

// Sends state.Clip to the canvas unless it is the one already sent, compared by pointer; the held
// applied_clip keeps that pointer from being reused for a newer clip.
void TMetafileDevice::TImpl::ApplyClip() {
  const TDeviceClip* clip = state.Clip.get();
  if (clip_applied && state.Clip == applied_clip) return;
  if (clip == nullptr) {
    canvas.SetClipPath(nullptr, TFillRule::frAlternate);
  } else if (clip->Exact) {
    // The exact path keeps curved clip edges smooth; it is used in place of the region when
    // present.
    canvas.SetClipPath(&*clip->Exact, clip->Rule);
  } else {
    // Otherwise the region's rectangles become a path under the winding rule.
    const TPath rects = clip->Region.ToPath();
    canvas.SetClipPath(&rects, TFillRule::frWinding);
  }
  applied_clip = state.Clip;
  clip_applied = true;
}

// Replaces the clip and sends it to the canvas at once.
void TMetafileDevice::TImpl::SetClip(std::shared_ptr<const TDeviceClip> Clip) {
  state.Clip = std::move(Clip);
  ApplyClip();
}

// Combines a new area with the current clip and installs the result as a fresh TDeviceClip, so
// saved states that share the old clip keep it.
void TMetafileDevice::TImpl::CombineClip(TPixelRegion Region, std::optional<TPath> Exact, TFillRule Rule,
                                         TClipMode Mode) {
  Mode = ValidClipMode(Mode);
  auto clip = std::make_shared<TDeviceClip>();
  // Copy replaces the clip outright, exact path included.
  if (Mode == TClipMode::cmCopy) {
    clip->Region = std::move(Region);
    clip->Exact = std::move(Exact);
    clip->Rule = Rule;
  } else if (!state.Clip) {
    // No clip yet: everything is inside.
    if (Mode == TClipMode::cmOr) return;
    // AND with everything is just the new area, so its exact path can be kept.
    if (Mode == TClipMode::cmAnd) {
      clip->Region = std::move(Region);
      clip->Exact = std::move(Exact);
      clip->Rule = Rule;
    } else {
      // XOR and difference against everything use the canvas's clip rectangle as everything:
      // difference gives that rectangle minus Region.
      clip->Region = TPixelRegion(Surface()).Combined(Region, RegionOperation(Mode));
    }
  } else {
    // Any combination with an existing clip works on regions only and leaves Exact unset.
    clip->Region = state.Clip->Region.Combined(Region, RegionOperation(Mode));
  }
  SetClip(std::move(clip));
}

// Turns rectangles into a canvas pixel region. Under an axis-aligned map each rectangle's corners
// are mapped and rounded: (0,0,10,10) under a scale of 1.5 becomes (0,0,15,15). Otherwise the
// mapped outlines are rasterised within the canvas's clip rectangle.
TPixelRegion TMetafileDevice::TImpl::RectsToRegion(std::span<const TRect> Rects, const TMatrix& Map) const {
  if (AxisAligned(Map)) {
    std::vector<TRect> pixels;
    pixels.reserve(Rects.size());
    for (const TRect& rect : Rects) {
      const TRectF box = Normalized(Map.Map({double(rect.Left), double(rect.Top)}),
                                    Map.Map({double(rect.Right), double(rect.Bottom)}));
      // Rectangles whose mapped corners are not finite are skipped.
      if (!Finite({box.Left, box.Top}) || !Finite({box.Right, box.Bottom})) continue;
      pixels.push_back(
          TRect{RoundToPixel(box.Left), RoundToPixel(box.Top), RoundToPixel(box.Right), RoundToPixel(box.Bottom)});
    }
    return TPixelRegion::FromRects(pixels);
  }
  TPath shape;
  for (const TRect& rect : Rects) {
    AddRectangle(shape, TRectF{double(rect.Left), double(rect.Top), double(rect.Right), double(rect.Bottom)});
  }
  shape.Transform(Map);
  return TPixelRegion::FromPath(shape, TFillRule::frWinding, Surface());
}

// Finds how large an em is per pixel of cell height for a face, by measuring the canvas at
// kProbeFontSize; the result is cached by face name alone, so weight and italic share it. Example:
// ascent plus descent of 120 at size 100 gives 0.8333.
double TMetafileDevice::TImpl::CellToEm(const TFont& Font) {
  const auto found = cell_to_em.find(Font.Face);
  if (found != cell_to_em.end()) return found->second;
  TFont probe = Font;
  probe.Size = kProbeFontSize;
  // The probe is measured unturned, so the turn of the real font does not change its ascent and
  // descent.
  probe.Angle = 0;
  const TTextExtent extent = canvas.MeasureText(u"x", probe);
  const double cell = extent.Ascent + extent.Descent;
  const double ratio = cell > 0 && std::isfinite(cell) ? kProbeFontSize / cell : kCellToEmFallback;
  cell_to_em.emplace(Font.Face, ratio);
  return ratio;
}

// Builds the canvas font for the selected font: em size in canvas pixels, angle in degrees.
TFont TMetafileDevice::TImpl::MakeFont() {
  const TGdiFont& source = state.Font;
  const TMatrix full = Full();
  TFont font;
  font.Face = source.Face;
  font.Weight = source.Weight;
  font.Italic = source.Italic;
  font.Underline = source.Underline;
  font.StrikeOut = source.StrikeOut;
  // The baseline turns with the escapement and with a turning world
  // transform; a mapping that only mirrors keeps text upright.
  double turn = 0;
  // The turn is read from the map's first column; with no shear or rotation terms it stays 0, so
  // mirroring alone keeps text upright.
  if (full.M12 != 0 || full.M21 != 0) turn = std::atan2(-full.M12, full.M11) * 180 / std::numbers::pi;
  // Example: escapement 900 is 90 degrees; fmod keeps the angle within one turn either way.
  font.Angle = std::fmod(source.Escapement / kTenthsPerDegree + turn, kDegreesPerTurn);
  const double height = std::isfinite(source.Height) ? source.Height : 0;
  if (height == 0) {
    // A height of 0 means 12 points on the reference device, scaled only by playback: on the
    // default device that is 12 / 72 * 96 = 16 pixels before playback.
    font.Size = kDefaultFontPoints / kPointsPerInch * device_pixels.X / device_millimetres.X * kMillimetresPerInch *
                MeanScale(playback);
  } else {
    // A negative height is the em size itself; its size goes through the map's vertical scale.
    font.Size = std::abs(height) * YScale(full);
    // A positive height is the character cell: ascent plus descent.
    if (height > 0) font.Size *= CellToEm(font);
  }
  // A non-finite or non-positive size becomes 0, which TextOut takes as nothing to draw.
  if (!std::isfinite(font.Size) || font.Size <= 0) font.Size = 0;
  // Capped like pen widths, so an absurd height cannot ask the canvas for a giant font.
  font.Size = std::min(font.Size, std::max(1.0, kMaxPenWidthPerDiagonal * target_diagonal));
  return font;
}

// Maps a logical rectangle's corner and size to three canvas corners, or nothing when any of them
// is beyond the drawing limits.
std::optional<TMetafileDevice::TImpl::TDestination> TMetafileDevice::TImpl::Destination(TPointF Corner,
                                                                                        TPointF Size) const {
  const TMatrix full = Full();
  TDestination destination{full.Map(Corner), full.Map(TPointF{Corner.X + Size.X, Corner.Y}),
                           full.Map(TPointF{Corner.X, Corner.Y + Size.Y})};
  if (!Sane(destination.TopLeft) || !Sane(destination.TopRight) || !Sane(destination.BottomLeft)) return std::nullopt;
  return destination;
}

// Draws the Source part of Bitmap with a per-pixel alpha, sampled to the
// canvas pixels it covers, through the canvas's masked draw. A turned
// destination, which that draw cannot take, is drawn plainly.
void TMetafileDevice::TImpl::DrawBlended(TPointF Corner, TPointF Size, const TBitmap& Bitmap, const TRect& Source,
                                         const TAlphaOf& AlphaOf) {
  // Copies a part of a bitmap onto the canvas with the alpha AlphaOf gives each source pixel. It
  // samples the nearest source pixel for each canvas pixel inside the canvas and clip bounds,
  // writes colour into an image and inverted alpha into a mask, and hands both to the canvas.
  if (!Visible() || Bitmap.Empty() || Source.IsEmpty()) return;
  const std::optional<TDestination> destination = Destination(Corner, Size);
  if (!destination) return;
  const TDestination& d = *destination;
  // Any corner off the axes means rotation or shear; the bitmap is then drawn as a plain copy
  // without alpha.
  if (d.TopRight.Y != d.TopLeft.Y || d.BottomLeft.X != d.TopLeft.X) {
    canvas.DrawBitmap(Bitmap, Source, d.TopLeft, d.TopRight, d.BottomLeft, TRasterOperation::roCopy);
    return;
  }
  const double x0 = std::min(d.TopLeft.X, d.TopRight.X), x1 = std::max(d.TopLeft.X, d.TopRight.X);
  const double y0 = std::min(d.TopLeft.Y, d.BottomLeft.Y), y1 = std::max(d.TopLeft.Y, d.BottomLeft.Y);
  // The source is flipped along an axis when the destination's far corner lies before its near
  // one.
  const bool mirror_x = d.TopRight.X < d.TopLeft.X, mirror_y = d.BottomLeft.Y < d.TopLeft.Y;
  // The destination in whole pixels; below, it is cut to the canvas's clip rectangle and to the
  // bounds of the clip region.
  TRect pixels{RoundToPixel(x0), RoundToPixel(y0), RoundToPixel(x1), RoundToPixel(y1)};
  TRect limit = Surface();
  if (state.Clip) {
    const TRect bounds = state.Clip->Region.Bounds();
    limit = TRect{std::max(limit.Left, bounds.Left), std::max(limit.Top, bounds.Top),
                  std::min(limit.Right, bounds.Right), std::min(limit.Bottom, bounds.Bottom)};
  }
  const TRect full_pixels = pixels;
  pixels = TRect{std::max(pixels.Left, limit.Left), std::max(pixels.Top, limit.Top),
                 std::min(pixels.Right, limit.Right), std::min(pixels.Bottom, limit.Bottom)};
  // Nothing to draw when the cut box is empty, or when the whole destination rounds to no pixels.
  if (pixels.IsEmpty() || full_pixels.IsEmpty()) return;
  // A blend bigger than kMaxBlendPixels is skipped, not drawn in parts.
  if (std::int64_t{pixels.Width()} * pixels.Height() > kMaxBlendPixels) return;

  TBitmap image, mask;
  // A bitmap that cannot be allocated makes the call draw nothing.
  try {
    image.SetSize(pixels.Width(), pixels.Height());
    // The mask holds one byte per pixel.
    mask.SetPixelFormat(TPixelFormat::pf8bit);
    mask.SetSize(pixels.Width(), pixels.Height());
  } catch (const std::exception&) {
    return;
  }
  // Source column of each canvas column, worked out once for all rows. Example: 10 source columns
  // over 20 pixels from x0 = 0: pixel 3 samples (3 + 0.5) * 0.5 = 1.75, column 1; mirrored, 10 -
  // 1.75 = 8.25, column 8.
  std::vector<int> columns(static_cast<std::size_t>(pixels.Width()));
  const double scale_x = double(Source.Width()) / (x1 - x0), scale_y = double(Source.Height()) / (y1 - y0);
  for (int x = pixels.Left; x < pixels.Right; ++x) {
    double offset = (x + kPixelCentre - x0) * scale_x;
    if (mirror_x) offset = Source.Width() - offset;
    // The clamp keeps rounding at the edges inside the source rectangle.
    columns[std::size_t(x - pixels.Left)] =
        std::clamp(Source.Left + int(std::floor(offset)), Source.Left, Source.Right - 1);
  }
  const TRowReader reader(Bitmap);
  std::vector<TBGRA> row(columns.size());
  for (int y = pixels.Top; y < pixels.Bottom; ++y) {
    double offset = (y + kPixelCentre - y0) * scale_y;
    if (mirror_y) offset = Source.Height() - offset;
    // Rows are picked the same way as columns, one source row per canvas row.
    const int source_y = std::clamp(Source.Top + int(std::floor(offset)), Source.Top, Source.Bottom - 1);
    // Reads the sampled pixels of this source row, one for each canvas column.
    reader.Read(source_y, columns.data(), int(columns.size()), row.data());
    std::uint8_t* out = image.ScanLine(y - pixels.Top);
    std::uint8_t* out_mask = mask.ScanLine(y - pixels.Top);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      TBGRA color = row[i];
      // AlphaOf may change the colour too; AlphaBlend un-premultiplies it here.
      const std::uint8_t alpha = AlphaOf(columns[i], source_y, color);
      // Written three bytes per pixel, blue first, from the low bytes of the TBGRA value.
      out[3 * i] = std::uint8_t(color);
      out[3 * i + 1] = std::uint8_t(color >> 8);
      out[3 * i + 2] = std::uint8_t(color >> 16);
      // The mask holds the inverse of alpha: an opaque pixel writes 0 and a fully transparent one
      // 255.
      out_mask[i] = std::uint8_t(255 - alpha);
    }
  }
  canvas.DrawMasked(pixels.Left, pixels.Top, image, mask);
}

// ---------------------------------------------------------------------------

TMetafileDevice::TMetafileDevice(TCanvas& Canvas, const TRectF& Reference, const TRectF& Target)
    : impl_(std::make_unique<TImpl>(Canvas, Reference, Target)) {}

// If the device ever set a clip on the canvas, it clears it so later drawing on the canvas is
// unclipped.
TMetafileDevice::~TMetafileDevice() {
  if (impl_->clip_applied && impl_->applied_clip != nullptr) impl_->canvas.SetClipPath(nullptr, TFillRule::frAlternate);
}

// Rejects sizes that are not positive (NaN included, since its comparisons fail) or whose product
// overflows; affects only mapping-mode and default-font calls made afterwards.
void TMetafileDevice::SetReferenceDevice(TPointF Pixels, TPointF Millimetres) {
  if (!(Pixels.X > 0 && Pixels.Y > 0 && Millimetres.X > 0 && Millimetres.Y > 0)) return;
  if (!std::isfinite(Pixels.X * Pixels.Y * Millimetres.X * Millimetres.Y)) return;
  impl_->device_pixels = Pixels;
  impl_->device_millimetres = Millimetres;
}

// Character set of the selected font.
std::uint8_t TMetafileDevice::TextCharSet() const { return impl_->state.Font.CharSet; }

// Objects ---------------------------------------------------------------------

void TMetafileDevice::CreateObject(std::uint32_t Index, TGdiObject Object) {
  // An index already in use is replaced by the new object.
  if (Index >= kMaxObjects) return;
  impl_->objects[Index] = std::move(Object);
}

// The pointer stays valid only until the object table next changes.
const TGdiObject* TMetafileDevice::Object(std::uint32_t Index) const {
  const auto found = impl_->objects.find(Index);
  return found == impl_->objects.end() ? nullptr : &found->second;
}

void TMetafileDevice::SelectObject(std::uint32_t Index) {
  // A stock index carries the flag; the remaining bits are the stock number.
  if ((Index & kStockObjectFlag) != 0) return SelectStockObject(Index & ~kStockObjectFlag);
  const TGdiObject* object = Object(Index);
  if (object == nullptr) return;
  switch (object->Kind) {
    case TGdiObject::TKind::Pen:
      impl_->state.Pen = object->Pen;
      break;
    case TGdiObject::TKind::Brush:
      impl_->state.Brush = object->Brush;
      break;
    case TGdiObject::TKind::Font:
      impl_->state.Font = object->Font;
      break;
    case TGdiObject::TKind::Region: {
      // The region is copied out first, so the pointer passed to SelectClipRegion does not point
      // into the object table.
      const TGdiRegion region = object->Region;
      SelectClipRegion(&region, TClipMode::cmCopy);
      break;
    }
    case TGdiObject::TKind::Other:
      break;
  }
}

// Resets the pen, brush or font to a fixed stock value; numbers it does not know, the palette
// among them, change nothing.
void TMetafileDevice::SelectStockObject(std::uint32_t Number) {
  TState& state = impl_->state;
  switch (Number) {
    case kStockWhiteBrush:
      state.Brush = SolidBrush(clWhite);
      break;
    case kStockLightGrayBrush:
      state.Brush = SolidBrush(RGBColor(0xC0, 0xC0, 0xC0));
      break;
    case kStockGrayBrush:
      state.Brush = SolidBrush(RGBColor(0x80, 0x80, 0x80));
      break;
    case kStockDarkGrayBrush:
      state.Brush = SolidBrush(RGBColor(0x40, 0x40, 0x40));
      break;
    case kStockBlackBrush:
      state.Brush = SolidBrush(clBlack);
      break;
    case kStockNullBrush:
      state.Brush = TGdiBrush{kBrushNull, clBlack, 0, nullptr};
      break;
    case kStockWhitePen:
      state.Pen = SolidPen(clWhite);
      break;
    case kStockBlackPen:
      state.Pen = SolidPen(clBlack);
      break;
    case kStockNullPen:
      state.Pen = TGdiPen{kPenNull, 0, clBlack, {}};
      break;
    case kStockDcBrush:
      // The DC brush is taken as plain white and the DC pen as plain black.
      state.Brush = SolidBrush(clWhite);
      break;
    case kStockDcPen:
      state.Pen = SolidPen(clBlack);
      break;
    default:
      if (Number >= kStockFirstFont && Number <= kStockLastFont && Number != kStockPalette) state.Font = DefaultFont();
      break;
  }
}

// Deleting an unknown index does nothing; the state keeps any copy it already selected.
void TMetafileDevice::DeleteObject(std::uint32_t Index) { impl_->objects.erase(Index); }

// Mapping ---------------------------------------------------------------------

void TMetafileDevice::SetMapMode(TMapMode Mode) {
  TState& state = impl_->state;
  switch (Mode) {
    case TMapMode::mmText:
      // One logical unit per device pixel, y down.
      state.WindowExt = state.ViewportExt = TPointF{1, 1};
      break;
    case TMapMode::mmLoMetric:
      impl_->SetFixedExtents(kLoMetricPerMm);
      break;
    case TMapMode::mmHiMetric:
      impl_->SetFixedExtents(kHiMetricPerMm);
      break;
    case TMapMode::mmLoEnglish:
      impl_->SetFixedExtents(kLoEnglishPerMm);
      break;
    case TMapMode::mmHiEnglish:
      impl_->SetFixedExtents(kHiEnglishPerMm);
      break;
    case TMapMode::mmTwips:
      impl_->SetFixedExtents(kTwipsPerMm);
      break;
    case TMapMode::mmIsotropic:
      // Choosing isotropic again keeps the extents the file has set.
      if (state.MapMode == TMapMode::mmIsotropic) return;
      impl_->SetFixedExtents(kLoMetricPerMm);
      break;
    case TMapMode::mmAnisotropic:
      break;  // keeps the extents it finds
    default:
      // An unknown mode changes nothing, not even the stored mode.
      return;
  }
  state.MapMode = Mode;
}

namespace {
// Only these two modes let the file set extents; in every other mode the extent calls are ignored.
bool ScalableMode(TMapMode Mode) { return Mode == TMapMode::mmIsotropic || Mode == TMapMode::mmAnisotropic; }
// Zero or non-finite extents would make PageToDevice divide badly, so they are refused.
bool UsableExtent(double X, double Y) { return X != 0 && Y != 0 && std::isfinite(X) && std::isfinite(Y); }
}  // namespace

// Non-finite origins are refused and the old origin stays.
void TMetafileDevice::SetWindowOrg(double X, double Y) {
  if (std::isfinite(X) && std::isfinite(Y)) impl_->state.WindowOrg = TPointF{X, Y};
}

void TMetafileDevice::SetViewportOrg(double X, double Y) {
  if (std::isfinite(X) && std::isfinite(Y)) impl_->state.ViewportOrg = TPointF{X, Y};
}

void TMetafileDevice::SetWindowExt(double X, double Y) {
  if (!ScalableMode(impl_->state.MapMode) || !UsableExtent(X, Y)) return;
  impl_->state.WindowExt = TPointF{X, Y};
  impl_->FixIsotropic();
}

void TMetafileDevice::SetViewportExt(double X, double Y) {
  if (!ScalableMode(impl_->state.MapMode) || !UsableExtent(X, Y)) return;
  impl_->state.ViewportExt = TPointF{X, Y};
  impl_->FixIsotropic();
}

// Moves the origin by an offset; a sum that overflows is refused by SetWindowOrg.
void TMetafileDevice::OffsetWindowOrg(double X, double Y) {
  const TPointF& origin = impl_->state.WindowOrg;
  SetWindowOrg(origin.X + X, origin.Y + Y);
}

void TMetafileDevice::OffsetViewportOrg(double X, double Y) {
  const TPointF& origin = impl_->state.ViewportOrg;
  SetViewportOrg(origin.X + X, origin.Y + Y);
}

// Example: extent 100 scaled by 1/2 becomes 50. A zero denominator is refused here, and a zero
// numerator is refused by SetWindowExt.
void TMetafileDevice::ScaleWindowExt(double XNum, double XDenom, double YNum, double YDenom) {
  const TPointF& extent = impl_->state.WindowExt;
  if (XDenom == 0 || YDenom == 0) return;
  SetWindowExt(extent.X * XNum / XDenom, extent.Y * YNum / YDenom);
}

void TMetafileDevice::ScaleViewportExt(double XNum, double XDenom, double YNum, double YDenom) {
  const TPointF& extent = impl_->state.ViewportExt;
  if (XDenom == 0 || YDenom == 0) return;
  SetViewportExt(extent.X * XNum / XDenom, extent.Y * YNum / YDenom);
}

// A singular or non-finite matrix keeps the old world transform.
void TMetafileDevice::SetWorldTransform(const TMatrix& Matrix) {
  if (UsableMatrix(Matrix)) impl_->state.World = Matrix;
}

void TMetafileDevice::ModifyWorldTransform(const TMatrix& Matrix, std::uint32_t Mode) {
  // Mode numbers of the classic call; any other mode changes nothing.
  constexpr std::uint32_t kIdentity = 1, kLeftMultiply = 2, kRightMultiply = 3, kSet = 4;
  TMatrix& world = impl_->state.World;
  switch (Mode) {
    case kIdentity:
      world = TMatrix{};
      break;
    case kLeftMultiply:
      // Left multiply applies Matrix first and the old world after it; a product that is not
      // usable leaves the world as it was.
      SetWorldTransform(Matrix.Followed(world));
      break;
    case kRightMultiply:
      SetWorldTransform(world.Followed(Matrix));
      break;
    case kSet:
      SetWorldTransform(Matrix);
      break;
    default:
      break;
  }
}

// State -----------------------------------------------------------------------

void TMetafileDevice::SaveDC() {
  // The state is copied, so later changes do not reach the saved one; shared clips are shared by
  // pointer.
  if (impl_->saved.size() < kMaxSavedStates) impl_->saved.push_back(impl_->state);
}

// A negative Number counts back from the last save, a positive one is a 1-based depth. Example
// with three saved: -1 restores the third and leaves two saved; 2 restores the second and leaves
// one. Zero and out-of-range numbers do nothing.
void TMetafileDevice::RestoreDC(int Number) {
  auto& saved = impl_->saved;
  const auto depth = static_cast<std::int64_t>(saved.size());
  const std::int64_t target = Number < 0 ? depth + Number : std::int64_t{Number} - 1;
  if (Number == 0 || target < 0 || target >= depth) return;
  // The restored entry and every one after it are dropped by the resize.
  impl_->state = std::move(saved[static_cast<std::size_t>(target)]);
  saved.resize(static_cast<std::size_t>(target));
  // The restored clip may differ from the one the canvas holds.
  impl_->ApplyClip();
}

void TMetafileDevice::SetTextColor(TColor Color) { impl_->state.TextColor = Color; }
void TMetafileDevice::SetBkColor(TColor Color) { impl_->state.BkColor = Color; }
// Only transparent (1) and opaque modes are kept.
void TMetafileDevice::SetBkMode(int Mode) {
  if (Mode == 1 || Mode == kBkOpaque) impl_->state.BkMode = Mode;
}
void TMetafileDevice::SetTextAlign(std::uint32_t Align) { impl_->state.TextAlign = Align; }
void TMetafileDevice::SetPolyFillMode(int Mode) {
  if (Mode == 1 || Mode == kFillWinding) impl_->state.PolyFillMode = Mode;
}
void TMetafileDevice::SetArcDirection(int Direction) {
  if (Direction == 1 || Direction == kArcClockwise) impl_->state.ArcDirection = Direction;
}
// Pen modes outside 1-16 are refused.
void TMetafileDevice::SetROP2(int Operation) {
  constexpr int kFirstRop2 = 1, kLastRop2 = 16;
  if (Operation >= kFirstRop2 && Operation <= kLastRop2) impl_->state.Rop2 = Operation;
}
// Limits below 1 or non-finite are refused.
void TMetafileDevice::SetMiterLimit(double Limit) {
  if (std::isfinite(Limit) && Limit >= 1) impl_->state.MiterLimit = Limit;
}
void TMetafileDevice::SetTextCharacterExtra(double Extra) {
  if (std::isfinite(Extra)) impl_->state.CharacterExtra = Extra;
}

// Lines and shapes ------------------------------------------------------------

void TMetafileDevice::MoveTo(TPointF Point) {
  // A move ends any open figure, so the next continuing output in a recorded path starts a new
  // figure with its own move.
  if (!Finite(Point)) return;
  impl_->state.Position = Point;
  impl_->figure_open = false;
}

// A line is a one-point PolylineTo.
void TMetafileDevice::LineTo(TPointF Point) { PolylineTo(std::span<const TPointF>(&Point, 1)); }

// Fewer than two points draw nothing; the current position is not used or moved.
void TMetafileDevice::Polyline(std::span<const TPointF> Points) {
  if (Points.size() < 2) return;
  TPath shape;
  shape.MoveTo(Points[0]);
  for (std::size_t i = 1; i < Points.size(); ++i) shape.LineTo(Points[i]);
  shape.Transform(impl_->Full());
  impl_->Output(shape, false, false);
}

// Lines from the current position through the points and moves the position to the last one when
// it is finite.
void TMetafileDevice::PolylineTo(std::span<const TPointF> Points) {
  if (Points.empty()) return;
  TPath shape;
  shape.MoveTo(impl_->state.Position);
  for (const TPointF point : Points) shape.LineTo(point);
  shape.Transform(impl_->Full());
  impl_->Output(shape, false, true);
  if (Finite(Points.back())) impl_->state.Position = Points.back();
}

// Uses one start point and three points per curve; extra points are ignored. Example: 8 points
// make 2 curves from the first 7.
void TMetafileDevice::PolyBezier(std::span<const TPointF> Points) {
  const std::size_t curves = Points.empty() ? 0 : (Points.size() - 1) / 3;
  if (curves == 0) return;
  TPath shape;
  shape.MoveTo(Points[0]);
  for (std::size_t i = 0; i < curves; ++i) shape.CubicTo(Points[1 + 3 * i], Points[2 + 3 * i], Points[3 + 3 * i]);
  shape.Transform(impl_->Full());
  impl_->Output(shape, false, false);
}

// Curves start at the current position and take three points each. Example: 7 points make 2
// curves, and the position moves to the sixth point.
void TMetafileDevice::PolyBezierTo(std::span<const TPointF> Points) {
  const std::size_t curves = Points.size() / 3;
  if (curves == 0) return;
  TPath shape;
  shape.MoveTo(impl_->state.Position);
  for (std::size_t i = 0; i < curves; ++i) shape.CubicTo(Points[3 * i], Points[3 * i + 1], Points[3 * i + 2]);
  shape.Transform(impl_->Full());
  impl_->Output(shape, false, true);
  if (Finite(Points[3 * curves - 1])) impl_->state.Position = Points[3 * curves - 1];
}

// Draws a mix of moves, lines and curves by point type as one path, closing figures where a type
// carries the close flag.
void TMetafileDevice::PolyDraw(std::span<const TPointF> Points, std::span<const std::uint8_t> Types) {
  const std::size_t count = std::min(Points.size(), Types.size());
  if (count == 0) return;
  // Lines and curves go on from the current position unless the first
  // point moves; after a close the figure's start is the next origin.
  TPath shape;
  // When the first point does not move, the path goes on from the current position and counts as
  // continuing the open figure.
  const bool continues = (Types[0] & ~kPolyDrawClose) != kPolyDrawMoveTo;
  TPointF figure_start = impl_->state.Position, last = impl_->state.Position;
  // A move is written only when a line or curve follows, so a lone move adds nothing to the path.
  bool move_pending = continues;
  const auto start_figure = [&] {
    if (move_pending) shape.MoveTo(last);
    move_pending = false;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t kind = Types[i] & ~kPolyDrawClose;
    if (kind == kPolyDrawMoveTo) {
      figure_start = last = Points[i];
      move_pending = true;
    } else if (kind == kPolyDrawLineTo) {
      start_figure();
      shape.LineTo(Points[i]);
      last = Points[i];
    } else if (kind == kPolyDrawBezierTo && i + 2 < count) {
      start_figure();
      shape.CubicTo(Points[i], Points[i + 1], Points[i + 2]);
      i += 2;
      last = Points[i];
    } else {
      break;  // a point type the call does not know ends the drawing
    }
    // The close flag is read on the figure's last point; after a curve, i already points at the
    // curve's end.
    if ((Types[i] & kPolyDrawClose) != 0 && !move_pending) {
      shape.CloseFigure();
      // After a close the next line starts from the figure's first point.
      last = figure_start;
      move_pending = true;
    }
  }
  shape.Transform(impl_->Full());
  impl_->Output(shape, false, continues);
  if (Finite(last)) impl_->state.Position = last;
}

// One polygon is a polygon list with a single count.
void TMetafileDevice::Polygon(std::span<const TPointF> Points) {
  const std::uint32_t count = static_cast<std::uint32_t>(Points.size());
  PolyPolygon(Points, std::span<const std::uint32_t>(&count, 1));
}

// Counts use up consecutive points; a count larger than the points left stops the list, and counts
// under 2 use up their points without drawing. Example: 7 points with counts {3,1,3} draw points
// 0-2 and 4-6.
void TMetafileDevice::PolyPolygon(std::span<const TPointF> Points, std::span<const std::uint32_t> Counts) {
  TPath shape;
  std::size_t used = 0;
  for (const std::uint32_t count : Counts) {
    if (count > Points.size() - used) break;
    if (count >= 2) AddPolygon(shape, Points.subspan(used, count));
    used += count;
  }
  shape.Transform(impl_->Full());
  impl_->Output(shape, true, false);
}

// Same use of counts as PolyPolygon, but each part stays open and nothing is filled.
void TMetafileDevice::PolyPolyline(std::span<const TPointF> Points, std::span<const std::uint32_t> Counts) {
  TPath shape;
  std::size_t used = 0;
  for (const std::uint32_t count : Counts) {
    if (count > Points.size() - used) break;
    if (count >= 2) {
      shape.MoveTo(Points[used]);
      for (std::size_t i = 1; i < count; ++i) shape.LineTo(Points[used + i]);
    }
    used += count;
  }
  shape.Transform(impl_->Full());
  impl_->Output(shape, false, false);
}

// Filled with the brush and outlined with the pen, within the frame's box.
void TMetafileDevice::Rectangle(TPointF Corner1, TPointF Corner2) {
  const TImpl::TShapeFrame frame = impl_->Frame(Corner1, Corner2);
  TPath shape;
  AddRectangle(shape, frame.Box);
  shape.Transform(frame.ToCanvas);
  impl_->Output(shape, true, false);
}

// Builds a rounded rectangle in the frame's box and draws it like Rectangle.
void TMetafileDevice::RoundRect(TPointF Corner1, TPointF Corner2, double CornerWidth, double CornerHeight) {
  const TImpl::TShapeFrame frame = impl_->Frame(Corner1, Corner2);
  // Corner sizes are logical lengths; a box already in canvas pixels takes
  // them through the mapping.
  const TMatrix& scale = frame.FromLogical;
  TPath shape;
  // FromLogical is identity when the box is logical, leaving the corner sizes unscaled; otherwise
  // its diagonal terms scale them to pixels.
  metafile::AddRoundRect(shape, frame.Box, CornerWidth * std::abs(scale.M11), CornerHeight * std::abs(scale.M22));
  shape.Transform(frame.ToCanvas);
  impl_->Output(shape, true, false);
}

// An ellipse inscribed in the frame's box, filled and outlined.
void TMetafileDevice::Ellipse(TPointF Corner1, TPointF Corner2) {
  const TImpl::TShapeFrame frame = impl_->Frame(Corner1, Corner2);
  TPath shape;
  metafile::AddEllipse(shape, frame.Box);
  shape.Transform(frame.ToCanvas);
  impl_->Output(shape, true, false);
}

void TMetafileDevice::Arc(TPointF Corner1, TPointF Corner2, TPointF Start, TPointF End) {
  impl_->ArcShape(Corner1, Corner2, Start, End, TImpl::TArcKind::Arc);
}
void TMetafileDevice::ArcTo(TPointF Corner1, TPointF Corner2, TPointF Start, TPointF End) {
  impl_->ArcShape(Corner1, Corner2, Start, End, TImpl::TArcKind::ArcTo);
}
void TMetafileDevice::Chord(TPointF Corner1, TPointF Corner2, TPointF Start, TPointF End) {
  impl_->ArcShape(Corner1, Corner2, Start, End, TImpl::TArcKind::Chord);
}
void TMetafileDevice::Pie(TPointF Corner1, TPointF Corner2, TPointF Start, TPointF End) {
  impl_->ArcShape(Corner1, Corner2, Start, End, TImpl::TArcKind::Pie);
}

// Lines from the current position to an arc of a circle around Centre and sweeps from StartAngle
// (degrees, counter-clockwise as the file measures them).
void TMetafileDevice::AngleArc(TPointF Centre, double Radius, double StartAngle, double SweepAngle) {
  if (!Finite(Centre) || !std::isfinite(Radius) || !std::isfinite(StartAngle) || !std::isfinite(SweepAngle)) return;
  constexpr double kRadiansPerDegree = std::numbers::pi / 180;
  // More than a whole turn looks like a whole turn; only the end point moves.
  const double sweep = std::clamp(SweepAngle, -kDegreesPerTurn, kDegreesPerTurn) * kRadiansPerDegree;
  // fmod keeps the start within one turn either way.
  const double start = std::fmod(StartAngle, kDegreesPerTurn) * kRadiansPerDegree;
  // The circle's box is in logical units; the whole shape is mapped afterwards.
  const TRectF box{Centre.X - Radius, Centre.Y - Radius, Centre.X + Radius, Centre.Y + Radius};
  TPath shape;
  shape.MoveTo(impl_->state.Position);
  metafile::AddArc(shape, box, start, sweep, /*StartWithMove=*/false);
  shape.Transform(impl_->Full());
  impl_->Output(shape, false, true);
  // The end uses the sweep modulo a turn, so 450 degrees draws a full circle but ends 90 degrees
  // past the start.
  impl_->state.Position =
      metafile::EllipsePoint(box, start + std::fmod(SweepAngle, kDegreesPerTurn) * kRadiansPerDegree);
}

// Fills the one canvas pixel that holds the mapped point with a solid colour; ignored while
// recording or when the clip hides everything.
void TMetafileDevice::SetPixel(TPointF Point, TColor Color) {
  if (impl_->recording || !impl_->Visible()) return;
  const TPointF at = impl_->ToCanvas(Point);
  if (!Sane(at)) return;
  TPath dot;
  AddRectangle(dot, TRectF{std::floor(at.X), std::floor(at.Y), std::floor(at.X) + 1, std::floor(at.Y) + 1});
  impl_->FillSolid(dot, Color);
}

// Paths -----------------------------------------------------------------------

void TMetafileDevice::BeginPath() {
  // Starts a fresh path, dropping any earlier recorded path and widening.
  impl_->recording = true;
  impl_->figure_open = false;
  impl_->widened = false;
  impl_->path.Clear();
}

// Stops recording and keeps the path for a fill, stroke or clip call.
void TMetafileDevice::EndPath() { impl_->recording = false; }

void TMetafileDevice::AbortPath() {
  impl_->recording = false;
  impl_->widened = false;
  impl_->path.Clear();
}

// Only closes an open figure of a path being recorded.
void TMetafileDevice::CloseFigure() {
  if (!impl_->recording || !impl_->figure_open) return;
  impl_->path.CloseFigure();
  impl_->figure_open = false;
}

// Only a finished path can be widened; while recording the call is ignored.
void TMetafileDevice::WidenPath() {
  if (!impl_->recording) impl_->widened = true;
}

// Fills the finished path with the brush, or after WidenPath paints the pen's outline in the brush
// colour. While recording it does nothing and keeps the path; otherwise the path is dropped
// afterwards.
void TMetafileDevice::FillPath() {
  TImpl& impl = *impl_;
  if (impl.recording) return;
  if (impl.Visible() && !impl.path.Empty()) {
    if (impl.widened) {
      // The pen's shape, painted with the brush colour.
      if (std::optional<TStroke> stroke = impl.MakeStroke(); stroke && impl.state.Brush.Style != kBrushNull) {
        stroke->Color = ResolveColor(impl.state.Brush.Color);
        impl.canvas.StrokePath(Translated(impl.path, kPixelCentre, kPixelCentre), *stroke);
      }
    } else {
      impl.FillCanvasPath(impl.path, impl.FillRule(), impl.state.Brush);
    }
  }
  AbortPath();
}

// Strokes the finished path with the pen, then drops it; ignored while recording.
void TMetafileDevice::StrokePath() {
  TImpl& impl = *impl_;
  if (impl.recording) return;
  if (impl.Visible() && !impl.path.Empty()) impl.StrokeCanvasPath(impl.path);
  AbortPath();
}

// A widened path is only stroked, since its fill would be the pen's outline again.
void TMetafileDevice::StrokeAndFillPath() {
  TImpl& impl = *impl_;
  if (impl.recording) return;
  if (impl.Visible() && !impl.path.Empty()) {
    if (!impl.widened) impl.FillCanvasPath(impl.path, impl.FillRule(), impl.state.Brush);
    impl.StrokeCanvasPath(impl.path);
  }
  AbortPath();
}

// Combines the finished path's area with the clip, keeping the exact path where CombineClip can; a
// widened path is dropped without touching the clip.
void TMetafileDevice::SelectClipPath(TClipMode Mode) {
  TImpl& impl = *impl_;
  if (impl.recording) return;
  if (!impl.widened) {
    TPixelRegion region = TPixelRegion::FromPath(impl.path, impl.FillRule(), impl.Surface());
    impl.CombineClip(std::move(region), impl.path, impl.FillRule(), Mode);
  }
  AbortPath();
}

// Clipping --------------------------------------------------------------------

void TMetafileDevice::IntersectClipRect(TPointF Corner1, TPointF Corner2) {
  // The unit square is mapped onto the rectangle and then to the canvas, so RectsToRegion handles
  // both axis-aligned and turned maps. Example: corners (10,20) and (30,50) give onto =
  // {20,0,0,30,10,20}, taking (0,0) to (10,20) and (1,1) to (30,50).
  const TRect rect{0, 0, 1, 1};
  const TMatrix full = impl_->Full();
  // The rectangle's corners in logical units, as a unit square mapped onto them.
  const TMatrix onto{Corner2.X - Corner1.X, 0, 0, Corner2.Y - Corner1.Y, Corner1.X, Corner1.Y};
  // Corners that map to non-finite points leave the clip as it is.
  if (!Finite(full.Map(Corner1)) || !Finite(full.Map(Corner2))) return;
  impl_->CombineClip(impl_->RectsToRegion(std::span<const TRect>(&rect, 1), onto.Followed(full)), std::nullopt,
                     TFillRule::frWinding, TClipMode::cmAnd);
}

// Same mapping as IntersectClipRect, but the rectangle is taken out of the clip.
void TMetafileDevice::ExcludeClipRect(TPointF Corner1, TPointF Corner2) {
  const TRect rect{0, 0, 1, 1};
  const TMatrix full = impl_->Full();
  const TMatrix onto{Corner2.X - Corner1.X, 0, 0, Corner2.Y - Corner1.Y, Corner1.X, Corner1.Y};
  if (!Finite(full.Map(Corner1)) || !Finite(full.Map(Corner2))) return;
  impl_->CombineClip(impl_->RectsToRegion(std::span<const TRect>(&rect, 1), onto.Followed(full)), std::nullopt,
                     TFillRule::frWinding, TClipMode::cmDiff);
}

// Moves the clip by a logical offset. Only the linear part of the map applies, because an offset
// has no origin: (X,Y) = (10,0) under a scale of 2 moves 20 pixels.
void TMetafileDevice::OffsetClipRegion(double X, double Y) {
  TImpl& impl = *impl_;
  if (!impl.state.Clip) return;
  const TMatrix full = impl.Full();
  const TPointF shift{full.M11 * X + full.M21 * Y, full.M12 * X + full.M22 * Y};
  if (!Sane(shift)) return;
  // The clip is copied before moving, so saved states that share it keep theirs.
  auto clip = std::make_shared<TDeviceClip>(*impl.state.Clip);
  // The region moves by whole pixels, while the exact path moves by the unrounded shift.
  clip->Region.Offset(RoundToPixel(shift.X), RoundToPixel(shift.Y));
  if (clip->Exact) clip->Exact->Transform(TMatrix{1, 0, 0, 1, shift.X, shift.Y});
  impl.SetClip(std::move(clip));
}

// Combines a region, whose rectangles are in reference-device units, with the clip. A null region
// resets the clip only in copy mode; in other modes it changes nothing.
void TMetafileDevice::SelectClipRegion(const TGdiRegion* Region, TClipMode Mode) {
  TImpl& impl = *impl_;
  if (Region == nullptr) {
    if (ValidClipMode(Mode) == TClipMode::cmCopy) impl.SetClip(nullptr);
    return;
  }
  // Region rectangles go only through playback, not through the world or page mapping.
  impl.CombineClip(impl.RectsToRegion(Region->Rects, impl.playback), std::nullopt, TFillRule::frWinding, Mode);
}

// Regions ---------------------------------------------------------------------

void TMetafileDevice::FillRegion(const TGdiRegion& Region, const TGdiBrush& Brush) {
  TImpl& impl = *impl_;
  if (impl.recording || !impl.Visible()) return;
  TPath shape;
  for (const TRect& rect : Region.Rects)
    AddRectangle(shape, TRectF{double(rect.Left), double(rect.Top), double(rect.Right), double(rect.Bottom)});
  shape.Transform(impl.Full());
  if (shape.Empty() || !Sane(shape)) return;
  impl.FillCanvasPath(shape, TFillRule::frWinding, Brush);
}

// Fills with the selected brush.
void TMetafileDevice::PaintRegion(const TGdiRegion& Region) { FillRegion(Region, impl_->state.Brush); }

// Paints a border of given logical width and height just inside a region, with a brush.
void TMetafileDevice::FrameRegion(const TGdiRegion& Region, const TGdiBrush& Brush, double Width, double Height) {
  TImpl& impl = *impl_;
  if (impl.recording || !impl.Visible()) return;
  const TMatrix full = impl.Full();
  const TPixelRegion inside = impl.RectsToRegion(Region.Rects, full);
  if (inside.Empty()) return;
  // The frame is what an erosion by the frame's width and height removes.
  const TRect surface = impl.Surface();
  // Frame sizes in whole pixels, at least 1 and at most the canvas's clip size.
  const int across = std::clamp(RoundToPixel(std::abs(Width) * XScale(full)), 1, std::max(1, surface.Width()));
  const int down = std::clamp(RoundToPixel(std::abs(Height) * YScale(full)), 1, std::max(1, surface.Height()));
  TPixelRegion eroded = inside;
  // Eroding intersects the region with copies shifted each way. Example: a 10-pixel square with a
  // 2-pixel frame: shifts of 2 leave the core 2..8 on each axis, so the frame is the outer 2
  // pixels.
  for (const auto& [x, y] : {std::pair{across, 0}, std::pair{-across, 0}, std::pair{0, down}, std::pair{0, -down}}) {
    TPixelRegion moved = inside;
    moved.Offset(x, y);
    eroded = eroded.Combined(moved, TPixelRegion::TOperation::opAnd);
  }
  const TPath frame = inside.Combined(eroded, TPixelRegion::TOperation::opDiff).ToPath();
  if (!frame.Empty()) impl.FillCanvasPath(frame, TFillRule::frWinding, Brush);
}

// Text ------------------------------------------------------------------------

void TMetafileDevice::TextOut(TPointF Point, std::u16string_view Text, std::span<const double> Advances,
                              std::uint32_t Options, const std::optional<std::pair<TPointF, TPointF>>& Rect) {
  // Draws a run of text at a point or at the current position, with optional opaque and clipping
  // rectangles, per-character advances, alignment and character spacing.
  TImpl& impl = *impl_;
  // Text has no outline the canvas could give a path.
  if (impl.recording || !impl.Visible()) return;
  const TMatrix full = impl.Full();
  TState& state = impl.state;

  // The optional rectangle in canvas pixels, used for the opaque fill and for clipped text; it is
  // dropped if any corner is beyond the drawing limits.
  std::optional<TPath> box;
  if (Rect) {
    TPath shape;
    if (AxisAligned(full)) {
      AddRectangle(shape, Normalized(full.Map(Rect->first), full.Map(Rect->second)));
    } else {
      const TRectF logical = Normalized(Rect->first, Rect->second);
      AddRectangle(shape, logical);
      shape.Transform(full);
    }
    if (Sane(shape)) box = std::move(shape);
  }
  // The opaque rectangle is filled even when there is no text.
  if ((Options & kTextOpaque) != 0 && box) impl.FillSolid(*box, state.BkColor);
  if (Text.empty()) return;

  // With the update flag the text starts at the current position and Point is ignored.
  const bool update_position = (state.TextAlign & kTextAlignUpdateCP) != 0;
  const TPointF origin_logical = update_position ? state.Position : Point;
  const TPointF origin = full.Map(origin_logical);
  if (!Sane(origin)) return;

  const TFont font = impl.MakeFont();
  // A font MakeFont could not size draws nothing.
  if (font.Size <= 0) return;
  const double x_scale = XScale(full);
  std::vector<double> advances;
  const double extra = state.CharacterExtra * x_scale;
  // Given advances are logical and scale by the horizontal scale; the character spacing is added
  // to each one.
  if (Advances.size() >= Text.size()) {
    advances.reserve(Text.size());
    for (std::size_t i = 0; i < Text.size(); ++i) {
      const double advance = Advances[i] * x_scale + extra;
      advances.push_back(std::isfinite(advance) ? advance : 0);
    }
  } else if (extra != 0) {
    for (const char16_t character : Text)
      advances.push_back(impl.canvas.MeasureText(std::u16string_view(&character, 1), font).Width + extra);
  }
  const TTextExtent extent = impl.canvas.MeasureText(Text, font);
  double width = extent.Width;
  // With advances, the text's width is their sum instead of the measured width.
  if (!advances.empty()) {
    width = 0;
    for (const double advance : advances) width += advance;
  }
  if (!std::isfinite(width)) return;

  // Along the baseline and down from it, in canvas pixels.
  const double angle = font.Angle * std::numbers::pi / 180;
  const TPointF along{std::cos(angle), -std::sin(angle)};
  const TPointF down{std::sin(angle), std::cos(angle)};
  double shift_along = 0, shift_down = 0;
  // Horizontal alignment: neither centre nor right keeps the origin at the left end.
  const std::uint32_t horizontal = state.TextAlign & kTextAlignCenter;
  if (horizontal == kTextAlignCenter)
    shift_along = -width / 2;
  else if (horizontal == kTextAlignRight)
    shift_along = -width;
  // Vertical alignment: top moves the baseline down by the ascent, bottom moves it up by the
  // descent, and baseline leaves it at the origin.
  const std::uint32_t vertical = state.TextAlign & kTextAlignBaseline;
  if (vertical == 0)
    shift_down = extent.Ascent;
  else if (vertical == kTextAlignBottom)
    shift_down = -extent.Descent;
  const TPointF baseline = Add(origin, Add(Scale(along, shift_along), Scale(down, shift_down)));

  // The background cell follows the text's turn, covering ascent plus descent along the whole
  // width.
  if (state.BkMode == kBkOpaque) {
    const TPointF top_left = Add(baseline, Scale(down, -extent.Ascent));
    const std::array<TPointF, 4> corners{
        top_left, Add(top_left, Scale(along, width)),
        Add(Add(top_left, Scale(along, width)), Scale(down, extent.Ascent + extent.Descent)),
        Add(top_left, Scale(down, extent.Ascent + extent.Descent))};
    TPath background;
    AddPolygon(background, corners);
    if (Sane(background)) impl.FillSolid(background, state.BkColor);
  }

  // Clipped text narrows the clip only for this draw; the clip held before is put back after it.
  const std::shared_ptr<const TDeviceClip> clip_before = state.Clip;
  if ((Options & kTextClipped) != 0 && box) {
    impl.CombineClip(TPixelRegion::FromPath(*box, TFillRule::frWinding, impl.Surface()), std::nullopt,
                     TFillRule::frWinding, TClipMode::cmAnd);
  }
  if (Sane(baseline) && impl.Visible())
    impl.canvas.DrawText(baseline, Text, font, ResolveColor(state.TextColor), advances);
  // Pointer comparison tells whether the clip was narrowed above.
  if (state.Clip != clip_before) impl.SetClip(clip_before);

  // The current position moves by the text's width in logical units: 100 pixels under a horizontal
  // scale of 2 is 50 units. Right-aligned text moves it left, and centred text leaves it where it
  // was.
  if (update_position && x_scale > 0) {
    const double logical_width = width / x_scale;
    if (horizontal == kTextAlignRight)
      state.Position.X -= logical_width;
    else if (horizontal != kTextAlignCenter)
      state.Position.X += logical_width;
  }
}

// Bitmaps ---------------------------------------------------------------------

void TMetafileDevice::StretchBlt(TPointF DestCorner, TPointF DestSize, const TBitmap& Bitmap, const TRect& Source,
                                 std::uint32_t RasterOperation) {
  // Copies a part of a bitmap onto a logical rectangle, stretched, combining it with the canvas by
  // a raster operation.
  TImpl& impl = *impl_;
  const std::uint32_t code = RasterOperation & kRopCodeMask;
  // Codes that use no source are drawn by PatBlt.
  if (code == kPatCopy || code == kPatInvert || code == kBlackness || code == kWhiteness || code == kDstInvert ||
      code == kDstCopy) {
    return PatBlt(DestCorner, DestSize, RasterOperation);
  }
  if (impl.recording || !impl.Visible() || Bitmap.Empty()) return;
  // The part of the source inside the bitmap, and the destination shrunk
  // with it.
  const TRect inside{std::max(Source.Left, 0), std::max(Source.Top, 0), std::min(Source.Right, Bitmap.Width()),
                     std::min(Source.Bottom, Bitmap.Height())};
  if (inside.IsEmpty() || Source.IsEmpty()) return;
  const double fx0 = double(inside.Left - Source.Left) / Source.Width();
  const double fx1 = double(inside.Right - Source.Left) / Source.Width();
  const double fy0 = double(inside.Top - Source.Top) / Source.Height();
  const double fy1 = double(inside.Bottom - Source.Top) / Source.Height();
  const TPointF corner{DestCorner.X + DestSize.X * fx0, DestCorner.Y + DestSize.Y * fy0};
  const TPointF size{DestSize.X * (fx1 - fx0), DestSize.Y * (fy1 - fy0)};
  const auto destination = impl.Destination(corner, size);
  if (!destination) return;
  // AND, OR and XOR with the source map to canvas operations; every other code is drawn as a copy.
  TRasterOperation operation = TRasterOperation::roCopy;
  if (code == kSrcAnd)
    operation = TRasterOperation::roAnd;
  else if (code == kSrcPaint)
    operation = TRasterOperation::roOr;
  else if (code == kSrcInvert)
    operation = TRasterOperation::roXor;
  impl.canvas.DrawBitmap(Bitmap, inside, destination->TopLeft, destination->TopRight, destination->BottomLeft,
                         operation);
}

// Fills a logical rectangle by a raster code that uses no source: black, white, or the selected
// brush for every other code.
void TMetafileDevice::PatBlt(TPointF Corner, TPointF Size, std::uint32_t RasterOperation) {
  TImpl& impl = *impl_;
  if (impl.recording || !impl.Visible()) return;
  const std::uint32_t code = RasterOperation & kRopCodeMask;
  if (code == kDstCopy || code == kDstInvert) return;  // what lies there stays
  const auto destination = impl.Destination(Corner, Size);
  if (!destination) return;
  // The fourth corner of the parallelogram, so turned destinations fill correctly.
  const TPointF bottom_right = Add(destination->TopRight, {destination->BottomLeft.X - destination->TopLeft.X,
                                                           destination->BottomLeft.Y - destination->TopLeft.Y});
  const std::array<TPointF, 4> corners{destination->TopLeft, destination->TopRight, bottom_right,
                                       destination->BottomLeft};
  TPath shape;
  AddPolygon(shape, corners);
  if (code == kBlackness)
    impl.FillSolid(shape, clBlack);
  else if (code == kWhiteness)
    impl.FillSolid(shape, clWhite);
  else
    impl.FillCanvasPath(shape, TFillRule::frWinding, impl.state.Brush);
}

// Draws a bitmap part blended by a constant alpha and, for 32-bit bitmaps, each pixel's own
// premultiplied alpha.
void TMetafileDevice::AlphaBlend(TPointF DestCorner, TPointF DestSize, const TBitmap& Bitmap, const TRect& Source,
                                 std::uint8_t ConstantAlpha, bool SourceAlpha) {
  if (impl_->recording || Bitmap.Empty()) return;
  // Per-pixel alpha applies only to 32-bit bitmaps; one whose alpha bytes are all zero is taken as
  // having none.
  bool per_pixel = SourceAlpha && Bitmap.PixelFormat() == TPixelFormat::pf32bit;
  if (per_pixel) {
    bool any = false;
    for (int y = 0; y < Bitmap.Height() && !any; ++y) {
      const std::uint8_t* row = Bitmap.ScanLine(y);
      for (int x = 0; x < Bitmap.Width(); ++x)
        if (row[4 * x + 3] != 0) {
          any = true;
          break;
        }
    }
    per_pixel = any;
  }
  // Fully opaque with no per-pixel alpha is a plain copy through StretchBlt.
  if (!per_pixel && ConstantAlpha == 255) return StretchBlt(DestCorner, DestSize, Bitmap, Source, kSrcCopyOperation);
  const TRect inside{std::max(Source.Left, 0), std::max(Source.Top, 0), std::min(Source.Right, Bitmap.Width()),
                     std::min(Source.Bottom, Bitmap.Height())};
  if (inside != Source) return;  // the classic call refuses sources outside the bitmap
  impl_->DrawBlended(DestCorner, DestSize, Bitmap, Source, [&](int X, int Y, TBGRA& Color) -> std::uint8_t {
    if (!per_pixel) return ConstantAlpha;
    const int alpha = Bitmap.ScanLine(Y)[4 * X + 3];
    if (alpha == 0) return 0;
    // Colours come premultiplied by alpha.
    const auto unmultiply = [alpha](int Channel) { return std::min(255, Channel * 255 / alpha); };
    Color = MakeBGRA(unmultiply((Color >> 16) & 0xFF), unmultiply((Color >> 8) & 0xFF), unmultiply(Color & 0xFF));
    // Alphas multiply: 128 with a constant 128 gives 64.
    return std::uint8_t(alpha * ConstantAlpha / 255);
  });
}

// Draws a bitmap part with every pixel of one colour left out.
void TMetafileDevice::TransparentBlt(TPointF DestCorner, TPointF DestSize, const TBitmap& Bitmap, const TRect& Source,
                                     TColor Transparent) {
  if (impl_->recording) return;
  const TColor key = ResolveColor(Transparent);
  // The key colour as a pixel value, to compare with sampled pixels.
  const TBGRA key_pixel = MakeBGRA(GetRValue(key), GetGValue(key), GetBValue(key));
  const TRect inside{std::max(Source.Left, 0), std::max(Source.Top, 0), std::min(Source.Right, Bitmap.Width()),
                     std::min(Source.Bottom, Bitmap.Height())};
  if (inside != Source) return;
  impl_->DrawBlended(DestCorner, DestSize, Bitmap, Source, [key_pixel](int, int, TBGRA& Color) -> std::uint8_t {
    // The sampled pixel's top byte is set before comparing, so its alpha byte does not affect the
    // match; a matching pixel is fully transparent, every other one opaque.
    return (Color | 0xFF000000u) == key_pixel ? 0 : 255;
  });
}

// Draws a bitmap part where a second bitmap decides which pixels show; mask pixels are found from
// the source pixel's offset within Source plus MaskOrigin.
void TMetafileDevice::MaskBlt(TPointF DestCorner, TPointF DestSize, const TBitmap& Bitmap, const TRect& Source,
                              const TBitmap& Mask, TPoint MaskOrigin) {
  if (impl_->recording) return;
  const TRect inside{std::max(Source.Left, 0), std::max(Source.Top, 0), std::min(Source.Right, Bitmap.Width()),
                     std::min(Source.Bottom, Bitmap.Height())};
  if (inside != Source) return;
  const TRowReader mask_reader(Mask);
  impl_->DrawBlended(DestCorner, DestSize, Bitmap, Source, [&](int X, int Y, TBGRA&) -> std::uint8_t {
    const std::int64_t mx = std::int64_t{X} - Source.Left + MaskOrigin.X;
    const std::int64_t my = std::int64_t{Y} - Source.Top + MaskOrigin.Y;
    // Pixels outside the mask are drawn.
    if (mx < 0 || my < 0 || mx >= Mask.Width() || my >= Mask.Height()) return 255;
    if (Mask.PixelFormat() == TPixelFormat::pf1bit) {
      // One-bit rows hold the leftmost pixel in the high bit: column 10 is byte 1, bit 5; a set
      // bit draws the pixel.
      const std::uint8_t byte = Mask.ScanLine(int(my))[mx / 8];
      return (byte >> (7 - mx % 8) & 1) != 0 ? 255 : 0;
    }
    const int column = int(mx);
    TBGRA pixel = 0;
    mask_reader.Read(int(my), &column, 1, &pixel);
    // In other formats any non-black mask pixel draws.
    return (pixel & 0xFFFFFF) != 0 ? 255 : 0;
  });
}

// Gradients -------------------------------------------------------------------

namespace {

// Per-channel blend rounded to the nearest integer: T = 0.25 from 0 to 200 gives 50.
TColor Mix(TColor From, TColor To, double T) {
  const auto channel = [T](int A, int B) { return int(std::lround(A + (B - A) * T)); };
  return RGBColor(channel(GetRValue(From), GetRValue(To)), channel(GetGValue(From), GetGValue(To)),
                  channel(GetBValue(From), GetBValue(To)));
}

// The largest channel difference, which bounds how many distinct colours a gradient between the
// two can show.
int ChannelSpread(TColor A, TColor B) {
  return std::max({std::abs(GetRValue(A) - GetRValue(B)), std::abs(GetGValue(A) - GetGValue(B)),
                   std::abs(GetBValue(A) - GetBValue(B))});
}

}  // namespace

// Fills a logical rectangle with a two-colour gradient running across or down it, as overlapping
// flat bands.
void TMetafileDevice::GradientFillRect(const TGradientVertex& Corner1, const TGradientVertex& Corner2, bool Vertical) {
  TImpl& impl = *impl_;
  if (impl.recording || !impl.Visible()) return;
  const TMatrix full = impl.Full();
  const TRectF box = Normalized(Corner1.Point, Corner2.Point);
  if (!Sane(full.Map({box.Left, box.Top})) || !Sane(full.Map({box.Right, box.Bottom}))) return;
  // The colours run from the first corner's side to the other's.
  const TColor from = ResolveColor(Corner1.Color), to = ResolveColor(Corner2.Color);
  // Length of the gradient's direction in canvas pixels.
  const double length_pixels = Vertical ? (box.Bottom - box.Top) * YScale(full) : (box.Right - box.Left) * XScale(full);
  // One band per pixel or per colour step, whichever is fewer, within 1..kMaxGradientBands: 1000
  // pixels from black to red 100 gives 101 bands.
  int bands = std::clamp(std::min(static_cast<int>(std::ceil(length_pixels)), ChannelSpread(from, to) + 1), 1,
                         kMaxGradientBands);
  // Past the playing's piece budget, each gradient becomes one flat band.
  if (impl.gradient_pieces > kMaxGradientPieces) bands = 1;
  impl.gradient_pieces += bands;
  // The colours run from Corner1's side, so a Corner1 on the far side flips t.
  const bool reversed = Vertical ? Corner1.Point.Y > Corner2.Point.Y : Corner1.Point.X > Corner2.Point.X;
  for (int i = 0; i < bands; ++i) {
    const double t0 = double(i) / bands;
    // Each band reaches half a band into the next, which paints over it, so
    // no seam shows between them.
    const double t1 = std::min(1.0, (i + 1.5) / bands);
    // Each band takes the colour at its middle.
    const double t = (i + 0.5) / bands;
    TRectF band = box;
    if (Vertical) {
      band.Top = box.Top + (box.Bottom - box.Top) * t0;
      band.Bottom = box.Top + (box.Bottom - box.Top) * t1;
    } else {
      band.Left = box.Left + (box.Right - box.Left) * t0;
      band.Right = box.Left + (box.Right - box.Left) * t1;
    }
    TPath shape;
    AddRectangle(shape, band);
    shape.Transform(full);
    impl.FillSolid(shape, Mix(from, to, reversed ? 1 - t : t));
  }
}

// Fills a triangle with three vertex colours as a grid of flat triangles, each coloured at its
// centroid.
void TMetafileDevice::GradientFillTriangle(const TGradientVertex& A, const TGradientVertex& B,
                                           const TGradientVertex& C) {
  TImpl& impl = *impl_;
  if (impl.recording || !impl.Visible()) return;
  const TMatrix full = impl.Full();
  const TPointF a = full.Map(A.Point), b = full.Map(B.Point), c = full.Map(C.Point);
  if (!Sane(a) || !Sane(b) || !Sane(c)) return;
  const TColor ca = ResolveColor(A.Color), cb = ResolveColor(B.Color), cc = ResolveColor(C.Color);
  const double longest =
      std::max({std::hypot(b.X - a.X, b.Y - a.Y), std::hypot(c.X - b.X, c.Y - b.Y), std::hypot(a.X - c.X, a.Y - c.Y)});
  const int spread = std::max({ChannelSpread(ca, cb), ChannelSpread(cb, cc), ChannelSpread(cc, ca)});
  // One step per 8 pixels of the longest side or per colour step, whichever is fewer, within
  // 1..kMaxTriangleSteps: a 100-pixel side with full colour spread gives 13 steps and 169 pieces.
  int steps = std::clamp(std::min(static_cast<int>(std::ceil(longest / kTriangleStepPixels)), spread + 1), 1,
                         kMaxTriangleSteps);
  // Past the budget the triangle becomes one flat piece.
  if (impl.gradient_pieces > kMaxGradientPieces) steps = 1;
  impl.gradient_pieces += std::int64_t{steps} * steps;
  // Barycentric grid: point (i, j) is a + (b - a) i/steps + (c - a) j/steps.
  const auto at = [&](int I, int J) {
    const double u = double(I) / steps, v = double(J) / steps;
    return TPointF{a.X + (b.X - a.X) * u + (c.X - a.X) * v, a.Y + (b.Y - a.Y) * u + (c.Y - a.Y) * v};
  };
  // Barycentric blend: weight 1 - U - V for A, U for B, V for C.
  const auto color_at = [&](double U, double V) {
    const double w = 1 - U - V;
    return RGBColor(int(std::lround(GetRValue(ca) * w + GetRValue(cb) * U + GetRValue(cc) * V)),
                    int(std::lround(GetGValue(ca) * w + GetGValue(cb) * U + GetGValue(cc) * V)),
                    int(std::lround(GetBValue(ca) * w + GetBValue(cb) * U + GetBValue(cc) * V)));
  };
  // A hairline, drawn in each piece's colour.
  TStroke seam;
  seam.Width = 0;
  const auto piece = [&](TPointF P, TPointF Q, TPointF R, TColor Color) {
    TPath shape;
    const std::array<TPointF, 3> corners{P, Q, R};
    AddPolygon(shape, corners);
    impl.FillSolid(shape, Color);
    // A hairline in the same colour covers the seams between the pieces.
    seam.Color = Color;
    // A single piece has no neighbours, so it needs no seam.
    if (steps > 1) impl.canvas.StrokePath(shape, seam);
  };
  // Each grid cell with i + j < steps gives an upright piece, and one more piece when it is not on
  // the far edge, for steps squared in all: 2 steps give 4 pieces.
  for (int i = 0; i < steps; ++i) {
    for (int j = 0; i + j < steps; ++j) {
      // (i + 1/3, j + 1/3) is the centroid of the upright piece, and (i + 2/3, j + 2/3) that of
      // the inverted one.
      piece(at(i, j), at(i + 1, j), at(i, j + 1), color_at((i + 1.0 / 3) / steps, (j + 1.0 / 3) / steps));
      if (i + j + 1 < steps)
        piece(at(i + 1, j), at(i + 1, j + 1), at(i, j + 1), color_at((i + 2.0 / 3) / steps, (j + 2.0 / 3) / steps));
    }
  }
}

}  // namespace dov
