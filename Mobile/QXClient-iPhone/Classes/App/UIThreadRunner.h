#pragma once
// The engine thread's way of waiting for the user: a call made on the main thread starts
// an interaction (an alert, a presented screen) and marks its begin; the waiting thread
// keeps the screen alive, one slice at a time (the main thread's half of the idle tick,
// then a pass over the tile queue, then a wait of at most a quarter second), until the
// interaction marks its end or the application terminates.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace Quarn {

// Modal interface calls in progress; raised and lowered on the main thread, read by the
// engine thread too (its idle pass asks whether a modal call is up).
extern std::atomic<int> gInModalState;
// Termination has begun: every wait for the user ends.
extern std::atomic<bool> gWillTerminate;

class UIThreadRunner {
public:
    // The slice's wait for the end of the call.
    static constexpr double kSliceSeconds = 0.25;

    // The call the main thread makes; the caller keeps what it refers to alive until
    // PerformAndWaitForCallCompletion has returned.
    explicit UIThreadRunner(std::function<void()> call);
    UIThreadRunner(const UIThreadRunner&) = delete;
    UIThreadRunner& operator=(const UIThreadRunner&) = delete;

    // Off the main thread: makes the call there, then waits as above. On the main thread
    // it does nothing.
    void PerformAndWaitForCallCompletion();

    // Main thread, by the call while its interaction outlives it; a second begin of the
    // same runner is ignored.
    void BeginCallSynchronization(bool modal);
    // Main thread, when the interaction ends.
    void EndCallSynchronization();
    // Main thread, while the interaction is up: the work runs on the waiting thread (the
    // engine objects it uses live there), the main loop turning meanwhile; false, nothing
    // run, when no thread waits any more (termination).
    bool RunOnWaitingThread(std::function<void()> work);

    // The slice's work, installed by the application: the main thread's half of the idle
    // tick, the tile queue's pass on the waiting thread, the activity indicators' reset,
    // and which thread may run a slice's work (the engine thread; any other waiting
    // thread only waits, since the tick's main half touches engine objects).
    static std::function<void()> sMainThreadIdle;
    static std::function<void()> sProcessTileQueue;
    static std::function<void()> sResetActivityIndicators;
    static std::function<bool()> sMayRunSlices;

    // Slices run by the last wait (tests).
    int SlicesRun() const { return mSlices; }

private:
    std::function<void()> mCall;
    std::mutex mLock;
    std::condition_variable mCond;
    bool mBegun = false;
    bool mEnded = false;
    bool mIsModal = false;
    bool mWaiting = false;
    std::deque<std::function<void()>> mWork;
    int mSlices = 0;
};

// Waits while hasChild() answers true: ten looks 0.1 second apart at most, the main
// thread turning its loop meanwhile, any other thread sleeping. True once there is none.
bool WaitForChildModalViewControllerDismissal(const std::function<bool()>& hasChild);

}  // namespace Quarn
