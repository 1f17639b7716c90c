// Deleting from the key tree: one entry, everything below a node, a run of slots, a
// branch, and whole pages, and merging a page that became nearly empty with a
// neighbour. The position doing the work is moved off what goes; every other position on
// a changed page finds its entry again by key, since the page's modification count rose.

#include <string>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Pages/HDeleteRange.h"
#include "HBAM/Pages/HPage.h"
#include "HBAM/Tree/HPageLayer.h"
#include "HBAM/Tree/HPosInfo.h"
#include "HBAM/Tree/HTreeUtil.h"

namespace Quarn {

using namespace htree;

namespace {

// One more pin on a frame, so that it stays while a page operation changes it even when
// the position that held it moves away.
HFrame* PinAgain(HFrame* frame) {
    if (!frame || !frame->mFile) return nullptr;
    return Engine().PinPage(0, frame->mFile, frame->mPageNum, kPinFreeOK, frame);
}

// Whether the node at pos has its whole child list on the page, from its begin marker to
// its end marker: then everything below it lies there too, since the list's end follows
// every entry below it.
bool HoldsWholeSubtree(const HPage& page, const HSlotPos& pos) {
    HSlotPos first, last;
    if (page.NumChildren(pos, first, last) < 2) return false;
    const HSlot& begin = page.mSlots.GetSlot(first);
    const HSlot& end = page.mSlots.GetSlot(last);
    return begin.mOffset < HPage::kNodeAreaSize && page.mNodes[begin.mOffset] == HPage::kBeginMarker &&
           end.mOffset < HPage::kNodeAreaSize && page.mNodes[end.mOffset] == HPage::kEndMarker;
}

// Whether the page holds one branch only: its first leaf is its last leaf.
bool IsSingleBranch(const HPage& page) {
    if (page.mSlots.Count(1) != 1) return false;
    return DownFirst(page, HSlotPos(1, 0)) == DownLast(page, HSlotPos(1, 0));
}

}  // namespace

bool HPosInfo::AdjustDelNodes(HFrame* frame, const HDeleteRange& range, uint16_t level) {
    const HSlotPos& cur = mSlot->mCurrentPos;
    if (cur.IsNone() || cur.mLevel < 1 || cur.mLevel > HPage::kMaxLevels) return false;
    const uint16_t first = range.First(cur.mLevel);
    if (first == HDeleteRange::kNothing) return false;
    return AdjustDelNodes(frame, HSlotPos(cur.mLevel, first), HSlotPos(cur.mLevel, range.Last(cur.mLevel)), level);
}

bool HPosInfo::AdjustDelNodes(HFrame* frame, const HSlotPos& first, const HSlotPos& last, uint16_t level) {
    HBAMSlot& s = *mSlot;
    if (!frame || frame->IsFreePage() || frame->GetLevel() != 0 || s.mCurrentPage != frame->mPageNum) return false;
    HSlotPos& cur = s.mCurrentPos;
    if (cur.IsNone() || cur.mLevel != first.mLevel || last.mLevel != first.mLevel) return false;
    const unsigned d = first.mIndex;
    const unsigned e = last.mIndex;
    const unsigned i = cur.mIndex;
    if (e < d || i < d) return false;
    if (i > e) {
        cur.mIndex = static_cast<uint16_t>(i - (e - d + 1));  // the entry keeps its place
        return true;
    }
    // The entry goes: stand next to it.
    const HPage& page = PageOf(frame);
    const HSlotPos parent = page.FindParent(cur);
    HSlotPos f, l;
    if (parent.IsNone() || page.NumChildren(parent, f, l) == 0) {
        cur.mLevel = HSlotPos::kNone;
        return true;
    }
    if (f.mIndex < i && f.mIndex < d) {
        cur.mIndex = static_cast<uint16_t>(d - 1);
        s.mState = HBAMSlot::kBeforeKey;
        return true;
    }
    if (i < l.mIndex && e < l.mIndex) {
        cur.mIndex = static_cast<uint16_t>(d);
        s.mState = HBAMSlot::kAfterKey;
        return true;
    }
    if (level < cur.mLevel) {
        cur.mLevel = HSlotPos::kNone;  // found again by key later
        return true;
    }
    const uint16_t L = cur.mLevel;
    if (page.IsContinuation(parent)) {
        // The list began on the previous page: stand on its last slot of this level.
        const uint32_t prev = page.PrevPage();
        if (prev <= 1 || !MovePin(prev)) {  // the root is never a sibling
            cur.mLevel = HSlotPos::kNone;
            return true;
        }
        s.mCurrentPage = prev;
        const uint16_t count = Page().mSlots.Count(L);
        cur = HSlotPos(L, static_cast<uint16_t>(count > 0 ? count - 1 : 0));
        s.mState = HBAMSlot::kBeforeKey;
        return true;
    }
    const HSlot& lastSlot = page.mSlots.GetSlot(l);
    const bool endsHere = lastSlot.mOffset < HPage::kNodeAreaSize && page.mNodes[lastSlot.mOffset] == HPage::kEndMarker;
    const uint32_t next = page.NextPage();
    if (endsHere || next <= 1 || !MovePin(next)) {
        cur.mLevel = HSlotPos::kNone;
        return true;
    }
    // The list goes on in the next page: stand on its first slot of this level.
    s.mCurrentPage = next;
    cur = HSlotPos(L, 0);
    s.mState = HBAMSlot::kAfterKey;
    return true;
}

bool HPosInfo::DeleteAt(const unsigned char* key) {
    HBAMSlot& s = *mSlot;
    if (!s.mFile || !HBAbstractKey::IsValid(key)) return false;
    // The key may be the slot's own current key, which the steps below rewrite.
    HBKey<255> k;
    k = key;
    if (!SetCurrent(k.Bytes(), true)) return false;
    // A node beside siblings whose subtree lies whole on its page goes in one cut with
    // everything below it; otherwise its children go first (across pages when they run
    // on), and then the node. The cut raises the page's modification count as the two
    // steps would, so that the stored page is the same either way.
    bool wholeCut = false;
    if (IsPlaced(s, mFrame) && s.mState == HBAMSlot::kOnKey && ValidPos(Page(), s.mCurrentPos)) {
        const HPage& page = Page();
        HSlotPos f, l;
        const HSlotPos parent = page.FindParent(s.mCurrentPos);
        wholeCut = !parent.IsNone() && page.NumChildren(parent, f, l) > 1 && HoldsWholeSubtree(page, s.mCurrentPos);
    }
    if (!wholeCut) {
        if (!DeleteBelowCurrent()) return false;
        if (!IsPlaced(s, mFrame) || s.mState != HBAMSlot::kOnKey) {
            if (!SetCurrent(k.Bytes(), false)) return false;
        }
    }
    if (!mFrame || !ValidPos(Page(), s.mCurrentPos)) return false;

    HPage& page = Page();
    const HSlotPos entry = s.mCurrentPos;
    const HSlotPos parent = page.FindParent(entry);
    HSlotPos f, l;
    if (parent.IsNone()) return false;
    if (page.NumChildren(parent, f, l) == 1) {
        // The entry is its parent's only child here: the branch goes, or the whole page.
        if (!DeleteBranch(entry, this)) return false;
        if (mFrame && !s.mCurrentPos.IsNone())
            Page().RelativePath(s.mAnchorPos, s.mCurrentPos, s.mCurrentKey);
        else
            s.mCurrentKey = k;
    } else {
        PinHolder hold(PinAgain(mFrame));
        HFrame* frame = hold.Get();
        if (!frame) return false;
        AdjustDelNodes(frame, entry, entry, entry.mLevel);
        if (page.HasChildren(page.mSlots.GetSlot(entry))) {
            page.DeleteSection(frame, entry, entry, nullptr, HPage::kMaxLevels);
            if (wholeCut) frame->SetDirty();  // the children's cut of the two steps
        } else {
            page.DeleteData(entry);
            page.mSlots.Delete(page, entry, entry);
        }
        frame->SetDirty();
    }

    if (mFrame) {
        HSlotPos& cur = s.mCurrentPos;
        if (!cur.IsNone() && !mFrame->IsFreePage()) {
            const uint16_t count = Page().mSlots.Count(cur.mLevel);
            if (count > 0 && cur.mIndex >= count) {
                cur.mIndex = static_cast<uint16_t>(count - 1);
                s.mState = HBAMSlot::kBeforeKey;
            }
        }
        if (!mFrame->IsFreePage() && Page().FreeBytes() > kMergeFreeBytes) TryMerge();
    }
    return true;
}

bool HPosInfo::DeleteBelowCurrent() {
    HBAMSlot& s = *mSlot;
    if (s.mCurrentPos.IsNone() || !s.mFile || !mFrame) return false;
    const uint32_t state = s.mState;

    if (!mFrame->IsFreePage() && ValidPos(Page(), s.mCurrentPos) && Page().HasChildren(Page().mSlots.GetSlot(s.mCurrentPos))) {
        HPosInfo first(*this);
        HBAMSlot& fs = first.Slot();
        if (!IsPlaced(fs, first.mFrame)) {
            HBKey<255> key;
            key = fs.mCurrentKey;
            if (first.SetCurrent(key.Bytes(), true)) fs.mState = state;
        }
        if (!first.mFrame || !ValidPos(first.Page(), fs.mCurrentPos)) return false;
        fs.mAnchorPage = fs.mCurrentPage;
        fs.mAnchorPos = fs.mCurrentPos;
        if (!first.Page().FullPath(fs.mAnchorPos, fs.mAnchorKey)) return false;
        if (!first.First() || !first.mFrame) return false;
        HPosInfo last(first);
        if (!last.Last() || !last.mFrame) return false;
        HBAMSlot& ls = last.Slot();

        // This position finds the node again by key once its children are gone.
        Page().RelativePath(s.mAnchorPos, s.mCurrentPos, s.mCurrentKey);
        s.mCurrentPos.mLevel = HSlotPos::kNone;

        if (fs.mCurrentPage == ls.mCurrentPage) {
            // The whole child list, markers included; the node loses its children bit.
            first.DeleteSection(fs.mCurrentPos, ls.mCurrentPos, this, false);
        } else {
            // Every page strictly between goes. Bounded by the pages the file can have.
            bool ok = true;
            for (uint32_t steps = 0;; ++steps) {
                if (!first.mFrame || first.mFrame->IsFreePage()) {
                    ok = false;
                    break;
                }
                const uint32_t next = first.Page().NextPage();
                if (next == ls.mCurrentPage) break;
                if (next == 0 || next == 1 || steps > (1u << 24) || !DeletePage(next)) {
                    ok = false;
                    break;
                }
            }
            // In the first page: from the begin marker to the end of the level.
            if (ok && first.mFrame && !first.mFrame->IsFreePage()) {
                const uint16_t L = fs.mCurrentPos.mLevel;
                const uint16_t count = first.Page().mSlots.Count(L);
                if (L != 0 && count > 0)
                    first.DeleteSection(fs.mCurrentPos, HSlotPos(L, static_cast<uint16_t>(count - 1)), this, false);
            }
            // In the last page: the node's continued copy with the rest of the subtree,
            // and every ancestor copy left without children (or the whole page).
            if (ok && last.mFrame && !last.mFrame->IsFreePage()) {
                const HSlotPos copy = last.Page().FindParent(ls.mCurrentPos);
                if (!copy.IsNone()) last.DeleteSection(copy, copy, this, true);
                if (last.mFrame && !last.mFrame->IsFreePage()) {
                    HBKey<255> key;
                    if (last.Page().FirstLeaf(key) && !key.IsEmpty())
                        last.ReIndex(key, last.Page().Level(), ls.mCurrentPage);
                }
            }
            if (ok && first.mFrame && last.mFrame && !first.mFrame->IsFreePage() && !last.mFrame->IsFreePage() &&
                first.Page().NextPage() == last.mFrame->mPageNum) {
                const uint32_t right = last.mFrame->mPageNum;
                if (first.Page().MergePage(first.mFrame, last.mFrame, *this)) {
                    last.Unpin();
                    DeletePage(right);
                }
            }
            if (!ok) {
                first.Unpin();
                last.Unpin();
                HBKey<255> key;
                key = s.mCurrentKey;
                if (SetCurrent(key.Bytes(), true)) s.mState = state;
                return false;  // a part below stays: the caller must not take it as gone
            }
        }
    }

    if (!IsPlaced(s, mFrame)) {
        HBKey<255> key;
        key = s.mCurrentKey;
        if (SetCurrent(key.Bytes(), true)) s.mState = state;
    }
    return true;
}

bool HPosInfo::DeletePage(uint32_t pageNum) {
    HBFile* file = mSlot->mFile;
    if (!file || !HBEngine::sEngine || pageNum <= 1) return false;  // the root is never removed
    PinHolder frame(Engine().PinPage(0, file, pageNum, 0, nullptr));
    if (!frame.Get()) return false;
    HPage& page = PageOf(frame.Get());
    HBKey<255> first;
    if (!page.FirstLeaf(first)) return false;

    if (page.PrevPage() == 0 && page.NextPage() == 0 && page.Level() == 0) {
        // The only data page stays in the tree, emptied to the state of a new file's:
        // the top level's begin and end markers (a data page without nodes and without a
        // previous page would not read back).
        page.Empty(file->mUsableBytes);
        page.AddHierarchy(HSlotPos(0, 0));
        frame.Release(true);
        return true;
    }

    // Pin both neighbours before changing either, so that the page is unlinked whole or
    // not at all.
    const uint32_t prev = page.PrevPage();
    const uint32_t next = page.NextPage();
    PinHolder before(prev != 0 ? Engine().PinPage(0, file, prev, 0, nullptr) : nullptr);
    PinHolder after(next != 0 ? Engine().PinPage(0, file, next, 0, nullptr) : nullptr);
    if ((prev != 0 && !before.Get()) || (next != 0 && !after.Get())) return false;
    if (before.Get()) {
        PageOf(before.Get()).SetNextPage(next);
        before.Release(true);
    }
    if (after.Get()) {
        PageOf(after.Get()).SetPrevPage(prev);
        after.Release(true);
    }

    if (!DeleteIndex(first, static_cast<uint16_t>(page.Level() + 1), pageNum)) {
        // Unlinked but still indexed: the tree no longer holds together.
        TreeDamaged(file, "***DeletePage index entry not removed, pageNum: " + std::to_string(pageNum));
        return false;
    }
    page.SetPrevPage(0);
    page.SetNextPage(0);
    Engine().FreePage(frame.Take());
    return true;
}

bool HPosInfo::DeleteBranch(const HSlotPos& pos, HPosInfo* other) {
    HBAMSlot& s = *mSlot;
    if (!mFrame || mFrame->IsFreePage()) return false;
    HPage& page = Page();
    if (pos.mLevel == 0 || IsSingleBranch(page)) {
        const uint32_t pageNum = s.mCurrentPage;
        Unpin();
        s.mCurrentPos.mLevel = HSlotPos::kNone;
        return (other ? other : this)->DeletePage(pageNum);
    }
    if (!ValidPos(page, pos)) return false;
    HSlotPos top = pos;
    for (int i = 0; i < HPage::kMaxLevels; ++i) {
        const HSlotPos parent = page.FindParent(top);
        HSlotPos f, l;
        if (parent.IsNone() || parent.mLevel == 0 || page.NumChildren(parent, f, l) != 1) break;
        top = parent;
    }
    PinHolder hold(PinAgain(mFrame));
    if (!hold.Get()) return false;
    page.DeleteSection(hold.Get(), top, top, other, HPage::kMaxLevels);
    hold.Get()->SetDirty();
    return true;
}

bool HPosInfo::DeleteSection(const HSlotPos& first, const HSlotPos& last, HPosInfo* other, bool collapse) {
    HBAMSlot& s = *mSlot;
    if (!mFrame || mFrame->IsFreePage()) return false;
    HPage& page = Page();
    HSlotPos a = first;
    HSlotPos b = last;
    if (collapse) {
        if (page.IsEntireTreeAbove(a, b)) {
            const uint32_t pageNum = s.mCurrentPage;
            Unpin();
            s.mCurrentPos.mLevel = HSlotPos::kNone;
            return (other ? other : this)->DeletePage(pageNum);
        }
        for (int i = 0; i < HPage::kMaxLevels && a.mLevel >= 2; ++i) {
            const HSlotPos parent = page.FindParent(a);
            HSlotPos f, l;
            if (parent.IsNone() || parent.mLevel == 0 || page.FindParent(b) != parent ||
                page.NumChildren(parent, f, l) == 0 || f != a || l != b)
                break;
            a = b = parent;
        }
    }
    if (!ValidPos(page, a) || !ValidPos(page, b) || a.mLevel != b.mLevel || b.mIndex < a.mIndex) return false;
    PinHolder hold(PinAgain(mFrame));
    if (!hold.Get()) return false;
    page.DeleteSection(hold.Get(), a, b, other, a.mLevel);
    hold.Get()->SetDirty();
    return true;
}

void HPosInfo::TryMerge() {
    HBAMSlot& s = *mSlot;
    if (!mFrame || mFrame->IsFreePage() || !s.mFile || mFrame->mPageNum == 1) return;  // the root has no siblings
    HBFile* file = s.mFile;
    HPage& page = Page();
    const uint16_t level = page.Level();

    if (const uint32_t next = page.NextPage(); next != 0 && next != 1) {
        PinHolder right(Engine().PinPage(0, file, next, 0, nullptr));
        if (!right.Get()) return;
        if (PageOf(right.Get()).Level() == level && page.MergePage(mFrame, right.Get(), *this)) {
            right.Release(false);
            DeletePage(next);
            return;
        }
    }
    if (const uint32_t prev = page.PrevPage(); prev != 0 && prev != 1) {
        PinHolder left(Engine().PinPage(0, file, prev, 0, nullptr));
        PinHolder self(PinAgain(mFrame));
        if (!left.Get() || !self.Get() || PageOf(left.Get()).Level() != level) return;
        const uint32_t here = self.Get()->mPageNum;
        if (!PageOf(left.Get()).MergePage(left.Get(), self.Get(), *this)) return;
        self.Release(false);
        DeletePage(here);
        // The position's own pin: on the previous page when the merge moved it there,
        // else still on the page that went. Either way it ends on the previous page.
        Unpin();
        mFrame = left.Take();
        s.mCurrentPage = prev;
    }
}

}  // namespace Quarn
