// Start-up and shutdown of the picture types that add themselves to the
// registry's four built-in ones. The order is the registry's order: the PNG
// codec's entry first (which also creates the registry), then "jpeg" and
// "jpg". Must run before any picture is loaded.
#pragma once

namespace dov {

class TPictureFormats {
 public:
  TPictureFormats();
  ~TPictureFormats();
  TPictureFormats(const TPictureFormats&) = delete;
  TPictureFormats& operator=(const TPictureFormats&) = delete;
};

}  // namespace dov
