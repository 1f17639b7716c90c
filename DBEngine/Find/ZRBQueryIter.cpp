/*
 * Decides what the user may see of a table and tests single rows. DecideRowAccess settles the
 * table's access level in Setup and leaves in mCheckRowAccess whether each record must be checked
 * too; PassPredicates then applies that check before the statement's predicates.
 */
#include "DBEngine/Find/ZRBQueryIter.h"

#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Find/ZRBCursor.h"
#include "DBEngine/Find/ZRBQueryEnv.h"
#include "DBEngine/Find/ZRBStatement.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace Quarn::ZRB {

QueryIter::QueryIter(QueryEnv& env, const HBAbstractKey& tableKey, uint16_t position)
    : mEnv(&env), mPosition(position), mStatus(0), mValue(env.GetFileUser(), nullptr, kDBText) {
    mTableKey = tableKey;
    // Without a proxy mAccess stays null, and DecideRowAccess then refuses the table.
    if (DBTableProxy* proxy = env.GetFileUser().GetTableProxy(mTableKey)) mAccess = proxy->GetTableAccess();
}

QueryIter::~QueryIter() = default;

bool QueryIter::DecideRowAccess() {
    // The result iterator reads no table; any other without access rules sees nothing.
    if (!mAccess) return mTableKey == KUnknown;
    // Level 0 shows no record, 1 shows them all unchecked, and 2 has each record checked in
    // PassPredicates.
    switch (mAccess->GetRowAccessLevel(kViewSelector)) {
    case 0: return false;
    case 1: mCheckRowAccess = false; return true;
    case 2: mCheckRowAccess = true; return true;
    default: return true;
    }
}

bool QueryIter::Setup(Task&, DBError&) { return DecideRowAccess(); }

bool QueryIter::HasRowAccess(const DBCursor* cursor) const {
    if (cursor && (cursor->GetAccessFlags() & DBCursor::kCursorNoRecordAccessCheck) != 0) return true;
    return mAccess && mAccess->HasRowAccess(kViewSelector, cursor);
}

bool QueryIter::PassPredicates(DBError& err) {
    const Cursor* cursor = GetCursor();
    if (mCheckRowAccess && !HasRowAccess(cursor ? cursor->mCursor : nullptr)) return false;
    if (mPredicates.empty()) return true;
    mValue.Clear(mValue.GetDataType());
    mValue.Translate(&mEnv->GetFileUser(), kDBText, mEnv->GetFileUser().GetLocale());
    for (const PredInfo* predicate : mPredicates) {
        if (!predicate || !predicate->mExpr) return false;
        DBDataArg arg(mValue);
        err = predicate->mExpr->Solve(arg, mEnv->GetParameters());
        // Only a clear true passes: an error, a marker, an empty value and false each refuse the
        // row. False alone does not tell a failure from a mismatch, so callers must look at err as
        // well.
        if (err != 0 || arg.GetOpcode() == DBDataArg::kMarkerOp || mValue.IsEmpty() || !arg.AsBool()) return false;
    }
    return true;
}

}  // namespace Quarn::ZRB
