#pragma once
// Layout geometry in 32-bit floating-point layout units: a coordinate, a point
// (y grows downward), a size and a rectangle held by its top-left corner and size.

#include <compare>

namespace Quarn {

struct Coord {
    float mValue = 0.0f;

    constexpr Coord() = default;
    constexpr Coord(float value) : mValue(value) {}  // NOLINT: layout code mixes floats and Coords

    // Rounds in place to the nearest integer, half away from zero.
    Coord& RoundToInt();
    // The same rounding, as a 16-bit integer (whole layout units).
    short RoundedShort() const;

    constexpr Coord operator+(Coord o) const { return Coord(mValue + o.mValue); }
    constexpr Coord operator-(Coord o) const { return Coord(mValue - o.mValue); }
    constexpr Coord operator*(Coord o) const { return Coord(mValue * o.mValue); }
    constexpr Coord operator/(const Coord& o) const { return Coord(mValue / o.mValue); }
    constexpr Coord operator-() const { return Coord(-mValue); }
    Coord& operator+=(Coord o) { mValue += o.mValue; return *this; }
    Coord& operator-=(Coord o) { mValue -= o.mValue; return *this; }
    constexpr bool operator==(const Coord& o) const { return mValue == o.mValue; }
    constexpr auto operator<=>(const Coord& o) const { return mValue <=> o.mValue; }

    static const Coord kNegativeOne;
    static const Coord kZero;
    static const Coord kOneHalf;
    static const Coord kOne;
    static const Coord kTwo;
    static const Coord kOneHundred;
    static const Coord kMaximum;
};

inline constexpr Coord Coord::kNegativeOne{-1.0f};
inline constexpr Coord Coord::kZero{0.0f};
inline constexpr Coord Coord::kOneHalf{0.5f};
inline constexpr Coord Coord::kOne{1.0f};
inline constexpr Coord Coord::kTwo{2.0f};
inline constexpr Coord Coord::kOneHundred{100.0f};
inline constexpr Coord Coord::kMaximum{32768.0f};

// Degrees to radians in single precision.
float DegreesToRadians(float degrees);

struct CoordPoint {
    Coord mX;
    Coord mY;

    constexpr CoordPoint() = default;
    constexpr CoordPoint(Coord x, Coord y) : mX(x), mY(y) {}
    constexpr bool operator==(const CoordPoint&) const = default;

    // Whether this point lies within half the tolerance of the line through a and b,
    // measured along the minor axis from a (mirror images of the line count too).
    bool NearLine(CoordPoint a, CoordPoint b, short tolerance) const;
};

struct CoordSize {
    Coord mWidth;
    Coord mHeight;

    constexpr CoordSize() = default;
    constexpr CoordSize(Coord width, Coord height) : mWidth(width), mHeight(height) {}
    constexpr bool operator==(const CoordSize&) const = default;

    bool IsWithinToleranceOf(const CoordSize& other, float tolerance) const;
};

struct CoordRect {
    CoordPoint mTopLeft;
    CoordSize mWidthHeight;

    constexpr CoordRect() = default;
    // By edges: x = left, y = top, width = right - left, height = bottom - top.
    constexpr CoordRect(Coord left, Coord top, Coord right, Coord bottom)
        : mTopLeft(left, top), mWidthHeight(right - left, bottom - top) {}
    constexpr CoordRect(CoordPoint topLeft, CoordSize size) : mTopLeft(topLeft), mWidthHeight(size) {}
    constexpr bool operator==(const CoordRect&) const = default;

    constexpr Coord Left() const { return mTopLeft.mX; }
    constexpr Coord Top() const { return mTopLeft.mY; }
    constexpr Coord Right() const { return mTopLeft.mX + mWidthHeight.mWidth; }
    constexpr Coord Bottom() const { return mTopLeft.mY + mWidthHeight.mHeight; }
    constexpr Coord Width() const { return mWidthHeight.mWidth; }
    constexpr Coord Height() const { return mWidthHeight.mHeight; }

    CoordPoint CenterOf() const;
    CoordRect operator*(Coord factor) const;
    void Inset(float dx, float dy);
    // Grows this rectangle to cover other; an empty (0 x 0) rectangle becomes other.
    void Union(const CoordRect& other);
    // Strict overlap: rectangles that only touch do not intersect.
    bool DoesIntersect(const CoordRect& other) const;
    // The overlap into out. Without acceptAny an empty overlap answers false.
    bool CalcIntersection(const CoordRect& other, CoordRect& out, bool acceptAny) const;
    // Bounds after turning by 90, 180 or 270 degrees (other angles: unchanged).
    CoordRect GetRotatedBounds(float degrees, const CoordPoint& centre) const;
    CoordRect GetRotatedBounds(float degrees) const;
    // Whether the point lies in the inscribed oval, on whole units.
    bool OvalContains(const CoordPoint& point) const;
};

}  // namespace Quarn
