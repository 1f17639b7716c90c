#pragma once
// The engine's per-thread object. Every thread that runs engine code has exactly one
// Thread: the engine's own threads are subclasses started with Start; threads the
// engine did not create get an AttachThread (or, for the ORB's workers, an
// ExternalThread) on first use. The locks and queues add the time a thread spends
// blocked to its wait statistics. Also the process-wide bookkeeping (ThreadGlobals)
// and the start and stop of the runtime support.

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "Support/Runtime/Errors.h"
#include "Support/Runtime/Mutex.h"

namespace Quarn {

class MsgQ;
class TaskHandler;
class Timer;
class TimerCheckThread;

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
    // Deletes the thread's queues and scratch buffer. Does not leave the ThreadMap.
    virtual ~Thread();

    virtual std::string GetName() const { return mName; }
    virtual void Main() = 0;
    virtual void Construct() {}  // on the new thread, before Main
    virtual void Destroy() {}    // on the thread, after Main
    virtual void RunThread();    // the thread's body

    // Starts the thread. Detached (true): it deletes its own object when it ends.
    // Joinable (false): the owner calls Wait and deletes the object. On failure the
    // thread does not run and the object stays the caller's.
    Error Start(bool detach);
    // Blocks until a thread started with Start(false) has ended; at most once.
    void Wait();
    // Ends the calling thread, which must be this one's; does not return.
    [[noreturn]] void EndCurrentThread();

    static void Sleep(unsigned long milliseconds);
    // The calling thread's object; a thread the engine did not start gets one attached.
    static Thread* CurrentThread();
    static Thread* AttachNonnativeThread() { return CurrentThread(); }
    static void* ThreadUnixProc(void* thread);

    void AppendIDtoName();
    // 4,096 zero-filled bytes owned by the thread, made on first use.
    char* Get4KBuffer() const;
    // True when the calling thread (this object's) has used more stack than allowed.
    bool OutOfStack() const;
    // Fires the timers that are due (run by the timer thread on its own object).
    void CheckTimers();

    // Starts the runtime support on the first call (naming the calling thread, "Main"
    // when null); later calls only count. Fails when the timer thread cannot start; the
    // support is up all the same and must be shut down.
    static Error InitializeSupport(const char* mainThreadName = nullptr);
    // Stops the runtime support at the call that matches the first InitializeSupport.
    static void ShutdownSupport();

    static std::atomic<class ThreadGlobals*> sThreadGlobals;
    static TimerCheckThread* sTimerCheckThread;

    mutable uintptr_t mStackTop = 0;
    pthread_t mPosixThread = 0;
    ThreadWaitStats mExtraStats;
    ThreadWaitStats mWaitStats;
    ThreadWaitStats mFileStats;
    Mutex mStartLock;
    MsgQ* mMsgQ;
    MsgQ* mReplyQ;
    MsgQ* mExtraQueues = nullptr;
    Thread* mStarter = nullptr;
    Thread* mMapNext = nullptr;
    TaskHandler* mTaskHandler = nullptr;
    // Inherited context: copied from the starting thread. Word 0 is the session id.
    std::atomic<int32_t> mContext[4] = {};
    mutable char* mScratchBuffer = nullptr;
    std::string mName;

protected:
    // How the calling thread's slot relates to the object; guarded by the attach lock.
    enum AttachState : uint8_t {
        kNotAttached,   // started by the engine: owned by its starter or by itself
        kInMap,         // an AttachThread in the ThreadMap: deleted by the sweep
        kOwnedByThread  // deleted by its own thread when it ends
    };
    AttachState mAttachState = kNotAttached;
    bool mEnded = false;      // the thread of an attached object has ended
    bool mJoinable = false;   // started with Start(false) and not yet waited for

    void InstallAsCurrent();  // makes this the calling thread's object
    void CopyContextFrom(const Thread& other);

    friend struct ThreadSlot;
    friend class ExternalThread;
    friend class ThreadMap;
    friend class ThreadGlobals;
};

// The object of a thread the engine did not start, made on that thread.
class AttachThread : public Thread {
public:
    explicit AttachThread(const char* name = nullptr);
    void Main() override {}
};

// The object of an ORB worker thread: all its waits are timed.
class ExternalThread : public Thread {
public:
    ExternalThread();
    void Main() override {}

    // The ORB's thread hooks: before and after a worker's work, on the worker.
    static void ThreadStartCallback();
    static void ThreadStopCallback();
};

// The registry of attached threads.
class ThreadMap {
public:
    ThreadMap();
    ~ThreadMap();
    // Deletes the objects of attached threads that have ended.
    void DeleteDeadAttachThreads();

    Mutex mMapLock;
    Thread* mBuckets[512];

protected:
    void Insert(Thread* thread);
};

// The process-wide bookkeeping; one instance while the support is up.
class ThreadGlobals : public ThreadMap {
public:
    ThreadGlobals();
    ~ThreadGlobals();

    Mutex mTimerLock;
    Timer* mFirstTimer = nullptr;
    Timer* mLastTimer = nullptr;
    std::atomic<Thread*> mMainThread{nullptr};  // read by OutOfStack on any thread
    pthread_attr_t mThreadAttributes;
    uint32_t mInitCount = 0;

    friend class AttachThread;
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
