// Little-endian numbers inside file bytes, as bitmap, icon and metafile
// headers store them. The caller has checked that the bytes are there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dov {

inline std::uint16_t Word16(std::span<const std::uint8_t> Bytes, std::size_t Offset) {
  return std::uint16_t(Bytes[Offset] | Bytes[Offset + 1] << 8);
}

inline std::uint32_t Word32(std::span<const std::uint8_t> Bytes, std::size_t Offset) {
  return std::uint32_t(Word16(Bytes, Offset)) | std::uint32_t(Word16(Bytes, Offset + 2)) << 16;
}

}  // namespace dov
