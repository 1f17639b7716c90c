/*
 * Writes tab and position entries for layout objects to two stored orders and walks them again in
 * either direction. A writer calls SetOrder for the objects and then SaveOrder, because entries
 * without a number of their own wait in a sorted map until the largest explicit number is known. A
 * reader calls InitPos to place a walk and then GetNextPos step by step; the two walks have their
 * own position and depth, so moving one leaves the other alone. The depth counts the sub-levels
 * entered, and both methods rely on it to get back to the top level.
 */
#include "QXLayout/Layouts/TabOrder.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/IndexList.h"
#include "HBAM/Keys/HBKey.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"

namespace Quarn {

namespace {

using AnyKey = HBKey<HBAbstractKey::kMaxLength>;

// A coordinate rounded half away from zero and cut to 16 bits.
uint16_t Cut16(Coord c) {
    c.RoundToInt();
    // NaN has no integer value and becomes 0. Clamping to the 32-bit range keeps the conversion
    // from double defined; the cut to 16 bits then wraps, so that 70000 gives 4464 and -1 gives
    // 65535.
    if (!(c.mValue == c.mValue)) return 0;
    const double v = std::fmin(std::fmax(double(c.mValue), -2147483648.0), 2147483647.0);
    return static_cast<uint16_t>(static_cast<int32_t>(v));
}

void AppendGeometric(AnyKey& key, uint16_t top, uint16_t left, uint16_t index) {
    // High bytes come first, so that comparing key bytes sorts by top, then left, then index: a
    // top of 300 is stored as 01 2C. The index keeps objects at the same place apart.
    const unsigned char sub[6] = {static_cast<unsigned char>(top >> 8),  static_cast<unsigned char>(top),
                                  static_cast<unsigned char>(left >> 8), static_cast<unsigned char>(left),
                                  static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
    HBKey<7> part;
    part.Set(sub, 6);
    key.Append(part);
}

}  // namespace

void TabOrderMgr::TabOrderEntry::ToStored(unsigned char* out) const {
    out[0] = 5;
    out[1] = 0;
    out[2] = static_cast<unsigned char>(uint16_t(mObject) >> 8);
    out[3] = static_cast<unsigned char>(mObject);
    out[4] = static_cast<unsigned char>(uint16_t(mRepetition) >> 8);
    out[5] = static_cast<unsigned char>(mRepetition);
}

bool TabOrderMgr::TabOrderEntry::FromStored(const unsigned char* in, uint32_t size) {
    if (size != kStoredSize || in[0] != 5) return false;
    mObject = static_cast<short>(in[2] << 8 | in[3]);
    mRepetition = static_cast<short>(in[4] << 8 | in[5]);
    return true;
}

TabOrderMgr::TabOrderMgr(const QXLayout* layout, bool forWriting) : mLayout(layout), mWriting(forWriting) {
    if (!layout) return;
    mObjectCount = layout->GetObjectList(false).GetList()->GetCount();
    if (!layout->GrabLayoutPos(mLayoutPos, layout->GetLoadTableLayout())) return;
    // Set once the layout's position is held. Without it the destructor releases nothing, and
    // SetOrder and SaveOrder return at once.
    mHeld = true;
    if (forWriting) {
        if (!mTabPos.PutAnchor(mLayoutPos, KTabOrder)) mTabPos.Disassociate();
        if (!mSortPos.PutAnchor(mLayoutPos, KSortOrder)) mSortPos.Disassociate();
    } else {
        // Reading makes nothing: an order not stored is an empty walk.
        if (!mTabPos.GetAnchor(mLayoutPos, KTabOrder)) mTabPos.Disassociate();
        if (!mSortPos.GetAnchor(mLayoutPos, KSortOrder)) mSortPos.Disassociate();
    }
}

TabOrderMgr::TabOrderMgr(const HBPosition& node, short objectCount) : mObjectCount(objectCount) {
    if (!mTabPos.GetAnchor(node, KTabOrder)) mTabPos.Disassociate();
    if (!mSortPos.GetAnchor(node, KSortOrder)) mSortPos.Disassociate();
}

TabOrderMgr::~TabOrderMgr() {
    // The two anchors taken below the layout's position are let go before that position is
    // released.
    mTabPos.Disassociate();
    mSortPos.Disassociate();
    if (mHeld) mLayout->ReleasePos(mLayoutPos);
}

void TabOrderMgr::GetTabOrderFrame(const LayoutObjectListIter& list, const LayoutObject& object, Coord& dx, Coord& dy,
                                   CoordRect& frame) {
    if (object.objType != LayoutObject::kField) {
        frame = object.GetRect();
        return;
    }
    TLayoutObjectAttrs attrs;
    if (const LayoutObjectList* objects = list.GetList()) object.GetExtendedAttrs(*objects, attrs);
    object.CalcFieldFrame(attrs, 1, dx, dy, frame, true, true, true);
    const int16_t reps = object.GetNumOfReps();
    // The number of steps, one less than the repetitions. A count of -32768 is taken as no
    // repetitions.
    const long n = (reps == -32768 ? 0 : std::labs(long(reps))) - 1;
    if (n <= 0) return;
    // A negative step runs to the left, so the last repetition is the leftmost. With a step of -50
    // and three repetitions the frame moves by -100 and the step becomes 50.
    if (dx.mValue < 0) {
        frame.mTopLeft.mX += Coord(dx.mValue * float(n));
        dx = Coord(-dx.mValue);
    }
    if (dy.mValue < 0) {
        frame.mTopLeft.mY += Coord(dy.mValue * float(n));
        dy = Coord(-dy.mValue);
    }
}

void TabOrderMgr::SetOrder(const LayoutObjectListIter& list, short index, const LayoutObject& object) {
    if (!mWriting || !mHeld) return;
    const LayoutObjectList* objects = list.GetList();
    if (!objects) return;
    Coord dx, dy;
    CoordRect frame;
    GetTabOrderFrame(list, object, dx, dy, frame);
    IndexList numbers;
    object.LoadTabOrderList(list, numbers);

    AnyKey portal;
    portal = KNull;
    const short p = objects->PortalOf(index);
    if (object.portalIndex != -1 && p >= 0) {
        // A portal's position key goes in front of its objects' own, which puts them in a
        // sub-level; GetNextPos goes down into it when the walk meets it.
        const CoordRect& r = LayoutObjectList::RectOf(*objects->GetObjPtr(p));
        AppendGeometric(portal, Cut16(r.Top()), Cut16(r.Left()), uint16_t(p));
    }

    long count = 1, first = 1;
    if (object.objType == LayoutObject::kField) {
        const int16_t reps = object.GetNumOfReps();
        count = reps == -32768 ? 0 : std::labs(long(reps));
        // A field starts at the repetition its spec names: from 3 with four repetitions, the
        // entries are for 3 to 6.
        first = object.GetFieldSpec().GetRepetition();
    }
    const bool takesDefault = object.objType == LayoutObject::kField || object.objType == LayoutObject::kTabControl ||
                              object.objType == LayoutObject::kExternal ||
                              object.objType == LayoutObject::kExternalChart;
    for (long r = 0; r < count; ++r) {
        TabOrderEntry entry;
        entry.mObject = index;
        entry.mRepetition = static_cast<short>(first + r);
        unsigned char stored[TabOrderEntry::kStoredSize];
        entry.ToStored(stored);
        const uint16_t top = Cut16(frame.Top()), left = Cut16(frame.Left());
        // A number of 1 or more is explicit. A missing one counts as -1 and asks for a default,
        // which the types in takesDefault get; other values keep the entry out of the tab order,
        // though it still goes into the geometric one.
        const short v = size_t(r) < numbers.mIndexes.size() ? numbers.mIndexes[size_t(r)] : -1;
        if (v >= 1) {
            mTabPos.Put(HBInt16Key(uint16_t(v)), stored, sizeof stored);
            if (uint32_t(v) > mLastTabNumber) mLastTabNumber = uint32_t(v);
        } else if (v == -1 && takesDefault) {
            mTemp[uint64_t(top) << 32 | uint64_t(left) << 16 | uint16_t(index)] = entry;
        }
        AnyKey key;
        key = portal;
        AppendGeometric(key, top, left, uint16_t(index));
        mSortPos.Put(key, stored, sizeof stored);
        frame.mTopLeft.mY += dy;
        frame.mTopLeft.mX += dx;
    }
}

void TabOrderMgr::SaveOrder() {
    if (!mWriting || !mHeld) return;
    for (const auto& [key, entry] : mTemp) {
        // Numbers stay within the 16-bit key; later defaults never replace earlier ones.
        if (mLastTabNumber >= 0xFFFF) break;
        // With a largest explicit number of 12, three waiting entries become 13, 14 and 15.
        ++mLastTabNumber;
        unsigned char stored[TabOrderEntry::kStoredSize];
        entry.ToStored(stored);
        mTabPos.Put(HBInt16Key(uint16_t(mLastTabNumber)), stored, sizeof stored);
    }
    mTemp.clear();
}

bool TabOrderMgr::GetNextPos(int order, TabOrderEntry& entry, bool forward, bool wrap) {
    HBPosition& pos = Order(order);
    short& depth = mDepth[order];
    if (!pos.GetFilePtr()) return false;
    bool restarted = false;
    AnyKey key;
    unsigned char data[TabOrderEntry::kStoredSize];
    for (;;) {
        uint32_t size = 0;
        const int status = forward ? pos.GetNext(key, data, size, sizeof data) : pos.GetPrev(key, data, size, sizeof data);
        if (status == HBPosition::kValue) {
            TabOrderEntry read;
            if (read.FromStored(data, size) && read.mObject >= 0 && read.mObject < mObjectCount) {
                entry = read;
                return true;
            }
            continue;  // no entry of this layout's objects
        }
        // A node is a sub-level: the same position is moved into it and starts at the end the
        // direction calls for.
        if (status == HBPosition::kNode) {
            if (pos.GetAnchor(pos, key)) {
                if (forward) pos.GetBegin();
                else pos.GetEnd();
                ++depth;
            } else {
                return false;  // the position lost its place
            }
            continue;
        }
        if (depth > 0) {
            if (!pos.HoistAnchor()) return false;
            --depth;
            continue;
        }
        // The restart is allowed once, so that an order without a usable entry ends the walk
        // instead of looping for ever.
        if (!wrap || restarted) return false;
        restarted = true;
        if (forward) pos.GetBegin();
        else pos.GetEnd();
    }
}

bool TabOrderMgr::GetNextPos(short& object, short& repetition, bool forward, bool wrap, bool useTabOrder) {
    TabOrderEntry entry;
    if (GetNextPos(useTabOrder ? 0 : 1, entry, forward, wrap)) {
        object = entry.mObject;
        repetition = entry.mRepetition;
        return true;
    }
    object = -1;
    repetition = 1;
    return false;
}

bool TabOrderMgr::InitPos(int order, short& object, short& repetition, bool forward) {
    HBPosition& pos = Order(order);
    short& depth = mDepth[order];
    // An earlier walk may have stopped inside a sub-level, and GetBegin works within the level it
    // is in, so the position is first raised to the top.
    for (; depth > 0; --depth)
        if (!pos.HoistAnchor()) break;
    depth = 0;
    if (object != -1 && pos.GetFilePtr()) {
        pos.GetBegin();
        TabOrderEntry entry;
        while (GetNextPos(order, entry, true, false))
            if (entry.mObject == object && entry.mRepetition == repetition) return true;
    }
    for (; depth > 0; --depth)
        if (!pos.HoistAnchor()) break;
    depth = 0;
    const bool asked = object != -1;
    object = -1;
    repetition = 0;
    if (forward) pos.GetBegin();
    else pos.GetEnd();
    // True for a request to start at an end, false when an object was asked for and not found.
    return !asked;
}

bool TabOrderMgr::InitPos(short& object, short& repetition, bool forward, bool useTabOrder) {
    return InitPos(useTabOrder ? 0 : 1, object, repetition, forward);
}

}  // namespace Quarn
