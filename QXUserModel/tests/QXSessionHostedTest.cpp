// A hosted file whose host goes away: a real host process on loopback serves the file;
// once it is stopped, the idle step disconnects the file, reports the lost host once and
// offers reconnection once; declined, the file closes in that step.
#include <gtest/gtest.h>

#include <unistd.h>

#include "DBEngine/Sessions/RCGetFileList.h"
#include "DBEngine/Sessions/tests/HostedFileFixture.h"
#include "QXUserModel/tests/UserModelFixture.h"

namespace Quarn::UserModelTest {
namespace {

// Both tests start a host, fetch its file list over the connection and open the first entry in a
// TestSession. One then stops the host and drives OnIdle until the session asks a question; the
// other leaves the host running and compares the window's name with its title. The session is a
// fixture member so that TearDown can destroy it ahead of the base teardown, even when an ASSERT
// has ended a test early.
class QXSessionHostedTest : public HostedTest::HostedFileFixture {
protected:
    void TearDown() override {
        mSession.reset();
        HostedFileFixture::TearDown();
    }
    // Compares addresses only and never dereferences file, so it may be given a pointer to a file
    // the session has already closed.
    bool IsOpen(const QXFileUser* file) const {
        for (const auto& held : mSession->GetQXFileUsers())
            if (held.Get() == file) return true;
        return false;
    }
    std::unique_ptr<TestSession> mSession;
};

TEST_F(QXSessionHostedTest, ALostHostIsReportedOnceAndADeclinedReconnectionClosesTheFile) {
    // The guest side's keep-alive finds the host gone within about two periods.
    mEngine->Network()->mConnections.SetKeepAlive(1000);
    const uint16_t port = StartHost(kShortKeepAlive);
    std::vector<UniversalPath> list;
    ASSERT_EQ(int(RCGetFileList::GetRemoteFileList(Address(port), U("qxapp"), nullptr, &list, nullptr, nullptr)), 0);
    ASSERT_FALSE(list.empty());
    mSession = std::make_unique<TestSession>(Login("alice", "pw"));
    mSession->SetReconnectEnabled(true);
    // ConfirmAction returns this value, so the reconnection question is declined.
    mSession->mAnswer = false;
    QXFileUser* file = nullptr;
    {
        // The scope drops the test's own reference before the host stops, so it cannot keep the
        // file alive after the session lets go.
        RefCountedObjPtr<DBFileUser> out;
        ASSERT_EQ(int(mSession->OpenFileUser(out, list[0], nullptr, Login("alice", "pw"), 0)), 0);
        file = dynamic_cast<QXFileUser*>(out.Get());
    }
    ASSERT_NE(file, nullptr);
    ASSERT_NE(mSession->OpenWindow(*file, false, true), nullptr);
    mSession->OnIdle(false);
    EXPECT_TRUE(mSession->mQuestions.empty()) << "the host is there";

    mHosts[0]->Stop();
    // Waits at most 300 rounds of 100 ms, about 30 seconds, and ends right after the idle step
    // that asks.
    for (int round = 0; round < 300 && mSession->mQuestions.empty(); ++round) {
        mSession->OnIdle(false);
        ::usleep(100000);
    }
    EXPECT_EQ(mSession->mQuestions, (std::vector<int>{QXSession::kReconnect}));
    EXPECT_EQ(std::count(mSession->mErrors.begin(), mSession->mErrors.end(), int(QXFileUser::kHostLost)), 1);
    // No idle step has run since the question, so the file and its window must have gone in that
    // same step.
    EXPECT_FALSE(IsOpen(file));
    EXPECT_EQ(mSession->GetWindowCount(), 0u);
    for (int round = 0; round < 5; ++round) mSession->OnIdle(false);
    EXPECT_EQ(mSession->mQuestions.size(), 1u) << "asked once";
}

TEST_F(QXSessionHostedTest, AHostedFilesWindowTitleNamesTheHost) {
    const uint16_t port = StartHost();
    std::vector<UniversalPath> list;
    ASSERT_EQ(int(RCGetFileList::GetRemoteFileList(Address(port), U("qxapp"), nullptr, &list, nullptr, nullptr)), 0);
    ASSERT_FALSE(list.empty());
    mSession = std::make_unique<TestSession>(Login("alice", "pw"));
    RefCountedObjPtr<DBFileUser> out;
    ASSERT_EQ(int(mSession->OpenFileUser(out, list[0], nullptr, Login("alice", "pw"), 0)), 0);
    auto* file = dynamic_cast<QXFileUser*>(out.Get());
    ASSERT_NE(file, nullptr);
    QXWindowModel* window = mSession->OpenWindow(*file, false, true);
    ASSERT_NE(window, nullptr);
    // The host announces the machine's own name.
    char machine[256] = {};
    // The last byte stays zero, so a truncated name is still terminated.
    ASSERT_EQ(::gethostname(machine, sizeof machine - 1), 0);
    const std::string name = Std(list[0].mName);
    EXPECT_EQ(Std(window->GetWindowName()), name);
    EXPECT_EQ(Std(window->GetWindowTitle()), name + " (" + machine + ")");
    EXPECT_EQ(mSession->GetWindowByName(U(name.c_str())), window) << "found by its name alone";
    out = nullptr;
}

}  // namespace
}  // namespace Quarn::UserModelTest
