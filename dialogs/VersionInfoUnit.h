// TVersionInfoDialog: the modal box about the program: its title, the
// version from the program's version block, one line on what it is, and the
// maker's e-mail address and home page in read-only fields.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace dov {

class TVersionInfoDialog : public QDialog {
 public:
  // Builds the dialog and reads the version once; raises Exception
  // "情報の取得に失敗しました" when the version block has no translation.
  explicit TVersionInfoDialog(QWidget* AOwner);
  ~TVersionInfoDialog() override;

  // Closes the dialog with the result OK.
  void OKBtnClick();

  QPushButton* OKBtn;
  QLabel* Title;
  QLabel* Version;
  QLabel* Account;
  QLineEdit* EmailAddress;
  QLineEdit* HomePageURL;

 protected:
  void showEvent(QShowEvent* Event) override;
};

// The one version information dialog, owned by the menu window.
extern TVersionInfoDialog* VersionInfoDialog;

}  // namespace dov
