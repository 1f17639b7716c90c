// A link without a host handed to the real program: the file is looked for on the hosts of
// the local network, as a service daemon of the test's own (on a private bus the program is
// pointed at) announces them, and opened from the real host that lists it.

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "DBEngine/Sessions/tests/HostedFileFixture.h"
#include "HBAM/Network/RCDiscovery.h"
#include "HBAM/Network/tests/DiscoveryDaemon.h"
#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"

namespace Quarn::ClientTest {
namespace {

// The service daemon's suite set-up and tear-down, for a fixture of another kind.
struct Daemon : DiscoveryDaemon {
    using DiscoveryDaemon::SetUpTestSuite;
    using DiscoveryDaemon::TearDownTestSuite;
    using DiscoveryDaemon::sReason;
    void TestBody() override {}
};

class LaunchAnyHostTest : public HostedTest::HostedFileFixture {
protected:
    static void SetUpTestSuite() {
        HostedFileFixture::SetUpTestSuite();
        Daemon::SetUpTestSuite();
    }
    static void TearDownTestSuite() {
        Daemon::TearDownTestSuite();
        HostedFileFixture::TearDownTestSuite();
    }
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        if (!Daemon::sReason.empty()) GTEST_SKIP() << "no service daemon: " << Daemon::sReason;
        HostedFileFixture::SetUp();
        mRoot = FreshFolder();
        ASSERT_FALSE(mRoot.empty());
    }
    void TearDown() override {
        if (mGroup) avahi_entry_group_free(mGroup);
        if (mPoll) avahi_threaded_poll_stop(mPoll);
        if (mClient) avahi_client_free(mClient);
        if (mPoll) avahi_threaded_poll_free(mPoll);
        std::error_code error;
        if (!mRoot.empty()) std::filesystem::remove_all(mRoot, error);
        if (!IsSkipped()) HostedFileFixture::TearDown();
    }
    // Announces a host of the name at this machine's loopback address and the port.
    void Announce(const std::string& name, uint16_t port) {
        mPoll = avahi_threaded_poll_new();
        ASSERT_TRUE(mPoll);
        int error = 0;
        mClient = avahi_client_new(avahi_threaded_poll_get(mPoll), AvahiClientFlags(0), nullptr, nullptr, &error);
        ASSERT_TRUE(mClient) << avahi_strerror(error);
        mGroup = avahi_entry_group_new(mClient, nullptr, nullptr);
        ASSERT_TRUE(mGroup);
        AvahiAddress loopback;
        ASSERT_TRUE(avahi_address_parse("127.0.0.1", AVAHI_PROTO_INET, &loopback));
        ASSERT_EQ(avahi_entry_group_add_address(mGroup, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AvahiPublishFlags(0),
                                                "qx-any-host.local", &loopback),
                  0);
        ASSERT_EQ(avahi_entry_group_add_service(mGroup, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AvahiPublishFlags(0),
                                                name.c_str(), kDiscoveryServiceType, nullptr, "qx-any-host.local", port,
                                                "3\r\r", nullptr),
                  0);
        ASSERT_EQ(avahi_entry_group_commit(mGroup), 0);
        ASSERT_EQ(avahi_threaded_poll_start(mPoll), 0);
    }
    std::string mRoot;
    AvahiThreadedPoll* mPoll = nullptr;
    AvahiClient* mClient = nullptr;
    AvahiEntryGroup* mGroup = nullptr;
};

TEST_F(LaunchAnyHostTest, ALinkWithoutAHostOpensTheFileFromTheLocalHostThatListsIt) {
    // The host announces itself on the bus it finds, at the daemon's namespace address,
    // which nothing outside the namespace reaches: it is started off the test's bus, and
    // the test announces it at the loopback address instead.
    const std::string bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS") ? std::getenv("DBUS_SYSTEM_BUS_ADDRESS") : "";
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    const uint16_t port = StartHost();
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);
    ASSERT_NE(port, 0);
    Announce("Any Host", port);
    ClientProgram program(mRoot);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLog("home presented"));
    ASSERT_EQ(program.Ask("tls " + (sCertificates / "ours").string()), "ok");
    const std::string second = "QX_DATA_ROOT='" + mRoot + "' '" QX_CLIENT_PROGRAM "' 'zvd7://alice:pw@/Contacts'";
    EXPECT_EQ(std::system(second.c_str()), 0);
    ASSERT_TRUE(program.WaitForLog("handed over url opened")) << program.Ask("log") << program.Ask("dump-tree");
    ASSERT_TRUE(program.WaitForLog("window selected"));
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    EXPECT_EQ(program.Ask("records login"), "login=alice");
    EXPECT_EQ(program.Value("alerts"), "0");
    EXPECT_EQ(AwaitGuests(*mHosts[0], 1), 1);
    EXPECT_EQ(program.Stop(), 0);
}

}  // namespace
}  // namespace Quarn::ClientTest
