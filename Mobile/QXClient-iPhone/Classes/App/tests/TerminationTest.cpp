#include <gtest/gtest.h>

#include <filesystem>

#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"

namespace Quarn::ClientTest {
namespace {

class TerminationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        mRoot = FreshFolder();
        ASSERT_FALSE(mRoot.empty());
    }
    void TearDown() override {
        std::error_code error;
        if (!mRoot.empty()) std::filesystem::remove_all(mRoot, error);
    }
    bool Saved() const { return std::filesystem::exists(mRoot + "/Support/SavedSession/QXUEMPQX_Hibernate_03"); }
    std::string mRoot;
};

enum class How { kSignalTerm, kSignalInterrupt, kCloseRequest };

struct Ending {
    const char* what;
    bool window;
    int busyMilliseconds;  // the engine thread held this long just before the request
    How how;
    bool saved;
};

TEST_F(TerminationTest, TheSessionIsSavedOnlyWhenTheEngineThreadGoesIdleInTime) {
    const Ending endings[] = {
        {"no window", false, 0, How::kSignalTerm, false},
        {"idle, SIGTERM", true, 0, How::kSignalTerm, true},
        {"idle, SIGINT", true, 0, How::kSignalInterrupt, true},
        {"idle, the window closed", true, 0, How::kCloseRequest, true},
        {"idle after 2 s", true, 2000, How::kSignalTerm, true},
        // Saving is given up at 4 s even though the thread is idle before 4.5 s.
        {"busy at 4.2 s", true, 4300, How::kSignalTerm, false},
        // Still busy at 4.5 s: the process ends without waiting for it.
        {"busy past 4.5 s", true, 8000, How::kSignalTerm, false},
    };
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.what);
        std::error_code error;
        std::filesystem::remove_all(mRoot, error);
        ClientProgram program(mRoot);
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitForLog("home presented"));
        const std::string sample = mRoot + "/Documents/Sample.qx7";
        if (e.window) {
            ASSERT_EQ(program.Ask("open " + sample), "ok");
            ASSERT_TRUE(program.WaitForLog("opened"));
            ASSERT_TRUE(program.WaitForLog("window selected"));
        }
        ASSERT_EQ(program.Ask("wait-idle"), "idle");
        if (e.busyMilliseconds) {
            ASSERT_EQ(program.Ask("busy " + std::to_string(e.busyMilliseconds)), "ok");
        }
        switch (e.how) {
        case How::kSignalTerm: kill(program.Pid(), SIGTERM); break;
        case How::kSignalInterrupt: kill(program.Pid(), SIGINT); break;
        case How::kCloseRequest: ASSERT_EQ(program.Ask("close-window"), "ok"); break;
        }
        // It ends by itself, with success.
        EXPECT_EQ(program.WaitForExit(), 0);
        EXPECT_EQ(Saved(), e.saved);
        // Saved or not, the next run opens the file (settling what an end in the middle
        // of work left in its journal) and leaves it sound.
        ClientProgram again(mRoot);
        ASSERT_TRUE(again.Start());
        ASSERT_TRUE(again.WaitForLog("home presented"));
        ASSERT_EQ(again.Ask("open " + sample), "ok");
        ASSERT_TRUE(again.WaitForLog("opened"));
        EXPECT_EQ(again.Stop(), 0);
        EXPECT_EQ(std::system(("'" QX_CHECK_PROGRAM "' '" + sample + "' > /dev/null").c_str()), 0);
    }
}

}  // namespace
}  // namespace Quarn::ClientTest
