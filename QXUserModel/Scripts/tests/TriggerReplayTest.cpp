// Trigger scripts on the engine's runtime: when they may run, a step whose trigger took
// over its work run again after the trigger script, actions held back by two trigger
// scripts, and triggers resolved through the script's file.

#include <functional>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "QXUserModel/Scripts/tests/StepScriptFixture.h"

namespace Quarn::UserModelTest {
namespace {

// Runs stored scripts of numbered steps and checks the order in which the shell's steps reached
// the runtime (mIds), the trigger masks and the work held back. S builds a step, Store writes a
// script, Call queues it and RunToRest ticks the runtime until nothing runs or waits to start.
// Functions in mActions play the shell's part, and some of them queue trigger scripts with a
// TriggerState that carries an event number and mask flags. The exit step is carried out by the
// runtime itself, so it does not appear in mIds.
constexpr short kExitScript = 103;
// One bit serves both as the flag of the commit trigger's state and as the bit tested in the
// window's mask. The two must match: the step's second run gets through only because it finds this
// bit set.
constexpr uint32_t kCommitFlag = 0x10;

// The text becomes the step's calculation 0, which is the result for an exit step: S(103, "1")
// exits with 1. An empty text stores no calculation.
ControlStepDef S(short id, std::string calc = {}) {
    ControlStepDef step;
    step.id = id;
    step.calc = std::move(calc);
    return step;
}

// Both overloads raise the same counter, so a count shows that the action ran but not whether it
// was given a window or a file. The counter is held by reference and must outlive the action.
class CountingAction : public TriggerAction {
public:
    explicit CountingAction(int& count) : mCount(count) {}
    DBError PerformAction(QXWindowModel&) override { return ++mCount, 0; }
    DBError PerformAction(QXFileUser*) override { return ++mCount, 0; }
    int& mCount;
};

class TriggerReplay : public StepScripts {
protected:
    // Step 6 commits in the window given: unless the commit trigger masks the window, its
    // trigger script is queued, the work is held back (and, when asked, a commit action
    // captured as data entry would) and the step answers 3000.
    void CommitStepFiresTrigger(QXWindowModel*& window, const HBSerialKey<5>& trigger, int* captured) {
        // The window pointer is captured by reference, so the caller's variable must live as long
        // as the step can run; the trigger key is copied.
        R().mActions[6] = [this, &window, trigger, captured] {
            // Counted before the mask is looked at, so a masked run counts too: a step held back
            // once and then replayed gives 2.
            ++mCommitRuns;
            if (window->GetTriggerMask() & kCommitFlag) return DBError(0);
            auto* state = new TriggerState(*window, 104, int(kCommitFlag));
            EXPECT_EQ(int(R().CallScript(*window, trigger, nullptr, 0, false, state, nullptr)), 0);
            // Must follow the CallScript above, since the action is attached to a trigger state
            // already queued.
            if (captured) R().CaptureTriggerAction(new CountingAction(*captured), nullptr, true);
            return DBError(EngineScriptRuntime::kTriggerCaptured);
        };
    }
    int mCommitRuns = 0;
};

// In the first case step 6 queues the trigger and is held back, step 8 runs, then step 6 runs
// again, finds its flag in the mask and answers 0, and step 7 follows: 6, 8, 6, 7. A false exit
// result cancels the replay, and step 7 then reads error 20.
TEST_F(TriggerReplay, AStepWhoseTriggerTookItsWorkRunsOnceMore) {
    struct Case {
        const char* name;
        std::vector<ControlStepDef> trigger;
        bool captureAction;
        std::vector<short> ids;
        int commitRuns;
        int lastErrorAtNextStep;
    } cases[] = {
        {"the trigger script runs out", {S(8)}, false, {6, 8, 6, 7}, 2, 0},
        {"it exits with a true result", {S(kExitScript, "1")}, false, {6, 6, 7}, 2, 0},
        {"it exits with a false result", {S(kExitScript, "0")}, false, {6, 7}, 1, 20},
        {"an action captured further down", {S(8)}, true, {6, 8, 6, 7}, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One runtime serves all the cases, so the record and the run count are reset for each.
        R().mIds.clear();
        mCommitRuns = 0;
        int performed = 0;
        QXWindowModel* window = mWindow;
        CommitStepFiresTrigger(window, Store("Trigger", c.trigger), c.captureAction ? &performed : nullptr);
        // Stays -1 if step 7 is never reached, which keeps that apart from a real error value of
        // 0.
        int lastError = -1;
        R().mActions[7] = [&] {
            lastError = int(R().GetLastErrorValue());
            return DBError(0);
        };
        ASSERT_EQ(int(Call(Store("Main", {S(6), S(7)}))), 0);
        RunToRest();
        // RunToRest stops as soon as no script runs or waits, but an ended trigger's state may
        // still be left; one more tick lets the runtime deal with it before the checks.
        R().OnIdle();
        EXPECT_EQ(R().mIds, c.ids);
        EXPECT_EQ(mCommitRuns, c.commitRuns);
        EXPECT_EQ(lastError, c.lastErrorAtNextStep);
        EXPECT_EQ(performed, 0) << "the step ran again instead of the captured action";
        EXPECT_EQ(mWindow->GetTriggerMask() & kCommitFlag, 0u);
        EXPECT_EQ(R().GetTriggerStateChain(), nullptr);
        EXPECT_EQ(R().GetStackSize(), 0u);
    }
}

TEST_F(TriggerReplay, ATriggerFiredByTheReplayKeepsTheFirstTriggersMask) {
    QXWindowModel* window = mWindow;
    const HBSerialKey<5> later = Store("Later", {S(8)});
    CommitStepFiresTrigger(window, Store("Trigger", {S(9)}), nullptr);
    // Copied out before the map entry is replaced, because the new action below still calls it for
    // the first run.
    const auto commit = R().mActions[6];
    R().mActions[6] = [&, commit] {
        // The second run commits and loads another record, whose trigger runs next.
        if (mCommitRuns == 1) {
            // Skips the mask check and counts by hand: the first run leaves the count at 1, this
            // one makes it 2, so a third run would go to the copied action instead of queuing the
            // later script again.
            ++mCommitRuns;
            EXPECT_EQ(int(R().CallScript(*mWindow, later, nullptr, 0, false, new TriggerState(*mWindow, 103, 0x400),
                                         nullptr)),
                      0);
            return DBError(0);
        }
        return commit();
    };
    uint32_t maskInLater = 0;
    // The comma operator stores the mask first and then returns 0 as the step's answer.
    R().mActions[8] = [&] { return maskInLater = mWindow->GetTriggerMask(), DBError(0); };
    ASSERT_EQ(int(Call(Store("Main", {S(6), S(7)}))), 0);
    RunToRest();
    R().OnIdle();
    EXPECT_EQ(R().mIds, (std::vector<short>{6, 9, 6, 8, 7}));
    // 0x410 is the commit trigger's 0x10 together with the later trigger's 0x400; comparing with
    // the whole value demands both bits, where a plain non-zero test would accept either.
    EXPECT_EQ(maskInLater & 0x410u, 0x410u) << "the commit trigger cannot fire while the later one runs";
    EXPECT_EQ(mWindow->GetTriggerMask() & 0x410u, 0u);
}

TEST_F(TriggerReplay, AStepWhoseWindowClosedHandsTheActionToTheFile) {
    QXWindowModel* second = OpenWindow(*mFile);
    ASSERT_NE(second, nullptr);
    int performed = 0;
    CommitStepFiresTrigger(second, Store("Trigger", {S(9)}), &performed);
    R().mActions[9] = [&] {
        // The trigger script closes the window its own step runs in. Step 6 must not run after
        // this, as its action would read the closed window through the captured pointer.
        mSession->CloseWindow(*second, false);
        return DBError(0);
    };
    QXWindowModel* seen = nullptr;
    R().mActions[7] = [&] {
        seen = R().GetWindow(false);
        return DBError(0);
    };
    ASSERT_EQ(int(R().CallScript(*second, Store("Main", {S(6), S(7)}), nullptr, 0, false, nullptr, nullptr)), 0);
    RunToRest();
    R().OnIdle();
    // A single 6 shows that the step was not replayed. The captured action ran in its place, and
    // the main script went on in the remaining window.
    EXPECT_EQ(R().mIds, (std::vector<short>{6, 9, 7}));
    EXPECT_EQ(performed, 1);
    EXPECT_EQ(seen, mWindow);
    EXPECT_EQ(R().GetStackSize(), 0u);
}

TEST_F(TriggerReplay, TwoTriggerScriptsRunBeforeTheirAction) {
    int performed = 0;
    std::vector<int> performedAt;
    // Notes how often the held-back action had run when this trigger script was reached; 0 in both
    // scripts means it waited for the two of them.
    R().mActions[20] = [&] { return performedAt.push_back(performed), DBError(0); };
    R().mActions[21] = [&] { return performedAt.push_back(performed), DBError(0); };
    const HBSerialKey<5> first = Store("First", {S(20)});
    const HBSerialKey<5> second = Store("Second", {S(21)});
    // A user action outside scripts queues both, then holds its work back.
    ASSERT_TRUE(R().AllowTriggers(mFile, true));
    ASSERT_EQ(int(Call(first, new TriggerState(*mWindow, 104, 0x10))), 0);
    ASSERT_EQ(int(Call(second, new TriggerState(*mWindow, 103, 0x400))), 0);
    // The script queued first runs first, so the bottom state belongs to the last one to run. An
    // action held there waits for both scripts.
    TriggerState* lower = R().BottomQueuedTriggerState();
    ASSERT_NE(lower, nullptr);
    EXPECT_EQ(lower->mEvent, 103) << "the one queued last went below";
    R().CaptureTriggerAction(new CountingAction(performed), nullptr, true);
    EXPECT_NE(lower->mAction, nullptr);
    RunToRest();
    R().OnIdle();
    EXPECT_EQ(R().mIds, (std::vector<short>{20, 21}));
    EXPECT_EQ(performedAt, (std::vector<int>{0, 0}));
    EXPECT_EQ(performed, 1);
    EXPECT_EQ(mWindow->GetTriggerMask() & 0x410u, 0u);
}

// Marks its run in the runtime's record of steps and, when given a script, starts it as
// a held-back action may (a trigger of the work it does, or a script of its own).
class MarkingAction : public TriggerAction {
public:
    MarkingAction(ControlRuntime& runtime, QXWindowModel& window, short mark, const HBSerialKey<5>* starts,
                  bool asTrigger)
        : mRuntime(runtime), mWindow(window), mMark(mark), mStarts(starts), mAsTrigger(asTrigger) {}
    DBError PerformAction(QXWindowModel&) override { return Run(); }
    DBError PerformAction(QXFileUser*) override { return Run(); }
    // The mark goes into the same list as the step ids, so one comparison covers the order of
    // steps and actions. It is pushed before the script is started, so it precedes that script's
    // steps.
    DBError Run() {
        mRuntime.mIds.push_back(mMark);
        if (!mStarts) return 0;
        // With a state the script runs as a trigger with flag 0x8; with null it is an ordinary
        // script call.
        TriggerState* state = mAsTrigger ? new TriggerState(mWindow, 1, 0x8) : nullptr;
        return mRuntime.CallScript(mWindow, *mStarts, nullptr, 0, false, state, nullptr);
    }
    ControlRuntime& mRuntime;
    QXWindowModel& mWindow;
    short mMark;
    const HBSerialKey<5>* mStarts;
    bool mAsTrigger;
};

// Two ended trigger states wait in one chain; the first one's action starts a stored
// script above the current frame: the second waits until that script has ended, and only
// then does the script below go on.
TEST_F(TriggerReplay, TheRestOfAnEndedChainWaitsForAScriptItsActionStarted) {
    // Negative marks cannot be mistaken for steps, as the scripts stored here use positive ids
    // only.
    const short kFirst = -1, kSecond = -2;
    const HBSerialKey<5> started = Store("Started", {S(22)});
    const HBSerialKey<5> trigger = Store("Trigger", {S(20)});
    const HBSerialKey<5> main = Store("Main", {S(6), S(7)});
    struct Case {
        const char* name;
        bool starts, asTrigger;
        std::vector<short> ids;
    } cases[] = {
        {"a trigger script", true, true, {20, kFirst, 22, kSecond, 6, 7}},
        {"a script of its own", true, false, {20, kFirst, 22, kSecond, 6, 7}},
        {"no script", false, false, {20, kFirst, kSecond, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        R().mIds.clear();
        // A script waits beneath a trigger script that a user action queued.
        ASSERT_EQ(int(Call(main)), 0);
        ASSERT_EQ(int(Call(trigger, new TriggerState(*mWindow, 104, 0x10))), 0);
        // Nothing has run yet: Main is frame 0 and the trigger script is frame 1, the one fetched
        // below to take the second state.
        ASSERT_EQ(R().GetStackSize(), 2u);
        R().CaptureTriggerAction(new MarkingAction(R(), *mWindow, kFirst, c.starts ? &started : nullptr, c.asTrigger),
                                 nullptr, true);
        // No script belongs to this state, so its action and mPerform are set by hand to make it
        // ready to perform. Its flags are 0, so it adds nothing to the mask checked at the end.
        auto* second = new TriggerState(*mWindow, 103, 0);
        second->mAction = std::make_unique<MarkingAction>(R(), *mWindow, kSecond, nullptr, false);
        second->mPerform = true;
        auto* top = static_cast<ScriptStackElementScript*>(R().GetStackFrame(1));
        ASSERT_TRUE(top->IsScript());
        top->AddToTriggerStateChain(second);
        RunToRest();
        R().OnIdle();
        // With a script started, step 22 must come between the two marks. If the chain were worked
        // through in one go, -2 would come before 22.
        EXPECT_EQ(R().mIds, c.ids);
        EXPECT_EQ(R().GetTriggerStateChain(), nullptr);
        EXPECT_EQ(R().GetStackSize(), 0u);
        EXPECT_EQ(mWindow->GetTriggerMask() & 0x18u, 0u);
    }
}

// The keystroke trigger's state is found beneath a record-load trigger above it; the
// window's flags go from the window and from its states.
TEST_F(TriggerReplay, TriggerStatesFoundFromTheTopAndTheirFlagsCleared) {
    const HBSerialKey<5> keystroke = Store("Keystroke", {S(89)});
    const HBSerialKey<5> load = Store("Load", {S(89)});
    ASSERT_TRUE(R().AllowTriggers(mFile, true));
    ASSERT_EQ(int(Call(keystroke, new TriggerState(*mWindow, 102, 0x4))), 0);
    ASSERT_EQ(int(Call(load, new TriggerState(*mWindow, 103, 0x404))), 0);
    ASSERT_NE(R().FindTriggerState(false), nullptr);
    ASSERT_NE(R().FindTriggerState(true), nullptr);
    // Both states carry 0x4, so the event number is what tells which of them was found.
    EXPECT_EQ(R().FindTriggerState(true)->mEvent, 102);
    // Sets both bits directly so that the result is known: clearing 0x4 from 0x404 must leave
    // 0x400.
    mWindow->AddTriggerMask(0x404);
    R().ClearTriggerFlags(*mWindow, 0x4);
    EXPECT_EQ(mWindow->GetTriggerMask() & 0x4u, 0u);
    EXPECT_EQ(mWindow->GetTriggerMask() & 0x400u, 0x400u);
    EXPECT_EQ(R().FindTriggerState(true)->mFlags & 0x4, 0);
    // Lets the two queued scripts finish, so that none is left waiting when the test ends. Step 89
    // has no action and simply answers 0.
    RunToRest();
}

TEST_F(TriggerReplay, AVetoedCloseIsNotRetried) {
    struct Case {
        const char* result;
        int performed;
        bool closeStillAsked;
    } cases[] = {{"0", 0, false}, {"1", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        int performed = 0;
        // The host asked to close the file; the closing script decides.
        mFile->SetFlag(QXFileUser::kFileDisconnected, true);
        auto* state = new TriggerState(*mWindow, 202, 0x1000);
        // The action is put on the state before the call, so no CaptureTriggerAction is needed;
        // the script's exit result alone decides whether it is performed.
        state->mAction = std::make_unique<CountingAction>(performed);
        ASSERT_EQ(int(Call(Store("Closing", {S(kExitScript, c.result)}), state)), 0);
        RunToRest();
        R().OnIdle();
        EXPECT_EQ(performed, c.performed);
        // The counting action closes nothing, so after a true result the flag is still set. After
        // a false one the runtime must have cleared it, or the close would be asked for again.
        EXPECT_EQ(mFile->HasFlag(QXFileUser::kFileDisconnected), c.closeStillAsked);
        // The true case leaves the flag set; it is taken off so that the file does not stay marked
        // as disconnected.
        mFile->SetFlag(QXFileUser::kFileDisconnected, false);
    }
}

TEST_F(TriggerReplay, TriggersRunOutsideScriptsOnlyWhenTheShellAllows) {
    Make("b.qx7", FileSpec::Scripts(true, false));
    QXFileUser* file = Open("b.qx7");
    ASSERT_NE(file, nullptr);
    // The table comes from the window on a.qx7, as b.qx7 has no window yet. StoreSteps uses it
    // only for calculations, and this step has none.
    file->GetDocumentPrefs().mOpenScript = StoreSteps(*file, mWindow->GetTableOccurrence(), "Opening", {S(40)});
    bool allowedInStep = false;
    // Asked from inside a running step, where triggers are allowed even though the shell forbids
    // them outside scripts.
    R().mActions[6] = [&] { return allowedInStep = R().AllowTriggers(file, true), DBError(0); };
    R().SetTriggersWithoutScript(false);
    EXPECT_FALSE(R().AllowTriggers(file, true));
    ASSERT_EQ(int(Call(Store("Main", {S(6)}))), 0);
    EXPECT_FALSE(R().AllowTriggers(file, true)) << "queued, not yet running";
    RunToRest();
    EXPECT_TRUE(allowedInStep);
    // Outside scripts the opening script does not run.
    ASSERT_NE(OpenWindow(*file), nullptr);
    EXPECT_EQ(R().GetStackSize(), 0u);
    RunToRest();
    // Step 40 is absent, so the opening script was dropped rather than put off until later.
    EXPECT_EQ(R().mIds, (std::vector<short>{6}));
    // The trigger permission clear holds every trigger back.
    R().SetTriggersWithoutScript(true);
    EXPECT_TRUE(R().AllowTriggers(file, true));
    // This switch outranks the one above: triggers without a script are still allowed here, yet
    // the answer turns false.
    R().SetTriggersAllowed(false);
    EXPECT_FALSE(R().AllowTriggers(file, true));
    R().SetTriggersAllowed(true);
    // Allowed without a script, the opening script of a new window runs.
    Make("c.qx7", FileSpec::Scripts(true, false));
    QXFileUser* third = Open("c.qx7");
    ASSERT_NE(third, nullptr);
    third->GetDocumentPrefs().mOpenScript = StoreSteps(*third, mWindow->GetTableOccurrence(), "Opening", {S(41)});
    ASSERT_NE(OpenWindow(*third), nullptr);
    EXPECT_EQ(R().GetStackSize(), 1u);
    RunToRest();
    // The record was not cleared, so the 6 is from the earlier script and only 41 is new.
    EXPECT_EQ(R().mIds, (std::vector<short>{6, 41}));
}

TEST_F(TriggerReplay, TriggerScriptsResolvedThroughTheirFile) {
    // Never called: the script exists only to supply a stored formula, which the calls below
    // evaluate as the parameter.
    const HBSerialKey<5> source = Store("Source", {S(5, "6 * 7")});
    QXScript owner(mFile->GetScriptCatalog(), source);
    ScriptStepListIter steps = owner.GetStepList();
    ScriptStepList* list = steps.GetList();
    ASSERT_NE(list, nullptr);
    RefCountedObjPtr<DBCalcFormula> formula = list->GetStepPtr(0)->GetCalculation(*list, 0);
    ASSERT_NE(formula.Get(), nullptr);
    std::string parameter;
    R().mActions[30] = [&] { return parameter = TextOf(R().GetScriptParameter()), DBError(0); };
    const HBSerialKey<5> called = Store("Called", {S(30)});
    const HBSerialKey<5> noReference{std::in_place, 0};
    struct Case {
        const char* name;
        HBSerialKey<5> script;
        HBSerialKey<5> reference;
        int answer;
        std::string parameter;
    } cases[] = {
        {"the calling file", called, noReference, 0, "42"},
        {"a script that is gone", HBSerialKey<5>(999), noReference, 104, ""},
        {"a file reference naming nothing", called, HBSerialKey<5>(77), 100, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        parameter.clear();
        // Empties the pool so that the count at the end of the case covers this call alone.
        DBData::ClearCachedTempBuffers();
        const DBError answer = R().ResolveScriptFileAndCallScript(*mWindow, c.script, c.reference, formula.Get(),
                                                                   new TriggerState(*mWindow, 1, 0x8));
        EXPECT_EQ(int(answer), c.answer);
        RunToRest();
        R().OnIdle();  // the ended trigger's state
        EXPECT_EQ(parameter, c.parameter);
        EXPECT_EQ(R().GetStackSize(), 0u);
        // Holds for the failing calls too: a trigger whose script never ran must not leave its
        // flag on the window.
        EXPECT_EQ(mWindow->GetTriggerMask() & 0x8u, 0u);
        // The missing script also expects 1, so its parameter was made and given back although the
        // call answered 104. An unresolved file reference expects 0, as the call ends before a
        // parameter is made.
        EXPECT_EQ(DBData::CountCachedTempBuffers(), c.reference == noReference ? 1u : 0u)
            << "the parameter went back to the pool";
    }
}

}  // namespace
}  // namespace Quarn::UserModelTest
