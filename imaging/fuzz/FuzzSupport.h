// What every reader's fuzz target shares: a small picture size limit, so the
// fuzzer makes many runs a second, and a walk over every pixel of what was
// read, the way drawing reads it.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/BitmapPixels.h"

namespace dov::fuzz {

inline constexpr std::int64_t kFuzzMaxBitmapBytes = std::int64_t{64} << 20;

inline void LimitPictureSizes() {
  static const bool limited = (SetMaxBitmapBytesForTesting(kFuzzMaxBitmapBytes), true);
  (void)limited;
}

inline void ReadEveryPixel(const TBitmap& Bitmap) {
  if (Bitmap.Empty()) return;
  std::vector<TBGRA> row(static_cast<std::size_t>(Bitmap.Width()));
  const TRowReader reader(Bitmap, /*HonourTransparency=*/true);
  for (int y = 0; y < Bitmap.Height(); ++y) reader.Read(y, nullptr, Bitmap.Width(), row.data());
}

}  // namespace dov::fuzz
