/*
 * Builds the program's about box with fixed, hand-placed geometry. The constructor creates the OK
 * button, three labels and two read-only fields, then styles the dialog. It reads the file version
 * once and writes it into the version label. Each label is then widened to fit its final text.
 * Every show centres the dialog on the screen, and the destructor clears the global pointer if it
 * points at this dialog.
 */
#include "dialogs/VersionInfoUnit.h"

#include <algorithm>

#include "dialogs/FileVersionInfo.h"
#include "toolkit/Forms.h"

namespace dov {

// Cleared by the destructor when it points at the dialog being destroyed.
TVersionInfoDialog* VersionInfoDialog = nullptr;

namespace {

constexpr const char* kCaption = "ば～じょん情報";
constexpr const char* kOKCaption = "みーっ";
constexpr const char* kTitle = "dov♪";
constexpr const char* kVersionPrefix = "Version ";
// The designed text only; the constructor replaces it with kVersionPrefix and the real file
// version.
constexpr const char* kDesignedVersion = "Version X.X.X.X";
constexpr const char* kAccount = "dov♪はデスクトップフォトスタンドです。";
constexpr const char* kEmailAddress = "e-mail: dov@example.org";
constexpr const char* kHomePageURL = "URL: https://dov.example.org/";

constexpr QSize kClientSize(310, 219);
constexpr QRect kOKBtnBounds(88, 184, 129, 21);
constexpr QRect kTitleBounds(16, 16, 140, 19);
constexpr QRect kVersionBounds(176, 24, 77, 12);
constexpr QRect kAccountBounds(32, 64, 253, 12);
constexpr QRect kEmailAddressBounds(24, 128, 273, 20);
constexpr QRect kHomePageURLBounds(24, 152, 273, 20);
constexpr int kTitleFontPixels = 19;

// A dialog frame with a caption and no title-bar buttons at all.
constexpr Qt::WindowFlags kFrameFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;

QLabel* MakeLabel(QWidget* Parent, const char* Caption, const QRect& Bounds) {
  auto* label = new QLabel(ToQString(Caption), Parent);
  label->setGeometry(Bounds);
  return label;
}

// Labels grow to their text, as the classic auto-sized label does, but are
// never narrower than designed.
void FitLabelWidth(QLabel& Label) { Label.resize(std::max(Label.width(), Label.sizeHint().width()), Label.height()); }

// Read-only, so the text can be selected and copied but not edited; the cursor at 0 keeps the
// start of a long text in view.
QLineEdit* MakeReadOnlyEdit(QWidget* Parent, const char* Text, const QRect& Bounds) {
  auto* edit = new QLineEdit(ToQString(Text), Parent);
  edit->setGeometry(Bounds);
  edit->setReadOnly(true);
  edit->setCursorPosition(0);
  return edit;
}

}  // namespace

TVersionInfoDialog::TVersionInfoDialog(QWidget* AOwner) : QDialog(AOwner, kFrameFlags) {
  OKBtn = new QPushButton(ToQString(kOKCaption), this);
  OKBtn->setGeometry(kOKBtnBounds);
  OKBtn->setDefault(true);
  connect(OKBtn, &QPushButton::clicked, this, &TVersionInfoDialog::OKBtnClick);
  Title = MakeLabel(this, kTitle, kTitleBounds);
  Version = MakeLabel(this, kDesignedVersion, kVersionBounds);
  Account = MakeLabel(this, kAccount, kAccountBounds);
  EmailAddress = MakeReadOnlyEdit(this, kEmailAddress, kEmailAddressBounds);
  HomePageURL = MakeReadOnlyEdit(this, kHomePageURL, kHomePageURLBounds);
  // Tab moves from OK to the e-mail field, then to the home page; the labels take no focus.
  setTabOrder(OKBtn, EmailAddress);
  setTabOrder(EmailAddress, HomePageURL);

  setWindowTitle(ToQString(kCaption));
  setFixedSize(kClientSize);
  ApplyFormStyle(*this);
  // Starts from the dialog's font after ApplyFormStyle, so the title keeps the form's font family.
  QFont title_font = font();
  title_font.setBold(true);
  title_font.setPixelSize(kTitleFontPixels);
  Title->setFont(title_font);

  // Read once: showing the dialog again shows the same text.
  const TFileVersionInfo version_info;
  Version->setText(ToQString(kVersionPrefix + version_info.FileVersion));
  // Run last because the size hint depends on the final text and font, such as the title's bold
  // 19-pixel font.
  for (QLabel* label : {Title, Version, Account}) FitLabelWidth(*label);
}

TVersionInfoDialog::~TVersionInfoDialog() {
  if (VersionInfoDialog == this) VersionInfoDialog = nullptr;
}

void TVersionInfoDialog::OKBtnClick() { accept(); }

void TVersionInfoDialog::showEvent(QShowEvent* Event) {
  // Centred on the screen every time, wherever it was left.
  CenterOnScreen(*this);
  QDialog::showEvent(Event);
}

}  // namespace dov
