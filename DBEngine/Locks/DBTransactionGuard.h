#pragma once
// The transaction's guard of its area and cached row, shared by its source files.

#include "DBEngine/Locks/DBTransaction.h"

namespace Quarn {

// Holds mMutex; the outermost holder brings the session's list up to date after letting
// go, so that the list's lock is never taken under a transaction's (IsHeld takes them the
// other way round).
class DBTransaction::Guard {
public:
    explicit Guard(const DBTransaction& transaction) : mTransaction(const_cast<DBTransaction&>(transaction)) {
        mTransaction.mMutex.Grab();
        ++mTransaction.mDepth;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
        const bool outermost = --mTransaction.mDepth == 0;
        mTransaction.mMutex.Release();
        if (outermost && mSync) mTransaction.SyncSession();
    }
    // The row count may have changed: sync the list once the lock is let go.
    void Sync() { mSync = true; }

private:
    DBTransaction& mTransaction;
    bool mSync = false;
};

}  // namespace Quarn
