/*
 * Decodes bitmap rows into 0xAARRGGBB colours and encodes single colours back into any pixel
 * format. TRowReader builds a 256-entry colour table once from the palette and prepares
 * transparency, either by clearing alpha in table entries or by flagging per-pixel matching. Read
 * then decodes rows using only that table and format arithmetic. StorePixel does the reverse,
 * using NearestPaletteIndex to pick indexed entries. Reallocate in Bitmap.cpp pairs the two for
 * format conversion.
 */
#include "imaging/BitmapPixels.h"

#include <cstdlib>
#include <cstring>

#include "imaging/LittleEndian.h"

namespace dov {
namespace {

TBGRA EntryColor(const TRGBQuad& Entry) { return MakeBGRA(Entry.Red, Entry.Green, Entry.Blue); }

// The top bits are repeated into the low ones so the full range is reached: 31 gives 255, 16 gives
// 132.
TBGRA Expand555(unsigned Word) {
  const unsigned r = (Word >> 10) & 31, g = (Word >> 5) & 31, b = Word & 31;
  return MakeBGRA(int(r << 3 | r >> 2), int(g << 3 | g >> 2), int(b << 3 | b >> 2));
}

TBGRA Expand565(unsigned Word) {
  const unsigned r = (Word >> 11) & 31, g = (Word >> 5) & 63, b = Word & 31;
  // Green has 6 bits: 63 gives 252 | 3, which is 255.
  return MakeBGRA(int(r << 3 | r >> 2), int(g << 2 | g >> 4), int(b << 3 | b >> 2));
}

}  // namespace

TRowReader::TRowReader(const TBitmap& Bitmap, bool HonourTransparency) : bitmap_(Bitmap) {
  const auto palette = Bitmap.Palette();
  for (std::size_t i = 0; i < palette.size() && i < colors_.size(); ++i) colors_[i] = EntryColor(palette[i]);
  // Entries past the palette read as opaque black, so any stray index still yields a colour.
  for (std::size_t i = palette.size(); i < colors_.size(); ++i) colors_[i] = MakeBGRA(0, 0, 0);
  if (!HonourTransparency || !Bitmap.Transparent() || Bitmap.TransparentColor() == clNone) return;

  const TColor transparent = Bitmap.TransparentColor();
  // A palette index on an indexed bitmap makes only that entry transparent, even if other entries
  // share its colour.
  if (IsPaletteIndexColor(transparent) && IsIndexed(Bitmap.PixelFormat())) {
    colors_[transparent & 0xFF] &= 0x00FFFFFFu;
    return;
  }
  TColor rgb = transparent;
  // An index that cannot name an entry falls back to black.
  if (IsPaletteIndexColor(transparent)) {
    const std::size_t index = transparent & 0xFF;
    rgb = index < palette.size() ? RGBColor(palette[index].Red, palette[index].Green, palette[index].Blue) : clBlack;
  }
  rgb = ColorToRGB(rgb);
  transparent_rgb_ = MakeBGRA(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
  // On indexed bitmaps, every entry of the transparent colour loses alpha, duplicates included.
  // Other formats match each decoded pixel in Read.
  if (IsIndexed(Bitmap.PixelFormat())) {
    for (auto& color : colors_)
      if (color == transparent_rgb_) color &= 0x00FFFFFFu;
  } else {
    match_rgb_ = true;
  }
}

void TRowReader::Read(int Y, const int* Columns, int Count, TBGRA* Out) const {
  // ScanLine throws for a bad row. Columns are not checked, so each must lie below the width.
  const std::uint8_t* row = bitmap_.ScanLine(Y);
  auto column = [Columns](int i) { return Columns ? Columns[i] : i; };
  switch (bitmap_.PixelFormat()) {
    case TPixelFormat::pf1bit:
      for (int i = 0; i < Count; ++i) {
        const int x = column(i);
        // The most significant bit is the leftmost pixel: x 10 reads byte 1, shifted right by 5.
        Out[i] = colors_[(row[x >> 3] >> (7 - (x & 7))) & 1];
      }
      break;
    case TPixelFormat::pf4bit:
      for (int i = 0; i < Count; ++i) {
        const int x = column(i);
        // Even columns take the high nibble and odd columns the low one.
        Out[i] = colors_[(x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4];
      }
      break;
    case TPixelFormat::pf8bit:
      for (int i = 0; i < Count; ++i) Out[i] = colors_[row[column(i)]];
      break;
    case TPixelFormat::pf15bit:
    case TPixelFormat::pfCustom:
      for (int i = 0; i < Count; ++i) Out[i] = Expand555(Word16({row + 2 * column(i), 2}, 0));
      break;
    case TPixelFormat::pf16bit:
      for (int i = 0; i < Count; ++i) Out[i] = Expand565(Word16({row + 2 * column(i), 2}, 0));
      break;
    case TPixelFormat::pf32bit:
      for (int i = 0; i < Count; ++i) {
        const std::uint8_t* p = row + 4 * column(i);
        // The fourth byte is ignored; every pixel comes out opaque.
        Out[i] = MakeBGRA(p[2], p[1], p[0]);
      }
      break;
    case TPixelFormat::pf24bit:
    case TPixelFormat::pfDevice:
      for (int i = 0; i < Count; ++i) {
        const std::uint8_t* p = row + 3 * column(i);
        Out[i] = MakeBGRA(p[2], p[1], p[0]);
      }
      break;
  }
  // Set only for non-indexed transparent bitmaps. A pixel equal to the transparent colour loses
  // alpha.
  if (match_rgb_) {
    for (int i = 0; i < Count; ++i)
      if (Out[i] == transparent_rgb_) Out[i] &= 0x00FFFFFFu;
  }
}

int NearestPaletteIndex(std::span<const TRGBQuad> Palette, TBGRA Color) {
  const int red = (Color >> 16) & 0xFF, green = (Color >> 8) & 0xFF, blue = Color & 0xFF;
  // An empty palette yields -1. An exact match returns at once, and the strict comparison keeps
  // the first of equal distances.
  int best = -1, best_distance = 0;
  for (std::size_t i = 0; i < Palette.size() && i < 256; ++i) {
    const int distance =
        std::abs(Palette[i].Red - red) + std::abs(Palette[i].Green - green) + std::abs(Palette[i].Blue - blue);
    if (distance == 0) return int(i);
    if (best < 0 || distance < best_distance) {
      best = int(i);
      best_distance = distance;
    }
  }
  return best;
}

void StorePixel(std::uint8_t* Row, int X, TPixelFormat Format, std::span<const TRGBQuad> Palette, TBGRA Color) {
  // Color's alpha is ignored in every format.
  const unsigned red = (Color >> 16) & 0xFF, green = (Color >> 8) & 0xFF, blue = Color & 0xFF;
  switch (Format) {
    case TPixelFormat::pf1bit: {
      const unsigned bit = 0x80u >> (X & 7);
      // Only index 1 sets the bit; index 0, any other index or -1 clears it.
      if (NearestPaletteIndex(Palette, Color) == 1)
        Row[X >> 3] |= bit;
      else
        Row[X >> 3] &= ~bit;
      break;
    }
    case TPixelFormat::pf4bit: {
      // An empty palette (-1) stores index 0.
      const auto index = static_cast<std::uint8_t>(std::max(0, NearestPaletteIndex(Palette, Color)));
      std::uint8_t& byte = Row[X >> 1];
      byte = (X & 1) ? std::uint8_t((byte & 0xF0) | index) : std::uint8_t((byte & 0x0F) | index << 4);
      break;
    }
    case TPixelFormat::pf8bit:
      Row[X] = static_cast<std::uint8_t>(std::max(0, NearestPaletteIndex(Palette, Color)));
      break;
    case TPixelFormat::pf15bit:
    case TPixelFormat::pfCustom: {
      // The low 3 bits of each channel are dropped: 255 becomes 31, 7 becomes 0.
      const unsigned word = (red >> 3) << 10 | (green >> 3) << 5 | blue >> 3;
      Row[2 * X] = std::uint8_t(word);
      Row[2 * X + 1] = std::uint8_t(word >> 8);
      break;
    }
    case TPixelFormat::pf16bit: {
      // Green keeps 6 bits, so 255 becomes 63.
      const unsigned word = (red >> 3) << 11 | (green >> 2) << 5 | blue >> 3;
      Row[2 * X] = std::uint8_t(word);
      Row[2 * X + 1] = std::uint8_t(word >> 8);
      break;
    }
    case TPixelFormat::pf32bit:
      Row[4 * X] = std::uint8_t(blue);
      Row[4 * X + 1] = std::uint8_t(green);
      Row[4 * X + 2] = std::uint8_t(red);
      // The fourth byte is always written as 0.
      Row[4 * X + 3] = 0;
      break;
    case TPixelFormat::pf24bit:
    case TPixelFormat::pfDevice:
      Row[3 * X] = std::uint8_t(blue);
      Row[3 * X + 1] = std::uint8_t(green);
      Row[3 * X + 2] = std::uint8_t(red);
      break;
  }
}

}  // namespace dov
