// Small helpers of the PNG codec: bitmap row sizes, the mapping between bits
// per pixel and bitmap pixel formats, and palette building and lookup. A
// palette here is what a bitmap holds: entries of blue, green, red, 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/Graphic.h"
#include "imaging/Types.h"

namespace dov {

inline constexpr int kMaxPaletteEntries = 256;
using TPaletteEntries = std::span<TRGBQuad, kMaxPaletteEntries>;

// Bytes of one bitmap row of Width pixels, padded to a multiple of 4.
// 15-bit pixels are stored in 16-bit words and counted as such.
std::int64_t RowStride(std::int64_t Width, int BitsPerPixel);

// 1, 4, 8, 15 (5-5-5), 16 (5-6-5) and 32 bits name their own format; any
// other count gives 24 bits (blue, green, red).
TPixelFormat PixelFormatFromBits(int BitsPerPixel);
// The reverse; the custom format answers 15 and the device format 24.
int BitsFromPixelFormat(TPixelFormat Format);

// A bitmap palette from up to 256 entries; the fourth byte is cleared.
std::vector<TRGBQuad> MakePalette(std::span<const TRGBQuad> Entries);

// Fills Entries with the evenly spaced grey levels of a sample depth (1: 2
// levels, 2: 4, 4: 16, anything else: 256) and answers their number.
int MakeGreyPalette(int Depth, TPaletteEntries Entries);

// The index of the entry closest to Color (sum of the absolute differences
// of red, green and blue; the first of equally close ones), or -1 for an
// empty palette. Only the first 256 entries are considered.
int NearestPaletteEntry(std::span<const TRGBQuad> Palette, TColor Color);

// Entry Index as a colour, or -1 when there is no such entry.
TColor PaletteEntryAsColor(std::span<const TRGBQuad> Palette, int Index);

// Copies up to 256 entries into Entries (fourth byte cleared) and answers
// their number.
int PaletteToEntries(std::span<const TRGBQuad> Palette, TPaletteEntries Entries);

}  // namespace dov
