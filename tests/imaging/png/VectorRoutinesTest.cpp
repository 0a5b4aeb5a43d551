#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "imaging/png/Adler32.h"
#include "imaging/png/Unfilter.h"

namespace dov {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The predictor of a filter type as the PNG standard writes it out.
int Predict(int Type, int Left, int Above, int UpperLeft) {
  switch (Type) {
    case kFilterSub:
      return Left;
    case kFilterUp:
      return Above;
    case kFilterAverage:
      return (Left + Above) / 2;
    case kFilterPaeth: {
      const int p = Left + Above - UpperLeft;
      const int pa = std::abs(p - Left), pb = std::abs(p - Above), pc = std::abs(p - UpperLeft);
      if (pa <= pb && pa <= pc) return Left;
      if (pb <= pc) return Above;
      return UpperLeft;
    }
    default:
      return 0;
  }
}

// Row filtered by Type against Prior, without a filter type byte.
Bytes Filtered(int Type, const Bytes& Row, const Bytes& Prior, std::size_t Bpp) {
  Bytes filtered(Row.size());
  for (std::size_t i = 0; i < Row.size(); ++i) {
    const int left = i >= Bpp ? Row[i - Bpp] : 0;
    const int upper_left = i >= Bpp ? Prior[i - Bpp] : 0;
    filtered[i] = static_cast<std::uint8_t>(Row[i] - Predict(Type, left, Prior[i], upper_left));
  }
  return filtered;
}

// Bytes of one kind: noise, values near each other (where Paeth's ties
// lie), or only the extremes 0 and 255 (where the sums wrap).
Bytes SampleBytes(std::size_t Count, int Kind, std::mt19937& Generator) {
  Bytes bytes(Count);
  for (auto& byte : bytes) {
    const auto value = static_cast<std::uint8_t>(Generator());
    byte = Kind == 0 ? value : Kind == 1 ? static_cast<std::uint8_t>(126 + value % 4) : (value & 1 ? 255 : 0);
  }
  return bytes;
}

TEST(Unfilters, UndoEveryFilterAtEveryPixelWidthAndRowLength) {
  std::mt19937 generator(13);
  // Lengths around every block size of the vector routines and their tails,
  // and a long row; pixel widths of all PNG pixels and one odd width that
  // only the portable loop serves.
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 70; ++length) lengths.push_back(length);
  lengths.push_back(1000);
  lengths.push_back(3001);
  for (const std::size_t bpp : {1, 2, 3, 4, 6, 8, 5}) {
    for (const std::size_t length : lengths) {
      for (int kind = 0; kind < 3; ++kind) {
        const Bytes row = SampleBytes(length, kind, generator);
        const Bytes prior = SampleBytes(length, kind, generator);
        for (std::uint8_t type = kFilterNone; type < kFilterTypes; ++type) {
          SCOPED_TRACE("type " + std::to_string(type) + ", bpp " + std::to_string(bpp) + ", length " +
                       std::to_string(length) + ", kind " + std::to_string(kind));
          const Bytes filtered = Filtered(type, row, prior, bpp);
          Bytes fast = filtered, portable = filtered;
          UnfilterRow(type, fast.data(), prior.data(), length, bpp);
          UnfilterRowPortable(type, portable.data(), prior.data(), length, bpp);
          ASSERT_EQ(fast, row);
          ASSERT_EQ(portable, row);
        }
      }
    }
  }
}

TEST(Unfilters, LeaveTheBytesAroundTheRowAlone) {
  // The vector routines read and write whole blocks: nothing outside the row
  // may change, whatever its length.
  std::mt19937 generator(5);
  for (const std::size_t bpp : {1, 2, 3, 4, 6, 8}) {
    for (std::size_t length = 0; length < 80; ++length) {
      Bytes row = SampleBytes(length + 64, 0, generator);
      const Bytes prior = SampleBytes(length + 64, 0, generator);
      for (std::uint8_t type = kFilterSub; type < kFilterTypes; ++type) {
        Bytes work = row;
        UnfilterRow(type, work.data() + 32, prior.data() + 32, length, bpp);
        EXPECT_TRUE(std::equal(work.begin(), work.begin() + 32, row.begin()));
        EXPECT_TRUE(std::equal(work.begin() + 32 + static_cast<std::ptrdiff_t>(length), work.end(),
                               row.begin() + 32 + static_cast<std::ptrdiff_t>(length)));
      }
    }
  }
}

TEST(Adler32Check, EqualsZlibsForEveryLengthAndStart) {
  std::mt19937 generator(3);
  // All 255 is where the sums grow fastest; the long runs pass the point
  // where the sums must be reduced several times.
  for (int kind = 0; kind < 3; ++kind) {
    for (const std::size_t length : {0, 1, 15, 31, 32, 33, 100, 5551, 5552, 5553, 11104, 70000}) {
      Bytes bytes = SampleBytes(length, kind, generator);
      if (kind == 2) std::fill(bytes.begin(), bytes.end(), 255);
      for (const std::uint32_t start : {1u, 0xFFF0FFF0u, 0x12345678u % 65521u}) {
        // (zlib answers its start value 1 for no buffer at all.)
        const auto expected =
            bytes.empty() ? start
                          : static_cast<std::uint32_t>(adler32(start, bytes.data(), static_cast<uInt>(bytes.size())));
        EXPECT_EQ(Adler32(start, bytes), expected) << length << " " << kind;
        EXPECT_EQ(Adler32Portable(start, bytes), expected) << length << " " << kind;
      }
    }
  }
  // Continued piece by piece as the reader does.
  const Bytes bytes = SampleBytes(20000, 0, generator);
  std::uint32_t check = kAdler32Start;
  for (std::size_t at = 0; at < bytes.size(); at += 777)
    check = Adler32(check, std::span(bytes).subspan(at, std::min<std::size_t>(777, bytes.size() - at)));
  EXPECT_EQ(check, adler32(1, bytes.data(), static_cast<uInt>(bytes.size())));
}

}  // namespace
}  // namespace dov
