#pragma once
// A positioned read and write view onto a block of bytes owned by someone else: a
// caller's buffer, a length-prefixed byte string or a growing byte string. Readers of
// stored values fill a proxy without knowing what lies behind it.

#include <cstdint>
#include <string>

namespace Quarn {

class BlobProxy {
public:
    BlobProxy() = default;
    BlobProxy(void* data, uint32_t size) : mData(static_cast<unsigned char*>(data)), mSize(data ? size : 0) {}
    virtual ~BlobProxy() = default;

    // Changes the number of valid bytes; the base refuses every change.
    virtual bool SetSize(uint32_t) { return false; }
    // The address of the byte at the position.
    virtual unsigned char* GetPositionPtr() { return mData + mPosition; }
    // Called after the bytes at GetPositionPtr were used.
    virtual void ReleasePositionPtr() {}

    // A position beyond the size asks SetSize first; false (and no change) when refused.
    bool SetPosition(uint32_t position);
    // Reads up to count bytes from the position; count becomes the number read.
    void Read(void* target, uint32_t& count);
    // Writes at the position, growing through SetSize when needed; false when the bytes
    // did not all fit (those up to the size are written).
    bool Write(const void* source, uint32_t count);
    // Makes the size at least position + count without moving the position.
    bool Reserve(uint32_t count);

    const unsigned char* GetData() const { return mData; }
    uint32_t GetPosition() const { return mPosition; }
    uint32_t GetSize() const { return mSize; }

protected:
    unsigned char* mData = nullptr;  // absent for a proxy onto nothing
    uint32_t mPosition = 0;
    uint32_t mSize = 0;
};

// A proxy onto nothing: reads nothing, swallows writes.
class NullBlobProxy : public BlobProxy {
public:
    NullBlobProxy() = default;
};

// A length byte followed by at most capacity - 1 bytes (at most 255); the length byte
// follows every change of size.
class PStringProxy : public BlobProxy {
public:
    PStringProxy(unsigned char* string, bool useLength, unsigned short capacity);
    bool SetSize(uint32_t size) override;
    uint32_t GetMaxSize() const { return mMaxSize; }

private:
    unsigned char* mString;
    uint32_t mMaxSize;
};

// A caller's byte string that grows as it is written.
template <class Char>
class StringProxy : public BlobProxy {
    static_assert(sizeof(Char) == 1, "a string proxy holds bytes");

public:
    explicit StringProxy(std::basic_string<Char>& string)
        : BlobProxy(string.data(), uint32_t(string.size())), mString(string) {}

    // Resizes the string (new bytes 0); false only when memory runs out.
    bool SetSize(uint32_t size) override {
        try {
            mString.resize(size, Char(0));
        } catch (...) {
            return false;
        }
        mData = reinterpret_cast<unsigned char*>(mString.data());
        mSize = size;
        if (mPosition > mSize) mPosition = mSize;
        return true;
    }

private:
    std::basic_string<Char>& mString;
};

}  // namespace Quarn
