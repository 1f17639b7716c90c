#include "Support/Runtime/ByteBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {

ByteBuffer::ByteBuffer(const ByteBuffer& source) : mThrowMemoryExceptions(source.mThrowMemoryExceptions) {
    mGrowBy = source.mTotalSize ? source.mTotalSize : 1024;
    Set(source, 0, source.mTotalSize);
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& source) {
    if (this != &source) Set(source, 0, source.mTotalSize);
    return *this;
}

ByteBuffer::~ByteBuffer() = default;

Error ByteBuffer::ResizeWindow(uint32_t size, ResizeOption option) {
    if (mWindowSize < size) {
        uint64_t capacity = size;
        if (size < 256) {
            capacity = 256;
        } else {
            capacity = std::min<uint64_t>(uint64_t(size) + mGrowBy, UINT32_MAX);
            mGrowBy = uint64_t(mGrowBy) * 2 > kMaxGrowBy + 1 ? kMaxGrowBy : mGrowBy * 2;
        }
        std::unique_ptr<unsigned char[]> window(new (std::nothrow) unsigned char[capacity]);
        if (!window) {
            if (mThrowMemoryExceptions) throw std::bad_alloc();
            return kErrorMemory;
        }
        if (option == kResizeKeep && mLoadedSize) {
            std::memcpy(window.get(), mWindow.get(), mLoadedSize);
        } else {
            mLoadedSize = 0;
            mStartPosition = 0;
        }
        mWindow = std::move(window);
        mWindowSize = uint32_t(capacity);
    } else if (option == kResizeDiscard) {
        mStartPosition = mLoadedSize = 0;
        uint64_t length = mStream ? mStream->SizeOf() : 0;
        mTotalSize = uint32_t(std::min<uint64_t>(length, UINT32_MAX));
    }
    return 0;
}

Error ByteBuffer::Reset(ICharStreamShim* stream, uint32_t windowSize) {
    Empty();
    if (stream != mStream.get()) mStream.reset(stream);
    Error error = ResizeWindow(windowSize, kResizeDiscard);
    if (error != 0) {
        mStream.reset();
        Empty();
        return error;
    }
    if (!mStream) {
        mTotalSize = 0;
        return 0;
    }
    uint64_t length = mStream->SizeOf();
    if (length > UINT32_MAX) {  // not a value this buffer can address
        mStream.reset();
        Empty();
        return kErrorRange;
    }
    mTotalSize = uint32_t(length);
    return 0;
}

Error ByteBuffer::Set(BlobProxy& source) {
    mStream.reset();
    Empty();
    Error error = ResizeWindow(source.GetSize(), kResizeDiscard);
    if (error != 0) return error;
    if (!source.SetPosition(0)) return kErrorRange;
    uint32_t count = source.GetSize();
    source.Read(mWindow.get(), count);
    mStartPosition = 0;
    mLoadedSize = mTotalSize = count;
    return 0;
}

Error ByteBuffer::Set(const char* bytes, uint32_t count) {
    BlobProxy proxy(const_cast<char*>(bytes), count);  // only read from
    return Set(proxy);
}

Error ByteBuffer::Set(const ByteBuffer& source, uint32_t from, uint32_t count) {
    if (&source == this) return kErrorSelf;
    mStream.reset();
    Empty();
    Error error = ResizeWindow(count, kResizeDiscard);
    if (error != 0) return error;
    if (uint64_t(from) + count > source.mTotalSize) return kErrorRange;
    if (count) {
        if (source.WindowHolds(from, count)) {
            std::memcpy(mWindow.get(), source.mWindow.get() + (from - source.mStartPosition), count);
        } else if (!source.mStream || !ReadStream(*source.mStream, from, mWindow.get(), count)) {
            return kErrorStream;
        }
    }
    mStartPosition = 0;
    mLoadedSize = mTotalSize = count;
    return 0;
}

bool ByteBuffer::ReadStream(ICharStreamShim& stream, uint32_t from, void* target, uint32_t count) {
    stream.seekg(std::streamoff(from));
    if (!stream.good()) return false;
    stream.read(static_cast<char*>(target), std::streamsize(count));
    return stream.good() && stream.gcount() == std::streamsize(count);
}

Error ByteBuffer::Get(char* target, uint32_t from, uint32_t count) const {
    if (count == 0) return 0;
    if (uint64_t(from) + count > mTotalSize) return kErrorRange;
    if (WindowHolds(from, count)) {
        std::memcpy(target, mWindow.get() + (from - mStartPosition), count);
        return 0;
    }
    // A failed read is an error, so that no caller takes unread bytes for the value.
    if (!mStream || !ReadStream(*mStream, from, target, count)) return kErrorStream;
    return 0;
}

const unsigned char* ByteBuffer::GetUnitPointerInternal(uint32_t from, uint32_t* count) {
    if (from >= mTotalSize || *count == 0) {
        *count = 0;
        return nullptr;
    }
    *count = std::min(*count, mTotalSize - from);
    if (WindowHolds(from, *count)) return mWindow.get() + (from - mStartPosition);
    if (mStream) {
        if (mWindowSize == 0 && ResizeWindow(std::min(kStreamWindow, mTotalSize), kResizeDiscard) != 0) {
            *count = 0;
            return nullptr;
        }
        uint32_t want = std::min(*count, mWindowSize);
        if (ReadStream(*mStream, from, mWindow.get(), want)) {
            mStartPosition = from;
            mLoadedSize = want;
            *count = want;
            return mWindow.get();
        }
        mStartPosition = mLoadedSize = 0;  // the window's bytes were overwritten
    }
    *count = 0;
    return nullptr;
}

Error ByteBuffer::LoadFromStream() {
    if (mStartPosition == 0 && mLoadedSize == mTotalSize) {
        mStream.reset();
        return 0;
    }
    if (!mStream) return kErrorStream;
    Error result = ResizeWindow(mTotalSize, mStartPosition == 0 ? kResizeKeep : kResizeDiscard);
    if (result == 0) {
        // Only the end-of-file mark of an earlier read is forgotten: a shim failed on
        // purpose stays failed.
        mStream->clear(mStream->rdstate() & ~std::ios_base::eofbit);
        uint32_t have = mStartPosition == 0 ? mLoadedSize : 0;
        if (ReadStream(*mStream, have, mWindow.get() + have, mTotalSize - have)) {
            mStartPosition = 0;
            mLoadedSize = mTotalSize;
        } else {
            mLoadedSize = 0;
            result = kErrorStream;
        }
    }
    mStream.reset();
    return result;
}

void ByteBuffer::DisableStream() { mStream.reset(); }

}  // namespace Quarn
