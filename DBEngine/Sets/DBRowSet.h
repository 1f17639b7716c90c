#pragma once
// Row sets and record-id lists as cursors walk them. A row set (a found set, a related set,
// the master record set of a table) is a counted, ordered set of record ids of one table
// occurrence; the cursors standing on it register in its cursor list so that it can reach
// them when its rows change. A record-id list holds a set's ids in record-id order.
//
// The record-id lists are DBRidList.h's; the sort trees and the found and related sets
// come later. Where a set cannot be made yet the answer is kSetUnavailable, never an
// empty set passed off as a real one.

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
class DBRelatedSet;
class DBRelationshipGraph;
class DBRidList;
class DBRidListIter;
class DBRowSet;
class DBSortSpec;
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

// An ordered set of records of one table occurrence.
class DBRowSet : public RefCountedObj {
public:
    // A set the engine cannot make or answer for yet.
    static constexpr int kSetUnavailable = 3;

    // error: what the set recorded when it was made (106 for a missing table), answered to
    // writers through its cursors.
    DBRowSet(const DBFileUser* fileUser, const HBSerialKey<5>& tableKey, DBError error = 0);
    DBRowSet(const DBRowSet&) = delete;
    DBRowSet& operator=(const DBRowSet&) = delete;
    ~DBRowSet() override;

    const DBFileUser* GetFileUser() const { return mFileUser; }
    // The occurrence or base table the set was made for.
    const HBSerialKey<5>& GetTableKey() const { return mTableKey; }
    // The proxy of the set's base table, null when there is none.
    virtual DBTableProxy* GetTableProxy() const;
    // The base table's key (KUnknown without a proxy).
    HBSerialKey<5> GetBaseTableKey() const;
    const DBError& GetError() const { return mError; }

    virtual const DBAbstractRidList* GetRowIdList() const = 0;
    virtual long long GetRowCount() const = 0;
    virtual bool HasRow(const HBSerialKey<9>& rid) const = 0;
    // Moves the row to a 1-based offset in the set's order (record-id order when ignoreSort
    // or unsorted); false when there is no row there, leaving KBegin below the first and
    // KEnd past the last.
    virtual bool CalcRowKey(const long long& offset, DBRow& row, bool ignoreSort) const = 0;
    // Fills the row's offset (0 when the row is not in the set); answers it.
    virtual long long CalcRowOffset(DBRow& row, bool ignoreSort) const = 0;
    // Moves the row by delta rows; false at either end, leaving KBegin or KEnd. A row
    // whose offset is known keeps it up to date.
    virtual bool OffsetRowKey(const long long& delta, DBRow& row, bool ignoreSort) const = 0;

    // Sorted: the set has an order of its own other than record-id order.
    virtual bool IsSorted() const { return false; }
    // A sorted set's tree of sort bins; without one the set has no bins.
    virtual bool HasSortTree() const { return false; }
    // The bin path of the row down to a level; KBegin without a sort tree.
    virtual void GetRowBinPath(const DBRow& row, unsigned short level, HBKey<255>& path) const;
    // Moves the row to the first row of its bin at a level; false without a sort tree.
    virtual bool GoToBeginningOfLevel(DBRow& row, unsigned short level) const;

    // Both sets belong to the same base table of the same file user.
    bool IsSameBaseTable(const DBRowSetPtr& other) const;
    // Non-null when this is a related set.
    virtual DBRelatedSet* AsRelatedSet() { return nullptr; }

    // Summaries computed over the set no longer hold.
    void SetSummariesStale(bool stale) { mSummariesStale = stale; }
    bool AreSummariesStale() const { return mSummariesStale; }

    // The cursors standing on the set; registration is thread-safe.
    void AddCursor(DBCursor& cursor);
    void RemoveCursor(DBCursor& cursor);
    void ForEachCursorDo(const std::function<void(DBCursor&)>& action) const;
    // Makes the cursors forget offsets past a row at or before which rows changed.
    void ResetCursorOffsets(const long long& offset) const;

    // Takes a new record into the set right after the row after (KEnd: last). Sets that
    // cannot take rows yet answer kSetUnavailable.
    virtual DBError AddRow(const DBRow& row, const DBRow& after);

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
    // Summary values of a record or all (rid null), of one summary field or all, or of the
    // listed records, no longer hold.
    virtual void FlushSummary(const HBSerialKey<9>*, const HBSerialKey<5>*) {}
    virtual void FlushSummaries(const DBRidList&, DBRidListIter&) {}
    // Writes what the set caches to its storage.
    virtual void FlushToDisk() const {}
    // Moves the set to the proxy that now stands for its table.
    virtual void ResetTableProxy(DBTableProxy&) {}

protected:
    const DBFileUser* mFileUser;
    HBSerialKey<5> mTableKey;
    DBError mError;
    bool mSummariesStale = false;
    LockableList<DBCursor> mCursors;
    HBKey<64> mSetKey{std::in_place, 0};
};

// The records related to a cursor's record through a table occurrence.
class DBRelatedSet : public DBRowSet {
public:
    using DBRowSet::DBRowSet;
    DBRelatedSet* AsRelatedSet() override { return this; }
    // Whether its relationship allows creating related records from this side.
    virtual bool CanCreateRelated() const = 0;
    // Drops the related sets cached for the cursor's record (announcing when told to).
    static void Flush(const DBCursor& cursor, bool announce);
    // Drops the cached related sets whose match or sort field is the field (read from the
    // table's trigger-data node), for one record or all when rid is null.
    static void Flush(const DBFileUser& fileUser, const HBPosition& triggers, const HBAbstractKey& field,
                      const HBSerialKey<9>* rid, bool announce);
    // Registers the set with the transaction, so that it is rebuilt once the transaction
    // ends (its records were deleted in it).
    virtual void AddDependency(DBTransaction& transaction) = 0;

    // The cursor on the parent record the set was made from; null when not known.
    virtual const DBCursor* GetParentCursor() const { return nullptr; }
    // The relationship joining the set's records to the side of the parent, and the side
    // of it the set's records stand on (false left, true right), in the parent's file's
    // relationship graph. kSetUnavailable while the set cannot tell.
    virtual DBError GetRelation(const DBRelationshipGraph*& graph, HBSerialKey<5>& relation, bool& side) const;
};

class DBRelatedSetPtr : public RefCountedObjPtr<DBRelatedSet> {
public:
    using RefCountedObjPtr<DBRelatedSet>::RefCountedObjPtr;
    // The set related to the cursor's record through the occurrence, made by the installed
    // maker; kSetUnavailable without one.
    DBError Reset(const DBCursor& cursor, const HBSerialKey<5>& occurrence, const DBSortSpec* sort,
                  const DBCalcFormula* filter, short options);
};

// Makes the related sets DBRelatedSetPtr::Reset asks for. The set service installs one;
// while none is installed related sets cannot be made.
class DBRelatedSetMaker {
public:
    virtual ~DBRelatedSetMaker() = default;
    virtual DBError Make(const DBCursor& cursor, const HBSerialKey<5>& occurrence, const DBSortSpec* sort,
                         const DBCalcFormula* filter, short options, DBRelatedSetPtr& set) = 0;
    // Installs a maker (null: none); returns the one before.
    static DBRelatedSetMaker* Install(DBRelatedSetMaker* maker);
    static DBRelatedSetMaker* Get();
};

class DBRecordSetPtr : public RefCountedObjPtr<DBRowSet> {
public:
    using RefCountedObjPtr<DBRowSet>::RefCountedObjPtr;
    // The record set of a table occurrence. Record sets cannot be made yet:
    // kSetUnavailable.
    DBError Reset(const DBFileUser& fileUser, const HBSerialKey<5>& occurrence);
};

// A found set: records of a table occurrence that a find, a join or the user chose.
class DBResultSet : public DBRowSet {
public:
    using DBRowSet::DBRowSet;
    // Omits count records from the set, starting with the cursor's record.
    virtual DBError Exclude(const DBCursor& cursor, const long long& count) = 0;
};

class DBResultSetPtr : public RefCountedObjPtr<DBResultSet> {
public:
    using RefCountedObjPtr<DBResultSet>::RefCountedObjPtr;
    // The found set of a table or occurrence under setKey among its table proxy's sets,
    // or a new one (setKey KNull) working on rows itself, so that what it omits leaves
    // rows; followAll: a new set follows records other users add. 106 without a table
    // proxy; otherwise the proxy's answer (kSetUnavailable until found sets exist).
    DBError Reset(const DBFileUser& fileUser, const HBSerialKey<5>& table, const HBSerialKey<5>& setKey,
                  DBRidList* rows, bool followAll);
};

}  // namespace Quarn
