// Deleting a run of slots with their subtrees from a page read from disk. The input is
// six selector bytes (the run's level and first and last index, big-endian), then a page
// image. A page that reads strictly loses exactly the run and its descendants: the rest
// reads in the same preorder, node for node, the used bytes are the remaining nodes'
// bytes, every slot is reached once from the top, and the run's parent keeps its
// children bit only while it has children.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HBAM/Pages/HDeleteRange.h"
#include "HBAM/Pages/HPage.h"

using namespace Quarn;

namespace {

struct Node {
    uint16_t mLevel;
    std::string mBytes;  // children bit cleared: it follows the children
    bool operator==(const Node&) const = default;
};

// The nodes under at in preorder, leaving out the run [first, last] of skipLevel and what
// lies below it. Counts the slots reached.
void Walk(const HPage& page, const HSlotPos& at, uint16_t skipLevel, unsigned first, unsigned last,
          std::vector<Node>& out, unsigned& reached) {
    HSlotPos f, l;
    if (page.NumChildren(at, f, l) == 0) return;
    for (unsigned i = f.mIndex; i <= l.mIndex; ++i) {
        const HSlotPos pos(f.mLevel, static_cast<uint16_t>(i));
        if (pos.mLevel == skipLevel && i >= first && i <= last) continue;
        ++reached;
        const HSlot& slot = page.mSlots.GetSlot(pos);
        std::string bytes(reinterpret_cast<const char*>(page.GetData(slot)), page.GetBufferSize(slot));
        if (!bytes.empty() && (bytes[0] & HPage::kKindBits) == 0) bytes[0] = char(bytes[0] & ~HPage::kHasChildren);
        out.push_back({pos.mLevel, bytes});
        Walk(page, pos, skipLevel, first, last, out, reached);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    const uint16_t level = static_cast<uint16_t>(1 + data[0] % HPage::kMaxLevels);
    const unsigned a = unsigned(data[1]) << 8 | data[2];
    const unsigned b = unsigned(data[3]) << 8 | data[4];
    const bool indexPage = data[5] & 1;
    std::vector<unsigned char> image(HPage::kPageSize, 0);
    std::memcpy(image.data(), data + 6, size - 6 < image.size() ? size - 6 : image.size());
    image[4] = 0;  // a previous page, so that any first node reads
    image[5] = 0;
    image[6] = 0;
    image[7] = 7;
    image[12] = 0;
    image[13] = indexPage ? 1 : 0;

    HPage page;
    if (page.LoadFromDisk(image.data(), 9, HPage::kReadQuiet) != 0) std::abort();  // lenient: always reads
    const uint16_t count = page.mSlots.Count(level);
    const unsigned first = count == 0 ? 0 : a % count;
    const unsigned last = count == 0 ? 0 : first + b % (count - first);
    const HSlotPos firstPos(level, static_cast<uint16_t>(first));
    const HSlotPos lastPos(level, static_cast<uint16_t>(last));
    const HSlotPos parent = page.FindParent(firstPos);

    HPage strict;
    const bool consistent = strict.LoadFromDisk(image.data(), 9, 0) == 0;

    std::vector<Node> expected;
    unsigned reached = 0;
    Walk(page, HSlotPos(0, 0), level, first, last, expected, reached);

    HDeleteRange range;
    page.DeleteSection(firstPos, lastPos, range);
    page.ProcessDelete(range);
    if (!consistent || count == 0) return 0;  // a damaged page: only no crash and no overrun
    if (page.FreeBytes() > HPage::kNodeAreaSize) std::abort();

    std::vector<Node> got;
    unsigned after = 0;
    Walk(page, HSlotPos(0, 0), 0, 1, 0, got, after);
    if (got != expected) std::abort();
    unsigned slots = 0;
    unsigned bytes = 0;
    for (uint16_t l = 1; l <= HPage::kMaxLevels; ++l)
        for (uint16_t i = 0; i < page.mSlots.Count(l); ++i) {
            ++slots;
            bytes += page.GetBufferSize(page.mSlots.GetSlot(l, i));
        }
    if (slots != after || bytes != page.UsedBytes()) std::abort();
    if (parent.mLevel >= 1) {
        HSlotPos f, l;
        const bool hasChildren = page.NumChildren(parent, f, l) > 0;
        if (!hasChildren && page.HasChildren(page.mSlots.GetSlot(parent))) std::abort();
    }
    return 0;
}
