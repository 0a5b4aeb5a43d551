// TGLDPNG against libpng and libspng on the same PNG files, in one run: decode
// time side by side, a pixel check of our result, and the peak memory of one
// load beyond the bitmap and mask it makes. The files (a photo and screenshots
// as RGB, RGBA, palette, grey, 16-bit and interlaced PNGs of a few megapixels)
// are made at start by make-png-corpus.sh with ImageMagick's convert, or read
// from the folder named by DOV_PNG_CORPUS. DOV_PNG_TIME_ONLY=1 leaves out the
// pixel and memory checks (for profiling the decode alone).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <png.h>
#include <spng.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "imaging/Bitmap.h"
#include "imaging/BitmapPixels.h"
#include "imaging/Streams.h"
#include "imaging/png/GLDPNG.h"
#include "imaging/png/PNGFormat.h"

// --- an exact count of the heap in use, for the peak of one decode ---
//
// The resident size the kernel reports is kept in batched counters and is off
// by tens of KiB, as much as a decoder's whole working memory; so the heap
// the decoders (and libpng, libspng and zlib) take is counted as well, by
// placing malloc and friends over glibc's while a measurement runs.

extern "C" {
void* __libc_malloc(std::size_t Size);
void* __libc_calloc(std::size_t Count, std::size_t Size);
void* __libc_realloc(void* Block, std::size_t Size);
void* __libc_memalign(std::size_t Alignment, std::size_t Size);
void __libc_free(void* Block);
}

namespace {

using dov::bench::MiB;
using dov::bench::StatusKilobytes;

std::atomic<bool> heap_counting{false};
std::atomic<std::int64_t> heap_in_use{0};
std::atomic<std::int64_t> heap_peak{0};

void NoteAllocated(void* Block) {
  if (Block == nullptr || !heap_counting.load(std::memory_order_relaxed)) return;
  const auto now = heap_in_use.fetch_add(static_cast<std::int64_t>(malloc_usable_size(Block))) +
                   static_cast<std::int64_t>(malloc_usable_size(Block));
  if (now > heap_peak.load(std::memory_order_relaxed)) heap_peak.store(now, std::memory_order_relaxed);
}

void NoteReleased(void* Block) {
  if (Block != nullptr && heap_counting.load(std::memory_order_relaxed))
    heap_in_use.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(Block)));
}

}  // namespace

extern "C" {
void* malloc(std::size_t Size) {
  void* block = __libc_malloc(Size);
  NoteAllocated(block);
  return block;
}
void* calloc(std::size_t Count, std::size_t Size) {
  void* block = __libc_calloc(Count, Size);
  NoteAllocated(block);
  return block;
}
void* realloc(void* Block, std::size_t Size) {
  NoteReleased(Block);
  void* moved = __libc_realloc(Block, Size);
  NoteAllocated(moved != nullptr || Size == 0 ? moved : Block);
  return moved;
}
void free(void* Block) {
  NoteReleased(Block);
  __libc_free(Block);
}
void* memalign(std::size_t Alignment, std::size_t Size) {
  void* block = __libc_memalign(Alignment, Size);
  NoteAllocated(block);
  return block;
}
void* aligned_alloc(std::size_t Alignment, std::size_t Size) { return memalign(Alignment, Size); }
int posix_memalign(void** Out, std::size_t Alignment, std::size_t Size) {
  void* block = memalign(Alignment, Size);
  if (block == nullptr) return ENOMEM;
  *Out = block;
  return 0;
}
}

namespace {

namespace fs = std::filesystem;

constexpr double kTotalTarget = 0.85;
constexpr double kClassTarget = 1.0;
// What a row-by-row decode may hold beyond its bitmap and mask: a few rows of
// filtered data, a 32 KiB read buffer, and inflate's 32 KiB window and state.
constexpr std::int64_t kBufferedRows = 4;
constexpr std::int64_t kReadBuffer = 32 << 10;
constexpr std::int64_t kInflateWindowAndState = (32 + 8) << 10;
constexpr std::uint32_t kMaxChannelDifference = 1;  // 16-bit samples may round either way to 8
constexpr int kPngSignatureBytes = dov::PNGChunks::kSignature.size();
constexpr int kColorTypeOffset = 25;  // in the file: signature, IHDR length and type, width, height, depth
constexpr int kBitDepthOffset = 24;
constexpr int kInterlaceOffset = 28;

struct TTestFile {
  std::string Name;
  std::vector<std::uint8_t> Bytes;
  int Width = 0;
  int Height = 0;
  std::int64_t FilteredRowBytes = 0;    // one row of the file's own data, filter byte included
  std::vector<std::uint8_t> ImageData;  // the IDAT chunks' data, joined
};

std::vector<TTestFile>& Files() {
  static std::vector<TTestFile> files;
  return files;
}

std::uint32_t BigEndian32(const std::uint8_t* Bytes) {
  return std::uint32_t(Bytes[0]) << 24 | std::uint32_t(Bytes[1]) << 16 | std::uint32_t(Bytes[2]) << 8 | Bytes[3];
}

int ChannelsOfColorType(int ColorType) {
  switch (ColorType) {
    case 0:
      return 1;
    case 2:
      return 3;
    case 3:
      return 1;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 0;
  }
}

// --- the corpus ---

// The data of every IDAT chunk in order, joined: the compressed image data.
std::vector<std::uint8_t> JoinedImageData(std::span<const std::uint8_t> Png) {
  constexpr std::size_t kChunkFrame = 12;  // length, type and CRC
  std::vector<std::uint8_t> joined;
  for (std::size_t at = kPngSignatureBytes; at + kChunkFrame <= Png.size();) {
    const std::uint32_t length = BigEndian32(&Png[at]);
    if (length > Png.size() - at - kChunkFrame) break;
    if (BigEndian32(&Png[at + 4]) == dov::PNGChunks::kIDAT) joined.insert(joined.end(), &Png[at + 8], &Png[at + 8 + length]);
    at += kChunkFrame + length;
  }
  return joined;
}

std::vector<std::uint8_t> ReadFile(const fs::path& Path) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(fs::file_size(Path)));
  std::ifstream in(Path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

bool LoadCorpus(const fs::path& Folder) {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(Folder))
    if (entry.path().extension() == ".png") paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  for (const fs::path& path : paths) {
    TTestFile file;
    file.Name = path.stem().string();
    file.Bytes = ReadFile(path);
    if (file.Bytes.size() < kInterlaceOffset + 1) continue;
    file.Width = static_cast<int>(BigEndian32(&file.Bytes[kPngSignatureBytes + 8]));
    file.Height = static_cast<int>(BigEndian32(&file.Bytes[kPngSignatureBytes + 12]));
    const int bits = ChannelsOfColorType(file.Bytes[kColorTypeOffset]) * file.Bytes[kBitDepthOffset];
    file.FilteredRowBytes = (std::int64_t{file.Width} * bits + 7) / 8 + 1;
    file.ImageData = JoinedImageData(file.Bytes);
    std::printf("%-20s %5d x %-5d colour type %d, %2d-bit%s, %6.2f MiB\n", file.Name.c_str(), file.Width, file.Height,
                file.Bytes[kColorTypeOffset], file.Bytes[kBitDepthOffset],
                file.Bytes[kInterlaceOffset] ? ", interlaced" : "", double(file.Bytes.size()) / (1 << 20));
    Files().push_back(std::move(file));
  }
  return !Files().empty();
}

// Runs the corpus script into a fresh temporary folder, which the returned
// object removes again.
struct TTempFolder {
  fs::path Path;
  ~TTempFolder() {
    std::error_code ignored;
    if (!Path.empty()) fs::remove_all(Path, ignored);
  }
};

bool MakeCorpus(TTempFolder& Folder) {
  if (const char* given = std::getenv("DOV_PNG_CORPUS")) return LoadCorpus(given);
  std::string pattern = (fs::temp_directory_path() / "png-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return false;
  Folder.Path = pattern;
  const std::string command = std::string("/bin/sh '") + DOV_PNG_CORPUS_SCRIPT + "' '" + pattern + "' >/dev/null";
  std::printf("Making the corpus in %s ...\n", pattern.c_str());
  std::fflush(stdout);
  if (std::system(command.c_str()) != 0) {
    std::printf("Could not make the PNG corpus (is ImageMagick's convert installed?); nothing to measure.\n");
    return false;
  }
  return LoadCorpus(Folder.Path);
}

// --- the three decoders ---

// The picture library as the photo stand uses it: load from a stream.
std::int64_t DecodeWithTGLDPNG(const TTestFile& File, dov::TGLDPNG& Picture) {
  dov::TCustomMemoryStream stream(File.Bytes.data(), static_cast<std::int64_t>(File.Bytes.size()));
  Picture.LoadFromStream(stream);
  const dov::TBitmap& image = Picture.Image();
  const dov::TBitmap& mask = Picture.AlphaMask();
  benchmark::DoNotOptimize(image.ScanLine(image.Height() - 1)[0]);
  return image.RowStride() * image.Height() + (mask.Empty() ? 0 : mask.RowStride() * mask.Height());
}

std::int64_t DecodeWithTGLDPNG(const TTestFile& File) {
  dov::TGLDPNG picture;
  return DecodeWithTGLDPNG(File, picture);
}

struct TMemoryReader {
  std::span<const std::uint8_t> Bytes;
  std::size_t Position = 0;
};

void ReadFromMemory(png_structp Png, png_bytep Out, png_size_t Count) {
  auto* reader = static_cast<TMemoryReader*>(png_get_io_ptr(Png));
  if (Count > reader->Bytes.size() - reader->Position) png_error(Png, "file cut short");
  std::memcpy(Out, reader->Bytes.data() + reader->Position, Count);
  reader->Position += Count;
}

void IgnoreWarning(png_structp, png_const_charp) {}

// libpng with no transformation but the interlace handling: rows at the
// file's own depth and colour type into a buffer made for this decode.
std::int64_t DecodeWithLibpng(const TTestFile& File) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, &IgnoreWarning);
  png_infop info = png_create_info_struct(png);
  TMemoryReader reader{File.Bytes};
  std::unique_ptr<png_byte[]> pixels;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw std::runtime_error("libpng could not decode " + File.Name);
  }
  png_set_read_fn(png, &reader, &ReadFromMemory);
  png_read_info(png, info);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const std::size_t stride = png_get_rowbytes(png, info);
  const std::size_t height = png_get_image_height(png, info);
  pixels = std::make_unique_for_overwrite<png_byte[]>(stride * height);
  rows.resize(height);
  for (std::size_t y = 0; y < height; ++y) rows[y] = pixels.get() + y * stride;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  benchmark::DoNotOptimize(pixels.get());
  return static_cast<std::int64_t>(stride * height);
}

struct TSpngContext {
  spng_ctx* Context = spng_ctx_new(0);
  ~TSpngContext() { spng_ctx_free(Context); }
};

void CheckSpng(int Result, const TTestFile& File) {
  if (Result != 0) throw std::runtime_error("libspng could not decode " + File.Name + ": " + spng_strerror(Result));
}

// libspng to its native output (SPNG_FMT_PNG), or to RGBA8 for the pixel check.
std::int64_t DecodeWithLibspng(const TTestFile& File, int Format, std::unique_ptr<std::uint8_t[]>& Pixels) {
  TSpngContext spng;
  CheckSpng(spng_set_png_buffer(spng.Context, File.Bytes.data(), File.Bytes.size()), File);
  std::size_t size = 0;
  CheckSpng(spng_decoded_image_size(spng.Context, Format, &size), File);
  Pixels = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  const int flags = Format == SPNG_FMT_PNG ? 0 : SPNG_DECODE_TRNS;
  CheckSpng(spng_decode_image(spng.Context, Pixels.get(), size, Format, flags), File);
  benchmark::DoNotOptimize(Pixels.get());
  return static_cast<std::int64_t>(size);
}

std::int64_t DecodeWithLibspng(const TTestFile& File) {
  std::unique_ptr<std::uint8_t[]> pixels;
  return DecodeWithLibspng(File, SPNG_FMT_PNG, pixels);
}

// zlib alone inflating the image data, into a buffer of a few rows that
// is filled again and again: what every decoder of the file has to do.
std::int64_t InflateAlone(const TTestFile& File) {
  constexpr std::size_t kOutputBytes = 64 << 10;
  static std::uint8_t output[kOutputBytes];
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) throw std::runtime_error("zlib could not start");
  stream.next_in = const_cast<Bytef*>(File.ImageData.data());  // zlib only reads it
  stream.avail_in = static_cast<uInt>(File.ImageData.size());
  std::int64_t total = 0;
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = output;
    stream.avail_out = kOutputBytes;
    result = inflate(&stream, Z_NO_FLUSH);
    total += static_cast<std::int64_t>(kOutputBytes - stream.avail_out);
  }
  inflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("zlib could not inflate " + File.Name);
  benchmark::DoNotOptimize(output[0]);
  return total;
}

// --- our pixels against libspng's RGBA8 ---

std::uint32_t ChannelDifference(dov::TBGRA Ours, const std::uint8_t* Rgba) {
  const int ours[4] = {int(Ours >> 16 & 0xFF), int(Ours >> 8 & 0xFF), int(Ours & 0xFF), int(Ours >> 24)};
  std::uint32_t most = 0;
  for (int c = 0; c < 4; ++c) most = std::max<std::uint32_t>(most, std::abs(ours[c] - Rgba[c]));
  return most;
}

// The largest difference of any channel of any pixel; -1 for another size.
int LargestDifference(const TTestFile& File) {
  dov::TGLDPNG picture;
  DecodeWithTGLDPNG(File, picture);
  std::unique_ptr<std::uint8_t[]> reference;
  DecodeWithLibspng(File, SPNG_FMT_RGBA8, reference);
  const dov::TBitmap& image = picture.Image();
  const dov::TBitmap& mask = picture.AlphaMask();
  if (image.Width() != File.Width || image.Height() != File.Height) return -1;
  const dov::TRowReader reader(image);
  std::vector<dov::TBGRA> row(static_cast<std::size_t>(File.Width));
  std::uint32_t most = 0;
  for (int y = 0; y < File.Height; ++y) {
    reader.Read(y, nullptr, File.Width, row.data());
    const std::uint8_t* alpha = mask.Empty() ? nullptr : mask.ScanLine(y);
    const std::uint8_t* expected = reference.get() + std::size_t(y) * File.Width * 4;
    for (int x = 0; x < File.Width; ++x) {
      const dov::TBGRA pixel = (row[x] & 0x00FFFFFFu) | dov::TBGRA(alpha ? 255 - alpha[x] : 255) << 24;
      most = std::max(most, ChannelDifference(pixel, expected + std::size_t(x) * 4));
    }
  }
  return static_cast<int>(most);
}

// --- peak memory of one decode, in a child process ---

struct TPeak {
  std::int64_t Growth = -1;  // of the peak resident size while the decode ran
  std::int64_t Heap = -1;    // the peak of the heap in use while it ran
  std::int64_t Output = 0;   // the bytes of the pixels it made
  std::int64_t Beyond() const { return Growth - Output; }
  std::int64_t HeapBeyond() const { return Heap - Output; }
};

// Measured in a fresh child so that nothing the benchmark did before is
// counted or reused. The child decodes once before it measures, so that the
// code and the stack it pages in are not counted as the decoder's data (a
// large buffer on the stack is thus not seen).
TPeak PeakGrowth(const std::function<std::int64_t()>& Work) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    Work();
    (void)StatusKilobytes("VmRSS");
    malloc_trim(0);
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const std::int64_t before = StatusKilobytes("VmRSS");
    TPeak peak;
    heap_in_use = 0;
    heap_peak = 0;
    heap_counting = true;
    peak.Output = Work();
    heap_counting = false;
    peak.Growth = (StatusKilobytes("VmHWM") - before) * 1024;
    peak.Heap = heap_peak;
    (void)!::write(pipe_ends[1], &peak, sizeof peak);
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  TPeak peak;
  if (::read(pipe_ends[0], &peak, sizeof peak) != sizeof peak) peak = {};
  ::close(pipe_ends[0]);
  ::waitpid(child, nullptr, 0);
  return peak;
}

double KiB(std::int64_t Bytes) { return double(Bytes) / 1024; }
std::int64_t OverheadBudget(const TTestFile& File) {
  return kBufferedRows * File.FilteredRowBytes + kReadBuffer + kInflateWindowAndState;
}

void ReportPixelsAndMemory() {
  std::printf(
      "\nPixels against libspng's RGBA8, and the peak memory of one decode beyond its output, KiB:\n"
      "heap in use (exact) and resident size (VmHWM, to some tens of KiB)\n");
  std::printf("%-20s %5s %10s %7s %7s %7s %7s %7s %7s %7s %6s\n", "file", "diff", "bitmap+", "budget", "ours", "ours",
              "libpng", "libpng", "libspng", "libspng", "within");
  std::printf("%-20s %5s %10s %7s %7s %7s %7s %7s %7s %7s %6s\n", "", "", "mask MiB", "", "heap", "rss", "heap", "rss",
              "heap", "rss", "");
  for (const TTestFile& file : Files()) {
    const int difference = LargestDifference(file);
    const TPeak ours = PeakGrowth([&] { return DecodeWithTGLDPNG(file); });
    const TPeak png = PeakGrowth([&] { return DecodeWithLibpng(file); });
    const TPeak spng = PeakGrowth([&] { return DecodeWithLibspng(file); });
    const std::int64_t budget = OverheadBudget(file);
    std::printf("%-20s %5d %10.2f %7.0f %7.0f %7.0f %7.0f %7.0f %7.0f %7.0f %6s\n", file.Name.c_str(), difference,
                MiB(ours.Output), KiB(budget), KiB(ours.HeapBeyond()), KiB(ours.Beyond()), KiB(png.HeapBeyond()),
                KiB(png.Beyond()), KiB(spng.HeapBeyond()), KiB(spng.Beyond()),
                ours.Heap >= 0 && ours.HeapBeyond() <= budget ? "yes" : "NO");
    if (difference < 0 || std::uint32_t(difference) > kMaxChannelDifference)
      std::printf("  %s: our pixels differ from libspng's%s\n", file.Name.c_str(), difference < 0 ? " in size" : "");
  }
  std::printf("(diff: largest channel difference; budget: %lld rows + %lld KiB read buffer + %lld KiB inflate)\n",
              static_cast<long long>(kBufferedRows), static_cast<long long>(kReadBuffer >> 10),
              static_cast<long long>(kInflateWindowAndState >> 10));
}

// --- time ---

// The classes of the corpus, by the start of a file's name; each must stay
// within kClassTarget, the whole corpus within kTotalTarget.
struct TFileClass {
  const char* Name;
  std::vector<std::string> Prefixes;
};

const std::vector<TFileClass>& FileClasses() {
  static const std::vector<TFileClass> classes = {
      {"photos", {"photo-"}},
      {"screenshots", {"screenshot-"}},
      {"RGBA art and diagrams", {"art-", "chart-", "diagram-", "icon-"}},
  };
  return classes;
}

std::string ClassOf(const std::string& Name) {
  for (const TFileClass& file_class : FileClasses())
    for (const std::string& prefix : file_class.Prefixes)
      if (Name.rfind(prefix, 0) == 0) return file_class.Name;
  return "other";
}

enum TSide : std::size_t { kOurs, kLibpng, kLibspng, kInflateAlone, kSides };

// Sums of the median (and of the minimum) CPU time per decode, by side.
struct TTotals {
  double Median[kSides] = {};
  double Min[kSides] = {};
  void Add(const dov::bench::TInterleavedComparison& Comparison, std::size_t Case) {
    for (std::size_t side = 0; side < kSides; ++side) {
      Median[side] += Comparison.Figures(Case, side).Median;
      Min[side] += Comparison.Figures(Case, side).Min;
    }
  }
};

void PrintRow(const std::string& Name, const TTotals& Times, double Target) {
  const double ratio = Times.Median[kOurs] / Times.Median[kLibpng];
  std::printf("%-28s %9.2f %9.2f %9.2f %9.2f %8.3f %8.3f %8.3f %8.2f %s\n", Name.c_str(), Times.Median[kOurs] * 1e3,
              Times.Median[kLibpng] * 1e3, Times.Median[kLibspng] * 1e3, Times.Median[kInflateAlone] * 1e3, ratio,
              Times.Min[kOurs] / Times.Min[kLibpng], Times.Median[kOurs] / Times.Median[kLibspng],
              Times.Median[kOurs] / Times.Median[kInflateAlone],
              Target <= 0       ? ""
              : ratio <= Target ? "yes"
                                : "NO");
}

// The table of the run: every file, every class and the whole corpus.
bool PrintSummary(const dov::bench::TInterleavedComparison& Comparison, int Rounds) {
  std::printf(
      "\nDecode CPU time (thread, user + system) per file, median of %d interleaved rounds, ms;\n"
      "ratios of medians (and of minimums for /libpng min). Targets: corpus <= %.2f x libpng, every class <= %.2f.\n",
      Rounds, kTotalTarget, kClassTarget);
  std::printf("%-28s %9s %9s %9s %9s %8s %8s %8s %8s %s\n", "file", "ours", "libpng", "libspng", "inflate", "/libpng",
              "min", "/libspng", "/inflate", "within");
  std::map<std::string, TTotals> by_class;
  TTotals total;
  for (std::size_t i = 0; i < Comparison.Cases(); ++i) {
    TTotals one;
    one.Add(Comparison, i);
    PrintRow(Comparison.CaseName(i), one, 0);
    by_class[ClassOf(Comparison.CaseName(i))].Add(Comparison, i);
    total.Add(Comparison, i);
  }
  std::printf("\n");
  bool met = true;
  for (const auto& [name, times] : by_class) {
    PrintRow("class: " + name, times, kClassTarget);
    met = met && times.Median[kOurs] <= kClassTarget * times.Median[kLibpng];
  }
  PrintRow("total", total, kTotalTarget);
  met = met && total.Median[kOurs] <= kTotalTarget * total.Median[kLibpng];
  std::printf("%s\n", met ? "Every target met." : "A target is MISSED.");
  return met;
}

}  // namespace

int main() {
  TTempFolder folder;
  if (!MakeCorpus(folder)) return 0;
  if (std::getenv("DOV_PNG_TIME_ONLY") == nullptr) ReportPixelsAndMemory();
  std::printf(
      "\nThe same files, each decoded whole from memory on every side. Outputs differ where the formats do:\n"
      "ours is the photo stand's bitmap (blue-green-red rows or palette indices, 4-byte aligned, 16-bit samples\n"
      "reduced to 8) and a separate mask of 255 - alpha; libpng and libspng give the file's own rows (red-green-\n"
      "blue(-alpha), 16-bit samples kept). inflate: zlib alone inflating the same image data, the floor of all.\n\n");
  dov::bench::TInterleavedComparison comparison;
  for (const TTestFile& file : Files()) {
    const TTestFile* one = &file;
    comparison.AddCase(file.Name, {[one] { benchmark::DoNotOptimize(DecodeWithTGLDPNG(*one)); },
                                   [one] { benchmark::DoNotOptimize(DecodeWithLibpng(*one)); },
                                   [one] { benchmark::DoNotOptimize(DecodeWithLibspng(*one)); },
                                   [one] { benchmark::DoNotOptimize(InflateAlone(*one)); }});
  }
  const int rounds = dov::bench::RoundsToRun();
  comparison.Run(rounds);
  PrintSummary(comparison, rounds);
  return 0;
}
