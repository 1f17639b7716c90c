/*
 * Tracks armed one-shot timers in a doubly linked list whose ends, mFirstTimer and mLastTimer, sit
 * in the ThreadGlobals under mTimerLock. Arm appends a timer and replaces its earlier arming, if
 * it had one; CheckTimers, run by the timer thread, walks the list and lets Fire unlink and
 * deliver what is due. Since firing happens under the lock, a timer that Cancel has unlinked is
 * out of the timer thread's reach. The bulk removals collect messages under the lock and delete
 * them after releasing it.
 */
#include "Support/Runtime/Timer.h"

#include <time.h>

#include <atomic>
#include <limits>
#include <vector>

#include "Support/Runtime/MsgQ.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

namespace {

int32_t MonotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int32_t>(ts.tv_sec);
}

// Atomic, so that the clock can be swapped while the timer thread is reading it through Now.
std::atomic<Timer::TimeSource> sTimeSource{&MonotonicSeconds};

// The constructors resolve a null queue at once, so the timer stays aimed at the queue of the
// thread that made it, whichever thread re-arms it later.
MsgQ* QueueOrCurrent(MsgQ* queue) { return queue ? queue : Thread::CurrentThread()->mMsgQ; }

void DeleteAll(std::vector<Msg*>& msgs) {
    for (Msg* msg : msgs) delete msg;
}

}  // namespace

void Timer::SetTimeSource(TimeSource source) { sTimeSource.store(source ? source : &MonotonicSeconds); }

int32_t Timer::Now() { return sTimeSource.load()(); }

Timer::Timer(unsigned long seconds, Semaphore* semaphore, Task* task) : mSemaphore(semaphore), mTask(task) {
    if (!semaphore) mTargetQueue = QueueOrCurrent(nullptr);
    Arm(seconds, nullptr);
}

Timer::Timer(unsigned long seconds, Msg* msg, MsgQ* queue, Task* task)
    : mTargetQueue(QueueOrCurrent(queue)), mTask(task) {
    Arm(seconds, msg);
}

Timer::Timer(unsigned long seconds, long code, MsgQ* queue, Task* task)
    : mTargetQueue(QueueOrCurrent(queue)), mTimerMsgCode(static_cast<int32_t>(code)), mTask(task) {
    Arm(seconds, nullptr);
}

Timer::Timer(MsgQ* queue, long code, Task* task)
    : mTargetQueue(QueueOrCurrent(queue)), mTimerMsgCode(static_cast<int32_t>(code)), mTask(task) {}

Timer::~Timer() { Cancel(); }

void Timer::SetTilTriggerTime(unsigned long seconds, Msg* msg) { Arm(seconds, msg); }

// Does nothing for a timer that is not in the list. Without that check its null neighbours would
// be taken for the ends of the list, and both end pointers would be cleared, losing the other
// timers.
void Timer::Unlink(ThreadGlobals& globals) {
    if (!mLinked) return;
    if (mPrev)
        mPrev->mNextTimer = mNextTimer;
    else
        globals.mFirstTimer = mNextTimer;
    if (mNextTimer)
        mNextTimer->mPrev = mPrev;
    else
        globals.mLastTimer = mPrev;
    mPrev = mNextTimer = nullptr;
    mLinked = false;
}

// The sum is made in 64 bits and then capped: at a Now of 2147483000, 1000 seconds would give
// 2147484000, so the trigger becomes 2147483647. Unlinking first means that a second arming moves
// the timer instead of linking it twice.
void Timer::Arm(unsigned long seconds, Msg* msg) {
    // Far deadlines saturate instead of wrapping into the past.
    int64_t trigger = int64_t(Now()) + static_cast<int64_t>(std::min<unsigned long>(seconds, INT32_MAX));
    if (trigger > std::numeric_limits<int32_t>::max()) trigger = std::numeric_limits<int32_t>::max();
    Msg* old;
    ThreadGlobals* globals = Thread::sThreadGlobals.load();
    if (globals) globals->mTimerLock.Grab(nullptr);
    if (globals) Unlink(*globals);
    mTriggerTime = static_cast<int32_t>(trigger);
    old = mTimerMsg;
    mTimerMsg = msg;
    // Without the runtime support there is no timer list, and the timer cannot fire.
    if (globals) {
        // New timers go to the tail whatever their trigger time, so the list is not sorted and
        // CheckTimers has to look at every entry.
        mPrev = globals->mLastTimer;
        mNextTimer = nullptr;
        if (mPrev)
            mPrev->mNextTimer = this;
        else
            globals->mFirstTimer = this;
        globals->mLastTimer = this;
        mLinked = true;
        globals->mTimerLock.Release();
    }
    // Re-arming with the message already held must keep it, hence the comparison.
    if (old != msg) delete old;
}

void Timer::Cancel() {
    if (ThreadGlobals* globals = Thread::sThreadGlobals.load()) {
        globals->mTimerLock.Grab(nullptr);
        Unlink(*globals);
        globals->mTimerLock.Release();
    }
    // Once unlinked, the timer can no longer be fired, so its message is taken and deleted outside
    // the lock.
    Msg* msg = mTimerMsg;
    mTimerMsg = nullptr;
    delete msg;
}

// The lock is needed because the timer thread clears mLinked when it fires. The answer may be out
// of date by the time the caller uses it.
bool Timer::IsArmed() const {
    ThreadGlobals* globals = Thread::sThreadGlobals.load();
    if (!globals) return false;
    globals->mTimerLock.Grab(nullptr);
    bool linked = mLinked;
    globals->mTimerLock.Release();
    return linked;
}

// A held message goes first, then the semaphore, then a new Msg with the code. The pointer is
// cleared after posting because the queue now has the message, and a later Cancel would otherwise
// delete it.
void Timer::Fire(ThreadGlobals& globals) {
    Unlink(globals);
    if (mTimerMsg) {
        if (mTargetQueue) mTargetQueue->PostMsg(mTimerMsg);
        else delete mTimerMsg;
        mTimerMsg = nullptr;
    } else if (mSemaphore) {
        mSemaphore->V();
    } else if (mTargetQueue) {
        mTargetQueue->PostNewMsg(mTimerMsgCode);
    }
}

void Timer::UnlinkAll(ThreadGlobals& globals) {
    std::vector<Msg*> doomed;
    globals.mTimerLock.Grab(nullptr);
    // Each Unlink moves mFirstTimer on, so the loop ends when the list is empty.
    while (Timer* timer = globals.mFirstTimer) {
        timer->Unlink(globals);
        if (timer->mTimerMsg) doomed.push_back(timer->mTimerMsg);
        timer->mTimerMsg = nullptr;
    }
    globals.mTimerLock.Release();
    DeleteAll(doomed);
}

void Timer::CancelTimersAimedAt(ThreadGlobals& globals, MsgQ* queue) {
    std::vector<Msg*> doomed;
    globals.mTimerLock.Grab(nullptr);
    for (Timer* timer = globals.mFirstTimer; timer;) {
        // The successor is read beforehand because Unlink sets mNextTimer to null.
        Timer* next = timer->mNextTimer;
        if (timer->mTargetQueue == queue) {
            timer->Unlink(globals);
            if (timer->mTimerMsg) doomed.push_back(timer->mTimerMsg);
            timer->mTimerMsg = nullptr;
        }
        timer = next;
    }
    globals.mTimerLock.Release();
    DeleteAll(doomed);
}

// Disarms the armed timers bound to the task and clears their mTask, so a later re-arming does not
// consult it again.
void Timer::ForgetTask(Task* task) {
    ThreadGlobals* globals = Thread::sThreadGlobals.load();
    if (!globals) return;
    std::vector<Msg*> doomed;
    globals->mTimerLock.Grab(nullptr);
    for (Timer* timer = globals->mFirstTimer; timer;) {
        Timer* next = timer->mNextTimer;
        if (timer->mTask == task) {
            timer->Unlink(*globals);
            timer->mTask = nullptr;
            if (timer->mTimerMsg) doomed.push_back(timer->mTimerMsg);
            timer->mTimerMsg = nullptr;
        }
        timer = next;
    }
    globals->mTimerLock.Release();
    DeleteAll(doomed);
}

void Thread::CheckTimers() {
    ThreadGlobals* globals = sThreadGlobals.load();
    if (!globals) return;
    globals->mTimerLock.Grab(this);
    int32_t now = Timer::Now();
    for (Timer* timer = globals->mFirstTimer; timer;) {
        Timer* next = timer->mNextTimer;
        // The comparison includes the trigger second itself: a timer due at 50 fires on the first
        // pass that reads 50.
        bool fire = now >= timer->mTriggerTime;
        // A timer bound to a task fires early once the task is stopped.
        if (!fire && timer->mTask) fire = !timer->mTask->Continue(timer->mTask->GetCurrentValue());
        if (fire) timer->Fire(*globals);
        timer = next;
    }
    globals->mTimerLock.Release();
}

// Passes follow an absolute deadline, so time spent on messages does not push them back. Each
// tenth pass, about every five seconds, also clears dead attached threads. The quit message
// empties the queue and ends the loop without a last pass.
void TimerCheckThread::Main() {
    const long kPassNanoseconds = 500L * 1000000L;
    int passes = 10;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    for (;;) {
        deadline.tv_nsec += kPassNanoseconds;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        // Messages are taken as they come; the pass is due at the deadline.
        while (Msg* msg = mMsgQ->GetMsgUntil(deadline)) {
            bool quit = msg->GetMsgCode() == kTimerThreadQuit;
            delete msg;
            if (quit) {
                while (Msg* rest = mMsgQ->TryGetMsg()) delete rest;
                return;
            }
        }
        CheckTimers();
        if (--passes == 0) {
            if (ThreadGlobals* globals = sThreadGlobals.load()) globals->DeleteDeadAttachThreads();
            passes = 10;
        }
        // After a stall, start afresh rather than catching up with a burst of passes.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // With a deadline of 100.5 seconds, a clock at 102.0 starts afresh, while one at 101.9
        // still runs the missed passes back to back.
        if (now.tv_sec > deadline.tv_sec + 1) deadline = now;
    }
}

}  // namespace Quarn
