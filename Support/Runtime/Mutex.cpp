/*
 * Implements the blocking side of the locks and the whole of the semaphore. The lock grabs first
 * try without blocking and go through TimedWait only when that fails, so waiting is timed but an
 * immediate success is not. A plain mutex sleeps on its atomic state word, a typed one and the
 * sharing lock use pthread locks, and the semaphore guards its two counters with a pthread mutex
 * and sleeps on a condition.
 */
#include "Support/Runtime/Mutex.h"

#include <errno.h>
#include <sched.h>

#include "Support/Runtime/Thread.h"

namespace Quarn {

Mutex::Mutex() {}

Mutex::Mutex(long posixMutexType) : mMutexAttrVal(static_cast<int>(posixMutexType)) {
    pthread_mutexattr_init(&mMutexAttr);
    pthread_mutexattr_settype(&mMutexAttr, mMutexAttrVal);
    pthread_mutex_init(&mMutex, &mMutexAttr);
}

Mutex::~Mutex() {
    // A plain mutex never initialised its pthread members, so they must not be destroyed.
    if (mMutexAttrVal < 0) return;
    pthread_mutex_destroy(&mMutex);
    pthread_mutexattr_destroy(&mMutexAttr);
}

void Mutex::GrabSlowly(Thread* thread) {
    if (mMutexAttrVal >= 0) {
        if (pthread_mutex_trylock(&mMutex) == 0) return;
        TimedWait(thread, [this] { pthread_mutex_lock(&mMutex); });
        return;
    }
    TimedWait(thread, [this] { GrabContended(); });
}

// Suppose A holds the mutex (1). B swaps in 2, sees 1 and sleeps; A's release swaps in 0, sees 2
// and wakes B; B swaps in 2 again, sees 0 and owns the mutex. Leaving 2 rather than 1 matters when
// a third thread is still asleep: B's release must wake it.
void Mutex::GrabContended() {
    // Marked as waited for before each sleep, so that the holder's release wakes a sleeper;
    // a grab from here leaves the mark, which costs at most one needless wake.
    int seen = mState.exchange(kWaitedFor, std::memory_order_acquire);
    while (seen != kFree) {
        // Returns at once if the state is no longer 2, so a release that falls between the
        // exchange and this wait is not missed.
        mState.wait(kWaitedFor, std::memory_order_relaxed);
        seen = mState.exchange(kWaitedFor, std::memory_order_acquire);
    }
}

bool Mutex::TryGrab(Thread*) {
    if (mMutexAttrVal >= 0) return pthread_mutex_trylock(&mMutex) == 0;
    int expected = kFree;
    return mState.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
}

void Mutex::ReleaseTyped() { pthread_mutex_unlock(&mMutex); }

void Mutex::WakeOne() { mState.notify_one(); }

SharingLock::SharingLock() { pthread_rwlock_init(&mReadWriteLock, nullptr); }

SharingLock::~SharingLock() { pthread_rwlock_destroy(&mReadWriteLock); }

// Resolves a null thread only when an exclusive owner is set, and passes the result back through
// the reference. Grab and release both ask here, so the answer must not change between them: a
// skipped grab followed by a real release would unlock a lock that is not held.
bool SharingLock::IsExclusiveOwner(Thread*& thread) const {
    if (!mExclusive) return false;
    if (!thread) thread = Thread::CurrentThread();
    return mExclusive == thread;
}

void SharingLock::ReaderGrab(Thread* thread) {
    if (IsExclusiveOwner(thread)) return;
    if (pthread_rwlock_tryrdlock(&mReadWriteLock) == 0) return;
    TimedWait(thread, [this] { pthread_rwlock_rdlock(&mReadWriteLock); });
}

void SharingLock::ReaderRelease(Thread* thread) {
    if (IsExclusiveOwner(thread)) return;
    pthread_rwlock_unlock(&mReadWriteLock);
}

void SharingLock::WriterGrab(Thread* thread) {
    if (IsExclusiveOwner(thread)) return;
    if (pthread_rwlock_trywrlock(&mReadWriteLock) == 0) return;
    TimedWait(thread, [this] { pthread_rwlock_wrlock(&mReadWriteLock); });
}

bool SharingLock::TryWriterGrab(Thread* thread) {
    if (IsExclusiveOwner(thread)) return true;
    return pthread_rwlock_trywrlock(&mReadWriteLock) == 0;
}

void SharingLock::WriterRelease(Thread* thread) {
    if (IsExclusiveOwner(thread)) return;
    pthread_rwlock_unlock(&mReadWriteLock);
}

Semaphore::Semaphore(unsigned long count) : mCount(count) {
    pthread_mutex_init(&mLock, nullptr);
    // Deadlines are on the monotonic clock: a change of the wall clock moves none.
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&mCondition, &attributes);
    pthread_condattr_destroy(&attributes);
}

// The lock is dropped between rounds because a waiter needs it to wake and lower mWaiters. Once
// that count reads 0 under the lock, no one is using the condition.
Semaphore::~Semaphore() {
    // Hand out units until every waiter has left P; each takes its unit and returns.
    for (;;) {
        pthread_mutex_lock(&mLock);
        bool waiting = mWaiters != 0;
        if (waiting) {
            pthread_cond_signal(&mCondition);
            ++mCount;
        }
        pthread_mutex_unlock(&mLock);
        if (!waiting) break;
        sched_yield();
    }
    pthread_cond_destroy(&mCondition);
    pthread_mutex_destroy(&mLock);
}

// Waiters are not served in strict order. If V signals a sleeper and another thread calls P before
// it wakes, the newcomer takes the unit, and the sleeper finds 0 and waits again.
void Semaphore::P(Thread* thread) {
    pthread_mutex_lock(&mLock);
    if (mWaiters != 0 || mCount == 0) {
        ++mWaiters;
        TimedWait(thread, [this] {
            while (mCount == 0) pthread_cond_wait(&mCondition, &mLock);
        });
        --mWaiters;
    }
    --mCount;
    pthread_mutex_unlock(&mLock);
}

bool Semaphore::TimedP(const timespec& deadline, Thread* thread) {
    pthread_mutex_lock(&mLock);
    if (mWaiters != 0 || mCount == 0) {
        ++mWaiters;
        TimedWait(thread, [this, &deadline] {
            while (mCount == 0)
                if (pthread_cond_timedwait(&mCondition, &mLock, &deadline) == ETIMEDOUT) break;
        });
        --mWaiters;
    }
    // The count decides, not the timeout: a unit that arrives just as the deadline passes is still
    // taken.
    bool taken = mCount > 0;
    if (taken) --mCount;
    pthread_mutex_unlock(&mLock);
    return taken;
}

void Semaphore::V(Thread*) {
    pthread_mutex_lock(&mLock);
    // Signalling before the increment is harmless, since the woken thread cannot recheck mCount
    // until mLock is released.
    if (mWaiters != 0) pthread_cond_signal(&mCondition);
    ++mCount;
    pthread_mutex_unlock(&mLock);
}

bool Semaphore::TryP(Thread*) {
    pthread_mutex_lock(&mLock);
    // Unlike P, refuses while any thread is waiting, even if a unit is available, so polling
    // cannot take a unit meant for a sleeper.
    bool taken = mWaiters == 0 && mCount > 0;
    if (taken) --mCount;
    pthread_mutex_unlock(&mLock);
    return taken;
}

unsigned long Semaphore::Count() const {
    pthread_mutex_lock(&mLock);
    unsigned long count = mCount;
    pthread_mutex_unlock(&mLock);
    return count;
}

unsigned long Semaphore::Waiters() const {
    pthread_mutex_lock(&mLock);
    unsigned long waiters = mWaiters;
    pthread_mutex_unlock(&mLock);
    return waiters;
}

}  // namespace Quarn
