#pragma once
// The saved place of one position on a local storage file: which file, where its anchor
// and its current entry were last found (page and place in the page's slot tree, and
// their keys), where it stands relative to its current key, and the page's modification
// count when the place was saved. A place whose count no longer matches its page is
// found again by key.

#include <cstdint>
#include <utility>

#include "HBAM/Keys/HBKey.h"
#include "HBAM/Pages/HSlotPos.h"

namespace Quarn {

class HBFile;
class HFrame;

struct HBAMSlot {
    // Where the position stands relative to mCurrentKey.
    enum : uint32_t { kOnKey = 0, kBeforeKey = 1, kAfterKey = 2 };

    HBAMSlot() = default;
    HBAMSlot(const HBAMSlot& other) { *this = other; }
    // Copies every field but mIgnoreBySafeDelete, which stays the destination's.
    HBAMSlot& operator=(const HBAMSlot& other) {
        if (this == &other) return *this;
        mFile = other.mFile;
        mAnchorPage = other.mAnchorPage;
        mCurrentPage = other.mCurrentPage;
        mAnchorPos = other.mAnchorPos;
        mCurrentPos = other.mCurrentPos;
        mState = other.mState;
        mModCount = other.mModCount;
        mAnchorKey = other.mAnchorKey;
        mCurrentKey = other.mCurrentKey;
        mFrameHint = other.mFrameHint;
        return *this;
    }

    HBFile* mFile = nullptr;
    uint32_t mAnchorPage = 0;
    uint32_t mCurrentPage = 0;
    HSlotPos mAnchorPos;   // level kNone: the slot has no place
    HSlotPos mCurrentPos;  // level kNone: find the current entry again from mCurrentKey
    uint32_t mState = kOnKey;
    uint32_t mModCount = 0;  // 0: none recorded (never matches)
    HBKey<255> mAnchorKey{std::in_place, 0};   // full path of the anchor
    HBKey<255> mCurrentKey{std::in_place, 0};  // path of the current entry below the anchor
    uint8_t mIgnoreBySafeDelete = 0;
    HFrame* mFrameHint = nullptr;
};

}  // namespace Quarn
