// The open-picture dialog: the classic filter, what each entry lists, and
// the preview of the selected file.
#include <gtest/gtest.h>

#include <QAbstractProxyModel>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dialogs/OpenPictureDialog.h"
#include "imaging/PictureFormats.h"
#include "tests/support/FilledBitmap.h"
#include "tests/support/TestSupport.h"
#include "toolkit/Forms.h"

namespace dov {
namespace {

namespace fs = std::filesystem;

// A classic filter string: description and pattern-list fields alternate, separated by "|", and
// the patterns within a list are separated by ";". There are eight pairs, and the last one matches
// everything.
const char* const kMenuFilter =
    "すべてのファイル (*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf)|*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf|"
    "JPEG イメージファイル (*.jpg)|*.jpg|JPEG イメージファイル (*.jpeg)|*.jpeg|ビットマップ (*.bmp)|*.bmp|"
    "アイコン (*.ico)|*.ico|エンハンス メタファイル (*.emf)|*.emf|メタファイル (*.wmf)|*.wmf|ぜんぶ|*.*";

// The descriptions in the order the dialog's type list is expected to show them.
const QStringList kMenuDescriptions = {
    QString::fromUtf8("すべてのファイル (*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf)"),
    QString::fromUtf8("JPEG イメージファイル (*.jpg)"),
    QString::fromUtf8("JPEG イメージファイル (*.jpeg)"),
    QString::fromUtf8("ビットマップ (*.bmp)"),
    QString::fromUtf8("アイコン (*.ico)"),
    QString::fromUtf8("エンハンス メタファイル (*.emf)"),
    QString::fromUtf8("メタファイル (*.wmf)"),
    QString::fromUtf8("ぜんぶ"),
};

// The fill colour of the test bitmaps. The pixel checks below compare against 0xFF3070B0, which is
// this colour read back as opaque ARGB.
constexpr TBGRA kPictureColor = MakeBGRA(0x30, 0x70, 0xB0);

TEST(OpenPictureFilter, ParsesTheClassicText) {
  const std::vector<TFilterEntry> entries = ParseFilter(QString::fromUtf8(kMenuFilter));
  ASSERT_EQ(entries.size(), 8u);
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].Description, kMenuDescriptions[qsizetype(i)]);
  EXPECT_EQ(entries[0].Patterns, (QStringList{"*.jpg", "*.jpeg", "*.bmp", "*.ico", "*.emf", "*.wmf"}));
  EXPECT_EQ(entries[3].Patterns, QStringList{"*.bmp"});
  EXPECT_EQ(entries[7].Patterns, QStringList{"*.*"});

  // Empty items between ";;" are dropped and spaces around a pattern are trimmed. A trailing
  // description with no pattern field gives no entry, and empty text gives no entries.
  const std::vector<TFilterEntry> odd = ParseFilter("a|*.x;; *.y |b");
  ASSERT_EQ(odd.size(), 1u);  // "b" has no pattern list
  EXPECT_EQ(odd[0].Patterns, (QStringList{"*.x", "*.y"}));
  EXPECT_TRUE(ParseFilter("").empty());
}

// Matching ignores case, including full-width letters. A star may match an empty stem, as in
// ".jpg". "*.*" matches names without a dot, "?" matches exactly one character, and an empty
// pattern matches nothing. The last case is a shape that makes naive backtracking very slow, so it
// also checks that the matcher finishes.
TEST(OpenPictureFilter, MatchesNamesAsTheClassicDesktopDoes) {
  const struct {
    const char* Name;
    const char* Pattern;
    bool Matches;
  } cases[] = {
      {"PHOTO.JPG", "*.jpg", true},
      {"photo.jpg", "*.JPG", true},
      {"a.png", "*.jpg", false},
      {"a.jpg.txt", "*.jpg", false},
      {"jpg", "*.jpg", false},
      {".jpg", "*.jpg", true},
      {"a.tar.gz", "*.gz", true},
      {"README", "*.*", true},
      {"a.png", "*.*", true},
      {"README", "*", true},
      {"IMG1.BMP", "img?.bmp", true},
      {"img10.bmp", "img?.bmp", false},
      {"ＰＨＯＴＯ.ＪＰＧ", "ｐｈｏｔｏ.ｊｐｇ", true},
      {"写真.jpeg", "*.JPEG", true},
      {"a", "", false},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*a*a*a*a*c", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchesFilePattern(QString::fromUtf8(c.Name), QString::fromUtf8(c.Pattern)), c.Matches)
        << c.Name << " " << c.Pattern;

  const std::vector<TFilterEntry> entries = ParseFilter(QString::fromUtf8(kMenuFilter));
  EXPECT_TRUE(MatchesFilterEntry("PHOTO.JPG", entries[0]));
  EXPECT_FALSE(MatchesFilterEntry("a.png", entries[0]));
  EXPECT_TRUE(MatchesFilterEntry("a.png", entries[7]));
}

TEST(OpenPictureFilter, FitsThePictureWithItsAspectCentred) {
  const QRect area(0, 0, 100, 100);
  // 640x480 into 100x100 scales by 100/640 to 100x75 and is centred at y = (100-75)/2 = 12.5, kept
  // as 12.
  EXPECT_EQ(FitPictureRect(QSize(640, 480), area), QRect(0, 12, 100, 75));
  EXPECT_EQ(FitPictureRect(QSize(10, 20), area), QRect(25, 0, 50, 100));
  // A square in a 50x30 area becomes 30x30, centred at x = 2 + (50-30)/2 = 12.
  EXPECT_EQ(FitPictureRect(QSize(10, 10), QRect(2, 2, 50, 30)), QRect(12, 2, 30, 30));
  // A picture with a zero side, or an empty area, gives an empty rectangle.
  EXPECT_TRUE(FitPictureRect(QSize(0, 5), area).isEmpty());
  EXPECT_TRUE(FitPictureRect(QSize(5, 5), QRect()).isEmpty());
}

// The start folder is the shown picture's folder if that folder exists, otherwise the XDG pictures
// folder if it exists, otherwise HOME. A missing picture in an existing folder still selects that
// folder.
TEST(OpenPictureDialog, StartsInTheShownPicturesFolderElseThePicturesFolderElseHome) {
  const test::TempDir home;
  const test::ScopedEnvironmentVariable home_variable("HOME", home.Path().string());
  const test::ScopedEnvironmentVariable config_home("XDG_CONFIG_HOME", (home.Path() / "config").string());
  fs::create_directories(home.Path() / "config");
  // The user's pictures folder as the XDG user folders name it.
  std::ofstream(home.Path() / "config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/写真\"\n";
  const fs::path album = home.Path() / "album";
  fs::create_directories(album);
  const auto start_folder = [](const std::string& Picture) { return OpenPictureStartFolder(Picture).toStdString(); };

  EXPECT_EQ(start_folder(""), home.Path().string()) << "no picture, the pictures folder missing";
  fs::create_directories(home.Path() / "写真");
  EXPECT_EQ(start_folder(""), (home.Path() / "写真").string()) << "no picture";
  EXPECT_EQ(start_folder((album / "gone.jpg").string()), album.string()) << "a picture no longer there";
  EXPECT_EQ(start_folder((home.Path() / "gone" / "a.jpg").string()), (home.Path() / "写真").string())
      << "a picture whose folder is gone";
}

// Qt's texts in its dialog are Japanese like the program's own, whatever the
// locale the tests run in.
TEST(OpenPictureDialog, QtsOwnTextsAreJapanese) {
  // Any character from 0x3040 to 0x9FFF, which covers hiragana, katakana and the CJK ideographs,
  // counts as Japanese. One such character is enough.
  const auto japanese = [](const QString& Text) {
    return std::any_of(Text.begin(), Text.end(),
                       [](QChar C) { return C.unicode() >= 0x3040 && C.unicode() <= 0x9FFF; });
  };
  TOpenPictureDialog dialog(nullptr);
  // These are the object names of the widgets in Qt's own non-native file dialog.
  for (const char* label : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
    const auto* shown = dialog.findChild<QLabel*>(label);
    ASSERT_NE(shown, nullptr) << label;
    EXPECT_TRUE(japanese(shown->text())) << label << ": " << shown->text().toStdString();
  }
  const auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
  ASSERT_NE(buttons, nullptr);
  for (const QDialogButtonBox::StandardButton button : {QDialogButtonBox::Open, QDialogButtonBox::Cancel}) {
    ASSERT_NE(buttons->button(button), nullptr);
    EXPECT_TRUE(japanese(buttons->button(button)->text())) << buttons->button(button)->text().toStdString();
  }
}

class OpenPictureDialogTest : public ::testing::Test {
 protected:
  // The menu's filter is applied before each test. The answerer records each modal dialog's title
  // and passes it to answer_ when one is set, otherwise it rejects.
  void SetUp() override {
    dialog_.SetFilter(kMenuFilter);
    SetModalAnswererForTesting([this](QDialog& Dialog) {
      shown_.push_back(FromQString(Dialog.windowTitle()));
      return answer_ ? answer_(Dialog) : int(QDialog::Rejected);
    });
  }
  void TearDown() override { SetModalAnswererForTesting(nullptr); }

  std::string Bitmap(const std::string& Name, int Width, int Height) {
    return test::SaveFilledBitmap(dir_.Path() / Name, Width, Height, [](int, int) { return kPictureColor; });
  }
  std::string File(const std::string& Name, const std::string& Text) {
    const std::string path = (dir_.Path() / Name).string();
    std::ofstream(path) << Text;
    return path;
  }

  // The names the dialog's file list offers in the folder once it is read.
  QSet<QString> Listed(QFileSystemModel& Files, const QString& Folder) {
    QSet<QString> names;
    // The folder's source index is mapped into the dialog's proxy model, which applies the current
    // filter. The result is the set of names the user would see, direct children only.
    const QModelIndex folder = dialog_.proxyModel()->mapFromSource(Files.index(Folder));
    for (int row = 0; row < dialog_.proxyModel()->rowCount(folder); ++row)
      names << dialog_.proxyModel()->index(row, 0, folder).data().toString();
    return names;
  }

  // The cleared preview state: the label shows only its prefix, the preview button is disabled,
  // the panel shows the empty caption, and no graphic is held.
  void ExpectEmptyPreview(const char* Why) {
    EXPECT_EQ(dialog_.PictureLabel->text(), QString::fromUtf8("画像:")) << Why;
    EXPECT_FALSE(dialog_.PreviewButton->isEnabled()) << Why;
    EXPECT_EQ(dialog_.PaintPanel->Caption(), QString::fromUtf8("(なし)")) << Why;
    EXPECT_EQ(dialog_.PreviewPicture().Graphic(), nullptr) << Why;
  }

  TPictureFormats formats_;
  test::TempDir dir_;
  // Declared after dir_, so the dialog is destroyed before the temporary folder it may be
  // watching.
  TOpenPictureDialog dialog_{nullptr};
  std::vector<std::string> shown_;
  std::function<int(QDialog&)> answer_;
};

TEST_F(OpenPictureDialogTest, ShowsTheDescriptionsAndListsWhatEachEntryMatches) {
  auto* combo = dialog_.findChild<QComboBox*>("fileTypeCombo");
  ASSERT_NE(combo, nullptr);
  QStringList shown;
  for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
  EXPECT_EQ(shown, kMenuDescriptions);
  EXPECT_EQ(combo->currentIndex(), 0);
  EXPECT_EQ(dialog_.FilterIndex(), 0);

  const std::vector<std::string> files = {"PHOTO.JPG", "b.jpeg", "c.Bmp",  "d.ico",    "e.emf",
                                          "f.wmf",     "a.png",  "README", "x.jpg.txt"};
  for (const std::string& name : files) File(name, "x");
  fs::create_directory(dir_.Path() / "sub");
  const QString folder = QString::fromStdString(dir_.Path().string());
  auto* model = qobject_cast<QFileSystemModel*>(dialog_.proxyModel()->sourceModel());
  ASSERT_NE(model, nullptr);
  dialog_.setDirectory(folder);
  // QFileSystemModel fills in asynchronously, so events are processed until all nine files and the
  // sub folder appear or ten seconds pass.
  QElapsedTimer waited;
  waited.start();
  while (model->rowCount(model->index(folder)) < int(files.size()) + 1 && waited.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_EQ(model->rowCount(model->index(folder)), int(files.size()) + 1);

  // Folders appear under every entry. x.jpg.txt matches no picture entry because only the final
  // extension counts. c.Bmp matches regardless of case.
  const std::vector<QSet<QString>> expected = {
      {"PHOTO.JPG", "b.jpeg", "c.Bmp", "d.ico", "e.emf", "f.wmf", "sub"},
      {"PHOTO.JPG", "sub"},
      {"b.jpeg", "sub"},
      {"c.Bmp", "sub"},
      {"d.ico", "sub"},
      {"e.emf", "sub"},
      {"f.wmf", "sub"},
      {"PHOTO.JPG", "b.jpeg", "c.Bmp", "d.ico", "e.emf", "f.wmf", "a.png", "README", "x.jpg.txt", "sub"},
  };
  EXPECT_EQ(Listed(*model, folder), expected[0]);
  // Chosen by the user in the list, and chosen by the program.
  for (int i = 0; i < combo->count(); ++i) {
    combo->setCurrentIndex(i);
    emit combo->activated(i);
    emit combo->textActivated(combo->itemText(i));
    EXPECT_EQ(dialog_.FilterIndex(), i);
    EXPECT_EQ(Listed(*model, folder), expected[std::size_t(i)]) << i;
  }
  for (int i = combo->count() - 1; i >= 0; --i) {
    dialog_.SelectFilter(i);
    EXPECT_EQ(combo->currentIndex(), i);
    EXPECT_EQ(Listed(*model, folder), expected[std::size_t(i)]) << i;
  }
}

TEST_F(OpenPictureDialogTest, PreviewsThePictureAndShowsNothingForOtherFiles) {
  const std::string picture = Bitmap("photo.bmp", 640, 480);
  const std::string text = File("notes.bmp", "not a bitmap");
  EXPECT_TRUE(dialog_.PictureLabel->text().isEmpty());  // empty until something is selected
  EXPECT_FALSE(dialog_.PreviewButton->isEnabled());
  EXPECT_EQ(dialog_.PaintPanel->Caption(), QString::fromUtf8("(なし)"));

  // Emitting currentChanged stands for the user selecting a file in the list. The label text that
  // follows starts with a space before the size.
  emit dialog_.currentChanged(QString::fromStdString(picture));
  EXPECT_EQ(dialog_.PictureLabel->text(), " (640x480)");
  EXPECT_TRUE(dialog_.PreviewButton->isEnabled());
  EXPECT_TRUE(dialog_.PaintPanel->Caption().isEmpty());
  EXPECT_EQ(dialog_.PreviewPicture().Width(), 640);

  // The panel shows the picture fitted and centred, the rest in the face colour.
  const QImage panel = dialog_.PaintPanel->grab().toImage();
  const QRect fitted = FitPictureRect(QSize(640, 480), dialog_.PaintPanel->contentsRect());
  ASSERT_FALSE(fitted.isEmpty());
  EXPECT_EQ(panel.pixel(fitted.center()), 0xFF3070B0u);
  EXPECT_EQ(panel.pixel(fitted.topLeft()), 0xFF3070B0u);
  EXPECT_EQ(panel.pixel(fitted.bottomRight()), 0xFF3070B0u);
  // Points two pixels above and below the fitted rectangle must differ from the picture colour,
  // which shows that the picture is fitted rather than stretched over the panel.
  EXPECT_NE(panel.pixel(fitted.center().x(), fitted.top() - 2), 0xFF3070B0u);
  EXPECT_NE(panel.pixel(fitted.center().x(), fitted.bottom() + 2), 0xFF3070B0u);

  const struct {
    const char* Why;
    std::string Path;
  } refused[] = {{"not a picture", text},
                 {"missing", (dir_.Path() / "gone.bmp").string()},
                 {"unknown type", File("notes.txt", "hello")},
                 {"folder", dir_.Path().string()}};
  for (const auto& file : refused) {
    // Each refused file is selected right after a good picture, so the preview must actually be
    // cleared, not merely start out empty.
    dialog_.SelectionChange(QString::fromStdString(picture));
    dialog_.SelectionChange(QString::fromStdString(file.Path));
    ExpectEmptyPreview(file.Why);
  }
  // Refusing a file in the preview shows no modal notice.
  EXPECT_TRUE(shown_.empty());  // no message on the way
}

TEST_F(OpenPictureDialogTest, ExecuteStartsEmptyAndGivesBackTheChosenFile) {
  const std::string picture = Bitmap("photo.bmp", 4, 3);
  dialog_.SelectionChange(QString::fromStdString(picture));
  dialog_.SelectFilter(7);

  // Before the modal run, Execute resets the filter to the first entry and clears the preview, but
  // the label keeps its last text.
  answer_ = [&](QDialog& Dialog) {
    EXPECT_EQ(&Dialog, &dialog_);
    EXPECT_EQ(dialog_.FilterIndex(), 0);
    EXPECT_EQ(dialog_.PaintPanel->Caption(), QString::fromUtf8("(なし)"));
    EXPECT_FALSE(dialog_.PreviewButton->isEnabled());
    EXPECT_EQ(dialog_.PictureLabel->text(), " (4x3)");  // the label keeps its last text
    dialog_.selectFile(QString::fromStdString(picture));
    return int(QDialog::Accepted);
  };
  ASSERT_TRUE(dialog_.Execute());
  EXPECT_EQ(dialog_.FileName(), picture);

  answer_ = nullptr;  // cancelled
  // A cancelled run returns false and leaves FileName at the previous choice.
  EXPECT_FALSE(dialog_.Execute());
  EXPECT_EQ(dialog_.FileName(), picture);
  // Both Execute calls went through the answerer, so two titles were recorded.
  EXPECT_EQ(shown_.size(), 2u);
}

TEST_F(OpenPictureDialogTest, ThePreviewWindowFitsThePictureWithinTheMonitor) {
  const QRect monitor = dialog_.screen()->geometry();
  // The two sizes are a small picture and a monitor-sized one.
  for (const QSize size : {QSize(16, 12), QSize(monitor.width(), monitor.height())}) {
    const std::string name = "p" + std::to_string(size.width()) + ".bmp";
    dialog_.SelectionChange(QString::fromStdString(Bitmap(name, size.width(), size.height())));
    std::optional<QSize> client;
    answer_ = [&](QDialog& Dialog) {
      auto* form = dynamic_cast<TPreviewForm*>(&Dialog);
      EXPECT_NE(form, nullptr);
      if (form == nullptr) return int(QDialog::Rejected);
      EXPECT_EQ(form->windowTitle(), QString::fromUtf8("プレビュー"));
      EXPECT_EQ(form->windowFlags() & Qt::WindowType_Mask, Qt::Tool);
      EXPECT_NE(form->minimumSize(), form->maximumSize());  // resizable
      client = form->size();
      form->show();
      const QImage shown = form->grab().toImage();
      EXPECT_EQ(shown.pixel(shown.width() / 2, shown.height() / 2), 0xFF3070B0u);
      EXPECT_NE(shown.pixel(2, 2), 0xFF3070B0u);  // the border
      // Escape closes the form, and the form's result becomes the modal answer.
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(form, &escape);
      EXPECT_FALSE(form->isVisible());
      return form->result();
    };
    dialog_.PreviewButtonClick();
    ASSERT_TRUE(client);
    // The client size is the smaller of three quarters of the monitor and the picture plus 10 on
    // each axis. A 16x12 picture gives 26x22, and a monitor-sized picture is capped at three
    // quarters of the monitor.
    EXPECT_EQ(*client, QSize(std::min(monitor.width() * 3 / 4, size.width() + 10),
                             std::min(monitor.height() * 3 / 4, size.height() + 10)));
  }
  // Selecting a file that does not exist disables the preview button again.
  dialog_.SelectionChange("/no/such/file.bmp");
  EXPECT_FALSE(dialog_.PreviewButton->isEnabled());
}

}  // namespace
}  // namespace dov
