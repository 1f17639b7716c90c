/*
 * Turns a zip archive stream into a file system that can only be read. The constructor loads the
 * directory list once; both kinds of path look their entry up in that list and pass it to
 * OpenMember, which vets the entry, finds its data behind the local header and verifies the bytes
 * before a stream exists. Failures travel back as an error number that the path gives to
 * SetLastError. Archive bytes are fetched at explicit offsets through the archive's soup, so
 * opening a member leaves the archive stream's own position alone. Paths hold a reference to the
 * file system, and member streams hold one to the archive stream.
 */
#include "qxfs/ZipReadFS.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>

#include "qxfs/ByteSoups.h"
#include "qxfs/QXFS.h"
#include "qxfs/ZipFilters.h"

namespace qxfs_imp {

namespace {

// Deflate cannot give more than about 1032 bytes per compressed byte: a larger declared
// size is a lie that would only take memory.
constexpr unsigned long long kDeflateMaxRatio = 1032;

// A deflated member's bytes: memory of exactly its size, inflated into in place.
class CMemberSoup : public CMallocSoup {
public:
    explicit CMemberSoup(unsigned long size) : CMallocSoup(size) {}
    unsigned char* Data() { return fData; }
};

// Works in steps of at most 16384 bytes, so 40000 bytes go as 16384, 16384 and 7232. A short read
// ends the loop with `complete` false and the CRC of only the part before it, so a caller must
// look at both results. A length of zero gives CRC 0 and counts as complete.
uint32_t SoupCRC(IByteSoup* soup, long long length, bool& complete) {
    uint32_t crc = 0;
    unsigned char buffer[16384];
    complete = true;
    for (long long at = 0; at < length;) {
        unsigned long want = static_cast<unsigned long>(length - at < static_cast<long long>(sizeof buffer) ? length - at : sizeof buffer);
        unsigned long got = soup->ReadAt(at, buffer, want);
        if (got != want) {
            complete = false;
            return crc;
        }
        crc = static_cast<uint32_t>(crc32(crc, buffer, static_cast<uInt>(got)));
        at += got;
    }
    return crc;
}

// Releases the objects named when it goes out of scope.
struct Releaser {
    // One slot each for the member's soup, the window on the compressed bytes and the stream over
    // that window. OpenMember fills a slot as soon as it owns the object, so an early return or an
    // exception gives back what was taken so far.
    QXFSObject* objects[3] = {};
    ~Releaser() {
        for (QXFSObject* object : objects)
            QXFSReleaseObject(object);
    }
};

}  // namespace

CZipROFileSystem::CZipROFileSystem(IFileStream* archive) : CFileArchiveFileSystem(archive) {
    fList = CZipList::Create();
    // Loading the entries may move the stream, so the caller's position is kept and put back
    // afterwards.
    long long position = fArchive->Tell();
    fList->SeedEntries(fArchive);
    fArchive->Seek(position, 0);
}

// `data` depends on the kind: UTF-8 text with '/' between components for a name, a pointer to an
// int32_t local header offset for the long kind, unused for the empty path. A name path that fails
// while being filled is released before the exception goes on.
IPath* CZipROFileSystem::CreatePath(unsigned int kind, void* data) {
    if (kind == kQXFSPathKind_Char) {
        if (!data)
            return nullptr;
        CZipROLocalNamePath* path = CZipROLocalNamePath::Create(this);
        try {
            InitBasicPathFromUTF8Bytes(path, static_cast<char const*>(data), '/');
        } catch (...) {
            path->Release();
            throw;
        }
        return path;
    }
    if (kind == kQXFSPathKind_Null)
        return CZipROLocalNamePath::Create(this);
    if (kind == kQXFSPathKind_Long)
        return data ? CZipROLocal32Path::Create(this, *static_cast<int32_t*>(data)) : nullptr;
    return nullptr;
}

unsigned long CZipROFileSystem::CopyPathToUTF8Bytes(IPath* path, unsigned long bufferSize, unsigned long* needed,
                                                    void* buffer) const {
    return BasicCopyPathToUTF8Bytes(path, bufferSize, needed, buffer, '/');
}

// The checks run from cheap to costly: first the directory's own fields, then the local header,
// then the data. Each null return sets a nonzero `error`, which the callers rely on.
IFileStream* CZipROFileSystem::OpenMember(CZipEntry* entry, int& error) {
    error = 0;
    IByteSoup* archiveSoup = fArchive ? fArchive->GetFileObject() : nullptr;
    if (!entry || !archiveSoup || entry->fLocalHeaderOffset < 0) {
        error = entry && entry->fZip64 ? EFBIG : ENOENT;
        return nullptr;
    }
    if (entry->fZip64 || entry->fUncompressedSize > kZipMaxMemberSize) {
        error = EFBIG;
        return nullptr;
    }
    if ((entry->fFlags & 0x01) || (entry->fMethod != 0 && entry->fMethod != 8)) {
        error = EOPNOTSUPP;  // encrypted, or compressed in a way this reader does not know
        return nullptr;
    }
    // The local header gives only where the data begins; sizes and CRC are the central
    // record's, which streaming writers fill in after the data.
    long long archiveSize = archiveSoup->GetSize();
    long long offset = entry->fLocalHeaderOffset;
    unsigned char header[kZipLocalHeaderSize];
    if (offset + static_cast<long long>(kZipLocalHeaderSize) > archiveSize ||
        archiveSoup->ReadAt(offset, header, sizeof header) != sizeof header || ZipGet32(header) != kZipLocalSignature) {
        error = EBADMSG;
        return nullptr;
    }
    // The name and the extra field follow the fixed 30 bytes, and their lengths come from the
    // local header, as they may differ from the central record's. With a header at 100, a name of
    // 8 bytes and no extra field, the data begins at 138.
    long long dataOffset = offset + kZipLocalHeaderSize + ZipGet16(header + 26) + ZipGet16(header + 28);
    unsigned long long compressed = entry->fCompressedSize;
    unsigned long long expected = entry->fUncompressedSize;
    // Comparing with what is left behind dataOffset avoids a sum that could overflow; the first
    // test must come before it, or the subtraction could go negative. The INT32_MAX bound is for
    // the 32-bit data offset that the stream keeps.
    if (dataOffset > archiveSize || compressed > static_cast<unsigned long long>(archiveSize - dataOffset) ||
        dataOffset > INT32_MAX) {
        error = EBADMSG;
        return nullptr;
    }
    Releaser owned;
    IByteSoup* soup;
    if (entry->fMethod == 0) {
        if (compressed != expected) {
            error = EBADMSG;
            return nullptr;
        }
        soup = CByteRangeSoup::Create(archiveSoup, dataOffset, static_cast<long long>(expected));
        owned.objects[0] = soup;
        bool complete;
        if (SoupCRC(soup, static_cast<long long>(expected), complete) != entry->fCRC || !complete) {
            error = EBADMSG;
            return nullptr;
        }
    } else {
        // The extra term leaves room for very short streams: 10 compressed bytes allow up to
        // 11352. This runs before the memory is taken.
        if (expected > compressed * kDeflateMaxRatio + kDeflateMaxRatio) {
            error = EFBIG;
            return nullptr;
        }
        CMemberSoup* memory = new CMemberSoup(static_cast<unsigned long>(expected));
        soup = memory;
        owned.objects[0] = soup;
        // A soup smaller than asked for means the memory was not obtained, and inflating into it
        // would write out of bounds.
        if (soup->GetSize() != static_cast<long long>(expected)) {
            error = ENOMEM;
            return nullptr;
        }
        IByteSoup* window = CByteRangeSoup::Create(archiveSoup, dataOffset, static_cast<long long>(compressed));
        owned.objects[1] = window;
        IFileStream* input = CBasicStream::Create(window);
        owned.objects[2] = input;
        InflateOutcome outcome = InflateZipDeflateInto(input, static_cast<unsigned long>(compressed), memory->Data(),
                                                       static_cast<unsigned long>(expected));
        if (outcome.produced != expected) {
            error = EFBIG;  // more or fewer bytes than the directory says
            return nullptr;
        }
        // A member of nothing may have no deflate stream at all.
        if (!outcome.ended && !(compressed == 0 && expected == 0)) {
            error = EBADMSG;
            return nullptr;
        }
        // The cast to uInt loses nothing, because sizes over kZipMaxMemberSize were refused above.
        // A member of no bytes must carry CRC 0.
        if (static_cast<uint32_t>(crc32(0, memory->Data(), static_cast<uInt>(expected))) != entry->fCRC) {
            error = EBADMSG;
            return nullptr;
        }
    }
    // The new stream takes its own reference to the soup before `owned` drops the one held here.
    return new CZipROFileStream(fArchive, soup, entry->fLocalHeaderOffset, static_cast<int32_t>(dataOffset));
}

CZipROLocalNamePath::CZipROLocalNamePath(CZipROFileSystem* fs) : fFS(fs) {
    if (fFS)
        fFS->Retain();
}

CZipROLocalNamePath::CZipROLocalNamePath(const CZipROLocalNamePath& other) : CBasicPath(other), fFS(other.fFS) {
    if (fFS)
        fFS->Retain();
}

IFileStream* CZipROLocalNamePath::OpenStream(char const*) {
    CZipEntry* entry = fFS->List()->FindEntry(this);
    if (!entry) {
        SetLastError(ENOENT);
        return nullptr;
    }
    int error;
    IFileStream* stream = fFS->OpenMember(entry, error);
    if (!stream)
        SetLastError(error);
    return stream;
}

IDirIterator* CZipROLocalNamePath::OpenDirectory() { return fFS->List()->CreateIterator(this); }

CZipROLocal32Path::CZipROLocal32Path(CZipROFileSystem* fs, int32_t offset) : fFS(fs), fOffset(offset) {
    if (fFS)
        fFS->Retain();
    // Eight digits and the terminator fill the nine bytes exactly: offset 4660 becomes "00001234".
    std::snprintf(fOffsetText, sizeof fOffsetText, "%08X", static_cast<unsigned int>(offset));
}

char const* CZipROLocal32Path::GetPathComponentAt(unsigned long index) const {
    switch (index) {
    case 0:
        return "__zip";
    case 1:
        return "offset32";
    case 2:
        return fOffsetText;
    default:
        return nullptr;
    }
}

unsigned long CZipROLocal32Path::GetPathComponentLengthAt(unsigned long index) const {
    // These lengths must match the strings of GetPathComponentAt: 5 for "__zip", 8 for "offset32"
    // and for the digits, 0 past the end.
    return index == 0 ? 5 : index <= 2 ? 8 : 0;
}

IFileStream* CZipROLocal32Path::OpenStream(char const*) {
    // Only offsets the directory names open: an arbitrary offset could point anywhere.
    CZipEntry* entry = fFS ? fFS->List()->FindEntryByLocalOffset(fOffset) : nullptr;
    if (!entry) {
        SetLastError(ENOENT);
        return nullptr;
    }
    int error;
    IFileStream* stream = fFS->OpenMember(entry, error);
    if (!stream)
        SetLastError(error);
    return stream;
}

CZipROFileStream::CZipROFileStream(IFileStream* archive, IByteSoup* soup, int32_t localHeaderOffset,
                                   int32_t dataOffset)
    : CBasicStream(soup), fArchive(archive), fLocalHeaderOffset(localHeaderOffset), fDataOffset(dataOffset) {
    if (fArchive)
        fArchive->Retain();
}

IFileStream* CZipROFileStream::CloneStream() {
    // The clone shares the bytes already checked, so nothing is inflated again.
    return new CZipROFileStream(fArchive, GetFileObject(), fLocalHeaderOffset, fDataOffset);
}

IFileSystem* CreateFS_ZipROFS(unsigned int, void* data) {
    if (!data)
        return nullptr;
    // The pointer must have been an IFileStream* when it became void*, since this cast adjusts
    // nothing.
    return new CZipROFileSystem(static_cast<IFileStream*>(data));
}

}  // namespace qxfs_imp
