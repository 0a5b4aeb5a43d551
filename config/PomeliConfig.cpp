#include "config/PomeliConfig.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "imaging/Errors.h"
#include "toolkit/Forms.h"
#include "toolkit/IniFile.h"

namespace dov {

TPomeliConfig* Config = nullptr;

namespace {

constexpr const char* kSection = "POMELI";
constexpr const char* kPictureFileNameKey = "PictureFileName";
constexpr const char* kWidthKey = "width";
constexpr const char* kHeightKey = "height";
constexpr const char* kLeftKey = "left";
constexpr const char* kTopKey = "top";
constexpr const char* kBorderFrameKey = "BorderFrame";
constexpr const char* kTokeiKey = "Tokei";
constexpr const char* kRedKey = "cRed";
constexpr const char* kGreenKey = "cGre";
constexpr const char* kBlueKey = "cBlu";
constexpr const char* kSmoothingKey = "Smoothing";
constexpr const char* kAutoRotateKey = "AutoRotate";
constexpr const char* kKeepAspectKey = "KeepAspect";
constexpr const char* kSlideFolderKey = "SlideFolder";
constexpr const char* kSlideSecondsKey = "SlideSeconds";

constexpr std::int32_t kDefaultWidth = 200;
constexpr std::int32_t kDefaultHeight = 200;
constexpr std::int32_t kDefaultLeft = 300;
constexpr std::int32_t kDefaultTop = 100;
constexpr bool kDefaultBorderFrame = true;
constexpr bool kDefaultTokei = false;
constexpr std::int32_t kDefaultColorPart = 0;

// A folder made for the settings is the user's alone, as the XDG base
// directories ask of the configuration folder.
constexpr mode_t kNewFolderMode = 0700;

constexpr const char* kLineBreak = "\r\n";
constexpr const char* kErrorOpening = "あ～なんかエラーでちゃったー。でも、まぁ気にしないで♪";
constexpr const char* kErrorDetailBefore = "エラー内容は 『 ";
constexpr const char* kErrorDetailAfter = " 』 だよ。";
constexpr const char* kErrorClosing = "たいしたことなさそうだけど、次は気をつけてね♪";
constexpr const char* kUnknownErrorClosing = "どんなエラーかわからないけどたいしたことなさそうだし♪";

// The text shown for a failed save: with the failure's message when it has
// one (Error), without otherwise.
std::string SaveFailureText(const Exception* Error) {
  if (Error == nullptr) return std::string(kErrorOpening) + kLineBreak + kUnknownErrorClosing;
  return std::string(kErrorOpening) + kLineBreak + kErrorDetailBefore + Error->Message() + kErrorDetailAfter +
         kLineBreak + kErrorClosing;
}

// The settings are saved while the program ends; a message box that cannot
// be shown must not stop that.
void ReportSaveFailure(const Exception* Error) noexcept {
  try {
    ShowMessage(SaveFailureText(Error));
  } catch (...) {
  }
}

// Makes the missing folders on the way to FileName (the user's configuration
// folder before the first save). A folder that cannot be made is passed
// over: the write then fails and says so.
void MakeFolderOf(const std::string& FileName) {
  const std::filesystem::path folder = std::filesystem::path(FileName).parent_path();
  std::error_code ignored;
  if (folder.empty() || std::filesystem::is_directory(folder, ignored)) return;
  std::filesystem::path partial;
  for (const std::filesystem::path& part : folder) {
    partial /= part;
    ::mkdir(partial.c_str(), kNewFolderMode);
  }
}

}  // namespace

TPomeliConfig::TPomeliConfig(const std::string& FileName) : IniFile(std::make_unique<TIniFile>(FileName)) {
  PictureFileName = IniFile->ReadString(kSection, kPictureFileNameKey, std::string());
  Width = IniFile->ReadInteger(kSection, kWidthKey, kDefaultWidth);
  Height = IniFile->ReadInteger(kSection, kHeightKey, kDefaultHeight);
  Left = IniFile->ReadInteger(kSection, kLeftKey, kDefaultLeft);
  Top = IniFile->ReadInteger(kSection, kTopKey, kDefaultTop);
  BorderFrame = IniFile->ReadBool(kSection, kBorderFrameKey, kDefaultBorderFrame);
  Tokei = IniFile->ReadBool(kSection, kTokeiKey, kDefaultTokei);
  Red = IniFile->ReadInteger(kSection, kRedKey, kDefaultColorPart);
  Green = IniFile->ReadInteger(kSection, kGreenKey, kDefaultColorPart);
  Blue = IniFile->ReadInteger(kSection, kBlueKey, kDefaultColorPart);

  Smoothing = IniFile->ReadBool(kSection, kSmoothingKey, false);
  AutoRotate = IniFile->ReadBool(kSection, kAutoRotateKey, false);
  KeepAspect = IniFile->ReadBool(kSection, kKeepAspectKey, false);
  SlideFolder = IniFile->ReadString(kSection, kSlideFolderKey, std::string());
  SlideSeconds = std::max(IniFile->ReadInteger(kSection, kSlideSecondsKey, kDefaultSlideSeconds), kMinSlideSeconds);
}

TPomeliConfig::~TPomeliConfig() = default;

void TPomeliConfig::Write() {
  MakeFolderOf(IniFile->FileName());
  TIniFileUpdate update(*IniFile);
  update.WriteString(kSection, kPictureFileNameKey, PictureFileName);
  update.WriteInteger(kSection, kWidthKey, Width);
  update.WriteInteger(kSection, kHeightKey, Height);
  update.WriteInteger(kSection, kLeftKey, Left);
  update.WriteInteger(kSection, kTopKey, Top);
  update.WriteBool(kSection, kBorderFrameKey, BorderFrame);
  update.WriteBool(kSection, kTokeiKey, Tokei);
  update.WriteInteger(kSection, kRedKey, Red);
  update.WriteInteger(kSection, kGreenKey, Green);
  update.WriteInteger(kSection, kBlueKey, Blue);
  update.Commit();
}

void TPomeliConfig::Save() {
  try {
    Write();
  } catch (const Exception& error) {
    ReportSaveFailure(&error);
  } catch (...) {
    ReportSaveFailure(nullptr);
  }
}

}  // namespace dov
