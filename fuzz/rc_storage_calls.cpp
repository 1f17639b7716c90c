// The storage calls as a host performs them: a sequence of requests, each for one of the
// registered codes, with ids taken from the guest's own, another guest's, the host's own
// or the input, keys and lengths from the input (sound or not), and a capacity that may
// be the call's or any other. Checked: the reply stays within the capacity and has its
// call's form; a link this process opened, and ids not given to the connection, change
// nothing and allocate nothing; an id the reply names as anchored is the connection's;
// another guest's ids survive everything; a released id is no longer honoured.
//
// Input, per request: a control byte (bits 0-2 the code, bit 3 the outgoing link, bit 4
// raw argument bytes, bit 5 a capacity from the next byte), then the arguments.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCStorageCalls.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/CRC.h"
#include "fuzz/RemoteFuzz.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

using RemoteFuzz::Push32;
using StorageFuzz::Reader;

struct Code {
    int16_t op;
    uint32_t capacity;
};
constexpr Code kCodes[8] = {{RCDelete::kOpCode, RCDelete::kCapacity},   {RCGetPtr::kOpCode, RCGetPtr::kCapacity},
                            {RCPutPtr::kOpCode, RCPutPtr::kCapacity},   {RCCopyPtr::kOpCode, RCCopyPtr::kCapacity},
                            {RCSetPtr::kOpCode, RCSetPtr::kCapacity},   {RCFreeId::kOpCode, RCFreeId::kCapacity},
                            {RCGet::kOpCode, RCGet::kCapacity},         {RCIdleTime::kOpCode, 10}};


// A key as a caller sends it, its length sometimes wrong.
void PushKey(std::vector<uint8_t>& out, Reader& in) {
    RemoteFuzz::PushKey(out, in, [](uint8_t b) { return b % 4 == 0; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 400) return 0;
    auto file = StorageFuzz::FreshFile("storecalls.qx7");
    HBFile* f = file.get();
    const uint32_t top = HBAM::GetNewHBAM(f);
    HBAM::SlotOf(top)->S_SetupRootId(f);
    {
        const HBKey<255> a{std::in_place, 2, 1, 'a'}, b{std::in_place, 2, 1, 'b'};
        const HBKey<255> ba{std::in_place, 4, 1, 'b', 1, 'a'};
        char value[40] = "a value of some length";
        BlobProxy proxy(value, sizeof value);
        HBAMSlot& t = *HBAM::SlotOf(top);
        if (!t.S_Put(a.Bytes(), 22, proxy, false) || !t.S_PutHierarchy(b.Bytes(), false)) std::abort();
        proxy.SetPosition(0);
        if (!t.S_Put(ba.Bytes(), 5, proxy, false)) std::abort();
    }
    RemoteFuzz::Links links(top);
    auto &host = links.host, &other = links.other, &outgoing = links.outgoing;
    const uint32_t own = links.own, foreign = links.foreign, outgoingId = links.outgoingId;
    std::vector<uint32_t> ids = {own};  // the guest's ids as replies named them

    Reader in{data, size};
    for (int step = 0; step < 24 && in.More(); ++step) {
        const uint8_t control = in.Byte();
        const Code code = kCodes[control & 7];
        const bool toOutgoing = control & 8, raw = control & 16;
        RCConnection& connection = toOutgoing ? *outgoing : *host;
        auto pickId = [&]() -> uint32_t {
            const uint8_t b = in.Byte();
            switch (b % 8) {
                case 0: return 1;
                case 1: return foreign;
                case 2: return top;  // the host's own
                case 3: return outgoingId;
                case 4: return in.Word();
                default: return ids[b / 8 % ids.size()];
            }
        };
        std::vector<uint8_t> request = {uint8_t(uint16_t(code.op) >> 8), uint8_t(code.op), 0, 0, 0, 7};
        if (raw) {
            const unsigned n = in.Byte() % 24;
            for (unsigned i = 0; i < n; ++i) request.push_back(in.Byte());
        } else {
            switch (code.op) {
                case RCDelete::kOpCode: Push32(request, pickId()); PushKey(request, in); break;
                case RCGetPtr::kOpCode:
                case RCPutPtr::kOpCode:
                    Push32(request, pickId());
                    Push32(request, pickId());
                    PushKey(request, in);
                    break;
                case RCCopyPtr::kOpCode:
                case RCSetPtr::kOpCode:
                    Push32(request, pickId());
                    Push32(request, pickId());
                    break;
                case RCFreeId::kOpCode: Push32(request, pickId()); break;
                case RCGet::kOpCode:
                    Push32(request, pickId());
                    PushKey(request, in);
                    request.push_back(in.Byte() % 3 == 0 ? 1 : 0);
                    break;
                default: break;
            }
        }
        uint32_t capacity = code.capacity;
        if (control & 32) capacity = uint32_t(request.size()) + in.Byte() % 40;
        if (capacity < request.size()) capacity = uint32_t(request.size());

        const unsigned slotsBefore = f->mSlots.AtomicCountOfItems();
        std::vector<uint8_t> buffer = request;
        buffer.resize(capacity);
        const auto result =
            RemoteFuzz::StorageCalls().DispatchTransaction(connection, capacity, buffer.data(),
                                                           uint32_t(request.size()), false);
        const uint32_t n = result.mReplyLength;
        if (n > capacity) std::abort();
        const uint8_t* reply = buffer.data();

        switch (code.op) {
            case RCDelete::kOpCode:
            case RCFreeId::kOpCode:
                if (n != 1 || reply[0] > 1) std::abort();
                if (toOutgoing && reply[0] != 0) std::abort();
                break;
            case RCGet::kOpCode: {
                if (n < 3) {
                    if (capacity >= 3) std::abort();
                    break;
                }
                const uint32_t length = uint32_t(reply[n - 3]) << 8 | reply[n - 2];
                if (reply[n - 1] > 1) std::abort();
                if (length == 0xFFFF) {
                    if (n != 3) std::abort();
                } else if (length > RCGet::kMaxValue || length + 3 != n || toOutgoing) {
                    std::abort();
                }
                break;
            }
            case RCIdleTime::kOpCode:
                if (n != 4) std::abort();
                break;
            default: {  // the anchor calls: target id, result
                if (n != 5 || reply[4] > 1) std::abort();
                const uint32_t target =
                    uint32_t(reply[0]) << 24 | uint32_t(reply[1]) << 16 | uint32_t(reply[2]) << 8 | reply[3];
                if (toOutgoing && reply[4] != 0) std::abort();
                if (reply[4] == 1 && !connection.IsValidSlotted(target)) std::abort();
                if (!toOutgoing && connection.IsValidSlotted(target)) ids.push_back(target);
                break;
            }
        }
        if (toOutgoing && f->mSlots.AtomicCountOfItems() != slotsBefore) std::abort();
        if (!other->IsValidSlotted(foreign) || !outgoing->IsValidSlotted(outgoingId)) std::abort();
        if (code.op == RCFreeId::kOpCode && n == 1 && reply[0] == 1) {
            // The id the request named (its last four bytes) is released.
            const size_t e = request.size();
            const uint32_t freed = uint32_t(request[e - 4]) << 24 | uint32_t(request[e - 3]) << 16 |
                                   uint32_t(request[e - 2]) << 8 | request[e - 1];
            if (host->IsValidSlotted(freed)) std::abort();
        }
        if (ids.size() > 64) ids.resize(1);
    }
    host.reset();
    other.reset();
    outgoing.reset();
    HBAM::FreeLocalID(top);
    f->Close();
    return 0;
}
