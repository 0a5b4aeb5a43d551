// Private to the sources of TMetafileDevice; nothing else includes it. The
// device is one class drawn from several files, each one kind of call:
//
//   MetafileDevice.cpp  construction, the objects table, the mapping from
//                       logical units to canvas pixels and the saved states
//   MetafileShapes.cpp  the pen and brush as canvas strokes and fills; lines,
//                       curves, polygons, boxed shapes and arcs
//   MetafilePaths.cpp   the path being built, the clipping region, regions
//   MetafileText.cpp    fonts and text output (beside the records' text
//                       decoding)
//   MetafileImages.cpp  bitmaps, blended bitmaps and colour gradients
//
// This header holds what they share: the drawing state, the implementation
// class, and the limits, mode values and small geometry helpers all of them
// use.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/BitmapPixels.h"
#include "imaging/Canvas.h"
#include "imaging/Types.h"
#include "imaging/metafile/MetafileDevice.h"
#include "imaging/metafile/MetafileGeometry.h"

namespace dov {
namespace metafile {

// Drawing limits: a primitive with a point farther out than this (device
// pixels) is passed over, as are non-finite ones.
inline constexpr double kMaxDeviceCoordinate = 1e7;
// Pens (and fonts) are at most this many times the target's diagonal wide.
inline constexpr double kMaxPenWidthPerDiagonal = 4;
// Strokes run through pixel centres: a one-pixel line at device row 5 covers
// row 5, not half of rows 4 and 5.
inline constexpr double kPixelCentre = 0.5;

// Pen style bits.
inline constexpr std::uint32_t kPenStyleMask = 0xF;
inline constexpr std::uint32_t kPenDash = 1, kPenDashDotDot = 4, kPenNull = 5, kPenInsideFrame = 6, kPenUserStyle = 7,
                               kPenAlternate = 8;
inline constexpr std::uint32_t kPenCapShift = 8, kPenJoinShift = 12, kPenFieldMask = 0xF;
inline constexpr std::uint32_t kPenGeometric = 0x10000;

// Brush styles.
inline constexpr std::uint32_t kBrushNull = 1, kBrushHatched = 2, kBrushPattern = 3, kBrushDibPattern = 5,
                               kBrushDibPatternPt = 6;

// Mode values.
inline constexpr int kBkOpaque = 2;
inline constexpr int kFillWinding = 2;
inline constexpr int kArcClockwise = 2;
inline constexpr int kRop2Nop = 11;
inline constexpr int kRop2CopyPen = 13;
inline constexpr int kRop2XorPen = 7;
inline constexpr int kRop2MaskPen = 9;
inline constexpr int kRop2MergePen = 15;

inline constexpr double kMillimetresPerInch = 25.4;
inline constexpr double kDegreesPerTurn = 360;

// The reference device without SetReferenceDevice: 96 pixels per inch.
inline constexpr double kDefaultDevicePixels = 1920, kDefaultDevicePixelsY = 1080;
inline constexpr double kDefaultPixelsPerInch = 96;

inline constexpr TColor kColorMask = 0xFFFFFF;
inline constexpr std::uint32_t kColorTypeMask = 0xFF000000u;

// Alpha (0-255) of each pixel of a blended draw, by source position.
using TAlphaOf = std::function<std::uint8_t(int X, int Y, TBGRA& Color)>;

}  // namespace metafile

// The clip: a region of canvas pixels, with the exact path it came from when
// it is a single path (so curved clips keep smooth edges).
struct TDeviceClip {
  metafile::TPixelRegion Region;
  std::optional<TPath> Exact;
  TFillRule Rule = TFillRule::frAlternate;
};

struct TMetafileDevice::TState {
  TGdiPen Pen;
  TGdiBrush Brush;
  TGdiFont Font;
  TColor TextColor = clBlack;
  TColor BkColor = clWhite;
  int BkMode = metafile::kBkOpaque;
  std::uint32_t TextAlign = 0;
  int PolyFillMode = 1;
  int ArcDirection = 1;
  int Rop2 = metafile::kRop2CopyPen;
  double MiterLimit = 10;
  double CharacterExtra = 0;
  TMapMode MapMode = TMapMode::mmText;
  TPointF WindowOrg{0, 0};
  TPointF WindowExt{1, 1};
  TPointF ViewportOrg{0, 0};
  TPointF ViewportExt{1, 1};
  TMatrix World;
  TPointF Position;
  // nullptr: no clip.
  std::shared_ptr<const TDeviceClip> Clip;
};

class TMetafileDevice::TImpl {
 public:
  TImpl(TCanvas& Canvas, const TRectF& Reference, const TRectF& Target);

  TCanvas& canvas;
  TMatrix playback;
  double target_diagonal = 0;
  TPointF device_pixels{metafile::kDefaultDevicePixels, metafile::kDefaultDevicePixelsY};
  TPointF device_millimetres{
      (metafile::kDefaultDevicePixels / metafile::kDefaultPixelsPerInch) * metafile::kMillimetresPerInch,
      (metafile::kDefaultDevicePixelsY / metafile::kDefaultPixelsPerInch) * metafile::kMillimetresPerInch};
  TState state;
  std::vector<TState> saved;
  std::unordered_map<std::uint32_t, TGdiObject> objects;

  // The path being built, in canvas pixels.
  bool recording = false;
  bool figure_open = false;
  bool widened = false;
  TPath path;

  std::int64_t gradient_pieces = 0;

  // What the canvas was last told about the clip (held, so that its address
  // cannot name a newer clip).
  std::shared_ptr<const TDeviceClip> applied_clip;
  bool clip_applied = false;

  // Measured ratio of em size to cell height per face.
  std::unordered_map<std::string, double> cell_to_em;
  // Monochrome patterns coloured for the last text and background colours
  // (the source held, so that its address cannot name another bitmap).
  struct TColoredPattern {
    std::shared_ptr<const TBitmap> Source;
    TColor Foreground = clNone, Background = clNone;
    std::shared_ptr<const TBitmap> Bitmap;
  } colored_pattern;

  // Mapping (MetafileDevice.cpp).
  TMatrix PageToDevice() const;
  TMatrix Full() const { return state.World.Followed(PageToDevice()).Followed(playback); }
  TPointF ToCanvas(TPointF Point) const { return Full().Map(Point); }
  void FixIsotropic();
  void SetFixedExtents(double UnitsPerMillimetre);

  // Drawing (MetafileShapes.cpp).
  bool Visible() const { return !state.Clip || !state.Clip->Region.Empty(); }
  std::optional<TStroke> MakeStroke() const;
  std::optional<TFill> MakeFill(const TGdiBrush& Brush);
  TFillRule FillRule() const {
    return state.PolyFillMode == metafile::kFillWinding ? TFillRule::frWinding : TFillRule::frAlternate;
  }
  void Output(const TPath& Path, bool Fill, bool Continues);
  void StrokeCanvasPath(const TPath& Path);
  void FillCanvasPath(const TPath& Path, TFillRule Rule, const TGdiBrush& Brush);
  void FillSolid(const TPath& Path, TColor Color);

  // Shapes in a box: the box in canvas pixels (with the classic right and
  // bottom edges one pixel inside) when the mapping keeps axes, else in
  // logical units with the map to the canvas.
  struct TShapeFrame {
    TRectF Box;
    TMatrix ToCanvas;
    TMatrix FromLogical;
    bool Mirrored = false;
  };
  TShapeFrame Frame(TPointF Corner1, TPointF Corner2) const;
  enum class TArcKind { Arc, ArcTo, Chord, Pie };
  void ArcShape(TPointF Corner1, TPointF Corner2, TPointF Start, TPointF End, TArcKind Kind);

  // Clipping (MetafilePaths.cpp).
  void SetClip(std::shared_ptr<const TDeviceClip> Clip);
  void CombineClip(metafile::TPixelRegion Region, std::optional<TPath> Exact, TFillRule Rule, TClipMode Mode);
  void CombineClipRect(TPointF Corner1, TPointF Corner2, TClipMode Mode);
  metafile::TPixelRegion RectsToRegion(std::span<const TRect> Rects, const TMatrix& Map) const;
  void ApplyClip();
  TRect Surface() const { return canvas.ClipRect(); }

  // Text (MetafileText.cpp).
  TFont MakeFont();
  double CellToEm(const TFont& Font);

  // Bitmaps (MetafileImages.cpp).
  struct TDestination {
    TPointF TopLeft, TopRight, BottomLeft;
  };
  std::optional<TDestination> Destination(TPointF Corner, TPointF Size) const;
  void DrawBlended(TPointF Corner, TPointF Size, const TBitmap& Bitmap, const TRect& Source,
                   const metafile::TAlphaOf& AlphaOf);
};

// Small helpers of the device's sources.
namespace metafile {

inline bool Finite(TPointF Point) { return std::isfinite(Point.X) && std::isfinite(Point.Y); }

inline bool Sane(TPointF Point) {
  return Finite(Point) && std::abs(Point.X) <= kMaxDeviceCoordinate && std::abs(Point.Y) <= kMaxDeviceCoordinate;
}

inline bool Sane(const TPath& Path) {
  for (const TPath::TElement& element : Path.Elements())
    if (element.Kind != TPath::TKind::Close && !Sane(element.Point)) return false;
  return true;
}

inline double Determinant(const TMatrix& M) { return M.M11 * M.M22 - M.M12 * M.M21; }

inline bool AxisAligned(const TMatrix& M) { return M.M12 == 0 && M.M21 == 0; }

inline TPointF Add(TPointF A, TPointF B) { return TPointF{A.X + B.X, A.Y + B.Y}; }
inline TPointF Scale(TPointF A, double Factor) { return TPointF{A.X * Factor, A.Y * Factor}; }

// How far a unit step along x or y of the map goes.
inline double XScale(const TMatrix& M) { return std::hypot(M.M11, M.M12); }
inline double YScale(const TMatrix& M) { return std::hypot(M.M21, M.M22); }
// The map's mean scale, for lengths that have no direction (pen widths).
inline double MeanScale(const TMatrix& M) { return std::sqrt(std::abs(Determinant(M))); }

inline TRectF Normalized(TPointF A, TPointF B) {
  return TRectF{std::min(A.X, B.X), std::min(A.Y, B.Y), std::max(A.X, B.X), std::max(A.Y, B.Y)};
}

inline void AddPolygon(TPath& Path, std::span<const TPointF> Corners) {
  Path.MoveTo(Corners[0]);
  for (std::size_t i = 1; i < Corners.size(); ++i) Path.LineTo(Corners[i]);
  Path.CloseFigure();
}

inline void AddRectangle(TPath& Path, const TRectF& Box) {
  const std::array<TPointF, 4> corners{TPointF{Box.Left, Box.Top}, TPointF{Box.Right, Box.Top},
                                       TPointF{Box.Right, Box.Bottom}, TPointF{Box.Left, Box.Bottom}};
  AddPolygon(Path, corners);
}

inline TPath Translated(const TPath& Path, double X, double Y) {
  TPath moved = Path;
  moved.Transform(TMatrix{1, 0, 0, 1, X, Y});
  return moved;
}

inline TColor ResolveColor(TColor Color) {
  const auto type = static_cast<std::uint32_t>(Color) & kColorTypeMask;
  if (type == static_cast<std::uint32_t>(kPaletteIndexColor)) {
    // A palette index: the metafile's palette is not realised, so the
    // standard colours stand in.
    static const std::vector<TRGBQuad> palette = DefaultPalette(8);
    const std::size_t index = static_cast<std::uint32_t>(Color) & 0xFFFF;
    if (index >= palette.size()) return clBlack;
    return RGBColor(palette[index].Red, palette[index].Green, palette[index].Blue);
  }
  return Color & kColorMask;
}

inline int RoundToPixel(double Value) {
  return static_cast<int>(std::lround(std::clamp(Value, -kMaxDeviceCoordinate, kMaxDeviceCoordinate)));
}

}  // namespace metafile
}  // namespace dov
