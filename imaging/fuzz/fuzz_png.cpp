// Loads arbitrary bytes as a PNG picture and reads every pixel of what loads.
#include <cstddef>
#include <cstdint>

#include "imaging/Errors.h"
#include "imaging/GLDPNG.h"
#include "imaging/Streams.h"
#include "imaging/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  dov::fuzz::LimitPictureSizes();
  dov::TCustomMemoryStream stream(Data, static_cast<std::int64_t>(Size));
  dov::TGLDPNG picture;
  // The length's low bit switches the 5-6-5 output on, so that its routines
  // are reached too.
  picture.Use16BitColor = (Size & 1) != 0;
  try {
    picture.LoadFromStream(stream);
  } catch (const dov::Exception&) {
    return 0;
  }
  dov::fuzz::ReadEveryPixel(picture.Image());
  dov::fuzz::ReadEveryPixel(picture.AlphaMask());
  return 0;
}
