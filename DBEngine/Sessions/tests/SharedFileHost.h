#pragma once
// A host in this process that shares database files with a guest: each shared file is a
// real local file, open as a DBFile listed among the engine's open files, with accounts
// "alice" (full access) and "carol" (full access, password expired), password "pw", and
// the extended privilege "qxapp" held by every privilege set. Its host-side file user is
// the file's host file user and one of the host session's file users. The guest's
// connection hands each two-way call to the host's registry (the engine's and the
// storage calls) on the host's incoming connection; a test may answer with canned bytes
// instead (mCanned), and reads the last request (mRequest).

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Locks/tests/RunningLockMgr.h"
#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBAuthFile.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBRemoteCalls.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCSendingThread.h"
#include "HBAM/Remote/RCStorageCalls.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "HBAM/Remote/tests/RCTestPeer.h"
#include "HBAM/Remote/tests/RCWireBytes.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/CRC.h"

namespace Quarn::SessionTest {

inline constexpr uint32_t kGuestSession = 0x01020304;

inline unistring U(const std::string& text) {
    unistring out;
    out.ConvertFromStdString(text, 1);
    return out;
}

inline std::string Std(const unistring& text) {
    std::string out;
    for (unsigned short unit : text) out.push_back(char(unit));
    return out;
}

inline DBAuthenticationInfo Login(const std::string& name, const std::string& password) {
    DBAuthenticationInfo login;
    login.SetToUserNamePassword(U(name), U(password));
    return login;
}

class SharedFileHost : public HBTest::EngineTest {
public:
    using Bytes = WireBytes::Bytes;

    struct Shared {
        DBFile* mFile = nullptr;
        RefCountedObjPtr<DBFileUser> mUser;
        uint32_t Serial() const { return uint32_t(mFile->GetStorageFile()->mSerialNumber); }
    };

protected:
    void SetUp() override {
        unistring::SetupEncodingTable();
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
        mEngine->mFileExtension = U(".qx7");
        mEngine->Network()->mHostName = U("testhost");
        mLocks = std::make_unique<LockTest::RunningLockMgr>();
        RegisterStorageCalls(mHostMap);
        RegisterEngineRemoteCalls(mHostMap);
        mHost = std::make_unique<RCConnection>(7, Token());
        mGuest = std::make_unique<RCConnection>(8, Token());
        mGuest->mOutgoing = true;
        mGuest->mNetAddress.SetAddress(U("dbhost"));
        mGuest->mPeerHostName = U("Host Machine");
        mHost->mPeerProtocolVersion = 3;
        mPeer.mOnPerform = [this](uint32_t, uint32_t capacity, Bytes& transaction, Bytes&) {
            mRequest = transaction;
            mRequestCapacity = capacity;
            transaction = mCanned ? *mCanned : Dispatch(transaction, capacity);
            return PeerOutcome{};
        };
        ASSERT_TRUE(mGuest->Attach(std::make_unique<RCTestPeerRef>(mPeer)));
        mHostSession = NetHostSession::Get(true);
    }
    void TearDown() override {
        RCSendingPool::Process().WaitUntilIdle();
        for (Shared& shared : mShared) {
            mHostSession->RemoveFileUser(*shared.mUser);
            shared.mFile->SetNetHostFileUser(nullptr);
            DBSession::sDBFileList.AtomicRemoveItem(shared.mFile);
            shared.mUser = nullptr;
            shared.mFile->Close();
            delete shared.mFile;
        }
        mShared.clear();
        NetHostSession::Discard();
        DBUserAccountCatalog::sRequiresLoginForFileList = false;
        mGuest.reset();
        mHost.reset();
        mLocks.reset();
        HBTest::EngineTest::TearDown();
    }

    static CRC Token() {
        CRC token;
        for (int i = 0; i < 16; ++i) token.mBytes[i] = static_cast<unsigned char>(0x30 + i);
        return token;
    }

    // Performs request bytes (header included) on the host's connection; the reply.
    Bytes Dispatch(const Bytes& request, uint32_t capacity) {
        Bytes buffer = request;
        buffer.resize(std::max<size_t>(capacity, request.size()));
        const auto result =
            mHostMap.DispatchTransaction(*mHost, capacity, buffer.data(), uint32_t(request.size()), false);
        EXPECT_LE(result.mReplyLength, capacity);
        buffer.resize(result.mReplyLength);
        return buffer;
    }

    // Makes the file at the relative path (folders made as needed), with the stored
    // format version, and shares it.
    Shared& Share(const std::string& relative, int version = 11) {
        std::filesystem::create_directories(std::filesystem::path(FullName(relative)).parent_path());
        const UniversalPath path = PathOf(relative);
        {
            HBFile storage(path);
            EXPECT_TRUE(storage.CreateOpen(nullptr));
            HBPosition status(&storage, KStatus);
            const unsigned char bytes[2] = {uint8_t(version >> 8), uint8_t(version)};
            EXPECT_TRUE(status.Put(KVersion, bytes, 2));
            status.Disassociate();
            EXPECT_TRUE(storage.Close());
        }
        Shared shared;
        shared.mFile = new DBFile(path);
        EXPECT_TRUE(shared.mFile->Open(File::kReadWritePermission, unistring()));
        shared.mUser = new DBFileUser(Locale(Locale::kEnglish), mHostSession, shared.mFile);
        DBFileUser& user = *shared.mUser;
        user.SetPrivileges(KNull, true);
        EXPECT_EQ(user.GetPrivilegesCatalogObject()->Create(nullptr), 0);
        EXPECT_EQ(user.GetPrivilegesCatalogObject()->Commit(true, nullptr), 0);
        EXPECT_EQ(user.GetPrivilegeExtensionsCatalog()->Create(nullptr), 0);
        EXPECT_EQ(user.GetPrivilegeExtensionsCatalog()->Commit(true, nullptr), 0);
        EXPECT_EQ(user.GetUserAccountCatalog()->Create(nullptr, U("secret")), 0);
        EXPECT_EQ(user.GetUserAccountCatalog()->Commit(true, nullptr), 0);
        HBSerialKey<7> full{std::in_place, 0};
        full = KIndex;
        AddAccount(user, "alice", full, false);
        AddAccount(user, "carol", full, true);
        {
            DBPrivilegeExtensions application(*user.GetPrivilegeExtensionsCatalog(), DBPrivilegeExtensions::kApplication);
            EXPECT_EQ(application.Open(), 0);
            application.AddAllPrivilegeSets();
            EXPECT_EQ(application.Commit(true, nullptr), 0);
        }
        shared.mFile->SetNetHostFileUser(shared.mUser.Get());
        mHostSession->AddFileUser(*shared.mUser);
        DBSession::sDBFileList.AtomicAddItem(shared.mFile);
        mShared.push_back(shared);
        return mShared.back();
    }

    static void AddAccount(DBFileUser& user, const char* name, const HBSerialKey<7>& set, bool expired) {
        DBUserAccount account(*user.GetUserAccountCatalog(), KUnknown);
        EXPECT_EQ(account.Create(nullptr), 0);
        EXPECT_EQ(account.SetName(U(name)), 0);
        account.SetPrivilegesKey(set);
        EXPECT_EQ(account.SetPassword(U("pw"), false), 0);
        if (expired) account.SetForceExpire(true);
        EXPECT_EQ(account.Commit(true, nullptr), 0);
    }

    std::unique_ptr<LockTest::RunningLockMgr> mLocks;
    RCTransactionMap mHostMap;
    RCTestPeer mPeer;
    std::unique_ptr<RCConnection> mHost, mGuest;
    NetHostSession* mHostSession = nullptr;
    std::deque<Shared> mShared;  // references stay valid as files are shared
    const Bytes* mCanned = nullptr;
    Bytes mRequest;
    uint32_t mRequestCapacity = 0;
};

}  // namespace Quarn::SessionTest
