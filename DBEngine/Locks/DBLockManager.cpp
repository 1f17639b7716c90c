/*
 * Routes lock requests to whichever manager is in force and supplies the default forms that a
 * manager inherits. Requests for a DBLockUser are reduced to the file user form and the handle is
 * then stamped with the lock transaction; the Each forms loop over single records.
 * DBBundleLock::CreateLock builds on this for an edit: it draws a transaction id, checks the file
 * and disk space, takes the lock, and ties it to a temporary edit area whose owner gives the lock
 * back on destruction.
 */
#include "DBEngine/Locks/DBLockManager.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/Cache/EngineEventMsg.h"
#include "HBAM/File/HBFile.h"
#include "Support/Files/FreeSpaceProbe.h"
#include "Support/Runtime/Debug.h"

namespace Quarn {

namespace {

// Stands in until the engine has a lock manager: nothing may be edited under a lock that
// nobody keeps, so every lock is refused as by a stopped lock manager.
class RefusingLockManager : public DBLockManager {
public:
    using DBLockManager::Lock;
    using DBLockManager::Unlock;
    DBError Lock(DBLockType, const DBFileUser&, const HBAbstractKey&, unsigned long, HBAbstractKey*,
                 std::unique_ptr<DBLock>& lock) override {
        lock.reset();
        return kStopped;
    }
    DBError Upgrade(DBLock&, DBLockType, unsigned long) override { return kStopped; }
    // Nothing was ever granted here, so giving back succeeds trivially and cleanup code sees no
    // error.
    DBError Unlock(DBLock&, unsigned long) override { return 0; }
};

RefusingLockManager sRefusing;
std::atomic<DBLockManager*> sInstalled{nullptr};

}  // namespace

// An installed manager wins even while the process's own one runs. The reference must not be kept
// past DBLockMgr's shutdown, which deletes that manager.
DBLockManager& DBLockManager::Get() {
    if (DBLockManager* manager = sInstalled.load()) return *manager;
    if (DBLockMgr* manager = DBLockMgr::GetLockMgr()) return *manager;
    return sRefusing;
}

// Swaps the pointer in one atomic step and takes no ownership: the caller keeps the manager alive
// while it is installed and can pass the returned one back to restore it.
DBLockManager* DBLockManager::Install(DBLockManager* manager) { return sInstalled.exchange(manager); }

DBLockUser::DBLockUser(const DBFileUser& fileUser, uint32_t transaction)
    : mFileUser(&fileUser), mSession(fileUser.GetSession() ? fileUser.GetSession()->GetID() : 0),
      mTransaction(transaction) {}

DBError DBLockManager::Lock(DBLockType type, const DBLockUser& holder, const HBAbstractKey& path, unsigned long wait,
                            int, std::unique_ptr<DBLock>& lock) {
    lock.reset();
    if (!holder.mFileUser) return kStopped;
    DBError error = Lock(type, *holder.mFileUser, path, wait, nullptr, lock);
    // The file user form knows no transaction, so the handle gets it here; a later upgrade or
    // unlock needs it to find the same holder.
    if (error == 0 && lock) lock->mTransaction = holder.mTransaction;
    return error;
}

DBError DBLockManager::LockWithCount(DBLockType type, const DBLockUser& holder, const HBAbstractKey& path,
                                     unsigned long wait, HBAbstractKey* modCount, std::unique_ptr<DBLock>& lock) {
    lock.reset();
    if (!holder.mFileUser) return kStopped;
    DBError error = Lock(type, *holder.mFileUser, path, wait, modCount, lock);
    if (error == 0 && lock) lock->mTransaction = holder.mTransaction;
    return error;
}

DBError DBLockManager::Unlock(DBLock& lock, unsigned long flags, bool) { return Unlock(lock, flags); }

// Stops at the first refusal without undoing earlier grants. If the third of five records is
// refused, locked is 2 and rids[0] and rids[1] stay locked for the caller to give back. DBLockMgr
// falls back on this loop for hosted files.
DBError DBLockManager::LockEach(DBLockType type, const DBLockUser& holder, const HBAbstractKey& items,
                                const HBSerialKey<9>* rids, size_t count, unsigned long wait, size_t& locked) {
    DBError error = 0;
    HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
    for (locked = 0; locked < count; ++locked) {
        // Append lengthens path in place, so each round starts again from items.
        path = items;
        path.Append(rids[locked]);
        // Destroying this handle at the end of the round does not release the lock, since DBLock's
        // destructor does nothing; the holder still has it.
        std::unique_ptr<DBLock> lock;
        error = LockWithCount(type, holder, path, wait, nullptr, lock);
        // A success without a handle counts as a refusal, so locked never includes it.
        if (error == 0 && !lock) error = kStopped;
        if (error != 0) break;
    }
    return error;
}

DBError DBLockManager::UpgradeEach(const DBFileUser& fileUser, const DBLockUser& holder, const HBAbstractKey& items,
                                   const HBSerialKey<9>* rids, size_t count, DBLockType from, DBLockType to,
                                   unsigned long wait, size_t& upgraded) {
    DBError error = 0;
    HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
    for (upgraded = 0; upgraded < count; ++upgraded) {
        path = items;
        path.Append(rids[upgraded]);
        // Stands for a lock taken earlier: the form with a holder makes the manager act for that
        // session and transaction. On a refusal, the records before this one keep the new type.
        DBLock lock(fileUser, path, from, holder);
        if (error = Upgrade(lock, to, wait); error != 0) break;
    }
    return error;
}

void DBLockManager::UnlockEach(const DBFileUser& fileUser, const DBLockUser& holder, const HBAbstractKey& items,
                               const HBSerialKey<9>* rids, size_t count, DBLockType type, unsigned long flags) {
    HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
    for (size_t i = 0; i < count; ++i) {
        path = items;
        path.Append(rids[i]);
        // Results are dropped so that one record whose lock is missing does not keep the rest from
        // being given back.
        DBLock lock(fileUser, path, type, holder);
        (void)Unlock(lock, flags, false);
    }
}

namespace {
std::atomic<uint32_t> sNextTransactionId{0};
}  // namespace

uint32_t DBLockManager::NextTransactionId() {
    uint32_t id;
    // Zero marks locks held outside any transaction, so it is skipped when the counter wraps:
    // after 0xFFFFFFFF the increment gives 0, and the next round returns 1.
    do id = ++sNextTransactionId;
    while (id == 0);
    return id;
}

void DBLockManager::SkipTransactionIds(uint32_t past) {
    // Ids go on after the given one; past the last id they wrap to 1.
    uint32_t now = sNextTransactionId.load();
    // A failed exchange reloads now, so the test is repeated against other threads' progress and
    // the counter is never moved back. From 5, a past of 9 makes the next id 10, while a past of 3
    // changes nothing.
    while (now < past && !sNextTransactionId.compare_exchange_weak(now, past)) {
    }
}

DBBundleLock::~DBBundleLock() { Unlock(); }

DBError DBBundleLock::Unlock(unsigned long flags) {
    if (!mLock) return 0;
    DBError error = DBLockManager::Get().Unlock(*mLock, flags);
    // Dropped even when the manager reported an error, so a later call or the destructor does not
    // release a second time.
    mLock.reset();
    return error;
}

// mLock stays null here, which makes Unlock and the destructor do nothing for a private edit.
std::unique_ptr<DBBundleLock> DBBundleLock::CreatePrivate(const DBFileUser& fileUser) {
    auto bundle = std::make_unique<DBBundleLock>();
    bundle->mEditArea = std::make_unique<HBTempPosition>(fileUser.GetTempFile());
    return bundle;
}

namespace {

constexpr unsigned kDebugCategoryFiles = 10;
constexpr long kEventLowDiskSpace = 33;

// Reports a temporary volume too full to take an edit.
void ReportLowSpace(const DBFileUser& fileUser, const HBFile& temp, uint64_t freeKB) {
    if (gDebugger.IsPrintable(kDebugCategoryFiles)) {
        const HBFile* database = fileUser.GetDatabaseStorage();
        const std::string name =
            database ? database->GetUniversalPath().mName.ConvertToPlatformString() : std::string();
        auto* message = new DebugStreamMsg;
        message->mStream << gDebugger.MessagePrefix().ConvertToPlatformString()
                         << "CreateLock kDiskFull ERROR: lock failed due to low temp disk space " << freeKB
                         << " KB, database " << name << ", temp file "
                         << temp.GetUniversalPath().GetUserEntryFormat().ConvertToPlatformString() << '\n';
        gDebugger.Out(message);
    }
    // Sent whether or not the debug category is printed.
    EngineEventSender::Send(kEventLowDiskSpace, temp, static_cast<unsigned long>(freeKB), 0xFFFFFFFFul, 0);
}

}  // namespace

DBError DBBundleLock::CreateLock(std::unique_ptr<DBBundleLock>& out, const DBFileUser& fileUser,
                                 const HBAbstractKey& path, DBLockType type, unsigned long wait,
                                 HBAbstractKey* modCount) {
    out.reset();
    // Each edit is a holder of its own: two edits of one session meet like two sessions'.
    const DBLockUser holder(fileUser, DBLockManager::NextTransactionId());
    if (!fileUser.IsOpen()) return DBLockMgr::kFileMissing;
    // Checked before the lock is requested, so a shortage leaves nothing to give back. Without a
    // temporary file the check is skipped.
    if (const HBFile* temp = fileUser.GetTempFile()) {
        const int64_t free = FreeSpaceProbe::OnVolumeOf(*temp);
        if (free < DBSession::sMinDiskSpaceForWrites) {
            // The free space is signed; a negative value is raised to 0 first, as the unsigned
            // cast would turn it into a huge number. 5,000,000 bytes are reported as 4882 KB.
            ReportLowSpace(fileUser, *temp, uint64_t(std::max<int64_t>(free, 0)) / 1024);
            return DBLockManager::kShortOfSpace;
        }
    }
    std::unique_ptr<DBLock> lock;
    DBError error = DBLockManager::Get().LockWithCount(type, holder, path, wait, modCount, lock);
    if (error != 0) return error;
    if (!lock) return DBLockManager::kStopped;  // a grant without a handle holds nothing
    auto bundle = CreatePrivate(fileUser);
    // From here the bundle's destructor gives the lock back, so a caller that discards the bundle
    // also ends the lock.
    bundle->mLock = std::move(lock);
    out = std::move(bundle);
    return 0;
}

}  // namespace Quarn
