/*
 * Builds a fixed version block in memory at first use and answers look-ups on it by walking
 * backslash-separated paths through its tree of nodes. ReadVersionValue reads the translation
 * entry first and turns its two 16-bit halves into the hex name of a string table. It then fetches
 * the named value from that table and cuts the value at its NUL. Every look-up goes through
 * ProgramVersionBlock, whose pointer starts at the built-in block and can be swapped by tests.
 */
#include "dialogs/FileVersionInfo.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "imaging/Errors.h"

namespace dov {
namespace {

constexpr char kPathSeparator = '\\';
constexpr const char* kTranslationPath = "\\VarFileInfo\\Translation";
constexpr const char* kStringFileInfoPath = "\\StringFileInfo\\";
constexpr const char* kNoTranslationMessage = "情報の取得に失敗しました";
// ReadVersionValue reads only the first entry of this size.
constexpr std::size_t kTranslationEntryBytes = 4;  // language word, code page word

// The fixed part of the block, laid out as the classic fixed file info: thirteen
// little-endian 32-bit words.
constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr std::uint32_t kFixedInfoStructVersion = 0x00010000;
constexpr std::uint32_t kVersionMajorMinor = 0x00020000;    // 2.0
constexpr std::uint32_t kVersionReleaseBuild = 0x00020000;  // .2.0
constexpr std::uint32_t kFileFlagsMask = 0x3F;
constexpr std::uint32_t kFileFlags = 0;
constexpr std::uint32_t kFileOsWindows32 = 0x00000004;
constexpr std::uint32_t kFileTypeApplication = 0x00000001;
constexpr std::uint32_t kFileSubtype = 0;
constexpr std::uint32_t kFileDate = 0;

constexpr std::uint16_t kLanguageJapanese = 0x0411;
constexpr std::uint16_t kCodePageShiftJis = 0x03A4;

// Each word becomes four bytes, lowest first, so 0x00010000 gives the bytes 00 00 01 00.
std::vector<std::uint8_t> LittleEndianWords32(std::initializer_list<std::uint32_t> Words) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint32_t word : Words)
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(word >> shift));
  return bytes;
}

// Each 16-bit word becomes two bytes, lowest first, so {0x0411, 0x03A4} gives 11 04 A4 03, and
// ReadVersionValue reads that back as the entry 0x03A40411.
std::vector<std::uint8_t> LittleEndianWords16(std::initializer_list<std::uint16_t> Words) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint16_t word : Words) {
    bytes.push_back(static_cast<std::uint8_t>(word));
    bytes.push_back(static_cast<std::uint8_t>(word >> 8));
  }
  return bytes;
}

TVersionNode BuiltInVersionBlock() {
  // The table's key must equal the name ReadVersionValue builds from the translation entry, or no
  // value below it is found.
  TVersionNode strings{"041103A4", {}, {}};
  strings.Children = {
      TVersionNode::Text("CompanyName", "dov♪ project"),
      TVersionNode::Text("FileDescription", "デスクトップフォトスタンド"),
      TVersionNode::Text("FileVersion", "2.0.2.0"),
      TVersionNode::Text("InternalName", "pomeli.exe"),
      TVersionNode::Text("LegalCopyright", "Copyright (C) dov♪ project"),
      TVersionNode::Text("LegalTrademarks", ""),
      TVersionNode::Text("OriginalFilename", "pomeli.exe"),
      TVersionNode::Text("ProductName", "dov♪"),
      TVersionNode::Text("ProductVersion", "2.0.2.0"),
      TVersionNode::Text("Comments", "「dov♪」はデスクトップのフォトスタンドです。"),
  };
  // Language first, then code page: ReadVersionValue prints the low half of the entry first, so
  // the table name comes out in this order.
  TVersionNode translation{"Translation", LittleEndianWords16({kLanguageJapanese, kCodePageShiftJis}), {}};
  return TVersionNode{
      "VS_VERSION_INFO",
      LittleEndianWords32({kFixedInfoSignature, kFixedInfoStructVersion, kVersionMajorMinor, kVersionReleaseBuild,
                           kVersionMajorMinor, kVersionReleaseBuild, kFileFlagsMask, kFileFlags, kFileOsWindows32,
                           kFileTypeApplication, kFileSubtype, kFileDate, kFileDate}),
      {TVersionNode{"StringFileInfo", {}, {strings}}, TVersionNode{"VarFileInfo", {}, {translation}}}};
}

const TVersionNode& BuiltIn() {
  // Built on the first call and kept for the program's life, so the pointers handed out by
  // ProgramVersionBlock and Child stay valid.
  static const TVersionNode block = BuiltInVersionBlock();
  return block;
}

const TVersionNode* program_block = &BuiltIn();

// Only ASCII letters are folded, so keys that differ in any other character never match.
char LowerAscii(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }

bool EqualIgnoringCase(std::string_view A, std::string_view B) {
  // ranges::equal also compares lengths, so a key that is only a prefix of another never matches
  // it.
  return std::ranges::equal(A, B, [](char X, char Y) { return LowerAscii(X) == LowerAscii(Y); });
}

// Reads exactly the first four bytes; the caller must make sure there are at least four.
std::uint32_t LittleEndian32(std::span<const std::uint8_t> Bytes) {
  return static_cast<std::uint32_t>(Bytes[0]) | static_cast<std::uint32_t>(Bytes[1]) << 8 |
         static_cast<std::uint32_t>(Bytes[2]) << 16 | static_cast<std::uint32_t>(Bytes[3]) << 24;
}

std::string Hex4(std::uint32_t Value) {
  std::array<char, 5> digits{};
  // Only the low 16 bits are printed, always as four upper-case hex digits, which with the NUL
  // fill the five-byte buffer exactly.
  std::snprintf(digits.data(), digits.size(), "%04X", static_cast<unsigned>(Value & 0xFFFF));
  return digits.data();
}

}  // namespace

TVersionNode TVersionNode::Text(std::string Key, std::string_view Text) {
  std::vector<std::uint8_t> value(Text.begin(), Text.end());
  // The NUL lets readers cut the text there; an empty Text gives a single zero byte, which reads
  // back as "".
  value.push_back(0);
  return TVersionNode{std::move(Key), std::move(value), {}};
}

const TVersionNode* TVersionNode::Child(std::string_view Key) const {
  const auto found =
      std::ranges::find_if(Children, [Key](const TVersionNode& Node) { return EqualIgnoringCase(Node.Key, Key); });
  return found == Children.end() ? nullptr : &*found;
}

std::span<const std::uint8_t> VerQueryValue(const TVersionNode& Block, std::string_view Path) {
  const TVersionNode* node = &Block;
  while (!Path.empty()) {
    const std::size_t separator = Path.find(kPathSeparator);
    const std::string_view key = Path.substr(0, separator);
    Path = separator == std::string_view::npos ? std::string_view() : Path.substr(separator + 1);
    // Empty segments come from a leading, doubled or trailing "\" and are skipped, so both "\" and
    // "" give the root's own value.
    if (key.empty()) continue;
    node = node->Child(key);
    // A single missing key ends the walk with an empty span.
    if (node == nullptr) return {};
  }
  return node->Value;
}

const TVersionNode* ProgramVersionBlock() { return program_block; }
void SetProgramVersionBlockForTesting(const TVersionNode* Block) { program_block = Block; }
void RestoreProgramVersionBlockForTesting() { program_block = &BuiltIn(); }

std::string TFileVersionInfo::ReadVersionValue(const std::string& Name) {
  const TVersionNode* block = ProgramVersionBlock();
  if (block == nullptr) return {};

  // A translation too short to hold one entry is as good as none.
  const std::span<const std::uint8_t> translation = VerQueryValue(*block, kTranslationPath);
  if (translation.size() < kTranslationEntryBytes) throw Exception(kNoTranslationMessage);
  const std::uint32_t entry = LittleEndian32(translation);
  // Example: the entry 0x03A40411 gives "0411" and then "03A4", so FileVersion is looked up at
  // "\StringFileInfo\041103A4\FileVersion".
  const std::string path = kStringFileInfoPath + Hex4(entry) + Hex4(entry >> 16) + kPathSeparator + Name;

  const std::span<const std::uint8_t> value = VerQueryValue(*block, path);
  // With no NUL the whole value is taken; a name that is not found gives an empty span and so "".
  const auto end = std::ranges::find(value, std::uint8_t{0});
  return std::string(value.begin(), end);
}

// Each field does its own look-up, so the translation is read twelve times, and the first failure
// throws out of the constructor. Names the built-in table lacks, such as PrivateBuild, come back
// empty. OriginalFileName finds "OriginalFilename" only because keys are compared without regard
// to case.
TFileVersionInfo::TFileVersionInfo()
    : CompanyName(ReadVersionValue("CompanyName")),
      FileDescription(ReadVersionValue("FileDescription")),
      FileVersion(ReadVersionValue("FileVersion")),
      InternalName(ReadVersionValue("InternalName")),
      LegalCopyright(ReadVersionValue("LegalCopyright")),
      OriginalFileName(ReadVersionValue("OriginalFileName")),
      ProductName(ReadVersionValue("ProductName")),
      ProductVersion(ReadVersionValue("ProductVersion")),
      Comments(ReadVersionValue("Comments")),
      LegalTrademarks(ReadVersionValue("LegalTrademarks")),
      PrivateBuild(ReadVersionValue("PrivateBuild")),
      SpecialBuild(ReadVersionValue("SpecialBuild")) {}

}  // namespace dov
