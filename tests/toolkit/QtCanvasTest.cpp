/*
 * Checks TQtCanvas's raster drawing by reading pixels back from a QImage. It covers
 * nearest-neighbour stretching of bitmaps, clipping at the surface edge, a transparent colour,
 * masked drawing, pen and brush primitives, the areas the canvas reports for ellipses and lines,
 * and system colours taken from the desktop palette. Each test fills a surface with kBackground,
 * draws through a canvas and compares pixels. Each canvas lives in its own scope, or has its
 * painter ended, so painting is finished before any pixel is read.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "imaging/Bitmap.h"
#include "imaging/BitmapPixels.h"
#include "tests/support/FilledBitmap.h"
#include "toolkit/Desktop.h"
#include "toolkit/QtCanvas.h"

namespace dov {
namespace {

// Opaque, with a blue of 0x30 where every ramp pixel has 7, so a pixel still equal to it was never
// drawn.
constexpr QRgb kBackground = 0xFF102030;

// Every surface starts uniform, so untouched pixels compare equal to kBackground.
QImage Surface(int Width, int Height) {
  QImage image(Width, Height, QImage::Format_ARGB32);
  image.fill(kBackground);
  return image;
}

// A 24-bit bitmap whose pixel (x, y) has red x * 10, green y * 10, blue 7.
std::unique_ptr<TBitmap> Ramp(int Width, int Height) {
  return test::FilledBitmap(Width, Height, [](int X, int Y) { return MakeBGRA(X * 10, Y * 10, 7); });
}

// The colour a ramp pixel must read back as: for example, source (2, 1) gives qRgb(20, 10, 7).
QRgb RampColor(int X, int Y) { return qRgb(X * 10, Y * 10, 7); }

TEST(QtCanvas, StretchRepeatsOrDropsWholeRowsAndColumns) {
  const auto bitmap = Ramp(4, 2);
  QImage image = Surface(8, 6);
  {
    TQtCanvas canvas(&image);
    // Target (x, y) must come from source (x / 2, y / 3): target (5, 4) reads source (2, 1), so
    // each source pixel becomes a 2 by 3 block.
    canvas.StretchDraw(Rect(0, 0, 8, 6), *bitmap);  // twice as wide, three times as high
  }
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(image.pixel(x, y), RampColor(x / 2, y / 3)) << x << "," << y;

  const auto row = Ramp(4, 1);
  QImage small = Surface(2, 1);
  {
    TQtCanvas canvas(&small);
    // Halving a four-pixel row: target 0 may take source 0 or 1, and target 1 source 2 or 3.
    // Either is accepted, so only the absence of averaging is fixed, not which column wins.
    canvas.StretchDraw(Rect(0, 0, 2, 1), *row);  // every other column, no averaging
  }
  for (int x = 0; x < 2; ++x) {
    const QRgb pixel = small.pixel(x, 0);
    EXPECT_TRUE(pixel == RampColor(2 * x, 0) || pixel == RampColor(2 * x + 1, 0)) << std::hex << pixel;
  }
}

TEST(QtCanvas, StretchIntoARectangleThatLeavesTheSurface) {
  const auto bitmap = Ramp(10, 10);
  QImage image = Surface(6, 6);
  {
    TQtCanvas canvas(&image);
    // The 10 by 10 target starts five columns left of the surface, so surface column 0 shows
    // source column 5 and row 2 shows source row 0. Pixel (4, 5) is source (9, 3), while column 5
    // and row 1 lie outside the target.
    canvas.StretchDraw(Rect(-5, 2, 5, 12), *bitmap);  // one source pixel per target pixel
  }
  EXPECT_EQ(image.pixel(0, 2), RampColor(5, 0));
  EXPECT_EQ(image.pixel(4, 5), RampColor(9, 3));
  EXPECT_EQ(image.pixel(5, 5), kBackground);
  EXPECT_EQ(image.pixel(0, 1), kBackground);
}

TEST(QtCanvas, RedrawsWhenTheBitmapChangesAndLeavesTransparentPixels) {
  auto bitmap = Ramp(2, 1);
  QImage image = Surface(2, 1);
  // The canvas outlives both draws, so the second StretchDraw must pick up the changed pixel
  // rather than repeat what it drew first.
  TQtCanvas canvas(&image);
  canvas.StretchDraw(Rect(0, 0, 2, 1), *bitmap);
  StorePixel(bitmap->ScanLine(0), 0, TPixelFormat::pf24bit, {}, MakeBGRA(200, 100, 50));
  canvas.StretchDraw(Rect(0, 0, 2, 1), *bitmap);
  // Ends painting while the canvas still exists, so the image can be read here.
  canvas.Painter().end();
  EXPECT_EQ(image.pixel(0, 0), qRgb(200, 100, 50));

  QImage over = Surface(2, 1);
  // Pixel 0 now matches the transparent colour, so it is skipped and the background shows through;
  // pixel 1 draws as usual.
  bitmap->SetTransparent(true);
  bitmap->SetTransparentColor(RGBColor(200, 100, 50));
  {
    TQtCanvas transparent_canvas(&over);
    transparent_canvas.StretchDraw(Rect(0, 0, 2, 1), *bitmap);
  }
  EXPECT_EQ(over.pixel(0, 0), kBackground);
  EXPECT_EQ(over.pixel(1, 0), RampColor(1, 0));
}

TEST(QtCanvas, MaskedDrawingKeepsWhatLiesUnderTransparentPixels) {
  const auto icon = Ramp(3, 1);
  TBitmap mask;
  mask.SetPixelFormat(TPixelFormat::pf8bit);
  mask.SetSize(3, 1);
  // Mask values run opposite to alpha: 0 draws the icon pixel, 255 keeps the surface, and 128
  // blends with the icon weighted 127 and the surface 128.
  mask.ScanLine(0)[0] = 0;
  mask.ScanLine(0)[1] = 255;
  mask.ScanLine(0)[2] = 128;
  QImage image = Surface(5, 2);
  {
    TQtCanvas canvas(&image);
    canvas.DrawMasked(1, 1, *icon, mask);
  }
  EXPECT_EQ(image.pixel(1, 1), RampColor(0, 0));
  EXPECT_EQ(image.pixel(2, 1), kBackground);
  const QColor blended(image.pixel(3, 1));
  // Red: icon 20 and background 0x10 give (20 * 127 + 16 * 128) / 255 = 4588 / 255, about 18. The
  // tolerance of 2 allows for rounding.
  EXPECT_NEAR(blended.red(), (20 * 127 + 0x10 * 128) / 255, 2);
  EXPECT_EQ(image.pixel(1, 0), kBackground);
}

TEST(QtCanvas, LinesAndEllipsesUseThePenAndBrush) {
  QImage image = Surface(20, 20);
  {
    TQtCanvas canvas(&image);
    // With no clip set, the clip rectangle is the whole surface.
    EXPECT_EQ(canvas.ClipRect(), Rect(0, 0, 20, 20));
    canvas.Pen.Color = RGBColor(255, 0, 0);
    canvas.Pen.Width = 1;
    canvas.MoveTo(0, 2);
    canvas.LineTo(19, 2);
    // LineTo leaves the pen position at its end point.
    EXPECT_EQ(canvas.PenPos(), (TPoint{19, 2}));
    canvas.Pen.Width = 5;
    canvas.MoveTo(4, 8);
    canvas.LineTo(15, 8);
    canvas.Pen.Color = RGBColor(0, 0, 255);
    canvas.Brush.Color = RGBColor(0, 255, 0);
    canvas.Pen.Width = 1;
    canvas.Ellipse(2, 12, 10, 20);
  }
  EXPECT_EQ(image.pixel(5, 2), qRgb(255, 0, 0));
  // A width-5 line on row 8 covers rows 6 to 10, so row 10 is inked and row 11 is not. Row 3 stays
  // clear of the width-1 line on row 2.
  EXPECT_EQ(image.pixel(10, 10), qRgb(255, 0, 0));  // five pixels wide
  EXPECT_EQ(image.pixel(10, 11), kBackground);
  EXPECT_EQ(image.pixel(5, 3), kBackground);
  // The ellipse's box spans x 2 to 10 and y 12 to 20. Its middle takes the brush, its left edge at
  // x 2 takes the pen, and x 15 lies outside.
  EXPECT_EQ(image.pixel(6, 16), qRgb(0, 255, 0));
  EXPECT_EQ(image.pixel(2, 16), qRgb(0, 0, 255));
  EXPECT_EQ(image.pixel(15, 16), kBackground);
}

// Ellipses of one shape are drawn from one kept picture: wherever they go,
// their pixels are those QPainter draws there, and what the canvas says it
// drew holds them all.
TEST(QtCanvas, EllipsesDrawnAgainElsewhereKeepTheirPixels) {
  // Odd and even pen widths and sizes, each drawn at four places.
  for (const int pen : {1, 2, 3, 6}) {
    for (const QSize size : {QSize(6, 6), QSize(7, 4), QSize(13, 9)}) {
      QImage drawn = Surface(64, 48);
      QImage expected = Surface(64, 48);
      std::vector<QRect> said;
      {
        TQtCanvas canvas(&drawn);
        canvas.Pen.Width = pen;
        canvas.Pen.Color = RGBColor(200, 10, 10);
        canvas.Brush.Color = RGBColor(10, 10, 200);
        QPainter painter(&expected);
        painter.setPen(QPen(QColor(200, 10, 10), pen, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(QColor(10, 10, 200));
        for (const QPoint at : {QPoint(3, 3), QPoint(30, 5), QPoint(17, 29), QPoint(44, 31)}) {
          canvas.Ellipse(at.x(), at.y(), at.x() + size.width(), at.y() + size.height());
          // The canvas must match this reference exactly, and QPainter's rectangle is one pixel
          // smaller than Ellipse's corners. So Ellipse's right and bottom are one past its last
          // pixel, and its pen has round caps and joins.
          painter.drawEllipse(QRectF(at.x(), at.y(), size.width() - 1, size.height() - 1));
        }
        // The rectangles the canvas reports as drawn; every changed pixel must lie in one of them.
        said = canvas.TakeDrawnArea();
      }
      EXPECT_TRUE(drawn == expected) << "pen " << pen << ", " << size.width() << " x " << size.height();
      for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
          if (drawn.pixel(x, y) != kBackground) {
            ASSERT_TRUE(std::any_of(said.begin(), said.end(), [&](const QRect& r) { return r.contains(x, y); }))
                << x << "," << y;
          }
    }
  }
}

// A line's area holds every pixel the canvas draws for it, thin lines
// (QPainter's) and wide ones (our filler) alike, and a long slanted line's
// area is a narrow band, not its bounding box.
TEST(QtCanvas, ALineDrawsOnlyWithinItsArea) {
  constexpr TPoint kCentre{300, 300};
  for (const int pen : {0, 1, 2, 3, 6, 10}) {
    // Every seventh degree gives many slopes; length 0 draws a single point, and pen 0 is tested
    // alongside the wider pens.
    for (int degrees = 0; degrees < 360; degrees += 7) {
      for (const double length : {0.0, 5.0, 40.0, 250.0}) {
        const double angle = degrees * 3.14159265358979 / 180;
        // 0 degrees points straight up (y falls) and 90 to the right: for example, 90 degrees with
        // length 40 ends at (340, 300).
        const TPoint tip{kCentre.X + int(std::lround(length * std::sin(angle))),
                         kCentre.Y - int(std::lround(length * std::cos(angle)))};
        QImage image = Surface(600, 600);
        {
          TQtCanvas canvas(&image);
          canvas.Pen.Width = pen;
          canvas.Pen.Color = RGBColor(255, 0, 0);
          canvas.MoveTo(kCentre.X, kCentre.Y);
          canvas.LineTo(tip.X, tip.Y);
        }
        // The region the canvas gives for this line; every inked pixel must fall inside it.
        const QRegion area = LineArea(kCentre, tip, pen);
        for (int y = 0; y < image.height(); ++y) {
          for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == kBackground) continue;
            ASSERT_TRUE(area.contains(QPoint(x, y)))
                << "pen " << pen << ", " << degrees << " degrees, length " << length << ": " << x << "," << y;
          }
        }
      }
    }
  }
  // Counts a region's pixels by summing its rectangles, which QRegion keeps non-overlapping. The
  // sum is 64-bit so large areas cannot overflow it.
  const auto pixels = [](const QRegion& Region) {
    std::int64_t count = 0;
    for (const QRect& part : Region) count += std::int64_t{part.width()} * part.height();
    return count;
  };
  const QRect reach = LineReach(TPoint{0, 0}, TPoint{300, 300}, 2);
  // A 300 by 300 diagonal with pen 2 must cover less than an eighth of the rectangle LineReach
  // gives for it.
  EXPECT_LT(pixels(LineArea(TPoint{0, 0}, TPoint{300, 300}, 2)), pixels(QRegion(reach)) / 8);
}

TEST(Desktop, SystemColoursComeFromTheDesktopPalette) {
  // Takes the desktop settings first, so system colour constants resolve against the current
  // palette.
  AdoptDesktopSettings();
  const QColor face = QGuiApplication::palette().color(QPalette::Button);
  // clBtnFace follows the palette's Button role and clWindowText its WindowText role, while a
  // plain RGB colour passes through ColorToRGB unchanged.
  EXPECT_EQ(ColorToRGB(clBtnFace), RGBColor(face.red(), face.green(), face.blue()));
  const QColor text = QGuiApplication::palette().color(QPalette::WindowText);
  EXPECT_EQ(ToQColor(clWindowText), text);
  EXPECT_EQ(ColorToRGB(RGBColor(1, 2, 3)), RGBColor(1, 2, 3));
}

}  // namespace
}  // namespace dov
