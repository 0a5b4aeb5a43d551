/*
 * Loads a Windows metafile in either of two layouts and keeps its records together with the
 * picture's size in hundredths of a millimetre. LoadFromStream tries the enhanced layout first,
 * recognised by its header record type and signature, and otherwise requires the 22-byte placeable
 * header with its key and checksum; anything else raises EInvalidGraphic. Width and Height turn
 * the stored size into screen pixels with ScreenInfo's PixelsPerInch, and SetWidth and SetHeight
 * turn pixels back. Loads, resizes and assignments from another metafile end with Changed.
 */
#include "imaging/Metafile.h"

#include <algorithm>
#include <cstdint>

#include "imaging/Errors.h"
#include "imaging/Messages.h"
#include "imaging/Screen.h"
#include "imaging/Streams.h"

namespace dov {
namespace {

constexpr std::int64_t kMinEnhancedSize = 100;     // more than this must remain for an enhanced metafile
constexpr std::uint32_t kEmrHeader = 1;            // type of an enhanced metafile's first record
constexpr std::size_t kSignatureOffset = 40;       // where " EMF" stands in that record
constexpr std::uint32_t kEnhancedSignature = 0x464D4520;
constexpr std::size_t kEnhancedHeaderSize = 88;    // the smallest enhanced metafile header record
constexpr std::size_t kPlaceableHeaderSize = 22;
constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr int kDefaultUnitsPerInch = 96;
constexpr int kHundredthMillimetresPerInch = 2540;

// Little-endian readers over raw bytes; the caller has checked that the offsets lie inside the
// buffer.
std::uint16_t Word(const std::uint8_t* Bytes) { return std::uint16_t(Bytes[0] | Bytes[1] << 8); }
std::int16_t SmallInt(const std::uint8_t* Bytes) { return static_cast<std::int16_t>(Word(Bytes)); }
std::uint32_t LongWord(const std::uint8_t* Bytes) { return std::uint32_t(Word(Bytes)) | std::uint32_t(Word(Bytes + 2)) << 16; }
std::int32_t LongInt(const std::uint8_t* Bytes) { return static_cast<std::int32_t>(LongWord(Bytes)); }

// Value × Numerator ÷ Denominator, rounded half away from zero, in 64 bits.
int MulDiv(std::int64_t Value, std::int64_t Numerator, std::int64_t Denominator) {
  // Both factors are 64 bits, so 32000 × 2540 cannot overflow before the division.
  const std::int64_t product = Value * Numerator;
  const std::int64_t half = Denominator / 2;
  // Rounds half away from zero: 5 × 1 ÷ 2 gives (5 + 1) / 2 = 3, and -5 × 1 ÷ 2 gives (-5 - 1) / 2
  // = -3.
  return static_cast<int>((product < 0) == (Denominator < 0) ? (product + half) / Denominator
                                                               : (product - half) / Denominator);
}

int Difference(std::int32_t To, std::int32_t From) {
  // The difference of two int32 values can need 33 bits, so it is taken in 64 and clamped:
  // INT32_MAX minus -1 gives INT32_MAX.
  return static_cast<int>(std::clamp<std::int64_t>(std::int64_t{To} - From, INT32_MIN, INT32_MAX));
}

[[noreturn]] void InvalidMetafile() { throw EInvalidGraphic(std::string(Messages::kInvalidMetafile)); }

}  // namespace

void TMetafile::LoadFromStream(TStream& Stream) {
  // Takes every byte from the current position to the end of the stream; an empty remainder is
  // invalid.
  const std::int64_t available = Stream.Size() - Stream.Position();
  if (available <= 0) InvalidMetafile();
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(available));
  Stream.ReadBuffer(bytes.data(), available);

  const std::uint8_t* data = bytes.data();
  // More than 100 bytes must be there before header fields up to offset 51 are read.
  if (available > kMinEnhancedSize && LongWord(data) == kEmrHeader &&
      LongWord(data + kSignatureOffset) == kEnhancedSignature) {
    // The header record says how long the metafile is; it must be all there.
    const std::uint32_t header_size = LongWord(data + 4);
    const std::uint32_t total_size = LongWord(data + 48);
    // The header must be at least 88 bytes and lie within the stated total, which must lie within
    // the bytes read.
    if (header_size < kEnhancedHeaderSize || total_size < header_size || total_size > bytes.size()) InvalidMetafile();
    // Drops whatever follows the metafile in the stream; shrinking keeps data pointing at the same
    // bytes.
    bytes.resize(total_size);
    // rclFrame, in hundredths of a millimetre, inclusive.
    mm_width_ = Difference(LongInt(data + 32), LongInt(data + 24));
    mm_height_ = Difference(LongInt(data + 36), LongInt(data + 28));
    // An enhanced metafile keeps no units-per-inch value.
    inch_ = 0;
    enhanced_ = true;
    records_ = std::move(bytes);
    Changed();
    return;
  }

  // Otherwise only a placeable metafile is accepted: at least its 22-byte header, beginning with
  // the key.
  if (bytes.size() < kPlaceableHeaderSize || LongWord(data) != kPlaceableKey) InvalidMetafile();
  std::uint16_t checksum = 0;
  // The checksum is the XOR of the header's first ten 16-bit words and must equal the word at
  // offset 20.
  for (std::size_t i = 0; i < 10; ++i) checksum ^= Word(data + 2 * i);
  if (checksum != Word(data + 20)) InvalidMetafile();

  // A units-per-inch of 0 counts as 96 for the size, while inch_ keeps the value as stored.
  const int inch = Word(data + 14) == 0 ? kDefaultUnitsPerInch : Word(data + 14);
  // The bounding box edges are signed 16-bit values at offsets 6 to 13; a box 960 units wide at 96
  // units per inch gives 960 × 2540 ÷ 96 = 25400 hundredths of a millimetre.
  mm_width_ = MulDiv(SmallInt(data + 10) - SmallInt(data + 6), kHundredthMillimetresPerInch, inch);
  mm_height_ = MulDiv(SmallInt(data + 12) - SmallInt(data + 8), kHundredthMillimetresPerInch, inch);
  inch_ = Word(data + 14);
  enhanced_ = false;
  // The stored records start after the placeable header, while an enhanced metafile keeps its
  // header record.
  records_.assign(bytes.begin() + kPlaceableHeaderSize, bytes.end());
  Changed();
}

// At 96 pixels per inch, 25400 hundredths of a millimetre come back as 25400 × 96 ÷ 2540 = 960
// pixels.
int TMetafile::Width() const { return MulDiv(mm_width_, ScreenInfo().PixelsPerInch, kHundredthMillimetresPerInch); }
int TMetafile::Height() const { return MulDiv(mm_height_, ScreenInfo().PixelsPerInch, kHundredthMillimetresPerInch); }

void TMetafile::SetWidth(int Value) {
  // The inverse of Width: the pixel count becomes hundredths of a millimetre at the screen's
  // resolution.
  mm_width_ = MulDiv(Value, kHundredthMillimetresPerInch, ScreenInfo().PixelsPerInch);
  Changed();
}

void TMetafile::SetHeight(int Value) {
  mm_height_ = MulDiv(Value, kHundredthMillimetresPerInch, ScreenInfo().PixelsPerInch);
  Changed();
}

// Playing the records into the canvas comes with the metafile player; until
// then a metafile loads, measures and draws nothing.
void TMetafile::Draw(TCanvas&, const TRect&) {}

void TMetafile::Assign(const TGraphic* Source) {
  const auto* metafile = dynamic_cast<const TMetafile*>(Source);
  // Only another metafile is copied field by field; any other source goes through the base class,
  // which asks the source's AssignTo.
  if (metafile == nullptr) return TGraphic::Assign(Source);
  records_ = metafile->records_;
  enhanced_ = metafile->enhanced_;
  mm_width_ = metafile->mm_width_;
  mm_height_ = metafile->mm_height_;
  inch_ = metafile->inch_;
  Changed();
}

}  // namespace dov
