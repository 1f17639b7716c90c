/*
 * Implements a linked queue whose semaphore hands out a unit for each posted message, while a
 * mutex guards the chain. A blocking getter registers itself, waits for a unit, then unlinks the
 * first message and signs off under one hold of the mutex. The destructor relies on that
 * registration to know when the last blocked getter has gone.
 */
#include "Support/Runtime/MsgQ.h"

#include <sched.h>

#include "Support/Runtime/Thread.h"
#include "Support/Runtime/Timer.h"

namespace Quarn {

MsgQ::~MsgQ() {
    if (ThreadGlobals* globals = Thread::sThreadGlobals.load()) Timer::CancelTimersAimedAt(*globals, this);

    mQueueLock.Grab(nullptr);
    // Set under the lock, so a getter is either already counted in mGetters and waited for below,
    // or is turned away by EnterGetter.
    mClosing = true;
    Msg* chain = mFirstMsg;
    mFirstMsg = mLastMsg = nullptr;
    mQueueLock.Release();
    while (Msg* msg = chain) {
        chain = msg->mNext;
        delete msg;
    }

    // Hand out units until every getter has taken its null result and left: the lock,
    // the semaphore and the queue itself stay alive until then.
    for (;;) {
        mQueueLock.Grab(nullptr);
        unsigned getters = mGetters;
        mQueueLock.Release();
        if (getters == 0) break;
        mAvailable.V();
        sched_yield();
    }
}

void MsgQ::PostMsg(Msg* msg) {
    if (!msg) return;
    msg->mNext = nullptr;
    mQueueLock.Grab(nullptr);
    if (mLastMsg)
        mLastMsg->mNext = msg;
    else
        mFirstMsg = msg;
    mLastMsg = msg;
    mQueueLock.Release();
    // Comes after the message is linked, so a getter let through by this unit finds the chain
    // ready.
    mAvailable.V();
}

void MsgQ::PostNewMsg(long code) { PostMsg(new Msg(code)); }

bool MsgQ::EnterGetter(Thread* thread) {
    mQueueLock.Grab(thread);
    bool open = !mClosing;
    if (open) ++mGetters;
    mQueueLock.Release();
    return open;
}

Msg* MsgQ::TakeFirst(Thread* thread, bool wasGetter) {
    mQueueLock.Grab(thread);
    Msg* msg = mFirstMsg;
    if (msg) {
        mFirstMsg = msg->mNext;
        if (!mFirstMsg) mLastMsg = nullptr;
        msg->mNext = nullptr;
    }
    if (wasGetter) --mGetters;
    mQueueLock.Release();  // a getter's last touch of the queue
    return msg;
}

Msg* MsgQ::GetMsg() {
    Thread* thread = Thread::CurrentThread();
    if (!EnterGetter(thread)) return nullptr;
    mAvailable.P(thread);
    return TakeFirst(thread, true);
}

Msg* MsgQ::GetMsgUntil(const timespec& deadline) {
    Thread* thread = Thread::CurrentThread();
    if (!EnterGetter(thread)) return nullptr;
    if (!mAvailable.TimedP(deadline, thread)) {
        // A timed-out getter never reaches TakeFirst, so it must sign off here; otherwise the
        // destructor would wait for it forever.
        mQueueLock.Grab(thread);
        --mGetters;
        mQueueLock.Release();
        return nullptr;
    }
    return TakeFirst(thread, true);
}

Msg* MsgQ::TryGetMsg() {
    Thread* thread = Thread::CurrentThread();
    if (!mAvailable.TryP(thread)) return nullptr;
    // Passes false because EnterGetter was not called: decrementing mGetters here would unbalance
    // the count. The destructor does not wait for this call.
    return TakeFirst(thread, false);
}

// The queue still owns the result, so it stays valid only until some thread takes the message out
// and deletes it.
Msg* MsgQ::PeekMsg() {
    mQueueLock.Grab(nullptr);
    Msg* msg = mFirstMsg;
    mQueueLock.Release();
    return msg;
}

}  // namespace Quarn
