#pragma once
// Gathers, inside one record transaction, every record a deletion takes: the records asked
// for and, through every relationship set to delete related records, the records related
// to them, again and again until no new record turns up, across tables and open files.
// Each record is locked before it is counted; when all are gathered and locked they join
// the transaction as deleted, leave their tables' record sets and the change is announced.
// The transaction's commit removes them.
//
// The lists live below a node of the engine's temporary file, so that any number of
// records is handled: per file id and base-table key, the records already queued
// (KVisited), two generations of records still to process (one processed while the other
// fills) and the records to delete (KDelete). A record is queued once, which ends cycles
// between tables.
//
// Any failure gives back every record lock the cascader took for records the transaction
// does not hold. Runs on the engine thread.

#include <cstdint>

#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

class DBRecordCursor;
class DBResultSetPtr;
class DBSession;
class DBTransaction;
class InteractiveErrorHandler;

// Walks a node of the cascader's tree: file id / base-table key / record-id list.
class DBDeltaIter {
public:
    explicit DBDeltaIter(DBSession& session) : mSession(&session) { mFileIdKey = KUnknownKey(); }

    // Anchors the walk at the node under key below node, before its first entry; false
    // (nothing to walk) when there is no such node.
    bool Anchor(const HBPosition& node, const HBAbstractKey& key);
    // Back before the first entry.
    void Rewind();
    // The next entry: its file id, table key and list in mFileId, mTableKey and mRows.
    bool GetNext();

    DBSession* mSession;
    HBPosition mDeltaPos;  // on the node walked
    HBPosition mFilePos;   // on the current file's node below it
    DBRidList mRows;
    HBKey<5> mFileIdKey;   // KUnknown between files
    uint32_t mFileId = 0;
    HBSerialKey<5> mTableKey{std::in_place, 0};

private:
    static const HBAbstractKey& KUnknownKey();
};

class DBCascader {
public:
    static constexpr long kTaskId = 139;
    static constexpr unsigned long kChangeRemoved = 0x1400;

    DBCascader(DBSession& session, DBTransaction& transaction);
    DBCascader(const DBCascader&) = delete;
    DBCascader& operator=(const DBCascader&) = delete;
    ~DBCascader();

    // Queues count records from the cursor's current one on.
    DBError DeleteRows(const DBRecordCursor& cursor, long long count);
    // Queues the records of a set not queued before.
    DBError DeleteRows(const DBRowSetPtr& set);
    // Locks the queued records, follows the relationships that delete in cascade when
    // cascadeRelated is set, and adds every record to the transaction as deleted.
    DBError Cascade(bool cascadeRelated, InteractiveErrorHandler* handler);

    // The steps of Cascade.
    // Locks the records of one found set; a record already deleted in the transaction, or
    // refused and passed over by the handler, leaves the set.
    DBError LockRows(DBRecordCursor& cursor, DBResultSetPtr& set, InteractiveErrorHandler* handler);
    // Queues the records related to the cursor's set through relationships that delete in
    // cascade.
    DBError DeleteRelatedRows(DBRecordCursor& cursor);
    // Gives back the locks taken so far: of the records to delete and, with releaseCurrent,
    // of the cursor's set before where the cursor stands.
    void Abort(DBRecordCursor& cursor, bool releaseCurrent);
    // Retires the processed generation and makes the other current; false when it holds
    // no record.
    bool SwapDeltas(HBSerialKey<2>& current);

private:
    // The list of a kind (KVisited, KDelete or a generation) for a file and table.
    bool List(const HBAbstractKey& kind, uint32_t fileId, const HBSerialKey<5>& table, DBRidList& list);
    // Walks the records of a list and gives back the locks of those the transaction does
    // not hold, counting the task down.
    void ReleaseLocks(DBRecordCursor& cursor, bool fromCurrent);
    // Gives back the locks already taken, after a failure that left no cursor.
    void AbortAll();

    HBTempPosition mNode;
    DBDeltaIter mDeltaIter;
    DBRidList mJoinList;
    Task mTask;
    DBTransaction* mTransaction;
    HBSerialKey<2> mNextDeltaKey;
};

}  // namespace Quarn
