// Private to the old-style metafile player's sources: WmfPlayer.cpp (the
// record walk, the state and the object records) and WmfPlayerDrawing.cpp
// (the records that draw: shapes, regions, text and bitmaps). Holds the
// record functions, the reading of a record's parameters, the objects table's
// slots and the player class they share.
#pragma once

#include <algorithm>
#include <cstdint>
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
#include "imaging/LittleEndian.h"
#include "imaging/metafile/MetafileDevice.h"

namespace dov::wmf {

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
// RESIZEPALETTE and the viewport records (WmfPlayer.cpp says why).

// The objects table never holds more than this many slots.
inline constexpr std::uint32_t kMaxObjects = 65535;

// Colour tables of bitmaps inside records: 0 colours, 1 indices into the
// selected palette (not played).
inline constexpr std::uint16_t kDibRgbColors = 0;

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
TDecodedText DecodeText(std::span<const std::uint8_t> Bytes, std::uint8_t CharSet);

// An old device-dependent bitmap whose rows start at BitsOffset: monochrome
// ones draw their 0 bits in Fore and their 1 bits in Back, as the classic
// desktop puts them onto a colour device; 24 and 32 bits per pixel are blue,
// green, red. Nothing for other kinds or for rows that are not all there.
std::shared_ptr<const TBitmap> ReadBitmap16(std::span<const std::uint8_t> Bytes, std::size_t BitsOffset, TColor Fore,
                                            TColor Back);

// A device-independent bitmap inside a record, through the library's reader
// and its limits; nothing for one it refuses.
std::shared_ptr<const TBitmap> ReadRecordDib(std::span<const std::uint8_t> Bytes);

// A source rectangle of a bitmap (x, y, width, height in pixels, rows from
// the top; negative sizes mirror) and the logical rectangle it is drawn on.
struct TBlit {
  double SourceX, SourceY, SourceWidth, SourceHeight;
  TPointF DestCorner;
  TPointF DestSize;
};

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

}  // namespace dov::wmf
