#include "DBEngine/Sets/DBRecordSet.h"

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBSummary.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/Mutex.h"

namespace Quarn {

DBRecordSet::DBRecordSet(const DBFileUser& fileUser, const HBSerialKey<5>& tableKey, const DBTableProxy& proxy,
                         const HBAbstractKey& setKey, bool newKey, bool skipUnresolvedCheck)
    : DBRowSet(fileUser, tableKey, proxy, setKey, newKey, skipUnresolvedCheck) {}

std::unique_ptr<DBCursor> DBRecordSet::MakeCursor() const {
    // The cursor holds its own reference to the set.
    const DBRecordSetPtr self(const_cast<DBRecordSet*>(this));
    return std::make_unique<DBRecordCursor>(self, DBRow::MakeKey(KBegin));
}

void DBRecordSet::IncludeRow(const DBRow& row) {
    if (!IsMasterSet()) return;
    mSummariesStale = true;
    // A sorted set takes the row at the end of its order (placed at the next update).
    if (mOrder) mOrder->AddAtEnd(row);
    // The new row pushes the rows from its place on one further. Its place is counted only
    // when a cursor could stand past it: counting walks the whole list, and a new record
    // (the highest id) in a set in id order stands past every cursor.
    bool cursorPast = false;
    ForEachCursorDo([&](DBCursor& cursor) {
        const DBRow& at = cursor.GetRow();
        if (at.mOffset > 0 && (mOrder || !(at.mKey < row.mKey))) cursorPast = true;
    });
    if (!cursorPast) return;
    DBRow place(row.mKey, 0);
    CalcRowOffset(place, false);
    ResetCursorOffsets(place.mOffset > 0 ? place.mOffset - 1 : 0LL);
}

void DBRecordSet::IncludeRows(const DBRidList& rids, DBRidListIter&) {
    if (!IsMasterSet()) return;
    mSummariesStale = true;
    if (mOrder) mOrder->AddAtEnd(rids);
    ResetCursorOffsets(0LL);
}

void DBRecordSet::PruneRow(const DBRow& row) {
    const bool all = row.mKey == KAll;
    long long offset = 0;
    if (!all) {
        DBRow place(row.mKey, 0);
        CalcRowOffset(place, false);
        offset = place.mOffset;
    }
    if (IsMasterSet()) {
        // The master list is the proxy's: while it is not loaded nothing was shown.
        const DBAbstractRidList* master = mTableProxy ? mTableProxy->GetMasterRecList() : nullptr;
        if (!master) return;
        if (all) {
            if (DBAbstractRidList* list = GetEditableRowIdList()) list->Clear();
        } else if (!master->IsSet(row.mKey)) {
            return;
        }
    } else {
        DBAbstractRidList* own = GetEditableRowIdList();
        if (!own) return;
        if (all)
            own->Clear();
        else if (!own->Remove(row.mKey))
            return;
    }
    mSummariesStale = true;
    if (mOrder) {
        const DBAbstractRidList* rows = GetRowIdList();
        if (all || !rows || rows->IsClear() || (IsMasterSet() && rows->HasOneRid() && rows->IsSet(row.mKey)))
            ClearOrder(false);
        else
            DeleteFromOrder(row, true);
    }
    // The cursors past the row move up by one.
    ResetCursorOffsets(offset);
}

void DBRecordSet::PruneRows(const DBRidList& rids) {
    const DBAbstractRidList* rows = GetRowIdList();
    const long long count = rows ? rows->GetCount() : 0;
    if (!IsMasterSet()) {
        DBAbstractRidList* own = GetEditableRowIdList();
        if (!own) return;
        const long long before = own->GetCount();
        own->PruneRids(rids);
        if (own->GetCount() == before) return;
    }
    // A sorted set reconciles its tree for a bulk deletion (counted before the ids left
    // the list) and deletes the rows one by one otherwise.
    if (mOrder) {
        rows = GetRowIdList();
        if (!rows || rows->IsClear()) {
            ClearOrder(false);
        } else if (IsBulkDeletion(rids.GetCount(), count)) {
            mOrder->Reconcile(false, nullptr);
        } else {
            HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
            while (rids.NextAfter(rid, rid)) DeleteFromOrder(DBRow(rid, 0), true);
        }
    }
    ResetCursorOffsets(0LL);
    mSummariesStale = true;
}

void DBRecordSet::FilterRows() {
    if (!IsMasterSet()) {
        const DBAbstractRidList* master = mTableProxy ? mTableProxy->GetMasterRecList() : nullptr;
        DBAbstractRidList* own = GetEditableRowIdList();
        if (master && own) own->AndRids(*master);
    }
    DBRowSet::FilterRows();
}

void DBRecordSet::FlushSummary(const HBSerialKey<9>* rid, const HBSerialKey<5>* field) {
    if (mSummariesStale) return;
    if (!IsMasterSet() && rid && !HasRow(*rid)) return;
    if (field)
        DBSummary::Flush(*this, *field);
    else
        mSummariesStale = true;
}

void DBRecordSet::FlushSummaries(const DBRidList&, DBRidListIter& iter) {
    if (mSummariesStale) return;
    if (IsMasterSet()) {
        mSummariesStale = true;
        return;
    }
    iter.GetBegin();
    HBSerialKey<9> rid;
    while (iter.NextRid(rid)) {
        if (HasRow(rid)) {
            mSummariesStale = true;
            return;
        }
    }
}

// ---- DBRecordSetPtr ----

DBError DBRecordSetPtr::Reset(const DBFileUser& fileUser, const HBSerialKey<5>& table, const DBTableProxy& proxy) {
    HBKey<64> setKey{std::in_place, 0};
    setKey.Concat(table, KList, KAll);
    const DBError status = proxy.GetStatus();
    Set(nullptr);
    // The set is shared: what this call does to it is done under the proxy's lock.
    MutexHolder hold(proxy.GetRowSetLock());
    DBRowSet* set = proxy.FindRowSet(fileUser, setKey);
    if (!set) {
        set = new DBRecordSet(fileUser, table, proxy, setKey, false, false);
        proxy.AddRowSet(set);
    }
    Set(set);
    set->TakeStatus(status);
    return set->GetError();
}

DBError DBRecordSetPtr::Reset(const DBFileUser& fileUser, const HBSerialKey<5>& table) {
    DBTableProxy* proxy = fileUser.GetTableProxy(table);
    if (!proxy) {
        Set(nullptr);
        return DBError::kTableMissing;
    }
    return Reset(fileUser, table, *proxy);
}

}  // namespace Quarn
