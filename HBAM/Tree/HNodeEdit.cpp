#include "HBAM/Tree/HNodeEdit.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HBAM/Cache/HFrame.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Pages/HPage.h"
#include "HBAM/Tree/HNodePacker.h"
#include "HBAM/Tree/HPosInfo.h"
#include "HBAM/Tree/HSubKeys.h"
#include "HBAM/Tree/HTreeUtil.h"
#include "Support/Runtime/CpuClones.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#endif

namespace Quarn {

namespace {

// One node of a page's stream (its nodes in preorder): its level (the depth of its key
// from the top of the tree), its kind, and its bytes, in the page's node area where it
// was read (its slot kept) or among the bytes made for the edits.
struct Item {
    enum : uint8_t { kOrdinary, kBegin, kEnd };
    uint32_t mOffset;
    uint16_t mLength;
    uint16_t mLevel;
    uint8_t mKind;
    bool mMade;
    HSlotPos mPos;
};

struct Stream {
    std::vector<Item> mItems;
};

bool CollectPage(const HPage& page, const HSlotPos& parent, std::vector<Item>& out);

// The node at `at` and its subtree in preorder; false as CollectPage.
bool CollectNode(const HPage& page, const HSlotPos& at, std::vector<Item>& out) {
    const HSlot& slot = page.mSlots.GetSlot(at);
    if (slot.mOffset >= HPage::kNodeAreaSize) return false;
    const unsigned char flag = page.mNodes[slot.mOffset];
    const unsigned length = page.GetBufferSize(slot);
    if (length == 0 || slot.mOffset + length > HPage::kNodeAreaSize) return false;
    uint8_t kind = Item::kOrdinary;
    if (flag == HPage::kBeginMarker)
        kind = Item::kBegin;
    else if (flag == HPage::kEndMarker)
        kind = Item::kEnd;
    else if ((flag & HPage::kKindBits) != 0)
        return false;
    out.push_back({slot.mOffset, uint16_t(length), at.mLevel, kind, false, at});
    return !(kind == Item::kOrdinary && (flag & HPage::kHasChildren) != 0 &&
             (at.mLevel >= HPage::kMaxLevels || !CollectPage(page, at, out)));
}

// The page's nodes below parent in preorder; false for a node that runs past the area
// or is of no known kind.
bool CollectPage(const HPage& page, const HSlotPos& parent, std::vector<Item>& out) {
    HSlotPos first, last;
    if (page.NumChildren(parent, first, last) == 0) return true;
    for (unsigned i = first.mIndex; i <= last.mIndex; ++i)
        if (!CollectNode(page, HSlotPos(first.mLevel, static_cast<uint16_t>(i)), out)) return false;
    return true;
}

// Writes the nodes packed into the image's node area (its header kept), each node's
// children bit set when the next node lies one level below it, and parses it strictly;
// false when they do not fit or do not make a sound page.
bool WriteNodes(const std::vector<Item>& nodes, const unsigned char* pageNodes, const unsigned char* made,
                HPage& image) {
    HNodePacker packer(image);
    for (const Item& item : nodes)
        if (!packer.Put((item.mMade ? made : pageNodes) + item.mOffset, item.mLength, item.mLevel,
                        item.mKind == Item::kOrdinary))
            return false;
    return packer.Finish();
}

// Appends the sub-keys of a raw key to another (256 bytes); false past the longest key.
bool AppendKey(unsigned char* key, const unsigned char* raw) {
    if (key[0] + raw[0] > HBAbstractKey::kMaxLength) return false;
    std::memcpy(key + 1 + key[0], raw + 1, raw[0]);
    key[0] = static_cast<unsigned char>(key[0] + raw[0]);
    return true;
}

// Appends one sub-key (length first).
bool AppendSubKey(unsigned char* key, const unsigned char* sub) {
    const unsigned n = sub[0] + 1u;
    if (key[0] + n > HBAbstractKey::kMaxLength) return false;
    std::memcpy(key + 1 + key[0], sub, n);
    key[0] = static_cast<unsigned char>(key[0] + n);
    return true;
}

// A child of the edited node on the page: its items [mItem, mEnd) and its sub-key.
struct Child {
    size_t mItem;
    size_t mEnd;
    uint32_t mSubKey;  // offset in the sub-key bytes
};

// A leaf of a changed child: its item, sub-key, node and value lengths.
struct Leaf {
    size_t mItem;
    uint32_t mSubKey;
    unsigned mNodeLength;
    unsigned mValueLength;
};

// A leaf edit's leaf as the edits before it leave it.
struct LeafState {
    long mLeaf;  // the leaf's index, -1 for a leaf not there before
    bool mPresent;
    unsigned mNodeLength;
    unsigned mValueLength;
    uint32_t mMade = 0;  // a put leaf's node, among the made bytes
};

// The vectors of one page edit, emptied as it starts.
struct EditScratch {
    Stream mIn, mOut, mMade;
    std::vector<unsigned char> mSubKeys, mMadeBytes, mEncoded;
    std::vector<Child> mChildren;
    std::vector<Leaf> mLeaves;
    std::vector<size_t> mOrder;
    std::vector<LeafState> mStates;
    void Clear() {
        mIn.mItems.clear();
        mOut.mItems.clear();
        mMade.mItems.clear();
        mSubKeys.clear();
        mMadeBytes.clear();
        mChildren.clear();
        mLeaves.clear();
        mOrder.clear();
        mStates.clear();
    }
};

EditScratch& TheEditScratch() {
    thread_local EditScratch scratch;
    scratch.Clear();
    return scratch;
}

// Whether a raw key's sub-keys are all ordinary ones that end where the key ends; then
// their count and the room their nodes take on a path, as htree::PathBytes counts it.
// The keys the edits join from such keys walk as their parts do.
bool PlainSubKeys(const unsigned char* key, unsigned& count, unsigned& pathBytes) {
    count = pathBytes = 0;
    const unsigned end = 1u + key[0];
    for (unsigned at = 1; at < end; at += 1u + key[at]) {
        if (key[at] == 0 || at + 1u + key[at] > end) return false;
        pathBytes += htree::NodeSize(key + at, 0) + 2;
        ++count;
    }
    return true;
}

// What a put of a leaf value below the node at nodeKey (a full key, the room its path
// takes pathBytes, as htree::PathBytes counts it) takes, as the one-by-one put checks it:
// false for one it would refuse or store apart.
bool LeafFits(const unsigned char* nodeKey, unsigned pathBytes, const HLeafEdit& leaf, uint32_t longest,
              unsigned& size, unsigned char* encoded) {
    if (leaf.mSubKey[0] == 0 || leaf.mLength > longest || leaf.mLength > 0xFFFF) return false;
    if (nodeKey[0] + leaf.mSubKey[0] + 1u > HBAbstractKey::kMaxLength) return false;
    if (htree::NodeSize(leaf.mSubKey, leaf.mLength) + pathBytes > htree::kMaxNodeWithPath) return false;
    size = HPage::EncodeValueNode(encoded, leaf.mSubKey, leaf.mBytes, leaf.mLength);
    return size != 0;
}

// Whether each of n slots has its node within the top used bytes, outside the replaced
// run [from, to), and of a kind the strict parse reads (an ordinary node or a marker,
// never the disk form's last-of-list mark); past tells whether any node lies at or after
// to. A page's every kept slot comes through here: the places are checked first in a
// pass without branches that runs many slots at a time, and only then each node's kind.
QX_CPU_CLONES("avx2")
bool KeptSlotsSoundPlain(const HSlot* run, unsigned n, const unsigned char* nodes, uint16_t top, uint16_t from,
                         uint16_t to, bool& past) {
    static constexpr auto kUnread = [] {
        std::array<unsigned char, 256> table{};
        for (unsigned flag = 0; flag < 256; ++flag)
            table[flag] = (flag & HPage::kKindBits) != 0 && flag != HPage::kBeginMarker && flag != HPage::kEndMarker;
        return table;
    }();
    const uint16_t width = uint16_t(to - from);
    uint16_t bad = 0, after = 0;
    for (unsigned i = 0; i < n; ++i) {
        const uint16_t offset = run[i].mOffset;
        bad |= uint16_t(offset >= top) | uint16_t(uint16_t(offset - from) < width);
        after |= uint16_t(offset >= to);
    }
    past = after != 0;
    if (bad != 0) return false;
    unsigned char unread = 0;
    for (unsigned i = 0; i < n; ++i) unread |= kUnread[nodes[run[i].mOffset]];
    return unread == 0;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QX_KEPT_SLOTS_WIDE 1
// The same eight slots at a time in 256-bit lanes, each node's flag fetched by a gather:
// the plain form's kind check reads the flags one by one, and a page holds a thousand
// nodes. A node's flag is the last of the four bytes that end with it, so that no read
// passes the used bytes (the three bytes before the area are the page's header). A run
// with a place out of bounds goes to the plain form, which answers the same.
__attribute__((target("avx2"))) bool KeptSlotsSoundWide(const HSlot* run, unsigned n, const unsigned char* nodes,
                                                        uint16_t top, uint16_t from, uint16_t to, bool& past) {
    static_assert(sizeof(HSlot) == 4 && offsetof(HSlot, mOffset) == 2);
    const __m256i ones = _mm256_set1_epi32(-1), zero = _mm256_setzero_si256();
    const __m256i tops = _mm256_set1_epi32(top), froms = _mm256_set1_epi32(from), tos = _mm256_set1_epi32(to);
    const __m256i widths = _mm256_set1_epi32(uint16_t(to - from)), low = _mm256_set1_epi32(0xFFFF);
    const __m256i kinds = _mm256_set1_epi32(HPage::kKindBits), begins = _mm256_set1_epi32(HPage::kBeginMarker),
                  ends = _mm256_set1_epi32(HPage::kEndMarker);
    const int* flags = reinterpret_cast<const int*>(nodes - 3);
    __m256i after = zero, unread = zero;
    unsigned i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i offsets = _mm256_srli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(run + i)), 16);
        const __m256i within = _mm256_cmpgt_epi32(tops, offsets);
        const __m256i inRun = _mm256_cmpgt_epi32(widths, _mm256_and_si256(_mm256_sub_epi32(offsets, froms), low));
        if (!_mm256_testc_si256(_mm256_andnot_si256(inRun, within), ones))
            return KeptSlotsSoundPlain(run, n, nodes, top, from, to, past);
        after = _mm256_or_si256(after, _mm256_andnot_si256(_mm256_cmpgt_epi32(tos, offsets), ones));
        const __m256i flag = _mm256_srli_epi32(_mm256_i32gather_epi32(flags, offsets, 1), 24);
        const __m256i read =
            _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_and_si256(flag, kinds), zero),
                            _mm256_or_si256(_mm256_cmpeq_epi32(flag, begins), _mm256_cmpeq_epi32(flag, ends)));
        unread = _mm256_or_si256(unread, _mm256_andnot_si256(read, ones));
    }
    // The last few slots as the plain form checks them.
    bool tailPast = false;
    if (i < n && !KeptSlotsSoundPlain(run + i, n - i, nodes, top, from, to, tailPast))
        return KeptSlotsSoundPlain(run, n, nodes, top, from, to, past);
    past = tailPast || !_mm256_testz_si256(after, after);
    return _mm256_testz_si256(unread, unread);
}

bool HaveLanes() {
    static const bool lanes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return lanes;
}
#endif

bool KeptSlotsSound(const HSlot* run, unsigned n, const unsigned char* nodes, uint16_t top, uint16_t from,
                    uint16_t to, bool& past) {
    // Most of a page's fourteen levels hold no slot on either side of the edit.
    if (n == 0) {
        past = false;
        return true;
    }
#ifdef QX_KEPT_SLOTS_WIDE
    if (n >= 8 && HaveLanes()) return KeptSlotsSoundWide(run, n, nodes, top, from, to, past);
#endif
    return KeptSlotsSoundPlain(run, n, nodes, top, from, to, past);
}

// The edit written in part: the children [first, end) of the edited node at `at` (their
// items collected into items) give way to the stream laid anew (laid, of page or made
// bytes), written where their bytes lay; the nodes after them move as one block, and in
// the slot matrix only the replaced slots are written anew, those after them moved along. Checked before anything changes: the
// replaced children's bytes one run in stream order, every other slot's node outside it
// and within the used bytes, the places of the replaced slots those the matrix gives, the
// new stream parsing strictly at its levels as a whole page's parse would read it, and the
// free bytes those the edits counted. 0, and no change, when a check fails; else 1.
size_t WriteInPart(HPosInfo& pos, const HSlotPos& at, const HSlotPos& firstChild, size_t first, size_t end,
                   const std::vector<Child>& children, const std::vector<Item>& items,
                   const std::vector<Item>& laid, const unsigned char* pageNodes, const unsigned char* made,
                   int free) {
    HPage& page = pos.Page();
    constexpr int kLevels = HPage::kMaxLevels;
    const unsigned level = at.mLevel;
    if (level < 1 || level + 1 > unsigned(kLevels) || page.FreeBytes() > HPage::kNodeAreaSize) return 0;
    const unsigned used = HPage::kNodeAreaSize - page.FreeBytes();

    // Each level's slots, all within the array.
    const HSlot* runs[kLevels + 2] = {};
    unsigned counts[kLevels + 2] = {};
    for (unsigned l = 1; l <= unsigned(kLevels); ++l) {
        unsigned inRun = 0;
        runs[l] = page.mSlots.Run(uint16_t(l), inRun);
        counts[l] = page.mSlots.Count(uint16_t(l));
        if (inRun != counts[l]) return 0;
    }

    // The replaced run of bytes [from, to).
    unsigned from, to;
    size_t oldFirst = 0, oldEnd = 0;
    if (end > first) {
        oldFirst = children[first].mItem;
        oldEnd = children[end - 1].mEnd;
        from = to = items[oldFirst].mOffset;
        for (size_t i = oldFirst; i < oldEnd; ++i) {
            if (items[i].mOffset != to) return 0;
            to += items[i].mLength;
        }
    } else {
        // Nothing replaced: the new stream goes before the child it precedes, or after
        // the used bytes when it follows the last.
        const unsigned index = firstChild.mIndex + unsigned(first);
        from = to = index < counts[firstChild.mLevel] ? runs[firstChild.mLevel][index].mOffset : used;
    }
    if (to > used) return 0;

    // Where the replaced stream starts on each level below the edited node: the slot
    // after the edited node on its own level, the first child's on the next, and each
    // level's first child of that on the ones below.
    unsigned start[kLevels + 2] = {};
    unsigned removed[kLevels + 2] = {};
    unsigned added[kLevels + 2] = {};
    start[level] = at.mIndex + 1u;
    start[level + 1] = firstChild.mIndex + unsigned(first);
    for (unsigned l = level + 1; l < unsigned(kLevels); ++l) {
        const unsigned below = start[l] < counts[l] ? runs[l][start[l]].mFirstChild : counts[l + 1];
        const unsigned floor = start[l] > 0 && start[l] <= counts[l] ? runs[l][start[l] - 1].mFirstChild : 0;
        if (below > counts[l + 1] || below < floor) return 0;
        start[l + 1] = below;
    }
    if (start[level + 1] > counts[level + 1]) return 0;
    for (size_t i = oldFirst; i < oldEnd; ++i) {
        const Item& item = items[i];
        const unsigned l = item.mLevel;
        if (l <= level || l > unsigned(kLevels) || item.mPos.mLevel != l ||
            item.mPos.mIndex != start[l] + removed[l])
            return 0;
        ++removed[l];
    }

    // The new stream packed as a page's node area is (each ordinary node's children bit
    // set when the next node lies one level below it), then read as the strict parse reads
    // it: every node's length its own, the levels those its markers and children bits give.
    unsigned char stream[HPage::kNodeAreaSize];
    unsigned length = 0;
    int lastOrdinary[kLevels + 2];
    for (int& o : lastOrdinary) o = -1;
    for (const Item& item : laid) {
        const unsigned l = item.mLevel;
        if (l <= level || l > unsigned(kLevels) || length + item.mLength > HPage::kNodeAreaSize) return 0;
        unsigned char* node = stream + length;
        HPage::CopyBytes(node, (item.mMade ? made : pageNodes) + item.mOffset, item.mLength);
        if (item.mKind == Item::kOrdinary) {
            node[0] &= static_cast<unsigned char>(~HPage::kHasChildren);
            lastOrdinary[l] = int(length);
        }
        if (l > level + 1) {
            if (lastOrdinary[l - 1] < 0) return 0;
            stream[lastOrdinary[l - 1]] |= HPage::kHasChildren;
        }
        length += item.mLength;
    }
    {
        unsigned depth = level + 1, at2 = 0;
        for (const Item& item : laid) {
            const unsigned char* node = stream + at2;
            const unsigned char flag = node[0];
            if (item.mLevel != depth) return 0;
            if (flag == HPage::kBeginMarker || flag == HPage::kEndMarker) {
                if (item.mKind != (flag == HPage::kBeginMarker ? Item::kBegin : Item::kEnd) || item.mLength != 1)
                    return 0;
                if (flag == HPage::kEndMarker && --depth <= level) return 0;
            } else {
                if ((flag & HPage::kKindBits) != 0 || item.mKind != Item::kOrdinary ||
                    HPage::NodeLength(node, length - at2) != item.mLength)
                    return 0;
                if (flag & HPage::kHasChildren) {
                    if (depth >= unsigned(kLevels)) return 0;
                    ++depth;
                }
            }
            at2 += item.mLength;
        }
        if (depth != level + 1 || at2 != length) return 0;
    }
    const unsigned cut = to - from;
    const unsigned newUsed = used - cut + length;
    if (newUsed > HPage::kNodeAreaSize || free < 0 || newUsed != HPage::kNodeAreaSize - unsigned(free)) return 0;

    // How many new slots each level gets.
    for (const Item& item : laid) ++added[item.mLevel];
    // The slots kept, checked before anything changes: each one's node within the used
    // bytes and outside the replaced run, and of a kind the strict parse reads (an ordinary
    // node or a marker, never the disk form's last-of-list mark), so that the nodes kept
    // are those of a page that parsed. A slot before the replaced stream on its level
    // whose node lies after the run (bytes not in stream order) is noted: its offset moves
    // with the block too.
    const uint16_t top = uint16_t(used), runFrom = uint16_t(from), runTo = uint16_t(to);
    auto check = [&](const HSlot* run, unsigned n, bool& after) {
        return KeptSlotsSound(run, n, pageNodes, top, runFrom, runTo, after);
    };
    unsigned keep[kLevels + 2] = {};
    bool beforeMoves[kLevels + 2] = {};
    uint16_t more[kLevels] = {};
    for (unsigned l = 1; l <= unsigned(kLevels); ++l) {
        // Levels above the edited node's keep every slot; the others up to the replaced
        // stream's, and those after it.
        keep[l] = l < level ? counts[l] : start[l];
        if (keep[l] + removed[l] > counts[l] || counts[l] - removed[l] + added[l] > 0xFFFF) return 0;
        bool afterMoves = false;
        if (!check(runs[l], keep[l], beforeMoves[l]) ||
            !check(runs[l] + keep[l] + removed[l], counts[l] - keep[l] - removed[l], afterMoves))
            return 0;
        if (added[l] > removed[l]) more[l - 1] = uint16_t(added[l] - removed[l]);
    }
    if (!page.mSlots.MakeRoomForAll(more)) return 0;

    unsigned char* nodes = page.mNodes;
    if (to < used) std::memmove(nodes + from + length, nodes + to, used - to);
    if (length) std::memcpy(nodes + from, stream, length);
    if (newUsed < used) std::memset(nodes + newUsed, 0, used - newUsed);
    page.SetFreeBytes(uint16_t(HPage::kNodeAreaSize - newUsed));

    // The matrix changed in place: on each level the replaced slots give way to the new
    // ones, and the slots after them move along, their nodes after the run moved with the
    // block and their first children past the new slots below.
    const uint16_t shift = uint16_t(int(length) - int(cut));
    HSlot* placed[kLevels + 2] = {};
    for (unsigned l = 1; l <= unsigned(kLevels); ++l) {
        if (beforeMoves[l]) {
            unsigned n = 0;
            HSlot* run = page.mSlots.Run(uint16_t(l), n);
            HSlotMatrix::MoveSlots(run, std::min(keep[l], n), runTo, shift, 0);
        }
        const uint16_t lower =
            l >= level && l < unsigned(kLevels) ? uint16_t(int(added[l + 1]) - int(removed[l + 1])) : uint16_t(0);
        placed[l] = page.mSlots.ReplaceMoving(uint16_t(l), keep[l], removed[l], added[l], runTo, shift, lower);
    }
    // The new slots, level by level in stream order: each node's first child the number
    // of nodes one level below before it.
    {
        unsigned put[kLevels + 2] = {}, at2 = 0;
        for (const Item& item : laid) {
            const unsigned l = item.mLevel;
            const unsigned below = l < unsigned(kLevels) ? start[l + 1] + put[l + 1] : 0;
            placed[l][put[l]++] = HSlot{uint16_t(below), uint16_t(from + at2)};
            at2 += item.mLength;
        }
    }
    return 1;
}

}  // namespace

// For the tests' check: the page's slots those of a fresh parse of its bytes: every level's
// slots pointing at the same nodes, and a node with children pointing at the same first
// child (where a childless node's first child points is no part of the page).
bool SlotsAsParsed(const HPage& page) {
    unsigned char copyBytes[HPage::kPageSize];
    std::memcpy(copyBytes, page.Image(), HPage::kPageSize);
    HPage fresh(copyBytes);
    if (!fresh.FromDiskFmt(false)) return false;
    for (uint16_t level = 1; level <= HSlotMatrix::kLevels; ++level) {
        if (fresh.mSlots.Count(level) != page.mSlots.Count(level)) return false;
        for (uint16_t i = 0; i < page.mSlots.Count(level); ++i) {
            const HSlot& a = page.mSlots.GetSlot(level, i);
            const HSlot& b = fresh.mSlots.GetSlot(level, i);
            if (a.mOffset != b.mOffset || (fresh.HasChildren(b) && a.mFirstChild != b.mFirstChild)) return false;
        }
    }
    return true;
}

bool KeptSlotsSoundIn(bool wide, const HSlot* run, unsigned n, const unsigned char* nodes, uint16_t top,
                      uint16_t from, uint16_t to, bool& past) {
#ifdef QX_KEPT_SLOTS_WIDE
    if (wide && HaveLanes()) return KeptSlotsSoundWide(run, n, nodes, top, from, to, past);
#endif
    (void)wide;
    return KeptSlotsSoundPlain(run, n, nodes, top, from, to, past);
}

// EditChildNodes in one of two ways. Whole: the page's nodes collected into one stream and
// the page laid out anew from it. In part (part set): only the edited node's children from
// the first edit's on to the last edit's are collected and laid out anew where their bytes
// lay, the nodes before them kept where they are and those after them moved as one block;
// where the page's layout does not allow it (the children's bytes not one run in stream
// order, a slot past the used bytes), relay is set and nothing changes, for the whole way.
size_t EditChildNodesOn(HPosInfo& pos, const unsigned char* parent, const HNodeEdit* edits, size_t count,
                        bool (*belowBound)(const void* context, const unsigned char* key), const void* context,
                        uint32_t longest, bool part, bool& relay) {
    relay = false;
    HFrame* frame = pos.mFrame;
    if (!frame || !frame->mFile || count == 0 || HPage::sReplaceOnlyByInsert) return 0;
    HPage& page = pos.Page();
    if (page.Level() != 0 || page.FreeBytes() > HPage::kNodeAreaSize) return 0;
    const HBAbstractKey& anchor = pos.Slot().mAnchorKey;

    // The edited node on the page, found from the page's top by its full key.
    unsigned char parentKey[256] = {0};
    if (!AppendKey(parentKey, anchor.Bytes()) || !AppendKey(parentKey, parent)) return 0;
    HSlotPos at(0, 0);
    for (HSubKeys walk(parentKey); const unsigned char* sub = walk.Next();) {
        HSlotPos first, last;
        if (sub[0] == 0 || page.NumChildren(at, first, last) == 0 ||
            !page.FindSubkey(sub, first.mLevel, first.mIndex, static_cast<uint16_t>(last.mIndex + 1), at))
            return 0;
    }
    const uint16_t level = at.mLevel;  // of the edited node; its children one below, their leaves two
    if (level == 0 || level + 2 > HPage::kMaxLevels || !page.HasChildren(page.mSlots.GetSlot(at))) return 0;
    HBKey<255> firstLeaf;
    if (!page.FirstLeaf(firstLeaf)) return 0;

    {
        // Nothing is read unless the first edit lies on the page past its first leaf.
        const unsigned char* sub = edits[0].mSubKey;
        unsigned char below[256], full[256];
        below[0] = full[0] = 0;
        if (sub[0] == 0 || !AppendKey(below, parent) || !AppendSubKey(below, sub) || !AppendKey(full, parentKey) ||
            !AppendSubKey(full, sub) || !belowBound(context, below) ||
            htree::CompareKeyBytes(full, firstLeaf.Bytes()) <= 0)
            return 0;
    }
    // The working vectors are the thread's own, kept from one page edit to the next: a
    // commit edits a few pages, each for one or two entries, and their allocation cost
    // as much as the edits.
    EditScratch& scratch = TheEditScratch();
    std::vector<Item>& items = scratch.mIn.mItems;
    size_t p = 0, regionEnd = 0;
    HSlotPos firstChild, lastChild;
    if (!part) {
        if (!CollectPage(page, HSlotPos(0, 0), items)) return 0;
        while (p < items.size() && !(items[p].mPos == at)) ++p;
        if (p == items.size()) return 0;
        regionEnd = p + 1;
        while (regionEnd < items.size() && items[regionEnd].mLevel > level) ++regionEnd;
    } else if (page.NumChildren(at, firstChild, lastChild) == 0) {
        return 0;
    }

    std::vector<unsigned char>& subKeys = scratch.mSubKeys;
    auto subKeyOf = [&](const Item& item) {
        unsigned char sub[256];
        page.GetSubKey(page.mSlots.GetSlot(item.mPos), sub);
        const uint32_t offset = uint32_t(subKeys.size());
        // A marker's is its length and its code.
        subKeys.insert(subKeys.end(), sub, sub + (sub[0] == 0 ? 2 : sub[0] + 1));
        return offset;
    };
    std::vector<Child>& children = scratch.mChildren;
    if (!part) {
        for (size_t i = p + 1; i < regionEnd; ++i) {
            if (items[i].mLevel != level + 1) continue;
            if (!children.empty()) children.back().mEnd = i;
            children.push_back({i, regionEnd, subKeyOf(items[i])});
        }
    } else {
        // In part the children are their slots, collected as the edits reach them.
        children.resize(size_t(lastChild.mIndex) - firstChild.mIndex + 1, Child{0, 0, 0});
    }
    size_t first = 0;      // in part: the first edit's child, where the stream laid anew starts
    size_t collected = 0;  // and the children collected, first to here
    bool damaged = false;
    auto collect = [&](size_t end) {
        for (; collected < end && !damaged; ++collected) {
            const size_t from = items.size();
            if (!CollectNode(page, HSlotPos(firstChild.mLevel, uint16_t(firstChild.mIndex + collected)), items))
                damaged = true;
            children[collected] = {from, items.size(), 0};
        }
        return !damaged;
    };

    // The edits are checked in the order the one-by-one way makes them, each against the
    // page as the ones before leave it, and written into the new stream as they pass.
    Stream& out = scratch.mOut;
    auto copy = [&](Stream& to, size_t from, size_t end) {
        to.mItems.insert(to.mItems.end(), items.begin() + long(from), items.begin() + long(end));
    };
    // The bytes of the nodes the edits make; an edit not taken drops its own.
    std::vector<unsigned char>& madeBytes = scratch.mMadeBytes;
    auto add = [&](Stream& to, const unsigned char* node, unsigned length, uint16_t nodeLevel, uint8_t kind) {
        to.mItems.push_back({uint32_t(madeBytes.size()), uint16_t(length), nodeLevel, kind, true, HSlotPos()});
        madeBytes.insert(madeBytes.end(), node, node + length);
    };
    // A node among the made bytes already.
    auto kept = [&](Stream& to, uint32_t offset, unsigned length, uint16_t nodeLevel) {
        to.mItems.push_back({offset, uint16_t(length), nodeLevel, Item::kOrdinary, true, HSlotPos()});
    };
    auto marker = [&](Stream& to, uint16_t nodeLevel, bool begin) {
        const unsigned char byte = begin ? HPage::kBeginMarker : HPage::kEndMarker;
        add(to, &byte, 1, nodeLevel, begin ? Item::kBegin : Item::kEnd);
    };
    if (!part) copy(out, 0, p + 1);
    int free = page.FreeBytes();
    size_t siblings = children.size();  // the node's children on the page, markers and all
    unsigned long marks = 0;            // the modification count's rises
    size_t c = 0;                       // the next child not yet passed
    size_t applied = 0;
    const unsigned char* previous = nullptr;
    constexpr int kMergeFree = int(HPosInfo::kMergeFreeBytes);
    if (longest > 0xFFFF) longest = 0xFFFF;
    std::vector<unsigned char>& encodedBytes = scratch.mEncoded;
    if (encodedBytes.size() < 4 + 255 + size_t(longest)) encodedBytes.resize(4 + 255 + size_t(longest));
    unsigned char* const encoded = encodedBytes.data();
    std::vector<Leaf>& leaves = scratch.mLeaves;
    std::vector<size_t>& order = scratch.mOrder;
    Stream& made = scratch.mMade;
    std::vector<LeafState>& states = scratch.mStates;
    // Each edit's child key below the anchor and from the top: the parent's part is the
    // same for all, and so is the room the path to a child takes.
    unsigned char below[256] = {0};
    unsigned char full[256];
    std::memcpy(full, parentKey, parentKey[0] + 1u);
    unsigned anchorSubKeys, anchorPath, parentSubKeys, parentPath;
    if (!AppendKey(below, parent) || !PlainSubKeys(anchor.Bytes(), anchorSubKeys, anchorPath) ||
        !PlainSubKeys(parent, parentSubKeys, parentPath))
        return 0;
    const unsigned pathToChild = anchorPath + parentPath;
    for (; applied < count; ++applied) {
        const HNodeEdit& edit = edits[applied];
        const unsigned char* sub = edit.mSubKey;
        if (sub[0] == 0 || (previous && HPage::CompareSubKeys(previous, sub) >= 0)) break;
        if (parent[0] + sub[0] + 1u > HBAbstractKey::kMaxLength ||
            parentKey[0] + sub[0] + 1u > HBAbstractKey::kMaxLength)
            break;
        std::memcpy(below + 1 + parent[0], sub, sub[0] + 1u);
        below[0] = static_cast<unsigned char>(parent[0] + sub[0] + 1);
        std::memcpy(full + 1 + parentKey[0], sub, sub[0] + 1u);
        full[0] = static_cast<unsigned char>(parentKey[0] + sub[0] + 1);
        // A leaf's path runs through the child too.
        const unsigned pathBytes = pathToChild + htree::NodeSize(sub, 0) + 2;
        // On this page after its first leaf (nothing on its first path or its index entry
        // changes) and before its bound. The sub-keys ascend, so every edit after one past
        // the first leaf is past it too.
        if (!belowBound(context, below) || (applied == 0 && htree::CompareKeyBytes(full, firstLeaf.Bytes()) <= 0))
            break;
        size_t next = c;
        bool found;
        if (!part) {
            while (next < children.size() && HPage::CompareSubKeys(subKeys.data() + children[next].mSubKey, sub) < 0)
                ++next;
            found = next < children.size() && items[children[next].mItem].mKind == Item::kOrdinary &&
                    HPage::CompareSubKeys(subKeys.data() + children[next].mSubKey, sub) == 0;
        } else {
            // The child's place among the slots (an ordinary sub-key never matches a marker),
            // looked for in windows doubling from the last edit's on: most edits of a commit
            // fall on the next few children.
            HSlotPos place;
            const unsigned low = firstChild.mIndex + unsigned(c), high = lastChild.mIndex + 1u;
            unsigned from = low, width = 2;
            for (;;) {
                const unsigned to = high - from > width ? from + width : high;
                found = page.FindSubkey(sub, firstChild.mLevel, uint16_t(from), uint16_t(to), place);
                if (found || place.mIndex < to || to == high) break;
                from = to;
                width *= 2;
            }
            next = size_t(place.mIndex) - firstChild.mIndex;
            if (applied == 0) first = collected = c = next;
            // The children passed and the one found are collected, in order.
            if (!collect(found ? next + 1 : next)) {
                relay = true;
                return 0;
            }
        }
        // A found child's list, when it lies whole on the page from its begin marker to
        // its end marker: the items of its children, and whether any has children itself.
        size_t listFirst = 0, listLast = 0, listCount = 0;
        bool deeper = false;
        if (found) {
            const Child& child = children[next];
            for (size_t i = child.mItem + 1; i < child.mEnd; ++i) {
                if (items[i].mLevel == level + 2) {
                    if (listCount++ == 0) listFirst = i;
                    listLast = i;
                } else if (items[i].mLevel > level + 2) {
                    deeper = true;
                }
            }
        }
        const bool whole = found && listCount >= 2 && items[listFirst].mKind == Item::kBegin &&
                           items[listLast].mKind == Item::kEnd;
        int f = free;
        unsigned long m = 0;
        made.mItems.clear();
        const size_t madeMark = madeBytes.size();
        bool sound = true;
        switch (edit.mKind) {
            case HNodeEdit::kDelete: {
                // Cut whole with its subtree beside its siblings: the cut raises the count,
                // and then the children's step and the node's own, as the two steps would.
                if (!whole || siblings <= 1) {
                    sound = false;
                    break;
                }
                for (size_t i = children[next].mItem; i < children[next].mEnd; ++i) f += items[i].mLength;
                m = 3;
                sound = f <= kMergeFree;
                break;
            }
            case HNodeEdit::kMake: {
                // Built as a value without bytes, then given its child list, then each leaf.
                if (found || parentSubKeys + 1 >= unsigned(HPage::kMaxLevels) ||
                    htree::NodeSize(sub, 0) + pathToChild > htree::kMaxNodeWithPath ||
                    !htree::FullKeyFits(anchor, below, true)) {
                    sound = false;
                    break;
                }
                const unsigned size = HPage::EncodeValueNode(encoded, sub, nullptr, 0);
                if (size == 0 || f < int(size)) {
                    sound = false;
                    break;
                }
                add(made, encoded, size, static_cast<uint16_t>(level + 1), Item::kOrdinary);
                f -= int(size);
                if (f < 2) {
                    sound = false;
                    break;
                }
                f -= 2;
                m = 2;
                marker(made, static_cast<uint16_t>(level + 2), true);
                const unsigned char* before = nullptr;
                for (size_t l = 0; l < edit.mLeafCount && sound; ++l) {
                    const HLeafEdit& leaf = edit.mLeaves[l];
                    unsigned leafSize = 0;
                    if (leaf.mDelete || (before && HPage::CompareSubKeys(before, leaf.mSubKey) >= 0) ||
                        !LeafFits(full, pathBytes, leaf, longest, leafSize, encoded) || f < int(leafSize)) {
                        sound = false;
                        break;
                    }
                    before = leaf.mSubKey;
                    add(made, encoded, leafSize, static_cast<uint16_t>(level + 2), Item::kOrdinary);
                    f -= int(leafSize);
                    ++m;
                }
                marker(made, static_cast<uint16_t>(level + 2), false);
                break;
            }
            case HNodeEdit::kChange: {
                if (!whole || deeper) {
                    sound = false;
                    break;
                }
                leaves.clear();
                for (size_t i = listFirst + 1; i < listLast; ++i) {
                    const Item& item = items[i];
                    const unsigned char* value;
                    unsigned length;
                    if (item.mKind != Item::kOrdinary ||
                        !page.GetValue(page.mSlots.GetSlot(item.mPos), value, length)) {
                        sound = false;
                        break;
                    }
                    leaves.push_back({i, subKeyOf(item), item.mLength, length});
                }
                if (!sound) break;
                // Each leaf edit's place among the leaves, and the leaves as the edits
                // leave them one after another: present or not, and their node's length.
                states.resize(edit.mLeafCount);
                for (size_t l = 0; l < edit.mLeafCount; ++l) {
                    const unsigned char* key = edit.mLeaves[l].mSubKey;
                    const auto it = std::lower_bound(
                        leaves.begin(), leaves.end(), key, [&](const Leaf& a, const unsigned char* k) {
                            return HPage::CompareSubKeys(subKeys.data() + a.mSubKey, k) < 0;
                        });
                    if (it != leaves.end() && HPage::CompareSubKeys(subKeys.data() + it->mSubKey, key) == 0)
                        states[l] = {long(it - leaves.begin()), true, it->mNodeLength, it->mValueLength};
                    else
                        states[l] = {-1, false, 0, 0};
                }
                // Every leaf edited once: the edits in key order, no two alike.
                order.resize(edit.mLeafCount);
                for (size_t l = 0; l < order.size(); ++l) order[l] = l;
                std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                    return HPage::CompareSubKeys(edit.mLeaves[a].mSubKey, edit.mLeaves[b].mSubKey) < 0;
                });
                for (size_t l = 1; l < order.size() && sound; ++l)
                    if (HPage::CompareSubKeys(edit.mLeaves[order[l - 1]].mSubKey, edit.mLeaves[order[l]].mSubKey) ==
                        0)
                        sound = false;
                for (size_t l = 0; l < edit.mLeafCount && sound; ++l) {
                    const HLeafEdit& leaf = edit.mLeaves[l];
                    LeafState& state = states[l];
                    if (leaf.mSubKey[0] == 0) {
                        sound = false;
                        break;
                    }
                    if (leaf.mDelete) {
                        // A leaf beside its list's markers: its bytes go and the count rises.
                        if (!state.mPresent) {
                            sound = false;
                            break;
                        }
                        f += int(state.mNodeLength);
                        state.mPresent = false;
                        ++m;
                        if (f > kMergeFree) sound = false;
                        continue;
                    }
                    unsigned size = 0;
                    if (!LeafFits(full, pathBytes, leaf, longest, size, encoded)) {
                        sound = false;
                        break;
                    }
                    if (!state.mPresent) {
                        if (f < int(size)) {
                            sound = false;
                            break;
                        }
                        f -= int(size);
                        ++m;
                    } else if (state.mValueLength == leaf.mLength) {
                        // Written over in place; an empty value over an empty one is no change.
                        if (leaf.mLength != 0) ++m;
                    } else if (size <= state.mNodeLength) {
                        f += int(state.mNodeLength - size);
                        ++m;
                    } else {
                        if (f < int(size - state.mNodeLength)) {
                            sound = false;
                            break;
                        }
                        f -= int(size - state.mNodeLength);
                        ++m;
                    }
                    state.mPresent = true;
                    state.mNodeLength = size;
                    state.mValueLength = leaf.mLength;
                    // Its node kept as encoded here, for the merge below.
                    state.mMade = uint32_t(madeBytes.size());
                    madeBytes.insert(madeBytes.end(), encoded, encoded + size);
                }
                if (!sound) break;
                // The child's new items: its node and list, the leaves merged with the edits.
                copy(made, children[next].mItem, listFirst + 1);
                size_t e = 0;
                for (size_t l = 0; l <= leaves.size(); ++l) {
                    // Edits of leaves not there before, up to this leaf.
                    while (e < order.size() && states[order[e]].mLeaf < 0 &&
                           (l == leaves.size() || HPage::CompareSubKeys(edit.mLeaves[order[e]].mSubKey,
                                                                        subKeys.data() + leaves[l].mSubKey) < 0)) {
                        if (const LeafState& state = states[order[e]]; state.mPresent)
                            kept(made, state.mMade, state.mNodeLength, static_cast<uint16_t>(level + 2));
                        ++e;
                    }
                    if (l == leaves.size()) break;
                    if (e < order.size() && states[order[e]].mLeaf == long(l)) {
                        if (const LeafState& state = states[order[e]]; state.mPresent)
                            kept(made, state.mMade, state.mNodeLength, static_cast<uint16_t>(level + 2));
                        ++e;
                    } else {
                        copy(made, leaves[l].mItem, leaves[l].mItem + 1);
                    }
                }
                if (e != order.size()) sound = false;
                copy(made, listLast, listLast + 1);
                break;
            }
            default:
                sound = false;
        }
        if (!sound) {
            madeBytes.resize(madeMark);
            break;
        }
        // Accepted: the children passed go over as they are, then the edit's own items.
        for (; c < next; ++c) copy(out, children[c].mItem, children[c].mEnd);
        out.mItems.insert(out.mItems.end(), made.mItems.begin(), made.mItems.end());
        if (edit.mKind == HNodeEdit::kDelete) --siblings;
        if (edit.mKind == HNodeEdit::kMake) ++siblings;
        if (found) ++c;
        free = f;
        marks += m;
        previous = sub;
    }
    if (applied == 0) return 0;
    if (part) {
        bool slotsWereParsed = false;
        if (gNodeEditsCheckSlots.load(std::memory_order_relaxed)) {
            slotsWereParsed = SlotsAsParsed(page);
        }
        // A page lying as its stream keeps so: the children's bytes are replaced by a stream
        // in order where they lay, inside a list the edited node's children bit opens.
        const HPage& view = page;
        const bool wasStream = view.KnownAsStream() && view.HasChildren(view.mSlots.GetSlot(at));
        const size_t done = WriteInPart(pos, at, firstChild, first, c, children, items, out.mItems, page.mNodes,
                                        madeBytes.data(), free);
        if (done == 0) {
            relay = true;
            return 0;
        }
        if (wasStream) page.RenewStreamNote();
        if (slotsWereParsed) {
            if (!SlotsAsParsed(page)) gNodeEditSlotsDiffer.fetch_add(1, std::memory_order_relaxed);
            gNodeEditSlotsCompared.fetch_add(1, std::memory_order_relaxed);
        }
        if (gNodeEditsCheckSlots.load(std::memory_order_relaxed) && view.KnownAsStream()) {
            // Noted as its stream: the stream the full walk writes is the used bytes.
            unsigned char written[HPage::kPageSize];
            if (!view.StreamInPlace(written) ||
                std::memcmp(written + HPage::kHeaderSize, view.mNodes, view.UsedBytes()) != 0)
                gNodeEditSlotsDiffer.fetch_add(1, std::memory_order_relaxed);
            gNodeEditSlotsCompared.fetch_add(1, std::memory_order_relaxed);
        }
        frame->SetDirty(marks);
        pos.Slot().mCurrentPos = HSlotPos();
        gNodeEditsApplied.fetch_add(applied, std::memory_order_relaxed);
        gNodeEditPagesInPart.fetch_add(1, std::memory_order_relaxed);
        return applied;
    }
    for (; c < children.size(); ++c) copy(out, children[c].mItem, children[c].mEnd);
    copy(out, regionEnd, items.size());

    // The page is written aside first: nothing changes unless it parses and holds what the
    // one-by-one way would have left. Every byte of the image is written here (the header's
    // fields below, the node area and its zero tail by the packer), so it starts uncleared.
    unsigned char imageBytes[HPage::kPageSize];
    HPage image(imageBytes);
    image.SetReserved(page.Reserved());
    image.SetPrevPage(page.PrevPage());
    image.SetNextPage(page.NextPage());
    image.SetLevel(0);
    image.SetModCount(page.ModCount());
    if (!WriteNodes(out.mItems, page.mNodes, madeBytes.data(), image) || image.FreeBytes() != free) return 0;
    const bool imageIsStream = image.KnownAsStream();
    std::memcpy(page.mNodes, image.mNodes, HPage::kNodeAreaSize);
    page.SetFreeBytes(image.FreeBytes());
    // The page's parse of these bytes is the image's: the same nodes, free bytes and previous
    // page, and a level that is not the free one. Its slots are taken over, not made again.
    if (page.Level() != HPage::kFreeLevel) {
        page.mSlots.Swap(image.mSlots);
        if (imageIsStream) page.RenewStreamNote();
    } else if (!page.FromDiskFmt(false)) {
        frame->SetDirty();
        HPosInfo::TreeDamaged(frame->mFile, "***EditChildNodes cannot parse page: " + std::to_string(frame->mPageNum));
        pos.Slot().mCurrentPos = HSlotPos();
        return applied;
    }
    frame->SetDirty(marks);
    pos.Slot().mCurrentPos = HSlotPos();
    gNodeEditsApplied.fetch_add(applied, std::memory_order_relaxed);
    return applied;
}

size_t EditChildNodes(HPosInfo& pos, const unsigned char* parent, const HNodeEdit* edits, size_t count,
                      bool (*belowBound)(const void* context, const unsigned char* key), const void* context,
                      uint32_t longest) {
    bool relay = false;
    const size_t applied = EditChildNodesOn(pos, parent, edits, count, belowBound, context, longest,
                                            !gNodeEditsWhole.load(std::memory_order_relaxed), relay);
    if (!relay) return applied;
    return EditChildNodesOn(pos, parent, edits, count, belowBound, context, longest, false, relay);
}

}  // namespace Quarn
