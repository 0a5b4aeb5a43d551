// Bitmap (.bmp) files and the device-independent bitmaps inside icons.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// What the info header of a device-independent bitmap says of its image.
struct TDibInfo {
  std::int64_t Width = 0;
  std::int64_t Height = 0;  // of the colour image, always positive
  int BitCount = 0;
  bool TopDown = false;  // rows stored from the top row down
};

// Reads only the info header at the start of Data (and the masks behind it),
// with HeightHoldsMask as for ReadDib. Answers nothing, without raising, for
// a header ReadDib would refuse (the size limit included); an answer does not
// promise that the palette and pixels behind the header are all there.
std::optional<TDibInfo> PeekDib(std::span<const std::uint8_t> Data, bool HeightHoldsMask);

}  // namespace dov
