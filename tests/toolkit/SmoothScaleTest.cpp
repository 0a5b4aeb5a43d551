// Smooth scaling: averaged when a picture shrinks, bilinear when it grows.
#include <gtest/gtest.h>

#include <QImage>
#include <memory>

#include "tests/support/FilledBitmap.h"
#include "toolkit/SmoothScale.h"

namespace dov {
namespace {

TEST(SmoothScale, AShrunkPatternShowsItsMeanAndAGrownOneAGradient) {
  // Two white columns, one black: a mean grey of 170 that nearest sample
  // shows as white or black.
  const auto stripes =
      test::FilledBitmap(300, 20, [](int X, int) { return X % 3 == 2 ? MakeBGRA(0, 0, 0) : MakeBGRA(255, 255, 255); });
  // Only at width 100 does each output pixel cover exactly three source columns, that is, one
  // period. The other widths split periods, so for them only the row mean is checked: (255 + 255 +
  // 0) / 3 = 170, within 1.5.
  for (const int width : {30, 77, 100, 299}) {
    const QImage shrunk = StretchSmooth(*stripes, width, 10, QRect(0, 0, width, 10));
    double sum = 0;
    for (int x = 0; x < width; ++x) sum += qRed(shrunk.pixel(x, 5));
    EXPECT_NEAR(sum / width, 170, 1.5) << width;
    if (width == 100) {  // one period under each pixel
      for (int x = 0; x < width; ++x) EXPECT_NEAR(qRed(shrunk.pixel(x, 5)), 170, 1) << x;
    }
  }

  const auto two =
      test::FilledBitmap(2, 1, [](int X, int) { return X == 0 ? MakeBGRA(0, 0, 0) : MakeBGRA(200, 100, 40); });
  // Growing 2 pixels to 8 keeps both end colours exactly, and red never falls from left to right.
  // Rows 0 and 2 match because the source has a single row.
  const QImage grown = StretchSmooth(*two, 8, 3, QRect(0, 0, 8, 3));
  EXPECT_EQ(grown.pixel(0, 1), qRgb(0, 0, 0));
  EXPECT_EQ(grown.pixel(7, 1), qRgb(200, 100, 40));
  for (int x = 1; x < 8; ++x) EXPECT_GE(qRed(grown.pixel(x, 1)), qRed(grown.pixel(x - 1, 1))) << x;
  EXPECT_EQ(grown.pixel(3, 0), grown.pixel(3, 2));

  // The same size gives the same pixels; a part gives that part.
  const auto noise =
      test::FilledBitmap(23, 17, [](int X, int Y) { return MakeBGRA(X * 11 % 256, Y * 15, (X * Y) % 256); });
  const QImage same = StretchSmooth(*noise, 23, 17, QRect(0, 0, 23, 17));
  // QRect(5, 4, 9, 6) at unchanged scale picks out the source offset by (5, 4), so part's pixel (x
  // - 5, y - 4) equals the source pixel (x, y).
  const QImage part = StretchSmooth(*noise, 23, 17, QRect(5, 4, 9, 6));
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 23; ++x) {
      const TBGRA expected = MakeBGRA(x * 11 % 256, y * 15, (x * y) % 256);
      ASSERT_EQ(same.pixel(x, y), expected) << x << "," << y;
      if (QRect(5, 4, 9, 6).contains(x, y)) {
        ASSERT_EQ(part.pixel(x - 5, y - 4), expected) << x << "," << y;
      }
    }
}

TEST(SmoothScale, TransparentPixelsLendNoColourToTheirNeighbours) {
  const auto bitmap =
      test::FilledBitmap(40, 4, [](int X, int) { return X % 2 == 0 ? MakeBGRA(255, 0, 255) : MakeBGRA(0, 200, 0); });
  // Magenta in every even column is keyed transparent. Shrinking 40 columns to 10 puts two magenta
  // and two green columns under each output pixel, so alpha is about 128. Red stays near 0 because
  // the keyed pixels add no colour.
  bitmap->SetTransparent(true);
  bitmap->SetTransparentColor(RGBColor(255, 0, 255));
  const QImage shrunk = StretchSmooth(*bitmap, 10, 2, QRect(0, 0, 10, 2));
  ASSERT_EQ(shrunk.format(), QImage::Format_ARGB32_Premultiplied);
  for (int x = 0; x < 10; ++x) {
    // qUnpremultiply undoes the premultiplied format, so green is compared at full strength, 200,
    // rather than at roughly half of it.
    const QRgb pixel = qUnpremultiply(shrunk.pixel(x, 1));
    EXPECT_NEAR(qAlpha(pixel), 128, 1) << x;
    EXPECT_LE(qRed(pixel), 2) << x;
    EXPECT_NEAR(qGreen(pixel), 200, 2) << x;
  }
}

}  // namespace
}  // namespace dov
