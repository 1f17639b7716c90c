/*
 * Exercises a client file's answers to device and keystroke queries, and its handling of host
 * messages, close requests and disconnects, without a host process. Values are read in two ways:
 * directly through the file's GetValue, and through a Get calculation that SolveGet parses,
 * optimizes, writes out and solves. The calculation tests first open the strings file and set
 * DBCalcScan up again, because the parameter names come from there, and they undo both at the end.
 * The keystroke tests go through the session's script runtime, which holds the trigger state while
 * a script is on its stack. The message tests share the one message handler and the overlay's
 * alert stack, so they put back a time-out they change.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBEngine/Calc/DBBindingEnv.h"
#include "DBEngine/Calc/DBCalcParse.h"
#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Calc/tests/CalcFormulaGen.h"
#include "DBEngine/Locks/DBMesg.h"
#include "DBEngine/Sessions/DBResource.h"
#include "Support/Runtime/SwapStreams.h"
#include "DBEngine/Locks/DBNotifyPkg.h"
#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Input/KeystrokeTrigger.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ClientFileUser.h"
#include "Mobile/QXClient-iPhone/Classes/Session/MessageDialogHandler.h"
#include "Platform/UI/Texts.h"
#include "QXLayout/Objects/ScriptTrigger.h"
#include "QXScript/Scripts/QXScript.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Text.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/tests/ShellWindowFixture.h"

namespace Quarn::ShellWindowTest {
namespace {

using Platform::UI::LocalizedString;
using ClientFileUserTest = ShellWindowTest;

// Turns the value's text into plain bytes for comparing. A character of 128 or above becomes a
// single '?', so the result has one byte per stored character but is exact for ASCII text only.
std::string TextOf(const DBData& value) {
    std::string out;
    const Text& text = value.GetAsText();
    for (unsigned long i = 0; i < text.GetLength(); ++i) {
        const unsigned short c = text.GetTextBuffer().GetChar(i);
        out.push_back(c < 128 ? char(c) : '?');
    }
    return out;
}

// Sets width and height to different numbers throughout, so that an id answering with the wrong
// one of the pair fails: 1024 is the screen's height (768) and 1025 its width (1024), while 1066
// and 1067 are the view's height (420) and width (300).
TEST_F(ClientFileUserTest, DeviceValuesComeFromTheScreenAndTheWindow) {
    Build(3, 10, DataEntryView::kFormView);
    DeviceSizes sizes;
    sizes.screenWidth = 1024;
    sizes.screenHeight = 768;
    sizes.frameWidth = 1000;
    sizes.frameHeight = 700;
    DeviceSizes::Set(sizes);
    mWindow->SetViewSize(CoordSize(300, 420));
    mWindow->RememberQuickFindText(GetUnistringValue("lamp"));
    struct Number {
        unsigned short id;
        double value;
    };
    for (const Number& n : {Number{1024, 768}, Number{1025, 1024}, Number{1064, 700}, Number{1065, 1000},
                            Number{1066, 420}, Number{1067, 300}, Number{1015, 0}}) {
        // Declared inside the loop, so a call that succeeds without storing anything can't pass on
        // the number of the id before it.
        DBData value;
        ASSERT_EQ(int(mFile->GetValue(n.id, nullptr, 1, value)), 0) << n.id;
        EXPECT_EQ(value.GetAsNumber().AsFloat(), n.value) << n.id;
    }
    DBData value;
    ASSERT_EQ(int(mFile->GetValue(1096, nullptr, 1, value)), 0);
    EXPECT_EQ(TextOf(value), "lamp");
    ASSERT_EQ(int(mFile->GetValue(1028, nullptr, 1, value)), 0);
    EXPECT_FALSE(value.IsEmpty()) << "the system's version";
    // Outside a keystroke trigger there is no keystroke.
    for (unsigned short id : {1091, 1092}) {
        // The value still holds the version from id 1028 here, so finding it empty shows that the
        // call cleared it and didn't just leave it alone.
        ASSERT_EQ(int(mFile->GetValue(id, nullptr, 1, value)), 0);
        EXPECT_TRUE(value.IsEmpty()) << id;
    }
    // An id the shell does not answer is the user model's.
    ASSERT_EQ(int(mFile->GetValue(1010, nullptr, 1, value)), 0);
    EXPECT_FALSE(value.IsEmpty()) << "the layout's name";
    // The sizes are set through a static call, not on the test's window, so they would outlast
    // this test; defaults go back for the ones that follow.
    DeviceSizes::Set(DeviceSizes());
}

// Get ( name ) of the selector solved for the file user in the window's occurrence, as
// text ("" for an empty result).
std::string SolveGet(const ClientFileUser& user, const HBSerialKey<5>& occurrence, unsigned short selector) {
    // The name is looked up by id instead of being spelled out, so the formula follows whatever
    // names DBCalcScan was set up with. Checks in this function are EXPECT because ASSERT can't be
    // used in a function that returns a value.
    unistring name;
    EXPECT_TRUE(DBCalcScan::GetParameterName(selector, name)) << selector;
    const std::string formula = "Get ( " + StringWithUnistring(name) + " )";
    DBCalcParse parser(user.GetLocale(), user.GetTableAliasCatalog());
    DBBindingEnv env;
    DBCalc* tree = nullptr;
    EXPECT_EQ(int(parser.DoParse(tree, Text(CalcFormulaGen::FromUtf8(formula)), occurrence, env)), 0) << formula;
    // A marker that no expected result equals, so a failed parse can't pass for the empty result
    // some callers look for.
    if (!tree) return "<not parsed>";
    // Optimize hands back the tree to go on with, so the old pointer is replaced and the delete
    // below frees what was returned.
    tree = tree->Optimize(DBCalc::kResultPosition);
    StringSwapStream out;
    EXPECT_EQ(int(tree->WriteAsPolish(out)), 0);
    delete tree;
    // The input stream is built on bare pointers into this string, so it is a named local that
    // lives until the solver is done; pointers into a temporary would dangle.
    const std::string bytes = out.str();
    BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
    DBCalcSolver solver(&user, occurrence, &in);
    solver.mEvaluateWhenEmpty = true;
    DBConstantArg result(&user, uint16_t(19));
    EXPECT_EQ(int(solver.SolvePolish(result, 65535)), 0) << formula;
    return CalcFormulaGen::ValueText(result);
}

TEST_F(ClientFileUserTest, CalculationsReadTheDeviceValues) {
    UniversalPath strings;
    strings.SetCommandLineFormat(GetUnistringValue(QX_STRS_FILE));
    ASSERT_TRUE(DBResource::OpenResource(strings));
    // UnSetup comes first so that Setup runs afresh with the strings file just opened.
    DBCalcScan::UnSetup();
    DBCalcScan::Setup();
    Build(3, 10, DataEntryView::kFormView);
    DeviceSizes sizes;
    sizes.screenWidth = 800;
    sizes.screenHeight = 600;
    DeviceSizes::Set(sizes);
    mWindow->SetViewSize(CoordSize(310, 410));
    mWindow->RememberQuickFindText(GetUnistringValue("chair"));
    // The calculation is solved from the table occurrence of the window's own layout, the context
    // a calculation on that layout has.
    const HBSerialKey<5> occurrence = mWindow->GetLayout().GetLayoutDef().mTableAliasKey;
    struct Case {
        unsigned short id;
        std::string shown;
    };
    // The numbers come back as text here: the screen height of 600 is compared as "600". The two
    // keystroke ids give "" because no script is running.
    for (const Case& c : {Case{1024, "600"}, Case{1025, "800"}, Case{1066, "410"}, Case{1067, "310"},
                          Case{1096, "chair"}, Case{1091, ""}, Case{1092, ""}})
        EXPECT_EQ(SolveGet(*mFile, occurrence, c.id), c.shown) << c.id;
    DeviceSizes::Set(DeviceSizes());
    // Undone in the reverse order of the start: the scan tables go before the strings file they
    // were set up with is closed.
    DBCalcScan::UnSetup();
    DBResource::CloseResource();
}

// The keystroke is read from the innermost keystroke trigger on the script stack: the
// object's (5) or the layout's (102); another trigger's script has none.
TEST_F(ClientFileUserTest, CalculationsReadTheKeystrokeOfARunningKeystrokeTrigger) {
    UniversalPath strings;
    strings.SetCommandLineFormat(GetUnistringValue(QX_STRS_FILE));
    ASSERT_TRUE(DBResource::OpenResource(strings));
    DBCalcScan::UnSetup();
    DBCalcScan::Setup();
    // Set before the window is built and the runtime asked for; the test needs a ScriptRuntime,
    // and the cast below fails it if the session gives another kind.
    static_cast<ShellSession&>(*mFiles.mSession).mShellRuntime = true;
    Build(3, 10, DataEntryView::kFormView);
    auto* runtime = dynamic_cast<ScriptRuntime*>(&mFiles.mSession->GetScriptRuntime());
    ASSERT_NE(runtime, nullptr);
    // A script must be committed to be called by key, so a one-step script is stored. What its
    // step does is of no matter: it only has to be on the stack while the calculations are solved.
    QXScript script(mFile->GetScriptCatalog(), KNull);
    ASSERT_EQ(int(script.Create(nullptr)), 0);
    ScriptStepList& steps = script.GetStepListObject();
    steps.SetLoaded();
    ASSERT_TRUE(steps.Reserve(1));
    steps.GetStepPtr(0)->SetStepID(89);  // a comment
    ASSERT_EQ(int(script.Commit(true, nullptr)), 0);
    HBSerialKey<5> key{std::in_place, 0};
    key = script.GetKey();
    const HBSerialKey<5> occurrence = mWindow->GetLayout().GetLayoutDef().mTableAliasKey;
    struct Case {
        unsigned short event;
        bool keystroke;  // the trigger holds the key typed back
        std::string code, typed;
    };
    for (const Case& c : {Case{5, true, "0", "q"}, Case{102, true, "0", "q"}, Case{1, false, "", ""}}) {
        SCOPED_TRACE(c.event);
        auto* state = new TriggerState(*mWindow, c.event, 0);
        // The third case leaves the action unset, so its trigger state has no keystroke to give
        // and both ids must solve to "".
        if (c.keystroke) state->mAction = std::make_unique<KeystrokeTrigger>(GetUnistringValue("q"));
        // The state is not deleted in this test; it is the runtime's from this call on. The two
        // reads that follow need the script still on the stack, which is why HaltScript comes only
        // after them.
        ASSERT_EQ(int(runtime->CallScript(*mWindow, key, nullptr, 0, false, state, nullptr)), 0);
        EXPECT_EQ(SolveGet(*mFile, occurrence, 1091), c.code);
        EXPECT_EQ(SolveGet(*mFile, occurrence, 1092), c.typed);
        runtime->HaltScript();
        EXPECT_EQ(runtime->GetStackSize(), 0u);
        EXPECT_EQ(SolveGet(*mFile, occurrence, 1091), "") << "the trigger is over";
        EXPECT_EQ(SolveGet(*mFile, occurrence, 1092), "");
    }
    DBCalcScan::UnSetup();
    DBResource::CloseResource();
}

// A layout's stored keystroke trigger fired as the typing path fires it (the trigger the
// window answers, its script queued with a trigger state, the keystroke captured as the
// held-back action, the runtime's idle step): the trigger's own Set Field step stores the
// keystroke the calculation reads. The same script performed outside a trigger reads none.
TEST_F(ClientFileUserTest, AKeystrokeTriggersScriptReadsTheKeystrokeItHoldsBack) {
    UniversalPath strings;
    strings.SetCommandLineFormat(GetUnistringValue(QX_STRS_FILE));
    ASSERT_TRUE(DBResource::OpenResource(strings));
    DBCalcScan::UnSetup();
    DBCalcScan::Setup();
    static_cast<ShellSession&>(*mFiles.mSession).mShellRuntime = true;
    FileSpec spec;
    spec.records = {1, 2, 3};
    const UserModelTest::MadeFile made = mFiles.Make("Keys.qx7", spec);
    mFile = dynamic_cast<ClientFileUser*>(mFiles.Open("Keys.qx7"));
    ASSERT_NE(mFile, nullptr);
    const HBSerialKey<5> occurrence = made.occurrences[0];
    const DBFieldSpec text(occurrence, UserModelTest::kTextField, 1);
    // The script: Set Field [text; Get ( 1091 ) & "|" & Get ( 1092 )].
    unistring code, typed;
    ASSERT_TRUE(DBCalcScan::GetParameterName(1091, code));
    ASSERT_TRUE(DBCalcScan::GetParameterName(1092, typed));
    const std::string formula =
        "Get ( " + StringWithUnistring(code) + " ) & \"|\" & Get ( " + StringWithUnistring(typed) + " )";
    // Kept outside the block because the script object ends with it, while the key is needed for
    // the layout's trigger and for the direct call at the end.
    HBSerialKey<5> script{std::in_place, 0};
    {
        // Hides the outer variable of the same name until the block closes; made.layouts[0]
        // further down is the outer one again.
        QXScript made(mFile->GetScriptCatalog(), KNull);
        ASSERT_EQ(int(made.Create(nullptr)), 0);
        ScriptStepList& steps = made.GetStepListObject();
        steps.SetLoaded();
        ASSERT_TRUE(steps.Reserve(1));
        ScriptStep& step = *steps.GetStepPtr(0);
        step.SetStepID(76);
        step.SetFieldSpec(steps, text, 0);
        ASSERT_EQ(int(step.SetCalculation(steps, occurrence, Text(CalcFormulaGen::FromUtf8(formula)), kDBText, 0)), 0);
        ASSERT_EQ(int(made.Commit(true, nullptr)), 0);
        script = made.GetKey();
    }
    // The layout's keystroke trigger, in every mode, runs it.
    {
        QXLayout layout(mFile->GetLayoutCatalog(), made.layouts[0]);
        ASSERT_EQ(int(layout.Open()), 0);
        ASSERT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(400))));
        HBPosition owner;
        ASSERT_TRUE(layout.SetupNodePos(owner, layout.GetDataPosKey()));
        HBPosition node;
        node.SetAnchor(owner, KScriptTriggers);
        // The count is two bytes, high byte first, so {0, 1} is 1. It has to agree with the items
        // written below, here the single one under key 1.
        const unsigned char count[2] = {0, 1};
        ASSERT_TRUE(node.Put(KCount, count, 2));
        HBPosition items;
        items.SetAnchor(node, KItems);
        HBPosition item;
        item.SetAnchor(items, HBInt16Key(1));
        ScriptTrigger trigger;
        trigger.mEventID = ScriptTrigger::kLayoutKeystroke;
        trigger.mScriptKey = script;
        trigger.mModeFlags = 0x7;
        ASSERT_TRUE(trigger.Write(item, *mFile, mFile->GetLocale()));
        // Each position is anchored in the one before it, so they are let go from the innermost
        // outwards, and all of them before the layout is released and committed.
        item.Disassociate();
        items.Disassociate();
        node.Disassociate();
        owner.Disassociate();
        layout.Release();
        ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
    }
    // Opened only now that the trigger is committed, so the window's layout has it from the start.
    mWindow = dynamic_cast<RecordingWindow*>(
        mFiles.mSession->OpenWindow(*mFile, nullptr, nullptr, nullptr, false, false, nullptr));
    ASSERT_NE(mWindow, nullptr);
    auto* runtime = dynamic_cast<ScriptRuntime*>(&mFiles.mSession->GetScriptRuntime());
    ASSERT_NE(runtime, nullptr);
    // Runs the runtime's idle steps until nothing is left to run.
    auto runToRest = [&] {
        // A queued script is pending before it is running, so testing IsRunning alone would end
        // the loop before the first step. The limit of 100 steps makes a script that never ends
        // fail the checks below instead of hanging the test.
        for (int i = 0; i < 100 && (runtime->IsRunning() || runtime->IsStartPending()); ++i)
            runtime->EngineScriptRuntime::OnIdle();
        ASSERT_FALSE(runtime->IsRunning());
        ASSERT_EQ(runtime->GetStackSize(), 0u);
    };
    auto stored = [&] {
        DBData value;
        EXPECT_EQ(int(mWindow->GetData(value, text, false)), 0);
        return TextOf(value);
    };

    int kind = 0;
    ScriptTrigger* trigger = mWindow->GetKeystrokeScriptTrigger(kind);
    ASSERT_NE(trigger, nullptr);
    EXPECT_EQ(kind, 2) << "the layout's";
    auto* state = new TriggerState(*mWindow, trigger->mEventID, kind);
    ASSERT_EQ(int(runtime->CallTriggerScript(*mWindow, trigger->mScriptKey, nullptr, state)), 0);
    state->Init(*mWindow);
    // Must come before the idle steps: the script is only queued so far, and its Set Field step
    // reads the keystroke during them.
    runtime->CaptureTriggerAction(new KeystrokeTrigger(GetUnistringValue("q")), nullptr, false);
    runToRest();
    EXPECT_EQ(stored(), "0|q");

    // The null trigger state is the only thing that sets this run apart. The field still holds
    // "0|q" from the first run, so finding "|" also proves that the script ran again and overwrote
    // it.
    ASSERT_EQ(int(runtime->CallScript(*mWindow, script, nullptr, 0, false, nullptr, nullptr)), 0);
    runToRest();
    EXPECT_EQ(stored(), "|") << "no keystroke outside a keystroke trigger";
    DBCalcScan::UnSetup();
    DBResource::CloseResource();
}

TEST_F(ClientFileUserTest, MessagesShowOneAtATimeAndEmptyOnesShowNothing) {
    Build(1, 10, DataEntryView::kFormView);
    MessageDialogHandler& handler = ClientFileUser::Handler();
    // It has a sender but no message text, so the sender alone must not bring up an alert. The two
    // packages below are copied from it and so keep the sender.
    DBNotifyPkg empty;
    empty.mSenderName = GetUnistringValue("Admin");
    handler.addMessageNotification(*mFile, empty);
    EXPECT_TRUE(InputAlertView::alertStack().empty()) << "an empty message shows nothing";

    DBNotifyPkg first = empty, second = empty;
    first.mMessage = GetUnistringValue("Back up at noon");
    second.mMessage = GetUnistringValue("Closing soon");
    handler.addMessageNotification(*mFile, first);
    handler.addMessageNotification(*mFile, second);
    // Messages are no close alerts: each shows as it comes.
    ASSERT_EQ(InputAlertView::alertStack().size(), 2u);
    // The newest alert is on top and is answered first, so the second message is seen before the
    // first.
    AlertPresser presser({{"", 0}, {"", 0}});
    Platform::UI::RunUntil([&] { return presser.Pressed() == 2; });
    ASSERT_EQ(presser.seen.size(), 2u);
    const std::string title = FormatWithValue(LocalizedString("MessageFromUser"), "Admin");
    EXPECT_EQ(presser.seen[0], (std::vector<std::string>{title, "Closing soon", LocalizedString("OK")}));
    EXPECT_EQ(presser.seen[1], (std::vector<std::string>{title, "Back up at noon", LocalizedString("OK")}));
}

TEST_F(ClientFileUserTest, AFileOnTheDeviceIgnoresCloseRequests) {
    Build(1, 10, DataEntryView::kFormView);
    DBNotifyPkg package;
    package.mSenderName = GetUnistringValue("Admin");
    package.mValue = 600;
    const DBMesgAddr sender;
    for (unsigned long kind : {64ul, 80ul}) {
        // Flag 0x4 marks a file that waits for the answer to a close alert. It is checked along
        // with the alert stack because a file left marked with no alert to answer would have
        // nothing to clear it.
        mFile->OnCloseRequest(kind, package, sender);
        EXPECT_FALSE(mFile->HasFlag(0x4)) << kind;
        EXPECT_FALSE(ClientFileUser::Handler().IsCloseAlertUp());
        EXPECT_TRUE(InputAlertView::alertStack().empty());
    }
    // The idle time-out is taken from the request; an account with access right 2 has none.
    mFile->OnCloseRequest(48, package, sender);
    // The expected value is worked out from the account the file was opened with: 600 from the
    // package's mValue, or 0 if it has access right 2.
    EXPECT_EQ(mFile->GetIdleTimeOut(), mFile->HasAccess(2) ? 0u : 600u);
}

TEST_F(ClientFileUserTest, AnUnansweredMessageGoesAfterItsTimeOut) {
    Build(1, 10, DataEntryView::kFormView);
    MessageDialogHandler& handler = ClientFileUser::Handler();
    // The handler is shared by the tests, so the short time-out is put back to the default at the
    // end. Nothing presses a button here: the wait below ends only when the alert goes by itself.
    handler.SetAlertTimeout(0.2f);
    DBNotifyPkg package;
    package.mSenderName = GetUnistringValue("Admin");
    package.mMessage = GetUnistringValue("Hello");
    handler.addMessageNotification(*mFile, package);
    ASSERT_EQ(InputAlertView::alertStack().size(), 1u);
    Platform::UI::RunUntil([] { return InputAlertView::alertStack().empty(); });
    EXPECT_TRUE(InputAlertView::alertStack().empty());
    handler.SetAlertTimeout(MessageDialogHandler::kAlertTimeout);
}

TEST_F(ClientFileUserTest, ADisconnectWhileOneIsReportedIsIgnored) {
    Build(1, 10, DataEntryView::kFormView);
    auto& session = static_cast<ShellSession&>(*mFiles.mSession);
    DBNotifyPkg package;
    package.mMessage = GetUnistringValue("The host is shutting down");
    session.mErrors.clear();
    // Makes a second disconnect arrive from inside the report of the first, as can happen when
    // reporting lets other notices through. The nested call must add no error of its own, so one
    // entry is expected after the outer call.
    session.mWhileReporting = [&] { mFile->OnDisconnect(DBFileUser::kDisconnectFile, package); };
    mFile->OnDisconnect(DBFileUser::kDisconnectFile, package);
    EXPECT_EQ(session.mErrors, (std::vector<int>{ClientFileUser::kConnectionLost}));
    // Once reported, the next loss is reported again.
    mFile->OnDisconnect(DBFileUser::kDisconnectFile, package);
    // Two entries in all: whatever holds back the nested call is lifted when the report ends, and
    // does not silence the file for good.
    EXPECT_EQ(session.mErrors, (std::vector<int>{ClientFileUser::kConnectionLost, ClientFileUser::kConnectionLost}));
}

}  // namespace
}  // namespace Quarn::ShellWindowTest
