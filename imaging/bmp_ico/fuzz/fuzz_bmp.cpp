// Feeds arbitrary bytes to the bitmap file reader.
#include <cstddef>
#include <cstdint>

#include "imaging/Bitmap.h"
#include "imaging/Errors.h"
#include "imaging/Streams.h"
#include "imaging/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  dov::fuzz::LimitPictureSizes();
  dov::TCustomMemoryStream stream(Data, static_cast<std::int64_t>(Size));
  dov::TBitmap bitmap;
  try {
    bitmap.LoadFromStream(stream);
    dov::fuzz::ReadEveryPixel(bitmap);
  } catch (const dov::EInvalidGraphic&) {
    // Refused data is the expected answer for most inputs.
  }
  return 0;
}
