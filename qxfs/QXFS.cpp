// The registry of file-system factories, start-up and shut-down, and the plain functions.
// The plain functions are the library's boundary: an allocation failure inside them
// answers their null result instead of leaving as an exception.
#include "qxfs/QXFS.h"

#include <map>
#include <new>

#include "qxfs/MemoryFS.h"
#include "qxfs/NullFS.h"
#include "qxfs/PosixFS.h"
#include "qxfs/QXFSHandles.h"
#include "qxfs/ZipReadFS.h"
#include "qxfs/ZipWriteFS.h"

using namespace qxfs_imp;

namespace {

// Maps a file-system code to its factory. It stays empty until the first start-up and is emptied
// again by the last shut-down.
std::map<unsigned int, QXFSFactory> sQXFSRegistry;
// Start-ups not yet matched by a shut-down; it never drops below zero.
int sInitCount = 0;

}  // namespace

// Start-ups nest: only the call that raises the count from 0 to 1 does any work, so the `procs` of
// a nested call are ignored.
void qxfs_startup(QXFSMemoryProcs* procs) {
    if (++sInitCount != 1)
        return;
    // Objects allocate through this table. Until it is installed, creating one throws `bad_alloc`,
    // which the create functions turn into null.
    QXFSInstallMallocProcs(procs);
    qxfs_register_fs(kQXFSCode_Null, CreateFS_NullFS);
    qxfs_register_fs(kQXFSCode_Memory, CreateFS_MemoryFS);
    // Both codes lead to the same factory, which receives the code it was asked for.
    qxfs_register_fs(kQXFSCode_Macx, CreateFS_PosixFS);
    qxfs_register_fs(kQXFSCode_Base, CreateFS_PosixFS);
    qxfs_register_fs(kQXFSCode_ZipRO, CreateFS_ZipROFS);
    qxfs_register_fs(kQXFSCode_ZipWO, CreateFS_ZipWOFS);
}

// A surplus call is ignored. After two start-ups the first shut-down only lowers the count to 1,
// and the second clears the registry. The memory table is left in place, so objects that outlive
// the shut-down can still be freed.
void qxfs_shutdown() {
    if (sInitCount == 0)
        return;
    if (--sInitCount == 0)
        sQXFSRegistry.clear();
}

// Registering a code again replaces its factory.
void qxfs_register_fs(unsigned int code, QXFSFactory factory) { sQXFSRegistry[code] = factory; }

// Looks up with `find` because indexing the map would insert an empty entry for every unknown
// code.
QXFSFactory qxfs_find_fs(unsigned int code) {
    auto found = sQXFSRegistry.find(code);
    return found == sQXFSRegistry.end() ? nullptr : found->second;
}

// An unknown code and a factory that returns null both give a null handle.
QXFS_PRIVATE_FS* qxfs_create_fs(unsigned int code, void* data) {
    QXFSFactory factory = qxfs_find_fs(code);
    if (!factory)
        return nullptr;
    try {
        return ToHandle(factory(code, data));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

QXFS_PRIVATE_PATH* qxfs_create_path_internal(QXFS_PRIVATE_FS* fs, unsigned int kind, void* data) {
    if (!fs)
        return nullptr;
    try {
        return ToHandle(ToFS(fs)->CreatePath(kind, data));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

QXFS_PRIVATE_PATH* qxfs_path_clone(QXFS_PRIVATE_PATH* path) {
    if (!path)
        return nullptr;
    try {
        return ToHandle(ToPath(path)->ClonePath());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// There is no result to carry a failure, so running out of memory shows only as last error 12 on
// the path.
void qxfs_path_append_component(QXFS_PRIVATE_PATH* path, char const* name, bool isDirectory) {
    if (!path)
        return;
    try {
        ToPath(path)->AppendPathComponent(name);
        // Set after the append, so an append that throws leaves the directory flag as it was.
        ToPath(path)->SetIsDirectory(isDirectory);
    } catch (const std::bad_alloc&) {
        ToPath(path)->SetLastError(12);
    }
}

void qxfs_path_remove_last_component(QXFS_PRIVATE_PATH* path) {
    if (path)
        ToPath(path)->RemoveLastPathComponent();
}

QXFS_PRIVATE_STRM* qxfs_fopen(QXFS_PRIVATE_PATH* path, char const* mode) {
    if (!path)
        return nullptr;
    try {
        return ToHandle(ToPath(path)->OpenStream(mode));
    } catch (const std::bad_alloc&) {
        // Covers only a thrown allocation failure; for other failures `OpenStream` records the
        // error itself.
        ToPath(path)->SetLastError(12);
        return nullptr;
    }
}

unsigned long qxfs_fread(void* buffer, unsigned long size, unsigned long count, QXFS_PRIVATE_STRM* stream) {
    return stream ? ToStream(stream)->Read(buffer, size, count) : 0;
}

unsigned long qxfs_fwrite(void const* buffer, unsigned long size, unsigned long count, QXFS_PRIVATE_STRM* stream) {
    return stream ? ToStream(stream)->Write(buffer, size, count) : 0;
}

int qxfs_fseeko(QXFS_PRIVATE_STRM* stream, long long offset, int whence) {
    return stream ? ToStream(stream)->Seek(offset, whence) : -1;
}

int qxfs_fseek(QXFS_PRIVATE_STRM* stream, long offset, int whence) {
    return qxfs_fseeko(stream, static_cast<long long>(offset), whence);
}

long long qxfs_ftello(QXFS_PRIVATE_STRM* stream) { return stream ? ToStream(stream)->Tell() : -1; }

long qxfs_ftell(QXFS_PRIVATE_STRM* stream) {
    long long position = qxfs_ftello(stream);
    // Tests the upper 32 bits as a signed number. Position 0x100000000 gives 1 and is refused,
    // even where `long` has 64 bits. The -1 of a null stream gives -1 and skips this branch, so
    // the null handle is not used here.
    if (static_cast<int32_t>(static_cast<uint64_t>(position) >> 32) > 0) {
        // A 32-bit position cannot say it: "value too large" in this platform's numbering.
        ToStream(stream)->SetLastError(75);
        return -1;
    }
    if (position < 0)
        return -1;
    return static_cast<long>(static_cast<uint32_t>(position));
}

// The byte is unsigned, so 0xFF comes back as 255 and stays distinct from the -1 for end, error or
// null stream.
int qxfs_fgetc(QXFS_PRIVATE_STRM* stream) {
    unsigned char byte = 0;
    return qxfs_fread(&byte, 1, 1, stream) == 1 ? byte : -1;
}

int qxfs_fputc(int c, QXFS_PRIVATE_STRM* stream) {
    // Only the low eight bits are written: 0x141 stores 0x41.
    unsigned char byte = static_cast<unsigned char>(c & 0xFF);
    return qxfs_fwrite(&byte, 1, 1, stream) == 1 ? c : -1;
}

int qxfs_fflush(QXFS_PRIVATE_STRM* stream) { return stream ? ToStream(stream)->Flush() : -1; }

void qxfs_frewind(QXFS_PRIVATE_STRM* stream) {
    if (stream)
        ToStream(stream)->Rewind();
}

// The handle overloads only convert and pass on to the `QXFSObject` overload. Null stays null
// through the conversion, so the single check there serves them all.
void qxfs_retain(QXFS_PRIVATE_PATH* path) { qxfs_retain(ToPath(path)); }
void qxfs_retain(QXFS_PRIVATE_STRM* stream) { qxfs_retain(ToStream(stream)); }
void qxfs_retain(QXFS_PRIVATE_FS* fs) { qxfs_retain(ToFS(fs)); }
void qxfs_retain(QXFSObject* object) {
    if (object)
        object->Retain();
}

void qxfs_release(QXFS_PRIVATE_PATH* path) { qxfs_release(ToPath(path)); }
void qxfs_release(QXFS_PRIVATE_STRM* stream) { qxfs_release(ToStream(stream)); }
void qxfs_release(QXFS_PRIVATE_FS* fs) { qxfs_release(ToFS(fs)); }
void qxfs_release(QXFSObject* object) {
    if (object)
        object->Release();
}

int qxfs_get_last_error(QXFS_PRIVATE_PATH* path) { return qxfs_get_last_error(ToPath(path)); }
int qxfs_get_last_error(QXFS_PRIVATE_STRM* stream) { return qxfs_get_last_error(ToStream(stream)); }
int qxfs_get_last_error(QXFS_PRIVATE_FS* fs) { return qxfs_get_last_error(ToFS(fs)); }
// A null handle reports 9, so it cannot be mistaken for an object whose last error is 0.
int qxfs_get_last_error(QXFSObject* object) { return object ? object->GetLastError() : 9; }
