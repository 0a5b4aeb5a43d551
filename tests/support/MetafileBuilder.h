// Bytes of small metafiles for tests.
#pragma once

#include <cstdint>
#include <vector>

namespace dov::test {

// A placeable old-style metafile whose box is (Left, Top)-(Right, Bottom) in
// units of Inch per inch, with a correct checksum unless BadChecksum.
std::vector<std::uint8_t> PlaceableMetafile(int Left, int Top, int Right, int Bottom, int Inch,
                                            bool BadChecksum = false);

// An enhanced metafile of Size bytes (header record plus end record) whose
// frame is (Left, Top)-(Right, Bottom) in hundredths of a millimetre. The
// header says DeclaredSize bytes when it is not 0.
std::vector<std::uint8_t> EnhancedMetafile(int Left, int Top, int Right, int Bottom, std::uint32_t DeclaredSize = 0);

}  // namespace dov::test
