// Moving values between records, the clipboard and the focused field: the paste steps
// (user name, date, time, the previous record's value, inserted as typing would), and
// copying records as tab-separated text through the walk over the layout's fields.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/DataEntry/DataViewTraversal.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

constexpr int kStopped = 1;
constexpr int kNoActiveText = 3;
constexpr int kNoReadAccess = 200;
constexpr UndoOperations kUndoPasteValue = 21;
constexpr short kCopyRecordTask = 175;
constexpr unsigned short kReadRecordsOption = 0x200;
constexpr unsigned short kTab = 0x0009;
constexpr unsigned short kReturn = 0x000D;
constexpr unsigned short kGroupSeparator = 0x001D;
constexpr uint16_t kStepMovesOn = 0x1000;

DBError InsertIntoFocus(QXWindowModel& window, DBData& value, UndoOperations op) {
    ActiveObjectBase* active = window.GetActiveObject();
    if (!active || !active->HasActiveText()) return kNoActiveText;
    return active->InsertData(op, value, false);
}

DBError PasteMoment(QXWindowModel& window, bool time) {
    ActiveObjectBase* active = window.GetActiveObject();
    if (!active || !active->HasActiveText()) return kNoActiveText;
    DateTime now;
    now.Now();
    DBDataType type = kDBDate;
    if (time) {
        const DBField* field = active->GetField();
        type = field && field->GetDataType() == kDBTimeStamp ? kDBTimeStamp : kDBTime;
    }
    // A date or a time holds only its own part of the moment, so that it reads as such.
    DateTime moment;
    if (type == kDBDate)
        moment.SetDaysSinceEpoch(now.GetDaysSinceEpoch());
    else if (type == kDBTime)
        moment.SetSecsSinceMidnight(now.GetSecsSinceMidnight());
    else
        moment = now;
    DBData value;
    value.SetDateTime(moment, type, type);
    return InsertIntoFocus(window, value, kUndoPasteValue);
}

// Objects counted as part of a record in the window's view.
bool InRecord(const LayoutObject& object, const QXLayout& layout, void* window, bool, bool, bool, bool) {
    return DataEntryView::ObjectInView(object, layout, window, true, true, true, false);
}

void AppendChar(Text& text, unsigned short c) { (void)text.Append(&c, 1); }

// Whether a value holds a tab or a carriage return, which would break its cell.
bool HoldsCellBreaks(const Text& text) {
    const unsigned long n = text.GetLength();
    if (n == 0) return false;
    const unsigned short* units = text.GetTextBuffer().GetPointer(0, n);
    for (unsigned long i = 0; i < n; ++i)
        if (units[i] == kTab || units[i] == kReturn) return true;
    return false;
}

}  // namespace

// ---- paste steps ----

DBError DataEntryModel::PasteCurrentUserName() {
    ActiveObjectBase* active = mWindow.GetActiveObject();
    if (!active || !active->HasActiveText()) return kNoActiveText;
    const DBFileUser& fileUser = mWindow.GetFileUser();
    const DBSession* session = fileUser.GetSession();
    DBData value;
    (void)value.SetAsText(session ? session->GetShortSessionName() : unistring(), fileUser.GetLocale(), kDBText);
    return InsertIntoFocus(mWindow, value, kUndoPasteValue);
}

DBError DataEntryModel::PasteCurrentDate() { return PasteMoment(mWindow, false); }

DBError DataEntryModel::PasteCurrentTime() { return PasteMoment(mWindow, true); }

DBError DataEntryModel::PasteFromLastRecord(bool next) {
    ActiveObjectBase* active = mWindow.GetActiveObject();
    if (!active || !active->IsFieldKind() || !active->GetField() || !active->GetFieldSpec()) return kNoActiveText;
    const DBFieldSpec& spec = *active->GetFieldSpec();
    const DBField& field = *active->GetField();
    const DBFileUser& fileUser = mWindow.GetFileUser();
    DBTableProxy* proxy = fileUser.GetTableProxy(spec.GetTableKey());
    const DBCursor* current = active->GetCursor(spec.GetTableKey());
    if (!proxy || !current) return 0;
    HBSerialKey<9> previous{std::in_place, 0};
    if (!proxy->SetNextVisitedRow(current->GetRowKey(), previous)) return 0;
    DBRecordCursor cursor(fileUser, spec.GetTableKey(), previous);
    if (!cursor.RowExists()) return 0;
    DBData value;
    if (cursor.GetData(value, spec, field, 0xffff, 0xffff) != 0) return 0;
    if (auto* engine = dynamic_cast<EngineScriptRuntime*>(&mWindow.GetSession().GetScriptRuntime());
        engine && engine->IsRunning() && (engine->GetCurrentStepCopy().GetOption() & kStepMovesOn))
        next = true;
    const DBError error = active->InsertData(kUndoPaste, value, false);
    if (error != 0) return error;
    if (next) (void)GotoNextObject(true, true, true, false);
    return 0;
}

// ---- copying records ----

void DataEntryModel::ConvertWhiteSpaces(Text& text) {
    TextBuffer& buffer = text.GetTextBuffer();
    (void)buffer.ReplaceAll(kTab, 0x0020);
    (void)buffer.ReplaceAll(kReturn, 0x000B);
}

DBError DataEntryModel::CopyRecord(bool allRecords, Text& text) {
    const DBCursor* cursor = GetCursor();
    if (!cursor) return 0;
    long long first = 1;
    long long last = 0;
    if (allRecords) {
        const DBRowSet* set = mWindow.GetRowSet();
        last = set ? set->GetRowCount() : 0;
    } else {
        first = last = cursor->GetRowOffset();
    }
    CopyRecordTraversal copy(mWindow, mWindow.GetLayout(), cursor->GetRowSet(), first, last, text);
    return copy.Process();
}

void DataEntryModel::AppendFieldData(const LayoutObjectListIter& objects, const LayoutObject& object,
                                     const DBFieldSpec& spec, const DBCursor& cursor, DBData& value, Text& text) {
    const DBFileUser* fileUser = cursor.GetTableAliasFile();
    if (!fileUser) fileUser = cursor.GetRowSet() ? cursor.GetRowSet()->GetFileUser() : nullptr;
    if (!fileUser) return;
    const DBField field(*fileUser, spec);
    int last = std::max<int>(spec.GetRepetition(), 1);
    if (object.objType == LayoutObject::kField) {
        const int shown = std::abs(int(object.GetNumOfReps()));
        if (shown > 1) last = std::min(last + shown - 1, 0x7fff);
    }
    AppendCellRange(field, spec, static_cast<unsigned short>(last), cursor, value, text,
                    GetSummaryLevel(objects, object, field, cursor));
}

void DataEntryModel::AppendCellRange(const DBField& field, DBFieldSpec spec, unsigned short last,
                                     const DBCursor& cursor, DBData& value, Text& text, unsigned short summaryLevel) {
    const DBFileUser* fileUser = &field.GetFieldCatalog().GetFileUser();
    const HBSerialKey<5> table = spec.GetTableKey();
    const HBSerialKey<5> key = spec.GetFieldKey();
    for (int rep = std::max<int>(spec.GetRepetition(), 1); rep <= int(last); ++rep) {
        spec.Set(table, key, short(rep));
        if (cursor.GetData(value, spec, field, 0xffff, summaryLevel) == 0) {
            value.Translate(nullptr, value.GetDataType(), Locale::kSystem);
            value.TranslateFonts(*fileUser);
            const Text& shown = value.GetAsText();
            if (HoldsCellBreaks(shown)) {
                Text cell;
                (void)cell.Append(shown);
                ConvertWhiteSpaces(cell);
                (void)text.Append(cell);
            } else if (shown.GetLength() != 0) {
                (void)text.Append(shown);
            }
        }
        if (rep < int(last)) AppendChar(text, kGroupSeparator);
    }
}

unsigned short DataEntryModel::GetSummaryLevel(const LayoutObjectListIter& objects, const LayoutObject& object,
                                               const DBField& field, const DBCursor& cursor) {
    constexpr unsigned short kNoLevel = 0xffff;
    if (field.GetFieldType() != DBField::kSummary || cursor.IsFindRequest() || !objects.GetList()) return kNoLevel;
    const QXLayout* layout = objects.GetList()->OwningLayout();
    if (!layout) return kNoLevel;
    const LayoutPartListIter parts = layout->GetPartList();
    if (!parts.GetList()) return kNoLevel;
    const short part = parts.FindPart(object.GetRect().mTopLeft);
    if (part < 0) return kNoLevel;
    const short level = parts.FindSummaryLevel(part, cursor);
    return level < 0 ? kNoLevel : static_cast<unsigned short>(level);
}

// ---- the traversal ----

DataViewTraversal::DataViewTraversal(QXWindowModel& window, const QXLayout& layout, const DBRowSetPtr& rowSet,
                                     const long long& firstRow, const long long& lastRow, short taskId)
    : mWindow(window),
      mFileUser(&window.GetFileUser()),
      mLayout(layout),
      mRowSet(rowSet),
      mFirstRow(firstRow),
      mLastRow(lastRow),
      mTaskId(taskId) {}

DataViewTraversal::~DataViewTraversal() = default;

DBError DataViewTraversal::Initialize() {
    mObjectListIter = mLayout.GetObjectList(true);
    mFieldList.Populate(mObjectListIter, LayoutObject::kField, true, true, true, true, &InRecord, &mWindow);
    mError = PreProcess();
    return mError;
}

DBError DataViewTraversal::Process() {
    if (Initialize() != 0) {
        (void)PostProcess();
        return mError;
    }
    DataAccessFilter scope(mWindow, true);
    std::unique_ptr<DBCursor> cursor = mRowSet ? mRowSet->MakeCursor() : nullptr;
    Task task(mTaskId, 1, mFirstRow, mLastRow);
    task.Begin();
    if (cursor && !cursor->IsFindRequest()) {
        const DBFileUser* tableUser = cursor->GetRowSet()->GetFileUser();
        if (!mFileUser->HasAccess(kReadRecordsOption) || !tableUser || !tableUser->HasAccess(kReadRecordsOption) ||
            mLayout.GetLayoutDataAccess() < 2)
            mError = kNoReadAccess;
    }
    LayoutObjectList* objects = mFieldList.GetObjectList();
    LayoutObjectListIter listIter = objects ? LayoutObjectListIter(*objects) : LayoutObjectListIter();
    DBData value(*mFileUser, nullptr, kDBText);
    bool firstLine = true;
    if (mError == 0 && cursor && objects && mFirstRow <= mLastRow && cursor->Get(mFirstRow)) {
        const bool requests = cursor->IsFindRequest();
        for (;;) {
            long long extraLines = 0;
            for (long long line = 0; mError == 0; ++line) {
                if (!firstLine) mError = NextRecord();
                firstLine = false;
                if (mError == 0) mError = StartOfRecord();
                ObjIndexListIterator fields(mFieldList);
                DBFieldSpec spec;
                bool firstField = true;
                while (mError == 0 && fields.GetNextField(spec, false, true)) {
                    const short index = fields.GetObjectIndex();
                    if (!objects->IsValidIndex(index)) continue;
                    const LayoutObject& object = *objects->GetObjPtr(index);
                    if (object.IsTableColumnHidden()) continue;
                    if (!firstField && (mError = EndOfField()) != 0) break;
                    firstField = false;
                    if (object.portalIndex != -1 && !requests && objects->IsValidIndex(object.portalIndex)) {
                        const LayoutObject& portal = *objects->GetObjPtr(object.portalIndex);
                        DBRelatedSetPtr set;
                        if (portal.SetupRelatedSet(set, *cursor, listIter) != 0 || !set) continue;
                        DBRecordCursor rows(set);
                        const long long initial = portal.GetInitialRow() < 1 ? 1 : portal.GetInitialRow();
                        long long lastIndex = set->GetRowCount() - initial;
                        if (!(portal.GetPortalFlags() & LayoutObject::kPortalScrollBar))
                            lastIndex = std::min<long long>(lastIndex, portal.GetRowCount() - 1);
                        if (line == 0) extraLines = std::max(extraLines, lastIndex);
                        if (line <= lastIndex && rows.Get(initial + line)) {
                            mError = StartOfField();
                            if (mError == 0) mError = ProcessField(listIter, object, spec, rows, value);
                        }
                    } else if (line == 0) {
                        mError = StartOfField();
                        if (mError == 0) mError = ProcessField(listIter, object, spec, *cursor, value);
                    }
                }
                if (mError != 0 || line >= extraLines) break;
                if (!task.Continue(task.mCurrent)) mError = kStopped;
            }
            if (mError == 0 && !task.Continue(task.mCurrent + 1)) mError = kStopped;
            if (mError != 0 || !cursor->GetNext() || cursor->GetRowOffset() > mLastRow) break;
        }
    }
    if (const DBError post = PostProcess(); post != 0) mError = post;
    task.End();
    return mError;
}

CopyRecordTraversal::CopyRecordTraversal(QXWindowModel& window, const QXLayout& layout, const DBRowSetPtr& rowSet,
                                         const long long& firstRow, const long long& lastRow, Text& output)
    : DataViewTraversal(window, layout, rowSet, firstRow, lastRow, kCopyRecordTask), mOutputText(output) {}

DBError CopyRecordTraversal::ProcessField(const LayoutObjectListIter& objects, const LayoutObject& object,
                                          const DBFieldSpec& spec, const DBCursor& cursor, DBData& value) {
    DataEntryModel::AppendFieldData(objects, object, spec, cursor, value, mOutputText);
    return 0;
}

DBError CopyRecordTraversal::EndOfField() {
    AppendChar(mOutputText, kTab);
    return 0;
}

DBError CopyRecordTraversal::NextRecord() {
    AppendChar(mOutputText, kReturn);
    return 0;
}

}  // namespace Quarn
