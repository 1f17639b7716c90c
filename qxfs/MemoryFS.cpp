/*
 * Makes a block of memory readable and writable as a file. CreatePath copies the address and size
 * out of the caller's spec into a path, and OpenStream wraps that memory, or a new heap buffer
 * when there is no address, in a soup under a CBasicStream. Caller memory is used in place, so it
 * must outlive the streams opened on it.
 */
#include "qxfs/MemoryFS.h"

#include <cstdio>
#include <cstring>

#include "qxfs/ByteSoups.h"
#include "qxfs/CBasicPath.h"
#include "qxfs/CBasicStream.h"
#include "qxfs/QXFS.h"

namespace qxfs_imp {

IPath* CMemoryFileSystem::CreatePath(unsigned int kind, void* data) {
    if (kind != kQXFSPathKind_Memo || !data)
        return nullptr;
    QXFSMemorySpec* spec = static_cast<QXFSMemorySpec*>(data);
    return new CMemLocal32Path(this, spec->data, spec->size);
}

unsigned long CMemoryFileSystem::CopyPathToUTF8Bytes(IPath* path, unsigned long bufferSize, unsigned long* needed,
                                                     void* buffer) const {
    return BasicCopyPathToUTF8Bytes(path, bufferSize, needed, buffer, '/');
}

CMemLocal32Path::CMemLocal32Path(IFileSystem* fs, void* data, uint32_t size) : fFS(fs), fSize(size), fData(data) {
    // The 17 bytes hold the 16 digits of a 64-bit address and the terminator; address 0x1234 gives
    // "00001234".
    int written = std::snprintf(fPointerText, sizeof fPointerText, "%08llX",
                                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(data)));
    fPointerLength = written > 0 ? static_cast<unsigned long>(written) : 0;
}

char const* CMemLocal32Path::GetPathComponentAt(unsigned long index) const {
    switch (index) {
    case 0:
        return "__mem";
    case 1:
        return "ptr32";
    case 2:
        return fPointerText;
    default:
        return nullptr;
    }
}

unsigned long CMemLocal32Path::GetPathComponentLengthAt(unsigned long index) const {
    return index < 2 ? 5 : index == 2 ? fPointerLength : 0;
}

IFileStream* CMemLocal32Path::OpenStream(char const*) {
    // An address with all bits set also counts as none. Each open then gets its own buffer, so two
    // streams from one such path share no bytes.
    bool privateBuffer = !fData || reinterpret_cast<uintptr_t>(fData) == ~uintptr_t(0);
    IByteSoup* soup = privateBuffer ? static_cast<IByteSoup*>(CMallocSoup::Create(fSize))
                                    : static_cast<IByteSoup*>(CMemorySoup::Create(fData, fSize));
    if (privateBuffer && soup->GetSize() != fSize) {
        // The private buffer could not be had: no stream shorter than asked for.
        soup->Release();
        SetLastError(12);
        return nullptr;
    }
    IFileStream* stream;
    // The stream's allocation may throw, and the reference held here would then be lost without
    // the release.
    try {
        stream = CBasicStream::Create(soup);
    } catch (...) {
        soup->Release();
        throw;
    }
    soup->Release();  // the stream holds the only reference
    return stream;
}

IFileSystem* CreateFS_MemoryFS(unsigned int, void*) { return new CMemoryFileSystem; }

}  // namespace qxfs_imp
