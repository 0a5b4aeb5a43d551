#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>
#include <vector>

#include "imaging/png/Adler32.h"
#include "imaging/png/GLDZLIB.h"
#include "imaging/png/Unfilter.h"

namespace dov {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Compress(const Bytes& Raw, int Level = 9) {
  uLongf size = compressBound(static_cast<uLong>(Raw.size()));
  Bytes packed(size);
  EXPECT_EQ(compress2(packed.data(), &size, Raw.data(), static_cast<uLong>(Raw.size()), Level), Z_OK);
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

TEST_F(GLDInflate, ChecksTheCheckValueWhenItArrivesWithTheLastRow) {
  constexpr int kRowLength = 17, kRows = 3;
  const Bytes raw = PlainRows(kRows, kRowLength);
  Bytes broken = Compress(raw);
  broken.back() ^= 0x01;  // the last byte of the Adler-32 check value
  struct TCase {
    Bytes Packed;
    std::size_t Piece;
    int LastRow;
  };
  const std::size_t size = broken.size();
  const TCase cases[] = {
      // The whole stream in one piece: the check value is read with the last
      // row, and a wrong one fails it as zlib fails it.
      {Compress(raw), size, 1},
      {broken, size, Z_DATA_ERROR},
      // Pieces of every size: the check value is only seen when all four of
      // its bytes have been fed by the time the last row is complete.
      {broken, 1, 0},
      {broken, size - 1, 0},
      {broken, size - 2, 0},
      {broken, size - 4, 0},
  };
  for (const TCase& one : cases) {
    feeder.piece = one.Piece;
    Start(one.Packed, kRowLength);
    for (int row = 0; row < kRows - 1; ++row) ASSERT_EQ(ReadRow(record), 0) << one.Piece;
    EXPECT_EQ(ReadRow(record), one.LastRow) << one.Piece;
    if (one.LastRow >= 0) {
      EXPECT_TRUE(std::equal(current.begin(), current.end(), raw.end() - kRowLength));
    }
  }
  // A stream that ends a row early fails that row, whether its check value
  // is right or wrong.
  for (const std::uint8_t flip : {0, 1}) {
    Bytes short_stream = Compress(PlainRows(kRows - 1, kRowLength));
    short_stream.back() ^= flip;
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, short_stream.size()}) {
      feeder.piece = piece;
      Start(short_stream, kRowLength);
      ASSERT_EQ(ReadRow(record), 0);
      const int second = ReadRow(record);
      const int third = ReadRow(record);
      EXPECT_TRUE(second < 0 || third < 0) << piece;
      EXPECT_LT(third == 0 ? second : third, 0);
    }
  }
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

// Deflate side.

Bytes Noise(std::size_t Count, unsigned Seed) {
  std::mt19937 generator(Seed);
  Bytes bytes(Count);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

// The filter type byte, then Row filtered by Type against Prior, written out
// from the standard's predictors.
Bytes FilterRow(int Type, const Bytes& Row, const Bytes& Prior, int Bpp) {
  Bytes filtered{static_cast<std::uint8_t>(Type)};
  for (int i = 0; i < static_cast<int>(Row.size()); ++i) {
    const int left = i >= Bpp ? Row[i - Bpp] : 0;
    const int upper_left = i >= Bpp ? Prior[i - Bpp] : 0;
    filtered.push_back(static_cast<std::uint8_t>(Row[i] - Predict(Type, left, Prior[i], upper_left)));
  }
  return filtered;
}

// The row a reader gets back from a filtered row (filter type byte first).
Bytes UnfilterRow(std::span<const std::uint8_t> Filtered, const Bytes& Prior, int Bpp) {
  Bytes row;
  for (int i = 0; i + 1 < static_cast<int>(Filtered.size()); ++i) {
    const int left = i >= Bpp ? row[i - Bpp] : 0;
    const int upper_left = i >= Bpp ? Prior[i - Bpp] : 0;
    row.push_back(static_cast<std::uint8_t>(Filtered[i + 1] + Predict(Filtered[0], left, Prior[i], upper_left)));
  }
  return row;
}

Bytes Inflate(const Bytes& Packed, std::size_t Size) {
  Bytes raw(Size + 1);
  uLongf size = static_cast<uLongf>(raw.size());
  EXPECT_EQ(uncompress(raw.data(), &size, Packed.data(), static_cast<uLong>(Packed.size())), Z_OK);
  raw.resize(size);
  return raw;
}

// Keeps what the compressor flushes, piece by piece.
struct TDeflateSink {
  Bytes written;
  std::vector<std::uint32_t> pieces;
  int answer = 0;

  static int Flush(TDeflateRecord& Record) {
    auto& sink = *static_cast<TDeflateSink*>(Record.Owner);
    const std::uint32_t count = Record.PendingOutput();
    sink.pieces.push_back(count);
    sink.written.insert(sink.written.end(), Record.OutputBuffer.get(), Record.OutputBuffer.get() + count);
    return sink.answer;
  }
};

// The row filters undone by the vector routines and the portable loops, and
// the check value, for every pixel width and row length.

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
          Bytes filtered = FilterRow(type, row, prior, static_cast<int>(bpp));
          filtered.erase(filtered.begin());  // the filter type byte
          Bytes fast = filtered, portable = filtered;
          dov::UnfilterRow(type, fast.data(), prior.data(), length, bpp);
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
        dov::UnfilterRow(type, work.data() + 32, prior.data() + 32, length, bpp);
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

class GLDDeflate : public ::testing::Test {
 protected:
  GLDDeflate() {
    record.Owner = &sink;
    record.Flush = TDeflateSink::Flush;
    record.Histogram = histogram;
  }

  // Row buffers for rows of DataLength bytes after the filter type byte.
  void PrepareRows(std::size_t DataLength, int Bits, int SourceBits, std::uint8_t Mode) {
    record.RowLength = static_cast<std::int32_t>(DataLength + 1);
    best.assign(DataLength + 1, 0xEE);
    trial.assign(DataLength + 1, 0xEE);
    record.BestRow = best.data();
    record.TrialRow = trial.data();
    record.BitsPerPixel = Bits;
    record.SourceBitsPerPixel = SourceBits;
    record.FilterMode = Mode;
  }

  std::span<const std::uint8_t> BestRow() const { return {record.BestRow, static_cast<std::size_t>(record.RowLength)}; }

  TDeflateSink sink;
  TDeflateRecord record;
  Bytes best, trial;
  std::uint32_t histogram[kHistogramEntries] = {};
};

TEST_F(GLDDeflate, RoundTripsRowsWithTheFilterTheModeAsksFor) {
  constexpr std::size_t kDataLength = 60;
  constexpr int kRows = 12;
  // Rows by kind (row number mod 4): noise, a copy of the noise above, a
  // ramp and a row of equal bytes.
  enum { kNoise, kCopy, kRamp, kFlat };
  std::vector<Bytes> rows;
  for (int y = 0; y < kRows; ++y) {
    Bytes row = Noise(kDataLength, 100 + y);
    if (y % 4 == kCopy) row = rows.back();
    if (y % 4 == kRamp)
      for (std::size_t i = 0; i < kDataLength; ++i) row[i] = static_cast<std::uint8_t>(i * 3 + y);
    if (y % 4 == kFlat) row.assign(kDataLength, 0x5A);
    rows.push_back(row);
  }
  const Bytes zeros(kDataLength, 0);
  const struct { int bits, source_bits; } pictures[] = {{24, 24}, {32, 32}, {8, 8}, {8, 24}, {4, 4}, {1, 1}};
  for (const auto picture : pictures) {
    for (const std::uint8_t mode : {0, 1, 2, 3, 4, 5, 7}) {
      SCOPED_TRACE(testing::Message() << "bits " << picture.bits << " source " << picture.source_bits << " mode "
                                      << int(mode));
      sink = {};
      PrepareRows(kDataLength, picture.bits, picture.source_bits, mode);
      ASSERT_EQ(DeflateStart(record, 6, 0), 0);
      for (int y = 0; y < kRows; ++y) {
        record.CurrentRow = rows[y].data();
        record.PreviousRow = y == 0 ? zeros.data() : rows[y - 1].data();
        ASSERT_EQ(WriteRow(record), 0) << y;
      }
      ASSERT_EQ(DeflateFinish(record), 0);

      const Bytes raw = Inflate(sink.written, kRows * (kDataLength + 1));
      ASSERT_EQ(raw.size(), kRows * (kDataLength + 1));
      const int bpp = (picture.bits + 7) / 8;
      for (int y = 0; y < kRows; ++y) {
        const std::span<const std::uint8_t> filtered(raw.data() + y * (kDataLength + 1), kDataLength + 1);
        const Bytes& prior = y == 0 ? zeros : rows[y - 1];
        const int type = filtered[0];
        ASSERT_LE(type, 4) << y;
        EXPECT_EQ(Bytes(filtered.begin(), filtered.end()), FilterRow(type, rows[y], prior, bpp)) << y;
        EXPECT_EQ(UnfilterRow(filtered, prior, bpp), rows[y]) << y;

        // Adaptive mode leaves None for 4-bit pictures and for rows that
        // are simple already, and otherwise takes the first filter that
        // makes a row simple; for noise any filter may win.
        constexpr int adaptive_types[] = {-1, 2, 1, 0};  // by kind
        static_assert(kNoise == 0 && kCopy == 1 && kRamp == 2 && kFlat == 3);
        int expected = mode >= 2 && mode <= 5 ? mode - 1 : 0;
        if (mode == 0) expected = picture.source_bits == 4 ? 0 : adaptive_types[y % 4];
        if (expected >= 0) {
          EXPECT_EQ(type, expected) << y;
        }
      }
    }
  }
}

TEST_F(GLDDeflate, HandsOverFullBuffersAndTheRestAtTheEndThenStartsAFreshStream) {
  // Incompressible data that zlib packs into exactly 2500 bytes.
  Bytes data, packed;
  for (std::size_t count = 2400; count < 2600 && packed.size() != 2500; ++count) {
    data = Noise(count, 5);
    packed = Compress(data, Z_DEFAULT_COMPRESSION);
  }
  ASSERT_EQ(packed.size(), 2500u);
  const Bytes text(700, 'a');

  const struct {
    std::int32_t buffer_size;
    std::vector<std::uint32_t> pieces;
  } cases[] = {
      {1000, {1000, 1000, 500}},
      {2500, {2500}},
      {2499, {2499, 1}},
      {1, std::vector<std::uint32_t>(2500, 1)},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.buffer_size);
    sink = {};
    ASSERT_EQ(DeflateStart(record, -1, test.buffer_size), 0);
    for (std::size_t offset = 0; offset < data.size(); offset += 333) {
      const std::size_t count = std::min<std::size_t>(333, data.size() - offset);
      ASSERT_EQ(DeflateWrite(record, std::span(data).subspan(offset, count)), 0);
    }
    ASSERT_EQ(DeflateFinish(record), 0);
    EXPECT_EQ(sink.pieces, test.pieces);
    EXPECT_EQ(sink.written, packed);
    EXPECT_EQ(record.PendingOutput(), 0u);

    // The same record carries a second, independent stream.
    sink = {};
    ASSERT_EQ(DeflateWrite(record, text), 0);
    ASSERT_EQ(DeflateFinish(record), 0);
    EXPECT_EQ(sink.written, Compress(text, Z_DEFAULT_COMPRESSION));
  }
}

TEST_F(GLDDeflate, StartTakesBufferSizesBelowTheLimitAndEndsSafely) {
  const struct {
    std::int32_t asked, used;
  } sizes[] = {{262144, 32768}, {262143, 262143}, {0, 32768}, {-5, 32768}, {1, 1}, {256, 256}};
  for (const auto size : sizes) {
    // Each start on the same record releases what the one before left.
    ASSERT_EQ(DeflateStart(record, 9, size.asked), 0) << size.asked;
    EXPECT_EQ(record.OutputBufferSize, static_cast<std::uint32_t>(size.used)) << size.asked;
    EXPECT_EQ(record.PendingOutput(), 0u) << size.asked;
  }
  EXPECT_EQ(DeflateStart(record, 10, 0), -1);
  DeflateEnd(record);
  DeflateEnd(record);
  EXPECT_FALSE(record.OutputBuffer);

  // A record that is not started refuses to compress; nothing at all to
  // compress always succeeds.
  const Bytes some(10, 1);
  EXPECT_EQ(DeflateWrite(record, some), -1);
  EXPECT_EQ(DeflateFinish(record), -1);
  EXPECT_EQ(DeflateWrite(record, {}), 0);
  PrepareRows(10, 8, 8, fmNone);
  EXPECT_EQ(WriteRow(record), -1);  // no current row
  TDeflateRecord never_started;
  DeflateEnd(never_started);
}

TEST_F(GLDDeflate, ScoresRowsByTheirDistinctAndMostCommonValues) {
  // Length bytes: Common copies of 200, then the values 0, 1, 2...
  auto row = [](std::size_t Length, std::size_t Common) {
    Bytes bytes(Length, 200);
    for (std::size_t i = Common; i < Length; ++i) bytes[i] = static_cast<std::uint8_t>(i - Common);
    return bytes;
  };
  auto cycle = [](std::size_t Length, int Values) {
    Bytes bytes(Length);
    for (std::size_t i = 0; i < Length; ++i) bytes[i] = static_cast<std::uint8_t>(i % Values);
    return bytes;
  };
  const struct {
    const char* name;
    Bytes row;
    int bits;
    int score;
  } cases[] = {
      {"91 of 100 equal, 10 values", row(100, 91), 8, -1},
      {"90 of 100 equal", row(100, 90), 8, -1},
      {"91 of 101 equal: 90 percent in whole numbers", row(101, 91), 8, -1},
      // 101 / 1.5 / 12 * 1000 = 5611.1; (90 + 1 + 1) / 101 * 1000 = 910.9
      {"90 of 101 equal: 89 percent", row(101, 90), 8, 6522},
      // 100 / 1.5 / 12 * 1000 = 5555.6; (89 + 1 + 1) / 100 * 1000 = 910
      {"89 of 100 equal", row(100, 89), 24, 6465},
      // 100 / 1.5 / 12 * 1500 = 8333.3; (89 + 1) / 100 * 1000 = 900
      {"89 of 100 equal, pixels below a byte", row(100, 89), 4, 9233},
      {"8 values", cycle(100, 8), 8, -1},
      {"8 values, pixels below a byte", cycle(100, 8), 1, -1},
      // 100 / 1.5 / 9 * 1000 = 7407.4; (12 + 11 + 11) / 100 * 1000 = 340
      {"9 values", cycle(100, 9), 8, 7747},
      {"one byte", Bytes{0}, 8, -1},
  };
  for (const auto& test : cases) {
    record.BitsPerPixel = test.bits;
    EXPECT_EQ(Score(record, test.row), test.score) << test.name;
  }
  // The counts are left in the record's histogram.
  Score(record, row(100, 89));
  EXPECT_EQ(histogram[200], 89u);
  EXPECT_EQ(histogram[0], 1u);
  EXPECT_EQ(histogram[11], 0u);
}

TEST_F(GLDDeflate, StopsWithTheAnswerOfAFailingFlush) {
  const Bytes noise = Noise(40000, 9);
  // Compressing a long row fills the buffer and the first flush fails.
  ASSERT_EQ(DeflateStart(record, -1, 256), 0);
  sink.answer = -7;
  EXPECT_EQ(DeflateWrite(record, noise), -7);
  EXPECT_EQ(sink.pieces, std::vector<std::uint32_t>{256});

  // The last flush of a short stream fails; so does the first one while
  // finishing a longer one.
  for (const std::size_t length : {std::size_t{100}, std::size_t{3000}}) {
    ASSERT_EQ(DeflateStart(record, -1, 256), 0);
    sink = {};
    ASSERT_EQ(DeflateWrite(record, std::span(noise).first(length)), 0);
    sink.answer = -7;
    EXPECT_EQ(DeflateFinish(record), -7) << length;
    EXPECT_EQ(sink.pieces.size(), 1u) << length;

    // The record is ready for a fresh stream even so.
    sink = {};
    ASSERT_EQ(DeflateWrite(record, std::span(noise).first(500)), 0);
    ASSERT_EQ(DeflateFinish(record), 0);
    EXPECT_EQ(sink.written, Compress(Bytes(noise.begin(), noise.begin() + 500), Z_DEFAULT_COMPRESSION)) << length;
  }
}

TEST_F(GLDDeflate, AdaptiveModeTakesTheFirstSimpleRowOrElseTheBestScore) {
  constexpr std::size_t kLength = 100;
  const Bytes noise = Noise(kLength, 3), zeros(kLength, 0);
  Bytes ramp(kLength), averaged(kLength), steps(kLength), noise_plus_steps(kLength);
  std::uint8_t level = 0;
  for (std::size_t i = 0; i < kLength; ++i) {
    ramp[i] = static_cast<std::uint8_t>(40 + 2 * i);
    averaged[i] = static_cast<std::uint8_t>(((i > 0 ? averaged[i - 1] : 0) + noise[i]) / 2);
    // Steps of 34 sizes: a row of many values whose Sub row has fewer.
    const int step = i * 13 % 34 * 5;
    level = static_cast<std::uint8_t>(level + 2 + step);
    steps[i] = level;
    noise_plus_steps[i] = static_cast<std::uint8_t>(noise[i] + step);
  }
  // What decides: the first filter that makes the row simple, the best
  // score (None's doubled for 1- and 8-bit pictures, earlier filters
  // winning ties), or a 4-bit picture.
  enum TWhy { kFirstSimple, kBestScore, kFourBits };
  const struct {
    const char* name;
    const Bytes& row;
    const Bytes& prior;
    int bits, source_bits;
    int type;
    TWhy why;
  } cases[] = {
      {"ramp", ramp, noise, 8, 8, 1, kFirstSimple},
      {"ramp of a 4-bit picture", ramp, noise, 4, 4, 0, kFourBits},
      {"copy of the row above", noise, noise, 24, 24, 2, kFirstSimple},
      {"average of left and above", averaged, noise, 8, 24, 3, kFirstSimple},
      {"equal bytes", zeros, noise, 8, 8, 0, kFirstSimple},
      // Sub scores better than None, but not twice as well; Paeth ties Sub.
      {"steps", steps, zeros, 8, 24, 1, kBestScore},
      {"steps of an 8-bit picture", steps, zeros, 8, 8, 0, kBestScore},
      {"steps of a 1-bit picture", steps, zeros, 1, 1, 0, kBestScore},
      {"steps added to the row above", noise_plus_steps, noise, 8, 24, 2, kBestScore},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    PrepareRows(kLength, test.bits, test.source_bits, fmAdaptive);
    record.CurrentRow = test.row.data();
    record.PreviousRow = test.prior.data();
    const int bpp = (test.bits + 7) / 8;
    Bytes candidates[5];
    std::int64_t scores[5];
    for (int type = 0; type <= 4; ++type) {
      candidates[type] = FilterRow(type, test.row, test.prior, bpp);
      scores[type] = Score(record, candidates[type]);
    }
    // The fixture shows what it claims.
    if (test.why == kFirstSimple) {
      ASSERT_EQ(scores[test.type], -1);
      for (int type = 0; type < test.type; ++type) ASSERT_NE(scores[type], -1) << type;
    }
    if (test.why == kBestScore) {
      for (const auto score : scores) ASSERT_NE(score, -1);
      if (test.source_bits == 1 || test.source_bits == 8) scores[0] *= 2;
      for (int type = 0; type < test.type; ++type) ASSERT_GT(scores[test.type], scores[type]) << type;
      for (int type = test.type + 1; type <= 4; ++type) ASSERT_GE(scores[test.type], scores[type]) << type;
    }
    ChooseFilter(record);
    EXPECT_EQ(record.BestRow[0], test.type);
    EXPECT_EQ(Bytes(BestRow().begin(), BestRow().end()), candidates[test.type]);
    // Rows are moved by swapping the two buffers, never copied: None stays
    // where it was built, a Sub row taken at once is where it was tried.
    EXPECT_EQ(std::minmax(record.BestRow, record.TrialRow), std::minmax(best.data(), trial.data()));
    if (test.type == 0) {
      EXPECT_EQ(record.BestRow, best.data());
    }
    if (test.type == 1 && test.why == kFirstSimple) {
      EXPECT_EQ(record.BestRow, trial.data());
    }
  }
}

}  // namespace
}  // namespace dov
