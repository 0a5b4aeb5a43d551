// The Adam7 interlace of PNG images: where the seven passes take their
// pixels from, and how many each holds. The reader and the writer both walk
// the passes by it.
#pragma once

#include <array>
#include <cstdint>

namespace dov {

// A pass takes the pixels at columns XStart, XStart + XStep, ... of the rows
// YStart, YStart + YStep, ...
struct TAdam7Pass {
  int XStart, XStep, YStart, YStep;
};

inline constexpr int kAdam7Passes = 7;
inline constexpr std::array<TAdam7Pass, kAdam7Passes> kAdam7 = {{
    {0, 8, 0, 8},
    {4, 8, 0, 8},
    {0, 4, 4, 8},
    {2, 4, 0, 4},
    {0, 2, 2, 4},
    {1, 2, 0, 2},
    {0, 1, 1, 2},
}};

// The number of positions First, First + Step, ... below Size.
constexpr std::int64_t Adam7Extent(std::int64_t Size, int First, int Step) { return (Size - First + Step - 1) / Step; }

// Pixels per row and rows of one pass over a W x H picture, and whether the
// pass is left out: a pass whose first column lies right of the picture, or
// whose first row lies below it, holds nothing.
struct TAdam7PassSize {
  std::int64_t Pixels;
  std::int64_t Rows;
  bool Empty;
};

constexpr TAdam7PassSize Adam7PassSize(int Pass, std::int64_t W, std::int64_t H) {
  const TAdam7Pass& pass = kAdam7[Pass];
  const std::int64_t pixels = Adam7Extent(W, pass.XStart, pass.XStep);
  const std::int64_t rows = Adam7Extent(H, pass.YStart, pass.YStep);
  return {pixels, rows, (pass.XStart > 0 && pixels == 0) || (pass.YStart > 0 && rows == 0)};
}

// The rows of all seven passes of a picture H rows high.
constexpr std::int64_t Adam7RowTotal(std::int64_t H) {
  std::int64_t total = 0;
  for (const TAdam7Pass& pass : kAdam7) total += Adam7Extent(H, pass.YStart, pass.YStep);
  return total;
}

}  // namespace dov
