// The row set's side of sorting: the order asked for, building and dropping the sort tree,
// taking a stored order up again, the three order states, and the idle update that merges
// collected changes while the cursors follow their rows.

#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "DBEngine/Sets/DBSortTree.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace Quarn {

namespace {

constexpr uint32_t kChangeAdd = 0x100;
constexpr uint32_t kChangeModify = 0x200;

// The cursors of a set during an idle update: copied out of the cursor list, so that the
// list's lock is not held while the tree changes.
class DBCursorReorder {
public:
    explicit DBCursorReorder(size_t cursors) { mCursors.reserve(cursors); }
    void Append(DBCursor& cursor) { mCursors.push_back(&cursor); }
    const std::vector<DBCursor*>& Cursors() const { return mCursors; }

private:
    std::vector<DBCursor*> mCursors;
};

}  // namespace

DBSortTree* DBRowSet::GetSortTree() const { return dynamic_cast<DBSortTree*>(mOrder.get()); }

void DBRowSet::MakeSortTree() {
    if (!mOrder && mError == 0 && mPosition.IsValid()) mOrder = std::make_unique<DBSortTree>(mPosition, KSorted, *this);
}

void DBRowSet::SetRowOrder(RowOrder order) {
    mRowOrder = order;
    if (mError != 0) return;
    const unsigned char byte = order;
    mPosition.Put(KStatus, &byte, 1);
}

void DBRowSet::DeleteFromOrder(const DBRow& row, bool force) {
    if (!mOrder) return;
    DBRow gone(row.mKey, 0, row.mPath);
    mOrder->InternalDelete(gone, force);
}

void DBRowSet::ClearOrder(bool resetRows) {
    mRowOrder = kUnsorted;
    if (mOrder) {
        if (DBSortSummaries* summaries = DBSortSummaries::Get())
            summaries->FlushSubSummaries(*this, mOrder->GetTreePosition(), nullptr);
        mOrder.reset();
        SetRowOrder(kUnsorted);
        if (mError == 0) {
            mPosition.Delete(KSorted);
            // A later order starts without the work this one had pending.
            mPosition.Delete(KDeferred);
            mPosition.Delete(KFlags);
        }
        ResetCursorOffsets(true);
    } else if (resetRows) {
        ResetCursorOffsets(true);
    }
    // A table of an external source fetches rows anew in the new order.
    if (const DBTableProxy* proxy = GetTableProxy(); proxy && proxy->GetForeignDataSource())
        ForEachCursorDo([](DBCursor& cursor) { cursor.ClearCachedAccess(); });
}

void DBRowSet::ReloadMetaTree(const DBSortSpec* sortSpec, bool resetRows) {
    ClearOrder(resetRows);
    if (sortSpec) {
        *mSortSpec = *sortSpec;
        mRowOrder = kSorted;
        MakeSortTree();
        return;
    }
    // Most sets keep no order: the stream is not opened to find that out.
    if (mError != 0 || mPosition.Get(KSortOrder) == HBPosition::kNoEntry || !mSortSpec->Read(mPosition, KSortOrder))
        return;
    unsigned char status = 0;
    uint32_t size = 0;
    if (mPosition.Get(KStatus, &status, size, 1) != HBPosition::kValue || size != 1) return;
    if (status != kSorted && status != kPartlySorted) return;
    if (mSortSpec->mVector.empty()) return;
    mRowOrder = RowOrder(status);
    MakeSortTree();
    // A stored state without its tree (a build that never finished) is no order.
    if (!mOrder || (mOrder->IsEmpty() && GetRowCount() > 0)) {
        mOrder.reset();
        mRowOrder = kUnsorted;
    }
}

DBError DBRowSet::Sort(const DBSortSpec& sortSpec, bool build) {
    *mSortSpec = sortSpec;
    if (mError == 0) mSortSpec->Write(mPosition, KSortOrder);
    if (mSortSpec->mVector.empty() || uint16_t(mSortSpec->mVector.size()) == 0 || !build) {
        ClearOrder(true);
        return 0;
    }
    MakeSortTree();
    if (!mOrder) return mError != 0 ? mError : DBError(kSetUnavailable);
    return Resort(true);
}

DBError DBRowSet::Resort(bool full) {
    DBError error = 0;
    if (mOrder) {
        SetRowOrder(kSorted);
        if (!full) {
            error = mOrder->Reconcile(true, nullptr);
        } else {
            if (const DBTableProxy* proxy = GetTableProxy(); proxy && proxy->GetForeignDataSource())
                ForEachCursorDo([](DBCursor& cursor) { cursor.ClearCachedAccess(); });
            if (DBSortSummaries* summaries = DBSortSummaries::Get())
                summaries->FlushSubSummaries(*this, mOrder->GetTreePosition(), nullptr);
            mOrder->Clear();
            error = mOrder->AddAll(130, nullptr);
        }
        if (error != 0) ClearOrder(true);
    }
    ResetCursorOffsets(true);
    return error;
}

bool DBRowSet::UpdateOrder() {
    DBSortTree* tree = GetSortTree();
    if (mRowOrder != kSorted || !tree) return false;
    if (tree->GetUpdateFlags() & DBSortTree::kFullResort) {
        Resort(false);
        return true;
    }
    if (tree->HasReorderList()) {
        DBCursorReorder reorder(size_t(mCursors.AtomicCountOfItems()));
        ForEachCursorDo([&reorder](DBCursor& cursor) { reorder.Append(cursor); });
        DBRidList& list = *tree->GetReorderList();
        DBMetaTree& order = *mOrder;
        // The rows the cursors stand on are placed again first, so that what is on screen
        // lands in its new place; the other cursors forget their offsets.
        for (DBCursor* cursor : reorder.Cursors()) {
            const HBSerialKey<9> rid = cursor->GetRowKey();
            if (rid != KBegin && rid != KEnd && list.IsSet(rid)) {
                list.Remove(rid);
                DBRow row(cursor->GetRow());
                order.InternalDelete(row, false);
                order.Add(DBRow(rid, 0));
                cursor->ResetRow();
            } else {
                cursor->ResetOffset(0);
            }
        }
        if (const DBAbstractRidList* rows = GetRowIdList()) list.AndRids(*rows);
        else list.Clear();
        if (tree->Reconcile(true, &list) != 0) ClearOrder(true);
        return true;
    }
    if (tree->GetUpdateFlags() & DBSortTree::kSummaryResort) {
        tree->SummarySort(nullptr, true);
        ResetCursorOffsets(true);
        return true;
    }
    return false;
}

bool DBRowSet::AdjustOrder(uint32_t changes, const HBSerialKey<5>& table, const HBSerialKey<9>* rid,
                           const DBAbstractRidList* rids, const DBFieldSpec* field) {
    if (mRowOrder != kSorted || !(changes & (kChangeAdd | kChangeModify))) return false;
    if (field) {
        if (!mSortSpec->HasField(DBFieldSpec(table, field->GetFieldKey(), 1))) return false;
    } else if (table != mTableKey && !mSortSpec->HasTable(table)) {
        return false;
    }
    DBSortTree* tree = GetSortTree();
    if (!tree) return true;
    if (mSortSpec->IsMaintained()) return tree->AdjustOrder(table, rid, rids, field);
    if ((table == mTableKey || table == GetBaseTableKey()) && rid && !HasRow(*rid)) return false;
    SetRowOrder(kPartlySorted);
    return true;
}

void DBRowSet::FilterRows() {
    if (DBSortTree* tree = GetSortTree()) {
        if (mSortSpec->IsMaintained())
            tree->SetUpdateFlags(DBSortTree::kFullResort);
        else if (mRowOrder == kSorted)
            SetRowOrder(kPartlySorted);
        tree->Reconcile(false, nullptr);
    }
    mSummariesStale = true;
    ResetCursorOffsets(0LL);
}

}  // namespace Quarn
