// Stream bases of the PNG codec. TGLDCustomReadStream is a buffered,
// bounded, big-endian reader over a stream with progress bookkeeping;
// reading never raises by itself: running past the data sets EndOfData and
// a zero-length read sets Stopped, after which every read answers 0.
// TGLDCustomGraphicReadStream adds the target bitmap, the palette buffer,
// the progress event and the bitmap set-up shared by the codec's readers.
// TGLDCustomWriteStream is the buffered big-endian writer with the same
// progress bookkeeping; TGLDCustomGraphicWriteStream adds the source bitmap
// and its progress event.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "imaging/Bitmap.h"
#include "imaging/Graphic.h"
#include "imaging/Streams.h"
#include "imaging/Types.h"
#include "imaging/png/SFunc.h"

namespace dov {

inline constexpr std::int64_t kReadBufferSize = 65536;
inline constexpr std::int64_t kMacBinaryHeaderSize = 128;
inline constexpr std::int64_t kMacBinaryZeroOffset = 74;
inline constexpr int kProgressWeightTotal = 99;
inline constexpr int kProgressDone = 100;

enum class TProgressMode { ByBytes = 0, ByUnits = 1 };

class TGLDCustomReadStream : public TObject {
 public:
  TGLDCustomReadStream();
  ~TGLDCustomReadStream() override;
  TGLDCustomReadStream(const TGLDCustomReadStream&) = delete;
  TGLDCustomReadStream& operator=(const TGLDCustomReadStream&) = delete;

  // Starts reading Size bytes (all the rest of the stream when Size <= 0)
  // from the stream's position. Memory streams are read in place.
  void BeginRead(TStream& Stream, std::int64_t Size);
  // Frees the buffer and leaves the stream right behind the consumed bytes.
  void EndRead();

  std::uint8_t ReadByte();
  std::uint16_t ReadWordBE();
  std::uint32_t ReadLongBE();
  // Copies Destination.size() bytes, or nothing when they are not there.
  void ReadBlock(std::span<std::uint8_t> Destination);
  void Skip(std::int64_t Count);
  // Reloads the buffer; its first Keep bytes are unread bytes moved there.
  void FillBuffer(std::int64_t Keep);

  void ProgressBegin();
  // Total counts bytes (ByBytes: the data size is used) or units.
  void ProgressStage(TProgressMode Mode, std::int64_t Total, int Percent);
  void ProgressUpdate(std::int64_t Unit);
  void ProgressEnd();
  // Answers true to stop the read.
  virtual bool Progress(int Percent);

  bool Stopped() const { return stopped_; }
  bool EndOfData() const { return end_of_data_; }
  std::int64_t Position() const { return position_; }
  std::int64_t DataSize() const { return data_size_; }
  bool SkipMacBinaryHeader() const { return skip_mac_binary_header_; }
  void SetSkipMacBinaryHeader(bool Value) { skip_mac_binary_header_ = Value; }
  bool MacBinaryHeaderFound() const { return mac_binary_header_found_; }

 protected:
  int progress_base_ = 0;
  int progress_last_ = 0;
  int stage_weight_ = 0;
  int weight_remaining_ = 0;
  std::int64_t stage_total_ = 1;
  TProgressMode stage_mode_ = TProgressMode::ByBytes;
  std::int64_t stage_start_ = 0;
  std::int64_t last_unit_ = 0;
  std::int64_t data_size_ = 0;
  std::int64_t position_ = 0;
  const std::uint8_t* read_pointer_ = nullptr;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::int64_t available_ = 0;
  std::int64_t start_position_ = 0;
  bool stopped_ = false;
  bool end_of_data_ = false;
  bool skip_mac_binary_header_ = false;
  bool mac_binary_header_found_ = false;
  TStream* stream_ = nullptr;

 private:
  bool reading_in_place_ = false;

  // Sets EndOfData and answers false when Count bytes are not there.
  bool CanRead(std::int64_t Count);
  // Makes at least Count bytes (all still there) available at the pointer.
  void EnsureAvailable(std::int64_t Count);
  void Advance(std::int64_t Count);
  void CheckMacBinaryHeader();
};

inline constexpr int kPaletteBufferEntries = kMaxPaletteEntries;

class TGLDCustomGraphicReadStream : public TGLDCustomReadStream {
 public:
  TGLDCustomGraphicReadStream();
  ~TGLDCustomGraphicReadStream() override;

  // Reads one image into Bitmap, or only its header when Bitmap is null.
  // The bitmap's change event is held back while reading; the reader ends
  // and releases its buffers however Decode ends.
  void ReadImage(TBitmap* Bitmap, TStream& Stream, std::int64_t Size);

  // 256 entries of blue, green, red, 0, allocated on first use.
  TPaletteEntries PaletteBuffer();
  bool HasPaletteBuffer() const { return palette_buffer_ != nullptr; }

  // Reports progress through the target bitmap's progress event; a handler
  // never stops the read.
  bool Progress(int Percent) override;

  const std::string& Comment() const { return comment_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int OutputBitsPerPixel() const { return output_bits_per_pixel_; }
  int SourceDepth() const { return source_depth_; }
  int PaletteCount() const { return palette_count_; }
  std::uint8_t PhysUnit() const { return phys_unit_; }
  std::uint32_t PixelsPerUnitX() const { return pixels_per_unit_x_; }
  std::uint32_t PixelsPerUnitY() const { return pixels_per_unit_y_; }
  TBitmap* Bitmap() const { return bitmap_; }
  bool HeaderOnly() const { return header_only_; }

 protected:
  virtual void Decode() = 0;
  // Prepares the target bitmap once the header is known.
  virtual void SetupBitmap();

  std::string comment_;
  int width_ = 0;
  int height_ = 0;
  int output_bits_per_pixel_ = 0;
  int source_depth_ = 0;
  int palette_count_ = 0;
  std::uint8_t phys_unit_ = 0;
  std::uint32_t pixels_per_unit_x_ = 0;
  std::uint32_t pixels_per_unit_y_ = 0;
  TBitmap* bitmap_ = nullptr;
  std::unique_ptr<std::array<TRGBQuad, kPaletteBufferEntries>> palette_buffer_;
  std::string progress_message_;
  bool header_only_ = false;

 private:
  class TReadScope;
};

inline constexpr std::int64_t kWriteBufferSize = 65536;
// Blocks of this size or more go straight to the stream.
inline constexpr std::int64_t kDirectWriteSize = 65520;

class TGLDCustomWriteStream : public TObject {
 public:
  TGLDCustomWriteStream();
  ~TGLDCustomWriteStream() override;
  TGLDCustomWriteStream(const TGLDCustomWriteStream&) = delete;
  TGLDCustomWriteStream& operator=(const TGLDCustomWriteStream&) = delete;

  void BeginWrite(TStream& Stream);
  // Ignored once Stopped; an empty block sets Stopped.
  void WriteBlock(std::span<const std::uint8_t> Data);
  void WriteLongBE(std::uint32_t Value);
  // Hands the buffered bytes to the stream; a short write raises
  // EWriteError.
  void Flush();

  void ProgressBegin();
  // The stage counts Total units (0 counts as 1) and may add Percent of the
  // weight still free (outside 1..99: all of it).
  void ProgressStage(std::int64_t Total, int Percent);
  void ProgressUpdate(std::int64_t Unit);
  void ProgressEnd();
  // Answers true to stop the write.
  virtual bool Progress(int Percent);

  bool Stopped() const { return stopped_; }
  std::int64_t BufferedCount() const { return buffered_count_; }
  std::int64_t BytesWritten() const { return bytes_written_; }

 protected:
  int progress_base_ = 0;
  int progress_last_ = 0;
  int stage_weight_ = 0;
  int weight_remaining_ = 0;
  std::int64_t stage_total_ = 1;
  std::int64_t buffered_count_ = 0;
  std::int64_t bytes_written_ = 0;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint8_t* write_pointer_ = nullptr;
  TStream* stream_ = nullptr;
  bool stopped_ = false;
};

class TGLDCustomGraphicWriteStream : public TGLDCustomWriteStream {
 public:
  // Writes Bitmap to Stream through Encode. The bytes still buffered when
  // Encode raises are dropped.
  void WriteImage(TBitmap& Bitmap, TStream& Stream);

  // Reports progress through the source bitmap's progress event; a handler
  // never stops the write.
  bool Progress(int Percent) override;

  TBitmap* Bitmap() const { return bitmap_; }

 protected:
  virtual void Encode() = 0;

  std::string progress_message_;
  TBitmap* bitmap_ = nullptr;
};

}  // namespace dov
