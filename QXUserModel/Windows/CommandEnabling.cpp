// Which menu and toolbar commands a window allows now. Nothing is cached: every answer is
// read afresh from the window's mode, status area, sets, transaction, focused object, the
// script runtime and the account's rights.

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

// Decides by command number whether the window allows a command, in three switches that hand over
// to one another. IsCommandEnabled answers what depends on rights, script state, status area and
// row counts. It passes a fixed group to IsEditCommandEnabled, which judges the focused object,
// and each number it does not list to IsDataEntryCommandEnabled, where an unknown number ends as
// false. The applyMenuAccess argument goes along through all three; when it is false the
// menu-access tests and some state tests are dropped, but rights are still checked in many places.
constexpr unsigned short kOptionPrint = DBPrivilegeSet::kOptionPrint;
constexpr unsigned short kOptionExport = DBPrivilegeSet::kOptionExport;
constexpr unsigned short kOptionEditing = DBPrivilegeSet::kOptionEditingMenus;
// Tested against a layout field's flags: when the bit is set, commands 50228 to 50230 are refused
// while that field has the focus.
constexpr uint16_t kFieldNoEntryCommands = 0x10;

// A cursor's row key may be one of the marks KBegin and KEnd, which stand outside the rows; only
// another key counts as a record. A null cursor is on no record.
bool OnRecord(const DBCursor* cursor) {
    if (!cursor) return false;
    const HBSerialKey<9>& row = cursor->GetRowKey();
    return !(row == KBegin) && !(row == KEnd);
}

// Looks at the row id list rather than at a row count; a missing set or a missing list counts as
// empty, so callers may pass null.
bool FoundSetNotEmpty(const DBRowSet* set) {
    if (!set) return false;
    const DBAbstractRidList* list = set->GetRowIdList();
    return list && !list->IsClear();
}

bool IsContainer(const DBData* value) { return value && value->GetDataType() == kDBContainer; }

// The focused object's value is empty: no value, or an empty one. Asking makes no value
// for an object that holds none.
bool ValueEmpty(ActiveObjectBase& focus) {
    if (!focus.mData && !focus.GetText()) return true;
    DBData* value = focus.GetData();
    return !value || value->IsEmpty();
}

// The focused text's selection is not empty.
bool HasSelection(const ActiveObjectBase& focus) {
    // A bare insertion point has equal ends and counts as no selection: 3 to 3 is false, 3 to 5 is
    // true.
    const Text* text = focus.GetText();
    return text && text->GetSelectionStart() != text->GetSelectionEnd();
}

// Finds the focused object in the layout by its index, since the kind alone only says that it is
// external; the type id on the layout object settles that it is a chart.
bool IsChart(const QXWindowModel& window, const ActiveObjectBase& focus) {
    if (focus.GetKind() != ActiveObjectBase::kExternal) return false;
    LayoutObjectListIter list = window.GetLayout().GetObjectList(true);
    const LayoutObjectList* objects = list.GetList();
    const short index = focus.GetObjIndex();
    // The index must pass this test before GetObjPtr is dereferenced below.
    if (!objects || !objects->IsValidIndex(index)) return false;
    const LayoutObject& object = *objects->GetObjPtr(index);
    return (object.objType == LayoutObject::kExternal || object.objType == LayoutObject::kExternalChart) &&
           object.GetTypeID() == QuadChar::kObjType_Chart;
}

}  // namespace

// Picks the stream in two passes: the first finds a fallback among five picture types, the second
// takes the first stream whose type is in kExported. With JPEG at 0 and PDF at 1 the fallback is
// 0, but the answer is 1. The result is -1 when there are no streams or none of a listed type.
int QXWindowModel::GetMasterStreamIndexToExport(const DBBinaryData& data) {
    const unsigned long count = data.CountStreams();
    if (count == 0) return -1;
    int fallback = -1;
    // There is no break, so a later type in this list overrides an earlier one: with JPEG at 0 and
    // TIFF at 1, fallback ends as 1.
    for (const QuadChar& type : {QuadChar::kType_JPEG, QuadChar::kType_GIFf, QuadChar::kType_PICT,
                                 QuadChar::kType_META, QuadChar::kType_TIFF}) {
        const int at = data.GetIndex(type);
        if (at >= 0) fallback = at;
    }
    static const QuadChar kExported[] = {
        QuadChar::kType_FILE, QuadChar::kType_GIFf, QuadChar::kType_EPS,  QuadChar::kType_PNG, QuadChar::kType_BMP,
        QuadChar::kType_JP2,  QuadChar::kType_PDF,  QuadChar::kType_PCD,  QuadChar::kType_PSD, QuadChar::kType_FPX,
        QuadChar::kType_QIF,  QuadChar::kType_SGI,  QuadChar::kType_TGA,  QuadChar::kType_MACP, QuadChar::kType_METO,
    };
    // Streams form the outer loop, so their stored order decides and not the order of kExported:
    // PNG at 0 and FILE at 1 give 0.
    for (unsigned long i = 0; i < count; ++i) {
        const QuadChar type = data.GetType(int(i));
        for (const QuadChar& exported : kExported)
            if (type == exported) return int(i);
    }
    return fallback;
}

// The state most cases share is read once up front, then each case combines what it needs.
// Pointers such as the row set and cursor may be null and are tested in the cases that use them.
bool QXWindowModel::IsCommandEnabled(int command, bool applyMenuAccess) {
    const QXFileUser& file = GetFileUser();
    const ScriptRuntimeBase& runtime = GetSession().GetScriptRuntime();
    // True whenever applyMenuAccess is false, so the cases below can test it without asking about
    // the argument again.
    const bool menus = !applyMenuAccess || file.HasNormalMenuAccess();
    const bool paused = runtime.IsPaused();
    const bool canAbort = runtime.GetAllowUserAbort() && !runtime.IsStartPending();
    const bool statusLocked = (mStateFlags & kStatusLocked) != 0;
    // A locked status area that is still showing does not block the row commands below; it must be
    // locked and not shown.
    const bool lockedAndHidden = statusLocked && (mStateFlags & kStatusArea) == 0;
    DBRowSet* rows = GetRowSet();
    switch (command) {
        // These numbers must also have a case in IsEditCommandEnabled, whose default refuses them
        // once menu access applies.
        case 49163: case 49320: case 49321: case 50217: case 50257: case 57632:
        case 57634: case 57635: case 57637: case 57642: case 57643:
            return IsEditCommandEnabled(command, applyMenuAccess);
        case 55808: case 55809: case 55810: case 55811:
            return true;
        case 49160: case 49170: case 50282: case 57607:
            return file.HasAccess(kOptionPrint) && menus && GetLayout().GetLayoutAccess() != 1 && rows &&
                   FoundSetNotEmpty(rows);
        case 57606:
            return file.HasAccess(kOptionPrint) && menus;
        case 49224: {
            const DBFile* database = file.GetDatabaseFile();
            // Without a database file the type is 0, which matches neither accepted value, so the
            // command is refused.
            const int32_t type = database ? database->GetHeaderType() : 0;
            return (type == 4 || type == 5) && !paused && file.HasAccess(kOptionExport) && menus;
        }
        case 49155: case 49158: case 55816:
            // A paused script blocks these only when the user may not abort it.
            return menus && (!paused || canAbort);
        case 49159: case 49172: case 57602:
            return canAbort;
        case 49309: case 57648:
            return menus && !paused;
        case 49299:
            return menus && !paused && mUserMode == kBrowseMode;
        case 50285:
            return menus && !paused && mUserMode != kFindMode;
        case 49249: case 50225: {
            const DBCursor* cursor = GetCursor();
            // True while rows remain after the current one: offset 3 of 5 allows it, 5 of 5 does
            // not.
            return !lockedAndHidden && rows && cursor && rows->GetRowCount() > cursor->GetRowOffset();
        }
        case 49250: case 50226: {
            const DBCursor* cursor = GetCursor();
            // Offsets 0 and 1 have no row before them, so the first allowed offset is 2.
            return !lockedAndHidden && cursor && cursor->GetRowOffset() >= 2;
        }
        case 55812: case 55813:
            return !lockedAndHidden && rows && rows->GetRowCount() > 1;
        case 50166: case 55820:
            return mUserMode == kFindMode && (!lockedAndHidden || !applyMenuAccess);
        case 49173:
            return !statusLocked || !applyMenuAccess;
        case 55814:
            return !lockedAndHidden;
        case 50201:
            return file.HasFlag(QXFileUser::kForeignFormat);
        default:
            return IsDataEntryCommandEnabled(command, applyMenuAccess);
    }
}

// The editing right and a focused field come first and hold even when applyMenuAccess is false;
// the finer tests of selection, content and kind follow only when it is true.
bool QXWindowModel::IsEditCommandEnabled(int command, bool applyMenuAccess) {
    if (!GetFileUser().HasAccess(kOptionEditing)) return false;
    ActiveObjectBase* focus = GetActiveObject();
    const bool hasField = focus && focus->GetField();
    // 57634 is let through without a field because a focused chart, which IsChart accepts further
    // down, is an external object.
    if (!hasField && command != 57634) return false;
    if (!applyMenuAccess) return true;
    // Only 57634 can arrive here with no focus; the dereferences below rely on this test.
    if (!focus) return false;
    const bool readOnly = (focus->mFlags & ActiveObjectBase::kFlagReadOnly) != 0;
    const ActiveObjectBase::Kind kind = focus->GetKind();
    const bool text = kind == ActiveObjectBase::kTextField;
    switch (command) {
        case 57632: case 57635: case 49163:
            // Only a text field needs a selection; for other kinds the value as a whole is enough.
            return (!text || HasSelection(*focus)) && !ValueEmpty(*focus) && !readOnly;
        case 57634:
            if (!ValueEmpty(*focus)) return !text || HasSelection(*focus);
            return IsChart(*this, *focus);
        case 57637:
            // A container field takes whatever the scrap holds, while other kinds refuse a
            // container value. An empty scrap pointer is not a container and so does not refuse.
            return !readOnly && (kind == ActiveObjectBase::kContainerField || !IsContainer(GetSession().GetScrap()));
        case 57642: {
            if (ValueEmpty(*focus) || !text) return false;
            const Text* typed = focus->GetText();
            if (!typed) return false;
            // False only when everything is already selected: in a text of length 10, a selection
            // of 0 to 10 refuses, 0 to 4 allows.
            return typed->GetSelectionStart() > 0 || typed->GetSelectionEnd() < typed->GetLength();
        }
        case 50257:
            return kind == ActiveObjectBase::kContainerField && !readOnly;
        case 50217: {
            DBData* value = focus->GetData();
            if (!value || value->IsEmpty()) return false;
            if (!IsContainer(value)) return true;
            const DBBinaryData* binary = value->GetBinaryData();
            // Container data is refused only when it has streams and none of them can be picked
            // for export; with no binary data or no streams it is allowed.
            return !binary || binary->CountStreams() == 0 || GetMasterStreamIndexToExport(*binary) >= 0;
        }
        case 49320: return CanUndo();
        case 49321: return CanRedo();
        case 57643: return CanUndo() || CanRedo();
        default: return false;
    }
}

// Works through gates in order: layout access, menu access and sets first, then a paused script,
// then the cases by mode, and last the record commands, which also need table rights.
bool QXWindowModel::IsDataEntryCommandEnabled(int command, bool applyMenuAccess) {
    const QXFileUser& file = GetFileUser();
    ActiveObjectBase* focus = GetActiveObject();
    const bool rowEntered = focus && focus->HasEnteredRow();
    const bool holdsRecords = !GetTransaction().IsEmpty();
    const int layoutAccess = GetLayout().GetLayoutAccess();
    DBRowSet* rows = GetRowSet();
    DBRowSet* found = mResultSet.Get();

    // After this block both rows and found are non-null, which the cases below rely on. Within it,
    // 55819 is answered first, and only a layout access of 1 leaves a few other commands possible.
    if (layoutAccess == 1 || (applyMenuAccess && !file.HasNormalMenuAccess()) || !rows || !found) {
        if (command == 55819) return rowEntered;
        if (layoutAccess != 1) return false;
        if (!file.HasAccess(kOptionEditing) && applyMenuAccess) return false;
        switch (command) {
            case 50155: return mUserMode != kFindMode;
            case 50160: case 50224: case 55818: return holdsRecords;
            default: return false;
        }
    }

    if (GetSession().GetScriptRuntime().IsPaused()) {
        // While a script is paused only these numbers go on; the break leaves just this inner
        // switch, and the normal cases below still decide them.
        switch (command) {
            case 50155: case 50160: case 50171: case 50192: case 50209:
            case 50210: case 50211: case 50224: case 55818: case 55819:
                break;
            default:
                return false;
        }
    }

    const uint32_t layoutFlags = GetLayout().GetLayoutDef().mFlags;
    switch (command) {
        case 55819: return rowEntered;
        case 50160: case 50224: case 55818: return holdsRecords;
        case 50155: case 50165: return mUserMode != kFindMode;
        case 50171: return mUserMode == kBrowseMode;
        case 50172: case 50214: case 50215: return mUserMode == kFindMode;
        case 50192: case 50209: case 50210: return mUserMode == kFindMode && rows->GetError() == 0;
        case 50211: return mUserMode == kFindMode && mRequestSet && mRequestSet->GetRowCount() > 1;
        case 50213: return rows->IsSorted();
        case 50162: case 50163: return mUserMode == kBrowseMode && FoundSetNotEmpty(found);
        case 50164: return !found->IsMasterSet() || mUserMode == kFindMode;
        case 50196: case 50222: case 50223: case 55815: return mUserMode != kFindMode && FoundSetNotEmpty(found);
        case 50197: return mUserMode != kPreviewMode && !(layoutFlags & 0x2);
        case 50198: return mUserMode != kPreviewMode && !(layoutFlags & 0x4);
        case 50199: return mUserMode != kPreviewMode && !(layoutFlags & 0x8);
        case 50228: case 50229: case 50230: {
            if (mUserMode != kBrowseMode) return false;
            if (!focus || !focus->GetField()) return true;
            LayoutObjectListIter list = GetLayout().GetObjectList(true);
            const LayoutObjectList* objects = list.GetList();
            const short index = focus->GetObjIndex();
            if (!objects || !objects->IsValidIndex(index)) return true;
            const LayoutObject& object = *objects->GetObjPtr(index);
            // Refuses only for a layout field carrying the flag; with no focused field, or an
            // index the layout does not know, the answer above was already true.
            return object.objType != LayoutObject::kField || !(object.GetFieldFlags() & kFieldNoEntryCommands);
        }
        case 49330: case 55817: return mUserMode == kBrowseMode && !(layoutFlags & 0x8000);
        // These leave the switch for the record checks below and need a case in the second switch
        // too.
        case 50157: case 50158: case 50159: case 50161: case 50190:
        case 50191: case 50195: case 50234: case 50235: break;
        default: return false;
    }

    // The record commands.
    if (mUserMode != kBrowseMode) return false;
    const DBTableProxy* proxy = rows->GetTableProxy();
    if (!proxy || proxy->IsReadOnly()) return false;
    if (GetLayout().GetLayoutDataAccess() != 3) return false;
    // Set only when focus exists and its portal row is selected, so a non-null portal lets the
    // cases below use focus without another test.
    DBCursor* portal = focus && focus->mPortalRowSelected ? focus->GetPortalCursor() : nullptr;
    const DBCursor* cursor = GetCursor();
    // Rights come from the table that would be changed: the portal's when a portal row is
    // selected, otherwise the one under the window's cursor.
    const DBTableProxy* accessProxy = portal ? portal->GetTableProxy() : cursor ? cursor->GetTableProxy() : nullptr;
    if (!accessProxy) return false;
    const RefCountedObjPtr<DBAccess> access = accessProxy->GetTableAccess();
    // Without an access object each level reads as 0, which the cases take as refusal.
    auto level = [&](int selector) { return access ? access->GetRowAccessLevel(selector) : 0; };
    const bool hasField = focus && focus->GetField();
    const bool readOnly = focus && (focus->mFlags & ActiveObjectBase::kFlagReadOnly) != 0;
    switch (command) {
        case 50157:
            return rows->GetError() == 0 && level(DBAccess::kCreate) != 0 && (!portal || !applyMenuAccess);
        case 50161:
            if (level(DBAccess::kCreate) == 0 || !OnRecord(cursor)) return false;
            // Inside a portal two records are needed: the window's, tested above, and the portal
            // row itself.
            return !portal || ((focus->mFlags & ActiveObjectBase::kFlagCanCreateRelated) && OnRecord(portal));
        case 50158: case 50191: case 50234: case 50235:
            if (level(DBAccess::kDelete) == 0 || !OnRecord(cursor)) return false;
            if (!portal) return true;
            return focus->mPortalObject &&
                   (focus->mPortalObject->GetPortalFlags() & ActiveObjectBase::kPortalDeletableRows) &&
                   OnRecord(portal);
        case 50159:
            // A selected portal row refuses this only when menu access applies; the rights tested
            // are then the portal table's.
            return level(DBAccess::kDelete) != 0 && OnRecord(cursor) && (!portal || !applyMenuAccess);
        case 50190:
            // Differs from 50195 below only in refusing a read-only object.
            return hasField && !portal && !readOnly && level(DBAccess::kEdit) != 0;
        case 50195:
            return hasField && !portal && level(DBAccess::kEdit) != 0;
        default:
            return false;
    }
}

}  // namespace Quarn
