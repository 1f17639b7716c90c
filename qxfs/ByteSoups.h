#pragma once
// The in-memory byte soups: caller memory, a private heap buffer, a sparse tree of 4096-byte
// blocks, and a window onto another soup. They report failures only as zero counts.
#include <cstdint>

#include "qxfs/QXFSInterfaces.h"

namespace qxfs_imp {

// Caller memory of a fixed size; never owned.
class CMemorySoup : public IByteSoup {
public:
    CMemorySoup(void* data, unsigned long size);
    static CMemorySoup* Create(void* data, unsigned long size) { return new CMemorySoup(data, size); }

    unsigned long ReadAt(long long offset, void* buffer, unsigned long length) override;
    unsigned long WriteAt(long long offset, void const* buffer, unsigned long length) override;
    int Flush() override { return 0; }
    void SetSize(long long) override {}
    long long GetSize() override { return fSize; }

protected:
    CMemorySoup() = default;
    // Whether writes may reach the bytes (a read-only mapping refuses them).
    virtual bool CanWrite() { return true; }

    uint8_t* fData = nullptr;
    uint32_t fSize = 0;
};

// A private heap buffer from the installed routines; its size follows SetSize.
class CMallocSoup : public CMemorySoup {
public:
    // The contents are not initialised.
    explicit CMallocSoup(unsigned long size);
    static CMallocSoup* Create(unsigned long size) { return new CMallocSoup(size); }
    ~CMallocSoup() override;

    void SetSize(long long size) override;
};

// A logical size over a tree of 4096-byte blocks; blocks never written take no memory and
// read as zeros.
class CChunkySoup : public IByteSoup {
public:
    enum BlockAction { kLookUp = 0, kLookUpOrCreate = 1, kFreeBlock = 2 };
    static constexpr unsigned long kBlockSize = 4096;
    static constexpr unsigned long kIndexEntries = 1024;
    static constexpr unsigned long kDirectBlocks = 13;
    // One past the last block number the tree can hold.
    static constexpr unsigned long kBlockLimit =
        kDirectBlocks + kIndexEntries + kIndexEntries * kIndexEntries + kIndexEntries * kIndexEntries * kIndexEntries;

    explicit CChunkySoup(long long size);
    static CChunkySoup* Create(long long size) { return new CChunkySoup(size); }
    ~CChunkySoup() override;

    unsigned long ReadAt(long long offset, void* buffer, unsigned long length) override;
    unsigned long WriteAt(long long offset, void const* buffer, unsigned long length) override;
    int Flush() override { return 0; }
    void SetSize(long long size) override;
    long long GetSize() override { return fSize; }

    virtual void* FindBlock(unsigned long block, BlockAction action);
    virtual void* AllocateBlock();
    virtual void FreeBlock(void* block);
    virtual void ReadBlock(void* block, unsigned long offset, void* buffer, unsigned long length);
    virtual void WriteBlock(void* block, unsigned long offset, void const* buffer, unsigned long length);
    virtual void* LoadIndexBlock(void* index) { return index; }

private:
    void* AllocateIndexBlock();
    void FreeTree(void* index, int depth);
    void Truncate(long long size);
    void PruneTree(void** slot, int depth, unsigned long long first, unsigned long long from);

    long long fSize;
    void* fDirect[kDirectBlocks] = {};
    void* fSingle = nullptr;
    void* fDouble = nullptr;
    void* fTriple = nullptr;
};

// A window of `length` bytes from `start` of another soup, which it keeps.
class CByteRangeSoup : public IByteSoup {
public:
    CByteRangeSoup(IByteSoup* parent, long long start, long long length);
    static CByteRangeSoup* Create(IByteSoup* parent, long long start, long long length) {
        return new CByteRangeSoup(parent, start, length);
    }
    ~CByteRangeSoup() override { QXFSReleaseObject(fParent); }

    unsigned long ReadAt(long long offset, void* buffer, unsigned long length) override;
    unsigned long WriteAt(long long offset, void const* buffer, unsigned long length) override;
    int Flush() override { return fParent ? fParent->Flush() : 0; }
    void SetSize(long long) override {}
    long long GetSize() override { return fLength; }

private:
    IByteSoup* fParent;
    long long fStart;
    long long fLength;
};

// A malloc soup up to 4096 bytes, a chunky soup above.
IByteSoup* CreateGrowableByteSoupInMemory(long long size);

}  // namespace qxfs_imp
