// Pages read from disk: any 4,096 bytes either read into a slot tree or are refused.
// A page that reads writes back to the same bytes up to the canonical form (the
// modification count 0 read as 1, the free tail and a free page's node area as zeros,
// the last-of-list bits 0xC0 of a node's flag byte where the tree does not need them),
// and the written page reads back to the same tree and writes the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "HBAM/Keys/HBKey.h"
#include "HBAM/Pages/HPage.h"

using namespace Quarn;

namespace {

void Walk(const HPage& page) {
    unsigned total = 0;
    for (uint16_t level = 1; level <= HPage::kMaxLevels; ++level) total += page.mSlots.Count(level);
    HBKey<255> key;
    for (uint16_t level = 1; level <= HPage::kMaxLevels; ++level)
        for (uint16_t i = 0; i < page.mSlots.Count(level); ++i) {
            const HSlotPos pos(level, i);
            page.FullPath(pos, key);
            HSlotPos first, last;
            const int n = page.NumChildren(pos, first, last);
            if (n < 0 || unsigned(n) > total) std::abort();
            page.IsContinuation(pos);
            unsigned char subkey[256];
            page.GetSubKey(page.mSlots.GetSlot(pos), subkey);
            HSlotPos found;
            page.FindSubkey(subkey, level, 0, page.mSlots.Count(level), found);
        }
    // Leaf walks end within the number of slots.
    unsigned steps = 0;
    for (HSlotPos p(1, 0); page.mSlots.Count(1) > 0 && !p.IsNone(); p = page.FindNextLeaf(p))
        if (++steps > total) std::abort();
    steps = 0;
    for (HSlotPos p(1, static_cast<uint16_t>(page.mSlots.Count(1) - 1)); page.mSlots.Count(1) > 0 && !p.IsNone();
         p = page.FindPreviousLeaf(p))
        if (++steps > total) std::abort();
    page.FirstLeaf(key);
    page.LastLeaf(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> in(HPage::kPageSize, 0);
    std::memcpy(in.data(), data, size < in.size() ? size : in.size());

    HPage lenient;
    if (lenient.LoadFromDisk(in.data(), 1, HPage::kReadQuiet) != 0) std::abort();  // never fails
    Walk(lenient);
    std::vector<unsigned char> lenientOut(HPage::kPageSize);
    lenient.StoreToDisk(lenientOut.data());

    HPage page;
    if (page.LoadFromDisk(in.data(), 1, HPage::kReadFreeOK) != 0) {
        if (page.mSlots.Count(1) != 0) std::abort();  // a refused page leaves no tree
        return 0;
    }
    Walk(page);
    std::vector<unsigned char> out(HPage::kPageSize);
    page.StoreToDisk(out.data());

    // The canonical form of the input.
    std::vector<unsigned char> canonical = in;
    if (canonical[16] == 0 && canonical[17] == 0 && canonical[18] == 0 && canonical[19] == 0) canonical[19] = 1;
    const unsigned used = page.Level() == HPage::kFreeLevel ? 0 : page.UsedBytes();
    std::memset(canonical.data() + HPage::kHeaderSize + used, 0, HPage::kNodeAreaSize - used);
    for (uint16_t level = 1; level <= HPage::kMaxLevels; ++level)
        for (uint16_t i = 0; i < page.mSlots.Count(level); ++i) {
            const HSlot& slot = page.mSlots.GetSlot(level, i);
            unsigned char& flag = canonical[HPage::kHeaderSize + slot.mOffset];
            if ((flag & HPage::kKindBits) == HPage::kKindBits || (flag & HPage::kKindBits) == 0)
                flag = static_cast<unsigned char>((flag & ~HPage::kKindBits) |
                                                  (out[HPage::kHeaderSize + slot.mOffset] & HPage::kKindBits));
        }
    if (out != canonical) std::abort();

    HPage again;
    if (again.LoadFromDisk(out.data(), 1, HPage::kReadFreeOK) != 0) std::abort();
    if (!(again.mSlots == page.mSlots)) std::abort();
    std::vector<unsigned char> out2(HPage::kPageSize);
    again.StoreToDisk(out2.data());
    if (out2 != out) std::abort();

    // Removing a leaf that is not the last of its list leaves a page that reads back with
    // one slot fewer.
    for (uint16_t level = 1; level <= HPage::kMaxLevels; ++level)
        for (uint16_t i = 0; i + 1 < again.mSlots.Count(level); ++i) {
            const HSlotPos pos(level, i);
            const HSlot& slot = again.mSlots.GetSlot(pos);
            if (!again.IsOrdinary(slot) || again.HasChildren(slot)) continue;
            const HSlotPos parent = again.FindParent(pos);
            HSlotPos last;
            if (level > 1 && (parent.IsNone() || !again.LastChild(parent, last) || last.mIndex <= i)) continue;
            const unsigned before = again.mSlots.Count(level);
            again.DeleteData(pos);
            if (!again.mSlots.Delete(again, pos, pos)) std::abort();
            again.StoreToDisk(out2.data());
            // A page without a previous page must not start with a zero byte (a first page
            // starts with its begin marker): such an edit is refused on reading.
            if (again.PrevPage() == 0 && out2[HPage::kHeaderSize] == 0 && again.UsedBytes() > 0) return 0;
            HPage edited;
            if (edited.LoadFromDisk(out2.data(), 1, HPage::kReadFreeOK) != 0) std::abort();
            if (edited.mSlots.Count(level) != before - 1) std::abort();
            return 0;
        }
    return 0;
}
