/*
 * Checks how TIcon reads icon files built in memory by the test helpers. It covers refusing a bad
 * directory, picking one image to suit the screen's depth and icon size, passing over unusable
 * entries, drawing through a canvas that records each call, and building the transparency mask.
 * Each test loads bytes through Load into a TIcon and inspects the chosen image, its bitmaps or
 * what reached TRecordingCanvas. Some tests change the global screen info through the fixture's
 * Screen helper, and TearDown resets it after every test, so any such change must come before the
 * icon is loaded.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/BitmapPixels.h"
#include "imaging/Canvas.h"
#include "imaging/Errors.h"
#include "imaging/Messages.h"
#include "imaging/Screen.h"
#include "imaging/Streams.h"
#include "imaging/bmp_ico/Icon.h"
#include "tests/support/BmpBuilder.h"

namespace dov {
namespace {

using test::TBmpLayout;
using test::TBytes;
using test::TIcoImage;
using test::TPixelRows;

// Remembers what was drawn on it.
class TRecordingCanvas : public TCanvas {
 public:
  // Keeps the position and the addresses of the image and mask passed to DrawMasked, so a test can
  // compare them with the icon's own Image() and Mask() pointers. The addresses only stay
  // meaningful while the icon still holds those bitmaps.
  struct TMaskedDraw {
    int X, Y;
    const TBitmap* Image;
    const TBitmap* Mask;
  };
  std::vector<TMaskedDraw> Draws;

  // A fixed 1000 x 1000 clip keeps any test drawing inside it. The other painting calls do nothing
  // because the tests only look at DrawMasked, and StretchDraw fails the test outright.
  TRect ClipRect() const override { return Rect(0, 0, 1000, 1000); }
  void LineTo(int, int) override {}
  void Ellipse(int, int, int, int) override {}
  void StretchDraw(const TRect&, const TBitmap&) override { ADD_FAILURE() << "icons are never stretched"; }
  void DrawMasked(int X, int Y, const TBitmap& Image, const TBitmap& Mask) override {
    Draws.push_back({X, Y, &Image, &Mask});
  }
  void FillPath(const TPath&, TFillRule, const TFill&) override {}
  void StrokePath(const TPath&, const TStroke&) override {}
  void DrawText(TPointF, std::u16string_view, const TFont&, TColor, std::span<const double>) override {}
  TTextExtent MeasureText(std::u16string_view, const TFont&) override { return {}; }
  void DrawBitmap(const TBitmap&, const TRect&, TPointF, TPointF, TPointF, TRasterOperation) override {}
  void SetClipPath(const TPath*, TFillRule) override {}
};

// Builds Height rows of Width equal values, for example Filled(2, 3, 0) gives three rows of {0,
// 0}. It serves both for colour pixels and for AND masks.
TPixelRows Filled(int Width, int Height, std::uint32_t Value) {
  return TPixelRows(std::size_t(Height), std::vector<std::uint32_t>(std::size_t(Width), Value));
}

// A square icon image of the given depth: indexed ones with a grey palette,
// all pixels the same value, no transparent pixel unless AndMask says so.
TIcoImage SquareImage(int Size, std::uint16_t BitCount, std::uint32_t Value = 1, TPixelRows AndMask = {}) {
  TBmpLayout layout;
  layout.Width = Size;
  layout.Height = Size;
  layout.BitCount = BitCount;
  // Depths up to 8 get 2^BitCount palette entries, for example 16 for 4 bits, all the same grey.
  // 32-bit images get no palette, so Value is then the pixel itself.
  if (BitCount <= 8) layout.Palette.assign(std::size_t{1} << BitCount, TRGBQuad{7, 7, 7, 0});
  layout.Pixels = test::PackRows(BitCount, Filled(Size, Size, Value));
  if (AndMask.empty()) AndMask = Filled(Size, Size, 0);
  TIcoImage image;
  // The directory entry stores each side in one byte, so only sizes up to 255 fit; the sizes used
  // here are 16, 32 and 48.
  image.EntryWidth = std::uint8_t(Size);
  image.EntryHeight = std::uint8_t(Size);
  image.Data = test::IconDib(layout, AndMask);
  return image;
}

void Load(const TBytes& Bytes, TIcon& Icon) {
  // The stream is built over the vector's data, so Bytes must stay alive until LoadFromStream
  // returns.
  TCustomMemoryStream stream(Bytes.data(), std::int64_t(Bytes.size()));
  Icon.LoadFromStream(stream);
}

// Copies Width bytes from each row, top row first, into one vector. This assumes one byte per mask
// pixel, the 8-bit mask format asserted in the drawing test.
std::vector<std::uint8_t> MaskBytes(const TBitmap& Mask) {
  std::vector<std::uint8_t> bytes;
  for (int y = 0; y < Mask.Height(); ++y) bytes.insert(bytes.end(), Mask.ScanLine(y), Mask.ScanLine(y) + Mask.Width());
  return bytes;
}

class IconTest : public testing::Test {
 protected:
  // Resetting to a default TScreenInfo keeps a screen chosen by one test from affecting the image
  // choice in the next.
  void TearDown() override { SetScreenInfo(TScreenInfo{}); }
  // Sets the screen depth and system icon size that the image choice is checked against. Each case
  // calls it before Load.
  static void Screen(int BitsPerPixel, int IconSize) {
    TScreenInfo info;
    info.BitsPerPixel = BitsPerPixel;
    info.IconWidth = info.IconHeight = IconSize;
    SetScreenInfo(info);
  }
};

// A failed load must raise EInvalidGraphic with kInvalidIcon and leave the earlier 16-pixel,
// one-image icon exactly as it was.
TEST_F(IconTest, RefusesAMissingOrWrongDirectoryAndKeepsWhatItHad) {
  TIcon icon;
  Load(test::BuildIco({SquareImage(16, 4)}), icon);
  struct TCase {
    const char* Name;
    TBytes Bytes;
  };
  // The cases are no bytes at all, a header too short to hold the directory, and a well-formed
  // file whose type field is 2, passed as BuildIco's second argument.
  const std::vector<TCase> cases = {
      {"empty", {}}, {"five bytes", {0, 0, 1, 0, 1}}, {"cursor type", test::BuildIco({SquareImage(16, 4)}, 2)}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      Load(c.Bytes, icon);
      ADD_FAILURE() << "loaded";
    } catch (const EInvalidGraphic& error) {
      EXPECT_EQ(error.Message(), Messages::kInvalidIcon);
    }
    EXPECT_EQ(icon.ImageCount(), 1);
    EXPECT_EQ(icon.Width(), 16);
  }

  // Type 0 is accepted; nothing else is checked when loading.
  Load({0, 0, 0, 0, 9, 0}, icon);
  // The six bytes claim 9 images with no entries behind them. The count is kept and Empty() is
  // false, yet no image can be used, so Width() is 0.
  EXPECT_EQ(icon.IconType(), 0);
  EXPECT_EQ(icon.ImageCount(), 9);
  EXPECT_FALSE(icon.Empty());
  EXPECT_EQ(icon.Width(), 0);
}

TEST_F(IconTest, ChoosesTheImageThatSuitsTheScreen) {
  // Directory bit counts are left 0: the depth comes from each image itself.
  const TBytes file = test::BuildIco({SquareImage(16, 4), SquareImage(16, 8), SquareImage(32, 4), SquareImage(32, 8),
                                      SquareImage(32, 32), SquareImage(48, 8), SquareImage(48, 32)});
  struct TCase {
    int ScreenBits, IconSize, Chosen;
  };
  // Worked cases: {8, 32, 3} looks at the 32-pixel images at indices 2, 3 and 4 (depths 4, 8 and
  // 32) and takes 3, the deepest not above 8 bits. In {1, 16, 0} both 16-pixel images are deeper
  // than 1 bit, so the 4-bit one at index 0 wins. In {8, 24, 3}, 16 and 32 are both 8 away from
  // 24, so the 32-pixel images are used and index 3 is again the deepest one that fits.
  const std::vector<TCase> cases = {
      {8, 32, 3}, {32, 32, 4}, {32, 16, 1}, {8, 48, 5}, {32, 48, 6}, {4, 32, 2},  // nothing deeper than the screen
      {1, 16, 0},                                                                 // all too deep: the shallowest
      {8, 24, 3},                                                                 // 16 and 32 equally near: the larger
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ScreenBits << " bits, icons of " << c.IconSize);
    Screen(c.ScreenBits, c.IconSize);
    TIcon icon;
    Load(file, icon);
    EXPECT_EQ(icon.ChosenImage(), c.Chosen);
    // Indices 0 and 1 are the 16-pixel images, 2 to 4 the 32-pixel ones and 5 to 6 the 48-pixel
    // ones, in the order given to BuildIco.
    const int size = c.Chosen < 2 ? 16 : c.Chosen < 5 ? 32 : 48;
    EXPECT_EQ(icon.Width(), size);
    EXPECT_EQ(icon.Height(), size);
    // Mirrors the depth of each image in file order, so the chosen bitmap's depth confirms that
    // the right entry was decoded.
    const int bits[] = {4, 8, 4, 8, 32, 8, 32};
    ASSERT_NE(icon.Image(), nullptr);
    EXPECT_EQ(icon.Image()->BitsPerPixel(), bits[c.Chosen]);
  }
}

TEST_F(IconTest, PassesOverImagesItCannotUse) {
  TIcoImage outside = SquareImage(32, 32);
  // An offset of 1 MiB points far past the end of the built file.
  outside.Offset = 1 << 20;
  TIcoImage png = SquareImage(32, 32);
  // Replacing the data with these bytes means the entry no longer starts with a bitmap header.
  png.Data = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  TIcoImage broken = SquareImage(32, 32);
  broken.Data[0] = 41;  // unknown header size
  TIcoImage too_long = SquareImage(32, 32);
  // The directory claims 4096 more bytes than the entry's data holds.
  too_long.Bytes = std::uint32_t(too_long.Data.size() + 4096);
  // Run-length coding lets a few bytes claim a huge image.
  TBmpLayout huge_layout;
  // 30000 x 30000 at 8 bits would be 900,000,000 pixel bytes, claimed by two bytes of run-length
  // data.
  huge_layout.Width = huge_layout.Height = 30000;
  huge_layout.BitCount = 8;
  huge_layout.Compression = test::kBiRle8;
  huge_layout.Palette.resize(2);
  huge_layout.Pixels = {0, 1};
  TIcoImage huge;
  huge.Data = test::IconDib(huge_layout, {});

  TIcon icon;
  // With the default screen info, index 5 (32 pixels, 8 bits) is chosen and the five damaged
  // entries before it are passed over.
  Load(test::BuildIco({outside, png, broken, too_long, huge, SquareImage(32, 8), SquareImage(16, 4)}), icon);
  EXPECT_EQ(icon.ChosenImage(), 5);
  EXPECT_EQ(icon.Width(), 32);

  // Nothing usable: no size, nothing drawn.
  Load(test::BuildIco({outside, png, broken, huge}), icon);
  // With no usable entry the choice is -1, both bitmaps are null, and Draw below paints nothing
  // instead of failing.
  EXPECT_EQ(icon.ChosenImage(), -1);
  EXPECT_EQ(icon.Width(), 0);
  EXPECT_EQ(icon.Height(), 0);
  EXPECT_EQ(icon.Image(), nullptr);
  EXPECT_EQ(icon.Mask(), nullptr);
  TRecordingCanvas canvas;
  icon.Draw(canvas, Rect(0, 0, 100, 100));
  EXPECT_TRUE(canvas.Draws.empty());
}

TEST_F(IconTest, DrawsAtItsOwnSizeInTheTopLeftCorner) {
  TIcon icon;
  Load(test::BuildIco({SquareImage(32, 8)}), icon);
  TRecordingCanvas canvas;
  // The icon goes at the rect's top-left corner (7, 9) at its own 32-pixel size, whatever the
  // rect's far corner.
  icon.Draw(canvas, Rect(7, 9, 640, 480));
  ASSERT_EQ(canvas.Draws.size(), 1u);
  EXPECT_EQ(canvas.Draws[0].X, 7);
  EXPECT_EQ(canvas.Draws[0].Y, 9);
  EXPECT_EQ(canvas.Draws[0].Image, icon.Image());
  EXPECT_EQ(canvas.Draws[0].Mask, icon.Mask());
  EXPECT_EQ(canvas.Draws[0].Image->Width(), 32);
  EXPECT_EQ(canvas.Draws[0].Mask->Width(), 32);
  // The mask is 8-bit, one byte per pixel, which MaskBytes relies on.
  EXPECT_EQ(canvas.Draws[0].Mask->PixelFormat(), TPixelFormat::pf8bit);
}

TEST_F(IconTest, MasksComeFromTheAndBitsOrTheAlphaBytes) {
  // 10 x 2, so each mask row spans two bytes.
  const TPixelRows and_mask = {{1, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {0, 1, 0, 0, 0, 0, 0, 0, 1, 1}};
  std::vector<std::uint8_t> from_and;
  // Each AND bit of 1 is expected as 255 and each 0 as 0, top row first, as and_mask is written.
  for (const auto& row : and_mask)
    for (std::uint32_t bit : row) from_and.push_back(bit ? 255 : 0);

  // Builds a 10 x 2 image of the given depth, always paired with the same and_mask, so only the
  // pixel data differs between cases.
  auto image = [&](std::uint16_t BitCount, const TPixelRows& Pixels) {
    TBmpLayout layout;
    layout.Width = 10;
    layout.Height = 2;
    layout.BitCount = BitCount;
    if (BitCount <= 8) layout.Palette.assign(std::size_t{1} << BitCount, TRGBQuad{1, 2, 3, 0});
    layout.Pixels = test::PackRows(BitCount, Pixels);
    TIcoImage ico;
    ico.EntryWidth = 10;
    ico.EntryHeight = 2;
    ico.Data = test::IconDib(layout, and_mask);
    return ico;
  };
  // The mask byte is 255 minus the alpha: 0x00 gives 255, 0x80 gives 127, 0xFF gives 0, 0x01 gives
  // 254 and 0x7F gives 128. The AND bits are ignored here, for example row 1, column 1 has AND bit
  // 1 yet alpha 0xFF, so it is expected as 0. In the "without alpha" case every alpha byte is 0,
  // and the AND bits give the mask.
  const TPixelRows alpha = {{0x00102030, 0x80102030, 0xFF102030, 0x01000000, 0, 0, 0, 0, 0, 0},
                            {0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000,
                             0xFF000000, 0xFF000000, 0x7F000000}};
  std::vector<std::uint8_t> from_alpha = {255, 127, 0, 254, 255, 255, 255, 255, 255, 255,
                                          0,   0,   0, 0,   0,   0,   0,   0,   0,   128};

  struct TCase {
    const char* Name;
    TIcoImage Image;
    std::vector<std::uint8_t> Expected;  // top row first
  };
  TIcoImage cut = image(4, Filled(10, 2, 3));
  // A 10-pixel mask row is two bytes padded to four, and rows are stored bottom first, so dropping
  // the last 4 bytes removes exactly the top row.
  cut.Bytes = std::uint32_t(cut.Data.size() - 4);  // the top mask row is missing
  std::vector<std::uint8_t> cut_expected(from_and);
  // The first 10 expected bytes are the top row, which becomes fully opaque (0).
  std::fill(cut_expected.begin(), cut_expected.begin() + 10, 0);
  const std::vector<TCase> cases = {
      {"4-bit with AND mask", image(4, Filled(10, 2, 3)), from_and},
      {"32-bit without alpha", image(32, Filled(10, 2, 0x00405060)), from_and},
      {"32-bit with alpha", image(32, alpha), from_alpha},
      {"missing mask rows are opaque", cut, cut_expected},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TIcon icon;
    Load(test::BuildIco({c.Image}), icon);
    ASSERT_NE(icon.Mask(), nullptr);
    EXPECT_EQ(MaskBytes(*icon.Mask()), c.Expected);
  }
}

// Reloading the source after Assign must not change the copy, so the copy holds its own data.
// Assign(nullptr) empties the target.
TEST_F(IconTest, AssignCopiesTheData) {
  TIcon source;
  Load(test::BuildIco({SquareImage(32, 8)}), source);
  TIcon copy;
  copy.Assign(&source);
  Load(test::BuildIco({SquareImage(16, 4)}), source);
  EXPECT_EQ(copy.Width(), 32);
  EXPECT_EQ(source.Width(), 16);

  copy.Assign(nullptr);
  EXPECT_TRUE(copy.Empty());
  EXPECT_EQ(copy.Width(), 0);
}

}  // namespace
}  // namespace dov
