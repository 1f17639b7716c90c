// Index lists over a layout's objects (by kind, by position, past hidden panels), the
// fields they show with merge fields, lookups through the stored field index, and display
// bounds of a portal's rows.
#include "QXLayout/Objects/ObjectIndexList.h"

#include <gtest/gtest.h>

#include <vector>

#include "QXLayout/tests/LayoutRefsSupport.h"

namespace Quarn {
namespace {

using LayoutTest::Add;
using LayoutTest::Field;
using LayoutTest::Object;
using LayoutTest::Rect;

// Gives each test one layout to work on, reached through mKey. Tests that only look at objects in
// memory open it, add to it and abort; a test that needs stored data goes through Edit, which
// commits.
class IndexLists : public LayoutTest::LayoutFile {
protected:
    void SetUp() override {
        LayoutFile::SetUp();
        mKey = AddLayout("Lists");
    }
    // Opens the layout, lets build add objects and commits the result. A body part is added only
    // when there is none, so Edit can run more than once on a layout. A failed ASSERT in here
    // leaves only Edit, and the calling test goes on.
    template <class Build>
    void Edit(Build build) {
        QXLayout layout(*mCatalog, mKey);
        ASSERT_EQ(layout.Open(), 0);
        LayoutPartListIter parts = layout.GetPartList();
        if (parts.GetList()->GetPartCount() == 0) {
            ASSERT_TRUE(parts.GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(1000))));
        }
        LayoutObjectListIter list = layout.GetObjectList(true);
        build(layout, list);
        ASSERT_EQ(layout.Commit(true, nullptr), 0);
    }
    HBSerialKey<7> mKey;
};

// Lists from the place where the iterator stands. kFiller as the kind stands for no restriction,
// as the expected lists below show.
std::vector<short> Listed(const LayoutObjectListIter& from, unsigned char kind, bool sort) {
    ObjectIndexList list;
    list.Populate(from, kind, false, sort, false, false);
    return list.mIndexes;
}

TEST_F(IndexLists, PopulateTakesKindsAfterTheStartAndSortsByPosition) {
    QXLayout layout(*mCatalog, mKey);
    ASSERT_EQ(layout.Open(), 0);
    LayoutObjectListIter list = layout.GetObjectList(true);
    Add(list, Field(DBFieldSpec(), Rect(100, 20, 10, 10)));                // 0
    Add(list, Object(LayoutObject::kRectangle, Rect(10, 20, 10, 10)));    // 1
    Add(list, Field(DBFieldSpec(), Rect(500, 10, 10, 10)));                // 2
    Add(list, Field(DBFieldSpec(), Rect(10, 20, 10, 10)));                 // 3: ties with 1
    Add(list, Field(DBFieldSpec(), Rect(0, -5, 10, 10)));                  // 4: a negative top last
    // A start of -1 leaves the iterator as copied, and a list begins after its start, so a start
    // of 1 gives 2, 3, 4 and the last index gives nothing. Sorting goes by top, then left, then
    // index: 2 has top 10, then 1 and 3 tie at left 10 ahead of 0 at left 100, and the negative
    // top of 4 comes last.
    struct Case { short from; unsigned char kind; bool sort; std::vector<short> listed; };
    const Case cases[] = {
        {-1, LayoutObject::kFiller, false, {0, 1, 2, 3, 4}},
        {-1, LayoutObject::kFiller, true, {2, 1, 3, 0, 4}},
        {1, LayoutObject::kField, false, {2, 3, 4}},
        {-1, LayoutObject::kField, true, {2, 3, 0, 4}},
        {4, LayoutObject::kFiller, false, {}},
    };
    for (const Case& c : cases) {
        LayoutObjectListIter from = list;
        if (c.from >= 0) {
            ASSERT_TRUE(from.SetIndex(c.from));
        }
        EXPECT_EQ(Listed(from, c.kind, c.sort), c.listed) << c.from << int(c.kind) << c.sort;
    }
    // Hidden panels are passed over: the first panel of a control showing its second.
    while (list.GetList()->GetCount() > 0) list.GetList()->Delete(0);
    LayoutObject control = Object(LayoutObject::kTabControl, Rect(0, 0, 100, 100));
    // Panels count from 0, so 1 shows the second panel, the objects from 4 to 6. Each panel runs
    // from its start object to its end object, which is how field 2 is known to be inside the
    // hidden one.
    control.SetCurVisPanelIndex(1);
    Add(list, control);                                                   // 0
    Add(list, Object(LayoutObject::kTabPanel, Rect(0, 0, 100, 100)));     // 1
    Add(list, Field(DBFieldSpec(), Rect(10, 10, 10, 10)));                 // 2: hidden
    Add(list, Object(LayoutObject::kTabPanelEnd, Rect(0, 0, 100, 100)));  // 3
    Add(list, Object(LayoutObject::kTabPanel, Rect(0, 0, 100, 100)));     // 4
    Add(list, Field(DBFieldSpec(), Rect(10, 10, 10, 10)));                 // 5
    Add(list, Object(LayoutObject::kTabPanelEnd, Rect(0, 0, 100, 100)));  // 6
    Add(list, Object(LayoutObject::kTabControlEnd, Rect(0, 0, 100, 100)));  // 7
    Add(list, Field(DBFieldSpec(), Rect(10, 200, 10, 10)));                // 8
    ObjectIndexList fields;
    // Only the last argument differs from what Listed passes for an unsorted list; it makes the
    // listing skip hidden panels. Field 8 stands after the control's end and stays listed.
    fields.Populate(list, LayoutObject::kField, false, false, false, true);
    EXPECT_EQ(fields.mIndexes, (std::vector<short>{5, 8}));
    layout.Abort();
}

TEST_F(IndexLists, NextFieldYieldsMergeFieldsOfTextsUnlessFieldsOnly) {
    const DBFieldSpec a(HBSerialKey<5>(5), HBSerialKey<5>(1), 1), b(HBSerialKey<5>(5), HBSerialKey<5>(2), 1),
        c(HBSerialKey<5>(6), HBSerialKey<5>(3), 2);
    QXLayout layout(*mCatalog, mKey);
    ASSERT_EQ(layout.Open(), 0);
    LayoutObjectListIter list = layout.GetObjectList(true);
    LayoutObject text = Object(LayoutObject::kText, Rect(0, 0, 200, 20));
    // Marks the text as one that holds merge fields.
    text.SetTextFlags(LayoutObject::kTextMergeFields);
    const short t = Add(list, text);
    // The text is set through the index that Add returned, since it belongs to the object in the
    // list and not to the local one.
    LayoutTest::SetText(list, t, "To " + LayoutTest::MergeFieldText(a) + ", " + LayoutTest::MergeFieldText(b));
    Add(list, Object(LayoutObject::kRectangle, Rect(0, 30, 10, 10)));
    Add(list, Field(c, Rect(0, 60, 10, 10)));
    ObjectIndexList all;
    all.Populate(list, LayoutObject::kFiller, true, false, false, false);
    for (const bool fieldsOnly : {false, true}) {
        ObjIndexListIterator iter(all);
        std::vector<DBFieldSpec> seen;
        DBFieldSpec spec;
        while (iter.GetNextField(spec, fieldsOnly, false)) seen.push_back(spec);
        // The text yields its two merge fields in reading order, the rectangle yields nothing and
        // the field yields itself. With fieldsOnly the text is passed over as well, which leaves
        // c.
        EXPECT_EQ(seen, fieldsOnly ? std::vector<DBFieldSpec>{c} : (std::vector<DBFieldSpec>{a, b, c})) << fieldsOnly;
    }
    // An index read from storage outside the list yields nothing.
    ObjectIndexList stray = all;
    // The list has objects 0 to 2, so 77 and -4 lead nowhere and the iterator moves past them to
    // the field at 2.
    stray.mIndexes = {77, -4, 2};
    ObjIndexListIterator iter(stray);
    DBFieldSpec spec;
    ASSERT_TRUE(iter.GetNextField(spec, true, false));
    EXPECT_EQ(spec, c);
    EXPECT_FALSE(iter.GetNextField(spec, true, false));
    // The argument is a position in mIndexes, not an object index: position 0 holds 77, for which
    // there is no object.
    EXPECT_EQ(stray.GetLayoutObj(0), nullptr);
    layout.Abort();
}

TEST_F(IndexLists, FindFieldThroughTheStoredIndexByRepetitionPortalAndBaseTable) {
    const HBSerialKey<5> people(0x81);
    // home and second are two occurrences of the one base table people, so the same field can be
    // asked for under three table keys.
    HBSerialKey<5> home, second, name;
    {
        DBSchema schema(*mOpen->user);
        ASSERT_EQ(schema.Open(), 0);
        home = CalcTest::MakeOccurrence(schema, "People", people);
        second = CalcTest::MakeOccurrence(schema, "People again", people);
        name = CalcTest::MakeField(schema, people, "Name", DBField::kNormal);
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    // The cases below tell an occurrence's key from the base table's key, and would prove nothing
    // if the two were the same.
    ASSERT_TRUE(DBTableAlias::IsTableAlias(second));
    Edit([&](QXLayout&, LayoutObjectListIter& list) {
        // The last argument is the number of repetitions shown, counted from the one in the
        // field's spec: 2 with 3 shown covers 2 to 4. A negative count covers as many, laid out
        // downwards.
        Add(list, Field(DBFieldSpec(second, name, 1), Rect(0, 0, 10, 10), 2));    // 0: repetitions 1-2
        Add(list, Field(DBFieldSpec(second, name, 2), Rect(0, 20, 10, 10), 3));   // 1: 2-4
        Add(list, Field(DBFieldSpec(second, name, 2), Rect(0, 40, 10, 10), -3));  // 2: 2-4, down
        LayoutObject portal = Object(LayoutObject::kPortal, Rect(0, 100, 300, 100));
        portal.SetPortalTableKey(second);
        portal.SetNumOfRows(1);
        Add(list, portal);                                                        // 3
        // Lies inside the portal's bounds and shows the same repetitions as object 1, so only the
        // portal asked for can tell them apart.
        Add(list, Field(DBFieldSpec(second, name, 2), Rect(5, 105, 10, 10), 3));  // 4: in the portal
        LayoutObject text = Object(LayoutObject::kText, Rect(0, 300, 200, 20));
        text.SetTextFlags(LayoutObject::kTextMergeFields);
        const short t = Add(list, text);                                          // 5
        LayoutTest::SetText(list, t, LayoutTest::MergeFieldText(DBFieldSpec(home, name, 1)));
    });
    // The layout is made anew after Edit has committed, because the lookup relies on the field
    // index stored with it.
    QXLayout layout(*mCatalog, mKey);
    LayoutObjectListIter list = layout.GetObjectList(true);
    // flagged lets merge fields count as well, and portal is the index of the portal object to
    // look in. For the base table, home has no entry without merge fields, so repetition 3 is
    // found through second at 1. With them, home comes first and its text at 5 wins over object 0.
    struct Case { HBSerialKey<5> table; short repetition; bool flagged; short portal; short found; };
    const Case cases[] = {
        {second, 3, false, -1, 1},  // 1-2 passed over, 2-4 taken
        {second, 1, false, -1, 0},
        {second, 5, false, -1, -1},
        {second, 0, false, -1, 0},  // no repetition asked: the first
        {second, 3, false, 3, 4},   // the one in the portal asked for
        {home, 1, false, -1, -1},   // only a merge field refers to it
        {home, 1, true, -1, 5},
        {people, 3, false, -1, 1},  // the base table through its first occurrence with entries
        {people, 1, true, -1, 5},
        {HBSerialKey<5>(0x82), 1, true, -1, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(list.FindField(*mOpen->user, DBFieldSpec(c.table, name, c.repetition), c.flagged, false, c.portal), c.found)
            << c.repetition << " " << c.flagged << " " << c.portal;
    // A filter can turn an object down.
    auto notFirst = [](const LayoutObject& o, const QXLayout&, void*, bool, bool, bool, bool) {
        // Turns down only object 1, the one with its top at 20. Object 2 shows repetition 3 too
        // and is taken in its place.
        return o.mBoundsRect.Top().mValue != 20;
    };
    EXPECT_EQ(list.FindField(*mOpen->user, DBFieldSpec(second, name, 3), false, false, -1, notFirst), 2);
}

TEST_F(IndexLists, PortalContentsTakeTheirRowWhenTheRowCountIsKept) {
    QXLayout layout(*mCatalog, mKey);
    ASSERT_EQ(layout.Open(), 0);
    LayoutObjectListIter list = layout.GetObjectList(true);
    // Anchored at top and bottom, an object stretches with the height it is given instead of
    // moving.
    const uint32_t vertical = LayoutObject::kAnchorTop | LayoutObject::kAnchorBottom;
    LayoutObject portal = Object(LayoutObject::kPortal, Rect(0, 0, 200, 200));
    portal.SetNumOfRows(4);
    portal.flags = vertical;
    const short p = Add(list, portal);
    LayoutObject member = Field(DBFieldSpec(), Rect(5, 5, 50, 20));
    member.flags = vertical;
    const short m = Add(list, member);
    IndexList contents;
    // The list holds just two objects, so 55 refers to none. The display pass has to get by with
    // such an index among a portal's saved contents.
    contents.mIndexes = {m, 55};
    ASSERT_TRUE(list.GetList()->GetObjPtr(p)->SaveIndexList(list, contents));
    for (const bool kept : {true, false}) {
        list.GetList()->GetObjPtr(p)->SetPortalFlag(LayoutObject::kPortalFixedRows, kept);
        ObjectIndexList top;
        // The indexes are filled in by hand here, so the list they refer to has to be set as well.
        // Only the portal is named; its member is reached through the contents saved above.
        top.SetObjectList(list.GetList());
        top.mIndexes = {p};
        ObjIndexListIterator iter(top);
        list.GetList()->SetDisplayBounds(Coord(0), Coord(0), Coord(40), iter, 0xF0000000);
        // The layout grows by 40. With the row count kept, four rows share that, 10 each, and the
        // member goes from 20 to 30; otherwise it takes all 40 and reaches 60. The second pass
        // gives 60 and not 70, so display bounds start from the object's own bounds, not from the
        // previous display.
        EXPECT_EQ(list.GetList()->GetObjPtr(m)->mDisplayRect.Height().mValue, kept ? 30.0f : 60.0f) << kept;
        // The portal itself grows from 200 to 240 in both cases.
        EXPECT_EQ(list.GetList()->GetObjPtr(p)->mDisplayRect.Height().mValue, 240.0f);
    }
    layout.Abort();
}

}  // namespace
}  // namespace Quarn
