#pragma once
// Messages between threads: a Msg carries a code (subclasses add data) and is posted
// to a MsgQ, a thread-safe first-in first-out queue. A queued message belongs to the
// queue; whoever takes it out deletes it.

#include <time.h>

#include <cstdint>

#include "Support/Runtime/Mutex.h"

namespace Quarn {

class Thread;

class Msg {
public:
    explicit Msg(long code) : mMsgCode(static_cast<int32_t>(code)) {}
    Msg(const Msg&) = delete;
    Msg& operator=(const Msg&) = delete;
    virtual ~Msg() = default;

    long GetMsgCode() const { return mMsgCode; }

    int32_t mMsgCode;
    Msg* mNext = nullptr;
};

class MsgQ {
public:
    MsgQ() = default;
    MsgQ(const MsgQ&) = delete;
    MsgQ& operator=(const MsgQ&) = delete;
    // Cancels the timers aimed at the queue, deletes the queued messages and lets every
    // getter still waiting return null; it returns only once they have all left.
    virtual ~MsgQ();

    void PostMsg(Msg* msg);  // a null message is ignored
    void PostNewMsg(long code);
    // The oldest message, waiting for one; null only when the queue is being destroyed.
    Msg* GetMsg();
    // As GetMsg, but gives up with null once the monotonic clock reaches the deadline.
    Msg* GetMsgUntil(const timespec& deadline);
    // The oldest message when one can be had at once (never while another thread waits
    // in GetMsg), else null.
    Msg* TryGetMsg();
    // The oldest message, left in the queue; null when empty.
    Msg* PeekMsg();

    Semaphore mAvailable{0};  // counts the queued messages
    Mutex mQueueLock;         // guards the chain and the getter count
    Msg* mFirstMsg = nullptr;
    Msg* mLastMsg = nullptr;
    MsgQ* mNextQueue = nullptr;  // link in the owning thread's chain of extra queues

private:
    bool EnterGetter(Thread* thread);
    Msg* TakeFirst(Thread* thread, bool wasGetter);

    unsigned mGetters = 0;  // threads inside GetMsg or GetMsgUntil
    bool mClosing = false;  // the destructor has begun
};

}  // namespace Quarn
