// Large blocks of memory in huge pages: a block the size of a photo is
// faulted in 2 MiB at a time instead of 4 KiB.
#pragma once

#include <cstddef>

namespace dov {

// The size of a huge page.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Asks for huge pages over the whole huge pages inside the block; a hint
// that only helps before anything in them is written (pages written already
// stay as they are).
void AdviseHugePages(void* Start, std::size_t Bytes);

}  // namespace dov
