// Where the objects of a view's layout are shown: whether one is in view for the current
// record, the vertical offset at which it is drawn for a record and portal row, and the
// part it is drawn in. Form views show one record; list and table views place records
// through their part instances.
#include <cstring>

#include "DBEngine/Cursors/DBCursor.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Drawing/LVPartInstanceManager.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/DataEntry/DataEntryView.h"
#include "Support/Numbers/Coordinate.h"

namespace Quarn {

namespace {

// The flag of an object that lies in a fixed part (headers and footers).
constexpr uint32_t kInFixedPart = 0x20000;
// Layout flags: a table view shows the header, the footer.
constexpr uint32_t kTableShowsHeader = 0x40000;
constexpr uint32_t kTableShowsFooter = 0x80000;

int PartTypeOf(const LayoutObject& object, const QXLayout& layout) {
    LayoutPartListIter parts = layout.GetPartList();
    LayoutPart* part = nullptr;
    if (!parts.GetList() || parts.FindPart(object.GetRect().mTopLeft, part) < 0 || !part) return LayoutPart::kNoPart;
    return part->GetType();
}

bool IsRecordArea(int type) { return type >= LayoutPart::kLeadingGrandSummary && type <= LayoutPart::kTrailingGrandSummary; }

}  // namespace

bool DataEntryView::ObjectInView(const LayoutObject& object, const QXLayout& layout, const void* view,
                                 bool withRecords, bool recordAreaOnly, bool noSubSummaries, bool currentRowOnly) {
    const auto* shown = static_cast<const DataEntryView*>(view);
    const int style = shown ? int(shown->GetViewStyle()) : int(layout.GetDefaultViewStyle());
    if (style == kFormView) return true;
    const int type = PartTypeOf(object, layout);
    if (recordAreaOnly) return type != LayoutPart::kNoPart && withRecords && IsRecordArea(type);
    const uint32_t flags = layout.GetLayoutDef().mFlags;
    bool inView = false;
    switch (type) {
    case LayoutPart::kLeadingGrandSummary:
    case LayoutPart::kTrailingGrandSummary: inView = true; break;
    case LayoutPart::kLeadingSubSummary:
    case LayoutPart::kBody:
    case LayoutPart::kTrailingSubSummary: inView = withRecords; break;
    case LayoutPart::kHeader: inView = !(style == kTableView && !(flags & kTableShowsHeader)); break;
    case LayoutPart::kFooter: inView = !(style == kTableView && !(flags & kTableShowsFooter)); break;
    default: inView = false; break;
    }
    if (noSubSummaries && (type == LayoutPart::kLeadingSubSummary || type == LayoutPart::kTrailingSubSummary))
        return false;
    if (!inView || !shown || !currentRowOnly || !IsRecordArea(type)) return inView;
    // A sub-summary or grand summary is the current record's only when it has an instance
    // for it; without part instances every record-area part is.
    LVPartInstanceManager* manager = shown->GetPartInstanceManager();
    const auto* window = dynamic_cast<const QXWindowModel*>(shown);
    const DBCursor* current = window ? window->GetDataEntryModel().GetCursor() : nullptr;
    if (!manager || !current) return true;
    LayoutPartListIter parts = layout.GetPartList();
    const short part = parts.GetList() ? parts.FindPart(object.GetRect().mTopLeft) : short(-1);
    return manager->IsPartOfRow(current->GetRowKey(), part);
}

Coord DataEntryView::GetObjectOffset(const LayoutObject& object, const DBCursor& record, long long portalRow) const {
    Coord offset = Coord::kZero;
    LVPartInstanceManager* manager = mViewStyle == kFormView ? nullptr : GetPartInstanceManager();
    const LayoutPartListIter parts = GetLayout().GetPartList();
    LayoutPart* part = nullptr;
    const short partIndex = parts.GetList() ? parts.FindPart(object.GetRect().mTopLeft, part) : short(-1);
    if (manager && partIndex >= 0 && part) {
        offset = Coord(-float(part->mDef.mTop));
        const int type = part->GetType();
        if (IsRecordArea(type)) {
            Coord nearby;
            // Where the record's instance of the object's part lies.
            if (manager->IsRowNearby(record, nearby, &partIndex)) {
                offset += nearby;
            } else {
                // Far from the instances: an estimate from the top record.
                auto* window = dynamic_cast<QXWindowModel*>(const_cast<DataEntryView*>(this));
                const DBCursor* top = window ? window->GetTopCursor() : nullptr;
                const long long rows = record.GetRowOffset() - (top ? top->GetRowOffset() : 0);
                offset += Coord(float(double(rows) * double(manager->GetMaxRecordSize().mValue)));
            }
        } else if (type == LayoutPart::kFooter) {
            offset += TEMP_GetOffsetToFooterView();
        }
    }
    if (object.portalIndex < 0) return offset;
    const LayoutObjectListIter objects = GetLayout().GetObjectList(true);
    const LayoutObjectList* list = objects.GetList();
    if (!list || !list->IsLoaded() || object.portalIndex >= list->GetCount()) return offset;
    const LayoutObject& portal = *list->GetObjPtr(object.portalIndex);
    if (portal.objType != LayoutObject::kPortal) return offset;
    Coord rowHeight;
    CoordRect frame;
    portal.CalcPortalFrame(false, 1, rowHeight, frame, Coord(GetScaleFactor()));
    long long first = portal.GetInitialRow() < 1 ? 1 : portal.GetInitialRow();
    Coord scroll = Coord::kZero;
    if (const IndexedCoord* settings = portal.GetScrollSettings()) {
        // The first visible row and that row's offset, as the active portal keeps them.
        float rowOffset = 0;
        static_assert(sizeof(float) == sizeof(uint32_t));
        std::memcpy(&rowOffset, &settings->mWords[0], sizeof(float));
        const long long index = (long long)(uint64_t(settings->mWords[1]) | (uint64_t(settings->mWords[2]) << 32));
        if (rowOffset == rowOffset) scroll = Coord(rowOffset);
        if (index > 0 && index < (1LL << 40)) first += index - 1;
    }
    if (portalRow > 0) return offset + Coord(scroll.mValue + rowHeight.mValue * float(portalRow - first));
    return offset + scroll;
}

int DataEntryView::FindOwningViewPartType(const LayoutObject& object) const {
    if (!(object.flags & kInFixedPart) || !ShouldDisplayAnyMultiRowViews()) return LayoutPart::kBody;
    switch (PartTypeOf(object, GetLayout())) {
    case LayoutPart::kHeader:
        if (ShouldDisplayMultiRowViewHeader()) return LayoutPart::kHeader;
        break;
    case LayoutPart::kFooter:
        if (ShouldDisplayMultiRowViewFooter()) return LayoutPart::kFooter;
        break;
    default: break;
    }
    return LayoutPart::kNoPart;
}

int DataEntryView::FindOwningViewPartType(short index) const {
    if (mViewStyle == kFormView) return LayoutPart::kBody;
    const LayoutObjectListIter objects = GetLayout().GetObjectList(true);
    const LayoutObjectList* list = objects.GetList();
    if (!list || !list->IsLoaded() || index < 0 || index >= list->GetCount()) return LayoutPart::kBody;
    return FindOwningViewPartType(*list->GetObjPtr(index));
}

}  // namespace Quarn
