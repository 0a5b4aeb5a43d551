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
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/BitmapPixels.h"
#include "imaging/Errors.h"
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
  const bool quantized = Jpeg.PixelFormat == TJPEGPixelFormat::jf8Bit || Jpeg.Grayscale() || Jpeg.GrayscaleOutput;
  static constexpr int kScaleDenominators[] = {1, 2, 4, 8};
  Json.Add("bitsPerPixel", quantized ? 8 : 24)
      .Add("transparent", Jpeg.Transparent())
      .Add("transparentColor", std::int64_t{clNone})
      .Add("grayscale", Jpeg.Grayscale())
      .Add("progressive", Jpeg.ProgressiveEncoding())
      .Add("dataSize", static_cast<std::int64_t>(Jpeg.Data() ? Jpeg.Data()->Data.size() : 0))
      .Add("scaleDenominator", kScaleDenominators[static_cast<int>(Jpeg.Scale)])
      .Add("smoothing", Jpeg.Smoothing)
      .Add("performance", Jpeg.Performance == TJPEGPerformance::jpBestQuality ? "jpBestQuality" : "jpBestSpeed")
      .Add("outputPixelFormat", Jpeg.PixelFormat == TJPEGPixelFormat::jf24Bit ? "jf24Bit" : "jf8Bit")
      .Add("grayscaleOutput", Jpeg.GrayscaleOutput);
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

std::string Describe(TGraphic& Graphic) {
  TJsonObject json;
  json.Add("class", Graphic.ClassName()).Add("width", Graphic.Width()).Add("height", Graphic.Height());
  if (const auto* bitmap = dynamic_cast<const TBitmap*>(&Graphic)) AddBitmapFields(json, *bitmap);
  if (const auto* jpeg = dynamic_cast<const TJPEGImage*>(&Graphic)) AddJpegFields(json, *jpeg);
  if (const auto* icon = dynamic_cast<const TIcon*>(&Graphic)) AddIconFields(json, *icon);
  if (const auto* metafile = dynamic_cast<const TMetafile*>(&Graphic)) AddMetafileFields(json, *metafile);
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
  return {};
}

// Red, green, blue, alpha of each pixel, top row first.
std::vector<std::uint8_t> RgbaOf(const TPicturePixels& Pixels) {
  const TBitmap& image = *Pixels.Image;
  const int width = image.Width();
  const bool has_mask = Pixels.Mask != nullptr && Pixels.Mask->PixelFormat() == TPixelFormat::pf8bit &&
                        Pixels.Mask->Width() >= width && Pixels.Mask->Height() >= image.Height();
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * image.Height() * 4);
  std::vector<TBGRA> row(static_cast<std::size_t>(width));
  const TRowReader reader(image, /*HonourTransparency=*/true);
  for (int y = 0; y < image.Height(); ++y) {
    reader.Read(y, nullptr, width, row.data());
    std::uint8_t* out = rgba.data() + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x, out += 4) {
      out[0] = std::uint8_t(row[x] >> 16);
      out[1] = std::uint8_t(row[x] >> 8);
      out[2] = std::uint8_t(row[x]);
      out[3] = has_mask ? std::uint8_t(255 - Pixels.Mask->ScanLine(y)[x]) : std::uint8_t(row[x] >> 24);
    }
  }
  return rgba;
}

std::vector<std::uint8_t> RgbaOf(const QImage& Image) {
  const QImage rgba = Image.convertToFormat(QImage::Format_RGBA8888);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(rgba.width()) * rgba.height() * 4);
  for (int y = 0; y < rgba.height(); ++y)
    std::memcpy(bytes.data() + static_cast<std::size_t>(y) * rgba.width() * 4, rgba.constScanLine(y),
                static_cast<std::size_t>(rgba.width()) * 4);
  return bytes;
}

void WritePam(const std::string& FileName, int Width, int Height, const std::vector<std::uint8_t>& Rgba) {
  const std::string header = "P7\nWIDTH " + std::to_string(Width) + "\nHEIGHT " + std::to_string(Height) +
                             "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  TFileStream out(FileName, TFileMode::fmCreate);
  out.WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));
  out.WriteBuffer(Rgba.data(), static_cast<std::int64_t>(Rgba.size()));
}

void Decode(TGraphic& Graphic, const std::string& OutputName) {
  const int width = Graphic.Width(), height = Graphic.Height();
  if (width <= 0 || height <= 0) throw EInvalidGraphicOperation("画像が空です");
  QImage drawn(width, height, QImage::Format_ARGB32);
  if (drawn.isNull()) throw EOutOfResources(Messages::BitmapTooLarge(width, height));
  drawn.fill(Qt::transparent);
  {
    TQtCanvas canvas(&drawn);
    Graphic.Draw(canvas, Rect(0, 0, width, height));
  }
  const TPicturePixels pixels = PixelsOf(Graphic);
  if (pixels.Image != nullptr) {
    WritePam(OutputName, pixels.Image->Width(), pixels.Image->Height(), RgbaOf(pixels));
  } else {
    WritePam(OutputName, width, height, RgbaOf(drawn));
  }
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
    return Fail("EOutOfMemory", "メモリが不足しています");
  }
}

}  // namespace
}  // namespace dov

int main(int argc, char** argv) { return dov::Run(argc, argv); }
