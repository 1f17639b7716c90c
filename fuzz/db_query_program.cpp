// A query program taken from the input, run by the interpreter for a file user without
// full access, or on the host for a logged-in guest whose account names no privilege set:
// any opcodes, file ids of any length, key operands of any shape and length, proofs of
// full access of any bytes, data nodes with children of any bytes (finders, predicates,
// projection lists, record ids). Every run ends; the file's account password record and
// its base table's node survive whatever the program asks, no answer carries the
// password's bytes, and no proof leaves the guest holding full access.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Find/DBQueryProgram.h"
#include "DBEngine/Find/DBRemoteQueryProgram.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "HBAM/Remote/tests/RCTestPeer.h"
#include "Support/Runtime/CRC.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

using StorageFuzz::Reader;
using Key = HBKey<HBAbstractKey::kMaxLength>;

void Check(bool ok) {
    if (!ok) std::abort();
}

// A user of a limited privilege set: never full access.
class LimitedUser : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    bool HasGlobalAccess() const override { return false; }
};

const HBKey<2> kArea(0x41);
constexpr uint32_t kGuest = 0x01020304;

// The host's side: this process serves the file to one guest session on one connection,
// logged in with an account that names no privilege set (so without any access).
struct Host {
    explicit Host(DBFile& database) {
        NetHostSession* host = NetHostSession::Get(true);
        user = new NetHostInternalFileUser(Locale(Locale::kEnglish), host, &database);
        Check(connection.Attach(std::make_unique<RCTestPeerRef>(peer)));
        DBAuthenticationInfo login;
        login.SetToUserNamePassword(unistring(L"guest"), unistring());
        record = new NetGuestFile(login, KNull, *user, kGuest, &connection);
        Check(host->AddGuestFile(record, nullptr));
    }
    RCTestPeer peer;
    RCConnection connection{11, CRC{}};
    RefCountedObjPtr<NetHostInternalFileUser> user;
    RefCountedObjPtr<NetGuestFile> record;
};
const unsigned char kSecret[] = {'s', 'e', 'c', 'r', 'e', 't', '!', 0x5a};

// A key from the input: one of the words a program names, a data key, or raw bytes whose
// count byte may not match their sub-keys (up to 60 bytes, past every read limit).
Key ReadKey(Reader& in) {
    Key key{std::in_place, 0};
    const uint8_t kind = in.Byte();
    switch (kind % 6) {
    case 0: key = HBKey<3>(uint8_t(kind >> 3)); break;
    case 1: key.Concat(KUpload, HBSerialKey<9>(1 + in.Byte() % 8)); break;
    case 2: key.Concat(KDownload, HBSerialKey<9>(1 + in.Byte() % 8)); break;
    case 3: key = HBSerialKey<5>(128 + in.Byte() % 4); break;
    case 4: key = KUserAccounts; break;
    default: {
        unsigned char raw[64] = {};
        raw[0] = in.Byte() % 61;
        for (unsigned i = 1; i <= raw[0]; ++i) raw[i] = in.Byte();
        if (HBAbstractKey::IsValid(raw)) key = raw;
        break;
    }
    }
    return key;
}

std::string Bytes(Reader& in, unsigned limit) {
    std::string bytes(in.Byte() % limit, '\0');
    for (char& c : bytes) c = static_cast<char>(in.Byte());
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::unique_ptr<HBFile> file = [] {
        unistring::SetupEncodingTable();
        return StorageFuzz::FreshFile("qprogram.qx7");
    }();
    static DBFile database(file.get());
    static DBSession session(1);
    // Kept to the end of the process: the host session's records outlive every static.
    static Host& host = *new Host(database);

    HBPosition root;
    Check(root.SetAnchorToRoot(file.get()));
    Key password{std::in_place, 0};
    Check(password.Concat(KUserAccounts, KItems, HBSerialKey<5>(1), KRequests));
    const HBSerialKey<5> table(129);
    root.Delete(kArea);
    root.Delete(KAccess);
    root.Delete(table);
    Check(root.Put(password, kSecret, sizeof kSecret));
    Key record{std::in_place, 0};
    Check(record.Concat(table, KItems, HBSerialKey<9>(1)));
    Check(root.PutNode(record));

    LimitedUser user(Locale(Locale::kEnglish), &session, &database);
    session.AddFileUser(user);
    const uint32_t id = DBTransaction::GetFileId(user);

    Reader in{data, size};
    const bool hosted = in.Byte() & 1;
    HBPosition area(root, kArea);
    // Data nodes: children with any bytes.
    const int nodes = in.Byte() % 6;
    for (int n = 0; n < nodes && in.More(); ++n) {
        const Key node = ReadKey(in);
        if (node.IsEmpty()) continue;
        const int children = in.Byte() % 5;
        for (int c = 0; c < children && in.More(); ++c) {
            Key child = ReadKey(in);
            if (child.IsEmpty()) child = HBSerialKey<9>(1 + c);
            Key path{std::in_place, 0};
            if (!path.Concat(node, child)) continue;
            const std::string bytes = Bytes(in, 48);
            if (in.Byte() & 1)
                area.PutNode(path);
            else
                area.Put(path, bytes.data(), uint32_t(bytes.size()));
        }
    }
    // Instructions: an opcode, a file id (the user's, another, or any bytes), operands.
    static const HBKey<3> operands[] = {KSrc,      KDest,        KDelList,   KTableKey,   KProjList,
                                         KFieldKey, KExcludeRows, KJoinPreds, KMasterList, KLookupHigher,
                                         KFileIsGlobalAccess};
    const int instructions = 1 + in.Byte() % 6;
    for (int i = 1; i <= instructions && in.More(); ++i) {
        Key at{std::in_place, 0};
        Check(at.Concat(KInstructions, HBSerialKey<9>(uint64_t(i))));
        HBPosition instruction;
        Check(instruction.PutAnchor(area, at));
        static const uint8_t opcodes[] = {1, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 16, 17, 18, 40, 41, 42, 50};
        const uint8_t pick = in.Byte();
        const uint8_t opcode = pick < 200 ? opcodes[pick % sizeof opcodes] : pick;
        instruction.Put(KOpcode, &opcode, 1);
        const uint8_t idKind = in.Byte() % 4;
        if (idKind < 3) {
            const uint32_t value = idKind == 0 ? id : idKind == 1 ? in.Word() : id;
            const unsigned char bytes[5] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                                            uint8_t(value), 0};
            instruction.Put(KFileId, bytes, idKind == 2 ? 5 : 4);
        }
        const int count = in.Byte() % 6;
        for (int o = 0; o < count; ++o) {
            const HBKey<3>& word = operands[in.Byte() % (sizeof operands / sizeof operands[0])];
            if (word == KFileIsGlobalAccess && in.Byte() % 2 == 0) {
                // A proof made as the guest would make it, or any 16 bytes.
                CRC proof;
                host.user->GetGlobalAccessKey(proof, host.connection, static_cast<unsigned long>(i));
                if (in.Byte() % 2) proof.mBytes[in.Byte() % 16] ^= 1;
                instruction.Put(word, proof.mBytes, sizeof proof.mBytes);
            } else if (in.Byte() % 8 == 0) {
                const std::string bytes = Bytes(in, 20);
                instruction.Put(word, bytes.data(), uint32_t(bytes.size()));
            } else {
                const Key value = ReadKey(in);
                instruction.Put(word, value);
            }
        }
    }

    if (hosted) {
        // As the host performs a guest's call: on its thread, for the header's session.
        unsigned char request[64] = {};
        DBRemoteQueryProgram call(host.connection, sizeof request, request, RCTransaction::kHeaderLength);
        call.mSessionID = kGuest;
        RCTransactionMap::PerformingCall performing(host.connection, kGuest);
        DBQueryProgram program(area);
        (void)program.ExecuteForGuest(call);
        Check(!host.record->HasGlobalAccess());
    } else {
        DBQueryProgram program(area);
        (void)program.Execute(&session);
    }

    // The password record and the table survive, and no answer repeats the password.
    unsigned char buffer[32] = {};
    uint32_t got = 0;
    Check(root.Get(password, buffer, got, sizeof buffer) == HBPosition::kValue && got == sizeof kSecret &&
          std::equal(buffer, buffer + got, kSecret));
    Check(root.Get(table) == HBPosition::kNode);
    HBPosition download;
    if (download.GetAnchor(area, KDownload)) {
        download.GetBegin();
        Key child{std::in_place, 0};
        uint32_t length = 0;
        while (download.GetNext(child, buffer, length, sizeof buffer) != HBPosition::kNoEntry) {
            HBPosition answer;
            if (!answer.GetAnchor(download, child)) continue;
            unsigned char value[32] = {};
            uint32_t n = 0;
            if (answer.Get(KBegin, value, n, sizeof value) == HBPosition::kValue)
                Check(!(n == sizeof kSecret && std::equal(value, value + n, kSecret)));
        }
    }
    session.RemoveFileUser(user);
    root.Delete(kArea);
    root.Disassociate();
    return 0;
}
