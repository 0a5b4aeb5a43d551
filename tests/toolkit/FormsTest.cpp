/*
 * Tests the toolkit's forms layer under the shared application object. The fixture replaces every
 * modal dialog with a callback that records the message box's title, text, icon and button count
 * and answers Accepted, so error reports and ShowMessage can be checked without a window waiting
 * for input. Other tests cover the dot added to error texts, the form font and colour, and the
 * executable path override.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontInfo>
#include <QMessageBox>
#include <QPushButton>
#include <stdexcept>

#include "imaging/Errors.h"
#include "toolkit/Forms.h"
#include "toolkit/QtCanvas.h"

namespace dov {
namespace {

struct TShownBox {
  std::string Title;
  std::string Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  int Buttons = 0;
};

class Forms : public ::testing::Test {
 protected:
  void SetUp() override {
    SetModalAnswererForTesting([this](QDialog& Dialog) {
      // The reference cast throws std::bad_cast if any dialog other than a message box is shown.
      auto& box = dynamic_cast<QMessageBox&>(Dialog);
      shown_.push_back({FromQString(box.windowTitle()), FromQString(box.text()), box.icon(),
                        static_cast<int>(box.buttons().size())});
      return int(QDialog::Accepted);
    });
  }
  // The answerer captures this fixture, so it is cleared before the fixture and its shown_ go
  // away.
  void TearDown() override { SetModalAnswererForTesting(nullptr); }
  std::vector<TShownBox> shown_;
};

TEST_F(Forms, ErrorReportAppendsADotAfterCharactersThatSortAfterIt) {
  // As the test's name says, a dot is added only after a last character that sorts after '.': '!'
  // and '-' sort before it, so those texts, one already ending in '.' and the empty text stay as
  // they are.
  const std::pair<const char*, const char*> cases[] = {
      {"JPEG エラー #42", "JPEG エラー #42."},
      {"情報の取得に失敗しました", "情報の取得に失敗しました."},
      {"done.", "done."},
      {"stop!", "stop!"},
      {"", ""},
      {"a-", "a-"},
  };
  for (const auto& [message, shown] : cases) EXPECT_EQ(ErrorReportText(message), shown) << message;
}

// An object whose event handler fails.
class TFailingHandler : public QObject {
 public:
  bool event(QEvent* Event) override {
    // Throws from inside Qt's event dispatch, so the exception leaves the handler.
    if (Event->type() == QEvent::User) throw EJPEG("JPEG エラー #7");
    return QObject::event(Event);
  }
};

TEST_F(Forms, AnExceptionLeavingAHandlerReachesTheErrorReport) {
  TFailingHandler handler;
  QCoreApplication::postEvent(&handler, new QEvent(QEvent::User));
  // Delivers the posted event now; the exception must become exactly one critical box titled with
  // the application.
  QCoreApplication::processEvents();
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].Title, "dov♪");
  EXPECT_EQ(shown_[0].Text, "JPEG エラー #7.");
  EXPECT_EQ(shown_[0].Icon, QMessageBox::Critical);
}

TEST_F(Forms, ShowMessageIsAnOkBoxTitledWithTheApplication) {
  // The CRLF is kept in the box's text and no dot is added, unlike the error report.
  ShowMessage("あ～なんか\r\nエラー");
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].Title, "dov♪");
  EXPECT_EQ(shown_[0].Text, "あ～なんか\r\nエラー");
  EXPECT_EQ(shown_[0].Buttons, 1);
}

TEST(FormsLook, FormsUseTheGothicFontAndTheFaceColour) {
  QWidget form;
  ApplyFormStyle(form);
  EXPECT_EQ(form.font().pixelSize(), 12);
  const QString family = QFontInfo(form.font()).family();
  EXPECT_TRUE(family == "MS PGothic" || family.startsWith("IPAPGothic") || family.startsWith("IPA Pゴシック"))
      << family.toStdString();
  EXPECT_EQ(form.palette().color(QPalette::Window), ToQColor(clBtnFace));
}

TEST(FormsPath, TheExecutableAndItsFolder) {
  // Before the override the real path is used, and the suite's binary is expected to be named
  // toolkit_tests.
  EXPECT_TRUE(ExecutablePath().ends_with("/toolkit_tests")) << ExecutablePath();
  SetExecutablePathForTesting("/opt/dov/pomeli");
  EXPECT_EQ(ExecutablePath(), "/opt/dov/pomeli");
  // The folder keeps its trailing slash.
  EXPECT_EQ(ExecutableDirectory(), "/opt/dov/");
  SetExecutablePathForTesting("");
}

}  // namespace
}  // namespace dov
