/*
 * Exercises TBitmap in memory: row padding, the map between pixel formats and bit depths, default
 * palettes, resizing, format conversion, size limits, copying, moving and transparent reads.
 * Pixels are written raw through ScanLine or StorePixel and read back as BGRA through TRowReader,
 * so each test checks the stored layout and the decoded colour together. MakeBGRA takes red,
 * green, blue, then an optional alpha.
 */
#include <gtest/gtest.h>

#include "imaging/Bitmap.h"
#include "imaging/BitmapPixels.h"
#include "imaging/Errors.h"

namespace dov {
namespace {

// Reads one decoded pixel; passing X's address selects that column, while the other tests pass
// nullptr to read a row from its start.
TBGRA PixelAt(const TBitmap& Bitmap, int X, int Y) {
  TBGRA color = 0;
  TRowReader(Bitmap).Read(Y, &X, 1, &color);
  return color;
}

// Each stride is the row's bits rounded up to whole bytes, then to a multiple of four: 33 pixels
// at 1 bit is 5 bytes, so 8; 3 at 15 bits is 45 bits, 6 bytes, so 8; 5 at 24 bits is 15 bytes, so
// 16.
TEST(Bitmap, RowsArePaddedToFourBytes) {
  struct Case {
    int width, bits;
    std::int64_t stride;
  };
  for (const Case& c : {Case{1, 1, 4}, Case{33, 1, 8}, Case{7, 4, 4}, Case{9, 4, 8}, Case{5, 8, 8}, Case{3, 15, 8},
                        Case{2, 16, 4}, Case{5, 24, 16}, Case{3, 32, 12}, Case{0, 24, 0}})
    EXPECT_EQ(BytesPerScanline(c.width, c.bits), c.stride) << c.width << "x" << c.bits;
}

// 48 bits has no format of its own and maps to pf24bit, and the two formats without a fixed depth
// report 15 and 24, so those do not round-trip.
TEST(Bitmap, PixelFormatsAndBitsMapBothWays) {
  for (const int bits : {1, 4, 8, 15, 16, 24, 32}) EXPECT_EQ(BitsPerPixelOf(PixelFormatOf(bits)), bits);
  EXPECT_EQ(PixelFormatOf(48), TPixelFormat::pf24bit);
  EXPECT_EQ(BitsPerPixelOf(TPixelFormat::pfCustom), 15);
  EXPECT_EQ(BitsPerPixelOf(TPixelFormat::pfDevice), 24);
}

TEST(Bitmap, IndexedFormatsStartWithTheDefaultPalette) {
  TBitmap bitmap;
  for (const auto& [format, entries] : {std::pair{TPixelFormat::pf1bit, 2u}, std::pair{TPixelFormat::pf4bit, 16u},
                                        std::pair{TPixelFormat::pf8bit, 256u}}) {
    bitmap.SetPixelFormat(format);
    EXPECT_EQ(bitmap.Palette().size(), entries);
  }
  // A direct format drops the palette, yet SetPalette still takes one there and cuts 300 entries
  // to 256.
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  EXPECT_TRUE(bitmap.Palette().empty());
  std::vector<TRGBQuad> big(300, TRGBQuad{1, 2, 3, 0});
  bitmap.SetPalette(big);
  EXPECT_EQ(bitmap.Palette().size(), 256u);
}

// A fresh bitmap stores 24-bit pixels, so byte 3 of row 1 is the blue byte of its second pixel;
// growing keeps it and the new corner reads black.
TEST(Bitmap, ResizingKeepsTheSharedPixelsAndZeroesTheNewOnes) {
  TBitmap bitmap;
  bitmap.SetSize(2, 2);
  bitmap.ScanLine(1)[3] = 0x11;  // pixel (1,1), blue
  bitmap.SetSize(3, 3);
  EXPECT_EQ(PixelAt(bitmap, 1, 1), MakeBGRA(0, 0, 0x11));
  EXPECT_EQ(PixelAt(bitmap, 2, 2), MakeBGRA(0, 0, 0));
}

TEST(Bitmap, ChangingTheFormatConvertsThePixels) {
  TBitmap bitmap;
  bitmap.SetSize(2, 1);
  StorePixel(bitmap.ScanLine(0), 0, TPixelFormat::pf24bit, {}, MakeBGRA(255, 0, 0));
  StorePixel(bitmap.ScanLine(0), 1, TPixelFormat::pf24bit, {}, MakeBGRA(250, 250, 250));
  bitmap.SetPixelFormat(TPixelFormat::pf16bit);
  EXPECT_EQ(PixelAt(bitmap, 0, 0), MakeBGRA(255, 0, 0));
  // Near-white 250 has no exact entry, so it becomes white, which the 1-bit step then keeps.
  bitmap.SetPixelFormat(TPixelFormat::pf8bit);  // nearest entry of the default palette
  EXPECT_EQ(PixelAt(bitmap, 0, 0), MakeBGRA(255, 0, 0));
  EXPECT_EQ(PixelAt(bitmap, 1, 0), MakeBGRA(255, 255, 255));
  bitmap.SetPixelFormat(TPixelFormat::pf1bit);
  EXPECT_EQ(PixelAt(bitmap, 1, 0), MakeBGRA(255, 255, 255));
}

// Bytes 0xFF, 0x7F form the little-endian word 0x7FFF with every 5-bit field at 31, which must
// read 255; the switch to pf16bit converts that white, and 0x001F then fills only blue.
TEST(Bitmap, SixteenBitPixelsExpandToFullRange) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf15bit);
  bitmap.SetSize(1, 1);
  bitmap.ScanLine(0)[0] = 0xFF;
  bitmap.ScanLine(0)[1] = 0x7F;
  EXPECT_EQ(PixelAt(bitmap, 0, 0), MakeBGRA(255, 255, 255));
  bitmap.SetPixelFormat(TPixelFormat::pf16bit);
  EXPECT_EQ(PixelAt(bitmap, 0, 0), MakeBGRA(255, 255, 255));
  bitmap.ScanLine(0)[0] = 0x1F;  // blue only
  bitmap.ScanLine(0)[1] = 0x00;
  EXPECT_EQ(PixelAt(bitmap, 0, 0), MakeBGRA(0, 0, 255));
}

// Every failed SetSize leaves the bitmap empty; INT32_MAX on both sides must be refused as out of
// resources at 24 and at 32 bits.
TEST(Bitmap, RefusesSizesThatCannotExist) {
  TBitmap bitmap;
  try {
    bitmap.SetSize(100000, 100000);
    FAIL();
  } catch (const EOutOfResources& error) {
    EXPECT_EQ(error.Message(), "ビットマップが大きすぎます (100000 x 100000)");
  }
  EXPECT_TRUE(bitmap.Empty());
  EXPECT_THROW(bitmap.SetSize(-1, 5), EInvalidGraphic);
  for (const TPixelFormat format : {TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
    bitmap.SetPixelFormat(format);
    EXPECT_THROW(bitmap.SetSize(INT32_MAX, INT32_MAX), EOutOfResources);
    EXPECT_TRUE(bitmap.Empty());
  }
}

TEST(Bitmap, ScanLinesOutsideTheBitmapAreRefused) {
  TBitmap bitmap;
  bitmap.SetSize(2, 3);
  EXPECT_NE(bitmap.ScanLine(2), nullptr);
  EXPECT_THROW(bitmap.ScanLine(3), EInvalidGraphicOperation);
  EXPECT_THROW(bitmap.ScanLine(-1), EInvalidGraphicOperation);
}

// The copy gets its own ContentStamp, so equal contents do not mean equal stamps.
TEST(Bitmap, AssignCopiesEverythingAndNothingEmpties) {
  TBitmap source;
  source.SetPixelFormat(TPixelFormat::pf8bit);
  source.SetSize(3, 2);
  source.ScanLine(1)[2] = 9;
  source.SetTransparent(true);
  source.SetTransparentColor(kPaletteIndexColor | 9);

  TBitmap copy;
  int changes = 0;
  copy.OnChange = [&changes](TObject*) { ++changes; };
  copy.Assign(&source);
  EXPECT_GT(changes, 0);
  EXPECT_EQ(copy.Width(), 3);
  EXPECT_EQ(copy.PixelFormat(), TPixelFormat::pf8bit);
  EXPECT_EQ(copy.ScanLine(1)[2], 9);
  EXPECT_TRUE(copy.Transparent());
  EXPECT_EQ(copy.TransparentColor(), kPaletteIndexColor | 9);
  EXPECT_NE(copy.ContentStamp(), source.ContentStamp());

  copy.Assign(nullptr);
  EXPECT_TRUE(copy.Empty());
}

// kPaletteIndexColor | 4 names palette index 4 as the transparent colour, so only the pixel
// holding 4 reads alpha 0; in 24-bit the match is by RGB, and the matched pixel keeps its colour
// with only alpha cleared.
TEST(Bitmap, TransparentPixelsReadWithAlphaZero) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf8bit);
  bitmap.SetSize(2, 1);
  bitmap.ScanLine(0)[0] = 3;
  bitmap.ScanLine(0)[1] = 4;
  bitmap.SetTransparent(true);
  bitmap.SetTransparentColor(kPaletteIndexColor | 4);
  TBGRA row[2];
  TRowReader(bitmap, true).Read(0, nullptr, 2, row);
  EXPECT_EQ(row[0] >> 24, 255u);
  EXPECT_EQ(row[1] >> 24, 0u);

  TBitmap colour;
  colour.SetSize(2, 1);
  StorePixel(colour.ScanLine(0), 1, TPixelFormat::pf24bit, {}, MakeBGRA(1, 2, 3));
  colour.SetTransparent(true);
  colour.SetTransparentColor(RGBColor(1, 2, 3));
  TRowReader(colour, true).Read(0, nullptr, 2, row);
  EXPECT_EQ(row[0] >> 24, 255u);
  EXPECT_EQ(row[1], MakeBGRA(1, 2, 3, 0));
}

// 0x5A at byte 1 of row 2 holds that row's third and fourth 4-bit pixels; the target's own
// transparency settings survive the move.
TEST(Bitmap, TakeOverMovesThePixelsAndKeepsItsOwnTransparency) {
  TBitmap source;
  source.SetPixelFormat(TPixelFormat::pf4bit);
  source.SetSize(5, 3);
  source.ScanLine(2)[1] = 0x5A;
  TBitmap target;
  target.SetTransparent(true);
  target.SetTransparentColor(clWhite);
  target.TakeOver(source);
  EXPECT_TRUE(source.Empty());
  EXPECT_EQ(target.Width(), 5);
  EXPECT_EQ(target.PixelFormat(), TPixelFormat::pf4bit);
  EXPECT_EQ(target.Palette().size(), 16u);
  EXPECT_EQ(target.ScanLine(2)[1], 0x5A);
  EXPECT_TRUE(target.Transparent());
  EXPECT_EQ(target.TransparentColor(), clWhite);
}

}  // namespace
}  // namespace dov
