/*
 * Places a window's two cursors, reports where they stand and gives up uncommitted changes. Reset
 * replaces both cursors, and the find mode flag then decides which set is made ready: the request
 * set through SetupRequestSet, or the found set, announced directly. The Get and Goto methods read
 * or move these same cursors without leaving the entered row or telling the view. Abort instead
 * works on the window's transaction, leaving the entered row before it discards the rest.
 */
#include "QXUserModel/DataEntry/DataEntryModel.h"

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"

namespace Quarn {

namespace {

// An empty or KUnknown row is not set, so the cursor stays where MakeCursor put it. No set gives
// no cursor, which the callers test for.
std::unique_ptr<DBCursor> CursorOn(DBRowSet* set, const HBSerialKey<9>& row) {
    if (!set) return nullptr;
    std::unique_ptr<DBCursor> cursor = set->MakeCursor();
    if (cursor && !row.IsEmpty() && row != KUnknown) cursor->Set(row);
    return cursor;
}

// A null cursor, an empty key and KBegin all read as KUnknown, the value CursorOn skips, so a
// saved position can be handed back to Reset.
HBSerialKey<9> Standing(const DBCursor* cursor) {
    HBSerialKey<9> row{std::in_place, 0};
    row = KUnknown;
    if (cursor && cursor->GetRowKey() != KBegin && !cursor->GetRowKey().IsEmpty()) row = cursor->GetRowKey();
    return row;
}

}  // namespace

DataEntryModel::DataEntryModel(QXWindowModel& window) : mWindow(window) {}

DataEntryModel::~DataEntryModel() = default;

void DataEntryModel::Reset(DBRowSet* found, const HBSerialKey<9>& row, DBRowSet* requests,
                           const HBSerialKey<9>& request) {
    // A row that has gone since the set was left gives way to its nearest one.
    mRecordCursor = CursorOn(found, row);
    if (mRecordCursor) (void)mRecordCursor->GetNearest();
    mRequestCursor = CursorOn(requests, request);
    if (mRequestCursor) (void)mRequestCursor->GetNearest();
    if (mFindMode)
        SetupRequestSet(false, false);
    else
        mWindow.OnRowSetChange(found, true, true);
}

DBRowSet* DataEntryModel::GetRowSet() const {
    const DBCursor* cursor = GetCursor();
    return cursor ? cursor->GetRowSet().Get() : nullptr;
}

HBSerialKey<9> DataEntryModel::GetCurrentRow() const { return Standing(mRecordCursor.get()); }

HBSerialKey<9> DataEntryModel::GetCurrentRequest() const { return Standing(mRequestCursor.get()); }

void DataEntryModel::GotoRow(const HBSerialKey<9>& row) {
    if (mRecordCursor) mRecordCursor->Set(row);
}

void DataEntryModel::GotoRequest(const HBSerialKey<9>& request) {
    if (mRequestCursor) mRequestCursor->Set(request);
}

// Returns 1 when the user declines, with nothing changed yet.
DBError DataEntryModel::Abort(bool ask) {
    DBTransaction& transaction = mWindow.GetTransaction();
    if (ask && !transaction.IsEmpty() && !Confirm(mFindMode ? kConfirmRevertRequest : kConfirmRevertRecord))
        return 1;
    ActiveObjectBase* active = mWindow.GetActiveObject();
    // If the row cannot be left, the rest of the transaction is kept and the view is not told.
    DBError error = active ? active->ExitRow(false, false) : DBError(0);
    // Whatever the window holds beyond the entered row goes too.
    if (error == 0 && !transaction.IsEmpty()) transaction.Abort();
    if (error == 0) mWindow.OnRowStateChange();
    if (error == QXSession::kHeldForTrigger) RevertHeldBack();
    return error;
}

}  // namespace Quarn
