/*
 * Builds the menu window's six stacked buttons, each wired to a handler, together with the
 * picture-open dialog and the version dialog that the handlers use. The handlers act on the
 * display window and the clock colour window through their globals. They log through a logger
 * shared by the whole unit, which the first menu's constructor creates, so no handler may run
 * before a menu has been built.
 */
#include "dialogs/MenuUnit.h"

#include "clock/ColorOfClockUnit.h"
#include "dialogs/OpenPictureDialog.h"
#include "dialogs/VersionInfoUnit.h"
#include "display/DisplayUnit.h"
#include "log/Logging.h"
#include "toolkit/Forms.h"

namespace dov {

TPomeliMenu* PomeliMenu = nullptr;

namespace {

// The unit's logger: made with the first menu, never released.
TLogger* Logger = nullptr;
constexpr const char* kLoggerName = "TPomeliMenu";

constexpr const char* kCaption = "★めにゅー★";
constexpr QSize kClientSize(104, 146);
constexpr QPoint kPosition(170, 155);

// Every button: left 0, one pixel wider than the client area, 25 high, each
// overlapping the one above by a pixel.
constexpr int kButtonLeft = 0;
// One pixel wider than the 104-wide client area.
constexpr int kButtonWidth = 105;
constexpr int kButtonHeight = 25;
// The pitch is one less than the height, so each button covers the bottom pixel of the one above.
// Example: row 5 starts at 5 × 24 = 120 and ends at 145, inside the 146-high client area.
constexpr int kButtonPitch = 24;

// A fixed frame whose only title-bar button is the close box.
constexpr Qt::WindowFlags kFrameFlags =
    Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

// A list of description|patterns pairs, with ";" between the patterns of one entry. ParseFilter
// reads it as eight entries, and the first entry, which lists all six picture extensions, is
// selected every time the dialog opens.
constexpr const char* kOpenImageFilter =
    "すべてのファイル (*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf)|*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf|"
    "JPEG イメージファイル (*.jpg)|*.jpg|JPEG イメージファイル (*.jpeg)|*.jpeg|ビットマップ (*.bmp)|*.bmp|"
    "アイコン (*.ico)|*.ico|エンハンス メタファイル (*.emf)|*.emf|メタファイル (*.wmf)|*.wmf|ぜんぶ|*.*";

}  // namespace

QPushButton* TPomeliMenu::MakeButton(const char* Caption, int Row, void (TPomeliMenu::*Click)()) {
  auto* button = new QPushButton(ToQString(Caption), this);
  button->setGeometry(kButtonLeft, Row * kButtonPitch, kButtonWidth, kButtonHeight);
  connect(button, &QPushButton::clicked, this, Click);
  return button;
}

TPomeliMenu::TPomeliMenu(QWidget* AOwner) : QWidget(AOwner, kFrameFlags) {
  ChangeImageButton = MakeButton("イメージ変更", 0, &TPomeliMenu::ChangeImageButtonClick);
  VersionInfoButton = MakeButton("ば～じょん情報", 1, &TPomeliMenu::VersionInfoButtonClick);
  ByeButton = MakeButton("ばいばい", 2, &TPomeliMenu::ByeButtonClick);
  DudClockButton = MakeButton("役たたずのとけい", 3, &TPomeliMenu::DudClockButtonClick);
  DudClockColorButton = MakeButton("とけいのいろ", 4, &TPomeliMenu::DudClockColorButtonClick);
  OpenImageDialog = new TOpenPictureDialog(this);
  OpenImageDialog->SetFilter(kOpenImageFilter);
  // Row 5 puts it at the bottom, even though it is created after the dialog.
  ChangeBorderFrameButton = MakeButton("わくをけす？", 5, &TPomeliMenu::ChangeBorderFrameButtonClick);

  setWindowTitle(ToQString(kCaption));
  setFixedSize(kClientSize);
  move(kPosition);
  ApplyFormStyle(*this);

  // What follows the construction proper: the logger, then the version
  // dialog, which reads the version block now, once.
  if (Logger == nullptr) Logger = new TLogger(kLoggerName);
  // The dialog is created after the logger, so the logger already exists while the dialog is being
  // built.
  VersionInfoDialog = new TVersionInfoDialog(this);
}

TPomeliMenu::~TPomeliMenu() {
  if (PomeliMenu == this) PomeliMenu = nullptr;
}

void TPomeliMenu::ChangeImageButtonClick() {
  Logger->Debug("ChangeImageButtonClick(Sender: TObject)");
  // The dialog opens in the folder of the current picture, or in Pictures, or in the home folder.
  OpenImageDialog->setDirectory(OpenPictureStartFolder(PomeliDisplay->FileName()));
  // A cancelled or empty choice leaves the picture unchanged.
  if (OpenImageDialog->Execute()) PomeliDisplay->SetImage(OpenImageDialog->FileName());
}

void TPomeliMenu::VersionInfoButtonClick() {
  Logger->Debug("VersionInfoButtonClick(Sender: TObject)");
  ShowModal(*VersionInfoDialog);
}

void TPomeliMenu::ByeButtonClick() {
  Logger->Debug("ByeButtonClick(Sender: TObject)");
  // The display is asked to save before the application is asked to end.
  PomeliDisplay->Save();
  Application->Terminate();
}

void TPomeliMenu::DudClockButtonClick() {
  Logger->Debug("DudClockButtonClick(Sender: TObject)");
  // Passes the opposite of the current clock state, so each click switches it on or off.
  PomeliDisplay->ActivateClock(!PomeliDisplay->IsClockActive());
}

void TPomeliMenu::DudClockColorButtonClick() {
  Logger->Debug("DudClockColorButtonClick(Sender: TObject)");
  // The same button shows the colour window or hides it again, depending on whether it is visible
  // now.
  if (ColorOfClock->isVisible()) {
    ColorOfClock->hide();
  } else {
    ColorOfClock->show();
  }
}

void TPomeliMenu::ChangeBorderFrameButtonClick() {
  Logger->Debug("ChangeBorderFrameButtonClick(Sender: TObject)");
  if (PomeliDisplay->HasBorderFrame()) {
    PomeliDisplay->HideBorderFrame();
  } else {
    PomeliDisplay->ShowBorderFrame();
  }
}

}  // namespace dov
