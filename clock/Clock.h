// The analog clock drawn straight onto the photo stand's canvas, over the
// picture: hour, minute and second hands and twelve hour marks, no dial, no
// background; it never erases anything.
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/Canvas.h"
#include "imaging/Types.h"

namespace dov {

// The time of day by the local clock, as DrawTime takes it: a share of a day.
double LocalTimeOfDay();

class THand {
 public:
  std::int32_t Length = 0;
  std::int32_t Width = 0;
  TColor Color = clWindowText;
};

class TClock {
 public:
  // Creates the "TClock" logger, keeps the canvas and lays the clock out.
  explicit TClock(TCanvas* Canvas);
  ~TClock();

  // Keeps the canvas and lays the clock out again; colours stay.
  void SetCanvas(TCanvas* Canvas);
  // Draws the hands and marks for the time of day in Time (days, the fraction
  // is the time of day).
  void DrawTime(double Time);
  void DrawHourHand(std::uint8_t Hour, std::uint8_t Minute);
  void DrawMinuteHand(std::uint8_t Minute);
  void DrawSecondHand(std::uint8_t Second);
  void DrawHourMarks(std::int32_t Radius, TColor Color);
  void DrawHand(std::uint16_t Angle, std::int32_t Length, std::int32_t Width, TColor Color);
  static TPoint PointAt(TPoint Center, std::uint16_t Angle, std::int32_t Radius);

  TCanvas* Canvas = nullptr;
  std::unique_ptr<THand> Face;
  TPoint Heart;
  std::unique_ptr<THand> HourHand;
  std::unique_ptr<THand> MinuteHand;
  std::unique_ptr<THand> SecondHand;

 private:
  void LayOut();
};

}  // namespace dov
