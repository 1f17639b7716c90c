#pragma once
// The last iterator of a chain: on each reset it adds the current record id of one
// iterator of the chain to a list, and it yields no row, so that every complete row of
// the chain is collected exactly once.

#include <cstdint>

#include "DBEngine/Find/ZRBQueryIter.h"

namespace Quarn {

class DBAbstractRidList;

namespace ZRB {

class RidListResultIter : public QueryIter {
public:
    // Collects the record ids of the iterator at cursorIndex into result (not owned).
    RidListResultIter(QueryEnv& env, uint16_t position, uint16_t cursorIndex, DBAbstractRidList& result);

    bool Reset(Task& task, DBError& err) override;
    bool Next(Task&, DBError&) override { return false; }

    uint16_t mCursorIndex;
    DBAbstractRidList* mResult;  // not owned; may be pointed at another list between runs
};

}  // namespace ZRB
}  // namespace Quarn
