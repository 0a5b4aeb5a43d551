// Fuzzes the metafile reader (both kinds: the content decides).
#include <cstddef>
#include <cstdint>

#include "imaging/Bitmap.h"
#include "imaging/Errors.h"
#include "imaging/Metafile.h"
#include "imaging/Streams.h"
#include "imaging/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  dov::fuzz::LimitPictureSizes();
  dov::TCustomMemoryStream stream(Data, static_cast<std::int64_t>(Size));
  dov::TMetafile metafile;
  try {
    metafile.LoadFromStream(stream);
    (void)metafile.Width();
    (void)metafile.Height();
    (void)metafile.Records();
  } catch (const dov::Exception&) {
  }
  return 0;
}
