/*
 * Covers the picture registry and loading through TPicture. A TFileFormatsList starts with four
 * built-in types, and a TPictureFormats object adds the codec types to the shared FileFormats()
 * for as long as it lives. FindPictureClass matches extensions without regard to case, newest
 * entry first. LoadPictureFile picks the class from the file name's extension and replaces the
 * held graphic only after a load succeeds.
 */
#include <gtest/gtest.h>

#include "imaging/Errors.h"
#include "imaging/Picture.h"
#include "imaging/PictureFormats.h"
#include "imaging/jpeg/JPEG.h"
#include "imaging/metafile/Metafile.h"
#include "tests/support/MetafileBuilder.h"
#include "tests/support/TestSupport.h"

namespace dov {
namespace {

std::vector<std::string> Extensions(const TFileFormatsList& List) {
  std::vector<std::string> extensions;
  for (const TFileFormat& entry : List.Entries()) extensions.push_back(entry.Extension);
  return extensions;
}

TEST(PictureRegistry, HoldsTheBuiltInTypesThenTheCodecsInOrder) {
  const TFileFormatsList fresh;
  ASSERT_EQ(Extensions(fresh), (std::vector<std::string>{"wmf", "emf", "ico", "bmp"}));
  EXPECT_EQ(fresh.Entries()[0].Description, "メタファイル");
  EXPECT_EQ(fresh.Entries()[1].Description, "エンハンス メタファイル");
  EXPECT_EQ(fresh.Entries()[2].Description, "アイコン");
  EXPECT_EQ(fresh.Entries()[3].Description, "ビットマップ");

  {
    TPictureFormats formats;
    TPictureFormats again;  // starting twice registers once
    // Codec entries follow the built-ins in registration order and the second TPictureFormats adds
    // nothing; once both leave scope the shared list is back to the four built-ins.
    ASSERT_EQ(Extensions(FileFormats()), (std::vector<std::string>{"wmf", "emf", "ico", "bmp", "png", "jpeg", "jpg"}));
    EXPECT_EQ(FileFormats().Entries()[4].Description, "PNG Format");
    EXPECT_EQ(FileFormats().Entries()[6].Description, "JPEG イメージファイル");
    EXPECT_EQ(FileFormats().FindPictureClass("JPG"), GraphicClassOf<TJPEGImage>());
  }
  EXPECT_EQ(Extensions(FileFormats()), (std::vector<std::string>{"wmf", "emf", "ico", "bmp"}));
}

TEST(PictureRegistry, LooksUpWithoutCaseFromTheNewestEntry) {
  TFileFormatsList list;
  // The extension is stored lowercased, and the later "wmf" shadows the built-in one until its
  // class is unregistered, which drops both of that class's entries and uncovers the built-in
  // again.
  list.RegisterPictureType("PNG", "PNG Format", GraphicClassOf<TJPEGImage>());
  list.RegisterPictureType("wmf", "later", GraphicClassOf<TJPEGImage>());
  EXPECT_EQ(list.Entries().back().Extension, "wmf");
  EXPECT_EQ(list.Entries()[4].Extension, "png");
  EXPECT_EQ(list.FindPictureClass("Png"), GraphicClassOf<TJPEGImage>());
  EXPECT_EQ(list.FindPictureClass("WMF"), GraphicClassOf<TJPEGImage>());
  EXPECT_EQ(list.FindPictureClass(""), nullptr);
  EXPECT_EQ(list.FindPictureClass("gif"), nullptr);

  list.UnregisterGraphicClass(GraphicClassOf<TJPEGImage>());
  EXPECT_EQ(list.FindPictureClass("wmf"), GraphicClassOf<TMetafile>());
  EXPECT_EQ(list.FindPictureClass("png"), nullptr);
}

TEST(PictureRegistry, ExtensionIsTheTextAfterTheLastDotOfTheName) {
  // Only the last path segment counts, whether split by slash or backslash: a dot in a folder name
  // gives no extension, and a trailing dot gives an empty one.
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\pics\\PHOTO.JPG", "JPG"},
      {"a.tar.gz", "gz"},
      {"C:\\pics.d\\photo", ""},
      {"/home/me/pics.d/photo", ""},
      {"name.", ""},
      {"photo", ""},
      {"写真.bmp", "bmp"},
      {"/tmp/.hidden.Jpeg", "Jpeg"},
      {"D:photo.ico", "ico"},
  };
  for (const auto& [name, extension] : cases) EXPECT_EQ(ExtractPictureExtension(name), extension) << name;
}

class PictureLoading : public ::testing::Test {
 protected:
  // Reduces each outcome to one string, the exception's class name and message or "loaded", so a
  // test compares a single value.
  std::string Expect(const std::string& FileName) {
    try {
      picture_.LoadPictureFile(FileName);
    } catch (const Exception& error) {
      return std::string(error.ClassName()) + ": " + error.Message();
    }
    return "loaded";
  }

  // Declared first, so the codec types are registered before picture_ is built and stay registered
  // until after it is destroyed.
  TPictureFormats formats_;
  test::TempDir dir_;
  TPicture picture_;
};

TEST_F(PictureLoading, RefusesUnknownTypesAndMissingFilesWithTheirTexts) {
  EXPECT_EQ(Expect(dir_.Write("a.tar.gz", {1})), "EInvalidGraphic: 拡張子 .gz の画像形式は処理できません");
  // A name with no extension and one ending in a dot both report the extension as a bare dot;
  // otherwise the extension keeps its case.
  EXPECT_EQ(Expect(dir_.Write("photo", {1})), "EInvalidGraphic: 拡張子 . の画像形式は処理できません");
  EXPECT_EQ(Expect(dir_.Write("photo.", {1})), "EInvalidGraphic: 拡張子 . の画像形式は処理できません");
  EXPECT_EQ(Expect(dir_.Write("photo.GIF", {1})), "EInvalidGraphic: 拡張子 .GIF の画像形式は処理できません");
  const std::string missing = (dir_.Path() / "gone.WMF").string();
  // .WMF is a known type, so this failure comes from opening the file, and the picture still holds
  // nothing.
  EXPECT_EQ(Expect(missing), "EFOpenError: ファイル " + missing + " は開けません");
  EXPECT_EQ(picture_.Graphic(), nullptr);
}

TEST_F(PictureLoading, HoldsTheNewPictureOnlyWhenItLoads) {
  int changes = 0;
  picture_.OnChange = [&changes](TObject*) { ++changes; };
  ASSERT_EQ(Expect(dir_.Write("first.WMF", test::PlaceableMetafile(0, 0, 96, 48, 96))), "loaded");
  TGraphic* first = picture_.Graphic();
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->ClassName(), "TMetafile");
  EXPECT_EQ(changes, 1);

  // A broken file of a known type throws that codec's own error, keeps the earlier graphic and
  // fires no change.
  EXPECT_EQ(Expect(dir_.Write("broken.wmf", {1, 2, 3, 4})), "EInvalidGraphic: メタファイルが不正です");
  EXPECT_TRUE(Expect(dir_.Write("broken.jpg", {'n', 'o', 't'})).starts_with("EJPEG: JPEG エラー #"));
  EXPECT_EQ(picture_.Graphic(), first);
  EXPECT_EQ(changes, 1);

  // The .emf name holds a placeable metafile and still loads, replacing the first graphic and
  // firing one more change.
  ASSERT_EQ(Expect(dir_.Write("second.emf", test::PlaceableMetafile(0, 0, 192, 96, 96))), "loaded");
  EXPECT_NE(picture_.Graphic(), first);
  EXPECT_EQ(picture_.Width(), 192);
  EXPECT_EQ(changes, 2);
}

TEST_F(PictureLoading, TakingOverAPictureMovesItWithItsEvents) {
  ASSERT_EQ(Expect(dir_.Write("taken.wmf", test::PlaceableMetafile(0, 0, 96, 48, 96))), "loaded");
  TGraphic* graphic = picture_.Graphic();
  int source_changes = 0;
  picture_.OnChange = [&source_changes](TObject*) { ++source_changes; };
  TPicture holder;
  int changes = 0;
  int progress = 0;
  holder.OnChange = [&changes](TObject*) { ++changes; };
  holder.OnProgress = [&progress](TObject*, TProgressStage, std::uint8_t, bool, const TRect&, const std::string&) {
    ++progress;
  };
  // TakeOver moves the graphic and fires the holder's OnChange once; afterwards the graphic's
  // change and progress events reach only the holder's handlers, never the old picture's.
  holder.TakeOver(picture_);
  EXPECT_EQ(holder.Graphic(), graphic);
  EXPECT_EQ(picture_.Graphic(), nullptr);
  EXPECT_EQ(changes, 1);
  graphic->SetWidth(50);  // the picture's own changes and progress reach its new holder only
  graphic->OnProgress(graphic, TProgressStage::psRunning, 50, false, TRect{}, "");
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(progress, 1);
  EXPECT_EQ(source_changes, 0);
  // Taking over from a picture that holds nothing leaves the holder's graphic in place.
  holder.TakeOver(picture_);  // nothing to take
  EXPECT_EQ(holder.Graphic(), graphic);
}

}  // namespace
}  // namespace dov
