// The PNG reader's row conversions: each takes one unfiltered row of the file
// (or of an Adam7 pass) and writes its pixels straight into the bitmap row,
// in the bitmap's layout, and the alpha samples into the mask row as 255
// minus alpha, in a single pass.
#pragma once

#include <cstdint>

namespace dov::png_reader {

// The forms a row of the file can take, one for each conversion of the
// reader's format table.
enum class TRowForm : std::uint8_t {
  Unchanged,           // 1, 4 or 8 bits: the bitmap's packing is the file's
  TwoBits,             // 2 bits, into 4-bit pixels
  Grey16,              // the high byte of each sample
  GreyAlpha8,          // grey, and alpha to the mask
  GreyAlpha16,         // the high bytes of grey and alpha
  TrueColour8,         // red, green, blue to blue, green, red
  TrueColour16,        // the high bytes, reordered
  TrueColourAlpha8,    // reordered, and alpha to the mask
  TrueColourAlpha16,   // the high bytes, reordered, and alpha to the mask
  TrueColour565,       // one 16-bit 5-6-5 word
  TrueColourAlpha565,  // one 16-bit 5-6-5 word, and alpha to the mask
};
inline constexpr int kRowForms = static_cast<int>(TRowForm::TrueColourAlpha565) + 1;

// Where the pixels of one row go. Without interlace a row fills the bitmap
// row from its start, whole bytes as they come; an Adam7 pass row is
// scattered: its pixels go Step columns apart from column Start on, in the
// bitmap and in the mask alike, and no other pixel of the row changes.
struct TRowPlacement {
  std::int64_t Pixels = 0;
  // Data bytes of the unfiltered row (after its filter type byte).
  std::int64_t SourceBytes = 0;
  // Bits per pixel of the bitmap: 1, 4, 8, 16 or 24.
  int TargetBits = 8;
  bool Scattered = false;
  std::int64_t Start = 0;
  std::int64_t Step = 1;
};

// Converts Source into the bitmap row Target and, when the form has alpha and
// Mask is given, into the mask row. Pixels of other passes stay as they are.
// Source may be read up to 3 bytes past its data.
void ConvertRow(TRowForm Form, const std::uint8_t* Source, std::uint8_t* Target, std::uint8_t* Mask,
                const TRowPlacement& Placement);

}  // namespace dov::png_reader
