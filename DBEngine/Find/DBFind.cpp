// Running a compiled find: requests combined in order, each request solved inside a base,
// each sub-row's finders intersected.

#include "DBEngine/Find/DBFind.h"

#include "DBEngine/Find/DBFindRowSolver.h"
#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Tables/DBForeignDataSource.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

namespace {

constexpr long kFindTask = 137;
// Nonzero, so a stopped task travels the same path as an error: DBFind::Find starts no further
// request and returns it to the caller.
constexpr int kStopped = 1;

// Whether the file user may see no record of the occurrence's table at all.
bool NoRecordAccess(const DBTableProxy& proxy) {
    if (proxy.GetFileUser().HasGlobalAccess()) return false;
    RefCountedObjPtr<DBAccess> access = proxy.GetTableAccess();
    // A null access object is not a denial here. Only a view level of exactly 0 is, and finer
    // restrictions are left to FilterByAccess on the finished list.
    return access && access->GetRowAccessLevel(DBAccess::kView) == 0;
}

}  // namespace

// ---- sub-rows ----

const DBFileUser& DBFindSubRow::GetFileUser() const { return mFind->GetFileUser(); }

// Narrows step by step: the first finder, or the foreign source, fills result from base, and each
// finder in rest then searches only what is left. Callers that still have to combine or invert the
// matches pass filterByAccess as false and filter afterwards.
DBError DBFindSubRow::Find(DBAbstractRidList& result, const DBAbstractRidList& base, bool baseIsAll, Task& task,
                           bool filterByAccess) const {
    const DBFileUser& user = GetFileUser();
    DBTableProxy* proxy = user.GetTableProxy(mTableKey);
    if (!proxy) return DBError::kTableMissing;
    if (NoRecordAccess(*proxy)) {
        result.Clear();
        return 0;
    }
    // With no criteria nothing is excluded, so all of base matches. DBFindRow::LocalOnlyFind
    // relies on this when a request has deferred finders only.
    if (mFinders.empty()) {
        result.Copy(base);
        if (filterByAccess) result.FilterByAccess(user, mTableKey);
        return 0;
    }
    DBError error = 0;
    std::vector<const DBFinder*> rest;
    // A foreign source sees the whole sub-row and gets rest to fill; whatever finders it puts
    // there are run below against its result. On an error rest is emptied so that none of them
    // runs.
    if (DBForeignDataSource* source = proxy->GetForeignDataSource()) {
        error = source->Find(*this, result, base, baseIsAll, task, rest);
        if (error != 0) rest.clear();
    } else {
        error = mFinders.front()->Find(user, result, base, baseIsAll, task);
        if (error == 0) rest.assign(mFinders.begin() + 1, mFinders.end());
    }
    if (error == 0 && !rest.empty() && !result.IsClear()) {
        DBTempRidList scratch(user);
        for (const DBFinder* finder : rest) {
            if (error != 0 || !task.Continue(task.GetCurrentValue())) break;
            // Passes baseIsAll as false even if the original base was the whole table, because
            // result is by now a narrowed set. The matches go to scratch since result is the list
            // being searched.
            error = finder->Find(user, scratch, result, false, task);
            result.Copy(scratch);
            if (result.IsClear()) break;
        }
    }
    // Needed after the loop as well: a stop inside it only breaks out with error still 0, which
    // would pass a partly narrowed result off as complete.
    if (error == 0 && !task.Continue(task.GetCurrentValue())) error = kStopped;
    if (error == 0 && filterByAccess) result.FilterByAccess(user, mTableKey);
    return error;
}

// ---- rows ----

DBFindRow::DBFindRow(DBFind& find, bool omit)
    : mFind(&find), mOmit(omit), mTableFinders(find, find.mTableKey), mDeferredFinders(find, find.mTableKey) {}

bool DBFindRow::IsEmpty() const {
    return mTableFinders.mFinders.empty() && mDeferredFinders.mFinders.empty() && mRelatedSubRows.empty();
}

DBError DBFindRow::Find(DBAbstractRidList& result, const DBAbstractRidList& base, bool baseIsAll,
                        Task& task) const {
    const DBFileUser& user = mFind->GetFileUser();
    DBTableProxy* proxy = user.GetTableProxy(mFind->mTableKey);
    if (!proxy) return DBError::kTableMissing;
    // Comes before the omit handling, so an omit request on a table without view access also gives
    // an empty list, not all of base.
    if (NoRecordAccess(*proxy)) {
        result.Clear();
        return 0;
    }
    DBFindRowSolver solver(*this, result, base, baseIsAll, task);
    DBError error = solver.Solve();
    if (error == 0 && !task.Continue(task.GetCurrentValue())) error = kStopped;
    if (error == 0) {
        if (mOmit) {
            DBTempRidList matched(user);
            matched.Copy(result);
            // The access filter must follow this difference, which can bring in records the user
            // may not view. With base {1,2,3,4}, matches {2} and viewable {1,2,3}, the difference
            // is {1,3,4} and the filter leaves {1,3}. Filtering the matches alone would let 4
            // through.
            result.DiffRids(base, matched);
        }
        result.FilterByAccess(user, mFind->mTableKey);
    }
    return error;
}

DBError DBFindRow::LocalOnlyFind(DBAbstractRidList& result, const DBAbstractRidList& base, bool baseIsAll,
                                 Task& task) const {
    const DBFileUser& user = mFind->GetFileUser();
    DBTableProxy* proxy = user.GetTableProxy(mFind->mTableKey);
    if (!proxy) return DBError::kTableMissing;
    if (NoRecordAccess(*proxy)) {
        result.Clear();
        return 0;
    }
    // Unfiltered, because the deferred finders and the omit difference still have to work on the
    // raw matches; the filter at the end covers them all. Related sub-rows take no part.
    DBError error = mTableFinders.Find(result, base, baseIsAll, task, false);
    if (error == 0 && !mDeferredFinders.mFinders.empty()) {
        DBTempRidList scratch(user);
        error = mDeferredFinders.Find(scratch, result, false, task, false);
        result.Copy(scratch);
    }
    if (error == 0 && !task.Continue(task.GetCurrentValue())) error = kStopped;
    if (error == 0) {
        if (mOmit) {
            DBTempRidList matched(user);
            matched.Copy(result);
            result.DiffRids(base, matched);
        }
        result.FilterByAccess(user, mFind->mTableKey);
    }
    return error;
}

// ---- finds ----

DBFind::DBFind() { mTableKey = KUnknown; }

// Keeps only a pointer to the file user, which must therefore outlive the find.
DBFind::DBFind(const DBFileUser& fileUser, const HBSerialKey<5>& table) : mFileUser(&fileUser), mTableKey(table) {}

DBFind::~DBFind() { Clear(); }

void DBFind::Clear() {
    // Rows go first because their sub-rows hold raw pointers to the finders that mFinders owns.
    mRows.clear();
    mFinders.clear();
}

// The returned pointer stays valid while mFinders grows, since the vector moves only the owning
// pointers. It ends with Clear or the find itself.
DBFinder* DBFind::Own(std::unique_ptr<DBFinder> finder) {
    mFinders.push_back(std::move(finder));
    return mFinders.back().get();
}

void DBFind::AppendRow(std::unique_ptr<DBFindRow> row) {
    // A request without finders must not get in: in a local-only run it would match all of base. A
    // null row is dropped too.
    if (row && !row->IsEmpty()) mRows.push_back(std::move(row));
}

// Example with everything viewable: base {1,2,3,4,5}, requests matching {1,2} and {2,3}, an omit
// request matching {2}, then one matching {5}. The result goes {1,2}, {1,2,3}, {1,3}, {1,3,5}.
// Record 2 would return if a later normal request matched it, so the order of rows matters.
DBError DBFind::Find(DBAbstractRidList& result, const DBAbstractRidList& base, bool baseIsAll, Task& task) const {
    if (mRows.empty() || !mFileUser) return kNoRequests;
    task.Begin();
    auto solve = [&](const DBFindRow& row, DBAbstractRidList& into, const DBAbstractRidList& within, bool all) {
        return mLocalOnly ? row.LocalOnlyFind(into, within, all, task) : row.Find(into, within, all, task);
    };
    // The first request has no earlier result to work on, so an omit request in this place yields
    // base without its matches.
    DBError error = solve(*mRows.front(), result, base, baseIsAll);
    if (mRows.size() > 1) {
        DBTempRidList scratch(*mFileUser);
        for (size_t i = 1; i < mRows.size() && error == 0; ++i) {
            const DBFindRow& row = *mRows[i];
            if (row.mOmit) {
                // Solved inside the result so far, not base: the row returns what it does not
                // match, which is then exactly the remaining records. Inside base it would add
                // records that no request had found.
                error = solve(row, scratch, result, false);
                result.Copy(scratch);
            } else {
                error = solve(row, scratch, base, baseIsAll);
                result.OrRids(scratch);
            }
        }
    }
    // Reached on errors and stops too, so Begin is paired with End; the loop ends through its
    // condition and not by returning.
    task.End();
    if (error != 0) return error;
    // A local-only run reports an empty result as success, so its callers have to look at the list
    // itself.
    if (mLocalOnly) return 0;
    return result.IsClear() ? DBError(kNothingFound) : DBError(0);
}

DBError DBFind::Find(DBAbstractRidList& list) const {
    if (mRows.empty() || !mFileUser) return kNoRequests;
    const DBTableProxy* proxy = mFileUser->GetTableProxy(mTableKey);
    const DBAbstractRidList* all = proxy ? proxy->GetMasterRecList() : nullptr;
    if (!all) return DBError::kTableMissing;
    Task task(kFindTask, 1, 0, 0);
    return Find(list, *all, true, task);
}

DBError DBFind::Constrain(const DBAbstractRidList& found, DBAbstractRidList& out) const {
    if (mRows.empty() || !mFileUser) return kNoRequests;
    Task task(kFindTask, 1, 0, 0);
    DBTempRidList scratch(*mFileUser);
    // Works in scratch because found and out may be the same list, as in the one-argument form. On
    // errors other than kNothingFound, out keeps its former content.
    const DBError error = Find(scratch, found, false, task);
    if (error == 0) {
        out.Copy(scratch);
    } else if (error == kNothingFound) {
        out.Clear();
    }
    return error;
}

DBError DBFind::Extend(const DBAbstractRidList& found, DBAbstractRidList& out) const {
    if (mRows.empty() || !mFileUser) return kNoRequests;
    const DBTableProxy* proxy = mFileUser->GetTableProxy(mTableKey);
    const DBAbstractRidList* all = proxy ? proxy->GetMasterRecList() : nullptr;
    if (!all) return DBError::kTableMissing;
    Task task(kFindTask, 1, 0, 0);
    DBTempRidList scratch(*mFileUser);
    const DBError error = Find(scratch, *all, true, task);
    if (error == 0) {
        // When both are one list, the matches are joined in place; otherwise out is built from the
        // two sources and its old ids do not count.
        if (&out == &found) {
            out.OrRids(scratch);
        } else {
            out.OrRids(scratch, found);
        }
        // The union can be empty despite error 0, when a local-only run matches nothing and found
        // is empty as well.
        return out.IsClear() ? DBError(kNothingFound) : DBError(0);
    }
    // The code is still kNothingFound although out may now hold ids: it tells about the find, not
    // about the list. When out is found itself, it already has the right content.
    if (error == kNothingFound && &out != &found) out.Copy(found);
    return error;
}

DBError DBFind::Constrain(DBAbstractRidList& list) const { return Constrain(list, list); }

DBError DBFind::Extend(DBAbstractRidList& list) const { return Extend(list, list); }

}  // namespace Quarn
