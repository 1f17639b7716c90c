// The sizes of a loaded layout, its resizing to the window or page it is shown in, its
// field list and the reset of remembered scroll positions.
#include <algorithm>
#include <vector>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "QXLayout/Objects/ObjectIndexList.h"
#include "QXLayout/Layouts/QXLayout.h"

namespace Quarn {

namespace {

constexpr uint32_t kFixedMargins = 0x00000040;
constexpr uint32_t kPrintColumns = 0x00000400;
constexpr uint32_t kBoundsMask = 0xF0000000;
constexpr uint32_t kScrollReset = 0x00040000;
// The full reset's mark contains the partial one's bit, so an object reset by
// ResetScrollSettings(true) also carries kScrollReset.
constexpr uint32_t kScrollResetAll = 0x00140000;
constexpr uint16_t kPortalOwnScroll = 0x0010;

Coord Whole(Coord c) { return Coord(float(c.RoundToInt().RoundedShort())); }

}  // namespace

Coord QXLayout::GetLayoutHeight() const { return GetPartList().GetList()->mLayoutHeight; }
Coord QXLayout::GetLayoutWidth() const { return GetPartList().GetList()->mLayoutWidth; }
Coord QXLayout::GetHeaderHeight() const { return GetPartList().GetList()->mHeaderHeight; }
Coord QXLayout::GetFooterHeight() const { return GetPartList().GetList()->mFooterHeight; }
Coord QXLayout::GetLeadingGrandSumHeight() const { return GetPartList().GetList()->mLeadingGrandSumHeight; }
Coord QXLayout::GetBodyWidth() const { return GetPartList().GetList()->mBodyWidth; }
Coord QXLayout::GetBodyHeight() const { return GetPartList().GetList()->mBodyHeight; }
short QXLayout::GetBodyIndex() const { return GetPartList().GetList()->mBodyIndex; }

// An index of -1 means no body part, and one at or past the part count is refused too, so after a
// true result GetBodyIndex names a part that is in the list.
bool QXLayout::HasBodyPart() const {
    const LayoutPartList& parts = *GetPartList().GetList();
    return parts.mBodyIndex != -1 && parts.mBodyIndex < parts.GetPartCount();
}

void QXLayout::SetAutoresizeViewSize(const CoordSize& size) {
    const bool wasOn = mAutoresizeViewSize.mWidth.mValue != 0, on = size.mWidth.mValue != 0;
    // The width alone tells whether autoresizing is on. The volatile flag is switched for all
    // objects when that state flips, say from width 0 to 800, and is left as it is when 800
    // becomes 900. Switching off stores the size without a recalculation.
    if (wasOn != on) mLayoutObjects.SetVolatileFlagAllObjects(LayoutObject::kVolatileDisplayRect, on);
    if (size.mWidth == mAutoresizeViewSize.mWidth && size.mHeight == mAutoresizeViewSize.mHeight) return;
    mAutoresizeViewSize = size;
    if (on) RecalcDisplayBounds();
}

void QXLayout::RecalcDisplayBounds() const {
    LoadLayout(true);
    LayoutPartList& parts = mLayoutParts;
    const float w = mAutoresizeViewSize.mWidth.mValue, h = mAutoresizeViewSize.mHeight.mValue;
    // Extra room is what the view has beyond the layout's own size; a smaller view gives 0 rather
    // than shrinking the layout. A height of zero or less gives no extra height, and one below
    // zero also selects the column and margin rules in the loop below.
    const float x = std::max(w - parts.mLayoutWidth.mValue, 0.0f);
    const float y = h > 0 ? std::max(h - parts.mLayoutHeight.mValue, 0.0f) : 0.0f;
    float growing = 0;
    int growingParts = 0;
    for (short i = 0; i < parts.GetPartCount(); ++i) {
        const LayoutPart& part = *parts.GetPart(i);
        if (!(part.mDef.mPartFlags & LayoutPart::kGrowsWithView)) continue;
        growing += float(part.mDef.mSize);
        ++growingParts;
    }
    const LayoutDef& def = GetLayoutDef();
    const float leftMargin = def.mFixedMargins.mTopLeft.mX.mValue;
    const float rightMargin = leftMargin + def.mFixedMargins.mWidthHeight.mWidth.mValue;
    Coord before, after;
    for (short i = 0; i < parts.GetPartCount(); ++i) {
        LayoutPart& part = *parts.GetPart(i);
        float extra = x;
        if (h < 0) {
            if ((def.mFlags & kPrintColumns) && part.GetType() == LayoutPart::kBody)
                extra = std::max(def.mColumnWidth.mValue - parts.mLayoutWidth.mValue, 0.0f);
            else if (def.mFlags & kFixedMargins)
                extra = std::max(x - leftMargin - rightMargin, 0.0f);
        }
        // Growing parts take the extra height in proportion to their size: with sizes 100 and 300
        // and 80 to share, they get 20 and 60. The count cannot be zero here, since this part was
        // counted above.
        if (part.mDef.mPartFlags & LayoutPart::kGrowsWithView) {
            // Parts that all take no room share the extra height equally.
            after += growing > 0 ? Coord(float(part.mDef.mSize) / growing * y) : Coord(y / float(growingParts));
        }
        ObjectIndexList objects;
        objects.SetObjectList(&mLayoutObjects);
        objects.mIndexes = part.mPartObjects.mIndexes;
        ObjIndexListIterator iter(objects);
        mLayoutObjects.SetDisplayBounds(Coord(extra), before, after, iter, kBoundsMask);
        // The running edges are rounded, not each part's gain, so that rounding errors do not add
        // up. Three gains of 3.4 put the edges at 3, 7 and 10, so the parts get 3, 4 and 3. The
        // unrounded sum is carried on to the next part.
        const Coord top = Whole(before), bottom = Whole(after);
        part.mRuntimeValues[0] = top.RoundedShort();
        part.mRuntimeValues[1] = (bottom - top).RoundedShort();
        before = after;
    }
}

// Specs are appended to what the caller's list already holds, and a layout that fails to load adds
// none. A field is taken when it exists and its access level is above 1.
void QXLayout::AppendToFieldList(std::vector<DBFieldSpec>& fields, bool selector, bool keepRepetitions) const {
    if (LoadLayout(true) != 0) return;
    ObjectIndexList objects;
    objects.Populate(LayoutObjectListIter(mLayoutObjects), LayoutObject::kFiller, selector, false, false, true);
    const HBSerialKey<5> table = GetTableAliasKey();
    const DBFileUser& user = GetFileUser();
    ObjIndexListIterator iter(objects);
    DBFieldSpec spec;
    while (iter.GetNextField(spec, !selector, false)) {
        if (!keepRepetitions) spec.SetRepetition(1);
        // The layout's own occurrence shares one definition re-keyed field by field.
        const DBField field = spec.GetTableKey().Compare(table) == 0 ? DBField(user, table, spec.GetFieldKey())
                                                                      : DBField(user, spec);
        if (field.Exists() && field.GetAccessLevel() > 1) fields.push_back(spec);
    }
}

bool QXLayout::ResetScrollSettings(bool all) const {
    LoadLayout(true);
    const uint32_t mark = all ? kScrollResetAll : kScrollReset;
    bool reset = false;
    for (short i = 0; i < mLayoutObjects.GetCount(); ++i) {
        LayoutObject& o = *mLayoutObjects.GetObjPtr(i);
        if (!o.GetScrollSettings()) continue;
        // Unless all is asked for, a portal with kPortalOwnScroll keeps its settings, gets no mark
        // and does not count towards the result.
        if (!all && o.objType == LayoutObject::kPortal && (o.GetPortalFlags() & kPortalOwnScroll)) continue;
        o.ResetScrollSettings();
        o.flags |= mark;
        reset = true;
    }
    return reset;
}

}  // namespace Quarn
