// One clock tick of the photo stand (the picture drawn again into the back
// buffer, which wipes the old hands, then the clock drawn over it) on a
// 1920 x 1080 window showing a 6000 x 4000 picture, beside one copy of a
// 1920 x 1080 image in the same run. Target: a tick costs at most three
// copies, and a clock ticking once a second keeps the process under 1 % of
// one core.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/BenchSupport.h"
#include "clock/Clock.h"
#include "display/DisplayUnit.h"
#include "imaging/Bitmap.h"
#include "imaging/BitmapPixels.h"
#include "imaging/PictureFormats.h"
#include "toolkit/Forms.h"

namespace {

constexpr int kWindowWidth = 1920;
constexpr int kWindowHeight = 1080;
constexpr int kPictureWidth = 6000;
constexpr int kPictureHeight = 4000;
constexpr double kCopiesTarget = 3.0;
constexpr double kCoreShareTarget = 0.01;
constexpr double kTickSeconds = 1.0;

std::filesystem::path BenchFolder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "dov-bench-XXXXXX").string();
    return std::filesystem::path(::mkdtemp(pattern.data()));
  }();
  return folder;
}

// A 6000 x 4000 picture saved as a bitmap file, and settings that name it,
// size the window to 1920 x 1080 without a frame and start the clock.
void PrepareSettings() {
  dov::TBitmap picture;
  picture.SetSize(kPictureWidth, kPictureHeight);
  for (int y = 0; y < kPictureHeight; ++y) {
    std::uint8_t* row = picture.ScanLine(y);
    for (int x = 0; x < kPictureWidth; ++x) {
      row[3 * x] = static_cast<std::uint8_t>(x);
      row[3 * x + 1] = static_cast<std::uint8_t>(y);
      row[3 * x + 2] = static_cast<std::uint8_t>(x ^ y);
    }
  }
  const auto picture_file = BenchFolder() / "big.bmp";
  picture.SaveToFile(picture_file.string());
  std::ofstream(BenchFolder() / "pomeli.ini")
      << "[POMELI]\nPictureFileName=" << picture_file.string() << "\nwidth=" << kWindowWidth
      << "\nheight=" << kWindowHeight << "\nleft=0\ntop=0\nBorderFrame=0\nTokei=1\ncRed=255\n";
  dov::SetExecutablePathForTesting((BenchFolder() / "pomeli").string());
}

dov::TPomeliDisplay* display_under_test = nullptr;

dov::TPomeliDisplay& Display() { return *display_under_test; }

void BM_ClockTick(benchmark::State& State) {
  dov::TPomeliDisplay& display = Display();
  double time = 0.5;
  for (auto _ : State) {
    display.Repaint();
    display.Clock().DrawTime(time);
    time += 1.0 / 86400;
  }
  benchmark::DoNotOptimize(display.BackBuffer().constBits());
}
BENCHMARK(BM_ClockTick)->Unit(benchmark::kMillisecond);

void BM_CopyOfWindowImage(benchmark::State& State) {
  QImage source(kWindowWidth, kWindowHeight, QImage::Format_RGB32);
  source.fill(Qt::darkCyan);
  QImage target(kWindowWidth, kWindowHeight, QImage::Format_RGB32);
  QPainter painter(&target);
  for (auto _ : State) painter.drawImage(0, 0, source);
  benchmark::DoNotOptimize(target.constBits());
}
BENCHMARK(BM_CopyOfWindowImage)->Unit(benchmark::kMillisecond);

class TSummaryReporter : public dov::bench::TTimeKeepingReporter {
 public:
  // Both benchmarks report milliseconds; the summary works in seconds.
  void PrintSummary() const {
    const double tick = Find("BM_ClockTick") / 1000.0;
    const double copy = Find("BM_CopyOfWindowImage") / 1000.0;
    if (tick <= 0 || copy <= 0) return;
    const double copies = tick / copy;
    const double core_share = tick / kTickSeconds;
    std::printf("\nClock tick on a %dx%d window showing a %dx%d picture\n", kWindowWidth, kWindowHeight, kPictureWidth,
                kPictureHeight);
    std::printf("tick %.3f ms, one copy %.3f ms: %.2f copies (target <= %.0f: %s)\n", tick * 1000, copy * 1000, copies,
                kCopiesTarget, copies <= kCopiesTarget ? "met" : "MISSED");
    std::printf("one tick a second: %.3f %% of one core (target < %.0f %%: %s)\n", core_share * 100,
                kCoreShareTarget * 100, core_share < kCoreShareTarget ? "met" : "MISSED");
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  dov::TApplication application(argc, argv);
  const dov::TPictureFormats picture_formats;
  application.SetTitle("dov♪");
  benchmark::Initialize(&argc, argv);
  PrepareSettings();
  {
    dov::TPomeliDisplay display;
    display.show();
    QCoreApplication::processEvents();
    display.ClockControl().stop();  // the benchmark ticks by itself
    if (display.BackBuffer().width() != kWindowWidth || display.BackBuffer().height() != kWindowHeight) {
      std::fprintf(stderr, "the window is %dx%d, not %dx%d\n", display.BackBuffer().width(),
                   display.BackBuffer().height(), kWindowWidth, kWindowHeight);
      return 1;
    }
    display_under_test = &display;
    TSummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
  }
  std::filesystem::remove_all(BenchFolder());
  return 0;
}
