#pragma once
// One given record, yielded once after each reset: the current record of a relationship
// or a lookup when the related table is the record's own.

#include "DBEngine/Find/ZRBCursor.h"
#include "DBEngine/Find/ZRBQueryIter.h"

namespace Quarn {

class DBCursor;

namespace ZRB {

class OneRowCursorIter : public QueryIter {
public:
    // The record under the cursor (not owned), of the table the cursor reads, at position 0.
    OneRowCursorIter(QueryEnv& env, DBCursor* row);

    Cursor* GetCursor() override { return &mCursor; }
    bool Reset(Task& task, DBError& err) override;
    bool Next(Task& task, DBError& err) override;

    bool mPending = true;
    DBCursor* mRowCursor;  // not owned
    Cursor mCursor;
};

}  // namespace ZRB
}  // namespace Quarn
