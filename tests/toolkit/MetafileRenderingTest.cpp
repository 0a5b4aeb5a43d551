// Real metafiles drawn for real: the corpus in tests/data/metafiles holds
// enhanced and old-style metafiles written by LibreOffice and Inkscape (see
// the README there and scripts/make-metafile-corpus.sh), each with a
// rendering made by one of those programs. Each file is loaded through
// TPicture, drawn with TMetafile::Draw onto a Qt canvas over white at the
// reference's size, and must come recognisably close to the reference.
//
// "Close" is measured on both images reduced by area averaging to 64 pixels
// on the long side, which evens out font, hinting and antialiasing
// differences while keeping every shape, fill and line of text:
// - the mean absolute difference per channel (0-255),
// - the share of reduced pixels where some channel differs by more than 64,
// - the mean structural similarity (SSIM) of the grey reduced images over
//   8 x 8 windows.
#include <gtest/gtest.h>

#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/Picture.h"
#include "imaging/metafile/Metafile.h"
#include "imaging/metafile/MetafileDevice.h"
#include "imaging/metafile/MetafileText.h"
#include "toolkit/QtCanvas.h"

namespace dov {
namespace {

const std::filesystem::path kCorpus =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "data" / "metafiles";

constexpr int kReducedLongSide = 64;
constexpr int kFarDifference = 64;
constexpr int kWindow = 8;
// SSIM's stabilising constants for 8-bit values: (0.01 x 255)^2, (0.03 x 255)^2.
constexpr double kStabiliserMean = 6.5025;
constexpr double kStabiliserVariance = 58.5225;
constexpr int kHundredthMillimetresPerInch = 2540;
constexpr int kReferencePixelsPerInch = 96;

// What a recognisably close rendering achieves. Where LibreOffice and
// Inkscape both draw a file of the corpus right, their renderings differ by
// a mean of at most 3, a far share of at most 1.2 % and a structure of at
// least 0.89; the same picture moved by one pixel gives about 4, 0 % and
// 0.97. Inkscape's rendering of the LibreOffice fills, which leaves the
// hatch out, gives 8, 4.3 % and 0.83 and must not pass; nor must a picture
// with one shape left out (5-10, 6-8 %, 0.90-0.92) or moved by 3 pixels
// (12, 8-13 %, 0.78-0.82), and far less an empty page or a mirrored picture
// (30-77, 20-70 %, 0.04-0.53).
constexpr double kMaxMeanDifference = 10;
constexpr double kMaxFarShare = 0.03;
constexpr double kMinStructure = 0.85;

// An image reduced to a few pixels: red, green and blue of each, row by row.
struct TReduced {
  int Width = 0;
  int Height = 0;
  std::vector<std::array<double, 3>> Pixels;

  const std::array<double, 3>& At(int X, int Y) const { return Pixels[static_cast<std::size_t>(Y) * Width + X]; }
  double Grey(int X, int Y) const {
    const auto& pixel = At(X, Y);
    return 0.299 * pixel[0] + 0.587 * pixel[1] + 0.114 * pixel[2];
  }
};

// How much of each source cell [0, Source) falls into each of Target equal
// parts: for target cell t, the pairs (source cell, weight) summing to 1.
std::vector<std::vector<std::pair<int, double>>> AreaWeights(int Source, int Target) {
  std::vector<std::vector<std::pair<int, double>>> weights(static_cast<std::size_t>(Target));
  const double scale = static_cast<double>(Source) / Target;
  for (int t = 0; t < Target; ++t) {
    const double begin = t * scale;
    const double end = (t + 1) * scale;
    for (int s = static_cast<int>(begin); s < Source && s < end; ++s) {
      const double covered = std::min<double>(s + 1, end) - std::max<double>(s, begin);
      if (covered > 0) weights[static_cast<std::size_t>(t)].emplace_back(s, covered / scale);
    }
  }
  return weights;
}

TReduced Reduce(const QImage& Image) {
  const QImage rgb = Image.convertToFormat(QImage::Format_RGB32);
  const int long_side = std::max(rgb.width(), rgb.height());
  TReduced reduced;
  reduced.Width = std::max(1, static_cast<int>(std::lround(double{kReducedLongSide} * rgb.width() / long_side)));
  reduced.Height = std::max(1, static_cast<int>(std::lround(double{kReducedLongSide} * rgb.height() / long_side)));
  const auto columns = AreaWeights(rgb.width(), reduced.Width);
  const auto rows = AreaWeights(rgb.height(), reduced.Height);

  // Columns first, into one row of sums per source row, then rows.
  std::vector<std::array<double, 3>> narrow(static_cast<std::size_t>(reduced.Width) * rgb.height());
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < reduced.Width; ++x) {
      std::array<double, 3> sum{};
      for (const auto& [column, weight] : columns[static_cast<std::size_t>(x)]) {
        sum[0] += weight * qRed(line[column]);
        sum[1] += weight * qGreen(line[column]);
        sum[2] += weight * qBlue(line[column]);
      }
      narrow[static_cast<std::size_t>(y) * reduced.Width + x] = sum;
    }
  }
  reduced.Pixels.resize(static_cast<std::size_t>(reduced.Width) * reduced.Height);
  for (int y = 0; y < reduced.Height; ++y)
    for (int x = 0; x < reduced.Width; ++x) {
      std::array<double, 3> sum{};
      for (const auto& [row, weight] : rows[static_cast<std::size_t>(y)])
        for (int c = 0; c < 3; ++c) sum[c] += weight * narrow[static_cast<std::size_t>(row) * reduced.Width + x][c];
      reduced.Pixels[static_cast<std::size_t>(y) * reduced.Width + x] = sum;
    }
  return reduced;
}

// The mean SSIM of the grey images over every 8 x 8 window.
double Structure(const TReduced& A, const TReduced& B) {
  const int window_width = std::min(kWindow, A.Width);
  const int window_height = std::min(kWindow, A.Height);
  const double count = static_cast<double>(window_width) * window_height;
  double total = 0;
  int windows = 0;
  for (int top = 0; top + window_height <= A.Height; ++top)
    for (int left = 0; left + window_width <= A.Width; ++left) {
      double sum_a = 0, sum_b = 0, sum_aa = 0, sum_bb = 0, sum_ab = 0;
      for (int y = top; y < top + window_height; ++y)
        for (int x = left; x < left + window_width; ++x) {
          const double a = A.Grey(x, y);
          const double b = B.Grey(x, y);
          sum_a += a;
          sum_b += b;
          sum_aa += a * a;
          sum_bb += b * b;
          sum_ab += a * b;
        }
      const double mean_a = sum_a / count;
      const double mean_b = sum_b / count;
      const double variance_a = sum_aa / count - mean_a * mean_a;
      const double variance_b = sum_bb / count - mean_b * mean_b;
      const double covariance = sum_ab / count - mean_a * mean_b;
      total +=
          ((2 * mean_a * mean_b + kStabiliserMean) * (2 * covariance + kStabiliserVariance)) /
          ((mean_a * mean_a + mean_b * mean_b + kStabiliserMean) * (variance_a + variance_b + kStabiliserVariance));
      ++windows;
    }
  return total / windows;
}

struct TCloseness {
  double MeanDifference = 0;
  double FarShare = 0;
  double Structure = 0;

  bool Close() const {
    return MeanDifference <= kMaxMeanDifference && FarShare <= kMaxFarShare && Structure >= kMinStructure;
  }
  std::string Figures() const {
    char text[96];
    std::snprintf(text, sizeof text, "mean difference %.2f, far share %.2f %%, structure %.3f", MeanDifference,
                  100 * FarShare, Structure);
    return text;
  }
};

// Both images must have the same size.
TCloseness Compare(const QImage& Ours, const QImage& Reference) {
  const TReduced a = Reduce(Ours);
  const TReduced b = Reduce(Reference);
  TCloseness closeness;
  int far = 0;
  for (std::size_t i = 0; i < a.Pixels.size(); ++i) {
    double largest = 0;
    for (int c = 0; c < 3; ++c) {
      const double difference = std::abs(a.Pixels[i][c] - b.Pixels[i][c]);
      closeness.MeanDifference += difference;
      largest = std::max(largest, difference);
    }
    if (largest > kFarDifference) ++far;
  }
  closeness.MeanDifference /= 3.0 * static_cast<double>(a.Pixels.size());
  closeness.FarShare = static_cast<double>(far) / static_cast<double>(a.Pixels.size());
  closeness.Structure = Structure(a, b);
  return closeness;
}

QImage White(int Width, int Height) {
  QImage image(Width, Height, QImage::Format_RGB32);
  image.fill(Qt::white);
  return image;
}

// The reference as drawn over white (its page may carry transparency).
QImage LoadReference(const std::string& Name) {
  const QImage png(QString::fromStdString((kCorpus / (Name + ".png")).string()));
  if (png.isNull()) return png;
  QImage reference = White(png.width(), png.height());
  QPainter painter(&reference);
  painter.drawImage(0, 0, png);
  return reference;
}

// Where a rendering that does not come close is kept for a look.
std::string KeepForLooking(const QImage& Image, const std::string& Name) {
  const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / (Name + ".ours.png");
  Image.save(QString::fromStdString(path.string()));
  return path.string();
}

// The corpus: LibreOffice ("lo-") and Inkscape ("ink-") files of both kinds,
// and files written record by record ("hand-").
const char* const kCorpusFiles[] = {
    "lo-shapes.emf",  "lo-shapes.wmf",  "lo-fills.emf",  "lo-fills.wmf",     "lo-text.emf",
    "ink-shapes.emf", "ink-shapes.wmf", "ink-fills.emf", "ink-fills.wmf",    "ink-text.emf",
    "ink-text.wmf",   "hand-text.emf",  "hand-text.wmf", "hand-bitmaps.emf",
};

class MetafileRendering : public ::testing::TestWithParam<const char*> {};

TEST_P(MetafileRendering, DrawsCloseToTheReference) {
  const std::string name = GetParam();
  const QImage reference = LoadReference(name);
  ASSERT_FALSE(reference.isNull()) << name;

  TPicture picture;
  picture.LoadPictureFile((kCorpus / name).string());
  auto* metafile = dynamic_cast<TMetafile*>(picture.Graphic());
  ASSERT_NE(metafile, nullptr) << name;
  EXPECT_EQ(metafile->Enhanced(), name.ends_with(".emf"));
  // The reference is the picture at its own size at 96 pixels per inch.
  EXPECT_NEAR(static_cast<double>(metafile->MMWidth()) * kReferencePixelsPerInch / kHundredthMillimetresPerInch,
              reference.width(), 1.0)
      << name;
  EXPECT_NEAR(static_cast<double>(metafile->MMHeight()) * kReferencePixelsPerInch / kHundredthMillimetresPerInch,
              reference.height(), 1.0)
      << name;

  QImage ours = White(reference.width(), reference.height());
  {
    TQtCanvas canvas(&ours);
    metafile->Draw(canvas, Rect(0, 0, ours.width(), ours.height()));
  }
  const TCloseness closeness = Compare(ours, reference);
  RecordProperty("closeness", closeness.Figures());
  std::printf("%-16s %s\n", name.c_str(), closeness.Figures().c_str());
  EXPECT_TRUE(closeness.Close()) << name << ": " << closeness.Figures() << "; drawn as " << KeepForLooking(ours, name);
}

std::string TestName(const ::testing::TestParamInfo<const char*>& Info) {
  std::string name = Info.param;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, MetafileRendering, ::testing::ValuesIn(kCorpusFiles), TestName);

// The measure must be able to fail: an empty page, the picture mirrored or
// upside down, shifted by a tenth of its width or with one shape left out
// is not close, while the picture moved by one pixel or slightly blurred
// (what other fonts and antialiasing do) still is.
TEST(MetafileRenderingMeasure, TellsWrongRenderingsFromSmallDifferences) {
  for (const char* name : kCorpusFiles) {
    const QImage reference = LoadReference(name);
    ASSERT_FALSE(reference.isNull()) << name;
    const int width = reference.width();
    const int height = reference.height();

    const QImage empty = White(width, height);
    const QImage mirrored = reference.mirrored(true, false);
    const QImage upside_down = reference.mirrored(false, true);
    QImage shifted_far = White(width, height);
    QPainter(&shifted_far).drawImage(width / 10, 0, reference);
    // The top right ninth holds one shape of each drawing of shapes and
    // bitmaps: left out here. (A ninth of a page of text is too little for
    // the measure; the text files have focused checks of their own.)
    QImage shape_left_out = reference;
    QPainter(&shape_left_out).fillRect(QRect(2 * width / 3, 0, width / 3, height / 3), Qt::white);
    const bool text_only = std::string_view(name).find("-text.") != std::string_view::npos;
    const std::pair<const char*, const QImage*> wrong_renderings[] = {{"empty", &empty},
                                                                      {"mirrored", &mirrored},
                                                                      {"upside down", &upside_down},
                                                                      {"shifted", &shifted_far},
                                                                      {"shape left out", &shape_left_out}};
    for (const auto& [what, wrong] : wrong_renderings)
      if (!(text_only && wrong == &shape_left_out))
        EXPECT_FALSE(Compare(*wrong, reference).Close())
            << name << " " << what << ": " << Compare(*wrong, reference).Figures();

    QImage nudged = White(width, height);
    QPainter(&nudged).drawImage(1, 1, reference);
    const QImage blurred = reference.scaled(width / 2, height / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                               .scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const std::pair<const char*, const QImage*> near_renderings[] = {{"nudged", &nudged}, {"blurred", &blurred}};
    for (const auto& [what, near] : near_renderings)
      EXPECT_TRUE(Compare(*near, reference).Close())
          << name << " " << what << ": " << Compare(*near, reference).Figures();
  }
}

// Focused checks of what the corpus shows -----------------------------------

QColor PixelAt(const QImage& Image, int X, int Y) { return QColor(Image.pixel(X, Y)); }

bool Near(const QColor& Actual, const QColor& Expected, int Tolerance = 24) {
  return std::abs(Actual.red() - Expected.red()) <= Tolerance &&
         std::abs(Actual.green() - Expected.green()) <= Tolerance &&
         std::abs(Actual.blue() - Expected.blue()) <= Tolerance;
}

// Icons drawn the classic way (colour image with XOR, mask with AND, colour
// image with XOR) by StretchDIBits and by StretchBlt, whose masks' header
// blocks run 260 bytes past the header and colour table: read from there,
// the mask would be all white and the icon would cancel out. The colour
// image is also drawn as it is (SetDIBitsToDevice), and a pattern brush
// with such a header block fills a rectangle. Neither LibreOffice nor
// Inkscape draws the XOR images right, so this file has no reference: the
// pixels that matter are checked here.
TEST(MetafileRenderingFocus, IconsWithAGapBeforeTheirBitsShow) {
  TPicture picture;
  picture.LoadPictureFile((kCorpus / "hand-icons.emf").string());
  ASSERT_NE(picture.Graphic(), nullptr);
  QImage image = White(480, 200);
  {
    TQtCanvas canvas(&image);
    picture.Graphic()->Draw(canvas, Rect(0, 0, image.width(), image.height()));
  }
  const QColor panel(240, 232, 192), red(220, 40, 40), green(40, 170, 40);
  // Each icon is 32 pixels drawn 4 times as large from (Left, 20): a disc,
  // red above and green below, with a square hole in the middle.
  for (const int left : {20, 170}) {
    const auto at = [&](double X, double Y) { return PixelAt(image, left + int(4 * X), 20 + int(4 * Y)); };
    EXPECT_TRUE(Near(at(15.5, 5.5), red)) << left << ": " << at(15.5, 5.5).name().toStdString();
    EXPECT_TRUE(Near(at(15.5, 26.5), green)) << left << ": " << at(15.5, 26.5).name().toStdString();
    EXPECT_TRUE(Near(at(15.5, 15.5), panel)) << left << " hole: " << at(15.5, 15.5).name().toStdString();
    EXPECT_TRUE(Near(at(1.5, 1.5), panel)) << left << " corner: " << at(1.5, 1.5).name().toStdString();
  }
  // The colour image as it is: black around the disc.
  EXPECT_TRUE(Near(PixelAt(image, 320 + 15, 20 + 5), red));
  EXPECT_TRUE(Near(PixelAt(image, 320 + 1, 20 + 1), Qt::black));
  // The pattern: a checker of dark blue and light yellow, one pixel each.
  const QColor blue(30, 30, 120), yellow(255, 250, 200);
  const QColor a = PixelAt(image, 380, 120), b = PixelAt(image, 381, 120);
  EXPECT_TRUE((Near(a, blue) && Near(b, yellow)) || (Near(a, yellow) && Near(b, blue)))
      << a.name().toStdString() << " " << b.name().toStdString();
}

// Text drawn by the metafile player's device onto white, one logical unit
// a pixel, its baseline's start at Origin.
QImage DeviceText(const TGdiFont& Font, std::u16string_view Text, TPointF Origin = {20, 300}) {
  QImage image = White(1200, 400);
  TQtCanvas canvas(&image);
  const TRectF frame{0, 0, double(image.width()), double(image.height())};
  TMetafileDevice device(canvas, frame, frame);
  TGdiObject object;
  object.Kind = TGdiObject::TKind::Font;
  object.Font = Font;
  device.CreateObject(1, object);
  device.SelectObject(1);
  device.SetBkMode(1);
  device.SetTextAlign(kTextAlignBaseline);
  device.TextOut(Origin, Text, {}, 0, std::nullopt);
  return image;
}

// The box of the pixels darker than mid grey.
QRect InkBox(const QImage& Image) {
  QRect box;
  for (int y = 0; y < Image.height(); ++y)
    for (int x = 0; x < Image.width(); ++x)
      if (qGray(Image.pixel(x, y)) < 128) box |= QRect(x, y, 1, 1);
  return box;
}

TGdiFont Font(const char* Face, double Height, double Width = 0, int Weight = 400) {
  TGdiFont font;
  font.Face = Face;
  font.Height = Height;
  font.Width = Width;
  font.Weight = Weight;
  return font;
}

TEST(MetafileRenderingFocus, CellHeightsGiveTheNamedFacesCapitalHeight) {
  // A positive height is the character cell (ascent plus descent) of the
  // face the file names; the capital H is then as tall as that face draws
  // it for that cell. The faces' cells and capital heights, in 2048ths of
  // their em: Times New Roman 1825 + 443 and 1356, Arial 1854 + 434 and
  // 1467.
  struct TCase {
    const char* Face;
    int Weight;
    double Cell;
    double CapitalHeight;
  };
  constexpr double kCellPixels = 200;
  for (const TCase& c : {TCase{"Times New Roman", 700, 1825 + 443, 1356}, TCase{"Times New Roman", 400, 2268, 1356},
                         TCase{"Arial", 400, 1854 + 434, 1467}}) {
    const QRect ink = InkBox(DeviceText(Font(c.Face, kCellPixels, 0, c.Weight), u"H"));
    const double expected = kCellPixels / c.Cell * c.CapitalHeight;
    std::printf("%s %d: capital height %d pixels, expected %.1f\n", c.Face, c.Weight, ink.height(), expected);
    EXPECT_NEAR(ink.height(), expected, 0.05 * expected) << c.Face << " " << c.Weight;
  }
}

TEST(MetafileRenderingFocus, AFontWidthScalesTheGlyphsAlongTheBaseline) {
  // Arial's average character width is 904/2048 of its em. A width of half
  // that halves the text; the whole of it changes nothing.
  constexpr double kEm = 100, kAverage = kEm * 904 / 2048;
  const std::u16string text = u"Photo Stand";
  const double normal = InkBox(DeviceText(Font("Arial", -kEm), text)).width();
  const double same = InkBox(DeviceText(Font("Arial", -kEm, kAverage), text)).width();
  const double half = InkBox(DeviceText(Font("Arial", -kEm, kAverage / 2), text)).width();
  std::printf("Arial, em %.0f: %.0f pixels wide, %.0f at its average width, %.0f at half (ratio %.3f)\n", kEm, normal,
              same, half, half / normal);
  EXPECT_NEAR(same / normal, 1, 0.02);
  EXPECT_NEAR(half / normal, 0.5, 0.05 * 0.5);
  // The height stays.
  EXPECT_NEAR(InkBox(DeviceText(Font("Arial", -kEm, kAverage / 2), u"H")).height(),
              InkBox(DeviceText(Font("Arial", -kEm), u"H")).height(), 1);
}

TEST(MetafileRenderingFocus, SymbolFontsDrawEveryCodeWithoutReplacementBoxes) {
  for (const auto& [face, symbol_font] :
       {std::pair{"Symbol", TSymbolFont::sfSymbol}, std::pair{"Wingdings", TSymbolFont::sfWingdings},
        std::pair{"Webdings", TSymbolFont::sfWebdings}}) {
    std::u16string codes;
    for (char16_t code = 0x20; code <= 0xFF; ++code) codes.push_back(code);
    std::vector<double> no_advances;
    const std::u16string text = SymbolFontText(symbol_font, codes, no_advances);
    // Characters, not codes: nothing left in the private-use area.
    EXPECT_TRUE(std::ranges::none_of(text, [](char16_t Unit) { return Unit >= 0xE000 && Unit < 0xF900; })) << face;

    TFont font;
    font.Face = face;
    font.Size = 40;
    QTextLayout layout(QString::fromUtf16(text.data(), qsizetype(text.size())), QtFontFor(font));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int glyphs = 0, missing = 0;
    for (const QGlyphRun& run : layout.glyphRuns()) {
      glyphs += int(run.glyphIndexes().size());
      for (const quint32 glyph : run.glyphIndexes())
        if (glyph == 0) ++missing;
    }
    std::printf("%s: %d glyphs, %d missing\n", face, glyphs, missing);
    EXPECT_GE(glyphs, int(codes.size())) << face;
    EXPECT_EQ(missing, 0) << face;
  }
}

}  // namespace
}  // namespace dov
