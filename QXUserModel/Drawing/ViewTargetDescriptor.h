#pragma once
// What lies under a touch in a record view: the window, part, record, portal row, object
// and repetition, and what kind of target it is. A plain value the shell keeps, compares
// and hands back to the engine thread.

#include <cstdint>

#include "Support/Numbers/Coordinate.h"

namespace Quarn {

class ActiveObjectBase;
class ActiveObjectState;
class QXWindowModel;

struct ViewTargetDescriptor {
    // Kinds of target besides the layout object types.
    enum : uint8_t { kField = 0, kNothing = 10, kPortal = 11, kButton = 12, kTabPanel = 16, kWebViewer = 18, kChart = 19 };
    // Part types besides the layout's: none, and the column-header band of a table view.
    enum : int { kNoPart = 9, kColumnHeaderBand = 10 };

    QXWindowModel* mWindow = nullptr;
    int32_t mReserved = 0;
    int mPartType = kNoPart;
    short mPartIndex = -1;
    long long mRow = 0;
    long long mPortalRow = 0;
    short mPortalIndex = -1;
    short mHotSpot = 0;
    uint8_t mObjectType = kNothing;
    short mObjectIndex = -1;
    short mRepetition = 0;
    int32_t mReserved2 = -1;
    Coord mOffsetX = Coord::kZero;
    Coord mOffsetY = Coord::kZero;
    bool mReserved3 = false;
    bool mIsCurrentRow = false;
    bool mOnColumnEdge = false;
    bool mPortalRowChanged = false;

    // The same window, record, object, repetition, portal row, part type and hot spot.
    bool IsSameTarget(const ViewTargetDescriptor& other) const;
    // The active object's window, record, object, portal row and field repetition.
    bool IsSameTarget(const ActiveObjectBase& active) const;
    // Which object a tap gives the focus (focus receives its index): false when a button
    // on the current record leaves the focus where it is, or a column header is tapped
    // while nothing is focused.
    bool ResolveFocusChange(ActiveObjectState& state, short& focus);
    // Row 0, any row in find mode, or a row the portal has for the current record.
    bool IsValidPortalRow() const;
};

}  // namespace Quarn
