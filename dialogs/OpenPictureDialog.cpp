/*
 * A non-native file dialog for choosing one existing picture, with a preview panel on its right
 * and a larger preview window. Classic "description|patterns" filter strings are parsed into
 * entries. Choosing an entry empties the file system model's own name filters and hands the entry
 * to a proxy model, which matches file names without regard to case and lets every folder through.
 * Moving the selection loads the file into a single preview picture, which the panel and the
 * preview window both draw. Execute resets the preview and the filter before each modal run and
 * keeps the chosen name.
 */
#include "dialogs/OpenPictureDialog.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QStandardPaths>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <optional>

#include "config/PomeliConfig.h"
#include "toolkit/Forms.h"
#include "toolkit/QtCanvas.h"

namespace dov {
namespace {

constexpr QChar kFilterSeparator = u'|';
constexpr QChar kPatternSeparator = u';';
constexpr QChar kAnyRun = u'*';
constexpr QChar kAnyOne = u'?';
const QString kEveryFile = QStringLiteral("*.*");

constexpr const char* kNoPicture = "(なし)";
constexpr const char* kPictureLabelEmpty = "画像:";
constexpr const char* kPictureSizeFormat = " (%1x%2)";
constexpr const char* kPreviewHint = "プレビュー";
constexpr const char* kPreviewCaption = "プレビュー";

constexpr int kPicturePanelWidth = 160;
constexpr int kPicturePanelSpacing = 4;
constexpr QSize kPreviewButtonSize(23, 22);

constexpr int kPreviewBorder = 5;
constexpr QSize kPreviewFormDesignedSize(200, 200);
// The preview window takes at most three quarters of the monitor each way.
constexpr int kMonitorShareNumerator = 3;
constexpr int kMonitorShareDenominator = 4;

// Wildcard match of folded text: "*" any run, "?" any one character. A "*"
// that fails to lead to a match is retried one character further on, so the
// work stays proportional to the lengths multiplied, never exponential.
bool MatchesWildcards(QStringView Name, QStringView Pattern) {
  qsizetype name_at = 0;
  qsizetype pattern_at = 0;
  qsizetype star_at = -1;
  qsizetype star_name_at = 0;
  // Example: for "a.jpg" against "*.jpg", the star is noted at name position 0. The "." then fails
  // against "a", so the star takes in the "a" and matching restarts at position 1, where ".jpg"
  // matches to the end.
  while (name_at < Name.size()) {
    if (pattern_at < Pattern.size() && Pattern[pattern_at] == kAnyRun) {
      star_at = pattern_at++;
      star_name_at = name_at;
    } else if (pattern_at < Pattern.size() &&
               (Pattern[pattern_at] == kAnyOne || Pattern[pattern_at] == Name[name_at])) {
      ++pattern_at;
      ++name_at;
    } else if (star_at >= 0) {
      // Backtrack: the last star takes in one more character, and the pattern resumes just after
      // that star.
      pattern_at = star_at + 1;
      name_at = ++star_name_at;
    } else {
      return false;
    }
  }
  while (pattern_at < Pattern.size() && Pattern[pattern_at] == kAnyRun) ++pattern_at;
  return pattern_at == Pattern.size();
}

}  // namespace

// Lets through every folder and the files the selected filter entry matches.
// The file system model below accepts everything, since its own name filters
// cannot express the classic patterns.
class TPictureFilterModel : public QSortFilterProxyModel {
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

  void SetEntry(std::optional<TFilterEntry> Entry) {
    entry_ = std::move(Entry);
    // The view asks filterAcceptsRow again for every row.
    invalidateFilter();
  }

 protected:
  bool filterAcceptsRow(int SourceRow, const QModelIndex& SourceParent) const override {
    // With no entry, or with a source model that is not a file system model, every row passes.
    if (!entry_) return true;
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (files == nullptr) return true;
    const QModelIndex index = files->index(SourceRow, 0, SourceParent);
    // Folders always pass, so the user can move between folders whatever filter is chosen.
    return files->isDir(index) || MatchesFilterEntry(files->fileName(index), *entry_);
  }

 private:
  std::optional<TFilterEntry> entry_;
};

std::vector<TFilterEntry> ParseFilter(const QString& Filter) {
  const QStringList parts = Filter.split(kFilterSeparator);
  std::vector<TFilterEntry> entries;
  // Parts are taken in pairs. A trailing description with no patterns is dropped, so "A|*.a|B"
  // gives one entry.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    TFilterEntry entry{parts[i], {}};
    for (const QString& pattern : parts[i + 1].split(kPatternSeparator, Qt::SkipEmptyParts)) {
      const QString trimmed = pattern.trimmed();
      // Blank patterns are dropped, so "*.jpg; ;*.bmp" gives two patterns.
      if (!trimmed.isEmpty()) entry.Patterns << trimmed;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool MatchesFilePattern(const QString& FileName, const QString& Pattern) {
  // "*.*" accepts every name, including names without a dot such as "README", which the wildcard
  // match would reject.
  if (Pattern == kEveryFile) return true;
  // Both sides are case-folded, so "PHOTO.JPG" matches "*.jpg".
  return MatchesWildcards(FileName.toCaseFolded(), Pattern.toCaseFolded());
}

bool MatchesFilterEntry(const QString& FileName, const TFilterEntry& Entry) {
  return std::ranges::any_of(Entry.Patterns,
                             [&FileName](const QString& Pattern) { return MatchesFilePattern(FileName, Pattern); });
}

QString OpenPictureStartFolder(const std::string& CurrentPicture) {
  // An empty name, or a picture whose folder no longer exists, falls through to Pictures and then
  // to the home folder.
  if (!CurrentPicture.empty()) {
    const QFileInfo picture(ToQString(CurrentPicture));
    if (picture.absoluteDir().exists()) return picture.absolutePath();
  }
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (!pictures.isEmpty() && QFileInfo(pictures).isDir()) return pictures;
  return QDir::homePath();
}

QRect FitPictureRect(QSize PictureSize, const QRect& Area) {
  // Returns an empty rect for a zero or negative picture size or an empty area; paintEvent then
  // draws nothing.
  if (PictureSize.width() <= 0 || PictureSize.height() <= 0 || Area.isEmpty()) return {};
  // Example: a 1000×1 picture in a 100×100 area scales to 100×0, and expandedTo turns that into
  // 100×1, so a very thin picture is never lost. A 400×200 picture in the same area becomes 100×50
  // and is placed at (0,25).
  const QSize fitted = PictureSize.scaled(Area.size(), Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
  QRect placed(QPoint(0, 0), fitted);
  placed.moveCenter(Area.center());
  return placed;
}

TPreviewImage::TPreviewImage(QWidget* Parent) : QFrame(Parent) { setFrameStyle(QFrame::Panel | QFrame::Sunken); }

void TPreviewImage::SetPicture(const TPicture* Picture) {
  picture_ = Picture;
  update();
}

void TPreviewImage::SetCaption(const QString& Caption) {
  caption_ = Caption;
  update();
}

void TPreviewImage::paintEvent(QPaintEvent* Event) {
  QFrame::paintEvent(Event);
  const QRect area = contentsRect();
  TGraphic* graphic = picture_ ? picture_->Graphic() : nullptr;
  // With no picture, or an empty one, the caption is drawn centred in the frame.
  if (graphic == nullptr) {
    QPainter painter(this);
    painter.drawText(area, Qt::AlignCenter, caption_);
    return;
  }
  const QRect target = FitPictureRect(QSize(graphic->Width(), graphic->Height()), area);
  if (target.isEmpty()) return;
  TQtCanvas canvas(this);
  canvas.Painter().setClipRect(area);
  // The preview scales as the photo stand does.
  canvas.SmoothScaling = Config != nullptr && Config->Smoothing;
  // A picture whose data fails only when it is drawn leaves the preview
  // blank: the preview never reports errors.
  try {
    // right()+1 and bottom()+1 turn QRect's inclusive right and bottom into edges one past the
    // last pixel.
    graphic->Draw(canvas, Rect(target.left(), target.top(), target.right() + 1, target.bottom() + 1));
  } catch (const std::exception&) {
  }
}

TPreviewForm::TPreviewForm(QWidget* Owner, const TPicture& Picture) : QDialog(Owner, Qt::Tool) {
  Panel = new QWidget(this);
  Panel->setAutoFillBackground(true);
  QPalette window_colour = Panel->palette();
  // The panel is filled with the palette's base colour instead of the window colour.
  window_colour.setColor(QPalette::Window, window_colour.color(QPalette::Base));
  Panel->setPalette(window_colour);
  Image = new TPreviewImage(Panel);
  Image->setFrameStyle(QFrame::NoFrame);
  Image->SetPicture(&Picture);

  auto* panel_layout = new QVBoxLayout(Panel);
  panel_layout->setContentsMargins(kPreviewBorder, kPreviewBorder, kPreviewBorder, kPreviewBorder);
  panel_layout->addWidget(Image);
  auto* form_layout = new QVBoxLayout(this);
  form_layout->setContentsMargins(0, 0, 0, 0);
  form_layout->addWidget(Panel);

  setWindowTitle(ToQString(kPreviewCaption));
  ApplyFormStyle(*this);
  // The client area holds the picture and its two borders, within three
  // quarters of the monitor; the window manager's frame lies outside it.
  QSize client = kPreviewFormDesignedSize;
  // A width of 0 means no picture is loaded, so the designed 200×200 size is kept.
  if (Picture.Width() > 0) {
    const QRect monitor = screen() ? screen()->geometry() : QRect(QPoint(0, 0), kPreviewFormDesignedSize);
    // Example: a 300×200 picture on a 1920×1080 monitor gives min(1440, 310) × min(810, 210) =
    // 310×210, while a 4000×3000 picture is capped at 1440×810.
    client = QSize(std::min(monitor.width() * kMonitorShareNumerator / kMonitorShareDenominator,
                            Picture.Width() + 2 * kPreviewBorder),
                   std::min(monitor.height() * kMonitorShareNumerator / kMonitorShareDenominator,
                            Picture.Height() + 2 * kPreviewBorder));
  }
  resize(client);
}

void TPreviewForm::showEvent(QShowEvent* Event) {
  CenterOnScreen(*this);
  QDialog::showEvent(Event);
}

TOpenPictureDialog::TOpenPictureDialog(QWidget* AOwner) : QFileDialog(AOwner) {
  // Only the non-native dialog uses the proxy model and exposes a layout that the picture panel
  // can join.
  setOption(QFileDialog::DontUseNativeDialog);
  setFileMode(QFileDialog::ExistingFile);
  setAcceptMode(QFileDialog::AcceptOpen);
  filter_model_ = new TPictureFilterModel(this);
  setProxyModel(filter_model_);
  BuildPicturePanel();
  ApplyFormStyle(*this);

  connect(this, &QFileDialog::currentChanged, this, &TOpenPictureDialog::SelectionChange);
  // The user's choice reaches the file system model's name filters first;
  // this runs after that and lets the classic patterns decide instead.
  connect(this, &QFileDialog::filterSelected, this, &TOpenPictureDialog::FilterSelected);
  // ClearPreview uses PaintPanel and PreviewButton, so it must run after BuildPicturePanel.
  ClearPreview();
}

TOpenPictureDialog::~TOpenPictureDialog() = default;

void TOpenPictureDialog::BuildPicturePanel() {
  PicturePanel = new QWidget(this);
  PicturePanel->setFixedWidth(kPicturePanelWidth);
  PictureLabel = new QLabel(PicturePanel);
  PreviewButton = new QToolButton(PicturePanel);
  PreviewButton->setToolTip(ToQString(kPreviewHint));
  PreviewButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
  PreviewButton->setFixedSize(kPreviewButtonSize);
  connect(PreviewButton, &QToolButton::clicked, this, &TOpenPictureDialog::PreviewButtonClick);
  PaintPanel = new TPreviewImage(PicturePanel);
  PaintPanel->SetPicture(&preview_picture_);

  auto* label_row = new QHBoxLayout;
  label_row->addWidget(PictureLabel, 1);
  label_row->addWidget(PreviewButton);
  auto* panel_layout = new QVBoxLayout(PicturePanel);
  panel_layout->setContentsMargins(kPicturePanelSpacing, 0, 0, 0);
  panel_layout->addLayout(label_row);
  panel_layout->addWidget(PaintPanel, 1);

  // The dialog's own widgets sit in a grid; the panel takes a column of its
  // own on the right, over every row.
  if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
    // columnCount() is the index of a new column, and the panel spans all rowCount() rows.
    grid->addWidget(PicturePanel, 0, grid->columnCount(), grid->rowCount(), 1);
  }
}

void TOpenPictureDialog::SetFilter(const std::string& Filter) {
  filter_entries_ = ParseFilter(ToQString(Filter));
  QStringList descriptions;
  for (const TFilterEntry& entry : filter_entries_) descriptions << entry.Description;
  setNameFilters(descriptions);
  // An empty filter list leaves no entry in effect, so every file is shown.
  SelectFilter(0);
}

void TOpenPictureDialog::SelectFilter(int Index) {
  if (Index >= 0 && Index < static_cast<int>(filter_entries_.size()))
    selectNameFilter(filter_entries_[static_cast<std::size_t>(Index)].Description);
  // An index out of range selects nothing in the list and clears the entry, so every file passes.
  ApplyFilterEntry(Index);
}

void TOpenPictureDialog::FilterSelected(const QString& Description) {
  // Duplicate descriptions map to the first entry with that description; an unknown description
  // gives -1, which shows every file.
  const auto found = std::ranges::find(filter_entries_, Description, &TFilterEntry::Description);
  ApplyFilterEntry(found == filter_entries_.end() ? -1 : static_cast<int>(found - filter_entries_.begin()));
}

void TOpenPictureDialog::ApplyFilterEntry(int Index) {
  // Emptying the model's own name filters leaves the proxy as the only filter.
  if (auto* files = qobject_cast<QFileSystemModel*>(filter_model_->sourceModel())) files->setNameFilters({});
  const bool known = Index >= 0 && Index < static_cast<int>(filter_entries_.size());
  filter_index_ = known ? Index : -1;
  filter_model_->SetEntry(known ? std::optional(filter_entries_[static_cast<std::size_t>(Index)]) : std::nullopt);
}

bool TOpenPictureDialog::Execute() {
  // Each run starts with an empty preview and the first filter entry, whatever the previous run
  // left.
  ClearPreview();
  SelectFilter(0);
  const int answer = ShowModal(*this);
  // The file name's completion list stays open when Enter took a name
  // from it; it goes with the dialog.
  if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  // On false, FileName still returns the previous choice.
  if (answer != QDialog::Accepted) return false;
  const QStringList chosen = selectedFiles();
  if (chosen.isEmpty()) return false;
  file_name_ = FromQString(chosen.first());
  return true;
}

void TOpenPictureDialog::SelectionChange(const QString& Path) {
  const std::string name = FromQString(Path);
  // A repeated signal for the same path skips reloading it. ClearPreview forgets the name, so the
  // same file is loaded afresh in the next run.
  if (name == previewed_name_) return;
  previewed_name_ = name;
  // Folders and paths that no longer exist go straight to the empty state.
  if (QFileInfo(Path).isFile()) {
    try {
      preview_picture_.LoadPictureFile(name);
      ShowPreview();
      return;
    } catch (const std::exception&) {
      // Not a picture: the preview shows its empty state, without a word.
    }
  }
  ShowNoPreview();
}

void TOpenPictureDialog::PreviewButtonClick() {
  // The form draws preview_picture_ through a pointer and lives on the stack only for its modal
  // run.
  TPreviewForm form(this, preview_picture_);
  ShowModal(form);
}

void TOpenPictureDialog::ClearPreview() {
  preview_picture_.Clear();
  PaintPanel->SetCaption(ToQString(kNoPicture));
  PreviewButton->setEnabled(false);
  previewed_name_.clear();
}

void TOpenPictureDialog::ShowPreview() {
  // Gives a label such as " (640x480)".
  PictureLabel->setText(ToQString(kPictureSizeFormat).arg(preview_picture_.Width()).arg(preview_picture_.Height()));
  PreviewButton->setEnabled(true);
  PaintPanel->SetCaption(QString());
  PaintPanel->update();
}

void TOpenPictureDialog::ShowNoPreview() {
  PictureLabel->setText(ToQString(kPictureLabelEmpty));
  PreviewButton->setEnabled(false);
  // Clearing the picture keeps both the panel and the preview window from drawing the previous
  // file.
  preview_picture_.Clear();
  PaintPanel->SetCaption(ToQString(kNoPicture));
}

}  // namespace dov
