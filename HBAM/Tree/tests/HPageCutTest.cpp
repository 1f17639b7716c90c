#include "HBAM/Tree/HPageCut.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "HBAM/Pages/HPage.h"
#include "HBAM/Pages/tests/PageBuilder.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn {
namespace {

using PageTest::Builder;
using PageTest::TreeNode;

// The leaves of a page in page order.
std::vector<HSlotPos> LeafPlaces(const HPage& page) {
    std::vector<HSlotPos> out;
    if (page.mSlots.Count(1) == 0) return out;
    HSlotPos pos(1, 0), first, last;
    while (page.NumChildren(pos, first, last) > 0) pos = first;
    for (; !pos.IsNone() && out.size() <= HPage::kNodeAreaSize; pos = page.FindNextLeaf(pos)) out.push_back(pos);
    return out;
}

// Two copies agree when their slots, node areas, free bytes and disk forms do.
void ExpectSamePage(const HPage& a, const HPage& b, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(a.mSlots == b.mSlots);
    EXPECT_EQ(a.FreeBytes(), b.FreeBytes());
    EXPECT_EQ(std::memcmp(a.mNodes, b.mNodes, HPage::kNodeAreaSize), 0);
    std::vector<unsigned char> da(HPage::kPageSize), db(HPage::kPageSize);
    a.StoreToDisk(da.data());
    b.StoreToDisk(db.data());
    EXPECT_EQ(da, db);
}

// Random pages (wide levels of small entries, deep nesting, lists continued across both
// ends, node bytes scattered) cut after random leaves: the level-at-a-time copy makes the
// very halves, cut and disk bytes that the slot-by-slot copy makes.
TEST(HPageCut, WholeLevelCopiesMatchTheSlotBySlotCopy) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays)");
    std::mt19937 rng(seed);
    int compared = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        HPage source;
        int budget = 400 + int(rng() % 3600);
        std::vector<TreeNode> top = PageTest::RandomWideList(rng, 1, budget, rng() % 3 != 0, rng() % 3 != 0);
        Builder b(source);
        if (!PageTest::Lay(b, HSlotPos(0, 0), top)) continue;  // over-full: drawn again
        PageTest::Scatter(source, rng);
        const std::vector<HSlotPos> leaves = LeafPlaces(source);
        if (leaves.empty()) continue;
        for (int cut = 0; cut < 4; ++cut) {
            const HSlotPos split = leaves[rng() % leaves.size()];
            HPage slowLeft, slowRight, left, right;
            HPageCut slowCut, wholeCut;
            const bool slow = CopyHalvesBySlot(source, slowLeft, slowRight, split, slowCut);
            ASSERT_TRUE(slow);
            ASSERT_TRUE(CopyHalvesWhole(source, left, right, split, wholeCut));
            ExpectSamePage(left, slowLeft, "left");
            ExpectSamePage(right, slowRight, "right");
            for (int level = 0; level < HPageCut::kLevels + 2; ++level) {
                EXPECT_EQ(wholeCut.mLeft[level], slowCut.mLeft[level]) << "level " << level;
                EXPECT_EQ(wholeCut.mStraddle[level], slowCut.mStraddle[level]) << "level " << level;
            }
            if (HasFailure()) return;
            ++compared;
        }
    }
    EXPECT_GT(compared, 600);
}

// A page whose first-child words are out of order, or that leaves a slot without parent,
// is not copied a level at a time: nothing is written and the slot-by-slot copy decides.
TEST(HPageCut, UnsoundShapesAreLeftToTheSlotBySlotCopy) {
    auto lay = [](HPage& page) {
        std::vector<TreeNode> top{
            TreeNode{"a", "", {TreeNode{"<", "", {}, {}}, TreeNode{"x", "1", {}, {}}, TreeNode{">", "", {}, {}}}, {}},
            TreeNode{"b", "", {TreeNode{"<", "", {}, {}}, TreeNode{"y", "2", {}, {}}, TreeNode{">", "", {}, {}}}, {}},
            TreeNode{"c", "3", {}, {}}};
        Builder b(page);
        return PageTest::Lay(b, HSlotPos(0, 0), top);
    };
    struct Case {
        const char* mWhat;
        void (*mDamage)(HPage&);
    };
    const Case cases[] = {
        {"first-child words out of order", [](HPage& p) { p.mSlots.GetSlot(1, 2).mFirstChild = 2; }},
        {"a first slot of level 2 without parent", [](HPage& p) { p.mSlots.GetSlot(1, 0).mFirstChild = 1; }},
        {"a slot without node", [](HPage& p) { p.mSlots.GetSlot(2, 4).mOffset = HSlot::kNoNode; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mWhat);
        HPage source;
        ASSERT_TRUE(lay(source));
        c.mDamage(source);
        HPage left, right, empty;
        HPageCut cut;
        cut.mLeft[1] = 77;
        EXPECT_FALSE(CopyHalvesWhole(source, left, right, HSlotPos(2, 1), cut));
        ExpectSamePage(left, empty, "left");
        ExpectSamePage(right, empty, "right");
        EXPECT_EQ(cut.mLeft[1], 77);
    }
}

}  // namespace
}  // namespace Quarn
