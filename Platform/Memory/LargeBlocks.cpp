#include "Platform/Memory/LargeBlocks.h"

#include <sys/mman.h>

#include <cstdlib>
#include <mutex>

namespace Quarn::Platform::Memory {

namespace {

// Blocks given back are kept for the next requests of the same size, up to kMostKept
// bytes: a build run again (a sort of the same set, as the user sorts it again) then finds
// its room mapped and touched already, where a fresh mapping has every page of it cleared
// and faulted in once more.
constexpr size_t kKeptBlocks = 32;
constexpr size_t kMostKept = size_t(512) << 20;

struct Kept {
    void* mBlock = nullptr;
    size_t mBytes = 0;
};

// Never destroyed: blocks are given back as the process ends too, by objects that outlive
// the statics of this file.
std::mutex& KeptMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}
Kept sKept[kKeptBlocks];  // guarded by KeptMutex
size_t sKeptBytes = 0;

// Mapped in whole huge pages, so that a block's size tells the mapping's.
size_t Mapped(size_t bytes) { return (bytes + kLargeBlockLeast - 1) & ~(kLargeBlockLeast - 1); }

}  // namespace

void* AllocateLarge(size_t bytes) noexcept {
    if (bytes < kLargeBlockLeast) return std::malloc(bytes == 0 ? 1 : bytes);
    if (bytes > size_t(-1) - kLargeBlockLeast) return nullptr;
    const size_t mapped = Mapped(bytes);
    {
        std::lock_guard<std::mutex> hold(KeptMutex());
        for (Kept& kept : sKept)
            if (kept.mBlock && kept.mBytes == mapped) {
                void* block = kept.mBlock;
                kept = Kept();
                sKeptBytes -= mapped;
                return block;
            }
    }
    void* block = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
    // Only advice: where the system has no huge pages to give, small ones back the block.
    madvise(block, mapped, MADV_HUGEPAGE);
#endif
    return block;
}

void FreeLarge(void* block, size_t bytes) noexcept {
    if (!block) return;
    if (bytes < kLargeBlockLeast) return std::free(block);
    const size_t mapped = Mapped(bytes);
    {
        std::lock_guard<std::mutex> hold(KeptMutex());
        if (sKeptBytes + mapped <= kMostKept)
            for (Kept& kept : sKept)
                if (!kept.mBlock) {
                    kept = {block, mapped};
                    sKeptBytes += mapped;
                    return;
                }
    }
    munmap(block, mapped);
}

}  // namespace Quarn::Platform::Memory
