// TGLDPNG: a PNG picture. It holds the decoded picture as a bitmap plus an
// 8-bit mask of 255 minus alpha, and keeps the ancillary data of the last
// file read (comment, gamma, colours, physical size, time stamp...) so that
// a later save can write it back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imaging/Bitmap.h"
#include "imaging/Graphic.h"
#include "imaging/png/PNGFormat.h"

namespace dov {

inline constexpr std::int32_t kDefaultIDATSize = 32768;
inline constexpr double kDefaultGamma = 0.45455;

class TGLDPNG : public TGraphic {
 public:
  static constexpr const char* kClassName = "TGLDPNG";

  TGLDPNG();
  ~TGLDPNG() override;
  TGLDPNG(const TGLDPNG&) = delete;
  TGLDPNG& operator=(const TGLDPNG&) = delete;
  const char* ClassName() const override { return kClassName; }

  // Raises EGLDPNG (or EOutOfResources for a picture too large to hold) for
  // data that cannot be read; the ancillary fields then keep their values.
  void LoadFromStream(TStream& Stream) override;
  // Writes the picture, its alpha mask when HasAlpha is set, and the
  // ancillary data and settings above as a PNG file. Raises EGLDPNG for an
  // IDAT size outside 256..100000 (before anything is written) and passes
  // the stream's errors on; the graphic is never changed by a save.
  void SaveToStream(TStream& Stream) override;
  // The reading path of pictures stored inside other data: like
  // LoadFromStream with the reader's own defaults, and a change reported.
  void ReadData(TStream& Stream);
  // The writing path of pictures stored inside other data: nothing for an
  // empty picture; otherwise as SaveToStream with the writer's own IDAT
  // size, compression, filter, interlace, key and time stamp.
  void WriteData(TStream& Stream);

  bool Empty() const override { return image_->Empty(); }
  int Width() const override { return image_->Width(); }
  int Height() const override { return image_->Height(); }
  // Resize the image and the mask (each only when not empty).
  void SetWidth(int Value) override;
  void SetHeight(int Value) override;
  std::span<const TRGBQuad> Palette() const override { return image_->Palette(); }
  void SetPalette(std::span<const TRGBQuad> Entries) override;
  void SetTransparent(bool Value) override;

  // Stretches the image into Rect; the mask takes no part.
  void Draw(TCanvas& Canvas, const TRect& Rect) override;
  void Assign(const TGraphic* Source) override;
  // Takes a copy of Image and of AlphaMask (8 bits, 255 minus alpha, the
  // size of Image) and sets HasAlpha, so that a save writes the alpha.
  void AssignWithAlpha(const TBitmap& Image, const TBitmap& AlphaMask);
  bool AssignTo(TGraphic* Destination) const override;

  const TBitmap& Image() const { return *image_; }
  const TBitmap& AlphaMask() const { return *alpha_mask_; }

  std::uint8_t SyncingTransparent = 0;
  std::int32_t IDATSize = kDefaultIDATSize;
  std::int32_t CompressionLevel = -1;
  std::uint8_t FilterMode = 1;
  bool Interlaced = false;
  bool Grayscale = false;
  bool HasAlpha = false;
  std::int32_t BitDepth = 0;
  TColor BackgroundColor = clNone;
  TColor TransparencyColor = clNone;
  std::string Comment;
  double Gamma = kDefaultGamma;
  std::string Key;
  std::uint32_t SignificantBits = 0;
  std::uint8_t PhysUnit = 0;
  std::uint32_t PixelsPerUnitX = 0;
  std::uint32_t PixelsPerUnitY = 0;
  bool SkipMacBinaryHeader = true;
  bool StampCurrentTime = true;
  TPNGTime ModificationTime;
  TPNGChromaticity Chromaticity{};
  TPNGGIFExtension GIFExtension{};
  bool Use16BitColor = false;
  TPNGGetKeyEvent OnGetKey;
  TPNGRowEvent OnEncodeRow;
  TPNGRowEvent OnDecodeRow;

 private:
  void Read(TStream& Stream, bool OwnSettings);
  void Write(TStream& Stream, bool OwnSettings);
  void TakeOverTransparency();

  std::unique_ptr<TBitmap> alpha_mask_;
  std::unique_ptr<TBitmap> image_;
};

// Registers "PNG" ("PNG Format"); FinalizeGLDPNGUnit removes it again. A
// counter makes repeated calls harmless.
void InitializeGLDPNGUnit();
void FinalizeGLDPNGUnit();

}  // namespace dov
