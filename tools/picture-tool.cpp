// picture-tool: the picture library from the command line.
//
//   picture-tool info FILE          loads FILE as the photo stand would and
//                                   prints what the picture holds as JSON
//   picture-tool decode FILE OUT    loads FILE, draws it once at full size and
//                                   writes its pixels to OUT as a PAM file
//                                   (RGB_ALPHA, maxval 255)
//   picture-tool convert FILE OUT [--filter N] [--level N] [--idat-size N]
//                        [--interlace] [--grayscale]
//                                   loads FILE, decodes it as decode does and
//                                   saves it as a PNG file OUT through TGLDPNG;
//                                   prints {"width", "height", "bytes"}
//
// A picture that fails prints {"error": class, "message": text} and exits 1;
// convert then leaves no OUT behind (an existing OUT stays as it was). Bad
// arguments print the usage text and exit 2.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/BitmapPixels.h"
#include "imaging/Errors.h"
#include "imaging/GLDPNG.h"
#include "imaging/Icon.h"
#include "imaging/JPEG.h"
#include "imaging/Messages.h"
#include "imaging/Metafile.h"
#include "imaging/Picture.h"
#include "imaging/PictureFormats.h"
#include "imaging/Streams.h"
#include "toolkit/QtCanvas.h"
#include "tools/Json.h"

namespace dov {
namespace {

constexpr int kUsageStatus = 2;
constexpr int kFailureStatus = 1;
constexpr int kRgbaChannels = 4;
constexpr std::uint8_t kOpaque = 255;

const char* PixelFormatName(TPixelFormat Format) {
  static constexpr const char* kNames[] = {"pfDevice", "pf1bit",  "pf4bit",  "pf8bit",  "pf15bit",
                                           "pf16bit",  "pf24bit", "pf32bit", "pfCustom"};
  return kNames[static_cast<int>(Format)];
}

void AddBitmapFields(TJsonObject& Json, const TBitmap& Bitmap) {
  Json.Add("bitsPerPixel", Bitmap.BitsPerPixel())
      .Add("pixelFormat", PixelFormatName(Bitmap.PixelFormat()))
      .Add("paletteSize", static_cast<int>(Bitmap.Palette().size()))
      .Add("transparent", Bitmap.Transparent())
      .Add("transparentColor", std::int64_t{Bitmap.TransparentColor()});
}

void AddJpegFields(TJsonObject& Json, const TJPEGImage& Jpeg) {
  Json.Add("bitsPerPixel", Jpeg.OutputBitsPerPixel())
      .Add("transparent", Jpeg.Transparent())
      .Add("transparentColor", std::int64_t{clNone})
      .Add("grayscale", Jpeg.Grayscale())
      .Add("progressive", Jpeg.ProgressiveEncoding())
      .Add("dataSize", static_cast<std::int64_t>(Jpeg.Data() ? Jpeg.Data()->Data.size() : 0))
      .Add("scaleDenominator", ScaleDenominator(Jpeg.Settings.Scale))
      .Add("smoothing", Jpeg.Settings.Smoothing)
      .Add("performance",
           Jpeg.Settings.Performance == TJPEGPerformance::jpBestQuality ? "jpBestQuality" : "jpBestSpeed")
      .Add("outputPixelFormat", Jpeg.Settings.PixelFormat == TJPEGPixelFormat::jf24Bit ? "jf24Bit" : "jf8Bit")
      .Add("grayscaleOutput", Jpeg.Settings.GrayscaleOutput);
}

void AddIconFields(TJsonObject& Json, const TIcon& Icon) {
  if (Icon.Image() != nullptr) {
    Json.Add("bitsPerPixel", Icon.Image()->BitsPerPixel());
  } else {
    Json.AddNull("bitsPerPixel");
  }
  Json.Add("transparent", Icon.Transparent())
      .Add("transparentColor", std::int64_t{clNone})
      .Add("iconType", Icon.IconType())
      .Add("imageCount", Icon.ImageCount())
      .Add("chosenImage", Icon.ChosenImage())
      .Add("hasMask", Icon.Mask() != nullptr);
}

void AddMetafileFields(TJsonObject& Json, const TMetafile& Metafile) {
  Json.AddNull("bitsPerPixel")
      .Add("transparent", Metafile.Transparent())
      .Add("transparentColor", std::int64_t{clNone})
      .Add("enhanced", Metafile.Enhanced())
      .Add("mmWidth", Metafile.MMWidth())
      .Add("mmHeight", Metafile.MMHeight())
      .Add("inch", Metafile.Inch())
      .Add("recordsSize", static_cast<std::int64_t>(Metafile.Records().size()));
}

std::string DateTimeText(const TPNGTime& Time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", Time.Year, Time.Month, Time.Day, Time.Hour,
                Time.Minute, Time.Second);
  return text;
}

void AddPngFields(TJsonObject& Json, const TGLDPNG& Png) {
  std::string chromaticity;
  for (std::size_t i = 0; i < Png.Chromaticity.size(); ++i) {
    if (i > 0) chromaticity += ',';
    chromaticity += std::to_string(Png.Chromaticity[i]);
  }
  AddBitmapFields(Json, Png.Image());
  Json.Add("bitDepth", Png.BitDepth)
      .Add("hasAlpha", Png.HasAlpha)
      .Add("interlaced", Png.Interlaced)
      .Add("grayscale", Png.Grayscale)
      .Add("gamma", Png.Gamma)
      .Add("comment", Png.Comment)
      .Add("backgroundColor", std::int64_t{Png.BackgroundColor})
      .Add("transparencyColor", std::int64_t{Png.TransparencyColor})
      .Add("significantBits", std::int64_t{Png.SignificantBits})
      .Add("physUnit", int{Png.PhysUnit})
      .Add("pixelsPerUnitX", std::int64_t{Png.PixelsPerUnitX})
      .Add("pixelsPerUnitY", std::int64_t{Png.PixelsPerUnitY})
      .Add("modificationTime", DateTimeText(Png.ModificationTime))
      .Add("chromaticity", chromaticity);
}

std::string Describe(TGraphic& Graphic) {
  TJsonObject json;
  json.Add("class", Graphic.ClassName()).Add("width", Graphic.Width()).Add("height", Graphic.Height());
  if (const auto* bitmap = dynamic_cast<const TBitmap*>(&Graphic)) AddBitmapFields(json, *bitmap);
  if (const auto* jpeg = dynamic_cast<const TJPEGImage*>(&Graphic)) AddJpegFields(json, *jpeg);
  if (const auto* icon = dynamic_cast<const TIcon*>(&Graphic)) AddIconFields(json, *icon);
  if (const auto* metafile = dynamic_cast<const TMetafile*>(&Graphic)) AddMetafileFields(json, *metafile);
  if (const auto* png = dynamic_cast<const TGLDPNG*>(&Graphic)) AddPngFields(json, *png);
  return json.Text();
}

// The bitmap a picture keeps its pixels in, and its 8-bit mask (255 minus
// alpha) when it has one. Pictures without a bitmap answer null.
struct TPicturePixels {
  const TBitmap* Image = nullptr;
  const TBitmap* Mask = nullptr;
};

TPicturePixels PixelsOf(TGraphic& Graphic) {
  if (const auto* bitmap = dynamic_cast<const TBitmap*>(&Graphic)) return {bitmap, nullptr};
  if (auto* jpeg = dynamic_cast<TJPEGImage*>(&Graphic)) return {&jpeg->Bitmap(), nullptr};
  if (const auto* icon = dynamic_cast<const TIcon*>(&Graphic)) return {icon->Image(), icon->Mask()};
  if (const auto* png = dynamic_cast<const TGLDPNG*>(&Graphic))
    return {&png->Image(), png->HasAlpha ? &png->AlphaMask() : nullptr};
  return {};
}

// The picture's pixels as rows of red, green, blue and alpha, where alpha is
// 255 minus the mask where there is one, 0 for a transparent bitmap's
// transparent colour, else 255.
class TRgbaRows {
 public:
  explicit TRgbaRows(const TPicturePixels& Pixels)
      : image_(*Pixels.Image),
        mask_(Pixels.Mask != nullptr && Pixels.Mask->PixelFormat() == TPixelFormat::pf8bit &&
                      Pixels.Mask->Width() >= image_.Width() && Pixels.Mask->Height() >= image_.Height()
                  ? Pixels.Mask
                  : nullptr),
        reader_(image_, /*HonourTransparency=*/true),
        colors_(static_cast<std::size_t>(image_.Width())) {}

  int Width() const { return image_.Width(); }
  int Height() const { return image_.Height(); }
  std::size_t RowBytes() const { return std::size_t(image_.Width()) * kRgbaChannels; }
  // Whether any pixel can be less than opaque.
  bool MayHaveAlpha() const { return mask_ != nullptr || image_.Transparent(); }

  // Writes RowBytes() bytes of row Y to Out.
  void Read(int Y, std::uint8_t* Out) {
    reader_.Read(Y, nullptr, Width(), colors_.data());
    const std::uint8_t* mask = mask_ ? mask_->ScanLine(Y) : nullptr;
    for (int x = 0; x < Width(); ++x, Out += kRgbaChannels) {
      Out[0] = std::uint8_t(colors_[x] >> 16);
      Out[1] = std::uint8_t(colors_[x] >> 8);
      Out[2] = std::uint8_t(colors_[x]);
      Out[3] = mask ? std::uint8_t(kOpaque - mask[x]) : std::uint8_t(colors_[x] >> 24);
    }
  }

 private:
  const TBitmap& image_;
  const TBitmap* mask_;
  const TRowReader reader_;
  std::vector<TBGRA> colors_;
};

// Writes the picture's pixels as a PAM file, a row at a time.
void WritePam(const std::string& FileName, const TPicturePixels& Pixels) {
  TRgbaRows rows(Pixels);
  const std::string header = "P7\nWIDTH " + std::to_string(rows.Width()) + "\nHEIGHT " + std::to_string(rows.Height()) +
                             "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  TFileStream out(FileName, TFileMode::fmCreate);
  out.WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));
  std::vector<std::uint8_t> row(rows.RowBytes());
  for (int y = 0; y < rows.Height(); ++y) {
    rows.Read(y, row.data());
    out.WriteBuffer(row.data(), static_cast<std::int64_t>(row.size()));
  }
}

// Draws the picture once into its full-size rectangle, as the photo stand
// would (a JPEG decodes here), and answers the pixels the picture keeps. The
// surface is a single pixel: the canvas only ever makes the visible part of a
// stretched picture, so a huge picture costs no more than its own bitmap.
TPicturePixels DecodedPixels(TGraphic& Graphic) {
  const int width = Graphic.Width(), height = Graphic.Height();
  if (width <= 0 || height <= 0) throw EInvalidGraphicOperation(std::string(Messages::kEmptyPicture));
  QImage surface(1, 1, QImage::Format_ARGB32);
  {
    TQtCanvas canvas(&surface);
    Graphic.Draw(canvas, Rect(0, 0, width, height));
  }
  const TPicturePixels pixels = PixelsOf(Graphic);
  if (pixels.Image == nullptr) throw EInvalidGraphicOperation(std::string(Messages::kCannotPlayMetafile));
  return pixels;
}

void Decode(TGraphic& Graphic, const std::string& OutputName) { WritePam(OutputName, DecodedPixels(Graphic)); }

// --- convert ---

// The encoder settings given on the command line; what is not given stays as
// the picture has it.
struct TConvertOptions {
  std::optional<std::uint8_t> FilterMode;
  std::optional<std::int32_t> CompressionLevel;
  std::optional<std::int32_t> IDATSize;
  bool Interlace = false;
  bool Grayscale = false;
};

struct TConvertRequest {
  std::string Input;
  std::string Output;
  TConvertOptions Options;
};

constexpr int kMinFilterMode = 0;         // adaptive
constexpr int kMaxFilterMode = 5;         // Paeth
constexpr int kMinCompressionLevel = -1;  // zlib's default
constexpr int kMaxCompressionLevel = 9;

// The whole of Text as a decimal number within Min..Max.
std::optional<std::int32_t> ParseNumber(std::string_view Text, std::int32_t Min, std::int32_t Max) {
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
  if (Text.empty() || error != std::errc() || end != Text.data() + Text.size() || value < Min || value > Max)
    return std::nullopt;
  return value;
}

// "FILE OUT" and the options in any order; nothing for an unknown option, a
// bad or missing number, or another count of file names. The IDAT size is
// only checked for being a number: the PNG graphic refuses sizes it cannot
// write when it saves.
std::optional<TConvertRequest> ParseConvert(std::span<char* const> Arguments) {
  TConvertRequest request;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < Arguments.size(); ++i) {
    const std::string_view argument = Arguments[i];
    if (argument == "--interlace") {
      request.Options.Interlace = true;
      continue;
    }
    if (argument == "--grayscale") {
      request.Options.Grayscale = true;
      continue;
    }
    if (!argument.starts_with("--")) {
      files.emplace_back(argument);
      continue;
    }
    if (i + 1 == Arguments.size()) return std::nullopt;
    const std::string_view text = Arguments[++i];
    TConvertOptions& options = request.Options;
    std::optional<std::int32_t> number;
    if (argument == "--filter") {
      if (!(number = ParseNumber(text, kMinFilterMode, kMaxFilterMode))) return std::nullopt;
      options.FilterMode = static_cast<std::uint8_t>(*number);
    } else if (argument == "--level") {
      if (!(options.CompressionLevel = ParseNumber(text, kMinCompressionLevel, kMaxCompressionLevel)))
        return std::nullopt;
    } else if (argument == "--idat-size") {
      if (!(options.IDATSize =
                ParseNumber(text, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())))
        return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (files.size() != 2) return std::nullopt;
  request.Input = files[0];
  request.Output = files[1];
  return request;
}

// A file written under a temporary name beside its final one and put in
// place only once complete, so a failed save leaves no partial file behind
// and an older file of that name untouched. The temporary file is removed
// unless Commit succeeded.
class TFileReplacement {
 public:
  // Raises EFCreateError (naming the final file) when the folder takes no
  // new file.
  explicit TFileReplacement(std::string FileName) : file_name_(std::move(FileName)) {
    const std::filesystem::path final_path(file_name_);
    temporary_name_ = (final_path.parent_path() / ("." + final_path.filename().string() + ".XXXXXX")).string();
    const int handle = ::mkstemp(temporary_name_.data());
    if (handle < 0) throw EFCreateError(Messages::CannotCreateFile(file_name_));
    // mkstemp makes the file private; the finished file gets the permissions
    // a newly created file would have.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(handle, kNewFileMode & ~mask);
    ::close(handle);
  }
  ~TFileReplacement() {
    if (!committed_) ::unlink(temporary_name_.c_str());
  }
  TFileReplacement(const TFileReplacement&) = delete;
  TFileReplacement& operator=(const TFileReplacement&) = delete;

  const std::string& TemporaryName() const { return temporary_name_; }

  // Puts the temporary file in the place of the final one.
  void Commit() {
    if (::rename(temporary_name_.c_str(), file_name_.c_str()) != 0)
      throw EFCreateError(Messages::CannotCreateFile(file_name_));
    committed_ = true;
  }

 private:
  static constexpr mode_t kNewFileMode = 0666;

  std::string file_name_;
  std::string temporary_name_;
  bool committed_ = false;
};

// --- handing pixels with alpha to the PNG graphic ---

// The picture as a PNG graphic: a PNG takes itself along, with its alpha mask
// and ancillary data; any other picture gives the bitmap decode writes, and
// when decode would write alpha below 255 (an icon's mask, a transparent
// bitmap's colour) its colours and that alpha.
void TakePicture(TGraphic& Graphic, TGLDPNG& Png) {
  const TPicturePixels pixels = DecodedPixels(Graphic);
  if (const auto* source = dynamic_cast<const TGLDPNG*>(&Graphic)) {
    Png.Assign(source);
    Png.HasAlpha = source->HasAlpha;  // not part of an assignment, but the mask came along
    return;
  }
  TRgbaRows rows(pixels);
  if (rows.MayHaveAlpha()) {
    TBitmap image;
    image.SetPixelFormat(TPixelFormat::pf24bit);
    image.SetSize(rows.Width(), rows.Height());
    TBitmap mask;
    mask.SetPixelFormat(TPixelFormat::pf8bit);
    mask.SetSize(rows.Width(), rows.Height());
    std::vector<std::uint8_t> rgba(rows.RowBytes());
    bool any_alpha = false;
    for (int y = 0; y < rows.Height(); ++y) {
      rows.Read(y, rgba.data());
      std::uint8_t* colours = image.ScanLine(y);
      std::uint8_t* transparency = mask.ScanLine(y);
      for (int x = 0; x < rows.Width(); ++x) {
        const std::uint8_t* pixel = &rgba[std::size_t(x) * kRgbaChannels];
        colours[3 * x] = pixel[2];
        colours[3 * x + 1] = pixel[1];
        colours[3 * x + 2] = pixel[0];
        transparency[x] = std::uint8_t(kOpaque - pixel[3]);
        any_alpha = any_alpha || pixel[3] != kOpaque;
      }
    }
    if (any_alpha) {
      Png.AssignWithAlpha(image, mask);
      return;
    }
  }
  Png.Assign(pixels.Image);
}

void ApplyOptions(const TConvertOptions& Options, TGLDPNG& Png) {
  if (Options.FilterMode) Png.FilterMode = *Options.FilterMode;
  if (Options.CompressionLevel) Png.CompressionLevel = *Options.CompressionLevel;
  if (Options.IDATSize) Png.IDATSize = *Options.IDATSize;
  if (Options.Interlace) Png.Interlaced = true;
  if (Options.Grayscale) Png.Grayscale = true;
}

// Saves the picture as a PNG file and answers {"width", "height", "bytes"}.
std::string Convert(TGraphic& Graphic, const TConvertRequest& Request) {
  TGLDPNG png;
  TakePicture(Graphic, png);
  ApplyOptions(Request.Options, png);
  TFileReplacement replacement(Request.Output);
  std::int64_t bytes = 0;
  {
    TFileStream out(replacement.TemporaryName(), TFileMode::fmCreate);
    png.SaveToStream(out);
    bytes = out.Size();
  }
  replacement.Commit();
  return TJsonObject().Add("width", png.Width()).Add("height", png.Height()).Add("bytes", bytes).Text();
}

int Usage() {
  std::fputs(
      "usage: picture-tool info FILE\n"
      "       picture-tool decode FILE OUT.pam\n"
      "       picture-tool convert FILE OUT.png [options]\n"
      "convert options (a PNG keeps its own interlace and grey settings unless given):\n"
      "  --filter N     row filters: 0 adaptive, 1 none (default), 2 Sub, 3 Up, 4 Average, 5 Paeth\n"
      "  --level N      zlib compression level 0..9, or -1 for zlib's default (default)\n"
      "  --idat-size N  compressed bytes per IDAT chunk, 256..100000 (default 32768)\n"
      "  --interlace    write the seven Adam7 passes\n"
      "  --grayscale    write grey samples\n",
      stderr);
  return kUsageStatus;
}

int Fail(const char* ClassName, const std::string& Message) {
  std::printf("%s\n", TJsonObject().Add("error", ClassName).Add("message", Message).Text().c_str());
  return kFailureStatus;
}

int Run(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  std::optional<TConvertRequest> convert;
  if (command == "convert") {
    convert = ParseConvert(std::span<char* const>(argv + 2, argv + argc));
    if (!convert) return Usage();
  } else if (!((command == "info" && argc == 3) || (command == "decode" && argc == 4))) {
    return Usage();
  }

  TPictureFormats formats;
  try {
    TPicture picture;
    picture.LoadPictureFile(convert ? convert->Input : argv[2]);
    if (command == "info") {
      std::printf("%s\n", Describe(*picture.Graphic()).c_str());
    } else if (convert) {
      std::printf("%s\n", Convert(*picture.Graphic(), *convert).c_str());
    } else {
      Decode(*picture.Graphic(), argv[3]);
    }
    return 0;
  } catch (const Exception& error) {
    return Fail(error.ClassName(), error.Message());
  } catch (const std::bad_alloc&) {
    return Fail("EOutOfMemory", std::string(Messages::kOutOfMemory));
  }
}

}  // namespace
}  // namespace dov

int main(int argc, char** argv) { return dov::Run(argc, argv); }
