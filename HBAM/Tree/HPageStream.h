#pragma once
// A data page's nodes as the stream a page is written from: in preorder, each node's bytes
// with its level (the depth of its key from the top of the tree), its kind and the slot it
// was read from. The page writers that lay pages out again (runs laid out bottom-up, edits
// of many entries at once) read a page into one, change it and write it back.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "HBAM/Pages/HPage.h"
#include "HBAM/Pages/HSlotPos.h"

namespace Quarn::hstream {

struct Item {
    enum : uint8_t { kOrdinary, kBegin, kEnd };
    uint32_t mOffset;
    uint16_t mLength;
    uint16_t mLevel;
    uint8_t mKind;
    HSlotPos mPos;  // the slot it was read from; none for a node made for the stream
};

struct Stream {
    std::vector<Item> mItems;
    std::vector<unsigned char> mBytes;

    void Add(const unsigned char* node, unsigned length, uint16_t level, uint8_t kind, HSlotPos pos = HSlotPos()) {
        mItems.push_back({uint32_t(mBytes.size()), uint16_t(length), level, kind, pos});
        mBytes.insert(mBytes.end(), node, node + length);
    }
    void Marker(uint16_t level, bool begin) {
        const unsigned char byte = begin ? HPage::kBeginMarker : HPage::kEndMarker;
        Add(&byte, 1, level, begin ? Item::kBegin : Item::kEnd);
    }
};

// The page's nodes below parent in preorder into out; leafItem receives the item of the
// slot leaf. False for a node that runs past the area or is of no known kind.
inline bool CollectPage(const HPage& page, const HSlotPos& parent, const HSlotPos& leaf, Stream& out,
                        size_t& leafItem) {
    HSlotPos first, last;
    if (page.NumChildren(parent, first, last) == 0) return true;
    for (unsigned i = first.mIndex; i <= last.mIndex; ++i) {
        const HSlotPos at(first.mLevel, static_cast<uint16_t>(i));
        const HSlot& slot = page.mSlots.GetSlot(at);
        if (slot.mOffset >= HPage::kNodeAreaSize) return false;
        const unsigned char* node = page.mNodes + slot.mOffset;
        const unsigned length = page.GetBufferSize(slot);
        if (length == 0 || slot.mOffset + length > HPage::kNodeAreaSize) return false;
        uint8_t kind = Item::kOrdinary;
        if (node[0] == HPage::kBeginMarker)
            kind = Item::kBegin;
        else if (node[0] == HPage::kEndMarker)
            kind = Item::kEnd;
        else if ((node[0] & HPage::kKindBits) != 0)
            return false;
        out.Add(node, length, at.mLevel, kind, at);
        if (at == leaf) leafItem = out.mItems.size() - 1;
        if (kind == Item::kOrdinary && page.HasChildren(slot) &&
            (at.mLevel >= HPage::kMaxLevels || !CollectPage(page, at, leaf, out, leafItem)))
            return false;
    }
    return true;
}

// Writes items [first, end) of the stream packed into the page's node area (its header
// kept), each node's children bit set when the next node lies one level below it, and
// parses it strictly; false when they do not fit or do not make a sound page.
inline bool WriteItems(const Stream& s, size_t first, size_t end, HPage& page) {
    unsigned used = 0;
    int lastOrdinary[HPage::kMaxLevels + 2];
    for (int& at : lastOrdinary) at = -1;
    for (size_t i = first; i < end; ++i) {
        const Item& item = s.mItems[i];
        if (used + item.mLength > HPage::kNodeAreaSize || item.mLevel < 1 || item.mLevel > HPage::kMaxLevels)
            return false;
        unsigned char* node = page.mNodes + used;
        std::memcpy(node, s.mBytes.data() + item.mOffset, item.mLength);
        if (item.mKind == Item::kOrdinary) {
            node[0] &= static_cast<unsigned char>(~HPage::kHasChildren);
            lastOrdinary[item.mLevel] = int(used);
        }
        if (item.mLevel > 1) {
            const int parent = lastOrdinary[item.mLevel - 1];
            if (parent < 0) return false;
            page.mNodes[parent] |= HPage::kHasChildren;
        }
        used += item.mLength;
    }
    if (used < HPage::kNodeAreaSize) std::memset(page.mNodes + used, 0, HPage::kNodeAreaSize - used);
    page.SetFreeBytes(static_cast<uint16_t>(HPage::kNodeAreaSize - used));
    return page.FromDiskFmt(false);
}

}  // namespace Quarn::hstream
