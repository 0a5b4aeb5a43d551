// The enhanced metafile player: walks the records after the header, checks
// each against the bytes present and turns it into device calls.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/BitmapFile.h"
#include "imaging/Errors.h"
#include "imaging/LittleEndian.h"
#include "imaging/MetafileDevice.h"
#include "imaging/MetafilePlayers.h"

namespace dov {
namespace {

// Record types.
enum TRecordType : std::uint32_t {
  // The only record type accepted at the very start of the data; it is checked there and never
  // dispatched to the player.
  kHeader = 1,
  kPolyBezier = 2,
  kPolygon = 3,
  kPolyline = 4,
  kPolyBezierTo = 5,
  kPolylineTo = 6,
  kPolyPolyline = 7,
  kPolyPolygon = 8,
  kSetWindowExtEx = 9,
  kSetWindowOrgEx = 10,
  kSetViewportExtEx = 11,
  kSetViewportOrgEx = 12,
  // Playback stops at this record even if more bytes follow.
  kEof = 14,
  kSetPixelV = 15,
  kSetMapMode = 17,
  kSetBkMode = 18,
  kSetPolyFillMode = 19,
  kSetRop2 = 20,
  kSetTextAlign = 22,
  kSetTextColor = 24,
  kSetBkColor = 25,
  kOffsetClipRgn = 26,
  kMoveToEx = 27,
  kExcludeClipRect = 29,
  kIntersectClipRect = 30,
  kScaleViewportExtEx = 31,
  kScaleWindowExtEx = 32,
  kSaveDc = 33,
  kRestoreDc = 34,
  kSetWorldTransform = 35,
  kModifyWorldTransform = 36,
  kSelectObject = 37,
  kCreatePen = 38,
  kCreateBrushIndirect = 39,
  kDeleteObject = 40,
  kAngleArc = 41,
  kEllipse = 42,
  kRectangle = 43,
  kRoundRect = 44,
  kArc = 45,
  kChord = 46,
  kPie = 47,
  kSelectPalette = 48,
  kCreatePalette = 49,
  kLineTo = 54,
  kArcTo = 55,
  kPolyDraw = 56,
  kSetArcDirection = 57,
  kSetMiterLimit = 58,
  kBeginPath = 59,
  kEndPath = 60,
  kCloseFigure = 61,
  kFillPath = 62,
  kStrokeAndFillPath = 63,
  kStrokePath = 64,
  kWidenPath = 66,
  kSelectClipPath = 67,
  kAbortPath = 68,
  kFillRgn = 71,
  kFrameRgn = 72,
  kPaintRgn = 74,
  kExtSelectClipRgn = 75,
  kBitBlt = 76,
  kStretchBlt = 77,
  kMaskBlt = 78,
  kSetDiBitsToDevice = 80,
  kStretchDiBits = 81,
  kExtCreateFontIndirectW = 82,
  kExtTextOutA = 83,
  kExtTextOutW = 84,
  kPolyBezier16 = 85,
  kPolygon16 = 86,
  kPolyline16 = 87,
  kPolyBezierTo16 = 88,
  kPolylineTo16 = 89,
  kPolyPolyline16 = 90,
  kPolyPolygon16 = 91,
  kPolyDraw16 = 92,
  kCreateMonoBrush = 93,
  kCreateDibPatternBrushPt = 94,
  kExtCreatePen = 95,
  kPolyTextOutA = 96,
  kPolyTextOutW = 97,
  kSmallTextOut = 108,
  kAlphaBlend = 114,
  kTransparentBlt = 116,
  kGradientFill = 118,
};

// Every record begins with two 32-bit words, its type and its total size in bytes, so no record
// can be shorter than 8 bytes.
constexpr std::size_t kRecordHeaderSize = 8;
// The header's last field read here is the millimetre size at offset 80, which is two 32-bit
// values, so 80 + 8 = 88 bytes must be present.
constexpr std::size_t kMinHeaderSize = 88;
constexpr std::size_t kParameters = 8;  // where every record's own fields start
// Four 32-bit edges: left, top, right, bottom.
constexpr std::size_t kBoundsSize = 16;
// A 32-bit point is two int32 values (8 bytes); a 16-bit point is two int16 values (4 bytes).
constexpr std::size_t kPointLSize = 8, kPointSSize = 4;

// Header fields.
constexpr std::size_t kHeaderBounds = 8, kHeaderFrame = 24, kHeaderDevice = 72, kHeaderMillimetres = 80;
// Frame values are in hundredths of a millimetre, so they are divided by 100 before being
// multiplied by pixels per millimetre.
constexpr double kHundredthsPerMillimetre = 100;

// Stock object numbers that name brushes.
constexpr std::uint32_t kStockFlag = 0x80000000u;
// Stock numbers 0 to 4 are the grey-scale brushes in StockBrush; 5 is the hollow brush.
constexpr std::uint32_t kStockNullBrush = 5;

// Pen and brush fields.
constexpr std::uint32_t kPenGeometric = 0x10000;
// The low four bits of a pen style hold the line style; replacing them with 5 keeps the other flag
// bits but turns the pen into one that draws nothing.
constexpr std::uint32_t kPenStyleMask = 0xF, kPenNull = 5;
constexpr std::uint32_t kBrushNull = 1, kBrushPattern = 3, kBrushDibPattern = 5;

// Text fields.
constexpr std::uint32_t kTextNoRect = 0x100, kTextSmallChars = 0x200, kTextPdy = 0x2000, kTextGlyphIndex = 0x10;
// Reference point 8, character count 4, string offset 4, options 4, rectangle 16 and advances
// offset 4 add up to 40 bytes.
constexpr std::size_t kEmrTextSize = 40;
constexpr std::size_t kFaceNameChars = 32;

// Raster operations.
constexpr std::uint32_t kSrcCopy = 0x00CC0020;

// Gradient fill modes.
constexpr std::uint32_t kGradientRectV = 1, kGradientTriangle = 2;  // 0: across
// Each vertex is two int32 coordinates followed by four 16-bit channels, 8 + 8 = 16 bytes.
constexpr std::size_t kTriVertexSize = 16;

// One record's bytes; every read is checked by Has first.
class TRecord {
 public:
  // The span is not copied, so the record's bytes must outlive the TRecord.
  explicit TRecord(std::span<const std::uint8_t> Bytes) : bytes_(Bytes) {}

  std::size_t Size() const { return bytes_.size(); }
  bool Has(std::uint64_t Offset, std::uint64_t Length) const {
    // Comparing Offset with the size first means the subtraction cannot wrap, and taking 64-bit
    // arguments lets callers pass products such as count * size without overflowing a 32-bit
    // value.
    return Offset <= bytes_.size() && Length <= bytes_.size() - Offset;
  }
  // None of these readers check bounds themselves; each caller must have proved the range with Has
  // or Slice before reading.
  std::uint32_t U32(std::size_t Offset) const { return Word32(bytes_, Offset); }
  std::int32_t I32(std::size_t Offset) const { return static_cast<std::int32_t>(U32(Offset)); }
  std::int16_t I16(std::size_t Offset) const { return static_cast<std::int16_t>(Word16(bytes_, Offset)); }
  std::uint16_t U16(std::size_t Offset) const { return Word16(bytes_, Offset); }
  std::uint8_t U8(std::size_t Offset) const { return bytes_[Offset]; }
  // Reinterprets the four little-endian bytes as an IEEE single-precision float, without any
  // numeric conversion.
  float F32(std::size_t Offset) const { return std::bit_cast<float>(U32(Offset)); }
  // Both coordinates are signed; a 32-bit point at Offset takes bytes Offset to Offset + 7.
  TPointF PointL(std::size_t Offset) const { return TPointF{double(I32(Offset)), double(I32(Offset + 4))}; }
  TPointF PointS(std::size_t Offset) const { return TPointF{double(I16(Offset)), double(I16(Offset + 2))}; }
  // Bytes [Offset, Offset + Length), or nothing when they are not all there.
  std::optional<std::span<const std::uint8_t>> Slice(std::uint64_t Offset, std::uint64_t Length) const {
    if (!Has(Offset, Length)) return std::nullopt;
    // The casts cannot lose bits, because Has has already shown that both values fit within the
    // record's size.
    return bytes_.subspan(static_cast<std::size_t>(Offset), static_cast<std::size_t>(Length));
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// Reads Count consecutive points, 4 bytes each when Small and 8 bytes otherwise, or returns
// nothing when the record is too short to hold them all.
std::optional<std::vector<TPointF>> ReadPoints(const TRecord& Record, std::size_t Offset, std::uint64_t Count,
                                               bool Small) {
  const std::size_t size = Small ? kPointSSize : kPointLSize;
  // A 32-bit count times 8 still fits in 64 bits, and this check runs before reserve, so a huge
  // count cannot cause a huge allocation.
  if (!Record.Has(Offset, Count * size)) return std::nullopt;
  std::vector<TPointF> points;
  points.reserve(static_cast<std::size_t>(Count));
  for (std::size_t i = 0; i < Count; ++i)
    points.push_back(Small ? Record.PointS(Offset + i * size) : Record.PointL(Offset + i * size));
  return points;
}

// Numbers 0 to 4 give solid brushes running from white through three greys to black; number 5
// gives a brush with the null style; any other number keeps the default-constructed brush.
TGdiBrush StockBrush(std::uint32_t Number) {
  static constexpr std::array<TColor, 5> kColors{clWhite, RGBColor(0xC0, 0xC0, 0xC0), RGBColor(0x80, 0x80, 0x80),
                                                 RGBColor(0x40, 0x40, 0x40), clBlack};
  TGdiBrush brush;
  if (Number < kColors.size())
    brush.Color = kColors[Number];
  else if (Number == kStockNullBrush)
    brush.Style = kBrushNull;
  return brush;
}

// Converts UTF-16 to UTF-8. For example, é (U+00E9) becomes C3 A9, and the surrogate pair D83D
// DE00 combines into U+1F600 and becomes the four bytes F0 9F 98 80.
std::string Utf8(std::u16string_view Text) {
  std::string out;
  for (std::size_t i = 0; i < Text.size(); ++i) {
    char32_t c = Text[i];
    // A high surrogate joins with the unit after it only when that unit is a low surrogate; the
    // pair is turned into one code point and the second unit is consumed.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (Text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    // The width of the encoding depends on the code point: up to 7 bits takes 1 byte, up to 11
    // bits takes 2, up to 16 bits takes 3, and anything larger takes 4.
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12);
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18);
      out += char(0x80 | (c >> 12 & 0x3F));
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Holds no drawing state of its own. Current objects, transforms, paths and the object table all
// live in the device, so the records must be played in file order for selections and deletions to
// find their objects.
class TEmfPlayer {
 public:
  explicit TEmfPlayer(TMetafileDevice& Device) : device_(Device) {}
  // Dispatches one record on its type. Record is the complete record, with offsets counted from
  // its type word.
  void Play(const TRecord& Record, std::uint32_t Type);

 private:
  void Poly(const TRecord& Record, std::uint32_t Type, bool Small);
  void PolyPoly(const TRecord& Record, bool Polygons, bool Small);
  void PolyDraw(const TRecord& Record, bool Small);
  void ArcRecord(const TRecord& Record, std::uint32_t Type);
  void CreatePen(const TRecord& Record);
  void ExtCreatePen(const TRecord& Record);
  void CreateBrush(const TRecord& Record);
  void CreatePatternBrush(const TRecord& Record, bool Monochrome);
  void CreateFont(const TRecord& Record);
  void Text(const TRecord& Record, std::size_t EmrText, bool Wide);
  void SmallText(const TRecord& Record);
  void PolyText(const TRecord& Record, bool Wide);
  std::optional<TGdiRegion> Region(const TRecord& Record, std::size_t Offset, std::uint32_t Length) const;
  std::optional<TGdiBrush> Brush(std::uint32_t Index) const;
  void RegionRecord(const TRecord& Record, std::uint32_t Type);
  void ClipRegion(const TRecord& Record);
  void Blit(const TRecord& Record, std::uint32_t Type);
  void DibBlit(const TRecord& Record, bool Stretch);
  void GradientFill(const TRecord& Record);

  // Not owned by the player; the device must outlive the player.
  TMetafileDevice& device_;
};

// TopDown is taken from the DIB header and tells DibBlit which way the rows count.
struct TDib {
  std::shared_ptr<TBitmap> Bitmap;
  bool TopDown = false;
};

// The bitmap behind a record's info header and bits.
std::optional<TDib> ReadRecordDib(const TRecord& Record, std::uint32_t InfoOffset, std::uint32_t InfoSize,
                                  std::uint32_t BitsOffset, std::uint32_t BitsSize,
                                  std::optional<std::int32_t> Rows = std::nullopt) {
  // The offsets and sizes are counted from the start of the record, as the record's own fields
  // give them.
  const auto info = Record.Slice(InfoOffset, InfoSize);
  const auto bits = Record.Slice(BitsOffset, BitsSize);
  // An empty info header is rejected, because the device-independent bitmap reader needs a header
  // to know the layout of the bits.
  if (InfoSize == 0 || !info || !bits) return std::nullopt;
  // Joins the header and the bits into one buffer, so the readers see a packed bitmap with the
  // bits straight after the header.
  std::vector<std::uint8_t> dib(info->begin(), info->end());
  dib.insert(dib.end(), bits->begin(), bits->end());
  constexpr std::size_t kHeightOffset = 8, kInfoHeaderSize = 40;
  // A record may hold only some rows of the bitmap its header describes.
  if (Rows && dib.size() >= kInfoHeaderSize && Word32(dib, 0) >= kInfoHeaderSize) {
    const auto height = static_cast<std::int32_t>(Word32(dib, kHeightOffset));
    // Keeps the sign that marks a top-down bitmap. For example, a stored height of -100 with Rows
    // 30 becomes -30, and a height of 100 becomes 30.
    const std::uint32_t rows = static_cast<std::uint32_t>(height < 0 ? -*Rows : *Rows);
    // Writes the new height back little-endian, lowest byte first.
    for (std::size_t i = 0; i < 4; ++i) dib[kHeightOffset + i] = std::uint8_t(rows >> (8 * i));
  }
  const std::optional<TDibInfo> header = PeekDib(dib, false);
  if (!header) return std::nullopt;
  TDib result{std::make_shared<TBitmap>(), header->TopDown};
  try {
    // A bitmap whose bits cannot be decoded is dropped, so the calling record draws nothing
    // instead of aborting playback.
    ReadDib(dib, *result.Bitmap, false);
  } catch (const Exception&) {
    return std::nullopt;
  }
  return result;
}

// Six 32-bit floats in the record's order: the four matrix terms, then the two translations (24
// bytes).
TMatrix ReadMatrix(const TRecord& Record, std::size_t Offset) {
  return TMatrix{Record.F32(Offset),      Record.F32(Offset + 4),  Record.F32(Offset + 8),
                 Record.F32(Offset + 12), Record.F32(Offset + 16), Record.F32(Offset + 20)};
}

void TEmfPlayer::Play(const TRecord& Record, std::uint32_t Type) {
  constexpr std::size_t p = kParameters;
  // Every simple record checks that its fixed fields fit after the 8-byte record header before
  // reading them; a record that is too short is passed over silently.
  const auto has = [&](std::size_t Bytes) { return Record.Has(p, Bytes); };
  switch (Type) {
    case kPolyBezier:
    case kPolygon:
    case kPolyline:
    case kPolyBezierTo:
    case kPolylineTo:
      return Poly(Record, Type, false);
    case kPolyBezier16:
    case kPolygon16:
    case kPolyline16:
    case kPolyBezierTo16:
    case kPolylineTo16:
      // The 16-bit record types run in the same order as the 32-bit ones, 83 higher, so for
      // example 86 (Polygon16) maps to 3 (Polygon), and Poly is told to read 4-byte points.
      return Poly(Record, Type - (kPolyBezier16 - kPolyBezier), true);
    case kPolyPolyline:
      return PolyPoly(Record, false, false);
    case kPolyPolygon:
      return PolyPoly(Record, true, false);
    case kPolyPolyline16:
      return PolyPoly(Record, false, true);
    case kPolyPolygon16:
      return PolyPoly(Record, true, true);
    case kPolyDraw:
      return PolyDraw(Record, false);
    case kPolyDraw16:
      return PolyDraw(Record, true);
    case kSetWindowExtEx:
      if (has(8)) device_.SetWindowExt(Record.I32(p), Record.I32(p + 4));
      return;
    case kSetWindowOrgEx:
      if (has(8)) device_.SetWindowOrg(Record.I32(p), Record.I32(p + 4));
      return;
    case kSetViewportExtEx:
      if (has(8)) device_.SetViewportExt(Record.I32(p), Record.I32(p + 4));
      return;
    case kSetViewportOrgEx:
      if (has(8)) device_.SetViewportOrg(Record.I32(p), Record.I32(p + 4));
      return;
    case kScaleViewportExtEx:
      if (has(16)) device_.ScaleViewportExt(Record.I32(p), Record.I32(p + 4), Record.I32(p + 8), Record.I32(p + 12));
      return;
    case kScaleWindowExtEx:
      if (has(16)) device_.ScaleWindowExt(Record.I32(p), Record.I32(p + 4), Record.I32(p + 8), Record.I32(p + 12));
      return;
    case kSetMapMode:
      // Only map modes 1 to 8 are passed to the device; any other value leaves the current mode
      // unchanged.
      if (has(4) && Record.U32(p) >= 1 && Record.U32(p) <= 8) device_.SetMapMode(static_cast<TMapMode>(Record.U32(p)));
      return;
    case kSetWorldTransform:
      if (has(24)) device_.SetWorldTransform(ReadMatrix(Record, p));
      return;
    case kModifyWorldTransform:
      // The 32-bit word after the matrix says how the matrix is combined with the current
      // transform.
      if (has(28)) device_.ModifyWorldTransform(ReadMatrix(Record, p), Record.U32(p + 24));
      return;
    case kSaveDc:
      return device_.SaveDC();
    case kRestoreDc:
      // The signed saved-state number is passed on as it is; its meaning, relative or absolute, is
      // left to the device.
      if (has(4)) device_.RestoreDC(Record.I32(p));
      return;
    case kSetBkMode:
      if (has(4)) device_.SetBkMode(static_cast<int>(Record.U32(p)));
      return;
    case kSetPolyFillMode:
      if (has(4)) device_.SetPolyFillMode(static_cast<int>(Record.U32(p)));
      return;
    case kSetRop2:
      if (has(4)) device_.SetROP2(static_cast<int>(Record.U32(p)));
      return;
    case kSetTextAlign:
      if (has(4)) device_.SetTextAlign(Record.U32(p));
      return;
    case kSetArcDirection:
      if (has(4)) device_.SetArcDirection(static_cast<int>(Record.U32(p)));
      return;
    case kSetMiterLimit:
      if (has(4)) {
        // Written as a whole number by some producers and as a float by
        // others: a float's bits are a very large whole number.
        constexpr std::uint32_t kLargestWholeLimit = 0xFFFF;
        const std::uint32_t value = Record.U32(p);
        // For example, a limit stored as 10 is read as 10.0, while the float 10.0 stored as bits
        // has a pattern far above 0xFFFF and so is reread as a float.
        device_.SetMiterLimit(value <= kLargestWholeLimit ? double(value) : double(Record.F32(p)));
      }
      return;
    case kSetTextColor:
      if (has(4)) device_.SetTextColor(static_cast<TColor>(Record.U32(p)));
      return;
    case kSetBkColor:
      if (has(4)) device_.SetBkColor(static_cast<TColor>(Record.U32(p)));
      return;
    case kMoveToEx:
      if (has(8)) device_.MoveTo(Record.PointL(p));
      return;
    case kLineTo:
      if (has(8)) device_.LineTo(Record.PointL(p));
      return;
    case kSetPixelV:
      if (has(12)) device_.SetPixel(Record.PointL(p), static_cast<TColor>(Record.U32(p + 8)));
      return;
    case kRectangle:
    case kEllipse:
      if (!has(16)) return;
      if (Type == kRectangle)
        device_.Rectangle(Record.PointL(p), Record.PointL(p + 8));
      else
        device_.Ellipse(Record.PointL(p), Record.PointL(p + 8));
      return;
    case kRoundRect:
      if (has(24)) device_.RoundRect(Record.PointL(p), Record.PointL(p + 8), Record.I32(p + 16), Record.I32(p + 20));
      return;
    case kArc:
    case kArcTo:
    case kChord:
    case kPie:
      return ArcRecord(Record, Type);
    case kAngleArc:
      if (has(20))
        device_.AngleArc(Record.PointL(p), double(Record.U32(p + 8)), Record.F32(p + 12), Record.F32(p + 16));
      return;
    case kBeginPath:
      return device_.BeginPath();
    case kEndPath:
      return device_.EndPath();
    case kCloseFigure:
      return device_.CloseFigure();
    case kAbortPath:
      return device_.AbortPath();
    case kFillPath:
      return device_.FillPath();
    case kStrokePath:
      return device_.StrokePath();
    case kStrokeAndFillPath:
      return device_.StrokeAndFillPath();
    case kWidenPath:
      return device_.WidenPath();
    case kSelectClipPath:
      if (has(4)) device_.SelectClipPath(static_cast<TClipMode>(Record.U32(p)));
      return;
    case kIntersectClipRect:
    case kExcludeClipRect:
      if (!has(16)) return;
      if (Type == kIntersectClipRect)
        device_.IntersectClipRect(Record.PointL(p), Record.PointL(p + 8));
      else
        device_.ExcludeClipRect(Record.PointL(p), Record.PointL(p + 8));
      return;
    case kOffsetClipRgn:
      if (has(8)) device_.OffsetClipRegion(Record.I32(p), Record.I32(p + 4));
      return;
    case kExtSelectClipRgn:
      return ClipRegion(Record);
    case kFillRgn:
    case kFrameRgn:
    case kPaintRgn:
      return RegionRecord(Record, Type);
    case kSelectObject:
      if (has(4)) device_.SelectObject(Record.U32(p));
      return;
    case kDeleteObject:
      if (has(4)) device_.DeleteObject(Record.U32(p));
      return;
    case kCreatePen:
      return CreatePen(Record);
    case kExtCreatePen:
      return ExtCreatePen(Record);
    case kCreateBrushIndirect:
      return CreateBrush(Record);
    case kCreateMonoBrush:
      return CreatePatternBrush(Record, true);
    case kCreateDibPatternBrushPt:
      return CreatePatternBrush(Record, false);
    case kExtCreateFontIndirectW:
      return CreateFont(Record);
    case kCreatePalette:
    case kSelectPalette:
      // Palettes take their slot; colours are drawn as they are given.
      if (Type == kCreatePalette && has(4)) device_.CreateObject(Record.U32(p), TGdiObject{});
      return;
    case kExtTextOutW:
    case kExtTextOutA: {
      // EMRTEXT follows the bounds, then the 32-bit graphics mode and the two float scale factors
      // (4 + 4 + 4 = 12 bytes).
      constexpr std::size_t kEmrTextAt = p + kBoundsSize + 12;
      return Text(Record, kEmrTextAt, Type == kExtTextOutW);
    }
    case kPolyTextOutW:
    case kPolyTextOutA:
      return PolyText(Record, Type == kPolyTextOutW);
    case kSmallTextOut:
      return SmallText(Record);
    case kBitBlt:
    case kStretchBlt:
    case kMaskBlt:
    case kAlphaBlend:
    case kTransparentBlt:
      return Blit(Record, Type);
    case kStretchDiBits:
      return DibBlit(Record, true);
    case kSetDiBitsToDevice:
      return DibBlit(Record, false);
    case kGradientFill:
      return GradientFill(Record);
    default:
      // Unknown types and types listed in the enum but without a case here are skipped; playback
      // then goes on to the next record.
      return;  // records this player does not draw are passed over
  }
}

void TEmfPlayer::Poly(const TRecord& Record, std::uint32_t Type, bool Small) {
  // Layout: bounds, a 32-bit point count, then the points.
  constexpr std::size_t kCount = kParameters + kBoundsSize, kPoints = kCount + 4;
  if (!Record.Has(kCount, 4)) return;
  const auto points = ReadPoints(Record, kPoints, Record.U32(kCount), Small);
  // A count larger than the record can hold drops the whole record, not just the points that are
  // missing.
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

void TEmfPlayer::PolyPoly(const TRecord& Record, bool Polygons, bool Small) {
  // Layout: bounds, number of polygons, total number of points, one 32-bit count per polygon, then
  // all the points packed together.
  constexpr std::size_t kPolys = kParameters + kBoundsSize, kCount = kPolys + 4, kCounts = kCount + 4;
  if (!Record.Has(kPolys, 8)) return;
  const std::uint64_t polys = Record.U32(kPolys), total = Record.U32(kCount);
  // The counts array must fit in the record before any count is read.
  if (!Record.Has(kCounts, polys * 4)) return;
  std::vector<std::uint32_t> counts;
  counts.reserve(static_cast<std::size_t>(polys));
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < polys; ++i) {
    counts.push_back(Record.U32(kCounts + 4 * i));
    sum += counts.back();
  }
  // The counts may add up to less than the total but not to more. For example, counts 3 and 4 with
  // a total of 7 pass, and the points start at byte 8 + 16 + 8 + 8 = 40.
  if (sum > total) return;
  // All total points are read, not only the sum of the counts, so the record must hold every point
  // it declares.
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
  // The type bytes, one per point, come straight after the point array; the product cannot
  // overflow, because ReadPoints has already bounded count by the record size.
  const std::size_t types_at = kPoints + std::size_t{count} * (Small ? kPointSSize : kPointLSize);
  const auto types = Record.Slice(types_at, count);
  if (!types) return;
  device_.PolyDraw(*points, *types);
}

void TEmfPlayer::ArcRecord(const TRecord& Record, std::uint32_t Type) {
  constexpr std::size_t p = kParameters;
  // Four 32-bit points: the two corners of the bounding box, then the radial start and end points.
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

void TEmfPlayer::CreatePen(const TRecord& Record) {
  constexpr std::size_t p = kParameters;
  // Layout: object number, style, width as a point of which only x is used, the point's unused y,
  // then the colour.
  if (!Record.Has(p, 20)) return;
  TGdiObject object;
  object.Kind = TGdiObject::TKind::Pen;
  object.Pen.Style = Record.U32(p + 4);
  // The absolute value is taken, so a negative width draws as the equivalent positive width.
  object.Pen.Width = std::abs(double(Record.I32(p + 8)));
  object.Pen.Color = static_cast<TColor>(Record.U32(p + 16));
  // The object is stored under the number the record gives; if that number is already in use, what
  // happens is up to CreateObject.
  device_.CreateObject(Record.U32(p), std::move(object));
}

void TEmfPlayer::ExtCreatePen(const TRecord& Record) {
  constexpr std::size_t p = kParameters;
  // The pen's fields follow the object number and four words for the brush bitmap's offsets and
  // sizes: style, width, brush style, colour, hatch, dash count, then the dash entries.
  constexpr std::size_t kLogPen = p + 20, kEntries = kLogPen + 20, kStyles = kLogPen + 24;
  // The 24 bytes cover everything up to and including the dash count; the dash entries themselves
  // are checked separately.
  if (!Record.Has(kLogPen, 24)) return;
  TGdiObject object;
  object.Kind = TGdiObject::TKind::Pen;
  TGdiPen& pen = object.Pen;
  pen.Style = Record.U32(kLogPen);
  const bool geometric = (pen.Style & kPenGeometric) != 0;
  // A cosmetic pen is always the thinnest line.
  pen.Width = geometric ? double(Record.U32(kLogPen + 4)) : 0;
  // The pen paints with its brush's colour; a pen with a hollow brush draws
  // nothing.
  if (Record.U32(kLogPen + 8) == kBrushNull) pen.Style = (pen.Style & ~kPenStyleMask) | kPenNull;
  pen.Color = static_cast<TColor>(Record.U32(kLogPen + 12));
  const std::uint64_t entries = Record.U32(kEntries);
  // The dashes are kept only if all the declared entries are present, and at most the first 16 are
  // kept, so a large count costs no more than 16 reads.
  if (Record.Has(kStyles, entries * 4)) {
    constexpr std::uint64_t kMaxEntries = 16;
    for (std::size_t i = 0; i < std::min(entries, kMaxEntries); ++i) pen.Dashes.push_back(Record.U32(kStyles + 4 * i));
  }
  device_.CreateObject(Record.U32(p), std::move(object));
}

void TEmfPlayer::CreateBrush(const TRecord& Record) {
  constexpr std::size_t p = kParameters;
  // Layout: object number, style, colour, hatch (16 bytes).
  if (!Record.Has(p, 16)) return;
  TGdiObject object;
  object.Kind = TGdiObject::TKind::Brush;
  object.Brush.Style = Record.U32(p + 4);
  object.Brush.Color = static_cast<TColor>(Record.U32(p + 8));
  object.Brush.Hatch = Record.U32(p + 12);
  device_.CreateObject(Record.U32(p), std::move(object));
}

void TEmfPlayer::CreatePatternBrush(const TRecord& Record, bool Monochrome) {
  constexpr std::size_t p = kParameters;
  // Layout: object number, usage, then offset and size of the bitmap info and of the bits (24
  // bytes).
  if (!Record.Has(p, 24)) return;
  TGdiObject object;
  object.Kind = TGdiObject::TKind::Brush;
  object.Brush.Style = Monochrome ? kBrushPattern : kBrushDibPattern;
  object.Brush.Monochrome = Monochrome;
  // If the bitmap cannot be read, the brush is still created, but without a pattern, so its number
  // stays taken for later select and delete records.
  if (auto dib = ReadRecordDib(Record, Record.U32(p + 8), Record.U32(p + 12), Record.U32(p + 16), Record.U32(p + 20)))
    object.Brush.Pattern = std::move(dib->Bitmap);
  device_.CreateObject(Record.U32(p), std::move(object));
}

void TEmfPlayer::CreateFont(const TRecord& Record) {
  // LOGFONTW starts after the object number: five int32 values, four flag bytes, four more bytes
  // the player does not read, then the 32 UTF-16 units of the face name at offset 28.
  constexpr std::size_t p = kParameters, kLogFont = p + 4, kFace = kLogFont + 28;
  if (!Record.Has(kLogFont, 28)) return;
  TGdiObject object;
  object.Kind = TGdiObject::TKind::Font;
  TGdiFont& font = object.Font;
  font.Height = Record.I32(kLogFont);
  font.Width = Record.I32(kLogFont + 4);
  font.Escapement = Record.I32(kLogFont + 8);
  font.Orientation = Record.I32(kLogFont + 12);
  font.Weight = Record.I32(kLogFont + 16);
  font.Italic = Record.U8(kLogFont + 20) != 0;
  font.Underline = Record.U8(kLogFont + 21) != 0;
  font.StrikeOut = Record.U8(kLogFont + 22) != 0;
  font.CharSet = Record.U8(kLogFont + 23);
  std::u16string face;
  // The face name stops at the first zero unit, after 32 units, or at the end of the record,
  // whichever comes first, so a name without a terminator is still read safely.
  for (std::size_t i = 0; i < kFaceNameChars && Record.Has(kFace + 2 * i, 2); ++i) {
    const char16_t c = Record.U16(kFace + 2 * i);
    if (c == 0) break;
    face.push_back(c);
  }
  font.Face = Utf8(face);
  device_.CreateObject(Record.U32(p), std::move(object));
}

// The text of an EMRTEXT structure at EmrText: its reference point, the
// characters (wide or one byte each), options, rectangle and advances.
void TEmfPlayer::Text(const TRecord& Record, std::size_t EmrText, bool Wide) {
  if (!Record.Has(EmrText, kEmrTextSize)) return;
  const TPointF reference = Record.PointL(EmrText);
  // The string and advance offsets are counted from the start of the record, not from the EMRTEXT.
  const std::uint32_t chars = Record.U32(EmrText + 8);
  const std::uint32_t string_at = Record.U32(EmrText + 12);
  const std::uint32_t options = Record.U32(EmrText + 16);
  const TPointF rect1 = Record.PointL(EmrText + 20), rect2 = Record.PointL(EmrText + 28);
  const std::uint32_t dx_at = Record.U32(EmrText + 36);
  const std::uint64_t unit = Wide ? 2 : 1;
  // A string that does not fit in the record drops the whole call, including its opaque rectangle.
  const auto bytes = Record.Slice(string_at, std::uint64_t{chars} * unit);
  if (!bytes) return;

  std::u16string text;
  std::vector<std::size_t> sources;
  if (Wide) {
    for (std::size_t i = 0; i < chars; ++i) text.push_back(char16_t(Word16(*bytes, 2 * i)));
  } else {
    // For one-byte text the device's current character set chooses the decoding; sources is read
    // here as the index of the first byte behind each decoded unit.
    text = DecodeAnsiText(*bytes, device_.TextCharSet(), &sources);
  }
  // Glyph numbers are not characters: only the rectangle is drawn.
  if ((options & kTextGlyphIndex) != 0) text.clear();

  std::vector<double> advances;
  // With the dy flag set, each entry is a dx/dy pair, 8 bytes apart, and only the dx part is used.
  const std::uint64_t per_char = (options & kTextPdy) != 0 ? 2 : 1;
  // An advances offset of zero, no characters, or too few bytes leave advances empty, and the text
  // is then drawn without per-character spacing.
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
        // A unit's bytes run up to the next unit's first byte. For example, bytes A, lead, trail
        // decode to two units with sources 0 and 1, so the second unit advances by dx[1] + dx[2].
        const std::size_t end = i + 1 < sources.size() ? sources[i + 1] : chars;
        for (std::size_t b = sources[i]; b < end && b < chars; ++b) advances[i] += per_byte[b];
      }
    }
  }
  std::optional<std::pair<TPointF, TPointF>> rect;
  // The rectangle is passed only when it is present and either opaque or clipped is requested;
  // otherwise its values are ignored.
  if ((options & kTextNoRect) == 0 && (options & (kTextOpaque | kTextClipped)) != 0) rect.emplace(rect1, rect2);
  device_.TextOut(reference, text, advances, options, rect);
}

void TEmfPlayer::SmallText(const TRecord& Record) {
  // Layout: reference point, character count, options, graphics mode and the two scale factors (28
  // bytes), then an optional rectangle, then the characters.
  constexpr std::size_t p = kParameters, kRect = p + 28;
  if (!Record.Has(p, 28)) return;
  const TPointF reference = Record.PointL(p);
  const std::uint32_t chars = Record.U32(p + 8);
  const std::uint32_t options = Record.U32(p + 12);
  const bool has_rect = (options & kTextNoRect) == 0;
  // Leaving out the rectangle moves the text 16 bytes earlier in the record.
  const std::size_t text_at = has_rect ? kRect + kBoundsSize : kRect;
  // The small-characters flag means one byte per character; without it, each character is two
  // bytes.
  const bool wide = (options & kTextSmallChars) == 0;
  const auto bytes = Record.Slice(text_at, std::uint64_t{chars} * (wide ? 2 : 1));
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
  // This record carries no advances, so none are passed.
  device_.TextOut(reference, text, {}, options, rect);
}

void TEmfPlayer::PolyText(const TRecord& Record, bool Wide) {
  // Layout: bounds, graphics mode and two scale factors, the string count, then one 40-byte
  // EMRTEXT per string.
  constexpr std::size_t kCount = kParameters + kBoundsSize + 12, kTexts = kCount + 4;
  if (!Record.Has(kCount, 4)) return;
  const std::uint64_t count = Record.U32(kCount);
  // All of the EMRTEXTs must fit before any is drawn; each one is then checked again by Text
  // against its own string and advances.
  if (!Record.Has(kTexts, count * kEmrTextSize)) return;
  for (std::size_t i = 0; i < count; ++i) Text(Record, kTexts + i * kEmrTextSize, Wide);
}

// A region's rectangles (RGNDATA: a 32-byte header, then the rectangles).
std::optional<TGdiRegion> TEmfPlayer::Region(const TRecord& Record, std::size_t Offset, std::uint32_t Length) const {
  constexpr std::size_t kRegionHeaderSize = 32, kCountOffset = 8;
  // Length is the region data size from the record; the rectangles must lie inside it, not merely
  // inside the record.
  const auto bytes = Record.Slice(Offset, Length);
  if (!bytes || bytes->size() < kRegionHeaderSize) return std::nullopt;
  const std::uint64_t count = Word32(*bytes, kCountOffset);
  // The comparison is done in 64 bits, so a huge count cannot wrap around and pass. For example,
  // 48 bytes past the header hold three rectangles.
  if (count * kBoundsSize > bytes->size() - kRegionHeaderSize) return std::nullopt;
  TGdiRegion region;
  region.Rects.reserve(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kRegionHeaderSize + i * kBoundsSize;
    const auto value = [&](std::size_t Field) { return static_cast<std::int32_t>(Word32(*bytes, at + 4 * Field)); };
    // Each rectangle is left, top, right, bottom as signed 32-bit values.
    region.Rects.push_back(TRect{value(0), value(1), value(2), value(3)});
  }
  return region;
}

std::optional<TGdiBrush> TEmfPlayer::Brush(std::uint32_t Index) const {
  // The stock bit is cleared before lookup, so stock number 5 resolves to the null brush without
  // touching the object table.
  if ((Index & kStockFlag) != 0) return StockBrush(Index & ~kStockFlag);
  const TGdiObject* object = device_.Object(Index);
  // A number that names nothing, or names a pen or a font, gives no brush, and the region record
  // calling this then draws nothing.
  if (object == nullptr || object->Kind != TGdiObject::TKind::Brush) return std::nullopt;
  return object->Brush;
}

void TEmfPlayer::RegionRecord(const TRecord& Record, std::uint32_t Type) {
  // Every region record starts with bounds and the region data size, followed by: nothing more for
  // PaintRgn, a brush number for FillRgn, or a brush number, width and height for FrameRgn, and
  // then the region data.
  constexpr std::size_t kLength = kParameters + kBoundsSize;
  if (!Record.Has(kLength, 4)) return;
  const std::uint32_t length = Record.U32(kLength);
  if (Type == kPaintRgn) {
    if (const auto region = Region(Record, kLength + 4, length)) device_.PaintRegion(*region);
    return;
  }
  if (!Record.Has(kLength + 4, 4)) return;
  const auto brush = Brush(Record.U32(kLength + 4));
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
  // Layout: region data size, clip mode, then the region data.
  const std::uint32_t length = Record.U32(p);
  const auto mode = static_cast<TClipMode>(Record.U32(p + 4));
  // A size of zero passes no region together with the mode.
  if (length == 0) return device_.SelectClipRegion(nullptr, mode);
  if (const auto region = Region(Record, p + 8, length)) device_.SelectClipRegion(&*region, mode);
}

namespace {

// Source rectangles given with negative sizes mirror the destination.
void Normalize(TRect& Source, TPointF& Corner, TPointF& Size) {
  // For example, a source running from 10 to 0 becomes 0 to 10, and a destination at x 50 with
  // width 20 becomes x 70 with width -20, so the image is mirrored.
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

std::int32_t Clamped(std::int64_t Value) {
  // Limits a 64-bit value to the int32 range instead of letting the conversion wrap.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(Value, INT32_MIN, INT32_MAX));
}

}  // namespace

// The blits whose source is a device with a bitmap: BitBlt, StretchBlt,
// MaskBlt, AlphaBlend and TransparentBlt share the first fields.
void TEmfPlayer::Blit(const TRecord& Record, std::uint32_t Type) {
  constexpr std::size_t p = kParameters + kBoundsSize;
  // Layout from p: destination corner and size, operation, source corner, source transform,
  // background colour and usage, then the offset and size of the source info and bits.
  constexpr std::size_t kCommonSize = 76;  // destination to the source's bits size
  if (!Record.Has(p, kCommonSize)) return;
  TPointF corner = Record.PointL(p);
  TPointF size{double(Record.I32(p + 8)), double(Record.I32(p + 12))};
  const std::uint32_t operation = Record.U32(p + 16);
  const TPointF source_at = Record.PointL(p + 20);
  TMatrix source_map = ReadMatrix(Record, p + 28);
  const std::uint32_t info_at = Record.U32(p + 60), info_size = Record.U32(p + 64);
  const std::uint32_t bits_at = Record.U32(p + 68), bits_size = Record.U32(p + 72);

  // A record without a source bitmap cannot be drawn as an image, so only BitBlt, StretchBlt and
  // MaskBlt fall back to a brush-only fill.
  if (info_size == 0) {
    // No source: the operation works with the brush alone.
    if (Type == kBitBlt || Type == kStretchBlt || Type == kMaskBlt) device_.PatBlt(corner, size, operation);
    return;
  }
  TPointF source_size = size;
  std::size_t next = p + kCommonSize;
  // Only BitBlt and MaskBlt take the source size from the destination size; the other types store
  // their own 8-byte source size after the common fields.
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
  // Rounding and limiting to ±1e9 before the cast keeps the double-to-integer conversion defined.
  // For example, source (5, 7) with unit scale and size 10 x 20 gives the rectangle 5, 7, 15, 27.
  const auto left = static_cast<std::int64_t>(std::clamp(std::round(source_corner.X), -1e9, 1e9));
  const auto top = static_cast<std::int64_t>(std::clamp(std::round(source_corner.Y), -1e9, 1e9));
  TRect source{Clamped(left), Clamped(top),
               Clamped(left + static_cast<std::int64_t>(std::clamp(std::round(source_width), -1e9, 1e9))),
               Clamped(top + static_cast<std::int64_t>(std::clamp(std::round(source_height), -1e9, 1e9)))};
  // Normalising happens before the bitmap is read, so a mirrored source is passed as an ordered
  // rectangle with a negative destination size.
  Normalize(source, corner, size);

  const auto dib = ReadRecordDib(Record, info_at, info_size, bits_at, bits_size);
  if (!dib) return;
  const TBitmap& bitmap = *dib->Bitmap;
  switch (Type) {
    case kAlphaBlend: {
      constexpr std::uint8_t kSourceHasAlpha = 1;
      // The operation word holds the blend settings: bits 16 to 23 are the constant alpha and bits
      // 24 to 31 are the alpha format. For example, 0x01FF0000 gives alpha 255 with per-pixel
      // source alpha.
      const std::uint8_t constant_alpha = std::uint8_t(operation >> 16);
      const bool source_alpha = (std::uint8_t(operation >> 24) & kSourceHasAlpha) != 0;
      return device_.AlphaBlend(corner, size, bitmap, source, constant_alpha, source_alpha);
    }
    case kTransparentBlt:
      // For TransparentBlt the same word is the colour to be treated as transparent.
      return device_.TransparentBlt(corner, size, bitmap, source, static_cast<TColor>(operation));
    case kMaskBlt: {
      // Layout: mask x and y, usage, then the offset and size of the mask's info and bits (28
      // bytes).
      constexpr std::size_t kMaskFields = 28;
      // A missing or unreadable mask degrades to a plain stretch using the record's operation.
      if (!Record.Has(next, kMaskFields)) return device_.StretchBlt(corner, size, bitmap, source, operation);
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
  // StretchDIBits ends with the operation and destination size (56 bytes); SetDIBitsToDevice ends
  // with the first scan line and the scan count (52 bytes).
  if (!Record.Has(p, Stretch ? 56 : 52)) return;
  TPointF corner = Record.PointL(p);
  const std::int64_t source_x = Record.I32(p + 8), source_y = Record.I32(p + 12);
  const std::int64_t source_width = Record.I32(p + 16), source_height = Record.I32(p + 20);
  const std::uint32_t info_at = Record.U32(p + 24), info_size = Record.U32(p + 28);
  const std::uint32_t bits_at = Record.U32(p + 32), bits_size = Record.U32(p + 36);
  std::uint32_t operation = kSrcCopy;
  // SetDIBitsToDevice draws at the source size, one pixel for one pixel.
  TPointF size{double(source_width), double(source_height)};
  std::int64_t first_scan = 0;
  std::optional<std::int32_t> scans;
  if (Stretch) {
    operation = Record.U32(p + 44);
    size = TPointF{double(Record.I32(p + 48)), double(Record.I32(p + 52))};
  } else {
    first_scan = Record.U32(p + 44);
    // The scan count is limited to INT32_MAX, so negating it in ReadRecordDib cannot overflow.
    scans = static_cast<std::int32_t>(std::min<std::uint32_t>(Record.U32(p + 48), INT32_MAX));
  }
  // With no bitmap, the operation is applied with the brush alone over the destination area.
  if (info_size == 0) return device_.PatBlt(corner, size, operation);
  auto dib = ReadRecordDib(Record, info_at, info_size, bits_at, bits_size);
  if (dib) {
    // Once the whole bitmap has been read, source y counts from its first row and not from
    // first_scan.
    first_scan = 0;  // the whole bitmap is there
  } else if (scans) {
    // SetDIBitsToDevice may carry only its scan lines, from first_scan on.
    dib = ReadRecordDib(Record, info_at, info_size, bits_at, bits_size, scans);
  }
  if (!dib) return;
  const TBitmap& bitmap = *dib->Bitmap;
  std::int64_t top = source_y - first_scan;
  // Bottom-up rows count from the bottom. For example, height 100, source y 10 and height 20 give
  // a top of 100 - 10 - 20 = 70, so rows 70 to 90 are used.
  if (!dib->TopDown) top = bitmap.Height() - top - source_height;
  TRect source{Clamped(source_x), Clamped(top), Clamped(source_x + source_width), Clamped(top + source_height)};
  Normalize(source, corner, size);
  device_.StretchBlt(corner, size, bitmap, source, operation);
}

void TEmfPlayer::GradientFill(const TRecord& Record) {
  // Layout: vertex count, shape count, mode, the vertices, then 2 indices per rectangle or 3 per
  // triangle, each 32 bits.
  constexpr std::size_t p = kParameters + kBoundsSize, kVertices = p + 12;
  if (!Record.Has(p, 12)) return;
  const std::uint64_t vertex_count = Record.U32(p), shape_count = Record.U32(p + 4);
  const std::uint32_t mode = Record.U32(p + 8);
  if (!Record.Has(kVertices, vertex_count * kTriVertexSize)) return;
  const std::size_t shapes_at = kVertices + static_cast<std::size_t>(vertex_count) * kTriVertexSize;
  const std::uint64_t indices = mode == kGradientTriangle ? 3 : 2;
  // Modes above 2 are rejected; mode 0 fills rectangles horizontally and mode 1 vertically. All
  // the index sets must fit before any shape is drawn.
  if (mode > kGradientTriangle || !Record.Has(shapes_at, shape_count * indices * 4)) return;
  // An index past the vertex table gives nothing, so only that shape is skipped and the rest are
  // still drawn.
  const auto vertex = [&](std::uint32_t Index) -> std::optional<TGradientVertex> {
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

}  // namespace

void PlayEnhancedMetafile(std::span<const std::uint8_t> Data, TCanvas& Canvas, const TRectF& Target) {
  // Data that is too short, or that does not start with a header record, draws nothing.
  if (Data.size() < kMinHeaderSize || Word32(Data, 0) != kHeader) return;
  const std::uint32_t header_size = Word32(Data, 4);
  // The header's declared size must cover the fixed fields and fit in the data; records start
  // straight after it.
  if (header_size < kMinHeaderSize || header_size > Data.size()) return;
  const TRecord header(Data.first(header_size));
  const auto frame_value = [&](std::size_t Field) { return double(header.I32(kHeaderFrame + 4 * Field)); };
  const TPointF pixels{double(header.I32(kHeaderDevice)), double(header.I32(kHeaderDevice + 4))};
  const TPointF millimetres{double(header.I32(kHeaderMillimetres)), double(header.I32(kHeaderMillimetres + 4))};
  // The frame, in hundredths of a millimetre, in reference device pixels.
  const bool measured = pixels.X > 0 && pixels.Y > 0 && millimetres.X > 0 && millimetres.Y > 0;
  // Used when any of the device's pixel or millimetre sizes is zero or negative, giving 96 pixels
  // per inch.
  constexpr double kDefaultPixelsPerMillimetre = 96 / 25.4;
  // For example, a 1920-pixel-wide device over 320 mm gives 6 pixels per millimetre, so a frame
  // right edge of 21000 (210 mm) maps to 1260 reference pixels.
  const double per_x = measured ? pixels.X / millimetres.X : kDefaultPixelsPerMillimetre;
  const double per_y = measured ? pixels.Y / millimetres.Y : kDefaultPixelsPerMillimetre;
  TRectF reference{frame_value(0) * per_x / kHundredthsPerMillimetre, frame_value(1) * per_y / kHundredthsPerMillimetre,
                   frame_value(2) * per_x / kHundredthsPerMillimetre,
                   frame_value(3) * per_y / kHundredthsPerMillimetre};
  // Without a frame, the bounds of what the records draw (reference pixels,
  // edges included) stand in for it.
  const TRectF bounds{double(header.I32(kHeaderBounds)), double(header.I32(kHeaderBounds + 4)),
                      double(header.I32(kHeaderBounds + 8)), double(header.I32(kHeaderBounds + 12))};
  // The bounds stand in only when the frame is empty or inverted and the bounds themselves have a
  // positive size; otherwise the computed frame is kept.
  if ((reference.Right <= reference.Left || reference.Bottom <= reference.Top) && bounds.Right > bounds.Left &&
      bounds.Bottom > bounds.Top)
    reference = bounds;

  TMetafileDevice device(Canvas, reference, Target);
  // The reference device is set only when both of its sizes are positive, matching the choice of
  // pixels per millimetre above.
  if (measured) device.SetReferenceDevice(pixels, millimetres);
  TEmfPlayer player(device);
  // The header record is not played; offset never passes Data.size(), because each size is checked
  // against the bytes left, so the subtraction cannot wrap.
  for (std::size_t offset = header_size; Data.size() - offset >= kRecordHeaderSize;) {
    const std::uint32_t type = Word32(Data, offset);
    const std::uint32_t size = Word32(Data, offset + 4);
    // A size under 8 or past the end of the data stops playback rather than skipping the record,
    // since the following records could no longer be located; the end-of-file record also stops
    // it.
    if (size < kRecordHeaderSize || size > Data.size() - offset || type == kEof) break;
    player.Play(TRecord(Data.subspan(offset, size)), type);
    // Each step advances by at least 8 bytes, so the loop always ends.
    offset += size;
  }
}

}  // namespace dov
