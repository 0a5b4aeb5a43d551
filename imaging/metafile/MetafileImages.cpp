// TMetafileDevice: bitmaps drawn with a raster operation, blended with an
// alpha, a transparent colour or a mask, and colour gradients.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "imaging/BitmapPixels.h"
#include "imaging/metafile/MetafileDevice.h"
#include "imaging/metafile/MetafileDeviceImpl.h"

namespace dov {
using namespace metafile;

namespace {

// The largest bitmap built for a blended draw (pixels).
constexpr std::int64_t kMaxBlendPixels = std::int64_t{1} << 26;

// Raster operations of the bitmap calls: the whole code of a plain copy,
// and the operation bytes (bits 16-23) of the others.
constexpr std::uint32_t kSrcCopyOperation = 0x00CC0020;
// Only the operation byte chooses the handling; a plain copy's code masks to 0x00CC0000, which
// matches none of the named codes, so StretchBlt draws it as a copy.
constexpr std::uint32_t kRopCodeMask = 0x00FF0000;
// Codes that do not read the source go to PatBlt; of those that do, these three pick a canvas
// operation other than copy.
constexpr std::uint32_t kSrcAnd = 0x00880000, kSrcPaint = 0x00EE0000, kSrcInvert = 0x00660000, kPatCopy = 0x00F00000,
                        kPatInvert = 0x005A0000, kBlackness = 0x00000000, kWhiteness = 0x00FF0000,
                        kDstInvert = 0x00550000, kDstCopy = 0x00AA0000;

// The part of Source (bitmap pixels) that lies inside Bitmap.
TRect PartInside(const TRect& Source, const TBitmap& Bitmap) {
  // Clips Source to columns 0 to Width and rows 0 to Height; the result is empty when Source lies
  // wholly outside.
  return TRect{std::max(Source.Left, 0), std::max(Source.Top, 0), std::min(Source.Right, Bitmap.Width()),
               std::min(Source.Bottom, Bitmap.Height())};
}

// Upper bounds on rectangle gradient bands and on triangle steps per side, so a triangle makes at
// most 16 * 16 = 256 pieces.
constexpr int kMaxGradientBands = 256;
constexpr int kMaxTriangleSteps = 16;
// Gradient pieces one playing draws at most; beyond, each gradient is one
// flat piece, so a file of many gradients costs work in its size only.
constexpr std::int64_t kMaxGradientPieces = std::int64_t{1} << 16;
// The target length in device pixels of one triangle piece's side.
constexpr double kTriangleStepPixels = 8;

}  // namespace

// Bitmaps ---------------------------------------------------------------------

std::optional<TMetafileDevice::TImpl::TDestination> TMetafileDevice::TImpl::Destination(TPointF Corner,
                                                                                        TPointF Size) const {
  // Maps three corners of the logical rectangle; the fourth follows as a parallelogram. Gives
  // nullopt when any mapped corner fails Sane.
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
  if (!Visible() || Bitmap.Empty() || Source.IsEmpty()) return;
  const std::optional<TDestination> destination = Destination(Corner, Size);
  if (!destination) return;
  const TDestination& d = *destination;
  // A top edge that is not horizontal or a left edge that is not vertical means rotation or shear;
  // the bitmap is then copied without alpha.
  if (d.TopRight.Y != d.TopLeft.Y || d.BottomLeft.X != d.TopLeft.X) {
    canvas.DrawBitmap(Bitmap, Source, d.TopLeft, d.TopRight, d.BottomLeft, TRasterOperation::roCopy);
    return;
  }
  // Mapped corners may be swapped by a mirroring transform; the extents are normalised and the
  // mirroring remembered for sampling.
  const double x0 = std::min(d.TopLeft.X, d.TopRight.X), x1 = std::max(d.TopLeft.X, d.TopRight.X);
  const double y0 = std::min(d.TopLeft.Y, d.BottomLeft.Y), y1 = std::max(d.TopLeft.Y, d.BottomLeft.Y);
  const bool mirror_x = d.TopRight.X < d.TopLeft.X, mirror_y = d.BottomLeft.Y < d.TopLeft.Y;
  TRect pixels{RoundToPixel(x0), RoundToPixel(y0), RoundToPixel(x1), RoundToPixel(y1)};
  // Work is cut to the surface and the clip's bounding box, so only pixels that can show are
  // built.
  TRect limit = Surface();
  if (state.Clip) {
    const TRect bounds = state.Clip->Region.Bounds();
    limit = TRect{std::max(limit.Left, bounds.Left), std::max(limit.Top, bounds.Top),
                  std::min(limit.Right, bounds.Right), std::min(limit.Bottom, bounds.Bottom)};
  }
  // Kept to tell a destination that rounds to nothing before any clipping.
  const TRect full_pixels = pixels;
  pixels = TRect{std::max(pixels.Left, limit.Left), std::max(pixels.Top, limit.Top),
                 std::min(pixels.Right, limit.Right), std::min(pixels.Bottom, limit.Bottom)};
  if (pixels.IsEmpty() || full_pixels.IsEmpty()) return;
  // Bounds the two bitmaps built below to 2^26 pixels each.
  if (std::int64_t{pixels.Width()} * pixels.Height() > kMaxBlendPixels) return;

  TBitmap image, mask;
  // Allocation may throw; the draw is then skipped.
  try {
    image.SetSize(pixels.Width(), pixels.Height());
    mask.SetPixelFormat(TPixelFormat::pf8bit);
    mask.SetSize(pixels.Width(), pixels.Height());
  } catch (const std::exception&) {
    return;
  }
  // One source column per destination column, sampled at pixel centres and computed once for all
  // rows. Source width 10 over x0 = 0, x1 = 20: scale 0.5, column 5 gives offset 2.75, source
  // column Source.Left + 2; mirrored, 10 - 2.75 = 7.25 gives column 7.
  std::vector<int> columns(static_cast<std::size_t>(pixels.Width()));
  const double scale_x = double(Source.Width()) / (x1 - x0), scale_y = double(Source.Height()) / (y1 - y0);
  for (int x = pixels.Left; x < pixels.Right; ++x) {
    double offset = (x + kPixelCentre - x0) * scale_x;
    if (mirror_x) offset = Source.Width() - offset;
    // The clamp keeps rounding at the far edge inside Source.
    columns[std::size_t(x - pixels.Left)] =
        std::clamp(Source.Left + int(std::floor(offset)), Source.Left, Source.Right - 1);
  }
  const TRowReader reader(Bitmap);
  std::vector<TBGRA> row(columns.size());
  for (int y = pixels.Top; y < pixels.Bottom; ++y) {
    double offset = (y + kPixelCentre - y0) * scale_y;
    if (mirror_y) offset = Source.Height() - offset;
    const int source_y = std::clamp(Source.Top + int(std::floor(offset)), Source.Top, Source.Bottom - 1);
    reader.Read(source_y, columns.data(), int(columns.size()), row.data());
    std::uint8_t* out = image.ScanLine(y - pixels.Top);
    std::uint8_t* out_mask = mask.ScanLine(y - pixels.Top);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      TBGRA color = row[i];
      // AlphaOf may rewrite the colour, as AlphaBlend does for premultiplied pixels, before it is
      // stored.
      const std::uint8_t alpha = AlphaOf(columns[i], source_y, color);
      // Three bytes per pixel, lowest colour byte first.
      out[3 * i] = std::uint8_t(color);
      out[3 * i + 1] = std::uint8_t(color >> 8);
      out[3 * i + 2] = std::uint8_t(color >> 16);
      // The mask holds the complement of alpha: alpha 255 gives mask 0, alpha 0 gives 255.
      out_mask[i] = std::uint8_t(255 - alpha);
    }
  }
  canvas.DrawMasked(pixels.Left, pixels.Top, image, mask);
}

// Codes that ignore the source go to PatBlt before any other check; PatBlt does its own recording
// and visibility checks.
void TMetafileDevice::StretchBlt(TPointF DestCorner, TPointF DestSize, const TBitmap& Bitmap, const TRect& Source,
                                 std::uint32_t RasterOperation) {
  TImpl& impl = *impl_;
  const std::uint32_t code = RasterOperation & kRopCodeMask;
  if (code == kPatCopy || code == kPatInvert || code == kBlackness || code == kWhiteness || code == kDstInvert ||
      code == kDstCopy) {
    return PatBlt(DestCorner, DestSize, RasterOperation);
  }
  if (impl.recording || !impl.Visible() || Bitmap.Empty()) return;
  // The part of the source inside the bitmap, and the destination shrunk
  // with it.
  const TRect inside = PartInside(Source, Bitmap);
  // An empty Source is refused here, also keeping its width and height from being divisors of zero
  // below.
  if (inside.IsEmpty() || Source.IsEmpty()) return;
  // Fractions of Source that the inside part starts and ends at. Source columns -10 to 10 in a
  // bitmap 8 wide: inside 0 to 8, fx0 = 10/20 = 0.5, fx1 = 18/20 = 0.9, so the destination moves
  // half its width across and keeps 0.4 of it.
  const double fx0 = double(inside.Left - Source.Left) / Source.Width();
  const double fx1 = double(inside.Right - Source.Left) / Source.Width();
  const double fy0 = double(inside.Top - Source.Top) / Source.Height();
  const double fy1 = double(inside.Bottom - Source.Top) / Source.Height();
  const TPointF corner{DestCorner.X + DestSize.X * fx0, DestCorner.Y + DestSize.Y * fy0};
  const TPointF size{DestSize.X * (fx1 - fx0), DestSize.Y * (fy1 - fy0)};
  const auto destination = impl.Destination(corner, size);
  if (!destination) return;
  // Any other code that reads the source draws as a copy.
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

void TMetafileDevice::PatBlt(TPointF Corner, TPointF Size, std::uint32_t RasterOperation) {
  TImpl& impl = *impl_;
  if (impl.recording || !impl.Visible()) return;
  const std::uint32_t code = RasterOperation & kRopCodeMask;
  if (code == kDstCopy || code == kDstInvert) return;  // what lies there stays
  const auto destination = impl.Destination(Corner, Size);
  if (!destination) return;
  // The fourth corner is TopRight moved by the left edge's vector, closing the parallelogram.
  const TPointF bottom_right = Add(destination->TopRight, {destination->BottomLeft.X - destination->TopLeft.X,
                                                           destination->BottomLeft.Y - destination->TopLeft.Y});
  const std::array<TPointF, 4> corners{destination->TopLeft, destination->TopRight, bottom_right,
                                       destination->BottomLeft};
  TPath shape;
  AddPolygon(shape, corners);
  // Blackness and whiteness ignore the brush; any other code fills with the current brush.
  if (code == kBlackness)
    impl.FillSolid(shape, clBlack);
  else if (code == kWhiteness)
    impl.FillSolid(shape, clWhite);
  else
    impl.FillCanvasPath(shape, TFillRule::frWinding, impl.state.Brush);
}

void TMetafileDevice::AlphaBlend(TPointF DestCorner, TPointF DestSize, const TBitmap& Bitmap, const TRect& Source,
                                 std::uint8_t ConstantAlpha, bool SourceAlpha) {
  if (impl_->recording || Bitmap.Empty()) return;
  // Per-pixel alpha applies only to 32-bit bitmaps with at least one nonzero alpha byte; an alpha
  // channel of all zeros is taken as no alpha channel, leaving the constant alpha alone.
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
  // Fully opaque with no per-pixel alpha is a plain copy.
  if (!per_pixel && ConstantAlpha == 255) return StretchBlt(DestCorner, DestSize, Bitmap, Source, kSrcCopyOperation);
  const TRect inside = PartInside(Source, Bitmap);
  if (inside != Source) return;  // the classic call refuses sources outside the bitmap
  impl_->DrawBlended(DestCorner, DestSize, Bitmap, Source, [&](int X, int Y, TBGRA& Color) -> std::uint8_t {
    if (!per_pixel) return ConstantAlpha;
    // X and Y are source bitmap coordinates, so the alpha is read straight from the bitmap.
    const int alpha = Bitmap.ScanLine(Y)[4 * X + 3];
    if (alpha == 0) return 0;
    // Colours come premultiplied by alpha.
    const auto unmultiply = [alpha](int Channel) { return std::min(255, Channel * 255 / alpha); };
    Color = MakeBGRA(unmultiply((Color >> 16) & 0xFF), unmultiply((Color >> 8) & 0xFF), unmultiply(Color & 0xFF));
    // The two alphas multiply: pixel alpha 128 at ConstantAlpha 128 gives 64. Unmultiplying
    // channel 64 at alpha 128 gives 127.
    return std::uint8_t(alpha * ConstantAlpha / 255);
  });
}

// Each pixel is fully transparent or fully opaque; there are no partial values.
void TMetafileDevice::TransparentBlt(TPointF DestCorner, TPointF DestSize, const TBitmap& Bitmap, const TRect& Source,
                                     TColor Transparent) {
  if (impl_->recording) return;
  const TColor key = ResolveColor(Transparent);
  const TBGRA key_pixel = MakeBGRA(GetRValue(key), GetGValue(key), GetBValue(key));
  const TRect inside = PartInside(Source, Bitmap);
  if (inside != Source) return;
  // The source pixel's alpha byte is forced on before comparing, so only the colour bytes decide.
  impl_->DrawBlended(DestCorner, DestSize, Bitmap, Source, [key_pixel](int, int, TBGRA& Color) -> std::uint8_t {
    return (Color | 0xFF000000u) == key_pixel ? 0 : 255;
  });
}

// The mask is read at the source offset plus MaskOrigin; pixels beyond the mask stay opaque.
void TMetafileDevice::MaskBlt(TPointF DestCorner, TPointF DestSize, const TBitmap& Bitmap, const TRect& Source,
                              const TBitmap& Mask, TPoint MaskOrigin) {
  if (impl_->recording) return;
  const TRect inside = PartInside(Source, Bitmap);
  if (inside != Source) return;
  const TRowReader mask_reader(Mask);
  impl_->DrawBlended(DestCorner, DestSize, Bitmap, Source, [&](int X, int Y, TBGRA&) -> std::uint8_t {
    // 64-bit sums so a large MaskOrigin cannot overflow int.
    const std::int64_t mx = std::int64_t{X} - Source.Left + MaskOrigin.X;
    const std::int64_t my = std::int64_t{Y} - Source.Top + MaskOrigin.Y;
    if (mx < 0 || my < 0 || mx >= Mask.Width() || my >= Mask.Height()) return 255;
    if (Mask.PixelFormat() == TPixelFormat::pf1bit) {
      // One bit per pixel, highest bit first: mask column 10 reads byte 1, bit 7 - 2 = 5; a set
      // bit is opaque.
      const std::uint8_t byte = Mask.ScanLine(int(my))[mx / 8];
      return (byte >> (7 - mx % 8) & 1) != 0 ? 255 : 0;
    }
    const int column = int(mx);
    TBGRA pixel = 0;
    mask_reader.Read(int(my), &column, 1, &pixel);
    // In other formats any non-black colour is opaque and black transparent.
    return (pixel & 0xFFFFFF) != 0 ? 255 : 0;
  });
}

// Gradients -------------------------------------------------------------------

namespace {

// Linear per channel, rounded: halfway between 0 and 255 gives lround(127.5) = 128.
TColor Mix(TColor From, TColor To, double T) {
  const auto channel = [T](int A, int B) { return int(std::lround(A + (B - A) * T)); };
  return RGBColor(channel(GetRValue(From), GetRValue(To)), channel(GetGValue(From), GetGValue(To)),
                  channel(GetBValue(From), GetBValue(To)));
}

// The largest channel difference; a gradient needs no more bands than that plus one, since more
// could not show new colours.
int ChannelSpread(TColor A, TColor B) {
  return std::max({std::abs(GetRValue(A) - GetRValue(B)), std::abs(GetGValue(A) - GetGValue(B)),
                   std::abs(GetBValue(A) - GetBValue(B))});
}

}  // namespace

void TMetafileDevice::GradientFillRect(const TGradientVertex& Corner1, const TGradientVertex& Corner2, bool Vertical) {
  TImpl& impl = *impl_;
  if (impl.recording || !impl.Visible()) return;
  const TMatrix full = impl.Full();
  const TRectF box = Normalized(Corner1.Point, Corner2.Point);
  if (!Sane(full.Map({box.Left, box.Top})) || !Sane(full.Map({box.Right, box.Bottom}))) return;
  // The colours run from the first corner's side to the other's.
  const TColor from = ResolveColor(Corner1.Color), to = ResolveColor(Corner2.Color);
  // The gradient's length along its direction in device pixels.
  const double length_pixels = Vertical ? (box.Bottom - box.Top) * YScale(full) : (box.Right - box.Left) * XScale(full);
  // 300 pixels from black to (100,0,0) gives min(300, 101) = 101 bands.
  int bands = std::clamp(std::min(static_cast<int>(std::ceil(length_pixels)), ChannelSpread(from, to) + 1), 1,
                         kMaxGradientBands);
  // The count runs over the whole playing in impl.gradient_pieces; once over the cap, each further
  // gradient is one flat band.
  if (impl.gradient_pieces > kMaxGradientPieces) bands = 1;
  impl.gradient_pieces += bands;
  // Normalized puts the smaller coordinate first; when Corner1 lies on the larger side the colour
  // parameter runs backwards.
  const bool reversed = Vertical ? Corner1.Point.Y > Corner2.Point.Y : Corner1.Point.X > Corner2.Point.X;
  for (int i = 0; i < bands; ++i) {
    const double t0 = double(i) / bands;
    // Each band reaches half a band into the next, which paints over it, so
    // no seam shows between them.
    const double t1 = std::min(1.0, (i + 1.5) / bands);
    // The band's colour is taken at its middle: with 4 bands, band 0 spans t 0 to 0.375 and takes
    // its colour at 0.125.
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
    // The band is built in logical units and then transformed, so rotation and scaling apply to
    // it.
    shape.Transform(full);
    impl.FillSolid(shape, Mix(from, to, reversed ? 1 - t : t));
  }
}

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
  // Longest side 100 pixels gives ceil(12.5) = 13; a channel spread of 5 gives 6; steps is 6.
  int steps = std::clamp(std::min(static_cast<int>(std::ceil(longest / kTriangleStepPixels)), spread + 1), 1,
                         kMaxTriangleSteps);
  if (impl.gradient_pieces > kMaxGradientPieces) steps = 1;
  // The grid has steps * (steps + 1) / 2 upward and steps * (steps - 1) / 2 downward pieces, steps
  // squared in all.
  impl.gradient_pieces += std::int64_t{steps} * steps;
  // Barycentric grid: point (i, j) is a + (b - a) i/steps + (c - a) j/steps.
  const auto at = [&](int I, int J) {
    const double u = double(I) / steps, v = double(J) / steps;
    return TPointF{a.X + (b.X - a.X) * u + (c.X - a.X) * v, a.Y + (b.Y - a.Y) * u + (c.Y - a.Y) * v};
  };
  // Weights: w for a's colour, U for b's, V for c's.
  const auto color_at = [&](double U, double V) {
    const double w = 1 - U - V;
    return RGBColor(int(std::lround(GetRValue(ca) * w + GetRValue(cb) * U + GetRValue(cc) * V)),
                    int(std::lround(GetGValue(ca) * w + GetGValue(cb) * U + GetGValue(cc) * V)),
                    int(std::lround(GetBValue(ca) * w + GetBValue(cb) * U + GetBValue(cc) * V)));
  };
  TStroke seam;
  seam.Width = 0;
  const auto piece = [&](TPointF P, TPointF Q, TPointF R, TColor Color) {
    TPath shape;
    const std::array<TPointF, 3> corners{P, Q, R};
    AddPolygon(shape, corners);
    impl.FillSolid(shape, Color);
    // A hairline in the same colour covers the seams between the pieces.
    seam.Color = Color;
    // A single piece has no seams to cover.
    if (steps > 1) impl.canvas.StrokePath(shape, seam);
  };
  for (int i = 0; i < steps; ++i) {
    for (int j = 0; i + j < steps; ++j) {
      // The upward piece of cell (i, j), coloured at its centroid ((i + 1/3), (j + 1/3)) / steps.
      piece(at(i, j), at(i + 1, j), at(i, j + 1), color_at((i + 1.0 / 3) / steps, (j + 1.0 / 3) / steps));
      // The downward piece fills the other half of the cell, only where that half lies inside the
      // triangle; its centroid is at ((i + 2/3), (j + 2/3)) / steps.
      if (i + j + 1 < steps)
        piece(at(i + 1, j), at(i + 1, j + 1), at(i, j + 1), color_at((i + 2.0 / 3) / steps, (j + 2.0 / 3) / steps));
    }
  }
}

}  // namespace dov
