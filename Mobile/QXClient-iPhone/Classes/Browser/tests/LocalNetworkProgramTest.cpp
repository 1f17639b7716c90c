// The Local Network list in the real program, on the engine's own host discovery: services
// published to a service daemon of the test's own (in a network namespace of its own, on a
// private bus the program is pointed at) appear sorted by name. (A tap would load the list
// from the namespace's address, which the program cannot reach from outside it.)

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "HBAM/Network/tests/DiscoveryDaemon.h"
#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"

namespace Quarn::ClientTest {
namespace {

class LocalNetworkProgramTest : public DiscoveryDaemon {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        DiscoveryDaemon::SetUp();
        if (IsSkipped()) return;
        mRoot = FreshFolder();
        ASSERT_FALSE(mRoot.empty());
    }
    void TearDown() override {
        if (mProgram) {
            EXPECT_EQ(mProgram->Stop(), 0);
        }
        mProgram.reset();
        if (mGroup) avahi_entry_group_free(mGroup);
        if (mPoll) avahi_threaded_poll_stop(mPoll);
        if (mClient) avahi_client_free(mClient);
        if (mPoll) avahi_threaded_poll_free(mPoll);
        std::error_code error;
        if (!mRoot.empty()) std::filesystem::remove_all(mRoot, error);
    }
    // Publishes services of the names, each on its own port.
    void Publish(const std::vector<std::string>& names) {
        mPoll = avahi_threaded_poll_new();
        ASSERT_TRUE(mPoll);
        int error = 0;
        mClient = avahi_client_new(avahi_threaded_poll_get(mPoll), AvahiClientFlags(0), nullptr, nullptr, &error);
        ASSERT_TRUE(mClient) << avahi_strerror(error);
        mGroup = avahi_entry_group_new(mClient, nullptr, nullptr);
        ASSERT_TRUE(mGroup);
        uint16_t port = 5011;
        for (const std::string& name : names)
            ASSERT_EQ(avahi_entry_group_add_service(mGroup, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                    name.c_str(), kDiscoveryServiceType, nullptr, nullptr, port++,
                                                    "1\r\r", nullptr),
                      0);
        ASSERT_EQ(avahi_entry_group_commit(mGroup), 0);
        ASSERT_EQ(avahi_threaded_poll_start(mPoll), 0);
    }
    void Launch() {
        mProgram = std::make_unique<ClientProgram>(mRoot);
        ASSERT_TRUE(mProgram->Start());
        ASSERT_TRUE(mProgram->WaitForLog("home presented"));
        ASSERT_EQ(mProgram->Ask("wait-idle"), "idle");
    }
    bool AwaitView(const std::string& text, bool present = true) const {
        for (int i = 0; i < 600; ++i) {
            if ((mProgram->Ask("dump-tree").find(text) != std::string::npos) == present) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool Click(const std::string& text) const {
        double f[4] = {0, 0, 0, 0}, last[4] = {-1, -1, -1, -1};
        for (int i = 0; i < 300; ++i) {
            if (mProgram->FrameOf(text, f) && f[2] > 0 && f[3] > 0 && std::equal(f, f + 4, last)) break;
            std::copy(f, f + 4, last);
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        return f[2] > 0 && mProgram->ClickOn(text);
    }
    std::string mRoot;
    std::unique_ptr<ClientProgram> mProgram;
    AvahiThreadedPoll* mPoll = nullptr;
    AvahiClient* mClient = nullptr;
    AvahiEntryGroup* mGroup = nullptr;
};

TEST_F(LocalNetworkProgramTest, PublishedHostsAppearSortedByNameIgnoringCase) {
    Launch();
    ASSERT_TRUE(Click("Button \"Open a File\""));
    ASSERT_TRUE(Click("Label \"Local Network\""));
    ASSERT_NE(mProgram->Ask("screens").find("screens [Choose a File] [Local Network]"), std::string::npos);
    // Nothing announced yet: after the first second the searching row, or without a local
    // network the footer that says so.
    if (IsWiFiAvailable()) {
        EXPECT_TRUE(AwaitView("Label \"Searching…\""));
    } else {
        EXPECT_TRUE(AwaitView("Label \"No network is available. Connect to a network and try again.\""));
    }

    Publish({"beta-w147", "Alpha-w147"});
    ASSERT_TRUE(AwaitView("Label \"beta-w147\""));
    ASSERT_TRUE(AwaitView("Label \"Alpha-w147\""));
    const std::string dump = mProgram->Ask("dump-tree");
    EXPECT_LT(dump.find("Label \"Alpha-w147\""), dump.find("Label \"beta-w147\"")) << "sorted ignoring case";
    EXPECT_EQ(dump.find("Label \"Searching…\""), std::string::npos);

}

}  // namespace
}  // namespace Quarn::ClientTest
