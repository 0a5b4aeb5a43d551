/*
 * Tests that a JPEG decoded from memory is drawn through a Qt canvas onto a surface filled with a
 * known background colour. DrawOn returns the text of any EJPEG the draw raises, so each test can
 * check both the error and the pixels left behind. One test checks that the decoded bitmap is
 * stretched into the target rectangle pixel for pixel. The others check that a decode error is
 * raised only on the first draw, and that later draws either show the rows decoded before the
 * failure or draw nothing.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <string>

#include "imaging/Bitmap.h"
#include "imaging/Errors.h"
#include "imaging/Messages.h"
#include "imaging/Streams.h"
#include "imaging/jpeg/JPEG.h"
#include "tests/support/JpegFixtures.h"
#include "toolkit/QtCanvas.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace dov {
namespace {

// Every surface starts in this colour, so any pixel the draw did not touch can be told apart from
// a drawn one.
constexpr QRgb kBackground = 0xFF123456;

QImage Surface(int Width, int Height) {
  QImage image(Width, Height, QImage::Format_RGB32);
  image.fill(kBackground);
  return image;
}

void Load(TJPEGImage& Image, const std::vector<std::uint8_t>& Bytes) {
  TCustomMemoryStream stream(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
  Image.LoadFromStream(stream);
}

// Draws through a real canvas; answers the EJPEG text raised, or "".
std::string DrawOn(QImage& Surface, TJPEGImage& Image, const TRect& Rect) {
  TQtCanvas canvas(&Surface);
  try {
    Image.Draw(canvas, Rect);
  } catch (const EJPEG& error) {
    return error.Message();
  }
  return {};
}

// The colour of a decoded pixel, read from the bitmap's bytes and palette.
QRgb DecodedColor(const TBitmap& Bitmap, int X, int Y) {
  const std::uint8_t* row = Bitmap.ScanLine(Y);
  if (Bitmap.PixelFormat() == TPixelFormat::pf8bit) {
    const TRGBQuad entry = Bitmap.Palette()[row[X]];
    return qRgb(entry.Red, entry.Green, entry.Blue);
  }
  // Formats other than 8-bit are read as three bytes per pixel, stored blue, green, red.
  return qRgb(row[3 * X + 2], row[3 * X + 1], row[3 * X]);
}

TEST(JPEGDraw, DecodedPictureIsStretchedIntoTheRectangle) {
  for (const auto color : {test::TJpegColor::YCbCr, test::TJpegColor::Gray}) {
    TJPEGImage image;
    Load(image, test::MakeJpeg({40, 30, color}));
    QImage surface = Surface(90, 70);
    ASSERT_EQ(DrawOn(surface, image, Rect(5, 5, 85, 65)), "");  // twice the picture's size

    const TBitmap& bitmap = image.Bitmap();
    ASSERT_EQ(bitmap.Width(), 40);
    for (int y = 0; y < 70; ++y) {
      for (int x = 0; x < 90; ++x) {
        const bool inside = x >= 5 && x < 85 && y >= 5 && y < 65;
        // The rectangle is 80 x 60 for a 40 x 30 picture, so each decoded pixel covers 2 x 2
        // surface pixels; for example, surface (25, 15) maps to bitmap ((25-5)/2, (15-5)/2) = (10,
        // 5).
        const QRgb expected = inside ? DecodedColor(bitmap, (x - 5) / 2, (y - 5) / 2) : kBackground;
        ASSERT_EQ(surface.pixel(x, y), expected) << x << "," << y;
      }
    }
  }
}

TEST(JPEGDraw, DecodeErrorLeavesTheFirstDrawOnlyAndLaterDrawsShowWhatWasDecoded) {
  // A second frame header where the end of the image should be: libjpeg
  // fails after every row was decoded.
  std::vector<std::uint8_t> jpeg = test::MakeJpeg({16, 16});
  // Removes the two-byte end marker so the extra header and a new end marker can be appended after
  // it.
  jpeg.resize(jpeg.size() - 2);
  jpeg.insert(jpeg.end(), {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xD9});
  TJPEGImage image;
  Load(image, jpeg);

  QImage first = Surface(16, 16);
  EXPECT_EQ(DrawOn(first, image, Rect(0, 0, 16, 16)), Messages::JPEGError(JERR_SOF_DUPLICATE));
  // The failed first draw leaves the surface at the background colour.
  EXPECT_EQ(first.pixel(8, 8), kBackground);

  QImage second = Surface(16, 16);
  EXPECT_EQ(DrawOn(second, image, Rect(0, 0, 16, 16)), "");
  // The rectangle matches the picture's size, so surface (8, 8) shows bitmap pixel (8, 8), which
  // was decoded during the first draw.
  EXPECT_EQ(second.pixel(8, 8), DecodedColor(image.Bitmap(), 8, 8));
}

TEST(JPEGDraw, ZeroByteFileFailsAtItsFirstDrawAndThenDrawsNothing) {
  TJPEGImage image;
  Load(image, {});
  QImage surface = Surface(8, 8);
  EXPECT_EQ(DrawOn(surface, image, Rect(0, 0, 8, 8)), Messages::JPEGError(JERR_INPUT_EMPTY));
  // Drawing the same image again raises nothing, and the surface is still untouched.
  EXPECT_EQ(DrawOn(surface, image, Rect(0, 0, 8, 8)), "");
  EXPECT_EQ(surface.pixel(4, 4), kBackground);

  TJPEGImage never_loaded;
  // An image that was never loaded draws without an error and leaves the surface unchanged.
  EXPECT_EQ(DrawOn(surface, never_loaded, Rect(0, 0, 8, 8)), "");
  EXPECT_EQ(surface.pixel(4, 4), kBackground);
}

}  // namespace
}  // namespace dov
