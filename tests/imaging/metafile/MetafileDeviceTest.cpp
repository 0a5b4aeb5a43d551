/*
 * Tests TMetafileDevice by driving it against a recording canvas and checking the fill, stroke,
 * text, bitmap and clip calls it records. Each test builds a device that maps a reference frame
 * onto a target rectangle. It then issues drawing and state calls in logical units and reads the
 * recorded calls back by kind, comparing paths, colours, fonts and clips with worked numbers.
 * Helpers build pen, brush and font objects, compare points and path bounds within a fixed
 * tolerance, and test point containment by even-odd ray casting over flattened paths. The last
 * test checks the pixel-region rasteriser on its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "imaging/Bitmap.h"
#include "imaging/metafile/MetafileDevice.h"
#include "imaging/metafile/MetafileGeometry.h"
#include "tests/support/RecordingCanvas.h"

namespace dov {
namespace {

using test::TRecordingCanvas;
using TKind = TRecordingCanvas::TKind;

// Absolute tolerance for every coordinate and width comparison in these tests, small enough that
// half-pixel offsets and the one-pixel edge rule show clearly.
constexpr double kTolerance = 1e-6;
// The tests OR this flag with a stock index so SelectObject takes a stock object instead of a
// table slot.
constexpr std::uint32_t kStock = 0x80000000u;
// Stock indices used by the null-pen and null-brush case; the first goes through SelectObject with
// kStock, the second through SelectStockObject bare.
constexpr std::uint32_t kNullPen = 8, kNullBrush = 5;

// A device playing from a reference of Reference onto Target of a canvas.
struct TSetup {
  // Declared before Device so it is constructed first and is already there when the device is
  // built with it; members are destroyed in reverse, so the device goes before the canvas.
  TRecordingCanvas Canvas;
  std::unique_ptr<TMetafileDevice> Device;
  // Both frames default to the same 100 by 100 square, which makes the frame mapping the identity
  // unless a test passes other rectangles.
  explicit TSetup(TRectF Reference = {0, 0, 100, 100}, TRectF Target = {0, 0, 100, 100})
      : Device(std::make_unique<TMetafileDevice>(Canvas, Reference, Target)) {}
  // Lets tests write setup-> and *setup as if the fixture were the device itself.
  TMetafileDevice& operator*() { return *Device; }
  TMetafileDevice* operator->() { return Device.get(); }

  // Returns the most recent recorded call of one kind, or null when none was recorded, so tests
  // can ASSERT on null before reading it.
  const TRecordingCanvas::TCall* Last(TKind Kind) const {
    const auto calls = Canvas.Of(Kind);
    return calls.empty() ? nullptr : calls.back();
  }
};

// Builds a pen table entry; Dashes is moved in and is empty for pens without user-defined dashes.
TGdiObject PenObject(std::uint32_t Style, double Width, TColor Color, std::vector<double> Dashes = {}) {
  TGdiObject object;
  object.Kind = TGdiObject::TKind::Pen;
  object.Pen = TGdiPen{Style, Width, Color, std::move(Dashes)};
  return object;
}

// Builds a brush table entry from a ready TGdiBrush, taking it by value and moving it in.
TGdiObject BrushObject(TGdiBrush Brush) {
  TGdiObject object;
  object.Kind = TGdiObject::TKind::Brush;
  object.Brush = std::move(Brush);
  return object;
}

// Face, weight and italic are fixed so the font test can check that these fields pass through
// unchanged next to the scaled height.
TGdiObject FontObject(double Height, int Escapement = 0) {
  TGdiObject object;
  object.Kind = TGdiObject::TKind::Font;
  object.Font.Height = Height;
  object.Font.Escapement = Escapement;
  object.Font.Face = "Liberation Sans";
  object.Font.Weight = 700;
  object.Font.Italic = true;
  return object;
}

// Compares both coordinates separately, tagging any failure with What so a case in a loop can be
// told apart.
void ExpectPoint(TPointF Actual, TPointF Expected, const std::string& What) {
  EXPECT_NEAR(Actual.X, Expected.X, kTolerance) << What;
  EXPECT_NEAR(Actual.Y, Expected.Y, kTolerance) << What;
}

// The ASSERT returns only from this helper when the path has no bounds; the calling test then goes
// on.
void ExpectBounds(const TPath& Path, TRectF Expected, const std::string& What) {
  const auto bounds = test::PathBounds(Path);
  ASSERT_TRUE(bounds) << What;
  EXPECT_NEAR(bounds->Left, Expected.Left, kTolerance) << What;
  EXPECT_NEAR(bounds->Top, Expected.Top, kTolerance) << What;
  EXPECT_NEAR(bounds->Right, Expected.Right, kTolerance) << What;
  EXPECT_NEAR(bounds->Bottom, Expected.Bottom, kTolerance) << What;
}

// Whether a point lies inside a path of rectangles or one polygon (even-odd).
bool Inside(const TPath& Path, TPointF Point) {
  bool inside = false;
  // Flattening turns curves into polygons; the figure 100000 is passed as FlattenPath takes it.
  for (const std::vector<TPointF>& polygon : metafile::FlattenPath(Path, 100000)) {
    // j starts at the last vertex, so the first edge joins the last point back to the first and
    // each polygon is closed; an empty polygon skips the loop, since i < 0 never holds even though
    // j wraps.
    for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
      const TPointF a = polygon[i], b = polygon[j];
      // The straddle test guarantees a.Y differs from b.Y, so the division cannot be by zero.
      // Example: edge (0,0)-(0,10) and Point (−1,5): it straddles y = 5, the crossing is at x = 0,
      // and −1 < 0 toggles the result.
      if ((a.Y > Point.Y) != (b.Y > Point.Y) && Point.X < (b.X - a.X) * (Point.Y - a.Y) / (b.Y - a.Y) + a.X)
        inside = !inside;
    }
  }
  return inside;
}

// Mapping ---------------------------------------------------------------------

TEST(MetafileDevice, MappingLandsLogicalPointsOnDevicePixels) {
  // Short names for the two mapping modes with free extents, used in the case lambdas.
  constexpr auto kAnisotropic = TMapMode::mmAnisotropic, kIsotropic = TMapMode::mmIsotropic;
  // One mapping case: Setup prepares the device, then the test draws from Logical and expects the
  // first filled point at Expected in canvas pixels.
  struct TCase {
    const char* Name;
    std::function<void(TMetafileDevice&)> Setup;
    TPointF Logical;
    TPointF Expected;
    TRectF Reference = {0, 0, 100, 100};
    TRectF Target = {0, 0, 100, 100};
  };
  // A reference device of 4 pixels per millimetre for the fixed modes.
  const auto metric = [](TMapMode Mode) {
    // 1000 pixels over 250 millimetres is 4 pixels per millimetre on both axes, which the metric
    // and English cases below rely on.
    return [Mode](TMetafileDevice& Device) {
      Device.SetReferenceDevice({1000, 1000}, {250, 250});
      Device.SetMapMode(Mode);
    };
  };
  // Worked values: a 100x50 frame onto (10,10)-(210,110) scales by 2, so (50,25) lands at (10+100,
  // 10+50). The anisotropic case gives (600−100)·100/1000+5 = 55 and (600−100)·200/1000+5 = 105.
  const std::vector<TCase> cases = {
      {"text mode", [](TMetafileDevice&) {}, {10, 20}, {10, 20}},
      {"frame scaled onto the target",
       [](TMetafileDevice&) {},
       {50, 25},
       {110, 60},
       {0, 0, 100, 50},
       {10, 10, 210, 110}},
      {"frame with a negative origin",
       [](TMetafileDevice&) {},
       {0, 0},
       {100, 100},
       {-50, -50, 50, 50},
       {0, 0, 200, 200}},
      {"anisotropic window and viewport",
       [=](TMetafileDevice& D) {
         // Window origin, window extent, viewport origin and viewport extent together give device
         // = (logical − window origin) · viewport ext / window ext + viewport origin.
         D.SetMapMode(kAnisotropic);
         D.SetWindowOrg(100, 100);
         D.SetWindowExt(1000, 1000);
         D.SetViewportOrg(5, 5);
         D.SetViewportExt(100, 200);
       },
       {600, 600},
       {55, 105}},
      {"anisotropic with y up",
       [=](TMetafileDevice& D) {
         D.SetMapMode(kAnisotropic);
         D.SetWindowExt(1000, 1000);
         // A negative viewport extent flips y: 500 · (−100)/1000 = −50.
         D.SetViewportExt(100, -100);
       },
       {500, 500},
       {50, -50}},
      {"isotropic shrinks the longer scale",
       [=](TMetafileDevice& D) {
         // Scales are 200/100 = 2 in x and 200/50 = 4 in y; the smaller, 2, is used for both, so
         // (100,50) maps to (200,100).
         D.SetMapMode(kIsotropic);
         D.SetWindowExt(100, 50);
         D.SetViewportExt(200, 200);
       },
       {100, 50},
       {200, 100}},
      {"isotropic keeps the viewport's signs",
       [=](TMetafileDevice& D) {
         D.SetMapMode(kIsotropic);
         D.SetWindowExt(100, 50);
         // The shrunk scale keeps the viewport's negative y sign: 50 · −2 = −100.
         D.SetViewportExt(200, -200);
       },
       {100, 50},
       {200, -100}},
      {"isotropic measures oblong device pixels",
       [=](TMetafileDevice& D) {
         // 1000 by 500 pixels over 250 by 250 mm makes a pixel twice as tall as it is wide. Equal
         // physical scales then put logical 100 at 100 pixels across but only 50 down.
         D.SetReferenceDevice({1000, 500}, {250, 250});
         D.SetMapMode(kIsotropic);
         D.SetWindowExt(100, 100);
         D.SetViewportExt(100, 100);
       },
       {100, 100},
       {100, 50}},
      {"low metric", metric(TMapMode::mmLoMetric), {100, -100}, {40, 40}},
      {"high metric", metric(TMapMode::mmHiMetric), {1000, -500}, {40, 20}},
      {"low English", metric(TMapMode::mmLoEnglish), {100, -50}, {101.6, 50.8}},
      {"high English", metric(TMapMode::mmHiEnglish), {1000, -500}, {101.6, 50.8}},
      {"twips", metric(TMapMode::mmTwips), {1440, -720}, {101.6, 50.8}},
      {"anisotropic keeps the extents it finds",
       [=](TMetafileDevice& D) {
         // Sets up high metric first, then switches mode; the expected (40,20) shows the metric
         // extents stay in force after the switch.
         metric(TMapMode::mmHiMetric)(D);
         D.SetMapMode(kAnisotropic);
       },
       {1000, -500},
       {40, 20}},
      {"window extent ignored in text mode", [](TMetafileDevice& D) { D.SetWindowExt(10, 10); }, {10, 20}, {10, 20}},
      {"zero window extent ignored",
       [=](TMetafileDevice& D) {
         // A zero extent is expected to be refused; the previous extent stays and the point maps
         // unchanged.
         D.SetMapMode(kAnisotropic);
         D.SetWindowExt(0, 10);
       },
       {10, 20},
       {10, 20}},
      {"viewport extent scaled",
       [=](TMetafileDevice& D) {
         D.SetMapMode(kAnisotropic);
         D.SetViewportExt(10, 10);
         // The arguments scale x by 3/1 and y by 1/2, so the 10x10 viewport becomes 30x5; the
         // expected (60,10) is 2·30 and 2·5.
         D.ScaleViewportExt(3, 1, 1, 2);
       },
       {2, 2},
       {60, 10}},
      {"window origin offset", [](TMetafileDevice& D) { D.OffsetWindowOrg(5, 5); }, {10, 20}, {5, 15}},
      {"world transform comes before the window",
       [=](TMetafileDevice& D) {
         D.SetMapMode(kAnisotropic);
         D.SetWindowExt(10, 10);
         D.SetViewportExt(20, 20);
         // The world transform runs first: (10,0) becomes (15,0), then the window-to-viewport
         // scale of 2 gives 30.
         D.SetWorldTransform(TMatrix{1, 0, 0, 1, 5, 0});
       },
       {10, 0},
       {30, 0}},
      {"world rotation",
       [](TMetafileDevice& D) {
         // Row-vector form: x' = x·M11 + y·M21 + Dx and y' = x·M12 + y·M22 + Dy, so (10,0) gives
         // (0,10).
         D.SetWorldTransform(TMatrix{0, 1, -1, 0, 0, 0});
       },
       {10, 0},
       {0, 10}},
      {"modified on the left: the new matrix first",
       [](TMetafileDevice& D) {
         D.SetWorldTransform(TMatrix{1, 0, 0, 1, 10, 0});
         // Mode 2 puts the new matrix first: scale (5,0) to (10,0), then translate to 20.
         D.ModifyWorldTransform(TMatrix{2, 0, 0, 2, 0, 0}, 2);
       },
       {5, 0},
       {20, 0}},
      {"modified on the right: the new matrix last",
       [](TMetafileDevice& D) {
         D.SetWorldTransform(TMatrix{1, 0, 0, 1, 10, 0});
         // Mode 3 puts the new matrix last: translate (5,0) to (15,0), then scale to 30.
         D.ModifyWorldTransform(TMatrix{2, 0, 0, 2, 0, 0}, 3);
       },
       {5, 0},
       {30, 0}},
      {"modified to the identity",
       [](TMetafileDevice& D) {
         D.SetWorldTransform(TMatrix{2, 0, 0, 2, 10, 0});
         // Mode 1 resets to the identity whatever matrix is passed.
         D.ModifyWorldTransform(TMatrix{}, 1);
       },
       {5, 0},
       {5, 0}},
      {"a flat world transform is refused",
       [](TMetafileDevice& D) {
         // The matrix has determinant zero; the expected unchanged point shows it is refused and
         // the identity kept.
         D.SetWorldTransform(TMatrix{0, 0, 0, 0, 3, 3});
       },
       {5, 7},
       {5, 7}},
  };
  // Each case gets a fresh device so no mapping state leaks from one case to the next.
  for (const TCase& c : cases) {
    TSetup setup(c.Reference, c.Target);
    c.Setup(*setup);
    // A small triangle whose first vertex is the point under test; the fill path begins with that
    // vertex, which element 0 then reads.
    const TPointF triangle[] = {c.Logical, {c.Logical.X + 1, c.Logical.Y}, {c.Logical.X, c.Logical.Y + 1}};
    setup->Polygon(triangle);
    // The default brush fills the polygon, so a FillPath call exists whenever the point maps to
    // something drawable.
    const auto* fill = setup.Last(TKind::FillPath);
    ASSERT_NE(fill, nullptr) << c.Name;
    ExpectPoint(fill->Path.Elements()[0].Point, c.Expected, c.Name);
  }
}

// Logical box 10..20 becomes pixels 20..40; rectangles and ellipses stop one pixel short on the
// right and bottom, giving 39, while their outlines sit half a pixel in at 20.5 and 39.5.
TEST(MetafileDevice, RectangleAndEllipseEndOnePixelInsideTheirRightAndBottomCorners) {
  // Twice the size: a logical unit is two pixels, the edge rule one pixel.
  TSetup setup({0, 0, 100, 100}, {0, 0, 200, 200});
  // The corners are given in reverse order and are expected to be put in order before drawing.
  setup->Rectangle({20, 20}, {10, 10});
  setup->Ellipse({10, 10}, {20, 20});
  const auto fills = setup.Canvas.Of(TKind::FillPath);
  const auto strokes = setup.Canvas.Of(TKind::StrokePath);
  // Each shape records one fill and one stroke with the default pen and brush, in the order
  // rectangle, then ellipse.
  ASSERT_EQ(fills.size(), 2u);
  ASSERT_EQ(strokes.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    ExpectBounds(fills[i]->Path, {20, 20, 39, 39}, "fill " + std::to_string(i));
    // Outlines run through the centres of the edge pixels.
    ExpectBounds(strokes[i]->Path, {20.5, 20.5, 39.5, 39.5}, "stroke " + std::to_string(i));
  }
  // A polygon has no such rule.
  const TPointF square[] = {{10, 10}, {20, 10}, {20, 20}, {10, 20}};
  // The same logical square as a polygon keeps its full extent: pixels 20 to 40.
  setup->Polygon(square);
  ExpectBounds(setup.Last(TKind::FillPath)->Path, {20, 20, 40, 40}, "polygon");
}

// Pens, brushes and fonts ---------------------------------------------------

TEST(MetafileDevice, PensReachTheCanvasWithTheirWidthAndStyleThroughTheMapping) {
  // Named style bits combined with the dash style in the pen Style field below.
  constexpr std::uint32_t kGeometric = 0x10000, kFlatCap = 0x200, kMiterJoin = 0x2000;
  struct TCase {
    const char* Name;
    std::uint32_t Style;
    double Width;
    // Dashes given with the pen itself, used only by the user-style case.
    std::initializer_list<double> UserDashes;
    double Scale;
    double ExpectedWidth;
    std::initializer_list<double> Dashes;
    TLineCap Cap = TLineCap::lcRound;
    TLineJoin Join = TLineJoin::ljRound;
  };
  // Worked values: a width of 10 at scale 2 gives 20. Cosmetic dashes stay {18,6} pixels at any
  // scale, geometric ones are 3 and 1 widths of 20, i.e. {60,20}. User dashes {5,3} double to
  // {10,6}, and the cap is 4·√(100²+100²), about 565.7.
  const TCase cases[] = {
      {"width 0 is the thinnest line", 0, 0, {}, 2, 0, {}},
      {"width 1 shrunk stays the thinnest line", 0, 1, {}, 0.1, 0, {}},
      {"a wide pen scales", 0, 10, {}, 2, 20, {}},
      {"geometric caps and joins",
       kGeometric | kFlatCap | kMiterJoin,
       4,
       {},
       1,
       4,
       {},
       TLineCap::lcFlat,
       TLineJoin::ljMiter},
      {"thin dashes in pixels", 1, 0, {}, 2, 0, {18, 6}, TLineCap::lcFlat},
      {"wide dashes in widths", kGeometric | 1, 10, {}, 2, 20, {60, 20}, TLineCap::lcFlat},
      {"user dashes scale with the mapping", kGeometric | 7, 2, {5, 3}, 2, 4, {10, 6}},
      {"an absurd width is capped", 0, 1e9, {}, 1, 4 * std::hypot(100, 100), {}},
  };
  for (const TCase& c : cases) {
    // Scale sets the target to Scale times the 100 by 100 reference, so every logical length is
    // multiplied by Scale.
    TSetup setup({0, 0, 100, 100}, {0, 0, 100 * c.Scale, 100 * c.Scale});
    // A transparent background mode, so dashed pens draw a single stroke; in the default mode the
    // gaps get their own background stroke, as the next test shows.
    setup->SetBkMode(1);
    setup->CreateObject(1, PenObject(c.Style, c.Width, RGBColor(1, 2, 3), c.UserDashes));
    setup->SelectObject(1);
    setup->MoveTo({10, 10});
    setup->LineTo({20, 10});
    const auto strokes = setup.Canvas.Of(TKind::StrokePath);
    ASSERT_EQ(strokes.size(), 1u) << c.Name;
    const TStroke& stroke = strokes[0]->Stroke;
    EXPECT_EQ(stroke.Color, RGBColor(1, 2, 3)) << c.Name;
    EXPECT_NEAR(stroke.Width, c.ExpectedWidth, kTolerance) << c.Name;
    // A pen is expected to reach the canvas as solid exactly when no dashes are expected.
    EXPECT_EQ(stroke.Style, c.Dashes.size() == 0 ? TLineStyle::lsSolid : TLineStyle::lsCustom) << c.Name;
    EXPECT_EQ(stroke.Dashes, std::vector<double>(c.Dashes)) << c.Name;
    EXPECT_EQ(stroke.Cap, c.Cap) << c.Name;
    EXPECT_EQ(stroke.Join, c.Join) << c.Name;
  }
}

// No background mode is set, so the default is the opaque one. Two strokes come out: a solid one
// in the background colour first, then the dashed pen over it.
TEST(MetafileDevice, StyledLinesShowTheBackgroundInTheirGapsWhenOpaque) {
  TSetup setup;
  setup->CreateObject(1, PenObject(2, 0, clBlack));
  setup->SelectObject(1);
  setup->SetBkColor(RGBColor(0, 0, 255));
  setup->LineTo({50, 0});
  const auto strokes = setup.Canvas.Of(TKind::StrokePath);
  ASSERT_EQ(strokes.size(), 2u);
  EXPECT_EQ(strokes[0]->Stroke.Style, TLineStyle::lsSolid);
  EXPECT_EQ(strokes[0]->Stroke.Color, RGBColor(0, 0, 255));
  EXPECT_EQ(strokes[1]->Stroke.Style, TLineStyle::lsCustom);
}

// Each block uses a fresh device, so the null pen, the null brush and the mix settings never meet.
TEST(MetafileDevice, NullPenNullBrushAndTheNoOperationMixDrawNothing) {
  const TPointF triangle[] = {{0, 0}, {10, 0}, {0, 10}};
  {
    TSetup setup;
    setup->SelectObject(kStock | kNullPen);
    setup->Polygon(triangle);
    EXPECT_TRUE(setup.Canvas.Of(TKind::StrokePath).empty());
    EXPECT_EQ(setup.Canvas.Of(TKind::FillPath).size(), 1u);
  }
  {
    TSetup setup;
    setup->SelectStockObject(kNullBrush);
    setup->Polygon(triangle);
    EXPECT_TRUE(setup.Canvas.Of(TKind::FillPath).empty());
    EXPECT_EQ(setup.Canvas.Of(TKind::StrokePath).size(), 1u);
  }
  {
    TSetup setup;
    // Mix 11 is the no-operation case; neither the polygon nor the rectangle should leave any
    // call.
    setup->SetROP2(11);
    setup->Polygon(triangle);
    setup->Rectangle({0, 0}, {10, 10});
    EXPECT_TRUE(setup.Canvas.Calls.empty());
    setup->SetROP2(6);  // other mixes draw as a plain copy
    setup->Polygon(triangle);
    // Only the polygon drawn after the switch counts: one fill and one stroke, with nothing left
    // over from the earlier calls.
    EXPECT_EQ(setup.Canvas.Calls.size(), 2u);
    EXPECT_EQ(setup.Canvas.Calls[0].Fill.Operation, TRasterOperation::roCopy);
  }
  // The mixes a canvas can combine reach it with fills and outlines.
  const std::pair<int, TRasterOperation> mixes[] = {
      {7, TRasterOperation::roXor}, {9, TRasterOperation::roAnd}, {15, TRasterOperation::roOr}};
  // The three mixes the canvas can combine are passed on to both the fill and the outline of the
  // same polygon.
  for (const auto& [mix, operation] : mixes) {
    TSetup setup;
    setup->SetROP2(mix);
    setup->Polygon(triangle);
    ASSERT_EQ(setup.Canvas.Calls.size(), 2u);
    EXPECT_EQ(setup.Canvas.Of(TKind::FillPath)[0]->Fill.Operation, operation);
    EXPECT_EQ(setup.Canvas.Of(TKind::StrokePath)[0]->Stroke.Operation, operation);
  }
}

TEST(MetafileDevice, BrushesReachTheCanvasAsFills) {
  const TPointF triangle[] = {{0, 0}, {10, 0}, {0, 10}};
  // Returns a default TFill when nothing was filled, so a missing fill fails the kind checks
  // instead of dereferencing null.
  const auto fill_of = [&](TGdiBrush Brush, const std::function<void(TMetafileDevice&)>& Setup) {
    TSetup setup;
    setup->CreateObject(3, BrushObject(std::move(Brush)));
    setup->SelectObject(3);
    Setup(*setup);
    setup->Polygon(triangle);
    const auto* fill = setup.Last(TKind::FillPath);
    return fill == nullptr ? TFill{} : fill->Fill;
  };
  const TFill solid = fill_of(TGdiBrush{0, RGBColor(200, 0, 0), 0, nullptr}, [](TMetafileDevice&) {});
  EXPECT_EQ(solid.Kind, TFill::TKind::fkSolid);
  EXPECT_EQ(solid.Color, RGBColor(200, 0, 0));

  // Brush style 2 with hatch index 4 is expected as a cross hatch. The default opaque background
  // mode gives the hatch gaps the background colour set here.
  const TFill hatched = fill_of(TGdiBrush{2, RGBColor(0, 100, 0), 4, nullptr},
                                [](TMetafileDevice& D) { D.SetBkColor(RGBColor(1, 1, 1)); });
  EXPECT_EQ(hatched.Kind, TFill::TKind::fkHatch);
  EXPECT_EQ(hatched.Hatch, THatchStyle::hsCross);
  EXPECT_EQ(hatched.Color, RGBColor(0, 100, 0));
  EXPECT_TRUE(hatched.OpaqueBackground);
  EXPECT_EQ(hatched.Background, RGBColor(1, 1, 1));
  // With a transparent background mode the hatch gaps are left unpainted.
  EXPECT_FALSE(fill_of(TGdiBrush{2, 0, 0, nullptr}, [](TMetafileDevice& D) { D.SetBkMode(1); }).OpaqueBackground);

  // A monochrome pattern paints its 0 pixels in the text colour and its 1
  // pixels in the background colour.
  auto pattern = std::make_shared<TBitmap>();
  // A 1-bit, 8x8 bitmap; its pixels keep their initial values, and only the palette is checked
  // below.
  pattern->SetPixelFormat(TPixelFormat::pf1bit);
  pattern->SetSize(8, 8);
  TGdiBrush mono{3, 0, 0, pattern};
  mono.Monochrome = true;
  const TFill patterned = fill_of(mono, [](TMetafileDevice& D) {
    D.SetTextColor(RGBColor(10, 20, 30));
    D.SetBkColor(RGBColor(40, 50, 60));
  });
  ASSERT_EQ(patterned.Kind, TFill::TKind::fkPattern);
  ASSERT_TRUE(patterned.Pattern);
  ASSERT_EQ(patterned.Pattern->Palette().size(), 2u);
  // The palette holds blue, green and red in that order, so RGB(10,20,30) appears as {30,20,10};
  // entry 0 is the text colour, entry 1 the background.
  EXPECT_EQ(patterned.Pattern->Palette()[0], (TRGBQuad{30, 20, 10, 0}));
  EXPECT_EQ(patterned.Pattern->Palette()[1], (TRGBQuad{60, 50, 40, 0}));
}

// A canvas whose fonts have a cell 1.2 times their em size.
class TTallCellCanvas : public TRecordingCanvas {
 public:
  // Calls the base first, ignores its result and reports its own metrics: width size/2 per
  // character, ascent 0.9 and descent 0.3 of the size, so a cell is 1.2 em.
  TTextExtent MeasureText(std::u16string_view Text, const TFont& Font) override {
    TRecordingCanvas::MeasureText(Text, Font);
    return TTextExtent{double(Text.size()) * Font.Size / 2, Font.Size * 0.9, Font.Size * 0.3};
  }
};

// Worked values at scale 2: height −20 is an em of 20, hence 40 px. Height 24 is a cell of 48 px,
// and 48/1.2 = 40 em. Escapement 900 is in tenths of a degree, so 90.
TEST(MetafileDevice, FontHeightsBecomeEmSizesInDevicePixels) {
  struct TCase {
    const char* Name;
    double Height;
    int Escapement;
    double Size;
    double Angle;
  };
  // Twice the size; a positive height is the cell, 1.2 em on this canvas.
  for (const TCase& c : {TCase{"negative: em size", -20, 0, 40, 0}, TCase{"positive: cell height", 24, 0, 40, 0},
                         TCase{"escapement turns the baseline", -20, 900, 40, 90}}) {
    TTallCellCanvas canvas;
    TMetafileDevice device(canvas, {0, 0, 100, 100}, {0, 0, 200, 200});
    device.CreateObject(1, FontObject(c.Height, c.Escapement));
    device.SelectObject(1);
    device.TextOut({10, 10}, u"Ab", {}, 0, std::nullopt);
    const auto texts = canvas.Of(TKind::DrawText);
    ASSERT_EQ(texts.size(), 1u) << c.Name;
    const TFont& font = texts[0]->Font;
    EXPECT_NEAR(font.Size, c.Size, kTolerance) << c.Name;
    EXPECT_NEAR(font.Angle, c.Angle, kTolerance) << c.Name;
    EXPECT_EQ(font.Face, "Liberation Sans") << c.Name;
    EXPECT_EQ(font.Weight, 700) << c.Name;
    EXPECT_TRUE(font.Italic) << c.Name;
  }
  // The width, an average character width, is scaled like x lengths; the
  // sign does not count.
  for (const double width : {10.0, -10.0}) {
    TTallCellCanvas canvas;
    // The 200 by 100 target scales x by 2 and y by 1, so a width of 10 becomes 20 and an em of 20
    // stays 20.
    TMetafileDevice device(canvas, {0, 0, 100, 100}, {0, 0, 200, 100});
    TGdiObject object = FontObject(-20);
    object.Font.Width = width;
    device.CreateObject(1, object);
    device.SelectObject(1);
    device.TextOut({10, 10}, u"Ab", {}, 0, std::nullopt);
    ASSERT_EQ(canvas.Of(TKind::DrawText).size(), 1u);
    EXPECT_NEAR(canvas.Of(TKind::DrawText)[0]->Font.Width, 20, kTolerance) << width;
    EXPECT_NEAR(canvas.Of(TKind::DrawText)[0]->Font.Size, 20, kTolerance) << width;
  }
  // Height 0 asks for the default size: something readable.
  TSetup setup;
  setup->CreateObject(1, FontObject(0));
  setup->SelectObject(1);
  setup->TextOut({10, 10}, u"Ab", {}, 0, std::nullopt);
  ASSERT_NE(setup.Last(TKind::DrawText), nullptr);
  EXPECT_GT(setup.Last(TKind::DrawText)->Font.Size, 8);
}

// Text ------------------------------------------------------------------------

TEST(MetafileDevice, TextAlignmentPlacesTheBaselineOrigin) {
  // Font of 20 pixels on the recording canvas: "abcd" is 40 wide, the
  // ascent 16 and the descent 4.
  struct TCase {
    const char* Name;
    std::uint32_t Align;
    int Escapement;
    TPointF Origin;
  };
  // Identity mapping; baseline origins for "abcd" at (100,100). Top alignment drops by the ascent
  // to 116, bottom rises by the descent to 96. Right alignment moves back the full 40 to x = 60,
  // centre by 20. Turned 90°, the ascent offset runs along +x, and the baseline runs towards
  // smaller y, so right alignment ends at y = 140.
  for (const TCase& c : {
           TCase{"left top", 0, 0, {100, 116}},
           TCase{"left baseline", kTextAlignBaseline, 0, {100, 100}},
           TCase{"left bottom", kTextAlignBottom, 0, {100, 96}},
           TCase{"right baseline", kTextAlignRight | kTextAlignBaseline, 0, {60, 100}},
           TCase{"centre baseline", kTextAlignCenter | kTextAlignBaseline, 0, {80, 100}},
           TCase{"turned a quarter, top", 0, 900, {116, 100}},
           TCase{"turned a quarter, right", kTextAlignRight | kTextAlignBaseline, 900, {100, 140}},
       }) {
    // Same reference and target, so logical and pixel coordinates agree.
    TSetup setup({0, 0, 200, 200}, {0, 0, 200, 200});
    // A transparent background so each TextOut records only the text, with no box.
    setup->SetBkMode(1);
    setup->CreateObject(1, FontObject(-20, c.Escapement));
    setup->SelectObject(1);
    setup->SetTextAlign(c.Align);
    setup->TextOut({100, 100}, u"abcd", {}, 0, std::nullopt);
    const auto* text = setup.Last(TKind::DrawText);
    ASSERT_NE(text, nullptr) << c.Name;
    ExpectPoint(text->Origin, c.Origin, c.Name);
  }
}

// At scale 2, advances 5, 6 and 7 become 10, 12 and 14, 36 in all. Right alignment at (50,50),
// i.e. pixel (100,100), puts the origin at 100 − 36.
TEST(MetafileDevice, TextAdvancesScaleAndUpdateTheCurrentPosition) {
  TSetup setup({0, 0, 100, 100}, {0, 0, 200, 200});
  setup->SetBkMode(1);
  setup->CreateObject(1, FontObject(-10));
  setup->SelectObject(1);
  const double advances[] = {5, 6, 7};
  setup->SetTextAlign(kTextAlignRight | kTextAlignBaseline);
  setup->TextOut({50, 50}, u"abc", advances, 0, std::nullopt);
  const auto* aligned = setup.Last(TKind::DrawText);
  ASSERT_NE(aligned, nullptr);
  EXPECT_EQ(aligned->Advances, (std::vector<double>{10, 12, 14}));
  ExpectPoint(aligned->Origin, {100 - 36, 100}, "right-aligned by the advances");

  // With the current position: drawn there, and moved past the text.
  setup->SetTextAlign(kTextAlignUpdateCP | kTextAlignBaseline);
  setup->MoveTo({10, 20});
  setup->TextOut({99, 99}, u"ab", {}, 0, std::nullopt);
  setup->TextOut({99, 99}, u"cd", {}, 0, std::nullopt);
  const auto texts = setup.Canvas.Of(TKind::DrawText);
  // Three runs: the right-aligned one above plus the two drawn at the current position.
  ASSERT_EQ(texts.size(), 3u);
  ExpectPoint(texts[1]->Origin, {20, 40}, "first at the current position");
  ExpectPoint(texts[2]->Origin, {40, 40}, "second after the first");
}

TEST(MetafileDevice, TextBackgroundsAndRectangles) {
  // Returned on the heap so the canvas the device was built with keeps its address when handed out
  // of the lambda.
  const auto run = [](int BkMode, std::uint32_t Options) {
    auto setup = std::make_unique<TSetup>(TRectF{0, 0, 200, 200}, TRectF{0, 0, 200, 200});
    (*setup)->SetBkMode(BkMode);
    (*setup)->SetBkColor(RGBColor(9, 9, 9));
    (*setup)->CreateObject(1, FontObject(-20));
    (*setup)->SelectObject(1);
    (*setup)->SetTextAlign(kTextAlignBaseline);
    (*setup)->TextOut({100, 100}, u"abcd", {}, Options, std::pair{TPointF{90, 80}, TPointF{120, 110}});
    return setup;
  };
  {
    // The opaque box spans the text: x 100 to 140 and from the baseline 100 up by the ascent 16 to
    // 84 and down by the descent 4 to 104.
    auto setup = run(2, 0);  // opaque: a box behind the text
    ASSERT_EQ(setup->Canvas.Calls.size(), 2u);
    EXPECT_EQ(setup->Canvas.Calls[0].Kind, TKind::FillPath);
    EXPECT_EQ(setup->Canvas.Calls[0].Fill.Color, RGBColor(9, 9, 9));
    ExpectBounds(setup->Canvas.Calls[0].Path, {100, 84, 140, 104}, "text box");
    EXPECT_EQ(setup->Canvas.Calls[1].Kind, TKind::DrawText);
  }
  EXPECT_EQ(run(1, 0)->Canvas.Calls.size(), 1u);  // transparent: the text alone
  {
    // The opaque option fills the passed rectangle (90,80)-(120,110) even in the transparent mode,
    // instead of the text box.
    auto setup = run(1, kTextOpaque);  // the opaque rectangle, whatever the mode
    ASSERT_EQ(setup->Canvas.Of(TKind::FillPath).size(), 1u);
    ExpectBounds(setup->Canvas.Of(TKind::FillPath)[0]->Path, {90, 80, 120, 110}, "opaque rectangle");
  }
  {
    // Clipping to (90,80)-(120,110) keeps (100,100) and drops (130,100); after the text the canvas
    // clip is back to none.
    auto setup = run(1, kTextClipped);  // clipped to the rectangle, then unclipped
    const auto* text = setup->Last(TKind::DrawText);
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(text->Clip);
    EXPECT_TRUE(Inside(text->Clip->Path, {100, 100}));
    EXPECT_FALSE(Inside(text->Clip->Path, {130, 100}));
    EXPECT_EQ(setup->Canvas.CurrentClip(), nullptr);
  }
}

// State -----------------------------------------------------------------------

TEST(MetafileDevice, RestoreBringsBackWhatWasSaved) {
  // Records red at (10,10) before the first save; later changes of pen, window origin, position
  // and clip must all be undone by restoring that save.
  TSetup setup;
  setup->CreateObject(1, PenObject(0, 0, RGBColor(255, 0, 0)));
  setup->CreateObject(2, PenObject(0, 0, RGBColor(0, 0, 255)));
  setup->SelectObject(1);
  setup->MoveTo({10, 10});
  setup->SaveDC();  // 1
  setup->SelectObject(2);
  setup->SetWindowOrg(5, 5);
  setup->MoveTo({50, 50});
  setup->IntersectClipRect({0, 0}, {20, 20});
  setup->SaveDC();       // 2
  setup->SaveDC();       // 3
  // Save 7 and a relative −5 do not exist, so these two calls are expected to leave the state
  // unchanged.
  setup->RestoreDC(7);   // no such save
  setup->RestoreDC(-5);  // nor that many
  // The clip set after the first save is expected to be gone, leaving no clip at all on the
  // canvas.
  setup->RestoreDC(1);   // back to before the first save
  EXPECT_EQ(setup.Canvas.CurrentClip(), nullptr);
  setup->LineTo({20, 10});
  const auto* stroke = setup.Last(TKind::StrokePath);
  ASSERT_NE(stroke, nullptr);
  EXPECT_EQ(stroke->Stroke.Color, RGBColor(255, 0, 0));
  // The line starts at the saved (10,10), and half a pixel is added to a thin stroke's
  // coordinates, giving (10.5,10.5).
  ExpectPoint(stroke->Path.Elements()[0].Point, {10.5, 10.5}, "from the saved position, unmoved window");
  // With the stack now empty this restore is expected to change nothing, so the red pen stays
  // selected.
  setup->RestoreDC(-1);  // nothing saved any more
  setup->LineTo({30, 10});
  EXPECT_EQ(setup.Last(TKind::StrokePath)->Stroke.Color, RGBColor(255, 0, 0));
}

TEST(MetafileDevice, SelectedObjectsAreCopies) {
  // Deleting the selected pen and reusing its slot for green must not change what is drawn, since
  // selection kept its own copy of the red pen.
  TSetup setup;
  setup->CreateObject(1, PenObject(0, 0, RGBColor(255, 0, 0)));
  setup->SelectObject(1);
  setup->DeleteObject(1);
  EXPECT_EQ(setup->Object(1), nullptr);
  setup->CreateObject(1, PenObject(0, 0, RGBColor(0, 255, 0)));
  setup->LineTo({10, 10});
  EXPECT_EQ(setup.Last(TKind::StrokePath)->Stroke.Color, RGBColor(255, 0, 0));
  // The table has a bounded number of slots.
  setup->CreateObject(0x7FFFFFFF, PenObject(0, 0, 0));
  EXPECT_EQ(setup->Object(0x7FFFFFFF), nullptr);
}

// Clipping --------------------------------------------------------------------

TEST(MetafileDevice, ClipRectanglesCombine) {
  // Scale 2: the intersection becomes pixels 20..100 and the excluded square 40..60. The test
  // points check inside, the hole and both outer edges.
  TSetup setup({0, 0, 100, 100}, {0, 0, 200, 200});
  setup->IntersectClipRect({10, 10}, {50, 50});
  setup->ExcludeClipRect({20, 20}, {30, 30});
  setup->Rectangle({0, 0}, {100, 100});
  const auto* fill = setup.Last(TKind::FillPath);
  ASSERT_NE(fill, nullptr);
  ASSERT_TRUE(fill->Clip);
  const TPath& clip = fill->Clip->Path;
  EXPECT_TRUE(Inside(clip, {30, 30}));
  EXPECT_TRUE(Inside(clip, {99, 99}));
  EXPECT_FALSE(Inside(clip, {101, 50}));
  EXPECT_FALSE(Inside(clip, {50, 50}));  // the excluded hole
  EXPECT_FALSE(Inside(clip, {19, 50}));

  // A logical offset of −10 moves the clip by −20 px to 0..80, so (5,30) is now inside and (85,30)
  // outside.
  setup->OffsetClipRegion(-10, 0);
  EXPECT_TRUE(Inside(setup.Canvas.CurrentClip()->Path, {5, 30}));
  EXPECT_FALSE(Inside(setup.Canvas.CurrentClip()->Path, {85, 30}));
}

// Regions are in reference units and scale 2: the first covers x 0..40 px and the second 20..60.
// Points at x 10, 30 and 50 fall in the first only, both, and the second only; x 70 is in neither.
TEST(MetafileDevice, ClipRegionsAreInReferenceUnitsAndCombineByMode) {
  struct TCase {
    TClipMode Mode;
    bool InFirst, InBoth, InSecond;
  };
  // The current clip is (0,0)-(20,20) of the reference; the new region is
  // (10,0)-(30,20). Points: one in the first only, one in both, one in the
  // second only (canvas pixels, twice the reference).
  for (const TCase& c : {TCase{TClipMode::cmAnd, false, true, false}, TCase{TClipMode::cmOr, true, true, true},
                         TCase{TClipMode::cmXor, true, false, true}, TCase{TClipMode::cmDiff, true, false, false},
                         TCase{TClipMode::cmCopy, false, true, true}}) {
    TSetup setup({0, 0, 100, 100}, {0, 0, 200, 200});
    // The logical mapping does not touch regions.
    setup->SetMapMode(TMapMode::mmAnisotropic);
    setup->SetViewportExt(10, 10);
    TGdiRegion first{{TRect{0, 0, 20, 20}}}, second{{TRect{10, 0, 30, 20}}};
    setup->SelectClipRegion(&first, TClipMode::cmCopy);
    setup->SelectClipRegion(&second, c.Mode);
    const auto* clip = setup.Canvas.CurrentClip();
    ASSERT_NE(clip, nullptr);
    const int mode = static_cast<int>(c.Mode);
    EXPECT_EQ(Inside(clip->Path, {10, 10}), c.InFirst) << mode;
    EXPECT_EQ(Inside(clip->Path, {30, 10}), c.InBoth) << mode;
    EXPECT_EQ(Inside(clip->Path, {50, 10}), c.InSecond) << mode;
    EXPECT_FALSE(Inside(clip->Path, {70, 10})) << mode;
  }
  TSetup setup;
  TGdiRegion region{{TRect{0, 0, 20, 20}}};
  // A null region with the copy mode removes the clip altogether.
  setup->SelectClipRegion(&region, TClipMode::cmCopy);
  setup->SelectClipRegion(nullptr, TClipMode::cmCopy);
  EXPECT_EQ(setup.Canvas.CurrentClip(), nullptr);
}

TEST(MetafileDevice, NothingIsDrawnThroughAnEmptyClip) {
  // Two disjoint intersections leave an empty clip, so neither the rectangle nor the text may
  // reach the canvas.
  TSetup setup;
  setup->IntersectClipRect({0, 0}, {10, 10});
  setup->IntersectClipRect({20, 20}, {30, 30});
  setup->Rectangle({0, 0}, {50, 50});
  setup->TextOut({5, 5}, u"x", {}, 0, std::nullopt);
  EXPECT_TRUE(setup.Canvas.Of(TKind::FillPath).empty());
  EXPECT_TRUE(setup.Canvas.Of(TKind::DrawText).empty());
}

// Paths -----------------------------------------------------------------------

TEST(MetafileDevice, PathsCollectFiguresAndDrawThemOnce) {
  // Inside a path bracket nothing is drawn; the figures build up and appear only when the path is
  // stroked or filled.
  TSetup setup;
  setup->BeginPath();
  setup->MoveTo({10, 10});
  setup->LineTo({50, 10});
  const TPointF more[] = {{50, 50}, {10, 50}};
  setup->PolylineTo(more);
  setup->CloseFigure();
  setup->Ellipse({60, 60}, {80, 80});
  setup->EndPath();
  EXPECT_TRUE(setup.Canvas.Calls.empty());
  setup->StrokeAndFillPath();
  ASSERT_EQ(setup.Canvas.Calls.size(), 2u);
  const auto& fill = setup.Canvas.Calls[0];
  EXPECT_EQ(fill.Kind, TKind::FillPath);
  // One figure of four corners, then the ellipse's move and four curves.
  EXPECT_EQ(test::FigureSizes(fill.Path), (std::vector<std::size_t>{4, 13}));
  EXPECT_EQ(fill.Path.Elements()[4].Kind, TPath::TKind::Close);
  EXPECT_EQ(setup.Canvas.Calls[1].Kind, TKind::StrokePath);
  // The path is used up.
  setup->FillPath();
  EXPECT_EQ(setup.Canvas.Calls.size(), 2u);

  setup->BeginPath();
  setup->Rectangle({0, 0}, {10, 10});
  // Aborting drops the rectangle, so the fill that follows has nothing to draw.
  setup->AbortPath();
  setup->FillPath();
  EXPECT_EQ(setup.Canvas.Calls.size(), 2u);
}

TEST(MetafileDevice, ClipPathKeepsTheExactShapeAndFillMode) {
  TSetup setup;
  // Fill mode 2 is expected to reach the clip as the winding rule.
  setup->SetPolyFillMode(2);
  setup->BeginPath();
  setup->Ellipse({0, 0}, {51, 51});
  setup->EndPath();
  setup->SelectClipPath(TClipMode::cmCopy);
  const auto* clip = setup.Canvas.CurrentClip();
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->Rule, TFillRule::frWinding);
  // The ellipse box 0..51 ends one pixel in, at 50, and the clip keeps the curved path itself with
  // those bounds.
  ExpectBounds(clip->Path, {0, 0, 50, 50}, "the ellipse itself");
  // Combined with a rectangle, the clip becomes whole pixels.
  setup->ExcludeClipRect({0, 0}, {25, 51});
  EXPECT_TRUE(Inside(setup.Canvas.CurrentClip()->Path, {40, 25}));
  EXPECT_FALSE(Inside(setup.Canvas.CurrentClip()->Path, {10, 25}));
  EXPECT_FALSE(Inside(setup.Canvas.CurrentClip()->Path, {49, 2}));  // outside the circle
}

// Arcs ------------------------------------------------------------------------

TEST(MetafileDevice, ArcsFollowTheArcDirection) {
  // The box ends at 100 (one pixel inside 101): the centre is (50, 50).
  const auto stroke_points = [](int Direction) {
    TSetup setup;
    setup->SetArcDirection(Direction);
    setup->Arc({0, 0}, {101, 101}, {100, 50}, {50, 0});
    return test::PathPoints(setup.Last(TKind::StrokePath)->Path);
  };
  const auto counter_clockwise = stroke_points(1);
  ASSERT_FALSE(counter_clockwise.empty());
  ExpectPoint(counter_clockwise.front(), {100.5, 50.5}, "starts on the right");
  ExpectPoint(counter_clockwise.back(), {50.5, 0.5}, "ends at the top");
  // Counter-clockwise on screen, with y growing down, goes through the upper right quarter only,
  // so x stays at least 50.5 and y at most 50.5.
  for (const TPointF point : counter_clockwise) {
    EXPECT_GE(point.X, 50.5 - kTolerance);
    EXPECT_LE(point.Y, 50.5 + kTolerance);
  }
  const auto clockwise = stroke_points(2);
  ASSERT_FALSE(clockwise.empty());
  ExpectPoint(clockwise.back(), {50.5, 0.5}, "clockwise ends at the top too");
  double leftmost = clockwise.front().X;
  for (const TPointF point : clockwise) leftmost = std::min(leftmost, point.X);
  // Going the other way round passes through the bottom and the left side, so some point reaches
  // near x = 0.5.
  EXPECT_LT(leftmost, 10);  // by way of the bottom and the left side
}

TEST(MetafileDevice, PiesChordsAndArcToCloseAndMoveAsTheirKind) {
  TSetup setup;
  setup->Pie({0, 0}, {101, 101}, {100, 50}, {50, 0});
  const auto* pie = setup.Last(TKind::FillPath);
  ASSERT_NE(pie, nullptr);
  // Fills carry no half-pixel offset, so the pie begins exactly at the centre (50,50) and closes
  // back to it.
  ExpectPoint(pie->Path.Elements().front().Point, {50, 50}, "a pie starts at the centre");
  EXPECT_EQ(pie->Path.Elements().back().Kind, TPath::TKind::Close);

  setup->Chord({0, 0}, {101, 101}, {100, 50}, {50, 0});
  const auto* chord = setup.Last(TKind::FillPath);
  // A chord begins at the arc's start on the right, (100,50), and closes with the straight line
  // back.
  ExpectPoint(chord->Path.Elements().front().Point, {100, 50}, "a chord starts on the arc");
  EXPECT_EQ(chord->Path.Elements().back().Kind, TPath::TKind::Close);

  // The same ray twice is the whole ellipse.
  setup->Arc({0, 0}, {101, 101}, {100, 50}, {100, 50});
  ExpectBounds(setup.Last(TKind::StrokePath)->Path, {0.5, 0.5, 100.5, 100.5}, "whole ellipse");

  setup->MoveTo({0, 0});
  // ArcTo leaves the current position at the arc's end, so the following line begins at
  // (50.5,0.5).
  setup->ArcTo({0, 0}, {101, 101}, {100, 50}, {50, 0});
  setup->LineTo({0, 0});
  ExpectPoint(setup.Last(TKind::StrokePath)->Path.Elements().front().Point, {50.5, 0.5},
              "the line after an arc starts at its end");

  setup->MoveTo({0, 50});
  // A line runs from the current position (0,50) to the arc's start, 20 to the right of the centre
  // at angle 0; a sweep of 90 ends 20 above the centre.
  setup->AngleArc({50, 50}, 20, 0, 90);
  const auto points = test::PathPoints(setup.Last(TKind::StrokePath)->Path);
  ExpectPoint(points.front(), {0.5, 50.5}, "from the current position");
  ExpectPoint(points[1], {70.5, 50.5}, "a line to the arc's start");
  ExpectPoint(points.back(), {50.5, 30.5}, "counter-clockwise a quarter");
}

// Bitmaps ---------------------------------------------------------------------

std::shared_ptr<TBitmap> Bitmap(int Width, int Height, TPixelFormat Format = TPixelFormat::pf24bit) {
  // Helper bitmaps in 24-bit format unless a test needs 1-bit or 32-bit pixels.
  auto bitmap = std::make_shared<TBitmap>();
  bitmap->SetPixelFormat(Format);
  bitmap->SetSize(Width, Height);
  return bitmap;
}

TEST(MetafileDevice, BlitsMapRasterOperations) {
  struct TCase {
    std::uint32_t Operation;
    std::optional<TRasterOperation> Drawn;
    std::optional<TColor> Filled;
  };
  const auto bitmap = Bitmap(4, 4);
  // Each code expects either a bitmap draw with the given canvas operation or a fill of the
  // destination in the given colour, never both; the brush colour 7,8,9 shows up in the brush
  // case.
  for (const TCase& c : {
           TCase{0x00CC0020, TRasterOperation::roCopy, std::nullopt},
           TCase{0x008800C6, TRasterOperation::roAnd, std::nullopt},
           TCase{0x00EE0086, TRasterOperation::roOr, std::nullopt},
           TCase{0x00660046, TRasterOperation::roXor, std::nullopt},
           TCase{0x00BB0226, TRasterOperation::roCopy, std::nullopt},  // others copy
           TCase{0x00F00021, std::nullopt, RGBColor(7, 8, 9)},         // the brush
           TCase{0x00000042, std::nullopt, clBlack},
           TCase{0x00FF0062, std::nullopt, clWhite},
       }) {
    TSetup setup;
    setup->CreateObject(1, BrushObject(TGdiBrush{0, RGBColor(7, 8, 9), 0, nullptr}));
    setup->SelectObject(1);
    setup->StretchBlt({10, 10}, {20, 20}, *bitmap, TRect{0, 0, 4, 4}, c.Operation);
    const auto* drawn = setup.Last(TKind::DrawBitmap);
    const auto* filled = setup.Last(TKind::FillPath);
    // Checks presence first so the operation and colour below are read only from calls that exist.
    ASSERT_EQ(drawn != nullptr, c.Drawn.has_value()) << std::hex << c.Operation;
    ASSERT_EQ(filled != nullptr, c.Filled.has_value()) << std::hex << c.Operation;
    if (drawn) {
      EXPECT_EQ(drawn->Operation, *c.Drawn) << std::hex << c.Operation;
    }
    if (filled) {
      EXPECT_EQ(filled->Fill.Color, *c.Filled) << std::hex << c.Operation;
      // The destination (10,10) of size 20 stays in pixels 10..30 at this identity scale.
      ExpectBounds(filled->Path, {10, 10, 30, 30}, "the destination");
    }
  }
}

TEST(MetafileDevice, BlitDestinationsFollowTheMappingAndTheSourceInsideTheBitmap) {
  // Scale 2. The destination height −10 runs from y 10 up to y 0, so the top left is (20,20), the
  // top right (60,20) and the bottom left (20,0).
  TSetup setup({0, 0, 100, 100}, {0, 0, 200, 200});
  const auto bitmap = Bitmap(4, 4);
  // A negative height mirrors the picture upwards.
  setup->StretchBlt({10, 10}, {20, -10}, *bitmap, TRect{0, 0, 4, 4}, 0x00CC0020);
  const auto* mirrored = setup.Last(TKind::DrawBitmap);
  ASSERT_NE(mirrored, nullptr);
  ExpectPoint(mirrored->TopLeft, {20, 20}, "top left");
  ExpectPoint(mirrored->TopRight, {60, 20}, "top right");
  ExpectPoint(mirrored->BottomLeft, {20, 0}, "bottom left");
  // Half of this source lies left of the bitmap: the destination's left
  // half stays undrawn.
  setup->StretchBlt({0, 0}, {40, 40}, *bitmap, TRect{-4, 0, 4, 4}, 0x00CC0020);
  const auto* clipped = setup.Last(TKind::DrawBitmap);
  EXPECT_EQ(clipped->Source, (TRect{0, 0, 4, 4}));
  ExpectPoint(clipped->TopLeft, {40, 0}, "clipped top left");
  ExpectPoint(clipped->TopRight, {80, 0}, "clipped top right");
}

TEST(MetafileDevice, AlphaBlendUsesTheSourceAlphaWhenTheBitmapHasIt) {
  // Scale 10, so the 2 by 1 destination at (1,1) becomes a 20 by 10 image placed at (10,10).
  TSetup setup({0, 0, 100, 100}, {0, 0, 1000, 1000});
  const auto bitmap = Bitmap(2, 1, TPixelFormat::pf32bit);
  // Premultiplied: half-transparent full red, then a clear pixel.
  const std::uint8_t pixels[] = {0, 0, 128, 128, 50, 50, 50, 0};
  std::copy(std::begin(pixels), std::end(pixels), bitmap->ScanLine(0));
  setup->AlphaBlend({1, 1}, {2, 1}, *bitmap, TRect{0, 0, 2, 1}, 255, true);
  const auto masked = setup.Canvas.Of(TKind::DrawMasked);
  ASSERT_EQ(masked.size(), 1u);
  EXPECT_EQ(masked[0]->To, (TPoint{10, 10}));
  const TBitmap& image = *masked[0]->Bitmap;
  const TBitmap& mask = *masked[0]->Mask;
  ASSERT_EQ(image.Width(), 20);
  ASSERT_EQ(image.Height(), 10);
  // Red 128 at alpha 128 un-premultiplies to 255; column 5 lies in the first source pixel's ten
  // columns, at three bytes a pixel.
  EXPECT_EQ(image.ScanLine(5)[5 * 3 + 2], 255);  // red, no longer premultiplied
  // The mask holds 255 minus alpha, so 255 keeps what is underneath and 0 replaces it; alpha 128
  // gives 127.
  EXPECT_EQ(mask.ScanLine(5)[5], 255 - 128);
  // Column 15 falls in the second source pixel, whose alpha 0 gives a mask of 255.
  EXPECT_EQ(mask.ScanLine(5)[15], 255);  // the clear pixel keeps what is under it

  // Alpha bytes all 0: an opaque bitmap, drawn plainly.
  std::fill_n(bitmap->ScanLine(0), 8, std::uint8_t{0});
  // With every alpha byte zero the bitmap is treated as opaque and drawn as a plain bitmap instead
  // of a masked one.
  setup->AlphaBlend({1, 1}, {2, 1}, *bitmap, TRect{0, 0, 2, 1}, 255, true);
  EXPECT_EQ(setup.Canvas.Of(TKind::DrawBitmap).size(), 1u);
  // A constant alpha alone.
  setup->AlphaBlend({1, 1}, {2, 1}, *bitmap, TRect{0, 0, 2, 1}, 64, false);
  ASSERT_EQ(setup.Canvas.Of(TKind::DrawMasked).size(), 2u);
  EXPECT_EQ(setup.Canvas.Of(TKind::DrawMasked)[1]->Mask->ScanLine(0)[0], 255 - 64);
}

TEST(MetafileDevice, TransparentAndMaskedBlitsLeaveTheirHolesUndrawn) {
  TSetup setup({0, 0, 100, 100}, {0, 0, 100, 100});
  const auto bitmap = Bitmap(2, 1);
  const std::uint8_t pixels[] = {0, 255, 0, 0, 0, 255};  // green, red (blue, green, red bytes)
  std::copy(std::begin(pixels), std::end(pixels), bitmap->ScanLine(0));
  // Pixels of the key colour red get mask 255 and are left undrawn; the green one gets 0 and is
  // drawn.
  setup->TransparentBlt({0, 0}, {2, 1}, *bitmap, TRect{0, 0, 2, 1}, RGBColor(255, 0, 0));
  const auto* transparent = setup.Last(TKind::DrawMasked);
  ASSERT_NE(transparent, nullptr);
  EXPECT_EQ(transparent->Mask->ScanLine(0)[0], 0);
  EXPECT_EQ(transparent->Mask->ScanLine(0)[1], 255);

  const auto mask = Bitmap(2, 1, TPixelFormat::pf1bit);
  // A 1-bit mask is read from the high bit down, so 0x40 holds the bits 0 then 1: the first pixel
  // gets mask 255 and is left, the second gets 0 and is drawn.
  mask->ScanLine(0)[0] = 0x40;  // 0 1: only the second pixel is drawn
  setup->MaskBlt({0, 0}, {2, 1}, *bitmap, TRect{0, 0, 2, 1}, *mask, TPoint{0, 0});
  const auto* masked = setup.Last(TKind::DrawMasked);
  EXPECT_EQ(masked->Mask->ScanLine(0)[0], 255);
  EXPECT_EQ(masked->Mask->ScanLine(0)[1], 0);
}

// Gradients -------------------------------------------------------------------

TEST(MetafileDevice, GradientsRunFromColourToColourInBands) {
  TSetup setup;
  // The first corner (100,0) is white and the opposite corner (0,10) black; the horizontal
  // gradient is cut into vertical bands, expected to number between 64 and 256.
  setup->GradientFillRect({{100, 0}, RGBColor(255, 255, 255)}, {{0, 10}, clBlack}, false);
  const auto bands = setup.Canvas.Of(TKind::FillPath);
  ASSERT_GE(bands.size(), 64u);
  EXPECT_LE(bands.size(), 256u);
  // White on the right where the first corner is, black on the left.
  EXPECT_LT(GetRValue(bands.front()->Fill.Color), 8);
  EXPECT_GT(GetRValue(bands.back()->Fill.Color), 247);
  // Bands are expected in order from black on the left to white on the right, with red never
  // falling and each band staying within x 0..100.
  for (std::size_t i = 1; i < bands.size(); ++i) {
    EXPECT_GE(GetRValue(bands[i]->Fill.Color), GetRValue(bands[i - 1]->Fill.Color));
    const auto bounds = test::PathBounds(bands[i]->Path);
    EXPECT_GE(bounds->Left, 0);
    EXPECT_LE(bounds->Right, 100 + kTolerance);
  }

  TSetup triangle;
  // The triangle is filled in several pieces, all of which must stay inside the hypotenuse x + y =
  // 90.
  triangle->GradientFillTriangle({{0, 0}, RGBColor(255, 0, 0)}, {{90, 0}, RGBColor(0, 255, 0)},
                                 {{0, 90}, RGBColor(0, 0, 255)});
  const auto pieces = triangle.Canvas.Of(TKind::FillPath);
  ASSERT_GT(pieces.size(), 1u);
  for (const auto* piece : pieces) {
    for (const TPointF point : test::PathPoints(piece->Path)) EXPECT_LE(point.X + point.Y, 90 + kTolerance);
  }
}

// Damaged values --------------------------------------------------------------

TEST(MetafileDevice, AbsurdCoordinatesArePassedOver) {
  // A coordinate of 1e9, a NaN, a rectangle 4e7 wide, a huge blit and text at NaN must each be
  // dropped without reaching the canvas.
  TSetup setup;
  const double nan = std::nan("");
  const TPointF far[] = {{0, 0}, {1e9, 0}};
  const TPointF undefined[] = {{0, 0}, {nan, 0}};
  setup->Polyline(far);
  setup->Polyline(undefined);
  setup->Rectangle({0, 0}, {4e7, 10});
  setup->LineTo({nan, nan});
  setup->StretchBlt({0, 0}, {1e9, 1e9}, *Bitmap(1, 1), TRect{0, 0, 1, 1}, 0x00CC0020);
  setup->TextOut({nan, 0}, u"x", {}, 0, std::nullopt);
  EXPECT_TRUE(setup.Canvas.Calls.empty());
  // A huge sweep draws one turn.
  setup->AngleArc({50, 50}, 10, 0, 1e30f);
  ASSERT_EQ(setup.Canvas.Of(TKind::StrokePath).size(), 1u);
  EXPECT_LT(setup.Canvas.Of(TKind::StrokePath)[0]->Path.Elements().size(), 20u);
}

// Pixel regions ---------------------------------------------------------------

TEST(MetafileRegion, PathsBecomePixelsByTheirFillRule) {
  // Two overlapping squares drawn the same way round.
  TPath path;
  // Squares at 0..10 and 5..15, both with the same winding, overlap on 5..10.
  for (const double offset : {0.0, 5.0}) {
    path.MoveTo({offset, offset});
    path.LineTo({offset + 10, offset});
    path.LineTo({offset + 10, offset + 10});
    path.LineTo({offset, offset + 10});
    path.CloseFigure();
  }
  const TRect limit{0, 0, 100, 100};
  // Under even-odd the overlap cancels, so (7,7) is outside; under winding it stays in. (12,2)
  // lies in neither square, and the bounds are 0..15 with exclusive right and bottom edges.
  const auto alternate = metafile::TPixelRegion::FromPath(path, TFillRule::frAlternate, limit);
  const auto winding = metafile::TPixelRegion::FromPath(path, TFillRule::frWinding, limit);
  EXPECT_TRUE(alternate.Contains(2, 2));
  EXPECT_FALSE(alternate.Contains(7, 7));
  EXPECT_TRUE(winding.Contains(7, 7));
  EXPECT_FALSE(winding.Contains(12, 2));
  EXPECT_EQ(winding.Bounds(), (TRect{0, 0, 15, 15}));
  // Rows beyond the limit are left out.
  EXPECT_EQ(metafile::TPixelRegion::FromPath(path, TFillRule::frWinding, TRect{0, 0, 100, 4}).Bounds(),
            (TRect{0, 0, 10, 4}));
  // A region of many rectangles equals their union, whatever their order.
  const std::vector<TRect> rects = {{0, 0, 10, 10}, {5, 5, 15, 15}, {0, 0, 10, 10}};
  EXPECT_EQ(metafile::TPixelRegion::FromRects(rects), winding);
}

}  // namespace
}  // namespace dov
