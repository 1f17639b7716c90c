#pragma once
// A read-only view of one file with its own seek position and an 8 KiB read cache, for
// readers that make many small reads at scattered offsets. Reads of 8 KiB or more go
// straight to the file. The caller opens and closes mFile itself.

#include <cstdint>
#include <memory>

#include "Support/Files/File.h"

namespace Quarn {

class InputFile {
public:
    static constexpr uint32_t kCacheSize = 8192;

    InputFile(const UniversalPath& path, File::Fork fork);
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    virtual ~InputFile();

    // Sets the position of the next read without a position; always true.
    bool SetSeekPos(long long position);
    // Reads count bytes at position; countRead tells how many arrived. A small read near
    // the end of the file may answer 20401 although every byte asked for arrived: judge
    // a read by its count. The seek position ends after the bytes read.
    Error Read(void* buffer, uint32_t count, int64_t position, uint32_t& countRead);
    Error Read(void* buffer, uint32_t count, uint32_t& countRead);

    File mFile;
    int64_t mSeekPos = 0;
    int64_t mCacheStart = 0;
    uint32_t mCacheLength = 0;
    std::unique_ptr<unsigned char[]> mCache;
};

}  // namespace Quarn
