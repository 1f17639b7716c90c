#include "DBEngine/Find/ZRBRidListResultIter.h"

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Find/ZRBCursor.h"
#include "DBEngine/Find/ZRBQueryEnv.h"
#include "DBEngine/Sets/DBRidList.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace Quarn::ZRB {

RidListResultIter::RidListResultIter(QueryEnv& env, uint16_t position, uint16_t cursorIndex,
                                     DBAbstractRidList& result)
    : QueryIter(env, KUnknown, position), mCursorIndex(cursorIndex), mResult(&result) {}

bool RidListResultIter::Reset(Task&, DBError& err) {
    const Cursor* cursor = mCursorIndex < mEnv->mCursors.size() ? mEnv->mCursors[mCursorIndex] : nullptr;
    if (!cursor || !cursor->mCursor || !mResult) return false;
    if (DBError added = mResult->Add(cursor->mCursor->GetRowKey()); added != 0) err = added;
    return true;
}

}  // namespace Quarn::ZRB
