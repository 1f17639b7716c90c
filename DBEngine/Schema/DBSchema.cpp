#include "DBEngine/Schema/DBSchema.h"

#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Schema/DBTableCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/Sessions/DBResource.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/StringUtilities.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

constexpr int kSchemaLockType = 9;
constexpr int kNoSchemaAccess = 207;
constexpr int kSchemaLocked = 303;
// Unlock values announced with the schema lock: a committed schema, and nothing.
constexpr unsigned long kSchemaCommitted = 3;
constexpr unsigned long kNothingChanged = 0;
// Hosts above this version release the table locks once the schema is committed.
constexpr uint32_t kHostReleasesTableLocks = 5;
// What a local file reports as its host's version.
constexpr uint32_t kLocalFileVersion = 15;

// Recovery: progress texts (type 129) and log lines (type 151).
constexpr unsigned long kTextGroup = 129;
constexpr int kTextTables = 22;
constexpr int kTextRelationships = 23;
constexpr int kTextFields = 24;
constexpr unsigned long kLogSchemaStart = 58;
constexpr unsigned long kLogTableFields = 55;

// The field catalogs of the list, taken under its mutex so that the passes over them
// run without holding it.
std::vector<DBFieldCatalog*> Snapshot(DBLockableCatalogList& list) {
    std::vector<DBFieldCatalog*> catalogs;
    MutexHolder hold(list.mMutex);
    catalogs.reserve(list.mCatalogs.size());
    for (DBCatalog* catalog : list.mCatalogs) catalogs.push_back(static_cast<DBFieldCatalog*>(catalog));
    return catalogs;
}

}  // namespace

DBSchema::DBSchema(const DBFileUser& fileUser)
    : mFileUser(&fileUser), mTableCatalog(new DBTableCatalog(fileUser, this)),
      mTableAliasCatalog(new DBTableAliasCatalog(fileUser, this)),
      mRelationCatalog(new DBRelationCatalog(fileUser, this)) {}

DBSchema::~DBSchema() {
    Abort();
    std::vector<DBFieldCatalog*> catalogs;
    {
        MutexHolder hold(mFieldCatalogs.mMutex);
        for (DBCatalog* catalog : mFieldCatalogs.mCatalogs) catalogs.push_back(static_cast<DBFieldCatalog*>(catalog));
        mFieldCatalogs.mCatalogs.clear();
    }
    // The schema's reference goes; a catalog nobody else holds goes with it, one still
    // held elsewhere no longer knows the schema.
    for (DBFieldCatalog* catalog : catalogs) {
        catalog->mSchema = nullptr;
        catalog->RemoveReference();
    }
    mRelationCatalog->mSchema = nullptr;
    mRelationCatalog = nullptr;
    mTableAliasCatalog->mSchema = nullptr;
    mTableAliasCatalog = nullptr;
    mTableCatalog->mSchema = nullptr;
    mTableCatalog = nullptr;
}

DBError DBSchema::Open() {
    if (mSchemaLock) return 0;
    if (!mFileUser->HasGlobalAccess()) return kNoSchemaAccess;
    DBLockUser holder(*mFileUser, DBLockManager::NextTransactionId());
    std::unique_ptr<DBLock> lock;
    DBError error = DBLockManager::Get().Lock(kSchemaLockType, holder, KGlobal, DBLockManager::kWaitForever, 0, lock);
    if (error == DBLockManager::kConflict) return kSchemaLocked;
    if (error != 0) return error;
    if (!lock) return DBLockManager::kStopped;  // a grant without a handle holds nothing
    mSchemaLock = std::move(lock);
    return 0;
}

DBError DBSchema::Validate(InteractiveErrorHandler* handler) {
    if (!mSchemaLock) return 0;
    const std::vector<DBFieldCatalog*> catalogs = Snapshot(mFieldCatalogs);
    DBError error = 0;
    for (DBFieldCatalog* catalog : catalogs) {
        if (!catalog->IsOpen()) continue;
        error = catalog->Validate(handler);
        if (error != 0) break;
    }
    if (error == 0) error = mTableCatalog->Validate(handler);
    if (error == 0 && mRelationCatalog->IsOpen()) error = mRelationCatalog->Validate(handler);
    if (error == 0 && mTableAliasCatalog->IsOpen()) error = mTableAliasCatalog->Validate(handler);
    if (error != 0)
        for (DBFieldCatalog* catalog : Snapshot(mFieldCatalogs)) catalog->ReleaseTableLock();
    return error;
}

DBError DBSchema::Commit(InteractiveErrorHandler* handler) {
    if (!mSchemaLock) return 0;
    DBError error = Validate(handler);
    if (error != 0) return error;
    // The first catalog that fails stops the commit: a later success must not hide it.
    // The table catalog's commit makes the field catalogs of new tables and the first
    // occurrence of each, so it goes first; the occurrences' commit rebuilds the file's
    // dependency data from the relationships, so they go before it.
    if (mTableCatalog->IsOpen()) error = mTableCatalog->Commit(false, handler);
    if (error == 0 && mRelationCatalog->IsOpen()) error = mRelationCatalog->Commit(false, handler);
    if (error == 0 && mTableAliasCatalog->IsOpen()) error = mTableAliasCatalog->Commit(false, handler);
    const std::vector<DBFieldCatalog*> catalogs = Snapshot(mFieldCatalogs);
    if (error == 0) {
        for (DBFieldCatalog* catalog : catalogs) {
            error = catalog->Commit(false, handler);
            if (error != 0) break;
        }
    }
    // A field catalog's commit may drop trigger data, which opens the occurrence catalog
    // again: its change must not stay behind once the schema lock is gone.
    if (error == 0 && mTableAliasCatalog->IsOpen()) error = mTableAliasCatalog->Commit(false, handler);
    if (error != 0) {
        // The schema stays open, so that the caller may mend and commit again, or abort.
        for (DBFieldCatalog* catalog : catalogs) catalog->ReleaseTableLock();
        return error;
    }
    DBLockManager::Get().Unlock(*mSchemaLock, kSchemaCommitted, true);
    mSchemaLock.reset();
    mFileUser->NotifyCatalogChange(KNull, false);
    const DBFile* file = mFileUser->GetDatabaseFile();
    const uint32_t hostVersion = file ? file->GetRemoteHostVersion() : kLocalFileVersion;
    if (hostVersion > kHostReleasesTableLocks)
        for (DBFieldCatalog* catalog : catalogs) catalog->ReleaseTableLock();
    return 0;
}

void DBSchema::Abort() {
    if (!mSchemaLock) return;
    mTableCatalog->Abort();
    mTableAliasCatalog->Abort();
    mRelationCatalog->Abort();
    for (DBFieldCatalog* catalog : Snapshot(mFieldCatalogs)) catalog->Abort();
    DBLockManager::Get().Unlock(*mSchemaLock, kNothingChanged, false);
    mSchemaLock.reset();
}

const DBRelationshipGraph* DBSchema::GetRelationshipGraph() const { return mRelationCatalog.Get(); }

DBFieldCatalog* DBSchema::GetFieldCatalog(const HBSerialKey<5>& table, bool) {
    if (DBTableAlias::IsBaseTable(table)) return FindFieldCatalog(table, false);
    if (!DBTableAlias::IsTableAlias(table)) return nullptr;
    DBTableAlias occurrence(*mTableAliasCatalog, table);
    HBSerialKey<5> file, base;
    file = KLocalToFile;
    base = KUnknown;
    if (!occurrence.GetDefinition(file, base) || !DBTableAlias::IsBaseTable(base)) return nullptr;
    // A table of another file belongs to that file's own schema; no file is reached
    // through a file reference yet.
    if (file != KLocalToFile) return nullptr;
    return FindFieldCatalog(base, false);
}

DBFieldCatalog* DBSchema::FindFieldCatalog(const HBSerialKey<5>& table, bool shadow) {
    if (!DBTableAlias::IsBaseTable(table)) return nullptr;
    HBKey<HBAbstractKey::kMaxLength> path;
    path.Concat(table, KCatalog);
    {
        MutexHolder hold(mFieldCatalogs.mMutex);
        if (DBCatalog* found = DBLockableCatalogList::Find(mFieldCatalogs.mCatalogs, *mFileUser, path))
            return static_cast<DBFieldCatalog*>(found);
    }
    if (!shadow) {
        // The fields of a table an external source keeps are shadows of its columns, in
        // the edit as outside it.
        HBSerialKey<5> reference{std::in_place, 0};
        DBTable(*mTableCatalog, table).GetFileRefKey(reference);
        shadow = reference != KLocalToFile;
    }
    MutexHolder hold(mFieldCatalogs.mMutex);
    // Another caller may have made it meanwhile: the first stays.
    if (DBCatalog* found = DBLockableCatalogList::Find(mFieldCatalogs.mCatalogs, *mFileUser, path))
        return static_cast<DBFieldCatalog*>(found);
    auto* catalog = new DBFieldCatalog(*mFileUser, table, shadow, this);
    catalog->AddReference();  // the schema's own, given back when it goes
    mFieldCatalogs.mCatalogs.push_back(catalog);
    return catalog;
}

bool DBSchema::Recover(Task& task, RecoverInfo& info) {
    if (Open() != 0) return true;
    info.mLog.Log(RecoverInfo::kLogTextGroup, kLogSchemaStart, 0, unistring());
    bool go = task.Continue(task.mCurrent);
    if (go) mTableCatalog->Recover(task, kTextTables, info);
    if (go && (go = task.Continue(task.mCurrent))) mTableAliasCatalog->Recover(task, kTextTables, info);
    if (go && (go = task.Continue(task.mCurrent))) mRelationCatalog->Recover(task, kTextRelationships, info);
    if (go && (go = task.Continue(task.mCurrent))) {
        const unistring pattern = DBResource::GetResourceString(kTextGroup, kTextFields, 1);
        std::unique_ptr<DBMemberTypedIterator<DBTable>> tables(
            mTableCatalog->MakeTableIterator(DBCatalog::kKeyOrder, KNull));
        std::vector<HBSerialKey<5>> keys;
        while (tables && tables->Next(1)) {
            HBSerialKey<5> key{std::in_place, 0};
            key = tables->Current()->GetKey();
            keys.push_back(key);
        }
        tables.reset();
        for (const HBSerialKey<5>& key : keys) {
            const unistring name = DBTable(*mTableCatalog, key).GetName();
            info.mLog.Log(RecoverInfo::kLogTextGroup, kLogTableFields, 0, name);
            unistring text = pattern;
            Unicode::ParamText(text, name, unistring(), unistring(), unistring());
            if (DBFieldCatalog* fields = GetFieldCatalog(key, true)) fields->Recover(task, text, info);
        }
    }
    if (!go || !task.Continue(task.mCurrent)) {
        Abort();
        return false;
    }
    // What cannot be committed is dropped rather than left open under the schema lock.
    if (Commit(nullptr) != 0) Abort();
    FinishRecovery(*mTableCatalog);
    FinishRecovery(*mTableAliasCatalog);
    FinishRecovery(*mRelationCatalog);
    MutexHolder hold(mFieldCatalogs.mMutex);
    for (DBCatalog* catalog : mFieldCatalogs.mCatalogs) FinishRecovery(*catalog);
    return true;
}

void FinishRecovery(DBCatalog& catalog) {
    const DBFileUser& fileUser = catalog.GetFileUser();
    HBFile* database = fileUser.GetDatabaseStorage();
    HBFile* working = fileUser.GetWorkingFile();
    // A file on the device is its own working file: the rebuilt nodes are already there.
    if (database && working && database != working) {
        HBPosition to, from;
        if (to.SetAnchorToRoot(database) && from.SetAnchorToRoot(working)) {
            HBKey<HBAbstractKey::kMaxLength> path;
            catalog.GetKeyPath(path);
            to.CopyFrom(from, path, path, 0, nullptr);
        }
        from.Disassociate();
        to.Disassociate();
    }
    catalog.SetAccessMode(DBCatalogMember::kAccessShared);
}

}  // namespace Quarn
