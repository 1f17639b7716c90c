// The part instances of a list view on a real file: the found set sorted by two text
// fields with sub-summary parts by either field, compared with the bands built from
// std::stable_sort groups of the same records, forward and backward, whole and in
// pieces; offsets that map back to their records; and the edge cases of the fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Drawing/LVPartInstanceManager.h"
#include "QXUserModel/tests/ListViewFixture.h"

namespace Quarn::UserModelTest {
namespace {

class LVPartInstanceTest : public ListViewFiles {};

TEST_F(LVPartInstanceTest, ThreeUnsortedRecordsFillPastTheBudgetToTheTrailingGrandSummary) {
    Build({{1, "x", "y"}, {2, "x", "y"}, {3, "x", "y"}});
    SetParts({false, false, false, false, false, true});
    Parts().ResizePart(Parts().mBodyIndex, Coord(50), false, false);
    LVPartInstanceManager& manager = Manager();
    manager.RebuildPartIndexMap();
    EXPECT_EQ(manager.GetMaxRecordSize(), Coord(50));
    // Empty lists answer the set's ends.
    EXPECT_EQ(manager.GetTopRow().mKey, DBRow::MakeKey(KBegin));
    EXPECT_EQ(manager.GetBottomRow().mKey, DBRow::MakeKey(KEnd));
    manager.RebuildPartInstanceList(RowAt(1), Coord(120), true);
    EXPECT_EQ(Bands(manager.GetPartInstances()),
              (std::vector<Band>{{4, 1}, {4, 2}, {4, 3}, {LayoutPart::kTrailingGrandSummary, 3}}));
    EXPECT_EQ(manager.GetListHeight(), Coord(3 * 50 + 13));
    EXPECT_EQ(manager.GetTopRow().mOffset, 1);
    EXPECT_EQ(manager.GetBottomRow().mOffset, 3);

    // A record not shown: false and the list's height (the trailing grand summary adds none).
    Coord offset;
    EXPECT_FALSE(manager.FindOffsetFromRowKey(HBSerialKey<9>(99), offset, nullptr, false));
    EXPECT_EQ(offset, Coord(150));
    EXPECT_TRUE(manager.FindOffsetFromRowKey(HBSerialKey<9>(2), offset, nullptr, true));
    EXPECT_EQ(offset, Coord(100));

    // A list of the caller's own never takes grand summaries.
    LVPartInstanceList own;
    EXPECT_EQ(manager.AddPartInstances(own, RowAt(1), Coord(1000), true, true), Coord(150));
    EXPECT_EQ(Bands(own), (std::vector<Band>{{4, 1}, {4, 2}, {4, 3}}));
    LVPartInstanceManager::ClearPartInstanceList(own);
    EXPECT_TRUE(own.empty());
}

TEST_F(LVPartInstanceTest, SubSummaryByAFieldNotSortedOnGetsNoInstances) {
    Build({{1, "b", "q"}, {2, "a", "q"}, {3, "b", "p"}});
    SortByBoth();
    const DBFieldSpec unsortedField(mA.GetTableKey(), HBSerialKey<5>(2), 1);
    SetParts({true, true, true, true, true, true}, &unsortedField);
    LVPartInstanceManager& manager = Manager();
    manager.RebuildPartIndexMap();
    EXPECT_EQ(manager.GetLowestSummaryLevel(), 1);
    EXPECT_EQ(manager.GetSummaryHeight(), Coord(5 + 3));
    EXPECT_EQ(manager.GetMaxRecordSize(), Coord(10 + 5 + 3));
    manager.RebuildPartInstanceList(RowAt(1), Coord(10000), true);
    PartChoice onlyB{true, false, true, true, false, true};
    EXPECT_EQ(Bands(manager.GetPartInstances()), Expected(onlyB, true)) << Show(Bands(manager.GetPartInstances()));
}

TEST_F(LVPartInstanceTest, EmptyFoundSetShowsTheGrandSummaries) {
    Build({{1, "a", "b"}});
    SetParts({true, false, false, false, false, true});
    bool stay = false;
    ASSERT_EQ(int(Model().SetCurrentRow(1, stay, false)), 0);
    ASSERT_EQ(int(Model().OmitRecords(false, 1)), 0);
    LVPartInstanceManager& manager = Manager();
    manager.RebuildPartIndexMap();
    manager.RebuildPartInstanceList(DBRow(DBRow::MakeKey(KBegin), 0), Coord(500), true);
    const LayoutPartListIter parts = mWindow->GetLayout().GetPartList();
    ASSERT_EQ(manager.GetPartInstances().size(), 2u);
    EXPECT_EQ(manager.GetPartInstances()[0]->GetType(parts), LayoutPart::kLeadingGrandSummary);
    EXPECT_EQ(manager.GetPartInstances()[1]->GetType(parts), LayoutPart::kTrailingGrandSummary);
    Coord offset;
    EXPECT_TRUE(manager.IsRowNearby(*Model().GetCursor(), offset, nullptr));
    EXPECT_EQ(offset, Coord(20));
}

// Random records and random sub-summary parts: the fill equals the nested groups of the
// sorted records, forward and backward, whole or piece by piece, and every record's body
// offset maps back to the record.
TEST_F(LVPartInstanceTest, FillsMatchTheGroupsOfTheSortedRecords) {
    const unsigned seed = 20261219;
    std::mt19937 random(seed);
    const char* const as[] = {"ant", "bee", "cat", "dog"};
    const char* const bs[] = {"elk", "fox", "gnu"};
    std::vector<Rec> records;
    for (uint64_t id = 1; id <= 40; ++id)
        records.push_back({id, as[random() % 4], bs[random() % 3]});
    Build(records);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        const bool sorted = round != 0;
        if (round == 1) SortByBoth();
        const PartChoice choice{bool(random() & 1), bool(random() & 1), bool(random() & 1),
                                bool(random() & 1), bool(random() & 1), bool(random() & 1)};
        SetParts(choice);
        LVPartInstanceManager& manager = Manager();
        manager.RebuildPartIndexMap();
        const std::vector<Band> expected = Expected(choice, sorted);
        const long long count = (long long)records.size();

        manager.RebuildPartInstanceList(RowAt(1), Coord(1e6f), true);
        ASSERT_EQ(Bands(manager.GetPartInstances()), expected) << Show(Bands(manager.GetPartInstances()));
        // Every record's body offset leads back to the record; row offsets count along.
        for (long long r = 1; r <= count; ++r) {
            const DBRow row = RowAt(r);
            Coord offset, delta;
            ASSERT_TRUE(manager.FindOffsetFromRowKey(row.mKey, offset, nullptr, false)) << r;
            DBRow found;
            ASSERT_TRUE(manager.FindRowFromOffset(Coord(offset.mValue + 0.5f), delta, found)) << r;
            EXPECT_EQ(found.mKey, row.mKey) << r;
            EXPECT_EQ(found.mOffset, r);
            EXPECT_TRUE(manager.IsPartOfRow(row.mKey, Parts().mBodyIndex));
        }

        // Backward from the last record: everything but the trailing grand summary.
        std::vector<Band> upward = expected;
        if (choice.trailingGrand) upward.pop_back();
        manager.RebuildPartInstanceList(RowAt(count), Coord(1e6f), false);
        ASSERT_EQ(Bands(manager.GetPartInstances()), upward) << Show(Bands(manager.GetPartInstances()));

        // Piece by piece from a random record: forward appends and backward prepends
        // build the same bands, each piece stopping between records.
        const long long start = 1 + (long long)(random() % uint64_t(count));
        const Coord piece(float(1 + random() % 40));
        manager.RebuildPartInstanceList(RowAt(start), piece, true);
        for (int guard = 0; guard < 1000 && manager.GetBottomRow().mOffset < count; ++guard) {
            LVPartInstanceList more;
            const Coord height = manager.AddPartInstances(more, manager.GetBottomRow(), piece, true, false);
            ASSERT_FALSE(more.empty());
            manager.AppendPartInstanceList(more, height, true);
        }
        for (int guard = 0; guard < 1000 && manager.GetTopRow().mOffset > 1; ++guard) {
            LVPartInstanceList more;
            const Coord height = manager.AddPartInstances(more, manager.GetTopRow(), piece, false, false);
            ASSERT_FALSE(more.empty());
            manager.AppendPartInstanceList(more, height, false);
        }
        // Lists of the caller's own take no grand summaries.
        std::vector<Band> bare;
        for (const Band& band : expected)
            if (band.type != LayoutPart::kLeadingGrandSummary && band.type != LayoutPart::kTrailingGrandSummary)
                bare.push_back(band);
        std::vector<Band> pieced;
        for (const Band& band : Bands(manager.GetPartInstances()))
            if (band.type != LayoutPart::kLeadingGrandSummary && band.type != LayoutPart::kTrailingGrandSummary)
                pieced.push_back(band);
        ASSERT_EQ(pieced, bare) << "start " << start << " piece " << piece.mValue;
    }
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

// Objects of a sub-summary are the current record's only where the record has the band,
// and objects are drawn at their record's instance offset.
TEST_F(LVPartInstanceTest, ObjectsInViewAndTheirOffsetsFollowTheInstances) {
    Build({{1, "a", "x"}, {2, "a", "y"}, {3, "b", "x"}});
    SortByBoth();
    SetParts({false, true, false, false, false, false});
    LVPartInstanceManager& manager = Manager();
    manager.RebuildPartIndexMap();
    manager.RebuildPartInstanceList(RowAt(1), Coord(1000), true);
    // Leading sub-summary by a (7 high) above the body (10 high).
    ASSERT_EQ(Bands(manager.GetPartInstances()), Expected({false, true, false, false, false, false}, true));
    const LayoutPartListIter parts = mWindow->GetLayout().GetPartList();
    const short summary = parts.FindPart(LayoutPart::kLeadingSubSummary);
    ASSERT_GE(summary, 0);
    LayoutObject inSummary(LayoutObject::kRectangle), inBody(LayoutObject::kRectangle);
    const float summaryTop = float(parts[summary].mDef.mTop), bodyTop = float(parts[Parts().mBodyIndex].mDef.mTop);
    inSummary.mBoundsRect = CoordRect(Coord(5), Coord(summaryTop + 1), Coord(50), Coord(summaryTop + 5));
    inBody.mBoundsRect = CoordRect(Coord(5), Coord(bodyTop + 2), Coord(50), Coord(bodyTop + 8));
    const struct {
        long long current;
        bool summaryShown;
        float bodyOffset;  // where the current record's body objects are drawn, less their part's top
    } cases[] = {{1, true, 7}, {2, false, 17}, {3, true, 34}};
    for (const auto& c : cases) {
        bool stay = false;
        ASSERT_EQ(int(Model().SetCurrentRow(c.current, stay, false)), 0);
        EXPECT_EQ(DataEntryView::ObjectInView(inSummary, mWindow->GetLayout(), mWindow, true, false, false, true),
                  c.summaryShown)
            << c.current;
        EXPECT_TRUE(DataEntryView::ObjectInView(inBody, mWindow->GetLayout(), mWindow, true, false, false, true));
        EXPECT_FALSE(DataEntryView::ObjectInView(inSummary, mWindow->GetLayout(), mWindow, true, false, true, true));
        EXPECT_EQ(mWindow->GetObjectOffset(inBody, *Model().GetCursor(), 0), Coord(c.bodyOffset - bodyTop))
            << c.current;
    }
}

}  // namespace
}  // namespace Quarn::UserModelTest
