// TIcon: an icon (.ico) file. The whole file is kept in memory; when the icon
// is first measured or drawn, the image that best suits the screen's depth
// and the standard icon size is decoded and kept. It draws at its own size,
// at the top-left corner of the rectangle, through its mask.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/Graphic.h"

namespace dov {

class TIcon : public TGraphic {
 public:
  static constexpr const char* kClassName = "TIcon";

  TIcon();
  ~TIcon() override;
  const char* ClassName() const override { return kClassName; }

  // Reads the rest of the stream; raises EInvalidGraphic ("アイコンイメージが不正です")
  // when its 6-byte directory header is missing or its type is not 0 or 1.
  void LoadFromStream(TStream& Stream) override;

  bool Empty() const override;
  int Width() const override;
  int Height() const override;
  // Draws nothing when no image of the file can be decoded.
  void Draw(TCanvas& Canvas, const TRect& Rect) override;

  // The directory: its type and number of images.
  int IconType() const;
  int ImageCount() const;
  // The chosen image (index into the directory, -1 when none is usable), its
  // colours and its mask (8-bit, 255 minus alpha). Null when none is usable.
  int ChosenImage() const;
  const TBitmap* Image() const;
  const TBitmap* Mask() const;

  void Assign(const TGraphic* Source) override;

 private:
  void ImageNeeded() const;
  // Decodes one image of the directory with its mask, whose rows run from
  // the top down when TopDown is set; raises on bad data.
  void DecodeImage(std::span<const std::uint8_t> Data, bool TopDown) const;
  void ForgetImage();

  std::vector<std::uint8_t> data_;
  mutable bool image_chosen_ = false;
  mutable int chosen_index_ = -1;
  mutable std::unique_ptr<TBitmap> image_;
  mutable std::unique_ptr<TBitmap> mask_;
};

}  // namespace dov
