// What the end-to-end tests share: child processes (as another user, with
// their own environment), an X server of their own with a window manager,
// xdotool, xwininfo and xprop to find, measure and drive windows, and the files they look at.
#pragma once

#include <sys/types.h>

#include <QImage>
#include <QRect>
#include <QSize>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dov::e2e {

using namespace std::chrono_literals;

bool HaveProgram(const char* Name);

// How a child process starts: its working folder, changes to the
// environment (a variable set, or removed when it has no value), the user
// it runs as (only root can choose), and files for its output.
struct TChildSetup {
  std::string Folder = {};
  std::vector<std::pair<std::string, std::optional<std::string>>> Environment = {};
  std::optional<std::pair<uid_t, gid_t>> User = {};
  std::string Output = {};  // standard output's file; empty keeps the test's
  std::string Errors = {};  // standard error's file; empty keeps the test's
};

// A child process, ended with SIGTERM when the object goes.
class TChild {
 public:
  explicit TChild(std::vector<std::string> Arguments, const TChildSetup& Setup = {});
  explicit TChild(std::vector<std::string> Arguments, const std::string& Folder)
      : TChild(std::move(Arguments), TChildSetup{Folder, {}, {}, {}, {}}) {}
  ~TChild();
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  pid_t Pid() const { return pid_; }
  // The exit status, or nothing when the child is still running after Limit.
  std::optional<int> Wait(std::chrono::milliseconds Limit);

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

// A program run to its end: its exit status and what it printed.
struct TRun {
  int Status = -1;
  std::string Output;
  std::string Errors;
};
TRun RunProgram(std::vector<std::string> Arguments, const TChildSetup& Setup = {});

// The standard output of a shell command.
std::string RunCommand(const std::string& Command);
std::string XDoTool(const std::string& Arguments);

// The ids of the visible windows with exactly this name.
std::vector<std::string> WindowsNamed(const std::string& Name);
// The ids of the visible windows with exactly this name once there are at
// least Count of them, waiting for them.
std::vector<std::string> WaitForWindows(const std::string& Name, std::size_t Count,
                                        std::chrono::milliseconds Limit = 10s);
// The id of the first visible window with exactly this name, waiting for it.
std::string WaitForWindow(const std::string& Name, std::chrono::milliseconds Limit = 10s);
// The window's client area on the screen.
QRect WindowGeometry(const std::string& Id);
// Clicks the left button at a point of the window's client area.
void ClickIn(const std::string& Id, QPoint At);
// The sizes of the icons the window gives the window manager
// (_NET_WM_ICON), in their order.
std::vector<QSize> WindowIconSizes(const std::string& Id);

// The bounding box of the pixels of one colour.
QRect Bounds(const QImage& Image, QRgb Color);
int CountPixels(const QImage& Image, const QRect& Area, QRgb Color);

// The picture the tests show: its left half and its right half; and the
// colour of the clock their settings ask for (cRed=255).
constexpr QRgb kLeftColor = 0xFF2060C0;
constexpr QRgb kRightColor = 0xFFE0C020;
constexpr QRgb kClockColor = 0xFFFF0000;

// A 64 x 48 bitmap file, its left half kLeftColor and its right half
// kRightColor.
void WriteTwoColourPicture(const std::filesystem::path& Path);

// The program copied into Folder (unless it is there already: the settings
// live beside it) with the two-coloured picture "two colours.bmp", and
// settings that name Picture in Folder and hold Settings, one "key=value\n"
// a line.
void PlaceProgram(const std::filesystem::path& Folder, const std::string& Settings,
                  const std::string& Picture = "two colours.bmp");

// An X server of its own (Xvfb, 1280 x 800, on a free display) with a
// window manager (openbox); DISPLAY names it while it lives, and Qt programs
// started meanwhile use it.
class TXServer {
 public:
  // Nothing is started when a program is missing: Missing() names it.
  TXServer();
  ~TXServer();
  TXServer(const TXServer&) = delete;
  TXServer& operator=(const TXServer&) = delete;

  const std::string& Missing() const { return missing_; }
  bool Running() const { return server_.has_value(); }
  // Ends the server, as the end of a desktop session does.
  void Stop();

 private:
  std::string missing_;
  std::optional<TChild> server_;
  std::optional<TChild> window_manager_;
};

}  // namespace dov::e2e
