/*
 * Checks TClock against a real Qt canvas: how it reads the local time of day, how it lays out its
 * heart and hand lengths from the canvas clip rectangle, how PointAt turns an angle and a length
 * into a point, and what DrawTime draws and in what order. It also checks what building the clock
 * and moving it logs. NotingCanvas forwards each LineTo and Ellipse to TQtCanvas after noting it
 * with the current pen and brush. Tests can then compare the calls with PointAt while the pixels
 * still land in a QImage. ClippedSurface sets the painter's clip before any clock is built on that
 * canvas.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QTime>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "clock/Clock.h"
#include "log/Logging.h"
#include "tests/support/TestSupport.h"
#include "toolkit/QtCanvas.h"

namespace dov {
namespace {

constexpr QRgb kPaper = 0xFFFFFFFF;
constexpr int kSurfaceSize = 400;
constexpr double kSecondsPerDay = 86400.0;
constexpr double kSomeDay = 45000.0;  // a date in 2023; the clock reads only the time of day

// Times are days with a fraction for the time of day: 3:00:00 adds 10800 / 86400 = 0.125, giving
// 45000.125.
double TimeOfDay(int Hour, int Minute, int Second) {
  return kSomeDay + (Hour * 3600 + Minute * 60 + Second) / kSecondsPerDay;
}

// Every pixel starts as kPaper, so a probe that still reads it shows that nothing was drawn there.
QImage Paper(int Width, int Height) {
  QImage image(Width, Height, QImage::Format_ARGB32);
  image.fill(kPaper);
  return image;
}

// A real Qt canvas that also notes each line and ellipse with the pen and
// brush it was drawn with.
class NotingCanvas : public TQtCanvas {
 public:
  struct Line {
    TPoint From, To;
    TPen Pen;
  };
  struct Mark {
    TRect Bounds;
    TPen Pen;
    TBrush Brush;
  };

  explicit NotingCanvas(QImage* Image) : TQtCanvas(Image) {}

  // The pen position is read before the base call draws, so From is where the canvas had the pen
  // when the line began.
  void LineTo(int X, int Y) override {
    lines.push_back({PenPos(), TPoint{X, Y}, Pen});
    TQtCanvas::LineTo(X, Y);
  }
  void Ellipse(int X1, int Y1, int X2, int Y2) override {
    marks.push_back({Rect(X1, Y1, X2, Y2), Pen, Brush});
    TQtCanvas::Ellipse(X1, Y1, X2, Y2);
  }

  std::vector<Line> lines;
  std::vector<Mark> marks;
};

// A canvas over a 400 x 400 surface of which only Clip can be drawn on.
struct ClippedSurface {
  explicit ClippedSurface(const TRect& Clip) : image(Paper(kSurfaceSize, kSurfaceSize)), canvas(&image) {
    canvas.Painter().setClipRect(QRect(Clip.Left, Clip.Top, Clip.Width(), Clip.Height()));
  }
  // Declared before canvas, because members are built in declaration order and canvas is given
  // this image's address.
  QImage image;
  NotingCanvas canvas;
};

// Collects what reaches the loggers while it lives.
class LogRecorder {
 public:
  // Lines take the form Logger Level Text, as in TClock DEBUG Heart.X=133; the destructor removes
  // the observer so the lambda holding this never outlives the recorder.
  LogRecorder() {
    SetLogObserverForTesting([this](const std::string& Logger, const std::string& Level, const std::string& Text) {
      lines.push_back(Logger + " " + Level + " " + Text);
    });
  }
  ~LogRecorder() { SetLogObserverForTesting(nullptr); }
  std::vector<std::string> lines;
};

// The local time of day is the one Qt reads, in the zone the process has.
TEST(Clock, LocalTimeOfDayIsTheLocalClocksTime) {
  {
    // 8:45 ahead of UTC, unlike the machine's own zone.
    const test::ScopedEnvironmentVariable zone("TZ", "Australia/Eucla");
    // Distance in milliseconds between LocalTimeOfDay, a fraction of a day, and Qt's milliseconds
    // since midnight, taken around the day: a raw difference of 86399000 near midnight counts as
    // 1000.
    const auto apart = [] {
      const double difference = std::fabs(LocalTimeOfDay() * 86400000 - QTime::currentTime().msecsSinceStartOfDay());
      return std::min(difference, 86400000 - difference);
    };
    double milliseconds = apart();
    // A first reading 2 s or more off waits, polling every 100 ms, until the wall clock starts a
    // new minute, then measures once more.
    if (milliseconds >= 2000) {
      // Read earlier in this process: the zone is looked up again when the
      // minute turns.
      const std::time_t minute = std::time(nullptr) / 60;
      while (std::time(nullptr) / 60 == minute) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      milliseconds = apart();
    }
    EXPECT_LT(milliseconds, 2000);
  }
  ::tzset();  // the process's own zone again
}

// The heart is the truncated centre of the clip and the face radius is half the shorter side; the
// hour hand is half the radius and the minute and second hands two thirds of it, all truncated.
// For 267 x 280 that is heart (133, 140), radius 133, hour 66 and minute 88.67 cut to 88. The
// offset clip (10, 20)-(110, 70) gives heart (60, 45) and radius 25.
TEST(Clock, LayoutFollowsTheClipRectangleAndTruncates) {
  const struct {
    TRect clip;
    TPoint heart;
    std::int32_t radius, hour, minute;
  } cases[] = {
      {Rect(0, 0, 267, 280), {133, 140}, 133, 66, 88},
      {Rect(0, 0, 200, 200), {100, 100}, 100, 50, 66},
      {Rect(0, 0, 101, 300), {50, 150}, 50, 25, 33},
      {Rect(0, 0, 300, 101), {150, 50}, 50, 25, 33},
      {Rect(10, 20, 110, 70), {60, 45}, 25, 12, 16},
      {Rect(0, 0, 3, 3), {1, 1}, 1, 0, 0},
      {Rect(0, 0, 0, 0), {0, 0}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    ClippedSurface surface(c.clip);
    ASSERT_EQ(surface.canvas.ClipRect(), c.clip);
    const TClock clock(&surface.canvas);
    const std::string where = std::to_string(c.clip.Right) + "x" + std::to_string(c.clip.Bottom);
    EXPECT_EQ(clock.Heart, c.heart) << where;
    EXPECT_EQ(clock.Face->Length, c.radius) << where;
    EXPECT_EQ(clock.HourHand->Length, c.hour) << where;
    EXPECT_EQ(clock.MinuteHand->Length, c.minute) << where;
    EXPECT_EQ(clock.SecondHand->Length, c.minute) << where;
    EXPECT_EQ(clock.Face->Width, 2);
    EXPECT_EQ(clock.HourHand->Width, 10);
    EXPECT_EQ(clock.MinuteHand->Width, 6);
    EXPECT_EQ(clock.SecondHand->Width, 2);
  }
}

// Angles are degrees clockwise from 12 o'clock, with y growing downwards. At 45 degrees and radius
// 88 each offset is 62.2, cut to 62, giving (162, 38). At 119 degrees and radius 66 the offsets
// 57.7 and 31.997 become 57 and 31, giving (157, 131). 479 = 119 + 360 lands on the same point.
TEST(Clock, PointAtTruncatesBothOffsetsTowardTheCentre) {
  const TPoint center{100, 100};
  const struct {
    std::uint16_t angle;
    std::int32_t radius;
    TPoint point;
  } cases[] = {
      {0, 88, {100, 12}},    {45, 88, {162, 38}},   {90, 88, {188, 100}}, {180, 88, {100, 188}}, {270, 88, {12, 100}},
      {119, 66, {157, 131}}, {479, 66, {157, 131}}, {315, 88, {38, 38}},  {200, 0, {100, 100}},
  };
  for (const auto& c : cases) {
    const TPoint point = TClock::PointAt(center, c.angle, c.radius);
    EXPECT_EQ(point, c.point) << "angle " << c.angle << " radius " << c.radius << ": (" << point.X << ", " << point.Y
                              << ")";
  }
}

// The hour angle is 30 degrees per hour plus half a degree per minute, truncated and not reduced
// to 12 hours: 15:59 gives 450 + 29 = 479, and 10:01 and 10:02 differ by one degree. Minute and
// second angles are 6 degrees per unit, and seconds never move the minute hand.
TEST(Clock, DrawTimeDrawsHourMinuteSecondThenTheMarks) {
  const struct {
    int hour, minute, second;
    std::uint16_t hour_angle, minute_angle, second_angle;
  } cases[] = {
      {3, 0, 0, 90, 0, 0},    {15, 59, 30, 479, 354, 180}, {10, 1, 0, 300, 6, 0},
      {10, 2, 0, 301, 12, 0}, {0, 0, 59, 0, 0, 354},       {23, 59, 59, 719, 354, 354},
  };
  const TColor hour_color = RGBColor(200, 0, 0), minute_color = RGBColor(0, 150, 0), second_color = RGBColor(0, 0, 250);
  for (const auto& c : cases) {
    ClippedSurface surface(Rect(0, 0, kSurfaceSize, kSurfaceSize));
    TClock clock(&surface.canvas);
    clock.HourHand->Color = hour_color;
    clock.MinuteHand->Color = minute_color;
    clock.SecondHand->Color = second_color;
    clock.DrawTime(TimeOfDay(c.hour, c.minute, c.second));

    const std::string when = std::to_string(c.hour) + ":" + std::to_string(c.minute) + ":" + std::to_string(c.second);
    const auto& lines = surface.canvas.lines;
    // The hands are exactly three lines: hour first, then minute, then second.
    ASSERT_EQ(lines.size(), 3u) << when;
    const struct {
      std::uint16_t angle;
      const THand& hand;
    } hands[] = {
        {c.hour_angle, *clock.HourHand}, {c.minute_angle, *clock.MinuteHand}, {c.second_angle, *clock.SecondHand}};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(lines[i].From, clock.Heart) << when;
      EXPECT_EQ(lines[i].To, TClock::PointAt(clock.Heart, hands[i].angle, hands[i].hand.Length))
          << when << " hand " << i;
      EXPECT_EQ(lines[i].Pen.Width, hands[i].hand.Width) << when;
      EXPECT_EQ(lines[i].Pen.Color, hands[i].hand.Color) << when;
    }

    const auto& marks = surface.canvas.marks;
    ASSERT_EQ(marks.size(), 12u) << when;
    // The twelve marks come after the hands, one every 30 degrees from 12 o'clock at the minute
    // hand's length, each a box reaching 3 pixels around its point, with pen and solid brush in
    // the minute hand's colour.
    for (std::size_t i = 0; i < marks.size(); ++i) {
      const TPoint p = TClock::PointAt(clock.Heart, static_cast<std::uint16_t>(i * 30), clock.MinuteHand->Length);
      EXPECT_EQ(marks[i].Bounds, Rect(p.X - 3, p.Y - 3, p.X + 3, p.Y + 3)) << i;
      EXPECT_EQ(marks[i].Pen.Width, 2);  // left by the second hand
      EXPECT_EQ(marks[i].Pen.Color, minute_color);
      EXPECT_EQ(marks[i].Brush.Color, minute_color);
      EXPECT_EQ(marks[i].Brush.Style, TBrushStyle::bsSolid);
    }
  }
}

// An empty clip gives zero lengths and a heart at (0, 0), so every hand ends where it starts and
// every mark's box reaches 3 pixels off the top and left of the surface.
TEST(Clock, AnEmptyClipRectangleDrawsEverythingAtTheCentre) {
  ClippedSurface surface(Rect(0, 0, 0, 0));
  TClock clock(&surface.canvas);
  clock.DrawTime(TimeOfDay(7, 40, 20));
  for (const auto& line : surface.canvas.lines) EXPECT_EQ(line.To, clock.Heart);
  ASSERT_EQ(surface.canvas.marks.size(), 12u);
  for (const auto& mark : surface.canvas.marks) EXPECT_EQ(mark.Bounds, Rect(-3, -3, 3, 3));
}

TEST(Clock, HandsAndMarksAppearOnTheSurfaceInTheirColours) {
  QImage image = Paper(200, 200);
  {
    TQtCanvas canvas(&image);
    TClock clock(&canvas);  // heart (100, 100); hour hand 50, minute and second hands 66
    clock.HourHand->Color = RGBColor(255, 0, 0);
    clock.MinuteHand->Color = RGBColor(0, 255, 0);
    clock.SecondHand->Color = RGBColor(0, 0, 255);
    clock.DrawTime(TimeOfDay(3, 0, 0));
  }
  // At 3:00:00 the hour hand points right and ends at x = 150, while the minute and second hands
  // both point to 12. The second hand, 2 wide, lies over the middle of the 6-wide minute hand. The
  // marks lie 66 pixels from the heart and are drawn last, so the 12 o'clock mark shows green over
  // both hands.
  const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255);
  const struct {
    int x, y;
    QRgb color;
    const char* what;
  } probes[] = {
      {130, 100, red, "hour hand, towards 3"},
      {130, 97, red, "hour hand, 3 px off its axis (10 px wide)"},
      {160, 100, kPaper, "past the hour hand's tip"},
      {100, 60, blue, "second hand over the minute hand, towards 12"},
      {102, 60, green, "minute hand beside the narrower second hand"},
      {100, 34, green, "the 12 o'clock mark over both hands"},
      {100, 166, green, "the 6 o'clock mark"},
      {34, 100, green, "the 9 o'clock mark"},
      {100, 130, kPaper, "no hand towards 6"},
      {60, 60, kPaper, "nothing between the marks"},
  };
  for (const auto& probe : probes)
    EXPECT_EQ(image.pixel(probe.x, probe.y), probe.color) << probe.what << " at " << probe.x << ", " << probe.y;
}

// Building the clock and moving it to another canvas each log their signature, then the heart and
// the clip edges in the order right, left, bottom, top; the DrawTime in between adds no line.
TEST(Clock, LaysItselfOutWithTheLogTextsAndKeepsColoursOnANewCanvas) {
  LogRecorder log;
  ClippedSurface first(Rect(0, 0, 267, 280));
  TClock clock(&first.canvas);
  clock.MinuteHand->Color = RGBColor(1, 2, 3);
  clock.DrawTime(TimeOfDay(12, 0, 0));
  ClippedSurface second(Rect(10, 20, 110, 70));
  clock.SetCanvas(&second.canvas);

  const std::vector<std::string> expected = {
      "TClock DEBUG Create(Canvas: TCanvas)",
      "TClock DEBUG Heart.X=133",
      "TClock DEBUG Heart.Y=140",
      "TClock DEBUG Canvas.ClipRect.Right=267",
      "TClock DEBUG Canvas.ClipRect.Left=0",
      "TClock DEBUG Canvas.ClipRect.Bottom=280",
      "TClock DEBUG Canvas.ClipRect.Top=0",
      "TClock DEBUG SetCanvas(Canvas: TCanvas)",
      "TClock DEBUG Heart.X=60",
      "TClock DEBUG Heart.Y=45",
      "TClock DEBUG Canvas.ClipRect.Right=110",
      "TClock DEBUG Canvas.ClipRect.Left=10",
      "TClock DEBUG Canvas.ClipRect.Bottom=70",
      "TClock DEBUG Canvas.ClipRect.Top=20",
  };
  EXPECT_EQ(log.lines, expected);
  EXPECT_EQ(clock.Canvas, &second.canvas);
  // SetCanvas keeps the hand colours, set or default, but lays the hands out again: the 100 x 50
  // clip gives radius 25 and a minute hand of 16.
  EXPECT_EQ(clock.MinuteHand->Color, RGBColor(1, 2, 3));
  EXPECT_EQ(clock.HourHand->Color, clWindowText);
  EXPECT_EQ(clock.MinuteHand->Length, 16);
}

}  // namespace
}  // namespace dov
