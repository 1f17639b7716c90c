#pragma once
// The engine's per-thread object. Every thread that runs engine code has one; the
// locks and queues add the time a thread spends blocked to its wait statistics.

#include <cstdint>

namespace Quarn {

// One record of timed waiting.
struct ThreadWaitStats {
    int32_t mStartSeconds = 0;
    int32_t mStartMicroseconds = 0;
    int64_t mTotalMicroseconds = 0;
    int* mSharedCounter = nullptr;  // a counter outside the thread that receives every wait too
    bool mEnabled = false;

    // Called around a blocking call; both do nothing unless mEnabled.
    void BeginWait();
    void EndWait();
    // The end of a wait at the given clock reading (seconds, microseconds).
    void EndWaitAt(int32_t seconds, int32_t microseconds);
};

class Thread {
public:
    Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    virtual ~Thread();

    // The calling thread's object; a thread the engine did not start gets one attached.
    static Thread* CurrentThread();

    ThreadWaitStats mExtraStats;
    ThreadWaitStats mWaitStats;
    ThreadWaitStats mFileStats;
};

// Runs a blocking call, timing it into the waiting thread's mWaitStats. A null thread means
// the calling thread, resolved only here, i.e. only once the caller knows it must wait.
template <class Block>
inline void TimedWait(Thread* thread, Block&& block) {
    if (!thread) thread = Thread::CurrentThread();
    ThreadWaitStats& stats = thread->mWaitStats;
    stats.BeginWait();
    block();
    stats.EndWait();
}

}  // namespace Quarn
