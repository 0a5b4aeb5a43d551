#include "dialogs/DameUnit.h"

#include <algorithm>

#include "toolkit/Forms.h"

namespace dov {

TDameDialog* DameDialog = nullptr;

namespace {

constexpr const char* kCaption = "み～み～";
constexpr const char* kOKCaption = "OK";
constexpr const char* kMessage = "それはダメなの♪";
constexpr QSize kClientSize(110, 67);
constexpr QRect kOKBtnBounds(15, 40, 82, 17);
constexpr QRect kMessageBounds(8, 8, 90, 12);

// A dialog frame with a caption and no title-bar buttons at all.
constexpr Qt::WindowFlags kFrameFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;

}  // namespace

TDameDialog::TDameDialog(QWidget* AOwner) : QDialog(AOwner, kFrameFlags) {
  OKBtn = new QPushButton(ToQString(kOKCaption), this);
  OKBtn->setGeometry(kOKBtnBounds);
  OKBtn->setDefault(true);
  connect(OKBtn, &QPushButton::clicked, this, &TDameDialog::OKBtnClick);
  Message = new QLabel(ToQString(kMessage), this);
  Message->setGeometry(kMessageBounds);

  setWindowTitle(ToQString(kCaption));
  setFixedSize(kClientSize);
  ApplyFormStyle(*this);
  // The label grows to its text, as the classic auto-sized label does.
  Message->resize(std::max(Message->width(), Message->sizeHint().width()), Message->height());
}

TDameDialog::~TDameDialog() {
  if (DameDialog == this) DameDialog = nullptr;
}

void TDameDialog::OKBtnClick() { accept(); }

void TDameDialog::showEvent(QShowEvent* Event) {
  // Centred on the screen every time, wherever it was left.
  CenterOnScreen(*this);
  QDialog::showEvent(Event);
}

}  // namespace dov
