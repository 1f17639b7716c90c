// An import from another database file that a host serves: a real host process on
// loopback shares the source file, which the import opens through the host and closes.
#include <gtest/gtest.h>

#include <filesystem>

#include "DBEngine/Sessions/RCGetFileList.h"
#include "HBAM/Network/RCNetAddress.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Remote/tests/TestHostSupport.h"
#include "QXImportExport/Manager/tests/ImportManagerFixture.h"

namespace Quarn::ImportManagerTest {
namespace {

namespace fs = std::filesystem;

// Runs a real import across the network stack, with a separate host process serving the source
// file. The certificates are made once for the suite and shared by the host and each test's client
// network. A test builds and closes its source, calls Host to serve a copy, asks that port for its
// file list and imports from the path it gets back.
class HostedImport : public ImportFiles {
protected:
    static void SetUpTestSuite() {
        sCertificates = fs::temp_directory_path() / ("quarn-import-hosted-" + std::to_string(::getpid()));
        ASSERT_TRUE(TestHost::MakeCertificates(sCertificates, {"ours"}));
    }
    static void TearDownTestSuite() { fs::remove_all(sCertificates); }
    void SetUp() override {
        ImportFiles::SetUp();
        TestHost::ConfigureClient(*mEngine->Network(), sCertificates);
    }
    // The session goes while the host still runs, so files opened through it can close against a
    // live peer; the network is shut down after both.
    void TearDown() override {
        mWindow = nullptr;
        mTarget = nullptr;
        mSession.reset();
        if (mHost) mHost->Stop();
        mHost.reset();
        mEngine->Network()->Uninitialize();
        ImportFiles::TearDown();
    }
    // A host sharing a copy of the file; its port.
    uint16_t Host(const std::string& name) {
        // The host gets its own copy in a separate folder. copy_file throws if the destination
        // exists, so a test can host a given name once.
        const fs::path folder = fs::path(FullName("host"));
        fs::create_directories(folder);
        fs::copy_file(FullName(name), folder / name);
        mHost = std::make_unique<TestHost::HostProcess>();
        const uint16_t port = mHost->StartOnFreePort(sCertificates / "ours", {"--file", (folder / name).string()});
        // ASSERT_NE needs a void function, so the caller must check for port 0.
        EXPECT_NE(port, 0) << mHost->firstLine;
        return port;
    }

    static inline fs::path sCertificates;
    std::unique_ptr<TestHost::HostProcess> mHost;
};

TEST_F(HostedImport, ImportsTheRecordsOfAHostedFile) {
    UserModelTest::FileSpec spec;
    spec.shareable = true;
    QXFileUser* source = MakeFile("Source.qx7", 3, spec);
    ASSERT_NE(source, nullptr);
    for (uint64_t i = 1; i <= 3; ++i) {
        Put(*source, i, kName, "h" + std::to_string(i));
        Put(*source, i, kAmount, std::to_string(i * 100));
    }
    Close(source);
    const uint16_t port = Host("Source.qx7");
    ASSERT_NE(port, 0);
    RCNetAddress address;
    address.SetAddress(U("127.0.0.1"));
    address.SetPort(port);
    std::vector<UniversalPath> list;
    ASSERT_EQ(int(RCGetFileList::GetRemoteFileList(address, U("qxapp"), nullptr, &list, nullptr, nullptr)), 0);
    ASSERT_EQ(list.size(), 1u);

    // The target's one empty record takes id 1, so source record 2 ("h2", "200") arrives as record
    // 3.
    MakeTarget(1);
    auto manager = Manager(list[0], D::FTQXDsr);
    manager->mMapping = [](QXImportOptions& options) {
        // Entries follow the source's column order; the kNone entry skips the city column.
        SetMap(options, {{kName, Kind::kImport}, {kNone, Kind::kDoNotImport}, {kAmount, Kind::kImport}});
    };
    EXPECT_EQ(int(manager->PerformImport(D::FTNone)), 0);
    EXPECT_EQ(Rows(*mTarget, {kName, kAmount}),
              (std::vector<std::vector<std::string>>{{"1", "", ""}, {"2", "h1", "100"}, {"3", "h2", "200"}, {"4", "h3", "300"}}));
    // The hosted file was opened for the import only.
    manager.reset();
    // The one file still open is the target.
    EXPECT_EQ(mSession->GetQXFileUsers().size(), 1u);
}

}  // namespace
}  // namespace Quarn::ImportManagerTest
