#pragma once
// Small helpers the key tree's operations share: a pin released on every way out, walks
// down the first or last children of a page, and reading index entries.

#include <cstdint>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Pages/HPage.h"
#include "HBAM/Positions/HBAMSlot.h"

namespace Quarn::htree {

// A pin released when it goes out of scope, unless handed on.
class PinHolder {
public:
    PinHolder() = default;
    explicit PinHolder(HFrame* frame) : mFrame(frame) {}
    PinHolder(const PinHolder&) = delete;
    PinHolder& operator=(const PinHolder&) = delete;
    ~PinHolder() { Release(false); }
    HFrame* Get() const { return mFrame; }
    void Release(bool dirty) {
        if (mFrame && HBEngine::sEngine) HBEngine::sEngine->UnpinPage(0, mFrame, dirty);
        mFrame = nullptr;
    }
    HFrame* Take() {
        HFrame* frame = mFrame;
        mFrame = nullptr;
        return frame;
    }

private:
    HFrame* mFrame = nullptr;
};

inline HBEngine& Engine() { return *HBEngine::sEngine; }

// A slot of the page's node levels.
inline bool ValidPos(const HPage& page, const HSlotPos& pos) {
    return pos.mLevel >= 1 && pos.mLevel <= HPage::kMaxLevels && pos.mIndex < page.mSlots.Count(pos.mLevel);
}

// A position with a place on a page that is not free.
inline bool IsPlaced(const HBAMSlot& slot, const HFrame* frame) {
    return !slot.mCurrentPos.IsNone() && frame && !frame->IsFreePage();
}

inline HSlotPos DownFirst(const HPage& page, HSlotPos pos) {
    HSlotPos first, last;
    for (int i = 0; i < HPage::kMaxLevels && page.NumChildren(pos, first, last) > 0; ++i) pos = first;
    return pos;
}

inline HSlotPos DownLast(const HPage& page, HSlotPos pos) {
    HSlotPos first, last;
    for (int i = 0; i < HPage::kMaxLevels && page.NumChildren(pos, first, last) > 0; ++i) pos = last;
    return pos;
}

// A node whose data form is not 0.
inline bool HasValue(const HPage& page, const HSlotPos& pos) {
    if (!ValidPos(page, pos)) return false;
    const HSlot& slot = page.mSlots.GetSlot(pos);
    return page.IsOrdinary(slot) && (page.mNodes[slot.mOffset] & 7) != 0 && page.GetBufferSize(slot) != 0;
}

// The page number an index entry carries; 0 for a slot without node or 4-byte value.
inline uint32_t EntryPage(const HPage& page, const HSlotPos& pos) {
    if (!ValidPos(page, pos)) return 0;
    const unsigned char* value;
    unsigned length;
    if (!page.GetValue(page.mSlots.GetSlot(pos), value, length) || length != 4) return 0;
    return uint32_t(value[0]) << 24 | uint32_t(value[1]) << 16 | uint32_t(value[2]) << 8 | value[3];
}

// A begin or end marker node (the node byte exactly 0x80 or 0x40).
inline bool IsMarkerNode(const HPage& page, const HSlotPos& pos, unsigned char marker) {
    const HSlot& slot = page.mSlots.GetSlot(pos);
    return slot.mOffset < HPage::kNodeAreaSize && page.mNodes[slot.mOffset] == marker;
}

}  // namespace Quarn::htree
