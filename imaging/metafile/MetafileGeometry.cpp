/*
 * Builds the device's curved shapes as cubic Bezier paths, flattens paths into polygons, and keeps
 * pixel sets as row bands of sorted column spans. The ellipse, round-rectangle and arc helpers all
 * go through AddArc, which cuts a sweep into pieces of at most a quarter turn. FromPath flattens a
 * path with FlattenPath, finds where edges cross each row's pixel centres, and hands one band per
 * row to AddBand. FromRects and Combined merge regions by walking the sorted union of band edges
 * and joining the spans of each strip with CombineSpans. AddBand drops empty bands and extends the
 * previous band when the new one continues it with equal spans, which keeps the band list short.
 */
#include "imaging/metafile/MetafileGeometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dov::metafile {
namespace {

// The largest sweep one cubic piece of AddArc covers, which keeps each piece close to the true
// ellipse.
constexpr double kQuarterTurn = std::numbers::pi / 2;
// A cubic curve is cut into pieces about this long (device pixels) when
// flattened, within these bounds.
constexpr double kFlatteningStep = 8;
constexpr int kMaxCurvePieces = 64;
// Pixel centres lie half a pixel from the pixel's edges.
constexpr double kPixelCentre = 0.5;

TPointF Centre(const TRectF& Box) { return TPointF{(Box.Left + Box.Right) / 2, (Box.Top + Box.Bottom) / 2}; }

double Distance(TPointF From, TPointF To) { return std::hypot(To.X - From.X, To.Y - From.Y); }

// The curve in Bernstein form: T = 0 gives P0, T = 1 gives P3, and T = 0.5 gives (P0 + 3 P1 + 3 P2
// + P3) / 8.
TPointF CubicPoint(TPointF P0, TPointF P1, TPointF P2, TPointF P3, double T) {
  const double u = 1 - T;
  const double a = u * u * u, b = 3 * u * u * T, c = 3 * u * T * T, d = T * T * T;
  return TPointF{a * P0.X + b * P1.X + c * P2.X + d * P3.X, a * P0.Y + b * P1.Y + c * P2.Y + d * P3.Y};
}

// Clamps while the value is still a double, so an out-of-range value never reaches the int
// conversion; 1e12 with High 1000 gives 1000. Values inside the range are truncated, which is
// exact for the floored or ceiled arguments the callers pass.
int ClampToInt(double Value, int Low, int High) {
  if (!(Value > Low)) return Low;  // also for NaN
  if (Value > High) return High;
  return static_cast<int>(Value);
}

}  // namespace

// The y term is subtracted because y grows downwards, so Angle pi/2 is the top of the box: box
// (0,0)-(100,50) at pi/2 gives (50, 0).
TPointF EllipsePoint(const TRectF& Box, double Angle) {
  const TPointF centre = Centre(Box);
  return TPointF{centre.X + (Box.Right - Box.Left) / 2 * std::cos(Angle),
                 centre.Y - (Box.Bottom - Box.Top) / 2 * std::sin(Angle)};
}

// Dividing the offsets by the radii maps the ellipse to the unit circle, so atan2 yields the
// ellipse's own angle parameter. Box (0,0)-(200,100) and point (200,0): dx = 100/100 = 1, dy =
// -50/50 = -1, angle atan2(1, 1) = pi/4, whose ellipse point (170.7, 14.6) lies on the ray from
// (100,50) to (200,0).
double EllipseAngle(const TRectF& Box, TPointF Point) {
  const TPointF centre = Centre(Box);
  double dx = Point.X - centre.X;
  double dy = Point.Y - centre.Y;
  const double rx = (Box.Right - Box.Left) / 2, ry = (Box.Bottom - Box.Top) / 2;
  // A zero radius is left undivided to avoid dividing by zero; the raw offset still gives a
  // direction.
  if (rx != 0) dx /= std::abs(rx);
  if (ry != 0) dy /= std::abs(ry);
  // The centre itself has no direction, so it counts as angle 0.
  if (dx == 0 && dy == 0) return 0;
  // The box may be given right to left or bottom to top: the angle is that
  // of the point on the ellipse as drawn.
  return std::atan2(-dy * (ry < 0 ? -1 : 1), dx * (rx < 0 ? -1 : 1));
}

void AddArc(TPath& Path, const TRectF& Box, double StartAngle, double Sweep, bool StartWithMove) {
  const TPointF centre = Centre(Box);
  const double rx = (Box.Right - Box.Left) / 2, ry = (Box.Bottom - Box.Top) / 2;
  const TPointF start = EllipsePoint(Box, StartAngle);
  if (StartWithMove)
    Path.MoveTo(start);
  else
    Path.LineTo(start);
  // Quarter turns rounded up, at least one even for a zero sweep; the 1e-9 keeps an exact pi/2 or
  // 2 pi from being pushed up to an extra piece by rounding. Sweep 2 pi gives 4 pieces, pi/2 + 0.1
  // gives 2.
  const int pieces = std::max(1, static_cast<int>(std::ceil(std::abs(Sweep) / kQuarterTurn - 1e-9)));
  // Step keeps the sign of Sweep, so a negative sweep runs clockwise, and reach below turns
  // negative with it, pointing the control points the other way.
  const double step = Sweep / pieces;
  // Control points along the tangents, 4/3 tan(step/4) of the radius away.
  const double reach = 4.0 / 3.0 * std::tan(step / 4);
  double angle = StartAngle;
  for (int i = 0; i < pieces; ++i) {
    const double next = angle + step;
    const double c0 = std::cos(angle), s0 = std::sin(angle), c1 = std::cos(next), s1 = std::sin(next);
    // On the unit circle the tangent at an angle is (-sin, cos); each axis is then scaled by its
    // radius and y flipped, stretching the circle approximation to the ellipse. control1 leaves
    // the piece's start forward along the tangent, control2 reaches back from its end.
    const TPointF control1{centre.X + rx * (c0 - reach * s0), centre.Y - ry * (s0 + reach * c0)};
    const TPointF control2{centre.X + rx * (c1 + reach * s1), centre.Y - ry * (s1 - reach * c1)};
    Path.CubicTo(control1, control2, TPointF{centre.X + rx * c1, centre.Y - ry * s1});
    // Each piece ends where the next begins, so consecutive pieces join with no line between them.
    angle = next;
  }
}

// Starts at angle 0, the middle of the box's right side, and turns a full counter-clockwise circle
// in four pieces.
void AddEllipse(TPath& Path, const TRectF& Box) {
  AddArc(Path, Box, 0, 2 * std::numbers::pi, /*StartWithMove=*/true);
  Path.CloseFigure();
}

// The box is normalised so the corners land right whichever corners it was given by, and the
// corner sizes are cut to the box's width and height.
void AddRoundRect(TPath& Path, const TRectF& Box, double CornerWidth, double CornerHeight) {
  const double left = std::min(Box.Left, Box.Right), right = std::max(Box.Left, Box.Right);
  const double top = std::min(Box.Top, Box.Bottom), bottom = std::max(Box.Top, Box.Bottom);
  const double w = std::min(std::abs(CornerWidth), right - left);
  const double h = std::min(std::abs(CornerHeight), bottom - top);
  // A zero corner size, or a box of zero width or height, gives a plain rectangle figure.
  if (w <= 0 || h <= 0) {
    Path.MoveTo({left, top});
    Path.LineTo({right, top});
    Path.LineTo({right, bottom});
    Path.LineTo({left, bottom});
    Path.CloseFigure();
    return;
  }
  // Starts where the top-left corner's arc ends, at the top of its ellipse.
  Path.MoveTo({left + w / 2, top});
  // Each corner arc turns clockwise a quarter, and continuing with a line draws the straight side
  // before it: a line along the top edge to the top of the top-right ellipse, then its arc to
  // angle 0; the next arc starts at angle 0 of the bottom-right ellipse, so the line runs down the
  // right edge, and so on. The last arc ends at the starting point.
  AddArc(Path, TRectF{right - w, top, right, top + h}, kQuarterTurn, -kQuarterTurn, false);
  AddArc(Path, TRectF{right - w, bottom - h, right, bottom}, 0, -kQuarterTurn, false);
  AddArc(Path, TRectF{left, bottom - h, left + w, bottom}, -kQuarterTurn, -kQuarterTurn, false);
  AddArc(Path, TRectF{left, top, left + w, top + h}, std::numbers::pi, -kQuarterTurn, false);
  Path.CloseFigure();
}

// add enforces MaxPoints over all polygons together; once reached, further points are dropped
// without notice. Polygons are returned without repeating their first point, and consumers close
// them by wrapping round.
std::vector<std::vector<TPointF>> FlattenPath(const TPath& Path, std::size_t MaxPoints) {
  std::vector<std::vector<TPointF>> polygons;
  std::size_t points = 0;
  const auto add = [&](TPointF Point) {
    if (points >= MaxPoints) return;
    // A Line or Cubic before any Move opens a polygon here.
    if (polygons.empty()) polygons.emplace_back();
    polygons.back().push_back(Point);
    ++points;
  };
  const auto elements = Path.Elements();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const TPath::TElement& element = elements[i];
    switch (element.Kind) {
      case TPath::TKind::Move:
        polygons.emplace_back();
        add(element.Point);
        break;
      case TPath::TKind::Line:
        add(element.Point);
        break;
      case TPath::TKind::Close:
        // The figure ends here; whatever follows starts at its first point.
        if (!polygons.empty() && !polygons.back().empty()) {
          // The closed polygon keeps its points; a new polygon opens at its first point so that a
          // following Line without a Move continues from there.
          const TPointF first = polygons.back().front();
          polygons.emplace_back();
          add(first);
        }
        break;
      case TPath::TKind::Cubic: {
        // A Cubic element holds the first control point; the next two elements hold the second
        // control point and the end point. With fewer than two following, or no current point, its
        // own point is added as a straight line.
        if (i + 2 >= elements.size() || polygons.empty() || polygons.back().empty()) {
          add(element.Point);
          break;
        }
        // The curve starts at the last point kept.
        const TPointF p0 = polygons.back().back();
        const TPointF p1 = element.Point, p2 = elements[i + 1].Point, p3 = elements[i + 2].Point;
        // The control polygon is at least as long as the curve, so pieces come out no longer than
        // the step: length 100 gives ceil(12.5) = 13 pieces, length 1000 gives 125, clamped to 64.
        // A non-finite length gives one piece.
        const double length = Distance(p0, p1) + Distance(p1, p2) + Distance(p2, p3);
        const int pieces = std::isfinite(length)
                               ? std::clamp(static_cast<int>(std::ceil(length / kFlatteningStep)), 1, kMaxCurvePieces)
                               : 1;
        // k starts at 1 because the start point is already in the polygon.
        for (int k = 1; k <= pieces; ++k) add(CubicPoint(p0, p1, p2, p3, double(k) / pieces));
        // Skips the two elements the curve consumed.
        i += 2;
        break;
      }
    }
  }
  // A polygon of fewer than two points encloses nothing; this also drops the single point a Close
  // at the path's end leaves behind.
  std::erase_if(polygons, [](const std::vector<TPointF>& Polygon) { return Polygon.size() < 2; });
  return polygons;
}

// A non-empty rectangle is one band holding one span.
TPixelRegion::TPixelRegion(const TRect& Rect) {
  if (!Rect.IsEmpty()) AddBand(Rect.Top, Rect.Bottom, TSpans{{Rect.Left, Rect.Right}});
}

TPixelRegion TPixelRegion::FromRects(std::span<const TRect> Rects) {
  // Halves united pairwise: each rectangle takes part in a logarithmic
  // number of unions.
  if (Rects.empty()) return TPixelRegion();
  if (Rects.size() == 1) return TPixelRegion(Rects[0]);
  const std::size_t half = Rects.size() / 2;
  return FromRects(Rects.first(half)).Combined(FromRects(Rects.subspan(half)), TOperation::opOr);
}

// Scans rows at pixel centres: each polygon edge becomes a sloped edge record, active edges give
// crossing x values per row, and the fill rule decides which stretches between crossings are
// inside.
TPixelRegion TPixelRegion::FromPath(const TPath& Path, TFillRule Rule, const TRect& Limit) {
  // A region holds a few hundred thousand edges at most; a path beyond that
  // is cut short rather than costing seconds per row.
  constexpr std::size_t kMaxEdges = 32768;
  // Top < Bottom always; XAtTop is x at Top, Slope is dx per unit of y, and Direction is +1 for an
  // edge running down in path order and -1 for one running up, for the winding count.
  struct TEdge {
    double Top, Bottom, XAtTop, Slope;
    int Direction;
  };
  std::vector<TEdge> edges;
  double low = INFINITY, high = -INFINITY;
  // kMaxEdges caps points; each kept point gives at most one edge, closing back to the first, so
  // the edge count never exceeds it.
  for (const std::vector<TPointF>& polygon : FlattenPath(Path, kMaxEdges)) {
    for (std::size_t i = 0; i < polygon.size(); ++i) {
      // The modulo joins the last point back to the first, closing each polygon.
      const TPointF a = polygon[i], b = polygon[(i + 1) % polygon.size()];
      // A horizontal edge has no single x on a row's centre line; edges with a non-finite end are
      // skipped too.
      if (a.Y == b.Y || !std::isfinite(a.X) || !std::isfinite(a.Y) || !std::isfinite(b.X) || !std::isfinite(b.Y))
        continue;
      const bool down = a.Y < b.Y;
      const TPointF upper = down ? a : b, lower = down ? b : a;
      edges.push_back({upper.Y, lower.Y, upper.X, (lower.X - upper.X) / (lower.Y - upper.Y), down ? 1 : -1});
      low = std::min(low, upper.Y);
      high = std::max(high, lower.Y);
    }
  }
  TPixelRegion region;
  if (edges.empty()) return region;
  // Sorted by Top so the row scan can admit edges in order through next_edge.
  std::sort(edges.begin(), edges.end(), [](const TEdge& A, const TEdge& B) { return A.Top < B.Top; });
  // Rows are taken from the edges' extent, clamped into Limit: low 10.7 and high 20.2 give rows 10
  // up to, not including, 22.
  const int first_row = std::max(Limit.Top, ClampToInt(std::floor(low), Limit.Top, Limit.Bottom));
  const int end_row = std::min(Limit.Bottom, ClampToInt(std::ceil(high) + 1, Limit.Top, Limit.Bottom));
  std::vector<const TEdge*> active;
  std::vector<std::pair<double, int>> crossings;
  std::size_t next_edge = 0;
  for (int row = first_row; row < end_row; ++row) {
    const double y = row + kPixelCentre;
    while (next_edge < edges.size() && edges[next_edge].Top <= y) active.push_back(&edges[next_edge++]);
    std::erase_if(active, [y](const TEdge* Edge) { return Edge->Bottom <= y; });
    crossings.clear();
    for (const TEdge* edge : active)
      if (edge->Top <= y) crossings.emplace_back(edge->XAtTop + (y - edge->Top) * edge->Slope, edge->Direction);
    // Sorted by x, ties by direction.
    std::sort(crossings.begin(), crossings.end());
    TSpans spans;
    int winding = 0;
    // Each consecutive pair of crossings bounds one stretch; winding counts the crossings to its
    // left, including crossing i.
    for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
      winding += Rule == TFillRule::frAlternate ? 1 : crossings[i].second;
      const bool inside = Rule == TFillRule::frAlternate ? (winding & 1) != 0 : winding != 0;
      if (!inside) continue;
      // Column c's centre c + 0.5 lies at or beyond x exactly when c >= ceil(x - 0.5). Crossings
      // 2.3 and 5.6 give from = ceil(1.8) = 2 and to = ceil(5.1) = 6: columns 2 to 5, centres 2.5
      // to 5.5.
      const int from = ClampToInt(std::ceil(crossings[i].first - kPixelCentre), Limit.Left, Limit.Right);
      const int to = ClampToInt(std::ceil(crossings[i + 1].first - kPixelCentre), Limit.Left, Limit.Right);
      if (from >= to) continue;
      // Inside stretches that touch, such as those split by a crossing of equal direction, merge,
      // keeping spans sorted and disjoint.
      if (!spans.empty() && spans.back().second >= from)
        spans.back().second = std::max(spans.back().second, to);
      else
        spans.emplace_back(from, to);
    }
    // One band per row; AddBand drops rows with no spans and merges equal rows, so an upright
    // rectangle ends up as one band.
    region.AddBand(row, row + 1, std::move(spans));
  }
  return region;
}

// Callers add bands in increasing row order, and only the last band is looked at. Every kept band
// has at least one span, which Bounds relies on.
void TPixelRegion::AddBand(int Top, int Bottom, TSpans Spans) {
  if (Spans.empty() || Top >= Bottom) return;
  if (!bands_.empty() && bands_.back().Bottom == Top && bands_.back().Spans == Spans) {
    bands_.back().Bottom = Bottom;
    return;
  }
  bands_.push_back(TBand{Top, Bottom, std::move(Spans)});
}

// Sweeps the sorted breakpoints of both span lists and decides each stretch between neighbouring
// breakpoints by Operation. First {(0,4)} and Second {(2,6)} with opXor: breakpoints 0,2,4,6;
// [0,2) only in First, kept; [2,4) in both, dropped; [4,6) only in Second, kept; result
// {(0,2),(4,6)}.
TPixelRegion::TSpans TPixelRegion::CombineSpans(const TSpans& First, const TSpans& Second, TOperation Operation) {
  std::vector<int> edges;
  edges.reserve(2 * (First.size() + Second.size()));
  for (const TSpans* spans : {&First, &Second})
    for (const auto& [from, to] : *spans) {
      edges.push_back(from);
      edges.push_back(to);
    }
  std::sort(edges.begin(), edges.end());
  // Duplicates removed so each stretch has nonzero width.
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  TSpans result;
  std::size_t in_first = 0, in_second = 0;
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
    // Spans ending at or before x are skipped; since spans are sorted and disjoint the indices
    // only move forward, and a list covers the stretch when its current span starts at or before
    // x.
    const int x = edges[i];
    while (in_first < First.size() && First[in_first].second <= x) ++in_first;
    while (in_second < Second.size() && Second[in_second].second <= x) ++in_second;
    const bool a = in_first < First.size() && First[in_first].first <= x;
    const bool b = in_second < Second.size() && Second[in_second].first <= x;
    bool inside = false;
    switch (Operation) {
      case TOperation::opAnd:
        inside = a && b;
        break;
      case TOperation::opOr:
        inside = a || b;
        break;
      case TOperation::opXor:
        inside = a != b;
        break;
      case TOperation::opDiff:
        inside = a && !b;
        break;
    }
    if (!inside) continue;
    // A stretch that adjoins the previous kept one extends it instead of adding a span.
    if (!result.empty() && result.back().second == x)
      result.back().second = edges[i + 1];
    else
      result.emplace_back(x, edges[i + 1]);
  }
  return result;
}

// The same sweep as CombineSpans, over rows: the distinct band edges of both regions cut the rows
// into strips, each strip's spans are combined, and AddBand drops empty strips and merges equal
// neighbours.
TPixelRegion TPixelRegion::Combined(const TPixelRegion& Other, TOperation Operation) const {
  std::vector<int> rows;
  rows.reserve(2 * (bands_.size() + Other.bands_.size()));
  for (const TPixelRegion* region : {this, &Other})
    for (const TBand& band : region->bands_) {
      rows.push_back(band.Top);
      rows.push_back(band.Bottom);
    }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  // Stands for a region with no band in the strip.
  static const TSpans kNone;
  TPixelRegion result;
  std::size_t in_first = 0, in_second = 0;
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
    const int y = rows[i];
    while (in_first < bands_.size() && bands_[in_first].Bottom <= y) ++in_first;
    while (in_second < Other.bands_.size() && Other.bands_[in_second].Bottom <= y) ++in_second;
    const TSpans& a = in_first < bands_.size() && bands_[in_first].Top <= y ? bands_[in_first].Spans : kNone;
    const TSpans& b =
        in_second < Other.bands_.size() && Other.bands_[in_second].Top <= y ? Other.bands_[in_second].Spans : kNone;
    result.AddBand(y, rows[i + 1], CombineSpans(a, b, Operation));
  }
  return result;
}

// All bands and spans move by the same amount, so order and disjointness are kept.
void TPixelRegion::Offset(int X, int Y) {
  for (TBand& band : bands_) {
    band.Top += Y;
    band.Bottom += Y;
    for (auto& [from, to] : band.Spans) {
      from += X;
      to += X;
    }
  }
}

// Top comes from the first band and Bottom from the last, since bands ascend; Left and Right need
// every band. An empty region gives TRect{}.
TRect TPixelRegion::Bounds() const {
  if (bands_.empty()) return TRect{};
  TRect bounds{bands_.front().Spans.front().first, bands_.front().Top, bands_.front().Spans.back().second,
               bands_.back().Bottom};
  for (const TBand& band : bands_) {
    bounds.Left = std::min(bounds.Left, band.Spans.front().first);
    bounds.Right = std::max(bounds.Right, band.Spans.back().second);
  }
  return bounds;
}

// One rectangle per span, so the rectangles never overlap.
std::vector<TRect> TPixelRegion::Rects() const {
  std::vector<TRect> rects;
  for (const TBand& band : bands_)
    for (const auto& [from, to] : band.Spans) rects.push_back(TRect{from, band.Top, to, band.Bottom});
  return rects;
}

// The rectangles are disjoint, so no area is covered by two figures.
TPath TPixelRegion::ToPath() const {
  TPath path;
  for (const TRect& rect : Rects()) {
    path.MoveTo({double(rect.Left), double(rect.Top)});
    path.LineTo({double(rect.Right), double(rect.Top)});
    path.LineTo({double(rect.Right), double(rect.Bottom)});
    path.LineTo({double(rect.Left), double(rect.Bottom)});
    path.CloseFigure();
  }
  return path;
}

// A linear scan over all bands and spans.
bool TPixelRegion::Contains(int X, int Y) const {
  for (const TBand& band : bands_) {
    if (Y < band.Top || Y >= band.Bottom) continue;
    for (const auto& [from, to] : band.Spans)
      if (X >= from && X < to) return true;
  }
  return false;
}

}  // namespace dov::metafile
