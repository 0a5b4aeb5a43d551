#include "toolkit/Desktop.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>

#include "imaging/Screen.h"
#include "imaging/Types.h"

namespace dov {
namespace {

// The classic system colour indexes that have a counterpart in a palette.
enum TSystemColorIndex {
  COLOR_WINDOW = 5,
  COLOR_WINDOWTEXT = 8,
  COLOR_HIGHLIGHT = 13,
  COLOR_HIGHLIGHTTEXT = 14,
  COLOR_BTNFACE = 15,
  COLOR_BTNTEXT = 18,
};

TColor FromQColor(const QColor& Color) { return RGBColor(Color.red(), Color.green(), Color.blue()); }

TColor ResolveFromPalette(TColor SystemColor) {
  const QPalette palette = QGuiApplication::palette();
  switch (SystemColor & 0xFF) {
    case COLOR_WINDOW:
      return FromQColor(palette.color(QPalette::Base));
    case COLOR_WINDOWTEXT:
      return FromQColor(palette.color(QPalette::WindowText));
    case COLOR_HIGHLIGHT:
      return FromQColor(palette.color(QPalette::Highlight));
    case COLOR_HIGHLIGHTTEXT:
      return FromQColor(palette.color(QPalette::HighlightedText));
    case COLOR_BTNFACE:
      return FromQColor(palette.color(QPalette::Button));
    case COLOR_BTNTEXT:
      return FromQColor(palette.color(QPalette::ButtonText));
    default:
      return FromQColor(palette.color(QPalette::WindowText));
  }
}

}  // namespace

void AdoptDesktopSettings() {
  // A true-colour screen counts as 32 bits per pixel, as it does on the
  // classic desktop, whatever padding the window system reports (X11 says 24).
  constexpr int kTrueColorBits = 24, kTrueColorScreenBits = 32;
  TScreenInfo info;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    info.BitsPerPixel = screen->depth() >= kTrueColorBits ? kTrueColorScreenBits : screen->depth();
    info.PixelsPerInch = qRound(screen->logicalDotsPerInch());
  }
  SetScreenInfo(info);
  SetSystemColorResolver(ResolveFromPalette);
}

}  // namespace dov
