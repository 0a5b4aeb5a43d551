// TPomeliConfig: the photo stand's settings, read once from "pomeli.ini"
// when created and written back by Save. It only carries values between the
// file and its fields.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace dov {

class TIniFile;

class TPomeliConfig {
 public:
  // Binds the settings file (nothing is created) and reads every key; a
  // missing file, key or unreadable value gives the key's default.
  explicit TPomeliConfig(const std::string& FileName);
  ~TPomeliConfig();

  // Writes every field; a failure is shown to the user with ShowMessage and
  // goes no further.
  void Save();
  // Writes every field that can be stored, all in one replacement of the
  // file (a process ended half-way leaves the old file or the new one), first
  // making the file's folder when it is missing (private to the user).
  // Raises EIniFileError once when the file cannot be written or a value
  // cannot be stored; the other values are written all the same.
  void Write();

  std::unique_ptr<TIniFile> IniFile;
  std::string PictureFileName;
  std::int32_t Width = 200;
  std::int32_t Height = 200;
  std::int32_t Left = 300;
  std::int32_t Top = 100;
  bool BorderFrame = true;
  bool Tokei = false;
  std::int32_t Red = 0;
  std::int32_t Green = 0;
  std::int32_t Blue = 0;

  // Options beyond the classic stand: keys of the same section that are read
  // here and never written, so a key the user wrote stays as written. Without
  // them the stand behaves as it always did.
  // "Smoothing": pictures are scaled by averaging, not by nearest sample.
  bool Smoothing = false;
  // "AutoRotate": JPEG photos are turned upright by their EXIF orientation.
  bool AutoRotate = false;
  // "KeepAspect": the picture is drawn as large as fits, centred.
  bool KeepAspect = false;
  // "SlideFolder": the pictures of this folder are shown in turn, in name
  // order, each for "SlideSeconds" seconds (at least kMinSlideSeconds).
  std::string SlideFolder;
  std::int32_t SlideSeconds = kDefaultSlideSeconds;

  static constexpr std::int32_t kMinSlideSeconds = 5;
  static constexpr std::int32_t kDefaultSlideSeconds = 60;
};

// The one settings object of the program.
extern TPomeliConfig* Config;

}  // namespace dov
