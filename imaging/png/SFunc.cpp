/*
 * Builds and searches bitmap palettes for the PNG codec, capping every palette at its first 256
 * entries through UsableEntries and clearing each copied entry's fourth byte through Normalised.
 * The row size and pixel format helpers only forward to the bitmap's own functions.
 */
#include "imaging/png/SFunc.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace dov {

namespace {

constexpr int kMaxLevel = 255;

// The fourth byte is cleared so that copied entries hold blue, green, red, 0 whatever the source
// held there.
TRGBQuad Normalised(TRGBQuad Entry) {
  Entry.Reserved = 0;
  return Entry;
}

// Entries past 256 are ignored by every palette helper below; a shorter palette is taken whole.
std::span<const TRGBQuad> UsableEntries(std::span<const TRGBQuad> Palette) {
  return Palette.first(std::min<std::size_t>(Palette.size(), kMaxPaletteEntries));
}

int GreyLevelsOf(int Depth) {
  switch (Depth) {
    case 1:
      return 2;
    case 2:
      return 4;
    case 4:
      return 16;
    default:
      return kMaxPaletteEntries;
  }
}

}  // namespace

std::int64_t RowStride(std::int64_t Width, int BitsPerPixel) {
  // The bitmap's own rule: rounded up to bytes, then to whole 32-bit words.
  return BytesPerScanline(Width, BitsPerPixel);
}

TPixelFormat PixelFormatFromBits(int BitsPerPixel) { return PixelFormatOf(BitsPerPixel); }

int BitsFromPixelFormat(TPixelFormat Format) { return BitsPerPixelOf(Format); }

std::vector<TRGBQuad> MakePalette(std::span<const TRGBQuad> Entries) {
  std::vector<TRGBQuad> palette;
  const std::span<const TRGBQuad> usable = UsableEntries(Entries);
  palette.reserve(usable.size());
  for (const TRGBQuad entry : usable) palette.push_back(Normalised(entry));
  return palette;
}

int MakeGreyPalette(int Depth, TPaletteEntries Entries) {
  const int levels = GreyLevelsOf(Depth);
  // Levels are spaced evenly from 0 to 255: depth 2 gives 4 levels and a step of 255 / 3 = 85, so
  // 0, 85, 170, 255; with 256 levels the step is 1.
  const int step = kMaxLevel / (levels - 1);
  for (int i = 0; i < levels; ++i) {
    const auto level = static_cast<std::uint8_t>(i * step);
    Entries[i] = TRGBQuad{level, level, level, 0};
  }
  return levels;
}

int NearestPaletteEntry(std::span<const TRGBQuad> Palette, TColor Color) {
  const int red = GetRValue(Color);
  const int green = GetGValue(Color);
  const int blue = GetBValue(Color);
  // Starting at -1 makes an empty palette answer -1; the strict comparison below keeps the first
  // of equally close entries.
  int nearest = -1;
  int nearest_distance = std::numeric_limits<int>::max();
  const std::span<const TRGBQuad> usable = UsableEntries(Palette);
  for (std::size_t i = 0; i < usable.size(); ++i) {
    const TRGBQuad entry = usable[i];
    const int distance = std::abs(entry.Red - red) + std::abs(entry.Green - green) + std::abs(entry.Blue - blue);
    // An exact match ends the search at once, since no distance can be smaller.
    if (distance == 0) return static_cast<int>(i);
    if (distance < nearest_distance) {
      nearest_distance = distance;
      nearest = static_cast<int>(i);
    }
  }
  return nearest;
}

TColor PaletteEntryAsColor(std::span<const TRGBQuad> Palette, int Index) {
  // An index past the first 256 entries counts as missing, like a negative one, and answers
  // clNone.
  if (Index < 0 || static_cast<std::size_t>(Index) >= UsableEntries(Palette).size()) return clNone;
  const TRGBQuad entry = Palette[Index];
  return RGBColor(entry.Red, entry.Green, entry.Blue);
}

int PaletteToEntries(std::span<const TRGBQuad> Palette, TPaletteEntries Entries) {
  const std::span<const TRGBQuad> usable = UsableEntries(Palette);
  // Entries has room for exactly 256, so capping the palette first keeps the copy inside it.
  std::transform(usable.begin(), usable.end(), Entries.begin(), Normalised);
  return static_cast<int>(usable.size());
}

}  // namespace dov
