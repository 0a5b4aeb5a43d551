// Private to the enhanced metafile player's sources: EmfPlayer.cpp (the
// record walk, the state and the object records) and EmfPlayerDrawing.cpp
// (the records that draw: shapes, text, regions, bitmaps and gradients).
// Holds the record types, the checked reading of one record's bytes and the
// player class they share.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "imaging/Bitmap.h"
#include "imaging/LittleEndian.h"
#include "imaging/metafile/MetafileDevice.h"

namespace dov::emf {

// Record types.
enum TRecordType : std::uint32_t {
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

inline constexpr std::size_t kParameters = 8;  // where every record's own fields start
inline constexpr std::size_t kBoundsSize = 16;

// One record's bytes; every read is checked by Has first.
class TRecord {
 public:
  explicit TRecord(std::span<const std::uint8_t> Bytes) : bytes_(Bytes) {}

  std::size_t Size() const { return bytes_.size(); }
  bool Has(std::uint64_t Offset, std::uint64_t Length) const {
    return Offset <= bytes_.size() && Length <= bytes_.size() - Offset;
  }
  std::uint32_t U32(std::size_t Offset) const { return Word32(bytes_, Offset); }
  std::int32_t I32(std::size_t Offset) const { return static_cast<std::int32_t>(U32(Offset)); }
  std::int16_t I16(std::size_t Offset) const { return static_cast<std::int16_t>(Word16(bytes_, Offset)); }
  std::uint16_t U16(std::size_t Offset) const { return Word16(bytes_, Offset); }
  std::uint8_t U8(std::size_t Offset) const { return bytes_[Offset]; }
  float F32(std::size_t Offset) const { return std::bit_cast<float>(U32(Offset)); }
  TPointF PointL(std::size_t Offset) const { return TPointF{double(I32(Offset)), double(I32(Offset + 4))}; }
  TPointF PointS(std::size_t Offset) const { return TPointF{double(I16(Offset)), double(I16(Offset + 2))}; }
  // Bytes [Offset, Offset + Length), or nothing when they are not all there.
  std::optional<std::span<const std::uint8_t>> Slice(std::uint64_t Offset, std::uint64_t Length) const {
    if (!Has(Offset, Length)) return std::nullopt;
    return bytes_.subspan(static_cast<std::size_t>(Offset), static_cast<std::size_t>(Length));
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// A transform stored as six floats: M11, M12, M21, M22, Dx, Dy.
inline TMatrix ReadMatrix(const TRecord& Record, std::size_t Offset) {
  return TMatrix{Record.F32(Offset),      Record.F32(Offset + 4),  Record.F32(Offset + 8),
                 Record.F32(Offset + 12), Record.F32(Offset + 16), Record.F32(Offset + 20)};
}

// A bitmap of a record, and whether its rows are stored from the top.
struct TDib {
  std::shared_ptr<TBitmap> Bitmap;
  bool TopDown = false;
};

// The bitmap behind a record's info header and bits; with Rows, a record
// that holds only that many rows of the bitmap its header describes.
std::optional<TDib> ReadRecordDib(const TRecord& Record, std::uint32_t InfoOffset, std::uint32_t InfoSize,
                                  std::uint32_t BitsOffset, std::uint32_t BitsSize,
                                  std::optional<std::int32_t> Rows = std::nullopt);

// Turns records into calls on the device, which keeps the objects table and
// the drawing state; records it does not draw are passed over.
class TEmfPlayer {
 public:
  explicit TEmfPlayer(TMetafileDevice& Device) : device_(Device) {}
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

  TMetafileDevice& device_;
};

}  // namespace dov::emf
