#include "imaging/PictureFormats.h"

#include "imaging/JPEG.h"
#include "imaging/Picture.h"

namespace dov {

TPictureFormats::TPictureFormats() {
  FileFormats();  // the PNG codec registers here, before the JPEG type
  InitializeJPEGUnit();
}

TPictureFormats::~TPictureFormats() { FinalizeJPEGUnit(); }

}  // namespace dov
