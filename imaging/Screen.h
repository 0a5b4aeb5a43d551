// What the picture types need to know of the screen. The toolkit reports the
// real values at start-up; until then a 32-bit screen at 96 dots per inch
// with 32 by 32 icons is assumed.
#pragma once

namespace dov {

struct TScreenInfo {
  int BitsPerPixel = 32;  // bits per pixel times colour planes
  int IconWidth = 32;     // the standard icon size
  int IconHeight = 32;
  int PixelsPerInch = 96;
};

const TScreenInfo& ScreenInfo();
void SetScreenInfo(const TScreenInfo& Info);

}  // namespace dov
