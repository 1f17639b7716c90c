// Index pages: finding the entry that points to a page, inserting it when a page is
// split, re-keying it when the page's first key changes, removing it when the page goes,
// and growing and shrinking the tree at its root (page 1, which never moves).
//
// Every operation works through temporary positions of its own (never saved into a
// slot), which release their pins when they end.

#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Pages/HPage.h"
#include "HBAM/Tree/HPageLayer.h"
#include "HBAM/Tree/HPosInfo.h"
#include "HBAM/Tree/HSubKeys.h"
#include "HBAM/Tree/HTreeUtil.h"

namespace Quarn {

using namespace htree;

namespace {

// Attempts InsertIndex makes at placing one entry: each failed attempt splits a page, and
// a few splits always free enough room for an entry of at most 255 key bytes.
constexpr int kMaxInsertAttempts = 16;

// Whether pos is the page's first leaf: index 0 on its level and on every level above.
bool IsFirstLeaf(const HPage& page, HSlotPos pos) {
    if (pos.IsNone() || pos.mLevel == 0) return false;
    HSlotPos first, last;
    if (page.NumChildren(pos, first, last) > 0) return false;
    for (int i = 0; i < HPage::kMaxLevels && pos.mLevel >= 1; ++i) {
        if (pos.mIndex != 0) return false;
        pos = page.FindParent(pos);
        if (pos.IsNone()) return false;
    }
    return pos.mLevel == 0;
}

// Whether the page holds one leaf only (its first leaf is its last).
bool IsSingleLeaf(const HPage& page) {
    const uint16_t count = page.mSlots.Count(1);
    if (count != 1) return false;
    return DownFirst(page, HSlotPos(1, 0)) == DownLast(page, HSlotPos(1, 0));
}


// The level of the root page; 0 when it cannot be read.
uint16_t RootLevel(HBFile* file) {
    if (!HBEngine::sEngine || !file) return 0;
    PinHolder root(Engine().PinPage(0, file, 1, 0, nullptr));
    if (!root.Get()) return 0;
    const uint16_t level = root.Get()->GetLevel();
    return level == kHFreePageLevel ? 0 : level;
}

// Whether the sub-keys of prefix begin key (and key is longer).
bool IsKeyPrefix(const HBAbstractKey& prefix, const HBAbstractKey& key) {
    return prefix.Length() < key.Length() && std::memcmp(prefix.Bytes() + 1, key.Bytes() + 1, prefix.Length()) == 0;
}

}  // namespace

// Inserts the entry of the pinned page child and checks that it stands under key.
static bool InsertAndCheck(uint16_t level, HFrame* child, const HBAbstractKey& key) {
    if (!HPosInfo::InsertIndex(level, child)) return false;
    HPosInfo added(child->mFile);
    HBKey<255> at;
    return added.FindIndexEntry(key, level, child->mPageNum) && added.Page().FullPath(added.Slot().mCurrentPos, at) &&
           at == key;
}

// Puts the position on the root with the anchor at the tree's top, then descends to the
// index page of the given level. False when a page cannot be had or the tree does not hold
// together (the descent then has closed the file).
static bool DescendTo(HPosInfo& pos, const HBAbstractKey& key, uint16_t level) {
    HBAMSlot& s = pos.Slot();
    pos.Unpin();
    s.mCurrentPage = 1;
    if (!pos.MovePin(1)) return false;
    s.mCurrentPage = pos.mFrame->mPageNum;
    s.mCurrentPos = HSlotPos(0, 0);
    s.mState = HBAMSlot::kOnKey;
    s.mAnchorPage = s.mCurrentPage;
    s.mAnchorPos = HSlotPos(0, 0);
    s.mAnchorKey = KNull.Bytes();
    if (pos.Page().Level() == kHFreePageLevel || pos.Page().Level() < level) {
        pos.Unpin();
        return false;
    }
    // Each hop goes one level down (DescendLevel refuses anything else), so the loop ends.
    while (pos.Page().Level() > level) {
        if (!pos.DescendLevel(key.Bytes())) {
            pos.Unpin();
            return false;
        }
    }
    return true;
}

// Looks for an entry pointing to page among the whole subtree below from (or the whole
// page), level by level. True with the position on it.
static bool ScanForPage(HPosInfo& pos, const HSlotPos& from, uint32_t pageNum) {
    const HPage& page = pos.Page();
    HSlotPos first, last;
    if (page.NumChildren(from, first, last) == 0) return false;
    uint16_t level = first.mLevel;
    unsigned lo = first.mIndex;
    unsigned hi = last.mIndex + 1u;  // one past
    while (level >= 1 && level <= HPage::kMaxLevels && lo < hi) {
        const uint16_t count = page.mSlots.Count(level);
        if (hi > count) hi = count;
        for (unsigned i = lo; i < hi; ++i) {
            const HSlotPos at(level, static_cast<uint16_t>(i));
            if (HasValue(page, at) && EntryPage(page, at) == pageNum) {
                pos.Slot().mCurrentPos = at;
                return true;
            }
        }
        if (lo >= hi || level == HPage::kMaxLevels) break;
        // The children of the run: from where the first slot's children begin to where the
        // children of the slot after the last begin.
        const uint16_t below = static_cast<uint16_t>(level + 1);
        const unsigned nlo = page.mSlots.GetSlot(level, static_cast<uint16_t>(lo)).mFirstChild;
        const unsigned nhi = hi < count ? page.mSlots.GetSlot(level, static_cast<uint16_t>(hi)).mFirstChild
                                        : page.mSlots.Count(below);
        level = below;
        lo = nlo;
        hi = nhi;
    }
    return false;
}

bool HPosInfo::FindIndexEntry(const HBAbstractKey& key, uint16_t level, uint32_t page) {
    HBAMSlot& s = *mSlot;
    if (level == 0 || !s.mFile || !HBEngine::sEngine) return false;
    if (!DescendTo(*this, key, level)) return false;
    auto on = [&](const HSlotPos& at) {
        if (at.IsNone() || EntryPage(Page(), at) != page) return false;
        s.mCurrentPos = at;
        Page().FullPath(at, s.mCurrentKey);
        return true;
    };

    s.mCurrentPos = HSlotPos(0, 0);
    bool exact = true;
    const bool reached = PathSearch(key.Bytes(), exact);
    if (!mFrame) return false;
    if (!reached) {
        // The key's path is not in the page: look below where the walk stopped, then the
        // whole page.
        const HSlotPos stop = s.mCurrentPos;
        if (ScanForPage(*this, stop.IsNone() ? HSlotPos(0, 0) : stop, page) ||
            ScanForPage(*this, HSlotPos(0, 0), page))
            return on(s.mCurrentPos);
        return false;
    }
    const HSlotPos entry = s.mCurrentPos;
    if (on(entry)) return true;
    const HSlotPos next = Page().FindNextLeaf(entry);
    if (on(next)) return true;
    const HSlotPos prev = Page().FindPreviousLeaf(entry);
    if (on(prev)) return true;
    // Not next to the key's place: anywhere in this page, found by the page number.
    if (ScanForPage(*this, HSlotPos(0, 0), page)) return on(s.mCurrentPos);

    // The entry may stand just across the page boundary.
    if (s.mCurrentPage == 1) return false;
    uint32_t neighbour;
    bool forward;
    if (next.IsNone()) {
        neighbour = Page().NextPage();
        forward = true;
    } else if (prev.IsNone()) {
        neighbour = Page().PrevPage();
        forward = false;
    } else {
        return false;
    }
    if (neighbour == 0 || neighbour == 1) return false;
    const uint16_t pageLevel = Page().Level();
    s.mCurrentPage = neighbour;
    if (!MovePin(neighbour)) return false;
    if (Page().Level() != pageLevel) return false;
    const HSlotPos at = forward ? DownFirst(Page(), HSlotPos(0, 0)) : DownLast(Page(), HSlotPos(0, 0));
    return on(at);
}

bool HPosInfo::ReIndex(const HBAbstractKey& key, uint16_t level, uint32_t page) {
    HBFile* file = mSlot->mFile;
    if (!file || !HBEngine::sEngine) return false;
    const uint16_t rootLevel = RootLevel(file);
    if (rootLevel == 0) return false;
    uint16_t upper = static_cast<uint16_t>(level + 1);
    if (rootLevel < upper || page == 1) return true;  // the root or above: no entry

    // Each pass goes one level up: bounded by the root's level.
    for (;;) {
        PinHolder child(Engine().PinPage(0, file, page, 0, nullptr));
        if (!child.Get()) return false;
        HPage& childPage = PageOf(child.Get());
        if (childPage.PrevPage() == 0) return true;  // the leftmost page's entry covers all smaller keys
        HBKey<255> newKey;
        if (!childPage.FirstLeaf(newKey)) return false;

        HBKey<255> oldKey;
        {
            HPosInfo found(file);
            if (!found.FindIndexEntry(key, upper, page)) return false;
            if (!found.Page().FullPath(found.Slot().mCurrentPos, oldKey)) return false;
        }
        if (oldKey == newKey) return true;  // the entry is up to date

        // The new entry goes in before the old one goes, so that the page stays reachable
        // whatever happens in between. For a moment two entries point to the page; the old
        // one is then found at its own key's place, not by the page number alone. When one
        // key is a prefix of the other, the two entries would share a path node, one
        // hiding the other (a search stops at the first node with a value): then the old
        // entry goes first.
        const bool prefix = IsKeyPrefix(newKey, oldKey) || IsKeyPrefix(oldKey, newKey);
        if (!prefix && !InsertAndCheck(upper, child.Get(), newKey)) return false;

        HPosInfo old(file);
        if (!old.FindIndexEntry(oldKey, upper, page)) return false;
        HBKey<255> at;
        if (!old.Page().FullPath(old.Slot().mCurrentPos, at) || at != oldKey) {
            // Only the new entry is there: the old one is gone already.
            return !prefix || InsertAndCheck(upper, child.Get(), newKey);
        }
        const uint32_t indexPage = old.Slot().mCurrentPage;
        const bool wasFirst = IsFirstLeaf(old.Page(), old.Slot().mCurrentPos);
        if (!old.DeleteIndexEntry(page)) return false;
        const bool indexPageLeft = old.mFrame && !old.mFrame->IsFreePage() && old.Slot().mCurrentPage == indexPage;
        old.Unpin();
        if (prefix && !InsertAndCheck(upper, child.Get(), newKey)) return false;
        child.Release(false);

        // The old entry was the first of its index page: that page's first key changed too.
        if (!wasFirst || !indexPageLeft) return true;
        upper = static_cast<uint16_t>(upper + 1);
        // Inserting the new entry may have split the root: its level is read afresh.
        if (RootLevel(file) < upper || indexPage == 1) return true;
        page = indexPage;
    }
}

namespace {

// Puts the entry of childPage at key into the index page t stands on, sub-key by sub-key
// below the nodes it shares with entries there: 1 when put, 0 when the page has no room
// left for the rest (what fitted stays written), -1 when the page cannot take it.
int PutIndexEntry(HPosInfo& t, const HBKey<255>& key, uint32_t childPage) {
    HSlotPos parent(0, 0);
    bool wrote = false;
    HSubKeys walk(key.Bytes());
    while (const unsigned char* subkey = walk.Next()) {
        HPage& page = t.Page();
        const bool last = walk.AtEnd();
        HSlotPos first, lastChild, place;
        if (page.NumChildren(parent, first, lastChild) > 0) {
            if (page.FindSubkey(subkey, first.mLevel, first.mIndex, static_cast<uint16_t>(lastChild.mIndex + 1),
                                place)) {
                parent = place;
                continue;
            }
        } else if (parent.mLevel == 0) {
            place = HSlotPos(1, 0);
        } else {
            // Where the parent's children would begin.
            if (parent.mLevel >= HPage::kMaxLevels) return -1;
            const uint16_t below = static_cast<uint16_t>(parent.mLevel + 1);
            const uint16_t at = page.mSlots.GetSlot(parent).mFirstChild;
            if (at > page.mSlots.Count(below)) return -1;
            place = HSlotPos(below, at);
        }
        const unsigned needed = (subkey[0] == 0 ? 3u : subkey[0] + 2u) + (last ? 4u : 0u);
        if (page.FreeBytes() < needed || page.FreeBytes() > HPage::kNodeAreaSize) return 0;
        if (!page.InsertIndexNode(place, parent, subkey, last ? childPage : 0)) return -1;
        t.mFrame->SetDirty();
        wrote = true;
        parent = place;
    }
    if (wrote && IsFirstLeaf(t.Page(), parent)) {
        HBKey<255> first;
        if (t.Page().FirstLeaf(first)) t.ReIndex(first, t.Page().Level(), t.Slot().mCurrentPage);
    }
    return 1;
}

}  // namespace

bool HPosInfo::InsertIndex(uint16_t level, HFrame* child) {
    if (!child || !child->mFile || !HBEngine::sEngine || level == 0) return false;
    HBFile* file = child->mFile;
    const uint32_t childPage = child->mPageNum;
    HBKey<255> key;
    if (!PageOf(child).FirstLeaf(key) || key.IsEmpty()) return false;

    for (int attempt = 0; attempt < kMaxInsertAttempts; ++attempt) {
        HPosInfo t(file);
        const uint16_t rootLevel = RootLevel(file);
        if (rootLevel < level) return false;
        if (!DescendTo(t, key, level)) return false;
        HBAMSlot& s = t.Slot();
        const int put = PutIndexEntry(t, key, childPage);
        if (put < 0) return false;
        if (put > 0) return true;

        // No room: split the page (the root first gives the tree a new top level) and
        // descend again, since the split may have moved the entry's place.
        if (s.mCurrentPage == 1 || t.Page().Level() == rootLevel) {
            if (!t.SplitRoot()) return false;
        }
        s.mCurrentPos = HSlotPos();
        const uint16_t pageLevel = t.Page().Level();
        HFrame* added = t.Page().SplitPage(t.mFrame, t);
        if (!added) {
            TreeDamaged(file, "***InsertIndex cannot split index page, pageNum: " + std::to_string(s.mCurrentPage));
            return false;
        }
        const bool ok = InsertIndex(static_cast<uint16_t>(pageLevel + 1), added);
        Engine().UnpinPage(0, added, false);
        if (!ok) return false;
    }
    TreeDamaged(file, "***InsertIndex found no room, pageNum: " + std::to_string(childPage));
    return false;
}

bool HPosInfo::InsertIndexRun(uint16_t level, HFrame* const* children, size_t count) {
    // The index page the last entry went into, found by a descent for its key after it was
    // put, and the keys a descent would also end there for: those past that key and below
    // the page's last entry, or past it at all on the last page of its level (no entry of
    // the level lies between). The next child's entry goes straight into that page; any
    // other (or one the page has no room for) the general way, and then the page is found
    // again. A page of the level other than the last whose last entry the next key passes
    // is not looked for again: children come in key order.
    std::unique_ptr<HPosInfo> at;
    HBKey<255> low, high;
    bool lastOfLevel = false, lookAgain = true;
    for (size_t k = 0; k < count; ++k) {
        HFrame* child = children[k];
        if (!child || !child->mFile || !HBEngine::sEngine || level == 0) return false;
        HBKey<255> key;
        if (!PageOf(child).FirstLeaf(key) || key.IsEmpty()) return false;
        if (at && HBAbstractKey::CompareRaw(key.Bytes(), low.Bytes()) > 0 &&
            (lastOfLevel || HBAbstractKey::CompareRaw(key.Bytes(), high.Bytes()) < 0)) {
            const int put = PutIndexEntry(*at, key, child->mPageNum);
            if (put < 0) return false;
            if (put > 0) {
                low = key;
                continue;
            }
        } else if (at && !lastOfLevel) {
            lookAgain = false;
        }
        at.reset();
        if (!InsertIndex(level, child)) return false;
        if (!lookAgain || k + 1 == count) continue;
        auto found = std::make_unique<HPosInfo>(child->mFile);
        if (!DescendTo(*found, key, level)) continue;
        const HPage& page = found->Page();
        if (page.Level() != level || !page.LastLeaf(high)) continue;
        low = key;
        lastOfLevel = page.NextPage() == 0;
        at = std::move(found);
    }
    return true;
}

bool HPosInfo::DeleteIndexEntry(uint32_t page) {
    HBAMSlot& s = *mSlot;
    if (!mFrame) return false;
    const HSlotPos at = s.mCurrentPos;
    const uint32_t found = EntryPage(Page(), at);
    if (found == page && page != 0) return DeleteBranch(at, this);

    std::ostringstream line;
    line << "***Bad index page, deleting: " << page << ", found: " << found << ", path: " << s.mCurrentKey << '\n'
         << "***  modCount: " << s.mModCount << ", bad slot pos: (" << at.mLevel << "," << at.mIndex << ")";
    TreeDamaged(s.mFile, line.str());
    return false;
}

bool HPosInfo::DeleteIndex(const HBAbstractKey& key, uint16_t level, uint32_t page) {
    HBFile* file = mSlot->mFile;
    if (!file || !HBEngine::sEngine) return false;
    HPosInfo t(file);
    if (!t.FindIndexEntry(key, level, page)) return false;
    HBAMSlot& s = t.Slot();
    const uint32_t indexPage = s.mCurrentPage;
    const bool wasFirst = IsFirstLeaf(t.Page(), s.mCurrentPos);
    if (!t.DeleteIndexEntry(page)) return false;
    if (!t.mFrame || t.mFrame->IsFreePage() || t.mFrame->mPageNum != indexPage) return true;  // the page went too
    s.mCurrentPos = HSlotPos();  // the entry is gone; nothing on an index page follows a place

    if (wasFirst && indexPage != 1) {
        HBKey<255> first;
        if (t.Page().FirstLeaf(first) && !first.IsEmpty()) t.ReIndex(first, t.Page().Level(), indexPage);
        if (!t.mFrame || t.mFrame->IsFreePage()) return true;
    }

    if (indexPage == 1) {
        // A root of one entry whose child has no siblings hands its level down: page 1
        // takes the child's content. Repeated while the new root is again such a root.
        for (int i = 0; i < int(kMaxDescent); ++i) {
            HPage& root = t.Page();
            if (root.Level() <= 1 || !IsSingleLeaf(root)) break;
            const uint32_t childPage = EntryPage(root, DownFirst(root, HSlotPos(0, 0)));
            if (childPage == 0 || childPage == 1) break;
            HFrame* child = Engine().PinPage(0, file, childPage, 0, nullptr);
            if (!child) break;
            HPage& c = PageOf(child);
            if (c.PrevPage() != 0 || c.NextPage() != 0 || c.Level() + 1 != root.Level()) {
                Engine().UnpinPage(0, child, false);
                break;
            }
            c.SetPrevPage(root.PrevPage());
            c.SetNextPage(root.NextPage());
            root.SetPrevPage(0);
            root.SetNextPage(0);
            HFrame* rootFrame = t.mFrame;
            Engine().SwapPages(child, rootFrame);
            // The child's frame is page 1 now; the old root's frame carries the child's
            // number and is freed (which takes the position's pin).
            t.mFrame = child;
            s.mCurrentPage = 1;
            Engine().FreePage(rootFrame);
        }
        return true;  // the root is never merged
    }
    if (t.Page().FreeBytes() > kMergeFreeBytes) t.TryMerge();
    return true;
}

bool HPosInfo::SplitRoot() {
    HBAMSlot& s = *mSlot;
    if (!mFrame || !HBEngine::sEngine || mFrame->mPageNum != 1) return false;
    HBFile* file = s.mFile;
    uint32_t fresh = 0;
    PinHolder added(Engine().GetNewPage(file, fresh));
    if (!added.Get()) return false;
    HPage& top = PageOf(added.Get());
    HPage& root = Page();

    HBKey<255> first;
    if (!root.FirstLeaf(first) || first.IsEmpty() || root.Level() + 1u >= kHFreePageLevel) {
        Engine().FreePage(added.Take());
        return false;
    }
    top.SetLevel(static_cast<uint16_t>(root.Level() + 1));
    // The path of the first key, one node per level, its last node pointing to the old
    // content's new number.
    HSlotPos parent(0, 0);
    HSubKeys walk(first.Bytes());
    while (const unsigned char* subkey = walk.Next()) {
        const HSlotPos place(static_cast<uint16_t>(parent.mLevel + 1), 0);
        if (place.mLevel > HPage::kMaxLevels ||
            !top.InsertIndexNode(place, parent, subkey, walk.AtEnd() ? fresh : 0)) {
            Engine().FreePage(added.Take());
            return false;
        }
        parent = place;
    }
    top.SetPrevPage(root.PrevPage());
    top.SetNextPage(root.NextPage());
    root.SetPrevPage(0);
    root.SetNextPage(0);
    Engine().SwapPages(added.Get(), mFrame);
    added.Release(true);
    s.mCurrentPage = mFrame->mPageNum;  // the position follows the old content
    return true;
}

bool HPosInfo::ModifyIndex(const HBAbstractKey& key, uint16_t level, uint32_t oldPage, uint32_t newPage) {
    if (!FindIndexEntry(key, level, oldPage)) return false;
    HPage& page = Page();
    const unsigned char* value;
    unsigned length;
    if (!page.GetValue(page.mSlots.GetSlot(mSlot->mCurrentPos), value, length) || length != 4) return false;
    page.ForgetStream();
    unsigned char* bytes = page.mNodes + (value - page.mNodes);
    bytes[0] = static_cast<unsigned char>(newPage >> 24);
    bytes[1] = static_cast<unsigned char>(newPage >> 16);
    bytes[2] = static_cast<unsigned char>(newPage >> 8);
    bytes[3] = static_cast<unsigned char>(newPage);
    mFrame->SetDirty();
    return true;
}

}  // namespace Quarn
