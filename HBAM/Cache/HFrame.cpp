#include "HBAM/Cache/HFrame.h"

#include <cstring>
#include <new>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"

namespace Quarn {

HFrame::HFrame() : mBuffer(new (std::nothrow) unsigned char[kHPageSize]) {
    if (mBuffer) std::memset(mBuffer.get(), 0, kHPageSize);
}

HFrame::~HFrame() = default;

void HFrame::SetDirty() {
    if (mFile) mFile->NoteChange();
    if (!mDirty) {
        mDirty = true;
        if (HBEngine::sEngine) HBEngine::sEngine->mDirtyCount.fetch_add(1);
    }
    if (!mBuffer) return;
    uint32_t count = GetModCount() + 1;
    if (count == 0) {
        count = 1;
        if (HBEngine::sEngine && HBEngine::sEngine->mPageFormat) HBEngine::sEngine->mPageFormat->ZeroStoredModCounts(*this);
    }
    SetWord(kModWord, count);
}

void HFrame::ClearDirty() {
    if (!mDirty) return;
    mDirty = false;
    if (HBEngine::sEngine) HBEngine::sEngine->mDirtyCount.fetch_sub(1);
}

uint32_t HFrame::GetWord(unsigned offset) const {
    const unsigned char* p = mBuffer.get() + offset;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void HFrame::SetWord(unsigned offset, uint32_t value) {
    unsigned char* p = mBuffer.get() + offset;
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

uint16_t HFrame::GetHalf(unsigned offset) const {
    const unsigned char* p = mBuffer.get() + offset;
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void HFrame::SetHalf(unsigned offset, uint16_t value) {
    unsigned char* p = mBuffer.get() + offset;
    p[0] = static_cast<unsigned char>(value >> 8);
    p[1] = static_cast<unsigned char>(value);
}

void HFrame::Empty(uint32_t usableBytes) {
    uint32_t count = GetModCount();
    std::memset(mBuffer.get(), 0, kHPageSize);
    SetHalf(kFreeHalf, static_cast<uint16_t>(usableBytes > kHNodeAreaSize ? kHNodeAreaSize : usableBytes));
    SetWord(kModWord, count);
}

}  // namespace Quarn
