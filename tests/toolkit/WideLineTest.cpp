// Wide lines with round ends: every pixel whose centre lies within half the
// pen's width of the segment, and no other, worked out here the slow way.
#include <gtest/gtest.h>

#include <QImage>
#include <QRegion>
#include <algorithm>
#include <cmath>

#include "toolkit/WideLine.h"

namespace dov {
namespace {

constexpr QRgb kPaper = 0xFFFFFFFF;
constexpr QRgb kInk = 0xFF204080;

// The distance from P to the segment A–B.
double DistanceToSegment(double PX, double PY, TPoint A, TPoint B) {
  const double dx = B.X - A.X;
  const double dy = B.Y - A.Y;
  const double length_squared = dx * dx + dy * dy;
  const double t = length_squared == 0 ? 0 : std::clamp(((PX - A.X) * dx + (PY - A.Y) * dy) / length_squared, 0.0, 1.0);
  return std::hypot(PX - (A.X + t * dx), PY - (A.Y + t * dy));
}

TEST(WideLine, DrawsExactlyThePixelsWhoseCentresLieUnderThePen) {
  const struct {
    TPoint from, to;
    int width;
  } cases[] = {{{10, 20}, {50, 20}, 5}, {{10, 20}, {50, 20}, 2},  {{30, 5}, {30, 55}, 6},  {{8, 8}, {52, 52}, 10},
               {{52, 8}, {8, 51}, 2},   {{30, 30}, {30, 30}, 10}, {{5, 40}, {57, 33}, 3},  {{31, 30}, {60, -9}, 6},
               {{-6, 12}, {70, 14}, 4}, {{30, 30}, {41, 2}, 2},   {{30, 30}, {19, 58}, 10}};
  for (const auto& c : cases) {
    QImage image(64, 60, QImage::Format_RGB32);
    image.fill(kPaper);
    FillWideLine(image, c.from, c.to, c.width, kInk, QRegion(image.rect()));
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const double distance = DistanceToSegment(x + 1.0 / 64, y + 1.0 / 64, c.from, c.to);
        // Points within a hair of the edge may fall either way.
        if (std::abs(distance - c.width / 2.0) < 1e-9) continue;
        const bool under_pen = distance < c.width / 2.0;
        ASSERT_EQ(image.pixel(x, y) == kInk, under_pen) << "(" << c.from.X << "," << c.from.Y << ")-(" << c.to.X << ","
                                                        << c.to.Y << ") width " << c.width << " at " << x << "," << y;
        drawn += under_pen;
      }
    }
    EXPECT_GT(drawn, 0);
  }
  // A level line of width w covers w rows.
  QImage level(40, 40, QImage::Format_RGB32);
  for (const int width : {2, 3, 5, 6, 10}) {
    level.fill(kPaper);
    FillWideLine(level, TPoint{5, 20}, TPoint{35, 20}, width, kInk, QRegion(level.rect()));
    int rows = 0;
    for (int y = 0; y < 40; ++y) rows += level.pixel(20, y) == kInk;
    EXPECT_EQ(rows, width);
  }
}

TEST(WideLine, DrawsOnlyWithinTheClip) {
  QImage whole(64, 64, QImage::Format_ARGB32_Premultiplied);
  QImage clipped(64, 64, QImage::Format_ARGB32_Premultiplied);
  whole.fill(kPaper);
  clipped.fill(kPaper);
  const QRegion clip = QRegion(10, 10, 20, 20) + QRegion(35, 30, 12, 25);
  FillWideLine(whole, TPoint{3, 2}, TPoint{60, 58}, 6, kInk, QRegion(whole.rect()));
  FillWideLine(clipped, TPoint{3, 2}, TPoint{60, 58}, 6, kInk, clip);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      ASSERT_EQ(clipped.pixel(x, y), clip.contains(QPoint(x, y)) ? whole.pixel(x, y) : kPaper) << x << "," << y;
}

}  // namespace
}  // namespace dov
