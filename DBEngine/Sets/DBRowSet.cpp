#include "DBEngine/Sets/DBRowSet.h"

#include <atomic>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "DBEngine/Sets/DBSortTree.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace Quarn {

// ---- DBRow ----

DBRow::DBRow() { mKey = KBegin; }

DBRow::DBRow(const HBSerialKey<9>& key, const long long& offset) : mKey(key), mOffset(offset) {}

DBRow::DBRow(const HBSerialKey<9>& key, const long long& offset, const DBMetaTree::Path& path)
    : mKey(key), mOffset(offset), mPath(path) {}

void DBRow::SetKey(const HBSerialKey<9>& key, long long offset) {
    mKey = key;
    mOffset = offset;
    mPath.Free();
}

// ---- DBRowSet ----

namespace {

// Appended to the set keys of sets made for a table that is not known, so that no two of
// them share a key.
std::atomic<uint64_t> sUnresolvedSetCount{0};

}  // namespace

DBRowSet::DBRowSet(const DBFileUser* fileUser, const HBSerialKey<5>& tableKey, DBError error)
    : mFileUser(fileUser), mTableKey(tableKey), mError(error), mSortSpec(std::make_unique<DBSortSpec>()) {}

DBRowSet::DBRowSet(const DBFileUser& fileUser, const HBSerialKey<5>& tableKey, const DBTableProxy& proxy,
                   const HBAbstractKey& setKey, bool newKey, bool skipUnresolvedCheck)
    : mFileUser(&fileUser),
      mTableKey(tableKey),
      mError(0),
      mTableProxy(const_cast<DBTableProxy*>(&proxy)),
      mSortSpec(std::make_unique<DBSortSpec>()) {
    HoldProxyFileUser(proxy);
    mSetKey = setKey;
    if (!skipUnresolvedCheck && proxy.GetTableKey() == KUnknown) {
        if (newKey) mSetKey.Append(HBSerialKey<9>(++sUnresolvedSetCount));
        // Gone from a reachable file, or never an occurrence of it: the table is missing;
        // otherwise the file cannot be reached to tell.
        const DBTableAliasCatalog* occurrences = fileUser.GetTableAliasCatalog();
        const bool known = occurrences && occurrences->MemberExists(mTableKey);
        mError = proxy.GetFileUser().IsOpen() || !known ? DBError::kTableMissing : DBError::kFileMissing;
        return;
    }
    HBFile* temp = fileUser.GetTempFile();
    HBPosition root;
    if (!temp || !root.SetAnchorToRoot(temp)) {
        mError = DBRidList::kNoStorage;
        return;
    }
    if (newKey) {
        // The next serial number below the key that names no entry yet.
        HBPosition anchor;
        anchor.SetAnchor(root, mSetKey);
        if (!anchor.IsValid()) {
            mError = DBRidList::kNoStorage;
            return;
        }
        // The counter fits a list key; one that does not, or is no serial key, is damaged
        // and counting starts again (taken keys are passed over).
        HBSerialKey<5> serial{std::in_place, 0};  // counts as 0
        HBSerialKey<5> stored{std::in_place, 0};
        if (anchor.Get(KSerNum, stored, 6) == HBPosition::kValue && stored.IsValidSerialKey()) serial = stored;
        bool restarted = false;
        do {
            if (!serial.IncrementSerialKey(1)) {
                if (restarted) {
                    mError = DBRidList::kNoStorage;
                    return;
                }
                restarted = true;
                serial = HBSerialKey<5>(1);
            }
        } while (anchor.Get(serial) != HBPosition::kNoEntry);
        if (!anchor.Put(KSerNum, serial) || !mSetKey.Append(serial)) {
            mError = DBRidList::kNoStorage;
            return;
        }
    }
    if (!AnchorPosition()) mError = DBRidList::kNoStorage;
}

DBRowSet::~DBRowSet() {
    // The tree refers to the set; it goes first.
    mOrder.reset();
}

bool DBRowSet::AnchorPosition() {
    HBFile* temp = mFileUser ? mFileUser->GetTempFile() : nullptr;
    HBPosition root;
    if (!temp || !root.SetAnchorToRoot(temp)) return false;
    mPosition.SetAnchor(root, mSetKey);
    return mPosition.IsValid();
}

int DBRowSet::RemoveReference() {
    if (!mTableProxy) return RefCountedObj::RemoveReference();
    // Finding a set and taking a reference happen under the same lock, so the set is gone
    // from the proxy before anyone could find it again.
    ReentrantMutex& lock = mTableProxy->GetRowSetLock();
    lock.Grab();
    const int count = AtomicCount32Dec(mRefCount);
    if (count == 0 && AtomicBool32Clear(mAutoDelete)) {
        mTableProxy->RemoveRowSet(this);
        delete this;
    }
    lock.Release();
    return count;
}

DBTableProxy* DBRowSet::GetTableProxy() const {
    if (mTableProxy) return mTableProxy;
    return mFileUser ? mFileUser->GetTableProxy(mTableKey) : nullptr;
}

HBSerialKey<5> DBRowSet::GetBaseTableKey() const {
    if (const DBTableProxy* proxy = GetTableProxy()) return proxy->GetTableKey();
    HBSerialKey<5> unknown;
    unknown = KUnknown;
    return unknown;
}

void DBRowSet::TakeStatus(DBError status) {
    if (mError == 0 && status != 0) mError = status;
}

const DBAbstractRidList* DBRowSet::GetRowIdList() const {
    return mTableProxy ? mTableProxy->GetMasterRecList() : nullptr;
}

DBAbstractRidList* DBRowSet::GetEditableRowIdList() {
    // The proxy owns its master record list and hands it out for reading; the master set
    // is the one that changes it.
    return mTableProxy ? const_cast<DBAbstractRidList*>(mTableProxy->GetMasterRecList()) : nullptr;
}

long long DBRowSet::GetRowCount() const {
    const DBAbstractRidList* list = GetRowIdList();
    return list ? list->GetCount() : 0;
}

bool DBRowSet::HasRow(const HBSerialKey<9>& rid) const {
    const DBAbstractRidList* list = GetRowIdList();
    return list && list->IsSet(rid);
}

bool DBRowSet::CalcRowKey(const long long& offset, DBRow& row, bool ignoreSort) const {
    if (mOrder && !ignoreSort) return mOrder->GetRowKeyAbsolute(offset, row);
    const DBAbstractRidList* list = GetRowIdList();
    if (!list) {
        row.SetKey(DBRow::MakeKey(offset < 1 ? KBegin : KEnd));
        return false;
    }
    return list->GetRidAbsolute(offset, row);
}

long long DBRowSet::CalcRowOffset(DBRow& row, bool ignoreSort) const {
    row.mOffset = 0;
    if (row.mKey == KBegin || row.mKey == KEnd) return 0;
    if (mOrder && !ignoreSort) {
        if (!mOrder->GetRowOffset(row)) row.mOffset = 0;
        return row.mOffset;
    }
    const DBAbstractRidList* list = GetRowIdList();
    if (!list || !list->GetRowOffset(row)) row.mOffset = 0;
    return row.mOffset;
}

bool DBRowSet::OffsetRowKey(const long long& delta, DBRow& row, bool ignoreSort) const {
    if (mOrder && !ignoreSort) return mOrder->GetRowKeyRelative(delta, row);
    const DBAbstractRidList* list = GetRowIdList();
    if (!list) {
        if (delta != 0) row.SetKey(DBRow::MakeKey(delta > 0 ? KEnd : KBegin));
        return false;
    }
    return list->GetRidRelative(delta, row);
}

std::unique_ptr<DBCursor> DBRowSet::MakeCursor() const { return nullptr; }

void DBRowSet::GetRowBinPath(const DBRow& row, unsigned short level, HBKey<255>& path) const {
    if (mOrder)
        mOrder->GetRowBinPath(row, level, path);
    else
        path = KBegin;
}

bool DBRowSet::GoToBeginningOfLevel(DBRow& row, unsigned short level) const {
    if (!mOrder) return false;
    row.mMaxLevel = level;
    return mOrder->GoToBeginningOfLevel(row);
}

bool DBRowSet::IsSameBaseTable(const DBRowSetPtr& other) const {
    if (!other) return false;
    const DBTableProxy* mine = GetTableProxy();
    const DBTableProxy* theirs = other->GetTableProxy();
    if (!mine || !theirs) return false;
    return mine == theirs ||
           (&mine->GetFileUser() == &theirs->GetFileUser() && mine->GetTableKey() == theirs->GetTableKey());
}

bool DBRowSet::HasAnyRowData() const {
    std::unique_ptr<DBCursor> cursor = MakeCursor();
    if (!cursor) return false;
    while (cursor->GetNext())
        if (!cursor->IsEmpty()) return true;
    return false;
}

void DBRowSet::AddCursor(DBCursor& cursor) { mCursors.AtomicAddItem(&cursor); }

void DBRowSet::RemoveCursor(DBCursor& cursor) { mCursors.AtomicRemoveItem(&cursor); }

void DBRowSet::ForEachCursorDo(const std::function<void(DBCursor&)>& action) const {
    for (LockableListLoop<DBCursor> loop(mCursors); !loop.Done(); loop.Advance()) action(*loop.Current());
}

void DBRowSet::ResetCursorOffsets(const long long& offset) const {
    ForEachCursorDo([&offset](DBCursor& cursor) { cursor.ResetOffset(offset); });
}

void DBRowSet::ResetCursorOffsets(bool resetRows) const {
    if (resetRows)
        ForEachCursorDo([](DBCursor& cursor) { cursor.ResetRow(); });
    else
        ResetCursorOffsets(0LL);
}

DBError DBRowSet::AddRow(const DBRow& row) {
    DBAbstractRidList* list = GetEditableRowIdList();
    if (!list) return kSetUnavailable;
    const DBError error = list->Add(row.mKey);
    if (error == 0 && mOrder) mOrder->AddAtEnd(row);
    return error;
}

DBError DBRowSet::AddRow(const DBRow& row, const DBRow& after) {
    DBAbstractRidList* list = GetEditableRowIdList();
    if (!list) return kSetUnavailable;
    const DBError error = list->Add(row.mKey);
    if (error != 0 || !mOrder) return error;
    if (after.mKey != KEnd) {
        mOrder->AddAt(row, after);
        ResetCursorOffsets(after.mOffset);
        return 0;
    }
    // At the end: in the bin of the row now last.
    DBRow last(after);
    if (mOrder->GetRowKeyRelative(-1, last))
        mOrder->AddAt(row, last);
    else
        mOrder->AddAtEnd(row);
    return 0;
}

bool DBRowSet::RemoveRow(const DBRow& row) {
    DBAbstractRidList* list = GetEditableRowIdList();
    if (!list) return false;
    // The row's offset, while it is still in the set: the cursors past it move up.
    DBRow place(row.mKey, 0);
    CalcRowOffset(place, false);
    if (!list->Remove(row.mKey)) return false;
    DeleteFromOrder(row, false);
    ResetCursorOffsets(place.mOffset);
    return true;
}

void DBRowSet::SetDefaultRowKey(const HBSerialKey<9>& rid) {
    if (mError == 0) mPosition.Put(KRowKey, rid);
}

void DBRowSet::GetDefaultRowKey(HBSerialKey<9>& rid) const {
    rid = KUnknown;
    if (mError != 0) return;
    HBSerialKey<9> stored{std::in_place, 0};
    if (mPosition.Get(KRowKey, stored, 10) == HBPosition::kValue && stored.IsValidSerialKey()) rid = stored;
}

void DBRowSet::FlushToDisk() const {
    // Stored summaries are written by their owner; the set's own list writes its cached
    // block.
    if (const DBSortTree* tree = GetSortTree()) tree->FlushReorderState();
    const DBAbstractRidList* list = GetRowIdList();
    if (list && list->LockedHasStorage()) list->FlushCache();
}

void DBRowSet::SaveSet(const HBPosition& target, const HBAbstractKey& key) const {
    HBPosition to(target);
    if (mError != 0) {
        to.Delete(key);
        return;
    }
    FlushToDisk();
    if (key.IsEmpty() || to.PutAnchor(target, key)) to.CopyFromAnchor(mPosition, 0);
}

void DBRowSet::LoadSet(const HBPosition& source, const HBAbstractKey& key, bool dropOrder) {
    if (mError != 0) return;
    // The tree reads its stored form when it is made: the old one goes first.
    mOrder.reset();
    HBPosition from(source);
    if (!key.IsEmpty() && !from.GetAnchor(source, key)) {
        // Nothing stored there: the set's stored form becomes empty.
        mPosition.DeleteBelow();
    } else {
        mPosition.CopyFromAnchor(from, 0);
    }
    AnchorPosition();
    if (dropOrder) {
        mPosition.Delete(KSortOrder);
        mPosition.Delete(KSorted);
        const unsigned char unsorted = kUnsorted;
        mPosition.Put(KStatus, &unsorted, 1);
    }
    ReloadMetaTree(nullptr, true);
}

void DBRowSet::HoldProxyFileUser(const DBTableProxy& proxy) {
    // A set of another file's table keeps that file user alive while it lives. A set of
    // the set's own file user does not: that file user owns the proxy and, through it, the
    // master record set, and a counted hold would keep it from ever going.
    DBFileUser* owner = const_cast<DBFileUser*>(&proxy.GetFileUser());
    mProxyFileUser = owner == mFileUser ? nullptr : owner;
}

void DBRowSet::ResetTableProxy(DBTableProxy& proxy) {
    mTableProxy = &proxy;
    HoldProxyFileUser(proxy);
    mError = proxy.GetStatus();
    {
        MutexHolder hold(proxy.GetRowSetLock());
        proxy.AddRowSet(this);
    }
    mSummariesStale = true;
    ClearOrder(true);
    ForEachCursorDo([](DBCursor& cursor) { cursor.Reset(); });
}

}  // namespace Quarn
