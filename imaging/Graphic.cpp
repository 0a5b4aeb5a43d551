/*
 * Default behaviour shared by every picture type: file loading and saving open a TFileStream and
 * hand it to the virtual stream methods, the size setters and saving raise, and every change goes
 * through Changed, which marks the picture modified and fires OnChange.
 */
#include "imaging/Graphic.h"

#include "imaging/Errors.h"
#include "imaging/Messages.h"
#include "imaging/Streams.h"

namespace dov {

void TGraphic::SaveToStream(TStream&) { throw EInvalidGraphicOperation(std::string(Messages::kCannotSave)); }

void TGraphic::LoadFromFile(const std::string& FileName) {
  TFileStream stream(FileName, TFileMode::fmOpenRead);
  LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& FileName) {
  TFileStream stream(FileName, TFileMode::fmCreate);
  SaveToStream(stream);
}

void TGraphic::SetWidth(int) { throw EInvalidGraphicOperation(std::string(Messages::kCannotResize)); }
void TGraphic::SetHeight(int) { throw EInvalidGraphicOperation(std::string(Messages::kCannotResize)); }

void TGraphic::SetTransparent(bool Value) {
  // Setting the same value reports no change.
  if (Value == transparent_) return;
  transparent_ = Value;
  Changed();
}

void TGraphic::Assign(const TGraphic* Source) {
  if (Source != nullptr && Source->AssignTo(this)) return;
  // A null source is named "nil" in the message.
  throw EConvertError(Messages::CannotAssign(Source ? Source->ClassName() : "nil", ClassName()));
}

bool TGraphic::AssignTo(TGraphic*) const { return false; }

void TGraphic::SetModified(bool Value) {
  // Marking modified fires OnChange through Changed; clearing the flag is silent.
  if (Value) {
    Changed();
  } else {
    modified_ = false;
  }
}

void TGraphic::Changed() {
  modified_ = true;
  if (OnChange) OnChange(this);
}

void TGraphic::Progress(TObject* Sender, TProgressStage Stage, std::uint8_t PercentDone, bool RedrawNow, const TRect& R,
                        const std::string& Msg) {
  if (OnProgress) OnProgress(Sender, Stage, PercentDone, RedrawNow, R, Msg);
}

}  // namespace dov
