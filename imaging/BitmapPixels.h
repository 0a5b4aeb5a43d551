// Reading bitmap pixels as colours, whatever the pixel format: the one place
// that knows how each format packs a pixel. Drawing, format conversion and
// the picture tool go through it.
#pragma once

#include <array>
#include <cstdint>

#include "imaging/Bitmap.h"

namespace dov {

// A pixel as 32-bit value 0xAARRGGBB (so B, G, R, A in memory on little-endian
// machines).
using TBGRA = std::uint32_t;

constexpr TBGRA MakeBGRA(int Red, int Green, int Blue, int Alpha = 255) {
  return TBGRA(Blue) | TBGRA(Green) << 8 | TBGRA(Red) << 16 | TBGRA(Alpha) << 24;
}

class TRowReader {
 public:
  // With HonourTransparency, pixels of a transparent bitmap that have its
  // transparent colour (or palette index) get alpha 0; all others alpha 255.
  explicit TRowReader(const TBitmap& Bitmap, bool HonourTransparency = false);

  // Writes Count pixels of row Y: those at the columns in Columns, or the
  // first Count columns when Columns is null.
  void Read(int Y, const int* Columns, int Count, TBGRA* Out) const;

 private:
  const TBitmap& bitmap_;
  std::array<TBGRA, 256> colors_{};
  bool match_rgb_ = false;
  TBGRA transparent_rgb_ = 0;
};

// The palette entry nearest to a colour by the sum of the absolute
// differences of red, green and blue; the first of equals wins.
int NearestPaletteIndex(std::span<const TRGBQuad> Palette, TBGRA Color);

// Writes one pixel of colour Color at column X of a row of the given format,
// choosing the nearest palette entry for indexed formats.
void StorePixel(std::uint8_t* Row, int X, TPixelFormat Format, std::span<const TRGBQuad> Palette, TBGRA Color);

}  // namespace dov
