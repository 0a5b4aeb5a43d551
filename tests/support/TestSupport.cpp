/*
 * Implements the shared test helpers with POSIX calls: the scoped helpers change the environment,
 * create a temporary folder or cap file sizes in their constructors and undo that in their
 * destructors, and the free functions read and write whole files as bytes or text. Each scoped
 * helper saves the old state before changing it, so destroying it puts back what was there,
 * including a variable that was unset.
 */
#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace dov::test {

// The final 1 overwrites an existing value; an empty optional removes the variable instead of
// setting it to an empty string.
void SetEnvironmentVariable(const std::string& Name, const std::optional<std::string>& Value) {
  if (Value) {
    ::setenv(Name.c_str(), Value->c_str(), 1);
  } else {
    ::unsetenv(Name.c_str());
  }
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(const char* Name, const std::optional<std::string>& Value)
    : name_(Name) {
  // old_ stays empty when the variable was unset, so the destructor removes it again instead of
  // leaving an empty value behind.
  if (const char* old = std::getenv(Name)) old_ = old;
  SetEnvironmentVariable(name_, Value);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() { SetEnvironmentVariable(name_, old_); }

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, so it needs the string's own writable buffer;
  // on success pattern holds the created folder's path.
  std::string pattern = (std::filesystem::temp_directory_path() / "dov-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error-code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& Name, const std::vector<std::uint8_t>& Bytes) const {
  const auto file = path_ / Name;
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  return file.string();
}

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReadText(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const std::filesystem::path& Path, const std::string& Text) {
  std::ofstream(Path, std::ios::binary) << Text;
}

FileSizeLimit::FileSizeLimit(rlim_t Bytes) {
  ::getrlimit(RLIMIT_FSIZE, &saved_);
  // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the test
  // process; the destructor puts the old handler back.
  old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit changes and the hard limit stays, so the destructor can raise the soft
  // limit back to its saved value.
  rlimit limited = saved_;
  limited.rlim_cur = Bytes;
  ::setrlimit(RLIMIT_FSIZE, &limited);
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &saved_);
  ::signal(SIGXFSZ, old_handler_);
}

std::filesystem::path SharedTestData() {
  const std::filesystem::path path(DOV_SHARED_TESTDATA);
  // An empty path when the configured folder does not exist, so callers can test for it and skip.
  return std::filesystem::is_directory(path) ? path : std::filesystem::path();
}

}  // namespace dov::test
