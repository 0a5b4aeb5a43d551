/*
 * Implements the streams over POSIX file descriptors and memory blocks. TStream builds Size, the
 * all-or-nothing buffer calls and copying from the virtual Read, Write and Seek. TMemoryStream
 * keeps its bytes in a vector and re-points the base class's memory view after every resize,
 * because growing the vector can move the data.
 */
#include "imaging/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "imaging/Errors.h"
#include "imaging/HugePages.h"
#include "imaging/Messages.h"

namespace dov {

std::int64_t TStream::Size() {
  const std::int64_t position = Position();
  // Seeks to the end and back, so the position moves for a moment; two seeks for a file stream.
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* Buffer, std::int64_t Count) {
  if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError(std::string(Messages::kReadError));
}

void TStream::WriteBuffer(const void* Buffer, std::int64_t Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw EWriteError(std::string(Messages::kWriteError));
}

std::int64_t TStream::CopyFrom(TStream& Source, std::int64_t Count) {
  constexpr std::int64_t kCopyBufferSize = 61440;
  // A Count of 0 means the whole source: it is rewound, then Count becomes its size.
  if (Count == 0) {
    Source.SetPosition(0);
    Count = Source.Size();
  }
  // Buffer is at most 61440 bytes; a Count of 100000 copies 61440 then 38560.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(Count, kCopyBufferSize)));
  for (std::int64_t left = Count; left > 0;) {
    const std::int64_t n = std::min(left, kCopyBufferSize);
    Source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return Count;
}

std::optional<std::vector<std::uint8_t>> ReadRest(TStream& Stream, std::int64_t Limit) {
  // Clamped to 0 when the position is past the end.
  const std::int64_t count = std::max<std::int64_t>(Stream.Size() - Stream.Position(), 0);
  // Checked before any read, so an oversized rest leaves the stream where it was.
  if (count > Limit) return std::nullopt;
  // Through a small buffer, so that each page of the large block is written
  // once, by the copy, rather than zeroed first.
  constexpr std::int64_t kPiece = 64 << 10;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(count));
  AdviseHugePages(bytes.data(), static_cast<std::size_t>(count));
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min(count, kPiece)));
  for (std::int64_t left = count; left > 0;) {
    const std::int64_t wanted = std::min(left, kPiece);
    const std::int64_t got = Stream.Read(piece.data(), wanted);
    if (got > 0) bytes.insert(bytes.end(), piece.begin(), piece.begin() + got);
    // A short read stops the loop and the bytes read so far are returned, so the result can be
    // shorter than count when the file shrinks meanwhile.
    if (got < wanted) break;
    left -= got;
  }
  return bytes;
}

// --- file stream ---

TFileStream::TFileStream(const std::string& FileName, TFileMode Mode) : file_name_(FileName) {
  if (Mode == TFileMode::fmCreate) {
    // An existing file is truncated; the 0666 mode is narrowed by the process umask.
    handle_ = ::open(FileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (handle_ < 0) throw EFCreateError(Messages::CannotCreateFile(FileName));
    return;
  }
  // Non-blocking, so that a named pipe cannot hang the open; only regular
  // files are pictures.
  handle_ = ::open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat info {};
  // Directories, pipes and devices fail the check and take the same path as a failed open, giving
  // EFOpenError.
  if (handle_ >= 0 && (::fstat(handle_, &info) != 0 || !S_ISREG(info.st_mode))) {
    ::close(handle_);
    handle_ = -1;
  }
  if (handle_ < 0) throw EFOpenError(Messages::CannotOpenFile(FileName));
  ::fcntl(handle_, F_SETFL, ::fcntl(handle_, F_GETFL) & ~O_NONBLOCK);
}

TFileStream::~TFileStream() {
  if (handle_ >= 0) ::close(handle_);
}

std::int64_t TFileStream::Read(void* Buffer, std::int64_t Count) {
  auto* out = static_cast<std::uint8_t*>(Buffer);
  std::int64_t done = 0;
  while (done < Count) {
    // Each call asks for at most 1 << 30 bytes; EINTR retries, while end of file or an error ends
    // the loop with a partial count that ReadBuffer turns into EReadError.
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(Count - done, 1 << 30));
    const ssize_t n = ::read(handle_, out + done, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

std::int64_t TFileStream::Write(const void* Buffer, std::int64_t Count) {
  const auto* in = static_cast<const std::uint8_t*>(Buffer);
  std::int64_t done = 0;
  while (done < Count) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(Count - done, 1 << 30));
    // Same chunking and EINTR retry as Read; a short result makes WriteBuffer raise EWriteError.
    const ssize_t n = ::write(handle_, in + done, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

std::int64_t TFileStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  // kWhence is indexed by the enum's order: soBeginning, soCurrent, soEnd.
  const off_t result = ::lseek(handle_, Offset, kWhence[static_cast<int>(Origin)]);
  // A failed seek, such as one to a negative offset, answers the unchanged current position.
  return result < 0 ? Position() : result;
}

void TFileStream::SetSize(std::int64_t NewSize) {
  if (::ftruncate(handle_, NewSize) != 0) throw EWriteError(std::string(Messages::kWriteError));
  // Pulls the position back when the file shrinks below it.
  if (Position() > NewSize) Seek(NewSize, TSeekOrigin::soBeginning);
}

// --- memory streams ---

void TCustomMemoryStream::SetPointer(const void* Memory, std::int64_t Size) {
  memory_ = static_cast<const std::uint8_t*>(Memory);
  size_ = Size;
  // Keeps the position inside the new size.
  position_ = std::min(position_, size_);
}

std::int64_t TCustomMemoryStream::Read(void* Buffer, std::int64_t Count) {
  // Size 10, position 8, Count 5 gives 2; a position of 12 gives 0, and a negative Count reads
  // nothing.
  const std::int64_t n = std::clamp<std::int64_t>(size_ - position_, 0, std::max<std::int64_t>(Count, 0));
  if (n > 0) std::memcpy(Buffer, memory_ + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

// Always 0, so WriteBuffer on a memory stream that doesn't own its bytes raises EWriteError.
std::int64_t TCustomMemoryStream::Write(const void*, std::int64_t) { return 0; }

void TCustomMemoryStream::SetSize(std::int64_t) { throw EStreamError(std::string(Messages::kReadOnlyStream)); }

std::int64_t TCustomMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  const std::int64_t base = Origin == TSeekOrigin::soBeginning ? 0
                            : Origin == TSeekOrigin::soCurrent ? position_
                                                               : size_;
  // Clamped at 0 but may pass the end; reads there return 0.
  position_ = std::max<std::int64_t>(0, base + Offset);
  return position_;
}

std::int64_t TMemoryStream::Write(const void* Buffer, std::int64_t Count) {
  if (Count <= 0) return 0;
  const std::int64_t position = Position();
  // Position 4, size 6, Count 5 grows the vector to 9; resizing may move the data, hence the new
  // pointer.
  if (position + Count > static_cast<std::int64_t>(bytes_.size())) {
    bytes_.resize(static_cast<std::size_t>(position + Count));
    SetPointer(bytes_.data(), static_cast<std::int64_t>(bytes_.size()));
  }
  std::memcpy(bytes_.data() + position, Buffer, static_cast<std::size_t>(Count));
  Seek(position + Count, TSeekOrigin::soBeginning);
  return Count;
}

void TMemoryStream::SetSize(std::int64_t NewSize) {
  // A negative size empties the stream.
  bytes_.resize(static_cast<std::size_t>(std::max<std::int64_t>(NewSize, 0)));
  SetPointer(bytes_.data(), static_cast<std::int64_t>(bytes_.size()));
}

void TMemoryStream::LoadFromStream(TStream& Source) {
  // Always loads the whole Source from its start; ReadBuffer raises if it yields fewer bytes than
  // Size reported.
  Source.SetPosition(0);
  const std::int64_t size = Source.Size();
  SetSize(size);
  if (size > 0) Source.ReadBuffer(bytes_.data(), size);
  SetPosition(0);
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
  TFileStream file(FileName, TFileMode::fmOpenRead);
  LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const std::string& FileName) {
  TFileStream file(FileName, TFileMode::fmCreate);
  file.WriteBuffer(bytes_.data(), static_cast<std::int64_t>(bytes_.size()));
}

}  // namespace dov
