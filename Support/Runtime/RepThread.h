#pragma once
// A reusable worker: each Run wakes it to run Main once more; it ends when its
// object is destroyed. Subclasses supply Main and must call StopAndJoin first thing in
// their destructor, so that the worker is gone before their part of the object is.

#include <atomic>

#include "Support/Runtime/Mutex.h"
#include "Support/Runtime/Thread.h"

namespace Quarn {

class RepThread : public Thread {
public:
    RepThread() = default;
    ~RepThread() override;

    std::string GetName() const override { return "Quarn::RepThread"; }
    void RunThread() override;

    // Starts the worker on the first call; later calls hand it the caller's context and
    // wake it. Calls made while Main runs each lead to one further Main.
    Error Run();
    // Asks the worker to stop after the Main in progress, and waits until it has ended.
    // Idempotent.
    void StopAndJoin();

    std::atomic<bool> mStopRequested{false};
    std::atomic<bool> mBusy{false};
    Semaphore mWakeup{0};

private:
    std::atomic<bool> mStarted{false};
};

}  // namespace Quarn
