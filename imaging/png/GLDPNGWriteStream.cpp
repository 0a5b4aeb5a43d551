/*
 * Writes a bitmap as a PNG file. Encode rejects an empty source, accepts the alpha mask only when
 * it fits, and lets ChooseLayout fix the colour type, depth and row width that every chunk writer
 * then reads. It then writes the signature, IHDR and the ancillary chunks in a fixed order, with
 * PLTE before bKGD and tRNS, followed by the image data and IEND. WriteImageData runs one pass, or
 * the non-empty Adam7 passes. ConvertRow turns each source row into PNG samples in current_row_,
 * OnEncodeRow may then change it, and WriteRow compresses it against previous_row_. The compressor
 * calls FlushIDAT to emit IDAT chunks, and TImageScope frees the compressor and the row buffers
 * however the image ends.
 */
#include "imaging/png/GLDPNGWriteStream.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "imaging/Messages.h"
#include "imaging/png/Adam7.h"
#include "imaging/png/SFunc.h"

namespace dov {

namespace {

using namespace PNGChunks;
using namespace PNGColourTypes;

constexpr std::uint8_t kMaxSample = 255;
constexpr int kBitsPerByte = 8;
// The longest keyword a tEXt chunk may carry; WriteText drops a longer one.
constexpr std::size_t kMaxKeywordLength = 79;
constexpr double kGammaScale = 100000.0;
// Four-byte values of a PNG file stay below 2^31.
constexpr double kMaxChunkValue = 2147483647.0;
// pHYs unit codes; WritePhysicalSize only ever writes unknown or metre.
constexpr std::uint8_t kUnitUnknown = 0;
constexpr std::uint8_t kUnitMetre = 1;
constexpr std::uint8_t kUnitInch = 2;
constexpr std::uint8_t kFullAlphaBits = 8;

// The header chunks count as 10 progress units, mapped to the first 30 percent.
constexpr int kHeaderStageUnits = 10;
constexpr int kHeaderStagePercent = 30;
// Progress is reported on rows 2, 6, 10 and so on, counted across passes.
constexpr int kProgressEvery = 4;
constexpr int kProgressPhase = 2;

// Four row buffers (current, previous, best and trial) and the histogram,
// in one block whose parts start on this alignment.
constexpr std::size_t kRowAlignment = 32;
// (stride + 39) rounded down to 32 leaves 8 to 39 spare bytes per buffer; for example, a stride of
// 24 gives 32, and 25 gives 64.
constexpr std::int64_t kRowSlack = 39;
// The histogram goes after the four row buffers, with 8 extra bytes.
constexpr std::size_t kHistogramBytes = kHistogramEntries * sizeof(std::uint32_t) + 8;
constexpr int kRowBuffers = 4;

constexpr const char* kIDATSizeError = "Write PNG Param: Err IDAT Size(min:256  max:100000)";
constexpr const char* kWriteError = "Write Image (PNG): Write Error";
constexpr const char* kEmptyImage = "Write Image (PNG): Empty Image";
constexpr const char* kCommentKeyword = "Comment";
constexpr const char* kSoftwareKeyword = "Software";
constexpr std::string_view kCommentLineEnd = "\r\n";

// Writes the low 16 bits, high byte first; PutLongBE writes 0x01020304 as 01 02 03 04.
void PutWordBE(std::vector<std::uint8_t>& Out, std::uint32_t Value) {
  Out.push_back(static_cast<std::uint8_t>(Value >> 8));
  Out.push_back(static_cast<std::uint8_t>(Value));
}

void PutLongBE(std::vector<std::uint8_t>& Out, std::uint32_t Value) {
  PutWordBE(Out, Value >> 16);
  PutWordBE(Out, Value);
}

// The comment as a tEXt chunk holds it: without the line end the reader
// appends to each comment (so that a comment does not grow with every load
// and save), and up to a NUL byte, which ends the text for other readers.
std::string CommentText(const std::string& Comment) {
  // Only one trailing CRLF is removed, so "abc\r\n" becomes "abc".
  std::string text = Comment.substr(0, Comment.find('\0'));
  if (text.ends_with(kCommentLineEnd)) text.resize(text.size() - kCommentLineEnd.size());
  return text;
}

// An inch is 2.54 cm; the value is truncated as the unit converts.
double PerInchToPerMetre(double Value) { return std::trunc(Value * 100 / 254 * 100); }

// The weights sum to 256, so white stays 255, while pure red gives 77 and pure green 149.
int GreyLevel(int Red, int Green, int Blue) { return (Red * 77 + Green * 150 + Blue * 29) / 256; }

int GreyLevel(TColor Color) { return GreyLevel(GetRValue(Color), GetGValue(Color), GetBValue(Color)); }

// A non-negative real as a four-byte chunk value, rounded to the nearest.
std::uint32_t ChunkValue(double Value) {
  // Negative values become 0 and large ones 2^31-1; 2.6 becomes 3.
  return static_cast<std::uint32_t>(std::llround(std::clamp(Value, 0.0, kMaxChunkValue)));
}

// Colour pixels of the source formats, as red, green and blue.
struct TPixel555 {
  static constexpr int kBytes = 2;
  static void Read(const std::uint8_t* Pixel, int& Red, int& Green, int& Blue) {
    const int word = Pixel[0] | Pixel[1] << 8;
    const int red = (word >> 10) & 31;
    const int green = (word >> 5) & 31;
    const int blue = word & 31;
    Red = red << 3 | red >> 2;
    Green = green << 3 | green >> 2;
    Blue = blue << 3 | blue >> 2;
  }
};

// Green has six bits here, stretched the same way, so 63 gives 252|3 = 255.
struct TPixel565 {
  static constexpr int kBytes = 2;
  static void Read(const std::uint8_t* Pixel, int& Red, int& Green, int& Blue) {
    const int word = Pixel[0] | Pixel[1] << 8;
    const int red = (word >> 11) & 31;
    const int green = (word >> 5) & 63;
    const int blue = word & 31;
    Red = red << 3 | red >> 2;
    Green = green << 2 | green >> 4;
    Blue = blue << 3 | blue >> 2;
  }
};

// Blue comes first; in the 4-byte form the fourth byte is not read.
template <int Bytes>
struct TPixelBGR {
  static constexpr int kBytes = Bytes;
  static void Read(const std::uint8_t* Pixel, int& Red, int& Green, int& Blue) {
    Red = Pixel[2];
    Green = Pixel[1];
    Blue = Pixel[0];
  }
};

// Converts Count colour pixels, Step apart, into RGB or grey samples, each
// followed by its alpha (255 minus the mask byte) when Mask is given.
template <class Pixel, bool Grey, bool Alpha>
void ConvertColourPixels(const std::uint8_t* __restrict Source, const std::uint8_t* __restrict Mask, std::int64_t Step,
                         std::int64_t Count, std::uint8_t* __restrict Out) {
  // Output bytes per pixel: 3 for RGB, 4 with alpha, 1 or 2 for grey.
  constexpr int kChannels = (Grey ? 1 : 3) + (Alpha ? 1 : 0);
  // Stride is deduced, so a compile-time 1 lets the inner loop index without a multiply.
  const auto convert = [&](auto Stride) {
    for (std::int64_t i = 0; i < Count; ++i) {
      int red = 0;
      int green = 0;
      int blue = 0;
      Pixel::Read(Source + i * Stride * Pixel::kBytes, red, green, blue);
      std::uint8_t* out = Out + i * kChannels;
      if constexpr (Grey) {
        out[0] = static_cast<std::uint8_t>(GreyLevel(red, green, blue));
      } else {
        out[0] = static_cast<std::uint8_t>(red);
        out[1] = static_cast<std::uint8_t>(green);
        out[2] = static_cast<std::uint8_t>(blue);
      }
      // The caller has already offset Mask to the pass's first column, so i * Stride lands on the
      // same pixel as the source.
      if constexpr (Alpha) out[kChannels - 1] = static_cast<std::uint8_t>(kMaxSample - Mask[i * Stride]);
    }
  };
  if constexpr (std::is_same_v<Pixel, TPixelBGR<3>> && !Grey) {
    if (Step == 1) {
      // Whole rows of the commonest pictures: each pixel assembled in a word
      // and stored at once (the row buffers have room for the fourth byte
      // of the last 3-byte store).
      for (std::int64_t i = 0; i < Count; ++i) {
        const std::uint8_t* pixel = Source + 3 * i;
        // With red in the low byte, on a little-endian host the bytes land as red, green, blue,
        // and then alpha when present.
        std::uint32_t word = std::uint32_t{pixel[2]} | std::uint32_t{pixel[1]} << 8 | std::uint32_t{pixel[0]} << 16;
        if constexpr (Alpha) word |= std::uint32_t(kMaxSample - Mask[i]) << 24;
        std::memcpy(Out + i * kChannels, &word, sizeof word);
      }
      return;
    }
  }
  // Whole rows (every image that is not interlaced) with the step known.
  if (Step == 1)
    convert(std::integral_constant<std::int64_t, 1>{});
  else
    convert(Step);
}

using TColourConversion = void (*)(const std::uint8_t*, const std::uint8_t*, std::int64_t, std::int64_t, std::uint8_t*);

template <class Pixel>
TColourConversion ColourConversionFor(bool Grey, bool Alpha) {
  if (Grey) return Alpha ? ConvertColourPixels<Pixel, true, true> : ConvertColourPixels<Pixel, true, false>;
  return Alpha ? ConvertColourPixels<Pixel, false, true> : ConvertColourPixels<Pixel, false, false>;
}

// Bit depths other than 15, 16 and 32 are read as 3-byte blue-green-red pixels.
TColourConversion ColourConversion(int SourceBits, bool Grey, bool Alpha) {
  switch (SourceBits) {
    case 15:
      return ColourConversionFor<TPixel555>(Grey, Alpha);
    case 16:
      return ColourConversionFor<TPixel565>(Grey, Alpha);
    case 32:
      return ColourConversionFor<TPixelBGR<4>>(Grey, Alpha);
    default:
      return ColourConversionFor<TPixelBGR<3>>(Grey, Alpha);
  }
}

// Index Column of a row of Bits-bit indices, most significant bits first.
int IndexAt(const std::uint8_t* Row, int Bits, std::int64_t Column) {
  const std::int64_t bit = Column * Bits;
  const int shift = kBitsPerByte - Bits - static_cast<int>(bit % kBitsPerByte);
  return (Row[bit / kBitsPerByte] >> shift) & ((1 << Bits) - 1);
}

}  // namespace

// The geometry of one interlace pass (or of the whole image).
struct TGLDPNGWriteStream::TPass {
  // Width is the number of pixels in each of the pass's rows, and Height is its number of rows; a
  // non-interlaced image is one pass with steps of 1.
  int FirstRow = 0;
  int RowStep = 1;
  int FirstColumn = 0;
  int ColumnStep = 1;
  std::int64_t Width = 0;
  std::int64_t Height = 0;
};

// Holds the compressor and the row buffers of one image and releases both
// however the image data ends.
class TGLDPNGWriteStream::TImageScope {
 public:
  explicit TImageScope(TGLDPNGWriteStream& Writer) : writer_(Writer) {}
  TImageScope(const TImageScope&) = delete;
  TImageScope& operator=(const TImageScope&) = delete;
  // Ends the compressor and frees the buffer block; the raw row pointers are cleared with it, so
  // none points into freed memory.
  ~TImageScope() {
    DeflateEnd(writer_.deflate_);
    writer_.row_block_.reset();
    writer_.current_row_ = nullptr;
    writer_.previous_row_ = nullptr;
  }

 private:
  TGLDPNGWriteStream& writer_;
};

TGLDPNGWriteStream::TGLDPNGWriteStream() {
  deflate_.Owner = this;
  // The compressor calls FlushIDAT whenever it has output to write.
  deflate_.Flush = FlushIDAT;
}

TGLDPNGWriteStream::~TGLDPNGWriteStream() = default;

// The size is kept and passed to DeflateStart for each image.
void TGLDPNGWriteStream::SetIDATSize(std::int32_t Value) {
  if (Value < kMinIDATSize || Value > kMaxIDATSize) throw EGLDPNG(kIDATSizeError);
  idat_size_ = Value;
}

// Writes length, type, data, then a zlib CRC-32 over the type bytes and the data; the length is
// not covered, as PNG requires.
void TGLDPNGWriteStream::WriteChunk(std::uint32_t Type, std::span<const std::uint8_t> Data) {
  WriteLongBE(static_cast<std::uint32_t>(Data.size()));
  WriteLongBE(Type);
  const std::uint8_t type_bytes[4] = {static_cast<std::uint8_t>(Type >> 24), static_cast<std::uint8_t>(Type >> 16),
                                      static_cast<std::uint8_t>(Type >> 8), static_cast<std::uint8_t>(Type)};
  uLong crc = crc32(0L, type_bytes, sizeof type_bytes);
  if (!Data.empty()) {
    WriteBlock(Data);
    crc = crc32_z(crc, Data.data(), Data.size());
  }
  WriteLongBE(static_cast<std::uint32_t>(crc));
}

void TGLDPNGWriteStream::Encode() {
  // These are derived per call, so a reused writer does not carry the last bitmap's layout.
  alpha_used_ = nullptr;
  palette_mask_ = nullptr;
  alpha_written_ = false;
  grey_output_ = false;
  const TBitmap& source = *bitmap_;
  // A PNG image has at least one pixel; a file with an empty header would be
  // refused by every reader.
  if (source.Empty()) throw EGLDPNG(kEmptyImage);
  source_bits_ = BitsFromPixelFormat(source.PixelFormat());
  // PNG has no 5- or 6-bit samples, so 15- and 16-bit sources are written as 24-bit colour.
  png_bits_ = source_bits_ == 15 || source_bits_ == 16 ? 24 : source_bits_;
  // The mask is taken only if it is a separate, non-empty 8-bit bitmap of exactly the source's
  // size; otherwise it is ignored without an error.
  if (AlphaMask != nullptr && AlphaMask != &source && !AlphaMask->Empty() && AlphaMask->Width() == source.Width() &&
      AlphaMask->Height() == source.Height() && AlphaMask->PixelFormat() == TPixelFormat::pf8bit)
    alpha_used_ = AlphaMask;
  ChooseLayout();
  // A row, filter byte included, must fit the compressor's counts.
  const std::int64_t row_bytes = (std::int64_t{source.Width()} * row_bits_ + 7) / kBitsPerByte + 1;
  if (row_bytes > std::numeric_limits<std::int32_t>::max())
    throw EOutOfResources(Messages::BitmapTooLarge(source.Width(), source.Height()));

  ProgressBegin();
  ProgressStage(kHeaderStageUnits, kHeaderStagePercent);
  if (WriteSignature) WriteBlock(kSignature);
  WriteHeader();
  WriteTime();
  WriteText(kCommentKeyword, CommentText(Comment));
  WriteText(kSoftwareKeyword, kSoftwareName);
  WritePrivateChunk();
  WriteGIFExtension();
  WriteGamma();
  WriteChromaticity();
  WriteSignificantBits();
  WritePalette();
  WriteBackground();
  WriteTransparency();
  WritePhysicalSize();
  ProgressUpdate(kHeaderStageUnits);
  // On a stop the file ends without image data or IEND.
  if (Stopped()) return;
  WriteImageData();
  if (Stopped()) return;
  WriteChunk(kIEND, {});
  ProgressEnd();
}

// Cases: a palette source that is not grey keeps its index depth; colour becomes 8-bit RGB, or
// RGBA with a mask; grey below 8 bits keeps its depth and drops the mask; other grey sources
// become 8-bit grey, or grey plus alpha with a mask. For example, 24 bits with a mask gives RGBA
// and 32-bit rows.
void TGLDPNGWriteStream::ChooseLayout() {
  const bool palette_source = source_bits_ <= 8;
  grey_output_ = Grayscale;
  if (!Grayscale) {
    if (palette_source) {
      bit_depth_ = source_bits_;
      colour_type_ = kPaletteColour;
      row_bits_ = source_bits_;
    } else {
      bit_depth_ = 8;
      colour_type_ = alpha_used_ != nullptr ? kTrueColourAlpha : kTrueColour;
      row_bits_ = alpha_used_ != nullptr ? 32 : 24;
    }
  } else {
    png_bits_ = std::min(png_bits_, 8);
    if (source_bits_ < 8) {
      bit_depth_ = source_bits_;
      colour_type_ = kGrey;
      row_bits_ = source_bits_;
    } else {
      bit_depth_ = 8;
      colour_type_ = alpha_used_ != nullptr ? kGreyAlpha : kGrey;
      row_bits_ = alpha_used_ != nullptr ? 16 : 8;
    }
  }
  alpha_written_ = colour_type_ == kGreyAlpha || colour_type_ == kTrueColourAlpha;
  // A palette image keeps its mask's transparency as a table per entry.
  palette_mask_ = colour_type_ == kPaletteColour ? alpha_used_ : nullptr;
  // Clearing it keeps ConvertRow from putting alpha into rows whose colour type has none.
  if (!alpha_written_) alpha_used_ = nullptr;
}

// Thirteen bytes, in the order ReadHeader reads them; compression and filter method are always 0.
void TGLDPNGWriteStream::WriteHeader() {
  std::vector<std::uint8_t> data;
  PutLongBE(data, static_cast<std::uint32_t>(Source().Width()));
  PutLongBE(data, static_cast<std::uint32_t>(Source().Height()));
  data.push_back(static_cast<std::uint8_t>(bit_depth_));
  data.push_back(static_cast<std::uint8_t>(colour_type_));
  data.push_back(0);  // deflate
  data.push_back(0);  // adaptive filtering
  data.push_back(Interlace != 0 ? 1 : 0);
  WriteChunk(kIHDR, data);
}

// A current-time stamp wins over ModificationTime. Out-of-range fields write nothing, while a
// second of 60 is allowed.
void TGLDPNGWriteStream::WriteTime() {
  TPNGTime time;
  if (StampCurrentTime) {
    time = CurrentPNGTime();
  } else if (ModificationTime != nullptr) {
    time = *ModificationTime;
  } else {
    return;
  }
  const bool valid = time.Year != 0 && time.Month >= 1 && time.Month <= 12 && time.Day >= 1 && time.Day <= 31 &&
                     time.Hour <= 23 && time.Minute <= 59 && time.Second <= 60;
  if (!valid) return;
  std::vector<std::uint8_t> data;
  PutWordBE(data, time.Year);
  data.insert(data.end(), {time.Month, time.Day, time.Hour, time.Minute, time.Second});
  WriteChunk(kTIME, data);
}

// Empty text writes nothing; keyword, NUL, then text, with no terminator after it.
void TGLDPNGWriteStream::WriteText(const std::string& Keyword, const std::string& Text) {
  if (Text.empty() || Keyword.size() > kMaxKeywordLength) return;
  std::vector<std::uint8_t> data(Keyword.begin(), Keyword.end());
  data.push_back(0);
  data.insert(data.end(), Text.begin(), Text.end());
  WriteChunk(kTEXT, data);
}

// Always written; the flag byte after the mark is 1 only when both a key and OnEncodeRow are set,
// and is what makes the reader fetch a key.
void TGLDPNGWriteStream::WritePrivateChunk() {
  std::vector<std::uint8_t> data;
  PutLongBE(data, kPrivateMark);
  const bool rows_encoded = !Key.empty() && static_cast<bool>(OnEncodeRow);
  data.insert(data.end(), {std::uint8_t{rows_encoded}, 0, 0, 0});
  WriteChunk(kTPNG, data);
}

void TGLDPNGWriteStream::WriteGIFExtension() {
  if (GIFExtension == nullptr) return;
  // An all-zero block, which is what the reader leaves when a file had no such chunk, writes
  // nothing.
  if (std::all_of(GIFExtension->begin(), GIFExtension->end(), [](std::uint8_t Byte) { return Byte == 0; })) return;
  WriteChunk(kGIFG, *GIFExtension);
}

void TGLDPNGWriteStream::WriteGamma() {
  // Rounded, not truncated: a gamma read from a file (value / 100000) then
  // gives back the file's own value.
  if (!(Gamma * kGammaScale >= 0.5)) return;
  std::vector<std::uint8_t> data;
  PutLongBE(data, ChunkValue(Gamma * kGammaScale));
  WriteChunk(kGAMA, data);
}

void TGLDPNGWriteStream::WriteChromaticity() {
  // A zero in either of the first two values writes nothing.
  if (Chromaticity == nullptr || (*Chromaticity)[0] == 0 || (*Chromaticity)[1] == 0) return;
  // Readers drop a chunk whose values do not fit in 31 bits.
  if (std::any_of(Chromaticity->begin(), Chromaticity->end(),
                  [](std::uint32_t Value) { return Value > static_cast<std::uint32_t>(kMaxChunkValue); }))
    return;
  std::vector<std::uint8_t> data;
  for (const std::uint32_t value : *Chromaticity) PutLongBE(data, value);
  WriteChunk(kCHRM, data);
}

// 15- and 16-bit sources report their real bits, 5,5,5 or 5,6,5, with 8 for alpha. Grey output, a
// zero value, or a value whose top bit is set (read as a signed int) writes no chunk. The bytes
// unpack in the reader's order.
void TGLDPNGWriteStream::WriteSignificantBits() {
  std::uint32_t bits = SignificantBits;
  if (source_bits_ == 15 || source_bits_ == 16) {
    bits = source_bits_ == 15 ? 0x050505u : 0x050605u;
    if (alpha_written_) bits |= std::uint32_t{kFullAlphaBits} << 24;
  }
  if (static_cast<std::int32_t>(bits) <= 0 || grey_output_) return;
  std::vector<std::uint8_t> data = {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                                    static_cast<std::uint8_t>(bits >> 16)};
  if (alpha_written_) {
    // A file read without alpha has no alpha bits to give; the mask's own
    // are all significant.
    const auto alpha = static_cast<std::uint8_t>(bits >> 24);
    data.push_back(alpha != 0 ? alpha : kFullAlphaBits);
  }
  // Readers drop the whole chunk for a channel of 0 bits or of more bits
  // than the samples have.
  const int sample_bits = colour_type_ == kPaletteColour ? kBitsPerByte : bit_depth_;
  if (std::any_of(data.begin(), data.end(), [&](std::uint8_t Value) { return Value == 0 || Value > sample_bits; }))
    return;
  WriteChunk(kSBIT, data);
}

std::span<const TRGBQuad> TGLDPNGWriteStream::WrittenPalette() const {
  // A palette holds at most one entry per index the depth can name.
  const std::span<const TRGBQuad> palette = Source().Palette();
  // For example, a 4-bit source with 256 entries keeps 16. The min stops the shift from going wide
  // for colour sources.
  return palette.first(std::min<std::size_t>(palette.size(), std::size_t{1} << std::min(source_bits_, kBitsPerByte)));
}

// Written only for palette output; entries go out as red, green, blue.
void TGLDPNGWriteStream::WritePalette() {
  if (png_bits_ > 8 || grey_output_) return;
  std::span<const TRGBQuad> palette = WrittenPalette();
  // A palette image without a palette is refused by every reader; an index
  // without an entry shows black, so one black entry shows the same.
  static constexpr TRGBQuad kBlack[] = {TRGBQuad{}};
  if (palette.empty()) palette = kBlack;
  std::vector<std::uint8_t> data;
  data.reserve(palette.size() * 3);
  for (const TRGBQuad entry : palette) data.insert(data.end(), {entry.Red, entry.Green, entry.Blue});
  WriteChunk(kPLTE, data);
}

int TGLDPNGWriteStream::PaletteIndexOf(TColor Color) const {
  const std::span<const TRGBQuad> palette = WrittenPalette();
  // A palette-index colour uses its low byte directly; any other colour takes whatever
  // NearestPaletteEntry gives. The result is -1 when it falls outside the written palette.
  const int index = IsPaletteIndexColor(Color) ? (Color & 0xFF) : NearestPaletteEntry(palette, Color);
  // An index past the written palette would make the chunk invalid.
  return index >= 0 && static_cast<std::size_t>(index) < palette.size() ? index : -1;
}

int TGLDPNGWriteStream::GreySampleOf(TColor Color) const {
  const int grey = GreyLevel(Color);
  // Scaled to the index depth: 1 bit splits at 128, and 4 bits divide by 16, so 200 gives 12.
  if (source_bits_ == 1) return grey >= 128 ? 1 : 0;
  if (source_bits_ == 4) return grey / 16;
  return grey;
}

std::vector<std::uint8_t> TGLDPNGWriteStream::ColourSample(TColor Color) const {
  std::vector<std::uint8_t> data;
  if (grey_output_) {
    // A palette-index colour is first resolved through the palette; if the entry gives clNone, no
    // sample is made and the chunk is dropped.
    if (IsPaletteIndexColor(Color) && source_bits_ <= 8) {
      Color = PaletteEntryAsColor(Source().Palette(), Color & 0xFF);
      if (Color == clNone) return data;
    }
    PutWordBE(data, static_cast<std::uint32_t>(GreySampleOf(Color)));
  } else if (source_bits_ <= 8) {
    // One byte holding the palette index, or nothing when there is no valid index.
    const int index = PaletteIndexOf(Color);
    if (index >= 0) data.push_back(static_cast<std::uint8_t>(index));
  } else {
    // Three two-byte samples, each 0..255, since colour output is 8-bit.
    PutWordBE(data, static_cast<std::uint32_t>(GetRValue(Color)));
    PutWordBE(data, static_cast<std::uint32_t>(GetGValue(Color)));
    PutWordBE(data, static_cast<std::uint32_t>(GetBValue(Color)));
  }
  return data;
}

void TGLDPNGWriteStream::WriteBackground() {
  if (BackgroundColor == clNone) return;
  const std::vector<std::uint8_t> data = ColourSample(BackgroundColor);
  if (!data.empty()) WriteChunk(kBKGD, data);
}

void TGLDPNGWriteStream::WriteTransparency() {
  // A per-entry table from the mask wins; an all-opaque table comes back empty and falls through
  // to the single colour.
  if (palette_mask_ != nullptr) {
    const std::vector<std::uint8_t> table = PaletteAlphaTable();
    if (!table.empty()) {
      WriteChunk(kTRNS, table);
      return;
    }
  }
  // tRNS is never written next to an alpha channel.
  if (alpha_written_ || TransparencyColor == clNone) return;
  std::vector<std::uint8_t> data = ColourSample(TransparencyColor);
  if (data.empty()) return;
  if (!grey_output_ && source_bits_ <= 8) {
    // Every entry up to the transparent one is opaque.
    const int index = data[0];
    // For example, index 2 gives {255, 255, 0}.
    data.assign(static_cast<std::size_t>(index) + 1, kMaxSample);
    data.back() = 0;
  }
  WriteChunk(kTRNS, data);
}

std::vector<std::uint8_t> TGLDPNGWriteStream::PaletteAlphaTable() const {
  // Each entry takes the alpha of the first pixel that uses it; entries no
  // pixel uses stay opaque.
  const std::size_t entries = std::max<std::size_t>(WrittenPalette().size(), 1);
  std::vector<std::uint8_t> table(entries, kMaxSample);
  std::vector<bool> seen(entries, false);
  for (int y = 0; y < Source().Height(); ++y) {
    const std::uint8_t* row = Source().ScanLine(y);
    const std::uint8_t* mask = palette_mask_->ScanLine(y);
    for (int x = 0; x < Source().Width(); ++x) {
      const auto index = static_cast<std::size_t>(IndexAt(row, source_bits_, x));
      if (index >= entries || seen[index]) continue;
      seen[index] = true;
      table[index] = static_cast<std::uint8_t>(kMaxSample - mask[x]);
    }
  }
  const auto last_translucent =
      std::find_if(table.rbegin(), table.rend(), [](std::uint8_t Alpha) { return Alpha != kMaxSample; });
  // Trailing opaque entries are dropped, since readers treat missing entries as opaque.
  table.erase(last_translucent.base(), table.end());
  return table;
}

// Zero in either count writes nothing. Inch counts are converted to metres; any unit other than
// metre or inch is written as unknown, with its value unchanged.
void TGLDPNGWriteStream::WritePhysicalSize() {
  if (PixelsPerUnitX == 0 || PixelsPerUnitY == 0) return;
  double x = PixelsPerUnitX;
  double y = PixelsPerUnitY;
  std::uint8_t unit = kUnitUnknown;
  if (PhysUnit == kUnitMetre) {
    unit = kUnitMetre;
  } else if (PhysUnit == kUnitInch) {
    unit = kUnitMetre;
    x = PerInchToPerMetre(x);
    y = PerInchToPerMetre(y);
  }
  std::vector<std::uint8_t> data;
  PutLongBE(data, ChunkValue(x));
  PutLongBE(data, ChunkValue(y));
  data.push_back(unit);
  WriteChunk(kPHYS, data);
}

void TGLDPNGWriteStream::AllocateRowBuffers() {
  // Each buffer is rounded to a multiple of 32 so that all four, and the histogram after them,
  // start aligned.
  const std::int64_t row_size = (RowStride(Source().Width(), row_bits_) + kRowSlack) / kRowAlignment * kRowAlignment;
  const std::int64_t block_size = row_size * kRowBuffers + kHistogramBytes + kRowAlignment;
  // The extra kRowAlignment bytes leave room to move the start up to the next 32-byte boundary.
  row_block_.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(block_size)]);
  if (!row_block_) throw EOutOfResources(std::string(Messages::kOutOfMemory));
  auto* first = reinterpret_cast<std::uint8_t*>(
      (reinterpret_cast<std::uintptr_t>(row_block_.get()) + kRowAlignment - 1) / kRowAlignment * kRowAlignment);
  current_row_ = first;
  previous_row_ = first + row_size;
  deflate_.BestRow = first + 2 * row_size;
  deflate_.TrialRow = first + 3 * row_size;
  deflate_.Histogram = reinterpret_cast<std::uint32_t*>(first + 4 * row_size);
}

// 8-bit palette sources map each entry to its grey level, and 4-bit ones to that level shifted
// right by 4 (0..15).
void TGLDPNGWriteStream::BuildGreyMap() {
  // The identity unless grey samples are written from palette indices.
  for (int i = 0; i < kMaxPaletteEntries; ++i) grey_map_[i] = static_cast<std::uint8_t>(i);
  if (!grey_output_ || source_bits_ > 8 || Source().Palette().empty()) return;
  const auto grey_of = [this](int Index) {
    const TColor color = PaletteEntryAsColor(Source().Palette(), Index);
    return color == clNone ? 0 : GreyLevel(color);
  };
  if (source_bits_ == 1) {
    // Two levels: the bits only flip when entry 0 is the lighter one.
    const bool inverted = grey_of(0) > grey_of(1);
    // For example, a palette {white, black} flips, so black pixels are written as 0.
    grey_map_[0] = inverted ? 1 : 0;
    grey_map_[1] = inverted ? 0 : 1;
    return;
  }
  const int shift = source_bits_ == 4 ? 4 : 0;
  for (int i = 0; i < 1 << source_bits_; ++i) grey_map_[i] = static_cast<std::uint8_t>(grey_of(i) >> shift);
}

void TGLDPNGWriteStream::ConvertRow(int Y, const TPass& Pass) {
  const std::uint8_t* source = Source().ScanLine(Y);
  std::uint8_t* out = current_row_;
  if (source_bits_ > 8) {
    const int pixel_bytes = (source_bits_ + 7) / kBitsPerByte;
    // The mask is offset to the first column, because the conversion indexes it by i * step.
    const std::uint8_t* mask = alpha_used_ != nullptr ? alpha_used_->ScanLine(Y) + Pass.FirstColumn : nullptr;
    ColourConversion(source_bits_, grey_output_, mask != nullptr)(source + std::int64_t{Pass.FirstColumn} * pixel_bytes,
                                                                  mask, Pass.ColumnStep, Pass.Width, out);
    return;
  }
  // 8-bit indices of a non-interlaced palette image are copied unchanged.
  if (source_bits_ == 8 && !grey_output_ && Pass.ColumnStep == 1) {
    std::memcpy(out, source, static_cast<std::size_t>(Pass.Width));
    return;
  }
  if (source_bits_ == 8) {
    // Here the mask is indexed by absolute column x.
    const std::uint8_t* mask = alpha_used_ != nullptr ? alpha_used_->ScanLine(Y) : nullptr;
    for (std::int64_t i = 0, x = Pass.FirstColumn; i < Pass.Width; ++i, x += Pass.ColumnStep) {
      *out++ = grey_map_[source[x]];
      if (mask != nullptr) *out++ = static_cast<std::uint8_t>(kMaxSample - mask[x]);
    }
    return;
  }
  // 1 and 4 bits: indices (or their grey levels) packed again at the
  // same depth, most significant bits first, unused bits 0.
  const std::int64_t row_bytes = (Pass.Width * source_bits_ + 7) / kBitsPerByte;
  // Zeroing first lets the loop below combine values with OR.
  std::memset(out, 0, static_cast<std::size_t>(row_bytes));
  if (!grey_output_ && Pass.ColumnStep == 1) {
    std::memcpy(out, source, static_cast<std::size_t>(row_bytes));
    const int unused_bits = static_cast<int>(row_bytes * kBitsPerByte - Pass.Width * source_bits_);
    // For example, width 3 at 4 bits gives 2 bytes with 4 unused bits, so the last byte is masked
    // with 0xF0.
    out[row_bytes - 1] &= static_cast<std::uint8_t>(0xFF << unused_bits);
    return;
  }
  for (std::int64_t i = 0, x = Pass.FirstColumn; i < Pass.Width; ++i, x += Pass.ColumnStep) {
    const int value = grey_map_[IndexAt(source, source_bits_, x)];
    const std::int64_t bit = i * source_bits_;
    out[bit / kBitsPerByte] |=
        static_cast<std::uint8_t>(value << (kBitsPerByte - source_bits_ - static_cast<int>(bit % kBitsPerByte)));
  }
}

// Writes all the compressor's pending output as one IDAT chunk and always reports success.
int TGLDPNGWriteStream::FlushIDAT(TDeflateRecord& Record) {
  auto& writer = *static_cast<TGLDPNGWriteStream*>(Record.Owner);
  writer.WriteChunk(kIDAT, std::span<const std::uint8_t>(Record.OutputBuffer.get(), Record.PendingOutput()));
  return 0;
}

void TGLDPNGWriteStream::WriteImageData() {
  // Declared before the allocation, so buffers and the compressor are released even if a step
  // below throws.
  TImageScope scope(*this);
  AllocateRowBuffers();
  BuildGreyMap();
  // Levels outside 0-9 use zlib's default; unknown filter modes fall back to no filtering.
  const int level = CompressionLevel >= 0 && CompressionLevel <= 9 ? CompressionLevel : Z_DEFAULT_COMPRESSION;
  if (DeflateStart(deflate_, level, idat_size_) < 0) throw EGLDPNG(kWriteError);
  const bool known_mode = FilterMode >= fmAdaptive && FilterMode <= fmPaeth;
  deflate_.FilterMode = static_cast<std::uint8_t>(known_mode ? FilterMode : fmNone);
  deflate_.BitsPerPixel = row_bits_;
  deflate_.SourceBitsPerPixel = png_bits_;

  const std::int64_t width = Source().Width();
  const std::int64_t height = Source().Height();
  std::vector<TPass> passes;
  if (Interlace == 0) {
    passes.push_back(TPass{0, 1, 0, 1, width, height});
  } else {
    for (int p = 0; p < kAdam7Passes; ++p) {
      const TAdam7PassSize size = Adam7PassSize(p, width, height);
      // Empty Adam7 passes, which small images have, are left out entirely.
      if (!size.Empty)
        passes.push_back(
            TPass{kAdam7[p].YStart, kAdam7[p].YStep, kAdam7[p].XStart, kAdam7[p].XStep, size.Pixels, size.Rows});
    }
  }
  ProgressStage(Interlace == 0 ? height : Adam7RowTotal(height), 0);

  std::int64_t row_number = 0;
  for (const TPass& pass : passes) {
    WritePass(pass, row_number);
    if (Stopped()) break;
  }
  // A compressed stream that cannot be ended is not a PNG file.
  if (DeflateFinish(deflate_) < 0) throw EGLDPNG(kWriteError);
}

void TGLDPNGWriteStream::WritePass(const TPass& Pass, std::int64_t& RowNumber) {
  // Bytes per row, including the filter byte.
  const std::int64_t row_length = (Pass.Width * row_bits_ + 7) / kBitsPerByte + 1;
  deflate_.RowLength = static_cast<std::int32_t>(row_length);
  // Filters see an all-zero row above the first row of each pass.
  std::memset(previous_row_, 0, static_cast<std::size_t>(row_length));
  const bool report_every_row = Source().Height() < kProgressEvery;
  for (std::int64_t r = 0, y = Pass.FirstRow; r < Pass.Height; ++r, y += Pass.RowStep) {
    ConvertRow(static_cast<int>(y), Pass);
    // The callback gets the row without its filter byte and a row number counted across all
    // passes.
    if (!Key.empty() && OnEncodeRow)
      OnEncodeRow(this, std::span<std::uint8_t>(current_row_, static_cast<std::size_t>(row_length - 1)),
                  static_cast<int>(RowNumber), Key);
    deflate_.CurrentRow = current_row_;
    deflate_.PreviousRow = previous_row_;
    if (WriteRow(deflate_) < 0) throw EGLDPNG(kWriteError);
    // The row just written becomes the previous row for the next one.
    std::swap(current_row_, previous_row_);
    ++RowNumber;
    // Images under 4 rows report every row.
    if (report_every_row || RowNumber % kProgressEvery == kProgressPhase) ProgressUpdate(RowNumber);
    if (Stopped()) return;
  }
}

}  // namespace dov
