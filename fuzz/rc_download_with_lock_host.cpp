// The host's side of Download With Lock (code 290) for a guest logged in to the file: the
// requests' ids, handles, slots, states, counts, keys and capacities come from the input,
// each honest (as a guest follows the host's last reply) or a lie; the node served is a
// sub-tree the input describes in a file that the input may then damage on disk (bytes of
// its pages changed before the host opens it). The guest's login record has global access
// (the node packed whole under the lock) or not (taken through a scrubbed copy).
// Checked: every reply fits the request's capacity and has the reply's form (the chunk its
// count names, the base fields, a value's additions, the status); no lock is left held
// after an exchange; the account's password record never leaves the host; in a sound file,
// honest requests with one capacity get the node's packed run whole, chunk by chunk, in at
// most as many exchanges as the run has bytes, and the file passes the checker after.
//
// Input: control byte (bit 0 damage the file, bit 1 the login without global access, bit 2
// a lock conflict at the first request, bits 3-4 the capacity, bit 5 the file id named by
// the input), the node's entries, the damage edits (when asked: a count, then a page, two
// offset bytes and a value byte each), then per exchange a byte saying which of the
// request's fields lie, and their bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBRemoteCalls.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "DBEngine/Sessions/RCDownloadWithLock.h"
#include "HBAM/Cache/HFrame.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "HBAM/Remote/RCUploadDownload.h"
#include "HBAM/Remote/tests/RCTestPeer.h"
#include "HBAM/Tree/HBChecker.h"
#include "Support/Runtime/CRC.h"
#include "Support/Text/unistring.h"
#include "fuzz/RemoteFuzz.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

using Bytes = std::vector<uint8_t>;
using Key = HBKey<255>;
using RemoteFuzz::Check;
using StorageFuzz::Reader;

constexpr uint32_t kSession = 0x01020304;
const char kSecret[] = "PW-51c8e2-secret";

Key KeyOf(uint8_t c) { return Key{std::in_place, 2, 1, c}; }
// The node served, and the account whose password record the host keeps back.
const Key kNode{std::in_place, 4, 1, 's', 1, 'n'};
Key AccountPath() {
    Key path{std::in_place, 0};
    path.Concat(KUserAccounts, KItems, HBSerialKey<5>(3));
    return path;
}

void PushKey(Bytes& out, const HBAbstractKey& key) {
    out.insert(out.end(), key.Bytes() + 1, key.Bytes() + 1 + key.Length());
    out.push_back(uint8_t(key.Length()));
}

// A reply read from its end as a guest reads it; false when it does not have the form.
struct Reply {
    uint16_t count = 0;
    uint32_t handle = 0, hostId = 0;
    int16_t state = 0;
    uint8_t kind = 0;
    int16_t status = 0;
    std::string chunk;
};
bool ReadReply(const std::string& b, Reply& reply) {
    size_t end = b.size();
    auto take16 = [&](uint16_t& v) {
        if (end < 2) return false;
        v = uint16_t(uint8_t(b[end - 2]) << 8 | uint8_t(b[end - 1]));
        end -= 2;
        return true;
    };
    auto take32 = [&](uint32_t& v) {
        if (end < 4) return false;
        v = uint32_t(uint8_t(b[end - 4])) << 24 | uint32_t(uint8_t(b[end - 3])) << 16 |
            uint32_t(uint8_t(b[end - 2])) << 8 | uint8_t(b[end - 1]);
        end -= 4;
        return true;
    };
    uint16_t status = 0, valueLength = 0, state = 0;
    if (!take16(status) || end < 1) return false;
    reply.status = int16_t(status);
    reply.kind = uint8_t(b[--end]);
    if (!take16(valueLength) || end < valueLength) return false;
    end -= valueLength;
    if (end < 1 || end - 1 < uint8_t(b[end - 1])) return false;
    end -= 1 + uint8_t(b[end - 1]);  // the key path
    if (!take16(state) || !take32(reply.hostId) || !take32(reply.handle) || !take16(reply.count)) return false;
    reply.state = int16_t(state);
    if (end != reply.count) return false;  // the chunk, and nothing else, before the fields
    reply.chunk = b.substr(0, end);
    return true;
}

// The file as the host shares it: the node from the input, a sibling, and an account with
// its password record; closed clean. The node's packed run.
std::string MakeFile(Reader& in, const std::string& name) {
    auto file = StorageFuzz::FreshFile(name);
    HBPosition root;
    Check(root.SetAnchorToRoot(file.get()));
    Key accounts{std::in_place, 0};
    accounts.Concat(KUserAccounts, KItems);
    Check(root.PutNode(KUserAccounts) && root.PutNode(accounts) && root.PutNode(AccountPath()));
    {
        HBPosition account;
        Check(account.GetAnchor(root, AccountPath()) && account.Put(KRequests, kSecret, sizeof kSecret - 1));
    }
    Check(root.PutNode(Key{std::in_place, 2, 1, 's'}) && root.PutNode(kNode));
    Check(root.Put(KeyOf('t'), "beside", 6));
    {
        // Values up to 255 bytes, nodes holding values and a node of their own, and a run of
        // long values so that the node spans pages and chunks.
        HBPosition node;
        Check(node.GetAnchor(root, kNode));
        for (unsigned n = in.Byte() % 24; n > 0 && in.More(); --n) {
            const uint8_t what = in.Byte();
            const Key key = KeyOf(uint8_t('a' + what % 26));
            const std::string bytes(in.Byte(), char('a' + what % 7));
            if (what & 0x80) {
                (void)node.PutNode(key);
                HBPosition below;
                if (!below.GetAnchor(node, key)) continue;
                const Key inner = KeyOf(uint8_t('a' + in.Byte() % 26));
                if (what & 0x40) {
                    (void)below.PutNode(inner);
                    HBPosition deeper;
                    if (deeper.GetAnchor(below, inner)) (void)deeper.Put(KeyOf('z'), bytes.data(), uint32_t(bytes.size()));
                } else {
                    (void)below.Put(inner, bytes.data(), uint32_t(bytes.size()));
                }
            } else {
                (void)node.Put(key, bytes.data(), uint32_t(bytes.size()));
            }
        }
        const std::string filler(240, 'f');
        for (unsigned n = in.Byte() % 160; n > 0; --n) {
            const HBSerialKey<5> key(n);
            Check(node.Put(key, filler.data(), uint32_t(filler.size())));
        }
    }
    const std::string packed = RemoteFuzz::PackedBelow(root, kNode);
    root.Disassociate();
    Check(file->Close());
    return packed;
}

// Edits bytes of the file's pages on disk; whether any changed.
bool Damage(Reader& in, const std::string& path) {
    std::string bytes;
    {
        std::ifstream file(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    const size_t pages = bytes.size() / kHPageSize;
    if (pages == 0) return false;
    const std::string before = bytes;
    for (unsigned n = 1 + in.Byte() % 8; n > 0 && in.More(); --n) {
        const size_t page = in.Byte() % pages;
        const size_t offset = size_t(in.Byte()) << 8 | in.Byte();
        bytes[page * kHPageSize + offset % kHPageSize] = char(in.Byte());
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return bytes != before;
}

// What the request says of itself; a guest that follows the host sends back the handle,
// slot and state of the last reply, no chunk and the empty path.
struct Fields {
    uint16_t count = 0;
    uint32_t handle = 0, hostId = HBAM::kNoSlot;
    int16_t state = -1;
    Key path{std::in_place, 0};
    Key source = kNode;
    uint32_t sourceId = 0;
};

Key SourceFromInput(Reader& in) {
    switch (in.Byte() % 6) {
        case 0: return AccountPath();
        case 1: {
            Key secret{std::in_place, 0};
            secret.Concat(AccountPath(), KRequests);
            return secret;
        }
        case 2: return Key{std::in_place, 0};
        case 3: return KeyOf('t');
        case 4: {
            Key below = kNode;
            below.Append(KeyOf(uint8_t('a' + in.Byte() % 26)));
            return below;
        }
        default: {
            Key raw{std::in_place, 0};
            for (unsigned n = in.Byte() % 4; n > 0; --n) {
                const uint8_t length = uint8_t(1 + in.Byte() % 3);
                unsigned char step[4] = {length, in.Byte(), in.Byte(), in.Byte()};
                raw.Append(step, length + 1);
            }
            return raw;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 1200) return 0;
    static const bool ready = (unistring::SetupEncodingTable(), true);
    (void)ready;
    Reader in{data, size};
    const uint8_t control = in.Byte();
    const uint32_t capacities[4] = {RCDownloadWithLock::kCapacity, 700, 320, 40};
    const uint32_t capacity = capacities[(control >> 3) & 3];

    const std::string name = "dlwlhost.qx7";
    const std::string whole = MakeFile(in, name);
    const bool damaged = (control & 1) && Damage(in, StorageFuzz::Folder() + "/" + name);

    HBFile file(StorageFuzz::FilePath(name));
    if (!file.Open(File::kReadWritePermission)) return 0;
    {
        LockTest::ScriptedLockManager locks;
        DBFile database(&file);
        DBSession session(kSession);
        RCTransactionMap calls;
        RegisterEngineRemoteCalls(calls);
        NetHostSession* host = NetHostSession::Get(true);
        RefCountedObjPtr<NetHostInternalFileUser> user =
            new NetHostInternalFileUser(Locale(Locale::kEnglish), &session, &database);
        RCTestPeer peer;
        auto connection = std::make_unique<RCConnection>(5, CRC{});
        Check(connection->Attach(std::make_unique<RCTestPeerRef>(peer)));
        uint32_t fileId = HBAM::kNoSlot;
        {
            HBPosition root;
            if (root.SetAnchorToRoot(&file)) {
                fileId = connection->GetLocalIdAllocation(root.mLocalId);
                Check(fileId != HBAM::kNoSlot && HBAM::CopyPtr(root.mLocalId, fileId, false));
            }
        }
        DBAuthenticationInfo login;
        login.SetToUserNamePassword(unistring(L"guest"), unistring());
        RefCountedObjPtr<NetGuestFile> record = new NetGuestFile(login, KNull, *user, kSession, connection.get());
        record->SetGlobalAccess(!(control & 2));
        Check(host->AddGuestFile(record, nullptr));
        locks.mConflicts = control & 4 ? 1 : 0;

        Fields next;
        next.sourceId = control & 32 ? in.Word() : fileId;
        // Whether every request of the transfer under way so far was a guest's that follows
        // the host, with the same capacity; what those got, and how many there were.
        bool honest = next.sourceId == fileId;
        int conflicts = locks.mConflicts;  // those left when the transfer began
        std::string received;
        size_t exchanges = 0;
        for (int round = 0; round < 64 && in.More(); ++round) {
            Fields asked = next;
            const uint8_t lies = in.Byte();
            std::string chunk;
            if (lies & 1) asked.handle = in.Word();
            if (lies & 2) asked.hostId = in.Word();
            if (lies & 4) asked.state = int16_t(in.Byte() << 8 | in.Byte());
            if (lies & 8) {
                asked.count = uint16_t(in.Byte() % 40);
                for (unsigned n = 0; n < asked.count; ++n) chunk.push_back(char(in.Byte()));
                if (lies & 64) asked.count = uint16_t(in.Byte() << 8 | in.Byte());
            }
            if (lies & 16) asked.source = SourceFromInput(in);
            if (lies & 32) {
                asked.path = Key{std::in_place, 0};
                asked.path.Append(KeyOf(in.Byte()));
            }
            uint32_t askedCapacity = capacity;
            if (lies & 128) askedCapacity = capacities[in.Byte() % 4];
            if ((lies & 0x7F) || askedCapacity != capacity) honest = false;

            Bytes request = {uint8_t(RCDownloadWithLock::kOpCode >> 8), uint8_t(RCDownloadWithLock::kOpCode & 0xFF)};
            WireBytes::Push32(request, kSession);
            request.insert(request.end(), chunk.begin(), chunk.end());
            WireBytes::Push16(request, asked.count);
            WireBytes::Push32(request, asked.handle);
            WireBytes::Push32(request, asked.hostId);
            WireBytes::Push16(request, uint16_t(asked.state));
            PushKey(request, asked.path);
            PushKey(request, asked.source);
            WireBytes::Push32(request, asked.sourceId);

            Bytes buffer = request;
            buffer.resize(std::max<size_t>(askedCapacity, request.size()));
            const auto result = calls.DispatchTransaction(*connection, askedCapacity, buffer.data(),
                                                          uint32_t(request.size()), false);
            Check(result.mReplyLength <= askedCapacity);
            Check(locks.mHeld == 0);
            ++exchanges;
            const std::string bytes(reinterpret_cast<const char*>(buffer.data()), result.mReplyLength);
            if (!damaged) Check(bytes.find(kSecret) == std::string::npos);
            Reply reply;
            const bool formed = ReadReply(bytes, reply);
            // A request that fits a capacity with room for the reply's fields gets a reply of
            // the reply's form.
            if (request.size() <= askedCapacity && askedCapacity >= 32) Check(formed);
            if (!formed) {
                honest = false;
                continue;
            }
            if (honest) received += reply.chunk;
            if (reply.hostId != HBAM::kNoSlot && reply.handle != 0) {
                // A reply that keeps the transfer names a chunk of it and where it goes on.
                Check(reply.count > 0 && reply.state >= 0);
                next.count = 0;
                next.handle = reply.handle;
                next.hostId = reply.hostId;
                next.state = reply.state;
                next.path = Key{std::in_place, 0};
                continue;
            }
            if (honest && !(control & 2) && locks.mConflicts == conflicts && !damaged && capacity >= 320) {
                // The node came whole, in no more exchanges than its run has bytes.
                Check(reply.status == 0 && reply.kind == 2 && reply.state == -1);
                Check(received == whole);
                Check(exchanges <= std::max<size_t>(whole.size(), 1));
            }
            // The transfer ended (or was refused): the guest starts another.
            next = Fields{};
            next.sourceId = fileId;
            honest = true;
            conflicts = locks.mConflicts;
            received.clear();
            exchanges = 0;
        }

        Check(host->RemoveGuestFile(*record));
        record = nullptr;
        NetHostSession::Discard();
        user = nullptr;
        connection.reset();  // transfers left open go with the connection
        Check(locks.mHeld == 0);
    }
    if (!damaged) Check(HBChecker::VerifyAllPages(&file, nullptr) == 0);
    if (file.IsOpen()) (void)file.Close();
    return 0;
}
