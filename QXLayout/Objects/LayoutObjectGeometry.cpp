// The geometric answers of a layout object: frames of repetitions and portal rows, line
// end points, borders, anchoring to a resized window, and hit tests.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "QXLayout/Objects/TabControlInfo.h"

namespace Quarn {

namespace {

constexpr float kHairlineWidth = 0.25f;
constexpr float kHairlineInset = 0.17677669f;
constexpr float kSqrt2 = 1.4142135f;
constexpr float kScrollBarWidth = 12.0f;
constexpr float kControlAreaWidth = 16.0f;
constexpr float kObjectSlop = 2.0f;
constexpr float kOutlineSlop = 4.0f;

float Round(float v) {
    Coord c(v);
    return c.RoundToInt().mValue;
}

float LineInset(int lineWidth) { return lineWidth < 0 ? kHairlineInset : float(lineWidth) / kSqrt2; }

bool Holds(const CoordRect& r, CoordPoint p) {
    return p.mX >= r.Left() && p.mX < r.Right() && p.mY >= r.Top() && p.mY < r.Bottom();
}

CoordRect ByEdges(float left, float top, float right, float bottom) { return CoordRect(left, top, right, bottom); }

// A quarter or half turn of a rectangle about a point, clockwise on the page for 90.
CoordRect Turn(const CoordRect& r, int degrees, CoordPoint centre) {
    if (degrees == 0) return r;
    const float cx = centre.mX.mValue, cy = centre.mY.mValue;
    auto turn = [&](float x, float y, float& ox, float& oy) {
        switch (degrees) {
            case 90: ox = cx + (y - cy); oy = cy - (x - cx); break;
            case 180: ox = 2 * cx - x; oy = 2 * cy - y; break;
            default: ox = cx - (y - cy); oy = cy + (x - cx); break;
        }
    };
    float x1, y1, x2, y2;
    turn(r.Left().mValue, r.Top().mValue, x1, y1);
    turn(r.Right().mValue, r.Bottom().mValue, x2, y2);
    return ByEdges(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
}

// The width an effect takes: effects 1 and 2 inset by the pen all round, 4 takes it off
// the width and height once.
void ApplyEffect(CoordRect& r, int effect, float pen) {
    if (effect == 1 || effect == 2) {
        r.Inset(pen, pen);
    } else if (effect == 4) {
        r.mWidthHeight.mWidth -= pen;
        r.mWidthHeight.mHeight -= pen;
    }
}

}  // namespace

bool LayoutObject::IsTabbable() const {
    switch (objType) {
        case kField:
        case kTabControl:
        case kExternal:
        case kExternalChart:
            return true;
        default:
            return IsButton();
    }
}

bool LayoutObject::IsValidRepetition(long rep) const {
    const long first = GetFieldSpec().GetRepetition();
    return rep >= first && rep < first + std::labs(long(GetNumOfReps()));
}

int LayoutObject::GetRotationDegrees(int16_t rotation) {
    switch (rotation) {
        case 900: return 90;
        case 1800: return 180;
        case 2700: return 270;
        default: return 0;
    }
}

void LayoutObject::SetRect(const CoordRect& rect) {
    mBoundsRect = rect;
    if (volatileFlags & kVolatileDisplayRect) mDisplayRect = rect;
}

CoordRect LayoutObject::GetUnrotatedBounds() const {
    const CoordRect& r = GetRect();
    const int degrees = GetRotationDegrees(rotation);
    return degrees == 90 || degrees == 270 ? Turn(r, degrees, r.CenterOf()) : r;
}

void LayoutObject::CalcFieldFrame(const TLayoutObjectAttrs& attrs, long rep, Coord& dx, Coord& dy, CoordRect& frame,
                                  bool withFrame, bool keepOuter, bool rotate) const {
    const long reps = GetNumOfReps();
    const long count = rep == 0 ? 1 : std::labs(reps);
    const CoordRect outerStart = GetUnrotatedBounds();
    const int degrees = GetRotationDegrees(rotation);
    auto finish = [&](CoordRect result) {
        if (rotate && degrees != 0) {
            result = Turn(result, degrees, GetRect().CenterOf());
            const Coord sx = dx, sy = dy;
            if (degrees == 180) {
                dx = -sx;
                dy = -sy;
            } else if (degrees == 270) {
                dx = -sy;
                dy = sx;
            } else {
                dx = sy;
                dy = -sx;
            }
        }
        frame = result;
    };
    if (withFrame && keepOuter && rep != 0 && count == 1) {
        const Coord sx = dx, sy = dy;
        finish(outerStart);
        dx = sx;  // the steps are not touched here
        dy = sy;
        return;
    }

    CoordRect outer = outerStart;
    CoordRect inner = outer;
    const float pen = float(std::abs(int(attrs.drawFormat.lineWidth)));
    const uint8_t borders = attrs.fieldBorders;
    float gap = 1;
    if (GetDisplayType() != 2) {
        const float top = (borders & TLayoutObjectAttrs::kBorderTop) ? pen : 1;
        const float left = (borders & TLayoutObjectAttrs::kBorderLeft) ? pen : 1;
        const float bottom = (borders & TLayoutObjectAttrs::kBorderBottom) ? pen : 1;
        const float right = (borders & TLayoutObjectAttrs::kBorderRight) ? pen : 1;
        inner = ByEdges(outer.Left().mValue + left, outer.Top().mValue + top, outer.Right().mValue - right,
                        outer.Bottom().mValue - bottom);
        gap = (borders & TLayoutObjectAttrs::kBorderBetweenReps) ? pen : 1;
    }
    ApplyEffect(inner, attrs.drawFormat.fillEffect, pen);
    if (!keepOuter) ApplyEffect(outer, attrs.drawFormat.fillEffect, pen);

    const float iw = inner.Width().mValue, ih = inner.Height().mValue;
    if (rep == 0) {
        const float h = reps <= -2 ? float(-reps) : 1;
        const float v = reps >= 2 ? float(reps) : 1;
        const float repWidth = (iw - (h - 1) * gap) / h;
        const float repHeight = (ih - (v - 1) * gap) / v;
        dx = repWidth + gap;
        dy = repHeight + gap;
        CoordRect result = outer;
        if (reps < 1) {
            const float right = inner.Left().mValue + repWidth + (outer.Right().mValue - inner.Right().mValue);
            result.mWidthHeight.mWidth = right - outer.Left().mValue;
        } else {
            const float bottom = inner.Top().mValue + repHeight + (outer.Bottom().mValue - inner.Bottom().mValue);
            result.mWidthHeight.mHeight = bottom - outer.Top().mValue;
        }
        finish(result);
        return;
    }

    CoordRect result = inner;
    if ((count > 1 || withFrame) && reps != 0) {
        const float n = float(count);
        const float k = float(rep - 1);
        const bool last = rep >= count;
        if (reps < 0) {
            const float w = (iw - gap * (n - 1)) / n;
            dx = w + gap;
            dy = 0;
            const float innerLeft = inner.Left().mValue + k * dx.mValue;
            if (withFrame) {
                const float left = rep == 1 ? outer.Left().mValue : innerLeft - gap;
                const float right = last ? outer.Right().mValue : innerLeft + w + gap;
                result = ByEdges(left, outer.Top().mValue, right, outer.Bottom().mValue);
            } else {
                result = CoordRect(CoordPoint(innerLeft, inner.Top()), CoordSize(w, ih));
            }
        } else {
            const float h = (ih - gap * (n - 1)) / n;
            dx = 0;
            dy = h + gap;
            const float innerTop = inner.Top().mValue + k * dy.mValue;
            if (withFrame) {
                const float top = rep == 1 ? outer.Top().mValue : innerTop - gap;
                const float bottom = last ? outer.Bottom().mValue : innerTop + h + gap;
                result = ByEdges(outer.Left().mValue, top, outer.Right().mValue, bottom);
            } else {
                result = CoordRect(CoordPoint(inner.Left(), innerTop), CoordSize(iw, h));
            }
        }
    }
    if (!withFrame) {
        const uint16_t fieldFlags = GetFieldFlags();
        if ((fieldFlags & kFieldScrollBar) && count == 1) result.mWidthHeight.mWidth -= kScrollBarWidth;
        if (fieldFlags & kFieldRightInset) result.mWidthHeight.mWidth -= kControlAreaWidth;
    }
    finish(result);
}

void LayoutObject::ApplyRepetitions(int16_t count, const TLayoutObjectAttrs& attrs) {
    Coord dx, dy;
    CoordRect frame;
    CalcFieldFrame(attrs, 0, dx, dy, frame, true, true, false);
    SetNumOfReps(count);
    const long n = std::labs(long(count));
    if (n > 1) {
        if (count < 0)
            frame.mWidthHeight.mWidth = Round(frame.Width().mValue) + Round(dx.mValue) * float(n - 1);
        else
            frame.mWidthHeight.mHeight = Round(frame.Height().mValue) + Round(dy.mValue) * float(n - 1);
    }
    const int degrees = GetRotationDegrees(rotation);
    SetRect(Turn(frame, degrees, GetRect().CenterOf()));
}

long LayoutObject::GetRowCount() const {
    const long rows = GetNumOfRows();
    if (rows <= 0) return 0;
    if ((volatileFlags & kVolatileDisplayRect) && !(GetPortalFlags() & kPortalFixedRows) &&
        mBoundsRect.Height().mValue > 0) {
        const double shown = double(rows) * double(mDisplayRect.Height().mValue) / double(mBoundsRect.Height().mValue);
        return shown > 0 && shown < 32768 ? long(std::floor(shown)) : 0;
    }
    return rows;
}

void LayoutObject::CalcPortalFrame(bool withFrame, long row, Coord& pitch, CoordRect& frame, Coord scale) const {
    const long shown = GetRowCount();
    const CoordRect& rect = GetRect();
    if (shown <= 0) {
        frame = rect;
        pitch = std::max(rect.Width().mValue, 1.0f);
        return;
    }
    const long rows = GetNumOfRows();
    CoordRect outer = rect;
    if ((volatileFlags & kVolatileDisplayRect) && !(GetPortalFlags() & kPortalFixedRows))
        outer.mWidthHeight.mHeight = mBoundsRect.Height();
    const DrawStyle style = GetDrawStyle();
    const float pen = style.lineWidth < 0 ? (scale.mValue > 0 ? 1.0f / scale.mValue : 1.0f) : float(style.lineWidth);
    CoordRect inner = outer;
    inner.Inset(pen, pen);
    ApplyEffect(inner, style.fillEffect, pen);
    const float rowHeight = (inner.Height().mValue - pen * float(rows - 1)) / float(rows);
    float step = rowHeight + pen;
    if (row == 0) {
        CoordRect result = outer;
        const float bottom = inner.Top().mValue + rowHeight + (outer.Bottom().mValue - inner.Bottom().mValue);
        result.mWidthHeight.mHeight = bottom - outer.Top().mValue;
        frame = result;
    } else {
        const float innerTop = inner.Top().mValue + float(row - 1) * step;
        if (withFrame) {
            const float top = row == 1 ? outer.Top().mValue : innerTop - pen;
            const float bottom = row >= shown ? rect.Bottom().mValue : innerTop + rowHeight + pen;
            frame = ByEdges(outer.Left().mValue, top, outer.Right().mValue, bottom);
        } else {
            frame = CoordRect(CoordPoint(inner.Left(), innerTop), CoordSize(inner.Width(), rowHeight));
            if (GetPortalFlags() & kPortalScrollBar) frame.mWidthHeight.mWidth -= kScrollBarWidth;
        }
    }
    pitch = std::max(step, 1.0f);
}

void LayoutObject::ApplyRowCount(long rows) {
    Coord pitch;
    CoordRect frame;
    CalcPortalFrame(true, 0, pitch, frame, Coord::kOne);
    if (rows > 0) frame.mWidthHeight.mHeight += pitch * Coord(float(rows - 1));
    frame.mWidthHeight.mHeight.RoundToInt();
    SetRect(frame);
    SetNumOfRows(int16_t(std::clamp<long>(rows, -32768, 32767)));
}

void LayoutObject::CalcLineGeometryPoints(const CoordRect& rect, uint32_t flags, int lineWidth, CoordPoint& p1,
                                          CoordPoint& p2) {
    const float i = LineInset(lineWidth);
    const float left = rect.Left().mValue + i, right = rect.Right().mValue - i;
    const float top = rect.Top().mValue + i, bottom = rect.Bottom().mValue - i;
    const bool fromLeft = flags & kLineFromLeft, fromTop = flags & kLineFromTop;
    p1 = CoordPoint(fromLeft ? left : right, fromTop ? top : bottom);
    p2 = CoordPoint(fromLeft ? right : left, fromTop ? bottom : top);
}

void LayoutObject::CalcLineStrokePoints(const CoordRect& rect, uint32_t flags, int lineWidth, CoordPoint& p1,
                                        CoordPoint& p2) {
    CalcLineGeometryPoints(rect, flags, lineWidth, p1, p2);
    const float half = lineWidth < 0 ? kHairlineWidth / 2 : float(lineWidth) / 2;
    const float ddx = p2.mX.mValue - p1.mX.mValue, ddy = p2.mY.mValue - p1.mY.mValue;
    float px, py;
    if (ddx == 0) {
        px = 0;
        py = half;
    } else {
        const float slope = std::fabs(ddy / ddx);
        px = half / (1 + slope);
        py = half * slope / (1 + slope);
    }
    const float sx = ddx < 0 ? -1.0f : 1.0f, sy = ddy < 0 ? -1.0f : 1.0f;
    p1 = CoordPoint(p1.mX.mValue - sx * px, p1.mY.mValue - sy * py);
    p2 = CoordPoint(p2.mX.mValue + sx * px, p2.mY.mValue + sy * py);
}

void LayoutObject::SubLineWidths(CoordRect& rect, int lineWidth) {
    const float i = LineInset(lineWidth);
    rect.Inset(i, i);
    if (rect.Width().mValue > -0.0001f && rect.Width().mValue < 0) rect.mWidthHeight.mWidth = 0;
    if (rect.Height().mValue > -0.0001f && rect.Height().mValue < 0) rect.mWidthHeight.mHeight = 0;
}

void LayoutObject::InsetBoundsByBorder(CoordRect& rect) const {
    const DrawStyle style = HasDrawStyle() ? GetDrawStyle() : DrawStyle{};
    float pen = style.lineWidth < 0 ? kHairlineWidth : float(style.lineWidth);
    if (style.linePat == kPatternNone) pen = 0;
    const float effect =
        style.fillPat != kPatternNone && style.fillEffect != 0 ? std::max(float(style.lineWidth), 1.0f) : 0;
    if (style.fillEffect == 4) {
        rect.Inset(pen, pen);
        rect.mWidthHeight.mWidth -= effect;
        rect.mWidthHeight.mHeight -= effect;
    } else {
        rect.Inset(pen + effect, pen + effect);
    }
}

Coord LayoutObject::GetTabEffectWidth(const DrawStyle& style) {
    const float w = style.lineWidth < 0 ? kHairlineWidth : float(style.lineWidth);
    if (style.linePat != kPatternNone && style.fillPat != kPatternNone && style.fillEffect != 0)
        return w + std::max(w, 1.0f);
    return w;
}

uint32_t LayoutObject::SetDisplayBounds(Coord dx, Coord dTop, Coord dBottom, uint32_t anchors) {
    constexpr uint32_t kHorizontal = kAnchorLeft | kAnchorRight;
    constexpr uint32_t kVertical = kAnchorTop | kAnchorBottom;
    uint32_t used = ((anchors & kHorizontal) == kHorizontal ? flags : anchors) & kHorizontal;
    used |= ((anchors & kVertical) == kVertical ? flags : anchors) & kVertical;
    mDisplayRect = mBoundsRect;
    if (objType == kLine) {
        CoordRect line = mBoundsRect;
        SubLineWidths(line, GetDrawStyle().lineWidth);
        if (line.Width().RoundedShort() == 0 && (used & kHorizontal) == kHorizontal) used &= ~kAnchorRight;
        if (line.Height().RoundedShort() == 0 && (used & kVertical) == kVertical) used &= ~kAnchorBottom;
    }
    CoordRect& r = mDisplayRect;
    switch (used & kHorizontal) {
        case kAnchorLeft: break;
        case kHorizontal: r.mWidthHeight.mWidth += Round(dx.mValue); break;
        case kAnchorRight: r.mTopLeft.mX += Round(dx.mValue); break;
        default: r.mTopLeft.mX += Round(dx.mValue / 2); break;
    }
    const float moved = dBottom.mValue - dTop.mValue;
    switch (used & kVertical) {
        case kAnchorTop: r.mTopLeft.mY += Round(dTop.mValue); break;
        case kVertical:
            r.mTopLeft.mY += Round(dTop.mValue);
            r.mWidthHeight.mHeight += Round(moved);
            break;
        case kAnchorBottom: r.mTopLeft.mY += Round(dBottom.mValue); break;
        default: r.mTopLeft.mY += Round(dTop.mValue) + Round(moved / 2); break;
    }
    return used;
}

bool LayoutObject::PtInLine(CoordPoint point, const CoordRect& rect, bool slop) const {
    const int width = GetDrawStyle().lineWidth;
    CoordRect r = rect;
    SubLineWidths(r, width);
    const bool downward = bool(flags & kLineFromLeft) == bool(flags & kLineFromTop);
    CoordPoint a(r.Left(), downward ? r.Top() : r.Bottom());
    CoordPoint b(r.Right(), downward ? r.Bottom() : r.Top());
    a = CoordPoint(Round(a.mX.mValue), Round(a.mY.mValue));
    b = CoordPoint(Round(b.mX.mValue), Round(b.mY.mValue));
    const int tolerance = std::abs(width) + 2 + (slop ? 4 : 0);
    return point.NearLine(a, b, short(tolerance));
}

bool LayoutObject::PtInTabControl(CoordPoint point, const CoordRect& rect, const LayoutObjectListIter& iter) const {
    const TabControlInfo info(iter, iter.GetIndex());
    if (!info.InfoIsValid()) return false;
    const LayoutObject& control = *iter.GetList()->GetObjPtr(info.mTabIndex);
    const DrawStyle style = GetDrawStyle();
    const float slack = float(std::abs(int(style.lineWidth))) + kOutlineSlop;
    const float tabHeight = float(control.GetTabHeight());
    CoordRect body = rect;
    body.mTopLeft.mY += tabHeight;
    body.mWidthHeight.mHeight -= tabHeight;
    const bool transparent = style.fillPat == kPatternNone;
    if (Holds(body, point)) {
        if (!transparent) return true;
        body.Inset(slack, slack);
        return !Holds(body, point);
    }
    const CoordRect& c = control.GetRect();
    CoordRect tab(CoordPoint(c.Left().mValue + float(GetTabLeftEdge()), c.Top()),
                  CoordSize(float(GetTabWidth()), tabHeight));
    tab.Inset(-kObjectSlop, -kObjectSlop);
    if (!Holds(tab, point)) return false;
    if (!transparent) return true;
    CoordRect edge = tab;
    edge.Inset(slack, slack);
    if (!Holds(edge, point)) return true;
    CoordRect third = tab;
    const float t = float(control.GetTabHeight() / 3);
    third.Inset(t, t);
    return Holds(third, point);
}

bool LayoutObject::TabHit(LayoutObjectListIter iter, CoordPoint point, short& tabControl, short& panel) const {
    if (objType != kTabControl && objType != kTabControlEnd && objType != kTabPanel) return false;
    if (!Holds(GetRect(), point)) return false;
    const TabControlInfo info(iter, iter.GetIndex());
    if (!info.InfoIsValid()) return false;
    tabControl = info.mTabIndex;
    const LayoutObjectList& list = *iter.GetList();
    const LayoutObject& control = *list.GetObjPtr(info.mTabIndex);
    const CoordRect& c = control.GetRect();
    const CoordRect strip(CoordPoint(c.Left(), c.Top()), CoordSize(c.Width(), float(control.GetTabHeight()) + 1));
    if (!Holds(strip, point)) return false;
    for (size_t k = 0; k < info.mPanels.size(); ++k) {
        const LayoutObject& p = *list.GetObjPtr(info.mPanels[k]);
        const float left = c.Left().mValue + float(p.GetTabLeftEdge());
        if (point.mX.mValue >= left && point.mX.mValue < left + float(p.GetTabWidth())) {
            panel = short(k);
            return true;
        }
    }
    return false;
}

bool LayoutObject::PtInObject(CoordPoint point, bool slop, LayoutObjectListIter& iter, short& depth,
                              short& button) const {
    if ((flags & kDeleted) || IsTableColumnHidden()) return false;
    const LayoutObjectList* list = iter.GetList();
    const short index = iter.GetIndex();
    CoordRect r = GetRect();
    if (r.Width().mValue < 1) {
        r.mTopLeft.mX -= (1 - r.Width().mValue) / 2;
        r.mWidthHeight.mWidth = 1;
    }
    if (r.Height().mValue < 1) {
        r.mTopLeft.mY -= (1 - r.Height().mValue) / 2;
        r.mWidthHeight.mHeight = 1;
    }
    if (slop) r.Inset(-kObjectSlop, -kObjectSlop);
    // A group bracket whose count does not land on its partner is a plain object that
    // nothing hits: it neither skips nor counts.
    const bool bracket = objType == kGroup || objType == kGroupEnd;
    if (bracket && (!list || list->GroupStart(index) < 0)) return false;

    if (!Holds(r, point)) {
        if (objType == kGroup) {
            if (!IsButton()) {
                short end = index;
                list->SkipGroupDown(*this, end);
                iter.SetIndex(end);
            } else {
                if (depth == 0 && !slop) button = index;
                ++depth;
            }
        } else if (objType == kGroupEnd) {
            const short group = list->GroupEnd(index);
            if (group >= 0 && list->GetObjPtr(group)->IsButton() && depth > 0) {
                if (--depth == 0) button = 0;
            }
        }
        return false;
    }
    const DrawStyle style = HasDrawStyle() ? GetDrawStyle() : DrawStyle{};
    const bool hollow = slop && style.fillPat == kPatternNone;
    const float outline = float(std::abs(int(style.lineWidth))) + kOutlineSlop;
    switch (objType) {
        case kField:
        case kText:
        case kGraphic:
        case kHitBox:
        case kView:
        case kExternal:
        case kExternalChart:
            return true;
        case kLine:
            return PtInLine(point, GetRect(), slop);
        case kRectangle:
        case kRoundRect: {
            if (!hollow) return true;
            CoordRect inner = GetRect();
            inner.Inset(outline, outline);
            return !Holds(inner, point);
        }
        case kOval: {
            if (!r.OvalContains(point)) return false;
            if (!hollow) return true;
            CoordRect inner = GetRect();
            inner.Inset(outline, outline);
            return inner.Width().mValue <= 0 || inner.Height().mValue <= 0 || !inner.OvalContains(point);
        }
        case kGroup:
            if (depth == 0 || (IsButton() && !slop)) button = index;
            ++depth;
            return false;
        case kGroupEnd:
            if (depth > 0 && --depth == 0) button = 0;
            return false;
        case kPortal: {
            if (!hollow) return true;
            Coord pitch;
            CoordRect row;
            CalcPortalFrame(false, 1, pitch, row, Coord::kOne);
            row.Inset(kObjectSlop, kObjectSlop);
            return !Holds(row, point);
        }
        case kTabPanel:
            return PtInTabControl(point, GetRect(), iter);
        default:
            return false;
    }
}

}  // namespace Quarn
