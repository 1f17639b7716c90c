// The multi-table solver of one find request. Occurrences of tables in this process are
// solved here: the criteria of the far occurrence are searched in its whole table, and the
// records found are carried to the occurrence before through the relationship between the
// two (the records related to any of them). A path whose occurrences all lie on one host
// is solved by that host in one query program: the far criteria searched (within the
// found set when the find is restricted to one and the path is the occurrence's own), the
// records carried back step by step through their join values, the list of the find's own
// occurrence sent back. A path that crosses from a host to this process or to another
// host is not sent yet: such a step answers kUnavailable, never a guess.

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

bool DBFindRowSolver::IsHosted(const HBSerialKey<5>& occurrence) const {
    const DBTableAlias alias(mFindRow.mFind->GetFileUser(), occurrence);
    const DBFileUser* user = alias.GetBaseTableFile();
    const DBFile* file = user ? user->GetDatabaseFile() : nullptr;
    return file && file->IsHosted();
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
            const bool tailHosted = IsHosted(path->mTables[last]);
            for (size_t i = last; i-- > 0;) {
                const DBTableAlias here(user, path->mTables[i]);
                HBSerialKey<5> file{std::in_place, 0}, table{std::in_place, 0};
                here.GetDefinition(file, table);
                const bool same = !here.IsForeignTable(false) && (file == tailFile || IsHosted(path->mTables[i]) == tailHosted);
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
            error = all ? path.mSubRow->Find(*list, *all, true, task, true) : DBError(DBError::kTableMissing);
        }
        task.End();
        path.mList = std::move(list);
        path.mState = DBQueryPath::kPathRecords;
    } else if (path.mState == DBQueryPath::kPathRecords && path.mTables.size() > 1) {
        const HBSerialKey<5> from = path.mTables.back();
        const HBSerialKey<5> to = path.mTables[path.mTables.size() - 2];
        if (IsHosted(to) && !IsForeign(to)) return DBFind::kUnavailable;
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
    }
    if (path.mState == DBQueryPath::kPathRecords) MergeRecords(index);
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

using DataKey = HBKey<HBAbstractKey::kMaxLength>;

// The base file user and base table of an occurrence.
bool BaseOf(const DBFileUser& user, const HBSerialKey<5>& occurrence, const DBFileUser*& base,
            HBSerialKey<5>& table) {
    const DBTableAlias alias(user, occurrence);
    base = alias.GetBaseTableFile();
    HBSerialKey<5> file{std::in_place, 0};
    return base && alias.GetDefinition(file, table) && DBTableAlias::IsBaseTable(table);
}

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
    // The whole path lies on one host: every occurrence's file on the same connection.
    if (path.mState != DBQueryPath::kPathCriteria || path.mSolveLimit != 0 || path.mTables.empty())
        return DBFind::kUnavailable;
    const DBFileUser& findUser = mFindRow.mFind->GetFileUser();
    const size_t last = path.mTables.size() - 1;
    std::vector<const DBFileUser*> users(path.mTables.size(), nullptr);
    std::vector<HBSerialKey<5>> tables(path.mTables.size(), HBSerialKey<5>{std::in_place, 0});
    for (size_t k = 0; k <= last; ++k)
        if (!BaseOf(findUser, path.mTables[k], users[k], tables[k])) return DBError::kTableMissing;
    const HBFile* storage = users[last]->GetDatabaseStorage();
    if (!storage || !storage->mConnection) return RCTransaction::kConnectionDown;
    for (size_t k = 0; k < last; ++k) {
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

    HBPosition instruction, criteria;
    DataKey finders{std::in_place, 0}, base{std::in_place, 0}, current{std::in_place, 0};
    if (!StartOnTable(*position, 10, *users[last], tables[last], instruction) ||
        !position->GetNextUploadDataKey(finders) || !position->GetDataPosition(criteria, finders) ||
        !instruction.Put(KSrc, finders))
        return DBError::kFileIOError;
    // The host of the find's own file must know date and time patterns to search them.
    const DBFile* own = findUser.GetDatabaseFile();
    const bool oldHost = own && own->IsHosted() && own->GetRemoteHostVersion() <= kLastHostWithoutTimePatterns;
    DBError error = 0;
    uint64_t serial = 0;
    for (const auto& finder : path.mSubRow->mFinders) {
        if (oldHost && finder->mTimeRegex) {
            error = kCriterionTooNew;
            break;
        }
        StringSwapStream out;
        finder->Write(out, tables[last]);
        const std::string bytes = out.str();
        if (!criteria.Put(HBSerialKey<9>(++serial), bytes.data(), uint32_t(bytes.size()))) return DBError::kFileIOError;
    }
    criteria.Disassociate();
    // A find restricted to a found set sends the set to search within.
    if (last == 0 && !mBaseIsAll) {
        if (!position->GetNextUploadDataKey(base) || !instruction.Put(KMasterList, base)) return DBError::kFileIOError;
        DBRidList list(position->GetAreaPosition(), base, false);
        list.Copy(mBase);
    }
    if (!next(last == 0, current) || !instruction.Put(KDest, current)) return DBError::kFileIOError;
    instruction.Disassociate();
    if (error != 0) return error;

    // Each step back: the records' join values (11), then the records of the occurrence
    // before that match any of them (12).
    DBRelationCatalog* catalog = findUser.GetRelationCatalog();
    for (size_t k = last; k > 0; --k) {
        if (!catalog) return kRelationshipMissing;
        DBRelation relation(*catalog, KUnknown);
        bool toIsRight = false;
        if (!relation.SetAtLast(path.mTables[0], path.mTables[k], toIsRight)) return kRelationshipMissing;
        // A join field the user may not view joins nothing: the path finds no records.
        HBSerialKey<9> predicateKey{std::in_place, 0};
        DBJoinPred predicate;
        const size_t left = toIsRight ? k - 1 : k, right = toIsRight ? k : k - 1;
        for (bool more = relation.GetFirstJoinPredicate(predicateKey, predicate); more;
             more = relation.GetNextJoinPredicate(predicateKey, predicate)) {
            if (predicate.GetType() == DBJoinPred::kCartesian) continue;
            if (DBField(*users[left], tables[left], predicate.GetLeftField()).GetAccessLevel() <= 1 ||
                DBField(*users[right], tables[right], predicate.GetRightField()).GetAccessLevel() <= 1)
                return kEmptyResult;
        }
        const DBTableProxy* proxy = relation.GetCatalog().GetFileUser().GetTableProxy(path.mTables[k]);
        const DBFileUser& sourceUser = proxy ? proxy->GetFileUser() : *users[k];
        DataKey values{std::in_place, 0}, predicates{std::in_place, 0}, reached{std::in_place, 0};
        if (!position->GetNextUploadDataKey(values)) return DBError::kFileIOError;
        if (DBError projected = position->CreateProjection(sourceUser, tables[k], current, values, relation, toIsRight);
            projected != 0)
            return projected;
        HBPosition join, predicateNode;
        if (!StartOnTable(*position, 12, *users[k - 1], tables[k - 1], join) ||
            !position->GetNextUploadDataKey(predicates) || !next(k - 1 == 0, reached) ||
            !join.Put(KSrc, values) || !join.Put(KDest, reached) || !join.Put(KJoinPreds, predicates) ||
            !position->GetDataPosition(predicateNode, predicates))
            return DBError::kFileIOError;
        // The predicates with the field of the occurrence reached first.
        if (DBError written = DBQueryProgram::WriteJoinPredicates(predicateNode, relation, !toIsRight); written != 0)
            return written;
        current = reached;
    }

    error = program->Execute();
    DBRemoteQueryProgram& sent = *program;
    mRemotePrograms.push_back(std::move(program));
    if (error != 0) return error;
    // The host's list of the records found, which must be there.
    DBRidList answer;
    if (!answer.Initialize(sent.GetProgramPosition()->GetAreaPosition(), current, false))
        return DBQueryProgram::kRefused;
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
