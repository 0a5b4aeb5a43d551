// TRecordingCanvas: a canvas that draws nothing and remembers every call with
// its arguments, so tests can check what a picture asked the canvas to do.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/Canvas.h"

namespace dov::test {

class TRecordingCanvas : public TCanvas {
 public:
  enum class TKind {
    LineTo,
    Ellipse,
    StretchDraw,
    DrawMasked,
    FillPath,
    StrokePath,
    DrawText,
    DrawBitmap,
    SetClipPath
  };

  // The clip set by SetClipPath, as it was when a call was made.
  struct TClip {
    TPath Path;
    TFillRule Rule = TFillRule::frAlternate;
  };

  // One call. Only the fields of its kind are filled in; the others keep
  // their defaults.
  struct TCall {
    TKind Kind = TKind::LineTo;
    // The clip in effect (nullptr: none). SetClipPath records the new one.
    std::shared_ptr<const TClip> Clip;
    // LineTo: the pen position before (From) and the end point (To), with
    // the pen. Ellipse: the box (IntRect), with the pen and the brush.
    TPoint From;
    TPoint To;
    TRect IntRect;
    TPen Pen;
    TBrush Brush;
    // FillPath, StrokePath and SetClipPath.
    TPath Path;
    TFillRule Rule = TFillRule::frAlternate;
    TFill Fill;
    TStroke Stroke;
    // DrawText.
    TPointF Origin;
    std::u16string Text;
    TFont Font;
    TColor Color = clNone;
    std::vector<double> Advances;
    // StretchDraw (IntRect is the target), DrawMasked (To is the corner;
    // Mask the mask) and DrawBitmap (Source, the three corners, Operation):
    // a copy of the bitmap as it was drawn.
    std::shared_ptr<const TBitmap> Bitmap;
    std::shared_ptr<const TBitmap> Mask;
    TRect Source;
    TPointF TopLeft;
    TPointF TopRight;
    TPointF BottomLeft;
    TRasterOperation Operation = TRasterOperation::roCopy;
  };

  // Text measures are a fixed share of the em size, so tests can work out
  // where aligned text must land: every character is Size × kAdvanceShare
  // wide; the ascent and descent are Size × kAscentShare / kDescentShare.
  static constexpr double kAdvanceShare = 0.5;
  static constexpr double kAscentShare = 0.8;
  static constexpr double kDescentShare = 0.2;

  explicit TRecordingCanvas(TRect Surface = Rect(0, 0, 1000, 1000)) : surface_(Surface) {}

  std::vector<TCall> Calls;
  // How many times MeasureText was asked.
  int Measures = 0;

  // The calls of one kind, in order.
  std::vector<const TCall*> Of(TKind Kind) const;
  // The clip in effect now (nullptr: none).
  const TClip* CurrentClip() const { return clip_.get(); }

  TRect ClipRect() const override { return surface_; }
  void LineTo(int X, int Y) override;
  void Ellipse(int X1, int Y1, int X2, int Y2) override;
  void StretchDraw(const TRect& Rect, const TBitmap& Bitmap) override;
  void DrawMasked(int X, int Y, const TBitmap& Image, const TBitmap& Mask) override;
  void FillPath(const TPath& Path, TFillRule Rule, const TFill& Fill) override;
  void StrokePath(const TPath& Path, const TStroke& Stroke) override;
  void DrawText(TPointF Origin, std::u16string_view Text, const TFont& Font, TColor Color,
                std::span<const double> Advances) override;
  TTextExtent MeasureText(std::u16string_view Text, const TFont& Font) override;
  void DrawBitmap(const TBitmap& Bitmap, const TRect& Source, TPointF TopLeft, TPointF TopRight, TPointF BottomLeft,
                  TRasterOperation Operation) override;
  void SetClipPath(const TPath* Clip, TFillRule Rule) override;

 private:
  TCall& Add(TKind Kind);

  TRect surface_;
  std::shared_ptr<const TClip> clip_;
};

// The smallest rectangle holding every point of Path (control points
// included); nullopt for a path without points.
std::optional<TRectF> PathBounds(const TPath& Path);

// The path's points in order (control points included, closes left out).
std::vector<TPointF> PathPoints(const TPath& Path);

// The path's figures: how many elements each figure holds, closes left out.
std::vector<std::size_t> FigureSizes(const TPath& Path);

// A short readable description of a call, for failure messages.
std::string Describe(const TRecordingCanvas::TCall& Call);

}  // namespace dov::test
