// The application object and what every window of the program shares: the
// title, the message loop, the general error report, ShowMessage, modal
// runs, the executable's path, and the look of a form (font and face colour).
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTranslator>
#include <exception>
#include <functional>
#include <string>

namespace dov {

class TApplication : public QApplication {
 public:
  // Also gives every window the program's icon, tells the desktop which
  // desktop entry the windows belong to, and puts Qt's own texts (the
  // standard dialogs and buttons) in Japanese like every other text of the
  // program, whatever the user's locale.
  TApplication(int& Argc, char** Argv);
  ~TApplication() override;

  // The caption of the application: message boxes and the task bar show it.
  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& Title);

  // Runs the message loop until Terminate; answers the exit code.
  int Run();
  // The message loop of Run is running.
  bool Running() const { return running_; }
  // Ends the message loop once the current message has been handled.
  void Terminate();

  // Every event goes through here: an exception that escapes its handler is
  // shown by ShowException and goes no further.
  bool notify(QObject* Receiver, QEvent* Event) override;

  // The general error report: a message box captioned with the title, with
  // the error icon and the text, "." appended when the text's last character
  // sorts after ".".
  void ShowException(const std::exception& Error);
  // The general error report of an error caught where a message box cannot
  // be shown at once (while a window is built or drawn): shown from the
  // message loop.
  void ShowExceptionLater(std::exception_ptr Error);

 private:
  std::string title_;
  bool running_ = false;
  QTranslator toolkit_texts_;
};

// The one application object, set while it exists.
extern TApplication* Application;

// The text the general error report shows for an error message.
std::string ErrorReportText(const std::string& Message);

// A modal box with the text and an OK button, titled with the application's
// title.
void ShowMessage(const std::string& Text);

// Shows Dialog modally and answers its result. Tests answer modal dialogs
// through SetModalAnswererForTesting instead of a person.
int ShowModal(QDialog& Dialog);
using TModalAnswerer = std::function<int(QDialog& Dialog)>;
void SetModalAnswererForTesting(TModalAnswerer Answerer);

// The full path of the running executable, and its directory with the
// trailing separator. Tests place the executable elsewhere with
// SetExecutablePathForTesting (an empty path restores the real one).
std::string ExecutablePath();
std::string ExecutableDirectory();
void SetExecutablePathForTesting(const std::string& Path);

// Gives a window the program's look: the font "MS PGothic" (IPA P Gothic where
// that is missing) 12 pixels high and the face colour clBtnFace.
void ApplyFormStyle(QWidget& Form);

// Places Window in the middle of the screen it is on.
void CenterOnScreen(QWidget& Window);

// Converts between the program's UTF-8 strings and Qt's.
QString ToQString(const std::string& Text);
std::string FromQString(const QString& Text);

}  // namespace dov
