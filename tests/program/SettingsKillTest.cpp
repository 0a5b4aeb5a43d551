// A program killed while it saves its settings (SIGKILL, a power cut, an
// out-of-memory kill) leaves "pomeli.ini" whole: the settings before that
// save or after it, never a mix of the two and never an empty file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "config/PomeliConfig.h"
#include "tests/support/TestSupport.h"

namespace dov {
namespace {

namespace fs = std::filesystem;

// The saver started on File; answers once it has saved a first time.
pid_t StartSaver(const fs::path& File) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(ready[1], STDOUT_FILENO);
    ::close(ready[0]);
    ::execl(DOV_SETTINGS_SAVER, DOV_SETTINGS_SAVER, File.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ready[1]);
  char byte;
  const bool saved = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  return saved ? pid : -1;
}

TEST(SettingsKill, AProcessKilledWhileSavingLeavesTheOldFileOrTheNewOneWhole) {
  const test::TempDir folder;
  const fs::path ini = folder.Path() / "pomeli.ini";
  // What the saver's two sets of values give (settings_saver.cpp).
  const std::string even =
      "[POMELI]\nPictureFileName=/photos/even.jpg\nwidth=320\nheight=240\nleft=500\ntop=70\nBorderFrame=0\n"
      "Tokei=1\ncRed=1\ncGre=2\ncBlu=3\n";
  const std::string odd =
      "[POMELI]\nPictureFileName=/photos/odd.png\nwidth=640\nheight=480\nleft=-20\ntop=7\nBorderFrame=1\n"
      "Tokei=0\ncRed=255\ncGre=128\ncBlu=0\n";

  std::mt19937 random(20261213);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  constexpr int kKills = 200;
  int seen_even = 0;
  int seen_odd = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    const pid_t saver = StartSaver(ini);
    ASSERT_GT(saver, 0) << "the saver did not start or could not save";
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(saver, SIGKILL);
    int status = 0;
    ::waitpid(saver, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver ended by itself";
    const std::string text = test::ReadText(ini);
    ASSERT_TRUE(text == even || text == odd) << "after kill " << kill << " the file holds:\n" << text;
    (text == even ? seen_even : seen_odd) += 1;
  }
  // Both sets were caught, so kills fell at different moments of the saving.
  EXPECT_GT(seen_even, 0);
  EXPECT_GT(seen_odd, 0);
  // The next save clears away the temporary files the killed savers left.
  TPomeliConfig config(ini.string());
  EXPECT_TRUE(config.PictureFileName == "/photos/even.jpg" || config.PictureFileName == "/photos/odd.png");
  config.Write();
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.Path())) ++files;
  EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace dov
