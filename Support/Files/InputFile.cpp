#include "Support/Files/InputFile.h"

#include <cerrno>
#include <cstdint>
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
    // No file has bytes before 0, and a range ending past the 64-bit limit cannot be
    // read or cached: such a request changes nothing.
    if (position < 0 || position > INT64_MAX - int64_t(count)) return ConvertUnixError(EINVAL, uint64_t(position));
    Error result(0);
    if (count >= kCacheSize) {
        result = mFile.Read(buffer, count, position, countRead);
    } else {
        // Both ends are at 0 or above, so the offset into the cache cannot overflow.
        uint64_t offset = uint64_t(position) - uint64_t(mCacheStart);
        bool cached = position >= mCacheStart && offset < mCacheLength && count <= mCacheLength - offset;
        if (cached) {
            std::memcpy(buffer, mCache.get() + offset, count);
            countRead = count;
        } else {
            mCacheStart = position;
            mCacheLength = 0;
            uint32_t arrived = 0;
            uint32_t want = INT64_MAX - position < int64_t(kCacheSize) ? uint32_t(INT64_MAX - position) : kCacheSize;
            result = mFile.Read(mCache.get(), want, position, arrived);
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
