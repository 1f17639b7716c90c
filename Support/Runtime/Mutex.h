#pragma once
// The engine's locking primitives: Mutex (exclusive), ReentrantMutex (recursive),
// SharingLock (readers or one writer) and Semaphore (counting).
// Operations that may block name the Thread they run for (null: the calling thread)
// so that time spent blocked is added to that thread's wait statistics; the
// uncontended path never resolves the thread or reads the clock.

#include <pthread.h>
#include <time.h>

#include <atomic>

namespace Quarn {

class Thread;

class Mutex {
public:
    Mutex();
    explicit Mutex(long posixMutexType);
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    virtual ~Mutex();

    // The uncontended grab and release of a plain mutex are inline: one atomic operation each.
    void Grab(Thread* thread = nullptr) {
        int expected = kFree;
        if (mMutexAttrVal < 0 &&
            mState.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        GrabSlowly(thread);
    }
    void Release() {
        if (mMutexAttrVal >= 0) ReleaseTyped();
        else if (mState.exchange(kFree, std::memory_order_release) == kWaitedFor) WakeOne();
    }
    bool TryGrab(Thread* thread = nullptr);

protected:
    // A mutex of a POSIX type (mMutexAttrVal >= 0) is that type's pthread mutex.
    pthread_mutex_t mMutex;
    pthread_mutexattr_t mMutexAttr;
    int mMutexAttrVal = -1;

private:
    // The plain mutex is one word, taken and given back with one atomic operation each
    // while no one waits: the storage engine takes its page and file locks many times for
    // every record it touches. 0: free; 1: held; 2: held, and someone may be waiting.
    enum : int { kFree = 0, kHeld = 1, kWaitedFor = 2 };
    void GrabSlowly(Thread* thread);  // a typed mutex, or a plain one that is held
    void GrabContended();
    void ReleaseTyped();
    void WakeOne();
    std::atomic<int> mState{kFree};
};

// Holds a Mutex for a scope.
class MutexHolder {
public:
    explicit MutexHolder(Mutex& mutex, Thread* thread = nullptr) : mMutex(mutex) { mMutex.Grab(thread); }
    MutexHolder(const MutexHolder&) = delete;
    MutexHolder& operator=(const MutexHolder&) = delete;
    ~MutexHolder() { mMutex.Release(); }

private:
    Mutex& mMutex;
};

class ReentrantMutex : public Mutex {
public:
    ReentrantMutex() : Mutex(PTHREAD_MUTEX_RECURSIVE) {}
};

class SharingLock {
public:
    SharingLock();
    SharingLock(const SharingLock&) = delete;
    SharingLock& operator=(const SharingLock&) = delete;
    ~SharingLock();

    void ReaderGrab(Thread* thread = nullptr);
    void ReaderRelease(Thread* thread = nullptr);
    void WriterGrab(Thread* thread = nullptr);
    bool TryWriterGrab(Thread* thread = nullptr);
    void WriterRelease(Thread* thread = nullptr);

    // A thread that owns the lock outright: its grabs and releases are no-ops.
    // Set and cleared by the lock's owner.
    Thread* mExclusive = nullptr;

private:
    bool IsExclusiveOwner(Thread*& thread) const;

    pthread_rwlock_t mReadWriteLock;
};

// Holds a sharing lock for reading or writing for a scope.
class SharingLockHolder {
public:
    SharingLockHolder(SharingLock& lock, bool write) : mLock(lock), mWrite(write) {
        if (mWrite)
            mLock.WriterGrab();
        else
            mLock.ReaderGrab();
    }
    ~SharingLockHolder() {
        if (mWrite)
            mLock.WriterRelease();
        else
            mLock.ReaderRelease();
    }
    SharingLockHolder(const SharingLockHolder&) = delete;
    SharingLockHolder& operator=(const SharingLockHolder&) = delete;

private:
    SharingLock& mLock;
    const bool mWrite;
};

class Semaphore {
public:
    explicit Semaphore(unsigned long count);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;
    ~Semaphore();  // releases every waiter still blocked

    void P(Thread* thread = nullptr);
    // As P, but gives up once the monotonic clock reaches the deadline; true when a
    // unit was taken.
    bool TimedP(const timespec& deadline, Thread* thread = nullptr);
    void V(Thread* thread = nullptr);
    bool TryP(Thread* thread = nullptr);
    unsigned long Count() const;
    unsigned long Waiters() const;

private:
    unsigned long mCount;
    unsigned long mWaiters = 0;
    mutable pthread_mutex_t mLock;
    pthread_cond_t mCondition;
};

}  // namespace Quarn
