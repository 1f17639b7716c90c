/*
 * Presents one named stream of an OLE compound file, or a whole plain file, as bytes that can be
 * positioned and read. The named Open checks the header, walks the directory to the wanted entry
 * and resolves the stream's full sector chain into mChain, so SetPosition and Read need no
 * allocation table later. Streams below the header's cutoff size are stored in mini sectors inside
 * the root entry's own chain, larger ones in ordinary sectors. Table sectors go through one-sector
 * buffers, each tagged with what it holds; 0xFFFFFFFF marks a buffer whose content can't be used.
 */
#include "QXImportExport/ImportExcel/OLEFile.h"

#include <algorithm>
#include <cstring>

namespace Quarn {

const unsigned char OLEFile::smMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

namespace {

// The byte-order mark as it appears when read little-endian from a big-endian file.
constexpr uint16_t kSwappedOrder = 0xFEFF;
constexpr uint32_t kDirectoryEntrySize = 128;
constexpr unsigned char kStreamEntry = 2;

uint16_t Little16(const unsigned char* at) { return uint16_t(at[0] | at[1] << 8); }
uint32_t Little32(const unsigned char* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}
void Swap(unsigned char* at, size_t width) { std::reverse(at, at + width); }

}  // namespace

OLEFile::~OLEFile() { Close(); }

// Dropping mInputFile is what makes SetPosition and Read refuse further work; the chain itself is
// left in place.
void OLEFile::Close() {
    if (mInputFile) mInputFile->mFile.Close();
    mInputFile.reset();
    mHeader.reset();
}

// Returns the object to its unopened state. Both Open methods also begin with it, so nothing of an
// earlier stream remains selected.
void OLEFile::Fail() {
    Close();
    mPlainMode = false;
    mStreamKind = kNoStream;
    mChain.clear();
    mStreamSize = 0;
}

// For values inside sectors, which keep the file's byte order. Header fields are read with
// Little16 and Little32 instead, because GetHeader has already put them in little-endian order.
uint16_t OLEFile::Get16(const unsigned char* at) const {
    uint16_t value = Little16(at);
    return mByteOrder == kSwappedOrder ? uint16_t(value >> 8 | value << 8) : value;
}

uint32_t OLEFile::Get32(const unsigned char* at) const {
    uint32_t value = Little32(at);
    return mByteOrder == kSwappedOrder ? __builtin_bswap32(value) : value;
}

// After a failed named Open there is no InputFile left, so the result is kFileBusy whatever the
// cause was.
DBError OLEFile::GetError() const {
    if (!mInputFile) return DBError(DBError::kFileBusy);
    return DBError(mInputFile->mFile.mLastError);
}

// Returns null for a file that isn't a usable compound file. On success it has also set the byte
// order and the sector sizes, which SectorOffset and the table lookups need.
std::unique_ptr<unsigned char[]> OLEFile::GetHeader() {
    if (!mInputFile) return nullptr;
    auto header = std::make_unique<unsigned char[]>(kHeaderSize);
    uint32_t got = 0;
    mInputFile->Read(header.get(), kHeaderSize, 0, got);
    if (got < kHeaderSize || std::memcmp(header.get(), smMagic, sizeof smMagic) != 0) return nullptr;
    mByteOrder = Little16(header.get() + 28);
    if (mByteOrder == kSwappedOrder) {
        // Each field is swapped at its own width, in place. The mark at 28 is left out, having
        // been taken already.
        for (size_t at : {24, 26, 30, 32}) Swap(header.get() + at, 2);
        for (size_t at = 44; at <= 72; at += 4) Swap(header.get() + at, 4);
        for (size_t at = 76; at < kHeaderSize; at += 4) Swap(header.get() + at, 4);
    } else {
        mByteOrder = 0xFFFE;
    }
    const uint16_t shift = Little16(header.get() + 30), miniShift = Little16(header.get() + 32);
    // A sector must hold at least one 128-byte directory entry, hence the minimum shift of 7. The
    // mini shift may not exceed it, so that mini sectors divide a sector evenly. Shifts 9 and 6
    // give 512-byte sectors, 64-byte mini sectors and 128 table entries per sector.
    if (shift < 7 || shift > kMaxSectorShift || miniShift > shift) return nullptr;
    mSectorShift = shift;
    mSectorSize = 1u << shift;
    mMiniSectorSize = 1u << miniShift;
    mEntriesPerSector = mSectorSize / 4;
    return header;
}

// Sector 0 follows the header, which takes up a whole sector when sectors are larger than it. With
// 4096-byte sectors, sector 2 begins at 4096 + 8192 = 12288.
int64_t OLEFile::SectorOffset(uint32_t sector) const {
    const int64_t headerSpace = std::max<uint32_t>(kHeaderSize, mSectorSize);
    return headerSpace + int64_t(sector) * mSectorSize;
}

// Only a complete sector counts. mFileSectors is rounded up, so a last sector cut short passes the
// first test but fails here; Read doesn't use this method and can still return the bytes present.
bool OLEFile::ReadSector(uint32_t sector, unsigned char* buffer) {
    if (sector >= mFileSectors) return false;
    uint32_t got = 0;
    mInputFile->Read(buffer, mSectorSize, SectorOffset(sector), got);
    return got == mSectorSize;
}

// Lists the DIF sectors, which hold the places of FAT sectors beyond the header's 109. Without
// any, the empty map is a success; a map already built is not read again.
bool OLEFile::BuildDIFMap() {
    if (!mInputFile || !mDIFMap.empty() || mDIFSectorCount == 0) return mInputFile && mDIFMap.size() == mDIFSectorCount;
    if (mDIFSectorCount > mFileSectors) return false;
    if (!mDIFBuffer) mDIFBuffer = std::make_unique<unsigned char[]>(mSectorSize);
    std::vector<bool> visited(mFileSectors);
    Chain map;
    uint32_t sector = mFirstDIFSector;
    for (uint32_t i = 0; i < mDIFSectorCount; ++i) {
        // A number seen before means the chain loops, which is treated like a sector outside the
        // file.
        if (sector >= mFileSectors || visited[sector] || !ReadSector(sector, mDIFBuffer.get())) {
            mLoadedDIF = 0xFFFFFFFF;
            return false;
        }
        visited[sector] = true;
        map.push_back(sector);
        // The last entry of a DIF sector is the link to the next one, not a FAT sector.
        sector = Get32(mDIFBuffer.get() + mSectorSize - 4);
    }
    // The buffer still holds the last sector read, so LoadFat can use it without reading again.
    mLoadedDIF = map.back();
    mDIFMap = std::move(map);
    return true;
}

// Brings the k-th FAT sector into mFatBuffer, unless it is there already.
bool OLEFile::LoadFat(uint32_t k) {
    if (!mInputFile || !mHeader) return false;
    if (!mFatBuffer) mFatBuffer = std::make_unique<unsigned char[]>(mSectorSize);
    if (mLoadedFat == k) return true;
    uint32_t sector;
    if (k <= 108) {
        sector = Little32(mHeader.get() + 76 + 4 * k);
    } else {
        // One entry per DIF sector is the link, leaving 127 for 512-byte sectors. FAT sector 300
        // is then (300 - 109) / 127 = 1, the second DIF sector, at entry 64.
        const uint32_t perDIF = mEntriesPerSector - 1, index = (k - 109) / perDIF;
        if (!BuildDIFMap() || index >= mDIFMap.size()) return false;
        if (mLoadedDIF != mDIFMap[index]) {
            mLoadedDIF = 0xFFFFFFFF;
            if (!ReadSector(mDIFMap[index], mDIFBuffer.get())) return false;
            mLoadedDIF = mDIFMap[index];
        }
        sector = Get32(mDIFBuffer.get() + 4 * ((k - 109) % perDIF));
    }
    // The tag is cleared before the read, so that a failure can't leave a half-filled buffer
    // passing for the old sector.
    mLoadedFat = 0xFFFFFFFF;
    if (!ReadSector(sector, mFatBuffer.get())) return false;
    mLoadedFat = k;
    return true;
}

// With 128 entries per sector, the successor of sector 300 is entry 44 of FAT sector 2.
bool OLEFile::NextSector(uint32_t sector, uint32_t& next) {
    if (!LoadFat(sector / mEntriesPerSector)) return false;
    next = Get32(mFatBuffer.get() + 4 * (sector % mEntriesPerSector));
    return true;
}

// The same lookup through the mini FAT, whose sectors SelectStream must have listed first.
bool OLEFile::NextMiniSector(uint32_t sector, uint32_t& next) {
    const uint32_t index = sector / mEntriesPerSector;
    if (index >= mMiniFatSectors.size()) return false;
    if (!mMiniFatBuffer) mMiniFatBuffer = std::make_unique<unsigned char[]>(mSectorSize);
    if (mLoadedMiniFat != index) {
        mLoadedMiniFat = 0xFFFFFFFF;
        if (!ReadSector(mMiniFatSectors[index], mMiniFatBuffer.get())) return false;
        mLoadedMiniFat = index;
    }
    next = Get32(mMiniFatBuffer.get() + 4 * (sector % mEntriesPerSector));
    return true;
}

// Collects a chain's sectors in order; links 5 to 9 to end give {5, 9}. A first value of
// kEndOfChain gives an empty chain and still succeeds.
bool OLEFile::FollowChain(uint32_t first, uint32_t limit, bool mini, Chain& chain) {
    chain.clear();
    std::vector<bool> visited(limit);
    for (uint32_t sector = first; sector != kEndOfChain;) {
        // A loop, a sector outside the file, or a special value other than the end.
        if (sector >= limit || visited[sector]) return false;
        visited[sector] = true;
        chain.push_back(sector);
        // Passing sector as both arguments works because the callee takes the current number by
        // value.
        if (!(mini ? NextMiniSector(sector, sector) : NextSector(sector, sector))) return false;
    }
    return true;
}

// A mini sector is found through the root chain. With sizes 64 and 512, mini sector 19 is at
// container offset 1216, so it lies 192 bytes into the sector at mRootChain[2].
int64_t OLEFile::UnitOffset(uint32_t index) const {
    if (mStreamKind == kRegularStream) return SectorOffset(mChain[index]);
    const uint64_t inContainer = uint64_t(mChain[index]) * mMiniSectorSize;
    return SectorOffset(mRootChain[inContainer / mSectorSize]) + int64_t(inContainer % mSectorSize);
}

bool OLEFile::SelectStream(const unsigned char* entry) {
    const uint32_t first = Get32(entry + 116), size = Get32(entry + 120);
    const uint32_t cutoff = Little32(mHeader.get() + 56);
    if (size < cutoff) {
        mStreamKind = kMiniStream;
        // The order matters: the mini FAT's sectors and the root chain must both be known before
        // the stream's own mini chain can be followed and bounded.
        if (!FollowChain(Little32(mHeader.get() + 60), mFileSectors, false, mMiniFatSectors)) return false;
        if (!FollowChain(mRootFirstSector, mFileSectors, false, mRootChain)) return false;
        mMiniSectorsPerSector = mSectorSize / mMiniSectorSize;
        const uint64_t miniSectors = uint64_t(mRootChain.size()) * mMiniSectorsPerSector;
        if (!FollowChain(first, uint32_t(std::min<uint64_t>(miniSectors, UINT32_MAX)), true, mChain)) return false;
        // A chain too short for the declared size is refused, so each position below mStreamSize
        // has a unit in mChain.
        if (uint64_t(mChain.size()) * mMiniSectorSize < size) return false;
    } else {
        mStreamKind = kRegularStream;
        if (!FollowChain(first, mFileSectors, false, mChain)) return false;
        if (uint64_t(mChain.size()) * mSectorSize < size) return false;
    }
    mStreamSize = size;
    return true;
}

// Every failure goes through Fail, so a false result leaves nothing open or selected.
bool OLEFile::Open(const UniversalPath& path, const unistring& streamName) {
    Fail();
    mInputFile = std::make_unique<InputFile>(path, File::kDataFork);
    if (!mInputFile->mFile.Open(File::kReadNoLockPermission)) return Fail(), false;
    mHeader = GetHeader();
    int64_t fileSize = 0;
    if (!mHeader || File::GetFileSize(path, fileSize) != 0) return Fail(), false;
    const int64_t headerSpace = SectorOffset(0);
    // A partial last sector counts: 1800 bytes with 512-byte sectors give 3. The cap keeps valid
    // sector numbers below the special values that end or mark a chain.
    mFileSectors = fileSize <= headerSpace
                       ? 0
                       : uint32_t(std::min<int64_t>((fileSize - headerSpace + mSectorSize - 1) >> mSectorShift,
                                                    kEndOfChain - 4));
    mFirstDIFSector = Little32(mHeader.get() + 68);
    mDIFSectorCount = Little32(mHeader.get() + 72);
    mDIFMap.clear();
    // The buffers may hold sectors of the file opened before, so their tags are cleared.
    mLoadedFat = mLoadedMiniFat = mLoadedDIF = 0xFFFFFFFF;
    mMiniFatSectors.clear();
    mRootChain.clear();
    mRootFirstSector = 0xFFFFFFFF;
    // The DIF chain is checked whole at once, so that a damaged one fails the open.
    if (!BuildDIFMap()) return Fail(), false;

    Chain directory;
    if (!FollowChain(Little32(mHeader.get() + 48), mFileSectors, false, directory)) return Fail(), false;
    auto sector = std::make_unique<unsigned char[]>(mSectorSize);
    bool found = false;
    for (size_t s = 0; s < directory.size() && !found; ++s) {
        if (!ReadSector(directory[s], sector.get())) return Fail(), false;
        for (uint32_t at = 0; at + kDirectoryEntrySize <= mSectorSize; at += kDirectoryEntrySize) {
            const unsigned char* entry = sector.get() + at;
            if (s == 0 && at == 0) {
                // The first directory entry is the root. Its chain holds the mini sectors, so its
                // start must be known before SelectStream runs on a later entry.
                mRootFirstSector = Get32(entry + 116);
                mRootSize = Get32(entry + 120);
            }
            const unsigned char type = entry[66];
            if (type == 0) continue;
            // The wanted name must be a prefix of the entry's name; the name field holds 32
            // units at most, whatever its length says.
            const uint32_t units = std::min<uint32_t>(Get16(entry + 64), 32);
            bool match = true;
            for (uint32_t i = 0; i < streamName.size() && i < units; ++i) {
                if (Get16(entry + 2 * i) != streamName[i]) {
                    match = false;
                    break;
                }
            }
            if (!match || type != kStreamEntry) continue;
            // The first matching stream decides: if its chain is damaged the open fails, and no
            // later entry is tried.
            if (!SelectStream(entry)) return Fail(), false;
            found = true;
            break;
        }
    }
    if (!found) return Fail(), false;
    mChainIndex = mInnerOffset = 0;
    mFileName = path.mName;
    return true;
}

// Checks nothing about the content. On failure mInputFile is kept, unlike in the named Open, so
// that GetError can report the file's error.
bool OLEFile::Open(const UniversalPath& path) {
    Fail();
    mInputFile = std::make_unique<InputFile>(path, File::kDataFork);
    if (!mInputFile->mFile.Open(File::kReadNoLockPermission)) return false;
    mFileName = path.mName;
    mPlainMode = true;
    return true;
}

bool OLEFile::SetPosition(uint32_t offset) {
    if (!mInputFile) return false;
    if (mPlainMode) return mInputFile->SetSeekPos(offset);
    if (mStreamKind == kNoStream) return false;
    const uint32_t unit = mStreamKind == kRegularStream ? mSectorSize : mMiniSectorSize;
    // The test is against the chain, not the stream size. A 5000-byte stream in ten 512-byte
    // sectors accepts offset 5100, where Read then returns 0, but refuses 5120.
    if (offset / unit >= mChain.size()) return false;
    mChainIndex = offset / unit;
    mInnerOffset = offset % unit;
    return true;
}

// Reads from the current position and moves it on by the bytes delivered; fewer than count means
// the stream or the file ended.
uint32_t OLEFile::Read(void* buffer, uint32_t count) {
    if (!mInputFile) return 0;
    if (mPlainMode) {
        uint32_t got = 0;
        mInputFile->Read(buffer, count, got);
        return got;
    }
    if (mStreamKind == kNoStream) return 0;
    const uint32_t unit = mStreamKind == kRegularStream ? mSectorSize : mMiniSectorSize;
    const uint64_t position = uint64_t(mChainIndex) * unit + mInnerOffset;
    if (position >= mStreamSize) return 0;
    count = uint32_t(std::min<uint64_t>(count, mStreamSize - position));
    auto* out = static_cast<unsigned char*>(buffer);
    uint32_t copied = 0;
    while (copied < count && mChainIndex < mChain.size()) {
        // A run of units that follow one another in the file is one read.
        const int64_t start = UnitOffset(mChainIndex) + mInnerOffset;
        uint64_t run = unit - mInnerOffset;
        uint32_t last = mChainIndex;
        // For chain {7, 8, 9, 20} and 512-byte sectors, 2048 bytes take two reads: 1536 from
        // sector 7 and 512 from sector 20.
        while (run < count - copied && last + 1 < mChain.size() && UnitOffset(last + 1) == UnitOffset(last) + unit) {
            run += unit;
            ++last;
        }
        const uint32_t want = uint32_t(std::min<uint64_t>(run, count - copied));
        uint32_t got = 0;
        mInputFile->Read(out + copied, want, start, got);
        copied += got;
        // The position moves by what was read, not what was wanted, so after a short read it
        // stands at the first missing byte.
        const uint64_t inner = uint64_t(mInnerOffset) + got;
        mChainIndex += uint32_t(inner / unit);
        mInnerOffset = uint32_t(inner % unit);
        if (got < want) break;
    }
    return copied;
}

}  // namespace Quarn
