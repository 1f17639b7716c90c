/*
 * Index keys are handed out from a buffer refilled in batches of 8, 16, 32 and then 64, or one at
 * a time where the bulk reader cannot bind. A short batch marks the end: once its keys are used
 * up, Next returns false without touching the index.
 */
#include "DBEngine/Find/IndexEntryWalk.h"

#include "HBAM/Positions/HBBulkPosition.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn {

namespace {
constexpr size_t kMostKeys = 64;
}  // namespace

bool IndexEntryWalk::Next(EntryKey& key) {
    if (mAt == mCount && !Fill()) return false;
    key = mKeys[mAt++];
    return true;
}

bool IndexEntryWalk::Fill() {
    mAt = mCount = 0;
    if (mEnd) return false;
    if (mKeys.size() < mBatch) mKeys.resize(mBatch);
    // Just the keys are wanted, so an entry's data gets one byte of room and is ignored.
    unsigned char scratch[1];
    uint32_t size = 0;
    HBBulkPosition reader;
    if (!reader.Grab(mIndex)) {
        mEnd = mIndex.GetNext(mKeys[0], scratch, size, sizeof scratch) == HBPosition::kNoEntry;
        mCount = mEnd ? 0 : 1;
        return mCount > 0;
    }
    while (mCount < mBatch && reader.GetNext(mKeys[mCount], scratch, size, sizeof scratch)) ++mCount;
    reader.Release();
    mEnd = mCount < mBatch;
    if (mBatch < kMostKeys) mBatch *= 2;
    return mCount > 0;
}

}  // namespace Quarn
