// pomeli: the photo stand. It reads no arguments and no environment of its
// own; its settings live in "pomeli.ini" beside the executable.

#include <memory>
#include <optional>

#include "display/DisplayUnit.h"
#include "imaging/PictureFormats.h"
#include "toolkit/Desktop.h"
#include "toolkit/Forms.h"
#include "toolkit/Session.h"

int main(int, char** argv) {
  // Qt is given the program's name only: no argument reaches it.
  int argc = 1;
  char* arguments[] = {argv[0], nullptr};
  std::optional<dov::TDisplayOpening> display_opening(std::in_place);
  dov::TApplication application(argc, arguments);
  display_opening.reset();
  dov::AdoptDesktopSettings();
  // The picture types register before any window exists.
  const dov::TPictureFormats picture_formats;
  application.SetTitle("dov♪");
  const auto display = std::make_unique<dov::TPomeliDisplay>();
  // The session's request to end (logout, a terminal closed, Ctrl+C) ends the
  // program the way its close box does: the settings are saved.
  const dov::TTerminationSignals termination_signals([&display] { display->close(); });
  display->show();
  application.Run();
  return 0;
}
