// Tells the picture library about the desktop it runs on: the screen's colour
// depth and dots per inch, and the system colours (clBtnFace, clWindowText,
// ...) from the desktop's palette. Icons keep the standard 32 by 32 size.
// Call once after the QGuiApplication exists.
#pragma once

namespace dov {

void AdoptDesktopSettings();

}  // namespace dov
