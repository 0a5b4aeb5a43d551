// The enhanced metafile records that draw: lines, curves and shapes, text,
// regions (also as the clip), bitmaps and gradients, with the reading of the
// points and bitmaps the records hold.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/Errors.h"
#include "imaging/LittleEndian.h"
#include "imaging/Streams.h"
#include "imaging/bmp_ico/BitmapFile.h"
#include "imaging/metafile/EmfPlayerImpl.h"
#include "imaging/metafile/MetafileDevice.h"
#include "imaging/metafile/MetafileText.h"

namespace dov::emf {
namespace {

// A POINTL is two 32-bit values and a POINTS is two 16-bit values.
constexpr std::size_t kPointLSize = 8, kPointSSize = 4;

// Text fields.
constexpr std::uint32_t kTextNoRect = 0x100, kTextSmallChars = 0x200, kTextPdy = 0x2000, kTextGlyphIndex = 0x10;
// EMRTEXT layout: reference point (8), character count (4), string offset (4), options (4),
// rectangle (16) and advance offset (4).
constexpr std::size_t kEmrTextSize = 40;

// Raster operations.
constexpr std::uint32_t kSrcCopy = 0x00CC0020;

// Gradient fill modes.
constexpr std::uint32_t kGradientRectV = 1, kGradientTriangle = 2;  // 0: across
// Each vertex is a POINTL followed by 16-bit red, green and blue channels and a fourth channel,
// which is not read.
constexpr std::size_t kTriVertexSize = 16;

// Count is 64-bit, so Count * size cannot overflow. The whole run is checked before anything is
// reserved, so a huge count in a short record fails without a large allocation.
std::optional<std::vector<TPointF>> ReadPoints(const TRecord& Record, std::size_t Offset, std::uint64_t Count,
                                               bool Small) {
  const std::size_t size = Small ? kPointSSize : kPointLSize;
  if (!Record.Has(Offset, Count * size)) return std::nullopt;
  std::vector<TPointF> points;
  points.reserve(static_cast<std::size_t>(Count));
  for (std::size_t i = 0; i < Count; ++i)
    points.push_back(Small ? Record.PointS(Offset + i * size) : Record.PointL(Offset + i * size));
  return points;
}

// Source rectangles given with negative sizes mirror the destination.
void Normalize(TRect& Source, TPointF& Corner, TPointF& Size) {
  if (Source.Right < Source.Left) {
    std::swap(Source.Left, Source.Right);
    Corner.X += Size.X;
    Size.X = -Size.X;
  }
  if (Source.Bottom < Source.Top) {
    std::swap(Source.Top, Source.Bottom);
    Corner.Y += Size.Y;
    Size.Y = -Size.Y;
  }
}

// Writes little-endian. The caller must have sized Bytes to hold Offset + 4.
void SetWord32(std::vector<std::uint8_t>& Bytes, std::size_t Offset, std::uint32_t Value) {
  for (std::size_t i = 0; i < 4; ++i) Bytes[Offset + i] = std::uint8_t(Value >> (8 * i));
}

// Keeps sums made in 64 bits inside the range of TRect's 32-bit fields.
std::int32_t Clamped(std::int64_t Value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(Value, INT32_MIN, INT32_MAX));
}

}  // namespace

// Wraps the record's header block and bits in a bitmap file held in memory and reads that. Rows,
// when given, replaces the height in the copied header so that a record holding only some rows
// still reads. Any failure gives nullopt.
std::optional<TDib> ReadRecordDib(const TRecord& Record, std::uint32_t InfoOffset, std::uint32_t InfoSize,
                                  std::uint32_t BitsOffset, std::uint32_t BitsSize, std::optional<std::int32_t> Rows) {
  constexpr std::size_t kFileHeaderSize = 14, kOffBitsField = 10, kHeaderSizeField = 4, kHeightOffset = 8,
                        kInfoHeaderSize = 40;
  const auto info = Record.Slice(InfoOffset, InfoSize);
  const auto bits = Record.Slice(BitsOffset, BitsSize);
  // The header's own size word must fit inside the block.
  if (!info || !bits || info->size() < kHeaderSizeField || Word32(*info, 0) > info->size()) return std::nullopt;
  // The header block may be longer than the header and colour table, with
  // the bits at their own offset behind padding. As a bitmap file whose
  // header points at the bits, the file reader takes the header and colour
  // table from the start of the block and the pixels from the bits, and
  // never reads the padding as either.
  std::vector<std::uint8_t> file(kFileHeaderSize, 0);
  file[0] = 'B';
  file[1] = 'M';
  // The pixel offset points just past the copied block. For example, a 40-byte header with a
  // 1024-byte colour table gives 14 + 1064 = 1078.
  SetWord32(file, kOffBitsField, static_cast<std::uint32_t>(kFileHeaderSize + info->size()));
  file.insert(file.end(), info->begin(), info->end());
  // A record may hold only some rows of the bitmap its header describes.
  if (Rows && info->size() >= kInfoHeaderSize && Word32(*info, 0) >= kInfoHeaderSize) {
    const auto height = static_cast<std::int32_t>(Word32(*info, kHeightOffset));
    SetWord32(file, kFileHeaderSize + kHeightOffset, static_cast<std::uint32_t>(height < 0 ? -*Rows : *Rows));
  }
  file.insert(file.end(), bits->begin(), bits->end());
  // Reading the header first gives the row order the caller needs to pick source rows.
  const std::optional<TDibInfo> header = PeekDib(std::span(file).subspan(kFileHeaderSize), false);
  if (!header) return std::nullopt;
  TDib result{std::make_shared<TBitmap>(), header->TopDown};
  // A bitmap the file reader rejects only drops this record, not the rest of the playback.
  try {
    TCustomMemoryStream stream(file.data(), static_cast<std::int64_t>(file.size()));
    ReadBitmapFile(stream, *result.Bitmap);
  } catch (const Exception&) {
    return std::nullopt;
  }
  return result;
}

// After the bounds comes a point count, then the points. Type has already been mapped to a 32-bit
// type, and any other type draws nothing.
void TEmfPlayer::Poly(const TRecord& Record, std::uint32_t Type, bool Small) {
  constexpr std::size_t kCount = kParameters + kBoundsSize, kPoints = kCount + 4;
  if (!Record.Has(kCount, 4)) return;
  const auto points = ReadPoints(Record, kPoints, Record.U32(kCount), Small);
  if (!points) return;
  switch (Type) {
    case kPolyBezier:
      return device_.PolyBezier(*points);
    case kPolygon:
      return device_.Polygon(*points);
    case kPolyline:
      return device_.Polyline(*points);
    case kPolyBezierTo:
      return device_.PolyBezierTo(*points);
    case kPolylineTo:
      return device_.PolylineTo(*points);
    default:
      return;
  }
}

// After the bounds come the number of polygons, the total point count, one count per polygon, and
// then all the points. For example, 2 polygons of 3 and 4 points with a total of 7 read 7 points
// starting 8 bytes after the counts. Counts summing to more than the total drop the record.
void TEmfPlayer::PolyPoly(const TRecord& Record, bool Polygons, bool Small) {
  constexpr std::size_t kPolys = kParameters + kBoundsSize, kCount = kPolys + 4, kCounts = kCount + 4;
  if (!Record.Has(kPolys, 8)) return;
  const std::uint64_t polys = Record.U32(kPolys), total = Record.U32(kCount);
  if (!Record.Has(kCounts, polys * 4)) return;
  std::vector<std::uint32_t> counts;
  counts.reserve(static_cast<std::size_t>(polys));
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < polys; ++i) {
    counts.push_back(Record.U32(kCounts + 4 * i));
    sum += counts.back();
  }
  if (sum > total) return;
  const auto points = ReadPoints(Record, kCounts + static_cast<std::size_t>(polys) * 4, total, Small);
  if (!points) return;
  if (Polygons)
    device_.PolyPolygon(*points, counts);
  else
    device_.PolyPolyline(*points, counts);
}

void TEmfPlayer::PolyDraw(const TRecord& Record, bool Small) {
  constexpr std::size_t kCount = kParameters + kBoundsSize, kPoints = kCount + 4;
  if (!Record.Has(kCount, 4)) return;
  const std::uint32_t count = Record.U32(kCount);
  const auto points = ReadPoints(Record, kPoints, count, Small);
  if (!points) return;
  // One type byte per point follows the points. The check on the points guarantees that this
  // offset lies within the record.
  const std::size_t types_at = kPoints + std::size_t{count} * (Small ? kPointSSize : kPointLSize);
  const auto types = Record.Slice(types_at, count);
  if (!types) return;
  device_.PolyDraw(*points, *types);
}

// The record holds two box corners followed by the start point and the end point.
void TEmfPlayer::ArcRecord(const TRecord& Record, std::uint32_t Type) {
  constexpr std::size_t p = kParameters;
  if (!Record.Has(p, 32)) return;
  const TPointF corner1 = Record.PointL(p), corner2 = Record.PointL(p + 8);
  const TPointF start = Record.PointL(p + 16), end = Record.PointL(p + 24);
  switch (Type) {
    case kArc:
      return device_.Arc(corner1, corner2, start, end);
    case kArcTo:
      return device_.ArcTo(corner1, corner2, start, end);
    case kChord:
      return device_.Chord(corner1, corner2, start, end);
    case kPie:
      return device_.Pie(corner1, corner2, start, end);
    default:
      return;
  }
}

// The text of an EMRTEXT structure at EmrText: its reference point, the
// characters (wide or one byte each), options, rectangle and advances.
void TEmfPlayer::Text(const TRecord& Record, std::size_t EmrText, bool Wide) {
  // string_at and dx_at are offsets from the start of the record, not from the EMRTEXT. Slice and
  // Has check them against the record.
  if (!Record.Has(EmrText, kEmrTextSize)) return;
  const TPointF reference = Record.PointL(EmrText);
  const std::uint32_t chars = Record.U32(EmrText + 8);
  const std::uint32_t string_at = Record.U32(EmrText + 12);
  const std::uint32_t options = Record.U32(EmrText + 16);
  const TPointF rect1 = Record.PointL(EmrText + 20), rect2 = Record.PointL(EmrText + 28);
  const std::uint32_t dx_at = Record.U32(EmrText + 36);
  const std::uint64_t unit = Wide ? 2 : 1;
  const auto bytes = Record.Slice(string_at, std::uint64_t{chars} * unit);
  if (!bytes) return;

  std::u16string text;
  std::vector<std::size_t> sources;
  if (Wide) {
    for (std::size_t i = 0; i < chars; ++i) text.push_back(char16_t(Word16(*bytes, 2 * i)));
  } else {
    // Single-byte text is decoded with the selected font's character set. sources gets, for each
    // UTF-16 unit, the index of the byte it began at.
    text = DecodeAnsiText(*bytes, device_.TextCharSet(), &sources);
  }
  // Glyph numbers are not characters: only the rectangle is drawn.
  if ((options & kTextGlyphIndex) != 0) text.clear();

  std::vector<double> advances;
  // With this option each character has an x and a y advance, so the stride is 8 bytes and only
  // the x value is read.
  const std::uint64_t per_char = (options & kTextPdy) != 0 ? 2 : 1;
  // Advances are used only when all of them are present. Otherwise the list stays empty.
  if (dx_at != 0 && chars > 0 && Record.Has(dx_at, std::uint64_t{chars} * 4 * per_char)) {
    std::vector<double> per_byte(chars);
    for (std::size_t i = 0; i < chars; ++i)
      per_byte[i] = Record.I32(dx_at + static_cast<std::size_t>(4 * per_char * i));
    if (Wide) {
      advances = std::move(per_byte);
    } else {
      // A character of several bytes advances by their sum.
      advances.assign(text.size(), 0);
      for (std::size_t i = 0; i < text.size() && i < sources.size(); ++i) {
        if (i > 0 && sources[i] == sources[i - 1]) continue;
        const std::size_t end = i + 1 < sources.size() ? sources[i + 1] : chars;
        for (std::size_t b = sources[i]; b < end && b < chars; ++b) advances[i] += per_byte[b];
      }
    }
  }
  std::optional<std::pair<TPointF, TPointF>> rect;
  // The rectangle is passed only when it is present and the options make it opaque or clipped.
  if ((options & kTextNoRect) == 0 && (options & (kTextOpaque | kTextClipped)) != 0) rect.emplace(rect1, rect2);
  device_.TextOut(reference, text, advances, options, rect);
}

// The fixed part is 28 bytes: reference point, character count, options, and 12 bytes that are not
// read. Next comes a 16-byte rectangle unless kTextNoRect is set, and then the text.
void TEmfPlayer::SmallText(const TRecord& Record) {
  constexpr std::size_t p = kParameters, kRect = p + 28;
  if (!Record.Has(p, 28)) return;
  const TPointF reference = Record.PointL(p);
  const std::uint32_t chars = Record.U32(p + 8);
  const std::uint32_t options = Record.U32(p + 12);
  const bool has_rect = (options & kTextNoRect) == 0;
  const std::size_t text_at = has_rect ? kRect + kBoundsSize : kRect;
  // The kTextSmallChars option means one byte per character.
  const bool wide = (options & kTextSmallChars) == 0;
  const auto bytes = Record.Slice(text_at, std::uint64_t{chars} * (wide ? 2 : 1));
  // The rectangle is checked separately, because a slice of zero characters can succeed in a
  // record too short to hold it.
  if (!bytes || (has_rect && !Record.Has(kRect, kBoundsSize))) return;
  std::u16string text;
  if (wide) {
    for (std::size_t i = 0; i < chars; ++i) text.push_back(char16_t(Word16(*bytes, 2 * i)));
  } else {
    text = DecodeAnsiText(*bytes, device_.TextCharSet());
  }
  if ((options & kTextGlyphIndex) != 0) text.clear();
  std::optional<std::pair<TPointF, TPointF>> rect;
  if (has_rect && (options & (kTextOpaque | kTextClipped)) != 0)
    rect.emplace(Record.PointL(kRect), Record.PointL(kRect + 8));
  // This record carries no advances, so the device spaces the text itself.
  device_.TextOut(reference, text, {}, options, rect);
}

// The text count sits after the bounds and 12 more bytes. A run of 40-byte EMRTEXT structures
// follows, and each structure's string and advance offsets are from the record start.
void TEmfPlayer::PolyText(const TRecord& Record, bool Wide) {
  constexpr std::size_t kCount = kParameters + kBoundsSize + 12, kTexts = kCount + 4;
  if (!Record.Has(kCount, 4)) return;
  const std::uint64_t count = Record.U32(kCount);
  if (!Record.Has(kTexts, count * kEmrTextSize)) return;
  for (std::size_t i = 0; i < count; ++i) Text(Record, kTexts + i * kEmrTextSize, Wide);
}

// A region's rectangles (RGNDATA: a 32-byte header, then the rectangles).
std::optional<TGdiRegion> TEmfPlayer::Region(const TRecord& Record, std::size_t Offset, std::uint32_t Length) const {
  // The rectangle count is the third word of the 32-byte header. The other header fields are not
  // read.
  constexpr std::size_t kRegionHeaderSize = 32, kCountOffset = 8;
  const auto bytes = Record.Slice(Offset, Length);
  if (!bytes || bytes->size() < kRegionHeaderSize) return std::nullopt;
  const std::uint64_t count = Word32(*bytes, kCountOffset);
  // The count is 64-bit, so the product cannot overflow. A count needing more bytes than follow
  // the header drops the region.
  if (count * kBoundsSize > bytes->size() - kRegionHeaderSize) return std::nullopt;
  TGdiRegion region;
  region.Rects.reserve(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kRegionHeaderSize + i * kBoundsSize;
    const auto value = [&](std::size_t Field) { return static_cast<std::int32_t>(Word32(*bytes, at + 4 * Field)); };
    region.Rects.push_back(TRect{value(0), value(1), value(2), value(3)});
  }
  return region;
}

// After the bounds comes the region's length. PaintRgn puts the region right after it. FillRgn
// puts a brush number first. FrameRgn puts a brush number, then a width and a height, and then the
// region.
void TEmfPlayer::RegionRecord(const TRecord& Record, std::uint32_t Type) {
  constexpr std::size_t kLength = kParameters + kBoundsSize;
  if (!Record.Has(kLength, 4)) return;
  const std::uint32_t length = Record.U32(kLength);
  if (Type == kPaintRgn) {
    if (const auto region = Region(Record, kLength + 4, length)) device_.PaintRegion(*region);
    return;
  }
  if (!Record.Has(kLength + 4, 4)) return;
  const auto brush = Brush(Record.U32(kLength + 4));
  // A brush number that names no brush drops the whole record.
  if (!brush) return;
  if (Type == kFillRgn) {
    if (const auto region = Region(Record, kLength + 8, length)) device_.FillRegion(*region, *brush);
    return;
  }
  if (!Record.Has(kLength + 8, 8)) return;
  if (const auto region = Region(Record, kLength + 16, length))
    device_.FrameRegion(*region, *brush, Record.I32(kLength + 8), Record.I32(kLength + 12));
}

void TEmfPlayer::ClipRegion(const TRecord& Record) {
  constexpr std::size_t p = kParameters;
  if (!Record.Has(p, 8)) return;
  const std::uint32_t length = Record.U32(p);
  const auto mode = static_cast<TClipMode>(Record.U32(p + 4));
  // A length of 0 passes no region, only the mode.
  if (length == 0) return device_.SelectClipRegion(nullptr, mode);
  if (const auto region = Region(Record, p + 8, length)) device_.SelectClipRegion(&*region, mode);
}

// The blits whose source is a device with a bitmap: BitBlt, StretchBlt,
// MaskBlt, AlphaBlend and TransparentBlt share the first fields.
void TEmfPlayer::Blit(const TRecord& Record, std::uint32_t Type) {
  constexpr std::size_t p = kParameters + kBoundsSize;
  // From the destination: corner (0), size (8), operation (16), source point (20), source matrix
  // (28 to 52), two words that are not read, then the header block's offset and size and the bits'
  // offset and size.
  constexpr std::size_t kCommonSize = 76;  // destination to the source's bits size
  if (!Record.Has(p, kCommonSize)) return;
  TPointF corner = Record.PointL(p);
  TPointF size{double(Record.I32(p + 8)), double(Record.I32(p + 12))};
  const std::uint32_t operation = Record.U32(p + 16);
  const TPointF source_at = Record.PointL(p + 20);
  TMatrix source_map = ReadMatrix(Record, p + 28);
  const std::uint32_t info_at = Record.U32(p + 60), info_size = Record.U32(p + 64);
  const std::uint32_t bits_at = Record.U32(p + 68), bits_size = Record.U32(p + 72);

  // Without a source, AlphaBlend and TransparentBlt draw nothing.
  if (info_size == 0) {
    // No source: the operation works with the brush alone.
    if (Type == kBitBlt || Type == kStretchBlt || Type == kMaskBlt) device_.PatBlt(corner, size, operation);
    return;
  }
  TPointF source_size = size;
  std::size_t next = p + kCommonSize;
  // StretchBlt, AlphaBlend and TransparentBlt carry a source size after the common fields. BitBlt
  // and MaskBlt copy with the destination's size.
  if (Type != kBitBlt && Type != kMaskBlt) {
    if (!Record.Has(next, 8)) return;
    source_size = TPointF{double(Record.I32(next)), double(Record.I32(next + 4))};
    next += 8;
  }
  // The source rectangle in the source bitmap's pixels.
  if (!std::isfinite(source_map.Dx) || !std::isfinite(source_map.Dy) || source_map.M11 == 0 || source_map.M22 == 0 ||
      !std::isfinite(source_map.M11) || !std::isfinite(source_map.M22))
    source_map = TMatrix{};
  const TPointF source_corner = source_map.Map(source_at);
  const double source_width = source_size.X * source_map.M11, source_height = source_size.Y * source_map.M22;
  if (!std::isfinite(source_corner.X) || !std::isfinite(source_corner.Y) || !std::isfinite(source_width) ||
      !std::isfinite(source_height))
    return;
  // Rounding and clamping to ±1e9 before the 64-bit sum keep left + width far from overflow. For
  // example, a scale of 2, a source at (5, 5) and a size of 10 × 10 give 10, 10 to 30, 30.
  const auto left = static_cast<std::int64_t>(std::clamp(std::round(source_corner.X), -1e9, 1e9));
  const auto top = static_cast<std::int64_t>(std::clamp(std::round(source_corner.Y), -1e9, 1e9));
  TRect source{Clamped(left), Clamped(top),
               Clamped(left + static_cast<std::int64_t>(std::clamp(std::round(source_width), -1e9, 1e9))),
               Clamped(top + static_cast<std::int64_t>(std::clamp(std::round(source_height), -1e9, 1e9)))};
  Normalize(source, corner, size);

  const auto dib = ReadRecordDib(Record, info_at, info_size, bits_at, bits_size);
  if (!dib) return;
  const TBitmap& bitmap = *dib->Bitmap;
  switch (Type) {
    case kAlphaBlend: {
      constexpr std::uint8_t kSourceHasAlpha = 1;
      // AlphaBlend packs its blend settings into the operation word: the constant alpha in the
      // third byte and the flags in the top byte.
      const std::uint8_t constant_alpha = std::uint8_t(operation >> 16);
      const bool source_alpha = (std::uint8_t(operation >> 24) & kSourceHasAlpha) != 0;
      return device_.AlphaBlend(corner, size, bitmap, source, constant_alpha, source_alpha);
    }
    case kTransparentBlt:
      // For TransparentBlt the operation word holds the colour to leave out.
      return device_.TransparentBlt(corner, size, bitmap, source, static_cast<TColor>(operation));
    case kMaskBlt: {
      constexpr std::size_t kMaskFields = 28;
      // A mask whose fields are missing, or whose bitmap does not read, falls back to a plain
      // stretched copy.
      if (!Record.Has(next, kMaskFields)) return device_.StretchBlt(corner, size, bitmap, source, operation);
      // The word at next + 8 is not read.
      const TPoint mask_at{Record.I32(next), Record.I32(next + 4)};
      const auto mask = ReadRecordDib(Record, Record.U32(next + 12), Record.U32(next + 16), Record.U32(next + 20),
                                      Record.U32(next + 24));
      if (!mask) return device_.StretchBlt(corner, size, bitmap, source, operation);
      return device_.MaskBlt(corner, size, bitmap, source, *mask->Bitmap, mask_at);
    }
    default:
      return device_.StretchBlt(corner, size, bitmap, source, operation);
  }
}

// StretchDIBits and SetDIBitsToDevice: the source is the record's bitmap,
// whose rows count from the bottom for a bottom-up bitmap.
void TEmfPlayer::DibBlit(const TRecord& Record, bool Stretch) {
  constexpr std::size_t p = kParameters + kBoundsSize;
  // After the destination point come the source x, y, width and height, the header block's and
  // bits' offsets and sizes, and a word at 40 that is not read. StretchDIBits then has its
  // operation and destination size; SetDIBitsToDevice has its first scan line and scan count.
  if (!Record.Has(p, Stretch ? 56 : 52)) return;
  TPointF corner = Record.PointL(p);
  const std::int64_t source_x = Record.I32(p + 8), source_y = Record.I32(p + 12);
  const std::int64_t source_width = Record.I32(p + 16), source_height = Record.I32(p + 20);
  const std::uint32_t info_at = Record.U32(p + 24), info_size = Record.U32(p + 28);
  const std::uint32_t bits_at = Record.U32(p + 32), bits_size = Record.U32(p + 36);
  std::uint32_t operation = kSrcCopy;
  TPointF size{double(source_width), double(source_height)};
  std::int64_t first_scan = 0;
  std::optional<std::int32_t> scans;
  if (Stretch) {
    operation = Record.U32(p + 44);
    size = TPointF{double(Record.I32(p + 48)), double(Record.I32(p + 52))};
  } else {
    first_scan = Record.U32(p + 44);
    scans = static_cast<std::int32_t>(std::min<std::uint32_t>(Record.U32(p + 48), INT32_MAX));
  }
  // Without a bitmap header, the brush fills the destination.
  if (info_size == 0) return device_.PatBlt(corner, size, operation);
  auto dib = ReadRecordDib(Record, info_at, info_size, bits_at, bits_size);
  // When the header's full height reads, the source rows are not shifted. Otherwise
  // SetDIBitsToDevice is retried with the height set to the scan count.
  if (dib) {
    first_scan = 0;  // the whole bitmap is there
  } else if (scans) {
    // SetDIBitsToDevice may carry only its scan lines, from first_scan on.
    dib = ReadRecordDib(Record, info_at, info_size, bits_at, bits_size, scans);
  }
  if (!dib) return;
  const TBitmap& bitmap = *dib->Bitmap;
  // For example, a bottom-up bitmap 100 rows high with source_y 10 and height 20 gives top = 100 -
  // 10 - 20 = 70. With first scan 40, 30 rows read, and source_y 45 and height 10, top is 30 - 5 -
  // 10 = 15.
  std::int64_t top = source_y - first_scan;
  if (!dib->TopDown) top = bitmap.Height() - top - source_height;
  // Sums are made in 64 bits and clamped, so extreme fields cannot wrap.
  TRect source{Clamped(source_x), Clamped(top), Clamped(source_x + source_width), Clamped(top + source_height)};
  Normalize(source, corner, size);
  device_.StretchBlt(corner, size, bitmap, source, operation);
}

// After the bounds come the vertex count, the shape count and the mode. The vertices follow, then
// each shape's vertex numbers as 32-bit values: two for rectangles and three for triangles.
void TEmfPlayer::GradientFill(const TRecord& Record) {
  constexpr std::size_t p = kParameters + kBoundsSize, kVertices = p + 12;
  if (!Record.Has(p, 12)) return;
  const std::uint64_t vertex_count = Record.U32(p), shape_count = Record.U32(p + 4);
  const std::uint32_t mode = Record.U32(p + 8);
  if (!Record.Has(kVertices, vertex_count * kTriVertexSize)) return;
  const std::size_t shapes_at = kVertices + static_cast<std::size_t>(vertex_count) * kTriVertexSize;
  const std::uint64_t indices = mode == kGradientTriangle ? 3 : 2;
  // Checking all the shapes up front means every read in the loop is inside the record.
  if (mode > kGradientTriangle || !Record.Has(shapes_at, shape_count * indices * 4)) return;
  const auto vertex = [&](std::uint32_t Index) -> std::optional<TGradientVertex> {
    // A vertex number past the vertex count skips only the shape that uses it.
    if (Index >= vertex_count) return std::nullopt;
    const std::size_t at = kVertices + std::size_t{Index} * kTriVertexSize;
    // Colour channels are 16-bit; their high bytes are the 8-bit values.
    return TGradientVertex{Record.PointL(at),
                           RGBColor(Record.U16(at + 8) >> 8, Record.U16(at + 10) >> 8, Record.U16(at + 12) >> 8)};
  };
  for (std::size_t i = 0; i < shape_count; ++i) {
    const std::size_t at = shapes_at + static_cast<std::size_t>(i * indices * 4);
    const auto a = vertex(Record.U32(at)), b = vertex(Record.U32(at + 4));
    if (!a || !b) continue;
    if (mode == kGradientTriangle) {
      if (const auto c = vertex(Record.U32(at + 8))) device_.GradientFillTriangle(*a, *b, *c);
    } else {
      device_.GradientFillRect(*a, *b, mode == kGradientRectV);
    }
  }
}

}  // namespace dov::emf
