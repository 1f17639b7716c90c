/*
 * Takes a single lock over the indexes a join reads and opens the positions beneath it. Positions
 * are added first, because LockAll chooses the lock's path from how many need an index; opening,
 * yielding and the destructor then work with that one lock. Yield lets a waiting request through
 * and opens the positions afresh, so a caller must look at changed before relying on anything read
 * earlier.
 */
#include "DBEngine/Find/IndexPositionLocker.h"

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBIndexTree.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "Support/Runtime/Thread.h"

namespace Quarn {

DBError IndexPosition::Setup(const DBFileUser& fileUser, const HBSerialKey<5>& table) {
    // A failure is stored in mError but a success does not clear it, so OpenPositions zeroes it
    // before each call.
    if (!DBIndexTree::GetIndexPosition(mPosition, fileUser, table, mField, mIndexKind)) mError = kIndexMissing;
    return mError;
}

IndexPositionLocker::IndexPositionLocker(const DBFileUser& fileUser, const HBSerialKey<5>& table)
    : DBLockUser(fileUser, DBLockManager::NextTransactionId()), mTable(table) {
    // On a host acting for a guest the lock is the guest's: its logout or lost connection
    // frees it with the guest's other locks.
    if (RCConnection* connection = RCTransactionMap::CurrentConnection()) {
        mConnection = connection;
        mSession = uint32_t(Thread::CurrentThread()->mContext[RCTransactionMap::kRemoteSessionWord].load());
    }
}

IndexPositionLocker::~IndexPositionLocker() {
    if (mLock) DBLockManager::Get().Unlock(*mLock, 0, false);
    mLock.reset();
    mPositions.clear();
    mFirst.reset();
}

void IndexPositionLocker::AddPosition(std::unique_ptr<IndexPosition> position) {
    if (position) {
        ++mLockCount;
        // Taken before the push, the count is the index the new entry will get. After null, A,
        // null have been added, mLockCount is 1 and mLastPosition is 1, which is how LockAll finds
        // A and locks its index alone.
        mLastPosition = uint32_t(CountPositions());
    }
    mPositions.push_back(std::move(position));
}

void IndexPositionLocker::AddPosition(const HBSerialKey<5>& field, int kind) {
    // GetPosition reads mFirst as index 0, so it may be filled only while nothing, not even a null
    // entry, has been added.
    if (CountPositions() != 0) {
        AddPosition(std::make_unique<IndexPosition>(field, kind));
        return;
    }
    mFirst.emplace(field, kind);
    ++mLockCount;
    mLastPosition = 0;
}

DBError IndexPositionLocker::LockAll(bool open) {
    if (mLockCount == 0) return 0;
    bool made = false;
    if (mLockCount == 1) {
        made = mLockPath.Concat(mTable, KIndex, GetPosition(mLastPosition)->mField);
    } else {
        made = mLockPath.Concat(mTable, KIndex);
    }
    if (!made) return DBLockManager::kStopped;
    DBError error = DBLockManager::Get().Lock(DBLockManager::kDownloadLock, *this, mLockPath,
                                              DBLockManager::kWaitForever, 0, mLock);
    // Success reported without a lock object counts as stopped, so past the error check mLock is
    // set.
    if (error == 0 && !mLock) error = DBLockManager::kStopped;
    if (error != 0) {
        mLock.reset();
        return error;
    }
    // The path looked for waiters on is made at the first yield: most holders never yield.
    mTarget = nullptr;
    return open ? OpenPositions() : DBError(0);
}

DBError IndexPositionLocker::OpenPositions() {
    for (size_t i = 0, count = CountPositions(); i < count; ++i) {
        IndexPosition* position = GetPosition(i);
        if (!position) continue;
        position->mPosition.Disassociate();
        position->mError = 0;
        if (DBError setup = position->Setup(*mFileUser, mTable); setup != 0) return setup;
    }
    return 0;
}

DBError IndexPositionLocker::Yield(bool& changed, bool* yielded) {
    changed = false;
    if (yielded) *yielded = false;
    const DBLockMgr* manager = DBLockMgr::GetLockMgr();
    if (!mLock || !manager) return 0;
    if (!mTarget) mTarget = DBLockPathObj::Make(*mFileUser, mLockPath);
    if (!mTarget || !manager->HasWaitingOnPath(*mTarget)) return 0;
    if (yielded) *yielded = true;
    const HBFile* storage = mFileUser->GetDatabaseStorage();
    // Read while the lock is still held, so that a write made during the gap shows as a different
    // count.
    const uint64_t before = storage ? storage->GetChangeCount() : 0;
    for (size_t i = 0, count = CountPositions(); i < count; ++i)
        if (IndexPosition* position = GetPosition(i)) position->mPosition.Disassociate();
    DBLockManager::Get().Unlock(*mLock, 0, false);
    mLock.reset();
    DBError error = DBLockManager::Get().Lock(DBLockManager::kDownloadLock, *this, mLockPath,
                                              DBLockManager::kWaitForever, 0, mLock);
    if (error == 0 && !mLock) error = DBLockManager::kStopped;
    // The positions stay disassociated when the lock cannot be had again; the caller gets the
    // error and holds nothing.
    if (error != 0) {
        mLock.reset();
        return error;
    }
    // Without storage there is no count to compare, so the file is taken as changed.
    changed = !storage || storage->GetChangeCount() != before;
    return OpenPositions();
}

}  // namespace Quarn
