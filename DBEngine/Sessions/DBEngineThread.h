#pragma once
// The engine's own service thread, a private worker of the engine (not the application's
// engine thread, on which sessions and file users are used). It delivers the engine
// messages other threads hand it, in the order they were handed, and once a second runs
// the idle work: the host session's notifications, plug-in idle time, lock-record
// collection (every 200 ticks, or at the next tick after a file user closed its file) and
// the external SQL sign-on clean-up.
//
// Forwarding appends to a list under a mutex; only the forward that finds no wake-up under
// way wakes the thread with a deliver message, and the thread delivers until it finds the
// list empty, so that a run of messages, however fast it comes, costs one wake-up while
// the thread keeps up with it. Messages still in the list when the thread stops, or
// forwarded after, are freed undelivered.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Locks/DBNotifications.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Runtime/Thread.h"

namespace Quarn {

class DBMesg;
class Timer;

class DBEngineThread : public Thread, public DBMesgForwarder {
public:
    // Codes of the thread's own messages.
    enum : long { kStop = 100, kDeliver = 501, kIdle = 502 };
    // Lock records are collected at least once in this many idle ticks.
    static constexpr uint32_t kCollectTicks = 200;

    DBEngineThread() = default;
    // Frees what was forwarded and never delivered.
    ~DBEngineThread() override;

    std::string GetName() const override { return "Quarn::DBEngineThread"; }
    void Main() override;

    // Takes the message; it is delivered on this thread after those forwarded before it,
    // or freed when the thread has stopped.
    void ForwardMesg(DBMesg* message) override;
    // The same for a run, with one wake-up at most.
    void ForwardMesgs(std::vector<std::unique_ptr<DBMesg>>& messages) override;

    // Asks the thread to stop: it discards what is still queued and ends.
    void PostStop();

private:
    void DeliverForwarded();
    void IdleTick(Timer& timer);

    // Touched by the thread alone.
    uint32_t mIdleTicks = 0;
    uint32_t mLastCloseCount = 0;

    Mutex mMesgMutex;
    std::vector<std::unique_ptr<DBMesg>> mMesgs;  // guarded by mMesgMutex; oldest first
    bool mFinished = false;                       // guarded by mMesgMutex: the loop has ended
    // Guarded by mMesgMutex: a deliver message is posted and its delivery has not yet found
    // the list empty.
    bool mWakePosted = false;
    // Guarded by mMesgMutex: a stop is posted, and how many of the listed messages came
    // before it and are still to be delivered.
    bool mStopping = false;
    size_t mBeforeStop = 0;
};

}  // namespace Quarn
