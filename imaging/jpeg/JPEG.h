// TJPEGImage: a JPEG picture decoded with libjpeg. The whole file is kept in
// memory; the header is read when the picture loads, the pixels are decoded
// when the picture is first drawn (or its bitmap asked for) and then kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/Graphic.h"

namespace dov {

enum class TJPEGScale { jsFullSize, jsHalf, jsQuarter, jsEighth };
enum class TJPEGPerformance { jpBestQuality, jpBestSpeed };
enum class TJPEGPixelFormat { jf24Bit, jf8Bit };

// Decoding settings. JPEGDefaults() holds those a new TJPEGImage starts with.
struct TJPEGSettings {
  TJPEGScale Scale = TJPEGScale::jsFullSize;
  bool Smoothing = true;
  TJPEGPerformance Performance = TJPEGPerformance::jpBestQuality;
  // 8-bit when the screen has 8 or fewer bits per pixel (InitializeJPEGUnit).
  TJPEGPixelFormat PixelFormat = TJPEGPixelFormat::jf24Bit;
  bool GrayscaleOutput = false;
  bool ProgressiveDisplay = false;
  // The picture is turned upright by the file's EXIF orientation when it is
  // decoded; its width and height are those of the upright picture.
  bool AutoRotate = false;
};
TJPEGSettings& JPEGDefaults();

// The compressed file and what its header says; shared by copies of a picture.
struct TJPEGData {
  std::vector<std::uint8_t> Data;
  int Width = 0;
  int Height = 0;
  bool Grayscale = false;    // the file's colour space is grayscale
  bool Progressive = false;  // the file has more than one scan
  int Orientation = 1;       // the EXIF orientation (ExifOrientation.h)
};

class TJPEGImage : public TGraphic {
 public:
  static constexpr const char* kClassName = "TJPEGImage";

  TJPEGImage();
  ~TJPEGImage() override;
  const char* ClassName() const override { return kClassName; }

  // Decoding settings, copied from JPEGDefaults() at creation.
  TJPEGSettings Settings;

  // Reads the rest of the stream into memory and its header; raises EJPEG
  // ("JPEG エラー #%d") when libjpeg refuses the header, when the picture
  // would need more memory than MaxBitmapBytes() with the current settings,
  // or when its colour space cannot be shown. No bytes at all load without
  // error. A failed load leaves the picture as it was.
  void LoadFromStream(TStream& Stream) override;

  bool Empty() const override;
  // The decoded bitmap's size once decoded, else the header's size at the
  // chosen scale (sides swapped when AutoRotate turns the picture a quarter).
  int Width() const override;
  int Height() const override;
  bool Grayscale() const { return data_ ? data_->Grayscale : false; }
  bool ProgressiveEncoding() const { return data_ ? data_->Progressive : false; }
  // The bits per pixel of the decoded bitmap: 8 when quantizing (8-bit
  // output, grayscale output or a grayscale file), else 24.
  int OutputBitsPerPixel() const;
  const TJPEGData* Data() const { return data_.get(); }

  // Decodes on first use (raising EJPEG for bad image data; what was decoded
  // until then stays and is shown by later draws), then draws the bitmap
  // scaled into Rect. A picture that never loaded draws nothing.
  void Draw(TCanvas& Canvas, const TRect& Rect) override;
  // The decoded bitmap, decoding it first when needed: 24 bits blue-green-red,
  // or 8 bits with libjpeg's colour map when quantizing (8-bit output or
  // grayscale). Progress goes to OnProgress, at most every 500 ms.
  const TBitmap& Bitmap();
  bool Decoded() const { return bitmap_ != nullptr; }

  // Another TJPEGImage shares its data; the decoded bitmap is not copied.
  void Assign(const TGraphic* Source) override;
  // A TBitmap receives the decoded pixels.
  bool AssignTo(TGraphic* Destination) const override;

 private:
  void Decode();
  bool TurnsQuarter() const;
  void ReportProgress(TProgressStage Stage, int PercentDone, bool RedrawNow);

  std::shared_ptr<const TJPEGData> data_;
  std::unique_ptr<TBitmap> bitmap_;
};

// 1, 2, 4 or 8.
int ScaleDenominator(TJPEGScale Scale);

// Records the screen's depth for the output-depth default and registers
// "jpeg" and "jpg"; FinalizeJPEGUnit removes them again. A counter makes
// repeated calls harmless.
void InitializeJPEGUnit();
void FinalizeJPEGUnit();

// The bitmap of the last decoded picture that went is kept for the next
// picture of the same size and depth, which decodes into its memory without
// a page fault; this lets it go (FinalizeJPEGUnit does too).
void ReleaseKeptJPEGBitmap();

// The shortest time between two progress reports while decoding (500 ms);
// tests shorten it. A negative value restores the default.
void SetJPEGProgressIntervalForTesting(std::chrono::milliseconds Interval);

}  // namespace dov
