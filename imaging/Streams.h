// Byte streams: the base with position, size, seek, read and write; a file
// stream and memory streams. Read and Write move what they can and say how
// much; ReadBuffer and WriteBuffer insist on the whole count and raise the
// stream's error otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/Types.h"

namespace dov {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
 public:
  virtual std::int64_t Read(void* Buffer, std::int64_t Count) = 0;
  virtual std::int64_t Write(const void* Buffer, std::int64_t Count) = 0;
  // Moves the position and answers the new one.
  virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;
  virtual std::int64_t Size();
  virtual void SetSize(std::int64_t NewSize) = 0;

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t Position) { Seek(Position, TSeekOrigin::soBeginning); }

  // Reading past what the stream holds raises EReadError.
  void ReadBuffer(void* Buffer, std::int64_t Count);
  // A short write raises EWriteError.
  void WriteBuffer(const void* Buffer, std::int64_t Count);
  // Copies Count bytes from Source (all from its start when Count is 0).
  std::int64_t CopyFrom(TStream& Source, std::int64_t Count);
};

// The bytes from the stream's position to its end, or nothing (and the stream
// untouched) when there are more than Limit of them.
std::optional<std::vector<std::uint8_t>> ReadRest(TStream& Stream, std::int64_t Limit);

// File open modes: reading with other readers allowed, or a new file.
enum class TFileMode { fmOpenRead, fmCreate };

class TFileStream : public TStream {
 public:
  // Raises EFOpenError ("ファイル %s は開けません") when the file cannot be
  // opened for reading (also when it is a folder or not a regular file), and
  // EFCreateError when it cannot be created.
  TFileStream(const std::string& FileName, TFileMode Mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  const char* ClassName() const override { return "TFileStream"; }
  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(std::int64_t NewSize) override;
  const std::string& FileName() const { return file_name_; }

 private:
  std::string file_name_;
  int handle_ = -1;
};

// A stream over a block of memory. The base reads memory it does not own;
// the picture readers read such streams in place.
class TCustomMemoryStream : public TStream {
 public:
  TCustomMemoryStream() = default;
  TCustomMemoryStream(const void* Memory, std::int64_t Size) { SetPointer(Memory, Size); }

  const char* ClassName() const override { return "TCustomMemoryStream"; }
  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  std::int64_t Size() override { return size_; }
  void SetSize(std::int64_t NewSize) override;
  const std::uint8_t* Memory() const { return memory_; }

 protected:
  void SetPointer(const void* Memory, std::int64_t Size);

 private:
  const std::uint8_t* memory_ = nullptr;
  std::int64_t size_ = 0;
  std::int64_t position_ = 0;
};

// A growable memory stream that owns its bytes.
class TMemoryStream : public TCustomMemoryStream {
 public:
  const char* ClassName() const override { return "TMemoryStream"; }
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  void SetSize(std::int64_t NewSize) override;
  using TCustomMemoryStream::Memory;
  std::uint8_t* Memory() { return bytes_.data(); }
  void LoadFromStream(TStream& Source);
  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName);

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace dov
