/*
 * Routes the library's raw memory calls and the creation and deletion of its objects through one
 * replaceable table of procedures. Until that table is installed, allocations give null and frees
 * do nothing.
 */
#include "qxfs/QXFSObject.h"

#include <cstdlib>
#include <new>

namespace {

// Null until the first start-up installs a table.
QXFSMemoryProcs sMemoryProcs = {nullptr, nullptr, nullptr, nullptr};

}  // namespace

// Each missing entry falls back to the C library by itself. Blocks pass from one procedure to
// another, so a host that supplies its own allocator must supply matching resize and free
// procedures.
void QXFSInstallMallocProcs(QXFSMemoryProcs* procs) {
    sMemoryProcs.allocateProc = procs && procs->allocateProc ? procs->allocateProc : std::malloc;
    sMemoryProcs.allocateZeroedProc = procs && procs->allocateZeroedProc ? procs->allocateZeroedProc : std::calloc;
    sMemoryProcs.resizeProc = procs && procs->resizeProc ? procs->resizeProc : std::realloc;
    sMemoryProcs.freeProc = procs && procs->freeProc ? procs->freeProc : std::free;
}

namespace qxfs_imp {

void* QXFSAllocate(size_t size) { return sMemoryProcs.allocateProc ? sMemoryProcs.allocateProc(size) : nullptr; }

void* QXFSAllocateZeroed(size_t count, size_t size) {
    return sMemoryProcs.allocateZeroedProc ? sMemoryProcs.allocateZeroedProc(count, size) : nullptr;
}

void* QXFSResize(void* block, size_t size) {
    return sMemoryProcs.resizeProc ? sMemoryProcs.resizeProc(block, size) : nullptr;
}

void QXFSFree(void* block) {
    if (block && sMemoryProcs.freeProc)
        sMemoryProcs.freeProc(block);
}

void* QXFSObject::operator new(size_t size) {
    void* block = QXFSAllocate(size);
    // Throws instead of returning null, which is what the `bad_alloc` handlers of the plain
    // functions rely on.
    if (!block)
        throw std::bad_alloc();
    return block;
}

void QXFSObject::operator delete(void* block) noexcept { QXFSFree(block); }

}  // namespace qxfs_imp
