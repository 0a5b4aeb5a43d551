#include "imaging/png/GLDZLIB.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

#include "imaging/png/Adler32.h"
#include "imaging/png/Unfilter.h"

namespace dov {

namespace {

constexpr int kFailure = -1;

voidpf ZAlloc(voidpf, uInt Items, uInt Size) {
  if (Size != 0 && Items > std::numeric_limits<std::size_t>::max() / Size) return Z_NULL;
  return std::malloc(static_cast<std::size_t>(Items) * Size);
}

void ZFree(voidpf, voidpf Address) { std::free(Address); }

// Score's answer for a row simple enough to be taken without trying more.
constexpr int kSimpleRow = -1;
// Rows with at most this many distinct byte values are simple.
constexpr std::uint32_t kSimpleDistinctValues = 8;
// So are rows where one value makes up at least this percentage.
constexpr std::uint64_t kSimpleDominantPercent = 90;
constexpr std::uint64_t kPercent = 100;
constexpr double kScoreLengthDivisor = 1.5;
// Rows of pixels narrower than a byte weigh few distinct values more.
constexpr int kNarrowPixelBits = 8;
constexpr double kNarrowDistinctWeight = 1500;
constexpr double kDistinctWeight = 1000;
constexpr double kCommonValuesWeight = 1000;
// Rows of 1- and 8-bit pictures keep None unless a filter scores twice as
// well; rows of 4-bit pictures always keep None.
constexpr std::int32_t kNoneFavouredSourceBits[] = {1, 8};
constexpr std::int32_t kNoneOnlySourceBits = 4;

// The forward filters work in blocks of a fixed number of bytes: every byte
// of a block depends only on the unfiltered rows, so the compiler turns a
// block into a few vector operations.
constexpr std::size_t kFilterBlock = 16;

// Writes Filter(i) to Out[i] for Begin <= i < End.
template <typename TByteFilter>
[[gnu::always_inline]] inline void FilterRange(std::uint8_t* __restrict Out, std::size_t Begin, std::size_t End,
                                               TByteFilter Filter) {
  std::size_t i = Begin;
  for (; i + kFilterBlock <= End; i += kFilterBlock)
    for (std::size_t k = 0; k < kFilterBlock; ++k) Out[i + k] = Filter(i + k);
  for (; i < End; ++i) Out[i] = Filter(i);
}

// Each filter writes the filtered row data (after the filter type byte) from
// the unfiltered row and the unfiltered row above, both without a filter
// type byte. Bytes left of the row count as 0.
using TFilterRoutine = void (*)(std::uint8_t* Out, const std::uint8_t* Row, const std::uint8_t* Prior,
                                std::size_t Length, std::size_t Bpp);

void FilterNone(std::uint8_t* Out, const std::uint8_t* Row, const std::uint8_t*, std::size_t Length, std::size_t) {
  std::copy_n(Row, Length, Out);
}

void FilterSub(std::uint8_t* __restrict Out, const std::uint8_t* __restrict Row, const std::uint8_t*,
               std::size_t Length, std::size_t Bpp) {
  const std::size_t lead = std::min(Bpp, Length);
  std::copy_n(Row, lead, Out);
  FilterRange(Out, lead, Length, [=](std::size_t i) { return static_cast<std::uint8_t>(Row[i] - Row[i - Bpp]); });
}

void FilterUp(std::uint8_t* __restrict Out, const std::uint8_t* __restrict Row, const std::uint8_t* __restrict Prior,
              std::size_t Length, std::size_t) {
  FilterRange(Out, 0, Length, [=](std::size_t i) { return static_cast<std::uint8_t>(Row[i] - Prior[i]); });
}

void FilterAverage(std::uint8_t* __restrict Out, const std::uint8_t* __restrict Row,
                   const std::uint8_t* __restrict Prior, std::size_t Length, std::size_t Bpp) {
  const std::size_t lead = std::min(Bpp, Length);
  FilterRange(Out, 0, lead, [=](std::size_t i) { return static_cast<std::uint8_t>(Row[i] - (Prior[i] >> 1)); });
  FilterRange(Out, lead, Length,
              [=](std::size_t i) { return static_cast<std::uint8_t>(Row[i] - ((Row[i - Bpp] + Prior[i]) >> 1)); });
}

inline std::int16_t Distance(std::int16_t Value) { return Value < 0 ? static_cast<std::int16_t>(-Value) : Value; }

// The Paeth predictor again, in 16-bit steps: every distance fits, and the
// narrow steps let twice as many bytes share one vector operation.
inline std::uint8_t NarrowPaethPredictor(std::uint8_t Left, std::uint8_t Above, std::uint8_t UpperLeft) {
  const std::int16_t left = Left, above = Above, upper_left = UpperLeft;
  const std::int16_t distance_left = Distance(static_cast<std::int16_t>(above - upper_left));
  const std::int16_t distance_above = Distance(static_cast<std::int16_t>(left - upper_left));
  const std::int16_t distance_upper_left = Distance(static_cast<std::int16_t>(left + above - 2 * upper_left));
  const std::uint8_t above_or_upper_left = distance_above <= distance_upper_left ? Above : UpperLeft;
  const bool take_left = distance_left <= distance_above && distance_left <= distance_upper_left;
  return take_left ? Left : above_or_upper_left;
}

void FilterPaeth(std::uint8_t* __restrict Out, const std::uint8_t* __restrict Row, const std::uint8_t* __restrict Prior,
                 std::size_t Length, std::size_t Bpp) {
  // Left of the row everything is 0, where the predictor is the byte above.
  const std::size_t lead = std::min(Bpp, Length);
  FilterRange(Out, 0, lead, [=](std::size_t i) { return static_cast<std::uint8_t>(Row[i] - Prior[i]); });
  FilterRange(Out, lead, Length, [=](std::size_t i) {
    return static_cast<std::uint8_t>(Row[i] - NarrowPaethPredictor(Row[i - Bpp], Prior[i], Prior[i - Bpp]));
  });
}

constexpr TFilterRoutine kFilterRoutines[] = {FilterNone, FilterSub, FilterUp, FilterAverage, FilterPaeth};
static_assert(std::size(kFilterRoutines) == kFilterPaeth + 1);
static_assert(fmSub == kFilterSub + 1 && fmPaeth == kFilterPaeth + 1);

// Writes the filter type byte and the current row filtered by that type.
void BuildFilteredRow(const TDeflateRecord& Record, std::uint8_t FilterType, std::uint8_t* Out) {
  const auto length = static_cast<std::size_t>(Record.RowLength - 1);
  const auto bpp = static_cast<std::size_t>(std::max((Record.BitsPerPixel + 7) / 8, 1));
  Out[0] = FilterType;
  kFilterRoutines[FilterType](Out + 1, Record.CurrentRow, Record.PreviousRow, length, bpp);
}

// Counters for the histogram of a row. Consecutive bytes go to different
// tables, so that a run of equal bytes does not wait on its own counter.
constexpr std::size_t kHistogramTables = 4;
using THistogramTables = std::uint32_t[kHistogramTables][kHistogramEntries];

void CountBytes(std::span<const std::uint8_t> Row, THistogramTables& Tables, std::uint32_t* Histogram) {
  for (auto& table : Tables) std::fill(std::begin(table), std::end(table), 0u);
  const std::uint8_t* bytes = Row.data();
  std::size_t i = 0;
  static_assert(kHistogramTables == 4);
  for (; i + kHistogramTables <= Row.size(); i += kHistogramTables) {
    ++Tables[0][bytes[i]];
    ++Tables[1][bytes[i + 1]];
    ++Tables[2][bytes[i + 2]];
    ++Tables[3][bytes[i + 3]];
  }
  for (; i < Row.size(); ++i) ++Tables[0][bytes[i]];
  for (int value = 0; value < kHistogramEntries; ++value) {
    std::uint32_t count = 0;
    for (const auto& table : Tables) count += table[value];
    Histogram[value] = count;
  }
}

// Ends a compressed stream however its finishing ends: zlib starts a new
// stream and the whole output buffer is free again, so nothing of this
// stream reaches the next one.
class TDeflateStreamReset {
 public:
  explicit TDeflateStreamReset(TDeflateRecord& Record) : record_(Record) {}
  ~TDeflateStreamReset() {
    deflateReset(&record_.Stream);
    record_.Stream.next_out = record_.OutputBuffer.get();
    record_.Stream.avail_out = record_.OutputBufferSize;
  }
  TDeflateStreamReset(const TDeflateStreamReset&) = delete;
  TDeflateStreamReset& operator=(const TDeflateStreamReset&) = delete;

 private:
  TDeflateRecord& record_;
};

// The writer has given the rows to filter and the two rows to filter into.
bool HasRows(const TDeflateRecord& Record) {
  return Record.RowLength >= 1 && Record.CurrentRow != nullptr && Record.PreviousRow != nullptr &&
         Record.BestRow != nullptr && Record.TrialRow != nullptr;
}

// Hands the full output buffer to the flush routine and frees it again.
int FlushOutput(TDeflateRecord& Record) {
  const int flushed = Record.Flush(Record);
  if (flushed != 0) return flushed;
  Record.Stream.next_out = Record.OutputBuffer.get();
  Record.Stream.avail_out = Record.OutputBufferSize;
  return Z_OK;
}

}  // namespace

TInflateRecord::TInflateRecord() = default;

TInflateRecord::~TInflateRecord() { InflateEnd(*this); }

namespace {

// zlib reads the check value, the last four bytes of the stream, in the
// same call of inflate that answers the stream's end; with checking off it
// still does, and only does not compare. Those bytes lie right before its
// next input: in what the feed last gave, and before that in the end of the
// input consumed earlier.
void KeepConsumedInput(TInflateRecord& Record) {
  if (Record.FedInput == nullptr) return;
  std::array<std::uint8_t, 4>& kept = Record.EarlierInput;
  const auto consumed = static_cast<std::size_t>(Record.Stream.next_in - Record.FedInput);
  const std::size_t count = std::min(consumed, kept.size());
  std::copy(kept.begin() + count, kept.end(), kept.begin());
  std::copy_n(Record.Stream.next_in - count, count, kept.end() - count);
}

bool CheckValueMatches(TInflateRecord& Record) {
  std::array<std::uint8_t, 8> last{};
  std::copy(Record.EarlierInput.begin(), Record.EarlierInput.end(), last.begin());
  const auto fed = static_cast<std::size_t>(Record.Stream.next_in - Record.FedInput);
  const std::size_t recent = std::min<std::size_t>(fed, 4);
  std::copy_n(Record.Stream.next_in - recent, recent, last.begin() + 4);
  const std::uint8_t* value = last.data() + 4 + recent - 4;
  const std::uint32_t expected =
      std::uint32_t{value[0]} << 24 | std::uint32_t{value[1]} << 16 | std::uint32_t{value[2]} << 8 | value[3];
  return expected == Record.Check;
}

void StartCheck(TInflateRecord& Record) {
  Record.Check = kAdler32Start;
  Record.FedInput = nullptr;
  Record.EarlierInput = {};
}

}  // namespace

int InflateStart(TInflateRecord& Record) {
  InflateEnd(Record);
  Record.InputBuffer.reset(new (std::nothrow) std::uint8_t[kInflateInputSize]);
  if (!Record.InputBuffer) return kFailure;
  Record.InputBufferSize = kInflateInputSize;
  Record.Stream = z_stream{};
  Record.Stream.zalloc = ZAlloc;
  Record.Stream.zfree = ZFree;
  Record.Stream.opaque = Z_NULL;
  Record.Stream.next_in = Record.InputBuffer.get();
  Record.Stream.avail_in = 0;
  if (inflateInit(&Record.Stream) != Z_OK) return kFailure;
  Record.Started = true;
  inflateValidate(&Record.Stream, 0);
  StartCheck(Record);
  return Z_OK;
}

void InflateEnd(TInflateRecord& Record) {
  Record.InputBuffer.reset();
  Record.Stream.next_in = Z_NULL;
  Record.Stream.avail_in = 0;
  if (Record.Started) inflateEnd(&Record.Stream);
  Record.Started = false;
}

int InflateReset(TInflateRecord& Record) {
  if (!Record.Started) return kFailure;
  const int result = inflateReset(&Record.Stream);
  Record.Stream.next_in = Record.InputBuffer.get();
  Record.Stream.avail_in = 0;
  StartCheck(Record);
  return result;
}

int InflateRead(TInflateRecord& Record, std::span<std::uint8_t> Destination) {
  if (!Record.Started || Record.Feed == nullptr || Destination.size() > std::numeric_limits<uInt>::max())
    return kFailure;
  z_stream& stream = Record.Stream;
  stream.next_out = Destination.data();
  stream.avail_out = static_cast<uInt>(Destination.size());
  int result = Z_OK;
  while (stream.avail_out > 0) {
    if (stream.avail_in == 0) {
      KeepConsumedInput(Record);
      const int fed = Record.Feed(Record);
      Record.FedInput = stream.next_in;
      if (fed != 0) return fed;
    }
    std::uint8_t* const output = stream.next_out;
    result = inflate(&stream, Z_NO_FLUSH);
    Record.Check = Adler32(Record.Check, std::span(output, stream.next_out));
    if (result < 0) return result;
    // A preset dictionary is not part of PNG data; zlib would wait for it
    // forever.
    if (result == Z_NEED_DICT) return kFailure;
    if (result == Z_STREAM_END && !CheckValueMatches(Record)) return Z_DATA_ERROR;
    if (result == Z_STREAM_END && stream.avail_out > 0) return kFailure;
  }
  return result;
}

int ReadRow(TInflateRecord& Record) {
  if (Record.RowLength < 1 || Record.CurrentRow == nullptr) return kFailure;
  const int result = InflateRead(Record, std::span(Record.CurrentRow, static_cast<std::size_t>(Record.RowLength)));
  if (result < 0) return result;
  const int unfiltered = Unfilter(Record);
  return unfiltered < 0 ? unfiltered : result;
}

int Unfilter(TInflateRecord& Record) {
  if (Record.RowLength < 1 || Record.CurrentRow == nullptr || Record.PreviousRow == nullptr) return kFailure;
  const std::uint8_t filter_type = Record.CurrentRow[0];
  if (filter_type >= kFilterTypes) return kFailure;
  const auto length = static_cast<std::size_t>(Record.RowLength - 1);
  const auto bpp = static_cast<std::size_t>(std::max((Record.BitsPerPixel + 7) / 8, 1));
  UnfilterRow(filter_type, Record.CurrentRow + 1, Record.PreviousRow + 1, length, bpp);
  return Z_OK;
}

TDeflateRecord::TDeflateRecord() = default;

TDeflateRecord::~TDeflateRecord() { DeflateEnd(*this); }

int DeflateStart(TDeflateRecord& Record, int Level, std::int32_t BufferSize) {
  if (BufferSize <= 0 || BufferSize >= kDeflateOutputLimit) BufferSize = kDeflateOutputSize;
  DeflateEnd(Record);
  Record.OutputBuffer.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(BufferSize)]);
  if (!Record.OutputBuffer) return kFailure;
  Record.OutputBufferSize = static_cast<std::uint32_t>(BufferSize);
  Record.Stream = z_stream{};
  Record.Stream.zalloc = ZAlloc;
  Record.Stream.zfree = ZFree;
  Record.Stream.opaque = Z_NULL;
  if (deflateInit(&Record.Stream, Level) != Z_OK) return kFailure;
  Record.Started = true;
  Record.Stream.next_out = Record.OutputBuffer.get();
  Record.Stream.avail_out = Record.OutputBufferSize;
  return Z_OK;
}

void DeflateEnd(TDeflateRecord& Record) {
  if (Record.Started) deflateEnd(&Record.Stream);
  Record.Started = false;
  Record.Stream.next_out = Z_NULL;
  Record.Stream.avail_out = 0;
  Record.OutputBuffer.reset();
  Record.OutputBufferSize = 0;
}

int DeflateWrite(TDeflateRecord& Record, std::span<const std::uint8_t> Source) {
  if (Source.empty()) return Z_OK;
  if (!Record.Started || Record.Flush == nullptr || Source.size() > std::numeric_limits<uInt>::max()) return kFailure;
  z_stream& stream = Record.Stream;
  // zlib only reads its input.
  stream.next_in = const_cast<Bytef*>(Source.data());
  stream.avail_in = static_cast<uInt>(Source.size());
  while (stream.avail_in > 0) {
    const int result = deflate(&stream, Z_NO_FLUSH);
    if (result < 0) return result;
    if (stream.avail_out == 0) {
      const int flushed = FlushOutput(Record);
      if (flushed != 0) return flushed;
    }
  }
  return Z_OK;
}

int DeflateFinish(TDeflateRecord& Record) {
  if (!Record.Started || Record.Flush == nullptr) return kFailure;
  const TDeflateStreamReset reset(Record);
  z_stream& stream = Record.Stream;
  int result = Z_OK;
  do {
    result = deflate(&stream, Z_FINISH);
    if (result < 0) return kFailure;
    if (result != Z_STREAM_END && stream.avail_out == 0) {
      const int flushed = FlushOutput(Record);
      if (flushed != 0) return flushed;
    }
  } while (result != Z_STREAM_END);
  if (Record.PendingOutput() > 0) return Record.Flush(Record);
  return Z_OK;
}

int WriteRow(TDeflateRecord& Record) {
  if (!HasRows(Record)) return kFailure;
  ChooseFilter(Record);
  return DeflateWrite(Record,
                      std::span<const std::uint8_t>(Record.BestRow, static_cast<std::size_t>(Record.RowLength)));
}

void ChooseFilter(TDeflateRecord& Record) {
  if (!HasRows(Record)) return;
  const std::uint8_t mode = Record.FilterMode;
  const auto row_length = static_cast<std::size_t>(Record.RowLength);
  if (mode == fmNone || mode > fmPaeth) {
    BuildFilteredRow(Record, kFilterNone, Record.BestRow);
    return;
  }
  // A filter named by the mode is taken without comparison, as if it had
  // scored a simple row.
  std::int64_t best_score = kSimpleRow;
  if (mode == fmAdaptive) {
    BuildFilteredRow(Record, kFilterNone, Record.BestRow);
    best_score = Score(Record, std::span<const std::uint8_t>(Record.BestRow, row_length));
    if (best_score == kSimpleRow || Record.SourceBitsPerPixel == kNoneOnlySourceBits) return;
    if (std::ranges::find(kNoneFavouredSourceBits, Record.SourceBitsPerPixel) != std::end(kNoneFavouredSourceBits))
      best_score *= 2;
  }
  for (std::uint8_t filter_type = kFilterSub; filter_type <= kFilterPaeth; ++filter_type) {
    if (mode != fmAdaptive && mode != filter_type + 1) continue;
    BuildFilteredRow(Record, filter_type, Record.TrialRow);
    const int trial_score =
        mode == fmAdaptive ? Score(Record, std::span<const std::uint8_t>(Record.TrialRow, row_length)) : kSimpleRow;
    if (trial_score == kSimpleRow || trial_score > best_score) {
      std::swap(Record.BestRow, Record.TrialRow);
      if (trial_score == kSimpleRow) return;
      best_score = trial_score;
    }
  }
}

int Score(TDeflateRecord& Record, std::span<const std::uint8_t> Row) {
  if (Row.empty()) return kSimpleRow;
  THistogramTables tables;
  std::uint32_t own_histogram[kHistogramEntries];
  std::uint32_t* histogram = Record.Histogram != nullptr ? Record.Histogram : own_histogram;
  CountBytes(Row, tables, histogram);
  // The number of distinct values and the three largest counts.
  std::uint32_t distinct = 0, first = 0, second = 0, third = 0;
  for (int value = 0; value < kHistogramEntries; ++value) {
    const std::uint32_t count = histogram[value];
    distinct += count != 0;
    if (count > first) {
      third = second;
      second = first;
      first = count;
    } else if (count > second) {
      third = second;
      second = count;
    } else if (count > third) {
      third = count;
    }
  }
  const std::uint64_t length = Row.size();
  if (distinct <= kSimpleDistinctValues || first * kPercent / length >= kSimpleDominantPercent) return kSimpleRow;
  const double real_length = static_cast<double>(length);
  const double length_per_value = real_length / kScoreLengthDivisor / distinct;
  const double score =
      Record.BitsPerPixel < kNarrowPixelBits
          ? length_per_value * kNarrowDistinctWeight + ((first + second) / real_length) * kCommonValuesWeight
          : length_per_value * kDistinctWeight +
                ((static_cast<double>(first) + second + third) / real_length) * kCommonValuesWeight;
  // Rows of many megabytes would score beyond an int.
  return score >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(score);
}

}  // namespace dov
