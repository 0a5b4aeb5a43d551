#include "imaging/PictureFormats.h"

#include "imaging/GLDPNG.h"
#include "imaging/JPEG.h"
#include "imaging/Picture.h"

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
