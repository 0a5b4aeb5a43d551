// The photo stand idling with its clock on, beside xclock: both on one X
// server (Xvfb), side by side at 1920 x 1080 each, the photo stand without a
// frame, xclock updating every second. Both run through the same windows of
// time; each window, the CPU each process took (its own CPU clock, all its
// threads) is read and the ratio printed, once with a photo as the picture
// and once with a metafile. Target: the photo stand at most twice xclock.
//
//   idle_bench [SECONDS [ROUNDS]]   windows of SECONDS (30), ROUNDS of them (5)
//
// Work that differs: xclock draws its own face and hands with XRender; the
// photo stand restores the picture under its hands, draws them and sends
// that area to the X server. The X server's own work is in neither figure.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using dov::bench::kMinRounds;
using dov::bench::Median;
using namespace std::chrono_literals;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kTarget = 2.0;
constexpr auto kSettle = 5s;  // start-up and the first draws, not measured

bool HaveProgram(const std::string& Name) {
  return std::system(("command -v " + Name + " >/dev/null 2>&1").c_str()) == 0;
}

// A child process, ended when the object goes.
class TChild {
 public:
  explicit TChild(std::vector<std::string> Arguments, const std::string& Folder = {}) {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (!Folder.empty() && ::chdir(Folder.c_str()) != 0) ::_exit(127);
      std::vector<char*> argv;
      for (std::string& argument : Arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~TChild() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  // CPU seconds the process has taken so far, all its threads.
  double CpuSeconds() const {
    clockid_t clock;
    timespec now{};
    if (::clock_getcpuclockid(pid_, &clock) != 0 || ::clock_gettime(clock, &now) != 0) return -1;
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
  }

 private:
  pid_t pid_ = -1;
};

// An X server of its own, two windows wide; DISPLAY names it while it runs.
class TXServer {
 public:
  TXServer() {
    int ends[2];
    if (::pipe(ends) != 0) return;
    server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(ends[1]), "-screen", "0",
                                             std::to_string(2 * kWidth) + "x" + std::to_string(kHeight) + "x24",
                                             "-nolisten", "tcp"});
    ::close(ends[1]);
    std::string number;
    for (char c; ::read(ends[0], &c, 1) == 1 && c != '\n';) number += c;
    ::close(ends[0]);
    if (!number.empty()) ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ok_ = !number.empty();
  }
  bool Ok() const { return ok_; }

 private:
  std::optional<TChild> server_;
  bool ok_ = false;
};

struct TRound {
  double Pomeli = 0;
  double XClock = 0;
};

// Runs the photo stand showing Picture and xclock side by side, and measures
// Rounds windows of Seconds.
std::vector<TRound> Measure(const fs::path& Picture, int Seconds, int Rounds) {
  const dov::test::TempDir folder;
  fs::copy_file(DOV_POMELI, folder.Path() / "pomeli");
  std::ofstream(folder.Path() / "pomeli.ini")
      << "[POMELI]\nPictureFileName=" << Picture.string() << "\nwidth=" << kWidth << "\nheight=" << kHeight
      << "\nleft=0\ntop=0\nBorderFrame=0\nTokei=1\ncRed=255\n";
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  const TChild pomeli({(folder.Path() / "pomeli").string()}, folder.Path().string());
  const TChild xclock({"xclock", "-update", "1", "-geometry",
                       std::to_string(kWidth) + "x" + std::to_string(kHeight) + "+" + std::to_string(kWidth) + "+0"});
  std::this_thread::sleep_for(kSettle);
  std::vector<TRound> rounds;
  for (int round = 0; round < Rounds; ++round) {
    const TRound start{pomeli.CpuSeconds(), xclock.CpuSeconds()};
    std::this_thread::sleep_for(std::chrono::seconds(Seconds));
    const TRound end{pomeli.CpuSeconds(), xclock.CpuSeconds()};
    rounds.push_back({end.Pomeli - start.Pomeli, end.XClock - start.XClock});
    std::printf("  round %d: pomeli %.1f ms, xclock %.1f ms, ratio %.2f\n", round + 1, 1000 * rounds.back().Pomeli,
                1000 * rounds.back().XClock, rounds.back().Pomeli / rounds.back().XClock);
    std::fflush(stdout);
  }
  return rounds;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const int rounds = std::max(kMinRounds, argc > 2 ? std::atoi(argv[2]) : kMinRounds);
  for (const char* program : {"Xvfb", "xclock"}) {
    if (!HaveProgram(program)) {
      std::printf("idle_bench: skipped, %s is missing (scripts/install-deps.sh installs it)\n", program);
      return 0;
    }
  }
  const TXServer x_server;
  if (!x_server.Ok()) {
    std::printf("idle_bench: Xvfb did not start\n");
    return 1;
  }

  const dov::test::TempDir pictures;
  const std::string photo =
      pictures.Write("photo.jpg", dov::test::MakeJpeg({.Width = 4000, .Height = 3000, .Quality = 92}));
  const struct {
    const char* name;
    fs::path picture;
  } cases[] = {{"photo (4000 x 3000 JPEG)", photo}, {"metafile (lo-fills.emf)", DOV_METAFILE}};

  std::printf("idle_bench: CPU over %d windows of %d s, clock on, %d x %d, beside xclock -update 1\n", rounds, seconds,
              kWidth, kHeight);
  bool met = true;
  for (const auto& c : cases) {
    std::printf("%s\n", c.name);
    const std::vector<TRound> measured = Measure(c.picture, seconds, rounds);
    std::vector<double> ratios;
    double pomeli = 0;
    double xclock = 0;
    for (const TRound& round : measured) {
      ratios.push_back(round.Pomeli / round.XClock);
      pomeli += round.Pomeli;
      xclock += round.XClock;
    }
    const double median = Median(ratios);
    std::printf("  share of a core: pomeli %.4f %%, xclock %.4f %%; median ratio %.2f (target <= %.1f)%s\n",
                100 * pomeli / (seconds * rounds), 100 * xclock / (seconds * rounds), median, kTarget,
                median <= kTarget ? "" : "  NOT MET");
    met = met && median <= kTarget;
  }
  return met ? 0 : 1;
}
