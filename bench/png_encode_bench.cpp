// TGLDPNG's PNG writer against libpng on the same bitmaps, in one run: encode
// time and file size side by side, once with row filtering off and once with
// each side's adaptive filter choice, both at zlib's default level, into
// memory. The bitmaps are the files of the PNG decoding corpus (made at start
// by make-png-corpus.sh with ImageMagick's convert, or read from the folder
// named by DOV_PNG_CORPUS) decoded with TGLDPNG: a photo as RGB, palette and
// grey, a screenshot as RGB and palette, a chart and an icon with alpha.
//
// Both sides do the same conversion work: TGLDPNG saves the bitmap it loaded
// (blue-green-red rows, palette indices, or blue-green-red rows with an alpha
// mask) and libpng gets the same rows with png_set_bgr, or blue-green-red-
// alpha rows for the pictures with alpha. Before timing, every output is
// decoded with libpng and compared with the bitmap; a difference ends the
// program. Times are the thread's CPU time, both sides interleaved round by
// round, at least five rounds, the median reported.
#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

namespace {

namespace fs = std::filesystem;

constexpr double kTimeTarget = 1.0;
constexpr double kAdaptiveSizeTarget = 1.05;
constexpr int kDefaultLevel = -1;  // zlib's default, level 6, as libpng's default
constexpr int kRgbaChannels = 4;
constexpr int kEightBits = 8;

// The corpus files this benchmark encodes; the others (16-bit and interlaced
// files) decode to the same kinds of bitmap as these.
constexpr std::array<const char*, 7> kCorpusNames = {
    "photo-rgb", "photo-palette", "photo-grey", "screenshot-rgb", "screenshot-palette", "chart-rgba", "icon-rgba"};

// The two ways of filtering rows: our filter mode beside libpng's setting.
struct TFilterChoice {
  const char* Name;
  std::uint8_t FilterMode;  // TGLDPNG's: 0 adaptive, 1 none
  bool LibpngDefault;       // leave libpng's own filter choice, else PNG_FILTER_NONE
};
constexpr TFilterChoice kNone{"none", 1, false};
constexpr TFilterChoice kAdaptive{"adaptive", 0, true};
constexpr std::array<TFilterChoice, 2> kFilterChoices = {kNone, kAdaptive};

// One decoded corpus file, with the rows libpng gets.
struct TSubject {
  std::string Name;
  std::unique_ptr<dov::TGLDPNG> Png;  // the bitmap and mask our side saves
  int Width = 0;
  int Height = 0;
  int BitDepth = 0;
  int ColorType = 0;
  std::vector<png_color> Palette;
  std::vector<std::uint8_t> Interleaved;  // blue-green-red-alpha rows, for pictures with alpha
  std::vector<png_bytep> Rows;
  std::int64_t Bytes[2][2] = {};  // by filter choice: ours, libpng's
};

std::vector<TSubject>& Subjects() {
  static std::vector<TSubject> subjects;
  return subjects;
}

// --- the two encoders ---

// The picture library as a program would save: SaveToStream into memory.
void EncodeWithTGLDPNG(dov::TGLDPNG& Png, const TFilterChoice& Filter, dov::TMemoryStream& Out) {
  Png.FilterMode = Filter.FilterMode;
  Png.CompressionLevel = kDefaultLevel;
  Png.Interlaced = false;
  Png.SaveToStream(Out);
}

void WriteToMemory(png_structp Png, png_bytep Data, png_size_t Count) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(Png));
  out->insert(out->end(), Data, Data + Count);
}

void FlushNothing(png_structp) {}

// libpng with its defaults but the filter choice; the rows are the bitmap's
// own (blue-green-red with png_set_bgr) or the interleaved ones.
void EncodeWithLibpng(const TSubject& Subject, const TFilterChoice& Filter, std::vector<std::uint8_t>& Out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng could not encode " + Subject.Name);
  }
  png_set_write_fn(png, &Out, &WriteToMemory, &FlushNothing);
  png_set_IHDR(png, info, Subject.Width, Subject.Height, Subject.BitDepth, Subject.ColorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!Subject.Palette.empty())
    png_set_PLTE(png, info, Subject.Palette.data(), static_cast<int>(Subject.Palette.size()));
  if (!Filter.LibpngDefault) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  if ((Subject.ColorType & PNG_COLOR_MASK_COLOR) != 0 && Subject.ColorType != PNG_COLOR_TYPE_PALETTE) png_set_bgr(png);
  png_write_image(png, const_cast<png_bytepp>(Subject.Rows.data()));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
}

// --- the bitmaps ---

// The rows and header libpng gets for the bitmap TGLDPNG loaded; false for a
// kind of bitmap the benchmark does not cover.
bool PrepareForLibpng(TSubject& Subject) {
  dov::TGLDPNG& png = *Subject.Png;
  const dov::TBitmap& image = png.Image();
  Subject.Width = image.Width();
  Subject.Height = image.Height();
  const int bits = image.BitsPerPixel();
  if (dov::IsIndexed(image.PixelFormat())) {
    if (png.HasAlpha) return false;  // PNG itself keeps such alpha in tRNS; our side leaves it out
    Subject.BitDepth = bits;
    if (png.Grayscale) {
      // A grey file decodes to indices into a ramp of every grey level, so the
      // indices are the grey samples.
      const std::span<const dov::TRGBQuad> palette = image.Palette();
      if (bits != kEightBits || palette.size() != 256) return false;
      for (std::size_t i = 0; i < palette.size(); ++i)
        if (palette[i] != dov::TRGBQuad{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0}) return false;
      Subject.ColorType = PNG_COLOR_TYPE_GRAY;
    } else {
      Subject.ColorType = PNG_COLOR_TYPE_PALETTE;
      for (const dov::TRGBQuad& entry : image.Palette())
        Subject.Palette.push_back({entry.Red, entry.Green, entry.Blue});
    }
  } else if (image.PixelFormat() == dov::TPixelFormat::pf24bit && !png.Grayscale) {
    Subject.BitDepth = kEightBits;
    Subject.ColorType = png.HasAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
  } else {
    return false;
  }
  Subject.Rows.resize(static_cast<std::size_t>(Subject.Height));
  if (Subject.ColorType != PNG_COLOR_TYPE_RGB_ALPHA) {
    for (int y = 0; y < Subject.Height; ++y)
      Subject.Rows[y] = const_cast<png_bytep>(image.ScanLine(y));  // libpng only reads them
    return true;
  }
  // Blue, green, red and alpha (255 minus the mask).
  const dov::TBitmap& mask = png.AlphaMask();
  const std::size_t row_bytes = std::size_t(Subject.Width) * kRgbaChannels;
  Subject.Interleaved.resize(row_bytes * Subject.Height);
  for (int y = 0; y < Subject.Height; ++y) {
    const std::uint8_t* source = image.ScanLine(y);
    const std::uint8_t* alpha = mask.ScanLine(y);
    std::uint8_t* out = Subject.Interleaved.data() + row_bytes * y;
    for (int x = 0; x < Subject.Width; ++x, source += 3, out += kRgbaChannels) {
      out[0] = source[0], out[1] = source[1], out[2] = source[2];
      out[3] = std::uint8_t(255 - alpha[x]);
    }
    Subject.Rows[y] = Subject.Interleaved.data() + row_bytes * y;
  }
  return true;
}

// The bitmap and mask as red-green-blue-alpha rows.
std::vector<std::uint8_t> ExpectedRgba(const dov::TGLDPNG& Png) {
  const dov::TBitmap& image = Png.Image();
  const dov::TBitmap* mask = Png.HasAlpha ? &Png.AlphaMask() : nullptr;
  const int width = image.Width();
  const dov::TRowReader reader(image);
  std::vector<dov::TBGRA> row(static_cast<std::size_t>(width));
  std::vector<std::uint8_t> rgba(std::size_t(width) * image.Height() * kRgbaChannels);
  std::uint8_t* out = rgba.data();
  for (int y = 0; y < image.Height(); ++y) {
    reader.Read(y, nullptr, width, row.data());
    const std::uint8_t* alpha = mask ? mask->ScanLine(y) : nullptr;
    for (int x = 0; x < width; ++x, out += kRgbaChannels) {
      out[0] = std::uint8_t(row[x] >> 16), out[1] = std::uint8_t(row[x] >> 8), out[2] = std::uint8_t(row[x]);
      out[3] = alpha ? std::uint8_t(255 - alpha[x]) : 255;
    }
  }
  return rgba;
}

// libpng's reading of a PNG file in memory as 8-bit RGBA; empty when libpng
// refuses it.
std::vector<std::uint8_t> DecodeWithLibpng(std::span<const std::uint8_t> File, int& Width, int& Height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, File.data(), File.size())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  Width = static_cast<int>(image.width);
  Height = static_cast<int>(image.height);
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  return pixels;
}

// Where libpng's reading of File first differs from Expected, as text; empty
// when it does not.
std::string Difference(std::span<const std::uint8_t> File, const TSubject& Subject,
                       const std::vector<std::uint8_t>& Expected) {
  int width = 0, height = 0;
  const std::vector<std::uint8_t> decoded = DecodeWithLibpng(File, width, height);
  if (decoded.empty()) return "libpng cannot read it";
  if (width != Subject.Width || height != Subject.Height)
    return "its size is " + std::to_string(width) + " x " + std::to_string(height);
  const auto [ours, theirs] = std::mismatch(Expected.begin(), Expected.end(), decoded.begin());
  if (ours == Expected.end()) return {};
  const std::size_t pixel = std::size_t(ours - Expected.begin()) / kRgbaChannels;
  return "pixel (" + std::to_string(pixel % Subject.Width) + ", " + std::to_string(pixel / Subject.Width) + ") differs";
}

// Encodes the subject both ways with both filter choices once, keeps the
// sizes and checks every output; false (with a message) when one is wrong.
bool EncodeAndCheck(TSubject& Subject) {
  const std::vector<std::uint8_t> expected = ExpectedRgba(*Subject.Png);
  for (std::size_t f = 0; f < kFilterChoices.size(); ++f) {
    dov::TMemoryStream ours;
    EncodeWithTGLDPNG(*Subject.Png, kFilterChoices[f], ours);
    std::vector<std::uint8_t> theirs;
    EncodeWithLibpng(Subject, kFilterChoices[f], theirs);
    Subject.Bytes[f][0] = ours.Size();
    Subject.Bytes[f][1] = static_cast<std::int64_t>(theirs.size());
    const std::pair<const char*, std::string> problems[] = {
        {"TGLDPNG's", Difference({ours.Memory(), std::size_t(ours.Size())}, Subject, expected)},
        {"libpng's", Difference(theirs, Subject, expected)}};
    for (const auto& [who, problem] : problems) {
      if (problem.empty()) continue;
      std::printf("ERROR: %s PNG of %s (filters %s) does not hold the bitmap: %s\n", who, Subject.Name.c_str(),
                  kFilterChoices[f].Name, problem.c_str());
      return false;
    }
  }
  return true;
}

// --- the corpus ---

// Runs the corpus script into a fresh temporary folder, which the object
// removes again.
struct TTempFolder {
  fs::path Path;
  ~TTempFolder() {
    std::error_code ignored;
    if (!Path.empty()) fs::remove_all(Path, ignored);
  }
};

bool MakeCorpus(TTempFolder& Folder, fs::path& Corpus) {
  if (const char* given = std::getenv("DOV_PNG_CORPUS")) {
    Corpus = given;
    return true;
  }
  std::string pattern = (fs::temp_directory_path() / "png-encode-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return false;
  Folder.Path = Corpus = pattern;
  const std::string command = std::string("/bin/sh '") + DOV_PNG_CORPUS_SCRIPT + "' '" + pattern + "' >/dev/null";
  std::printf("Making the corpus in %s ...\n", pattern.c_str());
  std::fflush(stdout);
  if (std::system(command.c_str()) != 0) {
    std::printf("Could not make the PNG corpus (is ImageMagick's convert installed?); nothing to measure.\n");
    return false;
  }
  return true;
}

// Decodes the corpus files with TGLDPNG. False when a file our reader or
// the benchmark cannot take is met (with a message) or none is there.
bool LoadSubjects(const fs::path& Corpus) {
  for (const char* name : kCorpusNames) {
    const fs::path path = Corpus / (std::string(name) + ".png");
    if (!fs::exists(path)) {
      std::printf("%-20s not in %s, left out\n", name, Corpus.c_str());
      continue;
    }
    TSubject subject;
    subject.Name = name;
    subject.Png = std::make_unique<dov::TGLDPNG>();
    dov::TMemoryStream file;
    file.LoadFromFile(path.string());
    subject.Png->LoadFromStream(file);
    if (!PrepareForLibpng(subject)) {
      std::printf("%-20s decodes to a %d-bit bitmap%s%s that this benchmark does not cover, left out\n", name,
                  subject.Png->Image().BitsPerPixel(), subject.Png->Grayscale ? ", grey" : "",
                  subject.Png->HasAlpha ? ", with alpha" : "");
      continue;
    }
    std::printf("%-20s %5d x %-5d %2d-bit bitmap%s, written as colour type %d, depth %d\n", name, subject.Width,
                subject.Height, subject.Png->Image().BitsPerPixel(), subject.Png->HasAlpha ? " + alpha mask" : "",
                subject.ColorType, subject.BitDepth);
    Subjects().push_back(std::move(subject));
  }
  return !Subjects().empty();
}

// --- time ---

// The table of the run, by filter choice: every subject and the total.
bool PrintSummary(const dov::bench::TInterleavedComparison& Comparison, int Rounds) {
  std::printf(
      "\nEncode CPU time (thread, user + system), median of %d interleaved rounds, and size, TGLDPNG / libpng\n"
      "(time target <= %.2f in both modes; size target <= %.2f with adaptive filters)\n",
      Rounds, kTimeTarget, kAdaptiveSizeTarget);
  std::printf("%-20s %-8s %9s %9s %7s %7s %11s %11s %7s %6s\n", "file", "filters", "ours ms", "libpng ms", "time",
              "min", "ours bytes", "libpng B", "size", "within");
  bool met = true;
  std::size_t index = 0;
  for (std::size_t f = 0; f < kFilterChoices.size(); ++f) {
    const TFilterChoice& filter = kFilterChoices[f];
    double total[2][2] = {};  // median, minimum by side
    std::int64_t total_bytes[2] = {};
    auto print = [&](const std::string& Name, const double(&Median)[2], const double(&Min)[2],
                     const std::int64_t(&Bytes)[2]) {
      const double time = Median[0] / Median[1];
      const double size = double(Bytes[0]) / double(Bytes[1]);
      const bool within = time <= kTimeTarget && (!filter.LibpngDefault || size <= kAdaptiveSizeTarget);
      std::printf("%-20s %-8s %9.2f %9.2f %7.3f %7.3f %11lld %11lld %7.3f %6s\n", Name.c_str(), filter.Name,
                  Median[0] * 1e3, Median[1] * 1e3, time, Min[0] / Min[1], static_cast<long long>(Bytes[0]),
                  static_cast<long long>(Bytes[1]), size, within ? "yes" : "NO");
      return within;
    };
    for (const TSubject& subject : Subjects()) {
      const auto ours = Comparison.Figures(index, 0);
      const auto theirs = Comparison.Figures(index, 1);
      ++index;
      const double median[2] = {ours.Median, theirs.Median};
      const double min[2] = {ours.Min, theirs.Min};
      for (int side = 0; side < 2; ++side) {
        total[0][side] += median[side];
        total[1][side] += min[side];
        total_bytes[side] += subject.Bytes[f][side];
      }
      print(subject.Name, median, min, subject.Bytes[f]);
    }
    met = print("total", total[0], total[1], total_bytes) && met;
  }
  std::printf("%s\n", met ? "Every total within its targets." : "A total MISSES its target.");
  return met;
}

}  // namespace

int main() {
  TTempFolder folder;
  fs::path corpus;
  if (!MakeCorpus(folder, corpus)) return 0;
  try {
    if (!LoadSubjects(corpus)) {
      std::printf("No corpus file to encode in %s; nothing to measure.\n", corpus.c_str());
      return 0;
    }
    for (TSubject& subject : Subjects())
      if (!EncodeAndCheck(subject)) return 1;
  } catch (const std::exception& error) {
    std::printf("ERROR: %s\n", error.what());
    return 1;
  }
  std::printf("Every output decodes with libpng to the bitmap's pixels.\n\n");
  dov::bench::TInterleavedComparison comparison;
  for (const TFilterChoice& filter : kFilterChoices) {
    for (TSubject& subject : Subjects()) {
      TSubject* one = &subject;
      comparison.AddCase(std::string(filter.Name) + "/" + subject.Name, {[one, filter] {
                                                                           dov::TMemoryStream out;
                                                                           EncodeWithTGLDPNG(*one->Png, filter, out);
                                                                           benchmark::DoNotOptimize(out.Memory());
                                                                         },
                                                                         [one, filter] {
                                                                           std::vector<std::uint8_t> out;
                                                                           EncodeWithLibpng(*one, filter, out);
                                                                           benchmark::DoNotOptimize(out.data());
                                                                         }});
    }
  }
  const int rounds = dov::bench::RoundsToRun();
  comparison.Run(rounds);
  PrintSummary(comparison, rounds);
  return 0;
}
