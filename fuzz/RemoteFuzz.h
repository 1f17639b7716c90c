#pragma once
// What the fuzz targets of the host's storage calls share: the registry they perform
// requests through, and the request pieces they write from fuzz input.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "HBAM/Positions/HBAM.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCStorageCalls.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "HBAM/Remote/tests/RCWireBytes.h"
#include "Support/Runtime/CRC.h"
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

using WireBytes::Push32;

// A key as a caller sends it: its bytes, then its length, which is an input byte instead
// when wrongLength says so of the byte it is given.
template <class WrongLength>
void PushKey(std::vector<uint8_t>& out, StorageFuzz::Reader& in, WrongLength wrongLength) {
    const unsigned length = in.Byte() % 8;
    for (unsigned i = 0; i < length; ++i)
        out.push_back(i % 2 == 0 ? uint8_t(1 + in.Byte() % 2) : uint8_t('a' + in.Byte() % 4));
    out.push_back(wrongLength(in.Byte()) ? in.Byte() : uint8_t(length));
}

// The links over a host's file that a fuzzed request may come on, each given one id at
// the top slot: the fuzzed guest's incoming connection (host, own), another guest's
// (other, foreign) and an outgoing link (outgoing, outgoingId).
struct Links {
    explicit Links(uint32_t top) {
        outgoing->mOutgoing = true;
        own = host->GetLocalIdAllocation(top);
        foreign = other->GetLocalIdAllocation(top);
        outgoingId = outgoing->GetLocalIdAllocation(top);
        for (uint32_t id : {own, foreign, outgoingId})
            if (!HBAM::CopyPtr(top, id, false)) std::abort();
    }
    std::unique_ptr<RCConnection> host = std::make_unique<RCConnection>(1, CRC{});
    std::unique_ptr<RCConnection> other = std::make_unique<RCConnection>(2, CRC{});
    std::unique_ptr<RCConnection> outgoing = std::make_unique<RCConnection>(3, CRC{});
    uint32_t own = 0, foreign = 0, outgoingId = 0;
};

}  // namespace Quarn::RemoteFuzz
