// The host's requests to close files, shown to the user: a real host process on loopback
// shares the files, and its input sends its guests close requests, which this session's
// file users hand to the one message handler; the alerts are real ones in the test
// window's overlay.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Locks/DBNotifications.h"
#include "DBEngine/Sessions/RCGetFileList.h"
#include "DBEngine/Sessions/tests/HostedFileFixture.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ClientFileUser.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ClientSession.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Remote/RCConnection.h"
#include "Support/Numbers/Tick.h"
#include "Mobile/QXClient-iPhone/Classes/Session/MessageDialogHandler.h"
#include "Platform/UI/Texts.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/tests/ShellWindowFixture.h"

namespace Quarn::ShellWindowTest {
namespace {

using Platform::UI::LocalizedString;
using SecureFile::U;

// The test window and its overlay, which the alerts are shown in.
struct AlertWindow : AlertWindowTest {
    void TestBody() override {}
    void Start() { SetUp(); }
    void Stop() { TearDown(); }
    using AlertWindowTest::mWindow;
};

class ClientFileUserHostedTest : public HostedTest::HostedFileFixture {
protected:
    void SetUp() override {
        HostedFileFixture::SetUp();
        mAlerts.Start();
        if (IsSkipped()) return;
        // The host's requests ride back on the guest's calls: its keep-alive calls once a
        // second instead of once a minute.
        mEngine->Network()->mConnections.SetKeepAlive(1000);
        // The host's notices reach this process's sessions through the back channel (given
        // back to what it was at the end, for the tests after these).
        mPreviousCallback = RCConnection::sBackChannelCallback.load();
        DBNotifications::Startup();
        mSession = MakeSession();
        ClientFileUser::Handler().SetSession(mSession.get());
        ClientFileUser::Handler().SetEnginePoster([](std::function<void()> work) { work(); });
    }
    void TearDown() override {
        ClientFileUser::Handler().SetSession(nullptr);
        ClientFileUser::Handler().SetEnginePoster(nullptr);
        ClientFileUser::Handler().SetAlertTimeout(MessageDialogHandler::kAlertTimeout);
        if (mSession) (void)mSession->CloseAllFileUsers();
        mSession.reset();
        mAlerts.Stop();
        RCConnection::sBackChannelCallback.store(mPreviousCallback);
        HostedFileFixture::TearDown();
    }

    virtual std::unique_ptr<QXSession> MakeSession() { return std::make_unique<ShellSession>(Login("alice", "pw")); }
    ShellSession& Shell() { return static_cast<ShellSession&>(*mSession); }

    // Every file the host at port shares, opened in the session with a window each (a
    // file without one is closed as unused).
    std::vector<ClientFileUser*> OpenAll(uint16_t port, const std::string& account = "alice") {
        std::vector<UniversalPath> list;
        EXPECT_EQ(int(RCGetFileList::GetRemoteFileList(Address(port), U("qxapp"), nullptr, &list, nullptr, nullptr)), 0);
        std::vector<ClientFileUser*> files;
        for (const UniversalPath& path : list) {
            RefCountedObjPtr<DBFileUser> out;
            EXPECT_EQ(int(mSession->OpenFileUser(out, path, nullptr, Login(account.c_str(), "pw"), 0)), 0);
            auto* file = dynamic_cast<ClientFileUser*>(out.Get());
            if (!file) continue;
            EXPECT_NE(mSession->OpenWindow(*file, nullptr, nullptr, nullptr, false, false, nullptr), nullptr);
            files.push_back(file);
        }
        return files;
    }
    // Sends the host's guests a request through the host's input.
    void Notify(const std::string& request, size_t host = 0) { ASSERT_EQ(HostSays("notify " + request, host), "notified"); }
    // A line to the host's input and its answer.
    std::string HostSays(const std::string& command, size_t host = 0) {
        const std::string line = command + "\n";
        EXPECT_EQ(::write(mHosts[host]->input, line.data(), line.size()), ssize_t(line.size()));
        std::string answer;
        EXPECT_TRUE(mHosts[host]->ReadLine(answer));
        return answer;
    }
    // Turns the session's notification queues and the main loop until the condition holds
    // (about 20 seconds at most).
    bool PumpUntil(const std::function<bool()>& done) {
        for (int round = 0; round < 1000; ++round) {
            if (done()) return true;
            mSession->ProcessNotifications();
            mSession->ProcessMessages();
            while (g_main_context_iteration(nullptr, FALSE)) {}
            ::usleep(20000);
        }
        return done();
    }
    bool AllWaiting(const std::vector<ClientFileUser*>& files) {
        return std::all_of(files.begin(), files.end(), [](ClientFileUser* f) { return f->HasFlag(0x4); });
    }
    size_t OpenCount() { return mSession->GetQXFileUsers().size(); }
    static std::vector<std::string> Labels(InputAlertView& alert) {
        std::vector<std::string> out;
        std::function<void(GtkWidget*)> collect = [&](GtkWidget* w) {
            if (GTK_IS_LABEL(w)) out.emplace_back(gtk_label_get_text(GTK_LABEL(w)));
            for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) collect(c);
        };
        collect(alert.widget());
        return out;
    }

    AlertWindow mAlerts;
    std::unique_ptr<QXSession> mSession;
    BackChannelCallback mPreviousCallback = nullptr;
};

TEST_F(ClientFileUserHostedTest, TwoCloseRequestsGiveOneAlertAndCloseNowClosesBoth) {
    const uint16_t port = StartHost();
    std::vector<ClientFileUser*> files = OpenAll(port);
    ASSERT_EQ(files.size(), 2u);
    ASSERT_NE(files[0]->GetHostConnection(), nullptr);
    ASSERT_EQ(files[0]->GetHostConnection(), files[1]->GetHostConnection()) << "one host, one connection";
    Notify("64 0 Admin");
    ASSERT_TRUE(PumpUntil([&] { return AllWaiting(files); }));
    ASSERT_EQ(InputAlertView::alertStack().size(), 1u) << "one alert for the host";
    InputAlertView& alert = *InputAlertView::alertStack().back();
    const std::vector<std::string> labels = Labels(alert);
    ASSERT_GE(labels.size(), 4u);
    EXPECT_EQ(labels[0], FormatWithValue(LocalizedString("CloseFileFromUser"), "Admin"));
    EXPECT_EQ(labels[1].rfind(FormatWithValue(LocalizedString("FilesToClose"), ""), 0), 0u) << labels[1];
    alert.dismissWithClickedButtonIndex(1, false);  // Close Now
    EXPECT_FALSE(ClientFileUser::Handler().IsCloseAlertUp());
    for (ClientFileUser* file : files) EXPECT_TRUE(file->HasFlag(0x1));
    ASSERT_TRUE(PumpUntil([&] {
        mSession->OnIdle(false);
        return OpenCount() == 0;
    }));
}

TEST_F(ClientFileUserHostedTest, CloseAllListsFourNamesThenDotsAndCancelClearsTheWaits) {
    // Three more files on the host: five in all.
    std::vector<std::string> extra;
    for (const char* name : {"Extra1.qx7", "Extra2.qx7", "Extra3.qx7"}) {
        SecureFile::FileSpec spec;
        spec.shareable = true;
        SecureFile::Make(PathOf(name), spec);
        extra.push_back("--file");
        extra.push_back(FullName(name));
    }
    const uint16_t port = StartHost(extra);
    std::vector<ClientFileUser*> files = OpenAll(port);
    ASSERT_EQ(files.size(), 5u);
    Notify("80 0 Admin Please leave");
    ASSERT_TRUE(PumpUntil([&] { return AllWaiting(files); }));
    ASSERT_EQ(InputAlertView::alertStack().size(), 1u);
    InputAlertView& alert = *InputAlertView::alertStack().back();
    const std::vector<std::string> labels = Labels(alert);
    ASSERT_GE(labels.size(), 2u);
    EXPECT_EQ(labels[0], FormatWithValue(LocalizedString("MessageFromUser"), "Admin"));
    // The message, then the names of four files, one a line, and the dots.
    const std::string& message = labels[1];
    EXPECT_EQ(message.rfind("Please leave\n", 0), 0u) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 5) << message;
    EXPECT_EQ(message.substr(message.size() - 4), "\n...") << message;
    size_t named = 0;
    for (ClientFileUser* file : files)
        if (message.find(StringWithUnistring(file->GetDisplayName())) != std::string::npos) ++named;
    EXPECT_EQ(named, 4u) << message;

    alert.dismissWithClickedButtonIndex(0, false);  // Cancel
    for (ClientFileUser* file : files) {
        EXPECT_FALSE(file->HasFlag(0x4));
        EXPECT_FALSE(file->HasFlag(0x1));
    }
    mSession->OnIdle(false);
    EXPECT_EQ(OpenCount(), 5u);
}

TEST_F(ClientFileUserHostedTest, AnUnansweredCloseAlertClosesTheFiles) {
    ClientFileUser::Handler().SetAlertTimeout(0.2f);
    const uint16_t port = StartHost();
    std::vector<ClientFileUser*> files = OpenAll(port);
    ASSERT_EQ(files.size(), 2u);
    Notify("64 0 Admin");
    ASSERT_TRUE(PumpUntil([&] {
        mSession->OnIdle(false);
        return OpenCount() == 0;
    }));
    EXPECT_TRUE(InputAlertView::alertStack().empty());
}

TEST_F(ClientFileUserHostedTest, AFileClosedWhileItsAlertIsUpIsForgotten) {
    const uint16_t port = StartHost();
    std::vector<ClientFileUser*> files = OpenAll(port);
    ASSERT_EQ(files.size(), 2u);
    Notify("64 0 Admin");
    ASSERT_TRUE(PumpUntil([&] { return AllWaiting(files); }));
    ASSERT_EQ(ClientFileUser::Handler().WaitingHosts(), 1u);
    RefCountedObjPtr<DBFileUser> first(files[0]);
    ASSERT_EQ(int(mSession->CloseFileUser(first)), 0);
    first = nullptr;
    EXPECT_EQ(ClientFileUser::Handler().WaitingHosts(), 0u) << "the host's requests went with the file";
    // The answer finds nothing left to act on.
    InputAlertView::alertStack().back()->dismissWithClickedButtonIndex(1, false);
    EXPECT_FALSE(ClientFileUser::Handler().IsCloseAlertUp());
    mSession->OnIdle(false);
    EXPECT_EQ(OpenCount(), 1u);
}

TEST_F(ClientFileUserHostedTest, ALostConnectionIsReportedOnceAndClosesEveryFileOnIt) {
    const uint16_t port = StartHost();
    std::vector<ClientFileUser*> files = OpenAll(port);
    ASSERT_EQ(files.size(), 2u);
    Shell().mErrors.clear();
    // A host that stops tells its guests to leave, and drops those that stay.
    mHosts[0]->Stop();
    const auto reported = [&] {
        return std::count(Shell().mErrors.begin(), Shell().mErrors.end(), int(ClientFileUser::kConnectionLost));
    };
    ASSERT_TRUE(PumpUntil([&] { return reported() > 0; }));
    // The other file on the connection went with the first notice (the notified one is
    // let go at the idle step); a notice for it finds none.
    EXPECT_LE(OpenCount(), 1u);
    for (int round = 0; round < 10; ++round) {
        mSession->ProcessMessages();
        mSession->OnIdle(false);
    }
    EXPECT_EQ(OpenCount(), 0u);
    EXPECT_EQ(reported(), 1);
}


TEST_F(ClientFileUserHostedTest, ALinkTheHostCutsIsALostHostAndTheHostServesOn) {
    const uint16_t port = StartHost();
    std::vector<ClientFileUser*> files = OpenAll(port);
    ASSERT_EQ(files.size(), 2u);
    Shell().mErrors.clear();
    // The host lets the guest go without asking it to leave: no disconnect notice comes,
    // the guest finds its link down at the idle step.
    ASSERT_EQ(HostSays("drop"), "dropped 2");
    EXPECT_EQ(HostSays("guests"), "guests 0");
    files.clear();
    ASSERT_TRUE(PumpUntil([&] {
        mSession->OnIdle(false);
        return OpenCount() == 0;
    }));
    for (int round = 0; round < 10; ++round) mSession->OnIdle(false);
    EXPECT_EQ(std::count(Shell().mErrors.begin(), Shell().mErrors.end(), int(QXFileUser::kHostLost)), 1);
    EXPECT_EQ(std::count(Shell().mErrors.begin(), Shell().mErrors.end(), int(ClientFileUser::kConnectionLost)), 0)
        << "no host notice was sent";
    // Only that link went: the host still shares its files, and the same guest opens them.
    EXPECT_EQ(OpenAll(port).size(), 2u);
    EXPECT_EQ(HostSays("guests"), "guests 2");
}


// The shell's own session, whose idle time-outs act on the files a host set one for; the
// user's idleness is set by moving the engine's last-activity stamp back.
class ClientSessionIdleTest : public ClientFileUserHostedTest {
protected:
    void SetUp() override {
        ClientFileUserHostedTest::SetUp();
        if (IsSkipped()) return;
        // "dave" has no exemption from the idle time-out.
        for (const char* name : {"Contacts.qx7", "Invoices.qx7"}) AddViewer(name);
    }
    void TearDown() override {
        if (HBEngine::sEngine) HBEngine::sEngine->mLastActivity.store(GetPosixTickCount());
        ClientFileUserHostedTest::TearDown();
    }
    std::unique_ptr<QXSession> MakeSession() override { return std::make_unique<ClientSession>(); }
    // The host's count of logged-in guests falls to none (about ten seconds at most).
    bool GuestsLeft(size_t host) {
        for (int round = 0; round < 200; ++round) {
            if (HostSays("guests", host) == "guests 0") return true;
            ::usleep(50000);
        }
        return false;
    }
    ClientSession& Client() { return static_cast<ClientSession&>(*mSession); }
    static void IdleFor(unsigned long seconds) {
        HBEngine::sEngine->mLastActivity.store(GetPosixTickCount() - uint32_t(seconds) * 1000u);
    }
    // The host's idle time-out of timeOut seconds, taken by every file as expected.
    std::vector<ClientFileUser*> OpenTimed(uint16_t port, const std::string& account, uint32_t expected,
                                           uint32_t timeOut = 600, size_t host = 0) {
        std::vector<ClientFileUser*> files = OpenAll(port, account);
        EXPECT_EQ(files.size(), 2u);
        Notify("48 " + std::to_string(timeOut) + " Admin", host);
        EXPECT_TRUE(PumpUntil([&] {
            return std::all_of(files.begin(), files.end(), [&](ClientFileUser* f) { return f->GetIdleTimeOut() == expected; });
        }));
        return files;
    }
};

TEST_F(ClientSessionIdleTest, AWarningComesWithinHalfAMinuteAndCancelKeepsTheFiles) {
    const uint16_t port = StartHost();
    std::vector<ClientFileUser*> files = OpenTimed(port, "dave", 600);
    ASSERT_EQ(HostSays("guests"), "guests 2");
    // Too early for a warning: 565 seconds and 570 (the time-out is not yet within 30).
    for (unsigned long idle : {565ul, 570ul}) {
        IdleFor(idle);
        Client().ProcessIdleTimeOuts();
        EXPECT_TRUE(InputAlertView::alertStack().empty()) << idle;
        EXPECT_FALSE(files[0]->HasFlag(0x4)) << idle;
    }
    IdleFor(571);
    // The warning is a close request per file, one alert for the host; Cancel keeps both.
    AlertInput input(mAlerts.mWindow, {AlertKeys::Press(LocalizedString("Cancel"))});
    Client().ProcessIdleTimeOuts();
    ASSERT_TRUE(AllWaiting(files));
    ASSERT_EQ(InputAlertView::alertStack().size(), 1u);
    // No second warning while the first waits for its answer.
    Client().ProcessIdleTimeOuts();
    EXPECT_EQ(ClientFileUser::Handler().WaitingHosts(), 1u);
    ASSERT_TRUE(PumpUntil([&] { return input.Answered() == 1 && InputAlertView::alertStack().empty(); }));
    const std::string text = input.Seen()[0].size() > 1 ? input.Seen()[0][1] : "";
    EXPECT_EQ(text.rfind(FormatWithValue(LocalizedString("IdleCloseFile"), StringWithUnistring(files[0]->GetDisplayName())), 0), 0u) << text;
    for (ClientFileUser* file : files) EXPECT_FALSE(file->HasFlag(0x4));
    mSession->OnIdle(false);
    EXPECT_EQ(OpenCount(), 2u);
    EXPECT_EQ(HostSays("guests"), "guests 2");
}

TEST_F(ClientSessionIdleTest, PastTheTimeOutTheFilesAreDisconnectedAndTheHostNamedOnce) {
    const uint16_t port = StartHost();
    std::vector<ClientFileUser*> files = OpenTimed(port, "dave", 600);
    ASSERT_EQ(HostSays("guests"), "guests 2");
    ASSERT_NE(files[0]->GetHostConnection(), nullptr);
    const std::string host = StringWithUnistring(files[0]->GetHostConnection()->mPeerHostName);
    ASSERT_FALSE(host.empty());
    IdleFor(631);
    Client().ProcessIdleTimeOuts();
    // One message, naming the host, for the two files that went.
    ASSERT_EQ(InputAlertView::alertStack().size(), 1u);
    const std::vector<std::string> labels = Labels(*InputAlertView::alertStack().back());
    ASSERT_GE(labels.size(), 2u);
    EXPECT_EQ(labels[0], FormatWithValue(LocalizedString("MessageFromUser"), host));
    EXPECT_EQ(labels[1], FormatWithValue(LocalizedString("HostIdleDisconnect"), host));
    EXPECT_FALSE(ClientFileUser::Handler().IsCloseAlertUp()) << "no warning once past the time-out";
    InputAlertView::alertStack().back()->dismissWithClickedButtonIndex(0, false);
    ASSERT_TRUE(PumpUntil([&] {
        mSession->OnIdle(false);
        return OpenCount() == 0;
    }));
    EXPECT_TRUE(GuestsLeft(0)) << "the host let the guest's logins go";
}

TEST_F(ClientSessionIdleTest, AWarningInTheSameTickHoldsTheDisconnectMessageBack) {
    const uint16_t first = StartHost(), second = StartHost();
    std::vector<ClientFileUser*> leaving = OpenTimed(first, "dave", 600);
    std::vector<ClientFileUser*> warned = OpenTimed(second, "dave", 630, 630, 1);
    ASSERT_NE(leaving[0]->GetHostConnection(), warned[0]->GetHostConnection());
    IdleFor(631);
    Client().ProcessIdleTimeOuts();
    // The second host's files are warned; the first's go without a message.
    EXPECT_TRUE(AllWaiting(warned));
    ASSERT_EQ(InputAlertView::alertStack().size(), 1u);
    EXPECT_TRUE(ClientFileUser::Handler().IsCloseAlertUp());
    ASSERT_TRUE(PumpUntil([&] {
        mSession->OnIdle(false);
        return OpenCount() == 2;
    }));
    EXPECT_TRUE(GuestsLeft(0));
    EXPECT_EQ(HostSays("guests", 1), "guests 2");
    // Nothing waited behind the warning: once it is answered, no alert follows.
    InputAlertView::alertStack().back()->dismissWithClickedButtonIndex(0, false);
    EXPECT_TRUE(InputAlertView::alertStack().empty());
    EXPECT_FALSE(AllWaiting(warned));
}

TEST_F(ClientSessionIdleTest, AnAccountExemptFromTheTimeOutIsNeverWarnedNorDisconnected) {
    const uint16_t port = StartHost();
    std::vector<ClientFileUser*> files = OpenTimed(port, "alice", 0);
    IdleFor(5000);
    Client().ProcessIdleTimeOuts();
    EXPECT_TRUE(InputAlertView::alertStack().empty());
    mSession->OnIdle(false);
    EXPECT_EQ(OpenCount(), 2u);
    EXPECT_EQ(HostSays("guests"), "guests 2");
}

}  // namespace
}  // namespace Quarn::ShellWindowTest
