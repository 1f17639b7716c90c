// Hit testing of a record view: the record and part under a point (through the part
// instances in list and table views), then the front-most object there that decides,
// entering a portal's rows from the top level only. Nothing here takes a lock: it runs
// on the engine thread, or while that thread waits.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "QXLayout/Objects/TabControlInfo.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/DataEntry/DataEntryView.h"
#include "QXUserModel/External/ELOInstance.h"
#include "QXUserModel/Drawing/LVPartInstanceManager.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Drawing/ViewTargetDescriptor.h"

namespace Quarn {

namespace {

constexpr uint32_t kShowsColumnHeaders = 0x100000;
// An object that takes hits though it has no fill.
constexpr uint32_t kAlwaysHit = 0x4000;
constexpr uint16_t kPortalScrollBar = 0x1;
// Has the same value as kPortalScrollBar but is tested against GetViewFlags, not GetPortalFlags,
// so the two must not be exchanged.
constexpr uint16_t kWebViewerPassThrough = 0x1;
constexpr int kNoFill = 1;
// Portal rows beyond this are no rows any portal has.
constexpr double kRowLimit = double(1LL << 40);

// Gives null when the view is not a window. The constness is cast away because the descriptor
// keeps a pointer through which the window can be changed, though the hit test itself is const.
QXWindowModel* WindowOf(const DataEntryView& view) {
    return dynamic_cast<QXWindowModel*>(const_cast<DataEntryView*>(&view));
}

// No window counts as not browsing, so callers may use the pointer after a true result.
bool IsBrowsingRecords(const QXWindowModel* window) {
    return window && !window->GetDataEntryModel().IsFindMode();
}

// The first row a portal shows and its scroll offset, from the position it keeps.
void PortalScroll(const LayoutObject& portal, bool useSettings, long long& first, float& scroll) {
    // Portal rows count from 1, so a smaller stored row is raised to 1.
    first = portal.GetInitialRow() < 1 ? 1 : portal.GetInitialRow();
    scroll = 0;
    // Without settings, or when the caller does not want them, the portal stands at its initial
    // row with no scroll.
    const IndexedCoord* settings = useSettings ? portal.GetScrollSettings() : nullptr;
    if (!settings) return;
    float rowOffset = 0;
    // The word holds the bits of a float. Copying the bytes keeps them as they are, where a plain
    // conversion would turn the integer into a different number.
    std::memcpy(&rowOffset, &settings->mWords[0], sizeof(float));
    // The row index is split over two words, the low half first: words 3 and 0 give 3, words 0 and
    // 1 give 4294967296.
    const long long index = (long long)(uint64_t(settings->mWords[1]) | (uint64_t(settings->mWords[2]) << 32));
    if (std::isfinite(rowOffset)) scroll = rowOffset;
    // The index counts from 1 relative to the initial row: with initial row 2 and index 3 the
    // first shown row is 4. An index outside the range is ignored and the initial row stands.
    if (index > 0 && index < (1LL << 40)) first += index - 1;
}

// The left and top edges belong to the rectangle, the right and bottom ones do not. A point on the
// border of two adjoining rectangles is therefore in just one of them, and an empty rectangle
// contains nothing.
bool Contains(const CoordRect& rect, const CoordPoint& point) {
    return point.mX.mValue >= rect.Left().mValue && point.mX.mValue < rect.Right().mValue &&
           point.mY.mValue >= rect.Top().mValue && point.mY.mValue < rect.Bottom().mValue;
}

}  // namespace

Coord DataEntryView::TEMP_GetOffsetToFooterView() const { return Coord::kZero; }

CoordRect DataEntryView::GetScrollableViewBounds() const { return CoordRect(); }

// Finds the record and part first, then the object. In list and table views point comes back in
// layout coordinates, while the shift for a portal row is made on a copy and shows in mOffsetY.
ViewTargetDescriptor DataEntryView::FindHitTestTarget(CoordPoint& point, int partType, bool buttons,
                                                      bool anyObject) const {
    ViewTargetDescriptor target;
    QXWindowModel* window = WindowOf(*this);
    target.mWindow = window;
    // The caller gets a descriptor with nothing set but the window.
    if (GetLayout().GetLayoutAccess() == 1) return target;
    // This must come first: it moves the point into layout coordinates and sets the part type and
    // mIsCurrentRow, which the object walk reads.
    HitTestRecords(target, point, partType);
    HitTestObjectList(target, point, buttons, anyObject, -1);
    // Records whether the point is in another portal row than the focus, for ResolveFocusChange.
    // Without an active object the flag is left alone.
    if (target.mPortalRow > 0 && IsBrowsingRecords(window)) {
        if (const ActiveObjectBase* active = window->GetActiveObject()) {
            if (active->GetPortalRow() != target.mPortalRow || active->GetPortalIndex() != target.mPortalIndex)
                target.mPortalRowChanged = true;
        }
    }
    // When any object is wanted, a portal that was hit itself is reported like an object outside
    // portals. This has to follow the comparison above, which needs the row.
    if (anyObject && target.mObjectType == ViewTargetDescriptor::kPortal) {
        target.mPortalIndex = -1;
        target.mPortalRow = 0;
    }
    if (anyObject && target.mObjectType == LayoutObject::kExternalChart) target.mHotSpot = ChartHotSpot(target, point);
    return target;
}

// Asks the chart's live instance which hot spot lies under the point. The result is 0 whenever the
// record, the object or the instance cannot be found.
short DataEntryView::ChartHotSpot(const ViewTargetDescriptor& target, const CoordPoint& point) const {
    QXWindowModel* window = WindowOf(*this);
    const DBCursor* current = window ? window->GetDataEntryModel().GetCursor() : nullptr;
    const LayoutObjectList* objects = GetLayout().GetObjectList(true).GetList();
    if (!current || !objects || !objects->IsValidIndex(target.mObjectIndex) || !window->HasAnyELOInstances())
        return 0;
    // On a copy of the window's cursor: the window's own never moves.
    const std::unique_ptr<DBCursor> cursor = current->MakeCursor();
    // Instances are looked up by record key and object index, so the copied cursor must stand on
    // the record under the point, which need not be the current one.
    if (!cursor || !cursor->Get(target.mRow)) return 0;
    ELO_Instance* instance =
        window->GetELOManager().GetInstance(cursor->GetRowKey().GetSerialKeyValue(), target.mObjectIndex);
    if (!instance) return 0;
    const LayoutObject* chart = objects->GetObjPtr(target.mObjectIndex);
    CoordRect inner = chart->GetUnrotatedBounds();
    chart->InsetBoundsByBorder(inner);
    const float scale = GetScaleFactor();
    // The instance gets a point measured from inside the border and scaled: x 150 with the inner
    // left edge at 100 and scale 2 becomes 100.
    return instance->GetHotSpot(CoordPoint((point.mX.mValue - inner.Left().mValue) * scale,
                                           (point.mY.mValue - inner.Top().mValue) * scale));
}

// In form view the row is the current record and no part instance shifts the point. In the other
// views the part instances are laid end to end to find the one under the point, and the point is
// then moved to where that part lies in the layout.
void DataEntryView::HitTestRecords(ViewTargetDescriptor& target, CoordPoint& point, int partType) const {
    QXWindowModel* window = WindowOf(*this);
    const DBCursor* current = window ? window->GetDataEntryModel().GetCursor() : nullptr;
    const long long currentRow = current ? current->GetRowOffset() : 0;
    target.mRow = currentRow;
    target.mOffsetY = Coord::kZero;
    target.mPartIndex = -1;
    target.mPartType = partType;
    TEMP_DetermineViewPartByPoint(point, target);
    const LayoutPartListIter parts = GetLayout().GetPartList();
    LVPartInstanceManager* manager = mViewStyle == kFormView ? nullptr : GetPartInstanceManager();
    if (manager && parts.GetList()) {
        float start = 0;
        if (target.mPartType == LayoutPart::kBody) {
            // The answer for a point below the last instance: the trailing grand summary with the
            // last record, or row 0 without a set. A hit in the loop replaces it.
            target.mPartType = LayoutPart::kTrailingGrandSummary;
            const DBRowSet* set = current ? current->GetRowSet().Get() : nullptr;
            target.mRow = set ? set->GetRowCount() : 0;
            float y = 0, last = 0;
            bool hit = false;
            for (const LVPartInstanceDescription* instance : manager->GetPartInstances()) {
                const float end = y + instance->GetAdjustedPartSize(parts).mValue;
                last = y;
                // With three instances 40 high the ends are 40, 80 and 120, so y 85 falls in the
                // third, which starts at 80. The comparison is strict: y 80 also belongs to the
                // third, and an instance of height 0 is passed over.
                if (end > point.mY.mValue) {
                    target.mRow = instance->mRow;
                    target.mPartType = instance->GetType(parts);
                    target.mPartIndex = instance->mPartIndex;
                    start = y;
                    hit = true;
                    break;
                }
                y = end;
            }
            // After a miss the top of the last instance serves as the start: 80 in the example
            // above, not 120.
            if (!hit) start = last;
        }
        // Fills in the index for parts other than the body and for a point below the instances; an
        // instance that was hit has already given its own.
        if (target.mPartIndex < 0 && target.mPartType >= 0 && target.mPartType < LayoutPart::kNoPart)
            target.mPartIndex = parts.FindPart(LayoutPart::PartType(target.mPartType));
        if (parts.IsValidIndex(target.mPartIndex)) {
            // From the part's place in the view to its place in the layout. If the instance starts
            // at 80 and the part's top is 30, the shift is 50 and y 85 becomes 35. For parts other
            // than the body start is 0.
            const float shift = start - float(parts[target.mPartIndex].mDef.mTop);
            target.mOffsetY = Coord(shift);
            point.mY = Coord(point.mY.mValue - shift);
        }
        if (target.mPartType == LayoutPart::kHeader && mViewStyle == kTableView &&
            (GetLayout().GetLayoutDef().mFlags & kShowsColumnHeaders) && parts.IsValidIndex(target.mPartIndex)) {
            // The column headers take the bottom strip of the header part: a part 60 high with a
            // table header size of 20 has its band from 40 on.
            const float bandTop = float(parts[target.mPartIndex].mDef.mSize) -
                                  GetLayout().GetLayoutDef().mTableHeaderSize.mValue;
            if (!(point.mY.mValue < bandTop)) {
                target.mPartType = ViewTargetDescriptor::kColumnHeaderBand;
                target.mOffsetY = Coord(bandTop - parts.GetList()->mBodyOffset.mValue + 1);
                bool edge = false;
                // In the band mObjectIndex holds what the column search returns, and the part type
                // tells ResolveFocusChange to treat it differently.
                target.mObjectIndex = FindTableViewColumn(point.mX, &edge);
                target.mOnColumnEdge = edge;
            }
        }
    }
    // Compared at the end because the walk over the instances may have replaced mRow.
    // HitTestPortalObject uses the saved scroll position of a portal for the current record only.
    target.mIsCurrentRow = target.mRow == currentRow;
}

// Walks the list from its last object, the front-most, to its first. The portal argument selects
// the level: -1 tests objects outside portals, and a portal's index tests those in its rows, with
// a point already shifted to the first row.
void DataEntryView::HitTestObjectList(ViewTargetDescriptor& target, CoordPoint point, bool buttons, bool anyObject,
                                      short portal) const {
    const LayoutObjectListIter objects = GetLayout().GetObjectList(true);
    LayoutObjectList* list = objects.GetList();
    if (!list || !list->IsLoaded()) return;
    if (portal == -1) {
        // A tab other than the shown one brings its panel to the front; the shown tab, or
        // a point on a panel off the tabs, goes on to the objects.
        LayoutObjectListIter tabs(*list);
        for (short i = short(list->GetCount() - 1); i >= 0; --i) {
            if (!tabs.SkipTabDownIndex(i, true) || !tabs.SetIndex(i)) break;
            const LayoutObject& object = *list->GetObjPtr(i);
            if (object.objType != LayoutObject::kTabPanel) continue;
            short control = -1, number = -1;
            if (object.TabHit(tabs, point, control, number)) {
                // A tab counts only if its panel is not the one shown. The target is then the
                // panel's own object, taken from the control's list by the tab number after a
                // range check.
                if (list->IsValidIndex(control) && number != list->GetObjPtr(control)->GetCurVisPanelIndex()) {
                    const TabControlInfo info(tabs, i);
                    if (info.InfoIsValid() && number >= 0 && size_t(number) < info.mPanels.size()) {
                        target.mObjectType = ViewTargetDescriptor::kTabPanel;
                        target.mObjectIndex = info.mPanels[size_t(number)];
                        return;
                    }
                }
                break;
            }
            // The front-most panel under the point covers the tabs of panels behind it, so the
            // search ends there.
            if (Contains(object.GetRect(), point)) break;
        }
    }
    const LayoutPartListIter parts = GetLayout().GetPartList();
    const bool multiRow = mViewStyle != kFormView;
    LayoutObjectListIter iter(*list);
    short depth = 0, button = 0;
    for (short i = short(list->GetCount() - 1); i >= 0; --i) {
        if (!iter.SkipTabDownIndex(i, true) || !iter.SetIndex(i)) break;
        const LayoutObject& object = *list->GetObjPtr(i);
        const bool hit = object.PtInObject(point, false, iter, depth, button);
        // Read after PtInObject, which is handed the iterator: if the test moves it, the walk
        // resumes from its new place.
        const short next = iter.GetIndex();
        // Objects of another level are skipped here. Without this, an object in a portal would be
        // tested at the top level against a point not yet shifted to its row.
        if (!hit || object.portalIndex != portal) {
            i = next;
            continue;
        }
        // With several parts on screen an object answers only in the part that holds its top left
        // corner. One that reaches from the header into the body is not hit in the body.
        if (multiRow) {
            LayoutPart* part = nullptr;
            if (!parts.GetList() || parts.FindPart(object.GetRect().mTopLeft, part) < 0 || !part ||
                part->GetType() != target.mPartType) {
                i = next;
                continue;
            }
        }
        const bool inPortal = object.portalIndex >= 0;
        // The button index starts at 0, which stands for no button here. A button that is found
        // wins over the object the walk stands on.
        if (buttons && button > 0 && button < list->GetCount() && list->GetObjPtr(button)->IsButton()) {
            target.mObjectIndex = button;
            target.mObjectType = ViewTargetDescriptor::kButton;
            target.mPortalIndex = object.portalIndex;
            // Row 0 would mean outside a portal, so an object inside one is given row 1.
            if (target.mPortalRow == 0 && inPortal) target.mPortalRow = 1;
            return;
        }
        switch (object.objType) {
        case LayoutObject::kField:
            // A field that does not take the hit lets the walk go on to the objects behind it.
            if (HitTestFieldObject(target, point, &object, iter, i, anyObject)) return;
            break;
        case LayoutObject::kTabPanel:
            if (anyObject) {
                target.mObjectType = ViewTargetDescriptor::kTabPanel;
                target.mObjectIndex = i;
            }
            // A panel covers what lies behind it, so the walk ends even when the panel itself is
            // not reported.
            return;
        case LayoutObject::kExternal:
        case LayoutObject::kExternalChart:
            // A web viewer that lets hits through, and is not a button, ends the walk without
            // becoming the target; the objects behind it are not tried.
            if (anyObject && object.objType == LayoutObject::kExternal &&
                (object.GetViewFlags() & kWebViewerPassThrough) && !list->IsButton(i))
                return;
            target.mObjectType = object.objType;
            target.mObjectIndex = i;
            return;
        case LayoutObject::kPortal:
            // Portals are entered from the top level only: no stored nesting recurses.
            if (portal == -1) {
                // A copy, because HitTestPortalObject shifts the point it is given.
                CoordPoint inner = point;
                HitTestPortalObject(target, inner, object, i, buttons, anyObject);
                return;
            }
            break;
        default:
            // Other kinds are reported only when any object is wanted, and then only if they are
            // filled or carry the flag. An unfilled shape lets the point through to what is behind
            // it.
            if (anyObject &&
                ((object.flags & kAlwaysHit) || (object.HasDrawStyle() && object.GetDrawStyle().fillPat != kNoFill))) {
                target.mObjectType = object.objType;
                target.mObjectIndex = i;
                target.mPortalIndex = object.portalIndex;
                if (target.mPortalRow == 0 && inPortal) target.mPortalRow = 1;
                return;
            }
            break;
        }
        i = next;
    }
}

// True means the field takes the hit and the walk ends. After false the walk continues, and what
// was set here stands unless a later object replaces it.
bool DataEntryView::HitTestFieldObject(ViewTargetDescriptor& target, const CoordPoint& point,
                                       const LayoutObject* field, const LayoutObjectListIter& objects, short index,
                                       bool anyObject) const {
    target.mObjectType = ViewTargetDescriptor::kField;
    if (!field) return false;
    const QXWindowModel* window = WindowOf(*this);
    // The switches are wider than those of the tab walk: calculations and fields with access 2
    // also pass in browse mode. The flag against entry still holds unless a script is running.
    const bool enter = anyObject || (window && window->GetDataEntryModel().CanEnterObject(
                                                   objects, index, true, true, false, false, true, false, false, false));
    if (enter) {
        // The first shown repetition is the one the object's field reference holds.
        const long stored = field->GetFieldSpec().GetRepetition();
        // Held between 1 and 32767, because the descriptor stores the repetition as a short.
        const short first = short(stored < 1 ? 1 : stored > 32767 ? 32767 : stored);
        target.mObjectIndex = index;
        target.mRepetition = first;
        target.mPortalIndex = field->portalIndex;
        if (target.mPortalRow == 0 && field->portalIndex >= 0) target.mPortalRow = 1;
        // The sign of the count is dropped; only its size matters for the number of frames.
        const int reps = std::abs(int(field->GetNumOfReps()));
        if (reps > 1 && objects.GetList()) {
            TLayoutObjectAttrs attrs;
            field->GetExtendedAttrs(*objects.GetList(), attrs);
            Coord dx, dy;
            CoordRect frame;
            field->CalcFieldFrame(attrs, 1, dx, dy, frame, false, false, false);
            // Moves the first repetition's frame by dx and dy until it holds the point. If the
            // field reference starts at repetition 4 and the third frame is hit, the result is 4 +
            // 2 = 6.
            for (int step = 0; step < reps && !Contains(frame, point) && target.mRepetition < 32767; ++step) {
                ++target.mRepetition;
                frame.mTopLeft.mX += dx;
                frame.mTopLeft.mY += dy;
            }
            // A point in a gap between frames goes to the first shown repetition.
            if (!Contains(frame, point)) target.mRepetition = first;
        }
        return true;
    }
    if (field->portalIndex >= 0) {
        target.mPortalIndex = field->portalIndex;
        // A portal field that cannot be entered hands the hit to its portal, provided there is a
        // record under the point.
        if (target.mRow > 0) {
            target.mObjectType = ViewTargetDescriptor::kPortal;
            target.mObjectIndex = field->portalIndex;
        }
    } else if (target.mPortalRow > 1) {
        target.mObjectType = ViewTargetDescriptor::kNothing;
    }
    return false;
}

// Turns the point's height into a portal row, shifts the point up to the first row, where the
// layout holds the objects, and walks the list again for that portal alone.
void DataEntryView::HitTestPortalObject(ViewTargetDescriptor& target, CoordPoint& point, const LayoutObject& portal,
                                        short index, bool buttons, bool anyObject) const {
    Coord pitch;
    CoordRect frame;
    portal.CalcPortalFrame(false, 1, pitch, frame, Coord(GetScaleFactor()));
    auto portalItself = [&](long long row) {
        target.mPortalRow = row;
        target.mPortalIndex = index;
        target.mObjectIndex = index;
        target.mObjectType = ViewTargetDescriptor::kPortal;
    };
    // Right of the rows lies the scroll bar, which belongs to the portal and to no row, hence row
    // 0.
    if ((portal.GetPortalFlags() & kPortalScrollBar) && !(point.mX.mValue < frame.Right().mValue)) {
        portalItself(0);
        return;
    }
    long long first = 1;
    float scroll = 0;
    PortalScroll(portal, target.mIsCurrentRow, first, scroll);
    // A row height of 0 (or none that is a number) has no rows to find.
    if (!(pitch.mValue > 0) || !std::isfinite(pitch.mValue)) {
        portalItself(0);
        return;
    }
    // Top 100, scroll -5, row height 20 and y 130 give 35 / 20 = 1.75, cut to 1. If the first row
    // is 4, the point is in row 5.
    double step = std::trunc((double(point.mY.mValue) - frame.Top().mValue - scroll) / pitch.mValue);
    // Written as a negation so that a result that is not a number is caught too. Converting such a
    // value, or one out of range, to an integer would be undefined.
    if (!(step > -kRowLimit)) step = -kRowLimit;
    if (step > kRowLimit) step = kRowLimit;
    const long long rowStep = (long long)step;
    target.mPortalRow = rowStep + first;
    // Continuing the example, the shift is -5 + 20 = 15, and y 130 becomes 115, its place in the
    // first row.
    const float shift = float(double(scroll) + step * pitch.mValue);
    point.mY = Coord(point.mY.mValue - shift);
    // Outside browse mode only the first row has objects to hit; further down the portal itself is
    // the target.
    if (rowStep == 0 || IsBrowsingRecords(WindowOf(*this))) HitTestObjectList(target, point, buttons, anyObject, index);
    if (target.mObjectType == ViewTargetDescriptor::kNothing) {
        // Unlike portalItself(0), this keeps the row found above, so a click on the empty ground
        // of a row still names that row.
        target.mPortalIndex = index;
        target.mObjectIndex = index;
        target.mObjectType = ViewTargetDescriptor::kPortal;
    } else {
        // Added to the record's offset, so that mOffsetY holds the part's shift and the portal
        // row's together.
        target.mOffsetY += Coord(shift);
    }
}

// ---- descriptors ----

bool ViewTargetDescriptor::IsSameTarget(const ViewTargetDescriptor& other) const {
    // Portal index, object type, part index and offset are not compared, so two descriptors that
    // differ only in these count as the same target.
    return mWindow == other.mWindow && mRow == other.mRow && mObjectIndex == other.mObjectIndex &&
           mRepetition == other.mRepetition && mReserved2 == other.mReserved2 && mPortalRow == other.mPortalRow &&
           mPartType == other.mPartType && mHotSpot == other.mHotSpot;
}

// Tells whether the focus is already at this target. The first test also covers a descriptor
// without a window, as the address of a real window is not null, so mWindow can be used after it.
bool ViewTargetDescriptor::IsSameTarget(const ActiveObjectBase& active) const {
    if (&active.GetWindow() != mWindow) return false;
    const DBCursor* cursor = mWindow->GetCursor();
    if (!cursor || mRow != cursor->GetRowOffset() || mObjectIndex != active.GetObjIndex() ||
        mPortalRow != active.GetPortalRow())
        return false;
    // The repetition matters for fields alone; other objects are the same once record, index and
    // portal row agree.
    if (active.IsFieldKind() && active.GetFieldSpec()) return mRepetition == active.GetFieldSpec()->GetRepetition();
    return true;
}

// Returns whether the focus has to move, and in focus the object it should go to. It may change
// mRepetition to match.
bool ViewTargetDescriptor::ResolveFocusChange(ActiveObjectState& state, short& focus) {
    focus = mObjectIndex;
    if (mObjectType == kButton && mWindow) {
        // A button in the current record and portal row works without taking the focus from where
        // it is.
        if (mIsCurrentRow && !mPortalRowChanged) return false;
        const ActiveObjectBase* active = mWindow->GetActiveObject();
        // A button in another row moves the row but keeps the object: with the focus in field 7 of
        // portal row 2, a click on a button in row 4 of the same portal aims at field 7 in row 4.
        // If the focus was on the portal itself, this holds only when its row was selected.
        if (active && mPortalIndex == active->GetPortalIndex() && state.mObjIndex != -1 &&
            (state.mObjIndex != mPortalIndex || active->mPortalRowSelected)) {
            focus = state.mObjIndex;
            mRepetition = state.mRepetition;
        }
        return true;
    }
    if (mPartType == kColumnHeaderBand) {
        const ActiveObjectBase* active = mWindow ? mWindow->GetActiveObject() : nullptr;
        // A click on a column header calls for a change only if something holds the focus.
        return active && active->GetKind() != ActiveObjectBase::kNone;
    }
    return true;
}

// HitTestPortalObject derives the row from the point alone, so it can lie past the portal's last
// one: row 9 with a count of 5 gives false. Row 0, a missing window and find mode pass without a
// count.
bool ViewTargetDescriptor::IsValidPortalRow() const {
    if (mPortalRow == 0 || !mWindow || mWindow->GetUserMode() == QXWindowModel::kFindMode) return true;
    return mPortalRow <= mWindow->GetDataEntryModel().GetPortalRowCount(mPortalIndex, false, nullptr);
}

}  // namespace Quarn
