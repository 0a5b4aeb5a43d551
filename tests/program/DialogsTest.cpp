// The refusal notice and the version information dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <algorithm>
#include <functional>
#include <vector>

#include "dialogs/DameUnit.h"
#include "dialogs/FileVersionInfo.h"
#include "dialogs/VersionInfoUnit.h"
#include "imaging/Errors.h"
#include "toolkit/Forms.h"

namespace dov {
namespace {

// A dialog frame with a caption and no title-bar button at all.
void ExpectCaptionOnlyFrame(const QWidget& Window) {
  // The window type must be exactly Dialog; with CustomizeWindowHint set, Qt shows only the hints
  // asked for, here the title, so the close, system menu and min/max buttons must all be absent.
  const Qt::WindowFlags flags = Window.windowFlags();
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
  EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
  EXPECT_TRUE(flags & Qt::WindowTitleHint);
  EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(flags & Qt::WindowMinMaxButtonsHint);
}

void ExpectCentred(const QWidget& Window) {
  const QPoint centre = Window.screen()->availableGeometry().center();
  // A 1-pixel Manhattan tolerance allows for rounding when a size or the screen's dimensions are
  // odd.
  EXPECT_LE((Window.frameGeometry().center() - centre).manhattanLength(), 1) << Window.frameGeometry().x();
}

// A label sits where designed and is at least as wide as designed, wider
// when its text needs it.
void ExpectLabelBounds(const QLabel& Label, const QRect& Designed) {
  EXPECT_EQ(Label.pos(), Designed.topLeft()) << FromQString(Label.text());
  EXPECT_EQ(Label.height(), Designed.height()) << FromQString(Label.text());
  EXPECT_GE(Label.width(), std::max(Designed.width(), Label.sizeHint().width())) << FromQString(Label.text());
}

// Press and release are both sent synchronously, because a push button reacts to Space only on its
// release.
void Press(QWidget& Target, Qt::Key Key) {
  QKeyEvent press(QEvent::KeyPress, Key, Qt::NoModifier);
  QApplication::sendEvent(&Target, &press);
  QKeyEvent release(QEvent::KeyRelease, Key, Qt::NoModifier);
  QApplication::sendEvent(&Target, &release);
}

// The widgets Tab visits, in order, starting at First.
std::vector<QWidget*> TabChain(QWidget* First, int Count) {
  // First is kept whatever its focus policy; the walk skips widgets that take no Tab focus and
  // stops after Count widgets or when the chain comes back round to First.
  std::vector<QWidget*> chain{First};
  for (QWidget* next = First->nextInFocusChain(); next != First && int(chain.size()) < Count;
       next = next->nextInFocusChain())
    if (next->focusPolicy() & Qt::TabFocus) chain.push_back(next);
  return chain;
}

TEST(DameDialog, IsBuiltAsDesigned) {
  TDameDialog dialog(nullptr);
  EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("み～み～"));
  EXPECT_EQ(dialog.size(), QSize(110, 67));
  ExpectCaptionOnlyFrame(dialog);
  EXPECT_EQ(dialog.OKBtn->text(), "OK");
  EXPECT_EQ(dialog.OKBtn->geometry(), QRect(15, 40, 82, 17));
  EXPECT_TRUE(dialog.OKBtn->isDefault());
  EXPECT_EQ(dialog.Message->text(), QString::fromUtf8("それはダメなの♪"));
  ExpectLabelBounds(*dialog.Message, QRect(8, 8, 90, 12));
}

TEST(DameDialog, OkEnterSpaceAndEscapeCloseItAndItComesBackCentred) {
  TDameDialog dialog(nullptr);
  const struct {
    const char* Way;
    std::function<void()> Close;
    int Result;
  } ways[] = {
      {"click", [&] { dialog.OKBtn->click(); }, QDialog::Accepted},
      {"Enter", [&] { Press(dialog, Qt::Key_Return); }, QDialog::Accepted},
      {"Space", [&] { Press(*dialog.OKBtn, Qt::Key_Space); }, QDialog::Accepted},
      {"Escape", [&] { Press(dialog, Qt::Key_Escape); }, QDialog::Rejected},
  };
  // Each round first moves the dialog off-centre and sets the result to -1, so both the centring
  // on open and the result checked come from this round and not the last.
  for (const auto& way : ways) {
    dialog.move(3, 4);
    dialog.open();
    ASSERT_TRUE(dialog.isVisible()) << way.Way;
    ExpectCentred(dialog);
    dialog.setResult(-1);
    way.Close();
    EXPECT_FALSE(dialog.isVisible()) << way.Way;
    EXPECT_EQ(dialog.result(), way.Result) << way.Way;
  }
}

class VersionInfoDialogTest : public ::testing::Test {
 protected:
  // Tests swap the program's version block, which outlives each dialog, so it is put back after
  // every test.
  void TearDown() override { RestoreProgramVersionBlockForTesting(); }
};

TEST_F(VersionInfoDialogTest, IsBuiltAsDesignedWithTheProgramsVersion) {
  TVersionInfoDialog dialog(nullptr);
  EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("ば～じょん情報"));
  EXPECT_EQ(dialog.size(), QSize(310, 219));
  ExpectCaptionOnlyFrame(dialog);
  EXPECT_EQ(dialog.OKBtn->text(), QString::fromUtf8("みーっ"));
  EXPECT_EQ(dialog.OKBtn->geometry(), QRect(88, 184, 129, 21));
  EXPECT_TRUE(dialog.OKBtn->isDefault());
  EXPECT_EQ(dialog.Title->text(), QString::fromUtf8("dov♪"));
  ExpectLabelBounds(*dialog.Title, QRect(16, 16, 140, 19));
  EXPECT_TRUE(dialog.Title->font().bold());
  EXPECT_EQ(dialog.Title->font().pixelSize(), 19);
  EXPECT_EQ(dialog.Version->text(), "Version 2.0.2.0");
  ExpectLabelBounds(*dialog.Version, QRect(176, 24, 77, 12));
  EXPECT_EQ(dialog.Account->text(), QString::fromUtf8("dov♪はデスクトップフォトスタンドです。"));
  ExpectLabelBounds(*dialog.Account, QRect(32, 64, 253, 12));
  EXPECT_EQ(dialog.EmailAddress->geometry(), QRect(24, 128, 273, 20));
  EXPECT_EQ(dialog.HomePageURL->geometry(), QRect(24, 152, 273, 20));
  EXPECT_TRUE(dialog.EmailAddress->text().startsWith("e-mail: "));
  EXPECT_TRUE(dialog.HomePageURL->text().startsWith("URL: "));
  EXPECT_TRUE(dialog.EmailAddress->isReadOnly());
  EXPECT_TRUE(dialog.HomePageURL->isReadOnly());
  // The read-only address fields still take Tab focus, in order after the OK button.
  EXPECT_EQ(TabChain(dialog.OKBtn, 3), (std::vector<QWidget*>{dialog.OKBtn, dialog.EmailAddress, dialog.HomePageURL}));
  EXPECT_EQ(dialog.font().pixelSize(), 12);
}

TEST_F(VersionInfoDialogTest, ReadsTheVersionOnceAndShowsItEachTime) {
  TVersionInfoDialog dialog(nullptr);
  // The block is removed after construction and the text still shows the version on each open, so
  // the dialog reads it once when built.
  SetProgramVersionBlockForTesting(nullptr);  // a later change of the block is not seen
  for (int round = 0; round < 2; ++round) {
    dialog.open();
    ExpectCentred(dialog);
    EXPECT_EQ(dialog.Version->text(), "Version 2.0.2.0");
    Press(dialog, Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
}

TEST_F(VersionInfoDialogTest, WithoutABlockTheVersionIsEmptyAndWithoutATranslationItFails) {
  SetProgramVersionBlockForTesting(nullptr);
  // With no block the version part is empty and only the prefix shows.
  EXPECT_EQ(TVersionInfoDialog(nullptr).Version->text(), "Version ");

  // A block whose VarFileInfo child has no entries gives no translation, and building the dialog
  // then throws Exception with the message checked below.
  const TVersionNode untranslated{"VS_VERSION_INFO", {}, {TVersionNode{"VarFileInfo", {}, {}}}};
  SetProgramVersionBlockForTesting(&untranslated);
  try {
    TVersionInfoDialog dialog(nullptr);
    // Reached only if the constructor returned instead of throwing.
    ADD_FAILURE() << "built without a translation";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "情報の取得に失敗しました");
  }
}

}  // namespace
}  // namespace dov
