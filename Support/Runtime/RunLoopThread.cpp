#include "Support/Runtime/RunLoopThread.h"

#include "Platform/RunLoop.h"

namespace Quarn {

Mutex RunLoopThread::sLock;
int32_t RunLoopThread::sRefCount = 0;
RunLoop* RunLoopThread::sRunLoopRef = nullptr;
Semaphore RunLoopThread::sStopped{0};

RunLoop* RunLoopThread::GrabRunLoop() {
    MutexHolder hold(sLock);
    if (!sRunLoopRef) {
        // The loop is made here, so that it can be handed out at once; the thread only
        // runs it.
        RunLoop* loop = new RunLoop;
        if (!loop->IsValid()) {
            delete loop;
            return nullptr;
        }
        sRunLoopRef = loop;
        RunLoopThread* thread = new RunLoopThread;
        thread->mLoop = loop;
        if (thread->Start(true) != 0) {
            delete thread;
            delete loop;
            sRunLoopRef = nullptr;
            return nullptr;
        }
    }
    ++sRefCount;
    return sRunLoopRef;
}

void RunLoopThread::ReleaseRunLoop() {
    MutexHolder hold(sLock);
    if (sRefCount <= 0) return;  // unmatched release: nothing to give back
    if (--sRefCount > 0) return;
    if (RunLoop* loop = sRunLoopRef) {
        loop->Stop();
        sStopped.P();
        delete loop;
        sRunLoopRef = nullptr;
    }
    sRefCount = 0;
}

void RunLoopThread::Main() {
    // A stop that came before the loop began makes Run return at once.
    mLoop->Run();
    sStopped.V();
}

}  // namespace Quarn
