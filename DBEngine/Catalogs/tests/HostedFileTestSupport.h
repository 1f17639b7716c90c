#pragma once
// A database file hosted by a host in this process: the host's file user on the real
// storage file, and a guest's file user on the hosted file with its own working file. The
// host serves the engine's calls through its own file user on the file, for the guest's
// session logged in over the host's connection (mRecord), and grants every lock unless a
// test installs a lock manager of its own.

#include <memory>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBRemoteCalls.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "HBAM/Remote/tests/InProcessHostTest.h"
#include "HBAM/Remote/tests/RCTestPeer.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/Thread.h"
#include "Support/Text/unistring.h"

namespace Quarn::CatalogTest {

class HostedFileTest : public TreeTest::InProcessHostTest {
protected:
    void SetUp() override {
        unistring::SetupEncodingTable();
        InProcessHostTest::SetUp();
        // The host's own view of its file.
        mHostFile = std::make_unique<DBFile>(mFile.get());
        mHostUser = std::make_unique<DBFileUser>(Locale(Locale::kEnglish), &mHostSession, mHostFile.get());
        RegisterEngineRemoteCalls(mHostMap);
        // The guest's end of the host's connection: a guest is logged in only while it is up.
        ASSERT_TRUE(mHost->Attach(std::make_unique<RCTestPeerRef>(mGuestEnd)));
        NetHostSession::Get(true);
        mServingUser = new NetHostInternalFileUser(Locale(Locale::kEnglish), &mHostSession, mHostFile.get());
        DBAuthenticationInfo login;
        login.SetToUserNamePassword(unistring(L"guest"), unistring());
        mRecord = new NetGuestFile(login, KNull, *mServingUser, mGuestSession.GetID(), mHost.get());
        mRecord->SetGlobalAccess(true);
        mRecord->SetRootId(mRoot);
        ASSERT_TRUE(NetHostSession::Get(true)->AddGuestFile(mRecord, nullptr));
        // This thread works for the guest's session: its calls carry the session's id.
        mThreadSession = Thread::CurrentThread()->mContext[0].exchange(int32_t(mGuestSession.GetID()));
        mHosted = MakeHostedFile();
        ASSERT_EQ(mHosted->mHBType, kHBHosted);
        MakeGuest();
    }
    void TearDown() override {
        mGuestUser.reset();
        mGuestFile.reset();
        if (NetHostSession* host = NetHostSession::Get(false))
            for (const RefCountedObjPtr<NetGuestFile>& record : host->GetAllGuestFiles()) host->RemoveGuestFile(*record);
        mRecord = nullptr;
        NetHostSession::Discard();
        mServingUser = nullptr;
        mHostUser.reset();
        mHostFile.reset();
        mHosted.reset();
        Thread::CurrentThread()->mContext[0] = mThreadSession;
        InProcessHostTest::TearDown();
    }
    // A new guest file user: a new, empty working file.
    void MakeGuest() {
        mGuestUser.reset();
        mGuestFile = std::make_unique<DBFile>(mHosted.get());
        ASSERT_TRUE(mGuestFile->IsConnected());
        mGuestUser = std::make_unique<DBFileUser>(Locale(Locale::kEnglish), &mGuestSession, mGuestFile.get());
    }

    DBSession mHostSession{1}, mGuestSession{2};
    std::unique_ptr<DBFile> mHostFile, mGuestFile;
    std::unique_ptr<DBFileUser> mHostUser, mGuestUser;
    std::unique_ptr<HBFile> mHosted;
    RefCountedObjPtr<NetHostInternalFileUser> mServingUser;
    RefCountedObjPtr<NetGuestFile> mRecord;
    LockTest::ScriptedLockManager mHostLocks;
    RCTestPeer mGuestEnd;
    int32_t mThreadSession = 0;
};

}  // namespace Quarn::CatalogTest
