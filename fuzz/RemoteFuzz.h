#pragma once
// What the fuzz targets of the host's storage calls share: the registry they perform
// requests through, and the request pieces they write from fuzz input.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlotCopy.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCStorageCalls.h"
#include "HBAM/Remote/RCTransaction.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "HBAM/Remote/tests/RCTestPeer.h"
#include "HBAM/Remote/tests/RCWireBytes.h"
#include "Support/Files/UniversalPath.h"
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

// Aborts naming the target's file and the line of the invariant that failed.
inline void Check(bool ok, int line = __builtin_LINE(), const char* file = __builtin_FILE()) {
    if (ok) return;
    std::fprintf(stderr, "%s: check at line %d failed\n", file, line);
    std::abort();
}

// A big-endian word of the bytes at the offset.
inline uint32_t Word(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// A key of a request read from its end, as a host reads it: its length byte at end - 1,
// its bytes before that, none of them in the header; end moves before it.
inline bool ReadKey(const std::vector<uint8_t>& b, size_t& end, HBKey<255>& key) {
    if (end < RCTransaction::kHeaderLength + 1) return false;
    const size_t length = b[end - 1];
    if (length > HBAbstractKey::kMaxLength || end - 1 - RCTransaction::kHeaderLength < length) return false;
    unsigned char raw[HBAbstractKey::kMaxLength + 1];
    raw[0] = uint8_t(length);
    std::memcpy(raw + 1, b.data() + end - 1 - length, length);
    if (!HBAbstractKey::IsValid(raw)) return false;
    key = raw;
    end -= 1 + length;
    return true;
}

// The sub-tree below key at a position, packed; empty when there is none.
inline std::string PackedBelow(const HBPosition& at, const HBAbstractKey& key) {
    HBPosition below;
    if (key.IsEmpty()) {
        below = at;
    } else if (!below.GetAnchor(at, key)) {
        return std::string();
    }
    below.GetBegin();
    std::string packed;
    if (HBAMSlotCopy::Pack(below.mLocalId, packed) != 0) std::abort();
    return packed;
}

// A guest's link whose host is the test peer, and a hosted file of the path open over it.
inline std::unique_ptr<RCConnection> LinkTo(RCTestPeer& peer) {
    auto link = std::make_unique<RCConnection>(7, CRC{});
    link->mOutgoing = true;
    if (!link->Attach(std::make_unique<RCTestPeerRef>(peer))) std::abort();
    return link;
}
template <class File = HBFile>
std::unique_ptr<File> HostedOver(RCConnection& link, const UniversalPath& path) {
    auto hosted = std::make_unique<File>(path);
    hosted->mIsOpen = true;
    hosted->SetConnection(&link);
    return hosted;
}

}  // namespace Quarn::RemoteFuzz
