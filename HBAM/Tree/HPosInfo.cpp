#include "HBAM/Tree/HPosInfo.h"

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Cache/HKeptPin.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Runtime/Debug.h"

namespace Quarn {

HPosInfo::HPosInfo(const HPosInfo& other) : mLocalSlot(*other.mSlot) {
    if (other.mFrame && HBEngine::sEngine)
        mFrame = HBEngine::sEngine->PinPage(0, other.mFrame->mFile, other.mFrame->mPageNum, 0, other.mFrame);
}

HPosInfo::~HPosInfo() { Unpin(); }

void HPosInfo::Unpin() {
    if (mFrame && HBEngine::sEngine) HBEngine::sEngine->UnpinPage(0, mFrame, false);
    mFrame = nullptr;
}

bool HPosInfo::MovePin(uint32_t page, int flags) {
    if (!HBEngine::sEngine) {
        mFrame = nullptr;
        return false;
    }
    mFrame = HBEngine::sEngine->MovePin(mFrame, mSlot->mFile, page, flags);
    return mFrame != nullptr;
}

bool HPosInfo::RestorePosition(HBAMSlot& slot) {
    mSlot = &slot;
    Unpin();
    // Looked up by number, never through the frame of the last save: no pin has held that
    // frame since, and a smaller cache may have given it back. A pin the caller kept on that
    // very page holds its frame still.
    HFrame* frame = nullptr;
    if (HBEngine::sEngine && slot.mFile) {
        if (mKept) {
            frame = mKept->Take(slot.mFile, slot.mCurrentPage);
            if (!frame) mKept->Drop(true);
        }
        if (!frame) frame = HBEngine::sEngine->PinPage(0, slot.mFile, slot.mCurrentPage, kPinFreeOK | kPinPastEnd, nullptr);
    }
    mFrame = frame;
    if (!frame) {
        slot.mAnchorPos.mLevel = HSlotPos::kNone;
        return false;
    }
    mHBAM = &slot;
    if (frame->IsFreePage() || frame->GetModCount() != slot.mModCount) slot.mCurrentPos.mLevel = HSlotPos::kNone;
    return true;
}

void HPosInfo::UseSlotUnpinned(HBAMSlot& slot) {
    mSlot = &slot;
    Unpin();
    mHBAM = &slot;
}

void HPosInfo::SavePosition(HBAMSlot& slot) {
    if (mFrame) {
        mSlot->mModCount = mFrame->GetModCount();
        // The page the slot is left on stays pinned for the caller's next operation.
        if (mKept && mFrame->mFile == mSlot->mFile && mFrame->mPageNum == mSlot->mCurrentPage && mKept->Keep(mFrame))
            mFrame = nullptr;
        else
            Unpin();
    }
    if (mSlot != &slot) slot = *mSlot;
}

void HPosInfo::DontSavePosition() { Unpin(); }

void HPosInfo::RefreshPosition(HBAMSlot& slot) {
    if (!RestorePosition(slot)) return;
    const uint32_t state = mSlot->mState;
    HBKey<255> key;
    key = mSlot->mCurrentKey;
    if (SetCurrent(key.Bytes(), true)) mSlot->mState = state;
    SavePosition(slot);
}

void HPosInfo::RefreshStalePosition(HBAMSlot& slot) {
    if (!RestorePosition(slot)) return;
    if (mSlot->mCurrentPos.IsNone()) {
        const uint32_t state = mSlot->mState;
        HBKey<255> key;
        key = mSlot->mCurrentKey;
        if (SetCurrent(key.Bytes(), true)) mSlot->mState = state;
    }
    SavePosition(slot);
}

bool HPosInfo::HandOver(HBAMSlot& copy) {
    if (!mFrame || mFrame->IsFreePage() || mFrame->mFile != copy.mFile || mFrame->mPageNum != copy.mCurrentPage)
        return false;
    mSlot->mModCount = mFrame->GetModCount();
    copy.mModCount = mSlot->mModCount;
    mSlot = &copy;
    mHBAM = &copy;
    return true;
}

void HPosInfo::SaveAnchorOnly(HBAMSlot& slot) const {
    slot.mAnchorPage = mSlot->mAnchorPage;
    slot.mAnchorPos = mSlot->mAnchorPos;
    slot.mAnchorKey = mSlot->mAnchorKey;
}

void HPosInfo::TreeDamaged(HBFile* file, const std::string& line) {
    if (gDebugger.IsPrintable(2)) {
        DebugStreamMsg* message = new DebugStreamMsg;
        message->mStream << gDebugger.MessagePrefix().ConvertToPlatformString() << line << '\n';
        gDebugger.Out(message);
    }
    if (!file) return;
    file->mLastError = Error(805);
    file->ForceClose();
}

void HPosInfo::ZeroStoredModCounts(HFrame* frame) {
    if (!frame || !frame->mFile) return;
    const uint16_t level = frame->GetLevel();
    if (level != 0 && level != kHFreePageLevel) return;  // no slot rests on an index page
    for (LockableListLoop<HBAMSlot> loop(frame->mFile->mSlots); !loop.Done(); loop.Advance()) {
        HBAMSlot* slot = loop.Current();
        if (slot->mCurrentPage == frame->mPageNum) slot->mModCount = 0;
    }
}

}  // namespace Quarn
