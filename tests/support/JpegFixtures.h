// JPEG files made at test time with libjpeg's compression side, and a plain
// libjpeg decode to compare the picture library's decoding with.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/Graphic.h"

namespace dov {
class TBitmap;
}

namespace dov::test {

enum class TJpegColor { Gray, YCbCr, Cmyk };

struct TJpegRecipe {
  int Width = 32;
  int Height = 24;
  TJpegColor Color = TJpegColor::YCbCr;
  bool Progressive = false;
  int RestartRows = 0;  // a restart marker every this many MCU rows
  int Quality = 90;
  bool FullChroma = false;  // colour at full resolution (4:4:4) instead of libjpeg's 4:2:0
};

// A photo-like picture (gradients, texture and edges) compressed as Recipe says.
std::vector<std::uint8_t> MakeJpeg(const TJpegRecipe& Recipe);

// Samples (rows of Recipe.Width pixels of 1, 3 or 4 bytes by Recipe.Color)
// compressed as Recipe says.
std::vector<std::uint8_t> EncodeJpeg(std::span<const std::uint8_t> Samples, const TJpegRecipe& Recipe);

// Sets the width and height in the frame header of Jpeg.
void PatchFrameSize(std::vector<std::uint8_t>& Jpeg, int Width, int Height);

// Jpeg with an EXIF block that records Orientation (tag 0x0112), written in
// big-endian ("MM") or little-endian ("II") order, right after its start.
std::vector<std::uint8_t> WithExifOrientation(std::vector<std::uint8_t> Jpeg, int Orientation, bool BigEndian = true);

// Decoding parameters in libjpeg's own terms.
struct TReferenceSettings {
  unsigned ScaleDenominator = 1;
  bool Smoothing = true;
  bool BestSpeed = false;
  bool EightBit = false;
  bool GrayscaleOutput = false;
};

// Pixels as rows of Width * BitsPerPixel / 8 bytes, no padding: blue, green,
// red for 24 bits, palette indexes for 8 bits.
struct TDecodedPicture {
  int Width = 0;
  int Height = 0;
  int BitsPerPixel = 0;
  std::vector<std::uint8_t> Pixels;
  std::vector<TRGBQuad> Palette;
};

// Decodes Jpeg with libjpeg directly: RGB rows turned into blue-green-red,
// quantized output with the palette from libjpeg's colour map.
TDecodedPicture DecodeWithLibjpeg(std::span<const std::uint8_t> Jpeg, const TReferenceSettings& Settings);

// The same description of a bitmap of 8 or 24 bits per pixel.
TDecodedPicture PictureOf(const TBitmap& Bitmap);

}  // namespace dov::test
