#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "HBAM/Tree/HTreeCheck.h"
#include "HBAM/Tree/tests/TreeTestSupport.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn::TreeTest {
namespace {

class HPosInfoTest : public TreeFileTest {
protected:
    void SetUp() override {
        TreeFileTest::SetUp();
        mSlot = TopSlot();
        ASSERT_TRUE(mPos.RestorePosition(mSlot));
    }
    void TearDown() override {
        mPos.DontSavePosition();
        TreeFileTest::TearDown();
    }

    bool Put(const HBKey<255>& key, const std::string& value) {
        BlobProxy proxy(const_cast<char*>(value.data()), static_cast<uint32_t>(value.size()));
        return mPos.InsertAt(key.Bytes(), static_cast<unsigned short>(value.size()), proxy);
    }
    // The value under key, or "<none>".
    std::string Get(const HBKey<255>& key) {
        if (!mPos.SetCurrent(key.Bytes(), false)) return "<none>";
        std::string out(70000, '\0');
        BlobProxy proxy(out.data(), static_cast<uint32_t>(out.size()));
        if (!mPos.GetCurrentData(proxy)) return "<no value>";
        out.resize(proxy.GetPosition());
        return out;
    }
    // The children of the anchor in order, each as its sub-key's bytes ("" a begin marker).
    std::vector<std::string> Children() {
        std::vector<std::string> out;
        if (!mPos.First()) return out;
        while (mPos.Next()) {
            const unsigned char* k = mPos.Slot().mCurrentKey.Bytes();
            out.emplace_back(reinterpret_cast<const char*>(k + 2), k[1]);
        }
        return out;
    }

    HBAMSlot mSlot;
    HPosInfo mPos;
};

TEST_F(HPosInfoTest, BuildsMissingPathsWithMarkersAndRewritesInPlace) {
    // A new key is built (SetPath answers true); storing over it is a rewrite.
    NullBlobProxy none;
    ASSERT_TRUE(mPos.SetPath(Key({"a", "bb", "ccc"}).Bytes(), none, 0, HPosInfo::kCreate));
    ASSERT_TRUE(Put(Key({"a", "bb", "ccc"}), "value"));
    EXPECT_EQ(mPos.Slot().mState, 0u);
    EXPECT_EQ(mPos.Slot().mCurrentKey, Key({"a", "bb", "ccc"}));
    // Two intermediate nodes, each with its markers, and the entry.
    HPage& page = mPos.Page();
    EXPECT_EQ(page.mSlots.Count(1), 3);  // BH a EH
    EXPECT_EQ(page.mSlots.Count(2), 3);  // BH bb EH
    EXPECT_EQ(page.mSlots.Count(3), 3);  // BH ccc EH
    EXPECT_EQ(Get(Key({"a", "bb", "ccc"})), "value");
    EXPECT_EQ(Get(Key({"a", "bb"})), "<no value>");

    // The same length again: the bytes change in place, the layout does not.
    const std::string before(reinterpret_cast<const char*>(page.mNodes), HPage::kNodeAreaSize);
    const uint32_t count = mPos.mFrame->GetModCount();
    EXPECT_TRUE(Put(Key({"a", "bb", "ccc"}), "VALUE"));
    const std::string after(reinterpret_cast<const char*>(mPos.Page().mNodes), HPage::kNodeAreaSize);
    EXPECT_EQ(before.size(), after.size());
    size_t differing = 0;
    for (size_t i = 0; i < before.size(); ++i) differing += before[i] != after[i];
    EXPECT_EQ(differing, 5u);
    EXPECT_GT(mPos.mFrame->GetModCount(), count);
    EXPECT_EQ(Get(Key({"a", "bb", "ccc"})), "VALUE");

    // Another length rewrites the node; a zero-length value on a childless entry is kept.
    EXPECT_TRUE(Put(Key({"a", "bb", "ccc"}), "a longer value"));
    EXPECT_EQ(Get(Key({"a", "bb", "ccc"})), "a longer value");
    ASSERT_TRUE(Put(Key({"z"}), ""));
    const uint16_t free = mPos.Page().FreeBytes();
    EXPECT_TRUE(Put(Key({"z"}), ""));
    EXPECT_EQ(mPos.Page().FreeBytes(), free);
}

TEST_F(HPosInfoTest, GivesAPlainEntryAChildListAndKeepsItsValue) {
    ASSERT_TRUE(Put(Key({"p"}), "parent"));
    ASSERT_TRUE(Put(Key({"p", "c"}), "child"));
    EXPECT_EQ(Get(Key({"p"})), "parent");
    EXPECT_EQ(Get(Key({"p", "c"})), "child");
    // A key below a childless entry: the entry comes just before it.
    ASSERT_TRUE(Put(Key({"q"}), "leaf"));
    EXPECT_FALSE(mPos.SetCurrent(Key({"q", "x"}).Bytes(), false));
    EXPECT_EQ(mPos.Slot().mState, 1u);
}

TEST_F(HPosInfoTest, SearchesMissesWithAndWithoutClamp) {
    for (const char* k : {"b", "d", "f"}) ASSERT_TRUE(Put(Key({"h", k}), k));
    ASSERT_TRUE(Put(Key({"i"}), "i"));
    struct Case {
        const char* key;
        bool clamp;
        bool found;
        uint32_t state;
        HBKey<255> current;  // relative to the top anchor
    };
    const Case cases[] = {
        {"d", false, true, 0, Key({"h", "d"})},
        {"c", false, false, 2, Key({"h", "d"})},
        {"a", true, false, 2, Key({"h", "b"})},
        // Past every entry: the end marker sorts last, so the miss lands on it.
        {"z", true, false, 2, Key({"h", "\xFF\xFF"})},
        {"z", false, false, 2, Key({"h", "\xFF\xFF"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.clamp ? " clamp" : ""));
        EXPECT_EQ(mPos.SetCurrent(Key({"h", c.key}).Bytes(), c.clamp), c.found);
        EXPECT_EQ(mPos.Slot().mState, c.state);
        EXPECT_EQ(mPos.Slot().mCurrentKey, c.current);
    }
    // At the top level the insertion point past the last slot is clamped onto it.
    EXPECT_FALSE(mPos.SetCurrent(Key({"\xFF\xFF\xFF"}).Bytes(), true));
    EXPECT_EQ(mPos.Slot().mCurrentKey, Key({"\xFF\xFF"}));
}

TEST_F(HPosInfoTest, WalksTheAnchorsChildrenAndMovesTheAnchor) {
    for (const char* k : {"m", "c", "x", "a"}) ASSERT_TRUE(Put(Key({k}), std::string("v") + k));
    ASSERT_TRUE(Put(Key({"c", "1"}), "c1"));
    ASSERT_TRUE(Put(Key({"c", "2"}), "c2"));
    EXPECT_EQ(Children(), (std::vector<std::string>{"a", "c", "m", "x"}));
    EXPECT_EQ(mPos.Slot().mCurrentKey, Key({"\xFF\xFF"}));

    // A begin marker has no value.
    ASSERT_TRUE(mPos.First());
    char buffer[8];
    BlobProxy out(buffer, sizeof buffer);
    EXPECT_FALSE(mPos.GetCurrentData(out));
    EXPECT_EQ(out.GetPosition(), 0u);

    ASSERT_TRUE(mPos.SetCurrent(Key({"c"}).Bytes(), false));
    ASSERT_TRUE(mPos.SetAnchorToCurrent());
    EXPECT_EQ(mPos.Slot().mAnchorKey, Key({"c"}));
    EXPECT_EQ(Children(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(Get(Key({"2"})), "c2");

    // Prev walks back to the begin marker.
    ASSERT_TRUE(mPos.Last());
    std::vector<std::string> back;
    while (mPos.Prev()) {
        const unsigned char* k = mPos.Slot().mCurrentKey.Bytes();
        back.emplace_back(reinterpret_cast<const char*>(k + 2), k[1]);
    }
    EXPECT_EQ(back, (std::vector<std::string>{"2", "1"}));

    // An anchor that is a plain entry has no children to walk.
    ASSERT_TRUE(mPos.SetCurrent(Key({"1"}).Bytes(), false));
    ASSERT_FALSE(mPos.SetAnchorToCurrent());
    EXPECT_EQ(mPos.Slot().mCurrentKey, Key({""}));
}

TEST_F(HPosInfoTest, MakesHierarchiesOfNewAndValuedKeys) {
    ASSERT_TRUE(Put(Key({"k"}), "value"));
    ASSERT_TRUE(mPos.InsertHierarchyAt(Key({"k"}).Bytes()));
    EXPECT_EQ(Get(Key({"k"})), "<no value>");
    ASSERT_TRUE(mPos.SetCurrent(Key({"k"}).Bytes(), false));
    ASSERT_TRUE(mPos.SetAnchorToCurrent());
    EXPECT_TRUE(Children().empty());
    EXPECT_EQ(mPos.Slot().mCurrentKey, Key({"\xFF\xFF"}));
}

TEST_F(HPosInfoTest, FindsItsPlaceAgainAfterThePageChanged) {
    ASSERT_TRUE(Put(Key({"b"}), "b"));
    ASSERT_TRUE(mPos.SetCurrent(Key({"b"}).Bytes(), false));
    mPos.SavePosition(mSlot);
    EXPECT_EQ(mSlot.mModCount, mPos.Slot().mModCount);

    // Another position changes the page: the saved place is stale and found again by key.
    HBAMSlot other = TopSlot();
    HPosInfo second;
    ASSERT_TRUE(second.RestorePosition(other));
    std::string v = "a";
    BlobProxy proxy(v.data(), 1);
    ASSERT_TRUE(second.InsertAt(Key({"a"}).Bytes(), 1, proxy));
    second.SavePosition(other);

    ASSERT_TRUE(mPos.RestorePosition(mSlot));
    EXPECT_TRUE(mSlot.mCurrentPos.IsNone());
    EXPECT_TRUE(mPos.Prev());
    EXPECT_EQ(mSlot.mCurrentKey, Key({"a"}));
}

}  // namespace
}  // namespace Quarn::TreeTest

namespace Quarn::TreeTest {
namespace {

TEST_F(HPosInfoTest, SearchesAgainAfterTheCountWrapsOrThePageIsGone) {
    ASSERT_TRUE(Put(Key({"k"}), "v"));
    ASSERT_TRUE(mPos.SetCurrent(Key({"k"}).Bytes(), false));
    mPos.SavePosition(mSlot);
    ASSERT_NE(mSlot.mModCount, 0u);

    // The file's slots forget a count that wrapped on their page.
    mFile->mSlots.AtomicAddItem(&mSlot);
    HFrame* frame = Pin(mSlot.mCurrentPage);
    ASSERT_NE(frame, nullptr);
    frame->SetWord(HFrame::kModWord, 0xFFFFFFFF);
    frame->SetDirty();
    EXPECT_EQ(frame->GetModCount(), 1u);
    EXPECT_EQ(mSlot.mModCount, 0u);
    Unpin(frame);
    mFile->mSlots.AtomicRemoveItem(&mSlot);
    ASSERT_TRUE(mPos.RestorePosition(mSlot));
    EXPECT_TRUE(mSlot.mCurrentPos.IsNone());
    EXPECT_EQ(Get(Key({"k"})), "v");
    mPos.SavePosition(mSlot);

    // A page past the end of the file: restored without a place, found through the root.
    mSlot.mCurrentPage = 5000;
    ASSERT_TRUE(mPos.RestorePosition(mSlot));
    EXPECT_TRUE(mSlot.mCurrentPos.IsNone());
    EXPECT_EQ(Get(Key({"k"})), "v");
}

}  // namespace
}  // namespace Quarn::TreeTest

namespace Quarn::TreeTest {
namespace {

// A node larger than a split can always make room for is refused before anything
// changes; the file stays open.
TEST_F(HPosInfoTest, RefusesNodesTooLargeForAPageAndKeepsTheFileOpen) {
    ASSERT_TRUE(Put(Key({"a"}), std::string(1000, 'x')));
    const uint16_t free = mPos.Page().FreeBytes();
    EXPECT_FALSE(Put(Key({"b"}), std::string(2100, 'y')));
    EXPECT_FALSE(Put(Key({"a"}), std::string(2100, 'y')));
    EXPECT_TRUE(mFile->IsOpen());
    EXPECT_EQ(Get(Key({"b"})), "<none>");
    EXPECT_EQ(Get(Key({"a"})), std::string(1000, 'x'));
    EXPECT_EQ(mPos.Page().FreeBytes(), free);
}

// Walks over sibling chains that a damaged file holds: each ends, having reported no
// entry twice, with the file closed as damaged (805), in both directions.
TEST_F(HPosInfoTest, WalksOverDamagedSiblingLinksEndWithTheFileClosedAsDamaged) {
    enum Which { kFirst, kSecond, kPenultimate, kLast };
    struct Case {
        const char* what;
        bool forward;
        Which page;  // the data page whose link is changed
        int link;    // its new link: a page of the chain (kFirst...), or -1 for number
        uint32_t number;
    } cases[] = {
        {"a page whose next link is itself", true, kSecond, kSecond, 0},
        {"a later page linking back to the first", true, kPenultimate, kFirst, 0},
        {"a page linking back to the one before it", true, kSecond, kFirst, 0},
        {"a next link to the root", true, kSecond, -1, 1},
        {"a next link past the file's last page", true, kSecond, -1, 0x7FFFFFF0},
        {"a page whose prev link is itself", false, kPenultimate, kPenultimate, 0},
        {"a prev link forward to the last page", false, kSecond, kLast, 0},
        {"a prev link past the file's last page", false, kSecond, -1, 0x7FFFFFF0},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HBFile file(PathOf("walk" + std::to_string(round++) + ".qx7"));
        ASSERT_TRUE(file.CreateOpen(nullptr));
        HBAMSlot slot;
        slot.mFile = &file;
        slot.mAnchorPage = slot.mCurrentPage = 1;
        slot.mAnchorPos = HSlotPos(0, 0);
        const int entries = 500;
        const std::string value(40, 'v');
        for (int n = 0; n < entries; ++n) {
            BlobProxy proxy(const_cast<char*>(value.data()), static_cast<uint32_t>(value.size()));
            const std::string name = "k" + std::to_string(1000 + n);
            ASSERT_TRUE(slot.S_Put(Key({name}).Bytes(), static_cast<unsigned short>(value.size()), proxy, false));
        }
        HPosInfo pos;
        ASSERT_TRUE(pos.RestorePosition(slot));
        std::vector<uint32_t> chain;
        for (uint32_t page = pos.FirstPage(0); page != 0 && chain.size() < 100;) {
            chain.push_back(page);
            HFrame* frame = mEngine->PinPage(0, &file, page, 0, nullptr);
            ASSERT_NE(frame, nullptr);
            page = frame->GetWord(HFrame::kNextWord);
            Unpin(frame);
        }
        ASSERT_GE(chain.size(), 4u);
        auto at = [&](int which) {
            return which == kFirst ? chain[0] : which == kSecond ? chain[1] : which == kLast ? chain.back() : chain[chain.size() - 2];
        };
        HFrame* frame = mEngine->PinPage(0, &file, at(c.page), 0, nullptr);
        ASSERT_NE(frame, nullptr);
        frame->SetWord(c.forward ? HFrame::kNextWord : HFrame::kPrevWord, c.link >= 0 ? at(c.link) : c.number);
        Unpin(frame, true);

        std::vector<std::string> seen;
        const bool started = c.forward ? pos.First() : pos.Last();
        while (started && seen.size() <= size_t(entries) && (c.forward ? pos.Next() : pos.Prev())) {
            const unsigned char* k = pos.Slot().mCurrentKey.Bytes();
            seen.emplace_back(reinterpret_cast<const char*>(k + 2), k[1]);
        }
        pos.DontSavePosition();
        EXPECT_LT(seen.size(), size_t(entries));
        for (size_t i = 1; i < seen.size(); ++i) ASSERT_EQ(seen[i] > seen[i - 1], c.forward) << seen[i];
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(file.mLastError.Code(), 805);
    }
}


// Making a node of an entry that a search just built, where the search left the position,
// against finding it again first: nodes made under many parents, across page splits, each
// given a child, beside keys that were values already; both files end with the same pages.
class BuiltHierarchies : public TreeFileTest {
protected:
    // The disk image of every page of a file.
    std::vector<std::vector<unsigned char>> PageImages(HBFile& file) {
        std::vector<std::vector<unsigned char>> images;
        HFrame* root = mEngine->PinPage(0, &file, 1, 0, nullptr);
        EXPECT_NE(root, nullptr);
        if (!root) return images;
        const uint32_t last = PageOf(root).NextPage();
        mEngine->UnpinPage(0, root, false);
        for (uint32_t page = 1; page <= last; ++page) {
            HFrame* frame = mEngine->PinPage(0, &file, page, HPage::kReadFreeOK, nullptr);
            images.emplace_back(HPage::kPageSize);
            if (frame) PageOf(frame).StoreToDisk(images.back().data());
            mEngine->UnpinPage(0, frame, false);
        }
        return images;
    }
};

TEST_F(BuiltHierarchies, MakeTheSamePagesAsFindingTheEntryAgain) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    struct Step {
        HBKey<255> key;
        HBKey<255> child;
        std::string value;
        bool valueFirst;  // the key holds a value before it is made a node
    };
    std::mt19937 rng(seed);
    auto sub = [&](size_t most) {
        std::string out(rng() % most + 1, '\0');
        for (char& c : out) c = char('a' + rng() % 26);
        return out;
    };
    std::vector<Step> steps;
    for (int n = 0; n < 1500; ++n) {
        Step step;
        const std::string parent = "p" + std::to_string(rng() % 40), name = sub(30);
        step.key = Key({parent, name});
        step.child = Key({parent, name, "c"});
        step.value = std::string(rng() % 120, char('v' + rng() % 3));
        step.valueFirst = rng() % 8 == 0;
        steps.push_back(step);
    }
    for (const bool built : {false, true}) {
        SCOPED_TRACE(built ? "made where the search left it" : "found again");
        HBFile& file = built ? Other() : *mFile;
        HBAMSlot slot = TopSlot();
        slot.mFile = &file;
        HPosInfo pos;
        ASSERT_TRUE(pos.RestorePosition(slot));
        for (const Step& step : steps) {
            NullBlobProxy none;
            if (step.valueFirst) {
                const std::string old = "old";
                BlobProxy proxy(const_cast<char*>(old.data()), uint32_t(old.size()));
                ASSERT_TRUE(pos.InsertAt(step.key.Bytes(), uint16_t(old.size()), proxy));
            }
            const bool created = pos.SetPath(step.key.Bytes(), none, 0, HPosInfo::kCreate);
            ASSERT_TRUE(built && created ? pos.InsertBuiltHierarchyAt(step.key.Bytes())
                                         : pos.InsertHierarchyAt(step.key.Bytes()));
            BlobProxy proxy(const_cast<char*>(step.value.data()), uint32_t(step.value.size()));
            ASSERT_TRUE(pos.InsertAt(step.child.Bytes(), uint16_t(step.value.size()), proxy));
        }
        pos.DontSavePosition();
        std::string why;
        EXPECT_TRUE(CheckTree(file, why)) << why;
    }
    const auto found = PageImages(*mFile), built = PageImages(Other());
    ASSERT_EQ(found.size(), built.size());
    EXPECT_GT(found.size(), 20u);
    for (size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i], built[i]) << "page " << i + 1;
}

// A slot's node made at a key through one search that builds the entry, against finding
// the entry first as a position does: missing keys under many parents across page splits,
// keys holding values, nodes holding children (emptied), each given a child after.
TEST_F(BuiltHierarchies, PutHierarchyMakesTheSamePagesAsFindingTheEntryFirst) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    struct Step {
        HBKey<255> key;
        HBKey<255> child;
        std::string value;
        int before;  // 0 missing, 1 a value, 2 a node with a child
    };
    std::mt19937 rng(seed);
    std::vector<Step> steps;
    for (int n = 0; n < 1500; ++n) {
        Step step;
        std::string name(rng() % 30 + 1, '\0');
        for (char& c : name) c = char('a' + rng() % 26);
        const std::string parent = "q" + std::to_string(rng() % 40);
        step.key = Key({parent, name});
        step.child = Key({parent, name, "c"});
        step.value = std::string(rng() % 120, char('v' + rng() % 3));
        step.before = rng() % 10 == 0 ? 1 : rng() % 10 == 0 ? 2 : 0;
        steps.push_back(step);
    }
    auto put = [](HPosInfo& pos, const HBKey<255>& key, const std::string& value) {
        BlobProxy proxy(const_cast<char*>(value.data()), uint32_t(value.size()));
        return pos.InsertAt(key.Bytes(), uint16_t(value.size()), proxy);
    };
    for (const bool slot : {false, true}) {
        SCOPED_TRACE(slot ? "through the slot" : "found first");
        HBFile& file = slot ? Other() : *mFile;
        HBAMSlot top = TopSlot();
        top.mFile = &file;
        for (const Step& step : steps) {
            {
                HPosInfo pos;
                ASSERT_TRUE(pos.RestorePosition(top));
                if (step.before == 1) {
                    ASSERT_TRUE(put(pos, step.key, "old"));
                }
                if (step.before == 2) {
                    ASSERT_TRUE(put(pos, step.child, "older"));
                }
                if (!slot) {
                    ASSERT_TRUE(pos.InsertHierarchyAt(step.key.Bytes()));
                }
                pos.SavePosition(top);
            }
            if (slot) {
                ASSERT_TRUE(top.S_PutHierarchy(step.key.Bytes(), false));
            }
            HPosInfo pos;
            ASSERT_TRUE(pos.RestorePosition(top));
            ASSERT_TRUE(put(pos, step.child, step.value));
            pos.SavePosition(top);
        }
        std::string why;
        EXPECT_TRUE(CheckTree(file, why)) << why;
    }
    const auto found = PageImages(*mFile), built = PageImages(Other());
    ASSERT_EQ(found.size(), built.size());
    EXPECT_GT(found.size(), 20u);
    for (size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i], built[i]) << "page " << i + 1;
}

}  // namespace
}  // namespace Quarn::TreeTest
