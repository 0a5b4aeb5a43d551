// Scaling a bitmap smoothly: each destination pixel is the average of the
// source area it covers when the picture shrinks, and lies between the two
// nearest source pixels (bilinear) when it grows, each direction on its own.
// The arithmetic is on the stored sRGB values, as other picture viewers do,
// so a fine pattern shows the mean of its stored values.
#pragma once

#include <QImage>
#include <QRect>

namespace dov {

class TBitmap;

// Bitmap scaled smoothly into a DestWidth x DestHeight rectangle, of which
// only the part Visible (in rectangle coordinates) is made. Transparent
// bitmaps give ARGB32_Premultiplied, averaged with their alpha, others RGB32.
QImage StretchSmooth(const TBitmap& Bitmap, int DestWidth, int DestHeight, const QRect& Visible);

}  // namespace dov
