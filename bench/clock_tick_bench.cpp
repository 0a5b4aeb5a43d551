// One clock tick of the photo stand, in the process, on a 1920 x 1080 window
// showing a 6000 x 4000 photo: the tick as the window makes it (only where
// the hands moved is restored, drawn and sent) beside the whole repaint a
// tick once was (the picture copied over the whole window, the clock drawn,
// the whole window sent). Both sides step through the same minute, one
// second a tick, and take turns round by round; each figure is the CPU time
// of this thread per tick, the median of the rounds.
//
//   clock_tick_bench [ROUNDS]   (default 7)
//
// The screen is Qt's offscreen one here: sending to the screen is a copy
// into the window's backing store. idle_bench measures the real program on
// an X server.
#include <time.h>

#include <QApplication>
#include <QTimerEvent>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "clock/Clock.h"
#include "display/DisplayUnit.h"
#include "imaging/PictureFormats.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TestSupport.h"
#include "toolkit/Forms.h"

namespace {

using dov::bench::kDefaultRounds;
using dov::bench::kMinRounds;
using dov::bench::Median;
using dov::bench::ThreadCpuSeconds;

constexpr int kWindowWidth = 1920;
constexpr int kWindowHeight = 1080;
constexpr int kTicksPerRound = 60;
constexpr double kSecond = 1.0 / 86400;

double clock_time = 10.0 / 24;
double ClockTime() { return clock_time; }

// A tick as the window's timer delivers it.
void Tick(dov::TPomeliDisplay& Display) {
  QTimerEvent tick(Display.ClockControl().timerId());
  QCoreApplication::sendEvent(&Display.ClockControl(), &tick);
}

// A tick as a whole repaint: the picture over the whole window, the clock
// over it, the whole window sent.
void WholeRepaint(dov::TPomeliDisplay& Display) {
  Display.Repaint();
  Display.Clock().DrawTime(clock_time);
  Display.repaint();
}

// CPU seconds per tick of Step over one minute of ticks.
template <typename TStep>
double SecondsPerTick(TStep Step) {
  const double start = ThreadCpuSeconds();
  for (int i = 0; i < kTicksPerRound; ++i) {
    clock_time += kSecond;
    Step();
  }
  return (ThreadCpuSeconds() - start) / kTicksPerRound;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(kMinRounds, std::atoi(argv[1])) : kDefaultRounds;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qt_argc = 1;
  dov::TApplication application(qt_argc, argv);
  const dov::TPictureFormats picture_formats;
  application.SetTitle("dov♪");

  const dov::test::TempDir folder;
  const std::string photo = folder.Write("photo.jpg", dov::test::MakeJpeg({.Width = 6000, .Height = 4000}));
  std::ofstream(folder.Path() / "pomeli.ini")
      << "[POMELI]\nPictureFileName=" << photo << "\nBorderFrame=0\nTokei=1\ncRed=255\n";
  dov::SetExecutablePathForTesting((folder.Path() / "pomeli").string());
  dov::TPomeliDisplay::SetTimeSourceForTesting(ClockTime);

  dov::TPomeliDisplay display;
  display.show();
  // The offscreen screen is smaller than the window measured here.
  display.resize(kWindowWidth, kWindowHeight);
  QCoreApplication::processEvents();
  // Ticks come from this program only.
  display.ClockControl().setInterval(24 * 3600 * 1000);
  if (display.BackBuffer().size() != QSize(kWindowWidth, kWindowHeight)) {
    std::fprintf(stderr, "clock_tick_bench: the window is %dx%d, not %dx%d\n", display.BackBuffer().width(),
                 display.BackBuffer().height(), kWindowWidth, kWindowHeight);
    return 1;
  }
  Tick(display);  // the picture drawn once

  std::vector<double> ticks;
  std::vector<double> repaints;
  for (int round = 0; round < rounds; ++round) {
    // The first tick after a whole repaint restores the whole clock: not
    // what an idle window does second after second.
    Tick(display);
    ticks.push_back(SecondsPerTick([&] { Tick(display); }));
    repaints.push_back(SecondsPerTick([&] { WholeRepaint(display); }));
  }
  const double tick = Median(ticks);
  const double repaint = Median(repaints);
  std::printf("clock_tick_bench: %d x %d window, 6000 x 4000 photo, CPU per tick, median of %d rounds of %d ticks\n",
              kWindowWidth, kWindowHeight, rounds, kTicksPerRound);
  std::printf("  tick (hands restored, drawn and sent where they moved): %.1f us\n", tick * 1e6);
  std::printf("  whole repaint (picture, clock, whole window sent):      %.1f us\n", repaint * 1e6);
  std::printf("  tick / whole repaint: %.3f; one tick a second takes %.4f %% of a core\n", tick / repaint, tick * 100);
  return 0;
}
