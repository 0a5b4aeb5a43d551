// The text of metafiles: the records' bytes in the code page of their
// font's character set, as UTF-16; the symbol fonts' codes as Unicode;
// UTF-16 as UTF-8; and TMetafileDevice's fonts and text output.
#include "imaging/metafile/MetafileText.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "imaging/metafile/MetafileDevice.h"
#include "imaging/metafile/MetafileDeviceImpl.h"

namespace dov {
using namespace metafile;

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

bool IsHighSurrogate(char16_t Unit) { return Unit >= 0xD800 && Unit < 0xDC00; }
bool IsLowSurrogate(char16_t Unit) { return Unit >= 0xDC00 && Unit < 0xE000; }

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

// Big5's user-defined areas, which its code page puts on private-use
// characters and iconv does not know: from lead byte FirstLead (from trail
// byte FirstTrail on) to the last trail byte of LastLead, in order, the
// characters from Start on. LibreOffice writes the private-use characters
// of symbol fonts there.
constexpr std::uint8_t kBig5CharSet = 136;
struct TUserDefinedArea {
  std::uint8_t FirstLead;
  std::uint8_t LastLead;
  std::uint8_t FirstTrail;
  char16_t Start;
};
constexpr std::array<TUserDefinedArea, 4> kBig5UserDefined{{
    {0xFA, 0xFE, 0x40, 0xE000},
    {0x8E, 0xA0, 0x40, 0xE311},
    {0x81, 0x8D, 0x40, 0xEEB8},
    {0xC6, 0xC8, 0xA1, 0xF6B1},
}};
// Each lead byte has 157 trail bytes: 0x40-0x7E, then 0xA1-0xFE.
constexpr int kBig5TrailsPerLead = 157;

int Big5TrailIndex(std::uint8_t Trail) {
  if (Trail >= 0x40 && Trail <= 0x7E) return Trail - 0x40;
  if (Trail >= 0xA1 && Trail <= 0xFE) return Trail - 0xA1 + (0x7E - 0x40 + 1);
  return -1;
}

// The private-use character of a Big5 user-defined code, or 0.
char16_t Big5UserDefined(std::uint8_t Lead, std::uint8_t Trail) {
  const int trail = Big5TrailIndex(Trail);
  if (trail < 0) return 0;
  for (const TUserDefinedArea& area : kBig5UserDefined) {
    if (Lead < area.FirstLead || Lead > area.LastLead) continue;
    const int index = (Lead - area.FirstLead) * kBig5TrailsPerLead + trail - Big5TrailIndex(area.FirstTrail);
    return index < 0 ? 0 : char16_t(area.Start + index);
  }
  return 0;
}

// The symbol fonts' codes 0x20-0xFF as Unicode characters (0: the font
// leaves the code empty). Symbol holds Greek letters and mathematical
// signs; Wingdings and Webdings hold the pictures Unicode took in for them.
constexpr char32_t kFirstSymbolCode = 0x20, kLastSymbolCode = 0xFF;
// Wide records store symbol codes as private-use characters: 0xF000 + code.
constexpr char32_t kSymbolPrivateUse = 0xF000;
using TSymbolTable = std::array<char32_t, kLastSymbolCode - kFirstSymbolCode + 1>;

constexpr TSymbolTable kSymbolCharacters{{
    0x0020, 0x0021, 0x2200, 0x0023, 0x2203, 0x0025, 0x0026, 0x220B,  // 0x20
    0x0028, 0x0029, 0x2217, 0x002B, 0x002C, 0x2212, 0x002E, 0x002F,  // 0x28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 0x30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 0x38
    0x2245, 0x0391, 0x0392, 0x03A7, 0x0394, 0x0395, 0x03A6, 0x0393,  // 0x40
    0x0397, 0x0399, 0x03D1, 0x039A, 0x039B, 0x039C, 0x039D, 0x039F,  // 0x48
    0x03A0, 0x0398, 0x03A1, 0x03A3, 0x03A4, 0x03A5, 0x03C2, 0x03A9,  // 0x50
    0x039E, 0x03A8, 0x0396, 0x005B, 0x2234, 0x005D, 0x22A5, 0x005F,  // 0x58
    0x203E, 0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5, 0x03C6, 0x03B3,  // 0x60
    0x03B7, 0x03B9, 0x03D5, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BF,  // 0x68
    0x03C0, 0x03B8, 0x03C1, 0x03C3, 0x03C4, 0x03C5, 0x03D6, 0x03C9,  // 0x70
    0x03BE, 0x03C8, 0x03B6, 0x007B, 0x007C, 0x007D, 0x223C, 0,       // 0x78
    0,      0,      0,      0,      0,      0,      0,      0,       // 0x80
    0,      0,      0,      0,      0,      0,      0,      0,       // 0x88
    0,      0,      0,      0,      0,      0,      0,      0,       // 0x90
    0,      0,      0,      0,      0,      0,      0,      0,       // 0x98
    0x20AC, 0x03D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x0192, 0x2663,  // 0xA0
    0x2666, 0x2665, 0x2660, 0x2194, 0x2190, 0x2191, 0x2192, 0x2193,  // 0xA8
    0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2022,  // 0xB0
    0x00F7, 0x2260, 0x2261, 0x2248, 0x2026, 0x23D0, 0x23AF, 0x21B5,  // 0xB8
    0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229,  // 0xC0
    0x222A, 0x2283, 0x2287, 0x2284, 0x2282, 0x2286, 0x2208, 0x2209,  // 0xC8
    0x2220, 0x2207, 0x00AE, 0x00A9, 0x2122, 0x220F, 0x221A, 0x22C5,  // 0xD0
    0x00AC, 0x2227, 0x2228, 0x21D4, 0x21D0, 0x21D1, 0x21D2, 0x21D3,  // 0xD8
    0x25CA, 0x27E8, 0x00AE, 0x00A9, 0x2122, 0x2211, 0x239B, 0x239C,  // 0xE0
    0x239D, 0x23A1, 0x23A2, 0x23A3, 0x23A7, 0x23A8, 0x23A9, 0x23AA,  // 0xE8
    0,      0x27E9, 0x222B, 0x2320, 0x23AE, 0x2321, 0x239E, 0x239F,  // 0xF0
    0x23A0, 0x23A4, 0x23A5, 0x23A6, 0x23AB, 0x23AC, 0x23AD, 0,       // 0xF8
}};

constexpr TSymbolTable kWingdingsCharacters{{
    0x0020,  0x1F589, 0x2702,  0x2701,  0x1F453, 0x1F56D, 0x1F56E, 0x1F56F,  // 0x20
    0x1F57F, 0x2706,  0x1F582, 0x1F583, 0x1F4EA, 0x1F4EB, 0x1F4EC, 0x1F4ED,  // 0x28
    0x1F4C1, 0x1F4C2, 0x1F4C4, 0x1F5CF, 0x1F5D0, 0x1F5C4, 0x231B,  0x1F5AE,  // 0x30
    0x1F5B0, 0x1F5B2, 0x1F5B3, 0x1F5B4, 0x1F5AB, 0x1F5AC, 0x2707,  0x270D,   // 0x38
    0x1F58E, 0x270C,  0x1F44C, 0x1F44D, 0x1F44E, 0x261C,  0x261E,  0x261D,   // 0x40
    0x261F,  0x1F590, 0x263A,  0x1F610, 0x2639,  0x1F4A3, 0x2620,  0x1F3F3,  // 0x48
    0x1F3F1, 0x2708,  0x263C,  0x1F4A7, 0x2744,  0x1F546, 0x271E,  0x1F548,  // 0x50
    0x2720,  0x2721,  0x262A,  0x262F,  0x1F549, 0x2638,  0x2648,  0x2649,   // 0x58
    0x264A,  0x264B,  0x264C,  0x264D,  0x264E,  0x264F,  0x2650,  0x2651,   // 0x60
    0x2652,  0x2653,  0x1F670, 0x1F675, 0x25CF,  0x1F53E, 0x25A0,  0x25A1,   // 0x68
    0x1F790, 0x2751,  0x2752,  0x2B27,  0x29EB,  0x25C6,  0x2756,  0x2B25,   // 0x70
    0x2327,  0x2BB9,  0x2318,  0x1F3F5, 0x1F3F6, 0x1F676, 0x1F677, 0,        // 0x78
    0x24EA,  0x2460,  0x2461,  0x2462,  0x2463,  0x2464,  0x2465,  0x2466,   // 0x80
    0x2467,  0x2468,  0x2469,  0x24FF,  0x2776,  0x2777,  0x2778,  0x2779,   // 0x88
    0x277A,  0x277B,  0x277C,  0x277D,  0x277E,  0x277F,  0x1F662, 0x1F660,  // 0x90
    0x1F661, 0x1F663, 0x1F65E, 0x1F65C, 0x1F65D, 0x1F65F, 0x00B7,  0x2022,   // 0x98
    0x25AA,  0x26AA,  0x1F786, 0x1F788, 0x25C9,  0x25CE,  0x1F53F, 0x25AA,   // 0xA0
    0x25FB,  0x1F7C2, 0x2726,  0x2605,  0x2736,  0x2734,  0x2739,  0x2735,   // 0xA8
    0x2BD0,  0x2316,  0x27E1,  0x2311,  0x2BD1,  0x272A,  0x2730,  0x1F550,  // 0xB0
    0x1F551, 0x1F552, 0x1F553, 0x1F554, 0x1F555, 0x1F556, 0x1F557, 0x1F558,  // 0xB8
    0x1F559, 0x1F55A, 0x1F55B, 0x2BB0,  0x2BB1,  0x2BB2,  0x2BB3,  0x2BB4,   // 0xC0
    0x2BB5,  0x2BB6,  0x2BB7,  0x1F66A, 0x1F66B, 0x1F655, 0x1F654, 0x1F657,  // 0xC8
    0x1F656, 0x1F650, 0x1F651, 0x1F652, 0x1F653, 0x232B,  0x2326,  0x2B98,   // 0xD0
    0x2B9A,  0x2B99,  0x2B9B,  0x2B88,  0x2B8A,  0x2B89,  0x2B8B,  0x1F868,  // 0xD8
    0x1F86A, 0x1F869, 0x1F86B, 0x1F86C, 0x1F86D, 0x1F86F, 0x1F86E, 0x1F878,  // 0xE0
    0x1F87A, 0x1F879, 0x1F87B, 0x1F87C, 0x1F87D, 0x1F87F, 0x1F87E, 0x21E6,   // 0xE8
    0x21E8,  0x21E7,  0x21E9,  0x2B04,  0x21F3,  0x2B00,  0x2B01,  0x2B03,   // 0xF0
    0x2B02,  0x25AD,  0x25AB,  0x2717,  0x2713,  0x2612,  0x2611,  0x229E,   // 0xF8
}};

constexpr TSymbolTable kWebdingsCharacters{{
    0x0020,  0x1F577, 0x1F578, 0x1F572, 0x1F576, 0x1F3C6, 0x1F396, 0x1F587,  // 0x20
    0x1F5E8, 0x1F5E9, 0x1F5F0, 0x1F5F1, 0x1F336, 0x1F397, 0x1F67E, 0x1F67C,  // 0x28
    0x1F5D5, 0x1F5D6, 0x1F5D7, 0x23F4,  0x23F5,  0x23F6,  0x23F7,  0x23EA,   // 0x30
    0x23E9,  0x23EE,  0x23ED,  0x23F8,  0x23F9,  0x23FA,  0x1F5DA, 0x1F5F3,  // 0x38
    0x1F6E0, 0x1F3D7, 0x1F3D8, 0x1F3D9, 0x1F3DA, 0x1F3DC, 0x1F3ED, 0x1F3DB,  // 0x40
    0x1F3E0, 0x1F3D6, 0x1F3DD, 0x1F6E3, 0x1F50D, 0x1F3D4, 0x1F441, 0x1F442,  // 0x48
    0x1F3DE, 0x1F3D5, 0x1F6E4, 0x1F3DF, 0x1F6F3, 0x1F56C, 0x1F56B, 0x1F568,  // 0x50
    0x1F508, 0x1F394, 0x1F395, 0x1F5EC, 0x1F67D, 0x1F5ED, 0x1F5EA, 0x1F5EB,  // 0x58
    0x2B94,  0x2714,  0x1F6B2, 0x25A1,  0x1F6E1, 0x1F4E6, 0x1F6F1, 0x25A0,   // 0x60
    0x1F691, 0x1F6C8, 0x1F6E9, 0x1F6F0, 0x1F7C8, 0x1F574, 0x26AB,  0x1F6E5,  // 0x68
    0x1F694, 0x1F5D8, 0x1F5D9, 0x2753,  0x1F6F2, 0x1F687, 0x1F68D, 0x26F3,   // 0x70
    0x29B8,  0x2296,  0x1F6AD, 0x1F5EE, 0x007C,  0x1F5EF, 0x1F5F2, 0,        // 0x78
    0x1F6B9, 0x1F6BA, 0x1F6C9, 0x1F6CA, 0x1F6BC, 0x1F47D, 0x1F3CB, 0x26F7,   // 0x80
    0x1F3C2, 0x1F3CC, 0x1F3CA, 0x1F3C4, 0x1F3CD, 0x1F3CE, 0x1F698, 0x1F5E0,  // 0x88
    0x1F6E2, 0x1F4B0, 0x1F3F7, 0x1F4B3, 0x1F46A, 0x1F5E1, 0x1F5E2, 0x1F5E3,  // 0x90
    0x272F,  0x1F584, 0x1F585, 0x1F583, 0x1F586, 0x1F5B9, 0x1F5BA, 0x1F5BB,  // 0x98
    0x1F575, 0x1F570, 0x1F5BD, 0x1F5BE, 0x1F4CB, 0x1F5D2, 0x1F5D3, 0x1F4D6,  // 0xA0
    0x1F4DA, 0x1F5DE, 0x1F5DF, 0x1F5C3, 0x1F5C2, 0x1F5BC, 0x1F3AD, 0x1F39C,  // 0xA8
    0x1F398, 0x1F399, 0x1F3A7, 0x1F4BF, 0x1F39E, 0x1F4F7, 0x1F39F, 0x1F3AC,  // 0xB0
    0x1F4FD, 0x1F4F9, 0x1F4FE, 0x1F4FB, 0x1F39A, 0x1F39B, 0x1F4FA, 0x1F4BB,  // 0xB8
    0x1F5A5, 0x1F5A6, 0x1F5A7, 0x1F579, 0x1F3AE, 0x1F57B, 0x1F57C, 0x1F4DF,  // 0xC0
    0x1F581, 0x1F580, 0x1F5A8, 0x1F5A9, 0x1F5BF, 0x1F5AA, 0x1F5DC, 0x1F512,  // 0xC8
    0x1F513, 0x1F5DD, 0x1F4E5, 0x1F4E4, 0x1F573, 0x1F323, 0x1F324, 0x1F325,  // 0xD0
    0x1F326, 0x2601,  0x1F328, 0x1F327, 0x1F329, 0x1F32A, 0x1F32C, 0x1F32B,  // 0xD8
    0x1F31C, 0x1F321, 0x1F6CB, 0x1F6CF, 0x1F37D, 0x1F378, 0x1F6CE, 0x1F6CD,  // 0xE0
    0x24C5,  0x267F,  0x1F6C6, 0x1F588, 0x1F393, 0x1F5E4, 0x1F5E5, 0x1F5E6,  // 0xE8
    0x1F5E7, 0x1F6EA, 0x1F43F, 0x1F426, 0x1F41F, 0x1F415, 0x1F408, 0x1F66C,  // 0xF0
    0x1F66E, 0x1F66D, 0x1F66F, 0x1F5FA, 0x1F30D, 0x1F30F, 0x1F30E, 0x1F54A,  // 0xF8
}};

struct TSymbolFontName {
  const char* Face;
  TSymbolFont Font;
};
constexpr std::array<TSymbolFontName, 3> kSymbolFonts{{
    {"Symbol", TSymbolFont::sfSymbol},
    {"Wingdings", TSymbolFont::sfWingdings},
    {"Webdings", TSymbolFont::sfWebdings},
}};

const TSymbolTable& SymbolTable(TSymbolFont Font) {
  switch (Font) {
    case TSymbolFont::sfWingdings:
      return kWingdingsCharacters;
    case TSymbolFont::sfWebdings:
      return kWebdingsCharacters;
    default:
      return kSymbolCharacters;
  }
}

// Fonts: a font of height 0 is this many points on the reference device;
// cell heights are turned into em sizes with the canvas's measure of a font
// this large.
constexpr double kDefaultFontPoints = 12;
constexpr double kPointsPerInch = 72;
constexpr double kProbeFontSize = 100;
constexpr double kCellToEmFallback = 1 / 1.2;
constexpr double kTenthsPerDegree = 10;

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
      const char16_t user_defined = CharSet == kBig5CharSet && length == 2 ? Big5UserDefined(byte, Bytes[i + 1]) : 0;
      text.push_back(user_defined != 0 ? user_defined : kReplacement);
    }
    note(i, text.size() - before);
    i += length;
  }
  return text;
}

TSymbolFont SymbolFontOf(std::string_view Face) {
  const auto same = [Face](std::string_view Name) {
    return std::ranges::equal(Face, Name, [](char A, char B) {
      return std::tolower(static_cast<unsigned char>(A)) == std::tolower(static_cast<unsigned char>(B));
    });
  };
  for (const TSymbolFontName& name : kSymbolFonts)
    if (same(name.Face)) return name.Font;
  return TSymbolFont::sfNone;
}

std::u16string SymbolFontText(TSymbolFont Font, std::u16string_view Text, std::vector<double>& Advances) {
  if (Font == TSymbolFont::sfNone) return std::u16string(Text);
  const TSymbolTable& table = SymbolTable(Font);
  const bool paced = Advances.size() >= Text.size();
  std::u16string mapped;
  std::vector<double> advances;
  for (std::size_t i = 0; i < Text.size(); ++i) {
    char32_t code = Text[i];
    if (code >= kSymbolPrivateUse + kFirstSymbolCode && code <= kSymbolPrivateUse + kLastSymbolCode)
      code -= kSymbolPrivateUse;
    std::size_t units = 1;
    if (code >= kFirstSymbolCode && code <= kLastSymbolCode) {
      const char32_t character = table[code - kFirstSymbolCode];
      if (character == 0) {
        mapped.push_back(u' ');
      } else if (character < 0x10000) {
        mapped.push_back(char16_t(character));
      } else {
        constexpr char32_t kSupplementary = 0x10000, kHighSurrogate = 0xD800, kLowSurrogate = 0xDC00;
        mapped.push_back(char16_t(kHighSurrogate + ((character - kSupplementary) >> 10)));
        mapped.push_back(char16_t(kLowSurrogate + ((character - kSupplementary) & 0x3FF)));
        units = 2;
      }
    } else {
      mapped.push_back(Text[i]);
    }
    if (paced) {
      advances.push_back(Advances[i]);
      if (units == 2) advances.push_back(0);
    }
  }
  if (paced) Advances = std::move(advances);
  return mapped;
}

std::string Utf16ToUtf8(std::u16string_view Text) {
  constexpr char32_t kSurrogateFirst = 0xD800, kLowSurrogateFirst = 0xDC00, kSurrogateEnd = 0xE000;
  constexpr char32_t kReplacement = 0xFFFD;
  std::string utf8;
  for (std::size_t i = 0; i < Text.size(); ++i) {
    char32_t code = Text[i];
    if (code >= kSurrogateFirst && code < kLowSurrogateFirst && i + 1 < Text.size() &&
        Text[i + 1] >= kLowSurrogateFirst && Text[i + 1] < kSurrogateEnd) {
      code = 0x10000 + ((code - kSurrogateFirst) << 10) + (Text[++i] - kLowSurrogateFirst);
    } else if (code >= kSurrogateFirst && code < kSurrogateEnd) {
      code = kReplacement;
    }
    if (code < 0x80) {
      utf8 += char(code);
    } else if (code < 0x800) {
      utf8 += char(0xC0 | code >> 6);
      utf8 += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      utf8 += char(0xE0 | code >> 12);
      utf8 += char(0x80 | (code >> 6 & 0x3F));
      utf8 += char(0x80 | (code & 0x3F));
    } else {
      utf8 += char(0xF0 | code >> 18);
      utf8 += char(0x80 | (code >> 12 & 0x3F));
      utf8 += char(0x80 | (code >> 6 & 0x3F));
      utf8 += char(0x80 | (code & 0x3F));
    }
  }
  return utf8;
}

// Fonts and text output -------------------------------------------------------

std::uint8_t TMetafileDevice::TextCharSet() const {
  const TGdiFont& font = impl_->state.Font;
  // A symbol font holds one code per byte, whatever character set the font
  // names, unless that set has a code page of its own (then its characters
  // are the private-use forms of the codes).
  if (SymbolFontOf(font.Face) != TSymbolFont::sfNone && CodePageName(font.CharSet) == nullptr) return kSymbolCharSet;
  return font.CharSet;
}

double TMetafileDevice::TImpl::CellToEm(const TFont& Font) {
  const auto found = cell_to_em.find(Font.Face);
  if (found != cell_to_em.end()) return found->second;
  TFont probe = Font;
  probe.Size = kProbeFontSize;
  probe.Angle = 0;
  probe.Width = 0;
  const TTextExtent extent = canvas.MeasureText(u"x", probe);
  const double cell = extent.Ascent + extent.Descent;
  const double ratio = cell > 0 && std::isfinite(cell) ? kProbeFontSize / cell : kCellToEmFallback;
  cell_to_em.emplace(Font.Face, ratio);
  return ratio;
}

TFont TMetafileDevice::TImpl::MakeFont() {
  const TGdiFont& source = state.Font;
  const TMatrix full = Full();
  TFont font;
  font.Face = source.Face;
  font.Weight = source.Weight;
  font.Italic = source.Italic;
  font.Underline = source.Underline;
  font.StrikeOut = source.StrikeOut;
  // The baseline turns with the escapement and with a turning world
  // transform; a mapping that only mirrors keeps text upright.
  double turn = 0;
  if (full.M12 != 0 || full.M21 != 0) turn = std::atan2(-full.M12, full.M11) * 180 / std::numbers::pi;
  font.Angle = std::fmod(source.Escapement / kTenthsPerDegree + turn, kDegreesPerTurn);
  const double height = std::isfinite(source.Height) ? source.Height : 0;
  if (height == 0) {
    font.Size = kDefaultFontPoints / kPointsPerInch * device_pixels.X / device_millimetres.X * kMillimetresPerInch *
                MeanScale(playback);
  } else {
    font.Size = std::abs(height) * YScale(full);
    // A positive height is the character cell: ascent plus descent.
    if (height > 0) font.Size *= CellToEm(font);
  }
  const double largest = std::max(1.0, kMaxPenWidthPerDiagonal * target_diagonal);
  if (!std::isfinite(font.Size) || font.Size <= 0) font.Size = 0;
  font.Size = std::min(font.Size, largest);
  // The width runs along the baseline: logical x units.
  const double width = std::abs(source.Width) * XScale(full);
  font.Width = std::isfinite(width) ? std::min(width, largest) : 0;
  return font;
}

void TMetafileDevice::TextOut(TPointF Point, std::u16string_view Text, std::span<const double> Advances,
                              std::uint32_t Options, const std::optional<std::pair<TPointF, TPointF>>& Rect) {
  TImpl& impl = *impl_;
  // Text has no outline the canvas could give a path.
  if (impl.recording || !impl.Visible()) return;
  const TMatrix full = impl.Full();
  TState& state = impl.state;

  std::optional<TPath> box;
  if (Rect) {
    TPath shape;
    if (AxisAligned(full)) {
      AddRectangle(shape, Normalized(full.Map(Rect->first), full.Map(Rect->second)));
    } else {
      const TRectF logical = Normalized(Rect->first, Rect->second);
      AddRectangle(shape, logical);
      shape.Transform(full);
    }
    if (Sane(shape)) box = std::move(shape);
  }
  if ((Options & kTextOpaque) != 0 && box) impl.FillSolid(*box, state.BkColor);
  if (Text.empty()) return;

  // A symbol font's codes become the characters they stand for, which
  // installed faces hold.
  std::vector<double> given(Advances.begin(), Advances.end());
  const std::u16string text = SymbolFontText(SymbolFontOf(state.Font.Face), Text, given);

  const bool update_position = (state.TextAlign & kTextAlignUpdateCP) != 0;
  const TPointF origin_logical = update_position ? state.Position : Point;
  const TPointF origin = full.Map(origin_logical);
  if (!Sane(origin)) return;

  const TFont font = impl.MakeFont();
  if (font.Size <= 0) return;
  const double x_scale = XScale(full);
  std::vector<double> advances;
  const double extra = state.CharacterExtra * x_scale;
  // The extra space comes after each character, not after the first half
  // of a character that takes two units.
  const auto extra_after = [&](std::size_t Unit) { return IsLowSurrogate(text[Unit]) ? 0 : extra; };
  if (given.size() >= text.size()) {
    advances.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      const double advance = given[i] * x_scale + extra_after(i);
      advances.push_back(std::isfinite(advance) ? advance : 0);
    }
  } else if (extra != 0) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool pair = IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1]);
      advances.push_back(impl.canvas.MeasureText(std::u16string_view(text).substr(i, pair ? 2 : 1), font).Width +
                         extra);
      if (pair) {
        advances.push_back(0);
        ++i;
      }
    }
  }
  const TTextExtent extent = impl.canvas.MeasureText(text, font);
  double width = extent.Width;
  if (!advances.empty()) {
    width = 0;
    for (const double advance : advances) width += advance;
  }
  if (!std::isfinite(width)) return;

  // Along the baseline and down from it, in canvas pixels.
  const double angle = font.Angle * std::numbers::pi / 180;
  const TPointF along{std::cos(angle), -std::sin(angle)};
  const TPointF down{std::sin(angle), std::cos(angle)};
  double shift_along = 0, shift_down = 0;
  const std::uint32_t horizontal = state.TextAlign & kTextAlignCenter;
  if (horizontal == kTextAlignCenter)
    shift_along = -width / 2;
  else if (horizontal == kTextAlignRight)
    shift_along = -width;
  const std::uint32_t vertical = state.TextAlign & kTextAlignBaseline;
  if (vertical == 0)
    shift_down = extent.Ascent;
  else if (vertical == kTextAlignBottom)
    shift_down = -extent.Descent;
  const TPointF baseline = Add(origin, Add(Scale(along, shift_along), Scale(down, shift_down)));

  if (state.BkMode == kBkOpaque) {
    const TPointF top_left = Add(baseline, Scale(down, -extent.Ascent));
    const std::array<TPointF, 4> corners{
        top_left, Add(top_left, Scale(along, width)),
        Add(Add(top_left, Scale(along, width)), Scale(down, extent.Ascent + extent.Descent)),
        Add(top_left, Scale(down, extent.Ascent + extent.Descent))};
    TPath background;
    AddPolygon(background, corners);
    if (Sane(background)) impl.FillSolid(background, state.BkColor);
  }

  const std::shared_ptr<const TDeviceClip> clip_before = state.Clip;
  if ((Options & kTextClipped) != 0 && box) {
    impl.CombineClip(TPixelRegion::FromPath(*box, TFillRule::frWinding, impl.Surface()), std::nullopt,
                     TFillRule::frWinding, TClipMode::cmAnd);
  }
  if (Sane(baseline) && impl.Visible())
    impl.canvas.DrawText(baseline, text, font, ResolveColor(state.TextColor), advances);
  if (state.Clip != clip_before) impl.SetClip(clip_before);

  if (update_position && x_scale > 0) {
    const double logical_width = width / x_scale;
    if (horizontal == kTextAlignRight)
      state.Position.X -= logical_width;
    else if (horizontal != kTextAlignCenter)
      state.Position.X += logical_width;
  }
}

}  // namespace dov
