#include "Support/Runtime/Thread.h"

#include <cxxabi.h>
#include <openssl/crypto.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "Support/Runtime/Debug.h"
#include "Support/Runtime/MsgQ.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Runtime/Timer.h"
#include "Support/Text/unistring.h"

namespace Quarn {

std::atomic<ThreadGlobals*> Thread::sThreadGlobals{nullptr};
TimerCheckThread* Thread::sTimerCheckThread = nullptr;

namespace {

// Wait times come from the monotonic clock so that a change of the wall clock
// cannot produce negative or huge waits.
void ReadClock(int32_t& seconds, int32_t& microseconds) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    seconds = static_cast<int32_t>(ts.tv_sec);
    microseconds = static_cast<int32_t>(ts.tv_nsec / 1000);
}

// Guards mAttachState and mEnded of every Thread. Outlives the ThreadGlobals, because
// threads may end after the support was shut down.
std::mutex gAttachLock;

// Serialises InitializeSupport and ShutdownSupport.
std::mutex gSupportLock;

#if defined(__SANITIZE_ADDRESS__)
#define QX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_ADDRESS_SANITIZER 1
#endif
#endif

// The real stack OutOfStack keeps free: room for one more level of a recursion between
// two checks and for the way back out of it. The address sanitizer's frames carry red
// zones and are several times larger.
#ifdef QX_ADDRESS_SANITIZER
constexpr uintptr_t kStackReserve = 192 * 1024;
#else
constexpr uintptr_t kStackReserve = 64 * 1024;
#endif

// The lowest usable address of the calling thread's stack, above its guard; 1 when the
// platform cannot tell.
uintptr_t FindRealStackLow() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 1;
    void* low = nullptr;
    size_t size = 0, guard = 0;
    const bool known = pthread_attr_getstack(&attributes, &low, &size) == 0 && low && size;
    if (pthread_attr_getguardsize(&attributes, &guard) != 0) guard = 0;
    pthread_attr_destroy(&attributes);
    return known ? reinterpret_cast<uintptr_t>(low) + guard : 1;
}

// The calling thread's, found once (the platform reads it from the process's maps for the
// main thread).
uintptr_t RealStackLow() {
    thread_local uintptr_t low = FindRealStackLow();
    return low;
}

}  // namespace

// The calling thread's object. Its destructor runs when the thread ends and either
// marks an attached object as ended (the sweep deletes it) or deletes an object the
// thread owns; exited threads are therefore never probed through their handles.
struct ThreadSlot {
    Thread* mThread = nullptr;

    ~ThreadSlot() {
        Thread* thread = mThread;
        if (!thread) return;
        bool own = false;
        {
            std::lock_guard<std::mutex> hold(gAttachLock);
            if (thread->mAttachState == Thread::kInMap)
                thread->mEnded = true;
            else if (thread->mAttachState == Thread::kOwnedByThread)
                own = true;
        }
        // While it is deleted the object stays current, so that locks taken by its
        // destructor find a thread without attaching a new one.
        if (own) delete thread;
        mThread = nullptr;
    }
};

namespace {
thread_local ThreadSlot tSlot;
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

// ---- Thread

Thread::Thread() : mMsgQ(new MsgQ), mReplyQ(new MsgQ) {}

Thread::~Thread() {
    delete mReplyQ;
    delete mMsgQ;
    while (MsgQ* queue = mExtraQueues) {
        mExtraQueues = queue->mNextQueue;
        delete queue;
    }
    delete[] mScratchBuffer;
}

void Thread::InstallAsCurrent() {
    Thread* old = tSlot.mThread;
    tSlot.mThread = this;
    if (!old || old == this) return;
    // The thread had an object already (attached before the support started, say):
    // the new one replaces it.
    bool own = false;
    {
        std::lock_guard<std::mutex> hold(gAttachLock);
        if (old->mAttachState == kInMap)
            old->mEnded = true;
        else if (old->mAttachState == kOwnedByThread)
            own = true;
    }
    if (own) delete old;
}

void Thread::CopyContextFrom(const Thread& other) {
    for (int i = 0; i < 4; ++i) mContext[i].store(other.mContext[i].load());
}

Thread* Thread::CurrentThread() {
    if (Thread* thread = tSlot.mThread) return thread;
    return new AttachThread(nullptr);  // installs itself
}

void Thread::AppendIDtoName() {
    if (mName.empty()) mName = "QuarnThread";
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_%08lx", static_cast<unsigned long>(mPosixThread));
    mName += suffix;
}

Error Thread::Start(bool detach) {
    Thread* caller = CurrentThread();
    if (!detach) mStarter = caller;
    CopyContextFrom(*caller);
    mWaitStats.mTotalMicroseconds = 0;

    // The new thread waits for this lock, so it runs only once it is named (and, when
    // detached, once nothing here touches the object any more).
    mStartLock.Grab(caller);
    ThreadGlobals* globals = sThreadGlobals.load();
    pthread_t handle;
    int result = pthread_create(&handle, globals ? &globals->mThreadAttributes : nullptr, ThreadUnixProc, this);
    if (result != 0) {
        mStarter = nullptr;
        mStartLock.Release();
        return ConvertUnixError(result);
    }
    mPosixThread = handle;
    AppendIDtoName();
    if (gDebugger.IsPrintable(30)) {
        DebugStreamMsg* message = new DebugStreamMsg;
        message->mStream << gDebugger.MessagePrefix().ConvertToPlatformString() << "Start thread [ " << GetName()
                         << " ] " << '\n';
        gDebugger.Out(message);
    }
    if (detach) {
        pthread_detach(handle);
        mStarter = nullptr;
    } else {
        mJoinable = true;
    }
    mStartLock.Release();
    return 0;
}

void* Thread::ThreadUnixProc(void* argument) {
    Thread* thread = static_cast<Thread*>(argument);
    thread->InstallAsCurrent();
    thread->mStartLock.Grab(nullptr);
    thread->mStartLock.Release();
    thread->RunThread();
    return nullptr;
}

void Thread::RunThread() {
    // The frame, not a local: a sanitizer may keep locals on a heap "fake stack".
    mStackTop = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    mWaitStats.mTotalMicroseconds = 0;
    try {
        Construct();
        Main();
    } catch (abi::__forced_unwind&) {
        throw;  // the thread is being ended or cancelled: let it go
    } catch (...) {
    }
    EndCurrentThread();
}

void Thread::EndCurrentThread() {
    Destroy();
    if (!mStarter) delete this;  // stays current while deleted, see ThreadSlot
    tSlot.mThread = nullptr;
    pthread_exit(nullptr);
}

void Thread::Wait() {
    if (!mJoinable) return;
    mJoinable = false;
    pthread_t handle = mPosixThread;
    TimedWait(nullptr, [handle] { pthread_join(handle, nullptr); });
}

void Thread::Sleep(unsigned long milliseconds) {
    if (milliseconds == 0) {
        sleep(0);
        return;
    }
    timespec duration{};
    duration.tv_sec = static_cast<time_t>(milliseconds / 1000);
    duration.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    TimedWait(nullptr, [&duration] { nanosleep(&duration, nullptr); });
}

char* Thread::Get4KBuffer() const {
    if (!mScratchBuffer) mScratchBuffer = new char[4096]();
    return mScratchBuffer;
}

bool Thread::OutOfStack() const {
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (here > mStackTop) mStackTop = here;
    ThreadGlobals* globals = sThreadGlobals.load();
    uintptr_t limit = globals && globals->mMainThread == this ? 511000 : 199000;
    if (mStackTop - here > limit) return true;
    // A thread with a small stack reaches its end before the limit: it stops while a
    // reserve of its real stack is left.
    return here < RealStackLow() + kStackReserve;
}

Error Thread::InitializeSupport(const char* mainThreadName) {
    std::lock_guard<std::mutex> hold(gSupportLock);
    unistring::SetupEncodingTable();  // on every call, before any conversion
    // The crypto library's state stays until the process is gone: its exit-time cleanup
    // frees every thread's state while threads the broker let go may still be ending,
    // and each frees its own again as it ends (a double free at exit). Only the first
    // initialisation of the library decides, so it is made here, before any other use.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    if (ThreadGlobals* globals = sThreadGlobals.load()) {
        ++globals->mInitCount;
        return 0;
    }
    ThreadGlobals* globals = new ThreadGlobals;
    sThreadGlobals.store(globals);
    globals->mMainThread = new AttachThread(mainThreadName ? mainThreadName : "Main");
    TimerCheckThread* timerThread = new TimerCheckThread;
    Error error = timerThread->Start(false);
    if (error != 0) {
        delete timerThread;
        return error;
    }
    sTimerCheckThread = timerThread;
    return 0;
}

void Thread::ShutdownSupport() {
    std::lock_guard<std::mutex> hold(gSupportLock);
    ThreadGlobals* globals = sThreadGlobals.load();
    if (!globals) return;
    if (globals->mInitCount != 0) {
        --globals->mInitCount;
        return;
    }
    gDebugger.mCategoryMask.store(0);
    gDebugger.ShutdownDebugThread();
    if (TimerCheckThread* timerThread = sTimerCheckThread) {
        timerThread->mMsgQ->PostNewMsg(kTimerThreadQuit);
        timerThread->Wait();
        delete timerThread;
        sTimerCheckThread = nullptr;
    }
    Sleep(0);
    // Unpublished first, so that what the teardown deletes no longer reaches for it.
    sThreadGlobals.store(nullptr);
    delete globals;
}

// ---- AttachThread, ExternalThread

AttachThread::AttachThread(const char* name) {
    mPosixThread = pthread_self();
    mName = name ? name : "AttachThread";
    AppendIDtoName();
    if (ThreadGlobals* globals = Thread::sThreadGlobals.load()) {
        globals->mMapLock.Grab(this);
        {
            std::lock_guard<std::mutex> hold(gAttachLock);
            mAttachState = kInMap;
        }
        globals->Insert(this);
        globals->mMapLock.Release();
    } else {
        // Without the bookkeeping nobody sweeps: the thread deletes it when it ends.
        std::lock_guard<std::mutex> hold(gAttachLock);
        mAttachState = kOwnedByThread;
    }
    InstallAsCurrent();
    mStackTop = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

ExternalThread::ExternalThread() {
    mPosixThread = pthread_self();
    mName = "OmniORBThread";
    AppendIDtoName();
    mExtraStats.mEnabled = mWaitStats.mEnabled = mFileStats.mEnabled = true;
    {
        // Deleted by the stop hook, or by the thread's end when the hook never comes.
        std::lock_guard<std::mutex> hold(gAttachLock);
        mAttachState = kOwnedByThread;
    }
    InstallAsCurrent();
    mStackTop = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

void ExternalThread::ThreadStartCallback() { new ExternalThread; }

void ExternalThread::ThreadStopCallback() {
    Thread* thread = tSlot.mThread;
    if (!thread) return;
    AttachState state;
    {
        std::lock_guard<std::mutex> hold(gAttachLock);
        state = thread->mAttachState;
        if (state == kInMap) thread->mEnded = true;  // only the sweep may delete it
    }
    if (state == kNotAttached) return;  // a started thread's own object
    if (state == kOwnedByThread) delete thread;
    tSlot.mThread = nullptr;
}

// ---- ThreadMap, ThreadGlobals

ThreadMap::ThreadMap() {
    for (Thread*& bucket : mBuckets) bucket = nullptr;
}

ThreadMap::~ThreadMap() = default;

void ThreadMap::Insert(Thread* thread) {
    Thread*& bucket = mBuckets[(static_cast<uintptr_t>(thread->mPosixThread) >> 2) & 511];
    thread->mMapNext = bucket;
    bucket = thread;
}

void ThreadMap::DeleteDeadAttachThreads() {
    ThreadGlobals* globals = static_cast<ThreadGlobals*>(this);
    mMapLock.Grab(nullptr);
    std::vector<Thread*> dead;
    {
        std::lock_guard<std::mutex> hold(gAttachLock);
        for (Thread*& bucket : mBuckets) {
            Thread** link = &bucket;
            while (Thread* thread = *link) {
                if (thread->mEnded) {
                    *link = thread->mMapNext;
                    thread->mMapNext = nullptr;
                    dead.push_back(thread);
                } else {
                    link = &thread->mMapNext;
                }
            }
        }
    }
    for (Thread* thread : dead) {
        if (globals->mMainThread == thread) globals->mMainThread = nullptr;
        delete thread;
    }
    mMapLock.Release();
}

ThreadGlobals::ThreadGlobals() {
    pthread_attr_init(&mThreadAttributes);
    pthread_attr_setschedpolicy(&mThreadAttributes, SCHED_OTHER);
}

ThreadGlobals::~ThreadGlobals() {
    Timer::UnlinkAll(*this);
    // Attached objects whose threads have ended, and the caller's own, are deleted;
    // the object of a thread that still runs passes to that thread, which deletes it
    // when it ends.
    std::vector<Thread*> doomed;
    Thread* own = tSlot.mThread;
    {
        std::lock_guard<std::mutex> hold(gAttachLock);
        for (Thread*& bucket : mBuckets) {
            while (Thread* thread = bucket) {
                bucket = thread->mMapNext;
                thread->mMapNext = nullptr;
                if (thread == own || thread->mEnded)
                    doomed.push_back(thread);
                else
                    thread->mAttachState = Thread::kOwnedByThread;
            }
        }
    }
    for (Thread* thread : doomed) delete thread;
    if (own && std::find(doomed.begin(), doomed.end(), own) != doomed.end()) tSlot.mThread = nullptr;
    mMainThread = nullptr;
    pthread_attr_destroy(&mThreadAttributes);
}

}  // namespace Quarn
