// The multi-table solver of one find request. Occurrences of tables in this process are
// solved here: the criteria of the far occurrence are searched in its whole table, and the
// records found are carried to the occurrence before through the relationship between the
// two (the records related to any of them). The runs of paths whose occurrences lie on one
// host are solved by that host in one query program: the far criteria searched (within the
// found set when the find is restricted to one and the path is the occurrence's own), the
// records carried back step by step through their join values, and the lists of paths
// that meet intersected where they meet. Where a path goes on beyond its run, to this
// process or to another host, the program ends with the join values of the run's first
// occurrence, which come back and are joined where the next occurrence lives: here by the
// local join, on another host by a program that uploads them. Records found here for an
// occurrence before a hosted one go to its host as join values likewise.

#include "DBEngine/Find/DBFindRowSolver.h"

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/Find/DBProgramPosition.h"
#include "DBEngine/Find/DBQuery.h"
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
        // The records of the occurrence before that are related to any record found: all
        // joined at once between local stored tables, else one related set per record.
        auto target = std::make_unique<DBTempRidList>(user);
        const bool atOnce = DBQuery::JoinRecordsAtOnce(user, from, *path.mList, to, *target, error);
        if (atOnce && error == 0 && !mTask.Continue(mTask.GetCurrentValue())) error = kStopped;
        DBRidListIter records(path.mList.get(), false, false);
        records.GetBegin();
        HBSerialKey<9> rid{std::in_place, 0};
        while (!atOnce && error == 0 && records.NextRid(rid)) {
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
    if (path.mTables.empty() || path.mSolveLimit >= path.mTables.size() || path.mState == DBQueryPath::kPathMerged)
        return DBFind::kUnavailable;
    const DBFileUser& findUser = mFindRow.mFind->GetFileUser();
    const uint32_t limit = path.mSolveLimit;
    const DBFileUser* tailUser = nullptr;
    HBSerialKey<5> tailTable{std::in_place, 0};
    if (!BaseOf(findUser, path.mTables.back(), tailUser, tailTable)) return DBError::kTableMissing;
    const HBFile* storage = tailUser->GetDatabaseStorage();
    if (!storage || !storage->mConnection) return RCTransaction::kConnectionDown;
    RCConnection* const connection = storage->mConnection;
    HBSerialKey<5> tailFile{std::in_place, 0}, ignored{std::in_place, 0};
    DBTableAlias(findUser, path.mTables.back()).GetDefinition(tailFile, ignored);
    // Whether an occurrence lives where the path's last one does: the same file, or a
    // file on the same host.
    const auto samePlace = [&](const HBSerialKey<5>& occurrence) {
        if (IsForeign(occurrence)) return false;
        HBSerialKey<5> file{std::in_place, 0}, table{std::in_place, 0};
        DBTableAlias(findUser, occurrence).GetDefinition(file, table);
        return file == tailFile || PlaceOf(occurrence) == connection;
    };
    const auto evaluatesLocally = [](const DBQueryPath& q) {
        const auto& finders = q.mSubRow->mFinders;
        return q.mState == DBQueryPath::kPathCriteria && !finders.empty() &&
               (finders.front()->mFlags & DBFinder::kEvaluateLocally) != 0;
    };

    // The paths whose runs on this host meet this one's within the run: one program for
    // them all.
    struct Written {
        DBQueryPath* mPath;
        DataKey mKey{std::in_place, 0};
        bool mInProgram = false;
    };
    std::vector<Written> paths;
    if (!IsForeign(path.mTables.back()) && !evaluatesLocally(path)) {
        for (size_t j = 0; j < mPaths.size(); ++j) {
            DBQueryPath& q = *mPaths[j];
            if (j == index || q.mState == DBQueryPath::kPathMerged || q.mTables.empty() || evaluatesLocally(q) ||
                !samePlace(q.mTables.back()) || q.mTables.size() <= limit ||
                limit >= path.mTables.size() || q.mTables[limit] != path.mTables[limit])
                continue;
            bool accepted = true;
            for (size_t k = q.mTables.size() - 1; k > limit; --k) {
                if (k < path.mTables.size() && q.mTables[k] == path.mTables[k]) break;
                if (!samePlace(q.mTables[k])) {
                    accepted = false;
                    break;
                }
            }
            if (accepted) paths.push_back(Written{&q});
        }
    }
    paths.push_back(Written{&path});

    auto program = std::make_unique<DBRemoteQueryProgram>(*connection, *tailUser);
    program->mTask = &mTask;
    DBProgramPosition* position = program->GetProgramPosition();
    if (!position) return DBError::kFileIOError;
    // The key of a path's next data: downloaded once it is of the find's own occurrence,
    // kept on the host before.
    const auto next = [&](bool final, DataKey& key) {
        return final ? position->GetNextDownloadDataKey(key) : position->GetNextUploadDataKey(key);
    };
    DBRelationCatalog* catalog = findUser.GetRelationCatalog();

    // The search of a path's criteria on its last occurrence (10).
    const auto search = [&](Written& w, const DBFileUser& user, const HBSerialKey<5>& table) -> DBError {
        DBQueryPath& q = *w.mPath;
        HBPosition instruction, criteria;
        DataKey finders{std::in_place, 0}, base{std::in_place, 0};
        if (!StartOnTable(*position, 10, user, table, instruction) || !position->GetNextUploadDataKey(finders) ||
            !position->GetDataPosition(criteria, finders) || !instruction.Put(KSrc, finders))
            return DBError::kFileIOError;
        // The host of the find's own file must know date and time patterns to search them.
        const DBFile* own = findUser.GetDatabaseFile();
        const bool oldHost =
            own && own->IsHosted() && own->GetRemoteHostVersion() <= kLastHostWithoutTimePatterns;
        DBError error = 0;
        uint64_t serial = 0;
        for (const auto& finder : q.mSubRow->mFinders) {
            if (oldHost && finder->mTimeRegex) {
                error = kCriterionTooNew;
                break;
            }
            StringSwapStream out;
            finder->Write(out, table);
            const std::string bytes = out.str();
            if (!criteria.Put(HBSerialKey<9>(++serial), bytes.data(), uint32_t(bytes.size())))
                return DBError::kFileIOError;
        }
        criteria.Disassociate();
        // A find restricted to a found set sends the set to search within.
        if (limit == 0 && q.mTables.size() == 1 && !mBaseIsAll) {
            if (!position->GetNextUploadDataKey(base) || !instruction.Put(KMasterList, base))
                return DBError::kFileIOError;
            DBRidList list(position->GetAreaPosition(), base, false);
            list.Copy(mBase);
        }
        if (!next(q.mTables.size() == 1, w.mKey) || !instruction.Put(KDest, w.mKey)) return DBError::kFileIOError;
        q.mState = DBQueryPath::kPathRecords;
        w.mInProgram = true;
        return error;
    };
    // The join of a path's values onto the records of its last occurrence (12), after
    // checking the join fields (a field the user may not view joins nothing).
    const auto join = [&](Written& w, const DBFileUser& user, const HBSerialKey<5>& table) -> DBError {
        DBQueryPath& q = *w.mPath;
        const DBFileUser* sourceUser = nullptr;
        HBSerialKey<5> sourceTable{std::in_place, 0};
        if (!BaseOf(findUser, q.mSourceTable, sourceUser, sourceTable)) return DBError::kTableMissing;
        if (!w.mInProgram) {
            // Values from elsewhere go up with the program.
            HBPosition from, to;
            if (!q.mValuesArea || !from.GetAnchor(q.mValuesArea->GetAreaPosition(), q.mValuesKey) ||
                !position->GetNextUploadDataKey(w.mKey) || !position->GetDataPosition(to, w.mKey) ||
                to.CopyFromAnchor(from, 0) == 0)
                return DBError::kFileIOError;
        }
        if (!catalog) return kRelationshipMissing;
        DBRelation relation(*catalog, KUnknown);
        bool sourceIsRight = false;
        if (!relation.SetAtLast(q.mTables[0], q.mSourceTable, sourceIsRight)) return kRelationshipMissing;
        HBSerialKey<9> predicateKey{std::in_place, 0};
        DBJoinPred predicate;
        for (bool more = relation.GetFirstJoinPredicate(predicateKey, predicate); more;
             more = relation.GetNextJoinPredicate(predicateKey, predicate)) {
            if (predicate.GetType() == DBJoinPred::kCartesian) continue;
            const DBFileUser& leftUser = sourceIsRight ? user : *sourceUser;
            const DBFileUser& rightUser = sourceIsRight ? *sourceUser : user;
            const HBSerialKey<5>& leftTable = sourceIsRight ? table : sourceTable;
            const HBSerialKey<5>& rightTable = sourceIsRight ? sourceTable : table;
            if (DBField(leftUser, leftTable, predicate.GetLeftField()).GetAccessLevel() <= 1 ||
                DBField(rightUser, rightTable, predicate.GetRightField()).GetAccessLevel() <= 1)
                return kEmptyResult;
        }
        DataKey predicates{std::in_place, 0}, result{std::in_place, 0};
        HBPosition instruction, predicateNode;
        if (!StartOnTable(*position, 12, user, table, instruction) || !position->GetNextUploadDataKey(predicates) ||
            !next(q.mTables.size() == 1, result) || !instruction.Put(KSrc, w.mKey) ||
            !instruction.Put(KDest, result) || !instruction.Put(KJoinPreds, predicates) ||
            !position->GetDataPosition(predicateNode, predicates))
            return DBError::kFileIOError;
        // The predicates with the field of the occurrence reached first.
        if (DBError written = DBQueryProgram::WriteJoinPredicates(predicateNode, relation, !sourceIsRight);
            written != 0)
            return written;
        w.mKey = result;
        w.mInProgram = true;
        q.mState = DBQueryPath::kPathRecords;
        return 0;
    };
    // The records of a path's last occurrence in the program: searched, joined, or sent up.
    const auto solveOne = [&](Written& w, const DBFileUser& user, const HBSerialKey<5>& table) -> DBError {
        DBQueryPath& q = *w.mPath;
        switch (q.mState) {
        case DBQueryPath::kPathCriteria: return search(w, user, table);
        case DBQueryPath::kPathJoinValues: return join(w, user, table);
        case DBQueryPath::kPathRecords:
            if (!w.mInProgram) {
                if (!q.mList || !next(q.mTables.size() == 1, w.mKey)) return DBError::kFileIOError;
                DBRidList list(position->GetAreaPosition(), w.mKey, false);
                list.Copy(*q.mList);
                w.mInProgram = true;
            }
            return 0;
        default: return 0;
        }
    };
    // The join values of a path's records for the occurrence before (11): they leave the
    // program when that occurrence lies outside the run.
    const auto project = [&](Written& w, const DBFileUser& user, const HBSerialKey<5>& table) -> DBError {
        DBQueryPath& q = *w.mPath;
        if (!catalog) return kRelationshipMissing;
        DBRelation relation(*catalog, KUnknown);
        bool fromIsRight = false;
        if (!relation.SetAtLast(q.mTables[0], q.mTables.back(), fromIsRight)) return kRelationshipMissing;
        DataKey values{std::in_place, 0};
        if (!next(limit + 1 == q.mTables.size(), values)) return DBError::kFileIOError;
        if (DBError projected = position->CreateProjection(user, table, w.mKey, values, relation, fromIsRight);
            projected != 0)
            return projected;
        w.mKey = values;
        q.mSourceTable = q.mTables.back();
        q.mTables.pop_back();
        q.mState = DBQueryPath::kPathJoinValues;
        return 0;
    };

    while (true) {
        if (paths.size() == 1) {
            const DBQueryPath& q = *paths[0].mPath;
            if (limit >= q.mTables.size() ||
                (limit == 0 && q.mTables.size() == 1 && q.mState == DBQueryPath::kPathRecords && paths[0].mInProgram))
                break;
        }
        // The longest paths that end at the same occurrence are solved there together.
        size_t longest = 0;
        for (size_t k = 0; k < paths.size(); ++k)
            if (paths[k].mPath->mTables.size() >= paths[longest].mPath->mTables.size()) longest = k;
        const size_t count = paths[longest].mPath->mTables.size();
        const HBSerialKey<5> meeting = paths[longest].mPath->mTables.back();
        std::vector<size_t> group;
        for (size_t k = 0; k < paths.size(); ++k)
            if (paths[k].mPath->mTables.size() == count && paths[k].mPath->mTables.back() == meeting)
                group.push_back(k);
        const DBFileUser* user = nullptr;
        HBSerialKey<5> table{std::in_place, 0};
        if (!BaseOf(findUser, meeting, user, table)) return DBError::kTableMissing;
        for (const size_t k : group)
            if (DBError error = solveOne(paths[k], *user, table); error != 0) return error;
        // Every list of the group intersected into the first's (5).
        Written& first = paths[group.front()];
        for (size_t g = 1; g < group.size(); ++g) {
            HBPosition instruction;
            HBKey<32> number{std::in_place, 0};
            if (!position->CreateNextInstruction(5, instruction, number) ||
                !instruction.Put(KSrc, paths[group[g]].mKey) || !instruction.Put(KDest, first.mKey))
                return DBError::kFileIOError;
            paths[group[g]].mPath->mState = DBQueryPath::kPathMerged;
        }
        if (count > 1)
            if (DBError error = project(first, *user, table); error != 0) return error;
        std::vector<Written> kept;
        for (size_t k = 0; k < paths.size(); ++k)
            if (k == group.front() || paths[k].mPath->mState != DBQueryPath::kPathMerged) kept.push_back(paths[k]);
        paths.swap(kept);
    }
    // Nothing to ask the host: the solve would not move on.
    if (position->GetInstructionCount() == 0) return DBFind::kUnavailable;

    DBError error = program->Execute();
    DBRemoteQueryProgram& sent = *program;
    mRemotePrograms.push_back(std::move(program));
    if (error != 0) return error;
    DBProgramPosition& answers = *sent.GetProgramPosition();
    DBQueryPath& survivor = *paths.front().mPath;
    if (survivor.mState == DBQueryPath::kPathJoinValues) {
        // The values must be there; a host that sent none answered nothing sound.
        HBPosition values;
        if (!values.GetAnchor(answers.GetAreaPosition(), paths.front().mKey)) return DBQueryProgram::kRefused;
        values.Disassociate();
        survivor.mValuesArea = &answers;
        survivor.mValuesKey = paths.front().mKey;
        survivor.mList.reset();
    } else {
        // The host's list of the records found, which must be there.
        DBRidList answer;
        if (!answer.Initialize(answers.GetAreaPosition(), paths.front().mKey, false)) return DBQueryProgram::kRefused;
        auto list = std::make_unique<DBTempRidList>(findUser);
        list->Copy(answer);
        survivor.mList = std::move(list);
    }
    std::vector<std::unique_ptr<DBQueryPath>> kept;
    for (auto& p : mPaths)
        if (p->mState != DBQueryPath::kPathMerged) kept.push_back(std::move(p));
    mPaths.swap(kept);
    if (survivor.mState == DBQueryPath::kPathRecords)
        for (size_t k = 0; k < mPaths.size(); ++k)
            if (mPaths[k].get() == &survivor) MergeRecords(k);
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
