// The object in focus of a window: entering a layout object of the entered row (a field,
// a button, a tab control, a web viewer or chart, or a portal), leaving it through its
// exit trigger, and bringing forward the tab panels that hold an object.
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/TabControlInfo.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"

namespace Quarn {

namespace {

constexpr int kHeld = QXSession::kHeldForTrigger;
constexpr int kNotEnterable = 3;
constexpr int kNoPortal = 101;
constexpr int kRepetitionNotShown = 102;
constexpr int kNoRecordAccess = 200;
constexpr uint32_t kGlobalStorage = 0x10000;
constexpr uint8_t kContainer = 6;

ActiveObjectBase::Kind FieldKind(const LayoutObject& object, const DBField* field) {
    if (field && field->GetFieldDefinition().mDataType == kContainer) return ActiveObjectBase::kContainerField;
    switch (object.GetDisplayType()) {
    case 2: return ActiveObjectBase::kPopupField;
    case 3:
    case 4: return ActiveObjectBase::kCheckField;
    default: return ActiveObjectBase::kTextField;
    }
}

}  // namespace

void ActiveObjectBase::ResetState(Kind kind) {
    QXWindowModel& window = GetWindow();
    // The layout's objects may change while no row is entered; while one is, their
    // notices wait.
    if (HasEnteredRow()) {
        const LayoutObjectListIter objects = window.GetLayout().GetObjectList(false);
        if (objects.GetList() && objects.GetList()->IsLoaded()) objects.GetList()->SetAllowNotifications(kind == kNone);
    }
    ResetFocusState(kind);
    // The object's enter and modify triggers (and, leaving the row, its row triggers) may
    // run again; a trigger script running now comes back to this object.
    window.GetSession().GetScriptRuntime().ClearTriggerFlags(window, kind == kNone ? 0x207D : 0x200D);
    if (TriggerState* trigger = window.GetActiveTriggerState(); trigger && trigger->mActiveState)
        trigger->mActiveState->Reset(*this);
}

void ActiveObjectBase::ResetFocusState(Kind kind) {
    // The value list is the focused field's: the next field makes its own.
    mValueList.reset();
    mValueListIter.reset();
    if (kind == kNone) {
        ResetState();
        // The record's cached rights are asked afresh for the next row.
        if (DBCursor* record = GetWindow().GetDataEntryModel().GetRecordCursor()) record->ClearCachedAccess();
        return;
    }
    // What the flags said of the object left (its rights, its write access) is asked
    // afresh of the next one.
    mFlags = 0;
    mFieldModified = false;
    mKind = kind;
    mObjIndex = -1;
    // A portal row that stays active takes the focus back, with the portal's cursor.
    if (mPortalIndex != -1) {
        mKind = kPortalRow;
        mObjIndex = mPortalIndex;
        mCursor = mPortalCursor.get();
        if (mPortalCursor && mPortalCursor->CanCreateRelated())
            mFlags |= kFlagCanCreateRelated;
        else
            mFlags &= ~kFlagCanCreateRelated;
    } else if (mCursor && (mCursor == mPortalCursor.get() || mCursor == mRelatedCursor.get())) {
        // Out of the portal or related row: the window's record is the row again.
        mCursor = GetWindow().GetCursor();
    }
}

DBError ActiveObjectBase::ExitObject(bool save) {
    QXWindowModel& window = GetWindow();
    if (HasEnteredRow() && IsFieldKind()) {
        const LayoutObjectListIter objects = window.GetLayout().GetObjectList(true);
        const LayoutObject* object = objects.GetList() && objects.GetList()->IsLoaded() && mObjIndex >= 0 &&
                                             mObjIndex < objects.GetList()->GetCount()
                                         ? objects.GetList()->GetObjPtr(mObjIndex)
                                         : nullptr;
        const DBField* field = object ? object->GetField(objects) : nullptr;
        const bool global = field && (field->GetFieldDefinition().mOptions & kGlobalStorage);
        // A global field of an open file keeps what was typed even when the typing is
        // dropped elsewhere: it belongs to the session, not the record.
        if (save || (global && window.GetFileUser().IsOpen())) {
            const DBError saved = SaveField();
            if (saved != 0) return saved;
        } else {
            // The edit is dropped: the stored value is shown again.
            mFieldModified = false;
            (void)LoadField(true);
        }
    }
    // Rows themselves have no exit trigger; objects do, and a script it starts holds the
    // exit back with the object still focused.
    if (mKind != kNone && mKind != kPortalRow && mKind != kRow &&
        window.RunTrigger(kExitObjectEvent, 0x8))
        return kHeld;
    switch (mKind) {
    case kTabControl: OnExitTabControl(); break;
    case kExternal: OnExitExternal(); break;
    case kButton: OnExitButton(); break;
    default:
        if (IsFieldKind()) {
            ResetUndo(kUndoNone);
            OnExitField();
        }
        break;
    }
    // Without an entered row nothing stays: the focus goes with the object.
    ResetState(HasEnteredRow() ? kRow : kNone);
    return 0;
}

DBError ActiveObjectBase::ExitNonDataEntry(bool save) {
    if (HasEnteredRow()) return 0;
    return ExitObject(save);
}

void ActiveObjectBase::SwitchTabPanelsAsNeededToShowObj(short objIndex, bool notify) {
    QXWindowModel& window = GetWindow();
    LayoutObjectListIter objects = window.GetLayout().GetObjectList(true);
    LayoutObjectList* list = objects.GetList();
    if (!list || !list->IsLoaded() || objIndex < 0 || objIndex >= list->GetCount()) return;
    short pos = list->GetObjPtr(objIndex)->objType == LayoutObject::kTabPanel ? 0 : -1;
    int depth = 0;
    for (short i = short(objIndex - 1); i >= 0; --i) {
        LayoutObject& object = *list->GetObjPtr(i);
        switch (object.objType) {
        case LayoutObject::kTabControlEnd: ++depth; break;
        case LayoutObject::kTabPanel:
            if (depth == 0) ++pos;
            break;
        case LayoutObject::kTabControl:
            if (depth > 0) {
                --depth;
                break;
            }
            if (pos >= 0 && pos != object.GetCurVisPanelIndex()) {
                object.SetCurVisPanelIndex(pos);
                const short panel = TabControlInfo(objects, i).GetVisiblePanel();
                OnSwitchTabPanel(panel, notify);
                (void)window.RunTrigger(kSwitchPanelEvent, 0);
            }
            pos = -1;
            break;
        default: break;
        }
    }
}

DBError ActiveObjectBase::EnterObject(short objIndex, short repetition, long long portalRow, bool notify,
                                      const void* context) {
    QXWindowModel& window = GetWindow();
    // The same object again is only focused anew.
    if (mKind != kNone && objIndex == mObjIndex && (!IsFieldKind() || repetition == mRepetition)) {
        const long long current = portalRow != 0 ? GetCurrentPortalRow() : 0;
        const bool sameRow = portalRow == 0 || (current != 0 && portalRow == current);
        if (sameRow && !(mKind == kPortalRow && !mPortalRowSelected)) {
            OnRefocusObject(context);
            return 0;
        }
    }
    DBError result = ExitObject(true);
    if (result != 0) return result;
    if (objIndex == -1) return 0;
    QXLayout& layout = window.GetLayout();
    if (layout.GetLayoutDataAccess() == 1) return kNoRecordAccess;
    LayoutObjectListIter objects = layout.GetObjectList(true);
    LayoutObjectList* list = objects.GetList();
    if (!list || !list->IsLoaded() || objIndex < 0 || objIndex >= list->GetCount()) return kNotEnterable;
    const LayoutObject object = *list->GetObjPtr(objIndex);
    mPartType = short(window.FindOwningViewPartType(object));
    if (object.flags & 0x1) Invalidate();
    const HBSerialKey<5>& layoutOccurrence = window.GetTableOccurrence();
    // The row is entered anew when the object is another record's: a portal row or a
    // related record, or back on the window's record from one of those.
    auto enterRow = [&](const HBSerialKey<5>& occurrence) -> DBError {
        if (HasEnteredRow() && occurrence == layoutOccurrence && mPortalIndex == -1 &&
            (!mCursor || mCursor == window.GetCursor()))
            return 0;
        return EnterRow(occurrence, portalRow, notify);
    };
    auto setupPortal = [&]() -> DBError { return SetupPortal(object.portalIndex, portalRow, false); };
    switch (object.objType) {
    case LayoutObject::kField: {
        // Repetitions in 32 bits: first shown + |count| may pass 16.
        if (!object.IsValidRepetition(repetition) ||
            !window.GetDataEntryModel().CanEnterObject(objects, objIndex, true, true, false, false, true, false, true,
                                                       false)) {
            result = kRepetitionNotShown;
            break;
        }
        result = setupPortal();
        if (result != 0) break;
        SwitchTabPanelsAsNeededToShowObj(objIndex, notify);
        result = enterRow(object.GetFieldSpec().GetTableKey());
        if (result != 0) break;
        mKind = FieldKind(object, object.GetField(objects));
        mObjIndex = objIndex;
        mRepetition = repetition;
        // Loads the value, runs the enter trigger and tells the shell.
        result = SetupField(repetition, notify, context);
        break;
    }
    case LayoutObject::kGroup:
        if (!object.IsButton()) {
            result = kNotEnterable;
            break;
        }
        result = setupPortal();
        if (result != 0) break;
        SwitchTabPanelsAsNeededToShowObj(objIndex, notify);
        result = enterRow(layoutOccurrence);
        if (result != 0) break;
        mKind = kButton;
        mObjIndex = objIndex;
        OnEnterButton(notify, context);
        if (mKind == kButton) (void)window.RunTrigger(kEnterObjectEvent, 0);
        break;
    case LayoutObject::kPortal:
        result = SetupPortal(objIndex, portalRow, true);
        if (result != 0) break;
        if (mPortalIndex == -1) {
            result = kNoPortal;
            break;
        }
        SwitchTabPanelsAsNeededToShowObj(objIndex, notify);
        ResetState(kPortalRow);
        if (notify) OnEnterRow();
        OnEnterPortal(notify, context);
        return 0;
    case LayoutObject::kTabControl: {
        result = setupPortal();
        if (result != 0) break;
        SwitchTabPanelsAsNeededToShowObj(objIndex, notify);
        result = enterRow(layoutOccurrence);
        if (result != 0) break;
        mKind = kTabControl;
        mObjIndex = objIndex;
        OnEnterTabControl(TabControlInfo(objects, objIndex).GetVisiblePanel(), false);
        (void)window.RunTrigger(kEnterObjectEvent, 0);
        break;
    }
    case LayoutObject::kExternal:
    case LayoutObject::kExternalChart:
        // A web viewer or a chart takes the focus where its flags let it, in find mode
        // only with the second flag.
        if (!(object.GetExternalFlags() & 0x1) ||
            (window.GetUserMode() == QXWindowModel::kFindMode && !(object.GetExternalFlags() & 0x2))) {
            result = kNotEnterable;
            break;
        }
        result = setupPortal();
        if (result != 0) break;
        SwitchTabPanelsAsNeededToShowObj(objIndex, notify);
        result = enterRow(layoutOccurrence);
        if (result != 0) break;
        mKind = kExternal;
        mObjIndex = objIndex;
        OnEnterExternal(context);
        if (mKind == kExternal) (void)window.RunTrigger(kEnterObjectEvent, 0);
        break;
    case LayoutObject::kTabPanel:
        // A panel brings itself to front and takes no focus.
        result = setupPortal();
        if (result != 0) break;
        SwitchTabPanelsAsNeededToShowObj(objIndex, notify);
        mObjIndex = -1;
        return 0;
    default:
        SwitchTabPanelsAsNeededToShowObj(objIndex, notify);
        result = kNotEnterable;
        break;
    }
    if (result != 0) {
        mObjIndex = -1;
        if (mKind != kNone) {
            if (HasEnteredRow())
                ResetState(kRow);
            else
                mKind = kNone;
        }
    }
    return result;
}

bool ActiveObjectBase::IsOKToEnterWebViewer(QXWindowModel& window, long long row, short objIndex) {
    if (const ActiveObjectBase* focus = window.GetActiveObject(); focus && focus->GetKind() != kNone) return false;
    const DBCursor* cursor = window.GetCursor();
    if (!cursor || row != cursor->GetRowOffset()) return false;
    QXLayout& layout = window.GetLayout();
    if (layout.GetLayoutDataAccess() == 1) return false;
    const LayoutObjectListIter objects = layout.GetObjectList(true);
    const LayoutObjectList* list = objects.GetList();
    if (!list || !list->IsLoaded() || objIndex < 0 || objIndex >= list->GetCount()) return false;
    const LayoutObject* object = list->GetObjPtr(objIndex);
    if (!object || (object->objType != LayoutObject::kExternal && object->objType != LayoutObject::kExternalChart))
        return false;
    const uint16_t flags = object->GetExternalFlags();
    return (flags & 0x1) && (window.GetUserMode() == QXWindowModel::kBrowseMode || (flags & 0x2));
}

unistring ActiveObjectBase::GetLayoutObjName() const {
    if (!HasEnteredRow() || mKind == kRow || mKind == kNone) return unistring();
    const LayoutObjectListIter objects = GetWindow().GetLayout().GetObjectList(true);
    const LayoutObjectList* list = objects.GetList();
    if (!list || !list->IsLoaded()) return unistring();
    short index = mKind == kPortalRow ? mPortalIndex : mObjIndex;
    if (mKind == kTabControl)
        index = mTabPanelIndex >= 0 && mTabPanelIndex < list->GetCount() ? mTabPanelIndex
                                                                         : TabControlInfo(objects, mObjIndex).GetVisiblePanel();
    if (index < 0 || index >= list->GetCount()) return unistring();
    return list->GetObjPtr(index)->GetObjectName(objects);
}

void ActiveObjectBase::OnBelatedEnterObject() {
    if (mKind == kNone || mKind == kRow || mObjIndex < 0) return;
    const LayoutObjectListIter objects = GetWindow().GetLayout().GetObjectList(true);
    const LayoutObjectList* list = objects.GetList();
    if (!list || !list->IsLoaded() || mObjIndex >= list->GetCount()) return;
    if (list->GetObjPtr(mObjIndex)->CanHaveScriptTrigger()) (void)GetWindow().RunTrigger(kEnterObjectEvent, 0);
}

}  // namespace Quarn
