// picture-tool: the picture library from the command line.
//
//   picture-tool info FILE          loads FILE as the photo stand would and
//                                   prints what the picture holds as JSON
//   picture-tool decode FILE OUT [--size WxH]
//                                   loads FILE, draws it once at full size and
//                                   writes its pixels to OUT as a PAM file
//                                   (RGB_ALPHA, maxval 255); a metafile is
//                                   drawn at its own size or at W x H pixels,
//                                   transparent where it draws nothing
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

#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/BitmapPixels.h"
#include "imaging/Errors.h"
#include "imaging/Messages.h"
#include "imaging/Picture.h"
#include "imaging/PictureFormats.h"
#include "imaging/Streams.h"
#include "imaging/bmp_ico/Icon.h"
#include "imaging/jpeg/JPEG.h"
#include "imaging/metafile/Metafile.h"
#include "imaging/png/GLDPNG.h"
#include "toolkit/QtCanvas.h"
#include "tools/Json.h"

namespace dov {
namespace {

constexpr int kUsageStatus = 2;
constexpr int kFailureStatus = 1;
constexpr int kRgbaChannels = 4;
constexpr std::uint8_t kOpaque = 255;
// Metafiles are drawn on surfaces of at most this many pixels a side (what
// the painter handles) and this many pixels in all.
constexpr int kMaxDrawnSide = 32767;
constexpr std::int64_t kMaxDrawnPixels = std::int64_t{1} << 26;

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

// Pixels made by drawing a picture that has none of its own.
struct TDrawnPixels {
  TBitmap Image;
  TBitmap Mask;
};

// Metafile drawn into a Width x Height surface filled with Background.
QImage DrawOver(TMetafile& Metafile, int Width, int Height, QRgb Background) {
  QImage surface(Width, Height, QImage::Format_RGB32);
  if (surface.isNull()) throw EOutOfResources(Messages::BitmapTooLarge(Width, Height));
  surface.fill(Background);
  {
    TQtCanvas canvas(&surface);
    Metafile.Draw(canvas, Rect(0, 0, Width, Height));
  }
  return surface;
}

// How much of the background shows through a pixel drawn once over black and
// once over white (0 none, 255 all).
int ShowThrough(QRgb OverBlack, QRgb OverWhite) {
  const int difference =
      qRed(OverWhite) - qRed(OverBlack) + qGreen(OverWhite) - qGreen(OverBlack) + qBlue(OverWhite) - qBlue(OverBlack);
  return std::clamp(difference / 3, 0, int{kOpaque});
}

// A channel drawn over black, where it is the colour times the alpha, as the
// colour itself.
std::uint8_t Unblended(int Channel, int Alpha) {
  return std::uint8_t(Alpha == 0 ? 0 : std::min(int{kOpaque}, (Channel * kOpaque + Alpha / 2) / Alpha));
}

// A metafile has no pixels of its own: it is drawn over black and over white,
// and each pixel's alpha is how little of the background shows through. So
// smooth edges blend, and drawing that masks and then paints (the classic way
// of drawing a bitmap with holes) comes out transparent where it leaves the
// background alone.
TPicturePixels DrawMetafile(TMetafile& Metafile, int Width, int Height, TDrawnPixels& Drawn) {
  if (Width > kMaxDrawnSide || Height > kMaxDrawnSide || std::int64_t{Width} * Height > kMaxDrawnPixels)
    throw EOutOfResources(Messages::BitmapTooLarge(Width, Height));
  const QImage over_black = DrawOver(Metafile, Width, Height, qRgb(0, 0, 0));
  const QImage over_white = DrawOver(Metafile, Width, Height, qRgb(255, 255, 255));
  Drawn.Image.SetPixelFormat(TPixelFormat::pf24bit);
  Drawn.Image.SetSize(Width, Height);
  Drawn.Mask.SetPixelFormat(TPixelFormat::pf8bit);
  Drawn.Mask.SetSize(Width, Height);
  for (int y = 0; y < Height; ++y) {
    const auto* black = reinterpret_cast<const QRgb*>(over_black.constScanLine(y));
    const auto* white = reinterpret_cast<const QRgb*>(over_white.constScanLine(y));
    std::uint8_t* colours = Drawn.Image.ScanLine(y);
    std::uint8_t* mask = Drawn.Mask.ScanLine(y);
    for (int x = 0; x < Width; ++x) {
      const int through = ShowThrough(black[x], white[x]);
      const int alpha = kOpaque - through;
      colours[3 * x] = Unblended(qBlue(black[x]), alpha);
      colours[3 * x + 1] = Unblended(qGreen(black[x]), alpha);
      colours[3 * x + 2] = Unblended(qRed(black[x]), alpha);
      mask[x] = std::uint8_t(through);
    }
  }
  return {&Drawn.Image, &Drawn.Mask};
}

// Draws the picture once into its full-size rectangle, as the photo stand
// would (a JPEG decodes here), and answers the pixels the picture keeps. The
// surface is a single pixel: the canvas only ever makes the visible part of a
// stretched picture, so a huge picture costs no more than its own bitmap.
// A metafile is drawn into Drawn instead, at Size when given.
TPicturePixels DecodedPixels(TGraphic& Graphic, TDrawnPixels& Drawn, std::optional<QSize> Size = std::nullopt) {
  const int width = Graphic.Width(), height = Graphic.Height();
  if (auto* metafile = dynamic_cast<TMetafile*>(&Graphic)) {
    if (!Size && (width <= 0 || height <= 0)) throw EInvalidGraphicOperation(std::string(Messages::kEmptyPicture));
    return DrawMetafile(*metafile, Size ? Size->width() : width, Size ? Size->height() : height, Drawn);
  }
  if (width <= 0 || height <= 0) throw EInvalidGraphicOperation(std::string(Messages::kEmptyPicture));
  QImage surface(1, 1, QImage::Format_ARGB32);
  {
    TQtCanvas canvas(&surface);
    Graphic.Draw(canvas, Rect(0, 0, width, height));
  }
  const TPicturePixels pixels = PixelsOf(Graphic);
  if (pixels.Image == nullptr) throw EInvalidGraphicOperation(std::string(Messages::kEmptyPicture));
  return pixels;
}

struct TDecodeRequest {
  std::string Input;
  std::string Output;
  std::optional<QSize> Size;
};

// The whole of Text as a decimal number within Min..Max.
std::optional<std::int32_t> ParseNumber(std::string_view Text, std::int32_t Min, std::int32_t Max) {
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
  if (Text.empty() || error != std::errc() || end != Text.data() + Text.size() || value < Min || value > Max)
    return std::nullopt;
  return value;
}

// "WxH" with both sides within 1..kMaxDrawnSide.
std::optional<QSize> ParseSize(std::string_view Text) {
  const std::size_t cross = Text.find('x');
  if (cross == std::string_view::npos) return std::nullopt;
  const auto width = ParseNumber(Text.substr(0, cross), 1, kMaxDrawnSide);
  const auto height = ParseNumber(Text.substr(cross + 1), 1, kMaxDrawnSide);
  if (!width || !height) return std::nullopt;
  return QSize(*width, *height);
}

// Request with its input and output file, the two names given as "FILE
// OUT"; nothing for another count of names.
template <class TRequest>
std::optional<TRequest> WithFiles(TRequest Request, const std::vector<std::string>& Files) {
  if (Files.size() != 2) return std::nullopt;
  Request.Input = Files[0];
  Request.Output = Files[1];
  return Request;
}

// "FILE OUT" and --size WxH in any order; nothing for anything else.
std::optional<TDecodeRequest> ParseDecode(std::span<char* const> Arguments) {
  TDecodeRequest request;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < Arguments.size(); ++i) {
    const std::string_view argument = Arguments[i];
    if (!argument.starts_with("--")) {
      files.emplace_back(argument);
    } else if (argument == "--size" && i + 1 < Arguments.size() && !request.Size) {
      if (!(request.Size = ParseSize(Arguments[++i]))) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return WithFiles(std::move(request), files);
}

void Decode(TGraphic& Graphic, const TDecodeRequest& Request) {
  TDrawnPixels drawn;
  WritePam(Request.Output, DecodedPixels(Graphic, drawn, Request.Size));
}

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
  return WithFiles(std::move(request), files);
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
  TDrawnPixels drawn;
  const TPicturePixels pixels = DecodedPixels(Graphic, drawn);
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
      "       picture-tool decode FILE OUT.pam [--size WxH]\n"
      "       picture-tool convert FILE OUT.png [options]\n"
      "convert options (a PNG keeps its own interlace and grey settings unless given):\n"
      "  --filter N     row filters: 0 adaptive, 1 none (default), 2 Sub, 3 Up, 4 Average, 5 Paeth\n"
      "  --level N      zlib compression level 0..9, or -1 for zlib's default (default)\n"
      "  --idat-size N  compressed bytes per IDAT chunk, 256..100000 (default 32768)\n"
      "  --interlace    write the seven Adam7 passes\n"
      "  --grayscale    write grey samples\n"
      "decode option:\n"
      "  --size WxH     draw a metafile at W x H pixels (1..32767); other pictures have\n"
      "                 pixels of their own and take no size\n",
      stderr);
  return kUsageStatus;
}

int Fail(const char* ClassName, const std::string& Message) {
  std::printf("%s\n", TJsonObject().Add("error", ClassName).Add("message", Message).Text().c_str());
  return kFailureStatus;
}

// Drawing text needs the application object of the font machinery; the tool
// shows no window, so it needs no display either.
std::unique_ptr<QGuiApplication> MakeGuiApplication() {
  static int argc = 3;
  static char name[] = "picture-tool", platform_option[] = "-platform", platform[] = "offscreen";
  static char* argv[] = {name, platform_option, platform, nullptr};
  return std::make_unique<QGuiApplication>(argc, argv);
}

int Run(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  const std::span<char* const> arguments(argv + 2, argv + argc);
  std::optional<TConvertRequest> convert;
  std::optional<TDecodeRequest> decode;
  if (command == "convert") {
    if (!(convert = ParseConvert(arguments))) return Usage();
  } else if (command == "decode") {
    if (!(decode = ParseDecode(arguments))) return Usage();
  } else if (!(command == "info" && argc == 3)) {
    return Usage();
  }

  TPictureFormats formats;
  std::unique_ptr<QGuiApplication> gui;
  try {
    TPicture picture;
    picture.LoadPictureFile(convert ? convert->Input : decode ? decode->Input : argv[2]);
    const bool drawn = dynamic_cast<const TMetafile*>(picture.Graphic()) != nullptr;
    if (decode && decode->Size && !drawn) return Usage();
    if (drawn && command != "info") gui = MakeGuiApplication();
    if (command == "info") {
      std::printf("%s\n", Describe(*picture.Graphic()).c_str());
    } else if (convert) {
      std::printf("%s\n", Convert(*picture.Graphic(), *convert).c_str());
    } else {
      Decode(*picture.Graphic(), *decode);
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
