/*
 * Checks the coordinate types against small tables of worked results, from rounding and rectangle
 * arithmetic to rotation and hit tests. ByCorner builds the rectangles of most tables from a
 * corner and a size, and ExpectRect compares in the same terms, whereas the four-number CoordRect
 * constructor takes edges. The rows carry their expected values, so a change of an edge rule shows
 * up as a failing row with its label or input.
 */
#include "Support/Numbers/Coordinate.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Quarn;

namespace {

CoordRect ByCorner(float x, float y, float w, float h) { return CoordRect(CoordPoint(x, y), CoordSize(w, h)); }

// Uses EXPECT rather than ASSERT, so one failure still reports the other three measures.
void ExpectRect(const CoordRect& r, float x, float y, float w, float h, const char* what) {
    EXPECT_FLOAT_EQ(r.Left().mValue, x) << what;
    EXPECT_FLOAT_EQ(r.Top().mValue, y) << what;
    EXPECT_FLOAT_EQ(r.Width().mValue, w) << what;
    EXPECT_FLOAT_EQ(r.Height().mValue, h) << what;
}

}  // namespace

TEST(Coord, RoundToIntRoundsHalfAwayFromZero) {
    struct Case { float in, out; };
    // Halves move away from zero on both sides: 2.5 gives 3 and -2.5 gives -3. A negative zero
    // from -0.4 would still compare equal to 0.
    for (Case c : {Case{2.5f, 3}, {-2.5f, -3}, {2.49f, 2}, {-0.4f, 0}, {0.5f, 1}, {-0.5f, -1}, {7.0f, 7},
                   {-7.6f, -8}, {0.0f, 0}}) {
        Coord v(c.in);
        EXPECT_EQ(v.RoundToInt().mValue, c.out) << c.in;
    }
    EXPECT_FLOAT_EQ(DegreesToRadians(180.0f), 3.1415927f);
    EXPECT_EQ((Coord(9.0f) / Coord(2.0f)).mValue, 4.5f);
}

TEST(CoordRect, EdgesCentreScaleAndInset) {
    // The numbers are left, top, right and bottom, so the size is 30 - 10 = 20 by 60 - 20 = 40.
    CoordRect r(10, 20, 30, 60);
    ExpectRect(r, 10, 20, 20, 40, "by edges");
    EXPECT_EQ(r.CenterOf(), CoordPoint(20, 40));
    ExpectRect(r * Coord(2), 20, 40, 40, 80, "scaled");
    // Both opposite edges move inwards, so each measure shrinks by twice the inset: 20 - 2 * 5 =
    // 10 and 40 - 2 * 10 = 20.
    r.Inset(5, 10);
    ExpectRect(r, 15, 30, 10, 20, "inset");
    // The limit itself still counts as within tolerance; one measure off by 0.6 is enough to fail.
    EXPECT_TRUE(CoordSize(10, 20).IsWithinToleranceOf(CoordSize(10.5f, 19.5f), 0.5f));
    EXPECT_FALSE(CoordSize(10, 20).IsWithinToleranceOf(CoordSize(10.6f, 20), 0.5f));
}

TEST(CoordRect, UnionTable) {
    struct Case { CoordRect a, b; float x, y, w, h; const char* what; };
    // Only a receiver with neither width nor height gives way to the other rectangle. An argument
    // of zero size still stretches the result to its corner: from 0,0,10,10 and the point 30,-5
    // the top becomes -5 and the height 10 + 5 = 15.
    const Case cases[] = {
        {ByCorner(0, 0, 10, 10), ByCorner(20, 20, 5, 5), 0, 0, 25, 25, "disjoint"},
        {ByCorner(0, 0, 0, 0), ByCorner(3, 4, 5, 6), 3, 4, 5, 6, "empty takes the other"},
        {ByCorner(0, 0, 10, 10), ByCorner(30, -5, 0, 0), 0, -5, 30, 15, "zero-size other extends to its corner"},
        {ByCorner(0, 0, 10, 10), ByCorner(2, 2, 3, 3), 0, 0, 10, 10, "contained"},
        {ByCorner(5, 5, 0, 10), ByCorner(0, 0, 1, 1), 0, 0, 5, 15, "zero width only is not empty"},
    };
    for (const Case& c : cases) {
        CoordRect r = c.a;
        r.Union(c.b);
        ExpectRect(r, c.x, c.y, c.w, c.h, c.what);
    }
}

TEST(CoordRect, IntersectionTable) {
    struct Case { CoordRect a, b; bool acceptAny, result; float x, y, w, h; const char* what; };
    // Rectangles that merely share an edge do not intersect.
    const Case cases[] = {
        {ByCorner(0, 0, 10, 10), ByCorner(5, 5, 10, 10), false, true, 5, 5, 5, 5, "overlap"},
        {ByCorner(0, 0, 10, 10), ByCorner(10, 0, 10, 10), false, false, 99, 99, 0, 0, "touching"},
        {ByCorner(0, 0, 10, 10), ByCorner(2, 3, 4, 5), true, true, 2, 3, 4, 5, "contained"},
        {ByCorner(0, 0, 10, 10), ByCorner(-5, -5, 30, 30), false, true, 0, 0, 10, 10, "containing"},
        {ByCorner(0, 0, 10, 10), ByCorner(50, 50, 1, 1), true, false, 99, 99, 0, 0, "far apart"},
    };
    for (const Case& c : cases) {
        // The odd start values show what a miss writes: the size becomes 0 while the corner stays
        // at 99, 99.
        CoordRect out = ByCorner(99, 99, 7, 7);
        EXPECT_EQ(c.a.CalcIntersection(c.b, out, c.acceptAny), c.result) << c.what;
        EXPECT_EQ(c.a.DoesIntersect(c.b), c.result) << c.what;
        ExpectRect(out, c.x, c.y, c.w, c.h, c.what);
    }
}

TEST(CoordRect, RotatedBoundsTable) {
    const CoordRect r = ByCorner(0, 0, 100, 50);
    struct Case { float degrees; bool ownCentre; float x, y, w, h; };
    // A quarter turn swaps the measures: about the own centre 50, 25 the corner becomes 50 - 25 =
    // 25 and 25 - 50 = -25. Whole turns drop out, so 450 acts as 90, and 45 degrees leaves the
    // rectangle as it was.
    const Case cases[] = {
        {90, true, 25, -25, 50, 100},   {90, false, 0, -100, 50, 100},  {450, true, 25, -25, 50, 100},
        {-90, false, -50, 0, 50, 100},  {270, false, -50, 0, 50, 100},  {180, false, -100, -50, 100, 50},
        {180, true, 0, 0, 100, 50},     {45, false, 0, 0, 100, 50},     {0, false, 0, 0, 100, 50},
        {-720, false, 0, 0, 100, 50},
    };
    for (const Case& c : cases) {
        CoordRect out = c.ownCentre ? r.GetRotatedBounds(c.degrees) : r.GetRotatedBounds(c.degrees, CoordPoint(0, 0));
        // The temporary label lives until the call has returned, so its c_str() stays valid inside
        // ExpectRect.
        ExpectRect(out, c.x, c.y, c.w, c.h, (std::to_string(c.degrees) + (c.ownCentre ? " own" : " origin")).c_str());
    }
}

TEST(CoordPoint, NearLineMeasuresAlongTheMinorAxis) {
    struct Case { CoordPoint p, a, b; short tolerance; bool near; };
    // The distance must be below the tolerance, not equal to it: at x = 5 the diagonal has y = 5,
    // so a point at y = 7 is 2 away and fails a tolerance of 2.
    const Case cases[] = {
        {{5, 5}, {0, 0}, {10, 10}, 2, true},
        {{5, 7}, {0, 0}, {10, 10}, 2, false},
        {{5, -5}, {0, 0}, {10, 10}, 2, true},   // mirror image counts
        {{5, 1}, {0, 0}, {20, 0}, 2, true},     // flat line
        {{5, 2}, {0, 0}, {20, 0}, 2, false},
        {{50, 1}, {0, 0}, {20, 0}, 3, true},    // beyond b still counts
        {{1, 0}, {0, 0}, {0, 0}, 2, true},      // a and b coincide: |ex| <= 1
        {{2, 0}, {0, 0}, {0, 0}, 2, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.p.NearLine(c.a, c.b, c.tolerance), c.near) << c.p.mX.mValue << "," << c.p.mY.mValue;
}

TEST(CoordRect, OvalContainsOnWholeUnits) {
    const CoordRect wide = ByCorner(0, 0, 100, 50);
    const CoordRect tall = ByCorner(0, 0, 50, 100);
    struct Case { const CoordRect* r; CoordPoint p; bool inside; };
    // The middles of the edges belong to the oval and the corners do not. For 90, 5 in the wide
    // one, (40/50)^2 + (20/25)^2 = 1.28, which is more than 1 and so outside.
    const Case cases[] = {
        {&wide, {50, 25}, true},  {&wide, {0, 0}, false},  {&wide, {50, 0}, true},
        {&wide, {0, 25}, true},   {&wide, {101, 25}, false}, {&wide, {90, 5}, false},
        {&tall, {25, 50}, true},  {&tall, {25, 0}, true},  {&tall, {0, 0}, false},
        {&tall, {5, 90}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.r->OvalContains(c.p), c.inside) << c.p.mX.mValue << "," << c.p.mY.mValue;
}
