/*
 * Checks how timers are armed, fire, move in their list, are cancelled and shut down, against a
 * clock moved by hand. A typical test arms a Timer on a queue or semaphore, advances gFakeNow,
 * calls Check for one pass over the timers, then reads the outcome with TakeCode or TryP. The
 * fixture starts thread support before a test and stops it afterwards, so a real timer thread
 * shares the clock and the timer list; the last test uses the default clock without the fixture.
 */
#include "Support/Runtime/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>

#include "Support/Runtime/MsgQ.h"
#include "Support/Runtime/Task.h"

namespace Quarn {
namespace {

// Atomic because the timer thread reads the clock while a test moves it.
std::atomic<int32_t> gFakeNow{1000};
int32_t FakeNow() { return gFakeNow.load(); }

// Counts its own destruction, so a test can tell who deleted a message and when. The counter is
// held by reference and must outlive the message, which is why the tests declare it before queues
// and timers.
struct CountedMsg : Msg {
    CountedMsg(long code, std::atomic<int>& deletions) : Msg(code), mDeletions(deletions) {}
    ~CountedMsg() override { ++mDeletions; }
    std::atomic<int>& mDeletions;
};

class AnsweringHandler : public TaskHandler {
public:
    bool Continue(Task&) override { return mGoOn; }
    std::atomic<bool> mGoOn{true};
};

// The timer clock is the test's: the tests move it and run the check themselves (the
// timer thread checks too, with the same clock, which changes nothing they observe).
class TimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock is reset and installed before the timer thread starts, and taken away only
        // after shutdown, so deadlines are computed from 1000 in every fixture test.
        gFakeNow = 1000;
        Timer::SetTimeSource(&FakeNow);
        ASSERT_EQ(Thread::InitializeSupport(), 0);
    }
    void TearDown() override {
        Thread::ShutdownSupport();
        Timer::SetTimeSource(nullptr);
    }
    static void Check() { Thread::CurrentThread()->CheckTimers(); }
    // Takes and deletes one message without waiting. An empty queue gives -1, so no test uses -1
    // as a message code.
    static long TakeCode(MsgQ& queue) {
        Msg* msg = queue.TryGetMsg();
        if (!msg) return -1;
        long code = msg->GetMsgCode();
        delete msg;
        return code;
    }
    static std::vector<Timer*> List() {
        std::vector<Timer*> timers;
        ThreadGlobals* globals = Thread::sThreadGlobals.load();
        // The timer thread may change the list at the same time, so the pointers are copied out
        // under the lock.
        MutexHolder hold(globals->mTimerLock);
        for (Timer* t = globals->mFirstTimer; t; t = t->mNextTimer) timers.push_back(t);
        return timers;
    }
};

TEST_F(TimerTest, CodeTimerPostsOneMessageOnceItsTimeHasCome) {
    MsgQ queue;
    Timer timer(2, 7L, &queue);
    EXPECT_TRUE(timer.IsArmed());
    EXPECT_EQ(timer.mTriggerTime, 1002);
    Check();
    gFakeNow = 1001;
    Check();
    EXPECT_EQ(TakeCode(queue), -1);
    // The deadline itself counts as due: 1000 + 2 = 1002 fires at 1002, not one second later.
    gFakeNow = 1002;
    Check();
    EXPECT_EQ(TakeCode(queue), 7);
    EXPECT_FALSE(timer.IsArmed());
    gFakeNow = 1100;
    Check();
    EXPECT_EQ(TakeCode(queue), -1);

    // Re-armed, it posts a fresh message each time.
    timer.SetTilTriggerTime(1, nullptr);
    gFakeNow = 1101;
    Check();
    EXPECT_EQ(TakeCode(queue), 7);
}

TEST_F(TimerTest, TheTimerThreadFiresDueTimersByItself) {
    MsgQ queue;
    Timer timer(1, 8L, &queue);
    gFakeNow = 1001;
    // Check is not called in this test, so only the timer thread can have posted the message.
    Msg* msg = queue.GetMsg();  // delivered by the timer thread's next pass
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->GetMsgCode(), 8);
    delete msg;
}

TEST_F(TimerTest, MessageTimerPostsItsOwnMessage) {
    std::atomic<int> deletions{0};
    MsgQ queue;
    auto* msg = new CountedMsg(31, deletions);
    Timer timer(3, msg, &queue);
    gFakeNow = 1003;
    Check();
    Msg* got = queue.TryGetMsg();
    EXPECT_EQ(got, msg);
    EXPECT_EQ(timer.mTimerMsg, nullptr);  // no longer the timer's
    delete got;
    EXPECT_EQ(deletions.load(), 1);
}

TEST_F(TimerTest, SemaphoreTimerSignalsAndNullSemaphorePostsCodeZeroToTheCaller) {
    Semaphore semaphore(0);
    Timer signalling(1, &semaphore);
    Timer posting(1, static_cast<Semaphore*>(nullptr));
    EXPECT_EQ(posting.mTargetQueue, Thread::CurrentThread()->mMsgQ);
    gFakeNow = 1001;
    Check();
    EXPECT_TRUE(semaphore.TryP());
    // Code 0 differs from the -1 of an empty queue, so this shows that a message really arrived.
    EXPECT_EQ(TakeCode(*Thread::CurrentThread()->mMsgQ), 0);
}

TEST_F(TimerTest, TimerBoundToAStoppedTaskFiresAtTheNextCheck) {
    AnsweringHandler handler;
    Task task(1, 1, 0, 100, &handler);
    task.Begin();
    Semaphore semaphore(0);
    // The deadline is 1060 and the clock stays at 1000, so a signal can only come from the
    // handler's changed answer.
    Timer timer(60, &semaphore, &task);
    Check();
    EXPECT_FALSE(semaphore.TryP());  // the task goes on: the timer waits for its time
    handler.mGoOn = false;
    Check();
    EXPECT_TRUE(semaphore.TryP());
    EXPECT_FALSE(timer.IsArmed());
    EXPECT_EQ(task.mError.Code(), 1);
}

TEST_F(TimerTest, RearmingMovesTheTimerToTheTailAndDeletesItsOldMessage) {
    std::atomic<int> deletions{0};
    MsgQ queue;
    Timer first(10, new CountedMsg(1, deletions), &queue);
    Timer second(10, 2L, &queue);
    EXPECT_EQ(List(), (std::vector<Timer*>{&first, &second}));
    gFakeNow = 1005;
    auto* replacement = new CountedMsg(3, deletions);
    // The new deadline counts from the current time, 1005 + 20 = 1025, not from the first arming.
    first.SetTilTriggerTime(20, replacement);
    EXPECT_EQ(deletions.load(), 1);
    EXPECT_EQ(List(), (std::vector<Timer*>{&second, &first}));
    EXPECT_EQ(first.mTriggerTime, 1025);
    // This is also the first timer's old deadline, so finding only code 2 in the queue shows that
    // re-arming replaced it.
    gFakeNow = 1010;
    Check();
    EXPECT_EQ(TakeCode(queue), 2);
    EXPECT_EQ(TakeCode(queue), -1);
    gFakeNow = 1025;
    Check();
    EXPECT_EQ(TakeCode(queue), 3);
}

TEST_F(TimerTest, CancelDisarmsAndDeletesThePendingMessage) {
    std::atomic<int> deletions{0};
    MsgQ queue;
    // This constructor sets the target queue and leaves the timer unarmed until SetTilTriggerTime.
    Timer timer(&queue, 4);
    EXPECT_FALSE(timer.IsArmed());
    timer.SetTilTriggerTime(5, new CountedMsg(4, deletions));
    EXPECT_TRUE(timer.IsArmed());
    timer.Cancel();
    EXPECT_FALSE(timer.IsArmed());
    EXPECT_EQ(deletions.load(), 1);
    timer.Cancel();  // unarmed: nothing more
    gFakeNow = 2000;
    Check();
    EXPECT_EQ(TakeCode(queue), -1);
}

TEST_F(TimerTest, DestroyingAQueueDisarmsTheTimersAimedAtIt) {
    std::atomic<int> deletions{0};
    MsgQ other;
    auto* queue = new MsgQ;
    Timer withMessage(5, new CountedMsg(1, deletions), queue);
    Timer withCode(5, 2L, queue);
    Timer elsewhere(5, 3L, &other);
    delete queue;
    EXPECT_FALSE(withMessage.IsArmed());
    EXPECT_FALSE(withCode.IsArmed());
    EXPECT_EQ(withMessage.mTimerMsg, nullptr);
    EXPECT_EQ(deletions.load(), 1);
    EXPECT_EQ(List(), std::vector<Timer*>{&elsewhere});
    gFakeNow = 1005;
    Check();
    EXPECT_EQ(TakeCode(other), 3);
}

TEST_F(TimerTest, DestroyingATaskCancelsTheTimersBoundToIt) {
    AnsweringHandler handler;
    // Allocated on the heap so that the task can be destroyed while the timer bound to it still
    // exists.
    auto* task = new Task(1, 1, 0, 10, &handler);
    task->Begin();
    Semaphore semaphore(0);
    Timer timer(60, &semaphore, task);
    delete task;
    EXPECT_FALSE(timer.IsArmed());
    EXPECT_EQ(timer.mTask, nullptr);
    Check();  // would ask the dead task
    EXPECT_FALSE(semaphore.TryP());
}

TEST_F(TimerTest, ShutdownDisarmsTimersAndDeletesTheirMessages) {
    std::atomic<int> deletions{0};
    MsgQ queue;
    Timer timer(5, new CountedMsg(1, deletions), &queue);
    // Messages queued to the timer thread before its quit code are taken and deleted.
    for (int i = 0; i < 3; ++i) Thread::sTimerCheckThread->mMsgQ->PostMsg(new CountedMsg(50 + i, deletions));
    Thread::ShutdownSupport();
    // One message held by the timer plus the three queued to the timer thread.
    EXPECT_EQ(deletions.load(), 4);
    EXPECT_FALSE(timer.mLinked);
    EXPECT_EQ(timer.mTimerMsg, nullptr);
    // Support runs again before the timer's destructor and TearDown, which shuts it down once
    // more.
    ASSERT_EQ(Thread::InitializeSupport(), 0);
}

TEST_F(TimerTest, FarDeadlinesSaturateInsteadOfWrapping) {
    MsgQ queue;
    // Wrapped arithmetic would give 1000 + ULONG_MAX = 999, a time already past, and the check
    // below would fire at once.
    Timer timer(ULONG_MAX, 1L, &queue);
    EXPECT_EQ(timer.mTriggerTime, INT32_MAX);
    Check();
    EXPECT_EQ(TakeCode(queue), -1);
    EXPECT_TRUE(timer.IsArmed());
}

TEST(TimerClock, DefaultClockIsMonotonic) {
    Timer::SetTimeSource(nullptr);
    timespec before{}, after{};
    // Readings on both sides bound the result, so the test holds even when the second changes
    // between the calls.
    clock_gettime(CLOCK_MONOTONIC, &before);
    int32_t now = Timer::Now();
    clock_gettime(CLOCK_MONOTONIC, &after);
    EXPECT_GE(now, before.tv_sec);
    EXPECT_LE(now, after.tv_sec);
}

}  // namespace
}  // namespace Quarn
