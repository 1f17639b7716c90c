#include "HBAM/Pages/HDeleteRange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "HBAM/Pages/HPage.h"
#include "HBAM/Pages/tests/PageBuilder.h"

using namespace Quarn;
using namespace Quarn::PageTest;

namespace {

using Fragments = std::vector<std::pair<int, int>>;

Fragments Collect(const HDeleteRange& range) {
    Fragments out;
    for (const HDeleteRange::HFragment& f : range.mFragments) out.emplace_back(f.mStart, f.mLength);
    return out;
}

// Fragments added in order, and the sorted, joined list that results.
TEST(HDeleteRange, AddFragmentKeepsTheListSortedAndJoined) {
    struct Case {
        Fragments mAdded;
        Fragments mExpected;
    };
    const Case cases[] = {
        {{{10, 5}, {20, 5}, {15, 5}}, {{10, 15}}},          // fills the gap: all three join
        {{{20, 5}, {10, 5}}, {{10, 5}, {20, 5}}},           // inserted in order
        {{{10, 5}, {15, 3}}, {{10, 8}}},                    // extends the one before
        {{{20, 5}, {15, 5}}, {{15, 10}}},                   // extends the one after downward
        {{{0, 1}, {40, 2}, {20, 1}}, {{0, 1}, {20, 1}, {40, 2}}},
        {{{10, 5}, {12, 2}}, {{10, 5}}},                    // inside one: bytes shared by nodes
        {{{10, 5}, {30, 5}, {14, 20}}, {{10, 25}}},         // overlaps both
        {{{10, 5}, {30, 0}}, {{10, 5}}},                    // an empty fragment adds nothing
    };
    for (const Case& c : cases) {
        HDeleteRange range;
        for (auto [start, length] : c.mAdded) range.AddFragment({uint16_t(start), uint16_t(length)});
        EXPECT_EQ(Collect(range), c.mExpected) << "first added at " << c.mAdded.front().first;
    }
}

// Fragments appended in any order and joined at once leave the list that adding each would:
// random fragments, touching, overlapping, empty and at the top of the 16-bit range, on an
// empty list and after a sorted list already there.
TEST(HDeleteRange, JoinedFragmentsMatchAddingEach) {
    const unsigned seed = 4099;
    std::mt19937 rng(seed);
    for (int round = 0; round < 2000; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        const unsigned span = round % 3 == 0 ? 64 : 4096;
        auto random = [&] {
            const unsigned start = round % 7 == 0 ? 0xFFFF - rng() % span : rng() % span;
            const unsigned length = std::min<unsigned>(rng() % 5 == 0 ? 0 : 1 + rng() % 40, 0xFFFF - start);
            return HDeleteRange::HFragment{uint16_t(start), uint16_t(length)};
        };
        HDeleteRange added, joined;
        for (unsigned n = rng() % 4 == 0 ? rng() % 6 : 0; n > 0; --n) {
            const HDeleteRange::HFragment f = random();
            added.AddFragment(f);
            joined.AddFragment(f);
        }
        const size_t from = joined.mFragments.size();
        for (unsigned n = rng() % 60; n > 0; --n) {
            const HDeleteRange::HFragment f = random();
            added.AddFragment(f);
            if (f.mLength > 0) joined.mFragments.push_back(f);
        }
        joined.JoinFragments(from);
        ASSERT_EQ(Collect(joined), Collect(added));
    }
}

// [<, a=1, x{<, p=2, q{<, r=3, >}, >}, y{<, s=4, >}, b=5, >], laid out with the node bytes
// scattered.
struct Sample {
    Sample() {
        Builder b(mPage);
        const HSlotPos top(0, 0);
        b.Begin(top);
        b.Node(top, "a", "1");
        mX = b.Node(top, "x");
        b.Begin(mX);
        b.Node(mX, "p", "2");
        const HSlotPos q = b.Node(mX, "q");
        b.Begin(q);
        b.Node(q, "r", "3");
        b.End(q);
        b.End(mX);
        const HSlotPos y = b.Node(top, "y");
        b.Begin(y);
        b.Node(y, "s", "4");
        b.End(y);
        b.Node(top, "b", "5");
        b.End(top);
        mPage.SetPrevPage(3);  // parses strictly whatever the first node is
        std::mt19937 rng(7);
        Scatter(mPage, rng);
    }
    HPage mPage;
    HSlotPos mX;
};

TEST(HDeleteRange, DeletingARunTakesItsSubtreesAndTheirBytes) {
    struct Case {
        const char* mWhat;
        HSlotPos mFirst, mLast;
        std::vector<Leaf> mLeft;
        unsigned mBytesFreed;
    };
    const Case cases[] = {
        {"x and y with their lists", {1, 2}, {1, 3}, {{"<", ""}, {"a", "1"}, {"b", "5"}, {">", ""}},
         2 + 1 + 3 + 2 + 1 + 3 + 1 + 1 + 2 + 1 + 3 + 1},
        {"p and q with q's list", {2, 1}, {2, 2}, {{"<", ""}, {"a", "1"}, {"x/<", ""}, {"x/>", ""}, {"y/<", ""},
                                                  {"y/s", "4"}, {"y/>", ""}, {"b", "5"}, {">", ""}},
         3 + 2 + 1 + 3 + 1},
        {"the begin marker only", {1, 0}, {1, 0}, {{"a", "1"}, {"x/<", ""}, {"x/p", "2"}, {"x/q/<", ""},
                                                   {"x/q/r", "3"}, {"x/q/>", ""}, {"x/>", ""}, {"y/<", ""},
                                                   {"y/s", "4"}, {"y/>", ""}, {"b", "5"}, {">", ""}},
         1},
    };
    for (const Case& c : cases) {
        Sample s;
        const unsigned freeBefore = s.mPage.FreeBytes();
        HDeleteRange range;
        s.mPage.DeleteSection(c.mFirst, c.mLast, range);
        s.mPage.ProcessDelete(range);
        EXPECT_EQ(Leaves(s.mPage), c.mLeft) << c.mWhat;
        EXPECT_EQ(s.mPage.FreeBytes(), freeBefore + c.mBytesFreed) << c.mWhat;
        EXPECT_EQ(LeavesAfterDisk(s.mPage), c.mLeft) << c.mWhat;
    }
}

TEST(HDeleteRange, AParentLeftWithoutChildrenLosesItsChildrenBit) {
    Sample s;
    HDeleteRange range;
    s.mPage.DeleteSection(HSlotPos(2, 0), HSlotPos(2, 3), range);  // all of x's list
    s.mPage.ProcessDelete(range);
    const HSlot& x = s.mPage.mSlots.GetSlot(s.mX);
    EXPECT_FALSE(s.mPage.HasChildren(x));
    EXPECT_EQ(s.mPage.GetData(x)[0] & HPage::kHasChildren, 0);
    const std::vector<Leaf> expected{{"<", ""}, {"a", "1"}, {"x", ""}, {"y/<", ""}, {"y/s", "4"},
                                     {"y/>", ""}, {"b", "5"}, {">", ""}};
    EXPECT_EQ(Leaves(s.mPage), expected);
    EXPECT_EQ(LeavesAfterDisk(s.mPage), expected);
}

// The first slots of every level go; a node whose children went only in part stays to
// head the rest (a continued list).
TEST(HDeleteRange, RemoveFromFrontKeepsTheHeadsOfPartlyRemovedLists) {
    Sample s;
    uint16_t counts[HPage::kMaxLevels] = {2, 2};  // <, a; x's <, p
    s.mPage.RemoveFromFront(counts);
    const std::vector<Leaf> expected{{"x/q/<", ""}, {"x/q/r", "3"}, {"x/q/>", ""}, {"x/>", ""}, {"y/<", ""},
                                     {"y/s", "4"}, {"y/>", ""}, {"b", "5"}, {">", ""}};
    EXPECT_EQ(Leaves(s.mPage), expected);
    EXPECT_TRUE(s.mPage.IsContinuation(HSlotPos(1, 0)));
    EXPECT_EQ(LeavesAfterDisk(s.mPage), expected);
}

// Random trees, their bytes scattered or in order (where a deleted run is mostly one
// piece of the node area); a random run of one list is deleted and the page must read
// as the model without that run, in memory and after a disk round trip.
TEST(HDeleteRange, RandomRunsMatchTheModel) {
    for (const bool scatter : {true, false})
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(scatter ? "scattered" : "in order");
        std::mt19937 rng(seed);
        int budget = 400 + int(rng() % 3500);
        std::vector<TreeNode> top = RandomList(rng, 1, 1 + int(rng() % 6), budget);
        HPage page;
        page.SetPrevPage(3);
        Builder b(page);
        ASSERT_TRUE(Lay(b, HSlotPos(0, 0), top)) << "seed " << seed;
        if (scatter) Scatter(page, rng);

        // Walk down to a random list and pick a run in it.
        std::vector<TreeNode>* list = &top;
        TreeNode* owner = nullptr;
        while (rng() % 2 == 0) {
            std::vector<TreeNode*> lists;
            for (TreeNode& k : *list)
                if (!k.mKids.empty()) lists.push_back(&k);
            if (lists.empty()) break;
            owner = lists[rng() % lists.size()];
            list = &owner->mKids;
        }
        // A list that loses its end marker loses its begin marker too: a list left open
        // inside a page cannot be written.
        size_t i = rng() % list->size();
        const size_t end = i == 0 ? list->size() : list->size() - 1;
        if (i >= end) i = end - 1;
        const size_t j = i + rng() % (end - i);
        const HSlotPos first = (*list)[i].mPos;
        const HSlotPos last = (*list)[j].mPos;
        const unsigned freeBefore = page.FreeBytes();

        HDeleteRange range;
        page.DeleteSection(first, last, range);
        page.ProcessDelete(range);
        list->erase(list->begin() + long(i), list->begin() + long(j) + 1);

        const std::vector<Leaf> expected = ModelLeaves(top);
        ASSERT_EQ(Leaves(page), expected) << "seed " << seed;
        ASSERT_EQ(LeavesAfterDisk(page), expected) << "seed " << seed;
        if (owner && owner->mKids.empty()) {
            ASSERT_FALSE(page.HasChildren(page.mSlots.GetSlot(owner->mPos))) << "seed " << seed;
        }
        // The freed bytes are exactly the bytes of the nodes that are gone.
        unsigned used = 0;
        for (uint16_t level = 1; level <= HPage::kMaxLevels; ++level)
            for (uint16_t k = 0; k < page.mSlots.Count(level); ++k) used += page.GetBufferSize(page.mSlots.GetSlot(level, k));
        ASSERT_EQ(used, page.UsedBytes()) << "seed " << seed;
        ASSERT_GE(page.FreeBytes(), freeBefore) << "seed " << seed;
    }
}

}  // namespace

namespace {

// Fills a matrix with the given level counts and random slots; offsets lean towards the
// edges of a cut (from, end, top), kNoNode and the ends of the 16-bit range.
void FillRandom(HSlotMatrix& m, const uint16_t counts[HSlotMatrix::kLevels], std::mt19937& rng,
                const std::vector<uint16_t>& edges) {
    HSlot* runs[HSlotMatrix::kLevels];
    ASSERT_TRUE(m.Assign(counts, runs));
    for (int l = 0; l < HSlotMatrix::kLevels; ++l)
        for (unsigned i = 0; i < counts[l]; ++i) {
            const uint16_t any = static_cast<uint16_t>(rng());
            const uint16_t edge = static_cast<uint16_t>(edges[rng() % edges.size()] + int(rng() % 3) - 1);
            runs[l][i] = HSlot{static_cast<uint16_t>(rng()), rng() % 2 ? any : edge};
        }
}

std::vector<HSlot> Slots(const HSlotMatrix& m) {
    std::vector<HSlot> out;
    for (uint16_t level = 1; level <= HSlotMatrix::kLevels; ++level)
        for (uint16_t i = 0; i < m.Count(level); ++i) out.push_back(m.GetSlot(level, i));
    return out;
}

}  // namespace

// The passes that move offsets and first children after a deletion, run a few slots at a
// time, against the rule applied to each slot alone: every level length, so that runs end
// inside and on a group of slots.
TEST(HDeleteRange, SlotPassesMatchThePerSlotRule) {
    const unsigned seed = 77;
    std::mt19937 rng(seed);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        uint16_t counts[HSlotMatrix::kLevels] = {};
        const int levels = 1 + int(rng() % 5);
        for (int l = 0; l < levels; ++l) counts[l] = static_cast<uint16_t>(rng() % (round < 40 ? 12 : 300));
        const uint16_t from = static_cast<uint16_t>(rng() % 4076);
        const uint16_t end = static_cast<uint16_t>(from + 1 + rng() % (4077 - from));
        const uint16_t top = static_cast<uint16_t>(end + rng() % (4078 - end));
        HSlotMatrix m;
        FillRandom(m, counts, rng, {0, from, end, top, 0xFFFF, 0x7FFF, 0x8000});
        std::vector<HSlot> expected = Slots(m);
        for (HSlot& s : expected) {
            const uint16_t at = s.mOffset;
            if (at >= from) s.mOffset = at >= top || at < end ? HSlot::kNoNode : static_cast<uint16_t>(at - (end - from));
        }
        m.CutNodes(from, end, top);
        std::vector<HSlot> got = Slots(m);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].mOffset, expected[i].mOffset) << "slot " << i << " cut " << from << ".." << end << " of " << top;
            ASSERT_EQ(got[i].mFirstChild, expected[i].mFirstChild) << "slot " << i;
        }

        std::vector<HSlot> run = Slots(m);
        std::vector<HSlot> lowered = run;
        const uint16_t n = static_cast<uint16_t>(rng() % 5 == 0 ? rng() : rng() % 8);
        const size_t skip = run.empty() ? 0 : rng() % run.size();
        for (size_t i = skip; i < lowered.size(); ++i)
            lowered[i].mFirstChild = static_cast<uint16_t>(lowered[i].mFirstChild - n);
        HSlotMatrix::LowerFirstChildren(run.data() + skip, unsigned(run.size() - skip), n);
        for (size_t i = 0; i < run.size(); ++i) {
            ASSERT_EQ(run[i].mFirstChild, lowered[i].mFirstChild) << "slot " << i << " by " << n;
            ASSERT_EQ(run[i].mOffset, lowered[i].mOffset) << "slot " << i;
        }
    }
}

// Several cuts at once, a pass for each or a search among them for each slot, against the
// rule applied to each slot alone: a node inside a cut or at or past the top keeps none,
// one after the first cut moves down by every byte cut before it.
TEST(HDeleteRange, CutsOfSeveralRunsMatchThePerSlotRule) {
    const unsigned seed = 191;
    std::mt19937 rng(seed);
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        const uint16_t top = static_cast<uint16_t>(40 + rng() % 4037);
        // Sorted cuts that do not touch, from 1 to 20 of them, inside the top bytes.
        std::vector<HSlotMatrix::Cut> cuts;
        const size_t wanted = 1 + rng() % 20;
        unsigned at = rng() % 8;
        while (cuts.size() < wanted && at + 2 < top) {
            const unsigned end = std::min<unsigned>(top, at + 1 + rng() % 60);
            cuts.push_back({static_cast<uint16_t>(at), static_cast<uint16_t>(end)});
            at = end + 1 + rng() % 120;
        }
        if (cuts.empty()) continue;
        std::vector<uint16_t> edges = {0, top, 0xFFFF};
        for (const HSlotMatrix::Cut& c : cuts) {
            edges.push_back(c.mStart);
            edges.push_back(c.mEnd);
        }
        uint16_t counts[HSlotMatrix::kLevels] = {};
        const int levels = 1 + int(rng() % 5);
        for (int l = 0; l < levels; ++l) counts[l] = static_cast<uint16_t>(rng() % 300);
        HSlotMatrix m;
        FillRandom(m, counts, rng, edges);
        std::vector<HSlot> expected = Slots(m);
        for (HSlot& s : expected) {
            const uint16_t offset = s.mOffset;
            if (offset < cuts.front().mStart) continue;
            unsigned before = 0;
            bool inside = offset >= top;
            for (const HSlotMatrix::Cut& c : cuts) {
                if (offset >= c.mStart && offset < c.mEnd) inside = true;
                if (offset >= c.mEnd) before += c.mEnd - c.mStart;
            }
            s.mOffset = inside ? HSlot::kNoNode : static_cast<uint16_t>(offset - before);
        }
        m.CutNodes(cuts.data(), cuts.size(), top);
        const std::vector<HSlot> got = Slots(m);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].mOffset, expected[i].mOffset) << "slot " << i << " of " << cuts.size() << " cuts";
            ASSERT_EQ(got[i].mFirstChild, expected[i].mFirstChild) << "slot " << i;
        }
    }
}
