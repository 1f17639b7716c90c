#pragma once
// The base of every object of the virtual file system: a plain reference count, the last
// error number of the object, and class-level allocation through the memory routines the
// library was started with (one thread at a time; counts are not atomic).
#include <cstddef>
#include <cstdint>

// The four memory routines, replaced as a group; a null member stands for the standard one.
struct QXFSMemoryProcs {
    void* (*allocateProc)(size_t size);
    void* (*allocateZeroedProc)(size_t count, size_t size);
    void* (*resizeProc)(void* block, size_t size);
    void (*freeProc)(void* block);
};

// Installs the table (null: the standard routines).
void QXFSInstallMallocProcs(QXFSMemoryProcs* procs);

namespace qxfs_imp {

// The installed routines. Before the first start-up none is installed: the allocating
// ones give null, so no object can be made, and freeing does nothing.
void* QXFSAllocate(size_t size);
void* QXFSAllocateZeroed(size_t count, size_t size);
void* QXFSResize(void* block, size_t size);
void QXFSFree(void* block);

class QXFSObject {
public:
    QXFSObject() = default;
    QXFSObject(const QXFSObject&) = delete;
    QXFSObject& operator=(const QXFSObject&) = delete;

    virtual ~QXFSObject() = default;
    virtual void Retain() { ++fRetainCount; }
    virtual void Release() {
        if (--fRetainCount == 0)
            delete this;
    }
    virtual int32_t GetRetainCount() const { return fRetainCount; }

    int32_t GetLastError() const { return fLastError; }
    void SetLastError(int32_t error) { fLastError = error; }

    // Throws std::bad_alloc when the allocate routine gives nothing.
    static void* operator new(size_t size);
    static void operator delete(void* block) noexcept;

private:
    int32_t fRetainCount = 1;
    int32_t fLastError = 0;
};

// Releases an object when the pointer is not null.
inline void QXFSReleaseObject(QXFSObject* object) {
    if (object)
        object->Release();
}

}  // namespace qxfs_imp
