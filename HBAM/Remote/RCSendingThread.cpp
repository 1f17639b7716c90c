#include "HBAM/Remote/RCSendingThread.h"

#include <ctime>

#include "HBAM/Remote/RCConnection.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

namespace {

timespec MonotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

timespec After(const timespec& from, uint64_t milliseconds) {
    timespec at = from;
    at.tv_sec += static_cast<time_t>(milliseconds / 1000);
    at.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
        at.tv_nsec -= 1000000000L;
        ++at.tv_sec;
    }
    return at;
}

bool Before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

RCSendingThread::~RCSendingThread() { StopAndJoin(); }

void RCSendingThread::Main() {
    RCConnection* connection = mConnection;
    std::vector<uint8_t> reply;
    Error error;
    try {
        if (mJob)
            error = mJob(*this);
        else
            error = connection->Send(mRequest.data(), static_cast<uint32_t>(mRequest.size()), mCapacity, mOneWay,
                                     reply);
    } catch (...) {
        // A peer object that throws is a link that failed; the caller must still be woken.
        error = RCConnection::kConnectionDown;
        reply.clear();
    }
    mJob = nullptr;
    connection->DecrementReferenceCount();

    mMutex.Grab(this);
    mConnection = nullptr;
    mSending = false;
    if (mAbandon) {
        mRequest.clear();
        mAbandon = false;
        mMutex.Release();
        mPool.Return(this);
        return;
    }
    mError = error;
    mReply.swap(reply);
    mMutex.Release();
    // Nothing of this object is touched after this: the caller owns it again.
    mDone.V(this);
}

bool RCSendingThread::Hold() {
    mMutex.Grab(this);
    if (!mAbandon) return true;
    mMutex.Release();
    return false;
}

void RCSendingThread::Let() { mMutex.Release(); }

RCSendingPool& RCSendingPool::Process() {
    // Never destroyed: a call may still be running on another thread while the process
    // exits, and the threads of a pool destroyed then could not be joined safely.
    static RCSendingPool* const pool = new RCSendingPool;
    return *pool;
}

RCSendingPool::~RCSendingPool() {
    WaitUntilIdle();
    DeleteIdleThreads();
}

void RCSendingPool::WaitUntilIdle() {
    // Every slot back means every exchange is over and its thread idle.
    for (unsigned i = 0; i < kMaxThreads; ++i) mSlots.P();
    for (unsigned i = 0; i < kMaxThreads; ++i) mSlots.V();
}

void RCSendingPool::DeleteIdleThreads() {
    while (RCSendingThread* thread = mIdle.AtomicRemoveAnyItem()) {
        delete thread;
        --mThreadCount;
    }
}

RCSendingThread* RCSendingPool::GetNextSendingThread() {
    mSlots.P();
    if (RCSendingThread* thread = mIdle.AtomicRemoveAnyItem()) return thread;
    ++mThreadCount;
    return new RCSendingThread(*this);
}

void RCSendingPool::Return(RCSendingThread* thread) {
    mIdle.AtomicAddItem(thread);
    mSlots.V();
}

Error RCSendingPool::Start(RCSendingThread* thread, RCConnection& connection) {
    // A wake-up left over from a connection that went down while the thread's last
    // caller waited.
    while (thread->mDone.TryP()) {
    }
    connection.IncrementReferenceCount();
    if (Error started = thread->Run(); started != 0) {
        // No worker to carry it: undo the hand-over.
        connection.DecrementReferenceCount();
        thread->mSending = false;
        thread->mAbandon = false;
        thread->mRequest.clear();
        thread->mJob = nullptr;
        Return(thread);
        return started;
    }
    return 0;
}

Error RCSendingPool::Exchange(RCConnection& connection, const uint8_t* request, uint32_t length, uint32_t capacity,
                              bool oneWay, Task* task, uint32_t timeoutMilliseconds, std::vector<uint8_t>& reply) {
    if (!connection.IsConnected()) return RCConnection::kConnectionDown;
    std::vector<uint8_t> copy;
    try {
        copy.assign(request, request + length);
    } catch (...) {
        return 2;  // no memory
    }

    RCSendingThread* thread = GetNextSendingThread();
    thread->mConnection = &connection;
    thread->mCapacity = capacity;
    thread->mOneWay = oneWay;
    thread->mRequest.swap(copy);
    thread->mReply.clear();
    thread->mError = Error();
    thread->mSending = true;
    thread->mAbandon = oneWay;
    if (Error started = Start(thread, connection); started != 0) return started;
    if (oneWay) return 0;
    return Await(thread, connection, task, timeoutMilliseconds, reply);
}

Error RCSendingPool::Carry(RCConnection& connection, std::function<Error(RCSendingThread&)> job, Task* task,
                           uint32_t timeoutMilliseconds) {
    if (!connection.IsConnected()) return RCConnection::kConnectionDown;
    RCSendingThread* thread = GetNextSendingThread();
    thread->mConnection = &connection;
    thread->mCapacity = 0;
    thread->mOneWay = false;
    thread->mRequest.clear();
    thread->mReply.clear();
    thread->mError = Error();
    thread->mJob = std::move(job);
    thread->mSending = true;
    thread->mAbandon = false;
    if (Error started = Start(thread, connection); started != 0) return started;
    std::vector<uint8_t> none;
    return Await(thread, connection, task, timeoutMilliseconds, none);
}

Error RCSendingPool::Await(RCSendingThread* thread, RCConnection& connection, Task* task,
                           uint32_t timeoutMilliseconds, std::vector<uint8_t>& reply) {
    const timespec start = MonotonicNow();
    const timespec deadline = After(start, timeoutMilliseconds);
    // The connection wakes its waiters when it goes down, so that the caller gives up at
    // once rather than at the end of its slice.
    connection.AddWaiter(&thread->mDone);
    // The caller's task is asked before each wait, so that work it does meanwhile (the next
    // chunk of a transfer) overlaps the exchange from the start.
    if (task != nullptr) task->SetNetworkingActive(true);
    for (;;) {
        Error giveUp;
        if (task != nullptr && !task->Continue(task->mCurrent.load())) giveUp = kTaskStopped;
        if (giveUp == 0) {
            timespec slice = After(MonotonicNow(), kSliceMilliseconds);
            if (timeoutMilliseconds != 0 && Before(deadline, slice)) slice = deadline;
            if (thread->mDone.TimedP(slice)) {
                thread->mMutex.Grab();
                const bool ended = !thread->mSending;
                thread->mMutex.Release();
                // Woken by the connection rather than by the end of the exchange.
                if (ended) break;
            }
            if (!connection.IsConnected())
                giveUp = RCConnection::kConnectionDown;
            else if (timeoutMilliseconds != 0 && !Before(MonotonicNow(), deadline))
                giveUp = kCallTimedOut;
        }
        if (giveUp == 0) continue;

        thread->mMutex.Grab();
        if (thread->mSending) {
            thread->mAbandon = true;
            thread->mMutex.Release();
            connection.RemoveWaiter(&thread->mDone);
            if (task != nullptr) task->SetNetworkingActive(false);
            return giveUp;
        }
        thread->mMutex.Release();
        thread->mDone.P();  // it ended meanwhile: collect it as usual
        break;
    }
    connection.RemoveWaiter(&thread->mDone);
    if (task != nullptr) task->SetNetworkingActive(false);

    Error result = thread->mError;
    if (result == 0) reply.swap(thread->mReply);
    thread->mReply.clear();
    Return(thread);
    return result;
}

}  // namespace Quarn
