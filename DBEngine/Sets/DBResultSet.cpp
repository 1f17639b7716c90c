/*
 * Runs a found set in one of two states: following the table's master record list, or working on
 * its own id list. Finds, omissions, unions and inversions change the own list, and the KAll
 * marker in the stored form is written or deleted as the state switches. A change of rows marks
 * the summaries stale and drops the order or sorts again, since both rest on the old rows.
 * DBResultSetPtr::Reset shares one set per key through the table proxy, under that proxy's lock,
 * and the stored modification count tells it and LoadSet when the rows must be filtered again.
 */
#include "DBEngine/Sets/DBResultSet.h"

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Find/DBQuickFind.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

namespace {

// The progress task of a quick find.
constexpr long kQuickFindTask = 137;

// The key below the set key that holds the modification stamp of the set's table.
HBKey<16> ModifiedKey(const HBAbstractKey& table) {
    // The table key is part of the stamp's key, so a stamp stored for one table is not found when
    // the set asks for another's.
    HBKey<16> key{std::in_place, 0};
    key.Concat(KModified, table);
    return key;
}

}  // namespace

DBResultSet::DBResultSet(const DBFileUser& fileUser, const HBSerialKey<5>& tableKey, const DBTableProxy& proxy,
                         const HBAbstractKey& setKey, const HBAbstractKey& listKey, DBRidList* rows,
                         bool followAll)
    : DBRecordSet(fileUser, tableKey, proxy, setKey, listKey.IsEmpty(), false) {
    // Read back from the set key instead of copied from listKey, which is empty when a new set is
    // asked for.
    mSetKey.ExtractLast(mListKey);
    if (rows) {
        // A caller's list stays as it is: it is not anchored at KItems, and followAll has no
        // effect on it.
        mOwnList = rows;
        return;
    }
    mOwnList = new DBRidList(true);
    mOwnsList = true;
    if (mError == 0) mOwnList->Initialize(mPosition, KItems, true);
    // A new set follows all records even with an error; a stored one does so only when its KAll
    // marker is there, so a stored selection is not replaced by all records.
    if (followAll && (listKey.IsEmpty() || (mError == 0 && mPosition.Get(KAll) != HBPosition::kNoEntry)))
        IncludeAll(true);
    if (mError == 0) ReloadMetaTree(nullptr, false);
}

DBResultSet::~DBResultSet() {
    if (mTableProxy && mTableProxy->GetTableKey() != KUnknown && HasStoredForm()) {
        if (mKeepStored) {
            DBRowSet::FlushToDisk();
            StampModCount();
        } else {
            // The list lets go of its node before the node goes.
            if (mOwnsList) mOwnList->Disassociate();
            HBPosition root;
            if (HBFile* temp = mFileUser->GetTempFile(); temp && root.SetAnchorToRoot(temp)) root.Delete(mSetKey);
        }
    }
    // A list disassociated above has no node left, so its destructor writes nothing below the
    // deleted key; a kept set's list still writes its changed cached block here.
    if (mOwnsList) delete mOwnList;
}

const DBAbstractRidList* DBResultSet::MasterList() const {
    return mTableProxy ? mTableProxy->GetMasterRecList() : nullptr;
}

const DBAbstractRidList* DBResultSet::GetRowIdList() const { return mFollowsAll ? MasterList() : mOwnList; }

DBAbstractRidList* DBResultSet::GetEditableRowIdList() {
    return mFollowsAll ? DBRecordSet::GetEditableRowIdList() : mOwnList;
}

void DBResultSet::StampModCount() const {
    if (!mTableProxy) return;
    const uint32_t count = mTableProxy->GetDataModCount();
    // High byte first, as IsStampStale puts it together again: a count of 258 is stored as 0, 0,
    // 1, 2.
    const unsigned char bytes[4] = {static_cast<unsigned char>(count >> 24), static_cast<unsigned char>(count >> 16),
                                    static_cast<unsigned char>(count >> 8), static_cast<unsigned char>(count)};
    mPosition.Put(ModifiedKey(mTableProxy->GetTableKey()), bytes, 4);
}

bool DBResultSet::IsStampStale() const {
    if (!mTableProxy) return false;
    // Read with room for one byte more: only a value of exactly 4 bytes is a stamp.
    unsigned char bytes[5] = {};
    uint32_t size = 0;
    // A missing stamp, or a value of another size, counts as not stale: such a set is not
    // filtered.
    if (mPosition.Get(ModifiedKey(mTableProxy->GetTableKey()), bytes, size, 5) != HBPosition::kValue || size != 4)
        return false;
    const uint32_t stored = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    return stored != mTableProxy->GetDataModCount();
}

void DBResultSet::FlushToDisk() const {
    DBRowSet::FlushToDisk();
    if (HasStoredForm()) StampModCount();
}

void DBResultSet::LoadSet(const HBPosition& source, const HBAbstractKey& key, bool dropOrder) {
    if (mError != 0) return;
    mFollowsAll = false;
    // The list writes its changed block and leaves its node before the base class loads other rows
    // there; it is anchored again afterwards, with its cached block and count dropped.
    if (mOwnsList) mOwnList->Disassociate();
    DBRowSet::LoadSet(source, key, dropOrder);
    if (mOwnsList) mOwnList->Initialize(mPosition, KItems, true);
    // Read after the load, so the loaded form decides whether the set follows all records.
    if (mPosition.Get(KAll) != HBPosition::kNoEntry) mFollowsAll = true;
    if (IsStampStale()) FilterRows();
}

void DBResultSet::ResetTableProxy(DBTableProxy& proxy) {
    // After a proxy change a found set shows all records.
    mFollowsAll = true;
    mOwnList->Clear();
    DBRowSet::ResetTableProxy(proxy);
    if (HasStoredForm()) mPosition.Put(KAll, nullptr, 0);
}

void DBResultSet::FilterRows() {
    if (mError != 0) {
        IncludeAll(true);
        return;
    }
    DBRecordSet::FilterRows();
}

void DBResultSet::IncludeAll(bool follow) {
    const bool wasAll = IsMasterSet();
    if (!follow) {
        if (const DBAbstractRidList* master = MasterList())
            mOwnList->Copy(*master);
        else
            mOwnList->Clear();
        mFollowsAll = false;
        if (HasStoredForm()) mPosition.Delete(KAll);
        // A set that followed all records shows the same rows from its copy, so its order still
        // holds.
        if (!wasAll) ClearOrder(true);
        return;
    }
    if (wasAll) return;
    const DBAbstractRidList* master = MasterList();
    // Must be counted before the own list is cleared below. With 500 records in the table, an own
    // list of 500 keeps its order, one of 499 loses it.
    const long long all = master ? master->GetCount() : 0;
    mFollowsAll = true;
    // A set that already held every record keeps its order.
    if (all != mOwnList->GetCount()) {
        mSummariesStale = true;
        ClearOrder(true);
    }
    mOwnList->Clear();
    if (HasStoredForm()) mPosition.Put(KAll, nullptr, 0);
}

void DBResultSet::Empty() {
    mOwnList->Clear();
    mFollowsAll = false;
    if (HasStoredForm()) mPosition.Delete(KAll);
    mSummariesStale = true;
    ClearOrder(true);
}

void DBResultSet::ExcludeAll() { Empty(); }

DBError DBResultSet::Find(const DBFind& find) {
    Empty();
    const DBError error = find.Find(*mOwnList);
    mSummariesStale = true;
    ClearOrder(true);
    return error;
}

DBError DBResultSet::Extend(const DBFind& find) {
    // Every record is in the set already, so the find is not run and its error is never seen.
    if (IsMasterSet()) {
        IncludeAll(false);
        return 0;
    }
    const DBError error = find.Extend(*mOwnList);
    mSummariesStale = true;
    // A sorted set keeps its order: the new rows are merged into it.
    (void)Resort(false);
    return error;
}

DBError DBResultSet::Constrain(const DBFind& find) {
    // Constrain works on the own list, which does not hold the rows while the set follows all
    // records.
    if (IsMasterSet()) IncludeAll(false);
    const DBError error = find.Constrain(*mOwnList);
    mSummariesStale = true;
    (void)Resort(false);
    return error;
}

DBError DBResultSet::Find(const DBQuickFind& quick) {
    Task task(kQuickFindTask, 1, 0, 0);
    task.Begin();
    Empty();
    DBError error = 0;
    const size_t words = quick.mWords.size();
    // The first word fills the own list directly; each later word fills a temporary list that is
    // intersected with it. If the words find {1,2,3}, {2,3,5} and {7}, the list goes from {1,2,3}
    // to {2,3} to nothing.
    if (words != 0) error = quick.mWords[0].mFind->Find(*mOwnList);
    bool emptied = error == DBFind::kNothingFound;
    if (error == 0 && words > 1) {
        DBTempRidList found(quick.GetFileUser());
        for (size_t word = 1; word < words; ++word) {
            if (task.mError.Code() != 0 || !task.Continue(task.mCurrent)) break;
            if (mOwnList->IsClear()) {
                emptied = true;
                break;
            }
            task.Reset(0, static_cast<long long>(words) + 1, static_cast<long long>(word) + 1);
            error = quick.mWords[word].mFind->Find(found);
            if (error == DBFind::kNothingFound) {
                emptied = true;
                break;
            }
            if (error != 0) break;
            mOwnList->AndRids(found);
        }
        if (error == 0 && mOwnList->IsClear()) emptied = true;
    }
    // A later word that finds nothing breaks off before the intersection, so the rows of the
    // earlier words are still in the list and have to go.
    if (emptied) {
        mOwnList->Clear();
        error = DBFind::kNothingFound;
    }
    mSummariesStale = true;
    ClearOrder(true);
    task.End();
    // A stop by the user outranks success and an empty result, but not another error of a find.
    if (task.mError.Code() == 1 && (error == 0 || error == DBFind::kNothingFound)) return 1;
    // Also the answer to a quick find without words, which runs no find and leaves the set empty.
    if (error == 0 && mOwnList->IsClear()) return DBFind::kNothingFound;
    if (error == DBFind::kNothingFound && !mOwnList->IsClear()) return 0;
    return error;
}

DBError DBResultSet::Exclude(const DBCursor& cursor, const long long& count) {
    if (IsMasterSet()) IncludeAll(false);
    mSummariesStale = true;
    if (count > 0) {
        // A cursor of its own does the walking. With a count of 3 it removes up to three rows and
        // ends early when no next record is left.
        std::unique_ptr<DBCursor> walk = cursor.MakeCursor();
        long long left = count;
        if (walk && walk->IsValidRowKey()) {
            do {
                RemoveRow(walk->GetRow());
            } while (--left > 0 && walk->GetNext());
        }
    }
    ResetCursorOffsets(0LL);
    return 0;
}

void DBResultSet::Inverse() {
    // Nothing is omitted from a set of all records, so its inverse is empty.
    if (IsMasterSet()) {
        Empty();
        return;
    }
    // The own list becomes the master's ids less its own: with records 1 to 4 and rows {2,3}, it
    // becomes {1,4}.
    if (const DBAbstractRidList* master = MasterList())
        mOwnList->InvertRids(*master);
    else
        mOwnList->Clear();
    mSummariesStale = true;
    ClearOrder(true);
}

void DBResultSet::Union(const DBRecordSetPtr& other) {
    if (!other || !IsSameBaseTable(other)) return;
    // If either side holds all records the union does too, so no ids are merged and the set takes
    // a copy of the master list.
    if (!IsMasterSet() && !other->IsMasterSet()) {
        mSummariesStale = true;
        if (const DBAbstractRidList* theirs = other->GetRowIdList()) mOwnList->OrRids(*theirs);
        ClearOrder(true);
        return;
    }
    IncludeAll(false);
}

void DBResultSet::Copy(const DBRecordSetPtr& other) {
    if (!other || other.Get() == this || !IsSameBaseTable(other)) return;
    // A found set that follows all records does not take this way: its stored form carries the
    // KAll marker, which LoadSet reads.
    if (other->IsMasterSet() && !dynamic_cast<const DBResultSet*>(other.Get())) {
        // The master record set stores no rows of its own: its copy is all records.
        IncludeAll(true);
        return;
    }
    // LoadSet reads the other set's stored form, so rows still held in memory must be written
    // first.
    other->FlushToDisk();
    LoadSet(other->GetPosition(), KNull, other->GetFileUser() != GetFileUser());
}

// ---- DBResultSetPtr ----

DBError DBResultSetPtr::Reset(const DBFileUser& fileUser, const HBSerialKey<5>& table, const HBSerialKey<5>& listKey,
                              DBRidList* rows, bool followAll) {
    DBTableProxy* proxy = fileUser.GetTableProxy(table);
    Set(nullptr);
    if (!proxy) return DBError::kTableMissing;
    HBKey<64> setKey{std::in_place, 0};
    setKey.Concat(table, KList, listKey);
    const DBError status = proxy->GetStatus();
    // The set is shared: what this call does to it is done under the proxy's lock.
    MutexHolder hold(proxy->GetRowSetLock());
    DBResultSet* set = nullptr;
    // Only a found set answers under a found set's key.
    if (!listKey.IsEmpty()) set = dynamic_cast<DBResultSet*>(proxy->FindRowSet(fileUser, setKey));
    if (!set) {
        set = new DBResultSet(fileUser, table, *proxy, setKey, listKey, rows, followAll);
        proxy->AddRowSet(set);
    }
    Set(set);
    // Found and new sets alike take the proxy's status, before GetError decides on filtering and
    // on the answer.
    set->TakeStatus(status);
    // A stored set asked for again is filtered when the table changed since it was written.
    if (followAll && !listKey.IsEmpty() && !rows && set->GetError() == 0 && set->IsStampStale()) set->FilterRows();
    return set->GetError();
}

}  // namespace Quarn
