/*
 * Fills a registry with the built-in types and brackets the lifetime of the PNG and JPEG units
 * around the shared registry.
 */
#include "imaging/PictureFormats.h"

#include "imaging/Bitmap.h"
#include "imaging/Picture.h"
#include "imaging/bmp_ico/Icon.h"
#include "imaging/jpeg/JPEG.h"
#include "imaging/metafile/Metafile.h"
#include "imaging/png/GLDPNG.h"

namespace dov {

void RegisterBuiltInPictureTypes(TFileFormatsList& Registry) {
  Registry.RegisterPictureType("wmf", "メタファイル", GraphicClassOf<TMetafile>());
  Registry.RegisterPictureType("emf", "エンハンス メタファイル", GraphicClassOf<TMetafile>());
  Registry.RegisterPictureType("ico", "アイコン", GraphicClassOf<TIcon>());
  Registry.RegisterPictureType("bmp", "ビットマップ", GraphicClassOf<TBitmap>());
}

TPictureFormats::TPictureFormats() {
  // Forces the shared registry into being before the units add their entries.
  FileFormats();  // the built-in types come first
  InitializeGLDPNGUnit();
  InitializeJPEGUnit();
}

TPictureFormats::~TPictureFormats() {
  // Shut down in the reverse order of start-up.
  FinalizeJPEGUnit();
  FinalizeGLDPNGUnit();
}

}  // namespace dov
