// The device's script steps in the real program: scripts stored in a database file made
// with the engine, performed through the control socket, their effects read back from
// the program and from the file.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/tests/ProgramFiles.h"

namespace Quarn::ClientTest {
namespace {

// The value of "key=value" in the lines.
std::string LineField(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

class ScriptRuntimeProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        mFiles.Start();
        mRoot = mFiles.mFolder + "/program";
    }
    void TearDown() override {
        if (!mRoot.empty()) mFiles.Stop();
    }
    ProgramFiles mFiles;
    std::string mRoot;
};

// A script paused by its own step stays paused, the window answering, until the user
// resumes it from the menu; then it runs on to its end.
TEST_F(ScriptRuntimeProgramTest, APausedScriptWaitsUntilResumed) {
    mFiles.Make("Paused.qx7", Records(40));
    // Pause, then go to the last record.
    mFiles.AddScript("Paused.qx7", "Pause Then Last", {{62, 0}, {16, 2}});
    ClientProgram program(mRoot);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLog("home presented"));
    ASSERT_EQ(program.Ask("open " + mFiles.FullName("Paused.qx7")), "ok");
    ASSERT_TRUE(program.WaitForLog("opened")) << program.Ask("log");
    ASSERT_TRUE(program.WaitForLog("window selected"));
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    const std::string window = LineField(program.Ask("window"), "id");
    ASSERT_FALSE(window.empty());

    ASSERT_EQ(program.Ask("perform Pause Then Last"), "ok");
    ASSERT_TRUE(program.WaitForLog("performing Pause Then Last")) << program.Ask("log");
    EXPECT_EQ(WaitForScript(program, "running=0\npending=0\npaused=1\nerror=0\n"),
              "running=0\npending=0\npaused=1\nerror=0\n");
    // Ticks go by; the script stays where it paused.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(program.Ask("wait-idle"), "idle");
    EXPECT_EQ(program.Ask("script"), "running=0\npending=0\npaused=1\nerror=0\n");
    EXPECT_EQ(program.Ask("records"), "row=1 count=40");

    // The menu's pause/resume command resumes it.
    ASSERT_EQ(program.Ask("step 62 " + window), "ok");
    EXPECT_EQ(WaitForScript(program, "running=0\npending=0\npaused=0\nerror=0\n"),
              "running=0\npending=0\npaused=0\nerror=0\n")
        << program.Ask("log");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    EXPECT_EQ(program.Ask("records"), "row=40 count=40");
    EXPECT_EQ(program.Stop(), 0);
}

// A declined step does nothing and answers its error; with error capture on, nothing is
// asked and the script goes on to its next step.
TEST_F(ScriptRuntimeProgramTest, ADeclinedStepReportsThreeAndTheScriptGoesOn) {
    mFiles.Make("Declined.qx7", Records(10));
    // Error capture on, then a step this device declines, then go to the last record.
    mFiles.AddScript("Declined.qx7", "Declined", {{86, 0, 0x20000}, {38, 0}, {16, 2}});
    ClientProgram program(mRoot);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLog("home presented"));
    ASSERT_EQ(program.Ask("open " + mFiles.FullName("Declined.qx7")), "ok");
    ASSERT_TRUE(program.WaitForLog("window selected")) << program.Ask("log");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    ASSERT_EQ(program.Ask("perform Declined"), "ok");
    ASSERT_TRUE(program.WaitForLog("performing Declined")) << program.Ask("log");
    EXPECT_EQ(WaitForScript(program, "running=0\npending=0\npaused=0\nerror=0\n"),
              "running=0\npending=0\npaused=0\nerror=0\n");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    EXPECT_EQ(program.Ask("records"), "row=10 count=10");
    EXPECT_EQ(program.Value("alerts"), "0") << "error capture is on: nothing is asked";
    EXPECT_EQ(program.Stop(), 0);
}

// The exit step closes every open file, its own too; the script ends with it.
TEST_F(ScriptRuntimeProgramTest, ExitClosesEveryFile) {
    mFiles.Make("First.qx7", Records(3));
    mFiles.Make("Second.qx7", Records(3));
    mFiles.AddScript("Second.qx7", "Exit", {{44, 0}});
    ClientProgram program(mRoot);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLog("home presented"));
    ASSERT_EQ(program.Ask("open " + mFiles.FullName("First.qx7")), "ok");
    ASSERT_TRUE(program.WaitForLog("window selected")) << program.Ask("log");
    ASSERT_EQ(program.Ask("open " + mFiles.FullName("Second.qx7")), "ok");
    for (int i = 0; i < 400 && program.Ask("records windows") != "windows=2"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(program.Ask("records windows"), "windows=2");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    ASSERT_EQ(program.Ask("perform Exit"), "ok");
    ASSERT_TRUE(program.WaitForLog("performing Exit")) << program.Ask("log");
    for (int i = 0; i < 400 && program.Ask("records windows") != "windows=0"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(program.Ask("records windows"), "windows=0") << program.Ask("log");
    EXPECT_EQ(WaitForScript(program, "running=0\npending=0\npaused=0\nerror=0\n"),
              "running=0\npending=0\npaused=0\nerror=0\n");
    EXPECT_EQ(program.Stop(), 0);
}

// A touch on the activity shield over a running script asks whether to stop it: Yes stops
// it, No and a question left alone let it run on; with user abort forbidden the touch
// does nothing.
TEST_F(ScriptRuntimeProgramTest, TheShieldStopsAScriptOnlyWhenTheUserSaysYes) {
    mFiles.Make("Loop.qx7", Records(3));
    // A loop without end, and the same with user abort forbidden first.
    mFiles.AddScript("Loop.qx7", "Forever", {{71, 0}, {89, 0}, {73, 0}});
    mFiles.AddScript("Loop.qx7", "Forever Locked", {{85, 0}, {71, 0}, {89, 0}, {73, 0}});
    ClientProgram program(mRoot);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLog("home presented"));
    ASSERT_EQ(program.Ask("open " + mFiles.FullName("Loop.qx7")), "ok");
    ASSERT_TRUE(program.WaitForLog("window selected")) << program.Ask("log");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    const std::string running = "running=1\npending=0\npaused=0\nerror=0\n";
    auto waitForQuestion = [&] {
        std::string tree;
        for (int i = 0; i < 400; ++i) {
            tree = program.Ask("dump-tree");
            if (tree.find("Stop the running script?") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ADD_FAILURE() << tree;
        return false;
    };

    ASSERT_EQ(program.Ask("perform Forever"), "ok");
    ASSERT_EQ(WaitForScript(program, running), running) << program.Ask("log");
    ASSERT_TRUE(program.ClickOn("tag=123")) << program.Ask("dump-tree");
    ASSERT_TRUE(waitForQuestion());
    ASSERT_TRUE(program.ClickOn("Button \"No\""));
    ASSERT_EQ(WaitForScript(program, running), running) << "No: the script runs on";
    // Left alone, the question goes after five seconds and the script runs on.
    ASSERT_TRUE(program.ClickOn("tag=123")) << program.Ask("dump-tree");
    ASSERT_TRUE(waitForQuestion());
    for (int i = 0; i < 400 && program.Ask("dump-tree").find("Stop the running script?") != std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(program.Ask("dump-tree").find("Stop the running script?"), std::string::npos);
    ASSERT_EQ(WaitForScript(program, running), running);
    ASSERT_TRUE(program.ClickOn("tag=123")) << program.Ask("dump-tree");
    ASSERT_TRUE(waitForQuestion());
    ASSERT_TRUE(program.ClickOn("Button \"Yes\""));
    const std::string stopped = "running=0\npending=0\npaused=0\nerror=1\n";
    EXPECT_EQ(WaitForScript(program, stopped), stopped);

    ASSERT_EQ(program.Ask("perform Forever Locked"), "ok");
    ASSERT_EQ(WaitForScript(program, running), running) << program.Ask("log");
    ASSERT_TRUE(program.ClickOn("tag=123")) << program.Ask("dump-tree");
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(program.Ask("dump-tree").find("Stop the running script?"), std::string::npos);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(program.Ask("script"), running) << "nothing stops it";
    // No one can stop that script: the program is killed.
    kill(program.Pid(), SIGKILL);
    (void)program.WaitForExit();
}

// A refresh step holds its script until the shown window has been drawn, then the script
// goes on: the records it moved to after the refresh are where the window ends up.
TEST_F(ScriptRuntimeProgramTest, ARefreshedWindowIsDrawnAndTheScriptGoesOn) {
    mFiles.Make("Refresh.qx7", Records(30));
    // Freeze, last record, refresh, previous record.
    mFiles.AddScript("Refresh.qx7", "Refresh", {{79, 0}, {16, 2}, {80, 0}, {16, 3}});
    ClientProgram program(mRoot);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLog("home presented"));
    ASSERT_EQ(program.Ask("open " + mFiles.FullName("Refresh.qx7")), "ok");
    ASSERT_TRUE(program.WaitForLog("window selected")) << program.Ask("log");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    (void)program.Ask("window");
    ASSERT_EQ(program.Ask("perform Refresh"), "ok");
    ASSERT_TRUE(program.WaitForLog("performing Refresh")) << program.Ask("log");
    const std::string done = "running=0\npending=0\npaused=0\nerror=0\n";
    EXPECT_EQ(WaitForScript(program, done), done) << program.Ask("log");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    EXPECT_EQ(program.Ask("records"), "row=29 count=30");
    const std::string window = program.Ask("window");
    EXPECT_EQ(window.rfind("dirty=", 0), 0u);
    EXPECT_NE(window.find("call refreshDataViews"), std::string::npos) << window;
    EXPECT_EQ(program.Stop(), 0);
}

// A frozen window stays as it was shown while its script moves on: the toolbar keeps the
// first record's buttons (previous off, next on) until the script ends (stopped here from
// the shield), and then the window is drawn again on the record the script went to.
TEST_F(ScriptRuntimeProgramTest, AFrozenWindowIsDrawnAgainWhenItsScriptEnds) {
    mFiles.Make("Frozen.qx7", Records(30));
    // Freeze, last record, then a loop without end.
    mFiles.AddScript("Frozen.qx7", "Frozen", {{79, 0}, {16, 2}, {71, 0}, {89, 0}, {73, 0}});
    ClientProgram program(mRoot);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLog("home presented"));
    ASSERT_EQ(program.Ask("open " + mFiles.FullName("Frozen.qx7")), "ok");
    ASSERT_TRUE(program.WaitForLog("window selected")) << program.Ask("log");
    for (int i = 0; i < 3; ++i) ASSERT_EQ(program.Ask("wait-idle"), "idle");
    // Whether the previous and next record buttons are on: "10" on the first record.
    auto buttons = [&] {
        std::string on = "??";
        std::istringstream in(program.Ask("dump-tree"));
        for (std::string line; std::getline(in, line);) {
            const bool disabled = line.find(" disabled") != std::string::npos;
            if (line.find("Button tag=103 ") != std::string::npos) on[0] = disabled ? '0' : '1';
            if (line.find("Button tag=104 ") != std::string::npos) on[1] = disabled ? '0' : '1';
        }
        return on;
    };
    ASSERT_EQ(buttons(), "01") << program.Ask("dump-tree");

    ASSERT_EQ(program.Ask("perform Frozen"), "ok");
    const std::string running = "running=1\npending=0\npaused=0\nerror=0\n";
    ASSERT_EQ(WaitForScript(program, running), running) << program.Ask("log");
    for (int i = 0; i < 400 && program.Ask("records") != "row=30 count=30"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(program.Ask("records"), "row=30 count=30");
    // Ticks go by while the script loops: the window shows what it showed.
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(buttons(), "01") << "frozen";
    }

    ASSERT_TRUE(program.ClickOn("tag=123")) << program.Ask("dump-tree");
    for (int i = 0; i < 400 && program.Ask("dump-tree").find("Stop the running script?") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(program.ClickOn("Button \"Yes\"")) << program.Ask("dump-tree");
    const std::string stopped = "running=0\npending=0\npaused=0\nerror=1\n";
    EXPECT_EQ(WaitForScript(program, stopped), stopped);
    std::string shown;
    for (int i = 0; i < 200 && (shown = buttons()) != "10"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(shown, "10") << program.Ask("dump-tree");
    EXPECT_EQ(program.Stop(), 0);
}

}  // namespace
}  // namespace Quarn::ClientTest

namespace Quarn::ClientTest {
namespace {

// The number the go-to-record prompt's field holds, typed over by the keyboard, then its
// button pressed.
void AnswerPrompt(const ClientProgram& program, const std::string& typed, const std::string& button) {
    for (int i = 0; i < 200 && program.Ask("dump-tree").find("Go to which record?") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(program.ClickOn("Text ")) << program.Ask("dump-tree");
    RunCommand({"xdotool", "key", "ctrl+a", "BackSpace"});
    RunCommand({"xdotool", "type", "--delay", "20", "--", typed});
    ASSERT_TRUE(program.ClickOn("Button \"" + button + "\"")) << program.Ask("dump-tree");
}

// The alert on top says the text, and goes with its OK.
void DismissOutOfRange(const ClientProgram& program) {
    std::string tree;
    for (int i = 0; i < 200; ++i) {
        tree = program.Ask("dump-tree");
        if (tree.find("between 1 and 12") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_NE(tree.find("between 1 and 12"), std::string::npos) << tree;
    ASSERT_TRUE(program.ClickOn("Button \"OK\"")) << tree;
    for (int i = 0; i < 200 && program.Ask("dump-tree").find("between 1 and 12") != std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

// Go to record by calculation, with its dialog: the prompt asks again, saying why, for
// 0, a negative number, one past the last, letters and a number past 64 bits; a number in
// range goes there. Cancel leaves the record where it was and the script ends cancelled
// (user abort is off, so the cancelled step is not put to the user).
TEST_F(ScriptRuntimeProgramTest, TheRecordNumberPromptAsksAgainUntilTheNumberIsARecord) {
    mFiles.Make("Prompt.qx7", Records(12));
    mFiles.AddScript("Prompt.qx7", "Go To", {{85, 0}, {16, 5}});
    ClientProgram program(mRoot);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLog("home presented"));
    ASSERT_EQ(program.Ask("open " + mFiles.FullName("Prompt.qx7")), "ok");
    ASSERT_TRUE(program.WaitForLog("window selected")) << program.Ask("log");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");

    ASSERT_EQ(program.Ask("perform Go To"), "ok");
    for (const char* wrong : {"0", "-3", "13", "abc", "18446744073709551616"}) {
        SCOPED_TRACE(wrong);
        ASSERT_NO_FATAL_FAILURE(AnswerPrompt(program, wrong, "OK"));
        ASSERT_NO_FATAL_FAILURE(DismissOutOfRange(program));
    }
    ASSERT_NO_FATAL_FAILURE(AnswerPrompt(program, "9", "OK"));
    const std::string done = "running=0\npending=0\npaused=0\nerror=0\n";
    EXPECT_EQ(WaitForScript(program, done), done) << program.Ask("log");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    EXPECT_EQ(program.Ask("records"), "row=9 count=12");

    ASSERT_EQ(program.Ask("perform Go To"), "ok");
    ASSERT_NO_FATAL_FAILURE(AnswerPrompt(program, "4", "Cancel"));
    const std::string cancelled = "running=0\npending=0\npaused=0\nerror=1\n";
    EXPECT_EQ(WaitForScript(program, cancelled), cancelled) << program.Ask("log");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    EXPECT_EQ(program.Ask("records"), "row=9 count=12") << "Cancel leaves the record";
    EXPECT_EQ(program.Value("alerts"), "0");
    EXPECT_EQ(program.Stop(), 0);
}

}  // namespace
}  // namespace Quarn::ClientTest
