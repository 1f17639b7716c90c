// The field catalog's edit cycle: the deferred operations recorded per field while the
// edit is open, the table lock taken before a commit whose changes must visit the records,
// the commit that runs the table update, and the hooks that keep dependency data and
// summary fields consistent with a committed field.

#include <memory>

#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Depend/DBDepend.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/RCUpdateTable.h"
#include "DBEngine/Locks/DBLockError.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/ErrorString.h"

namespace Quarn {

namespace {

using PathKey = HBKey<HBAbstractKey::kMaxLength>;

enum : int {
    kSchemaLockedByOther = 303,
    kRetry = 16,
    kSummaryDependsOnField = 8208,
};
// Held on the table while an error handler decides about a conflict.
constexpr DBLockType kHandlerLock = 12;
// Given back with the table lock by hosts newer than version 5.
constexpr DBLockType kTableUnlockType = 100;
constexpr unsigned long kNotifyAll = 0x201;
constexpr uint32_t kLastPlainUnlockHostVersion = 5;

void TableLockPath(const HBAbstractKey& table, PathKey& path) { path.Concat(table, KItems); }

// Flags are read into one byte more than they take, so that a longer value is told from
// an exact one.
using FlagBytes = unsigned char[5];

unsigned long ReadFlags(const FlagBytes& bytes) {
    return (unsigned long)bytes[0] << 24 | (unsigned long)bytes[1] << 16 | (unsigned long)bytes[2] << 8 | bytes[3];
}

}  // namespace

// ---- deferred operations ----

void DBFieldCatalog::PutDeferredOps(const DBField& field, unsigned long flags) {
    if (!mLock) return;
    HBPosition list;
    if (!GetDataPos(list, KDeferred, true)) return;
    if (flags == 0) {
        list.Delete(field.GetKey());
    } else {
        const unsigned char bytes[4] = {static_cast<unsigned char>(flags >> 24), static_cast<unsigned char>(flags >> 16),
                                        static_cast<unsigned char>(flags >> 8), static_cast<unsigned char>(flags)};
        list.Put(field.GetKey(), bytes, sizeof bytes);
    }
    list.Disassociate();
    Release();
}

unsigned long DBFieldCatalog::GetDeferredOps(const DBField& field) const {
    HBPosition list;
    if (!GetDataPos(list, KDeferred, false)) return 0;
    FlagBytes bytes;
    uint32_t size = 0;
    const int found = list.Get(field.GetKey(), bytes, size, sizeof bytes);
    list.Disassociate();
    Release();
    return found == HBPosition::kValue && size == 4 ? ReadFlags(bytes) : 0;
}

bool DBFieldCatalog::HasDeferredItems(int mask) const {
    HBPosition list;
    if (!GetDataPos(list, KDeferred, false)) return false;
    bool found = false;
    PathKey key;
    FlagBytes bytes;
    uint32_t size = 0;
    list.GetBegin();
    // A damaged entry ends the walk: what follows it cannot be trusted to be in order.
    while (list.GetNext(key, bytes, size, sizeof bytes) == HBPosition::kValue && size == 4) {
        if (ReadFlags(bytes) & static_cast<unsigned long>(mask)) {
            found = true;
            break;
        }
    }
    list.Disassociate();
    Release();
    return found;
}

// ---- the table lock ----

DBError DBFieldCatalog::GrabTableLock(InteractiveErrorHandler* handler) {
    const AccessMode mode = GetAccessMode();
    if (mHasTableLock || mode == kAccessLocal || mode == kAccessTemporary) return 0;
    const DBLockUser holder(GetFileUser(), 0);
    PathKey path;
    TableLockPath(mTableKey, path);
    DBLockManager& manager = DBLockManager::Get();
    std::unique_ptr<DBLock> lock;
    DBError result = manager.Lock(DBLockManager::kSharedEdit, holder, path, 0, 2, lock);
    if (result == DBLockManager::kConflict) {
        std::unique_ptr<DBLock> waiting;
        // While the handler decides, the table is marked as waited for.
        if (handler && manager.Lock(kHandlerLock, holder, path, 0, 0, waiting) == 0) {
            for (;;) {
                Error shown = result;
                handler->Process(shown);
                if (shown.Code() != kRetry) {
                    result = shown;
                    break;
                }
                result = manager.Lock(DBLockManager::kSharedEdit, holder, path, 0, 0, lock);
                if (result == 0) break;
            }
            if (waiting) manager.Unlock(*waiting, 0, false);
        }
        if (result == DBLockManager::kConflict) result = kSchemaLockedByOther;
    }
    // A grant without a handle holds nothing.
    if (result == 0 && !lock) result = DBLockManager::kStopped;
    mHasTableLock = result == 0;
    if (mHasTableLock) mTableLock = std::move(lock);
    return result;
}

void DBFieldCatalog::ReleaseTableLock() {
    if (!mHasTableLock) return;
    mHasTableLock = false;
    std::unique_ptr<DBLock> lock = std::move(mTableLock);
    if (!lock) return;
    const DBFile* file = GetFileUser().GetDatabaseFile();
    const uint32_t hostVersion = file ? file->GetRemoteHostVersion() : 0;
    lock->mType = hostVersion <= kLastPlainUnlockHostVersion ? DBLockManager::kSharedEdit : kTableUnlockType;
    DBLockManager::Get().Unlock(*lock, kNotifyAll, false);
}

// ---- validate, commit, abort ----

DBError DBFieldCatalog::Validate(InteractiveErrorHandler* handler) {
    DBError error = DBSchemaCatalog::Validate(handler);
    if (error == 0 && mLock && HasDeferredItems(kRecordPassMask)) error = GrabTableLock(handler);
    return error;
}

DBError DBFieldCatalog::DoCommitProcessing(InteractiveErrorHandler* handler) { return Validate(handler); }

DBError DBFieldCatalog::Commit(bool keepOpen, InteractiveErrorHandler* handler) {
    if (!mLock) return 0;
    DBError error = DBSchemaCatalog::Commit(keepOpen, handler);
    if (error == 0 && GetAccessMode() != kAccessTemporary) {
        // The table lock stays held; the update's refusal is the caller's to see.
        return RCUpdateTable::Call(GetFileUser(), mTableKey);
    }
    ReleaseTableLock();
    return error;
}

void DBFieldCatalog::Abort() {
    ReleaseTableLock();
    DBSchemaCatalog::Abort();
}

// ---- catalog hooks ----

bool DBFieldCatalog::UpdateCatalog(const DBCatalogMember& member, bool deleting) {
    const auto* field = dynamic_cast<const DBField*>(&member);
    if (!field || (GetDeferredOps(*field) & kDependenciesChanged) == 0) return false;
    if (DBDepend::UpdateDependencies(*field, deleting) != 0) {
        // The field's source data could not be rewritten: make the table's trigger data
        // rebuild from scratch at the next open rather than trust what is stored.
        DropDependencyVersion();
    }
    if (DBSchema* schema = GetSchemaPtr()) DBDepend::DeleteDependencyTable(schema->GetTableAliasCatalog(), mTableKey);
    mProperties = 0;
    return true;
}

DBError DBFieldCatalog::UpdateDependents(const DBField& field) {
    {
        DBField committed(*this, field.GetKey());
        if (committed.GetDataType() == field.GetDataType()) return 0;
    }
    const DBDataType newType = field.GetDataType();
    DBKeyIterator<DBFieldCatalog, DBField> it(new DBField(*this, KUnknown), DBMemberIterator::kBeginning);
    unistring failedName;
    bool failed = false;
    while (!failed && it.Next(1)) {
        const DBField* current = it.Current();
        if (current->GetFieldType() != DBField::kSummary) continue;
        DBField::SummaryDef def;
        if (!current->GetSummaryDef(def)) continue;
        if (def.mSummarized.GetFieldKey() == field.GetKey() && def.mSummarized.GetTableKey() == KUnknown) {
            if (def.ValidateSummarizedField(field) != 0) {
                failed = true;
            } else if (def.GetResultType(*this, newType) != current->GetDataType()) {
                DBField summary(*this, current->GetKey());
                if (summary.Open() != 0) continue;  // keeps its data type; the walk goes on
                summary.SetDataType(def.GetResultType(*this, newType));
                summary.PutFieldDefinition(false);
                if (summary.Commit(true, nullptr) != 0) failed = true;
            }
        } else if (def.mAuxiliary.GetFieldKey() == field.GetKey()) {
            // The auxiliary field lies in this table when its table is this one's (or unnamed).
            const HBSerialKey<5>& auxTable = def.mAuxiliary.GetTableKey();
            bool sameTable = auxTable == KUnknown || auxTable == mTableKey;
            if (!sameTable) {
                RefCountedObjPtr<DBFieldCatalog> auxCatalog = GetFieldCatalog(auxTable);
                sameTable = auxCatalog && &auxCatalog->GetFileUser() == &GetFileUser() &&
                            auxCatalog->GetTableKey() == mTableKey;
            }
            if (sameTable && def.ValidateAuxField(field) != 0) failed = true;
        }
        if (failed) failedName = current->GetName();
    }
    if (!failed) return 0;
    DBError error;
    error.Set(ErrorString(kSummaryDependsOnField, failedName));
    return error;
}

DBError DBFieldCatalog::ApplySchemaChanges(const DBTableProxy& proxy) {
    const DBFileUser& user = proxy.GetFileUser();
    TableUpdater updater(user, proxy.GetTableKey());
    const DBSession* session = user.GetSession();
    DBError result = updater.DoUpdate(session ? session->GetID() : 0, nullptr, true);
    // Another user is changing the table: the changes stay pending for a later open.
    if (result == DBLockManager::kConflict) return 0;
    return result;
}

// ---- rebuilding the trigger data ----

void DBFieldCatalog::DropDependencyVersion() const {
    const DBFileUser& user = GetFileUser();
    const DBFile* file = user.GetDatabaseFile();
    HBFile* storage = user.GetDatabaseStorage();
    if (!file || !storage || file->IsHosted()) return;
    PathKey version;
    version.Concat(KCatalog, KAliases, KIndex, KDependencies, mTableKey);
    version.Append(KDependencyVersion);
    HBPosition root;
    if (root.SetAnchorToRoot(storage) && root.Delete(version)) user.NotifyCatalogChange(version, true);
}

DBError DBFieldCatalog::RebuildDependencyLists(DBFileUser& fileUser) {
    // The schema edit's commit rebuilds every table's trigger data; an edit of the
    // occurrence catalog makes it a commit with work to do.
    DBSchema schema(fileUser);
    DBError error = schema.Open();
    if (error == 0) error = schema.GetTableAliasCatalog().Open();
    if (error == 0) error = schema.Commit(nullptr);
    if (error != 0) schema.Abort();
    return error;
}

}  // namespace Quarn
