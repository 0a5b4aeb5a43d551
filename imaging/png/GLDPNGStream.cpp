// The chunk walk of the PNG reader: the signature, the chunk loop, the
// header, the ancillary chunks and what the transparency they give means for
// the picture. The image data is read in GLDPNGImageData.cpp.
#include "imaging/png/GLDPNGStream.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "imaging/Messages.h"
#include "imaging/png/GLDPNGStreamImpl.h"

namespace dov {

namespace {

using namespace PNGChunks;
using namespace PNGColourTypes;
using namespace png_reader;

// Width and height (4 bytes each) plus depth, colour type, compression, filter and interlace (1
// byte each): exactly what ReadHeader reads.
constexpr int kHeaderLength = 13;
// Four bytes per value; DispatchChunk reads cHRM only when the chunk has exactly this length, so
// ReadChromaticity never reads past it.
constexpr int kChromaticityLength = kChromaticityValues * 4;
// A two-byte year followed by month, day, hour, minute and second, one byte each.
constexpr int kTimeLength = 7;
constexpr int kPrivateValueLength = 4;
constexpr int kGreySampleLength = 2;
constexpr int kColourSamplesLength = 6;
constexpr int kGammaLength = 4;
// Two four-byte pixel counts and one unit byte.
constexpr int kPhysicalSizeLength = 9;
// One byte each for red, green and blue; ReadSignificantBits reads a fourth for alpha when the
// file has an alpha channel.
constexpr int kSignificantColourLength = 3;
// The file stores gamma as an integer times 100000, so 45455 reads as 0.45455.
constexpr double kGammaScale = 100000.0;

// With the alpha bit clear, the kind is the low three bits; with it set, the low two, so PNG type
// 6 gives kind 2 and type 4 gives kind 0.
constexpr int kColourTypeMask = 7;
constexpr int kColourKindMask = 3;

// Default for palette entries that tRNS does not cover; EvaluatePaletteTransparency counts these.
constexpr std::uint8_t kOpaque = 255;

constexpr int kProgressBytesPercent = 30;

constexpr const char* kNotPNG = "PNG LoadStream: Not PNG Format";
constexpr const char* kTwoHeaders = "Read Header(PNG): appear two IHDR";
constexpr const char* kBadColourType = "Read Header(PNG): Error ColorType";
constexpr const char* kBadCompression = "Read Header(PNG): not support Compression";
constexpr const char* kBadFilter = "Read Header(PNG): not supprt Filter";
constexpr const char* kBadInterlace = "Read Header(PNG): not interlace type";

}  // namespace

TGLDPNGReadStream::TGLDPNGReadStream() {
  inflate_.Owner = this;
  inflate_.Feed = &TGLDPNGReadStream::FeedImageData;
}

TGLDPNGReadStream::~TGLDPNGReadStream() = default;

// Clears every per-image field so one reader can decode several streams. The caller's time,
// GIF-extension and chromaticity blocks are zeroed, so a file without those chunks leaves zeros
// rather than the last file's values.
void TGLDPNGReadStream::ResetState() {
  alpha_bitmap_ = nullptr;
  has_alpha_ = false;
  alpha_channel_ = false;
  grayscale_ = false;
  interlace_method_ = 0;
  colour_kind_ = -1;
  bit_depth_ = 0;
  key_.clear();
  palette_alpha_pending_ = false;
  background_color_ = clNone;
  transparency_color_ = clNone;
  significant_bits_ = 0;
  gamma_ = 0;
  // Entries past the tRNS data must read as opaque, both for the single-entry test and for the
  // alpha mask.
  transparency_table_.fill(kOpaque);
  if (TimeLocation != nullptr) *TimeLocation = TPNGTime{};
  if (GIFExtensionLocation != nullptr) GIFExtensionLocation->fill(0);
  if (ChromaticityLocation != nullptr) ChromaticityLocation->fill(0);
  source_depth_ = 0;
  chunk_flags_ = 0;
  chunk_remaining_ = 0;
  chunk_type_ = 0;
}

// A short stream or a stop counts as "not PNG", just as a signature mismatch does.
void TGLDPNGReadStream::CheckSignatureBytes() {
  std::array<std::uint8_t, kSignature.size()> bytes{};
  ReadBlock(bytes);
  if (EndOfData() || Stopped() || bytes != kSignature) throw EGLDPNG(kNotPNG);
}

// The order matters. State is reset before the signature and the chunks are read. Transparency is
// applied only after the walk, because tRNS may come before or after the image data.
void TGLDPNGReadStream::Decode() {
  ProgressBegin();
  ProgressStage(TProgressMode::ByBytes, 0, kProgressBytesPercent);
  ResetState();
  if (check_signature_) CheckSignatureBytes();
  {
    // The destructor also runs when a chunk handler throws, so the image state is released on
    // every way out of the walk.
    struct TRelease {
      TGLDPNGReadStream& Reader;
      ~TRelease() { Reader.ReleaseImageState(); }
    } release{*this};
    ChunkLoop();
  }
  // A fully transparent palette entry or a single colour makes the bitmap
  // transparent; an unevaluated table (no image data came) does not.
  if (bitmap_ != nullptr && !EndOfData() && !Stopped() && !has_alpha_ && transparency_color_ != clNone &&
      transparency_color_ != kTransparencyTablePending) {
    bitmap_->SetTransparent(true);
    bitmap_->SetTransparentColor(transparency_color_);
  }
  // Set when the tRNS table was not a single fully transparent entry; the mask is filled per pixel
  // from the finished bitmap.
  if (palette_alpha_pending_ && alpha_bitmap_ != nullptr) BuildPaletteAlphaMask();
  ProgressEnd();
}

// Each handler lowers chunk_remaining_ as it reads, and the unread rest is skipped, so the next
// read lands on the next chunk's length. The loop ends at IEND, at the end of the data or on a
// stop.
void TGLDPNGReadStream::ChunkLoop() {
  while (!EndOfData() && !Stopped() && (chunk_flags_ & kEndSeen) == 0) {
    // A length of 2^31 or more becomes negative here, and then nothing is skipped.
    chunk_remaining_ = static_cast<std::int32_t>(ReadLongBE());
    chunk_type_ = ReadLongBE();
    DispatchChunk();
    if (chunk_remaining_ > 0) Skip(chunk_remaining_);
    ReadLongBE();  // the CRC, never checked
  }
}

// The gates are worked out once per chunk. "open" means the header has been read and kImageDone is
// not yet set. A chunk that fails its gate, and any unknown type, is skipped whole by ChunkLoop.
// IDAT, tEXt and IHDR always reach their handlers; tIME needs only its exact length and a
// destination.
void TGLDPNGReadStream::DispatchChunk() {
  const bool header = (chunk_flags_ & kHeaderSeen) != 0;
  const bool open = header && (chunk_flags_ & kImageDone) == 0;
  const bool before_palette = (chunk_flags_ & kPaletteSeen) == 0;
  const bool colour = colour_kind_ == kTrueColour || colour_kind_ == kPaletteColour;
  switch (chunk_type_) {
    case kIHDR:
      ReadHeader();
      break;
    case kPLTE:
      if (open && before_palette && colour) ReadPalette();
      break;
    case kIDAT:
      ImageData();
      break;
    case kIEND:
      chunk_flags_ |= kEndSeen;
      break;
    case kTRNS:
      // A file with an alpha channel has its tRNS ignored.
      if (open && !alpha_channel_) ReadTransparency();
      break;
    case kBKGD:
      if (header) ReadBackground();
      break;
    case kGAMA:
      if (open && before_palette) ReadGamma();
      break;
    case kCHRM:
      if (open && before_palette && chunk_remaining_ == kChromaticityLength && ChromaticityLocation != nullptr)
        ReadChromaticity();
      break;
    case kPHYS:
      if (open) ReadPhysicalSize();
      break;
    case kSBIT:
      if (open && before_palette && colour) ReadSignificantBits();
      break;
    case kTEXT:
      ReadText();
      break;
    case kTIME:
      if (chunk_remaining_ == kTimeLength && TimeLocation != nullptr) ReadTime();
      break;
    case kGIFG:
      if (open && before_palette && chunk_remaining_ == kGIFExtensionBytes && GIFExtensionLocation != nullptr)
        ReadGIFExtension();
      break;
    case kTPNG:
      // Only the first private chunk is looked at.
      if (open && (chunk_flags_ & kPrivateSeen) == 0) ReadPrivateChunk();
      break;
    default:
      break;
  }
}

// A second IHDR, a side above the int32 range, PNG colour types 1, 5 or 7 (3 with alpha), or a
// compression, filter or interlace byte of 2 or more all throw. The bit depth is stored unchecked.
void TGLDPNGReadStream::ReadHeader() {
  if ((chunk_flags_ & kHeaderSeen) != 0) throw EGLDPNG(kTwoHeaders);
  const std::uint32_t width = ReadLongBE();
  const std::uint32_t height = ReadLongBE();
  // No bitmap holds a side beyond the 32-bit signed range.
  constexpr auto kMaxSide = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  if (width > kMaxSide || height > kMaxSide) throw EOutOfResources(Messages::BitmapTooLarge(width, height));
  width_ = static_cast<int>(width);
  height_ = static_cast<int>(height);
  bit_depth_ = ReadByte();
  source_depth_ = bit_depth_;
  const int colour_type = ReadByte();
  const int low_bits = colour_type & kColourTypeMask;
  if (low_bits == 1 || low_bits == 5 || low_bits == 7) throw EGLDPNG(kBadColourType);
  if ((colour_type & kAlphaBit) != 0) {
    has_alpha_ = true;
    alpha_channel_ = true;
    colour_kind_ = colour_type & kColourKindMask;
  } else {
    colour_kind_ = colour_type & kColourTypeMask;
  }
  if (colour_kind_ == kGrey) grayscale_ = true;
  if (ReadByte() >= 2) throw EGLDPNG(kBadCompression);
  if (ReadByte() >= 2) throw EGLDPNG(kBadFilter);
  const int interlace = ReadByte();
  if (interlace >= 2) throw EGLDPNG(kBadInterlace);
  interlace_method_ = interlace;
  chunk_flags_ |= kHeaderSeen;
  ProgressUpdate(0);
  Consume(kHeaderLength);
}

// The count is the length over three, clamped, so a 10-byte chunk gives 3 entries and its tenth
// byte is skipped by ChunkLoop. Entries are stored blue, green, red, and palette_count_ later
// bounds the tRNS table.
void TGLDPNGReadStream::ReadPalette() {
  const int entries = std::clamp(chunk_remaining_ / 3, 0, kMaxPaletteEntries);
  const TPaletteEntries palette = PaletteBuffer();
  for (int i = 0; i < entries; ++i) {
    const std::uint8_t red = ReadByte();
    const std::uint8_t green = ReadByte();
    const std::uint8_t blue = ReadByte();
    palette[i] = TRGBQuad{blue, green, red, 0};
  }
  palette_count_ = entries;
  chunk_flags_ |= kPaletteSeen;
  Consume(entries * 3);
  ProgressUpdate(0);
}

// Count is 64-bit, so the subtraction itself cannot overflow before the clamp.
void TGLDPNGReadStream::Consume(std::int64_t Count) {
  // A length read as negative stays negative instead of wrapping around.
  chunk_remaining_ = static_cast<std::int32_t>(
      std::max<std::int64_t>(std::int64_t{chunk_remaining_} - Count, std::numeric_limits<std::int32_t>::min()));
}

// A 16-bit sample keeps its high byte. At 1, 2 or 4 bits the sample is stretched to 0..255: depth
// 2, sample 2 gives 2*255/3 = 170, and depth 1, sample 5 is clamped to 1 and gives 255.
std::uint8_t TGLDPNGReadStream::ReduceGreySample(std::uint16_t Sample) const {
  if (bit_depth_ > kBitsPerByte) return static_cast<std::uint8_t>(Sample >> kBitsPerByte);
  // Low depths are scaled to the grey level the picture's palette gives the
  // sample, so the colour matches the pixels it names.
  if (bit_depth_ == 1 || bit_depth_ == 2 || bit_depth_ == 4) {
    const int top = (1 << bit_depth_) - 1;
    return static_cast<std::uint8_t>(std::min<int>(Sample, top) * kMaxSample / top);
  }
  return static_cast<std::uint8_t>(Sample);
}

// 16-bit samples keep the high byte, so 0xABCD gives 0xAB; otherwise the low byte is kept.
std::uint8_t TGLDPNGReadStream::ReduceColourSample(std::uint16_t Sample) const {
  return static_cast<std::uint8_t>(bit_depth_ > kBitsPerByte ? Sample >> kBitsPerByte : Sample);
}

// Grey reads one two-byte sample and truecolour reads three. A palette image reads up to
// palette_count_ alpha bytes into the table and leaves only a pending marker, which Decode never
// applies as a colour.
void TGLDPNGReadStream::ReadTransparency() {
  if (colour_kind_ == kGrey) {
    const std::uint8_t level = ReduceGreySample(ReadWordBE());
    Consume(kGreySampleLength);
    transparency_color_ = RGBColor(level, level, level);
  } else if (colour_kind_ == kTrueColour) {
    const std::uint8_t red = ReduceColourSample(ReadWordBE());
    const std::uint8_t green = ReduceColourSample(ReadWordBE());
    const std::uint8_t blue = ReduceColourSample(ReadWordBE());
    Consume(kColourSamplesLength);
    transparency_color_ = RGBColor(red, green, blue);
  } else if (colour_kind_ == kPaletteColour) {
    const int count = std::min(chunk_remaining_, palette_count_);
    if (count <= 0) {
      // Nothing to read: the read ends here without an error.
      stopped_ = true;
      return;
    }
    ReadBlock(std::span(transparency_table_).first(static_cast<std::size_t>(count)));
    Consume(count);
    transparency_color_ = kTransparencyTablePending;
  } else {
    return;
  }
  ProgressUpdate(0);
}

// Samples are reduced as in tRNS; a palette background is kept in palette-index form, plus the
// index byte read.
void TGLDPNGReadStream::ReadBackground() {
  if (colour_kind_ == kGrey) {
    const std::uint8_t level = ReduceGreySample(ReadWordBE());
    Consume(kGreySampleLength);
    background_color_ = RGBColor(level, level, level);
  } else if (colour_kind_ == kTrueColour) {
    const std::uint8_t red = ReduceColourSample(ReadWordBE());
    const std::uint8_t green = ReduceColourSample(ReadWordBE());
    const std::uint8_t blue = ReduceColourSample(ReadWordBE());
    Consume(kColourSamplesLength);
    background_color_ = RGBColor(red, green, blue);
  } else if (colour_kind_ == kPaletteColour) {
    background_color_ = kPaletteIndexColor + ReadByte();
    Consume(1);
  } else {
    return;
  }
  ProgressUpdate(0);
}

void TGLDPNGReadStream::ReadGamma() {
  gamma_ = ReadLongBE() / kGammaScale;
  Consume(kGammaLength);
  ProgressUpdate(0);
}

// Values are stored raw, unscaled, in the caller's block.
void TGLDPNGReadStream::ReadChromaticity() {
  for (std::uint32_t& value : *ChromaticityLocation) value = ReadLongBE();
  Consume(kChromaticityLength);
  ProgressUpdate(0);
}

void TGLDPNGReadStream::ReadPhysicalSize() {
  pixels_per_unit_x_ = ReadLongBE();
  pixels_per_unit_y_ = ReadLongBE();
  phys_unit_ = ReadByte();
  Consume(kPhysicalSizeLength);
  ProgressUpdate(0);
}

// Bytes are packed low byte first: red in bits 0-7, green in 8-15, blue in 16-23 and alpha in
// 24-31, so 5, 6, 5 becomes 0x050605.
void TGLDPNGReadStream::ReadSignificantBits() {
  significant_bits_ = ReadByte();
  significant_bits_ |= std::uint32_t{ReadByte()} << 8;
  significant_bits_ |= std::uint32_t{ReadByte()} << 16;
  Consume(kSignificantColourLength);
  if (alpha_channel_) {
    significant_bits_ |= std::uint32_t{ReadByte()} << 24;
    Consume(1);
  }
  ProgressUpdate(0);
}

// The whole chunk is read at once, so chunk_remaining_ becomes 0. Only the "Comment" keyword is
// kept. Each non-empty text gets CRLF added, and another CRLF separates it from earlier text, so
// "a" then "b" gives "a\r\n\r\nb\r\n".
void TGLDPNGReadStream::ReadText() {
  if (chunk_remaining_ <= 0) return;
  // Only data that is there is allocated for.
  if (chunk_remaining_ > DataSize() - Position()) {
    end_of_data_ = true;
    return;
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(chunk_remaining_));
  ReadBlock(data);
  chunk_remaining_ = 0;
  if (EndOfData() || Stopped()) return;
  const auto zero = std::find(data.begin(), data.end(), std::uint8_t{0});
  const std::string keyword(data.begin(), zero);
  if (keyword != "Comment") return;
  if (zero != data.end()) {
    const std::string text(zero + 1, data.end());
    if (!text.empty()) {
      if (!comment_.empty()) comment_ += "\r\n";
      comment_ += text;
      comment_ += "\r\n";
    }
  }
  ProgressUpdate(0);
}

// Fields are stored as read, without range checks.
void TGLDPNGReadStream::ReadTime() {
  TPNGTime& time = *TimeLocation;
  time.Year = ReadWordBE();
  time.Month = ReadByte();
  time.Day = ReadByte();
  time.Hour = ReadByte();
  time.Minute = ReadByte();
  time.Second = ReadByte();
  Consume(kTimeLength);
  ProgressUpdate(0);
}

void TGLDPNGReadStream::ReadGIFExtension() {
  ReadBlock(*GIFExtensionLocation);
  Consume(kGIFExtensionBytes);
  ProgressUpdate(0);
}

// The seen flag is set before anything is checked, so even a rejected private chunk blocks any
// later one. After the mark come a flag byte and a reserved byte; any further bytes are skipped by
// ChunkLoop.
void TGLDPNGReadStream::ReadPrivateChunk() {
  chunk_flags_ |= kPrivateSeen;
  const std::uint32_t mark = ReadLongBE();
  Consume(kPrivateValueLength);
  if (chunk_remaining_ <= 0 || mark != kPrivateMark) return;
  if (ReadByte() != 0) {
    // A nonzero flag takes OwnerKey as the key, and OnGetKey is then given the reader and key_.
    key_ = OwnerKey;
    if (OnGetKey) OnGetKey(this, key_);
  }
  Consume(1);
  ReadByte();  // reserved
  Consume(1);
}

// The table counts as one transparent colour only when exactly one entry is 0 and every other
// entry is 255. For example, {255, 0, 255, ...} gives entry 1 in palette-index form. Any partial
// alpha, more zeros, or no zero at all switches to a per-pixel mask.
void TGLDPNGReadStream::EvaluatePaletteTransparency() {
  const auto zeros = std::count(transparency_table_.begin(), transparency_table_.end(), std::uint8_t{0});
  const auto opaque = std::count(transparency_table_.begin(), transparency_table_.end(), kOpaque);
  const bool single_entry = zeros == 1 && opaque == kMaxPaletteEntries - 1;
  if (!single_entry) {
    transparency_color_ = clNone;
    palette_alpha_pending_ = true;
    return;
  }
  const auto index =
      std::find(transparency_table_.begin(), transparency_table_.end(), std::uint8_t{0}) - transparency_table_.begin();
  transparency_color_ = kPaletteIndexColor + static_cast<TColor>(index);
}

// Works only for 1-, 4- and 8-bit bitmaps and only over the area both bitmaps share. Each mask
// byte is 255 minus the alpha of the pixel's palette entry.
void TGLDPNGReadStream::BuildPaletteAlphaMask() {
  const int bits = bitmap_->BitsPerPixel();
  const int width = std::min(bitmap_->Width(), alpha_bitmap_->Width());
  const int height = std::min(bitmap_->Height(), alpha_bitmap_->Height());
  if (bits != 1 && bits != 4 && bits != 8) return;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = bitmap_->ScanLine(y);
    std::uint8_t* mask = alpha_bitmap_->ScanLine(y);
    for (int x = 0; x < width; ++x) mask[x] = Inverse(transparency_table_[PixelIndex(row, x, bits)]);
  }
  has_alpha_ = true;
}

}  // namespace dov
