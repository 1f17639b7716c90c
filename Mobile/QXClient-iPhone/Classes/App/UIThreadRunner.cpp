/*
 * Blocks a worker thread on an interaction that lives on the main thread, and lets the main thread
 * send work back to the blocked one. PerformAndWaitForCallCompletion makes the call; if that call
 * has run BeginCallSynchronization by the time PerformOnMainThread returns, the thread loops in
 * slices until EndCallSynchronization. The flags and the mWork queue are shared under mLock, and
 * mCond wakes the waiter for an end or for new work. RunOnWaitingThread goes the other way: it
 * queues a closure and turns the main loop until the waiter has run it.
 */
#include "Mobile/QXClient-iPhone/Classes/App/UIThreadRunner.h"

#include <glib.h>

#include <chrono>
#include <memory>
#include <thread>

#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"

namespace Quarn {

std::atomic<int> gInModalState{0};
std::atomic<bool> gWillTerminate{false};

std::function<void()> UIThreadRunner::sMainThreadIdle;
std::function<void()> UIThreadRunner::sProcessTileQueue;
std::function<void()> UIThreadRunner::sResetActivityIndicators;
std::function<bool()> UIThreadRunner::sMayRunSlices;

UIThreadRunner::UIThreadRunner(std::function<void()> call) : mCall(std::move(call)) {}

void UIThreadRunner::PerformAndWaitForCallCompletion() {
    if (IsMainThread()) return;
    mSlices = 0;
    PerformOnMainThread(mCall, true);
    // With no sMayRunSlices installed, any waiting thread may run the slice's work.
    const bool slices = !sMayRunSlices || sMayRunSlices();
    std::unique_lock<std::mutex> hold(mLock);
    mWaiting = true;
    // Not begun: the call needed no wait, or its interaction is over already.
    while (mBegun && !mEnded && !gWillTerminate.load()) {
        // The slice runs unlocked because begin, end and RunOnWaitingThread take mLock on the main
        // thread; holding it here would block them.
        hold.unlock();
        if (slices) {
            if (sMainThreadIdle) PerformOnMainThread(sMainThreadIdle, true);
            if (sProcessTileQueue) sProcessTileQueue();
        }
        ++mSlices;
        hold.lock();
        // The condition is tested before sleeping, so an end that came during the unlocked slice
        // is not missed. Setting gWillTerminate does not itself signal mCond; the timeout bounds
        // how late it is noticed.
        mCond.wait_for(hold, std::chrono::duration<double>(kSliceSeconds),
                       [this] { return mEnded || gWillTerminate.load() || !mWork.empty(); });
        while (!mWork.empty()) {
            std::function<void()> work = std::move(mWork.front());
            mWork.pop_front();
            hold.unlock();
            work();
            hold.lock();
        }
    }
    // Cleared under the lock that RunOnWaitingThread holds while it tests the flag and queues.
    // Work is therefore either in the queue already and run below, or refused with false; none is
    // left with its caller waiting.
    mWaiting = false;
    // Work handed over as the wait ended still runs: its caller waits for it.
    while (!mWork.empty()) {
        std::function<void()> work = std::move(mWork.front());
        mWork.pop_front();
        hold.unlock();
        work();
        hold.lock();
    }
}

bool UIThreadRunner::RunOnWaitingThread(std::function<void()> work) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard<std::mutex> hold(mLock);
        if (!mWaiting) return false;
        // The closure shares ownership of the flag, so it outlives whichever side finishes first.
        // The wakeup follows the store because the main thread may be asleep in a blocking
        // iteration and would otherwise not look at the flag until some other event came.
        mWork.push_back([work = std::move(work), done] {
            work();
            done->store(true);
            g_main_context_wakeup(nullptr);
        });
        mCond.notify_all();
    }
    while (!done->load()) g_main_context_iteration(nullptr, TRUE);
    return true;
}

void UIThreadRunner::BeginCallSynchronization(bool modal) {
    {
        std::lock_guard<std::mutex> hold(mLock);
        // Nothing sets mBegun back to false, so a runner serves one interaction.
        if (mBegun) return;
        mBegun = true;
        mEnded = false;
        mIsModal = modal;
    }
    if (modal) ++gInModalState;
    if (sResetActivityIndicators) sResetActivityIndicators();
}

void UIThreadRunner::EndCallSynchronization() {
    bool modal;
    {
        std::lock_guard<std::mutex> hold(mLock);
        // An end without a begin, or a second end, stops here, which keeps gInModalState balanced:
        // one decrement for each modal begin.
        if (!mBegun || mEnded) return;
        mEnded = true;
        // Copied while locked: once the lock is released the waiter can return and its caller may
        // destroy the runner, so no member is touched after this block.
        modal = mIsModal;
        mCond.notify_all();
    }
    if (modal) --gInModalState;
    if (sResetActivityIndicators) sResetActivityIndicators();
}

bool WaitForChildModalViewControllerDismissal(const std::function<bool()>& hasChild) {
    // Ten rounds of look and wait, about one second in all, then a last look that decides the
    // answer.
    for (int i = 0; i < 10; ++i) {
        if (!hasChild()) return true;
        if (IsMainThread()) {
            // The loop runs until a tenth of a second from now.
            bool due = false;
            // The timer writes to a local variable, so the function must not leave before it has
            // fired; the loop below ends only then, and the source removes itself.
            guint timer = g_timeout_add(100, [](gpointer d) -> gboolean { *static_cast<bool*>(d) = true; return G_SOURCE_REMOVE; }, &due);
            while (!due) g_main_context_iteration(nullptr, TRUE);
            (void)timer;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    return !hasChild();
}

}  // namespace Quarn
