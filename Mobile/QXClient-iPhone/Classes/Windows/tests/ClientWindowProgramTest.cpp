// The shell's window in the real program: a database file made with the engine is opened
// through the control socket, and what the ticks apply to the window on screen is read
// back from the program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"
#include "Mobile/QXClient-iPhone/Classes/App/tests/ProgramFiles.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXScript/Scripts/QXScript.h"
#include "QXScript/Scripts/QXScriptCatalog.h"
#include "QXUserModel/tests/UserModelFixture.h"

namespace Quarn::ClientTest {
namespace {

// The program tests' files, with scripts changed and layouts given a body.
struct Files : ProgramFiles {
    // Gives the script at the key these steps instead of its own.
    void SetSteps(const std::string& file, const HBSerialKey<5>& key, const std::vector<Step>& steps) {
        QXFileUser* user = Open(file);
        ASSERT_NE(user, nullptr);
        {
            QXScript script(user->GetScriptCatalog(), key);
            ASSERT_EQ(int(script.Open()), 0);
            WriteSteps(script, steps);
            ASSERT_EQ(int(script.Commit(true, nullptr)), 0);
        }
        (void)mSession->CloseAllFileUsers();
    }
    // Gives a layout without parts a body of the height, through this process's engine.
    void AddBody(const std::string& file, const HBSerialKey<7>& key, float height) {
        QXFileUser* user = Open(file);
        ASSERT_NE(user, nullptr);
        {
            QXLayoutCatalog catalog(*user);
            QXLayout layout(catalog, key);
            ASSERT_EQ(int(layout.Open()), 0);
            LayoutPartListIter parts = layout.GetPartList();
            ASSERT_EQ(parts.GetList()->GetPartCount(), 0);
            ASSERT_TRUE(parts.GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(height))));
            ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
        }
        (void)mSession->CloseAllFileUsers();
    }
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

// The bits of a "dirty=N" line that the ticks still have to apply: all but the custom
// menus' and the undo state's, which wait for custom menu sets that do not load yet.
unsigned Pending(const std::string& line) {
    unsigned dirty = ~0u;
    EXPECT_EQ(std::sscanf(line.c_str(), "dirty=%u", &dirty), 1) << line;
    return dirty & ~unsigned(ClientWindow::kDirtyCustomMenus | ClientWindow::kDirtyUndo);
}

// The rectangle of a "view=x y width height" line.
CoordRect ViewOf(const std::string& line) {
    float v[4] = {};
    EXPECT_EQ(std::sscanf(line.c_str(), "view=%f %f %f %f", &v[0], &v[1], &v[2], &v[3]), 4) << line;
    return CoordRect(CoordPoint(v[0], v[1]), CoordSize(v[2], v[3]));
}

class ClientWindowProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        mFiles.Start();
        mRoot = mFiles.mFolder + "/program";
    }
    void TearDown() override {
        if (!mRoot.empty()) mFiles.Stop();
    }
    Files mFiles;
    std::string mRoot;
};

TEST_F(ClientWindowProgramTest, AnOpenedWindowIsShownAndItsTickAppliesEveryBit) {
    mFiles.Make("Shown.qx7", Records(40));
    ClientProgram program(mRoot);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLog("home presented"));
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    EXPECT_EQ(program.Ask("window"), "none\n");

    ASSERT_EQ(program.Ask("open " + mFiles.FullName("Shown.qx7")), "ok");
    ASSERT_TRUE(program.WaitForLog("opened")) << program.Ask("log");
    ASSERT_TRUE(program.WaitForLog("window selected"));
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    const std::vector<std::string> lines = Lines(program.Ask("window"));
    ASSERT_FALSE(lines.empty());
    // Every bit the opening set was applied and cleared by the ticks since, the custom
    // menus' too (the idle tick loads the window's set).
    EXPECT_EQ(lines[0], "dirty=0") << program.Ask("window");
    EXPECT_TRUE(Has(lines, "call setClientWindow"));
    for (const char* call : {"call resetViews", "call syncActiveView", "call refreshWindowStatus"})
        EXPECT_TRUE(Has(lines, call)) << call;
    // The window's view is the program's window content, and its content at least as big.
    double view[4] = {}, content[2] = {};
    ASSERT_EQ(std::sscanf(lines[1].c_str(), "view=%lf %lf %lf %lf", &view[0], &view[1], &view[2], &view[3]), 4);
    ASSERT_EQ(std::sscanf(lines[2].c_str(), "content=%lf %lf", &content[0], &content[1]), 2);
    EXPECT_GT(view[2], 0);
    EXPECT_GT(view[3], 0);
    EXPECT_GE(content[0], view[2]);
    EXPECT_EQ(program.Stop(), 0);
}


// A script that moves the shown window and then waits for an answer leaves the window as
// it was until it ends: what it changed is applied at the first tick after it.
TEST_F(ClientWindowProgramTest, ARunningScriptFreezesTheShownWindowUntilItEnds) {
    mFiles.Make("Frozen.qx7", Records(40));
    // Go to the last record, then omit records asking how many.
    mFiles.AddScript("Frozen.qx7", "Last Then Ask", {{16, 2}, {26, 0}});
    ClientProgram program(mRoot);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLog("home presented"));
    ASSERT_EQ(program.Ask("open " + mFiles.FullName("Frozen.qx7")), "ok");
    ASSERT_TRUE(program.WaitForLog("opened")) << program.Ask("log");
    ASSERT_TRUE(program.WaitForLog("window selected"));
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    ASSERT_EQ(Pending(Lines(program.Ask("window"))[0]), 0u);

    ASSERT_EQ(program.Ask("perform Last Then Ask"), "ok");
    ASSERT_TRUE(program.WaitForLog("performing Last Then Ask")) << program.Ask("log");
    for (int i = 0; i < 600 && program.Value("alerts") != "1"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(program.Value("alerts"), "1") << "the omit count is asked";
    EXPECT_NE(program.Ask("dump-tree").find("Omit Multiple"), std::string::npos);
    // Ticks run while the question is up; the window applies none of what the script did.
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    std::vector<std::string> lines = Lines(program.Ask("window"));
    ASSERT_FALSE(lines.empty());
    unsigned dirty = 0;
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "dirty=%u", &dirty), 1);
    EXPECT_EQ(dirty & 0x4u, 0x4u) << "the records wait to be redrawn";
    EXPECT_EQ(dirty & 0x80u, 0x80u) << "the scroll to the new record waits";
    for (const std::string& line : lines) EXPECT_NE(line.rfind("call ", 0), 0u) << line;

    ASSERT_TRUE(program.ClickOn("Button \"Cancel\"")) << program.Ask("dump-tree");
    // The cancelled step asks whether the script goes on; No stops it.
    std::string tree;
    for (int i = 0; i < 600; ++i) {
        tree = program.Ask("dump-tree");
        if (tree.find("Continue the script?") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(tree.find("Continue the script?"), std::string::npos) << tree;
    ASSERT_TRUE(program.ClickOn("Button \"No\"")) << program.Ask("dump-tree");
    for (int i = 0; i < 600 && program.Value("alerts") != "0"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    EXPECT_EQ(program.Value("dispatched"), "0");
    EXPECT_EQ(program.Ask("script"), "running=0\npending=0\npaused=0\nerror=1\n");
    lines = Lines(program.Ask("window"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Pending(lines[0]), 0u) << "applied once the script ended";
    EXPECT_TRUE(Has(lines, "call refreshDataViews")) << program.Ask("window");
    EXPECT_EQ(program.Stop(), 0);
}


// To "was cancelled. Continue the script?" Yes goes on with the script's next step.
TEST_F(ClientWindowProgramTest, YesToTheCancelledStepsQuestionRunsTheRestOfTheScript) {
    mFiles.Make("Goes On.qx7", Records(40));
    // Omit records asking how many, then go to the last record.
    mFiles.AddScript("Goes On.qx7", "Ask Then Last", {{26, 0}, {16, 2}});
    ClientProgram program(mRoot);
    StartOnFile(program, mFiles.FullName("Goes On.qx7"));
    ASSERT_EQ(program.Ask("records"), "row=1 count=40");

    ASSERT_EQ(program.Ask("perform Ask Then Last"), "ok");
    for (int i = 0; i < 600 && program.Value("alerts") != "1"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(program.Value("alerts"), "1") << "the omit count is asked";
    ASSERT_TRUE(program.ClickOn("Button \"Cancel\"")) << program.Ask("dump-tree");
    std::string tree;
    for (int i = 0; i < 600; ++i) {
        tree = program.Ask("dump-tree");
        if (tree.find("Continue the script?") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(tree.find("Continue the script?"), std::string::npos) << tree;
    ASSERT_TRUE(program.ClickOn("Button \"Yes\"")) << program.Ask("dump-tree");
    for (int i = 0; i < 600 && program.Value("alerts") != "0"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string state;
    for (int i = 0; i < 200; ++i) {
        state = program.Ask("script");
        if (state.find("running=0") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    EXPECT_EQ(program.Ask("records"), "row=40 count=40") << "the step after the cancelled one ran";
    EXPECT_EQ(program.Ask("script"), "running=0\npending=0\npaused=0\nerror=0\n");
    EXPECT_EQ(program.Stop(), 0);
}

// Ended by the desktop with its list scrolled to the last record, the program saves its
// session; the next run, once the user says Yes, shows the window again on the same record,
// logged in with the same account, at the same place of the same stretch of the list.
TEST_F(ClientWindowProgramTest, TheSavedSessionBringsTheWindowBackWhereItWas) {
    const UserModelTest::MadeFile made = mFiles.Make("Saved.qx7", Records(5000));
    mFiles.AddBody("Saved.qx7", made.layouts[0], 30);
    // View as list, then go to the last record.
    mFiles.AddScript("Saved.qx7", "List At End", {{30, 2}, {16, 2}});
    CoordRect shown;
    std::string top;
    {
        ClientProgram program(mRoot);
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitForLog("home presented"));
        ASSERT_EQ(program.Ask("open " + mFiles.FullName("Saved.qx7")), "ok");
        ASSERT_TRUE(program.WaitForLog("opened")) << program.Ask("log");
        ASSERT_TRUE(program.WaitForLog("window selected"));
        ASSERT_EQ(program.Ask("perform List At End"), "ok");
        ASSERT_TRUE(program.WaitForLog("performing List At End")) << program.Ask("log");
        ASSERT_EQ(program.Ask("wait-idle"), "idle");
        ASSERT_EQ(program.Ask("wait-idle"), "idle");
        const std::vector<std::string> lines = Lines(program.Ask("window"));
        ASSERT_GE(lines.size(), 2u);
        ASSERT_EQ(Pending(lines[0]), 0u);
        shown = ViewOf(lines[1]);
        ASSERT_GT(shown.mTopLeft.mY.mValue, 0.0f) << "the list is scrolled down to its last record";
        ASSERT_EQ(program.Ask("records"), "row=5000 count=5000");
        ASSERT_EQ(program.Ask("records login"), "login=alice");
        top = program.Ask("records top-key");
        ASSERT_NE(top, "top record none");
        ASSERT_NE(top, "top record 1") << "the stretch of the list has moved down";
        kill(program.Pid(), SIGTERM);
        ASSERT_EQ(program.WaitForExit(), 0);
    }
    ClientProgram again(mRoot);
    ASSERT_TRUE(again.Start());
    for (int i = 0; i < 600 && again.Value("alerts") != "1"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(again.Ask("wait-idle"), "idle");
    ASSERT_TRUE(again.ClickOn("Button \"Yes\"")) << again.Ask("dump-tree");
    ASSERT_TRUE(again.WaitForLog("session restored 0")) << again.Ask("log");
    ASSERT_TRUE(again.WaitForLog("window selected"));
    ASSERT_EQ(again.Ask("wait-idle"), "idle");
    ASSERT_EQ(again.Ask("wait-idle"), "idle");
    EXPECT_EQ(again.Ask("records top-key"), top);
    EXPECT_EQ(again.Ask("records"), "row=5000 count=5000");
    EXPECT_EQ(again.Ask("records login"), "login=alice");
    const std::vector<std::string> lines = Lines(again.Ask("window"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(Pending(lines[0]), 0u);
    EXPECT_EQ(ViewOf(lines[1]), shown) << "the same place of the same list";
    EXPECT_TRUE(Has(lines, "call scrollToOffset " + std::to_string(int(shown.mTopLeft.mX.mValue)) + " " +
                               std::to_string(int(shown.mTopLeft.mY.mValue))))
        << ::testing::PrintToString(lines);
    EXPECT_EQ(again.Stop(), 0);
}


// The program's session lets triggers fire outside scripts: the opening script of a file
// runs when its first window opens (it zooms the window to 200 %).
TEST_F(ClientWindowProgramTest, AFilesOpeningScriptRunsWhenItsWindowOpens) {
    UserModelTest::FileSpec spec = UserModelTest::FileSpec::Scripts(true, false);
    spec.autoLogin = true;
    spec.records = {1, 2, 3};
    const UserModelTest::MadeFile made = mFiles.Make("Opening.qx7", spec);
    mFiles.SetSteps("Opening.qx7", made.openScript, {{97, 6}});
    ClientProgram program(mRoot);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLog("home presented"));
    ASSERT_EQ(program.Ask("open " + mFiles.FullName("Opening.qx7")), "ok");
    ASSERT_TRUE(program.WaitForLog("opened")) << program.Ask("log");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    EXPECT_EQ(program.Value("dispatched"), "0");
    const std::vector<std::string> lines = Lines(program.Ask("window"));
    EXPECT_TRUE(Has(lines, "zoom=2")) << ::testing::PrintToString(lines);
    EXPECT_EQ(program.Stop(), 0);
}

}  // namespace
}  // namespace Quarn::ClientTest
