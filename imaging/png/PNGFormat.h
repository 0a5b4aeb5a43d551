// What the PNG reader, the writer and the graphic share: the file's
// signature, chunk types and colour types, the codec's exception, the
// records of the ancillary data it keeps, and the row events.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "imaging/Errors.h"
#include "imaging/Graphic.h"

namespace dov {

// The PNG file's signature and the chunk types the codec reads and writes, as
// the big-endian numbers of their four letters.
namespace PNGChunks {

inline constexpr std::array<std::uint8_t, 8> kSignature = {137, 80, 78, 71, 13, 10, 26, 10};

constexpr std::uint32_t ChunkName(const char (&Name)[5]) {
  return std::uint32_t(std::uint8_t(Name[0])) << 24 | std::uint32_t(std::uint8_t(Name[1])) << 16 |
         std::uint32_t(std::uint8_t(Name[2])) << 8 | std::uint32_t(std::uint8_t(Name[3]));
}

inline constexpr std::uint32_t kIHDR = ChunkName("IHDR");
inline constexpr std::uint32_t kPLTE = ChunkName("PLTE");
inline constexpr std::uint32_t kIDAT = ChunkName("IDAT");
inline constexpr std::uint32_t kIEND = ChunkName("IEND");
inline constexpr std::uint32_t kTRNS = ChunkName("tRNS");
inline constexpr std::uint32_t kBKGD = ChunkName("bKGD");
inline constexpr std::uint32_t kGAMA = ChunkName("gAMA");
inline constexpr std::uint32_t kCHRM = ChunkName("cHRM");
inline constexpr std::uint32_t kPHYS = ChunkName("pHYs");
inline constexpr std::uint32_t kSBIT = ChunkName("sBIT");
inline constexpr std::uint32_t kTEXT = ChunkName("tEXt");
inline constexpr std::uint32_t kTIME = ChunkName("tIME");
inline constexpr std::uint32_t kGIFG = ChunkName("gIFg");
// The codec's private chunk, and the mark its data starts with.
inline constexpr std::uint32_t kTPNG = ChunkName("tpNG");
inline constexpr std::uint32_t kPrivateMark = ChunkName("GLD3");

}  // namespace PNGChunks

// The colour types of the header, and the bit that adds an alpha channel.
namespace PNGColourTypes {

inline constexpr int kGrey = 0;
inline constexpr int kTrueColour = 2;
inline constexpr int kPaletteColour = 3;
inline constexpr int kAlphaBit = 4;
inline constexpr int kGreyAlpha = kGrey | kAlphaBit;
inline constexpr int kTrueColourAlpha = kTrueColour | kAlphaBit;

}  // namespace PNGColourTypes

// The only exception the PNG codec raises itself.
class EGLDPNG : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EGLDPNG"; }
};

// A tIME record: the year in host order, then month, day, hour, minute and
// second.
struct TPNGTime {
  std::uint16_t Year = 0;
  std::uint8_t Month = 0;
  std::uint8_t Day = 0;
  std::uint8_t Hour = 0;
  std::uint8_t Minute = 0;
  std::uint8_t Second = 0;
  friend bool operator==(const TPNGTime&, const TPNGTime&) = default;
};

// The current time in UTC as a tIME record.
TPNGTime CurrentPNGTime();

inline constexpr int kChromaticityValues = 8;
using TPNGChromaticity = std::array<std::uint32_t, kChromaticityValues>;
inline constexpr int kGIFExtensionBytes = 4;
using TPNGGIFExtension = std::array<std::uint8_t, kGIFExtensionBytes>;

// Asked for the key when a file marked by the codec's private chunk is read.
using TPNGGetKeyEvent = std::function<void(TObject* Sender, std::string& Key)>;
// Sees each image row (after its filter byte) and may change it in place.
using TPNGRowEvent =
    std::function<void(TObject* Sender, std::span<std::uint8_t> Row, int RowIndex, const std::string& Key)>;

}  // namespace dov
