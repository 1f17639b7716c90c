// Typing into a field in the real program: the field takes the focus, xdotool types into
// the text view laid over it, the engine keeps the text, and leaving the field saves it to
// the file, read back afterwards by a session of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Calc/tests/CalcFormulaGen.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ActiveObject.h"
#include "Support/Files/UniversalPath.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"
#include "Mobile/QXClient-iPhone/Classes/App/tests/ProgramFiles.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Objects/ScriptTrigger.h"
#include "QXScript/Scripts/QXScript.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXUserModel/tests/UserModelFixture.h"

namespace Quarn::ClientTest {
namespace {

struct TypingFiles : ProgramFiles {
    // Puts the text field on the file's first layout; with a trigger, the layout's keystroke
    // trigger runs a script of one Exit Script step, or (missing) a script the file lacks,
    // or (cancelling) a script that holds back "x" and Backspace (U+0008):
    //   Exit Script [Get ( TriggerKeystroke ) <> "x" and Get ( TriggerKeystroke ) <> "<U+0008>"]
    enum Trigger { kNoTrigger, kTriggerScript, kMissingScript, kCancelX };
    // With a second object, the same field is shown again 50 points further down; the field
    // flags are the first object's.
    void Prepare(const std::string& name, const UserModelTest::MadeFile& made, Trigger trigger,
                 uint16_t fieldFlags = 0, bool second = false) {
        using namespace UserModelTest;
        TestSession writer(Login());
        RefCountedObjPtr<DBFileUser> out;
        ASSERT_EQ(int(writer.OpenFileUser(out, PathOf(name), nullptr, DBAuthenticationInfo(), 0)), 0);
        auto* file = dynamic_cast<QXFileUser*>(out.Get());
        ASSERT_NE(file, nullptr);
        HBSerialKey<5> script{std::in_place, 999};
        if (trigger == kTriggerScript) {
            QXScript made(file->GetScriptCatalog(), KNull);
            ASSERT_EQ(int(made.Create(nullptr)), 0);
            ScriptStepList& steps = made.GetStepListObject();
            steps.SetLoaded();
            ASSERT_TRUE(steps.Reserve(1));
            steps.GetStepPtr(0)->SetStepID(103);
            ASSERT_EQ(int(made.Commit(true, nullptr)), 0);
            script = made.GetKey();
        }
        if (trigger == kCancelX) {
            UniversalPath strings;
            strings.SetCommandLineFormat(GetUnistringValue(QX_STRS_FILE));
            ASSERT_TRUE(DBResource::OpenResource(strings));
            DBCalcScan::UnSetup();
            DBCalcScan::Setup();
            unistring typed;
            ASSERT_TRUE(DBCalcScan::GetParameterName(1092, typed));
            const std::string keystroke = "Get ( " + StringWithUnistring(typed) + " )";
            const HBSerialKey<5> occurrence = made.occurrences[0];
            QXScript made(file->GetScriptCatalog(), KNull);
            ASSERT_EQ(int(made.Create(nullptr)), 0);
            ScriptStepList& steps = made.GetStepListObject();
            steps.SetLoaded();
            ASSERT_TRUE(steps.Reserve(1));
            ScriptStep& exit = *steps.GetStepPtr(0);
            exit.SetStepID(103);
            const std::string formula = keystroke + " <> \"x\" and " + keystroke + " <> \"\b\"";
            ASSERT_EQ(int(exit.SetCalculation(steps, occurrence, Text(CalcFormulaGen::FromUtf8(formula)), kDBText, 0)), 0);
            ASSERT_EQ(int(made.Commit(true, nullptr)), 0);
            script = made.GetKey();
            DBCalcScan::UnSetup();
            DBResource::CloseResource();
        }
        QXLayout layout(file->GetLayoutCatalog(), made.layouts[0]);
        ASSERT_EQ(int(layout.Open()), 0);
        ASSERT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(300))));
        {
            LayoutObjectListIter list = layout.GetObjectList(true);
            LayoutObject object(LayoutObject::kField);
            object.mBoundsRect = CoordRect(Coord(10), Coord(40), Coord(210), Coord(70));
            object.SetFieldSpec(DBFieldSpec(made.occurrences[0], kTextField, 1));
            object.SetNumOfReps(1);
            object.SetFieldFlags(fieldFlags);
            ASSERT_EQ(list.GetList()->Add(object, nullptr), 0);
            if (second) {
                LayoutObject below(LayoutObject::kField);
                below.mBoundsRect = CoordRect(Coord(10), Coord(90), Coord(210), Coord(120));
                below.SetFieldSpec(DBFieldSpec(made.occurrences[0], kTextField, 1));
                below.SetNumOfReps(1);
                ASSERT_EQ(list.GetList()->Add(below, nullptr), 1);
            }
        }
        if (trigger != kNoTrigger) {
            HBPosition owner;
            ASSERT_TRUE(layout.SetupNodePos(owner, layout.GetDataPosKey()));
            HBPosition node;
            node.SetAnchor(owner, KScriptTriggers);
            const unsigned char count[2] = {0, 1};
            ASSERT_TRUE(node.Put(KCount, count, 2));
            HBPosition items;
            items.SetAnchor(node, KItems);
            HBPosition item;
            item.SetAnchor(items, HBInt16Key(1));
            ScriptTrigger keystroke;
            keystroke.mEventID = ScriptTrigger::kLayoutKeystroke;
            keystroke.mScriptKey = script;
            keystroke.mModeFlags = 0x7;
            ASSERT_TRUE(keystroke.Write(item, *file, file->GetLocale()));
            item.Disassociate();
            items.Disassociate();
            node.Disassociate();
            owner.Disassociate();
            layout.Release();
        }
        ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
    }
};

class TypingProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        mFiles.Start();
        mRoot = mFiles.mFolder + "/program";
    }
    void TearDown() override {
        if (!mRoot.empty()) mFiles.Stop();
    }
    static std::string WaitForAnswer(const ClientProgram& program, const std::string& question,
                                     const std::string& expected) {
        std::string now;
        for (int i = 0; i < 200; ++i) {
            now = program.Ask(question);
            if (now == expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return now;
    }
    // Opens the file, focuses its field and waits for the text view over it (empty unless
    // the record holds a text).
    void OpenAndFocus(ClientProgram& program, const std::string& name) {
        StartOnFile(program, mFiles.FullName(name));
        Settle(program);
        ASSERT_EQ(program.Ask("enter-field"), "ok");
        ASSERT_TRUE(program.WaitForLog("entered 0")) << program.Ask("log");
        for (int i = 0; i < 200 && program.Ask("editor") == "hidden"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_NE(program.Ask("editor"), "hidden");
        RunCommand({"xdotool", "windowfocus", "--sync", program.Window()});
    }
    // Each key on its own, waiting for the engine's answer to reach the view: a key's name
    // (several letters) or the text it types (one letter, or any text not in ASCII).
    static void Keys(const ClientProgram& program, const std::vector<std::string>& keys) {
        for (const std::string& key : keys) {
            const bool text = key.size() == 1 || static_cast<unsigned char>(key[0]) >= 0x80;
            if (text) RunCommand({"xdotool", "type", "--delay", "30", key});
            else RunCommand({"xdotool", "key", key});
            Settle(program);
        }
    }
    TypingFiles mFiles;
    std::string mRoot;
};

// Typed text lands in the view and the field; Backspace erases the last character; Return
// in a text field is a carriage return; leaving the field saves it to the file.
TEST_F(TypingProgramTest, TypedKeysReachTheFieldAndLeavingItSavesThem) {
    const UserModelTest::MadeFile made = mFiles.Make("Typed.qx7", Records(1));
    mFiles.Prepare("Typed.qx7", made, TypingFiles::kNoTrigger);
    ClientProgram program(mRoot);
    OpenAndFocus(program, "Typed.qx7");
    Keys(program, {"a", "b", "c", "d", "BackSpace", "Return", "e"});
    EXPECT_EQ(WaitForAnswer(program, "editor", "editor=abc\ne"), "editor=abc\ne");
    EXPECT_EQ(WaitForAnswer(program, "records typing", "typing=abc\re modified=1"), "typing=abc\re modified=1");
    // Over the field: 40 points down the body, under the 32-point title bar, as wide as it.
    {
        std::istringstream frame(program.Ask("editor-frame"));
        int x = 0, y = 0, width = 0, height = 0;
        frame >> x >> y >> width >> height;
        EXPECT_EQ(x, 10);
        EXPECT_EQ(y, 72);
        EXPECT_EQ(width, 200);
        EXPECT_GE(height, 30);
    }
    ASSERT_EQ(program.Ask("snapshot " + mFiles.mFolder + "/typed.png"), "ok");
    if (const char* keep = std::getenv("QX_KEEP_PICTURES"))
        RunCommand({"cp", mFiles.mFolder + "/typed.png", std::string(keep) + "/typed.png"});
    ASSERT_EQ(program.Ask("exit-field"), "ok");
    ASSERT_TRUE(program.WaitForLog("exited 0")) << program.Ask("log");
    EXPECT_EQ(WaitForAnswer(program, "editor", "hidden"), "hidden");
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(mFiles.ReadInFreshSession("Typed.qx7", 1), "abc\re");
}

// The body's tiles meeting the field (10, 40, 200 x 30): their generations, in order.
std::vector<int> FieldTileGenerations(const ClientProgram& program) {
    std::istringstream in(program.Ask("tiles body"));
    std::string word;
    std::vector<int> out;
    while (in >> word) {
        if (word != "tile") continue;
        double x = 0, y = 0, w = 0, h = 0, scale = 0;
        int generation = 0, waiting = 0, picture = 0;
        in >> x >> y >> w >> h >> scale >> generation >> waiting >> picture;
        if (x < 210 && x + w > 10 && y < 70 && y + h > 40) out.push_back(generation);
    }
    return out;
}

bool AllNewer(const std::vector<int>& now, const std::vector<int>& before) {
    if (now.empty() || now.size() != before.size()) return false;
    for (size_t i = 0; i < now.size(); ++i)
        if (now[i] <= before[i]) return false;
    return true;
}

// A tap on the field enters it: the editor lies over the field, the tiles behind it are
// drawn again (without the field's text, which the editor shows), typed keys reach the
// field, and leaving it draws the tiles once more and saves the text to the file.
TEST_F(TypingProgramTest, ATapEntersTheFieldOverItsRedrawnTilesAndTheTypedTextIsSaved) {
    const UserModelTest::MadeFile made = mFiles.Make("Tap.qx7", Records(1));
    mFiles.Prepare("Tap.qx7", made, TypingFiles::kNoTrigger);
    mFiles.PutText("Tap.qx7", 1, "abc");
    ClientProgram program(mRoot);
    StartOnFile(program, mFiles.FullName("Tap.qx7"));
    Settle(program);
    double body[4] = {0, 0, 0, 0};
    ASSERT_TRUE(program.FrameOf("QxTiledView", body)) << program.Ask("dump-tree");
    const std::vector<int> before = FieldTileGenerations(program);
    ASSERT_FALSE(before.empty()) << program.Ask("tiles body");
    if (const char* keep = std::getenv("QX_KEEP_PICTURES")) {
        ASSERT_EQ(program.Ask("snapshot " + std::string(keep) + "/before-tap.png"), "ok");
    }
    RunCommand({"xdotool", "mousemove", "--window", program.Window(), std::to_string(int(body[0] + 60)),
                std::to_string(int(body[1] + 55)), "click", "1"});
    for (int i = 0; i < 200 && program.Ask("editor") == "hidden"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(program.Ask("editor"), "editor=abc");
    Settle(program);
    {
        std::istringstream frame(program.Ask("editor-frame"));
        int x = 0, y = 0, width = 0, height = 0;
        frame >> x >> y >> width >> height;
        EXPECT_EQ(x, int(body[0]) + 10);
        EXPECT_EQ(y, int(body[1]) + 40);
        EXPECT_EQ(width, 200);
        EXPECT_EQ(height, 36);  // three lines of its 12-point text
    }
    const std::vector<int> editing = FieldTileGenerations(program);
    EXPECT_TRUE(AllNewer(editing, before)) << program.Ask("tiles body");
    ASSERT_EQ(program.Ask("snapshot " + mFiles.mFolder + "/tapped.png"), "ok");
    if (const char* keep = std::getenv("QX_KEEP_PICTURES"))
        RunCommand({"cp", mFiles.mFolder + "/tapped.png", std::string(keep) + "/tapped.png"});
    RunCommand({"xdotool", "windowfocus", "--sync", program.Window()});
    Keys(program, {"End", "d"});
    EXPECT_EQ(WaitForAnswer(program, "editor", "editor=abcd"), "editor=abcd");
    ASSERT_EQ(program.Ask("exit-field"), "ok");
    ASSERT_TRUE(program.WaitForLog("exited 0")) << program.Ask("log");
    EXPECT_EQ(WaitForAnswer(program, "editor", "hidden"), "hidden");
    Settle(program);
    EXPECT_TRUE(AllNewer(FieldTileGenerations(program), editing)) << program.Ask("tiles body");
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(mFiles.ReadInFreshSession("Tap.qx7", 1), "abcd");
}

// The editor's undo and redo are the window's: enabled as its undo state allows, and the
// keys undo and redo the engine's typing, which the file keeps after leaving the field.
TEST_F(TypingProgramTest, UndoAndRedoInTheEditorFollowTheWindowsUndoState) {
    const UserModelTest::MadeFile made = mFiles.Make("Undo.qx7", Records(1));
    mFiles.Prepare("Undo.qx7", made, TypingFiles::kNoTrigger);
    ClientProgram program(mRoot);
    OpenAndFocus(program, "Undo.qx7");
    EXPECT_EQ(program.Ask("editor undo"), "undo=0 redo=0");
    Keys(program, {"a", "b"});
    EXPECT_EQ(WaitForAnswer(program, "editor", "editor=ab"), "editor=ab");
    EXPECT_EQ(WaitForAnswer(program, "editor undo", "undo=1 redo=0"), "undo=1 redo=0");
    Keys(program, {"ctrl+z"});
    EXPECT_EQ(WaitForAnswer(program, "editor", "editor="), "editor=");
    EXPECT_EQ(WaitForAnswer(program, "editor undo", "undo=0 redo=1"), "undo=0 redo=1");
    // Nothing more to undo: the key does nothing.
    Keys(program, {"ctrl+z"});
    EXPECT_EQ(program.Ask("editor"), "editor=");
    Keys(program, {"ctrl+shift+z"});
    EXPECT_EQ(WaitForAnswer(program, "editor", "editor=ab"), "editor=ab");
    EXPECT_EQ(WaitForAnswer(program, "editor undo", "undo=1 redo=0"), "undo=1 redo=0");
    ASSERT_EQ(program.Ask("exit-field"), "ok");
    ASSERT_TRUE(program.WaitForLog("exited 0")) << program.Ask("log");
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(mFiles.ReadInFreshSession("Undo.qx7", 1), "ab");
}

// Cut, copy and paste from the editor's keys are the engine's commands on the system
// clipboard: a cut text pastes back, and a text with line feeds put on the clipboard by
// another program is stored with carriage returns.
TEST_F(TypingProgramTest, TheEditorsClipboardKeysAreTheEnginesCommands) {
    const UserModelTest::MadeFile made = mFiles.Make("Clip.qx7", Records(1));
    mFiles.Prepare("Clip.qx7", made, TypingFiles::kNoTrigger);
    mFiles.PutText("Clip.qx7", 1, "xy");
    ClientProgram program(mRoot);
    OpenAndFocus(program, "Clip.qx7");
    Keys(program, {"ctrl+a", "ctrl+x"});
    EXPECT_EQ(WaitForAnswer(program, "editor", "editor="), "editor=");
    Keys(program, {"ctrl+v", "ctrl+v"});
    EXPECT_EQ(WaitForAnswer(program, "editor", "editor=xyxy"), "editor=xyxy");
    // Another program's text, with line feeds.
    const std::string pasted = mFiles.mFolder + "/pasted.txt";
    {
        std::ofstream out(pasted, std::ios::binary);
        out << "one\ntwo";
    }
    // The command line quotes each word in single quotes: none inside.
    RunCommand({"sh", "-c", "timeout 20 xclip -quiet -selection clipboard -i \"" + pasted + "\" >/dev/null 2>&1 &"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Keys(program, {"ctrl+v"});
    EXPECT_EQ(WaitForAnswer(program, "editor", "editor=xyxyone\ntwo"), "editor=xyxyone\ntwo");
    ASSERT_EQ(program.Ask("exit-field"), "ok");
    ASSERT_TRUE(program.WaitForLog("exited 0")) << program.Ask("log");
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(mFiles.ReadInFreshSession("Clip.qx7", 1), "xyxyone\rtwo");
}

// The editor's own context menu gives the engine's commands too: Select All, Cut, Paste
// and Delete change the engine's text (the view applies none itself) and the file keeps it.
TEST_F(TypingProgramTest, TheEditorsContextMenuIsTheEnginesEditCommands) {
    const UserModelTest::MadeFile made = mFiles.Make("Menu.qx7", Records(1));
    mFiles.Prepare("Menu.qx7", made, TypingFiles::kNoTrigger);
    mFiles.PutText("Menu.qx7", 1, "xy");
    ClientProgram program(mRoot);
    OpenAndFocus(program, "Menu.qx7");
    std::istringstream frame(program.Ask("editor-frame"));
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(bool(frame >> x >> y >> width >> height)) << program.Ask("editor-frame");
    // A right click in the editor, its button held a moment as a person holds it (the menu
    // shows before it comes up), then a click on the row of that title (found through the
    // control socket: the menu is a surface of its own).
    const auto choose = [&](const std::string& title) {
        RunCommand({"xdotool", "mousemove", "--window", program.Window(), std::to_string(x + width - 20),
                    std::to_string(y + height / 2), "mousedown", "3", "sleep", "0.3", "mouseup", "3"});
        // The row where it stays: a busy machine maps the menu before it has its place.
        std::string row, before;
        for (int i = 0; i < 100; ++i) {
            row = program.Ask("edit-menu " + title);
            if (row != "none" && row != "missing" && row.rfind("editor", 0) != 0 && row == before) break;
            before = row;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::istringstream in(row);
        int rx = 0, ry = 0, rw = 0, rh = 0;
        ASSERT_TRUE(bool(in >> rx >> ry >> rw >> rh)) << title << ": " << row;
        EXPECT_EQ(row.find(" off"), std::string::npos) << title << " is offered: " << row;
        RunCommand({"xdotool", "mousemove", "--window", program.Window(), std::to_string(rx + rw / 2),
                    std::to_string(ry + rh / 2), "click", "1"});
        // The chosen row closes the menu.
        for (int i = 0; i < 100 && program.Ask("edit-menu") != "none"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(program.Ask("edit-menu"), "none") << title;
        Settle(program);
    };
    choose("Select All");
    choose("Cut");
    EXPECT_EQ(WaitForAnswer(program, "editor", "editor="), "editor=");
    choose("Paste");
    choose("Paste");
    EXPECT_EQ(WaitForAnswer(program, "editor", "editor=xyxy"), "editor=xyxy");
    choose("Select All");
    choose("Delete");
    EXPECT_EQ(WaitForAnswer(program, "editor", "editor="), "editor=");
    choose("Paste");
    EXPECT_EQ(WaitForAnswer(program, "editor", "editor=xy"), "editor=xy");
    EXPECT_EQ(WaitForAnswer(program, "records typing", "typing=xy modified=1"), "typing=xy modified=1");
    ASSERT_EQ(program.Ask("exit-field"), "ok");
    ASSERT_TRUE(program.WaitForLog("exited 0")) << program.Ask("log");
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(mFiles.ReadInFreshSession("Menu.qx7", 1), "xy");
}

// Return in a field of a find request performs the find: of two records, the one whose
// text the request names is found.
TEST_F(TypingProgramTest, ReturnInAFindRequestPerformsTheFind) {
    const UserModelTest::MadeFile made = mFiles.Make("Find.qx7", Records(2));
    mFiles.Prepare("Find.qx7", made, TypingFiles::kNoTrigger);
    mFiles.PutText("Find.qx7", 1, "apple");
    mFiles.PutText("Find.qx7", 2, "pear");
    ClientProgram program(mRoot);
    StartOnFile(program, mFiles.FullName("Find.qx7"));
    Settle(program);
    EXPECT_EQ(program.Ask("records"), "row=1 count=2");
    ASSERT_EQ(program.Ask("command 55816"), "ok");  // find mode
    Settle(program);
    ASSERT_EQ(program.Ask("enter-field"), "ok");
    ASSERT_TRUE(program.WaitForLog("entered 0")) << program.Ask("log");
    for (int i = 0; i < 200 && program.Ask("editor") == "hidden"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(program.Ask("editor"), "editor=");
    RunCommand({"xdotool", "windowfocus", "--sync", program.Window()});
    Keys(program, {"p", "e", "a", "r"});
    EXPECT_EQ(WaitForAnswer(program, "editor", "editor=pear"), "editor=pear");
    RunCommand({"xdotool", "key", "Return"});
    // The find tells how many records it found; its OK takes the window back to browse mode.
    bool told = false;
    for (int i = 0; i < 200 && !told; ++i) {
        told = program.Ask("dump-tree").find("\"1 record was found.\"") != std::string::npos;
        if (!told) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(told) << program.Ask("dump-tree");
    ASSERT_TRUE(program.ClickOn("\"OK\""));
    EXPECT_EQ(WaitForAnswer(program, "records", "row=1 count=1"), "row=1 count=1");
    // Back in browse mode on the found record, nothing typed into it.
    EXPECT_EQ(WaitForAnswer(program, "editor", "hidden"), "hidden");
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(mFiles.ReadInFreshSession("Find.qx7", 1), "apple");
    EXPECT_EQ(mFiles.ReadInFreshSession("Find.qx7", 2), "pear");
}

// Zoomed in, the editor is laid out again: its font at the render scale, its frame the
// field's at the zoom (three lines of text high), sharp whatever the zoom between scales.
TEST_F(TypingProgramTest, TheEditorFollowsTheZoom) {
    const UserModelTest::MadeFile made = mFiles.Make("Zoom.qx7", Records(1));
    mFiles.Prepare("Zoom.qx7", made, TypingFiles::kNoTrigger);
    mFiles.PutText("Zoom.qx7", 1, "zoomed");
    ClientProgram program(mRoot);
    OpenAndFocus(program, "Zoom.qx7");
    EXPECT_EQ(program.Ask("editor look"), "font=12 scale=100%");
    ASSERT_EQ(program.Ask("zoom-rect 0 0 160 240 0 0.25"), "ok");
    std::string look;
    for (int i = 0; i < 200 && (look = program.Ask("editor look")) == "font=12 scale=100%"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Settle(program);
    look = program.Ask("editor look");
    int font = 0, scale = 0;
    ASSERT_EQ(std::sscanf(look.c_str(), "font=%d scale=%d%%", &font, &scale), 2) << look;
    ASSERT_GT(scale, 100) << look;
    EXPECT_EQ(font, 12 * scale / 100);
    std::istringstream frame(program.Ask("editor-frame"));
    int x = 0, y = 0, width = 0, height = 0;
    frame >> x >> y >> width >> height;
    // The zoom as the frame shows it: the field's 200 points wide; 36 high at it.
    const double zoom = width / 200.0;
    EXPECT_GT(zoom, 1.2);
    EXPECT_NEAR(height, 36 * zoom, 1.5);
    EXPECT_EQ(program.Ask("editor"), "editor=zoomed");
    if (const char* keep = std::getenv("QX_KEEP_PICTURES")) {
        ASSERT_EQ(program.Ask("snapshot " + std::string(keep) + "/zoomed.png"), "ok");
    }
    Keys(program, {"End", "s"});
    EXPECT_EQ(WaitForAnswer(program, "editor", "editor=zoomeds"), "editor=zoomeds");
    ASSERT_EQ(program.Ask("exit-field"), "ok");
    ASSERT_TRUE(program.WaitForLog("exited 0")) << program.Ask("log");
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(mFiles.ReadInFreshSession("Zoom.qx7", 1), "zoomeds");
}

// A click in the field's editor puts the caret there: the next key is typed at it.
TEST_F(TypingProgramTest, AClickInTheEditorPutsTheCaretWhereTheNextKeyGoes) {
    const UserModelTest::MadeFile made = mFiles.Make("Click.qx7", Records(1));
    mFiles.Prepare("Click.qx7", made, TypingFiles::kNoTrigger);
    mFiles.PutText("Click.qx7", 1, "abc");
    ClientProgram program(mRoot);
    OpenAndFocus(program, "Click.qx7");
    ASSERT_EQ(program.Ask("editor"), "editor=abc");
    std::istringstream frame(program.Ask("editor-frame"));
    int x = 0, y = 0, width = 0, height = 0;
    frame >> x >> y >> width >> height;
    // A field of 12-point text 30 high grows to three font sizes.
    EXPECT_EQ(height, 36);
    // Well left of the first letter, and then well right of the last, on the first line (the
    // editor is three lines high).
    RunCommand({"xdotool", "mousemove", "--window", program.Window(), std::to_string(x + 1), std::to_string(y + 8),
                "click", "1"});
    Settle(program);
    Keys(program, {"q"});
    EXPECT_EQ(WaitForAnswer(program, "editor", "editor=qabc"), "editor=qabc");
    RunCommand({"xdotool", "mousemove", "--window", program.Window(), std::to_string(x + width - 4),
                std::to_string(y + 8), "click", "1"});
    RunCommand({"xdotool", "mousemove", "1010", "760"});
    Settle(program);
    Keys(program, {"z"});
    EXPECT_EQ(WaitForAnswer(program, "editor", "editor=qabcz"), "editor=qabcz");
    ASSERT_EQ(program.Ask("exit-field"), "ok");
    ASSERT_TRUE(program.WaitForLog("exited 0")) << program.Ask("log");
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(mFiles.ReadInFreshSession("Click.qx7", 1), "qabcz");
}

// Backspace erases one grapheme: a letter with its combining accent, an emoji (a surrogate
// pair in the field), or nothing at the start.
TEST_F(TypingProgramTest, BackspaceErasesOneGraphemeAtATime) {
    const UserModelTest::MadeFile made = mFiles.Make("Graphemes.qx7", Records(1));
    mFiles.Prepare("Graphemes.qx7", made, TypingFiles::kNoTrigger);
    ClientProgram program(mRoot);
    OpenAndFocus(program, "Graphemes.qx7");
    Keys(program, {"a", "e", "\u0301"});
    EXPECT_EQ(WaitForAnswer(program, "editor", "editor=ae\u0301"), "editor=ae\u0301");
    Keys(program, {"BackSpace"});
    EXPECT_EQ(WaitForAnswer(program, "editor", "editor=a"), "editor=a");
    Keys(program, {"\U0001F600"});
    EXPECT_EQ(WaitForAnswer(program, "editor", "editor=a\U0001F600"), "editor=a\U0001F600");
    EXPECT_EQ(program.Ask("records typing"), "typing=a?? modified=1") << "two units";
    Keys(program, {"BackSpace", "BackSpace", "BackSpace", "z", "y"});
    EXPECT_EQ(WaitForAnswer(program, "editor", "editor=zy"), "editor=zy");
    // Select All, then a key replaces the whole text.
    Keys(program, {"ctrl+a", "z"});
    EXPECT_EQ(WaitForAnswer(program, "editor", "editor=z"), "editor=z");
    ASSERT_EQ(program.Ask("exit-field"), "ok");
    ASSERT_TRUE(program.WaitForLog("exited 0")) << program.Ask("log");
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(mFiles.ReadInFreshSession("Graphemes.qx7", 1), "z");
}

// The editor's top edge in the window: 72 over the first object, 122 over the second.
int EditorTop(const ClientProgram& program) {
    std::istringstream frame(program.Ask("editor-frame"));
    int x = -1, y = -1;
    frame >> x >> y;
    return y;
}

// Tab is typed into a field unless the field asks it to go to the next object; Return goes
// on from a field that asks for it.
TEST_F(TypingProgramTest, TabAndReturnGoToTheNextObjectOnlyWhereTheFieldAsks) {
    struct Case {
        const char* name;
        uint16_t flags;
        std::string key;
        int top;  // of the editor once "b" is typed
        std::string stored;
    };
    const Case cases[] = {
        {"TabTyped.qx7", 0, "Tab", 72, "a\tb"},
        {"TabMoves.qx7", ActiveObject::kFieldTabMovesOn, "Tab", 122, "ab"},
        {"ReturnMoves.qx7", ActiveObject::kFieldReturnMovesOn, "Return", 122, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UserModelTest::MadeFile made = mFiles.Make(c.name, Records(1));
        mFiles.Prepare(c.name, made, TypingFiles::kNoTrigger, c.flags, true);
        ClientProgram program(mRoot + "-" + c.name);
        OpenAndFocus(program, c.name);
        EXPECT_EQ(EditorTop(program), 72);
        Keys(program, {"a", c.key});
        for (int i = 0; i < 100 && EditorTop(program) != c.top; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Keys(program, {"b"});
        EXPECT_EQ(EditorTop(program), c.top);
        ASSERT_EQ(program.Ask("exit-field"), "ok");
        ASSERT_TRUE(program.WaitForLog("exited 0")) << program.Ask("log");
        EXPECT_EQ(program.Stop(), 0);
        EXPECT_EQ(mFiles.ReadInFreshSession(c.name, 1), c.stored);
    }
}

// A text longer than the view takes is shown up to the last word start at or before
// 65,536; Select All and typing at its end are refused with error 4601; the file keeps it.
TEST_F(TypingProgramTest, ALongTextIsShownUpToAWordStartAndSelectAllRefused) {
    std::string text;
    while (text.size() < 100000) text += "abcd ";
    const UserModelTest::MadeFile made = mFiles.Make("Long.qx7", Records(1));
    mFiles.Prepare("Long.qx7", made, TypingFiles::kNoTrigger);
    mFiles.PutText("Long.qx7", 1, text);
    ClientProgram program(mRoot);
    OpenAndFocus(program, "Long.qx7");
    // Words start every five characters: the last at or before 65,536 is at 65,535.
    const std::string shown = program.Ask("editor");
    EXPECT_EQ(shown, "editor=" + text.substr(0, 65535));
    for (const std::string& key : {std::string("ctrl+a"), std::string("ctrl+End")}) {
        SCOPED_TRACE(key);
        Keys(program, {key});
        if (key == "ctrl+End") Keys(program, {"z"});
        for (int i = 0; i < 200 && program.Value("alerts") != "1"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(program.Value("alerts"), "1") << program.Ask("log");
        Settle(program);
        ASSERT_TRUE(program.ClickOn("Button \"OK\"")) << program.Ask("dump-tree");
        Settle(program);
    }
    EXPECT_EQ(program.Ask("records typing").size(), std::string("typing=").size() + text.size() + std::string(" modified=0").size());
    EXPECT_EQ(program.Ask("editor"), shown);
    ASSERT_EQ(program.Ask("exit-field"), "ok");
    ASSERT_TRUE(program.WaitForLog("exited 0")) << program.Ask("log");
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(mFiles.ReadInFreshSession("Long.qx7", 1), text);
}

// A value that fails its field's validation is questioned as the field is left: a strict
// check offers OK, which keeps the user in the field and saves nothing, and a revert; a
// lenient one offers Allow, which saves the value, and Cancel.
TEST_F(TypingProgramTest, LeavingAFieldWithAFailingValueAsksWhatToDo) {
    struct Case {
        const char* name;
        uint32_t validation;
        std::vector<std::string> buttons;  // shown, in order
        std::string pressed;
        std::string exited;  // the log line of leaving
        std::string stored;
    };
    const Case cases[] = {
        {"Strict.qx7", DBField::kValidNumber | DBField::kStrictValidation, {"OK", "Revert Field"}, "OK", "", ""},
        {"Lenient.qx7", DBField::kValidNumber, {"Allow", "Cancel", "Revert Field"}, "Allow", "exited 0", "abc"},
        {"Reverted.qx7", DBField::kValidNumber | DBField::kStrictValidation, {"OK", "Revert Field"}, "Revert Field",
         "exited 0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserModelTest::FileSpec spec = Records(1);
        spec.textValidation = c.validation;
        const UserModelTest::MadeFile made = mFiles.Make(c.name, spec);
        mFiles.Prepare(c.name, made, TypingFiles::kNoTrigger);
        ClientProgram program(mRoot + "-" + c.name);
        OpenAndFocus(program, c.name);
        Keys(program, {"a", "b", "c"});
        ASSERT_EQ(WaitForAnswer(program, "editor", "editor=abc"), "editor=abc");
        ASSERT_EQ(program.Ask("exit-field"), "ok");
        for (int i = 0; i < 200 && program.Value("alerts") != "1"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Settle(program);
        const std::string dump = program.Ask("dump-tree");
        const std::string picture = mFiles.mFolder + "/" + c.name + ".png";
        ASSERT_EQ(program.Ask("snapshot " + picture), "ok");
        if (const char* keep = std::getenv("QX_KEEP_PICTURES"))
            RunCommand({"cp", picture, std::string(keep) + "/" + c.name + ".png"});
        size_t at = 0;
        for (const std::string& button : c.buttons) {
            const size_t found = dump.find("Button \"" + button + "\"", at);
            EXPECT_NE(found, std::string::npos) << button << "\n" << dump;
            if (found != std::string::npos) at = found;
        }
        ASSERT_TRUE(program.ClickOn("Button \"" + c.pressed + "\"")) << dump;
        Settle(program);
        if (c.exited.empty()) {
            // Still in the field with the value typed, nothing saved.
            EXPECT_EQ(WaitForAnswer(program, "editor", "editor=abc"), "editor=abc");
            EXPECT_FALSE(program.HasLog("exited 0"));
            EXPECT_EQ(program.Ask("records typing"), "typing=abc modified=1");
        } else {
            EXPECT_TRUE(program.WaitForLog(c.exited)) << program.Ask("log");
            EXPECT_EQ(WaitForAnswer(program, "editor", "hidden"), "hidden");
        }
        EXPECT_EQ(program.Stop(), 0);
        EXPECT_EQ(mFiles.ReadInFreshSession(c.name, 1), c.stored);
    }
}

// With a keystroke trigger the key is held back until its script ends, then typed; a
// trigger whose script the file lacks lets the key through at once.
TEST_F(TypingProgramTest, AKeystrokeTriggerLetsTheKeyThroughOnceItsScriptEnds) {
    for (const TypingFiles::Trigger trigger : {TypingFiles::kTriggerScript, TypingFiles::kMissingScript}) {
        SCOPED_TRACE(trigger == TypingFiles::kTriggerScript ? "script" : "missing script");
        const std::string name = trigger == TypingFiles::kTriggerScript ? "Script.qx7" : "Missing.qx7";
        const UserModelTest::MadeFile made = mFiles.Make(name, Records(1));
        mFiles.Prepare(name, made, trigger);
        ClientProgram program(mRoot + "-" + name);
        OpenAndFocus(program, name);
        Keys(program, {"x", "y", "BackSpace", "z"});
        EXPECT_EQ(WaitForAnswer(program, "editor", "editor=xz"), "editor=xz");
        ASSERT_EQ(program.Ask("exit-field"), "ok");
        ASSERT_TRUE(program.WaitForLog("exited 0")) << program.Ask("log");
        EXPECT_EQ(program.Stop(), 0);
        EXPECT_EQ(mFiles.ReadInFreshSession(name, 1), "xz");
    }
}

// A trigger script sees each keystroke (Backspace as U+0008) before the field does, and
// holds back those it answers false for: typing "axb" and Backspace stores "ab".
TEST_F(TypingProgramTest, AKeystrokeTriggerSeesTheKeystrokeAndCanHoldItBack) {
    const UserModelTest::MadeFile made = mFiles.Make("Cancel.qx7", Records(1));
    mFiles.Prepare("Cancel.qx7", made, TypingFiles::kCancelX);
    ClientProgram program(mRoot);
    OpenAndFocus(program, "Cancel.qx7");
    Keys(program, {"a", "x", "b"});
    EXPECT_EQ(WaitForAnswer(program, "editor", "editor=ab"), "editor=ab");
    Keys(program, {"BackSpace", "c"});
    EXPECT_EQ(WaitForAnswer(program, "editor", "editor=abc"), "editor=abc");
    ASSERT_EQ(program.Ask("exit-field"), "ok");
    ASSERT_TRUE(program.WaitForLog("exited 0")) << program.Ask("log");
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(mFiles.ReadInFreshSession("Cancel.qx7", 1), "abc");
}

// Ctrl+Z and Ctrl+Shift+Z go to the window's undo and redo commands: the typing is taken
// back and done again, and what is left when the field is left is saved.
TEST_F(TypingProgramTest, UndoAndRedoOfTypingGoThroughTheWindowsCommands) {
    const UserModelTest::MadeFile made = mFiles.Make("Undo.qx7", Records(1));
    mFiles.Prepare("Undo.qx7", made, TypingFiles::kNoTrigger);
    mFiles.PutText("Undo.qx7", 1, "start");
    ClientProgram program(mRoot);
    OpenAndFocus(program, "Undo.qx7");
    Keys(program, {"ctrl+End", "x", "y"});
    EXPECT_EQ(WaitForAnswer(program, "editor", "editor=startxy"), "editor=startxy");
    Keys(program, {"ctrl+z"});
    EXPECT_EQ(WaitForAnswer(program, "editor", "editor=start"), "editor=start");
    Keys(program, {"ctrl+shift+z"});
    EXPECT_EQ(WaitForAnswer(program, "editor", "editor=startxy"), "editor=startxy");
    Keys(program, {"ctrl+z"});
    EXPECT_EQ(WaitForAnswer(program, "editor", "editor=start"), "editor=start");
    ASSERT_EQ(program.Ask("exit-field"), "ok");
    ASSERT_TRUE(program.WaitForLog("exited 0")) << program.Ask("log");
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(mFiles.ReadInFreshSession("Undo.qx7", 1), "start");
}

}  // namespace
}  // namespace Quarn::ClientTest
