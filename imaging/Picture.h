// The picture-type registry and the picture holder. A file's type is chosen
// by its file-name extension alone.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/Graphic.h"

namespace dov {

struct TFileFormat {
  std::string Extension;  // without the dot, lower case
  std::string Description;
  const TGraphicClass* GraphicClass;
};

class TFileFormatsList {
 public:
  // Starts with the built-in types: wmf, emf, ico, bmp.
  TFileFormatsList();

  // Appends an entry; the extension is stored lower-cased.
  void RegisterPictureType(std::string_view Extension, std::string_view Description, const TGraphicClass* GraphicClass);
  // The class of the most recently registered entry whose extension equals
  // Extension without regard to case; null for none (also for "").
  const TGraphicClass* FindPictureClass(std::string_view Extension) const;
  // Removes every entry of the class.
  void UnregisterGraphicClass(const TGraphicClass* GraphicClass);

  const std::vector<TFileFormat>& Entries() const { return entries_; }

 private:
  std::vector<TFileFormat> entries_;
};

// The one registry of the program, made on first use.
TFileFormatsList& FileFormats();

// The extension of a file name without its dot, as typed: the text after the
// last "." that comes after every "/", "\" and ":"; empty when there is none.
std::string ExtractPictureExtension(std::string_view FileName);

// Holds at most one picture and tells its owner of changes.
class TPicture : public TObject {
 public:
  TPicture() = default;
  TPicture(const TPicture&) = delete;
  TPicture& operator=(const TPicture&) = delete;
  ~TPicture() override;
  const char* ClassName() const override { return "TPicture"; }

  TGraphic* Graphic() const { return graphic_.get(); }
  int Width() const { return graphic_ ? graphic_->Width() : 0; }
  int Height() const { return graphic_ ? graphic_->Height() : 0; }

  // Loads the file by its extension and, only on success, holds the new
  // picture in place of the old one. Raises EInvalidGraphic for an extension
  // without a type, EFOpenError for a file that cannot be opened, and
  // whatever the picture type raises for its data.
  void LoadPictureFile(const std::string& FileName);
  // Drops the picture.
  void Clear();
  // Holds the picture Source holds in place of its own; Source is left
  // empty. Nothing happens when Source holds none.
  void TakeOver(TPicture& Source);

  static void RegisterFileFormat(std::string_view Extension, std::string_view Description,
                                 const TGraphicClass* GraphicClass) {
    FileFormats().RegisterPictureType(Extension, Description, GraphicClass);
  }
  static void UnregisterGraphicClass(const TGraphicClass* GraphicClass) {
    FileFormats().UnregisterGraphicClass(GraphicClass);
  }

  TNotifyEvent OnChange;
  TProgressEvent OnProgress;

 private:
  void Hold(std::unique_ptr<TGraphic> Graphic);
  // The graphic's progress reaches this holder's OnProgress.
  void ForwardProgress(TGraphic& Graphic);
  void Changed();

  std::unique_ptr<TGraphic> graphic_;
};

}  // namespace dov
