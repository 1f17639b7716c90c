#pragma once
// One stream of a compound document (the container binary workbooks come in), or a whole
// file in plain mode, read at any offset. Only reading is supported. Every chain the
// document names is followed within the sectors the file can hold, so a damaged or hostile
// document fails to open instead of looping or reading outside the file.

#include <cstdint>
#include <memory>
#include <vector>

#include "DBEngine/Values/DBError.h"
#include "Support/Files/InputFile.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class OLEFile {
public:
    static const unsigned char smMagic[8];
    static constexpr uint32_t kHeaderSize = 512;
    static constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
    // Sector shifts above this (sectors over 4 KiB) are refused.
    static constexpr uint16_t kMaxSectorShift = 12;

    enum StreamKind : int32_t { kNoStream = 0, kRegularStream = 1, kMiniStream = 2 };

    OLEFile() = default;
    OLEFile(const OLEFile&) = delete;
    OLEFile& operator=(const OLEFile&) = delete;
    virtual ~OLEFile();

    // Opens the file as a compound document and selects the first stream whose name
    // begins with streamName; false (and no input file) when it is not a sound compound
    // document or holds no such stream.
    bool Open(const UniversalPath& path, const unistring& streamName);
    // Plain mode: the whole file is the stream. On failure the input file stays, so that
    // GetError tells why.
    bool Open(const UniversalPath& path);
    // Moves to a stream offset; false when not open or the offset lies beyond the chain.
    bool SetPosition(uint32_t offset);
    // Copies up to count bytes from the current position, never past the stream's
    // recorded size; the number of bytes copied.
    uint32_t Read(void* buffer, uint32_t count);
    // 20404 without an input file, else the input file's last error.
    DBError GetError() const;
    // The file's 512-byte header, byte order settled and sector shifts checked; null when
    // the file is not open, too short, not a compound document or unusable.
    std::unique_ptr<unsigned char[]> GetHeader();
    // Makes FAT sector k the content of the FAT buffer; false when the document cannot
    // give it.
    bool LoadFat(uint32_t k);
    // Lists the DIF sectors in chain order; false on a loop or a sector outside the file.
    bool BuildDIFMap();
    // Deletes the input file and frees the header; the tables stay.
    void Close();

    // A stream is selected, or the whole file is open in plain mode.
    bool IsOpen() const { return mInputFile && (mPlainMode || mStreamKind != kNoStream); }
    bool IsPlain() const { return mPlainMode; }
    StreamKind GetStreamKind() const { return mStreamKind; }
    uint32_t GetStreamSize() const { return mStreamSize; }
    uint16_t GetByteOrder() const { return mByteOrder; }
    const unistring& GetFileName() const { return mFileName; }

private:
    using Chain = std::vector<uint32_t>;

    uint32_t Get32(const unsigned char* at) const;
    uint16_t Get16(const unsigned char* at) const;
    int64_t SectorOffset(uint32_t sector) const;
    // Reads sector whole into buffer; false on a sector outside the file or a short read.
    bool ReadSector(uint32_t sector, unsigned char* buffer);
    bool NextSector(uint32_t sector, uint32_t& next);
    bool NextMiniSector(uint32_t sector, uint32_t& next);
    // The chain from first to the end-of-chain value, at most limit entries below limit,
    // each visited once.
    bool FollowChain(uint32_t first, uint32_t limit, bool mini, Chain& chain);
    bool SelectStream(const unsigned char* entry);
    // File offset of unit index of the selected stream.
    int64_t UnitOffset(uint32_t index) const;
    void Fail();

    StreamKind mStreamKind = kNoStream;
    Chain mChain;
    uint32_t mStreamSize = 0;
    uint32_t mChainIndex = 0;
    uint32_t mInnerOffset = 0;
    uint32_t mSectorSize = 0;
    uint32_t mEntriesPerSector = 0;
    uint32_t mSectorShift = 0;
    uint32_t mMiniSectorSize = 0;
    uint32_t mRootSize = 0;
    uint32_t mRootFirstSector = 0xFFFFFFFF;
    Chain mRootChain;
    uint32_t mMiniSectorsPerSector = 0;
    Chain mDIFMap;
    uint32_t mFirstDIFSector = 0;
    uint32_t mDIFSectorCount = 0;
    std::unique_ptr<unsigned char[]> mDIFBuffer;
    uint32_t mLoadedDIF = 0xFFFFFFFF;
    std::unique_ptr<unsigned char[]> mHeader;
    std::unique_ptr<unsigned char[]> mFatBuffer;
    uint32_t mLoadedFat = 0xFFFFFFFF;
    Chain mMiniFatSectors;
    std::unique_ptr<unsigned char[]> mMiniFatBuffer;
    uint32_t mLoadedMiniFat = 0xFFFFFFFF;
    bool mPlainMode = false;
    std::unique_ptr<InputFile> mInputFile;
    uint16_t mByteOrder = 0;
    unistring mFileName;
    // Sectors the file can hold (those starting before its end), the bound of every chain.
    uint32_t mFileSectors = 0;
};

}  // namespace Quarn
