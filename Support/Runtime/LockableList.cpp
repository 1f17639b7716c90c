/*
 * Keeps a list's pointers in 32 vectors, with a bit mask of the non-empty ones and a running
 * count; adding and removing keep the three in step. The Atomic operations take the list's mutex
 * and then use helpers that rely on it being held. A loop object holds the same mutex from
 * construction to destruction and uses the mask to skip empty vectors.
 */
#include "Support/Runtime/LockableList.h"

#include <algorithm>

namespace Quarn {

LockableListBaseClass::~LockableListBaseClass() {
    mListMutex.Grab(nullptr);
    for (auto& bucket : mLists.mData) bucket.clear();
    mHasData = 0;
    mItemCount = 0;
    mListMutex.Release();
}

// Does not look for duplicates: a pointer added twice is stored and counted twice. Address 0x1040
// shifted right by 6 is 65, and 65 & 31 is 1, so it goes to bucket 1 and sets bit 1.
void LockableListBaseClass::AddBucketSetBit(void* p) {
    int b = BucketOf(p);
    mLastAddBucket = b;
    mLists.mData[b].push_back(p);
    mHasData |= 1u << b;
    ++mItemCount;
}

void LockableListBaseClass::AtomicAddItem(void* p, Thread* thread) {
    MutexHolder hold(mListMutex, thread);
    AddBucketSetBit(p);
}

// Fills the gap with the bucket's last pointer instead of shifting, so the order within a bucket
// changes. One call removes one occurrence.
bool LockableListBaseClass::RemoveItemWithoutLock(void* p) {
    int b = BucketOf(p);
    std::vector<void*>& bucket = mLists.mData[b];
    auto found = std::find(bucket.begin(), bucket.end(), p);
    if (found == bucket.end()) return false;
    *found = bucket.back();
    bucket.pop_back();
    --mItemCount;
    if (bucket.empty()) mHasData &= ~(1u << b);
    return true;
}

bool LockableListBaseClass::AtomicRemoveItem(void* p, Thread* thread) {
    MutexHolder hold(mListMutex, thread);
    return RemoveItemWithoutLock(p);
}

// Searches downward from the bucket of the latest add, wrapping from 0 to 31. Removals leave
// mLastAddBucket alone, so that bucket may be empty.
int LockableListBaseClass::AnyBucket() const {
    int b = mLastAddBucket;
    for (int looked = 0; looked < 32; ++looked) {
        if (!mLists.mData[b].empty()) return b;
        b = b == 0 ? 31 : b - 1;
    }
    return -1;
}

void* LockableListBaseClass::AtomicRemoveAnyItem(Thread* thread) {
    MutexHolder hold(mListMutex, thread);
    int b = AnyBucket();
    if (b < 0) return nullptr;
    std::vector<void*>& bucket = mLists.mData[b];
    void* p = bucket.back();
    bucket.pop_back();
    if (bucket.empty()) mHasData &= ~(1u << b);
    --mItemCount;
    return p;
}

void* LockableListBaseClass::AtomicAnyItem(Thread* thread) const {
    MutexHolder hold(mListMutex, thread);
    int b = AnyBucket();
    return b < 0 ? nullptr : mLists.mData[b].back();
}

// With 3 items in bucket 31 and 2 in bucket 30, n = 4 becomes 1 and selects the second item of
// bucket 30.
void* LockableListBaseClass::NthItem(unsigned n) const {
    for (int b = 31; b >= 0; --b) {
        const std::vector<void*>& bucket = mLists.mData[b];
        if (n < bucket.size()) return bucket[n];
        n -= static_cast<unsigned>(bucket.size());
    }
    return nullptr;
}

void* LockableListBaseClass::AtomicNthItem(unsigned int n, Thread* thread) const {
    MutexHolder hold(mListMutex, thread);
    return NthItem(n);
}

bool LockableListBaseClass::AtomicExists(void* p, Thread* thread) const {
    MutexHolder hold(mListMutex, thread);
    const std::vector<void*>& bucket = mLists.mData[BucketOf(p)];
    return std::find(bucket.begin(), bucket.end(), p) != bucket.end();
}

unsigned LockableListBaseClass::AtomicCountOfItems(Thread* thread) const {
    MutexHolder hold(mListMutex, thread);
    return mItemCount;
}

void LockableListBaseClass::AtomicMoveItemTo(void* p, LockableListBaseClass& other, Thread* thread) {
    if (&other == this) return;  // one lock cannot be taken twice; nothing would move
    // Two threads moving items in opposite directions take the locks in the same order, so neither
    // can hold one while waiting for the other.
    LockableListBaseClass* first = this < &other ? this : &other;
    LockableListBaseClass* second = first == this ? &other : this;
    first->mListMutex.Grab(thread);
    second->mListMutex.Grab(thread);
    RemoveItemWithoutLock(p);
    other.AddBucketSetBit(p);
    other.mListMutex.Release();
    mListMutex.Release();
}

void LockableListBaseClass::AtomicRemoveAll(Thread* thread) {
    MutexHolder hold(mListMutex, thread);
    for (auto& bucket : mLists.mData) bucket.clear();
    mHasData = 0;
    mItemCount = 0;
}

LockableListLoopBaseClass::LockableListLoopBaseClass(const LockableListBaseClass& list)
    : mLocked(list), mWalked(list) {
    // The mutex is not recursive: while the loop lives, its thread must not call an Atomic
    // operation on this list.
    mLocked.Grab(nullptr);
    mBucket = 31;
    mPosition = 0;
    mEnd = mWalked.mLists.mData[31].size();
    CheckIterators();
}

void LockableListLoopBaseClass::CheckIterators() {
    while (mPosition == mEnd && mBucket > 0) {
        // Keeps only the bits below the current bucket. From bucket 31 with bits 4 and 1 set,
        // lower is 0x12, its 27 leading zeros give bucket 4, and bucket 1 follows. Zero is tested
        // first because __builtin_clz(0) is undefined; bucket 0 ends the search.
        uint32_t lower = mWalked.mHasData & ((1u << mBucket) - 1);
        mBucket = lower ? 31 - __builtin_clz(lower) : 0;
        mPosition = 0;
        mEnd = mWalked.mLists.mData[mBucket].size();
    }
}

}  // namespace Quarn
