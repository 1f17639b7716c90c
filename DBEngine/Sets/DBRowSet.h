#pragma once
// Row sets and record-id lists as cursors walk them. A row set (a found set, a related set,
// the master record set of a table) is a counted, ordered set of record ids of one table
// occurrence; the cursors standing on it register in its cursor list so that it can reach
// them when its rows change. A record-id list holds a set's ids in record-id order.
//
// The record-id lists are DBRidList.h's; record and found sets are DBRecordSet.h's and
// DBResultSet.h's, related sets DBRelatedSet.h's, the sort trees DBSortTree.h's. Where a set
// cannot be made the answer is an error, never an empty set passed off as a real one.

#include <cstdint>
#include <functional>
#include <memory>

#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Runtime/LockableList.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBCalcFormula;
class DBCursor;
class DBFileUser;
class DBIndexSet;
class DBRelatedSet;
class DBRelationshipGraph;
class DBRidList;
class DBRidListIter;
class DBRowSet;
class DBFieldSpec;
class DBSortSpec;
class DBSortTree;
class DBTableProxy;
class DBTransaction;
class HBPosition;

using DBRowSetPtr = RefCountedObjPtr<DBRowSet>;

// A row of a set: the record id and what the set knows about where it stands. A plain
// value: copies carry their own bin path.
class DBRow {
public:
    DBRow();
    DBRow(const HBSerialKey<9>& key, const long long& offset);
    DBRow(const HBSerialKey<9>& key, const long long& offset, const DBMetaTree::Path& path);

    // A record-id key holding a key word's bytes (KBegin, KEnd, KNull).
    static HBSerialKey<9> MakeKey(const HBAbstractKey& key) {
        HBSerialKey<9> rid;
        rid = key;
        return rid;
    }

    // Takes a new record id: the offset is no longer known and the path is dropped.
    void SetKey(const HBSerialKey<9>& key, long long offset = 0);
    void FreePath() { mPath.Free(); }

    HBSerialKey<9> mKey;
    long long mOffset = 0;   // 1-based position in the set, 0 when not known
    DBMetaTree::Path mPath;  // the row's bin in the set's tree; none when not known
    uint16_t mMinLevel = 0;  // level window the sort tree steps in
    uint16_t mMaxLevel = 0xFFFF;
    int8_t mFlavor = 0;  // index kind of the row's bin; copied with the row
};

// An ordered set of records of one table, asked for by a file user through a table key (a
// base table or one of its occurrences). A set made for storage registers with its table's
// proxy, which finds it again by its set key; everything about it (its rows, order, default
// record) lives below the set key in the file user's temporary file and outlives the object.
// The proxy's row-set lock covers finding, registering and deleting sets, so that a set
// being deleted is never handed out.
//
// An unsorted set's rows come in record-id order, read through its record-id list; a
// sorted set owns a sort tree (DBSortTree.h) that orders them and follows changes at idle
// (DBRowSetOrder.cpp).
class DBRowSet : public RefCountedObj {
public:
    // A set the engine cannot make or answer for yet.
    static constexpr int kSetUnavailable = 3;

    // The order state, stored as one byte under KStatus.
    enum RowOrder : uint8_t {
        kUnsorted = 0,      // rows in record-id order
        kSorted = 1,        // sorted, and changes are merged into the order
        kPartlySorted = 2,  // was sorted; rows changed since keep the places they have
    };

    // A set of the proxy's table under setKey in the file user's temporary file. newKey
    // appends a fresh serial sub-key to setKey (counted under setKey + KSerNum), so that
    // the set is a new one. Unless skipUnresolvedCheck, a proxy whose table is not known
    // makes an unusable set without storage (106, or 100 when the file cannot be reached).
    DBRowSet(const DBFileUser& fileUser, const HBSerialKey<5>& tableKey, const DBTableProxy& proxy,
             const HBAbstractKey& setKey, bool newKey, bool skipUnresolvedCheck);
    DBRowSet(const DBRowSet&) = delete;
    DBRowSet& operator=(const DBRowSet&) = delete;
    ~DBRowSet() override;

    // The last release unregisters the set from its proxy and deletes it, under the
    // proxy's row-set lock.
    int RemoveReference() override;

    const DBFileUser* GetFileUser() const { return mFileUser; }
    // The occurrence or base table the set was made for.
    const HBSerialKey<5>& GetTableKey() const { return mTableKey; }
    // The proxy of the set's base table, null when there is none.
    virtual DBTableProxy* GetTableProxy() const;
    // The base table's key (KUnknown without a proxy).
    HBSerialKey<5> GetBaseTableKey() const;
    const DBError& GetError() const { return mError; }
    // The table's proxy gives its sets a new standing error (its table's source changed).
    void SetError(const DBError& error) { mError = error; }
    // Takes the proxy's status while the set has no error of its own.
    void TakeStatus(DBError status);

    // The ids of the set's records; the base answers the proxy's master record list (null
    // while it has none). GetEditableRowIdList is the same list for changing it.
    virtual const DBAbstractRidList* GetRowIdList() const;
    virtual DBAbstractRidList* GetEditableRowIdList();
    virtual long long GetRowCount() const;
    virtual bool HasRow(const HBSerialKey<9>& rid) const;
    // Moves the row to a 1-based offset in the set's order (record-id order when ignoreSort
    // or unsorted); false when there is no row there, leaving KBegin below the first and
    // KEnd past the last.
    virtual bool CalcRowKey(const long long& offset, DBRow& row, bool ignoreSort) const;
    // Fills the row's offset (0 when the row is not in the set, or is KBegin or KEnd);
    // answers it.
    virtual long long CalcRowOffset(DBRow& row, bool ignoreSort) const;
    // Moves the row by delta rows; false at either end, leaving KBegin or KEnd. A row
    // whose offset is known keeps it up to date.
    virtual bool OffsetRowKey(const long long& delta, DBRow& row, bool ignoreSort) const;
    // A cursor over the set standing before the first row; null for a set that makes none.
    virtual std::unique_ptr<DBCursor> MakeCursor() const;

    // Sorted: the set has an order of its own other than record-id order.
    virtual bool IsSorted() const { return mOrder != nullptr; }
    // A sorted set's tree of sort bins; without one the set has no bins.
    virtual bool HasSortTree() const { return mOrder != nullptr; }
    // The bin path of the row down to a level; KBegin without a sort tree.
    virtual void GetRowBinPath(const DBRow& row, unsigned short level, HBKey<255>& path) const;
    // Moves the row to the first row of its bin at a level; false without a sort tree.
    virtual bool GoToBeginningOfLevel(DBRow& row, unsigned short level) const;
    RowOrder GetRowOrder() const { return mRowOrder; }
    // The sort order last given or loaded.
    const DBSortSpec& GetSortSpec() const { return *mSortSpec; }
    // Drops the order: the set becomes unsorted (the last sort order asked for stays
    // stored). resetRows: every cursor forgets its offset and bin path.
    void ClearOrder(bool resetRows);
    // Takes up an order: the given sort spec, or (null) the one stored with the set when
    // its stored state says it was sorted.
    void ReloadMetaTree(const DBSortSpec* sortSpec, bool resetRows);
    // Stores the sort order and, with build and entries, sorts by it; otherwise the set
    // becomes unsorted. 1 when the user stopped the sort (the set is then unsorted).
    DBError Sort(const DBSortSpec& sortSpec, bool build);
    // Sorts again: full empties the tree and places every row; otherwise the tree is
    // brought in line with the rows. A failure drops the order.
    DBError Resort(bool full);
    // The idle update: applies the changes the tree collected, moving the cursors' rows
    // first. True when it did some work.
    bool UpdateOrder();
    // Records changed (change mask of kDBAttn bits; the changed table occurrence; a record
    // or a list of them, or neither for all; the changed field, if one): true when the
    // set's order depends on the change.
    bool AdjustOrder(uint32_t changes, const HBSerialKey<5>& table, const HBSerialKey<9>* rid,
                     const DBAbstractRidList* rids, const DBFieldSpec* field);
    // Sets the order state and stores it under KStatus.
    void SetRowOrder(RowOrder order);
    // The set's sort tree; null when unsorted.
    DBSortTree* GetSortTree() const;
    DBMetaTree* GetOrder() const { return mOrder.get(); }

    // Both sets belong to the same base table of the same file user.
    bool IsSameBaseTable(const DBRowSetPtr& other) const;
    // Non-null when this is a related set.
    virtual DBRelatedSet* AsRelatedSet() { return nullptr; }
    // Non-null when this is an index set: asked for every index read, where a cast across
    // the hierarchy costs as much as the lookup of the set.
    virtual DBIndexSet* AsIndexSet() { return nullptr; }
    // Whether any row of the set holds data.
    bool HasAnyRowData() const;

    // Summaries computed over the set no longer hold.
    void SetSummariesStale(bool stale) { mSummariesStale = stale; }
    bool AreSummariesStale() const { return mSummariesStale; }

    // The cursors standing on the set; registration is thread-safe.
    void AddCursor(DBCursor& cursor);
    void RemoveCursor(DBCursor& cursor);
    void ForEachCursorDo(const std::function<void(DBCursor&)>& action) const;
    // Makes the cursors forget offsets past a row at or before which rows changed.
    void ResetCursorOffsets(const long long& offset) const;
    void ResetCursorOffsets(int offset) const { ResetCursorOffsets(static_cast<long long>(offset)); }
    // resetRows: every cursor forgets its offset and bin path; otherwise every offset.
    void ResetCursorOffsets(bool resetRows) const;

    // Takes a record into the set (at the end of a sorted set's order); after: the row
    // it goes right after (KEnd: last). 101 for a key that is no record id; sets that
    // cannot take rows answer kSetUnavailable.
    DBError AddRow(const DBRow& row);
    virtual DBError AddRow(const DBRow& row, const DBRow& after);
    // Takes a record out of the set; true when it was there.
    virtual bool RemoveRow(const DBRow& row);

    // The set's default (current) record, stored under KRowKey; KUnknown when none is.
    void SetDefaultRowKey(const HBSerialKey<9>& rid);
    void GetDefaultRowKey(HBSerialKey<9>& rid) const;
    // The set's storage: anchored at the set key in the file user's temporary file;
    // unusable for a set with an error.
    const HBPosition& GetPosition() const { return mPosition; }

    // ---- what the table proxy tells its sets ----
    // The key that names the set in its proxy and in storage.
    const HBAbstractKey& GetSetKey() const { return mSetKey; }
    // The set reads the proxy's master record list: every record of the table.
    virtual bool IsMasterSet() const { return false; }
    // Records other parties created or deleted (KAll as the id: every record).
    virtual void IncludeRow(const DBRow&) {}
    virtual void IncludeRows(const DBRidList&, DBRidListIter&) {}
    virtual void PruneRow(const DBRow&) {}
    virtual void PruneRows(const DBRidList&) {}
    // Re-checks the set after its rows may have changed.
    virtual void FilterRows();
    // Summary values of a record or all (rid null), of one summary field or all, or of the
    // listed records, no longer hold.
    virtual void FlushSummary(const HBSerialKey<9>*, const HBSerialKey<5>*) {}
    virtual void FlushSummaries(const DBRidList&, DBRidListIter&) {}
    // Writes what the set caches to its storage.
    virtual void FlushToDisk() const;
    // Replaces the set's stored form by a copy of the one at key below source (KNull:
    // source's anchor itself); dropOrder: the copy comes unsorted.
    virtual void LoadSet(const HBPosition& source, const HBAbstractKey& key, bool dropOrder);
    // Copies the set's stored form to key below target; a set with an error deletes the
    // target instead.
    virtual void SaveSet(const HBPosition& target, const HBAbstractKey& key) const;
    // Moves the set to the proxy that now stands for its table and registers it there.
    virtual void ResetTableProxy(DBTableProxy& proxy);

protected:
    // A set that keeps rows of its own without storage and without registering with a
    // proxy. error: what the set recorded when it was made (106 for a missing table),
    // answered to writers through its cursors.
    DBRowSet(const DBFileUser* fileUser, const HBSerialKey<5>& tableKey, DBError error = 0);

    // Anchors mPosition at the set key in the file user's temporary file.
    bool AnchorPosition();
    // Takes the proxy's file user into mProxyFileUser when it is not the set's own.
    void HoldProxyFileUser(const DBTableProxy& proxy);

    const DBFileUser* mFileUser;
    HBSerialKey<5> mTableKey;
    DBError mError;
    bool mSummariesStale = false;
    LockableList<DBCursor> mCursors;
    HBKey<64> mSetKey{std::in_place, 0};
    // The proxy the set is registered with (through its const interface, which keeps the
    // set registry); null for a set without storage.
    DBTableProxy* mTableProxy = nullptr;
    // The proxy's file user when it is not the set's own, held for the set's lifetime.
    RefCountedObjPtr<DBFileUser> mProxyFileUser;
    mutable HBPosition mPosition;  // anchored at the set key in the file user's temporary file
    std::unique_ptr<DBSortSpec> mSortSpec;
    RowOrder mRowOrder = kUnsorted;
    // The order: a sort tree, or null while unsorted.
    std::unique_ptr<DBMetaTree> mOrder;

    // Makes the sort tree over the set's stored KSorted when there is none.
    void MakeSortTree();
    // Drops a row from the order (force: search the tree when its values changed).
    void DeleteFromOrder(const DBRow& row, bool force);
};

// Points at the record set of all records of a table (a DBRecordSet).
class DBRecordSetPtr : public RefCountedObjPtr<DBRowSet> {
public:
    using RefCountedObjPtr<DBRowSet>::RefCountedObjPtr;
    // The record set of all records of the proxy's table, found under the set key table +
    // KList + KAll or made; answers the set's error (the proxy's status when it has none).
    DBError Reset(const DBFileUser& fileUser, const HBSerialKey<5>& table, const DBTableProxy& proxy);
    // The same through the file user's proxy of the table; 106 when it has none.
    DBError Reset(const DBFileUser& fileUser, const HBSerialKey<5>& table);
};

}  // namespace Quarn
