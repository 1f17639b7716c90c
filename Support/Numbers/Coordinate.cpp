#include "Support/Numbers/Coordinate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Quarn {

Coord& Coord::RoundToInt() {
    float t = std::trunc(mValue);
    if (mValue >= 0.0f)
        mValue = (mValue - t >= 0.5f) ? std::trunc(mValue + 1.0f) : t;
    else
        mValue = (t - mValue >= 0.5f) ? std::trunc(mValue - 1.0f) : t;
    return *this;
}

short Coord::RoundedShort() const {
    Coord c = *this;
    c.RoundToInt();
    if (!(c.mValue > -32768.0f)) return -32768;  // also NaN
    if (c.mValue > 32767.0f) return 32767;
    return static_cast<short>(c.mValue);
}

float DegreesToRadians(float degrees) {
    constexpr float kFactor = static_cast<float>(3.14159265358979323846 / 180.0);
    return degrees * kFactor;
}

bool CoordPoint::NearLine(CoordPoint a, CoordPoint b, short tolerance) const {
    float ex = std::fabs(mX.mValue - a.mX.mValue);
    float ey = std::fabs(mY.mValue - a.mY.mValue);
    float dx = std::fabs(b.mX.mValue - a.mX.mValue);
    float dy = std::fabs(b.mY.mValue - a.mY.mValue);
    int half = tolerance / 2;
    float e;
    if (dx == 0.0f && dy == 0.0f)
        e = ex;  // a and b coincide: the ratio is undefined
    else if (dy < dx)
        e = ey - Coord(dy / dx * ex).RoundedShort();
    else
        e = ex - Coord(dx / dy * ey).RoundedShort();
    return std::fabs(e) <= static_cast<float>(half);
}

bool CoordSize::IsWithinToleranceOf(const CoordSize& other, float tolerance) const {
    return std::fabs(mWidth.mValue - other.mWidth.mValue) <= tolerance &&
           std::fabs(mHeight.mValue - other.mHeight.mValue) <= tolerance;
}

CoordPoint CoordRect::CenterOf() const {
    return CoordPoint(mTopLeft.mX + Coord::kOneHalf * mWidthHeight.mWidth,
                      mTopLeft.mY + Coord::kOneHalf * mWidthHeight.mHeight);
}

CoordRect CoordRect::operator*(Coord factor) const {
    return CoordRect(CoordPoint(mTopLeft.mX * factor, mTopLeft.mY * factor),
                     CoordSize(mWidthHeight.mWidth * factor, mWidthHeight.mHeight * factor));
}

void CoordRect::Inset(float dx, float dy) {
    mTopLeft.mX += dx;
    mTopLeft.mY += dy;
    mWidthHeight.mWidth -= 2.0f * dx;
    mWidthHeight.mHeight -= 2.0f * dy;
}

void CoordRect::Union(const CoordRect& other) {
    if (Width() == Coord::kZero && Height() == Coord::kZero) {
        *this = other;
        return;
    }
    Coord left = std::min(Left(), other.Left());
    Coord top = std::min(Top(), other.Top());
    Coord right = std::max(Right(), other.Right());
    Coord bottom = std::max(Bottom(), other.Bottom());
    *this = CoordRect(left, top, right, bottom);
}

bool CoordRect::DoesIntersect(const CoordRect& other) const {
    return other.Right() > Left() && other.Bottom() > Top() && other.Left() < Right() &&
           other.Top() < Bottom();
}

bool CoordRect::CalcIntersection(const CoordRect& other, CoordRect& out, bool acceptAny) const {
    if (!(Left() < other.Right() && Top() < other.Bottom() && other.Left() < Right() &&
          other.Top() < Bottom())) {
        out.mWidthHeight = CoordSize(Coord::kZero, Coord::kZero);
        return false;
    }
    Coord left = std::max(Left(), other.Left());
    Coord top = std::max(Top(), other.Top());
    out = CoordRect(left, top, std::min(Right(), other.Right()), std::min(Bottom(), other.Bottom()));
    if (acceptAny) return true;
    if (out.Width() <= Coord::kZero || out.Height() <= Coord::kZero) {
        out.mWidthHeight = CoordSize(Coord::kZero, Coord::kZero);
        return false;
    }
    return true;
}

CoordRect CoordRect::GetRotatedBounds(float degrees, const CoordPoint& centre) const {
    CoordRect r = *this;
    float angle = degrees;
    if (std::fabs(angle) >= 360.0f) angle = std::fmod(angle, 360.0f);
    if (angle < 0.0f) angle += 360.0f;
    if (angle != 90.0f && angle != 180.0f && angle != 270.0f) return r;

    CoordPoint own = CenterOf();
    Coord dx = centre.mX - own.mX;
    Coord dy = centre.mY - own.mY;
    r.mTopLeft.mX += dx;
    r.mTopLeft.mY += dy;
    if (angle != 180.0f) {
        Coord w = r.Width(), h = r.Height();
        r.mTopLeft.mX = r.mTopLeft.mX + Coord::kOneHalf * w - Coord::kOneHalf * h;
        r.mTopLeft.mY = r.mTopLeft.mY + Coord::kOneHalf * h - Coord::kOneHalf * w;
        r.mWidthHeight = CoordSize(h, w);
    }
    if (angle == 180.0f) {
        r.mTopLeft.mX += dx;
        r.mTopLeft.mY += dy;
    } else if (angle == 90.0f) {
        r.mTopLeft.mX -= dy;
        r.mTopLeft.mY += dx;
    } else {
        r.mTopLeft.mX += dy;
        r.mTopLeft.mY -= dx;
    }
    return r;
}

CoordRect CoordRect::GetRotatedBounds(float degrees) const { return GetRotatedBounds(degrees, CenterOf()); }

bool CoordRect::OvalContains(const CoordPoint& point) const {
    int w = Coord(Right() - Left()).RoundedShort();
    int h = Coord(Bottom() - Top()).RoundedShort();
    int rx = w / 2, ry = h / 2;
    int cx = Left().RoundedShort() + rx;
    int cy = Top().RoundedShort() + ry;
    int px = point.mX.RoundedShort(), py = point.mY.RoundedShort();
    if (rx > ry) {
        int dxp = std::abs(px - cx);
        if (dxp > rx) return false;
        double half = std::trunc(double(ry) / rx * std::sqrt(double(rx + dxp) * (rx - dxp)));
        return std::abs(py - cy) <= half;
    }
    int dyp = std::abs(py - cy);
    if (dyp > ry) return false;
    double half = std::trunc(std::sqrt(double(ry + dyp) * (ry - dyp)));
    if (rx != ry && ry != 0) half *= double(rx) / ry;
    return std::abs(px - cx) <= half;
}

}  // namespace Quarn
