// The default query engine's joins: related sets filled through the value indexes of
// tables stored in this process, and the full join over every record of a set.

#include <memory>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Find/DBProgramPosition.h"
#include "DBEngine/Find/DBQuery.h"
#include "DBEngine/Find/DBQueryProgram.h"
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
#include "Support/Runtime/Task.h"
#include "Support/Runtime/Thread.h"

namespace Quarn {

namespace {

// The progress task of the full join.
constexpr long kFullJoinTask = 137;
constexpr int kOutOfStack = 7;
constexpr int kNoPredicates = 103;
constexpr int kRecordMissing = 101;
constexpr int kStopped = 1;

// Whether the occurrence's base table lives in a hosted file.
bool IsHosted(const DBTableAlias& occurrence) {
    const DBFileUser* user = occurrence.GetBaseTableFile();
    const DBFile* file = user ? user->GetDatabaseFile() : nullptr;
    return file && file->IsHosted();
}

// The occurrence's base table and its file user; false when it names none.
bool BaseTable(const DBTableAlias& occurrence, const DBFileUser*& user, HBSerialKey<5>& table) {
    user = occurrence.GetBaseTableFile();
    HBSerialKey<5> file{std::in_place, 0};
    return user && occurrence.GetDefinition(file, table) && DBTableAlias::IsBaseTable(table);
}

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
    if (target.IsForeignTable(false)) return kUnavailable;
    return PerformJoin(set, source, target);
}

DBError DBQuery::PerformJoin(DBRelatedSet& set, const DBTableAlias& source, const DBTableAlias& target) {
    const DBRelation* relation = set.GetRelationship();
    const DBCursor* cursor = set.GetParentCursor();
    DBAbstractRidList* result = set.GetEditableRowIdList();
    if (!relation || !cursor || !result) return kNoPredicates;
    const bool direction = set.IsSourceLeft();
    HBSerialKey<5> sourceKey{std::in_place, 0};
    sourceKey = source.GetKey();
    const bool direct = sourceKey == cursor->GetTableAliasKey();
    // Query programs are not sent to hosts yet.
    if ((!direct && IsHosted(source) && !source.IsForeignTable(false)) || IsHosted(target)) return kUnavailable;

    const DBFileUser* sourceUser = nullptr;
    const DBFileUser* targetUser = nullptr;
    HBSerialKey<5> sourceTable{std::in_place, 0}, targetTable{std::in_place, 0};
    if (!BaseTable(target, targetUser, targetTable)) return DBError::kTableMissing;

    DBRelatedSetPtr intermediate;
    if (!direct) {
        if (DBError error = intermediate.Reset(*cursor, sourceKey, nullptr, nullptr, set.GetRepetition());
            error != 0)
            return error;
        set.AddDependency(*intermediate);
        if (!BaseTable(source, sourceUser, sourceTable)) return DBError::kTableMissing;
    }

    const DBFileUser& user = relation->GetCatalog().GetFileUser();
    DBProgramPosition program(user);
    HBKey<HBAbstractKey::kMaxLength> values{std::in_place, 0};
    if (!program.IsValid() || !program.GetNextUploadDataKey(values)) return DBError::kFileIOError;

    std::vector<DBFieldSpec> specs;
    std::vector<DBJoinFieldInfo> infos;
    DBError error = DBQueryProgram::CreateFieldSpecList(specs, infos, direct ? cursor->GetTableAliasKey() : sourceTable,
                                                        *relation, !direction);
    if (error != 0) return error;
    if (direct) {
        error = DBQueryProgram::LocalProjection(&user, *cursor, set.GetRepetition(), specs, infos,
                                                program.GetAreaPosition(), values);
    } else {
        const DBAbstractRidList* records = intermediate->GetRowIdList();
        if (!records) return DBError::kTableMissing;
        error = DBQueryProgram::LocalProjection(sourceUser, specs, infos, sourceTable, *records,
                                                program.GetAreaPosition(), values);
    }
    if (error != 0) return error;

    std::vector<DBJoinPred> predicates;
    HBSerialKey<9> key{std::in_place, 0};
    DBJoinPred predicate;
    for (bool more = relation->GetFirstJoinPredicate(key, predicate); more;
         more = relation->GetNextJoinPredicate(key, predicate)) {
        if (direction) predicate.Reverse();
        predicates.push_back(predicate);
    }
    if (predicates.empty()) return kNoPredicates;
    return DBQueryProgram::LocalJoinProjection(targetUser, predicates, targetTable, program.GetAreaPosition(), values,
                                               *result);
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

DBError DBQuery::LocalFullJoin(DBCursor& cursor, DBResultSetPtr& result) {
    if (!result) return DBError::kTableMissing;
    Task task(kFullJoinTask, 1, 0, 0);
    task.Begin();
    result->ExcludeAll();
    DBAbstractRidList* found = result->GetEditableRowIdList();
    DBError error = found ? DBError(0) : DBError(DBError::kTableMissing);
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
