// The PNG writer: turns a bitmap of any pixel format, optionally with an
// 8-bit mask of 255 minus alpha, into a PNG file (signature, header,
// ancillary chunks, image data cut into IDAT chunks, IEND) written into a
// stream. TGLDPNG creates one for every save.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "imaging/png/GLDStream.h"
#include "imaging/png/GLDZLIB.h"
#include "imaging/png/PNGFormat.h"

namespace dov {

inline constexpr std::int32_t kMinIDATSize = 256;
inline constexpr std::int32_t kMaxIDATSize = 100000;
inline constexpr const char* kSoftwareName = "GLDPNG ver 3.4";

class TGLDPNGWriteStream : public TGLDCustomGraphicWriteStream {
 public:
  TGLDPNGWriteStream();
  ~TGLDPNGWriteStream() override;
  const char* ClassName() const override { return "TGLDPNGWriteStream"; }

  std::int32_t IDATSize() const { return idat_size_; }
  // Accepts 256..100000; raises EGLDPNG and keeps the old size otherwise.
  void SetIDATSize(std::int32_t Value);

  // Settings, set before WriteImage.
  // 0..9 for zlib's levels; anything else is zlib's default.
  std::int32_t CompressionLevel = -1;
  // A TFilterMode.
  std::int32_t FilterMode = fmNone;
  // 1 writes the seven interlace passes.
  std::int32_t Interlace = 0;
  bool Grayscale = false;
  // clNone for none; a palette index (kPaletteIndexColor + index) or a
  // colour.
  TColor BackgroundColor = clNone;
  TColor TransparencyColor = clNone;
  std::string Comment;
  // 0 for none.
  double Gamma = 0;
  // 0: no unit, 1: per metre, 2: per inch (written per metre).
  std::uint8_t PhysUnit = 0;
  std::uint32_t PixelsPerUnitX = 0;
  std::uint32_t PixelsPerUnitY = 0;
  // Red in the low byte, then green, blue and alpha.
  std::uint32_t SignificantBits = 0;
  std::string Key;
  // 255 minus alpha per pixel; used when it is an 8-bit bitmap of the
  // picture's size.
  const TBitmap* AlphaMask = nullptr;
  bool WriteSignature = true;
  // Stamps the current time instead of ModificationTime.
  bool StampCurrentTime = true;
  const TPNGTime* ModificationTime = nullptr;
  const TPNGChromaticity* Chromaticity = nullptr;
  const TPNGGIFExtension* GIFExtension = nullptr;
  // Sees each converted row before it is filtered and may change it.
  TPNGRowEvent OnEncodeRow;

  // Writes one chunk: length, type, data and the CRC of type and data.
  void WriteChunk(std::uint32_t Type, std::span<const std::uint8_t> Data);

 protected:
  void Encode() override;

 private:
  class TImageScope;
  struct TPass;

  void ChooseLayout();
  void WriteHeader();
  void WriteTime();
  void WriteText(const std::string& Keyword, const std::string& Text);
  void WritePrivateChunk();
  void WriteGIFExtension();
  void WriteGamma();
  void WriteChromaticity();
  void WriteSignificantBits();
  void WritePalette();
  void WriteBackground();
  void WriteTransparency();
  void WritePhysicalSize();
  // A 1-byte palette index, a 2-byte grey sample or three 2-byte colour
  // samples for Color, as bKGD and tRNS hold it; empty when none results.
  std::vector<std::uint8_t> ColourSample(TColor Color) const;
  int PaletteIndexOf(TColor Color) const;
  // The palette entries the file holds: at most one per index of the depth.
  std::span<const TRGBQuad> WrittenPalette() const;
  // tRNS of a palette image from its mask; empty when all is opaque.
  std::vector<std::uint8_t> PaletteAlphaTable() const;
  int GreySampleOf(TColor Color) const;

  void WriteImageData();
  void AllocateRowBuffers();
  void BuildGreyMap();
  void WritePass(const TPass& Pass, std::int64_t& RowNumber);
  void ConvertRow(int Y, const TPass& Pass);
  static int FlushIDAT(TDeflateRecord& Record);
  // The picture being written, read without touching it.
  const TBitmap& Source() const { return *bitmap_; }

  std::int32_t idat_size_ = 32768;
  TDeflateRecord deflate_;

  // State of one Encode.
  bool alpha_written_ = false;
  bool grey_output_ = false;
  const TBitmap* alpha_used_ = nullptr;
  const TBitmap* palette_mask_ = nullptr;
  int png_bits_ = 0;
  int source_bits_ = 0;
  int row_bits_ = 0;
  int bit_depth_ = 0;
  int colour_type_ = 0;
  std::unique_ptr<std::uint8_t[]> row_block_;
  std::uint8_t* current_row_ = nullptr;
  std::uint8_t* previous_row_ = nullptr;
  std::array<std::uint8_t, 256> grey_map_{};
};

}  // namespace dov
