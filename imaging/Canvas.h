// TCanvas: the drawing surface pictures and the clock draw on. The toolkit
// provides the real one; the picture library only describes it.
#pragma once

#include "imaging/Types.h"

namespace dov {

class TBitmap;

// The pen of lines and ellipse outlines: solid, plain copy; a wide pen draws
// with round ends.
struct TPen {
  int Width = 1;
  TColor Color = clBlack;
};

enum class TBrushStyle { bsSolid, bsClear };

struct TBrush {
  TBrushStyle Style = TBrushStyle::bsSolid;
  TColor Color = clWhite;
};

class TCanvas {
 public:
  virtual ~TCanvas() = default;

  TPen Pen;
  TBrush Brush;

  // The part of the surface that can be drawn on now.
  virtual TRect ClipRect() const = 0;

  // A line from the pen position to (X, Y), which becomes the pen position.
  void MoveTo(int X, int Y) { pen_position_ = TPoint{X, Y}; }
  virtual void LineTo(int X, int Y) = 0;
  TPoint PenPos() const { return pen_position_; }

  // The ellipse inscribed in (X1, Y1)-(X2, Y2), outlined with the pen and
  // filled with the brush.
  virtual void Ellipse(int X1, int Y1, int X2, int Y2) = 0;

  // Draws Bitmap scaled into Rect by nearest sample: whole rows and columns
  // are repeated or dropped, never averaged. A transparent bitmap leaves its
  // transparent colour undrawn.
  virtual void StretchDraw(const TRect& Rect, const TBitmap& Bitmap) = 0;

  // Draws Image at its own size with its top-left corner at (X, Y), through
  // Mask: an 8-bit bitmap of the same size holding 255 minus the alpha of each
  // pixel (0 draws the pixel, 255 keeps what lies under it).
  virtual void DrawMasked(int X, int Y, const TBitmap& Image, const TBitmap& Mask) = 0;

 protected:
  void SetPenPos(TPoint Position) { pen_position_ = Position; }

 private:
  TPoint pen_position_;
};

}  // namespace dov
