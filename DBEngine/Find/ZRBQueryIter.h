#pragma once
// A query iterator: the rows of one table, one at a time, for the environment that chains
// iterators into a nested loop. Setup decides once per run whether the iterator can yield
// rows, Reset restarts it for the current rows of the iterators before it, Next moves to
// its next row. Every row it yields has passed the user's record access and the
// statement's predicates.

#include <cstdint>
#include <vector>

#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBAccess;
class DBCursor;
class Task;

namespace ZRB {

class Cursor;
class QueryEnv;
struct PredInfo;

class QueryIter {
public:
    // The record operation whose access decides which rows are seen.
    static constexpr int kViewSelector = 1;

    QueryIter(QueryEnv& env, const HBAbstractKey& tableKey, uint16_t position);
    QueryIter(const QueryIter&) = delete;
    QueryIter& operator=(const QueryIter&) = delete;
    virtual ~QueryIter();

    // The row the iterator stands on, for the others; null when it has none.
    virtual Cursor* GetCursor() { return nullptr; }
    // 0 unless the iterator could not be built.
    virtual DBError Status() const { return mStatus; }
    // Whether the iterator can yield rows this run: false without record access.
    virtual bool Setup(Task& task, DBError& err);
    virtual bool Reset(Task&, DBError&) { return true; }
    // Whether a new row is current; an error left in err ends the run.
    virtual bool Next(Task& task, DBError& err) = 0;
    virtual void Teardown() {}
    // Once after the rows of each run, stopped or failed too: what the iterator held back
    // goes where it belongs. err may take a failure.
    virtual void Finish(DBError&) {}

    // Whether the current row may be seen and satisfies every predicate; a predicate that
    // cannot be solved leaves its error in err.
    bool PassPredicates(DBError& err);

    const HBSerialKey<5>& GetTableKey() const { return mTableKey; }
    uint16_t GetPosition() const { return mPosition; }

    std::vector<PredInfo*> mPredicates;  // not owned

protected:
    // The base record-access decision of Setup.
    bool DecideRowAccess();
    // Whether the cursor's record may be seen under a limited access.
    bool HasRowAccess(const DBCursor* cursor) const;

    QueryEnv* mEnv;  // not owned
    HBSerialKey<5> mTableKey{std::in_place, 0};
    uint16_t mPosition;
    DBError mStatus;
    RefCountedObjPtr<DBAccess> mAccess;
    bool mCheckRowAccess = false;
    DBData mValue;
};

}  // namespace ZRB
}  // namespace Quarn
