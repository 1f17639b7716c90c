#pragma once
// A guest of a real host process on loopback: qxdbhost shares test files over TLS with
// certificates of an authority made for the test, and this process lists them, opens them
// and logs in through its own network stack. Files "Contacts" and "Invoices" are shared,
// with accounts "alice" and "carol" (password "pw").
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Locks/tests/RunningLockMgr.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/RCGetFileList.h"
#include "DBEngine/Sessions/tests/SecureFileMaker.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Network/RCNetAddress.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Remote/tests/TestHostSupport.h"
#include "HBAM/Tree/HPageLayer.h"

namespace Quarn::HostedTest {

namespace fs = std::filesystem;
using SecureFile::U;

class HostedFileFixture : public HBTest::EngineTest {
protected:
    // The certificates are made once for the suite: making them takes a while.
    static void SetUpTestSuite() {
        sCertificates = fs::temp_directory_path() / ("quarn-hosted-" + std::to_string(::getpid()));
        ASSERT_TRUE(TestHost::MakeCertificates(sCertificates, {"ours"}));
    }
    static void TearDownTestSuite() { fs::remove_all(sCertificates); }

    void SetUp() override {
        unistring::SetupEncodingTable();
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
        mEngine->mFileExtension = U(".qx7");
        mLocks = std::make_unique<LockTest::RunningLockMgr>();
        SecureFile::FileSpec spec;
        spec.shareable = true;
        SecureFile::Make(PathOf("Contacts.qx7"), spec);
        SecureFile::Make(PathOf("Invoices.qx7"), spec);
        TestHost::ConfigureClient(*mEngine->Network(), sCertificates);
    }
    void TearDown() override {
        for (auto& host : mHosts) host->Stop();
        mHosts.clear();
        mEngine->Network()->Uninitialize();
        mLocks.reset();
        HBTest::EngineTest::TearDown();
    }

    // A host sharing copies of the two files of its own (a file is open in one host at a
    // time); its port.
    uint16_t StartHost(const std::vector<std::string>& extra = {}) {
        const uint16_t port = TestHost::Listener().port;
        const fs::path folder = fs::path(mFolder) / ("host" + std::to_string(mHosts.size()));
        fs::create_directories(folder);
        std::vector<std::string> arguments = extra;
        for (const char* name : {"Contacts.qx7", "Invoices.qx7"}) {
            fs::copy_file(FullName(name), folder / name);
            arguments.push_back("--file");
            arguments.push_back((folder / name).string());
        }
        mHosts.push_back(std::make_unique<TestHost::HostProcess>());
        EXPECT_TRUE(mHosts.back()->Start(port, sCertificates / "ours", arguments));
        EXPECT_EQ(mHosts.back()->firstLine, "port " + std::to_string(port) + " ready");
        return port;
    }
    static RCNetAddress Address(uint16_t port) {
        RCNetAddress address;
        address.SetAddress(U("127.0.0.1"));
        address.SetPort(port);
        return address;
    }
    static std::vector<std::string> Names(const std::vector<UniversalPath>& list) {
        std::vector<std::string> names;
        for (const UniversalPath& path : list) {
            std::string name;
            for (unsigned short unit : path.mName) name.push_back(char(unit));
            names.push_back(name);
        }
        return names;
    }
    static DBAuthenticationInfo Login(const char* name, const char* password) {
        DBAuthenticationInfo login;
        login.SetToUserNamePassword(U(name), U(password));
        return login;
    }

    std::unique_ptr<LockTest::RunningLockMgr> mLocks;
    static inline fs::path sCertificates;
    std::vector<std::unique_ptr<TestHost::HostProcess>> mHosts;
};

}  // namespace Quarn::HostedTest
