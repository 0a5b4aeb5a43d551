/*
 * Builds the message texts that take values by joining them into their Japanese sentences; numbers
 * are written with std::to_string.
 */
#include "imaging/Messages.h"

namespace dov::Messages {

std::string UnknownExtension(std::string_view Extension) {
  return "拡張子 ." + std::string(Extension) + " の画像形式は処理できません";
}

std::string CannotOpenFile(std::string_view FileName) { return "ファイル " + std::string(FileName) + " は開けません"; }

std::string CannotCreateFile(std::string_view FileName) {
  return "ファイル " + std::string(FileName) + " を作成できません";
}

std::string JPEGError(int Code) { return "JPEG エラー #" + std::to_string(Code); }

// The source class comes first and the destination second, as TGraphic::Assign passes them.
std::string CannotAssign(std::string_view SourceClass, std::string_view DestinationClass) {
  return std::string(SourceClass) + " を " + std::string(DestinationClass) + " に代入できません";
}

// BitmapTooLarge(70000, 3) ends in "(70000 x 3)".
std::string BitmapTooLarge(long long Width, long long Height) {
  return "ビットマップが大きすぎます (" + std::to_string(Width) + " x " + std::to_string(Height) + ")";
}

}  // namespace dov::Messages
