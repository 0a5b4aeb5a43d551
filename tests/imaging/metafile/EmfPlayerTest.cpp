/*
 * Tests for the enhanced metafile player. Each test builds record bytes with TEmfBuilder, plays
 * them onto a TRecordingCanvas through Play, and checks the calls the canvas recorded. The areas
 * covered are the mapping of logical coordinates onto the target, pens, brushes, text, bitmaps,
 * clipping and paths. The last tests check that damaged, truncated or random input ends quietly
 * without drawing bad geometry. The default target is twice the size of the reference frame, so
 * most expected widths, sizes and coordinates are double their logical values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>

#include "imaging/Bitmap.h"
#include "imaging/BitmapPixels.h"
#include "imaging/metafile/MetafilePlayers.h"
#include "imaging/metafile/MetafileText.h"
#include "tests/support/BmpBuilder.h"
#include "tests/support/MetafileBuilder.h"
#include "tests/support/RecordingCanvas.h"

namespace dov {
namespace {

using test::TEmfBuilder;
using test::TRecordFields;
using test::TRecordingCanvas;
using TKind = TRecordingCanvas::TKind;
namespace emr = test::emr;

// Absolute tolerance for comparing played coordinates and widths, which pass through
// floating-point transforms.
constexpr double kTolerance = 1e-6;
// Bit that marks a SelectObject index as a stock object rather than a handle from an object
// record.
constexpr std::uint32_t kStock = 0x80000000u;
constexpr std::uint32_t kSrcCopy = 0x00CC0020, kPatCopy = 0x00F00021;

// The default builder's frame is 25 mm square on a reference device of 4
// pixels per millimetre: 100 reference pixels, played here onto 200.
constexpr TRectF kTarget{0, 0, 200, 200};

// Plays onto kTarget unless a case needs another target, so most tests get a scale factor of 2
// from 100 reference pixels onto 200.
void Play(const std::vector<std::uint8_t>& Bytes, TRecordingCanvas& Canvas, TRectF Target = kTarget) {
  PlayEnhancedMetafile(Bytes, Canvas, Target);
}

// A bounds rectangle of four zero 32-bit values, which begins most drawing records; the expected
// results in these tests are computed without it.
TRecordFields Bounds() { return TRecordFields().I32s({0, 0, 0, 0}); }

// Builds a Polygon16 or Polyline16 body: bounds, the point count, then each point as two 16-bit
// values. Coordinates are narrowed to int16, so callers keep them within that range.
TRecordFields Polygon16(std::initializer_list<TPoint> Points) {
  TRecordFields fields = Bounds();
  fields.U32(std::uint32_t(Points.size()));
  for (const TPoint point : Points) fields.I16(std::int16_t(point.X)).I16(std::int16_t(point.Y));
  return fields;
}

// A right triangle at (X, Y) with legs of 10 logical units. Its first point is the corner, which
// lets tests find where the corner landed.
TRecordFields Triangle(int X, int Y) { return Polygon16({{X, Y}, {X + 10, Y}, {X, Y + 10}}); }

// Builds an ExtCreateFontIndirectW body for object index 1. Height leads the five 32-bit fields
// and weight 400 ends them. Four byte fields follow, with CharSet the fourth, then one 32-bit zero
// and the face name.
TRecordFields Font(std::int32_t Height, std::uint8_t CharSet, std::u16string_view Face) {
  TRecordFields fields;
  fields.U32(1).I32s({Height, 0, 0, 0, 400}).U8(0).U8(0).U8(0).U8(CharSet).U32(0);
  // The face name takes exactly 32 UTF-16 units. Shorter names are padded with zeros and longer
  // ones are cut at 32.
  for (std::size_t i = 0; i < 32; ++i) fields.U16(i < Face.size() ? Face[i] : 0);
  return fields;
}

// An ExtTextOut record: the text (wide or bytes) and its advances.
TRecordFields TextOut(TPoint At, const std::vector<std::uint8_t>& Text, std::size_t Chars,
                      const std::vector<std::int32_t>& Dx, std::uint32_t Options = 0) {
  // Offset of the text from the record start: an 8-byte record header plus 68 bytes of fields
  // before the text. The builder presumably adds that header.
  constexpr std::uint32_t kFixed = 76;
  // Text bytes are padded to a multiple of 4, so 5 bytes become 8. The advances then begin on a
  // 4-byte boundary.
  const std::uint32_t padded = std::uint32_t((Text.size() + 3) / 4 * 4);
  TRecordFields fields = Bounds();
  // Graphics mode 1 and x and y scales of 1, so the advances are used as given.
  fields.U32(1).F32(1).F32(1);
  // Chars is written as given, separately from the byte count. The damage test uses this to claim
  // more characters than the record holds.
  fields.I32(At.X).I32(At.Y).U32(std::uint32_t(Chars)).U32(kFixed).U32(Options).I32s({0, 0, 0, 0});
  // The advance offset is 0 when there are no advances. Otherwise it points just past the padded
  // text.
  fields.U32(Dx.empty() ? 0 : kFixed + padded);
  std::vector<std::uint8_t> text = Text;
  text.resize(padded);
  fields.Bytes(text);
  for (const std::int32_t dx : Dx) fields.I32(dx);
  return fields;
}

// Little-endian UTF-16 bytes, low byte first, as the wide text records store them.
std::vector<std::uint8_t> Utf16Bytes(std::u16string_view Text) {
  std::vector<std::uint8_t> bytes;
  for (const char16_t unit : Text) {
    bytes.push_back(std::uint8_t(unit));
    bytes.push_back(std::uint8_t(unit >> 8));
  }
  return bytes;
}

// A 2 x 2 24-bit bitmap: top row red, blue; bottom row green, white.
test::TBytes SmallDib(bool TopDown) {
  // A negative height makes the DIB top-down. PackRows is told the same orientation, so the pixel
  // colours come out the same either way.
  test::TBmpLayout layout;
  layout.Width = 2;
  layout.Height = TopDown ? -2 : 2;
  layout.Pixels = test::PackRows(24, {{0xFF0000, 0x0000FF}, {0x00FF00, 0xFFFFFF}}, TopDown);
  return test::BuildDib(layout);
}

// Builds a StretchDIBits body. The 40-byte info header sits at offset 80 and the bits follow it
// directly. This assumes Dib starts with a 40-byte header and has no colour table, as a 24-bit
// SmallDib does.
TRecordFields StretchDiBits(TPoint Dest, TPoint DestSize, TRect Source, const test::TBytes& Dib,
                            std::uint32_t Operation = kSrcCopy) {
  constexpr std::uint32_t kFixed = 80, kInfoSize = 40;
  TRecordFields fields = Bounds();
  fields.I32s({Dest.X, Dest.Y, Source.Left, Source.Top, Source.Width(), Source.Height()});
  // The bits size is Dib.size() - 40 in unsigned arithmetic. For an empty Dib it wraps to a huge
  // value, and the damage test relies on that to get a bitmap that reaches beyond its record.
  fields.U32(kFixed).U32(kInfoSize).U32(kFixed + kInfoSize).U32(std::uint32_t(Dib.size() - kInfoSize));
  // Fields in order: usage 0, the raster operation, then the destination width and height in
  // logical units.
  fields.U32(0).U32(Operation).I32(DestSize.X).I32(DestSize.Y);
  return fields.Bytes(Dib);
}

// Each case puts a tiny triangle's corner at Logical and expects it at Expected in target pixels,
// checking one way of mapping coordinates per case.
TEST(EmfPlayer, TheHeaderFrameIsMappedOntoTheTarget) {
  struct TCase {
    const char* Name;
    TEmfBuilder Builder;
    TPoint Logical;
    TPointF Expected;
    TRectF Target = kTarget;
  };
  const auto with_map_mode = [](std::uint32_t Mode) {
    TEmfBuilder builder;
    builder.Add(emr::kSetMapMode, TRecordFields().U32(Mode));
    return builder;
  };
  TEmfBuilder world;
  world.Add(emr::kSetWorldTransform, TRecordFields().F32(2).F32(0).F32(0).F32(2).F32(5).F32(0));
  TEmfBuilder anisotropic;
  anisotropic.Add(emr::kSetMapMode, TRecordFields().U32(8))
      .Add(emr::kSetWindowOrgEx, TRecordFields().I32s({100, 100}))
      .Add(emr::kSetWindowExtEx, TRecordFields().I32s({1000, 1000}))
      .Add(emr::kSetViewportExtEx, TRecordFields().I32s({100, 100}));
  // Frame case: 2500 by 1250 hundredths of a millimetre is 100 by 50 reference pixels. Onto the
  // 200 by 100 target that scales by 2, so (50, 25) lands at (10+100, 10+50) = (110, 60).
  // Frame-away case: the frame starts 50 reference pixels in, so (50, 50) lands at the target's
  // origin. Oblong case: the expected point shows x scaled by 1 and y by 2.
  const TCase cases[] = {
      {"frame onto the target", TEmfBuilder({0, 0, 2500, 1250}), {50, 25}, {110, 60}, {10, 10, 210, 110}},
      {"frame away from the origin", TEmfBuilder({1250, 1250, 3750, 3750}), {50, 50}, {0, 0}},
      {"oblong reference pixels", TEmfBuilder({0, 0, 2500, 2500}, {2000, 1000}, {250, 250}), {100, 50}, {100, 100}},
      {"metric mode on the reference device", with_map_mode(3), {1000, -1000}, {80, 80}},
      {"world transform", world, {10, 10}, {50, 40}},
      {"window and viewport", anisotropic, {600, 600}, {100, 100}},
      {"bounds stand in for an empty frame",
       TEmfBuilder({0, 0, 0, 0}).WithBounds({0, 0, 100, 50}),
       {50, 25},
       {100, 50},
       {0, 0, 200, 100}},
  };
  for (const TCase& c : cases) {
    TEmfBuilder builder = c.Builder;
    // The triangle is added after the case's mapping records, so it is drawn under their state.
    builder.Add(emr::kPolygon16,
                Polygon16({c.Logical, {c.Logical.X + 1, c.Logical.Y}, {c.Logical.X, c.Logical.Y + 1}}));
    TRecordingCanvas canvas;
    Play(builder.Bytes(), canvas, c.Target);
    const auto fills = canvas.Of(TKind::FillPath);
    ASSERT_EQ(fills.size(), 1u) << c.Name;
    // Only the first path element is checked; it is the triangle's corner at Logical.
    EXPECT_NEAR(fills[0]->Path.Elements()[0].Point.X, c.Expected.X, kTolerance) << c.Name;
    EXPECT_NEAR(fills[0]->Path.Elements()[0].Point.Y, c.Expected.Y, kTolerance) << c.Name;
  }
}

TEST(EmfPlayer, PensAndBrushesComeFromTheObjectRecords) {
  TEmfBuilder builder;
  // Background mode 1 comes first, so the dashes of the last pen are drawn without a background
  // fill between them. Pen 1 is red and 3 units wide; brush 2 is solid green.
  builder.Add(emr::kSetBkMode, TRecordFields().U32(1))
      .Add(emr::kCreatePen, TRecordFields().U32(1).U32(0).I32s({3, 0}).U32(RGBColor(255, 0, 0)))
      .Add(emr::kCreateBrushIndirect, TRecordFields().U32(2).U32(0).U32(RGBColor(0, 255, 0)).U32(0))
      .Add(emr::kSelectObject, TRecordFields().U32(1))
      .Add(emr::kSelectObject, TRecordFields().U32(2))
      .Add(emr::kRectangle, TRecordFields().I32s({10, 10, 20, 20}))
      // A stock null pen; deleting the pen still selected changes nothing.
      .Add(emr::kSelectObject, TRecordFields().U32(kStock | 8))
      .Add(emr::kDeleteObject, TRecordFields().U32(1))
      .Add(emr::kSelectObject, TRecordFields().U32(1))
      .Add(emr::kEllipse, TRecordFields().I32s({10, 10, 20, 20}))
      // A geometric pen with its own dashes of 4 and 2 logical units.
      .Add(emr::kExtCreatePen, TRecordFields()
                                   .U32(3)
                                   .U32(0)
                                   .U32(0)
                                   .U32(0)
                                   .U32(0)
                                   .U32(0x10000 | 7)
                                   .U32(2)
                                   .U32(0)
                                   .U32(RGBColor(0, 0, 255))
                                   .U32(0)
                                   .U32(2)
                                   .U32(4)
                                   .U32(2))
      .Add(emr::kSelectObject, TRecordFields().U32(3))
      .Add(emr::kPolyline16, Polygon16({{0, 0}, {50, 0}}));
  TRecordingCanvas canvas;
  Play(builder.Bytes(), canvas);
  const auto fills = canvas.Of(TKind::FillPath);
  const auto strokes = canvas.Of(TKind::StrokePath);
  // Two fills (the rectangle and the ellipse) and two strokes (the rectangle and the polyline).
  ASSERT_EQ(fills.size(), 2u);
  ASSERT_EQ(strokes.size(), 2u);
  EXPECT_EQ(fills[0]->Fill.Color, RGBColor(0, 255, 0));
  EXPECT_EQ(strokes[0]->Stroke.Color, RGBColor(255, 0, 0));
  // The pen width of 3 logical units, scaled by 2.
  EXPECT_NEAR(strokes[0]->Stroke.Width, 6, kTolerance);
  EXPECT_EQ(strokes[1]->Stroke.Color, RGBColor(0, 0, 255));
  EXPECT_NEAR(strokes[1]->Stroke.Width, 4, kTolerance);
  // The custom dashes of 4 and 2 units, scaled by 2.
  EXPECT_EQ(strokes[1]->Stroke.Dashes, (std::vector<double>{8, 4}));
}

// Each case selects a font of height -12 with the given charset and face, then draws the bytes at
// (30, 40). The expected advances are the Dx values doubled, and the font size is 24, twice the
// height of 12.
TEST(EmfPlayer, TextRecordsDecodeTheirCharactersAndAdvances) {
  struct TCase {
    const char* Name;
    std::uint32_t Record;
    std::uint8_t CharSet;
    std::vector<std::uint8_t> Bytes;
    std::size_t Chars;
    std::vector<std::int32_t> Dx;
    std::u16string Text;
    std::vector<double> Advances;
    std::u16string_view Face = u"Arial";
  };
  const TCase cases[] = {
      {"wide", emr::kExtTextOutW, 0, Utf16Bytes(u"Hé"), 2, {10, 12}, u"Hé", {20, 24}},
      // Symbol fonts' codes become the characters they stand for, whether
      // stored as bytes or as private-use characters; a character beyond
      // 16 bits takes two units, the second advancing by nothing.
      {"Symbol bytes", emr::kExtTextOutA, 2, {'a', 0xE5, 0x80}, 3, {5, 6, 7}, u"α∑ ", {10, 12, 14}, u"Symbol"},
      {"Symbol bytes in an ANSI font", emr::kExtTextOutA, 0, {0xA5}, 1, {}, u"∞", {}, u"symbol"},
      {"Wingdings private-use",
       emr::kExtTextOutW,
       2,
       Utf16Bytes(u"\uF04A\uF021\uF0FC"),
       3,
       {5, 6, 7},
       u"☺\U0001F589✓",
       {10, 12, 0, 14},
       u"Wingdings"},
      {"Webdings", emr::kExtTextOutA, 2, {0x21}, 1, {5}, u"\U0001F577", {10, 0}, u"Webdings"},
      {"other symbol faces keep their codes", emr::kExtTextOutA, 2, {'a'}, 1, {}, u"a", {}, u"Marlett"},
      {"Windows-1252", emr::kExtTextOutA, 0, {0x80, 'a', 0x93}, 3, {}, u"€a“", {}},
      {"Shift-JIS, one advance per byte",
       emr::kExtTextOutA,
       128,
       {0x93, 0xFA, 'x', 0x96, 0x7B},
       5,
       {6, 4, 5, 7, 5},
       u"日x本",
       {20, 10, 24}},
  };
  for (const TCase& c : cases) {
    TEmfBuilder builder;
    // Font object 1 must be selected before the text record, or the face and size checks would see
    // no font.
    builder.Add(emr::kExtCreateFontIndirectW, Font(-12, c.CharSet, c.Face))
        .Add(emr::kSelectObject, TRecordFields().U32(1))
        .Add(c.Record, TextOut({30, 40}, c.Bytes, c.Chars, c.Dx));
    TRecordingCanvas canvas;
    Play(builder.Bytes(), canvas);
    const auto texts = canvas.Of(TKind::DrawText);
    ASSERT_EQ(texts.size(), 1u) << c.Name;
    EXPECT_EQ(texts[0]->Text, c.Text) << c.Name;
    EXPECT_EQ(texts[0]->Advances, c.Advances) << c.Name;
    // The face reported to the canvas is the UTF-8 form of the face in the record.
    EXPECT_EQ(texts[0]->Font.Face, Utf16ToUtf8(c.Face)) << c.Name;
    EXPECT_NEAR(texts[0]->Font.Size, 24, kTolerance) << c.Name;
  }
  // The small text record: bytes, no rectangle.
  TEmfBuilder builder;
  // Fields: position (5, 5), 2 characters, options 0x300, graphics mode 1, scales 1 and 1, then
  // the two bytes padded to four.
  builder.Add(emr::kSmallTextOut,
              TRecordFields().I32s({5, 5}).U32(2).U32(0x300).U32(1).F32(1).F32(1).Bytes({'o', 'k', 0, 0}));
  TRecordingCanvas canvas;
  Play(builder.Bytes(), canvas);
  ASSERT_EQ(canvas.Of(TKind::DrawText).size(), 1u);
  EXPECT_EQ(canvas.Of(TKind::DrawText)[0]->Text, u"ok");
}

// Each case asks for a source rectangle in the record's own coordinates and expects the row range
// the player passes for the decoded bitmap.
TEST(EmfPlayer, BitmapRecordsTakeTheirSourceRowsTheRightWayUp) {
  // The source rectangle of a bottom-up bitmap counts rows from the bottom.
  struct TCase {
    bool TopDown;
    TRect Asked;
    TRect Source;
  };
  // For a 2-row bottom-up bitmap, asked row 0 is the bottom row, stored as row 1, so {0,0,2,1}
  // becomes {0,1,2,2}. A top-down bitmap keeps the rectangle. Asked {1,1,2,2} becomes {1,0,2,1}.
  for (const TCase& c : {TCase{false, {0, 0, 2, 1}, {0, 1, 2, 2}}, TCase{true, {0, 0, 2, 1}, {0, 0, 2, 1}},
                         TCase{false, {1, 1, 2, 2}, {1, 0, 2, 1}}}) {
    TEmfBuilder builder;
    builder.Add(emr::kStretchDiBits, StretchDiBits({10, 10}, {20, 10}, c.Asked, SmallDib(c.TopDown)));
    TRecordingCanvas canvas;
    Play(builder.Bytes(), canvas);
    const auto bitmaps = canvas.Of(TKind::DrawBitmap);
    ASSERT_EQ(bitmaps.size(), 1u);
    EXPECT_EQ(bitmaps[0]->Source, c.Source) << c.TopDown;
    EXPECT_EQ(bitmaps[0]->Bitmap->Width(), 2);
    // The destination (10, 10) with size 20 by 10 scales to corners (20, 20), (60, 20) and (20,
    // 40), whatever the source rectangle.
    EXPECT_EQ(bitmaps[0]->TopLeft, (TPointF{20, 20}));
    EXPECT_EQ(bitmaps[0]->TopRight, (TPointF{60, 20}));
    EXPECT_EQ(bitmaps[0]->BottomLeft, (TPointF{20, 40}));
  }
  // A record may carry only some scan lines of the bitmap its header
  // describes: here the bottom two of four.
  {
    const test::TBytes dib = SmallDib(false);
    test::TBytes header(dib.begin(), dib.begin() + 40);
    // Byte 8 of the 40-byte info header is the height field. Setting it to 4 describes four rows
    // while only two rows of bits follow.
    header[8] = 4;  // four rows high
    const test::TBytes rows(dib.begin() + 40, dib.end());
    TRecordFields fields = Bounds();
    // Fields: destination (10, 10), source (0, 0) size 2 by 2, header at 76 of 40 bytes, bits at
    // 116, usage 0, start scan 0 and 2 scan lines.
    fields.I32s({10, 10, 0, 0, 2, 2}).U32(76).U32(40).U32(116).U32(std::uint32_t(rows.size())).U32(0).U32(0).U32(2);
    TEmfBuilder builder;
    builder.Add(emr::kSetDiBitsToDevice, fields.Bytes(header).Bytes(rows));
    TRecordingCanvas canvas;
    Play(builder.Bytes(), canvas);
    const auto bitmaps = canvas.Of(TKind::DrawBitmap);
    ASSERT_EQ(bitmaps.size(), 1u);
    // Only the two rows carried are used, so the bitmap is 2 high. Its bottom is at y 10 + 2
    // units, which is 24 after scaling.
    EXPECT_EQ(bitmaps[0]->Bitmap->Height(), 2);
    EXPECT_EQ(bitmaps[0]->Source, (TRect{0, 0, 2, 2}));
    EXPECT_EQ(bitmaps[0]->BottomLeft, (TPointF{20, 24}));
  }
  // A block transfer without a source paints with the brush.
  TEmfBuilder builder;
  TRecordFields blit = Bounds();
  // Destination (10, 10) size 20 by 20, a pattern-copy operation, source corner (0, 0) and an
  // identity transform.
  blit.I32s({10, 10, 20, 20}).U32(kPatCopy).I32s({0, 0}).F32(1).F32(0).F32(0).F32(1).F32(0).F32(0);
  // Background colour, usage and all four bitmap offsets and sizes are zero, so there is no source
  // bitmap.
  blit.U32(0).U32(0).U32(0).U32(0).U32(0).U32(0);
  builder.Add(emr::kCreateBrushIndirect, TRecordFields().U32(1).U32(0).U32(RGBColor(1, 2, 3)).U32(0))
      .Add(emr::kSelectObject, TRecordFields().U32(1))
      .Add(emr::kBitBlt, blit);
  TRecordingCanvas canvas;
  Play(builder.Bytes(), canvas);
  ASSERT_EQ(canvas.Of(TKind::FillPath).size(), 1u);
  EXPECT_EQ(canvas.Of(TKind::FillPath)[0]->Fill.Color, RGBColor(1, 2, 3));
  // The 20-unit square at (10, 10) scales to (20, 20)-(60, 60).
  EXPECT_EQ(test::PathBounds(canvas.Of(TKind::FillPath)[0]->Path), (TRectF{20, 20, 60, 60}));
}

// The colours of a bitmap's row, as 0xRRGGBB, at the given columns.
std::vector<std::uint32_t> RowColours(const TBitmap& Bitmap, int Y, std::vector<int> Columns) {
  std::vector<TBGRA> pixels(Columns.size());
  // Reads only the listed columns of row Y in one call.
  TRowReader(Bitmap).Read(Y, Columns.data(), int(Columns.size()), pixels.data());
  std::vector<std::uint32_t> colours;
  // The mask keeps the low 24 bits and drops the fourth channel.
  for (const TBGRA pixel : pixels) colours.push_back(pixel & 0xFFFFFF);
  return colours;
}

TEST(EmfPlayer, BitmapRecordsReadTheirBitsFromTheBitsOffset) {
  // An 8 x 2 bitmap of 1 bit a pixel, top row half black then half white,
  // bottom row the other way round, whose header block holds 260 bytes of
  // 0xFF behind the header and colour table (read as bits, they would make
  // every pixel white). Each record drawing it reaches the bits through its
  // bits offset; the destination is 8 x 2 logical units, 16 x 4 pixels.
  test::TBmpLayout layout;
  layout.Width = 8;
  layout.Height = 2;
  layout.BitCount = 1;
  layout.Palette = {TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}};
  layout.Pixels = test::PackRows(1, {{0, 0, 0, 0, 1, 1, 1, 1}, {1, 1, 1, 1, 0, 0, 0, 0}});
  layout.Gap = test::TBytes(260, 0xFF);
  const test::TBytes dib = test::BuildDib(layout);
  // block is the DIB without its pixel bytes: header, colour table and the 260-byte gap. Each
  // record therefore finds the bits only through its bits offset.
  const test::TBytes block(dib.begin(), dib.end() - std::ptrdiff_t(layout.Pixels.size()));
  const test::TBytes& bits = layout.Pixels;
  const auto block_size = std::uint32_t(block.size()), bits_size = std::uint32_t(bits.size());
  constexpr std::uint32_t kWhite = 0xFFFFFF, kBlack = 0;
  constexpr std::uint32_t kEmrStretchBlt = 77, kEmrMaskBlt = 78, kEmrTransparentBlt = 116,
                          kEmrCreateDibPatternBrushPt = 94;

  // The fields of the blits from a device: destination, operation, source
  // corner and transform, background, then the bitmap's offsets at Fixed.
  const auto device_blit = [&](std::uint32_t Operation, std::uint32_t Fixed) {
    TRecordFields fields = Bounds();
    fields.I32s({10, 10, 8, 2}).U32(Operation).I32s({0, 0}).F32(1).F32(0).F32(0).F32(1).F32(0).F32(0);
    // Fields after the transform: background 0, usage 0, then header offset, header size, bits
    // offset and bits size. The bits sit right after the block, at Fixed + block_size.
    fields.U32(0).U32(0).U32(Fixed).U32(block_size).U32(Fixed + block_size).U32(bits_size);
    return fields;
  };
  const auto with_bitmap = [&](TRecordFields Fields) { return Fields.Bytes(block).Bytes(bits); };
  // StretchBlt and its kin carry the source width and height, which pushes the bitmap data to
  // offset 108 instead of BitBlt's 100.
  const auto stretched = [&](std::uint32_t Operation) {
    TRecordFields fields = device_blit(Operation, 108);
    return with_bitmap(fields.I32s({8, 2}));
  };

  struct TCase {
    const char* Name;
    std::uint32_t Type;
    TRecordFields Fields;
    TKind Drawn;
  };
  TRecordFields dib_bits = Bounds();
  // Same layout as the StretchDiBits helper, but the header block here is longer than 40 bytes, so
  // the bits offset is 80 + block_size.
  dib_bits.I32s({10, 10, 0, 0, 8, 2}).U32(80).U32(block_size).U32(80 + block_size).U32(bits_size);
  dib_bits.U32(0).U32(kSrcCopy).I32s({8, 2});
  TRecordFields to_device = Bounds();
  to_device.I32s({10, 10, 0, 0, 8, 2}).U32(76).U32(block_size).U32(76 + block_size).U32(bits_size);
  to_device.U32(0).U32(0).U32(2);
  TRecordFields mask_blit = device_blit(kSrcCopy, 128);
  // MaskBlt places the mask after the source bitmap, at 128 + block_size + bits_size. The mask
  // reuses the same bitmap, gap included.
  const std::uint32_t mask_at = 128 + block_size + bits_size;
  mask_blit.I32s({0, 0}).U32(0).U32(mask_at).U32(block_size).U32(mask_at + block_size).U32(bits_size);
  mask_blit.Bytes(block).Bytes(bits).Bytes(block).Bytes(bits);
  // TransparentBlt's operation field holds red, a colour absent from this black and white bitmap.
  // AlphaBlend's value is named as opaque by its case.
  const std::vector<TCase> cases = {
      {"StretchDIBits", emr::kStretchDiBits, with_bitmap(dib_bits), TKind::DrawBitmap},
      {"SetDIBitsToDevice", emr::kSetDiBitsToDevice, with_bitmap(to_device), TKind::DrawBitmap},
      {"BitBlt", emr::kBitBlt, with_bitmap(device_blit(kSrcCopy, 100)), TKind::DrawBitmap},
      {"StretchBlt", kEmrStretchBlt, stretched(kSrcCopy), TKind::DrawBitmap},
      {"AlphaBlend, opaque", emr::kAlphaBlend, stretched(0x00FF0000), TKind::DrawBitmap},
      {"TransparentBlt", kEmrTransparentBlt, stretched(RGBColor(255, 0, 0)), TKind::DrawMasked},
      {"MaskBlt, the mask with a gap too", kEmrMaskBlt, mask_blit, TKind::DrawMasked},
  };
  for (const TCase& c : cases) {
    TEmfBuilder builder;
    builder.Add(c.Type, c.Fields);
    TRecordingCanvas canvas;
    Play(builder.Bytes(), canvas);
    const auto drawn = canvas.Of(c.Drawn);
    ASSERT_EQ(drawn.size(), 1u) << c.Name;
    const TBitmap& bitmap = *drawn[0]->Bitmap;
    if (c.Drawn == TKind::DrawBitmap) {
      // Drawn unscaled, columns 0 to 3 of the top row are black and 4 to 7 are white; the bottom
      // row is the reverse.
      EXPECT_EQ(RowColours(bitmap, 0, {0, 3, 4, 7}), (std::vector<std::uint32_t>{kBlack, kBlack, kWhite, kWhite}))
          << c.Name;
      EXPECT_EQ(RowColours(bitmap, 1, {0, 3, 4, 7}), (std::vector<std::uint32_t>{kWhite, kWhite, kBlack, kBlack}))
          << c.Name;
      continue;
    }
    // Sampled onto the 16 x 4 pixels; the mask says what is drawn (0).
    ASSERT_EQ(bitmap.Width(), 16) << c.Name;
    EXPECT_EQ(RowColours(bitmap, 0, {0, 15}), (std::vector<std::uint32_t>{kBlack, kWhite})) << c.Name;
    EXPECT_EQ(RowColours(bitmap, 3, {0, 15}), (std::vector<std::uint32_t>{kWhite, kBlack})) << c.Name;
    const TBitmap& mask = *drawn[0]->Mask;
    const bool masked = c.Type == kEmrMaskBlt;
    // With MaskBlt the mask is the same picture, so its black top-left reads 255 and its white
    // pixels 0. With TransparentBlt no pixel is red, so every mask value checked is 0.
    EXPECT_EQ(mask.ScanLine(0)[0], masked ? 255 : 0) << c.Name;
    EXPECT_EQ(mask.ScanLine(0)[15], 0) << c.Name;
    EXPECT_EQ(mask.ScanLine(3)[0], 0) << c.Name;
  }

  // Pattern brushes, also the monochrome kind.
  for (const std::uint32_t type : {kEmrCreateDibPatternBrushPt, std::uint32_t{emr::kCreateMonoBrush}}) {
    TRecordFields brush;
    // Fields: brush index 1, usage 0, header at 32, header size, bits at 32 + block_size and bits
    // size. The bits come right after the block.
    brush.U32(1).U32(0).U32(32).U32(block_size).U32(32 + block_size).U32(bits_size).Bytes(block).Bytes(bits);
    TEmfBuilder builder;
    builder.Add(type, brush).Add(emr::kSelectObject, TRecordFields().U32(1));
    builder.Add(emr::kRectangle, TRecordFields().I32s({0, 0, 50, 50}));
    TRecordingCanvas canvas;
    Play(builder.Bytes(), canvas);
    const auto fills = canvas.Of(TKind::FillPath);
    ASSERT_EQ(fills.size(), 1u) << type;
    ASSERT_TRUE(fills[0]->Fill.Pattern) << type;
    // The pattern keeps the bitmap's top row: black at column 0 and white at column 7.
    EXPECT_EQ(RowColours(*fills[0]->Fill.Pattern, 0, {0, 7}), (std::vector<std::uint32_t>{kBlack, kWhite})) << type;
  }
}

// The region is given in reference pixels and ignores the window and viewport mapping, so the
// viewport extent of 10 has no effect on it.
TEST(EmfPlayer, ClipRegionsAreInReferencePixels) {
  TEmfBuilder builder;
  TRecordFields region;
  // Fields: the size of the data that follows (a 32-byte header plus 16 bytes of rectangle), mode
  // 5, then a header of size 32, type 1, one rectangle of 16 bytes, bounds and the rectangle.
  region.U32(32 + 16).U32(5).U32(32).U32(1).U32(1).U32(16).I32s({10, 10, 30, 20}).I32s({10, 10, 30, 20});
  builder.Add(emr::kSetMapMode, TRecordFields().U32(8))
      .Add(emr::kSetViewportExtEx, TRecordFields().I32s({10, 10}))
      .Add(emr::kExtSelectClipRgn, region)
      .Add(emr::kPolygon16, Triangle(0, 0));
  TRecordingCanvas canvas;
  Play(builder.Bytes(), canvas);
  const auto* fill = canvas.Of(TKind::FillPath).at(0);
  ASSERT_TRUE(fill->Clip);
  // The region rectangle {10, 10, 30, 20} in reference pixels is only scaled by 2, giving {20, 20,
  // 60, 40}.
  EXPECT_EQ(test::PathBounds(fill->Clip->Path), (TRectF{20, 20, 60, 40}));
}

TEST(EmfPlayer, PathRecordsBuildOneShape) {
  TEmfBuilder builder;
  // Between BeginPath and EndPath the polygons only add figures. The single canvas call comes from
  // FillPath, and it holds both three-point figures.
  builder.Add(emr::kBeginPath)
      .Add(emr::kPolygon16, Triangle(0, 0))
      .Add(emr::kPolygon16, Triangle(20, 20))
      .Add(emr::kEndPath)
      .Add(emr::kFillPath, Bounds());
  TRecordingCanvas canvas;
  Play(builder.Bytes(), canvas);
  ASSERT_EQ(canvas.Calls.size(), 1u);
  EXPECT_EQ(test::FigureSizes(canvas.Calls[0].Path), (std::vector<std::size_t>{3, 3}));
}

TEST(EmfPlayer, CommentsAndUnknownRecordsArePassedOver) {
  TEmfBuilder builder;
  // A comment carrying EMF+ records, written beside the classic ones.
  builder.Add(emr::kComment, TRecordFields().U32(16).U32(0x2B464D45).U32(0x4001).U32(12).U32(12))
      .Add(999, TRecordFields().U32(7))
      .Add(emr::kPolygon16, Triangle(0, 0));
  TRecordingCanvas canvas;
  Play(builder.Bytes(), canvas);
  EXPECT_EQ(canvas.Of(TKind::FillPath).size(), 1u);
}

// Damage ----------------------------------------------------------------------

TEST(EmfPlayer, DamagedRecordsEndPlayingQuietly) {
  // A record of Fields, whose size says Size (or the truth).
  const auto record = [](std::uint32_t Type, const TRecordFields& Fields, std::optional<std::uint32_t> Size = {}) {
    // The builder adds the valid Triangle records around this one; AddRaw inserts these bytes
    // without fixing them. Size defaults to the true length, the 8-byte header plus the fields.
    return TRecordFields()
        .U32(Type)
        .U32(Size.value_or(std::uint32_t(8 + Fields.Data().size())))
        .Bytes(Fields.Data())
        .Data();
  };
  struct TCase {
    const char* Name;
    std::vector<std::uint8_t> Damage;
    // Whether the triangle after the damage is drawn: a record that does
    // not fit its own fields is passed over; one that does not fit the data
    // ends the playing.
    bool LaterDrawn;
  };
  const TCase cases[] = {
      {"a record size of 0", record(emr::kPolygon16, Triangle(0, 0), 0), false},
      {"a record size below the record header", record(emr::kPolygon16, {}, 4), false},
      {"a record larger than the data", record(emr::kPolygon16, Triangle(0, 0), 0xFFFFFFF0), false},
      {"more points than the record holds", record(emr::kPolygon16, Bounds().U32(0x40000000).U32(0).U32(0)), true},
      {"more polygons than the record holds",
       record(emr::kPolyPolygon16, Bounds().U32(0xFFFFFFFF).U32(3).U32(3).U32(0)), true},
      {"polygon counts beyond the point count",
       record(emr::kPolyPolygon16, Bounds().U32(1).U32(1).U32(3).I16(0).I16(0).I16(5).I16(5).U32(0)), true},
      {"text beyond the record", record(emr::kExtTextOutW, TextOut({0, 0}, {}, 0x7FFFFFFF, {})), true},
      {"a bitmap beyond the record", record(emr::kStretchDiBits, StretchDiBits({0, 0}, {5, 5}, {0, 0, 2, 2}, {})),
       true},
      {"a region beyond the record", record(emr::kExtSelectClipRgn, TRecordFields().U32(0x1000).U32(1)), true},
  };
  for (const TCase& c : cases) {
    TEmfBuilder builder;
    builder.Add(emr::kPolygon16, Triangle(0, 0)).AddRaw(c.Damage).Add(emr::kPolygon16, Triangle(50, 50));
    TRecordingCanvas canvas;
    Play(builder.Bytes(), canvas);
    // The first triangle is always drawn, so the count is 2 when the later one is drawn and 1
    // otherwise.
    EXPECT_EQ(canvas.Of(TKind::FillPath).size(), c.LaterDrawn ? 2u : 1u) << c.Name;
  }
}

TEST(EmfPlayer, TruncatedFilesAndRandomRecordsPlayQuietly) {
  // Each call to Bytes appears to add a 20-byte end record. Subtracting it marks where the last
  // added record ends within the full file.
  constexpr std::size_t kEndRecordSize = 20;
  TEmfBuilder builder;
  builder.Add(emr::kCreatePen, TRecordFields().U32(1).U32(0).I32s({3, 0}).U32(0))
      .Add(emr::kSelectObject, TRecordFields().U32(1))
      .Add(emr::kPolygon16, Triangle(0, 0));
  // first_end, bitmap_end and second_end are the offsets at which the first triangle, the bitmap
  // and the second triangle end.
  const std::size_t first_end = builder.Bytes().size() - kEndRecordSize;
  builder.Add(emr::kStretchDiBits, StretchDiBits({10, 10}, {20, 10}, {0, 0, 2, 2}, SmallDib(false)));
  const std::size_t bitmap_end = builder.Bytes().size() - kEndRecordSize;
  builder.Add(emr::kPolygon16, Triangle(50, 50));
  const std::vector<std::uint8_t> whole = builder.Bytes();
  const std::size_t second_end = whole.size() - kEndRecordSize;
  // Cut anywhere: what lies wholly before the cut is drawn, nothing else.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    TRecordingCanvas canvas;
    // A cut at size keeps bytes [0, size); a cut of 0 plays nothing.
    Play({whole.begin(), whole.begin() + std::ptrdiff_t(size)}, canvas);
    // Counts each triangle as drawn once the cut reaches the end of its record. The pen record
    // before it draws nothing.
    EXPECT_EQ(canvas.Of(TKind::FillPath).size(), std::size_t(size >= first_end) + std::size_t(size >= second_end))
        << size;
    EXPECT_EQ(canvas.Of(TKind::DrawBitmap).size(), std::size_t(size >= bitmap_end)) << size;
  }
  // Random bytes behind a valid header.
  std::mt19937 random(1234);
  for (int run = 0; run < 200; ++run) {
    // The first 108 bytes of the built file serve as the header, and 2048 random bytes follow as
    // records.
    std::vector<std::uint8_t> bytes(whole.begin(), whole.begin() + 108);
    for (int i = 0; i < 2048; ++i) bytes.push_back(std::uint8_t(random()));
    TRecordingCanvas canvas;
    Play(bytes, canvas);
    // Whatever the random records draw, every path point must have finite coordinates; the sum is
    // finite only when both x and y are.
    for (const auto& call : canvas.Calls)
      for (const TPointF point : test::PathPoints(call.Path)) ASSERT_TRUE(std::isfinite(point.X + point.Y));
  }
}

}  // namespace
}  // namespace dov
