/*
 * Holds raw pointers to waits their callers own, so a wait must outlive its listing. Add comes
 * first, since it draws the token a reply is matched by; WaitUntilDone then blocks until mDone is
 * set by Finish, a cancellation or its own connection check. A finished wait stays listed until
 * Remove.
 */
#include "DBEngine/Locks/DBRemoteWait.h"

#include <algorithm>
#include <chrono>

#include "HBAM/Remote/RCConnection.h"

namespace Quarn {

bool DBRemoteWaitList::Add(DBRemoteWait& wait) {
    {
        std::lock_guard<std::mutex> hold(mMutex);
        if (mClosed) return false;
        // The counter wraps: after 4294967295 the increment gives 0, and a second pass gives 1.
        do wait.mToken = ++mLastToken;
        while (wait.mToken == 0);
        wait.mDone = false;
        mWaits.push_back(&wait);
        if (wait.mConnection) wait.mConnection->IncrementReferenceCount();
    }
    return true;
}

void DBRemoteWaitList::Remove(DBRemoteWait& wait) {
    {
        std::lock_guard<std::mutex> hold(mMutex);
        auto at = std::find(mWaits.begin(), mWaits.end(), &wait);
        // A repeated Remove, or one after a refused Add, ends here, so each reference is dropped
        // once.
        if (at == mWaits.end()) return;
        mWaits.erase(at);
    }
    if (wait.mConnection) wait.mConnection->DecrementReferenceCount();
}

void DBRemoteWaitList::WaitUntilDone(DBRemoteWait& wait) {
    std::unique_lock<std::mutex> hold(mMutex);
    while (!wait.mDone) {
        // A connection found down ends the wait at once rather than at the next collection.
        if (wait.mConnection && !wait.mConnection->IsConnected()) {
            wait.mResult = RCConnection::kConnectionDown;
            wait.mDone = true;
            break;
        }
        // Sleeping frees the mutex so that Finish can get in; the timeout bounds how long an
        // unsignalled connection loss goes unnoticed.
        mDoneChanged.wait_for(hold, std::chrono::milliseconds(500));
    }
}

// The caller must already hold mMutex, which is not recursive.
DBRemoteWait* DBRemoteWaitList::FindLocked(uint32_t token, const RCConnection& connection) const {
    for (DBRemoteWait* wait : mWaits)
        if (wait->mToken == token && wait->mConnection == &connection) return wait;
    return nullptr;
}

unsigned DBRemoteWaitList::CancelLost() {
    std::lock_guard<std::mutex> hold(mMutex);
    unsigned cancelled = 0;
    for (DBRemoteWait* wait : mWaits) {
        // A wait without a connection counts as lost too.
        if (wait->mDone || (wait->mConnection && wait->mConnection->IsConnected())) continue;
        wait->mResult = RCConnection::kConnectionDown;
        wait->mDone = true;
        ++cancelled;
    }
    if (cancelled) mDoneChanged.notify_all();
    return cancelled;
}

void DBRemoteWaitList::CancelAll(int code) {
    std::lock_guard<std::mutex> hold(mMutex);
    mClosed = true;
    for (DBRemoteWait* wait : mWaits) {
        // An answer that came first is kept.
        if (wait->mDone) continue;
        wait->mResult = code;
        wait->mDone = true;
    }
    mDoneChanged.notify_all();
}

size_t DBRemoteWaitList::Count() const {
    std::lock_guard<std::mutex> hold(mMutex);
    return mWaits.size();
}

}  // namespace Quarn
