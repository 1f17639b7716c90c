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
        // The host's notices reach this process's sessions through the back channel.
        DBNotifications::Startup();
        mSession = std::make_unique<ShellSession>(Login("alice", "pw"));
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
        HostedFileFixture::TearDown();
    }

    // Every file the host at port shares, opened in the session with a window each (a
    // file without one is closed as unused).
    std::vector<ClientFileUser*> OpenAll(uint16_t port) {
        std::vector<UniversalPath> list;
        EXPECT_EQ(int(RCGetFileList::GetRemoteFileList(Address(port), U("qxapp"), nullptr, &list, nullptr, nullptr)), 0);
        std::vector<ClientFileUser*> files;
        for (const UniversalPath& path : list) {
            RefCountedObjPtr<DBFileUser> out;
            EXPECT_EQ(int(mSession->OpenFileUser(out, path, nullptr, Login("alice", "pw"), 0)), 0);
            auto* file = dynamic_cast<ClientFileUser*>(out.Get());
            if (!file) continue;
            EXPECT_NE(mSession->OpenWindow(*file, nullptr, nullptr, nullptr, false, false, nullptr), nullptr);
            files.push_back(file);
        }
        return files;
    }
    // Sends the host's guests a request through the host's input.
    void Notify(const std::string& request) {
        const std::string line = "notify " + request + "\n";
        ASSERT_EQ(::write(mHosts[0]->input, line.data(), line.size()), ssize_t(line.size()));
        std::string answer;
        ASSERT_TRUE(mHosts[0]->ReadLine(answer));
        ASSERT_EQ(answer, "notified");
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
    std::unique_ptr<ShellSession> mSession;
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
    mSession->mErrors.clear();
    // A host that stops tells its guests to leave, and drops those that stay.
    mHosts[0]->Stop();
    const auto reported = [&] {
        return std::count(mSession->mErrors.begin(), mSession->mErrors.end(), int(ClientFileUser::kConnectionLost));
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

}  // namespace
}  // namespace Quarn::ShellWindowTest
