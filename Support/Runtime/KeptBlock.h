#pragma once
// The memory of one object of T kept by each thread for its next one, rather than given
// back to the allocator each time: for objects made and dropped for a few operations each
// (a reader's or a writer's state). T's class operator new and delete hand over to New and
// Delete; memory freed on another thread is kept by that thread.

#include <cstddef>
#include <new>
#include <utility>

namespace Quarn {

template <class T>
class KeptBlock {
public:
    static void* New(std::size_t size) {
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
        if (size == sizeof(T) && tKept.mMemory) return std::exchange(tKept.mMemory, nullptr);
        return ::operator new(size);
    }
    static void Delete(void* memory, std::size_t size) {
        if (memory && size == sizeof(T) && !tKept.mMemory) {
            tKept.mMemory = memory;
            return;
        }
        ::operator delete(memory);
    }

private:
    struct Kept {
        void* mMemory = nullptr;
        ~Kept() { ::operator delete(mMemory); }
    };
    static inline thread_local Kept tKept;
};

}  // namespace Quarn
