#include "imaging/bmp_ico/BitmapFile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/Errors.h"
#include "imaging/LittleEndian.h"
#include "imaging/Messages.h"
#include "imaging/Streams.h"

namespace dov {
namespace {

// --- the layout of bitmap files ---

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint16_t kBitmapSignature = 0x4D42;  // "BM"
constexpr std::size_t kOffBitsOffset = 10;

constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kOs2ShortHeaderSize = 16;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kV2HeaderSize = 52;
constexpr std::uint32_t kV3HeaderSize = 56;
constexpr std::uint32_t kOs2HeaderSize = 64;
constexpr std::uint32_t kV4HeaderSize = 108;
constexpr std::uint32_t kV5HeaderSize = 124;
constexpr std::size_t kHeaderSizeFieldBytes = 4;

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;

constexpr std::size_t kColorMaskCount = 3;  // red, green, blue
constexpr std::size_t kAllMaskCount = 4;    // and alpha
constexpr std::size_t kMaskBytes = 4;
constexpr std::size_t kRgbTripleBytes = 3;
constexpr std::size_t kRgbQuadBytes = 4;
constexpr std::uint64_t kMaxPaletteEntries = 256;

constexpr std::uint32_t kRed555 = 0x7C00, kGreen555 = 0x03E0, kBlue555 = 0x001F;
constexpr std::uint32_t kRed565 = 0xF800, kGreen565 = 0x07E0, kBlue565 = 0x001F;
constexpr std::uint32_t kRed888 = 0xFF0000, kGreen888 = 0x00FF00, kBlue888 = 0x0000FF;

// What a written file claims as resolution: 96 dots per inch.
constexpr std::int32_t kPixelsPerMetre = 3780;

// RLE escapes (a run length of 0 followed by one of these).
constexpr std::uint8_t kRleEndOfLine = 0;
constexpr std::uint8_t kRleEndOfBitmap = 1;
constexpr std::uint8_t kRleDelta = 2;
// Compressed data never needs more than two bytes per pixel (runs of one)
// and an end-of-line per row; anything beyond that bound is not read.
constexpr std::uint64_t kRleBytesPerPixel = 2;
constexpr std::uint64_t kRleSlackBytes = 4096;

[[noreturn]] void InvalidBitmap() { throw EInvalidGraphic(std::string(Messages::kInvalidBitmap)); }

void PutWord16(std::vector<std::uint8_t>& Out, std::uint32_t Value) {
  Out.push_back(std::uint8_t(Value));
  Out.push_back(std::uint8_t(Value >> 8));
}

void PutWord32(std::vector<std::uint8_t>& Out, std::uint32_t Value) {
  PutWord16(Out, Value & 0xFFFF);
  PutWord16(Out, Value >> 16);
}

bool IsKnownHeaderSize(std::uint32_t Size) {
  static constexpr std::array kSizes = {kCoreHeaderSize, kOs2ShortHeaderSize, kInfoHeaderSize, kV2HeaderSize,
                                        kV3HeaderSize,   kOs2HeaderSize,      kV4HeaderSize,   kV5HeaderSize};
  return std::find(kSizes.begin(), kSizes.end(), Size) != kSizes.end();
}

// Headers from the second Windows version on carry the colour masks inside;
// the OS/2 header of 64 bytes has other fields there.
bool HeaderHoldsColorMasks(std::uint32_t Size) { return Size >= kV2HeaderSize && Size != kOs2HeaderSize; }
bool HeaderHoldsAlphaMask(std::uint32_t Size) { return Size >= kV3HeaderSize && Size != kOs2HeaderSize; }
bool HasCompressionField(std::uint32_t Size) { return Size >= kInfoHeaderSize; }

bool IsBitfields(std::uint32_t Compression) { return Compression == kBiBitfields || Compression == kBiAlphaBitfields; }

// --- the header ---

// How the file's pixels become the bitmap's.
enum class TPixelMode { Copy, Masked16, Masked32, Rle8, Rle4 };

struct TDibHeader {
  std::uint32_t Size = 0;
  std::int64_t Width = 0;
  std::int64_t Height = 0;  // of the colour image, always positive
  bool TopDown = false;
  int BitCount = 0;
  std::uint32_t Compression = kBiRgb;
  std::uint32_t ColorsUsed = 0;
  std::array<std::uint32_t, kAllMaskCount> Masks{};
  std::uint64_t HeaderEnd = 0;  // the header and the masks behind it
  std::size_t PaletteEntryBytes = kRgbQuadBytes;
  TPixelFormat Format = TPixelFormat::pf24bit;
  TPixelMode Mode = TPixelMode::Copy;
  std::uint64_t FileRowBytes = 0;
};

// The masks that follow a plain info header for bit-field compression.
std::size_t MaskCountAfterHeader(std::uint32_t Size, std::uint32_t Compression) {
  if (Size != kInfoHeaderSize) return 0;
  if (Compression == kBiBitfields) return kColorMaskCount;
  if (Compression == kBiAlphaBitfields) return kAllMaskCount;
  return 0;
}

bool IsValidCombination(std::uint32_t Size, int BitCount, std::uint32_t Compression) {
  switch (Compression) {
    case kBiRgb:
      return BitCount == 1 || BitCount == 4 || BitCount == 8 || BitCount == 16 || BitCount == 24 || BitCount == 32;
    case kBiRle8:
      return BitCount == 8;
    case kBiRle4:
      return BitCount == 4;
    case kBiBitfields:
    case kBiAlphaBitfields:
      // The OS/2 header uses these numbers for Huffman and RLE24 coding.
      return Size != kOs2HeaderSize && (BitCount == 16 || BitCount == 32);
    default:
      return false;
  }
}

void ChoosePixelFormat(TDibHeader& Header) {
  const auto& m = Header.Masks;
  const bool bitfields = IsBitfields(Header.Compression);
  switch (Header.BitCount) {
    case 1:
    case 4:
    case 8:
      Header.Format = PixelFormatOf(Header.BitCount);
      Header.Mode = Header.Compression == kBiRle8   ? TPixelMode::Rle8
                    : Header.Compression == kBiRle4 ? TPixelMode::Rle4
                                                    : TPixelMode::Copy;
      return;
    case 16:
      if (!bitfields || (m[0] == kRed555 && m[1] == kGreen555 && m[2] == kBlue555)) {
        Header.Format = TPixelFormat::pf15bit;
      } else if (m[0] == kRed565 && m[1] == kGreen565 && m[2] == kBlue565) {
        Header.Format = TPixelFormat::pf16bit;
      } else {
        Header.Format = TPixelFormat::pf24bit;
        Header.Mode = TPixelMode::Masked16;
      }
      return;
    case 24:
      Header.Format = TPixelFormat::pf24bit;
      return;
    default:
      Header.Format = TPixelFormat::pf32bit;
      if (bitfields && !(m[0] == kRed888 && m[1] == kGreen888 && m[2] == kBlue888)) Header.Mode = TPixelMode::Masked32;
      return;
  }
}

// Reads the info header (and the masks behind a plain one) from Bytes, which
// starts at the header, and checks everything that can be checked without the
// pixels, the size limit included. Answers nothing when a check fails.
std::optional<TDibHeader> TryParseDibHeader(std::span<const std::uint8_t> Bytes, bool HeightHoldsMask) {
  if (Bytes.size() < kHeaderSizeFieldBytes) return std::nullopt;
  TDibHeader header;
  header.Size = Word32(Bytes, 0);
  if (!IsKnownHeaderSize(header.Size) || Bytes.size() < header.Size) return std::nullopt;

  std::int64_t height = 0;
  if (header.Size == kCoreHeaderSize) {
    header.Width = Word16(Bytes, 4);
    height = Word16(Bytes, 6);
    header.BitCount = Word16(Bytes, 10);
    header.PaletteEntryBytes = kRgbTripleBytes;
  } else {
    header.Width = std::int32_t(Word32(Bytes, 4));
    height = std::int32_t(Word32(Bytes, 8));
    header.BitCount = Word16(Bytes, 14);
  }
  if (HasCompressionField(header.Size)) {
    header.Compression = Word32(Bytes, 16);
    header.ColorsUsed = Word32(Bytes, 32);
  }
  if (!IsValidCombination(header.Size, header.BitCount, header.Compression)) return std::nullopt;

  header.TopDown = height < 0;
  header.Height = height < 0 ? -height : height;
  if (HeightHoldsMask) header.Height /= 2;
  if (header.Width <= 0 || header.Height == 0) return std::nullopt;

  const std::size_t masks_after = MaskCountAfterHeader(header.Size, header.Compression);
  header.HeaderEnd = header.Size + masks_after * kMaskBytes;
  if (Bytes.size() < header.HeaderEnd) return std::nullopt;
  if (IsBitfields(header.Compression)) {
    if (masks_after > 0) {
      for (std::size_t i = 0; i < masks_after; ++i) header.Masks[i] = Word32(Bytes, header.Size + i * kMaskBytes);
    } else if (HeaderHoldsColorMasks(header.Size)) {
      const std::size_t in_header = HeaderHoldsAlphaMask(header.Size) ? kAllMaskCount : kColorMaskCount;
      for (std::size_t i = 0; i < in_header; ++i) header.Masks[i] = Word32(Bytes, kInfoHeaderSize + i * kMaskBytes);
    }
  }

  ChoosePixelFormat(header);
  // The size limit, checked by division: a row can be 2^33 bytes and the
  // height 2^31, whose product would overflow.
  const auto bitmap_row_bytes =
      static_cast<std::uint64_t>(BytesPerScanline(header.Width, BitsPerPixelOf(header.Format)));
  const auto limit = static_cast<std::uint64_t>(std::max<std::int64_t>(MaxBitmapBytes(), 0));
  if (static_cast<std::uint64_t>(header.Height) > limit / bitmap_row_bytes) return std::nullopt;
  header.FileRowBytes = static_cast<std::uint64_t>(BytesPerScanline(header.Width, header.BitCount));
  return header;
}

TDibHeader ParseDibHeader(std::span<const std::uint8_t> Bytes, bool HeightHoldsMask) {
  std::optional<TDibHeader> header = TryParseDibHeader(Bytes, HeightHoldsMask);
  if (!header) InvalidBitmap();
  return *header;
}

// --- where the palette and the pixels lie ---

struct TDibExtent {
  std::uint64_t PaletteOffset = 0;
  std::uint64_t PaletteEntries = 0;  // those the bitmap keeps
  std::uint64_t PixelOffset = 0;
  std::uint64_t PixelBytes = 0;
};

// Offsets count from the start of the info header; Available is the number
// of bytes from there on. PixelOffsetHint is where the file header says the
// pixels are; it is used when it lies behind the header and inside the data.
TDibExtent LocateDibData(const TDibHeader& Header, std::optional<std::uint64_t> PixelOffsetHint,
                         std::uint64_t Available) {
  TDibExtent extent;
  extent.PaletteOffset = Header.HeaderEnd;
  const bool indexed = Header.BitCount <= 8;
  const std::uint64_t declared =
      Header.ColorsUsed != 0 ? Header.ColorsUsed : (indexed ? std::uint64_t{1} << Header.BitCount : 0);
  const std::uint64_t palette_end = Header.HeaderEnd + declared * Header.PaletteEntryBytes;

  const bool hint_is_sane = PixelOffsetHint && *PixelOffsetHint >= Header.HeaderEnd && *PixelOffsetHint <= Available;
  extent.PixelOffset = hint_is_sane ? *PixelOffsetHint : palette_end;

  if (indexed) {
    extent.PaletteEntries = std::min({declared, std::uint64_t{1} << Header.BitCount, kMaxPaletteEntries});
    // A file header that puts the pixels inside the declared palette cuts it
    // short; the entries in front of the pixels are the real ones.
    if (hint_is_sane)
      extent.PaletteEntries =
          std::min(extent.PaletteEntries, (extent.PixelOffset - Header.HeaderEnd) / Header.PaletteEntryBytes);
    if (extent.PaletteEntries == 0 || Header.HeaderEnd + extent.PaletteEntries * Header.PaletteEntryBytes > Available)
      InvalidBitmap();
  }
  if (extent.PixelOffset > Available) InvalidBitmap();

  const std::uint64_t rest = Available - extent.PixelOffset;
  if (Header.Mode == TPixelMode::Rle8 || Header.Mode == TPixelMode::Rle4) {
    const auto pixels = static_cast<std::uint64_t>(Header.Width) * static_cast<std::uint64_t>(Header.Height);
    const std::uint64_t bound =
        kRleBytesPerPixel * (pixels + static_cast<std::uint64_t>(Header.Height)) + kRleSlackBytes;
    extent.PixelBytes = std::min(rest, bound);
  } else {
    extent.PixelBytes = Header.FileRowBytes * static_cast<std::uint64_t>(Header.Height);
    if (extent.PixelBytes > rest) InvalidBitmap();
  }
  return extent;
}

// --- pixels ---

std::vector<TRGBQuad> ReadPalette(std::span<const std::uint8_t> Bytes, std::size_t EntryBytes) {
  std::vector<TRGBQuad> palette(Bytes.size() / EntryBytes);
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const std::uint8_t* entry = Bytes.data() + i * EntryBytes;
    palette[i] = TRGBQuad{entry[0], entry[1], entry[2], 0};
  }
  return palette;
}

// One colour field of a bit-field pixel, scaled to 0..255.
class TMaskField {
 public:
  explicit TMaskField(std::uint32_t Mask)
      : mask_(Mask), shift_(Mask ? std::countr_zero(Mask) : 0), maximum_(Mask >> shift_) {}
  std::uint8_t operator()(std::uint32_t Pixel) const {
    if (maximum_ == 0) return 0;
    const std::uint64_t value = (Pixel & mask_) >> shift_;
    return std::uint8_t((value * 255 + maximum_ / 2) / maximum_);
  }

 private:
  std::uint32_t mask_;
  int shift_;
  std::uint64_t maximum_;
};

void ConvertMaskedRow(const TDibHeader& Header, const std::uint8_t* In, std::uint8_t* Out) {
  const TMaskField red(Header.Masks[0]), green(Header.Masks[1]), blue(Header.Masks[2]);
  const bool wide = Header.Mode == TPixelMode::Masked32;
  const int out_bytes = wide ? 4 : 3;
  for (std::int64_t x = 0; x < Header.Width; ++x) {
    const std::uint32_t pixel = wide ? Word32({In + 4 * x, 4}, 0) : Word16({In + 2 * x, 2}, 0);
    std::uint8_t* p = Out + out_bytes * x;
    p[0] = blue(pixel);
    p[1] = green(pixel);
    p[2] = red(pixel);
    if (wide) p[3] = 0;
  }
}

int BitmapRow(const TDibHeader& Header, std::int64_t FileRow) {
  return int(Header.TopDown ? FileRow : Header.Height - 1 - FileRow);
}

void DecodeUncompressed(const TDibHeader& Header, std::span<const std::uint8_t> Pixels, TBitmap& Bitmap) {
  const auto row_bytes = static_cast<std::size_t>(Header.FileRowBytes);
  for (std::int64_t y = 0; y < Header.Height; ++y) {
    const std::uint8_t* in = Pixels.data() + static_cast<std::size_t>(y) * row_bytes;
    std::uint8_t* out = Bitmap.ScanLine(BitmapRow(Header, y));
    if (Header.Mode == TPixelMode::Copy) {
      std::memcpy(out, in, row_bytes);
    } else {
      ConvertMaskedRow(Header, in, out);
    }
  }
}

// Writes palette indices of run-length data; whatever falls outside the
// image is dropped.
class TRleCanvas {
 public:
  TRleCanvas(const TDibHeader& Header, TBitmap& Bitmap) : header_(Header), bitmap_(Bitmap) {}

  // Writes Count pixels from (X, Y) in file order, the I-th of index
  // IndexOf(I), as far as they lie inside the image.
  template <class TIndexOf>
  void PutRun(std::int64_t X, std::int64_t Y, std::int64_t Count, TIndexOf IndexOf) {
    if (Y < 0 || Y >= header_.Height) return;
    const std::int64_t visible = std::clamp<std::int64_t>(header_.Width - X, 0, Count);
    if (visible == 0) return;
    if (Y != row_y_) {
      row_ = bitmap_.ScanLine(BitmapRow(header_, Y));
      row_y_ = Y;
    }
    for (std::int64_t i = 0; i < visible; ++i) Put(X + i, IndexOf(i));
  }

 private:
  void Put(std::int64_t X, std::uint8_t Index) {
    if (header_.Mode == TPixelMode::Rle8) {
      row_[X] = Index;
    } else {
      std::uint8_t& byte = row_[X >> 1];
      byte = (X & 1) ? std::uint8_t((byte & 0xF0) | (Index & 0x0F)) : std::uint8_t((byte & 0x0F) | Index << 4);
    }
  }

  const TDibHeader& header_;
  TBitmap& bitmap_;
  std::uint8_t* row_ = nullptr;
  std::int64_t row_y_ = -1;
};

// Decodes RLE8 or RLE4 data and answers how many bytes it used. Data that
// ends without the end-of-bitmap mark leaves the rest of the image as it is.
std::size_t DecodeRle(const TDibHeader& Header, std::span<const std::uint8_t> Data, TBitmap& Bitmap) {
  const bool four_bit = Header.Mode == TPixelMode::Rle4;
  auto index_of = [four_bit](std::uint8_t Byte, std::int64_t Nibble) {
    return four_bit ? std::uint8_t((Nibble & 1) ? Byte & 0x0F : Byte >> 4) : Byte;
  };
  TRleCanvas canvas(Header, Bitmap);
  std::int64_t x = 0, y = 0;
  std::size_t position = 0;
  while (position + 2 <= Data.size()) {
    const std::uint8_t count = Data[position], value = Data[position + 1];
    position += 2;
    if (count > 0) {
      canvas.PutRun(x, y, count, [&](std::int64_t i) { return index_of(value, i); });
      x += count;
      continue;
    }
    if (value == kRleEndOfLine) {
      x = 0;
      ++y;
    } else if (value == kRleEndOfBitmap) {
      return position;
    } else if (value == kRleDelta) {
      if (position + 2 > Data.size()) return Data.size();
      x += Data[position];
      y += Data[position + 1];
      position += 2;
    } else {
      // An absolute run: Value pixels of their own, as far as the data holds them.
      const std::size_t bytes = four_bit ? (value + 1u) / 2 : value;
      const std::size_t present = std::min(bytes, Data.size() - position);
      const std::int64_t pixels =
          four_bit ? std::min<std::int64_t>(value, 2 * std::int64_t(present)) : std::int64_t(present);
      const std::uint8_t* run = Data.data() + position;
      canvas.PutRun(x, y, pixels, [&](std::int64_t i) { return index_of(run[four_bit ? i / 2 : i], i); });
      x += value;
      position += bytes + (bytes & 1);  // absolute runs end on a word boundary
    }
  }
  return std::min(position, Data.size());
}

// Decodes into a fresh bitmap and answers how many pixel bytes were used.
std::size_t DecodeDib(const TDibHeader& Header, std::span<const std::uint8_t> Palette,
                      std::span<const std::uint8_t> Pixels, TBitmap& Bitmap) {
  Bitmap.SetPixelFormat(Header.Format);
  Bitmap.SetSize(int(Header.Width), int(Header.Height));
  if (IsIndexed(Header.Format) && !Palette.empty()) Bitmap.SetPalette(ReadPalette(Palette, Header.PaletteEntryBytes));
  if (Header.Mode == TPixelMode::Rle8 || Header.Mode == TPixelMode::Rle4) return DecodeRle(Header, Pixels, Bitmap);
  DecodeUncompressed(Header, Pixels, Bitmap);
  return Pixels.size();
}

void ReadExactly(TStream& Stream, std::vector<std::uint8_t>& Out, std::size_t At, std::uint64_t Count) {
  Out.resize(At + static_cast<std::size_t>(Count));
  if (Count > 0 && Stream.Read(Out.data() + At, std::int64_t(Count)) != std::int64_t(Count)) InvalidBitmap();
}

}  // namespace

void ReadBitmapFile(TStream& Stream, TBitmap& Bitmap) {
  const std::int64_t start = Stream.Position();
  const std::uint64_t available = static_cast<std::uint64_t>(std::max<std::int64_t>(Stream.Size() - start, 0));
  if (available < kFileHeaderSize + kHeaderSizeFieldBytes) InvalidBitmap();

  std::vector<std::uint8_t> file_header;
  ReadExactly(Stream, file_header, 0, kFileHeaderSize);
  if (Word16(file_header, 0) != kBitmapSignature) InvalidBitmap();
  const std::uint32_t off_bits = Word32(file_header, kOffBitsOffset);
  const std::uint64_t dib_available = available - kFileHeaderSize;

  // The header, then the masks behind it, then the palette: each read once
  // the one before says how long it is.
  std::vector<std::uint8_t> dib;
  ReadExactly(Stream, dib, 0, kHeaderSizeFieldBytes);
  const std::uint32_t header_size = Word32(dib, 0);
  if (!IsKnownHeaderSize(header_size) || header_size > dib_available) InvalidBitmap();
  ReadExactly(Stream, dib, kHeaderSizeFieldBytes, header_size - kHeaderSizeFieldBytes);
  const std::uint32_t compression = HasCompressionField(header_size) ? Word32(dib, 16) : kBiRgb;
  const std::size_t mask_bytes = MaskCountAfterHeader(header_size, compression) * kMaskBytes;
  if (header_size + mask_bytes > dib_available) InvalidBitmap();
  ReadExactly(Stream, dib, header_size, mask_bytes);

  const TDibHeader header = ParseDibHeader(dib, /*HeightHoldsMask=*/false);
  std::optional<std::uint64_t> hint;
  if (off_bits >= kFileHeaderSize) hint = off_bits - kFileHeaderSize;
  const TDibExtent extent = LocateDibData(header, hint, dib_available);

  const std::uint64_t palette_bytes = extent.PaletteEntries * header.PaletteEntryBytes;
  ReadExactly(Stream, dib, dib.size(), palette_bytes);
  Stream.SetPosition(start + std::int64_t(kFileHeaderSize + extent.PixelOffset));
  std::vector<std::uint8_t> pixels;
  ReadExactly(Stream, pixels, 0, extent.PixelBytes);

  TBitmap decoded;
  const std::size_t used =
      DecodeDib(header, std::span(dib).subspan(static_cast<std::size_t>(extent.PaletteOffset)), pixels, decoded);
  Stream.SetPosition(start + std::int64_t(kFileHeaderSize + extent.PixelOffset + used));
  Bitmap.TakeOver(decoded);
}

std::size_t ReadDib(std::span<const std::uint8_t> Data, TBitmap& Bitmap, bool HeightHoldsMask) {
  const TDibHeader header = ParseDibHeader(Data, HeightHoldsMask);
  const TDibExtent extent = LocateDibData(header, std::nullopt, Data.size());
  const auto palette = Data.subspan(static_cast<std::size_t>(extent.PaletteOffset),
                                    static_cast<std::size_t>(extent.PaletteEntries * header.PaletteEntryBytes));
  const auto pixels =
      Data.subspan(static_cast<std::size_t>(extent.PixelOffset), static_cast<std::size_t>(extent.PixelBytes));
  TBitmap decoded;
  const std::size_t used = DecodeDib(header, palette, pixels, decoded);
  Bitmap.TakeOver(decoded);
  return static_cast<std::size_t>(extent.PixelOffset) + used;
}

std::optional<TDibInfo> PeekDib(std::span<const std::uint8_t> Data, bool HeightHoldsMask) {
  const std::optional<TDibHeader> header = TryParseDibHeader(Data, HeightHoldsMask);
  if (!header) return std::nullopt;
  return TDibInfo{header->Width, header->Height, header->BitCount, header->TopDown};
}

void WriteBitmapFile(TStream& Stream, const TBitmap& Bitmap) {
  // An empty bitmap has no pixels to describe: nothing is written.
  if (Bitmap.Empty()) return;
  const int bit_count = Bitmap.BitsPerPixel() == 15 ? 16 : Bitmap.BitsPerPixel();
  const bool with_masks = Bitmap.PixelFormat() == TPixelFormat::pf16bit;

  std::vector<TRGBQuad> palette;
  if (IsIndexed(Bitmap.PixelFormat())) {
    const auto own = Bitmap.Palette();
    const std::size_t limit = std::size_t{1} << bit_count;
    palette.assign(own.begin(), own.begin() + std::min(own.size(), limit));
    if (palette.empty()) palette = DefaultPalette(bit_count);
  }

  const auto row_bytes = static_cast<std::uint32_t>(Bitmap.RowStride());
  const std::uint32_t image_bytes = row_bytes * std::uint32_t(Bitmap.Height());
  const std::uint32_t off_bits =
      std::uint32_t(kFileHeaderSize + kInfoHeaderSize + (with_masks ? kColorMaskCount * kMaskBytes : 0) +
                    palette.size() * kRgbQuadBytes);

  std::vector<std::uint8_t> head;
  PutWord16(head, kBitmapSignature);
  PutWord32(head, off_bits + image_bytes);
  PutWord32(head, 0);  // reserved
  PutWord32(head, off_bits);
  PutWord32(head, kInfoHeaderSize);
  PutWord32(head, std::uint32_t(Bitmap.Width()));
  PutWord32(head, std::uint32_t(Bitmap.Height()));  // positive: rows bottom-up
  PutWord16(head, 1);                               // planes
  PutWord16(head, std::uint32_t(bit_count));
  PutWord32(head, with_masks ? kBiBitfields : kBiRgb);
  PutWord32(head, image_bytes);
  PutWord32(head, kPixelsPerMetre);
  PutWord32(head, kPixelsPerMetre);
  PutWord32(head, std::uint32_t(palette.size()));
  PutWord32(head, 0);  // all colours important
  if (with_masks) {
    PutWord32(head, kRed565);
    PutWord32(head, kGreen565);
    PutWord32(head, kBlue565);
  }
  for (const TRGBQuad& entry : palette) {
    head.insert(head.end(), {entry.Blue, entry.Green, entry.Red, 0});
  }
  Stream.WriteBuffer(head.data(), std::int64_t(head.size()));
  for (int y = Bitmap.Height() - 1; y >= 0; --y) Stream.WriteBuffer(Bitmap.ScanLine(y), row_bytes);
}

// The bitmap's own file form is the bitmap file.
void TBitmap::LoadFromStream(TStream& Stream) { ReadBitmapFile(Stream, *this); }

void TBitmap::SaveToStream(TStream& Stream) { WriteBitmapFile(Stream, *this); }

}  // namespace dov
