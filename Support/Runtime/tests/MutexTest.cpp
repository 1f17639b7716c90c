#include "Support/Runtime/Mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Support/Runtime/Thread.h"

using namespace Quarn;

namespace {

// Spins (yielding) until the predicate holds: synchronisation, not timing.
template <class Pred>
void WaitUntil(Pred pred) {
    while (!pred()) std::this_thread::yield();
}

}  // namespace

TEST(Mutex, TryGrabFailsAtOnceWhileAnotherThreadHolds) {
    Mutex m;
    m.Grab(nullptr);
    bool got = true;
    std::thread([&] { got = m.TryGrab(nullptr); }).join();
    EXPECT_FALSE(got);
    m.Release();
    std::thread([&] {
        got = m.TryGrab(nullptr);
        if (got) m.Release();
    }).join();
    EXPECT_TRUE(got);
}

TEST(Mutex, ReentrantNeedsOneReleasePerGrab) {
    ReentrantMutex m;
    m.Grab(nullptr);
    m.Grab(nullptr);
    EXPECT_TRUE(m.TryGrab(nullptr));  // the owner may take it again
    m.Release();
    m.Release();
    bool other = true;
    std::thread([&] { other = m.TryGrab(nullptr); }).join();
    EXPECT_FALSE(other);
    m.Release();
    std::thread([&] {
        other = m.TryGrab(nullptr);
        if (other) m.Release();
    }).join();
    EXPECT_TRUE(other);
}

TEST(Mutex, ContendedGrabIsTimedIntoTheWaitingThread) {
    Mutex m;
    m.Grab(nullptr);
    std::atomic<bool> started{false}, done{false};
    int64_t waited = -1;
    std::thread waiter([&] {
        Thread* self = Thread::CurrentThread();
        self->mWaitStats.mEnabled = true;
        started = true;
        m.Grab(self);
        done = true;
        waited = self->mWaitStats.mTotalMicroseconds;
        m.Release();
    });
    WaitUntil([&] { return started.load(); });
    EXPECT_FALSE(done);
    m.Release();
    waiter.join();
    EXPECT_GE(waited, 0);
}

// Threads that take the mutex by each way it can be taken (a grab, a try that may fail,
// a grab that must wait) add to a plain counter: no increment is lost, and none is made
// while another thread holds the mutex.
TEST(Mutex, ExcludesEveryOtherThreadByGrabAndTryGrab) {
    for (const bool reentrant : {false, true}) {
        SCOPED_TRACE(reentrant ? "reentrant" : "plain");
        ReentrantMutex recursive;
        Mutex plain;
        Mutex& m = reentrant ? static_cast<Mutex&>(recursive) : plain;
        constexpr int kThreads = 4, kRounds = 20000;
        long counter = 0;
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        auto hold = [&] {
            if (inside.fetch_add(1) != 0) overlapped = true;
            ++counter;
            if (counter % 64 == 0) std::this_thread::yield();  // let others queue up and sleep
            inside.fetch_sub(1);
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kRounds; ++i) {
                    if ((i + t) % 3 == 0) {
                        while (!m.TryGrab(nullptr)) std::this_thread::yield();
                    } else {
                        m.Grab(nullptr);
                    }
                    hold();
                    m.Release();
                }
            });
        for (std::thread& thread : threads) thread.join();
        EXPECT_FALSE(overlapped);
        EXPECT_EQ(counter, long(kThreads) * kRounds);
        EXPECT_TRUE(m.TryGrab(nullptr));  // left free
        m.Release();
    }
}

TEST(ThreadWaitStats, ElapsedTimeBorrowsAcrossTheSecondAndCapsTheSharedCounter) {
    ThreadWaitStats stats;
    int shared = 5;
    stats.mEnabled = true;
    stats.mSharedCounter = &shared;
    stats.mStartSeconds = 10;
    stats.mStartMicroseconds = 900000;
    stats.EndWaitAt(11, 100000);
    EXPECT_EQ(stats.mTotalMicroseconds, 200000);
    EXPECT_EQ(shared, 200005);

    stats.mStartSeconds = 0;
    stats.mStartMicroseconds = 0;
    stats.EndWaitAt(2147, 483647);  // exactly 2,147,483,647 microseconds
    EXPECT_EQ(shared, 2147483647);

    shared = 0;
    stats.mStartSeconds = 5;
    stats.EndWaitAt(4, 0);  // a negative wait counts as huge
    EXPECT_EQ(shared, 2147483647);

    ThreadWaitStats off;
    off.EndWaitAt(100, 0);
    EXPECT_EQ(off.mTotalMicroseconds, 0);
}

TEST(SharingLock, ReadersShareAndWriterExcludes) {
    SharingLock lock;
    lock.ReaderGrab(nullptr);
    bool readerGot = false, writerGot = true;
    std::thread([&] {
        lock.ReaderGrab(nullptr);
        readerGot = true;
        lock.ReaderRelease(nullptr);
        writerGot = lock.TryWriterGrab(nullptr);
    }).join();
    EXPECT_TRUE(readerGot);
    EXPECT_FALSE(writerGot);
    lock.ReaderRelease(nullptr);
    EXPECT_TRUE(lock.TryWriterGrab(nullptr));
    lock.WriterRelease(nullptr);
}

TEST(SharingLock, ExclusiveOwnerGrabsAndReleasesAreNoOps) {
    SharingLock lock;
    Thread* self = Thread::CurrentThread();
    lock.WriterGrab(self);
    lock.mExclusive = self;
    lock.ReaderGrab(nullptr);     // would wait for itself without the exclusive owner rule
    lock.ReaderRelease(nullptr);  // leaves the write hold in place
    EXPECT_TRUE(lock.TryWriterGrab(self));
    bool other = true;
    std::thread([&] { other = lock.TryWriterGrab(nullptr); }).join();
    EXPECT_FALSE(other);
    lock.mExclusive = nullptr;
    lock.WriterRelease(self);
    std::thread([&] {
        other = lock.TryWriterGrab(nullptr);
        if (other) lock.WriterRelease(nullptr);
    }).join();
    EXPECT_TRUE(other);
}

TEST(Semaphore, CountsUnitsThroughTryPAndV) {
    Semaphore s(0);
    EXPECT_FALSE(s.TryP(nullptr));
    s.V(nullptr);
    EXPECT_EQ(s.Count(), 1u);
    EXPECT_TRUE(s.TryP(nullptr));
    EXPECT_FALSE(s.TryP(nullptr));
    EXPECT_EQ(s.Count(), 0u);
    Semaphore two(2);
    two.P(nullptr);
    two.P(nullptr);
    EXPECT_EQ(two.Count(), 0u);
}

TEST(Semaphore, TryPRefusesWhileAWaiterIsBlockedEvenAfterV) {
    for (int round = 0; round < 50; ++round) {
        Semaphore s(0);
        std::thread waiter([&] { s.P(nullptr); });
        WaitUntil([&] { return s.Waiters() == 1; });
        EXPECT_FALSE(s.TryP(nullptr));
        s.V(nullptr);
        // Whether or not the waiter has taken the unit yet, it is not for TryP.
        EXPECT_FALSE(s.TryP(nullptr)) << "round " << round;
        waiter.join();
        EXPECT_EQ(s.Count(), 0u);
    }
}

TEST(Semaphore, DestructionReleasesEveryWaiter) {
    auto* s = new Semaphore(0);
    std::atomic<int> returned{0};
    std::thread a([&] { s->P(nullptr); ++returned; });
    std::thread b([&] { s->P(nullptr); ++returned; });
    WaitUntil([&] { return s->Waiters() == 2; });
    delete s;
    a.join();
    b.join();
    EXPECT_EQ(returned, 2);
}

TEST(Semaphore, TimedPTakesAUnitOrGivesUpAtTheDeadline) {
    auto monotonicIn = [](long milliseconds) {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        t.tv_sec += milliseconds / 1000;
        t.tv_nsec += (milliseconds % 1000) * 1000000L;
        if (t.tv_nsec >= 1000000000L) {
            t.tv_sec += 1;
            t.tv_nsec -= 1000000000L;
        }
        return t;
    };
    Semaphore semaphore(0);
    EXPECT_FALSE(semaphore.TimedP(monotonicIn(0)));
    EXPECT_EQ(semaphore.Waiters(), 0u);
    semaphore.V();
    EXPECT_TRUE(semaphore.TimedP(monotonicIn(0)));

    std::thread giver([&] {
        WaitUntil([&] { return semaphore.Waiters() != 0; });
        semaphore.V();
    });
    EXPECT_TRUE(semaphore.TimedP(monotonicIn(60000)));  // woken by the unit, not the deadline
    giver.join();
    EXPECT_EQ(semaphore.Count(), 0u);
}
