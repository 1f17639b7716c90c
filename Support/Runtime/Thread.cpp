#include "Support/Runtime/Thread.h"

#include <time.h>

#include <memory>

#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

namespace {

// Wait times come from the monotonic clock so that a change of the wall clock
// cannot produce negative or huge waits.
void ReadClock(int32_t& seconds, int32_t& microseconds) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    seconds = static_cast<int32_t>(ts.tv_sec);
    microseconds = static_cast<int32_t>(ts.tv_nsec / 1000);
}

thread_local std::unique_ptr<Thread> tCurrentThread;

}  // namespace

void ThreadWaitStats::BeginWait() {
    if (mEnabled) ReadClock(mStartSeconds, mStartMicroseconds);
}

void ThreadWaitStats::EndWait() {
    if (!mEnabled) return;
    int32_t seconds, microseconds;
    ReadClock(seconds, microseconds);
    EndWaitAt(seconds, microseconds);
}

void ThreadWaitStats::EndWaitAt(int32_t nowSeconds, int32_t nowMicroseconds) {
    if (!mEnabled) return;
    int64_t seconds = int64_t(nowSeconds) - mStartSeconds;
    int64_t microseconds;
    if (nowMicroseconds < mStartMicroseconds) {
        seconds -= 1;
        microseconds = int64_t(nowMicroseconds) + 1000000 - mStartMicroseconds;
    } else {
        microseconds = int64_t(nowMicroseconds) - mStartMicroseconds;
    }
    int64_t elapsed = seconds * 1000000 + microseconds;
    mTotalMicroseconds += elapsed;
    if (mSharedCounter) {
        // A negative elapsed time counts as huge when taken unsigned.
        if (static_cast<uint64_t>(elapsed) > 2147483646u)
            __atomic_store_n(mSharedCounter, 2147483647, __ATOMIC_SEQ_CST);
        else
            AtomicCount32Add(*mSharedCounter, static_cast<int>(elapsed));
    }
}

Thread::Thread() = default;

Thread::~Thread() = default;

Thread* Thread::CurrentThread() {
    if (!tCurrentThread) tCurrentThread = std::make_unique<Thread>();
    return tCurrentThread.get();
}

}  // namespace Quarn
