// TDameDialog: the one-line notice that a file was refused as a picture,
// shown modally by the photo stand window whenever a picture fails to load.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>

namespace dov {

class TDameDialog : public QDialog {
 public:
  explicit TDameDialog(QWidget* AOwner);
  ~TDameDialog() override;

  // Closes the notice with the result OK.
  void OKBtnClick();

  QPushButton* OKBtn;
  QLabel* Message;

 protected:
  void showEvent(QShowEvent* Event) override;
};

// The one refusal notice, owned by the photo stand window.
extern TDameDialog* DameDialog;

}  // namespace dov
