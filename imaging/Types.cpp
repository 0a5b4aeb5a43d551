#include "imaging/Types.h"

#include <utility>

namespace dov {
namespace {

// The classic desktop scheme, used until a toolkit reports the real one.
TColor ClassicSystemColor(TColor SystemColor) {
  switch (SystemColor) {
    case clWindowText:
      return clBlack;
    case clBtnFace:
      return RGBColor(0xC0, 0xC0, 0xC0);
    default:
      return clBlack;
  }
}

TSystemColorResolver& Resolver() {
  static TSystemColorResolver resolver = ClassicSystemColor;
  return resolver;
}

}  // namespace

TColor ColorToRGB(TColor Color) { return IsSystemColor(Color) ? Resolver()(Color) : Color; }

void SetSystemColorResolver(TSystemColorResolver NewResolver) {
  Resolver() = NewResolver ? std::move(NewResolver) : TSystemColorResolver(ClassicSystemColor);
}

}  // namespace dov
