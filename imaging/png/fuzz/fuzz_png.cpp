// Loads arbitrary bytes as a PNG picture and reads every pixel of what loads;
// then writes what loaded as PNG again and checks that it reads back with the
// same colours. The bytes also serve as rows for the vector routines of the
// reader, which must answer what the portable loops answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <span>
#include <vector>

#include "imaging/BitmapPixels.h"
#include "imaging/Errors.h"
#include "imaging/Streams.h"
#include "imaging/fuzz/FuzzSupport.h"
#include "imaging/png/Adler32.h"
#include "imaging/png/GLDPNG.h"
#include "imaging/png/Unfilter.h"

namespace {

constexpr int kFilterModes = 6;
constexpr std::size_t kPixelWidths[] = {1, 2, 3, 4, 6, 8};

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

// The first half of the bytes as a filtered row, the second as the row
// above, with a pixel width taken from the length.
void CheckVectorRoutines(const std::uint8_t* Data, std::size_t Size) {
  const std::size_t length = Size / 2;
  const std::size_t bpp = kPixelWidths[Size % std::size(kPixelWidths)];
  const std::uint8_t* prior = Data + length;
  for (std::uint8_t type = 0; type < dov::kFilterTypes; ++type) {
    std::vector<std::uint8_t> fast(Data, Data + length), portable(fast);
    dov::UnfilterRow(type, fast.data(), prior, length, bpp);
    dov::UnfilterRowPortable(type, portable.data(), prior, length, bpp);
    if (fast != portable) std::abort();
  }
  const std::span bytes(Data, Size);
  if (dov::Adler32(dov::kAdler32Start, bytes) != dov::Adler32Portable(dov::kAdler32Start, bytes)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  dov::fuzz::LimitPictureSizes();
  CheckVectorRoutines(Data, Size);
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
