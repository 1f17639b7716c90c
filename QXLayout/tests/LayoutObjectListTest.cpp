#include "QXLayout/LayoutObjectList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QXLayout/TLayoutObjectAttrs.h"
#include "QXLayout/tests/LayoutStoreSupport.h"
#include "QXLayout/tests/LayoutTestSupport.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {
namespace {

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
        const int16_t n = int16_t(last - first + 3);
        LayoutObject end = Obj(LayoutObject::kGroupEnd);
        LayoutObject group = Obj(LayoutObject::kGroup);
        end.SetNumOfObjs(n);
        group.SetNumOfObjs(n);
        if (button) group.SetButtonMark(1);
        objects.insert(objects.begin() + long(last) + 1, group);
        objects.insert(objects.begin() + long(first), end);
    }
    void AddAll(const std::vector<LayoutObject>& objects) {
        for (const LayoutObject& o : objects) ASSERT_GE(mObjects->Add(o, nullptr), 0);
    }
    std::unique_ptr<LayoutObjectList> mObjects;
};

TEST_F(ObjectList, StoredCountsLoadOnlyWhatTheValueHolds) {
    LoadBytes(LayoutTest::Hex("0000"));
    EXPECT_EQ(mObjects->GetCount(), 0);
    EXPECT_EQ(LayoutTest::ToHex(Saved()), "0000");
    LoadBytes(LayoutTest::Hex("00"));
    EXPECT_EQ(mObjects->GetCount(), 0);
    LoadBytes(LayoutTest::Hex("FFFF"));  // -1
    EXPECT_EQ(mObjects->GetCount(), 0);
    LoadBytes(LayoutTest::Hex("7FFF00"));  // claims 32,767 objects in one byte
    EXPECT_EQ(mObjects->GetCount(), 1);    // the partly read record only

    const std::string one = LayoutTest::Written(Obj(LayoutObject::kRectangle, 5));
    std::string three = LayoutTest::Hex("0003") + one + one.substr(0, one.size() / 2);
    LoadBytes(three);
    EXPECT_EQ(mObjects->GetCount(), 2);
    EXPECT_EQ(mObjects->GetObjPtr(0)->objType, LayoutObject::kRectangle);

    LoadBytes(LayoutTest::Hex("0002") + one + one);
    EXPECT_EQ(LayoutTest::ToHex(Saved()), LayoutTest::ToHex(LayoutTest::Hex("0002") + one + one));
}

TEST_F(ObjectList, AddStopsAtTheLargestCount) {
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
        portal.SetNumOfRows(0);
        const short i = mObjects->Add(portal, &attrs);
        ASSERT_GE(i, 0);
        EXPECT_EQ(mObjects->GetObjPtr(i)->GetNumOfRows(), c.rows) << c.fontHeight << " " << c.height;
    }
}

TEST_F(ObjectList, ReorderMovesRuns) {
    struct Case { short from, count, to; std::vector<int> order; };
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

TEST_F(ObjectList, UnclosedGroupIsDeletedByRebuild) {
    std::vector<LayoutObject> objects(4, Obj(LayoutObject::kRectangle));
    LayoutObject end = Obj(LayoutObject::kGroupEnd);
    end.SetNumOfObjs(3);
    objects.push_back(end);
    objects.push_back(Obj(LayoutObject::kRectangle));
    AddAll(objects);
    EXPECT_TRUE(mObjects->RebuildGroup(4, false, false));
    EXPECT_EQ(Kinds(), (std::vector<int>{5, 5, 5, 5, 5}));
}

TEST_F(ObjectList, PurgeDissolvesAGroupLeftWithOneSubgroup) {
    // outer(inner(a, b), c): deleting c leaves outer with one subgroup only.
    std::vector<LayoutObject> objects = {Obj(LayoutObject::kRectangle, 1), Obj(LayoutObject::kRectangle, 2),
                                         Obj(LayoutObject::kOval, 3)};
    Group(objects, 0, 1);  // inner: 0..3
    Group(objects, 0, 4);  // outer: 0..6
    AddAll(objects);
    EXPECT_EQ(Kinds(), (std::vector<int>{9, 9, 5, 5, 8, 7, 8}));
    mObjects->GetObjPtr(5)->flags |= LayoutObject::kDeleted;
    mObjects->PurgeDeleted();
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
    EXPECT_FALSE(mObjects->ContainsObject(4, 4));
    short i = 4;
    mObjects->SkipGroupDown(*mObjects->GetObjPtr(4), i);
    EXPECT_EQ(i, 0);
    for (int16_t forged : {int16_t(-32768), int16_t(-1), int16_t(0), int16_t(1), int16_t(4), int16_t(6), int16_t(32767)}) {
        mObjects->GetObjPtr(4)->SetNumOfObjs(forged);
        EXPECT_FALSE(mObjects->IsButton(2)) << forged;
        EXPECT_FALSE(mObjects->ContainsObject(4, 1)) << forged;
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
    for (const Case& c : {Case{0, 0}, Case{2, -1}, Case{3, -1}, Case{-5, -1}, Case{32767, -1}}) {
        mObjects->GetObjPtr(1)->portalIndex = c.index;
        EXPECT_EQ(mObjects->PortalOf(1), c.expected) << c.index;
        EXPECT_EQ(mObjects->ContainsObject(0, 1), c.expected == 0) << c.index;
    }
}

TEST_F(ObjectList, SelectionCountFollowsTheBits) {
    AddAll({Obj(LayoutObject::kRectangle), Obj(LayoutObject::kOval), Obj(LayoutObject::kLine)});
    mObjects->Select(*mObjects->GetObjPtr(0));
    mObjects->Select(*mObjects->GetObjPtr(0));
    mObjects->Select(*mObjects->GetObjPtr(2));
    EXPECT_EQ(mObjects->GetSelectedCount(), 2);
    mObjects->Delete(2);
    mObjects->Delete(7);
    EXPECT_EQ(mObjects->GetSelectedCount(), 1);
    EXPECT_TRUE(mObjects->ClearSelection());
    EXPECT_FALSE(mObjects->ClearSelection());
    EXPECT_EQ(mObjects->GetSelectedCount(), 0);
}

TEST_F(ObjectList, IteratorSharesTheListAndChecksIndexes) {
    AddAll({Obj(LayoutObject::kRectangle), Obj(LayoutObject::kOval)});
    LayoutObjectListIter iter(*mObjects);
    EXPECT_EQ(iter.GetObject(), nullptr);
    for (short bad : {short(-1), short(2), short(32767)}) EXPECT_FALSE(iter.SetIndex(bad));
    ASSERT_TRUE(iter.SetIndex(1));
    LayoutObjectListIter copy = iter;
    copy = copy;
    EXPECT_EQ(copy.GetIndex(), 1);
    EXPECT_EQ(copy.GetObject()->objType, LayoutObject::kOval);
    EXPECT_FALSE(LayoutObjectListIter().SetIndex(0));
}

}  // namespace
}  // namespace Quarn
