#pragma once
// Room for large working arrays (a bulk build's entries, its sort's scratch, its tables),
// mapped apart and backed by huge pages where the system gives them: such arrays are
// filled once and read in any order, and with small pages their first touches and the
// lookups of their pages cost a good share of the work on them. Smaller requests are
// ordinary heap blocks. Large blocks given back are kept for a while (up to some hundreds
// of megabytes) for the next requests of their size; any thread may ask and give back.

#include <cstddef>
#include <new>

namespace Quarn::Platform::Memory {

// Requests of at least this many bytes are mapped apart.
constexpr size_t kLargeBlockLeast = size_t(2) << 20;

// bytes of room, or null when none could be had; FreeLarge gives it back with the same
// size. A large block's bytes are not cleared: they may be those of a block given back.
void* AllocateLarge(size_t bytes) noexcept;
void FreeLarge(void* block, size_t bytes) noexcept;

// An allocator for standard containers of such arrays.
template <class T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
        void* block = AllocateLarge(n * sizeof(T));
        if (!block) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, size_t n) noexcept { FreeLarge(block, n * sizeof(T)); }
    template <class U>
    bool operator==(const LargeAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace Quarn::Platform::Memory
