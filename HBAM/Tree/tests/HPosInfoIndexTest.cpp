#include <string>
#include <vector>

#include "HBAM/Tree/tests/TreeBuilder.h"

namespace Quarn::TreeTest {
namespace {

// A tree of three levels: the root (level 2) over two index pages over five data pages.
//   root 1:  BH->i1, m->i2
//   i1:      BH->d2, d/BH->d5, h->d6          i2: m->d7, r->d8
//   d2: BH a b   d5: d/(BH x EH) e   d6: h i   d7: m n   d8: r s EH
class HPosInfoIndexTest : public BuiltTreeTest {
protected:
    void SetUp() override {
        BuiltTreeTest::SetUp();
        i1 = NewPage();
        i2 = NewPage();
        d5 = NewPage();
        d6 = NewPage();
        d7 = NewPage();
        d8 = NewPage();
        Write(1, 2, 0, 0, {Entry({""}, i1), Entry({"m"}, i2)});
        Write(i1, 1, 0, i2, {Entry({""}, 2), Entry({"d", ""}, d5), Entry({"h"}, d6)});
        Write(i2, 1, i1, 0, {Entry({"m"}, d7), Entry({"r"}, d8)});
        Write(2, 0, 0, d5, {{{""}, ""}, {{"a"}, "1"}, {{"b"}, "2"}});
        Write(d5, 0, 2, d6, {{{"d", ""}, ""}, {{"d", "x"}, "3"}, {{"d", "\xFF\xFF"}, ""}, {{"e"}, "4"}});
        Write(d6, 0, d5, d7, {{{"h"}, "5"}, {{"i"}, "6"}});
        Write(d7, 0, d6, d8, {{{"m"}, "7"}, {{"n"}, "8"}});
        Write(d8, 0, d7, 0, {{{"r"}, "9"}, {{"s"}, "0"}, {{"\xFF\xFF"}, ""}});
        ExpectSound();
    }

    // The value under a key found from the root, or "<none>".
    std::string Get(const HBKey<255>& key) {
        HBAMSlot slot = TopSlot();
        HPosInfo pos;
        if (!pos.RestorePosition(slot) || !pos.SetCurrent(key.Bytes(), false)) return "<none>";
        char buffer[64];
        BlobProxy proxy(buffer, sizeof buffer);
        if (!pos.GetCurrentData(proxy)) return "<no value>";
        return std::string(buffer, proxy.GetPosition());
    }
    void ExpectAllReachable() {
        const char* keys[] = {"a", "b", "e", "h", "i", "m", "n", "r", "s"};
        const char* values[] = {"1", "2", "4", "5", "6", "7", "8", "9", "0"};
        for (int i = 0; i < 9; ++i) EXPECT_EQ(Get(Key({keys[i]})), values[i]) << keys[i];
        EXPECT_EQ(Get(Key({"d", "x"})), "3");
    }

    uint32_t i1 = 0, i2 = 0, d5 = 0, d6 = 0, d7 = 0, d8 = 0;
};

// The entry is looked for at the key's place, next to it, across one page boundary, and
// by the page number below a path that reaches no entry.
TEST_F(HPosInfoIndexTest, FindsTheEntryOfAPageNearItsKey) {
    struct Case {
        const char* why;
        HBKey<255> key;
        uint16_t level;
        uint32_t* page;
        bool found;
        uint32_t* indexPage;
    };
    uint32_t root = 1;
    const Case cases[] = {
        {"at the key", Key({"h"}), 1, &d6, true, &i1},
        {"nearest before the key", Key({"i"}), 1, &d6, true, &i1},
        {"the next entry", Key({"b"}), 1, &d5, true, &i1},
        {"the previous entry", Key({"r"}), 1, &d7, true, &i2},
        {"last of the previous index page", Key({"m"}), 1, &d6, true, &i1},
        {"first of the next index page", Key({"h"}), 1, &d7, true, &i2},
        {"by scan below a path without value", Key({"d"}), 1, &d5, true, &i1},
        {"an upper level", Key({"m"}), 2, &i2, true, &root},
        {"no entry points there", Key({"d"}), 1, &d8, false, nullptr},
        {"above the root", Key({"a"}), 3, &i1, false, nullptr},
    };
    for (const Case& c : cases) {
        HPosInfo pos(mFile.get());
        EXPECT_EQ(pos.FindIndexEntry(c.key, c.level, *c.page), c.found) << c.why;
        if (!c.found || !pos.mFrame) continue;
        EXPECT_EQ(pos.Slot().mCurrentPage, *c.indexPage) << c.why;
        const unsigned char* value;
        unsigned length;
        ASSERT_TRUE(pos.Page().GetValue(pos.Page().mSlots.GetSlot(pos.Slot().mCurrentPos), value, length)) << c.why;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(value), length), PageValue(*c.page)) << c.why;
    }
    EXPECT_TRUE(mFile->IsOpen());
}

// A new first key that sorts before the old one moves the entry into the index page
// before; the old entry's index page then starts with another entry, and its own entry
// one level up follows.
TEST_F(HPosInfoIndexTest, ReKeysAFirstEntryAndTheLevelAbove) {
    Write(d7, 0, d6, d8, {{{"l"}, "L"}, {{"m"}, "7"}, {{"n"}, "8"}});
    HPosInfo pos(mFile.get());
    ASSERT_TRUE(pos.ReIndex(Key({"l"}), 0, d7));
    EXPECT_EQ(LeavesOf(i1), (std::vector<Leaf>{Entry({""}, 2), Entry({"d", ""}, d5), Entry({"h"}, d6), Entry({"l"}, d7)}));
    EXPECT_EQ(LeavesOf(i2), (std::vector<Leaf>{Entry({"r"}, d8)}));
    EXPECT_EQ(LeavesOf(1), (std::vector<Leaf>{Entry({""}, i1), Entry({"r"}, i2)}));
    EXPECT_EQ(Get(Key({"l"})), "L");
    ExpectAllReachable();
    ExpectSound();
}

// A new first key after the old one stays in the same index page; being first there, the
// entry of that index page follows.
TEST_F(HPosInfoIndexTest, ReKeysAGrownFirstKeyInPlace) {
    Write(d7, 0, d6, d8, {{{"n"}, "8"}});
    HPosInfo pos(mFile.get());
    ASSERT_TRUE(pos.ReIndex(Key({"n"}), 0, d7));
    EXPECT_EQ(LeavesOf(i2), (std::vector<Leaf>{Entry({"n"}, d7), Entry({"r"}, d8)}));
    EXPECT_EQ(LeavesOf(1), (std::vector<Leaf>{Entry({""}, i1), Entry({"n"}, i2)}));
    EXPECT_EQ(Get(Key({"n"})), "8");
    EXPECT_EQ(Get(Key({"m"})), "<none>");
    ExpectSound();
}

// Nothing to change: the leftmost page's entry covers every smaller key, an entry already
// up to date stays, and the root has no entry.
TEST_F(HPosInfoIndexTest, LeavesEntriesThatNeedNoChange) {
    const uint32_t before[] = {ModCount(1), ModCount(i1), ModCount(i2)};
    HPosInfo pos(mFile.get());
    EXPECT_TRUE(pos.ReIndex(Key({"b"}), 0, 2));
    EXPECT_TRUE(pos.ReIndex(Key({"h"}), 0, d6));
    EXPECT_TRUE(pos.ReIndex(Key({""}), 2, 1));
    const uint32_t after[] = {ModCount(1), ModCount(i1), ModCount(i2)};
    EXPECT_EQ(std::vector<uint32_t>(before, before + 3), std::vector<uint32_t>(after, after + 3));
}

// An entry goes in at its key's place, building the path nodes it lacks.
TEST_F(HPosInfoIndexTest, InsertsAnEntryWithItsPath) {
    const uint32_t page = NewPage();
    Write(page, 0, 0, 0, {{{"d", "y", "z"}, "q"}});
    HFrame* child = Pin(page);
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(HPosInfo::InsertIndex(1, child));
    Unpin(child);
    EXPECT_EQ(LeavesOf(i1), (std::vector<Leaf>{Entry({""}, 2), Entry({"d", ""}, d5), Entry({"d", "y", "z"}, page),
                                                Entry({"h"}, d6)}));
}

// The root splits in place: page 1 keeps one entry one level higher, the old content
// moves to a new page, and the position goes with it.
TEST_F(HPosInfoIndexTest, SplitsTheRootInPlace) {
    const uint32_t highest = HeaderOf(1).mNext;
    HPosInfo pos(mFile.get());
    pos.Slot().mCurrentPage = 1;
    ASSERT_TRUE(pos.MovePin(1));
    ASSERT_TRUE(pos.SplitRoot());
    const uint32_t moved = pos.Slot().mCurrentPage;
    EXPECT_NE(moved, 1u);
    EXPECT_EQ(pos.mFrame->mPageNum, moved);
    pos.Unpin();

    EXPECT_EQ(HeaderOf(1).mLevel, 3);
    EXPECT_EQ(HeaderOf(1).mNext, moved);  // the highest page number, now the new page
    EXPECT_EQ(moved, highest + 1);
    EXPECT_EQ(LeavesOf(1), (std::vector<Leaf>{Entry({""}, moved)}));
    EXPECT_EQ(HeaderOf(moved).mLevel, 2);
    EXPECT_EQ(HeaderOf(moved).mPrev, 0u);
    EXPECT_EQ(HeaderOf(moved).mNext, 0u);
    EXPECT_EQ(LeavesOf(moved), (std::vector<Leaf>{Entry({""}, i1), Entry({"m"}, i2)}));
    Reload();
    ExpectAllReachable();
    ExpectSound();
}

// ModifyIndex points an entry at another page.
TEST_F(HPosInfoIndexTest, PointsAnEntryAtAnotherPage) {
    HPosInfo pos(mFile.get());
    const uint32_t before = ModCount(i2);
    ASSERT_TRUE(pos.ModifyIndex(Key({"r"}), 1, d8, 99));
    pos.Unpin();
    EXPECT_EQ(LeavesOf(i2), (std::vector<Leaf>{Entry({"m"}, d7), Entry({"r"}, 99)}));
    EXPECT_GT(ModCount(i2), before);
    HPosInfo again(mFile.get());
    EXPECT_FALSE(again.ModifyIndex(Key({"r"}), 1, d8, 98));
}

// Removing an entry that does not point to the page being removed means the index is
// damaged: nothing is removed and the file is closed.
TEST_F(HPosInfoIndexTest, RefusesToRemoveAnEntryOfAnotherPage) {
    HPosInfo pos(mFile.get());
    ASSERT_TRUE(pos.FindIndexEntry(Key({"m"}), 1, d7));
    EXPECT_FALSE(pos.DeleteIndexEntry(d8));
    pos.Unpin();
    EXPECT_FALSE(mFile->IsOpen());
}

// Index pages that lead in a circle, or to a page of the wrong level, are damage: the
// descent stops with false and the file is closed; it never loops.
TEST_F(HPosInfoIndexTest, StopsAtAnIndexCycle) {
    const struct {
        const char* why;
        uint16_t i2Level;
        uint32_t target;
    } cases[] = {
        {"back to the root", 1, 1},
        {"back to its own level", 1, 0},  // i2 -> i2
        {"a level too high", 2, 0},       // i2 (level 2 under a level-2 root) -> i1
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        const uint32_t target = c.target ? c.target : (c.i2Level == 1 ? i2 : i1);
        Write(i2, c.i2Level, i1, 0, {Entry({"m"}, target), Entry({"r"}, target)});
        EXPECT_EQ(Get(Key({"r"})), "<none>") << c.why;
        EXPECT_FALSE(mFile->IsOpen()) << c.why;
    }
}

}  // namespace
}  // namespace Quarn::TreeTest
namespace Quarn::TreeTest {
namespace {

// A first key that is a prefix of the entry's key, or the other way round: the two
// entries would share a path node, the one with a value hiding the other.
TEST_F(HPosInfoIndexTest, ReKeysWhenOneKeyIsAPrefixOfTheOther) {
    // The page's first node loses its children: d/BH becomes d.
    Write(d5, 0, 2, d6, {{{"d"}, "3"}, {{"e"}, "4"}});
    HPosInfo pos(mFile.get());
    ASSERT_TRUE(pos.ReIndex(Key({"d"}), 0, d5));
    // The page's first node gains children while keeping its value: h becomes h/BH.
    Write(d6, 0, d5, d7, {{{"h"}, "5"}, {{"h", ""}, ""}, {{"h", "x"}, "X"}, {{"h", "\xFF\xFF"}, ""}, {{"i"}, "6"}});
    ASSERT_TRUE(pos.ReIndex(Key({"h", ""}), 0, d6));
    EXPECT_EQ(LeavesOf(i1), (std::vector<Leaf>{Entry({""}, 2), Entry({"d"}, d5), Entry({"h", ""}, d6)}));
    EXPECT_EQ(Get(Key({"d"})), "3");
    EXPECT_EQ(Get(Key({"h", "x"})), "X");
    ExpectSound();
}

// Removing a page's entry leaves its index page nearly empty: it merges into its
// neighbour, and the root, left with one entry over a page without siblings, takes that
// page's content and drops a level. Page 1 stays the root.
TEST_F(HPosInfoIndexTest, MergesIndexPagesAndCollapsesTheRoot) {
    const uint32_t highest = HeaderOf(1).mNext;
    HPosInfo pos(mFile.get());
    ASSERT_TRUE(pos.DeletePage(d7));
    EXPECT_EQ(HeaderOf(1).mLevel, 1);
    EXPECT_EQ(HeaderOf(1).mNext, highest);
    EXPECT_EQ(LeavesOf(1),
              (std::vector<Leaf>{Entry({""}, 2), Entry({"d", ""}, d5), Entry({"h"}, d6), Entry({"r"}, d8)}));
    for (uint32_t gone : {i1, i2, d7}) EXPECT_EQ(HeaderOf(gone).mLevel, kHFreePageLevel) << gone;
    EXPECT_EQ(HeaderOf(d6).mNext, d8);
    EXPECT_EQ(HeaderOf(d8).mPrev, d6);
    ExpectSound();
    Reload();
    EXPECT_EQ(Get(Key({"s"})), "0");
    EXPECT_EQ(Get(Key({"m"})), "<none>");
    ExpectSound();
}

// A root page with no room for a new entry gives the tree a new top level, splits the
// old top level in two and indexes both halves.
TEST_F(HPosInfoIndexTest, GrowsTheRootWhenItIsFull) {
    // One level-1 root over 21 data pages with long keys (4,007 bytes of entries).
    TearDown();
    SetUp();
    std::vector<uint32_t> pages = {2};
    for (int i = 1; i < 21; ++i) pages.push_back(NewPage());
    auto keyOf = [](int i) { return std::string(195, char('a' + i)); };
    std::vector<Leaf> entries = {Entry({""}, 2)};
    for (int i = 1; i < 21; ++i) entries.push_back(Entry({keyOf(i)}, pages[i]));
    Write(1, 1, 0, 0, entries);
    for (int i = 0; i < 21; ++i) {
        std::vector<Leaf> leaves;
        if (i == 0) leaves.push_back({{""}, ""});
        leaves.push_back({{i == 0 ? std::string("a") : keyOf(i)}, std::to_string(i)});
        if (i == 20) leaves.push_back({{"\xFF\xFF"}, ""});
        Write(pages[i], 0, i ? pages[i - 1] : 0, i < 20 ? pages[i + 1] : 0, leaves);
    }
    ExpectSound();
    // A new page after the tenth, as a split would link it.
    const uint32_t added = NewPage();
    const std::string key = keyOf(10) + "x";
    Write(added, 0, pages[10], pages[11], {{{key}, "new"}});
    Write(pages[10], 0, pages[9], added, {{{keyOf(10)}, "10"}});
    Write(pages[11], 0, added, pages[12], {{{keyOf(11)}, "11"}});
    HFrame* child = Pin(added);
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(HPosInfo::InsertIndex(1, child));
    Unpin(child);

    EXPECT_EQ(HeaderOf(1).mLevel, 2);
    const std::vector<Leaf> top = LeavesOf(1);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].mPath, std::vector<std::string>{""});
    ExpectSound();
    EXPECT_EQ(Get(Key({key})), "new");
    EXPECT_EQ(Get(Key({keyOf(20)})), "20");
    EXPECT_EQ(Get(Key({"a"})), "0");
    EXPECT_TRUE(mFile->IsOpen());
}

}  // namespace
}  // namespace Quarn::TreeTest
