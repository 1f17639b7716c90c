#pragma once
// One process-wide thread running an event loop, shared by reference count: network
// service browsing and registration put their descriptors on it.

#include "Support/Runtime/Mutex.h"
#include "Support/Runtime/Thread.h"

namespace Quarn {

class RunLoop;

class RunLoopThread : public Thread {
public:
    std::string GetName() const override { return "Quarn::RunLoopThread"; }
    void Main() override;

    // The shared loop, starting its thread on first use; null when it cannot start.
    // Each successful call needs its ReleaseRunLoop.
    static RunLoop* GrabRunLoop();
    // Gives one reference back; the last stops the loop and waits for its thread.
    static void ReleaseRunLoop();

    static Mutex sLock;
    static int32_t sRefCount;
    static RunLoop* sRunLoopRef;

private:
    RunLoop* mLoop = nullptr;
    static Semaphore sStopped;  // signalled by the thread when its loop has returned
};

}  // namespace Quarn
