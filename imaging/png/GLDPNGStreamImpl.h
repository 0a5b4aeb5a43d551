// What the PNG reader's two halves share, private to them: the chunk walk
// (GLDPNGStream.cpp) and the image data (GLDPNGImageData.cpp).
#pragma once

#include <cstdint>

namespace dov::png_reader {

// The chunk flags: which chunks the walk has met so far.
inline constexpr std::uint8_t kHeaderSeen = 1;
inline constexpr std::uint8_t kImageDone = 2;
inline constexpr std::uint8_t kEndSeen = 4;
inline constexpr std::uint8_t kPaletteSeen = 8;
inline constexpr std::uint8_t kPrivateSeen = 16;

inline constexpr int kBitsPerByte = 8;
inline constexpr std::uint8_t kMaxSample = 255;

// The mask holds 255 minus alpha.
inline std::uint8_t Inverse(std::uint8_t Alpha) { return static_cast<std::uint8_t>(kMaxSample - Alpha); }

// Index X of a row of Bits-bit palette indices (1, 4 or 8), most
// significant bits first.
inline std::uint8_t PixelIndex(const std::uint8_t* Row, std::int64_t X, int Bits) {
  switch (Bits) {
    case 1:
      return (Row[X / 8] >> (7 - X % 8)) & 1;
    case 4:
      return X % 2 == 0 ? Row[X / 2] >> 4 : Row[X / 2] & 0x0F;
    default:
      return Row[X];
  }
}

}  // namespace dov::png_reader
