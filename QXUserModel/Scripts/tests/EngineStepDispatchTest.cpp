// The engine's step dispatcher on a real file: the go-to-field pre-step and its error,
// disabled steps run by their id, ids without a case, the target field's calculated
// repetition and the pause step's lengths on the test clock.

#include "QXUserModel/Scripts/tests/ScriptStepsFixture.h"

namespace Quarn::UserModelTest {
namespace {

constexpr short kGoToRecord = 16;
constexpr short kNewRecord = 7;
constexpr short kSetSelection = 130;

using StepDispatch = ScriptSteps;

TEST_F(StepDispatch, TargetFieldRepetitionIsStoredOrCalculated) {
    Build();
    struct Case {
        const char* name;
        int32_t flags;
        short stored;
        std::optional<std::string> calculation;
        int error;
        short repetition;
    } cases[] = {
        {"stored", ScriptStep::kTargetField, 2, std::nullopt, 0, 2},
        {"no target field", 0, 2, std::nullopt, 102, 1},
        {"calculated 3", ScriptStep::kTargetField, 0, "3", 0, 3},
        {"calculated 0", ScriptStep::kTargetField, 0, "0", 111, 0},
        {"calculated -3", ScriptStep::kTargetField, 0, "-3", 111, 0},
        {"calculated 70000, low 16 bits", ScriptStep::kTargetField, 0, "70000", 0, 4464},
        {"calculated 40000, negative in 16 bits", ScriptStep::kTargetField, 0, "40000", 111, 0},
        {"calculated nothing", ScriptStep::kTargetField, 0, "\"\"", 111, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StepDef probe{kSolveFieldSpecProbe, 0, 0};
        if (c.flags) probe.target = TextSpec(c.stored);
        if (c.calculation) probe.calcs[10] = *c.calculation;
        R().mSolved.clear();
        RunSteps({probe});
        ASSERT_EQ(R().mSolved.size(), 1u);
        EXPECT_EQ(R().mSolved[0].first, c.error);
        EXPECT_EQ(R().mSolved[0].second, c.repetition);
    }
}

TEST_F(StepDispatch, GoToFieldPreStepErrorStopsTheStep) {
    Build();
    // The target field is not on the layout: the pre-step's 102 is the step's answer and
    // the step itself does not run.
    EXPECT_EQ(RunSteps({StepDef{kGoToRecord, 1},
                        StepDef{kSetSelection, 0, ScriptStep::kTargetField, DBFieldSpec(mOccurrence, HBSerialKey<5>(77), 1)}}),
              102);
    // On the layout: the field is entered before the step runs.
    RunSteps({StepDef{kSetSelection, 0, ScriptStep::kTargetField, TextSpec()}});
    ASSERT_NE(mWindow->GetActiveObject(), nullptr);
    EXPECT_EQ(mWindow->GetActiveObject()->GetKind(), ActiveObjectBase::kTextField);
}

TEST_F(StepDispatch, DisabledStepRunsAsItsIdAndUnknownIdsAreNotHandled) {
    Build();
    RefCountedObjPtr<DBCatalogItemList> items = ButtonItems();
    ScriptStep step;
    step.SetStepID(-kGoToRecord);
    step.SetOption(2);  // last
    ASSERT_EQ(int(R().ExecuteScriptStep(*mWindow, step, items, U("Last"))), 0);
    for (int tick = 0; tick < 10 && (R().IsRunning() || R().IsStartPending()); ++tick) R().OnIdle();
    EXPECT_EQ(Offset(), 3);
    // Ids above the table, and those it has no case for, answer 4.
    for (short id : {short(152), short(0x7FFF)}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(RunSteps({StepDef{id}}), int(EngineScriptRuntime::kNotHandled));
    }
}

TEST_F(StepDispatch, PauseLengths) {
    Build();
    struct Case {
        const char* name;
        std::optional<std::string> calculation;
        double seconds;
    } cases[] = {
        {"no calculation", std::nullopt, -1},
        {"negative", "-5", -1},
        {"empty", "\"\"", -1},
        {"not a number", "\"soon\"", -1},
        {"two and a half seconds", "2.5", 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StepDef pause{kPauseStep};
        if (c.calculation) pause.calcs[0] = *c.calculation;
        const HBSerialKey<5> key = AddScript(c.name, {pause, StepDef{kNewRecord}});
        R().mNow = 10000;
        const long long before = mWindow->GetResultSet()->GetRowCount();
        ASSERT_EQ(int(R().CallScript(*mWindow, key, nullptr, 0, false, nullptr, nullptr)), 0);
        R().OnIdle();
        ASSERT_TRUE(R().IsPaused());
        EXPECT_EQ(R().GetPauseTime(), c.seconds);
        R().mNow = 10000 + 2499;
        R().OnIdle();
        EXPECT_TRUE(R().IsPaused());
        R().mNow = 10000 + 2500;
        R().OnIdle();
        R().OnIdle();
        if (c.seconds < 0) {
            // Until resumed: the pause step run from a button resumes it.
            EXPECT_TRUE(R().IsPaused());
            ScriptStep resume;
            resume.SetStepID(kPauseStep);
            RefCountedObjPtr<DBCatalogItemList> items = ButtonItems();
            ASSERT_EQ(int(R().ExecuteScriptStep(*mWindow, resume, items, U("Resume"))), 0);
            for (int tick = 0; tick < 10 && (R().IsRunning() || R().IsStartPending()); ++tick) R().OnIdle();
        }
        EXPECT_FALSE(R().IsPaused());
        EXPECT_FALSE(R().IsRunning());
        EXPECT_EQ(R().GetStackSize(), 0u);
        EXPECT_EQ(mWindow->GetResultSet()->GetRowCount(), before + 1);
        (void)mWindow->GetDataEntryModel().Commit();
    }
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

// The found-set and mode steps reach the window's operations through the dispatcher.
TEST_F(ScriptSteps, FoundSetAndModeStepsRunTheWindowsOperations) {
    FileSpec spec;
    spec.records = {1, 2, 3, 4};
    Build(spec);
    auto found = [&] { return mWindow->GetResultSet() ? mWindow->GetResultSet()->GetRowCount() : -1; };
    constexpr short kShowAll = 23, kOmit = 25, kShowOmitted = 27, kEnterFind = 22, kEnterBrowse = 55, kUnsort = 21;
    EXPECT_EQ(RunSteps({StepDef{kShowAll}}), 0);
    EXPECT_EQ(found(), 4);
    EXPECT_EQ(RunSteps({StepDef{kGoToRecord, 1}, StepDef{kOmit}}), 0);
    EXPECT_EQ(found(), 3);
    EXPECT_EQ(RunSteps({StepDef{kShowOmitted}}), 0);
    EXPECT_EQ(found(), 1);
    EXPECT_EQ(RunSteps({StepDef{kShowAll}, StepDef{kUnsort}}), 0);
    EXPECT_EQ(found(), 4);
    EXPECT_EQ(RunSteps({StepDef{kEnterFind}}), 0);
    EXPECT_EQ(mWindow->GetUserMode(), QXWindowModel::kFindMode);
    EXPECT_EQ(RunSteps({StepDef{kEnterBrowse}}), 0);
    EXPECT_EQ(mWindow->GetUserMode(), QXWindowModel::kBrowseMode);
}

}  // namespace
}  // namespace Quarn::UserModelTest
