#include "DBEngine/Fields/RCUpdateTable.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBFieldIterator.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Depend/DBDepend.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBTableCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileError.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/DBDataBytes.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBBulkPosition.h"
#include "HBAM/Positions/HBBulkWriter.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "Support/Files/FreeSpaceProbe.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/Errors.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

using PathKey = HBKey<HBAbstractKey::kMaxLength>;

// What an entry of the deferred-operation list asks for.
enum : unsigned long {
    kDeleteData = 0x0001,       // the field's values go
    kGlobalData = 0x0002,       // a global field's value goes
    kCutRepetitions = 0x0004,   // values above the field's repetitions go
    kReleaseContainer = 0x0008, // removed values give up their library references
    kRebuildIndex = 0x0010,
    kDeleteIndex = 0x0020,
    kValuesChanged = 0x0040,    // what follows the field is recalculated
    kToDate = 0x0400,
    kToTimeStamp = 0x0800,
    kRemoveMask = 0x000F,
    kRemoveInRecord = kDeleteData | kCutRepetitions | kReleaseContainer,
};

// The lock that keeps every other user away from the table's records during the pass.
constexpr DBLockType kRecordPassLock = 11;
constexpr unsigned long kNotifyAll = 0x201;
// The change a written field value notes.
constexpr unsigned long kChangeFieldData = 0x1200;
// The pass's cursor: no record or field access checks, straight into the database file, no
// record locks (the table lock covers the records).
constexpr short kPassAccessFlags = 0x00F0;
// Repetitions a field's values are looked for in.
constexpr unsigned long kUnlockFlags = 1;

unsigned long ReadFlags(const unsigned char* bytes) {
    return (unsigned long)bytes[0] << 24 | (unsigned long)bytes[1] << 16 | (unsigned long)bytes[2] << 8 | bytes[3];
}

void ListPath(const HBAbstractKey& table, PathKey& path) { path.Concat(table, KCatalog, KIndex, KDeferred); }

void Keep(DBError& result, const DBError& error) {
    if (result == 0 && error != 0) result = error;
}

// Error 804 naming the database file (an empty path without one).
DBError FileNotWritable(const HBFile* storage) {
    unistring path, name;
    if (storage) {
        path = storage->GetUniversalPath().GetUserEntryFormat();
        name = storage->GetUniversalPath().mName;
    }
    DBError error(TableUpdater::kFileNotWritable);
    error.Set(DBFileError(TableUpdater::kFileNotWritable, Error(TableUpdater::kFileNotWritable), path, path, name,
                          unistring()));
    return error;
}

const HBSerialKey<5>& UnknownTable() {
    static const HBSerialKey<5> unknown = [] {
        HBSerialKey<5> key;
        key = KUnknown;
        return key;
    }();
    return unknown;
}

// The field's repetition key in a record.
void RepetitionKey(const DBFieldSpec& spec, PathKey& key) {
    key = PathKey{std::in_place, 0};
    spec.GetFieldRepetitionKey(key);
}

}  // namespace

// What a batched pass made of each distinct stored value of each of its fields: left as it
// is (unreadable, or no change of length), a record the one-by-one pass must take, or the
// bytes written in its place. Many records share a value (dates above all), each converted
// once. Kept to a bound, past which values are converted each time.
struct TableUpdater::Conversions {
    enum Outcome : unsigned char { kKeep, kRefuse, kWrite };
    struct Result {
        Outcome mOutcome = kKeep;
        std::string mBytes;
    };
    static constexpr size_t kMostResults = size_t(1) << 20;
    static constexpr size_t kMostBytes = size_t(32) << 20;  // keys and results, with a guess at the overhead

    std::vector<std::unordered_map<std::string, Result>> mByField;
    size_t mResults = 0;
    size_t mBytes = 0;
    int mYear = 0;  // when the results were made: a date without a year takes the clock's

    void Reset(size_t fields) {
        mByField.assign(fields, {});
        mResults = mBytes = 0;
        mYear = DateTime::CurrentYear();
    }
};

// ---- the updater ----

TableUpdater::TableUpdater(const DBFileUser& fileUser, const HBSerialKey<5>& table)
    : mFileUser(fileUser), mTask(kTaskID, 0, 0, 0) {
    mTableKey = table;
    mFieldProto = std::make_unique<DBField>(fileUser, mTableKey, KUnknown);
    // A host first lets the changes already noticed through, before the update holds the
    // table.
    NetHostSession::ProcessHostNotifications();
    const unistring title = DBTable(fileUser, mTableKey).GetName();
    mTask.Begin(&title);
}

TableUpdater::~TableUpdater() {
    mTask.End();
    mDeferredPos.Disassociate();
}

bool TableUpdater::UseField(const HBAbstractKey& field) {
    if (!mFieldProto) return false;
    mFieldProto->SetKey(field);
    return true;
}

std::vector<TableUpdater::Entry> TableUpdater::ReadList() {
    std::vector<Entry> entries;
    if (!mDeferredPos.IsValid()) return entries;
    PathKey key;
    unsigned char bytes[5];  // one byte more tells a longer value
    uint32_t size = 0;
    mDeferredPos.GetBegin();
    while (mDeferredPos.GetNext(key, bytes, size, sizeof bytes) == HBPosition::kValue && size == 4) {
        // Field keys are one-part serial keys; anything else names no field of the table.
        if (key.Length() > 5) continue;
        Entry entry{HBSerialKey<5>{std::in_place, 0}, ReadFlags(bytes)};
        entry.mField = key;
        entries.push_back(entry);
    }
    return entries;
}

bool TableUpdater::PruneDeferredList() {
    bool left = false;
    for (const Entry& entry : ReadList()) {
        if (entry.mFlags & DBFieldCatalog::kRecordDataMask) {
            left = true;
        } else {
            mDeferredPos.Delete(entry.mField);
        }
    }
    return left;
}

DBError TableUpdater::DoUpdate(unsigned long sessionId, RCConnection* connection, bool lockFirst) {
    HBFile* storage = mFileUser.GetDatabaseStorage();
    PathKey listPath;
    ListPath(mTableKey, listPath);
    HBPosition root;
    // Nothing pending: no lock, no work.
    if (!storage || !root.SetAnchorToRoot(storage) || !mDeferredPos.GetAnchor(root, listPath)) {
        mDeferredPos.Invalidate();
        return 0;
    }
    if (HBEngine::sEngine) HBEngine::sEngine->FlushEntireCache();

    DBLockUser holder(mFileUser, 0);
    holder.mSession = static_cast<uint32_t>(sessionId);
    holder.mConnection = connection;
    PathKey lockPath;
    lockPath.Concat(mTableKey, KItems);

    const DBFile* file = mFileUser.GetDatabaseFile();
    if (!file || file->IsReadOnly()) {
        mDeferredPos.Disassociate();
        return FileNotWritable(storage);
    }
    DBLockManager& locks = DBLockManager::Get();
    std::unique_ptr<DBLock> lock;
    if (lockFirst) {
        DBError error = locks.Lock(DBLockManager::kSharedEdit, holder, lockPath, 0, 0, lock);
        if (error == 0 && !lock) error = DBLockManager::kStopped;  // a grant without a handle holds nothing
        if (error != 0) {
            mDeferredPos.Disassociate();
            return error;
        }
    } else {
        // The caller holds the table lock (the field catalog's edit, or the guest on a
        // host): named here for its upgrade.
        lock = std::make_unique<DBLock>(mFileUser, lockPath, DBLockManager::kSharedEdit);
    }

    // What the list asks for. A global field's value goes once the update may run, before
    // any record work; its entry goes with the list.
    DBError result = 0;
    bool valuesChanged = false, recordData = false;
    HBTempPosition changed(mFileUser.GetTempFile());
    std::vector<HBSerialKey<5>> rebuilt, unindexed;
    std::vector<Entry> globals;
    for (const Entry& entry : ReadList()) {
        (void)mTask.Continue(mTask.mCurrent);
        const unsigned long flags = entry.mFlags;
        if (flags & kValuesChanged) {
            if (!changed.Put(entry.mField, "", 0)) Keep(result, DBError::kFileIOError);
            valuesChanged = true;
        }
        if (flags & kRebuildIndex) {
            rebuilt.push_back(entry.mField);
            recordData = true;
        } else if (flags & kDeleteIndex) {
            unindexed.push_back(entry.mField);
        }
        if (flags & kGlobalData) {
            globals.push_back(entry);
        } else if (flags & DBFieldCatalog::kRecordDataMask) {
            recordData = true;
        }
    }

    const DBTableProxy* proxy = mFileUser.GetTableProxy(mTableKey);
    const bool external = proxy && proxy->GetForeignDataSource();
    auto deleteGlobals = [&] {
        for (const Entry& entry : globals) {
            DBFieldSpec spec(mTableKey, entry.mField, 1);
            DeleteGlobalRecordData(spec, entry.mFlags);
        }
    };
    bool refused = false;
    if (result == 0 && (valuesChanged || recordData) && !external) {
        const DBError error = locks.Upgrade(*lock, kRecordPassLock, DBLockManager::kWaitForever);
        if (error != 0) {
            // Global values, records, indexes and the list stay as they are for a later run.
            result = error;
            refused = true;
        } else {
            lock->mType = kRecordPassLock;
            deleteGlobals();
            std::vector<DBIndexSetPtr> sets;
            mIndexError = 0;
            for (const HBSerialKey<5>& field : rebuilt) StartRebuild(field, sets);
            Keep(result, UpdateRecords(changed, recordData, sets));
            for (DBIndexSetPtr& set : sets) {
                // The record pass does not re-index the records it rewrites: the index is
                // built from them once they are done.
                DBError error = UseField(set->GetFieldKey()) ? set->IndexAll(mFieldProto->GetOptions())
                                                             : DBError(DBIndexSet::kCannotIndex);
                const DBError finished = set->FinishRebuildIndex();
                if (error == 0) error = finished;
                if (error != 0) DropIndexOptions(set->GetFieldKey(), error);
            }
            Keep(result, mIndexError);
        }
    } else if (result != 0) {
        refused = true;
    } else {
        deleteGlobals();
    }

    if (!refused) {
        // A field no longer indexed has lost its index flags already: what is left of its
        // index is unused space, and its removal's failure is no reason to run again.
        for (const HBSerialKey<5>& field : unindexed) {
            DBIndexSetPtr set;
            if (set.Reset(mFileUser, mTableKey, field) == 0 && set) (void)set->DeleteIndex();
        }
        // The session's changed global values are written to the file beside the table's
        // new definitions.
        if (proxy) (void)proxy->UploadGlobalRecord();
        // The list goes once the pass and every rebuild succeeded; otherwise the next open
        // runs what is left.
        if (result == 0) {
            mDeferredPos.Disassociate();
            if (root.Delete(listPath)) {
                mFileUser.NotifyCatalogChange(listPath, true);
            } else {
                result = DBError::kFileIOError;
            }
        }
        if (HBEngine::sEngine) HBEngine::sEngine->FlushEntireCache();
    }

    // The caller's lock stays with the caller; this update's own lock is given back. A host
    // that does not know a guest's login version leaves the guest's lock with the guest,
    // which gives it back with its edit.
    if (lockFirst) locks.Unlock(*lock, kNotifyAll, false);
    mDeferredPos.Disassociate();
    return result;
}

bool TableUpdater::StartRebuild(const HBSerialKey<5>& field, std::vector<DBIndexSetPtr>& sets) {
    if (!UseField(field)) return false;
    const unsigned long options = mFieldProto->GetOptions();
    // A field without index flags has no index to keep: nothing to rebuild.
    if ((options & DBField::kIndexFlags) == 0) return false;
    DBIndexSetPtr set;
    // A field whose index node is missing gets one: the set's own error does not stop it.
    DBError error = set.Reset(mFileUser, mTableKey, field);
    if (set) {
        set->StartRebuildIndex();
        error = set->GetError();
    }
    if (error != 0 || !set) {
        // The index was not touched: the field keeps its flags, and the update is not done
        // until its index is rebuilt.
        Keep(mIndexError, error != 0 ? error : DBError(DBIndexSet::kCannotIndex));
        return false;
    }
    sets.push_back(set);
    return true;
}

void TableUpdater::DropIndexOptions(const HBSerialKey<5>& field, const DBError& error) {
    Keep(mIndexError, error);
    if (!UseField(field)) return;
    // No find may trust an index that was not rebuilt: the field loses its index flags in
    // the database file and in the user's view of it.
    const unsigned long options = mFieldProto->GetOptions() & ~DBField::kIndexFlags;
    const DBCatalogMember::AccessMode mode = mFieldProto->GetAccessMode();
    mFieldProto->SetAccessMode(DBCatalogMember::kAccessDirect);
    mFieldProto->OverrideOptions(options, true);
    mFieldProto->SetAccessMode(mode);
    PathKey path{std::in_place, 0};
    mFieldProto->GetFieldNodePath(path);
    mFileUser.NotifyCatalogChange(path, true);
}

// ---- the record pass ----

std::vector<HBSerialKey<5>> TableUpdater::IndexedDependents(HBPosition& changed) {
    std::vector<HBSerialKey<5>> found, fields;
    RefCountedObjPtr<DBFieldCatalog> catalog = mFileUser.GetFieldCatalog(mTableKey);
    if (!catalog) return found;
    PathKey key;
    NullBlobProxy nothing;
    changed.GetBegin();
    while (changed.GetNext(key, nothing) != HBPosition::kNoEntry)
        if (key.Length() <= 5) {
            fields.emplace_back(std::in_place, 0);
            fields.back() = key;
        }
    for (const HBSerialKey<5>& field : fields) {
        HBPosition list;
        if (!catalog->GetDependencyListPos(list, field)) continue;
        DBDepend::DBTriggerRec record;
        PathKey entry;
        list.GetBegin();
        for (int read; (read = record.ReadNext(list, entry)) != DBDepend::DBTriggerRec::kEnd;) {
            if (read != DBDepend::DBTriggerRec::kEntry || record.mDependent.Length() > 5) continue;
            HBSerialKey<5> dependent{std::in_place, 0};
            dependent = record.mDependent;
            if (changed.Get(dependent) != HBPosition::kNoEntry) continue;
            if (std::find(found.begin(), found.end(), dependent) != found.end() || !UseField(dependent)) continue;
            if ((mFieldProto->GetOptions() & DBField::kIndexFlags) != 0 &&
                mFieldProto->GetFieldType() == DBField::kCalculation)
                found.push_back(dependent);
        }
    }
    return found;
}

DBError TableUpdater::UpdateRecords(HBPosition& changed, bool recordData, std::vector<DBIndexSetPtr>& sets) {
    const DBTableProxy* proxy = mFileUser.GetTableProxy(mTableKey);
    if (!proxy) return DBTableProxy::kUnavailable;
    DBRowSetPtr records;
    if (DBError error = proxy->GetMasterRecordSet(records); error != 0) return error;
    if (!records) return DBTableProxy::kUnavailable;
    if (records->GetError() != 0) return records->GetError();

    ErrorCount failures;
    DBTransaction transaction(true);
    DBRecordCursor cursor;
    cursor.SetRowSet(records);
    cursor.Set(DBRow::MakeKey(KBegin));
    cursor.SetAccessFlags(kPassAccessFlags);
    cursor.SetRelatedSetCaching(false);

    // Calculations that follow a changed field change with it: their indexes are rebuilt too.
    const bool dependents = cursor.DeferDependencies(transaction, changed, false);
    if (dependents) {
        std::vector<HBSerialKey<5>> indexed = IndexedDependents(changed);
        for (const HBSerialKey<5>& field : indexed) StartRebuild(field, sets);
    } else if (!recordData) {
        return 0;
    }

    if (PruneDeferredList()) mScratchValue = std::make_unique<DBData>();
    mPassEntries = ReadList();
    // A pass that only converts values keeps its opened records outside the transaction,
    // which would copy each into the temporary file only to hand it back at the commit.
    // The records, their counts and the errors come out as through the transaction.
    const bool outside = CanOpenOutside(dependents);
    mOutsideError = 0;
    mTask.mEnd = records->GetRowCount();
    cursor.SetTraversalMode(true);
    cursor.BeginIteration();
    DBFieldIterator iterator;
    // A pass that converts values only reads and converts each record at once and writes
    // a batch's new values and counts together before its commit, in key order.
    const bool batched = outside && sBatchWrites && PrepareBatches(cursor, records->GetBaseTableKey());
    long long done = 0;
    while (cursor.GetNext()) {
        (void)mTask.Continue(done);
        if (batched && ReadIntoBatch(cursor, transaction)) {
            if (++done % kCommitEvery == 0) {
                WriteBatch(transaction, cursor);
                failures += Commit(transaction, cursor).Code();
            }
            continue;
        }
        mRowOutside = outside && OpenOutside(cursor, transaction);
        // A record that cannot be opened (the temporary volume short of space, say) is not
        // updated: the pass fails, so that the list stays for a later run. A record that is
        // gone (101) needs no update.
        if (!mRowOutside) {
            const DBError opened = cursor.OpenRow(transaction);
            if (opened != 0 && int(opened) != 101) failures += opened.Code();
        }
        if (mScratchValue) UpdateRecord(cursor, transaction, iterator);
        cursor.DoDeferredDependencies(transaction);
        if (mRowOutside) FinishOutside(cursor, transaction);
        if (++done % kCommitEvery == 0) {
            WriteBatch(transaction, cursor);
            failures += Commit(transaction, cursor).Code();
        }
    }
    cursor.EndIteration();
    mRowOutside = false;
    WriteBatch(transaction, cursor);
    failures += Commit(transaction, cursor).Code();
    mScratchValue.reset();
    mPassEntries.clear();
    mBatchFields.clear();
    mConversions.reset();
    mBatchRowPos.Disassociate();
    mItemsPos.Disassociate();

    DBError result(failures.mCode);
    if (failures.mCode != 0) result.Set(failures);
    return result;
}

DBError TableUpdater::Commit(DBTransaction& transaction, const DBRecordCursor& like) {
    // The pass wrote the records straight into the database file, under the table lock
    // the update holds: each record is finished as the transaction's commit pass does,
    // with the cursor placed on each row the transaction holds. The transaction's own
    // commit would lock the table and the records again, against the update's lock.
    DBError result = 0;
    HBSerialKey<9> failed = DBRow::MakeKey(KEnd);
    if (!transaction.IsEmpty()) {
        DBRecordCursor cursor;
        cursor.SetRowSet(like.GetRowSet());
        cursor.SetAccessFlags(like.GetAccessFlags());
        cursor.SetAutoEntryEnabled(false);  // the deferred dependencies ran already
        cursor.Set(like.GetRowKey());
        HBPosition rows, working;
        transaction.GetTransactionPos(cursor, rows);
        if (rows.IsValid()) {
            HBPosition tempRoot;
            PathKey items;
            items.Concat(mTableKey, KItems);
            if (HBFile* temp = mFileUser.GetTempFile(); temp && tempRoot.SetAnchorToRoot(temp))
                working.GetAnchor(tempRoot, items);
            HBSerialKey<9> rid;
            DBTransaction::RowState state = DBTransaction::kRowStateNone;
            rows.GetBegin();
            while (DBTransaction::GetNextRow(rows, rid, state)) {
                cursor.Set(rid);
                const DBError error = cursor.CommitRow(transaction, rows, working, state);
                if (result == 0 && error != 0) failed = rid;
                Keep(result, error);
            }
        }
        rows.Disassociate();
        DBRecordCursor::ReleaseRowLocks(transaction, kUnlockFlags);
        transaction.Reset(true);
    }
    // The first failure in record order, as one walk over all the batch's records meets it.
    if (mOutsideError != 0 && (result == 0 || mOutsideFailed < failed)) result = mOutsideError;
    mOutsideError = 0;
    return result;
}

void TableUpdater::FinishOutside(const DBRecordCursor& cursor, const DBTransaction& transaction) {
    // Written through the cursor after all, the record is the transaction's to finish.
    if (transaction.GetRowState(cursor) != DBTransaction::kRowStateNone) return;
    // What committing an opened record does here: its modification count raised by one.
    HBPosition* position = cursor.SetupRowPos(false, false) == 0 ? cursor.GetRowPos() : nullptr;
    bool written = false;
    if (position) {
        HBSerialKey<9> count;
        if (position->Get(KModCount, count, 10) == HBPosition::kNoEntry || !count.IsValidSerialKey()) count = KBegin;
        written = count.IncrementSerialKey(1) && position->Put(KModCount, count);
    }
    if (!written) KeepOutsideFailure(cursor.GetRowKey());
}

void TableUpdater::KeepOutsideFailure(const HBSerialKey<9>& rid) {
    // A batch's records are written after the records of the batch taken one by one.
    if (mOutsideError != 0 && !(rid < mOutsideFailed)) return;
    mOutsideError = DBError::kFileIOError;
    mOutsideFailed = rid;
}

bool TableUpdater::CanOpenOutside(bool dependents) const {
    // Dependents are recalculated through the transaction; removals keep to the
    // transaction's own bookkeeping as well.
    if (dependents || !mScratchValue || !sOpenOutside) return false;
    constexpr short kOutsideFlags = DBCursor::kCursorNoRecordLocks | DBCursor::kCursorDirectFileAccess;
    if ((kPassAccessFlags & kOutsideFlags) != kOutsideFlags) return false;
    const DBFile* file = mFileUser.GetDatabaseFile();
    if (!file || file->IsHosted()) return false;
    bool converts = false;
    for (const Entry& entry : mPassEntries) {
        if (entry.mFlags & kRemoveInRecord) return false;
        if (entry.mFlags & (kToDate | kToTimeStamp)) converts = true;
    }
    return converts;
}

bool TableUpdater::OpenOutside(const DBRecordCursor& cursor, const DBTransaction& transaction, bool anchor) {
    // The checks of the cursor's opening without record locks, in its order: any that
    // does not pass leaves the record to it.
    if (transaction.GetRowState(cursor) != DBTransaction::kRowStateNone) return false;
    const DBTableProxy* proxy = cursor.GetTableProxy();
    const DBFileUser* fileUser = proxy ? &proxy->GetFileUser() : nullptr;
    if (fileUser != &mFileUser || (proxy && proxy->GetForeignDataSource())) return false;
    if (const HBFile* temp = fileUser->GetTempFile();
        temp && FreeSpaceProbe::OnVolumeOf(*temp) < DBSession::sMinDiskSpaceForWrites)
        return false;
    if (!fileUser->IsAvailable() || cursor.IsReadOnlyFile() || transaction.IsLocking(cursor)) return false;
    if (!cursor.IsWriteable() || (anchor && cursor.SetupRowPos(false, false) != 0)) return false;
    PathKey areaKey;
    DBTransaction::MakeAreaKey(*fileUser, cursor.GetKeyPath(), areaKey);
    if (fileUser->GetSession() && DBTransaction::IsHeld(*fileUser->GetSession(), areaKey)) return false;
    return true;
}

TableUpdater::PutResult TableUpdater::PutOutside(DBTransaction& transaction, DBData& value, const DBFieldSpec& spec,
                                                 const DBRecordCursor& cursor, const HBAbstractKey& key) {
    // What the cursor's write does for a plain stored date of the record it stands on,
    // outside data entry: the value cleaned, written, and its change noted. Anything
    // else goes through the cursor.
    const DBField& field = *mFieldProto;
    const DBDataType type = field.GetDataType();
    if (type != kDBDate && type != kDBTimeStamp) return kNotOutside;
    if (!cursor.IsSameTableAlias(spec, field) || field.GetAccessLevel() != 3 ||
        field.GetFieldType() != DBField::kNormal || field.IsGlobal() || field.IsUnstored() ||
        (field.GetValidationOptions() & DBField::kValidateAlways) != 0)
        return kNotOutside;
    if (cursor.GetRowSet() && cursor.GetRowSet()->GetError() != 0) return kNotOutside;
    if (spec.GetRepetition() < 1 || spec.GetRepetition() > field.GetMaxRepetitions()) return kNotOutside;
    const HBSerialKey<9> rid = cursor.GetRowKey();
    if (rid == KBegin || rid == KEnd || cursor.SetupRowPos(false, false) != 0) return kNotOutside;
    HBPosition* position = cursor.GetRowPos();
    if (!position) return kNotOutside;
    // The cursor's write looks at the temporary volume again before it writes.
    if (const HBFile* temp = mFileUser.GetTempFile();
        temp && FreeSpaceProbe::OnVolumeOf(*temp) < DBSession::sMinDiskSpaceForWrites)
        return kNotOutside;
    (void)value.Validate(type, false, true);
    if (value.Save(field.GetFieldCatalog().GetFileUser(), *position, key, type, field.GetTableKey()) != 0)
        return kFailed;
    if (const DBTableProxy* proxy = cursor.GetTableProxy())
        transaction.NotifyDataChange(*proxy, kChangeFieldData, &rid, &spec);
    return kWritten;
}

bool TableUpdater::PrepareBatches(const DBRecordCursor& cursor, const HBSerialKey<5>& table) {
    mBatchFields.clear();
    mConversions.reset();  // made for another pass's fields
    mBatchRecords.clear();
    mBatchValues.clear();
    HBFile* storage = mFileUser.GetDatabaseStorage();
    HBPosition root;
    PathKey items;
    items.Concat(table, KItems);
    if (!storage || !root.SetAnchorToRoot(storage) || !mItemsPos.GetAnchor(root, items)) return false;
    if (cursor.GetRowSet() && cursor.GetRowSet()->GetError() != 0) return false;
    // The checks PutOutside makes of the field, once for the pass: a field that fails them
    // is written through the cursor, one record at a time.
    for (const Entry& entry : mPassEntries) {
        if (!(entry.mFlags & (kToDate | kToTimeStamp))) continue;
        const DBDataType type = (entry.mFlags & kToDate) ? kDBDate : kDBTimeStamp;
        if (!UseField(entry.mField)) return false;
        const DBField& field = *mFieldProto;
        if (field.GetDataType() != type || !cursor.IsSameTableAlias(DBFieldSpec(table, entry.mField, 1), field) ||
            field.GetAccessLevel() != 3 || field.GetFieldType() != DBField::kNormal || field.IsGlobal() ||
            field.IsUnstored() || (field.GetValidationOptions() & DBField::kValidateAlways) != 0)
            return false;
        mBatchFields.push_back({entry.mField, type, short(std::min<int>(field.GetMaxRepetitions(), 0x7FFF)),
                                &field.GetFieldCatalog().GetFileUser()});
    }
    return !mBatchFields.empty();
}

bool TableUpdater::ReadIntoBatch(const DBRecordCursor& cursor, const DBTransaction& transaction) {
    if (!mScratchValue || !OpenOutside(cursor, transaction, false)) return false;
    const HBSerialKey<9> rid = cursor.GetRowKey();
    if (rid == KBegin || rid == KEnd) return false;
    // From the previous record, as a walk of the table steps, under the reader's hold that
    // reads the record; a record that is not there is the one-by-one pass's to report.
    if (!mBatchReader) mBatchReader = std::make_unique<HBBulkPosition>();
    HBBulkPosition& reader = *mBatchReader;
    struct Unbind {
        HBBulkPosition& mReader;
        ~Unbind() { mReader.Release(); }
    } unbind{reader};
    int stepped = reader.Grab(mBatchRowPos) ? reader.StepAnchor(rid) : -1;
    if (stepped < 0) {
        reader.Release();
        stepped = mBatchRowPos.GetAnchor(mItemsPos, rid) && reader.Grab(mBatchRowPos) ? 1 : 0;
    }
    if (stepped == 0) {
        reader.Release();
        mBatchRowPos.Invalidate();
        return false;
    }
    const size_t mark = mBatchValues.size();
    auto refuse = [&] {
        mBatchValues.resize(mark);
        return false;
    };
    const uint32_t limit = HBPosition::BigValueThreshold(*reader.LockedFile());
    // A batch begins where the last ended: the kept conversions hold while the year does.
    if (mBatchRecords.empty() && (!mConversions || mConversions->mYear != DateTime::CurrentYear())) {
        if (!mConversions) mConversions = std::make_unique<Conversions>();
        mConversions->Reset(mBatchFields.size());
    }
    // What ProcessFieldData and PutOutside do to each value, without writing it yet. The
    // record's stored values are read first, under one hold of the file (the repetitions
    // found as its field iterator finds them, each value's bytes read along the walk), and
    // converted after it.
    const HBSerialKey<5> table = cursor.GetRowSet() ? cursor.GetRowSet()->GetTableKey() : mTableKey;
    std::vector<StoredValue>& stored = mBatchStored;
    stored.clear();
    std::vector<size_t>& fieldEnds = mBatchFieldEnds;
    fieldEnds.clear();
    HBSerialKey<9> count;
    {
        for (const BatchField& field : mBatchFields) {
            const DBFieldSpec spec(table, field.mField, 1);
            DBFieldSpec at(spec);
            PathKey key, canonical;
            RepetitionKey(at, key);
            StoredValue entry;
            BlobProxy first(entry.mBytes, kShortValue);
            // A node answers as one, without its chunks being read.
            int found = reader.Find(key, first);
            uint32_t size = first.GetPosition();
            for (short repetition = 1;;) {
                // A value stored in several entries (chunks, style runs) is the cursor's to
                // write; one that may not have fit is left to it too.
                if (found == HBPosition::kNode || (found == HBPosition::kValue && size >= kShortValue))
                    return refuse();
                if (found != HBPosition::kNoEntry) {
                    entry.mRepetition = repetition;
                    entry.mSize = size;
                    stored.push_back(entry);
                }
                if (repetition + 1 < 1 || repetition + 1 > DBField::kMostRepetitions) break;
                BlobProxy next(entry.mBytes, kShortValue);
                found = reader.FindNext(key, next);
                size = next.GetPosition();
                if (found == HBPosition::kNoEntry) break;
                DBFieldSpec following;
                following.Set(key);
                if (following.GetFieldKey() != spec.GetFieldKey()) break;
                repetition = following.GetRepetition();
                // The value is read again under the key its repetition makes: an entry stored
                // under another form of that key is the cursor's to handle.
                at.SetRepetition(repetition);
                RepetitionKey(at, canonical);
                if (canonical != key) return refuse();
            }
            fieldEnds.push_back(stored.size());
        }
        // The count as FinishOutside reads it; one stored as a node is the cursor's.
        PStringProxy proxy(count.Bytes(), false, 10);
        const int found = reader.Find(KModCount, proxy);
        if (found == HBPosition::kNode) return refuse();
        if (found == HBPosition::kValue && proxy.GetPosition() == 0) count.Bytes()[0] = 0;
        if (found == HBPosition::kNoEntry || !count.IsValidSerialKey()) count = KBegin;
        reader.Release();  // the conversion below may read the file again
    }
    size_t value = 0;
    for (size_t f = 0; f < mBatchFields.size(); ++f) {
        const BatchField& field = mBatchFields[f];
        DBFieldSpec at(table, field.mField, 1);
        PathKey key;
        std::unordered_map<std::string, Conversions::Result>& kept = mConversions->mByField[f];
        for (; value < fieldEnds[f]; ++value) {
            const StoredValue& read = stored[value];
            std::string bytes(reinterpret_cast<const char*>(read.mBytes), read.mSize);
            auto found = kept.find(bytes);
            Conversions::Result made;
            const Conversions::Result* result = found != kept.end() ? &found->second : &made;
            if (found == kept.end()) {
                // Read, judged as the new type and written as the cursor's write would.
                DBData& data = *mScratchValue;
                if (LoadStoredBytes(data, mFileUser, read.mBytes, read.mSize, field.mType) == 0) {
                    const size_t before = data.GetAsText().GetLength();
                    (void)data.Validate(field.mType, true, false);
                    if (data.GetAsText().GetLength() != before) {
                        (void)data.Validate(field.mType, false, true);
                        made.mOutcome = EncodeStoredBytes(data, *field.mSaveUser, field.mType, limit, made.mBytes)
                                            ? Conversions::kWrite
                                            : Conversions::kRefuse;
                    }
                }
                const size_t size = bytes.size() + made.mBytes.size() + 64;
                if (mConversions->mResults < Conversions::kMostResults &&
                    mConversions->mBytes + size <= Conversions::kMostBytes) {
                    ++mConversions->mResults;
                    mConversions->mBytes += size;
                    result = &kept.emplace(std::move(bytes), std::move(made)).first->second;
                }
            }
            if (result->mOutcome == Conversions::kKeep) continue;
            if (read.mRepetition < 1 || read.mRepetition > field.mMaxRepetitions) return refuse();
            if (result->mOutcome == Conversions::kRefuse) return refuse();
            at.SetRepetition(read.mRepetition);
            RepetitionKey(at, key);
            mBatchValues.push_back(BatchValue{key, result->mBytes, at});
        }
    }
    // The raised count as FinishOutside makes it.
    if (!count.IncrementSerialKey(1)) return refuse();
    mBatchRecords.push_back({rid, count, mBatchValues.size()});
    return true;
}

void TableUpdater::WriteBatch(DBTransaction& transaction, const DBRecordCursor& cursor) {
    if (mBatchRecords.empty()) return;
    // A record's values and its raised count go in under one hold of the file, so that no
    // reader meets a converted value with the count it had before.
    HBBulkWriter writer;
    if (writer.Grab(mItemsPos)) {
        WriteBatchBound(writer);
        writer.Release();
    } else {
        size_t value = 0;
        for (const BatchRecord& record : mBatchRecords) {
            HBPosition row;
            if (!row.GetAnchor(mItemsPos, record.mRid)) {
                KeepOutsideFailure(record.mRid);
                value = record.mEnd;
                continue;
            }
            // A value that does not go in is left as the one-by-one pass leaves it: its
            // count is raised all the same.
            for (; value < record.mEnd; ++value) {
                const BatchValue& pending = mBatchValues[value];
                (void)row.Put(pending.mKey, pending.mBytes.data(), uint32_t(pending.mBytes.size()));
            }
            if (!row.Put(KModCount, record.mCount)) KeepOutsideFailure(record.mRid);
        }
    }
    if (const DBTableProxy* proxy = cursor.GetTableProxy()) {
        size_t value = 0;
        for (const BatchRecord& record : mBatchRecords)
            for (; value < record.mEnd; ++value)
                transaction.NotifyDataChange(*proxy, kChangeFieldData, &record.mRid, &mBatchValues[value].mSpec);
    }
    mBatchRecords.clear();
    mBatchValues.clear();
}

void TableUpdater::WriteBatchBound(HBBulkWriter& writer) {
    // Every key below the table's records in order, a record's values and then its count,
    // written in one run that lays each page out once. A page a grown value fills is cut
    // where the record's own put would cut it: the batch leaves the pages of the one-by-one
    // pass.
    writer.SplitAsPositions();
    std::vector<unsigned char>& keys = mBatchKeys;
    keys.clear();
    std::vector<HBBulkWriter::Value> values;
    values.reserve(mBatchValues.size() + mBatchRecords.size());
    std::vector<size_t> counts(mBatchRecords.size(), SIZE_MAX);  // each record's count among values
    PathKey full;
    auto add = [&](const void* bytes, size_t size) {
        // The key's place in the buffer, made a pointer once the buffer is whole.
        values.push_back({nullptr, static_cast<const unsigned char*>(bytes), static_cast<uint32_t>(size)});
        keys.insert(keys.end(), full.Bytes(), full.Bytes() + 1 + full.Length());
    };
    size_t value = 0;
    for (size_t r = 0; r < mBatchRecords.size(); ++r) {
        const BatchRecord& record = mBatchRecords[r];
        for (; value < record.mEnd; ++value) {
            const BatchValue& pending = mBatchValues[value];
            if (full.Concat(record.mRid, pending.mKey)) add(pending.mBytes.data(), pending.mBytes.size());
        }
        if (full.Concat(record.mRid, KModCount)) {
            counts[r] = values.size();
            add(record.mCount.Bytes() + 1, record.mCount.Length());
        }
    }
    size_t at = 0;
    for (HBBulkWriter::Value& v : values) {
        v.mKey = keys.data() + at;
        at += 1u + keys[at];
    }
    std::unique_ptr<bool[]> stored(new bool[values.size() + 1]);
    writer.PutValues(values.data(), values.size(), stored.get());
    for (size_t r = 0; r < mBatchRecords.size(); ++r)
        if (counts[r] == SIZE_MAX || !stored[counts[r]]) KeepOutsideFailure(mBatchRecords[r].mRid);
}

void TableUpdater::UpdateRecord(DBRecordCursor& cursor, DBTransaction& transaction, DBFieldIterator& iterator) {
    HBPosition* row = cursor.GetRowPos();
    if (!row || !row->IsValid()) return;
    const HBSerialKey<5> table = cursor.GetRowSet() ? cursor.GetRowSet()->GetTableKey() : mTableKey;
    for (const Entry& entry : mPassEntries) {
        DBFieldSpec spec(table, entry.mField, 1);
        // A record opened outside the transaction has nothing there to mark.
        if ((entry.mFlags & kRebuildIndex) && !mRowOutside) transaction.ModifyRow(cursor, *row, entry.mField, false);
        if (entry.mFlags & kRemoveInRecord) DeleteFieldData(iterator, spec, cursor, *row, entry.mFlags);
        if (entry.mFlags & (kToDate | kToTimeStamp))
            ProcessFieldData(iterator, spec, transaction, cursor, *row, entry.mFlags);
    }
}

void TableUpdater::DeleteFieldData(DBFieldIterator& iterator, DBFieldSpec& spec, DBRecordCursor& cursor,
                                   HBPosition& position, unsigned long flags) {
    iterator.Reset(position, spec, DBField::kMostRepetitions, true, false);
    int first = 1;
    if (flags & kCutRepetitions) {
        if (!UseField(spec.GetFieldKey())) return;
        first = int(mFieldProto->GetMaxRepetitions()) + 1;
        if (first > DBField::kMostRepetitions) return;
    }
    // The repetitions holding data are found first and removed after: removing an entry
    // under the iterator would pull its place away.
    DBFieldSpec at(spec);
    at.SetRepetition(short(first));
    std::vector<short> repetitions;
    DBError error;
    if (iterator.GetRepetition(at, error)) repetitions.push_back(short(first));
    while (error == 0 && iterator.GetNextRepetition(at, error)) repetitions.push_back(at.GetRepetition());

    PathKey key;
    for (short repetition : repetitions) {
        at.SetRepetition(repetition);
        RepetitionKey(at, key);
        if (flags & kReleaseContainer) (void)cursor.DecrementLibraryRefIfNeeded(position, key, nullptr);
        if (flags & kRemoveMask) position.Delete(key);
    }
}

void TableUpdater::ProcessFieldData(DBFieldIterator& iterator, DBFieldSpec& spec, DBTransaction& transaction,
                                    DBRecordCursor& cursor, HBPosition& position, unsigned long flags) {
    if (!mScratchValue) return;
    const DBDataType type = (flags & kToDate) ? kDBDate : kDBTimeStamp;
    iterator.Reset(position, spec, DBField::kMostRepetitions, true, false);
    DBFieldSpec at(spec);
    at.SetRepetition(1);
    std::vector<short> repetitions;
    DBError error;
    if (iterator.GetRepetition(at, error)) repetitions.push_back(1);
    while (error == 0 && iterator.GetNextRepetition(at, error)) repetitions.push_back(at.GetRepetition());

    PathKey key;
    for (short repetition : repetitions) {
        at.SetRepetition(repetition);
        RepetitionKey(at, key);
        DBData& value = *mScratchValue;
        if (value.Load(mFileUser, position, key, type, 0xFFFF, UnknownTable()) != 0) continue;
        const size_t before = value.GetAsText().GetLength();
        (void)value.Validate(type, true, false);
        if (value.GetAsText().GetLength() == before) continue;
        // The value as the new type sees it differs from the stored one: written anew, by
        // the cursor where it can, else straight. Once the cursor wrote it at this very
        // position, a second write would store the same bytes again.
        if (UseField(spec.GetFieldKey())) {
            const PutResult outside = mRowOutside ? PutOutside(transaction, value, at, cursor, key) : kNotOutside;
            if (outside == kWritten && cursor.GetRowPos() == &position) continue;
            if (outside == kNotOutside &&
                cursor.PutData(transaction, value, at, *mFieldProto, &mErrorHandler, false) == 0 &&
                cursor.GetRowPos() == &position)
                continue;
        }
        (void)value.Save(mFileUser, position, key, type, UnknownTable());
    }
}

void TableUpdater::DeleteGlobalRecordData(DBFieldSpec& spec, unsigned long flags) {
    DBRecordCursor cursor(mFileUser, mTableKey, DBRow::MakeKey(KBegin));  // for container references
    PathKey path;
    path.Concat(mTableKey, KGlobal);
    DBFieldIterator iterator;
    HBFile* working = mFileUser.GetWorkingFile();
    HBFile* database = mFileUser.GetDatabaseStorage();
    // A file on the device is its own working file: its value goes once.
    for (HBFile* file : {working, database == working ? nullptr : database}) {
        HBPosition root, node;
        if (file && root.SetAnchorToRoot(file) && node.GetAnchor(root, path))
            DeleteFieldData(iterator, spec, cursor, node, flags | kDeleteData);
    }
    // The entry goes with the rest of the list: a pass that is refused or fails leaves the
    // list whole for the next run, which finds the value gone already.
}

// ---- the call ----

RCTransaction* RCUpdateTable::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                               uint32_t length) {
    return new RCUpdateTable(connection, capacity, buffer, length);
}

DBError RCUpdateTable::Call(const DBFileUser& fileUser, const HBSerialKey<5>& table) {
    TableUpdater updater(fileUser, table);
    const DBSession* session = fileUser.GetSession();
    const uint32_t sessionId = session ? session->GetID() : 0;
    const DBFile* file = fileUser.GetDatabaseFile();
    if (file && file->IsHosted()) {
        HBFile* hosted = file->GetStorageFile();
        if (!hosted || !hosted->mConnection) return RCTransaction::kConnectionDown;
        RCUpdateTable call(*hosted->mConnection);
        if (!call.Call(hosted->GetRemoteMainFileId(), sessionId, updater.GetTask(), table)) {
            const DBError error = call.GetBufferError();
            return error != 0 ? error : DBError(RCTransaction::kConnectionDown);
        }
        return 0;
    }
    return updater.DoUpdate(sessionId, nullptr, false);
}

bool RCUpdateTable::Call(uint32_t hostFileId, uint32_t session, Task& task, const HBSerialKey<5>& table) {
    if (!task.Continue(task.mCurrent)) return false;
    mSessionID = session;
    Error error = ResetCallPush();
    if (error == 0) error = PushKey(table);
    if (error == 0) error = Push(session);
    if (error == 0) error = PushLocalId(hostFileId);
    if (error == 0) error = Send();
    return error == 0;
}

void RCUpdateTable::Perform() {
    uint32_t fileId = 0, session = 0;
    HBSerialKey<5> table{std::in_place, 0};
    const bool read = PopLocalId(fileId) == 0 && Pop(session) == 0 && PopKey(table) == 0;
    // The session the request names is the one the header names, logged in over this
    // connection to the file; its user may change the schema.
    if (read && session == mSessionID) {
        if (RefCountedObjPtr<NetGuestFile> record = NetHostSession::GetCallerGuestFile(*this, fileId);
            record && record->GetHostFileUser().HasGlobalAccess()) {
            // The host's own processing of notices waits while the guest's update runs.
            NetHostSession::StopNotificationProcessing quiet;
            quiet.Grab();
            TableUpdater updater(record->GetHostFileUser(), table);
            (void)updater.DoUpdate(session, &GetConnection(), false);
        }
    }
    // Nothing travels back.
    ResetReplyPush();
}

void RegisterUpdateTableCall(RCTransactionMap& map) {
    map.RegisterTransactionClass(RCUpdateTable::kOpCode, RCUpdateTable::CreationFunction, RCUpdateTable::kName);
}

}  // namespace Quarn
