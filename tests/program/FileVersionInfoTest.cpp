// The program's version block and the values read from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogs/FileVersionInfo.h"
#include "imaging/Errors.h"

namespace dov {
namespace {

std::vector<std::uint8_t> Bytes(std::span<const std::uint8_t> Value) { return {Value.begin(), Value.end()}; }

// A block with the given translation bytes and one string table.
TVersionNode Block(std::vector<std::uint8_t> Translation, std::string Table, std::vector<TVersionNode> Strings) {
  std::vector<TVersionNode> var_file_info;
  if (!Translation.empty()) var_file_info.push_back(TVersionNode{"Translation", std::move(Translation), {}});
  return TVersionNode{"VS_VERSION_INFO",
                      {},
                      {TVersionNode{"StringFileInfo", {}, {TVersionNode{std::move(Table), {}, std::move(Strings)}}},
                       TVersionNode{"VarFileInfo", {}, std::move(var_file_info)}}};
}

class FileVersionInfo : public ::testing::Test {
 protected:
  void TearDown() override { RestoreProgramVersionBlockForTesting(); }
  void Use(const TVersionNode* Block) { SetProgramVersionBlockForTesting(Block); }
};

TEST_F(FileVersionInfo, TheProgramsOwnBlock) {
  const TFileVersionInfo info;
  EXPECT_EQ(info.FileVersion, "2.0.2.0");
  // The package, the metainfo and the manual pages carry the build's version.
  EXPECT_EQ(info.FileVersion, DOV_VERSION);
  EXPECT_EQ(info.ProductVersion, "2.0.2.0");
  EXPECT_EQ(info.FileDescription, "デスクトップフォトスタンド");
  EXPECT_EQ(info.ProductName, "dov♪");
  EXPECT_EQ(info.InternalName, "pomeli.exe");
  EXPECT_EQ(info.OriginalFileName, "pomeli.exe");  // stored as "OriginalFilename"
  EXPECT_EQ(info.Comments, "「dov♪」はデスクトップのフォトスタンドです。");
  EXPECT_FALSE(info.CompanyName.empty());
  EXPECT_FALSE(info.LegalCopyright.empty());
  EXPECT_EQ(info.LegalTrademarks, "");
  EXPECT_EQ(info.PrivateBuild, "");
  EXPECT_EQ(info.SpecialBuild, "");

  const TVersionNode& block = *ProgramVersionBlock();
  EXPECT_EQ(Bytes(VerQueryValue(block, "\\VarFileInfo\\Translation")),
            (std::vector<std::uint8_t>{0x11, 0x04, 0xA4, 0x03}));
  EXPECT_EQ(Bytes(VerQueryValue(block, "\\stringfileinfo\\041103a4\\FILEVERSION")),
            Bytes(VerQueryValue(block, "\\StringFileInfo\\041103A4\\FileVersion")));
  EXPECT_TRUE(VerQueryValue(block, "\\StringFileInfo\\040904B0\\FileVersion").empty());
  EXPECT_TRUE(VerQueryValue(block, "\\StringFileInfo\\041103A4\\PrivateBuild").empty());
  // The fixed part: its signature, version 2.0.2.0, an application for 32-bit Windows.
  const std::vector<std::uint8_t> fixed = Bytes(VerQueryValue(block, "\\"));
  ASSERT_EQ(fixed.size(), 52u);
  EXPECT_EQ(std::vector<std::uint8_t>(fixed.begin(), fixed.begin() + 4),
            (std::vector<std::uint8_t>{0xBD, 0x04, 0xEF, 0xFE}));
  EXPECT_EQ(std::vector<std::uint8_t>(fixed.begin() + 8, fixed.begin() + 16),
            (std::vector<std::uint8_t>{0, 0, 2, 0, 0, 0, 2, 0}));
  EXPECT_EQ(fixed[32], 4);  // VOS__WINDOWS32
  EXPECT_EQ(fixed[36], 1);  // VFT_APP
}

TEST_F(FileVersionInfo, TheTranslationNamesTheStringTable) {
  // Language 0x0409, code page 0x04B0: the values are looked up under "040904B0".
  const TVersionNode english = Block(
      {0x09, 0x04, 0xB0, 0x04}, "040904B0",
      {TVersionNode::Text("FileVersion", "9.8.7.6"), TVersionNode::Text("Comments", std::string("cut\0here", 8))});
  Use(&english);
  EXPECT_EQ(TFileVersionInfo::ReadVersionValue("FileVersion"), "9.8.7.6");
  EXPECT_EQ(TFileVersionInfo::ReadVersionValue("Comments"), "cut");  // up to the first NUL
  EXPECT_EQ(TFileVersionInfo::ReadVersionValue("ProductName"), "");

  // The same values under a table the translation does not name are not found.
  const TVersionNode mismatched =
      Block({0x09, 0x04, 0xB0, 0x04}, "041103A4", {TVersionNode::Text("FileVersion", "9.8.7.6")});
  Use(&mismatched);
  EXPECT_EQ(TFileVersionInfo::ReadVersionValue("FileVersion"), "");
}

TEST_F(FileVersionInfo, ABlockWithoutATranslationFails) {
  const std::vector<std::vector<std::uint8_t>> translations = {{}, {0x11, 0x04}};
  for (const auto& translation : translations) {
    const TVersionNode block = Block(translation, "041103A4", {TVersionNode::Text("FileVersion", "2.0.2.0")});
    Use(&block);
    try {
      const TFileVersionInfo info;
      ADD_FAILURE() << "no exception for " << translation.size() << " translation bytes";
    } catch (const Exception& error) {
      EXPECT_EQ(error.Message(), "情報の取得に失敗しました");
    }
  }
}

TEST_F(FileVersionInfo, NoBlockGivesEmptyValues) {
  Use(nullptr);
  const TFileVersionInfo info;
  EXPECT_EQ(info.FileVersion, "");
  EXPECT_EQ(info.ProductName, "");
}

}  // namespace
}  // namespace dov
