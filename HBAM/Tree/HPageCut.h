#pragma once
// Copying the two halves of a page that is split after one of its leaves: per level, the
// slots that go left and whether the last of them (an ancestor of the leaf) also heads the
// right part; and the copies, made into two empty pages of the same level.

#include <cstdint>

#include "HBAM/Pages/HSlotPos.h"

namespace Quarn {

class HFrame;
class HPage;
class HPosInfo;

struct HPageCut {
    static constexpr int kLevels = 14;
    uint16_t mLeft[kLevels + 2] = {};
    bool mStraddle[kLevels + 2] = {};
};

// Slot by slot: each node appended under the copy of its parent. False when the page does
// not hold together (the halves then hold what was copied so far).
bool CopyHalvesBySlot(const HPage& source, HPage& left, HPage& right, const HSlotPos& split, HPageCut& cut);
// The same halves, node bytes, slots and cut, built a level at a time from the source's
// own first-child words, nodes that lie side by side copied at once. False, with left,
// right and cut untouched, for a page whose shape it cannot vouch for (child lists not
// partitioning each level in order, a node without bytes): the slot-by-slot copy then
// decides.
bool CopyHalvesWhole(const HPage& source, HPage& left, HPage& right, const HSlotPos& split, HPageCut& cut);

// What HPage::ShareToLeft does on right (the page of rightFrame). byShape: the leaves are
// found by walking the page's child lists where its shape allows; else each by a search.
bool ShareLeavesToLeft(HPage& right, HFrame* leftFrame, HFrame* rightFrame, const HSlotPos& pos, HPosInfo& owner,
                       bool byShape);

}  // namespace Quarn
