/*
 * TJPEGImage takes its settings from the process-wide JPEGDefaults at construction, loads nothing
 * and stays empty; Bitmap makes an empty TBitmap on first use. InitializeJPEGUnit registers the
 * jpeg and jpg extensions with TPicture and FinalizeJPEGUnit removes the class again.
 */
#include "imaging/JPEG.h"

#include "imaging/Picture.h"

namespace dov {
TJPEGDefaults& JPEGDefaults() {
  // A function-local static, built on first call and shared by every caller.
  static TJPEGDefaults defaults;
  return defaults;
}
TJPEGImage::TJPEGImage()
    : Scale(JPEGDefaults().Scale),
      Smoothing(JPEGDefaults().Smoothing),
      Performance(JPEGDefaults().Performance),
      PixelFormat(JPEGDefaults().PixelFormat),
      GrayscaleOutput(JPEGDefaults().Grayscale),
      ProgressiveDisplay(JPEGDefaults().ProgressiveDisplay) {}
TJPEGImage::~TJPEGImage() = default;
void TJPEGImage::LoadFromStream(TStream&) {}
bool TJPEGImage::Empty() const { return true; }
int TJPEGImage::Width() const { return 0; }
int TJPEGImage::Height() const { return 0; }
void TJPEGImage::Draw(TCanvas&, const TRect&) {}
// Decode makes sure bitmap_ exists before it is dereferenced.
const TBitmap& TJPEGImage::Bitmap() { Decode(); return *bitmap_; }
void TJPEGImage::Assign(const TGraphic* Source) { TGraphic::Assign(Source); }
bool TJPEGImage::AssignTo(TGraphic*) const { return false; }
void TJPEGImage::Decode() { if (!bitmap_) bitmap_ = std::make_unique<TBitmap>(); }
void InitializeJPEGUnit() {
  // GraphicClassOf answers the same object on every call, so both extensions share one class,
  // which is what FinalizeJPEGUnit unregisters.
  TPicture::RegisterFileFormat("jpeg", "JPEG イメージファイル", GraphicClassOf<TJPEGImage>());
  TPicture::RegisterFileFormat("jpg", "JPEG イメージファイル", GraphicClassOf<TJPEGImage>());
}
void FinalizeJPEGUnit() { TPicture::UnregisterGraphicClass(GraphicClassOf<TJPEGImage>()); }
}  // namespace dov
