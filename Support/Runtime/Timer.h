#pragma once
// One-shot timers: after a number of whole seconds a Timer posts a message to a queue
// or signals a semaphore. Armed timers live in one list (in the ThreadGlobals) that the
// timer thread checks every 500 milliseconds; a timer bound to a Task also fires as
// soon as the task is stopped. A timer belongs to whoever made it.

#include <cstdint>

#include "Support/Runtime/Thread.h"

namespace Quarn {

class Msg;
class MsgQ;
class Semaphore;
class Task;

// The message code that ends the timer thread.
constexpr long kTimerThreadQuit = 100;

class Timer {
public:
    // Signals the semaphore; a null semaphore posts a Msg with code 0 to the calling
    // thread's queue instead.
    Timer(unsigned long seconds, Semaphore* semaphore, Task* task = nullptr);
    // Posts the message, which the timer owns until then.
    Timer(unsigned long seconds, Msg* msg, MsgQ* queue, Task* task = nullptr);
    // Posts a new Msg with the code.
    Timer(unsigned long seconds, long code, MsgQ* queue, Task* task = nullptr);
    // Not armed: SetTilTriggerTime arms it.
    Timer(MsgQ* queue, long code, Task* task = nullptr);
    // In every form a null queue means the calling thread's mMsgQ.
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();  // as Cancel

    // Re-arms the timer to fire the given seconds from now, posting msg (null: a new Msg
    // with the timer's code); the message it held before is deleted.
    void SetTilTriggerTime(unsigned long seconds, Msg* msg);
    // Disarms the timer and deletes its pending message.
    void Cancel();
    bool IsArmed() const;

    // The clock of the trigger times, in whole seconds: monotonic, so that a change of
    // the wall clock fires nothing. Tests may put their own in place; null restores it.
    using TimeSource = int32_t (*)();
    static void SetTimeSource(TimeSource source);
    static int32_t Now();

    // Bookkeeping for the owners of what timers point to; all take the timer lock.
    static void UnlinkAll(ThreadGlobals& globals);
    static void CancelTimersAimedAt(ThreadGlobals& globals, MsgQ* queue);
    static void ForgetTask(Task* task);

    int32_t mTriggerTime = 0;
    MsgQ* mTargetQueue = nullptr;
    int32_t mTimerMsgCode = 0;
    Msg* mTimerMsg = nullptr;
    Semaphore* mSemaphore = nullptr;
    Task* mTask = nullptr;
    bool mLinked = false;
    Timer* mPrev = nullptr;
    Timer* mNextTimer = nullptr;

private:
    void Arm(unsigned long seconds, Msg* msg);
    void Unlink(ThreadGlobals& globals);  // under the timer lock
    void Fire(ThreadGlobals& globals);    // under the timer lock

    friend class Thread;
};

// The thread that checks the timer list; started by InitializeSupport.
class TimerCheckThread : public Thread {
public:
    std::string GetName() const override { return "Quarn::TimerCheckThread"; }
    void Main() override;
};

}  // namespace Quarn
