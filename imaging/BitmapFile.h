// Bitmap (.bmp) files and the device-independent bitmaps inside icons.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dov {

class TBitmap;
class TStream;

// Reads a bitmap file from the stream's position into Bitmap, keeping the
// file's pixel format. Raises EInvalidGraphic ("ビットマップイメージが不正です")
// for anything that is not a usable bitmap; Bitmap is then left unchanged.
void ReadBitmapFile(TStream& Stream, TBitmap& Bitmap);

// Writes Bitmap as a bitmap file (info header; bit fields for 5-6-5).
void WriteBitmapFile(TStream& Stream, const TBitmap& Bitmap);

// Reads a device-independent bitmap that starts with its info header (no
// file header), as icons hold them. With HeightHoldsMask the header's height
// counts the colour image and the mask below it (icon images), and the
// answer is the offset of the 1-bit mask rows behind the colour pixels.
// Raises EInvalidGraphic for unusable data.
std::size_t ReadDib(std::span<const std::uint8_t> Data, TBitmap& Bitmap, bool HeightHoldsMask);

}  // namespace dov
