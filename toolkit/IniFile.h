// TIniFile: one profile (INI) file. Section and key names match without
// regard to case; a read gives at most 2047 characters, without the blanks
// around the value and without double quotes around it (a value that needs
// them to read back unchanged is written between quotes); a write replaces the
// key's value in place or adds the key to its section (adding the section at
// the end when it is missing), keeps every other line as it was, and never
// leaves a half-written file: it writes a temporary file beside it and
// renames it over the old one. Several values written through one
// TIniFileUpdate replace the file once. Files are UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imaging/Errors.h"

namespace dov {

// A profile file that cannot be written.
class EIniFileError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EIniFileError"; }
};

// One value to write: Key of Section.
struct TIniEntry {
  std::string Section;
  std::string Key;
  std::string Value;
};

class TIniFile {
 public:
  // Binds the file; nothing is read or created yet.
  explicit TIniFile(std::string FileName);

  const std::string& FileName() const { return file_name_; }

  // The value of Key in Section, or Default when the file, the section or
  // the key is missing.
  std::string ReadString(const std::string& Section, const std::string& Key, const std::string& Default) const;
  // The value read as an integer: leading blanks, a sign, or "$", "x", "X",
  // "0x", "0X" before hexadecimal digits; Default for anything else.
  std::int32_t ReadInteger(const std::string& Section, const std::string& Key, std::int32_t Default) const;
  // An integer whose default is 1 for true and 0 for false; non-zero is true.
  bool ReadBool(const std::string& Section, const std::string& Key, bool Default) const;

  // Each write raises EIniFileError ("%s に書き込めません" with the file's full
  // name) when the file cannot be written.
  void WriteString(const std::string& Section, const std::string& Key, const std::string& Value);
  void WriteInteger(const std::string& Section, const std::string& Key, std::int32_t Value);
  void WriteBool(const std::string& Section, const std::string& Key, bool Value);

  // Writes every entry that can be stored, in order, in one replacement of
  // the file, so that a reader (or a process ended half-way) sees all of them
  // or none. Raises EIniFileError once when the file could not be written, or
  // after writing the others when an entry could not be stored.
  void WriteEntries(std::span<const TIniEntry> Entries);

 private:
  [[noreturn]] void ThrowWriteError() const;

  std::string file_name_;
  // The absolute name, fixed when the file is bound: messages show it, and a
  // later change of the working folder does not move the file.
  std::string full_name_;
};

// Collects writes to one file and makes them at once (TIniFile::WriteEntries).
class TIniFileUpdate {
 public:
  explicit TIniFileUpdate(TIniFile& File) : file_(File) {}

  void WriteString(const std::string& Section, const std::string& Key, const std::string& Value);
  void WriteInteger(const std::string& Section, const std::string& Key, std::int32_t Value);
  void WriteBool(const std::string& Section, const std::string& Key, bool Value);

  // Writes what was collected; raises as TIniFile::WriteEntries does.
  void Commit() { file_.WriteEntries(entries_); }

 private:
  TIniFile& file_;
  std::vector<TIniEntry> entries_;
};

}  // namespace dov
