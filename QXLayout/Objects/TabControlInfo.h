#pragma once
// One tab control of an object list: its bracket indexes and its panels' brackets at its
// own nesting level, deleted ones left out.

#include <vector>

#include "QXLayout/Objects/LayoutObjectList.h"

namespace Quarn {

class TabControlInfo {
public:
    // Describes the control an index designates: the control itself, its end, or the
    // innermost control around the index.
    TabControlInfo(LayoutObjectListIter iter, short index);

    bool InfoIsValid() const { return mTabIndex != -1 && mTabEndIndex != -1 && mTabIndex < mTabEndIndex; }
    // The visible panel object's index (the first panel when the stored number is out of
    // range); -1 without a valid description or without panels.
    short GetVisiblePanel() const;
    // The position of the visible panel among the panels, or -1.
    long VisiblePosition() const;

    short mTabIndex = -1;
    short mTabEndIndex = -1;
    LayoutObjectListIter mListIter;
    std::vector<short> mPanels;
    std::vector<short> mPanelEnds;
};

}  // namespace Quarn
