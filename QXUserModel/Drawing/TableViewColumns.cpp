// Table-view columns: the field objects of the body part, in the part's order, under a
// band of column headers. Finding the column under a position, marking the columns by
// the found set's sort order, and sorting when a column header is tapped.
#include <algorithm>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/DataEntry/DataEntryView.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXWindowModel.h"

namespace Quarn {

namespace {

// Layout flags: the table view shows column headers; tapping a column sorts by it.
constexpr uint32_t kShowsColumnHeaders = 0x100000;
// The same bit decides whether marking the columns also selects the sorted ones.
constexpr uint32_t kColumnsSort = 0x800000;
// The column marks of an object's volatile flags.
constexpr uint16_t kSortedAscending = 0x08;
constexpr uint16_t kSortedDescending = 0x10;
// Units either side of a column border that count as the border.
constexpr float kEdgeMargin = 6.0f;
// Field and data types that are never sorted on by a column.
constexpr int kSummaryFieldType = 3;
// SortBySelectedFields passes over an object whose field has either type, even when the object is
// selected.
constexpr int kContainerDataType = 6;

// Both flags are needed: kLineFromLeft on an object that is not a table column does not hide it.
bool IsHiddenColumn(const LayoutObject& object) {
    return (object.flags & LayoutObject::kTableColumn) && (object.flags & LayoutObject::kLineFromLeft);
}

// The body's column objects, in order, when the table layout is loaded.
std::vector<short> BodyColumns(const QXLayout& layout, LayoutObjectList*& list) {
    // A null list tells the caller that there is no table layout, no valid body part or no loaded
    // list, and columns is then empty. A non-null list can still come with no columns.
    std::vector<short> columns;
    list = nullptr;
    if (!layout.HasTableLayout()) return columns;
    const LayoutPartListIter parts = layout.GetPartList();
    const LayoutPartList* partList = parts.GetList();
    if (!partList || !parts.IsValidIndex(partList->mBodyIndex)) return columns;
    const LayoutObjectListIter objects = layout.GetObjectList(true);
    list = objects.GetList();
    if (!list || !list->IsLoaded()) {
        list = nullptr;
        return columns;
    }
    // Indexes outside the list are dropped here, which lets callers pass the rest to GetObjPtr
    // without a check of their own.
    for (short index : parts[partList->mBodyIndex].mPartObjects.mIndexes)
        if (index >= 0 && index < list->GetCount()) columns.push_back(index);
    return columns;
}

}  // namespace

bool DataEntryView::ShouldDisplayTableViewColumnHeaders() const {
    return mViewStyle == kTableView && (GetLayout().GetLayoutDef().mFlags & kShowsColumnHeaders) &&
           ShouldDisplayAnyMultiRowViews();
}

// Returns the object's index in the layout's list, not its place among the columns, or -1 when x
// is in no visible column. With visible columns at 0-100 and 100-200, x 96 gives the first column
// on its edge, x 103 also gives the first on its edge, and x 150 gives the second. When onEdge is
// null the border is ignored and x 103 gives the second.
short DataEntryView::FindTableViewColumn(const Coord& x, bool* onEdge) const {
    if (onEdge) *onEdge = false;
    LayoutObjectList* list = nullptr;
    const std::vector<short> columns = BodyColumns(GetLayout(), list);
    short previous = -1;
    for (short index : columns) {
        const LayoutObject& object = *list->GetObjPtr(index);
        // Skipping before previous is updated makes a border belong to the nearest visible column
        // on its left, whatever hidden columns lie between.
        if (IsHiddenColumn(object)) continue;
        const CoordRect& rect = object.GetRect();
        const float left = rect.Left().mValue, right = left + rect.mWidthHeight.mWidth.mValue;
        if (left <= x.mValue && x.mValue < right) {
            if (onEdge) {
                // A border is owned by the column that ends there, so a hit just right of it
                // reports the column before. The first visible column has none before it, and its
                // left margin counts as plain column.
                if (x.mValue - left < kEdgeMargin && previous >= 0) {
                    *onEdge = true;
                    return previous;
                }
                if (right - x.mValue < kEdgeMargin) *onEdge = true;
            }
            return index;
        }
        previous = index;
    }
    return -1;
}

void DataEntryView::MarkTableViewColumnsBySortOrder() {
    LayoutObjectList* list = nullptr;
    const std::vector<short> columns = BodyColumns(GetLayout(), list);
    if (!list) return;
    // The selection is rebuilt from the sort order, so it is emptied even when the set turns out
    // to be unsorted.
    list->ClearSelection();
    const auto* window = dynamic_cast<const QXWindowModel*>(this);
    const DBRowSet* set = window ? window->GetDataEntryModel().GetRowSet() : nullptr;
    const bool sorted = set && set->IsSorted() && set->GetRowOrder() != DBRowSet::kUnsorted;
    const bool select = GetLayout().GetLayoutDef().mFlags & kColumnsSort;
    for (short index : columns) {
        LayoutObject& object = *list->GetObjPtr(index);
        if (object.objType != LayoutObject::kField) continue;
        // The old marks go before the test for a sort, otherwise the arrows of an earlier sort
        // would stay once the set is unsorted.
        object.volatileFlags = uint16_t(object.volatileFlags & ~(kSortedAscending | kSortedDescending));
        if (!sorted) continue;
        const DBSortSpec& order = set->GetSortSpec();
        const uint16_t level = order.FindEntryLevel(object.GetFieldSpec());
        // Level 0 means the field is not in the order. Both bounds keep the index below inside the
        // vector: of three entries, level 3 reads index 0 and level 1 reads index 2.
        if (level == 0 || level > order.mVector.size()) continue;
        // A hidden column still receives its direction mark but is never selected here, so it does
        // not enter a sort built from the selection.
        if (select && !IsHiddenColumn(object)) list->Select(object);
        // Level N is the first entry, level 1 the last.
        const DBSortSpec::Entry& entry = order.mVector[order.mVector.size() - level];
        object.volatileFlags |= entry.IsDescending() ? kSortedDescending : kSortedAscending;
    }
}

DBError DataEntryView::SortByTableViewColumn(short column, SortSpecEditAction action) {
    auto* window = dynamic_cast<QXWindowModel*>(this);
    if (!window || window->GetUserMode() != QXWindowModel::kBrowseMode || !GetLayout().HasTableLayout() ||
        !(GetLayout().GetLayoutDef().mFlags & kColumnsSort))
        return DBError(3);
    const LayoutObjectListIter objects = GetLayout().GetObjectList(true);
    LayoutObjectList* list = objects.GetList();
    if (!list || !list->IsLoaded() || column < 0 || column >= list->GetCount()) return DBError(3);
    const DBRowSet* set = window->GetDataEntryModel().GetRowSet();
    DBSortSpec order;
    // An unsorted set leaves the order empty, so the sort starts afresh from the tapped column.
    if (set && set->IsSorted()) order = set->GetSortSpec();
    LayoutObject& object = *list->GetObjPtr(column);
    const DBFieldSpec field = object.GetFieldSpec();
    // When the toggle succeeds the changed order is sorted at once, and neither action nor the
    // selection plays a part.
    if (order.ToggleEntryOrder(field, true)) return window->GetDataEntryModel().SortRecords(false, &order);
    // Other actions keep the selection, so columns selected by earlier marking are gathered along
    // with the tapped one.
    if (action == kSortReplace) list->ClearSelection();
    list->Select(object);
    HBSerialKey<5> valueList = object.GetValueListKey();
    // The field's value list is passed on as a sort order only if it is a custom list; any other
    // kind is reset to null.
    if (valueList != KNull) {
        const DBValueList values(window->GetFileUser(), valueList);
        if (!values.IsCustomList()) valueList = KNull;
    }
    return SortBySelectedFields(order, DBSortSpec::kAscending, action, valueList);
}

// Rebuilds order in place from the selected field objects, taken in list order, which sets their
// sort priority. kSortReplace gives each the new direction, kSortRebuild keeps the old entries of
// fields already sorted, and kSortAddSelected leaves the order as it is and appends missing
// fields.
DBError DataEntryView::SortBySelectedFields(DBSortSpec& order, int newOrder, SortSpecEditAction action,
                                            const HBSerialKey<5>& valueList) {
    auto* window = dynamic_cast<QXWindowModel*>(this);
    if (!window) return DBError(3);
    // Copied before the clear, because the old entries are still looked up, reused and compared
    // below.
    const DBSortSpec old = order;
    if (action != kSortAddSelected) order.mVector.clear();
    // When adding, the growing order itself is searched, so a field shown by two selected objects
    // is appended once.
    const DBSortSpec& searched = action == kSortAddSelected ? order : old;
    const LayoutObjectListIter objects = GetLayout().GetObjectList(true);
    LayoutObjectList* list = objects.GetList();
    if (list && list->IsLoaded()) {
        for (short i = 0; i < list->GetCount(); ++i) {
            const LayoutObject& object = *list->GetObjPtr(i);
            if (!(object.flags & LayoutObject::kSelected) || object.objType != LayoutObject::kField) continue;
            const DBFieldSpec spec = object.GetFieldSpec();
            const DBField field(window->GetFileUser(), spec);
            if (int(field.GetFieldType()) == kSummaryFieldType || int(field.GetDataType()) == kContainerDataType)
                continue;
            const uint16_t level = searched.FindEntryLevel(spec);
            if (level == 0 || action == kSortReplace) {
                order.mVector.emplace_back(DBSortSpec::SortOrder(newOrder & 1), spec, valueList,
                                           DBFieldSpec(),
                                           Locale::Type(0));
            } else if (action == kSortRebuild && level <= old.mVector.size()) {
                // The whole old entry is copied, which preserves its direction and value list.
                order.mVector.push_back(old.mVector[old.mVector.size() - level]);
            }
        }
    }
    const DBRowSet* set = window->GetDataEntryModel().GetRowSet();
    const bool wholly = set && set->GetRowOrder() == DBRowSet::kSorted;
    // An empty result leaves the present sort alone. An unchanged order is skipped only if the
    // rows are in kSorted state; otherwise it is sorted again.
    if (order.mVector.empty() || (order == old && wholly)) return DBError(0);
    return window->GetDataEntryModel().SortRecords(false, &order);
}

}  // namespace Quarn
