// The PNG row filters undone: None, Sub, Up, Average and Paeth exactly as the
// PNG standard defines them. On x86-64 every filter has SSE2 routines for the
// pixel widths PNG images have (1, 2, 3, 4, 6 and 8 bytes); the portable byte
// loops serve every other processor and width, and stay callable on their
// own so that the two can be compared.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dov {

inline constexpr std::uint8_t kFilterNone = 0;
inline constexpr std::uint8_t kFilterSub = 1;
inline constexpr std::uint8_t kFilterUp = 2;
inline constexpr std::uint8_t kFilterAverage = 3;
inline constexpr std::uint8_t kFilterPaeth = 4;
inline constexpr std::uint8_t kFilterTypes = 5;

// Undoes filter type FilterType (below kFilterTypes) on Row in place. Row
// holds the Length data bytes that follow a row's filter type byte, Prior the
// unfiltered row above in the same layout (all zeros above the first row of
// an image or pass), Bpp the bytes of one complete pixel, at least 1. The two
// rows do not overlap; bytes left of the row count as 0.
void UnfilterRow(std::uint8_t FilterType, std::uint8_t* Row, const std::uint8_t* Prior, std::size_t Length,
                 std::size_t Bpp);

// The same with the portable byte loops alone, whatever the processor.
void UnfilterRowPortable(std::uint8_t FilterType, std::uint8_t* Row, const std::uint8_t* Prior, std::size_t Length,
                         std::size_t Bpp);

}  // namespace dov
