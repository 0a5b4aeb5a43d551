#include "imaging/PictureFormats.h"

#include "imaging/Picture.h"
#include "imaging/jpeg/JPEG.h"
#include "imaging/png/GLDPNG.h"

namespace dov {

TPictureFormats::TPictureFormats() {
  FileFormats();  // the built-in types come first
  InitializeGLDPNGUnit();
  InitializeJPEGUnit();
}

TPictureFormats::~TPictureFormats() {
  FinalizeJPEGUnit();
  FinalizeGLDPNGUnit();
}

}  // namespace dov
