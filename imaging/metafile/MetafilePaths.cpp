// TMetafileDevice: the path being built and what is done with it, the
// clipping region, and regions filled or framed with a brush.
#include <algorithm>
#include <cstdint>
#include <memory>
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

// Any value outside the range cmAnd to cmCopy becomes cmCopy, so a damaged mode replaces the clip
// rather than combining with it.
TClipMode ValidClipMode(TClipMode Mode) {
  const int value = static_cast<int>(Mode);
  return value >= static_cast<int>(TClipMode::cmAnd) && value <= static_cast<int>(TClipMode::cmCopy)
             ? Mode
             : TClipMode::cmCopy;
}

// cmCopy never arrives here from CombineClip, which replaces the clip itself for that mode; opOr
// is only the value the function falls back to.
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

}  // namespace

// Paths -----------------------------------------------------------------------

void TMetafileDevice::BeginPath() {
  // Starting a path throws away any earlier one, finished or not, along with its widened mark, so
  // the fill, stroke and clip calls below act only on this path.
  impl_->recording = true;
  impl_->figure_open = false;
  impl_->widened = false;
  impl_->path.Clear();
}

// Only recording stops; the path stays for FillPath, StrokePath, StrokeAndFillPath, SelectClipPath
// and WidenPath, each of which ignores the path while recording is still on.
void TMetafileDevice::EndPath() { impl_->recording = false; }

void TMetafileDevice::AbortPath() {
  impl_->recording = false;
  impl_->widened = false;
  impl_->path.Clear();
}

void TMetafileDevice::CloseFigure() {
  // This does nothing outside recording, or when no figure is open, such as right after a move or
  // after an earlier close.
  if (!impl_->recording || !impl_->figure_open) return;
  impl_->path.CloseFigure();
  impl_->figure_open = false;
}

void TMetafileDevice::WidenPath() {
  // The outline is not changed here: the mark makes FillPath paint the pen's shape,
  // StrokeAndFillPath skip its fill and SelectClipPath leave the clip alone.
  if (!impl_->recording) impl_->widened = true;
}

void TMetafileDevice::FillPath() {
  TImpl& impl = *impl_;
  // While recording, the call is ignored and the path is kept.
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
  // The path is used up even when nothing was drawn, so a second FillPath finds it empty.
  AbortPath();
}

void TMetafileDevice::StrokePath() {
  TImpl& impl = *impl_;
  if (impl.recording) return;
  if (impl.Visible() && !impl.path.Empty()) impl.StrokeCanvasPath(impl.path);
  AbortPath();
}

void TMetafileDevice::StrokeAndFillPath() {
  TImpl& impl = *impl_;
  if (impl.recording) return;
  if (impl.Visible() && !impl.path.Empty()) {
    // For a widened path only the stroke is drawn, since the pen's shape is the whole of the
    // widened figure.
    if (!impl.widened) impl.FillCanvasPath(impl.path, impl.FillRule(), impl.state.Brush);
    impl.StrokeCanvasPath(impl.path);
  }
  AbortPath();
}

void TMetafileDevice::SelectClipPath(TClipMode Mode) {
  TImpl& impl = *impl_;
  if (impl.recording) return;
  // A widened path leaves the clip as it was but is still discarded. Otherwise the path is kept as
  // an exact outline next to its pixel region, so a copy, or a first intersection, clips along the
  // smooth edge.
  if (!impl.widened) {
    TPixelRegion region = TPixelRegion::FromPath(impl.path, impl.FillRule(), impl.Surface());
    impl.CombineClip(std::move(region), impl.path, impl.FillRule(), Mode);
  }
  AbortPath();
}

// Clipping --------------------------------------------------------------------

void TMetafileDevice::TImpl::ApplyClip() {
  const TDeviceClip* clip = state.Clip.get();
  // Every change builds a new TDeviceClip, so pointer equality means the canvas already holds this
  // clip. clip_applied makes the first call set the canvas even when both pointers are null.
  if (clip_applied && state.Clip == applied_clip) return;
  if (clip == nullptr) {
    canvas.SetClipPath(nullptr, TFillRule::frAlternate);
  } else if (clip->Exact) {
    canvas.SetClipPath(&*clip->Exact, clip->Rule);
  } else {
    // A region without an exact outline is handed to the canvas as the outline of its rectangles.
    const TPath rects = clip->Region.ToPath();
    canvas.SetClipPath(&rects, TFillRule::frWinding);
  }
  applied_clip = state.Clip;
  clip_applied = true;
}

void TMetafileDevice::TImpl::SetClip(std::shared_ptr<const TDeviceClip> Clip) {
  state.Clip = std::move(Clip);
  ApplyClip();
}

void TMetafileDevice::TImpl::CombineClip(TPixelRegion Region, std::optional<TPath> Exact, TFillRule Rule,
                                         TClipMode Mode) {
  // The rule is to replace for cmCopy, to start from the whole surface when there is no clip yet,
  // and otherwise to combine with the present region.
  Mode = ValidClipMode(Mode);
  auto clip = std::make_shared<TDeviceClip>();
  if (Mode == TClipMode::cmCopy) {
    clip->Region = std::move(Region);
    clip->Exact = std::move(Exact);
    clip->Rule = Rule;
  } else if (!state.Clip) {
    // No clip yet: everything is inside.
    if (Mode == TClipMode::cmOr) return;
    if (Mode == TClipMode::cmAnd) {
      clip->Region = std::move(Region);
      clip->Exact = std::move(Exact);
      clip->Rule = Rule;
    } else {
      // XOR and difference act against the full surface; for example, cmDiff with a rectangle
      // leaves the surface minus that rectangle.
      clip->Region = TPixelRegion(Surface()).Combined(Region, RegionOperation(Mode));
    }
  } else {
    // Combining with an existing clip keeps pixel regions only; the new clip carries no exact
    // outline.
    clip->Region = state.Clip->Region.Combined(Region, RegionOperation(Mode));
  }
  SetClip(std::move(clip));
}

TPixelRegion TMetafileDevice::TImpl::RectsToRegion(std::span<const TRect> Rects, const TMatrix& Map) const {
  // When the mapping keeps edges on the axes, each rectangle maps to one pixel box. Its corners
  // are normalised because the map may flip, and boxes with non-finite corners are dropped.
  // Otherwise the rectangles are rasterised as a transformed winding path.
  if (AxisAligned(Map)) {
    std::vector<TRect> pixels;
    pixels.reserve(Rects.size());
    for (const TRect& rect : Rects) {
      const TRectF box = Normalized(Map.Map({double(rect.Left), double(rect.Top)}),
                                    Map.Map({double(rect.Right), double(rect.Bottom)}));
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

// Combines the rectangle between two corners (logical units) with the clip.
void TMetafileDevice::TImpl::CombineClipRect(TPointF Corner1, TPointF Corner2, TClipMode Mode) {
  const TRect rect{0, 0, 1, 1};
  const TMatrix full = Full();
  // The rectangle's corners in logical units, as a unit square mapped onto them.
  const TMatrix onto{Corner2.X - Corner1.X, 0, 0, Corner2.Y - Corner1.Y, Corner1.X, Corner1.Y};
  // The clip stays unchanged if either corner does not map to a finite canvas point.
  if (!Finite(full.Map(Corner1)) || !Finite(full.Map(Corner2))) return;
  CombineClip(RectsToRegion(std::span<const TRect>(&rect, 1), onto.Followed(full)), std::nullopt, TFillRule::frWinding,
              Mode);
}

void TMetafileDevice::IntersectClipRect(TPointF Corner1, TPointF Corner2) {
  impl_->CombineClipRect(Corner1, Corner2, TClipMode::cmAnd);
}

void TMetafileDevice::ExcludeClipRect(TPointF Corner1, TPointF Corner2) {
  impl_->CombineClipRect(Corner1, Corner2, TClipMode::cmDiff);
}

void TMetafileDevice::OffsetClipRegion(double X, double Y) {
  TImpl& impl = *impl_;
  if (!impl.state.Clip) return;
  const TMatrix full = impl.Full();
  // Only the linear part of Full() applies, because an offset is a vector. For example, a scale of
  // 2 on both axes with X=3 and Y=-1 shifts the clip by (6,-2).
  const TPointF shift{full.M11 * X + full.M21 * Y, full.M12 * X + full.M22 * Y};
  if (!Sane(shift)) return;
  // A copy is made so that ApplyClip's pointer check sees a change. The pixel region moves by the
  // rounded shift and the exact outline by the unrounded one.
  auto clip = std::make_shared<TDeviceClip>(*impl.state.Clip);
  clip->Region.Offset(RoundToPixel(shift.X), RoundToPixel(shift.Y));
  if (clip->Exact) clip->Exact->Transform(TMatrix{1, 0, 0, 1, shift.X, shift.Y});
  impl.SetClip(std::move(clip));
}

void TMetafileDevice::SelectClipRegion(const TGdiRegion* Region, TClipMode Mode) {
  TImpl& impl = *impl_;
  if (Region == nullptr) {
    // A null region removes the clip only in copy mode; every other mode leaves it as it is.
    if (ValidClipMode(Mode) == TClipMode::cmCopy) impl.SetClip(nullptr);
    return;
  }
  // The region's rectangles are mapped through playback here, whereas FillRegion and FrameRegion
  // map theirs through Full().
  impl.CombineClip(impl.RectsToRegion(Region->Rects, impl.playback), std::nullopt, TFillRule::frWinding, Mode);
}

// Regions ---------------------------------------------------------------------

void TMetafileDevice::FillRegion(const TGdiRegion& Region, const TGdiBrush& Brush) {
  TImpl& impl = *impl_;
  // Region fills are never added to a path being built; they are dropped while recording.
  if (impl.recording || !impl.Visible()) return;
  TPath shape;
  for (const TRect& rect : Region.Rects)
    AddRectangle(shape, TRectF{double(rect.Left), double(rect.Top), double(rect.Right), double(rect.Bottom)});
  shape.Transform(impl.Full());
  if (shape.Empty() || !Sane(shape)) return;
  impl.FillCanvasPath(shape, TFillRule::frWinding, Brush);
}

// Same as FillRegion, with the selected brush.
void TMetafileDevice::PaintRegion(const TGdiRegion& Region) { FillRegion(Region, impl_->state.Brush); }

void TMetafileDevice::FrameRegion(const TGdiRegion& Region, const TGdiBrush& Brush, double Width, double Height) {
  TImpl& impl = *impl_;
  if (impl.recording || !impl.Visible()) return;
  const TMatrix full = impl.Full();
  const TPixelRegion inside = impl.RectsToRegion(Region.Rects, full);
  if (inside.Empty()) return;
  // The frame is what an erosion by the frame's width and height removes.
  const TRect surface = impl.Surface();
  // The frame's thickness in pixels is the logical size times the mapping's scale, kept between 1
  // and the surface's size. For example, Width 2 with an x scale of 1.5 gives 3 pixels.
  const int across = std::clamp(RoundToPixel(std::abs(Width) * XScale(full)), 1, std::max(1, surface.Width()));
  const int down = std::clamp(RoundToPixel(std::abs(Height) * YScale(full)), 1, std::max(1, surface.Height()));
  TPixelRegion eroded = inside;
  // A pixel survives the erosion only if the pixels across to the left and right, and down above
  // and below, are also inside. Taking the eroded region from the original leaves bands across
  // wide at the sides and down tall at the top and bottom.
  for (const auto& [x, y] : {std::pair{across, 0}, std::pair{-across, 0}, std::pair{0, down}, std::pair{0, -down}}) {
    TPixelRegion moved = inside;
    moved.Offset(x, y);
    eroded = eroded.Combined(moved, TPixelRegion::TOperation::opAnd);
  }
  const TPath frame = inside.Combined(eroded, TPixelRegion::TOperation::opDiff).ToPath();
  if (!frame.Empty()) impl.FillCanvasPath(frame, TFillRule::frWinding, Brush);
}

}  // namespace dov
