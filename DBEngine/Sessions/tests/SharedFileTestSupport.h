#pragma once
// A database file on the device opened by a session, ready to be shared: the secure
// file of the open tests, with the application's extended privilege granted to every
// privilege set or to none.
// The engine's network stack can be set up to host on a free loopback port with
// certificates made for the test; guests are records entered in the host session over
// connections the test makes.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Locks/tests/RunningLockMgr.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "DBEngine/Sessions/tests/SecureFileMaker.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/tests/RCTestPeer.h"
#include "HBAM/Remote/tests/TestHostSupport.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/CRC.h"

namespace Quarn::ShareTest {

namespace fs = std::filesystem;

using SecureFile::U;

inline DBAuthenticationInfo Login(const std::string& name, const std::string& password) {
    DBAuthenticationInfo login;
    login.SetToUserNamePassword(U(name), U(password));
    return login;
}

// A loopback port nobody listens on just now.
inline uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

class SharedFileTest : public HBTest::EngineTest {
protected:
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "qxsharecertsXXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        sCertificates = pattern;
        ASSERT_TRUE(TestHost::MakeAuthority(sCertificates, "shared"));
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(sCertificates, ignored);
    }

    void SetUp() override {
        unistring::SetupEncodingTable();
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
        mEngine->mFileExtension = U(".qx7");
        mLocks = std::make_unique<LockTest::RunningLockMgr>();
    }
    void TearDown() override {
        NetHostSession::Discard();
        mConnections.clear();
        mLocks.reset();
        HBTest::EngineTest::TearDown();
    }

    // The engine's network stack, set to host on a free loopback port with the test's
    // certificates.
    RCNetworkStack& HostingStack() {
        RCNetworkStack& stack = *mEngine->Network(nullptr);
        stack.mCertificateAuthorityFile = (sCertificates / "root.pem").string();
        stack.mKeyFile = (sCertificates / "server.pem").string();
        stack.mConfigFolder.SetCommandLineFormat(U((sCertificates / "x").string()));
        stack.mConfigFolder.mName.clear();
        stack.mHostingInterface = "127.0.0.1";
        stack.mHostingPort = FreePort();
        return stack;
    }

    // Writes the database file; granted: the application's extended privilege is held by
    // every privilege set.
    UniversalPath MakeFile(const std::string& name, bool granted) {
        const UniversalPath path = PathOf(name);
        SecureFile::FileSpec spec;
        spec.shareable = granted;
        SecureFile::Make(path, spec);
        return path;
    }

    // The file opened by a session of alice's.
    RefCountedObjPtr<DBFileUser> Open(DBSession& session, const UniversalPath& path) {
        RefCountedObjPtr<DBFileUser> out;
        EXPECT_EQ(session.OpenFileUser(out, path, nullptr, DBAuthenticationInfo(), 0), 0);
        return out;
    }

    // A connection, up (attached to a peer object that answers nothing) or down.
    RCConnection& Connection(uint32_t id, bool up) {
        mConnections.push_back(std::make_unique<RCConnection>(id, CRC{}));
        RCConnection& connection = *mConnections.back();
        if (up) {
            EXPECT_TRUE(connection.Attach(std::make_unique<RCTestPeer>()));
        }
        return connection;
    }

    // A guest logged in as alice over the connection, entered in the host session, which
    // holds its record (and the record its host file user) until the guest is dropped.
    RefCountedObjPtr<NetGuestFile> AddGuest(NetHostInternalFileUser& host, RCConnection& connection,
                                            uint32_t guestId) {
        HBKey<31> account;
        account = KNull;
        RefCountedObjPtr<NetGuestFile> guest(new NetGuestFile(Login("alice", "pw"), account, host, guestId,
                                                              &connection));
        EXPECT_TRUE(NetHostSession::Get(true)->AddGuestFile(guest, nullptr));
        return guest;
    }

    static inline fs::path sCertificates;
    std::unique_ptr<LockTest::RunningLockMgr> mLocks;
    std::vector<std::unique_ptr<RCConnection>> mConnections;
};

}  // namespace Quarn::ShareTest
