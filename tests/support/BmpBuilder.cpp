/*
 * Builds BMP, bare DIB and ICO byte images for tests, writing every field little-endian. BuildDib
 * lays out the info header, then any masks, the palette, Gap and the pixel bytes taken from
 * TBmpLayout. PackRows or EncodeRle produce those pixel bytes, and BuildBmp adds the 14-byte file
 * header in front. IconDib adds an AND mask for the icons that BuildIco gathers behind an ICO
 * directory. Optional fields such as OffBits, ColorsUsed, Bytes and Offset replace the computed
 * values, so tests can write inconsistent headers.
 */
#include "tests/support/BmpBuilder.h"

#include <algorithm>

namespace dov::test {
namespace {

// Writes the low 16 bits of Value, low byte first.
void Put16(TBytes& Out, std::uint32_t Value) {
  Out.push_back(std::uint8_t(Value));
  Out.push_back(std::uint8_t(Value >> 8));
}

void Put32(TBytes& Out, std::uint32_t Value) {
  Put16(Out, Value & 0xFFFF);
  Put16(Out, Value >> 16);
}

// Overwrites four bytes already present; Offset + 4 must not exceed Out.size().
void Poke32(TBytes& Out, std::size_t Offset, std::uint32_t Value) {
  for (int i = 0; i < 4; ++i) Out[Offset + i] = std::uint8_t(Value >> (8 * i));
}

// Masks go inside the header only for these sizes: a 52-byte header holds (52 - 40) / 4 = 3 masks
// and a 56-byte one holds 4. A 40-byte header gets them appended after it by BuildDib.
bool MasksInsideHeader(std::uint32_t HeaderSize) { return HeaderSize >= 52 && HeaderSize != 64; }

TBytes InfoHeader(const TBmpLayout& Layout) {
  TBytes header;
  Put32(header, Layout.HeaderSize);
  // The 12-byte core header stores width and height in 16 bits.
  if (Layout.HeaderSize == 12) {
    Put16(header, std::uint32_t(Layout.Width));
    Put16(header, std::uint32_t(Layout.Height));
    Put16(header, 1);
    Put16(header, Layout.BitCount);
    return header;
  }
  Put32(header, std::uint32_t(Layout.Width));
  Put32(header, std::uint32_t(Layout.Height));
  Put16(header, 1);
  Put16(header, Layout.BitCount);
  // Pads with zeros up to HeaderSize, but never drops the 16 bytes already written when HeaderSize
  // is smaller.
  header.resize(std::max<std::size_t>(Layout.HeaderSize, header.size()), 0);
  // Headers shorter than 40 bytes have no room for the fields poked below.
  if (Layout.HeaderSize < 40) return header;
  Poke32(header, 16, Layout.Compression);
  // The image-size field counts only the pixel bytes, and colours used defaults to the palette
  // length.
  Poke32(header, 20, std::uint32_t(Layout.Pixels.size()));
  Poke32(header, 32, Layout.ColorsUsed.value_or(std::uint32_t(Layout.Palette.size())));
  if (MasksInsideHeader(Layout.HeaderSize)) {
    const std::size_t room = (Layout.HeaderSize - 40) / 4;
    for (std::size_t i = 0; i < Layout.Masks.size() && i < room; ++i) Poke32(header, 40 + 4 * i, Layout.Masks[i]);
  }
  return header;
}

// Rows of pixels that follow one another: runs of equal values, else
// stretches of differing ones.
void EncodeRow(int BitCount, const std::vector<std::uint32_t>& Row, TBytes& Out) {
  const bool four_bit = BitCount == 4;
  std::size_t x = 0;
  while (x < Row.size()) {
    std::size_t run = 1;
    while (x + run < Row.size() && run < 255 && Row[x + run] == Row[x]) ++run;
    // Two or more equal pixels become an encoded pair (count, value); in 4-bit mode both nibbles
    // carry the value.
    if (run >= 2) {
      Out.push_back(std::uint8_t(run));
      Out.push_back(std::uint8_t(four_bit ? (Row[x] << 4 | Row[x]) : Row[x]));
      x += run;
      continue;
    }
    // The stretch stops before a pixel that equals the one after it, so that pair can start a run.
    // For [1,2,3,3] at x=0 the stretch is 2, which is below 3, so a single pixel is written.
    std::size_t stretch = 1;
    while (x + stretch < Row.size() && stretch < 255 &&
           (x + stretch + 1 >= Row.size() || Row[x + stretch] != Row[x + stretch + 1]))
      ++stretch;
    // Absolute mode is used only for three or more pixels, because (0,0), (0,1) and (0,2) are
    // escape codes in BMP RLE; shorter cases become one-pixel encoded pairs.
    if (stretch < 3) {
      Out.push_back(1);
      Out.push_back(std::uint8_t(four_bit ? Row[x] << 4 : Row[x]));
      ++x;
      continue;
    }
    Out.push_back(0);
    Out.push_back(std::uint8_t(stretch));
    TBytes literal;
    for (std::size_t i = 0; i < stretch; ++i) {
      if (!four_bit) {
        literal.push_back(std::uint8_t(Row[x + i]));
      } else if (i % 2 == 0) {
        literal.push_back(std::uint8_t(Row[x + i] << 4));
      } else {
        literal.back() |= std::uint8_t(Row[x + i]);
      }
    }
    // Absolute data must end on a 16-bit boundary.
    if (literal.size() % 2) literal.push_back(0);
    Out.insert(Out.end(), literal.begin(), literal.end());
    x += stretch;
  }
}

}  // namespace

TBytes BuildDib(const TBmpLayout& Layout) {
  TBytes dib = InfoHeader(Layout);
  if (Layout.HeaderSize == 40)
    for (std::uint32_t mask : Layout.Masks) Put32(dib, mask);
  for (const TRGBQuad& entry : Layout.Palette) {
    // Palette entries are stored blue, green, red, with a zero reserved byte for every header
    // except the 12-byte core header.
    dib.insert(dib.end(), {entry.Blue, entry.Green, entry.Red});
    if (Layout.HeaderSize != 12) dib.push_back(0);
  }
  dib.insert(dib.end(), Layout.Gap.begin(), Layout.Gap.end());
  dib.insert(dib.end(), Layout.Pixels.begin(), Layout.Pixels.end());
  return dib;
}

TBytes BuildBmp(const TBmpLayout& Layout) {
  const TBytes dib = BuildDib(Layout);
  TBytes file;
  file.push_back('B');
  file.push_back('M');
  Put32(file, std::uint32_t(14 + dib.size()));
  Put32(file, 0);
  // The default offset points at the pixels, which are the last bytes of the file.
  Put32(file, Layout.OffBits.value_or(std::uint32_t(14 + dib.size() - Layout.Pixels.size())));
  file.insert(file.end(), dib.begin(), dib.end());
  return file;
}

// Rows are stored bottom-up unless TopDown is set, and each row is padded to a multiple of 4
// bytes: 3 pixels at 24 bits take (72 + 31) / 32 * 4 = 12 bytes.
TBytes PackRows(int BitCount, const TPixelRows& Rows, bool TopDown) {
  TBytes out;
  for (std::size_t r = 0; r < Rows.size(); ++r) {
    const auto& row = Rows[TopDown ? r : Rows.size() - 1 - r];
    TBytes packed((row.size() * BitCount + 31) / 32 * 4, 0);
    for (std::size_t x = 0; x < row.size(); ++x) {
      const std::uint32_t v = row[x];
      switch (BitCount) {
        case 1:
        case 4:
        case 8: {
          const std::size_t bit = x * BitCount;
          // Sub-byte pixels are placed from the most significant bit: at 4 bits, x = 1 starts at
          // bit 4 and is shifted by 8 - 4 - 4 = 0.
          packed[bit / 8] |= std::uint8_t(v << (8 - BitCount - bit % 8));
          break;
        }
        default:
          // 16-, 24- and 32-bit pixels are written little-endian.
          for (int i = 0; i < BitCount / 8; ++i) packed[x * (BitCount / 8) + i] = std::uint8_t(v >> (8 * i));
      }
    }
    out.insert(out.end(), packed.begin(), packed.end());
  }
  return out;
}

// Rows are encoded bottom-up, each ending with (0,0), and the whole stream ends with (0,1).
TBytes EncodeRle(int BitCount, const TPixelRows& Rows) {
  TBytes out;
  for (auto row = Rows.rbegin(); row != Rows.rend(); ++row) {
    EncodeRow(BitCount, *row, out);
    out.insert(out.end(), {0, 0});
  }
  out.insert(out.end(), {0, 1});
  return out;
}

TBytes BuildIco(const std::vector<TIcoImage>& Images, std::uint16_t Type) {
  TBytes file;
  Put16(file, 0);
  Put16(file, Type);
  Put16(file, std::uint32_t(Images.size()));
  // Image data starts after the 6-byte directory header and 16 bytes for each entry; with two
  // images the first starts at offset 38.
  std::uint32_t offset = std::uint32_t(6 + 16 * Images.size());
  for (const TIcoImage& image : Images) {
    file.insert(file.end(), {image.EntryWidth, image.EntryHeight, 0, 0});
    Put16(file, 1);
    Put16(file, image.EntryBitCount);
    Put32(file, image.Bytes.value_or(std::uint32_t(image.Data.size())));
    Put32(file, image.Offset.value_or(offset));
    // The running offset always grows by the real data size, even when an entry's Offset or Bytes
    // is overridden.
    offset += std::uint32_t(image.Data.size());
  }
  for (const TIcoImage& image : Images) file.insert(file.end(), image.Data.begin(), image.Data.end());
  return file;
}

// The 1-bit mask follows the colour image's row order. The height is doubled to cover both the
// colour image and the mask, which are appended together as pixels, so the image-size field
// includes the mask.
TBytes IconDib(TBmpLayout Colour, const TPixelRows& AndMask) {
  const bool top_down = Colour.Height < 0;
  const TBytes mask = PackRows(1, AndMask, top_down);
  Colour.Height *= 2;
  Colour.Pixels.insert(Colour.Pixels.end(), mask.begin(), mask.end());
  return BuildDib(Colour);
}

}  // namespace dov::test
