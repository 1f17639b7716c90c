#include "Support/Runtime/Mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Support/Runtime/Thread.h"

namespace Quarn {
namespace {

timespec MonotonicIn(long milliseconds) {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += milliseconds / 1000;
    t.tv_nsec += (milliseconds % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

TEST(Mutex, ReentrantMutexNeedsOneReleasePerGrab) {
    ReentrantMutex mutex;
    mutex.Grab();
    mutex.Grab();
    mutex.Release();
    std::thread other([&] { EXPECT_FALSE(mutex.TryGrab()); });
    other.join();
    mutex.Release();
    std::thread after([&] {
        EXPECT_TRUE(mutex.TryGrab());
        mutex.Release();
    });
    after.join();
}

TEST(Semaphore, TryPTakesOnlyAvailableUnits) {
    Semaphore semaphore(0);
    EXPECT_FALSE(semaphore.TryP());
    semaphore.V();
    EXPECT_EQ(semaphore.Count(), 1u);
    EXPECT_TRUE(semaphore.TryP());
    EXPECT_FALSE(semaphore.TryP());
    EXPECT_EQ(semaphore.Count(), 0u);
}

TEST(Semaphore, TimedPTakesAUnitOrGivesUpAtTheDeadline) {
    Semaphore semaphore(0);
    EXPECT_FALSE(semaphore.TimedP(MonotonicIn(0)));
    EXPECT_EQ(semaphore.Waiters(), 0u);
    semaphore.V();
    EXPECT_TRUE(semaphore.TimedP(MonotonicIn(0)));

    std::thread giver([&] {
        while (semaphore.Waiters() == 0) std::this_thread::yield();
        semaphore.V();
    });
    EXPECT_TRUE(semaphore.TimedP(MonotonicIn(60000)));  // woken by the unit, not the deadline
    giver.join();
    EXPECT_EQ(semaphore.Count(), 0u);
}

TEST(Semaphore, DestroyingReleasesEveryWaiter) {
    auto* semaphore = new Semaphore(0);
    std::atomic<int> returned{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            semaphore->P();
            ++returned;
        });
    while (semaphore->Waiters() < 2) std::this_thread::yield();
    delete semaphore;
    for (auto& t : waiters) t.join();
    EXPECT_EQ(returned.load(), 2);
}

TEST(SharingLock, ExclusiveOwnerGrabsAndReleasesFreely) {
    SharingLock lock;
    std::thread owner([&] {
        Thread* self = Thread::CurrentThread();
        lock.WriterGrab(self);
        lock.mExclusive = self;
        lock.ReaderGrab(nullptr);
        lock.ReaderRelease(nullptr);
        EXPECT_TRUE(lock.TryWriterGrab(self));
        lock.mExclusive = nullptr;
        EXPECT_FALSE(lock.TryWriterGrab(self));  // the write hold is still in place
        lock.WriterRelease(self);
    });
    owner.join();
    EXPECT_TRUE(lock.TryWriterGrab());
    lock.WriterRelease();
}

}  // namespace
}  // namespace Quarn
