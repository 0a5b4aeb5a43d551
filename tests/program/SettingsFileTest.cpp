// Where the settings file lives: beside a copy of the program the user can
// write to or that already keeps its settings there, else in the user's
// configuration folder.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "config/SettingsFile.h"
#include "tests/support/TestSupport.h"
#include "toolkit/Forms.h"

namespace dov {
namespace {

namespace fs = std::filesystem;

class SettingsFile : public ::testing::Test {
 protected:
  void TearDown() override { SetExecutablePathForTesting(""); }

  // SettingsFileName for a user who cannot write to Folder (which holds the
  // executable): "nobody" when the test runs as root, whom permissions do
  // not stop, else the user running it. Empty when there is no such user.
  std::string NameForAUserWhoCannotWriteIn(const fs::path& Folder) {
    fs::permissions(Folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    std::string name;
    if (::geteuid() != 0) {
      name = SettingsFileName();
    } else if (const passwd* nobody = ::getpwnam("nobody")) {
      int ends[2];
      if (::pipe(ends) != 0) return {};
      const pid_t child = ::fork();
      if (child == 0) {
        ::close(ends[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(1);
        const std::string answer = SettingsFileName();
        const bool written = ::write(ends[1], answer.data(), answer.size()) == ssize_t(answer.size());
        ::_exit(written ? 0 : 1);
      }
      ::close(ends[1]);
      char buffer[4096];
      for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) name.append(buffer, std::size_t(n));
      ::close(ends[0]);
      ::waitpid(child, nullptr, 0);
    }
    fs::permissions(Folder, fs::perms::owner_all);
    return name;
  }

  test::TempDir folder_;
  test::TempDir home_;
  test::ScopedEnvironmentVariable home_variable_{"HOME", home_.Path().string()};
};

TEST_F(SettingsFile, LiesBesideAProgramTheUserCanWriteTo) {
  SetExecutablePathForTesting((folder_.Path() / "pomeli").string());
  EXPECT_EQ(SettingsFileName(), (folder_.Path() / "pomeli.ini").string());
}

TEST_F(SettingsFile, LiesBesideAProgramThatKeepsItsSettingsThereAndElseInTheUsersFolder) {
  if (::geteuid() == 0 && ::getpwnam("nobody") == nullptr)
    GTEST_SKIP() << "running as root on a system without the user \"nobody\": no one is kept from writing";
  fs::permissions(folder_.Path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  const fs::path program = folder_.Path() / "read-only";
  fs::create_directory(program);
  SetExecutablePathForTesting((program / "pomeli").string());
  const test::ScopedEnvironmentVariable config_home("XDG_CONFIG_HOME", std::nullopt);

  EXPECT_EQ(NameForAUserWhoCannotWriteIn(program), (home_.Path() / ".config" / "dov" / "pomeli.ini").string());
  std::ofstream(program / "pomeli.ini") << "[POMELI]\n";
  EXPECT_EQ(NameForAUserWhoCannotWriteIn(program), (program / "pomeli.ini").string());
}

TEST_F(SettingsFile, AnInstalledProgramKeepsThemInTheUsersConfigurationFolder) {
  // Also for the superuser, who could write there.
  SetExecutablePathForTesting("/usr/bin/pomeli");
  ASSERT_FALSE(fs::exists("/usr/bin/pomeli.ini"));
  const std::string home = home_.Path().string();
  const struct {
    const char* Why;
    std::optional<std::string> ConfigHome;
    std::string Expected;
  } cases[] = {
      {"XDG_CONFIG_HOME unset", std::nullopt, home + "/.config/dov/pomeli.ini"},
      {"XDG_CONFIG_HOME empty", "", home + "/.config/dov/pomeli.ini"},
      {"XDG_CONFIG_HOME relative, to be ignored", "relative/config", home + "/.config/dov/pomeli.ini"},
      {"XDG_CONFIG_HOME set", home + "/elsewhere", home + "/elsewhere/dov/pomeli.ini"},
  };
  for (const auto& with : cases) {
    const test::ScopedEnvironmentVariable config_home("XDG_CONFIG_HOME", with.ConfigHome);
    EXPECT_EQ(SettingsFileName(), with.Expected) << with.Why;
  }
  // The other folders of installed programs, the user's own among them
  // (make install PREFIX=~/.local), which the user can write to.
  fs::create_directories(home_.Path() / ".local" / "bin");
  const std::string users_programs = fs::canonical(home_.Path() / ".local" / "bin").string();
  for (const std::string& program : {std::string("/usr/local/bin/pomeli"), std::string("/bin/pomeli"),
                                     std::string("/usr/games/pomeli"), users_programs + "/pomeli"}) {
    SetExecutablePathForTesting(program);
    const test::ScopedEnvironmentVariable config_home("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(SettingsFileName(), home + "/.config/dov/pomeli.ini") << program;
  }
}

}  // namespace
}  // namespace dov
