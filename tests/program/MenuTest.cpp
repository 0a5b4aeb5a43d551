// The menu window: its buttons, and what each does to the photo stand.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileDialog>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "clock/ColorOfClockUnit.h"
#include "dialogs/MenuUnit.h"
#include "dialogs/OpenPictureDialog.h"
#include "dialogs/VersionInfoUnit.h"
#include "display/DisplayUnit.h"
#include "imaging/Bitmap.h"
#include "imaging/PictureFormats.h"
#include "log/Logging.h"
#include "tests/support/TestSupport.h"
#include "toolkit/Forms.h"

namespace dov {
namespace {

namespace fs = std::filesystem;

// Checks the menu's fixed layout. The size is fixed because the minimum equals the maximum. It is
// a plain window with a close button but no minimise or maximise buttons, and it starts hidden.
// The open dialog has eight filter entries and the native dialog is disabled. The global
// VersionInfoDialog is created with the menu as its parent.
TEST(PomeliMenu, IsBuiltAsDesigned) {
  TPomeliMenu menu(nullptr);
  EXPECT_EQ(menu.windowTitle(), QString::fromUtf8("★めにゅー★"));
  EXPECT_EQ(menu.size(), QSize(104, 146));
  EXPECT_EQ(menu.minimumSize(), menu.maximumSize());
  EXPECT_EQ(menu.pos(), QPoint(170, 155));
  const Qt::WindowFlags flags = menu.windowFlags();
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Window);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinMaxButtonsHint);
  EXPECT_TRUE(menu.isHidden());

  const struct {
    QPushButton* Button;
    const char* Caption;
  } buttons[] = {{menu.ChangeImageButton, "イメージ変更"},
                 {menu.VersionInfoButton, "ば～じょん情報"},
                 {menu.ByeButton, "ばいばい"},
                 {menu.DudClockButton, "役たたずのとけい"},
                 {menu.DudClockColorButton, "とけいのいろ"},
                 {menu.ChangeBorderFrameButton, "わくをけす？"}};
  // Button i sits at y = 24*i with height 25, so neighbouring buttons overlap by one pixel. The
  // sixth button spans rows 120 to 144, inside the 146-pixel window.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(buttons[i].Button->text(), QString::fromUtf8(buttons[i].Caption));
    EXPECT_EQ(buttons[i].Button->geometry(), QRect(0, 24 * i, 105, 25)) << buttons[i].Caption;
  }
  ASSERT_NE(menu.OpenImageDialog, nullptr);
  EXPECT_EQ(menu.OpenImageDialog->FilterEntries().size(), 8u);
  EXPECT_EQ(menu.OpenImageDialog->nameFilters().last(), QString::fromUtf8("ぜんぶ"));
  EXPECT_TRUE(menu.OpenImageDialog->testOption(QFileDialog::DontUseNativeDialog));
  // The version dialog is made with the menu and owned by it.
  ASSERT_NE(VersionInfoDialog, nullptr);
  EXPECT_EQ(VersionInfoDialog->parent(), &menu);
  EXPECT_EQ(VersionInfoDialog->Version->text(), "Version 2.0.2.0");
}

TEST(PomeliMenu, ClosingHidesItAndTheVersionDialogGoesWithIt) {
  auto* menu = new TPomeliMenu(nullptr);
  menu->show();
  // close() reports success but only hides the window. The object stays alive until the delete
  // below.
  EXPECT_TRUE(menu->close());
  EXPECT_TRUE(menu->isHidden());
  delete menu;
  // Deleting the menu takes its child dialog with it, and the global pointer is expected to be
  // reset to null rather than left dangling.
  EXPECT_EQ(VersionInfoDialog, nullptr);
}

// The menu of a real photo stand window: what each button does, and the log.
class Menu : public ::testing::Test {
 protected:
  // The executable path is set before the display is made, so settings are written into the
  // temporary folder. Each modal dialog is answered instead of run. The answerer records the title
  // and notes the open dialog's folder. When choose_ is non-empty it selects that path and
  // accepts; otherwise it rejects.
  void SetUp() override {
    SetExecutablePathForTesting((dir_.Path() / "pomeli").string());
    SetModalAnswererForTesting([this](QDialog& Dialog) {
      shown_.push_back(FromQString(Dialog.windowTitle()));
      auto* open = dynamic_cast<TOpenPictureDialog*>(&Dialog);
      if (open != nullptr) opened_in_ = open->directory().absolutePath().toStdString();
      if (open != nullptr && !choose_.empty()) {
        open->selectFile(QString::fromStdString(choose_));
        return int(QDialog::Accepted);
      }
      return int(QDialog::Rejected);
    });
    display_ = std::make_unique<TPomeliDisplay>();
    // Lines from TClock are dropped, so the exact-sequence comparisons see only menu and display
    // entries.
    SetLogObserverForTesting([this](const std::string& Logger, const std::string&, const std::string& Message) {
      if (Logger != "TClock") log_.push_back(Logger + ": " + Message);
    });
  }
  // The observer is removed before the display is destroyed, so nothing logged during destruction
  // is appended to the fixture. The answerer and the path are cleared last.
  void TearDown() override {
    SetLogObserverForTesting(nullptr);
    display_.reset();
    SetModalAnswererForTesting(nullptr);
    SetExecutablePathForTesting("");
  }

  // Saves a 4x3 bitmap into the temporary folder and returns its full path, giving the open dialog
  // a real picture to accept.
  std::string Picture(const std::string& Name) {
    TBitmap bitmap;
    bitmap.SetSize(4, 3);
    const std::string path = (dir_.Path() / Name).string();
    bitmap.SaveToFile(path);
    return path;
  }
  // Hands back the collected lines and leaves the log empty, so each check sees only what was
  // logged since the previous call.
  std::vector<std::string> TakeLog() { return std::exchange(log_, {}); }

  // Members are destroyed in reverse order, so this object outlives the display and the temporary
  // folder.
  TPictureFormats formats_;
  test::TempDir dir_;
  std::unique_ptr<TPomeliDisplay> display_;
  std::vector<std::string> shown_;
  std::vector<std::string> log_;
  // Empty means the open dialog is cancelled. Otherwise it is the path the answerer selects before
  // accepting.
  std::string choose_;
  std::string opened_in_;  // the folder the open dialog showed last
};

TEST_F(Menu, ChangeImageLoadsTheChosenFileAndCancelChangesNothing) {
  ASSERT_NE(PomeliMenu, nullptr);
  // With choose_ still empty the dialog is rejected. Only the handler's line is logged, and no
  // image is set.
  PomeliMenu->ChangeImageButtonClick();
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"TPomeliMenu: ChangeImageButtonClick(Sender: TObject)"});
  EXPECT_EQ(display_->FileName(), "");

  choose_ = Picture("chosen.bmp");
  // Clicking the button and calling the handler directly log the same handler line. Only an
  // accepted choice adds the display's SetImage line.
  PomeliMenu->ChangeImageButton->click();
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"TPomeliMenu: ChangeImageButtonClick(Sender: TObject)",
                                                 "TPomeliDisplay: SetImage(FileName: string)"}));
  EXPECT_EQ(display_->FileName(), choose_);

  const std::string good = choose_;
  choose_ = (dir_.Path() / "notes.txt").string();
  // A real file that is not a picture: the dialog accepts it, but the load must be refused.
  std::ofstream(choose_) << "not a picture";
  shown_.clear();
  PomeliMenu->ChangeImageButtonClick();
  EXPECT_EQ(display_->FileName(), good);
  // The open dialog is answered with notes.txt, and a refusal notice follows, whose title is
  // checked next. The earlier picture stays shown.
  ASSERT_EQ(shown_.size(), 2u);  // the open dialog, then the refusal notice
  EXPECT_EQ(shown_[1], "み～み～");
}

TEST_F(Menu, TheOpenDialogStartsInTheFolderOfThePictureShown) {
  const test::TempDir home;
  // HOME points at an empty temporary home with no user-dirs file, so with no picture shown the
  // dialog falls back to HOME itself.
  const test::ScopedEnvironmentVariable home_variable("HOME", home.Path().string());
  const test::ScopedEnvironmentVariable config_home("XDG_CONFIG_HOME", (home.Path() / "config").string());
  fs::create_directory(dir_.Path() / "album");
  choose_ = Picture("album/chosen.bmp");
  PomeliMenu->ChangeImageButtonClick();
  EXPECT_EQ(opened_in_, home.Path().string());  // no picture yet, and no pictures folder
  choose_.clear();
  // The first run loaded album/chosen.bmp. This run, though cancelled, starts in that picture's
  // folder.
  PomeliMenu->ChangeImageButtonClick();
  EXPECT_EQ(opened_in_, (dir_.Path() / "album").string());
}

TEST_F(Menu, TheTogglesActOnThePhotoStand) {
  // Each toggle is driven once by a click and once by calling the handler. The second call must
  // undo the first.
  PomeliMenu->DudClockButton->click();
  EXPECT_TRUE(display_->IsClockActive());
  EXPECT_TRUE(display_->ClockControl().isActive());
  const std::vector<std::string> clock_log = TakeLog();
  // Activating the clock may log more, so only the first three lines are compared.
  ASSERT_GE(clock_log.size(), 3u);
  EXPECT_EQ(
      std::vector<std::string>(clock_log.begin(), clock_log.begin() + 3),
      (std::vector<std::string>{"TPomeliMenu: DudClockButtonClick(Sender: TObject)", "TPomeliDisplay: IsClockActive()",
                                "TPomeliDisplay: ActivateClock(Active: Boolean)"}));
  PomeliMenu->DudClockButtonClick();
  EXPECT_FALSE(display_->ClockControl().isActive());
  EXPECT_EQ(TakeLog().front(), "TPomeliMenu: DudClockButtonClick(Sender: TObject)");

  ASSERT_TRUE(display_->HasBorderFrame());
  PomeliMenu->ChangeBorderFrameButton->click();
  EXPECT_FALSE(display_->HasBorderFrame());
  PomeliMenu->ChangeBorderFrameButtonClick();
  EXPECT_TRUE(display_->HasBorderFrame());
  const std::vector<std::string> frame_log = TakeLog();
  // The log also holds the test's own HasBorderFrame queries, so each toggle is found by its hide
  // or show line. The two lines before it must be the button handler and the display's own
  // HasBorderFrame check.
  const auto hide = std::find(frame_log.begin(), frame_log.end(), "TPomeliDisplay: HideBorderFrame()");
  const auto show = std::find(frame_log.begin(), frame_log.end(), "TPomeliDisplay: ShowBorderFrame()");
  ASSERT_TRUE(hide != frame_log.end() && show != frame_log.end());
  EXPECT_EQ(frame_log.front(), "TPomeliDisplay: HasBorderFrame()");  // the test's own question
  EXPECT_EQ(*(hide - 2), "TPomeliMenu: ChangeBorderFrameButtonClick(Sender: TObject)");
  EXPECT_EQ(*(hide - 1), "TPomeliDisplay: HasBorderFrame()");
  EXPECT_EQ(*(show - 2), "TPomeliMenu: ChangeBorderFrameButtonClick(Sender: TObject)");
  EXPECT_EQ(*(show - 1), "TPomeliDisplay: HasBorderFrame()");

  // The colour is set and the log cleared first. This shows that opening and closing the colour
  // window keeps the colour and logs only the handler, once per call.
  ColorOfClock->SetRGB(1, 2, 3);
  TakeLog();
  PomeliMenu->DudClockColorButton->click();
  EXPECT_TRUE(ColorOfClock->isVisible());
  PomeliMenu->DudClockColorButtonClick();
  EXPECT_FALSE(ColorOfClock->isVisible());
  EXPECT_EQ(ColorOfClock->GetClockColor(), RGBColor(1, 2, 3));
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"TPomeliMenu: DudClockColorButtonClick(Sender: TObject)",
                                                 "TPomeliMenu: DudClockColorButtonClick(Sender: TObject)"}));
  EXPECT_TRUE(PomeliMenu->isHidden());  // no button hides or shows the menu
}

TEST_F(Menu, VersionInfoShowsTheDialogModally) {
  PomeliMenu->VersionInfoButton->click();
  EXPECT_EQ(shown_, std::vector<std::string>{"ば～じょん情報"});
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"TPomeliMenu: VersionInfoButtonClick(Sender: TObject)"});
}

// Bye saves the settings at once and then asks the message loop to quit. Application->Run returns
// only because that request is pending. The five-second guard clears ended_by_bye and quits, so a
// missing quit fails the test instead of hanging it.
TEST_F(Menu, ByeSavesAndEndsTheMessageLoop) {
  ColorOfClock->SetRGB(7, 8, 9);
  TakeLog();
  // A guard in case the loop is never told to end; it goes with the test.
  bool ended_by_bye = true;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    ended_by_bye = false;
    QCoreApplication::quit();
  });
  guard.start(5000);
  PomeliMenu->ByeButton->click();
  EXPECT_EQ(TakeLog(),
            (std::vector<std::string>{"TPomeliMenu: ByeButtonClick(Sender: TObject)", "TPomeliDisplay: Save()"}));
  // The settings file sits next to the executable path set in SetUp. The colour 7, 8, 9 must
  // appear as three consecutive lines.
  const std::vector<std::uint8_t> saved = test::ReadFileBytes(dir_.Path() / "pomeli.ini");
  const std::string settings(saved.begin(), saved.end());
  EXPECT_NE(settings.find("cRed=7\ncGre=8\ncBlu=9\n"), std::string::npos) << settings;

  Application->Run();
  EXPECT_TRUE(ended_by_bye);
}

}  // namespace
}  // namespace dov
