// Text bytes of the metafile records in the code page of their font's
// character set, as UTF-16.
#include <iconv.h>

#include <array>
#include <cstring>
#include <optional>

#include "imaging/MetafileDevice.h"

namespace dov {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr std::uint8_t kAnsiCharSet = 0, kSymbolCharSet = 2;
constexpr std::uint8_t kShiftJisCharSet = 128;

struct TCodePage {
  std::uint8_t CharSet;
  const char* Name;
};

// The character sets of the classic desktop and the code pages behind them.
constexpr std::array<TCodePage, 16> kCodePages{{
    {77, "MACINTOSH"},
    {kShiftJisCharSet, "CP932"},
    {129, "CP949"},
    {130, "JOHAB"},
    {134, "CP936"},
    {136, "CP950"},
    {161, "CP1253"},
    {162, "CP1254"},
    {163, "CP1258"},
    {177, "CP1255"},
    {178, "CP1256"},
    {186, "CP1257"},
    {204, "CP1251"},
    {222, "CP874"},
    {238, "CP1250"},
    {255, "CP437"},
}};

// Windows-1252 differs from Latin-1 in 0x80-0x9F; the five codes it leaves
// free map to the control characters of the same number.
constexpr std::array<char16_t, 32> kWindows1252High{0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
constexpr std::uint8_t kWindows1252HighFirst = 0x80;

char16_t Windows1252(std::uint8_t Byte) {
  const std::size_t index = std::size_t(Byte) - kWindows1252HighFirst;
  return index < kWindows1252High.size() ? kWindows1252High[index] : char16_t(Byte);
}

// Lead bytes of the double-byte code pages: the byte after one belongs to
// the same character.
bool IsLeadByte(std::uint8_t CharSet, std::uint8_t Byte) {
  switch (CharSet) {
    case kShiftJisCharSet:
      return (Byte >= 0x81 && Byte <= 0x9F) || (Byte >= 0xE0 && Byte <= 0xFC);
    case 129:
    case 130:
    case 134:
    case 136:
      return Byte >= 0x81 && Byte <= 0xFE;
    default:
      return false;
  }
}

class TConverter {
 public:
  explicit TConverter(const char* From) : handle_(iconv_open("UTF-16LE", From)) {}
  ~TConverter() {
    if (Usable()) iconv_close(handle_);
  }
  TConverter(const TConverter&) = delete;
  TConverter& operator=(const TConverter&) = delete;

  bool Usable() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  // One character's bytes as UTF-16 units, or nothing when the code page
  // has no such character.
  bool Convert(std::span<const std::uint8_t> Bytes, std::u16string& Out) {
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    std::array<char, 2> in{};
    std::memcpy(in.data(), Bytes.data(), Bytes.size());
    std::array<char, 16> out{};
    char* in_pointer = in.data();
    char* out_pointer = out.data();
    std::size_t in_left = Bytes.size(), out_left = out.size();
    if (iconv(handle_, &in_pointer, &in_left, &out_pointer, &out_left) == static_cast<std::size_t>(-1)) return false;
    if (in_left != 0) return false;
    for (std::size_t i = 0; i + 1 < out.size() - out_left; i += 2)
      Out.push_back(char16_t(std::uint8_t(out[i]) | std::uint8_t(out[i + 1]) << 8));
    return true;
  }

 private:
  iconv_t handle_;
};

const char* CodePageName(std::uint8_t CharSet) {
  for (const TCodePage& page : kCodePages)
    if (page.CharSet == CharSet) return page.Name;
  return nullptr;
}

}  // namespace

std::u16string DecodeAnsiText(std::span<const std::uint8_t> Bytes, std::uint8_t CharSet,
                              std::vector<std::size_t>* Sources) {
  std::u16string text;
  text.reserve(Bytes.size());
  if (Sources != nullptr) Sources->clear();
  const auto note = [&](std::size_t From, std::size_t Units) {
    if (Sources != nullptr) Sources->insert(Sources->end(), Units, From);
  };
  const char* name = CharSet == kAnsiCharSet || CharSet == kSymbolCharSet ? nullptr : CodePageName(CharSet);
  std::optional<TConverter> converter;
  if (name != nullptr) {
    converter.emplace(name);
    if (!converter->Usable()) converter.reset();
  }
  for (std::size_t i = 0; i < Bytes.size();) {
    const std::uint8_t byte = Bytes[i];
    if (!converter) {
      text.push_back(CharSet == kSymbolCharSet ? char16_t(byte) : Windows1252(byte));
      note(i, 1);
      ++i;
      continue;
    }
    const std::size_t length = IsLeadByte(CharSet, byte) && i + 1 < Bytes.size() ? 2 : 1;
    const std::size_t before = text.size();
    if (!converter->Convert(Bytes.subspan(i, length), text) || text.size() == before) {
      text.resize(before);
      text.push_back(kReplacement);
    }
    note(i, text.size() - before);
    i += length;
  }
  return text;
}

}  // namespace dov
