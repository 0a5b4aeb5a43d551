/*
 * Tests TJPEGImage against a plain libjpeg decode of the same generated files over a range of
 * scale, depth, speed and greyscale settings, with and without progressive display. It also checks
 * loading through the picture registry by file name, how damaged, oversized or unshowable data is
 * refused, and sharing, converting, progress reports, reuse of freed bitmap memory and unit
 * registration. Loading only stores the data and reads the header; decoding happens on the first
 * Bitmap() call, and several tests depend on that split. Global test hooks for the bitmap size
 * limit and the progress interval are set through small RAII helpers, so each test's changes are
 * undone on exit.
 */
#include <gtest/gtest.h>

#include "imaging/jpeg/JPEG.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "imaging/Errors.h"
#include "imaging/Messages.h"
#include "imaging/Picture.h"
#include "imaging/PictureFormats.h"
#include "imaging/Screen.h"
#include "imaging/Streams.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TestSupport.h"

namespace dov {
namespace {

using test::MakeJpeg;
using test::TJpegColor;
using test::TJpegRecipe;
using test::TReferenceSettings;

// Any denominator other than 2, 4 or 8, including 0 and 1, means full size.
TJPEGScale ScaleOf(unsigned Denominator) {
  switch (Denominator) {
    case 2:
      return TJPEGScale::jsHalf;
    case 4:
      return TJPEGScale::jsQuarter;
    case 8:
      return TJPEGScale::jsEighth;
    default:
      return TJPEGScale::jsFullSize;
  }
}

// Gives the image the same choices the reference decode uses: BestSpeed off means best quality and
// EightBit off means 24-bit output.
void ApplyTo(TJPEGImage& Image, const TReferenceSettings& Settings) {
  Image.Settings.Scale = ScaleOf(Settings.ScaleDenominator);
  Image.Settings.Smoothing = Settings.Smoothing;
  Image.Settings.Performance = Settings.BestSpeed ? TJPEGPerformance::jpBestSpeed : TJPEGPerformance::jpBestQuality;
  Image.Settings.PixelFormat = Settings.EightBit ? TJPEGPixelFormat::jf8Bit : TJPEGPixelFormat::jf24Bit;
  Image.Settings.GrayscaleOutput = Settings.GrayscaleOutput;
}

// The stream is built over the vector's data, so Bytes must stay alive until LoadFromStream
// returns.
void Load(TJPEGImage& Image, const std::vector<std::uint8_t>& Bytes) {
  TCustomMemoryStream stream(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
  Image.LoadFromStream(stream);
}

// The message text expected for a libjpeg error code, compared with the message carried by EJPEG.
std::string ErrorText(int Code) { return Messages::JPEGError(Code); }

// Runs Call and answers the EJPEG message it raised, or "" when it raised none.
template <class Call>
std::string JPEGErrorOf(Call&& Body) {
  try {
    Body();
  } catch (const EJPEG& error) {
    return error.Message();
  }
  return {};
}

// Restores the size limit however a test ends.
struct TMaxBitmapBytes {
  // A value of 0 means the default limit, so the destructor's 0 puts the default back.
  explicit TMaxBitmapBytes(std::int64_t Bytes) { SetMaxBitmapBytesForTesting(Bytes); }
  ~TMaxBitmapBytes() { SetMaxBitmapBytesForTesting(0); }
};

struct TProgressInterval {
  // An interval of 0 reports progress at every opportunity. The destructor's -1 brings back the
  // usual interval, at which a quick decode reports only its start and end.
  explicit TProgressInterval(std::chrono::milliseconds Interval) { SetJPEGProgressIntervalForTesting(Interval); }
  ~TProgressInterval() { SetJPEGProgressIntervalForTesting(std::chrono::milliseconds(-1)); }
};

// --- decoding compared with a plain libjpeg decode ---

struct TDecodeCase {
  const char* Name;
  TJpegRecipe Recipe;
  TReferenceSettings Settings;
};

// Each case pairs a generated file with the reference decoder's settings; settings left out keep
// their defaults.
const TDecodeCase kDecodeCases[] = {
    {"Baseline", {300, 200}, {}},
    {"Progressive", {97, 61, TJpegColor::YCbCr, true}, {}},
    {"RestartMarkers", {123, 45, TJpegColor::YCbCr, false, 1}, {}},
    {"OnePixel", {1, 1}, {}},
    {"OddSizeHalfScale", {17, 9}, {.ScaleDenominator = 2}},
    {"Gray", {45, 31, TJpegColor::Gray}, {}},
    {"GrayProgressiveQuarter", {45, 31, TJpegColor::Gray, true}, {.ScaleDenominator = 4}},
    {"EightBitTwoPass", {64, 48, TJpegColor::YCbCr, true}, {.EightBit = true}},
    {"EightBitBestSpeed", {64, 48}, {.BestSpeed = true, .EightBit = true}},
    {"BestSpeedFullColour", {70, 50, TJpegColor::YCbCr, true, 2}, {.BestSpeed = true}},
    {"GrayscaleOutput", {50, 50, TJpegColor::YCbCr, true}, {.GrayscaleOutput = true}},
    {"EighthNoSmoothing", {101, 77, TJpegColor::YCbCr, true}, {.ScaleDenominator = 8, .Smoothing = false}},
};

// Makes gtest print only the case's name in failure messages and parameter listings.
void PrintTo(const TDecodeCase& Case, std::ostream* Out) { *Out << Case.Name; }

// The bool turns ProgressiveDisplay on, and the decoded pixels must match libjpeg whether it is on
// or off.
class JPEGDecode : public testing::TestWithParam<std::tuple<TDecodeCase, bool>> {};

TEST_P(JPEGDecode, MatchesLibjpegByteForByte) {
  const auto& [decode_case, progressive_display] = GetParam();
  const std::vector<std::uint8_t> jpeg = MakeJpeg(decode_case.Recipe);
  const test::TDecodedPicture expected = test::DecodeWithLibjpeg(jpeg, decode_case.Settings);

  TJPEGImage image;
  ApplyTo(image, decode_case.Settings);
  image.Settings.ProgressiveDisplay = progressive_display;
  Load(image, jpeg);
  // Data() keeps the stored frame size, while Width() and Height() below give the size at the
  // chosen scale.
  EXPECT_EQ(image.Data()->Width, decode_case.Recipe.Width);
  EXPECT_EQ(image.Data()->Height, decode_case.Recipe.Height);
  EXPECT_EQ(image.Grayscale(), decode_case.Recipe.Color == TJpegColor::Gray);
  EXPECT_EQ(image.ProgressiveEncoding(), decode_case.Recipe.Progressive);
  // Loading reads only the header; nothing is decoded until Bitmap() is called.
  EXPECT_FALSE(image.Decoded());
  EXPECT_EQ(image.Width(), expected.Width);  // the header's size at the scale
  EXPECT_EQ(image.Height(), expected.Height);

  const test::TDecodedPicture decoded = test::PictureOf(image.Bitmap());
  EXPECT_EQ(decoded.Width, expected.Width);
  EXPECT_EQ(decoded.Height, expected.Height);
  ASSERT_EQ(decoded.BitsPerPixel, expected.BitsPerPixel);
  // Comparing with == inside EXPECT_TRUE keeps a failure from printing every pixel.
  EXPECT_TRUE(decoded.Pixels == expected.Pixels);
  EXPECT_TRUE(decoded.Palette == expected.Palette);
  if (decoded.BitsPerPixel == 8) {
    // Any 8-bit result, whether from colour or grey input, has no more than 236 palette entries.
    EXPECT_LE(decoded.Palette.size(), 236u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, JPEGDecode, testing::Combine(testing::ValuesIn(kDecodeCases), testing::Bool()),
                         [](const auto& Info) {
                           // For example "Baseline" and "Baseline_ProgressiveDisplay".
                           return std::string(std::get<0>(Info.param).Name) +
                                  (std::get<1>(Info.param) ? "_ProgressiveDisplay" : "");
                         });

TEST(JPEGImage, GrayscalePictureHasAtMost236GrayLevels) {
  TJPEGImage image;
  Load(image, MakeJpeg({64, 64, TJpegColor::Gray}));
  const TBitmap& bitmap = image.Bitmap();
  ASSERT_EQ(bitmap.PixelFormat(), TPixelFormat::pf8bit);
  ASSERT_FALSE(bitmap.Palette().empty());
  EXPECT_LE(bitmap.Palette().size(), 236u);
  for (const TRGBQuad entry : bitmap.Palette()) {
    EXPECT_EQ(entry.Red, entry.Green);
    EXPECT_EQ(entry.Green, entry.Blue);
  }
}

// Loading starts at the stream's current position, past the four junk bytes, and the stored data
// is exactly the JPEG that follows. OnChange fires once per load.
TEST(JPEGImage, LoadsFromTheStreamPositionAndReportsAChange) {
  const std::vector<std::uint8_t> jpeg = MakeJpeg({20, 10});
  TMemoryStream stream;
  stream.WriteBuffer("junk", 4);
  stream.WriteBuffer(jpeg.data(), static_cast<std::int64_t>(jpeg.size()));
  stream.SetPosition(4);

  TJPEGImage image;
  int changes = 0;
  image.OnChange = [&changes](TObject*) { ++changes; };
  image.LoadFromStream(stream);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(image.Data()->Data, jpeg);
  EXPECT_EQ(image.Width(), 20);
  EXPECT_FALSE(image.Empty());

  // New data drops the decoded bitmap.
  image.Bitmap();
  ASSERT_TRUE(image.Decoded());
  Load(image, MakeJpeg({8, 6}));
  EXPECT_FALSE(image.Decoded());
  EXPECT_EQ(image.Bitmap().Width(), 8);
}

// --- files through the picture registry ---

class JPEGFile : public testing::Test {
 protected:
  TPictureFormats formats_;
  test::TempDir folder_;
  TPicture picture_;
};

// Upper, lower and mixed case extensions all select TJPEGImage, which then reads the real size.
TEST_F(JPEGFile, ExtensionIsMatchedWithoutRegardToCase) {
  for (const char* name : {"PHOTO.JPG", "photo.jpeg", "Photo.Jpg"}) {
    picture_.LoadPictureFile(folder_.Write(name, MakeJpeg({40, 30})));
    ASSERT_NE(dynamic_cast<TJPEGImage*>(picture_.Graphic()), nullptr) << name;
    EXPECT_EQ(picture_.Width(), 40);
    EXPECT_EQ(picture_.Height(), 30);
  }
}

// The .jpg name sends PNG bytes to the JPEG class, and the header read fails with JERR_NO_SOI. The
// picture keeps its earlier graphic object and its 12-pixel size.
TEST_F(JPEGFile, PngNamedJpgFailsAtLoadAndThePreviousPictureStays) {
  // A whole 1 x 1 PNG file.
  const std::vector<std::uint8_t> png = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00,
      0x0C, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0xC9,
      0xFE, 0x92, 0xEF, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  picture_.LoadPictureFile(folder_.Write("before.jpg", MakeJpeg({12, 12})));
  TGraphic* before = picture_.Graphic();

  const std::string name = folder_.Write("really-a.png.jpg", png);
  EXPECT_EQ(JPEGErrorOf([&] { picture_.LoadPictureFile(name); }), ErrorText(JERR_NO_SOI));
  EXPECT_EQ(picture_.Graphic(), before);
  EXPECT_EQ(picture_.Width(), 12);
}

// An empty file loads without error because no header is read yet. The first Bitmap() raises
// JERR_INPUT_EMPTY, and the failure is remembered: later calls raise nothing and return an empty
// bitmap.
TEST_F(JPEGFile, ZeroByteFileLoadsAndOnlyItsFirstDecodeFails) {
  picture_.LoadPictureFile(folder_.Write("empty.jpg", {}));
  auto* image = dynamic_cast<TJPEGImage*>(picture_.Graphic());
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(image->Empty());
  EXPECT_EQ(image->Width(), 0);

  EXPECT_EQ(JPEGErrorOf([&] { image->Bitmap(); }), ErrorText(JERR_INPUT_EMPTY));
  EXPECT_EQ(JPEGErrorOf([&] { image->Bitmap(); }), "");
  EXPECT_TRUE(image->Bitmap().Empty());
}

// --- damaged data ---

TEST(JPEGImage, TruncatedFileDecodesToFullSizeWithoutAnyMessage) {
  // Half of each file is cut away, and the expected pixels come from libjpeg decoding the same cut
  // bytes. The test requires no EJPEG and no text on stderr or stdout.
  for (const bool progressive : {false, true}) {
    std::vector<std::uint8_t> jpeg = MakeJpeg({160, 120, TJpegColor::YCbCr, progressive});
    jpeg.resize(jpeg.size() / 2);
    const test::TDecodedPicture expected = test::DecodeWithLibjpeg(jpeg, {});

    // Both streams are captured before the load, so any warning printed during the header read or
    // the decode shows up in printed.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    TJPEGImage image;
    std::string error = JPEGErrorOf([&] {
      Load(image, jpeg);
      image.Bitmap();
    });
    const std::string printed = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, "") << progressive;
    EXPECT_EQ(printed, "") << progressive;
    const test::TDecodedPicture decoded = test::PictureOf(image.Bitmap());
    EXPECT_EQ(decoded.Width, 160);
    EXPECT_EQ(decoded.Height, 120);
    EXPECT_TRUE(decoded.Pixels == expected.Pixels) << progressive;
  }
}

// Replaces the end-of-image marker with a second frame header.
std::vector<std::uint8_t> WithSecondFrameHeader(std::vector<std::uint8_t> Jpeg) {
  // Drops the final two bytes (the end-of-image marker), then appends the frame header and a new
  // end marker after it.
  Jpeg.resize(Jpeg.size() - 2);
  const std::uint8_t frame[] = {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00};
  Jpeg.insert(Jpeg.end(), std::begin(frame), std::end(frame));
  Jpeg.insert(Jpeg.end(), {0xFF, 0xD9});
  return Jpeg;
}

// Gives the second scan of a progressive file a spectral range libjpeg refuses.
std::vector<std::uint8_t> WithBadSecondScan(std::vector<std::uint8_t> Jpeg) {
  // The short-circuit means ++scans only counts positions that hold a scan marker; the loop stops
  // at the second one. The component count sits 4 bytes after the marker, behind the marker itself
  // and its 2-byte length. Each component takes 2 bytes, so at + 5 + 2 * components is the byte
  // after the component list, for example at + 11 with 3 components. A file with fewer than two
  // scans throws.
  int scans = 0;
  for (std::size_t at = 0; at + 1 < Jpeg.size(); ++at) {
    if (Jpeg[at] != 0xFF || Jpeg[at + 1] != 0xDA || ++scans < 2) continue;
    const std::size_t components = Jpeg[at + 4];
    Jpeg[at + 5 + 2 * components] = 60;  // Ss above Se
    return Jpeg;
  }
  throw std::runtime_error("no second scan");
}

// Repeats the last scan of a progressive file Count times.
std::vector<std::uint8_t> WithRepeatedLastScan(std::vector<std::uint8_t> Jpeg, int Count) {
  // Takes the last scan marker found, copies from it up to the final end marker, appends Count
  // copies, then puts the end marker back.
  std::size_t last_scan = 0;
  for (std::size_t at = 0; at + 1 < Jpeg.size(); ++at)
    if (Jpeg[at] == 0xFF && Jpeg[at + 1] == 0xDA) last_scan = at;
  const std::vector<std::uint8_t> scan(Jpeg.begin() + static_cast<std::ptrdiff_t>(last_scan), Jpeg.end() - 2);
  Jpeg.resize(Jpeg.size() - 2);
  for (int i = 0; i < Count; ++i) Jpeg.insert(Jpeg.end(), scan.begin(), scan.end());
  Jpeg.insert(Jpeg.end(), {0xFF, 0xD9});
  return Jpeg;
}

struct TBadDataCase {
  const char* Name;
  std::vector<std::uint8_t> Jpeg;
  int Code;
  // When true, the kept bitmap must equal a complete libjpeg decode of the undamaged file.
  bool RowsDecoded;  // the error comes after every row was read
};

// Every damaged file loads cleanly because only the header is read. The first Bitmap() raises the
// case's code, and later calls return the same bitmap object without raising.
TEST(JPEGImage, BadDataAfterTheHeaderFailsOnceAtFirstDecode) {
  const std::vector<std::uint8_t> good = MakeJpeg({48, 32});
  const std::vector<std::uint8_t> progressive = MakeJpeg({48, 32, TJpegColor::YCbCr, true});
  const TBadDataCase cases[] = {
      {"second frame header", WithSecondFrameHeader(good), JERR_SOF_DUPLICATE, true},
      {"bad progressive scan", WithBadSecondScan(progressive), JERR_BAD_PROGRESSION, false},
  };
  const test::TDecodedPicture complete = test::DecodeWithLibjpeg(good, {});
  for (const TBadDataCase& bad : cases) {
    for (const bool progressive_display : {false, true}) {
      SCOPED_TRACE(std::string(bad.Name) + (progressive_display ? " shown scan by scan" : ""));
      TJPEGImage image;
      image.Settings.ProgressiveDisplay = progressive_display;
      ASSERT_EQ(JPEGErrorOf([&] { Load(image, bad.Jpeg); }), "");
      EXPECT_EQ(JPEGErrorOf([&] { image.Bitmap(); }), ErrorText(bad.Code));
      const TBitmap* kept = &image.Bitmap();
      EXPECT_EQ(JPEGErrorOf([&] { image.Bitmap(); }), "");
      EXPECT_EQ(&image.Bitmap(), kept);
      if (bad.RowsDecoded) {
        EXPECT_TRUE(test::PictureOf(*kept).Pixels == complete.Pixels);
      }
    }
  }
}

TEST(JPEGImage, ManyScansOverALargePictureAreRefusedAtDecode) {
  // The scan budget follows the largest bitmap allowed: here 4 MiB, so one
  // million block visits.
  SetMaxBitmapBytesForTesting(4 << 20);
  // 48 x 32 has only 24 luma blocks of 8 x 8, so 600 repeated scans stay far under the budget.
  const auto small = WithRepeatedLastScan(MakeJpeg({48, 32, TJpegColor::YCbCr, true}), 600);
  // 4096 blocks: 600 scans would visit 2.4 million; the file stays small.
  const auto large = WithRepeatedLastScan(MakeJpeg({512, 512, TJpegColor::Gray, true, 0, /*Quality=*/5}), 600);
  // Keeping the file under 4 MiB shows the refusal comes from the scan count, not the file's size.
  ASSERT_LT(large.size(), 4u << 20);
  for (const bool progressive_display : {false, true}) {
    SCOPED_TRACE(progressive_display ? "shown scan by scan" : "shown at the end");
    TJPEGImage cheap;
    cheap.Settings.ProgressiveDisplay = progressive_display;
    Load(cheap, small);
    EXPECT_EQ(JPEGErrorOf([&] { cheap.Bitmap(); }), "");

    TJPEGImage costly;
    costly.Settings.ProgressiveDisplay = progressive_display;
    Load(costly, large);
    EXPECT_EQ(JPEGErrorOf([&] { costly.Bitmap(); }), ErrorText(JERR_BAD_PROGRESSION));
  }
  // 0 puts the default limit back.
  SetMaxBitmapBytesForTesting(0);
}

struct TRefusalCase {
  const char* Name;
  TJpegRecipe Recipe;
  int Width;
  int Height;
  std::int64_t MaxBitmapBytes;  // 0: the default limit
  TJPEGScale Scale;
  int Code;  // 0: loads
};

TEST(JPEGImage, PicturesTooLargeOrNotShowableAreRefusedAtLoad) {
  // At 1/8, the 60000 x 60000 header becomes 7500 x 7500 and loads. A side of 65535 is past
  // libjpeg's own size limit, so it is refused even at 1/8. With a 20 MiB limit (20,971,520
  // bytes), a 4000 x 4000 grey bitmap of 16,000,000 bytes fits, so the single-scan file loads
  // while the progressive one is refused. CMYK input is refused as a conversion that is not
  // implemented.
  const TRefusalCase cases[] = {
      {"huge colour header", {16, 16}, 60000, 60000, 0, TJPEGScale::jsFullSize, JERR_IMAGE_TOO_BIG},
      {"same header at 1/8", {16, 16}, 60000, 60000, 0, TJPEGScale::jsEighth, 0},
      {"past libjpeg's own limit", {16, 16}, 65535, 16, 0, TJPEGScale::jsEighth, JERR_IMAGE_TOO_BIG},
      {"progressive coefficients",
       {16, 16, TJpegColor::Gray, true},
       4000,
       4000,
       20 << 20,
       TJPEGScale::jsFullSize,
       JERR_IMAGE_TOO_BIG},
      {"same size in one scan", {16, 16, TJpegColor::Gray}, 4000, 4000, 20 << 20, TJPEGScale::jsFullSize, 0},
      {"CMYK", {16, 16, TJpegColor::Cmyk}, 16, 16, 0, TJPEGScale::jsFullSize, JERR_CONVERSION_NOTIMPL},
  };
  const std::vector<std::uint8_t> previous = MakeJpeg({8, 8});
  for (const TRefusalCase& refusal : cases) {
    SCOPED_TRACE(refusal.Name);
    const TMaxBitmapBytes limit(refusal.MaxBitmapBytes);
    std::vector<std::uint8_t> jpeg = MakeJpeg(refusal.Recipe);
    // Rewrites only the frame header's stated size; the coded data is still that of a 16 x 16
    // picture.
    test::PatchFrameSize(jpeg, refusal.Width, refusal.Height);
    TJPEGImage image;
    image.Settings.Scale = refusal.Scale;
    // Loading a good file first lets a failed load be shown to leave the earlier data in place.
    Load(image, previous);
    EXPECT_EQ(JPEGErrorOf([&] { Load(image, jpeg); }), refusal.Code ? ErrorText(refusal.Code) : "");
    if (refusal.Code != 0) {
      EXPECT_EQ(image.Data()->Data, previous);  // a failed load changes nothing
    }
  }
}

// --- sharing, copying, progress, registration ---

TEST(JPEGImage, AssignSharesTheDataAndAssignToABitmapDecodes) {
  // The copy shares the source's data object (same pointer) and takes its settings, so at half
  // scale the width is 30 / 2 = 15.
  TJPEGImage source;
  source.Settings.Scale = TJPEGScale::jsHalf;
  source.Settings.PixelFormat = TJPEGPixelFormat::jf8Bit;
  Load(source, MakeJpeg({30, 20}));

  TJPEGImage copy;
  copy.Assign(&source);
  EXPECT_EQ(copy.Data(), source.Data());
  EXPECT_EQ(copy.Settings.Scale, TJPEGScale::jsHalf);
  EXPECT_EQ(copy.Settings.PixelFormat, TJPEGPixelFormat::jf8Bit);
  EXPECT_EQ(copy.Width(), 15);

  TBitmap bitmap;
  // Assigning to a TBitmap decodes with the copy's settings, giving an 8-bit bitmap. Assigning a
  // bitmap to a TJPEGImage throws EConvertError.
  bitmap.Assign(&copy);
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf8bit);
  EXPECT_TRUE(test::PictureOf(bitmap).Pixels == test::PictureOf(copy.Bitmap()).Pixels);
  EXPECT_THROW(copy.Assign(&bitmap), EConvertError);
}

// With reports allowed every time, the order must be one start, only running stages between, and
// one end. RedrawNow is set only when progressive display is on.
TEST(JPEGImage, ProgressIsReportedFromStartToEnd) {
  const std::vector<std::uint8_t> jpeg = MakeJpeg({200, 150, TJpegColor::YCbCr, true});
  for (const bool progressive_display : {false, true}) {
    const TProgressInterval every_time(std::chrono::milliseconds(0));
    TJPEGImage image;
    image.Settings.ProgressiveDisplay = progressive_display;
    std::vector<TProgressStage> stages;
    int redraws = 0;
    image.OnProgress = [&](TObject* Sender, TProgressStage Stage, std::uint8_t Percent, bool RedrawNow, const TRect&,
                           const std::string&) {
      EXPECT_EQ(Sender, &image);
      EXPECT_LE(Percent, 100);
      stages.push_back(Stage);
      redraws += RedrawNow;
    };
    Load(image, jpeg);
    image.Bitmap();
    ASSERT_GE(stages.size(), 3u);
    EXPECT_EQ(stages.front(), TProgressStage::psStarting);
    EXPECT_EQ(stages.back(), TProgressStage::psEnding);
    EXPECT_TRUE(std::all_of(stages.begin() + 1, stages.end() - 1,
                            [](TProgressStage Stage) { return Stage == TProgressStage::psRunning; }));
    EXPECT_EQ(redraws > 0, progressive_display);
  }

  // At the usual interval a quick decode reports only its start and end.
  TJPEGImage image;
  int reports = 0;
  image.OnProgress = [&](TObject*, TProgressStage, std::uint8_t, bool, const TRect&, const std::string&) { ++reports; };
  Load(image, jpeg);
  image.Bitmap();
  EXPECT_EQ(reports, 2);
}

// The handler throws at the first running report. The exception leaves Bitmap() as
// std::runtime_error rather than EJPEG, and the next call returns the partly decoded bitmap
// without throwing.
TEST(JPEGImage, ExceptionFromAProgressHandlerPassesOutOfLibjpeg) {
  const TProgressInterval every_time(std::chrono::milliseconds(0));
  TJPEGImage image;
  image.OnProgress = [](TObject*, TProgressStage Stage, std::uint8_t, bool, const TRect&, const std::string&) {
    if (Stage == TProgressStage::psRunning) throw std::runtime_error("stop");
  };
  Load(image, MakeJpeg({64, 64, TJpegColor::YCbCr, true}));
  EXPECT_THROW(image.Bitmap(), std::runtime_error);
  EXPECT_NO_THROW(image.Bitmap());  // the partly decoded bitmap is kept
}

// Only the address of the freed picture's first row is kept and compared, never read. A plain
// TBitmap of the same size gets other memory, but the next 160 x 120 24-bit decode lands exactly
// there and still matches libjpeg.
TEST(JPEGImage, APictureOfTheSameSizeDecodesIntoTheMemoryOfOneThatWent) {
  const TJpegRecipe size{160, 120};
  TJpegRecipe other = size;
  other.Quality = 40;
  const std::vector<std::uint8_t> first = MakeJpeg(size), second = MakeJpeg(other);
  const test::TDecodedPicture expected = test::DecodeWithLibjpeg(second, {});
  const std::uint8_t* memory = nullptr;
  {
    TJPEGImage gone;
    Load(gone, first);
    memory = gone.Bitmap().ScanLine(0);
  }
  // New memory of the same size now would not be the memory that went.
  TBitmap other_memory;
  other_memory.SetPixelFormat(TPixelFormat::pf24bit);
  other_memory.SetSize(size.Width, size.Height);
  EXPECT_NE(std::as_const(other_memory).ScanLine(0), memory);
  TJPEGImage next;
  Load(next, second);
  EXPECT_EQ(next.Bitmap().ScanLine(0), memory);
  EXPECT_TRUE(test::PictureOf(next.Bitmap()).Pixels == expected.Pixels);

  // Another size gets memory of its own, and so does an 8-bit picture.
  for (const TJpegRecipe& recipe : {TJpegRecipe{161, 120}, TJpegRecipe{160, 120, TJpegColor::Gray}}) {
    {
      TJPEGImage gone;
      Load(gone, first);
      gone.Bitmap();
    }
    const std::vector<std::uint8_t> jpeg = MakeJpeg(recipe);
    TJPEGImage another;
    Load(another, jpeg);
    EXPECT_TRUE(test::PictureOf(another.Bitmap()).Pixels == test::DecodeWithLibjpeg(jpeg, {}).Pixels);
  }
}

// The earlier picture, at a different quality and the same 64 x 64 size, is decoded and freed
// first. The new decode is stopped at its third running report, so its memory could otherwise
// still show the old rows.
TEST(JPEGImage, ADecodeThatFailsInTheMemoryOfAPictureThatWentShowsNothingOfIt) {
  TJpegRecipe recipe{64, 64};
  const std::vector<std::uint8_t> jpeg = MakeJpeg(recipe);
  recipe.Quality = 20;
  const std::vector<std::uint8_t> earlier = MakeJpeg(recipe);
  const test::TDecodedPicture expected = test::DecodeWithLibjpeg(jpeg, {});
  {
    TJPEGImage gone;
    Load(gone, earlier);
    gone.Bitmap();
  }
  // The decode stops part-way through the rows.
  const TProgressInterval every_time(std::chrono::milliseconds(0));
  TJPEGImage image;
  int reports = 0;
  image.OnProgress = [&](TObject*, TProgressStage Stage, std::uint8_t, bool, const TRect&, const std::string&) {
    if (Stage == TProgressStage::psRunning && ++reports == 3) throw std::runtime_error("stop");
  };
  Load(image, jpeg);
  EXPECT_THROW(image.Bitmap(), std::runtime_error);
  // Every row is the new picture's or black, never the earlier picture's.
  const TBitmap& bitmap = image.Bitmap();
  ASSERT_EQ(bitmap.Height(), 64);
  const std::size_t row_bytes = 64 * 3;
  int black = 0;
  for (int y = 0; y < bitmap.Height(); ++y) {
    const std::uint8_t* row = bitmap.ScanLine(y);
    const bool is_black = std::all_of(row, row + row_bytes, [](std::uint8_t Byte) { return Byte == 0; });
    black += is_black;
    EXPECT_TRUE(is_black || std::equal(row, row + row_bytes, expected.Pixels.begin() + y * row_bytes)) << y;
  }
  // Some rows were never reached and are black, but not all of them.
  EXPECT_GT(black, 0);
  EXPECT_LT(black, 64);
}

// Initializing under an 8-bit screen makes 8-bit output the default, both for JPEGDefaults and for
// new images. A second Initialize adds no duplicate entries, and extension lookup ignores case.
// Entries go only after as many Finalize calls as Initialize calls: after the first one both
// remain, after the second none. A 16-bit screen gives 24-bit output. The screen and defaults are
// restored at the end.
TEST(JPEGUnit, RegistersJpegAndJpgOnceAndTakesTheOutputDepthFromTheScreen) {
  const TScreenInfo screen = ScreenInfo();
  const TJPEGSettings defaults = JPEGDefaults();
  // Counts the registry entries that map to TJPEGImage under this description; two are expected
  // while the unit is registered.
  auto count_entries = [] {
    return std::count_if(FileFormats().Entries().begin(), FileFormats().Entries().end(), [](const TFileFormat& Entry) {
      return Entry.GraphicClass == GraphicClassOf<TJPEGImage>() && Entry.Description == "JPEG イメージファイル";
    });
  };

  TScreenInfo palette_screen = screen;
  palette_screen.BitsPerPixel = 8;
  SetScreenInfo(palette_screen);
  InitializeJPEGUnit();
  EXPECT_EQ(JPEGDefaults().PixelFormat, TJPEGPixelFormat::jf8Bit);
  EXPECT_EQ(TJPEGImage().Settings.PixelFormat, TJPEGPixelFormat::jf8Bit);
  InitializeJPEGUnit();
  EXPECT_EQ(count_entries(), 2);
  EXPECT_EQ(FileFormats().FindPictureClass("JPEG"), GraphicClassOf<TJPEGImage>());
  EXPECT_EQ(FileFormats().FindPictureClass("jpg"), GraphicClassOf<TJPEGImage>());
  FinalizeJPEGUnit();
  EXPECT_EQ(count_entries(), 2);
  FinalizeJPEGUnit();
  EXPECT_EQ(count_entries(), 0);
  EXPECT_EQ(FileFormats().FindPictureClass("jpg"), nullptr);

  palette_screen.BitsPerPixel = 16;
  SetScreenInfo(palette_screen);
  InitializeJPEGUnit();
  EXPECT_EQ(JPEGDefaults().PixelFormat, TJPEGPixelFormat::jf24Bit);
  FinalizeJPEGUnit();
  SetScreenInfo(screen);
  JPEGDefaults() = defaults;
}

}  // namespace
}  // namespace dov
