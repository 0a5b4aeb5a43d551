#include "toolkit/Forms.h"

#include <unistd.h>

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPalette>
#include <QScreen>
#include <climits>
#include <utility>

#include "imaging/Errors.h"
#include "imaging/Types.h"
#include "toolkit/QtCanvas.h"

namespace dov {

TApplication* Application = nullptr;

namespace {

TModalAnswerer modal_answerer;
std::string executable_path_for_testing;

// The families asked for, in order: the classic desktop's, then its metric
// stand-in on Linux.
const QStringList kFormFontFamilies = {QStringLiteral("MS PGothic"), QStringLiteral("IPAPGothic")};
constexpr int kFormFontPixels = 12;

// The desktop entry's name without ".desktop" (the build system's
// application id): window systems find the program's name and icon by it.
constexpr const char* kDesktopFileName = DOV_APP_ID;
// The program's icon, one PNG file per size, built into the program.
constexpr const char* kIconFolder = ":/icons";
// Qt's translation of its own texts (Debian qt6-translations-l10n).
constexpr const char* kToolkitTexts = "qtbase_ja";

// The program's icon at every size it is drawn at.
QIcon ProgramIcon() {
  QIcon icon;
  const QDir folder(QString::fromLatin1(kIconFolder));
  for (const QString& name : folder.entryList(QDir::Files)) icon.addFile(folder.filePath(name));
  return icon;
}

}  // namespace

TApplication::TApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {
  Application = this;
  setWindowIcon(ProgramIcon());
  setDesktopFileName(QString::fromLatin1(kDesktopFileName));
  // Dates and sizes in the file dialog follow the language of its texts.
  QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
  // Without the translation installed, Qt's texts stay in English.
  if (toolkit_texts_.load(QString::fromLatin1(kToolkitTexts), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    installTranslator(&toolkit_texts_);
}

TApplication::~TApplication() {
  if (Application == this) Application = nullptr;
}

// Kept for the message boxes only: Qt would append a display name to every
// window's caption, and the captions are the windows' own.
void TApplication::SetTitle(const std::string& Title) { title_ = Title; }

int TApplication::Run() {
  running_ = true;
  const int code = exec();
  running_ = false;
  return code;
}

void TApplication::Terminate() { QMetaObject::invokeMethod(this, &QCoreApplication::quit, Qt::QueuedConnection); }

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
  try {
    return QApplication::notify(Receiver, Event);
  } catch (const std::exception& error) {
    ShowException(error);
  }
  return false;
}

std::string ErrorReportText(const std::string& Message) {
  if (!Message.empty() && static_cast<unsigned char>(Message.back()) > '.') return Message + ".";
  return Message;
}

void TApplication::ShowException(const std::exception& Error) {
  const auto* exception = dynamic_cast<const Exception*>(&Error);
  const std::string message = exception ? exception->Message() : Error.what();
  QMessageBox box(QMessageBox::Critical, ToQString(title_), ToQString(ErrorReportText(message)), QMessageBox::Ok);
  ApplyFormStyle(box);
  ShowModal(box);
}

void TApplication::ShowExceptionLater(std::exception_ptr Error) {
  QMetaObject::invokeMethod(
      this,
      [this, Error] {
        try {
          std::rethrow_exception(Error);
        } catch (const std::exception& error) {
          ShowException(error);
        }
      },
      Qt::QueuedConnection);
}

void ShowMessage(const std::string& Text) {
  QMessageBox box(QMessageBox::NoIcon, ToQString(Application ? Application->Title() : std::string()), ToQString(Text),
                  QMessageBox::Ok);
  ApplyFormStyle(box);
  ShowModal(box);
}

int ShowModal(QDialog& Dialog) {
  if (modal_answerer) return modal_answerer(Dialog);
  return Dialog.exec();
}

void SetModalAnswererForTesting(TModalAnswerer Answerer) { modal_answerer = std::move(Answerer); }

std::string ExecutablePath() {
  if (!executable_path_for_testing.empty()) return executable_path_for_testing;
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

std::string ExecutableDirectory() {
  const std::string path = ExecutablePath();
  return path.substr(0, path.find_last_of('/') + 1);
}

void SetExecutablePathForTesting(const std::string& Path) { executable_path_for_testing = Path; }

void ApplyFormStyle(QWidget& Form) {
  QFont font = Form.font();
  font.setFamilies(kFormFontFamilies);
  font.setPixelSize(kFormFontPixels);
  Form.setFont(font);
  QPalette palette = Form.palette();
  palette.setColor(QPalette::Window, ToQColor(clBtnFace));
  Form.setPalette(palette);
  Form.setAutoFillBackground(true);
}

void CenterOnScreen(QWidget& Window) {
  if (const QScreen* shown_on = Window.screen()) {
    QRect bounds = Window.frameGeometry();
    bounds.moveCenter(shown_on->availableGeometry().center());
    Window.move(bounds.topLeft());
  }
}

QString ToQString(const std::string& Text) { return QString::fromStdString(Text); }
std::string FromQString(const QString& Text) { return Text.toStdString(); }

}  // namespace dov
