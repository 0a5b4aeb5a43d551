#include "clock/Clock.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <numbers>
#include <string>

#include "log/Logging.h"

namespace dov {
namespace {

// The unit's logger, made by the first clock and kept until the process ends.
TLogger* Logger = nullptr;

constexpr std::int32_t kBaseWidth = 2;
constexpr std::int32_t kHourWidthFactor = 5;
constexpr std::int32_t kMinuteWidthFactor = 3;
constexpr double kHourLengthDivisor = 2.0;
constexpr double kMinuteLengthDivisor = 1.5;
constexpr int kDegreesPerHour = 30;
constexpr int kDegreesPerMinute = 6;
constexpr int kDegreesPerSecond = 6;
constexpr int kMinutesPerHourDegree = 2;
constexpr int kTwelveOClockOffset = 90;
constexpr int kHourMarks = 12;
constexpr int kMarkHalfSize = 3;
constexpr std::size_t kKeptOffsets = 64;

constexpr std::int64_t kMillisecondsPerSecond = 1000;
constexpr std::int64_t kMillisecondsPerMinute = 60 * kMillisecondsPerSecond;
constexpr std::int64_t kMillisecondsPerHour = 60 * kMillisecondsPerMinute;
constexpr std::int64_t kMillisecondsPerDay = 24 * kMillisecondsPerHour;

void Log(const std::string& Message) {
  if (Logger) Logger->Debug(Message);
}

// A quotient truncated toward zero, never rounded.
std::int32_t TruncatedQuotient(std::int64_t Dividend, double Divisor) {
  return static_cast<std::int32_t>(std::trunc(static_cast<double>(Dividend) / Divisor));
}

// The time of day in Time (a count of days), rounded to the millisecond so
// that a time stored as a double does not fall a second short. The fraction
// of a day before the epoch counts from midnight too.
std::int64_t MillisecondsOfDay(double Time) {
  if (!std::isfinite(Time)) return 0;
  const double fraction = std::fabs(std::fmod(Time, 1.0));
  return std::llround(fraction * static_cast<double>(kMillisecondsPerDay)) % kMillisecondsPerDay;
}

}  // namespace

// The time zone is looked up again when the minute turns, so a changed zone
// shows within a minute; in between, the conversion reads no file, which a
// clock asking every second would otherwise pay for at each tick.
double LocalTimeOfDay() {
  static std::time_t zone_minute = -1;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec / 60 != zone_minute) {
    ::tzset();
    zone_minute = now.tv_sec / 60;
  }
  std::tm local{};
  if (::localtime_r(&now.tv_sec, &local) == nullptr) return 0;
  const int seconds = (local.tm_hour * 60 + local.tm_min) * 60 + std::min(local.tm_sec, 59);  // no leap second
  return (seconds * 1000.0 + now.tv_nsec / 1'000'000) / static_cast<double>(kMillisecondsPerDay);
}

TClock::TClock(TCanvas* Canvas) {
  if (!Logger) Logger = new TLogger("TClock");
  Log("Create(Canvas: TCanvas)");
  Face = std::make_unique<THand>();
  HourHand = std::make_unique<THand>();
  MinuteHand = std::make_unique<THand>();
  SecondHand = std::make_unique<THand>();
  this->Canvas = Canvas;
  LayOut();
}

TClock::~TClock() = default;

void TClock::SetCanvas(TCanvas* Canvas) {
  Log("SetCanvas(Canvas: TCanvas)");
  this->Canvas = Canvas;
  LayOut();
}

void TClock::LayOut() {
  const TRect clip = Canvas ? Canvas->ClipRect() : TRect{};
  const std::int64_t width = std::int64_t{clip.Right} - clip.Left;
  const std::int64_t height = std::int64_t{clip.Bottom} - clip.Top;
  Heart.X = static_cast<std::int32_t>(width / 2 + clip.Left);
  Heart.Y = static_cast<std::int32_t>(height / 2 + clip.Top);

  Log("Heart.X=" + std::to_string(Heart.X));
  Log("Heart.Y=" + std::to_string(Heart.Y));
  Log("Canvas.ClipRect.Right=" + std::to_string(clip.Right));
  Log("Canvas.ClipRect.Left=" + std::to_string(clip.Left));
  Log("Canvas.ClipRect.Bottom=" + std::to_string(clip.Bottom));
  Log("Canvas.ClipRect.Top=" + std::to_string(clip.Top));

  const std::int32_t radius = TruncatedQuotient(width < height ? width : height, 2.0);
  Face->Length = radius;
  HourHand->Length = TruncatedQuotient(radius, kHourLengthDivisor);
  MinuteHand->Length = TruncatedQuotient(radius, kMinuteLengthDivisor);
  SecondHand->Length = TruncatedQuotient(radius, kMinuteLengthDivisor);

  Face->Width = kBaseWidth;
  HourHand->Width = kHourWidthFactor * Face->Width;
  MinuteHand->Width = kMinuteWidthFactor * Face->Width;
  SecondHand->Width = Face->Width;
}

void TClock::DrawTime(double Time) {
  const std::int64_t milliseconds = MillisecondsOfDay(Time);
  const auto hour = static_cast<std::uint8_t>(milliseconds / kMillisecondsPerHour);
  const auto minute = static_cast<std::uint8_t>(milliseconds / kMillisecondsPerMinute % 60);
  const auto second = static_cast<std::uint8_t>(milliseconds / kMillisecondsPerSecond % 60);
  DrawHourHand(hour, minute);
  DrawMinuteHand(minute);
  DrawSecondHand(second);
  DrawHourMarks(MinuteHand->Length, MinuteHand->Color);
}

// The hour hand moves a whole degree every two minutes; afternoon hours give
// angles from 360 on, which the trigonometry wraps.
void TClock::DrawHourHand(std::uint8_t Hour, std::uint8_t Minute) {
  const auto angle = static_cast<std::uint16_t>(Hour * kDegreesPerHour + Minute / kMinutesPerHourDegree);
  DrawHand(angle, HourHand->Length, HourHand->Width, HourHand->Color);
}

void TClock::DrawMinuteHand(std::uint8_t Minute) {
  DrawHand(static_cast<std::uint16_t>(Minute * kDegreesPerMinute), MinuteHand->Length, MinuteHand->Width,
           MinuteHand->Color);
}

void TClock::DrawSecondHand(std::uint8_t Second) {
  DrawHand(static_cast<std::uint16_t>(Second * kDegreesPerSecond), SecondHand->Length, SecondHand->Width,
           SecondHand->Color);
}

// The marks keep whatever pen width the last hand left.
void TClock::DrawHourMarks(std::int32_t Radius, TColor Color) {
  if (!Canvas) return;
  for (int i = 0; i < kHourMarks; ++i) {
    const TPoint mark = PointAt(Heart, static_cast<std::uint16_t>(i * kDegreesPerHour), Radius);
    Canvas->Pen.Color = Color;
    Canvas->Brush.Style = TBrushStyle::bsSolid;
    Canvas->Brush.Color = Color;
    Canvas->Ellipse(mark.X - kMarkHalfSize, mark.Y - kMarkHalfSize, mark.X + kMarkHalfSize, mark.Y + kMarkHalfSize);
  }
}

void TClock::DrawHand(std::uint16_t Angle, std::int32_t Length, std::int32_t Width, TColor Color) {
  if (!Canvas) return;
  Canvas->Pen.Width = Width;
  Canvas->Pen.Color = Color;
  Canvas->MoveTo(Heart.X, Heart.Y);
  const TPoint tip = PointAt(Heart, Angle, Length);
  Canvas->LineTo(tip.X, tip.Y);
}

// Angle 0 is 12 o'clock and angles grow clockwise on a surface whose Y axis
// grows downwards. Both offsets are truncated toward zero, which pulls every
// tip toward the centre.
TPoint TClock::PointAt(TPoint Center, std::uint16_t Angle, std::int32_t Radius) {
  // The offsets of the latest angles and radii are kept: a ticking clock
  // asks for the same twelve marks and two slow hands every second, and the
  // extended-precision sine and cosine are its dearest arithmetic.
  struct TOffsets {
    bool Known = false;
    std::uint16_t Angle = 0;
    std::int32_t Radius = 0;
    std::int64_t Dx = 0;
    std::int64_t Dy = 0;
  };
  static std::array<TOffsets, kKeptOffsets> kept;
  TOffsets& offsets = kept[(Angle + static_cast<std::uint32_t>(Radius) * 7u) % kKeptOffsets];
  if (!offsets.Known || offsets.Angle != Angle || offsets.Radius != Radius) {
    const long double radians =
        static_cast<long double>(std::int32_t{Angle} - kTwelveOClockOffset) * std::numbers::pi_v<long double> / 180;
    offsets = TOffsets{true, Angle, Radius, static_cast<std::int64_t>(std::cos(radians) * Radius),
                       static_cast<std::int64_t>(std::sin(radians) * Radius)};
  }
  return TPoint{static_cast<std::int32_t>(Center.X + offsets.Dx), static_cast<std::int32_t>(Center.Y + offsets.Dy)};
}

}  // namespace dov
