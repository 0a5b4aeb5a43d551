#include "tests/support/MetafileBuilder.h"

namespace dov::test {
namespace {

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
  std::vector<std::uint8_t> bytes(22 + 18 + 6);
  PutLong(bytes, 0, 0x9AC6CDD7);
  PutWord(bytes, 6, std::uint32_t(Left));
  PutWord(bytes, 8, std::uint32_t(Top));
  PutWord(bytes, 10, std::uint32_t(Right));
  PutWord(bytes, 12, std::uint32_t(Bottom));
  PutWord(bytes, 14, std::uint32_t(Inch));
  std::uint16_t checksum = 0;
  for (std::size_t i = 0; i < 10; ++i) checksum ^= std::uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
  PutWord(bytes, 20, BadChecksum ? checksum ^ 1u : checksum);
  // The old-style header (memory metafile, 9 words) and the end record.
  PutWord(bytes, 22, 1);
  PutWord(bytes, 24, 9);
  PutWord(bytes, 26, 0x300);
  PutLong(bytes, 28, (18 + 6) / 2);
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
  PutLong(bytes, 48, DeclaredSize ? DeclaredSize : std::uint32_t(bytes.size()));
  PutLong(bytes, 52, 2);
  PutLong(bytes, kHeaderSize, 14);  // EMR_EOF
  PutLong(bytes, kHeaderSize + 4, kEndSize);
  return bytes;
}

}  // namespace dov::test
