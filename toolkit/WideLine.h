// Aliased lines with round ends, drawn straight into a 32-bit image: a pixel
// is drawn when its centre lies within half the pen's width of the segment.
// This is the clock's hands, drawn every second, so it skips QPainter's
// general stroker and touches only the pixels of the line.
#pragma once

#include <QImage>
#include <QRegion>

#include "imaging/Types.h"

namespace dov {

// Whether FillWideLine draws into Image (32-bit formats).
bool CanFillWideLines(const QImage& Image);

// Draws the segment From–To with a pen of Width pixels (2 or more) in the
// opaque Color, within Clip.
void FillWideLine(QImage& Image, TPoint From, TPoint To, int Width, QRgb Color, const QRegion& Clip);

}  // namespace dov
