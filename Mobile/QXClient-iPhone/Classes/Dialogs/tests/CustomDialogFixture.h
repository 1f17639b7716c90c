/*
 * Builds database files with stored scripts, then runs the client program on them and steers it
 * from outside. StepFiles does the file side: MakeFile comes first because it sets the table
 * occurrence that later calculations are scanned against, and AddScript then stores scripts in the
 * finished file. PromptProgramTest owns a StepFiles and drives the program by questions, log lines
 * and simulated mouse and keyboard input. A test typically opens a file, performs a script,
 * answers its views, waits for the script's end and reads the result back with Stored.
 */
#pragma once
// Files for the shell's prompting steps in the real program: a file of records whose text
// field ("Note") its layout shows, values written into its records, and scripts of steps
// stored with their calculations, texts, target fields and flags.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Sessions/DBResource.h"
#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"
#include "Mobile/QXClient-iPhone/Classes/App/tests/ProgramFiles.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXScript/Scripts/QXScript.h"
#include "QXScript/Scripts/QXScriptCatalog.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Text/Text.h"

namespace Quarn::ClientTest {

using UserModelTest::kPictureField;
using UserModelTest::kTable;
using UserModelTest::kTextField;

// Remembers one table occurrence at a time. A further MakeFile replaces it, so the scripts of one
// file should be added before the next file is made.
struct StepFiles : ProgramFiles {
    using UserModelFiles::Login;
    using UserModelFiles::PathOf;

    // The file with the records, the text field named "Note" on its layout, and the
    // values written into records 1, 2, ...
    void MakeFile(const std::string& name, UserModelTest::FileSpec spec, const std::vector<std::u16string>& values) {
        using namespace UserModelTest;
        spec.autoLogin = true;
        // The spec is a by-value copy, so these defaults do not reach the caller's object.
        if (spec.records.empty()) spec.records = {1, 2, 3};
        const MadeFile made = Make(name, spec);
        mOccurrence = made.occurrences[0];
        TestSession writer(Login());
        RefCountedObjPtr<DBFileUser> out;
        // A failed ASSERT returns from this helper only, not from the test that called it; a
        // caller that must not go on has to check HasFatalFailure itself.
        ASSERT_EQ(int(writer.OpenFileUser(out, PathOf(name), nullptr, DBAuthenticationInfo(), 0)), 0);
        // Borrowed from out, so it is valid only until out is cleared below. The layout catalog
        // used further down is reached through this derived type.
        auto* file = dynamic_cast<QXFileUser*>(out.Get());
        ASSERT_NE(file, nullptr);
        {
            // The rename is committed on the field first and then on the schema. The block ends
            // the schema's and field's lifetime before the file is released.
            DBSchema schema(*file);
            DBFieldCatalog* fields = schema.GetFieldCatalog(kTable, false);
            ASSERT_NE(fields, nullptr);
            ASSERT_EQ(int(fields->Open()), 0);
            DBField field(*fields, kTextField);
            ASSERT_EQ(int(field.Open()), 0);
            ASSERT_EQ(int(field.SetName(U("Note"))), 0);
            ASSERT_EQ(int(field.Commit(true, nullptr)), 0);
            ASSERT_EQ(int(schema.Commit(nullptr)), 0);
        }
        {
            // All values go into one transaction and are stored by the single Commit after the
            // loop.
            DBTransaction transaction;
            DBField field(*file, kTable, kTextField);
            for (size_t i = 0; i < values.size(); ++i) {
                // Records are chosen by position, not from spec.records: values[0] goes to record
                // 1, values[1] to record 2.
                DBRecordCursor cursor(*file, kTable, HBSerialKey<9>(uint64_t(i + 1)));
                DBData value;
                const unistring text(reinterpret_cast<const unsigned short*>(values[i].data()), values[i].size());
                EXPECT_EQ(int(value.SetAsText(Text(text), file->GetLocale(), kDBText)), 0);
                EXPECT_EQ(int(cursor.PutData(transaction, value, DBFieldSpec(kTable, kTextField, 1), field, nullptr, true)), 0);
            }
            EXPECT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
        }
        {
            QXLayout layout(file->GetLayoutCatalog(), made.layouts[0]);
            ASSERT_EQ(int(layout.Open()), 0);
            EXPECT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(200))));
            LayoutObjectListIter list = layout.GetObjectList(true);
            LayoutObject object(LayoutObject::kField);
            object.mBoundsRect = CoordRect(Coord(10), Coord(10), Coord(210), Coord(30));
            // The layout names the field through the table occurrence, whereas the record writes
            // above name it through kTable itself.
            object.SetFieldSpec(DBFieldSpec(mOccurrence, kTextField, 1));
            object.SetNumOfReps(1);
            EXPECT_GE(list.GetList()->Add(object, nullptr), 0);
            EXPECT_EQ(int(layout.Commit(true, nullptr)), 0);
        }
        // The reference is dropped before the session closes its files; the objects that used the
        // file have already ended with their blocks.
        out = nullptr;
        (void)writer.CloseAllFileUsers();
    }

    // A script of steps, each stored by its function. The steps' calculations are scanned
    // with the engine strings' function names, read from the strings file the program has.
    using StepMaker = std::function<void(ScriptStepList&, ScriptStep&)>;
    // Opens the strings, sets up the calculation scanner, then creates a script in the named file,
    // lets each maker fill its step and commits the whole. The file must already exist, and it is
    // closed again at the end so that the program can be started on it.
    void AddScript(const std::string& file, const std::string& name, const std::vector<StepMaker>& steps) {
        UniversalPath strings;
        strings.SetCommandLineFormat(UserModelTest::U(QX_STRS_FILE));
        ASSERT_TRUE(DBResource::OpenResource(strings));
        // The scanner is torn down and set up again after the strings are open, so its setup
        // follows OpenResource even if an earlier one was in place.
        DBCalcScan::UnSetup();
        DBCalcScan::Setup();
        // A local guard, so that the early return of any failing ASSERT below also undoes the
        // setup. It undoes in reverse order, the scanner before the strings, and being declared
        // before the script block it outlives the script.
        struct Strings {
            ~Strings() {
                DBCalcScan::UnSetup();
                DBResource::CloseResource();
            }
        } closed;
        QXFileUser* user = Open(file);
        ASSERT_NE(user, nullptr);
        {
            QXScript script(user->GetScriptCatalog(), KNull);
            ASSERT_EQ(int(script.Create(nullptr)), 0);
            ASSERT_EQ(int(script.SetName(UserModelTest::U(name))), 0);
            ScriptStepList& list = script.GetStepListObject();
            list.SetLoaded();
            ASSERT_TRUE(list.Reserve(short(steps.size())));
            // Reserve has made the steps before the makers run. Each maker receives the list as
            // well as its own step because storing a calculation needs both.
            for (size_t i = 0; i < steps.size(); ++i) steps[i](list, *list.GetStepPtr(short(i)));
            ASSERT_EQ(int(script.Commit(true, nullptr)), 0);
        }
        (void)mSession->CloseAllFileUsers();
    }

    // A step's calculation.
    void Calc(ScriptStepList& list, ScriptStep& step, short index, const std::u16string& formula) const {
        const unistring text(reinterpret_cast<const unsigned short*>(formula.data()), formula.size());
        // Relies on mOccurrence from MakeFile; without it the formula would be scanned against the
        // initial null key.
        EXPECT_EQ(int(step.SetCalculation(list, mOccurrence, Text(text), kDBText, index)), 0);
    }

    // The text field of the record as a fresh session reads it, whole, in UTF-16.
    std::u16string Stored(const std::string& name, uint64_t id) {
        UserModelTest::TestSession reader(Login());
        RefCountedObjPtr<DBFileUser> out;
        if (reader.OpenFileUser(out, PathOf(name), nullptr, DBAuthenticationInfo(), 0) != 0 || !out)
            return u"<not opened>";
        std::u16string text = u"<none>";
        {
            DBRecordCursor cursor(*out, kTable, HBSerialKey<9>(id));
            RefCountedObjPtr<DBFieldCatalog> fields = out->GetFieldCatalog(kTable);
            DBField field(*fields, kTextField);
            DBData value;
            if (cursor.GetData(value, DBFieldSpec(kTable, kTextField, 1), field, 0, 0) == 0) {
                unistring chars;
                value.GetAsText().GetTextBuffer().Get(chars, 0, value.GetAsText().GetLength());
                text.assign(reinterpret_cast<const char16_t*>(chars.data()), chars.size());
            }
        }
        // The characters were copied into text, so the result does not depend on the file that is
        // released here.
        out = nullptr;
        (void)reader.CloseAllFileUsers();
        return text;
    }

    HBSerialKey<5> mOccurrence{std::in_place, 0};
};

// Runs the real program on files made by mFiles. The helpers poll with a limit instead of
// blocking, so a program that stops reacting makes a test fail rather than hang.
class PromptProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping returns from SetUp at once, before any files are started, and leaves mRoot
        // empty.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        mFiles.Start();
        mRoot = mFiles.mFolder + "/program";
    }
    void TearDown() override {
        // gtest calls TearDown after a skip too. A non-empty mRoot, set last in SetUp, tells that
        // there is something to stop.
        if (!mRoot.empty()) mFiles.Stop();
    }
    // The program started on the file, its window shown and settled.
    void Open(ClientProgram& program, const std::string& file) {
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitForLog("home presented"));
        ASSERT_EQ(program.Ask("open " + mFiles.FullName(file)), "ok");
        ASSERT_TRUE(program.WaitForLog("window selected")) << program.Ask("log");
        // Asked repeatedly because work done in one round may queue more for the next.
        for (int i = 0; i < 3; ++i) ASSERT_EQ(program.Ask("wait-idle"), "idle");
    }
    static void Perform(const ClientProgram& program, const std::string& script) {
        // "ok" only acknowledges the request; the log line shows that the script has begun. It may
        // still be waiting at a dialog when this returns, so its end is awaited separately with
        // AwaitScriptEnd.
        ASSERT_EQ(program.Ask("perform " + script), "ok");
        ASSERT_TRUE(program.WaitForLog("performing " + script)) << program.Ask("log");
    }
    static bool AwaitView(const ClientProgram& program, const std::string& text, bool present = true) {
        // Up to 200 looks 50 ms apart, about 10 seconds plus the time of the questions. With
        // present false the same loop waits for the text to disappear.
        for (int i = 0; i < 200; ++i) {
            if ((program.Ask("dump-tree").find(text) != std::string::npos) == present) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Waits until the script has ended; its last error, or -1 when it does not end.
    static int AwaitScriptEnd(const ClientProgram& program) {
        for (int i = 0; i < 400; ++i) {
            const std::string now = program.Ask("script");
            // rfind with position 0 tests for a prefix, so running, pending and paused must all be
            // 0 before the error counts. An answer continuing with "218" gives 218; one with
            // "paused=1" is asked for again.
            if (now.rfind("running=0\npending=0\npaused=0\nerror=", 0) == 0)
                return std::atoi(now.c_str() + std::string("running=0\npending=0\npaused=0\nerror=").size());
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return -1;
    }
    // A click once the view has stopped moving (its frame the same twice running).
    static bool Click(const ClientProgram& program, const std::string& text) {
        // The different starting values keep the first reading from matching, so at least two
        // equal readings 60 ms apart are needed.
        double f[4] = {0, 0, 0, 0}, last[4] = {-1, -1, -1, -1};
        for (int i = 0; i < 100; ++i) {
            if (program.FrameOf(text, f) && f[2] > 0 && std::equal(f, f + 4, last)) break;
            std::copy(f, f + 4, last);
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        // If the view never settles within the 100 rounds, the click is still tried as long as the
        // last frame read was not empty.
        return f[2] > 0 && program.ClickOn(text);
    }
    // Clicks into the view and types the text in place of what it holds.
    static bool TypeInto(const ClientProgram& program, const std::string& view, const std::string& text) {
        // Without a successful click no key is sent, since the keys would go to whatever has the
        // focus.
        if (!Click(program, view)) return false;
        RunCommand({"xdotool", "windowfocus", "--sync", program.Window()});
        // Selecting all and deleting comes before typing, so an empty text simply leaves the view
        // cleared.
        RunCommand({"xdotool", "key", "ctrl+a", "BackSpace"});
        if (!text.empty()) RunCommand({"xdotool", "type", "--delay", "20", text});
        return true;
    }
    // The part of the view dump from the first line with the text to the end of its subtree.
    static std::string Subtree(const std::string& dump, const std::string& text) {
        // Nesting is read from the leading spaces. If the text is on a line indented by 4, lines
        // indented by 6 belong to it and the next line indented by 4 or less ends it. A text that
        // is not found gives an empty string.
        std::istringstream in(dump);
        std::string out;
        size_t depth = std::string::npos;
        for (std::string line; std::getline(in, line);) {
            const size_t indent = line.find_first_not_of(' ');
            if (depth == std::string::npos) {
                if (line.find(text) == std::string::npos) continue;
                depth = indent;
            } else if (indent <= depth) {
                break;
            }
            // The first line's indentation is cut from each line, so the result does not change
            // when the subtree sits deeper in the window.
            out += line.substr(depth) + "\n";
        }
        return out;
    }
    static std::string Golden(const std::string& name) {
        const char* source = std::getenv("QX_SOURCE_DIR");
        return std::string(source ? source : ".") + "/Mobile/QXClient-iPhone/Classes/Dialogs/tests/golden/" + name;
    }
    // The text against the kept file (rewritten with QX_UPDATE_GOLDEN=1).
    static std::string CompareTextWithGolden(const std::string& text, const std::string& golden) {
        // Rewriting reports success without comparing, so a run with this set checks nothing
        // against the earlier file.
        if (const char* update = std::getenv("QX_UPDATE_GOLDEN"); update && std::string(update) == "1") {
            std::ofstream(golden, std::ios::binary) << text;
            return "";
        }
        std::ifstream in(golden, std::ios::binary);
        if (!in) return "no kept file " + golden;
        std::stringstream kept;
        kept << in.rdbuf();
        // An empty result means equal; otherwise the message carries the new text, not the kept
        // one.
        return kept.str() == text ? "" : "differs from " + golden + ":\n" + text;
    }
    StepFiles mFiles;
    std::string mRoot;
};

}  // namespace Quarn::ClientTest
