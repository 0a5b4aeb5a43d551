// The PNG reader: walks the chunk stream, keeps the ancillary data the
// graphic saves back later, and decodes the image data into a bitmap (1, 4
// or 8 bits with a palette for grey and palette images, 24 bits blue-green-
// red for truecolour) plus an 8-bit mask that holds 255 minus alpha.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "imaging/Bitmap.h"
#include "imaging/png/GLDStream.h"
#include "imaging/png/GLDZLIB.h"
#include "imaging/png/PNGFormat.h"
#include "imaging/png/RowConversion.h"

namespace dov {

// Palette-index form of a colour whose palette transparency table still has
// to be evaluated.
inline constexpr TColor kTransparencyTablePending = 0x01FFFFFF;

class TGLDPNGReadStream : public TGLDCustomGraphicReadStream {
 public:
  TGLDPNGReadStream();
  ~TGLDPNGReadStream() override;
  const char* ClassName() const override { return "TGLDPNGReadStream"; }

  // Inputs, set before ReadImage.
  std::string OwnerKey;
  bool Use16BitColor = false;
  TPNGGetKeyEvent OnGetKey;
  TPNGRowEvent OnDecodeRow;
  TBitmap* AlphaTarget = nullptr;
  TPNGTime* TimeLocation = nullptr;
  TPNGChromaticity* ChromaticityLocation = nullptr;
  TPNGGIFExtension* GIFExtensionLocation = nullptr;

  // Outputs, valid after ReadImage.
  bool HasAlpha() const { return has_alpha_; }
  bool Grayscale() const { return grayscale_; }
  int InterlaceMethod() const { return interlace_method_; }
  double Gamma() const { return gamma_; }
  std::uint32_t SignificantBits() const { return significant_bits_; }
  TColor BackgroundColor() const { return background_color_; }
  TColor TransparencyColor() const { return transparency_color_; }

 protected:
  void Decode() override;
  void SetupBitmap() override;

 private:
  class TImageScope;

  // The chunk walk (GLDPNGStream.cpp).
  void ResetState();
  void CheckSignatureBytes();
  void ChunkLoop();
  void DispatchChunk();
  void ReadHeader();
  void ReadPalette();
  void ReadTransparency();
  void ReadBackground();
  void ReadGamma();
  void ReadChromaticity();
  void ReadPhysicalSize();
  void ReadSignificantBits();
  void ReadText();
  void ReadTime();
  void ReadGIFExtension();
  void ReadPrivateChunk();
  // Lowers the chunk's remaining length by what a handler read.
  void Consume(std::int64_t Count);
  std::uint8_t ReduceGreySample(std::uint16_t Sample) const;
  std::uint8_t ReduceColourSample(std::uint16_t Sample) const;
  void EvaluatePaletteTransparency();
  void BuildPaletteAlphaMask();

  // The image data (GLDPNGImageData.cpp).
  void ImageData();
  void ChooseFormat();
  void CheckImageSize() const;
  void AllocateRowBuffers();
  void ReleaseImageState();
  void DecodePasses();
  void DecodeRow(std::uint8_t* BitmapRow, std::uint8_t* MaskRow, int RowCounter);
  static int FeedImageData(TInflateRecord& Record);
  int Feed();

  TInflateRecord inflate_;
  std::unique_ptr<std::uint8_t[]> row_buffers_;
  int source_bits_per_pixel_ = 0;
  int pass_count_ = 0;
  png_reader::TRowForm row_form_ = png_reader::TRowForm::Unchanged;
  // Where the rows of the current pass go.
  png_reader::TRowPlacement placement_;

  std::int32_t chunk_remaining_ = 0;
  std::uint32_t chunk_type_ = 0;
  std::uint8_t chunk_flags_ = 0;
  std::string key_;
  bool has_alpha_ = false;
  bool alpha_channel_ = false;
  bool grayscale_ = false;
  bool palette_alpha_pending_ = false;
  int interlace_method_ = 0;
  int colour_kind_ = -1;
  int bit_depth_ = 0;
  TBitmap* alpha_bitmap_ = nullptr;
  double gamma_ = 0;
  std::uint32_t significant_bits_ = 0;
  TColor background_color_ = clNone;
  TColor transparency_color_ = clNone;
  std::array<std::uint8_t, kMaxPaletteEntries> transparency_table_{};
  bool check_signature_ = true;
};

}  // namespace dov
