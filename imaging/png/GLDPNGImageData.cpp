// The image data of the PNG reader: the bitmap's pixel format for the
// file's colour type and depth, the IDAT chunks fed to the inflater, the
// rows of each pass unfiltered and converted straight into the bitmap and
// the alpha mask.
#include <algorithm>
#include <cstring>
#include <new>

#include "imaging/Messages.h"
#include "imaging/png/Adam7.h"
#include "imaging/png/GLDPNGStream.h"
#include "imaging/png/GLDPNGStreamImpl.h"
#include "imaging/png/RowConversion.h"

namespace dov {

namespace {

using namespace PNGChunks;
using namespace PNGColourTypes;
using namespace png_reader;

// Feed skips the CRC that ends each IDAT chunk before reading the next chunk's length and type.
constexpr int kCRCLength = 4;
constexpr std::uint32_t kInflateInput = kInflateInputSize;
// Added to every row buffer and counted the same way in CheckImageSize, so the size check covers
// what AllocateRowBuffers takes.
constexpr int kRowPadding = 4;

// The rows share this much of the progress; the last stage, started by TImageScope, takes the
// rest.
constexpr int kProgressRowsPercent = 98;
// Progress is reported at rows 2, 6, 10, ... (every fourth row from the second); pictures under
// four rows report every row.
constexpr int kProgressEvery = 4;
constexpr int kProgressPhase = 2;

constexpr const char* kBadGreyDepth = "Read Header(PNG): Error Bitdepth";
constexpr const char* kGreyAlphaDepth = "Read Header(PNG): not Use AlphaChannel";
constexpr const char* kBadDepth = "Read Header(PNG): Error BitDepth";
constexpr const char* kZlibError = "PNG LoadStream: Error ZLIB";
constexpr const char* kReadError = "Read Image (PNG): Read Error";

// pass_count_ holds the index of the last pass, and DecodePasses runs its passes from 0 up to it
// inclusive.
constexpr int kAdam7LastPass = kAdam7Passes - 1;

}  // namespace

// Whatever way the image data ends: the inflate state and the row buffers
// go, and the last progress stage takes the remaining weight.
class TGLDPNGReadStream::TImageScope {
 public:
  explicit TImageScope(TGLDPNGReadStream& Reader) : reader_(Reader) {}
  TImageScope(const TImageScope&) = delete;
  TImageScope& operator=(const TImageScope&) = delete;
  // Runs on every exit from ImageData after the scope is made, including exceptions from
  // inflating, SetupBitmap or DecodePasses.
  ~TImageScope() {
    reader_.ReleaseImageState();
    reader_.ProgressStage(TProgressMode::ByBytes, 0, 0);
  }

 private:
  TGLDPNGReadStream& reader_;
};

void TGLDPNGReadStream::ReleaseImageState() {
  // The row pointers are cleared afterwards because they point into row_buffers_, which is freed
  // here.
  InflateReset(inflate_);
  InflateEnd(inflate_);
  row_buffers_.reset();
  inflate_.CurrentRow = nullptr;
  inflate_.PreviousRow = nullptr;
}

// The choose arguments are, in order, bits per pixel in the bitmap, the row conversion, the depth
// reported by SourceDepth and bits per pixel in the file. Example: 8-bit RGB with Use16BitColor
// and significant bits 5, 6, 5 gives 16 bits out, TrueColour565, reported depth 16, 24 bits in.
void TGLDPNGReadStream::ChooseFormat() {
  const bool use16 = Use16BitColor && colour_kind_ == kTrueColour && bit_depth_ == kBitsPerByte;
  // The significant bits are packed one channel per byte: red in the low byte, then green, then
  // blue.
  const int red_bits = significant_bits_ & 0xFF;
  const int green_bits = (significant_bits_ >> 8) & 0xFF;
  const int blue_bits = (significant_bits_ >> 16) & 0xFF;
  const bool five_bits = red_bits == 5 && blue_bits == 5 && (green_bits == 5 || green_bits == 6);
  const int depth = bit_depth_;
  auto choose = [this](int OutputBits, TRowForm Form, int DepthValue, int SourceBits) {
    output_bits_per_pixel_ = OutputBits;
    row_form_ = Form;
    source_depth_ = DepthValue;
    source_bits_per_pixel_ = SourceBits;
  };
  if (colour_kind_ == kGrey) {
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) throw EGLDPNG(kBadGreyDepth);
    if (alpha_channel_) {
      // Grey with alpha must be 8 or 16 bits; 1, 2 and 4 are refused here.
      if (depth < 8) throw EGLDPNG(kGreyAlphaDepth);
      if (depth == 8)
        choose(8, TRowForm::GreyAlpha8, 8, 16);
      else
        choose(8, TRowForm::GreyAlpha16, 16, 32);
    } else if (depth == 2) {
      // Two-bit pixels go into a 4-bit bitmap through the TwoBits conversion; the file still holds
      // 2 bits per pixel.
      choose(4, TRowForm::TwoBits, 2, 2);
    } else if (depth == 16) {
      choose(8, TRowForm::Grey16, 16, 16);
    } else {
      choose(depth, TRowForm::Unchanged, depth, depth);
    }
  } else if (colour_kind_ == kTrueColour) {
    if (depth != 8 && depth != 16) throw EGLDPNG(kBadDepth);
    if (use16 && five_bits) {
      // Green with 5 bits reports depth 15, with 6 bits depth 16.
      const int reported = green_bits == 5 ? 15 : 16;
      if (alpha_channel_)
        choose(16, TRowForm::TrueColourAlpha565, reported, 32);
      else
        choose(16, TRowForm::TrueColour565, reported, 24);
    } else if (alpha_channel_) {
      if (depth == 8)
        choose(24, TRowForm::TrueColourAlpha8, 24, 32);
      else
        choose(24, TRowForm::TrueColourAlpha16, 48, 64);
    } else if (depth == 8) {
      choose(24, TRowForm::TrueColour8, 24, 24);
    } else {
      choose(24, TRowForm::TrueColour16, 48, 48);
    }
  } else {
    // Any other colour kind takes the palette depths: 1, 2, 4 or 8.
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8) throw EGLDPNG(kBadDepth);
    if (depth == 2)
      choose(4, TRowForm::TwoBits, 2, 2);
    else
      choose(depth, TRowForm::Unchanged, depth, depth);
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
  // Dividing the limit by the height, rather than multiplying the row by it, keeps the test from
  // overflowing; a height of zero leaves only the buffer test.
  const bool too_large =
      (height > 0 && image_row > limit / height) || (height > 0 && mask_row > limit / height) || buffers > limit;
  if (too_large) throw EOutOfResources(Messages::BitmapTooLarge(width, height));
}

void TGLDPNGReadStream::ImageData() {
  // Once the image is done, later calls return at once.
  if ((chunk_flags_ & kImageDone) != 0) return;
  if ((chunk_flags_ & kHeaderSeen) == 0) {
    // Image data without a header holds no picture.
    chunk_flags_ |= kImageDone;
    if (!header_only_) bitmap_->Assign(nullptr);
    return;
  }
  // Runs in header-only mode too, so the format fields are filled and bad depths still throw.
  ChooseFormat();
  if (header_only_) {
    chunk_flags_ |= kImageDone;
    return;
  }
  // Sizes are refused before the scope exists, so no inflate state or buffer has been made yet.
  CheckImageSize();
  TImageScope scope(*this);
  if (InflateStart(inflate_) < 0) throw EGLDPNG(kZlibError);
  SetupBitmap();
  AllocateRowBuffers();
  // DecodePasses works with the bitmap's dimensions as SetupBitmap left them.
  width_ = bitmap_->Width();
  height_ = bitmap_->Height();
  DecodePasses();
  // Set only on success; an exception leaves the flag clear.
  chunk_flags_ |= kImageDone;
}

void TGLDPNGReadStream::AllocateRowBuffers() {
  // The rows are converted straight into the bitmap and the mask, so only
  // the current and the previous row are buffered.
  const std::int64_t source_row = RowStride(width_, source_bits_per_pixel_) + kRowPadding;
  // The nothrow new gives null rather than throwing, which is mapped to EOutOfResources; the
  // trailing () zeroes both rows.
  row_buffers_.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(2 * source_row)]());
  if (!row_buffers_) throw EOutOfResources(std::string(Messages::kOutOfMemory));
  inflate_.CurrentRow = row_buffers_.get();
  inflate_.PreviousRow = inflate_.CurrentRow + source_row;
  inflate_.BitsPerPixel = source_bits_per_pixel_;
}

void TGLDPNGReadStream::DecodePasses() {
  const std::int64_t width = width_;
  const std::int64_t height = height_;
  const bool interlaced = interlace_method_ != 0;
  pass_count_ = interlaced ? kAdam7LastPass : 0;
  // Interlaced pictures count the rows of all passes: for H = 1 these are passes 0, 1, 3 and 5,
  // four rows in total.
  ProgressStage(TProgressMode::ByUnits, interlaced ? Adam7RowTotal(height) : height, kProgressRowsPercent);
  placement_.TargetBits = output_bits_per_pixel_;
  placement_.Scattered = interlaced;
  int row_counter = 1;
  for (int pass = 0; pass <= pass_count_; ++pass) {
    std::int64_t rows = height;
    std::int64_t y = 0;
    std::int64_t y_step = 1;
    if (interlaced) {
      const TAdam7PassSize size = Adam7PassSize(pass, width, height);
      // A pass with no pixels or no rows is skipped, so no row of it is read from the data.
      if (size.Empty) continue;
      placement_.Pixels = size.Pixels;
      rows = size.Rows;
      y = kAdam7[pass].YStart;
      y_step = kAdam7[pass].YStep;
      placement_.Start = kAdam7[pass].XStart;
      placement_.Step = kAdam7[pass].XStep;
    } else {
      placement_.Pixels = width;
      placement_.Start = 0;
      placement_.Step = 1;
    }
    // One filter-type byte plus the packed pixels: 5 pixels of 2 bits give (10 + 7) / 8 = 2 bytes,
    // so RowLength 3 and SourceBytes 2.
    inflate_.RowLength = static_cast<std::int32_t>((placement_.Pixels * source_bits_per_pixel_ + 7) / 8 + 1);
    placement_.SourceBytes = inflate_.RowLength - 1;
    // The filters treat the row above a pass's first row as zeros, so the previous row is cleared
    // at the start of each pass.
    std::memset(inflate_.PreviousRow, 0, static_cast<std::size_t>(inflate_.RowLength));
    for (std::int64_t r = 0; r < rows; ++r) {
      std::uint8_t* bitmap_row = bitmap_->ScanLine(static_cast<int>(y));
      std::uint8_t* mask_row = alpha_bitmap_ != nullptr ? alpha_bitmap_->ScanLine(static_cast<int>(y)) : nullptr;
      DecodeRow(bitmap_row, mask_row, row_counter);
      y += y_step;
      // row_counter runs on across passes, matching the total set as the progress stage.
      if (row_counter % kProgressEvery == kProgressPhase || height < kProgressEvery) ProgressUpdate(row_counter);
      ++row_counter;
      if (Stopped()) break;
    }
    // Data ending early or a stop ends the remaining passes too, leaving their rows as they were.
    if (EndOfData() || Stopped()) break;
  }
}

void TGLDPNGReadStream::DecodeRow(std::uint8_t* BitmapRow, std::uint8_t* MaskRow, int RowCounter) {
  if (ReadRow(inflate_) < 0) throw EGLDPNG(kReadError);
  const bool keyed = !key_.empty() && OnDecodeRow;
  // OnDecodeRow may change the row in place, so it is copied first and the next row's filters see
  // the bytes as read; the copy also fills PreviousRow, which is why the swap below is only for
  // rows without a key.
  if (keyed) {
    // The filters of the next row see this row as it came from the file.
    std::memcpy(inflate_.PreviousRow, inflate_.CurrentRow, static_cast<std::size_t>(inflate_.RowLength));
    OnDecodeRow(this, std::span(inflate_.CurrentRow + 1, static_cast<std::size_t>(inflate_.RowLength - 1)),
                RowCounter - 1, key_);
  }
  // A picture without columns has no row memory to store into.
  if (BitmapRow != nullptr) ConvertRow(row_form_, inflate_.CurrentRow + 1, BitmapRow, MaskRow, placement_);
  // The swap makes this row the previous one without copying it.
  if (!keyed) std::swap(inflate_.CurrentRow, inflate_.PreviousRow);
}

int TGLDPNGReadStream::FeedImageData(TInflateRecord& Record) {
  // Record.Owner must point to the reader that owns the inflate record.
  return static_cast<TGLDPNGReadStream*>(Record.Owner)->Feed();
}

int TGLDPNGReadStream::Feed() {
  constexpr int kFailure = -1;
  // When the current chunk is used up, its CRC is skipped and the next chunk's header read; any
  // chunk but IDAT ends the feed with failure.
  if (chunk_remaining_ <= 0) {
    Skip(kCRCLength);
    chunk_remaining_ = static_cast<std::int32_t>(ReadLongBE());
    chunk_type_ = ReadLongBE();
    if (chunk_type_ != kIDAT) return kFailure;
  }
  // At most kInflateInput bytes go in one call; a negative remainder gives a count of 0.
  const auto count = static_cast<std::uint32_t>(std::clamp<std::int64_t>(chunk_remaining_, 0, kInflateInput));
  ReadBlock(std::span(inflate_.InputBuffer.get(), count));
  Consume(count);
  inflate_.Stream.next_in = inflate_.InputBuffer.get();
  // At the end of the data or after a stop the inflater gets no input.
  inflate_.Stream.avail_in = EndOfData() || Stopped() ? 0 : count;
  return EndOfData() ? kFailure : 0;
}

void TGLDPNGReadStream::SetupBitmap() {
  // The pending transparency table is evaluated before the base class builds the bitmap from the
  // palette.
  if (transparency_color_ == kTransparencyTablePending) EvaluatePaletteTransparency();
  if (colour_kind_ == kGrey) palette_count_ = MakeGreyPalette(bit_depth_, PaletteBuffer());
  TGLDCustomGraphicReadStream::SetupBitmap();
  // The mask is made only for alpha (or pending palette alpha), a target and a full read: 8 bits,
  // the bitmap's size, a grey palette.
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

}  // namespace dov
