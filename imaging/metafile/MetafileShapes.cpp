// TMetafileDevice: the selected pen and brush as the canvas's strokes and
// fills, and the lines, curves, polygons, boxed shapes and arcs drawn with
// them (or added to the path being built).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "imaging/metafile/MetafileDevice.h"
#include "imaging/metafile/MetafileDeviceImpl.h"
#include "imaging/metafile/MetafileGeometry.h"

namespace dov {
using namespace metafile;

namespace {

// A path being built stops growing here (elements).
constexpr std::size_t kMaxPathElements = std::size_t{1} << 22;
// A user dash style uses at most this many lengths; any further ones are ignored.
constexpr std::size_t kMaxDashes = 16;
// A dash pattern repeats no more often than this (device pixels), so a long
// line costs a bounded number of dashes.
constexpr double kMinDashCycle = 2;

// The raster operation of the pen and brush modes a canvas can combine
// with; the others draw as a copy.
TRasterOperation OperationOfRop2(int Rop2) {
  // Only these three modes map to a canvas operation; every other mix mode, Nop included, falls to
  // a copy here. MakeStroke and MakeFill handle Nop before they get this far.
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

// This is the inverse of a 2x3 affine matrix, with none for a zero or non-finite determinant. For
// example, a scale of 2 with offset (10,0) gives a scale of 0.5 with offset (-5,0).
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

// Appends the elements of From, leaving out the first SkipFirst ones.
void AppendElements(TPath& To, const TPath& From, std::size_t SkipFirst) {
  // Elements are replayed through MoveTo, LineTo and CubicTo so that To keeps track of its own
  // figures. A cubic uses its own point and the next two; one that lacks two following elements is
  // dropped.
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

}  // namespace

// Strokes and fills -----------------------------------------------------------

std::optional<TStroke> TMetafileDevice::TImpl::MakeStroke() const {
  const TGdiPen& pen = state.Pen;
  const std::uint32_t style = pen.Style & kPenStyleMask;
  // A null pen or the Nop mix mode draws no stroke at all, so callers skip stroking.
  if (style == kPenNull || state.Rop2 == kRop2Nop) return std::nullopt;
  TStroke stroke;
  stroke.Color = ResolveColor(pen.Color);
  stroke.Operation = OperationOfRop2(state.Rop2);
  const double scale = MeanScale(Full());
  // The logical width is scaled by the mapping's mean scale. Anything under one pixel becomes 0,
  // and the result is capped at a share of the target's diagonal, with a cap of at least 1.
  double width = pen.Width > 0 && std::isfinite(pen.Width) ? pen.Width * scale : 0;
  if (width < 1) width = 0;  // a pen never gets thinner than the thinnest line
  stroke.Width = std::min(width, std::max(1.0, kMaxPenWidthPerDiagonal * target_diagonal));
  const bool geometric = (pen.Style & kPenGeometric) != 0;
  // The cap and join fields come from the style bits; values above 2 are clamped to 2.
  stroke.Cap = static_cast<TLineCap>(std::min<std::uint32_t>((pen.Style >> kPenCapShift) & kPenFieldMask, 2));
  stroke.Join = static_cast<TLineJoin>(std::min<std::uint32_t>((pen.Style >> kPenJoinShift) & kPenFieldMask, 2));
  stroke.MiterLimit = state.MiterLimit;

  // Dashes: thin pens use the classic pixel patterns, wide ones patterns in
  // multiples of their width.
  static constexpr std::array<std::array<double, 6>, 4> kThinPatterns{
      {{18, 6, 0, 0, 0, 0}, {3, 3, 0, 0, 0, 0}, {9, 6, 3, 6, 0, 0}, {9, 3, 3, 3, 3, 3}}};
  static constexpr std::array<std::array<double, 6>, 4> kWidePatterns{
      {{3, 1, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}, {3, 1, 1, 1, 0, 0}, {3, 1, 1, 1, 1, 1}}};
  std::vector<double> dashes;
  // Patterns are picked by the style's offset from kPenDash, and zero entries are skipped. A wide
  // pen scales the pattern by its width: a dashed pen 4 pixels wide gets 12 on and 4 off, while a
  // thin one gets 18 and 6 pixels.
  if (style >= kPenDash && style <= kPenDashDotDot) {
    const bool wide = stroke.Width > 1;
    const auto& pattern = (wide ? kWidePatterns : kThinPatterns)[style - kPenDash];
    for (double length : pattern)
      if (length > 0) dashes.push_back(wide ? length * stroke.Width : length);
  } else if (style == kPenAlternate) {
    dashes = {1, 1};
  } else if (style == kPenUserStyle) {
    // User lengths are scaled only for geometric pens, and negative or non-finite ones become 0.
    // An odd count repeats its last length, so {5,2,3} becomes {5,2,3,3}.
    for (std::size_t i = 0; i < pen.Dashes.size() && i < kMaxDashes; ++i) {
      const double length = pen.Dashes[i] * (geometric ? scale : 1);
      dashes.push_back(std::isfinite(length) ? std::max(0.0, length) : 0);
    }
    if (dashes.size() % 2 == 1) dashes.push_back(dashes.back());
  }
  double cycle = 0;
  for (double length : dashes) cycle += length;
  // A cycle of zero total length leaves the line solid. A cycle shorter than kMinDashCycle is
  // stretched to it: {0.5,0.5} becomes {1,1}.
  if (!dashes.empty() && cycle > 0) {
    if (cycle < kMinDashCycle)
      for (double& length : dashes) length *= kMinDashCycle / cycle;
    stroke.Style = TLineStyle::lsCustom;
    stroke.Dashes = std::move(dashes);
    // Caps on every dash would close the gaps of the classic patterns.
    if (style != kPenUserStyle) stroke.Cap = TLineCap::lcFlat;
  }
  return stroke;
}

std::optional<TFill> TMetafileDevice::TImpl::MakeFill(const TGdiBrush& Brush) {
  // A null brush or the Nop mix mode fills nothing.
  if (Brush.Style == kBrushNull || state.Rop2 == kRop2Nop) return std::nullopt;
  TFill fill;
  fill.Color = ResolveColor(Brush.Color);
  fill.Operation = OperationOfRop2(state.Rop2);
  if (Brush.Style == kBrushHatched) {
    fill.Kind = TFill::TKind::fkHatch;
    // Hatch numbers above 5 are clamped to 5.
    fill.Hatch = static_cast<THatchStyle>(std::min<std::uint32_t>(Brush.Hatch, 5));
    fill.OpaqueBackground = state.BkMode == kBkOpaque;
    fill.Background = ResolveColor(state.BkColor);
  } else if ((Brush.Style == kBrushPattern || Brush.Style == kBrushDibPattern || Brush.Style == kBrushDibPatternPt) &&
             Brush.Pattern && !Brush.Pattern->Empty()) {
    fill.Kind = TFill::TKind::fkPattern;
    fill.Pattern = Brush.Pattern;
    // A monochrome pattern is redrawn in the text colour (palette entry 0) and the background
    // colour (entry 1). The copy is cached by source pointer and both colours, so repeated fills
    // reuse it until one of them changes.
    if (Brush.Monochrome) {
      const TColor foreground = ResolveColor(state.TextColor), background = ResolveColor(state.BkColor);
      TColoredPattern& cached = colored_pattern;
      if (cached.Source != Brush.Pattern || cached.Foreground != foreground || cached.Background != background) {
        auto colored = std::make_shared<TBitmap>();
        colored->Assign(Brush.Pattern.get());
        colored->SetPixelFormat(TPixelFormat::pf1bit);
        // TRGBQuad takes blue, green and red in that order, followed by a zero byte.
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

void TMetafileDevice::TImpl::FillCanvasPath(const TPath& Path, TFillRule Rule, const TGdiBrush& Brush) {
  if (const std::optional<TFill> fill = MakeFill(Brush)) canvas.FillPath(Path, Rule, *fill);
}

// This ignores the brush and the mix mode: it is a plain winding fill in one colour.
void TMetafileDevice::TImpl::FillSolid(const TPath& Path, TColor Color) {
  TFill fill;
  fill.Color = ResolveColor(Color);
  canvas.FillPath(Path, TFillRule::frWinding, fill);
}

void TMetafileDevice::TImpl::StrokeCanvasPath(const TPath& Path) {
  std::optional<TStroke> stroke = MakeStroke();
  if (!stroke) return;
  // Strokes are shifted by kPixelCentre on both axes, as FillPath does for a widened path; fills
  // are not shifted.
  const TPath centred = Translated(Path, kPixelCentre, kPixelCentre);
  // Gaps of a styled line show the background colour when it is opaque.
  if (stroke->Style != TLineStyle::lsSolid && state.BkMode == kBkOpaque) {
    // The solid background pass goes first, so the dashes are drawn over it.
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
  if (Path.Empty() || !Sane(Path)) return;
  if (recording) {
    // A path that would push the path being built past kMaxPathElements is dropped whole.
    // figure_open is then recomputed from the last element, so a later continuing path knows
    // whether to keep its leading move.
    if (path.Elements().size() + Path.Elements().size() > kMaxPathElements) return;
    AppendElements(path, Path, Continues && figure_open ? 1 : 0);
    figure_open = !path.Empty() && path.Elements().back().Kind != TPath::TKind::Close;
    return;
  }
  if (!Visible()) return;
  // The fill goes before the stroke, so the outline stays on top.
  if (Fill) FillCanvasPath(Path, FillRule(), state.Brush);
  StrokeCanvasPath(Path);
}

TMetafileDevice::TImpl::TShapeFrame TMetafileDevice::TImpl::Frame(TPointF Corner1, TPointF Corner2) const {
  const TMatrix full = Full();
  TShapeFrame frame;
  // Under a rotating or skewing map, the box stays in logical units and the canvas map is Full().
  if (!AxisAligned(full)) {
    frame.Box = Normalized(Corner1, Corner2);
    frame.ToCanvas = full;
    frame.FromLogical = TMatrix{};
    return frame;
  }
  // Otherwise the box is in canvas pixels, with the right and bottom edges pulled in by one. For
  // example, corners mapped to (10,10) and (20,15) give a box from (10,10) to (19,14).
  TRectF box = Normalized(full.Map(Corner1), full.Map(Corner2));
  box.Right = std::max(box.Left, box.Right - 1);
  box.Bottom = std::max(box.Top, box.Bottom - 1);
  // A wide inside-frame pen draws within the box.
  if ((state.Pen.Style & kPenStyleMask) == kPenInsideFrame) {
    if (const std::optional<TStroke> stroke = MakeStroke(); stroke && stroke->Width > 1) {
      // The inset is half the pen width but never more than half the box, so the box cannot turn
      // inside out. For example, a width of 6 on a box 9 wide insets by 3.
      const double inset = std::min({stroke->Width / 2, (box.Right - box.Left) / 2, (box.Bottom - box.Top) / 2});
      box = TRectF{box.Left + inset, box.Top + inset, box.Right - inset, box.Bottom - inset};
    }
  }
  frame.Box = box;
  frame.ToCanvas = TMatrix{};
  frame.FromLogical = full;
  // A mapping that mirrors reverses the direction the arc appears to turn, which ArcShape corrects
  // for.
  frame.Mirrored = Determinant(full) < 0;
  return frame;
}

void TMetafileDevice::TImpl::ArcShape(TPointF Corner1, TPointF Corner2, TPointF Start, TPointF End, TArcKind Kind) {
  const TShapeFrame frame = Frame(Corner1, Corner2);
  const double start = metafile::EllipseAngle(frame.Box, frame.FromLogical.Map(Start));
  const double end = metafile::EllipseAngle(frame.Box, frame.FromLogical.Map(End));
  const bool counter_clockwise = (state.ArcDirection != kArcClockwise) != frame.Mirrored;
  constexpr double kTurn = 2 * std::numbers::pi;
  // For example, start 0 and end π/2 give a sweep of π/2 counter-clockwise. Clockwise, start minus
  // end is -π/2; fmod keeps it at -π/2, adding a turn makes it 3π/2, and negating gives -3π/2.
  double sweep = counter_clockwise ? end - start : start - end;
  sweep = std::fmod(sweep, kTurn);
  if (sweep <= 0) sweep += kTurn;  // the same ray twice: the whole ellipse
  if (!counter_clockwise) sweep = -sweep;
  if (!std::isfinite(start) || !std::isfinite(sweep)) return;

  TPath shape;
  const bool continues = Kind == TArcKind::ArcTo;
  if (Kind == TArcKind::Pie) {
    // A pie starts at the box's centre, so the arc and the close add both radii.
    shape.MoveTo(TPointF{(frame.Box.Left + frame.Box.Right) / 2, (frame.Box.Top + frame.Box.Bottom) / 2});
  } else if (continues) {
    // ArcTo draws a line from the current position to the arc's start, so that position is brought
    // into the frame's space (logical or canvas pixels) first.
    const std::optional<TMatrix> to_frame = Inverse(frame.ToCanvas);
    if (!to_frame) return;
    shape.MoveTo(to_frame->Map(ToCanvas(state.Position)));
  }
  // A pie or ArcTo arc joins its leading point with a line; an arc or chord starts with a move.
  metafile::AddArc(shape, frame.Box, start, sweep, /*StartWithMove=*/Kind == TArcKind::Arc || Kind == TArcKind::Chord);
  if (Kind == TArcKind::Chord || Kind == TArcKind::Pie) shape.CloseFigure();
  shape.Transform(frame.ToCanvas);
  Output(shape, Kind == TArcKind::Chord || Kind == TArcKind::Pie, continues);
  // The current position becomes the arc's end point, mapped back to logical units; it stays put
  // if Full() has no inverse.
  if (continues) {
    const std::optional<TMatrix> to_logical = Inverse(Full());
    const TPointF end_point = frame.ToCanvas.Map(metafile::EllipsePoint(frame.Box, start + sweep));
    if (to_logical && Finite(end_point)) state.Position = to_logical->Map(end_point);
  }
}

// Lines and shapes ------------------------------------------------------------

void TMetafileDevice::MoveTo(TPointF Point) {
  // A non-finite point is ignored. Clearing figure_open makes the next continuing path keep its
  // own move, which starts a new figure in the path being built.
  if (!Finite(Point)) return;
  impl_->state.Position = Point;
  impl_->figure_open = false;
}

void TMetafileDevice::LineTo(TPointF Point) { PolylineTo(std::span<const TPointF>(&Point, 1)); }

void TMetafileDevice::Polyline(std::span<const TPointF> Points) {
  // Fewer than two points draw nothing.
  if (Points.size() < 2) return;
  TPath shape;
  shape.MoveTo(Points[0]);
  for (std::size_t i = 1; i < Points.size(); ++i) shape.LineTo(Points[i]);
  shape.Transform(impl_->Full());
  impl_->Output(shape, false, false);
}

void TMetafileDevice::PolylineTo(std::span<const TPointF> Points) {
  if (Points.empty()) return;
  TPath shape;
  // The line starts at the current position, and the position moves to the last point if that
  // point is finite.
  shape.MoveTo(impl_->state.Position);
  for (const TPointF point : Points) shape.LineTo(point);
  shape.Transform(impl_->Full());
  impl_->Output(shape, false, true);
  if (Finite(Points.back())) impl_->state.Position = Points.back();
}

void TMetafileDevice::PolyBezier(std::span<const TPointF> Points) {
  // Points take the form 1+3n, and any extra are ignored; for example, 8 points give two curves
  // and leave the last point unused.
  const std::size_t curves = Points.empty() ? 0 : (Points.size() - 1) / 3;
  if (curves == 0) return;
  TPath shape;
  shape.MoveTo(Points[0]);
  for (std::size_t i = 0; i < curves; ++i) shape.CubicTo(Points[1 + 3 * i], Points[2 + 3 * i], Points[3 + 3 * i]);
  shape.Transform(impl_->Full());
  impl_->Output(shape, false, false);
}

void TMetafileDevice::PolyBezierTo(std::span<const TPointF> Points) {
  // Each curve uses three points starting from the current position, and leftover points are
  // ignored. The position moves to the last curve's end.
  const std::size_t curves = Points.size() / 3;
  if (curves == 0) return;
  TPath shape;
  shape.MoveTo(impl_->state.Position);
  for (std::size_t i = 0; i < curves; ++i) shape.CubicTo(Points[3 * i], Points[3 * i + 1], Points[3 * i + 2]);
  shape.Transform(impl_->Full());
  impl_->Output(shape, false, true);
  if (Finite(Points[3 * curves - 1])) impl_->state.Position = Points[3 * curves - 1];
}

void TMetafileDevice::PolyDraw(std::span<const TPointF> Points, std::span<const std::uint8_t> Types) {
  const std::size_t count = std::min(Points.size(), Types.size());
  if (count == 0) return;
  // Lines and curves go on from the current position unless the first
  // point moves; after a close the figure's start is the next origin.
  TPath shape;
  // Types are compared without the close bit, so a move that also carries the close flag still
  // counts as a move.
  const bool continues = (Types[0] & ~kPolyDrawClose) != kPolyDrawMoveTo;
  TPointF figure_start = impl_->state.Position, last = impl_->state.Position;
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
    // A close applies only to a figure that has started. The figure's start becomes the origin of
    // the next line or curve.
    if ((Types[i] & kPolyDrawClose) != 0 && !move_pending) {
      shape.CloseFigure();
      last = figure_start;
      move_pending = true;
    }
  }
  shape.Transform(impl_->Full());
  impl_->Output(shape, false, continues);
  if (Finite(last)) impl_->state.Position = last;
}

void TMetafileDevice::Polygon(std::span<const TPointF> Points) {
  const std::uint32_t count = static_cast<std::uint32_t>(Points.size());
  PolyPolygon(Points, std::span<const std::uint32_t>(&count, 1));
}

void TMetafileDevice::PolyPolygon(std::span<const TPointF> Points, std::span<const std::uint32_t> Counts) {
  TPath shape;
  std::size_t used = 0;
  for (const std::uint32_t count : Counts) {
    // A count larger than the points left stops the loop. Counts under 2 add no polygon but still
    // use up their points.
    if (count > Points.size() - used) break;
    if (count >= 2) AddPolygon(shape, Points.subspan(used, count));
    used += count;
  }
  shape.Transform(impl_->Full());
  impl_->Output(shape, true, false);
}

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

void TMetafileDevice::Rectangle(TPointF Corner1, TPointF Corner2) {
  const TImpl::TShapeFrame frame = impl_->Frame(Corner1, Corner2);
  TPath shape;
  AddRectangle(shape, frame.Box);
  shape.Transform(frame.ToCanvas);
  impl_->Output(shape, true, false);
}

void TMetafileDevice::RoundRect(TPointF Corner1, TPointF Corner2, double CornerWidth, double CornerHeight) {
  const TImpl::TShapeFrame frame = impl_->Frame(Corner1, Corner2);
  // Corner sizes are logical lengths; a box already in canvas pixels takes
  // them through the mapping.
  const TMatrix& scale = frame.FromLogical;
  TPath shape;
  // Under a rotating map FromLogical is the identity, so the corner sizes stay logical, as the box
  // does. The absolute values keep a flipping map from giving negative corners.
  metafile::AddRoundRect(shape, frame.Box, CornerWidth * std::abs(scale.M11), CornerHeight * std::abs(scale.M22));
  shape.Transform(frame.ToCanvas);
  impl_->Output(shape, true, false);
}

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

void TMetafileDevice::AngleArc(TPointF Centre, double Radius, double StartAngle, double SweepAngle) {
  if (!Finite(Centre) || !std::isfinite(Radius) || !std::isfinite(StartAngle) || !std::isfinite(SweepAngle)) return;
  constexpr double kRadiansPerDegree = std::numbers::pi / 180;
  // More than a whole turn looks like a whole turn; only the end point moves.
  const double sweep = std::clamp(SweepAngle, -kDegreesPerTurn, kDegreesPerTurn) * kRadiansPerDegree;
  const double start = std::fmod(StartAngle, kDegreesPerTurn) * kRadiansPerDegree;
  const TRectF box{Centre.X - Radius, Centre.Y - Radius, Centre.X + Radius, Centre.Y + Radius};
  TPath shape;
  // The arc is joined to the current position by a line, since it starts without a move.
  shape.MoveTo(impl_->state.Position);
  metafile::AddArc(shape, box, start, sweep, /*StartWithMove=*/false);
  shape.Transform(impl_->Full());
  impl_->Output(shape, false, true);
  impl_->state.Position =
      metafile::EllipsePoint(box, start + std::fmod(SweepAngle, kDegreesPerTurn) * kRadiansPerDegree);
}

void TMetafileDevice::SetPixel(TPointF Point, TColor Color) {
  // Pixels are never added to a path being built. The call is ignored while recording.
  if (impl_->recording || !impl_->Visible()) return;
  const TPointF at = impl_->ToCanvas(Point);
  if (!Sane(at)) return;
  TPath dot;
  // The one-pixel square that holds the mapped point is filled in the plain colour, with no brush
  // or mix mode.
  AddRectangle(dot, TRectF{std::floor(at.X), std::floor(at.Y), std::floor(at.X) + 1, std::floor(at.Y) + 1});
  impl_->FillSolid(dot, Color);
}

}  // namespace dov
