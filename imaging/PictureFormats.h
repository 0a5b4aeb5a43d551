// The list of every picture type the program knows, and the one place of
// the core that names the picture types of the subsystem folders: the
// registry's four built-in types, and the start-up and shutdown of the types
// that add themselves to them. The order is the registry's order: the
// built-in ones, then the PNG codec's entry (which also creates the
// registry), then "jpeg" and "jpg". Must run before any picture is loaded.
#pragma once

namespace dov {

class TFileFormatsList;

// Enters the built-in types in their order: wmf, emf, ico, bmp. Every new
// registry starts with them.
void RegisterBuiltInPictureTypes(TFileFormatsList& Registry);

class TPictureFormats {
 public:
  TPictureFormats();
  ~TPictureFormats();
  TPictureFormats(const TPictureFormats&) = delete;
  TPictureFormats& operator=(const TPictureFormats&) = delete;
};

}  // namespace dov
