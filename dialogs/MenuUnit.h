// TPomeliMenu: the small modeless window of six stacked buttons through which
// the user drives the photo stand: change the picture, see the version, end
// the program, switch the clock, show or hide the clock colour window, and
// remove or restore the window frame.
#pragma once

#include <QPushButton>
#include <QWidget>

namespace dov {

class TOpenPictureDialog;

class TPomeliMenu : public QWidget {
 public:
  // Builds the window, then creates the "TPomeliMenu" logger and the version
  // information dialog (kept in VersionInfoDialog).
  explicit TPomeliMenu(QWidget* AOwner);
  ~TPomeliMenu() override;

  // Click handlers, each logging its signature first.
  void ChangeImageButtonClick();
  void VersionInfoButtonClick();
  void ByeButtonClick();
  void DudClockButtonClick();
  void DudClockColorButtonClick();
  void ChangeBorderFrameButtonClick();

  QPushButton* ChangeImageButton;
  QPushButton* VersionInfoButton;
  QPushButton* ByeButton;
  QPushButton* DudClockButton;
  QPushButton* DudClockColorButton;
  TOpenPictureDialog* OpenImageDialog;
  QPushButton* ChangeBorderFrameButton;

 private:
  QPushButton* MakeButton(const char* Caption, int Row, void (TPomeliMenu::*Click)());
};

// The one menu window, owned by the photo stand window.
extern TPomeliMenu* PomeliMenu;

}  // namespace dov
