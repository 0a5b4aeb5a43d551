/*
 * Checks the PNG support helpers in SFunc against fixed tables of cases: row strides, the mapping
 * between bit depths and pixel formats, grey and copied palettes, and nearest-colour lookup. Each
 * test is independent and reports the failing case's inputs through the streamed message.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "imaging/png/SFunc.h"

namespace dov {
namespace {

// A row's bits are padded up to a whole number of 32-bit words and returned in bytes; the last
// case, 2^30 pixels of 32 bits, needs 2^32 bytes, which is past 32-bit range.
TEST(SFunc, RowStrideRoundsUpToWholeWordsWithoutOverflow) {
  struct Case {
    std::int64_t width;
    int bits;
    std::int64_t stride;
  };
  // Fifteen bits are counted as sixteen: 17 x 15 expects 36 bytes, the same as 17 x 16 (272 bits
  // rounds up to 288), not the 32 bytes that 255 bits would give.
  const Case cases[] = {{0, 8, 0},    {1, 1, 4},  {32, 1, 4},  {33, 1, 8},
                        {3, 24, 12},  {5, 4, 4},  {9, 4, 8},   {17, 16, 36},
                        {17, 15, 36}, {2, 15, 4}, {7, 32, 28}, {std::int64_t{1} << 30, 32, std::int64_t{1} << 32}};
  for (const Case& c : cases) EXPECT_EQ(RowStride(c.width, c.bits), c.stride) << c.width << " x " << c.bits;
}

TEST(SFunc, MapsBitsToPixelFormatsAndBack) {
  struct Case {
    int bits;
    TPixelFormat format;
    int back;
  };
  // Depths with no format of their own (2, 48, 0) fall back to pf24bit, so they come back as 24
  // rather than as themselves.
  const Case cases[] = {{1, TPixelFormat::pf1bit, 1},    {4, TPixelFormat::pf4bit, 4},
                        {8, TPixelFormat::pf8bit, 8},    {15, TPixelFormat::pf15bit, 15},
                        {16, TPixelFormat::pf16bit, 16}, {32, TPixelFormat::pf32bit, 32},
                        {24, TPixelFormat::pf24bit, 24}, {2, TPixelFormat::pf24bit, 24},
                        {48, TPixelFormat::pf24bit, 24}, {0, TPixelFormat::pf24bit, 24}};
  for (const Case& c : cases) {
    EXPECT_EQ(PixelFormatFromBits(c.bits), c.format) << c.bits;
    EXPECT_EQ(BitsFromPixelFormat(PixelFormatFromBits(c.bits)), c.back) << c.bits;
  }
  // Formats that no depth maps to still yield a depth.
  EXPECT_EQ(BitsFromPixelFormat(TPixelFormat::pfCustom), 15);
  EXPECT_EQ(BitsFromPixelFormat(TPixelFormat::pfDevice), 24);
}

TEST(SFunc, GreyPaletteHasEvenlySpacedLevelsForEachDepth) {
  struct Case {
    int depth;
    std::vector<int> levels;
  };
  std::vector<int> levels16, levels256;
  for (int i = 0; i < 16; ++i) levels16.push_back(i * 17);
  for (int i = 0; i < 256; ++i) levels256.push_back(i);
  // Levels step by 255 / (2^depth - 1), so depth 2 gives 0, 85, 170, 255; depth 16 is capped at
  // the same 256 levels as depth 8.
  const Case cases[] = {{1, {0, 255}}, {2, {0, 85, 170, 255}}, {4, levels16}, {8, levels256}, {16, levels256}};
  for (const Case& c : cases) {
    std::array<TRGBQuad, kMaxPaletteEntries> entries{};
    ASSERT_EQ(MakeGreyPalette(c.depth, entries), static_cast<int>(c.levels.size())) << c.depth;
    for (std::size_t i = 0; i < c.levels.size(); ++i) {
      const auto level = static_cast<std::uint8_t>(c.levels[i]);
      EXPECT_EQ(entries[i], (TRGBQuad{level, level, level, 0})) << c.depth << " entry " << i;
    }
  }
}

// Source entries carry 0x7F in the fourth byte so the tests can see it being cleared.
TEST(SFunc, BuildsAndCopiesPalettesWithTheFourthByteClearedAndAtMost256Entries) {
  std::vector<TRGBQuad> source(300);
  for (std::size_t i = 0; i < source.size(); ++i)
    source[i] = TRGBQuad{std::uint8_t(i), std::uint8_t(i + 1), std::uint8_t(i + 2), 0x7F};

  const std::vector<TRGBQuad> palette = MakePalette(std::span(source).first(3));
  ASSERT_EQ(palette.size(), 3u);
  EXPECT_EQ(palette[2], (TRGBQuad{2, 3, 4, 0}));
  EXPECT_EQ(MakePalette(source).size(), 256u);

  std::array<TRGBQuad, kMaxPaletteEntries> entries{};
  EXPECT_EQ(PaletteToEntries(std::span(source).first(5), entries), 5);
  EXPECT_EQ(entries[4], (TRGBQuad{4, 5, 6, 0}));
  EXPECT_EQ(PaletteToEntries(source, entries), 256);
  // Entry 255 wraps in the uint8 casts: 255 + 1 and 255 + 2 become 0 and 1.
  EXPECT_EQ(entries[255], (TRGBQuad{255, 0, 1, 0}));
  EXPECT_EQ(PaletteToEntries({}, entries), 0);
}

// An empty palette gives -1 and an out-of-range index gives clNone; when distances tie, the lower
// index wins.
TEST(SFunc, FindsTheNearestEntryAndReadsEntriesAsColours) {
  // blue, green, red
  const std::vector<TRGBQuad> palette = {{0, 0, 10, 0}, {0, 0, 30, 0}, {0, 0, 20, 0}, {0, 0, 20, 0}, {5, 0, 0, 0}};
  EXPECT_EQ(NearestPaletteEntry({}, RGBColor(1, 2, 3)), -1);
  EXPECT_EQ(NearestPaletteEntry(palette, RGBColor(20, 0, 0)), 2);  // exact, first of two
  EXPECT_EQ(NearestPaletteEntry(palette, RGBColor(25, 0, 0)), 1);  // 5 from 30 and 20: the first
  EXPECT_EQ(NearestPaletteEntry(palette, RGBColor(0, 0, 4)), 4);
  // Red 12 is 2 from entry 0 and 8 from entry 2.
  EXPECT_EQ(NearestPaletteEntry(palette, RGBColor(12, 0, 0)), 0);

  EXPECT_EQ(PaletteEntryAsColor(palette, 1), RGBColor(30, 0, 0));
  EXPECT_EQ(PaletteEntryAsColor(palette, 4), RGBColor(0, 0, 5));
  EXPECT_EQ(PaletteEntryAsColor(palette, 5), clNone);
  EXPECT_EQ(PaletteEntryAsColor(palette, -1), clNone);
  EXPECT_EQ(PaletteEntryAsColor({}, 0), clNone);
}

}  // namespace
}  // namespace dov
