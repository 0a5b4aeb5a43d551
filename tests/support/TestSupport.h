// Helpers shared by the test suites: temporary folders and files.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dov::test {

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  // Writes Bytes to Name in the folder and answers the full path.
  std::string Write(const std::string& Name, const std::vector<std::uint8_t>& Bytes) const;

 private:
  std::filesystem::path path_;
};

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& Path);
// The whole file as it is, or empty when it cannot be read.
std::string ReadText(const std::filesystem::path& Path);
void WriteText(const std::filesystem::path& Path, const std::string& Text);

// Limits the size of files this process may write while it lives, so that a
// write fails half-way even for root, whom permissions do not stop.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t Bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
};

// Gives an environment variable a value, or removes it for no value.
void SetEnvironmentVariable(const std::string& Name, const std::optional<std::string>& Value);

// Gives an environment variable a value (or removes it, for no value) while
// the object lives; the old value comes back after.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(const char* Name, const std::optional<std::string>& Value);
  ~ScopedEnvironmentVariable();
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The public conformance data folder, or empty when it is absent.
std::filesystem::path SharedTestData();

}  // namespace dov::test
