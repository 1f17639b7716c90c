// The shell's script runtime on a database file made with the engine: the device's steps
// run one at a time as the step menu runs them, each step's outcome as the device gave it
// and whether the engine's dispatcher ran it after; the error confirmation, the
// record-number prompt answered through the test window's alerts, the abort from the
// activity shield and the drawing gate.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Sessions/DBResource.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "QXMail/tests/MailTestSupport.h"
#include "QXScript/Profiles/QXMailOptions.h"
#include "QXScript/Scripts/QXScript.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/tests/ShellWindowFixture.h"

namespace Quarn::ShellWindowTest {
namespace {

// The shell's runtime, recording what its device half answered for each step, whether the
// engine's dispatcher was asked after it, and the aborts.
class ProbeRuntime : public ScriptRuntime {
public:
    using ScriptRuntime::ScriptRuntime;
    DBError DispatchStep(bool& handled) override {
        mEngineAsked = false;
        // As in an ordinary pause of a script, for the step's own length.
        if (mPausedWhileDispatching) mPaused = true;
        const DBError error = ScriptRuntime::DispatchStep(handled);
        if (mPausedWhileDispatching) mPaused = false;
        mDeviceAnswer = int(error);
        mHandled = handled;
        mFrozenAfter = IsWindowFrozen();
        return error;
    }
    DBError EngineDispatchStep() override {
        mEngineAsked = true;
        return ScriptRuntime::EngineDispatchStep();
    }
    void AbortScript() override {
        ++mAborts;
        ScriptRuntime::AbortScript();
    }
    // The run state a running script leaves, without one.
    void Pretend(bool running, bool startPending, bool allowAbort) {
        mRunning = running;
        mStartPending = startPending;
        mAllowAbort = allowAbort;
    }
    // The device's answer for a step with this id, asked outside any script.
    int Offer(short id, bool& handled) {
        mCurrentStep = ScriptStep();
        mCurrentStep.SetStepID(id);
        const int answer = int(ScriptRuntime::DispatchStep(handled));
        mCurrentStep.Clear();
        return answer;
    }
    // What the gate says after a freeze step and around a refresh step, in a script.
    void DoRefreshWindow(QXWindowModel& window) override {
        mFrozenBeforeRefresh = IsWindowFrozen();
        mDrawingBeforeRefresh = AllowDrawing(true);
        ScriptRuntime::DoRefreshWindow(window);
        mWaitingAfterRefresh = IsWaitingForDrawing();
        mFrozenAfterRefresh = IsWindowFrozen();
        mDrawingAfterRefresh = AllowDrawing(false);
    }
    bool mFrozenBeforeRefresh = false, mDrawingBeforeRefresh = true, mWaitingAfterRefresh = false;
    bool mFrozenAfterRefresh = true, mDrawingAfterRefresh = false;
    using ScriptRuntime::CheckError;
    using ScriptRuntime::DoRunLoop;
    using ScriptRuntime::SpecifyRecordNumber;
    int mDeviceAnswer = -1;
    bool mHandled = false;
    bool mEngineAsked = false;
    bool mFrozenAfter = false;
    bool mPausedWhileDispatching = false;
    int mAborts = 0;
};

class ScriptRuntimeTest : public ShellWindowTest {
protected:
    void SetUp() override {
        ShellWindowTest::SetUp();
        if (IsSkipped()) return;
        static_cast<ShellSession&>(*mFiles.mSession).mMakeRuntime = [](ShellSession& session) -> ScriptRuntimeBase* {
            auto* runtime = new ProbeRuntime(session);
            runtime->SetTriggersWithoutScript(true);
            return runtime;
        };
    }
    ProbeRuntime& R() { return dynamic_cast<ProbeRuntime&>(mFiles.mSession->GetScriptRuntime()); }
    RefCountedObjPtr<DBCatalogItemList> Items() {
        if (!mOwner) {
            QXScript script(mFile->GetScriptCatalog(), KNull);
            EXPECT_EQ(int(script.Create(nullptr)), 0);
            ScriptStepList& steps = script.GetStepListObject();
            steps.SetLoaded();
            EXPECT_TRUE(steps.Reserve(1));
            steps.GetStepPtr(0)->SetStepID(89);
            EXPECT_EQ(int(script.Commit(true, nullptr)), 0);
            mOwner = std::make_unique<QXScript>(mFile->GetScriptCatalog(), script.GetKey());
            EXPECT_EQ(int(mOwner->Open()), 0);
        }
        ScriptStepListIter steps = mOwner->GetStepList();
        return RefCountedObjPtr<DBCatalogItemList>(steps.GetList());
    }
    // Runs the step in the shown window as a single step outside a script; the device's
    // answer for it.
    int Run(short id, uint16_t option = 0, int32_t flags = 0) {
        ScriptStep step;
        step.SetStepID(id);
        step.SetOption(option);
        if (flags) step.SetFlag(flags, true);
        RefCountedObjPtr<DBCatalogItemList> items = Items();
        R().mDeviceAnswer = -1;
        EXPECT_EQ(int(R().ExecuteScriptStep(*mWindow, step, items, GetUnistringValue("Step"))), 0);
        for (int i = 0; i < 20 && (R().IsRunning() || R().IsStartPending()); ++i) R().EngineScriptRuntime::OnIdle();
        EXPECT_FALSE(R().IsRunning());
        return R().mDeviceAnswer;
    }
    void TearDown() override {
        mOwner.reset();
        ShellWindowTest::TearDown();
    }
    std::unique_ptr<QXScript> mOwner;
};

// The device's table, as the shell is to answer it: declined steps and those whose device
// half is not here yet answer 3 and never reach the engine; the steps the device does not
// take answer 4 and the engine's dispatcher runs them; a disabled step is its id.
TEST_F(ScriptRuntimeTest, EachStepIdGetsTheDevicesAnswer) {
    Build(5, 10, DataEntryView::kFormView);
    const std::set<int> declined = {18, 19, 20, 38, 57, 64, 66, 67, 78, 84, 88, 92, 95, 96, 100, 106, 107,
                                    108, 109, 112, 113, 114, 115, 119, 120, 129, 139, 140, 149, 151};
    // Print setup and print.
    const std::set<int> notYet = {42, 43};
    // The device's own steps, each tested below for its effect (and 105 and 44, which
    // show the settings and close the file, and the prompting steps 35, 65, 83, 111 and
    // 118, in the program; save a copy, send mail and export field contents in the
    // saving tests, save records as PDF in the printing tests).
    const std::set<int> device = {31, 32, 33, 34, 35, 37, 44, 53, 54, 62, 63, 65, 79, 81, 83, 87, 93, 94, 102, 105, 111, 118, 132, 142, 144, 148, 150};
    const uint32_t before = mWindow->GetStateFlags();
    // The device half alone, for every id: no step is run.
    for (int id = -160; id <= 160; ++id) {
        const int absolute = id < 0 ? -id : id;
        if (device.count(absolute)) continue;
        SCOPED_TRACE(id);
        bool handled = false;
        const int answer = R().Offer(short(id), handled);
        EXPECT_EQ(answer, declined.count(absolute) || notYet.count(absolute) ? 3 : 4);
        EXPECT_FALSE(handled);
    }
    // Run in the window: a declined step never reaches the engine; one the device leaves
    // (unsort, and ids beyond the table) does.
    struct Case {
        short id;
        int answer;
        bool engine;
    };
    for (const Case& c : {Case{38, 3, false}, Case{-38, 3, false}, Case{151, 3, false},
                          Case{21, 4, true}, Case{-21, 4, true}, Case{17, 4, true}, Case{152, 4, true}}) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Run(c.id), c.answer);
        EXPECT_EQ(R().mEngineAsked, c.engine);
    }
    EXPECT_EQ(mWindow->GetStateFlags(), before) << "no step the device refused changed the window";
    // A custom dialog step that stores nothing to show answers 5 and shows nothing.
    bool handled = false;
    EXPECT_EQ(R().Offer(87, handled), 5);
    EXPECT_FALSE(handled);
}

// Send Mail with SMTP options: the device's sender sends each
// record's message to the SMTP server on loopback.
TEST_F(ScriptRuntimeTest, SendMailOverSMTPSendsEachRecordsMessage) {
    UniversalPath strings;
    strings.SetCommandLineFormat(GetUnistringValue(QX_STRS_FILE));
    ASSERT_TRUE(DBResource::OpenResource(strings));
    DBCalcScan::UnSetup();
    DBCalcScan::Setup();
    Build(3, 10, DataEntryView::kFormView);
    MailTest::TestServer server({});
    ASSERT_GT(server.Port(), 0);
    QXScript script(mFile->GetScriptCatalog(), KNull);
    ASSERT_EQ(int(script.Create(nullptr)), 0);
    ScriptStepList& list = script.GetStepListObject();
    list.SetLoaded();
    ASSERT_TRUE(list.Reserve(1));
    ScriptStep& step = *list.GetStepPtr(0);
    step.SetStepID(63);
    step.SetFlag(ScriptStep::kHasProfile | ScriptStep::kNoDialog, true);
    const std::pair<int, std::string> calcs[] = {
        {QXMailOptions::kTo, "\"r\" & Get ( RecordID ) & \"@example.org\""},
        {QXMailOptions::kSubject, "\"Record \" & Get ( RecordID )"},
        {QXMailOptions::kFromAddress, "\"sam@example.org\""},
        {QXMailOptions::kSMTPServer, "\"127.0.0.1\""},
        {QXMailOptions::kSMTPPort, std::to_string(server.Port())}};
    for (const auto& [index, text] : calcs)
        ASSERT_EQ(int(step.SetCalculation(list, mWindow->GetTableOccurrence(), Text(GetUnistringValue(text)), kDBText,
                                          short(index))),
                  0)
            << text;
    // Nothing collected, a message per record, over SMTP; no security, no login.
    const std::string items[] = {std::string(1, '\0'), std::string(1, '\0'), std::string(1, '\0'),
                                 std::string(1, '\1'), std::string(1, '\1'), std::string(1, char(QXMailOptions::kPlain)),
                                 std::string{char(QXMailOptions::kAuthNone >> 8), char(QXMailOptions::kAuthNone & 0xFF)}};
    for (short i = 0; i < 7; ++i) {
        HBKey<HBAbstractKey::kMaxLength> key;
        ASSERT_TRUE(key.Concat(step.GetParamKey(), HBInt16Key(uint16_t(i)), KUnique));
        ASSERT_TRUE(list.GetDataPos().Put(key, items[i].data(), uint32_t(items[i].size())));
    }
    ASSERT_EQ(int(script.Commit(true, nullptr)), 0);
    HBSerialKey<5> key{std::in_place, 0};
    key = script.GetKey();
    ASSERT_EQ(int(R().CallScript(*mWindow, key, nullptr, 0, false, nullptr, nullptr)), 0);
    for (int i = 0; i < 50 && (R().IsRunning() || R().IsStartPending()); ++i) R().EngineScriptRuntime::OnIdle();
    EXPECT_FALSE(R().IsRunning());
    EXPECT_EQ(R().mDeviceAnswer, 0);  // the device's sender, over SMTP as the step asks
    EXPECT_FALSE(R().mEngineAsked);
    EXPECT_EQ(int(R().GetLastErrorValue()), 0) << server.Log();
    EXPECT_EQ(server.Count("DELIVERED"), 3u) << server.Log();
    for (int n = 1; n <= 3; ++n) {
        const std::string message = server.Delivered(n);
        EXPECT_NE(message.find("Subject: Record " + std::to_string(n)), std::string::npos) << message;
        EXPECT_NE(message.find("r" + std::to_string(n) + "@example.org"), std::string::npos) << message;
    }
    DBCalcScan::UnSetup();
    DBResource::CloseResource();
}

TEST_F(ScriptRuntimeTest, WindowStepsMoveTheShownWindow) {
    Build(400, 30, DataEntryView::kListView);
    mWindow->SetDirty(0);
    EXPECT_EQ(Run(81, 2), 0);  // scroll to the end
    const float end = mWindow->GetViewRect().mTopLeft.mY.mValue;
    EXPECT_GT(end, 0.0f);
    EXPECT_EQ(Run(81, 3), 0);  // a page up
    const float page = mWindow->GetMinimumVisibleBounds(false).mWidthHeight.mHeight.mValue;
    EXPECT_FLOAT_EQ(mWindow->GetViewRect().mTopLeft.mY.mValue, end - page);
    EXPECT_EQ(Run(81, 4), 0);  // and down again
    EXPECT_FLOAT_EQ(mWindow->GetViewRect().mTopLeft.mY.mValue, end);
    EXPECT_EQ(Run(81, 9), 0);  // an option the step does not have
    EXPECT_FLOAT_EQ(mWindow->GetViewRect().mTopLeft.mY.mValue, end);
    EXPECT_EQ(Run(81, 1), 0);  // home
    EXPECT_FLOAT_EQ(mWindow->GetViewRect().mTopLeft.mY.mValue, 0.0f);
    // Adjust window: minimize and hide, then show; in an ordinary pause the window stays.
    struct Adjust {
        uint16_t option;
        bool paused;
        int state;
    };
    for (const Adjust& a : {Adjust{3, false, QXWindowModel::kMinimized}, Adjust{1, false, QXWindowModel::kShown},
                            Adjust{5, false, QXWindowModel::kHidden}, Adjust{2, false, QXWindowModel::kShown},
                            Adjust{3, true, QXWindowModel::kShown}, Adjust{5, true, QXWindowModel::kShown},
                            Adjust{5, false, QXWindowModel::kHidden}, Adjust{4, true, QXWindowModel::kShown},
                            Adjust{0, false, QXWindowModel::kShown}, Adjust{6, false, QXWindowModel::kShown}}) {
        SCOPED_TRACE(std::to_string(a.option) + (a.paused ? " paused" : ""));
        R().mPausedWhileDispatching = a.paused;
        EXPECT_EQ(Run(31, a.option), 0);
        EXPECT_EQ(mWindow->GetDisplayState(), a.state);
    }
    R().mPausedWhileDispatching = false;
    EXPECT_EQ(Run(93), 0);   // beep
    EXPECT_EQ(Run(102), 0);  // flush the cache
}

// The use-system-formats step switches only a file whose formats are not the device's: on,
// off, or toggled, and the data views are redrawn with the new formats.
TEST_F(ScriptRuntimeTest, UseSystemFormatsActsOnlyOnAFileWithForeignFormats) {
    Build(3, 10, DataEntryView::kFormView);
    const uint32_t system = QXWindowModel::kSystemFormats;
    mFile->SetFlag(QXFileUser::kForeignFormat, false);
    mWindow->SetFlag(system, false);
    mWindow->ClearDirty(~0u);
    EXPECT_EQ(Run(94, 0, 0x10000 | 0x20000), 0);
    EXPECT_EQ(mWindow->GetStateFlags() & system, 0u) << "the file's formats are the device's";
    EXPECT_FALSE(mWindow->IsDirty(ClientWindow::kDirtyDataViews));

    mFile->SetFlag(QXFileUser::kForeignFormat, true);
    struct Case {
        int32_t flags;
        bool on;
    };
    // On, on again, toggled off, toggled on, off.
    for (const Case& c : {Case{0x30000, true}, Case{0x30000, true}, Case{0, false}, Case{0, true}, Case{0x10000, false}}) {
        SCOPED_TRACE(c.flags);
        mWindow->ClearDirty(~0u);
        EXPECT_EQ(Run(94, 0, c.flags), 0);
        EXPECT_EQ((mWindow->GetStateFlags() & system) != 0, c.on);
        EXPECT_TRUE(mWindow->IsDirty(ClientWindow::kDirtyDataViews));
    }
}

// Freeze window holds the shown window's changes while the script runs; refresh window
// lets them through once and holds the run loop until the window has been drawn; a run
// state change clears both.
TEST_F(ScriptRuntimeTest, TheDrawingGateFollowsFreezeAndRefresh) {
    Build(3, 10, DataEntryView::kFormView);
    EXPECT_EQ(Run(79), 0);
    EXPECT_TRUE(R().mFrozenAfter);
    EXPECT_FALSE(R().IsWindowFrozen()) << "the step's end is a run-state change";
    // Freeze, then refresh, then go to the last record.
    QXScript script(mFile->GetScriptCatalog(), KNull);
    ASSERT_EQ(int(script.Create(nullptr)), 0);
    ScriptStepList& steps = script.GetStepListObject();
    steps.SetLoaded();
    ASSERT_TRUE(steps.Reserve(3));
    steps.GetStepPtr(0)->SetStepID(79);
    steps.GetStepPtr(1)->SetStepID(80);
    steps.GetStepPtr(2)->SetStepID(16);
    steps.GetStepPtr(2)->SetOption(2);
    ASSERT_EQ(int(script.Commit(true, nullptr)), 0);
    HBSerialKey<5> key{std::in_place, 0};
    key = script.GetKey();
    ASSERT_EQ(int(R().CallScript(*mWindow, key, nullptr, 0, false, nullptr, nullptr)), 0);
    int held = 0;
    for (int i = 0; i < 50 && (R().IsRunning() || R().IsStartPending()); ++i) {
        R().EngineScriptRuntime::OnIdle();
        if (R().IsWaitingForDrawing()) {
            ++held;
            EXPECT_EQ(mWindow->GetCursor()->GetRowOffset(), 1) << "no step runs until the window is drawn";
            if (held == 3) R().SetWaitingForDrawing(false);
        }
    }
    EXPECT_FALSE(R().IsRunning());
    EXPECT_EQ(held, 3);
    EXPECT_EQ(mWindow->GetCursor()->GetRowOffset(), 3);
    EXPECT_TRUE(R().mFrozenBeforeRefresh);
    EXPECT_FALSE(R().mDrawingBeforeRefresh) << "frozen";
    EXPECT_TRUE(R().mWaitingAfterRefresh);
    EXPECT_FALSE(R().mFrozenAfterRefresh);
    EXPECT_TRUE(R().mDrawingAfterRefresh) << "the refresh is to be drawn";
    EXPECT_FALSE(R().IsWaitingForDrawing()) << "the script's end";

    R().Pretend(true, false, true);
    R().SetWaitingForDrawing(true);
    R().SuspendScript();
    R().DoRunLoop();
    EXPECT_FALSE(R().IsRunLoopActive()) << "the run loop is not entered";
    R().SetWaitingForDrawing(false);
    EXPECT_TRUE(R().AllowDrawing(true));
    EXPECT_FALSE(R().AllowDrawing(false));
    R().Pretend(false, false, true);
    EXPECT_TRUE(R().AllowDrawing(false)) << "nothing runs";
    R().Pretend(false, true, true);
    EXPECT_FALSE(R().AllowDrawing(false)) << "a start is pending";
    R().SetWaitingForDrawing(true);
    R().OnRunStateChange(false);
    EXPECT_FALSE(R().IsWaitingForDrawing());
    EXPECT_FALSE(R().IsWindowFrozen());
    R().Pretend(false, false, true);
}

// Which errors are put to the user, and that No aborts.
TEST_F(ScriptRuntimeTest, CheckErrorAsksAboutTheConfirmableErrorsAndNoAborts) {
    Build(3, 10, DataEntryView::kFormView);
    auto& session = static_cast<ShellSession&>(*mFiles.mSession);
    struct Case {
        int error;
        bool allowAbort, startPending, capture;
        bool asked;
    };
    const Case cases[] = {
        {1, true, false, false, true},    {2, true, false, false, true},    {4, true, false, false, true},
        {100, true, false, false, true},  {814, true, false, false, true},  {3, true, false, false, false},
        {401, true, false, false, false}, {1, false, false, false, false},  {2, false, false, false, false},
        {4, false, false, false, true},   {4, true, true, false, true},     {1, true, true, false, false},
        {4, true, false, true, false},    {0, true, false, false, false},
    };
    for (const Case& c : cases) {
        for (const bool answer : {true, false}) {
            SCOPED_TRACE(std::to_string(c.error) + (c.allowAbort ? " abort" : "") + (c.startPending ? " pending" : "") +
                         (c.capture ? " capture" : "") + (answer ? " yes" : " no"));
            session.mQuestions.clear();
            session.mAnswer = answer;
            R().mAborts = 0;
            R().Pretend(false, c.startPending, c.allowAbort);
            R().SetErrorCapture(c.capture);
            R().CheckError(DBError(c.error));
            EXPECT_EQ(session.mQuestions.size(), c.asked ? 1u : 0u);
            EXPECT_EQ(R().mAborts, c.asked && !answer ? 1 : 0);
        }
    }
    R().Pretend(false, false, true);
    R().SetErrorCapture(false);
}

// The go-to-record prompt asks again for anything that is not a record number, and says
// why each time; Cancel answers false.
TEST_F(ScriptRuntimeTest, TheRecordNumberPromptTakesOnlyANumberInRange) {
    Build(3, 10, DataEntryView::kFormView);
    {
        // Each wrong answer is followed by the out-of-range alert, dismissed with OK.
        AlertPresser presser({{"0", 1}, {"", 0}, {"-3", 1}, {"", 0}, {"11", 1}, {"", 0}, {"abc", 1}, {"", 0},
                              {"18446744073709551616", 1}, {"", 0}, {"7", 1}});
        long long value = 2;
        EXPECT_TRUE(R().SpecifyRecordNumber(value, 10));
        EXPECT_EQ(value, 7);
        ASSERT_EQ(presser.Pressed(), 11u);
        EXPECT_NE(std::find(presser.seen[0].begin(), presser.seen[0].end(), "Go to which record? (1 to 10)"),
                  presser.seen[0].end());
        for (size_t i = 1; i < 10; i += 2)
            EXPECT_NE(std::find(presser.seen[i].begin(), presser.seen[i].end(), OutOfRangeMessage(1, 10)),
                      presser.seen[i].end())
                << i;
    }
    {
        AlertPresser presser({{"5", 0}});
        long long value = 2;
        EXPECT_FALSE(R().SpecifyRecordNumber(value, 10));
        EXPECT_EQ(presser.Pressed(), 1u);
    }
    {
        // The largest number there is, when it is the maximum.
        AlertPresser presser({{"9223372036854775807", 1}});
        long long value = 1;
        EXPECT_TRUE(R().SpecifyRecordNumber(value, 9223372036854775807LL));
        EXPECT_EQ(value, 9223372036854775807LL);
    }
}

// The activity shield stops only a running script that the user may stop and that has
// begun; the next idle step asks, Yes aborts, and a question left alone goes on.
TEST_F(ScriptRuntimeTest, TheShieldAsksBeforeAborting) {
    Build(3, 10, DataEntryView::kFormView);
    struct Case {
        bool running, pending, allow;
        bool requested;
    };
    for (const Case& c : {Case{false, false, true, false}, Case{true, false, false, false},
                          Case{true, true, true, false}, Case{true, false, true, true}}) {
        R().Pretend(c.running, c.pending, c.allow);
        R().RequestAbort();
        EXPECT_EQ(R().IsAbortRequested(), c.requested);
        R().OnRunStateChange(false);
        EXPECT_FALSE(R().IsAbortRequested());
    }
    R().Pretend(true, false, true);
    R().mAborts = 0;
    R().RequestAbort();
    {
        AlertPresser presser({{"", 0}});
        R().AbortIfNeeded();
        EXPECT_EQ(presser.Pressed(), 1u);
    }
    EXPECT_EQ(R().mAborts, 0) << "No";
    EXPECT_FALSE(R().IsAbortRequested());
    R().RequestAbort();
    {
        AlertPresser presser({{"", 1}});
        R().AbortIfNeeded();
        EXPECT_EQ(presser.Pressed(), 1u);
    }
    EXPECT_EQ(R().mAborts, 1) << "Yes";
    EXPECT_FALSE(R().IsAbortRequested());
    R().mAborts = 0;
    R().Pretend(true, false, true);
    R().RequestAbort();
    R().AbortIfNeeded();  // nobody answers: after five seconds the script goes on
    EXPECT_EQ(R().mAborts, 0);
    EXPECT_FALSE(R().IsAbortRequested());
    R().Pretend(false, false, true);
}

// The main thread's questions and shield touches while the engine's side runs a script of
// 10,000 steps that the user may not stop: the script runs to its end, nothing is asked.
TEST_F(ScriptRuntimeTest, TheMainThreadsQuestionsDoNotDisturbARunningScript) {
    Build(3, 10, DataEntryView::kFormView);
    constexpr short kSteps = 10000;
    QXScript script(mFile->GetScriptCatalog(), KNull);
    ASSERT_EQ(int(script.Create(nullptr)), 0);
    ScriptStepList& steps = script.GetStepListObject();
    steps.SetLoaded();
    ASSERT_TRUE(steps.Reserve(kSteps));
    steps.GetStepPtr(0)->SetStepID(85);  // user abort off
    for (short i = 1; i < kSteps; ++i) steps.GetStepPtr(i)->SetStepID(i % 2 ? 89 : 93);  // comments and beeps
    ASSERT_EQ(int(script.Commit(true, nullptr)), 0);
    HBSerialKey<5> key{std::in_place, 0};
    key = script.GetKey();
    ASSERT_EQ(int(R().CallScript(*mWindow, key, nullptr, 0, false, nullptr, nullptr)), 0);
    std::atomic<bool> done{false};
    std::atomic<int> asked{0};
    std::thread main([&] {
        while (!done.load()) {
            R().RequestAbort();
            (void)R().AllowDrawing(true);
            (void)R().AllowDrawing(false);
            (void)R().IsBusy();
            R().SetWaitingForDrawing(false);
            asked.fetch_add(1);
        }
    });
    for (int i = 0; i < 100000 && (R().IsRunning() || R().IsStartPending()); ++i) R().EngineScriptRuntime::OnIdle();
    done.store(true);
    main.join();
    EXPECT_FALSE(R().IsRunning());
    EXPECT_EQ(R().GetStackSize(), 0u);
    EXPECT_EQ(R().GetLastStepID(), 93);
    EXPECT_EQ(R().mAborts, 0);
    EXPECT_FALSE(R().IsAbortRequested());
    EXPECT_GT(asked.load(), 0);
}

}  // namespace
}  // namespace Quarn::ShellWindowTest
