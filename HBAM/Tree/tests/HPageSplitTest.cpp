#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Pages/tests/PageBuilder.h"
#include "HBAM/Tree/HPageCut.h"
#include "HBAM/Tree/HTreeCheck.h"
#include "HBAM/Tree/tests/TreeTestSupport.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn::TreeTest {
namespace {

using PageTest::Builder;
using PageTest::Leaf;
using PageTest::Leaves;
using PageTest::SlotPath;
using PageTest::TreeNode;
using PageTest::ValueFor;

class HPageSplitTest : public TreeFileTest {
protected:
    void TearDown() override {
        EXPECT_EQ(PinsHeld(), 0) << "a pin was not given back";
        TreeFileTest::TearDown();
    }

    int PinsHeld() const {
        int pins = 0;
        for (auto& frame : mEngine->mFrames) pins += frame->mPinCount;
        return pins;
    }

    // Page 2 emptied (links kept) and laid out as top, at the given page level.
    HFrame* LayPage(HFrame* frame, std::vector<TreeNode>& top, uint16_t level = 0) {
        HPage& page = PageOf(frame);
        const uint32_t prev = page.PrevPage();
        const uint32_t next = page.NextPage();
        page.Empty(HPage::kNodeAreaSize);
        page.SetLevel(level);
        page.SetPrevPage(prev);
        page.SetNextPage(next);
        Builder b(page);
        EXPECT_TRUE(PageTest::Lay(b, HSlotPos(0, 0), top));
        frame->SetDirty();
        return frame;
    }

    // A new data page chained after left, laid out as top.
    HFrame* NewPageAfter(HFrame* left, std::vector<TreeNode>& top) {
        uint32_t number = 0;
        HFrame* frame = mEngine->GetNewPage(mFile.get(), number);
        EXPECT_NE(frame, nullptr);
        PageOf(left).SetNextPage(number);
        PageOf(frame).SetPrevPage(left->mPageNum);
        left->SetDirty();
        return LayPage(frame, top);
    }

    // An owner position on page's slot pos, holding its own pin on the page.
    void Place(HPosInfo& owner, HFrame* frame, const HSlotPos& pos) {
        owner.Unpin();
        owner.mFrame = Pin(frame->mPageNum);
        owner.Slot().mCurrentPage = frame->mPageNum;
        owner.Slot().mCurrentPos = pos;
    }

    std::string OwnerPath(const HPosInfo& owner) {
        EXPECT_NE(owner.mFrame, nullptr);
        if (!owner.mFrame) return "";
        EXPECT_EQ(owner.mFrame->mPageNum, owner.Slot().mCurrentPage);
        return SlotPath(PageOf(owner.mFrame), owner.Slot().mCurrentPos);
    }

    // The leaves of pages as the file holds them, after every page went to disk.
    std::vector<Leaf> LeavesOnDisk(uint32_t page) {
        EXPECT_TRUE(mEngine->FlushFile(mFile.get(), kFlushRemove));
        HFrame* frame = Pin(page);
        EXPECT_NE(frame, nullptr);
        if (!frame) return {};
        std::vector<Leaf> leaves = Leaves(PageOf(frame));
        Unpin(frame);
        return leaves;
    }
};

TreeNode N(std::string key, std::string value = {}, std::vector<TreeNode> kids = {}) {
    return TreeNode{std::move(key), std::move(value), std::move(kids), {}};
}
TreeNode B() { return N("<"); }
TreeNode E() { return N(">"); }

std::vector<Leaf> Join(std::vector<Leaf> a, const std::vector<Leaf>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::string> Paths(const std::vector<Leaf>& leaves) {
    std::vector<std::string> out;
    for (const Leaf& l : leaves) out.push_back(l.first);
    return out;
}

// Appending: a leaf of 1,000 bytes met with 2,000 counted: the cut lands before it when
// the count before is strictly nearer three quarters of the bytes in use, else after it.
TEST_F(HPageSplitTest, SplitPointIsTheLeafNearestThreeQuarters) {
    struct Case {
        unsigned mFiller;  // makes the target 2,400, 2,500 or 3,000
        std::vector<std::string> mLeft;
    };
    const Case cases[] = {
        {199, {"<", "a", "b"}},       // 400 short is nearer than 600 over
        {333, {"<", "a", "b", "c"}},  // equally near: the leaf is taken
        {999, {"<", "a", "b", "c"}},  // reaches the target exactly
    };
    for (const Case& c : cases) {
        std::vector<TreeNode> top{B(), N("a", ValueFor(999)), N("b", ValueFor(1000)), N("c", ValueFor(1000)),
                                  N("d", ValueFor(c.mFiller)), E()};
        HFrame* frame = LayPage(Pin(2), top);
        ASSERT_EQ(PageOf(frame).UsedBytes(), 3001 + c.mFiller);
        const std::vector<Leaf> before = Leaves(PageOf(frame));
        HPosInfo owner(mFile.get());
        Place(owner, frame, top[5].mPos);  // inserting before the end marker
        Unpin(frame);

        HFrame* right = PageOf(owner.mFrame).SplitPage(owner.mFrame, owner);
        ASSERT_NE(right, nullptr);
        const uint32_t rightNum = right->mPageNum;
        EXPECT_EQ(OwnerPath(owner), ">");
        EXPECT_EQ(owner.Slot().mCurrentPage, rightNum);
        HFrame* left = Pin(2);
        EXPECT_EQ(Paths(Leaves(PageOf(left))), c.mLeft) << "filler " << c.mFiller;
        EXPECT_EQ(Join(Leaves(PageOf(left)), Leaves(PageOf(right))), before);
        EXPECT_EQ(PageOf(left).NextPage(), rightNum);
        EXPECT_EQ(PageOf(right).PrevPage(), 2u);
        EXPECT_EQ(PageOf(right).NextPage(), 0u);
        Unpin(left);
        Unpin(right);
        owner.Unpin();
        EXPECT_EQ(Join(LeavesOnDisk(2), LeavesOnDisk(rightNum)), before);
        mEngine->FreePage(Pin(rightNum));
        HFrame* again = Pin(2);
        PageOf(again).SetNextPage(0);
        Unpin(again, true);
    }
}

// Where the insertion goes picks the cut: with at most a sixteenth of the page's bytes
// behind it (appending) near three quarters, otherwise near half, so that an insertion
// inside a page does not leave a right part a quarter full.
TEST_F(HPageSplitTest, SplitTargetFollowsTheInsertionPlace) {
    struct Case {
        const char* mWhat;
        int mOwnerAt;  // index in the top list of the insertion place (9 is one past the end)
        std::vector<std::string> mLeft;
        bool mOwnerRight;
    };
    const std::vector<std::string> quarters{"<", "a", "b", "c", "d", "e", "f"};
    const std::vector<std::string> half{"<", "a", "b", "c", "d"};
    const Case cases[] = {
        {"before the end marker", 9, quarters, true},
        {"past the last slot (a list that goes on)", 10, quarters, true},
        {"before a last leaf of 150 bytes (a sixteenth is 184)", 8, quarters, true},
        {"before the last two leaves (550 bytes)", 7, half, true},
        {"before the first leaf", 1, half, false},
        {"before the begin marker", 0, half, false},
    };
    for (const Case& c : cases) {
        std::vector<TreeNode> top{B()};
        for (const char* key : {"a", "b", "c", "d", "e", "f", "g"}) top.push_back(N(key, ValueFor(400)));
        top.push_back(N("h", ValueFor(150)));
        top.push_back(E());
        HFrame* frame = LayPage(Pin(2), top);
        ASSERT_EQ(PageOf(frame).UsedBytes(), 2952u);  // three quarters 2,214 (after f), half 1,476 (after d)
        const std::vector<Leaf> before = Leaves(PageOf(frame));
        HPosInfo owner(mFile.get());
        Place(owner, frame, HSlotPos(1, static_cast<uint16_t>(c.mOwnerAt)));
        Unpin(frame);

        HFrame* right = PageOf(owner.mFrame).SplitPage(owner.mFrame, owner);
        ASSERT_NE(right, nullptr) << c.mWhat;
        const uint32_t rightNum = right->mPageNum;
        HFrame* left = Pin(2);
        EXPECT_EQ(Paths(Leaves(PageOf(left))), c.mLeft) << c.mWhat;
        EXPECT_EQ(Join(Leaves(PageOf(left)), Leaves(PageOf(right))), before) << c.mWhat;
        // The owner keeps its place among the slots, in whichever part now holds it.
        const uint16_t leftCount = PageOf(left).mSlots.Count(1);
        EXPECT_EQ(owner.Slot().mCurrentPage, c.mOwnerRight ? rightNum : 2u) << c.mWhat;
        EXPECT_EQ(owner.Slot().mCurrentPos,
                  HSlotPos(1, static_cast<uint16_t>(c.mOwnerRight ? c.mOwnerAt - leftCount : c.mOwnerAt)))
            << c.mWhat;
        Unpin(left);
        Unpin(right);
        owner.Unpin();
        mEngine->FreePage(Pin(rightNum));
        HFrame* again = Pin(2);
        PageOf(again).SetNextPage(0);
        Unpin(again, true);
    }
}

// With no leaf to cut at, nothing changes and no page is taken.
TEST_F(HPageSplitTest, NoSplitPointGivesNullAndLeavesThePageAlone) {
    struct Case {
        const char* mWhat;
        uint16_t mLevel;
        std::vector<TreeNode> mTop;
        int mOwnerAt;  // index in mTop of the owner's entry, or -1
    };
    Case cases[] = {
        {"a continued page with one leaf", 0, {N("x", "", {N("y", "1")})}, -1},
        {"an index page whose other leaf holds the owner", 1, {N("a", std::string("\0\0\0\7", 4)), N("b", std::string("\0\0\0\10", 4))}, 0},
    };
    for (Case& c : cases) {
        HFrame* frame = LayPage(Pin(2), c.mTop, c.mLevel);
        PageOf(frame).SetPrevPage(9);
        std::vector<unsigned char> image(HPage::kPageSize), after(HPage::kPageSize);
        PageOf(frame).StoreToDisk(image.data());
        HPosInfo owner(mFile.get());
        Place(owner, frame, c.mOwnerAt >= 0 ? c.mTop[size_t(c.mOwnerAt)].mPos : HSlotPos(1, 0));
        if (c.mOwnerAt < 0) owner.Slot().mCurrentPage = 0;
        const int pins = PinsHeld();

        EXPECT_EQ(PageOf(frame).SplitPage(frame, owner), nullptr) << c.mWhat;
        PageOf(frame).StoreToDisk(after.data());
        EXPECT_EQ(image, after) << c.mWhat;
        EXPECT_EQ(PinsHeld(), pins) << c.mWhat;
        EXPECT_EQ(owner.mFrame, frame) << c.mWhat;
        HFrame* root = Pin(1);
        EXPECT_EQ(PageOf(root).NextPage(), 2u) << c.mWhat << ": a page was taken";
        Unpin(root);
        PageOf(frame).SetPrevPage(0);
        Unpin(frame);
    }
}

// A continued page whose first path (nodes with values and children) holds more than
// the target before its first leaf: the cut is the first leaf, with the end markers after
// it, for an append and for an insertion inside the page alike, rather than no cut.
TEST_F(HPageSplitTest, HeavyPathBeforeTheFirstLeafStillCuts) {
    for (const int ownerAt : {1, 3}) {  // before a (inside), before the end marker (appending)
        std::vector<TreeNode> top{N("x", ValueFor(1500), {N("y", ValueFor(1500), {B(), E()}), E()}),
                                  N("a", ValueFor(450)), N("b", ValueFor(450)), E()};
        HFrame* frame = LayPage(Pin(2), top);
        ASSERT_EQ(PageOf(frame).UsedBytes(), 3904u);  // x and y: 3,000, past three quarters (2,928)
        const std::vector<Leaf> before = Leaves(PageOf(frame));
        HPosInfo owner(mFile.get());
        Place(owner, frame, top[size_t(ownerAt)].mPos);
        Unpin(frame);

        HFrame* right = PageOf(owner.mFrame).SplitPage(owner.mFrame, owner);
        ASSERT_NE(right, nullptr) << ownerAt;
        const uint32_t rightNum = right->mPageNum;
        HFrame* left = Pin(2);
        EXPECT_EQ(Paths(Leaves(PageOf(left))), (std::vector<std::string>{"x/y/<", "x/y/>", "x/>"})) << ownerAt;
        EXPECT_EQ(Paths(Leaves(PageOf(right))), (std::vector<std::string>{"a", "b", ">"})) << ownerAt;
        EXPECT_EQ(Join(Leaves(PageOf(left)), Leaves(PageOf(right))), before) << ownerAt;
        EXPECT_EQ(OwnerPath(owner), ownerAt == 1 ? "a" : ">");
        Unpin(left);
        Unpin(right);
        owner.Unpin();
        mEngine->FreePage(Pin(rightNum));
        HFrame* again = Pin(2);
        PageOf(again).SetNextPage(0);
        Unpin(again, true);
    }
}

// A cut just before an end marker moves the marker into the left part; the list it ends
// is then whole on the left and not repeated on the right.
TEST_F(HPageSplitTest, EndMarkersAfterTheCutStayLeft) {
    std::vector<TreeNode> top{B(),
                              N("a", ValueFor(1200)),
                              N("x", "", {B(), N("p", ValueFor(1200)), N("q", ValueFor(10)), E()}),
                              N("y", "", {B(), N("r", ValueFor(799)), E()}),
                              E()};
    HFrame* frame = LayPage(Pin(2), top);
    ASSERT_EQ(PageOf(frame).UsedBytes() * 3 / 4, 2414u);  // reached at q
    HPosInfo owner(mFile.get());
    Place(owner, frame, top[4].mPos);  // appending: the cut goes near three quarters
    Unpin(frame);
    HFrame* right = PageOf(owner.mFrame).SplitPage(owner.mFrame, owner);
    ASSERT_NE(right, nullptr);
    HFrame* leftFrame = Pin(2);
    const std::vector<std::string> left{"<", "a", "x/<", "x/p", "x/q", "x/>"};
    EXPECT_EQ(Paths(Leaves(PageOf(leftFrame))), left);
    const std::vector<std::string> rest{"y/<", "y/r", "y/>", ">"};
    EXPECT_EQ(Paths(Leaves(PageOf(right))), rest);
    EXPECT_EQ(PageOf(right).mSlots.Count(1), 2);  // y and the end marker: no copy of x
    Unpin(leftFrame);
    Unpin(right);
}

// The ancestors whose lists straddle the cut head the right part as continued lists
// (no begin marker) and end the left part's lists (no end marker); an owner on any entry
// follows it, also onto a straddling list's end marker. The cut falls after b for an
// append (three quarters) and for an insertion inside the page (half) alike.
TEST_F(HPageSplitTest, StraddlingAncestorsAreRepeatedOnTheRight) {
    struct Case {
        std::string mOwnerPath;
        bool mRight;
    };
    const Case cases[] = {{"x/y/a", false}, {"x/y/b", false}, {"x/y/c", true}, {"x/y/>", true},
                          {"x/>", true},    {">", true},       {"x/y", false}, {"<", false}};
    for (const Case& c : cases) {
        std::vector<TreeNode> top{
            B(), N("x", "", {B(), N("y", "", {B(), N("a", ValueFor(500)), N("b", ValueFor(1500)), N("c", ValueFor(1500)), E()}), E()}),
            E()};
        HFrame* frame = LayPage(Pin(2), top);
        HSlotPos at;
        for (uint16_t level = 1; level <= 3 && at.IsNone(); ++level)
            for (uint16_t i = 0; i < PageOf(frame).mSlots.Count(level); ++i)
                if (SlotPath(PageOf(frame), HSlotPos(level, i)) == c.mOwnerPath) at = HSlotPos(level, i);
        ASSERT_FALSE(at.IsNone());
        HPosInfo owner(mFile.get());
        Place(owner, frame, at);
        Unpin(frame);

        HFrame* right = PageOf(owner.mFrame).SplitPage(owner.mFrame, owner);
        ASSERT_NE(right, nullptr);
        const HPage& r = PageOf(right);
        EXPECT_EQ(Paths(Leaves(r)), (std::vector<std::string>{"x/y/c", "x/y/>", "x/>", ">"}));
        EXPECT_TRUE(r.IsContinuation(HSlotPos(1, 0)));
        EXPECT_TRUE(r.IsContinuation(HSlotPos(2, 0)));
        EXPECT_EQ(OwnerPath(owner), c.mOwnerPath);
        EXPECT_EQ(owner.Slot().mCurrentPage == right->mPageNum, c.mRight) << c.mOwnerPath;
        HFrame* leftFrame = Pin(2);
        const HPage& l = PageOf(leftFrame);
        EXPECT_EQ(Paths(Leaves(l)), (std::vector<std::string>{"<", "x/<", "x/y/<", "x/y/a", "x/y/b"}));
        EXPECT_EQ(l.mSlots.Count(1), 2);  // <, x: the top list ends on the right
        EXPECT_EQ(l.mSlots.Count(2), 2);  // <, y
        Unpin(leftFrame);
        const uint32_t rightNum = right->mPageNum;
        Unpin(right);
        owner.Unpin();
        mEngine->FreePage(Pin(rightNum));
        HFrame* again = Pin(2);
        PageOf(again).SetNextPage(0);
        Unpin(again, true);
    }
}

// The end markers after the nearest leaf may run to the page's last leaf; the cut then
// moves back a leaf rather than leave the right part empty.
TEST_F(HPageSplitTest, CutNeverLeavesTheRightPartEmpty) {
    std::vector<TreeNode> top{B(), N("x", "", {B(), N("a", ValueFor(1200)), N("b", ValueFor(1700)), E()}), E()};
    HFrame* frame = LayPage(Pin(2), top);
    HPosInfo owner(mFile.get());
    Place(owner, frame, top[2].mPos);  // appending: three quarters are nearest after b
    Unpin(frame);
    HFrame* right = PageOf(owner.mFrame).SplitPage(owner.mFrame, owner);
    ASSERT_NE(right, nullptr);
    HFrame* left = Pin(2);
    EXPECT_EQ(Paths(Leaves(PageOf(left))), (std::vector<std::string>{"<", "x/<", "x/a"}));
    EXPECT_EQ(Paths(Leaves(PageOf(right))), (std::vector<std::string>{"x/b", "x/>", ">"}));
    Unpin(left);
    Unpin(right);
}

// Two pages merge when their free bytes add up to 4,891 (they hold at most 3,261 bytes).
TEST_F(HPageSplitTest, MergeThreshold) {
    struct Case {
        unsigned mLeftFree, mRightFree;
        bool mMerges;
    };
    const Case cases[] = {{2445, 2446, true}, {2445, 2445, false}, {2446, 2445, true}};
    for (const Case& c : cases) {
        std::vector<TreeNode> lt{B(), N("a", ValueFor(4075 - c.mLeftFree))};
        std::vector<TreeNode> rt{N("b", ValueFor(4075 - c.mRightFree)), E()};
        HFrame* left = LayPage(Pin(2), lt);
        HFrame* right = NewPageAfter(left, rt);
        ASSERT_EQ(PageOf(left).FreeBytes(), c.mLeftFree);
        ASSERT_EQ(PageOf(right).FreeBytes(), c.mRightFree);
        const std::vector<Leaf> leftBefore = Leaves(PageOf(left));
        HPosInfo owner(mFile.get());
        Place(owner, right, HSlotPos(1, 0));

        EXPECT_EQ(PageOf(left).MergePage(left, right, owner), c.mMerges);
        if (c.mMerges) {
            EXPECT_EQ(Paths(Leaves(PageOf(left))), (std::vector<std::string>{"<", "a", "b", ">"}));
            EXPECT_EQ(owner.Slot().mCurrentPage, 2u);
            EXPECT_EQ(OwnerPath(owner), "b");
        } else {
            EXPECT_EQ(Leaves(PageOf(left)), leftBefore);
            EXPECT_EQ(owner.mFrame, right);
        }
        owner.Unpin();
        PageOf(left).SetNextPage(0);
        Unpin(left, true);
        mEngine->FreePage(right);
    }
}

// A right page that repeats the left page's last path merges into it: one node per shared
// level, the lists joined.
TEST_F(HPageSplitTest, MergeJoinsTheSharedPath) {
    std::vector<TreeNode> lt{B(), N("x", "", {B(), N("p", "1", {}), N("z", "", {B(), N("s", "2")})})};
    std::vector<TreeNode> rt{N("x", "", {N("z", "", {N("t", "3"), E()}), N("zz", "4"), E()}), E()};
    HFrame* left = LayPage(Pin(2), lt);
    HFrame* right = NewPageAfter(left, rt);
    HPosInfo owner(mFile.get());
    Place(owner, right, rt[0].mKids[1].mPos);  // x/zz

    ASSERT_TRUE(PageOf(left).MergePage(left, right, owner));
    const HPage& l = PageOf(left);
    EXPECT_EQ(Paths(Leaves(l)), (std::vector<std::string>{"<", "x/<", "x/p", "x/z/<", "x/z/s", "x/z/t", "x/z/>", "x/zz", "x/>", ">"}));
    EXPECT_EQ(l.mSlots.Count(1), 3);  // <, x, >
    EXPECT_EQ(l.mSlots.Count(2), 5);  // <, p, z, zz, >
    EXPECT_EQ(OwnerPath(owner), "x/zz");
    EXPECT_EQ(PageTest::LeavesAfterDisk(l), Leaves(l));
    owner.Unpin();
    PageOf(left).SetNextPage(0);
    Unpin(left, true);
    mEngine->FreePage(right);
}

// Leading leaves move left, each with the ancestors the left page lacks, until one does
// not fit (its new ancestors are taken back) or the leaf before pos is reached; what
// went whole leaves the right page, a partly moved list's head stays there.
TEST_F(HPageSplitTest, ShareMovesLeadingLeavesThatFit) {
    struct Case {
        const char* mWhat;
        std::vector<TreeNode> mLeft, mRight;
        std::string mOwnerPath;
        bool mShares;
        std::vector<std::string> mLeftAfter, mRightAfter;
    };
    Case cases[] = {
        {"stops at a leaf whose new ancestor fits but the leaf does not",
         {B(), N("a", ValueFor(3000))},
         {N("b", ValueFor(500)), N("y", ValueFor(575), {B(), N("c", "1"), E()}), E()},
         "b",
         true,
         {"<", "a", "b"},
         {"y/<", "y/c", "y/>", ">"}},
        {"stops before the leaf before pos, joining the shared path",
         {B(), N("x", "", {B(), N("p", "1")})},
         {N("x", "", {N("q", "2"), N("r", "3"), E()}), E()},
         "x/r",
         true,
         {"<", "x/<", "x/p", "x/q", "x/r"},
         {"x/>", ">"}},
        {"nothing fits", {B(), N("a", ValueFor(4073))}, {N("b", ValueFor(10)), N("c", "1"), E()}, "b", false,
         {"<", "a"}, {"b", "c", ">"}},
    };
    for (Case& c : cases) {
        HFrame* left = LayPage(Pin(2), c.mLeft);
        HFrame* right = NewPageAfter(left, c.mRight);
        const HPage& r = PageOf(right);
        const HSlotPos pos(1, static_cast<uint16_t>(r.mSlots.Count(1) - 1));  // inserting before the end
        HSlotPos at;
        for (uint16_t level = 1; level <= 2; ++level)
            for (uint16_t i = 0; i < r.mSlots.Count(level); ++i)
                if (SlotPath(r, HSlotPos(level, i)) == c.mOwnerPath) at = HSlotPos(level, i);
        HPosInfo owner(mFile.get());
        Place(owner, right, at);
        const std::vector<Leaf> before = Join(Leaves(PageOf(left)), Leaves(r));

        EXPECT_EQ(PageOf(right).ShareToLeft(left, right, pos, owner), c.mShares) << c.mWhat;
        EXPECT_EQ(Paths(Leaves(PageOf(left))), c.mLeftAfter) << c.mWhat;
        EXPECT_EQ(Paths(Leaves(r)), c.mRightAfter) << c.mWhat;
        EXPECT_EQ(Join(Leaves(PageOf(left)), Leaves(r)), before) << c.mWhat;
        EXPECT_EQ(OwnerPath(owner), c.mOwnerPath) << c.mWhat;
        EXPECT_EQ(PageTest::LeavesAfterDisk(PageOf(left)), Leaves(PageOf(left))) << c.mWhat;
        EXPECT_EQ(PageTest::LeavesAfterDisk(r), Leaves(r)) << c.mWhat;
        owner.Unpin();
        PageOf(left).SetNextPage(0);
        Unpin(left, true);
        mEngine->FreePage(right);
    }
}

// Leaves on the deepest level move like any other: none stays behind as a second copy.
TEST_F(HPageSplitTest, ShareMovesLeavesOfTheDeepestLevel) {
    // Left: a path thirteen lists deep, each opened here; right: the same path continued,
    // with two leaves on level 14, then every list closed.
    std::vector<TreeNode> lt{B()}, rt;
    std::vector<TreeNode>* l = &lt;
    std::vector<TreeNode>* r = &rt;
    for (int depth = 1; depth <= 13; ++depth) {
        const std::string key(1, char('a' + depth));
        l->push_back(N(key, "", {B()}));
        r->push_back(N(key));
        r->push_back(E());
        l = &l->back().mKids;
        r = &(*r)[r->size() - 2].mKids;
    }
    r->push_back(N("p", "1"));
    r->push_back(N("q", "2"));
    r->push_back(E());
    HFrame* left = LayPage(Pin(2), lt);
    HFrame* right = NewPageAfter(left, rt);
    const std::vector<Leaf> before = Join(Leaves(PageOf(left)), Leaves(PageOf(right)));
    HPosInfo owner(mFile.get());
    Place(owner, right, HSlotPos(14, 0));  // on p

    ASSERT_TRUE(PageOf(right).ShareToLeft(left, right, HSlotPos(1, 1), owner));
    EXPECT_EQ(Join(Leaves(PageOf(left)), Leaves(PageOf(right))), before);
    EXPECT_EQ(PageOf(right).mSlots.Count(14), 0);
    EXPECT_EQ(owner.Slot().mCurrentPage, 2u);
    EXPECT_EQ(OwnerPath(owner).substr(OwnerPath(owner).size() - 2), "/p");
    owner.Unpin();
    PageOf(left).SetNextPage(0);
    Unpin(left, true);
    mEngine->FreePage(right);
}

// Random pages of nested lists are split: the two parts hold the original leaves in
// order, the straddling lists are marked as such on both sides, the owner follows its
// entry and both parts come back from disk; when they fit into one page they merge back
// into the original leaves.
TEST_F(HPageSplitTest, RandomSplitsAndMergesKeepTheLeaves) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        std::vector<TreeNode> top;
        while (top.size() < 4) {  // at least two entries: a page of markers only has no cut
            int budget = 600 + int(rng() % 3400);
            top = PageTest::RandomList(rng, 1, 1 + int(rng() % 8), budget);
        }
        HFrame* frame = LayPage(Pin(2), top);
        PageTest::Scatter(PageOf(frame), rng);
        const std::vector<Leaf> original = Leaves(PageOf(frame));
        // The owner on a random leaf.
        HSlotPos at(1, 0), first, last;
        while (PageOf(frame).NumChildren(at, first, last) > 0) at = first;
        for (uint32_t k = rng() % original.size(); k > 0; --k) at = PageOf(frame).FindNextLeaf(at);
        const std::string ownerPath = SlotPath(PageOf(frame), at);
        HPosInfo owner(mFile.get());
        Place(owner, frame, at);
        Unpin(frame);

        HFrame* right = PageOf(owner.mFrame).SplitPage(owner.mFrame, owner);
        ASSERT_NE(right, nullptr);
        const uint32_t rightNum = right->mPageNum;
        ASSERT_EQ(OwnerPath(owner), ownerPath);
        HFrame* left = Pin(2);
        const HPage& l = PageOf(left);
        const HPage& r = PageOf(right);
        const std::vector<Leaf> leftLeaves = Leaves(l);
        const std::vector<Leaf> rightLeaves = Leaves(r);
        ASSERT_FALSE(rightLeaves.empty());
        ASSERT_EQ(Join(leftLeaves, rightLeaves), original);
        EXPECT_EQ(l.NextPage(), rightNum);
        EXPECT_EQ(r.PrevPage(), 2u);
        // Along the right part's first path: a list continues exactly when the left part
        // ends with the same node, and that node's list there has no end marker.
        for (HSlotPos p(1, 0); r.NumChildren(p, first, last) > 0; p = first) {
            const uint16_t count = l.mSlots.Count(p.mLevel);
            const HSlotPos mine(p.mLevel, static_cast<uint16_t>(count - 1));
            const bool same = count > 0 && SlotPath(l, mine) == SlotPath(r, p);
            ASSERT_EQ(r.IsContinuation(p), same) << SlotPath(r, p);
            if (!same) break;
            HSlotPos lastChild;
            ASSERT_TRUE(l.LastChild(mine, lastChild));
            ASSERT_NE(l.GetData(l.mSlots.GetSlot(lastChild))[0], HPage::kEndMarker) << SlotPath(l, mine);
        }
        Unpin(left);
        Unpin(right);
        owner.Unpin();
        ASSERT_EQ(LeavesOnDisk(2), leftLeaves);
        ASSERT_EQ(LeavesOnDisk(rightNum), rightLeaves);

        left = Pin(2);
        right = Pin(rightNum);
        const bool fits = PageOf(left).FreeBytes() + PageOf(right).FreeBytes() >= 4891u;
        HSlotPos onRight(1, static_cast<uint16_t>(PageOf(right).mSlots.Count(1) - 1));
        Place(owner, right, onRight);
        ASSERT_EQ(PageOf(left).MergePage(left, right, owner), fits);
        if (fits) {
            EXPECT_EQ(Leaves(PageOf(left)), original);
            EXPECT_EQ(OwnerPath(owner), ">");
            EXPECT_EQ(PageTest::LeavesAfterDisk(PageOf(left)), original);
        }
        owner.Unpin();
        PageOf(left).SetNextPage(0);
        Unpin(left, true);
        mEngine->FreePage(right);
    }
}

// Random pages (wide levels, deep and continued lists, scattered node bytes) split, then
// the right part's leading leaves shared back into the left part for an insertion at a
// random place, twice over identical pairs: once walking the child lists, once finding
// each leaf by a search. Both move the same leaves into the same bytes and slots, and the
// owner lands on the same entry.
TEST_F(HPageSplitTest, SharingByWalkingTheListsMatchesSharingBySearch) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays)");
    std::mt19937 rng(seed);
    int shared = 0;
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int budget = 2500 + int(rng() % 1500);
        std::vector<TreeNode> top = PageTest::RandomWideList(rng, 1, budget, rng() % 3 != 0, rng() % 3 != 0);
        const uint32_t draw = rng();
        const uint32_t shuffle = rng();
        struct Pair {
            HFrame* mLeft = nullptr;
            HFrame* mRight = nullptr;
            bool mShared = false;
            bool mOwnerLeft = false;
            HSlotPos mOwnerAt;
        } pairs[2];
        bool laid = true;
        for (int mode = 0; mode < 2 && laid; ++mode) {
            Pair& pair = pairs[mode];
            uint32_t number = 0;
            HFrame* frame = mEngine->GetNewPage(mFile.get(), number);
            ASSERT_NE(frame, nullptr);
            HPage& page = PageOf(frame);
            page.Empty(HPage::kNodeAreaSize);
            Builder b(page);
            std::vector<TreeNode> copy = top;
            if (!PageTest::Lay(b, HSlotPos(0, 0), copy) || page.mSlots.Count(1) == 0) {
                mEngine->FreePage(frame);
                laid = false;
                break;
            }
            std::mt19937 scatter(shuffle);
            PageTest::Scatter(page, scatter);
            frame->SetDirty();
            const std::vector<HSlotPos> leaves = [&] {
                std::vector<HSlotPos> out;
                HSlotPos at(1, 0), first, last;
                while (page.NumChildren(at, first, last) > 0) at = first;
                for (; !at.IsNone(); at = page.FindNextLeaf(at)) out.push_back(at);
                return out;
            }();
            HPosInfo owner(mFile.get());
            Place(owner, frame, leaves[draw % leaves.size()]);
            Unpin(frame);
            HFrame* right = PageOf(owner.mFrame).SplitPage(owner.mFrame, owner);
            if (!right) {
                owner.Unpin();
                laid = false;
                mEngine->FreePage(Pin(number));
                break;
            }
            pair.mLeft = Pin(number);
            pair.mRight = right;
            owner.Unpin();
            // The insertion place and the owner: the same leaves of the right part.
            const HPage& r = PageOf(right);
            std::vector<HSlotPos> rightLeaves;
            HSlotPos at(1, 0), first, last;
            while (r.NumChildren(at, first, last) > 0) at = first;
            for (; !at.IsNone(); at = r.FindNextLeaf(at)) rightLeaves.push_back(at);
            const HSlotPos pos = rightLeaves[(draw >> 8) % rightLeaves.size()];
            Place(owner, right, rightLeaves[(draw >> 16) % rightLeaves.size()]);
            pair.mShared = ShareLeavesToLeft(PageOf(right), pair.mLeft, right, pos, owner, mode == 0);
            pair.mOwnerLeft = owner.Slot().mCurrentPage == number;
            pair.mOwnerAt = owner.Slot().mCurrentPos;
            owner.Unpin();
        }
        if (laid) {
            EXPECT_EQ(pairs[0].mShared, pairs[1].mShared);
            EXPECT_EQ(pairs[0].mOwnerLeft, pairs[1].mOwnerLeft);
            EXPECT_EQ(pairs[0].mOwnerAt, pairs[1].mOwnerAt);
            for (int side = 0; side < 2; ++side) {
                const HPage& a = PageOf(side == 0 ? pairs[0].mLeft : pairs[0].mRight);
                const HPage& b = PageOf(side == 0 ? pairs[1].mLeft : pairs[1].mRight);
                SCOPED_TRACE(side == 0 ? "left" : "right");
                EXPECT_TRUE(a.mSlots == b.mSlots);
                EXPECT_EQ(a.FreeBytes(), b.FreeBytes());
                EXPECT_EQ(std::memcmp(a.mNodes, b.mNodes, HPage::kNodeAreaSize), 0);
                EXPECT_EQ(PageTest::LeavesAfterDisk(a), Leaves(a));
            }
            if (pairs[0].mShared) ++shared;
        }
        for (Pair& pair : pairs) {
            if (pair.mLeft) {
                PageOf(pair.mLeft).SetNextPage(0);
                PageOf(pair.mLeft).SetPrevPage(0);
                mEngine->FreePage(pair.mLeft);
            }
            if (pair.mRight) {
                PageOf(pair.mRight).SetNextPage(0);
                PageOf(pair.mRight).SetPrevPage(0);
                mEngine->FreePage(pair.mRight);
            }
        }
        if (HasFailure()) return;
    }
    EXPECT_GT(shared, 40);
}

// Entries of four-byte keys and 40-byte values (47-byte nodes) stored through the tree in
// key order and in a shuffled order: appending keeps the data pages three quarters full;
// insertions inside pages, cut near the middle, keep them 68-73% full (as half splits of
// random insertions do, around ln 2), where three-quarter cuts left them 60-64% full.
TEST_F(HPageSplitTest, InsertionsKeepDataPagesFull) {
    constexpr uint32_t kEntries = 30000;
    constexpr unsigned kNodeBytes = 47;
    struct Case {
        const char* mWhat;
        bool mShuffled;
        double mLeast;
    };
    const Case cases[] = {{"in key order", false, 0.74}, {"shuffled", true, 0.66}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mWhat);
        if (mFile->IsOpen()) mFile->Close();
        mFile = std::make_unique<HBFile>(PathOf(std::string(c.mShuffled ? "shuffled" : "ordered") + ".qx7"));
        ASSERT_TRUE(mFile->CreateOpen(nullptr));
        std::vector<uint32_t> order(kEntries);
        for (uint32_t i = 0; i < kEntries; ++i) order[i] = i;
        if (c.mShuffled) std::shuffle(order.begin(), order.end(), std::mt19937(7));
        HBAMSlot slot = TopSlot();
        for (const uint32_t n : order) {
            const char bytes[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
            const HBKey<255> key = Key({std::string_view(bytes, 4)});
            std::string value(40, char('a' + n % 26));
            BlobProxy proxy(value.data(), 40);
            HPosInfo pos;
            ASSERT_TRUE(pos.RestorePosition(slot));
            ASSERT_TRUE(pos.InsertAt(key.Bytes(), 40, proxy)) << n;
            pos.SavePosition(slot);
        }
        std::string why;
        HTreeStats stats;
        ASSERT_TRUE(CheckTree(*mFile, why, &stats)) << why;
        ASSERT_EQ(stats.mLeaves, kEntries + 2);  // with the top list's markers
        const double fill = double(kEntries) * kNodeBytes / (double(stats.mPages[0]) * HPage::kNodeAreaSize);
        EXPECT_GE(fill, c.mLeast) << stats.mPages[0] << " data pages";
    }
}

}  // namespace
}  // namespace Quarn::TreeTest
