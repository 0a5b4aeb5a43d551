// Shared value types of the picture library: colours, points, rectangles and
// the root object every picture, stream and canvas derives from.
#pragma once

#include <cstdint>
#include <functional>

namespace dov {

// A colour: red in the low byte, then green, then blue, top byte 0.
// Inside the picture formats 0x01000000 + index names a palette entry and -1
// means "no colour". Values with the top bit set name a system colour that
// the toolkit resolves (ColorToRGB).
using TColor = std::int32_t;

inline constexpr TColor clNone = -1;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clSystemColor = static_cast<TColor>(0x80000000u);
inline constexpr TColor clWindowText = clSystemColor | 8;
inline constexpr TColor clBtnFace = clSystemColor | 15;
inline constexpr TColor kPaletteIndexColor = 0x01000000;

constexpr TColor RGBColor(int Red, int Green, int Blue) {
  return TColor(Red & 0xFF) | TColor(Green & 0xFF) << 8 | TColor(Blue & 0xFF) << 16;
}
constexpr int GetRValue(TColor Color) { return Color & 0xFF; }
constexpr int GetGValue(TColor Color) { return (Color >> 8) & 0xFF; }
constexpr int GetBValue(TColor Color) { return (Color >> 16) & 0xFF; }
constexpr bool IsSystemColor(TColor Color) { return (Color & clSystemColor) != 0 && Color != clNone; }
constexpr bool IsPaletteIndexColor(TColor Color) {
  return (static_cast<std::uint32_t>(Color) & 0xFF000000u) == 0x01000000u;
}

// Resolves a system colour to its red-green-blue value; other colours pass
// unchanged. The toolkit installs the resolver of the running desktop; until
// then the classic desktop colours are used.
using TSystemColorResolver = std::function<TColor(TColor SystemColor)>;
TColor ColorToRGB(TColor Color);
void SetSystemColorResolver(TSystemColorResolver Resolver);

struct TPoint {
  std::int32_t X = 0;
  std::int32_t Y = 0;
  friend bool operator==(TPoint, TPoint) = default;
};

struct TRect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;
  constexpr std::int32_t Width() const { return Right - Left; }
  constexpr std::int32_t Height() const { return Bottom - Top; }
  constexpr bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  friend bool operator==(TRect, TRect) = default;
};

constexpr TRect Rect(std::int32_t Left, std::int32_t Top, std::int32_t Right, std::int32_t Bottom) {
  return TRect{Left, Top, Right, Bottom};
}

// The root of the class tree; ClassName is what error reports and the
// picture tool show.
class TObject {
 public:
  virtual ~TObject() = default;
  virtual const char* ClassName() const = 0;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

}  // namespace dov
