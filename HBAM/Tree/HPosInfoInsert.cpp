#include <algorithm>
#include <cstring>
#include <string>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Pages/HPage.h"
#include "HBAM/Tree/HPageLayer.h"
#include "HBAM/Tree/HPosInfo.h"
#include "HBAM/Tree/HRunLayout.h"
#include "HBAM/Tree/HTreeUtil.h"
#include "HBAM/Tree/HSubKeys.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

using htree::FullKeyFits;
using htree::kMaxNodeWithPath;
using htree::NodeSize;
using htree::PathBytes;

namespace {

// Free bytes the previous page must have before entries are shared into it.
constexpr unsigned kShareFreeBytes = 2038;
// Passes of sharing and splitting one MakeRoom may take.
constexpr unsigned kMaxRoomPasses = 32;
// The present value length of a node by its data form; 0 for none or a marker.
unsigned ValueLength(const HPage& page, const HSlotPos& pos) {
    const unsigned char* value;
    unsigned length;
    if (!page.GetValue(page.mSlots.GetSlot(pos), value, length)) return 0;
    return length;
}

// The size of the node that would become the page's first leaf: down from level 1
// through first slots while they are ordinary nodes with children.
unsigned FirstLeafSize(const HPage& page) {
    if (page.mSlots.Count(1) == 0) return 0;
    HSlotPos pos(1, 0);
    HSlotPos first, last;
    for (int i = 0; i < HPage::kMaxLevels && page.HasChildren(page.mSlots.GetSlot(pos)) &&
                    page.NumChildren(pos, first, last) > 0;
         ++i)
        pos = first;
    return page.GetBufferSize(page.mSlots.GetSlot(pos));  // 1 for a marker, 0 when damaged
}

}  // namespace

bool HPosInfo::OnFirstPath(const HSlotPos& pos) const {
    if (pos.mIndex != 0 || pos.mLevel < 1 || pos.mLevel > HPage::kMaxLevels) return false;
    const HPage& page = Page();
    for (uint16_t level = 1; level < pos.mLevel; ++level) {
        if (page.mSlots.Count(level) == 0 || !page.HasChildren(page.mSlots.GetSlot(level, 0))) return false;
    }
    return true;
}

bool HPosInfo::ReIndexCurrentPage() {
    if (!mFrame) return false;
    HBKey<255> first;
    if (!Page().FirstLeaf(first)) return false;
    return ReIndex(first, Page().Level(), mFrame->mPageNum);
}

bool HPosInfo::MakeRoom(const HSlotPos& pos, unsigned short needed) {
    HBAMSlot& s = *mSlot;
    HBEngine* engine = HBEngine::sEngine;
    if (!engine || !mFrame) return false;
    HSlotPos at = pos;
    for (unsigned pass = 0; pass < kMaxRoomPasses; ++pass) {
        if (Page().FreeBytes() >= needed) return true;
        s.mCurrentPos = at;
        const uint32_t prev = Page().PrevPage();
        if (prev != 0 && Page().Level() == 0) {
            HFrame* left = engine->PinPage(0, s.mFile, prev, 0, nullptr);
            if (left) {
                const HPage& l = PageOf(left);
                const unsigned leafSize = FirstLeafSize(Page());
                if (l.FreeBytes() >= kShareFreeBytes && unsigned(l.FreeBytes()) + Page().FreeBytes() >= needed &&
                    l.FreeBytes() >= leafSize) {
                    // The right page keeps a pin of its own: the position may move left.
                    HFrame* right = engine->PinPage(0, s.mFile, mFrame->mPageNum, 0, mFrame);
                    if (right && Page().ShareToLeft(left, right, at, *this)) {
                        HBKey<255> first;
                        const HPage& r = PageOf(right);
                        if (r.FirstLeaf(first)) ReIndex(first, r.Level(), right->mPageNum);
                    }
                    engine->UnpinPage(0, right, false);
                }
                engine->UnpinPage(0, left, false);
                if (!mFrame) return false;
                at = s.mCurrentPos;
                if (Page().FreeBytes() >= needed) return true;
            }
        }
        s.mCurrentPos = at;
        const uint16_t level = Page().Level();
        HFrame* added = Page().SplitPage(mFrame, *this);
        if (!added) break;
        InsertIndex(static_cast<uint16_t>(level + 1), added);
        engine->UnpinPage(0, added, false);
        if (!mFrame) return false;
        at = s.mCurrentPos;
    }
    if (mFrame && Page().FreeBytes() >= needed) return true;
    TreeDamaged(s.mFile, "***MakeRoom cannot split, page: " + std::to_string(s.mCurrentPage) +
                             ", needed: " + std::to_string(needed));
    Unpin();
    s.mCurrentPos.mLevel = HSlotPos::kNone;
    return false;
}

bool HPosInfo::BuildPath(const unsigned char* key, const unsigned char* subkey, HSlotPos parent, HSlotPos place,
                         BlobProxy& value, unsigned short length) {
    HBAMSlot& s = *mSlot;
    bool first = false;  // the insertion lies on the page's first path
    auto fail = [&]() {
        s.mCurrentPos.mLevel = HSlotPos::kNone;
        return false;
    };
    if (Page().Level() != 0) return fail();
    {
        // A node that cannot fit into a page beside its path is refused before anything
        // is built.
        const unsigned char* lastSub = subkey;
        HSubKeys rest(key, subkey);
        while (const unsigned char* sk = rest.Next()) lastSub = sk;
        const unsigned size = NodeSize(lastSub, lastSub[0] == 0 ? 0 : length);
        if (size + PathBytes(s.mAnchorKey, key) > kMaxNodeWithPath) return fail();
        if (!FullKeyFits(s.mAnchorKey, key, false)) return fail();
        if (value.GetPosition() > value.GetSize() || value.GetSize() - value.GetPosition() < length) return fail();
    }
    bool created = false;
    bool givenPlace = !place.IsNone();
    HSubKeys walk(key, subkey);
    while (const unsigned char* sub = walk.Next()) {
        const bool last = sub[0] == 0 || walk.AtEnd();
        HSlotPos firstChild, lastChild;
        if (Page().NumChildren(parent, firstChild, lastChild) == 0) {
            // The parent gets a child list first.
            if (!first && (parent.mLevel == 0 || OnFirstPath(parent))) first = true;
            for (;;) {
                if (Page().AddHierarchy(parent)) break;
                if (first) ReIndexCurrentPage();
                if (!mFrame) return fail();
                s.mCurrentPos = parent;
                if (!MakeRoom(parent, 2)) return fail();
                parent = s.mCurrentPos;
                first = parent.mLevel == 0 || OnFirstPath(parent);
            }
            mFrame->SetDirty();
            if (Page().NumChildren(parent, firstChild, lastChild) == 0) return fail();
            place = HSlotPos(firstChild.mLevel, static_cast<uint16_t>(firstChild.mIndex + 1));
        } else if (!givenPlace) {
            HSlotPos at;
            if (Page().FindSubkey(sub, firstChild.mLevel, firstChild.mIndex, static_cast<uint16_t>(lastChild.mIndex + 1),
                                  at))
                return fail();  // a node built a moment ago cannot be there already
            place = at;
        }
        givenPlace = false;
        if (!first && OnFirstPath(place)) first = true;

        const unsigned short nodeLength = last ? length : 0;
        const unsigned size = NodeSize(sub, nodeLength);
        NullBlobProxy none;
        BlobProxy& source = last ? value : none;
        HSlot slot;
        for (;;) {
            if (Page().InsertData(slot, place, sub, source, nodeLength, !last)) break;
            if (first) ReIndexCurrentPage();
            if (!mFrame) return fail();
            s.mCurrentPos = place;
            if (!MakeRoom(place, static_cast<unsigned short>(size + (last ? 0 : 2)))) return fail();
            place = s.mCurrentPos;
            first = OnFirstPath(place);
            parent = Page().FindParent(place);
            if (parent.IsNone()) return fail();
        }
        HPage& page = Page();
        if (!page.mSlots.MakeRoom(page, place, parent, 1)) {
            page.SetFreeBytes(static_cast<uint16_t>(page.FreeBytes() + page.GetBufferSize(slot)));  // take it back
            return fail();
        }
        page.mSlots.GetSlot(place) = slot;
        if (!last && !page.AddHierarchy(place)) return fail();
        mFrame->SetDirty();
        created = true;
        s.mCurrentPos = place;
        parent = place;
    }
    if (first) ReIndexCurrentPage();
    return mFrame ? created : fail();
}

bool HPosInfo::InsertAt(const unsigned char* key, unsigned short length, BlobProxy& value, unsigned short mode) {
    // A key of one sub-key at the current entry or just after it among its siblings on
    // this page, as puts in key order give them: replaced or built there, without the walk
    // from the anchor that finds the same place.
    if (sAppendAfterCurrent.load(std::memory_order_relaxed))
        if (const int near = PutBesideCurrent(key, length, value); near >= 0) return near == 1;
    if (SetPath(key, value, length, static_cast<unsigned short>(kCreate | (mode & kInPage)))) return true;
    return ReplaceCurrent(key, length, value);
}

bool HPosInfo::ReplaceCurrent(const unsigned char* key, unsigned short length, BlobProxy& value) {
    HBAMSlot& s = *mSlot;
    if (s.mCurrentPos.IsNone() || !mFrame || s.mCurrentPos.mLevel == 0) return false;
    unsigned old = ValueLength(Page(), s.mCurrentPos);
    bool children = Page().HasChildren(Page().mSlots.GetSlot(s.mCurrentPos));
    if (old == length && !children) {
        if (length == 0) return true;
        // Looked up through the page as read only: value bytes of the same length change
        // neither a node's length nor the slots, and a page noted as its stream stays so.
        const HPage& page = Page();
        const unsigned char* bytes;
        unsigned present;
        if (!page.GetValue(page.mSlots.GetSlot(s.mCurrentPos), bytes, present)) return false;
        uint32_t got = length;
        value.Read(const_cast<unsigned char*>(bytes), got);
        mFrame->SetDirty();
        return got == length;
    }
    unsigned char subkey[256];
    Page().GetSubKey(Page().mSlots.GetSlot(s.mCurrentPos), subkey);
    const unsigned size = NodeSize(subkey, length);
    if (size + PathBytes(s.mAnchorKey, key) > kMaxNodeWithPath) return false;
    if (value.GetPosition() > value.GetSize() || value.GetSize() - value.GetPosition() < length) return false;
    if (children) {
        if (!DeleteBelowCurrent()) return false;
        if (s.mCurrentPos.IsNone() || !mFrame) return false;
    }
    const unsigned present = Page().GetBufferSize(Page().mSlots.GetSlot(s.mCurrentPos));
    // In place where the page has the room: no node moves to the area's end and back, and
    // a page whose nodes lie in stream order keeps them so.
    const auto inPlace = [&] {
        if (!Page().ReplaceData(s.mCurrentPos, subkey, value, length, true)) return false;
        const bool first = OnFirstPath(s.mCurrentPos);
        mFrame->SetDirty();
        if (first) ReIndexCurrentPage();
        return true;
    };
    if ((size <= present || size - present <= Page().FreeBytes()) && inPlace()) return true;
    if (size > present) {
        if (!MakeRoom(s.mCurrentPos, static_cast<unsigned short>(size - present))) return false;
        if (mFrame && !s.mCurrentPos.IsNone() && inPlace()) return true;
    }
    HPage& page = Page();
    const HSlotPos pos = s.mCurrentPos;
    const bool first = OnFirstPath(pos);
    page.DeleteData(pos);
    HSlot slot;
    if (!page.InsertData(slot, pos, subkey, value, length, false)) {
        // Cannot happen with the room made above; the node is gone, so the page is marked.
        mFrame->SetDirty();
        TreeDamaged(s.mFile, "***InsertAt lost a node, page: " + std::to_string(s.mCurrentPage));
        return false;
    }
    page.mSlots.GetSlot(pos) = slot;
    mFrame->SetDirty();
    if (first) ReIndexCurrentPage();
    return true;
}

int HPosInfo::PutNear(const unsigned char* key, unsigned short length, BlobProxy& value, bool createOnly) {
    HBAMSlot& s = *mSlot;
    if (!mFrame || mFrame->IsFreePage() || s.mState != HBAMSlot::kOnKey || s.mAnchorPos.IsNone()) return -1;
    const HPage& page = Page();
    const HSlotPos cur = s.mCurrentPos;
    if (page.Level() != 0 || cur.IsNone() || cur.mLevel < 1 || cur.mLevel > HPage::kMaxLevels) return -1;
    // The sub-keys of both keys; a marker in either ends the look.
    const unsigned char* wanted[HPage::kMaxLevels];
    const unsigned char* present[HPage::kMaxLevels];
    unsigned n = 0, m = 0;
    for (HSubKeys walk(key); const unsigned char* sub = walk.Next();) {
        if (sub[0] == 0 || n == HPage::kMaxLevels) return -1;
        wanted[n++] = sub;
    }
    for (HSubKeys walk(s.mCurrentKey.Bytes()); const unsigned char* sub = walk.Next();) {
        if (sub[0] == 0 || m == HPage::kMaxLevels) return -1;
        present[m++] = sub;
    }
    if (n == 0 || m == 0 || cur.mLevel != s.mAnchorPos.mLevel + m) return -1;
    unsigned d = 0;  // the sub-keys both share
    while (d < n && d < m && HPage::CompareSubKeys(wanted[d], present[d]) == 0) ++d;
    if (d == n || d == m || HPage::CompareSubKeys(wanted[d], present[d]) < 0) return -1;
    // The current entry's path, path[j] at depth j + 1, and the anchor's node on this page
    // above it (a cut may have moved it since the last walk), as SetPath places the anchor.
    HSlotPos path[HPage::kMaxLevels];
    path[m - 1] = cur;
    for (unsigned j = m - 1; j > 0; --j) {
        path[j - 1] = page.FindParent(path[j]);
        if (path[j - 1].IsNone()) return -1;
    }
    const HSlotPos anchor = page.FindParent(path[0]);
    if (anchor.IsNone() || anchor.mLevel != s.mAnchorPos.mLevel) return -1;

    // Where the keys part: the node after the current entry's of that level, else the
    // search SetPath makes there, over the siblings that follow.
    HSlotPos parent = d == 0 ? anchor : path[d - 1];
    HSlotPos first, last, at;
    if (page.NumChildren(parent, first, last) == 0 || path[d].mLevel != first.mLevel ||
        path[d].mIndex < first.mIndex || path[d].mIndex > last.mIndex)
        return -1;
    bool found = false;
    at = HSlotPos(path[d].mLevel, static_cast<uint16_t>(path[d].mIndex + 1));
    if (at.mIndex <= last.mIndex) {
        unsigned char next[256];
        page.GetSubKey(page.mSlots.GetSlot(at), next);
        const int order = HPage::CompareSubKeys(wanted[d], next);
        if (order == 0) found = true;
        else if (order > 0)
            found = page.FindSubkey(wanted[d], at.mLevel, static_cast<uint16_t>(at.mIndex + 1),
                                    static_cast<uint16_t>(last.mIndex + 1), at);
    }
    // Down the rest of key, as SetPath walks it.
    unsigned depth = d;
    bool hasChildren = true;
    while (found && ++depth < n) {
        parent = at;
        hasChildren = page.NumChildren(parent, first, last) > 0;
        found = hasChildren && page.FindSubkey(wanted[depth], first.mLevel, first.mIndex,
                                               static_cast<uint16_t>(last.mIndex + 1), at);
    }
    if (found && createOnly) return -1;
    // The key may be the slot's own current key, which the put rewrites.
    HBKey<255> whole;
    whole = key;
    s.mAnchorPage = s.mCurrentPage;
    s.mAnchorPos = anchor;
    if (found) {
        s.mCurrentPos = at;
        s.mState = HBAMSlot::kOnKey;
        s.mCurrentKey = whole;
        return ReplaceCurrent(whole.Bytes(), length, value) ? 1 : 0;
    }
    const unsigned char* subkey = whole.Bytes() + (wanted[depth] - key);
    const bool created = BuildPath(whole.Bytes(), subkey, parent, hasChildren ? at : HSlotPos(), value, length);
    if (s.mCurrentPos.IsNone()) return 0;
    s.mState = HBAMSlot::kOnKey;
    s.mCurrentKey = whole;
    return created ? 1 : 0;
}

bool HPosInfo::PlaceBesideCurrent(HSlotPos& anchor, HSlotPos& place, HSlotPos& first, HSlotPos& last) const {
    const HBAMSlot& s = *mSlot;
    if (!mFrame || mFrame->IsFreePage() || !s.mFile || s.mAnchorPos.IsNone() || s.mCurrentPos.IsNone()) return false;
    const HSlotPos cur = s.mCurrentPos;
    place = cur;
    if (s.mState == HBAMSlot::kOnKey) ++place.mIndex;
    else if (s.mState != HBAMSlot::kAfterKey) return false;
    const HPage& page = Page();
    if (page.Level() != 0 || page.FreeBytes() > HPage::kNodeAreaSize || cur.mLevel < 2 ||
        cur.mLevel > HPage::kMaxLevels || cur.mLevel != s.mAnchorPos.mLevel + 1u || place.mIndex == 0 ||
        cur.mIndex >= page.mSlots.Count(cur.mLevel))
        return false;
    // The anchor's node on this page, as a search from the current entry places it.
    anchor = page.IsParentOf(s.mAnchorPos, cur) ? s.mAnchorPos : page.FindParent(cur);
    return !anchor.IsNone() && anchor.mLevel == s.mAnchorPos.mLevel && page.NumChildren(anchor, first, last) > 0 &&
           first.mLevel == cur.mLevel && first.mIndex < place.mIndex && place.mIndex <= last.mIndex + 1u;
}

size_t HPosInfo::BuildChildren(const HSlotPos& anchor, const HSlotPos& place, const unsigned char* previous,
                               const unsigned char* next, const HRunValue* values, size_t count, uint32_t longest) {
    HBAMSlot& s = *mSlot;
    HPage& page = Page();
    // The keys that go: each refused one, and all after it, is the general path's.
    constexpr size_t kMost = 16;
    const unsigned char* before = previous;
    unsigned room = page.FreeBytes();
    size_t n = 0;
    for (; n < count && n < kMost; ++n) {
        const HRunValue& v = values[n];
        const unsigned char* key = v.mKey;
        const unsigned char* sub = key + 1;
        if (key[0] < 2 || sub[0] == 0 || sub[0] + 1u != key[0] || v.mLength > longest || v.mLength > 0xFFFF) break;
        if (!FullKeyFits(s.mAnchorKey, key, false)) break;
        const unsigned size = NodeSize(sub, v.mLength);
        // The anchor's path takes fewer bytes than three for each of its key's: counted only
        // for a node that long.
        if (size > room ||
            (size + 3 * HBAbstractKey::kMaxLength > kMaxNodeWithPath && size + PathBytes(s.mAnchorKey, key) > kMaxNodeWithPath))
            break;
        if (HPage::CompareSubKeys(sub, before) <= 0 || (next && HPage::CompareSubKeys(sub, next) >= 0)) break;
        room -= size;
        before = sub;
    }
    if (n == 0) return 0;
    // The nodes in key order at the area's end, each slot's first child that of the slot
    // they go before, as one insert after another leaves them; then their slots at once.
    HSlot slots[kMost];
    const unsigned freeBefore = page.FreeBytes();
    for (size_t j = 0; j < n; ++j) {
        BlobProxy value(const_cast<unsigned char*>(values[j].mBytes), values[j].mLength);
        if (!page.InsertData(slots[j], place, values[j].mKey + 1, value, values[j].mLength, false)) {
            page.SetFreeBytes(static_cast<uint16_t>(freeBefore));  // take them back
            return 0;
        }
    }
    if (!page.mSlots.MakeRoom(page, place, anchor, static_cast<uint16_t>(n))) {
        page.SetFreeBytes(static_cast<uint16_t>(freeBefore));
        return 0;
    }
    for (size_t j = 0; j < n; ++j) {
        page.mSlots.GetSlot(place.mLevel, static_cast<uint16_t>(place.mIndex + j)) = slots[j];
        mFrame->SetDirty();  // once a node, as each insert marks it
    }
    // What the search and the build of the last leave: the anchor placed on this page,
    // the position on the entry made.
    s.mAnchorPage = s.mCurrentPage;
    s.mAnchorPos = anchor;
    s.mCurrentPos = HSlotPos(place.mLevel, static_cast<uint16_t>(place.mIndex + n - 1));
    s.mState = HBAMSlot::kOnKey;
    s.mCurrentKey = values[n - 1].mKey;
    mPageMisses = 0;
    return n;
}

size_t HPosInfo::AppendChildren(const HRunValue* values, size_t count, uint32_t longest, bool lastChildren) {
    HSlotPos anchor, place, first, last;
    if (count == 0 || !PlaceBesideCurrent(anchor, place, first, last)) return 0;
    // After the anchor's last child here only when nothing of the node comes later, on
    // this page or another: the keys then lie between it and whatever follows the node.
    const bool atEnd = place.mIndex > last.mIndex;
    if (atEnd && (!lastChildren || mSlot->mState != HBAMSlot::kOnKey)) return 0;
    const HPage& page = Page();
    unsigned char previous[256], next[256];
    if (!atEnd) page.GetSubKey(page.mSlots.GetSlot(place), next);
    page.GetSubKey(page.mSlots.GetSlot(place.mLevel, static_cast<uint16_t>(place.mIndex - 1)), previous);
    return BuildChildren(anchor, place, previous, atEnd ? nullptr : next, values, count, longest);
}

int HPosInfo::PutBesideCurrent(const unsigned char* key, unsigned short length, BlobProxy& value) {
    HBAMSlot& s = *mSlot;
    if (key[0] < 2 || key[1] == 0 || key[1] + 1u != key[0] || !mFrame || mFrame->IsFreePage() || !s.mFile ||
        s.mAnchorPos.IsNone() || s.mCurrentPos.IsNone() ||
        (s.mState != HBAMSlot::kOnKey && s.mState != HBAMSlot::kAfterKey))
        return -1;
    const HPage& page = Page();
    const HSlotPos cur = s.mCurrentPos;
    if (page.Level() != 0 || page.FreeBytes() > HPage::kNodeAreaSize || cur.mLevel < 2 ||
        cur.mLevel > HPage::kMaxLevels || cur.mLevel != s.mAnchorPos.mLevel + 1u ||
        cur.mIndex >= page.mSlots.Count(cur.mLevel))
        return -1;
    // The key compared with the slots around the place after the current entry (or where
    // a search that missed left the position): found at one of them, or at the one before
    // the current entry, as a walk that steps past each entry before changing it leaves
    // its position (replaced there), or lying between the two around the place (made
    // there). Anywhere else it is for the search.
    const unsigned char* sub = key + 1;
    const uint16_t level = cur.mLevel;
    auto order = [&](uint16_t index, unsigned char* out) {
        page.GetSubKey(page.mSlots.GetSlot(level, index), out);
        return HPage::CompareSubKeys(sub, out);
    };
    unsigned char previous[256], next[256];
    const uint16_t placeIndex = s.mState == HBAMSlot::kOnKey ? uint16_t(cur.mIndex + 1) : cur.mIndex;
    if (placeIndex == 0) return -1;
    int hit = -1;  // the index of the slot found
    const bool hasNext = placeIndex < page.mSlots.Count(level);
    if (hasNext) {
        const int after = order(placeIndex, next);
        if (after > 0) return -1;
        if (after == 0) hit = placeIndex;
    }
    if (hit < 0) {
        const int before = order(uint16_t(placeIndex - 1), previous);
        if (before == 0) {
            hit = placeIndex - 1;
        } else if (before < 0) {
            unsigned char earlier[256];
            if (placeIndex < 2 || order(uint16_t(placeIndex - 2), earlier) != 0) return -1;
            hit = placeIndex - 2;
        } else if (!hasNext) {
            return -1;
        }
    }
    // The anchor's node on this page, as a search from the current entry places it, and
    // the slots used among its children here.
    const HSlotPos anchor = page.IsParentOf(s.mAnchorPos, cur) ? s.mAnchorPos : page.FindParent(cur);
    HSlotPos first, last;
    if (anchor.IsNone() || anchor.mLevel != s.mAnchorPos.mLevel || page.NumChildren(anchor, first, last) == 0 ||
        first.mLevel != level)
        return -1;
    if (hit >= 0) {
        if (unsigned(hit) < first.mIndex || unsigned(hit) > last.mIndex) return -1;
        // Found where the search finds it: replaced as InsertAt replaces it.
        HBKey<255> whole;
        whole = key;
        s.mAnchorPage = s.mCurrentPage;
        s.mAnchorPos = anchor;
        s.mCurrentPos = HSlotPos(level, uint16_t(hit));
        s.mState = HBAMSlot::kOnKey;
        s.mCurrentKey = whole;
        mPageMisses = 0;
        return ReplaceCurrent(key, length, value) ? 1 : 0;
    }
    if (placeIndex - 1u < first.mIndex || placeIndex > last.mIndex) return -1;
    if (value.GetPosition() > value.GetSize() || value.GetSize() - value.GetPosition() < length) return -1;
    const HRunValue one{key, value.GetData() ? value.GetData() + value.GetPosition() : nullptr, length};
    if (BuildChildren(anchor, HSlotPos(level, placeIndex), previous, next, &one, 1, 0xFFFF) != 1) return -1;
    (void)value.SetPosition(value.GetPosition() + length);  // read, as the build reads it
    return 1;
}

bool HPosInfo::InsertHierarchy() {
    HBAMSlot& s = *mSlot;
    if (s.mCurrentPos.IsNone() || !mFrame || s.mCurrentPos.mLevel == 0) return false;
    // A page's deepest level holds no child lists.
    if (s.mCurrentPos.mLevel >= HPage::kMaxLevels) return false;
    HPage& page = Page();
    const HSlot& present = page.mSlots.GetSlot(s.mCurrentPos);
    if (page.IsOrdinary(present) && (page.mNodes[present.mOffset] & 7) != 0) {
        unsigned char subkey[256];
        page.GetSubKey(present, subkey);
        page.DeleteData(s.mCurrentPos);
        HSlot slot;
        NullBlobProxy none;
        if (!page.InsertData(slot, s.mCurrentPos, subkey, none, 0, false)) return false;
        page.mSlots.GetSlot(s.mCurrentPos) = slot;
        mFrame->SetDirty();
    } else if (page.HasChildren(present)) {
        return true;
    }
    bool first = OnFirstPath(s.mCurrentPos);
    for (;;) {
        if (Page().AddHierarchy(s.mCurrentPos)) break;
        if (Page().FreeBytes() >= 2) return false;  // refused for want of something other than room
        if (!MakeRoom(s.mCurrentPos, 2)) return false;
        if (!first) first = OnFirstPath(s.mCurrentPos);
    }
    mFrame->SetDirty();
    if (first) ReIndexCurrentPage();
    return true;
}

bool HPosInfo::InsertBuiltHierarchyAt(const unsigned char* keyBytes) {
    HBAMSlot& s = *mSlot;
    HBKey<255> key;
    key = keyBytes;
    if (!FullKeyFits(s.mAnchorKey, key.Bytes(), true)) return false;  // refused before anything is made
    // Only a position standing on the entry itself, which has nothing below it: else the
    // entry is found again as InsertHierarchyAt finds it.
    if (key.SubKeyCount() >= HPage::kMaxLevels || !htree::IsPlaced(s, mFrame) || s.mState != HBAMSlot::kOnKey ||
        !htree::ValidPos(Page(), s.mCurrentPos) || !(s.mCurrentKey == key) ||
        Page().HasChildren(Page().mSlots.GetSlot(s.mCurrentPos)))
        return InsertHierarchyAt(keyBytes);
    if (!InsertHierarchy()) return false;
    s.mCurrentKey = key;
    s.mState = HBAMSlot::kOnKey;
    return true;
}

bool HPosInfo::InsertHierarchyAt(const unsigned char* keyBytes) {
    HBKey<255> key;
    key = keyBytes;
    if (key.SubKeyCount() >= HPage::kMaxLevels) return false;  // too deep for a child list: nothing made
    if (!FullKeyFits(mSlot->mAnchorKey, key.Bytes(), true)) return false;  // too long for one: the same
    if (!(SetCurrent(key.Bytes(), true) && DeleteBelowCurrent())) {
        NullBlobProxy none;
        SetPath(key.Bytes(), none, 0, kCreate);
    }
    if (!InsertHierarchy()) return false;
    mSlot->mCurrentKey = key;
    mSlot->mState = HBAMSlot::kOnKey;
    return true;
}

}  // namespace Quarn
