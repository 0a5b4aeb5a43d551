// Loads arbitrary bytes as a JPEG picture and decodes what loads.
#include <cstddef>
#include <cstdint>

#include "imaging/Bitmap.h"
#include "imaging/Errors.h"
#include "imaging/Streams.h"
#include "imaging/fuzz/FuzzSupport.h"
#include "imaging/jpeg/JPEG.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  dov::fuzz::LimitPictureSizes();
  dov::TCustomMemoryStream stream(Data, static_cast<std::int64_t>(Size));
  dov::TJPEGImage image;
  // The settings follow the length's low bits, so that the fuzzer reaches the
  // colour quantizers (8-bit), buffered-image mode and the scaled outputs too.
  image.Settings.PixelFormat = Size & 1 ? dov::TJPEGPixelFormat::jf8Bit : dov::TJPEGPixelFormat::jf24Bit;
  image.Settings.ProgressiveDisplay = (Size & 2) != 0;
  image.Settings.Performance = Size & 4 ? dov::TJPEGPerformance::jpBestSpeed : dov::TJPEGPerformance::jpBestQuality;
  image.Settings.Scale = static_cast<dov::TJPEGScale>((Size >> 3) & 3);
  try {
    image.LoadFromStream(stream);
  } catch (const dov::Exception&) {
    return 0;
  }
  try {
    image.Bitmap();
  } catch (const dov::Exception&) {
  }
  // A failed decode keeps its bitmap; asking again must not decode again.
  dov::fuzz::ReadEveryPixel(image.Bitmap());
  return 0;
}
