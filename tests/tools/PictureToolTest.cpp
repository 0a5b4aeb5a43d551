#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/MetafileBuilder.h"
#include "tests/support/TestSupport.h"

namespace dov {
namespace {

struct TRun {
  int Status = -1;
  std::string Output;
};

std::string Quoted(const std::string& Text) { return "'" + Text + "'"; }

TRun RunTool(const std::string& Arguments) {
  TRun run;
  FILE* pipe = ::popen((Quoted(DOV_PICTURE_TOOL) + " " + Arguments + " 2>/dev/null").c_str(), "r");
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.Output.append(buffer, n);
  const int status = ::pclose(pipe);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A 3 x 2 bitmap file, 24 bits, bottom-up rows, pixel (x, y) = red 10x, green 100y, blue 200.
std::vector<std::uint8_t> SmallBitmapFile() {
  std::vector<std::uint8_t> file = {'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
                                    40,  0,   0,  0, 3, 0, 0, 0, 2, 0, 0,  0, 1, 0, 24, 0};
  file.resize(54);
  for (int y = 1; y >= 0; --y) {
    for (int x = 0; x < 3; ++x) file.insert(file.end(), {200, std::uint8_t(100 * y), std::uint8_t(10 * x)});
    file.insert(file.end(), 3, 0);
  }
  return file;
}

// A 2 x 1 PNG, colour with alpha: (10, 20, 30, 255) and (40, 50, 60, 0),
// with a comment.
std::vector<std::uint8_t> SmallPngFile() {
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
  chunk(file, "IHDR", {0, 0, 0, 2, 0, 0, 0, 1, 8, 6, 0, 0, 0});
  const std::string comment = std::string("Comment") + '\0' + "hello";
  chunk(file, "tEXt", std::vector<std::uint8_t>(comment.begin(), comment.end()));
  const std::uint8_t row[] = {0, 10, 20, 30, 255, 40, 50, 60, 0};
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

  const TRun metafile = RunTool("info " + Quoted(dir_.Write("m.wmf", test::PlaceableMetafile(0, 0, 192, 96, 96))));
  EXPECT_EQ(metafile.Status, 0);
  EXPECT_NE(metafile.Output.find("\"class\": \"TMetafile\", \"width\": 192, \"height\": 96"), std::string::npos)
      << metafile.Output;
  EXPECT_NE(metafile.Output.find("\"enhanced\": false, \"mmWidth\": 5080"), std::string::npos) << metafile.Output;
}

TEST_F(PictureTool, FailuresPrintTheErrorAndExitWithOne) {
  const std::string missing = (dir_.Path() / "none.jpg").string();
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
  const std::string odd_name = (dir_.Path() / "\xff\xfe.jpg").string();
  const TRun odd = RunTool("info " + Quoted(odd_name));
  EXPECT_EQ(odd.Status, 1);
  EXPECT_NE(odd.Output.find("\\ufffd\\ufffd.jpg は開けません"), std::string::npos) << odd.Output;

  const std::string pam = (dir_.Path() / "m.pam").string();
  const TRun metafile =
      RunTool("decode " + Quoted(dir_.Write("m.wmf", test::PlaceableMetafile(0, 0, 96, 96, 96))) + " " + Quoted(pam));
  EXPECT_EQ(metafile.Status, 1);
  EXPECT_EQ(metafile.Output,
            "{\"error\": \"EInvalidGraphicOperation\", \"message\": \"メタファイルの描画にはまだ対応していません\"}\n");

  EXPECT_EQ(RunTool("").Status, 2);
  EXPECT_EQ(RunTool("decode only-one-argument").Status, 2);
}

TEST_F(PictureTool, PngPicturesShowTheirFieldsAndAlpha) {
  const std::string png = dir_.Write("small.png", SmallPngFile());
  const TRun info = RunTool("info " + Quoted(png));
  EXPECT_EQ(info.Status, 0);
  for (const char* field : {"\"class\": \"TGLDPNG\", \"width\": 2, \"height\": 1", "\"hasAlpha\": true",
                            "\"comment\": \"hello\\r\\n\"", "\"bitDepth\": 24"})
    EXPECT_NE(info.Output.find(field), std::string::npos) << field << " in " << info.Output;

  const std::string pam = (dir_.Path() / "small.pam").string();
  ASSERT_EQ(RunTool("decode " + Quoted(png) + " " + Quoted(pam)).Status, 0);
  const std::vector<std::uint8_t> bytes = test::ReadFileBytes(pam);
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
  ASSERT_EQ(bytes.size(), header.size() + 3 * 2 * 4);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + header.size()), header);
  const std::uint8_t* pixel = bytes.data() + header.size();
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x, pixel += 4)
      EXPECT_EQ(std::vector<std::uint8_t>(pixel, pixel + 4),
                (std::vector<std::uint8_t>{std::uint8_t(10 * x), std::uint8_t(100 * y), 200, 255}));
}

}  // namespace
}  // namespace dov
