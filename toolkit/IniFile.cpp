#include "toolkit/IniFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace dov {
namespace {

// The classic reader hands values back in a buffer of 2048 characters, the
// last of which is the terminating zero.
constexpr std::size_t kMaxValueBytes = 2047;
// A settings file is a few hundred bytes; anything past this is not one, and
// is neither read (defaults) nor rewritten (the write fails).
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;
constexpr std::size_t kReadChunkBytes = 64 * 1024;
constexpr int kMaxTemporaryNameAttempts = 100;
constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask, like any new file
constexpr mode_t kPermissionBits = 07777;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kDefaultLineEnding = "\n";
constexpr char kSectionOpen = '[';
constexpr char kSectionClose = ']';
constexpr char kCommentStart = ';';
constexpr char kKeyValueSeparator = '=';
constexpr std::string_view kWriteErrorSuffix = " に書き込めません";
constexpr std::array<std::string_view, 5> kHexPrefixes = {"0x", "0X", "$", "x", "X"};

constexpr std::uint32_t kMaxHexValue = 0xFFFFFFFFu;
constexpr std::int64_t kMaxDecimalMagnitude = std::int64_t{INT32_MAX} + 1;

bool IsBlank(char C) { return C == ' ' || C == '\t'; }

std::string_view Trim(std::string_view Text) {
  while (!Text.empty() && IsBlank(Text.front())) Text.remove_prefix(1);
  while (!Text.empty() && IsBlank(Text.back())) Text.remove_suffix(1);
  return Text;
}

char AsciiLower(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C; }

bool SameName(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size(); ++i)
    if (AsciiLower(A[i]) != AsciiLower(B[i])) return false;
  return true;
}

bool IsUtf8Continuation(char C) { return (static_cast<unsigned char>(C) & 0xC0) == 0x80; }

// The first kMaxValueBytes bytes of Text, backed up to the start of a
// character so that no UTF-8 sequence is cut in two.
std::string CutValue(std::string_view Text) {
  if (Text.size() <= kMaxValueBytes) return std::string(Text);
  std::size_t length = kMaxValueBytes;
  while (length > 0 && IsUtf8Continuation(Text[length])) --length;
  return std::string(Text.substr(0, length));
}

// ---- The text of a profile file, scanned line by line ----

// One line: [Begin, TextEnd) is its text, [TextEnd, Next) its line ending
// ("\n", "\r\n", or nothing on a last line without one).
struct TLine {
  std::size_t Begin = 0;
  std::size_t TextEnd = 0;
  std::size_t Next = 0;
  std::string_view Text;
  bool HasEnding() const { return Next > TextEnd; }
};

class TLineScanner {
 public:
  explicit TLineScanner(std::string_view Content) : content_(Content) {
    if (content_.starts_with(kUtf8Bom)) position_ = kUtf8Bom.size();
  }

  bool Next(TLine& Line) {
    if (position_ >= content_.size()) return false;
    Line.Begin = position_;
    const std::size_t newline = content_.find('\n', position_);
    if (newline == std::string_view::npos) {
      Line.TextEnd = Line.Next = content_.size();
    } else {
      Line.Next = newline + 1;
      Line.TextEnd = (newline > position_ && content_[newline - 1] == '\r') ? newline - 1 : newline;
    }
    Line.Text = content_.substr(Line.Begin, Line.TextEnd - Line.Begin);
    position_ = Line.Next;
    return true;
  }

 private:
  std::string_view content_;
  std::size_t position_ = 0;
};

// The name of a section header line "[NAME]", or nothing for other lines.
std::optional<std::string_view> SectionName(std::string_view Text) {
  Text = Trim(Text);
  if (Text.empty() || Text.front() != kSectionOpen) return std::nullopt;
  Text.remove_prefix(1);
  return Trim(Text.substr(0, Text.find(kSectionClose)));
}

bool IsBlankOrComment(std::string_view Text) {
  Text = Trim(Text);
  return Text.empty() || Text.front() == kCommentStart;
}

// Where a key stands in the file, or where it would go.
struct TKeyLocation {
  bool SectionFound = false;
  // The last line of the section that holds an entry (the header itself
  // when the section has none): a new key goes after it.
  TLine LastEntry;
  std::optional<TLine> KeyLine;
  std::string_view Value;
};

// Looks Key up in the first section named Section.
TKeyLocation Locate(std::string_view Content, std::string_view Section, std::string_view Key) {
  TKeyLocation location;
  TLineScanner scanner(Content);
  TLine line;
  bool inside = false;
  while (scanner.Next(line)) {
    if (const auto name = SectionName(line.Text)) {
      if (location.SectionFound) break;
      inside = SameName(*name, Section);
      if (inside) {
        location.SectionFound = true;
        location.LastEntry = line;
      }
      continue;
    }
    if (!inside || IsBlankOrComment(line.Text)) continue;
    location.LastEntry = line;
    const std::size_t separator = line.Text.find(kKeyValueSeparator);
    if (separator != std::string_view::npos && SameName(Trim(line.Text.substr(0, separator)), Key)) {
      location.KeyLine = line;
      location.Value = Trim(line.Text.substr(separator + 1));
      break;
    }
  }
  return location;
}

// New lines end the way the file's first line does.
std::string_view LineEnding(std::string_view Content) {
  const std::size_t newline = Content.find('\n');
  if (newline != std::string_view::npos && newline > 0 && Content[newline - 1] == '\r') return "\r\n";
  return kDefaultLineEnding;
}

// Content with Key of Section set to Value; every other byte stays.
std::string WithValue(std::string_view Content, std::string_view Section, std::string_view Key,
                      std::string_view Value) {
  const TKeyLocation location = Locate(Content, Section, Key);
  const std::string_view ending = LineEnding(Content);
  std::string result;
  if (location.KeyLine) {
    // The key keeps its spelling and indentation; only the value changes.
    const TLine& line = *location.KeyLine;
    std::string_view key_part = line.Text.substr(0, line.Text.find(kKeyValueSeparator));
    while (!key_part.empty() && IsBlank(key_part.back())) key_part.remove_suffix(1);
    result.reserve(Content.size() + Value.size());
    result.append(Content.substr(0, line.Begin)).append(key_part).append(1, kKeyValueSeparator).append(Value);
    result.append(Content.substr(line.TextEnd));
    return result;
  }
  std::string entry;
  entry.append(Key).append(1, kKeyValueSeparator).append(Value).append(ending);
  if (location.SectionFound) {
    const TLine& after = location.LastEntry;
    result.reserve(Content.size() + entry.size() + ending.size());
    result.append(Content.substr(0, after.Next));
    if (!after.HasEnding()) result.append(ending);
    result.append(entry).append(Content.substr(after.Next));
    return result;
  }
  result.reserve(Content.size() + ending.size() + Section.size() + 2 + ending.size() + entry.size());
  result.append(Content);
  if (!result.empty() && result.back() != '\n') result.append(ending);
  result.append(1, kSectionOpen).append(Section).append(1, kSectionClose).append(ending).append(entry);
  return result;
}

// Names and values that would break the line structure of the file (or be
// cut short by the classic C interface) cannot be stored.
bool IsStorable(std::string_view Text) { return Text.find_first_of(std::string_view("\r\n\0", 3)) == Text.npos; }

bool IsStorableSection(std::string_view Section) {
  return IsStorable(Section) && Section.find(kSectionClose) == Section.npos;
}

bool IsStorableKey(std::string_view Key) {
  return IsStorable(Key) && !Trim(Key).empty() && Key.find(kKeyValueSeparator) == Key.npos &&
         !Trim(Key).starts_with(kSectionOpen) && !Trim(Key).starts_with(kCommentStart);
}

// ---- Integers ----

std::optional<std::int32_t> ParseHex(std::string_view Digits) {
  if (Digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : Digits) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(digit);
    if (value > kMaxHexValue) return std::nullopt;
  }
  // Hexadecimal fills all 32 bits: "$FFFFFFFF" is -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::optional<std::int32_t> ParseDecimal(std::string_view Text) {
  bool negative = false;
  if (!Text.empty() && (Text.front() == '-' || Text.front() == '+')) {
    negative = Text.front() == '-';
    Text.remove_prefix(1);
  }
  if (Text.empty()) return std::nullopt;
  std::int64_t magnitude = 0;
  for (const char c : Text) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > kMaxDecimalMagnitude) return std::nullopt;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> ParseInteger(std::string_view Text) {
  while (!Text.empty() && IsBlank(Text.front())) Text.remove_prefix(1);
  for (const std::string_view prefix : kHexPrefixes)
    if (Text.starts_with(prefix)) return ParseHex(Text.substr(prefix.size()));
  return ParseDecimal(Text);
}

// ---- Files ----

class TFileDescriptor {
 public:
  explicit TFileDescriptor(int Descriptor) : descriptor_(Descriptor) {}
  ~TFileDescriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  int Get() const { return descriptor_; }

 private:
  int descriptor_;
};

enum class TReadStatus { Read, Missing, Failed };

struct TFileContent {
  TReadStatus Status = TReadStatus::Failed;
  std::string Bytes;
  mode_t Mode = 0;
  uid_t Owner = 0;
  gid_t Group = 0;
};

// The whole of a regular file of a sensible size.
TFileContent ReadWholeFile(const std::string& Path) {
  TFileContent content;
  // Non-blocking, so that a pipe under the file's name cannot hang the read.
  TFileDescriptor file(::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.Get() < 0) {
    if (errno == ENOENT) content.Status = TReadStatus::Missing;
    return content;
  }
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uint64_t>(status.st_size) > kMaxFileBytes)
    return content;
  content.Mode = status.st_mode & kPermissionBits;
  content.Owner = status.st_uid;
  content.Group = status.st_gid;
  char chunk[kReadChunkBytes];
  for (;;) {
    const ssize_t count = ::read(file.Get(), chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return content;
    if (count == 0) break;
    if (content.Bytes.size() + static_cast<std::size_t>(count) > kMaxFileBytes) return content;
    content.Bytes.append(chunk, static_cast<std::size_t>(count));
  }
  content.Status = TReadStatus::Read;
  return content;
}

bool WriteAll(int Descriptor, std::string_view Bytes) {
  while (!Bytes.empty()) {
    const ssize_t count = ::write(Descriptor, Bytes.data(), Bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    Bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

// Temporary files beside Target are named ".NAME.PID.N.tmp", PID the
// writing process's.
constexpr std::string_view kTemporarySuffix = ".tmp";
std::string TemporaryStem(const std::filesystem::path& Target) { return "." + Target.filename().string() + "."; }

// A process that ended while it wrote (killed, or the power gone) leaves its
// temporary file behind: the next write removes those of processes that no
// longer run.
void RemoveAbandonedTemporaryFiles(const std::filesystem::path& Target) {
  const std::string stem = TemporaryStem(Target);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(Target.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(stem) || !name.ends_with(kTemporarySuffix)) continue;
    const std::string_view rest = std::string_view(name).substr(stem.size());
    const pid_t writer =
        static_cast<pid_t>(std::strtol(std::string(rest.substr(0, rest.find('.'))).c_str(), nullptr, 10));
    if (writer > 0 && writer != ::getpid() && ::kill(writer, 0) != 0 && errno == ESRCH)
      std::filesystem::remove(entry.path(), error);
  }
}

// A new file beside the target that is removed again unless it was renamed
// over the target.
class TTemporaryFile {
 public:
  explicit TTemporaryFile(const std::filesystem::path& Target) {
    static std::atomic<unsigned> counter{0};
    const std::string stem = TemporaryStem(Target) + std::to_string(::getpid()) + ".";
    for (int attempt = 0; attempt < kMaxTemporaryNameAttempts; ++attempt) {
      path_ = (Target.parent_path() / (stem + std::to_string(counter++) + std::string(kTemporarySuffix))).string();
      descriptor_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
      if (descriptor_ >= 0 || errno != EEXIST) break;
    }
  }
  ~TTemporaryFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
    if (!renamed_ && descriptor_ != kNeverOpened) ::unlink(path_.c_str());
  }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  bool IsOpen() const { return descriptor_ >= 0; }
  int Descriptor() const { return descriptor_; }

  // Flushes the file to the disk and puts it in the target's place.
  bool CommitAs(const std::string& Target) {
    if (::fsync(descriptor_) != 0) return false;
    const int descriptor = std::exchange(descriptor_, kClosed);
    if (::close(descriptor) != 0) return false;
    if (::rename(path_.c_str(), Target.c_str()) != 0) return false;
    renamed_ = true;
    return true;
  }

 private:
  static constexpr int kNeverOpened = -1;
  static constexpr int kClosed = -2;
  std::string path_;
  int descriptor_ = kNeverOpened;
  bool renamed_ = false;
};

// Makes the rename itself durable; the data is safe either way.
void SyncFolder(const std::filesystem::path& Folder) {
  TFileDescriptor folder(::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Get() >= 0) ::fsync(folder.Get());
}

// Replaces Target by a file holding Content, all at once: a reader sees the
// old file or the new one, never a part of either.
bool ReplaceFile(const std::string& Target, std::string_view Content, const TFileContent& Old) {
  TTemporaryFile temporary{std::filesystem::path(Target)};
  if (!temporary.IsOpen()) return false;
  if (Old.Status == TReadStatus::Read) {
    if (::fchmod(temporary.Descriptor(), Old.Mode) != 0) return false;
    // Keeps the owner where we may (a file of another user rewritten by root).
    [[maybe_unused]] const int owner_kept = ::fchown(temporary.Descriptor(), Old.Owner, Old.Group);
  }
  if (!WriteAll(temporary.Descriptor(), Content) || !temporary.CommitAs(Target)) return false;
  SyncFolder(std::filesystem::path(Target).parent_path());
  RemoveAbandonedTemporaryFiles(std::filesystem::path(Target));
  return true;
}

// The absolute name of a file, without touching the disk.
std::string FullName(const std::string& FileName) {
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(FileName, error);
  if (error) return FileName;
  full = full.lexically_normal();
  if (!full.has_filename() && full.has_relative_path()) full = full.parent_path();  // "folder/" names "folder"
  return full.string();
}

// The file a write really replaces: the target of a symbolic link rather
// than the link itself.
std::string WriteTarget(const std::string& FullName) {
  char resolved[PATH_MAX];
  return ::realpath(FullName.c_str(), resolved) ? std::string(resolved) : FullName;
}

// A value is stored between double quotes when blanks at its ends (which a
// read trims) or quotes around it (which a read strips) would change it, so
// what is written is what is read back.
std::string QuotedValue(const std::string& Value) {
  if (Value.empty()) return Value;
  const bool blank_edge = Trim(Value).size() != Value.size();
  const bool quoted = Value.size() >= 2 && Value.front() == '"' && Value.back() == '"';
  return blank_edge || quoted ? '"' + Value + '"' : Value;
}

std::string IntegerText(std::int32_t Value) { return std::to_string(Value); }
std::string BoolText(bool Value) { return Value ? "1" : "0"; }

std::string_view UnquotedValue(std::string_view Value) {
  if (Value.size() >= 2 && Value.front() == '"' && Value.back() == '"') return Value.substr(1, Value.size() - 2);
  return Value;
}

}  // namespace

TIniFile::TIniFile(std::string FileName) : file_name_(std::move(FileName)), full_name_(FullName(file_name_)) {}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Key, const std::string& Default) const {
  const TFileContent file = ReadWholeFile(full_name_);
  if (file.Status != TReadStatus::Read) return CutValue(Default);
  const TKeyLocation location = Locate(file.Bytes, Section, Key);
  return CutValue(location.KeyLine ? UnquotedValue(location.Value) : std::string_view(Default));
}

std::int32_t TIniFile::ReadInteger(const std::string& Section, const std::string& Key, std::int32_t Default) const {
  return ParseInteger(ReadString(Section, Key, std::string())).value_or(Default);
}

bool TIniFile::ReadBool(const std::string& Section, const std::string& Key, bool Default) const {
  return ReadInteger(Section, Key, Default ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& Section, const std::string& Key, const std::string& Value) {
  const TIniEntry entry{Section, Key, Value};
  WriteEntries(std::span(&entry, 1));
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Key, std::int32_t Value) {
  WriteString(Section, Key, IntegerText(Value));
}

void TIniFile::WriteBool(const std::string& Section, const std::string& Key, bool Value) {
  WriteString(Section, Key, BoolText(Value));
}

void TIniFile::WriteEntries(std::span<const TIniEntry> Entries) {
  const auto storable = [](const TIniEntry& Entry) {
    return IsStorableSection(Entry.Section) && IsStorableKey(Entry.Key) && IsStorable(Entry.Value);
  };
  const bool all_storable = std::all_of(Entries.begin(), Entries.end(), storable);
  if (std::any_of(Entries.begin(), Entries.end(), storable)) {
    const std::string target = WriteTarget(full_name_);
    const TFileContent old = ReadWholeFile(target);
    // A file that is there but cannot be read would be lost by a rewrite.
    if (old.Status == TReadStatus::Failed) ThrowWriteError();
    std::string content = old.Bytes;
    for (const TIniEntry& entry : Entries)
      if (storable(entry)) content = WithValue(content, entry.Section, entry.Key, QuotedValue(entry.Value));
    if (content.size() > kMaxFileBytes || !ReplaceFile(target, content, old)) ThrowWriteError();
  }
  if (!all_storable) ThrowWriteError();
}

void TIniFileUpdate::WriteString(const std::string& Section, const std::string& Key, const std::string& Value) {
  entries_.push_back(TIniEntry{Section, Key, Value});
}

void TIniFileUpdate::WriteInteger(const std::string& Section, const std::string& Key, std::int32_t Value) {
  WriteString(Section, Key, IntegerText(Value));
}

void TIniFileUpdate::WriteBool(const std::string& Section, const std::string& Key, bool Value) {
  WriteString(Section, Key, BoolText(Value));
}

void TIniFile::ThrowWriteError() const { throw EIniFileError(full_name_ + std::string(kWriteErrorSuffix)); }

}  // namespace dov
