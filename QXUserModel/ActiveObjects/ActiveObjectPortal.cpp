// The active portal of a window's object in focus: which portal and which of its rows is
// entered, its related record cursor, its row geometry and remembered scroll position; and
// the geometry of the focused object in the view with the fill it is drawn on.
#include <cmath>
#include <cstring>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/LayoutReferenceList.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"

namespace Quarn {

namespace {

constexpr int kHeld = QXSession::kHeldForTrigger;
constexpr int kNoSuchRow = 101;
constexpr float kScrollBarWidth = 13.0f;
// The layout definition's flag: portal rows take no fill of their own.
constexpr uint32_t kLayoutNoPortalFill = 0x20;
// This value is tested against both fill patterns and the line pattern of a popup's border; a
// style whose fill pattern equals it still needs a fill from what lies behind it.
constexpr int8_t kNoFill = 1;

// A remembered scroll position: the first visible row (1-based, from the first shown
// row) in the second and third words, low word first, and the offset of that row's top
// against the portal's top, a float, in the first.
IndexedCoord ScrollPosition(long long row, Coord offset) {
    IndexedCoord position;
    std::memcpy(&position.mWords[0], &offset.mValue, sizeof(float));
    // The row goes through an unsigned type so that the shift for the high word is well defined.
    // Row 0x100000002 gives 2 in the second word and 1 in the third.
    position.mWords[1] = uint32_t(uint64_t(row));
    position.mWords[2] = uint32_t(uint64_t(row) >> 32);
    return position;
}

void ReadScrollPosition(const IndexedCoord& position, long long& row, Coord& offset) {
    std::memcpy(&offset.mValue, &position.mWords[0], sizeof(float));
    // A stored offset that is not a finite number counts as zero, otherwise it would spread into
    // every scroll distance worked out from it.
    if (!std::isfinite(offset.mValue)) offset = Coord::kZero;
    row = (long long)(uint64_t(position.mWords[1]) | (uint64_t(position.mWords[2]) << 32));
}

// An index of -1, the mark for no object or no portal, gives nullptr, so callers pass mObjIndex or
// mPortalIndex untested. The pointer leads into the layout's own list.
const LayoutObject* ObjectIn(const LayoutObjectListIter& objects, short index) {
    const LayoutObjectList* list = objects.GetList();
    if (!list || !list->IsLoaded() || index < 0 || index >= list->GetCount()) return nullptr;
    return list->GetObjPtr(index);
}

// Refreshing a portal's rows can announce changes that come back here.
int sNestedNotifyCount = 0;

}  // namespace

void ActiveObjectBase::OnRelationChange(const HBSerialKey<5>& from, const HBSerialKey<5>& to) {
    QXWindowModel& window = GetWindow();
    const DBCursor* record = window.GetCursor();
    // A change that starts at the record's own occurrence sets no mark. Otherwise the mark is set
    // when the change ends at that occurrence, or when the layout refers to the occurrence it
    // starts from.
    if (record && record->GetTableAliasKey() != from) {
        bool refers = record->GetTableAliasKey() == to;
        if (!refers) {
            LayoutReferenceList references(&window.GetLayout());
            HBSerialKey<5> key{std::in_place, 0};
            while (!refers && references.GetNextTable(key)) refers = key == from;
        }
        if (refers) mRelationChanged = true;
    }
    // The counter is shared by all windows, so a call made during a refresh stops here on
    // whichever object it arrives; the mark above has been set by then. Without this test a
    // refresh that announces changes could recurse.
    if (!mPortalCursor || sNestedNotifyCount != 0) return;
    DBRelatedSet* set = mPortalCursor->GetRowSet() ? mPortalCursor->GetRowSet()->AsRelatedSet() : nullptr;
    if (!set) return;
    ++sNestedNotifyCount;
    set->Refresh(true);
    --sNestedNotifyCount;
}

// Zero means that no portal row is entered. The cursor's own position is preferred to mPortalRow,
// which is only the row last asked for.
long long ActiveObjectBase::GetCurrentPortalRow() const {
    if (mPortalIndex < 0 || mPortalRow == 0 || !mPortalCursor) return 0;
    const long long offset = mPortalCursor->GetRowOffset();
    if (offset != 0) return offset;
    if (mPortalCursor->CanCreateRelated()) {
        const DBRowSet* set = mPortalCursor->GetRowSet().Get();
        // A cursor without a position that may create related records stands on the blank row
        // after the last one: with 4 related rows this gives 5, with no set at all 1.
        return (set ? set->GetRowCount() : 0) + 1;
    }
    return 0;
}

long long ActiveObjectBase::GetPortalRowCount() const {
    return GetWindow().GetDataEntryModel().GetPortalRowCount(mPortalIndex, true, nullptr);
}

DBCursor* ActiveObjectBase::GetPortalCursor() const {
    // ExitPortal clears the index and the row but does not itself drop the cursor, so a cursor
    // alone does not prove that a portal row is entered.
    return mPortalIndex >= 0 && mPortalRow != 0 ? mPortalCursor.get() : nullptr;
}

const LayoutObject* ActiveObjectBase::GetPortalObjOriginal() const {
    const LayoutObjectListIter objects = GetWindow().GetLayout().GetObjectList(true);
    const LayoutObject* object = ObjectIn(objects, mPortalIndex);
    if (object && object->objType == LayoutObject::kPortal) return object;
    // The private copy answers only when the layout no longer has a portal at that index. What is
    // set on the copy, such as a scroll position, does not reach the layout's object.
    return mPortalIndex >= 0 ? mPortalObject.get() : nullptr;
}

bool ActiveObjectBase::GetPortalSpecs(const DBSortSpec*& sort, const DBCalcFormula*& filter) const {
    const LayoutObjectListIter objects = GetWindow().GetLayout().GetObjectList(true);
    const LayoutObject* portal = ObjectIn(objects, mPortalIndex);
    // On false both output pointers keep whatever the caller had in them.
    if (!portal || portal->objType != LayoutObject::kPortal) return false;
    sort = portal->GetSortSpec(objects);
    filter = portal->GetFilterCalc(objects);
    return true;
}

const DBCursor* ActiveObjectBase::GetCursor(const HBSerialKey<5>& occurrence) const {
    const DBCursor* record = GetWindow().GetCursor();
    if (!record) return nullptr;
    // The portal's cursor may be null here, when no portal row is entered; the window's record is
    // then the one candidate.
    return &DBCursor::Choose(*record, GetPortalCursor(), occurrence);
}

DBError ActiveObjectBase::ExitPortal() {
    if (mPortalIndex < 0) return 0;
    // The row's exit trigger can hold the exit back.
    if (mPortalRow != 0 && GetWindow().RunTrigger(kExitObjectEvent, kPortalRowTriggerFlag)) return kHeld;
    // The notice goes out while the index and row still name the portal being left.
    OnExitPortal();
    // The index must be cleared before ResetState: while it is not -1, ResetFocusState turns kRow
    // back into kPortalRow and gives the focus to the portal again. Once cleared, the same call
    // puts mCursor back on the window's record.
    mPortalIndex = -1;
    mPortalRow = 0;
    mPortalRowSelected = false;
    ResetState(kRow);
    return 0;
}

// Makes portalIndex the active portal and moves its cursor to portalRow, where 0 means that the
// caller names no row. The row chosen is written back through the reference, and EnterObject
// passes it on to EnterRow. enterPortal is true when the portal itself takes the focus, false when
// an object is about to. An index that is no portal, or a mode other than browse, leaves the
// active portal instead.
DBError ActiveObjectBase::SetupPortal(short portalIndex, long long& portalRow, bool enterPortal) {
    QXWindowModel& window = GetWindow();
    const LayoutObjectListIter objects = window.GetLayout().GetObjectList(true);
    const LayoutObject* found = ObjectIn(objects, portalIndex);
    if (!found || found->objType != LayoutObject::kPortal || window.GetUserMode() != QXWindowModel::kBrowseMode)
        return ExitPortal();
    // The steps below work on a copy, as triggers run before the portal is set up and the pointer
    // leads into the layout's list.
    const LayoutObject portal = *found;
    const short savedObject = mObjIndex;
    DBError result = 0;
    // This must be read before portalRow is given a default, since later steps ask whether the
    // caller named the row.
    const bool hadRow = portalRow != 0;
    const bool selectRow = enterPortal && hadRow;
    const long long initialRow = portal.GetInitialRow() < 1 ? 1 : portal.GetInitialRow();
    // The same portal keeps its current row, and an object in another portal gets the first shown
    // row. A portal entered without a row keeps 0, which means no row is selected.
    if (portalRow == 0) {
        if (portalIndex == mPortalIndex && mPortalRow != 0)
            portalRow = GetCurrentPortalRow();
        else if (!enterPortal)
            portalRow = initialRow;
    }
    // Leaving the row entered now runs its exit trigger.
    if (mPortalIndex >= 0 && mPortalRow != 0 && !(portalIndex == mPortalIndex && portalRow == mPortalRow) &&
        window.RunTrigger(kExitObjectEvent, kPortalRowTriggerFlag))
        result = kHeld;
    if (result == 0) {
        const long long count = window.GetDataEntryModel().GetPortalRowCount(portalIndex, false, nullptr);
        // Valid rows run from the first shown row to the count. With rows 1 to 5, asking for 6
        // leaves the portal and returns 101, unless the exit trigger holds it back. A portal
        // entered without a row passes, even when it is empty.
        if ((portalRow < initialRow || portalRow > count) && (hadRow || !enterPortal)) {
            result = ExitPortal();
            if (result == 0) result = kNoSuchRow;
        }
    }
    bool skipToSelection = false;
    if (result == 0 && portalIndex == mPortalIndex && mPortalCursor) {
        // Both the cursor's position and the remembered row must match, since the cursor can stand
        // elsewhere than on the row last asked for.
        const bool changes = GetCurrentPortalRow() != portalRow || mPortalRow != portalRow;
        // A selected row entered again stays as drawn; in the other cases the selection changes
        // and has to be redrawn.
        if (mPortalRowSelected) {
            if (enterPortal && !changes)
                skipToSelection = true;
            else
                Invalidate();
        }
        if (changes && !skipToSelection) {
            (void)mPortalCursor->Get(portalRow);
            mPortalRow = portalRow;
            mKind = kPortalRow;
            if (hadRow) {
                // The mask is cleared first so that the enter trigger can run again for the new
                // row.
                window.ClearTriggerMask(kPortalRowTriggerFlag);
                (void)window.RunTrigger(kEnterObjectEvent, 0);
            }
        }
    } else if (result == 0) {
        if (mPortalIndex >= 0) OnExitPortal();
        // The portal keeps its own copy of the object, whose rectangle OnSetupPortal moves for a
        // while without touching the layout.
        mPortalObject = std::make_unique<LayoutObject>(portal);
        mPortalIndex = portalIndex;
        // The row counts as entered while the related set is built; the former state is kept to be
        // put back on failure.
        const int rowState = mRowState;
        mRowState = kRowEntered;
        DBRelatedSetPtr set;
        const DBCursor* record = window.GetRecordCursor();
        result = record ? portal.SetupRelatedSet(set, *record, objects) : DBError(kNoSuchRow);
        // Success without a set is turned into an error, so the branch below can rely on a set.
        if (result == 0 && !set) result = kNoSuchRow;
        if (result == 0) {
            // An existing record cursor gets the new set instead of being replaced, so an mCursor
            // that points at it stays valid. The cast gives null when there is no cursor yet, and
            // one is then made.
            auto* cursor = dynamic_cast<DBRecordCursor*>(mPortalCursor.get());
            if (cursor)
                cursor->SetRelatedSet(set);
            else
                mPortalCursor = std::make_unique<DBRecordCursor>(set);
            (void)mPortalCursor->Get(portalRow);
            mPortalRow = portalRow;
            mKind = kPortalRow;
            // The geometry is worked out before the enter trigger, so a script finds the new
            // portal's measures in place.
            OnSetupPortal(4.0f);
            if (selectRow || !enterPortal) {
                window.ClearTriggerMask(kPortalRowTriggerFlag);
                (void)window.RunTrigger(kEnterObjectEvent, 0);
            }
        } else {
            // Nothing related could be had: no portal stays half set up.
            mPortalIndex = -1;
            mPortalRow = 0;
            mPortalObject.reset();
            mRowState = rowState;
        }
    }
    // Entering an object inside the portal clears the selection even on failure, while entering
    // the portal without a row leaves it as it was.
    if (selectRow && result == 0)
        mPortalRowSelected = true;
    else if (!enterPortal)
        mPortalRowSelected = false;
    // ExitPortal resets the focused index on its way, so the caller's value is put back.
    mObjIndex = savedObject;
    return result;
}

void ActiveObjectBase::OnSetupPortal(float scale) {
    if (!mPortalObject) return;
    LayoutObject& portal = *mPortalObject;
    const DBCursor* record = GetWindow().GetCursor();
    mPortalOffset = record ? GetWindow().GetObjectOffset(portal, *record, 0) : Coord::kZero;
    const CoordRect saved = portal.GetRect();
    CoordRect moved = saved;
    // The rectangle is moved to where the record is drawn only for the frame calculation, then
    // restored; otherwise each new call would add the offset again.
    moved.mTopLeft.mY += mPortalOffset;
    portal.SetRect(moved);
    portal.CalcPortalFrame(false, 1, mPortalRowHeight, mPortalRowFrame, Coord(scale));
    portal.SetRect(saved);
    const DrawStyle style = portal.GetDrawStyle();
    // A negative line width stands for one device unit: at scale 4 the pen is 0.25, so a portal
    // 100 high leaves 99.5 for its rows. A width of 1 leaves 98.
    const float pen = style.lineWidth < 0 ? (scale > 0 ? 1.0f / scale : 1.0f) : float(style.lineWidth);
    // The rows' rectangle takes its position from the row frame, so it must be copied before the
    // frame's corner is set to zero.
    mPortalRowsRect = mPortalRowFrame;
    mPortalRowsRect.mWidthHeight.mHeight = Coord(moved.Height().mValue - 2 * pen);
    mPortalRowFrame.mTopLeft = CoordPoint(Coord::kZero, Coord::kZero);
    if (portal.GetPortalFlags() & LayoutObject::kPortalScrollBar)
        mPortalScrollBarRect = CoordRect(CoordPoint(mPortalRowsRect.Right(), mPortalRowsRect.Top() - Coord::kOne),
                                         CoordSize(Coord(kScrollBarWidth), mPortalRowsRect.Height() + Coord::kTwo));
}

// Adds delta to the caller's offset and stores the result in the layout's portal as a first
// visible row and the offset of its top.
void ActiveObjectBase::SetPortalScrollOffset(Coord& offset, Coord delta) {
    const LayoutObject* original = GetPortalObjOriginal();
    auto* portal = const_cast<LayoutObject*>(original);
    if (!portal) return;
    // Without a row height the division below has no meaning, so the position goes back to the
    // start.
    if (mPortalRowHeight == Coord::kZero) {
        portal->ResetScrollSettings();
        return;
    }
    offset += delta;
    // With rows 20 high, offset 50 rounds to 3 rows and a rest of 10, which becomes row 3 with its
    // top at -10. Offset 45 rounds to 2 with a rest of -5, which becomes row 3 at -5. The stored
    // rest is thus zero or negative and smaller than a row.
    long long rows = std::llround(double(offset.mValue) / double(mPortalRowHeight.mValue));
    float rest = mPortalRowHeight.mValue * float(rows) - offset.mValue;
    if (rest > 0)
        rest -= mPortalRowHeight.mValue;
    else
        rows += 1;
    // The start is kept as no settings at all, which SetPortalRowInView reads as first row 1 with
    // offset zero.
    if (rest == 0 && rows == 1) {
        portal->ResetScrollSettings();
        return;
    }
    const IndexedCoord position = ScrollPosition(rows, Coord(rest));
    portal->SetScrollSettings(&position);
}

void ActiveObjectBase::SetPortalRowInView() {
    const long long row = GetCurrentPortalRow();
    const LayoutObject* portal = GetPortalObjOriginal();
    if (mPortalIndex < 0 || mPortalRow == 0 || row <= 0 || !portal) return;
    const long long initialRow = portal->GetInitialRow() < 1 ? 1 : portal->GetInitialRow();
    long long first = initialRow;
    Coord offset = Coord::kZero;
    if (const IndexedCoord* settings = portal->GetScrollSettings()) {
        long long index = 1;
        ReadScrollPosition(*settings, index, offset);
        // The stored row counts from the first shown row: with an initial row of 5, a stored 3
        // means row 7.
        first = initialRow + index - 1;
    }
    if (first < row) {
        const long long shown = mPortalObject ? mPortalObject->GetRowCount() : portal->GetRowCount();
        if (row < first + shown) return;
        // Counting from the last shown place moves the row just to the bottom. With first row 1, 4
        // rows shown and row 6 wanted, first becomes 4 and the distance is two rows. A row at or
        // above the first is brought to the top instead, with a partly hidden one moved by its
        // offset alone.
        first = first + shown - 1;
    }
    if (first != 0) ScrollPortal(Coord(offset.mValue + mPortalRowHeight.mValue * float(row - first)), true);
}

// Works out the outer frame and inner bounds of an object, moved by origin. For anything but a
// field the two are the same, and the repetition is not used.
void ActiveObjectBase::AdjustBounds(const LayoutObjectListIter& objects, const LayoutObject& object,
                                    short repetition, CoordPoint origin, CoordRect& bounds, CoordRect& frame,
                                    CoordRect* unrotated) {
    auto move = [&](CoordRect& rect) {
        rect.mTopLeft.mX += origin.mX;
        rect.mTopLeft.mY += origin.mY;
    };
    if (object.objType != LayoutObject::kField) {
        frame = object.GetRect();
        move(frame);
        if (object.objType == LayoutObject::kTabControl)
            frame.mWidthHeight.mHeight =
                Coord(float(object.GetTabHeight())) + LayoutObject::GetTabEffectWidth(object.GetDrawStyle());
        bounds = frame;
        return;
    }
    TLayoutObjectAttrs attrs;
    const bool haveAttrs = objects.GetList() && object.GetExtendedAttrs(*objects.GetList(), attrs);
    if (repetition != 0 && haveAttrs) {
        // The place among the shown repetitions, in 32 bits.
        const long place = long(repetition) - long(object.GetFieldSpec().GetRepetition()) + 1;
        Coord dx, dy;
        object.CalcFieldFrame(attrs, place, dx, dy, frame, true, false, true);
        object.CalcFieldFrame(attrs, place, dx, dy, bounds, false, false, true);
    } else {
        // Repetition 0, or missing attributes, gives the whole object instead of one repetition.
        frame = bounds = object.GetRect();
    }
    move(frame);
    move(bounds);
    const int degrees = LayoutObject::GetRotationDegrees(object.rotation);
    // Only a caller that passes unrotated has a rotated field turned back upright; others get the
    // rectangles as they lie on the layout. Without rotation the output is left untouched.
    if (unrotated && degrees != 0) {
        *unrotated = frame;
        const CoordPoint corner = frame.mTopLeft;
        frame = frame.GetRotatedBounds(float(-degrees), corner);
        bounds = bounds.GetRotatedBounds(float(-degrees), corner);
        // The shift is taken before the frame's corner is overwritten. Moving the bounds by the
        // same amount keeps their place inside the frame.
        const Coord dx = corner.mX - frame.mTopLeft.mX, dy = corner.mY - frame.mTopLeft.mY;
        frame.mTopLeft = corner;
        bounds.mTopLeft.mX += dx;
        bounds.mTopLeft.mY += dy;
    }
    // A popup field with a drawn border loses one unit of size and then one on each side, so that
    // its content stays off the line.
    if (haveAttrs && object.GetDisplayType() == 2 && attrs.drawFormat.lineWidth != 0 &&
        attrs.drawFormat.linePat != kNoFill) {
        bounds.mWidthHeight.mWidth -= Coord::kOne;
        bounds.mWidthHeight.mHeight -= Coord::kOne;
        bounds.Inset(1.0f, 1.0f);
    }
}

void ActiveObjectBase::SetupBounds() {
    QXWindowModel& window = GetWindow();
    const LayoutObjectListIter objects = window.GetLayout().GetObjectList(true);
    const LayoutObject* object = ObjectIn(objects, mObjIndex);
    const DBCursor* record = window.GetCursor();
    if (!object || !record || mKind == kNone || mKind == kRow) {
        mObjectOffset = Coord::kZero;
        return;
    }
    mObjectOffset = window.GetObjectOffset(*object, *record, GetCurrentPortalRow());
    // For a field the spec's repetition goes before mRepetition; for other kinds AdjustBounds
    // ignores it, so a spec left from an earlier field has no effect.
    AdjustBounds(objects, *object, mFieldSpec ? mFieldSpec->GetRepetition() : mRepetition,
                 CoordPoint(Coord::kZero, mObjectOffset), mBounds, mFrame, &mUnrotatedFrame);
}

void ActiveObjectBase::CalcFrames(const DBCursor& cursor, const LayoutObjectListIter& objects,
                                  const LayoutObject& object, long long row, short repetition, CoordRect& bounds,
                                  CoordRect& frame, int /*reference*/) const {
    const Coord offset = GetWindow().GetObjectOffset(object, cursor, row);
    // This gives any object's rectangles for any row without changing the focus state; the null
    // keeps rotated fields as they lie.
    AdjustBounds(objects, object, repetition, CoordPoint(Coord::kZero, offset), bounds, frame, nullptr);
}

bool ActiveObjectBase::ResizeToWindow() {
    if (!HasEnteredRow()) return false;
    const LayoutObjectListIter objects = GetWindow().GetLayout().GetObjectList(true);
    bool changed = false;
    if (const LayoutObject* portal = ObjectIn(objects, mPortalIndex); portal && mPortalObject) {
        const CoordRect before = mPortalObject->GetRect();
        // Only the flags and rectangles that a resize can change are copied, and the portal's
        // geometry is built anew only if the resulting rectangle differs.
        mPortalObject->volatileFlags = portal->volatileFlags;
        mPortalObject->mDisplayRect = portal->mDisplayRect;
        mPortalObject->mBoundsRect = portal->mBoundsRect;
        if (mPortalObject->GetRect() != before) {
            OnSetupPortal(4.0f);
            changed = true;
        }
    }
    if (ObjectIn(objects, mObjIndex)) {
        const CoordRect before = mFrame;
        // The bounds are computed even when the portal did not change, and the old frame must be
        // saved first for the comparison.
        SetupBounds();
        changed = changed || mFrame != before;
    }
    return changed;
}

void ActiveObjectBase::SetupBackgroundFill(DrawStyle& style) const {
    // A style with a fill of its own stays as it is. Otherwise the fill comes from the portal row,
    // then from the layout part, and last from a fixed default.
    if (style.fillPat != kNoFill) return;
    QXWindowModel& window = GetWindow();
    QXLayout& layout = window.GetLayout();
    if (mPortalIndex >= 0 && mPortalObject && !(layout.GetLayoutDef().mFlags & kLayoutNoPortalFill)) {
        const long long row = GetCurrentPortalRow();
        if ((mPortalObject->GetPortalFlags() & kPortalAlternateRows) && row % 2 == 0) {
            const FillStyle alternate = mPortalObject->GetAltFillStyle();
            style.fillPat = alternate.fillPat;
            style.fillEffect = alternate.fillEffect;
            style.fillColor = alternate.fillColor;
        } else {
            const DrawStyle own = mPortalObject->GetDrawStyle();
            style.fillPat = own.fillPat;
            style.fillEffect = own.fillEffect;
            style.fillColor = own.fillColor;
        }
        // A portal without a fill lets the part behind it show, so the search goes on.
        if (style.fillPat != kNoFill) return;
    }
    const LayoutObjectListIter objects = layout.GetObjectList(true);
    const LayoutObject* object = ObjectIn(objects, mObjIndex);
    LayoutPartListIter parts = layout.GetPartList();
    LayoutPart* part = nullptr;
    if (object && parts.GetList() && parts.FindPart(object->GetRect().mTopLeft, part) >= 0 && part) {
        const DBCursor* record = window.GetCursor();
        // Even records in the body take the alternate fill in view styles other than 0: record 2
        // does, record 3 does not.
        const bool alternate = part->GetType() == LayoutPart::kBody && window.GetViewStyle() != 0 &&
                               (part->mDef.mPartFlags & LayoutPart::kAlternateFill) && record &&
                               record->GetRowOffset() % 2 == 0;
        const FillStyle fill = alternate ? part->mDef.mAltFill : part->mDef.mFill;
        // An alternate fill is taken even when its pattern is kNoFill, and the default below then
        // applies.
        if (alternate || fill.fillPat > kNoFill) {
            style.fillPat = fill.fillPat;
            style.fillEffect = fill.fillEffect;
            style.fillColor = fill.fillColor;
        }
    }
    if (style.fillPat == kNoFill) {
        style.fillPat = 2;
        style.fillColor = 0x00FFFFFF;
    }
}

short ActiveObjectBase::GetOwningViewPartType() const {
    // EnterObject records the part type, which has meaning only while an object is focused or a
    // portal is active.
    return (mKind != kNone && mKind != kRow) || mPortalIndex >= 0 ? mPartType : short(LayoutPart::kNoPart);
}

}  // namespace Quarn
