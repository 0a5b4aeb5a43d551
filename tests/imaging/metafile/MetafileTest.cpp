/*
 * Checks how TMetafile recognises and sizes placeable and enhanced metafiles loaded from bytes,
 * and how it refuses malformed input with EInvalidGraphic. It also checks that a placeable
 * picture's bounding box survives Assign and is reset by a reload, and how Draw plays the records
 * onto a recording canvas. Each test builds its bytes with the support builders and feeds them
 * through Load. It then inspects either the metafile's reported sizes and records or the calls the
 * canvas captured.
 */
#include <gtest/gtest.h>

#include "imaging/Errors.h"
#include "imaging/Screen.h"
#include "imaging/Streams.h"
#include "imaging/metafile/Metafile.h"
#include "tests/support/MetafileBuilder.h"
#include "tests/support/RecordingCanvas.h"

namespace dov {
namespace {

// Hands LoadFromStream a memory stream built from the vector's data pointer and size. Any input
// the metafile refuses makes the load throw out of this helper.
void Load(TMetafile& Metafile, const std::vector<std::uint8_t>& Bytes) {
  TCustomMemoryStream stream(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
  Metafile.LoadFromStream(stream);
}

TEST(Metafile, PlaceableSizeIsInHundredthsOfAMillimetre) {
  struct Case {
    int left, top, right, bottom, inch, mm_width, mm_height;
  };
  // Millimetre sizes in hundredths follow from the box and the units per inch. 1440 × 720 units at
  // 1440 per inch is 1 × 0.5 inch, so 2540 × 1270. The 96 × 96 box with an inch value of 0 comes
  // out as one inch each way, so 0 is read as 96 units per inch. 200 × 100 units at 1000 per inch
  // is 0.2 × 0.1 inch, so 508 × 254.
  for (const Case& c : {Case{0, 0, 1440, 720, 1440, 2540, 1270}, Case{10, 20, 106, 116, 0, 2540, 2540},
                        Case{-100, -50, 100, 50, 1000, 508, 254}}) {
    TMetafile metafile;
    Load(metafile, test::PlaceableMetafile(c.left, c.top, c.right, c.bottom, c.inch));
    EXPECT_FALSE(metafile.Enhanced());
    EXPECT_EQ(metafile.MMWidth(), c.mm_width);
    EXPECT_EQ(metafile.MMHeight(), c.mm_height);
    // Every case expects the same count, because only the header's box and inch value differ
    // between them.
    EXPECT_EQ(metafile.Records().size(), 24u);  // the records behind the 22-byte header
  }
  TMetafile metafile;
  Load(metafile, test::PlaceableMetafile(0, 0, 1440, 720, 1440));
  // Pixel size follows the screen's resolution. The picture is one inch wide and half an inch
  // high, so it is PixelsPerInch wide and half of that high.
  EXPECT_EQ(metafile.Width(), ScreenInfo().PixelsPerInch);
  EXPECT_EQ(metafile.Height(), ScreenInfo().PixelsPerInch / 2);
}

TEST(Metafile, EnhancedContentIsRecognisedWhateverTheName) {
  TMetafile metafile;
  // Only bytes reach the loader, with no file name, so the enhanced form can only be recognised
  // from the content itself.
  Load(metafile, test::EnhancedMetafile(0, 0, 2540, 1270));
  EXPECT_TRUE(metafile.Enhanced());
  EXPECT_EQ(metafile.MMWidth(), 2540);
  EXPECT_EQ(metafile.MMHeight(), 1270);
  EXPECT_EQ(metafile.Records().size(), 128u);
}

TEST(Metafile, RefusesAnythingElseWithTheMetafileText) {
  auto short_placeable = test::PlaceableMetafile(0, 0, 10, 10, 96);
  // 21 bytes: one short of the 22-byte placeable header.
  short_placeable.resize(21);
  auto short_enhanced = test::EnhancedMetafile(0, 0, 10, 10);
  short_enhanced.resize(100);  // exactly 100 bytes is not enough for an enhanced metafile
  // The inputs are: empty input, three stray bytes, a placeable header whose checksum does not
  // match, a truncated file of each kind, and an enhanced file declaring far more bytes than it
  // holds.
  const std::vector<std::vector<std::uint8_t>> refused = {
      {},
      {1, 2, 3},
      test::PlaceableMetafile(0, 0, 10, 10, 96, /*BadChecksum=*/true),
      short_placeable,
      short_enhanced,
      test::EnhancedMetafile(0, 0, 10, 10, /*DeclaredSize=*/100000),
  };
  // Every input must throw EInvalidGraphic with the same message. A load that returns normally
  // fails the test and reports how many bytes it accepted.
  for (const auto& bytes : refused) {
    TMetafile metafile;
    try {
      Load(metafile, bytes);
      FAIL() << bytes.size() << " bytes loaded";
    } catch (const EInvalidGraphic& error) {
      EXPECT_EQ(error.Message(), "メタファイルが不正です");
    }
  }
}

TEST(Metafile, PlaceableBoxIsKeptForPlaying) {
  TMetafile placeable;
  Load(placeable, test::PlaceableMetafile(-100, -50, 100, 50, 1000));
  // The box keeps its negative origin exactly as the header gave it.
  EXPECT_EQ(placeable.Bounds(), (TRect{-100, -50, 100, 50}));
  TMetafile copy;
  copy.Assign(&placeable);
  EXPECT_EQ(copy.Bounds(), placeable.Bounds());
  Load(copy, test::EnhancedMetafile(0, 0, 10, 10));
  // Reloading the same object with an enhanced file resets the kept box to an empty rectangle.
  EXPECT_EQ(copy.Bounds(), TRect{});
}

TEST(Metafile, DrawPlaysIntoTheRectangleWithItsRightAndBottomEdgesOnePixelInside) {
  // A frame of 100 reference pixels, the triangle reaching its far corner.
  test::TEmfBuilder builder;
  builder.Add(test::emr::kPolygon16,
              test::TRecordFields().I32s({0, 0, 0, 0}).U32(3).I16(0).I16(0).I16(100).I16(0).I16(100).I16(100));
  TMetafile metafile;
  Load(metafile, builder.Bytes());
  test::TRecordingCanvas canvas;
  // The rectangle (10, 20)-(61, 71) is 51 pixels wide and high. With its right and bottom edges
  // one pixel inside, it plays as (10, 20)-(60, 70), so the triangle's far corner (100, 100) lands
  // on (60, 70).
  metafile.Draw(canvas, Rect(10, 20, 61, 71));
  const auto fills = canvas.Of(test::TRecordingCanvas::TKind::FillPath);
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(test::PathBounds(fills[0]->Path), (TRectF{10, 20, 60, 70}));
  // The clip is lifted afterwards, for either kind, and an empty rectangle
  // draws nothing.
  ASSERT_FALSE(canvas.Calls.empty());
  EXPECT_EQ(canvas.Calls.back().Kind, test::TRecordingCanvas::TKind::SetClipPath);
  // A null current clip shows that the last SetClipPath cleared the clip rather than setting a new
  // one.
  EXPECT_EQ(canvas.CurrentClip(), nullptr);
  TMetafile placeable;
  Load(placeable, test::PlaceableMetafile(0, 0, 100, 100, 96));
  test::TRecordingCanvas placeable_canvas;
  placeable.Draw(placeable_canvas, Rect(0, 0, 50, 50));
  ASSERT_FALSE(placeable_canvas.Calls.empty());
  EXPECT_EQ(placeable_canvas.Calls.back().Kind, test::TRecordingCanvas::TKind::SetClipPath);
  // A one-pixel rectangle is a playing rectangle of one point.
  test::TRecordingCanvas dot_canvas;
  // (10, 20)-(11, 21) shrinks to the single point (10, 20), so the whole triangle collapses onto
  // it.
  metafile.Draw(dot_canvas, Rect(10, 20, 11, 21));
  ASSERT_EQ(dot_canvas.Of(test::TRecordingCanvas::TKind::FillPath).size(), 1u);
  EXPECT_EQ(test::PathBounds(dot_canvas.Of(test::TRecordingCanvas::TKind::FillPath)[0]->Path),
            (TRectF{10, 20, 10, 20}));
  test::TRecordingCanvas empty_canvas;
  // A zero-width rectangle records no calls at all, not even the clip calls.
  metafile.Draw(empty_canvas, Rect(10, 10, 10, 40));
  EXPECT_TRUE(empty_canvas.Calls.empty());
}

}  // namespace
}  // namespace dov
