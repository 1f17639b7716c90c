/*
 * Gives a byte soup a current position and item-based reads and writes. Read and Write turn items
 * into a byte count, let the soup move bytes at fPosition and advance by what it moved; the soup
 * is told the offset on each call. SetFileObject is where the soup's reference is taken and
 * dropped, for the constructor, Close and the destructor alike.
 */
#include "qxfs/CBasicStream.h"

#include <cstdint>

namespace qxfs_imp {

namespace {

// The bytes of `count` items of `size`, or 0 when that is nothing or more than 2^32 - 1.
unsigned long RequestBytes(unsigned long size, unsigned long count) {
    unsigned long bytes;
    if (__builtin_mul_overflow(size, count, &bytes) || bytes > UINT32_MAX)
        return 0;
    return bytes;
}

}  // namespace

CBasicStream::CBasicStream(IByteSoup* soup) { SetFileObject(soup); }

void CBasicStream::SetFileObject(IByteSoup* soup) {
    if (soup == fSoup)
        return;
    // The new soup is retained before the old one is released, because the old one may hold the
    // last other reference to it, as a range soup can with its parent.
    if (soup)
        soup->Retain();
    IByteSoup* old = fSoup;
    fSoup = soup;
    QXFSReleaseObject(old);
}

int CBasicStream::Close() {
    SetFileObject(nullptr);
    return 0;
}

unsigned long CBasicStream::Read(void* buffer, unsigned long size, unsigned long count) {
    if (!fSoup || size == 0 || count == 0 || !buffer)
        return 0;
    unsigned long bytes = RequestBytes(size, count);
    if (bytes == 0)
        return 0;
    unsigned long got = fSoup->ReadAt(fPosition, buffer, bytes);
    // A partial item still moves the position: asking for 3 items of 4 bytes with 10 bytes left
    // answers 2 and advances by 10.
    fPosition += static_cast<long long>(got);
    return got / size;
}

unsigned long CBasicStream::Write(void const* buffer, unsigned long size, unsigned long count) {
    if (!fSoup || size == 0 || count == 0 || !buffer)
        return 0;
    unsigned long bytes = RequestBytes(size, count);
    if (bytes == 0)
        return 0;
    unsigned long put = fSoup->WriteAt(fPosition, buffer, bytes);
    fPosition += static_cast<long long>(put);
    return put / size;
}

int CBasicStream::Seek(long long offset, int whence) {
    long long base;
    switch (whence) {
    case 0:
        base = 0;
        break;
    case 1:
        base = fPosition;
        break;
    case 2:
        base = Length();
        break;
    default:
        return -1;
    }
    long long position;
    if (__builtin_add_overflow(base, offset, &position))
        return -1;
    fPosition = position < 0 ? 0 : position;
    return 0;
}

unsigned long StreamFilter_CopyData(IFileStream* source, unsigned long count, IFileStream* destination, void*) {
    if (!source || !destination || count == 0)
        return 0;
    unsigned long bufferSize = count < 512 ? count : 512;
    void* buffer = QXFSAllocate(bufferSize);
    if (!buffer)
        return 0;
    unsigned long total = 0;
    unsigned long left = count;
    for (;;) {
        // An item size of 1 makes the counts bytes. A copy of 1300 bytes goes as 512, 512 and 276.
        unsigned long got = source->Read(buffer, 1, left < bufferSize ? left : bufferSize);
        if (got == 0)
            break;
        unsigned long put = destination->Write(buffer, 1, got);
        total += put;
        left = put < left ? left - put : 0;
        if (left == 0)
            break;
    }
    QXFSFree(buffer);
    return total;
}

}  // namespace qxfs_imp
