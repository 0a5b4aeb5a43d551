/*
 * TGLDPNG keeps the picture and its alpha mask in two owned bitmaps and moves them through a
 * TGLDPNGReadStream or TGLDPNGWriteStream made fresh for each call. Read and Write take a flag:
 * the public load and save pass true, so the graphic's own settings, callbacks and progress event
 * reach the stream, while ReadData and WriteData pass false and leave the stream's defaults. After
 * a read the ancillary values are copied back from the reader, and TakeOverTransparency brings the
 * graphic's transparency flag in line with the image's. A reference counter guards the format's
 * registration with TPicture.
 */
#include "imaging/png/GLDPNG.h"

#include <utility>

#include "imaging/Canvas.h"
#include "imaging/Errors.h"
#include "imaging/Picture.h"
#include "imaging/png/GLDPNGStream.h"
#include "imaging/png/GLDPNGWriteStream.h"

namespace dov {

namespace {

// Counts InitializeGLDPNGUnit calls not yet matched by FinalizeGLDPNGUnit; only the first call
// registers and only the last unregisters.
int unit_references = 0;

// Lends the graphic's progress event (when it has one) to its image while a
// read or a save runs, and gives the image its own event back however that
// ends.
class TLentProgressEvent {
 public:
  // An empty event is not lent, so the image keeps whatever event it already had.
  TLentProgressEvent(TBitmap& Image, const TProgressEvent& Event) : image_(Image), lent_(static_cast<bool>(Event)) {
    if (lent_) saved_ = std::exchange(image_.OnProgress, Event);
  }
  TLentProgressEvent(const TLentProgressEvent&) = delete;
  TLentProgressEvent& operator=(const TLentProgressEvent&) = delete;
  // Runs during unwinding too, so an exception from ReadImage or WriteImage still gives the image
  // its own event back.
  ~TLentProgressEvent() {
    if (lent_) image_.OnProgress = std::move(saved_);
  }

 private:
  TBitmap& image_;
  bool lent_;
  TProgressEvent saved_;
};

}  // namespace

TGLDPNG::TGLDPNG()
    : ModificationTime(CurrentPNGTime()),
      alpha_mask_(std::make_unique<TBitmap>()),
      image_(std::make_unique<TBitmap>()) {}

TGLDPNG::~TGLDPNG() = default;

void TGLDPNG::Read(TStream& Stream, bool OwnSettings) {
  TGLDPNGReadStream reader;
  if (OwnSettings) {
    reader.OwnerKey = Key;
    reader.SetSkipMacBinaryHeader(SkipMacBinaryHeader);
    reader.Use16BitColor = Use16BitColor;
    reader.OnGetKey = OnGetKey;
    reader.OnDecodeRow = OnDecodeRow;
  }
  // These point at the graphic's own fields whatever OwnSettings is, so the reader stores time
  // stamp, chromaticity and GIF extension in place.
  reader.TimeLocation = &ModificationTime;
  reader.ChromaticityLocation = &Chromaticity;
  reader.GIFExtensionLocation = &GIFExtension;
  // The mask of an earlier read is emptied before the reader gets it as a target; the reader's
  // SetupBitmap fills it again only for a file with alpha.
  alpha_mask_->Assign(nullptr);
  reader.AlphaTarget = alpha_mask_.get();
  {
    // Scoped to the read alone, so the image has its own event back before the values below are
    // copied.
    TLentProgressEvent lent(*image_, OwnSettings ? OnProgress : TProgressEvent{});
    // A throw here skips every line below, which is how the ancillary fields keep their old values
    // on a failed read.
    reader.ReadImage(image_.get(), Stream, 0);
  }
  HasAlpha = reader.HasAlpha();
  Comment = reader.Comment();
  BackgroundColor = reader.BackgroundColor();
  TransparencyColor = reader.TransparencyColor();
  // Taken over only with own settings, matching Write, which passes Interlaced on only then.
  if (OwnSettings) Interlaced = reader.InterlaceMethod() != 0;
  Gamma = reader.Gamma();
  PhysUnit = reader.PhysUnit();
  PixelsPerUnitX = reader.PixelsPerUnitX();
  PixelsPerUnitY = reader.PixelsPerUnitY();
  SignificantBits = reader.SignificantBits();
  BitDepth = reader.SourceDepth();
  Grayscale = reader.Grayscale();
  TakeOverTransparency();
}

void TGLDPNG::LoadFromStream(TStream& Stream) { Read(Stream, true); }

// Changed() is reported here on top of whatever TakeOverTransparency reports inside Read.
void TGLDPNG::ReadData(TStream& Stream) {
  Read(Stream, false);
  Changed();
}

void TGLDPNG::Write(TStream& Stream, bool OwnSettings) {
  TGLDPNGWriteStream writer;
  if (OwnSettings) {
    writer.SetIDATSize(IDATSize);
    writer.CompressionLevel = CompressionLevel;
    writer.FilterMode = FilterMode;
    writer.Interlace = Interlaced ? 1 : 0;
    writer.Key = Key;
    writer.StampCurrentTime = StampCurrentTime;
    writer.OnEncodeRow = OnEncodeRow;
  }
  writer.Grayscale = Grayscale;
  writer.BackgroundColor = BackgroundColor;
  writer.TransparencyColor = TransparencyColor;
  writer.Comment = Comment;
  writer.Gamma = Gamma;
  writer.PhysUnit = PhysUnit;
  writer.PixelsPerUnitX = PixelsPerUnitX;
  writer.PixelsPerUnitY = PixelsPerUnitY;
  writer.SignificantBits = SignificantBits;
  // Without HasAlpha the writer gets no mask, even when one is held from an earlier read.
  if (HasAlpha) writer.AlphaMask = alpha_mask_.get();
  writer.ModificationTime = &ModificationTime;
  writer.Chromaticity = &Chromaticity;
  writer.GIFExtension = &GIFExtension;
  // Lives to the end of Write, so the event is lent for the whole WriteImage call and returned
  // even if it throws.
  TLentProgressEvent lent(*image_, OwnSettings ? OnProgress : TProgressEvent{});
  writer.WriteImage(*image_, Stream);
}

void TGLDPNG::SaveToStream(TStream& Stream) { Write(Stream, true); }

void TGLDPNG::WriteData(TStream& Stream) {
  // An empty picture writes no bytes at all, not even a header.
  if (image_->Empty()) return;
  Write(Stream, false);
}

void TGLDPNG::TakeOverTransparency() {
  // When the flags already agree only Changed() is reported; otherwise SetTransparent runs with
  // SyncingTransparent set, so the graphic takes the image's value without writing it back to the
  // image.
  SetPaletteModified(true);
  if (Transparent() == image_->Transparent()) {
    Changed();
    return;
  }
  SyncingTransparent = 1;
  // Clears the flag on the way out, even if SetTransparent throws, so later SetTransparent calls
  // reach the image again.
  struct TClear {
    std::uint8_t& Flag;
    ~TClear() { Flag = 0; }
  } clear{SyncingTransparent};
  SetTransparent(image_->Transparent());
}

void TGLDPNG::SetTransparent(bool Value) {
  // While syncing the image is the source of the value and is left alone; at other times the image
  // changes first, then the graphic.
  if (SyncingTransparent == 0 && image_->Transparent() != Value) image_->SetTransparent(Value);
  TGraphic::SetTransparent(Value);
}

void TGLDPNG::SetWidth(int Value) {
  if (!image_->Empty()) image_->SetWidth(Value);
  if (!alpha_mask_->Empty()) alpha_mask_->SetWidth(Value);
  Changed();
}

void TGLDPNG::SetHeight(int Value) {
  if (!image_->Empty()) image_->SetHeight(Value);
  if (!alpha_mask_->Empty()) alpha_mask_->SetHeight(Value);
  Changed();
}

void TGLDPNG::SetPalette(std::span<const TRGBQuad> Entries) {
  image_->SetPalette(Entries);
  Changed();
}

void TGLDPNG::Draw(TCanvas& Canvas, const TRect& Rect) { Canvas.StretchDraw(Rect, *image_); }

void TGLDPNG::Assign(const TGraphic* Source) {
  if (const auto* png = dynamic_cast<const TGLDPNG*>(Source)) {
    // Self-assignment returns before TakeOverTransparency, so nothing is reported.
    if (png == this) return;
    image_->Assign(png->image_.get());
    alpha_mask_->Assign(png->alpha_mask_.get());
    CompressionLevel = png->CompressionLevel;
    FilterMode = png->FilterMode;
    IDATSize = png->IDATSize;
    Interlaced = png->Interlaced;
    Grayscale = png->Grayscale;
    Comment = png->Comment;
    BackgroundColor = png->BackgroundColor;
    TransparencyColor = png->TransparencyColor;
    Gamma = png->Gamma;
    SignificantBits = png->SignificantBits;
    PhysUnit = png->PhysUnit;
    PixelsPerUnitX = png->PixelsPerUnitX;
    PixelsPerUnitY = png->PixelsPerUnitY;
    StampCurrentTime = png->StampCurrentTime;
    ModificationTime = png->ModificationTime;
    Chromaticity = png->Chromaticity;
  } else if (Source != nullptr) {
    image_->Assign(Source);
    // The mask of the last file read belongs to its picture, not this one.
    alpha_mask_->Assign(nullptr);
    HasAlpha = false;
  } else {
    TGraphic::Assign(Source);
  }
  // Reached by all three cases above.
  TakeOverTransparency();
}

void TGLDPNG::AssignWithAlpha(const TBitmap& Image, const TBitmap& AlphaMask) {
  image_->Assign(&Image);
  alpha_mask_->Assign(&AlphaMask);
  HasAlpha = true;
  TakeOverTransparency();
}

bool TGLDPNG::AssignTo(TGraphic* Destination) const {
  // Only the image is handed over; the alpha mask is not passed on.
  if (Destination == nullptr) return TGraphic::AssignTo(Destination);
  Destination->Assign(image_.get());
  return true;
}

void InitializeGLDPNGUnit() {
  // Post-increment: only the call that finds the counter at zero registers.
  if (unit_references++ > 0) return;
  TPicture::RegisterFileFormat("PNG", "PNG Format", GraphicClassOf<TGLDPNG>());
}

void FinalizeGLDPNGUnit() {
  // An unmatched call (counter already zero) does nothing; only the call that brings it to zero
  // unregisters.
  if (unit_references == 0 || --unit_references > 0) return;
  TPicture::UnregisterGraphicClass(GraphicClassOf<TGLDPNG>());
}

}  // namespace dov
