#pragma once
// The header of a storage file: the two small header blocks, the clean-close mark and
// the recognition of the formats from a file's first bytes.

#include <cstddef>
#include <cstdint>

namespace Quarn {

constexpr unsigned char kSmallBlkHeader1[19] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x05,
                                                0x00, 0x02, 0x00, 0x02, 0xC0, 'H',  'B',  'A',  'M'};
constexpr unsigned char kSmallBlkHeader2[39] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x1D,
                                                0x00, 0x0E, 0x00, 'H',  'B',  'A',  'M',  '2',  '1',  '0',
                                                '1',  'O',  'C',  'T',  '9',  '9',  0xC1, 0x02, 0x48, 0x07,
                                                'Q',  'e',  'x',  ' ',  '7',  '.',  '0',  0xC0, 0xC0};

constexpr unsigned char kVariantCurrent = '7';
constexpr unsigned char kVariantOld = '3';
constexpr int64_t kCleanCloseOffset = 2048;
constexpr unsigned char kCleanCloseByte = 0xA1;
constexpr unsigned char kCleanCloseFormatByte = 0xA8;
// Eight bytes naming the file's last flush, drawn anew by each flush and written with its
// first pages, so that a rollback journal is applied only to the file and state it was
// made for; zero in a file no flush has named yet.
constexpr int64_t kFlushIdOffset = 2056;
// Bytes of the file the recogniser looks at (the 1 KiB-page block ends at 3072 + 22).
constexpr size_t kHeaderProbeBytes = 3094;

// Header types of a storage file.
enum : int32_t { kHBUnknown = 0, kHBOpening = 1, kHBNotStorage = 2, kHBHosted = 3, kHBOldFormat = 4, kHBLocal = 5 };

struct HBHeaderInfo {
    int32_t mHBType = kHBNotStorage;
    uint32_t mPageSize = 0;
    int64_t mDataStart = 0;
    uint32_t mUsableBytes = 0;
    // A current header recording another page size than 4,096, on a file long enough for
    // that size and for three 4,096-byte blocks: no storage file for an ordinary open, but
    // one a forced open reads with 4,096-byte pages.
    bool mForceable = false;
};

// The format of a file of fileLength bytes whose first count bytes are given (count at
// least min(fileLength, kHeaderProbeBytes)). A current header whose page size is not
// 4,096 is not a storage file (see mForceable); the older layouts are recognised only to
// be refused.
HBHeaderInfo RecogniseHeader(const unsigned char* bytes, size_t count, int64_t fileLength);

// The first two 512-byte blocks of a new header (out: 1,024 bytes).
void MakeSmallBlockHeader(bool currentVariant, uint32_t pageSize, unsigned char* out);

// The end of a new file's initial area: the larger of 3 pages and 2 pages + 2,048.
inline uint64_t InitialAreaEnd(uint32_t pageSize) {
    uint64_t three = 3ull * pageSize, twoPlus = 2ull * pageSize + 2048;
    return three > twoPlus ? three : twoPlus;
}

}  // namespace Quarn
