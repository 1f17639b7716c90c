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
