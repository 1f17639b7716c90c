// The sub-tree transfers as a host performs them: a sequence of requests for the upload
// and download codes on one incoming connection (or on a link this process opened), with
// the base fields (chunk, handle, slot id, state, key path) and the additions built from
// the input: handles and ids the host issued, another guest's, or any word; chunks cut
// from a real packed run or raw bytes. Checked: every reply stays within the capacity and
// has the base fields and its call's additions; a refused request, a link this process
// opened, and an upload that is still waiting for chunks leave the file's entries as they
// were; another guest's id survives; the file passes the checker at the end, once the
// connection (and every unfinished transfer with it) is gone.
//
// Input, per request: a control byte (bit 0 download or upload, bit 1 the outgoing link,
// bit 2 a chunk from the packed run, bit 3 a capacity from the next byte, bits 4-5 the
// kind of an upload, bit 6 an upload sent as a list upload, which the host takes alike),
// then the fields.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Positions/HBAMSlotCopy.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCStorageCalls.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "HBAM/Remote/RCUploadDownload.h"
#include "HBAM/Tree/HBChecker.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/CRC.h"
#include "fuzz/RemoteFuzz.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

using RemoteFuzz::Push32;
using StorageFuzz::Reader;

using WireBytes::Push16;
uint32_t Read32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// A key as a caller sends it, its length sometimes wrong.
void PushKey(std::vector<uint8_t>& out, Reader& in) {
    RemoteFuzz::PushKey(out, in, [](uint8_t b) { return b % 8 == 7; });
}

// Every entry of the file below the slot's anchor, packed: what the file holds.
std::string Contents(uint32_t top) {
    std::string packed;
    const uint32_t at = HBAM::GetNewHBAM(HBAM::GetFilePtr(top));
    if (!at || !HBAM::CopyPtr(top, at, false)) std::abort();
    HBAM::SlotOf(at)->S_GetBegin(false);
    if (HBAMSlotCopy::Pack(at, packed) != 0) std::abort();
    HBAM::FreeLocalID(at);
    return packed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 600) return 0;
    auto file = StorageFuzz::FreshFile("updown.qx7");
    HBFile* f = file.get();
    const uint32_t top = HBAM::GetNewHBAM(f);
    HBAM::SlotOf(top)->S_SetupRootId(f);
    std::string run;  // a packed run to cut chunks from
    {
        HBAMSlot& t = *HBAM::SlotOf(top);
        const HBKey<255> a{std::in_place, 2, 1, 'a'}, b{std::in_place, 2, 1, 'b'};
        std::string value(300, 'v');
        BlobProxy proxy(value.data(), uint32_t(value.size()));
        if (!t.S_Put(a.Bytes(), 22, proxy, false) || !t.S_PutHierarchy(b.Bytes(), false)) std::abort();
        for (char c = 'a'; c < 'h'; ++c) {
            const HBKey<255> below{std::in_place, 4, 1, 'b', 1, uint8_t(c)};
            proxy.SetPosition(0);
            if (!t.S_Put(below.Bytes(), uint16_t(40 * (c - 'a') + 3), proxy, false)) std::abort();
        }
        const uint32_t at = HBAM::GetNewHBAM(f);
        if (!HBAM::CopyPtr(top, at, false) || !HBAM::SlotOf(at)->S_GetPtr(b.Bytes(), at, false)) std::abort();
        if (HBAMSlotCopy::Pack(at, run) != 0) std::abort();
        HBAM::FreeLocalID(at);
    }
    RemoteFuzz::Links links(top);
    auto &host = links.host, &other = links.other, &outgoing = links.outgoing;
    const uint32_t own = links.own, foreign = links.foreign;
    std::vector<uint32_t> handles = {0}, hostIds = {1};  // as the replies named them

    Reader in{data, size};
    for (int step = 0; step < 16 && in.More(); ++step) {
        const uint8_t control = in.Byte();
        const bool download = control & 1, toOutgoing = control & 2, fromRun = control & 4;
        const int16_t op = download             ? RCDownloadFromHost::kOpCode
                           : (control & 64) ? RCUploadListToHost::kOpCode
                                            : RCUploadToHost::kOpCode;
        RCConnection& connection = toOutgoing ? *outgoing : *host;
        auto pickId = [&]() -> uint32_t {
            const uint8_t b = in.Byte();
            switch (b % 6) {
                case 0: return 1;
                case 1: return foreign;
                case 2: return top;
                case 3: return in.Word();
                default: return own;
            }
        };
        std::vector<uint8_t> request = {uint8_t(uint16_t(op) >> 8), uint8_t(op), 0, 0, 0, 7};
        // The chunk and its count (which may lie).
        uint16_t count = 0;
        if (fromRun && !run.empty()) {
            const size_t from = in.Byte() * run.size() / 256, length = in.Byte() * (run.size() - from) / 255;
            request.insert(request.end(), run.begin() + long(from), run.begin() + long(from + length));
            count = uint16_t(length);
        } else {
            const unsigned n = in.Byte() % 16;
            for (unsigned i = 0; i < n; ++i) request.push_back(in.Byte());
            count = uint16_t(n);
        }
        if (in.Byte() % 16 == 15) count = uint16_t(in.Word());
        Push16(request, count);
        const uint8_t pick = in.Byte();
        Push32(request, pick % 4 == 3 ? in.Word() : handles[pick % handles.size()]);
        const uint8_t pickHost = in.Byte();
        Push32(request, pickHost % 4 == 3 ? pickId() : hostIds[pickHost % hostIds.size()]);
        Push16(request, in.Byte() % 4 == 3 ? uint16_t(in.Byte()) : uint16_t(download ? 0 : 0xFFFF));
        PushKey(request, in);  // key path
        if (download) {
            PushKey(request, in);
            Push32(request, pickId());
        } else {
            const uint8_t kind = (control >> 4) & 3;
            const unsigned n = kind == 1 ? in.Byte() % 12 : 0;
            for (unsigned i = 0; i < n; ++i) request.push_back(in.Byte());
            Push16(request, uint16_t(n));
            request.push_back(kind);
            PushKey(request, in);
            Push32(request, pickId());
        }
        uint32_t capacity = download ? RCDownloadFromHost::kCapacity : RCUploadToHost::kCapacity;
        if (control & 8) capacity = uint32_t(request.size()) + in.Byte() * 4;
        if (capacity < request.size()) capacity = uint32_t(request.size());

        const std::string before = Contents(top);
        std::vector<uint8_t> buffer = request;
        buffer.resize(capacity);
        const auto result =
            RemoteFuzz::StorageCalls().DispatchTransaction(connection, capacity, buffer.data(),
                                                           uint32_t(request.size()), false);
        const uint32_t n = result.mReplyLength;
        if (n > capacity) std::abort();
        const uint8_t* reply = buffer.data();
        // The additions, then the base fields below them.
        uint32_t end = n;
        if (download) {
            if (end < 3) std::abort();
            const uint32_t length = uint32_t(reply[end - 3]) << 8 | reply[end - 2];
            if (reply[end - 1] > 2 || length > RCDownloadFromHost::kMaxValue || length + 3 > end) std::abort();
            end -= 3 + length;
        }
        if (end < RCUploadDownload::kBaseFields) std::abort();
        const uint32_t pathLength = reply[end - 1];
        if (pathLength + RCUploadDownload::kBaseFields > end) std::abort();
        end -= 1 + pathLength;
        const int16_t state = int16_t(reply[end - 2] << 8 | reply[end - 1]);
        const uint32_t hostId = Read32(reply + end - 6), handle = Read32(reply + end - 10);
        const uint32_t chunk = uint32_t(reply[end - 12]) << 8 | reply[end - 11];
        if (chunk + 12 != end || chunk > uint32_t(RCUploadDownload::kChunkBytes)) std::abort();
        if ((hostId == 1) != (handle == 0)) std::abort();
        if (hostId != 1 && !host->IsValidSlotted(hostId)) std::abort();
        if (toOutgoing && (state != RCUploadDownload::kRefused || hostId != 1)) std::abort();
        const bool unchanged = state == RCUploadDownload::kRefused || download || hostId != 1;
        if (unchanged && Contents(top) != before) std::abort();
        if (!other->IsValidSlotted(foreign)) std::abort();
        if (handle != 0) {
            handles.push_back(handle);
            hostIds.push_back(hostId);
        }
        if (handles.size() > 32) handles.resize(1), hostIds.resize(1);
    }
    host.reset();
    other.reset();
    outgoing.reset();
    HBAM::FreeLocalID(top);
    if (HBChecker::VerifyAllPages(f, nullptr) != 0) std::abort();
    if (HBEngine::sEngine && HBEngine::sEngine->mTempFile &&
        HBChecker::VerifyAllPages(HBEngine::sEngine->mTempFile.get(), nullptr) != 0)
        std::abort();
    f->Close();
    return 0;
}
