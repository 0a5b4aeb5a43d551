// pomeli: the photo stand. It reads no arguments and no environment of its
// own; its settings live in "pomeli.ini" beside the executable.

#include <memory>

#include "display/DisplayUnit.h"
#include "imaging/PictureFormats.h"
#include "toolkit/Desktop.h"
#include "toolkit/Forms.h"

int main(int, char** argv) {
  // Qt is given the program's name only: no argument reaches it.
  int argc = 1;
  char* arguments[] = {argv[0], nullptr};
  dov::TApplication application(argc, arguments);
  dov::AdoptDesktopSettings();
  // The picture types register before any window exists.
  const dov::TPictureFormats picture_formats;
  application.SetTitle("dov♪");
  const auto display = std::make_unique<dov::TPomeliDisplay>();
  display->show();
  application.Run();
  return 0;
}
