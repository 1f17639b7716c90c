// Operations held back by triggers stored on a real layout: each returns 3000 with nothing
// done while the trigger's script waits; "go on" performs it once without firing the same
// trigger again, "cancel" leaves everything as it was.
#include <gtest/gtest.h>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "QXUserModel/DataEntry/TriggerActions.h"
#include "QXUserModel/tests/TriggerFixture.h"
#include "Support/Text/Text.h"

namespace Quarn::UserModelTest {
namespace {

class TriggerActionsTest : public TriggerFiles {
protected:
    TriggerWindow* OnRecord(const std::vector<StoredTrigger>& triggers, short focus = -1,
                            const char* name = "Triggers.qx7") {
        TriggerWindow* window = OpenWith(triggers, name);
        if (!window) return nullptr;
        window->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
        if (focus != -1) {
            EXPECT_EQ(int(window->GetDataEntryModel().GotoObject(focus, 1, 0, nullptr)), 0);
        }
        window->mStarted.clear();
        return window;
    }
    // Types into the focused field as the editing bracket will.
    static DBError Type(QXWindowModel& window, const std::string& text) {
        ActiveObjectBase* focus = window.GetActiveObject();
        if (DBError error = focus->GrabWriteAccess(false, true); error != 0) return error;
        std::u16string units(text.begin(), text.end());
        (void)focus->GetText()->Set(reinterpret_cast<const unsigned short*>(units.data()), units.size());
        focus->mFieldModified = true;
        return 0;
    }
    std::vector<uint64_t> Stored() {
        std::vector<uint64_t> ids;
        DBTableProxy* proxy = mFile->GetTableProxy(kTable);
        RefCountedObjPtr<DBRowSet> all;
        if (!proxy || proxy->GetMasterRecordSet(all) != 0) return ids;
        DBRecordCursor cursor;
        cursor.SetRowSet(DBRowSetPtr(all.Get()));
        for (bool on = cursor.Reset(); on; on = cursor.GetNext()) ids.push_back(cursor.GetRowKey().GetSerialKeyValue());
        return ids;
    }
    std::string Read(uint64_t id) {
        DBTableProxy* proxy = mFile->GetTableProxy(kTable);
        RefCountedObjPtr<DBRowSet> all;
        EXPECT_EQ(int(proxy->GetMasterRecordSet(all)), 0);
        DBRecordCursor cursor;
        cursor.SetRowSet(DBRowSetPtr(all.Get()));
        cursor.Set(HBSerialKey<9>(id));
        RefCountedObjPtr<DBFieldCatalog> fields = mFile->GetFieldCatalog(kTable);
        DBField field(*fields, kTextField);
        DBData value;
        if (cursor.GetData(value, DBFieldSpec(kTable, kTextField, 1), field, 0, 0) != 0) return "<error>";
        std::string out;
        for (char16_t c : ValueTest::Chars(value.GetAsText())) out.push_back(c < 128 ? char(c) : '?');
        return out;
    }
};

// Commit held back by the layout's commit trigger (104): nothing is committed until the
// script goes on; a cancel keeps the edit.
TEST_F(TriggerActionsTest, CommitReplayedOnceAfterItsTrigger) {
    TriggerWindow* window = OnRecord({{-1, 104}}, kFieldA);
    ASSERT_NE(window, nullptr);
    DataEntryModel& model = window->GetDataEntryModel();
    ASSERT_EQ(int(Type(*window, "held")), 0);
    ASSERT_EQ(int(window->GetActiveObject()->SaveField()), 0);
    EXPECT_EQ(int(model.Commit()), 3000);
    EXPECT_FALSE(window->GetTransaction().IsEmpty());
    EXPECT_EQ(window->mStarted, std::vector<unsigned short>{104});
    ASSERT_TRUE(Runtime().EndTopFrame(true));
    EXPECT_FALSE(window->GetTransaction().IsEmpty()) << "cancelled: still uncommitted";
    EXPECT_EQ(int(model.Commit()), 3000);
    ASSERT_TRUE(Runtime().EndTopFrame(false));
    EXPECT_TRUE(window->GetTransaction().IsEmpty());
    EXPECT_EQ(Read(1), "held");
    EXPECT_EQ(window->mStarted.size(), 2u);
    EXPECT_EQ(Runtime().GetFrameCount(), 0u);
    EXPECT_TRUE(mSession->mErrors.empty());
}

// A revert that asked first is replayed without asking again; so is a delete, whose
// revert of the entered row met the trigger.
TEST_F(TriggerActionsTest, RevertAndDeleteReplayedWithoutAskingAgain) {
    TriggerWindow* window = OnRecord({{-1, 105}}, kFieldA);
    ASSERT_NE(window, nullptr);
    DataEntryModel& model = window->GetDataEntryModel();
    ASSERT_EQ(int(Type(*window, "dropped")), 0);
    ASSERT_EQ(int(window->GetActiveObject()->SaveField()), 0);
    EXPECT_EQ(int(model.Abort(true)), 3000);
    EXPECT_EQ(mSession->mQuestions, std::vector<int>{DataEntryModel::kConfirmRevertRecord});
    ASSERT_TRUE(Runtime().EndTopFrame(false));
    EXPECT_TRUE(window->GetTransaction().IsEmpty());
    EXPECT_EQ(mSession->mQuestions.size(), 1u);
    EXPECT_EQ(Read(1), "");

    mSession->mQuestions.clear();
    window->GetDataEntryModel().GotoRow(HBSerialKey<9>(2));
    ASSERT_EQ(int(model.GotoObject(kFieldA, 1, 0, nullptr)), 0);
    ASSERT_EQ(int(Type(*window, "gone")), 0);
    ASSERT_EQ(int(window->GetActiveObject()->SaveField()), 0);
    EXPECT_EQ(int(model.DeleteRow(true)), 3000);
    EXPECT_EQ(mSession->mQuestions, std::vector<int>{DataEntryModel::kConfirmDeleteRecord});
    EXPECT_EQ(Stored(), (std::vector<uint64_t>{1, 2, 3}));
    ASSERT_TRUE(Runtime().EndTopFrame(false));
    EXPECT_EQ(Stored(), (std::vector<uint64_t>{1, 3}));
    EXPECT_EQ(mSession->mQuestions.size(), 1u);
}

// Leaving field A runs its exit trigger (2): a click on B and a tab both wait for it and
// are made after the script, the exit trigger not firing again.
TEST_F(TriggerActionsTest, GotoObjectAndNextObjectWaitForTheExitTrigger) {
    TriggerWindow* window = OnRecord({{kFieldA, 2}}, kFieldA);
    ASSERT_NE(window, nullptr);
    DataEntryModel& model = window->GetDataEntryModel();
    ActiveObjectBase* focus = window->GetActiveObject();
    EXPECT_EQ(int(model.GotoObject(kFieldB, 1, 0, nullptr)), 3000);
    EXPECT_EQ(focus->GetObjIndex(), kFieldA);
    ASSERT_TRUE(Runtime().EndTopFrame(true));
    EXPECT_EQ(focus->GetObjIndex(), kFieldA);
    EXPECT_EQ(int(model.GotoObject(kFieldB, 1, 0, nullptr)), 3000);
    ASSERT_TRUE(Runtime().EndTopFrame(false));
    EXPECT_EQ(focus->GetObjIndex(), kFieldB);
    EXPECT_EQ(window->mStarted, (std::vector<unsigned short>{2, 2}));

    // Back on A by tabbing (B has no exit trigger), then a tab that waits.
    ASSERT_EQ(int(model.GotoNextObject(true, true, true, false)), 0);
    ASSERT_EQ(focus->GetObjIndex(), kFieldA);
    EXPECT_EQ(int(model.GotoNextObject(true, true, true, false)), 3000);
    EXPECT_EQ(focus->GetObjIndex(), kFieldA);
    ASSERT_TRUE(Runtime().EndTopFrame(false));
    EXPECT_EQ(focus->GetObjIndex(), kFieldB);
    EXPECT_EQ(window->mStarted.size(), 3u);
    EXPECT_EQ(Runtime().GetFrameCount(), 0u);
}

// The field's save trigger (6) holds the save back; the replay saves only while the
// trigger's flag still masks the window.
TEST_F(TriggerActionsTest, SaveFieldReplayedOnlyWhileItsFlagIsMasked) {
    TriggerWindow* window = OnRecord({{kFieldA, 6}}, kFieldA);
    ASSERT_NE(window, nullptr);
    ActiveObjectBase* focus = window->GetActiveObject();
    ASSERT_EQ(int(Type(*window, "saved")), 0);
    EXPECT_EQ(int(focus->SaveField()), 3000);
    EXPECT_TRUE(focus->mFieldModified);
    ASSERT_TRUE(Runtime().EndTopFrame(false));
    EXPECT_FALSE(focus->mFieldModified);
    ASSERT_EQ(int(window->GetDataEntryModel().Commit()), 0);
    EXPECT_EQ(Read(1), "saved");

    ASSERT_EQ(int(window->GetDataEntryModel().GotoObject(kFieldA, 1, 0, nullptr)), 0);
    ASSERT_EQ(int(Type(*window, "unsaved")), 0);
    EXPECT_EQ(int(focus->SaveField()), 3000);
    window->ClearTriggerMask(SaveFieldTrigger::kSaveFlag);
    ASSERT_TRUE(Runtime().EndTopFrame(false));
    EXPECT_TRUE(focus->mFieldModified) << "the flag was cleared: nothing saved";
    EXPECT_EQ(window->mStarted.size(), 2u);
}

// A layout change waits for the layout-exit trigger (109); the replay loads the layout.
TEST_F(TriggerActionsTest, GotoLayoutReplayedAfterLayoutExitTrigger) {
    TriggerWindow* window = OnRecord({{-1, 109}});
    ASSERT_NE(window, nullptr);
    const HBSerialKey<7> main = mMade.layouts[0], other = mMade.layouts[1];
    EXPECT_EQ(int(window->GotoLayout(other, true)), 3000);
    EXPECT_EQ(window->GetLayoutKey(), main);
    ASSERT_TRUE(Runtime().EndTopFrame(true));
    EXPECT_EQ(window->GetLayoutKey(), main);
    EXPECT_EQ(int(window->GotoLayout(other, true)), 3000);
    ASSERT_TRUE(Runtime().EndTopFrame(false));
    EXPECT_EQ(window->GetLayoutKey(), other);
    EXPECT_EQ(window->mStarted, (std::vector<unsigned short>{109, 109}));
}

// Of two vetoed operations while the first script waits, the later capture replaces the
// earlier: only the layout change is made. A capture with no trigger state waiting is
// deleted at once.
TEST_F(TriggerActionsTest, SecondCaptureReplacesTheFirst) {
    TriggerWindow* window = OnRecord({{-1, 107}, {-1, 109}});
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(int(window->SetUserMode(QXWindowModel::kFindMode, true, true)), 3000);
    EXPECT_EQ(int(window->GotoLayout(mMade.layouts[1], true)), 3000);
    ASSERT_EQ(Runtime().GetFrameCount(), 2u);
    ASSERT_TRUE(Runtime().EndTopFrame(false));
    EXPECT_EQ(window->GetLayoutKey(), mMade.layouts[0]) << "the action waits in the lower state";
    // The layout change is made; the layout-exit trigger's own state has ended by now,
    // so the change meets it again and waits for that script.
    ASSERT_TRUE(Runtime().EndTopFrame(false));
    EXPECT_EQ(TopEvent(), 109);
    ASSERT_TRUE(Runtime().EndTopFrame(false));
    EXPECT_EQ(window->GetLayoutKey(), mMade.layouts[1]);
    EXPECT_EQ(window->GetUserMode(), QXWindowModel::kBrowseMode);
    EXPECT_EQ(Runtime().GetFrameCount(), 0u);
    // Nothing waits: the action goes (ASan sees it freed) and nothing is performed.
    Runtime().CaptureTriggerAction(new SetUserModeTrigger(QXWindowModel::kFindMode), nullptr, true);
    EXPECT_EQ(window->GetUserMode(), QXWindowModel::kBrowseMode);
}

// Closing the last window waits for its layout-exit trigger; when the window is closed
// meanwhile, the replay closes its file, but only when it was the file's last window.
TEST_F(TriggerActionsTest, CloseWindowReplayClosesTheFileOnlyForTheLastWindow) {
    TriggerWindow* window = OnRecord({{-1, 109}});
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(int(window->CloseWindow()), 3000);
    EXPECT_EQ(mSession->GetWindowCount(), 1u);
    ASSERT_TRUE(Runtime().EndTopFrame(false));
    EXPECT_EQ(mSession->GetWindowCount(), 0u);
    EXPECT_FALSE(IsOpen(mFile));
}

TEST_F(TriggerActionsTest, CloseWindowGoneMeanwhile) {
    for (bool last : {true, false}) {
        SCOPED_TRACE(last ? "last window" : "one of two");
        TriggerWindow* window = OnRecord({{-1, 109}}, -1, last ? "Last.qx7" : "OneOfTwo.qx7");
        ASSERT_NE(window, nullptr);
        TestWindow* second = last ? nullptr : OpenWindow(*mFile);
        EXPECT_EQ(int(window->CloseWindow()), 3000);
        // Closed without its file while the script waits (its triggers are masked).
        ASSERT_EQ(int(mSession->CloseWindow(*window, false)), 0);
        EXPECT_TRUE(IsOpen(mFile));
        ASSERT_TRUE(Runtime().EndTopFrame(false));
        EXPECT_EQ(IsOpen(mFile), !last);
        // The second window's own close meets the trigger and is made after its script.
        if (second) (void)second->CloseWindow();
        while (Runtime().EndTopFrame(false)) {
        }
        EXPECT_FALSE(IsOpen(mFile));
        mFile = nullptr;
    }
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

// Closing a file, or every file, waits for its window's layout-exit trigger; "cancel"
// leaves the file open, "go on" closes it.
TEST_F(TriggerActionsTest, CloseFileAndCloseAllReplayedAfterTheTrigger) {
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "all files" : "one file");
        TriggerWindow* window = OnRecord({{-1, 109}}, -1, all ? "All.qx7" : "One.qx7");
        ASSERT_NE(window, nullptr);
        const auto close = [&] {
            RefCountedObjPtr<DBFileUser> handle(mFile);
            return int(all ? mSession->CloseAllFileUsers() : mSession->CloseFileUser(handle));
        };
        EXPECT_EQ(close(), 3000);
        EXPECT_TRUE(IsOpen(mFile));
        ASSERT_TRUE(Runtime().EndTopFrame(true));
        EXPECT_TRUE(IsOpen(mFile));
        EXPECT_EQ(mSession->GetWindowCount(), 1u);
        EXPECT_EQ(close(), 3000);
        ASSERT_TRUE(Runtime().EndTopFrame(false));
        EXPECT_FALSE(IsOpen(mFile));
        EXPECT_EQ(mSession->GetWindowCount(), 0u);
        EXPECT_EQ(Runtime().GetFrameCount(), 0u);
        mFile = nullptr;
    }
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

// A trigger met while a held-back action is performed takes over that action's flags: the
// layout-exit trigger stays masked until the layout-load trigger's script has ended too.
TEST_F(TriggerActionsTest, TriggerDuringAReplayKeepsTheReplayedFlagsMasked) {
    TriggerWindow* window = OnRecord({{-1, 109, 0x7, 0}, {-1, 101, 0x7, 1}, {-1, 109, 0x7, 1}});
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(int(window->GotoLayout(mMade.layouts[1], true)), 3000);
    ASSERT_TRUE(Runtime().EndTopFrame(false));
    EXPECT_EQ(window->GetLayoutKey(), mMade.layouts[1]);
    EXPECT_EQ(TopEvent(), 101);
    EXPECT_EQ(window->GetTriggerMask(), 0x8000u);
    // While the load trigger's script waits, leaving the layout fires no exit trigger.
    EXPECT_EQ(int(window->GotoLayout(mMade.layouts[0], true)), 0);
    ASSERT_TRUE(Runtime().EndTopFrame(false));
    EXPECT_EQ(window->GetTriggerMask(), 0u);
    EXPECT_EQ(window->mStarted, (std::vector<unsigned short>{109, 101}));
}

}  // namespace
}  // namespace Quarn::UserModelTest
