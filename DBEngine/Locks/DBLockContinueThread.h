#pragma once
// The host's lock-continuation thread ("Quarn::DBLockContinueThread"): it finishes the
// guests' lock requests that had to wait. A request's performing thread reserves a
// parking place, asks the lock manager without blocking and, when the answer is 8001,
// parks the continuation here with the guest's connection and wait token. The thread then
// applies every status the lock manager posts for it (and the time-out once its deadline
// passes) until the request ends, and sends the guest Lock Finished with the result.
//
// The thread's mutex guards only its tables and queue; it is never held while a status is
// applied or an answer sent. Statuses that arrive before their request is parked wait in
// the reservation. A guest that leaves has its parked requests finished (cancelled, and
// answered while the connection is up) before its locks go; requests still parked when the
// thread stops are cancelled and answered with 8002.
//
// The thread also keeps the guests' granted locks the host bounds in time (those a viewer
// may take outside records): one held longer than the bound is released here and logged,
// so that no guest holds its neighbours' edits and commits for as long as it likes.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "DBEngine/Locks/DBLockMgr.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class RCConnection;

class DBLockContinueThread : public DBLockContinuationSink {
public:
    static constexpr const char* kName = "Quarn::DBLockContinueThread";

    // A reserved parking place: the id the request is made under and the storage of the
    // modification count it may return. Given back when it goes unparked.
    class Reservation {
    public:
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        ~Reservation();
        uint32_t GetId() const { return mId; }
        HBKey<DBLockPathObj::kMaxPathLength> mKey{std::in_place, 0};

    private:
        friend class DBLockContinueThread;
        Reservation(DBLockContinueThread& thread, uint32_t id) : mThread(&thread), mId(id) {}
        DBLockContinueThread* mThread;
        uint32_t mId;
    };

    DBLockContinueThread();
    DBLockContinueThread(const DBLockContinueThread&) = delete;
    DBLockContinueThread& operator=(const DBLockContinueThread&) = delete;
    ~DBLockContinueThread() override;

    void Start();
    // Drops what is still queued, cancels what is parked (its guest answered with 8002),
    // and joins the thread.
    void Stop();

    std::unique_ptr<Reservation> Reserve();
    // Hands the waiting request for a lock on the file over: its answer goes to the session
    // on the connection under the token, with the modification count when keyWanted. With
    // a bounded target the lock, once granted, is bounded as Bound does, for the transaction
    // and kind given.
    void Park(std::unique_ptr<Reservation> reservation, std::unique_ptr<DBLockContinuation> continuation,
              RCConnection& connection, uint32_t session, int32_t fileId, uint32_t token, bool keyWanted,
              RefCountedObjPtr<DBLockPathObj> bounded = nullptr, uint32_t transaction = 0, DBLockType kind = 0);
    // Finishes the parked requests of the session (every session with 0) on the connection
    // for the file (every file with 0), and returns once they have ended.
    void FinishFor(const RCConnection& connection, uint32_t session, int32_t fileId);
    size_t CountParked() const;

    // How long a guest may hold a bounded lock, in milliseconds (a host setting).
    static uint32_t sGuestLockMilliseconds;
    // A lock of the kind on the target just granted to the guest's session and transaction
    // on the connection: released once held longer than the bound.
    void Bound(RCConnection& connection, uint32_t session, uint32_t transaction,
               RefCountedObjPtr<DBLockPathObj> target, DBLockType kind);
    // The guest gave back one use of such a lock itself: the oldest of its bounds goes.
    void Unbound(const RCConnection& connection, uint32_t session, uint32_t transaction, const DBLockPathObj& target,
                 DBLockType kind);
    size_t CountBound() const;

    // From the lock manager, under its mutex: queues the status.
    void Post(DBLockContinuation& continuation, int code) override;

private:
    struct Parked;
    struct Held {
        RCConnection* mConnection = nullptr;  // referenced while held
        uint32_t mSession = 0;
        uint32_t mTransaction = 0;
        RefCountedObjPtr<DBLockPathObj> mTarget;
        DBLockType mKind = 0;
        std::chrono::steady_clock::time_point mDue;
    };
    struct Event {
        uint32_t mId = 0;
        int mCode = 0;
        // A finishing request: the connection and session, and whether it is done.
        const RCConnection* mConnection = nullptr;
        uint32_t mSession = 0;
        int32_t mFileId = 0;
        bool* mDone = nullptr;
    };

    void Main();
    // Releases the bounded locks whose time is up; outside the mutex.
    static void Expire(std::vector<Held>& due);
    void Unreserve(uint32_t id);
    // Sends the answer and lets the parked request go; outside the mutex.
    static void Answer(Parked& parked, const DBError& result);

    mutable std::mutex mMutex;
    std::condition_variable mWake, mFinished;
    std::deque<Event> mEvents;
    std::map<uint32_t, std::unique_ptr<Parked>> mParked;
    std::deque<Held> mHeld;  // in the order granted, the order their bounds pass
    std::map<uint32_t, std::vector<int>> mReserved;  // statuses that came before parking
    uint32_t mLastId = 0;
    bool mStopping = false;
    bool mRunning = false;
    std::thread::id mThreadId;
    std::thread mThread;
};

}  // namespace Quarn
