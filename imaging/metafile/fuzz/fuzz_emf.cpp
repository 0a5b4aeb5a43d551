// Fuzzes the metafile players from the enhanced metafile seeds: loads the
// bytes as a metafile (the content decides the kind) and draws it at a few
// sizes into a canvas that checks every coordinate it is given and reads
// every bitmap it is asked to draw. The canvas's surface reaches past its
// top-left corner, so clips and blended bitmaps meet negative pixels.
#include <cstddef>
#include <cstdint>
#include <span>

#include "imaging/Types.h"
#include "imaging/fuzz/FuzzSupport.h"

namespace {

// A small picture, a point and one reaching past the surface's corner.
constexpr dov::TRect kDrawRects[] = {dov::Rect(0, 0, 64, 48), dov::Rect(0, 0, 1, 1), dov::Rect(-10, -10, 390, 280)};
constexpr dov::TRect kSurface = dov::Rect(-20, -20, 400, 300);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  dov::fuzz::TFiniteCheckingCanvas canvas(kSurface);
  dov::fuzz::DrawMetafileAtSizes(std::span(Data, Size), kDrawRects, canvas);
  return 0;
}
