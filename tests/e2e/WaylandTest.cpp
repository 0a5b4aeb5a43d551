// The photo stand under a Wayland compositor of its own (Weston's headless
// backend, drawing with pixman so that its screen can be photographed): the
// program runs natively, its window maps with and without its frame, the
// clock ticks, and it closes cleanly and saves, keeping the stored position
// that Wayland gives a window no way to take, also when the compositor goes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QImage>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/Desktop.h"
#include "tests/support/TestSupport.h"

namespace dov::e2e {
namespace {

namespace fs = std::filesystem;

// A drawn clock covers more pixels than this.
constexpr std::size_t kClockPixels = 300;

// The red pixels of Area.
std::vector<QPoint> ClockPixels(const QImage& Shot, const QRect& Area) {
  std::vector<QPoint> pixels;
  for (int y = Area.top(); y <= Area.bottom(); ++y)
    for (int x = Area.left(); x <= Area.right(); ++x)
      if ((Shot.pixel(x, y) | 0xFF000000u) == kClockColor) pixels.emplace_back(x, y);
  return pixels;
}

class OnWayland : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"weston", "weston-screenshooter"})
      if (!HaveProgram(program)) GTEST_SKIP() << program << " is missing (scripts/install-deps.sh installs it)";
    // The socket lives in the runtime folder, which only its user may use.
    const std::string socket = "dov-e2e-" + std::to_string(::getpid());
    wayland_ = {{"XDG_RUNTIME_DIR", runtime_.Path().string()}, {"WAYLAND_DISPLAY", socket}};
    compositor_.emplace(std::vector<std::string>{"weston", "--backend=headless-backend.so", "--socket=" + socket,
                                                 "--use-pixman", "--width=1024", "--height=768", "--idle-time=0",
                                                 // lets the screenshooter photograph the screen
                                                 "--debug"},
                        TChildSetup{.Environment = wayland_, .Errors = (runtime_.Path() / "weston.log").string()});
    for (auto waited = 0ms; !fs::exists(runtime_.Path() / socket) && waited < 10s; waited += 100ms)
      std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(fs::exists(runtime_.Path() / socket)) << test::ReadText(runtime_.Path() / "weston.log");
  }

  // The compositor's whole screen.
  QImage Screenshot() {
    const test::TempDir shots;
    const TRun taken =
        RunProgram({"weston-screenshooter"}, TChildSetup{.Folder = shots.Path().string(), .Environment = wayland_});
    for (const fs::directory_entry& file : fs::directory_iterator(shots.Path()))
      return QImage(QString::fromStdString(file.path().string())).convertToFormat(QImage::Format_RGB32);
    ADD_FAILURE() << "no screenshot: " << taken.Errors;
    return {};
  }

  // The picture on the screen (both halves) once the clock is drawn over it
  // (a repaint wipes the clock until the next tick).
  QRect WaitForPictureAndClock(QImage& Shot) {
    for (auto waited = 0ms; waited < 10s; waited += 200ms) {
      Shot = Screenshot();
      const QRect picture = Bounds(Shot, kLeftColor).united(Bounds(Shot, kRightColor));
      if (!picture.isEmpty() && ClockPixels(Shot, picture).size() > kClockPixels) return picture;
      std::this_thread::sleep_for(200ms);
    }
    return {};
  }

  // The program with the two-coloured picture and settings that start the
  // clock and store a position far off the screen: on X11 the window would be
  // brought onto it and the new position saved. The red of 300 is written
  // back as 255, which shows that the file was written.
  void PlaceProgram(bool Framed) {
    e2e::PlaceProgram(dir_.Path(), std::string("width=420\nheight=320\nleft=5000\ntop=-4000\nBorderFrame=") +
                                       (Framed ? "1" : "0") + "\nTokei=1\ncRed=300\n");
  }

  // The program on the compositor, natively: no X server is offered.
  TChild StartProgram() {
    TChildSetup setup{.Folder = dir_.Path().string(), .Environment = wayland_};
    setup.Environment.emplace_back("QT_QPA_PLATFORM", "wayland");
    setup.Environment.emplace_back("DISPLAY", std::nullopt);
    setup.Errors = (dir_.Path() / "stderr").string();
    return TChild({(dir_.Path() / "pomeli").string()}, setup);
  }
  std::string Errors() const { return test::ReadText(dir_.Path() / "stderr"); }

  void ExpectSavedWithTheStoredPosition(bool Framed) {
    const std::string settings = test::ReadText(dir_.Path() / "pomeli.ini");
    EXPECT_NE(settings.find("\nwidth=420\nheight=320\nleft=5000\ntop=-4000\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find(std::string("\nBorderFrame=") + (Framed ? "1" : "0") + "\nTokei=1\ncRed=255\n"),
              std::string::npos)
        << settings;
  }

  test::TempDir runtime_;
  test::TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> wayland_;
  std::optional<TChild> compositor_;
};

TEST_F(OnWayland, MapsTicksClosesAndSavesKeepingTheStoredPosition) {
  for (const bool framed : {true, false}) {
    SCOPED_TRACE(framed ? "with its frame" : "without its frame");
    PlaceProgram(framed);
    TChild program = StartProgram();

    QImage shot;
    const QRect picture = WaitForPictureAndClock(shot);
    ASSERT_FALSE(picture.isEmpty()) << "the window and its clock did not appear\n" << Errors();
    shot.save((fs::temp_directory_path() / "dov-e2e-wayland.png").string().c_str());
    // The outer bounds are the stored ones: the frame (drawn by Qt, as Weston
    // draws none) takes its part of them, or none without it.
    if (framed) {
      EXPECT_LT(picture.width(), 420);
      EXPECT_GT(picture.width(), 380);
      EXPECT_LT(picture.height(), 320);
      EXPECT_GT(picture.height(), 260);
    } else {
      EXPECT_EQ(picture.size(), QSize(420, 320));
    }
    const std::vector<QPoint> clock = ClockPixels(shot, picture);
    // The second hand has moved a second later.
    std::this_thread::sleep_for(1200ms);
    const QImage later = Screenshot();
    EXPECT_NE(ClockPixels(later, picture), clock) << "the clock did not tick";

    ::kill(program.Pid(), SIGTERM);
    ASSERT_EQ(program.Wait(10s), std::optional<int>(0)) << Errors();
    ExpectSavedWithTheStoredPosition(framed);
  }
}

TEST_F(OnWayland, LosingTheCompositorSavesTheStateItLastHad) {
  PlaceProgram(false);
  TChild program = StartProgram();
  QImage shot;
  ASSERT_FALSE(WaitForPictureAndClock(shot).isEmpty()) << Errors();
  compositor_.reset();  // the end of the session: the compositor goes
  ASSERT_TRUE(program.Wait(10s)) << "the program did not end with its compositor";
  ExpectSavedWithTheStoredPosition(false);
}

}  // namespace
}  // namespace dov::e2e
