// TColorOfClock: the modeless window in which the clock's colour is mixed
// from red, green and blue sliders. Every change of a slider recolours the
// sample ellipse and the clock at once; the three slider positions are the
// program's clock colour.
#pragma once

#include <QSlider>
#include <QWidget>
#include <cstdint>

#include "imaging/Types.h"

namespace dov {

// A filled shape in a brush colour, outlined with a black pen.
class TShape : public QWidget {
 public:
  enum class TShapeType { stRoundSquare, stEllipse };

  TShape(QWidget* Parent, TShapeType Shape, TColor BrushColor);

  TColor BrushColor() const { return brush_color_; }
  // Repaints in the new colour.
  void SetBrushColor(TColor Color);

 protected:
  void paintEvent(QPaintEvent* Event) override;

 private:
  TShapeType shape_;
  TColor brush_color_;
};

class TColorOfClock : public QWidget {
 public:
  explicit TColorOfClock(QWidget* AOwner);
  ~TColorOfClock() override;

  // The mixed colour: blue << 16 | green << 8 | red.
  TColor GetClockColor() const;
  std::int32_t GetRed() const;
  std::int32_t GetGreen() const;
  std::int32_t GetBlue() const;
  // Sets the red, the green and the blue slider, in this order. Each value is
  // confined to 0..255; a slider whose position changes runs its change
  // handler.
  void SetRGB(std::int32_t Red, std::int32_t Green, std::int32_t Blue);

  // Change handlers: the mixed colour goes to Palette and to the photo stand
  // window's clock.
  void RedTrackBarChange();
  void GreenTrackBarChange();
  void BlueTrackBarChange();

  TShape* RedSquare;
  TShape* GreenSquare;
  TShape* BlueSquare;
  QSlider* RedTrackBar;
  QSlider* GreenTrackBar;
  QSlider* BlueTrackBar;
  TShape* Palette;

 private:
  void TrackBarChange();
};

// The one clock colour window, owned by the photo stand window.
extern TColorOfClock* ColorOfClock;

}  // namespace dov
