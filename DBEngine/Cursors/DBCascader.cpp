#include "DBEngine/Cursors/DBCascader.h"

#include <utility>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Find/DBQuery.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBRelationshipGraph.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

// The cascader's key words: what is stored under each in its node.
const HBKey<2> KTempRidList(1);  // scratch: records of a set not queued before
const HBKey<2> KTempJoinList(2);  // the records related to a set
const HBKey<2> KDelete(3);        // file id / table / records to delete
const HBKey<2> KVisited(4);       // file id / table / records queued so far
const HBKey<2> KFirstDelta(5);    // file id / table / records still to process; the other generation is 6
constexpr unsigned char kSecondDelta = 6;
// The key of a found set made anew on a list (KNull).
const HBSerialKey<5> kNewSet{std::in_place, 0};

constexpr int kUserStopped = 1;
constexpr int kReadOnlyFile = 6;
constexpr int kRelatedSetFailed = 110;
constexpr int kRecordLocked = 301;
// The title of the task while locks are given back.
constexpr unsigned long kResourceStrings = 129;
constexpr unsigned long long kReleasingTitle = 811;

HBSerialKey<2> DeltaKey(unsigned char byte) {
    HBSerialKey<2> key;
    key = HBKey<2>(byte);
    return key;
}

bool IsForeign(const DBCursor& cursor) {
    const DBTableProxy* proxy = cursor.GetTableProxy();
    return proxy && proxy->GetForeignDataSource() != nullptr;
}

// The first error of several steps that all run.
void Keep(DBError& result, const DBError& error) {
    if (result == 0 && error != 0) result = error;
}

}  // namespace

// ---- DBDeltaIter ----

const HBAbstractKey& DBDeltaIter::KUnknownKey() { return KUnknown; }

bool DBDeltaIter::Anchor(const HBPosition& node, const HBAbstractKey& key) {
    mRows.Disassociate();
    mFileIdKey = KUnknown;
    if (!mDeltaPos.GetAnchor(node, key)) {
        mDeltaPos.Invalidate();
        return false;
    }
    mDeltaPos.GetBegin();
    return true;
}

void DBDeltaIter::Rewind() {
    mRows.Disassociate();
    mFileIdKey = KUnknown;
    if (mDeltaPos.IsValid()) mDeltaPos.GetBegin();
}

bool DBDeltaIter::GetNext() {
    if (!mDeltaPos.IsValid()) return false;
    NullBlobProxy nothing;
    for (;;) {
        if (mFileIdKey == KUnknown) {
            HBKey<HBAbstractKey::kMaxLength> fileKey;
            const int found = mDeltaPos.GetNext(fileKey, nothing);
            if (found == HBPosition::kNoEntry) return false;
            // Only file ids (one 4-byte sub-key) name files; anything else is passed over.
            if (found != HBPosition::kNode || fileKey.Length() != 5 || fileKey.Bytes()[1] != 4) continue;
            if (!mFilePos.GetAnchor(mDeltaPos, fileKey)) continue;
            mFileIdKey = fileKey;
            const unsigned char* id = fileKey.Bytes() + 2;
            mFileId = uint32_t(id[0]) << 24 | uint32_t(id[1]) << 16 | uint32_t(id[2]) << 8 | id[3];
            mFilePos.GetBegin();
        }
        mRows.Disassociate();
        HBKey<HBAbstractKey::kMaxLength> tableKey;
        const int found = mFilePos.GetNext(tableKey, nothing);
        if (found == HBPosition::kNoEntry) {
            mFileIdKey = KUnknown;
            continue;
        }
        if (found != HBPosition::kNode || tableKey.Length() > 5 || tableKey.SubKeyCount() != 1) continue;
        mTableKey = tableKey;
        if (mRows.Initialize(mFilePos, tableKey, true)) return true;
    }
}

// ---- DBCascader ----

DBCascader::DBCascader(DBSession& session, DBTransaction& transaction)
    : mNode(nullptr),
      mDeltaIter(session),
      mTask(kTaskId, 1, 0, 0),
      mTransaction(&transaction),
      mNextDeltaKey(DeltaKey(kSecondDelta)) {
    mJoinList.Initialize(mNode, KTempJoinList, true);
    mTask.Begin();
}

DBCascader::~DBCascader() {
    mTask.End();
    mDeltaIter.mRows.Disassociate();
    mJoinList.Disassociate();
}

bool DBCascader::List(const HBAbstractKey& kind, uint32_t fileId, const HBSerialKey<5>& table, DBRidList& list) {
    HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
    if (!key.Concat(kind, HBInt32Key(fileId), table)) return false;
    return list.Initialize(mNode, key, true);
}

DBError DBCascader::DeleteRows(const DBRecordCursor& cursor, long long count) {
    const DBTableProxy* proxy = cursor.GetTableProxy();
    if (!proxy) return DBError::kTableMissing;
    const uint32_t fileId = DBTransaction::GetFileId(proxy->GetFileUser());
    DBRidList visited, delta;
    if (!List(KVisited, fileId, proxy->GetTableKey(), visited) ||
        !List(mNextDeltaKey, fileId, proxy->GetTableKey(), delta))
        return DBRidList::kNoStorage;
    if (!cursor.IsValidRowKey() || count <= 0) return 0;
    DBError error = visited.Add(cursor.GetRowKey());
    if (error == 0) error = delta.Add(cursor.GetRowKey());
    if (error != 0 || count == 1) return error;
    DBRecordCursor walk(cursor);
    walk.BeginIteration();
    for (long long n = 1; error == 0 && n < count && walk.GetNext(); ++n) {
        error = visited.Add(walk.GetRowKey());
        if (error == 0) error = delta.Add(walk.GetRowKey());
    }
    walk.EndIteration();
    return error;
}

DBError DBCascader::DeleteRows(const DBRowSetPtr& set) {
    const DBTableProxy* proxy = set ? set->GetTableProxy() : nullptr;
    if (!proxy) return DBError::kTableMissing;
    const DBAbstractRidList* rows = set->GetRowIdList();
    if (!rows) return DBRowSet::kSetUnavailable;
    const uint32_t fileId = DBTransaction::GetFileId(proxy->GetFileUser());
    DBRidList visited, fresh;
    if (!List(KVisited, fileId, proxy->GetTableKey(), visited) || !fresh.Initialize(mNode, KTempRidList, true))
        return DBRidList::kNoStorage;
    // Only records not queued before go on: this ends cycles between tables.
    fresh.DiffRids(*rows, visited);
    if (fresh.IsClear()) return 0;
    DBRidList delta;
    if (!List(mNextDeltaKey, fileId, proxy->GetTableKey(), delta)) return DBRidList::kNoStorage;
    visited.OrRids(fresh);
    delta.OrRids(fresh);
    return 0;
}

bool DBCascader::SwapDeltas(HBSerialKey<2>& current) {
    mDeltaIter.mRows.Disassociate();
    mNode.Delete(current);
    std::swap(current, mNextDeltaKey);
    if (!mDeltaIter.Anchor(mNode, current)) return false;
    while (mDeltaIter.GetNext())
        if (!mDeltaIter.mRows.IsClear()) return true;
    return false;
}

DBError DBCascader::Cascade(bool cascadeRelated, InteractiveErrorHandler* handler) {
    DBSession& session = *mDeltaIter.mSession;
    DBError error = 0;
    HBSerialKey<2> current;
    current = KFirstDelta;
    mDeltaIter.Anchor(mNode, current);
    do {
        mDeltaIter.Rewind();
        while (error == 0 && mDeltaIter.GetNext()) {
            const DBFileUser* fileUser = session.GetFileUserFromID(mDeltaIter.mFileId);
            if (!fileUser || !fileUser->IsAvailable()) {
                // The file closed meanwhile: what was locked in it and elsewhere goes back.
                error = DBError::kFileMissing;
                AbortAll();
                break;
            }
            // The set works on the entry's list: records it omits leave the list.
            DBResultSetPtr set;
            error = set.Reset(*fileUser, mDeltaIter.mTableKey, kNewSet, &mDeltaIter.mRows, true);
            if (error == 0 && !set) error = DBRowSet::kSetUnavailable;
            if (error != 0) {
                AbortAll();
                break;
            }
            DBRecordCursor cursor;
            cursor.SetRowSet(DBRowSetPtr(set.Get()));
            error = LockRows(cursor, set, handler);
            if (error == 0) {
                DBRidList deletes;
                if (List(KDelete, mDeltaIter.mFileId, mDeltaIter.mTableKey, deletes))
                    deletes.OrRids(mDeltaIter.mRows);
                else
                    error = DBRidList::kNoStorage;
            }
            if (error != 0) {
                Abort(cursor, true);
                break;
            }
            if (cascadeRelated) {
                error = DeleteRelatedRows(cursor);
                if (error != 0) Abort(cursor, false);
            }
        }
        // After an error the remaining generations are only retired.
    } while (SwapDeltas(current));
    mDeltaIter.mRows.Disassociate();
    mNode.Delete(current);
    if (error != 0) return error;

    // Every record is locked and listed: they join the transaction as deleted. Records the
    // transaction held before can no longer be given up halfway.
    if (mTransaction->GetRowCount() != 0) mTask.mCancellable = false;
    DBDeltaIter deletes(session);
    if (!deletes.Anchor(mNode, KDelete)) return 0;
    // Every file must still be open before the first record joins the transaction, so that
    // no deletion is left half done.
    while (deletes.GetNext()) {
        const DBFileUser* fileUser = session.GetFileUserFromID(deletes.mFileId);
        if (!fileUser || !fileUser->IsAvailable()) {
            AbortAll();
            return DBError::kFileMissing;
        }
    }
    DBError result = 0;
    deletes.Rewind();
    while (deletes.GetNext()) {
        if (deletes.mRows.IsClear()) continue;  // every record of the set was passed over
        const DBFileUser* fileUser = session.GetFileUserFromID(deletes.mFileId);
        DBResultSetPtr set;
        error = fileUser ? set.Reset(*fileUser, deletes.mTableKey, kNewSet, &deletes.mRows, true)
                         : DBError(DBError::kFileMissing);
        if (error == 0 && !set) error = DBRowSet::kSetUnavailable;
        DBRecordCursor cursor;
        if (error == 0) {
            cursor.SetRowSet(DBRowSetPtr(set.Get()));
            // The records join the transaction together, once all are listed.
            std::vector<HBSerialKey<9>> rids;
            cursor.BeginIteration();
            while (cursor.GetNext()) {
                rids.push_back(cursor.GetRowKey());
                if (!mTask.Continue(mTask.mCurrent)) {
                    error = kUserStopped;
                    break;
                }
            }
            cursor.EndIteration();
            if (error == 0) mTransaction->AddDeletedRows(cursor, rids);
        }
        if (error != 0) {
            // A deletion stopped halfway would leave related records behind: the whole
            // transaction goes, and with it every lock it holds.
            Abort(cursor, false);
            DBRecordCursor::ReleaseRowLocks(*mTransaction, 0);
            mTransaction->Abort();
            return error;
        }
        if (const DBTableProxy* proxy = cursor.GetTableProxy()) {
            Keep(result, proxy->PruneRecordSets(deletes.mRows));
            mTransaction->NotifyDataChange(*proxy, kChangeRemoved, deletes.mRows);
        }
    }
    return result;
}

DBError DBCascader::LockRows(DBRecordCursor& cursor, DBResultSetPtr& set, InteractiveErrorHandler* handler) {
    if (cursor.IsReadOnlyFile()) return kReadOnlyFile;
    const bool locking = (cursor.GetAccessFlags() & DBCursor::kCursorNoRecordLocks) == 0 && !IsForeign(cursor);
    // The records to lock wait in a run, locked together before anything else happens to
    // the set or the walk ends: the records before a refusal are locked, and the refusal is
    // met on its own record, as locking one record at a time meets it.
    constexpr size_t kRun = 1024;
    std::vector<HBSerialKey<9>> run;
    // counted: records after the run counted already (the current one).
    auto flush = [&](int64_t counted) -> DBError {
        if (run.empty()) return 0;
        size_t locked = 0;
        DBError error = cursor.LockRows(*mTransaction, run, locked);
        if (error == DBLockManager::kConflict) error = kRecordLocked;
        if (error != 0) {
            // The walk goes back to the refused record; the records after it, counted
            // already, are met again.
            (void)mTask.Continue(mTask.mCurrent - int64_t(run.size() - locked - 1) - counted);
            cursor.EndIteration();
            cursor.Set(run[locked]);
            cursor.BeginIteration();
        }
        run.clear();
        return error;
    };
    DBError error = 0;
    cursor.Set(DBRow::MakeKey(KBegin));
    cursor.BeginIteration();
    for (;;) {
        if (!cursor.GetNext()) {
            if ((error = flush(0)) == 0) break;
        } else {
            const DBTransaction::RowState state = mTransaction->GetRowState(cursor);
            if (state == DBTransaction::kRowStateDeleted) {
                // Deleted in the transaction already: neither locked nor counted again.
                if ((error = flush(0)) == 0) error = set->Exclude(cursor, 1);
            } else if (!mTask.Continue(mTask.mCurrent + 1)) {
                if ((error = flush(1)) == 0) error = kUserStopped;
            } else if (!cursor.IsDeleteable()) {
                if ((error = flush(1)) == 0) {
                    error = DBError::kNoRecordAccess;
                    if (DBError excluded = set->Exclude(cursor, 1); excluded != 0) error = excluded;
                }
            } else if (state == DBTransaction::kRowStateNone && locking) {
                run.push_back(cursor.GetRowKey());
                if (run.size() >= kRun) error = flush(0);
            }
        }
        if (error == 0) continue;
        if (handler) {
            Error seen = error;
            handler->Process(seen);
            if (seen.Code() == 0) {
                // Try the same record again, or after an omission the one that followed it.
                error = 0;
                cursor.GetPrev();
                continue;
            }
            error = seen;
        }
        break;
    }
    cursor.EndIteration();
    return error;
}

DBError DBCascader::DeleteRelatedRows(DBRecordCursor& cursor) {
    const DBTableProxy* proxy = cursor.GetTableProxy();
    if (!proxy) return DBError::kTableMissing;
    const DBTableProxy::TableReferenceList* references = proxy->GetTableReferenceList();
    if (!references) return DBTableProxy::kUnavailable;
    // Copied whole under the list's lock: entries that move while records are worked on
    // are neither skipped nor seen twice.
    const std::vector<DBTableProxy::TableReferenceList::Entry> entries = references->Copy();
    for (const DBTableProxy::TableReferenceList::Entry& entry : entries) {
        // The owners of this list are the referring files' users.
        const auto* referring = static_cast<const DBFileUser*>(entry.mOwner);
        if ((entry.mValue & DBTableProxy::TableReferenceList::kHasCascade) == 0 || !referring) continue;
        const DBRelationshipGraph* graph = referring->GetRelationshipGraph();
        if (!graph) return DBRelationshipGraph::kUnavailable;
        std::vector<DBRelationshipGraph::Neighbour> neighbours;
        if (DBError error = graph->GetNeighbours(entry.mOccurrence, neighbours); error != 0) return error;
        for (const DBRelationshipGraph::Neighbour& neighbour : neighbours) {
            HBSerialKey<5> left{std::in_place, 0};
            if (DBError error = graph->GetRelatedTable(neighbour.mRelation, false, left); error != 0) return error;
            uint32_t options = 0;
            if (DBError error = graph->GetOptions(neighbour.mRelation, options); error != 0) return error;
            // The side the occurrence stands on decides which bit deletes the other side.
            const uint32_t bit = left == entry.mOccurrence ? DBRelationshipGraph::kDeleteRightWithLeft
                                                           : DBRelationshipGraph::kDeleteLeftWithRight;
            if ((options & bit) == 0) continue;
            if (!cursor.SetTableAlias(*referring, entry.mOccurrence)) return kRelatedSetFailed;
            mJoinList.Clear();
            DBResultSetPtr related;
            DBError error = related.Reset(*referring, neighbour.mTableAlias, kNewSet, &mJoinList, true);
            if (error != 0 || !related || related->GetError() != 0) return kRelatedSetFailed;
            error = DBQuery::Get().FullJoin(cursor, related);
            if (error == DBError::kDataSourceUnavailable) return kRelatedSetFailed;
            if (error != 0) return error;
            if (error = DeleteRows(DBRowSetPtr(related.Get())); error != 0) return error;
            if (!mTask.Continue(mTask.mCurrent)) return kUserStopped;
        }
    }
    return 0;
}

void DBCascader::ReleaseLocks(DBRecordCursor& cursor, bool fromCurrent) {
    if ((cursor.GetAccessFlags() & DBCursor::kCursorNoRecordLocks) != 0 || IsForeign(cursor)) return;
    if (!fromCurrent) cursor.Set(DBRow::MakeKey(KEnd));
    cursor.BeginIteration();
    while (cursor.GetPrev()) {
        if (mTransaction->GetRowState(cursor) == DBTransaction::kRowStateNone) cursor.ReleaseRow(*mTransaction, 0);
        mTask.Continue(mTask.mCurrent - 1);
    }
    cursor.EndIteration();
}

void DBCascader::Abort(DBRecordCursor& cursor, bool releaseCurrent) {
    if ((cursor.GetAccessFlags() & DBCursor::kCursorNoRecordLocks) != 0) return;
    // Giving locks back is not to be stopped halfway.
    mTask.mCancellable = false;
    const unistring title = DBResource::GetResourceString(kResourceStrings, kReleasingTitle, 1);
    const long long current = mTask.mCurrent;
    mTask.Reset(current, 0, current, &title);
    if (releaseCurrent) ReleaseLocks(cursor, true);

    DBSession& session = *mDeltaIter.mSession;
    DBDeltaIter deletes(session);
    if (!deletes.Anchor(mNode, KDelete)) return;
    while (deletes.GetNext()) {
        // A file closed meanwhile still has its file user; its locks go back too.
        const DBFileUser* fileUser = session.GetFileUserFromID(deletes.mFileId);
        if (!fileUser) continue;
        DBResultSetPtr set;
        if (set.Reset(*fileUser, deletes.mTableKey, kNewSet, &deletes.mRows, true) != 0 || !set) continue;
        DBRecordCursor walk;
        walk.SetRowSet(DBRowSetPtr(set.Get()));
        ReleaseLocks(walk, false);
    }
}

void DBCascader::AbortAll() {
    DBRecordCursor none;
    Abort(none, false);
}

}  // namespace Quarn
