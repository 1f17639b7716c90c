#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Pages/HPage.h"
#include "HBAM/Tree/HPageLayer.h"
#include "HBAM/Tree/HPosInfo.h"
#include "HBAM/Tree/HTreeUtil.h"
#include "HBAM/Tree/HSubKeys.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

using namespace htree;

namespace {

using SubKeys = HSubKeys;

constexpr unsigned char kBeginSubKey[2] = {0, 1};
constexpr unsigned char kEndSubKey[2] = {0, 0xFF};
// Steps one Next or Prev may take before the tree counts as damaged.
constexpr unsigned kMaxSteps = 1u << 16;

// Takes a trailing begin marker off a key.
void DropBeginMarker(HBAbstractKey& key) {
    unsigned char* k = key.Bytes();
    unsigned last = 0;
    for (unsigned at = 1; at <= k[0]; at += k[at] == 0 ? 2u : 1u + k[at]) last = at;
    if (last != 0 && last + 1u == k[0] && k[last] == kBeginSubKey[0] && k[last + 1] == kBeginSubKey[1])
        k[0] = static_cast<unsigned char>(k[0] - 2);
}

// Makes key the one-sub-key key of a marker.
void SetMarkerKey(HBAbstractKey& key, const unsigned char* marker) {
    unsigned char* k = key.Bytes();
    k[0] = 2;
    k[1] = marker[0];
    k[2] = marker[1];
}

// Appends a marker sub-key (its zero length and its code) to a key.
bool AppendMarker(HBAbstractKey& key, const unsigned char* marker) {
    unsigned char* k = key.Bytes();
    if (k[0] + 2u > HBAbstractKey::kMaxLength) return false;
    k[1 + k[0]] = marker[0];
    k[2 + k[0]] = marker[1];
    k[0] = static_cast<unsigned char>(k[0] + 2);
    return true;
}

// FindSubkey over the children first..last of one node, for a search that does not know
// yet whether the key lies in this page. A run that starts its level's slots may go on in
// the page before, one that ends them in the page after: the edge slot is looked at
// first, so that a key outside the page (the common case for keys in no order) is told
// in one comparison rather than a bisection of the whole run. The answer is FindSubkey's.
bool FindInPageRun(const HPage& page, const unsigned char* subkey, const HSlotPos& first, const HSlotPos& last,
                   HSlotPos& at) {
    const uint16_t level = first.mLevel;
    uint16_t low = first.mIndex;
    uint16_t high = static_cast<uint16_t>(last.mIndex + 1);
    if (high - low > 2 && high == page.mSlots.Count(level)) {
        const bool hit = page.FindSubkey(subkey, level, last.mIndex, high, at);
        if (hit || at.mIndex == high) return hit;  // on the last slot, or past it
        high = last.mIndex;
    }
    if (high - low > 2 && low == 0) {
        const bool hit = page.FindSubkey(subkey, level, 0, 1, at);
        if (hit || at.mIndex == 0) return hit;  // on the first slot, or before it
        low = 1;
    }
    return page.FindSubkey(subkey, level, low, high, at);
}

bool IsInvalid(const HBAMSlot& slot, const HFrame* frame) {
    return slot.mCurrentPos.IsNone() || !frame || frame->IsFreePage();
}

// The leading bytes of a that b holds as well, at most most: compared eight at a time, as
// paths of a descent are compared with those kept for every level it passes.
unsigned SharedBytes(const unsigned char* a, const unsigned char* b, unsigned most) {
    unsigned at = 0;
    for (; at + 8 <= most; at += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + at, 8);
        std::memcpy(&y, b + at, 8);
        if (x != y) {
            const uint64_t differ = x ^ y;
            const int bit =
                std::endian::native == std::endian::little ? std::countr_zero(differ) : std::countl_zero(differ);
            return at + unsigned(bit) / 8u;
        }
    }
    if (at == most) return at;
    if (most >= 8) {
        // The last eight bytes, overlapping those compared already (all the same there).
        uint64_t x, y;
        std::memcpy(&x, a + most - 8, 8);
        std::memcpy(&y, b + most - 8, 8);
        if (x == y) return most;
        const uint64_t differ = x ^ y;
        const int bit =
            std::endian::native == std::endian::little ? std::countr_zero(differ) : std::countl_zero(differ);
        return most - 8 + unsigned(bit) / 8u;
    }
    while (at < most && a[at] == b[at]) ++at;
    return at;
}

}  // namespace

// The thread's last descent: the first sub-keys of its anchor's path, then of its key (in
// mPath whole, each with its length byte, a marker's two bytes, as a descent walks them in
// an index page), and for each hop the page it passed and the places its walk reached.
struct HPosInfo::DescentMemo {
    static constexpr unsigned kLevels = 8, kDepth = 8;
    struct Level {
        uint32_t mPage = 0;
        uint32_t mModCount = 0;
        unsigned mDepth = 0;
        HSlotPos mAt[kDepth];
    };
    const HBFile* mFile = nullptr;  // none: nothing kept
    uint64_t mChanges = 0;
    unsigned mLevels = 0;  // levels noted by the descent under way
    unsigned mKept = 0;    // levels the last descent left
    unsigned mAnchorSubKeys = 0;
    unsigned mShared = 0;  // sub-keys the descent under way shares with the kept path
    unsigned mSubKeys = 0;
    unsigned char mPath[2 * kDepth * 256];
    unsigned mPathBytes = 0;
    Level mLevel[kLevels];

    // A descent of anchor then key on file: what is kept counts only where the file is the
    // same and nothing of it changed since; the sub-keys shared are counted, the new path kept.
    void Start(const HBFile* file, const unsigned char* anchor, const unsigned char* key) {
        const uint64_t changes = file->GetChangeCount();
        mKept = mFile == file && mChanges == changes ? mLevels : 0;
        mLevels = 0;
        mFile = file;
        mChanges = changes;
        // The path is the anchor's sub-keys then the key's, as the walk takes them (the
        // first kDepth of them): two runs of bytes, each where it lies in its key.
        const unsigned char* const runs[2] = {anchor + 1, key + 1};
        unsigned runBytes[2] = {0, 0};
        unsigned count = 0, anchors = 0;
        for (int part = 0; part < 2; ++part) {
            SubKeys walk(part == 0 ? anchor : key);
            while (const unsigned char* subkey = walk.Next()) {
                if (part == 0) ++anchors;
                if (count == kDepth) continue;
                runBytes[part] += subkey[0] == 0 ? 2u : 1u + subkey[0];
                ++count;
            }
        }
        // The new path written over the kept one from the first sub-key that differs: up
        // to there the bytes are the same, and past it nothing kept is compared again.
        unsigned same = 0;
        if (mKept > 0) {
            same = SharedBytes(mPath, runs[0], std::min(runBytes[0], mPathBytes));
            if (same == runBytes[0])
                same += SharedBytes(mPath + same, runs[1], std::min(runBytes[1], mPathBytes - same));
        }
        unsigned shared = 0, at = 0;
        while (shared < mSubKeys && shared < count && at < same) {
            const unsigned length = mPath[at] == 0 ? 2u : 1u + mPath[at];
            if (at + length > same) break;
            at += length;
            ++shared;
        }
        if (at < runBytes[0]) {
            HPage::CopyBytes(mPath + at, runs[0] + at, runBytes[0] - at);
            HPage::CopyBytes(mPath + runBytes[0], runs[1], runBytes[1]);
        } else {
            HPage::CopyBytes(mPath + at, runs[1] + (at - runBytes[0]), runBytes[0] + runBytes[1] - at);
        }
        mAnchorSubKeys = anchors;
        mShared = shared;
        mPathBytes = runBytes[0] + runBytes[1];
        mSubKeys = count;
    }
};

namespace {
std::atomic<bool> sUseDescentMemo{true};
thread_local HPosInfo::DescentMemo tDescentMemo;

static_assert(HPagePaths::kDepth == HPosInfo::DescentMemo::kDepth);

// Whether what the page kept holds for it as it stands now.
bool PageHolds(const HPagePaths& paths, const HBFile* file, const HPosInfo::DescentMemo& memo, uint32_t modCount) {
    return paths.mFile == file && paths.mChanges == memo.mChanges && paths.mModCount == modCount;
}

// The leading sub-keys the descent's path (in memo) shares with the path the page kept,
// at most as many as the page noted places for.
unsigned SharedWithPage(const HPagePaths& paths, const HPosInfo::DescentMemo& memo) {
    const unsigned same = SharedBytes(paths.mPath, memo.mPath, std::min(paths.mBytes, memo.mPathBytes));
    unsigned shared = 0, at = 0;
    while (shared < paths.mDepth && shared < memo.mSubKeys && at < same) {
        const unsigned length = paths.mPath[at] == 0 ? 2u : 1u + paths.mPath[at];
        if (at + length > same) break;
        at += length;
        ++shared;
    }
    return shared;
}

// Notes with the page the places this descent reached on the first depth sub-keys of
// its path (as many as the page has room for). What the page holds already is kept where
// it shares all but the last of them: on an unchanged page the same places are the same
// nodes, so the same sub-keys, and the prefix that reads of one index share stays noted
// rather than written again for each entry read.
void KeepWithPage(HPagePaths& paths, const HBFile* file, const HPosInfo::DescentMemo& memo, uint32_t modCount,
                  const HSlotPos* at, unsigned depth) {
    if (PageHolds(paths, file, memo, modCount) && paths.mDepth + 1 >= depth) {
        unsigned same = 0;
        while (same < depth && same < paths.mDepth && paths.mAt[same] == at[same]) ++same;
        if (same + 1 >= depth) return;
    }
    unsigned bytes = 0, kept = 0;
    while (kept < depth && kept < memo.mSubKeys && bytes < memo.mPathBytes) {
        const unsigned length = memo.mPath[bytes] == 0 ? 2u : 1u + memo.mPath[bytes];
        if (bytes + length > HPagePaths::kBytes || bytes + length > memo.mPathBytes) break;
        bytes += length;
        ++kept;
    }
    if (kept == 0) return;
    paths.mFile = file;
    paths.mChanges = memo.mChanges;
    paths.mModCount = modCount;
    paths.mDepth = kept;
    paths.mBytes = bytes;
    std::memcpy(paths.mPath, memo.mPath, bytes);
    std::memcpy(paths.mAt, at, sizeof paths.mAt);  // whole: a fixed size, no call
}
}  // namespace

struct HPosInfo::PathRecord {
    HSlotPos* mAt;      // the place after sub-key j at mAt[j - 1]
    unsigned mRoom;     // places mAt holds
    unsigned& mDepth;   // places noted so far
    unsigned mOffset;   // sub-keys walked before this key's
};

bool HPosInfo::PathSearch(const unsigned char* key, bool& exact) { return PathWalk(key, exact, 0, nullptr); }

bool HPosInfo::PathWalk(const unsigned char* key, bool& exact, unsigned skip, PathRecord* record) {
    exact = true;
    if (!mFrame) return false;
    const HPage& page = Page();
    HSlotPos& cur = mSlot->mCurrentPos;
    // The places from the page's top down to cur (path[k] at level k + 1), where they are
    // known: from the top, or resumed where the record noted every place before.
    HSlotPos path[HPage::kMaxLevels];
    unsigned depth = 0;
    if (cur.mLevel != 0 && record && record->mDepth == record->mOffset + skip && record->mDepth == cur.mLevel &&
        record->mDepth <= DescentMemo::kDepth) {
        depth = record->mDepth;
        // The record's places (a descent memo's, room for kDepth) moved whole, a fixed
        // size moved in registers rather than by a call.
        static_assert(DescentMemo::kDepth <= HPage::kMaxLevels);
        std::memcpy(path, record->mAt, sizeof(HSlotPos) * DescentMemo::kDepth);
    }
    SubKeys walk(key);
    for (unsigned i = 0; i < skip; ++i) walk.Next();
    unsigned walked = skip;
    while (const unsigned char* subkey = walk.Next()) {
        ++walked;
        HSlotPos first, last;
        const int children = page.NumChildren(cur, first, last);
        if (exact) {
            if (children == 0) {
                exact = false;
                return false;
            }
            HSlotPos at;
            if (page.FindSubkey(subkey, first.mLevel, first.mIndex, static_cast<uint16_t>(last.mIndex + 1), at)) {
                cur = at;
                if (depth + 1u == cur.mLevel && depth < HPage::kMaxLevels) path[depth++] = cur;
            } else {
                exact = false;
                if (at.mIndex > last.mIndex) {
                    cur = DownLast(page, last);
                } else if (at.mIndex > first.mIndex) {
                    // The leaf before a child that is not the first: the end of the sibling
                    // before it, as FindPreviousLeaf finds it without looking for the parent.
                    cur = DownLast(page, HSlotPos(at.mLevel, static_cast<uint16_t>(at.mIndex - 1)));
                } else {
                    const HSlotPos before = depth == cur.mLevel ? page.FindPreviousLeafOnPath(at, path, depth)
                                                                : page.FindPreviousLeaf(at);
                    cur = before.IsNone() ? DownFirst(page, at) : before;
                }
            }
        } else {
            if (children == 0) return false;
            cur = last;
        }
        if (HasValue(page, cur)) return true;
        // A place the walk reached on every sub-key so far: the same sub-keys lead there
        // while the page stays as it is.
        if (record && exact) {
            const unsigned j = record->mOffset + walked;
            if (record->mDepth + 1 == j && j <= record->mRoom) {
                record->mAt[j - 1] = cur;
                record->mDepth = j;
            }
        }
    }
    return false;
}

bool HPosInfo::DescendLevel(const unsigned char* key, Bound* bound, DescentMemo* memo, unsigned hop, Edge* edge) {
    if (!mFrame) return false;
    HBAMSlot& s = *mSlot;
    const HPage& page = Page();
    const uint16_t level = page.Level();
    s.mCurrentPos = HSlotPos(0, 0);
    bool exact = true;
    bool found = false;
    if (memo && hop < DescentMemo::kLevels) {
        // The walk taken up after the sub-keys this path shares with the last one, where
        // the last descent passed this page on this hop; its places noted for the next.
        DescentMemo::Level& kept = memo->mLevel[hop];
        unsigned resume = 0;
        const uint32_t count = mFrame->GetModCount();
        if (hop < memo->mKept && kept.mPage == s.mCurrentPage && kept.mModCount == count)
            resume = std::min(memo->mShared, kept.mDepth);
        // Else where the last read through this page on any key left its places.
        HPagePaths& paths = static_cast<HPageState&>(*mFrame->mState).mPaths;
        unsigned fromPage = 0;  // places taken from the page
        if (PageHolds(paths, s.mFile, *memo, count) && paths.mDepth > resume) {
            const unsigned shared = SharedWithPage(paths, *memo);
            if (shared > resume) {
                for (unsigned i = 0; i < shared; ++i) kept.mAt[i] = paths.mAt[i];
                resume = fromPage = shared;
            }
        }
        kept.mPage = s.mCurrentPage;
        kept.mModCount = count;
        kept.mDepth = resume;
        memo->mLevels = hop + 1;
        if (resume > 0) s.mCurrentPos = kept.mAt[resume - 1];
        const unsigned anchor = memo->mAnchorSubKeys;
        PathRecord record{kept.mAt, DescentMemo::kDepth, kept.mDepth, 0};
        if (resume <= anchor) {
            found = PathWalk(s.mAnchorKey.Bytes(), exact, resume, &record);
            if (!mFrame) return false;
            // After a miss in the anchor's path the key's walk starts from another place.
            if (!exact) record.mRoom = 0;
            record.mOffset = anchor;
            if (!found) found = PathWalk(key, exact, 0, &record);
        } else {
            record.mOffset = anchor;
            found = PathWalk(key, exact, resume - anchor, &record);
        }
        // Places all but the last of which came from the page are what it holds already.
        if (fromPage == 0 || kept.mDepth > fromPage + 1)
            KeepWithPage(paths, s.mFile, *memo, count, kept.mAt, kept.mDepth);
    } else {
        found = PathSearch(s.mAnchorKey.Bytes(), exact);
        if (!mFrame) return false;
        if (!found) found = PathSearch(key, exact);
    }
    HSlotPos& cur = s.mCurrentPos;
    if (!found) {
        if (exact) {
            HSlotPos first, last;
            // Index pages spell the begin marker as an ordinary node's sub-key.
            unsigned char subkey[256];
            const bool children = page.NumChildren(cur, first, last) > 0;
            if (children) page.GetSubKey(page.mSlots.GetSlot(first), subkey);
            if (children && subkey[0] == 0 && subkey[1] == 1) {
                cur = first;
            } else {
                // The places above cur, where this descent noted them on the way down.
                const DescentMemo::Level* noted = memo && hop < DescentMemo::kLevels ? &memo->mLevel[hop] : nullptr;
                const bool known = noted && cur.mLevel >= 1 && noted->mDepth >= cur.mLevel &&
                                   noted->mAt[cur.mLevel - 1] == cur;
                const HSlotPos before = cur.mLevel < 1 ? HSlotPos()
                                        : known    ? page.FindPreviousLeafOnPath(cur, noted->mAt, cur.mLevel - 1u)
                                                   : page.FindPreviousLeaf(cur);
                cur = before.IsNone() ? DownFirst(page, cur) : before;
            }
        } else {
            cur = DownLast(page, cur);
        }
    }
    if (edge) {
        // The walk reached the entry at or before the key, with slots of the page on either
        // side of it on its level: the page's first key lies below the key and a later entry
        // above it, so a descent from the root passes this page and takes the same entry here.
        const unsigned count = found ? page.mSlots.Count(cur.mLevel) : 0u;
        *edge = !found || cur.mIndex == 0 ? Edge::kOther
                : cur.mIndex + 1u < count  ? Edge::kInside
                                           : Edge::kPast;
        if (*edge != Edge::kInside) return true;
    }
    const uint32_t child = EntryPage(page, cur);
    const uint32_t from = s.mCurrentPage;
    if (bound && child != 0) {
        // The next entry of this index page: keys from it on go to another child.
        HSlotPos next = page.FindNextLeaf(cur);
        for (unsigned guard = 0; !next.IsNone() && !HasValue(page, next) && guard <= HPage::kNodeAreaSize; ++guard)
            next = page.FindNextLeaf(next);
        if (!next.IsNone()) {
            HBKey<255> entry;
            if (!HasValue(page, next) || !page.FullPath(next, entry)) {
                bound->mOpen = false;
                bound->mKey.Bytes()[0] = 0;
            } else {
                // An entry naming a node's begin marker stands for the node, which begins
                // the next child: the node's own key, less than its marker's, lies there.
                DropBeginMarker(entry);
                if (bound->mOpen || CompareKeys(entry, bound->mKey) < 0) {
                    bound->mOpen = false;
                    bound->mKey = entry;
                }
            }
        }
    }
    if (child == 0 || child == from || child == 1 || level == 0 || level == kHFreePageLevel) {
        TreeDamaged(s.mFile, "***Bad index entry, page: " + std::to_string(from) + ", child: " + std::to_string(child));
        Unpin();
        return false;
    }
    s.mCurrentPage = child;
    if (!MovePin(child)) return false;
    if (Page().Level() != level - 1) {
        TreeDamaged(s.mFile, "***Bad index level, page: " + std::to_string(child) + ", level: " +
                                 std::to_string(Page().Level()) + ", above: " + std::to_string(level));
        Unpin();
        return false;
    }
    s.mCurrentPos = HSlotPos(0, 0);
    return true;
}

void HPosInfo::UseDescentMemo(bool use) { sUseDescentMemo.store(use, std::memory_order_relaxed); }

bool HPosInfo::GotoViaIndex(const unsigned char* key, Bound* bound) {
    if (HBAbstractKey::IsValid(key)) return GotoViaIndexChecked(key, bound);
    mSlot->mAnchorPos.mLevel = HSlotPos::kNone;
    mSlot->mCurrentPos.mLevel = HSlotPos::kNone;
    return false;
}

bool HPosInfo::GotoViaIndexChecked(const unsigned char* key, Bound* bound) {
    HBAMSlot& s = *mSlot;
    DescentMemo* memo = nullptr;
    auto fail = [&]() {
        s.mAnchorPos.mLevel = HSlotPos::kNone;
        s.mCurrentPos.mLevel = HSlotPos::kNone;
        if (memo) memo->mFile = nullptr;
        mKeptPath.mFile = nullptr;
        return false;
    };
    if (!s.mAnchorKey.IsValid()) return fail();
    if (mReadsOnly && s.mFile && sUseDescentMemo.load(std::memory_order_relaxed)) {
        // Read under the storage lock, under which every change of a page raises it.
        memo = &tDescentMemo;
        memo->Start(s.mFile, s.mAnchorKey.Bytes(), key);
    }
    unsigned hops = 0;
    KeptPath& kept = mKeptPath;
    const bool keeps = mKeepPath && mReadsOnly && !bound && s.mFile;
    if (keeps && kept.mFile == s.mFile && kept.mChanges == s.mFile->GetChangeCount()) {
        // The tree is as the last descent found it: its pages from the lowest index page up,
        // each tried where the key lies inside it, the root left to the descent below.
        for (unsigned hop = std::min(kept.mHops, KeptPath::kHops); hop-- > 1 && hops == 0;) {
            s.mCurrentPage = kept.mPage[hop];
            if (!MovePin(kept.mPage[hop])) return fail();
            if (Page().Level() != kept.mLevel[hop] || Page().Level() == 0 || Page().Level() == HPage::kFreeLevel)
                break;
            s.mCurrentPos = HSlotPos(0, 0);
            s.mState = HBAMSlot::kOnKey;
            Edge edge = Edge::kOther;
            if (!DescendLevel(key, nullptr, memo, hop, &edge)) return fail();
            if (edge == Edge::kPast) {
                // Keys read one after another mostly rise: past the page's last entry, the
                // page after it on the level is tried, under the same check. Its link back
                // to the kept page and its level are checked first; the tree is as the last
                // descent found it, so the link is the page's own. A link that leads nowhere
                // (a damaged file) leaves the key to the descent from above.
                const uint32_t page = kept.mPage[hop], next = Page().NextPage();
                if (next == 0 || next == 1 || next == page) continue;
                s.mCurrentPage = next;
                if (!MovePin(next, kPinFreeOK | kPinPastEnd)) continue;
                if (Page().Level() != kept.mLevel[hop] || Page().PrevPage() != page) continue;
                s.mCurrentPos = HSlotPos(0, 0);
                s.mState = HBAMSlot::kOnKey;
                if (!DescendLevel(key, nullptr, memo, hop, &edge)) return fail();
                if (edge != Edge::kInside) continue;
                kept.mPage[hop] = next;
            } else if (edge != Edge::kInside) {
                continue;
            }
            hops = hop + 1;
            // The hops above were not walked: what the memo holds of them is another path's.
            if (memo)
                for (unsigned above = 0; above < hop && above < DescentMemo::kLevels; ++above)
                    memo->mLevel[above].mPage = 0;
        }
    }
    if (hops == 0) {
        s.mCurrentPage = 1;
        if (!MovePin(1)) return fail();
    }
    s.mCurrentPage = mFrame->mPageNum;
    s.mCurrentPos = HSlotPos(0, 0);
    s.mState = HBAMSlot::kOnKey;
    for (; Page().Level() != 0; ++hops) {
        if (hops >= kMaxDescent || Page().Level() == HPage::kFreeLevel) {
            TreeDamaged(s.mFile, "***Index too deep, page: " + std::to_string(s.mCurrentPage));
            Unpin();
            return fail();
        }
        if (keeps && hops < KeptPath::kHops) {
            kept.mPage[hops] = s.mCurrentPage;
            kept.mLevel[hops] = Page().Level();
        }
        if (!DescendLevel(key, bound, memo, hops)) return fail();
    }
    if (keeps) {
        kept.mFile = s.mFile;
        kept.mChanges = s.mFile->GetChangeCount();
        kept.mHops = hops;
    }
    const HPage& page = Page();
    // With a memo, the anchor's place is where the page noted it for a read below the same
    // anchor; else walked, and its places noted with the page.
    HPagePaths* paths = memo ? &static_cast<HPageState&>(*mFrame->mState).mPaths : nullptr;
    const unsigned anchors = memo ? memo->mAnchorSubKeys : 0;
    const uint32_t count = mFrame->GetModCount();
    if (paths && anchors > 0 && anchors <= HPagePaths::kDepth && PageHolds(*paths, s.mFile, *memo, count) &&
        SharedWithPage(*paths, *memo) >= anchors) {
        s.mCurrentPos = paths->mAt[anchors - 1];
    } else {
        HSlotPos noted[HPagePaths::kDepth];
        unsigned depth = 0;
        SubKeys walk(s.mAnchorKey.Bytes());
        while (const unsigned char* subkey = walk.Next()) {
            HSlotPos first, last, at;
            if (page.NumChildren(s.mCurrentPos, first, last) == 0 ||
                !page.FindSubkey(subkey, first.mLevel, first.mIndex, static_cast<uint16_t>(last.mIndex + 1), at))
                return fail();
            s.mCurrentPos = at;
            if (depth < HPagePaths::kDepth) noted[depth++] = at;
        }
        if (paths && depth > 0) KeepWithPage(*paths, s.mFile, *memo, count, noted, depth);
    }
    s.mAnchorPage = s.mCurrentPage;
    s.mAnchorPos = s.mCurrentPos;
    mDescentMemo = memo;
    return true;
}

bool HPosInfo::SetPath(const unsigned char* keyBytes, BlobProxy& value, unsigned short length, unsigned short mode) {
    HBAMSlot& s = *mSlot;
    if (!s.mFile || s.mAnchorPos.IsNone() || !HBAbstractKey::IsValid(keyBytes)) {
        s.mCurrentPos.mLevel = HSlotPos::kNone;
        return false;
    }
    // The key may be the slot's own current key, which the walk rewrites.
    HBKey<255> key;
    key = keyBytes;
    const unsigned char* k = key.Bytes();

    // Place the anchor in the current page.
    bool belongs = (mode & kInPage) != 0;
    bool placed = false;
    // After a run of searches that left the slot's page, the page is not tried: the
    // descent below finds the key wherever it lies.
    // The page need not be pinned for that.
    const uint32_t skipped = mPageMisses >= kPageMissesToSkip && !belongs ? uint32_t(s.mCurrentPage) : 0u;
    const uint8_t misses = mPageMisses;
    if (mFrame && !mFrame->IsFreePage() && Page().Level() == 0 && skipped == 0) {
        const HPage& page = Page();
        if (s.mCurrentPos.IsNone()) {
            HSlotPos cur(0, 0);
            bool walked = true;
            SubKeys walk(s.mAnchorKey.Bytes());
            while (const unsigned char* subkey = walk.Next()) {
                HSlotPos first, last, at;
                if (page.NumChildren(cur, first, last) == 0 ||
                    !page.FindSubkey(subkey, first.mLevel, first.mIndex, static_cast<uint16_t>(last.mIndex + 1), at)) {
                    walked = false;
                    break;
                }
                cur = at;
                if (at.mIndex != 0 && at.mIndex + 1u < page.mSlots.Count(at.mLevel)) belongs = true;
            }
            if (walked) {
                s.mCurrentPos = cur;
                placed = true;
            }
        } else {
            HSlotPos cur = s.mCurrentPos;
            // The current entry is mostly a child of the anchor, whose saved place is then
            // checked in one look rather than the parent searched for.
            if (cur.mLevel == s.mAnchorPos.mLevel + 1u && page.IsParentOf(s.mAnchorPos, cur))
                cur = s.mAnchorPos;
            while (!cur.IsNone() && cur.mLevel > s.mAnchorPos.mLevel) cur = page.FindParent(cur);
            if (!cur.IsNone() && cur.mLevel == s.mAnchorPos.mLevel) {
                if (cur.mLevel >= 1 && cur.mIndex != 0 && cur.mIndex + 1u < page.mSlots.Count(cur.mLevel)) belongs = true;
                s.mCurrentPos = cur;
                placed = true;
            }
        }
    }
    if (placed) mPageMisses = 0;  // counted again below when the key lies elsewhere
    // A read that has just descended from the top of the tree to the top of the data page
    // takes up the walk where the page noted the places of the path's first sub-keys, and
    // notes its own there.
    const DescentMemo* memo = nullptr;
    if (!placed) {
        mDescentMemo = nullptr;
        if (!GotoViaIndexChecked(k)) return false;
        belongs = true;
        if (skipped != 0 && s.mCurrentPage == skipped) mPageMisses = 0;
        if (mDescentMemo && mDescentMemo->mAnchorSubKeys == 0 && !(mode & kCreate) && s.mCurrentPos == HSlotPos(0, 0))
            memo = mDescentMemo;
    }
    s.mAnchorPage = s.mCurrentPage;
    s.mAnchorPos = s.mCurrentPos;
    HPagePaths* paths = memo ? &static_cast<HPageState&>(*mFrame->mState).mPaths : nullptr;
    const uint32_t modCount = paths ? mFrame->GetModCount() : 0;
    HSlotPos noted[HPagePaths::kDepth];
    unsigned depth = 0, fromPage = 0;
    auto keep = [&] {
        if (paths && depth > 0 && (fromPage == 0 || depth > fromPage + 1))
            KeepWithPage(*paths, s.mFile, *memo, modCount, noted, depth);
    };

    // Walk the key's sub-keys from the anchor.
    for (;;) {
        const HPage* page = &Page();
        HSlotPos cur = s.mAnchorPos;
        SubKeys walk(k);
        if (paths && PageHolds(*paths, s.mFile, *memo, modCount)) {
            depth = fromPage = SharedWithPage(*paths, *memo);
            for (unsigned i = 0; i < depth; ++i) {
                noted[i] = paths->mAt[i];
                walk.Next();
            }
            if (depth > 0) cur = noted[depth - 1];
        }
        bool restarted = false;
        while (const unsigned char* subkey = walk.Next()) {
            HSlotPos first, last, at;
            const bool hasChildren = page->NumChildren(cur, first, last) > 0;
            bool found = false;
            if (hasChildren) {
                found = !belongs ? FindInPageRun(*page, subkey, first, last, at)
                                 : page->FindSubkey(subkey, first.mLevel, first.mIndex,
                                                    static_cast<uint16_t>(last.mIndex + 1), at);
                if (!belongs) {
                    const unsigned count = page->mSlots.Count(at.mLevel);
                    // Between two slots of this page, or a miss just before its last slot: the
                    // key lies here. Before the first slot it may lie in the previous page.
                    if (at.mIndex != 0 && (at.mIndex + 1u < count || (!found && at.mIndex + 1u == count))) belongs = true;
                }
            }
            if (found) {
                cur = at;
                if (paths && depth < HPagePaths::kDepth) noted[depth++] = at;
                continue;
            }
            keep();
            // A miss, perhaps only because the key lies in another page.
            if (!belongs) {
                const uint32_t page0 = s.mCurrentPage;
                const HSlotPos anchor0 = s.mAnchorPos;
                if (!GotoViaIndexChecked(k)) return false;
                belongs = true;
                if (s.mCurrentPage != page0 || !(s.mAnchorPos == anchor0)) {
                    if (s.mCurrentPage != page0) mPageMisses = static_cast<uint8_t>(std::min<unsigned>(misses + 1u, kPageMissesToSkip));
                    restarted = true;
                    break;
                }
                page = &Page();  // the same page, perhaps in another frame
            }
            if (mode & kCreate) {
                const HSlotPos place = hasChildren ? at : HSlotPos();
                const bool created = BuildPath(k, subkey, cur, place, value, length);
                if (s.mCurrentPos.IsNone()) return false;
                s.mState = HBAMSlot::kOnKey;
                s.mCurrentKey = key;
                return created;
            }
            if (!hasChildren) {
                // Below a node without children: the node itself comes just before the key.
                s.mCurrentPos = cur;
                s.mState = HBAMSlot::kBeforeKey;
            } else {
                s.mCurrentPos = at;
                s.mState = HBAMSlot::kAfterKey;
                const uint16_t count = page->mSlots.Count(at.mLevel);
                if ((mode & kClamp) && at.mIndex >= count && count > 0) {
                    s.mCurrentPos.mIndex = static_cast<uint16_t>(count - 1);
                    s.mState = HBAMSlot::kBeforeKey;
                }
            }
            if ((mode & kDropMiss) || !page->RelativePath(s.mAnchorPos, s.mCurrentPos, s.mCurrentKey))
                s.mCurrentKey.Bytes()[0] = 0;
            return false;
        }
        if (restarted) continue;
        keep();
        s.mCurrentPos = cur;
        s.mState = HBAMSlot::kOnKey;
        s.mCurrentKey = key;
        return !(mode & kCreate);  // create mode: nothing was built
    }
}

bool HPosInfo::SetCurrent(const unsigned char* key, bool clamp) {
    NullBlobProxy none;
    return SetPath(key, none, 0, clamp ? kClamp : 0);
}

bool HPosInfo::GetCurrentData(BlobProxy& out) {
    const HBAMSlot& s = *mSlot;
    if (s.mCurrentPos.IsNone() || !mFrame) return false;
    const HPage& page = Page();
    if (!HasValue(page, s.mCurrentPos)) return false;
    const unsigned char* value;
    unsigned length;
    if (!page.GetValue(page.mSlots.GetSlot(s.mCurrentPos), value, length)) return false;
    return out.Write(value, length);
}

namespace {

// Finds the current key again when the place was lost; keeps the search state.
bool Revalidate(HPosInfo& pos) {
    HBAMSlot& s = pos.Slot();
    if (!IsInvalid(s, pos.mFrame)) return true;
    const uint32_t state = s.mState;
    HBKey<255> key;
    key = s.mCurrentKey;
    if (pos.SetCurrent(key.Bytes(), true)) s.mState = state;
    return !IsInvalid(s, pos.mFrame);
}

// A step reached an entry whose sub-key makes no key: the page is damaged.
bool DamagedEntry(HPosInfo& pos) {
    const HBAMSlot& s = pos.Slot();
    HPosInfo::TreeDamaged(s.mFile, "***Sub-key too long, page: " + std::to_string(s.mCurrentPage));
    return false;
}

// The sub-key of the node at pos into out (count byte first); false for a slot without a
// node.
bool NodeSubKey(const HPage& page, const HSlotPos& pos, unsigned char* out) {
    if (!ValidPos(page, pos)) return false;
    const HSlot& slot = page.mSlots.GetSlot(pos);
    if (slot.mOffset >= HPage::kNodeAreaSize) return false;
    page.GetSubKey(slot, out);
    return true;
}

// The file's last page as the root says it (checked against the file's length when the
// file was opened, and raised by every new page since); no bound when the root cannot be
// had.
uint32_t LastPageOf(HBFile* file) {
    HFrame* root = HBEngine::sEngine ? HBEngine::sEngine->PinPage(0, file, 1, kPinRaw, nullptr) : nullptr;
    if (!root) return 0xFFFFFFFFu;
    const uint32_t last = root->GetWord(HFrame::kNextWord);
    HBEngine::sEngine->UnpinPage(0, root, false);
    return last;
}

// Guards one step of a walk along the entries below an anchor. A step follows a sibling
// link only to another page the file holds, and ends on an entry after (Next) or before
// (Prev) the one it left: entries are sorted, so a walk of any length over a damaged
// chain (a page that links to itself, siblings that link in a circle) visits no entry
// twice and ends with the file closed as damaged.
class StepGuard {
public:
    StepGuard(HPosInfo& pos, bool forward) : mPos(pos), mForward(forward) {
        const HBAMSlot& s = pos.Slot();
        const uint32_t stay = forward ? HBAMSlot::kAfterKey : HBAMSlot::kBeforeKey;
        mHaveLeft = s.mState != stay && NodeSubKey(pos.Page(), s.mCurrentPos, mLeft);
    }

    // Before the walk follows link from the current page to the next (previous) one.
    bool Link(uint32_t link) {
        const uint32_t from = mPos.mFrame->mPageNum;
        if (link == 1 || link == from || link > LastPageOf(mPos.File()))
            return Damaged("***Bad " + std::string(mForward ? "next" : "prev") + " link, page: " +
                           std::to_string(from) + ", link: " + std::to_string(link));
        return true;
    }
    // The entry the step ends on, whose sub-key is reached, lies beyond the one it left.
    bool Beyond(const unsigned char* reached) {
        if (!mHaveLeft) return true;
        const int order = HPage::CompareSubKeys(reached, mLeft);
        if (mForward ? order > 0 : order < 0) return true;
        return Damaged("***Entries out of order, page: " + std::to_string(mPos.Slot().mCurrentPage));
    }

private:
    bool Damaged(const std::string& line) {
        HPosInfo::TreeDamaged(mPos.File(), line);
        mPos.Slot().mCurrentPos.mLevel = HSlotPos::kNone;
        return false;
    }

    HPosInfo& mPos;
    bool mForward;
    bool mHaveLeft = false;
    unsigned char mLeft[256];
};

}  // namespace

bool HPosInfo::SetCurrentKeyToNode(const HSlotPos& pos) {
    unsigned char subkey[256];
    const HPage& page = Page();
    page.GetSubKey(page.mSlots.GetSlot(pos), subkey);
    return SetCurrentKeyToSubKey(subkey);
}

bool HPosInfo::SetCurrentKeyToSubKey(const unsigned char* subkey) {
    const unsigned bytes = subkey[0] == 0 ? 2u : 1u + subkey[0];
    // A 255-byte sub-key with its count byte makes no key: only a damaged page holds one.
    if (bytes > HBAbstractKey::kMaxLength) return false;
    unsigned char* k = mSlot->mCurrentKey.Bytes();
    HPage::CopyBytes(k + 1, subkey, bytes);
    k[0] = static_cast<unsigned char>(bytes);
    return true;
}

namespace {

// The last part of a step that ended on an entry other than a marker: the entry lies
// beyond the one left, and its sub-key becomes the current key, read from the page once
// for both.
bool EndStep(HPosInfo& pos, const HPage& page, StepGuard& guard) {
    HBAMSlot& s = pos.Slot();
    unsigned char reached[256];
    if (NodeSubKey(page, s.mCurrentPos, reached)) {
        if (!guard.Beyond(reached)) return false;
        if (!pos.SetCurrentKeyToSubKey(reached)) return DamagedEntry(pos);
    } else if (!pos.SetCurrentKeyToNode(s.mCurrentPos)) {
        return DamagedEntry(pos);
    }
    s.mState = HBAMSlot::kOnKey;
    return true;
}

}  // namespace

namespace {

bool ToMarker(HPosInfo& pos, const unsigned char* marker) {
    HBAMSlot& s = pos.Slot();
    if (s.mAnchorPos.IsNone()) return false;
    if (s.mAnchorPos.mLevel != 0) {
        const uint16_t anchorLevel = s.mAnchorPos.mLevel;
        if (!Revalidate(pos)) return false;
        const HPage& page = pos.Page();
        HSlotPos anchor = s.mCurrentPos;
        while (!anchor.IsNone() && anchor.mLevel > anchorLevel) anchor = page.FindParent(anchor);
        if (anchor.IsNone() || anchor.mLevel != anchorLevel) return false;
        s.mAnchorPage = s.mCurrentPage;
        s.mAnchorPos = anchor;
        if (!page.HasChildren(page.mSlots.GetSlot(anchor))) {
            SetMarkerKey(s.mCurrentKey, marker);
            return false;
        }
    }
    const unsigned char key[3] = {2, marker[0], marker[1]};
    return pos.SetCurrent(key, true);
}

}  // namespace

bool HPosInfo::First() { return ToMarker(*this, kBeginSubKey); }

bool HPosInfo::Last() { return ToMarker(*this, kEndSubKey); }

bool HPosInfo::Next() {
    HBAMSlot& s = *mSlot;
    if (s.mAnchorPos.IsNone() || !Revalidate(*this)) return false;
    // The page is looked up again only where the pin moves.
    const HPage* page = &Page();
    if (IsMarkerNode(*page, s.mCurrentPos, HPage::kEndMarker)) return false;
    StepGuard guard(*this, true);
    unsigned hops = 0;
    bool moved = false;
    bool firstPass = true;
    for (unsigned step = 0;; ++step) {
        if (step >= kMaxSteps) return false;
        HSlotPos& cur = s.mCurrentPos;
        if (!(firstPass && s.mState == HBAMSlot::kAfterKey)) cur.mIndex = static_cast<uint16_t>(cur.mIndex + 1);
        firstPass = false;
        if (cur.mIndex < page->mSlots.Count(cur.mLevel)) {
            if (!moved) break;
        } else if (hops == 0) {
            const uint32_t next = page->NextPage();
            if (next == 0 || page->Level() != 0) return false;
            if (!guard.Link(next)) return false;
            s.mCurrentPage = next;
            const uint16_t level = cur.mLevel;
            if (!MovePin(next)) {
                s.mCurrentPos.mLevel = HSlotPos::kNone;
                return false;
            }
            page = &Page();
            s.mCurrentPos = HSlotPos(level, 0);
            moved = true;
            hops = 1;
            if (page->mSlots.Count(level) == 0) return false;
        } else {
            // The entry continued at index 0 fills the whole page: go to where it ends.
            HBKey<255> key;
            if (!SetCurrentKeyToNode(HSlotPos(cur.mLevel, static_cast<uint16_t>(cur.mIndex - 1))))
                return DamagedEntry(*this);
            key = s.mCurrentKey;
            if (!AppendMarker(key, kEndSubKey)) return false;
            if (!SetCurrent(key.Bytes(), false)) return false;
            page = &Page();
            s.mCurrentPos = page->FindParent(s.mCurrentPos);
            if (s.mCurrentPos.IsNone()) return false;
            s.mCurrentKey = key;
            hops = 0;
        }
        if (!page->IsContinuation(s.mCurrentPos)) break;
    }
    if (IsMarkerNode(*page, s.mCurrentPos, HPage::kEndMarker)) {
        SetMarkerKey(s.mCurrentKey, kEndSubKey);
        s.mState = HBAMSlot::kOnKey;
        return false;
    }
    return EndStep(*this, *page, guard);
}

namespace {

// Whether the node's child list goes on in the next page (no end marker here).
bool IsContinued(const HPage& page, const HSlotPos& pos) {
    HSlotPos first, last;
    if (pos.mLevel < 1 || page.NumChildren(pos, first, last) == 0) return false;
    return !IsMarkerNode(page, last, HPage::kEndMarker);
}

}  // namespace

bool HPosInfo::Prev() {
    HBAMSlot& s = *mSlot;
    if (s.mAnchorPos.IsNone() || !Revalidate(*this)) return false;
    const HPage* page = &Page();
    if (IsMarkerNode(*page, s.mCurrentPos, HPage::kBeginMarker)) return false;
    StepGuard guard(*this, false);
    unsigned hops = 0;
    bool moved = false;
    bool firstPass = true;
    for (unsigned step = 0;; ++step) {
        if (step >= kMaxSteps) return false;
        HSlotPos& cur = s.mCurrentPos;
        const bool stay = firstPass && s.mState == HBAMSlot::kBeforeKey;
        firstPass = false;
        if (stay || cur.mIndex > 0) {
            if (!stay) cur.mIndex = static_cast<uint16_t>(cur.mIndex - 1);
            if (!moved) break;
        } else if (hops == 0) {
            const uint32_t prev = page->PrevPage();
            if (prev == 0 || page->Level() != 0) return false;
            if (!guard.Link(prev)) return false;
            s.mCurrentPage = prev;
            const uint16_t level = cur.mLevel;
            if (!MovePin(prev)) {
                s.mCurrentPos.mLevel = HSlotPos::kNone;
                return false;
            }
            page = &Page();
            const uint16_t count = page->mSlots.Count(level);
            if (count == 0) return false;
            s.mCurrentPos = HSlotPos(level, static_cast<uint16_t>(count - 1));
            moved = true;
            hops = 1;
        } else {
            // The entry at index 0 began in an earlier page: go to where it begins.
            HBKey<255> key;
            if (!SetCurrentKeyToNode(cur)) return DamagedEntry(*this);
            key = s.mCurrentKey;
            if (!AppendMarker(key, kBeginSubKey)) return false;
            if (!SetCurrent(key.Bytes(), false)) return false;
            page = &Page();
            s.mCurrentPos = page->FindParent(s.mCurrentPos);
            if (s.mCurrentPos.IsNone()) return false;
            s.mCurrentKey = key;
            hops = 0;
        }
        if (!IsContinued(*page, s.mCurrentPos)) break;
    }
    if (IsMarkerNode(*page, s.mCurrentPos, HPage::kBeginMarker)) {
        SetMarkerKey(s.mCurrentKey, kBeginSubKey);
        s.mState = HBAMSlot::kOnKey;
        return false;
    }
    return EndStep(*this, *page, guard);
}

bool HPosInfo::SetAnchorToCurrent() {
    HBAMSlot& s = *mSlot;
    if (s.mAnchorPos.IsNone() || !Revalidate(*this)) return false;
    const HPage& page = Page();
    const HSlot& slot = page.mSlots.GetSlot(s.mCurrentPos);
    if (slot.mOffset < HPage::kNodeAreaSize && (page.mNodes[slot.mOffset] & HPage::kKindBits) != 0) return false;
    s.mAnchorPage = s.mCurrentPage;
    s.mAnchorPos = s.mCurrentPos;
    if (!page.FullPath(s.mAnchorPos, s.mAnchorKey)) return false;
    // A child list that starts on this page starts with its begin marker: no search.
    HSlotPos first, last;
    if (page.NumChildren(s.mAnchorPos, first, last) > 0 && IsMarkerNode(page, first, HPage::kBeginMarker)) {
        s.mCurrentPos = first;
        SetMarkerKey(s.mCurrentKey, kBeginSubKey);
        s.mState = HBAMSlot::kOnKey;
        return true;
    }
    return First();
}

}  // namespace Quarn
