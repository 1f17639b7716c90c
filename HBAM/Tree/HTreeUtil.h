#pragma once
// Small helpers the key tree's operations share: a pin released on every way out, walks
// down the first or last children of a page, and reading index entries.

#include <cstdint>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Pages/HPage.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Tree/HSubKeys.h"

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

// The largest node, with the nodes of its path, that is stored. Splitting can always make
// this much room: a page that cannot be split holds one leaf and its path, and no stored
// leaf with its path is larger. Values above the file's big-value threshold are cut into
// chunks before they get here, so every value stored that way fits.
constexpr unsigned kMaxNodeWithPath = HPage::kNodeAreaSize / 2;

// Bytes of a node with this sub-key (length-prefixed) and a value of length bytes.
inline unsigned NodeSize(const unsigned char* subkey, unsigned length) {
    const unsigned n = subkey[0];
    unsigned size = 1 + (n >= 1 && n <= 3 ? n : (n == 0 ? 2 : 1 + n));
    switch (length) {
        case 0: case 1: case 2: case 4: case 6: case 8: break;
        default: size += length < 256 ? 1 : 2;
    }
    return size + length;
}

// Room the path of the anchor and key (but its last sub-key) takes in a page: each node
// without value and with its two markers. A node that does not fit beside its path can
// never be stored.
inline unsigned PathBytes(const HBAbstractKey& anchor, const unsigned char* key) {
    unsigned bytes = 0;
    HSubKeys a(anchor.Bytes());
    while (const unsigned char* subkey = a.Next()) bytes += NodeSize(subkey, 0) + 2;
    HSubKeys k(key);
    const unsigned char* subkey = k.Next();
    while (subkey && !k.AtEnd()) {
        bytes += NodeSize(subkey, 0) + 2;
        subkey = k.Next();
    }
    return bytes;
}

// Whether an entry at key below the anchor has a full key (from the tree's top) that a
// page's first key and an index entry can spell: at most the longest key. A node also
// holds the markers of its child list below it, either of which may be a page's first
// leaf, so its key leaves room for one more (zero-length) sub-key.
inline bool FullKeyFits(const HBAbstractKey& anchor, const unsigned char* key, bool node) {
    return anchor.Length() + key[0] + (node ? 2u : 0u) <= HBAbstractKey::kMaxLength;
}

// Full keys (raw bytes) compared sub-key by sub-key in sibling order (markers first and
// last), a key before its extensions.
inline int CompareKeyBytes(const unsigned char* a, const unsigned char* b) {
    const unsigned char* p = a + 1;
    const unsigned char* pe = p + a[0];
    const unsigned char* q = b + 1;
    const unsigned char* qe = q + b[0];
    while (p < pe && q < qe) {
        const int c = HPage::CompareSubKeys(p, q);
        if (c != 0) return c;
        p += p[0] == 0 ? 2 : 1 + p[0];
        q += q[0] == 0 ? 2 : 1 + q[0];
    }
    if (p < pe) return 1;
    if (q < qe) return -1;
    return 0;
}

// The same for keys.
inline int CompareKeys(const HBAbstractKey& a, const HBAbstractKey& b) { return CompareKeyBytes(a.Bytes(), b.Bytes()); }

}  // namespace Quarn::htree
