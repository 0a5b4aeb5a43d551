// Our bitmap and icon readers against Qt's own: the same bytes must give the
// same colours (within the rounding Qt applies to narrow bit fields).
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/BitmapPixels.h"
#include "imaging/Screen.h"
#include "imaging/Streams.h"
#include "imaging/bmp_ico/BitmapFile.h"
#include "imaging/bmp_ico/Icon.h"
#include "tests/support/BmpBuilder.h"

namespace dov {
namespace {

using test::TBmpLayout;
using test::TBytes;
using test::TPixelRows;

constexpr int kWidth = 13;  // odd, so rows carry padding at every depth
constexpr int kHeight = 7;

// A fixed pseudo-random sequence, so failures repeat.
class TSequence {
 public:
  // One linear congruential step with 32-bit wraparound; the top 24 bits are returned because the
  // low bits of such a sequence repeat with short periods.
  std::uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }

 private:
  // Fixed seed: every TSequence starts the same sequence, so each test builds the same images on
  // every run.
  std::uint32_t state_ = 12345;
};

// Values below Limit, in runs now and then so run-length coding has runs.
TPixelRows RandomRows(TSequence& Random, std::uint32_t Limit, int Width = kWidth, int Height = kHeight) {
  TPixelRows rows(static_cast<std::size_t>(Height), std::vector<std::uint32_t>(static_cast<std::size_t>(Width)));
  std::uint32_t value = 0;
  for (auto& row : rows)
    for (auto& pixel : row) {
      // Two draws in three pick a new value and the third repeats the previous one, making runs;
      // Limit 0 means full 32-bit values, built from a 24-bit draw shifted up by 8 with 8 more
      // random bits below.
      if (Random.Next() % 3 != 0) value = Limit ? Random.Next() % Limit : Random.Next() << 8 | (Random.Next() & 0xFF);
      pixel = value;
    }
  return rows;
}

std::vector<TRGBQuad> RandomPalette(TSequence& Random, int BitCount) {
  // One entry for each index the depth can address: 4 bits give 16 entries.
  std::vector<TRGBQuad> palette(std::size_t{1} << BitCount);
  for (auto& entry : palette) {
    const std::uint32_t v = Random.Next();
    // The three low bytes of one draw fill the first three fields; the fourth stays 0.
    entry = TRGBQuad{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), 0};
  }
  return palette;
}

QImage QtImage(const TBytes& Bytes, const char* Format) {
  // Converted to ARGB32 so pixel() answers 32-bit colours whatever format Qt's decoder chose; a
  // failed decode gives a null image, which the comparison checks first.
  return QImage::fromData(Bytes.data(), int(Bytes.size()), Format).convertToFormat(QImage::Format_ARGB32);
}

// Compares red, green and blue of every opaque pixel (Qt keeps the colours of
// translucent icon pixels premultiplied, so they come back rounded).
void ExpectSameColors(const TBitmap& Ours, const QImage& Qt, int Tolerance) {
  ASSERT_FALSE(Qt.isNull());
  ASSERT_EQ(Ours.Width(), Qt.width());
  ASSERT_EQ(Ours.Height(), Qt.height());
  const TRowReader reader(Ours);
  std::vector<TBGRA> row(std::size_t(Ours.Width()));
  int mismatches = 0;
  for (int y = 0; y < Ours.Height(); ++y) {
    reader.Read(y, nullptr, Ours.Width(), row.data());
    for (int x = 0; x < Ours.Width(); ++x) {
      const QRgb theirs = Qt.pixel(x, y);
      if (qAlpha(theirs) != 255) continue;
      // Our rows are read as 32-bit values with red in bits 16 to 23, green in 8 to 15 and blue in
      // 0 to 7.
      const int red = int(row[x] >> 16 & 0xFF), green = int(row[x] >> 8 & 0xFF), blue = int(row[x] & 0xFF);
      if (std::abs(red - qRed(theirs)) > Tolerance || std::abs(green - qGreen(theirs)) > Tolerance ||
          std::abs(blue - qBlue(theirs)) > Tolerance) {
        // Only the first three differing pixels are reported, so a wholly wrong image does not
        // flood the log.
        if (++mismatches <= 3)
          ADD_FAILURE() << "pixel " << x << "," << y << ": ours " << red << "," << green << "," << blue << " Qt's "
                        << qRed(theirs) << "," << qGreen(theirs) << "," << qBlue(theirs);
      }
    }
  }
}

struct TVariant {
  std::string Name;
  TBmpLayout Layout;
  // Largest allowed difference per channel for this variant.
  int Tolerance;
};

std::vector<TVariant> Variants() {
  TSequence random;
  std::vector<TVariant> variants;
  // Palette images: a random palette and random indices below 2^BitCount, packed as plain rows (a
  // negative height when TopDown) or run-length coded; an exact match is expected.
  auto indexed = [&](const char* Name, std::uint32_t HeaderSize, std::uint16_t BitCount, std::uint32_t Compression,
                     bool TopDown) {
    TBmpLayout layout;
    layout.HeaderSize = HeaderSize;
    layout.Width = kWidth;
    layout.Height = TopDown ? -kHeight : kHeight;
    layout.BitCount = BitCount;
    layout.Compression = Compression;
    layout.Palette = RandomPalette(random, BitCount);
    const TPixelRows rows = RandomRows(random, 1u << BitCount);
    layout.Pixels =
        Compression == test::kBiRgb ? test::PackRows(BitCount, rows, TopDown) : test::EncodeRle(BitCount, rows);
    variants.push_back({Name, layout, 0});
  };
  // Direct-colour images: packed pixel values below Limit, stored as bit fields when masks are
  // given and as plain RGB otherwise.
  auto direct = [&](const char* Name, std::uint32_t HeaderSize, std::uint16_t BitCount, std::uint32_t Limit,
                    std::vector<std::uint32_t> Masks, int Tolerance) {
    TBmpLayout layout;
    layout.HeaderSize = HeaderSize;
    layout.Width = kWidth;
    layout.Height = kHeight;
    layout.BitCount = BitCount;
    layout.Compression = Masks.empty() ? test::kBiRgb : test::kBiBitfields;
    layout.Masks = std::move(Masks);
    layout.Pixels = test::PackRows(BitCount, RandomRows(random, Limit));
    variants.push_back({Name, layout, Tolerance});
  };
  indexed("core 4-bit", 12, 4, test::kBiRgb, false);
  indexed("core 8-bit", 12, 8, test::kBiRgb, false);
  indexed("info 1-bit", 40, 1, test::kBiRgb, false);
  indexed("info 4-bit", 40, 4, test::kBiRgb, false);
  indexed("info 8-bit", 40, 8, test::kBiRgb, false);
  indexed("info 8-bit top-down", 40, 8, test::kBiRgb, true);
  indexed("RLE4", 40, 4, test::kBiRle4, false);
  indexed("RLE8", 40, 8, test::kBiRle8, false);
  indexed("V5 8-bit", 124, 8, test::kBiRgb, false);
  direct("core 24-bit", 12, 24, 1u << 24, {}, 0);
  // Without masks a 16-bit file holds 5 bits per channel, so values stay below 2^15; the
  // tolerances grow as fields narrow, 8 for 5- and 6-bit fields and 17 for 4-bit ones, for Qt's
  // rounding.
  direct("info 16-bit", 40, 16, 1u << 15, {}, 8);
  direct("info 24-bit", 40, 24, 1u << 24, {}, 0);
  direct("info 32-bit", 40, 32, 1u << 24, {}, 0);
  direct("info 16-bit 5-6-5", 40, 16, 1u << 16, {0xF800, 0x07E0, 0x001F}, 8);
  direct("info 16-bit 4-4-4", 40, 16, 1u << 12, {0xF00, 0x0F0, 0x00F}, 17);
  // Red in the low byte and blue in the high one, so a reader that ignored the masks would swap
  // them.
  direct("info 32-bit swapped masks", 40, 32, 1u << 24, {0x0000FF, 0x00FF00, 0xFF0000}, 0);
  direct("V4 16-bit 5-6-5", 108, 16, 1u << 16, {0xF800, 0x07E0, 0x001F}, 8);
  direct("V5 32-bit", 124, 32, 1u << 24, {}, 0);
  return variants;
}

TEST(BitmapFileVsQtTest, ColorsMatchQtsReader) {
  for (const TVariant& variant : Variants()) {
    SCOPED_TRACE(variant.Name);
    const TBytes bytes = test::BuildBmp(variant.Layout);
    TBitmap ours;
    TCustomMemoryStream stream(bytes.data(), std::int64_t(bytes.size()));
    ours.LoadFromStream(stream);
    ExpectSameColors(ours, QtImage(bytes, "BMP"), variant.Tolerance);
  }
}

TEST(BitmapFileVsQtTest, QtReadsWhatWeWrite) {
  TSequence random;
  using F = TPixelFormat;
  // Every depth the writer handles; the 15- and 16-bit formats get tolerance 8 for their narrow
  // fields.
  for (F format : {F::pf1bit, F::pf4bit, F::pf8bit, F::pf15bit, F::pf16bit, F::pf24bit, F::pf32bit}) {
    SCOPED_TRACE(BitsPerPixelOf(format));
    TBitmap bitmap;
    bitmap.SetPixelFormat(format);
    bitmap.SetSize(kWidth, kHeight);
    if (IsIndexed(format)) bitmap.SetPalette(RandomPalette(random, BitsPerPixelOf(format)));
    for (int y = 0; y < kHeight; ++y)
      for (int i = 0; i < bitmap.RowStride(); ++i) bitmap.ScanLine(y)[i] = std::uint8_t(random.Next());
    TMemoryStream stream;
    WriteBitmapFile(stream, bitmap);
    const TBytes bytes(stream.Memory(), stream.Memory() + stream.Size());
    ExpectSameColors(bitmap, QtImage(bytes, "BMP"), format == F::pf15bit || format == F::pf16bit ? 8 : 0);
  }
}

TEST(BitmapFileVsQtTest, IconColorsAndAlphaMatchQtsReader) {
  TSequence random;
  struct TCase {
    const char* Name;
    int Size;
    std::uint16_t BitCount;
  };
  for (const TCase& c :
       {TCase{"4-bit with AND mask", 16, 4}, TCase{"8-bit with AND mask", 32, 8}, TCase{"32-bit with alpha", 32, 32}}) {
    SCOPED_TRACE(c.Name);
    TBmpLayout layout;
    layout.Width = c.Size;
    layout.Height = c.Size;
    layout.BitCount = c.BitCount;
    if (c.BitCount <= 8) layout.Palette = RandomPalette(random, c.BitCount);
    // Palette depths take indices below 2^BitCount; the 32-bit case passes Limit 0 for full
    // values, alpha included.
    layout.Pixels =
        test::PackRows(c.BitCount, RandomRows(random, c.BitCount == 32 ? 0 : 1u << c.BitCount, c.Size, c.Size));
    test::TIcoImage image;
    image.EntryWidth = image.EntryHeight = std::uint8_t(c.Size);
    image.EntryBitCount = c.BitCount;
    // Qt also applies the AND mask to images with alpha; keep it clear there.
    const std::uint32_t mask_limit = c.BitCount == 32 ? 1 : 2;
    image.Data = test::IconDib(layout, RandomRows(random, mask_limit, c.Size, c.Size));
    const TBytes bytes = test::BuildIco({image});

    TIcon icon;
    TCustomMemoryStream stream(bytes.data(), std::int64_t(bytes.size()));
    icon.LoadFromStream(stream);
    // ASSERT ends this case, since the checks below read the image and its mask.
    ASSERT_NE(icon.Image(), nullptr);
    const QImage qt = QtImage(bytes, "ICO");
    ExpectSameColors(*icon.Image(), qt, 0);
    for (int y = 0; y < c.Size; ++y)
      for (int x = 0; x < c.Size; ++x)
        ASSERT_EQ(255 - icon.Mask()->ScanLine(y)[x], qAlpha(qt.pixel(x, y))) << "pixel " << x << "," << y;
  }
}

}  // namespace
}  // namespace dov
