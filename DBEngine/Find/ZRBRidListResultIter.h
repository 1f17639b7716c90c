#pragma once
// The last iterator of a chain: on each reset it takes the current record id of one
// iterator of the chain for a list, and it yields no row, so that every complete row of
// the chain is collected exactly once. The ids are gathered in memory and joined to the
// list once at the end of the run, in id order, rather than written one by one in the
// order the rows come.

#include <cstdint>

#include "DBEngine/Find/ZRBQueryIter.h"
#include "DBEngine/Sets/DBRidList.h"

namespace Quarn {

namespace ZRB {

class RidListResultIter : public QueryIter {
public:
    // Collects the record ids of the iterator at cursorIndex into result (not owned).
    RidListResultIter(QueryEnv& env, uint16_t position, uint16_t cursorIndex, DBAbstractRidList& result);

    bool Setup(Task& task, DBError& err) override;
    bool Reset(Task& task, DBError& err) override;
    bool Next(Task&, DBError&) override { return false; }
    void Finish(DBError& err) override;

    uint16_t mCursorIndex;
    DBAbstractRidList* mResult;  // not owned; may be pointed at another list between runs

private:
    DBRidGatherer mGathered;
    // The run's ids are gathered: the result has storage (a list without it keeps what
    // its cached block holds, id by id).
    bool mGather = false;
};

}  // namespace ZRB
}  // namespace Quarn
