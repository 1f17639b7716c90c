// Call 281 on the host: records of up to four guests on two connections, then requests
// built from the input (sound, or with another header session, guest id, file id or
// connection, or raw bytes). Checked: the reply is always empty; a record goes only for a
// request of its own guest, from its own connection, naming the root id that connection
// was given, with the header's session the guest's; the host file user lists exactly the
// records the tables hold.
//
// Input: a byte choosing which of the four guests log in, then per step a control byte
// (bits 0-1 the guest, bit 2 the other connection, bit 3 another header session, bit 4
// another guest id, bit 5 another file id, bit 6 raw bytes) and what the step takes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "DBEngine/Locks/tests/RunningLockMgr.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "DBEngine/Sessions/RCLogout.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "HBAM/Remote/tests/RCTestPeer.h"
#include "HBAM/Remote/tests/RCWireBytes.h"
#include "Support/Runtime/CRC.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

using StorageFuzz::Reader;
using Bytes = std::vector<uint8_t>;

void Check(bool ok) {
    if (!ok) std::abort();
}

constexpr uint32_t kGuests[4] = {0x01020304, 0x01020305, 0x7F000001, 0xFFFFFFFF};

struct Setting {
    Setting() : database(MadeFile()) {
        Check(database.Open(File::kReadWritePermission));
        calls.RegisterTransactionClass(RCLogout::kOpCode, RCLogout::CreationFunction, RCLogout::kName);
        host = NetHostSession::Get(true);
        hostUser = dynamic_cast<NetHostInternalFileUser*>(host->CreateFileUserObject(&database, nullptr).Get());
        Check(hostUser.Get() != nullptr);
        database.SetNetHostFileUser(hostUser.Get());
        HBPosition root;
        Check(root.SetAnchorToRoot(database.GetStorageFile()));
        for (int i = 0; i < 2; ++i) {
            connections[i] = std::make_unique<RCConnection>(5 + i, CRC{});
            Check(connections[i]->Attach(std::make_unique<RCTestPeerRef>(peer)));
            roots[i] = connections[i]->GetLocalIdAllocation(root.mLocalId);
            Check(HBAM::CopyPtr(root.mLocalId, roots[i], false));
        }
        root.Disassociate();
    }
    ~Setting() {
        database.SetNetHostFileUser(nullptr);
        for (const auto& record : host->GetAllGuestFiles()) host->RemoveGuestFile(*record);
        hostUser = nullptr;
        NetHostSession::Discard();
        for (auto& connection : connections) connection.reset();
        database.Close();
    }

    size_t Count() { return host->GetAllGuestFiles().size(); }

    // A file made anew and closed: the served file is opened by its path, as a host does.
    static UniversalPath MadeFile() {
        unistring::SetupEncodingTable();
        std::unique_ptr<HBFile> made = StorageFuzz::FreshFile("logout.qx7");
        const UniversalPath path = made->GetUniversalPath();
        Check(made->Close());
        return path;
    }

    LockTest::RunningLockMgr locks;
    DBFile database;
    RCTransactionMap calls;
    RCTestPeer peer;
    std::unique_ptr<RCConnection> connections[2];
    uint32_t roots[2] = {1, 1};
    NetHostSession* host = nullptr;
    RefCountedObjPtr<NetHostInternalFileUser> hostUser;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    Setting s;
    const uint8_t who = in.Byte();
    DBAuthenticationInfo login;
    login.SetToUserNamePassword(unistring(L"guest"), unistring());
    // Guests 0 and 1 come on the first connection, 2 and 3 on the second.
    for (int g = 0; g < 4; ++g)
        if (who & (1 << g))
            Check(s.host->AddGuestFile(RefCountedObjPtr<NetGuestFile>(new NetGuestFile(
                                           login, KNull, *s.hostUser, kGuests[g], s.connections[g / 2].get())),
                                       nullptr));

    for (int step = 0; step < 16 && in.More(); ++step) {
        const uint8_t control = in.Byte();
        const int guest = control & 3;
        const int on = control & 4 ? 1 - guest / 2 : guest / 2;
        const uint32_t header = control & 8 ? in.Word() : kGuests[guest];
        const uint32_t guestId = control & 16 ? in.Word() : kGuests[guest];
        const uint32_t fileId = control & 32 ? in.Word() : s.roots[on];
        Bytes request = {0x01, 0x19};
        WireBytes::Push32(request, header);
        if (control & 64) {
            const uint8_t length = in.Byte() % 24;
            for (uint8_t i = 0; i < length; ++i) request.push_back(in.Byte());
        } else {
            WireBytes::Push32(request, guestId);
            WireBytes::Push32(request, fileId);
        }
        const bool existed = s.host->GetNetGuestInfo(s.connections[on].get(), guestId,
                                                     s.database.GetStorageFile()->mSerialNumber).Get() != nullptr;
        const size_t before = s.Count();
        Bytes buffer = request;
        buffer.resize(std::max<size_t>(RCLogout::kCapacity, request.size()));
        const auto result = s.calls.DispatchTransaction(*s.connections[on], RCLogout::kCapacity, buffer.data(),
                                                        uint32_t(request.size()), false);
        Check(result.mReplyLength == 0);
        const size_t after = s.Count();
        const bool sound = !(control & 64) && header == guestId && fileId == s.roots[on] && request.size() == 14;
        Check(after == before - (sound && existed ? 1 : 0));
        Check(s.hostUser->CountGuests() == after);
    }
    return 0;
}
