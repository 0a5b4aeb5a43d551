// The image data of the PNG reader: the bitmap's pixel format for the
// file's colour type and depth, the IDAT chunks fed to the inflater, the
// rows of each pass unfiltered, converted and stored into the bitmap and the
// alpha mask.
#include <algorithm>
#include <cstring>
#include <new>

#include "imaging/Messages.h"
#include "imaging/png/Adam7.h"
#include "imaging/png/GLDPNGStream.h"
#include "imaging/png/GLDPNGStreamImpl.h"

namespace dov {

namespace {

using namespace PNGChunks;
using namespace PNGColourTypes;
using namespace png_reader;

constexpr int kCRCLength = 4;
constexpr std::uint32_t kInflateInput = kInflateInputSize;
constexpr int kRowPadding = 4;

constexpr int kProgressRowsPercent = 98;
constexpr int kProgressEvery = 4;
constexpr int kProgressPhase = 2;

constexpr const char* kBadGreyDepth = "Read Header(PNG): Error Bitdepth";
constexpr const char* kGreyAlphaDepth = "Read Header(PNG): not Use AlphaChannel";
constexpr const char* kBadDepth = "Read Header(PNG): Error BitDepth";
constexpr const char* kZlibError = "PNG LoadStream: Error ZLIB";
constexpr const char* kReadError = "Read Image (PNG): Read Error";

constexpr int kAdam7LastPass = kAdam7Passes - 1;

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

void TGLDPNGReadStream::ReleaseImageState() {
  InflateReset(inflate_);
  InflateEnd(inflate_);
  row_buffers_.reset();
  inflate_.CurrentRow = nullptr;
  inflate_.PreviousRow = nullptr;
  converted_row_ = nullptr;
  alpha_row_ = nullptr;
}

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
      const TAdam7PassSize size = Adam7PassSize(pass, width, height);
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
