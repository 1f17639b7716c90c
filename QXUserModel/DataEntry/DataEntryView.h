#pragma once
// The view of a window: its layout, view style and zoom factor, and the notification
// hooks through which the records it shows tell it what changed. Every view is a window.

#include <cstdint>
#include <memory>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBData;
class DBField;
class DBFieldSpec;
class DBSortSpec;
struct CoordRect;
class DBRidList;
class DBRidListIter;
class DBRowSet;
class DBCursor;
class LayoutObject;
class LVPartInstanceManager;
class QXFileUser;
class QXLayout;
class ReplaceSettings;
struct Coord;
struct CoordPoint;
class LayoutObjectListIter;
struct ViewTargetDescriptor;

class DataEntryView {
public:
    enum ViewStyle : int { kFormView = 0, kListView = 1, kTableView = 2 };

    DataEntryView(const QXFileUser& fileUser, const HBAbstractKey& layout);
    // A copy of the source's view on another layout.
    DataEntryView(const DataEntryView& source, const HBAbstractKey& layout);
    DataEntryView& operator=(const DataEntryView&) = delete;
    virtual ~DataEntryView();

    const HBSerialKey<7>& GetLayoutKey() const { return mLayoutKey; }
    // The layout shown; one object, given each new key.
    QXLayout& GetLayout() const { return *mLayout; }
    ViewStyle GetViewStyle() const { return mViewStyle; }
    // Stores the style; unless forced, a style the layout does not offer falls back to one
    // it does (form to list, list to table or form, table to list or form).
    DBError SetViewStyle(ViewStyle style, bool force);

    // ---- what the view shows ----
    virtual bool ShouldDisplayAnyMultiRowViews() const;
    virtual bool ShouldDisplayMultiRowViewHeader() const;
    virtual bool ShouldDisplayMultiRowViewFooter() const;
    // The shown part of the scrolling records area; the shell knows it (none here).
    virtual CoordRect GetScrollableViewBounds() const;
    virtual float GetScaleFactor() const { return mScaleFactor; }
    virtual void SetScaleFactor(float factor) { RetainScaleFactor(factor); }

    // ---- questions the data-entry operations ask; the defaults go on unasked ----
    // What the order chosen is for: sorting, unsorting; any other keeps it unsorted.
    enum SortAction : int { kSortNone = 0, kUnsort = 1 };
    // Engine errors of a find that found nothing, and what a query result becomes.
    enum : int { kNoRequests = 400, kNothingFound = 401, kNoneMatch = 508, kQueryResult = 16 };
    virtual void ConfirmQueryResult(DBError& error);
    virtual bool SpecifySortSpec(DBSortSpec&, SortAction&) { return true; }
    virtual bool SpecifyOmitCount(long long&) { return true; }
    virtual bool ConfirmRelookup(DBField&) { return true; }
    // The replace dialog: may change every setting; the value is the current record's.
    // Without a dialog of its own the view answers 3.
    virtual DBError SpecifyReplace(ReplaceSettings&, DBData&, const DBField&) { return 3; }
    virtual void SetBulkError(DBError&, const unistring&, const unistring&) {}
    virtual void OnPortalRowDuplicate(long long) {}

    // ---- where objects are shown ----
    // Whether an object is in view for the current record: view is the DataEntryView or
    // null (the layout's default style then); the flags are with-records, record-area
    // only, no sub-summaries and current row only.
    static bool ObjectInView(const LayoutObject& object, const QXLayout& layout, const void* view, bool withRecords,
                             bool recordAreaOnly, bool noSubSummaries, bool currentRowOnly);
    // The vertical offset at which the object is drawn for a record and portal row.
    Coord GetObjectOffset(const LayoutObject& object, const DBCursor& record, long long portalRow) const;
    // The part type an object is drawn in: the body, or a header or footer shown beside
    // a list (9: none).
    int FindOwningViewPartType(const LayoutObject& object) const;
    int FindOwningViewPartType(short index) const;

    // ---- hit testing: what lies under a point of a part view ----
    // The point (in the touched part view's coordinates; it becomes layout coordinates),
    // the part type of the view (4: the records area of a list), whether buttons may be
    // targets, and whether any object hit is one.
    ViewTargetDescriptor FindHitTestTarget(CoordPoint& point, int partType, bool buttons, bool anyObject) const;
    void HitTestRecords(ViewTargetDescriptor& target, CoordPoint& point, int partType) const;
    // Tests the objects of a portal (-1: those outside portals) from the front-most.
    void HitTestObjectList(ViewTargetDescriptor& target, CoordPoint point, bool buttons, bool anyObject,
                           short portal) const;
    bool HitTestFieldObject(ViewTargetDescriptor& target, const CoordPoint& point, const LayoutObject* field,
                            const LayoutObjectListIter& objects, short index, bool anyObject) const;
    void HitTestPortalObject(ViewTargetDescriptor& target, CoordPoint& point, const LayoutObject& portal, short index,
                             bool buttons, bool anyObject) const;
    // The hot spot of the chart a target names at a point in layout coordinates, asked of
    // the chart's instance for the target's record (0 without one).
    short ChartHotSpot(const ViewTargetDescriptor& target, const CoordPoint& point) const;
    // The shell's hooks: which part view a point lies in, and where the footer view starts.
    virtual void TEMP_DetermineViewPartByPoint(const CoordPoint&, ViewTargetDescriptor&) const {}
    virtual Coord TEMP_GetOffsetToFooterView() const;

    // ---- part instances of list and table views ----
    // The view's manager, made on first use; null in form view (a manager made before
    // goes then).
    LVPartInstanceManager* GetPartInstanceManager() const;
    virtual LVPartInstanceManager* CreatePartInstanceManager() const;

    // ---- table-view columns: the fields of the body under a band of headers ----
    // What a column sort does with the selected fields: appends those not yet sorted on,
    // replaces the order by them, or rebuilds it from them keeping the entries of those
    // already sorted on.
    enum SortSpecEditAction : int { kSortAddSelected = 0, kSortReplace = 1, kSortRebuild = 2 };
    virtual bool ShouldDisplayTableViewColumnHeaders() const;
    // The object index of the column under a position in layout coordinates (-1 none);
    // onEdge, when given, tells whether the position lies at a column border, where the
    // border belongs to the column on its left.
    short FindTableViewColumn(const Coord& x, bool* onEdge) const;
    // Marks each column's field ascending or descending by the found set's order and, when
    // columns sort, selects the sorted ones.
    void MarkTableViewColumnsBySortOrder();
    // The tap on a column header: an unsorted column joins the order (by the action), a
    // sorted one turns descending, a descending one leaves it. 3 when columns cannot sort.
    DBError SortByTableViewColumn(short column, SortSpecEditAction action);
    // Edits the order by the selected field objects (newOrder: bit 0 descending, for new
    // entries) and sorts by it when it changed or the set is not wholly sorted.
    DBError SortBySelectedFields(DBSortSpec& order, int newOrder, SortSpecEditAction action,
                                 const HBSerialKey<5>& valueList);

    virtual void RetainScaleFactor(float factor) { mScaleFactor = factor; }
    virtual void OnDataChange(unsigned long kind, const HBSerialKey<5>& occurrence, const HBSerialKey<9>* rid,
                              const DBFieldSpec* spec) = 0;
    virtual void OnDataChange(unsigned long kind, const HBSerialKey<5>& occurrence, const DBRidList& rids,
                              DBRidListIter& iter, const DBFieldSpec* spec) = 0;
    virtual void OnLayoutChange(bool) {}
    virtual void OnRowCountChange(DBRowSet*) {}
    virtual void OnRowSetChange(DBRowSet*, bool, bool) {}
    virtual void OnRowSelectionChange(bool, bool) {}
    virtual void OnRowStateChange() {}
    virtual void OnViewChange() {}

protected:
    std::unique_ptr<QXLayout> mLayout;
    HBSerialKey<7> mLayoutKey{std::in_place, 0};
    ViewStyle mViewStyle = kFormView;
    float mScaleFactor = 1.0f;

private:
    struct PartInstanceManagerDeleter {
        void operator()(LVPartInstanceManager* manager) const;
    };
    mutable std::unique_ptr<LVPartInstanceManager, PartInstanceManagerDeleter> mPartInstanceManager;
};

}  // namespace Quarn
