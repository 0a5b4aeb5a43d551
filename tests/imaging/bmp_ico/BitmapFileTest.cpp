/*
 * Builds BMP files and icon DIBs in memory with the test builders and loads them through
 * TBitmap::LoadFromStream and ReadDib. Variants() pairs each header size, bit depth, compression
 * and mask layout with the pixel format and colours it must load as. The other tests check that
 * bad or truncated files are refused without touching a loaded bitmap, that reading starts and
 * stops at the right stream positions, that run-length data is clipped, that WriteBitmapFile
 * output reads back byte for byte, and that an icon image is split from its mask.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/BitmapPixels.h"
#include "imaging/Errors.h"
#include "imaging/Messages.h"
#include "imaging/Streams.h"
#include "imaging/bmp_ico/BitmapFile.h"
#include "tests/support/BmpBuilder.h"

namespace dov {
namespace {

using test::BuildBmp;
using test::BuildDib;
using test::PackRows;
using test::TBmpLayout;
using test::TBytes;
using test::TPixelRows;

// Takes red, green, blue and stores them in the quad's blue-green-red order with the fourth byte
// 0.
constexpr TRGBQuad Quad(int Red, int Green, int Blue) {
  return TRGBQuad{std::uint8_t(Blue), std::uint8_t(Green), std::uint8_t(Red), 0};
}

// Every channel differs, so a swapped channel or a wrong entry shows.
const std::vector<TRGBQuad> kPalette = {Quad(12, 34, 56), Quad(200, 100, 50), Quad(1, 250, 3), Quad(90, 80, 70)};

// Decodes the bitmap row by row into one grid, row y at offset y times the width, matching the
// top-row-first order of PaletteGrid and the expected lists.
std::vector<TBGRA> Colors(const TBitmap& Bitmap) {
  std::vector<TBGRA> colors(static_cast<std::size_t>(Bitmap.Width()) * Bitmap.Height());
  const TRowReader reader(Bitmap);
  for (int y = 0; y < Bitmap.Height(); ++y)
    reader.Read(y, nullptr, Bitmap.Width(), &colors[std::size_t(y) * Bitmap.Width()]);
  return colors;
}

std::vector<TBGRA> PaletteGrid(const TPixelRows& Rows, const std::vector<TRGBQuad>& Palette) {
  std::vector<TBGRA> colors;
  for (const auto& row : Rows)
    for (std::uint32_t index : row)
      colors.push_back(MakeBGRA(Palette[index].Red, Palette[index].Green, Palette[index].Blue));
  return colors;
}

void Load(const TBytes& Bytes, TBitmap& Bitmap) {
  TCustomMemoryStream stream(Bytes.data(), std::int64_t(Bytes.size()));
  Bitmap.LoadFromStream(stream);
}

// Answers the EInvalidGraphic message, or "no error" when the load succeeds, so a missing refusal
// shows as a text mismatch; other exception types pass through.
std::string LoadError(const TBytes& Bytes, TBitmap& Bitmap) {
  try {
    Load(Bytes, Bitmap);
  } catch (const EInvalidGraphic& error) {
    return error.Message();
  }
  return "no error";
}

// Width and row count come from Rows; 1-bit gets the first 2 palette entries, other depths the
// first 4, and a top-down file stores a negative height.
TBmpLayout IndexedLayout(std::uint32_t HeaderSize, std::uint16_t BitCount, const TPixelRows& Rows,
                         bool TopDown = false) {
  TBmpLayout layout;
  layout.HeaderSize = HeaderSize;
  layout.Width = std::int32_t(Rows[0].size());
  layout.Height = TopDown ? -std::int32_t(Rows.size()) : std::int32_t(Rows.size());
  layout.BitCount = BitCount;
  layout.Palette.assign(kPalette.begin(), kPalette.begin() + (BitCount == 1 ? 2 : 4));
  layout.Pixels = PackRows(BitCount, Rows, TopDown);
  return layout;
}

TBmpLayout DirectLayout(std::uint32_t HeaderSize, std::uint16_t BitCount, const TPixelRows& Rows,
                        std::uint32_t Compression = test::kBiRgb, std::vector<std::uint32_t> Masks = {},
                        bool TopDown = false) {
  TBmpLayout layout;
  layout.HeaderSize = HeaderSize;
  layout.Width = std::int32_t(Rows[0].size());
  layout.Height = TopDown ? -std::int32_t(Rows.size()) : std::int32_t(Rows.size());
  layout.BitCount = BitCount;
  layout.Compression = Compression;
  layout.Masks = std::move(Masks);
  layout.Pixels = PackRows(BitCount, Rows, TopDown);
  return layout;
}

const TPixelRows kTwoColorRows = {{0, 1, 1}, {1, 0, 0}};
const TPixelRows kFourColorRows = {{0, 1, 2}, {3, 2, 1}};

struct TVariant {
  const char* Name;
  TBmpLayout Layout;
  TPixelFormat Format;
  std::vector<TBGRA> Expected;  // top row first
};

std::vector<TVariant> Variants() {
  const auto two = PaletteGrid(kTwoColorRows, kPalette);
  const auto four = PaletteGrid(kFourColorRows, kPalette);
  using F = TPixelFormat;
  const std::vector<TBGRA> primaries = {MakeBGRA(255, 0, 0),  MakeBGRA(0, 255, 0), MakeBGRA(0, 0, 255),
                                        MakeBGRA(17, 34, 51), MakeBGRA(0, 0, 0),   MakeBGRA(255, 255, 255)};
  const TPixelRows rgb24 = {{0xFF0000, 0x00FF00, 0x0000FF}, {0x112233, 0x000000, 0xFFFFFF}};
  // The fourth bytes vary, 0xAA, 0x00, 0x12, 0xFF, yet the expected colours are plain, so that
  // byte must not change colour.
  const TPixelRows rgb32 = {{0xAAFF0000, 0x0000FF00, 0x120000FF}, {0x00112233, 0xFF000000, 0x00FFFFFF}};
  // Red sits in the low byte here, which the variants using it describe with a red mask of 0xFF.
  const TPixelRows swapped32 = {{0x000000FF, 0x0000FF00, 0x00FF0000}, {0x00332211, 0, 0x00FFFFFF}};
  const TPixelRows w555 = {{0x7C00, 0x03E0, 0x001F}, {0x4210, 0x0000, 0x7FFF}};
  const TPixelRows w565 = {{0xF800, 0x07E0, 0x001F}, {0x8410, 0x0000, 0xFFFF}};
  // 4-4-4 fields expand by 17 each, so 0x123 becomes 17, 34, 51.
  const TPixelRows w444 = {{0xF00, 0x0F0, 0x00F}, {0x123, 0x000, 0xFFF}};
  const std::vector<std::uint32_t> m444 = {0xF00, 0x0F0, 0x00F};
  const std::vector<std::uint32_t> m565 = {0xF800, 0x07E0, 0x001F};
  const std::vector<std::uint32_t> m888 = {0xFF0000, 0x00FF00, 0x0000FF};
  const std::vector<std::uint32_t> swapped = {0x0000FF, 0x00FF00, 0xFF0000, 0};
  // 0x4210 has 16 in every 5-bit field, and 16 * 255 / 31 = 131.6 rounds to 132.
  const std::vector<TBGRA> grey555 = {MakeBGRA(255, 0, 0),     MakeBGRA(0, 255, 0), MakeBGRA(0, 0, 255),
                                      MakeBGRA(132, 132, 132), MakeBGRA(0, 0, 0),   MakeBGRA(255, 255, 255)};
  // 0x8410 in 5-6-5 has red and blue at 16 of 31, giving 132, and green at 32 of 63, 32 * 255 / 63
  // = 129.5, giving 130.
  const std::vector<TBGRA> grey565 = {MakeBGRA(255, 0, 0),     MakeBGRA(0, 255, 0), MakeBGRA(0, 0, 255),
                                      MakeBGRA(132, 130, 132), MakeBGRA(0, 0, 0),   MakeBGRA(255, 255, 255)};
  // 10-bit fields: 1023 is full, 512 rounds to 128.
  const TPixelRows w1010 = {{0x3FF00000, 0x000FFC00, 0x000003FF}, {0x20080200, 0, 0x3FFFFFFF}};
  // The grey pixel holds 512 in each field, and 512 * 255 / 1023 = 127.6.
  const std::vector<TBGRA> c1010 = {MakeBGRA(255, 0, 0),     MakeBGRA(0, 255, 0), MakeBGRA(0, 0, 255),
                                    MakeBGRA(128, 128, 128), MakeBGRA(0, 0, 0),   MakeBGRA(255, 255, 255)};

  // Six filler bytes between palette and pixels, so the reader must start at the file header's
  // pixel offset, not right after the palette.
  TBmpLayout gap = IndexedLayout(40, 8, kFourColorRows);
  gap.Gap = TBytes(6, 0xEE);
  // With an offset of 0 the pixels must still be found right after the palette.
  TBmpLayout no_off_bits = IndexedLayout(40, 8, kFourColorRows);
  no_off_bits.OffBits = 0;
  TBmpLayout short_palette = IndexedLayout(40, 8, kFourColorRows);
  short_palette.ColorsUsed = 0;  // declares 256 entries; the pixels start after 4

  // RLE8, 4 x 3, rows bottom first: a run, a padded absolute run clipped at
  // the right edge, end of line, deltas, end of bitmap.
  TBmpLayout rle8 = IndexedLayout(40, 8, {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
  rle8.Compression = test::kBiRle8;
  rle8.Pixels = {2, 1, 0, 3, 2, 3, 2, 0, 0, 0, 0, 2, 1, 0, 1, 3, 0, 2, 1, 1, 1, 2, 0, 1};
  const TPixelRows rle8_rows = {{0, 0, 0, 2}, {0, 3, 0, 0}, {1, 1, 2, 3}};
  // RLE4, 5 x 3: a run of alternating nibbles, a padded absolute run of 5,
  // and a run on the top row that only lands right if the padding was skipped.
  TBmpLayout rle4 = IndexedLayout(40, 4, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}});
  rle4.Compression = test::kBiRle4;
  rle4.Pixels = {3, 0x12, 0, 0, 0, 5, 0x32, 0x10, 0x20, 0, 0, 0, 2, 0x33, 0, 1};
  const TPixelRows rle4_rows = {{3, 3, 0, 0, 0}, {3, 2, 1, 0, 2}, {1, 2, 1, 0, 0}};

  // Header sizes are 12 for core, 16 or 64 for OS/2, 40 for info, 52, 56, 108 and 124 for V2 to
  // V5; uncompressed 16-bit and 5-5-5 masks load as pf15bit, 5-6-5 as pf16bit, and 4-4-4 expands
  // to pf24bit.
  return {
      {"core 1-bit", IndexedLayout(12, 1, kTwoColorRows), F::pf1bit, two},
      {"core 4-bit", IndexedLayout(12, 4, kFourColorRows), F::pf4bit, four},
      {"core 8-bit", IndexedLayout(12, 8, kFourColorRows), F::pf8bit, four},
      {"core 24-bit", DirectLayout(12, 24, rgb24), F::pf24bit, primaries},
      {"OS/2 16-byte 8-bit", IndexedLayout(16, 8, kFourColorRows), F::pf8bit, four},
      {"OS/2 64-byte 4-bit", IndexedLayout(64, 4, kFourColorRows), F::pf4bit, four},
      {"info 1-bit", IndexedLayout(40, 1, kTwoColorRows), F::pf1bit, two},
      {"info 4-bit", IndexedLayout(40, 4, kFourColorRows), F::pf4bit, four},
      {"info 8-bit", IndexedLayout(40, 8, kFourColorRows), F::pf8bit, four},
      {"info 8-bit top-down", IndexedLayout(40, 8, kFourColorRows, true), F::pf8bit, four},
      {"pixels where the file header says", gap, F::pf8bit, four},
      {"file header offset 0", no_off_bits, F::pf8bit, four},
      {"palette cut short by the offset", short_palette, F::pf8bit, four},
      {"info 16-bit", DirectLayout(40, 16, w555), F::pf15bit, grey555},
      {"info 16-bit 5-5-5 masks", DirectLayout(40, 16, w555, test::kBiBitfields, {0x7C00, 0x3E0, 0x1F}), F::pf15bit,
       grey555},
      {"info 16-bit 5-6-5 masks", DirectLayout(40, 16, w565, test::kBiBitfields, m565), F::pf16bit, grey565},
      {"info 16-bit 4-4-4 masks", DirectLayout(40, 16, w444, test::kBiBitfields, m444), F::pf24bit, primaries},
      {"info 24-bit", DirectLayout(40, 24, rgb24), F::pf24bit, primaries},
      {"info 24-bit top-down", DirectLayout(40, 24, rgb24, test::kBiRgb, {}, true), F::pf24bit, primaries},
      {"info 32-bit", DirectLayout(40, 32, rgb32), F::pf32bit, primaries},
      {"info 32-bit standard masks", DirectLayout(40, 32, rgb32, test::kBiBitfields, m888), F::pf32bit, primaries},
      {"info 32-bit swapped masks", DirectLayout(40, 32, swapped32, test::kBiBitfields, {0xFF, 0xFF00, 0xFF0000}),
       F::pf32bit, primaries},
      {"info 32-bit 10-bit masks", DirectLayout(40, 32, w1010, test::kBiBitfields, {0x3FF00000, 0xFFC00, 0x3FF}),
       F::pf32bit, c1010},
      {"info alpha bit fields", DirectLayout(40, 32, swapped32, test::kBiAlphaBitfields, swapped), F::pf32bit,
       primaries},
      {"V2 16-bit 5-6-5", DirectLayout(52, 16, w565, test::kBiBitfields, m565), F::pf16bit, grey565},
      {"V3 16-bit 4-4-4", DirectLayout(56, 16, w444, test::kBiBitfields, {0xF00, 0xF0, 0xF, 0xF000}), F::pf24bit,
       primaries},
      {"V4 32-bit swapped", DirectLayout(108, 32, swapped32, test::kBiBitfields, swapped), F::pf32bit, primaries},
      {"V4 16-bit 5-6-5", DirectLayout(108, 16, w565, test::kBiBitfields, m565), F::pf16bit, grey565},
      {"V5 32-bit", DirectLayout(124, 32, rgb32), F::pf32bit, primaries},
      {"V5 24-bit top-down", DirectLayout(124, 24, rgb24, test::kBiRgb, {}, true), F::pf24bit, primaries},
      {"V5 8-bit", IndexedLayout(124, 8, kFourColorRows), F::pf8bit, four},
      {"RLE8", rle8, F::pf8bit, PaletteGrid(rle8_rows, kPalette)},
      {"RLE4", rle4, F::pf4bit, PaletteGrid(rle4_rows, kPalette)},
  };
}

// For indexed formats the palette keeps only the entries the file holds, 4 even where the header
// declares 256.
TEST(BitmapFileTest, ReadsEveryVariantInItsOwnPixelFormat) {
  for (const TVariant& variant : Variants()) {
    SCOPED_TRACE(variant.Name);
    TBitmap bitmap;
    Load(BuildBmp(variant.Layout), bitmap);
    EXPECT_EQ(bitmap.PixelFormat(), variant.Format);
    EXPECT_EQ(bitmap.Width(), variant.Layout.Width);
    EXPECT_EQ(bitmap.Height(), std::abs(variant.Layout.Height));
    EXPECT_EQ(Colors(bitmap), variant.Expected);
    if (IsIndexed(variant.Format)) {
      EXPECT_EQ(bitmap.Palette().size(), variant.Layout.Palette.size());
    }
  }
}

// Little-endian 0x80112233 puts 0x80 in byte 3 of the first pixel and 0x00 in byte 7 of the
// second; the loader keeps that byte as stored.
TEST(BitmapFileTest, KeepsTheFourthByteOf32BitPixels) {
  TBitmap bitmap;
  Load(BuildBmp(DirectLayout(40, 32, {{0x80112233, 0x00445566}})), bitmap);
  EXPECT_EQ(bitmap.ScanLine(0)[3], 0x80);
  EXPECT_EQ(bitmap.ScanLine(0)[7], 0x00);
}

struct TBadFile {
  const char* Name;
  TBytes Bytes;
};

std::vector<TBadFile> BadFiles() {
  // Each bad file is the same valid 2 x 2 24-bit file with one change applied, so only that change
  // separates it from a file that loads.
  auto with = [](auto Change) {
    TBmpLayout layout = DirectLayout(40, 24, {{0x010203, 0x040506}, {0x070809, 0x0A0B0C}});
    Change(layout);
    return BuildBmp(layout);
  };
  TBytes wrong_signature = with([](TBmpLayout&) {});
  wrong_signature[0] = 'X';
  TBytes short_pixels = with([](TBmpLayout&) {});
  short_pixels.pop_back();

  // 100000 x 100000 comes with no pixels, 10000 x 10000 keeps only the 2 x 2 pixel bytes, and
  // INT_MIN has no positive counterpart in 32 bits.
  return {
      {"empty", {}},
      {"wrong signature", wrong_signature},
      {"unknown header size", with([](TBmpLayout& s) { s.HeaderSize = 41; })},
      {"2 bits per pixel", with([](TBmpLayout& s) { s.BitCount = 2; })},
      {"0 bits per pixel", with([](TBmpLayout& s) { s.BitCount = 0; })},
      {"JPEG compression", with([](TBmpLayout& s) { s.Compression = test::kBiJpeg; })},
      {"RLE8 with 4 bits", with([](TBmpLayout& s) { s.BitCount = 4, s.Compression = test::kBiRle8; })},
      {"RLE4 with 8 bits", with([](TBmpLayout& s) { s.BitCount = 8, s.Compression = test::kBiRle4; })},
      {"bit fields with 24 bits", with([](TBmpLayout& s) { s.Compression = test::kBiBitfields; })},
      {"OS/2 Huffman coding", with([](TBmpLayout& s) { s.HeaderSize = 64, s.BitCount = 1, s.Compression = 3; })},
      {"zero width", with([](TBmpLayout& s) { s.Width = 0; })},
      {"negative width", with([](TBmpLayout& s) { s.Width = -2; })},
      {"zero height", with([](TBmpLayout& s) { s.Height = 0; })},
      {"palette missing", BuildBmp(DirectLayout(40, 8, {{0, 1}}))},
      {"pixels one byte short", short_pixels},
      {"100000 x 100000", with([](TBmpLayout& s) { s.Width = 100000, s.Height = 100000, s.Pixels.clear(); })},
      {"10000 x 10000 without pixels", with([](TBmpLayout& s) { s.Width = 10000, s.Height = 10000; })},
      {"most negative height", with([](TBmpLayout& s) { s.Height = INT_MIN; })},
  };
}

// Each bad file is loaded into a bitmap that already holds a valid 8-bit image, and every refusal
// must leave its stamp, format and colours as they were, so a failed load changes nothing.
TEST(BitmapFileTest, RefusesBadFilesAndLeavesTheBitmapAsItWas) {
  TBitmap bitmap;
  Load(BuildBmp(IndexedLayout(40, 8, kFourColorRows)), bitmap);
  const auto colors = Colors(bitmap);
  const std::uint64_t stamp = bitmap.ContentStamp();
  for (const TBadFile& bad : BadFiles()) {
    SCOPED_TRACE(bad.Name);
    EXPECT_EQ(LoadError(bad.Bytes, bitmap), Messages::kInvalidBitmap);
    EXPECT_EQ(bitmap.ContentStamp(), stamp);
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(Colors(bitmap), colors);
  }
}

// Every prefix from 0 bytes up to one short of the whole file must be refused, whether the cut
// falls in a header, the palette or the pixels.
TEST(BitmapFileTest, RefusesEveryTruncationOfAnUncompressedFile) {
  const TBytes whole = BuildBmp(IndexedLayout(40, 4, kFourColorRows));
  for (std::size_t size = 0; size < whole.size(); ++size) {
    TBitmap bitmap;
    EXPECT_EQ(LoadError(TBytes(whole.begin(), whole.begin() + std::ptrdiff_t(size)), bitmap), Messages::kInvalidBitmap)
        << "cut at " << size;
  }
}

// Loading starts at position 4, past the junk, and must stop right behind the pixel data, so the
// trailing bytes stay unread.
TEST(BitmapFileTest, ReadsFromTheStreamPositionAndStopsBehindThePixels) {
  const TBytes file = BuildBmp(DirectLayout(40, 24, {{0x102030}}));
  TBytes bytes = {'j', 'u', 'n', 'k'};
  bytes.insert(bytes.end(), file.begin(), file.end());
  bytes.insert(bytes.end(), {'t', 'a', 'i', 'l'});
  TCustomMemoryStream stream(bytes.data(), std::int64_t(bytes.size()));
  stream.SetPosition(4);
  TBitmap bitmap;
  bitmap.LoadFromStream(stream);
  EXPECT_EQ(Colors(bitmap), std::vector<TBGRA>{MakeBGRA(0x10, 0x20, 0x30)});
  EXPECT_EQ(stream.Position(), std::int64_t(4 + file.size()));
}

// Hostile run-length data: everything outside the image is dropped, and data
// that stops early leaves the rest at index 0.
TEST(BitmapFileTest, ClipsRunLengthDataToTheImage) {
  struct TCase {
    const char* Name;
    std::uint32_t Compression;
    TBytes Data;
    TPixelRows Expected;  // 4 x 2, top row first
  };
  const std::vector<TCase> cases = {
      {"long run, absolute run cut off by the end of data",
       test::kBiRle8,
       {255, 1, 0, 0, 0, 200, 2, 3, 2},
       {{2, 3, 2, 0}, {1, 1, 1, 1}}},
      {"delta far outside, then runs",
       test::kBiRle8,
       {0, 2, 250, 250, 5, 2, 0, 0, 3, 3, 0, 1},
       {{0, 0, 0, 0}, {0, 0, 0, 0}}},
      {"end of line past the last row", test::kBiRle8, {0, 0, 0, 0, 0, 0, 4, 3, 0, 1}, {{0, 0, 0, 0}, {0, 0, 0, 0}}},
      {"data ends inside a command", test::kBiRle8, {2, 1, 0, 2, 1}, {{0, 0, 0, 0}, {1, 1, 0, 0}}},
      {"data ends inside an escape", test::kBiRle8, {1, 3, 0}, {{0, 0, 0, 0}, {3, 0, 0, 0}}},
      {"RLE4 run past the edge, absolute run cut off",
       test::kBiRle4,
       {255, 0x23, 0, 0, 0, 2, 1, 0, 0, 9, 0x12, 0x31, 0x20},
       {{0, 1, 2, 3}, {2, 3, 2, 3}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The bit depth follows the compression, 8 for RLE8 and 4 for RLE4, with a 4 x 2 size and the
    // four-entry palette.
    TBmpLayout layout = IndexedLayout(40, c.Compression == test::kBiRle8 ? 8 : 4, {{0, 0, 0, 0}, {0, 0, 0, 0}});
    layout.Compression = c.Compression;
    layout.Pixels = c.Data;
    TBitmap bitmap;
    // These loads must succeed, not throw, and hold the clipped result.
    Load(BuildBmp(layout), bitmap);
    EXPECT_EQ(Colors(bitmap), PaletteGrid(c.Expected, kPalette));
  }
}

// Each format is filled with a byte pattern over the whole stride, padding included, written by
// WriteBitmapFile, read back, and must return the same format, size, palette and bytes.
TEST(BitmapFileTest, WrittenFilesReadBackIdentically) {
  using F = TPixelFormat;
  for (F format : {F::pf1bit, F::pf4bit, F::pf8bit, F::pf15bit, F::pf16bit, F::pf24bit, F::pf32bit}) {
    SCOPED_TRACE(BitsPerPixelOf(format));
    TBitmap original;
    original.SetPixelFormat(format);
    original.SetSize(5, 3);
    // Only two entries even at 4 and 8 bits, so the palette's real length has to survive the round
    // trip.
    if (IsIndexed(format)) original.SetPalette(std::vector<TRGBQuad>(kPalette.begin(), kPalette.begin() + 2));
    for (int y = 0; y < 3; ++y)
      for (int i = 0; i < original.RowStride(); ++i) original.ScanLine(y)[i] = std::uint8_t(37 * i + 101 * y + 1);

    TMemoryStream stream;
    WriteBitmapFile(stream, original);
    const std::uint8_t* file = stream.Memory();
    // After the 14-byte file header, the info header holds the bit count at its offset 14, file
    // bytes 28 and 29 little-endian, and the compression from byte 30; pf15bit is written as 16
    // bits uncompressed and pf16bit with bit fields, which tells them apart on reading.
    std::uint16_t bit_count = std::uint16_t(file[28] | file[29] << 8);
    EXPECT_EQ(bit_count, format == F::pf15bit ? 16 : BitsPerPixelOf(format));
    EXPECT_EQ(file[30], format == F::pf16bit ? test::kBiBitfields : test::kBiRgb);

    stream.SetPosition(0);
    TBitmap copy;
    copy.LoadFromStream(stream);
    ASSERT_EQ(copy.PixelFormat(), format);
    ASSERT_EQ(copy.Width(), 5);
    ASSERT_EQ(copy.Height(), 3);
    EXPECT_TRUE(
        std::equal(copy.Palette().begin(), copy.Palette().end(), original.Palette().begin(), original.Palette().end()));
    // Comparing the full stride makes padding bytes count too; std::as_const selects the const
    // ScanLine overloads.
    for (int y = 0; y < 3; ++y)
      EXPECT_EQ(std::memcmp(std::as_const(copy).ScanLine(y), std::as_const(original).ScanLine(y), original.RowStride()),
                0);
  }
}

TEST(BitmapFileTest, ReadDibSplitsAnIconImageFromItsMask) {
  // 3 x 2 at 4 bits: 64 palette bytes, two 4-byte rows, then the mask.
  TBmpLayout layout = IndexedLayout(40, 4, kFourColorRows);
  layout.Palette = std::vector<TRGBQuad>(16, Quad(9, 9, 9));
  const TBytes dib = test::IconDib(layout, {{1, 0, 0}, {0, 0, 1}});
  TBitmap bitmap;
  // 40 header bytes, 16 entries * 4 = 64 palette bytes, and two rows of three 4-bit pixels, 12
  // bits padded to 4 bytes each, 8 bytes: with the height counting image plus mask, ReadDib
  // answers this total and a height of 2.
  EXPECT_EQ(ReadDib(dib, bitmap, /*HeightHoldsMask=*/true), 40u + 64 + 8);
  EXPECT_EQ(bitmap.Height(), 2);
  EXPECT_EQ(bitmap.Palette().size(), 16u);

  TBitmap whole;
  // Without the flag the stored height of 4 is taken whole, the mask rows load as image rows and
  // the whole DIB is consumed.
  EXPECT_EQ(ReadDib(dib, whole, /*HeightHoldsMask=*/false), dib.size());
  EXPECT_EQ(whole.Height(), 4);

  // Cut inside the colour rows: refused, never read past the data.
  EXPECT_THROW(ReadDib(std::span(dib).first(40 + 64 + 4), bitmap, true), EInvalidGraphic);
  EXPECT_EQ(bitmap.Height(), 2);
}

}  // namespace
}  // namespace dov
