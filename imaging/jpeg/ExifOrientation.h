// The orientation a camera records in a JPEG file's EXIF block (tag 0x0112):
// how the stored picture must be turned to stand upright. 1 is as stored;
// 2 mirrored left to right; 3 turned half round; 4 mirrored top to bottom;
// 5 mirrored along the main diagonal; 6 turned a quarter clockwise; 7
// mirrored along the other diagonal; 8 turned a quarter anticlockwise.
#pragma once

#include <cstdint>
#include <span>

namespace dov {

class TBitmap;

inline constexpr int kUprightOrientation = 1;

// The orientation the file's EXIF block gives, or 1 when there is none or it
// is damaged: the markers before the picture's data are walked with every
// length checked, and nothing beyond the first EXIF block is read.
int ExifOrientation(std::span<const std::uint8_t> Jpeg);

// Whether the picture is turned a quarter (its width and height swap).
bool SwapsSides(int Orientation);

// Turns Bitmap (8 or 24 bits per pixel) upright as Orientation says.
void ApplyOrientation(TBitmap& Bitmap, int Orientation);

}  // namespace dov
