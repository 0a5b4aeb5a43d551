// TBitmap: a device-independent bitmap. Rows lie top-down, each padded to a
// multiple of 4 bytes; indexed formats carry a palette of up to 256 entries.
// A bitmap loads itself from a bitmap (.bmp) file and keeps the file's pixel
// format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "imaging/Graphic.h"

namespace dov {

// pf15bit is 5-5-5 and pf16bit 5-6-5, both in little-endian 16-bit words;
// pf24bit is blue, green, red; pf32bit is blue, green, red and one unused
// byte. pfDevice and pfCustom are only answers of foreign pictures; a bitmap
// set to them stores 24 and 15 bits.
enum class TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

int BitsPerPixelOf(TPixelFormat Format);
TPixelFormat PixelFormatOf(int BitsPerPixel);
bool IsIndexed(TPixelFormat Format);

// Bytes of one row: the bits rounded up to bytes, then to a multiple of 4.
std::int64_t BytesPerScanline(std::int64_t Width, int BitsPerPixel);

// The largest pixel store a bitmap accepts. Larger sizes raise
// EOutOfResources before anything is allocated.
inline constexpr std::int64_t kMaxBitmapBytes = std::int64_t{1} << 30;

class TBitmap : public TGraphic {
 public:
  static constexpr const char* kClassName = "TBitmap";

  TBitmap() = default;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;
  const char* ClassName() const override { return kClassName; }

  bool Empty() const override { return width_ == 0 || height_ == 0; }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  void SetWidth(int Value) override { SetSize(Value, height_); }
  void SetHeight(int Value) override { SetSize(width_, Value); }
  // Keeps the pixels that lie inside both sizes; new pixels are 0. Raises
  // EInvalidGraphic for a negative size and EOutOfResources for a size whose
  // pixels would not fit (kMaxBitmapBytes).
  void SetSize(int NewWidth, int NewHeight);

  TPixelFormat PixelFormat() const { return pixel_format_; }
  // Converts the pixels already held into the new format.
  void SetPixelFormat(TPixelFormat Value);
  int BitsPerPixel() const { return BitsPerPixelOf(pixel_format_); }
  std::int64_t RowStride() const { return BytesPerScanline(width_, BitsPerPixel()); }

  // The bytes of row Row (0 is the top row). Writing through the pointer
  // counts as a change of the pixels for drawing caches.
  std::uint8_t* ScanLine(int Row);
  const std::uint8_t* ScanLine(int Row) const;

  // Indexed formats always have a palette (a new one starts with the default
  // palette of its depth); the others have none unless one is set.
  std::span<const TRGBQuad> Palette() const override { return palette_; }
  void SetPalette(std::span<const TRGBQuad> Entries) override;

  TColor TransparentColor() const { return transparent_color_; }
  void SetTransparentColor(TColor Value);

  // Nothing (nullptr) empties the bitmap; another bitmap is copied whole.
  void Assign(const TGraphic* Source) override;
  bool AssignTo(TGraphic* Destination) const override;
  // Takes Source's pixels, format and palette without copying them; Source
  // is left empty. The transparency settings stay this bitmap's own.
  void TakeOver(TBitmap& Source);

  // Reads a bitmap file: raises EInvalidGraphic ("ビットマップイメージが不正です")
  // for data that is not a usable bitmap.
  void LoadFromStream(TStream& Stream) override;
  // Writes a bitmap file with an info header.
  void SaveToStream(TStream& Stream) override;
  // (Both live with the bitmap file reader, bmp_ico/BitmapFile.cpp.)

  // Scaled into Rect by nearest sample.
  void Draw(TCanvas& Canvas, const TRect& Rect) override;

  // Changes whenever the pixels, the format or the palette may have changed,
  // and differs between bitmaps: drawing caches key on it.
  std::uint64_t ContentStamp() const { return content_stamp_; }

  // Lets readers announce progress through the bitmap's progress event.
  using TGraphic::Progress;

  void Changed() override;

 private:
  void Reallocate(int NewWidth, int NewHeight, TPixelFormat NewFormat);
  void Touch();

  struct FreeDeleter {
    void operator()(std::uint8_t* Bytes) const;
  };

  int width_ = 0;
  int height_ = 0;
  TPixelFormat pixel_format_ = TPixelFormat::pf24bit;
  std::unique_ptr<std::uint8_t[], FreeDeleter> pixels_;
  std::vector<TRGBQuad> palette_;
  TColor transparent_color_ = clNone;
  std::uint64_t content_stamp_ = 0;
};

// The palette a new indexed bitmap of the given depth starts with: black and
// white; the 16 standard colours; or those, a 6x6x6 colour cube and grey steps.
std::vector<TRGBQuad> DefaultPalette(int BitsPerPixel);

// Sets the size limit for tests and fuzzing; 0 restores kMaxBitmapBytes.
void SetMaxBitmapBytesForTesting(std::int64_t Bytes);
std::int64_t MaxBitmapBytes();

}  // namespace dov
