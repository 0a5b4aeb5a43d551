// Geometry the metafile device draws with: the classic desktop's curved
// shapes as Bezier paths, and regions of whole device pixels (the clipping
// region) with their set operations. Used by TMetafileDevice only.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "imaging/Canvas.h"
#include "imaging/Types.h"

namespace dov::metafile {

// Shapes in a box given by two corners. Angles are in radians, counted
// counter-clockwise as seen with y growing downwards.
//
// The whole ellipse inscribed in Box, as four quarter curves.
void AddEllipse(TPath& Path, const TRectF& Box);
// The rectangle with rounded corners whose corner ellipses are
// CornerWidth x CornerHeight.
void AddRoundRect(TPath& Path, const TRectF& Box, double CornerWidth, double CornerHeight);
// The part of the ellipse inscribed in Box from StartAngle turning by Sweep
// (negative: clockwise). With StartWithMove it opens a new figure, else it
// continues the current one with a line to the arc's start.
void AddArc(TPath& Path, const TRectF& Box, double StartAngle, double Sweep, bool StartWithMove);
// The angle on the ellipse inscribed in Box that the ray from its centre
// through Point meets.
double EllipseAngle(const TRectF& Box, TPointF Point);
// The point of the ellipse inscribed in Box at Angle.
TPointF EllipsePoint(const TRectF& Box, double Angle);

// The path's figures as closed polygons, curves replaced by lines short
// enough for pixel work. Stops adding points beyond MaxPoints.
std::vector<std::vector<TPointF>> FlattenPath(const TPath& Path, std::size_t MaxPoints);

// A set of whole device pixels, kept as bands of rows each holding sorted,
// disjoint spans of columns. The clipping region of the device.
class TPixelRegion {
 public:
  enum class TOperation { opAnd, opOr, opXor, opDiff };

  TPixelRegion() = default;
  // The pixels of a rectangle (an empty one gives an empty region).
  explicit TPixelRegion(const TRect& Rect);
  // The pixels whose centres lie inside Path by Rule, within Limit.
  static TPixelRegion FromPath(const TPath& Path, TFillRule Rule, const TRect& Limit);
  // The union of rectangles.
  static TPixelRegion FromRects(std::span<const TRect> Rects);

  TPixelRegion Combined(const TPixelRegion& Other, TOperation Operation) const;
  void Offset(int X, int Y);

  bool Empty() const { return bands_.empty(); }
  TRect Bounds() const;
  std::vector<TRect> Rects() const;
  // Every rectangle as a closed figure.
  TPath ToPath() const;
  bool Contains(int X, int Y) const;

  friend bool operator==(const TPixelRegion&, const TPixelRegion&) = default;

 private:
  using TSpans = std::vector<std::pair<int, int>>;
  struct TBand {
    int Top = 0;
    int Bottom = 0;
    TSpans Spans;
    friend bool operator==(const TBand&, const TBand&) = default;
  };

  void AddBand(int Top, int Bottom, TSpans Spans);
  static TSpans CombineSpans(const TSpans& First, const TSpans& Second, TOperation Operation);

  std::vector<TBand> bands_;
};

}  // namespace dov::metafile
