#pragma once
// The thread all engine objects are used on: an event loop running the requests posted to
// it in order, and the idle tick every 0.1 second from a timer descriptor (ticks missed
// while one ran are not made up).

#include <atomic>
#include <functional>
#include <string>

#include "Platform/RunLoop.h"
#include "Support/Runtime/Thread.h"

namespace Quarn {

class EngineThread : public Thread {
public:
    static constexpr long kTickMilliseconds = 100;

    // tick runs on the thread at every tick; handler becomes the thread's task handler.
    EngineThread(std::function<void()> tick, TaskHandler* handler);
    ~EngineThread() override;

    std::string GetName() const override { return "EngineThread"; }
    void Main() override;

    bool IsCurrent() const;
    // Runs the request on the engine thread after those posted before it; any thread.
    void Post(std::function<void()> request);
    // On the engine thread: the tick stops for good and the thread counts as idle.
    void Terminate();
    // Ends the loop (the process is ending); the owner then waits for the thread.
    void Stop() { mLoop.Stop(); }

    // The loop has returned: the thread is ending.
    bool HasFinished() const { return mFinished.load(); }
    bool HasTimer() const { return mTimerFD.load() >= 0; }
    // Set while the main thread's half of a tick runs, and for good after Terminate.
    std::atomic<bool> engineThreadIdle{false};
    pthread_t pthreadID() const { return mThreadID.load(); }

private:
    std::function<void()> mTick;
    TaskHandler* mHandler;
    RunLoop mLoop;
    std::atomic<int> mTimerFD{-1};
    RunLoop::SourceID mTimerSource = 0;
    std::atomic<pthread_t> mThreadID{0};
    std::atomic<bool> mFinished{false};
};

}  // namespace Quarn
