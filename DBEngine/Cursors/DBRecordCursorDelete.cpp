// Deleting records through the record cursor: the cascader gathers the records, their
// related records through relationships that delete in cascade, locks them and adds them
// to the transaction as deleted.
#include "DBEngine/Cursors/DBCascader.h"
#include "DBEngine/Cursors/DBPendingCalculations.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRelatedSet.h"

namespace Quarn {

namespace {

DBSession* SessionOf(const DBFileUser* fileUser) { return fileUser ? fileUser->GetSession() : nullptr; }

}  // namespace

DBError DBRecordCursor::Delete(DBTransaction& transaction, const long long& count,
                               InteractiveErrorHandler* handler) const {
    DBSession* session = SessionOf(mTableAliasFile);
    if (!session) return DBError::kFileMissing;
    // A record leaves the transaction's rows with its calculations entered.
    PendingCalculations::BringCurrent(transaction);
    DBCascader cascader(*session, transaction);
    DBError error = cascader.DeleteRows(*this, count);
    if (error == 0) error = cascader.Cascade((mAccessFlags & kCursorNoCascadeDelete) == 0, handler);
    // A portal's related set is rebuilt once the transaction ends.
    if (error == 0 && mRowSet)
        if (DBRelatedSet* related = mRowSet->AsRelatedSet()) related->AddDependency(transaction);
    return error;
}

DBError DBRecordCursor::DeleteAll(DBTransaction& transaction, InteractiveErrorHandler* handler) const {
    DBSession* session = SessionOf(mTableAliasFile);
    if (!session) return DBError::kFileMissing;
    PendingCalculations::BringCurrent(transaction);
    DBCascader cascader(*session, transaction);
    DBError error = cascader.DeleteRows(mRowSet);
    if (error == 0) error = cascader.Cascade((mAccessFlags & kCursorNoCascadeDelete) == 0, handler);
    return error;
}

}  // namespace Quarn
