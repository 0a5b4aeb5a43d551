// The photo stand window built from its settings, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBackingStore>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QTimerEvent>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "clock/Clock.h"
#include "clock/ColorOfClockUnit.h"
#include "config/PomeliConfig.h"
#include "dialogs/DameUnit.h"
#include "dialogs/MenuUnit.h"
#include "display/DisplayUnit.h"
#include "imaging/PictureFormats.h"
#include "log/Logging.h"
#include "tests/support/FilledBitmap.h"
#include "tests/support/TestSupport.h"
#include "toolkit/Forms.h"
#include "toolkit/QtCanvas.h"
#include "toolkit/WindowFrame.h"

namespace dov {
namespace {

namespace fs = std::filesystem;

// An opaque colour for picture files, distinct from the face colour, so back-buffer probes tell
// picture from background.
constexpr QRgb kPictureColor = 0xFF3070B0;

// 3:00:00 in the afternoon.
double FixedTime() { return 15.0 / 24; }

// SetUp points the executable path at a temporary folder, so pomeli.ini is read and written there,
// and fixes the clock time at 15:00. It answers every modal dialog with Accepted without showing
// it, noting its title and, for a message box, its text. It keeps only the log messages of
// TPomeliDisplay. Each test builds its window through Open.
class Display : public ::testing::Test {
 protected:
  void SetUp() override {
    SetExecutablePathForTesting((dir_.Path() / "pomeli").string());
    TPomeliDisplay::SetTimeSourceForTesting(FixedTime);
    SetModalAnswererForTesting([this](QDialog& Dialog) {
      shown_.push_back(FromQString(Dialog.windowTitle()));
      if (auto* box = dynamic_cast<QMessageBox*>(&Dialog)) messages_.push_back(FromQString(box->text()));
      return int(QDialog::Accepted);
    });
    SetLogObserverForTesting([this](const std::string& Logger, const std::string&, const std::string& Message) {
      if (Logger == "TPomeliDisplay") log_.push_back(Message);
    });
  }

  void TearDown() override {
    // The window goes first, while the hooks are still in place, so whatever it does as it closes
    // still reaches them; then each hook is removed.
    display_.reset();
    SetModalAnswererForTesting(nullptr);
    SetLogObserverForTesting(nullptr);
    SetExecutablePathForTesting("");
    TPomeliDisplay::SetTimeSourceForTesting(nullptr);
  }

  // A small bitmap file of one colour in the folder; answers its path.
  std::string Picture(const std::string& Name, QRgb Color = kPictureColor) {
    return test::SaveFilledBitmap(dir_.Path() / Name, 8, 6, [Color](int, int) { return Color; });
  }

  // Every settings file gets the [POMELI] section header, so Text holds only key=value lines.
  void WriteSettings(const std::string& Text) { test::WriteText(dir_.Path() / "pomeli.ini", "[POMELI]\n" + Text); }
  std::string Settings() { return test::ReadText(dir_.Path() / "pomeli.ini"); }

  // Assigning to display_ builds the new window before the previous one is destroyed.
  // processEvents then runs queued work, such as the first drawing, before the test looks.
  TPomeliDisplay& Open() {
    display_ = std::make_unique<TPomeliDisplay>();
    QCoreApplication::processEvents();
    return *display_;
  }

  // The back buffer is the image the window draws into, kept apart from the screen's backing
  // store.
  QRgb BackBufferPixel(int X, int Y) { return display_->BackBuffer().pixel(X, Y); }

  TPictureFormats formats_;
  test::TempDir dir_;
  std::unique_ptr<TPomeliDisplay> display_;
  std::vector<std::string> shown_;
  std::vector<std::string> messages_;
  std::vector<std::string> log_;
};

TEST_F(Display, FirstStartTakesTheDefaultsAndWritesNothing) {
  TPomeliDisplay& display = Open();
  EXPECT_EQ(OuterBounds(display), QRect(300, 100, 200, 200));
  EXPECT_TRUE(display.HasBorderFrame());
  EXPECT_FALSE(display.IsClockActive());
  EXPECT_FALSE(display.ClockControl().isActive());
  EXPECT_EQ(ColorOfClock->GetClockColor(), 0);
  EXPECT_EQ(display.Picture().Graphic(), nullptr);
  EXPECT_FALSE(fs::exists(dir_.Path() / "pomeli.ini"));
  EXPECT_EQ(display.Clock().HourHand->Color, 0);
  EXPECT_EQ(display.windowTitle(), QString::fromUtf8("dov♪"));
}

TEST_F(Display, AppliesTheStoredStateAndSavesItBack) {
  const std::string picture = Picture("stored.bmp");
  WriteSettings("PictureFileName=" + picture +
                "\nwidth=320\nheight=240\nleft=40\ntop=30\nBorderFrame=0\nTokei=1\ncRed=300\ncGre=-5\ncBlu=20\n");
  TPomeliDisplay& display = Open();
  EXPECT_EQ(OuterBounds(display), QRect(40, 30, 320, 240));
  EXPECT_FALSE(display.HasBorderFrame());
  EXPECT_TRUE(display.IsClockActive());
  EXPECT_TRUE(display.ClockControl().isActive());
  EXPECT_EQ(display.ClockControl().interval(), 1000);
  EXPECT_EQ(ColorOfClock->GetClockColor(), RGBColor(255, 0, 20));
  EXPECT_EQ(display.FileName(), picture);
  // BorderFrame=0 gives the whole 320 x 240 to the picture, so opposite corners of the back buffer
  // both hold its colour.
  EXPECT_EQ(BackBufferPixel(2, 2), kPictureColor);
  EXPECT_EQ(BackBufferPixel(317, 237), kPictureColor);

  display.Save();
  EXPECT_EQ(Settings(),
            "[POMELI]\nPictureFileName=" + picture +
                "\nwidth=320\nheight=240\nleft=40\ntop=30\nBorderFrame=0\nTokei=1\ncRed=255\ncGre=0\ncBlu=20\n");
}

TEST_F(Display, StoredBoundsAreBroughtOntoTheScreenAndSavedAsTheWindowHasThem) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_EQ(screen, QRect(0, 0, 800, 800));  // the offscreen platform's one screen
  // The screen is 800 x 800 at the origin. A window 200 wide at left=-100 has half its width on it
  // and stays. At left=-170 only 30 of its 200 pixels are on it, less than a quarter, so it is
  // centred at (300, 300). At (700, 500) a 100 x 200 part, half of it, remains.
  const struct {
    const char* settings;
    QRect outer;
  } cases[] = {
      // Enough of it on the screen: kept as stored.
      {"left=-100\ntop=50\nwidth=200\nheight=200\n", QRect(-100, 50, 200, 200)},
      {"left=700\ntop=500\nwidth=200\nheight=200\n", QRect(700, 500, 200, 200)},
      // Off the screen, or less than a quarter on it: centred on it.
      {"left=5000\ntop=5000\nwidth=200\nheight=200\n", QRect(300, 300, 200, 200)},
      {"left=-170\ntop=50\nwidth=200\nheight=200\n", QRect(300, 300, 200, 200)},
      // Larger than the screen: reduced to it.
      {"left=0\ntop=0\nwidth=100000\nheight=90000\n", QRect(0, 0, 800, 800)},
      {"left=2147483647\ntop=-2147483648\nwidth=30000\nheight=30000\n", QRect(0, 0, 800, 800)},
  };
  for (const auto& c : cases) {
    WriteSettings(c.settings);
    TPomeliDisplay& display = Open();
    EXPECT_EQ(OuterBounds(display), c.outer) << c.settings;
    display.Save();
    // Reading the file back shows that Save writes the bounds the window has, not the ones stored.
    const TPomeliConfig saved((dir_.Path() / "pomeli.ini").string());
    EXPECT_EQ(QRect(saved.Left, saved.Top, saved.Width, saved.Height), OuterBounds(display)) << c.settings;
  }

  // Sizes no window can have give one of the smallest size, on the screen.
  WriteSettings("width=0\nheight=-50\nleft=2147483647\ntop=-2147483648\n");
  TPomeliDisplay& display = Open();
  EXPECT_GE(display.width(), 16);
  EXPECT_GE(display.height(), 16);
  EXPECT_TRUE(screen.contains(OuterBounds(display).topLeft()));
}

TEST_F(Display, ANameTheSettingsCannotHoldIsRefused) {
  TPomeliDisplay& display = Open();
  const std::string odd = Picture("line\nbreak.bmp");
  // A newline in the name is refused with the refusal notice, and the name stays empty.
  display.SetImage(odd);
  EXPECT_EQ(shown_, std::vector<std::string>{"み～み～"});
  EXPECT_EQ(display.FileName(), "");
}

TEST_F(Display, AMissingStoredPictureIsIgnoredAndKept) {
  // A stored picture that cannot be found shows no notice and leaves no picture, but its name
  // survives into the saved file.
  WriteSettings("PictureFileName=/no/such/picture.jpg\n");
  TPomeliDisplay& display = Open();
  EXPECT_TRUE(shown_.empty());
  EXPECT_EQ(display.Picture().Graphic(), nullptr);
  display.Save();
  EXPECT_NE(Settings().find("PictureFileName=/no/such/picture.jpg\n"), std::string::npos);
}

TEST_F(Display, DroppedFilesLoadInOrderWithOneNoticePerFailure) {
  TPomeliDisplay& display = Open();
  const std::string first = Picture("first.bmp", 0xFF112233);
  const std::string third = Picture("third.bmp", 0xFF445566);
  const std::string broken = (dir_.Path() / "broken.bmp").string();
  std::ofstream(broken) << "not a bitmap";
  display.show();  // only a shown window takes drops
  QCoreApplication::processEvents();
  // Messages logged while opening and showing are dropped, so only the drop's own calls are
  // compared.
  log_.clear();

  QMimeData data;
  // The four files are two bitmaps that load, one broken bitmap and one text file. The two
  // failures give one notice each, and SetImage is called once per file after the drop handler.
  // The last good file ends up shown.
  data.setUrls({QUrl::fromLocalFile(ToQString(first)), QUrl::fromLocalFile(ToQString(broken)),
                QUrl::fromLocalFile(ToQString((dir_.Path() / "readme.txt").string())),
                QUrl::fromLocalFile(ToQString(third))});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&display, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&display, &drop);
  EXPECT_TRUE(shown_.empty());        // the files load once the drop has ended
  QCoreApplication::processEvents();  // the loads
  QCoreApplication::processEvents();  // and the drawing of the last picture

  EXPECT_EQ(shown_, (std::vector<std::string>{"み～み～", "み～み～"}));
  EXPECT_EQ(display.FileName(), third);
  EXPECT_EQ(BackBufferPixel(5, 5), 0xFF445566);
  EXPECT_EQ(log_, (std::vector<std::string>{"WMDropFiles(Var Msg: TWMDropFiles)", "SetImage(FileName: string)",
                                            "SetImage(FileName: string)", "SetImage(FileName: string)",
                                            "SetImage(FileName: string)"}));
}

TEST_F(Display, ARefusedPictureKeepsTheOldOneAndItsName) {
  TPomeliDisplay& display = Open();
  const std::string good = Picture("good.bmp");
  display.SetImage(good);
  // An extension no format takes is refused with a notice; the earlier picture and its name stay.
  display.SetImage((dir_.Path() / "photo.tar.gz").string());
  QCoreApplication::processEvents();
  EXPECT_EQ(shown_, std::vector<std::string>{"み～み～"});
  EXPECT_EQ(display.FileName(), good);
  EXPECT_EQ(BackBufferPixel(1, 1), kPictureColor);
}

TEST_F(Display, APictureThatFailsWhenFirstDrawnLoadsAndReachesTheErrorReport) {
  TPomeliDisplay& display = Open();
  const std::string empty_jpeg = (dir_.Path() / "empty.jpg").string();
  // An empty file with a JPEG extension passes SetImage, which keeps the name and shows nothing.
  // The failure comes only when the picture is first drawn and is reported once, in a message box
  // titled with the window's title; later repaints stay silent.
  std::ofstream{empty_jpeg};
  display.SetImage(empty_jpeg);
  EXPECT_EQ(display.FileName(), empty_jpeg);
  EXPECT_TRUE(shown_.empty());
  QCoreApplication::processEvents();  // the drawing
  QCoreApplication::processEvents();  // and its error report
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_[0].starts_with("JPEG エラー #")) << messages_[0];
  EXPECT_TRUE(messages_[0].ends_with(".")) << messages_[0];
  EXPECT_EQ(shown_, std::vector<std::string>{"dov♪"});
  display.Repaint();  // the failed picture is kept and draws nothing, silently
  EXPECT_EQ(messages_.size(), 1u);
}

TEST_F(Display, AStoredPictureThatFailsWhenFirstDrawnNeverKeepsTheWindowFromOpening) {
  const std::string empty_jpeg = (dir_.Path() / "empty.jpg").string();
  std::ofstream{empty_jpeg};
  WriteSettings("PictureFileName=" + empty_jpeg + "\nTokei=1\n");
  TPomeliDisplay& display = Open();
  QCoreApplication::processEvents();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_[0].starts_with("JPEG エラー #")) << messages_[0];
  // The back buffer holds only the face colour, and the clock timer set by Tokei=1 still runs.
  EXPECT_EQ(BackBufferPixel(1, 1), ToQColor(clBtnFace).rgb());
  EXPECT_TRUE(display.ClockControl().isActive());
  display.Save();  // the name is kept, harmless at the next start
  EXPECT_NE(Settings().find("PictureFileName=" + empty_jpeg + "\n"), std::string::npos);
}

TEST_F(Display, TheClockIsDrawnOverThePictureAndWipedWhenSwitchedOff) {
  WriteSettings("PictureFileName=" + Picture("p.bmp") + "\ncRed=255\n");
  TPomeliDisplay& display = Open();
  // Counts pure red pixels in the back buffer; with cRed=255 alone the hands are pure red, and the
  // picture colour never is.
  auto clock_pixels = [&] {
    int count = 0;
    for (int y = 0; y < display.BackBuffer().height(); ++y)
      for (int x = 0; x < display.BackBuffer().width(); ++x) count += BackBufferPixel(x, y) == 0xFFFF0000;
    return count;
  };
  display.Repaint();
  EXPECT_EQ(clock_pixels(), 0);
  display.ActivateClock(true);
  EXPECT_GT(clock_pixels(), 100);
  // At 3:00 the hour hand points right of the centre.
  const TPoint heart = display.Clock().Heart;
  EXPECT_EQ(BackBufferPixel(heart.X + display.Clock().HourHand->Length / 2, heart.Y), 0xFFFF0000);
  // Switching off stops the timer and redraws without the hands, leaving no red.
  display.ActivateClock(false);
  EXPECT_EQ(clock_pixels(), 0);
  EXPECT_FALSE(display.ClockControl().isActive());
}

// The time source is a plain function, so this one reads a variable that the tick test changes
// before each tick.
double clock_time = 0;
double ClockTime() { return clock_time; }

TEST_F(Display, AClockTickShowsExactlyWhatAWholeRepaintAndANewClockWould) {
  // A picture with detail everywhere, stretched unevenly.
  const std::string picture = test::SaveFilledBitmap(dir_.Path() / "noise.bmp", 37, 29, [](int X, int Y) {
    // The alpha is forced opaque while the colour bits come from wrapping unsigned arithmetic, so
    // neighbouring pixels differ and any misplaced redraw shows.
    return 0xFF000000u | (X * 7919u + Y * 104729u) * 2654435761u;
  });
  // 331 x 257 is no whole multiple of 37 x 29, so source pixels stretch to unequal widths.
  WriteSettings("PictureFileName=" + picture + "\nwidth=331\nheight=257\nTokei=1\ncRed=250\ncGre=240\n");
  TPomeliDisplay::SetTimeSourceForTesting(ClockTime);
  TPomeliDisplay& display = Open();
  display.show();
  QCoreApplication::processEvents();
  display.Repaint();
  // What the screen shows: the window's backing store.
  auto on_screen = [&] {
    // The offscreen platform's backing store paints into a QImage; if it is not one, the empty
    // image fails the comparison.
    const auto* surface = dynamic_cast<const QImage*>(display.backingStore()->paintDevice());
    return surface != nullptr ? surface->convertToFormat(QImage::Format_RGB32) : QImage();
  };

  // What the window shows after a whole repaint and the clock drawn for Time.
  auto whole_repaint = [&](double Time) {
    // The reference is built from the face colour, then the picture stretched over the whole
    // buffer, then a fresh TClock with every hand in the display's hand colour. Any trace a tick
    // leaves behind or fails to draw makes the buffers differ.
    QImage expected(display.BackBuffer().size(), QImage::Format_RGB32);
    expected.fill(ToQColor(clBtnFace));
    TQtCanvas canvas(&expected);
    display.Picture().Graphic()->Draw(canvas, Rect(0, 0, expected.width(), expected.height()));
    TClock clock(&canvas);
    clock.HourHand->Color = clock.MinuteHand->Color = clock.SecondHand->Color = display.Clock().SecondHand->Color;
    clock.DrawTime(Time);
    return expected;
  };
  auto tick = [&] {
    // Sending the clock timer's event directly runs one tick at once, without waiting a second.
    QTimerEvent event(display.ClockControl().timerId());
    QCoreApplication::sendEvent(&display.ClockControl(), &event);
  };

  const double second = 1.0 / 86400;
  // Every second of two and a half minutes (each angle of the second hand,
  // new minutes, a new hour), the same second twice, a jump, and a colour
  // mixed between two ticks.
  std::vector<double> times;
  // From 10:58:00 for 150 seconds, up to 11:00:29, so both the minute and the hour change during
  // the run.
  for (int i = 0; i < 150; ++i) times.push_back(10.0 / 24 + (58 * 60 + i) * second);
  times.push_back(times.back());
  // 0.9 of a day is 21:36:00, far from the previous time, and the colour changes just before this
  // tick, so the tick must redraw with the new colour.
  times.push_back(0.9);
  times.push_back(0.9 + 17 * second);
  for (const double time : times) {
    clock_time = time;
    if (time == 0.9) display.SetClockColor(RGBColor(0, 40, 255));
    tick();
    ASSERT_TRUE(display.BackBuffer() == whole_repaint(time)) << "at " << time * 86400 << " s";
    // Each tick must also have reached the screen, not just the back buffer.
    ASSERT_TRUE(on_screen() == display.BackBuffer()) << "on the screen at " << time * 86400 << " s";
  }
}

TEST_F(Display, HidingTheFrameKeepsTheOuterBounds) {
  WriteSettings("width=260\nheight=180\nleft=10\ntop=20\nTokei=1\n");
  TPomeliDisplay& display = Open();
  display.show();
  const QRect outer = OuterBounds(display);
  // Hiding the frame keeps the outer rectangle, so the client area grows and the heart moves to
  // its new centre.
  display.HideBorderFrame();
  EXPECT_FALSE(display.HasBorderFrame());
  EXPECT_EQ(OuterBounds(display), outer);
  EXPECT_EQ(display.Clock().Heart, (TPoint{display.width() / 2, display.height() / 2}));
  display.ShowBorderFrame();
  EXPECT_EQ(OuterBounds(display), outer);
}

TEST_F(Display, AClickTogglesTheMenuAndADragNeverClicks) {
  TPomeliDisplay& display = Open();
  auto mouse = [&](QEvent::Type Type, QPoint At, Qt::MouseButton Button, Qt::MouseButtons Held) {
    QMouseEvent event(Type, QPointF(At), display.mapToGlobal(QPointF(At)), Button, Held, Qt::NoModifier);
    QApplication::sendEvent(&display, &event);
  };
  auto click = [&](QPoint At) {
    mouse(QEvent::MouseButtonPress, At, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, At, Qt::LeftButton, Qt::NoButton);
  };
  ASSERT_FALSE(PomeliMenu->isVisible());
  click(QPoint(20, 20));
  EXPECT_TRUE(PomeliMenu->isVisible());
  click(QPoint(20, 20));
  EXPECT_FALSE(PomeliMenu->isVisible());

  mouse(QEvent::MouseButtonPress, QPoint(20, 20), Qt::LeftButton, Qt::LeftButton);
  // A 1-pixel move with the left button held turns the press into a drag, so the release opens no
  // menu.
  mouse(QEvent::MouseMove, QPoint(21, 20), Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, QPoint(21, 20), Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(PomeliMenu->isVisible());

  // Only the left button drags: a right-button move leaves the window.
  const QRect outer = OuterBounds(display);
  mouse(QEvent::MouseButtonPress, QPoint(20, 20), Qt::RightButton, Qt::RightButton);
  mouse(QEvent::MouseMove, QPoint(40, 40), Qt::NoButton, Qt::RightButton);
  mouse(QEvent::MouseButtonRelease, QPoint(40, 40), Qt::RightButton, Qt::NoButton);
  EXPECT_EQ(OuterBounds(display), outer);
}

TEST_F(Display, EveryOperationLogsItsSignatureAndNoLogFileAppears) {
  TPomeliDisplay& display = Open();
  log_.clear();
  display.HasBorderFrame();
  display.IsClockActive();
  display.SetClockColor(0);
  display.Save();
  EXPECT_EQ(log_, (std::vector<std::string>{"HasBorderFrame()", "IsClockActive()", "SetClockColor(ClockColor: TColor)",
                                            "Save()"}));
  // Logging goes to the observer only; no debug log file may appear in the folder of the
  // executable path.
  for (const auto& entry : fs::directory_iterator(dir_.Path()))
    EXPECT_FALSE(entry.path().string().ends_with(".debug.log")) << entry.path();
}

// The options beyond the classic stand.

TEST_F(Display, KeepAspectDrawsThePictureAsLargeAsFitsOnTheFaceColour) {
  const std::string portrait =
      test::SaveFilledBitmap(dir_.Path() / "portrait.bmp", 30, 60, [](int, int) { return kPictureColor; });
  // A 30 x 60 picture in a 300 x 200 client scales by 200 / 60 to 100 x 200, centred from x = 100
  // to 199, with face colour on both sides.
  WriteSettings("PictureFileName=" + portrait + "\nBorderFrame=0\nwidth=300\nheight=200\nKeepAspect=1\n");
  TPomeliDisplay& display = Open();
  display.show();  // a hidden window takes its size when shown
  QCoreApplication::processEvents();
  display.Repaint();
  const QRgb face = ToQColor(clBtnFace).rgb();
  ASSERT_EQ(display.BackBuffer().size(), QSize(300, 200));
  for (const int y : {0, 100, 199}) {
    EXPECT_EQ(BackBufferPixel(5, y), face);
    EXPECT_EQ(BackBufferPixel(99, y), face);
    EXPECT_EQ(BackBufferPixel(100, y), kPictureColor);
    EXPECT_EQ(BackBufferPixel(199, y), kPictureColor);
    EXPECT_EQ(BackBufferPixel(200, y), face);
    EXPECT_EQ(BackBufferPixel(295, y), face);
  }
}

TEST_F(Display, SmoothingShowsAShrunkPatternAsItsMean) {
  // Every third column is black and the rest white. Shrinking 600 columns to 200 puts three in
  // each pixel, whose mean red is 2 x 255 / 3 = 170. Without smoothing, no pixel may come within 2
  // of that value.
  const std::string stripes = test::SaveFilledBitmap(dir_.Path() / "stripes.bmp", 600, 40,
                                                     [](int X, int) { return X % 3 == 2 ? 0xFF000000u : 0xFFFFFFFFu; });
  for (const bool smoothing : {false, true}) {
    WriteSettings("PictureFileName=" + stripes +
                  "\nBorderFrame=0\nwidth=200\nheight=40\nSmoothing=" + (smoothing ? "1" : "0") + "\n");
    TPomeliDisplay& display = Open();
    display.show();
    QCoreApplication::processEvents();
    display.Repaint();
    int grey = 0;
    for (int x = 0; x < 200; ++x) grey += std::abs(qRed(BackBufferPixel(x, 20)) - 170) <= 2;
    EXPECT_EQ(grey, smoothing ? 200 : 0) << smoothing;
  }
}

TEST_F(Display, ASlideshowShowsTheFolderInNameOrderPassingOverWhatDoesNotLoad) {
  const fs::path slides = dir_.Path() / "slides";
  fs::create_directory(slides);
  const std::string a = Picture("slides/a.bmp", 0xFFC00000);
  const std::string b = Picture("slides/b.bmp", 0xFF00C000);
  std::ofstream(slides / "c.jpg") << "broken";
  std::ofstream(slides / "d.txt") << "not a picture";
  const std::string e = Picture("slides/e.bmp", 0xFF0000C0);
  // The show starts at b with a 7 s timer. The folder is read again at each tick, and names are
  // taken in order after the current one, wrapping round. c.jpg fails to load and d.txt is no
  // picture, so both are passed over without a notice. f joins once created, and a drops out once
  // removed.
  WriteSettings("PictureFileName=" + b + "\nSlideFolder=" + slides.string() + "\nSlideSeconds=7\n");
  TPomeliDisplay& display = Open();
  ASSERT_TRUE(display.SlideControl().isActive());
  EXPECT_EQ(display.SlideControl().interval(), 7000);
  auto next_slide = [&] {
    QTimerEvent tick(display.SlideControl().timerId());
    QCoreApplication::sendEvent(&display.SlideControl(), &tick);
    QCoreApplication::processEvents();  // the new picture is drawn
    return display.FileName();
  };
  EXPECT_EQ(next_slide(), e);
  EXPECT_EQ(BackBufferPixel(10, 10), 0xFF0000C0);
  EXPECT_EQ(next_slide(), a);                                 // round again
  const std::string f = Picture("slides/f.bmp", 0xFF808080);  // a file added since joins
  EXPECT_EQ(next_slide(), b);
  EXPECT_EQ(next_slide(), e);
  fs::remove(a);  // and one removed leaves
  EXPECT_EQ(next_slide(), f);
  EXPECT_EQ(next_slide(), b);
  EXPECT_TRUE(shown_.empty()) << "a notice was shown";
  display.Save();
  EXPECT_NE(Settings().find("PictureFileName=" + b + "\n"), std::string::npos);
  EXPECT_NE(Settings().find("SlideFolder=" + slides.string() + "\n"), std::string::npos);

  WriteSettings("");
  // Without a slide folder, no slide timer runs.
  EXPECT_FALSE(Open().SlideControl().isActive());
}

}  // namespace
}  // namespace dov
