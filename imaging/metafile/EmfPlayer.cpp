// The enhanced metafile player: walks the records after the header, checks
// each against the bytes present and turns it into device calls. This file
// holds the walk, the records of the drawing state and the object records;
// EmfPlayerDrawing.cpp the records that draw.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "imaging/LittleEndian.h"
#include "imaging/metafile/EmfPlayerImpl.h"
#include "imaging/metafile/MetafileDevice.h"
#include "imaging/metafile/MetafilePlayers.h"
#include "imaging/metafile/MetafileText.h"

namespace dov::emf {
namespace {

// Each record begins with two 32-bit words, its type and its size in bytes. The walk stops when
// fewer than these 8 bytes remain, and a record that claims less than 8 also ends it, so the
// offset always moves forward.
constexpr std::size_t kRecordHeaderSize = 8;
// The header must reach the last field read from it: the millimetre size at 80 plus its two 4-byte
// values gives 88.
constexpr std::size_t kMinHeaderSize = 88;

// Header fields.
constexpr std::size_t kHeaderBounds = 8, kHeaderFrame = 24, kHeaderDevice = 72, kHeaderMillimetres = 80;
// The frame is given in hundredths of a millimetre. Dividing by this after multiplying by pixels
// per millimetre gives reference pixels.
constexpr double kHundredthsPerMillimetre = 100;

// Stock object numbers that name brushes.
constexpr std::uint32_t kStockFlag = 0x80000000u;
// The brush numbers below this (0 to 4) are the shades in StockBrush.
constexpr std::uint32_t kStockNullBrush = 5;

// Pen and brush fields.
constexpr std::uint32_t kPenGeometric = 0x10000;
// The pen style is kept in the low four bits. ExtCreatePen writes 5 there to make a pen draw
// nothing.
constexpr std::uint32_t kPenStyleMask = 0xF, kPenNull = 5;
// Brush styles: hollow, pattern from a monochrome bitmap, and pattern from a device-independent
// bitmap.
constexpr std::uint32_t kBrushNull = 1, kBrushPattern = 3, kBrushDibPattern = 5;

// Font fields.
constexpr std::size_t kFaceNameChars = 32;

// Stock numbers 0 to 4 give white, three grays and black. Number 5 gives a hollow brush. Any other
// number gives a TGdiBrush left as constructed.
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

}  // namespace

// Dispatches one record by type. Each case first checks with Has that the fields it reads are
// inside the record, and a record too short for them is passed over without a call. Some types are
// handed to the helpers in EmfPlayerDrawing.cpp, which do their own checks.
void TEmfPlayer::Play(const TRecord& Record, std::uint32_t Type) {
  constexpr std::size_t p = kParameters;
  // Whether Bytes bytes exist from the start of the parameters.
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
      // Maps each 16-bit type onto its 32-bit counterpart, so that Poly's switch sees kPolyBezier
      // through kPolylineTo. This works only because the five 16-bit types lie the same distance
      // from their 32-bit types.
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
      // Only modes 1 to 8 are passed on. Any other value leaves the current mode in force.
      if (has(4) && Record.U32(p) >= 1 && Record.U32(p) <= 8) device_.SetMapMode(static_cast<TMapMode>(Record.U32(p)));
      return;
    case kSetWorldTransform:
      if (has(24)) device_.SetWorldTransform(ReadMatrix(Record, p));
      return;
    case kModifyWorldTransform:
      // The 24-byte matrix is followed by a 4-byte word that says how to combine it with the
      // current transform.
      if (has(28)) device_.ModifyWorldTransform(ReadMatrix(Record, p), Record.U32(p + 24));
      return;
    case kSaveDc:
      return device_.SaveDC();
    case kRestoreDc:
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
      // The single size check covers both shapes, since both read two corners.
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
      // The EMRTEXT structure comes after the bounds and 12 more bytes, which are not read here.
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
      // Unknown or unsupported types are skipped whole, because the walk advances by the record's
      // own size.
      return;  // records this player does not draw are passed over
  }
}

// The fields are: object number, style, width as a point (only its x is read), and colour at
// offset 16. A negative width is made positive, so -3 becomes 3.
void TEmfPlayer::CreatePen(const TRecord& Record) {
  constexpr std::size_t p = kParameters;
  if (!Record.Has(p, 20)) return;
  TGdiObject object;
  object.Kind = TGdiObject::TKind::Pen;
  object.Pen.Style = Record.U32(p + 4);
  object.Pen.Width = std::abs(double(Record.I32(p + 8)));
  object.Pen.Color = static_cast<TColor>(Record.U32(p + 16));
  device_.CreateObject(Record.U32(p), std::move(object));
}

// The pen's fields start 20 bytes after the object number. In order they are style, width, brush
// style, colour, a word that is not read, the dash entry count at 20, and the dash entries at 24.
void TEmfPlayer::ExtCreatePen(const TRecord& Record) {
  constexpr std::size_t p = kParameters;
  constexpr std::size_t kLogPen = p + 20, kEntries = kLogPen + 20, kStyles = kLogPen + 24;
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
  // The count is widened to 64 bits so that entries * 4 cannot overflow. Dashes are read only when
  // every declared entry is present, and at most 16 are kept. If the record is shorter, the pen is
  // still created, just without dashes.
  const std::uint64_t entries = Record.U32(kEntries);
  if (Record.Has(kStyles, entries * 4)) {
    constexpr std::uint64_t kMaxEntries = 16;
    for (std::size_t i = 0; i < std::min(entries, kMaxEntries); ++i) pen.Dashes.push_back(Record.U32(kStyles + 4 * i));
  }
  device_.CreateObject(Record.U32(p), std::move(object));
}

// The brush's fields are object number, style, colour and hatch, 16 bytes in all.
void TEmfPlayer::CreateBrush(const TRecord& Record) {
  constexpr std::size_t p = kParameters;
  if (!Record.Has(p, 16)) return;
  TGdiObject object;
  object.Kind = TGdiObject::TKind::Brush;
  object.Brush.Style = Record.U32(p + 4);
  object.Brush.Color = static_cast<TColor>(Record.U32(p + 8));
  object.Brush.Hatch = Record.U32(p + 12);
  device_.CreateObject(Record.U32(p), std::move(object));
}

// The words at 8, 12, 16 and 20 are the bitmap header's offset and size and the bits' offset and
// size, both measured from the record start. A bitmap that cannot be read still creates the brush,
// without a pattern, so the object number is taken.
void TEmfPlayer::CreatePatternBrush(const TRecord& Record, bool Monochrome) {
  constexpr std::size_t p = kParameters;
  if (!Record.Has(p, 24)) return;
  TGdiObject object;
  object.Kind = TGdiObject::TKind::Brush;
  object.Brush.Style = Monochrome ? kBrushPattern : kBrushDibPattern;
  object.Brush.Monochrome = Monochrome;
  if (auto dib = ReadRecordDib(Record, Record.U32(p + 8), Record.U32(p + 12), Record.U32(p + 16), Record.U32(p + 20)))
    object.Brush.Pattern = std::move(dib->Bitmap);
  device_.CreateObject(Record.U32(p), std::move(object));
}

// Only the first 28 bytes of the font's fields are required. The face name is read as up to 32
// UTF-16 units and stops at the first zero or at the record's end, so a cut-off name keeps the
// characters that are present.
void TEmfPlayer::CreateFont(const TRecord& Record) {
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
  for (std::size_t i = 0; i < kFaceNameChars && Record.Has(kFace + 2 * i, 2); ++i) {
    const char16_t c = Record.U16(kFace + 2 * i);
    if (c == 0) break;
    face.push_back(c);
  }
  font.Face = Utf16ToUtf8(face);
  device_.CreateObject(Record.U32(p), std::move(object));
}

// A number with the high bit set names a stock brush. An empty slot, or a slot holding something
// other than a brush, gives nullopt, and the region records then draw nothing.
std::optional<TGdiBrush> TEmfPlayer::Brush(std::uint32_t Index) const {
  if ((Index & kStockFlag) != 0) return StockBrush(Index & ~kStockFlag);
  const TGdiObject* object = device_.Object(Index);
  if (object == nullptr || object->Kind != TGdiObject::TKind::Brush) return std::nullopt;
  return object->Brush;
}

}  // namespace dov::emf

namespace dov {

void PlayEnhancedMetafile(std::span<const std::uint8_t> Data, TCanvas& Canvas, const TRectF& Target) {
  using namespace emf;
  // The first record must be a header and the data must be at least 88 bytes long.
  if (Data.size() < kMinHeaderSize || Word32(Data, 0) != kHeader) return;
  const std::uint32_t header_size = Word32(Data, 4);
  // The header's own size must be between 88 and the data length. Records start right after it.
  if (header_size < kMinHeaderSize || header_size > Data.size()) return;
  const TRecord header(Data.first(header_size));
  // Frame fields 0 to 3 are left, top, right and bottom.
  const auto frame_value = [&](std::size_t Field) { return double(header.I32(kHeaderFrame + 4 * Field)); };
  const TPointF pixels{double(header.I32(kHeaderDevice)), double(header.I32(kHeaderDevice + 4))};
  const TPointF millimetres{double(header.I32(kHeaderMillimetres)), double(header.I32(kHeaderMillimetres + 4))};
  // The frame, in hundredths of a millimetre, in reference device pixels.
  const bool measured = pixels.X > 0 && pixels.Y > 0 && millimetres.X > 0 && millimetres.Y > 0;
  // 96 pixels per inch. A frame right edge of 2540 hundredths (25.4 mm) becomes 96 reference
  // pixels.
  constexpr double kDefaultPixelsPerMillimetre = 96 / 25.4;
  const double per_x = measured ? pixels.X / millimetres.X : kDefaultPixelsPerMillimetre;
  const double per_y = measured ? pixels.Y / millimetres.Y : kDefaultPixelsPerMillimetre;
  TRectF reference{frame_value(0) * per_x / kHundredthsPerMillimetre, frame_value(1) * per_y / kHundredthsPerMillimetre,
                   frame_value(2) * per_x / kHundredthsPerMillimetre,
                   frame_value(3) * per_y / kHundredthsPerMillimetre};
  // Without a frame, the bounds of what the records draw (reference pixels,
  // edges included) stand in for it.
  const TRectF bounds{double(header.I32(kHeaderBounds)), double(header.I32(kHeaderBounds + 4)),
                      double(header.I32(kHeaderBounds + 8)), double(header.I32(kHeaderBounds + 12))};
  // The bounds replace the frame only when the frame is empty and the bounds are not. If both are
  // empty, the empty frame goes to the device unchanged.
  if ((reference.Right <= reference.Left || reference.Bottom <= reference.Top) && bounds.Right > bounds.Left &&
      bounds.Bottom > bounds.Top)
    reference = bounds;

  // The device maps the reference rectangle onto Target. Records play into that mapping.
  TMetafileDevice device(Canvas, reference, Target);
  // Without measured sizes, the device keeps its own reference device.
  if (measured) device.SetReferenceDevice(pixels, millimetres);
  TEmfPlayer player(device);
  // The offset never exceeds Data.size(), because every size added was checked against the bytes
  // left, so the subtraction cannot wrap.
  for (std::size_t offset = header_size; Data.size() - offset >= kRecordHeaderSize;) {
    const std::uint32_t type = Word32(Data, offset);
    const std::uint32_t size = Word32(Data, offset + 4);
    // The walk stops at the end-of-file record, at a size too small to advance, or at a size
    // running past the data. Records before that point have already been drawn.
    if (size < kRecordHeaderSize || size > Data.size() - offset || type == kEof) break;
    player.Play(TRecord(Data.subspan(offset, size)), type);
    offset += size;
  }
}

}  // namespace dov
