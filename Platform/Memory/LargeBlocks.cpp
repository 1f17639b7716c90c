#include "Platform/Memory/LargeBlocks.h"

#include <sys/mman.h>

#include <cstdlib>

namespace Quarn::Platform::Memory {

void* AllocateLarge(size_t bytes) noexcept {
    if (bytes < kLargeBlockLeast) return std::malloc(bytes == 0 ? 1 : bytes);
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
    // Only advice: where the system has no huge pages to give, small ones back the block.
    madvise(block, bytes, MADV_HUGEPAGE);
#endif
    return block;
}

void FreeLarge(void* block, size_t bytes) noexcept {
    if (!block) return;
    if (bytes < kLargeBlockLeast) return std::free(block);
    munmap(block, bytes);
}

}  // namespace Quarn::Platform::Memory
