/*
 * Starts and watches the end-to-end tests' child processes and inspects their windows. TChild
 * forks, and in the child StartChild applies the folder, environment, output files and user before
 * exec, ending with status 127 when any step fails. RunProgram wraps TChild, sending output to
 * files in a temporary folder that it reads back once the child ends or 60 s pass. The window
 * helpers run xdotool, xwininfo and xprop through RunCommand and parse their text, so they need
 * DISPLAY set, as TXServer sets it after Xvfb reports its display number and before it starts
 * openbox.
 */
#include "tests/e2e/Desktop.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/FilledBitmap.h"
#include "tests/support/TestSupport.h"

namespace dov::e2e {
namespace {

constexpr int kNotStarted = 127;  // the status of a child that could not start

// In the child, between fork and exec: only what is safe there.
void SendTo(const std::string& File, int Stream) {
  if (File.empty()) return;
  // O_CLOEXEC closes only this descriptor at exec; the dup2 copy does not carry the flag and stays
  // open for the program.
  const int descriptor = ::open(File.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0 || ::dup2(descriptor, Stream) < 0) ::_exit(kNotStarted);
}

// The folder is changed first, so relative output files open inside it, and the files are opened
// before the user changes, so they are opened with the test's rights.
[[noreturn]] void StartChild(std::vector<std::string>& Arguments, const TChildSetup& Setup) {
  if (!Setup.Folder.empty() && ::chdir(Setup.Folder.c_str()) != 0) ::_exit(kNotStarted);
  for (const auto& [name, value] : Setup.Environment) test::SetEnvironmentVariable(name, value);
  SendTo(Setup.Output, STDOUT_FILENO);
  SendTo(Setup.Errors, STDERR_FILENO);
  if (Setup.User) {
    // setgroups and setgid must precede setuid: once the user is no longer root, the group changes
    // fail.
    if (::setgroups(0, nullptr) != 0 || ::setgid(Setup.User->second) != 0 || ::setuid(Setup.User->first) != 0)
      ::_exit(kNotStarted);
  }
  std::vector<char*> argv;
  // The pointers point into Arguments' own strings, hence the non-const reference; the strings
  // stay alive up to execvp.
  for (std::string& argument : Arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(kNotStarted);
}

}  // namespace

bool HaveProgram(const char* Name) {
  return std::system(("command -v " + std::string(Name) + " >/dev/null 2>&1").c_str()) == 0;
}

TChild::TChild(std::vector<std::string> Arguments, const TChildSetup& Setup) {
  pid_ = ::fork();
  // The child never returns from here; in the parent pid_ holds the child's id, or -1 when fork
  // failed.
  if (pid_ == 0) StartChild(Arguments, Setup);
}

TChild::~TChild() {
  // A child already reaped by Wait is not signalled again; waitpid collects the ended child.
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::optional<int> TChild::Wait(std::chrono::milliseconds Limit) {
  // One check every 50 ms, so a Limit of 0 still checks once and 60 s allows up to 1201 checks.
  for (auto waited = 0ms; waited <= Limit; waited += 50ms) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      // -1 stands for a child that ended by a signal rather than by exiting.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

TRun RunProgram(std::vector<std::string> Arguments, const TChildSetup& Setup) {
  const test::TempDir folder;
  TChildSetup setup = Setup;
  // Any output files named in Setup are replaced; the temporary folder lasts until the files are
  // read.
  setup.Output = (folder.Path() / "out").string();
  setup.Errors = (folder.Path() / "err").string();
  TChild child(std::move(Arguments), setup);
  TRun run;
  // On timeout Status is -1, and the child gets SIGTERM from its destructor only at return, after
  // the reads.
  run.Status = child.Wait(60s).value_or(-1);
  run.Output = test::ReadText(setup.Output);
  run.Errors = test::ReadText(setup.Errors);
  return run;
}

std::string RunCommand(const std::string& Command) {
  std::string output;
  FILE* pipe = ::popen(Command.c_str(), "r");
  char buffer[512];
  // The loop ends when fread returns 0 at the end of the command's output.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

std::string XDoTool(const std::string& Arguments) { return RunCommand("xdotool " + Arguments + " 2>/dev/null"); }

std::vector<std::string> WindowsNamed(const std::string& Name) {
  std::istringstream ids(XDoTool("search --onlyvisible --name '^" + Name + "$'"));
  std::vector<std::string> found;
  // xdotool prints one id per line; every whitespace-separated word is taken as an id.
  for (std::string id; ids >> id;) found.push_back(id);
  return found;
}

std::vector<std::string> WaitForWindows(const std::string& Name, std::size_t Count, std::chrono::milliseconds Limit) {
  for (auto waited = 0ms; waited <= Limit; waited += 100ms) {
    // On timeout the result is empty, even when fewer than Count windows were found.
    if (std::vector<std::string> found = WindowsNamed(Name); found.size() >= Count) return found;
    std::this_thread::sleep_for(100ms);
  }
  return {};
}

std::string WaitForWindow(const std::string& Name, std::chrono::milliseconds Limit) {
  const std::vector<std::string> found = WaitForWindows(Name, 1, Limit);
  return found.empty() ? std::string() : found.front();
}

QRect WindowGeometry(const std::string& Id) {
  // xwininfo, not xdotool: xdotool counts the window manager's frame twice.
  std::istringstream lines(RunCommand("xwininfo -id " + Id + " 2>/dev/null"));
  std::string line;
  int x = 0, y = 0, width = 0, height = 0;
  // Every line is tried against all four patterns; sscanf writes a value only when the text
  // matches, so a field not found stays 0.
  while (std::getline(lines, line)) {
    std::sscanf(line.c_str(), " Absolute upper-left X: %d", &x);
    std::sscanf(line.c_str(), " Absolute upper-left Y: %d", &y);
    std::sscanf(line.c_str(), " Width: %d", &width);
    std::sscanf(line.c_str(), " Height: %d", &height);
  }
  return QRect(x, y, width, height);
}

void ClickIn(const std::string& Id, QPoint At) {
  const QPoint on_screen = WindowGeometry(Id).topLeft() + At;
  XDoTool("mousemove " + std::to_string(on_screen.x()) + " " + std::to_string(on_screen.y()) + " click 1");
}

std::vector<QSize> WindowIconSizes(const std::string& Id) {
  // xprop draws each icon after a line "Icon (W x H):".
  const std::string said = RunCommand("xprop -len 100000000 -id " + Id + " _NET_WM_ICON 2>/dev/null");
  static const std::regex kIconLine(R"(Icon \((\d+) x (\d+)\):)");
  std::vector<QSize> sizes;
  for (auto found = std::sregex_iterator(said.begin(), said.end(), kIconLine); found != std::sregex_iterator(); ++found)
    sizes.emplace_back(std::stoi((*found)[1]), std::stoi((*found)[2]));
  return sizes;
}

QRect Bounds(const QImage& Image, QRgb Color) {
  QRect box;
  for (int y = 0; y < Image.height(); ++y)
    for (int x = 0; x < Image.width(); ++x)
      if ((Image.pixel(x, y) | 0xFF000000u) == Color) box |= QRect(x, y, 1, 1);
  return box;
}

int CountPixels(const QImage& Image, const QRect& Area, QRgb Color) {
  int count = 0;
  // QRect's bottom and right are inclusive, so every pixel of Area is counted; Area must lie
  // inside the image.
  for (int y = Area.top(); y <= Area.bottom(); ++y)
    for (int x = Area.left(); x <= Area.right(); ++x) count += (Image.pixel(x, y) | 0xFF000000u) == Color;
  return count;
}

void WriteTwoColourPicture(const std::filesystem::path& Path) {
  constexpr int kWidth = 64;
  test::SaveFilledBitmap(Path, kWidth, 48, [](int X, int) { return X < kWidth / 2 ? kLeftColor : kRightColor; });
}

void PlaceProgram(const std::filesystem::path& Folder, const std::string& Settings, const std::string& Picture) {
  std::filesystem::copy_file(DOV_POMELI, Folder / "pomeli", std::filesystem::copy_options::skip_existing);
  WriteTwoColourPicture(Folder / "two colours.bmp");
  test::WriteText(Folder / "pomeli.ini", "[POMELI]\nPictureFileName=" + (Folder / Picture).string() + "\n" + Settings);
}

TXServer::TXServer() {
  for (const char* program : {"Xvfb", "openbox", "xdotool", "xwininfo", "xprop"}) {
    if (!HaveProgram(program)) {
      missing_ = program;
      return;
    }
  }
  // Xvfb picks a free display and writes its number to the pipe.
  int pipe_ends[2];
  // When the pipe fails nothing starts: Running() is false and Missing() is empty.
  if (::pipe(pipe_ends) != 0) return;
  server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(pipe_ends[1]), "-screen", "0",
                                           "1280x800x24", "-nolisten", "tcp"});
  ::close(pipe_ends[1]);
  std::string display_number;
  for (char c; ::read(pipe_ends[0], &c, 1) == 1 && c != '\n';) display_number += c;
  ::close(pipe_ends[0]);
  if (display_number.empty()) {
    server_.reset();
    return;
  }
  ::setenv("DISPLAY", (":" + display_number).c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);  // for the programs and the tests alike
  window_manager_.emplace(std::vector<std::string>{"openbox", "--sm-disable"});
  std::this_thread::sleep_for(500ms);
}

TXServer::~TXServer() {
  // The window manager is ended before the server it runs on.
  window_manager_.reset();
  server_.reset();
}

// Only the server ends; the window manager keeps running and DISPLAY stays set.
void TXServer::Stop() { server_.reset(); }

}  // namespace dov::e2e
