// A link to a hosted file handed to the real program, against a real host on loopback:
// the file opens with the link's login, and the recent files hold it under the host's name.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "DBEngine/Sessions/tests/HostedFileFixture.h"
#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"
#include "Platform/Settings/UserDefaults.h"

namespace Quarn::ClientTest {
namespace {

using Platform::Settings::DefaultsValue;
using Platform::Settings::UserDefaults;

class LaunchHostedTest : public HostedTest::HostedFileFixture {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        HostedFileFixture::SetUp();
        mRoot = FreshFolder();
        ASSERT_FALSE(mRoot.empty());
    }
    void TearDown() override {
        std::error_code error;
        if (!mRoot.empty()) std::filesystem::remove_all(mRoot, error);
        if (!IsSkipped()) HostedFileFixture::TearDown();
    }
    std::vector<std::string> RecentFiles() const {
        UserDefaults prefs(mRoot + "/Support/Preferences");
        std::vector<std::string> out;
        for (const DefaultsValue& v : prefs.ArrayForKey("RecentFiles"))
            if (const std::string* s = v.Get<std::string>()) out.push_back(*s);
        return out;
    }
    std::string mRoot;
};

TEST_F(LaunchHostedTest, AHostedLinkOpensWithItsLoginAndIsRecordedUnderTheHostsName) {
    const uint16_t port = StartHost({"--require-login"});
    ASSERT_NE(port, 0);
    ClientProgram program(mRoot);
    // Started first so that it knows the test's certificates; the link is handed over by a
    // second start, as another program would.
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLog("home presented"));
    ASSERT_EQ(program.Ask("tls " + (sCertificates / "ours").string()), "ok");
    const std::string address = "127.0.0.1:" + std::to_string(port);
    const std::string second =
        "QX_DATA_ROOT='" + mRoot + "' '" QX_CLIENT_PROGRAM "' 'zvd7://alice:pw@" + address + "/Contacts'";
    EXPECT_EQ(std::system(second.c_str()), 0);
    ASSERT_TRUE(program.WaitForLog("handed over url opened")) << program.Ask("log");
    ASSERT_TRUE(program.WaitForLog("window selected"));
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    EXPECT_NE(program.Ask("window"), "none\n");
    // The link's login was enough: no login form, no alert.
    EXPECT_EQ(program.Value("alerts"), "0");
    EXPECT_EQ(program.Ask("dump-tree").find("Button \"Log In\""), std::string::npos);
    EXPECT_EQ(AwaitGuests(*mHosts[0], 1), 1);
    // "qxnet:/address/host name/file": the name between is the host's own, for display.
    const std::vector<std::string> recent = RecentFiles();
    ASSERT_FALSE(recent.empty());
    const std::string prefix = "qxnet:/" + address + "/", suffix = "/Contacts";
    EXPECT_EQ(recent[0].rfind(prefix, 0), 0u) << recent[0];
    ASSERT_GT(recent[0].size(), prefix.size() + suffix.size()) << recent[0];
    EXPECT_EQ(recent[0].substr(recent[0].size() - suffix.size()), suffix) << recent[0];
    EXPECT_EQ(recent[0].find('/', prefix.size()), recent[0].size() - suffix.size()) << recent[0];
    EXPECT_EQ(program.Stop(), 0);
}

}  // namespace
}  // namespace Quarn::ClientTest
