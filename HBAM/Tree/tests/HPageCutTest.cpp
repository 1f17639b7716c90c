#include "HBAM/Tree/HPageCut.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// A random child list of every shape a page holds: deep (up to the last level), wide,
// long sub-keys, nodes with a value and a list, values of every length form, lists
// continued from before (no begin marker) or into the next page (no end marker).
std::vector<TreeNode> RandomShape(std::mt19937& rng, int depth, int maxDepth, int& budget, bool open, bool close) {
    std::vector<TreeNode> kids;
    if (open) kids.push_back(TreeNode{"<", "", {}, {}});
    const int count = depth == 1 ? 1 + int(rng() % 40) : int(rng() % (rng() % 3 == 0 ? 30 : 5));
    std::vector<std::string> keys;
    for (int i = 0; i < count; ++i) {
        const unsigned length = rng() % 8 == 0 ? 20 + rng() % 230 : 1 + rng() % 4;
        std::string k(length, 'a');
        for (char& c : k) c = char('a' + rng() % 3);
        keys.push_back(k);
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (size_t i = 0; i < keys.size() && budget > 40; ++i) {
        TreeNode node{keys[i], "", {}, {}};
        budget -= int(keys[i].size()) + 4;
        static const unsigned kLengths[] = {0, 1, 2, 4, 6, 8, 3, 5, 255, 256, 300};
        const unsigned value = rng() % 3 == 0 ? kLengths[rng() % 11] : 0;
        node.mValue.assign(std::min<unsigned>(value, unsigned(std::max(budget - 20, 0))), char('0' + rng() % 10));
        budget -= int(node.mValue.size());
        if (depth < maxDepth && rng() % 3 != 0) {
            const bool last = i + 1 == keys.size();
            node.mKids = RandomShape(rng, depth + 1, maxDepth, budget, true, !(last && !close && rng() % 2 == 0));
            if (node.mKids.empty()) node.mKids.push_back(TreeNode{">", "", {}, {}});
        } else if (node.mValue.empty() && rng() % 2 == 0) {
            node.mValue.assign(std::min<unsigned>(rng() % 12, unsigned(std::max(budget - 20, 0))), 'v');
            budget -= int(node.mValue.size());
        }
        kids.push_back(std::move(node));
    }
    if (close) kids.push_back(TreeNode{">", "", {}, {}});
    return kids;
}

// Lays the node bytes out again in the order of the given slots, packed from the start.
void Relay(HPage& page, const std::vector<HSlot*>& order) {
    std::vector<unsigned char> area(HPage::kNodeAreaSize, 0);
    unsigned at = 0;
    for (HSlot* slot : order) {
        const unsigned length = page.GetBufferSize(*slot);
        std::memcpy(area.data() + at, page.mNodes + slot->mOffset, length);
        slot->mOffset = static_cast<uint16_t>(at);
        at += length;
    }
    std::memcpy(page.mNodes, area.data(), HPage::kNodeAreaSize);
}

// The layouts a page's nodes are found in: in preorder (as read from disk), a level at a
// time (as a split leaves a page), either with some nodes moved to the end (as later
// inserts leave them), or scattered.
void Layout(HPage& page, int kind, std::mt19937& rng) {
    if (kind == 0) return;  // Lay writes in preorder
    if (kind == 4) {
        PageTest::Scatter(page, rng);
        return;
    }
    std::vector<HSlot*> order;
    for (uint16_t level = 1; level <= HPage::kMaxLevels; ++level)
        for (uint16_t i = 0; i < page.mSlots.Count(level); ++i) order.push_back(&page.mSlots.GetSlot(level, i));
    if (kind == 2 || kind == 3) {
        // Some runs of slots moved to the end, in their order or backwards.
        std::vector<HSlot*> kept, moved;
        for (size_t i = 0; i < order.size();) {
            const size_t run = 1 + rng() % 12;
            std::vector<HSlot*>& into = rng() % 4 == 0 ? moved : kept;
            for (size_t k = 0; k < run && i < order.size(); ++k, ++i) into.push_back(order[i]);
        }
        if (kind == 3) std::reverse(moved.begin(), moved.end());
        order = kept;
        order.insert(order.end(), moved.begin(), moved.end());
    }
    Relay(page, order);
}

// Random pages of every shape and layout, cut after every leaf (first, last, markers,
// leaves before end markers, leaves of every level): the halves, cut and disk bytes are
// the slot-by-slot copy's, the way every split was made before the copy a level at a time.
TEST(HPageCut, WholeCopiesMatchTheSlotBySlotCopyOverEveryShapeAndLayout) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays)");
    std::mt19937 rng(seed);
    int compared = 0;
    int deepest = 0;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        HPage source;
        int budget = 300 + int(rng() % 3800);
        const int maxDepth = rng() % 3 == 0 ? 14 : 2 + int(rng() % 5);
        std::vector<TreeNode> top = RandomShape(rng, 1, maxDepth, budget, rng() % 3 != 0, rng() % 3 != 0);
        Builder b(source);
        if (!PageTest::Lay(b, HSlotPos(0, 0), top)) continue;  // over-full: drawn again
        const int layout = int(rng() % 5);
        Layout(source, layout, rng);
        // A last slot without children after one without children may carry any
        // first-child word past its level's end: no list is read from it.
        for (uint16_t level = 1; level < HPage::kMaxLevels && rng() % 2 == 0; ++level) {
            const uint16_t count = source.mSlots.Count(level);
            if (count == 0) break;
            HSlot& last = source.mSlots.GetSlot(level, static_cast<uint16_t>(count - 1));
            if (!source.HasChildren(last) &&
                (count == 1 || !source.HasChildren(source.mSlots.GetSlot(level, static_cast<uint16_t>(count - 2)))))
                last.mFirstChild = static_cast<uint16_t>(source.mSlots.Count(level + 1) + 1 + rng() % 3);
        }
        SCOPED_TRACE("layout " + std::to_string(layout));
        const std::vector<HSlotPos> leaves = LeafPlaces(source);
        for (uint16_t level = 1; level <= HPage::kMaxLevels; ++level)
            if (source.mSlots.Count(level) != 0) deepest = std::max<int>(deepest, level);
        for (size_t n = 0; n < leaves.size(); ++n) {
            if (leaves.size() > 80 && n % (leaves.size() / 40) != 0 && n + 1 != leaves.size()) continue;
            const HSlotPos split = leaves[n];
            HPage slowLeft, slowRight, left, right;
            HPageCut slowCut, wholeCut;
            if (!CopyHalvesBySlot(source, slowLeft, slowRight, split, slowCut)) continue;
            ASSERT_TRUE(CopyHalvesWhole(source, left, right, split, wholeCut)) << "leaf " << n;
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
    EXPECT_GT(compared, 3000);
    EXPECT_EQ(deepest, HPage::kMaxLevels);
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
