// The script runtime on real files of the user-model fixture: scripts stored in the
// file's script catalog, frames on the stack, a clock the tests advance, and a shell
// runtime that records the steps offered to it and answers as a device step.

#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBFileError.h"
#include "DBEngine/Sessions/DBResource.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Runtime/ErrorString.h"
#include "Support/Text/Text.h"

namespace Quarn::UserModelTest {
namespace {

// The runtime passes over steps with this id without offering them to the shell, so a script made
// of them leaves mOffered empty.
constexpr short kCommentStep = 89;
constexpr short kPlainStep = 5;  // any id the runtime offers to the shell

// The step log, the canned answers and the actions are keyed by step id, not by position, so two
// steps with the same id share one answer and one action. A test gives a step its own id when it
// must act on that step alone.
class RunRuntime : public EngineScriptRuntime {
public:
    explicit RunRuntime(QXSession& session) : EngineScriptRuntime(session) {
        // The runtime reads its time from mNow, in milliseconds, so slices and pauses depend on
        // what a test sets and not on how fast the machine is.
        SetClock([this] { return mNow; });
    }
    // The order matters. The id is logged first, so a step that is refused or fails still shows in
    // mOffered. The clock moves before the action runs, so an action that reads mNow sees the time
    // after its step.
    DBError DispatchStep(bool& handled) override {
        const short id = GetCurrentStepCopy().GetStepID();
        mOffered.push_back(id);
        handled = false;
        DBError answer = 0;
        // Step 1 performs another script. Refusing it here leaves the work to the runtime itself,
        // which then stacks the performed script. It returns before the clock moves and before an
        // action could run.
        if (id == 1) return kNotHandled;
        // The answer is copied before the action runs, so an action that changes mAnswers affects
        // later steps and not the one being dispatched. An id without an entry answers 0.
        if (auto it = mAnswers.find(id); it != mAnswers.end()) answer = it->second;
        mNow += mStepMillis;
        // The action runs inside the dispatch, while its step is still the current one. That lets
        // a test suspend, pause, exit or call scripts exactly as a real step would.
        if (auto it = mActions.find(id); it != mActions.end()) it->second();
        return answer;
    }
    bool AllowTriggers(QXFileUser*, bool) override { return true; }
    void OnRunStateChange(bool resumed) override { mRunStates.push_back(resumed); }

    uint32_t mNow = 0;
    // Added to the clock for a step the shell answers. At 0 the clock stands still, so a slice
    // does not end by time.
    uint32_t mStepMillis = 0;
    std::vector<short> mOffered;
    std::map<short, DBError> mAnswers;
    std::map<short, std::function<void()>> mActions;
    std::vector<bool> mRunStates;
};

class RunSession : public TestSession {
public:
    using TestSession::TestSession;
    // The factory is const while the runtime needs a session it can change, hence the cast. R()
    // relies on this override for its static_cast.
    ScriptRuntimeBase* CreateScriptRuntime() const override { return new RunRuntime(const_cast<RunSession&>(*this)); }
};

class ScriptRun : public UserModelFiles {
protected:
    // The session must exist before the file is opened, and the file before its window. The value
    // pool is emptied last, so that tests can compare CountCachedTempBuffers with absolute numbers
    // such as 1.
    void SetUp() override {
        UserModelFiles::SetUp();
        mSession = std::make_unique<RunSession>(Login());
        Make("a.qx7");
        mFile = Open("a.qx7");
        ASSERT_NE(mFile, nullptr);
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
        DBData::ClearCachedTempBuffers();
    }
    // Goes through mSession on each call, so it stays right after a test replaces the session. It
    // must not be used while mSession is empty.
    RunRuntime& R() { return static_cast<RunRuntime&>(mSession->GetScriptRuntime()); }

    // A script of the open file with the steps given (negative ids are disabled steps).
    HBSerialKey<5> AddSteps(const std::string& name, const std::vector<short>& ids, QXFileUser* file = nullptr) {
        QXScript script((file ? file : mFile)->GetScriptCatalog(), KNull);
        // EXPECT is used here because ASSERT works only in functions that return void. After a
        // failure the helper goes on and still returns a key.
        EXPECT_EQ(int(script.Create(nullptr)), 0);
        EXPECT_EQ(int(script.SetName(U(name))), 0);
        ScriptStepList& list = script.GetStepListObject();
        list.SetLoaded();
        EXPECT_TRUE(list.Reserve(short(ids.size())));
        for (size_t i = 0; i < ids.size(); ++i) list.GetStepPtr(short(i))->SetStepID(ids[i]);
        EXPECT_EQ(int(script.Commit(true, nullptr)), 0);
        HBSerialKey<5> key{std::in_place, 0};
        key = script.GetKey();
        return key;
    }
    // A script whose steps carry calculation 0 (by position) and, for perform-script
    // steps, the script they perform.
    HBSerialKey<5> AddCalcSteps(const std::string& name, const std::vector<short>& ids,
                                const std::map<size_t, std::string>& calcs,
                                const std::map<size_t, HBSerialKey<5>>& performs = {}) {
        QXScript script(mFile->GetScriptCatalog(), KNull);
        EXPECT_EQ(int(script.Create(nullptr)), 0);
        EXPECT_EQ(int(script.SetName(U(name))), 0);
        ScriptStepList& list = script.GetStepListObject();
        list.SetLoaded();
        EXPECT_TRUE(list.Reserve(short(ids.size())));
        for (size_t i = 0; i < ids.size(); ++i) {
            ScriptStep& step = *list.GetStepPtr(short(i));
            step.SetStepID(ids[i]);
            if (auto it = calcs.find(i); it != calcs.end()) {
                // The formula is set against the table occurrence of mWindow, so that window must
                // be open. The result type is text and the slot is 0, which is where the runtime
                // finds a performed script's parameter or an exit's result.
                EXPECT_EQ(int(step.SetCalculation(list, mWindow->GetTableOccurrence(), Text(U(it->second)), kDBText, 0)), 0)
                    << it->second;
            }
            if (auto it = performs.find(i); it != performs.end()) step.SetInlineKey(it->second, ScriptStep::kTargetScript);
        }
        EXPECT_EQ(int(script.Commit(true, nullptr)), 0);
        HBSerialKey<5> key{std::in_place, 0};
        key = script.GetKey();
        return key;
    }
    // A null value reads "(none)" and an empty one reads as an empty string, so a test can tell a
    // value that is absent from one that is blank.
    static std::string TextOf(const DBData* value) {
        if (!value) return "(none)";
        unistring text;
        value->GetAsText().GetTextBuffer().Get(text, 0, value->GetAsText().GetLength());
        return Std(text);
    }
    // Only queues the script: its first step runs at a later OnIdle. The parameter belongs to the
    // runtime from here on, even when the call fails, so a caller must not hand it back to the
    // pool itself.
    DBError Call(const HBSerialKey<5>& key, unsigned short control = 0, DBData* parameter = nullptr) {
        return R().CallScript(*mWindow, key, parameter, control, false, nullptr, nullptr);
    }
    // Idle ticks until the runtime rests; at most limit.
    int RunToRest(int limit = 100) {
        int ticks = 0;
        while (ticks < limit && (R().IsRunning() || R().IsStartPending())) {
            R().OnIdle();
            ++ticks;
        }
        return ticks;
    }

    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
};

TEST_F(ScriptRun, SlicesEndAfterTheFirstStepTwoWholeSecondsIn) {
    struct Case {
        uint32_t millisPerStep;
        size_t stepsInFirstSlice;
    } cases[] = {{2000, 1}, {1999, 2}, {999, 3}, {667, 3}, {0, 10}};
    // The slice ends after the step at which the elapsed time, cut to whole seconds, reaches 2. At
    // 1999 ms a step it is 1.999 s after one step and 3.998 s after two, so two steps run. At 667
    // ms the third step reaches 2.001 s. At 0 the whole script fits into one slice.
    const HBSerialKey<5> key = AddSteps("Ten", std::vector<short>(10, kPlainStep));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.millisPerStep);
        // The clock is not reset between cases. The third one starts at 39990 (10 x 2000 + 10 x
        // 1999) and still gets three steps, which shows that time is counted from the start of the
        // slice and not by changes of the clock's second.
        R().mOffered.clear();
        R().mStepMillis = c.millisPerStep;
        ASSERT_EQ(int(Call(key)), 0);
        R().OnIdle();
        EXPECT_EQ(R().mOffered.size(), c.stepsInFirstSlice);
        RunToRest();
        EXPECT_EQ(R().mOffered.size(), 10u);
        EXPECT_FALSE(R().IsRunning());
        EXPECT_EQ(R().GetStackSize(), 0u);
    }
}

TEST_F(ScriptRun, SuspendEndsTheSliceAfterTheStepAndKeepsRunning) {
    const HBSerialKey<5> key = AddSteps("S", {kPlainStep, 6, kPlainStep});
    // The suspend comes from inside step 6. That step still completes, the third waits for the
    // next tick, and the script counts as running in between, unlike a paused one.
    R().mActions[6] = [this] { R().SuspendScript(); };
    ASSERT_EQ(int(Call(key)), 0);
    R().OnIdle();
    EXPECT_EQ(R().mOffered, (std::vector<short>{kPlainStep, 6}));
    EXPECT_TRUE(R().IsRunning());
    R().OnIdle();
    EXPECT_EQ(R().mOffered.size(), 3u);
    EXPECT_FALSE(R().IsRunning());
}

TEST_F(ScriptRun, TimedPauseResumesAtItsEnd) {
    const HBSerialKey<5> key = AddSteps("P", {6, kPlainStep});
    R().mNow = 10000;
    // The end of the pause is counted from the pause start, so the start is set first: 10000 +
    // 1500 ms gives 11500. At 11499 the script is still paused, and at 11500 it may go on.
    R().mActions[6] = [this] {
        R().SetPauseStart(R().mNow);
        R().PauseScript(false, 1.5);
    };
    ASSERT_EQ(int(Call(key)), 0);
    R().OnIdle();
    EXPECT_TRUE(R().IsPaused());
    EXPECT_FALSE(R().IsRunning());
    R().mNow = 11499;
    R().OnIdle();
    EXPECT_TRUE(R().IsPaused());
    EXPECT_EQ(R().mOffered.size(), 1u);
    R().mNow = 11500;
    // Ending the pause and running the next step can take separate ticks, so two are given before
    // the step is checked.
    R().OnIdle();  // the pause ends
    R().OnIdle();
    EXPECT_EQ(R().mOffered.size(), 2u);
    EXPECT_FALSE(R().IsRunning());
    EXPECT_FALSE(R().IsPaused());
}

TEST_F(ScriptRun, PauseWithNothingRunningChangesNothing) {
    R().PauseScript(false, -1);
    EXPECT_FALSE(R().IsPaused());
    EXPECT_FALSE(R().IsRunning());
    // Halt and abort with nothing to stop leave the last error as it was.
    const HBSerialKey<5> key = AddSteps("E", {kPlainStep});
    // The script leaves 401 as the last error after it has ended. Halt and abort then find an
    // empty stack and must not replace that value with one of their own.
    R().mAnswers[kPlainStep] = 401;
    ASSERT_EQ(int(Call(key)), 0);
    RunToRest();
    EXPECT_EQ(int(R().GetLastErrorValue()), 401);
    R().HaltScript();
    R().AbortScript();
    EXPECT_EQ(int(R().GetLastErrorValue()), 401);
}

TEST_F(ScriptRun, SingleStepIsIgnoredWhileRunningAndRunsAbovePausedScript) {
    const HBSerialKey<5> key = AddSteps("P", {6, 7, kPlainStep});
    // The button's item list, whose owner outlives the frames.
    QXScript owner(mFile->GetScriptCatalog(), key);
    ScriptStepListIter steps = owner.GetStepList();
    // The step frame works with this list, so a reference is held for the whole test. It is
    // declared after its owner and is therefore released before it.
    RefCountedObjPtr<DBCatalogItemList> list(steps.GetList());
    ScriptStep single;
    single.SetStepID(8);
    R().mNow = 5000;
    // The ignored step still answers 0, so the return value does not tell the caller that nothing
    // was queued. The unchanged stack size of 1 and the absence of 8 from mOffered show it.
    R().mActions[6] = [&] {
        // While the script runs, a step from a button is ignored.
        EXPECT_EQ(int(R().ExecuteScriptStep(*mWindow, single, list, U("Button"))), 0);
        EXPECT_EQ(R().GetStackSize(), 1u);
        R().SetPauseStart(R().mNow);
        R().PauseScript(false, 10);
    };
    ASSERT_EQ(int(Call(key)), 0);
    R().OnIdle();
    ASSERT_TRUE(R().IsPaused());
    // Paused: the step runs on top at once, and the script pauses again from its start.
    R().mNow = 9000;
    // The step's frame lies above the paused script until the next tick runs it. The pause then
    // goes on from its first start: 5000 + 10000 gives 15000. Had it started afresh at 9000, it
    // would last until 19000 and the checks at 14999 and 15000 would fail.
    EXPECT_EQ(int(R().ExecuteScriptStep(*mWindow, single, list, U("Button"))), 0);
    EXPECT_EQ(R().GetStackSize(), 2u);
    R().OnIdle();
    EXPECT_EQ(R().mOffered, (std::vector<short>{6, 8}));
    EXPECT_TRUE(R().IsPaused());
    EXPECT_EQ(R().GetStackSize(), 1u);
    R().mNow = 14999;
    R().OnIdle();
    EXPECT_TRUE(R().IsPaused());
    R().mNow = 15000;
    R().OnIdle();
    RunToRest();
    EXPECT_EQ(R().mOffered, (std::vector<short>{6, 8, 7, kPlainStep}));
}

TEST_F(ScriptRun, FieldStepOutsideScriptNeedsFocusedField) {
    short fieldStep = 0;
    // Takes the first id whose flags have bit 0x1 set, leaving out 17 and 47, so the test follows
    // the flags table and not one fixed id. The loop stops as soon as an id is found.
    for (short id = 1; id <= ScriptStep::kLastStepID && !fieldStep; ++id)
        if ((ScriptStep::sFlagsTable[id] & 0x1) && id != 17 && id != 47) fieldStep = id;
    ASSERT_NE(fieldStep, 0);
    ScriptStep step;
    step.SetStepID(fieldStep);
    const HBSerialKey<5> key = AddSteps("F", {fieldStep});
    ASSERT_EQ(int(Call(key)), 0);
    RunToRest();
    EXPECT_EQ(R().mOffered, (std::vector<short>{fieldStep}));  // inside a script: no check
    QXScript script(mFile->GetScriptCatalog(), key);
    ScriptStepListIter steps = script.GetStepList();
    RefCountedObjPtr<DBCatalogItemList> list(steps.GetList());
    mSession->mErrors.clear();
    // The same step as in the script above, now from outside and with no field focused. The call
    // answers 0 because the step is accepted; error 4100 comes when it runs, goes to the session
    // and keeps the step from the shell, so mOffered stays at one entry.
    ASSERT_EQ(int(R().ExecuteScriptStep(*mWindow, step, list, U("B"))), 0);
    RunToRest();
    EXPECT_EQ(R().mOffered.size(), 1u);
    EXPECT_EQ(mSession->mErrors, (std::vector<int>{4100}));
}

TEST_F(ScriptRun, DisabledStepsAndCommentsNeverReachTheShell) {
    // A script of the greatest length, with comments at the even positions and disabled steps at
    // the odd ones. Passing over them must not count as executing, so the last step id stays 0.
    // The script without steps has to end just as cleanly.
    std::vector<short> ids(ScriptStepList::kMaxSteps, short(-kPlainStep));
    for (size_t i = 0; i < ids.size(); i += 2) ids[i] = kCommentStep;
    const HBSerialKey<5> key = AddSteps("Quiet", ids);
    const HBSerialKey<5> none = AddSteps("None", {});
    ASSERT_EQ(int(Call(key)), 0);
    RunToRest();
    ASSERT_EQ(int(Call(none)), 0);
    RunToRest();
    EXPECT_TRUE(R().mOffered.empty());
    EXPECT_EQ(R().GetStackSize(), 0u);
    EXPECT_EQ(R().GetLastStepID(), 0);
}

TEST_F(ScriptRun, FramesShowNamesFilesAndParameters) {
    const HBSerialKey<5> key = AddSteps("Show", {kPlainStep});
    struct Case {
        std::string parameter;
        bool withParameter;
        std::string shown;
    } cases[] = {
        {"", true, ""},
        {"a\rb", false, ""},
        {"a\rb", true, "a b"},
        {std::string(300, 'x'), true, std::string(175, 'x')},
    };
    const unistring file = mFile->GetDisplayName();
    for (const Case& c : cases) {
        // The frame takes over the buffer and returns it to the pool when it is destroyed at the
        // end of the pass. The next pass grabs the same one, so the pool holds one buffer after
        // four frames.
        DBData* parameter = DBData::GrabTempBuffer();
        ASSERT_EQ(int(parameter->SetAsText(U(c.parameter), mFile->GetLocale(), kDBText)), 0);
        ScriptStackElementScript frame(mFile->GetScriptCatalog(), key, parameter, mWindow, nullptr, true, false);
        unistring text;
        frame.GetDisplayString(text, c.withParameter);
        // For the parameter "a\rb" the string is "Show ( ", the file name, " , ", the label from
        // the resources, "a b" and " )". The return becomes a space, 300 characters are cut to
        // 175, and an empty parameter drops the whole part from the comma on.
        unistring expected = U("Show ( ");
        expected += file;
        expected += U(" ");
        if (!c.shown.empty()) {
            expected += U(", ");
            expected += DBResource::GetResourceString(129, 141, 1);
            expected += U(c.shown);
            expected += U(" ");
        }
        expected += U(")");
        EXPECT_EQ(Std(text), Std(expected)) << c.parameter.size();
    }
    EXPECT_EQ(DBData::CountCachedTempBuffers(), 1u);  // every parameter went back to the pool
    ScriptStep step;
    RefCountedObjPtr<DBCatalogItemList> list(nullptr);
    // A step frame may be built without a list as long as only its name is asked for. An empty
    // name falls back to a text from the resources.
    ScriptStackElementStep unnamed(list, mWindow, step, true, false, unistring());
    unistring name;
    unnamed.GetName(name);
    EXPECT_EQ(name, DBResource::GetResourceString(129, 454, 1));
}

TEST_F(ScriptRun, StackIdsWrapToOne) {
    const HBSerialKey<5> key = AddSteps("Id", {});
    // The counter belongs to the class and not to one runtime. Plain unsigned overflow would give
    // 0 after 4294967295; that value is skipped and the third frame gets 1.
    ScriptStackElement::SetNextStackID(4294967294u);
    std::vector<uint32_t> ids;
    for (int i = 0; i < 3; ++i) {
        ScriptStackElementScript frame(mFile->GetScriptCatalog(), key, nullptr, mWindow, nullptr, true, false);
        ids.push_back(frame.mStackID);
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{4294967294u, 4294967295u, 1u}));
}

TEST_F(ScriptRun, StepsReloadAtTheirIndexAndRetryStagesFollowTheStep) {
    const HBSerialKey<5> key = AddSteps("R", {kPlainStep, 6, 7});
    ScriptStackElementScript frame(mFile->GetScriptCatalog(), key, nullptr, mWindow, nullptr, true, false);
    // SetupNextStep answers 1 when a step is ready and 0 past the end. The two calls make the
    // second step, id 6, the current one.
    ASSERT_EQ(frame.SetupNextStep(), 1);
    ASSERT_EQ(frame.SetupNextStep(), 1);
    frame.SetRetryStage(3);
    // Drops the loaded steps while the frame stands on the second one. The frame must find its
    // place again by index, so the reloaded list gives id 6 and not the first step.
    static_cast<ScriptStepList*>(frame.GetListPtr())->Unload();
    ASSERT_TRUE(frame.BackupStep());  // reloads, then steps back
    EXPECT_EQ(frame.SetupNextStep(), 1);
    EXPECT_EQ(frame.GetCurrentStep()->GetStepID(), 6);
    EXPECT_EQ(frame.mRetryStage, 3);  // the same step again keeps its stage
    EXPECT_EQ(frame.SetupNextStep(), 1);
    EXPECT_EQ(frame.mRetryStage, 0);
    EXPECT_EQ(frame.SetupNextStep(), 0);
    EXPECT_FALSE(frame.MoreToExecute());

    ScriptStep step;
    step.SetStepID(kPlainStep);
    RefCountedObjPtr<DBCatalogItemList> list(frame.GetListPtr());
    ScriptStackElementStep single(list, mWindow, step, true, false, U("B"));
    // A single step has nothing to go back to before it has been set up. Afterwards it can be
    // backed up even when the frame has reached its end, and running into that end does not clear
    // the retry stage: it is still 2 when the step comes round again.
    EXPECT_FALSE(single.BackupStep());
    EXPECT_EQ(single.SetupNextStep(), 1);
    single.SetRetryStage(2);
    EXPECT_EQ(single.SetupNextStep(), 0);
    EXPECT_TRUE(single.BackupStep());
    EXPECT_EQ(single.SetupNextStep(), 1);
    EXPECT_EQ(single.mRetryStage, 2);
}

// A step from the toolbar reads its parameters through its window's layout object list,
// which the layout owns: the window closing (or the session ending with the window still
// open) must leave the frame without the list before the layout goes.
TEST_F(ScriptRun, AStepFrameOutlivesTheLayoutOfItsClosedWindow) {
    for (const bool sessionEnds : {false, true}) {
        SCOPED_TRACE(sessionEnds ? "the session ends" : "the window closes");
        // The first pass ends by destroying the session, so the second logs in again. The file
        // already exists from SetUp and is opened without being made anew.
        if (!mSession) {
            mSession = std::make_unique<RunSession>(Login());
            mFile = Open("a.qx7");
            ASSERT_NE(mFile, nullptr);
            mWindow = OpenWindow(*mFile);
            ASSERT_NE(mWindow, nullptr);
        }
        ScriptStep step;
        step.SetStepID(kPlainStep);
        {
            // As the toolbar hands it over: a reference on the list, the step's own one left.
            LayoutObjectListIter objects = mWindow->GetLayout().GetObjectList(true);
            RefCountedObjPtr<DBCatalogItemList> list(objects.GetList());
            ASSERT_NE(list.Get(), nullptr);
            // The step is queued and no tick follows, so its frame is still waiting when the
            // window or the session goes.
            ASSERT_EQ(int(R().ExecuteScriptStep(*mWindow, step, list, U("Toolbar"))), 0);
        }
        ASSERT_EQ(R().GetStackSize(), 1u);
        if (sessionEnds) {
            // The frame is still on the stack and the window still open, so the teardown of the
            // session has to part the frame from the list by itself. There is no value to check
            // afterwards; a late use of the list would show as a crash or under a memory checker.
            mSession.reset();
        } else {
            (void)mSession->CloseWindow(*mWindow, true);
            RunToRest();
            mSession.reset();
        }
        // Both pointers belonged to the session that has just ended, so they are cleared before
        // the next pass assigns new ones.
        mWindow = nullptr;
        mFile = nullptr;
    }
}

TEST_F(ScriptRun, ErrorsMapAsScriptsSeeThem) {
    // Pairs of engine code and script code. Several engine codes share one script code, such as
    // 2009 and 2020 for 409, so the mapping cannot be turned round. Codes without a mapping of
    // their own, such as 802 and 401, come back unchanged.
    const std::pair<int, int> table[] = {{2008, 214}, {2009, 409}, {2020, 409}, {2023, 3},   {2024, 100},
                                         {2034, 720}, {2035, 718}, {2045, 100}, {2047, 711}, {2048, 730},
                                         {2050, 130}, {2052, 401}, {2053, 400}, {2054, 102}, {2055, 711},
                                         {802, 802},  {401, 401},  {0, 0}};
    for (auto [engine, script] : table) EXPECT_EQ(int(R().MapError(engine)), script) << engine;
    // The outer code is 802 in both cases and the file error attached to it decides. With
    // kFileNotFound inside, scripts see 100; with 20402 inside, they see the outer 802.
    for (auto [inner, script] : {std::pair{int(DBError::kFileNotFound), 100}, std::pair{20402, 802}}) {
        DBError error(802);
        error.Set(DBFileError(802, Error(inner), U("p"), U("p"), U("p")));
        EXPECT_EQ(int(R().MapError(error)), script) << inner;
    }
    // This list and the one below answer different questions. 814 is in both, 802 and 809 ask for
    // a confirm alert yet can be suppressed, and 3000 is not suppressed yet asks for no such
    // alert.
    for (int code : {2, 4, 100, 104, 204, 300, 404, 406, 802, 809, 810, 814})
        EXPECT_TRUE(EngineScriptRuntime::SharedErrorsThatCauseConfirmAlert(code)) << code;
    for (int code : {0, 1, 3, 5, 9, 101, 401, 3000})
        EXPECT_FALSE(EngineScriptRuntime::SharedErrorsThatCauseConfirmAlert(code)) << code;
    for (int code : {3000, 3001, 4100, 800, 801, 804, 805, 806, 807, 808, 811, 814, 816})
        EXPECT_TRUE(R().NeverSuppressError(code)) << code;
    for (int code : {0, 1, 200, 802, 809, 2999}) EXPECT_FALSE(R().NeverSuppressError(code)) << code;
}

TEST_F(ScriptRun, LastErrorKeepsRealFailuresOverCancel) {
    struct Case {
        std::vector<DBError> answers;
        int last;
    } cases[] = {{{401, 1}, 401}, {{0, 1}, 1}, {{2053}, 400}, {{2053, 0}, 0}, {{3000}, 0}, {{4100}, 0}};
    for (const Case& c : cases) {
        std::vector<short> ids;
        for (size_t i = 0; i < c.answers.size(); ++i) {
            ids.push_back(short(10 + i));
            // Answers from earlier cases stay in the map. That does no harm, as a case sets an
            // answer for each id it uses.
            R().mAnswers[short(10 + i)] = c.answers[i];
        }
        ASSERT_EQ(int(Call(AddSteps("E", ids))), 0);
        RunToRest();
        EXPECT_EQ(int(R().GetLastErrorValue()), c.last) << int(c.answers[0]);
    }
    // The text of an ODBC error stays until the next step that succeeds.
    DBError odbc(1408);
    odbc.Set(ErrorString(1408, U("no such table")));
    R().mAnswers[30] = odbc;
    R().mAnswers[31] = 0;
    R().mActions[30] = [] {};
    bool seen = false;
    // The action runs before step 31 has given its answer, so it still sees the text left by step
    // 30. The 0 answered afterwards clears it, which the last check confirms.
    R().mActions[31] = [&] { seen = Std(R().GetODBCErrorText()) == "no such table"; };
    ASSERT_EQ(int(Call(AddSteps("O", {30, 31}))), 0);
    RunToRest();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(R().GetODBCErrorText().empty());
}

TEST_F(ScriptRun, WaitingStepStopsTheLoopUntilEnded) {
    const HBSerialKey<5> key = AddSteps("W", {6, 7});
    // The answer 3001 means that the step is not finished yet. The script stays on its step and
    // further ticks offer nothing until EndMultiStageStep reports the outcome; only then does step
    // 6 count as the last step and step 7 follow.
    R().mAnswers[6] = 3001;
    ASSERT_EQ(int(Call(key)), 0);
    R().OnIdle();
    EXPECT_TRUE(R().IsWaitingForStep());
    R().OnIdle();
    EXPECT_EQ(R().mOffered, (std::vector<short>{6}));
    DBError done = 0;
    R().EndMultiStageStep(done);
    EXPECT_FALSE(R().IsWaitingForStep());
    EXPECT_EQ(R().GetLastStepID(), 6);
    RunToRest();
    EXPECT_EQ(R().mOffered, (std::vector<short>{6, 7}));
}

TEST_F(ScriptRun, ConfirmationFollowsTheNoDialogFlag) {
    EXPECT_TRUE(R().GetConfirmation());
    const HBSerialKey<5> key = AddSteps("C", {6});
    QXScript script(mFile->GetScriptCatalog(), key);
    ScriptStepListIter steps = script.GetStepList();
    RefCountedObjPtr<DBCatalogItemList> list(steps.GetList());
    std::vector<bool> asked;
    // The flag belongs to the step being executed, so it is read from inside the dispatch. With no
    // step running the answer is true.
    R().mActions[6] = [&] { asked.push_back(R().GetConfirmation()); };
    for (bool noDialog : {false, true}) {
        ScriptStep step;
        step.SetStepID(6);
        step.SetFlag(ScriptStep::kNoDialog, noDialog);
        ASSERT_EQ(int(R().ExecuteScriptStep(*mWindow, step, list, U("B"))), 0);
        RunToRest();
    }
    EXPECT_EQ(asked, (std::vector<bool>{true, false}));
}

TEST_F(ScriptRun, ControlsActOnPausedScript) {
    struct Case {
        unsigned short control;
        std::vector<short> offered;  // after the called script ended and the clock passed the pause
        bool pausedAfter;
    } cases[] = {
        {0, {6, 20, 7}, false},  // the pause had its own end and resumes after it
        {1, {6, 20}, false},     // halted before the call
        {2, {6, 20}, false},     // the paused script is left
        {3, {6, 20, 7}, false},  // resumed
        {4, {6, 20}, true},      // paused until resumed
    };
    const HBSerialKey<5> paused = AddSteps("Paused", {6, 7});
    const HBSerialKey<5> called = AddSteps("Called", {20});
    // The pause runs from 0 to 5000, so setting the clock to 6000 later takes it past its end.
    R().mActions[6] = [this] {
        R().SetPauseStart(R().mNow);
        R().PauseScript(false, 5);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        R().mOffered.clear();
        R().mNow = 0;
        ASSERT_EQ(int(Call(paused)), 0);
        R().OnIdle();
        ASSERT_TRUE(R().IsPaused());
        // A call from outside any script, as a button's.
        ScriptStep button;
        button.SetStepID(1);
        ASSERT_EQ(int(Call(called, c.control)), 0);
        R().OnIdle();
        R().mNow = 6000;
        RunToRest();
        // If the first script is still paused, the RunToRest before this line gave no tick. This
        // one lets the runtime notice that the pause is over. With control 4 the pause has lost
        // its end, so 6000 changes nothing and step 7 does not run.
        R().OnIdle();
        RunToRest();
        EXPECT_EQ(R().mOffered, c.offered);
        EXPECT_EQ(R().IsPaused(), c.pausedAfter);
        // Control 4 leaves the paused script on the stack. It is removed so that the next case
        // starts with an empty one.
        R().HaltScript();
        EXPECT_EQ(R().GetStackSize(), 0u);
    }
}

TEST_F(ScriptRun, ButtonPerformingAScriptOverAPausedOne) {
    struct Case {
        uint16_t option;
        bool pausedAfterTimedPause;  // a timed pause became a pause until resumed
    } cases[] = {{0, true}, {4, true}, {3, false}};
    const HBSerialKey<5> paused = AddSteps("Paused", {6, 7});
    const HBSerialKey<5> called = AddSteps("Called", {20});
    QXScript owner(mFile->GetScriptCatalog(), called);
    ScriptStepListIter steps = owner.GetStepList();
    RefCountedObjPtr<DBCatalogItemList> list(steps.GetList());
    R().mActions[6] = [this] {
        R().SetPauseStart(R().mNow);
        R().PauseScript(false, 5);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        R().mOffered.clear();
        R().mNow = 0;
        ASSERT_EQ(int(Call(paused)), 0);
        R().OnIdle();
        ASSERT_TRUE(R().IsPaused());
        ScriptStep button;
        button.SetStepID(1);
        button.SetScriptKey(called);
        button.SetOption(c.option);
        // The shell logs step 1 and declines it, then the runtime stacks the called script, so 1
        // comes before 20 in the list.
        ASSERT_EQ(int(R().ExecuteScriptStep(*mWindow, button, list, U("Go"))), 0);
        RunToRest();
        // The called script ran at once; with control 3 the paused one went on after it.
        const std::vector<short> first = c.option == 3 ? std::vector<short>{6, 1, 20, 7} : std::vector<short>{6, 1, 20};
        // The clock still stands at 0. With option 3 step 7 has already run, so the paused script
        // was resumed and did not wait for 5000.
        EXPECT_EQ(R().mOffered, first);
        R().mNow = 6000;
        // Past 5000 a timed pause would end at this tick. Still being paused after it shows that
        // the pause no longer has an end.
        R().OnIdle();
        RunToRest();
        EXPECT_EQ(R().IsPaused(), c.pausedAfterTimedPause);
        // Resumes the script for options 0 and 4. With option 3 the stack is already empty and
        // this changes nothing, so the three cases end with the same list of steps.
        R().Run();
        RunToRest();
        EXPECT_EQ(R().mOffered, (std::vector<short>{6, 1, 20, 7}));
        EXPECT_EQ(R().GetStackSize(), 0u);
    }
    // A script that is gone answers 104 and queues nothing.
    ScriptStep missing;
    missing.SetStepID(1);
    missing.SetScriptKey(HBSerialKey<5>(999));
    mSession->mErrors.clear();
    // The step itself is accepted, hence the 0. The key is looked up when the step runs, and the
    // 104 reaches the session's error list and not the caller.
    ASSERT_EQ(int(R().ExecuteScriptStep(*mWindow, missing, list, U("Go"))), 0);
    RunToRest();
    EXPECT_EQ(mSession->mErrors, (std::vector<int>{104}));
    EXPECT_EQ(R().GetStackSize(), 0u);
}

TEST_F(ScriptRun, FailedCallsReturnTheParameterAndQueueNothing) {
    const HBSerialKey<5> key = AddSteps("K", {6});
    EXPECT_EQ(int(Call(HBSerialKey<5>(999), 0, DBData::GrabTempBuffer())), 104);
    EXPECT_EQ(R().GetStackSize(), 0u);
    EXPECT_EQ(DBData::CountCachedTempBuffers(), 1u);
    // This grab takes the buffer that the failed call gave back. The pool is therefore empty while
    // the frame holds it and has one again once the script has ended.
    ASSERT_EQ(int(Call(key, 0, DBData::GrabTempBuffer())), 0);
    EXPECT_EQ(DBData::CountCachedTempBuffers(), 0u);
    RunToRest();
    EXPECT_EQ(DBData::CountCachedTempBuffers(), 1u);
}

TEST_F(ScriptRun, SelfRecursionStopsAtTheFrameLimit) {
    HBSerialKey<5> key{std::in_place, 0};
    key = AddSteps("Self", {6});
    std::vector<int> answers;
    // The outer call makes the first frame, and kMaxFrames - 1 nested calls fill the stack. The
    // next one is refused with 2, queues nothing and returns its parameter, after which the frames
    // run out one by one. That makes kMaxFrames answers, the last of them the refusal.
    R().mActions[6] = [&] { answers.push_back(int(Call(key, 0, DBData::GrabTempBuffer()))); };
    ASSERT_EQ(int(Call(key)), 0);
    // The depth needs more ticks than the usual limit of 100 may give.
    RunToRest(5000);
    ASSERT_EQ(answers.size(), EngineScriptRuntime::kMaxFrames);
    EXPECT_EQ(answers.back(), 2);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), 0), long(EngineScriptRuntime::kMaxFrames - 1));
    EXPECT_EQ(R().GetStackSize(), 0u);
    // The nested calls held one buffer each. The pool keeps no more than kMaxPooledValues of those
    // that come back.
    EXPECT_EQ(DBData::CountCachedTempBuffers(), std::min<unsigned>(DBData::kMaxPooledValues, 1000));
}

TEST_F(ScriptRun, WindowClosedBeforeItsQueuedFrameStarts) {
    TestWindow* second = OpenWindow(*mFile);
    ASSERT_NE(second, nullptr);
    const HBSerialKey<5> key = AddSteps("Q", {6});
    const HBSerialKey<5> other = AddSteps("O", {7, 8});
    QXWindowModel* seen = nullptr;
    // The new frame is queued above its caller and would run in the second window, which closes
    // before the frame starts. The frame is kept and moved to another window of the file. It also
    // runs before the caller goes on, which gives 7, 6, 8.
    R().mActions[7] = [&] {
        ASSERT_EQ(int(R().CallScript(*second, key, nullptr, 0, false, nullptr, nullptr)), 0);
        mSession->CloseWindow(*second, false);
    };
    R().mActions[6] = [&] { seen = R().GetWindow(false); };
    ASSERT_EQ(int(Call(other)), 0);
    RunToRest();
    EXPECT_EQ(R().mOffered, (std::vector<short>{7, 6, 8}));
    EXPECT_EQ(seen, mWindow);  // the file's default window, not the closed one
}

TEST_F(ScriptRun, MainThreadSuspendsWhileStepsRun) {
    const HBSerialKey<5> key = AddSteps("Long", std::vector<short>(10000, kPlainStep));
    ASSERT_EQ(int(Call(key)), 0);
    std::atomic<bool> stop{false};
    // This thread calls just SuspendScript and IsRunning, while the steps and mOffered stay with
    // the test's own thread and need no lock. A suspend can land at any moment, and exactly 10000
    // offered steps show that none was lost or run twice.
    std::thread main([&] {
        while (!stop.load()) {
            R().SuspendScript();
            (void)R().IsRunning();
            std::this_thread::yield();
        }
    });
    // Suspends can cut slices down to very few steps, so the limit is far above the number of
    // steps.
    RunToRest(1000000);
    stop = true;
    main.join();
    EXPECT_EQ(R().mOffered.size(), 10000u);
}

TEST_F(ScriptRun, FramesLeftAtTheEndGoWithTheSession) {
    const HBSerialKey<5> key = AddSteps("Left", {6, 7});
    // A negative length pauses without an end, so no later tick can empty the stack before the
    // test is over.
    R().mActions[6] = [this] { R().PauseScript(false, -1); };
    auto* state = new TriggerState(*mWindow, 1, 0x4);
    // The state goes over to the runtime together with the parameter. This frame and the plain one
    // are left on the stack on purpose, and the session must release the frames and what they hold
    // when the fixture takes it down.
    ASSERT_EQ(int(R().CallScript(*mWindow, key, DBData::GrabTempBuffer(), 0, false, state, nullptr)), 0);
    ASSERT_EQ(int(Call(key)), 0);
    R().OnIdle();
    EXPECT_TRUE(R().IsPaused());
    EXPECT_EQ(R().GetStackSize(), 2u);
}

// A held-back action that records whether it was performed.
class RecordingAction : public TriggerAction {
public:
    // The count is kept in the test and reached by reference, because the trigger state owns the
    // action and may be gone by the time the test looks. The int must outlive the action.
    explicit RecordingAction(int& performed) : mPerformed(performed) {}
    DBError PerformAction(QXWindowModel&) override { return ++mPerformed, 0; }
    DBError PerformAction(QXFileUser*) override { return ++mPerformed, 0; }
    int& mPerformed;
};

TEST_F(ScriptRun, TriggerScriptsResultDecidesItsHeldBackAction) {
    struct Case {
        int ending;  // 0 the script runs out, 1 it exits performing, 2 it exits cancelling
        int performed;
        int lastError;
    } cases[] = {{0, 1, 0}, {1, 1, 0}, {2, 0, 20}};
    const HBSerialKey<5> key = AddSteps("T", {6, 7});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ending);
        int performed = 0;
        R().mOffered.clear();
        // An exit ends the script within step 6, so one step is offered instead of two. Its second
        // argument decides: true lets the action go ahead, false drops it and leaves 20 as the
        // last error.
        R().mActions[6] = [&] {
            if (c.ending) R().ExitStackFrame(false, c.ending == 1);
        };
        auto* state = new TriggerState(*mWindow, 1, 0x4);
        state->mAction = std::make_unique<RecordingAction>(performed);
        ASSERT_EQ(int(R().CallScript(*mWindow, key, nullptr, 0, false, state, nullptr)), 0);
        EXPECT_TRUE(R().IsTriggerOnStack());
        RunToRest();
        // RunToRest can stop as soon as the script has ended, before the held-back action had its
        // turn.
        R().OnIdle();  // the ended trigger's action
        EXPECT_EQ(performed, c.performed);
        EXPECT_EQ(int(R().GetLastErrorValue()), c.lastError);
        EXPECT_EQ(R().mOffered.size(), c.ending ? 1u : 2u);
        EXPECT_EQ(R().GetTriggerStateChain(), nullptr);
        EXPECT_FALSE(R().IsTriggerOnStack());
    }
}

TEST_F(ScriptRun, ClosingAFileLeavesTheFramesBetweenItsOwn) {
    Make("b.qx7");
    QXFileUser* other = Open("b.qx7");
    ASSERT_NE(other, nullptr);
    TestWindow* otherWindow = OpenWindow(*other);
    ASSERT_NE(otherWindow, nullptr);
    const HBSerialKey<5> outer = AddSteps("Outer", {6, 7});
    const HBSerialKey<5> inner = AddSteps("Inner", {30, 31});
    QXScript made(other->GetScriptCatalog(), KNull);
    ASSERT_EQ(int(made.Create(nullptr)), 0);
    made.GetStepListObject().SetLoaded();
    ASSERT_TRUE(made.GetStepListObject().Reserve(2));
    made.GetStepListObject().GetStepPtr(0)->SetStepID(20);
    made.GetStepListObject().GetStepPtr(1)->SetStepID(21);
    ASSERT_EQ(int(made.Commit(true, nullptr)), 0);
    HBSerialKey<5> middle{std::in_place, 0};
    middle = made.GetKey();
    R().mActions[6] = [&] { EXPECT_EQ(int(R().CallScript(*otherWindow, middle, nullptr, 0, false, nullptr, nullptr)), 0); };
    R().mActions[20] = [&] { EXPECT_EQ(int(Call(inner)), 0); };
    // Without this suspend the slice would run on through the scripts, as the clock stands still.
    // It leaves the three frames on the stack: outer and inner from the first file, with the
    // second file's script between them.
    R().mActions[30] = [&] { R().SuspendScript(); };
    ASSERT_EQ(int(Call(outer)), 0);
    R().OnIdle();
    ASSERT_EQ(R().GetStackSize(), 3u);
    EXPECT_TRUE(R().IsFileInRuntimeStack(*other));
    RefCountedObjPtr<DBFileUser> handle(mFile);
    // The frames of the closed file go, and the one between them goes too, although its own file
    // stays open. Steps 7, 21 and 31 are therefore not offered, and the second file is no longer
    // found on the stack.
    EXPECT_EQ(int(mSession->CloseFileUser(handle)), 0);
    RunToRest();
    EXPECT_EQ(R().mOffered, (std::vector<short>{6, 20, 30}));
    EXPECT_EQ(R().GetStackSize(), 0u);
    EXPECT_FALSE(R().IsRunning());
    EXPECT_FALSE(R().IsFileInRuntimeStack(*other));
}

TEST_F(ScriptRun, OpeningAndClosingScriptsRunTheirStepsOnTheStack) {
    struct Case {
        bool cancelClose;  // the closing script exits with a false result
    } cases[] = {{false}, {true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cancelClose);
        const char* name = c.cancelClose ? "kept.qx7" : "closed.qx7";
        Make(name, FileSpec::Scripts(true, true));
        QXFileUser* file = Open(name);
        ASSERT_NE(file, nullptr);
        // Set after the file is open but before its first window, because opening that window is
        // what queues the opening script.
        file->GetDocumentPrefs().mOpenScript = AddSteps("Opening", {40, 41}, file);
        file->GetDocumentPrefs().mCloseScript = AddSteps("Closing", {50, 51}, file);
        R().mOffered.clear();
        // Exiting with a false result cancels the close. Otherwise the closing script runs on to
        // step 51 and the close is carried out. The entry is replaced on each pass, so it refers
        // to the case at hand.
        R().mActions[50] = [&] {
            if (c.cancelClose) R().ExitStackFrame(false, false);
        };
        TestWindow* window = OpenWindow(*file);
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(R().GetStackSize(), 1u) << "the opening script is queued on the stack";
        EXPECT_TRUE(R().IsTriggerOnStack());
        RunToRest();
        EXPECT_EQ(R().mOffered, (std::vector<short>{40, 41}));
        EXPECT_FALSE(R().IsTriggerOnStack());

        // The close is held back while the closing script runs, then carried out or not.
        EXPECT_EQ(int(window->CloseWindow()), QXSession::kHeldForTrigger);
        ASSERT_EQ(R().GetStackSize(), 1u);
        EXPECT_TRUE(R().HasPendingTriggerFrames());
        EXPECT_NE(R().BottomQueuedTriggerState(), nullptr);
        RunToRest();
        R().OnIdle();  // the ended trigger's held-back close
        EXPECT_EQ(R().GetStackSize(), 0u);
        EXPECT_EQ(R().GetTriggerStateChain(), nullptr);
        if (c.cancelClose) {
            EXPECT_EQ(R().mOffered, (std::vector<short>{40, 41, 50}));
            EXPECT_EQ(int(R().GetLastErrorValue()), 20);
            EXPECT_TRUE(IsOpen(file));
            EXPECT_EQ(mSession->FindWindowByID(long(window->GetWindowID())), window);
            EXPECT_EQ(window->GetTriggerMask() & 0x1000u, 0u) << "the trigger no longer masks its window";
            RefCountedObjPtr<DBFileUser> handle(file);
            // Its closing script ran: the file now closes at once.
            EXPECT_EQ(int(mSession->CloseFileUser(handle)), 0);
        } else {
            EXPECT_EQ(R().mOffered, (std::vector<short>{40, 41, 50, 51}));
        }
        EXPECT_FALSE(IsOpen(file));
        EXPECT_EQ(R().GetStackSize(), 0u);
    }
}

TEST_F(ScriptRun, PerformedScriptsGetTheirParameterAndGiveBackTheirResult) {
    // The called script reads its parameter, then exits with a result.
    const HBSerialKey<5> callee = AddCalcSteps("Callee", {6, 7}, {{1, "\"r\" & 6 * 7"}});
    // Step 1 works out 6 * 7 and passes "42" to the callee. The caller's step 8 runs after the
    // callee has ended and reads the result it left.
    const HBSerialKey<5> caller = AddCalcSteps("Caller", {1, 8}, {{0, "6 * 7"}}, {{0, callee}});
    std::string parameterSeen, resultSeen;
    R().mActions[6] = [&] { parameterSeen = TextOf(R().GetScriptParameter()); };
    R().mActions[7] = [&] { R().ExitScript(false, true); };
    R().mActions[8] = [&] { resultSeen = TextOf(R().GetScriptResult()); };
    ASSERT_EQ(int(Call(caller)), 0);
    RunToRest();
    EXPECT_EQ(R().mOffered, (std::vector<short>{1, 6, 7, 8}));
    EXPECT_EQ(parameterSeen, "42");
    EXPECT_EQ(resultSeen, "r42");
    EXPECT_EQ(R().GetStackSize(), 0u);
    EXPECT_EQ(DBData::CountCachedTempBuffers(), 1u) << "the parameter went back to the pool";
}

TEST_F(ScriptRun, ATriggerScriptsExitResultDecidesItsAction) {
    struct Case {
        const char* result;
        int performed;
        int lastError;
    } cases[] = {{"1", 1, 0}, {"0", 0, 20}, {"2 > 1", 1, 0}, {"2 < 1", 0, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // Each case adds another script with the same name. Scripts are called by key, so the
        // repeated name does not matter.
        const HBSerialKey<5> key = AddCalcSteps("T", {6, 9}, {{0, c.result}});
        R().mOffered.clear();
        // The exit takes its result from the step's own formula and reads it as true or false: "2
        // > 1" performs the action like "1", and "2 < 1" cancels it like "0". Step 9 is not
        // reached in either case.
        R().mActions[6] = [&] { R().ExitScript(false, true); };
        int performed = 0;
        auto* state = new TriggerState(*mWindow, 1, 0x4);
        state->mAction = std::make_unique<RecordingAction>(performed);
        ASSERT_EQ(int(R().CallScript(*mWindow, key, nullptr, 0, false, state, nullptr)), 0);
        RunToRest();
        R().OnIdle();
        EXPECT_EQ(R().mOffered, (std::vector<short>{6}));
        EXPECT_EQ(performed, c.performed);
        EXPECT_EQ(int(R().GetLastErrorValue()), c.lastError);
        EXPECT_EQ(R().GetStackSize(), 0u);
    }
}

TEST_F(ScriptRun, ExitAfterLastContinuesAfterTheStoredTarget) {
    struct Case {
        const char* name;
        int storedBytes;  // 0 none, 4 a whole target, 2 a cut one
        int32_t target;
        std::vector<short> offered;
    } cases[] = {
        {"after the loop", 4, 2, {6, 9}},
        {"no loop encloses it", 4, -1, {6}},
        {"nothing stored", 0, 0, {6, 7, 8, 9}},
        {"a cut value", 2, 2, {6, 7, 8, 9}},
        {"beyond any script", 4, 1000000, {6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXScript script(mFile->GetScriptCatalog(), KNull);
        ASSERT_EQ(int(script.Create(nullptr)), 0);
        ScriptStepList& list = script.GetStepListObject();
        list.SetLoaded();
        ASSERT_TRUE(list.Reserve(4));
        const short ids[] = {6, 7, 8, 9};
        for (short i = 0; i < 4; ++i) list.GetStepPtr(i)->SetStepID(ids[i]);
        ScriptStep& step = *list.GetStepPtr(0);
        step.SetFlag(EngineScriptRuntime::kExitAfterLast, true);
        step.SetTextData(list, U("x"), 0);  // gives the step its key
        if (c.storedBytes) {
            HBKey<HBAbstractKey::kMaxLength> key;
            // The target lies in the script's own data, under the step's key followed by 0. The
            // step must have its key before this line, and the value has to be put before the
            // commit that stores the script.
            ASSERT_TRUE(key.Concat(step.GetParamKey(), HBInt16Key(0), KUnique));
            // Made unsigned first, so that the shifts are well defined for -1 as well. The bytes
            // go highest first: 2 is stored as 0, 0, 0, 2 and -1 as four times 255. The cut case
            // stores just the first two.
            const uint32_t v = uint32_t(c.target);
            const unsigned char bytes[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
            ASSERT_TRUE(list.GetDataPos().Put(key, bytes, uint32_t(c.storedBytes)));
        }
        ASSERT_EQ(int(script.Commit(true, nullptr)), 0);
        HBSerialKey<5> made{std::in_place, 0};
        made = script.GetKey();
        R().mOffered.clear();
        R().mActions[6] = [&] { R().ProcessExitLoop(); };
        ASSERT_EQ(int(Call(made)), 0);
        RunToRest();
        EXPECT_EQ(R().mOffered, c.offered);
        EXPECT_EQ(R().GetStackSize(), 0u);
    }
}

}  // namespace
}  // namespace Quarn::UserModelTest
