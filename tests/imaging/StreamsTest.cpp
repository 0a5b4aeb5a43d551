/*
 * Checks the stream classes: TFileStream opening, creating, seeking and reading with the expected
 * error texts, TMemoryStream reads, growth and copying, and TCustomMemoryStream as a view of
 * memory it does not own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "imaging/Errors.h"
#include "imaging/Streams.h"
#include "tests/support/TestSupport.h"

namespace dov {
namespace {

TEST(FileStream, RefusesWhatIsNotARegularFileWithTheOpenErrorText) {
  test::TempDir dir;
  const std::string missing = (dir.Path() / "missing.bmp").string();
  const std::string folder = (dir.Path() / "folder.bmp").string();
  const std::string pipe = (dir.Path() / "pipe.bmp").string();
  std::filesystem::create_directory(folder);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  // A missing path, a directory and a FIFO are all refused with EFOpenError and the open-error
  // text naming the file.
  for (const std::string& name : {missing, folder, pipe}) {
    try {
      TFileStream stream(name, TFileMode::fmOpenRead);
      FAIL() << name << " opened";
    } catch (const EFOpenError& error) {
      EXPECT_EQ(error.Message(), "ファイル " + name + " は開けません");
    }
  }
}

TEST(FileStream, CreatesWritesAndReadsBack) {
  test::TempDir dir;
  const std::string name = (dir.Path() / "out.bin").string();
  {
    TFileStream out(name, TFileMode::fmCreate);
    out.WriteBuffer("abcdef", 6);
  }
  TFileStream in(name, TFileMode::fmOpenRead);
  EXPECT_EQ(in.Size(), 6);
  // From position 2, three bytes give "cde" and leave position 5, so one byte remains and a
  // two-byte ReadBuffer throws.
  in.Seek(2, TSeekOrigin::soBeginning);
  char bytes[3] = {};
  in.ReadBuffer(bytes, 3);
  EXPECT_EQ(std::string(bytes, 3), "cde");
  EXPECT_EQ(in.Position(), 5);
  EXPECT_THROW(in.ReadBuffer(bytes, 2), EReadError);

  EXPECT_THROW(TFileStream((dir.Path() / "no" / "such" / "folder").string(), TFileMode::fmCreate), EFCreateError);
}

TEST(MemoryStream, ReadingPastTheEndIsTheStreamsReadError) {
  TMemoryStream stream;
  stream.WriteBuffer("12345", 5);
  EXPECT_EQ(stream.Position(), 5);
  stream.SetPosition(3);
  char bytes[4] = {};
  // Read answers the count it got, 2 of the 4 asked from position 3 of 5, where ReadBuffer throws
  // for the same request.
  EXPECT_EQ(stream.Read(bytes, 4), 2);
  stream.SetPosition(3);
  try {
    stream.ReadBuffer(bytes, 4);
    FAIL();
  } catch (const EReadError& error) {
    EXPECT_EQ(error.Message(), "ストリームの読み込みエラー");
  }
}

TEST(MemoryStream, GrowsOnWriteAndCopiesFromOtherStreams) {
  TMemoryStream source;
  for (int i = 0; i < 100000; ++i) {
    const auto byte = static_cast<std::uint8_t>(i * 7);
    source.WriteBuffer(&byte, 1);
  }
  TMemoryStream copy;
  copy.WriteBuffer("xy", 2);
  // A count of 0 copies the whole source although its position sits at the end after the writes;
  // byte 2 + 99999 holds 99999 * 7 cut to 8 bits.
  copy.CopyFrom(source, 0);
  ASSERT_EQ(copy.Size(), 100002);
  EXPECT_EQ(copy.Memory()[0], 'x');
  EXPECT_EQ(copy.Memory()[2 + 99999], static_cast<std::uint8_t>(99999 * 7));

  const std::uint8_t outside[] = {1, 2, 3};
  // The view hands back the caller's array as its memory and takes no writes, answering 0.
  TCustomMemoryStream view(outside, 3);
  EXPECT_EQ(view.Memory(), outside);
  EXPECT_EQ(view.Write("z", 1), 0);
}

}  // namespace
}  // namespace dov
