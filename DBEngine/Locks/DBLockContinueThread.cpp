/*
 * Finishes lock requests that could not be granted at once, and limits how long granted ones are
 * held. Callers reserve an id and then park a request under it; posted statuses become events in
 * one queue, which the loop in the main method takes in order. The same loop sleeps until the
 * nearest deadline of a parked request or bounded lock. One mutex covers the tables and the queue,
 * and the loop lets go of it before calling a continuation, the lock manager or a connection.
 */
#include "DBEngine/Locks/DBLockContinueThread.h"

#include <pthread.h>

#include <string>

#include "DBEngine/Locks/DBRemoteLock.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCLog.h"

namespace Quarn {

// Read when a lock is granted, so a new value does not move the due times already recorded.
uint32_t DBLockContinueThread::sGuestLockMilliseconds = 30000;

// One waiting request. Park builds it, mParked owns it, and the loop moves it out of the map
// before answering, so each request is answered once.
struct DBLockContinueThread::Parked {
    // Kept until the answer is sent, because the key in the answer points into it.
    std::unique_ptr<Reservation> mReservation;
    std::unique_ptr<DBLockContinuation> mContinuation;
    RCConnection* mConnection = nullptr;  // referenced while parked
    uint32_t mSession = 0;
    int32_t mFileId = 0;
    uint32_t mToken = 0;
    bool mKeyWanted = false;
    // A lock bounded in time once granted: its target, transaction and kind.
    RefCountedObjPtr<DBLockPathObj> mBounded;
    uint32_t mTransaction = 0;
    DBLockType mKind = 0;
};

DBLockContinueThread::Reservation::~Reservation() {
    // Park clears mThread, so only a reservation that was never parked takes its entry out of the
    // table here.
    if (mThread) mThread->Unreserve(mId);
}

DBLockContinueThread::DBLockContinueThread() = default;

DBLockContinueThread::~DBLockContinueThread() { Stop(); }

void DBLockContinueThread::Start() {
    std::lock_guard<std::mutex> hold(mMutex);
    // A second call while the thread runs does nothing. After Stop has joined it the thread is no
    // longer joinable and can be started again.
    if (mThread.joinable()) return;
    mStopping = false;
    mRunning = true;
    mThread = std::thread([this] { Main(); });
    // Main takes mMutex before its loop, so it cannot process an event until this id is stored for
    // FinishFor to compare with.
    mThreadId = mThread.get_id();
}

void DBLockContinueThread::Stop() {
    {
        std::lock_guard<std::mutex> hold(mMutex);
        if (!mThread.joinable()) return;
        mStopping = true;
        mWake.notify_all();
    }
    // Joined with the mutex released, since Main needs it to leave its loop and clear the tables.
    mThread.join();
}

std::unique_ptr<DBLockContinueThread::Reservation> DBLockContinueThread::Reserve() {
    std::lock_guard<std::mutex> hold(mMutex);
    uint32_t id;
    // The counter may wrap: after 4294967295 comes 0, which is skipped, and then 1, which is taken
    // unless a long-lived reservation or parked request still has it.
    do id = ++mLastId;
    while (id == 0 || mReserved.count(id) != 0 || mParked.count(id) != 0);
    // The empty list makes Post collect statuses for this id instead of queueing them, where the
    // loop would find no parked request and drop them.
    mReserved.emplace(id, std::vector<int>());
    return std::unique_ptr<Reservation>(new Reservation(*this, id));
}

void DBLockContinueThread::Unreserve(uint32_t id) {
    std::lock_guard<std::mutex> hold(mMutex);
    mReserved.erase(id);
}

void DBLockContinueThread::Park(std::unique_ptr<Reservation> reservation,
                                std::unique_ptr<DBLockContinuation> continuation, RCConnection& connection,
                                uint32_t session, int32_t fileId, uint32_t token, bool keyWanted,
                                RefCountedObjPtr<DBLockPathObj> bounded, uint32_t transaction, DBLockType kind) {
    auto parked = std::make_unique<Parked>();
    const uint32_t id = reservation->GetId();
    // The table entry itself stays until the mutex is taken below, so a status posted in between
    // is still collected.
    reservation->mThread = nullptr;  // parked from now on, no longer only reserved
    parked->mReservation = std::move(reservation);
    parked->mContinuation = std::move(continuation);
    parked->mConnection = &connection;
    parked->mSession = session;
    parked->mFileId = fileId;
    parked->mToken = token;
    parked->mKeyWanted = keyWanted;
    parked->mBounded = std::move(bounded);
    parked->mTransaction = transaction;
    parked->mKind = kind;
    connection.IncrementReferenceCount();
    std::lock_guard<std::mutex> hold(mMutex);
    // Moving the early statuses and adding the request happen under one lock. A concurrent Post
    // therefore sees either the reservation or the parked request, and no status falls between
    // them; their order of arrival is kept.
    auto early = mReserved.find(id);
    if (early != mReserved.end()) {
        for (int code : early->second) mEvents.push_back(Event{id, code});
        mReserved.erase(early);
    }
    mParked.emplace(id, std::move(parked));
    mWake.notify_all();
}

void DBLockContinueThread::Post(DBLockContinuation& continuation, int code) {
    std::lock_guard<std::mutex> hold(mMutex);
    const uint32_t id = continuation.GetValue();
    // No wake-up is needed for a status that is only collected, as Park notifies when it moves the
    // list to the queue.
    if (auto reserved = mReserved.find(id); reserved != mReserved.end()) {
        reserved->second.push_back(code);
        return;
    }
    // The continuation is not run here: the caller holds the lock manager's mutex, and the loop
    // calls into the manager only after releasing this one, so the two are not taken in opposite
    // orders.
    mEvents.push_back(Event{id, code});
    mWake.notify_all();
}

void DBLockContinueThread::FinishFor(const RCConnection& connection, uint32_t session, int32_t fileId) {
    bool done = false;
    std::unique_lock<std::mutex> hold(mMutex);
    if (!mRunning || mStopping) return;
    // The loop would have to process the event while its own thread sat waiting for it, so the
    // wait would not end.
    if (std::this_thread::get_id() == mThreadId) return;  // never from a continuation
    Event finish;
    finish.mConnection = &connection;
    finish.mSession = session;
    finish.mFileId = fileId;
    // Points to this call's stack. That holds because the wait below ends only once the flag is
    // set or the loop has stopped, and stopping clears the queue under the mutex first.
    finish.mDone = &done;
    mEvents.push_back(finish);
    mWake.notify_all();
    mFinished.wait(hold, [&] { return done || !mRunning; });
}

void DBLockContinueThread::Bound(RCConnection& connection, uint32_t session, uint32_t transaction,
                                 RefCountedObjPtr<DBLockPathObj> target, DBLockType kind) {
    Held held;
    held.mConnection = &connection;
    held.mSession = session;
    held.mTransaction = transaction;
    held.mTarget = std::move(target);
    held.mKind = kind;
    // With the default of 30000, a lock granted at second 10 is due at second 40.
    held.mDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(sGuestLockMilliseconds);
    std::lock_guard<std::mutex> hold(mMutex);
    if (!mRunning || mStopping) return;
    // Taken after the check above, so a refused entry leaves no reference behind.
    connection.IncrementReferenceCount();
    mHeld.push_back(std::move(held));
    mWake.notify_all();
}

void DBLockContinueThread::Unbound(const RCConnection& connection, uint32_t session, uint32_t transaction,
                                   const DBLockPathObj& target, DBLockType kind) {
    RCConnection* referenced = nullptr;
    {
        std::lock_guard<std::mutex> hold(mMutex);
        // Searched from the front, so the first match is the oldest. Targets are compared by file,
        // second id and key path, not by address, since the caller may pass a different object for
        // the same lock. Two grants of one lock have two entries, and one call removes one of
        // them.
        for (auto at = mHeld.begin(); at != mHeld.end(); ++at) {
            if (at->mConnection != &connection || at->mSession != session || at->mTransaction != transaction ||
                (kind != kDBUnlockAnyKind && at->mKind != kind) || at->mTarget->mFileId != target.mFileId ||
                at->mTarget->mSecondId != target.mSecondId || !(at->mTarget->mKeyPath == target.mKeyPath))
                continue;
            referenced = at->mConnection;
            mHeld.erase(at);
            break;
        }
    }
    // Released outside the mutex, as dropping a last reference may run the connection's teardown.
    if (referenced) referenced->DecrementReferenceCount();
}

size_t DBLockContinueThread::CountBound() const {
    std::lock_guard<std::mutex> hold(mMutex);
    return mHeld.size();
}

void DBLockContinueThread::Expire(std::vector<Held>& due) {
    DBLockMgr* manager = DBLockMgr::GetLockMgr();
    for (Held& held : due) {
        const DBLockUser holder(held.mSession, held.mTransaction, held.mConnection);
        // The guest may have unlocked after the entry left mHeld, so the manager is asked again.
        // If the lock is gone, or there is no manager, the code becomes -1: nothing is logged, but
        // the reference is still dropped.
        const bool was = manager && manager->Holds(holder, *held.mTarget, held.mKind);
        const int code = was ? int(manager->LocalUnlock(holder, *held.mTarget, held.mKind, nullptr).Code()) : -1;
        if (code == 0 && gDebugger.IsPrintable(kLogServer)) {
            std::string line = "guest " + std::to_string(held.mSession) + " held a lock of kind " +
                               std::to_string(held.mKind) + " longer than " +
                               std::to_string(sGuestLockMilliseconds / 1000) + " s: released at";
            AppendLogPath(line, held.mTarget->mKeyPath);
            RemoteLog(kLogServer, line);
        }
        held.mConnection->DecrementReferenceCount();
    }
    due.clear();
}

size_t DBLockContinueThread::CountParked() const {
    std::lock_guard<std::mutex> hold(mMutex);
    return mParked.size();
}

void DBLockContinueThread::Answer(Parked& parked, const DBError& result) {
    // The key goes along only with a successful result; a failed or cancelled request sends null
    // even when it was wanted.
    const HBAbstractKey* key = result == 0 && parked.mKeyWanted ? &parked.mReservation->mKey : nullptr;
    DBRemoteLockFinished::DoLockFinishedCall(*parked.mConnection, parked.mSession, parked.mToken, result, key);
}

void DBLockContinueThread::Main() {
    pthread_setname_np(pthread_self(), "DBLockContinue");
    std::unique_lock<std::mutex> hold(mMutex);
    while (!mStopping) {
        // Deadlines are looked at only when the queue is empty, so a status that has already
        // arrived is applied before a time-out is raised.
        if (mEvents.empty()) {
            // The earliest deadline of a parked request: it times out then.
            bool any = false;
            std::chrono::steady_clock::time_point earliest{};
            uint32_t due = 0;
            const auto now = std::chrono::steady_clock::now();
            // Checking the front is enough because mHeld is kept in the order its entries fall
            // due.
            if (!mHeld.empty() && mHeld.front().mDue <= now) {
                std::vector<Held> expired;
                while (!mHeld.empty() && mHeld.front().mDue <= now) {
                    expired.push_back(std::move(mHeld.front()));
                    mHeld.pop_front();
                }
                hold.unlock();
                Expire(expired);
                hold.lock();
                // Events or a stop may have come in while the mutex was free, so the loop starts
                // over instead of using what it read before.
                continue;
            }
            // Deadlines are read afresh on each pass, and requests without one do not limit the
            // sleep.
            for (const auto& [id, parked] : mParked) {
                if (!parked->mContinuation->HasDeadline()) continue;
                const auto deadline = parked->mContinuation->GetDeadline();
                if (!any || deadline < earliest) {
                    any = true;
                    earliest = deadline;
                    due = id;
                }
            }
            if (any && earliest <= now) {
                // A passed deadline is fed in as an ordinary event, so the time-out takes the same
                // path through Continue as a posted status. Control falls through and takes it
                // from the queue at once.
                mEvents.push_back(Event{due, 201});
            } else {
                const bool bounded = !mHeld.empty();
                // Sleeps to the nearer of the two times: with a request due in 5 s and a bounded
                // lock in 2 s it wakes after 2 s. With neither, it waits until notified.
                if (bounded && (!any || mHeld.front().mDue < earliest)) earliest = mHeld.front().mDue;
                if (any || bounded) mWake.wait_until(hold, earliest);
                else mWake.wait(hold);
                continue;
            }
        }
        const Event event = mEvents.front();
        mEvents.pop_front();

        // A set mDone marks a request from FinishFor; other events carry a status for one id.
        if (event.mDone) {
            std::vector<std::unique_ptr<Parked>> leaving;
            // Matches leave the map under the mutex and are ended after it is released. A status
            // still queued for one of them later finds no entry and is ignored.
            for (auto at = mParked.begin(); at != mParked.end();) {
                const Parked& parked = *at->second;
                if (parked.mConnection == event.mConnection &&
                    (event.mSession == 0 || parked.mSession == event.mSession) &&
                    (event.mFileId == 0 || parked.mFileId == event.mFileId)) {
                    leaving.push_back(std::move(at->second));
                    at = mParked.erase(at);
                } else {
                    ++at;
                }
            }
            hold.unlock();
            for (std::unique_ptr<Parked>& parked : leaving) {
                // Cancelled first: the request gives back what it took before its holder's
                // locks go.
                parked->mContinuation.reset();
                Answer(*parked, DBLockMgr::kCancelled);
                parked->mConnection->DecrementReferenceCount();
            }
            leaving.clear();
            hold.lock();
            // The leaving guest's locks go with it: so do their bounds.
            std::vector<RCConnection*> unheld;
            for (auto at = mHeld.begin(); at != mHeld.end();) {
                if (at->mConnection == event.mConnection && (event.mSession == 0 || at->mSession == event.mSession) &&
                    (event.mFileId == 0 || at->mTarget->mFileId == event.mFileId)) {
                    unheld.push_back(at->mConnection);
                    at = mHeld.erase(at);
                } else {
                    ++at;
                }
            }
            if (!unheld.empty()) {
                hold.unlock();
                for (RCConnection* connection : unheld) connection->DecrementReferenceCount();
                hold.lock();
            }
            *event.mDone = true;
            // Several callers may be waiting, each on its own flag, so all are woken and those not
            // yet done go back to waiting.
            mFinished.notify_all();
            continue;
        }

        auto at = mParked.find(event.mId);
        // The request ended before this status was reached, for instance by being cancelled.
        if (at == mParked.end()) continue;
        // Stays valid while the mutex is free: only this thread removes parked requests, and
        // adding to a std::map does not move its other entries.
        Parked* parked = at->second.get();
        hold.unlock();
        const DBError result = parked->mContinuation->Continue(event.mCode);
        hold.lock();
        // Still waiting: the request stays parked for its next status or its deadline.
        if (result == DBLockMgr::kQueued) continue;
        std::unique_ptr<Parked> ended = std::move(mParked[event.mId]);
        mParked.erase(event.mId);
        // A bounded lock granted after waiting is bounded from its grant, as one granted at once.
        if (result == 0 && ended->mBounded) {
            // Recorded before the answer goes out, so a guest that unlocks as soon as it hears of
            // the grant finds its bound to remove.
            Held held;
            held.mConnection = ended->mConnection;
            held.mSession = ended->mSession;
            held.mTransaction = ended->mTransaction;
            held.mTarget = std::move(ended->mBounded);
            held.mKind = ended->mKind;
            held.mDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(sGuestLockMilliseconds);
            // A reference of its own, because the parked request's one is dropped below.
            held.mConnection->IncrementReferenceCount();
            mHeld.push_back(std::move(held));
        }
        hold.unlock();
        Answer(*ended, result);
        ended->mConnection->DecrementReferenceCount();
        ended.reset();
        hold.lock();
    }
    // Stopping: what is queued goes unprocessed; what is still parked is cancelled and its
    // guest told so, that it does not wait for an answer that never comes.
    mEvents.clear();
    // Both tables are emptied into locals under the mutex, so the answers and releases below can
    // run without it.
    std::map<uint32_t, std::unique_ptr<Parked>> left;
    left.swap(mParked);
    std::deque<Held> held;
    held.swap(mHeld);
    // Finish events were cleared with the queue and their flags will not be set, so this is what
    // lets their callers return.
    mRunning = false;
    mFinished.notify_all();
    hold.unlock();
    for (auto& [id, parked] : left) {
        parked->mContinuation.reset();
        Answer(*parked, DBLockMgr::kCancelled);
        parked->mConnection->DecrementReferenceCount();
    }
    // Ends the bounds without unlocking: the locks stay with their holders, and just the
    // connection references are given back.
    for (Held& bound : held) bound.mConnection->DecrementReferenceCount();
}

}  // namespace Quarn
