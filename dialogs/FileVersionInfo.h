// TFileVersionInfo: the string values of the program's version information
// block. Linux executables carry no version resource, so the block is built
// into the program: a small tree of named nodes, each with a value, looked up
// by paths such as "\VarFileInfo\Translation" or
// "\StringFileInfo\041103A4\FileVersion", keys compared without regard to case.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dov {

// One node of a version block: a key, its value bytes and the nodes below it.
// Text values hold their UTF-8 bytes followed by a NUL.
struct TVersionNode {
  std::string Key;
  std::vector<std::uint8_t> Value;
  std::vector<TVersionNode> Children;

  // A node whose value is Text with its terminating NUL.
  static TVersionNode Text(std::string Key, std::string_view Text);
  // The child called Key, without regard to case; null when there is none.
  const TVersionNode* Child(std::string_view Key) const;
};

// The value at Path ("\" is the root's own value), empty when the path leads
// nowhere.
std::span<const std::uint8_t> VerQueryValue(const TVersionNode& Block, std::string_view Path);

// The program's version block; null when the program carries none.
const TVersionNode* ProgramVersionBlock();
// Tests only: puts Block (which must outlive its use; null for no block at
// all) in place of the program's block, or the built-in one back.
void SetProgramVersionBlockForTesting(const TVersionNode* Block);
void RestoreProgramVersionBlockForTesting();

class TFileVersionInfo {
 public:
  // Reads the twelve values in the order of the fields; raises Exception
  // "情報の取得に失敗しました" when the block has no translation.
  TFileVersionInfo();

  // One string value of the program's version block, by name: empty when the
  // program has no block or the string table lacks the name.
  static std::string ReadVersionValue(const std::string& Name);

  std::string CompanyName;
  std::string FileDescription;
  std::string FileVersion;
  std::string InternalName;
  std::string LegalCopyright;
  std::string OriginalFileName;
  std::string ProductName;
  std::string ProductVersion;
  std::string Comments;
  std::string LegalTrademarks;
  std::string PrivateBuild;
  std::string SpecialBuild;
};

}  // namespace dov
