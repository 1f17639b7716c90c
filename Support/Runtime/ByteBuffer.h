#pragma once
// A binary value held wholly in memory or as a window onto a long stored value read
// lazily through a stream shim.

#include <cstdint>
#include <memory>

#include "Support/Runtime/Errors.h"

namespace Quarn {

class BlobProxy;
class ICharStreamShim;

class ByteBuffer {
public:
    enum ResizeOption {
        kResizeKeep = 0,     // loaded bytes move to the grown window
        kResizeDiscard = 1,  // the buffer is emptied
    };

    // Error codes of the buffer's operations.
    enum : int {
        kErrorMemory = 2,
        kErrorSelf = 3,    // a buffer set from itself
        kErrorRange = 14,  // a range beyond the value
        kErrorStream = 20000,
    };

    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer& source);
    ByteBuffer& operator=(const ByteBuffer& source);
    ~ByteBuffer();

    // Empties the buffer with a window ready for windowSize bytes, then adopts the stream
    // (owned from now on) and takes the value's length from it; null drops the stream.
    Error Reset(ICharStreamShim* stream, uint32_t windowSize);
    // The proxy's bytes, read from position 0.
    Error Set(BlobProxy& source);
    Error Set(const char* bytes, uint32_t count);
    // count bytes of another buffer from from (its window or its stream).
    Error Set(const ByteBuffer& source, uint32_t from, uint32_t count);
    // Copies count bytes from from into target, from the window or straight from the stream.
    Error Get(char* target, uint32_t from, uint32_t count) const;
    // Contiguous bytes from from: at most the window's capacity at once; *count becomes
    // the number available at the result (0 with null when none can be had).
    const unsigned char* GetUnitPointerInternal(uint32_t from, uint32_t* count);
    // Loads the whole value into the window; the stream is deleted either way.
    Error LoadFromStream();
    Error ResizeWindow(uint32_t size, ResizeOption option);
    // Drops the stream; what is loaded stays.
    void DisableStream();

    uint32_t GetLength() const { return mTotalSize; }
    uint32_t GetLoadedSize() const { return mLoadedSize; }
    uint32_t GetStartPosition() const { return mStartPosition; }
    uint32_t GetWindowSize() const { return mWindowSize; }
    bool HasStream() const { return mStream != nullptr; }
    void SetThrowMemoryExceptions(bool doThrow) { mThrowMemoryExceptions = doThrow; }

    bool mThrowMemoryExceptions = false;  // growing raises std::bad_alloc instead of error 2

private:
    static constexpr uint32_t kMaxGrowBy = 32768000;
    static constexpr uint32_t kStreamWindow = 65536;

    bool WindowHolds(uint32_t from, uint32_t count) const {
        return from >= mStartPosition && uint64_t(from) + count <= uint64_t(mStartPosition) + mLoadedSize;
    }
    void Empty() { mStartPosition = mLoadedSize = mTotalSize = 0; }
    // Reads count bytes at from from the stream into target; false on any failure.
    static bool ReadStream(ICharStreamShim& stream, uint32_t from, void* target, uint32_t count);

    uint32_t mStartPosition = 0;
    uint32_t mLoadedSize = 0;
    uint32_t mTotalSize = 0;
    uint32_t mWindowSize = 0;
    uint32_t mGrowBy = 1024;
    std::unique_ptr<unsigned char[]> mWindow;
    std::unique_ptr<ICharStreamShim> mStream;
};

}  // namespace Quarn
