#pragma once
namespace dov {
// Resolves clBtnFace, clWindowText and the other system colours from the
// running desktop's palette. Call once a QGuiApplication exists.
void InstallSystemColors();
}  // namespace dov
