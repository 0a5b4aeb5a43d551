#include "toolkit/SmoothScale.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/BitmapPixels.h"

namespace dov {
namespace {

constexpr int kChannels = 4;  // blue, green, red, alpha, as TBGRA holds them
constexpr float kMaxChannel = 255;

// The source pixels one destination pixel is made of, along one direction,
// with their weights (which add up to 1).
struct TTaps {
  int First = 0;
  std::vector<float> Weights;
};

// The taps of the destination pixels FirstVisible .. FirstVisible + Count - 1
// of a Dest-long line scaled from a Source-long one.
std::vector<TTaps> AxisTaps(int Source, int Dest, int FirstVisible, int Count) {
  std::vector<TTaps> taps(static_cast<std::size_t>(Count));
  const double scale = double(Source) / Dest;
  for (int v = 0; v < Count; ++v) {
    const int i = FirstVisible + v;
    TTaps& tap = taps[static_cast<std::size_t>(v)];
    if (Dest < Source) {
      // The average of the source area the pixel covers.
      const double start = i * scale;
      const double end = (i + 1) * scale;
      tap.First = std::clamp(static_cast<int>(start), 0, Source - 1);
      const int last = std::clamp(static_cast<int>(std::ceil(end)) - 1, tap.First, Source - 1);
      for (int j = tap.First; j <= last; ++j)
        tap.Weights.push_back(static_cast<float>((std::min(end, j + 1.0) - std::max(start, double(j))) / scale));
    } else {
      // Between the two source pixels whose centres are nearest.
      const double centre = (i + 0.5) * scale - 0.5;
      const int left = static_cast<int>(std::floor(centre));
      const auto far = static_cast<float>(centre - left);
      const int a = std::clamp(left, 0, Source - 1);
      const int b = std::clamp(left + 1, 0, Source - 1);
      tap.First = a;
      tap.Weights = a == b ? std::vector<float>{1.0f} : std::vector<float>{1 - far, far};
    }
  }
  return taps;
}

// Source rows resampled across to the visible columns, channels
// premultiplied by alpha; the last few are kept, as neighbouring
// destination rows share source rows.
class THorizontalRows {
 public:
  THorizontalRows(const TBitmap& Bitmap, bool Transparent, std::vector<TTaps> Columns)
      : reader_(Bitmap, Transparent), columns_(std::move(Columns)), source_(static_cast<std::size_t>(Bitmap.Width())) {
    for (TKept& kept : kept_) kept.Values.resize(columns_.size() * kChannels);
  }

  const std::vector<float>& Row(int Y) {
    for (const TKept& kept : kept_)
      if (kept.Y == Y) return kept.Values;
    TKept& kept = kept_[next_++ % kept_.size()];
    kept.Y = Y;
    reader_.Read(Y, nullptr, static_cast<int>(source_.size()), source_.data());
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      const TTaps& tap = columns_[c];
      std::array<float, kChannels> sum{};
      for (std::size_t k = 0; k < tap.Weights.size(); ++k) {
        const TBGRA pixel = source_[static_cast<std::size_t>(tap.First) + k];
        const float alpha = static_cast<float>(pixel >> 24);
        const float weight = tap.Weights[k] * alpha / kMaxChannel;
        sum[0] += weight * static_cast<float>(pixel & 0xFF);
        sum[1] += weight * static_cast<float>((pixel >> 8) & 0xFF);
        sum[2] += weight * static_cast<float>((pixel >> 16) & 0xFF);
        sum[3] += tap.Weights[k] * alpha;
      }
      std::copy(sum.begin(), sum.end(), kept.Values.begin() + static_cast<std::ptrdiff_t>(c * kChannels));
    }
    return kept.Values;
  }

 private:
  struct TKept {
    int Y = -1;
    std::vector<float> Values;
  };

  const TRowReader reader_;
  const std::vector<TTaps> columns_;
  std::vector<TBGRA> source_;
  std::array<TKept, 4> kept_;
  std::size_t next_ = 0;
};

int Channel(float Value) { return static_cast<int>(std::clamp(std::lround(Value), 0L, 255L)); }

}  // namespace

QImage StretchSmooth(const TBitmap& Bitmap, int DestWidth, int DestHeight, const QRect& Visible) {
  const bool transparent = Bitmap.Transparent() && Bitmap.TransparentColor() != clNone;
  QImage image(Visible.size(), transparent ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  if (image.isNull() || Bitmap.Empty()) return image;
  THorizontalRows horizontal(Bitmap, transparent, AxisTaps(Bitmap.Width(), DestWidth, Visible.left(), Visible.width()));
  const std::vector<TTaps> rows = AxisTaps(Bitmap.Height(), DestHeight, Visible.top(), Visible.height());
  std::vector<float> sum(static_cast<std::size_t>(Visible.width()) * kChannels);
  for (int y = 0; y < Visible.height(); ++y) {
    const TTaps& tap = rows[static_cast<std::size_t>(y)];
    std::fill(sum.begin(), sum.end(), 0.0f);
    for (std::size_t k = 0; k < tap.Weights.size(); ++k) {
      const std::vector<float>& row = horizontal.Row(tap.First + static_cast<int>(k));
      const float weight = tap.Weights[k];
      for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += weight * row[i];
    }
    auto* out = reinterpret_cast<TBGRA*>(image.scanLine(y));
    for (int x = 0; x < Visible.width(); ++x) {
      const float* pixel = &sum[static_cast<std::size_t>(x) * kChannels];
      // Opaque pictures were multiplied by an alpha of 255 throughout.
      out[x] = MakeBGRA(Channel(pixel[2]), Channel(pixel[1]), Channel(pixel[0]), transparent ? Channel(pixel[3]) : 255);
    }
  }
  return image;
}

}  // namespace dov
