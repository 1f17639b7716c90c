// The device's prompting steps in the real program under Xvfb: open URL, dial phone (the
// desktop's handler of "tel:" addresses a test program recording what it is given), change
// password and choosing a file to open, run from scripts stored in engine-made files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "Mobile/QXClient-iPhone/Classes/Dialogs/tests/CustomDialogFixture.h"
#include "Mobile/QXClient-iPhone/Classes/Input/tests/WebTestServer.h"
#include "QXScript/Profiles/QXExcelProfile.h"
#include "QXScript/Profiles/QXImportOptions.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "Support/Files/UniversalPath.h"

namespace Quarn::ClientTest {
namespace {

namespace fs = std::filesystem;

constexpr short kOpenFileStep = 33;
constexpr short kImportStep = 35;
constexpr short kDialPhoneStep = 65;
constexpr short kChangePasswordStep = 83;
constexpr short kErrorCaptureStep = 86;
constexpr short kCustomDialogStep = 87;
constexpr short kOpenURLStep = 111;
constexpr short kOpenRemoteStep = 118;
constexpr int32_t kErrorCaptureOn = 0x20000;

class DeviceStepsProgramTest : public PromptProgramTest {
protected:
    void TearDown() override {
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
        PromptProgramTest::TearDown();
    }
    static StepFiles::StepMaker Plain(short id, int32_t flags = 0) {
        return [id, flags](ScriptStepList&, ScriptStep& step) {
            step.SetStepID(id);
            if (flags) step.SetFlag(flags, true);
        };
    }
    // A step with calculations 0, 1, ... of the formulas.
    StepFiles::StepMaker WithCalcs(short id, int32_t flags, const std::vector<std::u16string>& formulas) {
        return [this, id, flags, formulas](ScriptStepList& list, ScriptStep& step) {
            step.SetStepID(id);
            for (size_t i = 0; i < formulas.size(); ++i) mFiles.Calc(list, step, short(i), formulas[i]);
            if (flags) step.SetFlag(flags, true);
        };
    }
    // An alert-form custom dialog with the message: shown only when the script gets there.
    StepFiles::StepMaker Marker(const std::u16string& message) {
        return [this, message](ScriptStepList& list, ScriptStep& step) {
            step.SetStepID(kCustomDialogStep);
            mFiles.Calc(list, step, 1, u"\"" + message + u"\"");
            step.SetTextData(list, UserModelTest::U("Done"), 0);
        };
    }
    // The desktop's handler of "tel:" addresses: a program writing the address it is given
    // into the file "dialled"; without a handler, empty data and settings folders.
    std::string InstallDialler(bool withHandler) {
        const std::string base = mFiles.mFolder + (withHandler ? "/xdg" : "/xdg-empty");
        fs::create_directories(base + "/data/applications");
        fs::create_directories(base + "/config");
        const std::string record = base + "/dialled";
        if (withHandler) {
            const std::string program = base + "/dialler.sh";
            std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record << ".part' && mv '" << record
                                   << ".part' '" << record << "'\n";
            chmod(program.c_str(), 0755);
            std::ofstream(base + "/data/applications/qx-test-dialler.desktop")
                << "[Desktop Entry]\nType=Application\nName=Test Dialler\nExec=" << program
                << " %u\nMimeType=x-scheme-handler/tel;\nNoDisplay=true\n";
            std::ofstream(base + "/config/mimeapps.list")
                << "[Default Applications]\nx-scheme-handler/tel=qx-test-dialler.desktop\n";
        }
        setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
        return record;
    }
    static std::string ReadWhenThere(const std::string& path) {
        for (int i = 0; i < 200 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void Make() {
        mFiles.MakeFile("Steps.qx7", {}, {u"Before"});
        ASSERT_FALSE(HasFailure());
    }
    // Source.qx7, whose three records' notes are "one", "two" and "three", and Steps.qx7.
    void MakeWithSource() {
        mFiles.MakeFile("Source.qx7", {}, {u"one", u"two", u"three"});
        mSourceOccurrence = mFiles.mOccurrence;
        Make();
    }
    // An Import Records step without dialog that stores its source (the other file's
    // table, found by the path) and its own import order: the source's notes go into the
    // notes of new records, or, with newTable, into a new table.
    StepFiles::StepMaker ImportFrom(const std::string& source, bool newTable) {
        return [this, source, newTable](ScriptStepList& list, ScriptStep& step) {
            step.SetStepID(kImportStep);
            std::vector<UniversalPath> paths(1);
            ASSERT_TRUE(paths[0].SetUserEntryFormat(UserModelTest::U("file:" + source)));
            ASSERT_TRUE(step.SetUniversalPathList(list, paths, 0));
            QXDatabaseProfile profile;
            profile.SetTableKey(mSourceOccurrence);
            ASSERT_TRUE(step.SetProfile(list, profile));
            QXImportOptions options(list.GetFileUser());
            if (newTable)
                options.SetTable(QXImportOptions::KNewTable, false);
            else
                options.SetTable(mFiles.mOccurrence, false);
            options.GetFieldMap() = {QXImportFieldMapEntry(kTextField, QXImportFieldMapEntry::kImport)};
            options.SetImportAction(0);
            ASSERT_TRUE(step.SetImportSpec(list, options));
            step.SetFlag(ScriptStep::kNoDialog | ScriptStep::kUseSettings, true);
        };
    }
    // Waits until the script has ended, answering the alerts the program shows meanwhile
    // (going on where it asks) and for three seconds after (an error the step reports
    // stays up after the script): the script's last error, -1 when it does not end. The
    // alerts' views go to shown. The script's state is read on the engine thread, which
    // answers only once the alert holding it is answered: it is asked on a thread of its
    // own while the alerts are answered here.
    static int EndAnsweringAlerts(const ClientProgram& program, int& alerts, std::string& shown) {
        using Clock = std::chrono::steady_clock;
        const std::string ended = "running=0\npending=0\npaused=0\nerror=";
        int error = -1;
        const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(30);
        Clock::time_point endedAt = Clock::time_point::max();
        std::future<std::string> state;
        while (Clock::now() < giveUp && (error < 0 || Clock::now() < endedAt + std::chrono::seconds(3))) {
            if (error < 0) {
                if (!state.valid()) state = std::async(std::launch::async, [&program] { return program.Ask("script"); });
                if (state.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                    const std::string now = state.get();
                    if (now.rfind(ended, 0) == 0) {
                        error = std::atoi(now.c_str() + ended.size());
                        endedAt = Clock::now();
                    }
                }
            }
            // An error's alert, or the question whether the script goes on after an error;
            // once answered it goes, or the next takes its place.
            const std::string stage = Subtree(program.Ask("dump-tree"), "QxAlertStage");
            const std::string answer = stage.find("Button \"Yes\"") != std::string::npos ? "Button \"Yes\"" : "Button \"OK\"";
            if (!stage.empty() && Click(program, answer)) {
                ++alerts;
                shown += stage;
                bool answered = false;
                for (int j = 0; j < 200 && !answered; ++j) {
                    answered = Subtree(program.Ask("dump-tree"), "QxAlertStage") != stage;
                    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                if (!answered) {
                    ADD_FAILURE() << "an alert stays up:\n" << stage;
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (state.valid()) state.wait();
        return error;
    }
    HBSerialKey<5> mSourceOccurrence{std::in_place, 0};
};

// Dial phone hands the number as a "tel:" address to the desktop's handler and halts the
// script; without a handler, or without a number, the step answers 5.
TEST_F(DeviceStepsProgramTest, DialPhoneHandsTheNumberToTheDesktopsHandlerAndHaltsTheScript) {
    Make();
    mFiles.AddScript("Steps.qx7", "Dial",
                     {WithCalcs(kDialPhoneStep, ScriptStep::kNoDialog, {u"\"+1 (555) 010-2030\""}), Marker(u"After")});
    mFiles.AddScript("Steps.qx7", "Dial Captured",
                     {Plain(kErrorCaptureStep, kErrorCaptureOn),
                      WithCalcs(kDialPhoneStep, ScriptStep::kNoDialog, {u"\"5550100\""})});
    mFiles.AddScript("Steps.qx7", "Dial Nothing",
                     {Plain(kErrorCaptureStep, kErrorCaptureOn), Plain(kDialPhoneStep, ScriptStep::kNoDialog)});
    {
        const std::string record = InstallDialler(true);
        ClientProgram program(mRoot);
        Open(program, "Steps.qx7");
        ASSERT_FALSE(HasFatalFailure());
        Perform(program, "Dial");
        EXPECT_EQ(ReadWhenThere(record), "tel:+1%20(555)%20010-2030");
        EXPECT_EQ(AwaitScriptEnd(program), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(program.Ask("dump-tree").find("Label \"After\""), std::string::npos) << "the script went on";
        // No number: 5, and nothing is handed on.
        fs::remove(record);
        Perform(program, "Dial Nothing");
        EXPECT_EQ(AwaitScriptEnd(program), 5);
        EXPECT_FALSE(fs::exists(record));
        EXPECT_EQ(program.Stop(), 0);
    }
    {
        const std::string record = InstallDialler(false);
        ClientProgram program(mRoot);
        Open(program, "Steps.qx7");
        ASSERT_FALSE(HasFatalFailure());
        Perform(program, "Dial Captured");
        EXPECT_EQ(AwaitScriptEnd(program), 5);
        EXPECT_EQ(program.Stop(), 0);
    }
}

// The dial-phone question: Cancel answers 1; OK hands on the number as typed.
TEST_F(DeviceStepsProgramTest, DialPhoneAsksForTheNumber) {
    Make();
    mFiles.AddScript("Steps.qx7", "Ask",
                     {Plain(kErrorCaptureStep, kErrorCaptureOn), WithCalcs(kDialPhoneStep, 0, {u"\"555\""})});
    const std::string record = InstallDialler(true);
    ClientProgram program(mRoot);
    Open(program, "Steps.qx7");
    ASSERT_FALSE(HasFatalFailure());
    Perform(program, "Ask");
    ASSERT_TRUE(AwaitView(program, "Label \"Dial Phone\"")) << program.Ask("dump-tree");
    ASSERT_TRUE(Click(program, "Button \"Cancel\""));
    EXPECT_EQ(AwaitScriptEnd(program), 1);
    EXPECT_FALSE(fs::exists(record));
    Perform(program, "Ask");
    ASSERT_TRUE(AwaitView(program, "Label \"Dial Phone\"")) << program.Ask("dump-tree");
    ASSERT_TRUE(TypeInto(program, "Entry", "5550199"));
    ASSERT_TRUE(Click(program, "Button \"OK\""));
    EXPECT_EQ(ReadWhenThere(record), "tel:5550199");
    EXPECT_EQ(AwaitScriptEnd(program), 0);
    EXPECT_EQ(program.Stop(), 0);
}

// Open URL: a file address of the system's own scheme, in any case, opens the file with a
// window; a script address runs its script only once the user says Yes; Cancel answers 1;
// any other address is shown in the in-app browser until Done.
TEST_F(DeviceStepsProgramTest, OpenURLOpensFilesAndAsksBeforeAScriptRuns) {
    WebTest::AllowPagesToReachTheTestDisplay();
    Make();
    mFiles.MakeFile("Other.qx7", {}, {u"Other"});
    mFiles.AddScript("Other.qx7", "Mark", {Marker(u"Marked")});
    mFiles.MakeFile("Third.qx7", {}, {u"Third"});
    // Run from the other file, which is in front once the script address has opened it.
    mFiles.AddScript("Other.qx7", "File", {WithCalcs(kOpenURLStep, ScriptStep::kNoDialog, {u"\"ZVD7://~/Third.qx7\""})});
    mFiles.AddScript("Steps.qx7", "Script",
                     {WithCalcs(kOpenURLStep, ScriptStep::kNoDialog, {u"\"zvd7script://~/Other.qx7?script=Mark\""})});
    mFiles.AddScript("Steps.qx7", "Ask",
                     {Plain(kErrorCaptureStep, kErrorCaptureOn), WithCalcs(kOpenURLStep, 0, {u"\"example.com\""})});
    mFiles.AddScript("Steps.qx7", "Web",
                     {Plain(kErrorCaptureStep, kErrorCaptureOn), Plain(kOpenURLStep, ScriptStep::kNoDialog)});
    fs::create_directories(mRoot + "/Documents");
    fs::copy_file(mFiles.FullName("Other.qx7"), mRoot + "/Documents/Other.qx7");
    fs::copy_file(mFiles.FullName("Third.qx7"), mRoot + "/Documents/Third.qx7");
    ClientProgram program(mRoot);
    Open(program, "Steps.qx7");
    ASSERT_FALSE(HasFatalFailure());

    Perform(program, "Ask");
    ASSERT_TRUE(AwaitView(program, "Label \"Open URL\"")) << program.Ask("dump-tree");
    EXPECT_NE(program.Ask("dump-tree").find("\"example.com\""), std::string::npos);
    ASSERT_TRUE(Click(program, "Button \"Cancel\""));
    EXPECT_EQ(AwaitScriptEnd(program), 1);

    // Without dialog or calculation: the in-app browser on "http://" alone, until Done.
    Perform(program, "Web");
    ASSERT_TRUE(program.WaitForLog("web browser shown")) << program.Ask("log");
    ASSERT_TRUE(AwaitView(program, "Button \"Done\"")) << program.Ask("dump-tree");
    ASSERT_TRUE(Click(program, "Button \"Done\""));
    EXPECT_EQ(AwaitScriptEnd(program), 0);

    Perform(program, "Script");
    ASSERT_TRUE(AwaitView(program, "Button \"Yes\"")) << program.Ask("dump-tree");
    EXPECT_EQ(program.Ask("dump-tree").find("Label \"Marked\""), std::string::npos) << "ran before the answer";
    ASSERT_TRUE(Click(program, "Button \"Yes\""));
    EXPECT_TRUE(program.WaitForLog("url script confirmed"));
    ASSERT_TRUE(AwaitView(program, "Label \"Marked\"")) << program.Ask("dump-tree");
    ASSERT_TRUE(Click(program, "Button \"Done\""));
    EXPECT_EQ(AwaitScriptEnd(program), 0);

    Perform(program, "File");
    EXPECT_EQ(AwaitScriptEnd(program), 0);
    for (int i = 0; i < 400 && program.Ask("records windows") != "windows=3"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(program.Ask("records windows"), "windows=3") << program.Ask("log");

    EXPECT_EQ(program.Stop(), 0);
}

// Change password on a file with accounts: a confirmation that differs answers 218, Cancel
// 1; a wrong old password given by the step is reported once and stays the step's error.
TEST_F(DeviceStepsProgramTest, ChangePasswordAnswersItsErrors) {
    Make();
    mFiles.AddScript("Steps.qx7", "Differs",
                     {Plain(kErrorCaptureStep, kErrorCaptureOn), WithCalcs(kChangePasswordStep, 0, {u"\"pw\"", u"\"\""})});
    mFiles.AddScript("Steps.qx7", "Wrong", {WithCalcs(kChangePasswordStep, ScriptStep::kNoDialog, {u"\"wrong\"", u"\"new\""})});
    ClientProgram program(mRoot);
    Open(program, "Steps.qx7");
    ASSERT_FALSE(HasFatalFailure());

    Perform(program, "Differs");
    ASSERT_TRUE(AwaitView(program, "Label \"New password for \"alice\"\"")) << program.Ask("script");
    ASSERT_TRUE(Click(program, "Button \"Cancel\""));
    EXPECT_EQ(AwaitScriptEnd(program), 1);

    Perform(program, "Differs");
    ASSERT_TRUE(AwaitView(program, "Label \"New password for \"alice\"\"")) << program.Ask("dump-tree");
    // The old password is given; the new one goes into the second field.
    ASSERT_TRUE(Click(program, "Entry"));
    RunCommand({"xdotool", "key", "Tab"});
    RunCommand({"xdotool", "type", "--delay", "20", "first"});
    ASSERT_TRUE(Click(program, "Button \"OK\""));
    ASSERT_TRUE(AwaitView(program, "Label \"Type the new password again\"")) << program.Ask("dump-tree");
    ASSERT_TRUE(TypeInto(program, "Entry", "second"));
    ASSERT_TRUE(Click(program, "Button \"OK\""));
    EXPECT_EQ(AwaitScriptEnd(program), 218);

    Perform(program, "Wrong");
    ASSERT_TRUE(AwaitView(program, "QxAlertStage")) << program.Ask("dump-tree");
    const std::string alert = Subtree(program.Ask("dump-tree"), "QxAlertStage");
    ASSERT_TRUE(Click(program, "Button \"OK\"")) << alert;
    EXPECT_EQ(AwaitScriptEnd(program), 213);
    EXPECT_TRUE(AwaitView(program, "QxAlertStage", false)) << "reported twice:\n" << program.Ask("dump-tree");
    EXPECT_EQ(program.Stop(), 0);
    // The password did not change: the file still opens with the old one.
    UserModelTest::TestSession reader(mFiles.Login());
    RefCountedObjPtr<DBFileUser> out;
    EXPECT_EQ(int(reader.OpenFileUser(out, mFiles.PathOf("Steps.qx7"), nullptr, DBAuthenticationInfo(), 0)), 0);
    out = nullptr;
    (void)reader.CloseAllFileUsers();
}

// Choosing a file: the open-file step without a file and step 118 show the file browser; a
// file chosen there opens with a window, none chosen answers 1.
TEST_F(DeviceStepsProgramTest, ChoosingAFileOpensItOrAnswersOne) {
    Make();
    mFiles.MakeFile("Chosen.qx7", {}, {u"Chosen"});
    mFiles.AddScript("Steps.qx7", "Open", {Plain(kErrorCaptureStep, kErrorCaptureOn), Plain(kOpenFileStep)});
    mFiles.AddScript("Steps.qx7", "Remote", {Plain(kErrorCaptureStep, kErrorCaptureOn), Plain(kOpenRemoteStep)});
    fs::create_directories(mRoot + "/Documents");
    fs::copy_file(mFiles.FullName("Chosen.qx7"), mRoot + "/Documents/Chosen.qx7");
    ClientProgram program(mRoot);
    Open(program, "Steps.qx7");
    ASSERT_FALSE(HasFatalFailure());

    Perform(program, "Remote");
    ASSERT_TRUE(AwaitView(program, "Label \"On This Device\"")) << program.Ask("dump-tree");
    // It starts among the hosts of the local network, below the chooser's first page.
    ASSERT_TRUE(AwaitView(program, "Label \"Local Network\"")) << program.Ask("dump-tree");
    ASSERT_TRUE(Click(program, "Button \"Done\"")) << program.Ask("dump-tree");
    EXPECT_EQ(AwaitScriptEnd(program), 1);

    Perform(program, "Open");
    ASSERT_TRUE(AwaitView(program, "Label \"On This Device\"")) << program.Ask("dump-tree");
    ASSERT_TRUE(Click(program, "Label \"On This Device\""));
    ASSERT_TRUE(AwaitView(program, "Label \"Chosen\"")) << program.Ask("dump-tree");
    ASSERT_TRUE(Click(program, "Label \"Chosen\""));
    EXPECT_EQ(AwaitScriptEnd(program), 0);
    for (int i = 0; i < 400 && program.Ask("records windows") != "windows=2"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(program.Ask("records windows"), "windows=2") << program.Ask("log");
    EXPECT_EQ(program.Stop(), 0);
}

// Import records asks for no dialog on this device: with one it reports 3 and the script
// goes on; without one and without a source of its own it imports nothing.
TEST_F(DeviceStepsProgramTest, ImportRecordsWithADialogReportsThreeAndTheScriptGoesOn) {
    Make();
    mFiles.AddScript("Steps.qx7", "Import", {Plain(kErrorCaptureStep, kErrorCaptureOn), Plain(kImportStep)});
    mFiles.AddScript("Steps.qx7", "Import Then Mark", {Plain(kImportStep), Marker(u"Went on")});
    ClientProgram program(mRoot);
    Open(program, "Steps.qx7");
    ASSERT_FALSE(HasFatalFailure());
    Perform(program, "Import");
    EXPECT_EQ(AwaitScriptEnd(program), 3);
    // Reported once, then the next step runs.
    Perform(program, "Import Then Mark");
    ASSERT_TRUE(AwaitView(program, "QxAlertStage")) << program.Ask("dump-tree");
    if (program.Ask("dump-tree").find("Label \"Went on\"") == std::string::npos) {
        const std::string alert = Subtree(program.Ask("dump-tree"), "QxAlertStage");
        ASSERT_TRUE(Click(program, "Button \"OK\"")) << alert;
    }
    ASSERT_TRUE(AwaitView(program, "Label \"Went on\"")) << program.Ask("dump-tree");
    ASSERT_TRUE(Click(program, "Button \"Done\""));
    EXPECT_EQ(AwaitScriptEnd(program), 0);
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(mFiles.Stored("Steps.qx7", 1), u"Before");
}

// Import Records from another database file, with the source and the import order the
// step stores: the source's records are added to the window's table and committed, the
// old record untouched; the file afterwards holds them.
TEST_F(DeviceStepsProgramTest, ImportRecordsFromAnotherFileWithTheStepsOwnOrder) {
    MakeWithSource();
    mFiles.AddScript("Steps.qx7", "Import", {ImportFrom("Source.qx7", false)});
    ClientProgram program(mRoot);
    Open(program, "Steps.qx7");
    ASSERT_FALSE(HasFatalFailure());
    Perform(program, "Import");
    EXPECT_EQ(AwaitScriptEnd(program), 0) << program.Ask("log");
    EXPECT_EQ(program.Ask("dump-tree").find("QxAlertStage"), std::string::npos);
    EXPECT_EQ(program.Stop(), 0);
    const std::vector<std::string> expected = {"Before", "", "", "one", "two", "three", "<none>"};
    for (size_t id = 1; id <= expected.size(); ++id)
        EXPECT_EQ(mFiles.ReadInFreshSession("Steps.qx7", id), expected[id - 1]) << "record " << id;
    EXPECT_EQ(mFiles.ReadInFreshSession("Source.qx7", 1), "one");
}

// The step's order names a new table, which the device does not make: 3, not shown,
// and nothing made.
TEST_F(DeviceStepsProgramTest, ImportRecordsRefusesANewTable) {
    MakeWithSource();
    mFiles.AddScript("Steps.qx7", "New Table", {ImportFrom("Source.qx7", true)});
    ClientProgram program(mRoot);
    Open(program, "Steps.qx7");
    ASSERT_FALSE(HasFatalFailure());
    Perform(program, "New Table");
    int alerts = 0;
    std::string shown;
    EXPECT_EQ(EndAnsweringAlerts(program, alerts, shown), 3) << program.Ask("log");
    EXPECT_EQ(alerts, 0) << shown;
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(mFiles.ReadInFreshSession("Steps.qx7", 1), "Before");
    EXPECT_EQ(mFiles.ReadInFreshSession("Steps.qx7", 4), "<none>");
}

// A source that is not there: its path reported (100), then 4, since the device cannot
// ask for another, and the question whether the script goes on; with error capture on,
// 100 unreported.
TEST_F(DeviceStepsProgramTest, ImportRecordsFromAMissingSource) {
    MakeWithSource();
    mFiles.AddScript("Steps.qx7", "Gone", {ImportFrom("Gone.qx7", false)});
    mFiles.AddScript("Steps.qx7", "Gone Captured", {Plain(kErrorCaptureStep, kErrorCaptureOn), ImportFrom("Gone.qx7", false)});
    ClientProgram program(mRoot);
    Open(program, "Steps.qx7");
    ASSERT_FALSE(HasFatalFailure());
    struct Case {
        const char* script;
        int error;
        int alerts;
    };
    for (const Case& c : {Case{"Gone", 4, 2}, Case{"Gone Captured", 100, 0}}) {
        SCOPED_TRACE(c.script);
        Perform(program, c.script);
        int alerts = 0;
        std::string shown;
        EXPECT_EQ(EndAnsweringAlerts(program, alerts, shown), c.error) << program.Ask("log");
        EXPECT_EQ(alerts, c.alerts) << shown;
        if (c.alerts) {
            EXPECT_NE(shown.find("Gone.qx7"), std::string::npos) << shown;
            // The question names the step by its name.
            EXPECT_NE(shown.find("Import Records"), std::string::npos) << shown;
            EXPECT_EQ(shown.find("Script Step"), std::string::npos) << shown;
        }
    }
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(mFiles.ReadInFreshSession("Steps.qx7", 1), "Before");
}

}  // namespace
}  // namespace Quarn::ClientTest
