#include "imaging/png/RowConversion.h"

#include <array>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/png/GLDPNGStreamImpl.h"

namespace dov::png_reader {

namespace {

// --- forms of whole bytes ---
//
// Each says how many bytes a pixel has in the file and in the bitmap, writes
// one pixel's bitmap bytes and, when it has alpha, answers its mask value.
// Samples of 16 bits are big-endian: their high byte comes first.

void Put565(std::uint8_t* Target, std::uint8_t Red, std::uint8_t Green, std::uint8_t Blue) {
  const auto word = static_cast<std::uint16_t>((Red >> 3) << 11 | (Green >> 2) << 5 | Blue >> 3);
  Target[0] = static_cast<std::uint8_t>(word & 0xFF);
  Target[1] = static_cast<std::uint8_t>(word >> 8);
}

struct TGrey16 {
  static constexpr int kSourceBytes = 2, kTargetBytes = 1;
  static constexpr bool kAlpha = false;
  static void Pixel(const std::uint8_t* Source, std::uint8_t* Target) { Target[0] = Source[0]; }
};

struct TGreyAlpha8 {
  static constexpr int kSourceBytes = 2, kTargetBytes = 1;
  static constexpr bool kAlpha = true;
  static void Pixel(const std::uint8_t* Source, std::uint8_t* Target) { Target[0] = Source[0]; }
  static std::uint8_t Alpha(const std::uint8_t* Source) { return Inverse(Source[1]); }
};

struct TGreyAlpha16 {
  static constexpr int kSourceBytes = 4, kTargetBytes = 1;
  static constexpr bool kAlpha = true;
  static void Pixel(const std::uint8_t* Source, std::uint8_t* Target) { Target[0] = Source[0]; }
  static std::uint8_t Alpha(const std::uint8_t* Source) { return Inverse(Source[2]); }
};

struct TTrueColour8 {
  static constexpr int kSourceBytes = 3, kTargetBytes = 3;
  static constexpr bool kAlpha = false;
  static void Pixel(const std::uint8_t* Source, std::uint8_t* Target) {
    Target[0] = Source[2];
    Target[1] = Source[1];
    Target[2] = Source[0];
  }
};

struct TTrueColour16 {
  static constexpr int kSourceBytes = 6, kTargetBytes = 3;
  static constexpr bool kAlpha = false;
  static void Pixel(const std::uint8_t* Source, std::uint8_t* Target) {
    Target[0] = Source[4];
    Target[1] = Source[2];
    Target[2] = Source[0];
  }
};

struct TTrueColourAlpha8 {
  static constexpr int kSourceBytes = 4, kTargetBytes = 3;
  static constexpr bool kAlpha = true;
  static void Pixel(const std::uint8_t* Source, std::uint8_t* Target) { TTrueColour8::Pixel(Source, Target); }
  static std::uint8_t Alpha(const std::uint8_t* Source) { return Inverse(Source[3]); }
};

struct TTrueColourAlpha16 {
  static constexpr int kSourceBytes = 8, kTargetBytes = 3;
  static constexpr bool kAlpha = true;
  static void Pixel(const std::uint8_t* Source, std::uint8_t* Target) { TTrueColour16::Pixel(Source, Target); }
  static std::uint8_t Alpha(const std::uint8_t* Source) { return Inverse(Source[6]); }
};

struct TTrueColour565 {
  static constexpr int kSourceBytes = 3, kTargetBytes = 2;
  static constexpr bool kAlpha = false;
  static void Pixel(const std::uint8_t* Source, std::uint8_t* Target) {
    Put565(Target, Source[0], Source[1], Source[2]);
  }
};

struct TTrueColourAlpha565 {
  static constexpr int kSourceBytes = 4, kTargetBytes = 2;
  static constexpr bool kAlpha = true;
  static void Pixel(const std::uint8_t* Source, std::uint8_t* Target) { TTrueColour565::Pixel(Source, Target); }
  static std::uint8_t Alpha(const std::uint8_t* Source) { return Inverse(Source[3]); }
};

// Pixel i goes to column Start + i x Step of the bitmap and of the mask; a
// Step of 1 is a separate loop that the compiler can make tight.
template <class TForm, bool kWithMask>
void ConvertBytes(const std::uint8_t* Source, std::uint8_t* Target, std::uint8_t* Mask, std::int64_t Pixels,
                  std::int64_t Start, std::int64_t Step) {
  auto convert = [&](std::int64_t Step_) {
    for (std::int64_t i = 0; i < Pixels; ++i) {
      const std::uint8_t* pixel = Source + i * TForm::kSourceBytes;
      const std::int64_t x = Start + i * Step_;
      TForm::Pixel(pixel, Target + x * TForm::kTargetBytes);
      if constexpr (kWithMask) Mask[x] = TForm::Alpha(pixel);
    }
  };
  if (Step == 1)
    convert(1);
  else
    convert(Step);
}

#if defined(__SSE2__)

// Vector forms of the two most common conversions, for rows that fill the
// bitmap row from its start; each leaves the pixels short of a whole block
// (and those whose 16-byte store would pass the end of the row) to the
// loop above.
inline __m128i Load(const std::uint8_t* At) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(At)); }
inline void Store(std::uint8_t* At, __m128i Value) { _mm_storeu_si128(reinterpret_cast<__m128i*>(At), Value); }

// Red, green, blue to blue, green, red, five pixels (15 bytes) at a time:
// red moves two lanes up, blue two down, green stays.
std::int64_t TrueColour8Vector(const std::uint8_t* Source, std::uint8_t* Target, std::int64_t Pixels) {
  constexpr std::int64_t kBlock = 5;
  const __m128i red = _mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 0);
  const __m128i green = _mm_slli_si128(red, 1);
  const __m128i blue = _mm_slli_si128(red, 2);
  std::int64_t i = 0;
  // The 16-byte store of the last block must stay inside the row's bytes.
  for (; (i + kBlock) * 3 + 1 <= Pixels * 3; i += kBlock) {
    const __m128i rgb = Load(Source + 3 * i);
    const __m128i bgr =
        _mm_or_si128(_mm_or_si128(_mm_slli_si128(_mm_and_si128(rgb, red), 2), _mm_and_si128(rgb, green)),
                     _mm_srli_si128(_mm_and_si128(rgb, blue), 2));
    Store(Target + 3 * i, bgr);
  }
  return i;
}

// Red, green, blue, alpha to blue, green, red and 255 - alpha, four pixels
// at a time.
std::int64_t TrueColourAlpha8Vector(const std::uint8_t* Source, std::uint8_t* Target, std::uint8_t* Mask,
                                    std::int64_t Pixels) {
  constexpr std::int64_t kBlock = 4;
  const __m128i low_byte = _mm_set1_epi32(0xFF);
  const __m128i green = _mm_set1_epi32(0xFF00);
  const __m128i first_pixel = _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF);
  const __m128i second_pixel = _mm_slli_epi64(first_pixel, 24);
  const __m128i ones = _mm_set1_epi8(-1);
  std::int64_t i = 0;
  for (; (i + kBlock) * 3 + 4 <= Pixels * 3; i += kBlock) {
    const __m128i rgba = Load(Source + 4 * i);
    const __m128i alpha = _mm_srli_epi32(rgba, 24);
    const __m128i mask = _mm_xor_si128(_mm_packus_epi16(_mm_packs_epi32(alpha, alpha), ones), ones);
    const int mask_bytes = _mm_cvtsi128_si32(mask);
    std::memcpy(Mask + i, &mask_bytes, sizeof mask_bytes);
    // Each 32-bit lane to blue, green, red, 0.
    const __m128i bgr0 =
        _mm_or_si128(_mm_or_si128(_mm_and_si128(rgba, green), _mm_and_si128(_mm_srli_epi32(rgba, 16), low_byte)),
                     _mm_slli_epi32(_mm_and_si128(rgba, low_byte), 16));
    // Two pixels of three bytes in each 64-bit half, then the halves side by side.
    const __m128i halves =
        _mm_or_si128(_mm_and_si128(bgr0, first_pixel), _mm_and_si128(_mm_srli_epi64(bgr0, 8), second_pixel));
    Store(Target + 3 * i, _mm_or_si128(_mm_move_epi64(halves), _mm_slli_si128(_mm_srli_si128(halves, 8), 6)));
  }
  return i;
}

#endif

template <class TForm>
void ConvertByteForm(const std::uint8_t* Source, std::uint8_t* Target, std::uint8_t* Mask,
                     const TRowPlacement& Placement) {
  std::int64_t done = 0;
#if defined(__SSE2__)
  if (!Placement.Scattered) {
    if constexpr (std::is_same_v<TForm, TTrueColour8>) done = TrueColour8Vector(Source, Target, Placement.Pixels);
    if constexpr (std::is_same_v<TForm, TTrueColourAlpha8>) {
      if (Mask != nullptr) done = TrueColourAlpha8Vector(Source, Target, Mask, Placement.Pixels);
    }
  }
#endif
  const std::uint8_t* source = Source + done * TForm::kSourceBytes;
  const std::int64_t pixels = Placement.Pixels - done;
  const std::int64_t start = Placement.Start + done * Placement.Step;
  if constexpr (TForm::kAlpha) {
    if (Mask != nullptr) return ConvertBytes<TForm, true>(source, Target, Mask, pixels, start, Placement.Step);
  }
  ConvertBytes<TForm, false>(source, Target, Mask, pixels, start, Placement.Step);
}

// --- forms of packed pixels ---

// A scattered row (an Adam7 pass) sets only its own pixels; the others of
// the bitmap row stay as they are.
void PutPackedPixel(std::uint8_t* Target, int Bits, std::int64_t X, std::uint8_t Value) {
  switch (Bits) {
    case 1: {
      const auto bit = static_cast<std::uint8_t>(0x80 >> (X % 8));
      if (Value != 0)
        Target[X / 8] |= bit;
      else
        Target[X / 8] &= static_cast<std::uint8_t>(~bit);
      break;
    }
    case 4: {
      std::uint8_t& target = Target[X / 2];
      target = X % 2 == 0 ? static_cast<std::uint8_t>((target & 0x0F) | Value << 4)
                          : static_cast<std::uint8_t>((target & 0xF0) | Value);
      break;
    }
    default:
      Target[X] = Value;
      break;
  }
}

// The row whole: the bitmap's packing is the file's.
void ConvertUnchanged(const std::uint8_t* Source, std::uint8_t* Target, std::uint8_t*, const TRowPlacement& Placement) {
  if (!Placement.Scattered) {
    std::memcpy(Target, Source, static_cast<std::size_t>(Placement.SourceBytes));
    return;
  }
  for (std::int64_t i = 0; i < Placement.Pixels; ++i)
    PutPackedPixel(Target, Placement.TargetBits, Placement.Start + i * Placement.Step,
                   PixelIndex(Source, i, Placement.TargetBits));
}

// Each byte of four 2-bit pixels becomes two bytes of two 4-bit pixels.
void ExpandTwoBits(const std::uint8_t* Source, std::uint8_t* Target, std::int64_t Bytes) {
  for (std::int64_t i = 0; i < Bytes; ++i) {
    const std::uint8_t b = Source[i];
    Target[2 * i] = static_cast<std::uint8_t>(((b >> 6) & 3) << 4 | ((b >> 4) & 3));
    Target[2 * i + 1] = static_cast<std::uint8_t>(((b >> 2) & 3) << 4 | (b & 3));
  }
}

void ConvertTwoBits(const std::uint8_t* Source, std::uint8_t* Target, std::uint8_t*, const TRowPlacement& Placement) {
  if (!Placement.Scattered) return ExpandTwoBits(Source, Target, Placement.SourceBytes);
  for (std::int64_t i = 0; i < Placement.Pixels; ++i) {
    const auto value = static_cast<std::uint8_t>((Source[i / 4] >> (6 - 2 * (i % 4))) & 3);
    PutPackedPixel(Target, Placement.TargetBits, Placement.Start + i * Placement.Step, value);
  }
}

using TConversion = void (*)(const std::uint8_t* Source, std::uint8_t* Target, std::uint8_t* Mask,
                             const TRowPlacement& Placement);

// By form, in the order of TRowForm.
constexpr std::array<TConversion, kRowForms> kConversions = {
    ConvertUnchanged,
    ConvertTwoBits,
    ConvertByteForm<TGrey16>,
    ConvertByteForm<TGreyAlpha8>,
    ConvertByteForm<TGreyAlpha16>,
    ConvertByteForm<TTrueColour8>,
    ConvertByteForm<TTrueColour16>,
    ConvertByteForm<TTrueColourAlpha8>,
    ConvertByteForm<TTrueColourAlpha16>,
    ConvertByteForm<TTrueColour565>,
    ConvertByteForm<TTrueColourAlpha565>,
};

}  // namespace

void ConvertRow(TRowForm Form, const std::uint8_t* Source, std::uint8_t* Target, std::uint8_t* Mask,
                const TRowPlacement& Placement) {
  kConversions[static_cast<std::size_t>(Form)](Source, Target, Mask, Placement);
}

}  // namespace dov::png_reader
