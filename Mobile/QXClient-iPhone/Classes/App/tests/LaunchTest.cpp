// The launch check of the real program: the launch URL opened or refused, a script link's
// script run only after Yes, a handed-over document moved up from Documents/Inbox, and the
// session saved at termination restored, asked about or declined at the next launch.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <signal.h>

#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"
#include "Mobile/QXClient-iPhone/Classes/App/tests/ProgramFiles.h"
#include "Platform/Settings/UserDefaults.h"
#include "QXUserModel/tests/UserModelFixture.h"

namespace Quarn::ClientTest {
namespace {

namespace fs = std::filesystem;
using Platform::Settings::DefaultsValue;
using Platform::Settings::UserDefaults;

class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        mFiles.Start();
        mRoot = mFiles.mFolder + "/program";
        // A file with a script ("Closing") and alice's automatic login, below Documents
        // under a name with "+" and a blank.
        UserModelTest::FileSpec spec = Records(3);
        spec.closeScript = true;
        mFiles.Make("Made.qx7", spec);
        fs::create_directories(mRoot + "/Documents/Sub/Folder");
        fs::copy_file(mFiles.FullName("Made.qx7"), Notes());
    }
    void TearDown() override {
        if (!mRoot.empty()) mFiles.Stop();
    }
    std::string Notes() const { return mRoot + "/Documents/Sub/Folder/C++ Notes.qx7"; }
    bool Saved() const { return fs::exists(mRoot + "/Support/SavedSession/QXUEMPQX_Hibernate_03"); }
    // The recent files as the program stored them; forgotten before a launch when asked.
    std::vector<std::string> RecentFiles() const {
        UserDefaults prefs(mRoot + "/Support/Preferences");
        std::vector<std::string> out;
        for (const DefaultsValue& v : prefs.ArrayForKey("RecentFiles"))
            if (const std::string* s = v.Get<std::string>()) out.push_back(*s);
        return out;
    }
    void ForgetRecentFiles() const {
        UserDefaults prefs(mRoot + "/Support/Preferences");
        prefs.RemoveObject("RecentFiles");
    }
    static bool Launched(ClientProgram& program, const std::vector<std::string>& args = {}) {
        return program.Start(args) && program.WaitForLog("checked for files");
    }
    ProgramFiles mFiles;
    std::string mRoot;
};

TEST_F(LaunchTest, ALaunchURLOpensWhatItNamesOrIsRefused) {
    struct Case {
        const char* url;
        bool window;        // a window is shown, and the file tops the recent files
        const char* log;    // a line the log holds, or empty
        const char* alert;  // the text of an alert shown, pressed away with OK
    };
    const Case cases[] = {
        {"zvd7://~/Sub/Folder/C++%20Notes.qx7", true, "", ""},
        {"ZVD7://~/Sub/./Other/../Folder/C++%20Notes.qx7", true, "", ""},
        {"zvd7://~/%2e%2e/program/Documents/Sub/Folder/C++%20Notes.qx7", false,
         "url refused: leaves the Documents folder", "could not be opened"},
        {"zvd7://~/Sub/Folder/C++%20Notes.qx7?param=%zz", true, "", ""},
        // No open file has the name: nothing opens, and nothing is said.
        {"zvd7://$/C++%20Notes.qx7", false, "", ""},
        // Another scheme names no file.
        {"http://~/Sub/Folder/C++%20Notes.qx7", false, "", ""},
    };
    const std::string notes = "file:Sub/Folder/C++ Notes.qx7";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ForgetRecentFiles();
        ClientProgram program(mRoot);
        if (*c.alert) {
            // The error is shown while the launch check runs.
            ASSERT_TRUE(program.Start({c.url}));
            for (int i = 0; i < 600 && program.Value("alerts") != "1"; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_EQ(program.Ask("wait-idle"), "idle");
            EXPECT_NE(program.Ask("dump-tree").find(c.alert), std::string::npos);
            ASSERT_TRUE(program.ClickOn("Button \"OK\""));
            ASSERT_TRUE(program.WaitForLog("checked for files"));
        } else {
            ASSERT_TRUE(Launched(program, {c.url}));
        }
        if (*c.log) {
            EXPECT_TRUE(program.HasLog(c.log));
        }
        ASSERT_TRUE(program.WaitForLog(c.window ? "window selected" : "home presented"));
        ASSERT_EQ(program.Ask("wait-idle"), "idle");
        EXPECT_EQ(program.Ask("window") == "none\n", !c.window);
        EXPECT_EQ(program.Stop(), 0);
        // Recorded as a file chosen in the browser is, relative to Documents; what did not
        // open is not recorded (the first launch's sample aside).
        const std::vector<std::string> recent = RecentFiles();
        EXPECT_EQ(std::count(recent.begin(), recent.end(), notes), c.window ? 1 : 0);
        if (c.window) {
            ASSERT_FALSE(recent.empty());
            EXPECT_EQ(recent.front(), notes);
        }
    }
}

TEST_F(LaunchTest, AScriptLinksScriptRunsOnlyAfterTheUserSaysYes) {
    const std::string url = "zvd7script://~/Sub/Folder/C++%20Notes.qx7?script=closing&param=a+b%3Dc&$v=1&$$w=2&$=3";
    struct Case {
        const char* press;
        const char* log;
    };
    const Case cases[] = {{"Yes", "url script called 0 with 1 variables"}, {"No", "url script declined"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.press);
        ClientProgram program(mRoot);
        ASSERT_TRUE(program.Start({url}));
        ASSERT_TRUE(program.WaitForLog("window selected") || program.Value("alerts") == "1");
        ASSERT_EQ(program.Ask("wait-idle"), "idle");
        EXPECT_NE(program.Ask("dump-tree").find("Closing"), std::string::npos);
        ASSERT_TRUE(program.ClickOn("Button \"" + std::string(c.press) + "\""));
        ASSERT_TRUE(program.WaitForLog(c.log));
        ASSERT_TRUE(program.WaitForLog("checked for files"));
        ASSERT_EQ(program.Ask("wait-idle"), "idle");
        // Either way the file stays open in its window.
        EXPECT_NE(program.Ask("window"), "none\n");
        EXPECT_FALSE(program.HasLog(c.press == std::string("Yes") ? "url script declined" : "url script confirmed"));
        EXPECT_EQ(program.Stop(), 0);
    }
}

TEST_F(LaunchTest, AHandedOverDocumentMovesUpFromTheInboxUnderAFreeName) {
    // Documents already holds the name (and the sample, installed at the first launch).
    fs::create_directories(mRoot + "/Documents/Inbox");
    fs::copy_file(Notes(), mRoot + "/Documents/Inbox/Made.qx7");
    fs::copy_file(Notes(), mRoot + "/Documents/Made.qx7");
    ClientProgram program(mRoot);
    ASSERT_TRUE(Launched(program, {mRoot + "/Documents/Inbox/Made.qx7"}));
    ASSERT_TRUE(program.WaitForLog("window selected"));
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_FALSE(fs::exists(mRoot + "/Documents/Inbox"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(mRoot + "/Documents"))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Made 1.qx7", "Made.qx7", "Sample.qx7"}));
    // The copy that was opened is the recent file, not the Inbox it came from.
    const std::vector<std::string> recent = RecentFiles();
    ASSERT_FALSE(recent.empty());
    EXPECT_EQ(recent.front(), "file:Made 1.qx7");
}

TEST_F(LaunchTest, ASavedSessionIsRestoredAskedAboutOrDeclined) {
    auto saveOne = [&] {
        ClientProgram program(mRoot);
        ASSERT_TRUE(Launched(program));
        ASSERT_EQ(program.Ask("open " + Notes()), "ok");
        ASSERT_TRUE(program.WaitForLog("window selected"));
        ASSERT_EQ(program.Ask("wait-idle"), "idle");
        kill(program.Pid(), SIGTERM);
        ASSERT_EQ(program.WaitForExit(), 0);
        ASSERT_TRUE(Saved());
    };
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* press;  // the answer to the restore question, or none asked
        bool restored;
    };
    const Case cases[] = {
        {"asked, Yes", {}, "Yes", true},
        {"asked, No", {}, "No", false},
        // Declined, the link is still opened.
        {"a file link asks, No", {"zvd7://~/Sub/Folder/C++%20Notes.qx7"}, "No", false},
        {"a script link restores without asking", {"zvd7script://~/Sub/Folder/C++%20Notes.qx7"}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        saveOne();
        ClientProgram program(mRoot);
        ASSERT_TRUE(program.Start(c.args));
        if (*c.press) {
            for (int i = 0; i < 600 && program.Value("alerts") != "1"; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_EQ(program.Ask("wait-idle"), "idle");
            EXPECT_NE(program.Ask("dump-tree").find("Restore the windows"), std::string::npos);
            ASSERT_TRUE(program.ClickOn("Button \"" + std::string(c.press) + "\""));
        }
        ASSERT_TRUE(program.WaitForLog("checked for files"));
        EXPECT_TRUE(program.HasLog(c.restored ? "session restored 0" : "saved session declined"));
        // The saved session is used up either way.
        EXPECT_FALSE(Saved());
        const bool window = c.restored || !c.args.empty();
        ASSERT_TRUE(program.WaitForLog(window ? "window selected" : "home presented"));
        ASSERT_EQ(program.Ask("wait-idle"), "idle");
        EXPECT_EQ(program.Ask("window") != "none\n", window);
        EXPECT_EQ(program.Stop(), 0);
    }
}

}  // namespace
}  // namespace Quarn::ClientTest

namespace Quarn::ClientTest {
namespace {

TEST_F(LaunchTest, AnOpenFilesLinkBringsItsWindowForwardAndRecordsItsPath) {
    ClientProgram program(mRoot);
    ASSERT_TRUE(Launched(program));
    ASSERT_TRUE(program.WaitForLog("home presented"));
    // Opened without the recent files being told.
    ASSERT_EQ(program.Ask("open " + Notes()), "ok");
    ASSERT_TRUE(program.WaitForLog("window selected"));
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    EXPECT_EQ(RecentFiles(), std::vector<std::string>{"file:Sample.qx7"});
    auto windowID = [&] {
        const std::string state = program.Ask("window");
        const size_t at = state.find("\nid=");
        return at == std::string::npos ? std::string() : state.substr(at + 4, state.find('\n', at + 1) - at - 4);
    };
    const std::string before = windowID();
    ASSERT_FALSE(before.empty());
    // Host "$": the open file of that name, found by name, its path taken from the file.
    const std::string second = "QX_DATA_ROOT='" + mRoot + "' '" QX_CLIENT_PROGRAM "' 'zvd7://$/C++%20Notes.qx7'";
    EXPECT_EQ(std::system(second.c_str()), 0);
    ASSERT_TRUE(program.WaitForLog("handed over url opened"));
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    EXPECT_EQ(windowID(), before);
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(RecentFiles(), (std::vector<std::string>{"file:Sub/Folder/C++ Notes.qx7", "file:Sample.qx7"}));
}

TEST_F(LaunchTest, ASecondStartHandsItsURLToTheFirstAndEnds) {
    ClientProgram first(mRoot);
    ASSERT_TRUE(Launched(first));
    ASSERT_TRUE(first.WaitForLog("home presented"));
    // The second start: the same user's folders, a URL to open.
    const std::string second = "QX_DATA_ROOT='" + mRoot + "' '" QX_CLIENT_PROGRAM "' 'zvd7://~/Sub/Folder/C++%20Notes.qx7'";
    EXPECT_EQ(std::system(second.c_str()), 0);
    ASSERT_TRUE(first.WaitForLog("handed over url opened"));
    ASSERT_TRUE(first.WaitForLog("window selected"));
    ASSERT_EQ(first.Ask("wait-idle"), "idle");
    EXPECT_NE(first.Ask("window"), "none\n");
    // Without the restore question: nothing was asked.
    EXPECT_EQ(first.Value("alerts"), "0");
    EXPECT_EQ(first.Stop(), 0);
    // Once the first has ended, a start is the first again, and as the only instance it
    // removes the session folders an instance ended in the middle of its work left behind.
    const std::vector<std::string> stale = {"S10", "S20.1"}, kept = {"S", "Sx1", "S1.", "Notes"};
    for (const std::string& name : stale) fs::create_directories(mRoot + "/Temporary/" + name + "/inner");
    for (const std::string& name : kept) fs::create_directories(mRoot + "/Temporary/" + name);
    ClientProgram again(mRoot);
    ASSERT_TRUE(Launched(again));
    for (const std::string& name : stale) EXPECT_FALSE(fs::exists(mRoot + "/Temporary/" + name)) << name;
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(mRoot + "/Temporary/" + name)) << name;
    EXPECT_EQ(again.Stop(), 0);
}

}  // namespace
}  // namespace Quarn::ClientTest

namespace Quarn::ClientTest {
namespace {

TEST_F(LaunchTest, AFailedRestoreIsShownOnceTheStartUpViewHasGone) {
    {
        ClientProgram program(mRoot);
        ASSERT_TRUE(Launched(program));
        ASSERT_EQ(program.Ask("open " + Notes()), "ok");
        ASSERT_TRUE(program.WaitForLog("window selected"));
        ASSERT_EQ(program.Ask("wait-idle"), "idle");
        kill(program.Pid(), SIGTERM);
        ASSERT_EQ(program.WaitForExit(), 0);
        ASSERT_TRUE(Saved());
    }
    // The saved file is gone by the next launch.
    fs::remove(Notes());
    ClientProgram program(mRoot);
    ASSERT_TRUE(program.Start());
    for (int i = 0; i < 600 && program.Value("alerts") != "1"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    // The question comes over the start-up view.
    EXPECT_NE(program.Ask("dump-tree").find("Picture"), std::string::npos);
    ASSERT_TRUE(program.ClickOn("Button \"Yes\""));
    ASSERT_TRUE(program.WaitForLog("checked for files"));
    // The restore's error comes up over the home screen, the start-up view gone.
    for (int i = 0; i < 600 && program.Value("alerts") != "1"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    const std::string tree = program.Ask("dump-tree");
    // The start-up view is the one with a picture.
    EXPECT_EQ(tree.find("Picture"), std::string::npos) << tree;
    EXPECT_NE(tree.find("could not be opened"), std::string::npos) << tree;
    const std::vector<std::string> log = {"session restored", "checked for files", "startup view dismissed"};
    std::string lines = program.Ask("log");
    size_t at = 0;
    for (const std::string& line : log) {
        at = lines.find(line, at);
        EXPECT_NE(at, std::string::npos) << line << "\n" << lines;
    }
    EXPECT_EQ(lines.find("session restored 0"), std::string::npos);
    ASSERT_TRUE(program.ClickOn("Button \"OK\""));
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    EXPECT_EQ(program.Value("alerts"), "0");
    EXPECT_EQ(program.Stop(), 0);
}

}  // namespace
}  // namespace Quarn::ClientTest
