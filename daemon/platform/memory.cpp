#include "platform/memory.h"

#include <malloc.h>

namespace murvel::platform {

namespace {
// Fixed, so that the allocator does not raise it after freeing a large block and keep later ones.
constexpr int kLargeBlock = 256 << 10;
}  // namespace

void returnLargeBlocksToSystem() { mallopt(M_MMAP_THRESHOLD, kLargeBlock); }

void releaseFreeMemory() { malloc_trim(0); }

}  // namespace murvel::platform
