// The record readers of the two metafile kinds. Each walks its records,
// checks every length against the data before using it, turns each record
// it knows into calls on a TMetafileDevice and passes over the others. They
// never raise for damaged data: drawing stops at the first record that does
// not fit in the data.
#pragma once

#include <cstdint>
#include <span>

#include "imaging/Canvas.h"

namespace dov {

// Plays an enhanced metafile (all of it, header record first), its frame
// scaled onto Target (canvas pixels).
void PlayEnhancedMetafile(std::span<const std::uint8_t> Data, TCanvas& Canvas, const TRectF& Target);

// Plays an old-style metafile (its records, behind the placeable header),
// whose picture spans Bounds in its logical units (the placeable header's
// box), scaled onto Target.
void PlayWindowsMetafile(std::span<const std::uint8_t> Records, const TRect& Bounds, TCanvas& Canvas,
                         const TRectF& Target);

}  // namespace dov
