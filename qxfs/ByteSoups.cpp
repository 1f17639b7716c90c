/*
 * Stores bytes at arbitrary offsets behind one read and write interface, in a flat buffer, in
 * separately allocated blocks, or as a window onto another soup. Transfers are cut to the current
 * size and return the count moved, so a short count is how callers learn of an end or a failed
 * allocation. Writes to the flat and block soups first grow the size, then copy what fits; a
 * window keeps its length. The block soup leaves untouched blocks unallocated and reads them as
 * zeros, which its truncation has to preserve.
 */
#include "qxfs/ByteSoups.h"

#include <cstring>

namespace qxfs_imp {

namespace {

// The count a soup of `size` bytes moves at `offset`: 0 when the offset is outside it.
unsigned long TransferCount(long long size, long long offset, unsigned long length) {
    // Testing the offset first keeps the subtraction below positive. With size 10, a transfer of 5
    // at offset 8 moves 2 bytes, and one at offset 10 moves none.
    if (size <= 0 || offset < 0 || offset >= size)
        return 0;
    unsigned long long left = static_cast<unsigned long long>(size - offset);
    return left < length ? static_cast<unsigned long>(left) : length;
}

// The end of a transfer, or -1 when it would pass the largest offset.
long long TransferEnd(long long offset, unsigned long length) {
    long long end;
    if (offset < 0 || __builtin_add_overflow(offset, static_cast<long long>(length), &end))
        return -1;
    return end;
}

}  // namespace

// Null data forces the size to 0 whatever was passed, and larger sizes are capped because fSize
// has 32 bits.
CMemorySoup::CMemorySoup(void* data, unsigned long size)
    : fData(static_cast<uint8_t*>(data)), fSize(data ? static_cast<uint32_t>(size > UINT32_MAX ? UINT32_MAX : size) : 0) {}

unsigned long CMemorySoup::ReadAt(long long offset, void* buffer, unsigned long length) {
    if (!buffer || length == 0 || !fData)
        return 0;
    unsigned long count = TransferCount(fSize, offset, length);
    if (count)
        std::memcpy(buffer, fData + offset, count);
    return count;
}

unsigned long CMemorySoup::WriteAt(long long offset, void const* buffer, unsigned long length) {
    if (!buffer || length == 0 || !CanWrite())
        return 0;
    long long end = TransferEnd(offset, length);
    if (end < 0)
        return 0;
    // Growth may fail or move the buffer, so fData and fSize are read again afterwards. If 10
    // bytes cannot grow, a write of 8 at offset 6 stores 4 and returns 4.
    if (end > GetSize())
        SetSize(end);
    if (!fData)
        return 0;
    unsigned long count = TransferCount(fSize, offset, length);
    if (count)
        std::memcpy(fData + offset, buffer, count);
    return count;
}

CMallocSoup::CMallocSoup(unsigned long size) { SetSize(static_cast<long long>(size > UINT32_MAX ? UINT32_MAX : size)); }

// Size 0 is the case that frees the buffer. Within a destructor the call resolves to this class's
// own SetSize.
CMallocSoup::~CMallocSoup() { SetSize(0); }

void CMallocSoup::SetSize(long long size) {
    if (size < 0)
        return;
    if (size > static_cast<long long>(UINT32_MAX))
        size = UINT32_MAX;
    if (size == 0) {
        QXFSFree(fData);
        fData = nullptr;
        fSize = 0;
        return;
    }
    // The result is held apart until it is known to be good; assigning it to fData directly would
    // lose the old buffer on failure.
    void* grown = fData ? QXFSResize(fData, static_cast<size_t>(size)) : QXFSAllocate(static_cast<size_t>(size));
    if (!grown)
        return;  // the old buffer stays: later transfers are cut at the old size
    fData = static_cast<uint8_t*>(grown);
    fSize = static_cast<uint32_t>(size);
}

CChunkySoup::CChunkySoup(long long size) : fSize(size < 0 ? 0 : size) {}

CChunkySoup::~CChunkySoup() {
    for (void*& block : fDirect)
        FreeBlock(block);
    FreeTree(fSingle, 1);
    FreeTree(fDouble, 2);
    FreeTree(fTriple, 3);
}

// Depth counts the index levels left: at 1 the entries are data blocks, above that further index
// blocks. The index block itself goes last, since its entries are read until then.
void CChunkySoup::FreeTree(void* index, int depth) {
    if (!index)
        return;
    void** entries = static_cast<void**>(LoadIndexBlock(index));
    for (unsigned long i = 0; i < kIndexEntries; ++i) {
        if (depth == 1)
            FreeBlock(entries[i]);
        else
            FreeTree(entries[i], depth - 1);
    }
    QXFSFree(index);
}

void CChunkySoup::SetSize(long long size) {
    if (size < 0)
        return;
    // Only shrinking touches blocks. Growing just moves the end, and the new range has no blocks
    // until it is written.
    if (size < fSize)
        Truncate(size);
    fSize = size;
}

// Bytes cut off by a smaller size read as zeros when the size grows again: the blocks
// past the new end are given back and the rest of the last block is cleared. Index blocks
// stay, as a free by FindBlock leaves them.
void CChunkySoup::Truncate(long long size) {
    // The number of blocks kept, rounded up. If a block held 100 bytes, size 250 would keep blocks
    // 0 to 2 and clear bytes 50 to 99 of block 2.
    unsigned long long first = (static_cast<unsigned long long>(size) + kBlockSize - 1) / kBlockSize;
    if (size % kBlockSize != 0 && first - 1 < kBlockLimit) {
        // A plain lookup, because a missing block already reads as zeros and needs no clearing.
        if (void* block = FindBlock(static_cast<unsigned long>(first - 1), kLookUp)) {
            unsigned long within = static_cast<unsigned long>(size % kBlockSize);
            std::memset(static_cast<uint8_t*>(block) + within, 0, kBlockSize - within);
        }
    }
    for (unsigned long b = static_cast<unsigned long>(first < kDirectBlocks ? first : kDirectBlocks);
         b < kDirectBlocks; ++b) {
        FreeBlock(fDirect[b]);
        fDirect[b] = nullptr;
    }
    // The last argument is the number of the first data block each tree covers, and must match the
    // ranges FindBlock assigns.
    PruneTree(&fSingle, 1, first, kDirectBlocks);
    PruneTree(&fDouble, 2, first, kDirectBlocks + kIndexEntries);
    PruneTree(&fTriple, 3, first, kDirectBlocks + kIndexEntries + kIndexEntries * kIndexEntries);
}

// Frees the data blocks numbered `first` or above in the tree under `slot`, whose first
// block is `from`.
void CChunkySoup::PruneTree(void** slot, int depth, unsigned long long first, unsigned long long from) {
    if (!*slot)
        return;
    // Data blocks under one entry: 1 at depth 1, kIndexEntries at depth 2, its square at depth 3.
    unsigned long long span = 1;
    for (int i = 1; i < depth; ++i)
        span *= kIndexEntries;
    if (first >= from + span * kIndexEntries)
        return;
    void** entries = static_cast<void**>(LoadIndexBlock(*slot));
    for (unsigned long i = 0; i < kIndexEntries; ++i) {
        unsigned long long start = from + i * span;
        // Skips entries wholly before the cut. If an index held 10 entries, a depth 2 tree from
        // block 20 cut at 35 would keep entry 0 (20 to 29), descend into entry 1 to free 35 to 39,
        // and empty those after it.
        if (start + span <= first || !entries[i])
            continue;
        if (depth == 1) {
            FreeBlock(entries[i]);
            entries[i] = nullptr;
        } else {
            PruneTree(&entries[i], depth - 1, first, start);
        }
    }
}

// Zeroed, so the bytes around a partial first write read as zeros.
void* CChunkySoup::AllocateBlock() { return QXFSAllocateZeroed(1, kBlockSize); }

void* CChunkySoup::AllocateIndexBlock() { return QXFSAllocateZeroed(kIndexEntries, sizeof(void*)); }

void CChunkySoup::FreeBlock(void* block) { QXFSFree(block); }

// Returns the data block, or null for a hole, a number beyond the tree, a failed allocation, or
// after a free.
void* CChunkySoup::FindBlock(unsigned long block, BlockAction action) {
    void** slot;
    unsigned long levels[3];
    int depth;
    // Each failed test has already subtracted its range, so the next sees a number relative to its
    // own tree. With 10 direct blocks and 10 entries per index, block 57 would become 47, then 37,
    // and be reached through entries 3 and 7 of the double tree.
    if (block < kDirectBlocks) {
        slot = &fDirect[block];
        depth = 0;
    } else if ((block -= kDirectBlocks) < kIndexEntries) {
        slot = &fSingle;
        levels[0] = block;
        depth = 1;
    } else if ((block -= kIndexEntries) < kIndexEntries * kIndexEntries) {
        slot = &fDouble;
        levels[0] = block / kIndexEntries;
        levels[1] = block % kIndexEntries;
        depth = 2;
    } else if ((block -= kIndexEntries * kIndexEntries) < kIndexEntries * kIndexEntries * kIndexEntries) {
        slot = &fTriple;
        levels[0] = block / (kIndexEntries * kIndexEntries);
        levels[1] = block / kIndexEntries % kIndexEntries;
        levels[2] = block % kIndexEntries;
        depth = 3;
    } else {
        return nullptr;
    }
    // Down the index blocks to the data block's entry.
    for (int level = 0; level < depth; ++level) {
        // Without this index block nothing below it exists, so a lookup or a free stops here; only
        // a create adds the level.
        if (!*slot) {
            if (action != kLookUpOrCreate || !(*slot = AllocateIndexBlock()))
                return nullptr;
        }
        // The slot is the entry's own address, so a block stored through it is linked into the
        // tree.
        slot = &static_cast<void**>(LoadIndexBlock(*slot))[levels[level]];
    }
    if (action == kFreeBlock) {
        FreeBlock(*slot);
        *slot = nullptr;
        return nullptr;
    }
    if (!*slot && action == kLookUpOrCreate)
        *slot = AllocateBlock();
    return *slot;
}

void CChunkySoup::ReadBlock(void* block, unsigned long offset, void* buffer, unsigned long length) {
    if (block)
        std::memcpy(buffer, static_cast<uint8_t*>(block) + offset, length);
    else
        std::memset(buffer, 0, length);
}

void CChunkySoup::WriteBlock(void* block, unsigned long offset, void const* buffer, unsigned long length) {
    std::memcpy(static_cast<uint8_t*>(block) + offset, buffer, length);
}

// Holes count as bytes read, and lookups allocate nothing, so reading leaves the tree as it was.
unsigned long CChunkySoup::ReadAt(long long offset, void* buffer, unsigned long length) {
    if (!buffer || length == 0)
        return 0;
    unsigned long count = TransferCount(fSize, offset, length);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    unsigned long done = 0;
    while (done < count) {
        unsigned long long at = static_cast<unsigned long long>(offset) + done;
        unsigned long within = at % kBlockSize;
        // The smaller of what remains and the rest of this block. With 100-byte blocks, 120 bytes
        // at offset 250 would move as 50, then 70.
        unsigned long n = count - done < kBlockSize - within ? count - done : kBlockSize - within;
        ReadBlock(FindBlock(at / kBlockSize, kLookUp), within, out + done, n);
        done += n;
    }
    return count;
}

unsigned long CChunkySoup::WriteAt(long long offset, void const* buffer, unsigned long length) {
    if (!buffer || length == 0)
        return 0;
    // Nothing is stored past the last block the tree can hold.
    constexpr long long kLimit = static_cast<long long>(kBlockLimit) * kBlockSize;
    if (offset < 0 || offset >= kLimit)
        return 0;
    if (static_cast<unsigned long long>(kLimit - offset) < length)
        length = static_cast<unsigned long>(kLimit - offset);
    // The cut above keeps offset plus length within kLimit, so the sum cannot overflow.
    if (offset + static_cast<long long>(length) > fSize)
        SetSize(offset + static_cast<long long>(length));
    unsigned long count = TransferCount(fSize, offset, length);
    uint8_t const* in = static_cast<uint8_t const*>(buffer);
    unsigned long done = 0;
    while (done < count) {
        unsigned long long at = static_cast<unsigned long long>(offset) + done;
        unsigned long within = at % kBlockSize;
        unsigned long n = count - done < kBlockSize - within ? count - done : kBlockSize - within;
        void* block = FindBlock(at / kBlockSize, kLookUpOrCreate);
        if (!block)
            break;  // out of memory: the bytes stored so far
        WriteBlock(block, within, in + done, n);
        done += n;
    }
    return done;
}

CByteRangeSoup::CByteRangeSoup(IByteSoup* parent, long long start, long long length)
    : fParent(parent), fStart(start < 0 ? 0 : start), fLength(length < 0 ? 0 : length) {
    if (fParent)
        fParent->Retain();
}

// Offsets count from the range's start, and the parent applies its own limit after this one. In a
// range of 20 bytes at 100, reading 10 at offset 15 asks the parent for 5 at 115.
unsigned long CByteRangeSoup::ReadAt(long long offset, void* buffer, unsigned long length) {
    if (!buffer || length == 0 || !fParent)
        return 0;
    unsigned long count = TransferCount(fLength, offset, length);
    long long at;
    if (count == 0 || __builtin_add_overflow(fStart, offset, &at))
        return 0;
    return fParent->ReadAt(at, buffer, count);
}

unsigned long CByteRangeSoup::WriteAt(long long offset, void const* buffer, unsigned long length) {
    if (!buffer || length == 0 || !fParent)
        return 0;
    unsigned long count = TransferCount(fLength, offset, length);
    long long at;
    if (count == 0 || __builtin_add_overflow(fStart, offset, &at))
        return 0;
    return fParent->WriteAt(at, buffer, count);
}

// The starting size alone decides: a soup that begins within one block stays a CMallocSoup however
// it grows, with that class's UINT32_MAX limit. A negative size counts as 0.
IByteSoup* CreateGrowableByteSoupInMemory(long long size) {
    if (size <= static_cast<long long>(CChunkySoup::kBlockSize))
        return CMallocSoup::Create(static_cast<unsigned long>(size < 0 ? 0 : size));
    return CChunkySoup::Create(size);
}

}  // namespace qxfs_imp
