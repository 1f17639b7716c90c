#include "Support/Runtime/BlobProxy.h"

#include <algorithm>
#include <cstring>

namespace Quarn {

bool BlobProxy::SetPosition(uint32_t position) {
    if (position > mSize && !SetSize(position)) return false;
    mPosition = position;
    return true;
}

void BlobProxy::Read(void* target, uint32_t& count) {
    if (!mData || mPosition >= mSize) {
        count = 0;
        return;
    }
    count = std::min(count, mSize - mPosition);
    if (count == 0) return;
    std::memcpy(target, GetPositionPtr(), count);
    ReleasePositionPtr();
    mPosition += count;
}

bool BlobProxy::Write(const void* source, uint32_t count) {
    if (!mData) return true;
    bool whole = true;
    uint64_t end = uint64_t(mPosition) + count;
    if (end > mSize && (end > UINT32_MAX || !SetSize(uint32_t(end)))) {
        whole = false;
        count = mPosition < mSize ? mSize - mPosition : 0;
    }
    if (count) {
        std::memcpy(GetPositionPtr(), source, count);
        ReleasePositionPtr();
        mPosition += count;
    }
    return whole;
}

bool BlobProxy::Reserve(uint32_t count) {
    uint64_t end = uint64_t(mPosition) + count;
    if (end <= mSize) return true;
    return end <= UINT32_MAX && SetSize(uint32_t(end));
}

PStringProxy::PStringProxy(unsigned char* string, bool useLength, unsigned short capacity)
    : mString(capacity ? string : nullptr), mMaxSize(0) {
    if (!mString) return;
    mMaxSize = std::min<uint32_t>(capacity - 1u, 255);  // what the length byte can count
    mData = mString + 1;
    mSize = useLength ? std::min<uint32_t>(mString[0], mMaxSize) : 0;
}

bool PStringProxy::SetSize(uint32_t size) {
    if (!mString) return false;
    mSize = std::min(size, mMaxSize);
    mString[0] = static_cast<unsigned char>(mSize);
    if (mPosition > mSize) mPosition = mSize;
    return size <= mMaxSize;
}

}  // namespace Quarn
