// A JPEG's EXIF orientation: found with every length checked, and applied
// when asked for.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/Streams.h"
#include "imaging/jpeg/ExifOrientation.h"
#include "imaging/jpeg/JPEG.h"
#include "tests/support/JpegFixtures.h"

namespace dov {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The smallest marker sequence a walk accepts: start of image, end of image.
const Bytes kBare = {0xFF, 0xD8, 0xFF, 0xD9};

TEST(ExifOrientation, IsFoundInEitherByteOrderBehindOtherMarkers) {
  for (int orientation = 1; orientation <= 8; ++orientation) {
    for (const bool big_endian : {true, false}) {
      EXPECT_EQ(ExifOrientation(test::WithExifOrientation(kBare, orientation, big_endian)), orientation);
    }
  }
  // Behind an APP0 block and fill bytes.
  Bytes with_app0 = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F', 0xFF, 0xFF};
  const Bytes exif = test::WithExifOrientation(kBare, 6);
  with_app0.insert(with_app0.end(), exif.begin() + 2, exif.end());
  EXPECT_EQ(ExifOrientation(with_app0), 6);
}

TEST(ExifOrientation, AnythingDamagedOrMissingMeansUpright) {
  const Bytes good = test::WithExifOrientation(kBare, 6);
  std::vector<Bytes> cases = {
      {},
      kBare,
      {0xFF, 0xD8, 0xFF, 0xE1, 0x00},                                            // a length cut off
      {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x40, 'E', 'x', 'i', 'f', 0, 0, 'M'},       // longer than the file
      {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01},                                      // shorter than its length field
      {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x08, 'X', 'M', 'P', 0, 0, 0, 0xFF, 0xD9},  // another APP1
      {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02},                                      // the data before any EXIF
  };
  for (std::size_t cut = 5; cut < good.size() - 2; cut += 3) cases.emplace_back(good.begin(), good.begin() + cut);
  Bytes nine = test::WithExifOrientation(kBare, 9);
  cases.push_back(nine);
  // The TIFF structure starts after the start marker, the block's marker,
  // length and "Exif\0\0"; its directory after 8 bytes of header.
  constexpr std::size_t kTiff = 2 + 4 + 6;
  constexpr std::size_t kDirectory = kTiff + 8;
  constexpr std::size_t kSecondEntry = kDirectory + 2 + 12;
  Bytes wrong_type = good;
  wrong_type[kSecondEntry + 3] = 4;  // the orientation entry's type: LONG
  cases.push_back(wrong_type);
  Bytes far_directory = good;
  far_directory[kTiff + 7] = 0xF0;  // the first directory's offset beyond the block
  cases.push_back(far_directory);
  Bytes many_entries = good;
  many_entries[kDirectory + 1] = 0xFF;  // more entries than the block holds, the orientation not among them
  many_entries[kSecondEntry + 1] = 0x13;
  cases.push_back(many_entries);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(ExifOrientation(cases[i]), 1) << "case " << i;
}

TEST(ExifOrientation, EachOrientationTurnsThePictureUpright) {
  // A 3 x 2 picture whose pixels are numbered 0..5 row by row.
  TBitmap stored;
  stored.SetPixelFormat(TPixelFormat::pf24bit);
  stored.SetSize(3, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) stored.ScanLine(y)[3 * x] = static_cast<std::uint8_t>(y * 3 + x);
  // The upright pictures, row by row, as the EXIF orientations define them.
  const std::array<std::vector<int>, 9> upright = {{{},
                                                    {0, 1, 2, 3, 4, 5},
                                                    {2, 1, 0, 5, 4, 3},
                                                    {5, 4, 3, 2, 1, 0},
                                                    {3, 4, 5, 0, 1, 2},
                                                    {0, 3, 1, 4, 2, 5},
                                                    {3, 0, 4, 1, 5, 2},
                                                    {5, 2, 4, 1, 3, 0},
                                                    {2, 5, 1, 4, 0, 3}}};
  for (int orientation = 1; orientation <= 8; ++orientation) {
    TBitmap bitmap;
    bitmap.Assign(&stored);
    ApplyOrientation(bitmap, orientation);
    const int width = SwapsSides(orientation) ? 2 : 3;
    ASSERT_EQ(bitmap.Width(), width) << orientation;
    std::vector<int> pixels;
    for (int y = 0; y < bitmap.Height(); ++y)
      for (int x = 0; x < width; ++x) pixels.push_back(bitmap.ScanLine(y)[3 * x]);
    EXPECT_EQ(pixels, upright[orientation]) << orientation;
  }
}

TEST(ExifOrientation, AutoRotateTurnsAJpegUprightAndGivesItsUprightSize) {
  // Red along the stored picture's left edge, which orientation 6 says is
  // the top.
  constexpr int kWidth = 48;
  constexpr int kHeight = 32;
  std::vector<std::uint8_t> samples(kWidth * kHeight * 3, 128);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < 8; ++x) {
      samples[(y * kWidth + x) * 3] = 255;
      samples[(y * kWidth + x) * 3 + 1] = 0;
      samples[(y * kWidth + x) * 3 + 2] = 0;
    }
  const Bytes jpeg = test::WithExifOrientation(
      test::EncodeJpeg(samples, {.Width = kWidth, .Height = kHeight, .Quality = 95}), 6, false);
  for (const bool auto_rotate : {false, true}) {
    TJPEGImage image;
    image.Settings.AutoRotate = auto_rotate;
    TMemoryStream stream;
    stream.WriteBuffer(jpeg.data(), static_cast<std::int64_t>(jpeg.size()));
    stream.SetPosition(0);
    image.LoadFromStream(stream);
    EXPECT_EQ(image.Width(), auto_rotate ? kHeight : kWidth);
    EXPECT_EQ(image.Height(), auto_rotate ? kWidth : kHeight);
    const TBitmap& bitmap = image.Bitmap();
    ASSERT_EQ(bitmap.Width(), image.Width());
    // Red (blue-green-red order in the bitmap) at the top middle when turned,
    // at the left middle when not.
    const int x = auto_rotate ? kHeight / 2 : 2;
    const int y = auto_rotate ? 2 : kHeight / 2;
    const std::uint8_t* pixel = bitmap.ScanLine(y) + 3 * x;
    EXPECT_GT(pixel[2], 200) << auto_rotate;
    EXPECT_LT(pixel[1], 60) << auto_rotate;
    const std::uint8_t* grey = bitmap.ScanLine(bitmap.Height() - 3) + 3 * (bitmap.Width() - 3);
    EXPECT_NEAR(grey[2], 128, 20) << auto_rotate;
  }
}

}  // namespace
}  // namespace dov
