// Deleting many entries of one level in key order. Where the entries to go lie side by
// side in a page, wholly inside it, they go in one pass over the page (one search, one
// packing of its node area) instead of one search and one or two packings each; the
// entries at a page's edges, which may continue into a neighbour, go one by one.

#include <cstring>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Pages/HPage.h"
#include "HBAM/Tree/HPosInfo.h"
#include "HBAM/Tree/HTreeUtil.h"

namespace Quarn {

using namespace htree;

namespace {

// A key of exactly one sound sub-key of at least one byte: an entry of the anchor's own
// child list.
bool IsOneSubKey(const unsigned char* key) {
    return key && key[0] >= 2 && key[1] != 0 && unsigned(key[1]) + 1 == key[0];
}

// Whether the entry at pos began in this page: a leaf is never repeated in another page
// (only the ancestors of a page's first entry are), and a hierarchy began here when its
// child list begins here.
bool BeginsHere(const HPage& page, const HSlotPos& pos) {
    const HSlot& slot = page.mSlots.GetSlot(pos);
    if (!page.IsOrdinary(slot)) return false;
    if (!page.HasChildren(slot)) return true;
    HSlotPos first, last;
    return page.NumChildren(pos, first, last) > 0 && !page.IsContinuation(pos);
}

// Whether the entry at pos ends in this page: a leaf, or a hierarchy whose child list
// ends here (everything below it comes before that end).
bool EndsHere(const HPage& page, const HSlotPos& pos) {
    const HSlot& slot = page.mSlots.GetSlot(pos);
    if (!page.IsOrdinary(slot)) return false;
    if (!page.HasChildren(slot)) return true;
    HSlotPos first, last;
    if (page.NumChildren(pos, first, last) == 0) return false;
    const HSlot& end = page.mSlots.GetSlot(last);
    return end.mOffset < HPage::kNodeAreaSize && page.mNodes[end.mOffset] == HPage::kEndMarker;
}

}  // namespace

size_t HPosInfo::DeleteEach(const unsigned char* const* keys, size_t count) {
    HBAMSlot& s = *mSlot;
    size_t done = 0;
    while (done < count) {
        const unsigned char* key = keys[done];
        if (!s.mFile || !key || !HBAbstractKey::IsValid(key)) break;
        size_t run = 0;
        if (IsOneSubKey(key) && done + 1 < count) {
            HBKey<255> k;
            k = key;
            if (SetCurrent(k.Bytes(), true) && IsPlaced(s, mFrame) && s.mState == HBAMSlot::kOnKey &&
                ValidPos(Page(), s.mCurrentPos)) {
                HPage& page = Page();
                const HSlotPos first = s.mCurrentPos;
                const HSlotPos parent = page.FindParent(first);
                HSlotPos f, l;
                // An entry between the parent's first and last child here lies wholly in
                // this page; an edge child may be a part of an entry that began on the
                // page before or goes on in the next, and goes in a run only when it is
                // seen not to be. One child at least stays, so the parent keeps its place.
                if (!parent.IsNone() && page.NumChildren(parent, f, l) >= 2 && f.mLevel == first.mLevel &&
                    first.mIndex < l.mIndex && (first.mIndex > f.mIndex || BeginsHere(page, first))) {
                    unsigned char subkey[256];
                    uint16_t last = first.mIndex;
                    run = 1;
                    while (done + run < count && last < l.mIndex) {
                        const uint16_t at = static_cast<uint16_t>(last + 1);
                        if (at == l.mIndex && (first.mIndex == f.mIndex || !EndsHere(page, l))) break;
                        const unsigned char* next = keys[done + run];
                        if (!IsOneSubKey(next)) break;
                        const HSlot& slot = page.mSlots.GetSlot(HSlotPos(first.mLevel, at));
                        if (!page.IsOrdinary(slot)) break;
                        page.GetSubKey(slot, subkey);
                        if (subkey[0] != next[1] || std::memcmp(subkey + 1, next + 2, next[1]) != 0) break;
                        last = at;
                        ++run;
                    }
                    if (run < 2) {
                        run = 0;  // one entry: the general deletion below, from this place
                    } else {
                        {
                            // A pin of its own: the page stays while this position moves off it.
                            HFrame* frame = mFrame;
                            PinHolder hold(Engine().PinPage(0, frame->mFile, frame->mPageNum, kPinFreeOK, frame));
                            if (!hold.Get()) return done;
                            const HSlotPos end(first.mLevel, last);
                            AdjustDelNodes(hold.Get(), first, end, first.mLevel);
                            page.DeleteSection(hold.Get(), first, end, nullptr, HPage::kMaxLevels);
                            hold.Get()->SetDirty();
                        }
                        // The place stays on the page, clamped to its slots, for the next run.
                        if (mFrame && !mFrame->IsFreePage()) {
                            HSlotPos& cur = s.mCurrentPos;
                            if (!cur.IsNone()) {
                                const uint16_t slots = Page().mSlots.Count(cur.mLevel);
                                if (slots > 0 && cur.mIndex >= slots) {
                                    cur.mIndex = static_cast<uint16_t>(slots - 1);
                                    s.mState = HBAMSlot::kBeforeKey;
                                }
                            }
                            if (Page().FreeBytes() > kMergeFreeBytes) TryMerge();
                        }
                    }
                }
            }
        }
        if (run == 0) {
            if (!DeleteAt(key)) break;
            run = 1;
        }
        done += run;
    }
    return done;
}

}  // namespace Quarn
