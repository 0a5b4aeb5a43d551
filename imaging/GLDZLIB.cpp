/*
 * Inflates the zlib stream of a PNG image row by row and undoes each row's filter in place.
 * InflateStart allocates the input buffer and zlib state, InflateRead pulls compressed bytes
 * through the record's Feed routine whenever zlib's input runs dry, and ReadRow fills CurrentRow
 * with one row and hands it to Unfilter, which picks a routine from kUnfilterRoutines by the row's
 * filter type byte. The record's Started flag tells InflateEnd and InflateReset whether zlib state
 * exists; InflateEnd runs at every start and on destruction. Failures answer -1 or zlib's own
 * negative code.
 */
#include "imaging/GLDZLIB.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

namespace dov {

namespace {

constexpr int kFailure = -1;
constexpr std::uint8_t kFilterNone = 0;
constexpr std::uint8_t kFilterSub = 1;
constexpr std::uint8_t kFilterUp = 2;
constexpr std::uint8_t kFilterAverage = 3;
constexpr std::uint8_t kFilterPaeth = 4;

// zlib's allocation hook: a request whose Items × Size would overflow size_t gets Z_NULL instead
// of a product that wraps to a small block.
voidpf ZAlloc(voidpf, uInt Items, uInt Size) {
  if (Size != 0 && Items > std::numeric_limits<std::size_t>::max() / Size) return Z_NULL;
  return std::malloc(static_cast<std::size_t>(Items) * Size);
}

// Frees what ZAlloc returned, as zlib's matching hook.
void ZFree(voidpf, voidpf Address) { std::free(Address); }

// Each filter gets the row data after the filter type byte, the row above
// (same layout) and the bytes per complete pixel.
using TUnfilterRoutine = void (*)(std::uint8_t* Row, const std::uint8_t* Prior, std::size_t Length, std::size_t Bpp);

// Filter type 0: the bytes are stored as they are.
void UnfilterNone(std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t) {}

// The filters that look left run with the pixel width as a constant (every
// width a PNG pixel can have is listed): the bytes of one pixel then form
// independent chains the processor works on side by side. Row and Prior are
// separate buffers.
#define DOV_FOR_PIXEL_WIDTH(Run, Bpp, ...) \
  switch (Bpp) {                           \
    case 1:                                \
      return Run(__VA_ARGS__, 1);          \
    case 2:                                \
      return Run(__VA_ARGS__, 2);          \
    case 3:                                \
      return Run(__VA_ARGS__, 3);          \
    case 4:                                \
      return Run(__VA_ARGS__, 4);          \
    case 6:                                \
      return Run(__VA_ARGS__, 6);          \
    case 8:                                \
      return Run(__VA_ARGS__, 8);          \
    default:                               \
      return Run(__VA_ARGS__, Bpp);        \
  }

// Sub adds the already restored byte one pixel to the left; the first Bpp bytes have 0 to their
// left and stay, so with Bpp 3 the first step is Row[3] += Row[0].
[[gnu::always_inline]] inline void SubRun(std::uint8_t* __restrict Row, std::size_t Length, std::size_t Bpp) {
  for (std::size_t i = Bpp; i < Length; ++i) Row[i] = static_cast<std::uint8_t>(Row[i] + Row[i - Bpp]);
}

[[gnu::always_inline]] inline void AverageRun(std::uint8_t* __restrict Row, const std::uint8_t* __restrict Prior,
                                              std::size_t Length, std::size_t Bpp) {
  // Average adds floor((left + above) / 2), with the sum taken in int, so 200 and 100 give 150
  // without an 8-bit wrap. The first Bpp bytes have no left neighbour and add only half the byte
  // above; lead also caps this at Length for rows shorter than one pixel.
  const std::size_t lead = std::min(Bpp, Length);
  for (std::size_t i = 0; i < lead; ++i) Row[i] = static_cast<std::uint8_t>(Row[i] + (Prior[i] >> 1));
  for (std::size_t i = lead; i < Length; ++i)
    Row[i] = static_cast<std::uint8_t>(Row[i] + ((Row[i - Bpp] + Prior[i]) >> 1));
}

// The predictor closest to left + above - upper left, ties going to left,
// then above; written as selects so that it compiles without jumps.
inline int PaethPredictor(int Left, int Above, int UpperLeft) {
  // Each distance is how far the estimate p = Left + Above - UpperLeft lies from one neighbour,
  // since p - Left = Above - UpperLeft and so on. Left 10, Above 20, UpperLeft 15 give p 15 and
  // distances 5, 5 and 0, so UpperLeft is taken.
  const int distance_left = std::abs(Above - UpperLeft);
  const int distance_above = std::abs(Left - UpperLeft);
  const int distance_upper_left = std::abs(Left + Above - 2 * UpperLeft);
  const int above_or_upper_left = distance_above <= distance_upper_left ? Above : UpperLeft;
  const bool take_left = distance_left <= distance_above && distance_left <= distance_upper_left;
  return take_left ? Left : above_or_upper_left;
}

[[gnu::always_inline]] inline void PaethRun(std::uint8_t* __restrict Row, const std::uint8_t* __restrict Prior,
                                            std::size_t Length, std::size_t Bpp) {
  // Left of the row everything is 0, where the predictor is the byte above.
  const std::size_t lead = std::min(Bpp, Length);
  for (std::size_t i = 0; i < lead; ++i) Row[i] = static_cast<std::uint8_t>(Row[i] + Prior[i]);
  for (std::size_t i = lead; i < Length; ++i)
    Row[i] = static_cast<std::uint8_t>(Row[i] + PaethPredictor(Row[i - Bpp], Prior[i], Prior[i - Bpp]));
}

void UnfilterSub(std::uint8_t* Row, const std::uint8_t*, std::size_t Length, std::size_t Bpp) {
  DOV_FOR_PIXEL_WIDTH(SubRun, Bpp, Row, Length)
}

// Up adds the byte above; under the all-zero previous row of a first row it leaves the bytes
// unchanged.
void UnfilterUp(std::uint8_t* __restrict Row, const std::uint8_t* __restrict Prior, std::size_t Length, std::size_t) {
  for (std::size_t i = 0; i < Length; ++i) Row[i] = static_cast<std::uint8_t>(Row[i] + Prior[i]);
}

void UnfilterAverage(std::uint8_t* Row, const std::uint8_t* Prior, std::size_t Length, std::size_t Bpp) {
  DOV_FOR_PIXEL_WIDTH(AverageRun, Bpp, Row, Prior, Length)
}

void UnfilterPaeth(std::uint8_t* Row, const std::uint8_t* Prior, std::size_t Length, std::size_t Bpp) {
  DOV_FOR_PIXEL_WIDTH(PaethRun, Bpp, Row, Prior, Length)
}

#undef DOV_FOR_PIXEL_WIDTH

// Indexed directly by the filter type byte, so the order must match the kFilter constants, which
// the asserts below hold.
constexpr TUnfilterRoutine kUnfilterRoutines[] = {UnfilterNone, UnfilterSub, UnfilterUp, UnfilterAverage,
                                                  UnfilterPaeth};
static_assert(std::size(kUnfilterRoutines) == kFilterPaeth + 1);
static_assert(kFilterNone == 0 && kFilterSub == 1 && kFilterUp == 2 && kFilterAverage == 3);

}  // namespace

TInflateRecord::TInflateRecord() = default;

// Ending here frees the buffer and zlib's state when the record goes away.
TInflateRecord::~TInflateRecord() { InflateEnd(*this); }

int InflateStart(TInflateRecord& Record) {
  // Ending first lets a record be started again without keeping the old buffer or zlib state.
  InflateEnd(Record);
  // The nothrow form turns a failed allocation into a -1 answer rather than an exception.
  Record.InputBuffer.reset(new (std::nothrow) std::uint8_t[kInflateInputSize]);
  if (!Record.InputBuffer) return kFailure;
  Record.InputBufferSize = kInflateInputSize;
  Record.Stream = z_stream{};
  Record.Stream.zalloc = ZAlloc;
  Record.Stream.zfree = ZFree;
  Record.Stream.opaque = Z_NULL;
  // Input starts empty, so the first InflateRead calls Feed before inflating.
  Record.Stream.next_in = Record.InputBuffer.get();
  Record.Stream.avail_in = 0;
  // On failure Started stays false, so no later call runs inflateEnd on state zlib never set up;
  // the answer is -1, not zlib's code.
  if (inflateInit(&Record.Stream) != Z_OK) return kFailure;
  Record.Started = true;
  return Z_OK;
}

void InflateEnd(TInflateRecord& Record) {
  Record.InputBuffer.reset();
  Record.Stream.next_in = Z_NULL;
  Record.Stream.avail_in = 0;
  // Started guards inflateEnd, so ending twice, or ending a record that never started, only clears
  // the buffer.
  if (Record.Started) inflateEnd(&Record.Stream);
  Record.Started = false;
}

// Restarts decoding for a new stream and keeps the buffer; unread input is dropped by setting
// avail_in to 0, so the next read feeds afresh. Answers zlib's result.
int InflateReset(TInflateRecord& Record) {
  if (!Record.Started) return kFailure;
  const int result = inflateReset(&Record.Stream);
  Record.Stream.next_in = Record.InputBuffer.get();
  Record.Stream.avail_in = 0;
  return result;
}

int InflateRead(TInflateRecord& Record, std::span<std::uint8_t> Destination) {
  // avail_out is a uInt, so a larger destination cannot be described to zlib; an empty destination
  // skips the loop and answers Z_OK.
  if (!Record.Started || Record.Feed == nullptr || Destination.size() > std::numeric_limits<uInt>::max())
    return kFailure;
  z_stream& stream = Record.Stream;
  stream.next_out = Destination.data();
  stream.avail_out = static_cast<uInt>(Destination.size());
  int result = Z_OK;
  while (stream.avail_out > 0) {
    // Feed runs only once zlib has used every buffered byte; a nonzero answer, such as -1 for no
    // more input, ends the read with that value.
    if (stream.avail_in == 0) {
      const int fed = Record.Feed(Record);
      if (fed != 0) return fed;
    }
    result = inflate(&stream, Z_NO_FLUSH);
    // Negative results are zlib errors; Z_NEED_DICT is positive and needs its own check below.
    if (result < 0) return result;
    // A preset dictionary is not part of PNG data; zlib would wait for it
    // forever.
    if (result == Z_NEED_DICT) return kFailure;
    // The stream ending with room left means the data held fewer bytes than asked for; ending
    // exactly as the destination fills answers Z_STREAM_END, which is 1.
    if (result == Z_STREAM_END && stream.avail_out > 0) return kFailure;
  }
  return result;
}

int ReadRow(TInflateRecord& Record) {
  // The whole row is read including its filter type byte, so RowLength must be at least 1.
  if (Record.RowLength < 1 || Record.CurrentRow == nullptr) return kFailure;
  const int result = InflateRead(Record, std::span(Record.CurrentRow, static_cast<std::size_t>(Record.RowLength)));
  if (result < 0) return result;
  const int unfiltered = Unfilter(Record);
  // An unfilter failure comes after the row's bytes were taken from the stream; otherwise the
  // inflate result passes through, 1 when the data ended exactly with this row.
  return unfiltered < 0 ? unfiltered : result;
}

int Unfilter(TInflateRecord& Record) {
  if (Record.RowLength < 1 || Record.CurrentRow == nullptr || Record.PreviousRow == nullptr) return kFailure;
  const std::uint8_t filter_type = Record.CurrentRow[0];
  if (filter_type >= std::size(kUnfilterRoutines)) return kFailure;
  // Length and both row pointers skip the filter type byte.
  const auto length = static_cast<std::size_t>(Record.RowLength - 1);
  // Bytes per complete pixel, rounded up and at least 1: 24 bits give 3, 48 give 6, and 1, 2 or 4
  // bits give 1, so sub-byte pixels are compared with the byte just before.
  const auto bpp = static_cast<std::size_t>(std::max((Record.BitsPerPixel + 7) / 8, 1));
  kUnfilterRoutines[filter_type](Record.CurrentRow + 1, Record.PreviousRow + 1, length, bpp);
  return Z_OK;
}

}  // namespace dov
