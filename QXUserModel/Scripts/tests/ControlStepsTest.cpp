// The runtime's own steps in real scripts: conditions and their chains, loops, halt and
// exit with results, the two settings, hostile jump targets, and random well-nested
// scripts against an interpreter of their structure.

#include <random>
#include <variant>

#include "QXScript/Scripts/QXScriptCatalog.h"
#include "QXUserModel/Scripts/tests/StepScriptFixture.h"

namespace Quarn::UserModelTest {
namespace {

enum : short {
    kA = 5,  // shell steps, told apart by their position
    kPerform = 1,
    kIf = 68,
    kElse = 69,
    kEndIf = 70,
    kLoop = 71,
    kExitLoopIf = 72,
    kEndLoop = 73,
    kAllowAbort = 85,
    kErrorCapture = 86,
    kComment = 89,
    kHalt = 90,
    kExitScript = 103,
    kElseIf = 125,
};
// Flag bit that makes the allow abort and error capture steps switch their setting on; the same
// steps without it switch the setting off.
constexpr int32_t kOn = 0x20000;

// Builds a step the way scripts store it. For control steps option is a jump target, the position
// of another step counted from 0; calc is a condition, or the result of an exit script step. A
// negative id stands for a disabled step.
ControlStepDef S(short id, uint16_t option = 0, std::string calc = {}) {
    ControlStepDef step;
    step.id = id;
    step.option = option;
    step.calc = std::move(calc);
    return step;
}
// Two targets: next is where a false condition goes on, end is where the step goes when an earlier
// branch of the chain was already taken.
ControlStepDef ElseIf(uint16_t next, int32_t end, std::string calc) {
    ControlStepDef step = S(kElseIf, next, std::move(calc));
    step.exitTarget = end;
    return step;
}

// In the first case the if at 0 is false and jumps to the else at 2, whose branch runs 3, and 5
// follows the end if. In the second the if is true: 1 runs, the else at 2 is then reached from a
// taken branch and jumps to 4, and 5 follows. The nested case checks that the inner false if,
// which jumps to its end if at 4, does not make the outer else at 5 run its branch.
TEST_F(StepScripts, ConditionChainsRunTheirOneBranch) {
    struct Case {
        const char* name;
        std::vector<ControlStepDef> steps;
        std::vector<int> offered;  // positions of the shell steps run
    } cases[] = {
        {"if false, else", {S(kIf, 2, "0"), S(kA), S(kElse, 4), S(kA), S(kEndIf), S(kA)}, {3, 5}},
        {"if true, else", {S(kIf, 2, "1"), S(kA), S(kElse, 4), S(kA), S(kEndIf), S(kA)}, {1, 5}},
        {"if true with an empty branch", {S(kIf, 1, "1"), S(kElse, 3), S(kA), S(kEndIf), S(kA)}, {4}},
        {"only the second else if",
         {S(kIf, 2, "0"), S(kA), ElseIf(4, 8, "0"), S(kA), ElseIf(6, 8, "1"), S(kA), S(kElse, 8), S(kA), S(kEndIf),
          S(kA)},
         {5, 9}},
        {"an else if after a taken branch",
         {S(kIf, 2, "1"), S(kA), ElseIf(4, 4, "1"), S(kA), S(kEndIf), S(kA)},
         {1, 5}},
        {"a nested if ended inside the taken branch",
         {S(kIf, 5, "1"), S(kA), S(kIf, 4, "0"), S(kA), S(kEndIf), S(kElse, 7), S(kA), S(kEndIf), S(kA)},
         {1, 8}},
        {"comments and disabled steps keep the last step",
         {S(kIf, 3, "1"), S(kComment), S(short(-kA)), S(kElse, 5), S(kA), S(kEndIf), S(kA)},
         {6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one runtime, so positions left from the case before would spoil the
        // comparison.
        R().mOffered.clear();
        ASSERT_EQ(int(Call(Store(c.name, c.steps))), 0);
        RunToRest();
        EXPECT_EQ(R().mOffered, c.offered);
        EXPECT_EQ(R().GetStackSize(), 0u);
        EXPECT_EQ(int(R().GetLastErrorValue()), 0) << "control steps record nothing";
    }
}

TEST_F(StepScripts, LoopsRepeatUntilTheirExit) {
    // Exit loop if true on the first pass continues after the end loop.
    ASSERT_EQ(int(Call(Store("Exit", {S(kLoop), S(kA), S(kExitLoopIf, 4, "1"), S(kA), S(kEndLoop, 0), S(kA)}))), 0);
    RunToRest();
    EXPECT_EQ(R().mOffered, (std::vector<int>{1, 5}));
    // An exit whose condition stays false: end loop returns after the loop each time; the
    // loop yields every slice and stops when aborted.
    R().mOffered.clear();
    // Makes RunToRest come back after seven shell steps with the script still running. The end
    // loop's target is the loop at 1, so passes repeat 2 and 4: 0, 2, 4, 2, 4, 2, 4.
    R().mStopAfter = 7;
    ASSERT_EQ(int(Call(Store("Endless", {S(kA), S(kLoop), S(kA), S(kExitLoopIf, 5, "0"), S(kA), S(kEndLoop, 1)}))), 0);
    RunToRest();
    EXPECT_EQ(R().mOffered, (std::vector<int>{0, 2, 4, 2, 4, 2, 4}));
    EXPECT_TRUE(R().IsRunning());
    R().AbortScript();
    EXPECT_EQ(R().GetStackSize(), 0u);
    // An abort is recorded as error 1, while the control steps themselves leave the last error at
    // 0.
    EXPECT_EQ(int(R().GetLastErrorValue()), 1);
    // A loop of control steps alone ends each slice by the clock.
    R().mStopAfter = size_t(-1);
    // There are no shell steps here, so the count of offered steps cannot end a slice. Each OnIdle
    // must still return with the script running; a slice without a time limit would hang the test.
    ASSERT_EQ(int(Call(Store("Spin", {S(kLoop), S(kIf, 2, "0"), S(kEndIf), S(kEndLoop, 0)}))), 0);
    for (int tick = 0; tick < 3; ++tick) R().OnIdle();
    EXPECT_TRUE(R().IsRunning());
    R().AbortScript();
    EXPECT_FALSE(R().IsRunning());
}

// A loop solves its steps' calculations on every pass: a condition changed and committed
// while the script runs is the one the next pass solves, whichever way the change comes.
TEST_F(StepScripts, ALoopSolvesItsConditionAsLastCommitted) {
    for (const bool catalogOpen : {false, true}) {
        SCOPED_TRACE(catalogOpen ? "committed inside the catalog's edit" : "committed on its own");
        R().mOffered.clear();
        // Rests after two passes, with the exit condition still false. The script stands behind
        // its second shell step, so the next condition it solves is the one changed below.
        R().mStopAfter = 2;
        const HBSerialKey<5> key =
            Store(catalogOpen ? "Edited inside" : "Edited", {S(kLoop), S(kA), S(kExitLoopIf, 3, "0"), S(kEndLoop, 0), S(kA)});
        ASSERT_EQ(int(Call(key)), 0);
        RunToRest();
        ASSERT_EQ(R().mOffered, (std::vector<int>{1, 1}));
        {
            QXScriptCatalog& catalog = mFile->GetScriptCatalog();
            if (catalogOpen) {
                ASSERT_EQ(int(catalog.Open()), 0);
            }
            QXScript edited(catalog, key);
            // The scope closes the edited script and its step list before the run goes on. Step 2
            // is the exit loop if; its new condition "1" must be solved on the pass in progress,
            // which jumps past the end loop at 3 to the shell step at 4.
            ASSERT_EQ(int(edited.Open()), 0);
            ScriptStepListIter steps = edited.GetStepList();
            ASSERT_NE(steps.GetList(), nullptr);
            ASSERT_EQ(int(steps.GetList()->GetStepPtr(2)->SetCalculation(*steps.GetList(), mWindow->GetTableOccurrence(),
                                                                         Text(U("1")), kDBText, 0)),
                      0);
            ASSERT_EQ(int(edited.Commit(true, nullptr)), 0);
            if (catalogOpen) {
                // The script was committed inside the catalog's open edit, so the catalog's commit
                // has to come second to complete the change.
                ASSERT_EQ(int(catalog.Commit(true, nullptr)), 0);
            }
        }
        R().mStopAfter = 6;  // a condition kept from before would loop on
        RunToRest();
        EXPECT_EQ(R().mOffered, (std::vector<int>{1, 1, 4}));
        EXPECT_FALSE(R().IsRunning());
        // Reached with a running script only if the expectation above failed; the abort lets the
        // second variant start with an idle runtime.
        if (R().IsRunning()) R().AbortScript();
    }
    R().mStopAfter = size_t(-1);
}

// The positions come from different scripts: 0 is the callee's first step and 1 the caller's step
// after the perform. The callee's last step is cut off by its exit, and the caller's last step by
// an exit without a result.
TEST_F(StepScripts, HaltAndExitEndTheScripts) {
    const HBSerialKey<5> callee = Store("Callee", {S(kA), S(kExitScript, 0, "6 * 7"), S(kA)});
    ControlStepDef perform = S(kPerform);
    perform.performs = callee;
    std::string result;
    R().mActions[kA] = [&] {
        // With one script on the stack the callee has ended and the caller is running, so this
        // reads the result the callee handed back, 42 from "6 * 7".
        if (R().GetStackSize() == 1) result = TextOf(R().GetScriptResult());
        return DBError(0);
    };
    ASSERT_EQ(int(Call(Store("Caller", {perform, S(kA), S(kExitScript), S(kA)}))), 0);
    RunToRest();
    EXPECT_EQ(R().mOffered, (std::vector<int>{0, 1}));
    EXPECT_EQ(result, "42");
    EXPECT_EQ(R().GetStackSize(), 0u);

    // Halt ends the caller too.
    R().mOffered.clear();
    const HBSerialKey<5> halting = Store("Halting", {S(kA), S(kHalt), S(kA)});
    perform.performs = halting;
    ASSERT_EQ(int(Call(Store("Outer", {perform, S(kA)}))), 0);
    RunToRest();
    // Only the halting script's first step was offered. Had halt ended just its own script, the
    // outer one would have added its step at 1.
    EXPECT_EQ(R().mOffered, (std::vector<int>{0}));
    EXPECT_FALSE(R().IsRunning());
    EXPECT_EQ(R().GetStackSize(), 0u);
}

// A held-back action that counts its performances.
class CountingAction : public TriggerAction {
public:
    // Keeps a reference to the test's counter, which must therefore outlive the action. Both
    // overloads count, so a performance is seen whichever way it is asked for, and both return 0
    // for success.
    explicit CountingAction(int& count) : mCount(count) {}
    DBError PerformAction(QXWindowModel&) override { return ++mCount, 0; }
    DBError PerformAction(QXFileUser*) override { return ++mCount, 0; }
    int& mCount;
};

// An empty result and "1" let the held-back action go ahead; "0" drops it and leaves 20 as the
// last error. The shell step behind the exit must not run in any of the three cases.
TEST_F(StepScripts, ATriggerScriptsExitStepDecidesItsAction) {
    struct Case {
        const char* result;
        int performed;
        int lastError;
    } cases[] = {{"", 1, 0}, {"1", 1, 0}, {"0", 0, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        int performed = 0;
        auto* state = new TriggerState(*mWindow, 4, 0x10);
        state->mAction = std::make_unique<CountingAction>(performed);
        ASSERT_EQ(int(Call(Store("T", {S(kExitScript, 0, c.result), S(kA)}), state)), 0);
        RunToRest();
        // One more idle slice after the script has ended: the count must still be 1 and not 2
        // where the action was allowed.
        R().OnIdle();
        EXPECT_EQ(performed, c.performed);
        EXPECT_EQ(int(R().GetLastErrorValue()), c.lastError);
        EXPECT_TRUE(R().mOffered.empty());
    }
}

// Main switches abort off, so its first shell step sees false and false. The sub-script then
// switches both settings on, and the second shell step sees true and true: a performed script
// changes the settings for its caller. When the last script ends they go back to abort allowed and
// capture off.
TEST_F(StepScripts, SettingsStayForCallersAndReturnAfterTriggers) {
    ControlStepDef on = S(kAllowAbort);
    on.flags = kOn;
    ControlStepDef captureOn = S(kErrorCapture);
    captureOn.flags = kOn;
    std::vector<std::pair<bool, bool>> seen;  // allow abort, error capture at each shell step
    R().mActions[kA] = [&] {
        seen.push_back({R().GetAllowUserAbort(), R().GetErrorCapture()});
        return DBError(0);
    };
    // A sub-script turning abort back on and capture on leaves both for its caller.
    ControlStepDef perform = S(kPerform);
    perform.performs = Store("Sub", {on, captureOn});
    ASSERT_EQ(int(Call(Store("Main", {S(kAllowAbort), S(kA), perform, S(kA)}))), 0);
    RunToRest();
    EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{false, false}, {true, true}}));
    EXPECT_TRUE(R().GetAllowUserAbort()) << "halting allows abort again";
    EXPECT_FALSE(R().GetErrorCapture());

    // A trigger script doing the same has the caller's settings restored when it ends.
    seen.clear();
    const HBSerialKey<5> trigger = Store("Trigger", {captureOn, S(kAllowAbort)});
    // Step 6 is a shell step whose action calls the trigger script in the middle of Main2. The
    // TriggerState passed along is what sets this call apart from a performed sub-script.
    R().mActions[6] = [&] {
        return R().CallScript(*mWindow, trigger, nullptr, 0, false, new TriggerState(*mWindow, 1, 0), nullptr);
    };
    ASSERT_EQ(int(Call(Store("Main2", {S(6), S(kA)}))), 0);
    RunToRest();
    // The trigger script left capture on and abort off, yet the next step of Main2 sees the values
    // from before the call.
    EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{true, false}}));
}

TEST_F(StepScripts, HaltInATriggerScriptWithdrawsTheHostsCloseRequest) {
    const HBSerialKey<5> trigger = Store("Trigger", {S(kHalt)});
    R().mActions[6] = [&] {
        // Set while step 6 is being performed, so the request is already pending when the trigger
        // script reaches its halt. The halt must clear the flag and end Main as well, before its
        // shell step at 1.
        mFile->SetFlag(QXFileUser::kFileDisconnected, true);  // the host asked to close the file
        return R().CallScript(*mWindow, trigger, nullptr, 0, false, new TriggerState(*mWindow, 1, 0), nullptr);
    };
    ASSERT_EQ(int(Call(Store("Main", {S(6), S(kA)}))), 0);
    RunToRest();
    EXPECT_FALSE(mFile->HasFlag(QXFileUser::kFileDisconnected));
    EXPECT_EQ(R().mOffered, (std::vector<int>{0}));
    EXPECT_EQ(R().GetStackSize(), 0u);
}

// Runs control steps singly, outside a script, with the owner script's list as the one they belong
// to. The two settings steps must take effect and last into the script called next; comment, if
// and end loop must change nothing, though there is no chain or loop around them.
TEST_F(StepScripts, OwnStepsRunFromAButton) {
    const HBSerialKey<5> ownerKey = Store("Owner", {S(kA)});
    QXScript owner(mFile->GetScriptCatalog(), ownerKey);
    ScriptStepListIter steps = owner.GetStepList();
    RefCountedObjPtr<DBCatalogItemList> list(steps.GetList());
    struct Case {
        short id;
        int32_t flags;
        bool allowAbort;
        bool capture;
    } cases[] = {{kComment, 0, true, false}, {kAllowAbort, 0, false, false}, {kErrorCapture, kOn, true, true},
                 {kIf, 0, true, false},      {kEndLoop, 0, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        bool abort = false, capture = false;
        // Samples the settings inside the queued script, whose single shell step has id kA; that
        // is also why kA is the last step id afterwards.
        R().mActions[kA] = [&] {
            abort = R().GetAllowUserAbort();
            capture = R().GetErrorCapture();
            return DBError(0);
        };
        ScriptStep step;
        step.SetStepID(c.id);
        step.SetFlag(c.flags, c.flags != 0);
        ASSERT_EQ(int(R().ExecuteScriptStep(*mWindow, step, list, U("Button"))), 0);
        // A script queued behind the step sees what the step set.
        ASSERT_EQ(int(R().CallScript(*mWindow, ownerKey, nullptr, 0, true, nullptr, nullptr)), 0);
        RunToRest();
        EXPECT_EQ(abort, c.allowAbort);
        EXPECT_EQ(capture, c.capture);
        EXPECT_EQ(R().GetLastStepID(), kA);
        // The settings outlast the scripts of a case, so they are put back by hand. Otherwise the
        // abort setting switched off by the second case would show in the third.
        R().SetAllowUserAbort(true);
        R().SetErrorCapture(false);
    }
    EXPECT_TRUE(mSession->mErrors.empty());
}

// An if performs the step it jumps to, so a false if aimed at itself repeats for good. An end loop
// goes on after its target: aimed at itself, 2 at position 2, it simply continues at 3, while 1 at
// position 2 brings it back to itself. Targets past the last step end the script.
TEST_F(StepScripts, HostileJumpTargetsEndOrLoopUntilAborted) {
    struct Case {
        const char* name;
        std::vector<ControlStepDef> steps;
        std::vector<int> offered;  // before the script ended, or the first seven of a loop
        bool loops;
    } cases[] = {
        {"if beyond the list", {S(kA), S(kIf, 5000, "0"), S(kA)}, {0}, false},
        {"if beyond any script", {S(kA), S(kIf, 65535, "0"), S(kA)}, {0}, false},
        {"exit loop if beyond any script", {S(kLoop), S(kA), S(kExitLoopIf, 40000, "1"), S(kEndLoop, 0), S(kA)}, {1}, false},
        {"end loop onto itself", {S(kLoop), S(kA), S(kEndLoop, 2), S(kA)}, {1, 3}, false},
        {"an if onto itself", {S(kA), S(kIf, 1, "0"), S(kA)}, {0}, true},
        {"else with 0", {S(kA), S(kIf, 2, "1"), S(kElse, 0), S(kEndIf)}, {0, 0, 0, 0, 0, 0, 0}, true},
        {"else if without an exit target", {S(kA), S(kIf, 2, "1"), S(kElseIf, 3, "1"), S(kEndIf)},
         {0, 0, 0, 0, 0, 0, 0}, true},
        {"end loop back onto itself", {S(kA), S(kLoop), S(kEndLoop, 1)}, {0}, true},
    };
    R().mTick = 20;  // slices of about a hundred steps
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        R().mOffered.clear();
        // Stops the loops that pass a shell step, at seven. The two that jump onto themselves
        // offer just the step at 0 and are expected to be still running when RunToRest returns.
        R().mStopAfter = 7;
        ASSERT_EQ(int(Call(Store(c.name, c.steps))), 0);
        RunToRest(20);
        EXPECT_EQ(R().mOffered, c.offered);
        EXPECT_EQ(R().IsRunning(), c.loops);
        R().AbortScript();
        EXPECT_EQ(R().GetStackSize(), 0u);
    }
}

// ---- random well-nested scripts against an interpreter of their structure

struct Node;
using Block = std::vector<Node>;
// One arm of an if chain; the first arm whose condition is true is the one that runs, so an else
// placed last with true catches whatever is left.
struct Branch {
    bool condition;  // true for else
    Block body;
};
// One element of the generated structure. Which fields matter depends on kind: condition for
// exits, chain and hasElse for if chains, body for loops. The position is filled in by Layout and
// read by Interpreter, so the layout has to come first.
struct Node {
    enum Kind { kShell, kComment, kDisabled, kIfChain, kLoopBlock, kExit } kind;
    bool condition = false;     // exit loop if
    std::vector<Branch> chain;  // if, else ifs, and else when the last is marked
    bool hasElse = false;
    Block body;                 // loop
    int position = -1;          // shell steps
};

// Makes a random structure from a seed, so a failing seed can be run again. The budget counts
// steps and is shared by all depths of one Make call.
class Generator {
public:
    explicit Generator(uint32_t seed) : mRandom(seed) {}
    Block Make(size_t budget) {
        mBudget = budget;
        return MakeBlock(0, false);
    }

private:
    bool Chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(mRandom) < percent; }
    Block MakeBlock(int depth, bool inLoop) {
        Block block;
        // Deeper blocks are shorter, so that the budget spreads over the whole script.
        while (mBudget > 0 && !Chance(depth == 0 ? 1 : 30 + 12 * depth)) {
            const int pick = std::uniform_int_distribution<int>(0, 99)(mRandom);
            Node node{};
            // The budget is unsigned and must not go below zero. The dearest node is an if chain
            // of four branches, an else and an end if, 6 steps, so with fewer than 8 left only
            // shell steps are made.
            if (pick < 40 || depth > 4 || mBudget < 8) {
                node.kind = Node::kShell;
                mBudget -= 1;
            } else if (pick < 45) {
                node.kind = Node::kComment;
                mBudget -= 1;
            } else if (pick < 50) {
                node.kind = Node::kDisabled;
                mBudget -= 1;
            } else if (pick < 80) {
                node.kind = Node::kIfChain;
                const int branches = std::uniform_int_distribution<int>(1, 4)(mRandom);
                node.hasElse = Chance(40);
                // Counts the steps the chain itself takes: three branches with an else cost 3 + 1
                // + 1 = 5. The bodies take their own share as they are made.
                mBudget -= size_t(branches + node.hasElse + 1);
                for (int i = 0; i < branches + node.hasElse; ++i)
                    node.chain.push_back({i == branches ? true : Chance(40), MakeBlock(depth + 1, inLoop)});
            } else if (pick < 90 && inLoop) {
                node.kind = Node::kExit;
                node.condition = Chance(30);
                mBudget -= 1;
            } else if (pick < 94) {
                node.kind = Node::kShell;
                mBudget -= 1;
            } else {
                node.kind = Node::kLoopBlock;
                mBudget -= 2;
                node.body = MakeBlock(depth + 1, true);
                // Most loops end by a final exit; the others loop until an exit inside
                // them is taken, or for good.
                if (Chance(96)) {
                    // This exit is not charged to the budget, so a script can come out longer than
                    // the budget it was made with.
                    Node exit{};
                    exit.kind = Node::kExit;
                    exit.condition = true;
                    node.body.push_back(std::move(exit));
                }
            }
            block.push_back(std::move(node));
        }
        return block;
    }
    std::mt19937 mRandom;
    size_t mBudget = 0;
};

// Lays the structure out as stored steps, with the positions of their jump targets.
class Layout {
public:
    std::vector<ControlStepDef> steps;
    // Appends the steps in order, so the size of steps is the position of the next one. Targets
    // that lie ahead are stored as 0 and set once the end step is placed. The list of exits
    // belongs to the innermost loop; at the top it is null, which holds because the generator
    // makes no exit there.
    void Emit(Block& block, std::vector<size_t>* loopExits) {
        for (Node& node : block) {
            switch (node.kind) {
                case Node::kShell:
                    node.position = int(steps.size());
                    steps.push_back(S(kA));
                    break;
                case Node::kComment: steps.push_back(S(kComment)); break;
                case Node::kDisabled: steps.push_back(S(short(-kA))); break;
                case Node::kExit:
                    loopExits->push_back(steps.size());
                    steps.push_back(S(kExitLoopIf, 0, node.condition ? "1" : "0"));
                    break;
                case Node::kLoopBlock: {
                    const size_t loop = steps.size();
                    steps.push_back(S(kLoop));
                    // Each loop starts a list of its own, so an exit in an inner loop gets the
                    // inner end loop as its target and not the outer one.
                    std::vector<size_t> exits;
                    Emit(node.body, &exits);
                    const size_t end = steps.size();
                    steps.push_back(S(kEndLoop, uint16_t(loop)));
                    for (size_t exit : exits) steps[exit].option = uint16_t(end);
                    break;
                }
                case Node::kIfChain: {
                    std::vector<size_t> heads;  // if, else ifs, else
                    for (size_t i = 0; i < node.chain.size(); ++i) {
                        const bool isElse = node.hasElse && i + 1 == node.chain.size();
                        heads.push_back(steps.size());
                        const char* calc = node.chain[i].condition ? "1" : "0";
                        steps.push_back(isElse ? S(kElse) : i == 0 ? S(kIf, 0, calc) : ElseIf(0, 0, calc));
                        Emit(node.chain[i].body, loopExits);
                    }
                    const size_t end = steps.size();
                    steps.push_back(S(kEndIf));
                    for (size_t i = 0; i < heads.size(); ++i) {
                        ControlStepDef& head = steps[heads[i]];
                        // For if, shell, else, shell, end if at 0 to 4 the heads are 0 and 2 and
                        // the end is 4: the if gets 2, the else gets 4. The last head of a chain
                        // without an else goes to the end if.
                        head.option = uint16_t(head.id == kElse ? end : i + 1 < heads.size() ? heads[i + 1] : end);
                        if (head.id == kElseIf) head.exitTarget = int32_t(end);
                    }
                    break;
                }
            }
        }
    }
};

// Runs the structure; stops after limit shell steps or budget nodes.
class Interpreter {
public:
    Interpreter(size_t limit, size_t budget) : mLimit(limit), mBudget(budget) {}
    std::vector<int> trace;
    void Run(const Block& block) { (void)RunBlock(block); }

private:
    bool Done() const { return trace.size() >= mLimit || mBudget == 0; }
    // False once a loop exit or the limits end the block.
    bool RunBlock(const Block& block) {
        for (const Node& node : block) {
            if (Done()) return false;
            --mBudget;
            switch (node.kind) {
                case Node::kShell: trace.push_back(node.position); break;
                case Node::kComment: case Node::kDisabled: break;
                case Node::kExit:
                    // Sets mExiting before returning false, so the loop around it can tell a taken
                    // exit from a limit that was reached.
                    if (node.condition) return mExiting = true, false;
                    break;
                case Node::kLoopBlock:
                    while (!Done()) {
                        // Each pass costs one as well, so that a loop with an empty body and no
                        // exit still uses up the budget and ends.
                        --mBudget;
                        if (!RunBlock(node.body)) break;
                    }
                    // The body ended without an exit, so a limit was reached and the whole run has
                    // to stop. After a real exit the mark is cleared, so that only the innermost
                    // loop is left.
                    if (!mExiting) return false;
                    mExiting = false;
                    break;
                case Node::kIfChain:
                    for (const Branch& branch : node.chain)
                        if (branch.condition) {
                            // False is handed outward unchanged: an exit inside a branch must end
                            // the loop around the chain, not just the branch.
                            if (!RunBlock(branch.body)) return false;
                            break;
                        }
                    break;
            }
        }
        return true;
    }
    size_t mLimit;
    size_t mBudget;
    bool mExiting = false;
};

TEST_F(StepScripts, RandomNestedScriptsRunAsTheirStructure) {
    constexpr size_t kLimit = 400;
    R().mTick = 20;  // slices of about a hundred steps
    for (uint32_t seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Generator generator(seed);
        // Seeds 8 and 16 make long scripts with a budget of 1000, the others short ones of 150.
        // The bound of 1100 below leaves room for the final loop exits that the budget does not
        // count.
        Block program = generator.Make(seed % 8 == 0 ? 1000 : 150);
        Layout layout;
        layout.Emit(program, nullptr);
        ASSERT_LE(layout.steps.size(), 1100u);
        Interpreter interpreter(kLimit, 200000);
        interpreter.Run(program);

        R().mOffered.clear();
        // The same limit as the interpreter's, so an endless loop with shell steps gives both
        // sides 400 positions to compare.
        R().mStopAfter = kLimit;
        const HBSerialKey<5> key = Store("Random", layout.steps);
        ASSERT_EQ(int(Call(key)), 0);
        RunToRest(20);
        // A generated script may still be looping here; it is ended before its entry in the
        // catalog is deleted.
        R().AbortScript();
        // Each script goes when it has run: the file's catalog stays small.
        QXScript done(mFile->GetScriptCatalog(), key);
        EXPECT_EQ(int(done.Delete(nullptr)), 0);
        // Both stop at the limit or when the script ends; a loop with no shell step the
        // interpreter stops by its budget and the runtime by its ticks.
        const size_t common = std::min(R().mOffered.size(), interpreter.trace.size());
        EXPECT_EQ(std::vector<int>(R().mOffered.begin(), R().mOffered.begin() + long(common)),
                  std::vector<int>(interpreter.trace.begin(), interpreter.trace.begin() + long(common)));
        if (interpreter.trace.size() < kLimit && R().mOffered.size() < kLimit) {
            EXPECT_EQ(R().mOffered.size(), interpreter.trace.size());
        }
    }
}

}  // namespace
}  // namespace Quarn::UserModelTest
