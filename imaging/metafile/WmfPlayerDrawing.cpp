// The old-style metafile records that draw: lines and shapes, regions,
// text in the font's character set and bitmaps, with the reading of the
// bitmaps and text the records hold.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/Errors.h"
#include "imaging/LittleEndian.h"
#include "imaging/bmp_ico/BitmapFile.h"
#include "imaging/metafile/MetafileDevice.h"
#include "imaging/metafile/MetafileText.h"
#include "imaging/metafile/WmfPlayerImpl.h"

namespace dov::wmf {
namespace {

// An old device-dependent bitmap: type, width, height, bytes per row,
// planes and bits per pixel (one byte each), then the rows from the top.
constexpr std::size_t kBitmap16WidthOffset = 2;
constexpr std::size_t kBitmap16HeightOffset = 4;
constexpr std::size_t kBitmap16RowBytesOffset = 6;
constexpr std::size_t kBitmap16PlanesOffset = 8;
constexpr std::size_t kBitmap16BitsPixelOffset = 9;
constexpr std::size_t kBitmap16BitsOffset = 10;

// Text output options.
constexpr std::uint16_t kTextOptionsWithRect = kTextOpaque | kTextClipped;
// The advances hold a vertical advance after each horizontal one.
constexpr std::uint16_t kTextAdvancesWithY = 0x2000;

constexpr std::uint8_t kAnsiCharSet = 0;
constexpr char16_t kReplacementCharacter = 0xFFFD;

TRGBQuad Quad(TColor Color) {
  return TRGBQuad{std::uint8_t(GetBValue(Color)), std::uint8_t(GetGValue(Color)), std::uint8_t(GetRValue(Color)), 0};
}

// Cuts the source rectangle to the bitmap, moving the destination's edges
// with it so the scale stays; nothing when no pixel is left.
std::optional<std::pair<TRect, TBlit>> ClipToBitmap(TBlit Blit, const TBitmap& Bitmap) {
  if (Blit.SourceWidth < 0) {
    Blit.SourceX += Blit.SourceWidth;
    Blit.SourceWidth = -Blit.SourceWidth;
    Blit.DestCorner.X += Blit.DestSize.X;
    Blit.DestSize.X = -Blit.DestSize.X;
  }
  if (Blit.SourceHeight < 0) {
    Blit.SourceY += Blit.SourceHeight;
    Blit.SourceHeight = -Blit.SourceHeight;
    Blit.DestCorner.Y += Blit.DestSize.Y;
    Blit.DestSize.Y = -Blit.DestSize.Y;
  }
  if (Blit.SourceWidth == 0 || Blit.SourceHeight == 0) return std::nullopt;
  const double left = std::max(Blit.SourceX, 0.0);
  const double top = std::max(Blit.SourceY, 0.0);
  const double right = std::min(Blit.SourceX + Blit.SourceWidth, double(Bitmap.Width()));
  const double bottom = std::min(Blit.SourceY + Blit.SourceHeight, double(Bitmap.Height()));
  if (left >= right || top >= bottom) return std::nullopt;
  const double x_scale = Blit.DestSize.X / Blit.SourceWidth;
  const double y_scale = Blit.DestSize.Y / Blit.SourceHeight;
  TBlit clipped = Blit;
  clipped.DestCorner =
      TPointF{Blit.DestCorner.X + (left - Blit.SourceX) * x_scale, Blit.DestCorner.Y + (top - Blit.SourceY) * y_scale};
  clipped.DestSize = TPointF{(right - left) * x_scale, (bottom - top) * y_scale};
  const TRect source = Rect(std::int32_t(left), std::int32_t(top), std::int32_t(right), std::int32_t(bottom));
  return std::pair{source, clipped};
}

}  // namespace

// ---- Text in the font's character set ----

TDecodedText DecodeText(std::span<const std::uint8_t> Bytes, std::uint8_t CharSet) {
  std::vector<std::size_t> sources;
  const std::u16string text = DecodeAnsiText(Bytes, CharSet, &sources);
  TDecodedText decoded;
  if (sources.size() != text.size()) {
    decoded.Text = text;
    return decoded;
  }
  for (std::size_t unit = 0; unit < text.size();) {
    std::size_t next = unit + 1;
    while (next < text.size() && sources[next] == sources[unit]) ++next;
    const std::size_t first = std::min(sources[unit], Bytes.size());
    const std::size_t end = next < text.size() ? std::clamp(sources[next], first, Bytes.size()) : Bytes.size();
    if (text[unit] == kReplacementCharacter && CharSet != kAnsiCharSet) {
      for (std::size_t byte = first; byte < end; ++byte) {
        const std::u16string latin = DecodeAnsiText(Bytes.subspan(byte, 1), kAnsiCharSet);
        if (latin.empty()) continue;
        decoded.Text += latin;
        decoded.Bytes.push_back(1);
        decoded.Bytes.resize(decoded.Text.size(), 0);
      }
    } else {
      decoded.Text.append(text, unit, next - unit);
      decoded.Bytes.push_back(end - first);
      decoded.Bytes.resize(decoded.Text.size(), 0);
    }
    unit = next;
  }
  return decoded;
}

// ---- Bitmaps inside records ----

std::shared_ptr<const TBitmap> ReadBitmap16(std::span<const std::uint8_t> Bytes, std::size_t BitsOffset, TColor Fore,
                                            TColor Back) {
  if (Bytes.size() < BitsOffset) return nullptr;
  const int width = static_cast<std::int16_t>(Word16(Bytes, kBitmap16WidthOffset));
  const int height = static_cast<std::int16_t>(Word16(Bytes, kBitmap16HeightOffset));
  const std::size_t row_bytes = Word16(Bytes, kBitmap16RowBytesOffset);
  const int bits_per_pixel = Bytes[kBitmap16BitsPixelOffset];
  if (width <= 0 || height <= 0 || Bytes[kBitmap16PlanesOffset] != 1) return nullptr;
  if (bits_per_pixel != 1 && bits_per_pixel != 24 && bits_per_pixel != 32) return nullptr;
  const std::size_t used_row_bytes = (std::size_t(width) * bits_per_pixel + 7) / 8;
  if (row_bytes < used_row_bytes || (Bytes.size() - BitsOffset) / row_bytes < std::size_t(height)) return nullptr;

  auto bitmap = std::make_shared<TBitmap>();
  try {
    bitmap->SetPixelFormat(PixelFormatOf(bits_per_pixel));
    bitmap->SetSize(width, height);
  } catch (const Exception&) {
    return nullptr;
  }
  if (bits_per_pixel == 1) {
    const std::array<TRGBQuad, 2> colors = {Quad(Fore), Quad(Back)};
    bitmap->SetPalette(colors);
  }
  for (int y = 0; y < height; ++y)
    std::memcpy(bitmap->ScanLine(y), Bytes.data() + BitsOffset + std::size_t(y) * row_bytes, used_row_bytes);
  return bitmap;
}

// A device-independent bitmap inside a record, through the library's reader
// and its limits; nothing for one it refuses.
std::shared_ptr<const TBitmap> ReadRecordDib(std::span<const std::uint8_t> Bytes) {
  auto bitmap = std::make_shared<TBitmap>();
  try {
    ReadDib(Bytes, *bitmap, /*HeightHoldsMask=*/false);
  } catch (const Exception&) {
    return nullptr;
  }
  if (bitmap->Empty()) return nullptr;
  return bitmap;
}

// ---- Lines and shapes ----

void TWmfPlayer::Polygon(const TParams& Params) {
  const std::size_t count = Params.Word(0);
  if (Params.Words() < 1 + 2 * count) return;
  device_.Polygon(Params.Points(1, count));
}

void TWmfPlayer::Polyline(const TParams& Params) {
  const std::size_t count = Params.Word(0);
  if (Params.Words() < 1 + 2 * count) return;
  device_.Polyline(Params.Points(1, count));
}

// The number of polygons, the points of each, then all the points.
void TWmfPlayer::PolyPolygon(const TParams& Params) {
  const std::size_t polygons = Params.Word(0);
  if (Params.Words() < 1 + polygons) return;
  std::vector<std::uint32_t> counts(polygons);
  std::size_t points = 0;
  for (std::size_t i = 0; i < polygons; ++i) points += counts[i] = Params.Word(1 + i);
  if (Params.Words() < 1 + polygons + 2 * points) return;
  device_.PolyPolygon(Params.Points(1 + polygons, points), counts);
}

// ---- Regions ----

// The region's rectangles become the clip. They are logical units, as the
// picture's other coordinates: they go through the mapping as a path.
void TWmfPlayer::ClipTo(const TGdiRegion& Region) {
  device_.BeginPath();
  for (const TRect& rect : Region.Rects) {
    const std::array<TPointF, 4> corners = {
        TPointF{double(rect.Left), double(rect.Top)}, TPointF{double(rect.Right), double(rect.Top)},
        TPointF{double(rect.Right), double(rect.Bottom)}, TPointF{double(rect.Left), double(rect.Bottom)}};
    device_.Polygon(corners);
  }
  device_.EndPath();
  device_.SelectClipPath(TClipMode::cmCopy);
}

// A region that is not there lifts the clip, as selecting no region does.
void TWmfPlayer::SelectClipRegion(const TParams& Params) {
  if (const TGdiObject* region = ObjectOfKind(Params.Word(0), TGdiObject::TKind::Region)) return ClipTo(region->Region);
  device_.SelectClipRegion(nullptr, TClipMode::cmCopy);
}

void TWmfPlayer::FillRegion(const TParams& Params) {
  const TGdiObject* region = ObjectOfKind(Params.Word(0), TGdiObject::TKind::Region);
  const TGdiObject* brush = ObjectOfKind(Params.Word(1), TGdiObject::TKind::Brush);
  if (region != nullptr && brush != nullptr) device_.FillRegion(region->Region, brush->Brush);
}

// Region, brush, then the frame's height and width.
void TWmfPlayer::FrameRegion(const TParams& Params) {
  const TGdiObject* region = ObjectOfKind(Params.Word(0), TGdiObject::TKind::Region);
  const TGdiObject* brush = ObjectOfKind(Params.Word(1), TGdiObject::TKind::Brush);
  if (region != nullptr && brush != nullptr)
    device_.FrameRegion(region->Region, brush->Brush, Params.Int(3), Params.Int(2));
}

void TWmfPlayer::PaintRegion(const TParams& Params) {
  if (const TGdiObject* region = ObjectOfKind(Params.Word(0), TGdiObject::TKind::Region))
    device_.PaintRegion(region->Region);
}

// ---- Text ----

// ByteAdvances, when given, hold one advance per byte of the string; a
// character of two bytes advances by both.
void TWmfPlayer::Text(TPointF Point, std::span<const std::uint8_t> Bytes, std::span<const double> ByteAdvances,
                      std::uint32_t Options, const std::optional<std::pair<TPointF, TPointF>>& Rect) {
  const TDecodedText decoded = DecodeText(Bytes, device_.TextCharSet());
  std::vector<double> advances;
  if (!ByteAdvances.empty()) {
    std::size_t byte = 0;
    for (const std::size_t length : decoded.Bytes) {
      double advance = 0;
      for (std::size_t i = 0; i < length && byte + i < ByteAdvances.size(); ++i) advance += ByteAdvances[byte + i];
      advances.push_back(advance);
      byte += length;
    }
  }
  device_.TextOut(Point, decoded.Text, advances, Options, Rect);
}

// Length, the string (padded to whole words), then y and x.
void TWmfPlayer::TextOut(const TParams& Params) {
  const std::size_t length = Params.Word(0);
  const std::size_t string_words = (length + 1) / 2;
  if (Params.Words() < 3 + string_words) return;
  Text(Params.YX(1 + string_words), Params.From(1).first(length), {}, 0, std::nullopt);
}

// y, x, length, options, the rectangle when the options use one, the string
// (padded to whole words) and an advance per byte when there is room for
// them (with a vertical one after each when the options say so).
void TWmfPlayer::ExtTextOut(const TParams& Params) {
  constexpr std::size_t kRectWords = 4;
  const TPointF point{double(Params.Int(1)), double(Params.Int(0))};
  const std::size_t length = Params.Word(2);
  const std::uint16_t options = Params.Word(3);
  const std::size_t string_words = (length + 1) / 2;
  std::size_t at = 4;
  std::optional<std::pair<TPointF, TPointF>> rect;
  // Some writers set the options without the rectangle: only a record with
  // room for both has one.
  if ((options & kTextOptionsWithRect) != 0 && Params.Words() >= at + kRectWords + string_words) {
    rect = std::pair{TPointF{double(Params.Int(at)), double(Params.Int(at + 1))},
                     TPointF{double(Params.Int(at + 2)), double(Params.Int(at + 3))}};
    at += kRectWords;
  }
  if (Params.Words() < at + string_words) return;
  const std::span<const std::uint8_t> bytes = Params.From(at).first(length);
  at += string_words;
  const std::size_t stride = (options & kTextAdvancesWithY) != 0 ? 2 : 1;
  std::vector<double> advances;
  if (length > 0 && Params.Words() >= at + stride * length) {
    advances.resize(length);
    for (std::size_t i = 0; i < length; ++i) advances[i] = Params.Int(at + stride * i);
  }
  Text(point, bytes, advances, options & kTextOptionsWithRect, rect);
}

// ---- Bitmaps ----

void TWmfPlayer::DrawBitmap(const std::shared_ptr<const TBitmap>& Bitmap, const TBlit& Blit,
                            std::uint32_t RasterOperation) {
  if (Bitmap == nullptr) return;
  if (const auto clipped = ClipToBitmap(Blit, *Bitmap))
    device_.StretchBlt(clipped->second.DestCorner, clipped->second.DestSize, *Bitmap, clipped->first, RasterOperation);
}

// With a bitmap: operation, source y and x, height, width, destination y
// and x, the bitmap. Without: a reserved word stands before the height and
// only the operation's pattern part paints.
void TWmfPlayer::BitBlt(const TParams& Params) {
  constexpr std::size_t kWordsWithoutBitmap = fnBitBlt >> 8;
  if (Params.Words() == kWordsWithoutBitmap) return device_.PatBlt(Params.YX(7), Params.YX(5), Params.Long(0));
  const TPointF size = Params.YX(4);
  const auto bitmap = ReadBitmap16(Params.From(8), kBitmap16BitsOffset, state_.TextColor, state_.BkColor);
  DrawBitmap(bitmap, TBlit{double(Params.Int(3)), double(Params.Int(2)), size.X, size.Y, Params.YX(6), size},
             Params.Long(0));
}

// Operation, source height, width, y, x, destination height, width, y, x,
// the bitmap; without one a reserved word stands before the destination.
void TWmfPlayer::StretchBlt(const TParams& Params) {
  constexpr std::size_t kWordsWithoutBitmap = fnStretchBlt >> 8;
  if (Params.Words() == kWordsWithoutBitmap) return device_.PatBlt(Params.YX(9), Params.YX(7), Params.Long(0));
  const TPointF source_size = Params.YX(2);
  const auto bitmap = ReadBitmap16(Params.From(10), kBitmap16BitsOffset, state_.TextColor, state_.BkColor);
  DrawBitmap(
      bitmap,
      TBlit{double(Params.Int(5)), double(Params.Int(4)), source_size.X, source_size.Y, Params.YX(8), Params.YX(6)},
      Params.Long(0));
}

// As BitBlt, with a device-independent bitmap whose rows count from the top
// (the source was a drawing surface).
void TWmfPlayer::DibBitBlt(const TParams& Params) {
  constexpr std::size_t kWordsWithoutBitmap = fnDibBitBlt >> 8;
  if (Params.Words() == kWordsWithoutBitmap) return device_.PatBlt(Params.YX(7), Params.YX(5), Params.Long(0));
  const TPointF size = Params.YX(4);
  DrawBitmap(ReadRecordDib(Params.From(8)),
             TBlit{double(Params.Int(3)), double(Params.Int(2)), size.X, size.Y, Params.YX(6), size}, Params.Long(0));
}

void TWmfPlayer::DibStretchBlt(const TParams& Params) {
  constexpr std::size_t kWordsWithoutBitmap = fnDibStretchBlt >> 8;
  if (Params.Words() == kWordsWithoutBitmap) return device_.PatBlt(Params.YX(9), Params.YX(7), Params.Long(0));
  const TPointF source_size = Params.YX(2);
  DrawBitmap(
      ReadRecordDib(Params.From(10)),
      TBlit{double(Params.Int(5)), double(Params.Int(4)), source_size.X, source_size.Y, Params.YX(8), Params.YX(6)},
      Params.Long(0));
}

// The bitmap-to-device records give the source's y from the bottom row of a
// bitmap stored bottom-up.
void TWmfPlayer::DrawDibFromBottom(std::span<const std::uint8_t> Dib, TBlit Blit, std::uint32_t RasterOperation) {
  const std::optional<TDibInfo> info = PeekDib(Dib, /*HeightHoldsMask=*/false);
  if (!info) return;
  if (!info->TopDown) Blit.SourceY = double(info->Height) - Blit.SourceY - Blit.SourceHeight;
  DrawBitmap(ReadRecordDib(Dib), Blit, RasterOperation);
}

// Operation, colour usage, source height, width, y, x, destination height,
// width, y, x, the bitmap.
void TWmfPlayer::StretchDib(const TParams& Params) {
  if (Params.Word(2) != kDibRgbColors) return;
  const TPointF source_size = Params.YX(3);
  DrawDibFromBottom(
      Params.From(11),
      TBlit{double(Params.Int(6)), double(Params.Int(5)), source_size.X, source_size.Y, Params.YX(9), Params.YX(7)},
      Params.Long(0));
}

// Colour usage, scan count, first scan, source y and x, height, width,
// destination y and x, the bitmap: pixel for logical unit. The scans are
// taken to be the whole bitmap.
void TWmfPlayer::SetDibToDev(const TParams& Params) {
  constexpr std::uint32_t kSourceCopy = 0x00CC0020;
  if (Params.Word(0) != kDibRgbColors) return;
  const TPointF size = Params.YX(5);
  DrawDibFromBottom(Params.From(9),
                    TBlit{double(Params.Int(4)), double(Params.Int(3)), size.X, size.Y, Params.YX(7), size},
                    kSourceCopy);
}

}  // namespace dov::wmf
