#include "imaging/png/Unfilter.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iterator>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#define DOV_SSE2_UNFILTERS 1
#endif

namespace dov {

namespace {

// Every routine gets the row data after the filter type byte, the row above
// (same layout), the bytes in a row and the bytes per complete pixel.
using TUnfilterRoutine = void (*)(std::uint8_t* Row, const std::uint8_t* Prior, std::size_t Length, std::size_t Bpp);

// --- the portable byte loops ---

void UnfilterNone(std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t) {}

// The filters that look left run with the pixel width as a constant (every
// width a PNG pixel can have is listed): the bytes of one pixel then form
// independent chains the processor works on side by side. Row and Prior are
// separate buffers.
#define DOV_FOR_PIXEL_WIDTH(Run, Bpp, ...) \
  switch (Bpp) {                           \
    case 1:                                \
      return Run(__VA_ARGS__, 1);          \
    case 2:                                \
      return Run(__VA_ARGS__, 2);          \
    case 3:                                \
      return Run(__VA_ARGS__, 3);          \
    case 4:                                \
      return Run(__VA_ARGS__, 4);          \
    case 6:                                \
      return Run(__VA_ARGS__, 6);          \
    case 8:                                \
      return Run(__VA_ARGS__, 8);          \
    default:                               \
      return Run(__VA_ARGS__, Bpp);        \
  }

// Each run starts at byte Start; the bytes before it are unfiltered already.
[[gnu::always_inline]] inline void SubRun(std::uint8_t* __restrict Row, std::size_t Start, std::size_t Length,
                                          std::size_t Bpp) {
  for (std::size_t i = std::max(Start, Bpp); i < Length; ++i) Row[i] = static_cast<std::uint8_t>(Row[i] + Row[i - Bpp]);
}

[[gnu::always_inline]] inline void AverageRun(std::uint8_t* __restrict Row, const std::uint8_t* __restrict Prior,
                                              std::size_t Start, std::size_t Length, std::size_t Bpp) {
  const std::size_t lead = std::max(Start, std::min(Bpp, Length));
  for (std::size_t i = Start; i < lead; ++i) Row[i] = static_cast<std::uint8_t>(Row[i] + (Prior[i] >> 1));
  for (std::size_t i = lead; i < Length; ++i)
    Row[i] = static_cast<std::uint8_t>(Row[i] + ((Row[i - Bpp] + Prior[i]) >> 1));
}

// The predictor closest to left + above - upper left, ties going to left,
// then above; written as selects so that it compiles without jumps.
inline int PaethPredictor(int Left, int Above, int UpperLeft) {
  const int distance_left = std::abs(Above - UpperLeft);
  const int distance_above = std::abs(Left - UpperLeft);
  const int distance_upper_left = std::abs(Left + Above - 2 * UpperLeft);
  const int above_or_upper_left = distance_above <= distance_upper_left ? Above : UpperLeft;
  const bool take_left = distance_left <= distance_above && distance_left <= distance_upper_left;
  return take_left ? Left : above_or_upper_left;
}

[[gnu::always_inline]] inline void PaethRun(std::uint8_t* __restrict Row, const std::uint8_t* __restrict Prior,
                                            std::size_t Start, std::size_t Length, std::size_t Bpp) {
  // Left of the row everything is 0, where the predictor is the byte above.
  const std::size_t lead = std::max(Start, std::min(Bpp, Length));
  for (std::size_t i = Start; i < lead; ++i) Row[i] = static_cast<std::uint8_t>(Row[i] + Prior[i]);
  for (std::size_t i = lead; i < Length; ++i)
    Row[i] = static_cast<std::uint8_t>(Row[i] + PaethPredictor(Row[i - Bpp], Prior[i], Prior[i - Bpp]));
}

void UnfilterSub(std::uint8_t* Row, const std::uint8_t*, std::size_t Length, std::size_t Bpp) {
  DOV_FOR_PIXEL_WIDTH(SubRun, Bpp, Row, 0, Length)
}

void UnfilterUp(std::uint8_t* __restrict Row, const std::uint8_t* __restrict Prior, std::size_t Length, std::size_t) {
  for (std::size_t i = 0; i < Length; ++i) Row[i] = static_cast<std::uint8_t>(Row[i] + Prior[i]);
}

void UnfilterAverage(std::uint8_t* Row, const std::uint8_t* Prior, std::size_t Length, std::size_t Bpp) {
  DOV_FOR_PIXEL_WIDTH(AverageRun, Bpp, Row, Prior, 0, Length)
}

void UnfilterPaeth(std::uint8_t* Row, const std::uint8_t* Prior, std::size_t Length, std::size_t Bpp) {
  DOV_FOR_PIXEL_WIDTH(PaethRun, Bpp, Row, Prior, 0, Length)
}

#undef DOV_FOR_PIXEL_WIDTH

constexpr TUnfilterRoutine kPortableRoutines[] = {UnfilterNone, UnfilterSub, UnfilterUp, UnfilterAverage,
                                                  UnfilterPaeth};
static_assert(std::size(kPortableRoutines) == kFilterTypes);

#if DOV_SSE2_UNFILTERS

// --- SSE2 ---
//
// Sub and Up need no pixel before the one they work on but their own row's:
// Up adds 16 bytes at once, Sub adds each block of 16 bytes up within itself
// in a few shifted additions and then adds the last pixel left of the block.
// Average and Paeth depend on the pixel just decoded, so they go pixel by
// pixel; all that does not depend on that pixel is computed for a whole block
// first, and the chain from one pixel to the next is kept to a few operations.
// Each routine leaves the bytes that do not fill a block to the portable loop.
namespace sse2 {

inline __m128i Load(const std::uint8_t* At) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(At)); }
inline __m128i LoadLow(const std::uint8_t* At) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(At)); }
inline void Store(std::uint8_t* At, __m128i Value) { _mm_storeu_si128(reinterpret_cast<__m128i*>(At), Value); }
inline void StoreLow(std::uint8_t* At, __m128i Value) { _mm_storel_epi64(reinterpret_cast<__m128i*>(At), Value); }

// Step(std::integral_constant<int, 0>()), ..., Step(<Count - 1>), in order,
// so that every shift count is a constant.
template <int Count, typename TStep>
[[gnu::always_inline]] inline void Unrolled(TStep&& Step) {
  [&]<int... J>(std::integer_sequence<int, J...>) { (Step(std::integral_constant<int, J>()), ...); }
  (std::make_integer_sequence<int, Count>());
}

// Lanes 0 .. Count - 1 of bytes set, the others clear.
template <int Count>
[[gnu::always_inline]] inline __m128i LowBytes() {
  return _mm_srli_si128(_mm_set1_epi8(-1), 16 - Count);
}

// Items[j] holds Width bytes in its lowest lanes; the answer holds them one
// after the other.
template <int Width, int Count>
[[gnu::always_inline]] inline __m128i Interleave(const __m128i* Items) {
  if constexpr (Count == 1) {
    return Items[0];
  } else {
    __m128i pairs[Count / 2];
    Unrolled<Count / 2>([&](auto J) {
      constexpr int j = decltype(J)::value;
      if constexpr (Width == 1) pairs[j] = _mm_unpacklo_epi8(Items[2 * j], Items[2 * j + 1]);
      if constexpr (Width == 2) pairs[j] = _mm_unpacklo_epi16(Items[2 * j], Items[2 * j + 1]);
      if constexpr (Width == 4) pairs[j] = _mm_unpacklo_epi32(Items[2 * j], Items[2 * j + 1]);
      if constexpr (Width == 8) pairs[j] = _mm_unpacklo_epi64(Items[2 * j], Items[2 * j + 1]);
    });
    return Interleave<Width * 2, Count / 2>(pairs);
  }
}

// Items[j] holds one pixel of Width bytes in its lowest lanes; the answer
// holds the Count pixels one after the other, and anything above them.
template <int Width, int Count>
[[gnu::always_inline]] inline __m128i Gather(const __m128i* Items) {
  if constexpr ((Width & (Width - 1)) == 0) {
    return Interleave<Width, Count>(Items);
  } else {
    const __m128i pixel = LowBytes<Width>();
    __m128i gathered = _mm_slli_si128(Items[Count - 1], (Count - 1) * Width);
    Unrolled<Count - 1>([&](auto J) {
      constexpr int j = decltype(J)::value;
      gathered = _mm_or_si128(gathered, _mm_slli_si128(_mm_and_si128(Items[j], pixel), j * Width));
    });
    return gathered;
  }
}

// Takes Value's lanes below Count and Original's from there on.
inline __m128i KeepAbove(__m128i Value, __m128i Original, const __m128i& Low) {
  return _mm_or_si128(_mm_and_si128(Value, Low), _mm_andnot_si128(Low, Original));
}

void Up(std::uint8_t* Row, const std::uint8_t* Prior, std::size_t Length, std::size_t) {
  constexpr std::size_t kBlock = 16;
  std::size_t i = 0;
  for (; i + 2 * kBlock <= Length; i += 2 * kBlock) {
    Store(Row + i, _mm_add_epi8(Load(Row + i), Load(Prior + i)));
    Store(Row + i + kBlock, _mm_add_epi8(Load(Row + i + kBlock), Load(Prior + i + kBlock)));
  }
  for (; i + kBlock <= Length; i += kBlock) Store(Row + i, _mm_add_epi8(Load(Row + i), Load(Prior + i)));
  for (; i < Length; ++i) Row[i] = static_cast<std::uint8_t>(Row[i] + Prior[i]);
}

// Every lane plus the lanes Bpp, 2 Bpp, ... below it.
template <int Bpp>
[[gnu::always_inline]] inline __m128i SumsWithin(__m128i Bytes) {
  Bytes = _mm_add_epi8(Bytes, _mm_slli_si128(Bytes, Bpp));
  if constexpr (2 * Bpp < 16) Bytes = _mm_add_epi8(Bytes, _mm_slli_si128(Bytes, 2 * Bpp));
  if constexpr (4 * Bpp < 16) Bytes = _mm_add_epi8(Bytes, _mm_slli_si128(Bytes, 4 * Bpp));
  if constexpr (8 * Bpp < 16) Bytes = _mm_add_epi8(Bytes, _mm_slli_si128(Bytes, 8 * Bpp));
  return Bytes;
}

// The last Bpp lanes of Bytes repeated over all lanes, each in the lanes of
// the same byte of a pixel in the block that follows: lane j gets lane
// 16 - Bpp + j mod Bpp.
template <int Bpp>
[[gnu::always_inline]] inline __m128i LastPixelRepeated(__m128i Bytes) {
  if constexpr (Bpp == 1) {
    const __m128i high = _mm_unpackhi_epi8(Bytes, Bytes);
    return _mm_shuffle_epi32(_mm_unpackhi_epi16(high, high), 0xFF);
  } else if constexpr (Bpp == 2) {
    return _mm_shuffle_epi32(_mm_shufflehi_epi16(Bytes, 0xFF), 0xFF);
  } else if constexpr (Bpp == 4) {
    return _mm_shuffle_epi32(Bytes, 0xFF);
  } else if constexpr (Bpp == 8) {
    return _mm_unpackhi_epi64(Bytes, Bytes);
  } else {
    __m128i repeated = _mm_srli_si128(Bytes, 16 - Bpp);
    repeated = _mm_or_si128(repeated, _mm_slli_si128(repeated, Bpp));
    repeated = _mm_or_si128(repeated, _mm_slli_si128(repeated, 2 * Bpp));
    if constexpr (4 * Bpp < 16) repeated = _mm_or_si128(repeated, _mm_slli_si128(repeated, 4 * Bpp));
    return repeated;
  }
}

template <int Bpp>
void Sub(std::uint8_t* Row, const std::uint8_t*, std::size_t Length, std::size_t) {
  constexpr std::size_t kBlock = 16;
  // The pixel left of the block, repeated; nothing left of the row.
  __m128i left = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + kBlock <= Length; i += kBlock) {
    const __m128i bytes = _mm_add_epi8(SumsWithin<Bpp>(Load(Row + i)), left);
    Store(Row + i, bytes);
    left = LastPixelRepeated<Bpp>(bytes);
  }
  SubRun(Row, i, Length, Bpp);
}

// Average works on the complements of the bytes: with A = 255 - a (the
// pixel left), P = 255 - p (above) and the filtered byte r, the complement of
// r + floor((a + p) / 2) is ceil((A + P) / 2) - r, which is one instruction
// for the average and one for the difference.
template <int Bpp>
void Average(std::uint8_t* Row, const std::uint8_t* Prior, std::size_t Length, std::size_t) {
  constexpr int kPixels = 16 / Bpp;
  constexpr std::size_t kBlock = kPixels * Bpp;
  const __m128i ones = _mm_set1_epi8(-1);
  const __m128i block = LowBytes<kBlock>();
  // The complement of the pixel left of the block, in the lowest lanes; left
  // of the row it is 0.
  __m128i left = ones;
  std::size_t i = 0;
  // A block narrower than 16 bytes ends inside the bytes the next one loads:
  // each block is loaded before the one in front of it is stored, so that no
  // load waits for a store it only partly overlaps.
  __m128i next = Length >= 16 ? Load(Row) : ones;
  for (; i + 16 <= Length; i += kBlock) {
    const __m128i raw = next;
    if (i + kBlock + 16 <= Length) next = Load(Row + i + kBlock);
    const __m128i above = _mm_xor_si128(Load(Prior + i), ones);
    __m128i pixels[kPixels];
    Unrolled<kPixels>([&](auto J) {
      constexpr int shift = decltype(J)::value * Bpp;
      left = _mm_sub_epi8(_mm_avg_epu8(left, _mm_srli_si128(above, shift)), _mm_srli_si128(raw, shift));
      pixels[decltype(J)::value] = left;
    });
    const __m128i bytes = _mm_xor_si128(Gather<Bpp, kPixels>(pixels), ones);
    Store(Row + i, kBlock == 16 ? bytes : KeepAbove(bytes, raw, block));
  }
  AverageRun(Row, Prior, i, Length, Bpp);
}

// Paeth in 16-bit lanes. With e = b - c (above less upper left), the
// predictor for a pixel left a is a itself unless a lies strictly between
// min(b, c - 2e) and max(b, c - 2e); inside, it is b on one side of about
// c - e/2 and c on the other (the side by the sign of e, ties as the
// standard breaks them). Those bounds, and the sums r + b and r + c, are
// computed for 8 bytes at once; the chain from one pixel to the next is then
// three comparisons and a few selects.
template <int Bpp>
void Paeth(std::uint8_t* Row, const std::uint8_t* Prior, std::size_t Length, std::size_t) {
  constexpr int kPixels = 8 / Bpp;
  constexpr std::size_t kGroup = kPixels * Bpp;
  const __m128i zero = _mm_setzero_si128();
  const __m128i byte = _mm_set1_epi16(0xFF);
  const __m128i group = LowBytes<kGroup>();
  // The pixel left of the group, in the lowest lanes; 0 left of the row.
  __m128i left = zero;
  std::size_t i = 0;
  // Loaded a group ahead, as in Average.
  __m128i next = Length >= 8 ? LoadLow(Row) : zero;
  for (; i + 8 <= Length; i += kGroup) {
    const __m128i raw = next;
    if (i + kGroup + 8 <= Length) next = LoadLow(Row + i + kGroup);
    const __m128i r = _mm_unpacklo_epi8(raw, zero);
    const __m128i b = _mm_unpacklo_epi8(LoadLow(Prior + i), zero);
    const __m128i c = i >= Bpp ? _mm_unpacklo_epi8(LoadLow(Prior + i - Bpp), zero) : _mm_slli_si128(b, 2 * Bpp);
    const __m128i e = _mm_sub_epi16(b, c);
    const __m128i far = _mm_sub_epi16(c, _mm_add_epi16(e, e));
    const __m128i low = _mm_min_epi16(b, far);
    const __m128i high = _mm_max_epi16(b, far);
    const __m128i rising = _mm_cmpgt_epi16(e, zero);
    // Above this, c (falling) or b (rising) is nearer than the other.
    const __m128i middle = _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(_mm_add_epi16(c, c), e), rising), 1);
    const __m128i with_b = _mm_and_si128(_mm_add_epi16(r, b), byte);
    const __m128i with_c = _mm_and_si128(_mm_add_epi16(r, c), byte);
    const __m128i b_or_c = _mm_xor_si128(with_b, with_c);
    const __m128i below_middle = _mm_xor_si128(with_b, _mm_and_si128(rising, b_or_c));
    __m128i pixels[kPixels];
    Unrolled<kPixels>([&](auto J) {
      constexpr int shift = decltype(J)::value * 2 * Bpp;
      const __m128i inside = _mm_and_si128(_mm_cmpgt_epi16(left, _mm_srli_si128(low, shift)),
                                           _mm_cmpgt_epi16(_mm_srli_si128(high, shift), left));
      const __m128i above_middle = _mm_cmpgt_epi16(left, _mm_srli_si128(middle, shift));
      const __m128i b_or_c_sum = _mm_xor_si128(_mm_srli_si128(below_middle, shift),
                                               _mm_and_si128(above_middle, _mm_srli_si128(b_or_c, shift)));
      const __m128i with_a = _mm_and_si128(_mm_add_epi16(_mm_srli_si128(r, shift), left), byte);
      left = _mm_xor_si128(with_a, _mm_and_si128(inside, _mm_xor_si128(b_or_c_sum, with_a)));
      pixels[decltype(J)::value] = left;
    });
    const __m128i bytes = _mm_packus_epi16(Gather<2 * Bpp, kPixels>(pixels), zero);
    StoreLow(Row + i, kGroup == 8 ? bytes : KeepAbove(bytes, raw, group));
  }
  PaethRun(Row, Prior, i, Length, Bpp);
}

// By filter type, then by bytes per pixel (0 to 8); none where the portable
// loop serves.
using TVectorRoutines = std::array<TUnfilterRoutine, 9>;

constexpr TVectorRoutines kNoRoutines{};
constexpr TVectorRoutines kUpRoutines{nullptr, Up, Up, Up, Up, Up, Up, Up, Up};
constexpr TVectorRoutines kSubRoutines{nullptr, Sub<1>, Sub<2>, Sub<3>, Sub<4>, nullptr, Sub<6>, nullptr, Sub<8>};
constexpr TVectorRoutines kAverageRoutines{nullptr, Average<1>, Average<2>, Average<3>, Average<4>,
                                           nullptr, Average<6>, nullptr,    Average<8>};
constexpr TVectorRoutines kPaethRoutines{nullptr, Paeth<1>, Paeth<2>, Paeth<3>, Paeth<4>,
                                         nullptr, Paeth<6>, nullptr,  Paeth<8>};
constexpr std::array<TVectorRoutines, kFilterTypes> kVectorRoutines = {kNoRoutines, kSubRoutines, kUpRoutines,
                                                                       kAverageRoutines, kPaethRoutines};

}  // namespace sse2

#endif

}  // namespace

void UnfilterRowPortable(std::uint8_t FilterType, std::uint8_t* Row, const std::uint8_t* Prior, std::size_t Length,
                         std::size_t Bpp) {
  kPortableRoutines[FilterType](Row, Prior, Length, Bpp);
}

void UnfilterRow(std::uint8_t FilterType, std::uint8_t* Row, const std::uint8_t* Prior, std::size_t Length,
                 std::size_t Bpp) {
#if DOV_SSE2_UNFILTERS
  if (Bpp < sse2::kVectorRoutines[FilterType].size()) {
    if (const TUnfilterRoutine routine = sse2::kVectorRoutines[FilterType][Bpp])
      return routine(Row, Prior, Length, Bpp);
  }
#endif
  UnfilterRowPortable(FilterType, Row, Prior, Length, Bpp);
}

}  // namespace dov
