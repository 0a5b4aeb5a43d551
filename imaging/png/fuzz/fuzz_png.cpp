// Loads arbitrary bytes as a PNG picture and reads every pixel of what loads;
// then writes what loaded as PNG again and checks that it reads back with the
// same colours.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/BitmapPixels.h"
#include "imaging/Errors.h"
#include "imaging/Streams.h"
#include "imaging/fuzz/FuzzSupport.h"
#include "imaging/png/GLDPNG.h"

namespace {

constexpr int kFilterModes = 6;

bool SameColours(const dov::TBitmap& First, const dov::TBitmap& Second) {
  if (First.Width() != Second.Width() || First.Height() != Second.Height()) return false;
  std::vector<dov::TBGRA> first_row(static_cast<std::size_t>(First.Width()));
  std::vector<dov::TBGRA> second_row(first_row.size());
  const dov::TRowReader first(First);
  const dov::TRowReader second(Second);
  for (int y = 0; y < First.Height(); ++y) {
    first.Read(y, nullptr, First.Width(), first_row.data());
    second.Read(y, nullptr, Second.Width(), second_row.data());
    if (first_row != second_row) return false;
  }
  return true;
}

// Writes the picture with settings taken from the input's size and reads the
// file back; a file the reader refuses or that shows other colours is a
// fault of the writer.
void CheckRoundTrip(dov::TGLDPNG& Picture, std::size_t Size) {
  if (Picture.Empty()) return;
  Picture.FilterMode = static_cast<std::uint8_t>(Size % kFilterModes);
  Picture.Interlaced = (Size & 2) != 0;
  Picture.Grayscale = false;
  Picture.IDATSize = 256 + static_cast<std::int32_t>(Size % 1000);
  dov::TMemoryStream written;
  Picture.SaveToStream(written);
  written.SetPosition(0);
  dov::TGLDPNG again;
  again.LoadFromStream(written);
  if (!SameColours(Picture.Image(), again.Image())) std::abort();
}

}  // namespace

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
  CheckRoundTrip(picture, Size);
  return 0;
}
