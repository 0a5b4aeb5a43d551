/*
 * Writes little-endian metafile bytes for tests: fixed placeable and enhanced metafiles, plus
 * TEmfBuilder. TEmfBuilder collects records written with TRecordFields and wraps them between the
 * header from EnhancedMetafile and a fresh end record, then patches the total size and record
 * count.
 */
#include "tests/support/MetafileBuilder.h"

#include <bit>

namespace dov::test {
namespace {

// Writes the low 16 bits at At, low byte first; At+1 must lie inside Bytes.
void PutWord(std::vector<std::uint8_t>& Bytes, std::size_t At, std::uint32_t Value) {
  Bytes[At] = std::uint8_t(Value);
  Bytes[At + 1] = std::uint8_t(Value >> 8);
}

void PutLong(std::vector<std::uint8_t>& Bytes, std::size_t At, std::uint32_t Value) {
  PutWord(Bytes, At, Value & 0xFFFF);
  PutWord(Bytes, At + 2, Value >> 16);
}

}  // namespace

std::vector<std::uint8_t> PlaceableMetafile(int Left, int Top, int Right, int Bottom, int Inch, bool BadChecksum) {
  // A 22-byte placeable header, an 18-byte old-style header and a 6-byte end record make 46 bytes,
  // all zero-filled at the start.
  std::vector<std::uint8_t> bytes(22 + 18 + 6);
  PutLong(bytes, 0, 0x9AC6CDD7);
  PutWord(bytes, 6, std::uint32_t(Left));
  PutWord(bytes, 8, std::uint32_t(Top));
  PutWord(bytes, 10, std::uint32_t(Right));
  PutWord(bytes, 12, std::uint32_t(Bottom));
  PutWord(bytes, 14, std::uint32_t(Inch));
  std::uint16_t checksum = 0;
  // The checksum XORs the first ten 16-bit words (bytes 0..19), so the zero fields count too.
  // BadChecksum flips its lowest bit.
  for (std::size_t i = 0; i < 10; ++i) checksum ^= std::uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
  PutWord(bytes, 20, BadChecksum ? checksum ^ 1u : checksum);
  // The old-style header (memory metafile, 9 words) and the end record.
  PutWord(bytes, 22, 1);
  PutWord(bytes, 24, 9);
  PutWord(bytes, 26, 0x300);
  // The total size in 16-bit words: 24 bytes make 12.
  PutLong(bytes, 28, (18 + 6) / 2);
  // The end record has a size of 3 words, and its function word is left 0.
  PutLong(bytes, 40, 3);
  return bytes;
}

std::vector<std::uint8_t> EnhancedMetafile(int Left, int Top, int Right, int Bottom, std::uint32_t DeclaredSize) {
  constexpr std::size_t kHeaderSize = 108, kEndSize = 20;
  std::vector<std::uint8_t> bytes(kHeaderSize + kEndSize);
  PutLong(bytes, 0, 1);
  PutLong(bytes, 4, kHeaderSize);
  PutLong(bytes, 24, std::uint32_t(Left));
  PutLong(bytes, 28, std::uint32_t(Top));
  PutLong(bytes, 32, std::uint32_t(Right));
  PutLong(bytes, 36, std::uint32_t(Bottom));
  PutLong(bytes, 40, 0x464D4520);
  PutLong(bytes, 44, 0x10000);
  // A DeclaredSize of 0 means the true size, 128 bytes.
  PutLong(bytes, 48, DeclaredSize ? DeclaredSize : std::uint32_t(bytes.size()));
  // Two records, the header and the end record. The header's bounds stay 0.
  PutLong(bytes, 52, 2);
  PutLong(bytes, kHeaderSize, 14);  // EMR_EOF
  PutLong(bytes, kHeaderSize + 4, kEndSize);
  return bytes;
}

TRecordFields& TRecordFields::U8(std::uint8_t Value) {
  data_.push_back(Value);
  return *this;
}

TRecordFields& TRecordFields::U16(std::uint16_t Value) {
  data_.push_back(std::uint8_t(Value));
  data_.push_back(std::uint8_t(Value >> 8));
  return *this;
}

TRecordFields& TRecordFields::U32(std::uint32_t Value) {
  U16(std::uint16_t(Value));
  return U16(std::uint16_t(Value >> 16));
}

TRecordFields& TRecordFields::F32(float Value) { return U32(std::bit_cast<std::uint32_t>(Value)); }

TRecordFields& TRecordFields::I32s(std::initializer_list<std::int32_t> Values) {
  for (const std::int32_t value : Values) I32(value);
  return *this;
}

TRecordFields& TRecordFields::Bytes(const std::vector<std::uint8_t>& Values) {
  data_.insert(data_.end(), Values.begin(), Values.end());
  return *this;
}

TRecordFields& TRecordFields::Utf16(std::u16string_view Text) {
  for (const char16_t unit : Text) U16(unit);
  // An odd count of units gets one more 0 unit so the bytes stay a multiple of 4: "abc" takes 6
  // bytes, padded to 8.
  if (Text.size() % 2 == 1) U16(0);
  return *this;
}

TEmfBuilder::TEmfBuilder(TRect Frame, TPoint DevicePixels, TPoint DeviceMillimetres)
    : frame_(Frame), device_pixels_(DevicePixels), device_millimetres_(DeviceMillimetres) {}

TEmfBuilder& TEmfBuilder::Add(std::uint32_t Type, const TRecordFields& Fields) {
  TRecordFields record;
  // The size includes the 8 bytes of type and size, so one 4-byte field makes a 12-byte record.
  record.U32(Type).U32(std::uint32_t(8 + Fields.Data().size())).Bytes(Fields.Data());
  return AddRaw(record.Data());
}

TEmfBuilder& TEmfBuilder::WithBounds(TRect Bounds) {
  bounds_ = Bounds;
  return *this;
}

TEmfBuilder& TEmfBuilder::AddRaw(const std::vector<std::uint8_t>& Bytes) {
  records_.insert(records_.end(), Bytes.begin(), Bytes.end());
  // Counts one record per call, whatever the bytes hold.
  ++record_count_;
  return *this;
}

std::vector<std::uint8_t> TEmfBuilder::Bytes() const {
  constexpr std::uint32_t kHeaderSize = 108, kEndSize = 20;
  std::vector<std::uint8_t> bytes = EnhancedMetafile(frame_.Left, frame_.Top, frame_.Right, frame_.Bottom);
  // Keeps only the header, dropping EnhancedMetafile's end record so the added records come before
  // the new one.
  bytes.resize(kHeaderSize);
  PutLong(bytes, 8, std::uint32_t(bounds_.Left));
  PutLong(bytes, 12, std::uint32_t(bounds_.Top));
  PutLong(bytes, 16, std::uint32_t(bounds_.Right));
  PutLong(bytes, 20, std::uint32_t(bounds_.Bottom));
  PutLong(bytes, 72, std::uint32_t(device_pixels_.X));
  PutLong(bytes, 76, std::uint32_t(device_pixels_.Y));
  PutLong(bytes, 80, std::uint32_t(device_millimetres_.X));
  PutLong(bytes, 84, std::uint32_t(device_millimetres_.Y));
  bytes.insert(bytes.end(), records_.begin(), records_.end());
  TRecordFields end;
  // The end record holds its type, size 20, no palette entries, a palette offset of 16, and its
  // own size again as the last field.
  end.U32(emr::kEof).U32(kEndSize).U32(0).U32(16).U32(kEndSize);
  bytes.insert(bytes.end(), end.Data().begin(), end.Data().end());
  PutLong(bytes, 48, std::uint32_t(bytes.size()));
  // The size and count are patched last, once every byte is in. The count covers the added records
  // plus header and end, so one 12-byte record gives 140 bytes and a count of 3.
  PutLong(bytes, 52, record_count_ + 2);
  return bytes;
}

}  // namespace dov::test
