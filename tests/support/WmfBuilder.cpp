/*
 * Builds old-style metafile bytes in little-endian order. Add appends each record as a 32-bit size
 * in words, the function word and the parameter words; Bytes then puts the 18-byte header in
 * front, whose total size counts the header, every record and the optional end record. The free
 * helpers turn ints, 32-bit values, byte strings and font fields into the word lists Add takes,
 * and PlaceableFile wraps Bytes' result behind a placeable header with its checksum. The header is
 * computed anew on each Bytes call, so records can still be added between calls.
 */
#include "tests/support/WmfBuilder.h"

#include <algorithm>

namespace dov::test {
namespace {

// Low byte first, the order every value in the file uses.
void PutWord(std::vector<std::uint8_t>& Bytes, std::uint16_t Value) {
  Bytes.push_back(std::uint8_t(Value));
  Bytes.push_back(std::uint8_t(Value >> 8));
}

void PutLong(std::vector<std::uint8_t>& Bytes, std::uint32_t Value) {
  PutWord(Bytes, std::uint16_t(Value));
  // Low word first, so 0x00FF0000 becomes the words 0x0000 and 0x00FF.
  PutWord(Bytes, std::uint16_t(Value >> 16));
}

// Nine words: the 18 bytes Bytes writes before the records.
constexpr std::size_t kHeaderWords = 9;
constexpr std::uint16_t kVersion3 = 0x0300;
// The end record holds only its two size words and its function word.
constexpr std::uint32_t kEndRecordWords = 3;
constexpr std::size_t kFaceBytes = 32;

}  // namespace

TWords Words(std::initializer_list<int> Values) {
  TWords words;
  // Values are cut to 16 bits, so -1 becomes 0xFFFF and 65536 becomes 0.
  for (const int value : Values) words.push_back(std::uint16_t(value));
  return words;
}

TWords Long(std::uint32_t Value) { return {std::uint16_t(Value), std::uint16_t(Value >> 16)}; }

TWords Padded(std::span<const std::uint8_t> Bytes) {
  TWords words;
  for (std::size_t i = 0; i < Bytes.size(); i += 2)
    words.push_back(std::uint16_t(Bytes[i] | (i + 1 < Bytes.size() ? Bytes[i + 1] << 8 : 0)));
  return words;
}

TWords Padded(std::string_view Bytes) {
  return Padded(std::span(reinterpret_cast<const std::uint8_t*>(Bytes.data()), Bytes.size()));
}

TWords Join(std::initializer_list<TWords> Parts) {
  TWords joined;
  for (const TWords& part : Parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

TWords FontWords(int Height, std::uint8_t CharSet, std::string_view Face, int Escapement) {
  std::vector<std::uint8_t> bytes;
  // Height, width 0, escapement, orientation equal to the escapement and weight 400, one word
  // each.
  for (const int value : {Height, 0, Escapement, Escapement, 400}) PutWord(bytes, std::uint16_t(value));
  for (const std::uint8_t value : {0, 0, 0, int(CharSet), 0, 0, 0, 0}) bytes.push_back(value);
  std::vector<std::uint8_t> face(kFaceBytes, 0);
  // The face is cut at 32 bytes or zero-filled up to them; a face of 32 bytes or more gets no
  // terminating zero.
  std::copy_n(Face.begin(), std::min(Face.size(), kFaceBytes), face.begin());
  bytes.insert(bytes.end(), face.begin(), face.end());
  return Padded(bytes);
}

TWmfBuilder& TWmfBuilder::Add(std::uint16_t Function, const TWords& Params) {
  // The size counts the two size words and the function word besides the parameters: three
  // parameters give 6.
  PutLong(records_, std::uint32_t(3 + Params.size()));
  PutWord(records_, Function);
  for (const std::uint16_t word : Params) PutWord(records_, word);
  return *this;
}

TWmfBuilder& TWmfBuilder::Raw(std::span<const std::uint8_t> Bytes) {
  records_.insert(records_.end(), Bytes.begin(), Bytes.end());
  return *this;
}

std::vector<std::uint8_t> TWmfBuilder::Bytes(bool WithEnd) const {
  std::vector<std::uint8_t> bytes;
  // The division rounds down when Raw appended an odd number of bytes.
  const std::size_t total_words = kHeaderWords + records_.size() / 2 + (WithEnd ? kEndRecordWords : 0);
  PutWord(bytes, 1);  // in memory
  PutWord(bytes, kHeaderWords);
  PutWord(bytes, kVersion3);
  PutLong(bytes, std::uint32_t(total_words));
  PutWord(bytes, object_count_);
  PutLong(bytes, 0);  // the largest record, not used by players
  PutWord(bytes, 0);
  bytes.insert(bytes.end(), records_.begin(), records_.end());
  if (WithEnd) {
    PutLong(bytes, kEndRecordWords);
    PutWord(bytes, wmfEof);
  }
  return bytes;
}

std::vector<std::uint8_t> TWmfBuilder::PlaceableFile(const TRect& Box, int Inch) const {
  std::vector<std::uint8_t> bytes;
  PutLong(bytes, 0x9AC6CDD7);
  PutWord(bytes, 0);
  // Each value is cut to a 16-bit word, as Words does.
  for (const int value : {Box.Left, Box.Top, Box.Right, Box.Bottom, Inch}) PutWord(bytes, std::uint16_t(value));
  PutLong(bytes, 0);
  std::uint16_t checksum = 0;
  // XOR of the ten words written so far (two key words, the handle, the four box values, Inch and
  // the two reserved words).
  for (std::size_t i = 0; i < bytes.size(); i += 2) checksum ^= std::uint16_t(bytes[i] | bytes[i + 1] << 8);
  PutWord(bytes, checksum);
  // The standard header, records and end record follow the 22-byte placeable header.
  const std::vector<std::uint8_t> records = Bytes();
  bytes.insert(bytes.end(), records.begin(), records.end());
  return bytes;
}

}  // namespace dov::test
