/*
 * Advises huge pages only over the 2 MiB-aligned pages wholly inside the block.
 */
#include "imaging/HugePages.h"

#include <sys/mman.h>

#include <cstdint>

namespace dov {

void AdviseHugePages(void* Start, std::size_t Bytes) {
  const auto first = reinterpret_cast<std::uintptr_t>(Start);
  // Start 0x100000 with 4 MiB gives begin 0x200000 and end 0x400000: one huge page.
  const std::uintptr_t begin = (first + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const std::uintptr_t end = (first + Bytes) & ~(kHugePageBytes - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace dov
