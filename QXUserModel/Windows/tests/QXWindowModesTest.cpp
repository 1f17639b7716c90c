// Changing a window's mode on a real file with stored mode triggers: the same mode touches
// nothing, find mode entered again skips the triggers, the quiet mode only exits the
// focused object, a mode-exit trigger holds the change back until its script ends, the
// enter triggers can be silenced, and find mode starts from one empty request.
#include <gtest/gtest.h>

#include <functional>

#include "DBEngine/Find/DBRequestSet.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXUserModel/Windows/QXWindowPreview.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "QXUserModel/tests/TriggerFixture.h"

namespace Quarn::UserModelTest {
namespace {

class QXWindowModesTest : public TriggerFiles {
protected:
    // A window on record 1 with field A focused.
    TriggerWindow* Focused(const std::vector<StoredTrigger>& triggers) {
        TriggerWindow* window = OpenWith(triggers);
        if (!window) return nullptr;
        window->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
        EXPECT_EQ(int(window->GetDataEntryModel().GotoObject(kFieldA, 1, 0, nullptr)), 0);
        EXPECT_EQ(window->GetActiveObject()->GetObjIndex(), kFieldA);
        window->mStarted.clear();
        return window;
    }
    const std::vector<StoredTrigger> kModeTriggers = {{-1, 106}, {-1, 107}, {-1, 103}};
};

TEST_F(QXWindowModesTest, SameModeTouchesNothing) {
    TriggerWindow* window = Focused(kModeTriggers);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(int(window->SetUserMode(QXWindowModel::kBrowseMode, true, true)), 0);
    EXPECT_EQ(window->GetActiveObject()->GetObjIndex(), kFieldA);
    EXPECT_TRUE(window->mStarted.empty());
    EXPECT_TRUE(window->mModeChanges.empty());
    EXPECT_EQ(Runtime().GetFrameCount(), 0u);
}

// A change runs the exit trigger, then the enter and record-load triggers; each script
// ends before the next change. Find mode entered again exits the object and runs none of
// them, keeps the previous mode, and still tells of the change.
TEST_F(QXWindowModesTest, ChangeRunsExitAndEnterTriggersFindAgainNone) {
    TriggerWindow* window = Focused({{-1, 106}, {-1, 103}});
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(int(window->SetUserMode(QXWindowModel::kFindMode, true, true)), 0);
    EXPECT_EQ(window->GetUserMode(), QXWindowModel::kFindMode);
    EXPECT_TRUE(window->GetDataEntryModel().IsFindMode());
    EXPECT_EQ(window->mStarted, (std::vector<unsigned short>{106, 103}));
    EXPECT_EQ(window->GetPreviousMode(), QXWindowModel::kBrowseMode);
    EXPECT_EQ(window->mModeChanges, std::vector<int>{QXWindowModel::kBrowseMode});
    while (Runtime().EndTopFrame(false)) {
    }
    EXPECT_EQ(window->GetTriggerMask(), 0u);
    window->mStarted.clear();
    ASSERT_EQ(int(window->SetUserMode(QXWindowModel::kFindMode, true, true)), 0);
    EXPECT_TRUE(window->mStarted.empty());
    EXPECT_EQ(window->GetPreviousMode(), QXWindowModel::kBrowseMode);
    EXPECT_EQ(window->mModeChanges, (std::vector<int>{QXWindowModel::kBrowseMode, QXWindowModel::kFindMode}));
    EXPECT_EQ(window->GetActiveObject()->GetObjIndex(), -1) << "the focused object was left";
}

TEST_F(QXWindowModesTest, QuietModeOnlyExitsTheFocusedObject) {
    TriggerWindow* window = Focused(kModeTriggers);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(int(window->SetUserMode(QXWindowModel::kQuietMode, true, true)), 0);
    EXPECT_EQ(window->GetUserMode(), QXWindowModel::kQuietMode);
    EXPECT_EQ(window->GetActiveObject()->GetObjIndex(), -1);
    ASSERT_EQ(int(window->SetUserMode(QXWindowModel::kBrowseMode, true, true)), 0);
    EXPECT_EQ(window->GetUserMode(), QXWindowModel::kBrowseMode);
    EXPECT_TRUE(window->mStarted.empty());
    EXPECT_TRUE(window->mModeChanges.empty());
    EXPECT_EQ(window->GetPreviousMode(), QXWindowModel::kBrowseMode);
}

// The mode-exit trigger leaves the window in its mode with 3000; "go on" changes the mode
// without firing the exit trigger again, "cancel" leaves it, and the next change asks the
// trigger anew.
TEST_F(QXWindowModesTest, ModeExitTriggerHoldsTheChangeBack) {
    TriggerWindow* window = Focused({{-1, 107}});
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(int(window->SetUserMode(QXWindowModel::kFindMode, true, true)), 3000);
    EXPECT_EQ(window->GetUserMode(), QXWindowModel::kBrowseMode);
    ASSERT_EQ(Runtime().GetFrameCount(), 1u);
    ASSERT_TRUE(Runtime().EndTopFrame(true));
    EXPECT_EQ(window->GetUserMode(), QXWindowModel::kBrowseMode);
    EXPECT_EQ(window->mStarted, std::vector<unsigned short>{107});

    EXPECT_EQ(int(window->SetUserMode(QXWindowModel::kFindMode, true, true)), 3000);
    EXPECT_EQ(window->mStarted, (std::vector<unsigned short>{107, 107}));
    ASSERT_TRUE(Runtime().EndTopFrame(false));
    EXPECT_EQ(window->GetUserMode(), QXWindowModel::kFindMode);
    EXPECT_EQ(window->mStarted.size(), 2u) << "the replay does not fire the exit trigger";
    EXPECT_EQ(Runtime().GetFrameCount(), 0u);
    EXPECT_EQ(window->GetTriggerMask(), 0u);
}

// Without enter triggers neither 106 nor 103 runs, not even while the window moves to the
// nearest row; with them both run, 106 first.
TEST_F(QXWindowModesTest, EnterTriggersOffSilencesModeEnterAndRecordLoad) {
    TriggerWindow* window = Focused({{-1, 106}, {-1, 103}});
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(int(window->SetUserMode(QXWindowModel::kFindMode, true, false)), 0);
    EXPECT_TRUE(window->mStarted.empty());
    ASSERT_EQ(int(window->SetUserMode(QXWindowModel::kBrowseMode, true, false)), 0);
    EXPECT_TRUE(window->mStarted.empty());
    EXPECT_EQ(window->GetTriggerMask(), 0u);
    ASSERT_EQ(int(window->SetUserMode(QXWindowModel::kPreviewMode, true, true)), 0);
    EXPECT_EQ(window->mStarted, (std::vector<unsigned short>{106, 103}));
}

// Find mode with new requests starts from one empty request, also when entered again.
TEST_F(QXWindowModesTest, EnterFindModeStartsOneEmptyRequest) {
    TriggerWindow* window = Focused({});
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(int(window->EnterFindMode(true)), 0);
    EXPECT_EQ(window->GetUserMode(), QXWindowModel::kFindMode);
    ASSERT_NE(window->GetRequestSet(), nullptr);
    EXPECT_EQ(window->GetRequestSet()->GetRowCount(), 1);
    ASSERT_EQ(int(window->GetDataEntryModel().CreateRow(false, false, true, false)), 0);
    EXPECT_EQ(window->GetRequestSet()->GetRowCount(), 2);
    ASSERT_EQ(int(window->EnterFindMode(true)), 0);
    EXPECT_EQ(window->GetRequestSet()->GetRowCount(), 1);
    EXPECT_EQ(window->GetActiveObject()->GetObjIndex(), kFieldA) << "the first object in tab order";
    // Without new requests the requests stay.
    ASSERT_EQ(int(window->SetUserMode(QXWindowModel::kBrowseMode, true, true)), 0);
    ASSERT_EQ(int(window->EnterFindMode(false)), 0);
    EXPECT_EQ(window->GetRequestSet()->GetRowCount(), 1);
}

// Find mode set as the mode menu and a restore set it, without new requests, still gives
// one request to type into; the requests typed stay as they are when it is left.
TEST_F(QXWindowModesTest, FindModeByTheModeAloneHasARequest) {
    TriggerWindow* window = Focused({});
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(int(window->SetUserMode(QXWindowModel::kFindMode, true, true)), 0);
    ASSERT_NE(window->GetRequestSet(), nullptr);
    EXPECT_EQ(window->GetRequestSet()->GetRowCount(), 1);
    EXPECT_TRUE(window->GetDataEntryModel().GetRequestCursor()->IsFindRequest());
    ASSERT_EQ(int(window->GetDataEntryModel().CreateRow(false, false, true, false)), 0);
    ASSERT_EQ(int(window->SetUserMode(QXWindowModel::kBrowseMode, true, true)), 0);
    ASSERT_EQ(int(window->SetUserMode(QXWindowModel::kFindMode, true, true)), 0);
    EXPECT_EQ(window->GetRequestSet()->GetRowCount(), 2);
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

// Layout mode never shows the generated table view: a layout in table view loads as its
// form there, and the window's style stays table for when it leaves.
TEST_F(QXWindowModesTest, LayoutModeLoadsATableViewLayoutAsItsForm) {
    TriggerWindow* window = Focused({});
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(int(window->SetViewStyle(DataEntryView::kTableView, true)), 0);
    ASSERT_EQ(window->GetViewStyle(), DataEntryView::kTableView);
    ASSERT_TRUE(window->GetLayout().GetLoadTableLayout());
    ASSERT_EQ(int(window->SetUserMode(QXWindowModel::kLayoutMode, true, true)), 0);
    EXPECT_FALSE(window->GetLayout().GetLoadTableLayout());
    EXPECT_EQ(window->GetViewStyle(), DataEntryView::kTableView);
    ASSERT_EQ(int(window->SetUserMode(QXWindowModel::kBrowseMode, true, true)), 0);
    EXPECT_TRUE(window->GetLayout().GetLoadTableLayout());
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

// Find mode held back by the mode-exit trigger keeps the focus of its start with the
// waiting trigger, to be restored after the script; the change is made on "go on".
TEST_F(QXWindowModesTest, EnterFindModeHeldBackKeepsItsFocus) {
    TriggerWindow* window = Focused({{-1, 107}});
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(int(window->EnterFindMode(true)), 3000);
    EXPECT_EQ(window->GetUserMode(), QXWindowModel::kBrowseMode);
    const ScriptFrame* frame = Runtime().GetTopFrame();
    ASSERT_TRUE(frame && frame->mTrigger && frame->mTrigger->mActiveState);
    const ActiveObjectState saved = *frame->mTrigger->mActiveState;
    EXPECT_EQ(saved.mObjIndex, kFieldA);
    ASSERT_TRUE(Runtime().EndTopFrame(false));
    EXPECT_EQ(window->GetUserMode(), QXWindowModel::kFindMode);
    ASSERT_EQ(int(window->GetDataEntryModel().GotoObject(kFieldB, 1, 0, nullptr)), 0);
    ASSERT_EQ(int(saved.GotoObject(*window)), 0);
    EXPECT_EQ(window->GetActiveObject()->GetObjIndex(), kFieldA);
    // On another layout the saved focus is not found.
    ASSERT_EQ(int(window->GotoLayout(mMade.layouts[1], true)), 0);
    EXPECT_EQ(int(saved.GotoObject(*window)), 3);
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

// A runtime that runs scripts, whose steps do what the test gives them.
class StepRuntime : public EngineScriptRuntime {
public:
    explicit StepRuntime(QXSession& session) : EngineScriptRuntime(session) {
        SetClock([] { return uint32_t(0); });
    }
    DBError DispatchStep(bool& handled) override {
        handled = true;
        if (mAction) mAction();
        return 0;
    }
    bool AllowTriggers(QXFileUser*, bool) override { return true; }
    std::function<void()> mAction;
};

class StepSession : public TestSession {
public:
    using TestSession::TestSession;
    ScriptRuntimeBase* CreateScriptRuntime() const override { return new StepRuntime(const_cast<StepSession&>(*this)); }
};

class ModeStepTest : public UserModelFiles {
protected:
    void SetUp() override {
        UserModelFiles::SetUp();
        mSession = std::make_unique<StepSession>(Login());
        Make("Steps.qx7");
        mFile = Open("Steps.qx7");
        ASSERT_NE(mFile, nullptr);
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
    }
    StepRuntime& R() { return static_cast<StepRuntime&>(mSession->GetScriptRuntime()); }
    // A script of two steps, the first with the step flags given.
    HBSerialKey<5> Script(int32_t flags) {
        QXScript script(mFile->GetScriptCatalog(), KNull);
        EXPECT_EQ(int(script.Create(nullptr)), 0);
        EXPECT_EQ(int(script.SetName(U("Mode"))), 0);
        ScriptStepList& list = script.GetStepListObject();
        list.SetLoaded();
        EXPECT_TRUE(list.Reserve(2));
        list.GetStepPtr(0)->SetStepID(5);
        list.GetStepPtr(0)->SetFlag(flags, true);
        list.GetStepPtr(1)->SetStepID(5);
        EXPECT_EQ(int(script.Commit(true, nullptr)), 0);
        HBSerialKey<5> key{std::in_place, 0};
        key = script.GetKey();
        return key;
    }
    void Run(const HBSerialKey<5>& script) {
        ASSERT_EQ(int(R().CallScript(*mWindow, script, nullptr, 0, false, nullptr, nullptr)), 0);
        for (int tick = 0; tick < 20 && (R().IsRunning() || R().IsStartPending()); ++tick) R().OnIdle();
    }
    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
};

// A mode step with its pause option leaves its script paused in the mode it set, also
// when the window was in that mode already; without the option the script runs on.
TEST_F(ModeStepTest, PauseOptionOfTheStepPausesItsScript) {
    struct Case {
        int32_t flags;
        QXWindowModel::UserMode mode;
        bool paused;
    };
    const Case cases[] = {{0x1000000, QXWindowModel::kFindMode, true},
                          {0x1000000, QXWindowModel::kBrowseMode, true},
                          {0, QXWindowModel::kFindMode, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " mode " << c.mode);
        const HBSerialKey<5> script = Script(c.flags);
        int calls = 0;
        R().mAction = [&] {
            if (calls++ == 0) {
                EXPECT_EQ(int(mWindow->SetUserMode(c.mode, true, true)), 0);
            }
        };
        Run(script);
        EXPECT_EQ(mWindow->GetUserMode(), c.mode);
        EXPECT_EQ(R().IsPaused(), c.paused);
        EXPECT_EQ(calls, c.paused ? 1 : 2);
        R().mAction = nullptr;
        R().HaltScript();
        ASSERT_EQ(int(mWindow->SetUserMode(QXWindowModel::kBrowseMode, true, true)), 0);
    }
}

// A change of mode from outside with halt set ends a paused script; without halt, or
// without a change, the script stays paused.
TEST_F(ModeStepTest, HaltEndsAPausedScriptOnAChange) {
    struct Case {
        bool halt;
        QXWindowModel::UserMode mode;
        bool stillPaused;
    };
    const Case cases[] = {{true, QXWindowModel::kFindMode, false},
                          {false, QXWindowModel::kFindMode, true},
                          {true, QXWindowModel::kBrowseMode, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "halt " << c.halt << " mode " << c.mode);
        const HBSerialKey<5> script = Script(0);
        R().mAction = [&] { R().PauseScript(false, -1); };
        Run(script);
        R().mAction = nullptr;
        ASSERT_TRUE(R().IsPaused());
        ASSERT_EQ(int(mWindow->SetUserMode(c.mode, c.halt, true)), 0);
        EXPECT_EQ(R().IsPaused(), c.stillPaused);
        R().HaltScript();
        ASSERT_EQ(int(mWindow->SetUserMode(QXWindowModel::kBrowseMode, true, true)), 0);
    }
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

// Printing enters preview with a fresh count and leaves it with the pages, the count and
// the flags gone, whatever mode the window is in by then.
TEST_F(QXWindowModesTest, PreviewHooksOfPrinting) {
    TriggerWindow* window = OpenWith({});
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(int(window->SetUserMode(QXWindowModel::kPreviewMode, true, true)), 0);
    TPagePartRec record;
    window->Preview_PutPage(3, 0, record);
    window->SetPreviewFlags(QXWindowModel::kPreviewNoExtraPage);
    ASSERT_EQ(window->Preview_GetLastPage(true), 3);
    window->Preview_Enter();
    EXPECT_EQ(window->Preview_GetLastPage(true), 0);
    EXPECT_EQ(window->GetPreviewFlags(), 0);

    window->Preview_PutPage(2, 0, record);
    window->SetPreviewFlags(QXWindowModel::kPreviewNoExtraPage);
    ASSERT_EQ(int(window->SetUserMode(QXWindowModel::kBrowseMode, true, true)), 0);
    window->Preview_Exit();
    EXPECT_EQ(window->Preview_GetLastPage(true), 0);
    EXPECT_EQ(window->GetPreviewFlags(), 0);
    EXPECT_EQ(window->GetPreviewPageIndex(), 0);
    // The stored page went too: a recount finds nothing to drop and counts from 1.
    window->SetPreviewFlags(QXWindowModel::kPreviewRecount);
    EXPECT_EQ(window->Preview_GetLastPage(false), 0);
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

// The focused object's exit trigger holds the mode change back as the mode-exit trigger
// does: the mode changes once its script goes on, with the object left.
TEST_F(QXWindowModesTest, ObjectExitTriggerHoldsTheChangeBack) {
    TriggerWindow* window = Focused({{kFieldA, 2}});
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(int(window->SetUserMode(QXWindowModel::kFindMode, true, true)), 3000);
    EXPECT_EQ(window->GetUserMode(), QXWindowModel::kBrowseMode);
    EXPECT_EQ(window->GetActiveObject()->GetObjIndex(), kFieldA);
    ASSERT_TRUE(Runtime().EndTopFrame(false));
    EXPECT_EQ(window->GetUserMode(), QXWindowModel::kFindMode);
    EXPECT_EQ(window->GetActiveObject()->GetObjIndex(), -1);
    EXPECT_EQ(window->mStarted, std::vector<unsigned short>{2});
    EXPECT_EQ(Runtime().GetFrameCount(), 0u);
}

}  // namespace
}  // namespace Quarn::UserModelTest
