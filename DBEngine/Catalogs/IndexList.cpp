/*
 * Converts between a stored run of big-endian 16-bit numbers and a vector of native shorts. Load
 * lets the storage engine write raw bytes into the vector's own memory through VectorProxy, then
 * swaps them in place; Save swaps each number on its way into a stream.
 */
#include "DBEngine/Catalogs/IndexList.h"

#include <algorithm>

#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"

namespace Quarn {

VectorProxy::VectorProxy(std::vector<short>& numbers) : mNumbers(numbers) {
    // A proxy onto no storage swallows what is written: an empty vector gets room first.
    mNumbers.reserve(std::max<size_t>(mNumbers.size(), 1));
    mData = reinterpret_cast<unsigned char*>(mNumbers.data());
    mSize = uint32_t(mNumbers.size() * sizeof(short));
}

bool VectorProxy::SetSize(uint32_t size) {
    try {
        mNumbers.resize((size_t(size) + 1) / 2, 0);
    } catch (...) {
        return false;
    }
    // The resize may have moved the storage, so the pointer is taken again. mSize keeps the byte
    // count asked for, even an odd one.
    mData = reinterpret_cast<unsigned char*>(mNumbers.data());
    mSize = size;
    if (mPosition > mSize) mPosition = mSize;
    return true;
}

bool IndexList::Load(HBPosition& pos, const HBAbstractKey& key) {
    mIndexes.clear();
    VectorProxy proxy(mIndexes);
    if (pos.Get(key, proxy) == HBPosition::kNoEntry) {
        mIndexes.clear();
        return false;
    }
    // What was read decides the length, whatever the proxy was asked to hold.
    const uint32_t read = proxy.GetPosition();
    mIndexes.resize((size_t(read) + 1) / 2);
    auto* bytes = reinterpret_cast<unsigned char*>(mIndexes.data());
    // After 3 bytes the vector holds 2 numbers, and bytes[3] is the low half of the second.
    if (read % 2) bytes[read] = 0;
    // Bytes 01 02 become 258 whatever the host's byte order.
    for (size_t i = 0; i < mIndexes.size(); ++i)
        mIndexes[i] = static_cast<short>(uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]));
    return true;
}

void IndexList::Save(HBPosition& pos, const HBAbstractKey& key) const {
    HBCharOStream out(pos, key);
    for (short number : mIndexes) out.PutSwapped(static_cast<int16_t>(number));
    out.Flush();
}

void IndexList::Reorder(short from, short to) {
    // The cap keeps the cast to short from turning negative.
    const auto count = static_cast<short>(std::min<size_t>(mIndexes.size(), 0x7FFF));
    if (from == to || from < 0 || to < 0 || from >= count || to >= count) return;
    auto first = mIndexes.begin();
    // With a b c d, moving 0 to 2 gives b c a d, and moving 2 to 0 gives c a b d.
    if (from < to)
        std::rotate(first + from, first + from + 1, first + to + 1);
    else
        std::rotate(first + to, first + from, first + from + 1);
}

}  // namespace Quarn
