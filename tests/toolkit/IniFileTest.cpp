/*
 * Tests TIniFile on real files, each test in a fresh temporary folder: reading with case-blind
 * names and trimmed values, the length and integer rules, writes that change only their own line,
 * and how failed or refused writes leave the folder. Helpers change the working folder for
 * relative names, catch the EIniFileError a write raises and list a folder's entries to show that
 * no temporary file is left behind.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "tests/support/TestSupport.h"
#include "toolkit/IniFile.h"

namespace dov {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> FolderEntries(const fs::path& Folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Folder)) names.push_back(entry.path().filename().string());
  // Sorted, so comparisons do not depend on the order the folder is listed in.
  std::sort(names.begin(), names.end());
  return names;
}

// The expected message: the full path followed by the fixed Japanese text.
std::string WriteErrorMessage(const std::string& FullName) { return FullName + " に書き込めません"; }

// Runs Write and answers the message of the EIniFileError it raises.
template <typename Write>
std::optional<std::string> WriteError(Write&& write) {
  // Answers nullopt when the write completes; other exception types pass through and fail the
  // test.
  try {
    write();
  } catch (const EIniFileError& error) {
    return error.Message();
  }
  return std::nullopt;
}

class WorkingFolder {
 public:
  // The destructor restores the previous working folder even when an assertion ends the test
  // early.
  explicit WorkingFolder(const fs::path& Folder) : saved_(fs::current_path()) { fs::current_path(Folder); }
  ~WorkingFolder() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

class IniFileTest : public ::testing::Test {
 protected:
  // Each test's own file inside the fixture's temporary folder.
  fs::path Ini() const { return folder_.Path() / "pomeli.ini"; }
  test::TempDir folder_;
};

TEST_F(IniFileTest, NamesMatchWithoutRegardToCaseAndValuesAreTrimmed) {
  test::WriteText(Ini(),
                  "; settings\r\n"
                  "[Other]\r\n"
                  "width=1\r\n"
                  "  [ pomeli ]  \r\n"
                  "  WIDTH  =  50 x  \r\n"
                  "Width=2\r\n"
                  "empty=\r\n"
                  "[POMELI]\r\n"
                  "height=3\r\n");
  const TIniFile ini(Ini().string());
  // Blanks around the section name, key and value are dropped; of the keys WIDTH and Width in one
  // section the first one wins.
  EXPECT_EQ(ini.ReadString("POMELI", "width", "d"), "50 x");  // the first section and key of the name
  EXPECT_EQ(ini.ReadString("other", "Width", "d"), "1");
  EXPECT_EQ(ini.ReadString("POMELI", "empty", "d"), "");
  EXPECT_EQ(ini.ReadString("POMELI", "height", "d"), "d");  // only the first [POMELI] is read
  EXPECT_EQ(ini.ReadString("POMELI", "missing", "d"), "d");
  EXPECT_EQ(ini.ReadString("NOSECTION", "width", "d"), "d");
  EXPECT_EQ(TIniFile((folder_.Path() / "absent.ini").string()).ReadString("POMELI", "width", "d"), "d");
  // A missing file and a folder in the file's place both read as empty, so every key gives its
  // default.
  EXPECT_EQ(TIniFile(folder_.Path().string()).ReadString("POMELI", "width", "d"), "d");  // a folder
}

TEST_F(IniFileTest, WhatIsWrittenIsReadBackEvenWithBlanksOrQuotesAtItsEnds) {
  TIniFile ini(Ini().string());
  // Blanks and quotes at a value's ends must survive a write and read back unchanged.
  for (const std::string value : {"/pics/ photo .jpg ", " lead", "tail\t", "\"quoted\"", "a \"b\" c", "\"", "plain"}) {
    ini.WriteString("POMELI", "PictureFileName", value);
    EXPECT_EQ(ini.ReadString("POMELI", "PictureFileName", "d"), value);
  }
  // Only the last value remains, and a plain value is stored without quotes.
  EXPECT_EQ(test::ReadText(Ini()), "[POMELI]\nPictureFileName=plain\n");
  test::WriteText(Ini(), "[POMELI]\nPictureFileName= \" x \" \n");
  // One pair of surrounding quotes is removed after trimming, and the blanks inside them stay.
  EXPECT_EQ(ini.ReadString("POMELI", "PictureFileName", "d"), " x ");
}

TEST_F(IniFileTest, ReadsAtMost2047BytesAndNeverHalfACharacter) {
  const std::string two_byte = "\xC3\xA9";        // é
  const std::string three_byte = "\xE3\x81\x82";  // あ
  struct Case {
    std::string stored;
    std::string read;
  } cases[] = {
      {std::string(3000, 'a'), std::string(2047, 'a')},
      {std::string(2047, 'b'), std::string(2047, 'b')},
      {std::string(2046, 'c') + two_byte, std::string(2046, 'c')},
      {std::string(2045, 'd') + two_byte, std::string(2045, 'd') + two_byte},
      {std::string(2045, 'e') + three_byte + "f", std::string(2045, 'e')},
      {std::string(2044, 'g') + three_byte + "h", std::string(2044, 'g') + three_byte},
  };
  // The limit counts bytes, and a UTF-8 character that would cross it is dropped whole: 2046 'c'
  // plus the two-byte é make 2048 bytes, so é goes, while 2045 'd' plus é make exactly 2047 and é
  // stays.
  for (const Case& c : cases) {
    test::WriteText(Ini(), "[POMELI]\nPictureFileName=" + c.stored + "\n");
    // A new TIniFile for each case reads the freshly written file; a failure shows the stored
    // length.
    EXPECT_EQ(TIniFile(Ini().string()).ReadString("POMELI", "PictureFileName", ""), c.read) << c.stored.size();
  }
}

TEST_F(IniFileTest, IntegersAndBooleans) {
  constexpr std::int32_t kDefault = 200;
  const struct {
    const char* stored;
    std::int32_t read;
  } cases[] = {
      {"abc", kDefault},
      {"0x12C", 300},
      {"0X12c", 300},
      {"$64", 100},
      {"x1F", 31},
      {"X1f", 31},
      {" 50", 50},
      {"\t50", 50},
      {"-5", -5},
      {"+7", 7},
      {"", kDefault},
      {"12abc", kDefault},
      {"1 2", kDefault},
      {"0x", kDefault},
      {"$", kDefault},
      {"-$10", kDefault},
      {"+", kDefault},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", kDefault},
      {"-2147483649", kDefault},
      {"$FFFFFFFF", -1},
      {"$100000000", kDefault},
      {"0x0000000010", 16},
      {"007", 7},
  };
  // Accepted: decimal with a sign or leading blanks, hex after 0x, $ or a bare x in any case.
  // Trailing text, an empty number, a sign before $ and values outside 32 bits give the default;
  // $FFFFFFFF shows that hex is read as 32 bits and becomes -1.
  for (const auto& c : cases) {
    test::WriteText(Ini(), std::string("[POMELI]\nwidth=") + c.stored + "\n");
    EXPECT_EQ(TIniFile(Ini().string()).ReadInteger("POMELI", "width", kDefault), c.read) << '"' << c.stored << '"';
  }

  // Any nonzero integer, negative ones included, reads as true; a value that is no integer gives
  // the default, so "yes" follows it.
  test::WriteText(Ini(), "[POMELI]\nTwo=2\nZero=0\nYes=yes\nMinus=-1\n");
  const TIniFile ini(Ini().string());
  EXPECT_TRUE(ini.ReadBool("POMELI", "Two", false));
  EXPECT_TRUE(ini.ReadBool("POMELI", "Minus", false));
  EXPECT_FALSE(ini.ReadBool("POMELI", "Zero", true));
  EXPECT_TRUE(ini.ReadBool("POMELI", "Yes", true));
  EXPECT_FALSE(ini.ReadBool("POMELI", "Yes", false));
  EXPECT_TRUE(ini.ReadBool("POMELI", "Missing", true));
}

TEST_F(IniFileTest, WritesChangeOnlyTheirOwnLine) {
  const struct {
    const char* name;
    std::string before;
    const char* section;
    const char* key;
    std::string after;
  } cases[] = {
      {"replace in place, every other byte kept",
       "\xEF\xBB\xBF; my settings\r\n\r\n[Other]\r\nwidth=1\r\n\r\n[pomeli]\r\n  Width = 640 \r\n; keep me\r\n"
       "top=5\r\n\r\n[Last]\r\nx=y",
       "POMELI", "width",
       "\xEF\xBB\xBF; my settings\r\n\r\n[Other]\r\nwidth=1\r\n\r\n[pomeli]\r\n  Width=NEW\r\n; keep me\r\n"
       "top=5\r\n\r\n[Last]\r\nx=y"},
      {"new key after the section's last key, before its trailing comment and blank line",
       "[POMELI]\r\nwidth=1\r\n; end\r\n\r\n[Other]\r\na=b\r\n", "POMELI", "height",
       "[POMELI]\r\nwidth=1\r\nheight=NEW\r\n; end\r\n\r\n[Other]\r\na=b\r\n"},
      {"new key in a section without keys", "[POMELI]\n\n[Other]\n", "POMELI", "width",
       "[POMELI]\nwidth=NEW\n\n[Other]\n"},
      {"new key after a last line without a line ending", "[POMELI]\nwidth=1", "POMELI", "top",
       "[POMELI]\nwidth=1\ntop=NEW\n"},
      {"missing section added at the end", "; c\r\n[Other]\r\na=b\r\n", "POMELI", "width",
       "; c\r\n[Other]\r\na=b\r\n[POMELI]\r\nwidth=NEW\r\n"},
      {"missing section after a last line without a line ending", "[Other]\na=b", "POMELI", "width",
       "[Other]\na=b\n[POMELI]\nwidth=NEW\n"},
      {"empty file", "", "POMELI", "width", "[POMELI]\nwidth=NEW\n"},
  };
  // Each case starts from its own file. A BOM, CRLF endings, comments, blank lines and indentation
  // must survive byte for byte; the changed line keeps its indentation and key spelling but loses
  // the blanks around '=', and added lines follow the file's line endings.
  for (const auto& c : cases) {
    test::WriteText(Ini(), c.before);
    TIniFile(Ini().string()).WriteString(c.section, c.key, "NEW");
    EXPECT_EQ(test::ReadText(Ini()), c.after) << c.name;
  }
}

TEST_F(IniFileTest, WritingANewFileCreatesItWithTheSectionAndKeepsPermissionsOfAnOldOne) {
  TIniFile ini(Ini().string());
  ini.WriteString("POMELI", "PictureFileName", "/写真/ポメリ.png");
  ini.WriteInteger("POMELI", "width", -12);
  ini.WriteBool("POMELI", "BorderFrame", false);
  ini.WriteBool("POMELI", "Tokei", true);
  // A new file gets LF endings; integers are written in decimal, booleans as 0 and 1.
  EXPECT_EQ(test::ReadText(Ini()), "[POMELI]\nPictureFileName=/写真/ポメリ.png\nwidth=-12\nBorderFrame=0\nTokei=1\n");
  EXPECT_EQ(ini.ReadString("POMELI", "PictureFileName", ""), "/写真/ポメリ.png");
  EXPECT_EQ(ini.ReadInteger("POMELI", "width", 0), -12);

  // A non-default mode is set before writing again: the replacement must keep it, and the folder
  // must hold only the file, no temporary.
  fs::permissions(Ini(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ini.WriteInteger("POMELI", "width", 7);
  EXPECT_EQ(fs::status(Ini()).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(FolderEntries(folder_.Path()), std::vector<std::string>{"pomeli.ini"});  // no temporary left
}

TEST_F(IniFileTest, AFailedWriteNamesTheFullFileAndCreatesNothing) {
  test::WriteText(folder_.Path() / "plain-file", "x");
  // Relative names below resolve against this folder.
  const WorkingFolder inside(folder_.Path());
  const fs::path here = fs::current_path();
  const struct {
    std::string name;
    std::string full;
  } cases[] = {
      {(folder_.Path() / "missing" / "pomeli.ini").string(), (here / "missing" / "pomeli.ini").string()},
      {"missing/pomeli.ini", (here / "missing" / "pomeli.ini").string()},
      {"plain-file/pomeli.ini", (here / "plain-file" / "pomeli.ini").string()},
      {".", here.string()},  // a folder where the file should be
  };
  // Every failure names the absolute path: a relative name or '.' is resolved against the working
  // folder, and a missing parent, a plain file as parent or a folder at the file's place all fail.
  for (const auto& c : cases) {
    TIniFile ini(c.name);
    EXPECT_EQ(WriteError([&] { ini.WriteString("POMELI", "width", "1"); }), WriteErrorMessage(c.full)) << c.name;
  }
  // Nothing is created, not even the missing folder.
  EXPECT_EQ(FolderEntries(folder_.Path()), std::vector<std::string>{"plain-file"});
}

TEST_F(IniFileTest, AWriteThatFailsHalfWayLeavesTheOldFileWhole) {
  const std::string old = "[POMELI]\nwidth=1\n";
  test::WriteText(Ini(), old);
  TIniFile ini(Ini().string());
  std::optional<std::string> error;
  {
    // Capped a few bytes above the old file's size, so the new content, 4096 bytes longer, fails
    // part way; the block lifts the limit before the checks read and list files.
    const test::FileSizeLimit limit(old.size() + 8);
    error = WriteError([&] { ini.WriteString("POMELI", "PictureFileName", std::string(4096, 'p')); });
  }
  EXPECT_EQ(error, WriteErrorMessage(Ini().string()));
  // The old content is intact and no partial file remains beside it.
  EXPECT_EQ(test::ReadText(Ini()), old);
  EXPECT_EQ(FolderEntries(folder_.Path()), std::vector<std::string>{"pomeli.ini"});
}

TEST_F(IniFileTest, AReadOnlyFolderRefusesTheWriteAndKeepsTheFile) {
  // Root ignores folder permissions, so the write would succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: folder permissions do not stop writes";
  const std::string old = "[POMELI]\nwidth=1\n";
  test::WriteText(Ini(), old);
  // Read and search only: the file can be read, but nothing in the folder can be created or
  // replaced.
  fs::permissions(folder_.Path(), fs::perms::owner_read | fs::perms::owner_exec);
  TIniFile ini(Ini().string());
  const auto error = WriteError([&] { ini.WriteInteger("POMELI", "width", 2); });
  // Restored before the checks so that the TempDir destructor can remove the folder.
  fs::permissions(folder_.Path(), fs::perms::owner_all);
  EXPECT_EQ(error, WriteErrorMessage(Ini().string()));
  EXPECT_EQ(test::ReadText(Ini()), old);
}

TEST_F(IniFileTest, ValuesThatWouldBreakTheFileAreRefused) {
  const std::string old = "[POMELI]\nwidth=1\n";
  test::WriteText(Ini(), old);
  TIniFile ini(Ini().string());
  // A line feed, a carriage return or a NUL in a value is refused with the write error; the first
  // value would otherwise add a second width line.
  for (const std::string& value : {std::string("a\nwidth=2"), std::string("a\rb"), std::string("a\0b", 3)})
    EXPECT_EQ(WriteError([&] { ini.WriteString("POMELI", "PictureFileName", value); }),
              WriteErrorMessage(Ini().string()));
  // An '=' in a key and a ']' in a section name are refused too, and the file keeps its old
  // content.
  EXPECT_TRUE(WriteError([&] { ini.WriteString("POMELI", "a=b", "1"); }));
  EXPECT_TRUE(WriteError([&] { ini.WriteString("POM]ELI", "a", "1"); }));
  EXPECT_EQ(test::ReadText(Ini()), old);
}

TEST_F(IniFileTest, AWriteThroughASymbolicLinkReplacesTheLinkedFile) {
  const fs::path real = folder_.Path() / "real.ini";
  test::WriteText(real, "[POMELI]\nwidth=1\n");
  fs::create_symlink(real, Ini());
  TIniFile(Ini().string()).WriteInteger("POMELI", "width", 2);
  // The link stays a link and its target gets the new content, so the write replaces the linked
  // file and not the link.
  EXPECT_TRUE(fs::is_symlink(Ini()));
  EXPECT_EQ(test::ReadText(real), "[POMELI]\nwidth=2\n");
}

}  // namespace
}  // namespace dov
