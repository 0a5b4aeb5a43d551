// Plays old-style metafiles: the 18-byte header, then records of a 32-bit
// size in 16-bit words, a 16-bit function and the parameters, most of them
// 16-bit numbers stored last argument first.
//
// The picture's window starts as its placeable box and is mapped onto the
// target; window origin and extent records move and stretch the window over
// the same target. The playing rectangle fixes the viewport, so viewport
// records are passed over, and of the mapping-mode records only the choice
// between isotropic and anisotropic counts: a metafile played into a
// rectangle always fills that rectangle.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "imaging/LittleEndian.h"
#include "imaging/metafile/MetafileDevice.h"
#include "imaging/metafile/MetafilePlayers.h"
#include "imaging/metafile/MetafileText.h"
#include "imaging/metafile/WmfPlayerImpl.h"

namespace dov::wmf {
namespace {

// The header in front of the records: type (1 in memory, 2 on disk), its own
// size in words, the version, the whole size, the objects table's size, the
// largest record and an unused word.
constexpr std::size_t kHeaderBytes = 18;
constexpr std::size_t kTypeOffset = 0;
constexpr std::size_t kHeaderWordsOffset = 2;
constexpr std::size_t kVersionOffset = 4;
constexpr std::size_t kObjectCountOffset = 10;
constexpr std::uint16_t kMemoryMetafile = 1;
constexpr std::uint16_t kDiskMetafile = 2;
constexpr std::uint16_t kHeaderWords = kHeaderBytes / 2;
constexpr std::uint16_t kVersion1 = 0x0100;
constexpr std::uint16_t kVersion3 = 0x0300;

// Each record: its size in words (32 bits) and its function (16 bits).
constexpr std::size_t kRecordHeaderBytes = 6;
constexpr std::size_t kRecordFunctionOffset = 4;
constexpr std::uint64_t kMinRecordWords = kRecordHeaderBytes / 2;

// SaveDC nests no deeper than this in the device; the state the player
// keeps beside it follows the same rule.
constexpr std::size_t kMaxSavedStates = 1024;

// Colour references: red, green, blue and a flags byte; flags 1 name an
// entry of the selected palette by the low 16 bits.
constexpr std::uint32_t kPaletteIndexFlag = 0x01;
constexpr int kColorFlagsShift = 24;
constexpr std::uint32_t kRgbMask = 0x00FFFFFF;
constexpr std::uint32_t kPaletteIndexMask = 0xFFFF;

// Brush styles.
constexpr std::uint32_t kSolidBrush = 0;
constexpr std::uint32_t kNullBrush = 1;
constexpr std::uint32_t kHatchedBrush = 2;
constexpr std::uint32_t kPatternBrush = 3;
constexpr std::uint32_t kDibPatternBrush = 5;

// A font record: height, width, escapement, orientation, weight (words), then
// italic, underline, strike-out and charset bytes, four more bytes and the
// face name of at most 32 bytes.
constexpr std::size_t kFontItalicByte = 10;
constexpr std::size_t kFontUnderlineByte = 11;
constexpr std::size_t kFontStrikeOutByte = 12;
constexpr std::size_t kFontCharSetByte = 13;
constexpr std::size_t kFontFaceByte = 18;
constexpr std::size_t kMaxFaceBytes = 32;

// A region record: a 22-byte head whose word 5 counts the scans, then each
// scan as a count of x coordinates, top, bottom, the left-right pairs and
// the count again.
constexpr std::size_t kRegionScanCountWord = 5;
constexpr std::size_t kRegionHeadWords = 11;
constexpr std::size_t kScanFixedWords = 4;
// Rectangles kept of one region: real regions hold far fewer, and the
// device turns a clip into pixels from at most this many rectangles' edges.
constexpr std::size_t kMaxRegionRects = 8192;

// A pattern brush record: an old bitmap's 10-byte head, 4 unused bytes and
// 18 more, then the rows.
constexpr std::size_t kPatternBrushBitsOffset = 32;

using TRecordHandler = void (TWmfPlayer::*)(const TParams&);

struct TRecordEntry {
  std::uint16_t Function;
  // Parameter words the handler reads without checking.
  std::uint16_t MinWords;
  TRecordHandler Handler;
};

constexpr std::array kRecords = {
    TRecordEntry{fnSaveDC, 0, &TWmfPlayer::SaveDC},
    TRecordEntry{fnSetPalEntries, 2, &TWmfPlayer::SetPalEntries},
    TRecordEntry{fnCreatePalette, 2, &TWmfPlayer::CreatePalette},
    TRecordEntry{fnSetBkMode, 1, &TWmfPlayer::SetBkMode},
    TRecordEntry{fnSetMapMode, 1, &TWmfPlayer::SetMapMode},
    TRecordEntry{fnSetROP2, 1, &TWmfPlayer::SetROP2},
    TRecordEntry{fnSetPolyFillMode, 1, &TWmfPlayer::SetPolyFillMode},
    TRecordEntry{fnSetTextCharExtra, 1, &TWmfPlayer::SetTextCharExtra},
    TRecordEntry{fnRestoreDC, 1, &TWmfPlayer::RestoreDC},
    TRecordEntry{fnPaintRegion, 1, &TWmfPlayer::PaintRegion},
    TRecordEntry{fnSelectClipRegion, 1, &TWmfPlayer::SelectClipRegion},
    TRecordEntry{fnSelectObject, 1, &TWmfPlayer::SelectObject},
    TRecordEntry{fnSetTextAlign, 1, &TWmfPlayer::SetTextAlign},
    TRecordEntry{fnDibCreatePatternBrush, 2, &TWmfPlayer::DibCreatePatternBrush},
    TRecordEntry{fnDeleteObject, 1, &TWmfPlayer::DeleteObject},
    TRecordEntry{fnCreatePatternBrush, kPatternBrushBitsOffset / 2, &TWmfPlayer::CreatePatternBrush},
    TRecordEntry{fnSetBkColor, 2, &TWmfPlayer::SetBkColor},
    TRecordEntry{fnSetTextColor, 2, &TWmfPlayer::SetTextColor},
    TRecordEntry{fnSetWindowOrg, 2, &TWmfPlayer::SetWindowOrg},
    TRecordEntry{fnSetWindowExt, 2, &TWmfPlayer::SetWindowExt},
    TRecordEntry{fnOffsetWindowOrg, 2, &TWmfPlayer::OffsetWindowOrg},
    TRecordEntry{fnLineTo, 2, &TWmfPlayer::LineTo},
    TRecordEntry{fnMoveTo, 2, &TWmfPlayer::MoveTo},
    TRecordEntry{fnOffsetClipRgn, 2, &TWmfPlayer::OffsetClipRgn},
    TRecordEntry{fnFillRegion, 2, &TWmfPlayer::FillRegion},
    TRecordEntry{fnSelectPalette, 1, &TWmfPlayer::SelectPalette},
    TRecordEntry{fnCreatePenIndirect, 5, &TWmfPlayer::CreatePenIndirect},
    TRecordEntry{fnCreateFontIndirect, kFontFaceByte / 2, &TWmfPlayer::CreateFontIndirect},
    TRecordEntry{fnCreateBrushIndirect, 4, &TWmfPlayer::CreateBrushIndirect},
    TRecordEntry{fnPolygon, 1, &TWmfPlayer::Polygon},
    TRecordEntry{fnPolyline, 1, &TWmfPlayer::Polyline},
    TRecordEntry{fnScaleWindowExt, 4, &TWmfPlayer::ScaleWindowExt},
    TRecordEntry{fnExcludeClipRect, 4, &TWmfPlayer::ExcludeClipRect},
    TRecordEntry{fnIntersectClipRect, 4, &TWmfPlayer::IntersectClipRect},
    TRecordEntry{fnEllipse, 4, &TWmfPlayer::Ellipse},
    TRecordEntry{fnRectangle, 4, &TWmfPlayer::Rectangle},
    TRecordEntry{fnSetPixel, 4, &TWmfPlayer::SetPixel},
    TRecordEntry{fnFrameRegion, 4, &TWmfPlayer::FrameRegion},
    TRecordEntry{fnAnimatePalette, 2, &TWmfPlayer::SetPalEntries},
    TRecordEntry{fnTextOut, 1, &TWmfPlayer::TextOut},
    TRecordEntry{fnPolyPolygon, 1, &TWmfPlayer::PolyPolygon},
    TRecordEntry{fnRoundRect, 6, &TWmfPlayer::RoundRect},
    TRecordEntry{fnPatBlt, 6, &TWmfPlayer::PatBlt},
    TRecordEntry{fnCreateRegion, kRegionHeadWords, &TWmfPlayer::CreateRegion},
    TRecordEntry{fnArc, 8, &TWmfPlayer::Arc},
    TRecordEntry{fnPie, 8, &TWmfPlayer::Pie},
    TRecordEntry{fnChord, 8, &TWmfPlayer::Chord},
    TRecordEntry{fnBitBlt, 8, &TWmfPlayer::BitBlt},
    TRecordEntry{fnDibBitBlt, 8, &TWmfPlayer::DibBitBlt},
    TRecordEntry{fnExtTextOut, 4, &TWmfPlayer::ExtTextOut},
    TRecordEntry{fnStretchBlt, 10, &TWmfPlayer::StretchBlt},
    TRecordEntry{fnDibStretchBlt, 10, &TWmfPlayer::DibStretchBlt},
    TRecordEntry{fnSetDibToDev, 9, &TWmfPlayer::SetDibToDev},
    TRecordEntry{fnStretchDib, 11, &TWmfPlayer::StretchDib},
};
static_assert(std::ranges::is_sorted(kRecords, {}, &TRecordEntry::Function));

struct THeader {
  std::uint32_t ObjectCount = 0;
};

std::optional<THeader> ReadHeader(std::span<const std::uint8_t> Records) {
  if (Records.size() < kHeaderBytes) return std::nullopt;
  const std::uint16_t type = Word16(Records, kTypeOffset);
  const std::uint16_t version = Word16(Records, kVersionOffset);
  if (type != kMemoryMetafile && type != kDiskMetafile) return std::nullopt;
  if (Word16(Records, kHeaderWordsOffset) != kHeaderWords) return std::nullopt;
  if (version != kVersion1 && version != kVersion3) return std::nullopt;
  return THeader{Word16(Records, kObjectCountOffset)};
}

}  // namespace

bool TWmfPlayer::CreatesObject(std::uint16_t Function) {
  switch (Function) {
    case fnCreatePalette:
    case fnDibCreatePatternBrush:
    case fnCreatePatternBrush:
    case fnCreatePenIndirect:
    case fnCreateFontIndirect:
    case fnCreateBrushIndirect:
    case fnCreateRegion:
      return true;
    default:
      return false;
  }
}

void TWmfPlayer::Play(std::uint16_t Function, const TParams& Params) {
  const auto entry = std::ranges::lower_bound(kRecords, Function, {}, &TRecordEntry::Function);
  if (entry == kRecords.end() || entry->Function != Function) return;
  if (Params.Words() < entry->MinWords) {
    if (CreatesObject(Function)) CreatePlaceholder();
    return;
  }
  (this->*entry->Handler)(Params);
}

// ---- State ----

void TWmfPlayer::SaveDC(const TParams&) {
  device_.SaveDC();
  if (saved_.size() < kMaxSavedStates) saved_.push_back(state_);
}

// A negative number goes back that many saves, a positive one to that save;
// one that reaches past the saves restores nothing.
void TWmfPlayer::RestoreDC(const TParams& Params) {
  const int number = Params.Int(0);
  device_.RestoreDC(number);
  const std::size_t depth = saved_.size();
  std::size_t keep = depth;
  if (number < 0 && std::size_t(-number) <= depth) keep = depth - std::size_t(-number);
  if (number > 0 && std::size_t(number) <= depth) keep = std::size_t(number) - 1;
  if (keep == depth) return;
  state_ = saved_[keep];
  saved_.resize(keep);
}

void TWmfPlayer::SetMapMode(const TParams& Params) {
  const bool isotropic = Params.Int(0) == int(TMapMode::mmIsotropic);
  device_.SetMapMode(isotropic ? TMapMode::mmIsotropic : TMapMode::mmAnisotropic);
  FixViewport();
}

void TWmfPlayer::SetBkColor(const TParams& Params) {
  state_.BkColor = Color(Params.Long(0));
  device_.SetBkColor(state_.BkColor);
}

void TWmfPlayer::SetTextColor(const TParams& Params) {
  state_.TextColor = Color(Params.Long(0));
  device_.SetTextColor(state_.TextColor);
}

// Stored y denominator, y numerator, x denominator, x numerator.
void TWmfPlayer::ScaleWindowExt(const TParams& Params) {
  if (Params.Int(0) == 0 || Params.Int(2) == 0) return;
  device_.ScaleWindowExt(Params.Int(3), Params.Int(2), Params.Int(1), Params.Int(0));
  FixViewport();
}

TColor TWmfPlayer::Color(std::uint32_t ColorRef) const {
  if (ColorRef >> kColorFlagsShift != kPaletteIndexFlag) return TColor(ColorRef & kRgbMask);
  const std::size_t index = ColorRef & kPaletteIndexMask;
  if (state_.Palette == nullptr || index >= state_.Palette->size()) return clBlack;
  return (*state_.Palette)[index];
}

// ---- Objects ----

std::optional<std::uint32_t> TWmfPlayer::Create(TGdiObject Object) {
  const std::optional<std::uint32_t> slot = slots_.Take();
  if (slot) device_.CreateObject(*slot, std::move(Object));
  return slot;
}

const TGdiObject* TWmfPlayer::ObjectOfKind(std::uint16_t Index, TGdiObject::TKind Kind) const {
  if (!slots_.Taken(Index)) return nullptr;
  const TGdiObject* object = device_.Object(Index);
  return object != nullptr && object->Kind == Kind ? object : nullptr;
}

void TWmfPlayer::SelectObject(const TParams& Params) {
  const std::uint16_t index = Params.Word(0);
  if (!slots_.Taken(index)) return;
  // A region selected is the clip, in logical units like everything else.
  if (const TGdiObject* region = ObjectOfKind(index, TGdiObject::TKind::Region)) return ClipTo(region->Region);
  device_.SelectObject(index);
}

void TWmfPlayer::DeleteObject(const TParams& Params) {
  const std::uint16_t index = Params.Word(0);
  if (!slots_.Taken(index)) return;
  device_.DeleteObject(index);
  slots_.Free(index);
  palettes_.erase(index);
}

// Style, width as a point (its y unused), colour.
void TWmfPlayer::CreatePenIndirect(const TParams& Params) {
  TGdiObject object;
  object.Kind = TGdiObject::TKind::Pen;
  object.Pen.Style = Params.Word(0);
  object.Pen.Width = std::abs(int(Params.Int(1)));
  object.Pen.Color = Color(Params.Long(3));
  Create(std::move(object));
}

// Style, colour, hatch. Pattern styles cannot be described by this record:
// such a brush paints solid in its colour.
void TWmfPlayer::CreateBrushIndirect(const TParams& Params) {
  TGdiObject object;
  object.Kind = TGdiObject::TKind::Brush;
  const std::uint32_t style = Params.Word(0);
  object.Brush.Style = style == kNullBrush || style == kHatchedBrush ? style : kSolidBrush;
  object.Brush.Color = Color(Params.Long(1));
  object.Brush.Hatch = Params.Word(3);
  Create(std::move(object));
}

void TWmfPlayer::CreateFontIndirect(const TParams& Params) {
  const std::span<const std::uint8_t> bytes = Params.From(0);
  TGdiObject object;
  object.Kind = TGdiObject::TKind::Font;
  TGdiFont& font = object.Font;
  font.Height = Params.Int(0);
  font.Width = Params.Int(1);
  font.Escapement = Params.Int(2);
  font.Orientation = Params.Int(3);
  font.Weight = Params.Int(4);
  font.Italic = bytes[kFontItalicByte] != 0;
  font.Underline = bytes[kFontUnderlineByte] != 0;
  font.StrikeOut = bytes[kFontStrikeOutByte] != 0;
  font.CharSet = bytes[kFontCharSetByte];
  std::span<const std::uint8_t> face = bytes.subspan(kFontFaceByte);
  face = face.first(std::min(face.size(), kMaxFaceBytes));
  face = face.first(std::size_t(std::ranges::find(face, 0) - face.begin()));
  font.Face = Utf16ToUtf8(DecodeText(face, font.CharSet).Text);
  Create(std::move(object));
}

// An old bitmap (its 10-byte head, 4 unused bytes), 18 unused bytes, then
// the rows. A monochrome pattern paints in the text and background colours.
void TWmfPlayer::CreatePatternBrush(const TParams& Params) {
  TGdiObject object;
  object.Kind = TGdiObject::TKind::Brush;
  object.Brush.Pattern = ReadBitmap16(Params.From(0), kPatternBrushBitsOffset, clBlack, clWhite);
  object.Brush.Style = object.Brush.Pattern != nullptr ? kPatternBrush : kNullBrush;
  object.Brush.Monochrome = object.Brush.Pattern != nullptr && object.Brush.Pattern->BitsPerPixel() == 1;
  Create(std::move(object));
}

// Style, colour usage, then a device-independent bitmap.
void TWmfPlayer::DibCreatePatternBrush(const TParams& Params) {
  TGdiObject object;
  object.Kind = TGdiObject::TKind::Brush;
  const bool rgb_colors = Params.Word(0) == kPatternBrush || Params.Word(1) == kDibRgbColors;
  if (rgb_colors) object.Brush.Pattern = ReadRecordDib(Params.From(2));
  object.Brush.Style = object.Brush.Pattern != nullptr ? kDibPatternBrush : kNullBrush;
  Create(std::move(object));
}

// The head, then each scan: the count of x coordinates, top, bottom, the
// left-right pairs and the count again. A region is its rectangles.
void TWmfPlayer::CreateRegion(const TParams& Params) {
  TGdiObject object;
  object.Kind = TGdiObject::TKind::Region;
  const std::size_t scans = Params.Word(kRegionScanCountWord);
  std::size_t at = kRegionHeadWords;
  for (std::size_t scan = 0; scan < scans && at + kScanFixedWords <= Params.Words(); ++scan) {
    const std::size_t pairs = Params.Word(at) / 2;
    if (at + kScanFixedWords + 2 * pairs > Params.Words()) break;
    const int top = Params.Int(at + 1);
    const int bottom = Params.Int(at + 2);
    for (std::size_t pair = 0; pair < pairs; ++pair) {
      const TRect rect = Rect(Params.Int(at + 3 + 2 * pair), top, Params.Int(at + 4 + 2 * pair), bottom);
      if (!rect.IsEmpty() && object.Region.Rects.size() < kMaxRegionRects) object.Region.Rects.push_back(rect);
    }
    at += kScanFixedWords + 2 * pairs;
  }
  Create(std::move(object));
}

// Start, count, then entries of red, green, blue and a flags byte.
void TWmfPlayer::CreatePalette(const TParams& Params) {
  auto entries = std::make_shared<std::vector<TColor>>();
  const std::size_t count = std::min<std::size_t>(Params.Word(1), (Params.Words() - 2) / 2);
  for (std::size_t i = 0; i < count; ++i) entries->push_back(TColor(Params.Long(2 + 2 * i) & kRgbMask));
  if (const std::optional<std::uint32_t> slot = Create(TGdiObject{})) palettes_[*slot] = std::move(entries);
}

void TWmfPlayer::SelectPalette(const TParams& Params) {
  const auto palette = palettes_.find(Params.Word(0));
  if (palette != palettes_.end()) state_.Palette = palette->second;
}

// New colours for entries of the selected palette, from entry Start on.
void TWmfPlayer::SetPalEntries(const TParams& Params) {
  if (state_.Palette == nullptr) return;
  std::vector<TColor>& palette = *state_.Palette;
  const std::size_t start = Params.Word(0);
  const std::size_t count = std::min<std::size_t>(Params.Word(1), (Params.Words() - 2) / 2);
  for (std::size_t i = 0; i < count && start + i < palette.size(); ++i)
    palette[start + i] = TColor(Params.Long(2 + 2 * i) & kRgbMask);
}

}  // namespace dov::wmf

namespace dov {

// The whole size and the largest record the header states are not trusted:
// the records end at the end-of-file record or at the first one that does
// not fit in the data.
void PlayWindowsMetafile(std::span<const std::uint8_t> Records, const TRect& Bounds, TCanvas& Canvas,
                         const TRectF& Target) {
  using namespace wmf;
  const std::optional<THeader> header = ReadHeader(Records);
  if (!header || Bounds.Width() == 0 || Bounds.Height() == 0) return;
  TMetafileDevice device(
      Canvas, TRectF{double(Bounds.Left), double(Bounds.Top), double(Bounds.Right), double(Bounds.Bottom)}, Target);
  TWmfPlayer player(device, header->ObjectCount, Bounds);
  for (std::size_t at = kHeaderBytes; Records.size() - at >= kRecordHeaderBytes;) {
    const std::uint64_t words = Word32(Records, at);
    if (words < kMinRecordWords || words > (Records.size() - at) / 2) break;
    const std::uint16_t function = Word16(Records, at + kRecordFunctionOffset);
    if (function == fnEof) break;
    const std::size_t bytes = std::size_t(words * 2);
    player.Play(function, TParams(Records.subspan(at + kRecordHeaderBytes, bytes - kRecordHeaderBytes)));
    at += bytes;
  }
}

}  // namespace dov
