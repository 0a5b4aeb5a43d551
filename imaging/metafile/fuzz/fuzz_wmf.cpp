// Fuzzes the metafile reader (both kinds: the content decides) and the
// players: what loads is drawn at a few sizes into a canvas that stops at the
// first coordinate that is not a finite number.
#include <cstddef>
#include <cstdint>
#include <span>

#include "imaging/Types.h"
#include "imaging/fuzz/FuzzSupport.h"

namespace {

// A point, a small picture, a large one and one given right to left and
// bottom to top.
constexpr dov::TRect kDrawRects[] = {dov::Rect(0, 0, 1, 1), dov::Rect(3, 5, 67, 41), dov::Rect(0, 0, 640, 480),
                                     dov::Rect(200, 150, 10, 20)};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  dov::fuzz::TFiniteCheckingCanvas canvas;
  dov::fuzz::DrawMetafileAtSizes(std::span(Data, Size), kDrawRects, canvas);
  return 0;
}
