// Fuzzes the metafile player: loads the bytes as a metafile (the content
// decides the kind) and draws it at a few sizes into a canvas that checks
// every coordinate it is given and reads every bitmap it is asked to draw.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/Bitmap.h"
#include "imaging/Canvas.h"
#include "imaging/Errors.h"
#include "imaging/Metafile.h"
#include "imaging/Streams.h"
#include "imaging/fuzz/FuzzSupport.h"

namespace {

// Aborting makes the fuzzer report the current input as a crash.
void Check(bool Condition) {
  if (!Condition) std::abort();
}

// A NaN or infinite value in either coordinate aborts.
void CheckPoint(dov::TPointF Point) { Check(std::isfinite(Point.X) && std::isfinite(Point.Y)); }

// An empty path passes unchecked.
void CheckPath(const dov::TPath& Path) {
  for (const dov::TPath::TElement& element : Path.Elements()) CheckPoint(element.Point);
}

// The integer drawing calls do nothing, except that LineTo moves the pen. Calls that take
// floating-point values or bitmaps are checked.
class TCheckingCanvas : public dov::TCanvas {
 public:
  // A fixed clip partly below zero gives the player a bounded area with negative coordinates.
  dov::TRect ClipRect() const override { return dov::Rect(-20, -20, 400, 300); }
  void LineTo(int X, int Y) override { SetPenPos({X, Y}); }
  void Ellipse(int, int, int, int) override {}
  void StretchDraw(const dov::TRect&, const dov::TBitmap& Bitmap) override { dov::fuzz::ReadEveryPixel(Bitmap); }
  void DrawMasked(int, int, const dov::TBitmap& Image, const dov::TBitmap& Mask) override {
    // A mask must have exactly the image's size.
    Check(Image.Width() == Mask.Width() && Image.Height() == Mask.Height());
    dov::fuzz::ReadEveryPixel(Image);
    dov::fuzz::ReadEveryPixel(Mask);
  }
  void FillPath(const dov::TPath& Path, dov::TFillRule, const dov::TFill& Fill) override {
    CheckPath(Path);
    if (Fill.Pattern) dov::fuzz::ReadEveryPixel(*Fill.Pattern);
  }
  void StrokePath(const dov::TPath& Path, const dov::TStroke& Stroke) override {
    CheckPath(Path);
    Check(std::isfinite(Stroke.Width) && std::isfinite(Stroke.MiterLimit));
    // Each dash length must be finite and not negative.
    for (const double length : Stroke.Dashes) Check(std::isfinite(length) && length >= 0);
  }
  void DrawText(dov::TPointF Origin, std::u16string_view, const dov::TFont& Font, dov::TColor,
                std::span<const double> Advances) override {
    CheckPoint(Origin);
    Check(std::isfinite(Font.Size) && std::isfinite(Font.Angle));
    for (const double advance : Advances) Check(std::isfinite(advance));
  }
  dov::TTextExtent MeasureText(std::u16string_view Text, const dov::TFont& Font) override {
    Check(std::isfinite(Font.Size));
    // A made-up extent: width is half the font size per UTF-16 unit, and the other values are 0.8
    // and 0.2 of the size. Four units at size 10 give 20, 8 and 2.
    return dov::TTextExtent{double(Text.size()) * Font.Size / 2, Font.Size * 0.8, Font.Size * 0.2};
  }
  void DrawBitmap(const dov::TBitmap& Bitmap, const dov::TRect& Source, dov::TPointF TopLeft, dov::TPointF TopRight,
                  dov::TPointF BottomLeft, dov::TRasterOperation) override {
    // Right and Bottom may equal the bitmap's size, so the source rectangle's edges count as
    // exclusive.
    Check(Source.Left >= 0 && Source.Top >= 0 && Source.Right <= Bitmap.Width() && Source.Bottom <= Bitmap.Height());
    CheckPoint(TopLeft);
    CheckPoint(TopRight);
    CheckPoint(BottomLeft);
    dov::fuzz::ReadEveryPixel(Bitmap);
  }
  // A null clip is accepted without a check.
  void SetClipPath(const dov::TPath* Clip, dov::TFillRule) override {
    if (Clip != nullptr) CheckPath(*Clip);
  }
};

}  // namespace

// Only dov::Exception from loading ends the run quietly; any other exception leaves the function.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  dov::fuzz::LimitPictureSizes();
  dov::TCustomMemoryStream stream(Data, static_cast<std::int64_t>(Size));
  dov::TMetafile metafile;
  try {
    metafile.LoadFromStream(stream);
  } catch (const dov::Exception&) {
    return 0;
  }
  TCheckingCanvas canvas;
  // Draws at a small size, a single pixel and a rectangle that starts at negative coordinates
  // inside the clip.
  for (const dov::TRect& rect : {dov::Rect(0, 0, 64, 48), dov::Rect(0, 0, 1, 1), dov::Rect(-10, -10, 390, 280)})
    metafile.Draw(canvas, rect);
  return 0;
}
