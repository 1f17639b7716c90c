#include "Support/Runtime/RepThread.h"

#include <cxxabi.h>

namespace Quarn {

RepThread::~RepThread() { StopAndJoin(); }

Error RepThread::Run() {
    if (!mStarted) {
        if (mStopRequested) return 0;
        // Marked started before the worker exists: its first Main may hand the object on
        // (back to a pool, to another caller's Run or to its deleter's StopAndJoin) before
        // Start returns here, and whoever has it then must see a started worker.
        mStarted = true;
        Error error = Start(false);
        if (error != 0) mStarted = false;  // no worker ran: the object is still the caller's alone
        return error;
    }
    CopyContextFrom(*CurrentThread());
    mWakeup.V();
    return 0;
}

void RepThread::StopAndJoin() {
    if (!mStopRequested.exchange(true) && mStarted) mWakeup.V();
    Wait();  // nothing to join when never started or already joined
}

void RepThread::RunThread() {
    bool constructed = true;
    try {
        Construct();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        constructed = false;  // as for any thread: it ends without running Main
    }
    while (constructed) {
        if (mStopRequested) break;
        mBusy = true;
        try {
            Main();
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
        }
        mBusy = false;
        if (mStopRequested) break;
        mWakeup.P(this);
    }
    EndCurrentThread();
}

}  // namespace Quarn
