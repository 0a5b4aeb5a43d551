// zlib behind two small records. The inflate record serves the PNG reader:
// it pulls compressed input through its owner's feed routine into a fixed
// buffer, inflates whole image rows and undoes their PNG row filters. The
// deflate record serves the PNG writer: it chooses and applies each row's
// filter, compresses the row into a fixed output buffer and hands every full
// buffer to its owner's flush routine. Every operation answers 0 (or 1 at the
// exact end of the compressed data) for success and a negative value for
// failure.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace dov {

inline constexpr std::uint32_t kInflateInputSize = 32768;

struct TInflateRecord;
// Puts more compressed bytes into the record's input buffer, points zlib's
// input at them and answers 0, or answers -1 when there are none.
using TInflateFeed = int (*)(TInflateRecord& Record);

struct TInflateRecord {
  TInflateRecord();
  ~TInflateRecord();
  TInflateRecord(const TInflateRecord&) = delete;
  TInflateRecord& operator=(const TInflateRecord&) = delete;

  void* Owner = nullptr;
  z_stream Stream{};
  std::unique_ptr<std::uint8_t[]> InputBuffer;
  std::uint32_t InputBufferSize = kInflateInputSize;
  TInflateFeed Feed = nullptr;
  // Bytes of a row including its leading filter type byte.
  std::int32_t RowLength = 0;
  // Both rows start with their filter type byte and hold RowLength bytes;
  // the previous row is all zeros for the first row of an image or pass.
  std::uint8_t* CurrentRow = nullptr;
  std::uint8_t* PreviousRow = nullptr;
  std::int32_t BitsPerPixel = 0;
  // zlib's state exists and must be ended.
  bool Started = false;

  // zlib is told not to keep the stream's Adler-32 check value, which the
  // record keeps itself in a faster way and compares where zlib would: see
  // InflateRead.
  std::uint32_t Check = 1;
  // Where the feed routine last pointed zlib's input, and the last bytes of
  // the input consumed before that, the latest last.
  const std::uint8_t* FedInput = nullptr;
  std::array<std::uint8_t, 4> EarlierInput{};
};

// Releases what a previous start left, allocates the input buffer and
// starts zlib with empty input.
int InflateStart(TInflateRecord& Record);
void InflateEnd(TInflateRecord& Record);
int InflateReset(TInflateRecord& Record);
// Fills all of Destination, feeding input as zlib needs it. Compressed data
// that ends before Destination is full is a failure.
int InflateRead(TInflateRecord& Record, std::span<std::uint8_t> Destination);
// Inflates one row into the current row and unfilters it.
int ReadRow(TInflateRecord& Record);
// Undoes the current row's filter in place; -1 for an unknown filter type,
// which leaves the row as read.
int Unfilter(TInflateRecord& Record);

inline constexpr std::int32_t kDeflateOutputSize = 32768;
// Output buffer sizes from 1 up to, not including, this are taken as given.
inline constexpr std::int32_t kDeflateOutputLimit = 262144;
inline constexpr int kHistogramEntries = 256;

// The row filter a writer asks for; anything above Paeth means None.
enum TFilterMode : std::uint8_t {
  fmAdaptive = 0,
  fmNone = 1,
  fmSub = 2,
  fmUp = 3,
  fmAverage = 4,
  fmPaeth = 5,
};

struct TDeflateRecord;
// Takes the first (buffer size - zlib's free output space) bytes of the
// output buffer; answers 0 to go on.
using TDeflateFlush = int (*)(TDeflateRecord& Record);

struct TDeflateRecord {
  TDeflateRecord();
  ~TDeflateRecord();
  TDeflateRecord(const TDeflateRecord&) = delete;
  TDeflateRecord& operator=(const TDeflateRecord&) = delete;

  // Bytes of the output buffer waiting for the flush routine.
  std::uint32_t PendingOutput() const { return OutputBufferSize - Stream.avail_out; }

  void* Owner = nullptr;
  z_stream Stream{};
  std::unique_ptr<std::uint8_t[]> OutputBuffer;
  std::uint32_t OutputBufferSize = 0;
  TDeflateFlush Flush = nullptr;
  // Bytes of a filtered row including its leading filter type byte.
  std::int32_t RowLength = 0;
  // The row to write and the row above, unfiltered and without a filter
  // type byte (RowLength - 1 bytes each; the previous row is all zeros for
  // the first row of an image or pass). Owned by the writer.
  const std::uint8_t* CurrentRow = nullptr;
  const std::uint8_t* PreviousRow = nullptr;
  std::int32_t BitsPerPixel = 0;
  std::uint8_t FilterMode = fmNone;
  // Bits per pixel of the picture being written (1, 4, 8, 24, 32...); steers
  // the adaptive choice.
  std::int32_t SourceBitsPerPixel = 0;
  // Filter type byte and filtered row, RowLength bytes each: the row that
  // will be written and the one being tried. Owned by the writer; the two
  // are swapped, never copied.
  std::uint8_t* BestRow = nullptr;
  std::uint8_t* TrialRow = nullptr;
  // kHistogramEntries counters. Owned by the writer.
  std::uint32_t* Histogram = nullptr;
  // zlib's state exists and must be ended.
  bool Started = false;
};

// Releases what a previous start left, allocates the output buffer (sizes
// outside 1..262143 become 32768) and starts zlib at Level (-1: zlib's
// default) with its default window, memory level and strategy.
int DeflateStart(TDeflateRecord& Record, int Level, std::int32_t BufferSize);
// Compresses Source, flushing every full output buffer.
int DeflateWrite(TDeflateRecord& Record, std::span<const std::uint8_t> Source);
// Ends the compressed stream, flushes all remaining output and resets the
// compressor for another stream.
int DeflateFinish(TDeflateRecord& Record);
void DeflateEnd(TDeflateRecord& Record);
// Chooses and applies the current row's filter, then compresses the row.
int WriteRow(TDeflateRecord& Record);
// Fills the best row from the current and previous rows by the filter mode.
void ChooseFilter(TDeflateRecord& Record);
// How well a filtered row (filter type byte included) should compress: -1
// for a row simple enough to take at once, else larger for better.
int Score(TDeflateRecord& Record, std::span<const std::uint8_t> Row);

}  // namespace dov
