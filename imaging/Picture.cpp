/*
 * Maps file-name extensions to picture classes and holds one loaded picture. LoadPictureFile takes
 * the extension, looks it up in the shared registry, creates an instance of the class, routes its
 * progress to this holder and reads the file. Hold then takes ownership and hooks the graphic's
 * change event, so later changes and the swap itself reach OnChange. Both hooks capture this
 * holder, which is why TakeOver rewires them when a graphic moves between holders.
 */
#include "imaging/Picture.h"

#include <algorithm>

#include "imaging/Bitmap.h"
#include "imaging/Errors.h"
#include "imaging/Messages.h"
#include "imaging/PictureFormats.h"
#include "imaging/Streams.h"

namespace dov {
namespace {

// Folds only ASCII A to Z, so "JPG" matches "jpg" but bytes of other letters are compared exactly.
std::string LowerCase(std::string_view Text) {
  std::string lower(Text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
  return lower;
}

}  // namespace

// The built-ins land at the front of entries_, so any later entry with the same extension wins
// FindPictureClass's backward search.
TFileFormatsList::TFileFormatsList() { RegisterBuiltInPictureTypes(*this); }

void TFileFormatsList::RegisterPictureType(std::string_view Extension, std::string_view Description,
                                           const TGraphicClass* GraphicClass) {
  entries_.push_back(TFileFormat{LowerCase(Extension), std::string(Description), GraphicClass});
}

const TGraphicClass* TFileFormatsList::FindPictureClass(std::string_view Extension) const {
  if (Extension.empty()) return nullptr;
  const std::string wanted = LowerCase(Extension);
  // Searched newest first: a class registered for "bmp" after the built-in shadows it, and
  // unregistering that class exposes the built-in again.
  for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry)
    if (entry->Extension == wanted) return entry->GraphicClass;
  return nullptr;
}

void TFileFormatsList::UnregisterGraphicClass(const TGraphicClass* GraphicClass) {
  // Entries are matched by class pointer, so each extension registered for that class goes.
  std::erase_if(entries_, [GraphicClass](const TFileFormat& entry) { return entry.GraphicClass == GraphicClass; });
}

TFileFormatsList& FileFormats() {
  static TFileFormatsList registry;
  return registry;
}

std::string ExtractPictureExtension(std::string_view FileName) {
  // When the last separator found is not a dot, the final path part has none: "dir.x/pic" gives
  // "", "dir/pic.JPG" gives "JPG", "pic." gives "".
  const std::size_t found = FileName.find_last_of("./\\:");
  if (found == std::string_view::npos || FileName[found] != '.') return {};
  return std::string(FileName.substr(found + 1));
}

TPicture::~TPicture() = default;

void TPicture::LoadPictureFile(const std::string& FileName) {
  const std::string extension = ExtractPictureExtension(FileName);
  const TGraphicClass* graphic_class = FileFormats().FindPictureClass(extension);
  // Raised before any graphic exists or the file is opened, so the held picture is unchanged.
  if (graphic_class == nullptr) throw EInvalidGraphic(Messages::UnknownExtension(extension));

  std::unique_ptr<TGraphic> graphic = graphic_class->Create();
  // Wired before loading so progress reported while reading reaches OnProgress.
  ForwardProgress(*graphic);
  {
    // Scoped so the file is closed before Hold notifies; if loading throws, the new graphic is
    // destroyed and graphic_ stays as it was.
    TFileStream stream(FileName, TFileMode::fmOpenRead);
    graphic->LoadFromStream(stream);
  }
  Hold(std::move(graphic));
}

void TPicture::TakeOver(TPicture& Source) {
  if (Source.graphic_ == nullptr) return;
  ForwardProgress(*Source.graphic_);
  // Source.graphic_ is left null, and Source's own OnChange is not fired.
  Hold(std::move(Source.graphic_));
}

void TPicture::ForwardProgress(TGraphic& Graphic) {
  Graphic.OnProgress = [this](TObject* Sender, TProgressStage Stage, std::uint8_t Percent, bool RedrawNow,
                              const TRect& R, const std::string& Msg) {
    if (OnProgress) OnProgress(Sender, Stage, Percent, RedrawNow, R, Msg);
  };
}

void TPicture::Clear() {
  graphic_.reset();
  // Notifies even when nothing was held.
  Changed();
}

void TPicture::Hold(std::unique_ptr<TGraphic> Graphic) {
  graphic_ = std::move(Graphic);
  // The previous graphic was destroyed by the assignment above, before this new hook is set.
  graphic_->OnChange = [this](TObject*) { Changed(); };
  Changed();
}

void TPicture::Changed() {
  if (OnChange) OnChange(this);
}

}  // namespace dov
