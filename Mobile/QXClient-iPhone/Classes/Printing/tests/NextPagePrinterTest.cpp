// Pages composed by the document print job on files made by the engine: the stored page
// part records (page, part kind, record, top) of summaries around sorted and unsorted
// records, page breaks, splits, columns, facing pages, the table view, the layout checks,
// the saved state with pause, resume and cancel, and random found sets whose pages must
// hold every record once, in order, inside the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintController.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintPageRenderer.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/tests/PrintFixture.h"
#include "Platform/Settings/UserDefaults.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Runtime/Task.h"

namespace Quarn::UserModelTest {
namespace {

using PT = LayoutPart;
constexpr int H = PT::kHeader, B = PT::kBody, F = PT::kFooter, LG = PT::kLeadingGrandSummary,
              TG = PT::kTrailingGrandSummary, LS = PT::kLeadingSubSummary, TS = PT::kTrailingSubSummary,
              FH = PT::kLeadingFixed, FF = PT::kTrailingFixed;

class PageComposerTest : public PrintFiles {};

TEST_F(PageComposerTest, SubSummariesFrameTheGroupsOfASortedFoundSet) {
    // Records A1, A2, B1 sorted by the first of two sort fields, summaries on that field.
    Build({{3, "B", "1"}, {1, "A", "1"}, {2, "A", "2"}});
    SortByBoth();
    Layout({{PT::kHeader, 20}, {PT::kLeadingGrandSummary, 15}, {PT::kLeadingSubSummary, 10, 0, 0, &mA},
            {PT::kBody, 30}, {PT::kTrailingSubSummary, 12, 0, 0, &mA}, {PT::kTrailingGrandSummary, 14},
            {PT::kFooter, 25}});
    const std::vector<Placed> pages = Compose(300, 400);
    ASSERT_EQ(mJob->mError.mErrorCode, 0);
    EXPECT_EQ(mJob->mLastPage, 1u);
    EXPECT_EQ(mJob->mMaxSlot, 1);
    EXPECT_EQ(Show(pages), "1:1:1@0 1:2:1@20 1:3:1@35 1:4:1@45 1:4:2@75 1:5:2@105 1:3:3@117 1:4:3@127 "
                           "1:5:3@157 1:6:3@169 1:7:3@375 ");
    // Each record number counts the bodies; the footer shows the last record placed.
    EXPECT_EQ(pages[3].rec.mRecordNumber, 1);
    EXPECT_EQ(pages[4].rec.mRecordNumber, 2);
    EXPECT_EQ(pages[7].rec.mRecordNumber, 3);
}

TEST_F(PageComposerTest, SubSummariesOnAFieldNotSortedOnAreLeftOut) {
    Build({{1, "A", "1"}, {2, "A", "2"}, {3, "B", "1"}});
    SortByA();
    // Sorted on a alone: the summaries by b have no slot and raise no deepest slot.
    Layout({{PT::kLeadingSubSummary, 10, 0, 0, &mB}, {PT::kBody, 30}, {PT::kTrailingSubSummary, 12, 0, 0, &mA}});
    const std::vector<Placed> pages = Compose(300, 400);
    EXPECT_EQ(mJob->mMaxSlot, 1);
    EXPECT_EQ(Show(pages, false), "1:4:1 1:4:2 1:5:2 1:4:3 1:5:3 1:-1:3 ");
}

TEST_F(PageComposerTest, AnUnsortedFoundSetPrintsNoSubSummary) {
    Build({{1, "A", "1"}, {2, "A", "2"}});
    Layout({{PT::kLeadingSubSummary, 10, 0, 0, &mA}, {PT::kBody, 30}, {PT::kTrailingSubSummary, 12, 0, 0, &mA}});
    EXPECT_EQ(Show(Compose(300, 400), false), "1:4:1 1:4:2 1:-1:2 ");
    EXPECT_EQ(mJob->mMaxSlot, 0);
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

std::vector<Rec> Records(int count) {
    std::vector<Rec> records;
    for (int i = 1; i <= count; ++i) records.push_back({uint64_t(i), std::string(1, char('a' + i % 3)), "x"});
    return records;
}

TEST_F(PageComposerTest, BreakAfterEveryThirdBodyPutsThreeOnEachPage) {
    Build(Records(7));
    Layout({{PT::kHeader, 20}, {PT::kBody, 30, 0x2, 3}, {PT::kFooter, 20}});
    EXPECT_EQ(Show(Compose(300, 400)), "1:1:1@0 1:4:1@20 1:4:2@50 1:4:3@80 1:7:3@380 "
                                       "2:1:4@0 2:4:4@20 2:4:5@50 2:4:6@80 2:7:6@380 "
                                       "3:1:7@0 3:4:7@20 3:7:7@380 ");
    EXPECT_EQ(mJob->mLastPage, 3u);
}

TEST_F(PageComposerTest, BreakBeforeAGroupStartsAPageNumberedOneAgain) {
    Build({{1, "A", "1"}, {2, "A", "2"}, {3, "B", "1"}, {4, "C", "1"}});
    SortByA();
    // The first group's part is at the body's top already: no empty page before it.
    Layout({{PT::kHeader, 20}, {PT::kLeadingSubSummary, 10, 0x1, 0, &mA}, {PT::kBody, 30}, {PT::kFooter, 20}});
    const std::vector<Placed> pages = Compose(300, 400);
    EXPECT_EQ(Show(pages), "1:1:1@0 1:3:1@20 1:4:1@30 1:4:2@60 1:7:2@380 2:1:3@0 2:3:3@20 2:4:3@30 2:7:3@380 "
                           "3:1:4@0 3:3:4@20 3:4:4@30 3:7:4@380 ");
    // Printed page numbers restart after each such page; physical ones count on.
    for (const Placed& p : pages) EXPECT_EQ(p.rec.mPageNumber, 1) << p.page;
}

TEST_F(PageComposerTest, PagesEndedOtherwiseCountTheirPrintedNumbersOn) {
    Build(Records(3));
    Layout({{PT::kBody, 30, 0x2, 1}});
    const std::vector<Placed> pages = Compose(300, 400);
    ASSERT_EQ(mJob->mLastPage, 3u);
    for (const Placed& p : pages) EXPECT_EQ(p.rec.mPageNumber, p.page);
}

TEST_F(PageComposerTest, APartThatMaySplitContinuesOnTheNextPageWithTheOverlap) {
    Build(Records(2));
    // Body area 160: the second body starts at 170 and has 10 points before the break.
    Layout({{PT::kHeader, 20}, {PT::kBody, 150, 0x40}, {PT::kFooter, 20}});
    EXPECT_EQ(Show(Compose(300, 200)), "1:1:1@0 1:4:1@20 1:4:2@170 1:7:2@180 2:1:2@0 2:4:2@20+10 2:7:2@180 ");
    // A box 5 points below the body's top crosses the break 6 points in: that much comes
    // again on the next page.
    AddBox(1, CoordRect(CoordPoint(10.0f, 25.0f), CoordSize(50.0f, 20.0f)));
    EXPECT_EQ(Show(Compose(300, 200)), "1:1:1@0 1:4:1@20 1:4:2@170 1:7:2@180 2:1:2@0 2:4:2@20+4 2:7:2@180 ");
}

TEST_F(PageComposerTest, APartThatMayNotSplitMovesToTheNextPageWhole) {
    Build(Records(2));
    Layout({{PT::kHeader, 20}, {PT::kBody, 150}, {PT::kFooter, 20}});
    EXPECT_EQ(Show(Compose(300, 200)), "1:1:1@0 1:4:1@20 1:7:1@180 2:1:2@0 2:4:2@20 2:7:2@180 ");
}

TEST_F(PageComposerTest, FirstPagePartsFrameOnlyTheFirstPage) {
    Build(Records(3));
    Layout({{PT::kLeadingFixed, 40}, {PT::kHeader, 20}, {PT::kBody, 30, 0x2, 1}, {PT::kFooter, 20},
            {PT::kTrailingFixed, 10}});
    EXPECT_EQ(Show(Compose(300, 400)), "1:0:1@0 1:4:1@40 1:8:1@390 2:1:2@0 2:4:2@20 2:7:2@380 "
                                       "3:1:3@0 3:4:3@20 3:7:3@380 ");
}

TEST_F(PageComposerTest, ThreeColumnsAcrossFirstFillRowsLeftToRight) {
    Build(Records(7));
    Layout({{PT::kHeader, 20}, {PT::kBody, 30}, {PT::kTrailingGrandSummary, 10}});
    SetLayoutDef([](QXLayout::LayoutDef& def) {
        def.mFlags |= 0x400;
        def.mColumnCount = 3;
        def.mColumnWidth = Coord(100.0f);
    });
    const std::vector<Placed> pages = Compose(320, 400);
    EXPECT_EQ(Show(pages), "1:1:1@0 1:4:1@20 1:4:2@20 1:4:3@20 1:4:4@50 1:4:5@50 1:4:6@50 1:4:7@80 1:6:7@110 "
                           "1:-1:7@120 ");
    const float lefts[] = {0, 100, 200, 0, 100, 200, 0};
    for (size_t i = 0; i < std::size(lefts); ++i) {
        EXPECT_EQ(pages[i + 1].rec.mRect.Left().mValue, lefts[i]) << i;
        EXPECT_EQ(pages[i + 1].rec.mRect.Width().mValue, 100.0f) << i;
    }
}

TEST_F(PageComposerTest, ColumnsDownFirstStartEachColumnUnderTheHeader) {
    Build(Records(5));
    Layout({{PT::kHeader, 20}, {PT::kBody, 30}});
    SetLayoutDef([](QXLayout::LayoutDef& def) {
        def.mFlags |= 0x400 | 0x100;
        def.mColumnCount = 2;
        def.mColumnWidth = Coord(100.0f);
    });
    // Body area 80: two bodies a column.
    const std::vector<Placed> pages = Compose(200, 100);
    EXPECT_EQ(Show(pages), "1:1:1@0 1:4:1@20 1:4:2@50 1:4:3@20 1:4:4@50 1:-1:4@80 2:1:5@0 2:4:5@20 2:-1:5@50 ");
    ASSERT_GT(pages.size(), 3u);
    EXPECT_EQ(pages[3].rec.mRect.Left().mValue, 100.0f);
}

TEST_F(PageComposerTest, FacingPagesMirrorTheFixedMargins) {
    Build(Records(3));
    Layout({{PT::kBody, 30, 0x2, 1}});
    Platform::Settings::UserDefaults store(FullName("Preferences"));
    QXPrintController::SetDefaultsStore(&store);
    {
        auto controller = QXPrintController::FindOrAlloc(*mWindow);
        controller->SetPaperSize(CoordSize(612.0f, 792.0f));
        // Margins left 36 and right 72 (the rectangle holds right - left as its width).
        SetLayoutDef([](QXLayout::LayoutDef& def) {
            def.mFlags |= 0x40 | 0x80;
            def.mFixedMargins = CoordRect(CoordPoint(36.0f, 36.0f), CoordSize(36.0f, 36.0f));
        });
        const std::vector<Placed> pages = Compose(504, 720);
        EXPECT_EQ(mJob->mLastPage, 3u);
        std::map<int, float> left;
        for (const Placed& p : pages) left.emplace(p.page, p.rec.mRect.Left().mValue);
        EXPECT_EQ(left[1], 0.0f);
        EXPECT_EQ(left[2], 72.0f);
        EXPECT_EQ(left[3], 36.0f);
        mJob.reset();
    }
    QXPrintController::SetDefaultsStore(nullptr);
}

TEST_F(PageComposerTest, TheTableViewLeavesOutPartsKeptOffIt) {
    Build(Records(2));
    // Through the window, so that its view cache keeps the style across the job's modes.
    ASSERT_EQ(int(mWindow->SetViewStyle(DataEntryView::kTableView, true)), 0);
    Layout({{PT::kHeader, 20, 0x800}, {PT::kBody, 30}, {PT::kFooter, 15}});
    EXPECT_EQ(Show(Compose(300, 400)), "1:4:1@0 1:4:2@30 1:7:2@385 ");
    EXPECT_EQ(mJob->Entry(-2, 0).mTop, Coord(0.0f));
    EXPECT_EQ(mJob->Entry(0, 0).mTop, Coord(30.0f));
}

TEST_F(PageComposerTest, LayoutsWithoutRoomForABodyFail) {
    Build(Records(2));
    Layout({{PT::kHeader, 20}, {PT::kBody, 30}, {PT::kFooter, 20}});
    struct Case {
        float height;
        int error;
    };
    // 18 points between header and footer are too few; 18.5 are enough.
    for (const Case& c : {Case{58.0f, 601}, Case{58.5f, 0}, Case{400.0f, 0}}) {
        Compose(300, c.height);
        EXPECT_EQ(mJob->mError.mErrorCode, c.error) << c.height;
        EXPECT_EQ((mWindow->GetPreviewFlags() & QXDocPrintJob::kPreviewFailed) != 0, c.error != 0) << c.height;
    }
    // Columns need a body that fits between header and footer.
    Layout({{PT::kHeader, 20}, {PT::kBody, 100}, {PT::kFooter, 20}});
    SetLayoutDef([](QXLayout::LayoutDef& def) {
        def.mFlags |= 0x400;
        def.mColumnCount = 2;
        def.mColumnWidth = Coord(100.0f);
    });
    Compose(300, 130);
    EXPECT_EQ(mJob->mError.mErrorCode, 602);
}

TEST_F(PageComposerTest, OneRecordRangesComposeTheCurrentRecordOnly) {
    Build(Records(4));
    Layout({{PT::kBody, 30}});
    bool stay = false;
    ASSERT_EQ(int(Model().SetCurrentRow(3, stay, false)), 0);
    const long params[] = {0, 0, 0x180000, 0x181000, 0x185000, 0x181800};
    for (uint16_t type : {2, 3, 4, 5}) {
        EXPECT_EQ(Show(Compose(300, 400, type), false), "1:4:3 1:-1:3 ") << type;
        long made = 0;
        QXDocPrintJob::SetDrawParams(made, type);
        EXPECT_EQ(made, params[type]) << type;
    }
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

TEST_F(PageComposerTest, TheRestOfASplitPartThatDiscardsItIsNotCarried) {
    Build(Records(3));
    Layout({{PT::kHeader, 20}, {PT::kBody, 150, 0x40 | 0x100}, {PT::kFooter, 20}});
    EXPECT_EQ(Show(Compose(300, 200)), "1:1:1@0 1:4:1@20 1:4:2@170 1:7:2@180 2:1:3@0 2:4:3@20 2:7:3@180 ");
}

TEST_F(PageComposerTest, APartThatMaySplitButMeetsNoRoomMovesWhole) {
    Build(Records(3));
    // The third body starts exactly at the body area's end: no empty piece stays there.
    Layout({{PT::kHeader, 20}, {PT::kBody, 50, 0x40}, {PT::kFooter, 20}});
    EXPECT_EQ(Show(Compose(300, 140)), "1:1:1@0 1:4:1@20 1:4:2@70 1:7:2@120 2:1:3@0 2:4:3@20 2:7:3@120 ");
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

TEST_F(PageComposerTest, AShrinkingBodyIsMeasuredForRecordsAndKeptWholeForABlankOne) {
    Build({{1, "a", ""}, {2, "b", "filled"}});
    // The body shrinks; its field of b slides up and takes the part with it when empty.
    Layout({{PT::kBody, 100, 0x80}});
    LayoutObjectList& objects = *mWindow->GetLayout().GetObjectList(false).GetList();
    LayoutObject field(LayoutObject::kField);
    field.SetFieldSpec(mB);
    field.SetNumOfReps(1);
    field.flags |= LayoutObject::kSlideUp | 0x40;
    field.mBoundsRect = CoordRect(CoordPoint(10.0f, 60.0f), CoordSize(200.0f, 40.0f));
    const short index = objects.Add(field, nullptr);
    ASSERT_GE(index, 0);
    Parts().GetPart(0)->mPartObjects.mIndexes.push_back(index);
    const std::vector<Placed> pages = Compose(300, 400);
    ASSERT_EQ(pages.size(), 3u) << Show(pages);
    // The empty record's body gives back all its field's room (40 points); the filled
    // one's field keeps its line of text and gives back only what is below it.
    const float second = pages[1].rec.mY.mValue, footer = pages[2].rec.mY.mValue;
    EXPECT_EQ(second, 60.0f) << Show(pages);
    EXPECT_GT(footer - second, 60.0f) << Show(pages);
    EXPECT_LT(footer - second, 100.0f) << Show(pages);
    EXPECT_TRUE(pages[0].rec.mShrinks);
    // A blank record is not measured: its body keeps its height.
    EXPECT_EQ(Show(Compose(300, 400, 3)), "1:4:1@0 1:-1:1@100 ");
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

TEST_F(PageComposerTest, AWindowPrintedFromFindModeComesBackWithARequestToTypeInto) {
    Build(Records(2));
    Layout({{PT::kBody, 30}});
    ASSERT_EQ(int(mWindow->EnterFindMode(true)), 0);
    ASSERT_EQ(mWindow->GetUserMode(), QXWindowModel::kFindMode);
    Compose(300, 400);
    EXPECT_EQ(mJob->mError.mErrorCode, 0);
    EXPECT_EQ(mWindow->GetUserMode(), QXWindowModel::kFindMode);
    ASSERT_NE(mWindow->GetRequestCursor(), nullptr);
    EXPECT_TRUE(mWindow->GetRequestCursor()->IsValidRowKey());
}

}  // namespace
}  // namespace Quarn::UserModelTest
