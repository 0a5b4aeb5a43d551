#include "toolkit/WideLine.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dov {
namespace {

// Pixel centres are taken a little below and right of the pixel's corner
// point, so that a point exactly on the pen's edge always falls the same
// way: a pen of width w then covers w rows of a level line.
constexpr double kCentreNudge = 1.0 / 64;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The x values, on one level line, of the points a pen of radius r draws
// for the segment A–B: the body (points within r of the segment whose foot
// lies between its ends) and the two round ends. Each bound of the body is
// a linear function of the line's height, worked out once for all lines.
class TWideLineRows {
 public:
  TWideLineRows(TPoint A, TPoint B, double Radius) : a_(A), b_(B), radius_(Radius) {
    const double dx = double(B.X) - A.X;
    const double dy = double(B.Y) - A.Y;
    const double length_squared = dx * dx + dy * dy;
    has_body_ = length_squared > 0;
    if (!has_body_) return;
    const double reach = Radius * std::sqrt(length_squared);
    // Within the radius of the segment's line:
    //   |(x - A.X) dy - (y - A.Y) dx| <= reach.
    // The foot between the ends:
    //   0 <= (x - A.X) dx + (y - A.Y) dy <= length^2.
    AddBound(dy, dx, -reach, reach);
    AddBound(dx, -dy, 0, length_squared);
  }

  // The drawn x values on the level line Y; empty when Left > Right.
  void At(double Y, double& Left, double& Right) const {
    Left = kInfinity;
    Right = -kInfinity;
    const double rise = Y - a_.Y;
    if (has_body_) {
      double left = -kInfinity;
      double right = kInfinity;
      bool inside = true;
      for (int i = 0; i < bound_count_; ++i) {
        const TBound& bound = bounds_[i];
        if (bound.Flat) {
          // The condition does not depend on x here: all or nothing.
          const double value = bound.Rise * rise;
          inside = inside && value >= bound.Low && value <= bound.High;
        } else {
          left = std::max(left, a_.X + bound.Rise * rise + bound.LowOffset);
          right = std::min(right, a_.X + bound.Rise * rise + bound.HighOffset);
        }
      }
      if (inside && left <= right) {
        Left = left;
        Right = right;
      }
    }
    AddEnd(a_, Y, Left, Right);
    AddEnd(b_, Y, Left, Right);
  }

 private:
  // Low <= Slope (x - A.X) + Rise (y - A.Y) <= High, or with Rise negated as
  // the conditions above are written, solved for x.
  struct TBound {
    bool Flat = false;
    double Rise = 0;
    double LowOffset = 0;
    double HighOffset = 0;
    double Low = 0;
    double High = 0;
  };

  // Low <= Slope (x - A.X) - Across (y - A.Y) <= High.
  void AddBound(double Slope, double Across, double Low, double High) {
    TBound& bound = bounds_[bound_count_++];
    if (Slope == 0) {
      bound = TBound{true, -Across, 0, 0, Low, High};
      return;
    }
    double low_offset = Low / Slope;
    double high_offset = High / Slope;
    if (low_offset > high_offset) std::swap(low_offset, high_offset);
    bound = TBound{false, Across / Slope, low_offset, high_offset, Low, High};
  }

  void AddEnd(TPoint End, double Y, double& Left, double& Right) const {
    const double dy = Y - End.Y;
    if (std::abs(dy) > radius_) return;
    const double half = std::sqrt(radius_ * radius_ - dy * dy);
    Left = std::min(Left, End.X - half);
    Right = std::max(Right, End.X + half);
  }

  TPoint a_;
  TPoint b_;
  double radius_;
  bool has_body_ = false;
  TBound bounds_[2];
  int bound_count_ = 0;
};

}  // namespace

bool CanFillWideLines(const QImage& Image) {
  const QImage::Format format = Image.format();
  return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
         format == QImage::Format_ARGB32_Premultiplied;
}

void FillWideLine(QImage& Image, TPoint From, TPoint To, int Width, QRgb Color, const QRegion& Clip) {
  const QRect bounds = QRect(QPoint(std::min(From.X, To.X), std::min(From.Y, To.Y)),
                             QPoint(std::max(From.X, To.X), std::max(From.Y, To.Y)))
                           .adjusted(-Width, -Width, Width, Width)
                           .intersected(Image.rect());
  const TWideLineRows rows(From, To, Width / 2.0);
  const QRgb pixel = Color | 0xFF000000u;
  for (const QRect& clip_part : Clip) {
    const QRect part = clip_part.intersected(bounds);
    for (int y = part.top(); y <= part.bottom(); ++y) {
      double left = 0;
      double right = 0;
      rows.At(y + kCentreNudge, left, right);
      if (left > right) continue;
      const int first = std::max(part.left(), static_cast<int>(std::ceil(left - kCentreNudge)));
      const int last = std::min(part.right(), static_cast<int>(std::floor(right - kCentreNudge)));
      if (first > last) continue;
      auto* line = reinterpret_cast<QRgb*>(Image.scanLine(y));
      std::fill(line + first, line + last + 1, pixel);
    }
  }
}

}  // namespace dov
