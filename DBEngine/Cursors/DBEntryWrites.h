#pragma once
// Writes of one entry of a record that find the entry once: a position's read-modify-write
// step (HBPosition::Transform) reads what is there and writes in the same search, where a
// look and a put searched twice. The write is the one a put would make there. A node or a
// big value at the key is left alone and the step is never asked (Asked() stays false): the
// caller then takes the two-search way, which knows what to do with one.

#include <cstdint>

#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Keys/HBTransformer.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

// Puts the given bytes (a plain value, not a big one) over a missing entry or a value.
class DBPlainValueWrite final : public HBTransformer {
public:
    // The bytes stay the caller's and must outlive the step.
    DBPlainValueWrite(const void* bytes, uint32_t length) : mBytes(bytes), mLength(length) {}

    bool operator()(bool) override {
        mAsked = true;
        mProxy.Point(mBytes, mLength);
        return true;
    }
    BlobProxy& Blob() override { return mProxy; }
    // The old value is replaced unseen.
    bool ReadsValue() const override { return false; }
    bool Asked() const { return mAsked; }

private:
    // Onto nothing until the step is asked for, then onto the bytes to write.
    class Proxy final : public BlobProxy {
    public:
        void Point(const void* bytes, uint32_t length) {
            mData = static_cast<unsigned char*>(const_cast<void*>(bytes));  // only read from
            mSize = bytes ? length : 0;
            mPosition = 0;
        }
    };
    const void* mBytes;
    uint32_t mLength;
    Proxy mProxy;
    bool mAsked = false;
};

// Advances a record's modification count by one: a count that is missing, empty or no
// serial key starts again from KBegin, as the read of it into a key of ten bytes and the
// put of the next count did. Incremented() is false when the count ran out (nothing is
// written).
class DBModCountIncrement final : public HBTransformer {
public:
    DBModCountIncrement() : mProxy(mCount.Bytes(), false, 10) { mCount.Bytes()[0] = 0; }

    bool operator()(bool exists) override {
        mAsked = true;
        // An empty value reads as KNull.
        if (exists && mProxy.GetPosition() == 0) mCount.Bytes()[0] = 0;
        if (!exists || !mCount.IsValidSerialKey()) mCount = KBegin;
        if (!mCount.IncrementSerialKey(1)) return false;
        mIncremented = true;
        mProxy.SetSize(mCount.Length());
        return true;
    }
    BlobProxy& Blob() override { return mProxy; }
    bool Asked() const { return mAsked; }
    bool Incremented() const { return mIncremented; }

private:
    HBSerialKey<9> mCount;
    PStringProxy mProxy;
    bool mAsked = false;
    bool mIncremented = false;
};

}  // namespace Quarn
