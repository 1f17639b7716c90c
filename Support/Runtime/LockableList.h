#pragma once
// A thread-safe, unordered set of object pointers with its own lock. Operations named
// Atomic... lock the list themselves; for several steps under one lock, take the lock
// (Grab, GrabLists), use the operations without locking and Release. An iterator holds
// the lock for its whole life. Pointers are spread over 32 buckets by address bits 6
// to 10, so a removal searches one short vector.

#include <cstdint>
#include <vector>

#include "Support/Runtime/Mutex.h"

namespace Quarn {

class Thread;

struct BaseListArray {
    std::vector<void*> mData[32];
};

class LockableListBaseClass {
public:
    LockableListBaseClass() = default;
    LockableListBaseClass(const LockableListBaseClass&) = delete;
    LockableListBaseClass& operator=(const LockableListBaseClass&) = delete;
    ~LockableListBaseClass();

    static int BucketOf(const void* p) { return static_cast<int>((reinterpret_cast<uintptr_t>(p) >> 6) & 31); }

    void AtomicAddItem(void* p, Thread* thread = nullptr);
    void AddBucketSetBit(void* p);  // the caller holds the list
    bool AtomicRemoveItem(void* p, Thread* thread = nullptr);
    bool RemoveItemWithoutLock(void* p);  // the caller holds the list
    void* AtomicRemoveAnyItem(Thread* thread = nullptr);
    void* AtomicAnyItem(Thread* thread = nullptr) const;
    void* AtomicNthItem(unsigned int n, Thread* thread = nullptr) const;
    bool AtomicExists(void* p, Thread* thread = nullptr) const;
    unsigned AtomicCountOfItems(Thread* thread = nullptr) const;
    // Removes p here (whether or not it was here) and adds it to other, which must be a
    // different list; the two locks are taken in address order.
    void AtomicMoveItemTo(void* p, LockableListBaseClass& other, Thread* thread = nullptr);
    void AtomicRemoveAll(Thread* thread = nullptr);

    void Grab(Thread* thread = nullptr) const { mListMutex.Grab(thread); }
    LockableListBaseClass& GrabLists(Thread* thread = nullptr) {
        Grab(thread);
        return *this;
    }
    const LockableListBaseClass& GrabLists(Thread* thread = nullptr) const {
        Grab(thread);
        return *this;
    }
    void Release() const { mListMutex.Release(); }

    BaseListArray mLists;
    uint32_t mHasData = 0;
    mutable Mutex mListMutex;
    uint32_t mItemCount = 0;
    int32_t mLastAddBucket = 0;

private:
    int AnyBucket() const;  // the bucket the any-item operations use, or -1
    void* NthItem(unsigned n) const;
};

// Walks a list under its lock: buckets 31 down to 0, each from first to last.
class LockableListLoopBaseClass {
public:
    explicit LockableListLoopBaseClass(const LockableListBaseClass& list);
    LockableListLoopBaseClass(const LockableListLoopBaseClass&) = delete;
    LockableListLoopBaseClass& operator=(const LockableListLoopBaseClass&) = delete;
    ~LockableListLoopBaseClass() { mLocked.Release(); }

    // Moves to the next non-empty lower bucket once the current one is exhausted.
    void CheckIterators();

    bool Done() const { return mPosition == mEnd; }
    void* CurrentItem() const { return mWalked.mLists.mData[mBucket][mPosition]; }
    void Advance() {
        ++mPosition;
        CheckIterators();
    }

protected:
    const LockableListBaseClass& mLocked;
    const LockableListBaseClass& mWalked;
    int32_t mBucket = 31;
    size_t mPosition = 0;
    size_t mEnd = 0;
};

template <class T>
class LockableList : public LockableListBaseClass {
public:
    void AtomicAddItem(T* p, Thread* thread = nullptr) { LockableListBaseClass::AtomicAddItem(p, thread); }
    void AddBucketSetBit(T* p) { LockableListBaseClass::AddBucketSetBit(p); }
    bool AtomicRemoveItem(T* p, Thread* thread = nullptr) { return LockableListBaseClass::AtomicRemoveItem(p, thread); }
    bool RemoveItemWithoutLock(T* p) { return LockableListBaseClass::RemoveItemWithoutLock(p); }
    T* AtomicRemoveAnyItem(Thread* thread = nullptr) {
        return static_cast<T*>(LockableListBaseClass::AtomicRemoveAnyItem(thread));
    }
    T* AtomicAnyItem(Thread* thread = nullptr) const { return static_cast<T*>(LockableListBaseClass::AtomicAnyItem(thread)); }
    T* AtomicNthItem(unsigned n, Thread* thread = nullptr) const {
        return static_cast<T*>(LockableListBaseClass::AtomicNthItem(n, thread));
    }
    bool AtomicExists(T* p, Thread* thread = nullptr) const { return LockableListBaseClass::AtomicExists(p, thread); }
    void AtomicMoveItemTo(T* p, LockableList& other, Thread* thread = nullptr) {
        LockableListBaseClass::AtomicMoveItemTo(p, other, thread);
    }
};

template <class T>
class LockableListLoop : public LockableListLoopBaseClass {
public:
    explicit LockableListLoop(const LockableList<T>& list) : LockableListLoopBaseClass(list) {}
    T* Current() const { return static_cast<T*>(CurrentItem()); }
};

}  // namespace Quarn
