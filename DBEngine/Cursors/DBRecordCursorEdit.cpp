// The editing side of the record cursor: whether the current record may be changed or
// deleted, opening it in a transaction under its record lock, writing one field value
// into the transaction's copy of the record, and giving the lock back.
//
// Edits never touch the database file: a record opened in a transaction is read from and
// written to its copy in the file user's temporary file, and the transaction's commit
// makes the changes permanent.
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBLockError.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Cache/EngineEventMsg.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Files/FreeSpaceProbe.h"
#include "Support/Runtime/Debug.h"

namespace Quarn {

namespace {

constexpr int kReadOnlyFile = 6;
constexpr int kInvalidCommand = 5;
constexpr int kInvalidRepetition = 111;
constexpr int kCannotModifyField = 201;
constexpr int kRecordLocked = 301;
constexpr int kDiskFull = 809;
constexpr long kEventLowDiskSpace = 33;
constexpr unsigned kDebugCategoryFiles = 10;
constexpr unsigned long kChangeFieldData = 0x1200;

// The record locks OpenRow took, held until ReleaseRow or the transaction's end gives
// them back: a lock is a handle from the lock manager, and it outlives the cursor that
// took it. Keyed by transaction, file user and key path.
class RowLockList {
public:
    void Keep(uint32_t transaction, const DBFileUser& fileUser, const HBAbstractKey& path,
              std::unique_ptr<DBLock> lock) {
        std::unique_ptr<DBLock> replaced;
        {
            std::lock_guard<std::mutex> hold(mMutex);
            std::unique_ptr<DBLock>& slot = mLocks[Key{transaction, uintptr_t(&fileUser), Bytes(path)}];
            replaced = std::move(slot);
            slot = std::move(lock);
        }
        // A second grant of the same path stands for one lock: the first is given back.
        if (replaced) DBLockManager::Get().Unlock(*replaced, 0);
    }
    void Release(uint32_t transaction, const DBFileUser& fileUser, const HBAbstractKey& path, unsigned long flags) {
        std::unique_ptr<DBLock> lock;
        {
            std::lock_guard<std::mutex> hold(mMutex);
            auto found = mLocks.find(Key{transaction, uintptr_t(&fileUser), Bytes(path)});
            if (found == mLocks.end()) return;
            lock = std::move(found->second);
            mLocks.erase(found);
        }
        if (lock) DBLockManager::Get().Unlock(*lock, flags);
    }
    // Every lock of the transaction, or only those on the file user's file.
    void ReleaseAll(uint32_t transaction, unsigned long flags, const DBFileUser* fileUser = nullptr) {
        std::vector<std::unique_ptr<DBLock>> locks = Take(transaction, fileUser);
        // Unlocked outside the mutex: the lock manager may call back.
        for (auto& lock : locks)
            if (lock) DBLockManager::Get().Unlock(*lock, flags);
    }
    void Forget(uint32_t transaction, const DBFileUser& fileUser, const HBAbstractKey& path) {
        std::lock_guard<std::mutex> hold(mMutex);
        mLocks.erase(Key{transaction, uintptr_t(&fileUser), Bytes(path)});
    }
    // Drops the handles of the transaction's locks without unlocking: its commit gave the
    // locks back itself, each with its change.
    void ForgetAll(uint32_t transaction, const DBFileUser* fileUser = nullptr) { (void)Take(transaction, fileUser); }

private:
    std::vector<std::unique_ptr<DBLock>> Take(uint32_t transaction, const DBFileUser* fileUser) {
        std::vector<std::unique_ptr<DBLock>> taken;
        std::lock_guard<std::mutex> hold(mMutex);
        const uintptr_t first = fileUser ? uintptr_t(fileUser) : 0;
        auto at = mLocks.lower_bound(Key{transaction, first, std::string()});
        while (at != mLocks.end() && at->first.mTransaction == transaction &&
               (!fileUser || at->first.mFileUser == first)) {
            taken.push_back(std::move(at->second));
            at = mLocks.erase(at);
        }
        return taken;
    }

    struct Key {
        uint32_t mTransaction;
        uintptr_t mFileUser;
        std::string mPath;
        bool operator<(const Key& other) const {
            return std::tie(mTransaction, mFileUser, mPath) < std::tie(other.mTransaction, other.mFileUser, other.mPath);
        }
    };
    static std::string Bytes(const HBAbstractKey& key) {
        return std::string(reinterpret_cast<const char*>(key.Bytes()), size_t(key.Length()) + 1);
    }
    std::mutex mMutex;
    std::map<Key, std::unique_ptr<DBLock>> mLocks;
};

RowLockList& RowLocks() {
    static RowLockList* list = new RowLockList;  // never destroyed: locks may be given back at exit
    return *list;
}

// The file user whose database file holds the cursor's records.
const DBFileUser* OwnerOf(const DBCursor& cursor) {
    if (const DBTableProxy* proxy = cursor.GetTableProxy()) return &proxy->GetFileUser();
    return cursor.GetRowSet() ? cursor.GetRowSet()->GetFileUser() : nullptr;
}

// Reports a temporary volume too full to take the copies of edited records.
void ReportLowSpace(const DBFileUser& fileUser, const HBFile& temp, uint64_t freeKB) {
    if (gDebugger.IsPrintable(kDebugCategoryFiles)) {
        const HBFile* database = fileUser.GetDatabaseStorage();
        const std::string name =
            database ? database->GetUniversalPath().mName.ConvertToPlatformString() : std::string();
        DebugStreamMsg* message = new DebugStreamMsg;
        message->mStream << gDebugger.MessagePrefix().ConvertToPlatformString()
                         << "OpenRow kDiskFull ERROR: lock failed due to low temp disk space " << freeKB
                         << " KB, database " << name << ", temp file "
                         << temp.GetUniversalPath().GetUserEntryFormat().ConvertToPlatformString() << '\n';
        gDebugger.Out(message);
    }
    EngineEventSender::Send(kEventLowDiskSpace, temp, static_cast<unsigned long>(freeKB), 0xFFFFFFFFul, 0);
}

// A lock conflict as the caller sees it: the record is in use (301). The conflict's
// details stay with the error.
DBError RecordLocked(const DBError& conflict, const DBFileUser& fileUser, const DBTransaction& transaction,
                     const HBAbstractKey& keyPath) {
    DBError locked(kRecordLocked);
    DBLockError info(kRecordLocked);
    if (!info.Retrieve(conflict)) {
        info.mLockType = DBLockManager::kSharedEdit;
        info.mPath = keyPath;
    }
    info.mCode = kRecordLocked;
    info.mSession = fileUser.GetSession() ? fileUser.GetSession()->GetID() : 0;
    info.mTransaction = transaction.GetId();
    locked.Set(info);
    return locked;
}

// The record's modification count in the database file of a local file: KBegin when it
// has none, KNull when it cannot be read.
HBSerialKey<9> StoredModCount(const DBFileUser& fileUser, const HBAbstractKey& keyPath) {
    HBFile* database = fileUser.GetDatabaseStorage();
    HBPosition root, record;
    if (!database || !root.SetAnchorToRoot(database) || !record.GetAnchor(root, keyPath))
        return DBRow::MakeKey(KNull);
    HBSerialKey<9> count;
    if (record.Get(KModCount, count, 10) == HBPosition::kNoEntry) return DBRow::MakeKey(KBegin);
    return count.IsValidSerialKey() ? count : DBRow::MakeKey(KNull);
}

// Stores a container value in place of the record's own (no copy of it kept by the
// transaction). The old value's library member is lowered only once the new value is
// stored, so that a failed store leaves the record on a member whose count still covers
// it; the old value is set aside to be found then. A value bound to the very member the
// record holds is not written at all. lowerError receives a failed count change.
DBError StoreContainer(const DBCursor& cursor, HBPosition& position, const HBAbstractKey& key, DBData& data,
                       const DBField& field, DBError& lowerError) {
    const DBFileUser& owner = field.GetFieldCatalog().GetFileUser();
    HBTempPosition aside(position.GetFilePtr());
    const bool hadValue = aside.IsValid() && aside.CopyFrom(position, key, key, 0, nullptr) != 0;
    if (hadValue) {
        DBData old;
        (void)old.Load(owner, aside, key, kDBContainer, 0xFFFF, field.GetTableKey());
        const DBBinaryData* stored = old.GetBinaryData();
        const DBBinaryData* incoming = data.GetBinaryData();
        if (stored && incoming && !(stored->GetLibraryKey() == KUnknown) &&
            incoming->GetLibraryKey() == stored->GetLibraryKey() && incoming->GetFileUser() == stored->GetFileUser() &&
            incoming->GetTableKey() == stored->GetTableKey())
            return 0;
    }
    if (DBError error = data.Save(owner, position, key, kDBContainer, field.GetTableKey()); error != 0) return error;
    if (hadValue) {
        bool store = true;
        lowerError = cursor.DecrementLibraryRefIfNeeded(aside, key, nullptr, store);
    }
    return 0;
}

}  // namespace

// ---- permissions ----

bool DBRecordCursor::IsWriteable() const {
    const DBFileUser* fileUser = OwnerOf(*this);
    const bool writable = !IsReadOnlyFile();
    if (fileUser && fileUser->HasGlobalAccess()) return writable;
    if ((mAccessFlags & (kCursorNoRecordAccessCheck | kCursorWriteChecked)) != 0)
        return (mAccessFlags & (kCursorNoRecordAccessCheck | kCursorWriteAllowed)) != 0;
    bool allowed = false;
    if (writable && IsReadable()) {
        const DBTableProxy* proxy = GetTableProxy();
        const RefCountedObjPtr<DBAccess> access = proxy ? proxy->GetTableAccess() : RefCountedObjPtr<DBAccess>();
        allowed = access && access->HasRowAccess(DBAccess::kEdit, this);
    }
    mAccessFlags = short(mAccessFlags | (allowed ? kCursorWriteChecked | kCursorWriteAllowed : kCursorWriteChecked));
    return allowed;
}

bool DBRecordCursor::IsDeleteable() const {
    if ((mAccessFlags & kCursorNoRecordAccessCheck) != 0) return true;
    const DBTableProxy* proxy = GetTableProxy();
    const RefCountedObjPtr<DBAccess> access = proxy ? proxy->GetTableAccess() : RefCountedObjPtr<DBAccess>();
    return access && access->HasRowAccess(DBAccess::kDelete, this);
}

// ---- opening and releasing ----

DBError DBRecordCursor::OpenRow(DBTransaction& transaction) const {
    const DBTransaction::RowState state = transaction.GetRowState(*this);
    if (state == DBTransaction::kRowStateDeleted) return DBError::kRecordMissing;

    const DBFileUser* fileUser = OwnerOf(*this);
    if (!fileUser) return DBError::kFileMissing;
    // The edited copy goes to the temporary file: refuse before writing into a volume
    // that cannot take it.
    if (const HBFile* temp = fileUser->GetTempFile()) {
        const int64_t space = FreeSpaceProbe::OnVolumeOf(*temp);
        if (space < DBSession::sMinDiskSpaceForWrites) {
            ReportLowSpace(*fileUser, *temp, space < 0 ? 0 : uint64_t(space) >> 10);
            return kDiskFull;
        }
    }

    if (state == DBTransaction::kRowStateNew || state == DBTransaction::kRowStateOpen) {
        const DBError error = SetupRowPos(false, false);
        if (!fileUser->HasGlobalAccess()) mAccessFlags = short(mAccessFlags | kCursorAccessCache);
        return error;
    }

    if (!fileUser->IsAvailable()) return DBError::kFileMissing;
    if (IsReadOnlyFile()) return kReadOnlyFile;

    if (!transaction.IsLocking(*this)) {
        if (!IsWriteable()) return DBError::kNoRecordAccess;
        if (DBError error = SetupRowPos(false, false); error != 0) return error;
        // Without record locks, another open transaction of the session holding the
        // record is the only conflict there can be.
        HBKey<HBAbstractKey::kMaxLength> areaKey;
        DBTransaction::MakeAreaKey(*fileUser, GetKeyPath(), areaKey);
        if (fileUser->GetSession() && DBTransaction::IsHeld(*fileUser->GetSession(), areaKey)) {
            DBError error(kRecordLocked);
            DBLockError info(kRecordLocked);
            info.mLockType = DBLockManager::kSharedEdit;
            info.mSession = fileUser->GetSession()->GetID();
            info.mTransaction = transaction.GetId();
            info.mPath = GetKeyPath();
            info.mSameSession = true;
            error.Set(info);
            return error;
        }
        // No lock reports the count here: a local file's record tells it, so that a copy
        // older than a change written straight into the file is read again as under a lock.
        // Records the file does not hold (temporary tables, external sources) keep theirs,
        // and a cursor that edits the file's record itself has no copy.
        if (const DBFile* file = fileUser->GetDatabaseFile();
            file && !file->IsHosted() && (mAccessFlags & (kCursorTempFileOnly | kCursorDirectFileAccess)) == 0) {
            const DBTableProxy* proxy = GetTableProxy();
            const HBSerialKey<9> modCount = StoredModCount(*fileUser, GetKeyPath());
            if (modCount != KNull && !(proxy && proxy->GetForeignDataSource())) {
                if (DBError error = UpdateRowPos(modCount); error != 0) return error;
            }
        }
        transaction.AddRow(*this, DBTransaction::kRowStateOpen, true);
        return 0;
    }

    // The lock reports the record's modification count in the file, by which a stale
    // copy in the temporary file is dropped and read again.
    HBKey<HBAbstractKey::kMaxLength> reported{std::in_place, 0};
    std::unique_ptr<DBLock> lock;
    // Held under the transaction, so that its commit and its kill-all reach the lock.
    DBError error = DBLockManager::Get().LockWithCount(DBLockManager::kSharedEdit,
                                                       DBLockUser(*fileUser, transaction.GetId()), GetKeyPath(),
                                                       DBLockManager::kWaitForever, &reported, lock);
    if (error == 0 && !lock) error = DBLockManager::kStopped;  // a grant without a handle holds nothing
    if (error == DBLockManager::kConflict) return RecordLocked(error, *fileUser, transaction, GetKeyPath());
    if (error != 0) return error;
    lock->mTransaction = transaction.GetId();

    HBSerialKey<9> modCount = DBRow::MakeKey(KNull);
    if (reported.Length() > 0) {
        modCount = reported;
        if (!modCount.IsValidSerialKey()) modCount = KNull;
    } else if (const DBFile* file = fileUser->GetDatabaseFile(); file && !file->IsHosted()) {
        // A lock manager that does not report the count: a local file's record tells it.
        modCount = StoredModCount(*fileUser, GetKeyPath());
    }
    error = UpdateRowPos(modCount);
    if (error == 0 && !IsWriteable()) error = DBError::kNoRecordAccess;
    if (error != 0) {
        DBLockManager::Get().Unlock(*lock, 0);
        return error;
    }
    transaction.AddRow(*this, DBTransaction::kRowStateOpen, true);
    RowLocks().Keep(transaction.GetId(), *fileUser, GetKeyPath(), std::move(lock));
    return 0;
}

DBError DBRecordCursor::LockRow(const DBTransaction& transaction) const {
    const DBFileUser* fileUser = OwnerOf(*this);
    if (!fileUser) return DBError::kFileMissing;
    std::unique_ptr<DBLock> lock;
    DBError error = DBLockManager::Get().LockWithCount(DBLockManager::kSharedEdit,
                                                       DBLockUser(*fileUser, transaction.GetId()), GetKeyPath(),
                                                       DBLockManager::kWaitForever, nullptr, lock);
    if (error == 0 && !lock) error = DBLockManager::kStopped;
    if (error == DBLockManager::kConflict) return RecordLocked(error, *fileUser, transaction, GetKeyPath());
    if (error != 0) return error;
    lock->mTransaction = transaction.GetId();
    RowLocks().Keep(transaction.GetId(), *fileUser, GetKeyPath(), std::move(lock));
    return 0;
}

void DBRecordCursor::ReleaseRowLocks(const DBTransaction& transaction, unsigned long lockFlags) {
    RowLocks().ReleaseAll(transaction.GetId(), lockFlags);
}

void DBRecordCursor::ReleaseRowLocks(const DBTransaction& transaction, const DBFileUser& fileUser,
                                     unsigned long lockFlags) {
    RowLocks().ReleaseAll(transaction.GetId(), lockFlags, &fileUser);
}

void DBRecordCursor::ForgetRowLocks(const DBTransaction& transaction) { RowLocks().ForgetAll(transaction.GetId()); }

void DBRecordCursor::ForgetRowLocks(const DBTransaction& transaction, const DBFileUser& fileUser) {
    RowLocks().ForgetAll(transaction.GetId(), &fileUser);
}

void DBRecordCursor::ForgetRowLock(const DBTransaction& transaction, const DBFileUser& fileUser,
                                   const HBAbstractKey& path) {
    RowLocks().Forget(transaction.GetId(), fileUser, path);
}

void DBRecordCursor::KeepRowLock(const DBTransaction& transaction, const DBFileUser& fileUser,
                                 const HBAbstractKey& path, std::unique_ptr<DBLock> lock) {
    if (!lock) return;
    lock->mTransaction = transaction.GetId();
    RowLocks().Keep(transaction.GetId(), fileUser, path, std::move(lock));
}

void DBRecordCursor::ReleaseRow(DBTransaction& transaction, unsigned long lockFlags) const {
    if (!transaction.IsLocking(*this)) return;
    const DBFileUser* fileUser = OwnerOf(*this);
    if (fileUser) RowLocks().Release(transaction.GetId(), *fileUser, GetKeyPath(), lockFlags);
}

// ---- writing ----

DBError DBRecordCursor::PutData(DBTransaction& transaction, DBData& data, const DBFieldSpec& spec,
                                const DBField& field, InteractiveErrorHandler* handler, bool dataEntry) const {
    if (!IsSameTableAlias(spec, field)) {
        // The field lives in another record: the first related one, or the table's
        // global-fields record. A cursor that still cannot hold the field is refused
        // rather than routed again.
        if (!field.IsGlobal()) {
            DBRelatedSetPtr related;
            if (DBError error = related.Reset(*this, spec.GetTableKey(), nullptr, nullptr, 0); error != 0)
                return error;
            DBRecordCursor first(related);
            first.Get(1);
            if (!first.IsSameTableAlias(spec, field)) return DBError::kTableMissing;
            return first.PutData(transaction, data, spec, field, handler, dataEntry);
        }
        DBRecordCursor globals(field.GetFieldCatalog().GetFileUser(), field.GetTableKey(), DBRow::MakeKey(KBegin));
        if (!globals.IsSameTableAlias(spec, field)) return DBError::kTableMissing;
        return globals.PutData(transaction, data, spec, field, handler, dataEntry);
    }

    if (field.GetAccessLevel() != 3 || field.GetFieldType() != DBField::kNormal) {
        if (DBError error = GetAccessError(kCannotModifyField, &field); error != 0) return error;
    }
    const bool global = field.IsGlobal();
    if (mRowSet && mRowSet->GetError() != 0 && !global) return mRowSet->GetError();
    // Repetitions count from 1; a field spec read from elsewhere may carry any number.
    if (spec.GetRepetition() < 1 || spec.GetRepetition() > field.GetMaxRepetitions()) return kInvalidRepetition;
    if (field.IsUnstored()) return kInvalidCommand;

    const DBDataType type = field.GetDataType();
    HBKey<HBAbstractKey::kMaxLength> repetitionKey;
    spec.GetFieldRepetitionKey(repetitionKey);
    const DBTableProxy* proxy = GetTableProxy();

    DBError error = 0;
    DBError lowerError = 0;
    bool created = false;
    bool keptCopy = false;
    HBPosition globalsPos;
    HBPosition* position = nullptr;
    HBSerialKey<9> rid = mRow.mKey;
    if (!global) {
        if (mRow.mKey == KBegin || mRow.mKey == KEnd) {
            if (!CanCreateRelated()) return DBError::kRecordMissing;
            // Creating moves the cursor onto the new record: the one change a write makes
            // to the cursor itself.
            error = const_cast<DBRecordCursor*>(this)->Create(transaction, nullptr, false);
            created = error == 0;
        } else {
            error = OpenRow(transaction);
        }
        if (error == 0) {
            position = GetRowPos();
            rid = mRow.mKey;
            if (!position) error = DBError::kRecordMissing;
            else keptCopy = transaction.ModifyRow(*this, *position, repetitionKey, type == kDBContainer);
        }
    } else if (!proxy) {
        error = DBError::kTableMissing;
    } else {
        error = proxy->GetGlobalRowPos(globalsPos);
        position = &globalsPos;
        // The session's global values reach the file when the table's global record is
        // uploaded, which sends only a record marked changed.
        if (error == 0) proxy->SetGlobalChanged();
    }

    if (error == 0) error = ValidateData(transaction, data, field, spec, handler, dataEntry);

    if (error == 0) {
        const DBFileUser& owner = field.GetFieldCatalog().GetFileUser();
        if (type == kDBContainer && !keptCopy) {
            error = StoreContainer(*this, *position, repetitionKey, data, field, lowerError);
        } else {
            error = data.Save(owner, *position, repetitionKey, type, field.GetTableKey());
        }
        if (error == 0) {
            if (proxy) transaction.NotifyDataChange(*proxy, kChangeFieldData, global ? nullptr : &rid, &spec);
            PullDependencies(transaction, global ? nullptr : &rid, spec, field);
            // The value is written; a library count that could not be lowered is still
            // the caller's to hear of.
            error = lowerError;
        }
    }

    if (created) {
        if (error == 0) return CascadeCreate(transaction, handler);
        transaction.RemoveRow(*this, true);
        if (!(mRow.mKey == KEnd)) {
            mRow.FreePath();
            MoveTo(DBRow::MakeKey(KEnd), 0);
        }
    }
    return error;
}

// ---- positions ----

void DBRecordCursor::Flush() const {
    if (!mDeferredDependencies) ResetDependencies();
    mRowPosIsCurrent = false;
    mRowPosIsDirect = false;
    mRowMainPos.Disassociate();
    mRowTempPos.Disassociate();
}

}  // namespace Quarn
