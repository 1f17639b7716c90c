#include <cstring>

#include "HBAM/Cache/HFrame.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Pages/HPage.h"
#include "HBAM/Tree/HPosInfo.h"

namespace Quarn {

namespace {

bool ValidPos(const HPage& page, const HSlotPos& pos) {
    if (pos.mLevel == 0) return pos.mIndex == 0;
    return pos.mLevel <= HPage::kMaxLevels && pos.mIndex < page.mSlots.Count(pos.mLevel);
}

bool IsPlaced(const HPosInfo& pos) {
    const HBAMSlot& s = pos.Slot();
    return !s.mCurrentPos.IsNone() && pos.mFrame && !pos.mFrame->IsFreePage() && ValidPos(pos.Page(), s.mCurrentPos);
}

// Makes sure the position has a current entry, found again from its key when its place
// was lost; the search state is kept.
bool FindAgain(HPosInfo& pos) {
    HBAMSlot& s = pos.Slot();
    if (s.mAnchorPos.IsNone()) return false;
    if (IsPlaced(pos)) return true;
    const uint32_t state = s.mState;
    HBKey<255> key;
    key = s.mCurrentKey;
    if (pos.SetCurrent(key.Bytes(), true)) s.mState = state;
    return IsPlaced(pos);
}

// The ancestor of pos on level (pos itself when it is not deeper); none when the page's
// tree does not lead there.
HSlotPos AncestorAt(const HPage& page, HSlotPos pos, uint16_t level) {
    for (int i = 0; i <= HPage::kMaxLevels && !pos.IsNone() && pos.mLevel > level; ++i) pos = page.FindParent(pos);
    if (pos.IsNone() || pos.mLevel > level) return HSlotPos();
    return pos;
}

}  // namespace

bool HPosInfo::Hoist(unsigned levels, bool relativeKey) {
    if (!FindAgain(*this)) return false;
    if (levels == 0) return true;
    HBAMSlot& s = *mSlot;
    const HPage& page = Page();
    // A place on a child of the anchor, both on this page (a walk's step from a record to
    // the next), is told in one look rather than searched for from the child.
    const HSlotPos anchor = s.mAnchorPage == s.mCurrentPage && page.IsParentOf(s.mAnchorPos, s.mCurrentPos)
                                ? s.mAnchorPos
                                : AncestorAt(page, s.mCurrentPos, s.mAnchorPos.mLevel);
    if (anchor.IsNone()) return false;
    s.mAnchorPage = s.mCurrentPage;
    s.mAnchorPos = anchor;
    s.mCurrentPos = anchor;
    bool lifted = true;
    for (unsigned n = 0; n < levels; ++n) {
        if (s.mAnchorPos.mLevel == 0) {  // the top of the tree: nothing above
            lifted = false;
            break;
        }
        const HSlotPos parent = page.FindParent(s.mAnchorPos);
        if (parent.IsNone()) {
            lifted = false;
            break;
        }
        s.mCurrentPos = s.mAnchorPos;
        s.mAnchorPos = parent;
        s.mState = HBAMSlot::kOnKey;
        s.mAnchorKey.TruncateLast();
    }
    if ((relativeKey || !lifted) && !page.RelativePath(s.mAnchorPos, s.mCurrentPos, s.mCurrentKey))
        s.mCurrentKey.Bytes()[0] = 0;
    return lifted;
}

bool HPosInfo::DeleteBelow() {
    if (!FindAgain(*this)) return false;
    HBAMSlot& s = *mSlot;
    const HSlotPos anchor = AncestorAt(Page(), s.mCurrentPos, s.mAnchorPos.mLevel);
    if (anchor.IsNone()) return false;
    s.mAnchorPage = s.mCurrentPage;
    s.mAnchorPos = anchor;
    s.mCurrentPos = anchor;
    s.mCurrentKey.Bytes()[0] = 0;
    s.mState = HBAMSlot::kOnKey;

    if (anchor.mLevel == 0) {
        // The top of the tree is no node to empty: its entries go one by one. A deletion
        // that leaves its entry in place ends the walk as a failure.
        HBKey<255> previous{std::in_place, 0};
        for (bool firstRound = true;; firstRound = false) {
            First();
            if (!Next()) break;
            HBKey<255> key;
            key = s.mCurrentKey;
            if (!firstRound && key == previous) return false;
            previous = key;
            if (!DeleteAt(key.Bytes())) return false;
        }
        First();
        return true;
    }

    const bool deleted = DeleteBelowCurrent();
    if (!FindAgain(*this)) return false;
    const bool restored = InsertHierarchy();
    First();
    return deleted && restored;
}

bool HPosInfo::GetCurrentSubkey(unsigned char* buffer, unsigned short length) const {
    const HBAMSlot& s = *mSlot;
    if (s.mCurrentPos.IsNone() || !mFrame || mFrame->IsFreePage()) return false;
    const HPage& page = Page();
    unsigned char subkey[256] = {0};
    if (s.mCurrentPos.mLevel != 0 && ValidPos(page, s.mCurrentPos))
        page.GetSubKey(page.mSlots.GetSlot(s.mCurrentPos), subkey);
    // A marker or a slot without node reports the empty sub-key, without its code byte.
    const unsigned bytes = 1u + subkey[0];
    if (length != 0 && length < bytes) return false;
    std::memcpy(buffer, subkey, bytes);
    return true;
}

}  // namespace Quarn
