// TOpenPictureDialog: the open-file dialog of the menu window, with a preview
// of the selected picture beside the file list. Its filter is given in the
// classic "description|patterns|description|patterns" form, where a pattern
// list holds ";"-separated wildcards matched without regard to case and
// "*.*" stands for every file, names without a dot included.
#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QToolButton>
#include <string>
#include <vector>

#include "imaging/Picture.h"

namespace dov {

// One entry of a filter: the text the filter list shows and its wildcards.
struct TFilterEntry {
  QString Description;
  QStringList Patterns;
};

// The entries of a classic filter text, in order. A description without a
// pattern list after it is dropped; empty patterns are skipped.
std::vector<TFilterEntry> ParseFilter(const QString& Filter);
// Whether FileName (a name without its folder) matches Pattern: "*" stands
// for any run of characters, "?" for one, letters match in either case, and
// "*.*" matches every name.
bool MatchesFilePattern(const QString& FileName, const QString& Pattern);
// Whether FileName matches any of the entry's patterns.
bool MatchesFilterEntry(const QString& FileName, const TFilterEntry& Entry);

// The folder the dialog opens in: that of CurrentPicture (the picture shown,
// or remembered) when the folder exists, else the user's pictures folder
// (the XDG user folder), else the home folder.
QString OpenPictureStartFolder(const std::string& CurrentPicture);

// Where a picture of PictureSize is drawn inside Area: as large as fits with
// its aspect kept, centred. Empty for a picture without pixels.
QRect FitPictureRect(QSize PictureSize, const QRect& Area);

// A bevelled panel showing a picture scaled to fit, aspect kept, centred;
// with no picture it shows its caption instead.
class TPreviewImage : public QFrame {
 public:
  explicit TPreviewImage(QWidget* Parent);

  // The holder whose picture is shown (it must outlive the panel; null for
  // none).
  void SetPicture(const TPicture* Picture);
  const QString& Caption() const { return caption_; }
  void SetCaption(const QString& Caption);

 protected:
  void paintEvent(QPaintEvent* Event) override;

 private:
  const TPicture* picture_ = nullptr;
  QString caption_;
};

// The modal window that shows the preview picture larger: resizable, centred
// on the screen, closed by Esc.
class TPreviewForm : public QDialog {
 public:
  TPreviewForm(QWidget* Owner, const TPicture& Picture);

  QWidget* Panel;  // the window-coloured border around the picture
  TPreviewImage* Image;

 protected:
  void showEvent(QShowEvent* Event) override;
};

class TPictureFilterModel;

class TOpenPictureDialog : public QFileDialog {
 public:
  explicit TOpenPictureDialog(QWidget* AOwner);
  ~TOpenPictureDialog() override;

  // Sets the filter from its classic text; the filter list shows the
  // descriptions unchanged and the first entry is selected.
  void SetFilter(const std::string& Filter);
  const std::vector<TFilterEntry>& FilterEntries() const { return filter_entries_; }
  // Selects a filter entry by its place in the list (from 0).
  void SelectFilter(int Index);
  int FilterIndex() const { return filter_index_; }

  // Runs the dialog modally with the first filter entry selected and an empty
  // preview; true when the user chose a file, whose full name FileName then
  // gives.
  bool Execute();
  const std::string& FileName() const { return file_name_; }

  // The selected name changed: previews the file when it is a picture.
  void SelectionChange(const QString& Path);
  // Shows the preview picture in its own modal window.
  void PreviewButtonClick();

  const TPicture& PreviewPicture() const { return preview_picture_; }

  QWidget* PicturePanel;
  QLabel* PictureLabel;
  TPreviewImage* PaintPanel;
  QToolButton* PreviewButton;

 private:
  void BuildPicturePanel();
  void FilterSelected(const QString& Description);
  void ApplyFilterEntry(int Index);
  void ClearPreview();
  void ShowPreview();
  void ShowNoPreview();

  TPictureFilterModel* filter_model_;
  std::vector<TFilterEntry> filter_entries_;
  int filter_index_ = -1;
  TPicture preview_picture_;
  std::string previewed_name_;
  std::string file_name_;
};

}  // namespace dov
