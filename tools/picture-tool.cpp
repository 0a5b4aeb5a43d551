// picture-tool: the picture library from the command line.
//
//   picture-tool info FILE          loads FILE as the photo stand would and
//                                   prints what the picture holds as JSON
//   picture-tool decode FILE OUT    loads FILE, draws it once at full size and
//                                   writes its pixels to OUT as a PAM file
//                                   (RGB_ALPHA, maxval 255)
//
// A picture that fails prints {"error": class, "message": text} and exits 1.

#include <QImage>
#include <cstdio>
#include <new>
#include <string>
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
  for (std::size_t i = 0; i < Png.Chromaticity.size(); ++i)
    chromaticity += (i ? "," : "") + std::to_string(Png.Chromaticity[i]);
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

// Writes the picture's pixels as a PAM file, a row at a time: red, green,
// blue and alpha, where alpha is 255 minus the mask where there is one, 0
// for a transparent bitmap's transparent colour, else 255.
void WritePam(const std::string& FileName, const TPicturePixels& Pixels) {
  const TBitmap& image = *Pixels.Image;
  const int width = image.Width(), height = image.Height();
  const bool has_mask = Pixels.Mask != nullptr && Pixels.Mask->PixelFormat() == TPixelFormat::pf8bit &&
                        Pixels.Mask->Width() >= width && Pixels.Mask->Height() >= height;
  const std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                             "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  TFileStream out(FileName, TFileMode::fmCreate);
  out.WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));

  const TRowReader reader(image, /*HonourTransparency=*/true);
  std::vector<TBGRA> colors(static_cast<std::size_t>(width));
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4);
  for (int y = 0; y < height; ++y) {
    reader.Read(y, nullptr, width, colors.data());
    const std::uint8_t* mask = has_mask ? Pixels.Mask->ScanLine(y) : nullptr;
    for (int x = 0; x < width; ++x) {
      row[4 * x] = std::uint8_t(colors[x] >> 16);
      row[4 * x + 1] = std::uint8_t(colors[x] >> 8);
      row[4 * x + 2] = std::uint8_t(colors[x]);
      row[4 * x + 3] = mask ? std::uint8_t(255 - mask[x]) : std::uint8_t(colors[x] >> 24);
    }
    out.WriteBuffer(row.data(), static_cast<std::int64_t>(row.size()));
  }
}

// Draws the picture once into its full-size rectangle, as the photo stand
// would (a JPEG decodes here), then writes the pixels the picture keeps. The
// surface is a single pixel: the canvas only ever makes the visible part of a
// stretched picture, so a huge picture costs no more than its own bitmap.
void Decode(TGraphic& Graphic, const std::string& OutputName) {
  const int width = Graphic.Width(), height = Graphic.Height();
  if (width <= 0 || height <= 0) throw EInvalidGraphicOperation(std::string(Messages::kEmptyPicture));
  QImage surface(1, 1, QImage::Format_ARGB32);
  {
    TQtCanvas canvas(&surface);
    Graphic.Draw(canvas, Rect(0, 0, width, height));
  }
  const TPicturePixels pixels = PixelsOf(Graphic);
  if (pixels.Image == nullptr) throw EInvalidGraphicOperation(std::string(Messages::kCannotPlayMetafile));
  WritePam(OutputName, pixels);
}

int Usage() {
  std::fputs(
      "usage: picture-tool info FILE\n"
      "       picture-tool decode FILE OUT.pam\n",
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
  if (!((command == "info" && argc == 3) || (command == "decode" && argc == 4))) return Usage();

  TPictureFormats formats;
  try {
    TPicture picture;
    picture.LoadPictureFile(argv[2]);
    if (command == "info") {
      std::printf("%s\n", Describe(*picture.Graphic()).c_str());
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
