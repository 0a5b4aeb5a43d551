// The message texts of the picture library and its tool, in one place.
#pragma once

#include <string>
#include <string_view>

namespace dov::Messages {

inline constexpr std::string_view kInvalidBitmap = "ビットマップイメージが不正です";
inline constexpr std::string_view kInvalidIcon = "アイコンイメージが不正です";
inline constexpr std::string_view kInvalidMetafile = "メタファイルが不正です";
inline constexpr std::string_view kReadError = "ストリームの読み込みエラー";
inline constexpr std::string_view kWriteError = "ストリームへの書き込みエラー";
inline constexpr std::string_view kCannotResize = "この画像の大きさは変更できません";
inline constexpr std::string_view kCannotSave = "この画像は保存できません";
inline constexpr std::string_view kReadOnlyStream = "読み取り専用のストリームです";
inline constexpr std::string_view kScanLineOutOfRange = "スキャンラインのインデックスが範囲外です";
inline constexpr std::string_view kEmptyPicture = "画像が空です";
inline constexpr std::string_view kOutOfMemory = "メモリが不足しています";

// "拡張子 .%s の画像形式は処理できません"
std::string UnknownExtension(std::string_view Extension);
// "ファイル %s は開けません"
std::string CannotOpenFile(std::string_view FileName);
// "ファイル %s を作成できません"
std::string CannotCreateFile(std::string_view FileName);
// "JPEG エラー #%d"
std::string JPEGError(int Code);
// "%s を %s に代入できません"
std::string CannotAssign(std::string_view SourceClass, std::string_view DestinationClass);
// "ビットマップが大きすぎます (%d x %d)"
std::string BitmapTooLarge(long long Width, long long Height);

}  // namespace dov::Messages
