#pragma once
// What the fuzz targets of the host's storage calls share: the registry they perform
// requests through, and the request pieces they write from fuzz input.

#include <cstdint>
#include <vector>

#include "HBAM/Remote/RCStorageCalls.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "fuzz/StorageFuzz.h"

namespace Quarn::RemoteFuzz {

// Every storage call, registered once.
inline const RCTransactionMap& StorageCalls() {
    static RCTransactionMap* map = [] {
        auto* m = new RCTransactionMap;
        RegisterStorageCalls(*m);
        return m;
    }();
    return *map;
}

inline void Push32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

// A key as a caller sends it: its bytes, then its length, which is an input byte instead
// when wrongLength says so of the byte it is given.
template <class WrongLength>
void PushKey(std::vector<uint8_t>& out, StorageFuzz::Reader& in, WrongLength wrongLength) {
    const unsigned length = in.Byte() % 8;
    for (unsigned i = 0; i < length; ++i)
        out.push_back(i % 2 == 0 ? uint8_t(1 + in.Byte() % 2) : uint8_t('a' + in.Byte() % 4));
    out.push_back(wrongLength(in.Byte()) ? in.Byte() : uint8_t(length));
}

}  // namespace Quarn::RemoteFuzz
