/*
 * Keeps a frame's dirty mark, its modification count and its link in its file's dirty list in
 * step. SetDirty sets the mark, raises the engine's dirty count and links the frame once;
 * ClearDirty takes all three steps back except the modification count. Unlist touches nothing but
 * links and expects the list mutex to be held, so its callers lock first.
 */
#include "HBAM/Cache/HFrame.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"

namespace Quarn {

namespace {
// Guards every file's dirty list and the frames' links in them: taken only when a frame
// turns dirty or clean, and to read a file's list.
std::mutex& DirtyListMutex() {
    static std::mutex mutex;
    return mutex;
}
}  // namespace

HFrame::HFrame() : mBuffer(new (std::nothrow) unsigned char[kHPageSize]) {
    if (mBuffer) std::memset(mBuffer.get(), 0, kHPageSize);
}

HFrame::~HFrame() {
    std::lock_guard<std::mutex> hold(DirtyListMutex());
    Unlist();
}

void HFrame::Unlist() {
    if (!mDirtyFile) return;
    if (mDirtyPrev) mDirtyPrev->mDirtyNext = mDirtyNext;
    else mDirtyFile->mDirtyFrames = mDirtyNext;
    if (mDirtyNext) mDirtyNext->mDirtyPrev = mDirtyPrev;
    mDirtyFile = nullptr;
    mDirtyPrev = mDirtyNext = nullptr;
}

void HFrame::ListWithFile() {
    std::lock_guard<std::mutex> hold(DirtyListMutex());
    // Leaves the old list before joining the new one, or the old neighbours would keep pointing at
    // a frame whose links now run through another file.
    Unlist();
    if (!mFile) return;
    mDirtyFile = mFile;
    mDirtyNext = mFile->mDirtyFrames;
    if (mDirtyNext) mDirtyNext->mDirtyPrev = this;
    mFile->mDirtyFrames = this;
}

void HFrame::Relist() {
    if (mDirty && mDirtyFile != mFile) ListWithFile();
}

void HFrame::DirtyFramesOf(const HBFile* file, std::vector<HFrame*>& frames) {
    std::lock_guard<std::mutex> hold(DirtyListMutex());
    for (HFrame* frame = file->mDirtyFrames; frame; frame = frame->mDirtyNext) frames.push_back(frame);
}

// Unlist moves the head on to the next frame, so the loop ends once the list is empty.
void HFrame::ForgetDirtyFrames(HBFile* file) {
    std::lock_guard<std::mutex> hold(DirtyListMutex());
    while (HFrame* frame = file->mDirtyFrames) frame->Unlist();
}

void HFrame::SetDirty() {
    if (mFile) mFile->NoteChange();
    if (!mDirty) {
        mDirty = true;
        if (HBEngine::sEngine) HBEngine::sEngine->mDirtyCount.fetch_add(1);
        ListWithFile();
    }
    if (!mBuffer) return;
    uint32_t count = GetModCount() + 1;
    if (count == 0) {
        count = 1;
        if (HBEngine::sEngine && HBEngine::sEngine->mPageFormat) HBEngine::sEngine->mPageFormat->ZeroStoredModCounts(*this);
    }
    SetWord(kModWord, count);
}

void HFrame::SetDirty(unsigned long times) {
    if (times == 0) return;
    // The first mark takes the single path, which settles the flag, the engine's count and the
    // list.
    SetDirty();
    // Past the wrap the stored counts are zeroed at the step that wraps: one step at a time.
    if (!mBuffer || times - 1 > UINT32_MAX - GetModCount()) {
        for (unsigned long k = 1; k < times; ++k) SetDirty();
        return;
    }
    // With a count of 7 and times 3, the first mark gave 8 and this adds 2, for 10.
    if (mFile) mFile->NoteChanges(times - 1);
    SetWord(kModWord, uint32_t(GetModCount() + (times - 1)));
}

void HFrame::ClearDirty() {
    if (!mDirty) return;
    mDirty = false;
    if (HBEngine::sEngine) HBEngine::sEngine->mDirtyCount.fetch_sub(1);
    std::lock_guard<std::mutex> hold(DirtyListMutex());
    Unlist();
}

void HFrame::Empty(uint32_t usableBytes) {
    // Read before the clearing, because the count lies in the header that memset wipes.
    uint32_t count = GetModCount();
    std::memset(mBuffer.get(), 0, kHPageSize);
    SetHalf(kFreeHalf, static_cast<uint16_t>(usableBytes > kHNodeAreaSize ? kHNodeAreaSize : usableBytes));
    SetWord(kModWord, count);
}

}  // namespace Quarn
