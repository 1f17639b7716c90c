// Splitting a page in two, sharing leading content with the previous page, merging two
// neighbouring pages, and deleting runs of slots with their subtrees.
//
// A page's nodes in preorder are a run of keys; cutting it at a leaf leaves child lists
// open across the cut. Because every page repeats the path of its keys from its top, the
// ancestors whose subtrees straddle a cut are present on both sides: the right-hand copies
// head continued lists (no begin marker), and the lists they continue end on the left
// without an end marker.

#include <algorithm>
#include <cstring>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Cache/HFrame.h"
#include "HBAM/Pages/HDeleteRange.h"
#include "HBAM/Pages/HPage.h"
#include "HBAM/Tree/HPageCut.h"
#include "HBAM/Tree/HPageLayer.h"
#include "HBAM/Tree/HPosInfo.h"

namespace Quarn {

namespace {

constexpr uint16_t kLevels = HPage::kMaxLevels;
// Two neighbours merge only when they hold at most this many bytes together.
constexpr unsigned kMergedMostBytes = 3261;

// Where the next slot copied into a page goes: its parent there and its place.
struct HAppendRec {
    HSlotPos mParent;
    HSlotPos mInsert;
};

bool IsEndMarker(const HPage& page, const HSlotPos& pos) {
    const HSlot& slot = page.mSlots.GetSlot(pos);
    return slot.mOffset < HPage::kNodeAreaSize && page.mNodes[slot.mOffset] == HPage::kEndMarker;
}

// A pinned frame whose slot matrix was built from its bytes (a raw pin has none).
bool Parsed(const HFrame* frame) { return frame && frame->mBuffer && frame->mParsed; }

bool OwnsBuffer(const HPage& page, const HFrame* frame) {
    return Parsed(frame) && page.mNodes == frame->mBuffer.get() + HPage::kHeaderSize;
}

bool UsablePage(const HPage& page) {
    return page.Level() != HPage::kFreeLevel && page.FreeBytes() <= HPage::kNodeAreaSize;
}

// Copies the node of source's slot into dest at rec's place under rec's parent and moves
// the place on. The copy has no children until one is appended under it. False, and no
// change, when dest lacks the bytes or the slot room, or the node is damaged.
bool AppendSlot(HAppendRec& rec, HPage& dest, const HPage& source, const HSlot& slot) {
    const unsigned length = source.GetBufferSize(slot);
    if (length == 0 || !UsablePage(dest) || dest.FreeBytes() < length) return false;
    if (!dest.mSlots.MakeRoom(dest, rec.mInsert, rec.mParent, 1)) return false;
    const unsigned offset = dest.UsedBytes();
    dest.ForgetStream();
    std::memcpy(dest.mNodes + offset, source.mNodes + slot.mOffset, length);
    if ((dest.mNodes[offset] & HPage::kKindBits) == 0)
        dest.mNodes[offset] &= static_cast<unsigned char>(~HPage::kHasChildren);
    dest.SetFreeBytes(static_cast<uint16_t>(dest.FreeBytes() - length));
    dest.mSlots.GetSlot(rec.mInsert) =
        HSlot{dest.mSlots.Count(static_cast<uint16_t>(rec.mInsert.mLevel + 1)), static_cast<uint16_t>(offset)};
    ++rec.mInsert.mIndex;
    return true;
}

// The slot counts and used bytes of a page, to take back what is appended after them.
struct Snapshot {
    explicit Snapshot(const HPage& page) : mUsed(page.UsedBytes()) {
        for (uint16_t level = 1; level <= kLevels; ++level) mCounts[level - 1] = page.mSlots.Count(level);
    }
    uint16_t mCounts[kLevels];
    unsigned mUsed;
};

// Removes what was appended to page since the snapshot: the appended slots are the last of
// their levels and their nodes the last bytes of the area, so nothing else moves. Parents
// that had no children before lose them again.
void TakeBack(HPage& page, const Snapshot& before) {
    for (uint16_t level = kLevels; level >= 1; --level) {
        const uint16_t now = page.mSlots.Count(level);
        const uint16_t was = before.mCounts[level - 1];
        if (now > was)
            page.mSlots.Delete(page, HSlotPos(level, was), HSlotPos(level, static_cast<uint16_t>(now - 1)));
    }
    const unsigned used = page.UsedBytes();
    if (used > before.mUsed) {
        page.ForgetStream();
        std::memset(page.mNodes + before.mUsed, 0, used - before.mUsed);
        page.SetFreeBytes(static_cast<uint16_t>(page.FreeBytes() + (used - before.mUsed)));
    }
}

// The path from level 1 down to pos: path[L] is the ancestor at level L. False when a
// parent cannot be found (a damaged page).
bool PathTo(const HPage& page, const HSlotPos& pos, HSlotPos path[]) {
    path[pos.mLevel] = pos;
    for (uint16_t level = pos.mLevel; level > 1; --level) {
        path[level - 1] = page.FindParent(path[level]);
        if (path[level - 1].mLevel != level - 1) return false;
    }
    return true;
}

HSlotPos FirstLeafPos(const HPage& page) {
    if (page.mSlots.Count(1) == 0) return HSlotPos();
    HSlotPos pos(1, 0), first, last;
    while (page.NumChildren(pos, first, last) > 0) pos = first;
    return pos;
}

HSlotPos LastLeafPos(const HPage& page) {
    const uint16_t count = page.mSlots.Count(1);
    if (count == 0) return HSlotPos();
    HSlotPos pos(1, static_cast<uint16_t>(count - 1)), first, last;
    while (page.NumChildren(pos, first, last) > 0) pos = last;
    return pos;
}

// Moves the owner's pin from one frame to another (both pinned by the caller). False, and
// the pin where it was, when the new one cannot be had.
bool MoveOwnerPin(HPosInfo& owner, HFrame* from, HFrame* to) {
    if (owner.mFrame != from) return true;  // not holding the page: nothing to move
    HBEngine* engine = HBEngine::sEngine;
    HFrame* pinned = engine->PinPage(0, to->mFile, to->mPageNum, 0, to);
    if (!pinned) return false;
    engine->UnpinPage(0, from, false);
    owner.mFrame = pinned;
    return true;
}

// ---- choosing the split point ----

// The walk over the children first .. last of one node (each child's own children are
// looked up once, for the test and the walk below it alike).
bool FindSplitAmong(const HPage& page, const HSlotPos& first, const HSlotPos& last, HSlotPos& split, unsigned& count,
                    unsigned target, const HSlotPos& excluded1, const HSlotPos& excluded2) {
    for (unsigned i = first.mIndex; i <= last.mIndex; ++i) {
        const HSlotPos pos(first.mLevel, static_cast<uint16_t>(i));
        const unsigned length = page.GetBufferSize(page.mSlots.GetSlot(pos));
        HSlotPos f, l;
        if (page.NumChildren(pos, f, l) > 0) {
            count += length;
            if (count >= target && !split.IsNone()) return true;
            if (FindSplitAmong(page, f, l, split, count, target, excluded1, excluded2)) return true;
            continue;
        }
        if (pos == excluded1 || pos == excluded2) continue;
        const unsigned after = count + length;
        if (after > target && !split.IsNone() && target - count < after - target) return true;
        split = pos;
        count = after;
        if (count >= target) return true;
    }
    return false;
}

// Walks the children of start in preorder, adding the bytes of each node passed, and
// keeps as split the leaf after which the count comes nearest the target (an earlier
// leaf wins only when strictly nearer). Excluded leaves are passed over uncounted. True
// once the count has reached the target or the nearest leaf is behind. Ancestors alone
// never end the walk before a leaf is chosen: when the path above the first leaf holds
// more than the target (nodes with values and children), the cut is the first leaf.
bool RecurFindSplitPoint(const HPage& page, const HSlotPos& start, HSlotPos& split, unsigned& count, unsigned target,
                         const HSlotPos& excluded1, const HSlotPos& excluded2) {
    HSlotPos first, last;
    if (page.NumChildren(start, first, last) == 0) return false;
    return FindSplitAmong(page, first, last, split, count, target, excluded1, excluded2);
}

// The bytes of the ordinary nodes that lie at or after pos in preorder: what an insertion
// at pos has behind it on the page. pos may be one past its level's last slot.
unsigned BytesBehind(const HPage& page, const HSlotPos& pos) {
    if (pos.mLevel < 1 || pos.mLevel > kLevels) return page.UsedBytes();
    // Per level, the first slot behind pos: above it, the slot after each ancestor; below
    // it, the first child of the first slot behind pos one level up.
    uint16_t from[kLevels + 1] = {};
    from[pos.mLevel] = std::min(pos.mIndex, page.mSlots.Count(pos.mLevel));
    HSlotPos up = pos;
    for (int level = pos.mLevel - 1; level >= 1; --level) {
        up = page.FindParent(up);
        if (up.mLevel != level) break;  // damaged: the levels above count whole
        from[level] = static_cast<uint16_t>(up.mIndex + 1);
    }
    for (int level = pos.mLevel + 1; level <= kLevels; ++level) {
        const uint16_t above = from[level - 1];
        const uint16_t count = page.mSlots.Count(static_cast<uint16_t>(level));
        from[level] = above < page.mSlots.Count(static_cast<uint16_t>(level - 1))
                          ? std::min(page.mSlots.GetSlot(static_cast<uint16_t>(level - 1), above).mFirstChild, count)
                          : count;
    }
    unsigned bytes = 0;
    for (uint16_t level = 1; level <= kLevels; ++level)
        for (uint16_t i = from[level]; i < page.mSlots.Count(level); ++i) {
            const HSlot& slot = page.mSlots.GetSlot(level, i);
            if (page.IsOrdinary(slot)) bytes += page.GetBufferSize(slot);
        }
    return bytes;
}

// The byte count to cut a page at. Appending (the owner's insertion place has at most a
// sixteenth of the bytes behind it) cuts near three quarters: the left part stays that
// full and is not touched again. An insertion inside the page cuts near the middle, so
// that both parts have room for the inserts that follow around it; a three-quarter cut
// there would leave the right part a quarter full. An in-order writer (inOrder) comes
// back to no place before its insertion: the cut goes there, the left part staying as
// full as it is.
unsigned SplitTarget(const HPage& page, const HSlotPos* insertion, bool inOrder) {
    const unsigned used = page.UsedBytes();
    if (inOrder && insertion) {
        const unsigned behind = BytesBehind(page, *insertion);
        if (behind < used) return used - behind;
    }
    if (insertion && BytesBehind(page, *insertion) > used / 16) return used / 2;
    return used * 3 / 4;
}

// End markers right after the cut stay on the left. A cut that would then leave nothing
// on the right (the end markers run to the page's last leaf) moves back a leaf at a time.
HSlotPos SettleSplitPoint(const HPage& page, HSlotPos chosen, const HSlotPos& lastLeaf, const HSlotPos& excluded) {
    for (unsigned guard = 0; !chosen.IsNone() && guard <= HPage::kNodeAreaSize; ++guard) {
        HSlotPos at = chosen;
        for (HSlotPos next = page.FindNextLeaf(at); !next.IsNone() && IsEndMarker(page, next);
             next = page.FindNextLeaf(at))
            at = next;
        if (at != lastLeaf) return at;
        do
            chosen = page.FindPreviousLeaf(chosen);
        while (!chosen.IsNone() && chosen == excluded);
    }
    return HSlotPos();
}

// ---- copying the two halves ----

using Cut = HPageCut;

// Copies one level of source into the halves as cut says, each slot under the copy of its
// parent: left keeps the indexes, right starts with the straddling copy, if any.
bool CopyLevel(const HPage& source, HPage& left, HPage& right, uint16_t level, const Cut& cut) {
    const uint16_t count = source.mSlots.Count(level);
    const uint16_t up = static_cast<uint16_t>(level - 1);
    const uint16_t leftCount = cut.mLeft[level];
    HAppendRec toLeft{HSlotPos(0, 0), HSlotPos(level, 0)};
    HAppendRec toRight{HSlotPos(0, 0), HSlotPos(level, 0)};
    for (uint16_t i = 0; i < count; ++i) {
        const HSlotPos parent = level == 1 ? HSlotPos(0, 0) : source.FindParent(HSlotPos(level, i));
        if (parent.IsNone()) return false;
        const HSlot& slot = source.mSlots.GetSlot(level, i);
        if (i < leftCount) {
            if (level > 1 && parent.mIndex >= cut.mLeft[up]) return false;
            toLeft.mParent = parent;
            if (!AppendSlot(toLeft, left, source, slot)) return false;
            if (i + 1 == leftCount && cut.mStraddle[level]) {
                toRight.mParent = level == 1 ? HSlotPos(0, 0) : HSlotPos(up, 0);
                if (!AppendSlot(toRight, right, source, slot)) return false;
            }
            continue;
        }
        HSlotPos mapped = parent;
        if (level > 1) {
            // Children of the straddling ancestor go under its copy, the right's first slot.
            const unsigned shift = cut.mStraddle[up] ? 1 : 0;
            if (parent.mIndex + shift < cut.mLeft[up]) return false;
            mapped.mIndex = static_cast<uint16_t>(parent.mIndex + shift - cut.mLeft[up]);
        }
        toRight.mParent = mapped;
        if (!AppendSlot(toRight, right, source, slot)) return false;
    }
    return true;
}

// The levels from the top down to the split leaf: the path nodes and what lies before
// them go left, what lies after them right, and each path node with descendants after
// the cut (its straddle bit) is copied to the right as well.
bool SplitLevelUp(const HPage& source, HPage& left, HPage& right, const HSlotPos& split, Cut& cut) {
    HSlotPos path[kLevels + 1];
    if (!PathTo(source, split, path)) return false;
    for (uint16_t level = split.mLevel; level >= 1; --level) {
        cut.mLeft[level] = static_cast<uint16_t>(path[level].mIndex + 1);
        if (level < split.mLevel) {
            HSlotPos lastChild;
            const bool lastOfParent = source.LastChild(path[level], lastChild) && lastChild == path[level + 1];
            cut.mStraddle[level] = !lastOfParent || cut.mStraddle[level + 1];
        }
    }
    for (uint16_t level = 1; level <= split.mLevel; ++level)
        if (!CopyLevel(source, left, right, level, cut)) return false;
    return true;
}

// The levels below the split leaf: the descendants of what went left go left, the rest
// right, down to the first level without slots.
bool SplitLevelDown(const HPage& source, HPage& left, HPage& right, uint16_t splitLevel, Cut& cut) {
    for (uint16_t level = static_cast<uint16_t>(splitLevel + 1); level <= kLevels; ++level) {
        const uint16_t count = source.mSlots.Count(level);
        if (count == 0) break;
        const uint16_t up = static_cast<uint16_t>(level - 1);
        const uint16_t above = cut.mLeft[up];
        const uint16_t leftCount =
            above < source.mSlots.Count(up) ? source.mSlots.GetSlot(up, above).mFirstChild : count;
        cut.mLeft[level] = leftCount < count ? leftCount : count;
        if (!CopyLevel(source, left, right, level, cut)) return false;
    }
    return true;
}

// ---- merging ----

// Copies the children of source's node at from under dest's node at to. With overlap, a
// first child whose sub-key equals dest's last child there is the same node continued
// from dest: its children join that node's instead of a second copy being made.
bool RecurMergePage(HPage& dest, const HPage& source, const HSlotPos& from, const HSlotPos& to, bool overlap) {
    HSlotPos first, last;
    if (source.NumChildren(from, first, last) == 0) return true;
    const uint16_t level = first.mLevel;
    unsigned char a[256], b[256];
    for (unsigned i = first.mIndex; i <= last.mIndex; ++i) {
        const HSlotPos pos(level, static_cast<uint16_t>(i));
        const HSlot& slot = source.mSlots.GetSlot(pos);
        const uint16_t destCount = dest.mSlots.Count(level);
        if (overlap && i == 0 && destCount > 0) {
            const HSlotPos destLast(level, static_cast<uint16_t>(destCount - 1));
            const HSlot& other = dest.mSlots.GetSlot(destLast);
            if (dest.FindParent(destLast) == to && source.IsOrdinary(slot) && dest.IsOrdinary(other)) {
                source.GetSubKey(slot, a);
                dest.GetSubKey(other, b);
                if (HPage::CompareSubKeys(a, b) == 0) {
                    if (!RecurMergePage(dest, source, pos, destLast, true)) return false;
                    continue;
                }
            }
        }
        HAppendRec rec{to, HSlotPos(level, destCount)};
        if (!AppendSlot(rec, dest, source, slot)) return false;
        if (!RecurMergePage(dest, source, pos, HSlotPos(level, destCount), false)) return false;
    }
    return true;
}

// Whether every level's child lists are what a walk and a search agree on: first-child
// words in order, and the lists of the nodes with children, each not empty, following
// each other without gap or overlap through the whole level below.
bool SoundShape(const HPage& page) {
    for (uint16_t level = 1; level <= kLevels; ++level) {
        const unsigned count = page.mSlots.Count(level);
        if (count == 0) break;
        const unsigned below = level < kLevels ? page.mSlots.Count(static_cast<uint16_t>(level + 1)) : 0;
        unsigned covered = 0;
        for (unsigned j = 0; j < count; ++j) {
            const HSlot& slot = page.mSlots.GetSlot(level, static_cast<uint16_t>(j));
            const unsigned end =
                j + 1 < count ? page.mSlots.GetSlot(level, static_cast<uint16_t>(j + 1)).mFirstChild : below;
            if (j + 1 < count && end < slot.mFirstChild) return false;
            if (!page.HasChildren(slot)) continue;
            if (slot.mFirstChild != covered || end <= covered || end > below) return false;
            covered = end;
        }
        if (covered != below) return false;
    }
    return true;
}

}  // namespace

bool CopyHalvesBySlot(const HPage& source, HPage& left, HPage& right, const HSlotPos& split, HPageCut& cut) {
    return SplitLevelUp(source, left, right, split, cut) && SplitLevelDown(source, left, right, split.mLevel, cut);
}

bool CopyHalvesWhole(const HPage& source, HPage& left, HPage& right, const HSlotPos& split, HPageCut& out) {
    if (split.mLevel < 1 || split.mLevel > kLevels || !UsablePage(left) || !UsablePage(right)) return false;
    for (uint16_t level = 1; level <= kLevels; ++level)
        if (left.mSlots.Count(level) != 0 || right.mSlots.Count(level) != 0) return false;

    // The cut, as the slot-by-slot copy makes it.
    Cut cut;
    HSlotPos path[kLevels + 1];
    if (!PathTo(source, split, path)) return false;
    for (uint16_t level = split.mLevel; level >= 1; --level) {
        cut.mLeft[level] = static_cast<uint16_t>(path[level].mIndex + 1);
        if (level < split.mLevel) {
            HSlotPos lastChild;
            const bool lastOfParent = source.LastChild(path[level], lastChild) && lastChild == path[level + 1];
            cut.mStraddle[level] = !lastOfParent || cut.mStraddle[level + 1];
        }
    }
    uint16_t deepest = split.mLevel;
    for (uint16_t level = static_cast<uint16_t>(split.mLevel + 1); level <= kLevels; ++level) {
        const uint16_t count = source.mSlots.Count(level);
        if (count == 0) break;
        const uint16_t up = static_cast<uint16_t>(level - 1);
        const uint16_t above = cut.mLeft[up];
        const uint16_t leftCount =
            above < source.mSlots.Count(up) ? source.mSlots.GetSlot(up, above).mFirstChild : count;
        cut.mLeft[level] = leftCount < count ? leftCount : count;
        deepest = level;
    }

    // Every level's slots and node lengths, and the shape as SoundShape checks it. In that
    // shape a node has its children bit exactly when its list is not empty, every list
    // goes whole to the half its node goes to (a straddling node's to both copies), and
    // each slot's first-child word counts the slots one level down whose parents lie
    // before it: the halves' nodes are the source's bytes unchanged and their first-child
    // words the source's, less what the right half leaves out. Any other page is left to
    // the slot-by-slot copy.
    const HSlot* runs[kLevels + 2] = {};
    unsigned counts[kLevels + 2] = {};
    unsigned base[kLevels + 2] = {};
    uint16_t lengths[HPage::kNodeAreaSize];  // a node is at least a byte: no page has more
    unsigned total = 0;
    for (uint16_t level = 1; level <= deepest; ++level) {
        unsigned inRun = 0;
        runs[level] = source.mSlots.Run(level, inRun);
        counts[level] = source.mSlots.Count(level);
        if (inRun != counts[level] || total + counts[level] > HPage::kNodeAreaSize) return false;
        base[level] = total;
        if (!source.NodeLengths(runs[level], counts[level], lengths + total)) return false;
        total += counts[level];
    }
    for (uint16_t level = 1; level <= deepest; ++level) {
        const HSlot* run = runs[level];
        const unsigned count = counts[level];
        const unsigned below = level < deepest ? counts[level + 1] : 0;
        unsigned covered = 0;
        for (unsigned j = 0; j < count; ++j) {
            const unsigned end = j + 1 < count ? run[j + 1].mFirstChild : below;
            if (j + 1 < count && end < run[j].mFirstChild) return false;
            if (!source.HasChildren(run[j])) continue;
            if (run[j].mFirstChild != covered || end <= covered || end > below) return false;
            covered = end;
        }
        if (covered != below) return false;
    }

    // Per half and level, the run of source slots copied: [from, to). Left keeps the
    // indexes; right starts with the straddling copy, if any. Each copy's parent must be
    // one of its half's copies one level up.
    unsigned from[2][kLevels + 2] = {};
    unsigned to[2][kLevels + 2] = {};
    unsigned bytes[2] = {};
    for (uint16_t level = 1; level <= deepest; ++level) {
        const unsigned leftCount = cut.mLeft[level];
        from[0][level] = 0;
        to[0][level] = leftCount;
        from[1][level] = cut.mStraddle[level] ? leftCount - 1 : leftCount;
        to[1][level] = counts[level];
        if (level > 1) {
            // The slots below up's slot j whose parents lie before it.
            const unsigned up = level - 1u;
            auto before = [&](unsigned j) {
                return j < counts[up] ? std::min<unsigned>(runs[up][j].mFirstChild, counts[level]) : counts[level];
            };
            if (to[0][level] > 0 && before(to[0][up]) < to[0][level]) return false;
            if (from[1][level] < to[1][level] && before(from[1][up]) > from[1][level]) return false;
        }
        for (int h = 0; h < 2; ++h) {
            const uint16_t* length = lengths + base[level];
            for (unsigned i = from[h][level]; i < to[h][level]; ++i) bytes[h] += length[i];
        }
    }
    HPage* halves[2] = {&left, &right};
    for (int h = 0; h < 2; ++h)
        if (bytes[h] > halves[h]->FreeBytes()) return false;
    HSlot* outRuns[2][kLevels];
    for (int h = 0; h < 2; ++h) {
        uint16_t outCounts[kLevels] = {};
        for (uint16_t level = 1; level <= deepest; ++level)
            outCounts[level - 1] = static_cast<uint16_t>(to[h][level] - from[h][level]);
        if (!halves[h]->mSlots.Assign(outCounts, outRuns[h])) {
            left.mSlots.Clear();
            right.mSlots.Clear();
            return false;
        }
    }

    // The node bytes a level at a time in slot order (as the slot-by-slot copy lays them
    // out), each run of nodes that follow each other in the source copied at once.
    for (int h = 0; h < 2; ++h) {
        HPage& dest = *halves[h];
        unsigned offset = dest.UsedBytes();
        for (uint16_t level = 1; level <= deepest; ++level) {
            const HSlot* run = runs[level];
            const uint16_t* length = lengths + base[level];
            const unsigned lo = from[h][level];
            const unsigned hi = to[h][level];
            HSlot* copy = outRuns[h][level - 1] - lo;
            // First-child words: the source's, within the half's run one level down.
            const unsigned belowFrom = level < deepest ? from[h][level + 1] : 0;
            const unsigned belowTo = level < deepest ? to[h][level + 1] : 0;
            for (unsigned i = lo; i < hi; ++i) {
                const unsigned word = std::min<unsigned>(run[i].mFirstChild, belowTo);
                copy[i].mFirstChild = static_cast<uint16_t>(word > belowFrom ? word - belowFrom : 0);
            }
            for (unsigned i = lo; i < hi;) {
                const unsigned start = run[i].mOffset;
                unsigned n = 0;
                unsigned j = i;
                do {
                    copy[j].mOffset = static_cast<uint16_t>(offset + n);
                    n += length[j];
                    ++j;
                } while (j < hi && run[j].mOffset == start + n);
                dest.ForgetStream();
                std::memcpy(dest.mNodes + offset, source.mNodes + start, n);
                offset += n;
                i = j;
            }
        }
        dest.SetFreeBytes(static_cast<uint16_t>(dest.FreeBytes() - bytes[h]));
    }
    out = cut;
    return true;
}

int HPage::FindOverlapLevel(const HPage& right) const {
    const bool dataPage = Level() == 0;
    unsigned char a[256], b[256];
    int shared = 0;
    for (uint16_t level = 1; level <= kLevels; ++level) {
        const uint16_t count = mSlots.Count(level);
        if (count == 0 || right.mSlots.Count(level) == 0) break;
        const HSlotPos mine(level, static_cast<uint16_t>(count - 1));
        const HSlotPos theirs(level, 0);
        // Below level 1 the nodes must be the children of the shared nodes above.
        if (level > 1) {
            const HSlotPos up(static_cast<uint16_t>(level - 1), static_cast<uint16_t>(mSlots.Count(level - 1) - 1));
            if (FindParent(mine) != up || right.FindParent(theirs) != HSlotPos(static_cast<uint16_t>(level - 1), 0))
                break;
        }
        HSlotPos f, l;
        if (right.NumChildren(theirs, f, l) == 0) break;  // a shared node heads a continued list
        if (dataPage && !right.IsContinuation(theirs)) break;
        GetSubKey(mSlots.GetSlot(mine), a);
        right.GetSubKey(right.mSlots.GetSlot(theirs), b);
        if (!IsOrdinary(mSlots.GetSlot(mine)) || CompareSubKeys(a, b) != 0) break;
        ++shared;
    }
    return shared;
}

HFrame* HPage::SplitPage(HFrame* frame, HPosInfo& owner) {
    HBEngine* engine = HBEngine::sEngine;
    if (!engine || !OwnsBuffer(*this, frame) || !frame->mFile || !UsablePage(*this)) return nullptr;
    HBFile* file = frame->mFile;
    const uint32_t pageNum = frame->mPageNum;
    // The root's sibling words are not links; the root grows a level instead.
    if (pageNum <= 1 || pageNum == kHNoPage) return nullptr;
    HBAMSlot& place = owner.Slot();
    const bool ownerHere = place.mCurrentPage == pageNum && place.mCurrentPos.mLevel >= 1 &&
                           place.mCurrentPos.mLevel <= kMaxLevels;

    // The cut: near three quarters of the bytes in use when appending, else near half of
    // them (the owner's place on a data page is where the insertion goes); never after the
    // last leaf, and in an index page never at the owner's entry.
    const HSlotPos lastLeaf = LastLeafPos(*this);
    if (lastLeaf.IsNone()) return nullptr;
    const HSlotPos excluded = Level() != 0 && ownerHere ? place.mCurrentPos : HSlotPos();
    HSlotPos split;
    unsigned count = 0;
    const unsigned target =
        SplitTarget(*this, Level() == 0 && ownerHere ? &place.mCurrentPos : nullptr, owner.mAppendSplit);
    RecurFindSplitPoint(*this, HSlotPos(0, 0), split, count, target, lastLeaf, excluded);
    split = SettleSplitPoint(*this, split, lastLeaf, excluded);
    if (split.IsNone()) return nullptr;

    // Everything that can fail comes before the first change: the next page (whose back
    // link must follow), a pin of this frame for a caller other than the owner (the frame
    // is freed below), and the two new pages.
    const uint32_t nextNum = NextPage();
    HFrame* next = nullptr;
    if (nextNum != 0 && !(next = engine->PinPage(0, file, nextNum, 0, nullptr))) return nullptr;
    const bool ownerHolds = owner.mFrame == frame;
    HFrame* extra = nullptr;
    if (!ownerHolds) {
        extra = engine->PinPage(0, file, pageNum, 0, frame);
        if (extra != frame) {
            engine->UnpinPage(0, extra, false);
            engine->UnpinPage(0, next, false);
            return nullptr;
        }
    }
    uint32_t leftNum = 0;
    uint32_t rightNum = 0;
    HFrame* leftFrame = engine->GetNewPage(file, leftNum);
    HFrame* rightFrame = leftFrame ? engine->GetNewPage(file, rightNum) : nullptr;
    Cut cut;
    bool copied = rightFrame != nullptr;
    if (copied) {
        HPage& left = PageOf(*leftFrame);
        HPage& right = PageOf(*rightFrame);
        left.SetLevel(Level());
        right.SetLevel(Level());
        copied = CopyHalvesWhole(*this, left, right, split, cut) || CopyHalvesBySlot(*this, left, right, split, cut);
    }
    if (!copied) {
        // Give back what was taken; this page is untouched.
        if (rightFrame) engine->FreePage(rightFrame);
        if (leftFrame) engine->FreePage(leftFrame);
        engine->UnpinPage(0, extra, false);
        engine->UnpinPage(0, next, false);
        return nullptr;
    }

    // The left part takes this page's number (so the parent's entry leads to it) and its
    // place in the chain; the right part follows it.
    HPage& left = PageOf(*leftFrame);
    HPage& right = PageOf(*rightFrame);
    left.SetReserved(Reserved());
    left.SetPrevPage(PrevPage());
    left.SetNextPage(rightNum);
    right.SetPrevPage(pageNum);
    right.SetNextPage(nextNum);
    engine->SwapPages(frame, leftFrame);  // marks both dirty
    rightFrame->SetDirty();
    if (next) {
        next->SetWord(HFrame::kPrevWord, rightNum);
        engine->UnpinPage(0, next, true);
    }

    // The owner follows its entry; its pin on this page goes to the half that holds it.
    bool toRight = false;
    if (ownerHere) {
        HSlotPos& pos = place.mCurrentPos;
        const uint16_t leftCount = left.mSlots.Count(pos.mLevel);
        if (pos.mIndex >= leftCount) {
            toRight = true;
            place.mCurrentPage = rightNum;
            pos.mIndex = static_cast<uint16_t>(pos.mIndex - leftCount + (cut.mStraddle[pos.mLevel] ? 1 : 0));
        }
    }
    if (ownerHolds) {
        owner.mFrame = leftFrame;  // the new page's pin; this frame's goes with FreePage
        if (toRight && !MoveOwnerPin(owner, leftFrame, rightFrame)) {
            place.mCurrentPage = pageNum;  // find the entry again by key
            place.mCurrentPos.mLevel = HSlotPos::kNone;
        }
    } else {
        engine->UnpinPage(0, leftFrame, false);
    }

    // This frame now carries the left part's temporary number: free it (taking the
    // owner's or the extra pin with it). Nothing of this page may be used after.
    SetPrevPage(0);
    SetNextPage(0);
    engine->FreePage(frame);
    return rightFrame;
}

bool ShareLeavesToLeft(HPage& self, HFrame* leftFrame, HFrame* rightFrame, const HSlotPos& pos, HPosInfo& owner,
                       bool byShape) {
    if (!HBEngine::sEngine || !OwnsBuffer(self, rightFrame) || !Parsed(leftFrame) || leftFrame == rightFrame ||
        !UsablePage(self))
        return false;
    HPage& left = PageOf(*leftFrame);
    if (!UsablePage(left) || left.Level() != self.Level()) return false;
    const HSlotPos stop = self.FindPreviousLeaf(pos);
    if (stop.IsNone()) return false;
    const int shared = left.FindOverlapLevel(self);
    const Snapshot before(left);

    // For each level, the index (in this page) of the node last placed in the left page,
    // and how many slots of the level's front are there. The shared levels' first nodes
    // are there from the start, as the left page's last path.
    uint16_t inLeft[kLevels + 1];
    uint16_t placed[kLevels + 1] = {};
    for (uint16_t level = 1; level <= kLevels; ++level) {
        inLeft[level] = level <= shared ? 0 : HSlotPos::kNone;
        placed[level] = level <= shared ? 1 : 0;
    }

    // A leaf at a time, with the ancestors the left page does not have yet. The leaves and
    // their paths come from a walk of the child lists where the page's shape is sound, else
    // from a search for each.
    const bool walk = byShape && SoundShape(self);
    HSlotPos path[kLevels + 1];
    uint16_t ends[kLevels + 1] = {};  // per level, the end of the current path node's siblings
    auto down = [&](HSlotPos p) {
        HSlotPos first, last;
        while (self.NumChildren(p, first, last) > 0) {
            p = first;
            path[p.mLevel] = p;
            ends[p.mLevel] = static_cast<uint16_t>(last.mIndex + 1);
        }
        return p;
    };
    auto next = [&](const HSlotPos& from) {
        if (!walk) return self.FindNextLeaf(from);
        uint16_t level = from.mLevel;
        while (level >= 1 && path[level].mIndex + 1u >= ends[level]) --level;
        if (level < 1) return HSlotPos();
        path[level].mIndex = static_cast<uint16_t>(path[level].mIndex + 1);
        return down(path[level]);
    };
    HSlotPos leaf;
    if (!walk) {
        leaf = FirstLeafPos(self);
    } else if (self.mSlots.Count(1) > 0) {
        path[1] = HSlotPos(1, 0);
        ends[1] = self.mSlots.Count(1);
        leaf = down(path[1]);
    }
    bool moved = false;
    for (; !leaf.IsNone() && leaf != stop; leaf = next(leaf)) {
        if (!walk && !PathTo(self, leaf, path)) break;
        uint16_t from = 1;
        while (from < leaf.mLevel && inLeft[from] == path[from].mIndex) ++from;
        const Snapshot step(left);
        bool fits = true;
        for (uint16_t level = from; level <= leaf.mLevel && fits; ++level) {
            const uint16_t up = static_cast<uint16_t>(level - 1);
            const HSlotPos parent =
                level == 1 ? HSlotPos(0, 0) : HSlotPos(up, static_cast<uint16_t>(left.mSlots.Count(up) - 1));
            HAppendRec rec{parent, HSlotPos(level, left.mSlots.Count(level))};
            fits = (level == 1 || left.mSlots.Count(up) > 0) && AppendSlot(rec, left, self, self.mSlots.GetSlot(path[level]));
        }
        if (!fits) {
            TakeBack(left, step);
            break;
        }
        for (uint16_t level = from; level <= leaf.mLevel; ++level) {
            inLeft[level] = path[level].mIndex;
            placed[level] = static_cast<uint16_t>(path[level].mIndex + 1);
        }
        moved = true;
    }
    if (!moved) return false;

    // What went whole leaves this page; an ancestor of the leaf that stayed is still needed
    // here to head the rest of its children.
    uint16_t counts[kLevels] = {};
    HSlotPos rest[kLevels + 1];
    const bool restKnown = !leaf.IsNone() && PathTo(self, leaf, rest);
    for (uint16_t level = 1; level <= kLevels; ++level) {
        uint16_t n = placed[level];
        if (n > 0 && restKnown && level < leaf.mLevel && inLeft[level] == rest[level].mIndex) --n;
        counts[level - 1] = n;
    }
    self.RemoveFromFront(counts);
    leftFrame->SetDirty();
    rightFrame->SetDirty();

    // The owner follows its entry.
    HBAMSlot& place = owner.Slot();
    HSlotPos& at = place.mCurrentPos;
    if (place.mCurrentPage == rightFrame->mPageNum && at.mLevel >= 1 && at.mLevel <= kLevels) {
        const uint16_t gone = counts[at.mLevel - 1];
        if (at.mIndex >= gone) {
            at.mIndex = static_cast<uint16_t>(at.mIndex - gone);
        } else if (MoveOwnerPin(owner, rightFrame, leftFrame)) {
            place.mCurrentPage = leftFrame->mPageNum;
            at.mIndex = static_cast<uint16_t>(before.mCounts[at.mLevel - 1] + at.mIndex - (at.mLevel <= shared ? 1 : 0));
        } else {
            at.mLevel = HSlotPos::kNone;  // found again by key
        }
    }
    return true;
}

bool HPage::ShareToLeft(HFrame* leftFrame, HFrame* rightFrame, const HSlotPos& pos, HPosInfo& owner) {
    return ShareLeavesToLeft(*this, leftFrame, rightFrame, pos, owner, true);
}

bool HPage::MergePage(HFrame* leftFrame, HFrame* rightFrame, HPosInfo& owner) {
    if (!HBEngine::sEngine || !OwnsBuffer(*this, leftFrame) || !Parsed(rightFrame) || leftFrame == rightFrame ||
        !UsablePage(*this))
        return false;
    const HPage& right = PageOf(*rightFrame);
    if (!UsablePage(right) || right.Level() != Level()) return false;
    if (unsigned(FreeBytes()) + right.FreeBytes() + kMergedMostBytes < 2 * kNodeAreaSize) return false;

    const Snapshot before(*this);
    if (!RecurMergePage(*this, right, HSlotPos(0, 0), HSlotPos(0, 0), true)) {
        TakeBack(*this, before);  // out of slot memory: as it was
        return false;
    }

    HBAMSlot& place = owner.Slot();
    HSlotPos& at = place.mCurrentPos;
    if (place.mCurrentPage == rightFrame->mPageNum && at.mLevel >= 1 && at.mLevel <= kLevels) {
        if (MoveOwnerPin(owner, rightFrame, leftFrame)) {
            place.mCurrentPage = leftFrame->mPageNum;
            at.mIndex = static_cast<uint16_t>(at.mIndex + mSlots.Count(at.mLevel) - right.mSlots.Count(at.mLevel));
        } else {
            at.mLevel = HSlotPos::kNone;
        }
    }
    leftFrame->SetDirty();
    return true;
}

void HPage::DeleteSection(HFrame* frame, const HSlotPos& first, const HSlotPos& last, HPosInfo* owner,
                          uint16_t level) {
    if (first.mLevel != last.mLevel || last.mIndex < first.mIndex) return;
    HDeleteRange range;
    DeleteSection(first, last, range);
    if (range.First(first.mLevel) == HDeleteRange::kNothing) return;  // no such run
    if (owner) owner->AdjustDelNodes(frame, range, level);
    ProcessDelete(range);
    if (frame) frame->SetDirty();
}

}  // namespace Quarn
