/*
 * TIcon answers as an empty picture: loading reads nothing, its size is 0, it has no images,
 * ChosenImage is -1 and Image and Mask are null.
 */
#include "imaging/Icon.h"

namespace dov {
TIcon::TIcon() = default;
TIcon::~TIcon() = default;
void TIcon::LoadFromStream(TStream&) {}
bool TIcon::Empty() const { return true; }
int TIcon::Width() const { return 0; }
int TIcon::Height() const { return 0; }
void TIcon::Draw(TCanvas&, const TRect&) {}
int TIcon::IconType() const { return 0; }
int TIcon::ImageCount() const { return 0; }
int TIcon::ChosenImage() const { return -1; }
const TBitmap* TIcon::Image() const { return nullptr; }
const TBitmap* TIcon::Mask() const { return nullptr; }
// Defers to TGraphic::Assign, which succeeds only when the source's AssignTo accepts.
void TIcon::Assign(const TGraphic* Source) { TGraphic::Assign(Source); }
void TIcon::ImageNeeded() const {}
}  // namespace dov
