// The application menus in the real program: the window's menu, the settings from the home
// screen and the catalog browser, opened and pressed by xdotool, their rows read from the
// program's view dump, and what the rows do checked on the engine thread's side.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Calc/tests/CalcFormulaGen.h"
#include "DBEngine/Sessions/DBResource.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBSchema.h"
#include "HBAM/Positions/HBPosition.h"
#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"
#include "Mobile/QXClient-iPhone/Classes/App/tests/ProgramFiles.h"
#include "Platform/UI/Snapshot.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/SwapStreams.h"
#include "QXScript/Menus/CustomMenuItem.h"
#include "QXScript/Menus/QXCustomMenu.h"
#include "QXScript/Menus/QXCustomMenuSet.h"
#include "QXScript/Scripts/QXScript.h"
#include "QXScript/Scripts/QXScriptCatalog.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "Support/Files/UniversalPath.h"
#include "QXUserModel/tests/UserModelFixture.h"

namespace Quarn::ClientTest {
namespace {

struct Files : ProgramFiles {
    // Names the table's text field, so that calculations can read it.
    void NameTextField(const std::string& name, const char* field) {
        using namespace UserModelTest;
        QXFileUser* file = Open(name);
        ASSERT_NE(file, nullptr);
        {
            DBSchema schema(*file);
            DBFieldCatalog* fields = schema.GetFieldCatalog(kTable, false);
            ASSERT_NE(fields, nullptr);
            if (!fields->IsOpen()) {
                ASSERT_EQ(int(fields->Open()), 0);
            }
            DBField text(*fields, kTextField);
            ASSERT_EQ(int(text.Open()), 0);
            ASSERT_EQ(int(text.SetName(U(field))), 0);
            ASSERT_EQ(int(text.Commit(true, nullptr)), 0);
            ASSERT_EQ(int(schema.Commit(nullptr)), 0);
        }
        (void)mSession->CloseAllFileUsers();
    }

    // Gives the file a default custom menu set of one menu, shown in every mode, with an
    // item for each command (taking it over with a step that does nothing when asked);
    // every other command is withheld.
    void InstallMenuSet(const std::string& name, const std::vector<std::pair<int32_t, bool>>& commands) {
        using namespace UserModelTest;
        items = commands;
        TestSession writer(Login());
        RefCountedObjPtr<DBFileUser> out;
        ASSERT_EQ(int(writer.OpenFileUser(out, PathOf(name), nullptr, DBAuthenticationInfo(), 0)), 0);
        auto* file = dynamic_cast<QXFileUser*>(out.Get());
        ASSERT_NE(file, nullptr);
        // The members go before the file does.
        install(*file);
        out = RefCountedObjPtr<DBFileUser>();
        (void)writer.CloseAllFileUsers();
    }
    void install(QXFileUser& fileUser) {
        using namespace UserModelTest;
        QXFileUser* file = &fileUser;
        auto commit = [](QXCustomMenuSet& set, const char* title) {
            EXPECT_EQ(0, int(set.Create(nullptr)));
            EXPECT_EQ(0, int(set.SetName(U(title))));
            set.SetMenuListLoaded();
        };
        {
            QXCustomMenuSet standard(file->GetMenuSetCatalog(), KNull);
            commit(standard, "Standard");
            EXPECT_EQ(0, int(standard.Commit(true, nullptr)));
        }
        QXCustomMenu menu(file->GetMenuCatalog(), KNull);
        ASSERT_EQ(0, int(menu.Create(nullptr)));
        ASSERT_EQ(0, int(menu.SetName(U("Records"))));
        const unsigned char def[8] = {0, 0, 0, 1, 0, 0, 0, 0x2 | 0x8 | 0x10};
        menu.SetMemberData(KType, def, sizeof def);
        HBPosition node;
        ASSERT_TRUE(menu.SetupNodePos(node, menu.GetDataPosKey()));
        node.PutNodeIfMissing(KItems);
        node.Disassociate();
        menu.Release();
        CustomMenuItemList& list = menu.GetItemListObject();
        list.SetLoaded();
        ASSERT_TRUE(list.Reserve(short(items.size())));
        for (size_t i = 0; i < items.size(); ++i) {
            CustomMenuItem item;
            item.mFlags = 0x70 | (items[i].second ? uint32_t(CustomMenuItem::kTakesCommandOver) : 0u);
            item.mCommandID = items[i].first;
            item.mStep.SetStepID(0);
            *list.GetItemPtr(short(i)) = item;
            // A step with parts of its own keeps them in the menu's item list.
            if (const auto maker = stepMakers.find(items[i].first); maker != stepMakers.end())
                maker->second(*file, list, list.GetItemPtr(short(i))->mStep);
        }
        ASSERT_EQ(0, int(menu.Commit(true, nullptr)));
        QXCustomMenuSet set(file->GetMenuSetCatalog(), KNull);
        commit(set, "Custom");
        set.GetMenuListObject().push_back(new QXCustomMenu(file->GetMenuCatalog(), menu.GetKey()));
        ASSERT_EQ(0, int(set.Commit(true, nullptr)));
        HBSerialKey<5> key;
        key = set.GetKey();
        QXCustomMenuSetCatalog& sets = file->GetMenuSetCatalog();
        ASSERT_EQ(0, int(sets.Open()));
        sets.SetMemberData(KDefaults, key);
        ASSERT_EQ(0, int(sets.Commit(true, nullptr)));
    }
    std::vector<std::pair<int32_t, bool>> items;
    // The steps of the items taken over, by command, made in the menu's item list.
    std::map<int32_t, std::function<void(QXFileUser&, CustomMenuItemList&, ScriptStep&)>> stepMakers;

    // Stores another language as the file's locale (the file is closed): its formats are
    // then foreign to the device's.
    void SetLocale(const std::string& name, Locale::Type language) {
        StringSwapStream bytes;
        Locale(language).Write(bytes);
        const std::string record = bytes.str();
        HBFile storage(PathOf(name));
        ASSERT_TRUE(storage.Open(File::kReadWritePermission));
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(&storage));
        HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
        key.Concat(KStatus, KFormat);
        ASSERT_TRUE(root.Put(key, record.data(), uint32_t(record.size())));
        root.Disassociate();
        ASSERT_TRUE(storage.Close());
    }
};

// A row of the menu page on top: its title, its detail, how it ends and whether it is on.
struct Row {
    std::string title;
    std::string detail;
    std::string accessory;  // "disclosure", "check" or ""
    bool enabled = true;
    std::string control;    // "on", "off" for a switch, "segments" for the view style
};
using Page = std::vector<std::vector<Row>>;

std::string Quoted(const std::string& line) {
    const size_t open = line.find('"'), close = line.find('"', open + 1);
    return open == std::string::npos || close == std::string::npos ? "" : line.substr(open + 1, close - open - 1);
}
size_t Depth(const std::string& line) { return line.find_first_not_of(' ') / 2; }
bool Is(const std::string& line, const char* kind) {
    return line.compare(line.find_first_not_of(' '), std::string(kind).size() + 1, std::string(kind) + " ") == 0;
}

// The page on top of the menu stack (the last page the stack holds), with its section
// headers; empty when no menus are shown.
Page TopPage(const std::string& dump, std::vector<std::string>* headers = nullptr, std::string* title = nullptr) {
    std::istringstream in(dump);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    size_t stackDepth = std::string::npos, pageStart = std::string::npos;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (Is(lines[i], "Stack")) stackDepth = Depth(lines[i]);
        if (stackDepth != std::string::npos && Is(lines[i], "ScrolledWindow") && Depth(lines[i]) == stackDepth + 1)
            pageStart = i;
    }
    Page page;
    if (pageStart == std::string::npos) return page;
    if (title) {
        // The bar above the stack: the centre label.
        for (size_t i = pageStart; i-- > 0;)
            if (Is(lines[i], "CenterBox")) {
                for (size_t j = i + 1; j < lines.size() && Depth(lines[j]) > Depth(lines[i]); ++j)
                    if (Is(lines[j], "Label") && Depth(lines[j]) == Depth(lines[i]) + 1) *title = Quoted(lines[j]);
                break;
            }
    }
    const size_t base = Depth(lines[pageStart]);
    std::string header;
    for (size_t i = pageStart + 1; i < lines.size() && Depth(lines[i]) > base; ++i) {
        const std::string& line = lines[i];
        if (Is(line, "Label") && Depth(line) == base + 3) header = Quoted(line);
        if (Is(line, "ListBox")) {
            page.emplace_back();
            if (headers) headers->push_back(header);
            header.clear();
        }
        if (Is(line, "ListBoxRow")) {
            page.back().emplace_back();
            page.back().back().enabled = line.find("disabled") == std::string::npos;
        }
        if (page.empty() || page.back().empty()) continue;
        Row& row = page.back().back();
        if (Is(line, "Label") && !Quoted(line).empty()) {
            if (row.title.empty()) {
                row.title = Quoted(line);
                if (line.find("disabled") != std::string::npos) row.enabled = false;
            } else if (row.detail.empty()) {
                row.detail = Quoted(line);
            }
        }
        if (line.find("icon=go-next-symbolic") != std::string::npos) row.accessory = "disclosure";
        if (line.find("icon=object-select-symbolic") != std::string::npos) row.accessory = "check";
        if (Is(line, "Switch")) row.control = line.find(" on") != std::string::npos ? "on" : "off";
        if (Is(line, "Box") && line.find("linked") != std::string::npos) row.control = "segments";
        if (Is(line, "ToggleButton") && row.control.empty()) row.control = "segments";
    }
    return page;
}

std::vector<std::string> Titles(const Page& page) {
    std::vector<std::string> out;
    for (const auto& section : page)
        for (const Row& row : section) out.push_back(row.title + (row.enabled ? "" : " (off)"));
    return out;
}

class AppMenuProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        mFiles.Start();
        mRoot = mFiles.mFolder + "/program";
    }
    void TearDown() override {
        if (!mRoot.empty()) mFiles.Stop();
    }
    void Open(ClientProgram& program, const UserModelTest::FileSpec& spec, const std::string& name = "Menus.qx7") {
        mFiles.Make(name, spec);
        StartOnFile(program, mFiles.FullName(name));
        Settle(program);
    }
    static std::string WaitForAnswer(const ClientProgram& program, const std::string& question,
                                     const std::string& expected) {
        std::string now;
        for (int i = 0; i < 200; ++i) {
            now = program.Ask(question);
            if (now == expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Settle(program);
        return now;
    }
    // Waits until the view whose dump line has the text is laid out inside the window: a
    // view added to the window has no place before the window's next layout (its frame is
    // then its bare size about the origin), and a click meant for it lands on what lies
    // below. False after about 10 s.
    static bool WaitForLayout(const ClientProgram& program, const std::string& text) {
        for (int i = 0; i < 200; ++i) {
            double window[4], f[4];
            if (program.FrameOf("ApplicationWindow", window) && program.FrameOf(text, f) && f[2] > 0 && f[3] > 0 &&
                f[0] >= 0 && f[1] >= 0 && f[0] + f[2] <= window[2] && f[1] + f[3] <= window[3])
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Waits until the top page shows (the page is built after an engine call).
    static Page WaitForPage(const ClientProgram& program, const std::string& title) {
        Page page;
        for (int i = 0; i < 100; ++i) {
            std::string shown;
            page = TopPage(program.Ask("dump-tree"), nullptr, &shown);
            if (shown == title && !page.empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Settle(program);
        return page;
    }
    void KeepPicture(const ClientProgram& program, const std::string& name) {
        const std::string picture = mFiles.mFolder + "/" + name;
        ASSERT_EQ(program.Ask("snapshot " + picture), "ok");
        if (const char* keep = std::getenv("QX_KEEP_PICTURES"))
            std::filesystem::copy_file(picture, std::string(keep) + "/" + name,
                                       std::filesystem::copy_options::overwrite_existing);
    }
    Files mFiles;
    std::string mRoot;
};

TEST_F(AppMenuProgramTest, TheWindowsMenuShowsItsRowsAndTheirCommandsRun) {
    UserModelTest::FileSpec spec = Records(3);
    spec.layouts = {{"Main", 0}, {"Other", 0}};
    ClientProgram program(mRoot);
    Open(program, spec);
    ASSERT_TRUE(program.ClickOn("tag=124"));
    std::vector<std::string> headers;
    Page page = WaitForPage(program, "Menu");
    page = TopPage(program.Ask("dump-tree"), &headers);
    ASSERT_EQ(page.size(), 2u) << program.Ask("dump-tree");
    // The file's locale is the device's: seven window rows, no formats row.
    EXPECT_EQ(page[0].size(), 7u);
    EXPECT_EQ(page[1].size(), 2u);
    EXPECT_EQ(headers, (std::vector<std::string>{"Current Window", ""}));
    EXPECT_EQ(Titles(page), (std::vector<std::string>{"Layout", "View As", "Status Toolbar", "Refresh Window",
                                                      "Print", "Send", "Scripts", "Settings", "Help"}));
    EXPECT_EQ(page[0][0].detail, "Main");
    EXPECT_EQ(page[0][0].accessory, "disclosure");
    EXPECT_EQ(page[0][2].control, "on") << "the status area shows";
    EXPECT_EQ(page[0][4].accessory, "disclosure") << "the window's records can be printed";
    EXPECT_EQ(page[1][0].accessory, "disclosure");
    KeepPicture(program, "app-menu-window.png");
    EXPECT_EQ(program.Ask("state").find("modal=1") != std::string::npos, true) << program.Ask("state");

    // Escape takes the menus down.
    program.PressKey("Escape");
    Settle(program);
    EXPECT_TRUE(TopPage(program.Ask("dump-tree")).empty());
    EXPECT_NE(program.Ask("state").find("modal=0"), std::string::npos);

    // The layout row pushes the browser with the window's layout marked; a choice goes there.
    ASSERT_TRUE(program.ClickOn("tag=124"));
    WaitForPage(program, "Menu");
    ASSERT_TRUE(program.ClickOn("\"Layout\""));
    page = WaitForPage(program, "Layouts");
    ASSERT_EQ(page.size(), 1u) << program.Ask("dump-tree");
    ASSERT_EQ(page[0].size(), 2u);
    EXPECT_EQ(page[0][0].title, "Main");
    EXPECT_EQ(page[0][0].accessory, "check");
    EXPECT_EQ(page[0][1].accessory, "");
    KeepPicture(program, "app-menu-layouts.png");
    ASSERT_TRUE(program.ClickOn("\"Other\""));
    EXPECT_EQ(WaitForAnswer(program, "records layout", "layout=Other"), "layout=Other");
    EXPECT_TRUE(TopPage(program.Ask("dump-tree")).empty());

    // The view style's segments dispatch the view commands.
    ASSERT_TRUE(program.ClickOn("tag=124"));
    WaitForPage(program, "Menu");
    ASSERT_TRUE(program.ClickOn("\"List\""));
    EXPECT_EQ(WaitForAnswer(program, "records style", "style=1"), "style=1");
    EXPECT_TRUE(TopPage(program.Ask("dump-tree")).empty());

    // The status switch hides the window's status area and the menus stay.
    ASSERT_TRUE(program.ClickOn("tag=124"));
    WaitForPage(program, "Menu");
    ASSERT_TRUE(program.ClickOn("Switch"));
    EXPECT_EQ(WaitForAnswer(program, "records status", "status=0"), "status=0");
    page = TopPage(program.Ask("dump-tree"));
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page[0][2].control, "off");
    // The send menu, and back.
    ASSERT_TRUE(program.ClickOn("\"Send\""));
    page = WaitForPage(program, "Send");
    EXPECT_EQ(Titles(page).size(), 2u);
    ASSERT_TRUE(program.ClickOn("\"Back\""));
    page = WaitForPage(program, "Menu");
    EXPECT_EQ(page.size(), 2u);
    ASSERT_TRUE(program.ClickOn("\"Done\""));
    Settle(program);
    EXPECT_TRUE(TopPage(program.Ask("dump-tree")).empty());
    EXPECT_EQ(program.Stop(), 0);
}

// A file whose locale is not the device's gets an eighth window row, the device's formats,
// checked while the window uses them; choosing it switches the window to the file's own.
TEST_F(AppMenuProgramTest, AFileOfForeignFormatsOffersTheDevicesFormatsAsAnEighthRow) {
    UserModelTest::FileSpec spec = Records(3);
    spec.layouts = {{"Main", 0}, {"Other", 0}};
    mFiles.Make("Foreign.qx7", spec);
    mFiles.SetLocale("Foreign.qx7", Locale::kGerman);
    ASSERT_FALSE(HasFatalFailure());
    ClientProgram program(mRoot);
    StartOnFile(program, mFiles.FullName("Foreign.qx7"));
    Settle(program);
    // A file that asks which formats to use keeps its own.
    if (program.Ask("dump-tree").find("Which should it use?") != std::string::npos) {
        ASSERT_TRUE(program.PressButton("The File's"));
        Settle(program);
    }
    ASSERT_TRUE(program.ClickOn("tag=124"));
    WaitForPage(program, "Menu");
    std::vector<std::string> headers;
    Page page = TopPage(program.Ask("dump-tree"), &headers);
    ASSERT_EQ(page.size(), 2u) << program.Ask("dump-tree");
    EXPECT_EQ(page[0].size(), 8u);
    EXPECT_EQ(headers, (std::vector<std::string>{"Current Window", ""}));
    EXPECT_EQ(Titles(page), (std::vector<std::string>{"Layout", "View As", "Status Toolbar", "Refresh Window",
                                                      "Print", "Send", "Scripts", "Use System Formats",
                                                      "Settings", "Help"}));
    ASSERT_EQ(page[0].size(), 8u);
    EXPECT_EQ(page[0][7].accessory, "check") << "the device's formats are in use";
    KeepPicture(program, "app-menu-foreign-formats.png");
    {
        cairo_surface_t* image = cairo_image_surface_create_from_png((mFiles.mFolder + "/app-menu-foreign-formats.png").c_str());
        const char* source = std::getenv("QX_SOURCE_DIR");
        EXPECT_EQ(Platform::UI::CompareWithGolden(
                      image, std::string(source ? source : ".") +
                                 "/Mobile/QXClient-iPhone/Classes/Menus/tests/golden/app-menu-foreign-formats.png"),
                  "");
        cairo_surface_destroy(image);
    }
    ASSERT_TRUE(program.ClickOn("\"" + page[0][7].title + "\""));
    Settle(program);
    EXPECT_TRUE(TopPage(program.Ask("dump-tree")).empty()) << "the row takes the menus down";
    ASSERT_TRUE(program.ClickOn("tag=124"));
    page = WaitForPage(program, "Menu");
    ASSERT_EQ(page.size(), 2u);
    ASSERT_EQ(page[0].size(), 8u);
    EXPECT_EQ(page[0][7].accessory, "") << "the file's formats are in use";
    program.PressKey("Escape");
    Settle(program);
    EXPECT_EQ(program.Stop(), 0);
}

TEST_F(AppMenuProgramTest, SettingsFromTheHomeScreenShowNineRowsAndKeepTheUserName) {
    ClientProgram program(mRoot);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLog("home presented"));
    Settle(program);
    ASSERT_TRUE(program.ClickOn("\"Settings\""));
    std::vector<std::string> headers;
    Page page = WaitForPage(program, "Settings");
    page = TopPage(program.Ask("dump-tree"), &headers);
    ASSERT_EQ(page.size(), 2u) << program.Ask("dump-tree");
    EXPECT_EQ(Titles(page), (std::vector<std::string>{"User Name", "Status Bar", "Auto-Correction", "Restore Login",
                                                      "Version", "Build Date", "Available Storage", "Bytes Received",
                                                      "Bytes Sent"}));
    EXPECT_EQ(headers, (std::vector<std::string>{"", "About"}));
    EXPECT_EQ(page[0][1].control, "on") << "the status bar is not hidden";
    EXPECT_EQ(page[0][2].control, "on") << "auto-correction is on by default";
    EXPECT_EQ(page[0][3].control, "off");
    EXPECT_EQ(page[1][0].detail, "1.2.2");
    EXPECT_NE(page[1][1].detail, "");
    EXPECT_EQ(page[1][3].detail.back(), 'B') << page[1][3].detail;
    const std::string name = page[0][0].detail;

    // Cancelled: Back leaves the name.
    ASSERT_TRUE(program.ClickOn("\"User Name\""));
    WaitForPage(program, "User Name");
    const std::string window = program.Window();
    RunCommand({"xdotool", "windowfocus", "--sync", window});
    RunCommand({"xdotool", "key", "ctrl+a", "BackSpace"});
    RunCommand({"xdotool", "type", "--delay", "20", "Nobody"});
    ASSERT_TRUE(program.ClickOn("\"Back\""));
    page = WaitForPage(program, "Settings");
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page[0][0].detail, name);

    // Set: Return stores it and the row shows it.
    ASSERT_TRUE(program.ClickOn("\"User Name\""));
    WaitForPage(program, "User Name");
    RunCommand({"xdotool", "windowfocus", "--sync", window});
    RunCommand({"xdotool", "key", "ctrl+a", "BackSpace"});
    RunCommand({"xdotool", "type", "--delay", "20", "Field Worker"});
    RunCommand({"xdotool", "key", "Return"});
    page = WaitForPage(program, "Settings");
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page[0][0].detail, "Field Worker");
    KeepPicture(program, "app-menu-settings.png");
    ASSERT_TRUE(program.ClickOn("\"Done\""));
    Settle(program);
    EXPECT_TRUE(TopPage(program.Ask("dump-tree")).empty());
    EXPECT_EQ(program.Stop(), 0);

    // The name is kept for the next start.
    ClientProgram again(mRoot);
    ASSERT_TRUE(again.Start());
    ASSERT_TRUE(again.WaitForLog("home presented"));
    Settle(again);
    ASSERT_TRUE(again.ClickOn("\"Settings\""));
    page = WaitForPage(again, "Settings");
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page[0][0].detail, "Field Worker");
    EXPECT_EQ(again.Stop(), 0);
}

TEST_F(AppMenuProgramTest, TheLayoutButtonBrowsesTheFilesLayoutsAndTakesTheWindowToOne) {
    UserModelTest::FileSpec spec = Records(2);
    spec.layouts = {{"Main", 0}, {"Other", 0}};
    ClientProgram program(mRoot);
    Open(program, spec, "Layouts.qx7");
    // The window's own layout is marked; Done closes the browser.
    ASSERT_TRUE(program.ClickOn("tag=110"));
    Page page = WaitForPage(program, "Layouts");
    ASSERT_EQ(page.size(), 1u) << program.Ask("dump-tree");
    ASSERT_EQ(Titles(page), (std::vector<std::string>{"Main", "Other"}));
    EXPECT_EQ(page[0][0].accessory, "check");
    EXPECT_EQ(page[0][1].accessory, "");
    ASSERT_TRUE(program.ClickOn("\"Done\""));
    Settle(program);
    EXPECT_TRUE(TopPage(program.Ask("dump-tree")).empty());
    EXPECT_EQ(program.Ask("records layout"), "layout=Main");
    // A choice closes the browser and takes the window to the layout.
    ASSERT_TRUE(program.ClickOn("tag=110"));
    WaitForPage(program, "Layouts");
    ASSERT_TRUE(program.ClickOn("\"Other\""));
    EXPECT_EQ(WaitForAnswer(program, "records layout", "layout=Other"), "layout=Other");
    EXPECT_TRUE(TopPage(program.Ask("dump-tree")).empty());
    ASSERT_TRUE(program.ClickOn("tag=110"));
    page = WaitForPage(program, "Layouts");
    ASSERT_EQ(page.size(), 1u);
    ASSERT_EQ(page[0].size(), 2u);
    EXPECT_EQ(page[0][0].accessory, "");
    EXPECT_EQ(page[0][1].accessory, "check");
    // The window's own layout chosen again changes nothing.
    ASSERT_TRUE(program.ClickOn("\"Other\""));
    Settle(program);
    EXPECT_TRUE(TopPage(program.Ask("dump-tree")).empty());
    EXPECT_EQ(program.Ask("records layout"), "layout=Other");
    EXPECT_EQ(program.Stop(), 0);
}

// The frame of the page on top of the menu stack (its scrolled view) in the window.
bool PageFrame(const std::string& dump, double frame[4]) {
    std::istringstream in(dump);
    size_t stackDepth = std::string::npos;
    bool found = false;
    for (std::string line; std::getline(in, line);) {
        if (Is(line, "Stack")) stackDepth = Depth(line);
        if (stackDepth == std::string::npos || !Is(line, "ScrolledWindow") || Depth(line) != stackDepth + 1) continue;
        const size_t open = line.rfind('(');
        found = open != std::string::npos &&
                std::sscanf(line.c_str() + open, "(%lf,%lf,%lf,%lf)", &frame[0], &frame[1], &frame[2], &frame[3]) == 4;
    }
    return found;
}

// A browser of many layouts driven by the keyboard alone: each case moves the cursor with its
// keys, the page then shows the row reached whole (its built height, where rows with wrapped
// titles were built above it meanwhile), the row stays put, and Return takes the window to it.
TEST_F(AppMenuProgramTest, TheKeyboardsCursorScrollsTheBrowserToTheRowItReaches) {
    UserModelTest::FileSpec spec;
    spec.autoLogin = true;
    spec.records = {1};
    spec.layouts = {{"Main", 0}};
    std::vector<std::string> names = {"Main"};
    for (int i = 2; i <= 90; ++i) {
        char name[96];
        // Every third title takes two lines in the page's width.
        std::snprintf(name, sizeof name, i % 3 ? "Layout %02d" : "Layout %02d with a title long enough for two lines", i);
        spec.layouts.push_back({name, 0});
        names.push_back(name);
    }
    ClientProgram program(mRoot);
    Open(program, spec, "Long.qx7");
    struct Case {
        const char* keys;
        size_t row;  // the row the cursor reaches
    };
    const std::string down40 = [] {
        std::string keys;
        for (int i = 0; i < 40; ++i) keys += " Down";
        return keys;
    }();
    const Case cases[] = {{down40.c_str(), 40}, {"End", 89}, {"End Up Up Up", 86}, {"End Home", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        ASSERT_TRUE(program.ClickOn("tag=110"));
        ASSERT_EQ(WaitForPage(program, "Layouts").size(), 1u) << program.Ask("dump-tree");
        ASSERT_TRUE(WaitForLayout(program, "\"Done\""));
        // From Done (the focus when the page comes) into the list, to its first row, then the
        // case's keys.
        ClientProgram::KeysOn(program.Window(), "Tab Tab Home");
        Settle(program);
        ClientProgram::KeysOn(program.Window(), c.keys);
        Settle(program);
        const std::string want = "\"" + names[c.row] + "\"";
        double page[4], row[4], again[4];
        std::string dump = program.Ask("dump-tree");
        ASSERT_TRUE(PageFrame(dump, page)) << dump;
        ASSERT_TRUE(program.FrameOf(want, row)) << dump;
        EXPECT_GE(row[1], page[1]) << dump;
        EXPECT_LE(row[1] + row[3], page[1] + page[3]) << dump;
        // Nothing built after the keys moves it.
        Settle(program);
        ASSERT_TRUE(program.FrameOf(want, again));
        EXPECT_EQ(again[1], row[1]);
        ClientProgram::KeysOn(program.Window(), "Return");
        const std::string layout = "layout=" + names[c.row];
        EXPECT_EQ(WaitForAnswer(program, "records layout", layout), layout);
        if (!TopPage(program.Ask("dump-tree")).empty()) {
            ASSERT_TRUE(program.ClickOn("\"Done\""));
            Settle(program);
        }
    }
    EXPECT_EQ(program.Stop(), 0);
}

// The rows of the shown toolbar balloon: titles, " (off)" when faint, " ✓" when checked.
std::vector<std::string> BalloonTitles(const std::string& dump) {
    std::vector<std::string> titles;
    std::istringstream in(dump);
    size_t depth = std::string::npos;
    bool inRow = false;
    for (std::string line; std::getline(in, line);) {
        const size_t indent = line.find_first_not_of(' ');
        if (line.find("Overlay tag=125") == indent) {
            depth = indent;
            continue;
        }
        if (depth == std::string::npos) continue;
        if (indent <= depth) break;
        if (Is(line, "Button")) {
            titles.emplace_back(line.find("alpha=0.35") != std::string::npos ? " (off)" : "");
            inRow = true;
        } else if (inRow && Is(line, "Label")) {
            titles.back() = Quoted(line) + titles.back();
            inRow = false;
        }
        if (line.find("icon=object-select-symbolic") != std::string::npos && !titles.empty()) titles.back() += " ✓";
    }
    return titles;
}

TEST_F(AppMenuProgramTest, FindFromTheFoundSetMenuLeavesOneRequestAndTheMatchMenuMarksItsChoice) {
    UserModelTest::FileSpec spec = Records(4);
    ClientProgram program(mRoot);
    Open(program, spec);
    ASSERT_TRUE(program.ClickOn("tag=114"));
    Settle(program);
    EXPECT_EQ(BalloonTitles(program.Ask("dump-tree")),
              (std::vector<std::string>{"Show All Records (off)", "Show Omitted Only", "Omit Record", "Sort Records",
                                        "Quick Find", "Find"}))
        << program.Ask("dump-tree");
    EXPECT_NE(program.Ask("state").find("modal=1"), std::string::npos);
    // The same button again only takes its balloon down; once more brings it back.
    ASSERT_TRUE(program.ClickOn("tag=114"));
    Settle(program);
    for (int i = 0; i < 40 && !BalloonTitles(program.Ask("dump-tree")).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the fade
    EXPECT_TRUE(BalloonTitles(program.Ask("dump-tree")).empty());
    EXPECT_NE(program.Ask("state").find("modal=0"), std::string::npos);
    ASSERT_TRUE(program.ClickOn("tag=114"));
    Settle(program);
    EXPECT_EQ(BalloonTitles(program.Ask("dump-tree")).size(), 6u);
    // Another button: the first balloon goes, the second comes.
    ASSERT_TRUE(program.ClickOn("tag=117"));
    Settle(program);
    std::vector<std::string> titles = BalloonTitles(program.Ask("dump-tree"));
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles[0], "New Record");
    EXPECT_NE(program.Ask("state").find("modal=1"), std::string::npos) << "one menu up at a time";
    // A press beside it takes it down.
    const std::string window = program.Window();
    RunCommand({"xdotool", "mousemove", "--window", window, "160", "60", "click", "1"});
    RunCommand({"xdotool", "mousemove", "1010", "760"});
    Settle(program);
    EXPECT_TRUE(BalloonTitles(program.Ask("dump-tree")).empty());
    EXPECT_NE(program.Ask("state").find("modal=0"), std::string::npos);

    // Find from the found-set menu: find mode with one request.
    ASSERT_TRUE(program.ClickOn("tag=114"));
    Settle(program);
    ASSERT_TRUE(program.ClickOn("\"Find\""));
    EXPECT_EQ(WaitForAnswer(program, "records", "row=1 count=1"), "row=1 count=1");
    const std::string dump = program.Ask("dump-tree");
    EXPECT_NE(dump.find("tag=116"), std::string::npos) << "the find mode's toolbar";
    // The request matches: its menu marks Match; Omit makes it an omit request.
    ASSERT_TRUE(program.ClickOn("tag=112"));
    Settle(program);
    EXPECT_EQ(BalloonTitles(program.Ask("dump-tree")), (std::vector<std::string>{"Match ✓", "Omit"}));
    KeepPicture(program, "balloon-match-in-window.png");
    ASSERT_TRUE(program.ClickOn("\"Omit\""));
    Settle(program);
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(program.ClickOn("tag=112"));
        Settle(program);
        titles = BalloonTitles(program.Ask("dump-tree"));
        if (titles == std::vector<std::string>{"Match", "Omit ✓"}) break;
        ASSERT_TRUE(program.ClickOn("tag=112"));
        Settle(program);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Match", "Omit ✓"}));
    EXPECT_EQ(program.Ask("records"), "row=1 count=1") << "still the one request";
    EXPECT_EQ(program.Stop(), 0);
}

// A menu's rows come from the engine thread; pressed again before they came, the first
// menu is given up: one menu shows, counted once as modal, and after it nothing stays
// modal. A balloon asked for before the window menu never shows over it.
TEST_F(AppMenuProgramTest, PressesBeforeTheRowsCameLeaveOneMenuAndNothingModalAfterIt) {
    UserModelTest::FileSpec spec = Records(3);
    ClientProgram program(mRoot);
    Open(program, spec);
    struct Case {
        const char* what;
        const char* firstPress;
    };
    for (const Case& c : {Case{"the menu button twice", "tag=124"}, Case{"a balloon, then the menu", "tag=114"}}) {
        SCOPED_TRACE(c.what);
        // The engine thread is held, so the first press's rows wait.
        ASSERT_EQ(program.Ask("busy 1500"), "ok");
        ASSERT_TRUE(program.ClickOn(c.firstPress));
        ASSERT_TRUE(program.ClickOn("tag=124"));
        Page page = WaitForPage(program, "Menu");
        ASSERT_EQ(page.size(), 2u) << program.Ask("dump-tree");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Settle(program);
        EXPECT_TRUE(BalloonTitles(program.Ask("dump-tree")).empty());
        EXPECT_NE(program.Ask("state").find("modal=1\n"), std::string::npos) << program.Ask("state");
        program.PressKey("Escape");
        Settle(program);
        EXPECT_TRUE(TopPage(program.Ask("dump-tree")).empty());
        EXPECT_NE(program.Ask("state").find("modal=0\n"), std::string::npos) << program.Ask("state");
    }
    EXPECT_EQ(program.Stop(), 0);
}

#if defined(__SANITIZE_THREAD__)
#define QX_MENU_STRESS_THREADS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QX_MENU_STRESS_THREADS 1
#endif
#endif

// The window menu and the toolbar's balloon menus opened and taken down again and again
// while a script of 10,000 steps moves the window between records: each gathers its rows
// on the engine thread between the script's steps and is built from that copy on the main
// thread. While a script runs the activity shield takes the pointer's presses, so the
// buttons are pressed from code. Most menus are taken down before their rows come; every
// tenth is waited for. Under the thread checker 500 openings (a race ends the program with
// its report, and so a non-zero status); elsewhere a few.
TEST_F(AppMenuProgramTest, MenusOpenedAgainAndAgainWhileAScriptRuns) {
#ifdef QX_MENU_STRESS_THREADS
    constexpr int kOpenings = 500;
#else
    constexpr int kOpenings = 40;
#endif
    mFiles.Make("Busy.qx7", Records(5));
    std::vector<ProgramFiles::Step> steps;
    for (int i = 0; i < 10000; ++i) steps.push_back({16, uint16_t(i % 2 ? 2 : 1)});  // first, last, ...
    mFiles.AddScript("Busy.qx7", "Back And Forth", steps);
    ASSERT_FALSE(HasFatalFailure());
    ClientProgram program(mRoot);
    StartOnFile(program, mFiles.FullName("Busy.qx7"));
    Settle(program);
    auto modal = [&program](int count) {
        const std::string want = "modal=" + std::to_string(count) + "\n";
        for (int i = 0; i < 500; ++i) {
            if (program.Ask("state").find(want) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    // Read on the main thread (the engine thread answers only between the script's slices).
    auto busy = [&program] { return program.Value("busy") == "1"; };
    int runs = 0, whileRunning = 0, shown = 0;
    for (int i = 0; i < kOpenings; ++i) {
        if (!busy()) {
            // Performed from the engine thread: it runs once it has started.
            ASSERT_EQ(program.Ask("perform Back And Forth"), "ok");
            ++runs;
            for (int t = 0; t < 1000 && !busy(); ++t) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const bool menu = i % 2 == 0;
        ASSERT_EQ(program.Ask(std::string("press ") + (menu ? "124" : i % 4 == 1 ? "114" : "117")), "ok") << i;
        if (i % 10 == 0 || i % 10 == 5) {
            // The rows come once the engine thread is between two of the script's steps.
            bool up = false;
            for (int t = 0; t < 200 && !up; ++t) {
                const std::string dump = program.Ask("dump-tree");
                up = menu ? !TopPage(dump).empty() : !BalloonTitles(dump).empty();
                if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            EXPECT_TRUE(up) << (menu ? "the window menu" : "a balloon") << ", opening " << i;
            if (up) ++shown;
        }
        if (busy()) ++whileRunning;
        ASSERT_EQ(program.Ask("dismiss-menus"), "ok");
        ASSERT_TRUE(modal(0)) << "taken down, opening " << i << "\n" << program.Ask("state");
    }
    EXPECT_GE(whileRunning, kOpenings / 2) << runs << " runs";
    fprintf(stderr, "%d of %d openings while a script ran, %d runs\n", whileRunning, kOpenings, runs);
    EXPECT_EQ(shown, kOpenings / 5);
    for (int i = 0; i < 1200 && busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(busy());
    Settle(program);
    // Nothing left up, nothing counted as modal.
    const std::string dump = program.Ask("dump-tree");
    EXPECT_TRUE(TopPage(dump).empty());
    EXPECT_TRUE(BalloonTitles(dump).empty());
    EXPECT_NE(program.Ask("state").find("modal=0\n"), std::string::npos);
    EXPECT_EQ(program.Ask("script"), "running=0\npending=0\npaused=0\nerror=0\n");
    EXPECT_EQ(program.Stop(), 0);
}

// The menu button pressed twice while the engine thread is held: the menus first asked are
// taken down before their page comes, so one menu comes up, and once it closes nothing
// modal is left behind.
TEST_F(AppMenuProgramTest, MenusAskedAgainBeforeTheirPageComesLeaveNothingBehind) {
    UserModelTest::FileSpec spec = Records(2);
    ClientProgram program(mRoot);
    Open(program, spec);
    ASSERT_EQ(program.Ask("busy 6000"), "ok");
    ASSERT_TRUE(program.ClickOn("tag=124"));
    ASSERT_TRUE(program.WaitForLog("menus asked 0")) << program.Ask("log");
    ASSERT_TRUE(program.ClickOn("tag=124"));
    auto count = [&program](const std::string& line) {
        const std::string log = "\n" + program.Ask("log");
        int n = 0;
        for (size_t at = log.find("\n" + line + "\n"); at != std::string::npos; at = log.find("\n" + line + "\n", at + 1))
            ++n;
        return n;
    };
    for (int i = 0; i < 100 && count("menus asked 0") < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(count("menus asked 0"), 2) << program.Ask("log");
    EXPECT_FALSE(program.HasLog("menus shown 0")) << "the engine thread was still held";
    Page page;
    std::string title;
    for (int i = 0; i < 300 && (title != "Menu" || page.empty()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        page = TopPage(program.Ask("dump-tree"), nullptr, &title);
    }
    ASSERT_EQ(title, "Menu");
    Settle(program);
    EXPECT_EQ(count("menus shown 0"), 1) << program.Ask("log");
    EXPECT_NE(program.Ask("state").find("modal=1\n"), std::string::npos) << program.Ask("state");
    program.PressKey("Escape");
    Settle(program);
    EXPECT_TRUE(TopPage(program.Ask("dump-tree")).empty());
    EXPECT_NE(program.Ask("state").find("modal=0\n"), std::string::npos) << program.Ask("state");
    // The menus come up again at once.
    ASSERT_TRUE(program.ClickOn("tag=124"));
    page = WaitForPage(program, "Menu");
    EXPECT_EQ(page.size(), 2u) << program.Ask("dump-tree");
    EXPECT_EQ(program.Stop(), 0);
}

// The settings step shows the settings menu from the engine thread, which waits for it:
// the step ends only once the menu has gone.
TEST_F(AppMenuProgramTest, TheSettingsStepWaitsUntilTheMenuHasGone) {
    UserModelTest::FileSpec spec = Records(1);
    ClientProgram program(mRoot);
    Open(program, spec);
    std::string id;
    {
        std::istringstream in(program.Ask("window"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("id=", 0) == 0) id = line.substr(3);
    }
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(program.Ask("step 105 " + id), "ok");
    Page page;
    std::string title;
    for (int i = 0; i < 200 && (title != "Settings" || page.empty()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        page = TopPage(program.Ask("dump-tree"), nullptr, &title);
    }
    ASSERT_EQ(title, "Settings");
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(Titles(page).size(), 9u);
    // While the menu is up the engine thread waits in the step: the menu and the wait each
    // count as modal.
    EXPECT_NE(program.Ask("state").find("modal=2"), std::string::npos) << program.Ask("state");
    // Nothing settles while the step waits (the engine thread answers no wait-idle until
    // the menu has gone), and the page can be in the window before its first layout.
    ASSERT_TRUE(WaitForLayout(program, "\"Done\"")) << program.Ask("dump-tree");
    ASSERT_TRUE(program.ClickOn("\"Done\""));
    Settle(program);
    EXPECT_TRUE(TopPage(program.Ask("dump-tree")).empty());
    EXPECT_NE(program.Ask("state").find("modal=0"), std::string::npos);
    EXPECT_NE(program.Ask("script").find("running=0"), std::string::npos) << program.Ask("script");
    EXPECT_EQ(program.Stop(), 0);
}

// A custom menu set withholds most of the window menu's commands and takes the status
// area over: the withheld rows are off, and turning the status switch closes the menus and
// sends the set's command, leaving the status area as it was.
TEST_F(AppMenuProgramTest, ACustomMenuSetWithholdsRowsAndTakesTheStatusSwitchOver) {
    mFiles.Make("Custom.qx7", Records(2));
    mFiles.InstallMenuSet("Custom.qx7", {{0xC015, true}, {0xDA06, false}, {0xE146, false}, {0xC001, false}});
    ClientProgram program(mRoot);
    StartOnFile(program, mFiles.FullName("Custom.qx7"));
    Settle(program);
    ASSERT_TRUE(program.ClickOn("tag=124"));
    Page page = WaitForPage(program, "Menu");
    ASSERT_EQ(page.size(), 2u) << program.Ask("dump-tree");
    EXPECT_EQ(Titles(page), (std::vector<std::string>{"Layout", "View As", "Status Toolbar", "Refresh Window (off)",
                                                      "Print (off)", "Send", "Scripts (off)", "Settings", "Help"}));
    EXPECT_EQ(page[0][2].control, "on");
    ASSERT_TRUE(program.ClickOn("Switch"));
    Settle(program);
    EXPECT_TRUE(TopPage(program.Ask("dump-tree")).empty()) << "the menus close";
    Settle(program);
    EXPECT_EQ(program.Ask("records status"), "status=1") << "the switch's own state is not applied";
    EXPECT_EQ(program.Stop(), 0);
}

// The refresh row taken over by a step with parts of its own (Set Field with its
// calculation, kept in the menu's item list) runs that step, anew each time it is pressed:
// pressed twice, the field grows twice. The set's commit command saves the record.
TEST_F(AppMenuProgramTest, AnOverriddenRowRunsItsStepEachTimeItIsPressed) {
    const UserModelTest::MadeFile made = mFiles.Make("Twice.qx7", Records(1));
    mFiles.NameTextField("Twice.qx7", "Words");
    ASSERT_FALSE(HasFatalFailure());
    UniversalPath strings;
    strings.SetCommandLineFormat(GetUnistringValue(QX_STRS_FILE));
    ASSERT_TRUE(DBResource::OpenResource(strings));
    DBCalcScan::UnSetup();
    DBCalcScan::Setup();
    const HBSerialKey<5> occurrence = made.occurrences[0];
    mFiles.stepMakers[0xC3EB] = [occurrence](QXFileUser&, CustomMenuItemList& list, ScriptStep& step) {
        step.SetStepID(76);
        step.SetFieldSpec(list, DBFieldSpec(occurrence, UserModelTest::kTextField, 1), 0);
        ASSERT_EQ(int(step.SetCalculation(list, occurrence, Text(CalcFormulaGen::FromUtf8("Words & \"x\"")), kDBText, 0)), 0);
    };
    mFiles.InstallMenuSet("Twice.qx7", {{0xC3EB, true}, {0xDA0A, false}, {0xDA06, false}});
    DBCalcScan::UnSetup();
    DBResource::CloseResource();
    ASSERT_FALSE(HasFatalFailure());

    ClientProgram program(mRoot);
    StartOnFile(program, mFiles.FullName("Twice.qx7"));
    Settle(program);
    for (int press = 0; press < 2; ++press) {
        SCOPED_TRACE("press " + std::to_string(press));
        ASSERT_TRUE(program.ClickOn("tag=124"));
        Page page = WaitForPage(program, "Menu");
        ASSERT_EQ(page.size(), 2u) << program.Ask("dump-tree");
        ASSERT_GE(page[0].size(), 4u);
        const Row refresh = page[0][3];
        ASSERT_TRUE(refresh.enabled);
        ASSERT_TRUE(WaitForLayout(program, "\"" + refresh.title + "\""));
        ASSERT_TRUE(program.ClickOn("\"" + refresh.title + "\""));
        Settle(program);
        EXPECT_TRUE(TopPage(program.Ask("dump-tree")).empty()) << "the menus close";
        std::string state;
        for (int i = 0; i < 200; ++i) {
            state = program.Ask("script");
            if (state.find("running=0\npending=0") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_NE(state.find("running=0\npending=0"), std::string::npos) << state;
        EXPECT_NE(state.find("error=0"), std::string::npos) << state;
        Settle(program);
    }
    ASSERT_EQ(program.Ask("command " + std::to_string(0xDA0A)), "ok");
    Settle(program);
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(mFiles.ReadInFreshSession("Twice.qx7", 1), "xx");
}

// The print row taken over by a custom menu's step (Set Field): the window's menu shows it
// on, without the disclosure of the print options (a step performs in their place), beside
// the rows the set withholds; pressing it closes the menus and runs the step.
TEST_F(AppMenuProgramTest, APrintRowTakenOverRunsTheCustomMenusStep) {
    const UserModelTest::MadeFile made = mFiles.Make("Taken.qx7", Records(1));
    mFiles.NameTextField("Taken.qx7", "Words");
    ASSERT_FALSE(HasFatalFailure());
    UniversalPath strings;
    strings.SetCommandLineFormat(GetUnistringValue(QX_STRS_FILE));
    ASSERT_TRUE(DBResource::OpenResource(strings));
    DBCalcScan::UnSetup();
    DBCalcScan::Setup();
    const HBSerialKey<5> occurrence = made.occurrences[0];
    mFiles.stepMakers[0xE107] = [occurrence](QXFileUser&, CustomMenuItemList& list, ScriptStep& step) {
        step.SetStepID(76);
        step.SetFieldSpec(list, DBFieldSpec(occurrence, UserModelTest::kTextField, 1), 0);
        ASSERT_EQ(int(step.SetCalculation(list, occurrence, Text(CalcFormulaGen::FromUtf8("Words & \"p\"")), kDBText, 0)), 0);
    };
    mFiles.InstallMenuSet("Taken.qx7", {{0xE107, true}, {0xDA0A, false}, {0xDA06, false}, {0xC001, false}});
    DBCalcScan::UnSetup();
    DBResource::CloseResource();
    ASSERT_FALSE(HasFatalFailure());

    ClientProgram program(mRoot);
    StartOnFile(program, mFiles.FullName("Taken.qx7"));
    Settle(program);
    ASSERT_TRUE(program.ClickOn("tag=124"));
    Page page = WaitForPage(program, "Menu");
    // The page as a table: title (off when disabled), accessory, control.
    auto table = [](const Page& shown) {
        std::string out;
        for (const auto& section : shown) {
            out += "--\n";
            for (const Row& row : section)
                out += row.title + (row.enabled ? "" : " (off)") + " | " + row.accessory + " | " + row.control + "\n";
        }
        return out;
    };
    EXPECT_EQ(table(page),
              "--\n"
              "Layout | disclosure | \n"
              "View As |  | segments\n"
              "Status Toolbar |  | on\n"
              "Refresh Window (off) |  | \n"
              "Print |  | \n"
              "Send | disclosure | \n"
              "Scripts (off) |  | \n"
              "--\n"
              "Settings | disclosure | \n"
              "Help (off) |  | \n")
        << program.Ask("dump-tree");
    ASSERT_TRUE(WaitForLayout(program, "\"Print\""));
    ASSERT_TRUE(program.ClickOn("\"Print\""));
    Settle(program);
    EXPECT_TRUE(TopPage(program.Ask("dump-tree")).empty()) << "the menus close, no print options come";
    std::string state;
    for (int i = 0; i < 200; ++i) {
        state = program.Ask("script");
        if (state.find("running=0\npending=0") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(state.find("running=0\npending=0"), std::string::npos) << state;
    EXPECT_NE(state.find("error=0"), std::string::npos) << state;
    Settle(program);
    EXPECT_NE(program.Ask("state").find("modal=0"), std::string::npos) << program.Ask("state");
    ASSERT_EQ(program.Ask("command " + std::to_string(0xDA0A)), "ok");
    Settle(program);
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(mFiles.ReadInFreshSession("Taken.qx7", 1), "p");
}

}  // namespace
}  // namespace Quarn::ClientTest
