// The derived data a layout's commit rebuilds: field and occurrence references, the name
// index, part and portal membership, drawing hints and the stored orders, byte for byte.
#include "QXLayout/Layouts/LayoutReferenceList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "QXLayout/Objects/ObjectIndexList.h"
#include "QXLayout/Layouts/TabOrder.h"
#include "QXLayout/tests/LayoutRefsSupport.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

using LayoutTest::Add;
using LayoutTest::Field;
using LayoutTest::Object;
using LayoutTest::Rect;
using ValueListTest::U;

// Fixture holding the key of one layout. The tests build its objects through Edit, which commits
// and drops its layout, and then read the results through a new QXLayout, so what they compare
// comes from storage and not from lists still in memory.
class References : public LayoutTest::LayoutFile {
protected:
    void SetUp() override {
        LayoutFile::SetUp();
        mKey = AddLayout("Refs");
    }
    // Opens the layout, lets build fill its lists, makes the body part tall, commits.
    template <class Build>
    void Edit(Build build) {
        // The layout lives only as long as this call, and its commit is what rebuilds the derived
        // data. A failed ASSERT in here ends Edit alone; the calling test goes on to its own
        // checks.
        QXLayout layout(*mCatalog, mKey);
        ASSERT_EQ(layout.Open(), 0);
        LayoutPartListIter parts = layout.GetPartList();
        // A new layout has no part yet, so the first Edit adds the body. A later Edit on the same
        // layout, as in the drawing hints test, finds that part and brings it back to 1000.
        if (parts.GetList()->GetPartCount() == 0) {
            ASSERT_TRUE(parts.GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(1000))));
        } else {
            parts.GetList()->ResizePart(0, Coord(1000), false, true);
        }
        LayoutObjectListIter list = layout.GetObjectList(true);
        // The callback gets both the layout and its object list, so a test can change parts as
        // well as objects before the commit.
        build(layout, list);
        ASSERT_EQ(layout.Commit(true, nullptr), 0);
    }
    // Reads the entries under one word of the layout through a layout of its own. An entry is
    // written as its key components in hex, split by slashes, then = and the value; a node without
    // a value ends in a slash, as in 00/.
    std::vector<std::string> Stored(const HBAbstractKey& word) {
        QXLayout layout(*mCatalog, mKey);
        return LayoutFile::Stored(layout, word);
    }
    HBSerialKey<7> mKey;
};

// Occurrence 5, field 7: these two numbers are the first two components of its index entries, as
// in 05/07/0002. kMerged shares the occurrence and differs in the field, 9.
const DBFieldSpec kShown(HBSerialKey<5>(5), HBSerialKey<5>(7), 1);
const DBFieldSpec kMerged(HBSerialKey<5>(5), HBSerialKey<5>(9), 1);
const HBSerialKey<5> kPortalTable(0x0B);

// A portal of two rows at the top, a field in its first row, a text with a merge field, a
// named button and a tab control below.
void SmallLayout(QXLayout&, LayoutObjectListIter& list) {
    // The order of the Add calls is the data here: each object's index is its place in the list,
    // and the expected entries name objects by that index.
    LayoutObject portal = LayoutTest::Object(LayoutObject::kPortal, Rect(0, 0, 300, 200));
    portal.SetPortalTableKey(kPortalTable);
    // With two rows in a height of 200, the field added below at top 20 and 20 high falls in the
    // first row, which is the one that decides membership.
    portal.SetNumOfRows(2);
    LayoutTest::Add(list, portal);                                                  // 0
    LayoutTest::Add(list, LayoutTest::Object(LayoutObject::kRectangle, Rect(400, 0, 50, 50)));  // 1
    LayoutTest::Add(list, LayoutTest::Field(kShown, Rect(10, 20, 100, 20)));  // 2
    LayoutObject text = LayoutTest::Object(LayoutObject::kText, Rect(10, 250, 200, 20));
    text.SetTextFlags(LayoutObject::kTextMergeFields);
    const short t = LayoutTest::Add(list, text);                                    // 3
    // The text is set after the Add because SetText finds the object by its index in the list.
    LayoutTest::SetText(list, t, "Dear " + LayoutTest::MergeFieldText(kMerged));
    // A group is stored end marker first: the end at 4, the member at 5, the group itself at 6.
    // The count of 3 takes in both markers and the member, and both markers carry the same count.
    LayoutObject end = LayoutTest::Object(LayoutObject::kGroupEnd, Rect(10, 300, 80, 20));
    end.SetNumOfObjs(3);
    LayoutTest::Add(list, end);                                                     // 4
    LayoutTest::Add(list, LayoutTest::Object(LayoutObject::kRectangle, Rect(10, 300, 80, 20)));  // 5
    LayoutObject button = LayoutTest::Object(LayoutObject::kGroup, Rect(10, 300, 80, 20));
    button.SetNumOfObjs(3);
    button.SetButtonMark(1);
    LayoutTest::Add(list, button);                                                  // 6
    // Unlike a group, a tab control opens with its own object and closes with its end marker, with
    // the panel pair nested between them.
    for (unsigned char kind : {LayoutObject::kTabControl, LayoutObject::kTabPanel, LayoutObject::kTabPanelEnd,
                               LayoutObject::kTabControlEnd})
        LayoutTest::Add(list, LayoutTest::Object(kind, Rect(10, 400, 300, 200)));  // 7-10
}

TEST_F(References, CommitStoresTheGoldenEntriesOfASmallLayout) {
    Edit([&](QXLayout& layout, LayoutObjectListIter& list) {
        SmallLayout(layout, list);
        // An object's name is not kept in the object but as an item in the list's data, filed
        // under the object's data key followed by KName.
        HBPosition& items = list.GetList()->GetDataPos();
        LayoutObject& button = *list.GetList()->GetObjPtr(6);
        // The button needs a data key before the name's key can be built from it, and its node
        // must be there before the name is put below it.
        button.MakeDataKey(*list.GetList());
        HBKey<HBAbstractKey::kMaxLength> nameKey;
        nameKey = button.GetDataKey();
        nameKey.Append(KName);
        items.PutNodeIfMissing(button.GetDataKey());
        ASSERT_TRUE(items.Put(nameKey, U("Go")));
    });
    // Occurrence, field, object index; the field's value empty, the merge field's 01 01,
    // the portal's occurrence under the unknown field with 01 0B; the layout's own
    // occurrence (none stored: the unknown key) an empty node.
    EXPECT_EQ(Stored(KIndex), (std::vector<std::string>{"00/", "05/07/0002=", "05/09/0003=0101", "0B/00/0000=010B"}));
    std::vector<std::string> names = Stored(KLookup);
    ASSERT_EQ(names.size(), 1u);
    // Only the value is compared. Its last two bytes, 0006, are the index of the button, the same
    // answer FindObjectByName gives below.
    EXPECT_EQ(names[0].substr(names[0].find('=')), "=03020006");
    QXLayout layout(*mCatalog, mKey);
    LayoutObjectListIter list = layout.GetObjectList(true);
    EXPECT_EQ(list.FindObjectByName(U("Go")), 6);
    EXPECT_EQ(list.FindObjectByName(U("Stop")), -1);
    // The field first by place (its portal's row), then the tab control; the button has
    // no number and no tab entry.
    EXPECT_EQ(Stored(KTabOrder), (std::vector<std::string>{"0001=050000020001", "0002=050000070001"}));
    Coord dx, dy;
    CoordRect frame;
    // The field's place in the sort order comes from the frame the tab order works with, so the
    // expected key is built from that frame instead of from the rectangle given to Add.
    TabOrderMgr::GetTabOrderFrame(list, *list.GetList()->GetObjPtr(2), dx, dy, frame);
    // The key is top, left and index, two bytes each with the high byte first. The high bytes are
    // written as 0, so this holds for frames below 256. The temporary vector lives until the full
    // expression ends, long enough for HexBytes to read it.
    const std::string fieldKey = LayoutTest::HexBytes(std::vector<unsigned char>{
        0, uint8_t(frame.Top().RoundedShort()), 0, uint8_t(frame.Left().RoundedShort()), 0, 2}.data(), 6);
    // The field is filed below its portal, whose own key is top 0, left 0, index 0. The button
    // follows with 012C000A0006: top 300, left 10, index 6. The tab control at top 400 gives 0190.
    EXPECT_EQ(Stored(KSortOrder), (std::vector<std::string>{"000000000000/" + fieldKey + "=050000020001",
                                                            "012C000A0006=050000060001", "0190000A0007=050000070001"}));
    // The field lies in the portal: its index, the portal's contents, not the part's.
    EXPECT_EQ(list.GetList()->GetObjPtr(2)->portalIndex, 0);
    IndexList contents;
    ASSERT_TRUE(list.GetList()->GetObjPtr(0)->LoadReferenceList(list, contents));
    EXPECT_EQ(contents.mIndexes, std::vector<short>{2});
    // The body lists the text at index 3 once and the field at index 2 not at all, since an object
    // inside a portal belongs to the portal's contents.
    const std::vector<short>& body = layout.GetPartList()[0].mPartObjects.mIndexes;
    EXPECT_EQ(std::count(body.begin(), body.end(), 2), 0);
    EXPECT_EQ(std::count(body.begin(), body.end(), 3), 1);
    // Readers walk the occurrences referred to, in key order, and ask for one.
    LayoutReferenceList references(&layout);
    std::vector<std::string> tables;
    // GetNextTable takes the previous key and replaces it with the next one, so the starting key
    // must sort before the first occurrence, here the unknown one, 00.
    HBSerialKey<5> table{std::in_place, 0};
    while (references.GetNextTable(table)) tables.push_back(LayoutTest::HexBytes(table.Bytes(), table.Length() + 1u));
    // Bytes starts with a length byte, hence Length plus one above: in 020105 the 02 counts the
    // two bytes 01 05 that follow.
    EXPECT_EQ(tables, (std::vector<std::string>{"020100", "020105", "02010B"}));
    EXPECT_NE(references.GetIndexPos().Get(HBSerialKey<5>(0x0B)), HBPosition::kNoEntry);
    EXPECT_EQ(references.GetIndexPos().Get(HBSerialKey<5>(0x0C)), HBPosition::kNoEntry);
}

TEST_F(References, RebuildWithoutForceIsIdleWhileTheIndexExistsAndASecondCommitWritesTheSame) {
    Edit(SmallLayout);
    // Taken before the second commit, so the three stores can be compared entry by entry with what
    // that commit writes.
    const std::vector<std::string> index = Stored(KIndex), tabs = Stored(KTabOrder), sort = Stored(KSortOrder);
    {
        // Opened and committed with no change made in between; the rebuild must come to the same
        // bytes from the stored objects alone.
        QXLayout layout(*mCatalog, mKey);
        ASSERT_EQ(layout.Open(), 0);
        ASSERT_EQ(layout.Commit(true, nullptr), 0);
    }
    EXPECT_EQ(Stored(KIndex), index);
    EXPECT_EQ(Stored(KTabOrder), tabs);
    EXPECT_EQ(Stored(KSortOrder), sort);
    // A stray entry survives an idle rebuild and goes with a forced one.
    {
        QXLayout layout(*mCatalog, mKey);
        HBPosition root, node, at;
        // The stray entry is written straight into storage, past the layout's own methods: from
        // the root to the layout's node by its path, then to the index below it. Each anchor needs
        // the one before it.
        ASSERT_TRUE(root.SetAnchorToRoot(mOpen->storage.get()));
        HBKey<HBAbstractKey::kMaxLength> path;
        layout.GetKeyPath(path);
        ASSERT_TRUE(node.GetAnchor(root, path));
        ASSERT_TRUE(at.GetAnchor(node, KIndex));
        HBKey<HBAbstractKey::kMaxLength> stray;
        // Occurrence 5, field 8, object 1: the same key shape as a real entry, but no object in
        // the layout refers to field 8, so a true rebuild cannot produce it.
        stray.Concat(HBSerialKey<5>(5), HBSerialKey<5>(8), HBInt16Key(1));
        ASSERT_TRUE(at.Put(stray, "", 0));
    }
    QXLayout layout(*mCatalog, mKey);
    // Without force the existing index is enough to make the pass stop, so the count stays one
    // above the clean index. The forced call below starts over and drops the stray.
    LayoutReferenceList::Rebuild(layout, false, nullptr);
    EXPECT_EQ(Stored(KIndex).size(), index.size() + 1);
    LayoutReferenceList::Rebuild(layout, true, nullptr);
    EXPECT_EQ(Stored(KIndex), index);
    // Rebuild was handed a layout that was not open and must leave it that way.
    EXPECT_FALSE(layout.IsOpen());
}

TEST_F(References, PortalAndTabPanelMembershipFollowTheFirstRow) {
    Edit([&](QXLayout&, LayoutObjectListIter& list) {
        LayoutObject portal = Object(LayoutObject::kPortal, Rect(0, 0, 300, 200));
        portal.SetPortalTableKey(kPortalTable);
        portal.SetNumOfRows(2);
        Add(list, portal);                                        // 0
        Coord pitch;
        CoordRect row;
        // The fields below are placed from the row the portal itself calculates, so they sit
        // exactly on its edges whatever the portal takes off for its own frame.
        portal.CalcPortalFrame(true, 1, pitch, row, Coord::kOne);
        // Membership goes by the field's top-left corner and the row is half open: a corner on the
        // right or bottom edge is outside, one on the left and top edge is inside.
        Add(list, Field(kShown, Rect(row.Right().mValue, 10, 20, 20)));  // 1: on the right edge
        Add(list, Field(kShown, Rect(row.Left().mValue, row.Top().mValue, 20, 20)));  // 2: top-left corner
        Add(list, Field(kShown, Rect(10, row.Bottom().mValue, 20, 20)));  // 3: the second row
        // The tab control covers the same area as the portal. Field 6 at 10, 10 would be in the
        // first row by its place, but it stands between the panel and its end marker and so
        // belongs to the panel.
        Add(list, Object(LayoutObject::kTabControl, Rect(0, 0, 300, 200)));  // 4
        Add(list, Object(LayoutObject::kTabPanel, Rect(0, 0, 300, 200)));    // 5
        Add(list, Field(kShown, Rect(10, 10, 20, 20)));                        // 6: on the panel
        Add(list, Object(LayoutObject::kTabPanelEnd, Rect(0, 0, 300, 200)));  // 7
        Add(list, Object(LayoutObject::kTabControlEnd, Rect(0, 0, 300, 200)));  // 8
        LayoutObject gone = Field(kShown, Rect(10, 10, 20, 20));
        gone.flags |= LayoutObject::kDeleted;
        // The deleted field and the hidden column still take up indexes 9 and 10, which is why the
        // last field is 11 and appears as 000B in the index.
        Add(list, gone);                                          // 9
        LayoutObject hidden = Field(kShown, Rect(10, 10, 20, 20));
        hidden.flags |= LayoutObject::kTableColumn | LayoutObject::kLineFromLeft;
        Add(list, hidden);                                        // 10
        Add(list, Field(kMerged, Rect(10, 10, 20, 20)));          // 11: in the portal
    });
    QXLayout layout(*mCatalog, mKey);
    LayoutObjectListIter list = layout.GetObjectList(true);
    struct Row { short index, portal; };
    // A portalIndex of -1 means in no portal; 0 is the index of the portal itself.
    for (const Row r : {Row{1, -1}, Row{2, 0}, Row{3, -1}, Row{6, -1}, Row{11, 0}})
        EXPECT_EQ(list.GetList()->GetObjPtr(r.index)->portalIndex, r.portal) << r.index;
    IndexList contents;
    list.GetList()->GetObjPtr(0)->LoadReferenceList(list, contents);
    EXPECT_EQ(contents.mIndexes, (std::vector<short>{2, 11}));
    // The deleted field and the hidden column have no entries, and the last field keeps
    // its own index.
    EXPECT_EQ(Stored(KIndex), (std::vector<std::string>{"00/", "05/07/0001=", "05/07/0002=", "05/07/0003=",
                                                         "05/07/0006=", "05/09/000B=", "0B/00/0000=010B"}));
    const std::vector<short>& body = layout.GetPartList()[0].mPartObjects.mIndexes;
    // Missing are 2 and 11, which went to the portal, and 9 and 10, which belong nowhere. Field 6
    // stays: being on a tab panel does not take an object out of the part.
    EXPECT_EQ(body, (std::vector<short>{0, 1, 3, 4, 5, 6, 7, 8}));
}

TEST_F(References, DrawingHintsFollowWhatOverlapsTheObject) {
    // The flags are masked with these four hints, so other bits set on the field do not disturb
    // the comparison.
    const uint32_t kHints = LayoutReferenceList::kNotOverlapped | LayoutReferenceList::kSeeThrough |
                            LayoutReferenceList::kOpaqueOrCovered | LayoutReferenceList::kNeedsFormat;
    struct Case {
        const char* what;
        unsigned char kind;  // of the other object (kFiller: none)
        CoordRect rect;
        int8_t fillPat;
        int8_t lineWidth;
        int8_t fieldFill;  // the field's own fill pattern
        uint32_t hints;
    };
    // The field under test spans 10 to 110 across and 20 to 40 down. The touching rectangle starts
    // at 109 and so overlaps it by one, but a text is first inset by 1 on each side, which moves
    // its edge to 110, where the two only meet.
    const CoordRect inside = Rect(0, 0, 300, 300), apart = Rect(500, 500, 10, 10), touching = Rect(109, 0, 50, 50);
    // In these cases 0x4 stands for not overlapped and 0x400 for opaque or covered. A field with
    // no fill of its own carries 0x100 while nothing overlaps it and 0x800 once something does.
    // Fill pattern 1 acts as empty and 2 as filled.
    const Case cases[] = {
        {"alone, see-through", LayoutObject::kFiller, apart, 1, 0, 1, 0x4 | 0x100},
        {"alone, filled", LayoutObject::kFiller, apart, 1, 0, 2, 0x4 | 0x400},
        {"an empty frame around it", LayoutObject::kRectangle, inside, 1, 1, 1, 0x4 | 0x100},
        {"an empty frame whose line crosses it", LayoutObject::kRectangle, Rect(15, 15, 300, 300), 1, 1, 1, 0x800},
        {"a filled box covering it", LayoutObject::kRectangle, inside, 2, 1, 1, 0x400 | 0x800},
        {"a text over it", LayoutObject::kText, inside, 1, 0, 1, 0x800},
        {"a text whose inset edge only touches", LayoutObject::kText, touching, 1, 0, 1, 0x4 | 0x100},
        {"an oval over it", LayoutObject::kOval, inside, 2, 1, 2, 0x400},
        {"a field over it, filled", LayoutObject::kField, inside, 1, 0, 2, 0x400},
    };
    for (const Case& c : cases) {
        // The cases share one layout, so the list is emptied first; that is what keeps the field
        // at index 0 for the check after the commit.
        Edit([&](QXLayout&, LayoutObjectListIter& list) {
            while (list.GetList()->GetCount() > 0) list.GetList()->Delete(0);
            LayoutObject field = Field(kShown, Rect(10, 20, 100, 20));
            TLayoutObjectAttrs attrs;
            // A field's fill is handed over in its extended attributes, while the other object
            // gets its style through SetDrawStyle, and only if its kind has one.
            attrs.drawFormat = DrawStyle{kPatternNone, 0, 0, c.fieldFill, 0, 0x00112233};
            const short f = list.GetList()->Add(field, &attrs);
            ASSERT_EQ(f, 0);
            if (c.kind != LayoutObject::kFiller) {
                LayoutObject other = Object(c.kind, c.rect);
                if (other.HasDrawStyle()) other.SetDrawStyle(DrawStyle{kPatternSolid, c.lineWidth, 0, c.fillPat, 0, 0x00112233});
                Add(list, other);
            }
        });
        QXLayout layout(*mCatalog, mKey);
        LayoutObjectListIter list = layout.GetObjectList(true);
        EXPECT_EQ(list.GetList()->GetObjPtr(0)->flags & kHints, c.hints) << c.what;
    }
}

// The overlap rules walked over every object in index order, as the hints are defined.
void WalkOverlap(const LayoutObjectList& list, short self, bool opaque, bool& overlapped, bool& covered) {
    overlapped = covered = false;
    const CoordRect own = LayoutObjectList::RectOf(*list.GetObjPtr(self));
    // An opaque object hides what lies below it, so only later indexes count. A see-through one is
    // affected from both sides and looks from 0. The first overlap found ends the walk.
    for (long j = opaque ? self + 1 : 0; j < list.GetCount() && !overlapped; ++j) {
        const LayoutObject& o = *list.GetObjPtr(short(j));
        if (j == self || (o.flags & LayoutObject::kDeleted)) continue;
        CoordRect r = LayoutObjectList::RectOf(o);
        // Fields and texts count one unit smaller on each side, so neighbours that merely share an
        // edge are not taken as overlapping.
        if (o.objType == LayoutObject::kField || o.objType == LayoutObject::kText) r.Inset(1, 1);
        CoordRect common;
        if (!r.CalcIntersection(own, common, false)) {
            // A group whose marker misses the object is skipped whole: j jumps to the group's last
            // index and the loop steps past it, from 4 to 6 and on to 7 in the small layout. A
            // count that does not match gives a negative result, and the members are then walked
            // one by one.
            if (o.objType == LayoutObject::kGroupEnd && list.GroupEnd(short(j)) >= 0) j = list.GroupEnd(short(j));
            continue;
        }
        // The common area equals the object's own rectangle exactly when the other rectangle
        // contains it.
        const bool same = common.mTopLeft.mX == own.mTopLeft.mX && common.mTopLeft.mY == own.mTopLeft.mY &&
                          common.mWidthHeight.mWidth == own.mWidthHeight.mWidth &&
                          common.mWidthHeight.mHeight == own.mWidthHeight.mHeight;
        switch (o.objType) {
            // Group markers draw nothing themselves; the members between them are judged on their
            // own.
            case LayoutObject::kGroup:
            case LayoutObject::kGroupEnd:
                break;
            case LayoutObject::kText:
            case LayoutObject::kGraphic:
            case LayoutObject::kRectangle:
            case LayoutObject::kRoundRect: {
                overlapped = true;
                const DrawStyle d = o.GetDrawStyle();
                // A filled shape overlaps in any case, and it covers the object only if it
                // contains it whole.
                if (d.fillPat != kPatternNone) {
                    covered = same;
                    return;
                }
                if (o.objType == LayoutObject::kText || o.objType == LayoutObject::kGraphic) return;
                // An empty frame matters only where its line runs. Line width 1 on a frame from 0
                // to 300 leaves an inner area from 1 to 299, and an object wholly inside that is
                // not overlapped, so the walk goes on to the next one. The width is taken without
                // its sign.
                CoordRect inner = r, inside;
                inner.Inset(float(std::abs(int(d.lineWidth))), float(std::abs(int(d.lineWidth))));
                overlapped = !(inner.CalcIntersection(own, inside, false) && inside.mTopLeft.mX == own.mTopLeft.mX &&
                               inside.mTopLeft.mY == own.mTopLeft.mY &&
                               inside.mWidthHeight.mWidth == own.mWidthHeight.mWidth &&
                               inside.mWidthHeight.mHeight == own.mWidthHeight.mHeight);
                break;
            }
            // Other kinds, ovals and fields among them, overlap by their rectangle but never count
            // as covering, even when filled.
            default:
                overlapped = true;
                return;
        }
    }
}

TEST_F(References, OverlapHintsMatchAWalkOverEveryObject) {
    const unsigned char kinds[] = {LayoutObject::kField, LayoutObject::kText, LayoutObject::kRectangle,
                                   LayoutObject::kRoundRect, LayoutObject::kOval, LayoutObject::kGraphic};
    // Fixed seeds keep a failure repeatable, and the trace names the seed that led to it.
    for (const unsigned seed : {11u, 12u, 13u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        auto pick = [&](int n) { return int(random() % unsigned(n)); };
        Edit([&](QXLayout&, LayoutObjectListIter& list) {
            while (list.GetList()->GetCount() > 0) list.GetList()->Delete(0);
            for (int k = 0; k < 150; ++k) {
                // Left runs from -50 to 549 and the height from 0 to 59, so shapes off the left
                // edge and shapes without height are part of the mix.
                const CoordRect r = Rect(float(pick(600)) - 50, float(pick(900)), float(1 + pick(120)), float(pick(60)));
                const int8_t fill = int8_t(1 + pick(2));
                if (pick(12) == 0) {  // a group of two around a shape, sometimes with a count that fails
                    // The markers are only 5 by 5 at the shape's corner, so a field can hit the
                    // shape and miss the marker. That is the case in which skipping the group
                    // changes the result.
                    LayoutObject end = Object(LayoutObject::kGroupEnd, Rect(r.Left().mValue, r.Top().mValue, 5, 5));
                    // Three times in four the count of 3 matches the group; otherwise 7 disagrees
                    // with the 3 in the group object, and the lookup of the partner fails.
                    end.SetNumOfObjs(int16_t(pick(4) ? 3 : 7));
                    Add(list, end);
                    LayoutObject inner = Object(LayoutObject::kRectangle, r);
                    inner.SetDrawStyle(DrawStyle{kPatternSolid, 1, 0, fill, 0, 0x00112233});
                    Add(list, inner);
                    LayoutObject group = Object(LayoutObject::kGroup, Rect(r.Left().mValue, r.Top().mValue, 5, 5));
                    group.SetNumOfObjs(3);
                    Add(list, group);
                    continue;
                }
                LayoutObject o = Object(kinds[pick(6)], r);
                if (pick(15) == 0) o.flags |= LayoutObject::kDeleted;
                if (o.objType == LayoutObject::kField) {
                    TLayoutObjectAttrs attrs;
                    // One field in five gets fill effect 4, which makes it count as see-through
                    // even with a fill pattern; the check below uses the same rule.
                    attrs.drawFormat = DrawStyle{kPatternNone, 0, 0, fill, int8_t(pick(5) == 0 ? 4 : 0), 0x00112233};
                    list.GetList()->Add(o, &attrs);
                    continue;
                }
                if (o.HasDrawStyle()) o.SetDrawStyle(DrawStyle{kPatternSolid, int8_t(pick(4)), 0, fill, 0, 0x00112233});
                Add(list, o);
            }
        });
        QXLayout layout(*mCatalog, mKey);
        LayoutObjectListIter list = layout.GetObjectList(true);
        int fields = 0, overlappedFields = 0;
        for (short i = 0; i < list.GetList()->GetCount(); ++i) {
            const LayoutObject& o = *list.GetList()->GetObjPtr(i);
            if (o.objType != LayoutObject::kField || (o.flags & LayoutObject::kDeleted)) continue;
            TLayoutObjectAttrs attrs;
            ASSERT_TRUE(o.GetExtendedAttrs(*list.GetList(), attrs));
            const bool opaque = attrs.drawFormat.fillPat != kPatternNone && attrs.drawFormat.fillEffect != 4;
            bool overlapped, covered;
            WalkOverlap(*list.GetList(), i, opaque, overlapped, covered);
            EXPECT_EQ((o.flags & LayoutReferenceList::kNotOverlapped) != 0, !overlapped) << i;
            EXPECT_EQ((o.flags & LayoutReferenceList::kOpaqueOrCovered) != 0, opaque || covered) << i;
            ++fields;
            overlappedFields += overlapped;
        }
        // Guards against an empty test: there must be enough live fields, some overlapped and some
        // not, for the comparisons above to say anything.
        EXPECT_GT(fields, 10);
        EXPECT_GT(overlappedFields, 0);
        EXPECT_LT(overlappedFields, fields);
    }
}

TEST_F(References, LinesGoByTheirInwardCornerAndPlainTextsGetAPartAndAName) {
    Edit([&](QXLayout& layout, LayoutObjectListIter& list) {
        // Replaces the single body from Edit with a header from 0 to 40 and a body below it, so
        // that the lines at 38 lie close to the border.
        LayoutPartList& parts = *layout.GetPartList().GetList();
        while (parts.GetPartCount() > 0) parts.RemovePart(0);
        ASSERT_TRUE(parts.AddPart(LayoutPart(LayoutPart::kHeader, Coord(40))));
        ASSERT_TRUE(parts.AddPart(LayoutPart(LayoutPart::kBody, Coord(1000))));
        for (const int8_t width : {4, 1}) {
            // Both lines have the same rectangle and differ only in width: 4 moves the corner to
            // about 40.8, past the header's end at 40, and 1 moves it to about 38.7, still inside.
            LayoutObject line = Object(LayoutObject::kLine, Rect(10, 38, 100, 0));
            line.SetDrawStyle(DrawStyle{kPatternSolid, width, 0, kPatternNone, 0, 0});
            Add(list, line);  // 0: 38 + 4 / sqrt 2 lies in the body; 1: 38.7 in the header
        }
        const short t = Add(list, Object(LayoutObject::kText, Rect(10, 5, 100, 20)));  // 2
        LayoutTest::SetText(list, t, "Label");
        LayoutObject& text = *list.GetList()->GetObjPtr(t);
        HBPosition& items = list.GetList()->GetDataPos();
        HBKey<HBAbstractKey::kMaxLength> nameKey;
        nameKey = text.GetDataKey();
        nameKey.Append(KName);
        ASSERT_TRUE(items.Put(nameKey, U("Caption")));
    });
    QXLayout layout(*mCatalog, mKey);
    LayoutPartListIter parts = layout.GetPartList();
    ASSERT_EQ(parts.GetList()->GetPartCount(), 2);
    EXPECT_EQ(parts[0].mPartObjects.mIndexes, (std::vector<short>{1, 2}));
    EXPECT_EQ(parts[1].mPartObjects.mIndexes, (std::vector<short>{0}));
    // Lines and a text without merge fields refer to no field, so only the layout's own empty node
    // is left in the index. The name lookup does not depend on such references.
    EXPECT_EQ(Stored(KIndex), std::vector<std::string>{"00/"});
    EXPECT_EQ(layout.GetObjectList(true).FindObjectByName(U("Caption")), 2);
}

TEST_F(References, OnlyTheFilesOwnMaintenanceRebuildsPastTheLayoutAccess) {
    Edit(SmallLayout);
    const std::vector<std::string> built = Stored(KIndex);
    // A user whose privilege set gives the layout no access.
    mPrivileges = std::make_unique<DBPrivilegesCatalog>(*mOpen->user);
    ASSERT_EQ(mPrivileges->Create(nullptr), 0);
    ASSERT_EQ(mPrivileges->Commit(true, nullptr), 0);
    mSet = std::make_unique<DBPrivilegeSet>(*mPrivileges, KUnknown);
    ASSERT_EQ(mSet->Create(nullptr), 0);
    ASSERT_EQ(mSet->SetName(U("Clerks")), 0);
    DBPrivilegeSet::AccessQuad none;
    // Used twice: for layout definitions in general and, by a path that adds this layout's key
    // bytes, for this one layout.
    none.q[0] = none.q[1] = 1;
    mSet->SetApplicationAccess(KLayoutDefs, none);
    ValueListTest::Path member;
    member = KLayoutDefs;
    ASSERT_TRUE(member.ConjoinData(mKey.Bytes()));
    mSet->SetApplicationAccess(member, none);
    ASSERT_EQ(mSet->Commit(true, nullptr), 0);
    // The user holds a plain pointer while the fixture's mSet owns the set. The cached data is
    // cleared next, so that access is worked out again under the new set.
    mOpen->user->mSet = mSet.get();
    mCatalog->ClearCachedData();
    // The refused round must come first: it leaves the stray entry in place, and the recovering
    // round then shows the same forced call removing it.
    for (const bool recovering : {false, true}) {
        mOpen->file->SetRecovering(recovering);
        QXLayout layout(*mCatalog, mKey);
        {
            HBPosition root, node, at;
            ASSERT_TRUE(root.SetAnchorToRoot(mOpen->storage.get()));
            HBKey<HBAbstractKey::kMaxLength> path;
            layout.GetKeyPath(path);
            ASSERT_TRUE(node.GetAnchor(root, path));
            ASSERT_TRUE(at.GetAnchor(node, KIndex));
            HBKey<HBAbstractKey::kMaxLength> stray;
            stray.Concat(HBSerialKey<5>(5), HBSerialKey<5>(8), HBInt16Key(1));
            ASSERT_TRUE(at.Put(stray, "", 0));
        }
        std::vector<std::string> stale = built;
        // The stray sorts between fields 7 and 9, after 00/ and 05/07/0002, hence position 2.
        stale.insert(stale.begin() + 2, "05/08/0001=");
        LayoutReferenceList::Rebuild(layout, true, nullptr);
        // Refused, the pass finds no lists and leaves the index as it was; under recovery
        // it builds it whole again.
        EXPECT_EQ(Stored(KIndex), recovering ? built : stale) << recovering;
        // Rebuild may pass the access check under recovery, but the layout's access mode must be
        // shared again afterwards in both rounds.
        EXPECT_EQ(layout.GetAccessMode(), DBCatalogMember::kAccessShared);
    }
    mOpen->file->SetRecovering(false);
}

TEST_F(References, ValueListFieldAddsItsListsTwoFields) {
    ValueListTest::DefinitionBytes def;
    def.type = 1;
    def.table = 0x21, def.field = 0x31, def.table2 = 0x22, def.field2 = 0x32;
    const HBSerialKey<7> listKey = AddList(*mOpen->user, "Colours", def.Bytes());
    Edit([&](QXLayout&, LayoutObjectListIter& list) {
        LayoutObject field = Field(kShown, Rect(10, 20, 100, 20));
        // The display type and the value list key together tie the field to the list; the list's
        // two fields are then indexed under this object as well.
        field.SetDisplayType(2);
        field.SetValueListKey(listKey);
        Add(list, field);
    });
    // All three entries name object 0. The field shown has an empty value, while the list's fields
    // carry 010A, which tells them apart from a merge field's 0101 and a portal's 010B.
    EXPECT_EQ(Stored(KIndex),
              (std::vector<std::string>{"00/", "05/07/0000=", "21/31/0000=010A", "22/32/0000=010A"}));
}

}  // namespace
}  // namespace Quarn
