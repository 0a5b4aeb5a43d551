// Tells the picture library about the desktop it runs on: the screen's colour
// depth and dots per inch, the standard icon size and the system colours
// (clBtnFace, clWindowText, ...) from the desktop's palette. Call once after
// the QGuiApplication exists.
#pragma once

namespace dov {

void AdoptDesktopSettings();

}  // namespace dov
