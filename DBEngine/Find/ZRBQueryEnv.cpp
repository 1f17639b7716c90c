/*
 * Owns a chain of iterators and runs it as a nested loop. Execute sets the iterators up in order,
 * then moves one index up and down the chain: a row at one level resets the next level, and an
 * exhausted level hands control back to the one before. Lookup works on the first two iterators
 * without setting them up, so it needs an environment that kept them set up after Execute.
 */
#include "DBEngine/Find/ZRBQueryEnv.h"

#include "DBEngine/Find/ZRBError.h"
#include "DBEngine/Find/ZRBINLJoinIter.h"
#include "DBEngine/Find/ZRBQueryIter.h"
#include "DBEngine/Find/ZRBStatement.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Tables/DBTableMgr.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "Support/Runtime/Task.h"

namespace Quarn::ZRB {

namespace {

constexpr int kEmptyChain = -1;
constexpr int kStopped = 1;
constexpr int kNoMatch = 401;

}  // namespace

QueryEnv::QueryEnv(const DBFileUser& fileUser, Parameters* parameters, SQLCursors* cursors, bool keepIteratorsSetUp)
    : mFileUser(&fileUser),
      mParameters(parameters),
      mSQLCursors(cursors),
      mCatalogChangeCount(fileUser.GetCatalogChangeCount()),
      mKeepIteratorsSetUp(keepIteratorsSetUp) {}

QueryEnv::~QueryEnv() { Clear(); }

Parameters& QueryEnv::GetParameters() const {
    static Parameters none;
    return mParameters ? *mParameters : none;
}

QueryIter* QueryEnv::AppendIterator(QueryIter* iter) {
    if (!iter) return nullptr;
    mIterators.push_back(iter);
    // A null cursor is pushed too, so that an index names the same iterator in mCursors as in
    // mIterators.
    mCursors.push_back(iter->GetCursor());
    return iter;
}

DBError QueryEnv::Execute(Task& task) {
    const size_t n = mIterators.size();
    if (n == 0) return kEmptyChain;
    if (mFileUser->GetCatalogChangeCount() != mCatalogChangeCount) {
        DBError changed;
        changed.Set(ZRBError(kSchemaChanged, nullptr, ZRBError::kSchemaChanged));
        return changed;
    }
    DBError err = 0;
    bool run = true;
    for (QueryIter* iter : mIterators) {
        if (DBError status = iter->Status(); status != 0) {
            err = status;
            run = false;
            break;
        }
        // An iterator that can yield no rows ends the run with err still 0: an empty result is no
        // error.
        if (!iter->Setup(task, err)) {
            run = false;
            break;
        }
    }
    if (run) {
        mIterators[0]->Reset(task, err);
        size_t i = 0;
        // With iterators 0, 1 and 2, a row of 0 resets 1 and a row of 1 resets 2; when 2 has no
        // more rows, 1 is asked for its next, and only when 1 runs out does 0 move on.
        for (;;) {
            if (err != 0) break;
            if (mIterators[i]->Next(task, err)) {
                if (i + 1 < n) {
                    ++i;
                    mIterators[i]->Reset(task, err);
                }
            } else {
                if (i == 0) break;
                --i;
            }
            // Tested only when control is back at the first iterator, so a stop takes effect
            // between two outer rows.
            if (i == 0 && !task.Continue(task.GetCurrentValue())) {
                err = kStopped;
                break;
            }
        }
        for (QueryIter* iter : mIterators) iter->Finish(err);
    }
    // This also reaches iterators whose Setup was never called because an earlier one ended the
    // run, so a Teardown must cope with that.
    if (!mKeepIteratorsSetUp)
        for (size_t i = n; i-- > 0;) mIterators[i]->Teardown();
    return err;
}

DBError QueryEnv::Lookup(uint8_t type, const DBAbstractRidList* candidates, HBSerialKey<9>& rid, Task& task) {
    DBError result = kNoMatch;
    if (mIterators.size() < 2) return result;
    auto* join = dynamic_cast<INLJoinIter*>(mIterators[1]);
    if (!join) return result;
    mIterators[0]->Reset(task, result);
    for (;;) {
        if (join->LookupValues(type, candidates, rid, task)) return 0;
        if (!task.Continue(task.GetCurrentValue())) break;
        if (!mIterators[0]->Next(task, result)) break;
    }
    // The loop ends both on a stop and when the outer rows run out; asking the task again tells
    // the two apart.
    if (!task.Continue(task.GetCurrentValue())) return kStopped;
    return kNoMatch;
}

void QueryEnv::Clear() {
    for (QueryIter* iter : mIterators) delete iter;
    mIterators.clear();
    mOwnedObjects.clear();
    for (Query* query : mQueries) delete query;
    mQueries.clear();
    for (Query* query : mSubQueries) delete query;
    mSubQueries.clear();
    for (const auto& entry : mTableEntries)
        if (entry && entry->mTableKey != entry->mBaseTableKey && DBTableProxy::IsTempTableId(entry->mTableKey))
            DBTempTableMgr::DestroyTempTable(*mFileUser, entry->mTableKey);
    mTableEntries.clear();
}

}  // namespace Quarn::ZRB
