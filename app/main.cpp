// pomeli: the photo stand. Its command line names files to show; its
// settings live where SettingsFileName says.

#include <cstdio>
#include <memory>
#include <optional>

#include "app/CommandLine.h"
#include "display/DisplayUnit.h"
#include "imaging/PictureFormats.h"
#include "toolkit/Desktop.h"
#include "toolkit/Forms.h"
#include "toolkit/Session.h"

int main(int argc, char** argv) {
  // A program started with no arguments at all, not even its name, has none
  // to read.
  static char program_name[] = "pomeli";
  if (argc < 1) {
    static char* no_arguments[] = {program_name, nullptr};
    argc = 1;
    argv = no_arguments;
  }
  const dov::TCommandLine command_line = dov::ParseCommandLine({argv + 1, static_cast<std::size_t>(argc - 1)});
  switch (command_line.Request) {
    case dov::TCommandLine::TRequest::Help:
      std::fputs(dov::UsageText().c_str(), stdout);
      return 0;
    case dov::TCommandLine::TRequest::Version:
      std::fputs(dov::VersionText().c_str(), stdout);
      return 0;
    case dov::TCommandLine::TRequest::Misuse:
      std::fprintf(stderr, "pomeli: %s\n%s", command_line.Problem.c_str(), dov::UsageText().c_str());
      return dov::kMisuseStatus;
    case dov::TCommandLine::TRequest::Run:
      break;
  }

  // Qt is given the program's name only: the arguments are ours.
  int qt_argc = 1;
  char* qt_arguments[] = {argv[0], nullptr};
  std::optional<dov::TDisplayOpening> display_opening(std::in_place);
  dov::TApplication application(qt_argc, qt_arguments);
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
  if (!command_line.Files.empty()) display->OpenFiles(command_line.Files);
  application.Run();
  return 0;
}
