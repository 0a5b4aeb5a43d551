/*
 * Buffered big-endian reading and writing over a TStream, with progress reported in weighted
 * stages. A read stream either reads a memory stream in place or refills a fixed buffer, counts
 * bytes consumed from a start point, and stops for good on a short read or when Progress returns
 * true; EndRead then seeks the stream to just past the consumed bytes. A graphic read wraps Decode
 * in a scope that holds back the bitmap's OnChange, and SetupBitmap sizes the bitmap and applies
 * the decoded palette. Writes gather small pieces in a buffer, pass large blocks straight through,
 * and WriteImage runs BeginWrite, Encode and Flush in that order.
 */
#include "imaging/png/GLDStream.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace dov {

namespace {

// Calls the bitmap's progress event: starting at 0, running up to 99 and
// ending (at 100) for anything else.
void ReportBitmapProgress(TBitmap& Bitmap, int Percent, const std::string& Message) {
  if (!Bitmap.OnProgress) return;
  TProgressStage stage = TProgressStage::psRunning;
  // Percent 0 gives psStarting; 50 gives psRunning with 50; 100 or -5 gives psEnding with 100.
  if (Percent == 0) {
    stage = TProgressStage::psStarting;
  } else if (Percent < 1 || Percent >= kProgressDone) {
    stage = TProgressStage::psEnding;
    Percent = kProgressDone;
  }
  Bitmap.Progress(&Bitmap, stage, static_cast<std::uint8_t>(Percent), false, TRect{0, 0, 0, 0}, Message);
}

// The share of the weight still free that a stage of Percent may add: that
// percentage of it for 1..99, else all of it.
int StageWeight(int Remaining, int Percent) {
  // With 80 left, Percent 25 gives 20; Percent 0 or 150 gives all 80.
  const bool share = Percent >= 1 && Percent < kProgressDone;
  return share ? Remaining * Percent / kProgressDone : Remaining;
}

}  // namespace

TGLDCustomReadStream::TGLDCustomReadStream() = default;
TGLDCustomReadStream::~TGLDCustomReadStream() = default;

void TGLDCustomReadStream::BeginRead(TStream& Stream, std::int64_t Size) {
  stream_ = &Stream;
  start_position_ = Stream.Position();
  // A Size of zero or less means everything from the current position to the end of the stream.
  data_size_ = Size > 0 ? Size : Stream.Size() - start_position_;
  position_ = 0;
  stopped_ = false;
  end_of_data_ = false;
  mac_binary_header_found_ = false;
  read_pointer_ = nullptr;
  available_ = 0;
  reading_in_place_ = false;
  // With no data every read returns 0 at once and the stream is never touched.
  if (data_size_ <= 0) {
    end_of_data_ = true;
    return;
  }

  // Memory is read in place only when it holds all the data; otherwise the
  // stream itself reports the bytes it lacks, as a file stream would.
  auto* memory = dynamic_cast<TCustomMemoryStream*>(&Stream);
  // In place, the memory stream's own position does not move; only EndRead's seek moves it.
  if (memory != nullptr && memory->Memory() != nullptr && start_position_ >= 0 &&
      data_size_ <= memory->Size() - start_position_) {
    reading_in_place_ = true;
    read_pointer_ = memory->Memory() + start_position_;
    available_ = data_size_;
  } else {
    // The buffer lasts one read: EndRead frees it and the next BeginRead allocates it again.
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kReadBufferSize);
    FillBuffer(0);
  }
  CheckMacBinaryHeader();
}

void TGLDCustomReadStream::CheckMacBinaryHeader() {
  // The header test reads offset 74, so it only runs when more than a header's worth of data is
  // there.
  if (!skip_mac_binary_header_ || data_size_ <= kMacBinaryHeaderSize) return;
  // A MacBinary header starts with a zero version byte and has a zero byte
  // at offset 74; a PNG file starts with 0x89 and never matches.
  mac_binary_header_found_ = read_pointer_[0] == 0 && read_pointer_[kMacBinaryZeroOffset] == 0;
  // Skipping goes through Advance, so position_ and the final seek both count the header as
  // consumed.
  if (mac_binary_header_found_) Advance(kMacBinaryHeaderSize);
}

void TGLDCustomReadStream::EndRead() {
  buffer_.reset();
  read_pointer_ = nullptr;
  available_ = 0;
  reading_in_place_ = false;
  TStream* stream = std::exchange(stream_, nullptr);
  // The buffer may have read ahead, so the seek uses position_, not the stream's own position, to
  // leave the stream right after the last byte actually consumed.
  if (stream != nullptr) stream->Seek(start_position_ + position_, TSeekOrigin::soBeginning);
}

void TGLDCustomReadStream::FillBuffer(std::int64_t Keep) {
  // Memory read in place is all available already.
  if (reading_in_place_ || !buffer_ || stream_ == nullptr) return;
  Keep = std::clamp<std::int64_t>(Keep, 0, kReadBufferSize);
  const std::int64_t to_come = data_size_ - position_ - Keep;
  const std::int64_t count = std::clamp<std::int64_t>(to_come, 0, kReadBufferSize - Keep);
  if (count > 0) stream_->ReadBuffer(buffer_.get() + Keep, count);
  available_ = Keep + count;
  read_pointer_ = buffer_.get();
}

bool TGLDCustomReadStream::CanRead(std::int64_t Count) {
  // Reading past the end is sticky: once set, end_of_data_ makes every later read return 0 or
  // nothing.
  if (position_ + Count > data_size_) {
    end_of_data_ = true;
    return false;
  }
  return true;
}

void TGLDCustomReadStream::EnsureAvailable(std::int64_t Count) {
  // Callers check CanRead first, so the refill is sure to bring the missing bytes; the unread tail
  // is moved to the front before refilling.
  if (available_ >= Count) return;
  std::memmove(buffer_.get(), read_pointer_, static_cast<std::size_t>(available_));
  FillBuffer(available_);
}

void TGLDCustomReadStream::Advance(std::int64_t Count) {
  read_pointer_ += Count;
  position_ += Count;
  available_ -= Count;
}

std::uint8_t TGLDCustomReadStream::ReadByte() {
  if (stopped_ || end_of_data_ || !CanRead(1)) return 0;
  if (available_ == 0) FillBuffer(0);
  const std::uint8_t value = read_pointer_[0];
  Advance(1);
  return value;
}

std::uint16_t TGLDCustomReadStream::ReadWordBE() {
  constexpr int kBytes = 2;
  if (stopped_ || end_of_data_ || !CanRead(kBytes)) return 0;
  EnsureAvailable(kBytes);
  // Big-endian: bytes 0x12 0x34 give 0x1234.
  const auto value = static_cast<std::uint16_t>(read_pointer_[0] << 8 | read_pointer_[1]);
  Advance(kBytes);
  return value;
}

std::uint32_t TGLDCustomReadStream::ReadLongBE() {
  constexpr int kBytes = 4;
  if (stopped_ || end_of_data_ || !CanRead(kBytes)) return 0;
  EnsureAvailable(kBytes);
  const std::uint32_t value = std::uint32_t{read_pointer_[0]} << 24 | std::uint32_t{read_pointer_[1]} << 16 |
                              std::uint32_t{read_pointer_[2]} << 8 | std::uint32_t{read_pointer_[3]};
  Advance(kBytes);
  return value;
}

void TGLDCustomReadStream::ReadBlock(std::span<std::uint8_t> Destination) {
  if (stopped_ || end_of_data_) return;
  const auto count = static_cast<std::int64_t>(Destination.size());
  // A zero-length request stops the reader, like a stop from Progress.
  if (count == 0) {
    stopped_ = true;
    return;
  }
  if (!CanRead(count)) return;
  std::uint8_t* target = Destination.data();
  if (count <= available_) {
    std::memcpy(target, read_pointer_, static_cast<std::size_t>(count));
    Advance(count);
    return;
  }
  // Take what the buffer holds, read all but the last buffer-full straight
  // into the destination, and serve that last part through the buffer.
  const std::int64_t buffered = available_;
  std::memcpy(target, read_pointer_, static_cast<std::size_t>(buffered));
  Advance(buffered);
  target += buffered;
  std::int64_t rest = count - buffered;
  if (rest >= kReadBufferSize) {
    const std::int64_t direct = rest - kReadBufferSize;
    if (direct > 0) stream_->ReadBuffer(target, direct);
    // The direct read bypasses Advance, so position_ is moved by hand to stay in step with the
    // stream.
    position_ += direct;
    target += direct;
    rest -= direct;
  }
  FillBuffer(0);
  // CanRead has already ensured rest bytes remain, and rest is at most one buffer, so the refill
  // holds them all.
  std::memcpy(target, read_pointer_, static_cast<std::size_t>(rest));
  Advance(rest);
}

void TGLDCustomReadStream::Skip(std::int64_t Count) {
  if (stopped_ || end_of_data_) return;
  // A negative count would move back over bytes no longer buffered.
  if (Count <= 0) {
    stopped_ = true;
    return;
  }
  if (!CanRead(Count)) return;
  if (Count <= available_) {
    Advance(Count);
    return;
  }
  // The stream is available_ bytes ahead of position_, so seeking Count - available_ lands on the
  // new position. In-place reading never gets here, because available_ there covers all the
  // remaining data.
  position_ += Count;
  stream_->Seek(Count - available_, TSeekOrigin::soCurrent);
  available_ = 0;
}

void TGLDCustomReadStream::ProgressBegin() {
  progress_base_ = 0;
  progress_last_ = 0;
  stage_weight_ = 0;
  weight_remaining_ = kProgressWeightTotal;
  stopped_ = false;
  // Only what Progress(0) returns decides whether the run starts stopped.
  stopped_ = Progress(0);
}

void TGLDCustomReadStream::ProgressStage(TProgressMode Mode, std::int64_t Total, int Percent) {
  // The previous stage's weight is folded into the base and the new stage takes a share of what is
  // left: 40 of 100 first, then Percent 50 of the remaining 60 gives 30.
  progress_base_ += stage_weight_;
  progress_last_ = progress_base_;
  weight_remaining_ -= stage_weight_;
  stage_mode_ = Mode;
  // By bytes, Total is ignored; progress is bytes read since this call, measured against the whole
  // data size.
  if (Mode == TProgressMode::ByBytes) {
    Total = data_size_;
    stage_start_ = position_;
  }
  stage_total_ = Total > 0 ? Total : 1;
  stage_weight_ = StageWeight(weight_remaining_, Percent);
}

void TGLDCustomReadStream::ProgressUpdate(std::int64_t Unit) {
  std::int64_t value = 0;
  if (stage_mode_ == TProgressMode::ByBytes)
    value = (position_ - stage_start_) * stage_weight_ / stage_total_;
  else
    value = stage_total_ > Unit ? Unit * stage_weight_ / stage_total_ : stage_weight_;
  value += progress_base_;
  // Only a rise in the percentage is reported, so repeated or smaller updates cost no callback.
  if (value <= progress_last_) return;
  progress_last_ = static_cast<int>(value);
  if (stage_mode_ == TProgressMode::ByUnits) last_unit_ = Unit;
  if (Progress(progress_last_)) stopped_ = true;
}

void TGLDCustomReadStream::ProgressEnd() {
  if (Progress(kProgressDone)) stopped_ = true;
}

// The base never asks to stop; derived streams override it.
bool TGLDCustomReadStream::Progress(int) { return false; }

// Holds the bitmap's change event back during a read and, however the read
// ends, ends the stream, frees the palette buffer and gives the event back.
class TGLDCustomGraphicReadStream::TReadScope {
 public:
  explicit TReadScope(TGLDCustomGraphicReadStream& Reader) : reader_(Reader) {
    if (reader_.bitmap_ != nullptr) held_on_change_ = std::exchange(reader_.bitmap_->OnChange, nullptr);
  }
  TReadScope(const TReadScope&) = delete;
  TReadScope& operator=(const TReadScope&) = delete;
  // The normal way out, where a failing stream may still raise.
  void Finish() { reader_.EndRead(); }
  ~TReadScope() {
    try {
      reader_.EndRead();
    } catch (...) {
      // An error is already on its way out; the stream's own seek failure
      // must not replace it.
    }
    // The palette buffer dies with the read, so SetupBitmap must run inside Decode to apply it.
    reader_.palette_buffer_.reset();
    if (reader_.bitmap_ != nullptr) reader_.bitmap_->OnChange = std::move(held_on_change_);
  }

 private:
  TGLDCustomGraphicReadStream& reader_;
  TNotifyEvent held_on_change_;
};

TGLDCustomGraphicReadStream::TGLDCustomGraphicReadStream() { skip_mac_binary_header_ = true; }
TGLDCustomGraphicReadStream::~TGLDCustomGraphicReadStream() = default;

void TGLDCustomGraphicReadStream::ReadImage(TBitmap* Bitmap, TStream& Stream, std::int64_t Size) {
  bitmap_ = Bitmap;
  // A null bitmap reads only the header: SetupBitmap and Progress then do nothing.
  header_only_ = Bitmap == nullptr;
  // The scope comes before BeginRead so a throw from BeginRead or Decode still ends the read and
  // restores OnChange.
  TReadScope scope(*this);
  BeginRead(Stream, Size);
  comment_.clear();
  palette_count_ = 0;
  phys_unit_ = 0;
  pixels_per_unit_x_ = 0;
  pixels_per_unit_y_ = 0;
  Decode();
  scope.Finish();
}

TPaletteEntries TGLDCustomGraphicReadStream::PaletteBuffer() {
  if (!palette_buffer_) palette_buffer_ = std::make_unique<std::array<TRGBQuad, kPaletteBufferEntries>>();
  return TPaletteEntries(*palette_buffer_);
}

void TGLDCustomGraphicReadStream::SetupBitmap() {
  if (header_only_) return;
  // The old contents are cleared before the format, size and palette are set.
  bitmap_->Assign(nullptr);
  bitmap_->SetTransparent(false);
  bitmap_->SetPixelFormat(PixelFormatFromBits(output_bits_per_pixel_));
  bitmap_->SetSize(width_, height_);
  if (palette_buffer_) {
    // palette_count_ is clamped to the buffer, so a bad count cannot read past it.
    const auto count = static_cast<std::size_t>(std::clamp(palette_count_, 0, kPaletteBufferEntries));
    bitmap_->SetPalette(MakePalette(std::span<const TRGBQuad>(*palette_buffer_).first(count)));
  }
}

// Progress is only shown through the bitmap's event; a graphic read never asks to stop here.
bool TGLDCustomGraphicReadStream::Progress(int Percent) {
  if (header_only_ || bitmap_ == nullptr) return false;
  ReportBitmapProgress(*bitmap_, Percent, progress_message_);
  return false;
}

TGLDCustomWriteStream::TGLDCustomWriteStream()
    : buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kWriteBufferSize)), write_pointer_(buffer_.get()) {}

TGLDCustomWriteStream::~TGLDCustomWriteStream() = default;

// BeginWrite leaves stopped_ as it is; only ProgressBegin clears it.
void TGLDCustomWriteStream::BeginWrite(TStream& Stream) {
  stream_ = &Stream;
  write_pointer_ = buffer_.get();
  buffered_count_ = 0;
  bytes_written_ = 0;
}

void TGLDCustomWriteStream::WriteBlock(std::span<const std::uint8_t> Data) {
  if (stopped_) return;
  // An empty block stops the writer, as a zero-length ReadBlock stops a reader.
  if (Data.empty()) {
    stopped_ = true;
    return;
  }
  const auto count = static_cast<std::int64_t>(Data.size());
  // Buffered bytes go out first so large blocks keep their order in the stream.
  if (count >= kDirectWriteSize) {
    Flush();
    stream_->WriteBuffer(Data.data(), count);
    bytes_written_ += count;
    return;
  }
  // The test uses >=, so the buffer is flushed before it could fill completely.
  if (buffered_count_ + count >= kWriteBufferSize) Flush();
  std::memcpy(write_pointer_, Data.data(), Data.size());
  write_pointer_ += count;
  buffered_count_ += count;
}

void TGLDCustomWriteStream::WriteLongBE(std::uint32_t Value) {
  if (stopped_) return;
  if (buffered_count_ + 4 >= kWriteBufferSize) Flush();
  write_pointer_[0] = static_cast<std::uint8_t>(Value >> 24);
  write_pointer_[1] = static_cast<std::uint8_t>(Value >> 16);
  write_pointer_[2] = static_cast<std::uint8_t>(Value >> 8);
  write_pointer_[3] = static_cast<std::uint8_t>(Value);
  write_pointer_ += 4;
  buffered_count_ += 4;
}

void TGLDCustomWriteStream::Flush() {
  if (buffered_count_ == 0) return;
  // The buffer is emptied first: after a failing stream its bytes are gone,
  // never written twice.
  const std::int64_t count = std::exchange(buffered_count_, 0);
  write_pointer_ = buffer_.get();
  stream_->WriteBuffer(buffer_.get(), count);
  bytes_written_ += count;
}

void TGLDCustomWriteStream::ProgressBegin() {
  progress_base_ = 0;
  progress_last_ = 0;
  stage_weight_ = 0;
  weight_remaining_ = kProgressWeightTotal;
  stopped_ = false;
  stopped_ = Progress(0);
}

void TGLDCustomWriteStream::ProgressStage(std::int64_t Total, int Percent) {
  progress_base_ += stage_weight_;
  progress_last_ = progress_base_;
  weight_remaining_ -= stage_weight_;
  stage_total_ = Total > 0 ? Total : 1;
  stage_weight_ = StageWeight(weight_remaining_, Percent);
}

void TGLDCustomWriteStream::ProgressUpdate(std::int64_t Unit) {
  // Unit 50 of 200 with weight 40 and base 10 gives 20.
  const std::int64_t value = Unit * stage_weight_ / stage_total_ + progress_base_;
  if (value <= progress_last_) return;
  progress_last_ = static_cast<int>(value);
  if (Progress(progress_last_)) stopped_ = true;
}

void TGLDCustomWriteStream::ProgressEnd() {
  if (Progress(kProgressDone)) stopped_ = true;
}

bool TGLDCustomWriteStream::Progress(int) { return false; }

// Order matters: BeginWrite resets the buffer, Encode fills it, and without the final Flush the
// buffered tail would never reach the stream.
void TGLDCustomGraphicWriteStream::WriteImage(TBitmap& Bitmap, TStream& Stream) {
  BeginWrite(Stream);
  bitmap_ = &Bitmap;
  Encode();
  Flush();
}

// Like the read side, it reports through the bitmap and never stops the write.
bool TGLDCustomGraphicWriteStream::Progress(int Percent) {
  if (bitmap_ != nullptr) ReportBitmapProgress(*bitmap_, Percent, progress_message_);
  return false;
}

}  // namespace dov
