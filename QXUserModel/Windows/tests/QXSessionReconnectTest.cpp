// Files whose database file was lost are disconnected by the idle step, offered once for
// reconnection, and either brought back or closed in the same step.
#include <gtest/gtest.h>

#include <cstdio>

#include "QXUserModel/tests/UserModelFixture.h"

namespace Quarn::UserModelTest {
namespace {

// Closes the storage beneath open files and checks that a single OnIdle call carries the loss
// through to its end: report, question, then reopening or closing. SetUp opens two files with a
// window each in one session, so a test can lose one and see that the other is untouched, or lose
// both and see them treated as a group. The tests read the outcome from the session's recorded
// errors and questions and its list of disconnected files.
class QXSessionReconnectTest : public UserModelFiles {
protected:
    void SetUp() override {
        UserModelFiles::SetUp();
        Make("A.qx7");
        Make("B.qx7");
        mA = Open("A.qx7");
        mB = Open("B.qx7");
        ASSERT_TRUE(mA && mB);
        mAWindow = OpenWindow(*mA);
        mBWindow = OpenWindow(*mB);
        mSession->SetReconnectEnabled(true);
    }
    // The file's storage goes away under the open file, as when its volume is lost.
    static void Lose(QXFileUser& file) { ASSERT_TRUE(file.GetDatabaseFile()->GetStorageFile()->Close()); }
    // Gives the number of reports, not just their presence, so a loss reported twice is caught.
    size_t Count(int code) const {
        size_t n = 0;
        for (int error : mSession->mErrors) n += error == code;
        return n;
    }

    // Borrowed from the session: after a test has closed a file, its pointers are stale until they
    // are set again.
    QXFileUser* mA = nullptr;
    QXFileUser* mB = nullptr;
    TestWindow* mAWindow = nullptr;
    TestWindow* mBWindow = nullptr;
};

TEST_F(QXSessionReconnectTest, AcceptedReconnectionBringsTheFileBack) {
    Lose(*mA);
    mSession->OnIdle(false);
    EXPECT_EQ(Count(QXFileUser::kFileLost), 1u);
    EXPECT_EQ(mSession->mQuestions, (std::vector<int>{QXSession::kReconnect}));
    // The file is brought back in place: the same file object and, below, the same window, so
    // pointers held to them stay good.
    EXPECT_TRUE(IsOpen(mA));
    EXPECT_TRUE(mA->IsConnected());
    EXPECT_TRUE(mA->IsOpen());
    EXPECT_FALSE(mA->HasFlag(QXFileUser::kFileDisconnected));
    EXPECT_EQ(mSession->GetDisconnectedFiles().AtomicCountOfItems(), 0u);
    EXPECT_EQ(mA->GetWindowByIndex(0), mAWindow);
    // Nothing further to ask.
    mSession->OnIdle(false);
    EXPECT_EQ(mSession->mQuestions.size(), 1u);
}

TEST_F(QXSessionReconnectTest, DeclinedOrSwitchedOffTheLostFilesCloseInTheSameStep) {
    struct Case {
        const char* name;
        bool enabled;
        bool answer;
        size_t questions;
    };
    // Run on fresh files each: the first case's files are closed.
    for (const Case c : {Case{"declined", true, false, 1}, Case{"switched off", false, true, 0}}) {
        SCOPED_TRACE(c.name);
        // The first case closed A, so the second opens it anew; B stays open from SetUp through
        // both.
        if (!IsOpen(mA)) {
            mA = Open("A.qx7");
            mAWindow = OpenWindow(*mA);
        }
        // The session gathers questions over its whole life, so each case starts its count from
        // nothing.
        mSession->mQuestions.clear();
        // The second case would accept if asked, so its count of 0 comes from the switch and not
        // from the answer.
        mSession->SetReconnectEnabled(c.enabled);
        mSession->mAnswer = c.answer;
        Lose(*mA);
        mSession->OnIdle(false);
        EXPECT_EQ(mSession->mQuestions.size(), c.questions);
        EXPECT_FALSE(IsOpen(mA));
        EXPECT_EQ(mSession->GetWindowCount(), 1u) << "B's window stays";
        EXPECT_EQ(mSession->GetWindowByIndex(0), mBWindow);
        EXPECT_EQ(mSession->GetDisconnectedFiles().AtomicCountOfItems(), 0u);
        mSession->OnIdle(false);
        EXPECT_EQ(mSession->mQuestions.size(), c.questions) << "never asked again";
    }
}

TEST_F(QXSessionReconnectTest, WhenOneOfTwoFailsBothClose) {
    Lose(*mA);
    Lose(*mB);
    // With B removed from disk its reopening must fail, while A's file is still there; A closes
    // all the same.
    ASSERT_EQ(std::remove(PathOf("B.qx7").GetOSCommandLineFormat().c_str()), 0);
    mSession->OnIdle(false);
    EXPECT_EQ(Count(QXFileUser::kFileLost), 2u);
    // Two files are lost, but one question covers both.
    EXPECT_EQ(mSession->mQuestions, (std::vector<int>{QXSession::kReconnect}));
    EXPECT_EQ(Count(802), 1u) << "the failed reopen is reported";
    EXPECT_FALSE(IsOpen(mA));
    EXPECT_FALSE(IsOpen(mB));
    EXPECT_EQ(mSession->GetWindowCount(), 0u);
    EXPECT_EQ(mSession->GetDisconnectedFiles().AtomicCountOfItems(), 0u);
}

}  // namespace
}  // namespace Quarn::UserModelTest
