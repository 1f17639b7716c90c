#include "DBEngine/Sessions/RCLogin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Schema/DBPassword.h"
#include "DBEngine/Sessions/DBFileError.h"
#include "DBEngine/Sessions/DBRemoteCalls.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "DBEngine/Sessions/tests/AccountFileTest.h"
#include "HBAM/Cache/EngineEventMsg.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCSendingThread.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "HBAM/Remote/tests/RCTestPeer.h"
#include "HBAM/Remote/tests/RCWireBytes.h"
#include "Support/Files/Directory.h"
#include "Support/Runtime/Machines.h"
#include "Support/Runtime/CRC.h"

namespace Quarn {
namespace {

using SessionTest::Login;
using SessionTest::U;
using WireBytes::Be16;
using WireBytes::Be32;
using WireBytes::Bytes;
using WireBytes::Cat;
using WireBytes::Str;

constexpr uint32_t kGuestSession = 0x01020304;
// The hosted file's two values, and the text of A * 2^32 + B that keys the obscuring.
constexpr uint32_t kValueA = 1, kValueB = 2;
const char* const kKeyText = "4294967298";

// A key as a call carries it: its bytes, then their count.
Bytes KeyWire(const HBAbstractKey& key) {
    Bytes out(key.Bytes() + 1, key.Bytes() + 1 + key.Length());
    out.push_back(uint8_t(key.Length()));
    return out;
}

// A special folder as a guest names it: its user-entry form after the type keyword.
std::string Folder(Directory::DirectoryType type) {
    std::string text;
    for (unsigned short unit : Directory::GetDirectory(type)->GetUniversalPath().GetUserEntryFormat())
        text.push_back(char(unit));
    const size_t colon = text.find(':');
    return colon == std::string::npos ? text : text.substr(colon + 1);
}

std::string Std(const unistring& text) {
    std::string out;
    for (unsigned short unit : text) out.push_back(char(unit));
    return out;
}

class RCLoginTest : public SessionTest::AccountFileTest {
protected:
    void SetUp() override {
        AccountFileTest::SetUp();
        for (int i = 0; i < 16; ++i) mToken.mBytes[i] = uint8_t(0x10 + 7 * i);
        mPrevious = HBEngine::sEngine->mEventQueue.exchange(&mEvents);
        RegisterEngineRemoteCalls(mHostMap);

        // The host: its file with its two values, served by the host session's file user,
        // and the id of the file's root given to the guest's connection.
        mHostFile = std::make_unique<DBFile>(MakeAccountFile("served.qx7"));
        ASSERT_TRUE(mHostFile->Open(File::kReadWritePermission));
        HBFile* storage = mHostFile->GetStorageFile();
        storage->mFileValueA = kValueA;
        storage->mFileValueB = kValueB;
        mHostUser = NetHostSession::Get(true)->CreateFileUserObject(mHostFile.get(), nullptr);
        ASSERT_TRUE(dynamic_cast<NetHostInternalFileUser*>(mHostUser.Get()));
        mHostUser->SetPrivileges(KIndex, true);
        mHostFile->SetNetHostFileUser(mHostUser.Get());
        mHost = std::make_unique<RCConnection>(7, mToken);
        mHost->mVerifiedTLS = true;
        ASSERT_TRUE(mHost->Attach(std::make_unique<RCTestPeerRef>(mGuestPeer)));
        ASSERT_TRUE(mRootPosition.SetAnchorToRoot(storage));
        mRoot = mHost->GetLocalIdAllocation(mRootPosition.mLocalId);
        ASSERT_TRUE(HBAM::CopyPtr(mRootPosition.mLocalId, mRoot, false));

        // The guest: its hosted file on a connection whose peer is the host above.
        mGuest = std::make_unique<RCConnection>(8, mToken);
        mGuest->mOutgoing = true;
        mGuest->mVerifiedTLS = true;
        mPeer.mOnPerform = [this](uint32_t, uint32_t capacity, Bytes& transaction, Bytes&) {
            mRequests.push_back(transaction);
            transaction = mCanned ? *mCanned : Dispatch(transaction, capacity);
            mReplies.push_back(transaction);
            return PeerOutcome{};
        };
        ASSERT_TRUE(mGuest->Attach(std::make_unique<RCTestPeerRef>(mPeer)));
        UniversalPath path = PathOf("hosted");
        path.mType = UniversalPath::kType_QXNet;
        mHosted = std::make_unique<HBFile>(path);
        mHosted->mIsOpen = true;
        mHosted->SetConnection(mGuest.get());
        mHosted->mRemoteMainFileId = mRoot;
        mHosted->mFileValueA = kValueA;
        mHosted->mFileValueB = kValueB;
        mGuestFile = std::make_unique<DBFile>(mHosted.get());
        mGuestSession.SetSessionName(U("front desk"));
        mGuestUser = new DBFileUser(Locale(Locale::kEnglish), &mGuestSession, mGuestFile.get());
    }
    void TearDown() override {
        RCSendingPool::Process().WaitUntilIdle();
        mGuestUser = nullptr;
        mGuestFile.reset();
        mHosted->SetConnection(nullptr);
        mHosted->mIsOpen = false;
        mHosted.reset();
        mHostFile->SetNetHostFileUser(nullptr);
        for (const auto& record : NetHostSession::Get(true)->GetAllGuestFiles())
            NetHostSession::Get(true)->RemoveGuestFile(*record);
        mHostUser = nullptr;
        NetHostSession::Discard();
        mRootPosition.Disassociate();
        mGuest.reset();
        mHost.reset();
        mHostFile.reset();
        HBEngine::sEngine->mEventQueue = mPrevious;
        (void)Events();
        AccountFileTest::TearDown();
    }

    Bytes Dispatch(const Bytes& request, uint32_t capacity) {
        Bytes buffer = request;
        buffer.resize(std::max<size_t>(capacity, request.size()));
        const auto result =
            mHostMap.DispatchTransaction(*mHost, capacity, buffer.data(), uint32_t(request.size()), false);
        EXPECT_LE(result.mReplyLength, capacity);
        buffer.resize(result.mReplyLength);
        return buffer;
    }

    // Obscured as both sides obscure the login's fields: the masked text (or the bytes)
    // under the key made from the typed text of the file's values and the token's first
    // ten bytes, then the count.
    Bytes Obscure(Bytes bytes) const {
        unsigned char salt[DBPassword::kSaltLength];
        std::memcpy(salt, mToken.mBytes, sizeof salt);
        PasswordHash key;
        EXPECT_TRUE(DBPassword::ComputePasswordHash(U(kKeyText), salt, key));
        EXPECT_TRUE(Encrypt_ObscureBytes(bytes.data(), int(bytes.size()), mToken.mBytes, 16, key));
        return bytes;
    }
    Bytes ObscuredText(const std::string& text) const {
        Bytes bytes;
        for (char c : text) bytes.push_back(uint8_t(c) ^ 0x5A);
        return Cat({Obscure(bytes), Be32(uint32_t(text.size()))});
    }

    // A request as a guest of the given protocol writes it; an older guest's ends after
    // the credentials.
    struct Request {
        std::string name = "alice", password = "pw", keyword;
        uint8_t type = RCLogin::kLoginOpen;
        std::optional<uint32_t> fileId;  // the root's id by default
        bool older = false;
        std::optional<std::string> newPassword;
    };
    static Request Req(const std::string& name, const std::string& password, const std::string& keyword = "",
                       std::optional<uint32_t> fileId = std::nullopt) {
        Request r;
        r.name = name;
        r.password = password;
        r.keyword = keyword;
        r.fileId = fileId;
        return r;
    }
    Bytes Build(const Request& r) const {
        Bytes out = Cat({Be16(RCLogin::kOpCode), Be32(kGuestSession)});
        if (!r.older) {
            if (r.newPassword) out = Cat({out, ObscuredText(*r.newPassword)});
            out = Cat({out, {uint8_t(r.newPassword ? 1 : 0)}, Str("C:"), Str("/prefs"), Str("/docs"), Str("/desk"),
                       Str("/app"), Be16(5)});
        }
        out = Cat({out, Be16(0), ObscuredText(r.keyword), ObscuredText(r.password), ObscuredText(r.name),
                   Str("sys 1"), Str("printer"), Str("en"), Str("file:/served.qx7"), Str("front desk"), {r.type},
                   Be32(r.fileId.value_or(mRoot))});
        return out;
    }

    // The host's record of the guest's file, or null.
    RefCountedObjPtr<NetGuestFile> Record() const {
        return NetHostSession::Get(true)->GetNetGuestInfo(mHost.get(), kGuestSession,
                                                          mHostFile->GetStorageFile()->mSerialNumber);
    }
    // The codes of the events posted so far, in order.
    std::vector<long> Events() {
        std::vector<long> codes;
        while (Msg* message = mEvents.TryGetMsg()) {
            codes.push_back(message->GetMsgCode());
            delete message;
        }
        return codes;
    }
    DBError GuestLogin(DBAuthenticationInfo login, RCLogin::LoginType type = RCLogin::kLoginOpen) {
        mAccountKey = KNull;
        return RCLogin::Login(*mGuestUser, login, mAccountKey, type, 0, nullptr, nullptr);
    }
    // A lock the guest holds on a node of the host's file, as its record's logout would
    // release it.
    DBLockUser GuestHolder() const { return DBLockUser(kGuestSession, 0, mHost.get()); }
    RefCountedObjPtr<DBLockPathObj> GuestTarget() const { return DBLockPathObj::Make(*mHostUser, KTables); }

    CRC mToken;
    MsgQ mEvents;
    MsgQ* mPrevious = nullptr;
    RCTransactionMap mHostMap;
    std::unique_ptr<DBFile> mHostFile;
    RefCountedObjPtr<DBFileUser> mHostUser;
    HBPosition mRootPosition;
    uint32_t mRoot = 0;
    RCTestPeer mPeer, mGuestPeer;  // the host as the guest reaches it, the guest as the host does
    std::unique_ptr<RCConnection> mHost, mGuest;
    std::unique_ptr<HBFile> mHosted;
    std::unique_ptr<DBFile> mGuestFile;
    DBSession mGuestSession{kGuestSession};
    RefCountedObjPtr<DBFileUser> mGuestUser;
    const Bytes* mCanned = nullptr;
    std::vector<Bytes> mRequests, mReplies;
    HBKey<31> mAccountKey;
};

// The request and the reply of a login, byte for byte as the wire format lays them out,
// the obscured fields keyed by the decimal text of A * 2^32 + B.
TEST_F(RCLoginTest, LoginTravelsInTheWireLayoutAndBindsTheGuestToItsRecord) {
    const HBKey<31> alice = AccountFileTest::AccountKey(*mHostUser, "alice");
    ASSERT_FALSE(alice.IsEmpty());
    ASSERT_EQ(GuestLogin(Login("alice", "pw")), 0);

    std::string filePath;
    for (unsigned short unit : mHosted->GetUniversalPath().GetUserEntryFormat()) filePath.push_back(char(unit));
    const Bytes request = Cat({Be16(280), Be32(kGuestSession), {0},
                               Str(Folder(Directory::kRootDirectory)),
                               Str(Folder(Directory::kUserApplicationSupportDirectory)),
                               Str(Folder(Directory::kDocumentsDirectory)), Str(Folder(Directory::kDesktopDirectory)),
                               Str(Folder(Directory::kApplicationDirectory)), Be16(5), Be16(0), ObscuredText(""),
                               ObscuredText("pw"), ObscuredText("alice"), Str(Machine::GetSystemVersion()), Str(""),
                               Str(""), Str(filePath),
                               Str("front desk"), {0}, Be32(mRoot)});
    ASSERT_EQ(mRequests.size(), 1u);
    EXPECT_EQ(mRequests[0], request);

    const RefCountedObjPtr<NetGuestFile> record = Record();
    ASSERT_TRUE(record);
    const uint32_t recordId = record->GetRecordId();
    EXPECT_EQ(mReplies[0], Cat({Be16(15), Be32(recordId), KeyWire(alice), Be16(0)}));

    EXPECT_EQ(mAccountKey, alice);
    EXPECT_EQ(mGuestUser->GetHostPosition().mLocalId, recordId);
    EXPECT_EQ(mGuestUser->GetHostPosition().GetFilePtr(), mHosted.get());
    EXPECT_TRUE(mGuestUser->IsHostLoggedIn());
    EXPECT_EQ(mGuestFile->GetRemoteHostVersion(), 15u);
    EXPECT_EQ(Std(record->GetSessionName()), "front desk");
    EXPECT_EQ(record->GetProtocolLevel(), 5);
    EXPECT_EQ(Std(record->mFilePath), filePath);
    EXPECT_EQ(Std(record->GetLogin().GetPrivilegeExtension()), "qxapp");
    EXPECT_EQ(Events(), (std::vector<long>{1, 30}));
}

// A logged-in guest's connection counts its ids against its login's quota, those it held
// before the login included.
TEST_F(RCLoginTest, ALoginBoundsTheIdsItsConnectionsHold) {
    const size_t saved = RCIdQuota::sMaxLocalIdsPerLogin.load();
    RCIdQuota::sMaxLocalIdsPerLogin = 4;
    const auto login = GuestLogin(Login("alice", "pw"));
    RCIdQuota::sMaxLocalIdsPerLogin = saved;
    ASSERT_EQ(login, 0);
    int more = 0;
    while (more < 10 && mHost->GetLocalIdAllocation(mRootPosition.mLocalId) != HBAM::kNoSlot) ++more;
    EXPECT_GT(more, 0);
    EXPECT_LT(more, 4);
}

// Requests typed from the wire format, performed by the host: who gets in, and what the
// reply holds for those who do not.
TEST_F(RCLoginTest, HostAnswersEachRequestByItsCredentialsAndFile) {
    const HBKey<31> alice = AccountFileTest::AccountKey(*mHostUser, "alice");
    std::string guestName;
    for (unsigned short unit : DBUserAccount::sGuestAccountName) guestName.push_back(char(unit));
    // An id of the same root given to another connection.
    RCConnection other(9, CRC{});
    const uint32_t otherRoot = other.GetLocalIdAllocation(mRootPosition.mLocalId);
    ASSERT_TRUE(HBAM::CopyPtr(mRootPosition.mLocalId, otherRoot, false));
    struct Case {
        const char* what;
        Request request;
        bool verified;
        int status;
    };
    const Case cases[] = {
        {"an account of the file", Req("alice", "pw"), true, 0},
        {"a wrong password", Req("alice", "nope"), true, 213},
        {"no such account", Req("zed", "pw"), true, 212},
        {"a set without the application's privilege", Req("bob", "pw"), true, 9},
        {"the guest account's name as the privilege", Req("alice", "pw", guestName), true, 9},
        {"a link whose peer did not verify", Req("alice", "pw"), false, 212},
        {"a root id given to another connection", Req("alice", "pw", "", otherRoot), true, 100},
        {"an id that names nothing", Req("alice", "pw", "", 0x7777), true, 100},
    };
    for (const Case& c : cases) {
        mHost->mVerifiedTLS = c.verified;
        const Bytes reply = Dispatch(Build(c.request), RCLogin::kCapacity);
        const RefCountedObjPtr<NetGuestFile> record = Record();
        if (c.status == 0) {
            ASSERT_TRUE(record) << c.what;
            EXPECT_EQ(reply, Cat({Be16(15), Be32(record->GetRecordId()), KeyWire(alice), Be16(0)})) << c.what;
            ASSERT_TRUE(NetHostSession::Get(true)->RemoveGuestFile(*record));
        } else {
            EXPECT_FALSE(record) << c.what;
            EXPECT_EQ(reply, Cat({Be16(15), Be32(0), {0}, Be16(uint16_t(c.status))})) << c.what;
        }
    }
    mHost->mVerifiedTLS = true;

    // A request whose first fields are missing, read from its end, runs out of bytes:
    // refused as one that does not decode.
    const Bytes whole = Build(Request());
    for (long drop : {1, 3, 7, 20}) {
        Bytes request(whole.begin(), whole.begin() + 6);
        request.insert(request.end(), whole.begin() + 6 + drop, whole.end());
        EXPECT_EQ(Dispatch(request, RCLogin::kCapacity), Cat({Be16(15), Be32(0), {0}, Be16(14)})) << drop;
        EXPECT_FALSE(Record()) << drop;
    }
}

// A guest whose request ends after the credentials is of protocol level 1 and reported
// no folders; a current one's level and folders are kept.
TEST_F(RCLoginTest, AnOlderGuestsRequestEndsAfterTheCredentials) {
    for (bool older : {true, false}) {
        Request request;
        request.older = older;
        const Bytes reply = Dispatch(Build(request), RCLogin::kCapacity);
        ASSERT_EQ(Bytes(reply.end() - 2, reply.end()), Be16(0)) << older;
        const RefCountedObjPtr<NetGuestFile> record = Record();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->GetProtocolLevel(), older ? 1 : 5);
        EXPECT_EQ(Std(record->mDesktopPath), older ? "" : "/desk");
        EXPECT_EQ(Std(record->mSystemDrive), older ? "" : "C:");
        EXPECT_EQ(Std(record->mSystemVersion), "sys 1");
        ASSERT_TRUE(NetHostSession::Get(true)->RemoveGuestFile(*record));
    }
}

// A second login of the same guest to the same file is refused with 803; the record
// the host discards must not take the guest's locks of the first with it.
TEST_F(RCLoginTest, ASecondOpeningLoginIsRefusedAndKeepsTheGuestsLocks) {
    ASSERT_EQ(GuestLogin(Login("alice", "pw")), 0);
    const RefCountedObjPtr<NetGuestFile> first = Record();
    ASSERT_TRUE(first);
    DBLockMgr& locks = mLocks->Get();
    ASSERT_EQ(locks.LocalLock(DBLockManager::kExclusiveEdit, 0, GuestHolder(), *GuestTarget(), nullptr, 0), 0);

    EXPECT_EQ(int(GuestLogin(Login("alice", "pw"))), 803);
    EXPECT_TRUE(mAccountKey.IsEmpty());
    EXPECT_EQ(mReplies.back(), Cat({Be16(15), Be32(0), {0}, Be16(803)}));
    EXPECT_EQ(Record(), first);
    EXPECT_EQ(first->GetGuestId(), kGuestSession);
    // Still held: giving it back succeeds (8000 would say nothing was held).
    EXPECT_EQ(int(locks.LocalUnlock(GuestHolder(), *GuestTarget(), DBLockManager::kExclusiveEdit, nullptr)), 0);
}

// A login again replaces the guest's record in place; the replaced one leaves the
// guest's locks to the new one. Without a record there is nothing to replace.
TEST_F(RCLoginTest, ALoginAgainReplacesTheRecordOrFindsNone) {
    EXPECT_EQ(int(GuestLogin(Login("alice", "pw"), RCLogin::kLoginRelogin)), -1);
    EXPECT_EQ(Bytes(mReplies.back().end() - 2, mReplies.back().end()), Be16(0xFFFF));
    EXPECT_FALSE(Record());

    ASSERT_EQ(GuestLogin(Login("alice", "pw")), 0);
    const RefCountedObjPtr<NetGuestFile> first = Record();
    DBLockMgr& locks = mLocks->Get();
    ASSERT_EQ(locks.LocalLock(DBLockManager::kExclusiveEdit, 0, GuestHolder(), *GuestTarget(), nullptr, 0), 0);
    (void)Events();

    ASSERT_EQ(GuestLogin(Login("alice", "pw"), RCLogin::kLoginRelogin), 0);
    const RefCountedObjPtr<NetGuestFile> second = Record();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(first->GetGuestId(), 0u);
    EXPECT_EQ(second->GetGuestId(), kGuestSession);
    EXPECT_EQ(mGuestUser->GetHostPosition().mLocalId, second->GetRecordId());
    EXPECT_EQ(Events(), (std::vector<long>{32, 30}));
    EXPECT_EQ(int(locks.LocalUnlock(GuestHolder(), *GuestTarget(), DBLockManager::kExclusiveEdit, nullptr)), 0);
}

// An expired password with a new one at hand: the guest sends the new one inside the
// login, and a current host changes it there.
TEST_F(RCLoginTest, ACurrentHostChangesAnExpiredPasswordInsideTheLogin) {
    DBAuthenticationInfo login = Login("carol", "pw");
    const unistring fresh = U("fresh");
    ASSERT_EQ(int(RCLogin::Login(*mGuestUser, login, mAccountKey, RCLogin::kLoginOpen, 0, nullptr, &fresh)), 0);
    const Bytes start = Cat({Be16(280), Be32(kGuestSession), ObscuredText("fresh"), {1}});
    ASSERT_GE(mRequests[0].size(), start.size());
    EXPECT_EQ(Bytes(mRequests[0].begin(), mRequests[0].begin() + long(start.size())), start);
    const RefCountedObjPtr<NetGuestFile> record = Record();
    ASSERT_TRUE(record);
    ASSERT_TRUE(NetHostSession::Get(true)->RemoveGuestFile(*record));

    EXPECT_EQ(Bytes(mReplies[0].end() - 2, mReplies[0].end()), Be16(0));
    // The old password no longer opens the account; the new one does, no longer expired.
    const Bytes reply = Dispatch(Build(Req("carol", "pw")), RCLogin::kCapacity);
    EXPECT_EQ(Bytes(reply.end() - 2, reply.end()), Be16(213));
    const Bytes again = Dispatch(Build(Req("carol", "fresh")), RCLogin::kCapacity);
    EXPECT_EQ(Bytes(again.end() - 2, again.end()), Be16(0));
}

// Logins the guest refuses itself: nothing reaches the host.
TEST_F(RCLoginTest, LoginsRefusedBeforeAnythingIsSent) {
    DBAuthenticationInfo host(DBAuthenticationInfo::kAuthHost);
    struct Case {
        const char* what;
        DBAuthenticationInfo login;
        bool verified;
        int code;
    };
    const Case cases[] = {
        {"no account named", DBAuthenticationInfo(), true, 212},
        {"the host's own kind", host, true, 212},
        {"a link whose peer did not verify", Login("alice", "pw"), false, 20602},
    };
    for (const Case& c : cases) {
        mGuest->mVerifiedTLS = c.verified;
        EXPECT_EQ(int(GuestLogin(c.login)), c.code) << c.what;
        EXPECT_EQ(mPeer.mPerforms.load(), 0) << c.what;
        EXPECT_FALSE(mGuestUser->IsHostLoggedIn()) << c.what;
    }
}

// The guest-account name in the extended-privilege field is an ordinary account login
// that asks for a privilege no set holds.
TEST_F(RCLoginTest, TheGuestAccountNameAsPrivilegeIsRefused) {
    DBAuthenticationInfo login = Login("alice", "pw");
    login.SetPrivilegeExtension(DBUserAccount::sGuestAccountName);
    ASSERT_EQ(login.GetType(), DBAuthenticationInfo::kAuthAccount);
    EXPECT_EQ(int(GuestLogin(login)), 9);
    EXPECT_FALSE(Record());
    EXPECT_EQ(int(RCLogin::VerifyPrivileges(*mHostUser, login, AccountFileTest::AccountKey(*mHostUser, "alice"))), 9);
}

// Replies typed from the wire format: the status with what it carries, and replies too
// short for their fields, which change nothing.
TEST_F(RCLoginTest, GuestReadsTheRepliesStatusAndWhatItCarries) {
    HBSerialKey<9> account{std::in_place, 0};
    account.SetSerialKeyValue(0x42);
    const Bytes tail = Cat({Be32(0x99), KeyWire(account)});
    struct Case {
        const char* what;
        Bytes reply;
        int code;
        int minLength;  // -1: no minimum attached
    };
    const Case cases[] = {
        {"208 from a current host with the minimum", Cat({Be32(8), Be16(15), tail, Be16(208)}), 208, 8},
        {"208 from a current host without it", Cat({Be16(15), tail, Be16(208)}), 208, -1},
        {"208 from an old host, whose bytes are not read", Cat({Be32(8), Be16(13), tail, Be16(208)}), 208, -1},
        {"213", Cat({Be16(15), tail, Be16(213)}), 213, -1},
        {"65535", Cat({Be16(15), tail, Be16(0xFFFF)}), -1, -1},
    };
    for (const Case& c : cases) {
        mCanned = &c.reply;
        const DBError error = GuestLogin(Login("alice", "pw"));
        EXPECT_EQ(int(error), c.code) << c.what;
        DBMinPassLengthError minimum;
        EXPECT_EQ(minimum.Retrieve(error), c.minLength >= 0) << c.what;
        if (c.minLength >= 0) {
            EXPECT_EQ(minimum.mMinLength, uint32_t(c.minLength)) << c.what;
        }
        DBFileError named;
        if (c.minLength < 0) {
            EXPECT_TRUE(named.Retrieve(error)) << c.what;
            EXPECT_EQ(Std(named.GetFileName()), "hosted") << c.what;
        }
        EXPECT_EQ(mAccountKey, account) << c.what;
        EXPECT_FALSE(mGuestUser->IsHostLoggedIn()) << c.what;
    }

    // The next token of a platform login comes back obscured, and is kept for the next
    // attempt.
    const Bytes token = Cat({Obscure({1, 2, 3}), Be16(3), Be16(15), tail, Be16(8400)});
    mCanned = &token;
    DBAuthenticationInfo login = Login("alice", "pw");
    EXPECT_EQ(int(RCLogin::Login(*mGuestUser, login, mAccountKey, RCLogin::kLoginOpen, 0, nullptr, nullptr)), 8400);
    EXPECT_EQ(login.GetNTAuthentication(), (std::vector<unsigned char>{1, 2, 3}));

    // Cut anywhere, a successful reply is too short: nothing of it is taken.
    const Bytes whole = Cat({Be16(15), tail, Be16(0)});
    for (size_t drop = 1; drop < whole.size(); ++drop) {
        const Bytes reply(whole.begin() + long(drop), whole.end());
        mCanned = &reply;
        mGuestFile->SetRemoteHostVersion(7);
        DBAuthenticationInfo shortLogin = Login("alice", "pw");
        HBKey<31> key;
        key = KIndex;
        EXPECT_EQ(int(RCLogin::Login(*mGuestUser, shortLogin, key, RCLogin::kLoginOpen, 0, nullptr, nullptr)),
                  RCTransaction::kBadBuffer)
            << drop;
        EXPECT_EQ(key, KIndex) << drop;
        EXPECT_EQ(mGuestFile->GetRemoteHostVersion(), 7u) << drop;
        EXPECT_FALSE(mGuestUser->IsHostLoggedIn()) << drop;
    }
}

// Disconnecting a hosted file user tells its host, once, which drops the guest's record.
TEST_F(RCLoginTest, DisconnectingTellsTheHostOfTheLogout) {
    ASSERT_EQ(GuestLogin(Login("alice", "pw")), 0);
    ASSERT_TRUE(Record());
    mGuestUser->Disconnect(true, unistring(), false);
    EXPECT_FALSE(mGuestUser->IsHostLoggedIn());
    ASSERT_EQ(mRequests.size(), 2u);
    EXPECT_EQ(mRequests[1], Cat({Be16(281), Be32(kGuestSession), Be32(kGuestSession), Be32(mRoot)}));
    EXPECT_FALSE(Record());
    EXPECT_EQ(mGuestUser->GetHostPosition().mLocalId, 1u);
    mGuestUser->Disconnect(true, unistring(), false);
    EXPECT_EQ(mRequests.size(), 2u);
}

// One login is open on a bounded number of connections at once: past it a login on one
// more is refused with 812 (the host's user limit is reached), and a connection of the
// login that ends makes room.
TEST_F(RCLoginTest, ALoginBoundsTheConnectionsItIsOpenOn) {
    const size_t saved = RCIdQuota::sMaxConnectionsPerLogin.exchange(1);
    const auto connect = [&](uint32_t id) {
        auto connection = std::make_unique<RCConnection>(id, mToken);
        connection->mVerifiedTLS = true;
        const uint32_t root = connection->GetLocalIdAllocation(mRootPosition.mLocalId);
        EXPECT_TRUE(HBAM::CopyPtr(mRootPosition.mLocalId, root, false));
        return std::make_pair(std::move(connection), root);
    };
    // The status a login of alice on the connection is answered with.
    const auto login = [&](RCConnection& on, uint32_t root) {
        const Bytes request = Build(Req("alice", "pw", "", root));
        Bytes buffer = request;
        buffer.resize(std::max<size_t>(RCLogin::kCapacity, request.size()));
        const auto result =
            mHostMap.DispatchTransaction(on, RCLogin::kCapacity, buffer.data(), uint32_t(request.size()), false);
        buffer.resize(result.mReplyLength);
        return buffer.size() < 2 ? -1 : int(buffer[buffer.size() - 2]) << 8 | buffer[buffer.size() - 1];
    };
    const auto recordOn = [&](RCConnection& on) {
        return NetHostSession::Get(true)->GetNetGuestInfo(&on, kGuestSession,
                                                          mHostFile->GetStorageFile()->mSerialNumber);
    };
    auto [first, firstRoot] = connect(21);
    auto [second, secondRoot] = connect(22);
    EXPECT_EQ(0, login(*first, firstRoot));
    EXPECT_EQ(812, login(*second, secondRoot));
    EXPECT_FALSE(recordOn(*second));
    // The first connection ends: its login with it.
    if (const RefCountedObjPtr<NetGuestFile> record = recordOn(*first)) {
        EXPECT_TRUE(NetHostSession::Get(true)->RemoveGuestFile(*record));
    }
    first.reset();
    EXPECT_EQ(0, login(*second, secondRoot));
    if (const RefCountedObjPtr<NetGuestFile> record = recordOn(*second)) {
        EXPECT_TRUE(NetHostSession::Get(true)->RemoveGuestFile(*record));
    }
    RCIdQuota::sMaxConnectionsPerLogin = saved;
}

}  // namespace

}  // namespace Quarn
