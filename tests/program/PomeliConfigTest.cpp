/*
 * Tests how TPomeliConfig reads its INI file, saves it and reports failed saves. The global
 * operator new is replaced so that one test can make large allocations throw while a
 * FailLargeAllocations object is alive. SetUp installs a modal answerer that records each dialog's
 * text and window title and answers Ok. Tests can then check every message that would have been
 * shown without any window opening. Each test works inside its own test::TempDir.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QMessageBox>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "config/PomeliConfig.h"
#include "tests/support/TestSupport.h"
#include "toolkit/Forms.h"

// Allocations of this many bytes or more fail while it is not zero: the one
// way to make a settings write fail with something other than the program's
// own errors. Everything else allocates as usual.
static std::atomic<std::size_t> fail_allocations_from{0};

// A request of zero bytes asks malloc for one byte, because malloc(0) may return null and that
// would be taken as an allocation failure.
void* operator new(std::size_t Size) {
  const std::size_t limit = fail_allocations_from.load(std::memory_order_relaxed);
  if (limit != 0 && Size >= limit) throw std::bad_alloc();
  if (void* memory = std::malloc(Size == 0 ? 1 : Size)) return memory;
  throw std::bad_alloc();
}
// Both deletes release with free, pairing with the malloc in the operator new above.
void operator delete(void* Memory) noexcept { std::free(Memory); }
void operator delete(void* Memory, std::size_t) noexcept { std::free(Memory); }

namespace dov {
namespace {

namespace fs = std::filesystem;

// The line every expected error message begins with, ending in CRLF as the messages are checked.
const std::string kOpening = "あ～なんかエラーでちゃったー。でも、まぁ気にしないで♪\r\n";

// Sets the threshold on construction and puts it back to zero on destruction, so allocations
// behave normally again once the scope ends.
class FailLargeAllocations {
 public:
  explicit FailLargeAllocations(std::size_t Bytes) { fail_allocations_from = Bytes; }
  ~FailLargeAllocations() { fail_allocations_from = 0; }
};

class PomeliConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A dialog that is not a QMessageBox records a placeholder text, so messages_ and titles_ stay
    // the same length and their indexes match.
    SetModalAnswererForTesting([this](QDialog& Dialog) {
      const auto* box = qobject_cast<QMessageBox*>(&Dialog);
      messages_.push_back(box ? FromQString(box->text()) : "(not a message box)");
      titles_.push_back(FromQString(Dialog.windowTitle()));
      return int{QMessageBox::Ok};
    });
  }
  // The answerer captures this, so it is removed before the fixture goes away.
  void TearDown() override { SetModalAnswererForTesting(nullptr); }

  fs::path Ini() const { return folder_.Path() / "pomeli.ini"; }

  test::TempDir folder_;
  std::vector<std::string> messages_;
  std::vector<std::string> titles_;
};

// Constructing only reads; with no file present every field keeps its default and nothing is
// created.
TEST_F(PomeliConfigTest, DefaultsWithoutAFileAndTheFileIsNotCreated) {
  const TPomeliConfig config(Ini().string());
  EXPECT_EQ(config.PictureFileName, "");
  EXPECT_EQ(config.Width, 200);
  EXPECT_EQ(config.Height, 200);
  EXPECT_EQ(config.Left, 300);
  EXPECT_EQ(config.Top, 100);
  EXPECT_TRUE(config.BorderFrame);
  EXPECT_FALSE(config.Tokei);
  EXPECT_EQ(config.Red, 0);
  EXPECT_EQ(config.Green, 0);
  EXPECT_EQ(config.Blue, 0);
  EXPECT_FALSE(fs::exists(Ini()));
}

// The expected text fixes the section name, the key spellings, their order, LF line endings and
// the UTF-8 path written byte for byte.
TEST_F(PomeliConfigTest, AFirstSaveWritesTheSectionAndTenKeysInOrder) {
  TPomeliConfig config(Ini().string());
  config.PictureFileName = "/home/me/写真/ポメリ.jpg";
  config.Save();
  EXPECT_EQ(test::ReadText(Ini()),
            "[POMELI]\nPictureFileName=/home/me/写真/ポメリ.jpg\nwidth=200\nheight=200\nleft=300\ntop=100\n"
            "BorderFrame=1\nTokei=0\ncRed=0\ncGre=0\ncBlu=0\n");
  EXPECT_TRUE(messages_.empty());
}

TEST_F(PomeliConfigTest, EveryFieldComesBackAsSaved) {
  // The file starts with a comment line, uses a lower-case section name and has another section;
  // the test expects [Other] to survive the save.
  test::WriteText(Ini(), "; mine\n[pomeli]\nWIDTH=1\n\n[Other]\nkeep=me\n");
  TPomeliConfig config(Ini().string());
  config.PictureFileName = "/p/" + std::string(300, 'x') + "ファイル.png";
  config.Width = 640;
  config.Height = 480;
  config.Left = -1920;
  config.Top = -5;
  config.BorderFrame = false;
  config.Tokei = true;
  config.Red = 255;
  config.Green = 128;
  config.Blue = 1;
  config.Save();
  EXPECT_TRUE(messages_.empty());

  const TPomeliConfig read(Ini().string());
  EXPECT_EQ(read.PictureFileName, config.PictureFileName);
  EXPECT_EQ(read.Width, 640);
  EXPECT_EQ(read.Height, 480);
  EXPECT_EQ(read.Left, -1920);
  EXPECT_EQ(read.Top, -5);
  EXPECT_FALSE(read.BorderFrame);
  EXPECT_TRUE(read.Tokei);
  EXPECT_EQ(read.Red, 255);
  EXPECT_EQ(read.Green, 128);
  EXPECT_EQ(read.Blue, 1);
  EXPECT_NE(test::ReadText(Ini()).find("[Other]\nkeep=me\n"), std::string::npos);
}

// Worked expectations: "abc" keeps the default 200; "0x12C" reads as 300 and "$64" as 100; " 50"
// reads as 50; "x1F" reads as 31; an empty value gives 0; a 3000-byte path comes back cut to 2047
// bytes. A non-numeric boolean keeps its default (BorderFrame stays true, Tokei stays false),
// while any non-zero number, such as 2 or -1, reads as true.
TEST_F(PomeliConfigTest, StrangeStoredValuesReadAsTheClassicReaderDoes) {
  test::WriteText(Ini(), "[POMELI]\nPictureFileName=" + std::string(3000, 'n') +
                             "\nwidth=abc\nheight=0x12C\nleft=$64\ntop= 50\nBorderFrame=2\nTokei=yes\n"
                             "cRed=-5\ncGre=x1F\ncBlu=\n");
  const TPomeliConfig config(Ini().string());
  EXPECT_EQ(config.PictureFileName, std::string(2047, 'n'));
  EXPECT_EQ(config.Width, 200);
  EXPECT_EQ(config.Height, 300);
  EXPECT_EQ(config.Left, 100);
  EXPECT_EQ(config.Top, 50);
  EXPECT_TRUE(config.BorderFrame);
  EXPECT_FALSE(config.Tokei);
  EXPECT_EQ(config.Red, -5);
  EXPECT_EQ(config.Green, 31);
  EXPECT_EQ(config.Blue, 0);

  test::WriteText(Ini(), "[POMELI]\nBorderFrame=yes\nTokei=-1\n");
  const TPomeliConfig booleans(Ini().string());
  EXPECT_TRUE(booleans.BorderFrame);
  EXPECT_TRUE(booleans.Tokei);
}

// The expected text after the save still shows Smoothing=1 and SlideSeconds=3, although both
// fields were changed. The classic keys missing from the file are appended after the existing
// lines, and width=640 stays in its old place. A SlideSeconds of 3 reads as 5, and "abc" gives the
// default 60.
TEST_F(PomeliConfigTest, ThePhotoFrameOptionsAreReadAndNeverWritten) {
  const TPomeliConfig none(Ini().string());
  EXPECT_FALSE(none.Smoothing);
  EXPECT_FALSE(none.AutoRotate);
  EXPECT_FALSE(none.KeepAspect);
  EXPECT_EQ(none.SlideFolder, "");
  EXPECT_EQ(none.SlideSeconds, 60);

  const std::string options =
      "[POMELI]\nSmoothing=1\nAutoRotate=2\nwidth=640\nKeepAspect=1\nSlideFolder=/photos/旅行\nSlideSeconds=3\n";
  test::WriteText(Ini(), options);
  TPomeliConfig config(Ini().string());
  EXPECT_TRUE(config.Smoothing);
  EXPECT_TRUE(config.AutoRotate);
  EXPECT_TRUE(config.KeepAspect);
  EXPECT_EQ(config.SlideFolder, "/photos/旅行");
  EXPECT_EQ(config.SlideSeconds, 5);  // the shortest a picture is shown
  config.Smoothing = false;
  config.SlideSeconds = 30;
  config.Save();
  // The options stay as the user wrote them, where they were; the classic
  // keys are written as always.
  EXPECT_EQ(test::ReadText(Ini()),
            "[POMELI]\nSmoothing=1\nAutoRotate=2\nwidth=640\nKeepAspect=1\nSlideFolder=/photos/旅行\nSlideSeconds=3\n"
            "PictureFileName=\nheight=200\nleft=300\ntop=100\nBorderFrame=1\nTokei=0\ncRed=0\ncGre=0\ncBlu=0\n");

  test::WriteText(Ini(), "[POMELI]\nSmoothing=yes\nSlideSeconds=abc\n");
  const TPomeliConfig strange(Ini().string());
  EXPECT_FALSE(strange.Smoothing);
  EXPECT_EQ(strange.SlideSeconds, 60);
}

// A regular file named "taken" blocks creation of the folder even for root. The message must name
// the full path, the title must be "dov♪", and the blocking file must be left as it was.
TEST_F(PomeliConfigTest, AFolderThatCannotBeWrittenIsReportedWithTheFullFileName) {
  // A folder that cannot be made, whoever runs the test: a file stands where
  // it would be.
  test::WriteText(folder_.Path() / "taken", "a file");
  const fs::path ini = folder_.Path() / "taken" / "dov" / "pomeli.ini";
  TPomeliConfig config(ini.string());
  config.Save();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], kOpening + "エラー内容は 『 " + ini.string() + " に書き込めません 』 だよ。\r\n" +
                              "たいしたことなさそうだけど、次は気をつけてね♪");
  EXPECT_EQ(titles_[0], "dov♪");
  EXPECT_EQ(test::ReadText(folder_.Path() / "taken"), "a file");
}

// Both levels of missing folders are expected with owner-only permissions (0700).
TEST_F(PomeliConfigTest, AMissingFolderIsMadeAtTheFirstSaveForTheUserAlone) {
  const fs::path config_home = folder_.Path() / "config";
  const fs::path ini = config_home / "dov" / "pomeli.ini";
  TPomeliConfig config(ini.string());
  EXPECT_FALSE(fs::exists(config_home));  // reading makes nothing
  config.Save();
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(test::ReadText(ini),
            "[POMELI]\nPictureFileName=\nwidth=200\nheight=200\nleft=300\ntop=100\nBorderFrame=1\nTokei=0\n"
            "cRed=0\ncGre=0\ncBlu=0\n");
  for (const fs::path& made : {config_home, config_home / "dov"})
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
}

// The old file is 20 bytes, so the 60-byte limit lets it exist, but the new ten-key text is
// longer. The old file must stay whole and exactly one message must appear.
TEST_F(PomeliConfigTest, ASaveThatCannotBeWrittenWholeLeavesTheOldFileAndIsReportedOnce) {
  const std::string old = "[POMELI]\nwidth=640\n";
  test::WriteText(Ini(), old);
  TPomeliConfig config(Ini().string());
  config.PictureFileName = "p";
  {
    // The old file fits; the new one, with its ten keys, does not.
    const test::FileSizeLimit limit(old.size() + 40);
    config.Save();
  }
  EXPECT_EQ(test::ReadText(Ini()), old);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find(Ini().string() + " に書き込めません"), std::string::npos);
}

// An embedded NUL or a newline cannot be stored on one INI line. PictureFileName keeps its old
// value while width and cRed are still written, with one message for each save; messages_ is
// cleared every round.
TEST_F(PomeliConfigTest, AValueTheFileCannotHoldIsPassedOverAndEveryOtherKeyIsWritten) {
  test::WriteText(Ini(), "[POMELI]\nPictureFileName=old.png\nwidth=1\n");
  TPomeliConfig config(Ini().string());
  for (const std::string& name : {std::string("a\0b.png", 7), std::string("two\nlines.png")}) {
    messages_.clear();
    config.PictureFileName = name;
    config.Width = 640;
    config.Red = 7;
    config.Save();
    EXPECT_EQ(test::ReadText(Ini()),
              "[POMELI]\nPictureFileName=old.png\nwidth=640\nheight=200\nleft=300\ntop=100\nBorderFrame=1\n"
              "Tokei=0\ncRed=7\ncGre=0\ncBlu=0\n");
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].find(Ini().string() + " に書き込めません"), std::string::npos);
  }
}

// With a 524288-byte name and a threshold of 262144, any allocation that holds a copy of the name
// throws std::bad_alloc. The expected message is the general text, and no file may be left behind.
TEST_F(PomeliConfigTest, AFailureWithoutAMessageGetsTheGeneralText) {
  constexpr std::size_t kLargeName = 512 * 1024;
  TPomeliConfig config(Ini().string());
  config.PictureFileName = std::string(kLargeName, 'n');
  {
    const FailLargeAllocations fail(kLargeName / 2);
    config.Save();
  }
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], kOpening + "どんなエラーかわからないけどたいしたことなさそうだし♪");
  EXPECT_FALSE(fs::exists(Ini()));
}

}  // namespace
}  // namespace dov
