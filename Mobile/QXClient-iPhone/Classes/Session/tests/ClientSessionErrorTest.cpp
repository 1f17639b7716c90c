/*
 * Checks what a session does with an error code: which alert it describes, whether the error is
 * reported to the script runtime, and what the user is asked. DescribeError and
 * DescribeConfirmation are read as plain values, while HandleError, ConfirmActionChoice and
 * OpenFileUserFailed run through real alerts in the fixture's window. The fixture starts the
 * engine and opens its string resource before it creates the session, because many expected texts
 * come from there. RunningRuntime plays a script in progress, and its last error shows whether
 * reporting took place. Buttons are pressed either by a timer firing inside the alert's own loop
 * or by the scripted steps of an AlertInput.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "DBEngine/Find/ZRBError.h"
#include "DBEngine/Locks/DBLockError.h"
#include "DBEngine/Schema/DBPassword.h"
#include "DBEngine/Sessions/DBResource.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ModalAlert.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/tests/AlertFixture.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ClientSession.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ScriptRuntime.h"
#include "Platform/UI/Texts.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "QXUserModel/Scripts/ScriptStackElement.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/ErrorString.h"
#include "QXUserModel/Windows/QXWindowModel.h"

namespace Quarn {
namespace {

using Platform::UI::LocalizedString;

bool HasText(const std::vector<std::string>& texts, const std::string& text) {
    for (const std::string& t : texts)
        if (t == text) return true;
    return false;
}

// The extra text fills the placeholder in the engine's message. With 821 and "The host is shutting
// down." the result is "You were disconnected from the host. The host is shutting down.", while a
// bare DBError(821) shows a question mark in that place.
DBError WithExtraText(int code, const char* text) {
    DBError error(code);
    error.Set(ErrorString(code, GetUnistringValue(text)));
    return error;
}

// The frame of a script being run, as far as the session's questions look at it.
class ScriptFrame : public ScriptStackElement {
public:
    ScriptFrame() : ScriptStackElement(nullptr, true, false) {}
    // The frame has neither a file nor an item list behind it, so code that asks the current frame
    // for them gets null.
    QXFileUser* GetFileUser() const override { return nullptr; }
    DBCatalogItemList* GetListPtr() override { return nullptr; }
    bool IsScript() const override { return true; }
    bool HasStarted() const override { return true; }
    TriggerState* ExtractTriggerState() override { return nullptr; }
    void ResetRetryStage() override {}
    bool MoreToExecute() const override { return true; }
    bool BackupStep() override { return false; }
    void GetName(unistring& name) const override { name.clear(); }
    void GetDisplayString(unistring& text, bool) const override { text.clear(); }
};

// The shell's runtime as while a script runs, where reported errors become the last error;
// a test may put it inside a script at a step.
class RunningRuntime : public ScriptRuntime {
public:
    // mRunning is set once here, and neither EnterScriptAt nor LeaveScript touches it. The runtime
    // therefore counts as running even in tests that have no current frame or step.
    explicit RunningRuntime(QXSession& session) : ScriptRuntime(session) { mRunning = true; }
    // Replaces the frame, the step and the right to abort outright, so a loop may call it for each
    // case without LeaveScript in between. The step starts out blank, which leaves flags other
    // than kNoDialog at their defaults.
    void EnterScriptAt(short stepID, bool noDialog, bool mayAbort) {
        mCurrentFrame = RefCountedObjPtr<ScriptStackElement>(new ScriptFrame);
        ScriptStep step;
        step.SetStepID(stepID);
        step.SetFlag(ScriptStep::kNoDialog, noDialog);
        mCurrentStep = step;
        mAllowAbort = mayAbort;
    }
    // Goes back to an empty frame, a default step and the right to abort, so that what follows in
    // the same test is judged as outside a script.
    void LeaveScript() {
        mCurrentFrame = RefCountedObjPtr<ScriptStackElement>();
        mCurrentStep = ScriptStep();
        mAllowAbort = true;
    }
};

// Overrides the factory so that the session's runtime is a RunningRuntime. The fixture's Runtime()
// depends on this.
class RunningSession : public ClientSession {
public:
    ScriptRuntimeBase* CreateScriptRuntime() const override {
        // The factory is const but the runtime takes a mutable session. SetUp creates the session
        // as a non-const object, so casting the const away is well defined.
        return new RunningRuntime(const_cast<RunningSession&>(*this));
    }
};

// The session's error alerts with the engine's texts read from the real resource file, shown
// in the test window's overlay; a timer inside the alert's run reads it and presses a button.
class ClientSessionErrorTest : public AlertWindowTest {
protected:
    void SetUp() override {
        AlertWindowTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be checked again
        // here. TearDown still runs after a skip, which is why it tests sEngine before it closes
        // anything.
        if (IsSkipped()) return;
        // The order matters: engine, page layer, resource file, and the session last. TearDown
        // goes the other way, so the session is gone before the resource and the engine are.
        HBEngine::Startup(4096);
        HPageLayer::Install();
        UniversalPath strings;
        strings.SetCommandLineFormat(GetUnistringValue(QX_STRS_FILE));
        // A failure here returns before the session exists. The test body is then not run, but
        // TearDown is, and resetting the empty mSession does nothing.
        ASSERT_TRUE(DBResource::OpenResource(strings));
        mSession = std::make_unique<RunningSession>();
    }
    void TearDown() override {
        mSession.reset();
        if (HBEngine::sEngine) {
            DBResource::CloseResource();
            HBEngine::Shutdown();
        }
        AlertWindowTest::TearDown();
    }
    // Shared by the test and the timer: index goes in, the other fields come back. WithPress also
    // reads seen to learn whether the timer has already removed itself.
    struct Press {
        int index = 0;
        bool seen = false;
        int buttons = 0;
        std::vector<std::string> texts;
    };
    // Runs the call, pressing the alert's button at index once an alert is up.
    template <class Call>
    void WithPress(Press& press, Call call) {
        // The call blocks in the alert's own main loop, so the press has to be queued before it.
        // The callback looks for an open alert every 20 ms and stays installed until it finds one.
        // GLib wants a plain function pointer, so the lambda captures nothing and press travels as
        // user data.
        g_timeout_add(20, +[](gpointer d) -> gboolean {
            auto* p = static_cast<Press*>(d);
            if (InputAlertView::alertStack().empty()) return G_SOURCE_CONTINUE;
            // With several alerts stacked, the last one in the stack is read and pressed.
            InputAlertView* alert = InputAlertView::alertStack().back();
            p->seen = true;
            p->buttons = alert->numberOfButtons();
            // The texts are read before the dismissal, while the alert's widget is still certain
            // to be there.
            AlertInput::CollectLabels(alert->widget(), p->texts);
            alert->dismissWithClickedButtonIndex(p->index, false);
            return G_SOURCE_REMOVE;
        }, &press);
        call();
        // Without an alert the timer is still installed and points at the caller's local Press.
        // Left alone, it could fire in a later loop and write to a dead object. After a press it
        // has removed itself by returning G_SOURCE_REMOVE.
        if (!press.seen) g_source_remove_by_user_data(&press);
    }
    // Being a reference cast, this throws std::bad_cast if the runtime is of another type, so a
    // wrong runtime cannot go unnoticed.
    RunningRuntime& Runtime() { return dynamic_cast<RunningRuntime&>(mSession->GetScriptRuntime()); }
    std::unique_ptr<ClientSession> mSession;
};

TEST_F(ClientSessionErrorTest, ErrorsTakeTheirTextsFromTheEngineOrTheShell) {
    // The payload set on the error selects the lock text. A holder name is appended on a line of
    // its own after the colon, mSameSession switches 301 to the self-conflict text, and an error
    // without a payload, such as 8003 below, leaves the name empty.
    DBLockError other(301);
    other.mHolderName = GetUnistringValue("Ann (Front Desk)");
    DBError lockedByOther(301);
    lockedByOther.Set(other);
    DBLockError self(301);
    self.mSameSession = true;
    DBError lockedBySelf(301);
    lockedBySelf.Set(self);
    DBLockError layout(304);
    layout.mHolderName = other.mHolderName;
    DBError layoutLocked(304);
    layoutLocked.Set(layout);
    // mOrdinal fills the first number and mSecondCount the second: 3 and 10 give "3 of 10 records
    // could not be changed."
    ErrorCount counts(2040);
    counts.mOrdinal = 3;
    counts.mSecondCount = 10;
    DBError bulk(2040);
    bulk.Set(counts);
    struct Case {
        DBError error;
        std::string text;
        // Whether HandleError passes the error on to the runtime as the last error; it does not
        // say whether an alert is shown.
        bool report;
    };
    for (const Case& c : {
             // Engine texts, plain and filled.
             Case{DBError(2), "There is not enough memory to complete this operation.", true},
             Case{DBError(9), "You do not have the privileges for this operation.", true},
             Case{DBMinPassLengthError::Make(8), "The password must be at least 8 characters long.", true},
             Case{DBError(208), "The password must be at least ? characters long.", true},
             Case{WithExtraText(821, "The host is shutting down."),
                  "You were disconnected from the host. The host is shutting down.", true},
             Case{DBError(821), "You were disconnected from the host. ?", true},
             Case{bulk, "3 of 10 records could not be changed.", true},
             Case{DBError(724), "You do not have the privileges to create records in this table.", true},
             Case{DBError(1501), "The mail server did not accept the account name or password.", true},
             // Shell texts.
             Case{DBError(6), LocalizedString("ErrorReadOnlyFile"), true},
             Case{DBError(213), LocalizedString("ErrorInvalidPassword"), true},
             Case{DBError(218), LocalizedString("ErrorPasswordsNotSame"), true},
             Case{DBError(2052), LocalizedString("ConfirmQueryNoRecords"), true},
             Case{DBError(805), "The file \"?\" is damaged and cannot be opened.", true},
             // Lock conflicts: the holder named, or the user told it is his own.
             Case{lockedByOther,
                  "This record is being changed by another user and cannot be changed now:\nAnn (Front Desk)", true},
             Case{lockedBySelf, LocalizedString("ErrorSelfConflict"), true},
             Case{layoutLocked,
                  "This item is being changed by another user and cannot be changed now:\nAnn (Front Desk)", true},
             Case{DBError(8003), "This item is being changed by another user and cannot be changed now:\n", true},
             // Outside a step without dialog, sort-field and import privileges stay unreported.
             Case{DBError(204), "Some sort fields could not be read with your privileges.", false},
             Case{DBError(2020), "The records could not all be updated with your privileges.", false},
         }) {
        const ErrorAlert alert = mSession->DescribeError(c.error);
        // A record another user holds offers to message the holders.
        const bool heldByOther = int(c.error) == 301 && c.text != LocalizedString("ErrorSelfConflict");
        // Two rows use 301, so the expected text tells them apart: only the one with a named
        // holder expects kRecordLocked and a filled holders string. 304 also names its holder in
        // the text, yet stays a plain kAlert with holders empty.
        EXPECT_EQ(alert.kind, heldByOther ? ErrorAlert::kRecordLocked : ErrorAlert::kAlert) << int(c.error);
        EXPECT_EQ(alert.holders, heldByOther ? "Ann (Front Desk)" : "") << int(c.error);
        EXPECT_EQ(alert.title, "") << int(c.error);
        EXPECT_EQ(alert.text, c.text) << int(c.error);
        EXPECT_EQ(alert.report, c.report) << int(c.error);
    }
}

TEST_F(ClientSessionErrorTest, SilentCodesOnlyReportAndUnknownOnesShowTheEngineText) {
    // kNothing means no alert, but report stays true, so the code still reaches the runtime. The
    // next test follows 401 along this path through HandleError.
    for (int code : {1, 3, 13, 101, 401, 508, 729, 3000, 20603, 20610, 100}) {
        const ErrorAlert alert = mSession->DescribeError(DBError(code));
        EXPECT_EQ(alert.kind, ErrorAlert::kNothing) << code;
        EXPECT_TRUE(alert.report) << code;
    }
    for (int code : {504, 505, 507, 509}) EXPECT_EQ(mSession->DescribeError(DBError(code)).kind, ErrorAlert::kBackToField);
    EXPECT_EQ(mSession->DescribeError(DBError(0)).report, true);
    // A code the table leaves out: titled Error, with the engine's own text of it.
    for (int code : {801, 1201, 9999}) {
        const ErrorAlert alert = mSession->DescribeError(DBError(code));
        EXPECT_EQ(alert.kind, ErrorAlert::kAlert) << code;
        EXPECT_EQ(alert.title, LocalizedString("Error")) << code;
        EXPECT_EQ(alert.text, StringWithUnistring(ZRB::ErrorToString(DBError(code)))) << code;
        // Both sides of the comparison above come from the same engine lookup, so they would also
        // agree if it gave nothing. This check rules that out.
        EXPECT_FALSE(alert.text.empty()) << code;
    }
}

TEST_F(ClientSessionErrorTest, AnAlertShowsItsTextWithOKAndThenReportsTheError) {
    Press press;
    WithPress(press, [&] { mSession->HandleError(DBError(6)); });
    ASSERT_TRUE(press.seen);
    EXPECT_EQ(press.buttons, 1);
    EXPECT_TRUE(HasText(press.texts, LocalizedString("ErrorReadOnlyFile")));
    EXPECT_TRUE(HasText(press.texts, LocalizedString("OK")));
    // This 6 is also the baseline for the next step, where 204 must leave it in place, so the
    // three steps depend on their order.
    EXPECT_EQ(Runtime().GetLastError(), 6);
    EXPECT_TRUE(InputAlertView::alertStack().empty());

    // Unreported: the alert, and the last error stays as it was.
    Press sort;
    WithPress(sort, [&] { mSession->HandleError(DBError(204)); });
    EXPECT_TRUE(sort.seen);
    EXPECT_EQ(Runtime().GetLastError(), 6);

    // Silent: no alert, reported.
    Press silent;
    WithPress(silent, [&] { mSession->HandleError(DBError(401)); });
    EXPECT_FALSE(silent.seen);
    EXPECT_EQ(Runtime().GetLastError(), 401);
}

TEST_F(ClientSessionErrorTest, CapturedErrorsAreOnlyReportedButThoseNeverSuppressedShow) {
    // Capture hides the alert but not the error: 2, which has an alert text of its own, shows
    // nothing and still becomes the last error. 801 is shown in spite of the capture and is
    // reported as well.
    Runtime().SetErrorCapture(true);
    Press memory;
    WithPress(memory, [&] { mSession->HandleError(DBError(2)); });
    EXPECT_FALSE(memory.seen);
    EXPECT_EQ(Runtime().GetLastError(), 2);

    Press tempFile;
    WithPress(tempFile, [&] { mSession->HandleError(DBError(801)); });
    ASSERT_TRUE(tempFile.seen);
    EXPECT_TRUE(HasText(tempFile.texts, LocalizedString("Error")));
    EXPECT_TRUE(HasText(tempFile.texts, StringWithUnistring(ZRB::ErrorToString(DBError(801)))));
    EXPECT_EQ(Runtime().GetLastError(), 801);
    Runtime().SetErrorCapture(false);
}

TEST_F(ClientSessionErrorTest, ALostLockAsksToRevertOrCancel) {
    for (int index : {0, 1}) {
        // A fresh Press for each round keeps the seen flag and texts of one alert from satisfying
        // the checks on the next.
        Press press;
        press.index = index;
        WithPress(press, [&] { mSession->HandleError(DBError(307)); });
        ASSERT_TRUE(press.seen);
        EXPECT_EQ(press.buttons, 2);
        EXPECT_TRUE(HasText(press.texts, LocalizedString("Error")));
        EXPECT_TRUE(HasText(press.texts, LocalizedString("ErrorTransactionLostLock")));
        EXPECT_TRUE(HasText(press.texts, LocalizedString("Revert")));
        EXPECT_TRUE(HasText(press.texts, LocalizedString("Cancel")));
        EXPECT_EQ(Runtime().GetLastError(), 307);
        EXPECT_TRUE(InputAlertView::alertStack().empty());
    }
}

TEST_F(ClientSessionErrorTest, InsideAScriptTheQuestionsFollowTheStepAndTheRightToAbort) {
    // Two steps by id; which ones does not matter, only that a step is current.
    constexpr short kStep = 6, kFindStep = 28;
    // The step's name is looked up rather than written out, so the expected texts follow whatever
    // the engine calls that step.
    const std::string stepName = StringWithUnistring(ScriptStep::GetName(kStep, true));
    struct Case {
        int code;
        short step;
        bool mayAbort;
        std::string title, text;
        // An empty optional is a button that is not offered. The slots do not move up when one is
        // missing, because the answer is the number of the slot.
        std::optional<std::string> first, second, third;
    };
    const std::string no = LocalizedString("No"), yes = LocalizedString("Yes");
    auto format = [](const char* key, const std::string& name) {
        // Fills the step's name in for the first %@. If a text had no %@, find would return npos
        // and replace would throw std::out_of_range, so the test would fail instead of comparing
        // an unfilled text.
        std::string text = LocalizedString(key);
        text.replace(text.find("%@"), 2, name);
        return text;
    };
    for (const Case& c : {
             Case{1, kStep, true, LocalizedString("PromptContinueScript"),
                  format("ConfirmScriptStepAbort", stepName), no, yes, std::nullopt},
             Case{100, kStep, true, LocalizedString("PromptContinueScript"),
                  format("ConfirmScriptStepError", stepName), no, yes, std::nullopt},
             Case{4, kStep, true, LocalizedString("PromptContinueScript"),
                  format("ConfirmScriptStepUnknownAbort", stepName), no, yes, std::nullopt},
             Case{4, kStep, false, LocalizedString("Error"), format("ConfirmScriptStepUnknown", stepName),
                  std::nullopt, LocalizedString("Continue"), std::nullopt},
             // A find with no records in a running script: Modify Find, Cancel when the user
             // may stop the script, and Continue.
             Case{401, kFindStep, true, "", LocalizedString("ConfirmQueryNoRecords"), LocalizedString("ModifyFind"),
                  LocalizedString("Cancel"), LocalizedString("Continue")},
             Case{401, kFindStep, false, "", LocalizedString("ConfirmQueryNoRecords"),
                  LocalizedString("ModifyFind"), std::nullopt, LocalizedString("Continue")},
         }) {
        // The right to abort changes the question as well as its buttons. For code 4 it gives No
        // and Yes under the continue prompt; without it there is only Continue, in the second
        // slot, under the title Error.
        Runtime().EnterScriptAt(c.step, false, c.mayAbort);
        const ConfirmQuestion q = mSession->DescribeConfirmation(DBError(c.code));
        EXPECT_TRUE(q.asked) << c.code;
        EXPECT_EQ(q.title, c.title) << c.code;
        EXPECT_EQ(q.text, c.text) << c.code;
        EXPECT_EQ(q.first, c.first) << c.code;
        EXPECT_EQ(q.second, c.second) << c.code;
        EXPECT_EQ(q.third, c.third) << c.code;
    }
    // The unabortable find through the real alert: Continue is the third answer.
    Runtime().EnterScriptAt(kFindStep, false, false);
    // The input has to exist before the question is asked, since ConfirmActionChoice returns only
    // once the alert is answered. It finds the button by its label, so the test needs no button
    // index.
    AlertInput input(mWindow, {AlertKeys::Press(LocalizedString("Continue"))});
    // Only two buttons are on screen, Modify Find in slot one and Continue in slot three, and the
    // answer is 3, not 2.
    EXPECT_EQ(mSession->ConfirmActionChoice(DBError(401)), 3);
    // A fatal check, because Seen()[0] below needs at least one answered alert.
    ASSERT_EQ(input.Answered(), 1u);
    EXPECT_TRUE(AlertKeys::Shows(input.Seen()[0], LocalizedString("ModifyFind")));
    EXPECT_FALSE(AlertKeys::Shows(input.Seen()[0], LocalizedString("Cancel")));
    Runtime().LeaveScript();
}

TEST_F(ClientSessionErrorTest, TheStepDecidesWhetherPrivilegeErrorsAreReported) {
    constexpr short kPrivilegeStep = 36, kOtherStep = 6;
    struct Case {
        int code;
        short step;
        bool noDialog;
        bool report;
    };
    // At kPrivilegeStep, 9 goes unreported while the step may show dialogs and is reported once
    // noDialog is set; at the other step it is reported even with dialogs. 204 follows the flag at
    // one and the same step: reported with noDialog, not without.
    for (const Case& c : {Case{9, kPrivilegeStep, false, false}, Case{9, kPrivilegeStep, true, true},
                          Case{9, kOtherStep, false, true}, Case{204, kOtherStep, true, true},
                          Case{204, kOtherStep, false, false}, Case{410, kOtherStep, true, true}}) {
        Runtime().EnterScriptAt(c.step, c.noDialog, true);
        EXPECT_EQ(mSession->DescribeError(DBError(c.code)).report, c.report) << c.code << " at " << c.step;
    }
    // The external-source error names the step.
    Runtime().EnterScriptAt(kOtherStep, false, true);
    // The text contains the name of the current step, so a script has to be entered before the
    // error is described.
    EXPECT_EQ(mSession->DescribeError(DBError(2045)).text,
              "The step \"" + StringWithUnistring(ScriptStep::GetName(kOtherStep, true)) +
                  "\" cannot be used with an external SQL data source.");
    Runtime().LeaveScript();
}

// Asked off the main thread as the engine thread asks, the main loop answering meanwhile.
TEST_F(ClientSessionErrorTest, AMissingReferencedFileIsShownAskedForAndAnsweredAsNotPickedWhenCancelled) {
    // Stays empty through all the cases below, as no file is ever picked.
    RefCountedObjPtr<DBFileUser> out;
    const DBFileUser& referencing = mSession->GetNullFileUser();
    // Runs the question on a second thread while this one keeps the main loop turning. done is
    // atomic because both threads use it at once; answer can be a plain int, as it is written
    // before done is set and read only after the join.
    auto askOffMain = [&](const DBError& error) {
        std::atomic<bool> done{false};
        int answer = -1;
        std::thread engine([&] {
            answer = int(mSession->OpenFileUserFailed(error, KNull, referencing, out));
            done = true;
        });
        // Joining without this loop would block the main thread that has to show and answer the
        // alerts, and the engine thread would wait for it in turn.
        Platform::UI::RunUntil([&] { return done.load(); }, 30000);
        engine.join();
        return answer;
    };
    {
        // On the main thread nothing is asked.
        AlertInput input(mWindow, {{"BUTTON:" + LocalizedString("OK"), "click", "1"}});
        EXPECT_EQ(int(mSession->OpenFileUserFailed(DBError(802), KNull, referencing, out)), 1);
        EXPECT_EQ(input.Answered(), 0u);
    }
    struct Case {
        int code;
        size_t shown;  // the alert, then the file browser (cancelled with Done)
        int answer;
    };
    // 802 and 805 show the alert and then the file browser, and leaving the browser with Done
    // gives 100. 816 shows the alert alone and 825 nothing at all, and both hand back their own
    // code. All four become the last error.
    for (const Case& c : {Case{802, 2, 100}, Case{805, 2, 100}, Case{816, 1, 816}, Case{825, 0, 825}}) {
        // Each case gets steps for both dialogs, and Answered() counts those really used, so a
        // step left over means that its dialog never came.
        AlertInput input(mWindow, {{"BUTTON:" + LocalizedString("OK"), "click", "1"},
                                   {"BUTTON:" + LocalizedString("Done"), "click", "1"}});
        EXPECT_EQ(askOffMain(DBError(c.code)), c.answer) << c.code;
        EXPECT_EQ(input.Answered(), c.shown) << c.code;
        EXPECT_EQ(Runtime().GetLastError(), c.code) << c.code;
        EXPECT_FALSE(out);
    }
    // Captured by a script: reported only, and the user is not asked for the file.
    Runtime().SetErrorCapture(true);
    AlertInput input(mWindow, {{"BUTTON:" + LocalizedString("OK"), "click", "1"}});
    // The answer is the code itself, where the same 802 gave 100 above after the browser was
    // cancelled.
    EXPECT_EQ(askOffMain(DBError(802)), 802);
    EXPECT_EQ(input.Answered(), 0u);
    Runtime().SetErrorCapture(false);
}

TEST_F(ClientSessionErrorTest, AFileThatCannotBeOpenedShowsWhyAndGivesNoWindow) {
    UniversalPath missing;
    // The folder in the path is not expected to exist, so opening fails at the path, before any
    // file content matters.
    missing.SetCommandLineFormat(GetUnistringValue(std::string(g_get_tmp_dir()) + "/qx-no-such-folder/Missing.qx7"));
    AlertInput input(mWindow, {{"BUTTON:" + LocalizedString("OK"), "click", "1"}});
    EXPECT_EQ(mSession->OpenFileWithWindow(missing, DBAuthenticationInfo::sEmptyInfo), nullptr);
    EXPECT_EQ(input.Answered(), 1u);
    // A failed open must not leave a window registered with the session, besides returning null.
    EXPECT_EQ(mSession->GetWindowCount(), 0u);
}

}  // namespace
}  // namespace Quarn
