#pragma once
// A layout's two stored object orders: the tab order (KTabOrder: entries by tab number),
// in which data entry moves from object to object, and the geometric order (KSortOrder:
// entries by top, left and index, a portal's objects grouped below the portal's own key),
// in which objects lie on the layout. Both hold one entry per object repetition, written
// while the layout's reference list is rebuilt and read by data entry and portal moves.
//
// Stored entries are not trusted: one that is not a sound entry, or names an object
// outside the layout's list, is passed over.

#include <cstdint>
#include <map>

#include "HBAM/Positions/HBPosition.h"
#include "Support/Numbers/Coordinate.h"

namespace Quarn {

class LayoutObject;
class LayoutObjectListIter;
class QXLayout;

class TabOrderMgr {
public:
    // One stored entry: 05 00, the object index, the repetition (most significant first).
    struct TabOrderEntry {
        static constexpr unsigned kStoredSize = 6;
        short mObject = -1;
        short mRepetition = 1;
        void ToStored(unsigned char* out) const;
        // False for bytes that are no entry.
        bool FromStored(const unsigned char* in, uint32_t size);
    };

    // On a layout's orders; for writing both are emptied first. A layout whose node
    // cannot be had gives walks that find nothing and writes that store nothing.
    TabOrderMgr(const QXLayout* layout, bool forWriting);
    // Reads the orders stored below node (KTabOrder and KSortOrder), taking only objects
    // below objectCount.
    TabOrderMgr(const HBPosition& node, short objectCount);
    ~TabOrderMgr();
    TabOrderMgr(const TabOrderMgr&) = delete;
    TabOrderMgr& operator=(const TabOrderMgr&) = delete;

    // The frame of an object's first entry and the steps from one repetition to the next:
    // for a field the frame of its top-left-most repetition and steps never negative;
    // otherwise the rectangle in effect, the steps as the caller set them.
    static void GetTabOrderFrame(const LayoutObjectListIter& list, const LayoutObject& object, Coord& dx, Coord& dy,
                                 CoordRect& frame);

    // Writes the entries of object index: its explicit tab numbers into the tab order, the
    // default-numbered ones aside, every entry into the geometric order.
    void SetOrder(const LayoutObjectListIter& list, short index, const LayoutObject& object);
    // Numbers the default entries after the largest explicit number, in geometric order.
    void SaveOrder();

    // Places a walk at the entry of the object and repetition (object -1: before the first
    // entry going forward, after the last going back; repetition 0). An entry not in the
    // order gives object -1 and repetition 0, placed as for -1. Whether it was found.
    bool InitPos(short& object, short& repetition, bool forward, bool useTabOrder);
    // The next entry of the walk (the previous going back); at the end object -1,
    // repetition 1 and false, unless wrap restarts the walk once from the other end.
    bool GetNextPos(short& object, short& repetition, bool forward, bool wrap, bool useTabOrder);

    short GetLastTabNumber() const { return short(mLastTabNumber); }

private:
    bool InitPos(int order, short& object, short& repetition, bool forward);
    bool GetNextPos(int order, TabOrderEntry& entry, bool forward, bool wrap);
    HBPosition& Order(int order) { return order == 0 ? mTabPos : mSortPos; }

    const QXLayout* mLayout = nullptr;
    HBPosition mLayoutPos;
    HBPosition mTabPos;
    HBPosition mSortPos;
    bool mHeld = false;
    bool mWriting = false;
    short mObjectCount = 0;
    // The default-numbered entries by (top, left, index), as 16-bit values.
    std::map<uint64_t, TabOrderEntry> mTemp;
    uint32_t mLastTabNumber = 0;
    // How many sub-levels each walk has entered (tab order, geometric order).
    short mDepth[2] = {0, 0};
};

}  // namespace Quarn
