#include "HBAM/Positions/HBKeyStack.h"

#include <algorithm>
#include <cstring>

#include "HBAM/File/HBFile.h"
#include "HBAM/Positions/HBAMSlot.h"

namespace Quarn {

HBKeyStack::HBKeyStack(const HBPosition& position, const HBAbstractKey& stackKey) : mPosition(position) {
    mStackKey.Bytes()[0] = 0;
    for (HBKey<255>& slot : mCache) slot.Bytes()[0] = 0;
    // The empty key would make the stack's node the position's own anchor, which the
    // destructor would then delete.
    if (stackKey.IsEmpty() || stackKey.Length() > kMaxStackKey || !HBAMSlot::IsSoundEntryKey(stackKey.Bytes())) {
        Fail(kNoPlace);
        return;
    }
    mStackKey = stackKey;
    mUsable = true;
    // A node that could not be made (a hosted or read-only file) is not the stack's to
    // delete, and a stack without one refuses from the start rather than at its 9th key.
    if (!Clear()) mUsable = false;
}

HBKeyStack::~HBKeyStack() {
    if (mUsable) mPosition.Delete(mStackKey);
}

bool HBKeyStack::Fail(int code) {
    mLastError = code;
    return false;
}

bool HBKeyStack::FailWithFile(int code) {
    HBFile* file = mPosition.GetFilePtr();
    const int fileError = file ? int(file->mLastError) : 0;
    return Fail(fileError != 0 ? fileError : code);
}

bool HBKeyStack::Clear() {
    mLastError = 0;
    mCount = 0;
    mCached = 0;
    mTop = 0;
    mSpillKey = HBSerialKey<7>(1);
    if (!mUsable) return Fail(kNoPlace);
    return mPosition.PutNode(mStackKey) || FailWithFile(kNoPlace);
}

bool HBKeyStack::Push(const HBAbstractKey& key) {
    mLastError = 0;
    if (!mUsable) return Fail(kNoPlace);
    if (mCount == UINT32_MAX) return Fail(kFull);
    // A spill that moved at least one key leaves room; one that moved none refuses the
    // push, with the stack as it was.
    if (mCached == kCacheSlots && !Flush(kSpillRun) && mCached == kCacheSlots) return false;
    mLastError = 0;
    mCache[mTop] = key;
    mTop = static_cast<uint16_t>((mTop + 1) % kCacheSlots);
    ++mCached;
    ++mCount;
    return true;
}

bool HBKeyStack::PopInto(HBAbstractKey& key, unsigned capacity) {
    mLastError = 0;
    if (mCount == 0) return false;
    if (mCached == 0 && !LoadCache() && mCached == 0) return false;
    mLastError = 0;
    const unsigned top = (mTop + kCacheSlots - 1) % kCacheSlots;
    if (mCache[top].Length() > capacity) return Fail(kKeyTooLong);
    std::memcpy(key.Bytes(), mCache[top].Bytes(), mCache[top].Length() + 1u);
    mTop = static_cast<uint16_t>(top);
    --mCached;
    --mCount;
    return true;
}

bool HBKeyStack::Flush(unsigned short count) {
    mLastError = 0;
    if (!mUsable) return Fail(kNoPlace);
    HBKey<255> entry;
    for (unsigned moved = 0; moved < count && mCached > 0; ++moved) {
        // The oldest cached key goes first: with a full ring that is the slot at top, and
        // the slots it frees are the next ones a push fills.
        const unsigned oldest = Oldest();
        HBSerialKey<7> next = mSpillKey;
        if (!next.IncrementSerialKey(1)) return Fail(kFull);
        if (!entry.Concat(mStackKey, mSpillKey)) return Fail(kNoPlace);
        if (!mPosition.Put(entry, mCache[oldest])) return FailWithFile(kNoPlace);
        mSpillKey = next;
        --mCached;
    }
    return true;
}

bool HBKeyStack::LoadCache() {
    mLastError = 0;
    if (!mUsable) return Fail(kNoPlace);
    if (mCached != 0) return true;  // only an empty ring is refilled
    const unsigned loads = std::min<uint32_t>(mCount, kSpillRun);
    // With an empty ring every key counted is spilled, under the serial keys below the
    // spill key: a stack whose spill key says fewer has lost entries.
    if (mSpillKey.GetSerialKeyValue() - 1 < loads) return Fail(kDamaged);
    mTop = static_cast<uint16_t>(loads);
    HBKey<255> entry;
    unsigned char bytes[256];
    for (unsigned slot = loads; slot-- > 0;) {
        HBSerialKey<7> previous = mSpillKey;
        if (!previous.DecrementSerialKey(1) || !entry.Concat(mStackKey, previous)) return Fail(kDamaged);
        // One byte of room more than any key holds tells an overlong entry from a full one.
        uint32_t size = 0;
        if (mPosition.Get(entry, bytes, size, sizeof bytes) != HBPosition::kValue) {
            HBFile* file = mPosition.GetFilePtr();
            return file && file->IsOpen() ? Fail(kDamaged) : FailWithFile(kNoPlace);
        }
        if (size > HBAbstractKey::kMaxLength) return Fail(kDamaged);
        if (!mPosition.Delete(entry)) return FailWithFile(kNoPlace);
        unsigned char* key = mCache[slot].Bytes();
        key[0] = static_cast<unsigned char>(size);
        std::memcpy(key + 1, bytes, size);
        mSpillKey = previous;
        ++mCached;
    }
    return true;
}

}  // namespace Quarn
