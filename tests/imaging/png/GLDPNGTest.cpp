/*
 * Checks a PNG reader class, TGLDPNG, against libpng on the PNG test suite, on small hand-built
 * files and on files that libpng writes in every colour type, depth, filter and interlace form.
 * Each file goes through LoadOutcome, which turns a load into "loaded" or the thrown exception's
 * class and message. Files that load are decoded again by ReadReference through libpng.
 * CompareWithReference then checks size, mask presence, every pixel and every mask value, and
 * returns the first difference as text. The fixture helpers Chunk, Header, Compressed and File
 * build files byte by byte with valid CRCs.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "imaging/Errors.h"
#include "imaging/Picture.h"
#include "imaging/PictureFormats.h"
#include "imaging/Streams.h"
#include "imaging/png/GLDPNG.h"
#include "tests/support/TestSupport.h"

namespace dov {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- reference decoding with libpng ----

// The picture as libpng reads it, reduced the way our reader reduces it:
// one byte per sample (the high byte of 16-bit samples), palette indices and
// low-depth grey samples unscaled.
struct TReference {
  int Width = 0;
  int Height = 0;
  int ColourType = 0;
  int BitDepth = 0;
  // Samples per pixel after the strip and packing transforms, so a pixel's first sample in Rows is
  // at x * Channels.
  int Channels = 0;
  // One byte per sample for each full row, already de-interlaced by libpng.
  std::vector<Bytes> Rows;
  std::vector<png_color> Palette;
  // Alpha values for the first palette entries, filled only for palette images;
  // CompareWithReference treats entries past its end as opaque.
  std::vector<std::uint8_t> TransparencyTable;
  bool HasTransparentColour = false;
  // The single transparent grey or RGB value from tRNS; it is meaningful only while
  // HasTransparentColour is set.
  png_color_16 TransparentColour{};
};

// libpng read callback. The io pointer holds the file and the current offset; a read past the end
// calls png_error, which jumps back to ReadReference's setjmp so that it returns false.
void ReadFromMemory(png_structp Png, png_bytep Data, png_size_t Length) {
  auto* source = static_cast<std::pair<const Bytes*, std::size_t>*>(png_get_io_ptr(Png));
  if (source->second + Length > source->first->size()) png_error(Png, "short");
  std::copy_n(source->first->data() + source->second, Length, Data);
  source->second += Length;
}

// Decodes File with libpng into Out and returns false on any libpng error. Palette and
// transparency are taken before the transforms are set, and the rows are taken after them.
bool ReadReference(const Bytes& File, TReference& Out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::pair<const Bytes*, std::size_t> source{&File, 0};
  // libpng reports errors by longjmp to this point; both structs are released before returning
  // false.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, ReadFromMemory);
  // Our reader never checks CRCs.
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_read_info(png, info);
  Out.Width = static_cast<int>(png_get_image_width(png, info));
  Out.Height = static_cast<int>(png_get_image_height(png, info));
  Out.ColourType = png_get_color_type(png, info);
  Out.BitDepth = png_get_bit_depth(png, info);
  png_colorp palette = nullptr;
  int entries = 0;
  if (png_get_PLTE(png, info, &palette, &entries)) Out.Palette.assign(palette, palette + entries);
  png_bytep table = nullptr;
  int table_entries = 0;
  png_color_16p colour = nullptr;
  if (png_get_tRNS(png, info, &table, &table_entries, &colour)) {
    if (Out.ColourType == PNG_COLOR_TYPE_PALETTE) {
      Out.TransparencyTable.assign(table, table + table_entries);
    } else if (colour != nullptr) {
      Out.HasTransparentColour = true;
      Out.TransparentColour = *colour;
    }
  }
  // Keeping only the high byte of 16-bit samples matches the reader's one byte per sample.
  if (Out.BitDepth == 16) png_set_strip_16(png);
  // Packing spreads 1-, 2- and 4-bit samples to one byte each without scaling, which is why
  // GreyLevel scales grey values afterwards.
  if (Out.BitDepth < 8) png_set_packing(png);
  // With interlace handling, png_read_image assembles all seven Adam7 passes into full rows.
  png_set_interlace_handling(png);
  // Update must follow the transforms so that the channel count and row bytes describe transformed
  // rows; 16-bit RGB at width 5, for example, gives 15 bytes per row.
  png_read_update_info(png, info);
  Out.Channels = png_get_channels(png, info);
  Out.Rows.assign(Out.Height, Bytes(png_get_rowbytes(png, info)));
  std::vector<png_bytep> pointers;
  for (Bytes& row : Out.Rows) pointers.push_back(row.data());
  png_read_image(png, pointers.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// Reads a palette index from a 1-, 4- or 8-bit bitmap; any other depth is read as one byte per
// pixel. A 1-bit pixel at X = 5 is bit 2 of byte 0, and a 4-bit pixel at even X is the high
// nibble.
int IndexAt(const TBitmap& Bitmap, int X, int Y) {
  const std::uint8_t* row = Bitmap.ScanLine(Y);
  switch (Bitmap.BitsPerPixel()) {
    case 1:
      return (row[X / 8] >> (7 - X % 8)) & 1;
    case 4:
      return X % 2 == 0 ? row[X / 2] >> 4 : row[X / 2] & 0x0F;
    default:
      return row[X];
  }
}

// Scales a low-depth grey sample to 0..255, as the reader's grey palette holds it; depth 2 sample
// 2 gives 2 * 255 / 3 = 170. Depths of 8 and over pass unchanged, since 16-bit samples are already
// stripped.
std::uint8_t GreyLevel(int Sample, int Depth) {
  if (Depth >= 8) return static_cast<std::uint8_t>(Sample);
  return static_cast<std::uint8_t>(Sample * 255 / ((1 << Depth) - 1));
}

// Compares every pixel and mask value of a loaded picture with libpng's and
// answers the first difference, or "" when there is none.
std::string CompareWithReference(const TGLDPNG& Picture, const TReference& Reference) {
  const TBitmap& image = Picture.Image();
  if (image.Width() != Reference.Width || image.Height() != Reference.Height) return "size differs";
  // The low two bits of the colour type select grey (0, also for grey with alpha), RGB (2, also
  // with alpha) or palette (3); bit 4 marks an alpha channel.
  const int kind = Reference.ColourType & 3;
  const bool alpha_channel = (Reference.ColourType & 4) != 0;
  // A palette transparency table needs a mask unless it names exactly one
  // fully transparent entry.
  std::array<std::uint8_t, 256> table;
  // Entries that tRNS does not list count as opaque.
  table.fill(255);
  std::copy(Reference.TransparencyTable.begin(), Reference.TransparencyTable.end(), table.begin());
  const auto zeros = std::count(table.begin(), table.end(), 0);
  const auto opaque = std::count(table.begin(), table.end(), 255);
  // tRNS {255, 0} leaves one zero and 255 opaque entries, so no mask is expected; {0, 0} gives two
  // zeros and needs a mask.
  const bool palette_mask = !Reference.TransparencyTable.empty() && !(zeros == 1 && opaque == 255);
  const bool has_mask = alpha_channel || palette_mask;
  // The reader must set HasAlpha exactly when a mask is expected.
  if (Picture.HasAlpha != has_mask) return "HasAlpha differs";
  if (has_mask && (Picture.AlphaMask().Width() != Reference.Width || Picture.AlphaMask().BitsPerPixel() != 8))
    return "mask shape differs";
  const auto palette = image.Palette();
  for (int y = 0; y < Reference.Height; ++y) {
    const Bytes& row = Reference.Rows[y];
    for (int x = 0; x < Reference.Width; ++x) {
      const std::uint8_t* pixel = row.data() + x * Reference.Channels;
      const std::string where = " at " + std::to_string(x) + "," + std::to_string(y);
      int expected_alpha = 255;
      // Grey images are stored as palette bitmaps whose entry at each index must hold the scaled
      // grey level in all three components.
      if (kind == 0) {
        const int index = IndexAt(image, x, y);
        if (index >= static_cast<int>(palette.size())) return "index outside palette" + where;
        const std::uint8_t level = GreyLevel(pixel[0], Reference.BitDepth);
        const TRGBQuad entry = palette[index];
        if (entry.Red != level || entry.Green != level || entry.Blue != level) return "grey differs" + where;
        if (alpha_channel) expected_alpha = pixel[1];
      } else if (kind == 3) {
        const int index = IndexAt(image, x, y);
        if (index != pixel[0]) return "index differs" + where;
        if (index < static_cast<int>(Reference.Palette.size())) {
          const png_color c = Reference.Palette[index];
          const TRGBQuad entry = palette[index];
          if (entry.Red != c.red || entry.Green != c.green || entry.Blue != c.blue) return "palette differs" + where;
        }
        // A palette pixel takes its alpha from its entry in the transparency table.
        expected_alpha = table[index];
      } else {
        // The reader stores three bytes per pixel in blue, green, red order, the reverse of
        // libpng's RGB.
        const std::uint8_t* ours = image.ScanLine(y) + 3 * x;
        if (ours[0] != pixel[2] || ours[1] != pixel[1] || ours[2] != pixel[0]) return "colour differs" + where;
        if (alpha_channel) expected_alpha = pixel[3];
      }
      // The mask holds inverted alpha, so alpha 128 must be stored as 127 and opaque pixels as 0.
      if (has_mask && Picture.AlphaMask().ScanLine(y)[x] != 255 - expected_alpha) return "mask differs" + where;
    }
  }
  return "";
}

// Copies File into a memory stream, rewinds it and loads it. The result is "loaded" or "Class:
// message" for any Exception, so failures can be compared as text; Picture keeps whatever state
// the load left.
std::string LoadOutcome(TGLDPNG& Picture, const Bytes& File) {
  TMemoryStream stream;
  stream.WriteBuffer(File.data(), static_cast<std::int64_t>(File.size()));
  stream.Seek(0, TSeekOrigin::soBeginning);
  try {
    Picture.LoadFromStream(stream);
  } catch (const Exception& error) {
    return std::string(error.ClassName()) + ": " + error.Message();
  }
  return "loaded";
}

// The corrupt files of the suite and what each gets; CRC errors pass
// unnoticed and a file without image data loads as an empty picture.
const std::map<std::string, std::string> kCorruptFiles = {
    {"xc1n0g08.png", "EGLDPNG: Read Header(PNG): Error ColorType"},
    {"xc9n2c08.png", "EGLDPNG: Read Header(PNG): Error ColorType"},
    {"xcrn0g04.png", "EGLDPNG: PNG LoadStream: Not PNG Format"},
    {"xcsn0g01.png", "loaded"},
    {"xd0n2c08.png", "EGLDPNG: Read Header(PNG): Error BitDepth"},
    {"xd3n2c08.png", "EGLDPNG: Read Header(PNG): Error BitDepth"},
    {"xd9n2c08.png", "EGLDPNG: Read Header(PNG): Error BitDepth"},
    {"xdtn0g01.png", "empty"},
    {"xhdn0g08.png", "loaded"},
    {"xlfn0g04.png", "EGLDPNG: PNG LoadStream: Not PNG Format"},
    {"xs1n0g01.png", "EGLDPNG: PNG LoadStream: Not PNG Format"},
    {"xs2n0g01.png", "EGLDPNG: PNG LoadStream: Not PNG Format"},
    {"xs4n0g01.png", "EGLDPNG: PNG LoadStream: Not PNG Format"},
    {"xs7n0g01.png", "EGLDPNG: PNG LoadStream: Not PNG Format"},
};

// Files listed in kCorruptFiles with an outcome other than "loaded" are checked only for that
// outcome. Every other .png in the folder must load and match libpng pixel for pixel.
TEST(GLDPNGSuite, EveryFileDecodesLikeLibpngOrFailsWithItsMessage) {
  // The test skips itself when the shared data or the suite folder is absent, so that a missing
  // folder is not reported as a failure.
  if (test::SharedTestData().empty()) GTEST_SKIP() << "shared test data folder not found; PNG suite not run";
  const std::filesystem::path folder = test::SharedTestData() / "pngsuite";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "PNG suite not found at " << folder;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".png") continue;
    ++files;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const Bytes file = test::ReadFileBytes(entry.path());
    TGLDPNG picture;
    const std::string outcome = LoadOutcome(picture, file);
    const auto corrupt = kCorruptFiles.find(name);
    // Corrupt files listed as "loaded" fall through to the full comparison with libpng.
    if (corrupt != kCorruptFiles.end() && corrupt->second != "loaded") {
      // "empty" means a load without error that leaves no image.
      if (corrupt->second == "empty") {
        EXPECT_EQ(outcome, "loaded");
        EXPECT_TRUE(picture.Empty());
      } else {
        EXPECT_EQ(outcome, corrupt->second);
      }
      continue;
    }
    ASSERT_EQ(outcome, "loaded");
    TReference reference;
    ASSERT_TRUE(ReadReference(file, reference));
    EXPECT_EQ(CompareWithReference(picture, reference), "");
    // The expected interlace flag comes from the file name: the fourth character is 'i', for names
    // that do not start with 'x'.
    EXPECT_EQ(picture.Interlaced, name.size() > 3 && name[3] == 'i' && name[0] != 'x');
    // Grayscale is expected for colour types 0 and 4.
    EXPECT_EQ(picture.Grayscale, (reference.ColourType & 3) == 0);
    // A single transparent colour is taken over by the picture.
    if (reference.HasTransparentColour) {
      // The transparent colour must also be set on the bitmap and agree with the picture's own
      // TransparencyColor.
      EXPECT_TRUE(picture.Transparent());
      EXPECT_EQ(picture.Image().TransparentColor(), picture.TransparencyColor);
    }
  }
  // Guards against a folder that holds only a few of the suite's files.
  EXPECT_GT(files, 150);
}

// ---- own fixtures ----

Bytes BigEndian(std::uint32_t Value) {
  // Four bytes, most significant first; 45455 gives 00 00 B1 8F.
  return {std::uint8_t(Value >> 24), std::uint8_t(Value >> 16), std::uint8_t(Value >> 8), std::uint8_t(Value)};
}

// Builds one PNG chunk: data length, type, data, then a CRC-32 over the type and data only, as PNG
// defines it.
Bytes Chunk(const std::string& Type, const Bytes& Data) {
  Bytes chunk = BigEndian(static_cast<std::uint32_t>(Data.size()));
  Bytes body(Type.begin(), Type.end());
  body.insert(body.end(), Data.begin(), Data.end());
  chunk.insert(chunk.end(), body.begin(), body.end());
  const Bytes crc = BigEndian(static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  chunk.insert(chunk.end(), crc.begin(), crc.end());
  return chunk;
}

// Keeps embedded NUL bytes when Value was built with an explicit length.
Bytes Text(const std::string& Value) { return Bytes(Value.begin(), Value.end()); }

// An IHDR chunk with compression and filter method 0; its 13 data bytes make a 25-byte chunk.
Bytes Header(std::uint32_t Width, std::uint32_t Height, std::uint8_t Depth, std::uint8_t ColourType,
             std::uint8_t Interlace = 0) {
  Bytes data = BigEndian(Width);
  const Bytes height = BigEndian(Height);
  data.insert(data.end(), height.begin(), height.end());
  data.insert(data.end(), {Depth, ColourType, 0, 0, Interlace});
  return Chunk("IHDR", data);
}

// zlib-compresses Raw; compressBound sizes the buffer for the worst case, and the buffer is then
// trimmed to the size compress reports.
Bytes Compressed(const Bytes& Raw) {
  uLongf size = compressBound(static_cast<uLong>(Raw.size()));
  Bytes out(size);
  compress(out.data(), &size, Raw.data(), static_cast<uLong>(Raw.size()));
  out.resize(size);
  return out;
}

// A file from its chunks, with the signature in front.
Bytes File(const std::vector<Bytes>& Chunks) {
  // The eight-byte PNG signature.
  Bytes file = {137, 80, 78, 71, 13, 10, 26, 10};
  for (const Bytes& chunk : Chunks) file.insert(file.end(), chunk.begin(), chunk.end());
  return file;
}

// A 4x2 palette image (8 bits) using the indices 0..3 in its rows.
std::vector<Bytes> PaletteImage(const Bytes& Transparency) {
  // Two rows, each a filter byte 0 and four indices: 0 1 2 3, then 3 2 1 0.
  const Bytes raw = {0, 0, 1, 2, 3, 0, 3, 2, 1, 0};
  // Four entries: red, green, blue and a dark grey of 9.
  std::vector<Bytes> chunks = {Header(4, 2, 8, 3), Chunk("PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9})};
  // tRNS is placed after PLTE and before IDAT, as PNG orders them.
  if (!Transparency.empty()) chunks.push_back(Chunk("tRNS", Transparency));
  chunks.push_back(Chunk("IDAT", Compressed(raw)));
  chunks.push_back(Chunk("IEND", {}));
  return chunks;
}

// Only tEXt chunks whose keyword is exactly "Comment" are collected, case-sensitively and also
// after IDAT, each followed by CRLF; an empty text adds an empty line.
TEST(GLDPNGReader, CollectsCommentTextsWithTheirLineBreaks) {
  const Bytes raw = {0, 7};
  TGLDPNG picture;
  // Each std::string is built with an explicit length so that the NUL between keyword and text
  // survives.
  const Bytes file =
      File({Header(1, 1, 8, 0), Chunk("tEXt", Text(std::string("Comment\0a", 9))),
            Chunk("tEXt", Text(std::string("Title\0x", 7))), Chunk("tEXt", Text(std::string("comment\0y", 9))),
            Chunk("tEXt", Text(std::string("Comment\0", 8))), Chunk("IDAT", Compressed(raw)),
            Chunk("tEXt", Text(std::string("Comment\0b", 9))), Chunk("IEND", {})});
  ASSERT_EQ(LoadOutcome(picture, file), "loaded");
  EXPECT_EQ(picture.Comment, "a\r\n\r\nb\r\n");
}

TEST(GLDPNGReader, TakesTransparencyAsColourOrMask) {
  struct TCase {
    const char* Name;
    Bytes File;
    TColor Colour;
    bool Transparent;
    bool HasAlpha;
  };
  // One 16-bit grey pixel of 0x1234; tRNS names the same value, and its high byte gives the
  // expected 0x121212.
  const Bytes grey16_raw = {0, 0x12, 0x34};
  const Bytes rgb8_raw = {0, 1, 2, 3};
  const Bytes rgb16_raw = {0, 1, 1, 2, 2, 3, 3};
  // In the RGB cases, tRNS holds 16-bit red 0x00FF, green 0x0080 and blue 0 (8-bit files use the
  // low bytes) or red 0xFF00, green 0x8000 and blue 0 (16-bit files use the high bytes). Both give
  // 0x0080FF, with red in the low byte. A palette with one fully transparent entry becomes a
  // transparency colour; two zeros or a partial alpha give a mask instead.
  const TCase cases[] = {
      {"grey 16",
       File({Header(1, 1, 16, 0), Chunk("tRNS", {0x12, 0x34}), Chunk("IDAT", Compressed(grey16_raw)),
             Chunk("IEND", {})}),
       0x121212, true, false},
      {"rgb 8",
       File({Header(1, 1, 8, 2), Chunk("tRNS", {0x00, 0xFF, 0x00, 0x80, 0x00, 0x00}),
             Chunk("IDAT", Compressed(rgb8_raw)), Chunk("IEND", {})}),
       0x0080FF, true, false},
      {"rgb 16",
       File({Header(1, 1, 16, 2), Chunk("tRNS", {0xFF, 0x00, 0x80, 0x00, 0x00, 0x00}),
             Chunk("IDAT", Compressed(rgb16_raw)), Chunk("IEND", {})}),
       0x0080FF, true, false},
      {"palette 255 0", File(PaletteImage({255, 0})), 0x01000001, true, false},
      {"palette 0 0", File(PaletteImage({0, 0})), clNone, false, true},
      {"palette entry 3 half", File(PaletteImage({255, 255, 255, 128})), clNone, false, true},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TGLDPNG picture;
    ASSERT_EQ(LoadOutcome(picture, test.File), "loaded");
    EXPECT_EQ(picture.TransparencyColor, test.Colour);
    EXPECT_EQ(picture.Transparent(), test.Transparent);
    EXPECT_EQ(picture.Image().Transparent(), test.Transparent);
    if (test.Transparent) {
      EXPECT_EQ(picture.Image().TransparentColor(), test.Colour);
    }
    EXPECT_EQ(picture.HasAlpha, test.HasAlpha);
  }
  // The mask holds 255 minus the entry's alpha wherever that entry is used.
  TGLDPNG picture;
  ASSERT_EQ(LoadOutcome(picture, File(PaletteImage({255, 255, 255, 128}))), "loaded");
  const TBitmap& mask = picture.AlphaMask();
  EXPECT_EQ(mask.ScanLine(0)[3], 127);
  EXPECT_EQ(mask.ScanLine(1)[0], 127);
  EXPECT_EQ(mask.ScanLine(0)[0], 0);
  EXPECT_EQ(mask.ScanLine(1)[1], 0);
}

TEST(GLDPNGReader, HandlesCutAndBrokenImageData) {
  // Two rows of one RGB pixel: 1 2 3, then 4 5 6.
  const Bytes raw = {0, 1, 2, 3, 0, 4, 5, 6};
  const Bytes data = Compressed(raw);
  const Bytes first(data.begin(), data.begin() + 4);
  const Bytes rest(data.begin() + 4, data.end());
  // The transparent colour equals row 0's pixel.
  const Bytes tRNS = Chunk("tRNS", {0, 1, 0, 2, 0, 3});
  const Bytes complete = File({Header(1, 2, 8, 2), tRNS, Chunk("IDAT", data), Chunk("IEND", {})});

  struct TCase {
    const char* Name;
    Bytes File;
    std::string Outcome;
    bool Empty;
  };
  // The file ends with the IDAT CRC and the 12-byte IEND chunk; removing those and half the
  // compressed data cuts the IDAT data in the middle.
  const Bytes cut_in_image(complete.begin(), complete.end() - 12 - 4 - static_cast<long>(data.size()) / 2);
  // Signature, IHDR and the first 6 bytes of tRNS: the cut falls before any image data, so the
  // load succeeds and leaves an empty picture.
  const Bytes cut_before_image(complete.begin(), complete.begin() + 8 + 25 + 6);
  // Structural errors thrown before image data leave the picture empty. The same depth-3 header
  // loads empty without IDAT but fails with one, and width 0 loads empty without error. Sides that
  // do not fit a signed 32-bit int, or 10^10 pixels, raise EOutOfResources naming both sides.
  const TCase cases[] = {
      {"cut inside the image data", cut_in_image, "EGLDPNG: Read Image (PNG): Read Error", false},
      {"cut before the image data", cut_before_image, "loaded", true},
      {"zero-length IDAT between two",
       File({Header(1, 2, 8, 2), Chunk("IDAT", first), Chunk("IDAT", {}), Chunk("IDAT", rest), Chunk("IEND", {})}),
       "EGLDPNG: Read Image (PNG): Read Error", false},
      {"IEND before the rows end", File({Header(1, 2, 8, 2), Chunk("IDAT", first), Chunk("IEND", {})}),
       "EGLDPNG: Read Image (PNG): Read Error", false},
      {"unknown filter type", File({Header(1, 1, 8, 2), Chunk("IDAT", Compressed({5, 1, 2, 3})), Chunk("IEND", {})}),
       "EGLDPNG: Read Image (PNG): Read Error", false},
      {"five bytes", Bytes{137, 80, 78, 71, 13}, "EGLDPNG: PNG LoadStream: Not PNG Format", true},
      {"two headers", File({Header(1, 1, 8, 2), Header(1, 1, 8, 2)}), "EGLDPNG: Read Header(PNG): appear two IHDR",
       true},
      {"grey + alpha of depth 4", File({Header(1, 1, 4, 4), Chunk("IDAT", data)}),
       "EGLDPNG: Read Header(PNG): not Use AlphaChannel", true},
      {"grey of depth 3", File({Header(1, 1, 3, 0), Chunk("IDAT", data)}), "EGLDPNG: Read Header(PNG): Error Bitdepth",
       true},
      {"palette of depth 16", File({Header(1, 1, 16, 3), Chunk("IDAT", data)}),
       "EGLDPNG: Read Header(PNG): Error BitDepth", true},
      {"no columns", File({Header(0, 2, 8, 0), Chunk("IDAT", Compressed({0, 0})), Chunk("IEND", {})}), "loaded", true},
      {"depth 3 without image data", File({Header(1, 1, 3, 0), Chunk("IEND", {})}), "loaded", true},
      {"sides beyond 32-bit signed", File({Header(4000000000u, 4000000000u, 8, 2), Chunk("IDAT", data)}),
       "EOutOfResources: ビットマップが大きすぎます (4000000000 x 4000000000)", true},
      {"more pixels than a bitmap holds", File({Header(100000, 100000, 8, 2), Chunk("IDAT", data)}),
       "EOutOfResources: ビットマップが大きすぎます (100000 x 100000)", true},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TGLDPNG picture;
    EXPECT_EQ(LoadOutcome(picture, test.File), test.Outcome);
    EXPECT_EQ(picture.Empty(), test.Empty);
  }

  // Without IEND the picture is whole, but its single transparent colour is
  // not applied.
  TGLDPNG picture;
  // Dropping the last 12 bytes removes IEND only.
  ASSERT_EQ(LoadOutcome(picture, Bytes(complete.begin(), complete.end() - 12)), "loaded");
  // Row 1 is 4 5 6 in RGB, so the first stored byte, blue, is 6.
  EXPECT_EQ(picture.Image().ScanLine(1)[0], 6);
  EXPECT_FALSE(picture.Transparent());
  ASSERT_EQ(LoadOutcome(picture, complete), "loaded");
  EXPECT_TRUE(picture.Transparent());
}

TEST(GLDPNGReader, ScattersAdam7PixelsOfEveryStoreWidth) {
  // A 3x3 image of depth 1, grey 2 (4-bit output), 8 and 24 bits; each pass
  // row is written with filter 0. Pixel value v = 3y + x + 1 (masked).
  struct TCase {
    int Depth;
    int ColourType;
  };
  for (const TCase c : {TCase{1, 0}, TCase{2, 0}, TCase{8, 0}, TCase{8, 2}}) {
    SCOPED_TRACE(std::to_string(c.Depth) + "/" + std::to_string(c.ColourType));
    // Masking with top keeps values within the depth; at depth 1, v = (3y + x + 1) & 1. RGB gives
    // each of the three channels the same value.
    const int channels = c.ColourType == 2 ? 3 : 1;
    const int top = (1 << c.Depth) - 1;
    auto value = [&](int x, int y) { return (3 * y + x + 1) & top; };
    // Passes for 3x3: 1 (0,0); 4 (2,0); 5 (0,2),(2,2); 6 (1,0),(1,2); 7 rows 1: (0..2,1).
    const std::vector<std::vector<std::pair<int, int>>> rows = {{{0, 0}}, {{2, 0}}, {{0, 2}, {2, 2}},
                                                                {{1, 0}}, {{1, 2}}, {{0, 1}, {1, 1}, {2, 1}}};
    Bytes raw;
    for (const auto& row : rows) {
      raw.push_back(0);
      // Bytes of one pass row; three 1-bit pixels take one byte.
      Bytes packed((row.size() * c.Depth * channels + 7) / 8);
      for (std::size_t i = 0; i < row.size(); ++i)
        for (int k = 0; k < channels; ++k) {
          const std::size_t bit = (i * channels + k) * c.Depth;
          // Samples are packed from the most significant bit; at depth 2 the second sample starts
          // at bit 2 and is shifted left by 8 - 2 - 2 = 4.
          packed[bit / 8] |= static_cast<std::uint8_t>(value(row[i].first, row[i].second) << (8 - c.Depth - bit % 8));
        }
      raw.insert(raw.end(), packed.begin(), packed.end());
    }
    const Bytes file =
        File({Header(3, 3, static_cast<std::uint8_t>(c.Depth), static_cast<std::uint8_t>(c.ColourType), 1),
              Chunk("IDAT", Compressed(raw)), Chunk("IEND", {})});
    TGLDPNG picture;
    ASSERT_EQ(LoadOutcome(picture, file), "loaded");
    TReference reference;
    ASSERT_TRUE(ReadReference(file, reference));
    EXPECT_EQ(CompareWithReference(picture, reference), "");
    // Pixel (2,1) comes only from pass 7, so this checks the reference placed that pass;
    // value(2,1) is 6 at depth 8 and 2 at depth 2.
    EXPECT_EQ(reference.Rows[1][channels * 2], value(2, 1));
  }
}

TEST(GLDPNGReader, Packs565PixelsOnlyWhenAskedAndMarkedBySBIT) {
  // Two RGB pixels: F8 FC 08 and 10 20 30.
  const Bytes raw = {0, 0xF8, 0xFC, 0x08, 10, 20, 30};
  // With Use16BitColor, sBIT of 5/5/5 or 5/6/5 selects a 16-bit store, while green of 8 keeps 24
  // bits.
  for (const std::uint8_t green_bits : {5, 6, 8}) {
    SCOPED_TRACE(green_bits);
    const Bytes file = File(
        {Header(2, 1, 8, 2), Chunk("sBIT", {5, green_bits, 5}), Chunk("IDAT", Compressed(raw)), Chunk("IEND", {})});
    TGLDPNG picture;
    picture.Use16BitColor = true;
    ASSERT_EQ(LoadOutcome(picture, file), "loaded");
    if (green_bits == 8) {
      EXPECT_EQ(picture.Image().BitsPerPixel(), 24);
      EXPECT_EQ(picture.BitDepth, 24);
      continue;
    }
    EXPECT_EQ(picture.Image().BitsPerPixel(), 16);
    // Both cases pack 5-6-5 little-endian and differ only in the BitDepth they report.
    EXPECT_EQ(picture.BitDepth, green_bits == 5 ? 15 : 16);
    const std::uint8_t* row = picture.Image().ScanLine(0);
    // F8 >> 3 = 31, FC >> 2 = 63 and 08 >> 3 = 1 give 31 * 2048 + 63 * 32 + 1 = 65505.
    EXPECT_EQ(row[0] | row[1] << 8, (0xF8 / 8) * 2048 + (0xFC / 4) * 32 + 0x08 / 8);
    // 10 / 8 = 1, 20 / 4 = 5 and 30 / 8 = 3 give 2048 + 160 + 3 = 2211.
    EXPECT_EQ(row[2] | row[3] << 8, (10 / 8) * 2048 + (20 / 4) * 32 + 30 / 8);
  }
}

TEST(GLDPNGReader, PassesRowsOfAMarkedFileThroughTheRowEvent) {
  // Row 1 uses the Up filter: it must be added to row 0 as stored in the
  // file, not to what the event made of it.
  const Bytes raw = {0, 10, 20, 2, 1, 1};
  // Data of the marker chunk that makes the reader send rows to OnDecodeRow.
  const Bytes marked = {'G', 'L', 'D', '3', 1, 0};
  for (const bool mark : {true, false}) {
    SCOPED_TRACE(mark);
    std::vector<Bytes> chunks = {Header(2, 2, 8, 0)};
    if (mark) chunks.push_back(Chunk("tpNG", marked));
    chunks.push_back(Chunk("IDAT", Compressed(raw)));
    chunks.push_back(Chunk("IEND", {}));
    TGLDPNG picture;
    // The key the event receives is Key after OnGetKey has appended to it, so "owner+asked" shows
    // both were used.
    picture.Key = "owner";
    std::vector<int> indices;
    std::string seen_key;
    picture.OnGetKey = [](TObject*, std::string& Key) { Key += "+asked"; };
    // The event inverts each byte of the row in place.
    picture.OnDecodeRow = [&](TObject*, std::span<std::uint8_t> Row, int RowIndex, const std::string& Key) {
      indices.push_back(RowIndex);
      seen_key = Key;
      for (std::uint8_t& byte : Row) byte = static_cast<std::uint8_t>(255 - byte);
    };
    ASSERT_EQ(LoadOutcome(picture, File(chunks)), "loaded");
    const TBitmap& image = picture.Image();
    if (mark) {
      EXPECT_EQ(indices, (std::vector<int>{0, 1}));
      EXPECT_EQ(seen_key, "owner+asked");
      // Row 0 inverted: 255 - 10 = 245; row 1's second byte is 255 - 21 once the Up filter has
      // used the unchanged row 0.
      EXPECT_EQ(image.ScanLine(0)[0], 245);
      EXPECT_EQ(image.ScanLine(1)[1], 255 - 21);
    } else {
      // Without the marker the event is never called and rows load as filtered.
      EXPECT_TRUE(indices.empty());
      EXPECT_EQ(image.ScanLine(1)[1], 21);
    }
  }
}

TEST(GLDPNGGraphic, DefaultsAssignmentAndRegistration) {
  TGLDPNG picture;
  // Default writer and metadata settings of a new picture.
  EXPECT_EQ(picture.IDATSize, 32768);
  EXPECT_EQ(picture.CompressionLevel, -1);
  EXPECT_EQ(picture.FilterMode, 1);
  EXPECT_DOUBLE_EQ(picture.Gamma, 0.45455);
  EXPECT_EQ(picture.BackgroundColor, clNone);
  EXPECT_TRUE(picture.Empty());
  EXPECT_GE(picture.ModificationTime.Year, 2000);

  // Grey with alpha, 2x2: row 0 is (1,2), (3,4) and row 1 is (5,6), (7,8) as grey/alpha pairs.
  const Bytes raw = {0, 1, 2, 3, 4, 0, 5, 6, 7, 8};
  // gAMA 45455 encodes 0.45455 in PNG's units of 1/100000; bKGD comes after IDAT and is still
  // taken.
  ASSERT_EQ(LoadOutcome(picture, File({Header(2, 2, 8, 4), Chunk("gAMA", BigEndian(45455)),
                                       Chunk("tEXt", Text(std::string("Comment\0hi", 10))),
                                       Chunk("IDAT", Compressed(raw)), Chunk("bKGD", {0, 9}), Chunk("IEND", {})})),
            "loaded");
  EXPECT_DOUBLE_EQ(picture.Gamma, 0.45455);
  EXPECT_EQ(picture.BackgroundColor, 0x090909);
  EXPECT_TRUE(picture.HasAlpha);
  EXPECT_EQ(picture.BitDepth, 8);
  // Pixel (1,1) has alpha 8, so the mask holds 247.
  EXPECT_EQ(picture.AlphaMask().ScanLine(1)[1], 255 - 8);

  TGLDPNG copy;
  // Assign copies the comment, the size and the mask, while the copy reports HasAlpha as false.
  copy.Assign(&picture);
  EXPECT_EQ(copy.Comment, "hi\r\n");
  EXPECT_EQ(copy.Width(), 2);
  EXPECT_FALSE(copy.HasAlpha);
  EXPECT_EQ(copy.AlphaMask().ScanLine(1)[1], 255 - 8);

  TBitmap bitmap;
  picture.AssignTo(&bitmap);
  EXPECT_EQ(bitmap.Width(), 2);
  // The bitmap receives the grey index, 7 for pixel (1,1).
  EXPECT_EQ(bitmap.ScanLine(1)[1], 7);

  TGLDPNG empty;
  // Setting a width on an empty picture creates no mask, and WriteData writes nothing.
  empty.SetWidth(5);
  EXPECT_TRUE(empty.AlphaMask().Empty());
  TMemoryStream out;
  empty.WriteData(out);
  EXPECT_EQ(out.Size(), 0);

  {
    // PNG is registered with the file formats only while this object lives; after the scope ends,
    // "png" finds no class.
    TPictureFormats formats;
    EXPECT_EQ(FileFormats().FindPictureClass("png"), GraphicClassOf<TGLDPNG>());
    EXPECT_EQ(FileFormats().Entries()[4].Description, "PNG Format");
  }
  EXPECT_EQ(FileFormats().FindPictureClass("png"), nullptr);
}

// ---- every form of row against libpng ----

void AppendToBytes(png_structp Png, png_bytep Data, png_size_t Length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(Png));
  out->insert(out->end(), Data, Data + Length);
}

// Writing goes to memory, so a flush has nothing to do.
void FlushNothing(png_structp) {}

// A picture of random rows (smooth runs and noise, so that every filter has
// work) written by libpng with the given filters for every row.
Bytes WrittenByLibpng(int Width, int Height, int Depth, int ColourType, bool Interlaced, int Filters,
                      std::mt19937& Generator) {
  // Returns an empty vector on any libpng error, which the caller asserts against.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Bytes file;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &file, AppendToBytes, FlushNothing);
  png_set_IHDR(png, info, Width, Height, Depth, ColourType, Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  if (ColourType == PNG_COLOR_TYPE_PALETTE) {
    // The palette has 2^Depth entries, so any random index in a packed row is inside it.
    for (int i = 0; i < (1 << Depth); ++i)
      palette.push_back({static_cast<png_byte>(i * 7), static_cast<png_byte>(255 - i), static_cast<png_byte>(i * 3)});
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  }
  // The chosen filter set applies to every row.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, Filters);
  png_write_info(png, info);
  const int channels = ColourType == 2 ? 3 : ColourType == 4 ? 2 : ColourType == 6 ? 4 : 1;
  // Packed row size; width 5 RGB at depth 16 gives 240 bits, or 30 bytes.
  const std::size_t row_bytes = (static_cast<std::size_t>(Width) * channels * Depth + 7) / 8;
  std::vector<Bytes> rows(static_cast<std::size_t>(Height), Bytes(row_bytes));
  for (int y = 0; y < Height; ++y) {
    for (std::size_t i = 0; i < row_bytes; ++i) {
      // Every third 24-byte band is random, shifting by one band per row; the rest is a smooth
      // ramp, so both smooth and noisy data reach each filter.
      const bool noisy = (i / 24 + y) % 3 == 0;
      rows[y][i] = static_cast<std::uint8_t>(noisy ? Generator() : (i * 3 + y * 5) / 4);
    }
  }
  std::vector<png_bytep> pointers;
  for (Bytes& row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return file;
}

TEST(GLDPNGReader, DecodesEveryFormOfRowLikeLibpng) {
  struct TForm {
    int ColourType;
    int Depth;
  };
  const TForm forms[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                         {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
  const int filter_choices[] = {PNG_FILTER_NONE, PNG_FILTER_SUB,   PNG_FILTER_UP,
                                PNG_FILTER_AVG,  PNG_FILTER_PAETH, PNG_ALL_FILTERS};
  // Narrow rows end before a vector block fills, wide ones pass through
  // many blocks in every Adam7 pass.
  const int widths[] = {1, 2, 3, 5, 7, 8, 11, 16, 17, 23, 33, 64, 130, 517};
  // A fixed seed makes every run produce the same files.
  std::mt19937 generator(11);
  for (const TForm& form : forms) {
    for (const bool interlaced : {false, true}) {
      for (const int filters : filter_choices) {
        for (const int width : widths) {
          // Wide images get 11 rows so that all Adam7 passes have several rows.
          const int height = width > 100 ? 11 : 9;
          SCOPED_TRACE("colour type " + std::to_string(form.ColourType) + ", depth " + std::to_string(form.Depth) +
                       (interlaced ? ", interlaced" : "") + ", filters " + std::to_string(filters) + ", width " +
                       std::to_string(width));
          const Bytes file =
              WrittenByLibpng(width, height, form.Depth, form.ColourType, interlaced, filters, generator);
          ASSERT_FALSE(file.empty());
          TGLDPNG picture;
          ASSERT_EQ(LoadOutcome(picture, file), "loaded");
          TReference reference;
          ASSERT_TRUE(ReadReference(file, reference));
          // ASSERT stops at the first form that differs; the trace names its colour type, depth,
          // interlace, filters and width.
          ASSERT_EQ(CompareWithReference(picture, reference), "");
        }
      }
    }
  }
}

}  // namespace
}  // namespace dov
