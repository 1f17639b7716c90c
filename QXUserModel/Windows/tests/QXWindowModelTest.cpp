// Windows on their layouts: loading, going to and replacing layouts, view styles and
// layout flags, and the reload a catalog change defers to the idle step.
#include "QXUserModel/Windows/QXWindowModel.h"

#include <gtest/gtest.h>

#include "QXUserModel/tests/UserModelFixture.h"

namespace Quarn::UserModelTest {
namespace {

constexpr uint32_t kPlain = 0x00F30020;  // the flags of a new layout
// A list default carries this bit alone. Setting it on a layout that has both view bits takes the
// table bit away.
constexpr uint32_t kList = QXLayout::kListIsDefault;
// A table default is stored as both bits. Setting this one sets kList with it, and clearing it
// clears both, so the tests compare the pair and not one bit.
constexpr uint32_t kTable = QXLayout::kTableIsDefault;

// Gives each test a new file and one window on it, which starts on layout 0. The tests name
// layouts by their index in mMade.layouts, so a change to the order in SetUp changes what they
// test.
class QXWindowModelTest : public UserModelFiles {
protected:
    // Layouts: Form, Listed (list by default), Tabled (table by default), a folder, Hidden.
    void SetUp() override {
        UserModelFiles::SetUp();
        FileSpec spec;
        // The second value is what makes an entry a folder: -1 for index 3, which going to a
        // layout must refuse, and 0 for the real layouts.
        spec.layouts = {{"Form", 0}, {"Listed", 0}, {"Tabled", 0}, {"Folder", -1}};
        // Matched to the layouts by position: index 1 gets the list bit, index 2 both bits, and 0
        // and 3 neither.
        spec.layoutFlags = {kPlain, kPlain | kList, kPlain | kTable | kList, kPlain};
        mMade = Make("Layouts.qx7", spec);
        mFile = Open("Layouts.qx7");
        // A fatal failure in SetUp keeps the test body from running, so the tests use mFile and
        // mWindow without checking them again.
        ASSERT_NE(mFile, nullptr);
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
    }
    // Reads the flags through a new layout object and not the window's own, so a change that was
    // never committed does not show. The result holds the other flags too, so callers mask the
    // bits they want.
    uint32_t StoredFlags(size_t layout) {
        QXLayoutCatalog& catalog = mFile->GetLayoutCatalog();
        // Without this the definition could come from cached data and hide what was really stored.
        catalog.ClearCachedData();
        return QXLayout(catalog, mMade.layouts[layout]).GetLayoutDef().mFlags;
    }

    MadeFile mMade;
    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
};

TEST_F(QXWindowModelTest, ViewStylesComeFromTheCacheTheLayoutAndTheMode) {
    using Style = DataEntryView::ViewStyle;
    struct Case {
        const char* name;
        size_t layout;
        QXWindowModel::UserMode mode;
        // Cast to a Style when used: 1 gives the list view and 2 the table view.
        int remembered;  // -1: none remembered for the layout
        Style style;
        // Whether the layout is loaded in its generated table form. This can differ from the
        // style: layout 2 in layout mode has the table style but expects false here.
        bool tableForm;
    };
    const Case cases[] = {
        {"form by default", 0, QXWindowModel::kBrowseMode, -1, DataEntryView::kFormView, false},
        {"list by default", 1, QXWindowModel::kBrowseMode, -1, DataEntryView::kListView, false},
        {"table by default", 2, QXWindowModel::kBrowseMode, -1, DataEntryView::kTableView, true},
        {"table in layout mode keeps the style", 2, QXWindowModel::kLayoutMode, -1, DataEntryView::kTableView, false},
        {"remembered list over a table default", 2, QXWindowModel::kBrowseMode, 1, DataEntryView::kListView, false},
        {"remembered table over a form default", 0, QXWindowModel::kBrowseMode, 2, DataEntryView::kTableView, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Remembered styles are looked up on the window, so a new one for each case keeps an
        // earlier case from deciding a later one.
        TestWindow* window = OpenWindow(*mFile);
        window->SetUserModeQuietly(c.mode);
        if (c.remembered >= 0) {
            // Remembered by going there, choosing the style without storing it, and leaving.
            ASSERT_EQ(int(window->GotoLayout(mMade.layouts[c.layout], true)), 0);
            ASSERT_EQ(int(window->SetViewStyle(Style(c.remembered), false)), 0);
            // The window has to leave for the step below to be a real return. Layout 0 leaves to 1
            // and any other to 0, so the target is never the layout being tested.
            ASSERT_EQ(int(window->GotoLayout(mMade.layouts[c.layout == 0 ? 1 : 0], true)), 0);
        }
        ASSERT_EQ(int(window->GotoLayout(mMade.layouts[c.layout], true)), 0);
        EXPECT_EQ(window->GetViewStyle(), c.style);
        EXPECT_EQ(window->GetLayout().GetLoadTableLayout(), c.tableForm);
        ASSERT_NE(window->FindViewCache(mMade.layouts[c.layout]), nullptr);
        EXPECT_EQ(window->FindViewCache(mMade.layouts[c.layout])->mViewStyle, c.style);
    }
    // Not stored: the definitions are as made.
    EXPECT_EQ(StoredFlags(0) & (kList | kTable), 0u);
}

TEST_F(QXWindowModelTest, GoingToALayoutRefusesFoldersAndMissingKeys) {
    const HBSerialKey<7> none(999);
    struct Case {
        const char* name;
        // A pointer to the base type lets serial keys and the two constant keys share one table.
        // The keys pointed to must outlive it.
        const HBAbstractKey* key;
        int error;
    };
    const Case cases[] = {
        {"the current layout", &mMade.layouts[0], 0},
        {"unknown", &KUnknown, QXWindowModel::kLayoutMissing},
        {"empty", &KNull, QXWindowModel::kLayoutMissing},
        {"a folder", &mMade.layouts[3], QXWindowModel::kLayoutMissing},
        {"not in the catalog", &none, QXWindowModel::kLayoutMissing},
        {"another layout", &mMade.layouts[1], 0},
    };
    // The cases share one window and depend on their order: the first expects layout 0 to be
    // current still, and the last moves to layout 1, which the check after the loop reads.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(int(mWindow->GotoLayout(*c.key, true)), c.error);
    }
    EXPECT_EQ(mWindow->GetLayoutKey(), mMade.layouts[1]);
}

TEST_F(QXWindowModelTest, ADeletedCurrentLayoutGivesTheFirstVisibleOne) {
    ASSERT_EQ(int(mWindow->GotoLayout(mMade.layouts[2], true)), 0);
    {
        // The block ends this object's life before the window loads again, so the load does not
        // meet a layout still held for editing.
        QXLayout doomed(mFile->GetLayoutCatalog(), mMade.layouts[2]);
        ASSERT_EQ(int(doomed.Open()), 0);
        ASSERT_EQ(int(doomed.Delete(nullptr)), 0);
    }
    // Loading a key that is gone succeeds with a substitute, unlike GotoLayout, which answers
    // kLayoutMissing for a key not in the catalog.
    ASSERT_EQ(int(mWindow->LoadLayout(mMade.layouts[2], false, true, true)), 0);
    EXPECT_EQ(mWindow->GetLayoutKey(), mMade.layouts[0]);
    EXPECT_EQ(mWindow->GetLayout().GetKey(), mMade.layouts[0]);
}

TEST_F(QXWindowModelTest, SettingTheViewFlagsOfALayout) {
    struct Case {
        uint32_t flag;
        // With toggle set, on is ignored: both toggle cases pass false, yet the first sets the
        // bits and the second clears them.
        bool toggle, on;
        uint32_t before, after;  // the view bits of the definition
    };
    const Case cases[] = {
        {kTable, false, true, 0, kTable | kList},
        {kList, false, true, kTable | kList, kList},
        {kTable, false, false, kTable | kList, 0},
        {kTable, true, false, 0, kTable | kList},  // toggled on: the bit was clear
        {kTable, true, false, kTable | kList, 0},
        {0x1000, false, true, 0, 0},  // another flag leaves the view bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        SCOPED_TRACE(c.before);
        // Brings the stored bits to c.before. The table bit goes first because it moves both; the
        // list bit is set by itself only when no table is wanted, since setting it afterwards
        // would drop the table bit again.
        ASSERT_EQ(int(mWindow->SetLayoutFlag(kTable, false, (c.before & kTable) != 0)), 0);
        if (!(c.before & kTable)) {
            ASSERT_EQ(int(mWindow->SetLayoutFlag(kList, false, (c.before & kList) != 0)), 0);
        }
        ASSERT_EQ(StoredFlags(0) & (kList | kTable), c.before);
        EXPECT_EQ(int(mWindow->SetLayoutFlag(c.flag, c.toggle, c.on)), 0);
        EXPECT_EQ(StoredFlags(0) & (kList | kTable), c.after);
        EXPECT_FALSE(mWindow->GetLayout().IsOpen()) << "committed";
    }
    // kPlain does not contain 0x1000, so the bit can only come from the last case, which shows
    // that the call stored it while leaving the view bits alone.
    EXPECT_NE(StoredFlags(0) & 0x1000, 0u);
    // Stored with the style: the definition follows the view.
    ASSERT_EQ(int(mWindow->SetViewStyle(DataEntryView::kListView, true)), 0);
    EXPECT_EQ(StoredFlags(0) & (kList | kTable), kList);
}

TEST_F(QXWindowModelTest, AReloadWaitsForAnIdleStepWithNothingFocused) {
    mWindow->SetLayoutReload(true, true);
    // Set by hand, so the idle step sees a focused field without the window having to enter one.
    mWindow->GetActiveObject()->mKind = ActiveObjectBase::kField;
    mSession->OnIdle(false);
    EXPECT_TRUE(mWindow->IsLayoutReloadPending()) << "a field is focused";
    mWindow->GetActiveObject()->mKind = ActiveObjectBase::kNone;
    // The argument says that a modal dialog is up. The request is kept and not dropped, so the
    // next free idle step still finds it.
    mSession->OnIdle(true);
    EXPECT_TRUE(mWindow->IsLayoutReloadPending()) << "a modal dialog is up";
    mSession->OnIdle(false);
    EXPECT_FALSE(mWindow->IsLayoutReloadPending());
    // A change of the layout catalog asks every window of the file for a reload.
    QXLayout renamed(mFile->GetLayoutCatalog(), mMade.layouts[1]);
    ASSERT_EQ(int(renamed.Open()), 0);
    ASSERT_EQ(int(renamed.SetName(U("Renamed"))), 0);
    ASSERT_EQ(int(renamed.Commit(true, nullptr)), 0);
    HBKey<HBAbstractKey::kMaxLength> path;
    mFile->GetLayoutCatalog().GetCatalogKeyPath(path);
    // The path of the catalog itself with an empty key stands for a change of the whole catalog,
    // so the window is asked to reload although it shows layout 0 and layout 1 was renamed.
    mFile->OnCatalogChange(path, KNull);
    EXPECT_TRUE(mWindow->IsLayoutReloadPending());
    // A change of one layout reloads only the windows showing it.
    for (size_t layout : {size_t(1), size_t(0)}) {
        // Clears the request left by the step before, or layout 1 would seem to have asked for a
        // reload.
        mWindow->SetLayoutReload(false, false);
        HBKey<HBAbstractKey::kMaxLength> member;
        QXLayout(mFile->GetLayoutCatalog(), mMade.layouts[layout]).GetKeyPath(member);
        mFile->OnCatalogChange(member, mMade.layouts[layout]);
        EXPECT_EQ(mWindow->IsLayoutReloadPending(), layout == 0) << layout;
    }
}

TEST_F(QXWindowModelTest, RectanglesAndTheCopiedWindow) {
    XRect rect, alternate;
    mWindow->GetWindowRects(rect, alternate, false);
    EXPECT_EQ(rect, (XRect{0, 0, 480, 640}));
    mWindow->MinimizeWindow();
    mWindow->GetWindowRects(rect, alternate, false);
    EXPECT_EQ(rect, XRect{});
    EXPECT_EQ(alternate, XRect{});
    // With true the minimized window still reports its normal rectangle, where false gave two
    // empty ones.
    mWindow->GetWindowRects(rect, alternate, true);
    EXPECT_EQ(rect, (XRect{0, 0, 480, 640}));
    // A copy keeps the source's mode, layout and display state.
    ASSERT_EQ(int(mWindow->GotoLayout(mMade.layouts[1], true)), 0);
    mWindow->SetUserModeQuietly(QXWindowModel::kFindMode);
    TestWindow* copy = OpenWindow(*mFile, true, true, mWindow);
    EXPECT_EQ(copy->GetUserMode(), QXWindowModel::kFindMode);
    EXPECT_EQ(copy->GetLayoutKey(), mMade.layouts[1]);
    EXPECT_EQ(copy->GetDisplayState(), QXWindowModel::kMinimized) << "the source's state, not shown";
    // The source and its copy both count, as the copy took over the minimized state.
    EXPECT_EQ(mSession->GetMinimizedCount(), 2u);
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

// A layout-exit trigger holds the change back until its script ends; the captured change
// is then made, unless the script cancels it.
TEST_F(QXWindowModelTest, ALayoutChangeWaitsForTheExitTriggersScript) {
    mWindow->mScriptedEvents = {109};
    struct Case {
        bool cancel;
        size_t layoutAfter;
    };
    // Cancel must come first: it leaves the window on layout 0, where the next pass has to start.
    // The other order would fail the first assertion of the second pass.
    for (const Case c : {Case{true, 0}, Case{false, 1}}) {
        SCOPED_TRACE(c.cancel);
        ASSERT_EQ(mWindow->GetLayoutKey(), mMade.layouts[0]);
        EXPECT_EQ(int(mWindow->GotoLayout(mMade.layouts[1], true)), QXSession::kHeldForTrigger);
        EXPECT_EQ(mWindow->GetLayoutKey(), mMade.layouts[0]);
        ASSERT_EQ(Runtime().GetFrameCount(), 1u);
        ASSERT_NE(Runtime().BottomQueuedTriggerState(), nullptr);
        EXPECT_TRUE(Runtime().BottomQueuedTriggerState()->mAction) << "the change is captured";
        EXPECT_NE(mWindow->GetTriggerMask() & 0x8000, 0u);
        // Stands for the end of the script. With false the captured change runs inside this call,
        // so the new layout is already current when it returns.
        EXPECT_TRUE(Runtime().EndTopFrame(c.cancel));
        EXPECT_EQ(mWindow->GetLayoutKey(), mMade.layouts[c.layoutAfter]);
        EXPECT_EQ(mWindow->GetTriggerMask() & 0x8000, 0u);
        // No frame is left after the replay either, so the change made on going on was not held
        // back a second time.
        EXPECT_EQ(Runtime().GetFrameCount(), 0u);
    }
    // The load of the new layout ran its own triggers, the record-load one with them.
    EXPECT_EQ(mWindow->mTriggersRun.back(), 103);
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

TEST_F(QXWindowModelTest, AStyleTheLayoutDoesNotOfferFallsBackToOneItDoes) {
    using Style = DataEntryView::ViewStyle;
    // Each bit withdraws one style. Form falls back to list and then table; list falls back to
    // form; table falls back to form and then list. With all three withdrawn, a form request ends
    // on list although it is not offered.
    constexpr uint32_t kNoForm = 0x2, kNoList = 0x4, kNoTable = 0x8;
    struct Case {
        uint32_t flags;
        Style asked;
        bool force;
        Style stored;
    };
    const Case cases[] = {
        {0, DataEntryView::kFormView, false, DataEntryView::kFormView},
        {kNoForm, DataEntryView::kFormView, false, DataEntryView::kListView},
        {kNoForm | kNoList, DataEntryView::kFormView, false, DataEntryView::kTableView},
        {kNoForm | kNoList | kNoTable, DataEntryView::kFormView, false, DataEntryView::kListView},  // stops there
        {kNoList, DataEntryView::kListView, false, DataEntryView::kFormView},
        {kNoTable, DataEntryView::kTableView, false, DataEntryView::kFormView},
        {kNoTable | kNoForm, DataEntryView::kTableView, false, DataEntryView::kListView},
        {kNoList, DataEntryView::kListView, true, DataEntryView::kListView},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        SCOPED_TRACE(int(c.asked));
        // Replaces the flags of the case before and does not add to them: after the case with all
        // three bits, the next one expects form, which needs kNoForm gone.
        mWindow->GetLayout().SetFlags(long(kPlain | c.flags), false);
        // The qualified name runs the base version, whose second argument forces the style past
        // the layout's flags. In the calls made on the window itself that argument says whether to
        // store the style.
        EXPECT_EQ(int(mWindow->DataEntryView::SetViewStyle(c.asked, c.force)), 0);
        EXPECT_EQ(mWindow->GetViewStyle(), c.stored);
    }
}

TEST_F(QXWindowModelTest, MultiRowViewsShowInListsAndTablesOfBrowseAndFindMode) {
    struct Case {
        DataEntryView::ViewStyle style;
        QXWindowModel::UserMode mode;
        bool shown;
    };
    const Case cases[] = {
        {DataEntryView::kFormView, QXWindowModel::kBrowseMode, false},
        {DataEntryView::kListView, QXWindowModel::kBrowseMode, true},
        {DataEntryView::kTableView, QXWindowModel::kFindMode, true},
        {DataEntryView::kListView, QXWindowModel::kLayoutMode, false},
        {DataEntryView::kListView, QXWindowModel::kPreviewMode, false},
        {DataEntryView::kListView, QXWindowModel::kQuietMode, false},
    };
    for (const Case& c : cases) {
        // Forced, so the styles the layout offers cannot change the case. Both conditions must
        // hold: a list in layout mode shows no multi-row views, and neither does a form in browse
        // mode.
        mWindow->DataEntryView::SetViewStyle(c.style, true);
        mWindow->SetUserModeQuietly(c.mode);
        EXPECT_EQ(mWindow->ShouldDisplayAnyMultiRowViews(), c.shown) << int(c.style) << " " << int(c.mode);
    }
}

TEST_F(QXWindowModelTest, AFindThatFoundNothingBecomesAQueryResult) {
    for (const int code : {400, 401, 508, 402, 0}) {
        DBError error(code);
        // Rewrites the error in place. For example, 401 comes back as 16 with 401 kept in the
        // extended error, while 402 and 0 pass through unchanged.
        mWindow->ConfirmQueryResult(error);
        const bool asked = code == 400 || code == 401 || code == 508;
        EXPECT_EQ(int(error), asked ? 16 : code) << code;
        if (asked) {
            ASSERT_NE(error.GetExtendedError(), nullptr);
            EXPECT_EQ(error.GetExtendedError()->mCode, code);
        }
    }
}

}  // namespace
}  // namespace Quarn::UserModelTest
