// The host's halves of the file-list, open-file and web-publishing contact calls over
// requests from a guest: one database file shared by this process's host session, with
// accounts and the extended privilege "qxapp". Whatever the bytes, the reply fits the
// capacity and, when the capacity holds it, reads back whole: the open answers an id reaching the shared file exactly
// when its status is 0, and the list names only the shared file.
//
// Input: a settings byte (the call, whether the link verified its peer, whether the list
// needs a login, the guest's protocol, the file's sharing flags), a capacity byte, then
// the request's bytes after its header.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBRemoteCalls.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "DBEngine/Sessions/RCGetFileList.h"
#include "DBEngine/Sessions/RCOpen.h"
#include "DBEngine/Sessions/RCTarvexContact.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "Support/Runtime/CRC.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;

namespace {

using CatalogFuzz::Check;

unistring Text(const char* text) {
    unistring out;
    out.ConvertFromStdString(text, 1);
    return out;
}

struct Host {
    Host() : setting("file_calls.qx7") {
        RegisterEngineRemoteCalls(calls);
        HBEngine::sEngine->Network()->mHostName = Text("fuzzhost");
        HBPosition status(setting.file.get(), KStatus);
        const unsigned char version[2] = {0, 11};
        Check(status.Put(KVersion, version, 2));
        status.Disassociate();

        NetHostSession* host = NetHostSession::Get(true);
        user = new DBFileUser(Locale(Locale::kEnglish), host, &setting.database);
        user->SetPrivileges(KNull, true);
        Check(user->GetPrivilegesCatalogObject()->Create(nullptr) == 0);
        Check(user->GetPrivilegesCatalogObject()->Commit(true, nullptr) == 0);
        Check(user->GetPrivilegeExtensionsCatalog()->Create(nullptr) == 0);
        Check(user->GetPrivilegeExtensionsCatalog()->Commit(true, nullptr) == 0);
        Check(user->GetUserAccountCatalog()->Create(nullptr, Text("secret")) == 0);
        Check(user->GetUserAccountCatalog()->Commit(true, nullptr) == 0);
        {
            DBUserAccount account(*user->GetUserAccountCatalog(), KUnknown);
            Check(account.Create(nullptr) == 0);
            Check(account.SetName(Text("alice")) == 0);
            HBSerialKey<7> full{std::in_place, 0};
            full = KIndex;
            account.SetPrivilegesKey(full);
            Check(account.SetPassword(Text("pw"), false) == 0);
            Check(account.Commit(true, nullptr) == 0);
        }
        {
            DBPrivilegeExtensions application(*user->GetPrivilegeExtensionsCatalog(),
                                              DBPrivilegeExtensions::kApplication);
            Check(application.Open() == 0);
            application.AddAllPrivilegeSets();
            Check(application.Commit(true, nullptr) == 0);
        }
        setting.database.SetNetHostFileUser(user.Get());
        DBSession::sDBFileList.AtomicAddItem(&setting.database);
    }

    CatalogFuzz::Setting setting;
    RefCountedObjPtr<DBFileUser> user;
    RCTransactionMap calls;
};

uint32_t Read32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

// Takes back a text from the end of the reply: its count, then that many bytes.
bool SkipText(const std::vector<uint8_t>& reply, size_t& end) {
    if (end < 4) return false;
    const uint32_t count = Read32(&reply[end - 4]);
    if (count > end - 4) return false;
    end -= 4 + count;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Kept to the end of the process: its file and users are never taken apart.
    static Host& host = *new Host;
    if (size < 2) return 0;
    const uint8_t settings = data[0];
    static const int16_t kCodes[] = {RCTarvexContact::kOpCode, RCGetFileList::kOpCode, RCOpen::kOpCode,
                                     RCOpen::kOpCode};
    const int16_t code = kCodes[settings & 3];
    CRC token;
    RCConnection connection(7, token);
    connection.mVerifiedTLS = (settings & 4) != 0;
    connection.mPeerProtocolVersion = (settings & 8) ? 3 : 2;
    DBUserAccountCatalog::sRequiresLoginForFileList = (settings & 16) != 0;
    host.setting.database.mSharingFlags = (settings & 32 ? 1u : 0u) | (settings & 64 ? 8u : 0u);

    std::vector<uint8_t> buffer = {uint8_t(uint16_t(code) >> 8), uint8_t(code), 0, 0, 0, 9};
    buffer.insert(buffer.end(), data + 2, data + size);
    const uint32_t length = uint32_t(buffer.size());
    const uint32_t capacity = length + uint32_t(data[1]) * 4;
    buffer.resize(capacity);
    // One of the host session's file users for the call only: the session, which lives
    // to the end of the process, would close it when it goes.
    NetHostSession::Get(true)->AddFileUser(*host.user);
    const auto result = host.calls.DispatchTransaction(connection, capacity, buffer.data(), length, false);
    NetHostSession::Get(true)->RemoveFileUser(*host.user);
    Check(result.mReplyLength <= capacity);
    buffer.resize(result.mReplyLength);
    const HBFile* shared = host.setting.file.get();
    // A capacity below the whole reply leaves the peer a reply it cannot read; only the
    // bound is checked then.
    const uint32_t whole = code == RCOpen::kOpCode ? 35 : code == RCGetFileList::kOpCode ? 16 : 8;
    if (capacity < whole) return 0;

    if (code == RCOpen::kOpCode) {
        Check(buffer.size() >= 2);
        const int status = int16_t(uint16_t(buffer[buffer.size() - 2] << 8 | buffer[buffer.size() - 1]));
        if (status == RCOpen::kUnknownFormat && buffer.size() == 2) return 0;
        size_t end = buffer.size() - 2;
        Check(SkipText(buffer, end) && end == 21);
        const uint32_t root = Read32(&buffer[0]);
        Check((status == 0) == (root != HBAM::kNoSlot));
        if (status == 0) Check(HBAM::GetFilePtr(root) == shared);
    } else if (code == RCGetFileList::kOpCode) {
        Check(buffer.size() >= 2);
        if (buffer.size() == 2) return 0;
        size_t end = buffer.size() - 2;
        Check(SkipText(buffer, end) && end >= 2);
        end -= 2;
        const uint16_t count = uint16_t(buffer[end] << 8 | buffer[end + 1]);
        Check(count <= 1);
        for (uint16_t n = 0; n < count; ++n) {
            Check(SkipText(buffer, end) && end >= 4);
            end -= 4;
            Check(Read32(&buffer[end]) == uint32_t(shared->mSerialNumber));
        }
        Check(end == 0);
    } else {
        Check(buffer.size() == 8);
    }
    return 0;
}
