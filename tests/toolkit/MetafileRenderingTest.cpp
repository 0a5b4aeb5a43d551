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

#include <QImage>
#include <QPainter>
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

// The corpus: LibreOffice ("lo-") and Inkscape ("ink-") files of both kinds.
const char* const kCorpusFiles[] = {
    "lo-shapes.emf",  "lo-shapes.wmf",  "lo-fills.emf",  "lo-fills.wmf",
    "ink-shapes.emf", "ink-shapes.wmf", "ink-fills.emf", "ink-fills.wmf",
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
    // The top right ninth holds one shape of each drawing: left out here.
    QImage shape_left_out = reference;
    QPainter(&shape_left_out).fillRect(QRect(2 * width / 3, 0, width / 3, height / 3), Qt::white);
    const std::pair<const char*, const QImage*> wrong_renderings[] = {{"empty", &empty},
                                                                      {"mirrored", &mirrored},
                                                                      {"upside down", &upside_down},
                                                                      {"shifted", &shifted_far},
                                                                      {"shape left out", &shape_left_out}};
    for (const auto& [what, wrong] : wrong_renderings)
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

}  // namespace
}  // namespace dov
