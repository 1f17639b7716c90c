#include "Support/Runtime/Thread.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include <unistd.h>

#include "Support/Runtime/Mutex.h"
#include "Support/Runtime/MsgQ.h"
#include "Support/Runtime/Timer.h"

namespace Quarn {
namespace {

std::string WithID(const char* name, pthread_t handle) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_%08lx", static_cast<unsigned long>(handle));
    return std::string(name) + suffix;
}

// A started thread that runs a function and reports its life through semaphores the
// test owns, so that nothing depends on timing.
class ProbeThread : public Thread {
public:
    explicit ProbeThread(std::function<void(ProbeThread&)> body, Semaphore* destroyed = nullptr,
                         Semaphore* deleted = nullptr)
        : mBody(std::move(body)), mDestroyed(destroyed), mDeleted(deleted) {}
    ~ProbeThread() override {
        if (mDeleted) mDeleted->V();
    }
    void Main() override { mBody(*this); }
    void Destroy() override {
        if (mDestroyed) mDestroyed->V();
    }

    std::function<void(ProbeThread&)> mBody;
    Semaphore* mDestroyed;
    Semaphore* mDeleted;
};

class ThreadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Thread::InitializeSupport(), 0); }
    void TearDown() override { Thread::ShutdownSupport(); }

    static bool InMap(const Thread* wanted) {
        ThreadGlobals* globals = Thread::sThreadGlobals.load();
        MutexHolder hold(globals->mMapLock);
        for (Thread* bucket : globals->mBuckets)
            for (Thread* t = bucket; t; t = t->mMapNext)
                if (t == wanted) return true;
        return false;
    }
};

TEST_F(ThreadTest, NamesCarryTheThreadHandleInHex) {
    Thread* main = Thread::CurrentThread();
    EXPECT_EQ(main->mName, WithID("Main", pthread_self()));
    EXPECT_EQ(main, Thread::sThreadGlobals.load()->mMainThread);

    std::string seenInside;
    ProbeThread started([&](ProbeThread& self) { seenInside = self.GetName(); });
    ASSERT_EQ(started.Start(false), 0);
    started.Wait();
    EXPECT_EQ(started.mName, WithID("QuarnThread", started.mPosixThread));
    EXPECT_EQ(seenInside, started.mName);  // named before the thread runs

    std::string attachedName;
    pthread_t attachedHandle{};
    std::thread foreign([&] {
        attachedName = Thread::CurrentThread()->mName;
        attachedHandle = pthread_self();
    });
    foreign.join();
    EXPECT_EQ(attachedName, WithID("AttachThread", attachedHandle));
}

TEST_F(ThreadTest, ForeignThreadGetsOneAttachedObjectRegisteredInTheMap) {
    std::thread foreign([] {
        Thread* first = Thread::CurrentThread();
        EXPECT_NE(dynamic_cast<AttachThread*>(first), nullptr);
        EXPECT_EQ(Thread::CurrentThread(), first);
        EXPECT_EQ(Thread::AttachNonnativeThread(), first);
        EXPECT_TRUE(InMap(first));
    });
    foreign.join();
}

TEST_F(ThreadTest, DetachedThreadDeletesItsOwnObject) {
    Semaphore destroyed(0), deleted(0);
    bool ran = false;
    auto* thread = new ProbeThread([&](ProbeThread&) { ran = true; }, &destroyed, &deleted);
    ASSERT_EQ(thread->Start(true), 0);
    destroyed.P();
    deleted.P();  // returns only because the thread deleted itself
    EXPECT_TRUE(ran);
}

TEST_F(ThreadTest, JoinableThreadLeavesItsObjectToTheOwner) {
    Semaphore deleted(0);
    auto* thread = new ProbeThread([](ProbeThread&) {}, nullptr, &deleted);
    ASSERT_EQ(thread->Start(false), 0);
    thread->Wait();
    EXPECT_FALSE(deleted.TryP());
    EXPECT_EQ(thread->mStarter, Thread::CurrentThread());
    delete thread;
    EXPECT_TRUE(deleted.TryP());
}

TEST_F(ThreadTest, ExceptionFromMainEndsTheThreadNormally) {
    Semaphore destroyed(0), deleted(0);
    auto* joinable = new ProbeThread([](ProbeThread&) { throw std::runtime_error("lost"); }, &destroyed);
    ASSERT_EQ(joinable->Start(false), 0);
    joinable->Wait();
    EXPECT_TRUE(destroyed.TryP());
    delete joinable;

    auto* detached = new ProbeThread([](ProbeThread&) { throw 42; }, &destroyed, &deleted);
    ASSERT_EQ(detached->Start(true), 0);
    destroyed.P();
    deleted.P();
}

TEST_F(ThreadTest, StartedThreadInheritsContextAndHasItsOwnObject) {
    Thread* main = Thread::CurrentThread();
    for (int i = 0; i < 4; ++i) main->mContext[i] = 100 + i;
    Thread* inside = nullptr;
    int32_t context[4] = {};
    ProbeThread started([&](ProbeThread&) {
        inside = Thread::CurrentThread();
        for (int i = 0; i < 4; ++i) context[i] = inside->mContext[i];
    });
    ASSERT_EQ(started.Start(false), 0);
    started.Wait();
    EXPECT_EQ(inside, &started);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(context[i], 100 + i);
    EXPECT_FALSE(InMap(&started));  // only attached threads are registered
}

TEST_F(ThreadTest, SecondInitializeOnlyCountsAndLastShutdownTearsDown) {
    EXPECT_EQ(Thread::InitializeSupport("Other"), 0);
    ThreadGlobals* globals = Thread::sThreadGlobals.load();
    EXPECT_EQ(globals->mInitCount, 1u);
    Thread::ShutdownSupport();
    EXPECT_EQ(Thread::sThreadGlobals.load(), globals);
    EXPECT_NE(Thread::sTimerCheckThread, nullptr);
    Thread::ShutdownSupport();
    EXPECT_EQ(Thread::sThreadGlobals.load(), nullptr);
    EXPECT_EQ(Thread::sTimerCheckThread, nullptr);
    Thread::ShutdownSupport();  // unmatched: nothing to do

    // The support starts afresh, and the calling thread is attached again.
    ASSERT_EQ(Thread::InitializeSupport("Again"), 0);
    EXPECT_EQ(Thread::CurrentThread()->mName, WithID("Again", pthread_self()));
}

TEST_F(ThreadTest, OutOfStackUsesTheMainAndOtherLimits) {
    // OutOfStack's frame lies within a few hundred bytes of the caller's. Frames, not
    // locals: the address sanitizer may keep locals on a heap "fake stack".
    auto check = [](Thread* thread, uintptr_t used) {
        thread->mStackTop = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) + used;
        return thread->OutOfStack();
    };
    Thread* main = Thread::CurrentThread();
    EXPECT_FALSE(check(main, 300000));
    EXPECT_FALSE(check(main, 505000));
    EXPECT_TRUE(check(main, 520000));

    std::thread other([&] {
        Thread* self = Thread::CurrentThread();
        EXPECT_FALSE(check(self, 190000));
        EXPECT_TRUE(check(self, 205000));
        EXPECT_TRUE(check(self, 300000));
        // The recorded top only rises.
        self->mStackTop = 0;
        EXPECT_FALSE(self->OutOfStack());
        EXPECT_NE(self->mStackTop, 0u);
    });
    other.join();
}

// One level of a deep recursion that asks before going deeper, as the engine's recursions
// do, with a frame of a few kilobytes: the frame where OutOfStack said stop.
__attribute__((noinline)) uintptr_t RecurseUntilOutOfStack(const Thread& thread, int depth) {
    if (thread.OutOfStack()) return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    volatile char frame[3000];
    frame[0] = char(depth);
    frame[sizeof frame - 1] = char(depth);
    const uintptr_t stop = RecurseUntilOutOfStack(thread, depth + 1);
    return stop + uintptr_t(frame[0] - frame[sizeof frame - 1]);  // keeps the frame live
}

// The stack in use, below the thread's recorded top, where the recursion stopped.
intptr_t StackUsedByTheRecursion() {
    const Thread& thread = *Thread::CurrentThread();
    const uintptr_t stop = RecurseUntilOutOfStack(thread, 0);
    return intptr_t(thread.mStackTop) - intptr_t(stop);
}

void* RecurseOnThisThread(void* result) {
    *static_cast<intptr_t*>(result) = StackUsedByTheRecursion();
    return nullptr;
}

// Threads whose stacks are smaller than the depth limit, or not much larger, stop with
// OutOfStack answering true before their stacks overflow (in the sanitizer build as
// well, whose frames are larger); on a large stack the limit stops the recursion.
TEST_F(ThreadTest, OutOfStackAnswersBeforeTheStackOverflows) {
    const struct {
        size_t stack;
        bool limitStops;  // the stack is large enough for the 199,000-byte limit to stop it
    } cases[] = {{64 * 1024, false}, {160 * 1024, false}, {256 * 1024, false}, {512 * 1024, false},
                 {2 * 1024 * 1024, true}};
    for (const auto& c : cases) {
        pthread_attr_t attributes;
        ASSERT_EQ(pthread_attr_init(&attributes), 0);
        ASSERT_EQ(pthread_attr_setstacksize(&attributes, c.stack), 0);
        intptr_t used = 0;
        pthread_t handle;
        ASSERT_EQ(pthread_create(&handle, &attributes, RecurseOnThisThread, &used), 0) << c.stack;
        pthread_attr_destroy(&attributes);
        ASSERT_EQ(pthread_join(handle, nullptr), 0);
        EXPECT_LT(used, intptr_t(c.stack)) << c.stack;
        if (c.limitStops) {
            // Within one level: the check's frame lies below the whole of its caller's.
            EXPECT_GT(used, 199000 - 8192) << c.stack;
            EXPECT_LT(used, 199000 + 8192) << c.stack;
        }
    }
    // The main thread has its own, larger limit.
    const intptr_t used = StackUsedByTheRecursion();
    EXPECT_GT(used, 511000 - 8192);
    EXPECT_LT(used, 511000 + 8192);
}

TEST_F(ThreadTest, ScratchBufferIsZeroFilledAndKept) {
    Thread* self = Thread::CurrentThread();
    char* buffer = self->Get4KBuffer();
    ASSERT_NE(buffer, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(buffer[i], 0) << i;
    buffer[4095] = 1;
    EXPECT_EQ(self->Get4KBuffer(), buffer);
}

TEST_F(ThreadTest, SleepZeroAddsNothingButRealWaitsCount) {
    Thread* self = Thread::CurrentThread();
    self->mWaitStats.mEnabled = true;
    self->mWaitStats.mTotalMicroseconds = 0;
    Thread::Sleep(0);
    EXPECT_EQ(self->mWaitStats.mTotalMicroseconds, 0);
    Thread::Sleep(2);
    EXPECT_GT(self->mWaitStats.mTotalMicroseconds, 0);
    self->mWaitStats.mEnabled = false;
}

TEST_F(ThreadTest, UncontendedGrabAttachesNothingButAWaitAttaches) {
    Mutex mutex;
    pthread_t handle{};
    Thread* seen = nullptr;
    std::thread quiet([&] {
        mutex.Grab(nullptr);
        mutex.Release();
        handle = pthread_self();
    });
    quiet.join();
    {
        ThreadGlobals* globals = Thread::sThreadGlobals.load();
        MutexHolder hold(globals->mMapLock);
        for (Thread* t = globals->mBuckets[(uintptr_t(handle) >> 2) & 511]; t; t = t->mMapNext)
            EXPECT_NE(t->mPosixThread, handle);
    }

    Semaphore waiting(0);
    mutex.Grab();
    std::thread blocked([&] {
        waiting.V();
        mutex.Grab(nullptr);  // held by the test: must wait, so the thread is attached
        seen = Thread::CurrentThread();
        EXPECT_TRUE(InMap(seen));
        mutex.Release();
    });
    waiting.P();
    mutex.Release();
    blocked.join();
    EXPECT_NE(seen, nullptr);
}

TEST_F(ThreadTest, OnlyWaitsThatBlockAreTimedIntoTheWaitingThread) {
    Mutex mutex;
    Semaphore semaphore(0);
    int shared = 0;
    bool freeGrabTimed = true, blockedWaitTimed = false;
    int64_t total = -1;
    ProbeThread waiter([&](ProbeThread& self) {
        ThreadWaitStats& stats = self.mWaitStats;
        stats.mEnabled = true;
        stats.mSharedCounter = &shared;
        stats.mStartSeconds = -1;  // BeginWait overwrites it only for a wait that blocks
        mutex.Grab(&self);
        mutex.Release();
        freeGrabTimed = stats.mStartSeconds != -1;
        semaphore.P(nullptr);  // the test holds back the unit until this thread waits
        blockedWaitTimed = stats.mStartSeconds != -1;
        total = stats.mTotalMicroseconds;
    });
    ASSERT_EQ(waiter.Start(false), 0);
    while (semaphore.Waiters() == 0) std::this_thread::yield();
    semaphore.V();
    waiter.Wait();
    EXPECT_FALSE(freeGrabTimed);
    EXPECT_TRUE(blockedWaitTimed);
    EXPECT_GE(total, 0);
    EXPECT_EQ(shared, total);
    EXPECT_EQ(Thread::CurrentThread()->mWaitStats.mTotalMicroseconds, 0);  // not the test's
}

TEST_F(ThreadTest, SweepDeletesEndedAttachedThreadsAndKeepsLiveOnes) {
    Thread* ended = nullptr;
    std::thread gone([&] { ended = Thread::CurrentThread(); });
    gone.join();

    Semaphore attached(0), finish(0);
    Thread* live = nullptr;
    std::thread running([&] {
        live = Thread::CurrentThread();
        attached.V();
        finish.P();
    });
    attached.P();
    Thread::sThreadGlobals.load()->DeleteDeadAttachThreads();
    EXPECT_FALSE(InMap(ended));
    EXPECT_TRUE(InMap(live));
    finish.V();
    running.join();
    Thread::sThreadGlobals.load()->DeleteDeadAttachThreads();
    EXPECT_FALSE(InMap(live));
}

TEST_F(ThreadTest, ThreadAttachedBeforeTheSupportStartsIsReplacedCleanly) {
    Thread::ShutdownSupport();
    std::thread before([] {
        Thread* early = Thread::CurrentThread();  // no support yet: owned by the thread
        EXPECT_EQ(early->mName, WithID("AttachThread", pthread_self()));
    });
    before.join();
    Thread* early = Thread::CurrentThread();
    EXPECT_EQ(Thread::CurrentThread(), early);
    ASSERT_EQ(Thread::InitializeSupport(), 0);
    EXPECT_EQ(Thread::CurrentThread()->mName, WithID("Main", pthread_self()));
}

TEST_F(ThreadTest, AttachedThreadOutlivingTheSupportCleansUpAfterItself) {
    Semaphore attached(0), finish(0);
    std::thread lingering([&] {
        Thread::CurrentThread();
        attached.V();
        finish.P();
        Mutex mutex;  // the object is still usable after the shutdown
        mutex.Grab(Thread::CurrentThread());
        mutex.Release();
    });
    attached.P();
    Thread::ShutdownSupport();
    finish.V();
    lingering.join();
    ASSERT_EQ(Thread::InitializeSupport(), 0);
}

TEST_F(ThreadTest, ExternalThreadTimesEverythingAndLeavesWithItsHook) {
    std::thread worker([] {
        ExternalThread::ThreadStartCallback();
        Thread* self = Thread::CurrentThread();
        ASSERT_NE(dynamic_cast<ExternalThread*>(self), nullptr);
        EXPECT_EQ(self->mName, WithID("OmniORBThread", pthread_self()));
        EXPECT_TRUE(self->mExtraStats.mEnabled && self->mWaitStats.mEnabled && self->mFileStats.mEnabled);
        EXPECT_FALSE(InMap(self));
        ExternalThread::ThreadStopCallback();
        ExternalThread::ThreadStopCallback();  // nothing left: does nothing
        // Without the stop hook the thread's end deletes it.
        ExternalThread::ThreadStartCallback();
    });
    worker.join();
}

TEST_F(ThreadTest, StopHookLeavesAStartedThreadsObjectAlone) {
    ProbeThread started([](ProbeThread& self) {
        ExternalThread::ThreadStopCallback();
        EXPECT_EQ(Thread::CurrentThread(), &self);
    });
    ASSERT_EQ(started.Start(false), 0);
    started.Wait();
}

// Wait arithmetic, against hand-computed values: start and end as (seconds, microseconds).
// Threads the broker let go may still be ending while the process exits; each frees its
// own crypto state as it ends, so the library's state must outlive every exit handler rather
// than be freed by one of its own.
TEST(ThreadSupportExit, CryptoStateOutlivesTheExitHandlers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Registered before the support starts the library, so it runs after any
            // handler the library registers for itself.
            std::atexit([] { _exit(OPENSSL_init_crypto(0, nullptr) == 1 ? 0 : 3); });
            if (Thread::InitializeSupport() != 0) _exit(4);
            unsigned char bytes[16];
            std::thread user([&] { RAND_bytes(bytes, sizeof bytes); });  // the first use
            user.join();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ThreadWaitStats, ElapsedTimeBorrowsAcrossTheSecond) {
    struct Case {
        int32_t s0, us0, s1, us1;
        int64_t expected;
    } cases[] = {
        {10, 900000, 11, 100000, 200000},
        {10, 100000, 10, 100000, 0},
        {10, 0, 12, 999999, 2999999},
        {5, 999999, 6, 0, 1},
        {100, 500000, 99, 500000, -1000000},  // a clock that went back counts negative
    };
    for (const Case& c : cases) {
        ThreadWaitStats stats;
        stats.mEnabled = true;
        stats.mStartSeconds = c.s0;
        stats.mStartMicroseconds = c.us0;
        stats.EndWaitAt(c.s1, c.us1);
        EXPECT_EQ(stats.mTotalMicroseconds, c.expected) << c.s0 << "." << c.us0 << " -> " << c.s1 << "." << c.us1;
    }
}

TEST(ThreadWaitStats, SharedCounterSaturatesOnHugeOrNegativeWaits) {
    struct Case {
        int64_t elapsed;
        int before, after;
    } cases[] = {
        {200000, 5, 200005},
        {2147483646, 0, 2147483646},
        {2147483647, 7, 2147483647},
        {3000000000LL, 7, 2147483647},
        {-1000000, 7, 2147483647},
    };
    for (const Case& c : cases) {
        int counter = c.before;
        ThreadWaitStats stats;
        stats.mEnabled = true;
        stats.mSharedCounter = &counter;
        stats.mStartSeconds = 1000;
        stats.mStartMicroseconds = 0;
        int64_t end = 1000LL * 1000000 + c.elapsed;
        stats.EndWaitAt(static_cast<int32_t>(end / 1000000 - (end % 1000000 < 0)),
                        static_cast<int32_t>((end % 1000000 + 1000000) % 1000000));
        EXPECT_EQ(stats.mTotalMicroseconds, c.elapsed);
        EXPECT_EQ(counter, c.after) << c.elapsed;
    }
}

TEST(ThreadWaitStats, DisabledRecordsNothing) {
    int counter = 0;
    ThreadWaitStats stats;
    stats.mSharedCounter = &counter;
    stats.BeginWait();
    stats.EndWait();
    stats.EndWaitAt(99, 0);
    EXPECT_EQ(stats.mTotalMicroseconds, 0);
    EXPECT_EQ(counter, 0);
}

}  // namespace
}  // namespace Quarn
