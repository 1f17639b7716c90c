#pragma once
// Node bytes packed one after another into a page image's node area (its header kept), as
// a page laid out anew: each ordinary node's children bit set when the next node lies one
// level below it, the rest of the area zeroed, and the page parsed strictly at the end.

#include <cstring>

#include "HBAM/Pages/HPage.h"
#include "Support/Runtime/CopyFewBytes.h"

namespace Quarn {

class HNodePacker {
public:
    explicit HNodePacker(HPage& page) : mPage(page) {
        for (int& at : mLastOrdinary) at = -1;
    }

    // False when the node does not fit, its level is out of range, or a node below the top
    // level has no ordinary node above it to be the child of.
    bool Put(const unsigned char* bytes, unsigned length, unsigned level, bool ordinary) {
        if (mUsed + length > HPage::kNodeAreaSize || level < 1 || level > HPage::kMaxLevels) return false;
        mPage.ForgetStream();
        unsigned char* node = mPage.mNodes + mUsed;
        CopyFewBytes(node, bytes, length);
        if (ordinary) {
            node[0] &= static_cast<unsigned char>(~HPage::kHasChildren);
            mLastOrdinary[level] = int(mUsed);
        }
        // A node is the parent of what follows it one level down.
        if (level > 1) {
            const int parent = mLastOrdinary[level - 1];
            if (parent < 0) return false;
            mPage.mNodes[parent] |= HPage::kHasChildren;
        }
        mUsed += length;
        return true;
    }

    // The free bytes set and the page parsed strictly: false when it is not a sound page.
    bool Finish() {
        if (mUsed < HPage::kNodeAreaSize) std::memset(mPage.mNodes + mUsed, 0, HPage::kNodeAreaSize - mUsed);
        mPage.SetFreeBytes(static_cast<uint16_t>(HPage::kNodeAreaSize - mUsed));
        return mPage.FromDiskFmt(false);
    }

private:
    HPage& mPage;
    unsigned mUsed = 0;
    int mLastOrdinary[HPage::kMaxLevels + 2];
};

}  // namespace Quarn
