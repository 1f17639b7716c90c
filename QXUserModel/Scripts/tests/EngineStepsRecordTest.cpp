// Record, field and navigation steps run from scripts stored in a real file: set field
// committed and read back after a reopen, variables, go to record by every option with
// exit after last leaving a loop, go to field, and the next serial value.

#include <algorithm>
#include <memory>
#include <string>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/tests/GraphTestSupport.h"
#include "DBEngine/Sessions/DBVarMap.h"
#include "QXUserModel/Scripts/tests/ScriptStepsFixture.h"

namespace Quarn::UserModelTest {
namespace {

constexpr short kGoToRecord = 16;
constexpr short kGoToField = 17;
constexpr short kSetField = 76;
constexpr short kSetFieldByName = 147;
constexpr short kNewRecord = 7;
constexpr short kSetNextSerial = 116;
constexpr short kPerformScript = 1;
constexpr short kDeleteAll = 10;
constexpr short kGoToRelated = 74;
constexpr int32_t kTarget = ScriptStep::kTargetField;
constexpr int32_t kNoDialog = ScriptStep::kNoDialog;
constexpr int32_t kByName = 0x8000000;
constexpr int32_t kExit = EngineScriptRuntime::kExitAfterLast;

StepDef GoTo(uint16_t option, int32_t flags = 0, std::map<short, std::string> calcs = {}) {
    StepDef step;
    step.id = kGoToRecord;
    step.option = option;
    step.flags = flags;
    step.calcs = std::move(calcs);
    return step;
}

// Go to the record number kept in the step's inline key.
StepDef StoredGoTo(uint64_t number) {
    StepDef step = GoTo(6);
    step.inlineKey = HBSerialKey<5>(number);
    return step;
}

using StepsRecord = ScriptSteps;

TEST_F(StepsRecord, SetFieldInALoopOverEveryRecordIsCommittedAndSurvivesAReopen) {
    Build();
    // The loop: set the field, go to the next record leaving the loop after the last,
    // and perform the loop again.
    StepDef set{kSetField, 0, kTarget, TextSpec(), {{0, "\"done\""}}};
    StepDef next = GoTo(4, kExit);
    next.exitTarget = -1;
    StepDef again{kPerformScript};
    again.performSelf = true;
    const HBSerialKey<5> loop = AddScript("Loop", {set, next, again});
    StepDef perform{kPerformScript};
    perform.perform = loop;
    // The last error is the last step's: next past the last record.
    EXPECT_EQ(RunSteps({GoTo(1), perform}), 101);
    EXPECT_EQ(R().GetStackSize(), 0u);
    EXPECT_EQ(Offset(), 3);
    // Going on from the last record committed it; nothing is left open.
    EXPECT_TRUE(mWindow->GetTransaction().IsEmpty());
    Close();
    Reopen();
    for (uint64_t rid : {1, 2, 3}) EXPECT_EQ(ValueOf(rid), "done") << rid;
}

TEST_F(StepsRecord, SetFieldLeavesTheRecordOpenUntilTheScriptMovesOn) {
    Build();
    EXPECT_EQ(RunSteps({GoTo(2), StepDef{kSetField, 0, kTarget, TextSpec(), {{0, "\"x\" & \"y\""}}}}), 0);
    // Nothing was focused and the layout allows editing: the record is entered, as if
    // the user had typed the value.
    ASSERT_NE(mWindow->GetActiveObject(), nullptr);
    EXPECT_TRUE(mWindow->GetActiveObject()->HasEnteredRow());
    EXPECT_FALSE(mWindow->GetTransaction().IsEmpty());
    // Going to another record commits it.
    EXPECT_EQ(RunSteps({GoTo(1)}), 0);
    EXPECT_TRUE(mWindow->GetTransaction().IsEmpty());
    EXPECT_EQ(ValueOf(3), "xy");
    EXPECT_EQ(ValueOf(1), "");
}

TEST_F(StepsRecord, SetFieldOnTheFieldBeingEditedLeavesItOpen) {
    Build();
    EXPECT_EQ(RunSteps({GoTo(1), StepDef{kGoToField, 0, kTarget, TextSpec()},
                        StepDef{kSetField, 0, kTarget, TextSpec(), {{0, "\"typed\""}}}}),
              0);
    ActiveObjectBase* focus = mWindow->GetActiveObject();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->GetKind(), ActiveObjectBase::kTextField);
    EXPECT_TRUE(focus->HasEnteredRow());
    EXPECT_FALSE(mWindow->GetTransaction().IsEmpty());
    EXPECT_EQ(RunSteps({StepDef{kGoToField}, GoTo(2)}), 0);
    EXPECT_TRUE(mWindow->GetTransaction().IsEmpty());
    EXPECT_EQ(ValueOf(1), "typed");
}

TEST_F(StepsRecord, GoToRecordHeldBackByACommitTrigger) {
    Build();
    // The window's commit trigger queues the first script of the file.
    const HBSerialKey<5> trigger = AddScript("Trigger", {StepDef{kSolveFieldSpecProbe}});
    ASSERT_EQ(trigger.GetSerialKeyValue(), 1u);
    EXPECT_EQ(RunSteps({GoTo(1), StepDef{kSetField, 0, kTarget, TextSpec(), {{0, "\"held\""}}}}), 0);
    mWindow->mScriptedEvents.insert(ActiveObjectBase::kCommitEvent);
    R().mOffered.clear();
    EXPECT_EQ(RunSteps({GoTo(4)}), 0);
    // The commit trigger ran first, its script on the engine's stack (its step offered),
    // then the record it let go on loaded.
    const auto& run = mWindow->mTriggersRun;
    const auto commit = std::find(run.begin(), run.end(), ActiveObjectBase::kCommitEvent);
    ASSERT_NE(commit, run.end());
    EXPECT_NE(std::find(commit, run.end(), DataEntryModel::kRecordLoadEvent), run.end());
    EXPECT_NE(std::find(R().mOffered.begin(), R().mOffered.end(), kSolveFieldSpecProbe), R().mOffered.end());
    // The trigger script let the move go ahead: the step ran again, committing the change
    // and moving on.
    EXPECT_EQ(Offset(), 2);
    EXPECT_TRUE(mWindow->GetTransaction().IsEmpty());
    EXPECT_EQ(ValueOf(1), "held");
}

TEST_F(StepsRecord, SetFieldNamedByACalculation) {
    Build();
    {
        DBSchema schema(*mFile);
        DBFieldCatalog* fields = schema.GetFieldCatalog(kTable, false);
        ASSERT_NE(fields, nullptr);
        ASSERT_EQ(int(fields->Open()), 0);
        DBField field(*fields, kTextField);
        ASSERT_EQ(int(field.Open()), 0);
        ASSERT_EQ(int(field.SetName(U("Note"))), 0);
        ASSERT_EQ(int(field.Commit(true, nullptr)), 0);
        ASSERT_EQ(int(schema.Commit(nullptr)), 0);
    }
    auto byName = [](const std::string& name, const std::string& value) {
        return StepDef{kSetFieldByName, 0, kByName, std::nullopt, {{0, value}, {1, name}}};
    };
    EXPECT_EQ(RunSteps({GoTo(1), byName("\"Note\"", "\"plain\""), GoTo(2), byName("\"Main::Note\"", "\"qualified\""),
                        GoTo(1)}),
              0);
    EXPECT_EQ(ValueOf(1), "plain");
    EXPECT_EQ(ValueOf(3), "qualified");
}

// A script setting one field record after record sets it as the field stands at each
// step: the field renamed, retyped or deleted between two of its steps, committed on its
// own or while the field catalog's edit is still open, is the field the next step sets,
// the same as one made afresh.
enum class FieldChange { kRename, kRetype, kDelete };
struct FieldChangeCase {
    const char* name;
    FieldChange change;
    bool catalogOpen;
};
class SetFieldAfterAChange : public ScriptSteps, public ::testing::WithParamInterface<FieldChangeCase> {};

TEST_P(SetFieldAfterAChange, SetsTheFieldAsItStandsAtTheStep) {
    const FieldChangeCase& c = GetParam();
    Build();
    std::unique_ptr<DBSchema> schema;
    int probes = 0;
    // The field the script's frame hands its next Set Field step, beside a fresh one.
    auto expectAsMadeAfresh = [&](const char* when) {
        SCOPED_TRACE(when);
        ScriptStackElement* frame = R().GetCurrentFrame();
        ASSERT_NE(frame, nullptr);
        const DBField* kept = frame->GetKeptField(*mFile, TextSpec());
        ASSERT_NE(kept, nullptr);
        const DBField fresh(*mFile, TextSpec());
        EXPECT_EQ(int(kept->GetFieldType()), int(fresh.GetFieldType()));
        EXPECT_EQ(int(kept->GetDataType()), int(fresh.GetDataType()));
        // The kept field may carry the mark that nothing follows it, which its last write
        // found: the rest of its options are the stored ones.
        EXPECT_EQ(kept->GetOptions() & ~DBField::kPullingMark, fresh.GetOptions());
        EXPECT_EQ(Std(kept->GetName()), Std(fresh.GetName()));
        EXPECT_EQ(&kept->GetFieldCatalog(), &fresh.GetFieldCatalog());
    };
    R().mOnProbe = [&] {
        // The first probe changes the field; the second commits an edit left open.
        if (++probes == 2) {
            expectAsMadeAfresh("before the catalog's commit");
            if (schema) {
                EXPECT_EQ(int(schema->Commit(nullptr)), 0);
            }
            schema.reset();
            expectAsMadeAfresh("after the catalog's commit");
            return;
        }
        expectAsMadeAfresh("before the change");
        schema = std::make_unique<DBSchema>(*mFile);
        DBFieldCatalog* fields = schema->GetFieldCatalog(kTable, false);
        ASSERT_NE(fields, nullptr);
        ASSERT_EQ(int(fields->Open()), 0);
        {
            DBField field(*fields, kTextField);  // goes before the schema's catalog
            if (c.change == FieldChange::kDelete) {
                ASSERT_EQ(int(field.Delete(nullptr)), 0);
            } else {
                ASSERT_EQ(int(field.Open()), 0);
                if (c.change == FieldChange::kRename) {
                    ASSERT_EQ(int(field.SetName(U("Renamed"))), 0);
                } else {
                    field.SetDataType(kDBNumber);
                }
                ASSERT_EQ(int(field.Commit(true, nullptr)), 0);
            }
        }
        if (!c.catalogOpen) {
            ASSERT_EQ(int(schema->Commit(nullptr)), 0);
            schema.reset();
        }
        expectAsMadeAfresh("after the change");
    };
    const StepDef set{kSetField, 0, kTarget, TextSpec(), {{0, "\"a\" & 7"}}};
    const StepDef probe{kSolveFieldSpecProbe};
    EXPECT_EQ(RunSteps({GoTo(1), set, GoTo(2), probe, set, GoTo(3), probe, set, GoTo(1)}), 0);
    R().mOnProbe = nullptr;
    ASSERT_EQ(probes, 2);
    ASSERT_FALSE(schema);
    EXPECT_TRUE(mWindow->GetTransaction().IsEmpty());
    // The first record was set before the change, the others after it; a number field
    // keeps the text it was given.
    if (c.change == FieldChange::kDelete) {
        EXPECT_EQ(DBField(*mFile, TextSpec()).GetFieldType(), DBField::kTypeNotSet);
        // Nothing was stored under the deleted field's key after it went.
        HBKey<HBAbstractKey::kMaxLength> key;
        TextSpec().GetFieldRepetitionKey(key);
        for (uint64_t rid : {2, 3}) {
            DBRecordCursor record(*mFile, kTable, HBSerialKey<9>(rid));
            bool present = true;
            EXPECT_EQ(int(record.HasRowEntry(key, present)), 0) << rid;
            EXPECT_FALSE(present) << rid;
        }
    } else {
        for (uint64_t rid : {1, 2, 3}) EXPECT_EQ(ValueOf(rid), "a7") << rid;
    }
}

INSTANTIATE_TEST_SUITE_P(
    StepsRecord, SetFieldAfterAChange,
    ::testing::Values(FieldChangeCase{"Renamed", FieldChange::kRename, false},
                      FieldChangeCase{"RenamedInsideTheCatalogsEdit", FieldChange::kRename, true},
                      FieldChangeCase{"Retyped", FieldChange::kRetype, false},
                      FieldChangeCase{"RetypedInsideTheCatalogsEdit", FieldChange::kRetype, true},
                      FieldChangeCase{"Deleted", FieldChange::kDelete, false},
                      FieldChangeCase{"DeletedInsideTheCatalogsEdit", FieldChange::kDelete, true}),
    [](const ::testing::TestParamInfo<FieldChangeCase>& info) { return std::string(info.param.name); });

TEST_F(StepsRecord, SetFieldRefusals) {
    Build();
    struct Case {
        const char* name;
        StepDef step;
        int error;
    } cases[] = {
        {"no calculation", StepDef{kSetField, 0, kTarget, TextSpec()}, 5},
        {"no field named or focused", StepDef{kSetField, 0, 0, std::nullopt, {{0, "1"}}}, 102},
        {"calculated repetition below 1", StepDef{kSetField, 0, kTarget, TextSpec(0), {{0, "1"}, {10, "-3"}}}, 111},
        {"an unknown field by name", StepDef{kSetFieldByName, 0, kByName, std::nullopt, {{0, "1"}, {1, "\"Nope\""}}},
         102},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunSteps({GoTo(1), c.step}), c.error);
        // Nothing half-written stays behind.
        EXPECT_TRUE(mWindow->GetTransaction().IsEmpty());
    }
    EXPECT_EQ(ValueOf(1), "");
}

TEST_F(StepsRecord, SetVariableGlobalLocalRepeatedAndDeleted) {
    Build();
    auto var = [](const std::string& name, const std::string& value, std::optional<std::string> repetition = {}) {
        StepDef step{kSetVariableStep};
        step.text = name;
        step.calcs[1] = value;
        if (repetition) step.calcs[2] = *repetition;
        return step;
    };
    // A local variable is seen by the calculations of its own script: the field gets it.
    EXPECT_EQ(RunSteps({GoTo(1), var("$$g", "\"global\""), var("$l", "\"local\""), var("l", "\"bare\""),
                        StepDef{kSetField, 0, kTarget, TextSpec(), {{0, "$l & \"/\" & $$g"}}}, GoTo(2)}),
              0);
    EXPECT_EQ(ValueOf(1), "local/global");
    const DBVarMap& globals = mFile->GetGlobalVars();
    ASSERT_NE(globals.GetVariableValue(U("$$g")), nullptr);
    EXPECT_EQ(TextOf(*globals.GetVariableValue(U("$$g"))), "global");
    // Locals went with their script.
    EXPECT_EQ(globals.GetVariableValue(U("$l")), nullptr);
    EXPECT_EQ(mFile->GetScopedVars().GetVariableValue(U("$l")), nullptr);

    // Repetitions are entries of the name, a backslash and the number (0 and fractions
    // truncated included; 1 is the name itself); an empty value deletes.
    EXPECT_EQ(RunSteps({GoTo(2), var("$$r", "\"third\"", "3"), var("$$r", "\"one\"", "1"),
                        var("$$r", "\"zero\"", "0.7"), var("$$r", "\"minus\"", "-2"), var("$$gone", "\"x\""),
                        var("$$gone", "\"\""), StepDef{kSetField, 0, kTarget, TextSpec(), {{0, "$$r & \"|\" & $$gone"}}},
                        GoTo(3)}),
              0);
    EXPECT_EQ(ValueOf(3), "one|");
    for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
             {"$$r", "one"}, {"$$r\\3", "third"}, {"$$r\\0", "zero"}, {"$$r\\-2", "minus"}}) {
        SCOPED_TRACE(name);
        const DBData* stored = globals.GetVariableValue(U(name));
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(TextOf(*stored), value);
    }
    EXPECT_EQ(globals.GetVariableValue(U("$$gone")), nullptr);
    // A name under two characters is refused.
    EXPECT_EQ(RunSteps({var("$", "1")}), 5);
    EXPECT_EQ(globals.size(), 5u);
}

TEST_F(StepsRecord, GoToRecordByEveryOption) {
    Build();
    struct Case {
        const char* name;
        std::vector<StepDef> steps;
        long long offset;
        int error;
    } cases[] = {
        {"first", {GoTo(2), GoTo(1)}, 1, 0},
        {"last", {GoTo(1), GoTo(2)}, 3, 0},
        {"previous", {GoTo(2), GoTo(3)}, 2, 0},
        {"previous on the first", {GoTo(1), GoTo(3)}, 1, 101},
        {"next", {GoTo(1), GoTo(4)}, 2, 0},
        {"next on the last", {GoTo(2), GoTo(4)}, 3, 101},
        {"calculated 2", {GoTo(5, kNoDialog, {{0, "2"}})}, 2, 0},
        {"calculated 0 clamps to the first", {GoTo(2), GoTo(5, kNoDialog, {{0, "0"}})}, 1, 101},
        {"calculated 5 of 3 clamps to the last", {GoTo(5, kNoDialog, {{0, "5"}})}, 3, 101},
        {"calculated 10^20 clamps to the last", {GoTo(1), GoTo(5, kNoDialog, {{0, "100000000000000000001"}})}, 3, 101},
        {"calculated -10^20 clamps to the first", {GoTo(2), GoTo(5, kNoDialog, {{0, "-100000000000000000003"}})}, 1,
         101},
        {"a stored number", {GoTo(1), StoredGoTo(2)}, 2, 0},
        {"a stored number past the last", {GoTo(1), StoredGoTo(1000000)}, 3, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunSteps(c.steps), c.error);
        EXPECT_EQ(Offset(), c.offset);
    }
    EXPECT_TRUE(R().mAsked.empty());
}

TEST_F(StepsRecord, GoToRecordAsksForTheNumberUnlessTold) {
    Build();
    // The shell is given the calculated number and the last one, and may change it.
    R().mRecordNumberAnswer = 3;
    EXPECT_EQ(RunSteps({GoTo(1), GoTo(5, 0, {{0, "2"}})}), 0);
    EXPECT_EQ(Offset(), 3);
    ASSERT_EQ(R().mAsked.size(), 1u);
    EXPECT_EQ(R().mAsked[0], (std::pair<long long, long long>{2, 3}));
    // Cancelled: error 1 and no move.
    R().mRecordNumberOK = false;
    EXPECT_EQ(RunSteps({GoTo(5, 0, {{0, "1"}})}), 1);
    EXPECT_EQ(Offset(), 3);
}

TEST_F(StepsRecord, ExitAfterLastOnTheLastOrNoRecordLeavesTheLoop) {
    Build();
    // Next on the last record with its exit target after the marker: the marker is
    // skipped, the step after it runs.
    StepDef next = GoTo(4, kExit);
    next.exitTarget = 2;
    const StepDef marker{kSetField, 0, kTarget, TextSpec(), {{0, "\"skipped\""}}};
    EXPECT_EQ(RunSteps({GoTo(2), next, marker, GoTo(1)}), 0);
    EXPECT_EQ(Offset(), 1);
    EXPECT_EQ(ValueOf(3), "");
    // Without exit after last the step answers 101 and the script goes on.
    EXPECT_EQ(RunSteps({GoTo(2), GoTo(4), GoTo(1)}), 0);
    EXPECT_EQ(Offset(), 1);
}

TEST_F(StepsRecord, GoToRecordInAnEmptyFoundSet) {
    Build();
    ASSERT_EQ(RunSteps({StepDef{kDeleteAll, 0, kNoDialog}}), 0);
    ASSERT_EQ(mWindow->GetResultSet()->GetRowCount(), 0);
    // An empty set: every option answers 101, exit after last leaves the script.
    StepDef next = GoTo(4, kExit);
    next.exitTarget = -1;
    EXPECT_EQ(RunSteps({GoTo(1)}), 101);
    R().mOffered.clear();
    (void)RunSteps({next, StepDef{kNewRecord}});
    EXPECT_EQ(R().mOffered, (std::vector<short>{kGoToRecord}));
    EXPECT_EQ(R().GetStackSize(), 0u);
    EXPECT_EQ(mWindow->GetResultSet()->GetRowCount(), 0);
}

TEST_F(StepsRecord, GoToFieldFocusesTheFieldOrRefuses) {
    Build();
    EXPECT_EQ(RunSteps({GoTo(1), StepDef{kGoToField, 0, kTarget, TextSpec()}}), 0);
    ActiveObjectBase* focus = mWindow->GetActiveObject();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->GetKind(), ActiveObjectBase::kTextField);
    EXPECT_EQ(focus->GetObjIndex(), 0);
    // Entered with the whole contents selected.
    EXPECT_EQ(RunSteps({StepDef{kGoToField}, StepDef{kSetField, 0, kTarget, TextSpec(), {{0, "\"four\""}}},
                        StepDef{kGoToField, 0, kTarget | ScriptStep::kSelectAll, TextSpec()}}),
              0);
    ASSERT_NE(focus->GetText(), nullptr);
    EXPECT_EQ(focus->GetText()->GetSelectionStart(), 0u);
    EXPECT_EQ(focus->GetText()->GetSelectionEnd(), 4u);
    // Without a target field the step leaves the field.
    EXPECT_EQ(RunSteps({StepDef{kGoToField}}), 0);
    EXPECT_EQ(focus->GetKind(), ActiveObjectBase::kNone);
    struct Case {
        const char* name;
        DBFieldSpec target;
        std::map<short, std::string> calcs;
        int error;
    } cases[] = {
        // The resolver's 111 is not answered: the stored repetition 0 is refused.
        {"calculated repetition -3", TextSpec(0), {{10, "-3"}}, 102},
        {"repetition 70000 is 4464, not shown", TextSpec(0), {{10, "70000"}}, 102},
        {"a field the layout does not show", DBFieldSpec(mOccurrence, HBSerialKey<5>(77), 1), {}, 102},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunSteps({StepDef{kGoToField, 0, kTarget, c.target, c.calcs}}), c.error);
        EXPECT_EQ(focus->GetKind(), ActiveObjectBase::kNone);
    }
}

TEST_F(StepsRecord, NextSerialValueIsTheFieldsNextSerial) {
    FileSpec spec;
    spec.textOptions = DBField::kAutoEnterSerial;
    Build(spec);
    EXPECT_EQ(RunSteps({StepDef{kSetNextSerial, 0, kTarget, TextSpec(), {{0, "\"A100\""}}}}), 0);
    // The next two serials the field hands out.
    DBField field(*mFile, TextSpec());
    for (const char* expected : {"A100", "A101"}) {
        unistring serial;
        ASSERT_EQ(int(field.GenerateSerialValue(serial)), 0);
        EXPECT_EQ(Std(serial), expected);
    }
    // Without a target field or without a calculation.
    EXPECT_EQ(RunSteps({StepDef{kSetNextSerial, 0, 0, std::nullopt, {{0, "1"}}}}), 102);
    EXPECT_EQ(RunSteps({StepDef{kSetNextSerial, 0, kTarget, TextSpec()}}), 5);
}

StepDef Related(const HBSerialKey<5>& occurrence, uint16_t option, int32_t flags = 0) {
    StepDef step{kGoToRelated, option, flags};
    step.occurrence = occurrence;
    return step;
}

TEST_F(StepsRecord, GoToRelatedRecordWithinTheWindowsTable) {
    Build();
    // A second occurrence of the table, every record related to every record.
    HBSerialKey<5> other{std::in_place, 0}, relation{std::in_place, 0};
    ASSERT_EQ(int(SchemaTest::MakeOccurrence(*mFile, kTable, other)), 0);
    ASSERT_EQ(int(SchemaTest::MakeRelationship(*mFile, mOccurrence, other, relation)), 0);
    ASSERT_TRUE(SchemaTest::StoreJoinPredicates(*mFile, mFile->GetDatabaseStorage(), relation,
                                                {DBJoinPred(DBJoinPred::kCartesian)}));
    HBSerialKey<5> lonely{std::in_place, 0};
    ASSERT_EQ(int(SchemaTest::MakeOccurrence(*mFile, kTable, lonely)), 0);
    struct Case {
        const char* name;
        std::vector<StepDef> steps;
        int error;
        long long offset;
        long long found;
    } cases[] = {
        {"no related table", {GoTo(2), StepDef{kGoToRelated, 1}}, 5, 3, 3},
        // The window's own occurrence, no relationship: its current record.
        {"the window's own table", {GoTo(2), Related(mOccurrence, 1)}, 0, 3, 3},
        {"no relationship to another occurrence", {GoTo(2), Related(lonely, 1)}, 103, 3, 3},
        {"the first related record", {GoTo(2), Related(other, 1)}, 0, 1, 3},
        {"only the related records", {GoTo(2), Related(other, 1, 0x2000000)}, 0, 1, 3},
        {"matching every record of the found set", {GoTo(2), Related(other, 1, 0x2000000 | 0x200)}, 0, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunSteps(c.steps), c.error);
        EXPECT_EQ(Offset(), c.offset);
        EXPECT_EQ(mWindow->GetResultSet()->GetRowCount(), c.found);
        EXPECT_TRUE(R().GetTriggersAllowed());
    }
    // Outside browse mode.
    mWindow->SetUserModeQuietly(QXWindowModel::kFindMode);
    EXPECT_EQ(RunSteps({Related(other, 1)}), 3);
    mWindow->SetUserModeQuietly(QXWindowModel::kBrowseMode);
}

}  // namespace
}  // namespace Quarn::UserModelTest
