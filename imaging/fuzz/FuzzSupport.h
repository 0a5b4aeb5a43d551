// What every reader's fuzz target shares: a small picture size limit, so the
// fuzzer makes many runs a second, a walk over every pixel of what was read,
// the way drawing reads it, a canvas for pictures that draw themselves and
// the drawing of a metafile at several sizes.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/BitmapPixels.h"
#include "imaging/Canvas.h"
#include "imaging/Errors.h"
#include "imaging/Streams.h"
#include "imaging/metafile/Metafile.h"

namespace dov::fuzz {

inline constexpr std::int64_t kFuzzMaxBitmapBytes = std::int64_t{64} << 20;

inline void LimitPictureSizes() {
  static const bool limited = (SetMaxBitmapBytesForTesting(kFuzzMaxBitmapBytes), true);
  (void)limited;
}

inline void ReadEveryPixel(const TBitmap& Bitmap) {
  if (Bitmap.Empty()) return;
  std::vector<TBGRA> row(static_cast<std::size_t>(Bitmap.Width()));
  const TRowReader reader(Bitmap, /*HonourTransparency=*/true);
  for (int y = 0; y < Bitmap.Height(); ++y) reader.Read(y, nullptr, Bitmap.Width(), row.data());
}

// A canvas that draws nothing and stops the run (a crash the fuzzer reports)
// at the first coordinate, size, width or angle that is not a finite number,
// at a negative dash length, at a bitmap source part that lies outside its
// bitmap and at a mask of another size than its image. Bitmaps handed to it
// are read whole, as drawing would. Its drawing surface (the clip rectangle
// it reports) is Surface.
class TFiniteCheckingCanvas : public TCanvas {
 public:
  static constexpr int kSurfaceSize = 4096;

  explicit TFiniteCheckingCanvas(const TRect& Surface = Rect(0, 0, kSurfaceSize, kSurfaceSize)) : surface_(Surface) {}

  TRect ClipRect() const override { return surface_; }
  void LineTo(int X, int Y) override { SetPenPos(TPoint{X, Y}); }
  void Ellipse(int, int, int, int) override {}
  void StretchDraw(const TRect&, const TBitmap& Bitmap) override { ReadEveryPixel(Bitmap); }
  void DrawMasked(int, int, const TBitmap& Image, const TBitmap& Mask) override {
    if (Image.Width() != Mask.Width() || Image.Height() != Mask.Height()) __builtin_trap();
    ReadEveryPixel(Image);
    ReadEveryPixel(Mask);
  }
  void FillPath(const TPath& Path, TFillRule, const TFill& Fill) override {
    Check(Path);
    if (Fill.Pattern != nullptr) ReadEveryPixel(*Fill.Pattern);
  }
  void StrokePath(const TPath& Path, const TStroke& Stroke) override {
    Check(Path);
    Check(Stroke.Width);
    Check(Stroke.MiterLimit);
    for (const double dash : Stroke.Dashes) {
      Check(dash);
      if (dash < 0) __builtin_trap();
    }
  }
  void DrawText(TPointF Origin, std::u16string_view, const TFont& Font, TColor,
                std::span<const double> Advances) override {
    Check(Origin);
    Check(Font);
    for (const double advance : Advances) Check(advance);
  }
  TTextExtent MeasureText(std::u16string_view Text, const TFont& Font) override {
    Check(Font);
    return TTextExtent{double(Text.size()) * Font.Size / 2, Font.Size * 0.8, Font.Size * 0.2};
  }
  void DrawBitmap(const TBitmap& Bitmap, const TRect& Source, TPointF TopLeft, TPointF TopRight, TPointF BottomLeft,
                  TRasterOperation) override {
    Check(TopLeft);
    Check(TopRight);
    Check(BottomLeft);
    if (Source.Left < 0 || Source.Top < 0 || Source.Right > Bitmap.Width() || Source.Bottom > Bitmap.Height() ||
        Source.IsEmpty())
      __builtin_trap();
    ReadEveryPixel(Bitmap);
  }
  void SetClipPath(const TPath* Clip, TFillRule) override {
    if (Clip != nullptr) Check(*Clip);
  }

 private:
  TRect surface_;

  static void Check(double Value) {
    if (!std::isfinite(Value)) __builtin_trap();
  }
  static void Check(TPointF Point) {
    Check(Point.X);
    Check(Point.Y);
  }
  static void Check(const TPath& Path) {
    for (const TPath::TElement& element : Path.Elements()) Check(element.Point);
  }
  static void Check(const TFont& Font) {
    Check(Font.Size);
    Check(Font.Angle);
  }
};

// Reads the fuzzer's bytes as a metafile (the content decides the kind) and
// draws what loads into each of Targets on Canvas, as a picture shown at
// several sizes is drawn. Data the reader refuses ends the run quietly:
// refusing is the expected answer for most inputs.
inline void DrawMetafileAtSizes(std::span<const std::uint8_t> Data, std::span<const TRect> Targets, TCanvas& Canvas) {
  LimitPictureSizes();
  TCustomMemoryStream stream(Data.data(), static_cast<std::int64_t>(Data.size()));
  TMetafile metafile;
  try {
    metafile.LoadFromStream(stream);
    (void)metafile.Width();
    (void)metafile.Height();
    (void)metafile.Records();
  } catch (const Exception&) {
    return;
  }
  for (const TRect& target : Targets) metafile.Draw(Canvas, target);
}

}  // namespace dov::fuzz
