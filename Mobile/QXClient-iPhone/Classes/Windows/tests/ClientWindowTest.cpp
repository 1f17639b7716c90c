#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "Mobile/QXClient-iPhone/Classes/App/WrapperObjects.h"
#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Platform/UI/Texts.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXUserModel/Drawing/LVPartInstanceManager.h"
#include "QXUserModel/DataEntry/ReplaceSettings.h"
#include "QXUserModel/Drawing/ViewTargetDescriptor.h"
#include "Support/Runtime/Errors.h"
#include "Support/Runtime/SwapStreams.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/tests/ShellWindowFixture.h"

namespace Quarn::ShellWindowTest {
namespace {

using Platform::UI::LocalizedString;
constexpr uint32_t kAllBits = 0xFFF;

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    for (const std::string& t : texts)
        if (t == text) return true;
    return false;
}

using ClientWindowTest = ShellWindowTest;

TEST_F(ClientWindowTest, HooksSetTheirDirtyBits) {
    Build(20, 10, DataEntryView::kFormView);
    struct Case {
        const char* hook;
        std::function<void(ClientWindow&)> call;
        uint32_t bits;
    };
    const std::vector<Case> cases = {
        {"row state", [](ClientWindow& w) { w.OnRowStateChange(); }, 0x3},
        {"window name", [](ClientWindow& w) { w.OnWindowNameChange(); }, 0x3},
        {"activate", [](ClientWindow& w) { w.OnWindowActivate(); }, 0x1 | 0x2 | 0x8 | 0x400},
        {"view style", [](ClientWindow& w) { w.OnViewChange(); }, 0x1 | 0x2 | 0x400 | 0x80},
        {"refresh", [](ClientWindow& w) { w.RefreshWindow(false, false, false); }, 0x1 | 0x2 | 0x4},
        {"zoom", [](ClientWindow& w) { w.SetScaleFactor(1.5f); }, 0x400},
        {"record selection", [](ClientWindow& w) { w.OnRowSelectionChange(false, false); }, 0x1 | 0x2 | 0x4 | 0x80},
        {"found set replaced (form)", [](ClientWindow& w) { w.OnRowSetChange(w.GetResultSet(), false, false); },
         0x1 | 0x2 | 0x4},
        {"record count (form)", [](ClientWindow& w) { w.OnRowCountChange(w.GetResultSet()); }, 0x1 | 0x2},
    };
    for (const Case& c : cases) {
        mWindow->ClearDirty(kAllBits);
        c.call(*mWindow);
        EXPECT_EQ(mWindow->GetDirtyFlags(), c.bits) << c.hook;
    }
    // In a list the record count and a replaced set resize the content instead.
    ASSERT_EQ(int(mWindow->DataEntryView::SetViewStyle(DataEntryView::kListView, true)), 0);
    mWindow->ClearDirty(kAllBits);
    mWindow->OnRowCountChange(mWindow->GetResultSet());
    EXPECT_EQ(mWindow->GetDirtyFlags(), 0x1u | 0x2 | 0x400);
    mWindow->ClearDirty(kAllBits);
    mWindow->OnRowSetChange(mWindow->GetResultSet(), false, false);
    EXPECT_EQ(mWindow->GetDirtyFlags(), 0x1u | 0x2 | 0x400);
}

TEST_F(ClientWindowTest, TheTickAppliesTheBitsInOrderAndTheyAreCleared) {
    Build(50);
    mWindow->ClearDirty(kAllBits);
    mWindow->SetDirty(0x1 | 0x2 | 0x4 | 0x200 | 0x400);
    mWindow->OnIdle(false);
    const std::vector<std::string> calls = mController.TakeCalls();
    // The content size first (its rebuild resets the views at once on the main thread),
    // then the views (with the toolbar and the data views, whose bits the reset clears)
    // and the status.
    const std::vector<std::string> expected = {"resetViews", "syncActiveView", "refreshWindowStatus"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(mWindow->GetDirtyFlags(), 0u);

    // A window not on screen keeps its bits for later; only its content size is brought
    // up to date.
    mController.clearClientWindow();
    (void)mController.TakeCalls();
    mWindow->SetDirty(0x1 | 0x4 | 0x80);
    mWindow->OnIdle(false);
    EXPECT_TRUE(mController.TakeCalls().empty());
    EXPECT_EQ(mWindow->GetDirtyFlags(), 0x1u | 0x4 | 0x80);

    // Freezing: while frozen the window is not current and the tick ends the freeze.
    mController.setClientWindow(mWindow);
    gWindowRefreshFrozen.store(true);
    EXPECT_FALSE(mWindow->IsCurrentWindow());
    mWindow->OnIdle(false);
    EXPECT_TRUE(mWindow->IsCurrentWindow());
}

TEST_F(ClientWindowTest, RecordChangesRedrawOnlyWhatIsShown) {
    Build(30, 10, DataEntryView::kFormView);
    const HBSerialKey<5> occurrence = mWindow->GetLayout().GetLayoutDef().mTableAliasKey;
    auto commit = [&](uint64_t id, const std::string& text) {
        DBTransaction transaction;
        DBField field(*mFile, UserModelTest::kTable, UserModelTest::kTextField);
        DBRecordCursor cursor(*mFile, UserModelTest::kTable, HBSerialKey<9>(id));
        DBData value;
        ASSERT_EQ(int(value.SetAsText(text, mFile->GetLocale(), kDBText)), 0);
        ASSERT_EQ(int(cursor.PutData(transaction, value, DBFieldSpec(UserModelTest::kTable, UserModelTest::kTextField, 1),
                                     field, nullptr, true)),
                  0);
        ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
    };
    const uint64_t current = mWindow->GetCurrentRow().GetSerialKeyValue();
    ASSERT_NE(current, 0u);
    mWindow->ClearDirty(kAllBits);
    commit(current == 7 ? 8 : 7, "elsewhere");
    EXPECT_FALSE(mWindow->IsDirty(0x4)) << "a record not shown";
    commit(current, "shown");
    EXPECT_TRUE(mWindow->IsDirty(0x4)) << "the record shown";

    // A notice of many records at once redraws without looking at them; another kind of
    // notice looks at each record.
    // The table's list of all its records: a notice of many records.
    DBRidList rids(mFile->GetDatabaseStorage(),
                   UserModelTest::MakePath({&UserModelTest::kTable, &KMasterList}), false);
    ASSERT_GT(rids.GetCount(), 1);
    struct Case {
        unsigned long kind;
        bool redraws;
    };
    for (const Case& c : {Case{0x400, true}, Case{0x500, false}, Case{0x100, false}}) {
        mWindow->ClearDirty(kAllBits);
        // Of a table the window shows no record of: only the notice of many redraws.
        DBRidListIter iter(&rids, true, false);
        mWindow->OnDataChange(c.kind, HBSerialKey<5>(999), rids, iter, nullptr);
        EXPECT_EQ(mWindow->IsDirty(0x4), c.redraws) << std::hex << c.kind;
    }
    // While a content-size reset is pending no record is looked at.
    mWindow->ClearDirty(kAllBits);
    mWindow->SetDirty(0x400);
    const HBSerialKey<9> shown(current);
    mWindow->OnDataChange(0x100, occurrence, &shown, nullptr);
    EXPECT_FALSE(mWindow->IsDirty(0x4));
    mWindow->ClearDirty(kAllBits);
    mWindow->OnDataChange(0x100, occurrence, &shown, nullptr);
    EXPECT_TRUE(mWindow->IsDirty(0x4));
}

TEST_F(ClientWindowTest, ADeletedShownRecordLeavesTheWindowOnTheNearestOne) {
    Build(10, 10, DataEntryView::kFormView);
    const uint64_t shown = mWindow->GetCurrentRow().GetSerialKeyValue();
    ASSERT_NE(shown, 0u);
    mWindow->ClearDirty(kAllBits);
    {
        DBTransaction transaction;
        DBRecordCursor cursor(*mFile, UserModelTest::kTable, HBSerialKey<9>(shown));
        ASSERT_EQ(int(cursor.Delete(transaction, 1, nullptr)), 0);
        ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
    }
    mFiles.mSession->ProcessNotifications();
    const uint64_t now = mWindow->GetCurrentRow().GetSerialKeyValue();
    EXPECT_NE(now, shown);
    EXPECT_TRUE(now == shown + 1 || now == shown - 1) << now;
    EXPECT_EQ(mWindow->GetResultSet()->GetRowCount(), 9);
    EXPECT_TRUE(mWindow->IsDirty(0x1 | 0x2)) << "the record count is shown anew";
}

TEST_F(ClientWindowTest, TheThumbnailIsTheVisiblePartAtTheButtonsSize) {
    Build(20, 10, DataEntryView::kFormView);
    // No thumbnail for an empty size or an empty view.
    mWindow->BuildCachedImage(CoordSize(0.0f, 50.0f));
    EXPECT_EQ(mWindow->GetCachedImage(), nullptr);
    mWindow->SetViewSize(CoordSize(0.0f, 480.0f));
    mWindow->BuildCachedImage(CoordSize(80.0f, 120.0f));
    EXPECT_EQ(mWindow->GetCachedImage(), nullptr);
    mWindow->SetViewSize(CoordSize(320.0f, 480.0f));
    mWindow->BuildCachedImage(CoordSize(80.0f, 120.0f));
    cairo_surface_t* image = mWindow->GetCachedImage();
    ASSERT_NE(image, nullptr);
    const float scale = MainDeviceScale();
    EXPECT_EQ(cairo_image_surface_get_width(image), int(80 * scale));
    EXPECT_EQ(cairo_image_surface_get_height(image), int(120 * scale));
    // A second build keeps the image; refreshing the data views lets it go.
    mWindow->BuildCachedImage(CoordSize(40.0f, 60.0f));
    EXPECT_EQ(mWindow->GetCachedImage(), image);
    mController.refreshDataViews();
    EXPECT_EQ(mWindow->GetCachedImage(), nullptr);
}

TEST_F(ClientWindowTest, PreviewIsEnteredAndLeftWithoutModeTriggers) {
    Build(5, 10, DataEntryView::kFormView);
    mWindow->mTriggers.clear();
    EXPECT_EQ(int(mWindow->SetUserMode(QXWindowModel::kPreviewMode, false, true)), 0);
    EXPECT_EQ(mWindow->GetUserMode(), QXWindowModel::kPreviewMode);
    EXPECT_EQ(int(mWindow->SetUserMode(QXWindowModel::kBrowseMode, false, true)), 0);
    EXPECT_EQ(mWindow->GetUserMode(), QXWindowModel::kBrowseMode);
    EXPECT_TRUE(mWindow->mTriggers.empty());
    // Other modes go through the window model and its triggers.
    EXPECT_EQ(int(mWindow->SetUserMode(QXWindowModel::kFindMode, false, true)), 0);
    EXPECT_FALSE(mWindow->mTriggers.empty());
}

TEST_F(ClientWindowTest, OmitCountOutOfRangeAsksAgainAndCancelAnswersFalse) {
    Build(10, 10, DataEntryView::kFormView);
    ASSERT_EQ(mWindow->MaxOmitCount(), 10);
    const std::string message = FormatWithValue(LocalizedString("OmitRecordsMessage"), "10");
    {
        // 15 is out of range: the range alert, then the question again; 3 is taken.
        AlertPresser presser({{"15", 1}, {"", 0}, {"3", 1}});
        long long count = 1;
        EXPECT_TRUE(mWindow->SpecifyOmitCount(count));
        EXPECT_EQ(count, 3);
        ASSERT_EQ(presser.seen.size(), 3u);
        EXPECT_TRUE(Contains(presser.seen[0], LocalizedString("OmitRecordsTitle")));
        EXPECT_TRUE(Contains(presser.seen[0], message));
        EXPECT_TRUE(Contains(presser.seen[1], OutOfRangeMessage(0, 10)));
        EXPECT_TRUE(Contains(presser.seen[2], message));
    }
    {
        AlertPresser presser({{"99", 0}});
        long long count = 1;
        EXPECT_FALSE(mWindow->SpecifyOmitCount(count));
        EXPECT_EQ(presser.Pressed(), 1u) << "Cancel asks no range question";
    }
}

TEST_F(ClientWindowTest, QueryResultsAreConfirmedAndCounted) {
    Build(1, 10, DataEntryView::kFormView);
    auto& session = static_cast<TestSession&>(*mFiles.mSession);
    struct Case {
        int code, choice, after;
    };
    for (const Case& c : {Case{401, 1, 1}, Case{401, 2, 16}, Case{400, 3, 400}, Case{508, 2, 16}, Case{500, 1, 1}}) {
        session.mChoice = c.choice;
        DBError error(c.code);
        mWindow->ConfirmQueryResult(error);
        EXPECT_EQ(int(error), c.after) << c.code << " answered " << c.choice;
    }
    // A find of one record says so in the singular.
    AlertPresser presser({{"", 0}});
    DBError found(0);
    mWindow->ConfirmQueryResult(found);
    EXPECT_EQ(int(found), 0);
    ASSERT_EQ(presser.seen.size(), 1u);
    EXPECT_TRUE(Contains(presser.seen[0], FormatWithValue(LocalizedString("ConfirmQueryResultSingular"), "1")));
    // Other codes ask nothing.
    DBError other(3);
    mWindow->ConfirmQueryResult(other);
    EXPECT_EQ(int(other), 3);
}

TEST_F(ClientWindowTest, RelookupBulkErrorAndReplaceAnswers) {
    Build(4, 10, DataEntryView::kFormView);
    auto& session = static_cast<TestSession&>(*mFiles.mSession);
    DBField field(*mFile, UserModelTest::kTable, UserModelTest::kTextField);
    session.mChoice = 1;
    session.mQuestions.clear();
    EXPECT_TRUE(mWindow->ConfirmRelookup(field));
    session.mChoice = 2;
    EXPECT_FALSE(mWindow->ConfirmRelookup(field));
    EXPECT_EQ(session.mQuestions, (std::vector<int>{3307, 3307}));

    struct Case {
        const char* first;
        const char* second;
        int a, b;
    };
    for (const Case& c : {Case{"12", "3", 12, 3}, Case{"7 records", "x", 7, 0}, Case{"", "-2", 0, -2}}) {
        DBError error(509);
        mWindow->SetBulkError(error, GetUnistringValue(c.first), GetUnistringValue(c.second));
        EXPECT_EQ(int(error), 2040);
        auto* counts = dynamic_cast<ErrorCount*>(error.GetExtendedError());
        ASSERT_NE(counts, nullptr) << c.first;
        EXPECT_EQ(counts->mOrdinal, c.a);
        EXPECT_EQ(counts->mSecondCount, c.b);
    }
    // Replacing has no dialog of its own; the sort dialog waits only on the engine thread,
    // so asked on the main thread it confirms nothing.
    ReplaceSettings settings;
    DBData value;
    EXPECT_EQ(int(mWindow->SpecifyReplace(settings, value, field)), 3);
    DBSortSpec order;
    DataEntryView::SortAction action = DataEntryView::kSortNone;
    EXPECT_FALSE(mWindow->SpecifySortSpec(order, action));
}

}  // namespace
// A step on its way from the toolbar keeps only its window's id: the window may close, and
// its layout with the object list, before the step object is let go on another thread.
TEST_F(ClientWindowTest, AStepObjectOutlivesItsClosedWindow) {
    Build(3);
    auto object = std::make_shared<ScriptStepObject>(std::make_unique<ScriptStep>(), mWindow);
    EXPECT_EQ(object->targetWindowID, int32_t(mWindow->GetWindowID()));
    EXPECT_TRUE(object->usesWindowLayoutList());
    EXPECT_EQ(object->itemListPtr(), nullptr);
    mController.clearClientWindow();
    ASSERT_EQ(int(mFiles.mSession->CloseWindow(*mWindow, false)), 0);
    mWindow = nullptr;
    object.reset();
}

}  // namespace Quarn::ShellWindowTest
