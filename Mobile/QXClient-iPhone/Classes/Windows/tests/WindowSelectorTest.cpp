// The window selector's strip: which window each page shows, where a drag settles and how
// the pages fade away from the centre.
#include <gtest/gtest.h>

#include "Mobile/QXClient-iPhone/Classes/Windows/WindowSelector.h"

namespace Quarn {
namespace {

using namespace SelectorGeometry;

TEST(WindowSelectorGeometry, PagesShowTheOldestWindowFirstAndOpenOnTheFrontmost) {
    // Three windows, frontmost first: pages 0, 1 and 2 show the third, second and first.
    EXPECT_EQ(WindowIndexForPage(0, 3), 2);
    EXPECT_EQ(WindowIndexForPage(1, 3), 1);
    EXPECT_EQ(WindowIndexForPage(2, 3), 0);
    EXPECT_EQ(TopWindowPageIndex(3, false), 2);
    EXPECT_EQ(TopWindowPageIndex(3, true), 1);  // the frontmost waits for its animation
    EXPECT_EQ(TopWindowPageIndex(1, false), 0);
    EXPECT_LT(TopWindowPageIndex(0, false), 0);  // nothing to show
}

TEST(WindowSelectorGeometry, ADragForwardMovesOnAtAQuarterAndBackAtOnce) {
    constexpr double w = WindowSelector::kPageWidth;
    struct Case {
        double offset;
        int initial, pages, page;
    } cases[] = {
        {1.30 * w, 1, 3, 2},  // 30 % forward
        {1.20 * w, 1, 3, 1},  // 20 %: not yet
        {1.25 * w, 1, 3, 2},  // exactly a quarter
        {1.90 * w, 2, 3, 1},  // 10 % back
        {2.00 * w, 2, 3, 2},  // not moved
        {2.60 * w, 2, 3, 2},  // past the last page
        {-0.3 * w, 0, 3, 0},  // before the first
        {0.4 * w, 0, 1, 0},   // one window: back to its page
    };
    for (const Case& c : cases) EXPECT_EQ(SnapPage(c.offset, w, c.initial, c.pages), c.page) << c.offset / w;
}

TEST(WindowSelectorGeometry, ButtonsFadeOverTheLast200PointsAndPicturesKeepAQuarter) {
    const double table[][3] = {{0, 1, 1}, {50, 0.75, 0.75}, {-50, 0.75, 0.75}, {150, 0.25, 0.25},
                               {180, 0.1, 0.25}, {200, 0, 0.25}, {400, 0, 0.25}};
    for (const auto& row : table) {
        EXPECT_DOUBLE_EQ(ButtonAlpha(row[0]), row[1]) << row[0];
        EXPECT_DOUBLE_EQ(PictureAlpha(row[0]), row[2]) << row[0];
    }
}

}  // namespace
}  // namespace Quarn
