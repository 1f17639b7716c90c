#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "HBAM/Tree/tests/TreeBuilder.h"

namespace Quarn::TreeTest {
namespace {

class HPosInfoDeleteTest : public BuiltTreeTest {
protected:
    void SetUp() override {
        BuiltTreeTest::SetUp();
        mSlot = TopSlot();
    }

    // A position restored from the test's slot (anchored at the tree's top).
    bool Restore(HPosInfo& pos) { return pos.RestorePosition(mSlot); }

    bool Delete(const HBKey<255>& key) {
        HPosInfo pos;
        if (!Restore(pos)) return false;
        const bool done = pos.DeleteAt(key.Bytes());
        pos.SavePosition(mSlot);
        return done;
    }
    std::string Get(const HBKey<255>& key) {
        HBAMSlot slot = TopSlot();
        HPosInfo pos;
        if (!pos.RestorePosition(slot) || !pos.SetCurrent(key.Bytes(), false)) return "<none>";
        std::string out(4096, '\0');
        BlobProxy proxy(out.data(), static_cast<uint32_t>(out.size()));
        if (!pos.GetCurrentData(proxy)) return "<no value>";
        out.resize(proxy.GetPosition());
        return out;
    }
    bool Put(const HBKey<255>& key, const std::string& value) {
        HBAMSlot slot = TopSlot();
        HPosInfo pos;
        if (!pos.RestorePosition(slot)) return false;
        BlobProxy proxy(const_cast<char*>(value.data()), static_cast<uint32_t>(value.size()));
        return pos.InsertAt(key.Bytes(), static_cast<unsigned short>(value.size()), proxy);
    }
    // The sub-key the test's slot stands on after its last operation.
    std::string Standing() {
        HFrame* frame = Pin(mSlot.mCurrentPage);
        if (!frame) return "<no page>";
        HPage& page = PageOf(frame);
        std::string out = "<no place>";
        if (!mSlot.mCurrentPos.IsNone()) {
            unsigned char subkey[256];
            page.GetSubKey(page.mSlots.GetSlot(mSlot.mCurrentPos), subkey);
            out = SpellSubKey(subkey);
            if (out.empty()) out = "BH";
            if (out == "\xFF\xFF") out = "EH";
        }
        Unpin(frame);
        return out;
    }

    HBAMSlot mSlot;
};

// One data page: BH a b c h/(BH x EH) EH.
TEST_F(HPosInfoDeleteTest, DeletesEntriesOfOnePageAndStandsNextToThem) {
    const std::vector<Leaf> start = {{{""}, ""},       {{"a"}, "1"},         {{"b"}, "2"},           {{"c"}, "3"},
                                     {{"h", ""}, ""}, {{"h", "x"}, "4"}, {{"h", "\xFF\xFF"}, ""}, {{"\xFF\xFF"}, ""}};
    const struct {
        HBKey<255> key;
        std::vector<Leaf> after;
        std::string standing;
        uint32_t state;
    } cases[] = {
        {Key({"b"}), {start[0], start[1], start[3], start[4], start[5], start[6], start[7]}, "a", HBAMSlot::kBeforeKey},
        {Key({"a"}), {start[0], start[2], start[3], start[4], start[5], start[6], start[7]}, "BH", HBAMSlot::kBeforeKey},
        // The only entry under a node: the node keeps its two markers.
        {Key({"h", "x"}), {start[0], start[1], start[2], start[3], start[4], start[6], start[7]}, "BH",
         HBAMSlot::kBeforeKey},
        // A node with its children.
        {Key({"h"}), {start[0], start[1], start[2], start[3], start[7]}, "c", HBAMSlot::kBeforeKey},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        Write(2, 0, 0, 0, start);
        ASSERT_TRUE(Delete(c.key));
        EXPECT_EQ(LeavesOf(2), c.after);
        EXPECT_EQ(Standing(), c.standing);
        EXPECT_EQ(mSlot.mState, c.state);
        EXPECT_EQ(Get(c.key), "<none>");
        ExpectSound();
    }
}

// A key that is not there: false, and no page changes.
TEST_F(HPosInfoDeleteTest, RefusesAMissingKeyAndChangesNothing) {
    Write(2, 0, 0, 0, {{{""}, ""}, {{"a"}, "1"}, {{"h", ""}, ""}, {{"h", "\xFF\xFF"}, ""}, {{"\xFF\xFF"}, ""}});
    const std::vector<Leaf> before = LeavesOf(2);
    const uint32_t counts[] = {ModCount(1), ModCount(2)};
    for (const HBKey<255>& key : {Key({"b"}), Key({"h", "x"}), Key({"a", "b"}), Key({"z", "y", "x"})}) {
        EXPECT_FALSE(Delete(key));
        EXPECT_EQ(LeavesOf(2), before);
        EXPECT_EQ(ModCount(1), counts[0]);
        EXPECT_EQ(ModCount(2), counts[1]);
    }
    EXPECT_EQ(Get(Key({"a"})), "1");
}

// The only data page is emptied, not freed, and keeps the top level's two markers, so
// that it reads back from disk and takes new entries.
TEST_F(HPosInfoDeleteTest, EmptiesTheOnlyDataPageToAPageThatReadsBack) {
    Write(2, 0, 0, 0, {{{""}, ""}, {{"a"}, "1"}, {{"b"}, "2"}, {{"\xFF\xFF"}, ""}});
    HPosInfo pos(mFile.get());
    ASSERT_TRUE(pos.DeletePage(2));
    Reload();
    const std::vector<Leaf> markers = {{{""}, ""}, {{"\xFF\xFF"}, ""}};
    EXPECT_EQ(LeavesOf(2), markers);
    EXPECT_EQ(HeaderOf(2).mLevel, 0);
    EXPECT_TRUE(mFile->IsOpen());
    ExpectSound();
    EXPECT_EQ(Get(Key({"a"})), "<none>");
    ASSERT_TRUE(Put(Key({"c"}), "3"));
    EXPECT_EQ(Get(Key({"c"})), "3");
}

// A subtree whose children span three pages: the middle page goes, the first page is
// trimmed after the begin marker, the last page loses the node's copy and is re-keyed;
// the two pages merge when they fit into one.
TEST_F(HPosInfoDeleteTest, DeletesASubtreeAcrossThreePages) {
    for (const bool fits : {true, false}) {
        TearDown();
        SetUp();
        const std::string big(fits ? 10 : 900, 'v');
        const uint32_t b = NewPage();
        const uint32_t c = NewPage();
        Write(1, 1, 0, 0, {Entry({""}, 2), Entry({"h", "3"}, b), Entry({"h", "5"}, c)});
        Write(2, 0, 0, b,
              {{{""}, ""}, {{"a1"}, big}, {{"a2"}, big}, {{"h", ""}, ""}, {{"h", "1"}, "1"}, {{"h", "2"}, "2"}});
        Write(b, 0, 2, c, {{{"h", "3"}, "3"}, {{"h", "4"}, "4"}});
        Write(c, 0, b, 0, {{{"h", "5"}, "5"}, {{"h", "\xFF\xFF"}, ""}, {{"z1"}, big}, {{"z2"}, big}, {{"\xFF\xFF"}, ""}});
        ExpectSound();
        // A position resting on the last page finds its entry again afterwards.
        HBAMSlot other = TopSlot();
        {
            HPosInfo pos;
            ASSERT_TRUE(pos.RestorePosition(other));
            ASSERT_TRUE(pos.SetCurrent(Key({"z2"}).Bytes(), false));
            pos.SavePosition(other);
        }

        ASSERT_TRUE(Delete(Key({"h"}))) << fits;
        ExpectSound();
        EXPECT_EQ(HeaderOf(b).mLevel, kHFreePageLevel) << fits;
        const Leaf bh{{""}, ""}, eh{{"\xFF\xFF"}, ""}, a1{{"a1"}, big}, a2{{"a2"}, big}, z1{{"z1"}, big},
            z2{{"z2"}, big};
        if (fits) {
            EXPECT_EQ(LeavesOf(2), (std::vector<Leaf>{bh, a1, a2, z1, z2, eh}));
            EXPECT_EQ(HeaderOf(c).mLevel, kHFreePageLevel);
            EXPECT_EQ(LeavesOf(1), (std::vector<Leaf>{Entry({""}, 2)}));
        } else {
            EXPECT_EQ(LeavesOf(2), (std::vector<Leaf>{bh, a1, a2}));
            EXPECT_EQ(LeavesOf(c), (std::vector<Leaf>{z1, z2, eh}));
            EXPECT_EQ(HeaderOf(2).mNext, c);
            EXPECT_EQ(HeaderOf(c).mPrev, 2u);
            EXPECT_EQ(LeavesOf(1), (std::vector<Leaf>{Entry({""}, 2), Entry({"z1"}, c)}));
        }
        EXPECT_EQ(Standing(), "a2") << fits;
        EXPECT_EQ(mSlot.mState, HBAMSlot::kBeforeKey);
        EXPECT_EQ(Get(Key({"h"})), "<none>");
        EXPECT_EQ(Get(Key({"z1"})), big);

        HPosInfo again;
        ASSERT_TRUE(again.RestorePosition(other));
        EXPECT_TRUE(again.Slot().mCurrentPos.IsNone());  // its page changed
        ASSERT_TRUE(again.SetCurrent(other.mCurrentKey.Bytes(), false));
        char value[1024];
        BlobProxy proxy(value, sizeof value);
        ASSERT_TRUE(again.GetCurrentData(proxy));
        EXPECT_EQ(std::string(value, proxy.GetPosition()), big);
        again.DontSavePosition();
    }
}

// A page left nearly empty takes its next page when both fit into one; otherwise its
// previous page takes it, and the position goes along.
TEST_F(HPosInfoDeleteTest, MergesANearlyEmptyPageWithANeighbour) {
    const uint32_t b = NewPage();
    const uint32_t c = NewPage();
    const std::string huge(3400, 'h');
    Write(1, 1, 0, 0, {Entry({""}, 2), Entry({"b"}, b), Entry({"d"}, c)});
    Write(2, 0, 0, b, {{{""}, ""}, {{"a"}, "1"}});
    Write(b, 0, 2, c, {{{"b"}, "2"}, {{"c"}, "3"}});
    Write(c, 0, b, 0, {{{"d"}, huge}, {{"\xFF\xFF"}, ""}});
    ASSERT_TRUE(Delete(Key({"b"})));
    ExpectSound();
    EXPECT_EQ(LeavesOf(2), (std::vector<Leaf>{{{""}, ""}, {{"a"}, "1"}, {{"c"}, "3"}}));
    EXPECT_EQ(HeaderOf(b).mLevel, kHFreePageLevel);
    EXPECT_EQ(HeaderOf(2).mNext, c);
    EXPECT_EQ(HeaderOf(c).mPrev, 2u);
    EXPECT_EQ(LeavesOf(1), (std::vector<Leaf>{Entry({""}, 2), Entry({"d"}, c)}));
    // It stood on the entry after the deleted one, and followed it into the page before.
    EXPECT_EQ(mSlot.mCurrentPage, 2u);
    EXPECT_EQ(Standing(), "c");
    EXPECT_EQ(mSlot.mState, HBAMSlot::kAfterKey);
}

// A page holding nothing but the deleted entry goes whole; its neighbours are linked to
// each other and its index entry goes too.
TEST_F(HPosInfoDeleteTest, DeletesAPageThatHeldOnlyTheEntry) {
    const uint32_t b = NewPage();
    const uint32_t c = NewPage();
    const std::string big(2500, 'v');
    Write(1, 1, 0, 0, {Entry({""}, 2), Entry({"h", "y"}, b), Entry({"h", "z"}, c)});
    Write(2, 0, 0, b, {{{""}, ""}, {{"a"}, big}, {{"h", ""}, ""}, {{"h", "x"}, "1"}});
    Write(b, 0, 2, c, {{{"h", "y"}, "2"}});
    Write(c, 0, b, 0, {{{"h", "z"}, big}, {{"h", "\xFF\xFF"}, ""}, {{"\xFF\xFF"}, ""}});
    ExpectSound();
    ASSERT_TRUE(Delete(Key({"h", "y"})));
    ExpectSound();
    EXPECT_EQ(HeaderOf(b).mLevel, kHFreePageLevel);
    EXPECT_EQ(HeaderOf(2).mNext, c);
    EXPECT_EQ(HeaderOf(c).mPrev, 2u);
    EXPECT_EQ(LeavesOf(1), (std::vector<Leaf>{Entry({""}, 2), Entry({"h", "z"}, c)}));
    EXPECT_EQ(Get(Key({"h", "x"})), "1");
    EXPECT_EQ(Get(Key({"h", "z"})), big);
}

// A page is merged only once fewer than 1,020 of its node bytes are in use.
TEST_F(HPosInfoDeleteTest, MergesOnlyBelowTheThreshold) {
    const struct {
        size_t valueLength;  // the one node left: 4 bytes and the value
        bool merged;
    } cases[] = {{1016, false}, {1015, true}};
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        const uint32_t b = NewPage();
        const uint32_t d = NewPage();
        Write(1, 1, 0, 0, {Entry({""}, 2), Entry({"b"}, b), Entry({"d"}, d)});
        Write(2, 0, 0, b, {{{""}, ""}, {{"a"}, "1"}});
        Write(b, 0, 2, d, {{{"b"}, "2"}, {{"c"}, std::string(c.valueLength, 'c')}});
        Write(d, 0, b, 0, {{{"d"}, std::string(3400, 'd')}, {{"\xFF\xFF"}, ""}});
        ASSERT_TRUE(Delete(Key({"b"})));
        EXPECT_EQ(HeaderOf(b).mLevel == kHFreePageLevel, c.merged) << c.valueLength;
        EXPECT_EQ(HeaderOf(2).mNext, c.merged ? d : b) << c.valueLength;
        EXPECT_EQ(Get(Key({"c"})), std::string(c.valueLength, 'c'));
        ExpectSound();
    }
}

}  // namespace
}  // namespace Quarn::TreeTest

namespace Quarn::TreeTest {
namespace {

// A node deleted whole leaves the same stored pages, modification counts included, as
// the way it replaces: its children deleted first and then the node. Nodes of many
// sizes, so that some subtrees lie on one page and others run over several.
TEST_F(HPosInfoDeleteTest, DeletesANodeAsItsChildrenFirstAndThenItWould) {
    const unsigned seed = 20261229;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBFile* files[2] = {mFile.get(), &Other()};
    auto top = [](HBFile* file) {
        HBAMSlot slot;
        slot.mFile = file;
        slot.mAnchorPage = 1;
        slot.mCurrentPage = 1;
        slot.mAnchorPos = HSlotPos(0, 0);
        return slot;
    };
    auto put = [&](HBFile* file, const HBKey<255>& key, const std::string& value) {
        HBAMSlot slot = top(file);
        HPosInfo pos;
        if (!pos.RestorePosition(slot)) return false;
        BlobProxy proxy(const_cast<char*>(value.data()), static_cast<uint32_t>(value.size()));
        const bool stored = pos.InsertAt(key.Bytes(), static_cast<unsigned short>(value.size()), proxy);
        pos.SavePosition(slot);
        return stored;
    };
    // The stored bytes of a file's pages from page 1 on, once its frames are written.
    auto stored = [&](HBFile* file, const std::string& name) {
        EXPECT_TRUE(mEngine->FlushFile(file, kFlushRemove));
        const std::string bytes = ReadFile(name);
        return bytes.size() > HPage::kPageSize ? bytes.substr(HPage::kPageSize) : std::string();
    };
    std::vector<HBKey<255>> nodes;
    for (int n = 0; n < 120; ++n) {
        const std::string node = "n" + std::to_string(1000 + n);
        nodes.push_back(Key({node}));
        const int children = n % 7 == 0 ? 60 : 1 + int(random() % 12);
        for (int c = 0; c < children; ++c) {
            const std::string child = "c" + std::to_string(100 + c);
            const std::string value(random() % 90, char('a' + random() % 26));
            const HBKey<255> key = c % 5 == 4 ? Key({node, child, "g"}) : Key({node, child});
            for (HBFile* file : files) ASSERT_TRUE(put(file, key, value));
        }
    }
    std::shuffle(nodes.begin(), nodes.end(), random);
    for (size_t n = 0; n < nodes.size(); ++n) {
        const HBKey<255>& key = nodes[n];
        {
            HBAMSlot slot = top(files[0]);
            HPosInfo pos;
            ASSERT_TRUE(pos.RestorePosition(slot));
            ASSERT_TRUE(pos.DeleteAt(key.Bytes())) << n;
            pos.SavePosition(slot);
        }
        {
            HBAMSlot slot = top(files[1]);
            HPosInfo below;
            ASSERT_TRUE(below.RestorePosition(slot));
            ASSERT_TRUE(below.SetCurrent(key.Bytes(), true));
            ASSERT_TRUE(below.DeleteBelowCurrent()) << n;
            below.SavePosition(slot);
            HPosInfo pos;
            ASSERT_TRUE(pos.RestorePosition(slot));
            ASSERT_TRUE(pos.DeleteAt(key.Bytes())) << n;
            pos.SavePosition(slot);
        }
        if (n % 20 == 19 || n + 1 == nodes.size()) {
            ASSERT_EQ(stored(files[0], "tree.qx7"), stored(files[1], "other.qx7"))
                << "after " << n + 1 << " nodes";
            for (HBFile* file : files) {
                std::string why;
                EXPECT_TRUE(CheckTree(*file, why)) << why;
            }
        }
    }
}

}  // namespace
}  // namespace Quarn::TreeTest
