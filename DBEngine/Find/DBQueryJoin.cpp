// The default query engine's joins: related sets filled through the value indexes of the
// target table, here or on its host (the source values projected here or on the source's
// host), cartesian ones through the query kernel, and the full join over every record of
// a set.

#include <memory>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Find/DBProgramPosition.h"
#include "DBEngine/Find/DBQuery.h"
#include "DBEngine/Find/DBQueryHosting.h"
#include "DBEngine/Find/DBQueryProgram.h"
#include "DBEngine/Find/DBQueryProgramRunner.h"
#include "DBEngine/Find/ZRBCursorIter.h"
#include "DBEngine/Find/ZRBOneRowCursorIter.h"
#include "DBEngine/Find/ZRBQueryEnv.h"
#include "DBEngine/Find/ZRBRidListResultIter.h"
#include "DBEngine/Find/ZRBScanIter.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Tables/DBForeignDataSource.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Remote/RCTransaction.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/Thread.h"

namespace Quarn {

namespace {

// The progress tasks of the full join and the cross product, and of query-program joins.
constexpr long kFullJoinTask = 137;
constexpr long kJoinTask = 138;
constexpr int kOutOfStack = 7;
constexpr int kNoPredicates = 103;
constexpr int kRecordMissing = 101;
constexpr int kStopped = 1;

using DataKey = HBKey<HBAbstractKey::kMaxLength>;

}  // namespace

DBError DBQuery::LocalPerformJoin(DBRelatedSet& set) {
    const Thread* thread = Thread::CurrentThread();
    if (thread && thread->OutOfStack()) return kOutOfStack;
    const DBRelation* relation = set.GetRelationship();
    if (!relation) return kNoPredicates;
    const bool direction = set.IsSourceLeft();
    if (relation->IsCartesianProduct(direction)) return PerformCrossProduct(set);
    const DBFileUser& user = relation->GetCatalog().GetFileUser();
    const DBTableAlias source(user, relation->GetRelatedTable(!direction));
    const DBTableAlias target(user, set.GetTableKey());
    // An external SQL target answers from its own source.
    if (target.IsForeignTable(false)) {
        const DBTableProxy* proxy = target.GetTableProxy();
        DBForeignDataSource* foreign = proxy ? proxy->GetForeignDataSource() : nullptr;
        if (!foreign) return kUnavailable;
        HBSerialKey<5> from{std::in_place, 0}, to{std::in_place, 0};
        from = source.GetKey();
        to = target.GetKey();
        return foreign->PerformJoin(set, from, to);
    }
    return PerformJoin(set, source, target);
}

DBError DBQuery::PerformJoin(DBRelatedSet& set, const DBTableAlias& source, const DBTableAlias& target) {
    using namespace QueryHosting;
    const DBRelation* relation = set.GetRelationship();
    const DBCursor* cursor = set.GetParentCursor();
    DBAbstractRidList* result = set.GetEditableRowIdList();
    if (!relation || !cursor || !result) return kNoPredicates;
    const bool direction = set.IsSourceLeft();
    HBSerialKey<5> sourceKey{std::in_place, 0};
    sourceKey = source.GetKey();
    const bool direct = sourceKey == cursor->GetTableAliasKey();

    const DBFileUser* sourceUser = nullptr;
    const DBFileUser* targetUser = nullptr;
    HBSerialKey<5> sourceTable{std::in_place, 0}, targetTable{std::in_place, 0};
    if (!BaseTable(target, targetUser, targetTable)) return DBError::kTableMissing;
    // The source records live on a host when they are an intermediate set of a hosted
    // table: their values are projected there.
    const bool sourceRemote = !direct && IsHosted(source) && !source.IsForeignTable(false);
    const bool targetRemote = IsHosted(targetUser);
    RCConnection* sourceConnection = sourceRemote ? ConnectionOf(source.GetBaseTableFile()) : nullptr;
    RCConnection* targetConnection = targetRemote ? ConnectionOf(targetUser) : nullptr;
    if ((sourceRemote && !sourceConnection) || (targetRemote && !targetConnection))
        return RCTransaction::kConnectionDown;
    // Projection and join run in two places unless both are here or on one host.
    const bool separate = sourceRemote != targetRemote || sourceConnection != targetConnection;

    const DBFileUser& user = relation->GetCatalog().GetFileUser();
    const ThreadSession session(user);

    DBRelatedSetPtr intermediate;
    if (!direct) {
        if (DBError error = intermediate.Reset(*cursor, sourceKey, nullptr, nullptr, set.GetRepetition());
            error != 0)
            return error;
        set.AddDependency(*intermediate);
        if (!BaseTable(source, sourceUser, sourceTable)) return DBError::kTableMissing;
    }
    const DBAbstractRidList* records = intermediate ? intermediate->GetRowIdList() : nullptr;
    if (!direct && !records) return DBError::kTableMissing;

    // The waits for a host report to it, so that the user can stop them; it ends with the
    // join.
    Task task(kJoinTask, 1, 0, 0);
    task.Begin();
    auto runner = std::make_unique<DBQueryProgramRunner>(user);
    runner->SetTask(&task);
    runner->SetRemoteConnection(sourceRemote ? sourceConnection : targetConnection);
    DBProgramPosition* program = runner->GetProgramPosition();
    if (!program) return DBError::kFileIOError;

    // The source values, projected here or by the source's host.
    DataKey values{std::in_place, 0};
    DBError error = 0;
    if (!sourceRemote) {
        if (!program->GetNextUploadDataKey(values)) return DBError::kFileIOError;
        std::vector<DBFieldSpec> specs;
        std::vector<DBJoinFieldInfo> infos;
        error = DBQueryProgram::CreateFieldSpecList(specs, infos, direct ? cursor->GetTableAliasKey() : sourceTable,
                                                    *relation, !direction);
        if (error != 0) return error;
        if (direct) {
            error = DBQueryProgram::LocalProjection(&user, *cursor, set.GetRepetition(), specs, infos,
                                                    program->GetAreaPosition(), values);
        } else {
            error = DBQueryProgram::LocalProjection(sourceUser, specs, infos, sourceTable, *records,
                                                    program->GetAreaPosition(), values);
        }
    } else {
        DataKey list{std::in_place, 0};
        if (!program->GetNextUploadDataKey(list) ||
            !(separate ? program->GetNextDownloadDataKey(values) : program->GetNextUploadDataKey(values)))
            return DBError::kFileIOError;
        // The intermediate set goes to the host as the stored form of its list.
        DBRidList sent(program->GetAreaPosition(), list, false);
        sent.Copy(*records);
        error = program->CreateProjection(*sourceUser, sourceTable, list, values, *relation, !direction);
    }
    if (error != 0) return error;

    if (separate && sourceRemote) {
        if (error = runner->Execute(user.GetSession()); error != 0) return error;
        // The downloaded values become the input of the join, here or on the target's host.
        auto second = std::make_unique<DBQueryProgramRunner>(user);
        second->SetTask(&task);
        second->SetRemoteConnection(targetConnection);
        DBProgramPosition* joining = second->GetProgramPosition();
        DataKey copied{std::in_place, 0};
        if (!joining || !joining->GetNextUploadDataKey(copied)) return DBError::kFileIOError;
        HBPosition& from = program->GetAreaPosition();
        HBPosition& to = joining->GetAreaPosition();
        // A projection of no record writes nothing: an empty input joins nothing.
        const bool copiedWhole = from.Get(values) == HBPosition::kNoEntry ? to.PutNode(copied)
                                                                            : to.CopyFrom(from, values, copied, 0, nullptr) != 0;
        if (!copiedWhole) return DBError::kFileIOError;
        runner = std::move(second);
        program = joining;
        values = copied;
    }

    if (!targetRemote) {
        std::vector<DBJoinPred> predicates;
        HBSerialKey<9> key{std::in_place, 0};
        DBJoinPred predicate;
        for (bool more = relation->GetFirstJoinPredicate(key, predicate); more;
             more = relation->GetNextJoinPredicate(key, predicate)) {
            if (direction) predicate.Reverse();
            predicates.push_back(predicate);
        }
        if (predicates.empty()) return kNoPredicates;
        return DBQueryProgram::LocalJoinProjection(targetUser, predicates, targetTable, program->GetAreaPosition(),
                                                   values, *result);
    }

    // The join on the target's host: its value indexes matched against the values.
    HBPosition instruction, predicateNode;
    HBKey<32> number{std::in_place, 0};
    DataKey reached{std::in_place, 0}, predicates{std::in_place, 0};
    if (!program->CreateNextInstruction(12, instruction, number) || !instruction.Put(KTableKey, targetTable) ||
        !DBProgramPosition::PutFileId(instruction, DBProgramPosition::FileIdOf(*targetUser)))
        return DBError::kFileIOError;
    DBProgramPosition::PutGlobalAccessKey(instruction, number, *targetUser);
    if (!instruction.Put(KSrc, values) || !program->GetNextDownloadDataKey(reached) || !instruction.Put(KDest, reached) ||
        !program->GetNextUploadDataKey(predicates) || !instruction.Put(KJoinPreds, predicates) ||
        !program->GetDataPosition(predicateNode, predicates))
        return DBError::kFileIOError;
    instruction.Disassociate();
    error = DBQueryProgram::WriteJoinPredicates(predicateNode, *relation, direction);
    predicateNode.Disassociate();
    if (error != 0) return error;
    error = runner->Execute(user.GetSession());
    // What the host sent, even after a failure (the related set drops its list on an
    // error); nothing when nothing came.
    result->Clear();
    DBRidList answer;
    if (answer.Initialize(program->GetAreaPosition(), reached, false)) {
        result->Copy(answer);
    } else if (error == 0) {
        error = DBQueryProgram::kRefused;
    }
    return error;
}

DBError DBQuery::PerformCrossProduct(DBRelatedSet& set) {
    const DBRelation* relation = set.GetRelationship();
    const DBCursor* cursor = set.GetParentCursor();
    DBAbstractRidList* result = set.GetEditableRowIdList();
    if (!relation || !cursor || !result) return kNoPredicates;
    const bool direction = set.IsSourceLeft();
    HBSerialKey<5> sourceKey{std::in_place, 0};
    sourceKey = relation->GetRelatedTable(!direction);
    const bool direct = sourceKey == cursor->GetTableAliasKey();
    // The source rows: the current record, or every record of the intermediate set.
    std::unique_ptr<DBCursor> row;
    DBRelatedSetPtr intermediate;
    if (direct) {
        row = cursor->MakeCursor();
        if (!row) return DBError::kTableMissing;
    } else {
        if (DBError error = intermediate.Reset(*cursor, sourceKey, nullptr, nullptr, set.GetRepetition());
            error != 0)
            return error;
        set.AddDependency(*intermediate);
    }
    // A hosted table's scan reads through the host for the relationship's file user.
    const QueryHosting::ThreadSession session(relation->GetCatalog().GetFileUser());
    ZRB::QueryEnv env(relation->GetCatalog().GetFileUser(), nullptr, nullptr, true);
    if (direct)
        env.AppendIterator(new ZRB::OneRowCursorIter(env, row.get()));
    else
        env.AppendIterator(new ZRB::CursorIter(env, DBRowSetPtr(intermediate.Get()), 0));
    env.mTableKeys.push_back(sourceKey);
    // Every record of the target the user may see, once per source row; the scan leaves
    // out the records the user's record access hides.
    env.AppendIterator(new ZRB::ScanIter(env, set.GetTableKey(), 1));
    env.mTableKeys.push_back(set.GetTableKey());
    result->Clear();
    env.AppendIterator(new ZRB::RidListResultIter(env, 2, 1, *result));
    Task task(kFullJoinTask, 1, 0, 0);
    task.Begin();
    const DBError error = env.Execute(task);
    task.End();
    return error;
}

namespace {

// The whole set's join in one pass: every record of the cursor's set projected at once and
// the projection matched against the target's value indexes, in place of one related set
// per record. Only for what that path would do in the same way: a relationship with
// predicates between two local, stored tables, no scripted related sets and a target that
// reports no failure. False when the set's join must go record by record; otherwise error
// holds the join's outcome.
bool JoinSetAtOnce(const DBCursor& cursor, const HBSerialKey<5>& targetKey, DBAbstractRidList& found,
                   DBError& error) {
    const DBRowSet* rows = cursor.GetRowSet().Get();
    const DBAbstractRidList* records = rows ? rows->GetRowIdList() : nullptr;
    const DBFileUser* user = cursor.GetTableAliasFile();
    if (!records || !user) return false;
    return DBQuery::JoinRecordsAtOnce(*user, cursor.GetTableAliasKey(), *records, targetKey, found, error);
}

}  // namespace

bool DBQuery::JoinRecordsAtOnce(const DBFileUser& user, const HBSerialKey<5>& from, const DBAbstractRidList& records,
                                const HBSerialKey<5>& targetKey, DBAbstractRidList& found, DBError& error) {
    using namespace QueryHosting;
    if (DBRelatedSetMaker::Get()) return false;
    DBRelationCatalog* relations = user.GetRelationCatalog();
    if (!relations) return false;
    DBRelation relation(*relations, KUnknown);
    bool direction = true;
    if (!relation.SetAtLast(from, targetKey, direction)) return false;
    if (relation.IsCartesianProduct(direction)) return false;
    const DBFileUser& relationUser = relation.GetCatalog().GetFileUser();
    const DBTableAlias source(relationUser, relation.GetRelatedTable(!direction));
    const DBTableAlias target(relationUser, targetKey);
    if (source.GetKey() != from || source.IsForeignTable(false) || target.IsForeignTable(false)) return false;
    const DBFileUser* sourceUser = nullptr;
    const DBFileUser* targetUser = nullptr;
    HBSerialKey<5> sourceTable{std::in_place, 0}, targetTable{std::in_place, 0};
    if (!BaseTable(source, sourceUser, sourceTable) || !BaseTable(target, targetUser, targetTable)) return false;
    if (IsHosted(sourceUser) || IsHosted(targetUser)) return false;
    const DBTableProxy* targetProxy = targetUser->GetTableProxy(targetTable);
    if (!targetProxy || targetProxy->GetStatus() != 0) return false;

    std::vector<DBJoinPred> predicates;
    HBSerialKey<9> key{std::in_place, 0};
    DBJoinPred predicate;
    for (bool more = relation.GetFirstJoinPredicate(key, predicate); more;
         more = relation.GetNextJoinPredicate(key, predicate)) {
        if (direction) predicate.Reverse();
        predicates.push_back(predicate);
    }
    if (predicates.empty()) return false;
    std::vector<DBFieldSpec> specs;
    std::vector<DBJoinFieldInfo> infos;
    if (DBQueryProgram::CreateFieldSpecList(specs, infos, sourceTable, relation, !direction) != 0) return false;

    const ThreadSession session(relationUser);
    // One equality of one field: the records' values kept in memory and the target's
    // entries read in their order, without the projection.
    if (predicates.size() == 1 && specs.size() == 1 && infos.size() == 1 &&
        specs[0].GetFieldKey() == predicates[0].GetRightField()) {
        bool answered = false;
        error = DBQueryProgram::LocalEqualJoinedRecords(sourceUser, specs[0], infos[0], sourceTable, records,
                                                        targetUser, predicates[0], targetTable, answered, found);
        if (answered) {
            if (error != 0) found.Clear();
            return true;
        }
        error = 0;
    }
    DBProgramPosition area(relationUser);
    DataKey values{std::in_place, 0};
    if (!area.IsValid() || !area.GetNextUploadDataKey(values)) {
        error = DBError::kFileIOError;
        return true;
    }
    error = DBQueryProgram::LocalProjection(sourceUser, specs, infos, sourceTable, records, area.GetAreaPosition(),
                                            values);
    if (error == 0)
        error = DBQueryProgram::LocalJoinProjection(targetUser, predicates, targetTable, area.GetAreaPosition(),
                                                    values, found);
    if (error != 0) found.Clear();
    return true;
}

DBError DBQuery::LocalFullJoin(DBCursor& cursor, DBResultSetPtr& result) {
    if (!result) return DBError::kTableMissing;
    Task task(kFullJoinTask, 1, 0, 0);
    task.Begin();
    result->ExcludeAll();
    DBAbstractRidList* found = result->GetEditableRowIdList();
    DBError error = found ? DBError(0) : DBError(DBError::kTableMissing);
    if (error == 0 && JoinSetAtOnce(cursor, result->GetTableKey(), *found, error)) {
        if (error == 0 && !task.Continue(task.GetCurrentValue())) error = kStopped;
        task.End();
        return error;
    }
    cursor.Set(DBRow::MakeKey(KBegin));
    cursor.BeginIteration();
    while (error == 0 && cursor.GetNext()) {
        DBRelatedSetPtr related;
        const DBError joined = related.Reset(cursor, result->GetTableKey(), nullptr, nullptr, 0);
        if (joined == 0 && related) {
            if (const DBAbstractRidList* list = related->GetRowIdList()) found->OrRids(*list);
        } else if (joined != kRecordMissing) {
            error = joined;
            break;
        }
        if (!task.Continue(task.GetCurrentValue())) error = kStopped;
    }
    cursor.EndIteration();
    task.End();
    return error;
}

}  // namespace Quarn
