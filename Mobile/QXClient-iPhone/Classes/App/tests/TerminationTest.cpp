#include <gtest/gtest.h>

#include <filesystem>

#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"
#include "Mobile/QXClient-iPhone/Classes/App/tests/ProgramFiles.h"
#include "QXUserModel/tests/UserModelFixture.h"

namespace Quarn::ClientTest {
namespace {

class TerminationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        mFiles.Start();
        mRoot = mFiles.mFolder + "/program";
        mFiles.Make("Made.qx7", Records(3));
    }
    void TearDown() override {
        if (!mRoot.empty()) mFiles.Stop();
    }
    bool Saved() const { return std::filesystem::exists(mRoot + "/Support/SavedSession/QXUEMPQX_Hibernate_03"); }
    ProgramFiles mFiles;
    std::string mRoot;
};

// The sample the first launch installs has no layouts: its window shows none, and comes
// back all the same after the program ended and the user said Yes.
TEST_F(TerminationTest, TheInstalledSamplesWindowComesBackAfterTheProgramEnds) {
    const std::string sample = mRoot + "/Documents/Sample.qx7";
    {
        ClientProgram program(mRoot);
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitForLog("home presented"));
        ASSERT_TRUE(std::filesystem::exists(sample));
        ASSERT_EQ(program.Ask("open " + sample), "ok");
        ASSERT_TRUE(program.WaitForLog("opened")) << program.Ask("log");
        ASSERT_TRUE(program.WaitForLog("window selected"));
        ASSERT_EQ(program.Ask("wait-idle"), "idle");
        kill(program.Pid(), SIGTERM);
        ASSERT_EQ(program.WaitForExit(), 0);
        ASSERT_TRUE(Saved());
    }
    ClientProgram again(mRoot);
    ASSERT_TRUE(again.Start());
    for (int i = 0; i < 600 && again.Value("alerts") != "1"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(again.Ask("wait-idle"), "idle");
    ASSERT_TRUE(again.ClickOn("Button \"Yes\""));
    ASSERT_TRUE(again.WaitForLog("session restored 0"));
    ASSERT_TRUE(again.WaitForLog("window selected")) << again.Ask("log");
    ASSERT_EQ(again.Ask("wait-idle"), "idle");
    EXPECT_EQ(again.Ask("records windows"), "windows=1");
    EXPECT_NE(again.Ask("window"), "none\n");
    EXPECT_EQ(again.Stop(), 0);
    EXPECT_EQ(std::system(("'" QX_CHECK_PROGRAM "' '" + sample + "' > /dev/null").c_str()), 0);
}

enum class How { kSignalTerm, kSignalInterrupt, kCloseRequest };

struct Ending {
    const char* what;  // the case's name
    bool window;
    int busyMilliseconds;  // the engine thread held this long just before the request
    How how;
    bool saved;
};

const Ending kEndings[] = {
    {"NoWindow", false, 0, How::kSignalTerm, false},
    {"IdleSIGTERM", true, 0, How::kSignalTerm, true},
    {"IdleSIGINT", true, 0, How::kSignalInterrupt, true},
    {"IdleTheWindowClosed", true, 0, How::kCloseRequest, true},
    {"IdleAfter2s", true, 2000, How::kSignalTerm, true},
    // Saving is given up at 4 s even though the thread is idle before 4.5 s.
    {"BusyAt4_2s", true, 4400, How::kSignalTerm, false},
    // Still busy at 4.5 s: the process ends without waiting for it.
    {"BusyPast4_5s", true, 8000, How::kSignalTerm, false},
};

// Each ending a case of its own: each starts the program twice, and the last ones wait out
// the program's seconds of grace.
class TerminationEndingTest : public TerminationTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(TerminationEndingTest, TheSessionIsSavedOnlyWhenTheEngineThreadGoesIdleInTime) {
    const Ending& e = GetParam();
    std::error_code error;
    std::filesystem::remove_all(mRoot, error);
    const std::string sample = mRoot + "/Documents/Made.qx7";
    std::filesystem::create_directories(mRoot + "/Documents");
    std::filesystem::copy_file(mFiles.FullName("Made.qx7"), sample);
    ClientProgram program(mRoot);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLog("home presented"));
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
    // The next run asks to restore a saved session and brings the window back on Yes;
    // with nothing saved it asks nothing and the file opens (settling what an end in
    // the middle of work left in its journal). The file is sound after either.
    ClientProgram again(mRoot);
    ASSERT_TRUE(again.Start());
    if (e.saved) {
        for (int i = 0; i < 600 && again.Value("alerts") != "1"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(again.Ask("wait-idle"), "idle");
        ASSERT_TRUE(again.ClickOn("Button \"Yes\""));
        ASSERT_TRUE(again.WaitForLog("session restored 0"));
        ASSERT_TRUE(again.WaitForLog("window selected")) << again.Ask("log");
    } else {
        ASSERT_TRUE(again.WaitForLog("home presented"));
        EXPECT_FALSE(again.HasLog("saved session declined"));
        ASSERT_EQ(again.Ask("open " + sample), "ok");
        ASSERT_TRUE(again.WaitForLog("opened"));
    }
    ASSERT_EQ(again.Ask("wait-idle"), "idle");
    EXPECT_NE(again.Ask("window"), "none\n");
    EXPECT_EQ(again.Stop(), 0);
    EXPECT_EQ(std::system(("'" QX_CHECK_PROGRAM "' '" + sample + "' > /dev/null").c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(Endings, TerminationEndingTest, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace Quarn::ClientTest

#include "QXUserModel/Scripts/tests/StepScriptFixture.h"

namespace Quarn::ClientTest {
namespace {

struct ScriptFiles : ProgramFiles {
    using UserModelFiles::Open;
    using UserModelFiles::OpenWindow;
    using UserModelFiles::mSession;
};

TEST_F(TerminationTest, ARunningScriptKeepsTheSessionUnsavedOnlyWhenTheUserMayNotAbortIt) {
    // Two endless scripts, one that first turns allowing the user to abort off; each runs
    // in slices, so the engine thread is idle between them.
    {
        ScriptFiles& files = static_cast<ScriptFiles&>(mFiles);
        QXFileUser* file = files.Open("Made.qx7");
        ASSERT_NE(file, nullptr);
        QXWindowModel* window = files.OpenWindow(*file);
        ASSERT_NE(window, nullptr);
        constexpr short kAllowAbort = 85, kLoop = 71, kEndLoop = 73;
        constexpr int32_t kOn = 0x20000;
        auto step = [](short id, uint16_t option = 0, int32_t flags = 0) {
            UserModelTest::ControlStepDef def;
            def.id = id;
            def.option = option;
            def.flags = flags;
            return def;
        };
        UserModelTest::StoreSteps(*file, window->GetTableOccurrence(), "Stubborn",
                                  {step(kAllowAbort), step(kLoop), step(kEndLoop, 1)});
        UserModelTest::StoreSteps(*file, window->GetTableOccurrence(), "Yielding",
                                  {step(kAllowAbort, 0, kOn), step(kLoop), step(kEndLoop, 1)});
        (void)files.mSession->CloseWindow(*window, true);
        ASSERT_EQ(int(files.mSession->CloseAllFileUsers()), 0);
    }
    struct Case {
        const char* script;
        bool saved;
    };
    const Case cases[] = {{"Stubborn", false}, {"Yielding", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        std::error_code error;
        std::filesystem::remove_all(mRoot, error);
        std::filesystem::create_directories(mRoot + "/Documents");
        std::filesystem::copy_file(mFiles.FullName("Made.qx7"), mRoot + "/Documents/Made.qx7");
        ClientProgram program(mRoot);
        ASSERT_TRUE(program.Start({"zvd7script://~/Made.qx7?script=" + std::string(c.script)}));
        for (int i = 0; i < 600 && program.Value("alerts") != "1"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(program.Ask("wait-idle"), "idle");
        ASSERT_TRUE(program.ClickOn("Button \"Yes\""));
        ASSERT_TRUE(program.WaitForLog("url script called 0 with 0 variables"));
        ASSERT_TRUE(program.WaitForLog("window selected"));
        ASSERT_EQ(program.Ask("wait-idle"), "idle");
        kill(program.Pid(), SIGTERM);
        EXPECT_EQ(program.WaitForExit(), 0);
        EXPECT_EQ(Saved(), c.saved);
    }
}

}  // namespace
}  // namespace Quarn::ClientTest
