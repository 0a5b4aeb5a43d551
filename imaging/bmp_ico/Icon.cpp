#include "imaging/bmp_ico/Icon.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <optional>
#include <span>
#include <tuple>

#include "imaging/Canvas.h"
#include "imaging/Errors.h"
#include "imaging/LittleEndian.h"
#include "imaging/Messages.h"
#include "imaging/Screen.h"
#include "imaging/Streams.h"
#include "imaging/bmp_ico/BitmapFile.h"

namespace dov {
namespace {

// The directory: a 6-byte header (reserved, type, count), then one 16-byte
// entry per image (width, height, colour count, reserved, planes, bit count,
// bytes in resource, offset).
constexpr std::size_t kDirectoryHeaderSize = 6;
constexpr std::size_t kTypeOffset = 2;
constexpr std::size_t kCountOffset = 4;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kEntryWidthOffset = 0;
constexpr std::size_t kEntryHeightOffset = 1;
constexpr std::size_t kEntryBytesOffset = 8;
constexpr std::size_t kEntryDataOffset = 12;
constexpr int kSizeOfZeroEntry = 256;  // a width or height of 0 means 256
constexpr int kIconTypeIcon = 1;

// Icon images are small (the directory cannot even say more than 256); a
// header claiming more is passed over rather than decoded into a colour
// bitmap and a mask of up to the bitmap limit each.
constexpr std::int64_t kMaxIconSide = 1024;
// So no icon file is larger than the images of its directory can fill.
constexpr std::int64_t kMaxIconFileSize = std::int64_t{64} << 20;

constexpr std::array<std::uint8_t, 4> kPngSignature = {0x89, 'P', 'N', 'G'};

constexpr std::uint8_t kOpaque = 0;
constexpr std::uint8_t kTransparent = 255;
constexpr int kMaskBitsPerPixel = 1;

struct TIconCandidate {
  int Index = 0;
  int Width = 0;
  int Height = 0;
  int BitCount = 0;
  bool TopDown = false;  // of the colour rows and the mask rows behind them
  std::span<const std::uint8_t> Data;
};

bool IsPng(std::span<const std::uint8_t> Image) {
  return Image.size() >= kPngSignature.size() && std::equal(kPngSignature.begin(), kPngSignature.end(), Image.begin());
}

// The entries whose data lies inside the file and starts with a usable
// device-independent bitmap header. PNG images are passed over: there is no
// PNG decoder here.
std::vector<TIconCandidate> ListCandidates(std::span<const std::uint8_t> File) {
  std::vector<TIconCandidate> candidates;
  const std::size_t count = Word16(File, kCountOffset);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry_at = kDirectoryHeaderSize + i * kEntrySize;
    if (entry_at + kEntrySize > File.size()) break;
    const auto entry = File.subspan(entry_at, kEntrySize);
    const std::uint64_t bytes = Word32(entry, kEntryBytesOffset);
    const std::uint64_t offset = Word32(entry, kEntryDataOffset);
    if (bytes == 0 || offset + bytes > File.size()) continue;
    const auto data = File.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(bytes));
    if (IsPng(data)) continue;
    const std::optional<TDibInfo> header = PeekDib(data, /*HeightHoldsMask=*/true);
    if (!header || header->Width > kMaxIconSide || header->Height > kMaxIconSide) continue;
    const int width = entry[kEntryWidthOffset] ? entry[kEntryWidthOffset] : kSizeOfZeroEntry;
    const int height = entry[kEntryHeightOffset] ? entry[kEntryHeightOffset] : kSizeOfZeroEntry;
    candidates.push_back({int(i), width, height, header->BitCount, header->TopDown, data});
  }
  return candidates;
}

// Best first: the size nearest to the standard icon size (the larger of two
// equally near), then the deepest colours the screen shows (the shallowest
// when it shows none of them), then directory order.
void RankCandidates(std::vector<TIconCandidate>& Candidates, const TScreenInfo& Screen) {
  auto key = [&Screen](const TIconCandidate& c) {
    const int distance = std::abs(c.Width - Screen.IconWidth) + std::abs(c.Height - Screen.IconHeight);
    const bool shown = c.BitCount <= Screen.BitsPerPixel;
    const int depth_rank = shown ? -c.BitCount : c.BitCount;
    return std::make_tuple(distance, -(c.Width * c.Height), !shown, depth_rank, c.Index);
  };
  std::sort(Candidates.begin(), Candidates.end(),
            [&key](const TIconCandidate& a, const TIconCandidate& b) { return key(a) < key(b); });
}

std::unique_ptr<TBitmap> NewMask(int Width, int Height) {
  auto mask = std::make_unique<TBitmap>();
  mask->SetPixelFormat(TPixelFormat::pf8bit);
  std::vector<TRGBQuad> greys(256);
  for (int i = 0; i < 256; ++i) greys[i] = TRGBQuad{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0};
  mask->SetPalette(greys);
  mask->SetSize(Width, Height);
  return mask;
}

// 32-bit images whose fourth bytes are not all 0 carry their own alpha.
bool HasAlphaChannel(const TBitmap& Image) {
  if (Image.PixelFormat() != TPixelFormat::pf32bit) return false;
  for (int y = 0; y < Image.Height(); ++y) {
    const std::uint8_t* row = Image.ScanLine(y);
    for (int x = 0; x < Image.Width(); ++x)
      if (row[4 * x + 3] != 0) return true;
  }
  return false;
}

void FillMaskFromAlpha(const TBitmap& Image, TBitmap& Mask) {
  for (int y = 0; y < Image.Height(); ++y) {
    const std::uint8_t* in = Image.ScanLine(y);
    std::uint8_t* out = Mask.ScanLine(y);
    for (int x = 0; x < Image.Width(); ++x) out[x] = std::uint8_t(kTransparent - in[4 * x + 3]);
  }
}

// The AND mask: 1-bit rows in the order of the colour rows; a set bit is a
// transparent pixel. Rows (or bytes) the image does not hold are opaque.
void FillMaskFromAndBits(std::span<const std::uint8_t> Bits, bool TopDown, TBitmap& Mask) {
  const auto row_bytes = static_cast<std::size_t>(BytesPerScanline(Mask.Width(), kMaskBitsPerPixel));
  for (int file_row = 0; file_row < Mask.Height(); ++file_row) {
    std::uint8_t* out = Mask.ScanLine(TopDown ? file_row : Mask.Height() - 1 - file_row);
    const std::size_t row_at = static_cast<std::size_t>(file_row) * row_bytes;
    for (int x = 0; x < Mask.Width(); ++x) {
      const std::size_t byte_at = row_at + static_cast<std::size_t>(x >> 3);
      const bool set = byte_at < Bits.size() && (Bits[byte_at] >> (7 - (x & 7)) & 1);
      out[x] = set ? kTransparent : kOpaque;
    }
  }
}

}  // namespace

TIcon::TIcon() { SetTransparent(true); }
TIcon::~TIcon() = default;

void TIcon::LoadFromStream(TStream& Stream) {
  std::optional<std::vector<std::uint8_t>> data = ReadRest(Stream, kMaxIconFileSize);
  if (!data || data->size() < kDirectoryHeaderSize) throw EInvalidGraphic(std::string(Messages::kInvalidIcon));
  const int type = Word16(*data, kTypeOffset);
  if (type != 0 && type != kIconTypeIcon) throw EInvalidGraphic(std::string(Messages::kInvalidIcon));
  data_ = std::move(*data);
  ForgetImage();
  Changed();
}

bool TIcon::Empty() const { return data_.empty(); }

int TIcon::Width() const {
  ImageNeeded();
  return image_ ? image_->Width() : 0;
}

int TIcon::Height() const {
  ImageNeeded();
  return image_ ? image_->Height() : 0;
}

void TIcon::Draw(TCanvas& Canvas, const TRect& Rect) {
  ImageNeeded();
  if (image_) Canvas.DrawMasked(Rect.Left, Rect.Top, *image_, *mask_);
}

int TIcon::IconType() const { return data_.size() >= kDirectoryHeaderSize ? Word16(data_, kTypeOffset) : 0; }
int TIcon::ImageCount() const { return data_.size() >= kDirectoryHeaderSize ? Word16(data_, kCountOffset) : 0; }

int TIcon::ChosenImage() const {
  ImageNeeded();
  return chosen_index_;
}

const TBitmap* TIcon::Image() const {
  ImageNeeded();
  return image_.get();
}

const TBitmap* TIcon::Mask() const {
  ImageNeeded();
  return mask_.get();
}

void TIcon::Assign(const TGraphic* Source) {
  if (Source == this) return;
  if (Source == nullptr) {
    data_.clear();
  } else if (const auto* icon = dynamic_cast<const TIcon*>(Source)) {
    data_ = icon->data_;
  } else {
    return TGraphic::Assign(Source);
  }
  ForgetImage();
  Changed();
}

void TIcon::ForgetImage() {
  image_chosen_ = false;
  chosen_index_ = -1;
  image_.reset();
  mask_.reset();
}

void TIcon::ImageNeeded() const {
  if (image_chosen_) return;
  image_chosen_ = true;
  if (data_.size() < kDirectoryHeaderSize) return;
  auto candidates = ListCandidates(data_);
  RankCandidates(candidates, ScreenInfo());
  for (const TIconCandidate& candidate : candidates) {
    // A broken image is passed over for the next best; drawing an icon
    // reports nothing.
    try {
      DecodeImage(candidate.Data, candidate.TopDown);
      chosen_index_ = candidate.Index;
      return;
    } catch (const std::exception&) {
      image_.reset();
      mask_.reset();
    }
  }
}

void TIcon::DecodeImage(std::span<const std::uint8_t> Data, bool TopDown) const {
  auto image = std::make_unique<TBitmap>();
  const std::size_t mask_at = ReadDib(Data, *image, /*HeightHoldsMask=*/true);
  auto mask = NewMask(image->Width(), image->Height());
  if (HasAlphaChannel(*image)) {
    FillMaskFromAlpha(*image, *mask);
  } else {
    FillMaskFromAndBits(Data.subspan(std::min(mask_at, Data.size())), TopDown, *mask);
  }
  image_ = std::move(image);
  mask_ = std::move(mask);
}

}  // namespace dov
