// Call 271 from both ends. The host: a sequence of requests, each with the file id, keys,
// sessions and transaction taken from the input (sound or not), from a session logged in or
// not, on a file writable or not, with the record list or the new record locked by another
// holder as the input asks. Checked: the reply decodes whole through the guest's pops (on
// 302 the flag and names of at most 1024 characters first); a session that is not logged
// in gets 18; the list's counter moves by one only when an id was issued (or the new
// record's lock conflicted), and only a success leaves a record lock held. The guest: reply
// bytes from the input. Checked: a success names a record, a failure none.
//
// Input: a seed byte for the fields, then per step a control byte (bit 0 logged in, bit 1
// read-only, bit 2 raw request, bit 3 a conflict, bit 4 another file id, bit 5 another
// header session, bit 6 the guest side) and what the step takes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DBEngine/Cursors/RCCreateRecord.h"
#include "DBEngine/Locks/DBLockError.h"
#include "HBAM/Remote/tests/RCTestPeer.h"
#include "fuzz/FieldCallsFuzz.h"

using namespace Quarn;
using namespace Quarn::FieldCallsFuzz;

namespace {

using StorageFuzz::Reader;
using Bytes = std::vector<uint8_t>;

// The id a guest's script-answered host gave its file.
constexpr uint32_t kHostFileId = 0x00010203;

Path ListPath(const HBAbstractKey& table) {
    Path path{std::in_place, 0};
    path.Concat(table, KItems);
    return path;
}

uint64_t Counter(Setting& s) {
    HBPosition root, records;
    root.SetAnchorToRoot(s.file.get());
    HBSerialKey<9> counter;
    if (!records.GetAnchor(root, ListPath(kTable)) || records.Get(KSerNum, counter, 10) != HBPosition::kValue)
        return 0;
    return counter.GetSerialKeyValue();
}

void HostSide(Setting& s, Reader& in, uint8_t control) {
    const bool loggedIn = control & 1, readOnly = control & 2, raw = control & 4, conflict = control & 8;
    s.Prepare(loggedIn, readOnly);
    const uint32_t fileId = control & 16 ? in.Word() : s.fileId;
    const uint32_t headerSession = control & 32 ? in.Word() : kSession;
    const uint32_t transaction = in.Word();
    // A conflict on the record list or on the new record.
    int seen = 0;
    const int conflictAt = conflict ? 1 + in.Byte() % 2 : 0;
    s.locks.mRefuseLock = [&](const HBAbstractKey&) { return ++seen == conflictAt; };
    s.locks.mConflictHolder.assign(conflict ? in.Byte() * 7u : 0u, static_cast<unsigned short>('h'));

    Bytes request = {0x01, 0x0F};
    Push32(request, headerSession);
    if (raw) {
        for (int n = in.Byte() % 20; n > 0; --n) request.push_back(in.Byte());
    } else {
        PushKey(request, in.Byte() % 4 == 0 ? kTempTable : kTable);
        Push32(request, transaction);
        Push32(request, kSession);
        Push32(request, fileId);
    }
    const uint64_t before = Counter(s);
    const Bytes bytes = s.Dispatch(request, RCCreateRecord::kCapacity);
    const uint64_t after = Counter(s);

    RCCreateRecord call(*s.connection);
    HBSerialKey<9> rid{std::in_place, 0};
    int32_t code = 0;
    Check(call.AdoptReply(bytes.data(), uint32_t(bytes.size())) == 0);
    Check(call.PopKey(rid) == 0 && call.Pop(code) == 0);
    if (code == RCCreateRecord::kLockedByOther) {
        unistring names;
        uint8_t flag = 0;
        Check(call.Pop(names) == 0 && call.Pop(flag) == 0 && flag <= 1);
        Check(names.size() <= RCCreateRecord::kMaxHolderName);
    }
    Check(call.GetLength() == 0);
    s.locks.mRefuseLock = nullptr;
    const bool issued = code == 0;
    if (issued) Check(rid == HBSerialKey<9>(after));
    Check(after == before || (after == before + 1 && (issued || code == RCCreateRecord::kLockedByOther)));
    Check(s.locks.mHeld == (issued ? 1 : 0));
    RCCreateRecord::ReleaseConnectionLocks(s.connection->mId);
    Check(s.locks.mHeld == 0);
    if (raw) return;
    if (!loggedIn || !s.NamesTheFile(fileId) || headerSession != kSession)
        Check(code == RCCreateRecord::kLoginRequired);
}

void GuestSide(Reader& in) {
    Bytes reply;
    for (int n = in.Byte() % 24; n > 0; --n) reply.push_back(in.Byte());
    // Often a well-formed tail: a result and a record id.
    if (in.Byte() & 1) {
        Push32(reply, in.Byte() % 2 ? 0 : RCCreateRecord::kLockedByOther);
        PushKey(reply, HBSerialKey<9>(in.Byte()));
    }
    RCTestPeer peer;
    peer.mOnPerform = [&reply](uint32_t, uint32_t capacity, Bytes& transaction, Bytes&) {
        transaction = reply;
        if (transaction.size() > capacity) transaction.resize(capacity);
        return PeerOutcome{};
    };
    auto guest = std::make_unique<RCConnection>(9, CRC{});
    guest->mOutgoing = true;
    Check(guest->Attach(std::make_unique<RCTestPeerRef>(peer)));
    {
        RCCreateRecord call(*guest);
        HBSerialKey<9> rid;
        const DBError error = call.Call(kHostFileId, kSession, 5, kHostFileId, kTable, rid);
        if (error == 0) {
            Check(rid.IsValidSerialKey() && rid != KBegin && rid != KEnd);
        } else {
            Check(rid.IsEmpty());
        }
        if (error == RCCreateRecord::kLockedByOther) {
            DBLockError info;
            Check(info.Retrieve(error));
        }
    }
    guest.reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 600) return 0;
    Reader in{data, size};
    Setting s(in.Byte());
    RegisterCreateRecordCalls(s.calls);
    {
        HBPosition root;
        Check(root.SetAnchorToRoot(s.file.get()) && root.PutNode(ListPath(kTable)));
    }
    for (int step = 0; step < 12 && in.More(); ++step) {
        const uint8_t control = in.Byte();
        if (control & 64)
            GuestSide(in);
        else
            HostSide(s, in, control);
    }
    s.database.SetReadOnly(false);
    return 0;
}
