/*
 * Tests the buffered reading and writing streams that graphic format readers and writers build on.
 * TTestReader and TTestWriter plug a lambda in as the format's Decode or Encode, so each test
 * scripts the calls a real format would make between BeginRead and EndRead or inside ReadImage and
 * WriteImage. TCountingStream and TWriteRecordingStream record the size of every read or write, so
 * the tests can check how requests are split between the 65536-byte buffer and direct transfers.
 * The tests also check where the underlying stream is left afterwards, and that the bitmap and
 * stream are restored when decoding or encoding throws.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "imaging/Errors.h"
#include "imaging/Streams.h"
#include "imaging/png/GLDStream.h"
#include "tests/support/TestSupport.h"

namespace dov {
namespace {

// Byte i is i * 7 + i / 251, cut to 8 bits; the i / 251 term keeps the sequence from repeating
// every 256 bytes, so a byte taken from the wrong offset is likely to differ.
std::vector<std::uint8_t> Pattern(std::size_t Size) {
  std::vector<std::uint8_t> bytes(Size);
  for (std::size_t i = 0; i < Size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

// A stream that is not a memory stream and records the size of every read.
class TCountingStream : public TStream {
 public:
  // memory_ is declared before bytes_ and so is built first, before the moved vector exists; it is
  // pointed at bytes_ only in the body, once bytes_ owns its final storage.
  explicit TCountingStream(std::vector<std::uint8_t> Bytes) : memory_(nullptr, 0), bytes_(std::move(Bytes)) {
    memory_ = TCustomMemoryStream(bytes_.data(), static_cast<std::int64_t>(bytes_.size()));
  }
  const char* ClassName() const override { return "TCountingStream"; }
  // Records the requested Count, not the number of bytes actually returned.
  std::int64_t Read(void* Buffer, std::int64_t Count) override {
    reads.push_back(Count);
    return memory_.Read(Buffer, Count);
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override { return memory_.Seek(Offset, Origin); }
  void SetSize(std::int64_t) override {}

  std::vector<std::int64_t> reads;

 private:
  TCustomMemoryStream memory_;
  std::vector<std::uint8_t> bytes_;
};

// Runs the given decoding steps as its format's decoding.
class TTestReader : public TGLDCustomGraphicReadStream {
 public:
  const char* ClassName() const override { return "TTestReader"; }
  std::function<void(TTestReader&)> decode;

  using TGLDCustomGraphicReadStream::SetupBitmap;
  // Sets the protected header fields directly, so SetupBitmap can be driven without a real file
  // header.
  void SetHeader(int Width, int Height, int Bits, int PaletteCount) {
    width_ = Width;
    height_ = Height;
    output_bits_per_pixel_ = Bits;
    palette_count_ = PaletteCount;
  }
  int StageWeight() const { return stage_weight_; }

 protected:
  // With no lambda set nothing is decoded, and ReadImage only runs its setup and cleanup.
  void Decode() override {
    if (decode) decode(*this);
  }
};

// BeginRead's size of 0 takes the rest of the stream, which here is empty because the stream is
// already at its end of 10 bytes.
TEST(GLDReadStream, EmptyDataEndsBeforeAnythingIsRead) {
  TCountingStream stream(Pattern(10));
  stream.Seek(10, TSeekOrigin::soBeginning);
  TTestReader reader;
  reader.BeginRead(stream, 0);
  EXPECT_TRUE(reader.EndOfData());
  EXPECT_TRUE(stream.reads.empty());
  EXPECT_EQ(reader.ReadByte(), 0);
  reader.EndRead();
  EXPECT_EQ(stream.Position(), 10);
}

TEST(GLDReadStream, SkipsAMacBinaryHeaderOnlyWhenAskedAndPresent) {
  struct Case {
    std::size_t size;
    std::uint8_t first;
    std::uint8_t at74;
    bool check;
    bool skipped;
  };
  // The header counts as present only when the check is on, byte 0 and byte 74 are both zero, and
  // the data is longer than 128 bytes: exactly 128 bytes is not skipped, 129 is.
  const Case cases[] = {{200, 0, 0, true, true},  {200, 0, 0, false, false}, {200, 0x89, 0, true, false},
                        {200, 0, 1, true, false}, {128, 0, 0, true, false},  {129, 0, 0, true, true}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = Pattern(c.size);
    bytes[0] = c.first;
    bytes[74] = c.at74;
    TCustomMemoryStream memory(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    TCountingStream counting(bytes);
    // Memory streams and other streams may take different paths, so each case must give the same
    // result on both.
    for (TStream* stream : {static_cast<TStream*>(&memory), static_cast<TStream*>(&counting)}) {
      TTestReader reader;
      reader.SetSkipMacBinaryHeader(c.check);
      reader.BeginRead(*stream, 0);
      const std::size_t expected_start = c.skipped ? 128 : 0;
      EXPECT_EQ(reader.MacBinaryHeaderFound(), c.skipped) << c.size << " " << stream->ClassName();
      EXPECT_EQ(reader.Position(), static_cast<std::int64_t>(expected_start));
      EXPECT_EQ(reader.ReadByte(), bytes[expected_start]);
      reader.EndRead();
      // EndRead leaves the stream just after the one consumed byte, even though the buffer may
      // have read further.
      EXPECT_EQ(stream->Position(), static_cast<std::int64_t>(expected_start + 1));
    }
  }
}

// Only 65540 of the 65541 bytes belong to the data, so the last stream byte must never be read.
TEST(GLDReadStream, BigEndianReadAcrossTheBufferEndReadsOnlyWhatRemains) {
  const std::vector<std::uint8_t> bytes = Pattern(65541);
  TCountingStream stream(bytes);
  TTestReader reader;
  reader.SetSkipMacBinaryHeader(false);
  reader.BeginRead(stream, 65540);
  std::vector<std::uint8_t> head(65534);
  reader.ReadBlock(head);
  EXPECT_EQ(reader.ReadLongBE(), std::uint32_t{bytes[65534]} << 24 | std::uint32_t{bytes[65535]} << 16 |
                                     std::uint32_t{bytes[65536]} << 8 | bytes[65537]);
  // The first fill takes a full 65536 bytes; the long at 65534..65537 crosses the buffer end, and
  // the refill asks only for the 4 bytes left in the data, not another full buffer.
  EXPECT_EQ(stream.reads, (std::vector<std::int64_t>{65536, 4}));
  EXPECT_EQ(reader.ReadWordBE(), bytes[65538] << 8 | bytes[65539]);
  EXPECT_FALSE(reader.EndOfData());
  // EndOfData turns true only on a read that finds nothing left, not when the last byte is
  // consumed.
  EXPECT_EQ(reader.ReadByte(), 0);
  EXPECT_TRUE(reader.EndOfData());
  EXPECT_EQ(reader.ReadLongBE(), 0u);
  reader.EndRead();
  EXPECT_EQ(stream.Position(), 65540);
}

TEST(GLDReadStream, LeavesTheStreamRightBehindTheConsumedBytes) {
  test::TempDir dir;
  const std::vector<std::uint8_t> bytes = Pattern(200000);
  const std::string name = dir.Write("data.bin", bytes);
  TFileStream file(name, TFileMode::fmOpenRead);
  TCustomMemoryStream memory(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  for (TStream* stream : {static_cast<TStream*>(&file), static_cast<TStream*>(&memory)}) {
    stream->Seek(10, TSeekOrigin::soBeginning);
    TTestReader reader;
    reader.BeginRead(*stream, 0);
    EXPECT_EQ(reader.DataSize(), 199990);
    EXPECT_EQ(reader.ReadWordBE(), bytes[10] << 8 | bytes[11]);
    reader.Skip(100);
    EXPECT_EQ(reader.ReadByte(), bytes[112]);
    reader.Skip(70000);  // beyond the buffer
    EXPECT_EQ(reader.ReadByte(), bytes[70113]);
    reader.EndRead();
    // 10 + 2 + 100 + 1 + 70000 + 1 = 70114, for the file and the memory stream alike.
    EXPECT_EQ(stream->Position(), 70114) << stream->ClassName();
  }
}

TEST(GLDReadStream, LargeBlockReadGoesStraightIntoTheDestination) {
  const std::vector<std::uint8_t> bytes = Pattern(300000);
  TCountingStream stream(bytes);
  TTestReader reader;
  reader.BeginRead(stream, 0);
  std::vector<std::uint8_t> block(200000);
  reader.ReadBlock(block);
  // The first 65536 bytes come through the buffer, 68928 go straight into the block, and a refill
  // of 65536 supplies the last part: 65536 + 68928 + 65536 = 200000.
  EXPECT_EQ(stream.reads, (std::vector<std::int64_t>{65536, 68928, 65536}));
  EXPECT_TRUE(std::equal(block.begin(), block.end(), bytes.begin()));
  EXPECT_EQ(reader.ReadByte(), bytes[200000]);
  EXPECT_EQ(reader.Position(), 200001);
}

TEST(GLDReadStream, ReadsPastTheEndCopyNothingAndEmptyReadsStop) {
  const std::vector<std::uint8_t> bytes = Pattern(100);
  TCustomMemoryStream memory(bytes.data(), 100);
  {
    TTestReader reader;
    reader.BeginRead(memory, 0);
    std::vector<std::uint8_t> block(101, 0xEE);
    // A block longer than what remains copies nothing and leaves the position at 0; it only sets
    // EndOfData, after which Skip also does nothing.
    reader.ReadBlock(block);
    EXPECT_TRUE(reader.EndOfData());
    EXPECT_EQ(block, std::vector<std::uint8_t>(101, 0xEE));
    EXPECT_EQ(reader.Position(), 0);
    reader.Skip(1);
    EXPECT_EQ(reader.Position(), 0);
  }
  // A zero-length block, a zero skip and a negative skip each stop the reader, which is not the
  // same as reaching the end of the data: later reads answer 0 and the position stays put.
  for (const int step : {0, 1, 2}) {
    memory.Seek(0, TSeekOrigin::soBeginning);
    TTestReader reader;
    reader.BeginRead(memory, 0);
    if (step == 0) reader.ReadBlock({});
    if (step == 1) reader.Skip(0);
    if (step == 2) reader.Skip(-5);
    EXPECT_TRUE(reader.Stopped()) << step;
    EXPECT_FALSE(reader.EndOfData());
    EXPECT_EQ(reader.ReadByte(), 0);
    EXPECT_EQ(reader.ReadLongBE(), 0u);
    EXPECT_EQ(reader.Position(), 0);
  }
}

TEST(GLDReadStream, ShortStreamRaisesItsOwnError) {
  const std::vector<std::uint8_t> bytes = Pattern(100);
  TCountingStream stream(bytes);
  TTestReader reader;
  // Asking for 200 bytes from a 100-byte stream fails at BeginRead, not at a later read.
  EXPECT_THROW(reader.BeginRead(stream, 200), EReadError);
  // Memory that does not hold the data is not read in place either.
  TCustomMemoryStream memory(bytes.data(), 100);
  EXPECT_THROW(reader.BeginRead(memory, 200), EReadError);
}

// One OnProgress call; the defaulted == lets the recorded vectors be compared whole.
struct ProgressCall {
  TProgressStage stage;
  int percent;
  friend bool operator==(const ProgressCall&, const ProgressCall&) = default;
};

TEST(GLDGraphicReadStream, ReportsWeightedProgressThroughTheBitmap) {
  const std::vector<std::uint8_t> bytes = Pattern(1000);
  TCustomMemoryStream stream(bytes.data(), 1000);
  TBitmap bitmap;
  std::vector<ProgressCall> calls;
  bitmap.OnProgress = [&](TObject* Sender, TProgressStage Stage, std::uint8_t Percent, bool RedrawNow, const TRect& R,
                          const std::string& Msg) {
    EXPECT_EQ(Sender, &bitmap);
    EXPECT_FALSE(RedrawNow);
    EXPECT_EQ(R, TRect{});
    EXPECT_EQ(Msg, "");
    calls.push_back({Stage, Percent});
  };
  TTestReader reader;
  reader.decode = [](TTestReader& r) {
    std::vector<std::uint8_t> half(500);
    r.ProgressBegin();
    r.ProgressStage(TProgressMode::ByBytes, 0, 30);
    EXPECT_EQ(r.StageWeight(), 29);
    r.ReadBlock(half);
    // Half of 1000 bytes in a stage of weight 29: 29 * 500 / 1000 = 14.5, reported as 14.
    r.ProgressUpdate(0);
    r.ReadBlock(half);
    r.ProgressUpdate(0);
    r.ProgressStage(TProgressMode::ByUnits, 10, 98);
    EXPECT_EQ(r.StageWeight(), 68);
    // 5 of 10 units in a stage of weight 68, after the 29 of the first stage: 29 + 34 = 63.
    r.ProgressUpdate(5);
    r.ProgressUpdate(5);  // no growth, no report
    // 12 of 10 units reports 97 = 29 + 68, so a count past the total never goes beyond the stage's
    // weight.
    r.ProgressUpdate(12);
    // An end of 0 gives this last stage a weight of 2; as nothing is read in it, nothing is
    // reported before psEnding's 100.
    r.ProgressStage(TProgressMode::ByBytes, 0, 0);
    EXPECT_EQ(r.StageWeight(), 2);
    r.ProgressEnd();
    EXPECT_FALSE(r.Stopped());
  };
  reader.ReadImage(&bitmap, stream, 0);
  using enum TProgressStage;
  EXPECT_EQ(calls,
            (std::vector<ProgressCall>{
                {psStarting, 0}, {psRunning, 14}, {psRunning, 29}, {psRunning, 63}, {psRunning, 97}, {psEnding, 100}}));

  // Without a bitmap only the header is read and nothing is reported.
  calls.clear();
  stream.Seek(0, TSeekOrigin::soBeginning);
  reader.ReadImage(nullptr, stream, 0);
  EXPECT_TRUE(reader.HeaderOnly());
  EXPECT_TRUE(calls.empty());
}

TEST(GLDGraphicReadStream, HoldsTheChangeEventBackAndCleansUpAlsoWhenDecodingFails) {
  const std::vector<std::uint8_t> bytes = Pattern(300);
  TCustomMemoryStream stream(bytes.data(), 300);
  TBitmap bitmap;
  int changes = 0;
  bitmap.OnChange = [&](TObject*) { ++changes; };
  for (const bool fail : {false, true}) {
    stream.Seek(0, TSeekOrigin::soBeginning);
    changes = 0;
    TTestReader reader;
    reader.decode = [&](TTestReader& r) {
      // OnChange is cleared while decoding runs, so changes made to the bitmap do not fire it.
      EXPECT_FALSE(bitmap.OnChange);
      r.PaletteBuffer()[0] = TRGBQuad{1, 2, 3, 0};
      r.Skip(20);
      if (fail) throw std::runtime_error("broken");
    };
    if (fail)
      EXPECT_THROW(reader.ReadImage(&bitmap, stream, 0), std::runtime_error);
    else
      reader.ReadImage(&bitmap, stream, 0);
    // The palette buffer is released and the stream keeps its 20 skipped bytes on the failing path
    // too.
    EXPECT_FALSE(reader.HasPaletteBuffer());
    EXPECT_EQ(stream.Position(), 20);
    ASSERT_TRUE(bitmap.OnChange);
    bitmap.Changed();
    // changes was reset before ReadImage, so exactly 1 shows that the restored handler is the
    // original one and that ReadImage itself fired it zero times.
    EXPECT_EQ(changes, 1);
  }
}

TEST(GLDGraphicReadStream, SetsUpTheBitmapFromTheHeader) {
  TBitmap bitmap;
  bitmap.SetSize(9, 9);
  bitmap.SetTransparent(true);
  TTestReader reader;
  const std::vector<std::uint8_t> bytes = Pattern(16);
  TCustomMemoryStream stream(bytes.data(), 16);
  reader.decode = [](TTestReader& r) {
    const TPaletteEntries palette = r.PaletteBuffer();
    palette[0] = TRGBQuad{10, 20, 30, 99};
    palette[1] = TRGBQuad{40, 50, 60, 0};
    r.SetHeader(3, 2, 8, 2);
    // The 8-bit header should replace the 9x9 size, clear Transparent and copy the two palette
    // entries.
    r.SetupBitmap();
  };
  reader.ReadImage(&bitmap, stream, 0);
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf8bit);
  EXPECT_EQ(bitmap.Width(), 3);
  EXPECT_EQ(bitmap.Height(), 2);
  EXPECT_FALSE(bitmap.Transparent());
  EXPECT_EQ(bitmap.Palette().size(), 2u);
  // The fourth field of each palette entry is set to 0 on copy, so the 99 from the buffer does not
  // survive.
  EXPECT_EQ(bitmap.Palette()[0], (TRGBQuad{10, 20, 30, 0}));
  EXPECT_EQ(bitmap.Palette()[1], (TRGBQuad{40, 50, 60, 0}));
  EXPECT_EQ(bitmap.ScanLine(1)[2], 0);

  stream.Seek(0, TSeekOrigin::soBeginning);
  reader.decode = [](TTestReader& r) {
    r.SetHeader(5, 4, 12, 0);
    r.SetupBitmap();
  };
  // A header of 12 bits per pixel gets a 24-bit bitmap.
  reader.ReadImage(&bitmap, stream, 0);
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_EQ(bitmap.Width(), 5);
  EXPECT_EQ(bitmap.Height(), 4);
}

// A stream that records the size of every write.
class TWriteRecordingStream : public TMemoryStream {
 public:
  std::int64_t Write(const void* Buffer, std::int64_t Count) override {
    writes.push_back(Count);
    return TMemoryStream::Write(Buffer, Count);
  }
  std::vector<std::int64_t> writes;
};

class TTestWriter : public TGLDCustomGraphicWriteStream {
 public:
  const char* ClassName() const override { return "TTestWriter"; }
  std::function<void(TTestWriter&)> encode;

 protected:
  // With no lambda set nothing is encoded, and WriteImage only runs its setup and cleanup.
  void Encode() override {
    if (encode) encode(*this);
  }
};

TEST(GLDWriteStream, BuffersSmallWritesAndSendsLargeBlocksStraightOn) {
  const std::vector<std::uint8_t> bytes = Pattern(200000);
  const auto block = [&](std::size_t From, std::size_t Count) {
    return std::span<const std::uint8_t>(bytes).subspan(From, Count);
  };
  TWriteRecordingStream stream;
  TBitmap bitmap;
  TTestWriter writer;
  writer.encode = [&](TTestWriter& W) {
    W.WriteBlock(block(0, 65000));
    W.WriteLongBE(0x01020304);                                  // 65004 buffered
    W.WriteBlock(block(0, 600));                                // would reach 65536: flushed first
    W.WriteBlock(block(1000, 65520));                           // straight on, after the 600
    for (int i = 0; i < 16383; ++i) W.WriteLongBE(0xA0B0C0D0);  // 65532 buffered
    // All 16383 longs stay buffered, because 65532 is below the 65536 at which the buffer is
    // flushed.
    W.WriteLongBE(0x05060708);                                  // 65536 would not fit: flushed first
    W.WriteBlock({});                                           // stops every later write
    W.WriteBlock(block(0, 10));
  };
  writer.WriteImage(bitmap, stream);
  EXPECT_TRUE(writer.Stopped());
  // The 600 bytes wait in the buffer and are flushed just before the 65520-byte block goes
  // straight on; the last 4 bytes go out when the write ends; the 10 bytes after the stop never
  // arrive.
  EXPECT_EQ(stream.writes, (std::vector<std::int64_t>{65004, 600, 65520, 65532, 4}));
  // BytesWritten counts only what reached the stream.
  EXPECT_EQ(writer.BytesWritten(), stream.Size());

  std::vector<std::uint8_t> expected(bytes.begin(), bytes.begin() + 65000);
  expected.insert(expected.end(), {1, 2, 3, 4});
  expected.insert(expected.end(), bytes.begin(), bytes.begin() + 600);
  expected.insert(expected.end(), bytes.begin() + 1000, bytes.begin() + 66520);
  for (int i = 0; i < 16383; ++i) expected.insert(expected.end(), {0xA0, 0xB0, 0xC0, 0xD0});
  expected.insert(expected.end(), {5, 6, 7, 8});
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), stream.Memory(), stream.Memory() + stream.Size()));
}

TEST(GLDWriteStream, DropsTheBufferWhenEncodingFails) {
  TWriteRecordingStream stream;
  TBitmap bitmap;
  TTestWriter writer;
  // The 4 bytes of the long are only buffered when the exception is thrown, so an empty stream
  // shows that the buffer was dropped, not flushed.
  writer.encode = [](TTestWriter& W) {
    W.WriteLongBE(7);
    throw std::runtime_error("encoding failed");
  };
  EXPECT_THROW(writer.WriteImage(bitmap, stream), std::runtime_error);
  EXPECT_EQ(stream.Size(), 0);
}

}  // namespace
}  // namespace dov
