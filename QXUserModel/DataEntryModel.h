#pragma once
// The records of a window: a record cursor on its found set and a request cursor on its
// find requests, and which of them is current (the request cursor in find mode). The
// record operations on them come later; until then the model only stands where the
// window puts it.

#include <memory>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBCursor;
class DBRowSet;
class QXWindowModel;

class DataEntryModel {
public:
    explicit DataEntryModel(QXWindowModel& window);
    DataEntryModel(const DataEntryModel&) = delete;
    DataEntryModel& operator=(const DataEntryModel&) = delete;
    ~DataEntryModel();

    // Puts new cursors on the sets (either may be none), standing on the rows given; a
    // row KUnknown leaves a cursor at the start of its set.
    void Reset(DBRowSet* found, const HBSerialKey<9>& row, DBRowSet* requests, const HBSerialKey<9>& request);
    void SetFindMode(bool find) { mFindMode = find; }
    bool IsFindMode() const { return mFindMode; }
    DBCursor* GetCursor() const { return mFindMode ? mRequestCursor.get() : mRecordCursor.get(); }
    DBCursor* GetRecordCursor() const { return mRecordCursor.get(); }
    DBCursor* GetRequestCursor() const { return mRequestCursor.get(); }
    // The set of the current cursor, or null.
    DBRowSet* GetRowSet() const;
    // Where the cursors stand: KUnknown for a cursor at no record or none at all.
    HBSerialKey<9> GetCurrentRow() const;
    HBSerialKey<9> GetCurrentRequest() const;
    void GotoRow(const HBSerialKey<9>& row);
    void GotoRequest(const HBSerialKey<9>& request);
    // Gives up the window's uncommitted record changes.
    DBError Abort(bool ask);

private:
    QXWindowModel& mWindow;
    std::unique_ptr<DBCursor> mRecordCursor;
    std::unique_ptr<DBCursor> mRequestCursor;
    bool mFindMode = false;
};

}  // namespace Quarn
