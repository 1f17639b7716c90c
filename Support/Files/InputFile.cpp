#include "Support/Files/InputFile.h"

#include <cstring>

namespace Quarn {

InputFile::InputFile(const UniversalPath& path, File::Fork fork)
    : mFile(path, fork), mCache(new unsigned char[kCacheSize]) {}

InputFile::~InputFile() = default;

bool InputFile::SetSeekPos(long long position) {
    mSeekPos = position;
    return true;
}

Error InputFile::Read(void* buffer, uint32_t count, int64_t position, uint32_t& countRead) {
    countRead = 0;
    Error result(0);
    if (count >= kCacheSize) {
        result = mFile.Read(buffer, count, position, countRead);
    } else {
        // Compared by differences, so that no position near the 64-bit limit overflows.
        bool cached = position >= mCacheStart && position - mCacheStart < int64_t(mCacheLength) &&
                      int64_t(count) <= int64_t(mCacheLength) - (position - mCacheStart);
        if (cached) {
            std::memcpy(buffer, mCache.get() + (position - mCacheStart), count);
            countRead = count;
        } else {
            mCacheStart = position;
            mCacheLength = 0;
            uint32_t arrived = 0;
            result = mFile.Read(mCache.get(), kCacheSize, position, arrived);
            mCacheLength = arrived <= kCacheSize ? arrived : 0;
            countRead = count < mCacheLength ? count : mCacheLength;
            std::memcpy(buffer, mCache.get(), countRead);
        }
    }
    mSeekPos = position + int64_t(countRead);
    return result;
}

Error InputFile::Read(void* buffer, uint32_t count, uint32_t& countRead) {
    return Read(buffer, count, mSeekPos, countRead);
}

}  // namespace Quarn
