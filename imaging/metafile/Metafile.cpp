#include "imaging/metafile/Metafile.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "imaging/Errors.h"
#include "imaging/LittleEndian.h"
#include "imaging/Messages.h"
#include "imaging/Screen.h"
#include "imaging/Streams.h"
#include "imaging/metafile/MetafilePlayers.h"

namespace dov {
namespace {

constexpr std::int64_t kMinEnhancedSize = 100;  // more than this must remain for an enhanced metafile
constexpr std::uint32_t kEmrHeader = 1;         // type of an enhanced metafile's first record
constexpr std::size_t kSignatureOffset = 40;    // where " EMF" stands in that record
constexpr std::uint32_t kEnhancedSignature = 0x464D4520;
constexpr std::size_t kEnhancedHeaderSize = 88;  // the smallest enhanced metafile header record
// Fields of the enhanced header record: its size, the frame (left, top,
// right, bottom in hundredths of a millimetre) and the whole metafile's size.
constexpr std::size_t kHeaderSizeOffset = 4;
constexpr std::size_t kFrameLeftOffset = 24;
constexpr std::size_t kFrameTopOffset = 28;
constexpr std::size_t kFrameRightOffset = 32;
constexpr std::size_t kFrameBottomOffset = 36;
constexpr std::size_t kTotalSizeOffset = 48;
constexpr std::size_t kPlaceableHeaderSize = 22;
constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
// Fields of the placeable header: the key, a handle, the bounding box (left,
// top, right, bottom), the units per inch, a reserved word and the checksum
// of the ten words before it.
constexpr std::size_t kBoxLeftOffset = 6;
constexpr std::size_t kBoxTopOffset = 8;
constexpr std::size_t kBoxRightOffset = 10;
constexpr std::size_t kBoxBottomOffset = 12;
constexpr std::size_t kInchOffset = 14;
constexpr std::size_t kChecksummedWords = 10;
constexpr std::size_t kChecksumOffset = 20;
constexpr int kDefaultUnitsPerInch = 96;
// Real metafiles are far smaller; a larger file is refused before it is read.
constexpr std::int64_t kMaxMetafileSize = std::int64_t{256} << 20;
constexpr int kHundredthMillimetresPerInch = 2540;

std::int16_t SmallInt(std::span<const std::uint8_t> Bytes, std::size_t Offset) {
  return static_cast<std::int16_t>(Word16(Bytes, Offset));
}
std::int32_t LongInt(std::span<const std::uint8_t> Bytes, std::size_t Offset) {
  return static_cast<std::int32_t>(Word32(Bytes, Offset));
}

// Value × Numerator ÷ Denominator, rounded half away from zero, in 64 bits.
int MulDiv(std::int64_t Value, std::int64_t Numerator, std::int64_t Denominator) {
  const std::int64_t product = Value * Numerator;
  const std::int64_t half = Denominator / 2;
  return static_cast<int>((product < 0) == (Denominator < 0) ? (product + half) / Denominator
                                                             : (product - half) / Denominator);
}

int Difference(std::int32_t To, std::int32_t From) {
  return static_cast<int>(std::clamp<std::int64_t>(std::int64_t{To} - From, INT32_MIN, INT32_MAX));
}

[[noreturn]] void InvalidMetafile() { throw EInvalidGraphic(std::string(Messages::kInvalidMetafile)); }

}  // namespace

void TMetafile::LoadFromStream(TStream& Stream) {
  std::optional<std::vector<std::uint8_t>> rest = ReadRest(Stream, kMaxMetafileSize);
  if (!rest || rest->empty()) InvalidMetafile();
  std::vector<std::uint8_t> bytes = std::move(*rest);
  const auto available = static_cast<std::int64_t>(bytes.size());

  const std::span<const std::uint8_t> data = bytes;
  if (available > kMinEnhancedSize && Word32(data, 0) == kEmrHeader &&
      Word32(data, kSignatureOffset) == kEnhancedSignature) {
    // The header record says how long the metafile is; it must be all there.
    const std::uint32_t header_size = Word32(data, kHeaderSizeOffset);
    const std::uint32_t total_size = Word32(data, kTotalSizeOffset);
    if (header_size < kEnhancedHeaderSize || total_size < header_size || total_size > bytes.size()) InvalidMetafile();
    // The frame, in hundredths of a millimetre, inclusive.
    mm_width_ = Difference(LongInt(data, kFrameRightOffset), LongInt(data, kFrameLeftOffset));
    mm_height_ = Difference(LongInt(data, kFrameBottomOffset), LongInt(data, kFrameTopOffset));
    bytes.resize(total_size);
    inch_ = 0;
    bounds_ = TRect{};
    enhanced_ = true;
    records_ = std::move(bytes);
    Changed();
    return;
  }

  if (bytes.size() < kPlaceableHeaderSize || Word32(data, 0) != kPlaceableKey) InvalidMetafile();
  std::uint16_t checksum = 0;
  for (std::size_t i = 0; i < kChecksummedWords; ++i) checksum ^= Word16(data, 2 * i);
  if (checksum != Word16(data, kChecksumOffset)) InvalidMetafile();

  inch_ = Word16(data, kInchOffset);
  bounds_ = TRect{SmallInt(data, kBoxLeftOffset), SmallInt(data, kBoxTopOffset), SmallInt(data, kBoxRightOffset),
                  SmallInt(data, kBoxBottomOffset)};
  const int units_per_inch = inch_ == 0 ? kDefaultUnitsPerInch : inch_;
  mm_width_ = MulDiv(SmallInt(data, kBoxRightOffset) - SmallInt(data, kBoxLeftOffset), kHundredthMillimetresPerInch,
                     units_per_inch);
  mm_height_ = MulDiv(SmallInt(data, kBoxBottomOffset) - SmallInt(data, kBoxTopOffset), kHundredthMillimetresPerInch,
                      units_per_inch);
  enhanced_ = false;
  records_.assign(bytes.begin() + kPlaceableHeaderSize, bytes.end());
  Changed();
}

int TMetafile::Width() const { return MulDiv(mm_width_, ScreenInfo().PixelsPerInch, kHundredthMillimetresPerInch); }
int TMetafile::Height() const { return MulDiv(mm_height_, ScreenInfo().PixelsPerInch, kHundredthMillimetresPerInch); }

void TMetafile::SetWidth(int Value) {
  mm_width_ = MulDiv(Value, kHundredthMillimetresPerInch, ScreenInfo().PixelsPerInch);
  Changed();
}

void TMetafile::SetHeight(int Value) {
  mm_height_ = MulDiv(Value, kHundredthMillimetresPerInch, ScreenInfo().PixelsPerInch);
  Changed();
}

void TMetafile::Draw(TCanvas& Canvas, const TRect& Rect) {
  if (records_.empty() || Rect.IsEmpty()) return;
  // The picture's frame includes its right and bottom edges; so does the
  // rectangle it is played into, which therefore ends one pixel inside.
  const TRectF target{double(Rect.Left), double(Rect.Top), double(Rect.Right) - 1, double(Rect.Bottom) - 1};
  try {
    if (enhanced_)
      PlayEnhancedMetafile(records_, Canvas, target);
    else
      PlayWindowsMetafile(records_, bounds_, Canvas, target);
  } catch (const std::exception&) {
    // Drawing failures are not reported: what was drawn stays.
  }
  Canvas.SetClipPath(nullptr, TFillRule::frAlternate);
}

void TMetafile::Assign(const TGraphic* Source) {
  const auto* metafile = dynamic_cast<const TMetafile*>(Source);
  if (metafile == nullptr) return TGraphic::Assign(Source);
  records_ = metafile->records_;
  enhanced_ = metafile->enhanced_;
  mm_width_ = metafile->mm_width_;
  mm_height_ = metafile->mm_height_;
  inch_ = metafile->inch_;
  bounds_ = metafile->bounds_;
  Changed();
}

}  // namespace dov
