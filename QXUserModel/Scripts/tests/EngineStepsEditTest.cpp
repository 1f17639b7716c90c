// Editing steps run from scripts and from buttons on a real file: the edit steps on a
// focused container field, undo and redo of a script's typing, and a reverted record
// read back by a calculation of the same script.

#include <algorithm>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Schema/tests/GraphTestSupport.h"
#include "DBEngine/Sessions/DBVarMap.h"
#include "QXUserModel/Scripts/tests/ScriptStepsFixture.h"

namespace Quarn::UserModelTest {
namespace {

constexpr short kInsertDate = 13;
constexpr short kGoToRecordStep = 16;
constexpr short kGoToFieldStep = 17;
constexpr short kUndoRedo = 45;
constexpr short kCut = 46;
constexpr short kPaste = 48;
constexpr short kClear = 49;
constexpr short kRevertRecord = 51;
constexpr short kInsertText = 61;
constexpr short kSetFieldStep = 76;

class StepsEdit : public ScriptSteps {
protected:
    DBFieldSpec ContainerSpec() const { return DBFieldSpec(mOccurrence, kPictureField, 1); }
    // What the focused field shows.
    std::string FocusedText() {
        ActiveObjectBase* focus = mWindow->GetActiveObject();
        if (!focus || !focus->GetTextObj()) return "(no focus)";
        unistring text;
        focus->GetTextObj()->GetTextBuffer().Get(text, 0, focus->GetTextObj()->GetLength());
        return Std(text);
    }
    // Runs one step as a button does, outside any script, and answers the errors the
    // session was told of.
    std::vector<int> RunAsButton(short id) {
        mSession->mErrors.clear();
        ScriptStep step;
        step.SetStepID(id);
        RefCountedObjPtr<DBCatalogItemList> items = ButtonItems();
        EXPECT_EQ(int(R().ExecuteScriptStep(*mWindow, step, items, U("Button"))), 0);
        for (int ticks = 0; ticks < 100 && (R().IsRunning() || R().IsStartPending()); ++ticks) R().OnIdle();
        return mSession->mErrors;
    }
};

TEST_F(StepsEdit, EditStepsFromAButtonActOnAFocusedContainerField) {
    DBLibrary::InstallContainerLibrary();
    FileSpec spec;
    spec.containerField = true;
    Build(spec);
    ASSERT_EQ(RunSteps({StepDef{kGoToRecordStep, 1}, StepDef{kGoToFieldStep, 0, ScriptStep::kTargetField, ContainerSpec()}}),
              0);
    ASSERT_NE(mWindow->GetActiveObject(), nullptr);
    ASSERT_EQ(mWindow->GetActiveObject()->GetKind(), ActiveObjectBase::kContainerField);
    for (short id : {kCut, kPaste, kClear, kInsertDate}) {
        const std::vector<int> errors = RunAsButton(id);
        EXPECT_EQ(std::count(errors.begin(), errors.end(), int(EngineScriptRuntime::kNoFieldFocused)), 0) << id;
    }
    // With nothing focused the same steps are refused.
    mWindow->GetActiveObject()->ExitObject(false);
    for (short id : {kCut, kClear}) EXPECT_EQ(RunAsButton(id), std::vector<int>{4100}) << id;
}

TEST_F(StepsEdit, UndoAndRedoStepsTakeBackAndRedoTheScriptsTyping) {
    Build();
    StepDef insert{kInsertText};
    insert.text = "abc";
    ASSERT_EQ(RunSteps({StepDef{kGoToRecordStep, 1}, StepDef{kGoToFieldStep, 0, ScriptStep::kTargetField, TextSpec()},
                        insert}),
              0);
    ASSERT_EQ(FocusedText(), "abc");
    EXPECT_EQ(RunSteps({StepDef{kUndoRedo, 1}}), 0);
    EXPECT_EQ(FocusedText(), "");
    EXPECT_EQ(RunSteps({StepDef{kUndoRedo, 2}}), 0);
    EXPECT_EQ(FocusedText(), "abc");
    // Option 0 toggles: nothing is left to redo, so it undoes.
    EXPECT_EQ(RunSteps({StepDef{kUndoRedo, 0}}), 0);
    EXPECT_EQ(FocusedText(), "");
}

// The reverted record reads its committed value at once, not an empty one.
TEST_F(StepsEdit, RevertRecordAfterSetFieldReadsTheCommittedValue) {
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
    auto set = [&](const char* formula) { return StepDef{kSetFieldStep, 0, ScriptStep::kTargetField, TextSpec(), {{0, formula}}}; };
    ASSERT_EQ(RunSteps({StepDef{kGoToRecordStep, 1}, set("\"kept\""), StepDef{kGoToRecordStep, 2},
                        StepDef{kGoToRecordStep, 1}}),
              0);
    ASSERT_EQ(ValueOf(1), "kept");
    StepDef seen{kSetVariableStep};
    seen.text = "$$seen";
    seen.calcs[1] = "Note & \"|\"";
    EXPECT_EQ(RunSteps({set("\"changed\""), StepDef{kRevertRecord, 0, ScriptStep::kNoDialog}, seen}), 0);
    const DBData* value = mFile->GetGlobalVars().GetVariableValue(U("$$seen"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(TextOf(*value), "kept|");
    EXPECT_TRUE(mWindow->GetTransaction().IsEmpty());
    EXPECT_EQ(ValueOf(1), "kept");
}

}  // namespace
}  // namespace Quarn::UserModelTest
