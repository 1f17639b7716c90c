// Moving the focus of a window between the objects of its layout: which objects may take
// it, the walk through the layout's tab order with its direction and wrap, and the go-to
// and tab commands built on them.
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/TabOrder.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"
#include "QXUserModel/DataEntry/TriggerActions.h"

namespace Quarn {

namespace {

// DBError results, where 0 means success. FindField, for instance, gives kNoAccess when the
// layout's access is 1 and kNoSuchObject when the object list is not loaded or holds no match.
constexpr int kNotAvailable = 3;
constexpr int kNoAccess = 9;
constexpr int kNoSuchRow = 101;
constexpr int kNoSuchObject = 102;
constexpr uint32_t kGlobalStorage = 0x10000;
constexpr uint8_t kContainer = 6;
// The flag of an object that lies in a fixed part (headers and footers).
constexpr uint32_t kInFixedPart = 0x20000;

// A place the focus can take, in the three values that GetNextObject moves together. The default
// is no place at all (object -1), and row 0 means outside a portal. GotoNextObject compares whole
// positions, because one object recurs in several portal rows and repetitions.
struct Position {
    long long row = 0;
    short object = -1;
    short repetition = 0;
    bool operator==(const Position&) const = default;
};

}  // namespace

// Decides in two stages: first whether the object qualifies by kind, field access and the window's
// mode, then whether it is in view. With anyObject both verdicts are overruled and an index within
// the list is enough. The walk in GetNextObject and the hit test of fields both ask here, with
// different switches.
bool DataEntryModel::CanEnterObject(const LayoutObjectListIter& objects, short index, bool scriptEntry, bool anyKind,
                                    bool recordAreaOnly, bool anyEntryOption, bool fieldsOnly, bool visiblePanel,
                                    bool currentRowOnly, bool anyObject) const {
    const LayoutObjectList* list = objects.GetList();
    if (!list || index < 0 || index >= list->GetCount()) return false;
    const LayoutObject& object = *list->GetObjPtr(index);
    bool qualifies = true;
    bool global = false;
    if (object.objType != LayoutObject::kField) {
        qualifies = !fieldsOnly;
    } else {
        const DBField* field = object.GetField(objects);
        // A field that cannot be resolved counts as access 1, so it is refused like one the user
        // may not see into.
        const int access = field ? int(field->GetAccessLevel()) : 1;
        if (access <= 1) {
            qualifies = false;
        } else {
            const DBField::FieldDefinition& definition = field->GetFieldDefinition();
            global = definition.mOptions & kGlobalStorage;
            // With anyEntryOption the mode, the entry flags and the field type are not looked at,
            // and access above 1 is enough. GetNextObject asks for this when it does not follow
            // the tab order.
            if (!anyEntryOption) {
                // scriptEntry counts only while a script is running. It lifts the no-entry flags
                // below, but not the conditions on field type, storage or access.
                const bool scripted = scriptEntry && mWindow.GetSession().GetScriptRuntime().IsRunning();
                const uint16_t options = object.GetFieldFlags();
                switch (mWindow.GetUserMode()) {
                case QXWindowModel::kFindMode:
                    // Find mode takes calculations as well as normal fields, but no global and no
                    // container field.
                    qualifies = (!(options & LayoutObject::kFieldNoFindEntry) || scripted) &&
                                (definition.mFieldType == DBField::kNormal ||
                                 definition.mFieldType == DBField::kCalculation) &&
                                !global && definition.mDataType != kContainer;
                    break;
                case QXWindowModel::kBrowseMode:
                    // In browse mode anyKind admits calculations and other types, and also fields
                    // with access 2. Without it, a normal field with access 2 is refused.
                    qualifies = (!(options & LayoutObject::kFieldNoBrowseEntry) || scripted) &&
                                (anyKind || (definition.mFieldType == DBField::kNormal && access != 2));
                    break;
                default: qualifies = false; break;
                }
            }
        }
    }
    // Both early results in one: a refused object gives false, while anyObject gives true whether
    // the object qualified or not.
    if (!qualifies || anyObject) return anyObject;
    const DBRowSet* set = GetRowSet();
    const bool withRecords = set && set->GetRowCount() > 0;
    const DataEntryView& view = mWindow;
    if (!DataEntryView::ObjectInView(object, mWindow.GetLayout(), &view, withRecords, recordAreaOnly, false,
                                     currentRowOnly))
        return false;
    // A record field needs a record to show it.
    if (object.objType == LayoutObject::kField && !global && !withRecords) return false;
    // An object on a hidden tab panel still has its place in the list, so a caller that walks the
    // list must ask for this check to keep the focus off panels that are not shown.
    if (visiblePanel && !objects.IsOnVisibleTabPanel(index)) return false;
    return true;
}

// Moves row, object and repetition to the next place that CanEnterObject accepts. They are written
// just before a true return, so after false they still hold the start; GotoNextObject relies on
// that.
bool DataEntryModel::GetNextObject(long long& row, short& object, short& repetition, int flags) const {
    QXLayout& layout = mWindow.GetLayout();
    LayoutObjectListIter objects = layout.GetObjectList(true);
    const LayoutObjectList* list = objects.GetList();
    if (!list || !list->IsLoaded()) return false;
    const bool useTabOrder = flags & kWalkTabOrder;
    const bool forward = flags & kWalkForward;
    const bool wrap = flags & kWalkWrap;
    const bool validStart = object >= 0 && object < list->GetCount();
    // Without a valid start there is no portal to continue in, and -1 skips the portal step below.
    const short startPortal = validStart ? list->GetObjPtr(object)->portalIndex : short(-1);

    // Out of a portal row the walk may go on in the portal's next row.
    if (startPortal >= 0 && mWindow.GetUserMode() == QXWindowModel::kBrowseMode) {
        // The portal step works on copies, so that a failed try leaves the start intact for the
        // walk through the tab order.
        long long portalRow = row;
        short portalObject = object, portalRepetition = repetition;
        if (GetNextPortalObject(startPortal, portalRow, portalObject, portalRepetition, flags)) {
            row = portalRow;
            object = portalObject;
            repetition = portalRepetition;
            return true;
        }
    }
    TabOrderMgr order(&layout, false);
    short walkObject = object, walkRepetition = repetition;
    const bool found = order.InitPos(walkObject, walkRepetition, forward, useTabOrder);
    // The walk keeps to the record area unless the flags allow any part or it starts from an
    // object in a fixed part. From a header field, Tab can thus reach other header fields.
    bool recordAreaOnly = true;
    if (flags & kWalkAnyPart)
        recordAreaOnly = false;
    else if (found && validStart)
        recordAreaOnly = !(list->GetObjPtr(object)->flags & kInFixedPart);

    // The walk ends at its end, or when it comes back round to where it began (or to the
    // first entry it met when the start was not in the order).
    bool haveFirst = found;
    short firstObject = walkObject, firstRepetition = walkRepetition;
    // With wrap the order has no end of its own. The comparison with the first position stops the
    // loop when not one object can be entered.
    while (order.GetNextPos(walkObject, walkRepetition, forward, wrap, useTabOrder)) {
        if (haveFirst && walkObject == firstObject && walkRepetition == firstRepetition) return false;
        if (!haveFirst) {
            haveFirst = true;
            firstObject = walkObject;
            firstRepetition = walkRepetition;
        }
        // Objects that are refused are stepped over, and the walk goes on from them, not from the
        // start.
        if (!CanEnterObject(objects, walkObject, flags & kWalkScriptEntry, false, recordAreaOnly, !useTabOrder,
                            flags & kWalkFieldsOnly, true, true, false))
            continue;
        const short portal = list->GetObjPtr(walkObject)->portalIndex;
        // Another portal is entered at its first shown row going forward, at its last
        // row (the empty row included) going back.
        if (portal < 0) {
            // Row 0 marks an object outside portals. When the object lies in the start's own
            // portal neither branch applies, and the row stays as it was.
            row = 0;
        } else if (portal != startPortal) {
            long long first = 1;
            const long long count = GetPortalRowCount(portal, false, &first);
            // If the portal shows its rows from 4 on and GetPortalRowCount gives 12, the walk
            // enters row 4 going forward and row 12 going back.
            row = forward ? first : count;
        }
        object = walkObject;
        repetition = walkRepetition;
        return true;
    }
    return false;
}

// Moves the cursor to another record, leaving the entered row first. On entry, stay asks to keep
// the row if nothing changes; if it comes back false, the caller has to enter the row again, even
// when the record is the same.
DBError DataEntryModel::SetCurrentRow(long long offset, bool& stay, bool last) {
    DBCursor* cursor = GetCursor();
    ActiveObjectBase* focus = mWindow.GetActiveObject();
    if (!cursor || !focus) return kNotAvailable;
    // Kept because offset is raised to 1 below, and a request for 0 is judged differently from a
    // negative one.
    const long long asked = offset;
    const long long current = cursor->GetRowOffset();
    const bool same = current == offset;
    if (stay) {
        // The one case that leaves stay true: same record, row already entered, and a layout that
        // may be accessed.
        if (same && focus->HasEnteredRow() && mWindow.GetLayout().GetLayoutAccess() != 1) return 0;
        stay = false;
    }
    // The row is exited before the cursor moves, so a refused exit leaves the window on its old
    // record.
    if (focus->HasEnteredRow()) {
        if (DBError error = focus->ExitRow(true, same); error != 0) return error;
    }
    if (same) return 0;
    if (offset < 1) offset = 1;
    const HBSerialKey<9> before = cursor->GetRowKey();
    const DBRowSet* set = GetRowSet();
    const bool empty = !set || set->GetRowCount() == 0;
    DBError result = 0;
    if (cursor->Get(offset)) {
        // With 10 records, asking for 0 lands on record 1 and returns kNoSuchRow, while asking for
        // -3 lands on record 1 and returns 0.
        if (asked == 0 && !empty) result = kNoSuchRow;
    } else {
        // Past the end: the last record stands in, and the caller is told.
        if (!empty) (void)cursor->Get(set->GetRowCount());
        if (!(asked == 0 && empty)) result = kNoSuchRow;
    }
    mWindow.OnRowSelectionChange(true, last);
    // Keys are compared, not offsets. On record 10 of 10, a request for 12 that falls back to 10
    // gives kNoSuchRow and the selection notice, but no record load trigger.
    if (cursor->GetRowKey() != before) (void)mWindow.RunTrigger(kRecordLoadEvent, 1024);
    return result;
}

DBError DataEntryModel::GotoObject(short object, short repetition, long long portalRow, const void* hint) {
    return GotoObject(object, repetition, portalRow, nullptr, hint);
}

// Optionally moves to a record, then enters the object there. A null offset keeps the current
// record, and object -1 asks for no object, which rules out staying in the row.
DBError DataEntryModel::GotoObject(short object, short repetition, long long portalRow, const long long* offset,
                                   const void* hint) {
    const QXWindowModel::UserMode mode = mWindow.GetUserMode();
    if (mode != QXWindowModel::kBrowseMode && mode != QXWindowModel::kFindMode) return kNotAvailable;
    ActiveObjectBase* focus = mWindow.GetActiveObject();
    if (!focus) return kNotAvailable;
    bool stay = object != -1;
    DBError result = 0;
    if (offset) {
        result = SetCurrentRow(*offset, stay, false);
    } else {
        stay = stay && focus->HasEnteredRow();
    }
    // A result other than 0 from SetCurrentRow skips this step. With kNoSuchRow the cursor may
    // already have moved, but no object is entered.
    if (result == 0) result = focus->EnterObject(object, repetition, portalRow, !stay, hint);
    // A trigger on the way: the move is made again after its script (the hint is not kept).
    if (int(result) == QXSession::kHeldForTrigger)
        mWindow.GetSession().GetScriptRuntime().CaptureTriggerAction(
            new GotoObjectTrigger(object, repetition, portalRow, offset ? *offset : -1), nullptr, true);
    return result;
}

// Leaves the current object, looks for the next one with GetNextObject and enters it with
// GotoObject. With retry, an object that refuses the focus is passed over for the one after it.
DBError DataEntryModel::GotoNextObject(bool retry, bool forward, bool fieldsOnly, bool scriptEntry) {
    const QXWindowModel::UserMode mode = mWindow.GetUserMode();
    if (mode != QXWindowModel::kBrowseMode && mode != QXWindowModel::kFindMode) return kNotAvailable;
    ActiveObjectBase* focus = mWindow.GetActiveObject();
    if (!focus) return kNotAvailable;
    // A move to an object that waits for its trigger's decision is made instead.
    if (TriggerState* state = mWindow.GetActiveTriggerState())
        if (auto* pending = dynamic_cast<GotoObjectTrigger*>(state->mAction.get())) return pending->GotoObject(mWindow);
    // fieldsOnly adds bit 0x08 to the base 0x03, and the two options below are or-ed in.
    int flags = fieldsOnly ? 0x0B : 0x03;
    if (forward) flags |= kWalkForward;
    if (scriptEntry) flags |= kWalkScriptEntry;
    Position start;
    // A focus on something other than a field or a row gives no start when only fields are wanted;
    // the walk then begins from object -1.
    if (focus->HasEnteredRow() && (focus->IsFieldKind() || !fieldsOnly || focus->GetKind() == ActiveObjectBase::kRow)) {
        start.object = focus->GetObjIndex();
        start.repetition = start.object == -1 ? 0 : focus->GetRepetition();
        start.row = focus->GetPortalRow();
    }
    // Taken before ExitObject, which can change the focus, so that a held move carries the state
    // the user started from.
    ActiveObjectState focusAtStart(mWindow);
    DBError result = focus->ExitObject(true);
    if (int(result) == QXSession::kHeldForTrigger) {
        ScriptRuntimeBase& runtime = mWindow.GetSession().GetScriptRuntime();
        runtime.CaptureTriggerAction(new GotoNextObjectTrigger(retry, forward, fieldsOnly, scriptEntry),
                                     &focusAtStart, true);
    }
    if (result != 0) return result;
    // The outcome may be ignored: when nothing is found the candidate still equals start, and the
    // loop re-enters the object just left.
    Position candidate = start;
    (void)GetNextObject(candidate.row, candidate.object, candidate.repetition, flags);
    const Position first = candidate;
    // Stops on success, on a held trigger, without retry, or when the walk returns to its first
    // candidate. If objects 5 and 7 refuse and the walk gives 5 again, the error from 7 is
    // returned.
    for (int attempt = 0; attempt < kMaxFocusAttempts; ++attempt) {
        result = GotoObject(candidate.object, candidate.repetition, candidate.row, nullptr);
        if (result == 0 || int(result) == QXSession::kHeldForTrigger || !retry) break;
        if (!GetNextObject(candidate.row, candidate.object, candidate.repetition, flags) || candidate == first) break;
    }
    return result;
}

// Sets object to -1 before the first check, so that it holds no stale index when an error is
// returned.
DBError DataEntryModel::FindField(const DBFileUser& file, const DBFieldSpec& spec, short& object, short start) const {
    object = -1;
    QXLayout& layout = mWindow.GetLayout();
    if (layout.GetLayoutAccess() == 1) return kNoAccess;
    const LayoutObjectListIter objects = layout.GetObjectList(true);
    if (!objects.GetList() || !objects.GetList()->IsLoaded()) return kNoSuchObject;
    object = objects.FindField(file, spec, false, false, start);
    return object < 0 ? DBError(kNoSuchObject) : DBError(0);
}

// A spec without a field key is no error: the search is skipped and GotoObject receives -1, with
// the spec's repetition and the given portal row.
DBError DataEntryModel::GotoField(const DBFileUser& file, const DBFieldSpec& spec, long long portalRow) {
    ActiveObjectBase* focus = mWindow.GetActiveObject();
    if (!focus) return kNotAvailable;
    short object = -1;
    if (spec.GetFieldKey() != KUnknown && !spec.GetFieldKey().IsEmpty()) {
        if (DBError error = FindField(file, spec, object, focus->GetPortalIndex()); error != 0) return error;
    }
    return GotoObject(object, spec.GetRepetition(), portalRow, nullptr);
}

}  // namespace Quarn
