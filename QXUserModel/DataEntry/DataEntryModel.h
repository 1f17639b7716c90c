#pragma once
// The records of a window: a record cursor on its found set and a request cursor on its
// find requests, and which of them is current (the request cursor in find mode), with the
// record commands of the user and of scripts: new and duplicate records and requests,
// opening, committing, reverting and deleting records, and the checks of whether data may
// be changed through the layout or in a field.

#include <memory>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class ActiveObjectState;
class DBCursor;
class DBField;
class DBFieldSpec;
class DBFileUser;
class DBData;
class DBResultSetPtr;
class DBRowSet;
class DBSortSpec;
class LayoutObject;
class LayoutObjectListIter;
class QXWindowModel;
class ReplaceSettings;
class Text;
struct ReplaceSerialNumType;

class DataEntryModel {
public:
    explicit DataEntryModel(QXWindowModel& window);
    DataEntryModel(const DataEntryModel&) = delete;
    DataEntryModel& operator=(const DataEntryModel&) = delete;
    ~DataEntryModel();

    // Puts new cursors on the sets (either may be none), standing on the rows given or,
    // where a row is gone or unknown, on its nearest one; the set of the mode is then made
    // ready (find mode always has a request) and announced to the view.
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
    // Gives up the window's uncommitted record changes, asking first when ask is set and
    // there are some.
    DBError Abort(bool ask);

    // ---- record commands; 3000: held back while a trigger script runs ----
    // Questions asked through the session's ConfirmAction.
    enum : int {
        kConfirmRevertRecord = 3300,
        kConfirmRevertRequest = 3301,
        kConfirmDeleteFound = 3302,
        kConfirmDeleteAll = 3303,
        kConfirmDeleteRecord = 3304,
        kConfirmNewRequest = 3306,
    };
    enum : unsigned short { kRecordLoadEvent = 103 };
    // Records deleted by one commit of DeleteAllRows.
    static constexpr long long kDeleteBatch = 100;
    // New (or, with duplicate, a copy of the current) record or request; confirm asks
    // before a request beyond the usual number.
    DBError CreateRow(bool confirm, bool duplicate, bool atEnd, bool gotoFirstObject);
    DBError OpenRow();
    DBError Commit();
    DBError DeleteRow(bool ask);
    // Every record of the found set, in batches of kDeleteBatch, one commit each.
    DBError DeleteAllRows(bool ask);
    // After the current record may have gone (nothing while the transaction holds
    // records): the nearest one of the set, leaving the object in focus unsaved and
    // running the record-load trigger when the window moved on its current cursor.
    void GotoNearestRow(bool find);

    // ---- checks ----
    DBError CanModifyDataViaLayout() const;
    // Whether the field may be changed with the layout's data access (0 to 3) and the
    // user's access to the field, in find mode or browse.
    static DBError CanModifyField(const DBField& field, int layoutAccess, bool find);
    bool CanModifyField(const DBField& field) const;
    // False when the user declines another find request (asked once per window).
    bool ConfirmNewRecord() const;
    // The confirmation step: brings the window to the front, keeps a command performed
    // again after a trigger script from asking again, and asks; false: declined.
    bool Confirm(int question) const;

    // ---- moving between objects ----
    // Whether an object may take the focus: scriptEntry lets a running script enter a
    // field closed to entry, anyKind any field the user may see, anyEntryOption ignores
    // the objects' entry options, fieldsOnly refuses other objects, visiblePanel asks for
    // the front panel of every tab control around it, anyObject accepts any object.
    bool CanEnterObject(const LayoutObjectListIter& objects, short index, bool scriptEntry, bool anyKind,
                        bool recordAreaOnly, bool anyEntryOption, bool fieldsOnly, bool visiblePanel,
                        bool currentRowOnly, bool anyObject) const;
    // Flags of GetNextObject.
    enum : int {
        kWalkTabOrder = 0x01,
        kWalkWrap = 0x02,
        kWalkForward = 0x04,
        kWalkFieldsOnly = 0x08,
        kWalkScriptEntry = 0x10,
        kWalkAnyPart = 0x20,
    };
    // The next object after a position (row, object, repetition) that may take the
    // focus; the position is replaced only when one is found.
    bool GetNextObject(long long& row, short& object, short& repetition, int flags) const;
    // Leaves the focused object and enters another (3 outside browse and find mode),
    // first making the record at a 1-based offset of the active set current when one is
    // given.
    DBError GotoObject(short object, short repetition, long long portalRow, const void* hint);
    DBError GotoObject(short object, short repetition, long long portalRow, const long long* offset,
                       const void* hint);
    // Makes the record at a 1-based offset of the active set current, leaving the entered
    // row; stay asks to keep the row when the offset is the current record's and reports
    // whether it was kept. 101, on the last record, when the set has no such offset.
    DBError SetCurrentRow(long long offset, bool& stay, bool last);
    // The next (or previous) object in tab order; with retry the candidates are tried in
    // turn until one takes the focus, at most once round the order.
    DBError GotoNextObject(bool retry, bool forward, bool fieldsOnly, bool scriptEntry);
    // The object showing a field of a file, preferring one in portal start (-1: outside
    // portals): 9 when the layout may only be viewed, 102 when no object shows it.
    DBError FindField(const DBFileUser& file, const DBFieldSpec& spec, short& object, short start) const;
    // Goes to the object showing the field at the field spec's repetition; a field spec
    // without a field leaves the focused object only.
    DBError GotoField(const DBFileUser& file, const DBFieldSpec& spec, long long portalRow);
    // The most candidates one GotoNextObject tries.
    static constexpr int kMaxFocusAttempts = 10000;

    // ---- portals and the rest of the records ----
    enum : int { kConfirmDeletePortalRow = 3305, kConfirmDeleteWhich = 3309 };
    // The rows of a portal of the layout for the current record, with the empty row of a
    // portal that can create related records while the rows do not fill it; counted from
    // its first shown row with fromFirstShown, else from the first related record (first,
    // when given, takes the first shown row).
    long long GetPortalRowCount(short portal, bool fromFirstShown, long long* first) const;
    // Deletes the selected portal row in the parent record's edit (saved with it).
    DBError DeletePortalRow(bool ask);
    // Whether a delete command means the portal row (portalRow set) or the record.
    DBError ResolveAmbiguousDelete(bool ask, bool& portalRow);
    // Makes the found set (or the request set, making a first request when it has none)
    // ready and tells the view; first goes to the first row.
    void SetupFoundSet(bool first);
    void SetupRequestSet(bool first, bool expandVariables);
    // Makes the cursor's record current, leaving the entered row (as by offset).
    DBError SetCurrentRow(const DBCursor& target, bool& stay, bool last);
    // Makes a record current and gives the focus back to the object that had it.
    DBError SelectRow(const DBCursor& target, bool unused);
    DBError SelectRow(long long offset, bool unused);
    // The position a saved focus state stands for, or the next one in tab order.
    bool GetObjectByTabOrder(const ActiveObjectState& state, long long& row, short& object, short& repetition,
                             bool fromStart, bool next, int flags) const;
    // A copy of the selected portal row, focused at the portal's first field.
    DBError DuplicatePortalRow();
    // CreateRow but for keeping the focus state for after a trigger script.
    DBError MakeRow(bool confirm, bool duplicate, bool atEnd, bool gotoFirstObject);
    // The move out of a portal row to the next (or previous) row's first object, for a
    // walk starting inside the portal; false when the move stays in the row or leaves.
    bool GetNextPortalObject(short portal, long long& row, short& object, short& repetition, int flags) const;
    // The first field inside a portal (given, or the first met) that can take the focus.
    DBError FindField(short& portal, short& object, short& repetition) const;
    // ---- the found set as a whole; 3000: held back while a trigger script runs ----
    // The window's found set; 3 when it has none.
    DBError GetResultSet(DBResultSetPtr& found) const;
    // Finds with the window's find requests: a new find, or (constrain) among the found
    // records, or (extend) adding to them. Done in stages that survive a trigger script
    // holding it back: a failed new find or constrain keeps the previous found set.
    DBError FindRecords(bool constrain, bool extend);
    DBError FindAllRecords();
    // Shows the records the found set leaves out instead.
    DBError FindOmittedRecords();
    // Finds the records where every word of the text matches some field the layout
    // offers to quick find: 2053 without words, 2054 without fields, 2052 without a match
    // (the found set kept).
    DBError QuickFind(const unistring& text);
    // Inverts (toggle) or sets the current find request's omit mark.
    void SetOmitRequest(bool toggle, bool omit);
    // Leaves out count records from the current one (ask: the view may change the count).
    DBError OmitRecords(bool ask, long long count);
    // Sorts the found set by the order given, else the step's or the set's own (ask: the
    // view may change the order, or choose to unsort).
    DBError SortRecords(bool ask, const DBSortSpec* order);
    DBError UnsortRecords();
    enum : int { kQuickFindNoMatch = 2052, kQuickFindNoWords = 2053, kQuickFindNoFields = 2054 };

    // ---- bulk data entry ----
    // Writes the chosen field (the step's target, else the focused field) in every record
    // of the found set: the current record's value, serial numbers or a calculation, as
    // the replace dialog or the step's settings say. Committed every 500 records; failed
    // records are counted and summarised through SetBulkError.
    DBError ReplaceRecords();
    // Redoes the lookups that take their match through the chosen field in every record
    // of the found set (402: the field triggers no lookup), committed every 100 records.
    DBError RelookupRecords();
    // The field's serial-number defaults; false when its own serial options do not apply.
    bool FetchSerialNumData(const DBField& field, ReplaceSerialNumType& serial) const;

    // ---- paste steps and copying records ----
    // Insert into the focused text as typing would: the session's short name, today's
    // date, the current time (date and time in a timestamp field); 3 without focused text.
    DBError PasteCurrentUserName();
    DBError PasteCurrentDate();
    DBError PasteCurrentTime();
    // The focused field's value in the record visited before the current one (nothing
    // when there is none); next moves the focus on afterwards.
    DBError PasteFromLastRecord(bool next);
    // The current record (or every record of the set) as tab-separated text, one line per
    // record and per extra portal row, appended to text.
    DBError CopyRecord(bool allRecords, Text& text);
    // Tabs become spaces and carriage returns line tabulations, so a value keeps to its cell.
    static void ConvertWhiteSpaces(Text& text);
    // Appends an object's cell: a field object's shown repetitions, or a merge field's one.
    static void AppendFieldData(const LayoutObjectListIter& objects, const LayoutObject& object,
                                const DBFieldSpec& spec, const DBCursor& cursor, DBData& value, Text& text);
    // Appends the field's repetitions from the field spec's to last, shown as on screen, joined
    // by group separators; one that cannot be read leaves its place empty.
    static void AppendCellRange(const DBField& field, DBFieldSpec spec, unsigned short last, const DBCursor& cursor,
                                DBData& value, Text& text, unsigned short summaryLevel);
    // A summary field's level from the part that holds the object; 0xFFFF otherwise.
    static unsigned short GetSummaryLevel(const LayoutObjectListIter& objects, const LayoutObject& object,
                                          const DBField& field, const DBCursor& cursor);

private:
    // Hands a revert held back by a trigger to the script runtime.
    void RevertHeldBack();

    QXWindowModel& mWindow;
    std::unique_ptr<DBCursor> mRecordCursor;
    std::unique_ptr<DBCursor> mRequestCursor;
    bool mFindMode = false;
    mutable bool mConfirmNewRecord = true;
};

}  // namespace Quarn
