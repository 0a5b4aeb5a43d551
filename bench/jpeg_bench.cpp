// TJPEGImage against libjpeg-turbo called directly with the same settings, on
// 24-megapixel photo-like pictures made at start (baseline with full colour
// resolution, baseline and progressive with colour at half resolution, and
// grey): decode CPU time side by side, both sides interleaved round by round,
// and the peak memory of one load and decode.
//
// The work differs where the picture library's use does: our side loads the
// picture from a stream (keeping a copy of the compressed file, as a picture
// does) and decodes into a new bitmap each time, as the photo stand shows a
// new picture; libjpeg decodes the caller's bytes into one buffer allocated
// before the first round, so that its memory is faulted in once only.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "imaging/Bitmap.h"
#include "imaging/Streams.h"
#include "imaging/jpeg/JPEG.h"
#include "tests/support/JpegFixtures.h"

namespace {

using dov::bench::MiB;
using dov::bench::StatusKilobytes;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kQuality = 90;
constexpr int kQuantizedColors = 236;
constexpr double kTimeTarget = 1.03;
constexpr std::int64_t kMemorySlack = std::int64_t{2} << 20;

struct TTestImage {
  std::string Name;
  bool Gray = false;
  std::vector<std::uint8_t> Jpeg;
};

std::vector<TTestImage>& Images() {
  static std::vector<TTestImage> images;
  return images;
}

// --- a photo-like picture: soft light, texture, noise and hard edges ---

std::vector<JSAMPLE> PhotoLikeSamples(int Components) {
  std::vector<JSAMPLE> samples(static_cast<std::size_t>(kWidth) * kHeight * Components);
  unsigned noise = 12345u;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double u = double(x) / kWidth;
      const double v = double(y) / kHeight;
      const double light = 0.5 + 0.35 * std::sin(3.1 * u + 1.7 * v) * std::cos(2.3 * v - 0.8 * u);
      const double texture = 0.06 * std::sin(x * 0.21 + std::sin(y * 0.13) * 3.0) * std::sin(y * 0.17);
      const bool roof = y < kHeight / 3 + (x % 900) / 3;                                // a diagonal edge
      const bool window = (x / 150) % 4 == 1 && (y / 120) % 3 == 1 && y > kHeight / 2;  // boxes
      noise = noise * 1103515245u + 12345u;
      const double grain = ((noise >> 16) % 21 - 10) / 255.0;
      for (int c = 0; c < Components; ++c) {
        double value = light + texture + grain + (roof ? 0.15 * (c - 1) : -0.1) + (window ? 0.3 : 0.0);
        if (Components == 3) value += 0.1 * std::sin(5.0 * u + c * 2.0);
        samples[(static_cast<std::size_t>(y) * kWidth + x) * Components + c] =
            static_cast<JSAMPLE>(std::clamp(static_cast<int>(value * 255.0), 0, 255));
      }
    }
  }
  return samples;
}

struct TErrorJump {
  jpeg_error_mgr Manager{};
  std::jmp_buf Jump{};
};

void JumpOnError(j_common_ptr Info) { std::longjmp(reinterpret_cast<TErrorJump*>(Info->err)->Jump, 1); }
void IgnoreMessage(j_common_ptr, int) {}

void MakeImages() {
  const std::vector<JSAMPLE> colour = PhotoLikeSamples(3);
  const std::vector<JSAMPLE> gray = PhotoLikeSamples(1);
  using dov::test::TJpegColor;
  auto encode = [](const std::vector<JSAMPLE>& Samples, TJpegColor Color, bool Progressive, bool FullChroma) {
    dov::test::TJpegRecipe recipe{kWidth, kHeight, Color, Progressive, 0, kQuality};
    recipe.FullChroma = FullChroma;
    return dov::test::EncodeJpeg(Samples, recipe);
  };
  Images().push_back({"baseline 4:4:4", false, encode(colour, TJpegColor::YCbCr, false, true)});
  Images().push_back({"baseline 4:2:0", false, encode(colour, TJpegColor::YCbCr, false, false)});
  Images().push_back({"progressive 4:2:0", false, encode(colour, TJpegColor::YCbCr, true, false)});
  Images().push_back({"gray baseline", true, encode(gray, TJpegColor::Gray, false, false)});
}

// --- the two decoders ---

std::int64_t BitmapBytes(const TTestImage& Image) {
  return dov::BytesPerScanline(kWidth, Image.Gray ? 8 : 24) * kHeight;
}

// A picture loaded from a stream, not decoded yet.
std::unique_ptr<dov::TJPEGImage> LoadedPicture(const TTestImage& Image) {
  dov::TCustomMemoryStream stream(Image.Jpeg.data(), static_cast<std::int64_t>(Image.Jpeg.size()));
  auto picture = std::make_unique<dov::TJPEGImage>();
  picture->Settings.PixelFormat = dov::TJPEGPixelFormat::jf24Bit;
  picture->LoadFromStream(stream);
  return picture;
}

// The picture library as the photo stand uses it: load from a stream, decode.
void DecodeWithTJPEGImage(const TTestImage& Image) {
  const std::unique_ptr<dov::TJPEGImage> picture = LoadedPicture(Image);
  benchmark::DoNotOptimize(picture->Bitmap().ScanLine(kHeight - 1)[0]);
}

// libjpeg-turbo directly with the same parameters, rows into Pixels.
void DecodeWithLibjpeg(const TTestImage& Image, std::vector<std::uint8_t>& Pixels) {
  jpeg_decompress_struct info{};
  TErrorJump error;
  info.err = jpeg_std_error(&error.Manager);
  error.Manager.error_exit = &JumpOnError;
  error.Manager.emit_message = &IgnoreMessage;
  if (setjmp(error.Jump) != 0) {
    jpeg_destroy_decompress(&info);
    throw std::runtime_error("decoding failed");
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, Image.Jpeg.data(), static_cast<unsigned long>(Image.Jpeg.size()));
  jpeg_read_header(&info, TRUE);
  info.dct_method = JDCT_FLOAT;
  info.do_block_smoothing = TRUE;
  if (info.out_color_space == JCS_GRAYSCALE) {
    info.quantize_colors = TRUE;
    info.desired_number_of_colors = kQuantizedColors;
  } else {
    info.out_color_space = JCS_EXT_BGR;
  }
  jpeg_start_decompress(&info);
  const std::size_t stride = (static_cast<std::size_t>(info.output_width) * info.output_components + 3) / 4 * 4;
  if (Pixels.size() < stride * info.output_height) Pixels.resize(stride * info.output_height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[4];
    const JDIMENSION count =
        std::min<JDIMENSION>(std::clamp(info.rec_outbuf_height, 1, 4), info.output_height - info.output_scanline);
    for (JDIMENSION i = 0; i < count; ++i) rows[i] = Pixels.data() + stride * (info.output_scanline + i);
    jpeg_read_scanlines(&info, rows, count);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  benchmark::DoNotOptimize(Pixels.data());
}

// --- peak memory of one load and decode, in a child process ---

// The growth of the peak resident size while Work runs, measured in a fresh
// child so that nothing the benchmark did before is counted or reused.
std::int64_t PeakGrowthBytes(const std::function<void()>& Work) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    malloc_trim(0);
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const std::int64_t before = StatusKilobytes("VmRSS");
    Work();
    const std::int64_t growth = (StatusKilobytes("VmHWM") - before) * 1024;
    (void)!::write(pipe_ends[1], &growth, sizeof growth);
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::int64_t growth = -1;
  if (::read(pipe_ends[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  ::close(pipe_ends[0]);
  ::waitpid(child, nullptr, 0);
  return growth;
}

// Two verdicts: against the budget of compressed file + bitmap + 2 MiB, and,
// since libjpeg itself holds every coefficient of a multi-scan file while it
// decodes, against what the direct decode needs plus the compressed file
// (which a picture keeps) and 2 MiB.
void ReportMemory() {
  std::printf("\nPeak resident growth of one load + decode, MiB\n");
  std::printf("%-20s %8s %8s %8s %11s %8s %7s %s\n", "image", "jpeg", "bitmap", "budget", "TJPEGImage", "libjpeg",
              "within", "within libjpeg + jpeg + 2 MiB");
  for (const TTestImage& image : Images()) {
    const std::int64_t budget = static_cast<std::int64_t>(image.Jpeg.size()) + BitmapBytes(image) + kMemorySlack;
    const std::int64_t ours = PeakGrowthBytes([&] { DecodeWithTJPEGImage(image); });
    const std::int64_t direct = PeakGrowthBytes([&] {
      std::vector<std::uint8_t> pixels;
      DecodeWithLibjpeg(image, pixels);
    });
    const bool within_library = ours <= direct + static_cast<std::int64_t>(image.Jpeg.size()) + kMemorySlack;
    std::printf("%-20s %8.2f %8.2f %8.2f %11.2f %8.2f %7s %s\n", image.Name.c_str(), MiB(image.Jpeg.size()),
                MiB(BitmapBytes(image)), MiB(budget), MiB(ours), MiB(direct), ours <= budget ? "yes" : "NO",
                within_library ? "yes" : "NO");
  }
}

}  // namespace

int main() {
  MakeImages();
  ReportMemory();
  std::printf("\n");
  dov::bench::TInterleavedComparison comparison;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(BitmapBytes(Images().front())));  // allocated once
  // Decoding alone: each run decodes a picture loaded just before, untimed,
  // once into the memory of the picture before (as when the photo stand shows
  // the next photo from the same camera) and once into new memory (a picture
  // of another size).
  // By case: the picture of the last run of each of our two sides.
  std::vector<std::unique_ptr<dov::TJPEGImage>> next(Images().size()), new_size(Images().size());
  for (std::size_t i = 0; i < Images().size(); ++i) {
    const TTestImage* one = &Images()[i];
    auto decode = [](std::unique_ptr<dov::TJPEGImage>& Picture) {
      return [&Picture] { benchmark::DoNotOptimize(Picture->Bitmap().ScanLine(kHeight - 1)[0]); };
    };
    comparison.AddCase(one->Name,
                       {decode(next[i]), [one, &pixels] { DecodeWithLibjpeg(*one, pixels); }, decode(new_size[i])},
                       {[one, &picture = next[i]] {
                          picture.reset();  // its memory is kept for the next picture
                          picture = LoadedPicture(*one);
                        },
                        {},
                        [one, &picture = new_size[i]] {
                          picture.reset();
                          picture = LoadedPicture(*one);
                          dov::ReleaseKeptJPEGBitmap();
                        }});
  }
  const int rounds = dov::bench::RoundsToRun();
  comparison.Run(rounds);
  next.clear();
  new_size.clear();
  std::printf(
      "\nDecode CPU time (thread, user + system), %d x %d, median of %d interleaved rounds, ms: ours into the\n"
      "memory of the picture before, libjpeg's into its one buffer, ours into new memory. Ratios of medians\n"
      "(and of minimums) to libjpeg; the target (<= %.2f for the colour pictures) is on the first.\n",
      kWidth, kHeight, rounds, kTimeTarget);
  std::printf("%-20s %9s %9s %9s %8s %8s %9s %s\n", "image", "ours", "libjpeg", "new mem", "ratio", "min", "new mem/",
              "within");
  bool met = true;
  for (std::size_t i = 0; i < comparison.Cases(); ++i) {
    const auto ours = comparison.Figures(i, 0);
    const auto direct = comparison.Figures(i, 1);
    const auto fresh = comparison.Figures(i, 2);
    const double ratio = ours.Median / direct.Median;
    const bool target = !Images()[i].Gray;
    if (target) met = met && ratio <= kTimeTarget;
    std::printf("%-20s %9.2f %9.2f %9.2f %8.3f %8.3f %9.3f %s\n", comparison.CaseName(i).c_str(), ours.Median * 1e3,
                direct.Median * 1e3, fresh.Median * 1e3, ratio, ours.Min / direct.Min, fresh.Median / direct.Median,
                !target                ? ""
                : ratio <= kTimeTarget ? "yes"
                                       : "NO");
  }
  std::printf("%s\n", met ? "Every target met." : "A target is MISSED.");
  return 0;
}
