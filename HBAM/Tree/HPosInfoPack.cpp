// The page walk that packs a sub-tree: node bytes copied straight from the pages, in
// pre-order, one chunk per call, the position left on the next node to pack.

#include <cstring>
#include <string>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Cache/HFrame.h"
#include "HBAM/Pages/HPage.h"
#include "HBAM/Tree/HPageLayer.h"
#include "HBAM/Tree/HPosInfo.h"

namespace Quarn {

namespace {

// Node steps one call may take: a sound tree copies at least one byte per page and per
// level it passes, so only a damaged one comes near this.
constexpr unsigned kMaxPackSteps = 1u << 20;

int LastIndex(const HPage& page, int level) {
    const int count = level >= 1 ? page.mSlots.Count(static_cast<uint16_t>(level)) : 0;
    return count > 0 ? count - 1 : 0;
}

// Whether the node at the top of level on next follows the last node of that level on
// page under the same parent: what a sound chain of pages gives. Anything else (a chain
// that runs back, a page of another hierarchy) would pack entries twice or forever.
bool FollowsOn(const HPage& page, const HPage& next, uint16_t level) {
    const uint16_t count = page.mSlots.Count(level);
    if (count == 0 || next.mSlots.Count(level) == 0) return false;
    const HSlotPos last(level, static_cast<uint16_t>(count - 1));
    const HSlotPos first(level, 0);
    HBKey<255> a, b;
    if (level > 1) {
        if (!page.FullPath(page.FindParent(last), a) || !next.FullPath(next.FindParent(first), b) || a != b)
            return false;
    }
    const HSlot& was = page.mSlots.GetSlot(last);
    const HSlot& now = next.mSlots.GetSlot(first);
    if (!next.IsOrdinary(now)) {
        // Only the end of the hierarchy may stand first among ordinary nodes' followers.
        return now.mOffset < HPage::kNodeAreaSize && next.GetData(now)[0] == HPage::kEndMarker;
    }
    if (!page.IsOrdinary(was)) return was.mOffset < HPage::kNodeAreaSize && page.GetData(was)[0] == HPage::kBeginMarker;
    unsigned char x[256], y[256];
    page.GetSubKey(was, x);
    next.GetSubKey(now, y);
    return HPage::CompareSubKeys(x, y) < 0;
}

}  // namespace

int HPosInfo::PackRun(unsigned char* buffer, unsigned& offset, unsigned capacity, int& depth) {
    HBAMSlot& s = *mSlot;
    if (!mFrame || s.mCurrentPos.IsNone() || s.mAnchorPos.IsNone()) return -824;
    const int anchorLevel = s.mAnchorPos.mLevel;
    const HPage* page = &Page();
    int level = s.mCurrentPos.mLevel;
    int index = s.mCurrentPos.mIndex;
    if (page->Level() != 0 || level <= anchorLevel || level > HPage::kMaxLevels ||
        index >= page->mSlots.Count(static_cast<uint16_t>(level)))
        return -805;
    if (depth <= 0) ++depth;
    int lastIndex = LastIndex(*page, level);
    auto damaged = [&](const char* what) {
        TreeDamaged(s.mFile, std::string("***Packing: ") + what + ", page: " + std::to_string(s.mCurrentPage));
        return -805;
    };
    int result = 0;
    for (unsigned step = 0;; ++step) {
        if (step >= kMaxPackSteps) return damaged("no end to the run");
        const HSlotPos here(static_cast<uint16_t>(level), static_cast<uint16_t>(index));
        const HSlot& slot = page->mSlots.GetSlot(here);
        const unsigned size = page->GetBufferSize(slot);
        if (offset + size > capacity) break;  // left for the next call, the position on it
        const unsigned char* node = page->GetData(slot);
        if (size > 0) {
            std::memcpy(buffer + offset, node, size);
            offset += size;
        }
        if (size > 0 && node[0] == HPage::kEndMarker) {
            --depth;
            // The end of the anchor's own hierarchy closes every run.
            if (depth <= 0 || level <= anchorLevel + 1) {
                if (depth > 0) depth = 0;
                result = 1;
                break;
            }
            const HSlotPos parent = page->FindParent(here);
            if (parent.IsNone() || parent.mLevel < 1) return damaged("end without its node");
            level = parent.mLevel;
            index = parent.mIndex;
            lastIndex = LastIndex(*page, level);
        } else if (size > 0 && (node[0] & HPage::kKindBits) == HPage::kKindBits) {
            return damaged("node of no kind");
        } else if (size > 0 && page->HasChildren(slot)) {
            HSlotPos first, last;
            if (page->NumChildren(here, first, last) == 0) return damaged("node without its children");
            if (depth >= 0x7FFF) return damaged("run too deep");
            ++depth;
            level = first.mLevel;
            index = first.mIndex - 1;
            lastIndex = LastIndex(*page, level);
        }
        // To the next node of the level: on this page, or at the top of the next one,
        // where the pieces of entries begun earlier repeat above the level and are not
        // packed again.
        if (index != lastIndex) {
            ++index;
            continue;
        }
        const uint32_t next = page->NextPage();
        if (next == 0) return damaged("hierarchy without its end");
        const uint32_t from = s.mCurrentPage;
        HFrame* before = mFrame;
        HFrame* pinned = HBEngine::sEngine ? HBEngine::sEngine->PinPage(0, s.mFile, next, 0, before) : nullptr;
        if (!pinned) return -824;
        const HPage& nextPage = PageOf(pinned);
        const bool sound = nextPage.Level() == 0 && nextPage.PrevPage() == from && !pinned->IsFreePage() &&
                           FollowsOn(*page, nextPage, static_cast<uint16_t>(level));
        mFrame = pinned;
        HBEngine::sEngine->UnpinPage(0, before, false);
        s.mCurrentPage = next;
        page = &Page();
        if (!sound) return damaged("pages out of their chain");
        index = 0;
        lastIndex = LastIndex(*page, level);
    }
    // Saved where the walk stopped: the path below the anchor names the node.
    s.mCurrentPos = HSlotPos(static_cast<uint16_t>(level), static_cast<uint16_t>(index));
    HBKey<255> key;
    if (!page->RelativePath(HSlotPos(static_cast<uint16_t>(anchorLevel), 0), s.mCurrentPos, key))
        return damaged("path too long");
    s.mCurrentKey = key;
    s.mState = HBAMSlot::kOnKey;
    return result;
}

}  // namespace Quarn
