// The PNG writer, checked from outside: every file it writes is read back by
// libpng (with its CRC and chunk checks on) and by our own reader, and the
// chunks are taken apart byte by byte where their content matters.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "imaging/BitmapPixels.h"
#include "imaging/Errors.h"
#include "imaging/Streams.h"
#include "imaging/png/GLDPNG.h"
#include "imaging/png/GLDPNGWriteStream.h"

namespace dov {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- taking a written file apart ----

struct TChunk {
  std::string Type;
  Bytes Data;
};

// Reads four bytes as a big-endian unsigned number, the byte order PNG uses for lengths, sizes and
// CRCs. The caller must supply four readable bytes. For example, {0, 0, 0xB1, 0x8F} gives 45455.
std::uint32_t BigEndian(const std::uint8_t* Bytes) {
  return std::uint32_t(Bytes[0]) << 24 | std::uint32_t(Bytes[1]) << 16 | std::uint32_t(Bytes[2]) << 8 | Bytes[3];
}

// The chunks of a file; fails the test on a bad signature, length or CRC.
std::vector<TChunk> Chunks(const Bytes& File) {
  // The fixed eight-byte signature that must open every PNG file.
  static const Bytes kSignature = {137, 80, 78, 71, 13, 10, 26, 10};
  std::vector<TChunk> chunks;
  // A file that is too short or has a wrong signature records a failure and yields no chunks, so
  // any later Find on it returns nullptr.
  if (File.size() < 8 || !std::equal(kSignature.begin(), kSignature.end(), File.begin())) {
    ADD_FAILURE() << "no PNG signature";
    return chunks;
  }
  // Each chunk takes 12 framing bytes (4 for the length, 4 for the type, 4 for the CRC) plus its
  // data, so the walk starts right after the signature and moves forward one frame at a time.
  std::size_t at = 8;
  while (at + 12 <= File.size()) {
    const std::uint32_t length = BigEndian(&File[at]);
    // A length that runs past the end stops the walk, and the check after the loop then reports
    // the bytes that were left over.
    if (at + 12 + length > File.size()) break;
    TChunk chunk{std::string(File.begin() + at + 4, File.begin() + at + 8),
                 Bytes(File.begin() + at + 8, File.begin() + at + 8 + length)};
    // The CRC covers the type and the data but not the length field, which is why it starts at the
    // type (at + 4) and spans 4 + length bytes.
    const auto crc = static_cast<std::uint32_t>(crc32(0, &File[at + 4], 4 + length));
    EXPECT_EQ(BigEndian(&File[at + 8 + length]), crc) << chunk.Type;
    chunks.push_back(std::move(chunk));
    at += 12 + length;
  }
  // This holds only when the chunks fill the file exactly, with no partial frame or stray bytes at
  // the end.
  EXPECT_EQ(at, File.size()) << "bytes after the last whole chunk";
  return chunks;
}

// Lists the chunk types in order, folding each run of consecutive IDAT chunks into one entry. That
// way the expected order does not depend on how many chunks the image data was split into. For
// example, IHDR IDAT IDAT IEND becomes IHDR IDAT IEND.
std::vector<std::string> Types(const std::vector<TChunk>& Chunks) {
  std::vector<std::string> types;
  for (const TChunk& chunk : Chunks)
    if (types.empty() || chunk.Type != "IDAT" || types.back() != "IDAT") types.push_back(chunk.Type);
  return types;
}

// Returns the first chunk of the given type, or nullptr. The pointer refers into Chunks, so it is
// valid only while that vector lives.
const TChunk* Find(const std::vector<TChunk>& Chunks, const std::string& Type) {
  const auto found = std::find_if(Chunks.begin(), Chunks.end(), [&](const TChunk& C) { return C.Type == Type; });
  return found == Chunks.end() ? nullptr : &*found;
}

// The raw (still filtered) image data: all IDAT chunks inflated.
Bytes RawImageData(const std::vector<TChunk>& Chunks) {
  // The IDAT payloads are joined before inflating, because the zlib stream is split across chunks
  // at arbitrary byte positions.
  Bytes packed;
  for (const TChunk& chunk : Chunks)
    if (chunk.Type == "IDAT") packed.insert(packed.end(), chunk.Data.begin(), chunk.Data.end());
  // The output buffer is 1 MiB, which holds the largest raw data here: 200 rows of 601 bytes, or
  // 120200 bytes. If the data were larger, uncompress would not return Z_OK.
  Bytes raw(1 << 20);
  uLongf size = raw.size();
  // uncompress checks the zlib header and the Adler-32 checksum, and it sets size to the number of
  // bytes actually produced.
  EXPECT_EQ(uncompress(raw.data(), &size, packed.data(), packed.size()), Z_OK);
  raw.resize(size);
  return raw;
}

// Encodes through the stream writer alone, with the writer's own settings, into memory. It returns
// the bytes written.
Bytes Save(TGLDPNGWriteStream& Writer, TBitmap& Bitmap) {
  TMemoryStream stream;
  Writer.WriteImage(Bitmap, stream);
  return Bytes(stream.Memory(), stream.Memory() + stream.Size());
}

// Encodes through the graphic's own save, so the graphic's settings decide what is written.
Bytes Save(TGLDPNG& Picture) {
  TMemoryStream stream;
  Picture.SaveToStream(stream);
  return Bytes(stream.Memory(), stream.Memory() + stream.Size());
}

void Load(TGLDPNG& Picture, const Bytes& File) {
  TCustomMemoryStream stream(File.data(), static_cast<std::int64_t>(File.size()));
  Picture.LoadFromStream(stream);
}

// ---- libpng as the independent reader ----

struct TDecoded {
  // Width, Height, ColourType and BitDepth are taken from IHDR before any transformation, so they
  // describe the file and not the expanded pixels.
  int Width = 0;
  int Height = 0;
  // Stays -1 when decoding fails before IHDR is read.
  int ColourType = -1;
  int BitDepth = 0;
  // Red, green, blue and alpha per pixel, with libpng's own expansion.
  std::vector<TBGRA> Pixels;
  // Empty only if libpng reported no error and no warning.
  std::string Error;
};

// libpng's read callback. The io pointer is a pair holding the file and the current offset. A read
// past the end calls png_error, which ends up in RecordError and its longjmp.
void ReadFromMemory(png_structp Png, png_bytep Data, png_size_t Length) {
  auto* source = static_cast<std::pair<const Bytes*, std::size_t>*>(png_get_io_ptr(Png));
  // Refusing the read here keeps copy_n from reading beyond the file's buffer.
  if (source->second + Length > source->first->size()) png_error(Png, "read past the end");
  std::copy_n(source->first->data() + source->second, Length, Data);
  source->second += Length;
}

// libpng requires that its error function never return, so the message is stored first and control
// then jumps back to the setjmp in DecodeWithLibpng.
void RecordError(png_structp Png, png_const_charp Message) {
  static_cast<TDecoded*>(png_get_error_ptr(Png))->Error = Message;
  png_longjmp(Png, 1);
}

// Any warning (an invalid ancillary chunk, say) counts as an error here.
void RecordWarning(png_structp Png, png_const_charp Message) {
  // Warnings do not jump, so decoding goes on; a later warning replaces an earlier message.
  static_cast<TDecoded*>(png_get_error_ptr(Png))->Error = std::string("warning: ") + Message;
}

TDecoded DecodeWithLibpng(const Bytes& File) {
  TDecoded out;
  // Passing out as the error pointer lets both callbacks write their message straight into the
  // result.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &out, RecordError, RecordWarning);
  png_infop info = png_create_info_struct(png);
  // The offset starts at 0 and lives on this frame. It is valid because every read happens before
  // this function returns.
  std::pair<const Bytes*, std::size_t> source{&File, 0};
  // setjmp returns nonzero only after RecordError jumps. Pixels are then dropped, while Width,
  // Height and type may already hold values read from IHDR.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    out.Pixels.clear();
    return out;
  }
  png_set_read_fn(png, &source, ReadFromMemory);
  png_read_info(png, info);
  out.Width = static_cast<int>(png_get_image_width(png, info));
  out.Height = static_cast<int>(png_get_image_height(png, info));
  out.ColourType = png_get_color_type(png, info);
  out.BitDepth = png_get_bit_depth(png, info);
  // Everything to 8-bit blue, green, red, alpha; a tRNS chunk becomes alpha.
  png_set_expand(png);
  // Grey is copied into all three colour channels, so grey and colour files compare as the same
  // kind of pixel.
  png_set_gray_to_rgb(png);
  png_set_bgr(png);
  // Pixels without alpha get a 0xFF filler byte after the colour, so every pixel fills four bytes.
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  // Lets png_read_image run all Adam7 passes itself, so interlaced files come out as whole rows.
  png_set_interlace_handling(png);
  // Must come after the transformations are set, so that libpng's row layout reflects them.
  png_read_update_info(png, info);
  out.Pixels.resize(static_cast<std::size_t>(out.Width) * out.Height);
  std::vector<png_bytep> rows;
  // Each row pointer points straight into Pixels, so the four bytes libpng produces per pixel land
  // in one TBGRA in blue, green, red, alpha order.
  for (int y = 0; y < out.Height; ++y) rows.push_back(reinterpret_cast<png_bytep>(&out.Pixels[y * out.Width]));
  png_read_image(png, rows.data());
  // Reads the chunks after the image data too, so a CRC error or invalid chunk near IEND still
  // shows up in Error.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
}

// ---- pictures to write ----

constexpr int kWidth = 13;
// With 13 by 11 pixels, 1-bit and 4-bit rows end in a partly used byte, and the Adam7 passes have
// uneven sizes.
constexpr int kHeight = 11;

// A bitmap of every pixel format with a busy, repeatable pattern and (for
// indexed formats) a palette of distinct colours.
void Fill(TBitmap& Bitmap, TPixelFormat Format, int Width = kWidth, int Height = kHeight) {
  Bitmap.SetPixelFormat(Format);
  Bitmap.SetSize(Width, Height);
  const int bits = Bitmap.BitsPerPixel();
  // Formats up to 8 bits are indexed, so they get a palette with 2^bits entries. Every index value
  // a byte can hold then names an existing entry.
  if (bits <= 8) {
    std::vector<TRGBQuad> palette(std::size_t{1} << bits);
    // The uint8_t casts wrap each value mod 256. For entry 4, the fields are 153, 211 and 292 mod
    // 256 = 36.
    for (std::size_t i = 0; i < palette.size(); ++i)
      palette[i] = TRGBQuad{std::uint8_t(i * 37 + 5), std::uint8_t(255 - i * 11), std::uint8_t(i * 73), 0};
    // Two colours: white first, so that grey output must flip the bits.
    if (bits == 1) palette = {TRGBQuad{255, 255, 255, 0}, TRGBQuad{0, 0, 0, 0}};
    Bitmap.SetPalette(palette);
  }
  for (int y = 0; y < Height; ++y) {
    std::uint8_t* row = Bitmap.ScanLine(y);
    // Fills the whole row stride, padding included, with (y*59 + i*23 + i*i) mod 256. For example,
    // row 1, byte 2 gets 59 + 46 + 4 = 109.
    for (std::int64_t i = 0; i < Bitmap.RowStride(); ++i) row[i] = static_cast<std::uint8_t>(y * 59 + i * 23 + i * i);
  }
}

// A 24-bit bitmap of pseudo-random bytes, which deflate cannot shrink.
void FillWithNoise(TBitmap& Bitmap, int Width, int Height) {
  Bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  Bitmap.SetSize(Width, Height);
  // A fixed seed makes the noise the same on every run.
  std::uint32_t seed = 1;
  for (int y = 0; y < Height; ++y)
    for (std::int64_t i = 0; i < Bitmap.RowStride(); ++i)
      Bitmap.ScanLine(y)[i] = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
}

void FillMask(TBitmap& Mask, int Width = kWidth, int Height = kHeight) {
  Mask.SetPixelFormat(TPixelFormat::pf8bit);
  Mask.SetSize(Width, Height);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) Mask.ScanLine(y)[x] = static_cast<std::uint8_t>((x * 40 + y * 7) % 256);
}

// The mask a palette image keeps: every pixel takes the mask value of the
// first pixel with its index (a palette entry has one alpha).
void PaletteMask(const TBitmap& Bitmap, const TBitmap& Mask, TBitmap& Result) {
  Result.SetPixelFormat(TPixelFormat::pf8bit);
  Result.SetSize(Bitmap.Width(), Bitmap.Height());
  // Remembers, for each palette index, the mask value of the first pixel seen with it.
  std::map<int, std::uint8_t> first;
  const int bits = Bitmap.BitsPerPixel();
  for (int y = 0; y < Bitmap.Height(); ++y) {
    for (int x = 0; x < Bitmap.Width(); ++x) {
      // Indices are packed most significant bit first. For 4 bits and x = 3, it reads byte 1 and
      // shifts by 8 - 4 - 12 % 8 = 0, which takes the low nibble. For 8 bits, the shift is always
      // 0.
      const int index = (Bitmap.ScanLine(y)[x * bits / 8] >> (8 - bits - x * bits % 8)) & ((1 << bits) - 1);
      // try_emplace leaves an existing entry alone, so later pixels with the same index take the
      // first pixel's value.
      Result.ScanLine(y)[x] = first.try_emplace(index, Mask.ScanLine(y)[x]).first->second;
    }
  }
}

int Grey(TBGRA Colour) {
  // Takes red from bits 16 to 23, green from bits 8 to 15 and blue from bits 0 to 7. The weights
  // 77, 150 and 29 sum to 256, so white gives 255 * 256 / 256 = 255.
  return (((Colour >> 16) & 0xFF) * 77 + ((Colour >> 8) & 0xFF) * 150 + (Colour & 0xFF) * 29) / 256;
}

TBGRA GreyPixel(int Level, int Alpha = 255) { return MakeBGRA(Level, Level, Level, Alpha); }

// All seven pixel formats the tests cover, from 1-bit indexed to 32-bit.
const TPixelFormat kFormats[] = {TPixelFormat::pf1bit,  TPixelFormat::pf4bit,  TPixelFormat::pf8bit,
                                 TPixelFormat::pf15bit, TPixelFormat::pf16bit, TPixelFormat::pf24bit,
                                 TPixelFormat::pf32bit};

TEST(GLDPNGWriter, WritesEveryFormatAsAValidPNGWithItsPixels) {
  // Counts the 56 combinations (7 formats, grey or not, mask or not, interlaced or not), so the
  // filter mode cycles through 0 to 5 across them.
  int case_number = 0;
  for (const TPixelFormat format : kFormats) {
    for (const bool grey : {false, true}) {
      for (const bool with_mask : {false, true}) {
        for (const int interlace : {0, 1}) {
          TBitmap bitmap;
          Fill(bitmap, format);
          TBitmap mask;
          FillMask(mask);
          TGLDPNGWriteStream writer;
          writer.Grayscale = grey;
          writer.Interlace = interlace;
          writer.FilterMode = case_number++ % 6;
          if (with_mask) writer.AlphaMask = &mask;
          const int bits = bitmap.BitsPerPixel();
          SCOPED_TRACE(testing::Message() << "bits " << bits << " grey " << grey << " mask " << with_mask
                                          << " interlace " << interlace << " filter " << writer.FilterMode);
          const Bytes file = Save(writer, bitmap);
          const TDecoded decoded = DecodeWithLibpng(file);
          // Stops this case on any libpng error or warning, since the pixel checks below would be
          // meaningless.
          ASSERT_EQ(decoded.Error, "");
          ASSERT_EQ(decoded.Width, kWidth);
          ASSERT_EQ(decoded.Height, kHeight);

          // A grey file carries the mask as an alpha channel from 8 bits up. A colour file does so
          // only above 8 bits, because palette formats hold alpha per entry instead. Grey below 8
          // bits drops the mask, so every pixel is opaque.
          const bool alpha = with_mask && (grey ? bits >= 8 : bits > 8);
          // Palette images keep the mask as one alpha per entry.
          const bool entry_alpha = with_mask && !grey && bits <= 8;
          TBitmap entry_mask;
          if (entry_alpha) PaletteMask(bitmap, mask, entry_mask);
          // Type 0 is grey, 4 is grey with alpha, 3 is palette, 2 is RGB and 6 is RGBA. For
          // example, a 16-bit bitmap saved in grey with a mask must be written as type 4.
          const int expected_type = grey ? (alpha ? 4 : 0) : bits <= 8 ? 3 : alpha ? 6 : 2;
          EXPECT_EQ(decoded.ColourType, expected_type);
          // Only 1-bit and 4-bit images keep their depth; everything else is written with 8 bits
          // per sample.
          EXPECT_EQ(decoded.BitDepth, bits < 8 ? bits : 8);

          // Two grey levels: white wherever the palette entry is the lighter.
          const auto palette = bitmap.Palette();
          // Fill puts white first in the 1-bit palette, so this is true for that format, and index
          // 0 must come out white.
          const bool lighter_first = bits == 1 && Grey(MakeBGRA(palette[0].Red, palette[0].Green, palette[0].Blue)) >
                                                      Grey(MakeBGRA(palette[1].Red, palette[1].Green, palette[1].Blue));
          TRowReader reader(bitmap);
          std::vector<TBGRA> row(kWidth);
          for (int y = 0; y < kHeight; ++y) {
            reader.Read(y, nullptr, kWidth, row.data());
            for (int x = 0; x < kWidth; ++x) {
              // Alpha is 255 minus the mask value, taken per pixel or per palette entry; opaque
              // otherwise.
              const int a = alpha ? 255 - mask.ScanLine(y)[x] : entry_alpha ? 255 - entry_mask.ScanLine(y)[x] : 255;
              // The colour comes from the row reader, and the top byte is replaced by the expected
              // alpha.
              TBGRA expected = (row[x] & 0x00FFFFFFu) | TBGRA(a) << 24;
              if (grey) {
                const int level = Grey(row[x]);
                if (bits == 1) {
                  const int bit = (bitmap.ScanLine(y)[x / 8] >> (7 - x % 8)) & 1;
                  // One-bit grey keeps two levels only. A 0 bit is white exactly when palette
                  // entry 0 is the lighter one.
                  expected = GreyPixel((bit == 0) == lighter_first ? 255 : 0, a);
                } else {
                  // Four-bit grey keeps the top nibble, and libpng scales it back by 17. For
                  // example, level 200 becomes 12, which reads back as 204.
                  expected = GreyPixel(bits == 4 ? level / 16 * 17 : level, a);
                }
              }
              ASSERT_EQ(decoded.Pixels[y * kWidth + x], expected) << "at " << x << "," << y;
            }
          }
        }
      }
    }
  }
}

TEST(GLDPNGWriter, GivesOurReaderBackTheSamePixelsPaletteAndMask) {
  for (const TPixelFormat format : kFormats) {
    for (const bool with_mask : {false, true}) {
      for (const bool interlaced : {false, true}) {
        TBitmap bitmap;
        Fill(bitmap, format);
        TBitmap mask;
        FillMask(mask);
        TGLDPNGWriteStream writer;
        writer.Interlace = interlaced;
        writer.FilterMode = fmAdaptive;
        if (with_mask) writer.AlphaMask = &mask;
        SCOPED_TRACE(testing::Message() << "bits " << bitmap.BitsPerPixel() << " mask " << with_mask << " interlaced "
                                        << interlaced);
        TGLDPNG picture;
        // 5-6-5 pixels come back as they were; 5-5-5 ones would come back
        // as 5-6-5 and are compared as 24-bit colours instead.
        picture.Use16BitColor = bitmap.BitsPerPixel() == 16;
        Load(picture, Save(writer, bitmap));
        const TBitmap& image = picture.Image();
        // A mask always gives alpha on reading, palette formats included, since their tRNS entries
        // come back as a mask.
        const bool alpha = with_mask;
        EXPECT_EQ(picture.HasAlpha, alpha);
        TBitmap entry_mask;
        // Palette formats keep one alpha per entry, so the mask read back equals PaletteMask and
        // not the mask that was written.
        if (bitmap.BitsPerPixel() <= 8) PaletteMask(bitmap, mask, entry_mask);
        const TBitmap& kept_mask = bitmap.BitsPerPixel() <= 8 ? entry_mask : mask;
        EXPECT_EQ(picture.Interlaced, interlaced);
        // The fourth byte of 32-bit pixels is not stored.
        const int bits = bitmap.BitsPerPixel();
        // 32-bit pixels lose their fourth byte, and 15-bit pixels are read back as 24-bit because
        // Use16BitColor is off for them.
        const int expected_bits = bits == 32 || bits == 15 ? 24 : bits;
        ASSERT_EQ(image.BitsPerPixel(), expected_bits);
        EXPECT_TRUE(std::equal(image.Palette().begin(), image.Palette().end(), bitmap.Palette().begin(),
                               bitmap.Palette().end()));
        TRowReader ours(image);
        TRowReader theirs(bitmap);
        std::vector<TBGRA> a(kWidth), b(kWidth);
        for (int y = 0; y < kHeight; ++y) {
          ours.Read(y, nullptr, kWidth, a.data());
          theirs.Read(y, nullptr, kWidth, b.data());
          ASSERT_EQ(a, b) << "row " << y;
          // For 8-bit and 16-bit images, the stored bytes must match too, not just the colours.
          // For 16 bits, a 13-pixel row is 26 bytes, and padding is left out of the comparison.
          if (expected_bits == 8 || expected_bits == 16) {
            const std::int64_t bytes = (std::int64_t{kWidth} * expected_bits + 7) / 8;
            ASSERT_TRUE(std::equal(image.ScanLine(y), image.ScanLine(y) + bytes, bitmap.ScanLine(y))) << "row " << y;
          }
          if (alpha) {
            // The mask is compared over kWidth bytes, one per pixel.
            ASSERT_TRUE(
                std::equal(kept_mask.ScanLine(y), kept_mask.ScanLine(y) + kWidth, picture.AlphaMask().ScanLine(y)));
          }
        }
      }
    }
  }
}

TEST(GLDPNGWriter, WritesTheChunksOfAPlainPictureInOrder) {
  TBitmap bitmap;
  // Noise, so that the image data needs several IDAT chunks.
  FillWithNoise(bitmap, 200, 200);
  TGLDPNG picture;
  picture.Assign(&bitmap);
  // The time is taken before saving, so the stamp written in tIME must fall between this moment
  // and the end of the save.
  const std::time_t before = std::time(nullptr);
  const std::vector<TChunk> chunks = Chunks(Save(picture));
  EXPECT_EQ(Types(chunks), (std::vector<std::string>{"IHDR", "tIME", "tEXt", "tpNG", "gAMA", "IDAT", "IEND"}));
  // Width 200 and height 200, then bit depth 8, colour type 2 (RGB), and compression, filter and
  // interlace all 0.
  EXPECT_EQ(Find(chunks, "IHDR")->Data, (Bytes{0, 0, 0, 200, 0, 0, 0, 200, 8, 2, 0, 0, 0}));
  // A tEXt chunk: the keyword, a NUL separator, then the text, with no terminating NUL.
  const Bytes software = {'S', 'o', 'f', 't', 'w', 'a', 'r', 'e', 0,   'G', 'L', 'D',
                          'P', 'N', 'G', ' ', 'v', 'e', 'r', ' ', '3', '.', '4'};
  EXPECT_EQ(Find(chunks, "tEXt")->Data, software);
  // The byte after the four-letter tag is 0 here; a keyed save sets it to 1.
  EXPECT_EQ(Find(chunks, "tpNG")->Data, (Bytes{'G', 'L', 'D', '3', 0, 0, 0, 0}));
  EXPECT_EQ(Find(chunks, "gAMA")->Data, (Bytes{0, 0, 0xB1, 0x8F}));  // 45455

  const Bytes& time = Find(chunks, "tIME")->Data;
  ASSERT_EQ(time.size(), 7u);
  std::tm stamp{};
  // The year is stored as two big-endian bytes, and the month runs from 1 to 12 while tm_mon runs
  // from 0 to 11.
  stamp.tm_year = (time[0] << 8 | time[1]) - 1900;
  stamp.tm_mon = time[2] - 1;
  stamp.tm_mday = time[3];
  stamp.tm_hour = time[4];
  stamp.tm_min = time[5];
  stamp.tm_sec = time[6];
  // timegm reads the fields as UTC, so this check requires the writer to stamp UTC.
  const std::time_t written = timegm(&stamp);
  EXPECT_GE(written, before);
  EXPECT_LE(written, std::time(nullptr));

  std::vector<std::size_t> sizes;
  for (const TChunk& chunk : chunks)
    if (chunk.Type == "IDAT") sizes.push_back(chunk.Data.size());
  // The 120200 raw bytes of noise barely compress, so splitting them at 32768 bytes must give
  // several chunks.
  ASSERT_GE(sizes.size(), 3u);
  // Every IDAT chunk but the last is filled to the default size exactly.
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 32768u);
  EXPECT_LE(sizes.back(), 32768u);
  // Each of the 200 rows is one filter byte plus 600 bytes of colour (200 pixels times 3 bytes).
  EXPECT_EQ(RawImageData(chunks).size(), 200u * (1 + 600));
}

TEST(GLDPNGWriter, WritesTheChunksItsSettingsAskForAndKeepsThemValid) {
  TBitmap palette_image;
  Fill(palette_image, TPixelFormat::pf8bit);
  TBitmap colour_image;
  Fill(colour_image, TPixelFormat::pf24bit);
  TBitmap image555;
  Fill(image555, TPixelFormat::pf15bit);
  TBitmap image565;
  Fill(image565, TPixelFormat::pf16bit);
  TBitmap grey_image;
  Fill(grey_image, TPixelFormat::pf4bit);
  // The seconds field holds 60, the top of the range tIME allows.
  const TPNGTime time{2024, 2, 29, 23, 59, 60};
  // Month 13 is out of range, so the writer must leave out tIME altogether rather than write it.
  const TPNGTime bad_time{2024, 13, 1, 0, 0, 0};
  // Each value is a chromaticity coordinate times 100000. For example, 31270 is written as
  // 0x00007A26.
  const TPNGChromaticity chromaticity{31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
  const TPNGGIFExtension gif{1, 2, 3, 4};
  TBitmap no_palette;
  no_palette.SetPixelFormat(TPixelFormat::pf8bit);
  no_palette.SetSize(3, 2);
  // An indexed bitmap with an empty palette, which the writer must still give a PLTE chunk.
  no_palette.SetPalette({});
  TBitmap long_palette;
  Fill(long_palette, TPixelFormat::pf4bit);
  // A 256-entry palette on a 4-bit image, of which only the first 16 entries can be written.
  std::vector<TRGBQuad> entries(256, TRGBQuad{0, 0, 0, 0});
  entries[200] = TRGBQuad{0, 0, 255, 0};  // red, past the 16 a 4-bit file holds
  entries[3] = TRGBQuad{0, 0, 200, 0};
  long_palette.SetPalette(entries);
  TBitmap colour;
  Fill(colour, TPixelFormat::pf24bit);
  // 0x80000000 exceeds the 2^31 - 1 limit on PNG's four-byte values, so cHRM must be left out.
  const TPNGChromaticity too_large{0x80000000u, 32900, 64000, 33000, 30000, 60000, 15000, 6000};

  struct TCase {
    const char* Name;
    TBitmap* Bitmap;
    std::function<void(TGLDPNGWriteStream&)> Set;
    const char* Type;
    // Each case saves one bitmap with some settings and checks the bytes of one chunk type.
    Bytes Expected;  // empty: no such chunk
  };
  const std::vector<TCase> cases = {
      {"comment", &colour_image, [](auto& W) { W.Comment = "hi"; }, "tEXt",
       Bytes{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'}},
      {"comment as read back", &colour_image, [](auto& W) { W.Comment = "a\r\n\r\nb\r\n"; }, "tEXt",
       Bytes{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'a', '\r', '\n', '\r', '\n', 'b'}},
      {"stored time", &colour_image,
       [&](auto& W) {
         // With StampCurrentTime off, the stored time is written instead of the current one.
         W.StampCurrentTime = false;
         W.ModificationTime = &time;
       },
       "tIME", Bytes{0x07, 0xE8, 2, 29, 23, 59, 60}},
      {"invalid time",
       &colour_image,
       [&](auto& W) {
         W.StampCurrentTime = false;
         W.ModificationTime = &bad_time;
       },
       "tIME",
       {}},
      {"gamma", &colour_image, [](auto& W) { W.Gamma = 1 / 2.2; }, "gAMA", Bytes{0, 0, 0xB1, 0x8F}},
      {"no gamma", &colour_image, [](auto& W) { W.Gamma = 0; }, "gAMA", {}},
      {"chromaticity", &colour_image, [&](auto& W) { W.Chromaticity = &chromaticity; }, "cHRM",
       Bytes{0, 0, 0x7A, 0x26, 0, 0, 0x80, 0x84, 0, 0, 0xFA, 0,    0, 0, 0x80, 0xE8,
             0, 0, 0x75, 0x30, 0, 0, 0xEA, 0x60, 0, 0, 0x3A, 0x98, 0, 0, 0x17, 0x70}},
      {"GIF extension", &colour_image, [&](auto& W) { W.GIFExtension = &gif; }, "gIFg", Bytes{1, 2, 3, 4}},
      {"per inch", &colour_image,
       [](auto& W) {
         // Unit 2 stores per inch, while the file stores per metre with unit byte 1. So 72 becomes
         // 2834 (0x0B12) and 300 becomes 11811 (0x2E23), the fraction cut off.
         W.PhysUnit = 2;
         W.PixelsPerUnitX = 72;
         W.PixelsPerUnitY = 300;
       },
       "pHYs", Bytes{0, 0, 0x0B, 0x12, 0, 0, 0x2E, 0x23, 1}},
      {"aspect only", &colour_image,
       [](auto& W) {
         // With no unit set, pHYs gives only the aspect ratio, and its unit byte is 0.
         W.PixelsPerUnitX = 2;
         W.PixelsPerUnitY = 3;
       },
       "pHYs", Bytes{0, 0, 0, 2, 0, 0, 0, 3, 0}},
      {"5-5-5", &image555, [](auto&) {}, "sBIT", Bytes{5, 5, 5}},
      {"5-6-5", &image565, [](auto&) {}, "sBIT", Bytes{5, 6, 5}},
      {"significant bits", &colour_image, [](auto& W) { W.SignificantBits = 0x040506; }, "sBIT", Bytes{6, 5, 4}},
      {"palette background by index", &palette_image, [](auto& W) { W.BackgroundColor = kPaletteIndexColor + 7; },
       "bKGD", Bytes{7}},
      {"palette transparency by index", &palette_image, [](auto& W) { W.TransparencyColor = kPaletteIndexColor + 5; },
       "tRNS", Bytes{255, 255, 255, 255, 255, 0}},
      {"palette transparency past the palette",
       &grey_image,
       [](auto& W) { W.TransparencyColor = kPaletteIndexColor + 20; },
       "tRNS",
       {}},
      {"colour background", &colour_image, [](auto& W) { W.BackgroundColor = RGBColor(1, 2, 3); }, "bKGD",
       Bytes{0, 1, 0, 2, 0, 3}},
      {"grey transparency", &grey_image,
       [](auto& W) {
         W.Grayscale = true;
         W.TransparencyColor = RGBColor(255, 255, 255);
       },
       "tRNS", Bytes{0, 15}},
      {"colour transparency", &colour_image, [](auto& W) { W.TransparencyColor = clBlack; }, "tRNS",
       Bytes{0, 0, 0, 0, 0, 0}},
      // Pictures other readers would refuse or read otherwise.
      {"no palette", &no_palette, [](auto&) {}, "PLTE", Bytes{0, 0, 0}},
      {"nearest entry among those written", &long_palette, [](auto& W) { W.BackgroundColor = RGBColor(255, 0, 0); },
       "bKGD", Bytes{3}},
      {"comment up to a NUL", &colour, [](auto& W) { W.Comment = std::string("ab\0cd", 5); }, "tEXt",
       Bytes{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'a', 'b'}},
      {"chromaticity too large", &colour, [&](auto& W) { W.Chromaticity = &too_large; }, "cHRM", {}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TGLDPNGWriteStream writer;
    test.Set(writer);
    const Bytes file = Save(writer, *test.Bitmap);
    // Every case must still decode without any libpng error or warning.
    EXPECT_EQ(DecodeWithLibpng(file).Error, "");
    const std::vector<TChunk> chunks = Chunks(file);
    const TChunk* chunk = nullptr;
    for (const TChunk& candidate : chunks)
      if (candidate.Type == test.Type && (test.Type != std::string("tEXt") || candidate.Data[0] == 'C'))
        chunk = &candidate;
    // An empty Expected means the chunk must be absent.
    if (test.Expected.empty()) {
      EXPECT_EQ(chunk, nullptr);
    } else {
      ASSERT_NE(chunk, nullptr);
      EXPECT_EQ(chunk->Data, test.Expected);
    }
  }
  TGLDPNGWriteStream writer;
  // The single black entry written for the empty palette makes every pixel read back black.
  for (const TBGRA pixel : DecodeWithLibpng(Save(writer, no_palette)).Pixels) EXPECT_EQ(pixel, MakeBGRA(0, 0, 0));
}

TEST(GLDPNGWriter, CutsTheImageDataAtTheIDATSize) {
  TGLDPNGWriteStream writer;
  // Each value outside 256 to 100000 must throw and leave the size at its default of 32768.
  for (const std::int32_t bad : {255, 100001, 0, -1}) {
    try {
      writer.SetIDATSize(bad);
      ADD_FAILURE() << bad << " accepted";
    } catch (const EGLDPNG& error) {
      EXPECT_EQ(error.Message(), "Write PNG Param: Err IDAT Size(min:256  max:100000)");
    }
    EXPECT_EQ(writer.IDATSize(), 32768);
  }
  // Both ends of the range are accepted.
  writer.SetIDATSize(100000);
  EXPECT_EQ(writer.IDATSize(), 100000);
  writer.SetIDATSize(256);
  EXPECT_EQ(writer.IDATSize(), 256);

  TBitmap bitmap;
  Fill(bitmap, TPixelFormat::pf24bit, 64, 64);
  writer.SetIDATSize(1000);
  writer.CompressionLevel = 0;  // stored: the data is as large as the pixels
  const std::vector<TChunk> chunks = Chunks(Save(writer, bitmap));
  std::vector<std::size_t> sizes;
  for (const TChunk& chunk : chunks)
    if (chunk.Type == "IDAT") sizes.push_back(chunk.Data.size());
  // The 12352 raw bytes, plus the overhead of stored deflate blocks, need more than 12 chunks of
  // 1000 bytes.
  ASSERT_GE(sizes.size(), 12u);
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 1000u);
  EXPECT_GT(sizes.back(), 0u);
  EXPECT_LE(sizes.back(), 1000u);
  // 64 rows, each one filter byte plus 192 bytes of colour.
  EXPECT_EQ(RawImageData(chunks).size(), 64u * (1 + 64 * 3));
}

TEST(GLDPNGWriter, WritesOnlyThePassesThatHoldPixels) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf8bit);
  bitmap.SetSize(3, 1);
  bitmap.ScanLine(0)[0] = 10;
  bitmap.ScanLine(0)[1] = 11;
  bitmap.ScanLine(0)[2] = 12;
  TGLDPNGWriteStream writer;
  writer.Interlace = 1;
  // Passes 1, 4 and 6, one pixel each: columns 0, 2 and 1.
  EXPECT_EQ(RawImageData(Chunks(Save(writer, bitmap))), (Bytes{0, 10, 0, 12, 0, 11}));
}

TEST(GLDPNGWriter, ReportsProgressInWeightedStagesEveryFourthRow) {
  struct TCase {
    int Height;
    bool Interlaced;
    std::vector<int> Expected;
  };
  // 29 % for the header, 70 % for the rows (reported for rows 2, 6, 10...
  // counted across the passes, or every row of a picture under 4 rows).
  const TCase cases[] = {
      {1, false, {0, 29, 99, 100}},
      {3, false, {0, 29, 52, 75, 99, 100}},
      {8, false, {0, 29, 46, 81, 100}},
      // 8 rows interlaced: 1 + 1 + 1 + 2 + 2 + 4 + 4 = 15 rows.
      {8, true, {0, 29, 38, 57, 75, 94, 100}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(testing::Message() << test.Height << (test.Interlaced ? " interlaced" : ""));
    TBitmap bitmap;
    Fill(bitmap, TPixelFormat::pf24bit, 8, test.Height);
    std::vector<int> seen;
    std::vector<TProgressStage> stages;
    // The event gets the bitmap as sender. Only the percentage and the stage are recorded.
    bitmap.OnProgress = [&](TObject* Sender, TProgressStage Stage, std::uint8_t Percent, bool, const TRect&,
                            const std::string&) {
      EXPECT_EQ(Sender, &bitmap);
      seen.push_back(Percent);
      stages.push_back(Stage);
    };
    TGLDPNGWriteStream writer;
    writer.Interlace = test.Interlaced;
    Save(writer, bitmap);
    // Percentages are cut down, not rounded. For example, row 2 of 8 gives 29 + 70 * 2 / 8 = 46.5,
    // which becomes 46, and row 1 of 3 gives 52.
    EXPECT_EQ(seen, test.Expected);
    EXPECT_EQ(stages.front(), TProgressStage::psStarting);
    EXPECT_EQ(stages.back(), TProgressStage::psEnding);
  }
}

TEST(GLDPNGGraphic, SavesAPaletteImagesTransparencyAndForgetsItForAnotherPicture) {
  // A palette image whose entries are opaque, half and fully transparent.
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf8bit);
  bitmap.SetSize(3, 1);
  // Four identical entries, so only their alpha tells them apart.
  bitmap.SetPalette(std::vector<TRGBQuad>(4, TRGBQuad{10, 20, 30, 0}));
  for (int x = 0; x < 3; ++x) bitmap.ScanLine(0)[x] = static_cast<std::uint8_t>(x);
  TBitmap mask;
  mask.SetPixelFormat(TPixelFormat::pf8bit);
  mask.SetSize(3, 1);
  mask.ScanLine(0)[0] = 0;
  mask.ScanLine(0)[1] = 127;
  // These mask values must become alpha values 255, 128 and 0, since alpha is 255 minus the mask
  // value.
  mask.ScanLine(0)[2] = 255;
  TGLDPNGWriteStream writer;
  writer.AlphaMask = &mask;
  const Bytes file = Save(writer, bitmap);
  // Three entries, one for each index the pixels use.
  EXPECT_EQ(Find(Chunks(file), "tRNS")->Data, (Bytes{255, 128, 0}));
  EXPECT_EQ(DecodeWithLibpng(file).Pixels,
            (std::vector<TBGRA>{MakeBGRA(30, 20, 10, 255), MakeBGRA(30, 20, 10, 128), MakeBGRA(30, 20, 10, 0)}));

  TGLDPNG picture;
  Load(picture, file);
  ASSERT_TRUE(picture.HasAlpha);
  TGLDPNG again;
  // A second round trip through the graphic's own save must keep the alpha per entry.
  Load(again, Save(picture));
  EXPECT_TRUE(again.HasAlpha);
  EXPECT_TRUE(std::equal(mask.ScanLine(0), mask.ScanLine(0) + 3, again.AlphaMask().ScanLine(0)));

  // Another picture taken in has no alpha of its own.
  TBitmap opaque;
  Fill(opaque, TPixelFormat::pf24bit, 3, 1);
  // Assigning an opaque bitmap drops the alpha, and the picture is then saved as plain RGB (type
  // 2).
  picture.Assign(&opaque);
  EXPECT_FALSE(picture.HasAlpha);
  EXPECT_EQ(DecodeWithLibpng(Save(picture)).ColourType, 2);
}

// Accepts Limit bytes in all, then writes nothing more.
class TRefusingStream : public TMemoryStream {
 public:
  explicit TRefusingStream(std::int64_t Limit) : limit_(Limit) {}
  std::int64_t Write(const void* Buffer, std::int64_t Count) override {
    // Accepts only what still fits under the limit, and never a negative count. For example, with
    // a limit of 100, 90 bytes held and 30 offered, it takes 10.
    const std::int64_t accepted = std::clamp<std::int64_t>(limit_ - Size(), 0, Count);
    return TMemoryStream::Write(Buffer, accepted);
  }

 private:
  std::int64_t limit_;
};

TEST(GLDPNGWriter, EndsASaveWithTheStreamsErrorAndLeavesThePictureAsItWas) {
  TBitmap bitmap;
  FillWithNoise(bitmap, 300, 300);
  TGLDPNG picture;
  picture.Assign(&bitmap);
  picture.Comment = "kept";
  picture.StampCurrentTime = false;
  // Noise with 300 by 300 pixels gives 270000 raw bytes, so several IDAT chunks of 70000 bytes are
  // needed.
  picture.IDATSize = 70000;  // chunks past the buffer go straight to the stream
  const Bytes complete = Save(picture);
  ASSERT_GT(complete.size(), 200000u);

  std::vector<int> seen;
  picture.OnProgress = [&](TObject*, TProgressStage, std::uint8_t Percent, bool, const TRect&, const std::string&) {
    seen.push_back(Percent);
  };
  // Each limit cuts the output at a different point: before the first byte, within the leading
  // chunks, at one chunk size, and within the image data.
  for (const std::int64_t limit : {0, 100, 70000, 150000}) {
    SCOPED_TRACE(limit);
    TRefusingStream stream(limit);
    const std::uint64_t stamp = picture.Image().ContentStamp();
    try {
      picture.SaveToStream(stream);
      ADD_FAILURE() << "the save succeeded";
    } catch (const EWriteError& error) {
      // The save must end with the stream's write error, and with exactly this message.
      EXPECT_EQ(error.Message(), "ストリームへの書き込みエラー");
    }
    EXPECT_LE(stream.Size(), limit);
    // With StampCurrentTime off, each save is byte for byte the same, so whatever reached the
    // stream must be a prefix of the complete file.
    EXPECT_TRUE(std::equal(stream.Memory(), stream.Memory() + stream.Size(), complete.begin()));
    // After a failed save, no progress handler may be left on the image.
    EXPECT_FALSE(picture.Image().OnProgress) << "the graphic's progress event stayed on the image";
    // The image's content stamp must not change, so a failed save leaves the image as it was.
    EXPECT_EQ(picture.Image().ContentStamp(), stamp);
    EXPECT_EQ(picture.Comment, "kept");
  }
  // The same graphic saves completely afterwards, reporting its progress.
  seen.clear();
  // After the failures, a full save must give the same size and report progress rising from 0 to
  // 100.
  const Bytes again = Save(picture);
  EXPECT_EQ(again.size(), complete.size());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_FALSE(picture.Image().OnProgress);
}

TEST(GLDPNGWriter, RefusesBadSettingsAndEmptyPicturesBeforeWritingAnything) {
  TGLDPNG picture;
  TMemoryStream stream;
  // A picture with no image must throw before writing anything.
  try {
    picture.SaveToStream(stream);
    ADD_FAILURE() << "an empty picture was saved";
  } catch (const EGLDPNG& error) {
    EXPECT_EQ(error.Message(), "Write Image (PNG): Empty Image");
  }
  // WriteData on the same empty picture writes nothing and does not throw.
  picture.WriteData(stream);
  EXPECT_EQ(stream.Size(), 0);

  TBitmap bitmap;
  Fill(bitmap, TPixelFormat::pf8bit);
  picture.Assign(&bitmap);
  // 255 is below the minimum, so the save throws and the stream stays empty.
  picture.IDATSize = 255;
  EXPECT_THROW(picture.SaveToStream(stream), EGLDPNG);
  EXPECT_EQ(stream.Size(), 0);
  // Data stored inside other data keeps the writer's own IDAT size, filter
  // and interlace.
  picture.Interlaced = true;
  picture.WriteData(stream);
  const Bytes file(stream.Memory(), stream.Memory() + stream.Size());
  const std::vector<TChunk> chunks = Chunks(file);
  ASSERT_FALSE(chunks.empty());
  // Byte 12 of IHDR is the interlace method. It must be 0 even though Interlaced is set, and
  // WriteData succeeds despite IDATSize being 255.
  EXPECT_EQ(chunks[0].Data[12], 0);
  EXPECT_EQ(DecodeWithLibpng(file).Error, "");
}

TEST(GLDPNGGraphic, SavesAndLoadsBackItsAncillaryData) {
  TBitmap bitmap;
  Fill(bitmap, TPixelFormat::pf24bit);
  TGLDPNG original;
  original.Assign(&bitmap);
  original.Comment = "line one\r\nline two\r\n";
  original.BackgroundColor = RGBColor(10, 20, 30);
  original.TransparencyColor = RGBColor(1, 2, 3);
  original.PhysUnit = 1;
  original.PixelsPerUnitX = 3780;
  original.PixelsPerUnitY = 3779;
  original.StampCurrentTime = false;
  original.ModificationTime = TPNGTime{1999, 12, 31, 23, 59, 58};
  original.Chromaticity = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
  original.GIFExtension = {0, 0, 9, 0};
  original.SignificantBits = 0x070707;
  original.Grayscale = false;
  // Gamma is stored as an integer times 100000, so each of these values must come back exactly.
  // 0.00007 is stored as 7 and 2.2 as 220000.
  for (const double gamma : {0.45455, 0.00007, 1.0, 2.2}) {
    SCOPED_TRACE(gamma);
    original.Gamma = gamma;
    TGLDPNG copy;
    Load(copy, Save(original));
    TGLDPNG second;
    second.StampCurrentTime = false;
    // Turning off the stamp on the loaded copy makes it write the time it read, so the second
    // round trip can also match the original time.
    copy.StampCurrentTime = false;
    Load(second, Save(copy));
    // Both the first and the second round trip must give back every field.
    for (const TGLDPNG* loaded : {&copy, &second}) {
      EXPECT_EQ(loaded->Comment, original.Comment);
      EXPECT_DOUBLE_EQ(loaded->Gamma, gamma);
      EXPECT_EQ(loaded->BackgroundColor, original.BackgroundColor);
      EXPECT_EQ(loaded->TransparencyColor, original.TransparencyColor);
      EXPECT_EQ(loaded->PhysUnit, 1);
      EXPECT_EQ(loaded->PixelsPerUnitX, 3780u);
      EXPECT_EQ(loaded->PixelsPerUnitY, 3779u);
      EXPECT_EQ(loaded->ModificationTime, original.ModificationTime);
      EXPECT_EQ(loaded->Chromaticity, original.Chromaticity);
      EXPECT_EQ(loaded->GIFExtension, original.GIFExtension);
      EXPECT_EQ(loaded->SignificantBits, original.SignificantBits);
    }
  }
}

TEST(GLDPNGGraphic, PassesRowsThroughTheEncodeEventWhenKeyed) {
  TBitmap bitmap;
  Fill(bitmap, TPixelFormat::pf8bit);
  TGLDPNG picture;
  picture.Assign(&bitmap);
  picture.Interlaced = true;
  // Setting a key makes the byte after the four-letter tag in tpNG become 1.
  picture.Key = "secret";
  std::vector<int> indices;
  // The row handler XORs each row with 0x5A and records the row index, which is counted across the
  // interlace passes.
  picture.OnEncodeRow = [&](TObject*, std::span<std::uint8_t> Row, int RowIndex, const std::string& Key) {
    EXPECT_EQ(Key, "secret");
    indices.push_back(RowIndex);
    for (std::uint8_t& byte : Row) byte ^= 0x5A;
  };
  const Bytes file = Save(picture);
  EXPECT_EQ(Find(Chunks(file), "tpNG")->Data, (Bytes{'G', 'L', 'D', '3', 1, 0, 0, 0}));
  // Interlaced rows are counted across the passes: 2+2+1+3+3+6+5 rows.
  ASSERT_EQ(indices.size(), 22u);
  for (int i = 0; i < 22; ++i) EXPECT_EQ(indices[i], i);

  TGLDPNG reader;
  reader.Key = "secret";
  // XOR with the same byte undoes the encoding, so the decoder must see exactly the rows the
  // encoder changed.
  reader.OnDecodeRow = [](TObject*, std::span<std::uint8_t> Row, int, const std::string&) {
    for (std::uint8_t& byte : Row) byte ^= 0x5A;
  };
  Load(reader, file);
  // The 8-bit image is compared over kWidth bytes per row, one per pixel, with padding left out.
  for (int y = 0; y < kHeight; ++y)
    EXPECT_TRUE(std::equal(bitmap.ScanLine(y), bitmap.ScanLine(y) + kWidth, reader.Image().ScanLine(y)));
}

}  // namespace
}  // namespace dov
