/*
 * Collects the record ids of one iterator in the chain, one on each Reset. Setup chooses between
 * gathering them in memory and adding them straight to the list; gathered ids reach the list only
 * in Finish, so it must not be read before the run ends.
 */
#include "DBEngine/Find/ZRBRidListResultIter.h"

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Find/ZRBCursor.h"
#include "DBEngine/Find/ZRBQueryEnv.h"
#include "DBEngine/Sets/DBBitmap.h"
#include "DBEngine/Sets/DBRidList.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace Quarn::ZRB {

RidListResultIter::RidListResultIter(QueryEnv& env, uint16_t position, uint16_t cursorIndex,
                                     DBAbstractRidList& result)
    : QueryIter(env, KUnknown, position), mCursorIndex(cursorIndex), mResult(&result) {}

bool RidListResultIter::Setup(Task& task, DBError& err) {
    // Decided anew for each run, since mResult may point to another list by then.
    mGather = mResult && mResult->LockedHasStorage();
    return QueryIter::Setup(task, err);
}

bool RidListResultIter::Reset(Task&, DBError& err) {
    const Cursor* cursor = mCursorIndex < mEnv->mCursors.size() ? mEnv->mCursors[mCursorIndex] : nullptr;
    // Without a current record nothing is collected, and err is left as it was.
    if (!cursor || !cursor->mCursor || !mResult) return false;
    if (!mGather) {
        if (DBError added = mResult->Add(cursor->mCursor->GetRowKey()); added != 0) err = added;
        return true;
    }
    // A key that is no record id fails the row at once, as the list's own Add would.
    uint64_t id;
    if (!DBBitmap::RidValue(cursor->mCursor->GetRowKey(), id)) {
        err = DBError::kRecordMissing;
        return true;
    }
    mGathered.AddId(id);
    return true;
}

void RidListResultIter::Finish(DBError&) {
    if (mGather && mResult) mGathered.OrInto(*mResult);
    mGather = false;
}

}  // namespace Quarn::ZRB
