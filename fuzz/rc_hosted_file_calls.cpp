// The host's side of the hosted-file calls (282 to 284, 287, 289 to 293) on request bytes
// from the input: a file served to one guest session, which holds an account with a password
// record, and requests written from the input as the calls' forms or as raw bytes, from the
// session logged in or not, with the file read-only or not and locks refused or not.
// Checked: every reply fits its buffer; no reply carries the password record's bytes; no
// lock is left held; a session that is not logged in gets 0 for the size and the count, -1
// for a count change, and never changes the file.
//
// Input: a seed byte, then per request a control byte (bit 0 logged in, bit 1 read-only,
// bit 2 a lock conflict, bit 3 raw bytes, bit 4 another file id), the call's index, and
// the request's bytes (a key's length and bytes, a value, a number).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DBEngine/Sessions/DBRemoteCalls.h"
#include "HBAM/Positions/HBAMSlotCopy.h"
#include "fuzz/FieldCallsFuzz.h"

using namespace Quarn;
using namespace Quarn::FieldCallsFuzz;

namespace {

using Bytes = std::vector<uint8_t>;
using StorageFuzz::Reader;
using WireBytes::Push16;
using WireBytes::Push32;

const char kSecret[] = "PW-7f3a9c-secret";
const int16_t kCalls[] = {282, 283, 284, 287, 289, 290, 291, 292, 293};

Path AccountPath() {
    const HBSerialKey<5> account(3);
    Path path{std::in_place, 0};
    path.Concat(KUserAccounts, KItems, account);
    return path;
}

// The file's whole tree, packed: what it holds.
std::string Whole(HBFile* file) {
    HBPosition root;
    if (!root.SetAnchorToRoot(file)) return "<none>";
    root.GetBegin();
    std::string packed;
    Check(HBAMSlotCopy::Pack(root.mLocalId, packed) == 0);
    return packed;
}

// A key path from the input: a few sub-keys, often ones the file has.
Path KeyFromInput(Reader& in) {
    Path path{std::in_place, 0};
    switch (in.Byte() % 5) {
        case 0: return AccountPath();
        case 1: path.Concat(AccountPath(), KRequests); return path;
        case 2: path.Concat(kTable, KLibrary, KItems, HBSerialKey<5>(1)); return path;
        case 3: path.Concat(kTable, KCatalog); return path;
        default: break;
    }
    for (unsigned n = in.Byte() % 4; n > 0; --n) {
        const uint8_t length = uint8_t(1 + in.Byte() % 3);
        unsigned char step[4] = {length, in.Byte(), in.Byte(), in.Byte()};
        path.Append(step, length + 1);
    }
    return path;
}

Bytes Request(Reader& in, int16_t op, uint32_t fileId, uint32_t serial) {
    Bytes out = {uint8_t(op >> 8), uint8_t(op)};
    Push32(out, kSession);
    const Path key = KeyFromInput(in);
    auto base = [&] {  // the fields of a transfer's first request
        Push16(out, 0);
        Push32(out, 0);
        Push32(out, 1);
        Push16(out, 0xFFFF);
        out.push_back(0);
    };
    switch (op) {
        case 283:
        case 284: Push32(out, fileId); break;
        case 287:
            Push32(out, serial);
            PushKey(out, key);
            Push32(out, uint32_t(int32_t(int8_t(in.Byte()))));
            break;
        case 289: base(); Push32(out, fileId); break;
        case 290: base(); PushKey(out, key); Push32(out, fileId); break;
        case 291: {
            base();
            const std::string value(in.Byte() % 16, char(in.Byte()));
            out.insert(out.end(), value.begin(), value.end());
            Push16(out, uint16_t(value.size()));
            out.push_back(value.empty() ? 0 : 1);
            PushKey(out, key);
            Push32(out, fileId);
            break;
        }
        case 292:
            base();
            PushKey(out, key);
            out.push_back(in.Byte() & 1);
            Push32(out, fileId);
            Push32(out, 0);
            break;
        case 293:
            base();
            PushKey(out, key);
            Push32(out, 1);
            Push32(out, fileId);
            Push32(out, kSession);
            break;
        default: break;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    Setting setting(in.Byte());
    RCTransactionMap calls;
    RegisterEngineRemoteCalls(calls);
    {
        HBPosition root, account;
        Check(root.SetAnchorToRoot(setting.file.get()));
        Path accounts{std::in_place, 0};
        accounts.Concat(KUserAccounts, KItems);
        Check(root.PutNode(KAccess) && root.PutNode(KUserAccounts) && root.PutNode(accounts) &&
              root.PutNode(AccountPath()));
        Check(account.GetAnchor(root, AccountPath()) && account.Put(KRequests, kSecret, sizeof kSecret - 1));
    }
    const uint32_t serial = uint32_t(setting.file->mSerialNumber);

    for (int round = 0; round < 8 && in.More(); ++round) {
        const uint8_t control = in.Byte();
        const bool loggedIn = control & 1;
        setting.Prepare(loggedIn, control & 2);
        setting.locks.mConflicts = control & 4 ? 1 : 0;
        const int16_t op = kCalls[in.Byte() % (sizeof kCalls / sizeof kCalls[0])];
        const uint32_t fileId = control & 16 ? in.Word() : setting.fileId;
        Bytes request;
        if (control & 8) {
            request = {uint8_t(op >> 8), uint8_t(op)};
            Push32(request, kSession);
            for (unsigned n = in.Byte() % 48; n > 0; --n) request.push_back(in.Byte());
        } else {
            request = Request(in, op, fileId, serial);
        }
        const std::string before = Whole(setting.file.get());
        const uint32_t capacity = 16478;
        std::vector<uint8_t> buffer = request;
        buffer.resize(std::max<size_t>(capacity, request.size()));
        const auto result = calls.DispatchTransaction(*setting.connection, capacity, buffer.data(),
                                                      uint32_t(request.size()), false);
        Check(result.mReplyLength <= capacity);
        const std::string reply(reinterpret_cast<const char*>(buffer.data()), result.mReplyLength);
        Check(reply.find(kSecret) == std::string::npos);
        Check(setting.locks.mHeld == 0);
        if (!loggedIn) {
            Check(Whole(setting.file.get()) == before);
            if (op == 283) Check(reply == std::string(8, '\0'));
            if (op == 284) Check(reply == std::string(4, '\0'));
            if (op == 287) Check(reply == std::string(4, '\xFF'));
        }
    }
    setting.locks.mConflicts = 0;
    return 0;
}
