/*
 * Fills a new 24-bit bitmap row by row with StorePixel, taking pixel (x, y) from Colour, and can
 * save that bitmap to a file, answering the path as a string.
 */
#include "tests/support/FilledBitmap.h"

namespace dov::test {

std::unique_ptr<TBitmap> FilledBitmap(int Width, int Height, const TPixelColour& Colour) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetSize(Width, Height);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) StorePixel(bitmap->ScanLine(y), x, TPixelFormat::pf24bit, {}, Colour(x, y));
  return bitmap;
}

std::string SaveFilledBitmap(const std::filesystem::path& Path, int Width, int Height, const TPixelColour& Colour) {
  FilledBitmap(Width, Height, Colour)->SaveToFile(Path.string());
  return Path.string();
}

}  // namespace dov::test
