#pragma once
// What the library's tests share: a fixture that starts the library with the standard
// routines, owning pointers that release, and a memory table that counts live blocks and
// can be told to fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "qxfs/QXFS.h"
#include "qxfs/QXFSHandles.h"
#include "qxfs/tests/SoupModel.h"

namespace qxfs_test {

class Started : public ::testing::Test {
protected:
    void SetUp() override { qxfs_startup(nullptr); }
    void TearDown() override { qxfs_shutdown(); }
};

template <class T>
using Ref = std::unique_ptr<T, qxfs_model::ReleaseObject>;

class ReleaseHandle {
public:
    template <class H>
    void operator()(H* handle) const {
        qxfs_release(handle);
    }
};
using PathRef = std::unique_ptr<QXFS_PRIVATE_PATH, ReleaseHandle>;
using StreamRef = std::unique_ptr<QXFS_PRIVATE_STRM, ReleaseHandle>;
using FSRef = std::unique_ptr<QXFS_PRIVATE_FS, ReleaseHandle>;

// The live blocks of the counting routines; while `failing` they give nothing.
struct CountingMemory {
    static inline long live = 0;
    static inline long calls = 0;
    static inline bool failing = false;

    static void* Allocate(size_t size) {
        ++calls;
        void* block = failing ? nullptr : std::malloc(size);
        live += block != nullptr;
        return block;
    }
    static void* AllocateZeroed(size_t count, size_t size) {
        ++calls;
        void* block = failing ? nullptr : std::calloc(count, size);
        live += block != nullptr;
        return block;
    }
    static void* Resize(void* block, size_t size) {
        ++calls;
        if (failing)
            return nullptr;
        void* grown = std::realloc(block, size);
        live += grown != nullptr && block == nullptr;
        return grown;
    }
    static void Free(void* block) {
        live -= block != nullptr;
        std::free(block);
    }
    static QXFSMemoryProcs* Table() {
        static QXFSMemoryProcs table = {Allocate, AllocateZeroed, Resize, Free};
        return &table;
    }
};

}  // namespace qxfs_test
