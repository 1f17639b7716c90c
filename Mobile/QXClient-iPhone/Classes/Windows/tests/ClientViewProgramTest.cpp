// The window on screen in the real program: a file made with the engine opened through the
// control socket, its bars found in the program's view dump, records moved by xdotool
// clicks and drags, and the window's record read back on the engine thread.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <array>
#include <optional>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXUserModel/Windows/DeveloperSettings.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/SCSUCompress.h"

namespace Quarn::ClientTest {
namespace {

struct Files : UserModelTest::UserModelFiles {
    void TestBody() override {}
    void Start() { SetUp(); }
    void Stop() { TearDown(); }
    using UserModelFiles::FullName;
    using UserModelFiles::Make;
    using UserModelFiles::mFolder;
    using UserModelFiles::ReadInFreshSession;

    // Gives records 1, 2, ... the texts and puts the text field on the file's first layout,
    // in a session of its own that lets the file go at the end.
    void FillTexts(const std::string& name, const UserModelTest::MadeFile& made, const std::vector<std::string>& texts) {
        using namespace UserModelTest;
        TestSession writer(Login());
        RefCountedObjPtr<DBFileUser> out;
        ASSERT_EQ(int(writer.OpenFileUser(out, PathOf(name), nullptr, DBAuthenticationInfo(), 0)), 0);
        auto* file = dynamic_cast<QXFileUser*>(out.Get());
        ASSERT_NE(file, nullptr);
        {
            DBTransaction transaction;
            DBField field(*file, kTable, kTextField);
            for (size_t i = 0; i < texts.size(); ++i) {
                DBRecordCursor cursor(*file, kTable, HBSerialKey<9>(i + 1));
                DBData value;
                ASSERT_EQ(int(value.SetAsText(texts[i], file->GetLocale(), kDBText)), 0);
                ASSERT_EQ(int(cursor.PutData(transaction, value, DBFieldSpec(kTable, kTextField, 1), field, nullptr,
                                             true)),
                          0);
            }
            ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
        }
        QXLayout layout(file->GetLayoutCatalog(), made.layouts[0]);
        ASSERT_EQ(int(layout.Open()), 0);
        ASSERT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(300))));
        LayoutObjectListIter list = layout.GetObjectList(true);
        LayoutObject object(LayoutObject::kField);
        object.mBoundsRect = CoordRect(Coord(10), Coord(10), Coord(210), Coord(30));
        object.SetFieldSpec(DBFieldSpec(made.occurrences[0], kTextField, 1));
        object.SetNumOfReps(1);
        ASSERT_EQ(list.GetList()->Add(object, nullptr), 0);
        ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
    }
    // A file of the records whose first layout shows them as a list under a header of 40
    // points, in bodies of 30, above a footer of 30.
    void MakeList(const std::string& name, int records) {
        using namespace UserModelTest;
        FileSpec spec;
        spec.autoLogin = true;
        for (uint64_t id = 1; id <= uint64_t(records); ++id) spec.records.push_back(id);
        spec.layoutFlags = {0x00F30020u | 0x200u};  // the default flags, a list by default
        const MadeFile made = Make(name, spec);
        TestSession writer(Login());
        RefCountedObjPtr<DBFileUser> out;
        ASSERT_EQ(int(writer.OpenFileUser(out, PathOf(name), nullptr, DBAuthenticationInfo(), 0)), 0);
        auto* file = dynamic_cast<QXFileUser*>(out.Get());
        ASSERT_NE(file, nullptr);
        QXLayout layout(file->GetLayoutCatalog(), made.layouts[0]);
        ASSERT_EQ(int(layout.Open()), 0);
        LayoutPartList& parts = *layout.GetPartList().GetList();
        for (short i = short(parts.GetPartCount() - 1); i >= 0; --i) parts.RemovePart(i);
        for (const auto& [type, height] : {std::pair{LayoutPart::kHeader, 40}, std::pair{LayoutPart::kBody, 30},
                                           std::pair{LayoutPart::kFooter, 30}})
            ASSERT_TRUE(parts.AddPart(LayoutPart(type, Coord(height))));
        ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
    }
    // Stores developer settings that turn kiosk mode on under the file's status node, with
    // the integrity value they are trusted by.
    void SetKioskMode(const std::string& name) {
        QXDevToolNode node(nullptr);
        node.mVersion = 150;
        node.mOptions = QXDevToolNode::kKioskMode;
        const uint32_t checksum = node.ComputeValidChecksum();
        ASSERT_NE(checksum, 0u);
        StringSwapStream out;
        out.PutSwapped(node.mVersion);
        out.PutSwapped(checksum);
        const unistring first = SecureFile::U("Kiosk"), second = SecureFile::U("");
        SCSUCompressFromUnistring firstText(first);
        out.Put(firstText);
        for (uint32_t word : {node.mOptions, node.mExtraA, node.mExtraB, uint32_t(node.mSwitch)}) out.PutSwapped(word);
        for (const HBKey<6>* key : {&node.mKeyA, &node.mKeyB}) out.PutBytes(key->Bytes(), 6);
        SCSUCompressFromUnistring secondText(second);
        out.Put(secondText);
        const std::string bytes = out.str();
        HBFile storage(PathOf(name));
        ASSERT_TRUE(storage.Open(File::kReadWritePermission));
        {
            HBCharOStream stream(&storage, UserModelTest::MakePath({&KStatus, &KSRuntimeKey}));
            stream.PutBytes(bytes.data(), bytes.size());
            ASSERT_TRUE(stream.Flush());
        }
        ASSERT_TRUE(storage.Close());
    }
    // The records of the file's table, counted by a session of the test's that opens it afresh.
    long long CountInFreshSession(const std::string& name) {
        UserModelTest::TestSession reader(Login());
        RefCountedObjPtr<DBFileUser> out;
        if (reader.OpenFileUser(out, PathOf(name), nullptr, DBAuthenticationInfo(), 0) != 0 || !out) return -1;
        long long count = -1;
        {
            DBTableProxy* proxy = out->GetTableProxy(UserModelTest::kTable);
            RefCountedObjPtr<DBRowSet> all;
            if (proxy && proxy->GetMasterRecordSet(all) == 0 && all) count = all->GetRowCount();
        }
        out = nullptr;
        (void)reader.CloseAllFileUsers();
        return count;
    }
};

// The dump line of the first view whose line has the text, or empty.
std::string LineWith(const std::string& dump, const std::string& text) {
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos) return line;
    return "";
}

class ClientViewProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        mFiles.Start();
        mRoot = mFiles.mFolder + "/program";
    }
    void TearDown() override {
        if (!mRoot.empty()) mFiles.Stop();
    }
    // Starts the program on a file of the records, its window shown and its ticks done.
    void OpenRecords(ClientProgram& program, int records) {
        UserModelTest::FileSpec spec;
        spec.autoLogin = true;
        for (uint64_t id = 1; id <= uint64_t(records); ++id) spec.records.push_back(id);
        mFiles.Make("Shown.qx7", spec);
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitForLog("home presented"));
        ASSERT_EQ(program.Ask("open " + mFiles.FullName("Shown.qx7")), "ok");
        ASSERT_TRUE(program.WaitForLog("window selected")) << program.Ask("log");
        Settle(program);
    }
    static void Settle(const ClientProgram& program) {
        for (int i = 0; i < 3; ++i) ASSERT_EQ(program.Ask("wait-idle"), "idle");
    }
    // Waits until the window's record is the one given (the step runs on the engine thread).
    static std::string WaitForRecords(const ClientProgram& program, const std::string& expected) {
        return WaitForAnswer(program, "records", expected);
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
    // A picture of the window, kept in the folder QX_KEEP_PICTURES names for people to look at.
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

TEST_F(ClientViewProgramTest, TheBrowseToolbarMovesRecordsAndTheStatusFollows) {
    ClientProgram program(mRoot);
    OpenRecords(program, 6);
    std::string dump = program.Ask("dump-tree");
    // The browse configuration: layouts, the record navigation, records and found set,
    // then the navigation toggle and the window button.
    for (const char* tag : {"tag=110", "tag=103", "tag=104", "tag=117", "tag=114", "tag=121", "tag=122"})
        EXPECT_NE(LineWith(dump, tag), "") << tag << "\n" << dump;
    EXPECT_EQ(LineWith(dump, "tag=116"), "") << dump;  // find mode's
    // The navigation bar starts hidden; the toolbar fits the window.
    EXPECT_NE(dump.find("hidden\n          Scale tag=106"), std::string::npos) << dump;
    double toolbar[4];
    ASSERT_TRUE(program.FrameOf("tag=121", toolbar));
    EXPECT_LE(toolbar[0] + toolbar[2], 320) << dump;
    EXPECT_EQ(program.Ask("records"), "row=1 count=6");

    ASSERT_TRUE(program.ClickOn("tag=122"));
    Settle(program);
    dump = program.Ask("dump-tree");
    EXPECT_NE(LineWith(dump, "tag=102").find("\"Record 1 of 6\""), std::string::npos) << dump;

    // Next twice, previous once.
    ASSERT_TRUE(program.ClickOn("tag=104"));
    EXPECT_EQ(WaitForRecords(program, "row=2 count=6"), "row=2 count=6");
    ASSERT_TRUE(program.ClickOn("tag=104"));
    EXPECT_EQ(WaitForRecords(program, "row=3 count=6"), "row=3 count=6");
    ASSERT_TRUE(program.ClickOn("tag=103"));
    EXPECT_EQ(WaitForRecords(program, "row=2 count=6"), "row=2 count=6");
    dump = program.Ask("dump-tree");
    EXPECT_NE(LineWith(dump, "tag=102").find("\"Record 2 of 6\""), std::string::npos) << dump;
    EXPECT_EQ(program.Stop(), 0);
}

TEST_F(ClientViewProgramTest, DraggingTheSliderChangesOnlyTheTextUntilItIsLetGo) {
    ClientProgram program(mRoot);
    OpenRecords(program, 5);
    ASSERT_TRUE(program.ClickOn("tag=122"));
    Settle(program);
    double slider[4];
    ASSERT_TRUE(program.FrameOf("tag=106", slider)) << program.Ask("dump-tree");
    const std::string window = program.Window();
    const int y = int(slider[1] + slider[3] / 2);
    // Press at the start of the track, drag to its end, and hold.
    RunCommand({"xdotool", "mousemove", "--window", window, std::to_string(int(slider[0] + 4)), std::to_string(y),
                "mousedown", "1"});
    for (int step = 1; step <= 4; ++step)
        RunCommand({"xdotool", "mousemove", "--window", window,
                    std::to_string(int(slider[0] + 4 + (slider[2] - 4) * step / 4)), std::to_string(y)});
    Settle(program);
    const std::string held = program.Ask("dump-tree");
    EXPECT_NE(LineWith(held, "tag=102").find("\"Record 5 of 5\""), std::string::npos) << held;
    EXPECT_EQ(program.Ask("records"), "row=1 count=5");  // not moved while dragging
    RunCommand({"xdotool", "mouseup", "1"});
    RunCommand({"xdotool", "mousemove", "1010", "760"});
    EXPECT_EQ(WaitForRecords(program, "row=5 count=5"), "row=5 count=5");
    const std::string after = program.Ask("dump-tree");
    EXPECT_NE(LineWith(after, "tag=102").find("\"Record 5 of 5\""), std::string::npos) << after;
    KeepPicture(program, "client-view-form.png");
    EXPECT_EQ(program.Stop(), 0);
}

// The value of a "key=value" line of the program's answer.
std::string Field(const std::string& answer, const std::string& key) {
    std::istringstream in(answer);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

TEST_F(ClientViewProgramTest, TheQuickFindBarKeepsItsTextAndGoesOnCancel) {
    ClientProgram program(mRoot);
    OpenRecords(program, 3);
    // The show-quick-find command, as the found-set menu sends it.
    ASSERT_EQ(program.Ask("command 55817"), "ok");
    Settle(program);
    std::string dump = program.Ask("dump-tree");
    ASSERT_NE(LineWith(dump, "SearchEntry"), "") << dump << program.Ask("log");
    const std::string window = program.Window();
    RunCommand({"xdotool", "windowfocus", "--sync", window});
    RunCommand({"xdotool", "type", "--delay", "20", "kiwi pea"});
    Settle(program);
    EXPECT_EQ(Field(program.Ask("window"), "quickfind"), "kiwi pea");
    // The bar's cancel takes it away; the text stays the window's.
    ASSERT_TRUE(program.ClickOn("\"Cancel\""));
    Settle(program);
    dump = program.Ask("dump-tree");
    EXPECT_EQ(LineWith(dump, "SearchEntry"), "") << dump;
    ASSERT_EQ(program.Ask("command 55817"), "ok");
    Settle(program);
    dump = program.Ask("dump-tree");
    EXPECT_NE(LineWith(dump, "SearchEntry").find("\"kiwi pea\""), std::string::npos) << dump;
    // Escape cancels too.
    program.PressKey("Escape");
    Settle(program);
    EXPECT_EQ(LineWith(program.Ask("dump-tree"), "SearchEntry"), "");
    EXPECT_EQ(program.Stop(), 0);
}

// The titles of the rows of the shown pop-up menu, in order, each with "(off)" when
// disabled (drawn faint) and " ✓" when checked; "|" between sections.
std::vector<std::string> MenuTitles(const std::string& dump) {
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
        if (line.compare(indent, 12, "DrawingArea ") == 0 && !titles.empty() && indent > depth + 2) titles.push_back("|");
        if (line.compare(indent, 7, "Button ") == 0) {
            titles.emplace_back(line.find("alpha=0.35") != std::string::npos ? " (off)" : "");
            inRow = true;
            continue;
        }
        if (inRow && line.compare(indent, 6, "Label ") == 0) {
            const size_t open = line.find('"'), close = line.find('"', open + 1);
            if (open != std::string::npos && close != std::string::npos)
                titles.back() = line.substr(open + 1, close - open - 1) + titles.back();
            inRow = false;
        }
        if (line.find("icon=object-select-symbolic") != std::string::npos && !titles.empty()) titles.back() += " ✓";
    }
    return titles;
}

TEST_F(ClientViewProgramTest, TheRecordMenuMakesARecordAndASecondTapOnlyClosesIt) {
    ClientProgram program(mRoot);
    OpenRecords(program, 4);
    ASSERT_TRUE(program.ClickOn("tag=117"));
    Settle(program);
    std::string dump = program.Ask("dump-tree");
    // Nothing held by the window's transaction: the list ends with exit record, no revert.
    EXPECT_EQ(MenuTitles(dump), (std::vector<std::string>{"New Record", "Duplicate Record", "Delete Record",
                                                           "Delete All Records", "|", "Exit Record (off)"}))
        << dump;
    KeepPicture(program, "client-view-record-menu.png");
    ASSERT_TRUE(program.ClickOn("tag=117"));
    Settle(program);
    dump = program.Ask("dump-tree");
    EXPECT_TRUE(MenuTitles(dump).empty()) << dump;
    EXPECT_EQ(program.Ask("records"), "row=1 count=4");

    ASSERT_TRUE(program.ClickOn("tag=117"));
    Settle(program);
    ASSERT_TRUE(program.ClickOn("\"New Record\""));
    EXPECT_EQ(WaitForRecords(program, "row=5 count=5"), "row=5 count=5");
    EXPECT_TRUE(MenuTitles(program.Ask("dump-tree")).empty());
    EXPECT_EQ(program.Stop(), 0);
}

// A click at the middle of the part inside the window of the first view with the text
// that shows there (the selector's other pages lie partly or wholly off to the sides).
bool ClickOnShown(const ClientProgram& program, const std::string& text) {
    std::istringstream in(program.Ask("dump-tree"));
    for (std::string line; std::getline(in, line);) {
        if (line.find(text) == std::string::npos) continue;
        double f[4];
        const size_t open = line.rfind('(');
        if (open == std::string::npos ||
            std::sscanf(line.c_str() + open, "(%lf,%lf,%lf,%lf)", &f[0], &f[1], &f[2], &f[3]) != 4)
            continue;
        const double left = std::max(f[0], 0.0), right = std::min(f[0] + f[2], 320.0);
        if (right - left < 4) continue;
        RunCommand({"xdotool", "mousemove", "--window", program.Window(), std::to_string(int((left + right) / 2)),
                    std::to_string(int(f[1] + f[3] / 2)), "click", "1"});
        RunCommand({"xdotool", "mousemove", "1010", "760"});
        return true;
    }
    return false;
}

TEST_F(ClientViewProgramTest, TheSelectorShowsEveryWindowClosesOneAndBringsOneForward) {
    ClientProgram program(mRoot);
    OpenRecords(program, 2);
    // Two more windows like the first, as the window menu makes them.
    for (const char* count : {"windows=2", "windows=3"}) {
        ASSERT_EQ(program.Ask("command 57648"), "ok");
        for (int i = 0; i < 200 && program.Ask("records windows") != count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(program.Ask("records windows"), count);
    }
    Settle(program);
    ASSERT_TRUE(program.ClickOn("tag=121"));
    Settle(program);
    std::string dump = program.Ask("dump-tree");
    // Three pages, on the frontmost window's (the last).
    EXPECT_NE(LineWith(dump, "\"○○●\""), "") << dump;
    EXPECT_NE(LineWith(dump, "\"Shown - 3\""), "") << dump;
    KeepPicture(program, "window-selector.png");

    // A drag back by a tenth of a page moves back at once; forward by 30 % moves on.
    const std::string window = program.Window();
    auto drag = [&](int dx) {
        RunCommand({"xdotool", "mousemove", "--window", window, "160", "200", "mousedown", "1"});
        for (int step = 1; step <= 4; ++step)
            RunCommand({"xdotool", "mousemove", "--window", window, std::to_string(160 + dx * step / 4), "200"});
        RunCommand({"xdotool", "mouseup", "1"});
        RunCommand({"xdotool", "mousemove", "1010", "760"});
        Settle(program);
    };
    drag(22);
    EXPECT_NE(LineWith(program.Ask("dump-tree"), "\"○●○\""), "") << program.Ask("dump-tree");
    drag(-66);
    EXPECT_NE(LineWith(program.Ask("dump-tree"), "\"○○●\""), "") << program.Ask("dump-tree");

    // Closing the current page's window leaves two pages, the last one current.
    ASSERT_TRUE(ClickOnShown(program, "tag=97"));
    for (int i = 0; i < 200 && program.Ask("records windows") != "windows=2"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(program.Ask("records windows"), "windows=2");
    Settle(program);
    dump = program.Ask("dump-tree");
    EXPECT_NE(LineWith(dump, "\"○●\""), "") << dump;

    // A tap on the first page's picture moves to it, a second brings its window forward.
    ASSERT_TRUE(ClickOnShown(program, "tag=99 \"Shown\""));
    Settle(program);
    EXPECT_NE(LineWith(program.Ask("dump-tree"), "\"●○\""), "") << program.Ask("dump-tree");
    ASSERT_TRUE(ClickOnShown(program, "tag=99 \"Shown\""));
    Settle(program);
    dump = program.Ask("dump-tree");
    EXPECT_EQ(LineWith(dump, "pageControl"), "");
    EXPECT_EQ(LineWith(dump, "\"●○\""), "") << dump;
    EXPECT_NE(LineWith(dump, "tag=101 \"Shown\""), "") << dump;
    EXPECT_EQ(program.Stop(), 0);
}

TEST_F(ClientViewProgramTest, TheToolbarIs44PointsHighInPortraitAnd34InLandscape) {
    ClientProgram program(mRoot);
    OpenRecords(program, 2);
    const std::pair<const char*, double> turns[] = {{"3", 34}, {"1", 44}, {"4", 34}};
    for (const auto& [orientation, height] : turns) {
        ASSERT_EQ(program.Ask(std::string("orientation ") + orientation), "ok");
        Settle(program);
        double frame[4];
        ASSERT_TRUE(program.FrameOf("tag=121", frame));
        EXPECT_EQ(frame[3], height) << orientation << "\n" << program.Ask("dump-tree");
    }
    EXPECT_EQ(program.Stop(), 0);
}

TEST_F(ClientViewProgramTest, TheShieldCoversTheWindowOnlyWhileTheEngineIsBusy) {
    ClientProgram program(mRoot);
    OpenRecords(program, 3);
    auto shield = [&] { return LineWith(program.Ask("dump-tree"), "tag=123"); };
    EXPECT_NE(shield().find("hidden"), std::string::npos);
    // The engine thread held up, a record command on its way: the shield goes up, and its
    // spinner follows while the engine is still busy.
    ASSERT_EQ(program.Ask("busy 4000"), "ok");
    ASSERT_TRUE(program.ClickOn("tag=104"));
    std::string dump;
    for (int i = 0; i < 100; ++i) {
        dump = program.Ask("dump-tree");
        if (LineWith(dump, "tag=123").find("hidden") == std::string::npos &&
            LineWith(dump, "Spinner").find("hidden") == std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(LineWith(dump, "tag=123").find("hidden"), std::string::npos) << dump;
    EXPECT_EQ(LineWith(dump, "Spinner").find("hidden"), std::string::npos) << dump;
    // Once the step has run the shield is gone.
    EXPECT_EQ(WaitForRecords(program, "row=2 count=3"), "row=2 count=3");
    EXPECT_NE(shield().find("hidden"), std::string::npos);
    EXPECT_EQ(program.Stop(), 0);
}

TEST_F(ClientViewProgramTest, QuickFindFromTheBarFindsTheRecordsWithEveryWord) {
    UserModelTest::FileSpec spec;
    spec.autoLogin = true;
    spec.records = {1, 2, 3, 4, 5, 6};
    const UserModelTest::MadeFile made = mFiles.Make("Fruit.qx7", spec);
    mFiles.FillTexts("Fruit.qx7", made, {"kiwi", "apple", "kiwi lime", "plum", "fig", "kiwi pea"});
    ClientProgram program(mRoot);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLog("home presented"));
    ASSERT_EQ(program.Ask("open " + mFiles.FullName("Fruit.qx7")), "ok");
    ASSERT_TRUE(program.WaitForLog("window selected"));
    Settle(program);
    const std::string window = program.Window();
    const struct {
        const char* words;
        const char* records;
    } cases[] = {{"kiwi", "row=1 count=3"}, {"kiwi pea", "row=1 count=1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        ASSERT_EQ(program.Ask("command 55817"), "ok");
        Settle(program);
        ASSERT_NE(LineWith(program.Ask("dump-tree"), "SearchEntry"), "");
        RunCommand({"xdotool", "windowfocus", "--sync", window});
        RunCommand({"xdotool", "key", "ctrl+a", "BackSpace"});
        RunCommand({"xdotool", "type", "--delay", "20", c.words});
        RunCommand({"xdotool", "key", "Return"});
        // The find tells its count, as any find a step runs does; the alert is answered by a click.
        for (int i = 0; i < 200 && Field(program.Ask("state"), "alerts") == "0"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(Field(program.Ask("state"), "alerts"), "1") << program.Ask("dump-tree");
        KeepPicture(program, "quick-find-alert.png");
        // A click that lands while the alert is still being placed misses its button: the
        // alert is clicked again until it goes.
        bool answered = false;
        for (int click = 0; click < 5 && !answered; ++click) {
            ASSERT_TRUE(program.ClickOn("\"OK\"")) << program.Ask("dump-tree");
            for (int i = 0; i < 40 && !answered; ++i) {
                answered = Field(program.Ask("state"), "alerts") == "0";
                if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        ASSERT_TRUE(answered) << program.Ask("dump-tree");
        EXPECT_EQ(WaitForAnswer(program, "records", c.records), c.records) << program.Ask("log");
        // A found set takes the bar away.
        std::string dump = program.Ask("dump-tree");
        for (int i = 0; i < 100 && LineWith(dump, "SearchEntry") != ""; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            dump = program.Ask("dump-tree");
        }
        EXPECT_EQ(LineWith(dump, "SearchEntry"), "") << dump;
        EXPECT_EQ(Field(program.Ask("state"), "alerts"), "0");
    }
    // The status of a found subset adds the table's total.
    ASSERT_TRUE(program.ClickOn("tag=122"));
    Settle(program);
    EXPECT_NE(LineWith(program.Ask("dump-tree"), "tag=102").find("\"Record 1 of 1 (6 total)\""), std::string::npos)
        << program.Ask("dump-tree");
    EXPECT_EQ(program.Stop(), 0);
}

// A quick find from the bar that finds nothing leaves the bar up, its text kept, and the
// found set as it was; a later find that finds records takes the bar away.
TEST_F(ClientViewProgramTest, AQuickFindThatFindsNothingKeepsTheBar) {
    UserModelTest::FileSpec spec;
    spec.autoLogin = true;
    spec.records = {1, 2, 3, 4};
    const UserModelTest::MadeFile made = mFiles.Make("Fruit.qx7", spec);
    mFiles.FillTexts("Fruit.qx7", made, {"kiwi", "apple", "kiwi lime", "plum"});
    ClientProgram program(mRoot);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLog("home presented"));
    ASSERT_EQ(program.Ask("open " + mFiles.FullName("Fruit.qx7")), "ok");
    ASSERT_TRUE(program.WaitForLog("window selected"));
    Settle(program);
    const std::string window = program.Window();
    // An alert (nothing found, or the count found), answered by a click.
    auto answerAlert = [&](const std::string& button) {
        for (int i = 0; i < 200 && Field(program.Ask("state"), "alerts") == "0"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(Field(program.Ask("state"), "alerts"), "1") << program.Ask("dump-tree");
        bool answered = false;
        for (int click = 0; click < 5 && !answered; ++click) {
            ASSERT_TRUE(program.ClickOn(button)) << program.Ask("dump-tree");
            for (int i = 0; i < 40 && !answered; ++i) {
                answered = Field(program.Ask("state"), "alerts") == "0";
                if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        ASSERT_TRUE(answered) << program.Ask("dump-tree");
    };
    ASSERT_EQ(program.Ask("command 55817"), "ok");
    Settle(program);
    ASSERT_NE(LineWith(program.Ask("dump-tree"), "SearchEntry"), "");
    RunCommand({"xdotool", "windowfocus", "--sync", window});
    RunCommand({"xdotool", "type", "--delay", "20", "grape"});
    RunCommand({"xdotool", "key", "Return"});
    // Nothing found: the alert says so, and after its OK the bar stays with its text, and
    // the records as they were.
    std::string dump;
    for (int i = 0; i < 400 && (dump = program.Ask("dump-tree")).find("No records match this find.") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(dump.find("No records match this find."), std::string::npos) << dump;
    answerAlert("Button \"OK\"");
    Settle(program);
    dump = program.Ask("dump-tree");
    EXPECT_NE(LineWith(dump, "SearchEntry").find("\"grape\""), std::string::npos) << dump;
    EXPECT_EQ(program.Ask("records"), "row=1 count=4");

    ASSERT_TRUE(program.ClickOn("SearchEntry")) << dump;
    RunCommand({"xdotool", "key", "ctrl+a", "BackSpace"});
    RunCommand({"xdotool", "type", "--delay", "20", "kiwi"});
    RunCommand({"xdotool", "key", "Return"});
    answerAlert("\"OK\"");
    EXPECT_EQ(WaitForAnswer(program, "records", "row=1 count=2"), "row=1 count=2");
    dump = program.Ask("dump-tree");
    for (int i = 0; i < 100 && LineWith(dump, "SearchEntry") != ""; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        dump = program.Ask("dump-tree");
    }
    EXPECT_EQ(LineWith(dump, "SearchEntry"), "") << dump;
    EXPECT_EQ(program.Stop(), 0);
}

// A step sent through the control socket runs in the window it names, as a menu's does:
// its list is the window's layout objects. (It once went without them, and the engine made
// a step with no file of the window's that did nothing at all.)
TEST_F(ClientViewProgramTest, AStepSentForAnOpenWindowRunsInThatWindow) {
    ClientProgram program(mRoot);
    OpenRecords(program, 3);
    const std::string id = Field(program.Ask("window"), "id");
    ASSERT_NE(id, "");
    // Flags that are not a number, or more than the three parts, are refused whole.
    for (const std::string& bad : std::vector<std::string>{"7 " + id + " junk", "7 " + id + " 0x80 1", "7"})
        EXPECT_EQ(program.Ask("step " + bad), "error step") << bad;
    const struct {
        const char* step;
        const char* records;
    } cases[] = {
        {"7", "row=4 count=4"},      // New Record
        {"10 0x80", "row=0 count=0"},  // Delete All Records, without its dialog
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        const std::string step(c.step);
        const size_t space = step.find(' ');
        const std::string flags = space == std::string::npos ? "" : step.substr(space);
        ASSERT_EQ(program.Ask("step " + step.substr(0, space) + " " + id + flags), "ok");
        EXPECT_EQ(WaitForRecords(program, c.records), c.records) << program.Ask("log");
        EXPECT_EQ(program.Ask("script"), "running=0\npending=0\npaused=0\nerror=0\n");
        EXPECT_EQ(Field(program.Ask("state"), "alerts"), "0") << "no dialog was asked for";
    }
    EXPECT_EQ(program.Stop(), 0);
}

// The frame of the dump's first line with the text; false when there is none.
bool FrameIn(const std::string& dump, const std::string& text, double frame[4]) {
    const std::string line = LineWith(dump, text);
    const size_t open = line.rfind('(');
    return open != std::string::npos &&
           std::sscanf(line.c_str() + open, "(%lf,%lf,%lf,%lf)", &frame[0], &frame[1], &frame[2], &frame[3]) == 4;
}

// Delete All Records on a file of 200,000 records, sent as a step without its dialog: the
// progress panel comes up over the window, a real drag of its thumb past the end of the
// track stops the delete, and what went is a whole number of committed batches, the same in
// the window as in a session that opens the file afterwards.
TEST_F(ClientViewProgramTest, SlidingTheProgressPanelStopsALongScriptedDelete) {
    constexpr long long kRecords = 200000, kBatch = 100;
    ClientProgram program(mRoot);
    OpenRecords(program, int(kRecords));
    ASSERT_EQ(program.Ask("records"), "row=1 count=" + std::to_string(kRecords));
    const std::string id = Field(program.Ask("window"), "id");
    ASSERT_EQ(program.Ask("step 10 " + id + " 0x80"), "ok");

    // The panel (tag 500) slides up from the window's bottom edge; it is fully up when its
    // bottom is the window's.
    double window[4] = {}, panel[4] = {}, control[4] = {};
    std::string dump;
    bool up = false;
    for (int i = 0; i < 1200 && !up; ++i) {
        dump = program.Ask("dump-tree");
        up = FrameIn(dump, "", window) && FrameIn(dump, "tag=500", panel) && FrameIn(dump, "tag=505", control) &&
             panel[1] + panel[3] == window[1] + window[3] && panel[3] > 0;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(up) << dump << program.Ask("log");
    EXPECT_EQ(LineWith(dump, "tag=503").find("hidden"), std::string::npos) << "a bar, not a spinner\n" << dump;
    KeepPicture(program, "progress-panel-delete.png");

    // The thumb's middle: 24 points in from the control's left, half its height down. The
    // drag goes past the track's end in four moves, then lets go.
    const std::string xwindow = program.Window();
    const int y = int(control[1] + control[3] / 2), x0 = int(control[0] + 24 + 22);
    const int x1 = int(control[0] + control[2] + 10);
    RunCommand({"xdotool", "mousemove", "--window", xwindow, std::to_string(x0), std::to_string(y), "mousedown", "1"});
    for (int step = 1; step <= 4; ++step)
        RunCommand({"xdotool", "mousemove", "--window", xwindow, std::to_string(x0 + (x1 - x0) * step / 4),
                    std::to_string(y)});
    RunCommand({"xdotool", "mouseup", "1"});
    RunCommand({"xdotool", "mousemove", "1010", "760"});

    // The panel goes and the script stops with a stop by the user.
    for (int i = 0; i < 1200 && LineWith(dump, "tag=500") != ""; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        dump = program.Ask("dump-tree");
    }
    EXPECT_EQ(LineWith(dump, "tag=500"), "") << dump;
    EXPECT_EQ(program.Ask("script"), "running=0\npending=0\npaused=0\nerror=1\n") << program.Ask("log");
    Settle(program);
    EXPECT_EQ(Field(program.Ask("state"), "alerts"), "0") << program.Ask("dump-tree");

    const std::string records = program.Ask("records");
    long long row = -1, shown = -1;
    ASSERT_EQ(std::sscanf(records.c_str(), "row=%lld count=%lld", &row, &shown), 2) << records;
    const long long deleted = kRecords - shown;
    RecordProperty("deleted", std::to_string(deleted));
    EXPECT_GT(deleted, 0);
    EXPECT_GT(shown, 0) << "the delete was stopped before its end";
    EXPECT_EQ(deleted % kBatch, 0) << "a batch is committed whole or not at all";
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(mFiles.CountInFreshSession("Shown.qx7"), shown) << "what the window showed is what was committed";
}

// Numbers of a "key=a b c" line of the window command's answer.
std::vector<float> Numbers(const std::string& answer, const std::string& key) {
    std::istringstream in(Field(answer, key));
    std::vector<float> numbers;
    for (float n = 0; in >> n;) numbers.push_back(n);
    return numbers;
}

// The window's zoom once the ticks after a zoom have settled it (a zoom goes through the
// main thread and the next tick).
float SettledZoom(const ClientProgram& program) {
    std::string last, now = program.Ask("window");
    for (int i = 0; i < 50; ++i) {
        for (int k = 0; k < 3; ++k) program.Ask("wait-idle");
        last = now;
        now = program.Ask("window");
        if (Field(now, "zoom") == Field(last, "zoom") && Field(now, "view") == Field(last, "view")) break;
    }
    return std::stof(Field(now, "zoom"));
}

TEST_F(ClientViewProgramTest, PinchesAndDoubleTapsZoomTheDataViewsAndTheWindowKeepsTheScale) {
    ClientProgram program(mRoot);
    OpenRecords(program, 3);
    std::string window = program.Ask("window");
    const std::vector<float> range = Numbers(window, "zoomrange"), view = Numbers(window, "view"),
                             content = Numbers(window, "content");
    ASSERT_EQ(range.size(), 2u) << window;
    ASSERT_EQ(view.size(), 4u) << window;
    ASSERT_EQ(content.size(), 2u) << window;
    const float z0 = std::stof(Field(window, "zoom"));
    ASSERT_GT(view[2], 0);
    ASSERT_LT(range[0], range[1]) << window;

    // A pinch to twice the scale and its end: the window keeps what the view shows, and the
    // body is laid out at that scale.
    const std::string scroll = program.PathOf("ScrolledWindow (");
    ASSERT_FALSE(scroll.empty()) << program.Ask("dump-tree");
    EXPECT_EQ(program.Ask("gesture " + scroll + " GtkGestureZoom begin 1"), "error a pointer other than 0");
    ASSERT_EQ(program.Ask("gesture " + scroll + " GtkGestureZoom begin 0"), "ok");
    ASSERT_EQ(program.Ask("gesture " + scroll + " GtkGestureZoom scale-changed 1.5"), "ok");
    ASSERT_EQ(program.Ask("gesture " + scroll + " GtkGestureZoom scale-changed 2"), "ok");
    ASSERT_EQ(program.Ask("gesture " + scroll + " GtkGestureZoom end 0"), "ok");
    const float z1 = std::min(z0 * 2, range[1]);
    window = program.Ask("window");
    EXPECT_NE(window.find("call didEndZooming"), std::string::npos) << window;
    EXPECT_FLOAT_EQ(std::stof(Field(window, "zoom")), z1);
    EXPECT_FLOAT_EQ(SettledZoom(program), z1);
    double body[4];
    ASSERT_TRUE(program.FrameOf("QxTiledView (", body)) << program.Ask("dump-tree");
    EXPECT_NEAR(body[2], std::ceil(z1 * content[0]), 1) << program.Ask("dump-tree");
    // No band between the body and the toolbar that lies over the scroll view.
    double button[4];
    ASSERT_TRUE(program.FrameOf("tag=121", button));
    EXPECT_GE(body[1] + body[3], button[1]) << program.Ask("dump-tree");
    KeepPicture(program, "client-view-pinched.png");

    // A pinch beyond the range stops at its end.
    ASSERT_EQ(program.Ask("gesture " + scroll + " GtkGestureZoom begin 0"), "ok");
    ASSERT_EQ(program.Ask("gesture " + scroll + " GtkGestureZoom scale-changed 100"), "ok");
    ASSERT_EQ(program.Ask("gesture " + scroll + " GtkGestureZoom end 0"), "ok");
    EXPECT_FLOAT_EQ(SettledZoom(program), range[1]);

    // What is shown already, asked again: out to the view width over 0.25 or the content's
    // width, whichever is less, from the left; at the smallest scale the same asks to zoom in.
    struct Step {
        const char* what;
        bool shown;  // the rectangle asked for is the one shown, else a 100 by 50 one at (10, 10)
        float zoom;  // expected, 0: larger than the one before
    };
    window = program.Ask("window");
    const float outWidth = std::min(view[2] / 0.25f, content[0]);
    const float zoomedOut = std::clamp(view[2] / outWidth, range[0], range[1]);
    const Step steps[] = {{"shown zooms out", true, zoomedOut},
                          {"a small rectangle at the smallest scale zooms in", false,
                           std::min(range[1], std::min(view[2] / 100, view[3] / 50))}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        window = program.Ask("window");
        const float zoom = std::stof(Field(window, "zoom"));
        const std::vector<float> now = Numbers(window, "view");
        ASSERT_EQ(now.size(), 4u);
        char ask[160];
        if (step.shown)
            std::snprintf(ask, sizeof ask, "zoom-rect %g %g %g %g 0 0.25", now[0] / zoom, now[1] / zoom, now[2] / zoom,
                          now[3] / zoom);
        else
            std::snprintf(ask, sizeof ask, "zoom-rect 10 10 100 50 0 0.25");
        ASSERT_EQ(program.Ask(ask), "ok");
        EXPECT_NEAR(SettledZoom(program), step.zoom, 0.001);
        if (step.shown) {
            EXPECT_EQ(Numbers(program.Ask("window"), "view")[0], 0) << "from the left";
        }
    }

    // A real double click on the body asks the window for its target and zooms to it or out.
    window = program.Ask("window");
    const float before = std::stof(Field(window, "zoom"));
    ASSERT_TRUE(program.FrameOf("QxTiledView (", body));
    double scrollFrame[4];
    ASSERT_TRUE(program.FrameOf("ScrolledWindow (", scrollFrame));
    const std::string xwindow = program.Window();
    RunCommand({"xdotool", "mousemove", "--window", xwindow, std::to_string(int(scrollFrame[0] + 60)),
                std::to_string(int(scrollFrame[1] + 80)), "click", "--repeat", "2", "--delay", "80", "1"});
    RunCommand({"xdotool", "mousemove", "1010", "760"});
    const float after = SettledZoom(program);
    window = program.Ask("window");
    EXPECT_NE(after, before) << window;
    EXPECT_GE(after, range[0]);
    EXPECT_LE(after, range[1]);
    EXPECT_EQ(program.Stop(), 0);
}

// Ended by the desktop while the field holds typing not yet saved, the program saves its
// session and commits nothing: the file keeps the committed value, the next run shows the
// typing again, still unsaved, and Revert takes it back.
TEST_F(ClientViewProgramTest, TypingUnsavedAtTheEndComesBackUnsavedAndRevertTakesItBack) {
    UserModelTest::FileSpec spec;
    spec.autoLogin = true;
    spec.records = {1, 2};
    const UserModelTest::MadeFile made = mFiles.Make("Typed.qx7", spec);
    mFiles.FillTexts("Typed.qx7", made, {"Kept", "Other"});
    {
        ClientProgram program(mRoot);
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitForLog("home presented"));
        ASSERT_EQ(program.Ask("open " + mFiles.FullName("Typed.qx7")), "ok");
        ASSERT_TRUE(program.WaitForLog("window selected")) << program.Ask("log");
        Settle(program);
        ASSERT_EQ(program.Ask("type Draft"), "ok");
        ASSERT_TRUE(program.WaitForLog("typed 0")) << program.Ask("log");
        ASSERT_EQ(program.Ask("records typing"), "typing=Draft modified=1");
        kill(program.Pid(), SIGTERM);
        ASSERT_EQ(program.WaitForExit(), 0);
    }
    EXPECT_EQ(mFiles.ReadInFreshSession("Typed.qx7", 1), "Kept");
    ClientProgram again(mRoot);
    ASSERT_TRUE(again.Start());
    for (int i = 0; i < 600 && again.Value("alerts") != "1"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Settle(again);
    ASSERT_TRUE(again.ClickOn("Button \"Yes\"")) << again.Ask("dump-tree");
    ASSERT_TRUE(again.WaitForLog("session restored 0")) << again.Ask("log");
    ASSERT_TRUE(again.WaitForLog("window selected"));
    Settle(again);
    EXPECT_EQ(again.Ask("records typing"), "typing=Draft modified=1");
    // Revert Record, as the toolbar sends it; the question about it is answered Yes.
    ASSERT_EQ(again.Ask("command 50160"), "ok");
    for (int i = 0; i < 600 && again.Value("alerts") != "1"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Settle(again);
    ASSERT_NE(again.Ask("dump-tree").find("Revert this record"), std::string::npos);
    ASSERT_TRUE(again.ClickOn("Button \"Yes\""));
    Settle(again);
    EXPECT_EQ(WaitForAnswer(again, "records typing", "typing= modified=0"), "typing= modified=0");
    EXPECT_EQ(again.Stop(), 0);
    EXPECT_EQ(mFiles.ReadInFreshSession("Typed.qx7", 1), "Kept");
}

// The frames of the dump's lines with the text, in order.
std::vector<std::array<double, 4>> FramesIn(const std::string& dump, const std::string& text) {
    std::vector<std::array<double, 4>> frames;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) {
        if (line.find(text) == std::string::npos) continue;
        std::array<double, 4> f{};
        const size_t open = line.rfind('(');
        if (open != std::string::npos &&
            std::sscanf(line.c_str() + open, "(%lf,%lf,%lf,%lf)", &f[0], &f[1], &f[2], &f[3]) == 4)
            frames.push_back(f);
    }
    return frames;
}

// Runs the program with animations taking their time, for as long as it lives.
struct TimedAnimations {
    TimedAnimations() {
        const char* now = std::getenv("QX_ZERO_ANIMATIONS");
        if (now) kept = now;
        setenv("QX_ZERO_ANIMATIONS", "0", 1);
    }
    ~TimedAnimations() {
        if (kept) setenv("QX_ZERO_ANIMATIONS", kept->c_str(), 1);
        else unsetenv("QX_ZERO_ANIMATIONS");
    }
    std::optional<std::string> kept;
};

// A list's header stays under the title bar and its footer on the toolbar while the body
// scrolls under them, at any zoom.
TEST_F(ClientViewProgramTest, AListsHeaderAndFooterStayPinnedWhileTheBodyScrollsAndZooms) {
    mFiles.MakeList("List.qx7", 200);
    ClientProgram program(mRoot);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLog("home presented"));
    ASSERT_EQ(program.Ask("open " + mFiles.FullName("List.qx7")), "ok");
    ASSERT_TRUE(program.WaitForLog("window selected"));
    Settle(program);
    const std::string scroll = program.PathOf("ScrolledWindow (");
    ASSERT_FALSE(scroll.empty());
    const std::string xwindow = program.Window();
    struct Step {
        const char* what;
        double scale;  // the pinch before the step; 0 none
        int wheel;     // wheel clicks down
    } steps[] = {{"as opened", 0, 0}, {"scrolled", 0, 6}, {"zoomed", 1.5, 0}, {"zoomed and scrolled", 0, 6}};
    float zoom = 1;
    double bodyTop = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.scale > 0) {
            for (const std::string& signal :
                 std::vector<std::string>{"begin 0", "scale-changed " + std::to_string(step.scale), "end 0"})
                ASSERT_EQ(program.Ask("gesture " + scroll + " GtkGestureZoom " + signal), "ok");
            zoom = SettledZoom(program);
            ASSERT_FLOAT_EQ(zoom, 1.5f);
        }
        const float before = Numbers(program.Ask("window"), "view")[1];
        if (step.wheel) {
            RunCommand({"xdotool", "mousemove", "--window", xwindow, "160", "240", "click", "--repeat",
                        std::to_string(step.wheel), "--delay", "30", "5"});
            RunCommand({"xdotool", "mousemove", "1010", "760"});
            for (int i = 0; i < 100 && Numbers(program.Ask("window"), "view")[1] == before; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            Settle(program);
            EXPECT_GT(Numbers(program.Ask("window"), "view")[1], before) << "the window took the scroll";
        }
        const std::string dump = program.Ask("dump-tree");
        // The body first, then the header and the footer over it, the title bar over all.
        const auto areas = FramesIn(dump, "QxTiledView (");
        ASSERT_EQ(areas.size(), 3u) << dump;
        const auto title = FramesIn(dump, "CenterBox (");
        ASSERT_EQ(title.size(), 1u) << dump;
        double toolbar[4];
        ASSERT_TRUE(FrameIn(dump, "tag=121", toolbar));
        const auto& body = areas[0];
        const auto& header = areas[1];
        const auto& footer = areas[2];
        EXPECT_EQ(header[1], title[0][1] + title[0][3]) << "right under the title bar\n" << dump;
        EXPECT_EQ(header[3], std::floor(zoom * 40)) << dump;
        EXPECT_EQ(footer[1] + footer[3], toolbar[1]) << "right on the toolbar\n" << dump;
        EXPECT_EQ(footer[3], std::floor(zoom * 30)) << dump;
        if (step.wheel) {
            EXPECT_LT(body[1], bodyTop) << "the body moved up under them\n" << dump;
        }
        bodyTop = body[1];
        if (step.wheel && step.scale == 0 && zoom > 1) KeepPicture(program, "client-view-list-pinned.png");
    }
    EXPECT_EQ(program.Stop(), 0);
}

// A long list scrolled by the user past the end of its stretch of records moves the stretch
// on at the next tick, and the records keep coming (it once stopped at the stretch's end).
TEST_F(ClientViewProgramTest, AUserScrollThroughALongListMovesItsStretchOn) {
    mFiles.MakeList("Long.qx7", 3000);
    ClientProgram program(mRoot);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLog("home presented"));
    ASSERT_EQ(program.Ask("open " + mFiles.FullName("Long.qx7")), "ok");
    ASSERT_TRUE(program.WaitForLog("window selected"));
    Settle(program);
    ASSERT_EQ(WaitForAnswer(program, "records top", "top=1"), "top=1");
    const std::string xwindow = program.Window();
    long long top = 1;
    for (int round = 0; round < 30 && top < 200; ++round) {
        RunCommand({"xdotool", "mousemove", "--window", xwindow, "160", "240", "click", "--repeat", "20", "--delay",
                    "10", "5"});
        Settle(program);
        const std::string answer = program.Ask("records top");
        ASSERT_EQ(answer.rfind("top=", 0), 0u) << answer;
        const long long now = std::stoll(answer.substr(4));
        EXPECT_GE(now, top) << "the stretch only moves on";
        top = now;
    }
    RunCommand({"xdotool", "mousemove", "1010", "760"});
    EXPECT_GE(top, 200) << "the list stopped at " << top << "\n" << program.Ask("window");
    // The list's header and footer are still where they belong.
    const std::string dump = program.Ask("dump-tree");
    const auto areas = FramesIn(dump, "QxTiledView (");
    double toolbar[4];
    ASSERT_EQ(areas.size(), 3u) << dump;
    ASSERT_TRUE(FrameIn(dump, "tag=121", toolbar));
    EXPECT_EQ(areas[1][1], 32) << dump;
    EXPECT_EQ(areas[2][1] + areas[2][3], toolbar[1]) << dump;
    EXPECT_EQ(program.Stop(), 0);
}

// Entering find mode turns the window over from the left, leaving it from the right: a
// view of the flip lies over the window and goes once the flip is over. The flip's frames
// themselves are drawn in ClientViewModeFlip; here the program draws them with the
// renderer it runs on, which has no perspective of its own.
TEST_F(ClientViewProgramTest, AModeChangeFlipsTheWindowFromTheLeftIntoFindModeAndFromTheRightOut) {
    ClientProgram program(mRoot);
    {
        TimedAnimations timed;
        OpenRecords(program, 3);
    }
    const struct {
        const char* command;
        const char* tag;   // an item of the mode's toolbar
        const char* call;  // the transition: 1 from the left, 2 from the right
    } changes[] = {{"55816", "tag=116", "call doModeChangeAnimation 1\n"},
                   {"49155", "tag=117", "call doModeChangeAnimation 2\n"}};
    for (const auto& change : changes) {
        SCOPED_TRACE(change.command);
        (void)program.Ask("window");
        ASSERT_EQ(program.Ask(std::string("command ") + change.command), "ok");
        std::string dump;
        bool seen = false;
        for (int i = 0; i < 400 && !seen; ++i) {
            dump = program.Ask("dump-tree");
            seen = LineWith(dump, "QxFlipView (0,0,320,480)") != "";
            if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(seen) << dump;
        // Partway through, the window turned on its black ground; no point of the colour a
        // renderer puts for a transform it cannot draw.
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        const std::string name = std::string("client-view-mode-flip-") + change.command + ".png";
        KeepPicture(program, name);
        cairo_surface_t* image = cairo_image_surface_create_from_png((mFiles.mFolder + "/" + name).c_str());
        ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
        cairo_surface_flush(image);
        const unsigned char* data = cairo_image_surface_get_data(image);
        const int stride = cairo_image_surface_get_stride(image), width = cairo_image_surface_get_width(image),
                  height = cairo_image_surface_get_height(image);
        int unrendered = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint32_t p = *reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride) + size_t(x) * 4);
                unrendered += (p & 0xFFFFFF) == 0xFF69B4 ? 1 : 0;
            }
        cairo_surface_destroy(image);
        EXPECT_EQ(unrendered, 0);
        for (int i = 0; i < 200 && LineWith(dump, "QxFlipView (") != ""; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            dump = program.Ask("dump-tree");
        }
        EXPECT_EQ(LineWith(dump, "QxFlipView ("), "") << "the flip goes\n" << dump;
        Settle(program);
        dump = program.Ask("dump-tree");
        EXPECT_NE(LineWith(dump, change.tag), "") << dump;
        const std::string calls = program.Ask("window");
        EXPECT_NE(calls.find(change.call), std::string::npos) << calls;
    }
    EXPECT_EQ(program.Stop(), 0);
}

// The keyboard up (a keyboard that tells its height, as tests stand in for one): the
// window's visible height loses the toolbar and the input area, the quick-find bar sits on
// the input area; portrait 216, landscape 162; the room comes back when it goes.
TEST_F(ClientViewProgramTest, WithTheKeyboardUpTheWindowLeavesTheToolbarAndInputAreaFree) {
    ClientProgram program(mRoot);
    OpenRecords(program, 3);
    auto visibleHeight = [&] { return Numbers(program.Ask("window"), "view")[3]; };
    ASSERT_EQ(visibleHeight(), 480 - 44);
    // The quick-find bar's own keyboard is a desktop's: no room taken.
    ASSERT_EQ(program.Ask("command 55817"), "ok");
    Settle(program);
    double bar[4];
    ASSERT_TRUE(program.FrameOf("SearchEntry", bar)) << program.Ask("dump-tree");
    const std::string window = program.Ask("window");
    EXPECT_NE(window.find("call keyboardDidShow"), std::string::npos) << window;
    EXPECT_EQ(visibleHeight(), 480 - 44);
    double entryBottom = bar[1] + bar[3];
    EXPECT_GT(entryBottom, 480 - 44) << program.Ask("dump-tree");

    const struct {
        const char* orientation;
        double keyboard, toolbar, height;
    } cases[] = {{"1", 216, 44, 480}, {"3", 162, 34, 320}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        ASSERT_EQ(program.Ask(std::string("orientation ") + c.orientation), "ok");
        Settle(program);
        ASSERT_EQ(program.Ask("keyboard " + std::to_string(int(c.keyboard))), "ok");
        Settle(program);
        EXPECT_EQ(visibleHeight(), c.height - c.toolbar - c.keyboard) << program.Ask("window");
        const std::string dump = program.Ask("dump-tree");
        if (FrameIn(dump, "SearchEntry", bar)) {
            EXPECT_LE(bar[1] + bar[3], c.height - c.keyboard) << "the bar sits on the input area\n" << dump;
            EXPECT_GT(bar[1] + bar[3], c.height - c.keyboard - c.toolbar) << dump;
        }
        if (c.keyboard == 216) {
            KeepPicture(program, "client-view-keyboard.png");
            // A zoom to a rectangle keeps the visible area's shape above the keyboard: a
            // 100 by 20 rectangle at (10, 10) is taken as 100 by 100 × 220 / 320, so its
            // centre (y 44.375) comes to the middle of the 220 points that show.
            ASSERT_EQ(program.Ask("zoom-rect 10 10 100 20 0 0.25"), "ok");
            const float zoom = SettledZoom(program);
            const std::vector<float> view = Numbers(program.Ask("window"), "view");
            ASSERT_EQ(view.size(), 4u);
            EXPECT_FLOAT_EQ(zoom, 3.2f);
            EXPECT_NEAR(view[1], 32 + 44.375f * 3.2f - 110, 1) << program.Ask("window");
            ASSERT_EQ(program.Ask("zoom-rect 0 0 320 220 0 1"), "ok");
            EXPECT_FLOAT_EQ(SettledZoom(program), 1) << program.Ask("window");
        }
        ASSERT_EQ(program.Ask("keyboard 0"), "ok");
        Settle(program);
        EXPECT_EQ(visibleHeight(), c.height - c.toolbar) << program.Ask("window");
        double toolbar[4];
        ASSERT_TRUE(program.FrameOf("tag=121", toolbar));
        EXPECT_EQ(toolbar[1] + toolbar[3], c.height) << "the toolbar back at the bottom\n" << program.Ask("dump-tree");
    }
    EXPECT_EQ(program.Stop(), 0);
}

// The dump line of the view holding the first view whose line has the text, or empty.
std::string ParentLine(const std::string& dump, const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(text) == std::string::npos) continue;
        const size_t indent = lines[i].find_first_not_of(' ');
        for (size_t k = i; k-- > 0;)
            if (lines[k].find_first_not_of(' ') < indent) return lines[k];
        return "";
    }
    return "";
}

// Kiosk mode hides the toolbar (and the title bar) from an account that may not design
// layouts; an account of full access, or a file without kiosk mode, keeps it.
TEST_F(ClientViewProgramTest, KioskModeHidesTheToolbarFromAnAccountWithoutDesignAccess) {
    const struct {
        const char* name;
        bool kiosk, dataEntry, toolbar;
    } cases[] = {{"KioskEntry.qx7", true, true, false},
                 {"KioskFull.qx7", true, false, true},
                 {"Entry.qx7", false, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserModelTest::FileSpec spec;
        spec.autoLogin = true;
        spec.dataEntryLogin = c.dataEntry;
        spec.records = {1, 2, 3};
        mFiles.Make(c.name, spec);
        if (c.kiosk) mFiles.SetKioskMode(c.name);
        ClientProgram program(mRoot + "-" + c.name);
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitForLog("home presented"));
        ASSERT_EQ(program.Ask("open " + mFiles.FullName(c.name)), "ok");
        ASSERT_TRUE(program.WaitForLog("window selected")) << program.Ask("log");
        Settle(program);
        const std::string dump = program.Ask("dump-tree");
        // The toolbar's row holds the window button; hidden, the row's line says so.
        const std::string toolbarRow = ParentLine(dump, "Button tag=121");
        ASSERT_NE(toolbarRow, "") << dump;
        EXPECT_EQ(toolbarRow.find("hidden") == std::string::npos, c.toolbar) << toolbarRow << "\n" << dump;
        const std::vector<float> view = Numbers(program.Ask("window"), "view");
        ASSERT_EQ(view.size(), 4u);
        EXPECT_EQ(view[3], c.toolbar ? 480 - 44 : 480) << "the toolbar's room is the window's when hidden";
        // The form's body fills what shows: down to the toolbar, or to the window's bottom
        // when the toolbar is hidden, leaving no band where the toolbar would be.
        const double bottom = c.toolbar ? 480 - 44 : 480;
        const auto areas = FramesIn(dump, "QxTiledView (");
        ASSERT_EQ(areas.size(), 1u) << dump;
        EXPECT_EQ(areas[0][1] + areas[0][3], bottom) << dump;
        EXPECT_EQ(program.Ask("records"), "row=1 count=3");
        if (!c.toolbar) KeepPicture(program, "client-view-kiosk.png");
        EXPECT_EQ(program.Stop(), 0);
    }
}

}  // namespace
}  // namespace Quarn::ClientTest
