// TMetafileDevice: construction, the objects table (with the stock
// objects), the mapping from logical units to canvas pixels, the modes and
// colours of the drawing state, and saving and restoring that state.
#include "imaging/metafile/MetafileDevice.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

#include "imaging/metafile/MetafileDeviceImpl.h"

namespace dov {
using namespace metafile;

namespace {

// CreateObject drops any index at or above this, so the objects table never holds more than 65536
// entries, whatever index a record names.
constexpr std::uint32_t kMaxObjects = 65536;
// SaveDC stops pushing once this many states are saved; later saves are lost, and a RestoreDC
// counts against the shorter stack.
constexpr std::size_t kMaxSavedStates = 1024;

// An index with this top bit set names a stock object by its low 31 bits, not a table entry;
// 0x80000004, for example, selects stock number 4, the black brush.
constexpr std::uint32_t kStockObjectFlag = 0x80000000u;
// Numbers 10 to 17 other than 15 select the default font; a number not named here, such as 9,
// changes nothing.
constexpr int kStockWhiteBrush = 0, kStockLightGrayBrush = 1, kStockGrayBrush = 2, kStockDarkGrayBrush = 3,
              kStockBlackBrush = 4, kStockNullBrush = 5, kStockWhitePen = 6, kStockBlackPen = 7, kStockNullPen = 8,
              kStockFirstFont = 10, kStockPalette = 15, kStockLastFont = 17, kStockDcBrush = 18, kStockDcPen = 19;

// Units per millimetre of the fixed mapping modes.
constexpr double kLoMetricPerMm = 10, kHiMetricPerMm = 100, kLoEnglishPerMm = 100 / kMillimetresPerInch,
                 kHiEnglishPerMm = 1000 / kMillimetresPerInch, kTwipsPerMm = 1440 / kMillimetresPerInch;

// Rejects matrices with a zero or non-finite determinant or a non-finite offset, so such a world
// transform leaves the previous one in place.
bool UsableMatrix(const TMatrix& M) {
  const double det = Determinant(M);
  return std::isfinite(M.Dx) && std::isfinite(M.Dy) && std::isfinite(det) && det != 0;
}

// Only the colour is set; every other field keeps TGdiBrush's defaults.
TGdiBrush SolidBrush(TColor Color) {
  TGdiBrush brush;
  brush.Color = Color;
  return brush;
}

TGdiPen SolidPen(TColor Color) {
  TGdiPen pen;
  pen.Color = Color;
  return pen;
}

TGdiFont DefaultFont() { return TGdiFont{}; }

}  // namespace

// Maps the reference rectangle onto the target by scale and offset: reference 0..100 by 0..50 into
// target 10..210 by 0..100 gives sx = sy = 2, Dx = 10, Dy = 0.
TMetafileDevice::TImpl::TImpl(TCanvas& Canvas, const TRectF& Reference, const TRectF& Target) : canvas(Canvas) {
  const double reference_width = Reference.Right - Reference.Left;
  const double reference_height = Reference.Bottom - Reference.Top;
  double sx = (Target.Right - Target.Left) / reference_width;
  double sy = (Target.Bottom - Target.Top) / reference_height;
  // A frame without width or height scales like its other side; a target
  // without them shrinks the picture to a line or a point.
  if (!std::isfinite(sx)) sx = std::isfinite(sy) ? std::abs(sy) : 1;
  // By now sx is finite, so a frame of no height takes the width's scale.
  if (!std::isfinite(sy)) sy = std::abs(sx);
  playback = TMatrix{sx, 0, 0, sy, Target.Left - Reference.Left * sx, Target.Top - Reference.Top * sy};
  // A huge reference origin times the scale can overflow to infinity; the identity is used
  // instead.
  if (!std::isfinite(playback.Dx) || !std::isfinite(playback.Dy)) playback = TMatrix{};
  target_diagonal = std::hypot(Target.Right - Target.Left, Target.Bottom - Target.Top);
}

// Logical X becomes ViewportOrg.X + (X − WindowOrg.X) × ViewportExt.X ÷ WindowExt.X; with window
// origin 0 and extent 1000, and viewport origin 20 and extent 500, X = 100 lands on 70.
TMatrix TMetafileDevice::TImpl::PageToDevice() const {
  const double sx = state.ViewportExt.X / state.WindowExt.X;
  const double sy = state.ViewportExt.Y / state.WindowExt.Y;
  return TMatrix{
      sx, 0, 0, sy, state.ViewportOrg.X - state.WindowOrg.X * sx, state.ViewportOrg.Y - state.WindowOrg.Y * sy};
}

// The window extent is the reference device's size in the mode's units, and the viewport extent
// its pixels with Y negated, so logical Y grows upward; 200 mm over 800 pixels in the 0.1 mm mode
// gives 2000 units over 800 pixels.
void TMetafileDevice::TImpl::SetFixedExtents(double UnitsPerMillimetre) {
  state.WindowExt = TPointF{device_millimetres.X * UnitsPerMillimetre, device_millimetres.Y * UnitsPerMillimetre};
  state.ViewportExt = TPointF{device_pixels.X, -device_pixels.Y};
}

// In the isotropic mode a logical unit is as long across as down: the
// viewport extent that would make it longer shrinks to match.
void TMetafileDevice::TImpl::FixIsotropic() {
  if (state.MapMode != TMapMode::mmIsotropic) return;
  // Millimetres one logical unit spans across the reference device; y_size is the same down it.
  const double x_size = std::abs(state.ViewportExt.X / state.WindowExt.X) * device_millimetres.X / device_pixels.X;
  const double y_size = std::abs(state.ViewportExt.Y / state.WindowExt.Y) * device_millimetres.Y / device_pixels.Y;
  // A zero or non-finite extent leaves the extents as they are, rather than scaling by NaN or
  // infinity.
  if (!std::isfinite(x_size) || !std::isfinite(y_size) || x_size == 0 || y_size == 0) return;
  // The longer unit is shrunk by a positive factor, so signs are kept: x_size 0.2 and y_size 0.1
  // halve ViewportExt.X.
  if (x_size > y_size)
    state.ViewportExt.X *= y_size / x_size;
  else
    state.ViewportExt.Y *= x_size / y_size;
}

TMetafileDevice::TMetafileDevice(TCanvas& Canvas, const TRectF& Reference, const TRectF& Target)
    : impl_(std::make_unique<TImpl>(Canvas, Reference, Target)) {}

// Lifts the canvas clip only when playback applied a non-null one, so the canvas is not left
// clipped.
TMetafileDevice::~TMetafileDevice() {
  if (impl_->clip_applied && impl_->applied_clip != nullptr) impl_->canvas.SetClipPath(nullptr, TFillRule::frAlternate);
}

void TMetafileDevice::SetReferenceDevice(TPointF Pixels, TPointF Millimetres) {
  // Any non-positive size fails, and so does NaN, since each comparison with it is false.
  if (!(Pixels.X > 0 && Pixels.Y > 0 && Millimetres.X > 0 && Millimetres.Y > 0)) return;
  // A product that overflows to infinity is refused as well; the previous reference device stays.
  if (!std::isfinite(Pixels.X * Pixels.Y * Millimetres.X * Millimetres.Y)) return;
  impl_->device_pixels = Pixels;
  impl_->device_millimetres = Millimetres;
}

// Objects ---------------------------------------------------------------------

void TMetafileDevice::CreateObject(std::uint32_t Index, TGdiObject Object) {
  // Indexes at or above the limit are dropped without notice; an existing index is replaced.
  if (Index >= kMaxObjects) return;
  impl_->objects[Index] = std::move(Object);
}

// The pointer refers into the table and is valid only while that entry is neither deleted nor
// replaced.
const TGdiObject* TMetafileDevice::Object(std::uint32_t Index) const {
  const auto found = impl_->objects.find(Index);
  return found == impl_->objects.end() ? nullptr : &found->second;
}

// A table object's pen, brush or font is copied into the state, so deleting it afterwards leaves
// the selection unchanged; an unknown index does nothing.
void TMetafileDevice::SelectObject(std::uint32_t Index) {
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
      // A selected region replaces the whole clip (copy mode) instead of being kept as the current
      // region.
      const TGdiRegion region = object->Region;
      SelectClipRegion(&region, TClipMode::cmCopy);
      break;
    }
    case TGdiObject::TKind::Other:
      break;
  }
}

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
    // The DC brush and pen are given fixed colours, white and black; no DC colour is kept.
    case kStockDcBrush:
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

// Erasing an absent index does nothing; states that selected the object keep their copies.
void TMetafileDevice::DeleteObject(std::uint32_t Index) { impl_->objects.erase(Index); }

// Mapping ---------------------------------------------------------------------

void TMetafileDevice::SetMapMode(TMapMode Mode) {
  TState& state = impl_->state;
  switch (Mode) {
    case TMapMode::mmText:
      // One logical unit is one device unit in both directions.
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
      // Choosing isotropic again keeps the extents already set; otherwise the 0.1 mm extents are
      // the starting point.
      if (state.MapMode == TMapMode::mmIsotropic) return;
      impl_->SetFixedExtents(kLoMetricPerMm);
      break;
    case TMapMode::mmAnisotropic:
      break;  // keeps the extents it finds
    // An unknown mode leaves both the mode and the extents unchanged.
    default:
      return;
  }
  state.MapMode = Mode;
}

namespace {
// Only these two modes let SetWindowExt and SetViewportExt change the extents.
bool ScalableMode(TMapMode Mode) { return Mode == TMapMode::mmIsotropic || Mode == TMapMode::mmAnisotropic; }
bool UsableExtent(double X, double Y) { return X != 0 && Y != 0 && std::isfinite(X) && std::isfinite(Y); }
}  // namespace

void TMetafileDevice::SetWindowOrg(double X, double Y) {
  if (std::isfinite(X) && std::isfinite(Y)) impl_->state.WindowOrg = TPointF{X, Y};
}

void TMetafileDevice::SetViewportOrg(double X, double Y) {
  if (std::isfinite(X) && std::isfinite(Y)) impl_->state.ViewportOrg = TPointF{X, Y};
}

// Every call refits the isotropic extents, so after setting the window extent and then the
// viewport extent, the viewport holds the result.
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

// Goes through SetWindowOrg, so a sum that overflows is ignored.
void TMetafileDevice::OffsetWindowOrg(double X, double Y) {
  const TPointF& origin = impl_->state.WindowOrg;
  SetWindowOrg(origin.X + X, origin.Y + Y);
}

void TMetafileDevice::OffsetViewportOrg(double X, double Y) {
  const TPointF& origin = impl_->state.ViewportOrg;
  SetViewportOrg(origin.X + X, origin.Y + Y);
}

void TMetafileDevice::ScaleWindowExt(double XNum, double XDenom, double YNum, double YDenom) {
  const TPointF& extent = impl_->state.WindowExt;
  // A zero denominator is ignored; a zero numerator yields a zero extent, which SetWindowExt
  // refuses.
  if (XDenom == 0 || YDenom == 0) return;
  SetWindowExt(extent.X * XNum / XDenom, extent.Y * YNum / YDenom);
}

void TMetafileDevice::ScaleViewportExt(double XNum, double XDenom, double YNum, double YDenom) {
  const TPointF& extent = impl_->state.ViewportExt;
  if (XDenom == 0 || YDenom == 0) return;
  SetViewportExt(extent.X * XNum / XDenom, extent.Y * YNum / YDenom);
}

void TMetafileDevice::SetWorldTransform(const TMatrix& Matrix) {
  if (UsableMatrix(Matrix)) impl_->state.World = Matrix;
}

void TMetafileDevice::ModifyWorldTransform(const TMatrix& Matrix, std::uint32_t Mode) {
  // Any other mode is ignored; only the identity case skips the usability check.
  constexpr std::uint32_t kIdentity = 1, kLeftMultiply = 2, kRightMultiply = 3, kSet = 4;
  TMatrix& world = impl_->state.World;
  switch (Mode) {
    case kIdentity:
      world = TMatrix{};
      break;
    case kLeftMultiply:
      // The record's matrix stands on the left of the current one here and on the right in the
      // next case; a product that is not usable leaves the world transform unchanged.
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
  if (impl_->saved.size() < kMaxSavedStates) impl_->saved.push_back(impl_->state);
}

void TMetafileDevice::RestoreDC(int Number) {
  auto& saved = impl_->saved;
  const auto depth = static_cast<std::int64_t>(saved.size());
  // A negative number counts back from the newest save (−1 is the last), a positive one counts
  // from the oldest (1 is the first); with three saved, −2 and 2 both give index 1.
  const std::int64_t target = Number < 0 ? depth + Number : std::int64_t{Number} - 1;
  // Zero or an out-of-range number leaves both the state and the stack untouched.
  if (Number == 0 || target < 0 || target >= depth) return;
  impl_->state = std::move(saved[static_cast<std::size_t>(target)]);
  // The restored state and every later one leave the stack, so a depth of 3 restored to index 1
  // keeps one saved state.
  saved.resize(static_cast<std::size_t>(target));
  // The restored state may hold another clip, so it is applied to the canvas again.
  impl_->ApplyClip();
}

void TMetafileDevice::SetTextColor(TColor Color) { impl_->state.TextColor = Color; }
void TMetafileDevice::SetBkColor(TColor Color) { impl_->state.BkColor = Color; }
void TMetafileDevice::SetBkMode(int Mode) {
  // Values other than these two are ignored and the mode stays.
  if (Mode == 1 || Mode == kBkOpaque) impl_->state.BkMode = Mode;
}
void TMetafileDevice::SetTextAlign(std::uint32_t Align) { impl_->state.TextAlign = Align; }
void TMetafileDevice::SetPolyFillMode(int Mode) {
  if (Mode == 1 || Mode == kFillWinding) impl_->state.PolyFillMode = Mode;
}
void TMetafileDevice::SetArcDirection(int Direction) {
  if (Direction == 1 || Direction == kArcClockwise) impl_->state.ArcDirection = Direction;
}
void TMetafileDevice::SetROP2(int Operation) {
  constexpr int kFirstRop2 = 1, kLastRop2 = 16;
  // Only mix modes 1 to 16 are taken; others keep the current one.
  if (Operation >= kFirstRop2 && Operation <= kLastRop2) impl_->state.Rop2 = Operation;
}
void TMetafileDevice::SetMiterLimit(double Limit) {
  // Limits below 1 or not finite are ignored.
  if (std::isfinite(Limit) && Limit >= 1) impl_->state.MiterLimit = Limit;
}
void TMetafileDevice::SetTextCharacterExtra(double Extra) {
  if (std::isfinite(Extra)) impl_->state.CharacterExtra = Extra;
}

}  // namespace dov
