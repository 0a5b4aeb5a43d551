/*
 * Feeds metafile bytes built in memory to TMetafile::LoadFromStream and checks the kind detected,
 * the size in hundredths of a millimetre and in pixels, and the records kept. Every malformed
 * input must raise EInvalidGraphic with one shared message.
 */
#include <gtest/gtest.h>

#include "imaging/Errors.h"
#include "imaging/Metafile.h"
#include "imaging/Screen.h"
#include "imaging/Streams.h"
#include "tests/support/MetafileBuilder.h"

namespace dov {
namespace {

void Load(TMetafile& Metafile, const std::vector<std::uint8_t>& Bytes) {
  TCustomMemoryStream stream(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
  Metafile.LoadFromStream(stream);
}

TEST(Metafile, PlaceableSizeIsInHundredthsOfAMillimetre) {
  struct Case {
    int left, top, right, bottom, inch, mm_width, mm_height;
  };
  // Size is extent times 2540 over units per inch: 1440 over 1440 gives 2540, 200 over 1000 gives
  // 508, and units per inch 0 behaves like 96, so 96 units give 2540.
  for (const Case& c : {Case{0, 0, 1440, 720, 1440, 2540, 1270}, Case{10, 20, 106, 116, 0, 2540, 2540},
                        Case{-100, -50, 100, 50, 1000, 508, 254}}) {
    TMetafile metafile;
    Load(metafile, test::PlaceableMetafile(c.left, c.top, c.right, c.bottom, c.inch));
    EXPECT_FALSE(metafile.Enhanced());
    EXPECT_EQ(metafile.MMWidth(), c.mm_width);
    EXPECT_EQ(metafile.MMHeight(), c.mm_height);
    EXPECT_EQ(metafile.Records().size(), 24u);  // the records behind the 22-byte header
  }
  TMetafile metafile;
  Load(metafile, test::PlaceableMetafile(0, 0, 1440, 720, 1440));
  // 2540 hundredths is one inch, so the width is the screen's PixelsPerInch and the half-inch
  // height is half of it.
  EXPECT_EQ(metafile.Width(), ScreenInfo().PixelsPerInch);
  EXPECT_EQ(metafile.Height(), ScreenInfo().PixelsPerInch / 2);
}

TEST(Metafile, EnhancedContentIsRecognisedWhateverTheName) {
  TMetafile metafile;
  Load(metafile, test::EnhancedMetafile(0, 0, 2540, 1270));
  EXPECT_TRUE(metafile.Enhanced());
  EXPECT_EQ(metafile.MMWidth(), 2540);
  EXPECT_EQ(metafile.MMHeight(), 1270);
  EXPECT_EQ(metafile.Records().size(), 128u);
}

TEST(Metafile, RefusesAnythingElseWithTheMetafileText) {
  auto short_placeable = test::PlaceableMetafile(0, 0, 10, 10, 96);
  short_placeable.resize(21);
  auto short_enhanced = test::EnhancedMetafile(0, 0, 10, 10);
  short_enhanced.resize(100);  // exactly 100 bytes is not enough for an enhanced metafile
  // Refused in turn: no bytes, too few for any header, a bad placeable checksum, one byte short of
  // the 22-byte header, an enhanced file cut to 100 bytes, and a declared size beyond the data.
  const std::vector<std::vector<std::uint8_t>> refused = {
      {},
      {1, 2, 3},
      test::PlaceableMetafile(0, 0, 10, 10, 96, /*BadChecksum=*/true),
      short_placeable,
      short_enhanced,
      test::EnhancedMetafile(0, 0, 10, 10, /*DeclaredSize=*/100000),
  };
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

}  // namespace
}  // namespace dov
