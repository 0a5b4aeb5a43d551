#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "imaging/GLDZLIB.h"

namespace dov {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Compress(const Bytes& Raw) {
  uLongf size = compressBound(static_cast<uLong>(Raw.size()));
  Bytes packed(size);
  EXPECT_EQ(compress2(packed.data(), &size, Raw.data(), static_cast<uLong>(Raw.size()), 9), Z_OK);
  packed.resize(size);
  return packed;
}

// Serves compressed bytes a few at a time, as the chunks of a file would.
struct TPieceFeeder {
  Bytes data;
  std::size_t offset = 0;
  std::size_t piece = 7;

  static int Feed(TInflateRecord& Record) {
    auto& feeder = *static_cast<TPieceFeeder*>(Record.Owner);
    const std::size_t count = std::min(feeder.piece, feeder.data.size() - feeder.offset);
    if (count == 0) return -1;
    std::copy_n(feeder.data.begin() + static_cast<std::ptrdiff_t>(feeder.offset), count, Record.InputBuffer.get());
    feeder.offset += count;
    Record.Stream.next_in = Record.InputBuffer.get();
    Record.Stream.avail_in = static_cast<uInt>(count);
    return 0;
  }
};

// Rows of RowLength bytes with a None filter type byte.
Bytes PlainRows(int Rows, int RowLength) {
  Bytes raw(static_cast<std::size_t>(Rows * RowLength));
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = i % RowLength == 0 ? 0 : static_cast<std::uint8_t>(i * 13);
  return raw;
}

class GLDInflate : public ::testing::Test {
 protected:
  void Start(const Bytes& Packed, int RowLength) {
    feeder.data = Packed;
    feeder.offset = 0;
    record.Owner = &feeder;
    record.Feed = TPieceFeeder::Feed;
    record.RowLength = RowLength;
    current.assign(static_cast<std::size_t>(RowLength), 0);
    previous.assign(static_cast<std::size_t>(RowLength), 0);
    record.CurrentRow = current.data();
    record.PreviousRow = previous.data();
    record.BitsPerPixel = 8;
    ASSERT_EQ(InflateStart(record), 0);
  }

  TPieceFeeder feeder;
  TInflateRecord record;
  Bytes current, previous;
};

TEST_F(GLDInflate, ReadsRowsFedInSmallPieces) {
  constexpr int kRowLength = 33, kRows = 40;
  const Bytes raw = PlainRows(kRows, kRowLength);
  for (int round = 0; round < 2; ++round) {  // the second after a reset
    if (round == 0) {
      Start(Compress(raw), kRowLength);
    } else {
      ASSERT_EQ(InflateReset(record), 0);
      feeder.offset = 0;
    }
    for (int row = 0; row < kRows; ++row) {
      // The end is only seen with the last row when the stream's check
      // value has already been fed; exact ends are checked below.
      const int result = ReadRow(record);
      ASSERT_TRUE(result == 0 || (result == 1 && row == kRows - 1)) << row << ": " << result;
      EXPECT_TRUE(std::equal(current.begin(), current.end(), raw.begin() + row * kRowLength)) << row;
    }
  }
  InflateEnd(record);
  EXPECT_FALSE(record.InputBuffer);
}

TEST_F(GLDInflate, AnswersOneAtTheExactEndAndFailsWhenTheFeedRunsDryOrTheDataEndsEarly) {
  constexpr int kRowLength = 17;
  const Bytes raw = PlainRows(3, kRowLength);
  // The feed fails part-way: what was inflated so far stays.
  Bytes packed = Compress(raw);
  Start(Bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2)), kRowLength);
  Bytes all(raw.size(), 0xEE);
  EXPECT_EQ(InflateRead(record, all), -1);
  EXPECT_GT(record.Stream.total_out, 0u);
  EXPECT_LT(record.Stream.total_out, raw.size());
  EXPECT_TRUE(std::equal(all.begin(), all.begin() + record.Stream.total_out, raw.begin()));

  // Data one row short: the last row fails even though the feed could go on.
  feeder.piece = 1000;
  Start(Compress(PlainRows(2, kRowLength)), kRowLength);
  feeder.data.insert(feeder.data.end(), 16, 0);  // bytes after the end
  EXPECT_EQ(ReadRow(record), 0);
  EXPECT_EQ(ReadRow(record), 1);
  EXPECT_LT(ReadRow(record), 0);

  // Corrupt data answers zlib's own negative code.
  packed[0] = 0xFF;
  Start(packed, kRowLength);
  EXPECT_LT(ReadRow(record), 0);
}

// The row filters as the PNG standard writes them out.
int Predict(int Type, int Left, int Above, int UpperLeft) {
  switch (Type) {
    case 1:
      return Left;
    case 2:
      return Above;
    case 3:
      return (Left + Above) / 2;
    case 4: {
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

TEST_F(GLDInflate, UnfiltersEachTypeLikeTheStandard) {
  constexpr int kRowLength = 1 + 48;
  Start({}, kRowLength);
  std::srand(7);
  for (const int bits : {1, 8, 24, 32, 48, 64}) {
    for (int type = 0; type <= 4; ++type) {
      const int bpp = (bits + 7) / 8;
      Bytes expected(kRowLength), prior(kRowLength);
      for (auto& byte : expected) byte = static_cast<std::uint8_t>(std::rand());
      for (auto& byte : prior) byte = static_cast<std::uint8_t>(std::rand());
      expected[0] = prior[0] = static_cast<std::uint8_t>(type);
      // Filter the expected row, then undo it.
      Bytes filtered = expected;
      for (int i = 1; i < kRowLength; ++i) {
        const int left = i > bpp ? expected[i - bpp] : 0;
        const int upper_left = i > bpp ? prior[i - bpp] : 0;
        filtered[i] = static_cast<std::uint8_t>(expected[i] - Predict(type, left, prior[i], upper_left));
      }
      current = filtered;
      previous = prior;
      record.CurrentRow = current.data();
      record.PreviousRow = previous.data();
      record.BitsPerPixel = bits;
      ASSERT_EQ(Unfilter(record), 0);
      EXPECT_EQ(current, expected) << "type " << type << " bits " << bits;
    }
  }
  current.assign(kRowLength, 9);
  current[0] = 5;
  const Bytes as_read = current;
  EXPECT_EQ(Unfilter(record), -1);
  EXPECT_EQ(current, as_read);
}

}  // namespace
}  // namespace dov
