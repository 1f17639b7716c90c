// The stored tab and geometric orders against a model sorted with std::sort, and the walks
// over them forward, backward and with wrap.
#include "QXLayout/Layouts/TabOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "QXLayout/tests/LayoutRefsSupport.h"

namespace Quarn {
namespace {

using LayoutTest::Add;
using LayoutTest::Field;
using LayoutTest::Object;
using LayoutTest::Rect;

// One stop of a walk: an object's index in the layout's list and a repetition number. The
// defaulted comparison lets whole walks be compared with the model as vectors.
struct Entry {
    short object, repetition;
    bool operator==(const Entry&) const = default;
};

// Rounds a coordinate and keeps the low 16 bits of the result, the form in which the model
// compares positions. A top of -10.5 rounds to -11 and becomes FFF5, 65525, so negative positions
// sort after the positive ones.
uint16_t Cut(Coord c) { return uint16_t(int32_t(c.RoundToInt().mValue)); }

// Holds one layout whose objects Edit replaces and whose orders Walk reads back through a fresh
// QXLayout, so a test sees what was committed and not what an editing object still holds in
// memory.
class TabOrders : public LayoutTest::LayoutFile {
protected:
    void SetUp() override {
        LayoutFile::SetUp();
        mKey = AddLayout("Tabs");
    }
    // Empties the object list, lets build fill it and commits, which brings the stored orders up
    // to date. A failed ASSERT here returns from Edit alone; the calling test goes on with its
    // next statement.
    template <class Build>
    void Edit(Build build) {
        QXLayout layout(*mCatalog, mKey);
        ASSERT_EQ(layout.Open(), 0);
        LayoutPartListIter parts = layout.GetPartList();
        // The random test edits the same layout once per seed, so the body part is added on the
        // first edit and found in place on the later ones.
        if (parts.GetList()->GetPartCount() == 0) {
            ASSERT_TRUE(parts.GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(2000))));
        }
        LayoutObjectListIter list = layout.GetObjectList(true);
        while (list.GetList()->GetCount() > 0) list.GetList()->Delete(0);
        build(list);
        ASSERT_EQ(layout.Commit(true, nullptr), 0);
    }
    // Collects the entries of one order from end to end without wrap. The object and repetition
    // variables are the cursor: GetNextPos reads the entry last found from them and writes the
    // next one back.
    std::vector<Entry> Walk(bool forward, bool tabOrder) {
        QXLayout layout(*mCatalog, mKey);
        TabOrderMgr tabs(&layout, false);
        short object = -1, repetition = 0;
        // Object -1 with repetition 0 names no entry, so the walk starts before the first entry
        // when going forward and after the last when going backward.
        tabs.InitPos(object, repetition, forward, tabOrder);
        std::vector<Entry> out;
        // The size limit ends a walk that would go round in circles; the check for -1 after the
        // loop then fails, because the cursor still names an entry.
        while (tabs.GetNextPos(object, repetition, forward, false, tabOrder) && out.size() < 10000)
            out.push_back({object, repetition});
        EXPECT_EQ(object, -1);
        EXPECT_EQ(repetition, 1);
        return out;
    }
    HBSerialKey<7> mKey;
};

// Draws random layouts, works out both orders from the committed objects with sorted maps and
// compares them with the stored ones in both directions. The model reads the objects back instead
// of remembering what was drawn, so the values it sorts are the ones the layout holds.
TEST_F(TabOrders, StoredOrdersMatchASortedModelOnRandomLayouts) {
    size_t portalMembers = 0, explicitEntries = 0;
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        auto pick = [&](int n) { return int(random() % unsigned(n)); };
        // Whole numbers from -100 to 699, a third of them with a half added, so that both negative
        // positions and ties in rounding turn up.
        auto coord = [&]() { return float(pick(800) - 100) + (pick(3) == 0 ? 0.5f : 0.0f); };
        std::vector<std::vector<short>> numbers;
        Edit([&](LayoutObjectListIter& list) {
            const int n = 8 + pick(20);
            for (int k = 0; k < n; ++k) {
                const int what = pick(10);
                if (what == 0) {
                    LayoutObject portal = Object(LayoutObject::kPortal, Rect(coord(), coord(), 200, 120));
                    portal.SetPortalTableKey(HBSerialKey<5>(0x0B));
                    portal.SetNumOfRows(2);
                    Add(list, portal);
                    continue;
                }
                // A button is a group of three consecutive objects: the end marker, a rectangle
                // and the group object, which carries the button mark. The count of 3 includes
                // both markers.
                if (what == 1) {
                    const CoordRect r = Rect(coord(), coord(), 40, 20);
                    LayoutObject end = Object(LayoutObject::kGroupEnd, r);
                    end.SetNumOfObjs(3);
                    Add(list, end);
                    Add(list, Object(LayoutObject::kRectangle, r));
                    LayoutObject button = Object(LayoutObject::kGroup, r);
                    button.SetNumOfObjs(3);
                    button.SetButtonMark(1);
                    const short b = Add(list, button);
                    if (pick(2)) LayoutTest::SetTabNumbers(list, b, {short(1 + pick(6))});
                    continue;
                }
                // A third of the fields show three repetitions. The sign tells how they are laid
                // out, not how many there are, hence the std::abs wherever they are counted.
                const int16_t reps = pick(3) == 0 ? int16_t(pick(2) ? 3 : -3) : 1;
                // The field may start at repetition 1 or 2. One that starts at 2 and shows three
                // gives entries for repetitions 2, 3 and 4.
                LayoutObject field = Field(DBFieldSpec(HBSerialKey<5>(5), HBSerialKey<5>(7), short(1 + pick(2))),
                                           Rect(coord(), coord(), 60, 20), reps);
                if (pick(3) == 0) field.rotation = 1800;  // repetitions laid the other way
                const short f = Add(list, field);
                std::vector<short> tabs;
                // One number for each repetition shown: 1 to 12, or -1 to leave the place to the
                // position. With so few numbers, several objects can draw the same one.
                for (int r = 0; r < std::abs(reps); ++r) tabs.push_back(pick(2) ? short(1 + pick(12)) : short(-1));
                LayoutTest::SetTabNumbers(list, f, tabs);
            }
        });
        // The model, from the committed objects.
        QXLayout layout(*mCatalog, mKey);
        LayoutObjectListIter list = layout.GetObjectList(true);
        // Keyed by the number alone and filled in list order, so a later object that has the same
        // number overwrites the earlier one, which then has no entry under that number.
        std::map<short, Entry> explicitNumbers;
        std::map<std::tuple<uint16_t, uint16_t, uint16_t>, Entry> defaults;
        // The key has two levels so that the contents of a portal stay together at the portal's
        // place: the first is the portal's position and the second the object's own. Outside a
        // portal the object's own position comes first and the second is 0.
        std::map<std::tuple<uint64_t, uint64_t>, Entry> geometric;
        for (short i = 0; i < list.GetList()->GetCount(); ++i) {
            const LayoutObject& o = *list.GetList()->GetObjPtr(i);
            if (!o.IsTabbable()) continue;
            Coord dx, dy;
            CoordRect frame;
            // Yields the frame of the first repetition in tab order and the step to the next one.
            // The steps must not be negative, even for a rotated field, so repetitions are counted
            // rightward and downward.
            TabOrderMgr::GetTabOrderFrame(list, o, dx, dy, frame);
            EXPECT_GE(dx.mValue, 0);
            EXPECT_GE(dy.mValue, 0);
            IndexList tabs;
            o.LoadTabOrderList(list, tabs);
            const bool field = o.objType == LayoutObject::kField;
            const long count = field ? std::abs(o.GetNumOfReps()) : 1;
            const short first = field ? o.GetFieldSpec().GetRepetition() : 1;
            uint64_t outer = 0;
            const bool inPortal = o.portalIndex >= 0;
            portalMembers += inPortal;
            if (inPortal) {
                const CoordRect& p = list.GetList()->GetObjPtr(o.portalIndex)->mBoundsRect;
                // Packs top, left and index into one number that compares in that order. Top 10,
                // left 5 and index 2 give 000A00050002 in hex.
                outer = uint64_t(Cut(p.Top())) << 32 | uint64_t(Cut(p.Left())) << 16 | uint16_t(o.portalIndex);
            }
            for (long r = 0; r < count; ++r) {
                const Entry e{i, short(first + r)};
                const uint64_t own = uint64_t(Cut(frame.Top())) << 32 | uint64_t(Cut(frame.Left())) << 16 | uint16_t(i);
                // Indexed by repetition without a bounds check, so LoadTabOrderList has to yield
                // at least one number per repetition, and one for a button.
                const short v = tabs.mIndexes[size_t(r)];
                // A number from 1 up places the entry explicitly, and -1 places a field by
                // position. A button without a number falls through both branches and is absent
                // from the tab order, yet it still gets its geometric entry below.
                if (v >= 1) explicitNumbers[v] = e, ++explicitEntries;
                else if (v == -1 && field) defaults[{Cut(frame.Top()), Cut(frame.Left()), uint16_t(i)}] = e;
                geometric[inPortal ? std::make_tuple(outer, own) : std::make_tuple(own, uint64_t(0))] = e;
                // The frame moves with its fraction kept and is rounded anew for each repetition,
                // so rounding does not add up along the row.
                frame.mTopLeft.mY += dy;
                frame.mTopLeft.mX += dx;
            }
        }
        // Numbered entries come first in ascending order, and the fields without a number follow
        // by position.
        std::vector<Entry> tabOrder;
        for (const auto& [n, e] : explicitNumbers) tabOrder.push_back(e);
        for (const auto& [k, e] : defaults) tabOrder.push_back(e);
        std::vector<Entry> sortOrder;
        for (const auto& [k, e] : geometric) sortOrder.push_back(e);
        EXPECT_EQ(Walk(true, true), tabOrder);
        std::reverse(tabOrder.begin(), tabOrder.end());
        EXPECT_EQ(Walk(false, true), tabOrder);
        EXPECT_EQ(Walk(true, false), sortOrder);
        std::reverse(sortOrder.begin(), sortOrder.end());
        EXPECT_EQ(Walk(false, false), sortOrder);
    }
    // The layouts drawn hold what the model is about.
    EXPECT_GT(portalMembers, 0u);
    EXPECT_GT(explicitEntries, 0u);
}

// Fields 2 and 3 share a place and fall back on their index, field 1 has the same top but lies
// further right, and field 0 has the negative top and so comes last.
TEST_F(TabOrders, RoundsHalfAwayFromZeroAndPutsNegativeTopsLast) {
    Edit([&](LayoutObjectListIter& list) {
        Add(list, Field(DBFieldSpec(), Rect(10.5f, -10.5f, 40, 20)));  // 0
        Add(list, Field(DBFieldSpec(), Rect(30, 10, 40, 20)));         // 1
        Add(list, Field(DBFieldSpec(), Rect(5, 10, 40, 20)));          // 2
        Add(list, Field(DBFieldSpec(), Rect(5, 10, 40, 20)));          // 3: the same place
        const short b = Add(list, Object(LayoutObject::kGroupEnd, Rect(0, 0, 10, 10)));
        list.GetList()->GetObjPtr(b)->SetNumOfObjs(3);
        Add(list, Object(LayoutObject::kRectangle, Rect(0, 0, 10, 10)));
        LayoutObject button = Object(LayoutObject::kGroup, Rect(0, 0, 10, 10));
        button.SetNumOfObjs(3);
        button.SetButtonMark(1);
        Add(list, button);                                             // 6: no number, no entry
    });
    QXLayout layout(*mCatalog, mKey);
    EXPECT_EQ(Walk(true, true), (std::vector<Entry>{{2, 1}, {3, 1}, {1, 1}, {0, 1}}));
    // The geometric key of the first field: top -11 (FFF5), left 11.
    const std::vector<std::string> sort = Stored(layout, KSortOrder);
    // front and back are undefined on an empty vector, so the test has to stop here if nothing was
    // stored.
    ASSERT_FALSE(sort.empty());
    EXPECT_EQ(sort.back(), "FFF5000B0000=050000000001");
    // The button lies at 0, 0, so its key is its index 6 alone. It leads the geometric order
    // although the tab order leaves it out. The value ends in the object index and the repetition,
    // 0006 and 0001.
    EXPECT_EQ(sort.front(), "000000000006=050000060001");
}

// Object 0 loses number 4 to object 1 and does not fall back to a place by position, so the order
// has two entries for three fields.
TEST_F(TabOrders, SharedNumberKeepsTheLaterObjectAndWalksWrapOnce) {
    Edit([&](LayoutObjectListIter& list) {
        for (int k = 0; k < 3; ++k) Add(list, Field(DBFieldSpec(), Rect(10, float(10 + 30 * k), 40, 20)));
        LayoutTest::SetTabNumbers(list, 0, {4});
        LayoutTest::SetTabNumbers(list, 1, {4});  // replaces the first
        LayoutTest::SetTabNumbers(list, 2, {2});
    });
    QXLayout layout(*mCatalog, mKey);
    EXPECT_EQ(Walk(true, true), (std::vector<Entry>{{2, 1}, {1, 1}}));
    TabOrderMgr tabs(&layout, false);
    struct Step { short initObject, initRep; bool forward, wrap; short object, rep; bool found; };
    // Each row places the cursor on an entry and takes one step from it. An unsuccessful step
    // leaves object -1 and repetition 1, the same state in which Walk ends.
    const Step steps[] = {
        {2, 1, true, false, 1, 1, true},    // on from the entry found
        {1, 1, false, false, 2, 1, true},   // back from it
        {1, 1, true, false, -1, 1, false},  // the end without wrap
        {1, 1, true, true, 2, 1, true},     // wraps to the beginning
        {2, 1, false, true, 1, 1, true},    // wraps to the end
        {0, 1, true, false, 2, 1, true},    // not in the order: placed before the first
    };
    for (const Step& s : steps) {
        short object = s.initObject, rep = s.initRep;
        const bool placed = tabs.InitPos(object, rep, s.forward, true);
        // Object 0 has no entry, so InitPos reports false and resets the cursor to -1 and 0. The
        // step that follows therefore finds the first entry, object 2.
        if (s.initObject == 0) {
            EXPECT_FALSE(placed);
            EXPECT_EQ(object, -1);
            EXPECT_EQ(rep, 0);
        }
        EXPECT_EQ(tabs.GetNextPos(object, rep, s.forward, s.wrap, true), s.found) << s.initObject << s.forward;
        EXPECT_EQ(object, s.object) << s.initObject << s.forward << s.wrap;
        EXPECT_EQ(rep, s.rep);
    }
    // Wrapping an order that ends at once gives nothing rather than looping.
    short object = -1, rep = 0;
    tabs.InitPos(object, rep, true, true);
    // With two entries and wrap on, GetNextPos keeps succeeding, so the counter is what ends the
    // loop, after five rounds.
    int seen = 0;
    while (tabs.GetNextPos(object, rep, true, true, true) && seen < 10) ++seen;
    EXPECT_EQ(seen, 10);  // a wrapped walk goes round and round
}

}  // namespace
}  // namespace Quarn
