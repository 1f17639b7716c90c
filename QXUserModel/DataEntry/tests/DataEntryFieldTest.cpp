// The focused field on a real file: its value loaded for the current record, an edit
// saved through the record cursor in the window's transaction and kept across a commit
// and a reopen, validation refusals that keep the edit, fields that take no edits, and a
// dropped edit that shows the stored value again.
#include <gtest/gtest.h>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Text/Text.h"

namespace Quarn::UserModelTest {
namespace {

class FieldFocus : public ActiveObjectBase {
public:
    using ActiveObjectBase::ActiveObjectBase;
    void OnLoadField() override { ++mLoads; }
    void OnSaveField() override { ++mSaves; }
    int mLoads = 0;
    int mSaves = 0;
};

std::string Chars(const Text& text) {
    std::string out;
    for (char16_t c : ValueTest::Chars(text)) out.push_back(c < 128 ? char(c) : '?');
    return out;
}

class DataEntryFieldTest : public UserModelFiles {
protected:
    void Build(const FileSpec& base) {
        FileSpec spec = base;
        spec.records = {1, 2};
        MadeFile made = Make("Field.qx7", spec);
        mFile = Open("Field.qx7");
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
        mFocus = new FieldFocus(*mWindow);
        mWindow->SetActiveObject(mFocus);
        mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
    }
    // Types as the editing bracket will: write access first, then the text, marked.
    DBError Type(const std::string& text) {
        if (DBError error = mFocus->GrabWriteAccess(false, true); error != 0) return error;
        std::u16string units(text.begin(), text.end());
        (void)mFocus->GetText()->Set(reinterpret_cast<const unsigned short*>(units.data()), units.size());
        mFocus->mFieldModified = true;
        return 0;
    }

    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
    FieldFocus* mFocus = nullptr;
};

TEST_F(DataEntryFieldTest, TypedValueSurvivesCommitAndReopen) {
    Build(FileSpec());
    ASSERT_EQ(int(mFocus->EnterObject(0, 1, 0, true, nullptr)), 0);
    ASSERT_EQ(mFocus->GetKind(), ActiveObjectBase::kTextField);
    EXPECT_TRUE(mFocus->IsFieldEmpty());
    EXPECT_EQ(Chars(*mFocus->GetText()), "");
    ASSERT_EQ(int(Type("Hello")), 0);
    EXPECT_TRUE(mFocus->mFlags & ActiveObjectBase::kFlagWriteAccess);
    const int loads = mFocus->mLoads;
    ASSERT_EQ(int(mFocus->ExitObject(true)), 0);
    // Its own write does not reload the field.
    EXPECT_EQ(mFocus->mLoads, loads);
    EXPECT_FALSE(mFocus->mFieldModified);
    EXPECT_FALSE(mWindow->GetTransaction().IsEmpty());
    // Entered again, the field shows the saved value of the held record.
    ASSERT_EQ(int(mFocus->EnterObject(0, 1, 0, true, nullptr)), 0);
    EXPECT_EQ(Chars(*mFocus->GetText()), "Hello");
    EXPECT_FALSE(mFocus->IsFieldEmpty());
    ASSERT_EQ(int(mFocus->ExitRow(true, true)), 0);
    EXPECT_TRUE(mWindow->GetTransaction().IsEmpty());
    ASSERT_EQ(int(mSession->CloseWindow(*mWindow, true)), 0);
    ASSERT_FALSE(IsOpen(mFile));

    mFile = Open("Field.qx7");
    ASSERT_NE(mFile, nullptr);
    mWindow = OpenWindow(*mFile);
    ASSERT_NE(mWindow, nullptr);
    mFocus = new FieldFocus(*mWindow);
    mWindow->SetActiveObject(mFocus);
    mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
    ASSERT_EQ(int(mFocus->EnterObject(0, 1, 0, true, nullptr)), 0);
    EXPECT_EQ(Chars(*mFocus->GetText()), "Hello");
    // The other record was not touched.
    ASSERT_EQ(int(mFocus->ExitRow(true, true)), 0);
    mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(2));
    ASSERT_EQ(int(mFocus->EnterObject(0, 1, 0, true, nullptr)), 0);
    EXPECT_EQ(Chars(*mFocus->GetText()), "");
}

TEST_F(DataEntryFieldTest, DroppedEditShowsStoredValueAndEmptyStaysUnwritten) {
    Build(FileSpec());
    ASSERT_EQ(int(mFocus->EnterObject(0, 1, 0, true, nullptr)), 0);
    ASSERT_EQ(int(Type("Draft")), 0);
    ASSERT_EQ(int(mFocus->ExitObject(false)), 0);
    EXPECT_FALSE(mFocus->mFieldModified);
    EXPECT_EQ(Chars(*mFocus->GetText()), "");
    // Empty when loaded and still empty when saved: nothing is written, no trigger runs.
    ASSERT_EQ(int(mFocus->EnterObject(0, 1, 0, true, nullptr)), 0);
    mFocus->mFieldModified = true;
    mWindow->mTriggersRun.clear();
    ASSERT_EQ(int(mFocus->SaveField()), 0);
    for (unsigned short event : mWindow->mTriggersRun) EXPECT_NE(event, ActiveObjectBase::kPreSaveFieldEvent);
    ASSERT_EQ(int(mFocus->ExitRow(false, true)), 0);
}

TEST_F(DataEntryFieldTest, PreSaveTriggerScriptHoldsTheWriteBack) {
    Build(FileSpec());
    ASSERT_EQ(int(mFocus->EnterObject(0, 1, 0, true, nullptr)), 0);
    ASSERT_EQ(int(Type("Later")), 0);
    mWindow->mScriptedEvents.insert(ActiveObjectBase::kPreSaveFieldEvent);
    EXPECT_EQ(int(mFocus->SaveField()), int(QXSession::kHeldForTrigger));
    // Nothing was written: the edit waits, and the record still reads empty.
    EXPECT_TRUE(mFocus->mFieldModified);
    EXPECT_EQ(Chars(*mFocus->GetText()), "Later");
    // Read outside any data-access scope: the typed text does not answer for the record.
    DBData stored;
    const DBFieldSpec spec(kTable, kTextField, 1);
    ASSERT_NE(mWindow->GetCursor(), nullptr);
    ASSERT_EQ(int(mWindow->GetCursor()->GetData(stored, spec, DBField(*mFile, spec), 0xffff, 0xffff)), 0);
    EXPECT_TRUE(stored.IsEmpty());
}

TEST_F(DataEntryFieldTest, ValidationRefusalKeepsTheEditAndReports) {
    FileSpec spec;
    spec.textValidation = DBField::kValidNumber | DBField::kStrictValidation;
    Build(spec);
    ASSERT_EQ(int(mFocus->EnterObject(0, 1, 0, true, nullptr)), 0);
    ASSERT_EQ(int(Type("abc")), 0);
    const DBError error = mFocus->ExitObject(true);
    ASSERT_EQ(int(error), 1);
    ASSERT_NE(error.GetExtendedError(), nullptr);
    const int code = error.GetExtendedError()->mCode;
    EXPECT_TRUE(code == 8 || (code >= 500 && code <= 511)) << code;
    // The field keeps the focus and the typed text for the user to mend.
    EXPECT_EQ(mFocus->GetKind(), ActiveObjectBase::kTextField);
    EXPECT_TRUE(mFocus->mFieldModified);
    EXPECT_EQ(Chars(*mFocus->GetText()), "abc");
    ASSERT_EQ(int(Type("42")), 0);
    ASSERT_EQ(int(mFocus->ExitObject(true)), 0);
    ASSERT_EQ(int(mFocus->ExitRow(true, true)), 0);
    ASSERT_EQ(int(mFocus->EnterObject(0, 1, 0, true, nullptr)), 0);
    EXPECT_EQ(Chars(*mFocus->GetText()), "42");
}

TEST_F(DataEntryFieldTest, FieldWithoutWriteAccessRefuses) {
    FileSpec spec;
    spec.textOptions = 0x100;  // entry closed: the value is set only by the engine
    Build(spec);
    ASSERT_EQ(int(mFocus->EnterObject(0, 1, 0, true, nullptr)), 0);
    EXPECT_TRUE(mFocus->mFlags & ActiveObjectBase::kFlagReadOnly);
    EXPECT_EQ(int(mFocus->GetWriteAccessError()), 201);
    EXPECT_EQ(int(mFocus->GrabWriteAccess(false, true)), 201);
    EXPECT_FALSE(mFocus->mFlags & ActiveObjectBase::kFlagWriteAccess);
    EXPECT_TRUE(mWindow->GetTransaction().IsEmpty());
}

}  // namespace
}  // namespace Quarn::UserModelTest
