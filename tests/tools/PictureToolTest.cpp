/*
 * Runs the picture command-line tool as a child process and checks its exit status, the single
 * JSON line it prints on standard output, and the files it writes. Inputs are built in memory
 * (bitmaps, an icon, metafiles and a hand-assembled PNG) and written into the fixture's temporary
 * folder. info and decode are compared against known fields and pixels. convert is checked by
 * reading its PNG back with libpng, comparing that with the tool's own decode of the same input,
 * and walking the PNG chunks and zlib stream. Usage errors must exit with 2 and print nothing;
 * other failures exit with 1 and must leave no new file behind.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "tests/support/BmpBuilder.h"
#include "tests/support/MetafileBuilder.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WmfBuilder.h"

namespace dov {
namespace {

struct TRun {
  // Status stays -1 when the child did not exit normally, for example when a signal ended it.
  int Status = -1;
  std::string Output;
};

// Single quotes keep spaces and bytes such as those of the odd file name below in one shell
// argument. Text must therefore contain no single quote.
std::string Quoted(const std::string& Text) { return "'" + Text + "'"; }

TRun RunTool(const std::string& Arguments) {
  TRun run;
  // Standard error is discarded, so Output holds only what the tool prints to standard output,
  // which the tests compare exactly.
  FILE* pipe = ::popen((Quoted(DOV_PICTURE_TOOL) + " " + Arguments + " 2>/dev/null").c_str(), "r");
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.Output.append(buffer, n);
  // pclose waits for the child. Its raw wait status is turned into an exit code only when the
  // child exited normally.
  const int status = ::pclose(pipe);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A 3 x 2 bitmap file, 24 bits, bottom-up rows, pixel (x, y) = red 10x, green 100y, blue 200.
std::vector<std::uint8_t> SmallBitmapFile() {
  // 'BM', then the file size 78 (54 header bytes plus two rows of 12), then pixel data offset 54.
  // After that comes a 40-byte info header with width 3, height 2, one plane and 24 bits. The
  // resize zero-fills the rest up to 54.
  std::vector<std::uint8_t> file = {'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
                                    40,  0,   0,  0, 3, 0, 0, 0, 2, 0, 0,  0, 1, 0, 24, 0};
  file.resize(54);
  // Rows are stored bottom-up, so y = 1 is written first. Each pixel is stored blue, green, red,
  // and three zero bytes pad each 9-byte row to 12, a multiple of 4.
  for (int y = 1; y >= 0; --y) {
    for (int x = 0; x < 3; ++x) file.insert(file.end(), {200, std::uint8_t(100 * y), std::uint8_t(10 * x)});
    file.insert(file.end(), 3, 0);
  }
  return file;
}

// A 2 x 1 PNG, colour with alpha: (10, 20, 30, 255) and (40, 50, 60, 0),
// with a comment.
std::vector<std::uint8_t> SmallPngFile() {
  // A chunk is a big-endian length of its data alone, then the type and data, then a CRC-32 over
  // type plus data. That is why the type is put in front of Data before crc32 runs.
  auto chunk = [](std::vector<std::uint8_t>& File, const char* Type, std::vector<std::uint8_t> Data) {
    const auto length = static_cast<std::uint32_t>(Data.size());
    File.insert(File.end(), {std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
                             std::uint8_t(length)});
    Data.insert(Data.begin(), Type, Type + 4);
    const auto crc = static_cast<std::uint32_t>(::crc32(0, Data.data(), static_cast<uInt>(Data.size())));
    File.insert(File.end(), Data.begin(), Data.end());
    File.insert(File.end(),
                {std::uint8_t(crc >> 24), std::uint8_t(crc >> 16), std::uint8_t(crc >> 8), std::uint8_t(crc)});
  };
  std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // Width 2 and height 1 as big-endian words, then bit depth 8, colour type 6 (RGBA), and
  // compression, filter and interlace all 0.
  chunk(file, "IHDR", {0, 0, 0, 2, 0, 0, 0, 1, 8, 6, 0, 0, 0});
  const std::string comment = std::string("Comment") + '\0' + "hello";
  chunk(file, "tEXt", std::vector<std::uint8_t>(comment.begin(), comment.end()));
  // One scanline: a leading filter byte of 0, then two RGBA pixels of 4 bytes each.
  const std::uint8_t row[] = {0, 10, 20, 30, 255, 40, 50, 60, 0};
  // compressBound is the most compress can need. The vector is cut to the real size once compress
  // has reported it.
  std::vector<std::uint8_t> packed(compressBound(sizeof row));
  uLongf packed_size = packed.size();
  ::compress(packed.data(), &packed_size, row, sizeof row);
  packed.resize(packed_size);
  chunk(file, "IDAT", packed);
  chunk(file, "IEND", {});
  return file;
}

class PictureTool : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

TEST_F(PictureTool, InfoDescribesThePicture) {
  const TRun run = RunTool("info " + Quoted(dir_.Write("small.bmp", SmallBitmapFile())));
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Output,
            "{\"class\": \"TBitmap\", \"width\": 3, \"height\": 2, \"bitsPerPixel\": 24, \"pixelFormat\": \"pf24bit\", "
            "\"paletteSize\": 0, \"transparent\": false, \"transparentColor\": -1}\n");

  // The metafile fields are matched as substrings, so any other fields the tool adds do not break
  // the check.
  const TRun metafile = RunTool("info " + Quoted(dir_.Write("m.wmf", test::PlaceableMetafile(0, 0, 192, 96, 96))));
  EXPECT_EQ(metafile.Status, 0);
  EXPECT_NE(metafile.Output.find("\"class\": \"TMetafile\", \"width\": 192, \"height\": 96"), std::string::npos)
      << metafile.Output;
  EXPECT_NE(metafile.Output.find("\"enhanced\": false, \"mmWidth\": 5080"), std::string::npos) << metafile.Output;
}

TEST_F(PictureTool, FailuresPrintTheErrorAndExitWithOne) {
  // none.jpg is never written, so opening it must fail.
  const std::string missing = (dir_.Path() / "none.jpg").string();
  // a.tar.gz expects a message naming .gz, so only the last extension decides the format.
  const std::pair<std::string, std::string> cases[] = {
      {dir_.Write("a.tar.gz", {1}),
       "{\"error\": \"EInvalidGraphic\", \"message\": \"拡張子 .gz の画像形式は処理できません\"}\n"},
      {missing, "{\"error\": \"EFOpenError\", \"message\": \"ファイル " + missing + " は開けません\"}\n"},
      {dir_.Write("bad.bmp", {'B', 'M'}),
       "{\"error\": \"EInvalidGraphic\", \"message\": \"ビットマップイメージが不正です\"}\n"},
  };
  for (const auto& [file, output] : cases) {
    const TRun run = RunTool("info " + Quoted(file));
    EXPECT_EQ(run.Status, 1) << file;
    EXPECT_EQ(run.Output, output);
  }
  // These two bytes are not valid UTF-8. The expected output shows each of them as an escaped
  // U+FFFD inside the JSON message.
  const std::string odd_name = (dir_.Path() / "\xff\xfe.jpg").string();
  const TRun odd = RunTool("info " + Quoted(odd_name));
  EXPECT_EQ(odd.Status, 1);
  EXPECT_NE(odd.Output.find("\\ufffd\\ufffd.jpg は開けません"), std::string::npos) << odd.Output;

  // 300 x 300 inches: 28800 pixels a side, too many to draw.
  const std::string pam = (dir_.Path() / "m.pam").string();
  const TRun metafile =
      RunTool("decode " + Quoted(dir_.Write("m.wmf", test::PlaceableMetafile(0, 0, 300, 300, 1))) + " " + Quoted(pam));
  EXPECT_EQ(metafile.Status, 1);
  EXPECT_EQ(metafile.Output,
            "{\"error\": \"EOutOfResources\", \"message\": \"ビットマップが大きすぎます (28800 x 28800)\"}\n");

  // Missing arguments are usage errors, with status 2, kept apart from status 1 for work that
  // failed.
  EXPECT_EQ(RunTool("").Status, 2);
  EXPECT_EQ(RunTool("decode only-one-argument").Status, 2);
}

TEST_F(PictureTool, PngPicturesShowTheirFieldsAndAlpha) {
  const std::string png = dir_.Write("small.png", SmallPngFile());
  const TRun info = RunTool("info " + Quoted(png));
  EXPECT_EQ(info.Status, 0);
  // The comment is reported with "\r\n" added, and bitDepth reads 24 even though the rows carry
  // four channels; the alpha shows up separately as hasAlpha.
  for (const char* field : {"\"class\": \"TGLDPNG\", \"width\": 2, \"height\": 1", "\"hasAlpha\": true",
                            "\"comment\": \"hello\\r\\n\"", "\"bitDepth\": 24"})
    EXPECT_NE(info.Output.find(field), std::string::npos) << field << " in " << info.Output;

  const std::string pam = (dir_.Path() / "small.pam").string();
  ASSERT_EQ(RunTool("decode " + Quoted(png) + " " + Quoted(pam)).Status, 0);
  const std::vector<std::uint8_t> bytes = test::ReadFileBytes(pam);
  // The last 8 bytes are the two RGBA pixels. The second keeps its alpha of 0 instead of being
  // made opaque.
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 8, bytes.end()),
            (std::vector<std::uint8_t>{10, 20, 30, 255, 40, 50, 60, 0}));
}

TEST_F(PictureTool, DecodeWritesRgbaPixels) {
  const std::string pam = (dir_.Path() / "small.pam").string();
  const TRun run = RunTool("decode " + Quoted(dir_.Write("small.bmp", SmallBitmapFile())) + " " + Quoted(pam));
  ASSERT_EQ(run.Status, 0) << run.Output;
  const std::string header = "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  const std::vector<std::uint8_t> bytes = test::ReadFileBytes(pam);
  // Size is the header plus 3 × 2 pixels × 4 bytes, that is 24 bytes.
  ASSERT_EQ(bytes.size(), header.size() + 3 * 2 * 4);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + header.size()), header);
  const std::uint8_t* pixel = bytes.data() + header.size();
  // Decoded rows run top-down, so y = 0 here is the row stored last in the bottom-up file. The
  // stored blue, green, red order comes out as red, green, blue with alpha 255.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x, pixel += 4)
      EXPECT_EQ(std::vector<std::uint8_t>(pixel, pixel + 4),
                (std::vector<std::uint8_t>{std::uint8_t(10 * x), std::uint8_t(100 * y), 200, 255}));
}

// --- convert ---

using test::TBytes;

// RowFilters relies on these sizes to know each row's length and the number of rows.
constexpr int kNoiseWidth = 32;
constexpr int kNoiseHeight = 24;

// A 24-bit bitmap file whose pixel (x, y) is Color(x, y) as 0xRRGGBB.
template <class TColorOf>
TBytes Bitmap24File(int Width, int Height, TColorOf Color) {
  test::TPixelRows rows(Height, std::vector<std::uint32_t>(Width));
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) rows[y][x] = Color(x, y);
  test::TBmpLayout layout;
  layout.Width = Width;
  layout.Height = Height;
  layout.Pixels = test::PackRows(24, rows);
  return test::BuildBmp(layout);
}

// Repeatable values that look random, so the pixels hardly compress.
std::uint32_t Noise(int X, int Y) {
  // Only integer multiply, xor and shift are used, so the same (X, Y) always gives the same value
  // on every run.
  std::uint32_t value = std::uint32_t(X) * 2654435761u ^ std::uint32_t(Y) * 40503u;
  value ^= value >> 13;
  value *= 0x5BD1E995u;
  return value ^ value >> 15;
}

TBytes ColourNoiseBitmap() {
  return Bitmap24File(kNoiseWidth, kNoiseHeight, [](int X, int Y) { return Noise(X, Y) & 0xFFFFFF; });
}

TBytes GreyNoiseBitmap() {
  // Multiplying the low byte by 0x010101 copies it into all three channels; for example 0x3A gives
  // 0x3A3A3A. The picture is therefore grey, and --grayscale can store one channel without loss.
  return Bitmap24File(kNoiseWidth, kNoiseHeight, [](int X, int Y) { return (Noise(X, Y) & 0xFF) * 0x010101; });
}

// A 16 x 16 bitmap of 8 bits whose pixels use each of 256 distinct palette
// colours once.
TBytes PaletteBitmap() {
  constexpr int kSide = 16;
  test::TBmpLayout layout;
  layout.Width = layout.Height = kSide;
  layout.BitCount = 8;
  // Entries differ in their first byte i, so all 256 are distinct. The pixel index y * 16 + x then
  // uses each entry exactly once.
  for (int i = 0; i < 256; ++i)
    layout.Palette.push_back({std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7), 0});
  test::TPixelRows rows(kSide, std::vector<std::uint32_t>(kSide));
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) rows[y][x] = std::uint32_t(y * kSide + x);
  layout.Pixels = test::PackRows(8, rows);
  return test::BuildBmp(layout);
}

// A 16 x 16 icon of 24 bits whose mask makes the pixels of every third
// column transparent.
TBytes MaskedIconFile() {
  constexpr int kSide = 16, kTransparentEvery = 3;
  test::TPixelRows colours(kSide, std::vector<std::uint32_t>(kSide)), mask = colours;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      colours[y][x] = Noise(x, y) & 0xFFFFFF;
      // The mask is 1 on columns 0, 3, …, 15, which is six of the sixteen columns.
      mask[y][x] = x % kTransparentEvery == 0;
    }
  test::TBmpLayout layout;
  layout.Width = layout.Height = kSide;
  layout.Pixels = test::PackRows(24, colours);
  test::TIcoImage image;
  image.EntryWidth = image.EntryHeight = kSide;
  image.Data = test::IconDib(layout, mask);
  return test::BuildIco({image});
}

// A placeable metafile of 40 x 20 pixels (at 96 per inch): a red rectangle
// without outline on the left half; on the right half a white bitmap ANDed
// onto whatever lies there, which changes nothing.
TBytes TwoHalvesMetafile() {
  using test::Join, test::Long, test::Words;
  constexpr std::uint32_t kSrcAnd = 0x008800C6;
  constexpr int kNullPen = 5;
  test::TBmpLayout white;
  white.Width = white.Height = 1;
  white.Pixels = test::PackRows(24, {{0xFFFFFF}});
  // SelectObject 0 and 1 refer to the pen and the brush in the order they were created. The
  // rectangle is therefore filled red with no border, and the white DIB is then stretched over the
  // right half.
  return test::TWmfBuilder()
      .Add(test::wmfCreatePenIndirect, Join({Words({kNullPen, 0, 0}), Long(0)}))
      .Add(test::wmfSelectObject, Words({0}))
      .Add(test::wmfCreateBrushIndirect, Join({Words({0}), Long(std::uint32_t(RGBColor(255, 0, 0))), Words({0})}))
      .Add(test::wmfSelectObject, Words({1}))
      .Add(test::wmfRectangle, Words({20, 20, 0, 0}))  // bottom, right, top, left
      // Operation, source height, width, y, x, destination height, width, y, x.
      .Add(test::wmfDibStretchBlt,
           Join({Long(kSrcAnd), Words({1, 1, 0, 0, 20, 20, 0, 20}), test::Padded(test::BuildDib(white))}))
      .PlaceableFile(Rect(0, 0, 40, 20), 96);
}

struct TPngChunk {
  std::string Type;
  TBytes Data;
};

std::uint32_t BigEndian32(const std::uint8_t* Bytes) {
  // PNG stores its lengths and CRCs most significant byte first.
  return std::uint32_t(Bytes[0]) << 24 | std::uint32_t(Bytes[1]) << 16 | std::uint32_t(Bytes[2]) << 8 | Bytes[3];
}

// The chunks of a PNG file in their order, up to the first that does not fit.
std::vector<TPngChunk> PngChunks(const TBytes& File) {
  constexpr std::size_t kSignatureBytes = 8, kChunkFrameBytes = 12;  // length, type, CRC
  std::vector<TPngChunk> chunks;
  // The loop stops once fewer than 12 bytes remain. CRCs are never checked.
  for (std::size_t at = kSignatureBytes; at + kChunkFrameBytes <= File.size();) {
    const std::size_t length = BigEndian32(&File[at]);
    // The test is written as a subtraction so that adding a huge length cannot overflow. A chunk
    // that runs past the file's end ends the list there.
    if (length > File.size() - at - kChunkFrameBytes) break;
    const auto data = File.begin() + static_cast<std::ptrdiff_t>(at + 8);
    chunks.push_back({std::string(File.begin() + static_cast<std::ptrdiff_t>(at + 4), data),
                      TBytes(data, data + static_cast<std::ptrdiff_t>(length))});
    at += kChunkFrameBytes + length;
  }
  return chunks;
}

struct TRgbaPixels {
  int Width = 0;
  int Height = 0;
  TBytes Pixels;  // red, green, blue, alpha, rows top-down
  // Defaulted equality compares the sizes and every byte. An empty result from a failed read
  // therefore equals only another empty result.
  friend bool operator==(const TRgbaPixels&, const TRgbaPixels&) = default;
};

// libpng's reading of a PNG file as 8-bit RGBA; empty when libpng refuses it.
TRgbaPixels ReadPngWithLibpng(const std::string& Path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, Path.c_str())) return {};
  // The format is set after the header is read, so libpng converts any colour type, palette or
  // grey included, to 4 bytes per pixel. A row stride of 0 means packed rows.
  image.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE uses the format just set, which gives width × height × 4 bytes.
  TRgbaPixels pixels{int(image.width), int(image.height), TBytes(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, pixels.Pixels.data(), 0, nullptr)) return {};
  return pixels;
}

// The pixels the tool's decode command gives for a picture.
TRgbaPixels DecodedPixels(const std::string& Input, const test::TempDir& Dir, const std::string& Options = "") {
  const std::string pam = (Dir.Path() / "decoded.pam").string();
  const TRun run = RunTool("decode " + Quoted(Input) + " " + Quoted(pam) + " " + Options);
  // EXPECT rather than ASSERT, because this function returns a value. A failed run shows up as an
  // empty or mismatched result instead.
  EXPECT_EQ(run.Status, 0) << run.Output;
  const TBytes bytes = test::ReadFileBytes(pam);
  // Removing the PAM keeps later FileNamesIn checks down to the test's own inputs.
  std::filesystem::remove(pam);
  const std::string text(bytes.begin(), bytes.end());
  const std::string end_of_header = "ENDHDR\n";
  TRgbaPixels pixels;
  const std::size_t start = text.find(end_of_header);
  // Only WIDTH and HEIGHT are parsed. DEPTH and the rest are not checked, and the pixels are taken
  // as everything after ENDHDR.
  if (std::sscanf(text.c_str(), "P7\nWIDTH %d\nHEIGHT %d", &pixels.Width, &pixels.Height) != 2 ||
      start == std::string::npos)
    return {};
  pixels.Pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start + end_of_header.size()), bytes.end());
  return pixels;
}

std::set<std::string> FileNamesIn(const std::filesystem::path& Folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Folder)) names.insert(entry.path().filename());
  return names;
}

// Offsets within IHDR's data: 4 bytes of width, 4 of height, then bit depth at 8, colour type at 9
// and interlace at 12.
constexpr std::size_t kIhdrColourType = 9, kIhdrInterlace = 12;

TEST_F(PictureTool, ConvertKeepsThePixelsOfEachPictureType) {
  const struct {
    std::string Input;
    int ColourType;
    bool HasComment;
  } cases[] = {
      {dir_.Write("colour.bmp", ColourNoiseBitmap()), 2, false},
      {dir_.Write("palette.bmp", PaletteBitmap()), 3, false},
      {std::string(DOV_SAMPLES) + "/sunset.jpg", 2, false},
      {dir_.Write("alpha.png", SmallPngFile()), 6, true},  // its alpha mask and comment go along
      {dir_.Write("masked.ico", MaskedIconFile()), 6, false},
      {dir_.Write("halves.wmf", TwoHalvesMetafile()), 6, false},  // transparent where it draws nothing
  };
  const std::string output = (dir_.Path() / "out.png").string();
  const std::string comment = std::string("Comment") + '\0' + "hello";
  for (const auto& [input, colour_type, has_comment] : cases) {
    SCOPED_TRACE(input);
    const TRun run = RunTool("convert " + Quoted(input) + " " + Quoted(output));
    ASSERT_EQ(run.Status, 0) << run.Output;
    // The reference is the tool's own decode, so the check is that convert loses nothing compared
    // with decode, for every picture type.
    const TRgbaPixels expected = DecodedPixels(input, dir_);
    ASSERT_GT(expected.Width, 0);
    EXPECT_TRUE(ReadPngWithLibpng(output) == expected);
    const TBytes file = test::ReadFileBytes(output);
    // "bytes" must equal the size of the file that was actually written.
    EXPECT_EQ(run.Output, "{\"width\": " + std::to_string(expected.Width) + ", \"height\": " +
                              std::to_string(expected.Height) + ", \"bytes\": " + std::to_string(file.size()) + "}\n");
    const std::vector<TPngChunk> chunks = PngChunks(file);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks[0].Type, "IHDR");
    EXPECT_EQ(chunks[0].Data.at(kIhdrColourType), colour_type);
    EXPECT_EQ(std::any_of(chunks.begin(), chunks.end(),
                          [&](const TPngChunk& Chunk) {
                            // Only the start is matched, because the tool may change the text
                            // after the keyword, as the info output's added "\r\n" shows.
                            return Chunk.Type == "tEXt" &&
                                   std::string(Chunk.Data.begin(), Chunk.Data.end()).starts_with(comment);
                          }),
              has_comment);
  }
}

TEST_F(PictureTool, DecodeDrawsMetafilesAtTheirOwnSizeOrTheGivenOne) {
  const std::string input = dir_.Write("halves.wmf", TwoHalvesMetafile());
  const struct {
    std::string Options;
    int Width, Height;
  } cases[] = {{"", 40, 20}, {"--size 80x40", 80, 40}, {"--size 16x8", 16, 8}};
  for (const auto& [options, width, height] : cases) {
    SCOPED_TRACE(options);
    const TRgbaPixels pixels = DecodedPixels(input, dir_, options);
    ASSERT_EQ(pixels.Width, width);
    ASSERT_EQ(pixels.Height, height);
    ASSERT_EQ(pixels.Pixels.size(), std::size_t(width * height * 4));
    auto at = [&](int X, int Y) {
      const auto pixel = pixels.Pixels.begin() + 4 * (Y * width + X);
      return TBytes(pixel, pixel + 4);
    };
    // Width / 8 falls in the red left half and 7 / 8 in the untouched right half at any size; for
    // 16 × 8 these are (2, 4) and (14, 4).
    EXPECT_EQ(at(width / 8, height / 2), (TBytes{255, 0, 0, 255}));
    EXPECT_EQ(at(width * 7 / 8, height / 2)[3], 0) << "left alone, so transparent";
  }
}

TEST_F(PictureTool, DecodeRefusesSizesItCannotDraw) {
  const std::string metafile = Quoted(dir_.Write("halves.wmf", TwoHalvesMetafile()));
  const std::string output = Quoted((dir_.Path() / "out.pam").string());
  // Each case must be a usage error: a zero or negative size, a missing part, a side over 32767, a
  // repeated option, an unknown option, a missing output name, or a size given for a bitmap.
  const std::string usage_cases[] = {
      "decode " + metafile + " " + output + " --size 0x10",
      "decode " + metafile + " " + output + " --size 10",
      "decode " + metafile + " " + output + " --size 10x",
      "decode " + metafile + " " + output + " --size x10",
      "decode " + metafile + " " + output + " --size 10x-3",
      "decode " + metafile + " " + output + " --size 32768x10",
      "decode " + metafile + " " + output + " --size 10x10 --size 20x20",
      "decode " + metafile + " " + output + " --size",
      "decode " + metafile + " " + output + " --scale 10x10",
      "decode " + metafile + " --size 10x10",
      // Other pictures have pixels of their own and take no size.
      "decode " + Quoted(dir_.Write("small.bmp", SmallBitmapFile())) + " " + output + " --size 10x10",
  };
  for (const std::string& arguments : usage_cases) {
    const TRun run = RunTool(arguments);
    EXPECT_EQ(run.Status, 2) << arguments;
    EXPECT_EQ(run.Output, "") << arguments;
  }
  // 32767 passes the argument check but fails when drawing, so the status is 1 rather than 2.
  const TRun huge = RunTool("decode " + metafile + " " + output + " --size 32767x32767");
  EXPECT_EQ(huge.Status, 1);
  EXPECT_EQ(huge.Output,
            "{\"error\": \"EOutOfResources\", \"message\": \"ビットマップが大きすぎます (32767 x 32767)\"}\n");
  // Neither the usage cases nor the failed draw may leave out.pam behind.
  EXPECT_EQ(FileNamesIn(dir_.Path()), (std::set<std::string>{"halves.wmf", "small.bmp"}));
}

// The filter type byte of every row of a non-interlaced image whose rows
// hold RowBytes bytes after their filter byte; empty when the data does not
// inflate to exactly those rows.
std::vector<int> RowFilters(const std::vector<TPngChunk>& Chunks, std::size_t RowBytes, int Height) {
  TBytes compressed;
  for (const TPngChunk& chunk : Chunks)
    if (chunk.Type == "IDAT") compressed.insert(compressed.end(), chunk.Data.begin(), chunk.Data.end());
  // For the 32 × 24 colour noise, exact rows total 97 × 24 = 2328 bytes. A longer stream either
  // fails with Z_BUF_ERROR or fills the extra byte, and both are rejected.
  TBytes rows((RowBytes + 1) * Height + 1);  // one byte more, to see a stream that runs on
  uLongf size = rows.size();
  if (::uncompress(rows.data(), &size, compressed.data(), compressed.size()) != Z_OK || size != rows.size() - 1)
    return {};
  std::vector<int> filters;
  // Each row starts with its filter type byte.
  for (int y = 0; y < Height; ++y) filters.push_back(rows[y * (RowBytes + 1)]);
  return filters;
}

TEST_F(PictureTool, ConvertOptionsReachTheFile) {
  constexpr int kAnyFilter = -1;
  // 32 × 24 noise is at most 2328 bytes before compression, so every case without --idat-size
  // produces a single IDAT.
  constexpr std::size_t kDefaultIDAT = 32768;
  // FLEVEL, the top two bits of the zlib header's second byte: 0 for levels
  // 0 and 1, 1 for 2 to 5, 2 for 6 (zlib's default), 3 for 7 to 9.
  const struct {
    std::string Arguments;
    bool GreyInput;
    int Interlace;
    int ColourType;
    // This is every row's filter type, or kAnyFilter where the rows may mix. --filter N for N from
    // 1 to 5 expects type N - 1. --filter 0 and interlacing leave it open; RowFilters reads rows
    // only as non-interlaced.
    int RowFilter;
    int LevelBits;
    std::size_t IDATSize;
  } cases[] = {
      {"", false, 0, 2, 0, 2, kDefaultIDAT},
      {"--filter 0", false, 0, 2, kAnyFilter, 2, kDefaultIDAT},
      {"--filter 1", false, 0, 2, 0, 2, kDefaultIDAT},
      {"--filter 2", false, 0, 2, 1, 2, kDefaultIDAT},
      {"--filter 3", false, 0, 2, 2, 2, kDefaultIDAT},
      {"--filter 4", false, 0, 2, 3, 2, kDefaultIDAT},
      {"--filter 5", false, 0, 2, 4, 2, kDefaultIDAT},
      {"--level 0", false, 0, 2, 0, 0, kDefaultIDAT},
      {"--level 5", false, 0, 2, 0, 1, kDefaultIDAT},
      {"--level 9", false, 0, 2, 0, 3, kDefaultIDAT},
      {"--level -1", false, 0, 2, 0, 2, kDefaultIDAT},
      {"--interlace", false, 1, 2, kAnyFilter, 2, kDefaultIDAT},
      {"--grayscale", true, 0, 0, 0, 2, kDefaultIDAT},
      {"--idat-size 300", false, 0, 2, 0, 2, 300},
      {"--idat-size 256 --interlace --grayscale --level 9 --filter 5", true, 1, 0, kAnyFilter, 3, 256},
  };
  const std::string colour = dir_.Write("colour.bmp", ColourNoiseBitmap());
  const std::string grey = dir_.Write("grey.bmp", GreyNoiseBitmap());
  const TRgbaPixels colour_pixels = DecodedPixels(colour, dir_), grey_pixels = DecodedPixels(grey, dir_);
  const std::string output = (dir_.Path() / "out.png").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arguments);
    const std::string input = c.GreyInput ? grey : colour;
    const TRun run = RunTool("convert " + Quoted(input) + " " + Quoted(output) + " " + c.Arguments);
    ASSERT_EQ(run.Status, 0) << run.Output;
    // libpng expands grey output back to RGBA, so it can be compared with the decode of the grey
    // input.
    EXPECT_TRUE(ReadPngWithLibpng(output) == (c.GreyInput ? grey_pixels : colour_pixels));

    const std::vector<TPngChunk> chunks = PngChunks(test::ReadFileBytes(output));
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks[0].Data.at(kIhdrColourType), c.ColourType);
    EXPECT_EQ(chunks[0].Data.at(kIhdrInterlace), c.Interlace);
    std::vector<std::size_t> idat_sizes;
    for (const TPngChunk& chunk : chunks)
      if (chunk.Type == "IDAT") idat_sizes.push_back(chunk.Data.size());
    ASSERT_FALSE(idat_sizes.empty());
    std::size_t total = 0;
    for (std::size_t i = 0; i < idat_sizes.size(); ++i) {
      total += idat_sizes[i];
      if (i + 1 < idat_sizes.size()) {
        EXPECT_EQ(idat_sizes[i], c.IDATSize) << "IDAT " << i;
      }
    }
    // For example, 700 bytes split at 300 gives ⌈700 / 300⌉ = 3 chunks: 300, 300 and 100.
    EXPECT_EQ(idat_sizes.size(), (total + c.IDATSize - 1) / c.IDATSize);  // the last one holds the rest
    const std::vector<std::uint8_t>& first_idat =
        std::find_if(chunks.begin(), chunks.end(), [](const TPngChunk& Chunk) { return Chunk.Type == "IDAT"; })->Data;
    ASSERT_GE(first_idat.size(), 2u);
    // These are the two top bits of the second zlib header byte.
    EXPECT_EQ(first_idat[1] >> 6, c.LevelBits);
    if (c.RowFilter != kAnyFilter) {
      // One byte per pixel for grey (type 0) and three for RGB (type 2); for example 32 × 3 = 96
      // bytes.
      const std::size_t row_bytes = kNoiseWidth * (c.ColourType == 0 ? 1 : 3);
      EXPECT_EQ(RowFilters(chunks, row_bytes, kNoiseHeight), std::vector<int>(kNoiseHeight, c.RowFilter));
    }
  }
}

TEST_F(PictureTool, ConvertRefusesBadArgumentsWithTheUsage) {
  const std::string input = Quoted(dir_.Write("colour.bmp", ColourNoiseBitmap()));
  const std::string output = Quoted((dir_.Path() / "out.png").string());
  const std::string cases[] = {
      "convert " + input,
      "convert " + input + " " + output + " " + output,
      "convert " + input + " " + output + " --filter 6",
      "convert " + input + " " + output + " --filter -1",
      "convert " + input + " " + output + " --filter up",
      "convert " + input + " " + output + " --level 10",
      "convert " + input + " " + output + " --level -2",
      "convert " + input + " " + output + " --level 6.5",
      "convert " + input + " " + output + " --idat-size",
      "convert " + input + " " + output + " --idat-size 4k",
      "convert " + input + " " + output + " --idat-size 99999999999",
      "convert " + input + " " + output + " --interlace=1",
      "convert " + input + " " + output + " --quality 9",
  };
  for (const std::string& arguments : cases) {
    const TRun run = RunTool(arguments);
    EXPECT_EQ(run.Status, 2) << arguments;
    EXPECT_EQ(run.Output, "") << arguments;
  }
  // Bad arguments must leave no output file, not even an empty one.
  EXPECT_EQ(FileNamesIn(dir_.Path()), std::set<std::string>{"colour.bmp"});
}

TEST_F(PictureTool, ConvertFailuresLeaveNoOutputBehind) {
  const std::string colour = dir_.Write("colour.bmp", ColourNoiseBitmap());
  const std::string output = (dir_.Path() / "out.png").string();
  const std::string missing = (dir_.Path() / "none.bmp").string();
  const std::string unwritable = (dir_.Path() / "no-folder" / "out.png").string();
  // 255 and 100001 lie just outside the bounds the message names, and both give this same text.
  const std::string idat_size_error =
      "{\"error\": \"EGLDPNG\", \"message\": \"Write PNG Param: Err IDAT Size(min:256  max:100000)\"}\n";
  const struct {
    std::string Arguments;
    std::string Output;
  } cases[] = {
      {Quoted(missing) + " " + Quoted(output),
       "{\"error\": \"EFOpenError\", \"message\": \"ファイル " + missing + " は開けません\"}\n"},
      {Quoted(dir_.Write("bad.bmp", {'B', 'M'})) + " " + Quoted(output),
       "{\"error\": \"EInvalidGraphic\", \"message\": \"ビットマップイメージが不正です\"}\n"},
      {Quoted(dir_.Write("m.wmf", test::PlaceableMetafile(0, 0, 300, 300, 1))) + " " + Quoted(output),
       "{\"error\": \"EOutOfResources\", \"message\": \"ビットマップが大きすぎます (28800 x 28800)\"}\n"},
      {Quoted(colour) + " " + Quoted(unwritable),
       "{\"error\": \"EFCreateError\", \"message\": \"ファイル " + unwritable + " を作成できません\"}\n"},
      {Quoted(colour) + " " + Quoted(output) + " --idat-size 255", idat_size_error},
      {Quoted(colour) + " " + Quoted(output) + " --idat-size 100001", idat_size_error},
  };
  // This is the folder's contents before any case runs. After each failure, the folder must hold
  // exactly these names again.
  const std::set<std::string> inputs = FileNamesIn(dir_.Path());
  for (const auto& [arguments, error] : cases) {
    const TRun run = RunTool("convert " + arguments);
    EXPECT_EQ(run.Status, 1) << arguments;
    EXPECT_EQ(run.Output, error);
    EXPECT_EQ(FileNamesIn(dir_.Path()), inputs) << arguments;
  }

  // A file of that name from before stays as it was.
  const std::string before = dir_.Write("out.png", {'o', 'l', 'd'});
  // An IDAT size of 1 is refused, and the old file of the same name is left with its contents
  // unchanged.
  EXPECT_EQ(RunTool("convert " + Quoted(colour) + " " + Quoted(before) + " --idat-size 1").Output, idat_size_error);
  EXPECT_EQ(test::ReadFileBytes(before), (TBytes{'o', 'l', 'd'}));
  std::filesystem::remove(before);

  // A write that fails half-way, as on a full disk.
  constexpr rlim_t kWritableBytes = 1000;  // far less than the noise compresses to
  TRun cut_short;
  {
    // The limit is scoped to this block, so it covers only this one run and is lifted before the
    // checks.
    const test::FileSizeLimit limit(kWritableBytes);
    cut_short = RunTool("convert " + Quoted(colour) + " " + Quoted(output));
  }
  EXPECT_EQ(cut_short.Status, 1);
  EXPECT_EQ(cut_short.Output, "{\"error\": \"EWriteError\", \"message\": \"ストリームへの書き込みエラー\"}\n");
  // The partly written out.png must be gone as well.
  EXPECT_EQ(FileNamesIn(dir_.Path()), inputs);
}

}  // namespace
}  // namespace dov
