// The remote lock calls on a host: a sequence of requests from one guest session logged in
// over one connection, each with its code, header session, fields and path taken from the
// input (sound or not), and Lock Finished as a guest receives it. Checked: every reply fits
// its capacity and, for the calls that answer a code, ends in one that reads back; a
// request whose header names another session takes nothing; once the guest leaves, its
// parked requests are finished and nothing it took stays held; a Lock Finished never ends
// a wait of another token.
//
// Input: a seed byte, then per step a control byte (bits 0-2 the call, bit 3 another header
// session, bit 4 raw bytes, bit 5 another file id) and what the step takes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "DBEngine/Locks/DBLockContinueThread.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/DBRemoteLock.h"
#include "DBEngine/Locks/DBRemoteWait.h"
#include "fuzz/FieldCallsFuzz.h"

using namespace Quarn;
using namespace Quarn::FieldCallsFuzz;

namespace {

using StorageFuzz::Reader;
using Bytes = std::vector<uint8_t>;

constexpr int16_t kCodes[8] = {260, 261, 262, 263, -264, 265, -267, 266};

void Push16(Bytes& out, uint16_t value) {
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

// A key path from the input: up to 3 sub-keys of up to 12 bytes (sometimes longer than a
// lock path may be).
void PushPath(Bytes& out, Reader& in) {
    Bytes path;
    for (int n = in.Byte() % 4; n > 0; --n) {
        const uint8_t length = uint8_t(1 + in.Byte() % 12);
        path.push_back(length);
        for (int i = 0; i < length; ++i) path.push_back(in.Byte());
    }
    out.insert(out.end(), path.begin(), path.end());
    out.push_back(uint8_t(path.size()));
}

void PushText(Bytes& out, Reader& in) {
    const uint8_t count = in.Byte() % 8;
    for (int i = 0; i < count; ++i) out.push_back(uint8_t((0x41 + in.Byte() % 26) ^ 0x5A));
    Push32(out, count);
}

void Step(Setting& s, Reader& in, uint8_t control) {
    const int16_t code = kCodes[control & 7];
    const uint32_t header = control & 8 ? in.Word() : kSession;
    const uint32_t fileId = control & 32 ? in.Word() : s.fileId;
    Bytes request;
    Push16(request, uint16_t(code));
    Push32(request, header);
    if (control & 16) {
        for (int n = in.Byte() % 24; n > 0; --n) request.push_back(in.Byte());
    } else {
        switch (code) {
            case 260:
                Push32(request, in.Word() % 4);          // wait token
                Push32(request, in.Byte() % 2 ? 0 : 1);  // timeout
                request.push_back(in.Byte() % 2);         // key wanted
                PushPath(request, in);
                Push32(request, fileId);  // local id
                Push32(request, fileId);
                Push32(request, in.Byte() % 3);  // transaction
                Push32(request, kSession);
                Push16(request, in.Byte() % 16);
                break;
            case 261:
                Push32(request, in.Word() % 4);
                Push32(request, in.Byte() % 2 ? 0 : 1);
                PushPath(request, in);
                Push32(request, fileId);
                Push32(request, in.Byte() % 3);
                Push32(request, kSession);
                Push16(request, in.Byte() % 16);
                Push16(request, in.Byte() % 16);
                break;
            case 262:
                Push32(request, kSession);
                Push32(request, in.Byte());
                PushPath(request, in);
                Push32(request, fileId);
                Push32(request, in.Byte() % 3);
                Push32(request, kSession);
                Push16(request, in.Byte() % 16);
                break;
            case 263:
                Push32(request, in.Word());
                Push32(request, kSession);
                PushPath(request, in);
                Push32(request, fileId);
                Push32(request, in.Word());
                Push32(request, kSession);
                break;
            case -264:
                PushPath(request, in);
                Push32(request, fileId);
                Push32(request, kSession);
                Push32(request, in.Word());
                PushText(request, in);
                PushText(request, in);
                Push32(request, in.Byte());
                break;
            case 265:
                Push32(request, in.Byte() % 2 ? 0 : fileId);
                Push32(request, in.Byte() % 3);
                Push32(request, kSession);
                request.push_back(in.Byte() % 2);
                break;
            case -267:
                PushPath(request, in);
                Push32(request, fileId);
                Push32(request, in.Byte() % 3);
                Push32(request, kSession);
                Push16(request, in.Byte() % 16);
                PushText(request, in);
                PushText(request, in);
                Push32(request, in.Byte() % 2 ? 16 : in.Byte());
                break;
            default:  // 266, as the guest takes it
                if (in.Byte() % 2) {
                    request.push_back(in.Byte() % 3);
                    PushText(request, in);
                }
                Push16(request, in.Byte() % 2 ? 0 : 8003);
                Push32(request, in.Word() % 4);
                break;
        }
    }

    DBLockMgr& manager = *DBLockMgr::GetLockMgr();
    const size_t heldBefore = manager.CountIndexedLocks();
    // A wait of the guest's own with token 1, which only a Lock Finished naming 1 may end.
    DBRemoteWait wait;
    wait.mConnection = s.connection.get();
    if (code == 266) manager.GetRemoteWaits().Add(wait);
    const uint32_t capacity = code < 0 ? uint32_t(request.size()) : uint32_t(request.size()) + 1100;
    Bytes reply;
    if (code < 0) {
        Bytes buffer = request;
        s.calls.DispatchTransaction(*s.connection, capacity, buffer.data(), uint32_t(buffer.size()), true);
    } else {
        reply = s.Dispatch(request, capacity);
    }
    if (code == 266) {
        const bool named = request.size() >= 10 && request[request.size() - 1] == wait.mToken &&
                           request[request.size() - 2] == 0 && request[request.size() - 3] == 0 &&
                           request[request.size() - 4] == 0;
        Check(!wait.mDone || named);
        manager.GetRemoteWaits().Remove(wait);
    }
    if (code == 260 || code == 261 || code == 263) {
        Check(reply.size() >= 2);
        DBRemoteUpgrade answer(*s.connection, capacity);
        Check(answer.AdoptReply(reply.data(), uint32_t(reply.size())) == 0);
        uint16_t result = 0;
        Check(answer.Pop(result) == 0);
        if (header != kSession && !(control & 16)) Check(result == 18);
    }
    if (header != kSession) Check(manager.CountIndexedLocks() == heldBefore);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = [] {
        DBLockMgr::Startup();
        return true;
    }();
    (void)started;
    if (size < 1) return 0;
    Reader in{data, size};
    Setting s(in.Byte());
    RegisterRemoteLockCalls(s.calls);
    s.Prepare(true, false);
    for (int steps = 0; in.More() && steps < 24; ++steps) Step(s, in, in.Byte());

    // The guest leaves: its parked requests end and its locks go.
    DBLockMgr& manager = *DBLockMgr::GetLockMgr();
    s.Prepare(false, false);
    Check(manager.GetContinueThread().CountParked() == 0);
    Check(manager.CountIndexedLocks() == 0);
    manager.GarbageCollect();
    return 0;
}
