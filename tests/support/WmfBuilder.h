// Bytes of old-style metafiles for tests, record by record and word by word,
// so that each test shows the parameters exactly as a file stores them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "imaging/Types.h"

namespace dov::test {

// Record functions the tests write.
enum TWmfFunction : std::uint16_t {
  wmfEof = 0x0000,
  wmfSaveDC = 0x001E,
  wmfCreatePalette = 0x00F7,
  wmfSetBkMode = 0x0102,
  wmfSetMapMode = 0x0103,
  wmfRestoreDC = 0x0127,
  wmfSelectClipRegion = 0x012C,
  wmfSelectObject = 0x012D,
  wmfSetTextAlign = 0x012E,
  wmfDibCreatePatternBrush = 0x0142,
  wmfDeleteObject = 0x01F0,
  wmfSetBkColor = 0x0201,
  wmfSetTextColor = 0x0209,
  wmfSetWindowOrg = 0x020B,
  wmfSetWindowExt = 0x020C,
  wmfSetViewportOrg = 0x020D,
  wmfSetViewportExt = 0x020E,
  wmfOffsetWindowOrg = 0x020F,
  wmfLineTo = 0x0213,
  wmfMoveTo = 0x0214,
  wmfFillRegion = 0x0228,
  wmfSelectPalette = 0x0234,
  wmfCreatePenIndirect = 0x02FA,
  wmfCreateFontIndirect = 0x02FB,
  wmfCreateBrushIndirect = 0x02FC,
  wmfPolygon = 0x0324,
  wmfPolyline = 0x0325,
  wmfScaleWindowExt = 0x0410,
  wmfExcludeClipRect = 0x0415,
  wmfIntersectClipRect = 0x0416,
  wmfEllipse = 0x0418,
  wmfRectangle = 0x041B,
  wmfSetPixel = 0x041F,
  wmfTextOut = 0x0521,
  wmfPolyPolygon = 0x0538,
  wmfRoundRect = 0x061C,
  wmfPatBlt = 0x061D,
  wmfCreateRegion = 0x06FF,
  wmfArc = 0x0817,
  wmfPie = 0x081A,
  wmfChord = 0x0830,
  wmfBitBlt = 0x0922,
  wmfDibBitBlt = 0x0940,
  wmfExtTextOut = 0x0A32,
  wmfStretchBlt = 0x0B23,
  wmfDibStretchBlt = 0x0B41,
  wmfSetDibToDev = 0x0D33,
  wmfStretchDib = 0x0F43,
};

using TWords = std::vector<std::uint16_t>;

// Each value as one 16-bit word (negative ones in two's complement).
TWords Words(std::initializer_list<int> Values);
// A 32-bit value as two words, the low one first (colours, raster operations).
TWords Long(std::uint32_t Value);
// Bytes padded with a zero to whole words.
TWords Padded(std::span<const std::uint8_t> Bytes);
TWords Padded(std::string_view Bytes);
// The parts one after the other.
TWords Join(std::initializer_list<TWords> Parts);

// A logical font record: height, width, escapement, orientation, weight,
// italic, underline, strike-out, charset, four zero bytes and the face.
TWords FontWords(int Height, std::uint8_t CharSet, std::string_view Face, int Escapement = 0);

class TWmfBuilder {
 public:
  // ObjectCount: the objects table's size the header states.
  explicit TWmfBuilder(std::uint16_t ObjectCount = 16) : object_count_(ObjectCount) {}

  // A record of Function whose parameters are Params as stored, with its
  // true size.
  TWmfBuilder& Add(std::uint16_t Function, const TWords& Params);
  // Bytes appended as they are (damaged records).
  TWmfBuilder& Raw(std::span<const std::uint8_t> Bytes);

  // The 18-byte header, the records and, WithEnd, the end record.
  std::vector<std::uint8_t> Bytes(bool WithEnd = true) const;
  // The same behind a placeable header with Box and Inch.
  std::vector<std::uint8_t> PlaceableFile(const TRect& Box, int Inch) const;

 private:
  std::uint16_t object_count_;
  std::vector<std::uint8_t> records_;
};

}  // namespace dov::test
