#include "imaging/Metafile.h"

namespace dov {
void TMetafile::LoadFromStream(TStream&) {}
int TMetafile::Width() const { return 0; }
int TMetafile::Height() const { return 0; }
void TMetafile::SetWidth(int) {}
void TMetafile::SetHeight(int) {}
void TMetafile::Draw(TCanvas&, const TRect&) {}
void TMetafile::Assign(const TGraphic* Source) { TGraphic::Assign(Source); }
}  // namespace dov
