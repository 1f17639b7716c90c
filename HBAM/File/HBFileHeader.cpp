/*
 * Tells a storage file's format from its first bytes and length, and builds the first 1,024 bytes
 * of a new one. Both sides treat numbers as big-endian, so recognition reads back the page size
 * that was written at byte 20.
 */
#include "HBAM/File/HBFileHeader.h"

#include <cstring>

#include "HBAM/Cache/HFrame.h"

namespace Quarn {

namespace {
uint16_t Half(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Word(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
bool Zero(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}
}  // namespace

HBHeaderInfo RecogniseHeader(const unsigned char* bytes, size_t count, int64_t fileLength) {
    HBHeaderInfo info;
    // The page size word ends at byte 24, so the fixed offsets read below stay inside the buffer.
    if (fileLength < 1024 || count < 24) return info;
    if (std::memcmp(bytes, kSmallBlkHeader1, sizeof kSmallBlkHeader1) == 0) {
        uint32_t pageSize = Word(bytes + 20);
        // Pages are 4,096 bytes in memory; a header saying otherwise is not ours to read,
        // but for a forced open.
        if (pageSize != kHPageSize) {
            // The type stays kHBNotStorage. A recorded size of 8,192 needs 24,576 bytes; for one
            // of 1,024 the second test still asks for 12,288.
            info.mForceable = bytes[19] == kVariantCurrent && fileLength >= int64_t(3) * pageSize &&
                              fileLength >= int64_t(3) * kHPageSize;
            return info;
        }
        // The page size is 4,096 here, so a current file needs 12,288 bytes and an old one 10,240.
        if (bytes[19] == kVariantCurrent && fileLength >= int64_t(3) * pageSize)
            return {kHBLocal, pageSize, pageSize, pageSize - kHPageHeaderSize};
        if (bytes[19] == kVariantOld && fileLength >= int64_t(2) * pageSize + 2048)
            return {kHBOldFormat, pageSize, 2048, pageSize - 14};
    }
    // The older layouts share a first block of this shape.
    if (Half(bytes) == 0 || Half(bytes + 6) != 1 || bytes[10] != 0 || bytes[11] != 2) return info;
    // The name compared below ends 22 bytes into the block, hence the bound on count.
    if (fileLength >= 4096 && count >= 3072 + 22) {
        const unsigned char* block = bytes + 3072;
        if (Zero(block, 6) && Half(block + 10) == 1 && std::memcmp(block + 17, "HBAM3", 5) == 0)
            return {kHBOldFormat, 1024, 2048, 1010};
    }
    if (count >= 512 + 18) {
        const unsigned char* block = bytes + 512;
        if (Zero(block, 4) && Half(block + 6) == 1 && std::memcmp(block + 13, "HBAM2", 5) == 0)
            return {kHBOldFormat, 512, 0, 502};
    }
    return info;
}

void MakeSmallBlockHeader(bool currentVariant, uint32_t pageSize, unsigned char* out) {
    std::memset(out, 0, 1024);
    std::memcpy(out, kSmallBlkHeader1, sizeof kSmallBlkHeader1);
    // The signature fills bytes 0 to 18; a page size of 4,096 then follows the variant as 00 00 10
    // 00.
    out[19] = currentVariant ? kVariantCurrent : kVariantOld;
    out[20] = static_cast<unsigned char>(pageSize >> 24);
    out[21] = static_cast<unsigned char>(pageSize >> 16);
    out[22] = static_cast<unsigned char>(pageSize >> 8);
    out[23] = static_cast<unsigned char>(pageSize);
    std::memcpy(out + 512, kSmallBlkHeader2, sizeof kSmallBlkHeader2);
}

}  // namespace Quarn
