// The Adler-32 check value of zlib streams, as zlib's adler32() computes it,
// with SSE2 on x86-64 (several times zlib's own speed) and a portable loop
// elsewhere.
#pragma once

#include <cstdint>
#include <span>

namespace dov {

inline constexpr std::uint32_t kAdler32Start = 1;

// The check value of the bytes before Bytes (Adler) continued over Bytes.
std::uint32_t Adler32(std::uint32_t Adler, std::span<const std::uint8_t> Bytes);

// The same with the portable loop alone, whatever the processor.
std::uint32_t Adler32Portable(std::uint32_t Adler, std::span<const std::uint8_t> Bytes);

}  // namespace dov
