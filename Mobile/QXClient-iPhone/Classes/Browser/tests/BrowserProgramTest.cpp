// The file and host browser in the real program: rows clicked, held and dragged by xdotool,
// screens read from view dumps, the stored defaults and the Documents folder read after.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/UI/Snapshot.h"

namespace Quarn::ClientTest {
namespace {

namespace fs = std::filesystem;
using Platform::Settings::DefaultsValue;
using Platform::Settings::UserDefaults;

class BrowserProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        mRoot = FreshFolder();
        ASSERT_FALSE(mRoot.empty());
    }
    void TearDown() override {
        std::error_code error;
        if (!mRoot.empty()) fs::remove_all(mRoot, error);
    }
    void Launch(ClientProgram& program) {
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitForLog("home presented"));
        ASSERT_EQ(program.Ask("wait-idle"), "idle");
    }
    // Waits until the dump has (or, with present false, lacks) a line with the text.
    static bool AwaitView(const ClientProgram& program, const std::string& text, bool present = true) {
        for (int i = 0; i < 300; ++i) {
            if ((program.Ask("dump-tree").find(text) != std::string::npos) == present) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    static bool AwaitAnswer(const ClientProgram& program, const std::string& command, const std::string& text) {
        for (int i = 0; i < 300; ++i) {
            if (program.Ask(command).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // A click on the view once it is laid out: its frame the same twice running.
    static bool Click(const ClientProgram& program, const std::string& text) {
        double f[4] = {0, 0, 0, 0}, last[4] = {-1, -1, -1, -1};
        for (int i = 0; i < 300; ++i) {
            if (program.FrameOf(text, f) && f[2] > 0 && f[3] > 0 && std::equal(f, f + 4, last)) break;
            std::copy(f, f + 4, last);
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        return f[2] > 0 && program.ClickOn(text);
    }
    // A press on the view's middle held for the time before its release.
    static bool Hold(const ClientProgram& program, const std::string& text, int milliseconds) {
        double f[4];
        if (!program.FrameOf(text, f)) return false;
        const std::string window = program.Window();
        RunCommand({"xdotool", "mousemove", "--window", window, std::to_string(int(f[0] + f[2] / 2)),
                    std::to_string(int(f[1] + f[3] / 2)), "mousedown", "1"});
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        RunCommand({"xdotool", "mouseup", "1", "mousemove", "1010", "760"});
        return true;
    }
    // A drag to the left across the view, in small steps as a hand moves.
    static bool DragLeft(const ClientProgram& program, const std::string& text) {
        double f[4];
        if (!program.FrameOf(text, f)) return false;
        const std::string window = program.Window();
        const int y = int(f[1] + f[3] / 2);
        int x = 280;
        RunCommand({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "mousedown", "1"});
        for (int step = 0; step < 10; ++step) {
            x -= 20;
            RunCommand({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y)});
        }
        RunCommand({"xdotool", "mouseup", "1", "mousemove", "1010", "760"});
        return true;
    }
    static void Type(const ClientProgram& program, const std::string& text) {
        RunCommand({"xdotool", "windowfocus", "--sync", program.Window()});
        RunCommand({"xdotool", "type", "--delay", "30", text});
    }
    // The stored defaults of the program's data folder, read as the program wrote them.
    DefaultsValue::Array Stored(const std::string& key) const {
        UserDefaults prefs(mRoot + "/Support/Preferences");
        return prefs.ArrayForKey(key);
    }
    std::vector<std::string> RecentFiles() const {
        std::vector<std::string> out;
        for (const DefaultsValue& v : Stored("RecentFiles"))
            if (const std::string* s = v.Get<std::string>()) out.push_back(*s);
        return out;
    }
    std::string Documents() const { return mRoot + "/Documents"; }
    std::string mRoot;
};

TEST_F(BrowserProgramTest, TheDocumentsFolderIsListedAndAChosenFileOpensIntoAWindowAndTopsTheRecentFiles) {
    {
        // A first launch installs the sample and lists it among the recent files.
        ClientProgram program(mRoot);
        Launch(program);
        EXPECT_TRUE(AwaitView(program, "Label \"Sample.qx7\""));
        EXPECT_EQ(RecentFiles(), std::vector<std::string>{"file:Sample.qx7"});
        EXPECT_EQ(program.Stop(), 0);
    }
    fs::create_directories(Documents() + "/Sub");
    fs::copy_file(Documents() + "/Sample.qx7", Documents() + "/Upper.QX7");
    fs::copy_file(Documents() + "/Sample.qx7", Documents() + "/Sub/Inner.qx7");
    std::ofstream(Documents() + "/notes.txt") << "plain text";
    ClientProgram program(mRoot);
    Launch(program);
    ASSERT_TRUE(Click(program, "Button \"Open a File\""));
    ASSERT_TRUE(AwaitView(program, "Label \"On This Device\""));
    ASSERT_TRUE(Click(program, "Label \"On This Device\""));
    ASSERT_TRUE(AwaitView(program, "Label \"notes.txt\""));
    const std::string dump = program.Ask("dump-tree");
    // ".QX7" in capitals goes, ".txt" stays; the folder is a row of its own.
    EXPECT_NE(dump.find("Label \"Upper\""), std::string::npos) << dump;
    EXPECT_EQ(dump.find("Upper.QX7"), std::string::npos);
    EXPECT_NE(dump.find("Label \"Sub\""), std::string::npos);
    EXPECT_NE(dump.find("Label \"Drag a row to the left to delete it.\""), std::string::npos);
    // Rows are 60 points high.
    std::istringstream lines(dump);
    int rows = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.find("ListBoxRow ") != std::string::npos && line.find(",60)") != std::string::npos) ++rows;
    EXPECT_EQ(rows, 4);
    EXPECT_NE(program.Ask("screens").find("screens [Choose a File] [On This Device]"), std::string::npos);

    // A sub-folder pushes its own list; its file opens through the same chooser.
    ASSERT_TRUE(Click(program, "Label \"Sub\""));
    ASSERT_TRUE(AwaitView(program, "Label \"Inner\""));
    EXPECT_NE(program.Ask("screens").find("[On This Device] [On This Device]"), std::string::npos);
    ASSERT_TRUE(Click(program, "Label \"Inner\""));
    ASSERT_TRUE(program.WaitForLog("file opened"));
    ASSERT_TRUE(program.WaitForLog("window selected"));
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    // The chooser and the home screen are gone; the file heads the recent files.
    EXPECT_EQ(program.Ask("screens"), "");
    EXPECT_EQ(RecentFiles(), (std::vector<std::string>{"file:Sub/Inner.qx7", "file:Sample.qx7"}));
    EXPECT_EQ(program.Stop(), 0);
}

TEST_F(BrowserProgramTest, ADragDeletesAFileAndAnEmptyFolderButNoFolderHoldingFiles) {
    ClientProgram program(mRoot);
    Launch(program);
    fs::create_directories(Documents() + "/Empty");
    fs::create_directories(Documents() + "/Full");
    std::ofstream(Documents() + "/Full/kept.qx7") << "x";
    std::ofstream(Documents() + "/notes.txt") << "plain text";
    ASSERT_TRUE(Click(program, "Button \"Open a File\""));
    ASSERT_TRUE(AwaitView(program, "Label \"On This Device\""));
    ASSERT_TRUE(Click(program, "Label \"On This Device\""));
    ASSERT_TRUE(AwaitView(program, "Label \"Full\""));
    struct Case {
        const char* row;
        const char* path;
        bool goes;
    };
    for (const Case& c : {Case{"Label \"notes.txt\"", "notes.txt", true}, Case{"Label \"Empty\"", "Empty", true},
                          Case{"Label \"Full\"", "Full", false}}) {
        ASSERT_TRUE(DragLeft(program, c.row)) << c.path;
        ASSERT_TRUE(AwaitView(program, "Button \"Delete\"")) << c.path;
        ASSERT_TRUE(Click(program, "Button \"Delete\"")) << c.path;
        ASSERT_EQ(program.Ask("wait-idle"), "idle");
        EXPECT_TRUE(AwaitView(program, c.row, !c.goes)) << c.path;
        EXPECT_EQ(fs::exists(Documents() + "/" + c.path), !c.goes) << c.path;
    }
    EXPECT_TRUE(fs::exists(Documents() + "/Full/kept.qx7"));
    EXPECT_TRUE(fs::exists(Documents() + "/Sample.qx7"));
    EXPECT_EQ(program.Stop(), 0);
}

TEST_F(BrowserProgramTest, SavedHostsAreAddedListedByTheirAddressAndDeletedToAnEmptyList) {
    ClientProgram program(mRoot);
    Launch(program);
    ASSERT_TRUE(Click(program, "Button \"Open a File\""));
    ASSERT_TRUE(AwaitView(program, "Label \"Add Host…\""));

    // Return in the name field without an address cancels; nothing is saved.
    ASSERT_TRUE(Click(program, "Label \"Add Host…\""));
    ASSERT_TRUE(AwaitAnswer(program, "screens", "screens [Add Host]"));  // the title without "…"
    EXPECT_NE(program.Ask("dump-tree").find("Button \"Save\" (") , std::string::npos);
    double save[4];
    ASSERT_TRUE(program.FrameOf("Button \"Save\"", save));
    EXPECT_NE(program.Ask("dump-tree").find("disabled"), std::string::npos);
    program.PressKey("Tab");
    program.PressKey("Return");
    ASSERT_TRUE(AwaitAnswer(program, "screens", "screens [Choose a File]\n"));
    EXPECT_EQ(program.Ask("screens").find("[Add Host]"), std::string::npos);
    EXPECT_TRUE(Stored("SavedHosts").empty());

    // An address with Return twice: saved, and listed by its address while it has no name.
    ASSERT_TRUE(Click(program, "Label \"Add Host…\""));
    ASSERT_TRUE(AwaitAnswer(program, "screens", "[Add Host]"));
    Type(program, "192.0.2.7");
    program.PressKey("Return");
    program.PressKey("Return");
    ASSERT_TRUE(AwaitView(program, "Label \"192.0.2.7\""));
    DefaultsValue::Array hosts = Stored("SavedHosts");
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_TRUE(hosts[0] == DefaultsValue(DefaultsValue::Dictionary{{"HostName", ""}, {"HostAddress", "192.0.2.7"}}));

    // Deleting the last host writes an empty list and leaves the add row.
    ASSERT_TRUE(DragLeft(program, "Label \"192.0.2.7\""));
    ASSERT_TRUE(AwaitView(program, "Button \"Delete\""));
    ASSERT_TRUE(Click(program, "Button \"Delete\""));
    ASSERT_TRUE(AwaitView(program, "Label \"192.0.2.7\"", false));
    EXPECT_NE(program.Ask("dump-tree").find("Label \"Add Host…\""), std::string::npos);
    UserDefaults prefs(mRoot + "/Support/Preferences");
    ASSERT_TRUE(prefs.ObjectForKey("SavedHosts"));
    EXPECT_TRUE(Stored("SavedHosts").empty());
    EXPECT_EQ(program.Stop(), 0);
}

TEST_F(BrowserProgramTest, ARowHeldASecondStillOpensAndAFailedOpenGivesTheHomeScreenBack) {
    ClientProgram program(mRoot);
    Launch(program);
    std::ofstream(Documents() + "/notes.txt") << "plain text";
    // A document that is no database opens no window: the chooser takes touches again.
    ASSERT_TRUE(Click(program, "Button \"Open a File\""));
    ASSERT_TRUE(AwaitView(program, "Label \"On This Device\""));
    ASSERT_TRUE(Click(program, "Label \"On This Device\""));
    ASSERT_TRUE(AwaitView(program, "Label \"notes.txt\""));
    ASSERT_TRUE(Click(program, "Label \"notes.txt\""));
    ASSERT_TRUE(program.WaitForLog("document not previewed"));
    ASSERT_TRUE(AwaitAnswer(program, "screens", "home enabled=1 spinner=-1"));
    EXPECT_EQ(program.Ask("screens"), "home enabled=1 spinner=-1\n");

    // A recent file held for more than a second opens asking for the account; a quick
    // tap opens it with the file's own default login.
    ASSERT_TRUE(Hold(program, "Label \"Sample.qx7\"", 1300));
    ASSERT_TRUE(AwaitView(program, "Button \"Log In\""));
    EXPECT_TRUE(AwaitAnswer(program, "screens", "home enabled=0"));
    ASSERT_TRUE(Click(program, "Button \"Cancel\""));
    ASSERT_TRUE(program.WaitForLog("open failed"));
    ASSERT_TRUE(AwaitAnswer(program, "screens", "home enabled=1 spinner=-1"));
    ASSERT_TRUE(Click(program, "Label \"Sample.qx7\""));
    ASSERT_TRUE(program.WaitForLog("file opened"));
    ASSERT_TRUE(program.WaitForLog("window selected"));
    EXPECT_EQ(program.Stop(), 0);
}

TEST_F(BrowserProgramTest, ALongFolderMakesItsRowsAsTheyScrollIntoViewAndTheLastOpensAndDeletes) {
    ClientProgram program(mRoot);
    Launch(program);
    fs::remove(Documents() + "/Sample.qx7");
    for (int i = 0; i < 400; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/n%03d.txt", i);
        std::ofstream(Documents() + name) << i;
    }
    auto rows = [&] {
        std::istringstream lines(program.Ask("dump-tree"));
        int n = 0;
        for (std::string line; std::getline(lines, line);)
            if (line.find("ListBoxRow ") != std::string::npos && line.find(",60)") != std::string::npos) ++n;
        return n;
    };
    ASSERT_TRUE(Click(program, "Button \"Open a File\""));
    ASSERT_TRUE(Click(program, "Label \"On This Device\""));
    ASSERT_TRUE(AwaitView(program, "Label \"n"));
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    const int first = rows();
    EXPECT_GT(first, 0);
    EXPECT_LT(first, 200);
    // Real wheel turns over the list bring the rest.
    double frame[4];
    ASSERT_TRUE(program.FrameOf("Label \"n", frame));
    const std::string window = program.Window();
    for (int turn = 0; turn < 60 && rows() < 400; ++turn)
        RunCommand({"xdotool", "mousemove", "--window", window, "160", "240", "click", "--repeat", "40", "--delay",
                    "5", "5"});
    ASSERT_EQ(rows(), 400);
    for (int turn = 0; turn < 10; ++turn)  // to the very end
        RunCommand({"xdotool", "mousemove", "--window", window, "160", "240", "click", "--repeat", "40", "--delay",
                    "5", "5"});
    // The last row made is the folder's last entry: it opens (a text: no window) and deletes.
    std::istringstream lines(program.Ask("dump-tree"));
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("Label \"n");
        if (at != std::string::npos && line.find(".txt\"", at) != std::string::npos)
            last = line.substr(at + 7, line.find('"', at + 7) - at - 7);
    }
    ASSERT_FALSE(last.empty());
    ASSERT_TRUE(Click(program, "Label \"" + last + "\""));
    ASSERT_TRUE(program.WaitForLog("document not previewed"));
    RunCommand({"xdotool", "mousemove", "--window", window, "160", "240"});
    ASSERT_TRUE(Click(program, "Button \"Open a File\""));
    ASSERT_TRUE(Click(program, "Label \"On This Device\""));
    ASSERT_TRUE(AwaitView(program, "Label \"n"));
    for (int turn = 0; turn < 60 && !program.FrameOf("Label \"" + last + "\"", frame); ++turn)
        RunCommand({"xdotool", "mousemove", "--window", window, "160", "240", "click", "--repeat", "40", "--delay",
                    "5", "5"});
    for (int turn = 0; turn < 10; ++turn)
        RunCommand({"xdotool", "mousemove", "--window", window, "160", "240", "click", "--repeat", "40", "--delay",
                    "5", "5"});
    ASSERT_TRUE(DragLeft(program, "Label \"" + last + "\""));
    ASSERT_TRUE(Click(program, "Button \"Delete\""));
    EXPECT_TRUE(AwaitView(program, "Label \"" + last + "\"", false));
    EXPECT_FALSE(fs::exists(Documents() + "/" + last));
    EXPECT_EQ(program.Stop(), 0);
}

TEST_F(BrowserProgramTest, AFileAnotherFileCannotFindIsPickedInTheBrowserAndOpenedInItsPlace) {
    ClientProgram program(mRoot);
    Launch(program);
    fs::copy_file(Documents() + "/Sample.qx7", Documents() + "/Contacts.qx7");
    ASSERT_TRUE(Click(program, "Label \"Sample.qx7\""));
    ASSERT_TRUE(program.WaitForLog("window selected"));
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    for (const bool pick : {false, true}) {
        // The engine thread reports the failure, shows it, then asks for the file and waits.
        ASSERT_EQ(program.Ask("missing 802"), "ok");
        ASSERT_TRUE(Click(program, "Button \"OK\""));
        ASSERT_TRUE(AwaitView(program, "Label \"Where is the file \"?\"?\""));
        if (!pick) {
            ASSERT_TRUE(Click(program, "Button \"Done\""));
            ASSERT_TRUE(program.WaitForLog("missing answered 100 none"));
            continue;
        }
        ASSERT_TRUE(Click(program, "Label \"On This Device\""));
        ASSERT_TRUE(Click(program, "Label \"Contacts\""));
        ASSERT_TRUE(program.WaitForLog("missing answered 0 Contacts"));
    }
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    EXPECT_EQ(program.Ask("screens"), "");
    EXPECT_EQ(program.Stop(), 0);
}

// The last view of the dump with the text: the one of the layer presented last, on top.
bool ClickOnTopmost(const ClientProgram& program, const std::string& text) {
    std::istringstream in(program.Ask("dump-tree"));
    double f[4] = {0, 0, 0, 0};
    bool found = false;
    for (std::string line; std::getline(in, line);) {
        const size_t open = line.rfind('(');
        if (line.find(text) == std::string::npos || open == std::string::npos) continue;
        found = std::sscanf(line.c_str() + open, "(%lf,%lf,%lf,%lf)", &f[0], &f[1], &f[2], &f[3]) == 4;
    }
    if (!found) return false;
    RunCommand({"xdotool", "mousemove", "--window", program.Window(), std::to_string(int(f[0] + f[2] / 2)),
                std::to_string(int(f[1] + f[3] / 2)), "click", "1"});
    RunCommand({"xdotool", "mousemove", "1010", "760"});
    return true;
}

std::string GoldenFolder() {
    const char* source = std::getenv("QX_SOURCE_DIR");
    return std::string(source ? source : ".") + "/Mobile/QXClient-iPhone/Classes/Browser/tests/golden/";
}

TEST_F(BrowserProgramTest, TheWindowSelectorOpensAnotherFileThroughTheBrowser) {
    ClientProgram program(mRoot);
    Launch(program);
    fs::copy_file(Documents() + "/Sample.qx7", Documents() + "/Other.qx7");
    std::ofstream(Documents() + "/notes.txt") << "plain text";
    ASSERT_TRUE(Click(program, "Label \"Sample.qx7\""));
    ASSERT_TRUE(program.WaitForLog("window selected"));
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    auto windows = [&] { return program.Ask("records windows"); };
    // The selector (from its button unless it shows: each step before has settled), then
    // the browser over it from its file button.
    auto browse = [&] {
        if (program.Ask("screens").find("selector touches=1") == std::string::npos) {
            EXPECT_TRUE(Click(program, "tag=121"));
            EXPECT_TRUE(AwaitAnswer(program, "screens", "selector touches=1"));
        }
        EXPECT_TRUE(Click(program, "tag=95"));
        EXPECT_TRUE(AwaitAnswer(program, "screens", "selector touches=1\nscreens [Choose a File]"));
        ASSERT_EQ(program.Ask("wait-idle"), "idle");
    };
    auto open = [&](const std::string& name) {
        ASSERT_TRUE(ClickOnTopmost(program, "Label \"On This Device\""));
        ASSERT_TRUE(AwaitView(program, "Label \"" + name + "\""));
        // The list's row, not the selector's page of the same name beneath it.
        ASSERT_TRUE(ClickOnTopmost(program, "Label \"" + name + "\""));
    };

    // Done takes the browser away and gives the selector back as it was.
    browse();
    const std::string picture = mRoot + "/selector_browser.png";
    ASSERT_EQ(program.Ask("snapshot " + picture), "ok");
    cairo_surface_t* image = cairo_image_surface_create_from_png(picture.c_str());
    EXPECT_EQ(Platform::UI::CompareWithGolden(image, GoldenFolder() + "selector_browser.png"), "");
    cairo_surface_destroy(image);
    ASSERT_TRUE(ClickOnTopmost(program, "Button \"Done\""));
    ASSERT_TRUE(AwaitAnswer(program, "screens", "selector"));
    EXPECT_TRUE(AwaitView(program, "Label \"On This Device\"", false));
    EXPECT_EQ(program.Ask("screens"), "selector touches=1\n");

    // A document that is no database opens no window: the selector takes touches again and stays.
    browse();
    open("notes.txt");
    ASSERT_TRUE(program.WaitForLog("document not previewed"));
    ASSERT_TRUE(AwaitView(program, "Label \"On This Device\"", false));
    EXPECT_TRUE(AwaitAnswer(program, "screens", "selector touches=1"));
    EXPECT_EQ(program.Ask("screens"), "selector touches=1\n");
    EXPECT_EQ(windows(), "windows=1");

    // A second database adds a window: it is played in, the selector goes and the window
    // shows, its file first among the recent files.
    browse();
    open("Other");
    ASSERT_TRUE(program.WaitForLog("selector shows a new window"));
    ASSERT_TRUE(AwaitAnswer(program, "screens", "selector"));
    for (int i = 0; i < 300 && program.Ask("screens") != ""; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    EXPECT_EQ(program.Ask("screens"), "");
    EXPECT_EQ(windows(), "windows=2");
    EXPECT_TRUE(AwaitView(program, "tag=101 \"Other\"")) << program.Ask("dump-tree");
    EXPECT_FALSE(program.HasLog("selector brings the top window forward"));
    EXPECT_EQ(RecentFiles(), (std::vector<std::string>{"file:Other.qx7", "file:Sample.qx7"}));

    // The file of the other, older window: no window is added, that one is brought forward.
    browse();
    open("Sample");
    ASSERT_TRUE(program.WaitForLog("selector brings the top window forward"));
    for (int i = 0; i < 300 && program.Ask("screens") != ""; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    EXPECT_EQ(program.Ask("screens"), "");
    EXPECT_EQ(windows(), "windows=2");
    EXPECT_TRUE(AwaitView(program, "tag=101 \"Sample\"")) << program.Ask("dump-tree");
    EXPECT_EQ(RecentFiles(), (std::vector<std::string>{"file:Sample.qx7", "file:Other.qx7"}));
    EXPECT_EQ(program.Stop(), 0);
}

}  // namespace
}  // namespace Quarn::ClientTest
