/*
 * Finds the orientation recorded in a JPEG file's EXIF block and turns a bitmap upright to match
 * it. ExifOrientation walks the marker segments from the start-of-image marker, stopping at the
 * start of scan, at the end of image or after kMaxMarkers markers. It hands the first APP1 segment
 * named Exif to TTiff, whose Word and Long refuse any read past the block. ApplyOrientation copies
 * each pixel to the place UprightPosition gives in a new bitmap, which then replaces the old one.
 * Missing, damaged or out-of-range values all come out as 1.
 */
#include "imaging/jpeg/ExifOrientation.h"

#include <cstring>
#include <optional>

#include "imaging/Bitmap.h"

namespace dov {
namespace {

constexpr std::uint8_t kMarkerPrefix = 0xFF;
constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr std::uint8_t kApp1 = 0xE1;
constexpr std::uint8_t kFirstRestart = 0xD0;
constexpr std::uint8_t kLastRestart = 0xD7;
constexpr std::uint8_t kTem = 0x01;
// Six bytes including the two zero bytes; memcmp compares all six.
constexpr char kExifName[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;
// Each directory entry holds a 2-byte tag, a 2-byte type, a 4-byte count and a 4-byte value field.
constexpr std::size_t kIfdEntryBytes = 12;
constexpr int kMaxOrientation = 8;
// Markers before the picture's data; a real file has a handful.
constexpr int kMaxMarkers = 64;

// The TIFF structure inside an EXIF block, read in its byte order with every
// offset checked against the block.
class TTiff {
 public:
  // Only "II" selects little-endian; any other mark is read big-endian, and Orientation then
  // requires it to be "MM".
  explicit TTiff(std::span<const std::uint8_t> Bytes)
      : bytes_(Bytes), little_endian_(Bytes.size() >= 2 && Bytes[0] == 'I' && Bytes[1] == 'I') {}

  // The 8-byte header is the order mark, 42 and the offset of the first directory, which starts
  // with a 2-byte entry count. For a directory at 8 holding one entry, that entry's tag is at 10,
  // its type at 12, its count at 14 and its value at 18.
  std::optional<int> Orientation() const {
    if (bytes_.size() < 8) return std::nullopt;
    if (!little_endian_ && (bytes_[0] != 'M' || bytes_[1] != 'M')) return std::nullopt;
    const auto magic = Word(2);
    const auto first_directory = Long(4);
    if (magic != 42 || !first_directory) return std::nullopt;
    const auto count = Word(*first_directory);
    if (!count) return std::nullopt;
    for (std::uint32_t i = 0; i < *count; ++i) {
      // Computed in 64 bits, so a large directory offset plus the entries cannot wrap around.
      const std::uint64_t entry = std::uint64_t{*first_directory} + 2 + i * kIfdEntryBytes;
      const auto tag = Word(entry);
      const auto type = Word(entry + 2);
      const auto value_count = Long(entry + 4);
      // A single SHORT lies in the first two bytes of the value field, whichever the byte order.
      const auto value = Word(entry + 8);
      // An entry cut off by the block's end ends the search instead of being skipped.
      if (!tag || !type || !value_count || !value) return std::nullopt;
      if (*tag != kOrientationTag) continue;
      if (*type != kShortType || *value_count != 1) return std::nullopt;
      return static_cast<int>(*value);
    }
    return std::nullopt;
  }

 private:
  std::optional<std::uint32_t> Word(std::uint64_t At) const {
    if (At + 2 > bytes_.size()) return std::nullopt;
    const std::uint8_t a = bytes_[At];
    const std::uint8_t b = bytes_[At + 1];
    // The bytes 0x2A 0x00 give 42 in little-endian order and 0x2A00 in big-endian order.
    return little_endian_ ? std::uint32_t(a | b << 8) : std::uint32_t(a << 8 | b);
  }
  std::optional<std::uint32_t> Long(std::uint64_t At) const {
    // Little-endian stores the low word first, so the high word is read 2 bytes later.
    const auto high = Word(little_endian_ ? At + 2 : At);
    const auto low = Word(little_endian_ ? At : At + 2);
    if (!high || !low) return std::nullopt;
    return *high << 16 | *low;
  }

  std::span<const std::uint8_t> bytes_;
  bool little_endian_;
};

// Where pixel (X, Y) of a W x H picture goes in the upright one.
void UprightPosition(int Orientation, int X, int Y, int W, int H, int& UprightX, int& UprightY) {
  // With orientation 6 and W=4, H=3, the upright picture is 3 wide, and pixel (0,0) goes to (2,0):
  // the stored top row becomes its right column.
  switch (Orientation) {
    case 2:
      UprightX = W - 1 - X;
      UprightY = Y;
      break;
    case 3:
      UprightX = W - 1 - X;
      UprightY = H - 1 - Y;
      break;
    case 4:
      UprightX = X;
      UprightY = H - 1 - Y;
      break;
    case 5:
      UprightX = Y;
      UprightY = X;
      break;
    case 6:
      UprightX = H - 1 - Y;
      UprightY = X;
      break;
    case 7:
      UprightX = H - 1 - Y;
      UprightY = W - 1 - X;
      break;
    case 8:
      UprightX = Y;
      UprightY = W - 1 - X;
      break;
    // Orientation 1 and any unknown value keep each pixel where it is.
    default:
      UprightX = X;
      UprightY = Y;
      break;
  }
}

}  // namespace

int ExifOrientation(std::span<const std::uint8_t> Jpeg) {
  // Anything without the FF D8 start-of-image marker, or shorter than 4 bytes, counts as upright.
  if (Jpeg.size() < 4 || Jpeg[0] != kMarkerPrefix || Jpeg[1] != kStartOfImage) return kUprightOrientation;
  std::size_t at = 2;
  // at + 4 keeps the marker and both length bytes inside the data.
  for (int markers = 0; markers < kMaxMarkers && at + 4 <= Jpeg.size(); ++markers) {
    if (Jpeg[at] != kMarkerPrefix) return kUprightOrientation;
    const std::uint8_t marker = Jpeg[at + 1];
    // After a fill byte, the loop moves on by one, so the following FF is taken as the prefix.
    if (marker == kMarkerPrefix) {  // fill bytes
      ++at;
      continue;
    }
    if (marker == kStartOfScan || marker == kEndOfImage) return kUprightOrientation;
    // TEM and the restart markers stand alone, with no length after them.
    if (marker == kTem || (marker >= kFirstRestart && marker <= kLastRestart)) {
      at += 2;
      continue;
    }
    // The big-endian length counts its own two bytes but not the marker. The body therefore starts
    // at at + 4 and holds length - 2 bytes.
    const std::size_t length = std::size_t{Jpeg[at + 2]} << 8 | Jpeg[at + 3];
    // A length below 2 would give a body of negative size.
    if (length < 2 || at + 2 + length > Jpeg.size()) return kUprightOrientation;
    const std::span<const std::uint8_t> body = Jpeg.subspan(at + 4, length - 2);
    if (marker == kApp1 && body.size() >= sizeof kExifName &&
        std::memcmp(body.data(), kExifName, sizeof kExifName) == 0) {
      const std::optional<int> orientation = TTiff(body.subspan(sizeof kExifName)).Orientation();
      // Values outside 1 to 8 are read as upright.
      return orientation && *orientation >= kUprightOrientation && *orientation <= kMaxOrientation
                 ? *orientation
                 : kUprightOrientation;
    }
    // Only the first EXIF segment is ever read, since finding it returns at once.
    at += 2 + length;
  }
  return kUprightOrientation;
}

// Orientations 5 to 8 transpose the picture.
bool SwapsSides(int Orientation) { return Orientation >= 5 && Orientation <= kMaxOrientation; }

void ApplyOrientation(TBitmap& Bitmap, int Orientation) {
  if (Orientation <= kUprightOrientation || Orientation > kMaxOrientation || Bitmap.Empty()) return;
  const int bytes_per_pixel = Bitmap.BitsPerPixel() / 8;
  // Only 8 and 24 bits per pixel are turned; other depths stay as stored.
  if (bytes_per_pixel != 1 && bytes_per_pixel != 3) return;
  const int width = Bitmap.Width();
  const int height = Bitmap.Height();
  TBitmap upright;
  // The format and palette are copied so that 8-bit indices keep their colours.
  upright.SetPixelFormat(Bitmap.PixelFormat());
  upright.SetPalette(Bitmap.Palette());
  if (SwapsSides(Orientation)) {
    upright.SetSize(height, width);
  } else {
    upright.SetSize(width, height);
  }
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = Bitmap.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      int upright_x = 0;
      int upright_y = 0;
      UprightPosition(Orientation, x, y, width, height, upright_x, upright_y);
      std::memcpy(upright.ScanLine(upright_y) + std::ptrdiff_t{upright_x} * bytes_per_pixel,
                  row + std::ptrdiff_t{x} * bytes_per_pixel, static_cast<std::size_t>(bytes_per_pixel));
    }
  }
  Bitmap.TakeOver(upright);
}

}  // namespace dov
