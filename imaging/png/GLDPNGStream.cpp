#include "imaging/png/GLDPNGStream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "imaging/Messages.h"

namespace dov {

namespace {

using namespace PNGChunks;

constexpr std::uint8_t kHeaderSeen = 1;
constexpr std::uint8_t kImageDone = 2;
constexpr std::uint8_t kEndSeen = 4;
constexpr std::uint8_t kPaletteSeen = 8;
constexpr std::uint8_t kPrivateSeen = 16;

constexpr int kHeaderLength = 13;
constexpr int kCRCLength = 4;
constexpr int kChromaticityLength = kChromaticityValues * 4;
constexpr int kTimeLength = 7;
constexpr int kPrivateValueLength = 4;
constexpr int kGreySampleLength = 2;
constexpr int kColourSamplesLength = 6;
constexpr int kGammaLength = 4;
constexpr int kPhysicalSizeLength = 9;
constexpr int kSignificantColourLength = 3;
constexpr double kGammaScale = 100000.0;

constexpr int kGrey = 0;
constexpr int kTrueColour = 2;
constexpr int kPaletteColour = 3;
constexpr int kAlphaBit = 4;
constexpr int kColourTypeMask = 7;
constexpr int kColourKindMask = 3;

constexpr std::uint8_t kOpaque = 255;
constexpr std::uint8_t kMaxSample = 255;
constexpr std::uint32_t kInflateInput = kInflateInputSize;
constexpr int kBitsPerByte = 8;
constexpr int kRowPadding = 4;

constexpr int kProgressBytesPercent = 30;
constexpr int kProgressRowsPercent = 98;
constexpr int kProgressEvery = 4;
constexpr int kProgressPhase = 2;

constexpr const char* kNotPNG = "PNG LoadStream: Not PNG Format";
constexpr const char* kTwoHeaders = "Read Header(PNG): appear two IHDR";
constexpr const char* kBadColourType = "Read Header(PNG): Error ColorType";
constexpr const char* kBadCompression = "Read Header(PNG): not support Compression";
constexpr const char* kBadFilter = "Read Header(PNG): not supprt Filter";
constexpr const char* kBadInterlace = "Read Header(PNG): not interlace type";
constexpr const char* kBadGreyDepth = "Read Header(PNG): Error Bitdepth";
constexpr const char* kGreyAlphaDepth = "Read Header(PNG): not Use AlphaChannel";
constexpr const char* kBadDepth = "Read Header(PNG): Error BitDepth";
constexpr const char* kZlibError = "PNG LoadStream: Error ZLIB";
constexpr const char* kReadError = "Read Image (PNG): Read Error";

struct TAdam7Pass {
  int XStart, XStep, YStart, YStep;
};
constexpr std::array<TAdam7Pass, 7> kAdam7 = {{
    {0, 8, 0, 8},
    {4, 8, 0, 8},
    {0, 4, 4, 8},
    {2, 4, 0, 4},
    {0, 2, 2, 4},
    {1, 2, 0, 2},
    {0, 1, 1, 2},
}};
constexpr int kAdam7LastPass = 6;

// Pixels per row, rows, and whether the pass is left out, for an image of
// W x H (the standard Adam7 counts).
struct TPassSize {
  std::int64_t Pixels;
  std::int64_t Rows;
  bool Empty;
};

TPassSize Adam7PassSize(int Pass, std::int64_t W, std::int64_t H) {
  switch (Pass) {
    case 0:
      return {(W + 7) / 8, (H + 7) / 8, false};
    case 1:
      return {(W + 3) / 8, (H + 7) / 8, W < 5};
    case 2:
      return {(W + 3) / 4, (H + 3) / 8, H < 5};
    case 3:
      return {(W + 1) / 4, (H + 3) / 4, W < 3};
    case 4:
      return {(W + 1) / 2, (H + 1) / 4, H < 3};
    case 5:
      return {W / 2, (H + 1) / 2, W < 2};
    default:
      return {W, H / 2, H < 2};
  }
}

std::int64_t Adam7RowTotal(std::int64_t H) {
  std::int64_t total = 2 * ((H + 7) / 8) + (H + 3) / 4 + (H + 1) / 2;
  if (H >= 5) total += (H + 3) / 8;
  if (H >= 3) total += (H + 1) / 4;
  if (H >= 2) total += H / 2;
  return total;
}

std::uint8_t Inverse(std::uint8_t Alpha) { return static_cast<std::uint8_t>(kMaxSample - Alpha); }

std::uint8_t PixelIndex(const std::uint8_t* Row, std::int64_t X, int Bits) {
  switch (Bits) {
    case 1:
      return (Row[X / 8] >> (7 - X % 8)) & 1;
    case 4:
      return X % 2 == 0 ? Row[X / 2] >> 4 : Row[X / 2] & 0x0F;
    default:
      return Row[X];
  }
}

}  // namespace

// Whatever way the image data ends: the inflate state and the row buffers
// go, and the last progress stage takes the remaining weight.
class TGLDPNGReadStream::TImageScope {
 public:
  explicit TImageScope(TGLDPNGReadStream& Reader) : reader_(Reader) {}
  TImageScope(const TImageScope&) = delete;
  TImageScope& operator=(const TImageScope&) = delete;
  ~TImageScope() {
    reader_.ReleaseImageState();
    reader_.ProgressStage(TProgressMode::ByBytes, 0, 0);
  }

 private:
  TGLDPNGReadStream& reader_;
};

TGLDPNGReadStream::TGLDPNGReadStream() {
  inflate_.Owner = this;
  inflate_.Feed = &TGLDPNGReadStream::FeedImageData;
}

TGLDPNGReadStream::~TGLDPNGReadStream() = default;

void TGLDPNGReadStream::ReleaseImageState() {
  InflateReset(inflate_);
  InflateEnd(inflate_);
  row_buffers_.reset();
  inflate_.CurrentRow = nullptr;
  inflate_.PreviousRow = nullptr;
  converted_row_ = nullptr;
  alpha_row_ = nullptr;
}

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
  transparency_table_.fill(kOpaque);
  if (TimeLocation != nullptr) *TimeLocation = TPNGTime{};
  if (GIFExtensionLocation != nullptr) GIFExtensionLocation->fill(0);
  if (ChromaticityLocation != nullptr) ChromaticityLocation->fill(0);
  source_depth_ = 0;
  chunk_flags_ = 0;
  chunk_remaining_ = 0;
  chunk_type_ = 0;
}

void TGLDPNGReadStream::CheckSignatureBytes() {
  std::array<std::uint8_t, kSignature.size()> bytes{};
  ReadBlock(bytes);
  if (EndOfData() || Stopped() || bytes != kSignature) throw EGLDPNG(kNotPNG);
}

void TGLDPNGReadStream::Decode() {
  ProgressBegin();
  ProgressStage(TProgressMode::ByBytes, 0, kProgressBytesPercent);
  ResetState();
  if (check_signature_) CheckSignatureBytes();
  {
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
  if (palette_alpha_pending_ && alpha_bitmap_ != nullptr) BuildPaletteAlphaMask();
  ProgressEnd();
}

void TGLDPNGReadStream::ChunkLoop() {
  while (!EndOfData() && !Stopped() && (chunk_flags_ & kEndSeen) == 0) {
    chunk_remaining_ = static_cast<std::int32_t>(ReadLongBE());
    chunk_type_ = ReadLongBE();
    DispatchChunk();
    if (chunk_remaining_ > 0) Skip(chunk_remaining_);
    ReadLongBE();  // the CRC, never checked
  }
}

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
      if (open && (chunk_flags_ & kPrivateSeen) == 0) ReadPrivateChunk();
      break;
    default:
      break;
  }
}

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

void TGLDPNGReadStream::Consume(std::int64_t Count) {
  // A length read as negative stays negative instead of wrapping around.
  chunk_remaining_ = static_cast<std::int32_t>(
      std::max<std::int64_t>(std::int64_t{chunk_remaining_} - Count, std::numeric_limits<std::int32_t>::min()));
}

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

std::uint8_t TGLDPNGReadStream::ReduceColourSample(std::uint16_t Sample) const {
  return static_cast<std::uint8_t>(bit_depth_ > kBitsPerByte ? Sample >> kBitsPerByte : Sample);
}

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

void TGLDPNGReadStream::ReadPrivateChunk() {
  chunk_flags_ |= kPrivateSeen;
  const std::uint32_t mark = ReadLongBE();
  Consume(kPrivateValueLength);
  if (chunk_remaining_ <= 0 || mark != kPrivateMark) return;
  if (ReadByte() != 0) {
    key_ = OwnerKey;
    if (OnGetKey) OnGetKey(this, key_);
  }
  Consume(1);
  ReadByte();  // reserved
  Consume(1);
}

// ---- image data ----

void TGLDPNGReadStream::ChooseFormat() {
  const bool use16 = Use16BitColor && colour_kind_ == kTrueColour && bit_depth_ == kBitsPerByte;
  const int red_bits = significant_bits_ & 0xFF;
  const int green_bits = (significant_bits_ >> 8) & 0xFF;
  const int blue_bits = (significant_bits_ >> 16) & 0xFF;
  const bool five_bits = red_bits == 5 && blue_bits == 5 && (green_bits == 5 || green_bits == 6);
  const int depth = bit_depth_;
  auto choose = [this](int OutputBits, TExtractRoutine Extract, int DepthValue, int SourceBits) {
    output_bits_per_pixel_ = OutputBits;
    extract_ = Extract;
    source_depth_ = DepthValue;
    source_bits_per_pixel_ = SourceBits;
  };
  if (colour_kind_ == kGrey) {
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) throw EGLDPNG(kBadGreyDepth);
    if (alpha_channel_) {
      if (depth < 8) throw EGLDPNG(kGreyAlphaDepth);
      if (depth == 8)
        choose(8, &TGLDPNGReadStream::ExtractGreyAlpha8, 8, 16);
      else
        choose(8, &TGLDPNGReadStream::ExtractGreyAlpha16, 16, 32);
    } else if (depth == 2) {
      choose(4, &TGLDPNGReadStream::ExtractTwoBits, 2, 2);
    } else if (depth == 16) {
      choose(8, &TGLDPNGReadStream::ExtractGrey16, 16, 16);
    } else {
      choose(depth, &TGLDPNGReadStream::ExtractUnchanged, depth, depth);
    }
  } else if (colour_kind_ == kTrueColour) {
    if (depth != 8 && depth != 16) throw EGLDPNG(kBadDepth);
    if (use16 && five_bits) {
      const int reported = green_bits == 5 ? 15 : 16;
      if (alpha_channel_)
        choose(16, &TGLDPNGReadStream::ExtractTrueColourAlpha565, reported, 32);
      else
        choose(16, &TGLDPNGReadStream::ExtractTrueColour565, reported, 24);
    } else if (alpha_channel_) {
      if (depth == 8)
        choose(24, &TGLDPNGReadStream::ExtractTrueColourAlpha8, 24, 32);
      else
        choose(24, &TGLDPNGReadStream::ExtractTrueColourAlpha16, 48, 64);
    } else if (depth == 8) {
      choose(24, &TGLDPNGReadStream::ExtractTrueColour8, 24, 24);
    } else {
      choose(24, &TGLDPNGReadStream::ExtractTrueColour16, 48, 48);
    }
  } else {
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8) throw EGLDPNG(kBadDepth);
    if (depth == 2)
      choose(4, &TGLDPNGReadStream::ExtractTwoBits, 2, 2);
    else
      choose(depth, &TGLDPNGReadStream::ExtractUnchanged, depth, depth);
  }
}

void TGLDPNGReadStream::CheckImageSize() const {
  // Refused before the bitmap is touched: its pixels, the mask and the row
  // buffers must each fit the bitmap limit.
  const std::int64_t limit = MaxBitmapBytes();
  const std::int64_t width = width_;
  const std::int64_t height = height_;
  const std::int64_t image_row = RowStride(width, output_bits_per_pixel_);
  const std::int64_t mask_row = RowStride(width, kBitsPerByte);
  const std::int64_t buffers =
      2 * (RowStride(width, source_bits_per_pixel_) + kRowPadding) + image_row + kRowPadding + mask_row;
  const bool too_large =
      (height > 0 && image_row > limit / height) || (height > 0 && mask_row > limit / height) || buffers > limit;
  if (too_large) throw EOutOfResources(Messages::BitmapTooLarge(width, height));
}

void TGLDPNGReadStream::ImageData() {
  if ((chunk_flags_ & kImageDone) != 0) return;
  if ((chunk_flags_ & kHeaderSeen) == 0) {
    // Image data without a header holds no picture.
    chunk_flags_ |= kImageDone;
    if (!header_only_) bitmap_->Assign(nullptr);
    return;
  }
  ChooseFormat();
  if (header_only_) {
    chunk_flags_ |= kImageDone;
    return;
  }
  CheckImageSize();
  TImageScope scope(*this);
  if (InflateStart(inflate_) < 0) throw EGLDPNG(kZlibError);
  SetupBitmap();
  AllocateRowBuffers();
  width_ = bitmap_->Width();
  height_ = bitmap_->Height();
  DecodePasses();
  chunk_flags_ |= kImageDone;
}

void TGLDPNGReadStream::AllocateRowBuffers() {
  const std::int64_t source_row = RowStride(width_, source_bits_per_pixel_) + kRowPadding;
  const std::int64_t converted_row = RowStride(width_, output_bits_per_pixel_) + kRowPadding;
  const std::int64_t alpha_row = RowStride(width_, kBitsPerByte);
  const std::int64_t total = 2 * source_row + converted_row + alpha_row;
  row_buffers_.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(total)]());
  if (!row_buffers_) throw EOutOfResources(std::string(Messages::kOutOfMemory));
  inflate_.CurrentRow = row_buffers_.get();
  inflate_.PreviousRow = inflate_.CurrentRow + source_row;
  converted_row_ = inflate_.PreviousRow + source_row;
  alpha_row_ = converted_row_ + converted_row;
  output_row_bytes_ = RowStride(width_, output_bits_per_pixel_);
  inflate_.BitsPerPixel = source_bits_per_pixel_;
}

void TGLDPNGReadStream::DecodePasses() {
  const std::int64_t width = width_;
  const std::int64_t height = height_;
  const bool interlaced = interlace_method_ != 0;
  pass_count_ = interlaced ? kAdam7LastPass : 0;
  ProgressStage(TProgressMode::ByUnits, interlaced ? Adam7RowTotal(height) : height, kProgressRowsPercent);
  const int pixel_bytes = output_bits_per_pixel_ == 16 ? 2 : output_bits_per_pixel_ == 24 ? 3 : 1;
  row_store_ = interlaced ? &TGLDPNGReadStream::ScatterRow : &TGLDPNGReadStream::StoreRow;
  alpha_store_ = interlaced ? &TGLDPNGReadStream::ScatterAlphaRow : &TGLDPNGReadStream::StoreAlphaRow;
  int row_counter = 1;
  for (int pass = 0; pass <= pass_count_; ++pass) {
    std::int64_t rows = height;
    std::int64_t y = 0;
    std::int64_t y_step = 1;
    if (interlaced) {
      const TPassSize size = Adam7PassSize(pass, width, height);
      if (size.Empty) continue;
      pixels_in_row_ = size.Pixels;
      rows = size.Rows;
      y = kAdam7[pass].YStart;
      y_step = kAdam7[pass].YStep;
      x_start_ = std::int64_t{kAdam7[pass].XStart} * pixel_bytes;
      x_step_ = std::int64_t{kAdam7[pass].XStep} * pixel_bytes;
      alpha_x_start_ = kAdam7[pass].XStart;
      alpha_x_step_ = kAdam7[pass].XStep;
    } else {
      pixels_in_row_ = width;
      x_start_ = 0;
      x_step_ = 1;
      alpha_x_start_ = 0;
      alpha_x_step_ = 1;
    }
    inflate_.RowLength = static_cast<std::int32_t>((pixels_in_row_ * source_bits_per_pixel_ + 7) / 8 + 1);
    std::memset(inflate_.PreviousRow, 0, static_cast<std::size_t>(inflate_.RowLength));
    for (std::int64_t r = 0; r < rows; ++r) {
      std::uint8_t* bitmap_row = bitmap_->ScanLine(static_cast<int>(y));
      std::uint8_t* mask_row = alpha_bitmap_ != nullptr ? alpha_bitmap_->ScanLine(static_cast<int>(y)) : nullptr;
      DecodeRow(bitmap_row, mask_row, row_counter);
      y += y_step;
      if (row_counter % kProgressEvery == kProgressPhase || height < kProgressEvery) ProgressUpdate(row_counter);
      ++row_counter;
      if (Stopped()) break;
    }
    if (EndOfData() || Stopped()) break;
  }
}

void TGLDPNGReadStream::DecodeRow(std::uint8_t* BitmapRow, std::uint8_t* MaskRow, int RowCounter) {
  if (ReadRow(inflate_) < 0) throw EGLDPNG(kReadError);
  const bool keyed = !key_.empty() && OnDecodeRow;
  if (keyed) {
    // The filters of the next row see this row as it came from the file.
    std::memcpy(inflate_.PreviousRow, inflate_.CurrentRow, static_cast<std::size_t>(inflate_.RowLength));
    OnDecodeRow(this, std::span(inflate_.CurrentRow + 1, static_cast<std::size_t>(inflate_.RowLength - 1)),
                RowCounter - 1, key_);
  }
  (this->*extract_)(inflate_.CurrentRow + 1);
  // A picture without columns has no row memory to store into.
  if (BitmapRow != nullptr) (this->*row_store_)(BitmapRow);
  if (MaskRow != nullptr) (this->*alpha_store_)(MaskRow);
  if (!keyed) std::swap(inflate_.CurrentRow, inflate_.PreviousRow);
}

int TGLDPNGReadStream::FeedImageData(TInflateRecord& Record) {
  return static_cast<TGLDPNGReadStream*>(Record.Owner)->Feed();
}

int TGLDPNGReadStream::Feed() {
  constexpr int kFailure = -1;
  if (chunk_remaining_ <= 0) {
    Skip(kCRCLength);
    chunk_remaining_ = static_cast<std::int32_t>(ReadLongBE());
    chunk_type_ = ReadLongBE();
    if (chunk_type_ != kIDAT) return kFailure;
  }
  const auto count = static_cast<std::uint32_t>(std::clamp<std::int64_t>(chunk_remaining_, 0, kInflateInput));
  ReadBlock(std::span(inflate_.InputBuffer.get(), count));
  Consume(count);
  inflate_.Stream.next_in = inflate_.InputBuffer.get();
  inflate_.Stream.avail_in = EndOfData() || Stopped() ? 0 : count;
  return EndOfData() ? kFailure : 0;
}

void TGLDPNGReadStream::SetupBitmap() {
  if (transparency_color_ == kTransparencyTablePending) EvaluatePaletteTransparency();
  if (colour_kind_ == kGrey) palette_count_ = MakeGreyPalette(bit_depth_, PaletteBuffer());
  TGLDCustomGraphicReadStream::SetupBitmap();
  if ((has_alpha_ || palette_alpha_pending_) && AlphaTarget != nullptr && !header_only_) {
    AlphaTarget->Assign(nullptr);
    AlphaTarget->SetTransparent(false);
    AlphaTarget->SetPixelFormat(TPixelFormat::pf8bit);
    AlphaTarget->SetSize(bitmap_->Width(), bitmap_->Height());
    std::array<TRGBQuad, kMaxPaletteEntries> greys{};
    MakeGreyPalette(kBitsPerByte, greys);
    AlphaTarget->SetPalette(greys);
    alpha_bitmap_ = AlphaTarget;
  }
}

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

// ---- row conversions ----

void TGLDPNGReadStream::ExtractUnchanged(const std::uint8_t* Source) {
  std::memcpy(converted_row_, Source, static_cast<std::size_t>(inflate_.RowLength - 1));
}

void TGLDPNGReadStream::ExtractTwoBits(const std::uint8_t* Source) {
  const std::int64_t bytes = inflate_.RowLength - 1;
  for (std::int64_t i = 0; i < bytes; ++i) {
    const std::uint8_t b = Source[i];
    converted_row_[2 * i] = static_cast<std::uint8_t>(((b >> 6) & 3) << 4 | ((b >> 4) & 3));
    converted_row_[2 * i + 1] = static_cast<std::uint8_t>(((b >> 2) & 3) << 4 | (b & 3));
  }
}

void TGLDPNGReadStream::ExtractGrey16(const std::uint8_t* Source) {
  for (std::int64_t i = 0; i < pixels_in_row_; ++i) converted_row_[i] = Source[2 * i];
}

void TGLDPNGReadStream::ExtractGreyAlpha8(const std::uint8_t* Source) {
  for (std::int64_t i = 0; i < pixels_in_row_; ++i) {
    converted_row_[i] = Source[2 * i];
    alpha_row_[i] = Inverse(Source[2 * i + 1]);
  }
}

void TGLDPNGReadStream::ExtractGreyAlpha16(const std::uint8_t* Source) {
  for (std::int64_t i = 0; i < pixels_in_row_; ++i) {
    converted_row_[i] = Source[4 * i];
    alpha_row_[i] = Inverse(Source[4 * i + 2]);
  }
}

void TGLDPNGReadStream::ExtractTrueColour8(const std::uint8_t* Source) {
  for (std::int64_t i = 0; i < pixels_in_row_; ++i) {
    converted_row_[3 * i] = Source[3 * i + 2];
    converted_row_[3 * i + 1] = Source[3 * i + 1];
    converted_row_[3 * i + 2] = Source[3 * i];
  }
}

void TGLDPNGReadStream::ExtractTrueColour16(const std::uint8_t* Source) {
  for (std::int64_t i = 0; i < pixels_in_row_; ++i) {
    converted_row_[3 * i] = Source[6 * i + 4];
    converted_row_[3 * i + 1] = Source[6 * i + 2];
    converted_row_[3 * i + 2] = Source[6 * i];
  }
}

void TGLDPNGReadStream::ExtractTrueColourAlpha8(const std::uint8_t* Source) {
  for (std::int64_t i = 0; i < pixels_in_row_; ++i) {
    converted_row_[3 * i] = Source[4 * i + 2];
    converted_row_[3 * i + 1] = Source[4 * i + 1];
    converted_row_[3 * i + 2] = Source[4 * i];
    alpha_row_[i] = Inverse(Source[4 * i + 3]);
  }
}

void TGLDPNGReadStream::ExtractTrueColourAlpha16(const std::uint8_t* Source) {
  for (std::int64_t i = 0; i < pixels_in_row_; ++i) {
    converted_row_[3 * i] = Source[8 * i + 4];
    converted_row_[3 * i + 1] = Source[8 * i + 2];
    converted_row_[3 * i + 2] = Source[8 * i];
    alpha_row_[i] = Inverse(Source[8 * i + 6]);
  }
}

namespace {

void Put565(std::uint8_t* Target, std::uint8_t Red, std::uint8_t Green, std::uint8_t Blue) {
  const auto word = static_cast<std::uint16_t>((Red >> 3) << 11 | (Green >> 2) << 5 | Blue >> 3);
  Target[0] = static_cast<std::uint8_t>(word & 0xFF);
  Target[1] = static_cast<std::uint8_t>(word >> 8);
}

}  // namespace

void TGLDPNGReadStream::ExtractTrueColour565(const std::uint8_t* Source) {
  for (std::int64_t i = 0; i < pixels_in_row_; ++i)
    Put565(converted_row_ + 2 * i, Source[3 * i], Source[3 * i + 1], Source[3 * i + 2]);
}

void TGLDPNGReadStream::ExtractTrueColourAlpha565(const std::uint8_t* Source) {
  for (std::int64_t i = 0; i < pixels_in_row_; ++i) {
    Put565(converted_row_ + 2 * i, Source[4 * i], Source[4 * i + 1], Source[4 * i + 2]);
    alpha_row_[i] = Inverse(Source[4 * i + 3]);
  }
}

void TGLDPNGReadStream::StoreRow(std::uint8_t* Row) {
  std::memcpy(Row, converted_row_, static_cast<std::size_t>(output_row_bytes_));
}

void TGLDPNGReadStream::ScatterRow(std::uint8_t* Row) {
  switch (output_bits_per_pixel_) {
    case 1:
      for (std::int64_t i = 0; i < pixels_in_row_; ++i) {
        const std::int64_t x = x_start_ + i * x_step_;
        const auto bit = static_cast<std::uint8_t>(0x80 >> (x % 8));
        if (PixelIndex(converted_row_, i, 1) != 0)
          Row[x / 8] |= bit;
        else
          Row[x / 8] &= static_cast<std::uint8_t>(~bit);
      }
      break;
    case 4:
      for (std::int64_t i = 0; i < pixels_in_row_; ++i) {
        const std::int64_t x = x_start_ + i * x_step_;
        const std::uint8_t value = PixelIndex(converted_row_, i, 4);
        std::uint8_t& target = Row[x / 2];
        target = x % 2 == 0 ? static_cast<std::uint8_t>((target & 0x0F) | value << 4)
                            : static_cast<std::uint8_t>((target & 0xF0) | value);
      }
      break;
    default: {
      const std::int64_t bytes = output_bits_per_pixel_ / kBitsPerByte;
      for (std::int64_t i = 0; i < pixels_in_row_; ++i)
        std::memcpy(Row + x_start_ + i * x_step_, converted_row_ + i * bytes, static_cast<std::size_t>(bytes));
      break;
    }
  }
}

void TGLDPNGReadStream::StoreAlphaRow(std::uint8_t* Row) {
  std::memcpy(Row, alpha_row_, static_cast<std::size_t>(pixels_in_row_));
}

void TGLDPNGReadStream::ScatterAlphaRow(std::uint8_t* Row) {
  for (std::int64_t i = 0; i < pixels_in_row_; ++i) Row[alpha_x_start_ + i * alpha_x_step_] = alpha_row_[i];
}

}  // namespace dov
