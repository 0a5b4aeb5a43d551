// The program as a user gets it: installed with the install rules into a
// fresh folder, its desktop entry and metainfo checked by the desktops' own
// validators, its command line, its Debian package, and the installed
// program run by an unprivileged user on an X server of its own.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QMimeDatabase>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/Picture.h"
#include "imaging/PictureFormats.h"
#include "tests/e2e/Desktop.h"
#include "tests/support/TestSupport.h"

namespace dov::e2e {
namespace {

namespace fs = std::filesystem;

// The application id set by the build; the desktop entry, the metainfo and every icon file are
// named after it, and the entry's Icon key must equal it.
const std::string kAppId = DOV_APP_ID;
// The sizes desktops ask the hicolor theme for.
const std::vector<int> kIconSizes = {16, 22, 24, 32, 48, 64, 128, 256};

// Mode 0755: other users may enter and read but not write, so a second user such as "nobody" can
// reach and run the installed program and read the home folder.
constexpr fs::perms kReadableByAll = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec;

// The keys of a desktop entry's one group.
std::map<std::string, std::string> DesktopEntryKeys(const fs::path& Path) {
  // Only one group is expected, so section headers are not tracked; "[Desktop Entry]" and blank
  // lines have no '=' and fall out. A line splits at its first '=', so "Exec=pomeli %f" gives
  // "Exec" → "pomeli %f", and localised keys stay whole, as "Comment[ja]". A repeated key keeps
  // its last value.
  std::map<std::string, std::string> keys;
  std::istringstream lines(test::ReadText(Path));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos && !line.starts_with('#')) keys[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return keys;
}

// Empty pieces are dropped, so a trailing or doubled separator adds nothing:
// "image/png;;image/bmp;" gives two entries.
std::vector<std::string> Split(const std::string& Text, char Separator) {
  std::vector<std::string> parts;
  std::istringstream stream(Text);
  for (std::string part; std::getline(stream, part, Separator);)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// The program installed once for the whole suite, below /usr in a fresh
// folder every user can read.
class InstalledProgram : public ::testing::Test {
 protected:
  // Google Test calls this once for each suite whose fixture inherits it, the desktop suite
  // included, so each suite installs into its own fresh folder and removes it in
  // TearDownTestSuite.
  static void SetUpTestSuite() {
    root_ = std::make_unique<test::TempDir>();
    // The temporary folder is made for its owner only; without 0755 another user could not get
    // down to usr/bin/pomeli.
    fs::permissions(root_->Path(), kReadableByAll);
    // With DESTDIR the files land under the temporary folder while the prefix /usr is what the
    // program and its entry refer to. The result is kept rather than asserted, because a failure
    // here is reported by SetUp in every test.
    install_ = RunProgram({DOV_CMAKE, "--install", DOV_BUILD_DIR, "--prefix", "/usr"},
                          {.Environment = {{"DESTDIR", root_->Path().string()}}});
  }
  static void TearDownTestSuite() { root_.reset(); }

  // Every test stops at once, with the installer's output, when the install failed.
  void SetUp() override { ASSERT_EQ(install_.Status, 0) << install_.Output << install_.Errors; }

  static fs::path Usr() { return root_->Path() / "usr"; }
  static fs::path Pomeli() { return Usr() / "bin" / "pomeli"; }
  static fs::path DesktopEntry() { return Usr() / "share" / "applications" / (kAppId + ".desktop"); }

  static std::unique_ptr<test::TempDir> root_;
  static TRun install_;
};

std::unique_ptr<test::TempDir> InstalledProgram::root_;
TRun InstalledProgram::install_;

TEST_F(InstalledProgram, InstallsTheProgramsIconsEntryMetainfoAndManualPagesAndTheValidatorsPassThem) {
  for (const char* program : {"pomeli", "picture-tool"}) {
    const fs::path path = Usr() / "bin" / program;
    ASSERT_TRUE(fs::is_regular_file(path)) << path;
    // The execute bit for others is what lets the unprivileged user of the desktop tests start the
    // program.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::others_exec, fs::perms::others_exec) << path;
  }
  const fs::path icons = Usr() / "share" / "icons" / "hicolor";
  // The scalable icon only has to be an SVG document; each fixed size is checked by loading it.
  EXPECT_TRUE(test::ReadText(icons / "scalable" / "apps" / (kAppId + ".svg")).find("<svg") != std::string::npos);
  for (const int size : kIconSizes) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    // A missing or unreadable PNG gives a null image, whose size never matches, so the expectation
    // fails rather than the test stopping.
    const QImage icon(QString::fromStdString((icons / folder / "apps" / (kAppId + ".png")).string()));
    EXPECT_EQ(icon.size(), QSize(size, size)) << folder;
  }
  EXPECT_TRUE(fs::is_regular_file(Usr() / "share" / "metainfo" / (kAppId + ".metainfo.xml")));

  const TRun desktop_entry = RunProgram({"desktop-file-validate", DesktopEntry().string()});
  EXPECT_EQ(desktop_entry.Status, 0);
  // Warnings and hints leave the exit status at 0, so the output must be empty as well.
  EXPECT_EQ(desktop_entry.Output + desktop_entry.Errors, "");
  // The metainfo, and the desktop entry and icon it points to.
  const TRun metainfo = RunProgram({"appstreamcli", "validate-tree", "--no-net", root_->Path().string()});
  EXPECT_EQ(metainfo.Status, 0) << metainfo.Output << metainfo.Errors;

  for (const char* page : {"pomeli.1.gz", "picture-tool.1.gz"}) {
    // A fixed locale and page width keep man's rendering and its warnings the same on every
    // machine; with --warnings, groff's complaints about the page go to the error stream checked
    // below.
    const TRun shown = RunProgram({"man", "--warnings", "-l", (Usr() / "share" / "man" / "man1" / page).string()},
                                  {.Environment = {{"LC_ALL", "C.UTF-8"}, {"MANWIDTH", "80"}}});
    EXPECT_EQ(shown.Status, 0) << page;
    EXPECT_EQ(shown.Errors, "") << page;
    EXPECT_NE(shown.Output.find("NAME"), std::string::npos) << page;
  }
}

TEST_F(InstalledProgram, TheDesktopEntryStartsItWithAFileOfEveryTypeItReads) {
  std::map<std::string, std::string> keys = DesktopEntryKeys(DesktopEntry());
  EXPECT_EQ(keys["Name"], "dov♪");
  EXPECT_EQ(keys["Exec"], "pomeli %f");
  EXPECT_EQ(keys["Icon"], kAppId);
  EXPECT_EQ(keys["Categories"], "Graphics;Viewer;");
  EXPECT_FALSE(keys["Comment"].empty());
  EXPECT_FALSE(keys["Comment[ja]"].empty());

  // Each type of the entry's MimeType list, with the trailing ';' dropped by Split.
  const std::vector<std::string> types = Split(keys["MimeType"], ';');
  const TPictureFormats formats;
  const QMimeDatabase mime_types;
  // Each extension the program reads is resolved through the shared MIME database by name alone:
  // "x.png" gives "image/png", which must be in the entry's list so the desktop offers the program
  // for that file.
  for (const TFileFormat& format : FileFormats().Entries()) {
    const std::string type =
        mime_types.mimeTypeForFile(QString::fromStdString("x." + format.Extension), QMimeDatabase::MatchExtension)
            .name()
            .toStdString();
    EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << format.Extension << " is " << type;
  }
}

TEST_F(InstalledProgram, AnswersHelpVersionAndUnknownOptionsWithoutADisplay) {
  // No display is offered, so help, version and option errors must be answered before any window
  // system is opened.
  const TChildSetup no_display{.Environment = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}};
  const TRun help = RunProgram({Pomeli().string(), "--help"}, no_display);
  EXPECT_EQ(help.Status, 0);
  EXPECT_TRUE(help.Output.starts_with("Usage: pomeli [FILE...]\n")) << help.Output;
  EXPECT_NE(help.Output.find("\nSettings: /"), std::string::npos) << help.Output;
  EXPECT_EQ(help.Errors, "");

  const TRun version = RunProgram({Pomeli().string(), "--version"}, no_display);
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Output, std::string("pomeli (dov♪) ") + DOV_VERSION + "\n");

  // "--help=yes" is a known option given a value it does not take, and counts as unknown, like the
  // other two.
  for (const char* option : {"--frobnicate", "-x", "--help=yes"}) {
    const TRun misuse = RunProgram({Pomeli().string(), option}, no_display);
    // Status 2 for a wrong command line, and nothing on standard output.
    EXPECT_EQ(misuse.Status, 2) << option;
    EXPECT_EQ(misuse.Output, "") << option;
    EXPECT_TRUE(misuse.Errors.starts_with("pomeli: unknown option '" + std::string(option) + "'\nUsage: pomeli"))
        << misuse.Errors;
  }
}

TEST_F(InstalledProgram, MakesADebianPackageWhoseLibrariesAreFoundByShlibdeps) {
  const test::TempDir out;
  const TRun made =
      RunProgram({DOV_CPACK, "--config", std::string(DOV_BUILD_DIR) + "/CPackConfig.cmake", "-B", out.Path().string()});
  ASSERT_EQ(made.Status, 0) << made.Output << made.Errors;
  // The output ends with a newline; everything from it on is cut off, so "amd64\n" names
  // "dov_<version>_amd64.deb".
  const std::string architecture = RunCommand("dpkg --print-architecture");
  const fs::path package =
      out.Path() / ("dov_" + std::string(DOV_VERSION) + "_" + architecture.substr(0, architecture.find('\n')) + ".deb");
  ASSERT_TRUE(fs::is_regular_file(package)) << made.Output;

  const TRun fields = RunProgram({"dpkg-deb", "--field", package.string(), "Package", "Version", "Depends"});
  EXPECT_NE(fields.Output.find("Package: dov\n"), std::string::npos) << fields.Output;
  EXPECT_NE(fields.Output.find(std::string("Version: ") + DOV_VERSION + "\n"), std::string::npos) << fields.Output;
  // The Depends field and whatever follows it; the libraries below are searched for only there.
  const std::string depends = fields.Output.substr(fields.Output.find("Depends:"));
  // Found in the programs' libraries, each with the version it needs.
  for (const char* library : {"libc6 (>=", "libstdc++6 (>=", "libqt6core6 (>=", "libqt6gui6 (>=", "libqt6widgets6 (>=",
                              "libjpeg62-turbo (>=", "zlib1g (>="})
    EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
  // What is loaded at run time, not linked.
  for (const char* loaded : {"qt6-qpa-plugins", "qt6-translations-l10n", "fonts-ipafont-gothic"})
    EXPECT_NE(depends.find(loaded), std::string::npos) << loaded << " in " << depends;

  const TRun listed = RunProgram({"dpkg-deb", "--contents", package.string()});
  // Each path is searched for with a space before and a newline after, so that it matches whole in
  // the listing's last column and not as the prefix of a longer path.
  for (const std::string& file : std::vector<std::string>{
           "./usr/bin/pomeli", "./usr/bin/picture-tool", "./usr/share/applications/" + kAppId + ".desktop",
           "./usr/share/metainfo/" + kAppId + ".metainfo.xml",
           "./usr/share/icons/hicolor/48x48/apps/" + kAppId + ".png",
           "./usr/share/icons/hicolor/scalable/apps/" + kAppId + ".svg", "./usr/share/man/man1/pomeli.1.gz"})
    EXPECT_NE(listed.Output.find(" " + file + "\n"), std::string::npos) << file;

  // The packaged program runs.
  const test::TempDir unpacked;
  // The package is unpacked without installing it, and the program in it is run from there.
  ASSERT_EQ(RunProgram({"dpkg-deb", "--extract", package.string(), unpacked.Path().string()}).Status, 0);
  EXPECT_EQ(RunProgram({(unpacked.Path() / "usr" / "bin" / "pomeli").string(), "--version"}).Output,
            std::string("pomeli (dov♪) ") + DOV_VERSION + "\n");
}

// The installed program on an X server, run by a user who cannot write
// beside it: "nobody" when the tests run as root (whom permissions do not
// stop), else the user running them, with the program's folder read-only.
class InstalledProgramOnADesktop : public InstalledProgram {
 protected:
  void SetUp() override {
    // The install check comes first, so a failed install is reported rather than skipped.
    InstalledProgram::SetUp();
    if (!x_server_.Missing().empty())
      GTEST_SKIP() << x_server_.Missing() << " is missing (scripts/install-deps.sh installs it)";
    ASSERT_TRUE(x_server_.Running()) << "Xvfb did not start";
    // Root passes every permission check, so it could write beside the program; a user with no
    // rights there is needed.
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (nobody == nullptr) GTEST_SKIP() << "this system has no user \"nobody\" to run the program as";
      user_ = std::pair(nobody->pw_uid, nobody->pw_gid);
      fs::create_directory(Runtime());
      // The home and runtime folders are handed over so the program, running as "nobody", can
      // create its settings and runtime files in them.
      for (const fs::path& folder : {home_.Path(), Runtime()})
        ASSERT_EQ(::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    } else {
      fs::create_directory(Runtime());
      // As an ordinary user, taking away write permission on the program's folder is enough to
      // make writing beside it fail.
      fs::permissions(Usr() / "bin", fs::perms::owner_write, fs::perm_options::remove);
    }
    // The runtime folder must be the user's alone (0700), as the XDG base directory rules ask of
    // it.
    fs::permissions(Runtime(), fs::perms::owner_all);
    fs::permissions(home_.Path(), kReadableByAll);
    // A name with a space checks that the file reaches the program as one argument.
    picture_ = home_.Path() / "two colours.bmp";
    WriteTwoColourPicture(picture_);
  }
  // Write permission on usr/bin is given back so the suite's teardown can delete the installed
  // files.
  void TearDown() override { fs::permissions(Usr() / "bin", fs::perms::owner_write, fs::perm_options::add); }

  TChild Start(const fs::path& File, const std::optional<std::string>& ConfigHome) {
    // Started in the user's home folder with HOME pointing there; a ConfigHome of nullopt leaves
    // XDG_CONFIG_HOME out, so the settings go to ~/.config. An empty user_ runs the program as the
    // test's own user.
    return TChild({Pomeli().string(), File.string()},
                  TChildSetup{.Folder = home_.Path().string(),
                              .Environment = {{"HOME", home_.Path().string()},
                                              {"XDG_CONFIG_HOME", ConfigHome},
                                              // The test's own session is not the user's.
                                              {"XDG_RUNTIME_DIR", Runtime().string()},
                                              {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}},
                              .User = user_});
  }

  // The user's runtime folder, which only the user may use.
  fs::path Runtime() const { return home_.Path() / "runtime"; }

  // A window the program opened and the icons it carries.
  void ExpectTheProgramsIcon(const std::string& Window, const char* Which) {
    // An empty id means WaitForWindow gave up before the window appeared.
    ASSERT_FALSE(Window.empty()) << Which << " did not appear";
    std::vector<QSize> sizes = WindowIconSizes(Window);
    std::vector<int> sides;
    for (const QSize size : sizes) {
      EXPECT_EQ(size.width(), size.height()) << Which;
      sides.push_back(size.width());
    }
    // kIconSizes is in ascending order, so after sorting the window must carry each hicolor size
    // exactly once and no other.
    std::sort(sides.begin(), sides.end());
    EXPECT_EQ(sides, kIconSizes) << Which;
  }

  TXServer x_server_;
  test::TempDir home_;
  std::optional<std::pair<uid_t, gid_t>> user_;
  fs::path picture_;
};

TEST_F(InstalledProgramOnADesktop, TakesAFileArgumentShowsItsIconEverywhereAndSavesInTheUsersFolder) {
  TChild program = Start(picture_, std::nullopt);
  const std::string window = WaitForWindow("dov♪");
  ExpectTheProgramsIcon(window, "the photo stand");

  ClickIn(window, QPoint(40, 40));
  const std::string menu = WaitForWindow("★めにゅー★", 5s);
  ExpectTheProgramsIcon(menu, "the menu");
  constexpr int kButtonPitch = 24;
  // Menu buttons are 24 pixels apart and clicked at their middle: row 4 at y 108, row 1 at y 36.
  const auto press_button = [&menu](int Row) { ClickIn(menu, QPoint(52, Row * kButtonPitch + 12)); };
  press_button(4);  // とけいのいろ
  ExpectTheProgramsIcon(WaitForWindow("からーおぶとけい", 5s), "the colour dialog");
  press_button(1);  // ば～じょん情報
  const std::string version = WaitForWindow("ば～じょん情報", 5s);
  ExpectTheProgramsIcon(version, "the version dialog");
  // Return answers the version dialog; the pause lets it close before the program is ended.
  XDoTool("key --window " + version + " Return");
  std::this_thread::sleep_for(500ms);

  ::kill(program.Pid(), SIGTERM);
  // SIGTERM must end the program with status 0 after it has saved, not kill it outright.
  ASSERT_EQ(program.Wait(10s), std::optional<int>(0));
  const fs::path folder = home_.Path() / ".config" / "dov";
  const std::string settings = test::ReadText(folder / "pomeli.ini");
  // The settings begin with the group and the picture named on the command line, by its full path.
  EXPECT_TRUE(settings.starts_with("[POMELI]\nPictureFileName=" + picture_.string() + "\n")) << settings;
  // The settings folder is private to the user (0700).
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  struct stat owner {};
  ASSERT_EQ(::stat(folder.c_str(), &owner), 0);
  // The folder belongs to whoever ran the program: "nobody" under root, else the test's user.
  EXPECT_EQ(owner.st_uid, user_ ? user_->first : ::geteuid());
  // Nothing was written beside the program, even though the settings name it "pomeli.ini".
  EXPECT_FALSE(fs::exists(Usr() / "bin" / "pomeli.ini"));
}

TEST_F(InstalledProgramOnADesktop, RefusesAFileThatIsNotAPictureAndSavesInXdgConfigHome) {
  const fs::path notes = home_.Path() / "notes.jpg";
  // A ".jpg" name over text, so the extension alone does not make it a picture.
  std::ofstream(notes) << "not a picture";
  const fs::path config_home = home_.Path() / "settings elsewhere";
  TChild program = Start(notes, config_home.string());
  ASSERT_FALSE(WaitForWindow("dov♪").empty());
  const std::string notice = WaitForWindow("み～み～", 5s);
  ExpectTheProgramsIcon(notice, "the refusal notice");
  XDoTool("key --window " + notice + " Return");
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(WindowsNamed("み～み～").empty()) << "the notice was not answered";

  ::kill(program.Pid(), SIGTERM);
  ASSERT_EQ(program.Wait(10s), std::optional<int>(0));
  // The refused file is not remembered: PictureFileName is empty and width follows it.
  EXPECT_TRUE(test::ReadText(config_home / "dov" / "pomeli.ini").starts_with("[POMELI]\nPictureFileName=\nwidth="));
  // Nothing was created under HOME, so XDG_CONFIG_HOME was followed instead of ~/.config.
  EXPECT_FALSE(fs::exists(home_.Path() / ".config"));
}

}  // namespace
}  // namespace dov::e2e
