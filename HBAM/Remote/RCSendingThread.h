#pragma once
// The threads that carry outgoing exchanges. A caller hands its request to a sending
// thread and waits in slices of at most a second, so that it can give up when the
// connection drops, when its task is stopped or when the call's time-out passes, while
// the exchange itself goes on undisturbed. Threads are kept in a pool and reused; at
// most kMaxThreads exchanges run at once, and a caller beyond that waits for a slot.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Support/Runtime/Errors.h"
#include "Support/Runtime/LockableList.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Runtime/RepThread.h"

namespace Quarn {

class RCConnection;
class RCSendingPool;
class Task;

class RCSendingThread : public RepThread {
public:
    explicit RCSendingThread(RCSendingPool& pool) : mPool(pool) {}
    ~RCSendingThread() override;

    std::string GetName() const override { return "Quarn::RCNetworkStack::SendingThread"; }
    // One exchange (or a carried job), then back to the pool once the caller has collected
    // it or given up.
    void Main() override;

    // For a job the pool carries: true while the caller still waits, the caller's state then
    // being the job's until Let; false, with nothing held, once the caller has given up, after
    // which the job must not touch that state again.
    bool Hold();
    void Let();
    // For a job the pool carries: wakes the waiting caller, which asks its task to go on
    // (and so does the work the job left it) before it waits again.
    void Wake() { mDone.V(); }

private:
    friend class RCSendingPool;

    RCSendingPool& mPool;
    // Set from the hand-over to the end of the exchange; the thread holds one reference
    // on the connection meanwhile.
    RCConnection* mConnection = nullptr;
    uint32_t mCapacity = 0;
    bool mOneWay = false;
    // A carried job, run instead of the one exchange.
    std::function<Error(RCSendingThread&)> mJob;
    std::vector<uint8_t> mRequest;
    std::vector<uint8_t> mReply;
    Error mError;
    // Orders a caller's giving up against the end of the exchange.
    Mutex mMutex;
    bool mSending = false;  // under mMutex
    bool mAbandon = false;  // under mMutex: nobody collects the result
    // Given by the thread when an exchange that is to be collected has ended; the caller
    // then takes the result and puts the thread back into the pool. An abandoned exchange
    // puts its thread back itself.
    Semaphore mDone{0};
};

class RCSendingPool {
public:
    static constexpr unsigned kMaxThreads = 40;
    // The exchange went on past the call's time-out. Callers treat it as a lost link.
    static constexpr int kCallTimedOut = 20603;
    // The caller's task was stopped while it waited.
    static constexpr int kTaskStopped = 1;
    // The longest the caller sleeps before it looks at its connection, task and time-out.
    static constexpr uint32_t kSliceMilliseconds = 1000;

    RCSendingPool() = default;
    RCSendingPool(const RCSendingPool&) = delete;
    RCSendingPool& operator=(const RCSendingPool&) = delete;
    // Waits for the exchanges still running, then ends every thread.
    ~RCSendingPool();

    // Carries one exchange on a sending thread while the calling thread waits. A one-way
    // message returns as soon as it is handed over; its result is discarded. A two-way
    // call answers the exchange's own result, with the peer's answer in reply; or 20603
    // when the connection goes down or the time-out (0: none) passes first, or 1 when the
    // task (may be null) is stopped. A call given up leaves reply untouched; the exchange
    // ends on its thread and its answer is dropped.
    Error Exchange(RCConnection& connection, const uint8_t* request, uint32_t length, uint32_t capacity,
                   bool oneWay, Task* task, uint32_t timeoutMilliseconds, std::vector<uint8_t>& reply);
    // Carries a run of exchanges on one sending thread, for a caller that would otherwise
    // hand each over and wait for it (a thread's hand-over both ways costs more than a short
    // exchange): job makes them there, as RCConnection::Send, and answers the run's result,
    // while the caller waits as Exchange waits and gives up on the same grounds (20603, or
    // 1 for a stopped task). The job touches the caller's state only between the thread's
    // Hold and Let, so that once the caller has given up it never does again; its answer is
    // then dropped.
    Error Carry(RCConnection& connection, std::function<Error(RCSendingThread&)> job, Task* task,
                uint32_t timeoutMilliseconds);

    // The pool that carries the process's remote calls, made on first use. It lives as
    // long as the process; the network stack ends its idle threads when it shuts down.
    static RCSendingPool& Process();

    // Sending threads made so far and not yet ended; never above kMaxThreads.
    unsigned ThreadCount() const { return mThreadCount.load(); }
    unsigned IdleCount() const { return mIdle.AtomicCountOfItems(); }
    // Whether an exchange could start now without waiting for a slot.
    bool HasFreeSlot() const { return mSlots.Count() > 0; }
    // Waits until no exchange runs, abandoned ones included.
    void WaitUntilIdle();
    // Ends every idle thread.
    void DeleteIdleThreads();

private:
    friend class RCSendingThread;

    // Takes a send slot, waiting while all are taken, and an idle or new thread.
    RCSendingThread* GetNextSendingThread();
    // Back to the idle list once its exchange is over and collected; slot given back.
    void Return(RCSendingThread* thread);
    // Starts the thread made ready for an exchange or a job; an error, with the thread back
    // in the pool, when it could not start.
    Error Start(RCSendingThread* thread, RCConnection& connection);
    // Waits for the started thread as Exchange waits; the thread's result, or why the caller
    // gave up. A result collected leaves the thread's reply in reply, the thread back in
    // the pool.
    Error Await(RCSendingThread* thread, RCConnection& connection, Task* task, uint32_t timeoutMilliseconds,
                std::vector<uint8_t>& reply);

    Semaphore mSlots{kMaxThreads};
    LockableList<RCSendingThread> mIdle;
    std::atomic<unsigned> mThreadCount{0};
};

}  // namespace Quarn
