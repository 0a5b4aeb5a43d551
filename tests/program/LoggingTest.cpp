/*
 * Checks that logging goes to an observer hook and never to a file. The test points the executable
 * path at a temporary folder and installs an observer that records each logger, level and text. It
 * then logs through a logger directly and through a clock that is created and drawn. Finally it
 * checks the order of the recorded lines and that no file ending in .debug.log exists under the
 * temporary folder or the working directory.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <string>
#include <vector>

#include "clock/Clock.h"
#include "log/Logging.h"
#include "tests/support/TestSupport.h"
#include "toolkit/Forms.h"
#include "toolkit/QtCanvas.h"

namespace dov {
namespace {

namespace fs = std::filesystem;

// Every file under Folder whose name ends in ".debug.log".
std::vector<fs::path> LogFiles(const fs::path& Folder) {
  std::vector<fs::path> found;
  // The walk is recursive, so a log file nested anywhere below Folder is still found.
  for (const auto& entry : fs::recursive_directory_iterator(Folder))
    if (entry.path().string().ends_with(".debug.log")) found.push_back(entry.path());
  return found;
}

// A scope guard: it sets the executable path when built and resets it to an empty string when
// destroyed, so a failing assertion that leaves the test early still leaves no temporary path
// behind for later tests.
class PlacedExecutable {
 public:
  explicit PlacedExecutable(const std::string& Path) { SetExecutablePathForTesting(Path); }
  ~PlacedExecutable() { SetExecutablePathForTesting(""); }
};

TEST(Logging, AMessageReachesTheOutputStepAndNoLogFileIsMade) {
  const test::TempDir folder;
  const std::string executable = (folder.Path() / "pomeli").string();
  const PlacedExecutable placed(executable);
  std::vector<std::string> seen;
  SetLogObserverForTesting([&](const std::string& Logger, const std::string& Level, const std::string& Text) {
    seen.push_back(Logger + "|" + Level + "|" + Text);
  });

  TLogger logger("TPomeliDisplay");
  EXPECT_EQ(logger.Name, "TPomeliDisplay");
  // The name is the executable path with .debug.log appended, for example <temp>/pomeli.debug.log.
  // The checks at the end require that this file is never created.
  EXPECT_EQ(logger.FileName, executable + ".debug.log");
  logger.Debug("SetImage(FileName: string)");
  logger.Write(TLevel("DEBUG"), "Sender=TTimer");
  {
    // The clock is built and drawn in its own scope, so its lines are logged while the observer is
    // still installed. Its constructor's Create line is expected as the third entry.
    QImage image(50, 40, QImage::Format_ARGB32);
    TQtCanvas canvas(&image);
    TClock clock(&canvas);
    clock.DrawTime(0.5);
  }
  SetLogObserverForTesting(nullptr);

  // The check is at least three rather than exactly three, so any further lines that drawing may
  // log do not fail the test.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0], "TPomeliDisplay|DEBUG|SetImage(FileName: string)");
  EXPECT_EQ(seen[1], "TPomeliDisplay|DEBUG|Sender=TTimer");
  EXPECT_EQ(seen[2], "TClock|DEBUG|Create(Canvas: TCanvas)");
  EXPECT_TRUE(LogFiles(folder.Path()).empty());
  EXPECT_TRUE(LogFiles(fs::current_path()).empty());
}

}  // namespace
}  // namespace dov
