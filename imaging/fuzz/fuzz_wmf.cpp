// Fuzzes the metafile reader (both kinds: the content decides) and the
// players: what loads is drawn at a few sizes into a canvas that stops at the
// first coordinate that is not a finite number.
#include <cstddef>
#include <cstdint>

#include "imaging/Bitmap.h"
#include "imaging/Errors.h"
#include "imaging/Metafile.h"
#include "imaging/Streams.h"
#include "imaging/fuzz/FuzzSupport.h"

namespace {

// A point, a small picture, a large one and one given right to left and
// bottom to top.
constexpr dov::TRect kDrawRects[] = {dov::Rect(0, 0, 1, 1), dov::Rect(3, 5, 67, 41), dov::Rect(0, 0, 640, 480),
                                     dov::Rect(200, 150, 10, 20)};

}  // namespace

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
    return 0;
  }
  dov::fuzz::TFiniteCheckingCanvas canvas;
  for (const dov::TRect& rect : kDrawRects) metafile.Draw(canvas, rect);
  return 0;
}
