// Bitmaps for the tests, their pixels given by a function of the position.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "imaging/Bitmap.h"
#include "imaging/BitmapPixels.h"

namespace dov::test {

// The colour of the pixel at (X, Y), 0xAARRGGBB.
using TPixelColour = std::function<TBGRA(int X, int Y)>;

// A Width x Height 24-bit bitmap whose pixel (x, y) is Colour(x, y).
std::unique_ptr<TBitmap> FilledBitmap(int Width, int Height, const TPixelColour& Colour);
// That bitmap saved to the bitmap file Path; answers the path.
std::string SaveFilledBitmap(const std::filesystem::path& Path, int Width, int Height, const TPixelColour& Colour);

}  // namespace dov::test
