// The multi-table solver of one find request. Occurrences of tables in this process are
// solved here: the criteria of the far occurrence are searched in its whole table, and the
// records found are carried to the occurrence before through the relationship between the
// two (the records related to any of them). The run of a path's occurrences that lie on one
// host is solved by that host in one query program: the far criteria searched (within the
// found set when the find is restricted to one and the path is the occurrence's own), the
// records carried back step by step through their join values. Where the path goes on
// beyond the run, to this process or to another host, the program ends with the join
// values of the run's first occurrence, which come back and are joined where the next
// occurrence lives: here by the local join, on another host by a program that uploads
// them. Records found here for an occurrence before a hosted one go to its host as join
// values likewise.

#include "DBEngine/Find/DBFindRowSolver.h"

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/Find/DBProgramPosition.h"
#include "DBEngine/Find/DBQueryProgram.h"
#include "DBEngine/Find/DBRemoteQueryProgram.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Remote/RCConnection.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

namespace {

constexpr long kFindTask = 137;
constexpr int kStopped = 1;
constexpr int kEmptyResult = 8;
constexpr int kRelationshipMissing = 103;
constexpr int kRecordMissing = 101;
constexpr int kNotIndexable = 8206;
// A date or time criterion that a host of version 2 or lower cannot search.
constexpr int kCriterionTooNew = 508;
constexpr uint32_t kLastHostWithoutTimePatterns = 2;

using DataKey = HBKey<HBAbstractKey::kMaxLength>;

// The base file user and base table of an occurrence.
bool BaseOf(const DBFileUser& user, const HBSerialKey<5>& occurrence, const DBFileUser*& base,
            HBSerialKey<5>& table) {
    const DBTableAlias alias(user, occurrence);
    base = alias.GetBaseTableFile();
    HBSerialKey<5> file{std::in_place, 0};
    return base && alias.GetDefinition(file, table) && DBTableAlias::IsBaseTable(table);
}

// Searches the criteria of an occurrence of another file's table in the file that holds
// it, as that file's host would: each finder read back from its stored form for the base
// table, the records those of the base table.
DBError SearchInFile(const DBFindSubRow& subRow, const DBFileUser& user, const HBSerialKey<5>& table,
                     const DBAbstractRidList& base, DBAbstractRidList& result, Task& task) {
    DBFind find(user, table);
    DBFindSubRow criteria(find, table);
    std::vector<std::unique_ptr<DBFinder>> owned;
    for (const DBFinder* finder : subRow.mFinders) {
        StringSwapStream out;
        finder->Write(out, table);
        const std::string bytes = out.str();
        HBSerialKey<5> unknown{std::in_place, 0};
        unknown = KUnknown;
        auto copy = std::make_unique<DBFinder>(DBFieldSpec(table, unknown, 1), DBFinder::kKeyMatch);
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        if (!copy->Read(in) || in.fail()) return DBQueryProgram::kRefused;
        criteria.mFinders.push_back(copy.get());
        owned.push_back(std::move(copy));
    }
    return criteria.Find(result, base, true, task, true);
}

}  // namespace

DBQueryPath::DBQueryPath(const DBFindSubRow* subRow) : mSubRow(subRow) {}
DBQueryPath::~DBQueryPath() = default;

// ---- paths of a request ----

DBError DBFindRow::GetQueryPaths(std::vector<std::unique_ptr<DBQueryPath>>& paths) const {
    DBError error = 0;
    DBRelationCatalog* catalog = mFind->GetFileUser().GetRelationCatalog();
    for (const DBFindSubRow& subRow : mRelatedSubRows) {
        if (error != 0) break;
        auto path = std::make_unique<DBQueryPath>(&subRow);
        HBSerialKey<5> current = mFind->mTableKey;
        // A path never visits more occurrences than the graph could hold; a walk that
        // comes back to an occurrence is a damaged graph.
        for (size_t steps = 0; current != subRow.mTableKey; ++steps) {
            bool seen = false;
            for (const HBSerialKey<5>& table : path->mTables) seen = seen || table == current;
            path->mTables.push_back(current);
            bool fromIsLeft = false;
            if (!catalog || seen || steps > 4096) {
                error = kRelationshipMissing;
                break;
            }
            DBRelation relation(*catalog, KUnknown);
            if (!relation.SetAtFirst(current, subRow.mTableKey, fromIsLeft)) {
                error = kRelationshipMissing;
                break;
            }
            current = relation.GetRelatedTable(fromIsLeft);
        }
        path->mTables.push_back(subRow.mTableKey);
        paths.push_back(std::move(path));
    }
    for (const DBFindSubRow* own : {&mTableFinders, &mDeferredFinders}) {
        if (own->mFinders.empty()) continue;
        auto path = std::make_unique<DBQueryPath>(own);
        path->mTables.push_back(mFind->mTableKey);
        paths.push_back(std::move(path));
    }
    return error;
}

// ---- the solver ----

DBFindRowSolver::DBFindRowSolver(const DBFindRow& row, DBAbstractRidList& result, const DBAbstractRidList& base,
                                 bool baseIsAll, Task& task)
    : mFindRow(row), mResult(result), mBase(base), mBaseIsAll(baseIsAll), mTask(task) {}

DBFindRowSolver::~DBFindRowSolver() = default;

const DBFileUser* DBFindRowSolver::BaseFileOf(const HBSerialKey<5>& occurrence) const {
    const DBTableAlias alias(mFindRow.mFind->GetFileUser(), occurrence);
    return alias.GetBaseTableFile();
}

bool DBFindRowSolver::IsHosted(const HBSerialKey<5>& occurrence) const {
    const DBFileUser* user = BaseFileOf(occurrence);
    const DBFile* file = user ? user->GetDatabaseFile() : nullptr;
    return file && file->IsHosted();
}

RCConnection* DBFindRowSolver::PlaceOf(const HBSerialKey<5>& occurrence) const {
    const DBFileUser* user = BaseFileOf(occurrence);
    const DBFile* file = user ? user->GetDatabaseFile() : nullptr;
    const HBFile* storage = user ? user->GetDatabaseStorage() : nullptr;
    return file && file->IsHosted() && storage ? storage->mConnection : nullptr;
}

bool DBFindRowSolver::IsForeign(const HBSerialKey<5>& occurrence) const {
    const DBTableAlias alias(mFindRow.mFind->GetFileUser(), occurrence);
    return alias.IsForeignTable(false);
}

void DBFindRowSolver::ComputeSolveLimits() {
    const DBFileUser& user = mFindRow.mFind->GetFileUser();
    for (auto& path : mPaths) {
        const size_t n = path->mTables.size();
        const size_t last = n == 0 ? 0 : n - 1;
        const auto& finders = path->mSubRow->mFinders;
        if (n > 0 && IsForeign(path->mTables[last])) {
            path->mSolveLimit = uint32_t(last);
            continue;
        }
        if (!finders.empty() && (finders.front()->mFlags & DBFinder::kEvaluateLocally) != 0 &&
            path->mState == DBQueryPath::kPathCriteria) {
            path->mSolveLimit = uint32_t(last);
            continue;
        }
        // The tail of the chain that one place (this process, or one host) can solve.
        uint32_t limit = 0;
        if (n > 1) {
            const DBTableAlias tail(user, path->mTables[last]);
            HBSerialKey<5> tailFile{std::in_place, 0}, tailTable{std::in_place, 0};
            tail.GetDefinition(tailFile, tailTable);
            // Two hosts are two places: the connection tells them apart.
            const RCConnection* tailPlace = PlaceOf(path->mTables[last]);
            for (size_t i = last; i-- > 0;) {
                const DBTableAlias here(user, path->mTables[i]);
                HBSerialKey<5> file{std::in_place, 0}, table{std::in_place, 0};
                here.GetDefinition(file, table);
                const bool same =
                    !here.IsForeignTable(false) && (file == tailFile || PlaceOf(path->mTables[i]) == tailPlace);
                if (!same) {
                    limit = uint32_t(i + 1);
                    break;
                }
            }
        }
        path->mSolveLimit = limit;
    }
}

size_t DBFindRowSolver::ChoosePath(const std::vector<std::unique_ptr<DBQueryPath>>& paths) {
    size_t chosen = 0;
    uint32_t limit = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
        const DBQueryPath& path = *paths[i];
        const DBQueryPath& current = *paths[chosen];
        bool replace;
        if (path.mSolveLimit > limit) {
            replace = true;
        } else if (path.mSolveLimit == limit && path.mState < current.mState) {
            replace = true;
        } else {
            replace = path.mTables.size() > current.mTables.size();
        }
        if (replace) {
            chosen = i;
            limit = path.mSolveLimit;
        }
    }
    return chosen;
}

DBError DBFindRowSolver::SolvePath(size_t index) {
    DBQueryPath& path = *mPaths[index];
    if (path.mTables.empty()) return kRelationshipMissing;
    const HBSerialKey<5>& last = path.mTables.back();
    const auto& finders = path.mSubRow->mFinders;
    const bool local = !IsHosted(last) || IsForeign(last) ||
                       (!finders.empty() && (finders.front()->mFlags & DBFinder::kEvaluateLocally) != 0 &&
                        path.mState == DBQueryPath::kPathCriteria);
    if (!local) return SolveRemotePath(index);
    return SolveOneLocalTableOfPath(index);
}

DBError DBFindRowSolver::SolveOneLocalTableOfPath(size_t index) {
    DBQueryPath& path = *mPaths[index];
    const DBFileUser& user = mFindRow.mFind->GetFileUser();
    DBError error = 0;
    if (path.mState == DBQueryPath::kPathCriteria) {
        auto list = std::make_unique<DBTempRidList>(user);
        Task task(kFindTask, 1, 0, 0);
        task.Begin();
        if (path.mSolveLimit == 0 && path.mTables.size() == 1) {
            error = path.mSubRow->Find(*list, mBase, mBaseIsAll, task, true);
        } else {
            const DBTableProxy* proxy = user.GetTableProxy(path.mSubRow->mTableKey);
            const DBAbstractRidList* all = proxy ? proxy->GetMasterRecList() : nullptr;
            const DBFileUser* holder = nullptr;
            HBSerialKey<5> table{std::in_place, 0};
            if (!all) {
                error = DBError::kTableMissing;
            } else if (BaseOf(user, path.mTables.back(), holder, table) && holder != &user) {
                error = SearchInFile(*path.mSubRow, *holder, table, *all, *list, task);
            } else {
                error = path.mSubRow->Find(*list, *all, true, task, true);
            }
        }
        task.End();
        path.mList = std::move(list);
        path.mState = DBQueryPath::kPathRecords;
    } else if (path.mState == DBQueryPath::kPathRecords && path.mTables.size() > 1) {
        const HBSerialKey<5> from = path.mTables.back();
        const HBSerialKey<5> to = path.mTables[path.mTables.size() - 2];
        if (IsHosted(to) && !IsForeign(to)) return ProjectForHost(path);
        // The records of the occurrence before that are related to any record found.
        auto target = std::make_unique<DBTempRidList>(user);
        DBRidListIter records(path.mList.get(), false, false);
        records.GetBegin();
        HBSerialKey<9> rid{std::in_place, 0};
        while (error == 0 && records.NextRid(rid)) {
            DBRecordCursor cursor(user, from, rid);
            DBRelatedSetPtr related;
            const DBError joined = related.Reset(cursor, to, nullptr, nullptr, 0);
            if (joined == 0 && related) {
                if (const DBAbstractRidList* list = related->GetRowIdList()) target->OrRids(*list);
            } else if (joined != kRecordMissing) {
                error = joined;
            }
            if (error == 0 && !mTask.Continue(mTask.GetCurrentValue())) error = kStopped;
        }
        path.mList = std::move(target);
        path.mTables.pop_back();
    } else if (path.mState == DBQueryPath::kPathJoinValues) {
        error = JoinValuesHere(path);
    }
    if (path.mState == DBQueryPath::kPathRecords) MergeRecords(index);
    return error;
}

DBError DBFindRowSolver::ProjectForHost(DBQueryPath& path) {
    const DBFileUser& findUser = mFindRow.mFind->GetFileUser();
    const HBSerialKey<5> from = path.mTables.back();
    DBRelationCatalog* catalog = findUser.GetRelationCatalog();
    if (!catalog || !path.mList) return kRelationshipMissing;
    DBRelation relation(*catalog, KUnknown);
    bool fromIsRight = false;
    if (!relation.SetAtLast(path.mTables[0], from, fromIsRight)) return kRelationshipMissing;
    const DBFileUser* user = nullptr;
    HBSerialKey<5> table{std::in_place, 0};
    if (!BaseOf(findUser, from, user, table)) return DBError::kTableMissing;
    std::vector<DBFieldSpec> specs;
    std::vector<DBJoinFieldInfo> infos;
    if (DBError error = DBQueryProgram::CreateFieldSpecList(specs, infos, table, relation, fromIsRight); error != 0)
        return error;
    auto area = std::make_unique<DBProgramPosition>(findUser);
    DataKey values{std::in_place, 0};
    if (!area->IsValid() || !area->GetNextDownloadDataKey(values)) return DBError::kFileIOError;
    if (DBError error = DBQueryProgram::LocalProjection(user, specs, infos, table, *path.mList,
                                                        area->GetAreaPosition(), values);
        error != 0)
        return error;
    path.mValuesArea = area.get();
    path.mValuesKey = values;
    path.mSourceTable = from;
    mLocalAreas.push_back(std::move(area));
    path.mList.reset();
    path.mTables.pop_back();
    path.mState = DBQueryPath::kPathJoinValues;
    return 0;
}

DBError DBFindRowSolver::JoinValuesHere(DBQueryPath& path) {
    const DBFileUser& findUser = mFindRow.mFind->GetFileUser();
    const HBSerialKey<5> to = path.mTables.back();
    // Values joined onto an external table would need its own join; none are made.
    if (IsForeign(to)) return DBFind::kUnavailable;
    DBRelationCatalog* catalog = findUser.GetRelationCatalog();
    if (!catalog || !path.mValuesArea) return kRelationshipMissing;
    DBRelation relation(*catalog, KUnknown);
    bool sourceIsRight = false;
    if (!relation.SetAtLast(path.mTables[0], path.mSourceTable, sourceIsRight)) return kRelationshipMissing;
    // The field of the occurrence reached first.
    std::vector<DBJoinPred> predicates;
    HBSerialKey<9> key{std::in_place, 0};
    DBJoinPred predicate;
    for (bool more = relation.GetFirstJoinPredicate(key, predicate); more;
         more = relation.GetNextJoinPredicate(key, predicate)) {
        if (!sourceIsRight) predicate.Reverse();
        predicates.push_back(predicate);
    }
    if (predicates.empty()) return kRelationshipMissing;
    const DBFileUser* user = nullptr;
    HBSerialKey<5> table{std::in_place, 0};
    if (!BaseOf(findUser, to, user, table)) return DBError::kTableMissing;
    auto target = std::make_unique<DBTempRidList>(findUser);
    const DBError error = DBQueryProgram::LocalJoinProjection(user, std::move(predicates), table,
                                                              path.mValuesArea->GetAreaPosition(), path.mValuesKey,
                                                              *target);
    path.mList = std::move(target);
    path.mValuesArea = nullptr;
    path.mState = DBQueryPath::kPathRecords;
    return error;
}

void DBFindRowSolver::MergeRecords(size_t index) {
    DBQueryPath& path = *mPaths[index];
    bool merged = false;
    for (size_t i = mPaths.size(); i-- > 0;) {
        DBQueryPath& other = *mPaths[i];
        if (i == index || other.mState != DBQueryPath::kPathRecords || other.mTables.empty() ||
            other.mTables.back() != path.mTables.back() || !other.mList)
            continue;
        path.mList->AndRids(*other.mList);
        other.mState = DBQueryPath::kPathMerged;
        merged = true;
    }
    if (merged) {
        std::vector<std::unique_ptr<DBQueryPath>> kept;
        for (auto& p : mPaths)
            if (p->mState != DBQueryPath::kPathMerged) kept.push_back(std::move(p));
        mPaths.swap(kept);
    }
}

namespace {

// Starts an instruction on a table of the file user's hosted file: the table, the file id
// and, when the user has it, the proof of full access.
bool StartOnTable(DBProgramPosition& program, unsigned char opcode, const DBFileUser& user,
                  const HBSerialKey<5>& table, HBPosition& instruction) {
    HBKey<32> number{std::in_place, 0};
    if (!program.CreateNextInstruction(opcode, instruction, number) || !instruction.Put(KTableKey, table) ||
        !DBProgramPosition::PutFileId(instruction, DBProgramPosition::FileIdOf(user)))
        return false;
    DBProgramPosition::PutGlobalAccessKey(instruction, number, user);
    return true;
}

}  // namespace

DBError DBFindRowSolver::SolveRemotePath(size_t index) {
    DBQueryPath& path = *mPaths[index];
    if (path.mTables.empty() || path.mSolveLimit >= path.mTables.size() ||
        (path.mState != DBQueryPath::kPathCriteria && path.mState != DBQueryPath::kPathJoinValues))
        return DBFind::kUnavailable;
    const DBFileUser& findUser = mFindRow.mFind->GetFileUser();
    // The run [first, last] lies on one host; an occurrence before it lies elsewhere.
    const size_t last = path.mTables.size() - 1, first = path.mSolveLimit;
    std::vector<const DBFileUser*> users(path.mTables.size(), nullptr);
    std::vector<HBSerialKey<5>> tables(path.mTables.size(), HBSerialKey<5>{std::in_place, 0});
    for (size_t k = first; k <= last; ++k)
        if (!BaseOf(findUser, path.mTables[k], users[k], tables[k])) return DBError::kTableMissing;
    const HBFile* storage = users[last]->GetDatabaseStorage();
    if (!storage || !storage->mConnection) return RCTransaction::kConnectionDown;
    for (size_t k = first; k < last; ++k) {
        const HBFile* other = users[k]->GetDatabaseStorage();
        if (!other || other->mConnection != storage->mConnection || IsForeign(path.mTables[k]))
            return DBFind::kUnavailable;
    }

    auto program = std::make_unique<DBRemoteQueryProgram>(*storage->mConnection, *users[last]);
    program->mTask = &mTask;
    DBProgramPosition* position = program->GetProgramPosition();
    if (!position) return DBError::kFileIOError;
    // The data key of the next result: downloaded for the path's own occurrence, kept on
    // the host before.
    const auto next = [&](bool final, DataKey& key) {
        return final ? position->GetNextDownloadDataKey(key) : position->GetNextUploadDataKey(key);
    };
    DBRelationCatalog* catalog = findUser.GetRelationCatalog();
    // Checks the join fields of the relationship between source and reached (a field the
    // user may not view joins nothing) and writes the join of the values at values onto
    // the reached occurrence's records (12).
    const auto join = [&](const HBSerialKey<5>& sourceOccurrence, const DBFileUser& sourceUser,
                          const HBSerialKey<5>& sourceTable, size_t reached, const HBAbstractKey& values,
                          DataKey& result) -> DBError {
        if (!catalog) return kRelationshipMissing;
        DBRelation relation(*catalog, KUnknown);
        bool sourceIsRight = false;
        if (!relation.SetAtLast(path.mTables[0], sourceOccurrence, sourceIsRight)) return kRelationshipMissing;
        HBSerialKey<9> predicateKey{std::in_place, 0};
        DBJoinPred predicate;
        for (bool more = relation.GetFirstJoinPredicate(predicateKey, predicate); more;
             more = relation.GetNextJoinPredicate(predicateKey, predicate)) {
            if (predicate.GetType() == DBJoinPred::kCartesian) continue;
            const DBFileUser& leftUser = sourceIsRight ? *users[reached] : sourceUser;
            const DBFileUser& rightUser = sourceIsRight ? sourceUser : *users[reached];
            const HBSerialKey<5>& leftTable = sourceIsRight ? tables[reached] : sourceTable;
            const HBSerialKey<5>& rightTable = sourceIsRight ? sourceTable : tables[reached];
            if (DBField(leftUser, leftTable, predicate.GetLeftField()).GetAccessLevel() <= 1 ||
                DBField(rightUser, rightTable, predicate.GetRightField()).GetAccessLevel() <= 1)
                return kEmptyResult;
        }
        DataKey predicates{std::in_place, 0};
        HBPosition instruction, predicateNode;
        if (!StartOnTable(*position, 12, *users[reached], tables[reached], instruction) ||
            !position->GetNextUploadDataKey(predicates) || !next(reached == 0, result) ||
            !instruction.Put(KSrc, values) || !instruction.Put(KDest, result) ||
            !instruction.Put(KJoinPreds, predicates) || !position->GetDataPosition(predicateNode, predicates))
            return DBError::kFileIOError;
        // The predicates with the field of the occurrence reached first.
        return DBQueryProgram::WriteJoinPredicates(predicateNode, relation, !sourceIsRight);
    };
    // Writes the projection of the records at source, of occurrence k, into join values
    // for the occurrence before (11).
    const auto project = [&](size_t k, const HBAbstractKey& source, const HBAbstractKey& values) -> DBError {
        if (!catalog) return kRelationshipMissing;
        DBRelation relation(*catalog, KUnknown);
        bool toIsRight = false;
        if (!relation.SetAtLast(path.mTables[0], path.mTables[k], toIsRight)) return kRelationshipMissing;
        return position->CreateProjection(*users[k], tables[k], source, values, relation, toIsRight);
    };

    DataKey current{std::in_place, 0};
    DBError error = 0;
    if (path.mState == DBQueryPath::kPathCriteria) {
        HBPosition instruction, criteria;
        DataKey finders{std::in_place, 0}, base{std::in_place, 0};
        if (!StartOnTable(*position, 10, *users[last], tables[last], instruction) ||
            !position->GetNextUploadDataKey(finders) || !position->GetDataPosition(criteria, finders) ||
            !instruction.Put(KSrc, finders))
            return DBError::kFileIOError;
        // The host of the find's own file must know date and time patterns to search them.
        const DBFile* own = findUser.GetDatabaseFile();
        const bool oldHost =
            own && own->IsHosted() && own->GetRemoteHostVersion() <= kLastHostWithoutTimePatterns;
        uint64_t serial = 0;
        for (const auto& finder : path.mSubRow->mFinders) {
            if (oldHost && finder->mTimeRegex) {
                error = kCriterionTooNew;
                break;
            }
            StringSwapStream out;
            finder->Write(out, tables[last]);
            const std::string bytes = out.str();
            if (!criteria.Put(HBSerialKey<9>(++serial), bytes.data(), uint32_t(bytes.size())))
                return DBError::kFileIOError;
        }
        criteria.Disassociate();
        // A find restricted to a found set sends the set to search within.
        if (last == 0 && !mBaseIsAll) {
            if (!position->GetNextUploadDataKey(base) || !instruction.Put(KMasterList, base))
                return DBError::kFileIOError;
            DBRidList list(position->GetAreaPosition(), base, false);
            list.Copy(mBase);
        }
        if (!next(last == 0, current) || !instruction.Put(KDest, current)) return DBError::kFileIOError;
        instruction.Disassociate();
        if (error != 0) return error;
    } else {
        // Join values from elsewhere: uploaded with the program, then joined here.
        if (!path.mValuesArea) return kRelationshipMissing;
        const DBFileUser* sourceUser = nullptr;
        HBSerialKey<5> sourceTable{std::in_place, 0};
        if (!BaseOf(findUser, path.mSourceTable, sourceUser, sourceTable)) return DBError::kTableMissing;
        HBPosition from, to;
        DataKey values{std::in_place, 0};
        if (!from.GetAnchor(path.mValuesArea->GetAreaPosition(), path.mValuesKey) ||
            !position->GetNextUploadDataKey(values) || !position->GetDataPosition(to, values) ||
            to.CopyFromAnchor(from, 0) == 0)
            return DBError::kFileIOError;
        if (DBError joined = join(path.mSourceTable, *sourceUser, sourceTable, last, values, current); joined != 0)
            return joined;
    }

    // Each step back within the run: the records' join values (11), then the records of
    // the occurrence before that match any of them (12).
    for (size_t k = last; k > first; --k) {
        DataKey values{std::in_place, 0}, reached{std::in_place, 0};
        if (!position->GetNextUploadDataKey(values)) return DBError::kFileIOError;
        if (DBError projected = project(k, current, values); projected != 0) return projected;
        if (DBError joined = join(path.mTables[k], *users[k], tables[k], k - 1, values, reached); joined != 0)
            return joined;
        current = reached;
    }
    // The path goes on elsewhere: the run's first records leave as join values.
    DataKey leaving{std::in_place, 0};
    if (first > 0) {
        if (!position->GetNextDownloadDataKey(leaving)) return DBError::kFileIOError;
        if (DBError projected = project(first, current, leaving); projected != 0) return projected;
    }

    error = program->Execute();
    DBRemoteQueryProgram& sent = *program;
    mRemotePrograms.push_back(std::move(program));
    if (error != 0) return error;
    DBProgramPosition& answers = *sent.GetProgramPosition();
    if (first > 0) {
        // The values must be there; a host that sent none answered nothing sound.
        HBPosition values;
        if (!values.GetAnchor(answers.GetAreaPosition(), leaving)) return DBQueryProgram::kRefused;
        values.Disassociate();
        path.mValuesArea = &answers;
        path.mValuesKey = leaving;
        path.mSourceTable = path.mTables[first];
        path.mList.reset();
        path.mTables.resize(first);
        path.mState = DBQueryPath::kPathJoinValues;
        return 0;
    }
    // The host's list of the records found, which must be there.
    DBRidList answer;
    if (!answer.Initialize(answers.GetAreaPosition(), current, false)) return DBQueryProgram::kRefused;
    auto list = std::make_unique<DBTempRidList>(findUser);
    list->Copy(answer);
    path.mList = std::move(list);
    path.mTables.resize(1);
    path.mState = DBQueryPath::kPathRecords;
    MergeRecords(index);
    return 0;
}

DBError DBFindRowSolver::Solve() {
    DBError error = mFindRow.GetQueryPaths(mPaths);
    if (error != 0) {
        mResult.Clear();
        return error;
    }
    if (mPaths.empty()) {
        mResult.Copy(mBase);
        return 0;
    }
    while (true) {
        ComputeSolveLimits();
        const size_t chosen = ChoosePath(mPaths);
        error = SolvePath(chosen);
        if (error == kNotIndexable && mFindRow.mFind->mQuickFind) error = 0;
        if (error != 0) break;
        if (mPaths.size() == 1 && mPaths[0]->mTables.size() <= 1 && mPaths[0]->mState == DBQueryPath::kPathRecords)
            break;
    }
    if (error == 0 || error == kStopped) {
        const DBQueryPath& last = *mPaths.front();
        if (error == kStopped && mPaths.size() != 1) {
            mResult.Clear();
        } else if (last.mList) {
            if (mBaseIsAll) {
                mResult.Copy(*last.mList);
            } else {
                mResult.AndRids(*last.mList, mBase);
            }
        }
        return error;
    }
    mResult.Clear();
    return error == kEmptyResult ? DBError(0) : error;
}

}  // namespace Quarn
