// A layout resized to its view: extra width to every part, extra height to the growing
// parts by their sizes, printing by columns and margins; the field list and the reset of
// remembered scroll positions.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "DBEngine/Schema/DBPrivileges.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/tests/LayoutRefsSupport.h"

namespace Quarn {
namespace {

using Moves = std::vector<std::pair<int, int>>;
using LayoutTest::Add;
using LayoutTest::Field;
using LayoutTest::Object;
using LayoutTest::Rect;

// Fixture that keeps one layout open for the whole test and works on its lists in memory. Nothing
// is committed through it, so data a commit would derive, such as part membership, has to be set
// by hand where a test needs it.
class Geometry : public LayoutTest::LayoutFile {
protected:
    void SetUp() override {
        LayoutFile::SetUp();
        mLayout = std::make_unique<QXLayout>(*mCatalog, AddLayout("Sizes"));
        ASSERT_EQ(mLayout->Open(), 0);
        mParts = mLayout->GetPartList();
        while (mParts.GetList()->GetPartCount() > 0) mParts.GetList()->RemovePart(0);
    }
    void TearDown() override {
        // The part iterator is let go before the layout it came from is aborted and destroyed.
        mParts = LayoutPartListIter();
        mLayout->Abort();
        mLayout.reset();
        LayoutFile::TearDown();
    }
    // Parts of the kinds and sizes in order; those marked grow with the view.
    void Parts(std::vector<std::tuple<LayoutPart::PartType, float, bool>> parts) {
        for (const auto& [type, size, grows] : parts) {
            LayoutPart part(type, Coord(size));
            if (grows) part.mDef.mPartFlags |= LayoutPart::kGrowsWithView;
            // Passing the current count as the index appends the part, so the parts stand in the
            // order given.
            short index = mParts.GetList()->GetPartCount();
            ASSERT_TRUE(mParts.GetList()->AddPart(part, index));
        }
    }
    // One pair for each part: how far it is moved down, then how much taller it is shown.
    Moves PartMoves() {
        std::vector<std::pair<int, int>> out;
        for (short i = 0; i < mParts.GetList()->GetPartCount(); ++i)
            out.emplace_back(mParts[i].GetDisplayOffset(), mParts[i].GetDisplayGrowth());
        return out;
    }
    std::unique_ptr<QXLayout> mLayout;
    LayoutPartListIter mParts;
};

TEST_F(Geometry, SpareHeightGoesToGrowingPartsBySize) {
    struct Case {
        const char* what;
        std::vector<std::tuple<LayoutPart::PartType, float, bool>> parts;
        float extraWidth, extraHeight;
        Moves moves;
    };
    // With sizes 100 and 300 and 40 to spare, the header gets 40 * 100 / 400 = 10 and the body 30,
    // and the body moves down by the header's 10. With no sizes to go by, each gets 20. A view
    // that is too small shrinks nothing.
    const Case cases[] = {
        {"one growing body", {{LayoutPart::kHeader, 40, false}, {LayoutPart::kBody, 60, true}, {LayoutPart::kFooter, 40, false}},
         0, 100, {{0, 0}, {0, 100}, {100, 0}}},
        {"two growing parts share by size", {{LayoutPart::kHeader, 100, true}, {LayoutPart::kBody, 300, true}}, 0, 40,
         {{0, 10}, {10, 30}}},
        {"growing parts of no size share equally", {{LayoutPart::kHeader, 0, true}, {LayoutPart::kBody, 0, true}}, 0, 40,
         {{0, 20}, {20, 20}}},
        {"a view smaller than the layout", {{LayoutPart::kBody, 200, true}}, -50, -50, {{0, 0}}},
    };
    for (const Case& c : cases) {
        while (mParts.GetList()->GetPartCount() > 0) mParts.GetList()->RemovePart(0);
        Parts(c.parts);
        // Back to no view size first, so that the width and height read next are the layout's own
        // and not stretched by the case before.
        mLayout->SetAutoresizeViewSize(CoordSize(0, 0));
        const float w = mLayout->GetLayoutWidth().mValue + 300 + c.extraWidth;
        mLayout->SetAutoresizeViewSize(CoordSize(w, mLayout->GetLayoutHeight().mValue + c.extraHeight));
        EXPECT_EQ(PartMoves(), c.moves) << c.what;
    }
}

TEST_F(Geometry, ObjectsStretchByTheirPartsExtraWidthWhenPrinting) {
    // Print columns 250 wide, margins 36 left and 36 + 10 right.
    QXLayout::LayoutDef def = mLayout->GetLayoutDef();
    def.mFlags |= 0x400 | 0x40;
    def.mColumnWidth = Coord(250);
    // The rectangle's left edge, 36, is the left margin and its right edge, 46, the right one: 82
    // together.
    def.mFixedMargins = CoordRect(CoordPoint(36, 36), CoordSize(10, 0));
    {
        HBPosition node;
        // The definition is written to storage directly. The position is let go before the layout
        // is released, and the layout is then unloaded so that the new definition takes effect.
        ASSERT_TRUE(mLayout->SetupNodePos(node, KNull));
        ASSERT_TRUE(def.Write(node, KType, true));
        node.Disassociate();
        mLayout->Release();
    }
    mLayout->UnloadLayout();  // the definition is read again
    mParts = mLayout->GetPartList();
    while (mParts.GetList()->GetPartCount() > 0) mParts.GetList()->RemovePart(0);
    Parts({{LayoutPart::kHeader, 40, false}, {LayoutPart::kBody, 60, false}});
    LayoutObjectListIter list = mLayout->GetObjectList(true);
    // Anchored on both sides, an object keeps its distance to each edge and therefore takes up the
    // whole extra width of its part.
    const uint32_t both = LayoutObject::kAnchorLeft | LayoutObject::kAnchorRight | LayoutObject::kAnchorTop;
    LayoutObject header = Object(LayoutObject::kRectangle, Rect(0, 0, 100, 20));
    header.flags = both;
    LayoutObject body = Object(LayoutObject::kRectangle, Rect(0, 50, 200, 20));
    body.flags = both;
    Add(list, header);
    Add(list, body);
    mParts.GetList()->RecalcOffsets();
    // Membership is normally rebuilt by a commit. Here it is set by hand, because it decides which
    // part's extra width each object gets.
    mParts[0].mPartObjects.mIndexes = {0};
    mParts[1].mPartObjects.mIndexes = {1};
    struct Case { float viewWidth, viewHeight, headerWidth, bodyWidth; };
    // Layout width 200: on screen both take the view's extra; printing, the body the
    // column's extra (50) and the header the page's less both margins (36 + 46).
    for (const Case c : {Case{300, 0, 200, 300}, Case{300, -1, 118, 250}, Case{350, -1, 168, 250}}) {
        mLayout->SetAutoresizeViewSize(CoordSize(0, 0));
        mLayout->SetAutoresizeViewSize(CoordSize(c.viewWidth, c.viewHeight));
        list = mLayout->GetObjectList(true);
        EXPECT_EQ(list.GetList()->GetObjPtr(0)->GetRect().Width().mValue, c.headerWidth) << c.viewWidth << c.viewHeight;
        EXPECT_EQ(list.GetList()->GetObjPtr(1)->GetRect().Width().mValue, c.bodyWidth) << c.viewWidth << c.viewHeight;
    }
}

TEST_F(Geometry, ViewSizeMarksObjectsVolatileAndBack) {
    Parts({{LayoutPart::kBody, 100, true}});
    LayoutObjectListIter list = mLayout->GetObjectList(true);
    Add(list, Object(LayoutObject::kRectangle, Rect(0, 0, 10, 10)));
    // The count is read after the parts are added, so a change would come from the view size
    // alone.
    const uint32_t before = mParts.GetList()->mRecalcCount;
    mLayout->SetAutoresizeViewSize(CoordSize(320, 0));
    EXPECT_TRUE(list.GetList()->GetObjPtr(0)->volatileFlags & LayoutObject::kVolatileDisplayRect);
    // A size of 0 by 0 means no view: the objects go back to their stored rectangles and lose the
    // mark.
    mLayout->SetAutoresizeViewSize(CoordSize(0, 0));
    EXPECT_FALSE(list.GetList()->GetObjPtr(0)->volatileFlags & LayoutObject::kVolatileDisplayRect);
    EXPECT_EQ(mParts.GetList()->mRecalcCount, before);  // resizing moves no part
}

TEST_F(Geometry, ResetScrollSettingsLeavesAPortalThatKeepsItsOwn) {
    LayoutObjectListIter list = mLayout->GetObjectList(true);
    LayoutObject portal = Object(LayoutObject::kPortal, Rect(0, 0, 100, 100));
    portal.SetPortalFlag(LayoutObject::PortalFlagValues(0x10), true);  // keeps its own scroll position
    const short p = Add(list, portal);
    const short f = Add(list, Field(DBFieldSpec(), Rect(0, 200, 50, 20)));
    const IndexedCoord at{{1, 2, 3}};
    for (const bool all : {false, true}) {
        for (short i : {p, f}) {
            // The flags are cleared after the settings are put in, so what is read later was set
            // by the reset alone.
            list.GetList()->GetObjPtr(i)->SetScrollSettings(&at);
            list.GetList()->GetObjPtr(i)->flags = 0;
        }
        EXPECT_TRUE(mLayout->ResetScrollSettings(all));
        // Without all, the portal keeps both its position and its flags while the field is reset.
        // With all, both lose their positions and get one flag more than the field gets alone.
        EXPECT_EQ(list.GetList()->GetObjPtr(p)->GetScrollSettings() == nullptr, all);
        EXPECT_EQ(list.GetList()->GetObjPtr(p)->flags, all ? 0x140000u : 0u);
        EXPECT_EQ(list.GetList()->GetObjPtr(f)->GetScrollSettings(), nullptr);
        EXPECT_EQ(list.GetList()->GetObjPtr(f)->flags, all ? 0x140000u : 0x40000u);
    }
    // The last pass left no positions behind, so there is nothing to reset and the result is
    // false.
    EXPECT_FALSE(mLayout->ResetScrollSettings(true));
}

// Field access per field key; every other field modifiable.
class FieldAccess : public DBPrivileges {
public:
    // Looks only at the field's key, not at its occurrence. A key not in the map gives 3; the test
    // stores 1 for the field that must not be listed.
    int GetFieldAccess(const HBSerialKey<5>&, const HBAbstractKey& field) const override {
        const auto found = mAccess.find(field.GetSerialKeyValue());
        return found == mAccess.end() ? 3 : found->second;
    }
    int GetRowAccessLevel(const HBSerialKey<5>&, int) const override { return 1; }
    std::map<uint64_t, int> mAccess;
};

TEST_F(Geometry, FieldListTakesTheFieldsTheUserMaySee) {
    const HBSerialKey<5> people(0x81);
    HBSerialKey<5> home, name, secret, city;
    {
        // The schema is committed and gone before the layout looks up its fields.
        DBSchema schema(*mOpen->user);
        ASSERT_EQ(schema.Open(), 0);
        home = CalcTest::MakeOccurrence(schema, "People", people);
        name = CalcTest::MakeField(schema, people, "Name", DBField::kNormal);
        secret = CalcTest::MakeField(schema, people, "Salary", DBField::kNormal);
        city = CalcTest::MakeField(schema, people, "City", DBField::kNormal);
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    SetOccurrence(*mLayout, home);
    LayoutObjectListIter list = mLayout->GetObjectList(true);
    std::vector<DBFieldSpec> fields;
    mLayout->AppendToFieldList(fields, true, false);
    EXPECT_TRUE(fields.empty());
    Add(list, Field(DBFieldSpec(home, name, 2), Rect(0, 0, 50, 20)));
    Add(list, Field(DBFieldSpec(home, secret, 1), Rect(0, 30, 50, 20)));
    LayoutObject text = Object(LayoutObject::kText, Rect(0, 60, 200, 20));
    text.SetTextFlags(LayoutObject::kTextMergeFields);
    const short t = Add(list, text);
    LayoutTest::SetText(list, t, LayoutTest::MergeFieldText(DBFieldSpec(home, city, 1)) + " " +
                                     LayoutTest::MergeFieldText(DBFieldSpec(home, name, 1)));
    // The key is in no schema field, so this object must be passed over in both cases.
    Add(list, Field(DBFieldSpec(home, HBSerialKey<5>(0x7777), 1), Rect(0, 90, 50, 20)));  // no such field
    Add(list, Field(DBFieldSpec(home, name, 3), Rect(0, 120, 50, 20)));
    FieldAccess access;
    access.mAccess[secret.GetSerialKeyValue()] = 1;
    mOpen->user->mSet = &access;
    struct Case { bool selector, keep; std::vector<DBFieldSpec> fields; };
    // With the selector the merge fields of the text are listed too, in object order and with
    // repeats kept; without it only field objects count. Keep decides whether the spec's last
    // number stays, 2 and 3 here, or becomes 1.
    const Case cases[] = {
        {true, false, {DBFieldSpec(home, name, 1), DBFieldSpec(home, city, 1), DBFieldSpec(home, name, 1), DBFieldSpec(home, name, 1)}},
        {false, true, {DBFieldSpec(home, name, 2), DBFieldSpec(home, name, 3)}},
    };
    for (const Case& c : cases) {
        // The one entry already present must still come first: the call appends and does not
        // clear.
        fields = {DBFieldSpec()};  // not cleared first
        mLayout->AppendToFieldList(fields, c.selector, c.keep);
        std::vector<DBFieldSpec> expected{DBFieldSpec()};
        expected.insert(expected.end(), c.fields.begin(), c.fields.end());
        EXPECT_EQ(fields, expected) << c.selector;
    }
    // The access object is local to this test, so the user's pointer to it is taken back before it
    // goes out of scope.
    mOpen->user->mSet = nullptr;
}

}  // namespace
}  // namespace Quarn
