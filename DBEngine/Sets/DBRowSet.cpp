#include "DBEngine/Sets/DBRowSet.h"

#include <atomic>

#include "DBEngine/Cursors/DBCursor.h"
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

DBRowSet::DBRowSet(const DBFileUser* fileUser, const HBSerialKey<5>& tableKey, DBError error)
    : mFileUser(fileUser), mTableKey(tableKey), mError(error) {}

DBRowSet::~DBRowSet() = default;

DBTableProxy* DBRowSet::GetTableProxy() const { return mFileUser ? mFileUser->GetTableProxy(mTableKey) : nullptr; }

HBSerialKey<5> DBRowSet::GetBaseTableKey() const {
    if (const DBTableProxy* proxy = GetTableProxy()) return proxy->GetTableKey();
    HBSerialKey<5> unknown;
    unknown = KUnknown;
    return unknown;
}

void DBRowSet::GetRowBinPath(const DBRow&, unsigned short, HBKey<255>& path) const { path = KBegin; }

bool DBRowSet::GoToBeginningOfLevel(DBRow&, unsigned short) const { return false; }

bool DBRowSet::IsSameBaseTable(const DBRowSetPtr& other) const {
    if (!other) return false;
    const DBTableProxy* mine = GetTableProxy();
    const DBTableProxy* theirs = other->GetTableProxy();
    if (!mine || !theirs) return false;
    return mine == theirs ||
           (&mine->GetFileUser() == &theirs->GetFileUser() && mine->GetTableKey() == theirs->GetTableKey());
}

void DBRowSet::AddCursor(DBCursor& cursor) { mCursors.AtomicAddItem(&cursor); }

void DBRowSet::RemoveCursor(DBCursor& cursor) { mCursors.AtomicRemoveItem(&cursor); }

void DBRowSet::ForEachCursorDo(const std::function<void(DBCursor&)>& action) const {
    for (LockableListLoop<DBCursor> loop(mCursors); !loop.Done(); loop.Advance()) action(*loop.Current());
}

void DBRowSet::ResetCursorOffsets(const long long& offset) const {
    ForEachCursorDo([&offset](DBCursor& cursor) { cursor.ResetOffset(offset); });
}

// ---- related and record sets ----

// No related sets are cached yet, so there is nothing to drop.
void DBRelatedSet::Flush(const DBCursor&, bool) {}

// No related set can be made yet, so none is cached to drop.
void DBRelatedSet::Flush(const DBFileUser&, const HBPosition&, const HBAbstractKey&, const HBSerialKey<9>*, bool) {}

DBError DBRowSet::AddRow(const DBRow&, const DBRow&) { return kSetUnavailable; }

DBError DBRelatedSet::GetRelation(const DBRelationshipGraph*& graph, HBSerialKey<5>&, bool&) const {
    graph = nullptr;
    return kSetUnavailable;
}

namespace {
std::atomic<DBRelatedSetMaker*> sRelatedSetMaker{nullptr};
}

DBRelatedSetMaker* DBRelatedSetMaker::Install(DBRelatedSetMaker* maker) { return sRelatedSetMaker.exchange(maker); }

DBRelatedSetMaker* DBRelatedSetMaker::Get() { return sRelatedSetMaker.load(); }

DBError DBRelatedSetPtr::Reset(const DBCursor& cursor, const HBSerialKey<5>& occurrence, const DBSortSpec* sort,
                               const DBCalcFormula* filter, short options) {
    Set(nullptr);
    DBRelatedSetMaker* maker = DBRelatedSetMaker::Get();
    if (!maker) return DBRowSet::kSetUnavailable;
    const DBError error = maker->Make(cursor, occurrence, sort, filter, options, *this);
    // A maker that answers success makes a set.
    if (error == 0 && !Get()) return DBRowSet::kSetUnavailable;
    return error;
}

DBError DBRecordSetPtr::Reset(const DBFileUser&, const HBSerialKey<5>&) {
    Set(nullptr);
    return DBRowSet::kSetUnavailable;
}

DBError DBResultSetPtr::Reset(const DBFileUser& fileUser, const HBSerialKey<5>& table, const HBSerialKey<5>& setKey,
                              DBRidList* rows, bool followAll) {
    Set(nullptr);
    const DBTableProxy* proxy = fileUser.GetTableProxy(table);
    if (!proxy) return DBError::kTableMissing;
    RefCountedObjPtr<DBResultSet> set;
    const DBError error = proxy->GetResultSet(fileUser, table, setKey, rows, followAll, set);
    if (error == 0) Set(set.Get());
    return error;
}

}  // namespace Quarn
