/*
 * Checks the rectangle arithmetic of LayoutObject: field repetitions, portal rows, line ends,
 * borders, anchoring to a resized window and hit testing. The geometry tests build objects
 * directly and compare the calculated rectangles with numbers worked out by hand or, for random
 * repetitions, with properties that must hold. The hit tests put objects into a LayoutObjectList
 * and walk it from the last index, the topmost object, down to the first. One of them compares
 * that walk with a random tree whose answer is found by brute force. Random input comes from fixed
 * seeds, so a failing seed can be run again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "QXLayout/Objects/TabControlInfo.h"
#include "QXLayout/tests/LayoutStoreSupport.h"

namespace Quarn {
namespace {

constexpr float kTolerance = 0.001f;

// Takes a width and a height, while ExpectRect takes the right and bottom edges, so the same four
// numbers mean different rectangles in the two helpers.
CoordRect Box(float left, float top, float width, float height) {
    return CoordRect(CoordPoint(left, top), CoordSize(width, height));
}

// The sign of the count picks the axis: a negative count lays repetitions side by side, a positive
// one stacks them.
LayoutObject Field(CoordRect rect, int16_t reps) {
    LayoutObject o(LayoutObject::kField);
    o.mBoundsRect = rect;
    o.SetNumOfReps(reps);
    return o;
}

// The argument order is width, borders, effect, which differs from the order of assignment below.
// With no border bits set, a width of 1 still insets the content by 1 on each side.
TLayoutObjectAttrs Pen(int8_t width, uint8_t borders = 0, int8_t effect = 0) {
    TLayoutObjectAttrs attrs;
    attrs.drawFormat.lineWidth = width;
    attrs.drawFormat.fillEffect = effect;
    attrs.fieldBorders = borders;
    return attrs;
}

void ExpectRect(const CoordRect& r, float left, float top, float right, float bottom) {
    EXPECT_NEAR(r.Left().mValue, left, kTolerance);
    EXPECT_NEAR(r.Top().mValue, top, kTolerance);
    EXPECT_NEAR(r.Right().mValue, right, kTolerance);
    EXPECT_NEAR(r.Bottom().mValue, bottom, kTolerance);
}

// The first flag widens a content frame by its borders; with the second set as well, a single
// repetition gives the field's whole bounds. The step comes back in dx or dy, and the one across
// the axis is zero.
TEST(LayoutObjectGeometry, FieldRepetitionFrames) {
    // Three repetitions side by side over an inner width of 100 with a gap of 1.
    const LayoutObject field = Field(Box(0, 0, 102, 20), -3);
    const TLayoutObjectAttrs attrs = Pen(1);
    Coord dx, dy;
    CoordRect frame;
    field.CalcFieldFrame(attrs, 1, dx, dy, frame, false, false, false);
    // The borders take 2 of the 102 and the two gaps take 2 more, which leaves 98 / 3 = 32.667 for
    // each repetition. The step adds the gap of 1.
    EXPECT_NEAR(frame.Width().mValue, 32.667f, kTolerance);
    EXPECT_NEAR(dx.mValue, 33.667f, kTolerance);
    EXPECT_EQ(dy.mValue, 0);
    field.CalcFieldFrame(attrs, 3, dx, dy, frame, false, false, false);
    // The third content frame starts two steps in, at 1 + 67.333 = 68.333, and is 32.667 wide, so
    // it ends at 101, just inside the border.
    ExpectRect(frame, 1 + 2 * 33.667f, 1, 101, 19);
    field.CalcFieldFrame(attrs, 3, dx, dy, frame, true, false, false);
    ExpectRect(frame, 1 + 2 * 33.667f - 1, 0, 102, 20);  // the last reaches the outer edge
    field.CalcFieldFrame(attrs, 1, dx, dy, frame, true, false, false);
    ExpectRect(frame, 0, 0, 1 + 32.667f + 1, 20);         // the first starts at it
    // Repetition 0 gives the frame of the first repetition, and the step is still filled in.
    field.CalcFieldFrame(attrs, 0, dx, dy, frame, true, true, false);
    ExpectRect(frame, 0, 0, 34.667f, 20);
    EXPECT_NEAR(dx.mValue, 33.667f, kTolerance);

    // Stacked repetitions, borders of width 3 on top and between repetitions.
    const LayoutObject stacked = Field(Box(10, 10, 50, 44), 2);
    const TLayoutObjectAttrs thick = Pen(3, TLayoutObjectAttrs::kBorderTop | TLayoutObjectAttrs::kBorderBetweenReps);
    // Only the top has a border bit, so only it loses the pen's 3, from 10 to 13. The left, right
    // and bottom sides lose 1 each, which gives 11 to 59 across and a lower edge of 53.
    stacked.CalcFieldFrame(thick, 2, dx, dy, frame, false, false, false);
    // inner 13..53 high 40, repetitions (40 - 3) / 2 = 18.5, step 21.5
    ExpectRect(frame, 11, 13 + 21.5f, 59, 13 + 21.5f + 18.5f);
    EXPECT_NEAR(dy.mValue, 21.5f, kTolerance);

    // One repetition: the content loses the scroll bar and the control area.
    LayoutObject single = Field(Box(0, 0, 102, 20), 1);
    // The two flags together take 28 from the right of the content, 101 - 28 = 73. The frame that
    // includes the borders, tested next, is not reduced by them.
    single.SetFieldFlags(LayoutObject::kFieldScrollBar | LayoutObject::kFieldRightInset);
    single.CalcFieldFrame(attrs, 1, dx, dy, frame, false, false, false);
    ExpectRect(frame, 1, 1, 101 - 28, 19);
    single.CalcFieldFrame(attrs, 1, dx, dy, frame, true, true, false);
    ExpectRect(frame, 0, 0, 102, 20);
    single.SetDisplayType(2);  // no insets at all
    // The flags are cleared as well, since the 28 they take would otherwise still show on the
    // right.
    single.SetFieldFlags(0);
    single.CalcFieldFrame(attrs, 1, dx, dy, frame, false, false, false);
    ExpectRect(frame, 0, 0, 102, 20);
}

TEST(LayoutObjectGeometry, RotatedFieldsTurnTheirFramesAndSteps) {
    // A field turned a quarter: its rectangle holds the turned bounds.
    LayoutObject field = Field(Box(0, 0, 20, 102), -3);
    // Rotation is stored in tenths of a degree, so 900 is a quarter turn.
    field.rotation = 900;
    const TLayoutObjectAttrs attrs = Pen(1);
    // The turn is about the centre of the stored rectangle, here (10, 51). Swapping width and
    // height around it gives a left edge of 10 - 51 = -41 and a top of 51 - 10 = 41.
    EXPECT_EQ(field.GetUnrotatedBounds(), Box(-41, 41, 102, 20));
    Coord dx, dy;
    CoordRect frame;
    for (long rep = 1; rep <= 3; ++rep) {
        // The last flag asks for the frame as it lies on the layout after the turn. The step turns
        // with it: 33.667 to the right becomes 33.667 upwards, hence the negative dy.
        field.CalcFieldFrame(attrs, rep, dx, dy, frame, true, false, true);
        EXPECT_NEAR(dx.mValue, 0, kTolerance);
        EXPECT_NEAR(dy.mValue, -33.667f, kTolerance);  // the next repetition lies above
        EXPECT_EQ(frame.Width().mValue, 20);
        EXPECT_GE(frame.Top().mValue, -kTolerance);
        EXPECT_LE(frame.Bottom().mValue, 102 + kTolerance);
    }
    // Anything that is not a positive quarter turn counts as unrotated: 450 is an eighth, and -900
    // is not read as 270 degrees.
    for (int16_t r : {int16_t(450), int16_t(0), int16_t(-900)}) EXPECT_EQ(LayoutObject::GetRotationDegrees(r), 0);
    EXPECT_EQ(LayoutObject::GetRotationDegrees(2700), 270);
}

// Content frames and the gaps between them tile the inner frame, for any count, borders
// and effect.
TEST(LayoutObjectGeometry, RepetitionFramesTileTheInnerFrame) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        // Counts run from -6 to 6, so both axes occur, and so do 0, 1 and -1, which are skipped
        // below because a gap needs two repetitions.
        const int16_t reps = int16_t(int(rng() % 13) - 6);
        const float w = 40 + float(rng() % 200), h = 40 + float(rng() % 200);
        const LayoutObject field = Field(Box(float(rng() % 50), float(rng() % 50), w, h), reps);
        // The ranges cover pen widths 0 to 4, all combinations of the low five border bits, and
        // effects 0 to 4.
        const TLayoutObjectAttrs attrs = Pen(int8_t(rng() % 5), uint8_t(rng() % 32), int8_t(rng() % 5));
        const long n = std::abs(reps);
        if (n < 2) continue;
        Coord dx, dy;
        CoordRect first, previous, frame;
        for (long rep = 1; rep <= n; ++rep) {
            field.CalcFieldFrame(attrs, rep, dx, dy, frame, false, false, false);
            if (rep == 1) first = frame;
            if (rep > 1) {
                // The gap implied by the step is compared with the gap measured between two
                // neighbouring frames. They differ if a step is rounded or a border is counted
                // twice.
                const float gap = reps < 0 ? (dx - frame.Width()).mValue : (dy - frame.Height()).mValue;
                const Coord between = reps < 0 ? frame.Left() - previous.Right() : frame.Top() - previous.Bottom();
                EXPECT_NEAR(between.mValue, gap, kTolerance);
                EXPECT_NEAR(frame.Width().mValue, previous.Width().mValue, kTolerance);
                EXPECT_NEAR(frame.Height().mValue, previous.Height().mValue, kTolerance);
            }
            previous = frame;
        }
        // The last content frame ends at the inner edge the whole-field frame stops at.
        CoordRect all;
        // With the borders included, the last repetition must end exactly on the right and bottom
        // bounds and the first must begin on the left and top. Together with the equal gaps above,
        // this leaves no space unaccounted for.
        field.CalcFieldFrame(attrs, n, dx, dy, all, true, true, false);
        EXPECT_NEAR(all.Right().mValue, field.mBoundsRect.Right().mValue, kTolerance);
        EXPECT_NEAR(all.Bottom().mValue, field.mBoundsRect.Bottom().mValue, kTolerance);
        field.CalcFieldFrame(attrs, 1, dx, dy, all, true, true, false);
        EXPECT_NEAR(all.Left().mValue, field.mBoundsRect.Left().mValue, kTolerance);
        EXPECT_NEAR(all.Top().mValue, field.mBoundsRect.Top().mValue, kTolerance);
    }
}

TEST(LayoutObjectGeometry, ApplyRepetitionsGrowsAlongItsAxis) {
    LayoutObject field = Field(Box(0, 0, 102, 20), 1);
    const TLayoutObjectAttrs attrs = Pen(1);
    // Applying a count widens the bounds and keeps the content size, instead of dividing the old
    // width. The content is 100 wide and the gap 1, so two more steps bring the right edge to 102
    // + 202 = 304, and the height stays 20.
    field.ApplyRepetitions(-3, attrs);
    EXPECT_EQ(field.GetNumOfReps(), -3);
    // the first repetition, 102 wide rounded, then two more steps of 101 rounded
    ExpectRect(field.mBoundsRect, 0, 0, 102 + 2 * 101, 20);
}

// The solid line pattern matters, because the line width counts towards a border inset only with a
// pattern that draws; LinePointsAndBorders has a case where the inset is 0 despite a width of 2.
LayoutObject Portal(CoordRect rect, int16_t rows, int8_t width) {
    LayoutObject o(LayoutObject::kPortal);
    o.mBoundsRect = rect;
    o.SetNumOfRows(rows);
    DrawStyle style;
    style.lineWidth = width;
    style.linePat = kPatternSolid;
    style.fillPat = kPatternSolid;
    o.SetDrawStyle(style);
    return o;
}

TEST(LayoutObjectGeometry, PortalRowsAndPitch) {
    LayoutObject portal = Portal(Box(0, 0, 200, 100), 4, 1);
    Coord pitch;
    CoordRect frame;
    // Rows are numbered from 1, and the first flag adds the surrounding line of 1 to the row's
    // frame. Row 2 without it starts one pitch down, at 25.75.
    portal.CalcPortalFrame(false, 2, pitch, frame, Coord::kOne);
    // inner 98 high: rows (98 - 3) / 4 = 23.75, pitch 24.75
    EXPECT_NEAR(pitch.mValue, 24.75f, kTolerance);
    ExpectRect(frame, 1, 1 + 24.75f, 199, 1 + 24.75f + 23.75f);
    portal.CalcPortalFrame(true, 4, pitch, frame, Coord::kOne);
    // Row 4 starts three pitches down, at 1 + 74.25 = 75.25, and ends at 99. The line widens that
    // to 74.25 and 100, the portal's own lower edge.
    ExpectRect(frame, 0, 1 + 3 * 24.75f - 1, 200, 100);
    // Row 0 is answered like row 1, as repetition 0 is for fields.
    portal.CalcPortalFrame(true, 0, pitch, frame, Coord::kOne);
    ExpectRect(frame, 0, 0, 200, 1 + 23.75f + 1);

    // Drawn half as tall again: six rows of the stored height, unless the rows are fixed.
    portal.mDisplayRect = Box(0, 0, 200, 150);
    // The display rectangle is used only while this flag is set; without it the stored bounds
    // would still decide the row count.
    portal.volatileFlags |= LayoutObject::kVolatileDisplayRect;
    EXPECT_EQ(portal.GetRowCount(), 6);
    portal.CalcPortalFrame(true, 6, pitch, frame, Coord::kOne);
    // The pitch still comes from the stored height of 100 and the stored 4 rows. Six such rows end
    // at 1 + 5 * 24.75 + 23.75 + 1 = 149.5, yet the last frame has to reach the portal's edge at
    // 150.
    EXPECT_NEAR(pitch.mValue, 24.75f, kTolerance);
    EXPECT_NEAR(frame.Bottom().mValue, 150, kTolerance);
    portal.SetPortalFlag(LayoutObject::kPortalFixedRows, true);
    EXPECT_EQ(portal.GetRowCount(), 4);

    // With no rows there is nothing to divide the height by, so the frame is the whole portal, and
    // the pitch is still given a value.
    const LayoutObject empty = Portal(Box(0, 0, 30, 50), 0, 1);
    empty.CalcPortalFrame(true, 1, pitch, frame, Coord::kOne);
    EXPECT_EQ(frame, Box(0, 0, 30, 50));
    EXPECT_EQ(pitch.mValue, 30);
    // A negative stored count reads as no rows, so callers never see a count below zero.
    const LayoutObject forged = Portal(Box(0, 0, 30, 50), -7, 1);
    EXPECT_EQ(forged.GetRowCount(), 0);

    LayoutObject applied = Portal(Box(0, 0, 200, 100), 4, 1);
    // The new height is the first row with its lines, 25.75, plus one pitch of 24.75. That makes
    // 50.5, which std::round takes to 51.
    applied.ApplyRowCount(2);
    EXPECT_EQ(applied.GetNumOfRows(), 2);
    EXPECT_EQ(applied.mBoundsRect.Height().mValue, std::round(1 + 23.75f + 1 + 24.75f));
}

TEST(LayoutObjectGeometry, LinePointsAndBorders) {
    CoordPoint p1, p2;
    const uint32_t fromTopLeft = LayoutObject::kLineFromLeft | LayoutObject::kLineFromTop;
    // The ends are drawn in from the corners by the pen width over the square root of 2: 2 /
    // 1.41421 = 1.41421. The flags name the corner where the line starts, so p1 lies at the top
    // left.
    LayoutObject::CalcLineGeometryPoints(Box(0, 0, 10, 10), fromTopLeft, 2, p1, p2);
    EXPECT_NEAR(p1.mX.mValue, 1.41421f, 1e-4);
    EXPECT_NEAR(p2.mY.mValue, 10 - 1.41421f, 1e-4);
    // The stroke reaches half a pen width past each end, shared between the axes as 1 / (1 +
    // slope) and slope / (1 + slope). At slope 1 a half width of 1 gives 0.5 on each axis.
    LayoutObject::CalcLineStrokePoints(Box(0, 0, 10, 10), fromTopLeft, 2, p1, p2);
    EXPECT_NEAR(p1.mX.mValue, 1.41421f - 0.5f, 1e-4);
    EXPECT_NEAR(p1.mY.mValue, 1.41421f - 0.5f, 1e-4);
    // A hairline pushes each end out by 0.125, split between the axes by the slope.
    LayoutObject::CalcLineStrokePoints(Box(0, 0, 10, 10), fromTopLeft, -1, p1, p2);
    EXPECT_NEAR(p1.mX.mValue, 0.17677669f - 0.0625f, 1e-4);
    EXPECT_NEAR(p2.mY.mValue, 10 - 0.17677669f + 0.0625f, 1e-4);
    LayoutObject::CalcLineStrokePoints(Box(0, 0, 20, 10), fromTopLeft, 6, p1, p2);
    // The slope is that of the inset line, not of the rectangle, whose own slope is 0.5. With i =
    // 4.243 it is 1.515 / 11.515 = 0.132, so the 3 splits into 2.651 across and 0.349 down, and p1
    // is about (1.591, 3.894).
    const float i = 6 / 1.4142135f, slope = (10 - 2 * i) / (20 - 2 * i);
    EXPECT_NEAR(p1.mX.mValue, i - 3 / (1 + slope), 1e-4);
    EXPECT_NEAR(p1.mY.mValue, i - 3 * slope / (1 + slope), 1e-4);
    CoordRect thin = Box(0, 0, 0.35355338f, 5);
    // A width of -1 is a hairline of 0.25, taken off both sides as 0.25 / 1.41421 each. That
    // equals the whole 0.35355 here, so float rounding could leave a tiny negative width.
    LayoutObject::SubLineWidths(thin, -1);
    EXPECT_EQ(thin.Width().mValue, 0);  // a rounding crumb below zero is zero

    struct Case { int8_t linePat, width, fillPat, effect; float inset, tab; };
    // An effect adds to the line only when the fill pattern draws: the hairline stays at 0.25 with
    // pattern 1, but gets 1 more in the last case. Pen 3 with effect 1 doubles to 6. In the second
    // case the line pattern removes the border inset, while the tab width stays 2.
    const Case cases[] = {
        {2, 2, 2, 0, 2, 2},     {1, 2, 2, 0, 0, 2},      {2, -1, 1, 1, 0.25f, 0.25f},
        {2, 3, 2, 1, 6, 6},     {2, -1, 2, 2, 1.25f, 1.25f},
    };
    for (const Case& c : cases) {
        LayoutObject rect(LayoutObject::kRectangle);
        DrawStyle style;
        style.linePat = c.linePat;
        style.lineWidth = c.width;
        style.fillPat = c.fillPat;
        style.fillEffect = c.effect;
        rect.SetDrawStyle(style);
        CoordRect r = Box(0, 0, 100, 100);
        rect.InsetBoundsByBorder(r);
        EXPECT_NEAR(r.Left().mValue, c.inset, kTolerance) << int(c.width) << " " << int(c.effect);
        EXPECT_NEAR(LayoutObject::GetTabEffectWidth(style).mValue, c.tab, kTolerance);
    }
    LayoutObject shadow(LayoutObject::kRectangle);
    DrawStyle style;
    style.linePat = style.fillPat = kPatternSolid;
    style.lineWidth = 2;
    style.fillEffect = 4;
    shadow.SetDrawStyle(style);
    CoordRect r = Box(0, 0, 100, 100);
    shadow.InsetBoundsByBorder(r);
    // Effect 4 is lopsided: left and top lose only the line's 2, while right and bottom lose 4.
    ExpectRect(r, 2, 2, 96, 96);
}

TEST(LayoutObjectGeometry, AnchoringToAWiderWindow) {
    constexpr uint32_t L = LayoutObject::kAnchorLeft, T = LayoutObject::kAnchorTop, R = LayoutObject::kAnchorRight,
                       B = LayoutObject::kAnchorBottom;
    struct Case { uint32_t anchors; float left, top, right, bottom; };
    // 40 wider; the band's top moved 10 and its bottom 30.
    const Case cases[] = {
        {L | T, 10, 20, 30, 40},       {L | R | T, 10, 20, 70, 40}, {R | T, 50, 20, 70, 40},
        {T, 30, 20, 50, 40},           {L | T | B, 10, 20, 30, 60}, {L | B, 10, 40, 30, 60},
        {L, 10, 30, 30, 50},
    };
    for (const Case& c : cases) {
        LayoutObject o(LayoutObject::kRectangle);
        o.mBoundsRect = Box(10, 10, 20, 20);
        o.flags = c.anchors;
        // The return value is the set of anchors that was applied, which a caller can pass on to
        // objects inside this one.
        EXPECT_EQ(o.SetDisplayBounds(40, 10, 30, L | T | R | B), c.anchors);  // the object's own
        ExpectRect(o.mDisplayRect, c.left, c.top, c.right, c.bottom);
        // Only the display rectangle may change. The stored bounds are the base for each later
        // call, so repeated resizing does not add up.
        EXPECT_EQ(o.mBoundsRect, Box(10, 10, 20, 20));
        // A container's anchors stand for the object's, unless both of an axis are set.
        EXPECT_EQ(o.SetDisplayBounds(40, 10, 30, R | T | B), (R | (c.anchors & (T | B))));
    }
    // A horizontal line anchored top and bottom keeps its height and follows the top.
    LayoutObject line(LayoutObject::kLine);
    line.mBoundsRect = Box(0, 50, 100, 1);
    line.flags = L | T | B;
    DrawStyle pen;
    pen.lineWidth = 1;
    line.SetDrawStyle(pen);
    // Stretching would move the top by 10 and the bottom by 30 and tilt the line. Dropping the
    // bottom anchor moves it as a whole, from 50 to 60, and the result reports the anchors without
    // it.
    EXPECT_EQ(line.SetDisplayBounds(0, 10, 30, L | T | R | B), L | T);
    ExpectRect(line.mDisplayRect, 0, 60, 100, 61);
}

// Holds one object list built on the store's owner. Tests that need an empty list simply replace
// it.
class HitTest : public LayoutTest::ItemStore {
protected:
    void SetUp() override {
        ItemStore::SetUp();
        mObjects = std::make_unique<LayoutObjectList>(*mOwner);
    }
    void TearDown() override {
        // The list was built on the store's owner, so it goes before the store is torn down.
        mObjects.reset();
        ItemStore::TearDown();
    }
    // The first object hit from the top down past hidden panels and skipped groups, and
    // the group or button it belongs to; -1 when nothing is hit.
    short Walk(CoordPoint point, bool slop, short& button) {
        LayoutObjectListIter iter(*mObjects);
        short depth = 0;
        button = 0;
        for (short i = short(mObjects->GetCount() - 1); i >= 0; --i) {
            // Moves the index below panels that are not shown, and returns false when nothing is
            // left to test.
            if (!iter.SkipTabDownIndex(i, true)) break;
            EXPECT_TRUE(iter.SetIndex(i));
            if (mObjects->GetObjPtr(i)->PtInObject(point, slop, iter, depth, button)) return i;
            // PtInObject may have moved the iterator to the start of a group that the point
            // misses. Taking its index back makes the loop go on below the whole group.
            i = iter.GetIndex();
        }
        return -1;
    }
    short Add(LayoutObject o) { return mObjects->Add(o, nullptr); }
    std::unique_ptr<LayoutObjectList> mObjects;
};

LayoutObject Shape(unsigned char kind, CoordRect rect, int8_t fillPat, int8_t width = 1) {
    LayoutObject o(kind);
    o.mBoundsRect = rect;
    DrawStyle style;
    style.linePat = kPatternSolid;
    style.lineWidth = width;
    style.fillPat = fillPat;
    o.SetDrawStyle(style);
    return o;
}

TEST_F(HitTest, ShapesByKind) {
    struct Case { LayoutObject object; CoordPoint point; bool slop, hit; };
    // For the transparent rectangle the slop band is 1 + 4 = 5 wide, so a point 3 inside or 1.5
    // outside hits and the middle does not. The point (3, 3) misses the oval because it lies about
    // 66 from the centre, past the radius of 50. On the diagonal, (50, 53) is only about 2.1 away
    // from the line.
    const Case cases[] = {
        // A transparent rectangle with slop: within line width + 4 of its outline only.
        {Shape(5, Box(0, 0, 100, 100), kPatternNone), {3, 50}, true, true},
        {Shape(5, Box(0, 0, 100, 100), kPatternNone), {-1.5f, 50}, true, true},
        {Shape(5, Box(0, 0, 100, 100), kPatternNone), {50, 50}, true, false},
        {Shape(5, Box(0, 0, 100, 100), kPatternNone), {50, 50}, false, true},
        {Shape(5, Box(0, 0, 100, 100), kPatternSolid), {50, 50}, true, true},
        {Shape(7, Box(0, 0, 100, 100), kPatternSolid), {50, 50}, false, true},
        {Shape(7, Box(0, 0, 100, 100), kPatternSolid), {3, 3}, false, false},  // a corner
        {Shape(7, Box(0, 0, 100, 100), kPatternNone), {50, 50}, true, false},
        {Shape(7, Box(0, 0, 100, 100), kPatternNone), {50, 2}, true, true},
        {Shape(3, Box(0, 0, 100, 100), kPatternNone), {50, 50}, false, true},   // on the diagonal
        {Shape(3, Box(0, 0, 100, 100), kPatternNone), {50, 10}, false, false},
        {Shape(3, Box(0, 0, 100, 100), kPatternNone), {50, 53}, true, true},    // within the slop
        {Shape(3, Box(0, 50, 100, 0), kPatternNone), {50, 50.2f}, false, true},  // thinner than 1
        {Shape(2, Box(0, 0, 10, 10), kPatternNone), {11, 5}, true, true},
        {Shape(2, Box(0, 0, 10, 10), kPatternNone), {11, 5}, false, false},
        {Shape(10, Box(0, 0, 10, 10), kPatternNone), {5, 5}, false, false},
    };
    for (const Case& c : cases) {
        // A fresh list for each case keeps the object at index 0, which the expected result relies
        // on.
        mObjects = std::make_unique<LayoutObjectList>(*mOwner);
        ASSERT_EQ(Add(c.object), 0);
        short button;
        EXPECT_EQ(Walk(c.point, c.slop, button), c.hit ? 0 : -1)
            << int(c.object.objType) << " at " << c.point.mX.mValue << "," << c.point.mY.mValue << " slop " << c.slop;
    }
    // Deleted objects and hidden table-view columns never hit.
    mObjects = std::make_unique<LayoutObjectList>(*mOwner);
    LayoutObject gone = Shape(5, Box(0, 0, 10, 10), kPatternSolid);
    gone.flags |= LayoutObject::kDeleted;
    Add(gone);
    LayoutObject column = Shape(5, Box(0, 0, 10, 10), kPatternSolid);
    // On a table column the line direction bit has another meaning and hides the column, so both
    // flags are needed here.
    column.flags |= LayoutObject::kTableColumn | LayoutObject::kLineFromLeft;
    Add(column);
    short button;
    EXPECT_EQ(Walk({5, 5}, false, button), -1);
}

// List order is control, then each panel with its members and its end marker, then the control's
// end marker. The indexes in the expectations depend on it.
TEST_F(HitTest, TabsAndPanels) {
    // A control 0..200 x 0..100 with tabs 20 high; panel 0's tab at 0..50, panel 1's at
    // 50..100; panel 1 shown, with a rectangle on each panel.
    LayoutObject control = Shape(14, Box(0, 0, 200, 100), kPatternSolid);
    control.SetTabHeight(20);
    control.SetCurVisPanelIndex(1);
    LayoutObject panel0 = Shape(16, Box(0, 0, 200, 100), kPatternSolid);
    panel0.SetTabLeftEdge(0);
    panel0.SetTabWidth(50);
    LayoutObject panel1 = panel0;
    panel1.SetTabLeftEdge(50);
    Add(control);
    Add(panel0);
    Add(Shape(5, Box(10, 30, 20, 20), kPatternSolid));  // 2: hidden
    Add(Shape(17, Box(0, 0, 200, 100), kPatternSolid));
    Add(panel1);
    Add(Shape(5, Box(10, 30, 20, 20), kPatternSolid));  // 5: shown
    Add(Shape(17, Box(0, 0, 200, 100), kPatternSolid));
    Add(Shape(15, Box(0, 0, 200, 100), kPatternSolid));
    short button;
    // Both rectangles have the same bounds, so only the choice of the shown panel decides between
    // 5 and 2.
    EXPECT_EQ(Walk({15, 35}, false, button), 5);
    EXPECT_EQ(Walk({150, 80}, false, button), 4);   // the shown panel's body
    EXPECT_EQ(Walk({75, 10}, false, button), 4);    // its tab
    EXPECT_EQ(Walk({150, 10}, false, button), -1);  // the strip beside the tabs
    EXPECT_EQ(Walk({25, 10}, false, button), -1);   // the hidden panel's tab is not tested

    LayoutObjectListIter iter(*mObjects);
    short tabControl = -1, number = -1;
    // Any of the control, a panel or the control's end marker can be asked, with the iterator
    // placed on that object. Unlike the walk, this also finds the tab of a hidden panel, as a
    // click on it has to switch panels.
    for (short at : {short(0), short(1), short(7)}) {
        ASSERT_TRUE(iter.SetIndex(at));
        EXPECT_TRUE(mObjects->GetObjPtr(at)->TabHit(iter, {25, 10}, tabControl, number)) << at;
        EXPECT_EQ(tabControl, 0);
        EXPECT_EQ(number, 0);
    }
    // The point is half a unit below the strip of 20 and still counts, because a tab reaches a
    // little beyond its nominal box.
    EXPECT_TRUE(mObjects->GetObjPtr(7)->TabHit(iter, {75, 20.5f}, tabControl, number));
    EXPECT_EQ(number, 1);
    EXPECT_FALSE(mObjects->GetObjPtr(7)->TabHit(iter, {75, 40}, tabControl, number));   // below the strip
    EXPECT_FALSE(mObjects->GetObjPtr(7)->TabHit(iter, {150, 10}, tabControl, number));  // on no tab
    ASSERT_TRUE(iter.SetIndex(5));
    EXPECT_FALSE(mObjects->GetObjPtr(5)->TabHit(iter, {15, 35}, tabControl, number));  // not a tab object
}

// A random layout as an explicit tree: rectangles, portals, plain groups, buttons at the
// top level and tab controls whose panels hold more of the same. Flattened into brackets,
// the shapes shown must be those on the shown panel of every control around them, and the
// top-down walk must find the object the tree says is hit and the outermost group around it.
struct Tree {
    struct Node {
        unsigned char kind;  // 5, 11, 8 (plain group), 80 (button), 14 (tab control)
        CoordRect rect;
        std::vector<std::vector<Node>> panels;  // a control's panels; a group's members in panels[0]
        short visible = 0;
    };
    // Shared with the test, which goes on drawing points from it, so an added or removed draw
    // changes every later layout and point of that seed.
    std::mt19937& rng;
    explicit Tree(std::mt19937& r) : rng(r) {}

    // Only the left and top of the enclosing area are used, so a shape may stick out on the right
    // or below. That gives points where a member lies outside its panel.
    CoordRect RandomBox(const CoordRect& within) {
        const float w = 2 + float(rng() % 60), h = 2 + float(rng() % 60);
        const float x = within.Left().mValue + float(rng() % 160), y = within.Top().mValue + float(rng() % 160);
        return Box(x, y, w, h);
    }
    std::vector<Node> Make(int depth, bool top, CoordRect within) {
        std::vector<Node> nodes;
        const int n = 1 + int(rng() % 4);
        for (int k = 0; k < n; ++k) {
            // From depth 3 on only rectangles are made, which ends the recursion. Above that,
            // picks 0 to 2 are rectangles, 3 a portal, 4 and 5 plain groups and 7 a tab control; 6
            // is a button at the top level and a plain group further in.
            const unsigned pick = depth >= 3 ? 0 : rng() % 8;
            Node node;
            if (pick <= 3) {
                node.kind = pick == 3 ? 11 : 5;
                node.rect = RandomBox(within);
            } else if (pick <= 5 || (pick == 6 && !top)) {
                node.kind = 8;
                node.panels.push_back(Make(depth + 1, false, within));
            } else if (pick == 6) {
                node.kind = 80;
                node.panels.push_back(Make(depth + 1, false, within));
            } else {
                node.kind = 14;
                node.rect = Box(within.Left().mValue + float(rng() % 40), within.Top().mValue + float(rng() % 40), 180, 180);
                const int panels = 1 + int(rng() % 3);
                CoordRect body = node.rect;
                // Members start below the 20 high tab strip, so they do not cover the tabs of
                // their own control.
                body.mTopLeft.mY += 20;
                for (int p = 0; p < panels; ++p) node.panels.push_back(Make(depth + 1, false, body));
                node.visible = short(rng() % panels);
            }
            nodes.push_back(node);
        }
        return nodes;
    }

    // One list entry with the answers the tree gives for it. Brackets and controls are marked as
    // not shown, because the walk is never expected to return them.
    struct Flat {
        LayoutObject object;
        long parentGroup;      // index in the flat list of the innermost plain group's closer, -1
        long outermostGroup;   // the closer of the outermost group or button, -1
        bool shown;
    };
    std::vector<Flat> flat;

    // Appends the nodes; returns their union.
    CoordRect Flatten(const std::vector<Node>& nodes, std::vector<long> plainGroups, long outermost, bool shown) {
        CoordRect all;
        for (const Node& node : nodes) {
            if (node.kind == 5 || node.kind == 11) {
                flat.push_back({Shape(node.kind, node.rect, kPatternSolid), -1, outermost, shown});
                flat.back().object.portalIndex = -1;
                all.Union(node.rect);
                continue;
            }
            if (node.kind == 14) {
                const long control = long(flat.size());
                LayoutObject c = Shape(14, node.rect, kPatternSolid);
                c.SetTabHeight(20);
                c.SetCurVisPanelIndex(node.visible);
                flat.push_back({c, -1, outermost, false});
                for (size_t p = 0; p < node.panels.size(); ++p) {
                    LayoutObject panel = Shape(16, node.rect, kPatternSolid);
                    panel.SetTabLeftEdge(int16_t(p * 40));
                    panel.SetTabWidth(40);
                    // A panel shows only if everything around it does, so the selected panel of a
                    // control on a hidden panel stays hidden.
                    const bool on = shown && short(p) == node.visible;
                    flat.push_back({panel, -1, outermost, on});
                    Flatten(node.panels[p], plainGroups, outermost, on);
                    flat.push_back({Shape(17, node.rect, kPatternSolid), -1, outermost, false});
                }
                flat.push_back({Shape(15, node.rect, kPatternSolid), -1, outermost, false});
                (void)control;
                CoordRect strip = node.rect;
                strip.Inset(-2, -2);  // the tabs reach 2 beyond the control
                all.Union(node.rect);
                continue;
            }
            const long open = long(flat.size());
            flat.push_back({LayoutObject(9), -1, -1, false});
            // The closer's index is known once the members are in; mark with the opener.
            std::vector<long> inner = plainGroups;
            if (node.kind == 8) inner.push_back(open);
            const size_t membersFrom = flat.size();
            // The closer's index is not known yet, so members are marked with the opener's index
            // and corrected below. Deeper groups pass the outer mark on unchanged, which is how
            // the outermost one wins.
            const CoordRect u = Flatten(node.panels[0], inner, outermost < 0 ? open : outermost, shown);
            const long close = long(flat.size());
            // The count includes both brackets: an opener at 4 and a closer at 7 give 4. Both must
            // carry the same number, or the list treats them as plain objects.
            const int16_t count = int16_t(close - open + 1);
            LayoutObject group(8);
            group.mBoundsRect = u;
            group.SetNumOfObjs(count);
            if (node.kind == 80) group.SetButtonMark(1);
            flat.push_back({group, -1, outermost < 0 ? close : outermost, false});
            flat[size_t(open)].object.mBoundsRect = u;
            flat[size_t(open)].object.SetNumOfObjs(count);
            for (size_t m = membersFrom; m < size_t(close); ++m)
                if (flat[m].outermostGroup == open) flat[m].outermostGroup = close;
            // Plain groups that enclose a member are recorded as their openers' ranges.
            all.Union(u);
        }
        return all;
    }
};

TEST_F(HitTest, TopDownWalkMatchesTheTree) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        Tree tree(rng);
        const std::vector<Tree::Node> nodes = tree.Make(0, true, Box(0, 0, 400, 400));
        tree.Flatten(nodes, {}, -1, true);
        mObjects = std::make_unique<LayoutObjectList>(*mOwner);
        // Objects are added in flat order, so an index in the list is also an index in the tree's
        // array.
        for (const Tree::Flat& f : tree.flat) ASSERT_GE(Add(f.object), 0);
        const long n = long(tree.flat.size());
        // Plain groups enclosing each object, from the brackets the tree wrote.
        std::vector<std::vector<long>> plain(static_cast<size_t>(n));
        for (long open = 0; open < n; ++open) {
            const LayoutObject& o = tree.flat[size_t(open)].object;
            if (o.objType != 9) continue;
            const long close = open + o.GetNumOfObjs() - 1;
            // The model lets only plain groups hide members by their rectangle. Nested groups each
            // add an entry, and a point must lie in all of them.
            if (tree.flat[size_t(close)].object.IsButton()) continue;
            for (long m = open + 1; m < close; ++m) plain[size_t(m)].push_back(close);
        }
        // Visibility of the shapes is the tree's.
        const LayoutObjectListIter iter(*mObjects);
        for (long i = 0; i < n; ++i) {
            const unsigned char kind = tree.flat[size_t(i)].object.objType;
            if (kind != 5 && kind != 11) continue;
            ASSERT_EQ(iter.IsOnVisibleTabPanel(short(i)), tree.flat[size_t(i)].shown) << i;
        }
        for (int k = 0; k < 200; ++k) {
            const CoordPoint point(float(rng() % 4400) / 10, float(rng() % 4400) / 10);
            long expected = -1;
            // Brute force: the highest shown object that contains the point wins, with nothing
            // skipped.
            for (long i = n - 1; i >= 0 && expected < 0; --i) {
                const Tree::Flat& f = tree.flat[size_t(i)];
                const unsigned char kind = f.object.objType;
                if (!f.shown || (kind != 5 && kind != 11 && kind != 16)) continue;
                bool inGroups = true;
                for (long g : plain[size_t(i)]) {
                    const CoordRect& u = tree.flat[size_t(g)].object.mBoundsRect;
                    // Rectangles are half open: the left and top edges belong to them, the right
                    // and bottom edges do not.
                    inGroups = inGroups && point.mX >= u.Left() && point.mX < u.Right() && point.mY >= u.Top() &&
                               point.mY < u.Bottom();
                }
                if (!inGroups) continue;
                const CoordRect& r = f.object.mBoundsRect;
                bool hit = point.mX >= r.Left() && point.mX < r.Right() && point.mY >= r.Top() && point.mY < r.Bottom();
                // A panel is tested inside its rectangle only: its body, or its own tab.
                if (kind == 16 && hit && point.mY < r.Top() + 20) {
                    // A tab is widened by 2 on each side, so one of 40 covers 44. For the second
                    // panel, with its left edge at 40, that is 38 up to but not including 82.
                    const float left = r.Left().mValue + float(f.object.GetTabLeftEdge()) - 2;
                    hit = point.mX.mValue >= left && point.mX.mValue < left + 44 && point.mY.mValue >= r.Top().mValue - 2 &&
                          point.mY.mValue < r.Top().mValue + 22;
                }
                if (hit) expected = i;
            }
            short button = 0;
            const short found = Walk(point, false, button);
            ASSERT_EQ(found, expected) << "at " << point.mX.mValue << "," << point.mY.mValue;
            if (found >= 0) {
                const long group = tree.flat[size_t(found)].outermostGroup;
                // Zero can stand for no group, because an opener always comes before its closer
                // and so a closer cannot be at index 0.
                EXPECT_EQ(button, group < 0 ? 0 : group) << "at " << point.mX.mValue << "," << point.mY.mValue;
            }
        }
    }
}

TEST_F(HitTest, ButtonsCountDepthAndLeaveNoStaleButton) {
    // button(a) above b: a point on b reports no button once the walk has left the button.
    std::vector<LayoutObject> objects;
    objects.push_back(Shape(5, Box(0, 0, 10, 10), kPatternSolid));  // 0: b
    LayoutObject end(9), group(8);
    end.SetNumOfObjs(3);
    group.SetNumOfObjs(3);
    group.SetButtonMark(1);
    end.mBoundsRect = group.mBoundsRect = Box(20, 0, 10, 10);
    objects.push_back(end);                                            // 1
    objects.push_back(Shape(5, Box(20, 0, 10, 10), kPatternSolid));  // 2: a
    objects.push_back(group);                                          // 3
    for (const LayoutObject& o : objects) Add(o);
    short button;
    EXPECT_EQ(Walk({25, 5}, false, button), 2);
    EXPECT_EQ(button, 3);
    // The walk passes the closer, the member and the opener before it reaches the rectangle at 0.
    // Passing the opener has to clear the button again.
    EXPECT_EQ(Walk({5, 5}, false, button), 0);
    EXPECT_EQ(button, 0);
    // A forged count makes both brackets plain: nothing is skipped and nothing counted.
    mObjects->GetObjPtr(3)->SetNumOfObjs(30);
    EXPECT_EQ(Walk({25, 5}, false, button), 2);
    EXPECT_EQ(button, 0);
}

}  // namespace
}  // namespace Quarn
