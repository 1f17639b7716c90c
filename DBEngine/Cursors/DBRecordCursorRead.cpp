// The read side of the record cursor: construction, comparison, where the current record
// is read from (the database file, the file user's temporary file, a host), downloads into
// the temporary file, and the value of one field for any kind of field.
#include <atomic>
#include <set>
#include <string>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Cursors/DBPendingCalculations.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Cursors/DBRecordCopy.h"
#include "DBEngine/Cursors/RCCreateRecord.h"
#include "DBEngine/Cursors/RCDownloadList.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Sets/DBSummary.h"
#include "DBEngine/Tables/DBForeignDataSource.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/DBDataBytes.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBEntryCache.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/Debug.h"
#include "Support/Runtime/Thread.h"

namespace Quarn {

namespace {

std::atomic<bool> sCopyInTheLook{true};

// The file user whose database file holds the cursor's records.
const DBFileUser* RecordFileUser(const DBCursor& cursor) {
    if (const DBTableProxy* proxy = cursor.GetTableProxy()) return &proxy->GetFileUser();
    return cursor.GetRowSet() ? cursor.GetRowSet()->GetFileUser() : nullptr;
}

// Nobody else reads or writes the file: a file on the device is opened by this client
// alone; a hosted one is shared.
bool IsExclusive(const DBFileUser* fileUser) {
    const DBFile* file = fileUser ? fileUser->GetDatabaseFile() : nullptr;
    return file && file->GetStorageFile() && !file->IsHosted();
}

// Anchors the position at the root of the file, or leaves it unanchored without one.
void AnchorRoot(HBPosition& root, HBFile* file) {
    if (file) root.SetAnchorToRoot(file);
}

// A valid position on a record of file steps over to the record rid from its parent, the
// table's records node, rather than from the root: 1 there, 0 no such record, -1 it
// cannot step (another file, no place, no parent).
// With a cache, the record's entries are copied into it under the step's own hold.
int StepToRecord(HBPosition& position, const HBFile* file, const HBAbstractKey& rid, HBEntryCache* cache = nullptr) {
    if (!file) return -1;
    // The cache's step tells the position's file and place from one look at its slot.
    if (cache) return cache->StepAnchor(position, rid, file);
    if (position.GetFilePtr() != file || !position.IsValid(true)) return -1;
    return position.StepAnchor(rid);
}

// Whether two keys hold the same bytes: occurrence keys, kept by the cursor and the field
// spec since they were made, read a word at a time.
bool SameKey(const HBAbstractKey& a, const HBAbstractKey& b) { return HBAbstractKey::SameKey(a, b); }

// The key of a field's value within its record, as DBFieldSpec::GetFieldRepetitionKey makes
// it: the first repetition's is the field's own key, read where the field spec holds it; any
// other is made in room.
const HBAbstractKey& FieldRepetitionKey(const DBFieldSpec& spec, HBAbstractKey& room) {
    const short repetition = spec.GetRepetition();
    if (repetition == 1) return spec.GetFieldKey();
    room = spec.GetFieldKey();
    DBFieldSpec::AppendRepetition(room, repetition);
    return room;
}

// Load flags that ask only whether a value exists.
constexpr unsigned long kExistsOnly = 0xFF00;

// The debug category of the engine's remote calls.
constexpr unsigned kRemoteCallsCategory = 43;

// The record ids of an external table's batch, in id order.
class BatchRidList : public DBAbstractRidList {
public:
    bool IsSet(const HBSerialKey<9>& rid) const override { return mIds.count(rid.GetSerialKeyValue()) != 0; }
    bool IsClear() const override { return mIds.empty(); }
    DBError Add(const HBSerialKey<9>& rid) override {
        mIds.insert(rid.GetSerialKeyValue());
        return 0;
    }
    bool NextAfter(const HBSerialKey<9>& after, HBSerialKey<9>& rid) const override {
        auto found = after == KBegin ? mIds.begin() : mIds.upper_bound(after.GetSerialKeyValue());
        if (found == mIds.end()) return false;
        rid = HBSerialKey<9>(*found);
        return true;
    }
    bool PrevBefore(const HBSerialKey<9>& before, HBSerialKey<9>& rid) const override {
        auto found = before == KEnd ? mIds.end() : mIds.lower_bound(before.GetSerialKeyValue());
        if (found == mIds.begin()) return false;
        rid = HBSerialKey<9>(*--found);
        return true;
    }
    // Held in memory: no storage position.
    HBPosition& GetRidListPosition() const override { return mNoPosition; }

private:
    std::set<uint64_t> mIds;
    mutable HBPosition mNoPosition;
};

void LogListDownload(long long count, const HBAbstractKey& rid) {
    auto* message = new DebugStreamMsg;
    message->mStream << gDebugger.MessagePrefix().ConvertToPlatformString() << "Sending transaction "
                     << RCDownloadList::kName << ", op " << RCDownloadList::kOpCode << ", count " << count
                     << ", keys: " << rid << '\n';
    gDebugger.Out(message);
}

}  // namespace

// ---- construction ----

DBRecordCursor::DBRecordCursor() = default;

DBRecordCursor::DBRecordCursor(const DBRelatedSetPtr& relatedSet) : DBCursor(DBRowSetPtr(relatedSet.Get())) {}

DBRecordCursor::DBRecordCursor(const DBRecordSetPtr& recordSet, const HBSerialKey<9>& rid) : DBCursor(recordSet) {
    Set(rid);
}

DBRecordCursor::DBRecordCursor(const DBFileUser& fileUser, const HBSerialKey<5>& table, const HBSerialKey<9>& rid) {
    DBRowSetPtr set;
    if (!DBTableAlias::IsTableAlias(table)) {
        if (const DBTableProxy* proxy = fileUser.GetTableProxy(table)) proxy->GetMasterRecordSet(set);
    } else {
        DBRecordSetPtr records;
        records.Reset(fileUser, table);  // its error is the set's to answer
        set = records;
    }
    SetRowSet(set);
    Set(rid);
}

DBRecordCursor::DBRecordCursor(const DBRecordCursor& other)
    : DBCursor(other),
      mRowMainPos(other.mRowMainPos),
      mRowTempPos(other.mRowTempPos),
      mRowPosPtr(other.mRowPosPtr == &other.mRowMainPos ? &mRowMainPos : &mRowTempPos),
      mRowPosIsDirect(other.mRowPosIsDirect),
      mRowMainFile(other.mRowMainFile),
      mRowMainChanges(other.mRowMainChanges) {}

DBRecordCursor& DBRecordCursor::operator=(const DBRecordCursor& other) {
    if (this == &other) return *this;
    ResetDependencies();
    SetRowSet(other.mRowSet);
    mAccessFlags = other.mAccessFlags;
    mAccessStamp = other.mAccessStamp;
    mIgnoreSortedOrder = other.mIgnoreSortedOrder;
    mAutoEntryEnabled = other.mAutoEntryEnabled;
    mKeyPath = other.mKeyPath;
    mRow = other.mRow;
    mRowPosIsCurrent = false;
    // The record may be another one of the same set.
    DropReadContext();
    return *this;
}

DBRecordCursor::~DBRecordCursor() { ResetDependencies(); }

std::unique_ptr<DBCursor> DBRecordCursor::MakeCursor() const { return std::make_unique<DBRecordCursor>(*this); }

void DBRecordCursor::SetRelatedSet(const DBRelatedSetPtr& relatedSet) { SetRowSet(DBRowSetPtr(relatedSet.Get())); }

// ---- comparison and identity ----

bool DBRecordCursor::operator==(const DBCursor& other) const {
    return mRow.mKey == other.GetRowKey() && mRowSet && mRowSet->IsSameBaseTable(other.GetRowSet()) &&
           !other.IsFindRequest();
}

bool DBRecordCursor::operator!=(const DBCursor& other) const { return !(*this == other); }

bool DBRecordCursor::IsFindRequest() const { return false; }

const HBAbstractKey& DBRecordCursor::GetKeyPath() const {
    if (mKeyPath.IsEmpty()) {
        HBSerialKey<5> base;
        base = KUnknown;
        if (mRowSet) base = mRowSet->GetBaseTableKey();
        mKeyPath.Concat(base, KItems, mRow.mKey);
    }
    return mKeyPath;
}

// ---- reading ----

bool DBRecordCursor::IsReadable() const {
    const DBFileUser* fileUser = RecordFileUser(*this);
    // A thread acting for a guest asks that guest's privileges each time and keeps no
    // answer: the cursor may serve another guest's call next.
    const bool guest = fileUser && fileUser->IsUserSpoofed();
    if (!guest) KeepCachedAccessUnder(fileUser);
    // A read the cursor found allowed on this record is allowed, without asking the
    // privilege set again.
    if (!guest &&
        (mAccessFlags & (kCursorReadChecked | kCursorReadAllowed)) == (kCursorReadChecked | kCursorReadAllowed))
        return true;
    if (fileUser && fileUser->HasGlobalAccess()) return true;
    if ((mAccessFlags & kCursorNoRecordAccessCheck) != 0) return true;
    if (!guest && (mAccessFlags & kCursorReadChecked) != 0) return (mAccessFlags & kCursorReadAllowed) != 0;
    const DBTableProxy* proxy = GetTableProxy();
    const RefCountedObjPtr<DBAccess> access = proxy ? proxy->GetTableAccess() : RefCountedObjPtr<DBAccess>();
    const bool allowed = access && access->HasRowAccess(DBAccess::kView, this);
    if (!guest)
        mAccessFlags = short(mAccessFlags | (allowed ? kCursorReadChecked | kCursorReadAllowed : kCursorReadChecked));
    return allowed;
}

bool DBRecordCursor::MainPosMayStep(const HBFile* file) const {
    return file && mRowMainFile == file && file->GetChangeCount() == mRowMainChanges;
}

void DBRecordCursor::NoteMainPos(const HBFile* file, uint64_t changes) const {
    mRowMainFile = file;
    mRowMainChanges = changes;
    mRowPosFile = file;
    mRowPosFileChanges = changes;
}

DBError DBRecordCursor::SetRowAnchor(HBPosition& position, const HBPosition& anchor) const {
    return SetRowAnchorFrom(position, anchor.GetFilePtr(), &anchor);
}

DBError DBRecordCursor::SetRowAnchorIn(HBPosition& position, HBFile* file) const {
    return SetRowAnchorFrom(position, file, nullptr);
}

DBError DBRecordCursor::SetRowAnchorFrom(HBPosition& position, HBFile* file, const HBPosition* anchor) const {
    mRowPosPtr = &position;
    const bool main = &position == &mRowMainPos;
    // A place in the database file is stepped from only while nothing changed there since
    // it was found: it may rest in a record deleted since.
    const bool mayStep = !main || MainPosMayStep(file);
    if (main) NoteMainPos(file, file ? file->GetChangeCount() : 0);
    else NoteRowPosFile(nullptr);
    const int stepped = mayStep ? StepToRecord(position, file, mRow.mKey) : -1;
    if (stepped >= 0) {
        mRowPosIsCurrent = stepped > 0;
    } else if (anchor) {
        mRowPosIsCurrent = position.GetAnchor(*anchor, GetKeyPath());
    } else {
        HBPosition root;
        AnchorRoot(root, file);
        mRowPosIsCurrent = position.GetAnchor(root, GetKeyPath());
    }
    if (!mRowPosIsCurrent) {
        position.Invalidate();
        return DBError::kRecordMissing;
    }
    return 0;
}

DBError DBRecordCursor::SetupRowPos(bool forRead, bool force) const {
    const DBTableProxy* proxy = GetTableProxy();
    return SetupRowPosOf(proxy, proxy ? &proxy->GetFileUser() : RecordFileUser(*this), forRead, force);
}

DBError DBRecordCursor::SetupRowPosOf(const DBTableProxy* proxy, const DBFileUser* fileUser, bool forRead,
                                      bool force) const {
    // A record placed for reading is read whole, its calculations included.
    if (forRead) PendingCalculations::BringCurrent(fileUser);
    const uint32_t changes = proxy ? proxy->GetChangeCount() : 0;
    // A position is trusted while no abort took away the copy it rests in: a write into
    // the record's last field written, with nothing changed in the file since, saw that.
    if (mRowPosIsCurrent && !force && mTableDirtyCount == changes && RowPosFileUnchanged() &&
        ((mWriteWitness && mRowPosPtr->AnchorVouchedBy(*mWriteWitness)) || mRowPosPtr->IsValid(false))) {
        if (!mRowPosIsDirect || forRead) return 0;
    }
    mRowPosIsDirect = false;
    HBFile* database = fileUser ? fileUser->GetDatabaseStorage() : nullptr;

    if ((mAccessFlags & kCursorDirectFileAccess) != 0) {
        ClearCachedAccess();
        mTableDirtyCount = changes;
        return SetRowAnchorIn(mRowMainPos, database);
    }

    const bool tempOnly = (mAccessFlags & kCursorTempFileOnly) != 0;
    const bool foreign = proxy && proxy->GetForeignDataSource();
    DBError error = DBError::kRecordMissing;
    bool lookInTemp = true;
    if (forRead && IsExclusive(fileUser) && !foreign) {
        // Transactions keep their copies in the temporary file: while one holds records, or
        // the table changed since the last direct read, the read looks there first.
        if (!tempOnly && mTableDirtyCount == changes && !fileUser->HasRecordHoldingTransactions())
            lookInTemp = false;
    } else {
        forRead = false;
    }
    // A record opened under its edit lock in a local file that has no copy yet is copied
    // next: the temporary position missing it stays where it stood, on a record beside, for
    // the copy's anchoring to step from. It is let go on any other way out.
    bool parked = false;
    if (lookInTemp) {
        HBFile* temp = fileUser ? fileUser->GetTempFile() : nullptr;
        // Such a record mostly has no copy yet: the search that makes the copy's node finds
        // one there as well, rather than a look for it first and a search to make it.
        if (mRowEditLocked && !forRead && !foreign && !tempOnly && IsExclusive(fileUser) && temp &&
            IsValidRowKey() && sCopyInTheLook.load(std::memory_order_relaxed)) {
            HBPosition tempRoot;
            AnchorRoot(tempRoot, temp);
            const int copied = CopyUnlessThereUnderEditLock(*fileUser, tempRoot);
            if (copied >= 0) {
                mRowPosPtr = &mRowTempPos;
                NoteRowPosFile(nullptr);
                mRowPosIsCurrent = copied > 0;
                // A copy found there is the one a look would have found; one made now is
                // the record as the file holds it.
                if (copied == 2) {
                    mTableDirtyCount = changes;
                    return 0;
                }
                ClearCachedAccess();
                if (copied == 0) {
                    mRowTempPos.Invalidate();
                    return DBError::kRecordMissing;
                }
                mRowPosFetched = true;
                mTableDirtyCount = changes;
                return 0;
            }
        }
        if (mRowEditLocked && !foreign && !tempOnly && IsExclusive(fileUser) && temp &&
            mRowTempPos.GetFilePtr() == temp && mRowTempPos.IsValid(true)) {
            mRowPosPtr = &mRowTempPos;
            NoteRowPosFile(nullptr);
            const int stepped = mRowTempPos.StepAnchor(mRow.mKey, true);
            mRowPosIsCurrent = stepped > 0;
            parked = stepped == 0;
            error = stepped > 0    ? DBError(0)
                    : stepped == 0 ? DBError(DBError::kRecordMissing)
                                   : SetRowAnchorIn(mRowTempPos, temp);
        } else {
            error = SetRowAnchorIn(mRowTempPos, temp);
        }
        if (error == 0) {
            mTableDirtyCount = changes;
            return 0;
        }
    }
    if (parked && !(IsValidRowKey() && !tempOnly && !forRead)) {
        parked = false;
        mRowTempPos.Invalidate();
    }
    if (IsValidRowKey() && !tempOnly) {
        if (forRead) {
            mRowPosIsDirect = true;
            mTableDirtyCount = changes;
            // Walking a table, the position stands on the previous record: no root to make.
            // A cursor that reads fields has their copy taken in the same step. A file
            // changed since that record was found is anchored from its root.
            const uint64_t fileChanges = database ? database->GetChangeCount() : 0;
            if (const int stepped =
                    MainPosMayStep(database) ? StepToRecord(mRowMainPos, database, mRow.mKey, mEntryCache.get()) : -1;
                stepped >= 0) {
                NoteMainPos(database, fileChanges);
                mRowPosPtr = &mRowMainPos;
                mRowPosIsCurrent = stepped > 0;
                if (mRowPosIsCurrent) return 0;
                mRowMainPos.Invalidate();
                return DBError::kRecordMissing;
            }
            HBPosition root;
            AnchorRoot(root, database);
            return SetRowAnchor(mRowMainPos, root);
        }
        mRowTempCopied = false;
        error = DownloadRows(mPrefetchCount);
        if (error == 0 && mRowTempCopied) {
            // The copy was made through the temporary position, which stands at it.
            mRowPosPtr = &mRowTempPos;
            NoteRowPosFile(nullptr);
            mRowPosIsCurrent = true;
            mRowPosFetched = true;
            mTableDirtyCount = changes;
        } else if (error == 0) {
            error = SetRowAnchorIn(mRowTempPos, fileUser ? fileUser->GetTempFile() : nullptr);
            mRowPosFetched = error == 0;
            if (error == 0) mTableDirtyCount = changes;
        } else if (parked || mRowTempCopied) {
            mRowTempPos.Invalidate();
        }
    }
    return error;
}

bool DBRecordCursor::ReadsDatabaseFile() const {
    const DBFileUser* fileUser = RecordFileUser(*this);
    if (!fileUser || !fileUser->GetDatabaseStorage()) return false;
    if ((mAccessFlags & kCursorDirectFileAccess) != 0) return true;
    // As SetupRowPos reads: the temporary file holds copies only for transactions that
    // hold records.
    const DBTableProxy* proxy = GetTableProxy();
    return (mAccessFlags & kCursorTempFileOnly) == 0 && IsExclusive(fileUser) &&
           !(proxy && proxy->GetForeignDataSource()) && !fileUser->HasRecordHoldingTransactions();
}

bool DBRecordCursor::PlaceMainPosOnRecord(HBFile* database) const {
    const uint64_t changes = database->GetChangeCount();
    // The step copies the record's entries (or takes the copy an earlier step made of it,
    // beside the record before), which a copy of the record then writes from.
    if (!mEntryCache) mEntryCache = std::make_unique<HBEntryCache>();
    int stepped = MainPosMayStep(database) ? StepToRecord(mRowMainPos, database, mRow.mKey, mEntryCache.get()) : -1;
    if (stepped < 0) {
        HBPosition root;
        AnchorRoot(root, database);
        stepped = mRowMainPos.GetAnchor(root, GetKeyPath()) ? 1 : 0;
    }
    if (stepped == 0) {
        mRowMainPos.Invalidate();
        mRowMainFile = nullptr;
        return false;
    }
    mRowMainFile = database;
    mRowMainChanges = changes;
    return true;
}

int DBRecordCursor::CopyUnlessThereUnderEditLock(const DBFileUser& fileUser, HBPosition& tempRoot) const {
    HBFile* database = fileUser.GetDatabaseStorage();
    // A record the file does not hold is left to the usual way, which answers for it.
    if (!database || !tempRoot.GetFilePtr() || !PlaceMainPosOnRecord(database)) return -1;
    mRowTempCopied = false;
    const int copied = CopyRecordNodeUnlessThere(mRowMainPos, tempRoot, GetKeyPath(), mRowTempPos, mRowTempCopied,
                                                 mEntryCache.get());
    if (copied < 0) return -1;
    if (copied == 2) return 2;
    if (copied == 0 || !mRowTempCopied) {
        // The way of CopyFrom left the temporary position without the copy: it is found.
        if (copied != 0 && SetRowAnchor(mRowTempPos, tempRoot) == 0) return 1;
        return 0;
    }
    return 1;
}

void DBRecordCursor::CopyInTheLook(bool copy) { sCopyInTheLook.store(copy, std::memory_order_relaxed); }

DBError DBRecordCursor::DownloadRows(long long count) const {
    const DBTableProxy* proxy = GetTableProxy();
    DBForeignDataSource* source = proxy ? proxy->GetForeignDataSource() : nullptr;
    const DBFileUser* fileUser = RecordFileUser(*this);
    if (!fileUser) return DBError::kFileMissing;
    HBFile* temp = fileUser->GetTempFile();
    HBPosition tempRoot;
    AnchorRoot(tempRoot, temp);
    const DBFile* file = fileUser->GetDatabaseFile();
    const bool hosted = file && file->IsHosted();
    HBSerialKey<5> base;
    base = KUnknown;
    if (mRowSet) base = mRowSet->GetBaseTableKey();

    // A local record opened under its edit lock is copied from its place in the database
    // file, stepped to from the last record this cursor placed there while nothing changed
    // in the file since; a record that is not a node there goes as the file user copies it.
    auto CopyUnderEditLock = [this](const DBFileUser& owner, HBPosition& into) -> DBError {
        HBFile* database = owner.GetDatabaseStorage();
        if (!database || !into.GetFilePtr() || !into.IsValid() || !PlaceMainPosOnRecord(database))
            return owner.DownloadUnderEditLock(GetKeyPath(), GetKeyPath(), into);
        // Made through the temporary position, which is then left at the copy.
        return CopyRecordNode(mRowMainPos, into, GetKeyPath(), &mRowTempPos, &mRowTempCopied, mEntryCache.get()) != 0
                   ? DBError(0)
                   : DBError(10);
    };

    DBError error = 0;
    bool done = false;
    if (count > 1 && (hosted || source) && tempRoot.IsValid()) {
        // The current record and the following ones not cached yet, in one exchange.
        HBKey<HBAbstractKey::kMaxLength> items;
        items.Concat(base, KItems);
        HBPosition cached;
        const bool anyCached = cached.GetAnchor(tempRoot, items);
        BatchRidList rids;
        HBTempPosition keys(temp);
        long long listed = 1;
        if (source) rids.Add(mRow.mKey);
        else keys.Put(mRow.mKey, nullptr, 0);
        DBRecordCursor walker(*this);
        while (--count > 0 && walker.GetNext() && walker.IsValidRowKey()) {
            const HBSerialKey<9>& rid = walker.GetRowKey();
            if (anyCached && cached.Get(rid) != HBPosition::kNoEntry) continue;
            if (source) rids.Add(rid);
            else if (!keys.Put(rid, nullptr, 0)) break;
            ++listed;
        }
        if (listed > 1) {
            if (source) {
                error = source->LoadData(base, rids);
            } else {
                if (gDebugger.IsPrintable(kRemoteCallsCategory)) LogListDownload(listed, mRow.mKey);
                error = RCDownloadList::Call(*fileUser, items, keys, items, tempRoot, false);
            }
            // Whole records a failed batch brought stay; the current record, when it is not
            // among them, is fetched alone.
            HBPosition current;
            done = current.GetAnchor(tempRoot, GetKeyPath());
            if (done) error = 0;
        }
    }
    if (!done) {
        if (source) {
            error = source->LoadData(base, mRow.mKey);
        } else if (!temp) {
            error = DBError::kFileMissing;
        } else {
            error = mRowEditLocked && !hosted ? CopyUnderEditLock(*fileUser, tempRoot)
                                              : fileUser->Download(GetKeyPath(), GetKeyPath(), tempRoot);
            // The file user answers 10 for a record that is not there.
            if (error == 10) error = DBError::kRecordMissing;
        }
    }
    if (error == 1) error = DBError::kRecordMissing;
    ClearCachedAccess();
    return error;
}

DBError DBRecordCursor::UpdateRowPos(const HBSerialKey<9>& modCount) const {
    mRowPosFetched = false;
    if (DBError error = SetupRowPos(false, false); error != 0) return error;
    if (mRowPosFetched) return 0;
    if (modCount != KNull) {
        // A copy without a count (a created record's, until an edit of it is committed) is
        // older than a record the file has counted since: a table update's commit gives
        // every record it rewrote a count.
        HBSerialKey<9> stored = DBRow::MakeKey(KBegin);
        if (mRowPosPtr->Get(KModCount, stored, 10) == HBPosition::kNoEntry) stored = DBRow::MakeKey(KBegin);
        if (!(stored.GetSerialKeyValue() < modCount.GetSerialKeyValue())) return 0;
    }
    DeleteRowData();
    return SetupRowPos(false, false);
}

DBError DBRecordCursor::GetData(DBData& data, const DBFieldSpec& spec, const DBField& field, unsigned long loadFlags,
                                unsigned short summaryOption) const {
    // The definition is read once. A stored value is loaded over whatever data held: it is
    // cleared to the field's type only on the ways that do not load one.
    const DBField::FieldDefinition& definition = field.GetFieldDefinition();
    const DBDataType type = DBDataType(definition.mDataType);
    const auto fieldType = DBField::FieldType(definition.mFieldType);
    const bool global = (definition.mOptions & DBField::kGlobal) != 0;
    const bool unstored = (definition.mOptions & DBField::kUnstored) != 0;
    // The table proxy and its file user are asked of the set once for the record.
    const RecordReadContext& context = GetRecordReadContext();
    const DBTableProxy* proxy = context.proxy;
    const DBFileUser* fileUser = context.fileUser;
    if (!fileUser || !fileUser->IsAvailable()) {
        data.Clear(type);
        return DBError::kFileMissing;
    }
    PendingCalculations::BringCurrent(fileUser);
    // A summary field holds no value of its own: it is computed over the cursor's set (or
    // the records related to it) at the level asked for.
    if (fieldType == DBField::kSummary && !global) {
        data.Clear(type);
        return DBSummary::GetData(data, *this, spec, field, summaryOption, DBSummary::kSumOpDefault);
    }
    // A cursor whose occurrence is no alias reads every field of its table: a field that
    // found the cursor's proxy before is of it without asking again.
    // A field that found the cursor's proxy before, asked through the cursor's own
    // occurrence, is of it too.
    const bool ofCursorTable = field.IsOfKnownProxyTable(proxy) && (!context.occurrenceIsAlias ||
                                                                    SameKey(spec.GetTableKey(), mTableAliasKey));
    if (ofCursorTable || IsSameTableAlias(context, spec, field)) {
        // The field's file user is the proxy's, found available above: asked once whether
        // it has full access, for the field's access and the record's. Under full access a
        // field's level is never 1 (it is 2 or 3 by the field's options alone), and the
        // definition was read above: the level is asked only of a limited set.
        const bool fullAccess = fileUser->HasGlobalAccess();
        if ((!fullAccess && field.GetAccessLevel(false) == 1) || fieldType == DBField::kTypeNotSet) {
            if (DBError error = GetAccessError(DBError::kNoFieldAccess, &field); error != 0) {
                data.Clear(type);
                return error;
            }
        }
        if (mRowSet && !global && !unstored) {
            if (const DBError error = mRowSet->GetError(); error != 0) {
                data.Clear(type);
                return error;
            }
        }
        // The value being typed on screen comes from the file user, not the file: a file
        // user that answers sets the value; one that fails leaves it cleared.
        const DBError typed = fileUser->OnDataRequest(*this, field, spec.GetRepetition(), data);
        if (typed != DBFileUser::kNotHandled) {
            if (typed != 0) data.Clear(type);
            if (typed == 0 && loadFlags == kExistsOnly && data.IsEmpty()) return DBError(8);
            return typed;
        }
        if (unstored) {
            data.Clear(type);
            return GetCalculatedData(data, spec, field);
        }
        HBKey<HBAbstractKey::kMaxLength> room;
        const HBAbstractKey& key = FieldRepetitionKey(spec, room);
        // The record's entries are read here, as the load's first look would read them: a
        // value the record's copy holds whole is decoded from the copy's bytes at once, any
        // other answer goes through the load. A place that stands from an earlier read of
        // the record, with nothing changed in the table since, is read from; a record not
        // placed yet is placed first, as LoadRowData places it, and its read answers as
        // LoadRowData's. A read the record's access may refuse goes the whole way.
        if (!global && loadFlags != kExistsOnly && mEntryCache && (fullAccess || IsReadable())) {
            // A number read for its number alone is parsed from the entry's bytes as they lie,
            // its text not made; bytes it does not read so are loaded whole.
            const bool numberAlone = type == kDBNumber && (loadFlags & kLoadNumberAlone) != 0;
            const auto viewed = [&](HBPosition& row) {
                const unsigned char* stored = nullptr;
                uint32_t size = 0;
                if (type == kDBContainer || mEntryCache->View(row, key, stored, size) != HBPosition::kValue)
                    return false;
                if (numberAlone && LoadStoredNumber(data, *fileUser, stored, size)) return true;
                return LoadStoredBytes(data, *fileUser, stored, size, type) == 0;
            };
            if (mRowPosIsCurrent && mTableDirtyCount == proxy->GetChangeCount() && RowPosFileUnchanged()) {
                if (HBPosition* row = GetRowPos()) {
                    if (viewed(*row)) return 0;
                    if (data.Load(*fileUser, *row, key, type, loadFlags, *context.proxyTable, mEntryCache.get()) == 0)
                        return 0;
                }
            } else {
                HBPosition* row = nullptr;
                DBError error = SetupRowPosOf(proxy, fileUser, true, false);
                if (error == 0 && !(row = GetRowPos())) error = DBError::kRecordMissing;
                if (error != 0) {
                    data.Clear(type);
                    return error;
                }
                if (viewed(*row)) return 0;
                return data.Load(*fileUser, *row, key, type, loadFlags, *context.proxyTable, mEntryCache.get());
            }
        }
        bool loaded = false;
        // The same table occurrence has a proxy.
        const DBError error = LoadRowData(*proxy, data, field, key, loadFlags, loaded, fullAccess);
        if (!loaded) data.Clear(type);
        return error;
    }
    data.Clear(type);
    if (global) {
        DBRecordCursor globals(field.GetFieldCatalog().GetFileUser(), field.GetTableKey(), DBRow::MakeKey(KBegin));
        return globals.GetData(data, spec, field, loadFlags, summaryOption);
    }
    DBRelatedSetPtr related;
    if (DBError error = related.Reset(*this, spec.GetTableKey(), nullptr, nullptr, 0); error != 0) return error;
    DBRecordCursor first(related);
    first.Get(1);
    const DBError error = first.GetData(data, spec, field, loadFlags, summaryOption);
    if (mCachedRelatedSetPtr) *mCachedRelatedSetPtr = related;
    return error;
}

bool DBRecordCursor::ViewStoredValue(const DBFieldSpec& spec, const DBField& field, unsigned long loadFlags,
                                     DBData& room, const unsigned char*& bytes, uint32_t& size,
                                     const DBFileUser*& fileUser) const {
    // GetData's way, in its order, as far as its decoding of the record's entry; each turn
    // it could take elsewhere is left to it.
    const DBField::FieldDefinition& definition = field.GetFieldDefinition();
    const DBDataType type = DBDataType(definition.mDataType);
    const auto fieldType = DBField::FieldType(definition.mFieldType);
    if ((definition.mOptions & (DBField::kGlobal | DBField::kUnstored)) != 0 || fieldType == DBField::kSummary ||
        fieldType == DBField::kTypeNotSet || type == kDBContainer || loadFlags == kExistsOnly)
        return false;
    const RecordReadContext& context = GetRecordReadContext();
    const DBTableProxy* proxy = context.proxy;
    const DBFileUser* user = context.fileUser;
    if (!proxy || !user || !user->IsAvailable()) return false;
    PendingCalculations::BringCurrent(user);
    const bool ofCursorTable = field.IsOfKnownProxyTable(proxy) && (!context.occurrenceIsAlias ||
                                                                    SameKey(spec.GetTableKey(), mTableAliasKey));
    if (!ofCursorTable && !IsSameTableAlias(context, spec, field)) return false;
    const bool fullAccess = user->HasGlobalAccess();
    if (!fullAccess && field.GetAccessLevel(false) == 1) return false;
    if (mRowSet && mRowSet->GetError() != 0) return false;
    if (user->OnDataRequest(*this, field, spec.GetRepetition(), room) != DBFileUser::kNotHandled) return false;
    if (!fullAccess && !IsReadable()) return false;
    HBKey<HBAbstractKey::kMaxLength> keyRoom;
    const HBAbstractKey& key = FieldRepetitionKey(spec, keyRoom);
    // The copy of the record's entries GetData's load would make for a cursor without one.
    if (!mEntryCache) mEntryCache = std::make_unique<HBEntryCache>();
    HBPosition* row = nullptr;
    if (mRowPosIsCurrent && mTableDirtyCount == proxy->GetChangeCount() && RowPosFileUnchanged()) {
        row = GetRowPos();
    } else {
        // Placing the record is GetData's own first step only where the place is found in
        // the database file: a failed placement elsewhere (a download) is not made twice.
        if (!ReadsDatabaseFile() || SetupRowPos(true, false) != 0) return false;
        row = GetRowPos();
    }
    if (!row || mEntryCache->View(*row, key, bytes, size) != HBPosition::kValue) return false;
    fileUser = user;
    return true;
}

DBError DBRecordCursor::GetCalculatedData(DBData& data, const DBFieldSpec& spec, const DBField& field) const {
    const Thread* thread = Thread::CurrentThread();
    // A calculation that reads itself through other calculations ends here.
    if (thread && thread->OutOfStack()) return 7;
    const RefCountedObjPtr<DBCalcFormula> formula = field.GetCalculationCode(DBField::kCalculation0);
    if (!formula) {
        data.Clear(field.GetDataType());
        return 0;
    }
    formula->mRepetition = spec.GetRepetition();
    formula->mEvaluateWhenEmpty = (field.GetOptions() & DBField::kEvaluationFlag) != 0;
    const short before = GetAccessFlags();
    SetAccessFlags(short(before | kCursorNoFieldAccessCheck | kCursorInCalculation));
    const DBFieldSpec self(field.GetTableKey(), spec.GetFieldKey(), spec.GetRepetition());
    const DBError error = formula->Solve(data, this, nullptr, nullptr, &self, &field, 0);
    SetAccessFlags(before);
    // A calculation that fails yields its value; only running out of stack is passed on.
    if (error == 7) return error;
    if (const DBDataType type = field.GetDataType(); type != kDBContainer) data.ConvertData(type);
    return 0;
}

}  // namespace Quarn
