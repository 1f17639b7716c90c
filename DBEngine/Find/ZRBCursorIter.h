#pragma once
// The records of a record set (a related set, say), in storage order whatever the set's
// sort order, through its own record cursor.

#include <cstdint>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Find/ZRBCursor.h"
#include "DBEngine/Find/ZRBQueryIter.h"
#include "DBEngine/Sets/DBRowSet.h"

namespace Quarn::ZRB {

class CursorIter : public QueryIter {
public:
    CursorIter(QueryEnv& env, const DBRowSetPtr& set, uint16_t position);

    // Whether the iterators made from now on have their cursor copy ahead only the fields
    // the chain reads of the records (on; a test turns it off to compare with records
    // copied ahead whole).
    static void SizeLookAheadToReads(bool size);

    Cursor* GetCursor() override { return &mCursor; }
    bool Reset(Task& task, DBError& err) override;
    bool Next(Task& task, DBError& err) override;
    void Teardown() override;

    DBRecordCursor mRecordCursor;
    Cursor mCursor;
};

}  // namespace Quarn::ZRB
