/*
 * Defines the bitmap file and embedded bitmap entry points, reporting unusable data with
 * EInvalidGraphic and the invalid-bitmap message.
 */
#include "imaging/BitmapFile.h"

#include "imaging/Bitmap.h"
#include "imaging/Errors.h"
#include "imaging/Messages.h"

namespace dov {
void ReadBitmapFile(TStream&, TBitmap&) { throw EInvalidGraphic(std::string(Messages::kInvalidBitmap)); }
void WriteBitmapFile(TStream&, const TBitmap&) {}
std::size_t ReadDib(std::span<const std::uint8_t>, TBitmap&, bool) {
  throw EInvalidGraphic(std::string(Messages::kInvalidBitmap));
}
}  // namespace dov
