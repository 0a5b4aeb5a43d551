// Bytes of small metafiles for tests.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "imaging/Types.h"

namespace dov::test {

// A placeable old-style metafile whose box is (Left, Top)-(Right, Bottom) in
// units of Inch per inch, with a correct checksum unless BadChecksum.
std::vector<std::uint8_t> PlaceableMetafile(int Left, int Top, int Right, int Bottom, int Inch,
                                            bool BadChecksum = false);

// An enhanced metafile of Size bytes (header record plus end record) whose
// frame is (Left, Top)-(Right, Bottom) in hundredths of a millimetre. The
// header says DeclaredSize bytes when it is not 0.
std::vector<std::uint8_t> EnhancedMetafile(int Left, int Top, int Right, int Bottom, std::uint32_t DeclaredSize = 0);

// Little-endian fields of a metafile record, appended in order.
class TRecordFields {
 public:
  TRecordFields& U8(std::uint8_t Value);
  TRecordFields& U16(std::uint16_t Value);
  TRecordFields& I16(std::int16_t Value) { return U16(std::uint16_t(Value)); }
  TRecordFields& U32(std::uint32_t Value);
  TRecordFields& I32(std::int32_t Value) { return U32(std::uint32_t(Value)); }
  TRecordFields& F32(float Value);
  // Several 32-bit fields.
  TRecordFields& I32s(std::initializer_list<std::int32_t> Values);
  TRecordFields& Bytes(const std::vector<std::uint8_t>& Values);
  // UTF-16 code units, padded with a 0 unit to a multiple of 4 bytes.
  TRecordFields& Utf16(std::u16string_view Text);
  const std::vector<std::uint8_t>& Data() const { return data_; }

 private:
  std::vector<std::uint8_t> data_;
};

// Enhanced metafile record types the tests write.
namespace emr {
inline constexpr std::uint32_t kPolyBezier = 2, kPolygon = 3, kPolyline = 4, kPolyPolygon = 8, kSetWindowExtEx = 9,
                               kSetWindowOrgEx = 10, kSetViewportExtEx = 11, kSetViewportOrgEx = 12, kEof = 14,
                               kSetMapMode = 17, kSetBkMode = 18, kSetTextAlign = 22, kSetTextColor = 24,
                               kSetBkColor = 25, kMoveToEx = 27, kIntersectClipRect = 30, kSaveDc = 33, kRestoreDc = 34,
                               kSetWorldTransform = 35, kSelectObject = 37, kCreatePen = 38, kCreateBrushIndirect = 39,
                               kDeleteObject = 40, kEllipse = 42, kRectangle = 43, kLineTo = 54, kBeginPath = 59,
                               kEndPath = 60, kFillPath = 62, kSelectClipPath = 67, kComment = 70,
                               kExtSelectClipRgn = 75, kBitBlt = 76, kSetDiBitsToDevice = 80, kStretchDiBits = 81,
                               kExtCreateFontIndirectW = 82, kExtTextOutA = 83, kExtTextOutW = 84, kPolygon16 = 86,
                               kPolyline16 = 87, kPolyPolygon16 = 91, kCreateMonoBrush = 93, kExtCreatePen = 95,
                               kSmallTextOut = 108, kAlphaBlend = 114, kGradientFill = 118;
}  // namespace emr

// An enhanced metafile put together record by record: the header record
// (frame in hundredths of a millimetre, the reference device's size in
// pixels and millimetres), the records added, then the end record.
class TEmfBuilder {
 public:
  explicit TEmfBuilder(TRect Frame = TRect{0, 0, 2500, 2500}, TPoint DevicePixels = TPoint{1000, 1000},
                       TPoint DeviceMillimetres = TPoint{250, 250});
  // A record of Type holding Fields after its type and size.
  TEmfBuilder& Add(std::uint32_t Type, const TRecordFields& Fields = {});
  // The header's bounds of what the records draw (reference pixels).
  TEmfBuilder& WithBounds(TRect Bounds);
  // Bytes as they are, size fields and all (damaged records).
  TEmfBuilder& AddRaw(const std::vector<std::uint8_t>& Bytes);
  // The whole metafile; its header counts the bytes and records.
  std::vector<std::uint8_t> Bytes() const;

 private:
  TRect frame_;
  TRect bounds_;
  TPoint device_pixels_;
  TPoint device_millimetres_;
  std::vector<std::uint8_t> records_;
  std::uint32_t record_count_ = 0;
};

}  // namespace dov::test
