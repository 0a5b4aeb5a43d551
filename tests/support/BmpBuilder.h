// Builds bitmap (.bmp) and icon (.ico) file bytes for tests, field by field,
// so that each test can say exactly which variant (or which fault) it feeds.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "imaging/Graphic.h"

namespace dov::test {

using TBytes = std::vector<std::uint8_t>;
// Pixel values row by row, top row first: palette indices, 16-bit words,
// 0xRRGGBB for 24 bits or 32-bit words, as the bit count says.
using TPixelRows = std::vector<std::vector<std::uint32_t>>;

constexpr std::uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiJpeg = 4, kBiAlphaBitfields = 6;

struct TBmpLayout {
  std::uint32_t HeaderSize = 40;  // 12, 16, 40, 52, 56, 64, 108, 124 (or any other, to test refusal)
  std::int32_t Width = 1;
  std::int32_t Height = 1;  // negative: rows top-down
  std::uint16_t BitCount = 24;
  std::uint32_t Compression = kBiRgb;
  std::vector<TRGBQuad> Palette;            // 3-byte entries behind a 12-byte header
  std::optional<std::uint32_t> ColorsUsed;  // default: the palette's size
  std::vector<std::uint32_t> Masks;         // behind a 40-byte header, else inside the header
  TBytes Pixels;                            // as stored: padded rows in file order, or RLE data
  TBytes Gap;                               // bytes between the palette and the pixels
  std::optional<std::uint32_t> OffBits;     // default: where the pixels really start
};

// The info header, masks, palette, gap and pixels (what icons hold).
TBytes BuildDib(const TBmpLayout& Layout);
// The same behind a 14-byte file header.
TBytes BuildBmp(const TBmpLayout& Layout);

// Packs rows (top row first) into padded stored rows, bottom row first
// unless TopDown.
TBytes PackRows(int BitCount, const TPixelRows& Rows, bool TopDown = false);

// Run-length codes rows (top row first) as RLE8 or RLE4, bottom row first:
// runs of equal pixels, absolute runs for stretches of three or more
// differing pixels, an end of line per row and an end of bitmap.
TBytes EncodeRle(int BitCount, const TPixelRows& Rows);

struct TIcoImage {
  std::uint8_t EntryWidth = 0;  // 0 means 256
  std::uint8_t EntryHeight = 0;
  std::uint16_t EntryBitCount = 0;
  TBytes Data;
  std::optional<std::uint32_t> Offset;  // default: where the data really is
  std::optional<std::uint32_t> Bytes;   // default: the data's size
};

// An icon file: directory header, entries, then each image's data.
TBytes BuildIco(const std::vector<TIcoImage>& Images, std::uint16_t Type = 1);

// An icon image: the colour bitmap of Colour (whose Height is the image's)
// followed by the AND mask rows (1 = transparent), top row first.
TBytes IconDib(TBmpLayout Colour, const TPixelRows& AndMask);

}  // namespace dov::test
