#include "imaging/png/Adler32.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dov {

namespace {

// The two sums are kept modulo this prime.
constexpr std::uint32_t kModulus = 65521;
// The most bytes whose sums fit 32 bits before they must be reduced (zlib's
// NMAX): 255 n (n + 1) / 2 + (n + 1) (kModulus - 1) < 2^32.
constexpr std::size_t kMostBeforeReduction = 5552;

std::uint32_t Combine(std::uint32_t Sum, std::uint32_t WeightedSum) { return WeightedSum << 16 | Sum; }

}  // namespace

std::uint32_t Adler32Portable(std::uint32_t Adler, std::span<const std::uint8_t> Bytes) {
  std::uint32_t sum = Adler & 0xFFFF;
  std::uint32_t weighted = Adler >> 16;
  const std::uint8_t* at = Bytes.data();
  std::size_t left = Bytes.size();
  while (left > 0) {
    const std::size_t count = left < kMostBeforeReduction ? left : kMostBeforeReduction;
    for (std::size_t i = 0; i < count; ++i) {
      sum += at[i];
      weighted += sum;
    }
    sum %= kModulus;
    weighted %= kModulus;
    at += count;
    left -= count;
  }
  return Combine(sum, weighted);
}

#if defined(__SSE2__)

// 32 bytes a step. Over a step that starts with the sums s and w, the bytes
// x0 .. x31 add x0 + ... + x31 to s and 32 s + 32 x0 + 31 x1 + ... + x31
// to w: the byte sums come from psadbw, the weighted sums from pmaddwd, and
// the 32 s from adding up the s of every step and multiplying once at the end.
std::uint32_t Adler32(std::uint32_t Adler, std::span<const std::uint8_t> Bytes) {
  constexpr std::size_t kStep = 32;
  // A multiple of kStep within kMostBeforeReduction.
  constexpr std::size_t kRun = kMostBeforeReduction / kStep * kStep;
  std::uint32_t sum = Adler & 0xFFFF;
  std::uint32_t weighted = Adler >> 16;
  const std::uint8_t* at = Bytes.data();
  std::size_t left = Bytes.size();
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights_0 = _mm_setr_epi16(32, 31, 30, 29, 28, 27, 26, 25);
  const __m128i weights_1 = _mm_setr_epi16(24, 23, 22, 21, 20, 19, 18, 17);
  const __m128i weights_2 = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i weights_3 = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  while (left >= kStep) {
    const std::size_t run = left < kRun ? left / kStep * kStep : kRun;
    __m128i byte_sums = zero;      // two 64-bit lanes
    __m128i earlier_sums = zero;   // the byte sums before each step, added up
    __m128i weighted_sums = zero;  // four 32-bit lanes
    for (std::size_t i = 0; i < run; i += kStep) {
      const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i));
      const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i + 16));
      earlier_sums = _mm_add_epi64(earlier_sums, byte_sums);
      byte_sums = _mm_add_epi64(byte_sums, _mm_add_epi64(_mm_sad_epu8(first, zero), _mm_sad_epu8(second, zero)));
      const __m128i products = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(first, zero), weights_0),
                                                           _mm_madd_epi16(_mm_unpackhi_epi8(first, zero), weights_1)),
                                             _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(second, zero), weights_2),
                                                           _mm_madd_epi16(_mm_unpackhi_epi8(second, zero), weights_3)));
      weighted_sums = _mm_add_epi32(weighted_sums, products);
    }
    // Lanes added up; every partial value fits 32 bits within a run.
    const auto low = [](__m128i Value) { return static_cast<std::uint32_t>(_mm_cvtsi128_si32(Value)); };
    const std::uint32_t run_bytes = low(byte_sums) + low(_mm_srli_si128(byte_sums, 8));
    const std::uint32_t run_earlier = low(earlier_sums) + low(_mm_srli_si128(earlier_sums, 8));
    const __m128i pairs = _mm_add_epi32(weighted_sums, _mm_srli_si128(weighted_sums, 8));
    const std::uint32_t run_weighted = low(pairs) + low(_mm_srli_si128(pairs, 4));
    weighted = (weighted + static_cast<std::uint32_t>(run) * sum + kStep * run_earlier + run_weighted) % kModulus;
    sum = (sum + run_bytes) % kModulus;
    at += run;
    left -= run;
  }
  return Adler32Portable(Combine(sum, weighted), std::span(at, left));
}

#else

std::uint32_t Adler32(std::uint32_t Adler, std::span<const std::uint8_t> Bytes) {
  return Adler32Portable(Adler, Bytes);
}

#endif

}  // namespace dov
