// Table-view columns on a real file: the column under a position with its border
// margins, the sort marks of the columns, and sorting by tapping column headers, with the
// records' order read back from the found set.
#include <gtest/gtest.h>

#include <vector>

#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXUserModel/Drawing/tests/DrawDump.h"
#include "QXUserModel/tests/ListViewFixture.h"

namespace Quarn::UserModelTest {
namespace {

constexpr uint32_t kHeadersAndSorting = 0x100000 | 0x800000;

HBSerialKey<5> NoList() {
    HBSerialKey<5> key;
    key = KNull;
    return key;
}

class TableViewColumnsTest : public ListViewFiles {
protected:
    // Columns: a (10 to 110), b (110 to 210), the container (250 to 350), and a hidden
    // copy of b (350 to 450).
    void BuildTable(uint32_t flags) {
        FileSpec spec;
        spec.layoutFlags = {flags};
        spec.containerField = true;
        Build({{1, "pear", "x"}, {2, "apple", "y"}, {3, "fig", "x"}, {4, "kiwi", "y"}}, spec);
        ASSERT_FALSE(HasFatalFailure());
        QXLayout& layout = mWindow->GetLayout();
        layout.SetLoadTableLayout(true);
        LayoutObjectListIter objects = layout.GetObjectList(true);
        ASSERT_NE(objects.GetList(), nullptr);
        LayoutPartList& parts = Parts();
        ASSERT_TRUE(parts.AddPart(LayoutPart(LayoutPart::kHeader, Coord(30))));
        ASSERT_TRUE(parts.AddPart(LayoutPart(LayoutPart::kBody, Coord(20))));
        const DBFieldSpec container(mA.GetTableKey(), kPictureField, 1);
        const struct {
            const DBFieldSpec* field;
            float left, right;
            bool hidden;
        } columns[] = {{&mA, 10, 110, false}, {&mB, 110, 210, false}, {&container, 250, 350, false}, {&mB, 350, 450, true}};
        LayoutPart& body = *parts.GetPart(parts.mBodyIndex);
        for (const auto& column : columns) {
            LayoutObject object(LayoutObject::kField);
            object.mBoundsRect = CoordRect(Coord(column.left), Coord(40), Coord(column.right), Coord(58));
            object.SetFieldSpec(*column.field);
            object.SetNumOfReps(1);
            if (column.hidden) object.flags |= LayoutObject::kTableColumn | LayoutObject::kLineFromLeft;
            const short index = objects.GetList()->Add(object, nullptr);
            ASSERT_GE(index, 0);
            body.mPartObjects.mIndexes.push_back(index);
            mColumns.push_back(index);
        }
        ASSERT_TRUE(layout.HasTableLayout());
        ASSERT_EQ(int(mWindow->DataEntryView::SetViewStyle(DataEntryView::kTableView, true)), 0);
    }

    std::vector<uint64_t> Shown() {
        std::vector<uint64_t> ids;
        std::unique_ptr<DBCursor> cursor = Model().GetCursor()->MakeCursor();
        for (bool on = cursor->Reset(); on; on = cursor->GetNext()) ids.push_back(cursor->GetRowKey().GetSerialKeyValue());
        return ids;
    }

    LayoutObject& Column(int i) { return *mWindow->GetLayout().GetObjectList(false).GetList()->GetObjPtr(mColumns[size_t(i)]); }

    std::vector<short> mColumns;
};

TEST_F(TableViewColumnsTest, FindsTheColumnUnderAPositionWithItsBorders) {
    BuildTable(kHeadersAndSorting);
    ASSERT_FALSE(HasFatalFailure());
    const struct {
        float x;
        bool askEdge;
        int column;  // index into the columns, -1 none
        bool edge;
    } cases[] = {
        {113, true, 0, true},    // just right of b's left border: the border is a's
        {113, false, 1, false},  // without the flag the position's own column
        {207, true, 1, true},    // just left of b's right border
        {150, true, 1, false},
        {12, true, 0, false},    // a's left border has no column before it
        {230, true, -1, false},  // the gap between b and the container
        {253, true, 1, true},    // the previous visible column across the gap
        {400, true, -1, false},  // a hidden column
        {9.5f, false, -1, false},
    };
    for (const auto& c : cases) {
        bool edge = !c.edge;
        const short found = mWindow->FindTableViewColumn(Coord(c.x), c.askEdge ? &edge : nullptr);
        EXPECT_EQ(found, c.column < 0 ? short(-1) : mColumns[size_t(c.column)]) << c.x;
        if (c.askEdge) {
            EXPECT_EQ(edge, c.edge) << c.x;
        }
    }
    EXPECT_TRUE(mWindow->ShouldDisplayTableViewColumnHeaders());
}

TEST_F(TableViewColumnsTest, TappingAColumnSortsAscendingThenDescendingThenNot) {
    BuildTable(kHeadersAndSorting);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<uint64_t> unsorted = Shown();
    struct Step {
        std::vector<uint64_t> order;
        uint16_t marks;
        bool selected;
    } const steps[] = {{{2, 3, 4, 1}, 0x08, true}, {{1, 4, 3, 2}, 0x10, true}};
    for (const Step& step : steps) {
        ASSERT_EQ(int(mWindow->SortByTableViewColumn(mColumns[0], DataEntryView::kSortReplace)), 0);
        EXPECT_EQ(Shown(), step.order);
        mWindow->MarkTableViewColumnsBySortOrder();
        EXPECT_EQ(Column(0).volatileFlags & 0x18, step.marks);
        EXPECT_EQ((Column(0).flags & LayoutObject::kSelected) != 0, step.selected);
        EXPECT_EQ(Column(1).volatileFlags & 0x18, 0);
    }
    // The third tap takes the field out of the order.
    EXPECT_EQ(int(mWindow->SortByTableViewColumn(mColumns[0], DataEntryView::kSortReplace)), 0);
    const DBRowSet* set = Model().GetRowSet();
    ASSERT_NE(set, nullptr);
    EXPECT_TRUE(!set->IsSorted() || set->GetSortSpec().mVector.empty());
    EXPECT_EQ(Shown(), unsorted);

    // A second column with action 0 joins the order after the first.
    ASSERT_EQ(int(mWindow->SortByTableViewColumn(mColumns[1], DataEntryView::kSortReplace)), 0);
    ASSERT_EQ(int(mWindow->SortByTableViewColumn(mColumns[0], DataEntryView::kSortAddSelected)), 0);
    EXPECT_EQ(Shown(), (std::vector<uint64_t>{3, 1, 2, 4}));
    mWindow->MarkTableViewColumnsBySortOrder();
    EXPECT_EQ(Column(0).volatileFlags & 0x18, 0x08);
    EXPECT_EQ(Column(1).volatileFlags & 0x18, 0x08);
    // The hidden copy of b is marked but never selected.
    EXPECT_EQ(Column(3).volatileFlags & 0x18, 0x08);
    EXPECT_EQ(Column(3).flags & LayoutObject::kSelected, 0u);
}

TEST_F(TableViewColumnsTest, DrawnRowsShowTheSortedOrderAndTheColumnsMarks) {
    BuildTable(kHeadersAndSorting);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(int(mWindow->SortByTableViewColumn(mColumns[0], DataEntryView::kSortReplace)), 0);
    ASSERT_EQ(int(mWindow->SortByTableViewColumn(mColumns[0], DataEntryView::kSortReplace)), 0);
    mWindow->MarkTableViewColumnsBySortOrder();
    LVPartInstanceManager& manager = Manager();
    manager.RebuildPartIndexMap();
    manager.RebuildPartInstanceList(RowAt(1), Coord(1000), true);
    DrawDump::ExpectGolden("table_view", DrawDump::WalkInstances(*mWindow, manager.GetPartInstances(), 0));
}

TEST_F(TableViewColumnsTest, ColumnSortsRefusedOutsideBrowseMode) {
    BuildTable(kHeadersAndSorting);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<uint64_t> before = Shown();
    mWindow->SetUserModeQuietly(QXWindowModel::kFindMode);
    EXPECT_EQ(int(mWindow->SortByTableViewColumn(mColumns[0], DataEntryView::kSortReplace)), 3);
    mWindow->SetUserModeQuietly(QXWindowModel::kBrowseMode);
    EXPECT_EQ(int(mWindow->SortByTableViewColumn(short(999), DataEntryView::kSortReplace)), 3);
    EXPECT_EQ(int(mWindow->SortByTableViewColumn(short(-1), DataEntryView::kSortReplace)), 3);
    EXPECT_EQ(Shown(), before);
}

TEST_F(TableViewColumnsTest, ColumnSortsRefusedWithoutTheLayoutFlag) {
    BuildTable(0x100000);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<uint64_t> before = Shown();
    EXPECT_EQ(int(mWindow->SortByTableViewColumn(mColumns[0], DataEntryView::kSortReplace)), 3);
    EXPECT_EQ(Shown(), before);
    // Sorted columns are marked but not selected.
    LayoutObjectList& list = *mWindow->GetLayout().GetObjectList(false).GetList();
    list.Select(Column(0));
    DBSortSpec order;
    ASSERT_EQ(int(mWindow->SortBySelectedFields(order, 0, DataEntryView::kSortReplace, NoList())), 0);
    mWindow->MarkTableViewColumnsBySortOrder();
    EXPECT_EQ(Column(0).volatileFlags & 0x18, 0x08);
    EXPECT_EQ(Column(0).flags & LayoutObject::kSelected, 0u);
}

TEST_F(TableViewColumnsTest, SelectedFieldsEditTheOrder) {
    BuildTable(kHeadersAndSorting);
    ASSERT_FALSE(HasFatalFailure());
    LayoutObjectList& list = *mWindow->GetLayout().GetObjectList(false).GetList();
    // A container never joins the order: nothing to sort by, nothing sorted.
    list.ClearSelection();
    list.Select(Column(2));
    DBSortSpec order;
    const int changes = mWindow->mRowSetChanges;
    EXPECT_EQ(int(mWindow->SortBySelectedFields(order, 0, DataEntryView::kSortReplace, NoList())), 0);
    EXPECT_TRUE(order.mVector.empty());
    EXPECT_EQ(mWindow->mRowSetChanges, changes);

    // Sorted by b then a; adding the same fields again changes nothing and sorts nothing.
    list.Select(Column(1));
    list.Select(Column(0));
    EXPECT_EQ(int(mWindow->SortBySelectedFields(order, 1, DataEntryView::kSortAddSelected, NoList())), 0);
    ASSERT_EQ(order.mVector.size(), 2u);
    EXPECT_TRUE(order.mVector[0].mFieldSpec == mA);
    EXPECT_TRUE(order.mVector[0].IsDescending());
    EXPECT_EQ(Shown(), (std::vector<uint64_t>{1, 4, 3, 2}));
    const int sorted = mWindow->mRowSetChanges;
    const DBSortSpec same = order;
    EXPECT_EQ(int(mWindow->SortBySelectedFields(order, 0, DataEntryView::kSortAddSelected, NoList())), 0);
    EXPECT_TRUE(order == same);
    EXPECT_EQ(mWindow->mRowSetChanges, sorted);

    // Rebuilding from b alone keeps b's entry and its direction.
    list.ClearSelection();
    list.Select(Column(1));
    DBSortSpec rebuilt = order;
    EXPECT_EQ(int(mWindow->SortBySelectedFields(rebuilt, 0, DataEntryView::kSortRebuild, NoList())), 0);
    ASSERT_EQ(rebuilt.mVector.size(), 1u);
    EXPECT_TRUE(rebuilt.mVector[0].mFieldSpec == mB);
    EXPECT_TRUE(rebuilt.mVector[0].IsDescending());
}

}  // namespace
}  // namespace Quarn::UserModelTest
