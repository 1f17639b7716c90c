#pragma once
// The lock manager as the catalog code uses it: locks on key paths of a file user's
// database file, held by the file user's session. The process's lock manager (DBLockMgr)
// serves these calls while it runs; before its start and after its stop every lock is
// refused with kStopped, so that shared and direct edits fail honestly instead of running
// unlocked. Tests install a manager of their own in its place.
//
// DBBundleLock is an open edit's handle: the lock (null for private edits) and the edit
// area, a temporary position whose node stands for the root of the file while the edit
// is open.

#include <cstdint>
#include <memory>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn {

class DBFileUser;
class RCConnection;

using DBLockType = int;

class DBLockManager;

// A lock holder: a file user's session under one lock transaction (0 for locks held for
// the file user as such, such as a table lock), or a guest's session on a host.
class DBLockUser {
public:
    DBLockUser(const DBFileUser& fileUser, uint32_t transaction);
    DBLockUser(uint32_t session, uint32_t transaction, RCConnection* connection)
        : mSession(session), mTransaction(transaction), mConnection(connection) {}

    const DBFileUser* mFileUser = nullptr;
    uint32_t mSession = 0;
    uint32_t mTransaction = 0;
    RCConnection* mConnection = nullptr;  // the guest's connection on a host; not owned
};

// One granted lock: the holder's session, the file user and the key path it covers.
class DBLock {
public:
    DBLock(const DBFileUser& fileUser, const HBAbstractKey& path, DBLockType type)
        : mFileUser(&fileUser), mType(type) {
        mPath = path;
    }
    // A handle for a lock the holder took elsewhere (a guest's lock on a host, a record lock
    // of a transaction): upgrades and unlocks act for that holder.
    DBLock(const DBFileUser& fileUser, const HBAbstractKey& path, DBLockType type, const DBLockUser& holder)
        : DBLock(fileUser, path, type) {
        mTransaction = holder.mTransaction;
        mNamedSession = holder.mSession;
        mNamedConnection = holder.mConnection;
        mNamesHolder = true;
    }
    DBLock(const DBLock&) = delete;
    DBLock& operator=(const DBLock&) = delete;
    virtual ~DBLock() = default;

    const DBFileUser* mFileUser;
    HBKey<HBAbstractKey::kMaxLength> mPath;
    DBLockType mType;
    uint32_t mTransaction = 0;  // the holder's lock transaction
    // Set by the holder form: the holder's session and connection as named.
    bool mNamesHolder = false;
    uint32_t mNamedSession = 0;
    RCConnection* mNamedConnection = nullptr;
};

class DBLockManager {
public:
    enum : int { kStopped = 8002, kConflict = 8003, kShortOfSpace = 809 };
    enum : DBLockType { kDownloadLock = 6, kSharedEdit = 9, kExclusiveEdit = 10 };
    static constexpr unsigned long kWaitForever = 0xFFFFFFFF;

    virtual ~DBLockManager() = default;

    // Takes a lock of the type on the path of the file user's database file. On success
    // lock holds it and, when modCount is given, modCount receives the locked node's
    // current modification count (KBegin when it has none).
    virtual DBError Lock(DBLockType type, const DBFileUser& fileUser, const HBAbstractKey& path, unsigned long wait,
                         HBAbstractKey* modCount, std::unique_ptr<DBLock>& lock) = 0;
    virtual DBError Upgrade(DBLock& lock, DBLockType type, unsigned long wait) = 0;
    // Gives the lock back; flags are announced to the holder's session.
    virtual DBError Unlock(DBLock& lock, unsigned long flags) = 0;

    // The same for a holder under a lock transaction. request is the lock manager's
    // request argument (how a conflict is answered). The holder's file user names the
    // file; a holder without one (a guest on a host) is refused with kStopped until the
    // lock manager knows hosted files.
    virtual DBError Lock(DBLockType type, const DBLockUser& holder, const HBAbstractKey& path, unsigned long wait,
                         int request, std::unique_ptr<DBLock>& lock);
    // The same with the node's modification count, as the file user's form gives it.
    virtual DBError LockWithCount(DBLockType type, const DBLockUser& holder, const HBAbstractKey& path,
                                  unsigned long wait, HBAbstractKey* modCount, std::unique_ptr<DBLock>& lock);
    // Gives the lock back, announcing the flags to the other users; notifyHolder also
    // tells the holder's own session.
    virtual DBError Unlock(DBLock& lock, unsigned long flags, bool notifyHolder);
    // Locks the records at rids below items (a table's KItems path) in order, one lock
    // each as LockWithCount takes it, until one is refused: locked says how many were
    // granted. No handle is kept: the holder names its locks from then on.
    virtual DBError LockEach(DBLockType type, const DBLockUser& holder, const HBAbstractKey& items,
                             const HBSerialKey<9>* rids, size_t count, unsigned long wait, size_t& locked);
    // Upgrades the lock of the type from on each record at rids below items (a table's
    // KItems path) of the file user's file to the type to, in order, as Upgrade of a lock
    // named for the holder on the file user upgrades it, until one is refused: upgraded says
    // how many went.
    virtual DBError UpgradeEach(const DBFileUser& fileUser, const DBLockUser& holder, const HBAbstractKey& items,
                                const HBSerialKey<9>* rids, size_t count, DBLockType from, DBLockType to,
                                unsigned long wait, size_t& upgraded);
    // Gives back the lock of the type on each record at rids below items (a table's KItems
    // path) of the file user's file, in order, as Unlock(lock, flags, false) gives back a
    // lock named for the holder on the file user.
    virtual void UnlockEach(const DBFileUser& fileUser, const DBLockUser& holder, const HBAbstractKey& items,
                            const HBSerialKey<9>* rids, size_t count, DBLockType type, unsigned long flags);

    // A new lock transaction id, never 0.
    static uint32_t NextTransactionId();
    // Later ids come after the given one (a restored transaction's id is never issued
    // again while the counter has not come round).
    static void SkipTransactionIds(uint32_t past);

    // The installed lock manager; else the process's while it runs; else the refusing one.
    static DBLockManager& Get();
    // Installs a lock manager (null: the refusing one again); returns the one before.
    static DBLockManager* Install(DBLockManager* manager);
};

class DBBundleLock {
public:
    DBBundleLock() = default;
    DBBundleLock(const DBBundleLock&) = delete;
    DBBundleLock& operator=(const DBBundleLock&) = delete;
    // Gives a lock still held back first.
    ~DBBundleLock();

    // Locks path for the file user under a lock transaction of its own and makes the edit
    // area on the file user's temporary file. 100 when the file user is not open; 809 when
    // the temporary file's volume is short of space for writes.
    static DBError CreateLock(std::unique_ptr<DBBundleLock>& out, const DBFileUser& fileUser,
                              const HBAbstractKey& path, DBLockType type, unsigned long wait, HBAbstractKey* modCount);
    // A private edit area on the working file without a lock.
    static std::unique_ptr<DBBundleLock> CreatePrivate(const DBFileUser& fileUser);

    // Gives the lock back (no-op without one).
    DBError Unlock(unsigned long flags = 0);

    std::unique_ptr<DBLock> mLock;
    std::unique_ptr<HBTempPosition> mEditArea;  // on the file user's temporary file
};

}  // namespace Quarn
