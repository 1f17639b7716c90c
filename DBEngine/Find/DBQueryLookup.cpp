// The default query engine's lookups: the first related record, or the nearest one
// through the target's value indexes when none is related.

#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Find/DBProgramPosition.h"
#include "DBEngine/Find/DBQuery.h"
#include "DBEngine/Find/DBQueryProgram.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sets/DBRidList.h"
#include "Support/Runtime/Thread.h"

namespace Quarn {

namespace {

constexpr int kOutOfStack = 7;
constexpr int kNoRelationPath = 103;

// The occurrence's base table and its file user; false when it names none.
bool BaseTable(const DBTableAlias& occurrence, const DBFileUser*& user, HBSerialKey<5>& table) {
    user = occurrence.GetBaseTableFile();
    HBSerialKey<5> file{std::in_place, 0};
    return user && occurrence.GetDefinition(file, table) && DBTableAlias::IsBaseTable(table);
}

}  // namespace

DBError DBQuery::LocalPerformLookup(const DBRecordCursor& cursor, short repetition, const HBSerialKey<5>& occurrence,
                                    uint8_t lookupType, HBSerialKey<9>& found) {
    const Thread* thread = Thread::CurrentThread();
    if (thread && thread->OutOfStack()) return kOutOfStack;
    const DBFileUser* user = cursor.GetTableAliasFile();
    if (!user) return DBError::kFileMissing;
    const DBTableAlias lookup(*user, occurrence);
    const bool foreign = lookup.IsForeignTable(false);
    const DBFileUser* targetUser = lookup.GetBaseTableFile();
    const DBFile* targetFile = targetUser ? targetUser->GetDatabaseFile() : nullptr;
    // Query programs are not sent to hosts yet.
    if (targetFile && targetFile->IsHosted() && !foreign) return kUnavailable;

    {
        DBRelatedSetPtr related;
        if (DBError error = related.Reset(cursor, occurrence, nullptr, nullptr, repetition); error != 0) return error;
        const DBAbstractRidList* list = related->GetRowIdList();
        if (list && !list->IsClear()) {
            DBRecordCursor first(related);
            if (first.Get(1)) {
                found = first.GetRowKey();
                return 0;
            }
        }
    }
    if (lookupType != DBQueryProgram::kNextLower && lookupType != DBQueryProgram::kNextHigher) return kNoMatch;
    if (foreign) return kNoMatch;

    // The nearest value: the source values projected, then the target's indexes searched.
    DBRelationCatalog* relations = user->GetRelationCatalog();
    if (!relations) return kNoRelationPath;
    DBRelation relation(*relations, KUnknown);
    bool direction = true;
    if (!relation.SetAtLast(cursor.GetTableAliasKey(), occurrence, direction)) return kNoRelationPath;
    HBSerialKey<5> sourceKey{std::in_place, 0};
    sourceKey = relation.GetRelatedTable(!direction);
    const bool direct = sourceKey == cursor.GetTableAliasKey();
    HBSerialKey<5> targetTable{std::in_place, 0};
    if (!BaseTable(lookup, targetUser, targetTable)) return DBError::kTableMissing;

    DBProgramPosition program(*user);
    HBKey<HBAbstractKey::kMaxLength> values{std::in_place, 0};
    if (!program.IsValid() || !program.GetNextUploadDataKey(values)) return DBError::kFileIOError;
    std::vector<DBFieldSpec> specs;
    std::vector<DBJoinFieldInfo> infos;
    DBError error = DBQueryProgram::CreateFieldSpecList(specs, infos, sourceKey, relation, !direction);
    if (error != 0) return error;
    if (direct) {
        error = DBQueryProgram::LocalProjection(user, cursor, repetition, specs, infos, program.GetAreaPosition(),
                                                values);
    } else {
        // The first record of the intermediate set, at every repetition.
        DBRelatedSetPtr intermediate;
        if (error = intermediate.Reset(cursor, sourceKey, nullptr, nullptr, repetition); error != 0) return error;
        DBRecordCursor first(intermediate);
        if (!first.Get(1)) return kNoMatch;
        error = DBQueryProgram::LocalProjection(user, first, 0, specs, infos, program.GetAreaPosition(), values);
    }
    if (error != 0) return error;

    std::vector<DBJoinPred> predicates;
    HBSerialKey<9> key{std::in_place, 0};
    DBJoinPred predicate;
    for (bool more = relation.GetFirstJoinPredicate(key, predicate); more;
         more = relation.GetNextJoinPredicate(key, predicate)) {
        if (direction) predicate.Reverse();
        predicates.push_back(predicate);
    }
    HBSerialKey<9> nearest{std::in_place, 0};
    error = DBQueryProgram::LocalLookupProjection(targetUser, predicates, targetTable, program.GetAreaPosition(),
                                                  values, lookupType, nearest);
    if (error != 0) return error;
    // Every predicate left records the related set did not show (they were filtered
    // away): nothing to copy.
    if (nearest.IsEmpty()) return kNoMatch;
    found = nearest;
    return 0;
}

}  // namespace Quarn
