// The print and PDF options in the real program: opened from the window's menu or by a
// script's step, their rows pressed by xdotool and read from the view dump, the number rows
// typed on the number pad, and what was stored read back from the window's print
// controller; a PDF chosen there read back with poppler's pdfinfo.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/Printing/tests/CupsPeer.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/tests/PrintProgramFiles.h"
#include "Platform/UI/Snapshot.h"

namespace Quarn::ClientTest {
namespace {

namespace fs = std::filesystem;

// A row of the page on top: title, detail, accessory, the text of its number field.
struct Row {
    std::string title, detail, accessory, field;
};
using Page = std::vector<std::vector<Row>>;

std::string Quoted(const std::string& line) {
    const size_t open = line.find('"'), close = line.rfind('"');
    return open == std::string::npos || close <= open ? "" : line.substr(open + 1, close - open - 1);
}
size_t Depth(const std::string& line) { return line.find_first_not_of(' ') / 2; }
bool Is(const std::string& line, const char* kind) {
    return line.compare(line.find_first_not_of(' '), std::string(kind).size() + 1, std::string(kind) + " ") == 0;
}

// The page on top of the menu stack and the bar's title.
Page TopPage(const std::string& dump, std::string* title = nullptr) {
    std::istringstream in(dump);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    size_t stackDepth = std::string::npos, pageStart = std::string::npos;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (Is(lines[i], "Stack")) stackDepth = Depth(lines[i]);
        if (stackDepth != std::string::npos && Is(lines[i], "ScrolledWindow") && Depth(lines[i]) == stackDepth + 1 &&
            lines[i].find("hidden") == std::string::npos)
            pageStart = i;
    }
    Page page;
    if (pageStart == std::string::npos) return page;
    if (title)
        for (size_t i = pageStart; i-- > 0;)
            if (Is(lines[i], "CenterBox")) {
                for (size_t j = i + 1; j < lines.size() && Depth(lines[j]) > Depth(lines[i]); ++j)
                    if (Is(lines[j], "Label") && Depth(lines[j]) == Depth(lines[i]) + 1) *title = Quoted(lines[j]);
                break;
            }
    const size_t base = Depth(lines[pageStart]);
    for (size_t i = pageStart + 1; i < lines.size() && Depth(lines[i]) > base; ++i) {
        const std::string& line = lines[i];
        if (Is(line, "ListBox")) page.emplace_back();
        if (Is(line, "ListBoxRow")) page.back().emplace_back();
        if (page.empty() || page.back().empty()) continue;
        Row& row = page.back().back();
        if (Is(line, "Entry")) row.field = Quoted(line);
        if (Is(line, "Text")) continue;
        if (Is(line, "Label") && !Quoted(line).empty()) {
            if (row.title.empty()) row.title = Quoted(line);
            else if (row.detail.empty()) row.detail = Quoted(line);
        }
        if (line.find("icon=go-next-symbolic") != std::string::npos) row.accessory = "disclosure";
        if (line.find("icon=object-select-symbolic") != std::string::npos) row.accessory = "check";
    }
    return page;
}

// The frame of the row of the page on top whose title is the text, and whether it is in
// sight (scroll: -1 above the page's view, 1 below).
bool RowFrame(const std::string& dump, const std::string& title, double frame[4], int* scroll = nullptr) {
    std::istringstream in(dump);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    size_t stackDepth = std::string::npos, pageStart = std::string::npos;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (Is(lines[i], "Stack")) stackDepth = Depth(lines[i]);
        if (stackDepth != std::string::npos && Is(lines[i], "ScrolledWindow") && Depth(lines[i]) == stackDepth + 1 &&
            lines[i].find("hidden") == std::string::npos)
            pageStart = i;
    }
    if (pageStart == std::string::npos) return false;
    double view[4];
    const size_t at = lines[pageStart].rfind('(');
    if (std::sscanf(lines[pageStart].c_str() + at, "(%lf,%lf,%lf,%lf)", &view[0], &view[1], &view[2], &view[3]) != 4)
        return false;
    const size_t base = Depth(lines[pageStart]);
    std::string row;
    bool titled = false;
    for (size_t i = pageStart + 1; i < lines.size() && Depth(lines[i]) > base; ++i) {
        if (Is(lines[i], "ListBoxRow")) {
            row = lines[i];
            titled = false;
            continue;
        }
        if (row.empty() || titled || !Is(lines[i], "Label") || Quoted(lines[i]).empty()) continue;
        titled = true;
        if (Quoted(lines[i]) != title) continue;
        const size_t open = row.rfind('(');
        if (std::sscanf(row.c_str() + open, "(%lf,%lf,%lf,%lf)", &frame[0], &frame[1], &frame[2], &frame[3]) != 4)
            return false;
        // Only a row in sight of the page.
        const int where = frame[1] < view[1] ? -1 : frame[1] + frame[3] > view[1] + view[3] + 0.5 ? 1 : 0;
        if (scroll) *scroll = where;
        return where == 0;
    }
    return false;
}

class PrintMenuProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        mFiles.Start();
        mRoot = mFiles.mFolder + "/program";
    }
    void TearDown() override {
        if (!mRoot.empty()) mFiles.Stop();
    }
    void Open(ClientProgram& program, const std::string& name) {
        StartOnFile(program, mFiles.FullName(name));
        Settle(program);
    }
    static void Settle(const ClientProgram& program) {
        for (int i = 0; i < 3; ++i) ASSERT_EQ(program.Ask("wait-idle"), "idle");
    }
    static Page WaitForPage(const ClientProgram& program, const std::string& title, int tries = 300) {
        Page page;
        std::string shown;
        for (int i = 0; i < tries; ++i) {
            page = TopPage(program.Ask("dump-tree"), &shown);
            if (shown == title && !page.empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Settle(program);
        page = TopPage(program.Ask("dump-tree"), &shown);
        EXPECT_EQ(shown, title) << program.Ask("log") << program.Ask("dump-tree");
        return page;
    }
    static std::string Option(const ClientProgram& program, const std::string& key) {
        const std::string all = program.Ask("print-options");
        // The paper's name, last, may hold blanks.
        if (key == "paper") {
            const size_t at = all.find(" paper=");
            return at == std::string::npos ? "?" : all.substr(at + 7);
        }
        std::istringstream in(all);
        for (std::string word; in >> word;)
            if (word.rfind(key + "=", 0) == 0) return word.substr(key.size() + 1);
        return "?";
    }
    // A click on the row of the page on top with the title.
    static bool ClickRow(const ClientProgram& program, const std::string& title) {
        double f[4];
        for (int i = 0; i < 40; ++i) {
            int scroll = 0;
            const bool seen = RowFrame(program.Ask("dump-tree"), title, f, &scroll);
            if (!seen && scroll != 0) {
                // Out of sight: the wheel over the page brings it in.
                RunCommand({"xdotool", "mousemove", "--window", program.Window(), "160", "200", "click", scroll > 0 ? "5" : "4"});
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            if (seen && f[2] > 0 && f[3] > 0 && f[0] >= 0 && f[1] >= 0) {
                const std::string window = program.Window();
                RunCommand({"xdotool", "mousemove", "--window", window, std::to_string(int(f[0] + f[2] / 2)),
                            std::to_string(int(f[1] + f[3] / 2)), "click", "1"});
                RunCommand({"xdotool", "mousemove", "1010", "760"});
                Settle(program);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // The number pad shows below the pages.
    static bool PadShown(const ClientProgram& program) { return !Hidden(program, "Button \"⌫\""); }
    static bool Hidden(const ClientProgram& program, const std::string& text) {
        // A view is hidden when it or a parent says so.
        std::istringstream in(program.Ask("dump-tree"));
        std::vector<bool> hidden;
        for (std::string line; std::getline(in, line);) {
            const size_t depth = Depth(line);
            hidden.resize(depth + 1);
            hidden[depth] = (depth > 0 && hidden[depth - 1]) || line.find(" hidden") != std::string::npos;
            if (line.find(text) != std::string::npos) return hidden[depth];
        }
        return true;
    }
    // Types the digits on the number pad.
    static void TypeOnPad(const ClientProgram& program, const std::string& digits) {
        for (char c : digits) {
            const std::string key = c == '<' ? "⌫" : std::string(1, c);
            ASSERT_TRUE(program.ClickOn("Button \"" + key + "\"")) << program.Ask("dump-tree");
            Settle(program);
        }
    }
    void KeepPicture(const ClientProgram& program, const std::string& name) {
        const std::string picture = mFiles.mFolder + "/" + name;
        ASSERT_EQ(program.Ask("snapshot " + picture), "ok");
        if (const char* keep = std::getenv("QX_KEEP_PICTURES"))
            fs::copy_file(picture, std::string(keep) + "/" + name, fs::copy_options::overwrite_existing);
    }
    // How many lines of the program's log are the line.
    static size_t LogCount(const ClientProgram& program, const std::string& line) {
        const std::string log = "\n" + program.Ask("log");
        size_t count = 0;
        for (size_t at = log.find("\n" + line + "\n"); at != std::string::npos; at = log.find("\n" + line + "\n", at + 1))
            ++count;
        return count;
    }
    // The windows on the screen, their names and frames, and where the pointer is (for
    // a failure's message).
    static std::string Screen() {
        std::string out = RunCommand({"xdotool", "getmouselocation"});
        std::istringstream in(RunCommand({"xdotool", "search", "--onlyvisible", "--name", ".*"}));
        for (std::string id; in >> id;)
            out += id + " " + RunCommand({"xdotool", "getwindowname", id}) + RunCommand({"xdotool", "getwindowgeometry", id});
        return out;
    }
    // A file of many records is slow to answer: tries for each page.
    void OpenPrintMenu(const ClientProgram& program, int tries = 300) {
        const std::string screen = Screen();
        const size_t asked = LogCount(program, "menus asked 0");
        ASSERT_TRUE(program.ClickOn("tag=124"));
        for (int i = 0; i < tries && LogCount(program, "menus asked 0") == asked; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_GT(LogCount(program, "menus asked 0"), asked) << "the menu button was pressed on this screen:\n"
                                                              << screen << program.Ask("log") << program.Ask("dump-tree")
                                                              << program.Ask("pointer-events");
        WaitForPage(program, "Menu", tries);
        ASSERT_TRUE(ClickRow(program, "Print"));
        WaitForPage(program, "Print", tries);
    }
    // A press on the control of the system print panel (found over AT-SPI) with xdotool.
    static bool PressInPanel(const ClientProgram& program, const std::string& panel, const std::string& control) {
        const char* source = std::getenv("QX_SOURCE_DIR");
        const std::string script =
            std::string(source ? source : ".") + "/Mobile/QXClient-iPhone/Classes/Printing/tests/print_panel.py";
        std::string frame;
        for (int i = 0; i < 100; ++i) {
            frame = RunCommand({"/usr/bin/python3", script, std::to_string(program.Pid()), control});
            if (!frame.empty() && frame.rfind("missing", 0) != 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::istringstream at(frame);
        int x = 0, y = 0, w = 0, h = 0;
        if (!(at >> x >> y >> w >> h)) {
            ADD_FAILURE() << "no " << control << " in the panel: "
                          << RunCommand({"/usr/bin/python3", script, std::to_string(program.Pid()), "--rows"});
            return false;
        }
        RunCommand({"xdotool", "mousemove", "--window", panel, std::to_string(x + w / 2), std::to_string(y + h / 2),
                    "click", "1"});
        RunCommand({"xdotool", "mousemove", "1010", "760"});
        return true;
    }
    // A window of the program with the name (xdotool's search), waited for; the windows
    // of earlier panels, which may still be going, are passed over.
    static std::string WaitForWindow(const ClientProgram& program, const std::string& name,
                                     const std::vector<std::string>& earlier = {}) {
        for (int i = 0; i < 200; ++i) {
            std::istringstream in(RunCommand({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(program.Pid()),
                                              "--name", "^" + name + "$"}));
            for (std::string id; in >> id;)
                if (std::find(earlier.begin(), earlier.end(), id) == earlier.end()) return id;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "";
    }
    // Waits until the window is off the screen: a person looks for the panel to have gone
    // before going on in the window it covered. False when it stays.
    static bool WaitForWindowGone(const ClientProgram& program, const std::string& window) {
        for (int i = 0; i < 200; ++i) {
            std::istringstream in(RunCommand({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(program.Pid()),
                                              "--name", "."}));
            bool shown = false;
            for (std::string id; in >> id;) shown = shown || id == window;
            if (!shown) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Cancels the system print panel as a person does: Escape on it, and again while it is
    // still up (a busy program may not have taken the first); then waits for it to have
    // gone. Answers the panel's window, or "" when none came or none closed.
    static std::string CancelPanel(ClientProgram& program, const std::vector<std::string>& earlier = {}) {
        auto ended = [&] {
            const std::string log = program.Ask("log");
            size_t count = 0;
            for (size_t at = log.find("print panel done"); at != std::string::npos;
                 at = log.find("print panel done", at + 1))
                ++count;
            return count;
        };
        const size_t before = ended();
        std::string first;
        for (int attempt = 0; attempt < 5; ++attempt) {
            const std::string panel = WaitForWindow(program, "Print", earlier);
            if (first.empty()) first = panel;
            if (!panel.empty()) ClientProgram::KeysOn(panel, "Escape");
            for (int i = 0; i < 60; ++i) {
                if (ended() > before) {
                    // No key is left held down, repeating into the window.
                    const char* source = std::getenv("QX_SOURCE_DIR");
                    EXPECT_EQ(RunCommand({"/usr/bin/python3", std::string(source ? source : ".") +
                                          "/Mobile/QXClient-iPhone/Classes/App/tests/held_keys.py"}),
                              "");
                    return WaitForWindowGone(program, first) ? first : "";
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        return "";
    }
    // The whole screen, as a person sees it (the system panel is a window of its own).
    void KeepScreen(const std::string& name) {
        const std::string picture = mFiles.mFolder + "/" + name;
        const char* display = std::getenv("DISPLAY");
        RunCommand({"/usr/bin/python3", "-c",
                    "import sys\nfrom PIL import ImageGrab\nImageGrab.grab(xdisplay=sys.argv[1]).save(sys.argv[2])",
                    display ? display : ":0", picture});
        if (const char* keep = std::getenv("QX_KEEP_PICTURES"))
            if (fs::exists(picture)) fs::copy_file(picture, std::string(keep) + "/" + name, fs::copy_options::overwrite_existing);
    }
    std::vector<std::string> PDFs() const {
        std::vector<std::string> pdfs;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(mRoot + "/Documents", ignored))
            if (entry.path().extension() == ".pdf") pdfs.push_back(entry.path().filename());
        return pdfs;
    }
    PrintProgramFiles mFiles;
    std::string mRoot;
};

TEST_F(PrintMenuProgramTest, TheRecordRangeStartNumberAndPageRangeAreStored) {
    mFiles.MakePrintable("Options.qx7", 30);
    ClientProgram program(mRoot);
    Open(program, "Options.qx7");
    OpenPrintMenu(program);
    Page page = TopPage(program.Ask("dump-tree"));
    ASSERT_EQ(page.size(), 3u) << program.Ask("dump-tree");
    ASSERT_EQ(page[0].size(), 3u);
    ASSERT_EQ(page[1].size(), 3u);
    ASSERT_EQ(page[2].size(), 1u);
    EXPECT_EQ(page[0][0].title, "Records");
    EXPECT_EQ(page[0][0].detail, "Current Record");
    EXPECT_EQ(page[0][1].title, "Number Pages From");
    EXPECT_EQ(page[0][1].field, "1");
    EXPECT_EQ(page[0][2].detail, "All Pages");
    EXPECT_EQ(page[1][0].detail, "Default");
    EXPECT_EQ(page[1][1].title, "Orientation");
    EXPECT_EQ(page[1][2].detail, "100%");
    EXPECT_EQ(page[2][0].title, "Save as PDF");
    KeepPicture(program, "print-menu.png");

    // The record range's page checks the stored range; a choice is stored and shown.
    ASSERT_TRUE(ClickRow(program, "Records"));
    page = WaitForPage(program, "Records");
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0][0].title, "Current Record");
    EXPECT_EQ(page[0][0].accessory, "check");
    EXPECT_EQ(page[0][1].accessory, "");
    EXPECT_EQ(page[1].size(), 3u);
    ASSERT_TRUE(ClickRow(program, "Records Being Browsed"));
    page = WaitForPage(program, "Print");
    EXPECT_EQ(page[0][0].detail, "Records Being Browsed");
    EXPECT_EQ(Option(program, "range"), "1");

    // The start number: typed on the pad, stored less one when the pad leaves the field.
    ASSERT_TRUE(ClickRow(program, "Number Pages From"));
    Settle(program);
    ASSERT_TRUE(PadShown(program)) << program.Ask("dump-tree");
    KeepPicture(program, "print-menu-pad.png");
    TypeOnPad(program, "10");
    ASSERT_TRUE(ClickRow(program, "Number Pages From"));
    Settle(program);
    EXPECT_FALSE(PadShown(program));
    EXPECT_EQ(Option(program, "offset"), "9");
    EXPECT_EQ(TopPage(program.Ask("dump-tree"))[0][1].field, "10");
    // Nothing typed: the old text comes back and the offset stays.
    ASSERT_TRUE(ClickRow(program, "Number Pages From"));
    Settle(program);
    TypeOnPad(program, "<");
    EXPECT_EQ(TopPage(program.Ask("dump-tree"))[0][1].field, "");
    ASSERT_TRUE(ClickRow(program, "Pages"));
    page = WaitForPage(program, "Pages");
    EXPECT_EQ(Option(program, "offset"), "9");

    // The page range's page, laid out first: thirty records, ten a page.
    const std::string count = Option(program, "pages");
    ASSERT_EQ(count, "3") << program.Ask("print-options");
    ASSERT_EQ(page.size(), 2u) << program.Ask("dump-tree");
    EXPECT_EQ(page[0][0].title, "All Pages");
    EXPECT_EQ(page[0][0].detail, "Pages 1 to 3");
    EXPECT_EQ(page[0][0].accessory, "check");
    ASSERT_EQ(page[1].size(), 3u);
    EXPECT_EQ(page[1][1].field, "1");
    EXPECT_EQ(page[1][2].field, "3");
    // First page 0: stored as 1; last page beyond the count: shown as the count.
    ASSERT_TRUE(ClickRow(program, "    From"));
    Settle(program);
    TypeOnPad(program, "0");
    ASSERT_TRUE(ClickRow(program, "    To"));
    Settle(program);
    page = TopPage(program.Ask("dump-tree"));
    EXPECT_EQ(page[1][0].accessory, "check");
    EXPECT_EQ(page[0][0].accessory, "");
    EXPECT_EQ(page[1][1].field, "1");
    EXPECT_EQ(Option(program, "all"), "0");
    TypeOnPad(program, "99");
    ASSERT_TRUE(ClickRow(program, "    From"));
    Settle(program);
    EXPECT_EQ(TopPage(program.Ask("dump-tree"))[1][2].field, "3");
    TypeOnPad(program, "2");
    KeepPicture(program, "print-menu-pages.png");
    ASSERT_TRUE(ClickRow(program, "Pages"));
    page = WaitForPage(program, "Print");
    EXPECT_EQ(page[0][2].detail, "Pages 2 to 3");
    EXPECT_EQ(Option(program, "first"), "2");
    EXPECT_EQ(Option(program, "last"), "3");
    // One page: its own wording; kept through a change of orientation, which lays out anew.
    ASSERT_TRUE(ClickRow(program, "Pages"));
    WaitForPage(program, "Pages");
    ASSERT_TRUE(ClickRow(program, "    To"));
    TypeOnPad(program, "2");
    ASSERT_TRUE(ClickRow(program, "Pages"));
    page = WaitForPage(program, "Print");
    EXPECT_EQ(page[0][2].detail, "Page 2");
    ASSERT_TRUE(program.ClickOn("tag=202"));
    Settle(program);
    EXPECT_EQ(Option(program, "portrait"), "0");
    page = TopPage(program.Ask("dump-tree"));
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page[0][2].detail, "Page 2");
    ASSERT_TRUE(program.ClickOn("\"Back\""));
    WaitForPage(program, "Menu");
    EXPECT_EQ(program.Stop(), 0);
}

TEST_F(PrintMenuProgramTest, ScalePaperAndOrientationAreStored) {
    mFiles.Make("Options.qx7", Records(3));
    ClientProgram program(mRoot);
    Open(program, "Options.qx7");
    OpenPrintMenu(program);

    // Fit to the page width: shown by its name, and the custom field shows 100.
    ASSERT_TRUE(ClickRow(program, "Scale"));
    Page page = WaitForPage(program, "Scale");
    ASSERT_EQ(page.size(), 2u);
    ASSERT_EQ(page[0].size(), 6u);
    EXPECT_EQ(page[0][2].accessory, "check");
    ASSERT_TRUE(ClickRow(program, "Fit to Page Width"));
    page = WaitForPage(program, "Print");
    EXPECT_EQ(page[1][2].detail, "Fit to Page Width");
    EXPECT_EQ(Option(program, "scale"), "0");
    ASSERT_TRUE(ClickRow(program, "Scale"));
    page = WaitForPage(program, "Scale");
    EXPECT_EQ(page[0][5].accessory, "check");
    EXPECT_EQ(page[1][0].field, "100");
    EXPECT_FALSE(PadShown(program));
    // A custom 150: the custom row is checked and the pad opens as soon as the page shows.
    ASSERT_TRUE(ClickRow(program, "Custom"));
    Settle(program);
    ASSERT_TRUE(PadShown(program));
    TypeOnPad(program, "150");
    ASSERT_TRUE(ClickRow(program, "Custom"));
    page = WaitForPage(program, "Print");
    EXPECT_EQ(page[1][2].detail, "150%");
    EXPECT_EQ(Option(program, "scale"), "150");
    ASSERT_TRUE(ClickRow(program, "Scale"));
    page = WaitForPage(program, "Scale");
    EXPECT_EQ(page[1][0].accessory, "check");
    EXPECT_EQ(page[1][0].field, "150");
    EXPECT_TRUE(PadShown(program));
    KeepPicture(program, "print-menu-scale.png");
    // Beyond 400: clamped.
    TypeOnPad(program, "900");
    ASSERT_TRUE(ClickRow(program, "Custom"));
    page = WaitForPage(program, "Print");
    EXPECT_EQ(Option(program, "scale"), "400");

    // A paper from the more-paper list: straight back to the print menu.
    ASSERT_TRUE(ClickRow(program, "Paper"));
    page = WaitForPage(program, "Paper");
    ASSERT_EQ(page.size(), 2u);
    ASSERT_FALSE(page[0].empty());
    ASSERT_TRUE(ClickRow(program, "More Paper Sizes"));
    page = WaitForPage(program, "More Paper");
    ASSERT_FALSE(page.empty());
    ASSERT_GT(page[0].size(), 2u);
    const std::string chosen = page[0][1].title;
    ASSERT_TRUE(ClickRow(program, chosen));
    page = WaitForPage(program, "Print");
    EXPECT_EQ(page[1][0].detail, chosen);
    EXPECT_EQ(Option(program, "paper"), chosen);

    // Landscape.
    EXPECT_EQ(Option(program, "portrait"), "1");
    ASSERT_TRUE(program.ClickOn("tag=202"));
    Settle(program);
    EXPECT_EQ(Option(program, "portrait"), "0");
    const std::string dump = program.Ask("dump-tree");
    EXPECT_NE(dump.find("ToggleButton tag=202"), std::string::npos);
    EXPECT_EQ(dump.substr(dump.find("ToggleButton tag=202")).find(" active\n"),
              dump.substr(dump.find("ToggleButton tag=202")).find('\n') - 7);
    KeepPicture(program, "print-menu-landscape.png");
    EXPECT_EQ(program.Stop(), 0);
}

// Save Records as PDF with its dialog: the step waits on the print options (a Cancel and no
// print button); the PDF page's choice writes the file and ends the step; the same step
// cancelled ends with 1 and the script goes on without a file.
TEST_F(PrintMenuProgramTest, ASavePDFStepWaitsForTheOptions) {
    mFiles.Make("Invoices.qx7", Records(12));
    // Error capture on; save as PDF with its dialog; go to the last record.
    mFiles.AddScript("Invoices.qx7", "Save PDF", {{86, 0, 0x20000}, {144, 0, 0}, {16, 2}});
    mFiles.AddScript("Invoices.qx7", "Save PDF then first", {{86, 0, 0x20000}, {144, 0, 0}, {16, 1}});
    mFiles.AddScript("Invoices.qx7", "Save PDF only", {{86, 0, 0x20000}, {144, 0, 0}});
    ClientProgram program(mRoot);
    Open(program, "Invoices.qx7");
    ASSERT_EQ(program.Ask("perform Save PDF"), "ok");
    Page page = WaitForPage(program, "Print");
    ASSERT_EQ(page.size(), 3u) << program.Ask("dump-tree");
    const std::string dump = program.Ask("dump-tree");
    EXPECT_TRUE(!Hidden(program, "Button \"Cancel\"")) << dump;
    EXPECT_TRUE(Hidden(program, "Button \"Print\"")) << dump;
    EXPECT_EQ(program.Ask("script").find("running=1"), 0u) << program.Ask("script");
    KeepPicture(program, "print-menu-pdf-step.png");
    ASSERT_TRUE(ClickRow(program, "Save as PDF"));
    page = WaitForPage(program, "PDF");
    ASSERT_EQ(page.size(), 3u);
    EXPECT_EQ(page[2][0].title, "Save PDF");
    ASSERT_TRUE(ClickRow(program, "Save PDF"));
    EXPECT_EQ(WaitForScript(program, "running=0\npending=0\npaused=0\nerror=0\n"),
              "running=0\npending=0\npaused=0\nerror=0\n");
    Settle(program);
    EXPECT_EQ(PDFs(), std::vector<std::string>{"Invoices.pdf"});
    EXPECT_EQ(program.Ask("records"), "row=12 count=12");
    EXPECT_TRUE(TopPage(program.Ask("dump-tree")).empty());

    // Again, cancelled: no second file and the script went on to the first record; a
    // script ending at the step ends with its error 1.
    ASSERT_EQ(program.Ask("perform Save PDF then first"), "ok");
    WaitForPage(program, "Print");
    ASSERT_TRUE(program.ClickOn("Button \"Cancel\""));
    EXPECT_EQ(WaitForScript(program, "running=0\npending=0\npaused=0\nerror=0\n"),
              "running=0\npending=0\npaused=0\nerror=0\n");
    EXPECT_EQ(program.Ask("records"), "row=1 count=12");
    ASSERT_EQ(program.Ask("perform Save PDF only"), "ok");
    WaitForPage(program, "Print");
    program.PressKey("Escape");
    EXPECT_EQ(WaitForScript(program, "running=0\npending=0\npaused=0\nerror=1\n"),
              "running=0\npending=0\npaused=0\nerror=1\n");
    EXPECT_TRUE(TopPage(program.Ask("dump-tree")).empty());
    EXPECT_EQ(PDFs(), std::vector<std::string>{"Invoices.pdf"});
    EXPECT_EQ(program.Value("alerts"), "0");
    EXPECT_EQ(program.Stop(), 0);
}

// A print step: 3 with an empty found set; otherwise the options posted, then (without
// its dialog) the system print panel at once; the panel cancelled ends the step with 1 and
// the script goes on.
TEST_F(PrintMenuProgramTest, APrintStepShowsThePanelAndACancelEndsItWithOne) {
    UserModelTest::FileSpec empty;
    empty.autoLogin = true;
    mFiles.Make("Empty.qx7", empty);
    mFiles.AddScript("Empty.qx7", "Print", {{86, 0, 0x20000}, {43, 0, 0x80}});
    mFiles.AddScript("Empty.qx7", "Setup", {{86, 0, 0x20000}, {42, 0}});
    mFiles.Make("Letters.qx7", Records(4));
    mFiles.AddScript("Letters.qx7", "Print", {{86, 0, 0x20000}, {43, 0, 0x80}, {16, 2}});
    mFiles.AddScript("Letters.qx7", "Print only", {{86, 0, 0x20000}, {43, 0, 0x80}});
    mFiles.AddScript("Letters.qx7", "Setup", {{86, 0, 0x20000}, {42, 0}});
    {
        ClientProgram program(mRoot);
        Open(program, "Empty.qx7");
        ASSERT_EQ(program.Ask("perform Print"), "ok");
        EXPECT_EQ(WaitForScript(program, "running=0\npending=0\npaused=0\nerror=3\n"),
                  "running=0\npending=0\npaused=0\nerror=3\n");
        EXPECT_TRUE(TopPage(program.Ask("dump-tree")).empty());
        // Print Setup too: nothing to print.
        ASSERT_EQ(program.Ask("perform Setup"), "ok");
        EXPECT_EQ(WaitForScript(program, "running=0\npending=0\npaused=0\nerror=3\n"),
                  "running=0\npending=0\npaused=0\nerror=3\n");
        EXPECT_EQ(program.Stop(), 0);
    }
    ClientProgram program(mRoot);
    Open(program, "Letters.qx7");
    // Print Setup takes the step's options and shows nothing.
    ASSERT_EQ(program.Ask("perform Setup"), "ok");
    EXPECT_EQ(WaitForScript(program, "running=0\npending=0\npaused=0\nerror=0\n"),
              "running=0\npending=0\npaused=0\nerror=0\n");
    EXPECT_TRUE(TopPage(program.Ask("dump-tree")).empty());
    ASSERT_EQ(program.Ask("perform Print"), "ok");
    // The panel: the options went straight on to it.
    ASSERT_TRUE(program.WaitForLog("print panel shown")) << program.Ask("log");
    const std::string panel = WaitForWindow(program, "Print");
    ASSERT_FALSE(panel.empty()) << RunCommand({"xdotool", "search", "--all", "--pid", std::to_string(program.Pid()), "--name", "."});
    KeepScreen("print-panel.png");
    ASSERT_FALSE(CancelPanel(program).empty());
    EXPECT_EQ(WaitForScript(program, "running=0\npending=0\npaused=0\nerror=0\n"),
              "running=0\npending=0\npaused=0\nerror=0\n");
    Settle(program);
    EXPECT_EQ(program.Ask("records"), "row=4 count=4");
    EXPECT_TRUE(program.HasLog("print panel done 1")) << program.Ask("log");
    EXPECT_TRUE(TopPage(program.Ask("dump-tree")).empty());
    // From the window's menu: the options' Print shows the panel; cancelled, the options are
    // gone and no script was touched.
    OpenPrintMenu(program);
    EXPECT_TRUE(Hidden(program, "Button \"Cancel\"")) << "no script waits";
    ASSERT_TRUE(program.ClickOn("Button \"Print\""));
    const std::string fromMenu = CancelPanel(program, {panel});
    ASSERT_FALSE(fromMenu.empty());
    for (int i = 0; i < 100 && !TopPage(program.Ask("dump-tree")).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(TopPage(program.Ask("dump-tree")).empty());
    EXPECT_EQ(program.Ask("script"), "running=0\npending=0\npaused=0\nerror=0\n");
    // Ending the script, the step's 1 is its last error.
    ASSERT_EQ(program.Ask("perform Print only"), "ok");
    ASSERT_FALSE(CancelPanel(program, {panel, fromMenu}).empty());
    EXPECT_EQ(WaitForScript(program, "running=0\npending=0\npaused=0\nerror=1\n"),
              "running=0\npending=0\npaused=0\nerror=1\n");
    EXPECT_EQ(program.Stop(), 0);
}

// Printing on a queue of a scheduler of the test's own: a print step with its options shows
// them (with Cancel), the found set chosen there; the system panel lists the queue; the job's
// document, drawn by poppler, against the kept pictures; the step ends with 0 and the script
// goes on. A queue refusing jobs: the step's error, no document.
TEST_F(PrintMenuProgramTest, APrintStepPrintsTheFoundSetOnAQueue) {
    CupsPeer cups;
    std::string why;
    ASSERT_TRUE(cups.Start(mFiles.mFolder + "/cups", why)) << why;
    setenv("CUPS_SERVER", cups.Server().c_str(), 1);
    struct Unset {
        ~Unset() { unsetenv("CUPS_SERVER"); }
    } unset;
    mFiles.MakePrintable("Letters.qx7", 30);
    mFiles.AddScript("Letters.qx7", "Print", {{86, 0, 0x20000}, {43, 0, 0}, {16, 2}});
    mFiles.AddScript("Letters.qx7", "Print only", {{86, 0, 0x20000}, {43, 0, 0x80}});
    ClientProgram program(mRoot);
    Open(program, "Letters.qx7");
    ASSERT_EQ(program.Ask("perform Print"), "ok");
    Page page = WaitForPage(program, "Print");
    ASSERT_EQ(page.size(), 3u) << program.Ask("log") << program.Ask("dump-tree");
    EXPECT_FALSE(Hidden(program, "Button \"Cancel\""));
    ASSERT_TRUE(ClickRow(program, "Records"));
    WaitForPage(program, "Records");
    ASSERT_TRUE(ClickRow(program, "Records Being Browsed"));
    WaitForPage(program, "Print");
    ASSERT_TRUE(program.ClickOn("Button \"Print\""));
    ASSERT_TRUE(program.WaitForLog("print panel shown")) << program.Ask("log");
    const std::string panel = WaitForWindow(program, "Print");
    ASSERT_FALSE(panel.empty());
    ASSERT_TRUE(PressInPanel(program, panel, "label:qxtest"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    KeepScreen("print-panel-queue.png");
    ASSERT_TRUE(PressInPanel(program, panel, "push button:Print"));
    EXPECT_EQ(WaitForScript(program, "running=0\npending=0\npaused=0\nerror=0\n"),
              "running=0\npending=0\npaused=0\nerror=0\n") << program.Ask("log");
    EXPECT_EQ(program.Ask("records"), "row=30 count=30");
    const std::vector<std::string> documents = cups.WaitForDocuments(1);
    ASSERT_EQ(documents.size(), 1u);
    // The job is named after the window.
    std::string names;
    for (int i = 0; i < 100 && (names = cups.JobNames()).find("job-name") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(names.find("job-name (nameWithoutLanguage) = Letters\n"), std::string::npos)
        << names << cups.Run({"lpstat", "-h", cups.Server(), "-W", "all", "-o"});
    const std::string info = RunCommand({"pdfinfo", documents[0]});
    EXPECT_NE(info.find("Pages:           3\n"), std::string::npos) << info;
    const std::string out = mFiles.mFolder + "/job";
    RunCommand({"pdftoppm", "-r", "36", "-png", documents[0], out});
    for (int p : {1, 3}) {
        const std::string png = out + "-" + std::to_string(p) + ".png";
        cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
        ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS) << png;
        const char* source = std::getenv("QX_SOURCE_DIR");
        const std::string golden = std::string(source ? source : ".") +
                                   "/Mobile/QXClient-iPhone/Classes/Printing/tests/golden/printed-found-set-" +
                                   std::to_string(p) + ".png";
        EXPECT_EQ(Platform::UI::CompareWithGolden(image, golden), "") << p;
        if (const char* keep = std::getenv("QX_KEEP_PICTURES"))
            fs::copy_file(png, std::string(keep) + "/printed-found-set-" + std::to_string(p) + ".png",
                          fs::copy_options::overwrite_existing);
        cairo_surface_destroy(image);
    }

    // The queue refuses jobs: the panel offers no Print for it; cancelled, the step ends
    // with 1 and no second document comes.
    cups.Run({"cupsreject", "-h", cups.Server(), "qxtest"});
    ASSERT_EQ(program.Ask("perform Print only"), "ok");
    ASSERT_TRUE(program.WaitForLog("print panel shown"));
    const std::string refusing = WaitForWindow(program, "Print", {panel});
    ASSERT_FALSE(refusing.empty());
    ASSERT_TRUE(PressInPanel(program, refusing, "label:qxtest"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const char* source = std::getenv("QX_SOURCE_DIR");
    const std::string script =
        std::string(source ? source : ".") + "/Mobile/QXClient-iPhone/Classes/Printing/tests/print_panel.py";
    EXPECT_EQ(RunCommand({"/usr/bin/python3", script, std::to_string(program.Pid()), "push button:Print"}), "missing\n");
    KeepScreen("print-panel-refusing.png");
    ASSERT_TRUE(PressInPanel(program, refusing, "push button:Cancel"));
    EXPECT_EQ(WaitForScript(program, "running=0\npending=0\npaused=0\nerror=1\n"),
              "running=0\npending=0\npaused=0\nerror=1\n");
    EXPECT_EQ(cups.Documents().size(), 1u);
    EXPECT_EQ(program.Stop(), 0);
}

// The job's first page drawn by poppler against the kept picture of the name.
void ExpectPrintedPage(const std::string& document, const std::string& folder, const std::string& name) {
    const std::string out = folder + "/" + name;
    RunCommand({"pdftoppm", "-r", "36", "-png", "-f", "1", "-l", "1", "-singlefile", document, out});
    cairo_surface_t* image = cairo_image_surface_create_from_png((out + ".png").c_str());
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS) << out;
    const char* source = std::getenv("QX_SOURCE_DIR");
    const std::string golden =
        std::string(source ? source : ".") + "/Mobile/QXClient-iPhone/Classes/Printing/tests/golden/" + name + ".png";
    EXPECT_EQ(Platform::UI::CompareWithGolden(image, golden), "") << name;
    if (const char* keep = std::getenv("QX_KEEP_PICTURES"))
        fs::copy_file(out + ".png", std::string(keep) + "/" + name + ".png", fs::copy_options::overwrite_existing);
    cairo_surface_destroy(image);
}

// Each record range chosen in the options of the window's menu prints its own one page on
// the queue: the current record's text, or a blank record as formatted, with boxes or with
// underlines; the options go when the job starts, and the window takes presses again as
// soon as the print is done.
TEST_F(PrintMenuProgramTest, EachRecordRangePrintsItsOwnPage) {
    CupsPeer cups;
    std::string why;
    ASSERT_TRUE(cups.Start(mFiles.mFolder + "/cups", why)) << why;
    setenv("CUPS_SERVER", cups.Server().c_str(), 1);
    struct Unset {
        ~Unset() { unsetenv("CUPS_SERVER"); }
    } unset;
    mFiles.MakePrintable("Letters.qx7", 12, {.field = true});
    ClientProgram program(mRoot);
    Open(program, "Letters.qx7");
    const struct {
        const char* title;
        const char* picture;
    } ranges[] = {{"Current Record", "printed-current-record"},
                  {"Blank Record, as Formatted", "printed-blank-formatted"},
                  {"Blank Record, with Boxes", "printed-blank-boxes"},
                  {"Blank Record, with Underlines", "printed-blank-underlines"}};
    std::vector<std::string> panels;
    for (const auto& range : ranges) {
        SCOPED_TRACE(range.title);
        OpenPrintMenu(program);
        ASSERT_TRUE(ClickRow(program, "Records"));
        WaitForPage(program, "Records");
        ASSERT_TRUE(ClickRow(program, range.title));
        Page page = WaitForPage(program, "Print");
        ASSERT_FALSE(page.empty());
        EXPECT_EQ(page[0][0].detail, range.title);
        ASSERT_TRUE(program.ClickOn("Button \"Print\""));
        const std::string panel = WaitForWindow(program, "Print", panels);
        ASSERT_FALSE(panel.empty());
        panels.push_back(panel);
        ASSERT_TRUE(PressInPanel(program, panel, "label:qxtest"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const size_t printed = LogCount(program, "print panel done 0");
        ASSERT_TRUE(PressInPanel(program, panel, "push button:Print"));
        // The window is busy until the print is done (its shield takes the presses); from
        // then on it takes them again: the next range's press on the menu button comes at
        // once, the job's document is looked at afterwards.
        for (int i = 0; i < 300 && LogCount(program, "print panel done 0") == printed; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_GT(LogCount(program, "print panel done 0"), printed) << program.Ask("log");
        EXPECT_TRUE(Hidden(program, "Overlay tag=123")) << "the activity shield stays over the window";
        EXPECT_TRUE(WaitForWindowGone(program, panel)) << Screen();
        for (int i = 0; i < 100 && !TopPage(program.Ask("dump-tree")).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(TopPage(program.Ask("dump-tree")).empty());
    }
    const std::vector<std::string> documents = cups.WaitForDocuments(std::size(ranges));
    ASSERT_EQ(documents.size(), std::size(ranges));
    for (size_t i = 0; i < documents.size(); ++i) {
        SCOPED_TRACE(ranges[i].title);
        const std::string info = RunCommand({"pdfinfo", documents[i]});
        EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
        const std::string text = RunCommand({"pdftotext", documents[i], "-"});
        EXPECT_EQ(text.find("Letter 1") != std::string::npos, ranges[i].picture == std::string("printed-current-record"))
            << text;
        EXPECT_EQ(text.find("Letter 2"), std::string::npos) << text;
        ExpectPrintedPage(documents[i], mFiles.mFolder, ranges[i].picture);
    }
    EXPECT_EQ(program.Ask("records"), "row=1 count=12");
    EXPECT_EQ(program.Ask("script"), "running=0\npending=0\npaused=0\nerror=0\n");
    EXPECT_EQ(program.Stop(), 0);
}

// A print from the options while a record is being edited: the commit meets the layout's
// commit trigger, which holds the print back and takes the options down; once the trigger's
// script is done the print goes on to the panel without the options shown again, and the
// edit is committed. A cancelled panel ends it, with no script left waiting.
TEST_F(PrintMenuProgramTest, APrintHeldByTheCommitTriggerGoesOnWithoutTheOptions) {
    mFiles.MakePrintable("Held.qx7", 3, {.field = true, .commitTrigger = true});
    ClientProgram program(mRoot);
    Open(program, "Held.qx7");
    ASSERT_EQ(program.Ask("type Edited"), "ok");
    ASSERT_TRUE(program.WaitForLog("typed 0")) << program.Ask("log");
    Settle(program);
    OpenPrintMenu(program);
    ASSERT_TRUE(program.ClickOn("Button \"Print\""));
    // The held print comes back through the options without their page.
    ASSERT_TRUE(program.WaitForLog("print options skipped")) << program.Ask("log");
    ASSERT_TRUE(program.WaitForLog("print panel shown")) << program.Ask("log");
    EXPECT_FALSE(program.HasLog("print options posted"));
    const std::string panel = WaitForWindow(program, "Print");
    ASSERT_FALSE(panel.empty());
    KeepScreen("print-panel-held.png");
    ASSERT_FALSE(CancelPanel(program).empty());
    ASSERT_TRUE(program.WaitForLog("print panel done 1")) << program.Ask("log");
    for (int i = 0; i < 100 && !TopPage(program.Ask("dump-tree")).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(TopPage(program.Ask("dump-tree")).empty());
    EXPECT_EQ(program.Ask("script"), "running=0\npending=0\npaused=0\nerror=0\n");
    EXPECT_EQ(program.Value("alerts"), "0");
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(mFiles.ReadInFreshSession("Held.qx7", 1), "Edited");
}

// The dump's first line with the text, and its frame; false when there is none.
bool FrameOfLine(const std::string& dump, const std::string& text, double frame[4]) {
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) {
        if (line.find(text) == std::string::npos) continue;
        const size_t open = line.rfind('(');
        return open != std::string::npos &&
               std::sscanf(line.c_str() + open, "(%lf,%lf,%lf,%lf)", &frame[0], &frame[1], &frame[2], &frame[3]) == 4;
    }
    return false;
}

// A page range printed, then a change of orientation lays the pages out again; the layout
// stopped on its progress panel (its thumb dragged past the track's end) takes the options
// down, with nothing reported.
TEST_F(PrintMenuProgramTest, AStoppedLayoutAfterAnOrientationChangeClosesTheOptions) {
    // Enough records for a layout of some seconds: the panel comes up after one.
    constexpr int kRecords = 150000;
    mFiles.MakePrintable("Long.qx7", kRecords);
    ClientProgram program(mRoot);
    Open(program, "Long.qx7");
    OpenPrintMenu(program, 1200);
    ASSERT_TRUE(ClickRow(program, "Records"));
    WaitForPage(program, "Records", 1200);
    ASSERT_TRUE(ClickRow(program, "Records Being Browsed"));
    WaitForPage(program, "Print", 1200);
    // The page range's page lays the found set out first (left to end).
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(ClickRow(program, "Pages"));
    Page page;
    std::string title;
    for (int i = 0; i < 1200 && title != "Pages"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        page = TopPage(program.Ask("dump-tree"), &title);
    }
    ASSERT_EQ(title, "Pages") << program.Ask("log");
    Settle(program);
    RecordProperty("first_layout_ms",
                   int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - first).count()));
    // The pages from the first, up to the last: a layout goes as far as the last page printed.
    const std::string last = Option(program, "pages");
    ASSERT_TRUE(ClickRow(program, "    To"));
    TypeOnPad(program, "99999");
    ASSERT_TRUE(ClickRow(program, "Pages"));
    page = WaitForPage(program, "Print", 1200);
    ASSERT_EQ(page[0][2].detail, "Pages 1 to " + last);

    // Landscape: laid out again, and stopped on the progress panel (tag 500) once it is up.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(program.ClickOn("tag=202"));
    double window[4] = {}, panel[4] = {}, control[4] = {};
    std::string dump;
    bool up = false;
    for (int i = 0; i < 1200 && !up; ++i) {
        dump = program.Ask("dump-tree");
        up = FrameOfLine(dump, "", window) && FrameOfLine(dump, "tag=500", panel) &&
             FrameOfLine(dump, "tag=505", control) && panel[1] + panel[3] == window[1] + window[3] && panel[3] > 0;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(up) << dump << program.Ask("log");
    RecordProperty("panel_after_ms",
                   int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()));
    KeepPicture(program, "print-menu-layout-progress.png");
    const std::string xwindow = program.Window();
    const int y = int(control[1] + control[3] / 2), x0 = int(control[0] + 24 + 22);
    const int x1 = int(control[0] + control[2] + 10);
    RunCommand({"xdotool", "mousemove", "--window", xwindow, std::to_string(x0), std::to_string(y), "mousedown", "1"});
    for (int step = 1; step <= 4; ++step)
        RunCommand({"xdotool", "mousemove", "--window", xwindow, std::to_string(x0 + (x1 - x0) * step / 4),
                    std::to_string(y)});
    RunCommand({"xdotool", "mouseup", "1"});
    RunCommand({"xdotool", "mousemove", "1010", "760"});
    for (int i = 0; i < 1200 && !TopPage(program.Ask("dump-tree")).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(TopPage(program.Ask("dump-tree")).empty()) << program.Ask("dump-tree");
    Settle(program);
    EXPECT_EQ(program.Value("alerts"), "0");
    EXPECT_EQ(program.Ask("script"), "running=0\npending=0\npaused=0\nerror=0\n");
    EXPECT_EQ(program.Stop(), 0);
}

}  // namespace
}  // namespace Quarn::ClientTest
