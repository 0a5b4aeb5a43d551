// The real photo stand as a person uses it, on an X server of its own (Xvfb)
// with a small window manager (openbox), driven by xdotool: it shows the
// picture with the clock over it, a click opens the menu, a drag moves the
// window, and closing it through the window manager writes the new bounds to
// "pomeli.ini".
#include <gtest/gtest.h>
#include <signal.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/Desktop.h"
#include "tests/support/FilledBitmap.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TestSupport.h"

namespace dov::e2e {
namespace {

namespace fs = std::filesystem;

// Presses the left button at From (screen pixels) and drags the window by
// Offset: a first step of one pixel starts the window system's move, which
// then follows the pointer.
void Drag(QPoint From, QPoint Offset) {
  XDoTool("mousemove " + std::to_string(From.x()) + " " + std::to_string(From.y()) +
          " mousedown 1 sleep 0.3 mousemove_relative 1 1 sleep 0.3 mousemove_relative " + std::to_string(Offset.x()) +
          " " + std::to_string(Offset.y()) + " sleep 0.3 mouseup 1");
  std::this_thread::sleep_for(500ms);
}

// The "left=" and "top=" lines that the settings hold for a window whose
// outer top left corner is at Corner.
bool HoldsPosition(const std::string& Settings, QPoint Corner) {
  return Settings.find("left=" + std::to_string(Corner.x()) + "\n") != std::string::npos &&
         Settings.find("top=" + std::to_string(Corner.y()) + "\n") != std::string::npos;
}

class PhotoStand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x_server_.Missing().empty())
      GTEST_SKIP() << x_server_.Missing() << " is missing (scripts/install-deps.sh installs it)";
    ASSERT_TRUE(x_server_.Running()) << "Xvfb did not start";
  }

  // The program in the test's folder with settings that name Picture (the
  // two-coloured one unless said otherwise) and, unless said otherwise, start
  // the clock.
  void PlaceProgram(const std::string& Settings =
                        "width=420\nheight=320\nleft=100\ntop=80\nBorderFrame=1\nTokei=1\n"
                        "cRed=255\ncGre=0\ncBlu=0\n",
                    const std::string& Picture = "two colours.bmp") {
    e2e::PlaceProgram(dir_.Path(), Settings, Picture);
  }

  TChild StartProgram() { return TChild({(dir_.Path() / "pomeli").string()}, dir_.Path().string()); }

  // The screen as it is now, read through a Qt application of the test's
  // own, made for the moment.
  static QImage ScreenNow() {
    static int argc = 1;
    static char name[] = "e2e";
    static char* argv[] = {name, nullptr};
    QGuiApplication screen_reader(argc, argv);
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  }
  std::string Settings() const { return test::ReadText(dir_.Path() / "pomeli.ini"); }

  TXServer x_server_;
  test::TempDir dir_;
};

TEST_F(PhotoStand, ShowsThePictureAndClockOpensTheMenuMovesAndSavesItsBounds) {
  PlaceProgram();
  TChild program = StartProgram();
  const std::string window = WaitForWindow("dov♪");
  ASSERT_FALSE(window.empty()) << "the photo stand window did not appear";
  std::this_thread::sleep_for(1500ms);  // a clock tick at least

  const QImage shot = ScreenNow();
  // Kept for a person to look at when the test fails.
  shot.save((fs::temp_directory_path() / "dov-e2e-photo-stand.png").string().c_str());
  // The picture fills the client area, which lies inside the 420 x 320 outer
  // bounds less the frame: its left half blue, its right half yellow, corner
  // to corner, and nothing else there but the red clock over its middle.
  const QRect client = Bounds(shot, kLeftColor).united(Bounds(shot, kRightColor));
  EXPECT_GT(client.width(), 400);
  EXPECT_LE(client.width(), 420);
  EXPECT_GT(client.height(), 280);
  EXPECT_LE(client.height(), 320);
  const QRect left_half(client.left(), client.top(), client.width() / 2, client.height());
  const QRect right_half(client.left() + client.width() / 2, client.top(), client.width() - client.width() / 2,
                         client.height());
  EXPECT_EQ(CountPixels(shot, left_half, kLeftColor) + CountPixels(shot, left_half, kClockColor),
            left_half.width() * left_half.height());
  EXPECT_EQ(CountPixels(shot, right_half, kRightColor) + CountPixels(shot, right_half, kClockColor),
            right_half.width() * right_half.height());
  EXPECT_GT(CountPixels(shot, client, kClockColor), 300) << "no clock over the picture";

  // A click on the picture opens the menu.
  ClickIn(window, QPoint(40, 40));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(WaitForWindow("★めにゅー★", 5s).empty()) << "the menu did not appear";

  // Pressing and dragging moves the window with the pointer.
  const QRect before = WindowGeometry(window);
  Drag(client.topLeft() + QPoint(60, 60), QPoint(59, 44));
  const QRect after = WindowGeometry(window);
  EXPECT_EQ(after.topLeft() - before.topLeft(), QPoint(59, 44));
  EXPECT_EQ(after.size(), before.size());

  // Closing through the window manager saves the new outer bounds.
  XDoTool("windowactivate --sync " + window + " key alt+F4");
  ASSERT_EQ(program.Wait(10s), std::optional<int>(0)) << "the program did not end with 0";
  const std::string settings = Settings();
  EXPECT_TRUE(HoldsPosition(settings, QPoint(100 + 59, 80 + 44))) << settings;
  EXPECT_NE(settings.find("width=420\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("height=320\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("Tokei=1\n"), std::string::npos) << settings;
}

TEST_F(PhotoStand, AStoredPictureThatFailsWhenDrawnStillOpensTheWindowAndIsReported) {
  std::ofstream{dir_.Path() / "empty.jpg"};
  PlaceProgram("Tokei=1\n", "empty.jpg");
  TChild program = StartProgram();
  // The window and the general error report, both captioned with the title.
  const std::vector<std::string> windows = WaitForWindows("dov♪", 2);
  ASSERT_EQ(windows.size(), 2u) << "the window or the error report did not appear";
  XDoTool("key --window " + windows.back() + " Return");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(WindowsNamed("dov♪").size(), 1u) << "the error report was not answered";
  EXPECT_FALSE(program.Wait(1s)) << "the program ended";
  ::kill(program.Pid(), SIGTERM);
  EXPECT_EQ(program.Wait(10s), std::optional<int>(0));
  EXPECT_NE(Settings().find("PictureFileName=" + (dir_.Path() / "empty.jpg").string() + "\n"), std::string::npos);
}

TEST_F(PhotoStand, TerminationByTheSessionSavesLikeTheCloseBox) {
  PlaceProgram();
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    TChild program = StartProgram();
    const std::string window = WaitForWindow("dov♪");
    ASSERT_FALSE(window.empty());
    const QRect client = WindowGeometry(window);
    const QPoint corner = [this] {
      const std::string settings = Settings();
      return QPoint(std::stoi(settings.substr(settings.find("left=") + 5)),
                    std::stoi(settings.substr(settings.find("top=") + 4)));
    }();
    Drag(client.topLeft() + QPoint(50, 50), QPoint(30, 20));
    ::kill(program.Pid(), signal);
    ASSERT_EQ(program.Wait(10s), std::optional<int>(0)) << "signal " << signal;
    EXPECT_TRUE(HoldsPosition(Settings(), corner + QPoint(30, 20))) << "signal " << signal << "\n" << Settings();
  }
}

TEST_F(PhotoStand, LosingTheDisplayKeepsTheBoundsTheWindowLastHad) {
  PlaceProgram();
  TChild program = StartProgram();
  const std::string window = WaitForWindow("dov♪");
  ASSERT_FALSE(window.empty());
  Drag(WindowGeometry(window).topLeft() + QPoint(50, 50), QPoint(80, 40));
  x_server_.Stop();  // the end of the session: the X server goes
  ASSERT_TRUE(program.Wait(10s)) << "the program did not end with its display";
  EXPECT_TRUE(HoldsPosition(Settings(), QPoint(100 + 80, 80 + 40))) << Settings();
  EXPECT_NE(Settings().find("width=420\n"), std::string::npos) << Settings();
  EXPECT_NE(Settings().find("Tokei=1\n"), std::string::npos) << Settings();
}

TEST_F(PhotoStand, AStoredPositionOffTheScreenOpensTheWindowOnIt) {
  PlaceProgram("width=300\nheight=200\nleft=5000\ntop=5000\n");
  TChild program = StartProgram();
  const std::string window = WaitForWindow("dov♪");
  ASSERT_FALSE(window.empty());
  std::this_thread::sleep_for(300ms);
  const QRect client = WindowGeometry(window);
  EXPECT_TRUE(QRect(0, 0, 1280, 800).contains(client)) << client.x() << "," << client.y();
  XDoTool("windowactivate --sync " + window + " key alt+F4");
  ASSERT_EQ(program.Wait(10s), std::optional<int>(0));
  EXPECT_TRUE(HoldsPosition(Settings(), QPoint(490, 300))) << Settings();  // centred: (1280 - 300) / 2, (800 - 200) / 2
}

TEST(PhotoStandWithoutADisplay, SaysSoInOneLineAndEndsWithStatusOneWritingNoSettings) {
  // A copy of its own, whose settings would go beside it.
  const test::TempDir dir;
  fs::copy_file(DOV_POMELI, dir.Path() / "pomeli");
  const TChildSetup no_display{
      .Folder = dir.Path().string(),
      .Environment = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}}};
  const TRun run = RunProgram({(dir.Path() / "pomeli").string()}, no_display);
  EXPECT_EQ(run.Status, 1);
  EXPECT_TRUE(run.Errors.starts_with("pomeli: no display could be opened")) << run.Errors;
  EXPECT_EQ(std::count(run.Errors.begin(), run.Errors.end(), '\n'), 1) << run.Errors;
  EXPECT_FALSE(fs::exists(dir.Path() / "pomeli.ini"));
}

// The photo-frame options, each as a user would set it.

TEST_F(PhotoStand, SmoothingShowsAFinePatternAsItsMeanGrey) {
  // Two white columns, one black: a mean grey of 170.
  test::SaveFilledBitmap(dir_.Path() / "stripes.bmp", 600, 300,
                         [](int X, int) { return X % 3 == 2 ? 0xFF000000u : 0xFFFFFFFFu; });
  // A third of the size: nearest sample would take every third column, all
  // of one kind, and show plain white.
  PlaceProgram("width=200\nheight=100\nleft=100\ntop=100\nBorderFrame=0\nSmoothing=1\n", "stripes.bmp");
  TChild program = StartProgram();
  ASSERT_FALSE(WaitForWindow("dov♪").empty());
  std::this_thread::sleep_for(700ms);
  const QImage shot = ScreenNow();
  double sum = 0;
  int count = 0;
  for (int y = 105; y < 195; ++y)
    for (int x = 105; x < 295; ++x, ++count) sum += qGray(shot.pixel(x, y));
  EXPECT_NEAR(sum / count, 170, 3);
}

TEST_F(PhotoStand, AutoRotateShowsAnUprightPhotoTheWayItWasTaken) {
  // The camera was held upright: the photo's top lies along the stored
  // picture's left edge (orientation 6). The top is marked red.
  constexpr int kWidth = 160;
  constexpr int kHeight = 100;
  std::vector<std::uint8_t> samples(kWidth * kHeight * 3, 200);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < 20; ++x) {
      samples[(y * kWidth + x) * 3] = 230;
      samples[(y * kWidth + x) * 3 + 1] = 0;
      samples[(y * kWidth + x) * 3 + 2] = 0;
    }
  const std::vector<std::uint8_t> jpeg =
      test::WithExifOrientation(test::EncodeJpeg(samples, {.Width = kWidth, .Height = kHeight, .Quality = 95}), 6);
  dir_.Write("upright.jpg", jpeg);
  PlaceProgram("width=200\nheight=320\nleft=100\ntop=100\nBorderFrame=0\nAutoRotate=1\n", "upright.jpg");
  TChild program = StartProgram();
  ASSERT_FALSE(WaitForWindow("dov♪").empty());
  std::this_thread::sleep_for(700ms);
  const QImage shot = ScreenNow();
  auto red = [](QRgb Pixel) { return qRed(Pixel) > 180 && qGreen(Pixel) < 80 && qBlue(Pixel) < 80; };
  EXPECT_TRUE(red(shot.pixel(200, 110))) << "no red at the top";
  EXPECT_FALSE(red(shot.pixel(200, 400))) << "red at the bottom";
  EXPECT_FALSE(red(shot.pixel(110, 260))) << "red at the left, as stored";
}

TEST_F(PhotoStand, KeepAspectLeavesFaceColouredBandsBesideAPortrait) {
  test::SaveFilledBitmap(dir_.Path() / "portrait.bmp", 60, 120, [](int, int) { return kLeftColor; });
  PlaceProgram("width=400\nheight=200\nleft=100\ntop=100\nBorderFrame=0\nKeepAspect=1\n", "portrait.bmp");
  TChild program = StartProgram();
  ASSERT_FALSE(WaitForWindow("dov♪").empty());
  std::this_thread::sleep_for(700ms);
  const QImage shot = ScreenNow();
  // The picture 100 x 200 in the middle, the face colour on either side.
  const QRect picture = Bounds(shot, kLeftColor);
  EXPECT_EQ(picture, QRect(250, 100, 100, 200));
  const QRgb face = shot.pixel(105, 200);
  EXPECT_NE(face | 0xFF000000u, kLeftColor);
  for (const QPoint at : {QPoint(100, 100), QPoint(249, 299), QPoint(350, 100), QPoint(499, 299)})
    EXPECT_EQ(shot.pixel(at), face) << at.x() << "," << at.y();
}

TEST_F(PhotoStand, ASlideshowChangesThePictureInTimeAndSavesTheOneShown) {
  const fs::path slides = dir_.Path() / "slides";
  fs::create_directory(slides);
  const QRgb colours[] = {0xFFC02020, 0xFF20C020, 0xFF2020C0};
  for (int i = 0; i < 3; ++i)
    test::SaveFilledBitmap(slides / ("slide" + std::to_string(i) + ".bmp"), 8, 8, [&](int, int) { return colours[i]; });
  PlaceProgram(
      "width=200\nheight=150\nleft=100\ntop=100\nBorderFrame=0\nSlideFolder=" + slides.string() + "\nSlideSeconds=5\n",
      "slides/slide0.bmp");
  TChild program = StartProgram();
  const std::string window = WaitForWindow("dov♪");
  ASSERT_FALSE(window.empty());
  std::this_thread::sleep_for(500ms);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ScreenNow().pixel(200, 170) | 0xFF000000u, colours[0]);
  // The next picture within the five seconds and one more.
  QRgb shown = colours[0];
  while (std::chrono::steady_clock::now() - started < 6s && shown == colours[0]) {
    std::this_thread::sleep_for(250ms);
    shown = ScreenNow().pixel(200, 170) | 0xFF000000u;
  }
  EXPECT_EQ(shown, colours[1]);
  XDoTool("windowactivate --sync " + window + " key alt+F4");
  ASSERT_EQ(program.Wait(10s), std::optional<int>(0));
  EXPECT_NE(Settings().find("PictureFileName=" + (slides / "slide1.bmp").string() + "\n"), std::string::npos)
      << Settings();
}

}  // namespace
}  // namespace dov::e2e
