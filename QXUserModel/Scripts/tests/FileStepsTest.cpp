// The open-file and close-file steps run from real scripts through a shell runtime that
// hands them to the engine's handlers as the device's dispatcher does, and the two file
// tests the mail and import code give the file search.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "QXScript/Profiles/PDFSettings.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Files/Directory.h"
#include "Support/Text/Text.h"

namespace Quarn::UserModelTest {
namespace {

// A run builds a one-step script in file B, commits it, starts it and gives the runtime idle ticks
// until it stops; the step reaches the engine through DispatchStep. FileStepSession exists so that
// the session creates the runtime of this test, which records what its handlers did. B refers to
// A.qx7, which exists, and Missing.qx7, which does not. The file checks at the end are static and
// need no script of their own, but one of them answers differently while a step is running, so it
// is also asked from a probe step.
constexpr short kOpenFileStep = 33;
constexpr short kCloseFileStep = 34;
constexpr short kTimerStep = 148;
constexpr short kSavePDFStep = 144;
// The step does no work of its own; it gives a test a moment at which a script of B is running.
constexpr short kProbeStep = 5;  // any id the runtime offers to the shell

class FileStepRuntime : public EngineScriptRuntime {
public:
    explicit FileStepRuntime(QXSession& session) : EngineScriptRuntime(session) {
        // The clock stands still at 0, so nothing the runtime times by it depends on how fast the
        // test runs.
        SetClock([] { return 0u; });
    }
    // Only the open step is given handled to set; for the others it stays false. Step ids not
    // listed return kNotHandled.
    DBError DispatchStep(bool& handled) override {
        handled = false;
        switch (GetCurrentStepCopy().GetStepID()) {
            case kOpenFileStep: return DoOpenFile(handled);
            case kCloseFileStep: return DoCloseFile();
            case kTimerStep: return InstallOnTimerScript();
            // Whether the settings loaded is kept in mPDFLoaded and not returned, so the step
            // itself reports 0 either way.
            case kSavePDFStep: mPDFLoaded = mPDF.LoadFromCurrentScriptStep(*this); return 0;
            case kProbeStep:
                if (mProbe) mProbe();
                return 0;
            default: return kNotHandled;
        }
    }
    // Notes the question and then lets the engine go on as usual, so a test sees both that it was
    // asked and what came of it.
    DBError DoAskOpenFile(bool hidden) override {
        mAsked.push_back(hidden);
        return EngineScriptRuntime::DoAskOpenFile(hidden);
    }
    // One entry per question, in order, holding the hidden argument. Empty means the user was
    // never asked.
    std::vector<bool> mAsked;
    std::function<void()> mProbe;
    PDFSettings mPDF;
    bool mPDFLoaded = false;
};

class FileStepSession : public TestSession {
public:
    using TestSession::TestSession;
    // The method is const while the runtime needs a session it can change. The session made in
    // SetUp is not a const object, so casting the const away is allowed.
    ScriptRuntimeBase* CreateScriptRuntime() const override {
        return new FileStepRuntime(const_cast<FileStepSession&>(*this));
    }
};

class FileSteps : public UserModelFiles {
protected:
    void SetUp() override {
        UserModelFiles::SetUp();
        // The test folder is found by cutting the last element off a path in it: from a path
        // ending in /probe, everything before that slash remains.
        const std::string probe = PathOf("probe").GetOSCommandLineFormat();
        mFolder = probe.substr(0, probe.rfind('/'));
        // The documents folder of the tests is root/Documents, so the data root is given as a path
        // inside root; the x at its end is not created.
        Directory::SetDataRoot(PathOf("root/x"));
        std::filesystem::create_directories(mFolder + "/root/Documents/sub");
        std::filesystem::create_directories(mFolder + "/outside");
        // Replaces the session from the base SetUp. It has to happen before any file or window is
        // opened, since those belong to the session that opened them.
        mSession = std::make_unique<FileStepSession>(Login());
        mSession->SetKind(0);  // the user's session, which may open the files references name
        Make("A.qx7");
        // The order of the two names matters: the open and close test takes the first reference as
        // A and the second as the missing file.
        Make("B.qx7", FileSpec::Referring({"A.qx7", "Missing.qx7"}));
        mFile = Open("B.qx7");
        ASSERT_NE(mFile, nullptr);
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
    }
    // The session goes first, while its files and the data root are still in place; the data root
    // is set globally, so it is put back for later tests.
    void TearDown() override {
        mSession.reset();
        Directory::SetDataRoot(UniversalPath());
        UserModelFiles::TearDown();
    }
    // The cast holds because FileStepSession creates no other kind of runtime.
    FileStepRuntime& R() { return static_cast<FileStepRuntime&>(mSession->GetScriptRuntime()); }

    // Runs a one-step script of B: the step, with the file reference and flags given.
    DBError RunStep(short id, const HBSerialKey<5>* reference, int32_t flags = 0, const char* interval = nullptr,
                    const std::vector<std::pair<short, std::string>>& calcs = {}) {
        // Lives outside the block below, because the key is all that is needed once the script
        // object is gone.
        HBSerialKey<5> key{std::in_place, 0};
        {  // the script object goes before the step can close its file
            QXScript script(mFile->GetScriptCatalog(), KNull);
            EXPECT_EQ(int(script.Create(nullptr)), 0);
            // The counter gives each script of a test its own name, as they all stay in B's
            // catalog.
            EXPECT_EQ(int(script.SetName(U("step " + std::to_string(++mScripts)))), 0);
            ScriptStepList& list = script.GetStepListObject();
            list.SetLoaded();
            EXPECT_TRUE(list.Reserve(1));
            ScriptStep& step = *list.GetStepPtr(0);
            step.SetStepID(id);
            if (flags) step.SetFlag(flags, true);
            if (interval) {
                // The timer step takes two calculations: index 0 is a text, here "p", and index 1
                // the interval, solved as a number.
                EXPECT_EQ(int(step.SetCalculation(list, mWindow->GetTableOccurrence(), Text(U("\"p\"")), kDBText, 0)), 0);
                EXPECT_EQ(int(step.SetCalculation(list, mWindow->GetTableOccurrence(), Text(U(interval)), kDBNumber, 1)),
                          0);
            }
            for (const auto& [index, text] : calcs)
                EXPECT_EQ(int(step.SetCalculation(list, mWindow->GetTableOccurrence(), Text(U(text)), kDBText, index)), 0);
            if (reference) {
                HBSerialKey<7> file{std::in_place, 0};
                // The step wants the reference in a longer key type, so the 5-byte key is assigned
                // into it first.
                file = *reference;
                step.SetFileReferenceKey(list, file);
                // The key alone is not all of it: the flag is set along with it to mark that the
                // step has a file reference.
                step.SetFlag(ScriptStep::kHasFileReference, true);
            }
            EXPECT_EQ(int(script.Commit(true, nullptr)), 0);
            key = script.GetKey();
        }
        // This only starts the script, and its result says whether that worked. The step's own
        // error is read at the end.
        EXPECT_EQ(int(R().CallScript(*mWindow, key, nullptr, 0, false, nullptr, nullptr)), 0);
        // A start may still be pending when nothing is running yet, so both are checked. The limit
        // of 20 ticks makes a script that never finishes fail a check and not loop for good.
        for (int tick = 0; tick < 20 && (R().IsRunning() || R().IsStartPending()); ++tick) R().OnIdle();
        return R().GetLastErrorValue();
    }
    // Compares the names of the files the session holds and passes over entries without a database
    // or storage file. The pointer returned is not owned by the caller, and null means not open.
    QXFileUser* OpenFileNamed(const std::string& name) {
        for (const auto& held : mSession->GetQXFileUsers())
            if (held->GetDatabaseFile() && held->GetDatabaseFile()->GetStorageFile() &&
                Std(held->GetDatabaseFile()->GetStorageFile()->GetUniversalPath().mName) == name)
                return held.Get();
        return nullptr;
    }
    UniversalPath Local(const std::string& relative) {
        UniversalPath path;
        EXPECT_TRUE(path.SetCommandLineFormat(U(mFolder + "/" + relative)));
        return path;
    }
    static void Write(const std::string& path) { std::ofstream(path) << "x"; }

    std::string mFolder;
    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
    int mScripts = 0;
};

TEST_F(FileSteps, OpenAndCloseAFileThroughTheStepsReference) {
    std::vector<HBSerialKey<5>> references;
    for (const HBSerialKey<5>& key : mFile->GetTableAliasCatalog()->GetOccurrenceKeys()) {
        HBSerialKey<5> file{std::in_place, 0}, table{std::in_place, 0};
        // Tables of B itself carry KLocalToFile in place of a reference and are left out; what
        // remains is one reference per other file.
        if (DBTableAlias(*mFile, key).GetDefinition(file, table) && file != KLocalToFile) references.push_back(file);
    }
    ASSERT_EQ(references.size(), 2u);
    const HBSerialKey<5> toA = references[0], toMissing = references[1];
    // Closing a file that is not open does nothing and is no error.
    EXPECT_EQ(int(RunStep(kCloseFileStep, &toA)), 0);
    EXPECT_EQ(OpenFileNamed("A.qx7"), nullptr);

    // Opening it gives it a window, hidden as the step asks.
    EXPECT_EQ(int(RunStep(kOpenFileStep, &toA, 0x100)), 0);
    QXFileUser* a = OpenFileNamed("A.qx7");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->GetWindowCount(), 1u);
    // B's window stays in front at index 0, and the window made for A comes behind it at index 1.
    EXPECT_TRUE(mSession->GetWindowByIndex(1) && mSession->GetWindowByIndex(1)->IsHidden());
    // A file that cannot be had leaves the step without an error of its own.
    EXPECT_EQ(int(RunStep(kOpenFileStep, &toMissing)), 0);
    EXPECT_EQ(OpenFileNamed("Missing.qx7"), nullptr);

    // B's layout on A's table keeps A open: its window goes, and the session's refusal
    // is the step's error.
    EXPECT_EQ(int(RunStep(kCloseFileStep, &toA)), 13);
    // The same pointer as before shows that A stayed open all along and was not closed and opened
    // again.
    ASSERT_EQ(OpenFileNamed("A.qx7"), a);
    EXPECT_EQ(a->GetWindowCount(), 0u);
    EXPECT_NE(OpenFileNamed("B.qx7"), nullptr);
    // Steps that carry a reference never turn to the user, not even for the missing file.
    EXPECT_TRUE(R().mAsked.empty());
}

TEST_F(FileSteps, WithoutAReferenceOpenAsksAndCloseClosesTheRunningFile) {
    // Nobody answers the question here: nothing chosen.
    EXPECT_EQ(int(RunStep(kOpenFileStep, nullptr, 0x100)), 1);
    // The single entry is true because the step's 0x100 flag is passed on as the hidden argument.
    EXPECT_EQ(R().mAsked, std::vector<bool>{true});
    // The running file here is B itself, so mFile and mWindow must not be used after this line.
    EXPECT_EQ(int(RunStep(kCloseFileStep, nullptr)), 0);
    EXPECT_EQ(OpenFileNamed("B.qx7"), nullptr);
    EXPECT_EQ(mSession->GetWindowCount(), 0u);
}

TEST_F(FileSteps, TheTimerStepInstallsAPositiveIntervalAndClearsOnAnyOther) {
    EXPECT_EQ(int(RunStep(kTimerStep, nullptr, ScriptStep::kHasCalculation, "0.5")), 0);
    EXPECT_EQ(mWindow->GetTimerInterval(), 0.5);
    EXPECT_TRUE(mWindow->HasOnTimer());
    for (const char* interval : {"0", "-2", "\"\""}) {
        // A timer is installed afresh for each value; otherwise the second and third would find it
        // already cleared and prove nothing.
        RunStep(kTimerStep, nullptr, ScriptStep::kHasCalculation, "0.5");
        ASSERT_TRUE(mWindow->HasOnTimer());
        EXPECT_NE(int(RunStep(kTimerStep, nullptr, ScriptStep::kHasCalculation, interval)), 0) << interval;
        EXPECT_FALSE(mWindow->HasOnTimer()) << interval;
        EXPECT_EQ(mWindow->GetTimerInterval(), 0.0) << interval;
    }
    EXPECT_EQ(int(RunStep(kTimerStep, nullptr, ScriptStep::kHasCalculation, "0")), 5);
}

// The PDF settings of the running step, its calculations solved in the script's window.
TEST_F(FileSteps, PDFSettingsComeFromTheRunningStep) {
    // Calculation 0 is the title, 4 the first page and 6 the last. The title joins a text and a
    // number: "Quarterly " & 4 gives Quarterly 4. The page values are set as text calculations and
    // still arrive as the numbers 3 and 12.
    RunStep(kSavePDFStep, nullptr, ScriptStep::kUseSettings | ScriptStep::kOpenWhenDone | ScriptStep::kHasCalculation,
            nullptr, {{0, "\"Quarterly \" & 4"}, {4, "3"}, {6, "12"}});
    ASSERT_TRUE(R().mPDFLoaded);
    EXPECT_TRUE(R().mPDF.mOpenWhenDone);
    EXPECT_EQ(Std(R().mPDF.mTitle), "Quarterly 4");
    EXPECT_EQ(R().mPDF.mNumberPagesFrom, 3);
    EXPECT_EQ(R().mPDF.mToPage, 12);
    // Another step leaves them alone.
    R().mPDF = PDFSettings();
    // The script has ended by now, so the PDF step is no longer the current one and the load
    // returns false.
    EXPECT_FALSE(R().mPDF.LoadFromCurrentScriptStep(R()));
    EXPECT_EQ(Std(R().mPDF.mTitle), "");
}

TEST_F(FileSteps, ReadableFilesLieInTheDocumentsOrTheSessionsTemporaryFolder) {
    // The running file's documents folder is asked for while its script runs: a script
    // whose only step is the test's own check.
    const std::string documents = mFolder + "/root/Documents";
    const std::string temporary = mSession->GetTempSessionDirectory().GetUniversalPath().GetOSCommandLineFormat();
    ASSERT_FALSE(temporary.empty());
    std::filesystem::create_directories(temporary + "/sub");
    Write(documents + "/letter.pdf");
    Write(documents + "/sub/deep.pdf");
    Write(temporary + "/sub/made.pdf");
    Write(mFolder + "/outside/secret.txt");
    // Both links lie inside the documents folder but lead out of it. They check that the place a
    // path really leads to decides, not the way it is spelled.
    std::filesystem::create_symlink(mFolder + "/outside/secret.txt", documents + "/link.txt");
    std::filesystem::create_directory_symlink(mFolder + "/outside", documents + "/away");

    UniversalPath stepUp = Local("root/Documents/sub/deep.pdf");
    // Puts the parent mark in place of the last path element, so a path that began below the
    // documents folder now contains a step up. Such a path is refused.
    stepUp.SetPathElement(stepUp.CountPathElements() - 1, unistring(1, UniversalPath::kCharParentDirectory));
    // The exists value is handed to the check by its caller, so the last row can use letter.pdf,
    // which is there, and still expect a refusal.
    struct Case {
        UniversalPath path;
        bool exists;
        bool readable;
        const char* what;
    };
    const std::vector<Case> cases = {
        {Local("root/Documents/letter.pdf"), true, true, "in the documents folder"},
        {Local("root/Documents/sub/deep.pdf"), true, true, "below it"},
        {Local("outside/secret.txt"), true, false, "elsewhere"},
        {Local("root/Documents/link.txt"), true, false, "a link in the documents folder to a file outside"},
        {Local("root/Documents/away/secret.txt"), true, false, "through a linked folder"},
        {stepUp, true, false, "with a step up in its folders"},
        {Local("root/Documents/letter.pdf"), false, false, "not there"},
    };
    UniversalPath made;
    ASSERT_TRUE(made.SetCommandLineFormat(U(temporary + "/sub/made.pdf")));
    // The temporary folder belongs to the session and needs no running script. With a null session
    // in the next check the same file is refused.
    EXPECT_TRUE(EngineScriptRuntime::FileIsServerReadable(made, mSession.get(), true));
    EXPECT_FALSE(EngineScriptRuntime::FileIsServerReadable(made, nullptr, true));
    // With no script running, no file's documents folder counts.
    EXPECT_FALSE(EngineScriptRuntime::FileIsServerReadable(cases[0].path, mSession.get(), true));

    // Asked from inside a running step, as the mail step asks.
    std::vector<std::string> wrong;
    // The lambda holds the locals by reference, so it may run only while this test does. It
    // gathers the rows that fail by name, and one check after the run reports them all.
    R().mProbe = [&] {
        for (const Case& c : cases)
            if (EngineScriptRuntime::FileIsServerReadable(c.path, mSession.get(), c.exists) != c.readable)
                wrong.push_back(c.what);
    };
    EXPECT_EQ(int(RunStep(kProbeStep, nullptr)), 0);
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

TEST_F(FileSteps, AnyFileOnTheDeviceExistsForTheHostedTestOnlyHostedPathsAreTried) {
    // With true as the last argument a file on the device is enough, even with no session at all.
    EXPECT_TRUE(EngineScriptRuntime::NetFileExist(PathOf("A.qx7"), mSession.get(), true));
    EXPECT_TRUE(EngineScriptRuntime::NetFileExist(PathOf("A.qx7"), nullptr, true));
    EXPECT_FALSE(EngineScriptRuntime::NetFileExist(PathOf("Missing.qx7"), mSession.get(), false));
    UniversalPath hosted = PathOf("A.qx7");
    // Only the type of the path changes. A hosted path needs a session to be tried through, and
    // there is none here, so the answer is false although a file of that name is on the device.
    hosted.mType = UniversalPath::kType_QXNet;
    EXPECT_FALSE(EngineScriptRuntime::NetFileExist(hosted, nullptr, false));
}

}  // namespace
}  // namespace Quarn::UserModelTest
