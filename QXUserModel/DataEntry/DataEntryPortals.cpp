// The portal rows of a window's records and the rest of its record commands: the rows a
// portal shows, duplicating and deleting portal rows, deciding what a delete means,
// making the found set or the request set ready, making a record current by cursor and
// putting the focus back, and the walk across portal rows in tab order.
#include <cstdint>
#include <memory>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Find/DBRequestSet.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/TabOrder.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/DataEntry/TriggerActions.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"

namespace Quarn {

namespace {

// Results handed to callers as DBError, beside a plain 0 for done and 1 for a question the user
// declined.
constexpr int kHeld = QXSession::kHeldForTrigger;
constexpr int kNotAvailable = 3;
constexpr int kNoAccess = 9;
constexpr int kNoSuchRow = 101;
constexpr int kNoSuchObject = 102;
constexpr int kRecordAccess = 200;
constexpr int kRecordInUse = 301;

// Tells a real position from the two ends of the set and from no position. A key that passes may
// still name a row that is gone, so DeletePortalRow asks RowExists as well.
bool OnRecord(const DBCursor& cursor) {
    const HBSerialKey<9>& key = cursor.GetRowKey();
    return !key.IsEmpty() && key != KBegin && key != KEnd;
}

// Gives null for -1 (no object), for an index past the end and for a list not yet loaded, so
// callers can pass an index from a tab-order walk or a focus state unchecked.
const LayoutObject* ObjectIn(const LayoutObjectListIter& objects, short index) {
    const LayoutObjectList* list = objects.GetList();
    if (!list || !list->IsLoaded() || index < 0 || index >= list->GetCount()) return nullptr;
    return list->GetObjPtr(index);
}

// Moves the focus across the rows of one portal during a tab-order walk.
class PortalNavigator {
public:
    PortalNavigator(const DataEntryModel& model, const LayoutObjectListIter& objects, QXLayout& layout, short portal,
                    bool forward, bool fieldsOnly, bool scriptEntry, bool useTabOrder)
        : mModel(model), mObjects(objects), mLayout(layout), mPortalIndex(portal), mForward(forward),
          mFieldsOnly(fieldsOnly), mScriptEntry(scriptEntry), mUseTabOrder(useTabOrder) {}

    // From the current position: whether the move leaves the row for the next one.
    bool GetNextPortalObj(long long& row, short& object, short& repetition) {
        // Walks the order against the direction of the move, so the objects that lie beyond the
        // current one are met first. With the order A, P1, P2, B, where P1 and P2 are in the
        // portal, a forward move from P2 meets B and then P2 itself, so the row is finished. From
        // P1 it meets B and then P2, which can still take the focus, so the move stays in the row.
        TabOrderMgr order(&mLayout, false);
        short entryObject = -1, entryRepetition = 0;
        (void)order.InitPos(entryObject, entryRepetition, !mForward, mUseTabOrder);
        mPassedOtherObject = false;
        bool haveFirst = false;
        short firstObject = -1, firstRepetition = 0;
        while (order.GetNextPos(entryObject, entryRepetition, !mForward, true, mUseTabOrder)) {
            // Coming back to the first position met means one full round without an answer;
            // without this test a wrapping walk would not end.
            if (haveFirst && entryObject == firstObject && entryRepetition == firstRepetition) return false;
            if (!haveFirst) {
                haveFirst = true;
                firstObject = entryObject;
                firstRepetition = entryRepetition;
            }
            if (InPortal(entryObject)) {
                // Tested before CanEnter, since the current object can usually take the focus
                // itself and would otherwise be mistaken for a later stop in the same row.
                if (entryObject == object && entryRepetition == repetition)
                    return GetFirstPortalObj(row, object, repetition);
                if (CanEnter(entryObject)) return false;
            } else if (CanEnter(entryObject)) {
                // Remembered for GetFirstPortalObj: with another stop beyond the portal, the walk
                // should go there after the last row instead of wrapping.
                mPassedOtherObject = true;
            }
        }
        return false;
    }

    // The first object of the portal in the next row, wrapping the rows when nothing
    // outside the portal takes the focus and the stored order is walked.
    bool GetFirstPortalObj(long long& row, short& object, short& repetition) {
        // Walks in the direction of the move this time, so the first portal object met is the
        // row's entry point: its first object going forward, its last going back. The three
        // positions are written only on success, so a false result leaves the caller's place
        // untouched.
        TabOrderMgr order(&mLayout, false);
        short entryObject = -1, entryRepetition = 0;
        (void)order.InitPos(entryObject, entryRepetition, mForward, mUseTabOrder);
        bool haveFirst = false;
        short firstObject = -1, firstRepetition = 0;
        while (order.GetNextPos(entryObject, entryRepetition, mForward, true, mUseTabOrder)) {
            if (haveFirst && entryObject == firstObject && entryRepetition == firstRepetition) return false;
            if (!haveFirst) {
                haveFirst = true;
                firstObject = entryObject;
                firstRepetition = entryRepetition;
            }
            // Comes before the test for the current object: in a portal with a single enterable
            // field, that field is both the start and the target, one row further on.
            if (InPortal(entryObject) && CanEnter(entryObject)) {
                long long next = row + (mForward ? 1 : -1);
                long long first = 1;
                // Asked for without fromFirstShown, so count is the number of the last row and not
                // a quantity. It is comparable with row and first, which are counted from the
                // first related record too.
                const long long count = mModel.GetPortalRowCount(mPortalIndex, false, &first);
                // With rows 1 to 4 and the focus in row 4, a forward move gives 5 and wraps to 1.
                // If an outside object was passed, 5 stays out of range and the move leaves the
                // portal.
                if (mUseTabOrder && !mPassedOtherObject) {
                    if (next > count)
                        next = first;
                    else if (next < first)
                        next = count;
                }
                // Still needed after wrapping: a portal without rows gives first 1 and count 0, so
                // the wrapped row 1 is refused here.
                if (next < first || next > count) return false;
                row = next;
                object = entryObject;
                repetition = entryRepetition;
                return true;
            }
            if (entryObject == object && entryRepetition == repetition) return false;
            if (!InPortal(entryObject) && CanEnter(entryObject)) mPassedOtherObject = true;
        }
        return false;
    }

private:
    bool InPortal(short index) const {
        const LayoutObject* object = ObjectIn(mObjects, index);
        return object && object->portalIndex == mPortalIndex;
    }
    // Without the stored tab order the objects' entry options are ignored; in either case the
    // object must be on a visible tab panel and in the record area.
    bool CanEnter(short index) const {
        return mModel.CanEnterObject(mObjects, index, mScriptEntry, false, true, !mUseTabOrder, mFieldsOnly, true, true,
                                     false);
    }

    const DataEntryModel& mModel;
    // Held by reference like the model and the layout, so the caller must keep the list alive as
    // long as the navigator, as GetNextPortalObject does with its local one.
    const LayoutObjectListIter& mObjects;
    QXLayout& mLayout;
    short mPortalIndex;
    bool mForward;
    bool mFieldsOnly;
    // Shared by the two walks: GetNextPortalObj clears it and both may set it, so it covers
    // outside stops on either side of the portal. GetFirstPortalObj relies on having been called
    // from there.
    bool mPassedOtherObject = false;
    bool mScriptEntry;
    bool mUseTabOrder;
};

// Queues the delete to be performed again after the trigger script. The portalRow choice travels
// with the action, where ResolveAmbiguousDelete finds it, and mConfirm is cleared so that the user
// is not asked a second time.
void CaptureDelete(QXWindowModel& window, bool portalRow) {
    ScriptRuntimeBase& runtime = window.GetSession().GetScriptRuntime();
    runtime.CaptureTriggerAction(new DeleteRowTrigger(portalRow), nullptr, true);
    if (TriggerState* queued = runtime.BottomQueuedTriggerState()) queued->mConfirm = false;
}

// The focus as it stands, kept for the time after a trigger script.
ActiveObjectState FocusState(const ActiveObjectBase& focus) {
    ActiveObjectState state;
    // Without an entered row the default state is returned, which stands for no focus to restore.
    if (!focus.HasEnteredRow()) return state;
    // A row entered with no object in focus is kept as kRow, so it can be told from no entered row
    // at all.
    state.mKind = focus.GetKind() == ActiveObjectBase::kNone ? int(ActiveObjectBase::kRow) : int(focus.GetKind());
    state.mObjIndex = focus.GetObjIndex();
    const long long row = focus.GetPortalRow();
    // The state stores 32 bits: a negative row becomes 0 and a larger one INT32_MAX, where a plain
    // cast could turn it into some other row.
    state.mPortalRow = row > INT32_MAX ? INT32_MAX : int32_t(row < 0 ? 0 : row);
    state.mRepetition = focus.GetRepetition();
    return state;
}

// Attaches its own copy of the state, so the caller's local may go out of scope. When nothing is
// queued the state is dropped.
void CaptureFocusState(QXWindowModel& window, const ActiveObjectState& state) {
    if (TriggerState* queued = window.GetSession().GetScriptRuntime().BottomQueuedTriggerState())
        queued->mActiveState = std::make_unique<ActiveObjectState>(state);
}

}  // namespace

// Take 10 related records, a first shown row of 3 and 5 rows on the layout, without a scroll bar.
// From row 3 there are 8 records, cut to the 5 that fit; counted from the first related record the
// result is 7 with first 3, meaning rows 3 to 7. With 4 records only 2 remain, a portal that can
// create adds its empty row, and the result is 5: rows 3 to 5.
long long DataEntryModel::GetPortalRowCount(short portal, bool fromFirstShown, long long* first) const {
    if (first) *first = 1;
    if (portal == -1 || mFindMode) return 1;
    const ActiveObjectBase* active = mWindow.GetActiveObject();
    const LayoutObjectListIter objects = mWindow.GetLayout().GetObjectList(true);
    const LayoutObject* object = nullptr;
    // Declared out here because related only points into the set it holds; it must last until the
    // rows have been counted.
    DBRelatedSetPtr made;
    const DBRowSet* related = nullptr;
    bool canCreate = false;
    // The focused portal already has a cursor, so its set is used as it stands; for another portal
    // a related set is made from the current record just for counting.
    if (active && portal == active->mPortalIndex && active->mPortalCursor && active->mPortalObject) {
        object = active->mPortalObject.get();
        related = active->mPortalCursor->GetRowSet().Get();
        canCreate = active->mPortalCursor->CanCreateRelated();
    } else if (const LayoutObject* candidate = ObjectIn(objects, portal);
               candidate && candidate->objType == LayoutObject::kPortal && mRecordCursor) {
        object = candidate;
        if (candidate->SetupRelatedSet(made, *mRecordCursor, objects) == 0 && made) {
            related = made.Get();
            canCreate = made->CanCreateRelated();
        }
    }
    // No portal object or no related set counts as a single row, as in find mode, with first left
    // at 1.
    if (!object || !related) return 1;
    const long long initial = object->GetInitialRow() < 1 ? 1 : object->GetInitialRow();
    long long count = related->GetRowCount() - (initial - 1);
    // A first shown row beyond the related records shows none of them.
    if (count < 0) count = 0;
    const long long shown = object->GetRowCount();
    // The empty row is added only where it can be reached: while the records do not fill the
    // portal, or when it scrolls.
    if (count < shown || (object->GetPortalFlags() & LayoutObject::kPortalScrollBar))
        count += canCreate ? 1 : 0;
    else
        count = shown;
    if (!fromFirstShown) {
        count += initial - 1;
        if (first) *first = initial;
    }
    return count;
}

DBError DataEntryModel::DuplicatePortalRow() {
    ActiveObjectBase* active = mWindow.GetActiveObject();
    if (!active) return kNotAvailable;
    if (!(active->mFlags & ActiveObjectBase::kFlagCanCreateRelated)) return kNotAvailable;
    DBCursor* portalCursor = active->GetPortalCursor();
    if (!portalCursor) return 0;
    // A second cursor takes the new row, so the portal's own one stays on the source row that
    // Create copies from.
    std::unique_ptr<DBCursor> copy = portalCursor->MakeCursor();
    short portal = active->mPortalIndex, object = -1, repetition = 1;
    // When no field of the portal can take the focus, the portal object itself is the target, with
    // repetition 0.
    if (FindField(portal, object, repetition) != 0) {
        object = active->mPortalIndex;
        repetition = 0;
    }
    DBError error = copy->Create(mWindow.GetTransaction(), portalCursor, false);
    if (error != 0) return error;
    const long long row = copy->GetRowOffset();
    // The null offset leaves the current record as it is; only the portal row and the object
    // change. The view hears of the copy once the focus has reached it.
    error = GotoObject(object, repetition, row, nullptr, nullptr);
    if (error == 0) mWindow.OnPortalRowDuplicate(row);
    return error;
}

DBError DataEntryModel::DeletePortalRow(bool ask) {
    ActiveObjectBase* active = mWindow.GetActiveObject();
    if (mWindow.GetUserMode() != QXWindowModel::kBrowseMode || !active || !active->GetPortalCursor())
        return kNotAvailable;
    // The question comes last, so the user is asked only about a delete that the layout and the
    // record both allow. Declining gives 1.
    DBError error = CanModifyDataViaLayout();
    DBCursor* portalCursor = active->GetPortalCursor();
    if (error == 0 && !portalCursor->IsDeleteable()) error = kRecordAccess;
    if (error == 0 && ask && !Confirm(kConfirmDeletePortalRow)) error = 1;
    if (error != 0) return error;
    if (!OnRecord(*portalCursor) || !portalCursor->RowExists()) {
        // The empty new row has nothing to delete: it is only left.
        if (active->ExitObject(false) == 0) (void)active->ExitPortal();
        return 0;
    }
    DBTransaction& transaction = mWindow.GetTransaction();
    DBCursor* record = GetCursor();
    if (!record) return kNotAvailable;
    // The deletion belongs to the parent record's edit: the record is held first.
    error = transaction.Add(*record);
    if (error == kRecordInUse || error == kNoSuchRow) return error;
    if (error != 0) return error;
    // Taken before the object and the portal are left, so the delete still has its row whatever
    // leaving does to the portal's own cursor.
    std::unique_ptr<DBCursor> row = portalCursor->MakeCursor();
    error = active->ExitObject(false);
    if (error == 0) error = active->ExitPortal();
    if (error == 0) error = row->Delete(transaction, 1, nullptr);
    // Leaving the object, leaving the portal and deleting can each be held back; whichever it was,
    // the whole command is queued and runs again from the start.
    if (error == kHeld) CaptureDelete(mWindow, true);
    return error;
}

DBError DataEntryModel::ResolveAmbiguousDelete(bool ask, bool& portalRow) {
    portalRow = false;
    if (DBError error = CanModifyDataViaLayout(); error != 0) return error;
    if (TriggerState* state = mWindow.GetSession().GetScriptRuntime().GetActiveTriggerState()) {
        // This is the command running again after a trigger script: the choice made the first time
        // is reused, because the focus it was judged by may have changed and the user has already
        // answered.
        if (const auto* held = dynamic_cast<const DeleteRowTrigger*>(state->mAction.get())) {
            portalRow = held->mDeletePortalRow;
            return 0;
        }
    }
    const ActiveObjectBase* active = mWindow.GetActiveObject();
    if (!active || active->GetCurrentPortalRow() == 0) return 0;
    // A row selected as a whole means the portal row outright. With the focus merely inside a row,
    // that reading needs browse mode, a record that may be deleted and a portal that allows
    // deleting rows; otherwise the record is meant.
    if (active->mPortalRowSelected) {
        portalRow = true;
    } else if (mWindow.GetUserMode() == QXWindowModel::kBrowseMode) {
        const DBCursor* cursor = active->GetPortalCursor();
        portalRow = cursor && cursor->IsDeleteable() && active->mPortalObject &&
                    (active->mPortalObject->GetPortalFlags() & ActiveObjectBase::kPortalDeletableRows);
    }
    if (portalRow && ask) {
        mWindow.ShowWindow();
        if (TriggerState* state = mWindow.GetSession().GetScriptRuntime().GetActiveTriggerState())
            state->mConfirm = false;
        // Choice 1 keeps the portal row and 3 turns to the record. Anything else cancels with 1,
        // and portalRow is cleared so that it names no target.
        switch (mWindow.GetSession().ConfirmActionChoice(DBError(kConfirmDeleteWhich))) {
        case 1: break;
        case 3: portalRow = false; break;
        default: portalRow = false; return 1;
        }
    }
    return 0;
}

void DataEntryModel::SetupFoundSet(bool first) {
    // Going to the first row runs the record-load trigger here, in browse mode only. The other
    // branch leaves that to GotoNearestRow, which runs it when the window moved. The view is told
    // of the set last, once the cursor has its place.
    if (first) {
        if (mRecordCursor) (void)mRecordCursor->Get(1);
        if (mWindow.GetUserMode() == QXWindowModel::kBrowseMode) (void)mWindow.RunTrigger(kRecordLoadEvent, 1024);
    } else {
        GotoNearestRow(false);
    }
    mWindow.OnRowSetChange(mRecordCursor ? mRecordCursor->GetRowSet().Get() : nullptr, true, true);
}

void DataEntryModel::SetupRequestSet(bool first, bool expandVariables) {
    DBRowSet* requests = mRequestCursor ? mRequestCursor->GetRowSet().Get() : nullptr;
    DBTransaction& transaction = mWindow.GetTransaction();
    // Find mode needs a request to type into, so an empty set gets one, committed at once and not
    // left as a pending edit. Commit and Abort act on the window's whole transaction, not just on
    // this request.
    if (requests && requests->GetRowCount() == 0) {
        DBError error = mRequestCursor->Create(transaction, nullptr, false);
        if (error == 0) error = transaction.Commit(nullptr, false, false);
        // A failure is not reported: the changes are dropped, and the set is still announced below
        // as it then stands.
        if (error != 0) transaction.Abort();
    } else if (requests && expandVariables) {
        auto* set = dynamic_cast<DBRequestSet*>(requests);
        DBError error = set ? set->ExpandVariables(transaction) : DBError(0);
        if (error == 0) error = transaction.Commit(nullptr, false, false);
        if (error != 0) transaction.Abort();
    }
    if (first) {
        if (mRequestCursor) (void)mRequestCursor->Get(1);
        if (mFindMode) (void)mWindow.RunTrigger(kRecordLoadEvent, 1024);
    }
    mWindow.OnRowSetChange(requests, true, true);
}

DBError DataEntryModel::SetCurrentRow(const DBCursor& target, bool& stay, bool last) {
    DBCursor* cursor = GetCursor();
    ActiveObjectBase* focus = mWindow.GetActiveObject();
    DBRowSet* set = GetRowSet();
    if (!cursor || !focus || !set) return kNotAvailable;
    DBError result = set->GetError();
    // Copied, with same worked out from it, before the row is left: leaving may run a commit or
    // triggers, and the target should still be the one asked for.
    const HBSerialKey<9> key = target.GetRowKey();
    const bool same = key == cursor->GetRowKey();
    if (stay) {
        // The entered row is kept only when nothing would change. Layout access 1, view only,
        // forces it to be left even for the same record. stay is cleared on the other paths, which
        // tells the caller to enter the object anew.
        if (same && focus->HasEnteredRow() && mWindow.GetLayout().GetLayoutAccess() != 1) return result;
        stay = false;
    }
    if (focus->HasEnteredRow()) {
        if (DBError error = focus->ExitRow(true, same); error != 0) return error;
        // Read again because leaving the row may have changed the state of the set.
        result = set->GetError();
    }
    if (same) return result;
    // Tested after leaving the row, which can itself change what the set holds. An unknown key in
    // an empty set is no error, as there is no record to miss.
    if (key == KUnknown || !set->HasRow(key)) {
        // Not in the set: the last record stands in, and the caller is told.
        const long long count = set->GetRowCount();
        if (count > 0) (void)cursor->Get(count);
        if (key == KUnknown && count == 0) return result;
        return kNoSuchRow;
    }
    // The cursor moves first, so that both the view and the record-load trigger already find the
    // new record current.
    cursor->Set(key);
    mWindow.OnRowSelectionChange(true, last);
    (void)mWindow.RunTrigger(kRecordLoadEvent, 1024);
    return result;
}

DBError DataEntryModel::SelectRow(const DBCursor& target, bool) {
    ActiveObjectBase* focus = mWindow.GetActiveObject();
    if (!focus) return kNotAvailable;
    // Saved before anything moves: by the time a trigger reports a hold, the focus may be gone,
    // and the state is what lets it be restored after the script.
    const ActiveObjectState state = FocusState(*focus);
    bool stay = false;
    DBError error = 0;
    if (!focus->HasEnteredRow()) {
        error = SetCurrentRow(target, stay, false);
    } else {
        const short object = focus->GetObjIndex();
        const short repetition = focus->GetRepetition();
        const long long portalRow = focus->GetPortalRow();
        // Staying is worth asking for only with an object in focus. With -1 the row is simply
        // left; with an object, SetCurrentRow reports through stay whether EnterObject has to deal
        // with a row that was left.
        stay = object != -1;
        error = SetCurrentRow(target, stay, false);
        if (error == 0 && object != -1) error = focus->EnterObject(object, repetition, portalRow, !stay, nullptr);
    }
    if (error == kHeld) CaptureFocusState(mWindow, state);
    return error;
}

DBError DataEntryModel::SelectRow(long long offset, bool) {
    ActiveObjectBase* focus = mWindow.GetActiveObject();
    if (!focus) return kNotAvailable;
    const ActiveObjectState state = FocusState(*focus);
    DBError error = 0;
    // With a row entered, GotoObject both moves to the record and puts the focus back at the same
    // object, repetition and portal row. Without one there is no focus to return, so only the
    // record changes.
    if (focus->HasEnteredRow()) {
        error = GotoObject(focus->GetObjIndex(), focus->GetRepetition(), focus->GetPortalRow(), &offset, nullptr);
    } else {
        bool stay = true;
        error = SetCurrentRow(offset, stay, true);
    }
    if (error == kHeld) CaptureFocusState(mWindow, state);
    return error;
}

bool DataEntryModel::GetObjectByTabOrder(const ActiveObjectState& state, long long& row, short& object,
                                         short& repetition, bool fromStart, bool next, int flags) const {
    row = 0;
    object = -1;
    repetition = -1;
    if (fromStart && next) return GetNextObject(row, object, repetition, flags);
    const bool fieldsOnly = flags & kWalkFieldsOnly;
    // Relies on the field kinds lying side by side in the enum, from kTextField to kPopupField.
    const bool fieldKind = state.mKind >= ActiveObjectBase::kTextField && state.mKind <= ActiveObjectBase::kPopupField;
    // A saved button or other non-field object is passed over when only fields are wanted, leaving
    // -1, so a walk begins at the start of the order. An entered row without an object still
    // counts, as it keeps its portal row.
    if (state.HasActiveRow() && (fieldKind || !fieldsOnly || state.mKind == ActiveObjectBase::kRow)) {
        object = state.mObjIndex;
        repetition = object == -1 ? 0 : state.mRepetition;
        row = state.mPortalRow;
    }
    // With next the saved place is only the starting point of the walk. Without it the place
    // itself is the answer, even when object is -1, unless fromStart asks for a first object
    // instead.
    if (next) return GetNextObject(row, object, repetition, flags);
    if (fromStart && object == -1) return GetNextObject(row, object, repetition, flags);
    return true;
}

DBError DataEntryModel::FindField(short& portal, short& object, short& repetition) const {
    object = -1;
    repetition = 1;
    QXLayout& layout = mWindow.GetLayout();
    if (layout.GetLayoutAccess() == 1) return kNoAccess;
    const LayoutObjectListIter objects = layout.GetObjectList(true);
    const LayoutObjectList* list = objects.GetList();
    if (!list || !list->IsLoaded()) return kNoSuchObject;
    // For a given portal the user's own tab order decides first, under the stricter entry rules: a
    // field the focus may normally enter, on a visible panel.
    if (portal >= 0) {
        TabOrderMgr order(&layout, false);
        short entryObject = -1, entryRepetition = 0;
        (void)order.InitPos(entryObject, entryRepetition, true, true);
        while (order.GetNextPos(entryObject, entryRepetition, true, false, true)) {
            const LayoutObject* entry = ObjectIn(objects, entryObject);
            if (entry && entry->portalIndex == portal && entry->objType == LayoutObject::kField &&
                CanEnterObject(objects, entryObject, true, false, true, false, true, true, true, false)) {
                object = entryObject;
                repetition = entryRepetition;
                return 0;
            }
        }
    }
    // The fallback goes by list order and is looser: any field the user may see, on a hidden panel
    // too. With portal negative, the first match in any portal is taken and its portal returned;
    // on failure portal keeps its value and object is -1.
    for (short i = 0; i < list->GetCount(); ++i) {
        const LayoutObject& entry = *list->GetObjPtr(i);
        if (entry.objType != LayoutObject::kField || entry.portalIndex < 0) continue;
        if (portal >= 0 && entry.portalIndex != portal) continue;
        if (!CanEnterObject(objects, i, true, true, false, false, true, false, true, false)) continue;
        portal = entry.portalIndex;
        object = i;
        repetition = entry.GetFieldSpec().GetRepetition();
        return 0;
    }
    return kNoSuchObject;
}

bool DataEntryModel::GetNextPortalObject(short portal, long long& row, short& object, short& repetition,
                                         int flags) const {
    QXLayout& layout = mWindow.GetLayout();
    const LayoutObjectListIter objects = layout.GetObjectList(true);
    // Made anew for each move, as it remembers the outside objects met during one walk. Without
    // kWalkTabOrder it neither wraps the rows nor heeds the entry options.
    PortalNavigator navigator(*this, objects, layout, portal, flags & kWalkForward, flags & kWalkFieldsOnly,
                              flags & kWalkScriptEntry, flags & kWalkTabOrder);
    return navigator.GetNextPortalObj(row, object, repetition);
}

}  // namespace Quarn
