// Feeds arbitrary bytes to the icon reader, then makes it choose and decode
// an image the way drawing does.
#include <cstddef>
#include <cstdint>

#include "imaging/Bitmap.h"
#include "imaging/Errors.h"
#include "imaging/Streams.h"
#include "imaging/bmp_ico/Icon.h"
#include "imaging/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  dov::fuzz::LimitPictureSizes();
  dov::TCustomMemoryStream stream(Data, static_cast<std::int64_t>(Size));
  dov::TIcon icon;
  try {
    icon.LoadFromStream(stream);
  } catch (const dov::EInvalidGraphic&) {
    return 0;
  }
  const int width = icon.Width();
  const dov::TBitmap* image = icon.Image();
  const dov::TBitmap* mask = icon.Mask();
  // The image and its mask always come together and match in size.
  if ((image == nullptr) != (mask == nullptr)) __builtin_trap();
  if (image != nullptr && (image->Width() != width || mask->Width() != width || mask->Height() != image->Height()))
    __builtin_trap();
  if (image != nullptr) {
    dov::fuzz::ReadEveryPixel(*image);
    dov::fuzz::ReadEveryPixel(*mask);
  }
  return 0;
}
