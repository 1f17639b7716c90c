/*
 * Stands on one record of a row set, moves through that set, and reads, copies and checks access
 * to the record. A row set has to be attached first through SetRowSet, which also registers the
 * cursor with the set; the destructor takes it off again. Moves change mRow and end in Reposition,
 * which drops the anchored record position and the cached access answers, so the next read has to
 * find them anew. Stepping uses the record-id iterator while BeginIteration has one attached, and
 * otherwise asks the set to work out the neighbour. Reads bring pending calculations current, test
 * access, anchor the position with SetupRowPos and only then use GetRowPos.
 */
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Cursors/DBPendingCalculations.h"

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBEntryWrites.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBEntryCache.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn {

namespace {

// The file user whose database file holds the cursor's records: the table proxy's, else
// the row set's.
const DBFileUser* TableFileUser(const DBCursor& cursor) {
    if (const DBTableProxy* proxy = cursor.GetTableProxy()) return &proxy->GetFileUser();
    // With neither a proxy nor a set the answer is null, and the callers here take that as having
    // no file.
    return cursor.GetRowSet() ? cursor.GetRowSet()->GetFileUser() : nullptr;
}

// Two keys are equal, compared here byte by byte: a table key holds a few bytes, asked of
// every field read.
inline bool SameKey(const HBAbstractKey& a, const HBAbstractKey& b) {
    const unsigned char* x = a.Bytes();
    const unsigned char* y = b.Bytes();
    // Byte 0 of a key is its length and the content follows from byte 1, which is why the loop
    // runs up to and including x[0]: a key of 3 bytes compares bytes 1, 2 and 3. Keys of different
    // length are settled by this first test, so neither is read past its end.
    if (x[0] != y[0]) return false;
    for (unsigned i = 1; i <= x[0]; ++i)
        if (x[i] != y[i]) return false;
    return true;
}

bool IsHostedFile(const DBFileUser* fileUser) {
    const DBFile* file = fileUser ? fileUser->GetDatabaseFile() : nullptr;
    return file && file->IsHosted();
}

// The table's open file exists and may be written.
bool IsWritableFile(const DBFileUser* fileUser) {
    const DBFile* file = fileUser ? fileUser->GetDatabaseFile() : nullptr;
    return file && file->GetStorageFile() && !file->IsReadOnly();
}

}  // namespace

// ---- construction ----

DBCursor::DBCursor() {
    mKeyPath = KNull;
    mTableAliasKey = KUnknown;
    mRow.SetKey(DBRow::MakeKey(KUnknown));
}

DBCursor::DBCursor(const DBRowSetPtr& rowSet) : DBCursor() { SetRowSet(rowSet); }

// The copy shares the row set and stands on the same record, but the id iterator, the entry cache
// and the utility buffer stay with the source; the copy makes its own on first use. A source in
// the middle of an iteration therefore yields a copy that steps by offset until BeginIteration is
// called on it.
DBCursor::DBCursor(const DBCursor& other)
    : mKeyPath(other.mKeyPath),
      mRowPosIsCurrent(other.mRowPosIsCurrent),
      mRowPosFile(other.mRowPosFile),
      mRowPosFileChanges(other.mRowPosFileChanges),
      mTableDirtyCount(other.mTableDirtyCount),
      mRowSet(other.mRowSet),
      mTableAliasFile(other.mTableAliasFile),
      mTableAliasKey(other.mTableAliasKey),
      mRow(other.mRow),
      mAccessFlags(other.mAccessFlags),
      mAccessStamp(other.mAccessStamp),
      mIgnoreSortedOrder(other.mIgnoreSortedOrder),
      mAutoEntryEnabled(other.mAutoEntryEnabled),
      mPrefetchCount(other.mPrefetchCount) {
    // A copy is a cursor of its own to the set, and its destructor removes it, so it has to be
    // added here as well.
    if (mRowSet) mRowSet->AddCursor(*this);
}

DBCursor::~DBCursor() {
    if (mRowSet) mRowSet->RemoveCursor(*this);
}

// With no file noted there is nothing to compare and the answer is true. Otherwise any change
// counted in the file since NoteRowPosFile makes it false, and LoadRowData then anchors the record
// again.
bool DBCursor::RowPosFileUnchanged() const {
    return !mRowPosFile || mRowPosFile->GetChangeCount() == mRowPosFileChanges;
}

void DBCursor::NoteRowPosFile(const HBFile* file) const {
    mRowPosFile = file;
    mRowPosFileChanges = file ? file->GetChangeCount() : 0;
}

DBError DBCursor::ValidateRow(DBTransaction&, const HBPosition&, HBPosition&, int) const { return 0; }

DBError DBCursor::CommitDeletedRows(DBTransaction& transaction, const HBPosition& transactionPos,
                                    HBPosition& workingPos, const std::vector<HBSerialKey<9>>& rids) {
    // Goes on after a failure so that each record is tried, and returns the first error met:
    // results of 0, 5 and 8 give 5. The cursor is left on the last id of the list.
    DBError result = 0;
    for (const HBSerialKey<9>& rid : rids) {
        Set(rid);
        const DBError error = CommitRow(transaction, transactionPos, workingPos, DBTransaction::kRowStateDeleted);
        if (result == 0) result = error;
    }
    return result;
}

bool DBCursor::RowExists() const {
    const DBTableProxy* proxy = GetTableProxy();
    // Asks the table's master list and not the cursor's set: a record outside the found set still
    // exists, and GetReadAccess relies on this to tell a refused record from a missing one.
    const DBAbstractRidList* records = proxy ? proxy->GetMasterRecList() : nullptr;
    return records && records->IsSet(mRow.mKey);
}

// ---- attachment ----

void DBCursor::SetRowSet(const DBRowSetPtr& rowSet) {
    // Attaching the same set again changes nothing, so position, flags and iterator are kept.
    if (rowSet.Get() == mRowSet.Get()) return;
    if (mRowSet) {
        mRowSet->RemoveCursor(*this);
        // The offset and the sort path are counted in the old set and mean nothing in the next
        // one. The record key is kept.
        mRow.mOffset = 0;
        mRow.FreePath();
        Reposition();
        // The iterator walks the old set's list, which may go with the set.
        if (mRowIdListIter) mRowIdListIter->Disassociate();
        Flush();
    }
    // All flags go, including those that switch access checks off, so a caller that needs them has
    // to set them after attaching the set. Only a temporary table gets flags of its own below.
    mAccessFlags = 0;
    DropReadContext();
    mRowSet = rowSet;
    if (mRowSet) {
        mTableAliasFile = mRowSet->GetFileUser();
        mTableAliasKey = mRowSet->GetTableKey();
        mRowSet->AddCursor(*this);
        if (DBTableAlias::IsTemporaryTable(mTableAliasKey)) mAccessFlags = short(kCursorTempTableFlags);
    } else {
        mTableAliasFile = nullptr;
        mTableAliasKey = KUnknown;
    }
}

void DBCursor::KeepCachedAccessUnder(const DBFileUser* fileUser) const {
    const uint32_t stamp = fileUser ? fileUser->GetAccessGeneration() : 0;
    // An unchanged generation means the cached answers were found under the access rights still in
    // force. A missing file user counts as generation 0.
    if (stamp == mAccessStamp) return;
    mAccessFlags = short(mAccessFlags & ~kCursorAccessCache);
    mAccessStamp = stamp;
}

void DBCursor::Disassociate() {
    // Moved to the beginning while the old set is still attached, because SetRowSet by itself
    // would keep the record key.
    if (mRow.mKey != KBegin) MoveTo(DBRow::MakeKey(KBegin), 0);
    SetRowSet(DBRowSetPtr());
}

DBTableProxy* DBCursor::GetTableProxy() const { return mRowSet ? mRowSet->GetTableProxy() : nullptr; }

// ---- moving ----

void DBCursor::Reposition(bool iteratorPlaced) const {
    // Every path that puts the cursor on another record has to come through here; otherwise a read
    // could use the position or the access answers of the record left behind.
    mRowPosIsCurrent = false;
    mKeyPath = KNull;
    // The record's access answers go; what the next record's reads find alike is checked
    // at its first read.
    mAccessFlags = short(mAccessFlags & ~kCursorAccessCache);
    MovedReadContext();
    // An attached iterator is brought to the new record so that the next GetNext steps from there.
    // A caller whose iterator already stands on it passes iteratorPlaced to skip the search.
    if (!iteratorPlaced && mRowIdListIter && mRowIdListIter->IsAssociated()) mRowIdListIter->GotoRid(mRow.mKey);
}

void DBCursor::MoveTo(const HBSerialKey<9>& rid, long long offset, bool iteratorPlaced) const {
    mRow.SetKey(rid, offset);
    Reposition(iteratorPlaced);
}

bool DBCursor::Get(const long long& offset) {
    if (!mRowSet) return false;
    // The set turns the offset into a record key. An offset it cannot resolve shows as KBegin or
    // KEnd in mRow, which IsValidRowKey reports as false.
    mRowSet->CalcRowKey(offset, mRow, mIgnoreSortedOrder);
    Reposition();
    return IsValidRowKey();
}

bool DBCursor::Offset(const long long& delta) {
    if (!mRowSet) return false;
    mRowSet->OffsetRowKey(delta, mRow, mIgnoreSortedOrder);
    Reposition();
    return IsValidRowKey();
}

void DBCursor::Set(const DBRow& row) {
    mRow = row;
    Reposition();
}

void DBCursor::Set(const HBSerialKey<9>& rid) {
    // Setting the current record again is free and keeps its offset and anchored position. Any
    // other id starts with offset 0, which stands for not known and is worked out by GetRowOffset
    // when asked.
    if (rid != mRow.mKey) MoveTo(rid, 0);
}

bool DBCursor::GetNext() {
    if (mRowIdListIter && mRowIdListIter->IsAssociated()) {
        HBSerialKey<9> rid;
        const bool found = mRowIdListIter->NextRid(rid);
        // The offset follows the walk only when the walk is the order it counts in.
        const bool sameOrder = mIgnoreSortedOrder || !mRowSet || !mRowSet->IsSorted();
        // A known offset is carried along, so 7 becomes 8. An offset of 0 stays 0, since adding
        // one to an unknown offset would give a wrong position, and so it does in a sorted set,
        // where the walk by id is not the sorted order.
        const long long offset = found && sameOrder && mRow.mOffset != 0 ? mRow.mOffset + 1 : 0;
        // The iterator stands on the id it handed out: placing it there again would only
        // drop its walk ahead.
        MoveTo(found ? rid : DBRow::MakeKey(KEnd), offset, found);
        return found;
    }
    return Offset(1);
}

bool DBCursor::GetPrev() {
    if (mRowIdListIter && mRowIdListIter->IsAssociated()) {
        HBSerialKey<9> rid;
        const bool found = mRowIdListIter->PrevRid(rid);
        const bool sameOrder = mIgnoreSortedOrder || !mRowSet || !mRowSet->IsSorted();
        // Only offsets above 1 are counted down, so 5 becomes 4. At 1 the result is 0, which reads
        // as not known and is calculated again on demand.
        const long long offset = found && sameOrder && mRow.mOffset > 1 ? mRow.mOffset - 1 : 0;
        MoveTo(found ? rid : DBRow::MakeKey(KBegin), offset, found);
        return found;
    }
    return Offset(-1);
}

// Puts the cursor on a record that is still in the set, and returns true when it had to move, not
// when it found a record. False means the record is still there, there is no set, or the set is
// empty and the cursor already stands at the beginning.
bool DBCursor::GetNearest() {
    if (!mRowSet) return false;
    const DBAbstractRidList* list = mRowSet->GetRowIdList();
    if (!list || list->IsClear()) {
        if (mRow.mKey == KBegin) return false;
        MoveTo(DBRow::MakeKey(KBegin), 0);
        return true;
    }
    if (mRowSet->HasRow(mRow.mKey)) return false;
    // The record is gone: its offset now names its successor, so it is not stepped from.
    mRow.mOffset = 0;
    // The following record is preferred, then the preceding one. If neither is found, the cursor
    // starts over from the beginning and reports a move whatever that last step finds.
    if (GetNext()) return true;
    if (GetPrev()) return true;
    MoveTo(DBRow::MakeKey(KBegin), 0);
    GetNext();
    return true;
}

bool DBCursor::Reset() {
    // The iterator is detached before the move, so the step to the first record is worked out by
    // the set in its own order. Iteration has to be begun again by the caller.
    if (mRowIdListIter) mRowIdListIter->Disassociate();
    Flush();
    MoveTo(DBRow::MakeKey(KBegin), 0);
    return GetNext();
}

bool DBCursor::SetToFirstOfNextBucket(unsigned short level) {
    if (mIgnoreSortedOrder || !mRowSet || !mRowSet->IsSorted()) return GetNext();
    // Narrows the levels that count as a step to those above the given one: level 2 searches 3 to
    // 0xFFFF, so records that differ only at levels 0 to 2 are passed over. 0xFFFF is kept as it
    // is, because adding one would wrap to 0 and let every level count.
    mRow.mMinLevel = static_cast<uint16_t>(level == 0xFFFF ? level : level + 1);
    mRow.mMaxLevel = 0xFFFF;
    const bool found = GetNext();
    // The range is put back to 0 up to the level whether or not a record was found, so that later
    // steps stay within the bucket.
    mRow.mMinLevel = 0;
    mRow.mMaxLevel = level;
    return found;
}

void DBCursor::SetToFirstOfCurrentBucket(unsigned short level) {
    // Without a sort tree, or with sorting ignored, the whole set counts as one bucket and its
    // first record is the answer.
    if (!mIgnoreSortedOrder && mRowSet && mRowSet->HasSortTree()) {
        mRow.mMinLevel = 0;
        mRow.mMaxLevel = level;
        mRowSet->GoToBeginningOfLevel(mRow, level);
        Reposition();
        return;
    }
    if (mRow.mKey != KBegin) MoveTo(DBRow::MakeKey(KBegin), 0);
    GetNext();
}

void DBCursor::SetTraversalMode(bool ignoreSort) {
    if (ignoreSort == mIgnoreSortedOrder) return;
    mIgnoreSortedOrder = ignoreSort;
    // Offset and path belong to the order just left. The key stays, so the cursor is still on the
    // same record and its offset is counted anew in the other order.
    mRow.mOffset = 0;
    mRow.FreePath();
}

void DBCursor::BeginIteration() const {
    // A sorted set is not walked by id, as the ids would come in the wrong order; no iterator is
    // attached and GetNext and GetPrev go through Offset.
    if (!mRowSet || (!mIgnoreSortedOrder && mRowSet->IsSorted())) return;
    const DBAbstractRidList* list = mRowSet->GetRowIdList();
    if (!list) return;
    if (mRowIdListIter)
        mRowIdListIter->Associate(list, true, true);
    else
        mRowIdListIter = std::make_unique<DBRidListIter>(list, true, true);
    // Starts the walk at the current record, so the first GetNext gives the one after it.
    mRowIdListIter->GotoRid(mRow.mKey);
}

void DBCursor::EndIteration() const {
    if (mRowIdListIter) mRowIdListIter->Disassociate();
}

long long DBCursor::GetRowOffset() const {
    // The offset is calculated on first request and kept in mRow until a move drops it. It stays 0
    // when there is no set.
    if (mRow.mOffset == 0 && mRowSet) mRowSet->CalcRowOffset(mRow, mIgnoreSortedOrder);
    return mRow.mOffset;
}

void DBCursor::ResetOffset(const long long& offset) const {
    // Forgets an offset that lies beyond the given one: with 10, a cursor at 12 is counted again
    // later while one at 10 or below keeps its number.
    if (mRow.mOffset > offset) mRow.mOffset = 0;
}

void DBCursor::ResetState() const { Reposition(); }

void DBCursor::GetBinPath(unsigned short level, HBKey<255>& path) const {
    if (mRowSet && mRowSet->HasSortTree())
        mRowSet->GetRowBinPath(mRow, level, path);
    else
        path = KBegin;
}

bool DBCursor::IsValidRowKey() const { return mRow.mKey != KBegin && mRow.mKey != KEnd; }

// ---- access ----

void DBCursor::SetAccessFlags(short flags) const {
    const short before = mAccessFlags;
    mAccessFlags = flags;
    // The flag word is replaced as a whole, but only a change of direct file access affects where
    // the record is read from. Other changes leave the position and return here.
    if (((before ^ flags) & kCursorDirectFileAccess) == 0) return;
    // Only a file on the device can be read around the temporary file.
    if (IsHostedFile(TableFileUser(*this))) mAccessFlags = short(mAccessFlags & ~kCursorDirectFileAccess);
    // The position was anchored for the other way of reading and must be found again.
    mRowPosIsCurrent = false;
    ClearCachedAccess();
}

void DBCursor::SetRelatedSetCaching(bool caching) const {
    if (caching)
        mAccessFlags = short(mAccessFlags & ~kCursorNoRelatedSetCache);
    else
        mAccessFlags = short(mAccessFlags | kCursorNoRelatedSetCache);
}

DBError DBCursor::GetReadAccess() const {
    // Access is tested before anything is anchored. On refusal, the master list decides between a
    // record that may not be seen and one that is gone.
    if (IsReadable()) return SetupRowPos(true, false);
    return RowExists() ? DBError::kNoRecordAccess : DBError::kRecordMissing;
}

DBError DBCursor::GetCreateAccess() const {
    if (!mRowSet) return DBError::kTableMissing;
    const DBTableProxy* proxy = GetTableProxy();
    const bool temporary = DBTableAlias::IsTemporaryTable(mRowSet->GetBaseTableKey()) ||
                           DBTableAlias::IsTemporaryTable(mTableAliasKey);
    const bool foreign = proxy && proxy->GetForeignDataSource();
    // Temporary and foreign tables need no writable file, so a read-only database still takes new
    // records in them.
    if (!IsWritableFile(TableFileUser(*this)) && !temporary && !foreign) return 6;
    if ((mAccessFlags & kCursorNoRecordAccessCheck) == 0) {
        const RefCountedObjPtr<DBAccess> access = proxy ? proxy->GetTableAccess() : RefCountedObjPtr<DBAccess>();
        // A table without an access object is refused, just as one whose access denies creation.
        if (!access || !access->HasRowAccess(DBAccess::kCreate, nullptr)) return DBError::kNoRecordAccess;
    }
    return mRowSet->GetError();
}

// Replaces a general error by the cause nearest the root: first the file, then the table's status,
// then the field. The given error is returned only when all of these are in order.
DBError DBCursor::GetAccessError(DBError error, const DBField* field) const {
    const DBFileUser* fileUser = TableFileUser(*this);
    if (!fileUser || !fileUser->IsAvailable()) return DBError::kFileMissing;
    if (const DBTableProxy* proxy = GetTableProxy()) {
        if (DBError status = proxy->GetStatus(); status != 0) return status;
    }
    if (field && !field->Exists()) return DBError::kFieldMissing;
    // A cursor that does not check field access treats a field refusal as success. Missing files,
    // tables and fields were reported above and are not affected.
    if ((mAccessFlags & kCursorNoFieldAccessCheck) != 0 && (error == 201 || error == DBError::kNoFieldAccess))
        return 0;
    return error;
}

bool DBCursor::IsReadOnlyFile() const {
    if (IsWritableFile(TableFileUser(*this))) return false;
    const DBTableProxy* proxy = GetTableProxy();
    if (proxy && proxy->GetForeignDataSource()) return false;
    const bool temporary = (mRowSet && DBTableAlias::IsTemporaryTable(mRowSet->GetBaseTableKey())) ||
                           DBTableAlias::IsTemporaryTable(mTableAliasKey);
    return !temporary;
}

bool DBCursor::CanCreateRelated() const {
    const DBRelatedSet* related = mRowSet ? mRowSet->AsRelatedSet() : nullptr;
    return related && related->CanCreateRelated();
}

// ---- reading and copying ----

DBError DBCursor::GetRowData(DBData& data, const DBField& field, const HBAbstractKey& key,
                             unsigned long loadFlags) const {
    bool loaded = false;
    return LoadRowData(data, field, key, loadFlags, loaded);
}

DBError DBCursor::LoadRowData(DBData& data, const DBField& field, const HBAbstractKey& key, unsigned long loadFlags,
                              bool& loaded) const {
    // Turns true just before data is loaded, so the caller can tell an error met while loading a
    // value from a refusal or a missing record met earlier.
    loaded = false;
    const DBTableProxy* proxy = GetTableProxy();
    if (!proxy) return DBError::kTableMissing;
    return LoadRowData(*proxy, data, field, key, loadFlags, loaded);
}

DBError DBCursor::LoadRowData(const DBTableProxy& table, DBData& data, const DBField& field, const HBAbstractKey& key,
                              unsigned long loadFlags, bool& loaded, bool fullAccess) const {
    loaded = false;
    const DBTableProxy* proxy = &table;
    const DBFileUser& fileUser = proxy->GetFileUser();
    // Comes before any position is used, so that the value read is the one left by calculations
    // still pending.
    PendingCalculations::BringCurrent(&fileUser);
    const HBSerialKey<5>& base = proxy->GetTableKey();
    const DBDataType type = field.GetDataType();
    // A global field has one value for the table, read from a position of its own. It needs no
    // current record, and the record's access is not tested.
    if (field.IsGlobal()) {
        HBPosition globals;
        if (DBError error = proxy->GetGlobalRowPos(globals); error != 0) return error;
        loaded = true;
        return data.Load(fileUser, globals, key, type, loadFlags, base);
    }
    if (!fullAccess && !IsReadable()) return GetReadAccess();
    if (!mEntryCache) mEntryCache = std::make_unique<HBEntryCache>();
    // The anchored position is reused only when the cursor has not moved, the table's change count
    // is the one noted, and the file it lies in is unchanged.
    if (HBPosition* row = mRowPosIsCurrent && mTableDirtyCount == proxy->GetChangeCount() && RowPosFileUnchanged()
                              ? GetRowPos()
                              : nullptr) {
        loaded = true;
        // A failure here is not reported: the record is anchored afresh below and loaded once
        // more, and the error of that second try counts.
        if (data.Load(fileUser, *row, key, type, loadFlags, base, mEntryCache.get()) == 0) return 0;
    }
    if (DBError error = SetupRowPos(true, false); error != 0) return error;
    HBPosition* position = GetRowPos();
    if (!position) return DBError::kRecordMissing;
    loaded = true;
    return data.Load(fileUser, *position, key, type, loadFlags, base, mEntryCache.get());
}

DBError DBCursor::GetReadableRowPos(HBPosition& position) const {
    if (const DBTableProxy* proxy = GetTableProxy()) PendingCalculations::BringCurrent(&proxy->GetFileUser());
    DBError error = GetReadAccess();
    if (error != 0) return error;
    const HBPosition* row = GetRowPos();
    if (!row) return DBError::kRecordMissing;
    // Handed out as a copy, so the caller can move it without disturbing the cursor's own
    // position.
    position = *row;
    return 0;
}

DBError DBCursor::HasRowEntry(const HBAbstractKey& key, bool& present) const {
    present = false;
    if (const DBTableProxy* proxy = GetTableProxy()) PendingCalculations::BringCurrent(&proxy->GetFileUser());
    if (DBError error = GetReadAccess(); error != 0) return error;
    HBPosition* row = GetRowPos();
    if (!row) return DBError::kRecordMissing;
    if (!mEntryCache) mEntryCache = std::make_unique<HBEntryCache>();
    const unsigned char* bytes = nullptr;
    uint32_t length = 0;
    const int seen = mEntryCache->View(*row, key, bytes, length);
    // The cache can answer present or absent by itself. Only kAsk, when it cannot tell, leads to a
    // search of the file.
    if (seen != HBEntryCache::kAsk) {
        present = seen != HBPosition::kNoEntry;
        return 0;
    }
    // Asked of a copy: the record's own position keeps its place.
    HBPosition position(*row);
    present = position.Get(key) != HBPosition::kNoEntry;
    return 0;
}

void DBCursor::SizeLookAheadToReads() const {
    if (!mEntryCache) mEntryCache = std::make_unique<HBEntryCache>();
    mEntryCache->SizeLookAheadToReads(true);
}

bool DBCursor::IsEmpty() const {
    HBPosition position;
    // A record that cannot be read is reported as not empty, so false does not prove that it holds
    // data.
    if (GetReadableRowPos(position) != 0) return false;
    position.GetBegin();
    HBKey<255> key;
    uint32_t size = 0;
    unsigned char byte = 0;
    // One byte of buffer is enough, because only the existence of a first entry matters and not
    // its content.
    return position.GetNext(key, &byte, size, 1) == HBPosition::kNoEntry;
}

HBSerialKey<9> DBCursor::GetModCount() const {
    HBPosition position;
    // A cursor that has not read its record yet anchors it first, rather than answer
    // unknown for a record it can read.
    if (SetupRowPos(true, false) != 0 || GetReadableRowPos(position) != 0) return DBRow::MakeKey(KNull);
    HBSerialKey<9> count;
    // KBegin says that the record was read and has no count yet, while KNull says that the count
    // could not be learned.
    if (position.Get(KModCount, count, 10) == HBPosition::kNoEntry) return DBRow::MakeKey(KBegin);
    // A damaged count tells nothing: it reads as unknown.
    if (!count.IsValidSerialKey()) return DBRow::MakeKey(KNull);
    return count;
}

bool DBCursor::IncrementModCount() const {
    if (SetupRowPos(false, true) != 0) return false;
    HBPosition* position = GetRowPos();
    if (!position) return false;
    // Read and written in one search of the record.
    DBModCountIncrement step;
    const bool done = position->Transform(KModCount, step);
    // When the step was called, its outcome is final. Otherwise the count is read and written
    // separately below.
    if (step.Asked()) return done && step.Incremented();
    HBSerialKey<9> count;
    // A missing or damaged count starts again from KBegin and is then raised by one, so the record
    // ends up with a valid count.
    if (position->Get(KModCount, count, 10) == HBPosition::kNoEntry || !count.IsValidSerialKey()) count = KBegin;
    return count.IncrementSerialKey(1) && position->Put(KModCount, count);
}

DBError DBCursor::CopyRowData(DBTransaction& transaction, const DBCursor& source) {
    // Records of different base tables are not copied, and this returns 0 like a successful copy.
    if (!mRowSet || !source.mRowSet || !mRowSet->IsSameBaseTable(source.mRowSet)) return 0;
    // The copy takes the source whole, and replaces what this record was to become.
    if (const DBTableProxy* proxy = GetTableProxy()) PendingCalculations::BringCurrent(&proxy->GetFileUser());
    DBError error = source.SetupRowPos(true, false);
    // Each later step runs only while error is 0, so the first failure is the one returned.
    if (error == 0) error = SetupRowPos(false, false);
    HBPosition* from = source.GetRowPos();
    HBPosition* to = GetRowPos();
    if (error == 0 && (!from || !to)) error = DBError::kRecordMissing;
    if (error == 0 && !to->CopyFrom(*from, KNull, KNull, 0, nullptr)) error = DBError::kFileIOError;
    const DBTableProxy* proxy = GetTableProxy();
    RefCountedObjPtr<DBFieldCatalog> catalog;
    if (error == 0 && proxy) catalog = proxy->GetFileUser().GetFieldCatalog(proxy->GetTableKey());
    if (error == 0 && catalog && !IsFindRequest() && catalog->HasUnmodifiableField()) {
        // Read-only fields of an external table are not copied into a new record.
        HBPosition walk(*to);
        walk.GetBegin();
        HBKey<255> key;
        uint32_t size = 0;
        unsigned char byte = 0;
        // Ends at the KModCount entry or at the end of the record, whichever comes first. The
        // deletions go through the separate position to, so the walk keeps its own place.
        while (walk.GetNext(key, &byte, size, 1) != HBPosition::kNoEntry && key != KModCount) {
            DBFieldSpec spec;
            spec.Set(key);
            DBField field(proxy->GetFileUser(), proxy->GetTableKey(), spec.GetFieldKey());
            if ((field.GetOptions() & 0x00000800) != 0 && !to->Delete(key)) {
                error = DBError::kFileIOError;
                break;
            }
        }
    }
    if (error == 0 && catalog && proxy && catalog->Test(2))
        error = proxy->UpdateLibraryRefs(transaction, *to, *to, 1, *GetUtilityBuffer());
    // Done even after an error, since part of the copy may already be written.
    mRowSet->SetSummariesStale(true);
    return error;
}

void DBCursor::DeleteRowData() const {
    const DBFileUser* fileUser = TableFileUser(*this);
    HBFile* temp = fileUser ? fileUser->GetTempFile() : nullptr;
    if (temp) {
        HBPosition root;
        // Removes the node at the record's key path in the temporary file; nothing is deleted from
        // the table's own file here. Without a temporary file only the related sets are flushed.
        if (root.SetAnchorToRoot(temp)) root.Delete(GetKeyPath());
    }
    DBRelatedSet::Flush(*this, false);
}

DBData* DBCursor::GetUtilityBuffer() const {
    // Made on first use and owned by the cursor. There is one per cursor, so its content lasts
    // only until the next use.
    if (!mUtilityBuffer) mUtilityBuffer = std::make_unique<DBData>();
    return mUtilityBuffer.get();
}

// ---- table occurrence ----

bool DBCursor::SetTableAlias(const DBFileUser& fileUser, const HBSerialKey<5>& occurrence) const {
    const DBTableProxy* proxy = fileUser.GetTableProxy(occurrence);
    // Only an occurrence of the table the cursor already reads is accepted. Any other leaves the
    // current occurrence and the read context as they were.
    if (!proxy || proxy != GetTableProxy()) return false;
    mTableAliasFile = &fileUser;
    mTableAliasKey = occurrence;
    DropReadContext();
    return true;
}

bool DBCursor::IsSameTableAlias(const DBFieldSpec& spec) const {
    if (spec.GetTableKey() == mTableAliasKey) return true;
    return mRowSet && spec.GetTableKey() == mRowSet->GetBaseTableKey();
}

bool DBCursor::IsSameTableAlias(const DBFieldSpec& spec, const DBField& field) const {
    return IsSameTableAlias(GetTableProxy(), spec, field);
}

bool DBCursor::IsSameTableAlias(const DBTableProxy* proxy, const DBFieldSpec& spec, const DBField& field) const {
    if (!proxy) return false;
    const DBFieldCatalog& catalog = field.GetFieldCatalog();
    // The same table key in another file is another table, so the file user has to match too.
    if (!SameKey(catalog.GetTableKey(), proxy->GetTableKey()) || &catalog.GetFileUser() != &proxy->GetFileUser())
        return false;
    if (SameKey(spec.GetTableKey(), mTableAliasKey)) return true;
    // Two different occurrences still match when at least one is no alias. Only two distinct
    // aliases of the table are kept apart, as they may stand on different records.
    return !DBTableAlias::IsTableAlias(spec.GetTableKey()) || !DBTableAlias::IsTableAlias(mTableAliasKey);
}

void DBCursor::FindRecordReadContext() const {
    // After a move within the same set the context is usually still right, so it is confirmed by
    // comparing pointers and built again only when the proxy or its file user differs.
    if (mReadContext.valid) {
        // Moved: the proxy the set answers now, when it is the one found before, of the same
        // file user, has the same table key; the occurrence is unchanged since.
        const DBTableProxy* proxy = GetTableProxy();
        if (proxy && proxy == mReadContext.proxy && &proxy->GetFileUser() == mReadContext.fileUser) {
            mReadContext.moved = false;
            return;
        }
    }
    RecordReadContext context;
    // Proxies stay with their file user until it closes: the pointers outlive the record.
    context.proxy = GetTableProxy();
    if (context.proxy) {
        context.fileUser = &context.proxy->GetFileUser();
        context.proxyTable = &context.proxy->GetTableKey();
    } else {
        context.fileUser = mRowSet ? mRowSet->GetFileUser() : nullptr;
    }
    // Worked out once for the context, so that the test made for each field read need not repeat
    // it.
    context.occurrenceIsAlias = DBTableAlias::IsTableAlias(mTableAliasKey);
    context.valid = true;
    mReadContext = context;
}

bool DBCursor::IsSameTableAlias(const RecordReadContext& context, const DBFieldSpec& spec,
                                const DBField& field) const {
    // Gives the answer of the test by proxy and field above, using the parts prepared in the
    // context.
    if (!context.proxy || !field.IsOfProxyTable(context.proxy, context.fileUser, *context.proxyTable)) return false;
    // A cursor whose occurrence is no alias reads every field of its table, whichever
    // occurrence the field is asked through.
    if (!context.occurrenceIsAlias) return true;
    return SameKey(spec.GetTableKey(), mTableAliasKey) || !DBTableAlias::IsTableAlias(spec.GetTableKey());
}

const DBCursor& DBCursor::Choose(const DBCursor& cursor, const DBCursor* other, const HBSerialKey<5>& occurrence) {
    if (!other) return cursor;
    // A direct match decides first, and the other cursor wins when both stand on the asked
    // occurrence.
    if (occurrence == other->mTableAliasKey) return *other;
    if (occurrence == cursor.mTableAliasKey) return cursor;
    // The other cursor is the better context when the occurrence lies on another branch
    // of the relationship graph, seen from the other cursor, than the cursor's own
    // occurrence: the first relationships of the two paths from it differ.
    const DBFileUser* fileUser = cursor.mTableAliasFile;
    const DBTableAliasCatalog* occurrences = fileUser ? fileUser->GetTableAliasCatalog() : nullptr;
    if (!occurrences) return cursor;
    HBKey<HBAbstractKey::kMaxLength> towardsCursor{std::in_place, 0}, towardsOccurrence{std::in_place, 0};
    // If the other cursor's occurrence reaches the cursor's through relationship 1 and the asked
    // one through relationship 2, the branches differ and the other cursor is chosen. If both
    // paths begin with relationship 1, or either path is not found, the cursor itself stays the
    // context.
    if (occurrences->GetNextRelation(other->mTableAliasKey, cursor.mTableAliasKey, towardsCursor) &&
        occurrences->GetNextRelation(other->mTableAliasKey, occurrence, towardsOccurrence) &&
        towardsCursor != towardsOccurrence)
        return *other;
    return cursor;
}

bool DBCursor::GetRelatedSet(DBRelatedSetPtr& set) const {
    DBRelatedSet* related = mRowSet ? mRowSet->AsRelatedSet() : nullptr;
    // On false, set is left as the caller passed it.
    if (!related) return false;
    set = related;
    return true;
}

}  // namespace Quarn
