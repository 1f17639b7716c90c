#pragma once
// A guest's remote Lock or Upgrade that the host parked: the calling thread waits here
// until the host's Lock Finished names its token, or until the wait is cancelled because
// its connection went down. The list is the lock manager's pending-waits list; its mutex
// is held only while a wait is added, found, filled or removed, never across a network
// call.
//
// Tokens come from a counter: they name a wait, never an address, and a Lock Finished
// counts only on the connection its request went out on, so that a peer cannot end
// another connection's wait or point the guest at memory.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "DBEngine/Values/DBError.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class HBAbstractKey;
class RCConnection;

struct DBRemoteWait {
    // The connection the request goes out on; referenced while the wait is listed.
    RCConnection* mConnection = nullptr;
    // Where a returned modification count goes, or null.
    HBAbstractKey* mKey = nullptr;
    uint32_t mToken = 0;
    bool mDone = false;
    // The answer: 20603 until one arrives.
    int mResult = 20603;
    unistring mNames;
    uint8_t mOwnSession = 0;
};

class DBRemoteWaitList {
public:
    DBRemoteWaitList() = default;
    DBRemoteWaitList(const DBRemoteWaitList&) = delete;
    DBRemoteWaitList& operator=(const DBRemoteWaitList&) = delete;

    // Lists the wait under a new token (never 0), taking a reference on its connection;
    // false (nothing listed) once the list is closed.
    bool Add(DBRemoteWait& wait);
    // Takes the wait out and lets its connection go; nothing when it is not listed.
    void Remove(DBRemoteWait& wait);
    // Blocks until the wait is done; a wait whose connection is found down ends with 20603.
    void WaitUntilDone(DBRemoteWait& wait);

    // Finds the listed wait with the token that went out on the connection and, unless it
    // is done already, lets fill complete it (under the mutex) and wakes its caller. Null
    // when no wait matches, fill is then not called.
    template <typename Fill>
    bool Finish(uint32_t token, const RCConnection& connection, Fill&& fill) {
        std::lock_guard<std::mutex> hold(mMutex);
        DBRemoteWait* wait = FindLocked(token, connection);
        if (!wait) return false;
        if (!wait->mDone) {
            fill(*wait);
            wait->mDone = true;
            mDoneChanged.notify_all();
        }
        return true;
    }

    // Ends with 20603 every wait whose connection is down; how many.
    unsigned CancelLost();
    // Ends every wait with the code and closes the list: the lock manager stops.
    void CancelAll(int code);
    size_t Count() const;

private:
    DBRemoteWait* FindLocked(uint32_t token, const RCConnection& connection) const;

    mutable std::mutex mMutex;
    std::condition_variable mDoneChanged;
    std::vector<DBRemoteWait*> mWaits;
    uint32_t mLastToken = 0;
    bool mClosed = false;
};

}  // namespace Quarn
