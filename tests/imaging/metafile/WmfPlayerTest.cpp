/*
 * Exercises PlayWindowsMetafile, which turns Windows metafile records into canvas calls. Each test
 * builds a record stream with TWmfBuilder, plays it into a recording canvas, and checks the
 * captured paths, fills, strokes, text, bitmaps and clips. Most cases play kBox onto kTarget, so
 * the expected device coordinates are the logical ones doubled. The tests cover window mapping,
 * the object table's slot use and bounds, saved states, clipping, text placement and character
 * sets, and bitmap transfers. They also show how damaged records stop or skip playback and how
 * damaged headers play nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/BitmapPixels.h"
#include "imaging/Streams.h"
#include "imaging/metafile/Metafile.h"
#include "imaging/metafile/MetafilePlayers.h"
#include "tests/support/BmpBuilder.h"
#include "tests/support/RecordingCanvas.h"
#include "tests/support/WmfBuilder.h"

namespace dov {
namespace {

using test::Join;
using test::Long;
using test::Padded;
using test::TWmfBuilder;
using test::Words;
using TKind = test::TRecordingCanvas::TKind;
using TCall = test::TRecordingCanvas::TCall;

// Most tests play a picture whose box is 100 x 100 logical units onto a
// 200 x 200 target: every logical unit is two device pixels.
const TRect kBox = Rect(0, 0, 100, 100);
// Twice kBox in each direction; Play uses the two as its defaults.
const TRectF kTarget{0, 0, 200, 200};

constexpr TColor kRed = RGBColor(255, 0, 0);
constexpr TColor kGreen = RGBColor(0, 255, 0);
constexpr TColor kBlue = RGBColor(0, 0, 255);
constexpr TColor kYellow = RGBColor(255, 255, 0);

// Raster operation codes, written as the first long of the block-transfer records below.
constexpr std::uint32_t kPatCopy = 0x00F00021;
constexpr std::uint32_t kSrcCopy = 0x00CC0020;

// Plays the builder's complete bytes, header included, onto the shared box and target unless a
// test passes others.
void Play(const TWmfBuilder& Builder, test::TRecordingCanvas& Canvas, const TRect& Box = kBox,
          const TRectF& Target = kTarget) {
  PlayWindowsMetafile(Builder.Bytes(), Box, Canvas, Target);
}

// Records that make and select objects, so a test reads as the file does.
test::TWords SolidBrush(TColor Color) { return Join({Words({0}), Long(std::uint32_t(Color)), Words({0})}); }
// A pen's parameters are a zero style word, the width, a zero word and the colour as a long. Its
// strokes come out twice as wide, since one unit is two pixels.
test::TWords Pen(int Width, TColor Color) { return Join({Words({0, Width, 0}), Long(std::uint32_t(Color))}); }

// A rectangle from (10, 20) to (30, 40), stored bottom, right, top, left.
const test::TWords kRectangle = Words({40, 30, 20, 10});

// Each edge may be off by up to one pixel, and failures name the case. Because ASSERT_TRUE returns
// only from this helper, a missing bounds fails here and the calling loop goes on to the next
// case.
void ExpectNear(const std::optional<TRectF>& Actual, const TRectF& Expected, const std::string& What) {
  ASSERT_TRUE(Actual.has_value()) << What;
  constexpr double kTolerance = 1.0;  // the classic edges one pixel inside, lines through pixel centres
  EXPECT_NEAR(Actual->Left, Expected.Left, kTolerance) << What;
  EXPECT_NEAR(Actual->Top, Expected.Top, kTolerance) << What;
  EXPECT_NEAR(Actual->Right, Expected.Right, kTolerance) << What;
  EXPECT_NEAR(Actual->Bottom, Expected.Bottom, kTolerance) << What;
}

// Fill colours in call order, which is the order the rectangles were played.
std::vector<TColor> FillColors(const test::TRecordingCanvas& Canvas) {
  std::vector<TColor> colors;
  for (const TCall* call : Canvas.Of(TKind::FillPath)) colors.push_back(call->Fill.Color);
  return colors;
}

// Reads row Y into a buffer as wide as the bitmap and returns column X, so X must lie inside that
// width.
TBGRA PixelOf(const TBitmap& Bitmap, int X, int Y) {
  std::vector<TBGRA> row(std::size_t(Bitmap.Width()));
  TRowReader(Bitmap).Read(Y, nullptr, Bitmap.Width(), row.data());
  return row[std::size_t(X)];
}

// Each case plays its records alone and checks the first captured call of the expected kind. For
// the plain shapes, (10, 20)-(30, 40) doubles to (20, 40)-(60, 80).
TEST(WmfPlayer, ShapesLandOnTheirDevicePixels) {
  struct Case {
    const char* Name;
    TWmfBuilder Records;
    TKind Kind;
    TRectF Bounds;
  };
  // The arc's parameter words give the end (20, 20) first and the start (30, 30) second, on the
  // ellipse centred at (20, 30) with radius 10. The quarter between them spans (20, 20)-(30, 30),
  // which doubles to (40, 40)-(60, 60). In the window-offset case the words are y then x, so the
  // origin is (5, 10) and x 10 maps to (10 − 5) × 2 = 10.
  const std::vector<Case> cases = {
      {"rectangle", TWmfBuilder().Add(test::wmfRectangle, kRectangle), TKind::FillPath, {20, 40, 60, 80}},
      {"ellipse", TWmfBuilder().Add(test::wmfEllipse, kRectangle), TKind::FillPath, {20, 40, 60, 80}},
      {"rounded rectangle",
       TWmfBuilder().Add(test::wmfRoundRect, Join({Words({6, 8}), kRectangle})),
       TKind::FillPath,
       {20, 40, 60, 80}},
      {"line",
       TWmfBuilder().Add(test::wmfMoveTo, Words({20, 10})).Add(test::wmfLineTo, Words({40, 30})),
       TKind::StrokePath,
       {20, 40, 60, 80}},
      {"polygon",
       TWmfBuilder().Add(test::wmfPolygon, Words({3, 10, 20, 30, 20, 10, 40})),
       TKind::FillPath,
       {20, 40, 60, 80}},
      {"polyline",
       TWmfBuilder().Add(test::wmfPolyline, Words({2, 10, 20, 30, 40})),
       TKind::StrokePath,
       {20, 40, 60, 80}},
      {"poly-polygon",
       TWmfBuilder().Add(test::wmfPolyPolygon, Words({2, 3, 3, 10, 20, 20, 20, 10, 30, 25, 35, 30, 35, 30, 40})),
       TKind::FillPath,
       {20, 40, 60, 80}},
      // The ellipse in the box from its right end counter-clockwise up to its
      // top: a quarter. Start and end swapped would give three quarters.
      {"arc",
       TWmfBuilder().Add(test::wmfArc, Join({Words({20, 20, 30, 30}), kRectangle})),
       TKind::StrokePath,
       {40, 40, 60, 60}},
      {"pie",
       TWmfBuilder().Add(test::wmfPie, Join({Words({20, 20, 30, 30}), kRectangle})),
       TKind::FillPath,
       {40, 40, 60, 60}},
      {"chord",
       TWmfBuilder().Add(test::wmfChord, Join({Words({20, 20, 30, 30}), kRectangle})),
       TKind::FillPath,
       {40, 40, 60, 60}},
      // Operation, height, width, y, x.
      {"pattern block",
       TWmfBuilder().Add(test::wmfPatBlt, Join({Long(kPatCopy), Words({20, 20, 20, 10})})),
       TKind::FillPath,
       {20, 40, 60, 80}},
      {"block transfer without a bitmap",
       TWmfBuilder().Add(test::wmfBitBlt, Join({Long(kPatCopy), Words({0, 0, 0, 20, 20, 20, 10})})),
       TKind::FillPath,
       {20, 40, 60, 80}},
      {"pixel",
       TWmfBuilder().Add(test::wmfSetPixel, Join({Long(std::uint32_t(kRed)), Words({20, 10})})),
       TKind::FillPath,
       {20, 40, 21, 41}},
      // The window (100, 100)-(150, 150) fills the whole target.
      {"window origin and extent",
       TWmfBuilder()
           .Add(test::wmfSetWindowOrg, Words({100, 100}))
           .Add(test::wmfSetWindowExt, Words({50, 50}))
           .Add(test::wmfRectangle, Words({150, 150, 100, 100})),
       TKind::FillPath,
       {0, 0, 200, 200}},
      {"window origin moved",
       TWmfBuilder().Add(test::wmfOffsetWindowOrg, Words({10, 5})).Add(test::wmfRectangle, kRectangle),
       TKind::FillPath,
       {10, 20, 50, 60}},
      // y denominator, y numerator, x denominator, x numerator: the window
      // doubles, the picture halves.
      {"window extent scaled",
       TWmfBuilder().Add(test::wmfScaleWindowExt, Words({1, 2, 1, 2})).Add(test::wmfRectangle, kRectangle),
       TKind::FillPath,
       {10, 20, 30, 40}},
      {"viewport records passed over",
       TWmfBuilder()
           .Add(test::wmfSetViewportOrg, Words({50, 50}))
           .Add(test::wmfSetViewportExt, Words({10, 10}))
           .Add(test::wmfRectangle, kRectangle),
       TKind::FillPath,
       {20, 40, 60, 80}},
      // A window twice as wide as high: isotropic keeps units square (the
      // picture fills the target's width and half its height), anisotropic
      // stretches it over the whole target.
      {"isotropic window",
       TWmfBuilder()
           .Add(test::wmfSetMapMode, Words({7}))
           .Add(test::wmfSetWindowExt, Words({50, 100}))
           .Add(test::wmfRectangle, Words({50, 100, 0, 0})),
       TKind::FillPath,
       {0, 0, 200, 100}},
      {"anisotropic window",
       TWmfBuilder()
           .Add(test::wmfSetMapMode, Words({8}))
           .Add(test::wmfSetWindowExt, Words({50, 100}))
           .Add(test::wmfRectangle, Words({50, 100, 0, 0})),
       TKind::FillPath,
       {0, 0, 200, 200}},
  };
  // Because of ASSERT_FALSE, the first case with no call of the expected kind ends the whole test.
  for (const Case& c : cases) {
    test::TRecordingCanvas canvas;
    Play(c.Records, canvas);
    const auto calls = canvas.Of(c.Kind);
    ASSERT_FALSE(calls.empty()) << c.Name;
    ExpectNear(test::PathBounds(calls.front()->Path), c.Bounds, c.Name);
  }
}

TEST(WmfPlayer, PlaysThePlaceableBoxIntoTheDrawnRectangle) {
  // The box (100, 100)-(300, 200) onto the rectangle (0, 0)-(200, 100), its
  // right and bottom edges one pixel inside: one device pixel per unit.
  const std::vector<std::uint8_t> file =
      TWmfBuilder().Add(test::wmfRectangle, Words({180, 250, 120, 150})).PlaceableFile(Rect(100, 100, 300, 200), 1440);
  TCustomMemoryStream stream(file.data(), std::int64_t(file.size()));
  TMetafile metafile;
  metafile.LoadFromStream(stream);
  test::TRecordingCanvas canvas;
  metafile.Draw(canvas, Rect(0, 0, 201, 101));
  const auto fills = canvas.Of(TKind::FillPath);
  ASSERT_EQ(fills.size(), 1u);
  ExpectNear(test::PathBounds(fills[0]->Path), {50, 20, 150, 80}, "rectangle");
}

TEST(WmfPlayer, PolyPolygonKeepsItsPolygonsApart) {
  test::TRecordingCanvas canvas;
  Play(
      TWmfBuilder().Add(test::wmfPolyPolygon, Words({2, 3, 4, 10, 20, 20, 20, 10, 30, 25, 35, 30, 35, 30, 40, 25, 40})),
      canvas);
  ASSERT_EQ(canvas.Of(TKind::FillPath).size(), 1u);
  // Both polygons arrive in one fill, each as its own figure rather than joined into one.
  EXPECT_EQ(test::FigureSizes(canvas.Of(TKind::FillPath)[0]->Path), (std::vector<std::size_t>{3, 4}));
}

TEST(WmfPlayer, PensAndBrushesComeFromTheirRecords) {
  test::TRecordingCanvas canvas;
  // Nothing is deleted, so the objects take slots 0 to 3 in creation order: pen, solid brush,
  // hatched brush, null brush.
  Play(TWmfBuilder()
           .Add(test::wmfCreatePenIndirect, Pen(3, kRed))
           .Add(test::wmfSelectObject, Words({0}))
           .Add(test::wmfCreateBrushIndirect, SolidBrush(kGreen))
           .Add(test::wmfSelectObject, Words({1}))
           .Add(test::wmfRectangle, kRectangle)
           // Hatched (style 2), backward diagonal (3).
           .Add(test::wmfCreateBrushIndirect, Join({Words({2}), Long(std::uint32_t(kBlue)), Words({3})}))
           .Add(test::wmfSelectObject, Words({2}))
           .Add(test::wmfRectangle, kRectangle)
           // No brush (style 1): nothing is filled.
           .Add(test::wmfCreateBrushIndirect, Join({Words({1}), Long(0), Words({0})}))
           .Add(test::wmfSelectObject, Words({3}))
           .Add(test::wmfRectangle, kRectangle),
       canvas);
  const auto fills = canvas.Of(TKind::FillPath);
  // The null brush draws no fill, so three rectangles give only two fills.
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(fills[0]->Fill.Kind, TFill::TKind::fkSolid);
  EXPECT_EQ(fills[0]->Fill.Color, kGreen);
  EXPECT_EQ(fills[1]->Fill.Kind, TFill::TKind::fkHatch);
  EXPECT_EQ(fills[1]->Fill.Hatch, THatchStyle::hsBackwardDiagonal);
  EXPECT_EQ(fills[1]->Fill.Color, kBlue);
  const auto strokes = canvas.Of(TKind::StrokePath);
  // The pen stays selected throughout, so all three rectangles are outlined, the unfilled one
  // included.
  ASSERT_EQ(strokes.size(), 3u);
  EXPECT_EQ(strokes[0]->Stroke.Color, kRed);
  EXPECT_DOUBLE_EQ(strokes[0]->Stroke.Width, 6);  // 3 logical units
}

TEST(WmfPlayer, NewObjectsTakeTheLowestFreeSlot) {
  test::TRecordingCanvas canvas;
  // With a table of 4 slots, deleting slot 1 frees it for blue, yellow then takes slot 3, and the
  // last red brush is dropped. Selecting slot 4 is ignored, so green stays selected for the last
  // rectangle.
  Play(TWmfBuilder(/*ObjectCount=*/4)
           // Too short to be a pen, it still takes slot 0.
           .Add(test::wmfCreatePenIndirect, Words({0}))
           .Add(test::wmfCreateBrushIndirect, SolidBrush(kRed))    // slot 1
           .Add(test::wmfCreateBrushIndirect, SolidBrush(kGreen))  // slot 2
           .Add(test::wmfDeleteObject, Words({1}))
           .Add(test::wmfCreateBrushIndirect, SolidBrush(kBlue))    // slot 1 again
           .Add(test::wmfCreateBrushIndirect, SolidBrush(kYellow))  // slot 3
           .Add(test::wmfCreateBrushIndirect, SolidBrush(kRed))     // no slot left
           .Add(test::wmfSelectObject, Words({1}))
           .Add(test::wmfRectangle, kRectangle)
           .Add(test::wmfSelectObject, Words({3}))
           .Add(test::wmfRectangle, kRectangle)
           .Add(test::wmfSelectObject, Words({2}))
           .Add(test::wmfRectangle, kRectangle)
           .Add(test::wmfSelectObject, Words({4}))  // outside the table
           .Add(test::wmfRectangle, kRectangle),
       canvas);
  EXPECT_EQ(FillColors(canvas), (std::vector<TColor>{kBlue, kYellow, kGreen, kGreen}));
}

TEST(WmfPlayer, RestoreDCGoesBackToTheSavedState) {
  test::TRecordingCanvas canvas;
  // The brushes sit in slots 0 to 2 as red, green and blue. A restore of -1 goes back one save, to
  // green. A restore of 1 goes to the first save, to red, even past the save made after it.
  Play(TWmfBuilder()
           .Add(test::wmfCreateBrushIndirect, SolidBrush(kRed))
           .Add(test::wmfCreateBrushIndirect, SolidBrush(kGreen))
           .Add(test::wmfCreateBrushIndirect, SolidBrush(kBlue))
           .Add(test::wmfSelectObject, Words({0}))
           .Add(test::wmfSaveDC, {})
           .Add(test::wmfSelectObject, Words({1}))
           .Add(test::wmfSaveDC, {})
           .Add(test::wmfSelectObject, Words({2}))
           .Add(test::wmfRectangle, kRectangle)  // blue
           .Add(test::wmfRestoreDC, Words({-1}))
           .Add(test::wmfRectangle, kRectangle)  // green
           .Add(test::wmfSaveDC, {})
           .Add(test::wmfSelectObject, Words({2}))
           .Add(test::wmfRestoreDC, Words({1}))  // the first save
           .Add(test::wmfRectangle, kRectangle)  // red
           .Add(test::wmfSelectObject, Words({2}))
           .Add(test::wmfRestoreDC, Words({-5}))  // past the saves: nothing changes
           .Add(test::wmfRectangle, kRectangle),  // blue
       canvas);
  // The last restore asks for more saves than were ever made, so the selected blue brush stays.
  EXPECT_EQ(FillColors(canvas), (std::vector<TColor>{kBlue, kGreen, kRed, kBlue}));
}

// A region of two rectangles on one band: (10, 20)-(20, 30) and (40, 20)-(50, 30).
test::TWords TwoRectRegion() {
  return Join({Words({0, 6, 0, 0, 0, 1, 0}), Words({10, 20, 50, 30}), Words({4, 20, 30, 10, 20, 40, 50, 4})});
}

// Each case then appends a rectangle over the whole box, and the clip is read from that fill.
// Intersecting (10, 20)-(30, 40) with (20, 30)-(100, 100) leaves (20, 30)-(30, 40), which doubles
// to (40, 60)-(60, 80). With a window extent of 50 the scale is four, so the region's (10,
// 20)-(50, 30) becomes (40, 80)-(200, 120).
TEST(WmfPlayer, ClipsByRectanglesAndRegionsInLogicalUnits) {
  struct Case {
    const char* Name;
    TWmfBuilder Records;
    std::optional<TRectF> ClipBounds;  // nothing: no clip
  };
  const std::vector<Case> cases = {
      {"intersect", TWmfBuilder().Add(test::wmfIntersectClipRect, kRectangle), TRectF{20, 40, 60, 80}},
      {"intersect twice",
       TWmfBuilder()
           .Add(test::wmfIntersectClipRect, kRectangle)
           .Add(test::wmfIntersectClipRect, Words({100, 100, 30, 20})),
       TRectF{40, 60, 60, 80}},
      // Excluding the left half of (10, 20)-(30, 40) leaves its right half.
      {"exclude",
       TWmfBuilder().Add(test::wmfIntersectClipRect, kRectangle).Add(test::wmfExcludeClipRect, Words({40, 20, 20, 10})),
       TRectF{40, 40, 60, 80}},
      {"region selected as clip",
       TWmfBuilder().Add(test::wmfCreateRegion, TwoRectRegion()).Add(test::wmfSelectClipRegion, Words({0})),
       TRectF{20, 40, 100, 60}},
      {"region through the window mapping",
       TWmfBuilder()
           .Add(test::wmfSetWindowExt, Words({50, 50}))
           .Add(test::wmfCreateRegion, TwoRectRegion())
           .Add(test::wmfSelectObject, Words({0})),
       TRectF{40, 80, 200, 120}},
      // Slot 0 holds a brush, not a region: the clip is lifted.
      {"no region lifts the clip",
       TWmfBuilder()
           .Add(test::wmfIntersectClipRect, kRectangle)
           .Add(test::wmfCreateBrushIndirect, SolidBrush(kRed))
           .Add(test::wmfSelectClipRegion, Words({0})),
       std::nullopt},
  };
  for (const Case& c : cases) {
    test::TRecordingCanvas canvas;
    // The case is const, so its records are copied before the full-box rectangle is appended.
    TWmfBuilder records = c.Records;
    Play(records.Add(test::wmfRectangle, Words({100, 100, 0, 0})), canvas);
    const auto fills = canvas.Of(TKind::FillPath);
    ASSERT_EQ(fills.size(), 1u) << c.Name;
    if (!c.ClipBounds) {
      EXPECT_EQ(fills[0]->Clip, nullptr) << c.Name;
      continue;
    }
    // The clip is checked on the fill call itself, i.e. the clip in force when that fill was
    // drawn.
    ASSERT_NE(fills[0]->Clip, nullptr) << c.Name;
    ExpectNear(test::PathBounds(fills[0]->Clip->Path), *c.ClipBounds, c.Name);
  }
}

TEST(WmfPlayer, FillsRegionsWithTheirBrush) {
  test::TRecordingCanvas canvas;
  // The region takes slot 0 and the brush slot 1; the fill record names the region first and then
  // the brush.
  Play(TWmfBuilder()
           .Add(test::wmfCreateRegion, TwoRectRegion())
           .Add(test::wmfCreateBrushIndirect, SolidBrush(kBlue))
           .Add(test::wmfFillRegion, Words({0, 1})),
       canvas);
  const auto fills = canvas.Of(TKind::FillPath);
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0]->Fill.Color, kBlue);
  ExpectNear(test::PathBounds(fills[0]->Path), {20, 40, 100, 60}, "region");
  // One figure per rectangle of the region.
  EXPECT_EQ(test::FigureSizes(fills[0]->Path).size(), 2u);
}

// A font record of em height 10 (20 device pixels) in the given set.
TWmfBuilder WithFont(std::uint8_t CharSet, std::string_view Face = "Arial") {
  // The font is the builder's first object, so it lands in slot 0 and is selected before any
  // record the caller appends.
  return TWmfBuilder()
      .Add(test::wmfCreateFontIndirect, test::FontWords(-10, CharSet, Face))
      .Add(test::wmfSelectObject, Words({0}));
}

TEST(WmfPlayer, TextIsPlacedByItsAlignment) {
  // The recording canvas measures each character as kAdvanceShare of the em and the ascent as
  // kAscentShare of it. "abc" is therefore three such advances wide.
  constexpr double kEm = 20, kWidth = 3 * kEm * test::TRecordingCanvas::kAdvanceShare;
  constexpr double kAscent = kEm * test::TRecordingCanvas::kAscentShare;
  struct Case {
    const char* Name;
    int Align;
    TPointF Origin;  // of the baseline, for text at (80, 50)
  };
  // The text record gives y 50 then x 80, so the reference point is (160, 100). Top alignment
  // drops the baseline by the ascent. Right alignment (2 with the baseline bit 24) moves the
  // origin left by the whole width, and centre (6) by half of it.
  for (const Case& c : {Case{"top left", 0, {160, 100 + kAscent}}, Case{"baseline right", 24 | 2, {160 - kWidth, 100}},
                        Case{"baseline centre", 24 | 6, {160 - kWidth / 2, 100}}}) {
    test::TRecordingCanvas canvas;
    Play(WithFont(0)
             .Add(test::wmfSetTextAlign, Words({c.Align}))
             .Add(test::wmfTextOut, Join({Words({3}), Padded("abc"), Words({50, 80})})),
         canvas);
    const auto texts = canvas.Of(TKind::DrawText);
    ASSERT_EQ(texts.size(), 1u) << c.Name;
    EXPECT_EQ(texts[0]->Text, u"abc") << c.Name;
    EXPECT_DOUBLE_EQ(texts[0]->Font.Size, kEm) << c.Name;
    EXPECT_NEAR(texts[0]->Origin.X, c.Origin.X, 1e-9) << c.Name;
    EXPECT_NEAR(texts[0]->Origin.Y, c.Origin.Y, 1e-9) << c.Name;
  }
}

TEST(WmfPlayer, ExtTextOutPaintsItsRectangleAndKeepsItsAdvances) {
  test::TRecordingCanvas canvas;
  // y, x, length, options (opaque), the rectangle (left, top, right,
  // bottom), the string, an advance per character.
  Play(WithFont(0)
           .Add(test::wmfSetBkColor, Long(std::uint32_t(kYellow)))
           .Add(test::wmfSetTextColor, Long(std::uint32_t(kBlue)))
           .Add(test::wmfExtTextOut, Join({Words({30, 10, 2, 2, 10, 20, 50, 40}), Padded("Hi"), Words({7, 9})})),
       canvas);
  ASSERT_FALSE(canvas.Of(TKind::FillPath).empty());
  const TCall* box = canvas.Of(TKind::FillPath).front();
  EXPECT_EQ(box->Fill.Color, kYellow);
  ExpectNear(test::PathBounds(box->Path), {20, 40, 100, 80}, "opaque rectangle");
  const auto texts = canvas.Of(TKind::DrawText);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0]->Text, u"Hi");
  EXPECT_EQ(texts[0]->Color, kBlue);
  // The per-character advances of 7 and 9 logical units double to device pixels.
  EXPECT_EQ(texts[0]->Advances, (std::vector<double>{14, 18}));
}

TEST(WmfPlayer, TextIsReadInTheFontsCharacterSet) {
  struct Case {
    const char* Name;
    std::uint8_t CharSet;
    std::string Bytes;
    std::vector<int> ByteAdvances;
    std::u16string Text;
    std::vector<double> Advances;
    std::string_view Face = "Arial";
  };
  // With one advance per byte, each character's advance is the sum of its bytes' advances,
  // doubled. For example 5 + 5 = 10 gives 20, and the single-byte characters' 3 and 4 give 6 and
  // 8. An empty advance list yields no advances.
  const std::vector<Case> cases = {
      // "日本語" in Shift-JIS, an advance per byte: each character
      // advances by both of its bytes' advances.
      {"Shift-JIS", 128, "\x93\xfa\x96\x7b\x8c\xea", {5, 5, 6, 6, 7, 7}, u"日本語", {20, 24, 28}},
      {"Shift-JIS with single-byte characters", 128, "A\xb1\x82\xa0", {3, 4, 5, 5}, u"Aｱあ", {6, 8, 20}},
      {"Windows-1252", 0, "\x80\xe9", {}, u"€é", {}},
      // 0xE9 leads a double-byte character in Shift-JIS, but nothing
      // follows it: it is read as Windows-1252.
      {"Shift-JIS falling back", 128, "caf\xe9", {}, u"café", {}},
      // Big5's user-defined codes are private-use characters: LibreOffice
      // writes symbol fonts' private-use codes so (here U+F061 and U+F0E5,
      // Symbol's alpha and sum sign).
      {"Big5 user-defined, symbol font", 136, "\x83\xd1\x84\xb8", {4, 4, 5, 5}, u"α∑", {16, 20}, "Symbol"},
      {"Big5 user-defined", 136, "\xfa\x40\xc6\xa1", {}, u"\uE000\uF6B1", {}},
      // A symbol font's bytes are its codes, whatever set the font names.
      {"symbol font, ANSI set",
       0,
       "\x80"
       "a",
       {},
       u"⓪♋",
       {},
       "Wingdings"},
  };
  for (const Case& c : cases) {
    test::TWords advances;
    // Each advance is stored as one 16-bit word after the padded string.
    for (const int advance : c.ByteAdvances) advances.push_back(std::uint16_t(advance));
    test::TRecordingCanvas canvas;
    Play(WithFont(c.CharSet, c.Face)
             .Add(test::wmfExtTextOut, Join({Words({30, 10, int(c.Bytes.size()), 0}), Padded(c.Bytes), advances})),
         canvas);
    const auto texts = canvas.Of(TKind::DrawText);
    ASSERT_EQ(texts.size(), 1u) << c.Name;
    EXPECT_EQ(texts[0]->Text, c.Text) << c.Name;
    EXPECT_EQ(texts[0]->Advances, c.Advances) << c.Name;
  }
}

TEST(WmfPlayer, FontFaceNamesAreReadInTheirCharacterSet) {
  test::TRecordingCanvas canvas;
  // "ＭＳ ゴシック" in Shift-JIS.
  Play(WithFont(128, "\x82\x6c\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4e")
           .Add(test::wmfTextOut, Join({Words({1}), Padded("a"), Words({50, 80})})),
       canvas);
  const auto texts = canvas.Of(TKind::DrawText);
  ASSERT_EQ(texts.size(), 1u);
  // The face name's bytes are read in the font's character set, as the text's are.
  EXPECT_EQ(texts[0]->Font.Face, "ＭＳ ゴシック");
}

// A 2 x 2 picture stored bottom-up: red, green over blue, white.
test::TWords TwoByTwoDib() {
  test::TBmpLayout layout;
  layout.Width = 2;
  layout.Height = 2;
  layout.BitCount = 24;
  layout.Pixels = test::PackRows(24, {{0xFF0000, 0x00FF00}, {0x0000FF, 0xFFFFFF}});
  return Padded(test::BuildDib(layout));
}

TEST(WmfPlayer, BitmapsLandOnTheirDestination) {
  struct Case {
    const char* Name;
    TWmfBuilder Records;
    TRect Source;
  };
  // Operation, source height, width, y, x, destination height 30, width 40,
  // y 20, x 10, the bitmap.
  const auto stretch = [](std::uint16_t Function, int SourceHeight, test::TWords Tail) {
    // The source is width 2 at (0, 0) with the given height. The destination (10, 20) sized 40 ×
    // 30 doubles to (20, 40)-(100, 100).
    return TWmfBuilder().Add(Function, Join({Long(kSrcCopy), Words({SourceHeight, 2, 0, 0, 30, 40, 20, 10}), Tail}));
  };
  const std::vector<Case> cases = {
      {"whole bitmap", stretch(test::wmfDibStretchBlt, 2, TwoByTwoDib()), Rect(0, 0, 2, 2)},
      // The source of a block transfer counts rows from the top...
      {"top row by block transfer", stretch(test::wmfDibStretchBlt, 1, TwoByTwoDib()), Rect(0, 0, 2, 1)},
      // ...that of a bitmap-to-device record from the bottom of a bottom-up
      // bitmap (and it has a colour usage word after the operation).
      {"bottom row by stretched bitmap",
       TWmfBuilder().Add(test::wmfStretchDib,
                         Join({Long(kSrcCopy), Words({0, 1, 2, 0, 0, 30, 40, 20, 10}), TwoByTwoDib()})),
       Rect(0, 1, 2, 2)},
  };
  // Every case receives the whole bitmap, so its corner pixels are checked in the drawn bitmap,
  // while Source selects the part that is drawn.
  for (const Case& c : cases) {
    test::TRecordingCanvas canvas;
    Play(c.Records, canvas);
    const auto draws = canvas.Of(TKind::DrawBitmap);
    ASSERT_EQ(draws.size(), 1u) << c.Name;
    const TCall& draw = *draws[0];
    EXPECT_EQ(draw.Source, c.Source) << c.Name;
    EXPECT_EQ(draw.TopLeft, (TPointF{20, 40})) << c.Name;
    EXPECT_EQ(draw.TopRight, (TPointF{100, 40})) << c.Name;
    EXPECT_EQ(draw.BottomLeft, (TPointF{20, 100})) << c.Name;
    EXPECT_EQ(PixelOf(*draw.Bitmap, 0, 0), MakeBGRA(255, 0, 0)) << c.Name;
    EXPECT_EQ(PixelOf(*draw.Bitmap, 1, 1), MakeBGRA(255, 255, 255)) << c.Name;
  }
}

TEST(WmfPlayer, MonochromeBitmapsTakeTheTextAndBackgroundColours) {
  // An old 8 x 1 bitmap of one bit per pixel: 1 0 1 0 1 0 1 0, a row of 2 bytes.
  const test::TWords bitmap = Words({0, 8, 1, 2, 0x0101, 0x00AA});
  test::TRecordingCanvas canvas;
  // The destination (10, 20) doubles to (20, 40). The source is 8 pixels wide, so the right edge
  // lies at (10 + 8) × 2 = 36.
  Play(TWmfBuilder()
           .Add(test::wmfSetTextColor, Long(std::uint32_t(kRed)))
           .Add(test::wmfSetBkColor, Long(std::uint32_t(kBlue)))
           // Operation, source y, x, height, width, destination y, x, the bitmap.
           .Add(test::wmfBitBlt, Join({Long(kSrcCopy), Words({0, 0, 1, 8, 20, 10}), bitmap})),
       canvas);
  const auto draws = canvas.Of(TKind::DrawBitmap);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0]->Source, Rect(0, 0, 8, 1));
  EXPECT_EQ(PixelOf(*draws[0]->Bitmap, 0, 0), MakeBGRA(0, 0, 255));  // a 1 bit: background
  EXPECT_EQ(PixelOf(*draws[0]->Bitmap, 1, 0), MakeBGRA(255, 0, 0));  // a 0 bit: text colour
  EXPECT_EQ(draws[0]->TopLeft, (TPointF{20, 40}));
  EXPECT_EQ(draws[0]->TopRight, (TPointF{36, 40}));
}

TEST(WmfPlayer, DamagedRecordsEndQuietly) {
  struct Case {
    const char* Name;
    std::vector<std::uint8_t> Damage;
    // Whether the rectangle behind the damage is still drawn.
    bool GoesOn;
  };
  // The records alone, without the header.
  const auto records = [](const TWmfBuilder& Builder) {
    // The end record is left off so that the rectangle after the damage can still follow it.
    std::vector<std::uint8_t> bytes = Builder.Bytes(/*WithEnd=*/false);
    // Drops the 18-byte header, leaving the records alone for Raw to splice in.
    bytes.erase(bytes.begin(), bytes.begin() + 18);
    return bytes;
  };
  const std::vector<std::uint8_t> size_zero = {0, 0, 0, 0, 0x1B, 0x04};
  const std::vector<std::uint8_t> size_two = {2, 0, 0, 0, 0x1B, 0x04};
  const std::vector<std::uint8_t> size_huge = {0xF0, 0xFF, 0xFF, 0xFF, 0x1B, 0x04};
  // The size claims 100 words, but only these 14 bytes follow.
  const std::vector<std::uint8_t> beyond_data = {100, 0, 0, 0, 0x1B, 0x04, 40, 0, 30, 0, 20, 0, 10, 0};
  test::TBmpLayout absurd;
  absurd.Width = 0x7FFFFFFF;
  absurd.Height = 0x7FFFFFFF;
  // A bad record size ends playback (false). A bad count, index or length inside a well-sized
  // record only skips that record, so the next rectangle is still drawn (true).
  const std::vector<Case> cases = {
      {"record size 0", size_zero, false},
      {"record size below its own header", size_two, false},
      {"record size near 2^32", size_huge, false},
      {"record larger than the data", beyond_data, false},
      {"polygon count beyond the record", records(TWmfBuilder().Add(test::wmfPolygon, Words({1000, 1, 2, 3, 4}))),
       true},
      {"polygon counts beyond the record",
       records(TWmfBuilder().Add(test::wmfPolyPolygon, Words({2, 60000, 60000, 1, 2, 3, 4}))), true},
      {"more polygons than words", records(TWmfBuilder().Add(test::wmfPolyPolygon, Words({65535, 3}))), true},
      {"text longer than the record", records(TWmfBuilder().Add(test::wmfTextOut, Words({5000, 0x4141, 1, 1}))), true},
      {"extended text longer than the record",
       records(TWmfBuilder().Add(test::wmfExtTextOut, Words({1, 1, 5000, 6, 0}))), true},
      {"object indices out of range",
       records(TWmfBuilder()
                   .Add(test::wmfSelectObject, Words({5000}))
                   .Add(test::wmfDeleteObject, Words({60000}))
                   .Add(test::wmfFillRegion, Words({7000, 7001}))
                   .Add(test::wmfSelectClipRegion, Words({9000}))),
       true},
      {"region with more scans than it holds",
       records(TWmfBuilder().Add(test::wmfCreateRegion, Words({0, 6, 0, 0, 0, 65535, 0, 0, 0, 9, 9, 60000, 1, 2}))),
       true},
      {"bitmap of absurd size",
       records(TWmfBuilder().Add(test::wmfDibStretchBlt, Join({Long(kSrcCopy), Words({1, 1, 0, 0, 1, 1, 0, 0}),
                                                               Padded(test::BuildDib(absurd))}))),
       true},
      {"records with no parameters",
       records(TWmfBuilder()
                   .Add(test::wmfRectangle, {})
                   .Add(test::wmfExtTextOut, {})
                   .Add(test::wmfStretchDib, {})
                   .Add(test::wmfCreateFontIndirect, {})
                   .Add(test::wmfCreateRegion, {})),
       true},
      {"unknown record", records(TWmfBuilder().Add(0x0999, Words({1, 2, 3}))), true},
  };
  for (const Case& c : cases) {
    test::TRecordingCanvas canvas;
    // The damage sits between two complete rectangles. One fill shows playback stopped at the
    // damage; two show it went past.
    Play(TWmfBuilder().Add(test::wmfRectangle, kRectangle).Raw(c.Damage).Add(test::wmfRectangle, kRectangle), canvas);
    EXPECT_EQ(canvas.Of(TKind::FillPath).size(), c.GoesOn ? 2u : 1u) << c.Name;
  }
}

TEST(WmfPlayer, DamagedHeadersPlayNothing) {
  const std::vector<std::uint8_t> good = TWmfBuilder().Add(test::wmfRectangle, kRectangle).Bytes();
  struct Case {
    const char* Name;
    std::size_t Offset;
    std::uint8_t Value;
  };
  // Each case overwrites one byte of an otherwise good file: the type, the header size, or the
  // high byte of the version.
  for (const Case& c : {Case{"type", 0, 3}, Case{"header size", 2, 10}, Case{"version", 5, 0x02}}) {
    std::vector<std::uint8_t> bytes = good;
    bytes[c.Offset] = c.Value;
    test::TRecordingCanvas canvas;
    PlayWindowsMetafile(bytes, kBox, canvas, kTarget);
    EXPECT_TRUE(canvas.Calls.empty()) << c.Name;
  }
  test::TRecordingCanvas canvas;
  // 17 bytes, one short of the 18-byte header; the zero-width box on the next call must draw
  // nothing either.
  PlayWindowsMetafile(std::span(good).first(17), kBox, canvas, kTarget);
  PlayWindowsMetafile(good, Rect(0, 0, 0, 100), canvas, kTarget);
  EXPECT_TRUE(canvas.Calls.empty());
}

TEST(WmfPlayer, TheObjectsTableStaysWithinItsSize) {
  // 70000 brushes in a table of 65535 slots: brush n takes slot n until the
  // table is full; later ones find no slot.
  constexpr int kCreated = 70000;
  // 65535 slots, 0 to 65534, so brush i takes slot i for the first 65535 brushes and the remaining
  // 4465 find none.
  TWmfBuilder records(/*ObjectCount=*/65535);
  for (int i = 0; i < kCreated; ++i) records.Add(test::wmfCreateBrushIndirect, SolidBrush(TColor(i)));
  records.Add(test::wmfSelectObject, Words({65534}))
      .Add(test::wmfRectangle, kRectangle)
      .Add(test::wmfSelectObject, Words({0}))
      .Add(test::wmfRectangle, kRectangle);
  test::TRecordingCanvas canvas;
  Play(records, canvas);
  // Slot 65534 holds the last brush that found a slot, and slot 0 the first. The brushes left
  // without a slot change neither.
  EXPECT_EQ(FillColors(canvas), (std::vector<TColor>{65534, 0}));
}

}  // namespace
}  // namespace dov
