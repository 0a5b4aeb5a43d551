// The clock colour window: its sliders, the mixed colour, and what reaches
// the photo stand window's clock.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <memory>
#include <vector>

#include "clock/Clock.h"
#include "clock/ColorOfClockUnit.h"
#include "display/DisplayUnit.h"
#include "imaging/PictureFormats.h"
#include "log/Logging.h"
#include "tests/support/TestSupport.h"
#include "toolkit/Forms.h"

namespace dov {
namespace {

TEST(ColorOfClock, IsBuiltAsDesigned) {
  TColorOfClock window(nullptr);
  EXPECT_EQ(window.windowTitle(), QString::fromUtf8("からーおぶとけい"));
  EXPECT_EQ(window.pos(), QPoint(396, 189));
  EXPECT_TRUE(window.isWindow());
  EXPECT_TRUE(window.isHidden());

  const struct {
    TShape* Square;
    QSlider* TrackBar;
    int Top;
    TColor Key;
  } rows[] = {{window.RedSquare, window.RedTrackBar, 8, 0x0000FF},
              {window.GreenSquare, window.GreenTrackBar, 40, 0x00FF00},
              {window.BlueSquare, window.BlueTrackBar, 72, 0xFF0000}};
  for (const auto& row : rows) {
    EXPECT_EQ(row.Square->geometry(), QRect(8, row.Top, 25, 25));
    EXPECT_EQ(row.Square->BrushColor(), row.Key);
    EXPECT_EQ(row.TrackBar->geometry(), QRect(40, row.Top, 113, 25));
    EXPECT_EQ(row.TrackBar->orientation(), Qt::Horizontal);
    EXPECT_EQ(row.TrackBar->minimum(), 0);
    EXPECT_EQ(row.TrackBar->maximum(), 255);
    EXPECT_EQ(row.TrackBar->value(), 0);
    EXPECT_EQ(row.TrackBar->tickPosition(), QSlider::TicksBelow);
  }
  EXPECT_EQ(window.Palette->geometry(), QRect(160, 8, 49, 89));
  EXPECT_EQ(window.Palette->BrushColor(), clBlack);
  // Everything fits in the client area.
  EXPECT_TRUE(window.rect().contains(window.Palette->geometry()));
}

TEST(ColorOfClock, MixesTheSlidersAndConfinesThem) {
  ASSERT_EQ(PomeliDisplay, nullptr);  // the window alone, without the photo stand
  TColorOfClock window(nullptr);
  const struct {
    int Red, Green, Blue;
    int WantRed, WantGreen, WantBlue;
    TColor Color;
  } cases[] = {
      {255, 128, 0, 255, 128, 0, 0x000080FF},     {0, 0, 0, 0, 0, 0, 0x00000000},
      {255, 255, 255, 255, 255, 255, 0x00FFFFFF}, {300, -5, 20, 255, 0, 20, 0x001400FF},
      {10, 20, 30, 10, 20, 30, 0x001E140A},       {-2147483647 - 1, 2147483647, 256, 0, 255, 255, 0x00FFFF00},
  };
  for (const auto& c : cases) {
    window.SetRGB(c.Red, c.Green, c.Blue);
    EXPECT_EQ(window.GetRed(), c.WantRed) << c.Red;
    EXPECT_EQ(window.GetGreen(), c.WantGreen) << c.Green;
    EXPECT_EQ(window.GetBlue(), c.WantBlue) << c.Blue;
    EXPECT_EQ(window.GetClockColor(), c.Color) << c.Red << "," << c.Green << "," << c.Blue;
    EXPECT_EQ(window.Palette->BrushColor(), c.Color);
  }
}

TEST(ColorOfClock, AMovedSliderRecoloursThePalette) {
  TColorOfClock window(nullptr);
  window.GreenTrackBar->triggerAction(QAbstractSlider::SliderPageStepAdd);  // as a click beside the thumb does
  EXPECT_EQ(window.GetGreen(), window.GreenTrackBar->pageStep());
  EXPECT_EQ(window.Palette->BrushColor(), RGBColor(0, window.GreenTrackBar->pageStep(), 0));
}

TEST(ColorOfClock, ClosingHidesAndKeepsThePositions) {
  QPointer<TColorOfClock> window = new TColorOfClock(nullptr);
  window->SetRGB(1, 2, 3);
  window->show();
  EXPECT_TRUE(window->close());
  QCoreApplication::processEvents();
  ASSERT_FALSE(window.isNull());
  EXPECT_TRUE(window->isHidden());
  window->show();
  EXPECT_EQ(window->GetClockColor(), RGBColor(1, 2, 3));
  delete window;
}

// With the photo stand window: every slider change hands the mixed colour to
// its clock, one call per changed slider.
class ColorOfClockOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    SetExecutablePathForTesting((dir_.Path() / "pomeli").string());
    display_ = std::make_unique<TPomeliDisplay>();
    // Each call is seen as it starts; the colour it brings is in the hands
    // once it has run, so a call's colour shows at the next call or at the end.
    SetLogObserverForTesting([this](const std::string& Logger, const std::string&, const std::string& Message) {
      if (Logger == "TPomeliDisplay" && Message == "SetClockColor(ClockColor: TColor)")
        hands_at_call_.push_back(HandColor());
    });
  }
  void TearDown() override {
    SetLogObserverForTesting(nullptr);
    display_.reset();
    SetExecutablePathForTesting("");
  }

  TColor HandColor() const { return display_->Clock().HourHand->Color; }
  // The colours the calls since the last look brought, in order.
  std::vector<TColor> ColoursHanded() {
    std::vector<TColor> handed;
    if (!hands_at_call_.empty()) {
      handed.assign(hands_at_call_.begin() + 1, hands_at_call_.end());
      handed.push_back(HandColor());
    }
    hands_at_call_.clear();
    return handed;
  }

  TPictureFormats formats_;
  test::TempDir dir_;
  std::unique_ptr<TPomeliDisplay> display_;
  std::vector<TColor> hands_at_call_;
};

TEST_F(ColorOfClockOnDisplay, SetRGBHandsOneColourPerChangedSliderInOrder) {
  ASSERT_NE(ColorOfClock, nullptr);
  ColorOfClock->SetRGB(10, 20, 30);
  EXPECT_EQ(ColoursHanded(), (std::vector<TColor>{0x0000000A, 0x0000140A, 0x001E140A}));
  EXPECT_EQ(display_->Clock().MinuteHand->Color, 0x001E140A);
  EXPECT_EQ(display_->Clock().SecondHand->Color, 0x001E140A);

  ColorOfClock->SetRGB(10, 20, 30);
  EXPECT_TRUE(ColoursHanded().empty());

  ColorOfClock->SetRGB(10, 300, 30);
  EXPECT_EQ(ColoursHanded(), std::vector<TColor>{0x001EFF0A});
  ColorOfClock->SetRGB(-1, 255, 30);
  EXPECT_EQ(ColoursHanded(), std::vector<TColor>{0x001EFF00});
}

TEST_F(ColorOfClockOnDisplay, AUserMoveRecoloursTheClockAtOnce) {
  ColorOfClock->BlueTrackBar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(ColoursHanded(), std::vector<TColor>{0x00010000});
  EXPECT_EQ(ColorOfClock->Palette->BrushColor(), 0x00010000);
}

}  // namespace
}  // namespace dov
