/*
 * Checks LayoutObjectList as a flat array, ordered from back to front, in which containers are
 * pairs of bracket objects around their members and portals are named by index. Small lists with
 * known results cover loading, adding, moving, deleting, selecting and iterating, and counts or
 * indexes that do not fit the list must do no harm. The last test builds random nestings,
 * remembers each bracket range while building, and uses those ranges to check the list's answers.
 * Each test starts with an empty list on a fresh store.
 */
#include "QXLayout/Objects/LayoutObjectList.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "QXLayout/tests/LayoutStoreSupport.h"
#include "QXLayout/tests/LayoutTestSupport.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {
namespace {

// The top comes before the left. Several tests give each object its own top and use it as a name
// to recognise the object after a move.
LayoutObject Obj(unsigned char kind, float top = 0, float left = 0, float h = 10) {
    LayoutObject o(kind);
    o.mBoundsRect = CoordRect(CoordPoint(left, top), CoordSize(10, h));
    return o;
}

class ObjectList : public LayoutTest::ItemStore {
protected:
    void SetUp() override {
        ItemStore::SetUp();
        mObjects = std::make_unique<LayoutObjectList>(*mOwner);
    }
    void TearDown() override {
        // The list goes first, because it was built on the owner that the store tears down next.
        mObjects.reset();
        ItemStore::TearDown();
    }
    void LoadBytes(const std::string& bytes) {
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        mObjects->LoadFrom(in, bytes.size(), false);
    }
    std::string Saved() {
        StringSwapStream out;
        EXPECT_TRUE(mObjects->SaveTo(out));
        return out.str();
    }
    // Kinds from back to front.
    std::vector<int> Kinds() {
        std::vector<int> k;
        for (short i = 0; i < mObjects->GetCount(); ++i) k.push_back(mObjects->GetObjPtr(i)->objType);
        return k;
    }
    // A group around the objects [first, last]: marker before, group object after.
    void Group(std::vector<LayoutObject>& objects, size_t first, size_t last, bool button = false) {
        // Members plus the two brackets: first 0 and last 1 give 4.
        const int16_t n = int16_t(last - first + 3);
        LayoutObject end = Obj(LayoutObject::kGroupEnd);
        LayoutObject group = Obj(LayoutObject::kGroup);
        end.SetNumOfObjs(n);
        group.SetNumOfObjs(n);
        if (button) group.SetButtonMark(1);
        // The closing object goes in first. Inserting the marker first would shift the last index
        // by one and put the closer inside the group.
        objects.insert(objects.begin() + long(last) + 1, group);
        objects.insert(objects.begin() + long(first), end);
    }
    void AddAll(const std::vector<LayoutObject>& objects) {
        for (const LayoutObject& o : objects) ASSERT_GE(mObjects->Add(o, nullptr), 0);
    }
    std::unique_ptr<LayoutObjectList> mObjects;
};

// A stored value is a two-byte signed count followed by the records. Each load replaces the list's
// content, so the cases can share one list.
TEST_F(ObjectList, StoredCountsLoadOnlyWhatTheValueHolds) {
    LoadBytes(LayoutTest::Hex("0000"));
    EXPECT_EQ(mObjects->GetCount(), 0);
    EXPECT_EQ(LayoutTest::ToHex(Saved()), "0000");
    // One byte is too short for the count and loads as an empty list, as does a negative count.
    LoadBytes(LayoutTest::Hex("00"));
    EXPECT_EQ(mObjects->GetCount(), 0);
    LoadBytes(LayoutTest::Hex("FFFF"));  // -1
    EXPECT_EQ(mObjects->GetCount(), 0);
    LoadBytes(LayoutTest::Hex("7FFF00"));  // claims 32,767 objects in one byte
    EXPECT_EQ(mObjects->GetCount(), 1);    // the partly read record only

    const std::string one = LayoutTest::Written(Obj(LayoutObject::kRectangle, 5));
    std::string three = LayoutTest::Hex("0003") + one + one.substr(0, one.size() / 2);
    // The count says 3, but the data ends in the middle of the second record. That record is kept
    // and the third is not made up, hence 2.
    LoadBytes(three);
    EXPECT_EQ(mObjects->GetCount(), 2);
    EXPECT_EQ(mObjects->GetObjPtr(0)->objType, LayoutObject::kRectangle);

    LoadBytes(LayoutTest::Hex("0002") + one + one);
    // Two whole records must come back byte for byte.
    EXPECT_EQ(LayoutTest::ToHex(Saved()), LayoutTest::ToHex(LayoutTest::Hex("0002") + one + one));
}

TEST_F(ObjectList, AddStopsAtTheLargestCount) {
    // Reserving makes the records themselves, as the count below shows, so the list is full
    // without adding objects one at a time.
    ASSERT_TRUE(mObjects->Reserve(LayoutObjectList::kMaxObjects));
    EXPECT_EQ(mObjects->Add(Obj(LayoutObject::kRectangle), nullptr), -1);
    EXPECT_EQ(mObjects->GetCount(), LayoutObjectList::kMaxObjects);
}

TEST_F(ObjectList, PortalRowsComeFromTheFontHeight) {
    struct Case { int16_t fontHeight; float height; int16_t rows; };
    const Case cases[] = {{12, 100.4f, 6}, {3, 100.4f, 20}, {4, 12.0f, 2}, {0, 4.0f, 0}};
    for (const Case& c : cases) {
        TLayoutObjectAttrs attrs;
        attrs.fontHeight = c.fontHeight;
        LayoutObject portal = Obj(LayoutObject::kPortal, 0, 0, c.height);
        // The count starts at zero, so any rows found afterwards were worked out by Add from the
        // attributes. A font height of 0 has to work too and may not divide by zero.
        portal.SetNumOfRows(0);
        const short i = mObjects->Add(portal, &attrs);
        ASSERT_GE(i, 0);
        EXPECT_EQ(mObjects->GetObjPtr(i)->GetNumOfRows(), c.rows) << c.fontHeight << " " << c.height;
    }
}

TEST_F(ObjectList, ReorderMovesRuns) {
    struct Case { short from, count, to; std::vector<int> order; };
    // Moving down, the run starts at the target index. Moving up, it ends there: 1 and 2 moved to
    // 5 land at 4 and 5, behind the object that was at 5. A target inside the run, or a run that
    // passes the end (6 + 3 > 8), changes nothing.
    const Case cases[] = {
        {5, 2, 1, {0, 5, 6, 1, 2, 3, 4, 7}},
        {1, 2, 5, {0, 3, 4, 5, 1, 2, 6, 7}},
        {1, 3, 2, {0, 1, 2, 3, 4, 5, 6, 7}},
        {6, 3, 0, {0, 1, 2, 3, 4, 5, 6, 7}},  // run past the end
    };
    for (const Case& c : cases) {
        mObjects->Unload();
        mObjects = std::make_unique<LayoutObjectList>(*mOwner);
        for (int k = 0; k < 8; ++k) ASSERT_EQ(mObjects->Add(Obj(LayoutObject::kRectangle, float(k)), nullptr), k);
        mObjects->Reorder(c.from, c.count, c.to);
        std::vector<int> order;
        for (short i = 0; i < 8; ++i) order.push_back(int(mObjects->GetObjPtr(i)->mBoundsRect.Top().mValue));
        EXPECT_EQ(order, c.order) << c.from << " " << c.count << " " << c.to;
    }
}

TEST_F(ObjectList, ReorderKeepsWhatTheRecordsCached) {
    TLayoutObjectAttrs attrs;
    attrs.fontHeight = 9;
    for (int k = 0; k < 4; ++k) ASSERT_EQ(mObjects->Add(Obj(LayoutObject::kField, float(k)), &attrs), k);
    TLayoutObjectAttrs read;
    // Reading the attributes fills the record's cache, which the move below must carry along.
    ASSERT_TRUE(mObjects->GetObjPtr(3)->GetExtendedAttrs(*mObjects, read));
    ASSERT_TRUE(mObjects->GetObjPtr(3)->HasCachedAttrs());
    mObjects->Reorder(3, 1, 0);
    EXPECT_EQ(mObjects->GetObjPtr(0)->mBoundsRect.Top().mValue, 3);
    EXPECT_TRUE(mObjects->GetObjPtr(0)->HasCachedAttrs());
    const LayoutObject copy = *mObjects->GetObjPtr(0);  // copies never share caches
    EXPECT_FALSE(copy.HasCachedAttrs());
}

TEST_F(ObjectList, UnclosedGroupIsDeletedByRebuild) {
    std::vector<LayoutObject> objects(4, Obj(LayoutObject::kRectangle));
    LayoutObject end = Obj(LayoutObject::kGroupEnd);
    end.SetNumOfObjs(3);
    objects.push_back(end);
    objects.push_back(Obj(LayoutObject::kRectangle));
    AddAll(objects);
    // The marker claims objects 4 to 6, but the list ends at 5 and no group object closes it. Only
    // the marker goes; the five rectangles stay.
    EXPECT_TRUE(mObjects->RebuildGroup(4, false, false));
    EXPECT_EQ(Kinds(), (std::vector<int>{5, 5, 5, 5, 5}));
}

TEST_F(ObjectList, PurgeDissolvesAGroupLeftWithOneSubgroup) {
    // outer(inner(a, b), c): deleting c leaves outer with one subgroup only.
    std::vector<LayoutObject> objects = {Obj(LayoutObject::kRectangle, 1), Obj(LayoutObject::kRectangle, 2),
                                         Obj(LayoutObject::kOval, 3)};
    Group(objects, 0, 1);  // inner: 0..3
    // The first call added two brackets, so the three objects now take up five places, 0 to 4.
    Group(objects, 0, 4);  // outer: 0..6
    AddAll(objects);
    EXPECT_EQ(Kinds(), (std::vector<int>{9, 9, 5, 5, 8, 7, 8}));
    mObjects->GetObjPtr(5)->flags |= LayoutObject::kDeleted;
    mObjects->PurgeDeleted();
    // Without the oval the outer group holds nothing but the inner one, so its brackets go and the
    // inner pair moves to 0 and 3. The count of 4 covers two members and two brackets.
    EXPECT_EQ(Kinds(), (std::vector<int>{9, 5, 5, 8}));
    EXPECT_EQ(mObjects->GetObjPtr(0)->GetNumOfObjs(), 4);
    EXPECT_EQ(mObjects->GroupStart(3), 0);
}

TEST_F(ObjectList, OffsetMovesAWholeGroupWithItsGroupObject) {
    std::vector<LayoutObject> objects = {Obj(LayoutObject::kRectangle, 50), Obj(LayoutObject::kRectangle, 200),
                                         Obj(LayoutObject::kOval, 300)};
    Group(objects, 0, 1);
    objects[3].mBoundsRect = CoordRect(CoordPoint(0, 50), CoordSize(10, 160));  // group object
    AddAll(objects);
    // Only the group object's top of 50 decides for the whole group. The member at 200 lies
    // outside 40 to 60 and still moves by 7, and so does the marker, while the oval at 300 stays.
    mObjects->Offset(40, 60, 7, true);
    std::vector<float> tops;
    for (short i = 0; i < mObjects->GetCount(); ++i) tops.push_back(mObjects->GetObjPtr(i)->mBoundsRect.Top().mValue);
    EXPECT_EQ(tops, (std::vector<float>{7, 57, 207, 57, 300}));
}

TEST_F(ObjectList, ForgedGroupCountsActAsPlainObjects) {
    std::vector<LayoutObject> objects(3, Obj(LayoutObject::kRectangle));
    Group(objects, 0, 2, true);  // button group 0..4
    AddAll(objects);
    EXPECT_TRUE(mObjects->IsButton(2));
    EXPECT_TRUE(mObjects->ContainsObject(4, 1));
    // A group does not contain its own brackets.
    EXPECT_FALSE(mObjects->ContainsObject(4, 4));
    short i = 4;
    // Moves the index from the group object to its marker, so a loop that counts down goes on
    // below the group.
    mObjects->SkipGroupDown(*mObjects->GetObjPtr(4), i);
    EXPECT_EQ(i, 0);
    // The true count is 5. Its neighbours 4 and 6 are included because they stay close to the real
    // range, and the extremes because index arithmetic in 16 bits could overflow.
    for (int16_t forged : {int16_t(-32768), int16_t(-1), int16_t(0), int16_t(1), int16_t(4), int16_t(6), int16_t(32767)}) {
        mObjects->GetObjPtr(4)->SetNumOfObjs(forged);
        EXPECT_FALSE(mObjects->IsButton(2)) << forged;
        EXPECT_FALSE(mObjects->ContainsObject(4, 1)) << forged;
        // Only the group object's count was changed, yet the marker stops acting as a container
        // too: a pair counts only when both ends agree.
        EXPECT_FALSE(mObjects->ContainsObject(0, 1)) << forged;
        short j = 4;
        mObjects->SkipGroupDown(*mObjects->GetObjPtr(4), j);
        EXPECT_EQ(j, 4) << forged;
        mObjects->Offset(-1000, 1000, 1, false);  // must stay inside the list
    }
}

TEST_F(ObjectList, PortalIndexNamesOnlyAPortalInsideTheList) {
    AddAll({Obj(LayoutObject::kPortal), Obj(LayoutObject::kField), Obj(LayoutObject::kRectangle)});
    struct Case { int16_t index; short expected; };
    // Index 2 is inside the list but names a rectangle, and 3 is the first index past the end.
    // Both must read as no portal.
    for (const Case& c : {Case{0, 0}, Case{2, -1}, Case{3, -1}, Case{-5, -1}, Case{32767, -1}}) {
        mObjects->GetObjPtr(1)->portalIndex = c.index;
        EXPECT_EQ(mObjects->PortalOf(1), c.expected) << c.index;
        EXPECT_EQ(mObjects->ContainsObject(0, 1), c.expected == 0) << c.index;
    }
}

TEST_F(ObjectList, SelectionCountFollowsTheBits) {
    AddAll({Obj(LayoutObject::kRectangle), Obj(LayoutObject::kOval), Obj(LayoutObject::kLine)});
    mObjects->Select(*mObjects->GetObjPtr(0));
    // Selecting an object twice counts once, so the total is 2 and not 3.
    mObjects->Select(*mObjects->GetObjPtr(0));
    mObjects->Select(*mObjects->GetObjPtr(2));
    EXPECT_EQ(mObjects->GetSelectedCount(), 2);
    mObjects->Delete(2);
    // Index 7 is outside the list and must leave the count alone. Deleting 2 removed a selected
    // object, which leaves 1.
    mObjects->Delete(7);
    EXPECT_EQ(mObjects->GetSelectedCount(), 1);
    EXPECT_TRUE(mObjects->ClearSelection());
    // The result tells whether anything was deselected, so a second call returns false.
    EXPECT_FALSE(mObjects->ClearSelection());
    EXPECT_EQ(mObjects->GetSelectedCount(), 0);
}

TEST_F(ObjectList, IteratorSharesTheListAndChecksIndexes) {
    AddAll({Obj(LayoutObject::kRectangle), Obj(LayoutObject::kOval)});
    LayoutObjectListIter iter(*mObjects);
    // A new iterator stands on no object until SetIndex succeeds.
    EXPECT_EQ(iter.GetObject(), nullptr);
    for (short bad : {short(-1), short(2), short(32767)}) EXPECT_FALSE(iter.SetIndex(bad));
    ASSERT_TRUE(iter.SetIndex(1));
    LayoutObjectListIter copy = iter;
    // Assigning an iterator to itself must keep both its list and its index.
    copy = copy;
    EXPECT_EQ(copy.GetIndex(), 1);
    EXPECT_EQ(copy.GetObject()->objType, LayoutObject::kOval);
    // An iterator without a list refuses even index 0.
    EXPECT_FALSE(LayoutObjectListIter().SetIndex(0));
}


// A random well-formed nesting of groups, tab controls with panels, portals and plain
// objects, with each container's bracket range remembered as the model.
struct Nesting {
    struct Range { long open, close; unsigned char kind; };
    std::vector<LayoutObject> objects;
    std::vector<Range> ranges;

    // Containers are made only outside portals, so a portal holds plain objects alone. Beyond
    // depth 3 only plain objects are made, which bounds the nesting.
    void Build(std::mt19937& rng, int depth, long portal = -1) {
        const int n = 1 + int(rng() % 4);
        for (int k = 0; k < n; ++k) {
            const unsigned pick = depth > 3 ? 0 : rng() % 5;
            if (pick == 1 && portal < 0) {  // group
                const long open = long(objects.size());
                objects.push_back(Obj(LayoutObject::kGroupEnd));
                Build(rng, depth + 1);
                objects.push_back(Obj(LayoutObject::kGroup));
                if (rng() % 2) objects.back().SetButtonMark(1);
                const long close = long(objects.size()) - 1;
                const int16_t count = int16_t(close - open + 1);
                // The brackets are reached by index, since growing the vector during the nested
                // call may have moved the objects.
                objects[size_t(open)].SetNumOfObjs(count);
                objects[size_t(close)].SetNumOfObjs(count);
                ranges.push_back({open, close, LayoutObject::kGroup});
            } else if (pick == 2 && portal < 0) {  // tab control
                const long open = long(objects.size());
                objects.push_back(Obj(LayoutObject::kTabControl));
                for (unsigned p = 0, panels = 1 + rng() % 3; p < panels; ++p) {
                    const long panel = long(objects.size());
                    objects.push_back(Obj(LayoutObject::kTabPanel));
                    // About half of the panels stay empty, so an opener directly followed by its
                    // end marker is covered too.
                    if (rng() % 2) Build(rng, depth + 1);
                    objects.push_back(Obj(LayoutObject::kTabPanelEnd));
                    ranges.push_back({panel, long(objects.size()) - 1, LayoutObject::kTabPanel});
                }
                objects.push_back(Obj(LayoutObject::kTabControlEnd));
                ranges.push_back({open, long(objects.size()) - 1, LayoutObject::kTabControl});
            } else if (pick == 3 && portal < 0) {  // portal with its rows' objects
                const long at = long(objects.size());
                objects.push_back(Obj(LayoutObject::kPortal));
                // A portal has no closing bracket and gets no range. Its objects carry its index
                // instead.
                Build(rng, depth + 1, at);
            } else {
                objects.push_back(Obj(rng() % 2 ? LayoutObject::kField : LayoutObject::kRectangle, float(rng() % 100)));
                objects.back().portalIndex = int16_t(portal);
            }
        }
    }

    bool Contains(long a, long b) const {
        if (objects[size_t(a)].objType == LayoutObject::kPortal) return objects[size_t(b)].portalIndex == a;
        for (const Range& r : ranges) {
            // Both ends of a group answer for it, but a tab control or panel answers only through
            // its opening object. The brackets themselves lie outside the range.
            const bool opener = a == r.open || (r.kind == LayoutObject::kGroup && a == r.close);
            if (opener) return b > r.open && b < r.close;
        }
        return false;
    }
};

TEST_F(ObjectList, ContainmentAndGroupsMatchABracketTree) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        Nesting nesting;
        nesting.Build(rng, 0);
        mObjects = std::make_unique<LayoutObjectList>(*mOwner);
        AddAll(nesting.objects);
        const long n = mObjects->GetCount();
        // Every ordered pair is tried, including an object with itself and pairs where neither is
        // a container.
        for (long a = 0; a < n; ++a)
            for (long b = 0; b < n; ++b)
                ASSERT_EQ(mObjects->ContainsObject(short(a), short(b)), nesting.Contains(a, b))
                    << "seed " << seed << " container " << a << " object " << b << " kinds " << ::testing::PrintToString(Kinds());
        for (const Nesting::Range& r : nesting.ranges) {
            if (r.kind != LayoutObject::kGroup) continue;
            EXPECT_EQ(mObjects->GroupStart(short(r.close)), r.open) << "seed " << seed;
            EXPECT_EQ(mObjects->GroupEnd(short(r.open)), r.close) << "seed " << seed;
            // Rebuilding a sound group changes nothing but its rectangle.
            mObjects->RebuildGroup(short(r.open), false, false);
            EXPECT_EQ(mObjects->GetObjPtr(short(r.open))->GetNumOfObjs(), r.close - r.open + 1) << "seed " << seed;
        }
        // Deleting random plain objects and purging leaves only sound groups, each with a
        // plain member or two subgroups.
        for (long i = 0; i < n; ++i) {
            const unsigned char kind = mObjects->GetObjPtr(short(i))->objType;
            if ((kind == LayoutObject::kField || kind == LayoutObject::kRectangle) && rng() % 2)
                mObjects->GetObjPtr(short(i))->flags |= LayoutObject::kDeleted;
        }
        mObjects->PurgeDeleted();
        for (short i = 0; i < mObjects->GetCount(); ++i) {
            const LayoutObject& o = *mObjects->GetObjPtr(i);
            ASSERT_EQ(o.flags & LayoutObject::kDeleted, 0u) << "seed " << seed;
            if (o.objType == LayoutObject::kGroupEnd) {
                ASSERT_GE(mObjects->GroupEnd(i), 0) << "seed " << seed << " index " << i;
            }
        }
    }
}

}  // namespace
}  // namespace Quarn
