/*
 * Offers the one record under a given cursor: Reset arms a flag, and the first Next after it
 * spends the flag and answers whether the record may be seen.
 */
#include "DBEngine/Find/ZRBOneRowCursorIter.h"

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace Quarn::ZRB {

namespace {

// The table the cursor reads: its set's, else its occurrence's.
const HBAbstractKey& TableOf(const DBCursor* row) {
    if (!row) return KUnknown;
    if (row->GetRowSet()) return row->GetRowSet()->GetTableKey();
    return row->GetTableAliasKey();
}

}  // namespace

OneRowCursorIter::OneRowCursorIter(QueryEnv& env, DBCursor* row)
    : QueryIter(env, TableOf(row), 0), mRowCursor(row), mCursor(row, mTableKey) {}

bool OneRowCursorIter::Reset(Task&, DBError&) {
    mPending = true;
    return true;
}

bool OneRowCursorIter::Next(Task&, DBError&) {
    if (!mPending) return false;
    mPending = false;
    // The flag is already spent here, so a refused record is not offered again before the next
    // Reset.
    if (mCheckRowAccess) return HasRowAccess(mRowCursor);
    return true;
}

}  // namespace Quarn::ZRB
