// A saved host's file list in the real program against a real host on loopback that wants
// an account before it lists its files: the login form answered by xdotool, the listed
// files read from the view dump, one opened, and the stored recent files read after.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "DBEngine/Sessions/tests/HostedFileFixture.h"
#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"
#include "Mobile/QXClient-iPhone/Classes/Session/KeychainItem.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Security/SecretStore.h"
#include "Platform/Settings/UserDefaults.h"

namespace Quarn::ClientTest {
namespace {

using Platform::Settings::DefaultsValue;
using Platform::Settings::UserDefaults;

class HostListProgramTest : public HostedTest::HostedFileFixture {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        HostedFileFixture::SetUp();
        mRoot = FreshFolder();
        ASSERT_FALSE(mRoot.empty());
    }
    void TearDown() override {
        if (mProgram) {
            EXPECT_EQ(mProgram->Stop(), 0);
        }
        mProgram.reset();
        std::error_code error;
        if (!mRoot.empty()) std::filesystem::remove_all(mRoot, error);
        if (!IsSkipped()) HostedFileFixture::TearDown();
    }
    // The program with one saved host, named as given, at the port on loopback.
    void Launch(uint16_t port, const std::string& name) {
        {
            UserDefaults prefs(mRoot + "/Support/Preferences");
            prefs.SetObject("SavedHosts", DefaultsValue::Array{DefaultsValue::Dictionary{
                                              {"HostName", name}, {"HostAddress", "127.0.0.1:" + std::to_string(port)}}});
        }
        mProgram = std::make_unique<ClientProgram>(mRoot);
        ASSERT_TRUE(mProgram->Start());
        ASSERT_TRUE(mProgram->WaitForLog("home presented"));
        ASSERT_EQ(mProgram->Ask("tls " + (sCertificates / "ours").string()), "ok");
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
    // Types into the focused field of the program's window.
    void Type(const std::string& text) const {
        RunCommand({"xdotool", "windowfocus", "--sync", mProgram->Window()});
        RunCommand({"xdotool", "type", "--delay", "30", text});
    }
    // Logs in on the login form shown: account, Tab, password, Log In.
    void LogIn(const std::string& account, const std::string& password) const {
        ASSERT_TRUE(AwaitView("Button \"Log In\""));
        double f[4];
        ASSERT_TRUE(mProgram->FrameOf("Entry", f));
        ASSERT_TRUE(Click("Entry"));
        Type(account);
        mProgram->PressKey("Tab");
        Type(password);
        ASSERT_TRUE(Click("Button \"Log In\""));
    }
    std::vector<std::string> RecentFiles() const {
        UserDefaults prefs(mRoot + "/Support/Preferences");
        std::vector<std::string> out;
        for (const DefaultsValue& v : prefs.ArrayForKey("RecentFiles"))
            if (const std::string* s = v.Get<std::string>()) out.push_back(*s);
        return out;
    }
    std::string mRoot;
    std::unique_ptr<ClientProgram> mProgram;
};

TEST_F(HostListProgramTest, AHostWantingAnAccountListsItsFilesAfterTheLoginAndOneOpens) {
    const uint16_t port = StartHost({"--require-login"});
    ASSERT_NE(port, 0);
    Launch(port, "Office");
    ASSERT_TRUE(Click("Button \"Open a File\""));
    ASSERT_TRUE(Click("Label \"Office\""));
    // The list asks for the account on its own thread; the screen waits meanwhile.
    LogIn("alice", "pw");
    ASSERT_TRUE(AwaitView("Label \"Contacts\""));
    const std::string dump = mProgram->Ask("dump-tree");
    EXPECT_NE(dump.find("Label \"Invoices\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("Label \"Open by Name\""), std::string::npos);
    EXPECT_NE(dump.find("Button \"Edit Host…\""), std::string::npos);
    EXPECT_EQ(dump.find("Label \"No files\""), std::string::npos);
    EXPECT_NE(mProgram->Ask("screens").find("screens [Choose a File] [Office]"), std::string::npos);

    // Opening by name starts from the host's address; Open waits for a change.
    ASSERT_TRUE(Click("Label \"Open by Name\""));
    ASSERT_TRUE(AwaitView("Text \"127.0.0.1:" + std::to_string(port) + "/\"")) << mProgram->Ask("dump-tree");
    EXPECT_NE(mProgram->Ask("dump-tree").find("disabled"), std::string::npos);
    ASSERT_TRUE(Click("Button tag=1 \"Office\""));  // back to the list
    ASSERT_TRUE(AwaitView("Label \"Contacts\""));

    // A listed file opens on the host the list came from, after its own login.
    ASSERT_TRUE(Click("Label \"Contacts\""));
    LogIn("alice", "pw");
    ASSERT_TRUE(mProgram->WaitForLog("file opened"));
    const std::vector<std::string> recent = RecentFiles();
    ASSERT_FALSE(recent.empty());
    EXPECT_EQ(recent[0].rfind("qxnet:/127.0.0.1:" + std::to_string(port) + "/", 0), 0u) << recent[0];
    EXPECT_NE(recent[0].find("/Contacts"), std::string::npos) << recent[0];
}

TEST_F(HostListProgramTest, ACancelledLoginListsNoFiles) {
    const uint16_t port = StartHost({"--require-login"});
    ASSERT_NE(port, 0);
    Launch(port, "");
    ASSERT_TRUE(Click("Button \"Open a File\""));
    // Without a name the host is shown by its address.
    ASSERT_TRUE(Click("Label \"127.0.0.1:" + std::to_string(port) + "\""));
    ASSERT_TRUE(AwaitView("Button \"Log In\""));
    ASSERT_TRUE(Click("Button \"Cancel\""));
    ASSERT_TRUE(AwaitView("Label \"No files\""));
    EXPECT_NE(mProgram->Ask("dump-tree").find("Label \"Open by Name\""), std::string::npos);
}

TEST_F(HostListProgramTest, ASavedLoginListsWithoutAskingUnlessTheHostIsHeldDown) {
    const uint16_t port = StartHost({"--require-login"});
    ASSERT_NE(port, 0);
    // The login saved for the host, in the store the program reads when no keyring runs.
    {
        using Platform::Security::SecretStore;
        using Platform::Security::SecretValue;
        // Made as the program makes its own: under its data folder.
        const std::string saved = Platform::Files::DataRoot();
        Platform::Files::SetDataRoot(mRoot);
        SecretStore::SetShared(SecretStore::OpenFile(SecretStore::FileStorePath()));
        auto item = Keychain<KeychainGenericPasswordItem>::addItemWithAttributes(
            {"service", "account", "value"},
            {SecretValue::Text("qxnet:/127.0.0.1:" + std::to_string(port) + "/"), SecretValue::Text("alice"),
             SecretValue::Data("pw")});
        SecretStore::SetShared(nullptr);
        Platform::Files::SetDataRoot(saved);
        ASSERT_TRUE(item);
    }
    Launch(port, "Office");
    if (Platform::Security::SecretStore::OpenService(2000))
        GTEST_SKIP() << "a keyring runs: the program keeps its logins there";
    ASSERT_TRUE(Click("Button \"Open a File\""));
    ASSERT_TRUE(Click("Label \"Office\""));
    ASSERT_TRUE(AwaitView("Label \"Contacts\""));
    EXPECT_EQ(mProgram->Ask("dump-tree").find("Button \"Log In\""), std::string::npos);
    ASSERT_TRUE(Click("Button tag=1 \"Choose a File\""));
    ASSERT_TRUE(AwaitView("Label \"Office\""));
    // Held down, the host's list asks for the account even so.
    double f[4];
    ASSERT_TRUE(mProgram->FrameOf("Label \"Office\"", f));
    RunCommand({"xdotool", "mousemove", "--window", mProgram->Window(), std::to_string(int(f[0] + f[2] / 2)),
                std::to_string(int(f[1] + f[3] / 2)), "mousedown", "1", "sleep", "1.3", "mouseup", "1"});
    ASSERT_TRUE(AwaitView("Button \"Log In\""));
    LogIn("carol", "pw");
    ASSERT_TRUE(AwaitView("Label \"Invoices\""));
}

}  // namespace
}  // namespace Quarn::ClientTest
