/*
 * Checks TQtCanvas's vector drawing by rendering into QImage surfaces and reading pixels back. It
 * covers path filling under both fill rules with solid, hatched and patterned fills, and stroking
 * with widths, caps, joins, miter limits and dashes. It also covers text measurement and drawing
 * with sizes, angles and per-character advances, bitmaps mapped onto parallelograms with raster
 * operations, clip paths, and the guards that skip or simplify unusable or costly input. Small
 * helpers build paths from points and summarise pixels as bounds, counts, colour distances and
 * runs. Each canvas sits in its own scope, so its drawing is finished before the image is
 * examined.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/BitmapPixels.h"
#include "tests/support/FilledBitmap.h"
#include "toolkit/QtCanvas.h"

namespace dov {
namespace {

// Opaque (16, 32, 48), far enough from kInk for the 128 threshold in Runs to separate the two.
constexpr QRgb kBackground = 0xFF102030;
// kInk and kInkRgb are one colour in the canvas's form and in Qt's; counting exact kInkRgb pixels
// finds unblended ink.
const TColor kInk = RGBColor(250, 40, 10);
const QRgb kInkRgb = qRgb(250, 40, 10);

// Fill lets the raster-operation test start from a known grey instead of kBackground.
QImage Surface(int Width, int Height, QRgb Fill = kBackground) {
  QImage image(Width, Height, QImage::Format_ARGB32);
  image.fill(Fill);
  return image;
}

// Opens at the first point, joins the rest in order and closes back to the first. Points must hold
// at least one point, since front() is read.
TPath Polygon(std::vector<TPointF> Points) {
  TPath path;
  path.MoveTo(Points.front());
  for (std::size_t i = 1; i < Points.size(); ++i) path.LineTo(Points[i]);
  path.CloseFigure();
  return path;
}

// Corners run in order around the box. On whole coordinates, Box(2, 3, 12, 13) covers pixels 2 to
// 11 across and 3 to 12 down, 100 in all.
TPath Box(double Left, double Top, double Right, double Bottom) {
  return Polygon({{Left, Top}, {Right, Top}, {Right, Bottom}, {Left, Bottom}});
}

// Left open, so a stroke along it gets a cap at each end and no join.
TPath Line(TPointF From, TPointF To) {
  TPath path;
  path.MoveTo(From);
  path.LineTo(To);
  return path;
}

// Only the colour is set; every other TFill field keeps its default.
TFill Solid(TColor Color) {
  TFill fill;
  fill.Color = Color;
  return fill;
}

// Colour distance: the largest difference of the three channels.
int Distance(QRgb A, QRgb B) {
  return std::max({std::abs(qRed(A) - qRed(B)), std::abs(qGreen(A) - qGreen(B)), std::abs(qBlue(A) - qBlue(B))});
}

// The bounding box of the pixels that differ from the background, or an
// empty rectangle.
QRect InkBounds(const QImage& Image, QRgb Background = kBackground) {
  // Starts as an empty QRect; uniting it with each 1 by 1 rectangle grows it to the smallest box
  // holding every differing pixel.
  QRect bounds;
  for (int y = 0; y < Image.height(); ++y)
    for (int x = 0; x < Image.width(); ++x)
      if (Image.pixel(x, y) != Background) bounds |= QRect(x, y, 1, 1);
  return bounds;
}

// Exact matches only, so a blended edge pixel counts as neither ink nor background.
int CountPixels(const QImage& Image, QRgb Color) {
  int count = 0;
  for (int y = 0; y < Image.height(); ++y)
    for (int x = 0; x < Image.width(); ++x) count += Image.pixel(x, y) == Color;
  return count;
}

// The lengths of the runs of ink and of background along row Y, starting
// with whatever comes first.
std::vector<int> Runs(const QImage& Image, int Y, int From, int To) {
  // Reads columns From to To - 1, sorting each pixel as ink when its distance from kBackground
  // exceeds 128. For example, ink, ink, background, background, background gives {2, 3}.
  std::vector<int> runs;
  bool previous = false;
  for (int x = From; x < To; ++x) {
    const bool ink = Distance(Image.pixel(x, Y), kBackground) > 128;
    // A new run opens at the first pixel and at each change between ink and background.
    if (runs.empty() || ink != previous) runs.push_back(0);
    ++runs.back();
    previous = ink;
  }
  return runs;
}

std::shared_ptr<TBitmap> Bitmap24(int Width, int Height, const std::vector<TBGRA>& Pixels) {
  // Pixels are listed row by row, so (X, Y) is entry Y * Width + X and the list needs Width *
  // Height entries.
  return test::FilledBitmap(Width, Height, [&](int X, int Y) { return Pixels[std::size_t(Y * Width + X)]; });
}

// Reads red from bits 16 to 23, green from bits 8 to 15 and blue from bits 0 to 7 of the TBGRA
// value.
QRgb Rgb(TBGRA Pixel) { return qRgb(int(Pixel >> 16 & 0xFF), int(Pixel >> 8 & 0xFF), int(Pixel & 0xFF)); }

TEST(QtCanvasVector, FilledSquareLandsOnItsPixelsWithEitherRule) {
  for (const TFillRule rule : {TFillRule::frAlternate, TFillRule::frWinding}) {
    QImage image = Surface(16, 16);
    {
      TQtCanvas canvas(&image);
      // The edges lie on whole pixel coordinates, so every covered pixel is fully inside and comes
      // out as exact ink under either rule.
      canvas.FillPath(Box(2, 3, 12, 13), rule, Solid(kInk));
    }
    EXPECT_EQ(InkBounds(image), QRect(2, 3, 10, 10));
    EXPECT_EQ(CountPixels(image, kInkRgb), 100) << "whole pixels, no blended edge";
  }
}

TEST(QtCanvasVector, FillRuleDecidesTheMiddleOfASelfCrossingStar) {
  // A five-pointed star drawn in one stroke: its middle is surrounded twice.
  std::vector<TPointF> star;
  for (int k = 0; k < 5; ++k) {
    // Each vertex lies 144 degrees on from the last, starting straight up at (50, 10). Joining
    // them in order crosses the figure and leaves the central pentagon wound twice.
    const double angle = (-90 + k * 144) * std::numbers::pi / 180;
    star.push_back({50 + 40 * std::cos(angle), 50 + 40 * std::sin(angle)});
  }
  struct TCase {
    TFillRule Rule;
    bool MiddleFilled;
  };
  for (const TCase& c : {TCase{TFillRule::frAlternate, false}, TCase{TFillRule::frWinding, true}}) {
    QImage image = Surface(100, 100);
    {
      TQtCanvas canvas(&image);
      canvas.FillPath(Polygon(star), c.Rule, Solid(kInk));
    }
    // (50, 52) lies in the doubly wound middle, which the alternate rule leaves empty and the
    // winding rule fills. (50, 18) lies in the top point and (20, 80) outside the star.
    EXPECT_EQ(image.pixel(50, 52) == kInkRgb, c.MiddleFilled);
    EXPECT_EQ(image.pixel(50, 18), kInkRgb) << "a point is filled either way";
    EXPECT_EQ(image.pixel(20, 80), kBackground);
  }
}

TEST(QtCanvasVector, WideStrokeCoversItsBandAndItsCaps) {
  struct TCase {
    TLineCap Cap;
    bool PastTheEnd;  // pixels beyond the end point, on the line
  };
  for (const TCase& c :
       {TCase{TLineCap::lcFlat, false}, TCase{TLineCap::lcRound, true}, TCase{TLineCap::lcSquare, true}}) {
    QImage image = Surface(40, 20);
    TStroke stroke;
    stroke.Color = kInk;
    stroke.Width = 5;
    stroke.Cap = c.Cap;
    {
      TQtCanvas canvas(&image);
      // On y 10.5 with width 5, the band spans y 8 to 13, that is rows 8 to 12.
      canvas.StrokePath(Line({5, 10.5}, {35, 10.5}), stroke);
    }
    for (int y = 8; y <= 12; ++y) EXPECT_EQ(image.pixel(20, y), kInkRgb) << y;
    EXPECT_EQ(image.pixel(20, 7), kBackground);
    EXPECT_EQ(image.pixel(20, 13), kBackground);
    EXPECT_EQ(image.pixel(5, 10), kInkRgb);
    // The line ends at x 35, where a flat cap stops. Round and square caps reach 2.5 further, past
    // x 36 but short of 39.
    EXPECT_EQ(image.pixel(36, 10) != kBackground, c.PastTheEnd) << int(c.Cap);
    EXPECT_EQ(image.pixel(39, 10), kBackground);
  }
}

TEST(QtCanvasVector, JoinsAndTheMiterLimit) {
  // A sharp peak at (30, 20): a miter reaches about 12 pixels above it (4.1
  // times the width), a round join 3, a bevel less.
  struct TCase {
    TLineJoin Join;
    double MiterLimit;
    bool Spike;      // ink at (30, 12)
    bool JustAbove;  // ink at (30, 17)
  };
  for (const TCase& c : {TCase{TLineJoin::ljMiter, 10, true, true}, TCase{TLineJoin::ljMiter, 2, false, false},
                         TCase{TLineJoin::ljRound, 10, false, true}, TCase{TLineJoin::ljBevel, 10, false, false}}) {
    QImage image = Surface(60, 70);
    TStroke stroke;
    stroke.Color = kInk;
    stroke.Width = 6;
    stroke.Join = c.Join;
    stroke.MiterLimit = c.MiterLimit;
    // Each arm rises 40 for 10 across, so the half-angle at the peak is about 14 degrees and a
    // miter reaches 1 / sin(14°) times the width. A limit of 2 is below that ratio, so the spike
    // is cut and neither test point is inked, as with the bevel.
    TPath peak;
    peak.MoveTo({20, 60});
    peak.LineTo({30, 20});
    peak.LineTo({40, 60});
    {
      TQtCanvas canvas(&image);
      canvas.StrokePath(peak, stroke);
    }
    EXPECT_EQ(image.pixel(30, 12) != kBackground, c.Spike) << int(c.Join) << " " << c.MiterLimit;
    EXPECT_EQ(image.pixel(30, 17) != kBackground, c.JustAbove) << int(c.Join) << " " << c.MiterLimit;
  }
}

TEST(QtCanvasVector, ThinnestStrokeIsOnePixelWide) {
  // Zero, negative and NaN widths all fall back to the thinnest stroke, which is exactly row 5
  // under a line on y 5.5.
  for (const double width : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN()}) {
    QImage image = Surface(20, 10);
    TStroke stroke;
    stroke.Color = kInk;
    stroke.Width = width;
    {
      TQtCanvas canvas(&image);
      canvas.StrokePath(Line({2, 5.5}, {18, 5.5}), stroke);
    }
    EXPECT_EQ(image.pixel(10, 5), kInkRgb) << width;
    EXPECT_EQ(image.pixel(10, 4), kBackground) << width;
    EXPECT_EQ(image.pixel(10, 6), kBackground) << width;
  }
}

TEST(QtCanvasVector, DashesLeaveGaps) {
  struct TCase {
    TLineStyle Style;
    std::vector<double> Dashes;
    double Width;
    std::vector<int> Expected;  // the first runs of ink and gap, when exact
  };
  const std::vector<TCase> cases = {
      // Custom lengths are device pixels whatever the width.
      {TLineStyle::lsCustom, {6, 4}, 3, {6, 4, 6, 4, 6}},
      {TLineStyle::lsCustom, {6, 4}, 0, {6, 4, 6, 4, 6}},
      {TLineStyle::lsCustom, {5, 1, 2, 3}, 2, {5, 1, 2, 3, 5}},
      // An odd list takes turns: dash 6, gap 6, dash 6...
      {TLineStyle::lsCustom, {6}, 1, {6, 6, 6, 6}},
      {TLineStyle::lsDash, {}, 1, {}},
      {TLineStyle::lsDot, {}, 1, {}},
      {TLineStyle::lsDashDot, {}, 2, {}},
      {TLineStyle::lsDashDotDot, {}, 2, {}},
  };
  for (const TCase& c : cases) {
    QImage image = Surface(100, 10);
    TStroke stroke;
    stroke.Color = kInk;
    stroke.Width = c.Width;
    stroke.Style = c.Style;
    stroke.Dashes = c.Dashes;
    // Flat caps keep each dash at its stated length, so the runs can be compared exactly.
    stroke.Cap = TLineCap::lcFlat;
    {
      TQtCanvas canvas(&image);
      canvas.StrokePath(Line({0, 5.5}, {100, 5.5}), stroke);
    }
    const std::vector<int> runs = Runs(image, 5, 0, 100);
    // At least six runs means at least three dashes and three gaps within 100 pixels, even for the
    // predefined styles whose lengths are not fixed here.
    EXPECT_GE(runs.size(), 6u) << int(c.Style) << " " << c.Width;
    EXPECT_NE(image.pixel(0, 5), kBackground) << "starts with a dash";
    if (!c.Expected.empty()) {
      ASSERT_GE(runs.size(), c.Expected.size());
      // Only as many leading runs as Expected lists are compared.
      EXPECT_EQ(std::vector<int>(runs.begin(), runs.begin() + std::ptrdiff_t(c.Expected.size())), c.Expected)
          << c.Width;
    }
  }
}

TEST(QtCanvasVector, UnusableOrEndlessDashesDrawSolid) {
  struct TCase {
    std::vector<double> Dashes;
    TPointF From, To;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each list is unusable (NaN, negative or all zero) or would make too many dashes. {6, 4} over
  // two million pixels gives 200,000 dashes, and 1e-6 dashes over 100 pixels give fifty million.
  // All must draw one unbroken run.
  const std::vector<TCase> cases = {
      {{6, nan}, {0, 5.5}, {100, 5.5}},
      {{6, -4}, {0, 5.5}, {100, 5.5}},
      {{0, 0}, {0, 5.5}, {100, 5.5}},
      // Two million pixels long: dashing it all would take very long.
      {{6, 4}, {-1e6, 5.5}, {1e6, 5.5}},
      // Dashes so fine that even a short line holds millions of them.
      {{1e-6, 1e-6}, {0, 5.5}, {100, 5.5}},
  };
  for (const TCase& c : cases) {
    QImage image = Surface(100, 10);
    TStroke stroke;
    stroke.Color = kInk;
    stroke.Width = 1;
    stroke.Style = TLineStyle::lsCustom;
    stroke.Dashes = c.Dashes;
    {
      TQtCanvas canvas(&image);
      canvas.StrokePath(Line(c.From, c.To), stroke);
    }
    // Every case lists at least one length, so Dashes[0] exists for the message.
    EXPECT_EQ(Runs(image, 5, 0, 100), std::vector<int>{100}) << c.Dashes[0] << " " << c.From.X;
  }
}

TEST(QtCanvasVector, HatchLeavesOrPaintsTheBackgroundBetweenItsLines) {
  const TColor back = RGBColor(0, 200, 0);
  for (const THatchStyle hatch :
       {THatchStyle::hsHorizontal, THatchStyle::hsVertical, THatchStyle::hsForwardDiagonal,
        THatchStyle::hsBackwardDiagonal, THatchStyle::hsCross, THatchStyle::hsDiagonalCross}) {
    for (const bool opaque : {false, true}) {
      QImage image = Surface(40, 40);
      TFill fill;
      fill.Kind = TFill::TKind::fkHatch;
      fill.Hatch = hatch;
      fill.Color = kInk;
      // OpaqueBackground chooses whether the gaps between hatch lines take Background or leave the
      // surface as it was.
      fill.OpaqueBackground = opaque;
      fill.Background = back;
      {
        TQtCanvas canvas(&image);
        canvas.FillPath(Box(8, 8, 32, 32), TFillRule::frAlternate, fill);
      }
      const int ink = CountPixels(image, kInkRgb);
      // The box holds 24 * 24 = 576 pixels. With a transparent hatch, the 1600 - 576 = 1024
      // untouched pixels outside the box are subtracted, leaving only the gaps inside.
      const int between = CountPixels(image, opaque ? qRgb(0, 200, 0) : kBackground) - (opaque ? 0 : 40 * 40 - 24 * 24);
      EXPECT_GT(ink, 24 * 2) << int(hatch) << opaque;
      EXPECT_GT(between, 24 * 24 / 2) << int(hatch) << opaque;
      // Every pixel inside the box is exactly ink or exactly the gap colour, so hatches are drawn
      // without blending. Ink must cover more than two lines' worth (48 pixels), and the gaps more
      // than half the box.
      EXPECT_EQ(ink + between, 24 * 24) << int(hatch) << opaque;
      EXPECT_TRUE(QRect(8, 8, 24, 24).contains(InkBounds(image)));
      if (opaque) {
        // An opaque background is painted out to the box's edges, so the changed area is the whole
        // box; a transparent hatch need only stay inside it.
        EXPECT_EQ(InkBounds(image), QRect(8, 8, 24, 24));
      }
    }
  }

  // The lines run the way their names say.
  QImage image = Surface(40, 40);
  TFill fill;
  fill.Kind = TFill::TKind::fkHatch;
  fill.Color = kInk;
  {
    TQtCanvas canvas(&image);
    fill.Hatch = THatchStyle::hsHorizontal;
    canvas.FillPath(Box(0, 0, 20, 20), TFillRule::frAlternate, fill);
    fill.Hatch = THatchStyle::hsVertical;
    canvas.FillPath(Box(20, 0, 40, 20), TFillRule::frAlternate, fill);
  }
  // Each row of the horizontal hatch, each column of the vertical one, is
  // all line or all gap.
  int full_rows = 0, full_columns = 0;
  for (int i = 0; i < 20; ++i) {
    // image.copy cuts out one row of the left box, or one column of the right box, for counting.
    const int row = CountPixels(image.copy(0, i, 20, 1), kInkRgb);
    const int column = CountPixels(image.copy(20 + i, 0, 1, 20), kInkRgb);
    EXPECT_TRUE(row == 0 || row == 20) << i;
    EXPECT_TRUE(column == 0 || column == 20) << i;
    full_rows += row == 20;
    full_columns += column == 20;
  }
  // At least two full lines each, so more than a single stray line was drawn.
  EXPECT_GE(full_rows, 2);
  EXPECT_GE(full_columns, 2);
}

TEST(QtCanvasVector, PatternTilesFromTheDeviceOrigin) {
  const std::vector<TBGRA> pixels = {MakeBGRA(255, 0, 0), MakeBGRA(0, 0, 255), MakeBGRA(0, 255, 0),
                                     MakeBGRA(255, 255, 255)};
  TFill fill;
  fill.Kind = TFill::TKind::fkPattern;
  // A 2 by 2 pattern: red and blue on top, green and white below.
  fill.Pattern = Bitmap24(2, 2, pixels);
  QImage image = Surface(16, 16);
  {
    TQtCanvas canvas(&image);
    canvas.FillPath(Box(3, 5, 13, 14), TFillRule::frAlternate, fill);
  }
  for (int y = 5; y < 14; ++y)
    for (int x = 3; x < 13; ++x)
      ASSERT_EQ(image.pixel(x, y), Rgb(pixels[std::size_t(y % 2 * 2 + x % 2)])) << x << "," << y;
  // Box(3, 5, 13, 14) covers 10 columns and 9 rows, and nothing outside it changes.
  EXPECT_EQ(InkBounds(image), QRect(3, 5, 10, 9));
}

class QtCanvasText : public testing::Test {
 protected:
  // Angle turns the text, and the rotation test shows that 90 draws it upwards.
  static TFont Font(double Size, double Angle = 0) {
    TFont font;
    font.Face = "DejaVu Sans";
    font.Size = Size;
    font.Angle = Angle;
    return font;
  }
};

TEST_F(QtCanvasText, DrawsInsideItsMeasuredBoxAtTheOrigin) {
  QImage image = Surface(200, 100);
  const TFont font = Font(40);
  TTextExtent extent;
  {
    TQtCanvas canvas(&image);
    // Measured with the same canvas and font that draw, so the extent describes these very pixels.
    extent = canvas.MeasureText(u"HIH", font);
    canvas.DrawText({30, 60}, u"HIH", font, kInk, {});
  }
  EXPECT_GT(extent.Width, 45);
  EXPECT_GT(extent.Ascent, 25);
  EXPECT_GT(extent.Descent, 0);
  const QRect ink = InkBounds(image);
  ASSERT_FALSE(ink.isEmpty());
  EXPECT_GT(CountPixels(image, kInkRgb), 100) << "solid stems in the text's colour";
  // Built from the origin (30, 60) on the baseline: Ascent above it and Descent below. The width
  // is rounded up plus one pixel for the last partly covered column.
  const QRect box(30, int(60 - extent.Ascent), int(std::ceil(extent.Width)) + 1, int(extent.Ascent + extent.Descent));
  EXPECT_TRUE(box.contains(ink)) << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height();
  // Capitals stand on the baseline (fonts differ by a pixel or two) and
  // begin near the origin.
  EXPECT_NEAR(ink.bottom(), 59, 3);
  // Capitals begin a few pixels right of the origin's x of 30.
  EXPECT_NEAR(ink.left(), 33, 4);
  EXPECT_GT(ink.width(), extent.Width * 0.8);
}

TEST_F(QtCanvasText, KeepsFractionalSizesAndScalesWithThem) {
  QImage image = Surface(10, 10);
  TQtCanvas canvas(&image);
  const double at20 = canvas.MeasureText(u"Hamburgefonts", Font(20)).Width;
  const double at20_5 = canvas.MeasureText(u"Hamburgefonts", Font(20.5)).Width;
  const double at40 = canvas.MeasureText(u"Hamburgefonts", Font(40)).Width;
  // Twice the size must give twice the width within 2%, and 20.5 must give 20.5 / 20 times the
  // width within 1%. Size 20 or 21 would miss by 0.5 / 20 = 2.5% of at20, so fractional sizes must
  // not be rounded.
  EXPECT_NEAR(at40, 2 * at20, at20 * 0.02);
  EXPECT_NEAR(at20_5, at20 * 20.5 / 20, at20 * 0.01);
  EXPECT_GT(at20_5, at20);
}

TEST_F(QtCanvasText, RotatedTextLiesAlongTheAngle) {
  struct TCase {
    double Angle;
    QRect Area;  // where the text's ink must lie, from the origin (100, 100)
  };
  // Width about 100 px, ascent about 35 px.
  const std::vector<TCase> cases = {
      {90, QRect(QPoint(60, 0), QPoint(112, 101))},    // upwards
      {-90, QRect(QPoint(88, 99), QPoint(140, 199))},  // downwards
      {180, QRect(QPoint(0, 88), QPoint(101, 140))},   // to the left, upside down
  };
  for (const TCase& c : cases) {
    QImage image = Surface(200, 200);
    {
      TQtCanvas canvas(&image);
      const TFont font = Font(40, c.Angle);
      ASSERT_GT(canvas.MeasureText(u"HIHI", font).Width, 70);
      canvas.DrawText({100, 100}, u"HIHI", font, kInk, {});
    }
    const QRect ink = InkBounds(image);
    EXPECT_TRUE(c.Area.contains(ink)) << c.Angle << ": " << ink.x() << "," << ink.y() << " " << ink.width() << "x"
                                      << ink.height();
    const bool vertical = std::abs(c.Angle) == 90;
    // The text's length lies along its direction: the height when vertical, the width otherwise.
    EXPECT_GT(vertical ? ink.height() : ink.width(), 60) << c.Angle;
  }
}

TEST_F(QtCanvasText, AdvancesPlaceEachCharacterAndLinesSpanThem) {
  QImage image = Surface(200, 60);
  TFont font = Font(30);
  font.Underline = true;
  // Two advances for three characters, so the first two steps are 80 pixels each.
  const std::vector<double> advances = {80, 80};
  {
    TQtCanvas canvas(&image);
    canvas.DrawText({10, 40}, u"III", font, kInk, advances);
  }
  // Three stems 80 pixels apart; the third takes its own advance.
  std::vector<int> stems;
  // Row 30 is ten pixels above the baseline at 40, inside the capital I's stems; a stem starts
  // where ink follows background.
  const int row = 30;
  for (int x = 1; x < 200; ++x)
    if (Distance(image.pixel(x, row), kBackground) > 128 && Distance(image.pixel(x - 1, row), kBackground) <= 128)
      stems.push_back(x);
  ASSERT_EQ(stems.size(), 3u);
  EXPECT_NEAR(stems[1] - stems[0], 80, 1);
  EXPECT_NEAR(stems[2] - stems[1], 80, 1);
  // The underline runs unbroken below the baseline from the first stem to
  // past the third.
  int underline_row = -1;
  // Searched at x 100, between the second and third stems, so any ink found there belongs to the
  // underline.
  for (int y = 40; y < 50 && underline_row < 0; ++y)
    if (Distance(image.pixel(100, y), kBackground) > 128) underline_row = y;
  ASSERT_GE(underline_row, 40);
  // A single run from x 12 to 169 means the underline has no gap between the stems.
  EXPECT_EQ(Runs(image, underline_row, 12, 170).size(), 1u);
}

TEST_F(QtCanvasText, CharactersGivenNoAdvanceJoinTheOneBefore) {
  // A ligature's second letter and an accent stored apart are given no
  // advance of their own: they draw as the text does without advances.
  for (const std::u16string_view text : {u"fi", u"e\u0301", u"ffl"}) {
    const TFont font = Font(40);
    QImage whole = Surface(120, 60);
    QImage placed = Surface(120, 60);
    {
      TQtCanvas canvas(&whole);
      canvas.DrawText({10, 45}, text, font, kInk, {});
    }
    {
      TQtCanvas canvas(&placed);
      // One entry per UTF-16 unit, so the combining accent after e gets an entry of its own. Every
      // unit after the first gets a zero advance.
      std::vector<double> advances(text.size(), 0.0);
      // The first advance is the whole text's width, so the characters after it add nothing.
      advances[0] = canvas.MeasureText(text, font).Width;
      canvas.DrawText({10, 45}, text, font, kInk, advances);
    }
    EXPECT_GT(CountPixels(whole, kInkRgb), 20);
    // The images must be pixel-identical: zero advances leave placement as it is without advances.
    // The message narrows each UTF-16 unit to a char only for printing.
    EXPECT_TRUE(placed == whole) << std::string(text.begin(), text.end());
  }
}

TEST_F(QtCanvasText, MissingFaceFallsBackToTheDesktopFont) {
  QImage image = Surface(120, 50);
  TFont font = Font(30);
  font.Face = "No Such Face Anywhere";
  {
    TQtCanvas canvas(&image);
    // An unknown face still measures and draws, in some other font.
    EXPECT_GT(canvas.MeasureText(u"Hi", font).Width, 10);
    canvas.DrawText({10, 35}, u"Hi", font, kInk, {});
  }
  EXPECT_GT(CountPixels(image, kInkRgb), 20);
}

TEST(QtCanvasVector, BitmapLandsOnTheParallelogram) {
  const TBGRA red = MakeBGRA(255, 0, 0), green = MakeBGRA(0, 255, 0), blue = MakeBGRA(0, 0, 255),
              white = MakeBGRA(255, 255, 255);
  const auto bitmap = Bitmap24(2, 2, {red, green, blue, white});
  struct TCase {
    TRect Source;
    TBGRA TopLeft, TopRight, BottomLeft, BottomRight;
  };
  // A source rectangle given right to left or bottom to top flips the image along that axis.
  const std::vector<TCase> cases = {
      {Rect(0, 0, 2, 2), red, green, blue, white},
      {Rect(2, 0, 0, 2), green, red, white, blue},  // given mirrored
      {Rect(0, 2, 2, 0), blue, white, red, green},  // upside down
  };
  for (const TCase& c : cases) {
    QImage image = Surface(100, 70);
    {
      TQtCanvas canvas(&image);
      // Leaning right: the bottom edge starts 20 pixels further right.
      canvas.DrawBitmap(*bitmap, c.Source, {10, 10}, {50, 10}, {30, 60}, TRasterOperation::roCopy);
    }
    // A point a quarter of a source pixel in from each corner.
    auto at = [&](double U, double V) { return image.pixel(int(10 + 40 * U + 20 * V), int(10 + 50 * V)); };
    // A distance of up to 2 is accepted, so slight smoothing still passes.
    EXPECT_LE(Distance(at(0.15, 0.15), Rgb(c.TopLeft)), 2);
    EXPECT_LE(Distance(at(0.85, 0.15), Rgb(c.TopRight)), 2);
    EXPECT_LE(Distance(at(0.15, 0.85), Rgb(c.BottomLeft)), 2);
    EXPECT_LE(Distance(at(0.85, 0.85), Rgb(c.BottomRight)), 2);
    // At y 55 the left edge is at x 28, and at y 15 the right edge is at x 52, so (12, 55) and
    // (65, 15) fall outside; the bottom edge is at y 60.
    EXPECT_EQ(image.pixel(12, 55), kBackground) << "left of the leaning edge";
    EXPECT_EQ(image.pixel(65, 15), kBackground) << "right of the leaning edge";
    EXPECT_EQ(image.pixel(30, 65), kBackground) << "below";
  }
}

TEST(QtCanvasVector, LargeBitmapIsSampledDownAndKeepsItsPlaces) {
  constexpr int kSize = 1500;
  // No pixel format is set, and the rows below are filled at three bytes per pixel.
  auto bitmap = std::make_shared<TBitmap>();
  bitmap->SetSize(kSize, kSize);
  for (int y = 0; y < kSize; ++y) {
    std::uint8_t* row = bitmap->ScanLine(y);
    for (int x = 0; x < kSize; ++x) {
      // Left half blue, right half red (bytes blue, green, red).
      row[3 * x] = x < kSize / 2 ? 255 : 0;
      row[3 * x + 1] = 0;
      row[3 * x + 2] = x < kSize / 2 ? 0 : 255;
    }
  }
  QImage image = Surface(40, 40);
  {
    TQtCanvas canvas(&image);
    // 1500 pixels square drawn into 20 by 20, so 75 source pixels fall on each target pixel along
    // each axis.
    canvas.DrawBitmap(*bitmap, Rect(0, 0, kSize, kSize), {10, 10}, {30, 10}, {10, 30}, TRasterOperation::roCopy);
  }
  // The bounds stay exactly on the target square and each half keeps its colour, so the reduction
  // neither shifts nor mixes the two halves at these points.
  EXPECT_EQ(InkBounds(image), QRect(10, 10, 20, 20));
  EXPECT_LE(Distance(image.pixel(12, 20), qRgb(0, 0, 255)), 2);
  EXPECT_LE(Distance(image.pixel(27, 20), qRgb(255, 0, 0)), 2);
}

TEST(QtCanvasVector, BitmapOperationsCombineWithTheSurface) {
  struct TCase {
    TRasterOperation Operation;
    int Expected;  // each channel, from 0xF0 under and 0x3C drawn
  };
  const auto bitmap = Bitmap24(1, 1, {MakeBGRA(0x3C, 0x3C, 0x3C)});
  // Bitwise per channel: 0xF0 & 0x3C = 0x30, 0xF0 | 0x3C = 0xFC and 0xF0 ^ 0x3C = 0xCC.
  for (const TCase& c : {TCase{TRasterOperation::roCopy, 0x3C}, TCase{TRasterOperation::roAnd, 0x30},
                         TCase{TRasterOperation::roOr, 0xFC}, TCase{TRasterOperation::roXor, 0xCC}}) {
    QImage image = Surface(12, 12, qRgb(0xF0, 0xF0, 0xF0));
    {
      TQtCanvas canvas(&image);
      // One source pixel spread from (2, 2) to (10, 10), so (5, 5) lies inside and (1, 1) outside.
      canvas.DrawBitmap(*bitmap, Rect(0, 0, 1, 1), {2, 2}, {10, 2}, {2, 10}, c.Operation);
    }
    EXPECT_EQ(image.pixel(5, 5), qRgb(c.Expected, c.Expected, c.Expected)) << int(c.Operation);
    EXPECT_EQ(image.pixel(1, 1), qRgb(0xF0, 0xF0, 0xF0));
  }
}

TEST(QtCanvasVector, XorShapesDrawnTwiceLeaveNoTrace) {
  // A circle (with edges that would be blended) filled and outlined with xor,
  // twice, over a background with a pattern of its own.
  QImage image = Surface(24, 24);
  // Green dots on every third diagonal pixel give the surface content that the xor passes must
  // restore.
  for (int x = 0; x < 24; x += 3) image.setPixel(x, x, qRgb(10, 200, 30));
  const QImage before = image.copy();
  TPath circle;
  circle.MoveTo({20, 12});
  // Four cubic arcs make a closed, nearly circular figure of radius 8 about (12, 12).
  circle.CubicTo({20, 17}, {17, 20}, {12, 20});
  circle.CubicTo({7, 20}, {4, 17}, {4, 12});
  circle.CubicTo({4, 7}, {7, 4}, {12, 4});
  circle.CubicTo({17, 4}, {20, 7}, {20, 12});
  circle.CloseFigure();
  TFill fill = Solid(kInk);
  fill.Operation = TRasterOperation::roXor;
  TStroke stroke;
  stroke.Width = 3;
  stroke.Color = RGBColor(200, 100, 0);
  stroke.Operation = TRasterOperation::roXor;
  {
    TQtCanvas canvas(&image);
    canvas.FillPath(circle, TFillRule::frAlternate, fill);
    canvas.StrokePath(circle, stroke);
    // The first pass must change something, or restoring the image would prove nothing.
    EXPECT_NE(image, before);
    canvas.StrokePath(circle, stroke);
    canvas.FillPath(circle, TFillRule::frAlternate, fill);
  }
  // This holds only if no pixel was blended with the surface, since a blended edge pixel would not
  // return to its first value on the second pass.
  EXPECT_EQ(image, before);
}

TEST(QtCanvasVector, ClipPathLimitsDrawingUntilLifted) {
  QImage image = Surface(30, 30);
  {
    TQtCanvas canvas(&image);
    const TPath clip = Box(5, 6, 15, 16);
    canvas.SetClipPath(&clip, TFillRule::frAlternate);
    // The clip rectangle reports the clip path's bounds.
    EXPECT_EQ(canvas.ClipRect(), Rect(5, 6, 15, 16));
    canvas.FillPath(Box(0, 0, 30, 30), TFillRule::frAlternate, Solid(kInk));
    // Whatever of this text falls inside the clip lands on ink already there, so the checks below
    // catch only drawing outside it.
    canvas.DrawText({0, 25}, u"HHHHH", TFont{}, kInk, {});
    EXPECT_EQ(InkBounds(image), QRect(5, 6, 10, 10));
    EXPECT_EQ(CountPixels(image, kInkRgb), 100);

    // A null path lifts the clip and returns the clip rectangle to the whole surface.
    canvas.SetClipPath(nullptr, TFillRule::frAlternate);
    EXPECT_EQ(canvas.ClipRect(), Rect(0, 0, 30, 30));
    canvas.FillPath(Box(0, 0, 30, 30), TFillRule::frAlternate, Solid(clWhite));
  }
  // After the clip is lifted, the white fill covers all 900 pixels, the earlier ink included.
  EXPECT_EQ(CountPixels(image, qRgb(255, 255, 255)), 30 * 30);
}

TEST(QtCanvasVector, AliasedLinesStayAliasedAfterVectorDrawing) {
  QImage image = Surface(80, 40);
  {
    TQtCanvas canvas(&image);
    // Vector drawing in the left half, each call leaving something behind
    // it could forget to put back: antialiasing, a turned or shifted
    // painter, a raster operation.
    TStroke stroke;
    stroke.Width = 3;
    canvas.StrokePath(Line({2, 2}, {30, 35}), stroke);
    canvas.FillPath(Box(5, 5, 20.5, 20.5), TFillRule::frWinding, Solid(clWhite));
    canvas.DrawText({5, 30}, u"Ab", TFont{"", 12, 400, false, false, false, 45}, kInk, {});
    const auto bitmap = Bitmap24(1, 1, {MakeBGRA(0xFF, 0xFF, 0xFF)});
    // The xor bitmap covers the parallelogram (0, 0), (39, 1), (0, 39), inside the left half.
    canvas.DrawBitmap(*bitmap, Rect(0, 0, 1, 1), {0, 0}, {39, 1}, {0, 39}, TRasterOperation::roXor);

    canvas.Pen.Color = RGBColor(0, 255, 0);
    canvas.Pen.Width = 1;
    // A width-1 pen line from (41, 1) to (78, 30) crosses 38 columns of the right half.
    canvas.MoveTo(41, 1);
    canvas.LineTo(78, 30);
  }
  const QImage right = image.copy(40, 0, 40, 40);
  const int line = CountPixels(right, qRgb(0, 255, 0));
  EXPECT_GE(line, 37);
  // Every right-half pixel is exact green or background, so none of the vector calls left
  // antialiasing on for the pen line.
  EXPECT_EQ(line + CountPixels(right, kBackground), 40 * 40) << "no blended pixels";
  EXPECT_EQ(image.pixel(41, 1), qRgb(0, 255, 0));
}

TEST(QtCanvasVector, AbsurdCoordinatesSkipThePrimitive) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // NaN, infinities and huge values. The box below at ±1e7 is still drawn, while 2e7 and -1.5e7
  // here are skipped.
  for (const double bad : {nan, inf, -inf, 2e7, -1.5e7}) {
    QImage image = Surface(20, 20);
    {
      TQtCanvas canvas(&image);
      canvas.FillPath(Polygon({{1, 1}, {bad, 1}, {10, 10}}), TFillRule::frWinding, Solid(kInk));
      canvas.StrokePath(Line({1, 1}, {15, bad}), TStroke{});
      canvas.DrawText({bad, 10}, u"H", TFont{}, kInk, {});
      // A bad font size rather than a bad position.
      canvas.DrawText({5, 10}, u"H", TFont{"", bad}, kInk, {});
      const auto bitmap = Bitmap24(1, 1, {MakeBGRA(1, 2, 3)});
      canvas.DrawBitmap(*bitmap, Rect(0, 0, 1, 1), {0, 0}, {bad, 0}, {0, 10}, TRasterOperation::roCopy);
      // A clip box with one unusable coordinate.
      const TPath clip = Box(0, 0, bad, 5);
      canvas.SetClipPath(&clip, TFillRule::frAlternate);
      EXPECT_EQ(canvas.ClipRect(), Rect(0, 0, 20, 20)) << "an unusable clip is passed over";
    }
    // Each primitive with a bad value is dropped whole, never drawn in part.
    EXPECT_EQ(CountPixels(image, kBackground), 20 * 20) << bad;
  }

  // Up to ten million pixels out is still drawn.
  QImage image = Surface(20, 20);
  {
    TQtCanvas canvas(&image);
    // A box ten million pixels out on every side still covers all 400 pixels.
    canvas.FillPath(Box(-1e7, -1e7, 1e7, 1e7), TFillRule::frAlternate, Solid(kInk));
  }
  EXPECT_EQ(CountPixels(image, kInkRgb), 20 * 20);
}

// Blended pixels: neither the background nor the ink.
int Blended(const QImage& Image) {
  // Counts as blended every pixel that is neither exact background nor exact ink, taking those two
  // as the only colours drawn unblended.
  return Image.width() * Image.height() - CountPixels(Image, kBackground) - CountPixels(Image, kInkRgb);
}

TEST(QtCanvasVector, ShapesTooCostlyToSmoothAreDrawnAliasedOrPassedOver) {
  // Long edges criss-crossing the surface, Count of them.
  auto criss_cross = [](int Count) {
    TPath path;
    path.MoveTo({0, 0});
    // Edges alternate between x 100 and x 0 at y = i * 37 % 100 + 0.5: i = 1 goes to (100, 37.5),
    // i = 2 to (0, 74.5) and i = 3 to (100, 11.5).
    for (int i = 1; i <= Count; ++i) path.LineTo({i % 2 == 0 ? 0.0 : 100.0, double(i * 37 % 100) + 0.5});
    return path;
  };
  struct TCase {
    int Edges;
    bool Drawn;
    bool Smooth;
  };
  // 50 edges draw with blended pixels, 3000 draw without any, and 250,000 draw nothing; each count
  // is tried as a fill and as a default-width stroke.
  for (const TCase& c : {TCase{50, true, true}, TCase{3000, true, false}, TCase{250000, false, false}}) {
    const TPath path = criss_cross(c.Edges);
    for (const bool stroke : {false, true}) {
      QImage image = Surface(100, 100);
      {
        TQtCanvas canvas(&image);
        if (stroke) {
          TStroke pen;
          pen.Color = kInk;
          canvas.StrokePath(path, pen);
        } else {
          canvas.FillPath(path, TFillRule::frWinding, Solid(kInk));
        }
      }
      // Drawn means some pixel left the background; smooth means some pixel is blended.
      EXPECT_EQ(CountPixels(image, kBackground) < 100 * 100, c.Drawn) << c.Edges << " " << stroke;
      EXPECT_EQ(Blended(image) > 0, c.Smooth) << c.Edges << " " << stroke;
    }
  }
}

TEST(QtCanvasVector, FigureWithoutAMoveStartsAtItsFirstPoint) {
  // Not at the device origin: the triangle keeps clear of the top-left corner.
  TPath path;
  // The path opens with LineTo, so its first point (4, 2) must start the figure.
  path.LineTo({4, 2});
  path.LineTo({18, 2});
  path.CubicTo({18, 7}, {18, 12}, {18, 16});
  QImage image = Surface(20, 20);
  {
    TQtCanvas canvas(&image);
    canvas.FillPath(path, TFillRule::frAlternate, Solid(kInk));
  }
  // The fill closes (4, 2), (18, 2), (18, 16) into a triangle: (15, 5) lies inside it and (5, 15)
  // below its slanted edge.
  EXPECT_EQ(image.pixel(15, 5), kInkRgb);
  EXPECT_EQ(image.pixel(5, 15), kBackground);
  EXPECT_EQ(image.pixel(1, 1), kBackground);
}

}  // namespace
}  // namespace dov
