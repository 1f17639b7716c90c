/*
 * Tests SlideMgr, which closes up the room that shrunken objects leave in a layout part. It works
 * in two passes: ShrinkUpdate registers objects with the room they give back, CalcSlideDeltas
 * turns those records into distances and a part shrinkage, and ApplySliding then moves each
 * object's rectangle. The Slide helper runs that whole sequence for the table-driven tests and the
 * random one. The remaining tests call the manager directly, to look at its sorted records, its
 * container state, single-repetition fields and the direction of repetitions.
 */
#include "QXUserModel/Drawing/SlideMgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "QXLayout/Objects/LayoutObject.h"

using namespace Quarn;

namespace {

// One object of a part: edges in part coordinates, its flags and the room it gives back.
struct Placed {
    // The aggregate initializers in the tables rely on this field order: edges, flags, vertical
    // room, horizontal room, repetition. Vertical room comes before horizontal here, while
    // ShrinkUpdate takes the horizontal one first.
    float left, top, right, bottom;
    uint32_t flags = 0;
    float shrinkV = 0;
    float shrinkH = 0;
    // Part of the key an object is registered under, so both passes must use the same value. One
    // case below sets 0 to stand for a field's repetitions as a whole.
    short repetition = 1;
};

struct Result {
    // Rectangles after sliding, back in part coordinates and in the order of the input objects, so
    // a case can pick one by its index.
    std::vector<CoordRect> rects;
    float partShrinkage = 0;
};

// The object's own bounds stay in part coordinates; Slide adds the origin just to the separate
// rectangle it hands to the manager.
LayoutObject MakeObject(const Placed& p) {
    LayoutObject object(LayoutObject::kText);
    object.mBoundsRect = CoordRect(p.left, p.top, p.right, p.bottom);
    object.flags = p.flags;
    return object;
}

// Both passes over a part whose origin is (5, 100), so that part coordinates are exercised.
Result Slide(const std::vector<Placed>& objects, float partBottom, bool fixedPart = false) {
    const CoordPoint origin(5, 100);
    SlideMgr mgr;
    for (size_t i = 0; i < objects.size(); ++i) {
        const Placed& p = objects[i];
        LayoutObject object = MakeObject(p);
        // The origin is added by hand and also passed to the manager, which has to take it off
        // again. With a part bottom of 200, an object at 60 arrives as 160, so comparing
        // unconverted edges would give wrong results.
        const CoordRect rect(p.left + 5, p.top + 100, p.right + 5, p.bottom + 100);
        mgr.ShrinkUpdate(rect, p.repetition, p.shrinkH, p.shrinkV, 0, false, object, short(i), origin);
    }
    // Must come after every object is registered and before any is moved, since an object's
    // distance depends on the others around it.
    mgr.CalcSlideDeltas(partBottom, fixedPart);
    Result result;
    result.partShrinkage = mgr.mPartShrinkage.mValue;
    for (size_t i = 0; i < objects.size(); ++i) {
        const Placed& p = objects[i];
        // A fresh object with its original bounds and flags, as applying a slide can change the
        // object itself. The index and repetition are what tie it to its record from the first
        // pass.
        LayoutObject object = MakeObject(p);
        CoordRect rect(p.left + 5, p.top + 100, p.right + 5, p.bottom + 100);
        mgr.ApplySliding(rect, p.repetition, object, short(i), origin);
        result.rects.push_back(CoordRect(rect.Left() - 5.0f, rect.Top() - 100.0f, rect.Right() - 5.0f,
                                         rect.Bottom() - 100.0f));
    }
    return result;
}

constexpr uint32_t kUp = SlideMgr::kFlagSlideUp;
// Makes an object slide left; an object with neither this nor kUp stays put and blocks those
// behind it.
constexpr uint32_t kLeft = SlideMgr::kFlagSlideLeft;
// The 0x40 of the case names: lets the room a slider gives back shorten the part as well.
constexpr uint32_t kPart = SlideMgr::kFlagShrinkPart;
// The 0x8000 of the case names: a slider with it is moved just by objects above that share some of
// its width.
constexpr uint32_t kOverlapOnly = SlideMgr::kFlagOverlappingOnly;

}  // namespace

// Heights are checked along with tops, since sliding alone must not resize. In the overlap case
// the upper object ends at 50 and the lower starts at 47, an overlap of 3; the new bottom is 30,
// so the lower may rise to 27. In the last stacked case the bottoms 34 and 30 differ by 4 and the
// upper object gave 10, so the third moves 14, from 50 to 36.
TEST(SlideMgr, VerticalSlidesFollowTheRoomGivenBackAbove) {
    struct Case {
        const char* name;
        std::vector<Placed> objects;
        size_t which;
        float top, height;
    };
    const Case cases[] = {
        {"text two lines shorter lifts the object below",
         {{0, 10, 100, 50, kUp, 20}, {0, 60, 100, 80, kUp}}, 1, 40, 20},
        {"the shrinking text keeps its top and loses its room", {{0, 10, 100, 50, kUp, 20}, {0, 60, 100, 80, kUp}},
         0, 10, 20},
        {"never above the new bottom, less the overlap it had",
         {{0, 10, 100, 50, kUp, 20}, {0, 47, 100, 70, kUp}}, 1, 27, 23},
        {"an object that does not slide blocks",
         {{0, 10, 100, 50, kUp, 20}, {0, 52, 100, 56}, {0, 60, 100, 80, kUp}}, 2, 60, 20},
        {"a non-overlapping object counts without 0x8000",
         {{200, 10, 300, 50, kUp, 20}, {0, 60, 100, 80, kUp}}, 1, 40, 20},
        {"a non-overlapping object does not count with 0x8000",
         {{200, 10, 300, 50, kUp, 20}, {0, 60, 100, 80, kUp | kOverlapOnly}}, 1, 60, 20},
        {"two stacked sliders: the lower one's shrink plus its slide",
         {{0, 10, 100, 30, kUp, 10}, {0, 40, 100, 60, kUp, 5}, {0, 70, 100, 90, kUp}}, 2, 55, 20},
        {"two stacked sliders: limited by the gap between bottoms plus what the upper gave",
         {{0, 10, 100, 30, kUp, 10}, {0, 0, 100, 34, kUp, 30}, {0, 50, 100, 60, kUp}}, 2, 36, 10},
        {"an object entirely below the part's objects with nothing above stays",
         {{0, 60, 100, 80, kUp}}, 0, 60, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A part bottom of 200 lies below every object in the table, so it plays no role in these
        // cases.
        const Result r = Slide(c.objects, 200);
        EXPECT_FLOAT_EQ(r.rects[c.which].Top().mValue, c.top);
        EXPECT_FLOAT_EQ(r.rects[c.which].Height().mValue, c.height);
    }
}

// Shrinkage is the room given back, cut down to what the lowest counted object allows. With the
// part ending at 60 and a field ending at 58, a slider giving 30 still shortens the part by just
// 2.
TEST(SlideMgr, PartShrinksByWhatItsSlidersGaveBackWithoutCuttingAnObject) {
    struct Case {
        const char* name;
        std::vector<Placed> objects;
        bool fixed;
        float shrinkage;
    };
    const Case cases[] = {
        {"a shrinking slider gives its room to the part", {{0, 10, 100, 50, kUp | kPart, 20}}, false, 20},
        {"without 0x40 the part keeps its height", {{0, 10, 100, 50, kUp, 20}}, false, 0},
        {"a fixed part never shrinks", {{0, 10, 100, 50, kUp | kPart, 20}}, true, 0},
        // The repetitions of a field as a whole are not counted by the walk but still bound the part.
        {"the lowest object bounds the shrinkage",
         {{0, 10, 100, 50, kUp | kPart, 30}, {200, 30, 300, 58, kUp, 0, 0, 0}}, false, 2},
        {"an object below the part's bottom is not counted", {{0, 10, 100, 50, kUp | kPart, 20}, {0, 40, 100, 70}},
         false, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(Slide(c.objects, 60, c.fixed).partShrinkage, c.shrinkage);
    }
}

// Normally the gap is kept: an object shrinking from 10..50 to 10..20 pulls its neighbour from 60
// to 30, still 10 away. When the left object gives its whole width, 40..50, the gap goes too and
// the neighbour moves 20, to 40.
TEST(SlideMgr, HorizontalSlidesStopAtTheLeftmostObjectConsidered) {
    struct Case {
        const char* name;
        std::vector<Placed> objects;
        size_t which;
        float left, width;
    };
    const Case cases[] = {
        {"moves by what the object on its left gave back",
         {{10, 0, 50, 20, kLeft, 0, 30}, {60, 0, 100, 20, kLeft}}, 1, 30, 40},
        {"an object that gave its whole width closes the gap too, down to its left edge",
         {{40, 0, 50, 20, kLeft, 0, 10}, {60, 0, 100, 20, kLeft}}, 1, 40, 40},
        {"an object that does not slide blocks",
         {{10, 0, 50, 20, kLeft, 0, 30}, {52, 0, 55, 20}, {60, 0, 100, 20, kLeft}}, 2, 60, 40},
        {"an object outside the band does not count",
         {{10, 40, 50, 60, kLeft, 0, 30}, {60, 0, 100, 20, kLeft}}, 1, 60, 40},
        {"the shrinking object keeps its left and loses its room",
         {{10, 0, 50, 20, kLeft, 0, 30}, {60, 0, 100, 20, kLeft}}, 0, 10, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = Slide(c.objects, 200);
        EXPECT_FLOAT_EQ(r.rects[c.which].Left().mValue, c.left);
        EXPECT_FLOAT_EQ(r.rects[c.which].Width().mValue, c.width);
    }
}

// The key is made of bottom, right, object index and repetition. The second call with index 3
// leaves one record holding 7, not a sum of 12; index 4 with the same edges gets a record of its
// own.
TEST(SlideMgr, RegisteringTheSameKeyReplacesAndAnotherIndexAdds) {
    SlideMgr mgr;
    LayoutObject object = MakeObject({0, 10, 100, 50, kUp});
    const CoordRect rect(0, 10, 100, 50);
    mgr.ShrinkUpdate(rect, 1, 0, 5, 0, false, object, 3, CoordPoint());
    mgr.ShrinkUpdate(rect, 1, 0, 7, 0, false, object, 3, CoordPoint());
    ASSERT_EQ(mgr.mVertItems.size(), 1u);
    EXPECT_FLOAT_EQ(mgr.mVertItems[0].mShrink.mValue, 7);
    mgr.ShrinkUpdate(rect, 1, 0, 9, 0, false, object, 4, CoordPoint());
    mgr.ShrinkUpdate(CoordRect(0, 0, 100, 20), 1, 0, 1, 0, false, object, 5, CoordPoint());
    ASSERT_EQ(mgr.mVertItems.size(), 3u);
    EXPECT_EQ(mgr.mVertItems[0].mKey.mObjIndex, 5);  // ordered by bottom
    ASSERT_EQ(mgr.mHorizItems.size(), 3u);
    for (const SlideRecord& r : mgr.mHorizItems) EXPECT_FLOAT_EQ(r.mShrink.mValue, 0);  // does not slide left

    // The index is counted from 1. On a hit it is the record's position; on a miss it is where the
    // key would be inserted. With bottoms 20, 50, 50, an unmatched key at 50 answers 4 and one at
    // 30 answers 2.
    short index = 0;
    EXPECT_TRUE(mgr.GetIndex({50, 100, 4, 1}, mgr.mVertItems, short(mgr.mVertItems.size()), index));
    EXPECT_EQ(mgr.mVertItems[size_t(index) - 1].mKey.mObjIndex, 4);
    EXPECT_FALSE(mgr.GetIndex({50, 100, 4, 2}, mgr.mVertItems, short(mgr.mVertItems.size()), index));
    EXPECT_EQ(index, 4);  // after the run of equal edges
    EXPECT_FALSE(mgr.GetIndex({30, 0, 1, 1}, mgr.mVertItems, short(mgr.mVertItems.size()), index));
    EXPECT_EQ(index, 2);

    // Inside a container nothing is registered.
    mgr.Reset();
    mgr.mContainerDepth = 1;
    mgr.ShrinkUpdate(rect, 1, 0, 5, 0, false, object, 3, CoordPoint());
    EXPECT_TRUE(mgr.mVertItems.empty());
}

// The portal slides up 20, from 60 to 40, and gives up 40 of its 100 height. Objects inside are
// not registered, so they move by the slide the manager remembers from the portal in mLastDeltaV.
// This makes the order matter: the container has to be applied just before its contents.
TEST(SlideMgr, ContainersCarryTheirDeltaToTheObjectsInside) {
    SlideMgr mgr;
    LayoutObject above = MakeObject({0, 10, 200, 50, kUp});
    LayoutObject portal(LayoutObject::kPortal);
    portal.mBoundsRect = CoordRect(0, 60, 200, 160);
    portal.flags = kUp;
    mgr.ShrinkUpdate(above.mBoundsRect, 1, 0, 20, 0, false, above, 0, CoordPoint());
    mgr.ShrinkUpdate(portal.mBoundsRect, 1, 0, 40, 3, false, portal, 1, CoordPoint());
    mgr.CalcSlideDeltas(300, false);

    CoordRect portalRect = portal.mBoundsRect;
    mgr.ApplySliding(portalRect, 1, portal, 1, CoordPoint());
    EXPECT_FLOAT_EQ(portalRect.Top().mValue, 40);
    EXPECT_FLOAT_EQ(portalRect.Height().mValue, 60);
    EXPECT_EQ(portal.GetNumOfRows(), 3);
    EXPECT_TRUE(portal.GetPortalFlags() & LayoutObject::kPortalFixedRows);
    EXPECT_FLOAT_EQ(mgr.mLastDeltaV.mValue, 20);

    // Stands in for entering the portal. The object inside has no slide flag and no record, yet
    // moves from 70 to 50 and keeps its height of 20.
    mgr.mContainerDepth = 1;
    LayoutObject inside = MakeObject({10, 70, 50, 90});
    CoordRect rect = inside.mBoundsRect;
    mgr.ApplySliding(rect, 1, inside, 2, CoordPoint());
    EXPECT_FLOAT_EQ(rect.Top().mValue, 50);
    EXPECT_FLOAT_EQ(rect.Height().mValue, 20);
    mgr.mContainerDepth = 0;

    // Any other object at the top level clears the container's deltas.
    LayoutObject after = MakeObject({0, 200, 10, 210});
    rect = after.mBoundsRect;
    mgr.ApplySliding(rect, 1, after, 3, CoordPoint());
    EXPECT_FLOAT_EQ(mgr.mLastDeltaV.mValue, 0);
}

// ApplyShrinkage moves the frame and the field's own bounds in one call. The field goes from
// 60..90 to 40..60, and the frame, inset by 2, from 62..88 to 42..58. Clearing the slide flag
// afterwards is what keeps the field from being moved a second time.
TEST(SlideMgr, SingleRepetitionFrameCarriesItsRoomAndIsMovedOnce) {
    SlideMgr mgr;
    LayoutObject above = MakeObject({0, 10, 100, 50, kUp});
    LayoutObject field(LayoutObject::kField);
    field.mBoundsRect = CoordRect(0, 60, 100, 90);
    field.SetNumOfReps(1);
    field.flags = kUp;
    mgr.ShrinkUpdate(above.mBoundsRect, 1, 0, 20, 0, false, above, 0, CoordPoint());
    mgr.ShrinkUpdate(field.mBoundsRect, 1, 0, 10, 0, false, field, 1, CoordPoint());
    mgr.CalcSlideDeltas(300, false);

    CoordRect frame(2, 62, 98, 88);
    // Starts at 99 so that the checks below prove both coordinates are written, the unused
    // horizontal one included.
    CoordPoint shrunk(99, 99);
    mgr.ApplyShrinkage(frame, 0, 0, shrunk, false, field, 1, CoordPoint());
    EXPECT_FLOAT_EQ(shrunk.mX.mValue, 0);
    EXPECT_FLOAT_EQ(shrunk.mY.mValue, 30);  // slide 20 plus its own room 10
    EXPECT_FLOAT_EQ(frame.Top().mValue, 42);
    EXPECT_FLOAT_EQ(frame.Height().mValue, 16);
    EXPECT_FALSE(field.flags & kUp);
    EXPECT_FLOAT_EQ(field.mBoundsRect.Top().mValue, 40);
    EXPECT_FLOAT_EQ(field.mBoundsRect.Bottom().mValue, 60);
}

// A count of 1 or -1 has no direction and answers 0, as does the rotation 450. Otherwise the sign
// of the count matters: at rotation 0, 3 answers -1 and -3 answers 1, while at 900 a count of 3
// answers 1.
TEST(SlideMgr, RepetitionsRunTheWayRotationAndCountSay) {
    struct Case {
        int16_t rotation, reps;
        int expected;
    };
    const Case cases[] = {{0, 1, 0},     {0, 3, -1},   {0, -3, 1},  {1800, 3, -1}, {900, 3, 1},
                          {2700, -3, -1}, {450, 3, 0},  {0, -1, 0},  {900, -1, 0}};
    for (const Case& c : cases) {
        LayoutObject field(LayoutObject::kField);
        field.rotation = c.rotation;
        field.SetNumOfReps(c.reps);
        EXPECT_EQ(SlideMgr::ExtendHoriz(field), c.expected) << c.rotation << " " << c.reps;
    }
}

// In these calls the answer is false where the object was just registered and true otherwise,
// including with no pass flag at all.
TEST(SlideMgr, TwoPassesRegisterAndThenMove) {
    SlideMgr mgr;
    LayoutObject plain = MakeObject({0, 60, 100, 80});
    LayoutObject slider = MakeObject({0, 10, 100, 50, kUp});
    CoordRect rect = slider.mBoundsRect;
    // A sliding object registers itself through its renderer unless every object registers.
    EXPECT_TRUE(mgr.RememberShrinkageOrApplySliding(rect, false, 25, slider, 0, CoordPoint(), kDrawRememberShrinkage));
    EXPECT_TRUE(mgr.mVertItems.empty());
    EXPECT_FALSE(mgr.RememberShrinkageOrApplySliding(rect, true, 25, slider, 0, CoordPoint(), kDrawRememberShrinkage));
    rect = plain.mBoundsRect;
    EXPECT_FALSE(mgr.RememberShrinkageOrApplySliding(rect, false, 25, plain, 1, CoordPoint(), kDrawRememberShrinkage));
    EXPECT_EQ(mgr.mVertItems.size(), 2u);
    EXPECT_TRUE(mgr.RememberShrinkageOrApplySliding(rect, false, 25, plain, 1, CoordPoint(), 0));
    mgr.CalcSlideDeltas(100, false);
    EXPECT_TRUE(mgr.RememberShrinkageOrApplySliding(rect, false, 25, plain, 1, CoordPoint(), kDrawApplySliding));
    // The object lies below the slider but has no slide flag, so the second pass leaves its bounds
    // alone.
    EXPECT_EQ(plain.mBoundsRect, CoordRect(0, 60, 100, 80));
}

// Random parts of sliding objects on whole units: after sliding, no object rises above the
// new bottom of an overlapping object above it (less the overlap it had), and the part never
// ends above an object's new bottom.
TEST(SlideMgr, RandomPartsKeepObjectsApartAndInsideThePart) {
    // A fixed seed, repeated in each failure message with the round, makes a failing part
    // reproducible. Adding or reordering draws from rng changes every part after it.
    const unsigned seed = 20261219;
    std::mt19937 rng(seed);
    for (int round = 0; round < 300; ++round) {
        const int count = 1 + int(rng() % 12);
        std::vector<Placed> objects;
        for (int i = 0; i < count; ++i) {
            Placed p{};
            p.left = float(rng() % 300);
            p.right = p.left + 10 + float(rng() % 200);
            p.top = float(rng() % 400);
            p.bottom = p.top + 5 + float(rng() % 80);
            const unsigned f = rng();
            p.flags = ((f & 1) ? kUp : 0) | ((f & 2) ? kPart : 0) | ((f & 4) ? kOverlapOnly : 0) | ((f & 8) ? kLeft : 0);
            // The modulus is at least 5 here and at least 10 for the width, so it is never zero,
            // and the room stays below the object's size: at least one unit remains.
            p.shrinkV = float(rng() % unsigned(p.bottom - p.top));
            p.shrinkH = float(rng() % unsigned(p.right - p.left));
            objects.push_back(p);
        }
        // Object bottoms reach up to 483 and the part may end at 300, so some objects start out
        // below the part; the check on the part's end skips those.
        const float partBottom = 300 + float(rng() % 200);
        const Result r = Slide(objects, partBottom);
        ASSERT_GE(r.partShrinkage, 0) << "seed " << seed << " round " << round;
        for (int i = 0; i < count; ++i) {
            const Placed& me = objects[size_t(i)];
            const CoordRect& mine = r.rects[size_t(i)];
            if (me.bottom <= partBottom) {
                EXPECT_LE(mine.Bottom().mValue, partBottom - r.partShrinkage + 0.001f)
                    << "seed " << seed << " round " << round << " object " << i;
            }
            if (!(me.flags & kUp)) continue;
            // The largest overlap has to be known before any pair is compared, hence two loops
            // with the same conditions. An object resting 3 units into one above may stay 3 units
            // inside it after sliding.
            float deepest = 0;
            for (int j = 0; j < count; ++j) {
                const Placed& o = objects[size_t(j)];
                // The same order as the manager's sorted records: bottom, then right, then index.
                // It settles which of two objects with equal edges counts as the one above.
                const bool before = o.bottom < me.bottom || (o.bottom == me.bottom && o.right < me.right) ||
                                    (o.bottom == me.bottom && o.right == me.right && j < i);
                // Up to 4 units of vertical overlap still counts as lying above, and the next line
                // wants at least 4 units of shared width.
                if (j == i || !before || o.bottom > me.top + 4) continue;
                if (o.right >= me.left + 4 && o.left <= me.right - 4) deepest = std::max(deepest, o.bottom);
            }
            const float overlap = std::max(deepest - me.top, 0.0f);
            for (int j = 0; j < count; ++j) {
                const Placed& o = objects[size_t(j)];
                const bool before = o.bottom < me.bottom || (o.bottom == me.bottom && o.right < me.right) ||
                                    (o.bottom == me.bottom && o.right == me.right && j < i);
                if (j == i || !before || o.bottom > me.top + 4) continue;
                if (!(o.right >= me.left + 4 && o.left <= me.right - 4)) continue;
                EXPECT_GE(mine.Top().mValue, r.rects[size_t(j)].Bottom().mValue - overlap - 0.001f)
                    << "seed " << seed << " round " << round << " object " << i << " under " << j;
            }
        }
    }
}
