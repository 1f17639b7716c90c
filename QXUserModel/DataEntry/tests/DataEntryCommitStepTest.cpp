// The commit-records step's options as data entry sees them, on a real file whose field
// takes strict numbers and whose layout asks before a record is saved: one option skips
// the question, the other the validation of what is saved; other steps change nothing.
#include <gtest/gtest.h>

#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Scripts/ScriptStepOptions.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Text/Text.h"

namespace Quarn::UserModelTest {
namespace {

// Stands in the middle of a step, as the runtime does while it performs one.
class StepRuntime : public EngineScriptRuntime {
public:
    using EngineScriptRuntime::EngineScriptRuntime;
    void Perform(short id, uint16_t option) {
        mCurrentStep.SetStepID(id);
        mCurrentStep.SetOption(option);
        mRunning = id != 0;
    }
};

class StepSession : public TestSession {
public:
    using TestSession::TestSession;
    ScriptRuntimeBase* CreateScriptRuntime() const override { return new StepRuntime(const_cast<StepSession&>(*this)); }
};

constexpr uint32_t kAsksBeforeSaving = 0x10;

class DataEntryCommitStepTest : public UserModelFiles {
protected:
    void SetUp() override {
        UserModelFiles::SetUp();
        mSession = std::make_unique<StepSession>(Login());
        FileSpec spec;
        spec.records = {1};
        spec.textValidation = DBField::kValidNumber | DBField::kStrictValidation;
        spec.layoutFlags = {kAsksBeforeSaving};
        MadeFile made = Make("Step.qx7", spec);
        mFile = Open("Step.qx7");
        ASSERT_NE(mFile, nullptr);
        QXLayout layout(mFile->GetLayoutCatalog(), made.layouts[0]);
        ASSERT_EQ(int(layout.Open()), 0);
        ASSERT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(600))));
        LayoutObjectListIter list = layout.GetObjectList(true);
        LayoutObject object(LayoutObject::kField);
        object.SetFieldSpec(DBFieldSpec(made.occurrences[0], kTextField, 1));
        object.SetNumOfReps(1);
        object.mBoundsRect = CoordRect(Coord(10), Coord(10), Coord(110), Coord(30));
        ASSERT_EQ(list.GetList()->Add(object, nullptr), 0);
        ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
        mFocus = new ActiveObjectBase(*mWindow);
        mWindow->SetActiveObject(mFocus);
        mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
    }
    void TearDown() override {
        Runtime().Perform(0, 0);
        UserModelFiles::TearDown();
    }
    StepRuntime& Runtime() { return static_cast<StepRuntime&>(mSession->GetScriptRuntime()); }

    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
    ActiveObjectBase* mFocus = nullptr;
};

TEST_F(DataEntryCommitStepTest, CommitStepOptionsSkipTheQuestionOrTheValidation) {
    struct Case {
        short step;
        uint16_t option;
        bool validated;
        bool asked;
    };
    const Case cases[] = {
        {0, 0, true, true},         // no script
        {75, 0, true, true},        // the commit step without options
        {75, 0x100, false, true},   // saved unvalidated
        {75, 0x80, true, false},    // saved unasked
        {75, 0x180, false, false},  // both
        {-75, 0x100, false, true},  // a step turned off is still the step performed
        {74, 0x180, true, true},    // another step's options mean nothing here
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.step << " option " << c.option);
        mSession->mQuestions.clear();
        Runtime().Perform(c.step, c.option);
        ASSERT_EQ(int(mFocus->EnterObject(0, 1, 0, true, nullptr)), 0);
        ASSERT_EQ(int(mFocus->GrabWriteAccess(false, false)), 0);
        const std::u16string typed = u"abc";
        (void)mFocus->GetText()->Set(reinterpret_cast<const unsigned short*>(typed.data()), typed.size());
        mFocus->mFieldModified = true;
        const DBError saved = mFocus->ExitObject(true);
        EXPECT_EQ(int(saved), c.validated ? 1 : 0);
        if (c.validated) {
            // The refused text stays; a number passes.
            const std::u16string number = u"7";
            (void)mFocus->GetText()->Set(reinterpret_cast<const unsigned short*>(number.data()), number.size());
            ASSERT_EQ(int(mFocus->ExitObject(true)), 0);
        }
        ASSERT_EQ(int(mWindow->GetDataEntryModel().Commit()), 0);
        EXPECT_FALSE(mFocus->HasEnteredRow());
        EXPECT_EQ(mSession->mQuestions.size(), c.asked ? 1u : 0u);
        Runtime().Perform(0, 0);
    }
}

}  // namespace
}  // namespace Quarn::UserModelTest
