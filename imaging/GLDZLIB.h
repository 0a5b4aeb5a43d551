// zlib behind a small record for the PNG reader: the record pulls compressed
// input through its owner's feed routine into a fixed buffer, inflates whole
// image rows and undoes their PNG row filters. Every operation answers 0 (or
// 1 at the exact end of the compressed data) for success and a negative
// value for failure.
#pragma once

#include <zlib.h>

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

}  // namespace dov
