// A long day of the photo stand in a few seconds: thousands of clock ticks
// and picture changes must leave the heap no larger than they found it.
#include <gtest/gtest.h>
#include <malloc.h>

#include <QCoreApplication>
#include <QTimerEvent>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "display/DisplayUnit.h"
#include "imaging/PictureFormats.h"
#include "tests/support/FilledBitmap.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TestSupport.h"
#include "toolkit/Forms.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own count of live heap bytes (its allocator replaces
// malloc's, whose figures then say nothing).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace dov {
namespace {

// The bytes the process holds on its heap right now.
std::size_t LiveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

double FixedTime() { return 10.5 / 24; }

class Soak : public ::testing::Test {
 protected:
  void SetUp() override {
    SetExecutablePathForTesting((dir_.Path() / "pomeli").string());
    TPomeliDisplay::SetTimeSourceForTesting(FixedTime);
  }
  void TearDown() override {
    display_.reset();
    SetExecutablePathForTesting("");
    TPomeliDisplay::SetTimeSourceForTesting(nullptr);
  }

  // One tick of the clock's timer, as the message loop would deliver it.
  void Tick() {
    QTimerEvent tick(display_->ClockControl().timerId());
    QCoreApplication::sendEvent(&display_->ClockControl(), &tick);
  }

  void ChangePicture(int Step) {
    display_->SetImage(Step % 2 == 0 ? bitmap_ : jpeg_);
    QCoreApplication::processEvents();  // the new picture is drawn from the message loop
  }

  TPictureFormats formats_;
  test::TempDir dir_;
  std::unique_ptr<TPomeliDisplay> display_;
  std::string bitmap_;
  std::string jpeg_;
};

TEST_F(Soak, TicksAndPictureChangesDoNotGrowTheHeap) {
  bitmap_ = test::SaveFilledBitmap(dir_.Path() / "a.bmp", 120, 90, [](int X, int Y) { return 0xFF000000u | (X * Y); });
  jpeg_ = dir_.Write("b.jpg", test::MakeJpeg({.Width = 160, .Height = 120}));
  std::ofstream(dir_.Path() / "pomeli.ini") << "[POMELI]\nwidth=320\nheight=240\nTokei=1\ncRed=200\n";

  display_ = std::make_unique<TPomeliDisplay>();
  display_->show();
  QCoreApplication::processEvents();
  ASSERT_TRUE(display_->ClockControl().isActive());

  constexpr int kTicks = 10000;
  constexpr int kPictureChanges = 1000;
  constexpr int kWarmUp = 50;
  // Caches (the stretched picture, glyphs, Qt's own) fill during the warm-up.
  for (int i = 0; i < kWarmUp; ++i) {
    ChangePicture(i);
    Tick();
  }
  const std::size_t before = LiveHeapBytes();
  for (int i = 0; i < kTicks; ++i) {
    Tick();
    if (i % (kTicks / kPictureChanges) == 0) ChangePicture(i / (kTicks / kPictureChanges));
  }
  const std::size_t after = LiveHeapBytes();
  // A leak of a few bytes a tick would pass this many.
  constexpr std::size_t kAllowance = 32 * 1024;
  EXPECT_LE(after, before + kAllowance) << "the heap grew from " << before << " to " << after << " bytes";
  EXPECT_EQ(display_->FileName(), (kPictureChanges - 1) % 2 == 0 ? bitmap_ : jpeg_);
}

}  // namespace
}  // namespace dov
