// Feeds arbitrary bytes to the bitmap file reader.
#include <cstddef>
#include <cstdint>

#include "imaging/Bitmap.h"
#include "imaging/Errors.h"
#include "imaging/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  static const bool limited = (dov::SetMaxBitmapBytesForTesting(64 << 20), true);
  (void)limited;
  dov::TCustomMemoryStream stream(Data, static_cast<std::int64_t>(Size));
  dov::TBitmap bitmap;
  try {
    bitmap.LoadFromStream(stream);
  } catch (const dov::EInvalidGraphic&) {
    // Refused data is the expected answer for most inputs.
  }
  return 0;
}
