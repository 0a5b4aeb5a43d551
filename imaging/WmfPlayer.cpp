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
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/BitmapFile.h"
#include "imaging/Errors.h"
#include "imaging/LittleEndian.h"
#include "imaging/MetafileDevice.h"
#include "imaging/MetafilePlayers.h"

namespace dov {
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
// The objects table never holds more than this many slots.
constexpr std::uint32_t kMaxObjects = 65535;

// Each record: its size in words (32 bits) and its function (16 bits).
constexpr std::size_t kRecordHeaderBytes = 6;
constexpr std::size_t kRecordFunctionOffset = 4;
constexpr std::uint64_t kMinRecordWords = kRecordHeaderBytes / 2;

// SaveDC nests no deeper than this in the device; the state the player
// keeps beside it follows the same rule.
constexpr std::size_t kMaxSavedStates = 1024;

enum TFunction : std::uint16_t {
  fnEof = 0x0000,
  fnSaveDC = 0x001E,
  fnSetPalEntries = 0x0037,
  fnCreatePalette = 0x00F7,
  fnSetBkMode = 0x0102,
  fnSetMapMode = 0x0103,
  fnSetROP2 = 0x0104,
  fnSetPolyFillMode = 0x0106,
  fnSetTextCharExtra = 0x0108,
  fnRestoreDC = 0x0127,
  fnPaintRegion = 0x012B,
  fnSelectClipRegion = 0x012C,
  fnSelectObject = 0x012D,
  fnSetTextAlign = 0x012E,
  fnDibCreatePatternBrush = 0x0142,
  fnDeleteObject = 0x01F0,
  fnCreatePatternBrush = 0x01F9,
  fnSetBkColor = 0x0201,
  fnSetTextColor = 0x0209,
  fnSetWindowOrg = 0x020B,
  fnSetWindowExt = 0x020C,
  fnOffsetWindowOrg = 0x020F,
  fnLineTo = 0x0213,
  fnMoveTo = 0x0214,
  fnOffsetClipRgn = 0x0220,
  fnFillRegion = 0x0228,
  fnSelectPalette = 0x0234,
  fnCreatePenIndirect = 0x02FA,
  fnCreateFontIndirect = 0x02FB,
  fnCreateBrushIndirect = 0x02FC,
  fnPolygon = 0x0324,
  fnPolyline = 0x0325,
  fnScaleWindowExt = 0x0410,
  fnExcludeClipRect = 0x0415,
  fnIntersectClipRect = 0x0416,
  fnEllipse = 0x0418,
  fnRectangle = 0x041B,
  fnSetPixel = 0x041F,
  fnFrameRegion = 0x0429,
  fnAnimatePalette = 0x0436,
  fnTextOut = 0x0521,
  fnPolyPolygon = 0x0538,
  fnRoundRect = 0x061C,
  fnPatBlt = 0x061D,
  fnCreateRegion = 0x06FF,
  fnArc = 0x0817,
  fnPie = 0x081A,
  fnChord = 0x0830,
  fnBitBlt = 0x0922,
  fnDibBitBlt = 0x0940,
  fnExtTextOut = 0x0A32,
  fnStretchBlt = 0x0B23,
  fnDibStretchBlt = 0x0B41,
  fnSetDibToDev = 0x0D33,
  fnStretchDib = 0x0F43,
};
// Passed over on purpose: SETRELABS, SETSTRETCHBLTMODE (bitmaps are always
// scaled smoothly), SETTEXTJUSTIFICATION, SETMAPPERFLAGS, FLOODFILL and
// EXTFLOODFILL (they read back pixels), INVERTREGION, ESCAPE, REALIZEPALETTE,
// RESIZEPALETTE and the viewport records (see above).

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
// Colour tables of bitmaps inside records: 0 colours, 1 indices into the
// selected palette (not played).
constexpr std::uint16_t kDibRgbColors = 0;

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

// An old device-dependent bitmap: type, width, height, bytes per row,
// planes and bits per pixel (one byte each), then the rows from the top. In
// a pattern brush record 22 more bytes stand before the rows.
constexpr std::size_t kBitmap16WidthOffset = 2;
constexpr std::size_t kBitmap16HeightOffset = 4;
constexpr std::size_t kBitmap16RowBytesOffset = 6;
constexpr std::size_t kBitmap16PlanesOffset = 8;
constexpr std::size_t kBitmap16BitsPixelOffset = 9;
constexpr std::size_t kBitmap16BitsOffset = 10;
constexpr std::size_t kPatternBrushBitsOffset = 32;

// Text output options.
constexpr std::uint16_t kTextOptionsWithRect = kTextOpaque | kTextClipped;
// The advances hold a vertical advance after each horizontal one.
constexpr std::uint16_t kTextAdvancesWithY = 0x2000;

// The parameters of one record, read by word index; the caller has checked
// that the words it reads are there.
class TParams {
 public:
  explicit TParams(std::span<const std::uint8_t> Bytes) : bytes_(Bytes) {}

  std::size_t Words() const { return bytes_.size() / 2; }
  std::int16_t Int(std::size_t Index) const { return static_cast<std::int16_t>(Word16(bytes_, 2 * Index)); }
  std::uint16_t Word(std::size_t Index) const { return Word16(bytes_, 2 * Index); }
  std::uint32_t Long(std::size_t Index) const { return Word32(bytes_, 2 * Index); }
  // The bytes from word Index on; nothing past the end.
  std::span<const std::uint8_t> From(std::size_t Index) const {
    return 2 * Index >= bytes_.size() ? std::span<const std::uint8_t>{} : bytes_.subspan(2 * Index);
  }
  // Two words stored y first, as most records store them.
  TPointF YX(std::size_t Index) const { return TPointF{double(Int(Index + 1)), double(Int(Index))}; }
  // Count points stored x first from word Index on.
  std::vector<TPointF> Points(std::size_t Index, std::size_t Count) const {
    std::vector<TPointF> points(Count);
    for (std::size_t i = 0; i < Count; ++i)
      points[i] = TPointF{double(Int(Index + 2 * i)), double(Int(Index + 2 * i + 1))};
    return points;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// Which slots of the objects table are taken. A new object takes the lowest
// free slot, as the classic desktop hands them out; the writer of the file
// counted on that when it wrote the slot numbers.
class TObjectSlots {
 public:
  explicit TObjectSlots(std::uint32_t Count) : taken_(Count, false) {}

  std::uint32_t Size() const { return static_cast<std::uint32_t>(taken_.size()); }
  bool Taken(std::uint32_t Index) const { return Index < taken_.size() && taken_[Index]; }

  // The lowest free slot, now taken; nothing when all are taken.
  std::optional<std::uint32_t> Take() {
    std::uint32_t slot = next_unused_;
    if (!freed_.empty()) {
      slot = freed_.top();
      freed_.pop();
    } else if (next_unused_ < Size()) {
      ++next_unused_;
    } else {
      return std::nullopt;
    }
    taken_[slot] = true;
    return slot;
  }

  void Free(std::uint32_t Index) {
    if (!Taken(Index)) return;
    taken_[Index] = false;
    freed_.push(Index);
  }

 private:
  std::vector<bool> taken_;
  // Freed slots below next_unused_, lowest on top.
  std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> freed_;
  std::uint32_t next_unused_ = 0;
};

// ---- Text in the font's character set ----

constexpr std::uint8_t kAnsiCharSet = 0;
constexpr char16_t kReplacementCharacter = 0xFFFD;

// Text decoded to UTF-16, and for each UTF-16 unit how many of the string's
// bytes it stands for (0 for the further units of one character), so that
// per-byte advances can be summed per character.
struct TDecodedText {
  std::u16string Text;
  std::vector<std::size_t> Bytes;
};

// Bytes in the code page of the font's character set; a character that code
// page does not know is read as Windows-1252 instead, so that Latin text
// written with a font of another set still reads.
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

std::string Utf8(std::u16string_view Text) {
  constexpr char32_t kSurrogateFirst = 0xD800, kLowSurrogateFirst = 0xDC00, kSurrogateEnd = 0xE000;
  constexpr char32_t kReplacement = 0xFFFD;
  std::string utf8;
  for (std::size_t i = 0; i < Text.size(); ++i) {
    char32_t code = Text[i];
    if (code >= kSurrogateFirst && code < kLowSurrogateFirst && i + 1 < Text.size() &&
        Text[i + 1] >= kLowSurrogateFirst && Text[i + 1] < kSurrogateEnd) {
      code = 0x10000 + ((code - kSurrogateFirst) << 10) + (Text[++i] - kLowSurrogateFirst);
    } else if (code >= kSurrogateFirst && code < kSurrogateEnd) {
      code = kReplacement;
    }
    if (code < 0x80) {
      utf8 += char(code);
    } else if (code < 0x800) {
      utf8 += char(0xC0 | code >> 6);
      utf8 += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      utf8 += char(0xE0 | code >> 12);
      utf8 += char(0x80 | (code >> 6 & 0x3F));
      utf8 += char(0x80 | (code & 0x3F));
    } else {
      utf8 += char(0xF0 | code >> 18);
      utf8 += char(0x80 | (code >> 12 & 0x3F));
      utf8 += char(0x80 | (code >> 6 & 0x3F));
      utf8 += char(0x80 | (code & 0x3F));
    }
  }
  return utf8;
}

// ---- Bitmaps inside records ----

TRGBQuad Quad(TColor Color) {
  return TRGBQuad{std::uint8_t(GetBValue(Color)), std::uint8_t(GetGValue(Color)), std::uint8_t(GetRValue(Color)), 0};
}

// An old device-dependent bitmap whose rows start at BitsOffset: monochrome
// ones draw their 0 bits in Fore and their 1 bits in Back, as the classic
// desktop puts them onto a colour device; 24 and 32 bits per pixel are blue,
// green, red. Nothing for other kinds or for rows that are not all there.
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

// A source rectangle of a bitmap (x, y, width, height in pixels, rows from
// the top; negative sizes mirror) and the logical rectangle it is drawn on.
struct TBlit {
  double SourceX, SourceY, SourceWidth, SourceHeight;
  TPointF DestCorner;
  TPointF DestSize;
};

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

// ---- The player ----

class TWmfPlayer;
using TRecordHandler = void (TWmfPlayer::*)(const TParams&);

// What the device keeps but the player also needs: the colours monochrome
// bitmaps take and the selected palette. Saved and restored with the
// device's state.
struct TPlayerState {
  TColor TextColor = clBlack;
  TColor BkColor = clWhite;
  std::shared_ptr<std::vector<TColor>> Palette;
};

class TWmfPlayer {
 public:
  TWmfPlayer(TMetafileDevice& Device, std::uint32_t ObjectCount, const TRect& Bounds)
      : device_(Device), slots_(std::min(ObjectCount, kMaxObjects)), bounds_(Bounds) {
    device_.SetMapMode(TMapMode::mmAnisotropic);
    device_.SetWindowOrg(Bounds.Left, Bounds.Top);
    device_.SetWindowExt(Bounds.Width(), Bounds.Height());
    FixViewport();
  }

  // Plays one record; records it does not know are passed over.
  void Play(std::uint16_t Function, const TParams& Params);

  // Records that make an object take a slot even when they are too short to
  // describe one, so that later slot numbers still mean what the writer
  // meant.
  static bool CreatesObject(std::uint16_t Function);

  void SaveDC(const TParams&);
  void RestoreDC(const TParams& Params);
  void SetBkMode(const TParams& Params) { device_.SetBkMode(Params.Int(0)); }
  void SetMapMode(const TParams& Params);
  void SetROP2(const TParams& Params) { device_.SetROP2(Params.Int(0)); }
  void SetPolyFillMode(const TParams& Params) { device_.SetPolyFillMode(Params.Int(0)); }
  void SetTextCharExtra(const TParams& Params) { device_.SetTextCharacterExtra(Params.Int(0)); }
  void SetTextAlign(const TParams& Params) { device_.SetTextAlign(Params.Word(0)); }
  void SetBkColor(const TParams& Params);
  void SetTextColor(const TParams& Params);
  void SetWindowOrg(const TParams& Params) { device_.SetWindowOrg(Params.Int(1), Params.Int(0)); }
  void SetWindowExt(const TParams& Params) {
    device_.SetWindowExt(Params.Int(1), Params.Int(0));
    FixViewport();
  }
  void OffsetWindowOrg(const TParams& Params) { device_.OffsetWindowOrg(Params.Int(1), Params.Int(0)); }
  void ScaleWindowExt(const TParams& Params);

  void LineTo(const TParams& Params) { device_.LineTo(Params.YX(0)); }
  void MoveTo(const TParams& Params) { device_.MoveTo(Params.YX(0)); }
  void Rectangle(const TParams& Params) { device_.Rectangle(Params.YX(2), Params.YX(0)); }
  void Ellipse(const TParams& Params) { device_.Ellipse(Params.YX(2), Params.YX(0)); }
  void RoundRect(const TParams& Params) { device_.RoundRect(Params.YX(4), Params.YX(2), Params.Int(1), Params.Int(0)); }
  void Arc(const TParams& Params) { device_.Arc(Params.YX(6), Params.YX(4), Params.YX(2), Params.YX(0)); }
  void Chord(const TParams& Params) { device_.Chord(Params.YX(6), Params.YX(4), Params.YX(2), Params.YX(0)); }
  void Pie(const TParams& Params) { device_.Pie(Params.YX(6), Params.YX(4), Params.YX(2), Params.YX(0)); }
  void SetPixel(const TParams& Params) { device_.SetPixel(Params.YX(2), Color(Params.Long(0))); }
  void Polygon(const TParams& Params);
  void Polyline(const TParams& Params);
  void PolyPolygon(const TParams& Params);
  void PatBlt(const TParams& Params) { device_.PatBlt(Params.YX(4), Params.YX(2), Params.Long(0)); }

  void ExcludeClipRect(const TParams& Params) { device_.ExcludeClipRect(Params.YX(2), Params.YX(0)); }
  void IntersectClipRect(const TParams& Params) { device_.IntersectClipRect(Params.YX(2), Params.YX(0)); }
  void OffsetClipRgn(const TParams& Params) { device_.OffsetClipRegion(Params.Int(1), Params.Int(0)); }
  void SelectClipRegion(const TParams& Params);
  void FillRegion(const TParams& Params);
  void FrameRegion(const TParams& Params);
  void PaintRegion(const TParams& Params);

  void TextOut(const TParams& Params);
  void ExtTextOut(const TParams& Params);

  void BitBlt(const TParams& Params);
  void StretchBlt(const TParams& Params);
  void DibBitBlt(const TParams& Params);
  void DibStretchBlt(const TParams& Params);
  void StretchDib(const TParams& Params);
  void SetDibToDev(const TParams& Params);

  void SelectObject(const TParams& Params);
  void DeleteObject(const TParams& Params);
  void CreatePenIndirect(const TParams& Params);
  void CreateBrushIndirect(const TParams& Params);
  void CreateFontIndirect(const TParams& Params);
  void CreatePatternBrush(const TParams& Params);
  void DibCreatePatternBrush(const TParams& Params);
  void CreateRegion(const TParams& Params);
  void CreatePalette(const TParams& Params);
  void SelectPalette(const TParams& Params);
  void SetPalEntries(const TParams& Params);

  // Takes a slot for an object whose record is too short: it draws nothing.
  void CreatePlaceholder() { Create(TGdiObject{}); }

 private:
  // The playing rectangle is the viewport, whatever the records say; in the
  // isotropic mode the device shrinks it to the window's shape.
  void FixViewport() {
    device_.SetViewportOrg(bounds_.Left, bounds_.Top);
    device_.SetViewportExt(bounds_.Width(), bounds_.Height());
  }
  TColor Color(std::uint32_t ColorRef) const;
  // Puts Object into the lowest free slot; answers the slot.
  std::optional<std::uint32_t> Create(TGdiObject Object);
  const TGdiObject* ObjectOfKind(std::uint16_t Index, TGdiObject::TKind Kind) const;
  void ClipTo(const TGdiRegion& Region);
  void Text(TPointF Point, std::span<const std::uint8_t> Bytes, std::span<const double> ByteAdvances,
            std::uint32_t Options, const std::optional<std::pair<TPointF, TPointF>>& Rect);
  void DrawBitmap(const std::shared_ptr<const TBitmap>& Bitmap, const TBlit& Blit, std::uint32_t RasterOperation);
  // A bitmap from a device-independent one whose source rows count from
  // the bottom when it is stored bottom-up.
  void DrawDibFromBottom(std::span<const std::uint8_t> Dib, TBlit Blit, std::uint32_t RasterOperation);

  TMetafileDevice& device_;
  TObjectSlots slots_;
  TRect bounds_;
  TPlayerState state_;
  std::vector<TPlayerState> saved_;
  // The entries of each palette in the objects table, by slot.
  std::map<std::uint32_t, std::shared_ptr<std::vector<TColor>>> palettes_;
};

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
  font.Face = Utf8(DecodeText(face, font.CharSet).Text);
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

// ---- The records ----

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

// The whole size and the largest record the header states are not trusted:
// the records end at the end-of-file record or at the first one that does
// not fit in the data.
void PlayWindowsMetafile(std::span<const std::uint8_t> Records, const TRect& Bounds, TCanvas& Canvas,
                         const TRectF& Target) {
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
