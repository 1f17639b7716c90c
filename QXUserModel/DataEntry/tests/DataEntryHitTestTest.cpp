// Hit testing on a real file: fields, shapes that let the point through or not, records
// of a list found through the part instances, a portal's scroll bar and its rows in find
// mode, and which descriptors name the same target.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/External/ELOInstance.h"
#include "QXUserModel/Drawing/ViewTargetDescriptor.h"
#include "QXUserModel/tests/ListViewFixture.h"

namespace Quarn::UserModelTest {
namespace {

class DataEntryHitTestTest : public ListViewFiles {
protected:
    void SetUp() override {
        ListViewFiles::SetUp();
        Build({{1, "a", "x"}, {2, "b", "y"}, {3, "c", "z"}});
        ASSERT_FALSE(HasFatalFailure());
        SetParts({false, false, false, false, false, false});
        ASSERT_FALSE(HasFatalFailure());
        Parts().ResizePart(Parts().mBodyIndex, Coord(200), false, false);
        ASSERT_EQ(int(mWindow->DataEntryView::SetViewStyle(DataEntryView::kFormView, true)), 0);
        bool stay = false;
        ASSERT_EQ(int(Model().SetCurrentRow(1, stay, false)), 0);
    }

    LayoutObjectList& Objects() { return *mWindow->GetLayout().GetObjectList(false).GetList(); }

    short AddField(float left, float top, float right, float bottom, short portal = -1) {
        LayoutObject object(LayoutObject::kField);
        object.mBoundsRect = CoordRect(Coord(left), Coord(top), Coord(right), Coord(bottom));
        object.SetFieldSpec(mA);
        object.SetNumOfReps(1);
        object.portalIndex = portal;
        return Objects().Add(object, nullptr);
    }
    short AddShape(float left, float top, float right, float bottom, int fill) {
        LayoutObject object(LayoutObject::kRectangle);
        object.mBoundsRect = CoordRect(Coord(left), Coord(top), Coord(right), Coord(bottom));
        DrawStyle style = object.GetDrawStyle();
        style.fillPat = int8_t(fill);
        object.SetDrawStyle(style);
        return Objects().Add(object, nullptr);
    }

    ViewTargetDescriptor Hit(float x, float y, int part, bool buttons, bool any) {
        CoordPoint point{Coord(x), Coord(y)};
        return mWindow->FindHitTestTarget(point, part, buttons, any);
    }
};

TEST_F(DataEntryHitTestTest, FieldsAndShapesInFormView) {
    const short field = AddField(10, 10, 210, 30);
    const short hollow = AddShape(0, 0, 100, 100, 1);
    const short filled = AddShape(150, 0, 300, 20, 2);
    const struct {
        float x, y;
        bool any;
        int type;
        short index;
    } cases[] = {
        {50, 20, false, 0, field},     // through the unfilled shape to the field
        {50, 20, true, 0, field},      // the unfilled shape lets the point through
        {50, 50, true, 10, -1},        // the unfilled shape alone: nothing
        {180, 15, false, 0, field},    // without any-object every shape lets it through
        {180, 15, true, 5, filled},    // a filled shape stops it
        {500, 500, true, 10, -1},
    };
    (void)hollow;
    for (const auto& c : cases) {
        const ViewTargetDescriptor target = Hit(c.x, c.y, LayoutPart::kBody, true, c.any);
        EXPECT_EQ(int(target.mObjectType), c.type) << c.x << "," << c.y << " any " << c.any;
        EXPECT_EQ(target.mObjectIndex, c.index) << c.x << "," << c.y;
        // Form view: the current record, no part index, no offset.
        EXPECT_EQ(target.mPartIndex, -1);
        EXPECT_EQ(target.mOffsetY, Coord(0));
        EXPECT_EQ(target.mRow, 1);
        EXPECT_TRUE(target.mIsCurrentRow);
        EXPECT_EQ(target.mWindow, mWindow);
    }
}

TEST_F(DataEntryHitTestTest, RecordsOfAListThroughThePartInstances) {
    Parts().ResizePart(Parts().mBodyIndex, Coord(10), false, false);
    const short field = AddField(10, 1, 210, 9);
    ASSERT_EQ(int(mWindow->DataEntryView::SetViewStyle(DataEntryView::kListView, true)), 0);
    LVPartInstanceManager& manager = Manager();
    manager.RebuildPartIndexMap();
    manager.RebuildPartInstanceList(RowAt(1), Coord(100), true);
    const struct {
        float y;
        long long row;
        int part;
        int type;
        float offset;
    } cases[] = {
        {5, 1, LayoutPart::kBody, 0, 0},
        {25, 3, LayoutPart::kBody, 0, 20},
        {20, 3, LayoutPart::kBody, 10, 20},  // a border belongs to the band below; no field at its top
        {45, 3, LayoutPart::kTrailingGrandSummary, 10, 0},  // below the last record: the record count
    };
    for (const auto& c : cases) {
        const ViewTargetDescriptor target = Hit(50, c.y, LayoutPart::kBody, true, false);
        EXPECT_EQ(target.mRow, c.row) << c.y;
        EXPECT_EQ(target.mPartType, c.part) << c.y;
        EXPECT_EQ(int(target.mObjectType), c.type) << c.y;
        if (c.type == 0) {
            EXPECT_EQ(target.mObjectIndex, field);
        }
        if (c.part == LayoutPart::kBody) {
            EXPECT_EQ(target.mOffsetY, Coord(c.offset)) << c.y;
        }
        EXPECT_EQ(target.mIsCurrentRow, c.row == 1) << c.y;
    }
}

TEST_F(DataEntryHitTestTest, PortalScrollBarAndRowsInFindMode) {
    LayoutObject portal(LayoutObject::kPortal);
    portal.SetNumOfRows(3);
    portal.SetInitialRow(1);
    portal.SetPortalFlag(LayoutObject::kPortalScrollBar, true);
    DrawStyle style = portal.GetDrawStyle();
    style.lineWidth = 0;
    portal.SetDrawStyle(style);
    portal.mBoundsRect = CoordRect(Coord(10), Coord(100), Coord(210), Coord(160));
    const short index = Objects().Add(portal, nullptr);
    AddField(20, 100, 120, 120, index);
    Coord pitch;
    CoordRect frame;
    Objects().GetObjPtr(index)->CalcPortalFrame(false, 1, pitch, frame, Coord(1));
    ASSERT_EQ(pitch, Coord(20));

    // On the scroll bar: the portal, no row.
    ViewTargetDescriptor target = Hit(frame.Right().mValue + 1, 130, LayoutPart::kBody, true, false);
    EXPECT_EQ(int(target.mObjectType), 11);
    EXPECT_EQ(target.mPortalRow, 0);
    EXPECT_EQ(target.mObjectIndex, index);
    EXPECT_EQ(target.mPortalIndex, index);

    // In find mode only the first row is live: the second row's field is the portal's.
    mWindow->SetUserModeQuietly(QXWindowModel::kFindMode);
    Model().SetFindMode(true);
    target = Hit(50, 130, LayoutPart::kBody, true, false);
    EXPECT_EQ(int(target.mObjectType), 11);
    EXPECT_EQ(target.mPortalRow, 2);
    EXPECT_EQ(target.mObjectIndex, index);
    EXPECT_TRUE(target.IsValidPortalRow());
    // With any-object the portal loses its row.
    target = Hit(50, 130, LayoutPart::kBody, true, true);
    EXPECT_EQ(int(target.mObjectType), 11);
    EXPECT_EQ(target.mPortalRow, 0);
    EXPECT_EQ(target.mPortalIndex, -1);
}

TEST_F(DataEntryHitTestTest, SameTargetComparesWhereNotWhat) {
    ViewTargetDescriptor a;
    a.mWindow = mWindow;
    a.mRow = 3;
    a.mObjectIndex = 4;
    ViewTargetDescriptor b = a;
    b.mObjectType = 11;
    b.mPortalIndex = 2;
    b.mOffsetY = Coord(9);
    EXPECT_TRUE(a.IsSameTarget(b));
    const struct {
        void (*change)(ViewTargetDescriptor&);
    } changes[] = {
        {[](ViewTargetDescriptor& d) { d.mRow = 4; }},
        {[](ViewTargetDescriptor& d) { d.mRepetition = 2; }},
        {[](ViewTargetDescriptor& d) { d.mPortalRow = 1; }},
        {[](ViewTargetDescriptor& d) { d.mPartType = 4; }},
        {[](ViewTargetDescriptor& d) { d.mHotSpot = 1; }},
        {[](ViewTargetDescriptor& d) { d.mReserved2 = 0; }},
        {[](ViewTargetDescriptor& d) { d.mWindow = nullptr; }},
    };
    for (size_t i = 0; i < std::size(changes); ++i) {
        ViewTargetDescriptor c = a;
        changes[i].change(c);
        EXPECT_FALSE(a.IsSameTarget(c)) << i;
    }
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

// Random flat layouts of fields and filled or unfilled rectangles: with the any-object
// flag the target is the front-most field or filled rectangle under the point, as a scan
// of the rectangles from the back of the list finds it.
TEST_F(DataEntryHitTestTest, TargetsMatchABackToFrontScan) {
    const unsigned seed = 20261219;
    std::mt19937 random(seed);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        LayoutObjectList& list = Objects();
        while (list.GetCount() > 0) list.Delete(short(list.GetCount() - 1));
        struct Shape {
            float left, top, right, bottom;
            bool field, filled;
        };
        std::vector<Shape> shapes;
        for (int i = 0; i < 12; ++i) {
            const float left = float(random() % 150), top = float(random() % 150);
            Shape shape{left, top, left + float(5 + random() % 60), top + float(5 + random() % 40), random() % 3 == 0,
                        random() % 2 == 0};
            const short index = shape.field ? AddField(shape.left, shape.top, shape.right, shape.bottom)
                                             : AddShape(shape.left, shape.top, shape.right, shape.bottom,
                                                        shape.filled ? 2 : 1);
            ASSERT_EQ(index, short(shapes.size()));
            shapes.push_back(shape);
        }
        for (int p = 0; p < 150; ++p) {
            const float x = float(random() % 220) + 0.5f, y = float(random() % 200) + 0.5f;
            short expected = -1;
            for (short i = short(shapes.size() - 1); i >= 0; --i) {
                const Shape& s = shapes[size_t(i)];
                if (x < s.left || x >= s.right || y < s.top || y >= s.bottom) continue;
                if (s.field || s.filled) {
                    expected = i;
                    break;
                }
            }
            const ViewTargetDescriptor target = Hit(x, y, LayoutPart::kBody, false, true);
            EXPECT_EQ(target.mObjectIndex, expected) << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

TEST_F(DataEntryHitTestTest, RepetitionsOfARepeatingField) {
    const short field = AddField(10, 10, 210, 70);
    Objects().GetObjPtr(field)->SetNumOfReps(3);
    TLayoutObjectAttrs attrs;
    Objects().GetObjPtr(field)->GetExtendedAttrs(Objects(), attrs);
    Coord dx, dy;
    CoordRect frame;
    Objects().GetObjPtr(field)->CalcFieldFrame(attrs, 1, dx, dy, frame, false, false, false);
    ASSERT_GT(dy.mValue + dx.mValue, 0);
    // Counted from the first shown repetition, the one the field reference holds.
    for (short first : {short(1), short(4)}) {
        DBFieldSpec spec = Objects().GetObjPtr(field)->GetFieldSpec();
        spec.SetRepetition(first);
        Objects().GetObjPtr(field)->SetFieldSpec(spec);
        for (short place = 1; place <= 3; ++place) {
            const float x = frame.Left().mValue + 2 + dx.mValue * float(place - 1);
            const float y = frame.Top().mValue + 2 + dy.mValue * float(place - 1);
            const ViewTargetDescriptor target = Hit(x, y, LayoutPart::kBody, true, false);
            EXPECT_EQ(target.mObjectIndex, field) << first << " " << place;
            EXPECT_EQ(target.mRepetition, first + place - 1) << first << " " << place;
        }
    }
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

TEST_F(DataEntryHitTestTest, FocusChangesOfButtonsAndTheHeaderBand) {
    ViewTargetDescriptor button;
    button.mWindow = mWindow;
    button.mObjectType = ViewTargetDescriptor::kButton;
    button.mObjectIndex = 7;
    button.mIsCurrentRow = true;
    ActiveObjectState state;
    state.mObjIndex = 3;
    state.mRepetition = 2;
    short focus = -1;
    // A button on the current record keeps the focus where it is.
    EXPECT_FALSE(button.ResolveFocusChange(state, focus));
    EXPECT_EQ(focus, 7);
    // On another record the focus moves: back to the saved object when the button lies
    // where the active object does (outside portals here), else to the button.
    button.mIsCurrentRow = false;
    ASSERT_NE(mWindow->GetActiveObject(), nullptr);
    ASSERT_EQ(mWindow->GetActiveObject()->GetPortalIndex(), -1);
    EXPECT_TRUE(button.ResolveFocusChange(state, focus));
    EXPECT_EQ(focus, 3);
    EXPECT_EQ(button.mRepetition, 2);
    button.mPortalIndex = 5;
    EXPECT_TRUE(button.ResolveFocusChange(state, focus));
    EXPECT_EQ(focus, 7);

    // The column-header band moves the focus only when something is focused.
    ViewTargetDescriptor band;
    band.mWindow = mWindow;
    band.mPartType = ViewTargetDescriptor::kColumnHeaderBand;
    EXPECT_EQ(band.ResolveFocusChange(state, focus), mWindow->GetActiveObject()->GetKind() != ActiveObjectBase::kNone);
    band.mWindow = nullptr;
    EXPECT_FALSE(band.ResolveFocusChange(state, focus));
    // Anything else takes the focus.
    ViewTargetDescriptor field;
    field.mObjectIndex = 4;
    EXPECT_TRUE(field.ResolveFocusChange(state, focus));
    EXPECT_EQ(focus, 4);
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

// A tab control 0..200 x 0..100 with tabs 20 high: panel 0's tab at 0..50, panel 1's at
// 50..100; panel 1 shown, a filled rectangle on each panel.
TEST_F(DataEntryHitTestTest, TabsBringTheirPanelsToTheFront) {
    auto shape = [&](int kind, float left, float top, float right, float bottom) {
        LayoutObject object((unsigned char)kind);
        object.mBoundsRect = CoordRect(Coord(left), Coord(top), Coord(right), Coord(bottom));
        if (object.HasDrawStyle()) {
            DrawStyle style = object.GetDrawStyle();
            style.fillPat = 2;
            object.SetDrawStyle(style);
        }
        return object;
    };
    LayoutObject control = shape(LayoutObject::kTabControl, 0, 0, 200, 100);
    control.SetTabHeight(20);
    control.SetCurVisPanelIndex(1);
    LayoutObject panel0 = shape(LayoutObject::kTabPanel, 0, 0, 200, 100);
    panel0.SetTabLeftEdge(0);
    panel0.SetTabWidth(50);
    LayoutObject panel1 = panel0;
    panel1.SetTabLeftEdge(50);
    for (const LayoutObject& object :
         {control, panel0, shape(LayoutObject::kRectangle, 10, 30, 30, 50), shape(LayoutObject::kTabPanelEnd, 0, 0, 200, 100),
          panel1, shape(LayoutObject::kRectangle, 10, 30, 30, 50), shape(LayoutObject::kTabPanelEnd, 0, 0, 200, 100),
          shape(LayoutObject::kTabControlEnd, 0, 0, 200, 100)})
        Objects().Add(object, nullptr);
    const struct {
        float x, y;
        bool any;
        int type;
        short index;
    } cases[] = {
        {25, 10, false, 16, 1},   // the hidden panel's tab: that panel
        {75, 10, false, 10, -1},  // the shown tab: on to the shown panel, not a target
        {75, 10, true, 16, 4},    // which any-object takes
        {15, 35, true, 5, 5},     // the shown panel's rectangle, never the hidden one's
        {150, 80, false, 10, -1},
    };
    for (const auto& c : cases) {
        const ViewTargetDescriptor target = Hit(c.x, c.y, LayoutPart::kBody, true, c.any);
        EXPECT_EQ(int(target.mObjectType), c.type) << c.x << "," << c.y << " any " << c.any;
        EXPECT_EQ(target.mObjectIndex, c.index) << c.x << "," << c.y;
    }
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

// A chart instance that answers a hot spot and keeps the point it was asked at.
class HotSpotChart : public ELO_Instance {
public:
    explicit HotSpotChart(CoordPoint* asked) : mAsked(asked) {}
    void Init(const QuadChar&, unsigned short, const ELO_Param&, void*&) override {}
    QuadChar GetObjID() const override { return QuadChar(); }
    short GetHotSpot(CoordPoint point) override {
        *mAsked = point;
        return 7;
    }

private:
    CoordPoint* mAsked;
};

TEST_F(DataEntryHitTestTest, AChartAnswersItsHotSpotForTheRecordHit) {
    LayoutObject chart(LayoutObject::kExternalChart);
    chart.mBoundsRect = CoordRect(Coord(20), Coord(30), Coord(120), Coord(90));
    DrawStyle style = chart.GetDrawStyle();
    style.linePat = kPatternNone;  // no border: the inner rectangle is the bounds
    chart.SetDrawStyle(style);
    const short index = Objects().Add(chart, nullptr);
    ASSERT_GE(index, 0);
    // No instance for the record: no hot spot, and no manager made for the asking.
    EXPECT_EQ(Hit(50, 40, LayoutPart::kBody, true, true).mHotSpot, 0);
    EXPECT_FALSE(mWindow->HasAnyELOInstances());
    CoordPoint asked;
    mWindow->GetELOManager().SetInstance(RowAt(1).mKey.GetSerialKeyValue(), index, new HotSpotChart(&asked));
    const long long before = Model().GetCursor()->GetRowOffset();
    const ViewTargetDescriptor target = Hit(50, 40, LayoutPart::kBody, true, true);
    EXPECT_EQ(int(target.mObjectType), int(LayoutObject::kExternalChart));
    EXPECT_EQ(target.mHotSpot, 7);
    EXPECT_EQ(asked.mX, Coord(30 * mWindow->GetScaleFactor()));
    EXPECT_EQ(asked.mY, Coord(10 * mWindow->GetScaleFactor()));
    EXPECT_EQ(Model().GetCursor()->GetRowOffset(), before);  // asked on a copy of the cursor
    // Without any-object the chart is hit but its hot spot is not asked for.
    EXPECT_EQ(Hit(50, 40, LayoutPart::kBody, true, false).mHotSpot, 0);
}

}  // namespace
}  // namespace Quarn::UserModelTest
