// Call 280 from both ends. The host: a sequence of requests on a file with accounts (a
// fresh copy per input), each written from the input with its account, keyword, login
// type, protocol level, new-password flag and root id, or those bytes cut or changed.
// Checked: the reply decodes whole through the guest's pops; a refusal carries record id
// 0 and the key KNull (but for 211); a success of an opening or a new login names the
// record the host now holds of the guest; a root id given to another connection gets 100.
// The guest: reply bytes from the input. Checked: a reply that does not decode changes
// neither the account key nor the host version; a success binds the host position.
//
// Input: per step a control byte (bit 0 the guest side, bit 1 a root id given to another
// connection, bits 2-3 the type, bit 4 an older guest, bit 5 a new password, bit 6 a
// changed byte, bit 7 the record dropped afterwards) and what the step takes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Schema/DBAuthFile.h"
#include "DBEngine/Schema/DBPassword.h"
#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBRemoteCalls.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "DBEngine/Sessions/RCLogin.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCSendingThread.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "HBAM/Remote/tests/RCTestPeer.h"
#include "HBAM/Remote/tests/RCWireBytes.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/SwapStreams.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

using Bytes = std::vector<uint8_t>;
using StorageFuzz::Reader;
using WireBytes::Be16;
using WireBytes::Be32;
using WireBytes::Cat;

constexpr uint32_t kSession = 0x01020304;

void Check(bool ok) {
    if (!ok) std::abort();
}

unistring U(const std::string& text) {
    unistring out;
    out.ConvertFromStdString(text, 1);
    return out;
}

void AddAccount(DBFileUser& user, const char* name, const HBSerialKey<7>& set, bool expired) {
    DBUserAccount account(*user.GetUserAccountCatalog(), KUnknown);
    Check(account.Create(nullptr) == 0 && account.SetName(U(name)) == 0);
    account.SetPrivilegesKey(set);
    Check(account.SetPassword(U("pw"), false) == 0);
    if (expired) account.SetForceExpire(true);
    Check(account.Commit(true, nullptr) == 0);
}

// The file every input starts from: accounts alice (full access), bob (read-only, without
// the application's privilege) and carol (full access, expired), each with password "pw".
const std::string& Template() {
    static const std::string path = [] {
        unistring::SetupEncodingTable();
        DBLockMgr::Startup();
        std::unique_ptr<HBFile> storage = StorageFuzz::FreshFile("login-template.qx7");
        HBPosition status(storage.get(), KStatus);
        const unsigned char version[2] = {0, 11};
        Check(status.Put(KVersion, version, 2));
        StringSwapStream stream;
        Locale(Locale::kEnglish).Write(stream);
        const std::string record = stream.str();
        Check(status.Put(KFormat, record.data(), uint32_t(record.size())));
        status.Disassociate();
        {
            DBSession maker(uint32_t(900000));
            DBFile file(storage.get());
            DBError made = 0;
            HBFile* cache = maker.InternalCreateTempFile(&file, DBSession::kFileJustOpened, made);
            Check(made == 0);
            DBFileUser user(&maker, &file, cache);
            user.SetPrivileges(KNull, true);
            Check(user.GetPrivilegesCatalogObject()->Create(nullptr) == 0);
            Check(user.GetPrivilegesCatalogObject()->Commit(true, nullptr) == 0);
            Check(user.GetPrivilegeExtensionsCatalog()->Create(nullptr) == 0);
            Check(user.GetPrivilegeExtensionsCatalog()->Commit(true, nullptr) == 0);
            Check(user.GetAuthFileCatalogObject()->Create(nullptr) == 0);
            Check(user.GetAuthFileCatalogObject()->Commit(true, nullptr) == 0);
            Check(user.GetUserAccountCatalog()->Create(nullptr, U("secret")) == 0);
            Check(user.GetUserAccountCatalog()->Commit(true, nullptr) == 0);
            HBSerialKey<7> full{std::in_place, 0}, readOnly{std::in_place, 0};
            full = KIndex;
            readOnly = KCatalog;
            AddAccount(user, "alice", full, false);
            AddAccount(user, "bob", readOnly, false);
            AddAccount(user, "carol", full, true);
            DBPrivilegeExtensions application(*user.GetPrivilegeExtensionsCatalog(),
                                              DBPrivilegeExtensions::kApplication);
            Check(application.Open() == 0);
            application.AddAllPrivilegeSets();
            application.RemovePrivilegeSet(readOnly);
            Check(application.Commit(true, nullptr) == 0);
        }
        Check(storage->Close());
        return StorageFuzz::Folder() + "/login-template.qx7";
    }();
    return path;
}

// One input's host: a copy of the template served by the host session, its root's id
// given to the guest's connection and to another.
struct Host {
    Host() {
        const std::string copy = StorageFuzz::Folder() + "/login.qx7";
        std::filesystem::copy_file(Template(), copy, std::filesystem::copy_options::overwrite_existing);
        for (int i = 0; i < 16; ++i) token.mBytes[i] = uint8_t(3 * i + 1);
        connection = std::make_unique<RCConnection>(5, token);
        other = std::make_unique<RCConnection>(6, token);
        connection->mVerifiedTLS = other->mVerifiedTLS = true;
        file = std::make_unique<DBFile>(StorageFuzz::FilePath("login.qx7"));
        Check(file->Open(File::kReadWritePermission));
        storage = file->GetStorageFile();
        storage->mFileValueA = 7;
        storage->mFileValueB = 9;
        user = NetHostSession::Get(true)->CreateFileUserObject(file.get(), nullptr);
        user->SetPrivileges(KIndex, true);
        file->SetNetHostFileUser(user.Get());
        Check(root.SetAnchorToRoot(storage));
        own = connection->GetLocalIdAllocation(root.mLocalId);
        foreign = other->GetLocalIdAllocation(root.mLocalId);
        Check(HBAM::CopyPtr(root.mLocalId, own, false) && HBAM::CopyPtr(root.mLocalId, foreign, false));
        RegisterEngineRemoteCalls(calls);
    }
    ~Host() {
        file->SetNetHostFileUser(nullptr);
        for (const auto& record : NetHostSession::Get(true)->GetAllGuestFiles())
            NetHostSession::Get(true)->RemoveGuestFile(*record);
        user = nullptr;
        NetHostSession::Discard();
        root.Disassociate();
        connection.reset();
        other.reset();
        file.reset();
    }

    Bytes Obscured(Bytes bytes) const {
        unsigned char salt[DBPassword::kSaltLength];
        std::memcpy(salt, token.mBytes, sizeof salt);
        PasswordHash key;
        Check(DBPassword::ComputePasswordHash(U("30064771081"), salt, key));
        Check(Encrypt_ObscureBytes(bytes.data(), int(bytes.size()), token.mBytes, 16, key));
        return bytes;
    }
    Bytes ObscuredText(const std::string& text) const {
        Bytes bytes;
        for (char c : text) bytes.push_back(uint8_t(c) ^ 0x5A);
        return Cat({Obscured(bytes), Be32(uint32_t(text.size()))});
    }

    Bytes Dispatch(const Bytes& request) {
        Bytes buffer = request;
        buffer.resize(std::max<size_t>(RCLogin::kCapacity, request.size()));
        const auto result = calls.DispatchTransaction(*connection, RCLogin::kCapacity, buffer.data(),
                                                      uint32_t(request.size()), false);
        Check(result.mReplyLength <= RCLogin::kCapacity);
        buffer.resize(result.mReplyLength);
        return buffer;
    }

    CRC token;
    std::unique_ptr<RCConnection> connection, other;
    std::unique_ptr<DBFile> file;
    HBFile* storage = nullptr;
    RefCountedObjPtr<DBFileUser> user;
    HBPosition root;
    uint32_t own = 0, foreign = 0;
    RCTransactionMap calls;
};

// Input bytes as a text on the wire: masked SCSU bytes as they come, then their count.
Bytes Text(Reader& in, bool ascii) {
    Bytes bytes;
    for (int n = in.Byte() % 12; n > 0; --n) bytes.push_back(ascii ? uint8_t(('a' + in.Byte() % 26) ^ 0x5A) : in.Byte());
    return Cat({bytes, Be32(uint32_t(bytes.size()))});
}

void HostSide(Host& h, Reader& in, uint8_t control) {
    static const char* const kAccounts[] = {"alice", "bob", "carol", "zed"};
    const bool foreign = control & 2, older = control & 16, newPassword = control & 32, changed = control & 64;
    const uint8_t type = (control >> 2 & 3) == 3 ? in.Byte() : uint8_t(control >> 2 & 3);
    const uint8_t pick = in.Byte();
    // Only the right password: a refused one would make the host wait out its delay.
    const char* account = kAccounts[pick % 3];
    static const char* const kKeywords[] = {"", "qxapp", "qxbrw", "nosuch"};
    const std::string keyword = kKeywords[pick >> 2 & 3];

    Bytes request = Cat({Be16(RCLogin::kOpCode), Be32(kSession)});
    if (!older) {
        if (newPassword) request = Cat({request, h.ObscuredText("pw")});
        request = Cat({request, {uint8_t(newPassword ? 1 : 0)}, Text(in, false), Text(in, false), Text(in, false),
                       Text(in, false), Text(in, false), Be16(uint16_t(in.Byte() % 8))});
    }
    const Bytes platform = pick & 16 ? Cat({h.Obscured({in.Byte()}), Be16(1)}) : Be16(0);
    request = Cat({request, platform, h.ObscuredText(keyword),
                   h.ObscuredText("pw"), h.ObscuredText(account), Text(in, true), Text(in, false), Text(in, false),
                   Text(in, false), Text(in, true), {type}, Be32(foreign ? h.foreign : h.own)});
    if (changed && request.size() > 6) {
        const size_t at = 6 + in.Byte() * 7u % (request.size() - 6);
        const uint8_t how = in.Byte();
        if (how & 1)
            request.erase(request.begin() + 6, request.begin() + long(at));
        else
            request[at] ^= uint8_t(how | 1);
    }

    const Bytes reply = h.Dispatch(request);
    RCLogin call(*h.connection);
    Check(call.AdoptReply(reply.data(), uint32_t(reply.size())) == 0);
    uint16_t status = 0, version = 0;
    uint32_t recordId = 0;
    HBKey<31> key;
    Check(call.Pop(status) == 0 && call.PopKey(key) == 0 && call.Pop(recordId) == 0 && call.Pop(version) == 0);
    Check(version == RCLogin::kHostVersion);
    uint32_t minimum = 0;
    if (status == RCLogin::kPasswordTooShort && call.GetLength() == 4) Check(call.Pop(minimum) == 0);
    Check(call.GetLength() == 0);

    const int32_t serial = h.storage->mSerialNumber;
    const RefCountedObjPtr<NetGuestFile> record =
        NetHostSession::Get(true)->GetNetGuestInfo(h.connection.get(), kSession, serial);
    if (status != 0) {
        Check(recordId == 0);
        if (status != RCLogin::kPasswordExpired) Check(key.IsEmpty());
    } else if (!changed && type != RCLogin::kLoginCheck) {
        Check(record && record->GetRecordId() == recordId && !key.IsEmpty());
    }
    // A root id given to another connection names no file, unless the request does not
    // even read whole (its texts are the input's bytes).
    if (!changed && foreign) Check(status == RCLogin::kFileMissing || status == RCTransaction::kBadBuffer);
    if (record && (control & 128)) Check(NetHostSession::Get(true)->RemoveGuestFile(*record));
}

void GuestSide(Host& h, Reader& in) {
    Bytes reply;
    for (int n = in.Byte() % 24; n > 0; --n) reply.push_back(in.Byte());
    // Often a well-formed tail.
    if (in.Byte() & 1) {
        static const uint16_t kStatuses[] = {0, 208, 211, 213, 8400, 0xFFFF};
        reply = Cat({reply, Be16(uint16_t(in.Byte() % 16)), Be32(in.Word()), {0x02, 0x01, 0x01, 0x03},
                     Be16(kStatuses[in.Byte() % 6])});
    }
    RCTestPeer peer;
    peer.mOnPerform = [&reply](uint32_t, uint32_t capacity, Bytes& transaction, Bytes&) {
        transaction = reply;
        if (transaction.size() > capacity) transaction.resize(capacity);
        return PeerOutcome{};
    };
    auto guest = std::make_unique<RCConnection>(9, h.token);
    guest->mOutgoing = true;
    guest->mVerifiedTLS = true;
    Check(guest->Attach(std::make_unique<RCTestPeerRef>(peer)));
    UniversalPath path = StorageFuzz::FilePath("hosted");
    path.mType = UniversalPath::kType_QXNet;
    {
        HBFile hosted(path);
        hosted.mIsOpen = true;
        hosted.SetConnection(guest.get());
        hosted.mRemoteMainFileId = 0x4711;
        DBFile file(&hosted);
        file.SetRemoteHostVersion(3);
        DBSession session(kSession);
        RefCountedObjPtr<DBFileUser> user = new DBFileUser(Locale(Locale::kEnglish), &session, &file);
        DBAuthenticationInfo login;
        login.SetToUserNamePassword(U("alice"), U("pw"));
        HBKey<31> key;
        key = KIndex;
        const DBError error = RCLogin::Login(*user, login, key, RCLogin::LoginType(in.Byte() % 3), 0, nullptr, nullptr);
        if (int(error) == RCTransaction::kBadBuffer) {
            Check(key == KIndex && file.GetRemoteHostVersion() == 3 && !user->IsHostLoggedIn());
        }
        if (user->IsHostLoggedIn()) Check(error == 0 && user->GetHostPosition().GetFilePtr() == &hosted);
        user->SetHostLoggedIn(false);  // no logout to send to a peer that only replays
        user = nullptr;
        hosted.SetConnection(nullptr);
        hosted.mIsOpen = false;
    }
    RCSendingPool::Process().WaitUntilIdle();
    guest.reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 400) return 0;
    Reader in{data, size};
    Host host;
    for (int step = 0; step < 8 && in.More(); ++step) {
        const uint8_t control = in.Byte();
        if (control & 1)
            GuestSide(host, in);
        else
            HostSide(host, in, control);
    }
    return 0;
}
