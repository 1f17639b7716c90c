// Script triggers stored on a real layout and its objects, looked up by object, event and
// window mode, masked while their script runs; the keystroke trigger the shell runs; the
// on-timer script at the window's idle steps; and the window's undo answers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "QXUserModel/tests/TriggerFixture.h"

namespace Quarn::UserModelTest {
namespace {

class QXWindowTriggersTest : public TriggerFiles {};

// An empty file key names the window's own file.
const HBSerialKey<5> kOwnFile{std::in_place, 0};

// Each layout event carries a different mode word; a trigger is found only in modes 0, 1
// and 3, and there only when that mode's bit is stored.
TEST_F(QXWindowTriggersTest, LookupFollowsTheStoredModeBitsInEachMode) {
    struct Case {
        uint16_t event;
        uint32_t modes;
    };
    const Case cases[] = {{101, 0x0}, {103, 0x1}, {106, 0x2}, {107, 0x4}, {109, 0x3}, {110, 0x7}};
    std::vector<StoredTrigger> stored;
    for (const Case& c : cases) stored.push_back({-1, c.event, c.modes});
    TriggerWindow* window = OpenWith(stored);
    ASSERT_NE(window, nullptr);
    const uint32_t bitOfMode[] = {0x1, 0x2, 0, 0x4, 0};
    for (int mode = 0; mode <= 4; ++mode) {
        window->SetUserModeQuietly(QXWindowModel::UserMode(mode));
        for (const Case& c : cases) {
            const bool expected = (c.modes & bitOfMode[mode]) != 0;
            EXPECT_EQ(window->GetScriptTrigger(-1, c.event) != nullptr, expected)
                << "event " << c.event << " mode " << mode;
        }
    }
    // No trigger at all while the runtime allows none.
    window->SetUserModeQuietly(QXWindowModel::kBrowseMode);
    ASSERT_NE(window->GetScriptTrigger(-1, 110), nullptr);
    Runtime().SetTriggersAllowed(false);
    EXPECT_EQ(window->GetScriptTrigger(-1, 110), nullptr);
    EXPECT_FALSE(window->CallScriptTrigger(110, 0x4000, -1));
    EXPECT_EQ(Runtime().GetFrameCount(), 0u);
}

// Outside scripts a runtime allows triggers only once the shell turns that on, and never
// while the trigger permission is withdrawn.
TEST_F(QXWindowTriggersTest, RuntimeAllowsTriggersWithoutScriptOnlyWhenTurnedOn) {
    ScriptRuntimeBase runtime(*mSession);
    EXPECT_FALSE(runtime.AllowTriggers(nullptr, true));
    runtime.SetTriggersWithoutScript(true);
    EXPECT_TRUE(runtime.AllowTriggers(nullptr, true));
    runtime.SetTriggersAllowed(false);
    EXPECT_FALSE(runtime.AllowTriggers(nullptr, true));
}

// Object triggers are found by the object's index; an index at or past the object count
// finds none, as does the layout for an object event.
TEST_F(QXWindowTriggersTest, ObjectTriggersByIndex) {
    TriggerWindow* window = OpenWith({{kFieldB, 2}, {-1, 101}});
    ASSERT_NE(window, nullptr);
    EXPECT_NE(window->GetScriptTrigger(kFieldB, 2), nullptr);
    EXPECT_EQ(window->GetScriptTrigger(kFieldA, 2), nullptr);
    EXPECT_EQ(window->GetScriptTrigger(kObjectCount, 2), nullptr);
    EXPECT_EQ(window->GetScriptTrigger(short(-2), 101), nullptr);
    EXPECT_EQ(window->GetScriptTrigger(-1, 2), nullptr);
    EXPECT_NE(window->GetScriptTrigger(-1, 101), nullptr);
}

// A started trigger queues its script with a state of the window and masks its flag until
// the script ends; a masked flag is not even looked up, and flag 0 is never masked.
TEST_F(QXWindowTriggersTest, StartedTriggerMasksItsFlagUntilItsScriptEnds) {
    TriggerWindow* window = OpenWith({{-1, 110}, {-1, 101}});
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->CallScriptTrigger(110, 0x4000, -1));
    ASSERT_EQ(Runtime().GetFrameCount(), 1u);
    const ScriptFrame* frame = Runtime().GetTopFrame();
    ASSERT_NE(frame->mTrigger, nullptr);
    EXPECT_EQ(frame->mTrigger->mEvent, 110);
    EXPECT_EQ(frame->mTrigger->mWindowID, window->GetWindowID());
    EXPECT_EQ(frame->mScriptKey, ScriptOf(110));
    EXPECT_EQ(window->GetTriggerMask(), 0x4000u);
    EXPECT_FALSE(window->CallScriptTrigger(110, 0x4000, -1));
    EXPECT_EQ(Runtime().GetFrameCount(), 1u);
    // Flag 0 fires whatever the mask holds.
    window->AddTriggerMask(0xFFFFFFFF);
    EXPECT_TRUE(window->CallScriptTrigger(101, 0, -1));
    EXPECT_EQ(Runtime().GetFrameCount(), 2u);
    window->ClearTriggerMask(0xFFFFFFFF);
    window->AddTriggerMask(0x4000);
    ASSERT_TRUE(Runtime().EndTopFrame(false));
    ASSERT_TRUE(Runtime().EndTopFrame(false));
    EXPECT_EQ(window->GetTriggerMask(), 0u);
    EXPECT_TRUE(window->CallScriptTrigger(110, 0x4000, -1));
    ASSERT_TRUE(Runtime().EndTopFrame(true));
    EXPECT_EQ(window->GetTriggerMask(), 0u) << "a cancelled script unmasks too";
}

// A trigger's parameter calculation is solved in its window and handed to its script.
TEST_F(QXWindowTriggersTest, ParameterCalculationSolvedForTheScript) {
    TriggerWindow* window = OpenWith({{-1, 110, 0x7, 0, "6 * 7"}, {-1, 101}});
    ASSERT_NE(window, nullptr);
    auto& runtime = static_cast<TriggerRuntime&>(Runtime());
    runtime.mParameters.clear();
    ASSERT_TRUE(window->CallScriptTrigger(110, 0x4000, -1));
    ASSERT_TRUE(window->CallScriptTrigger(101, 0, -1));
    EXPECT_EQ(runtime.mParameters, (std::vector<std::string>{"42", "<none>"}));
}

// A trigger whose script cannot be started is reported, leaves no mask and no last error,
// and counts as not started: the action it met goes ahead.
TEST_F(QXWindowTriggersTest, TriggerWithoutScriptReportedAndNotStarted) {
    TriggerWindow* window = OpenWith({{-1, 109, 0x7, 0, nullptr, true}});
    ASSERT_NE(window, nullptr);
    mSession->mErrors.clear();
    EXPECT_FALSE(window->CallScriptTrigger(109, 0x8000, -1));
    EXPECT_EQ(mSession->mErrors, std::vector<int>{ScriptRuntimeBase::kScriptMissing});
    EXPECT_EQ(Runtime().GetLastError(), 0);
    EXPECT_EQ(window->GetTriggerMask(), 0u);
    EXPECT_EQ(Runtime().GetFrameCount(), 0u);
    EXPECT_EQ(int(window->GotoLayout(mMade.layouts[1], true)), 0);
    EXPECT_EQ(window->GetLayoutKey(), mMade.layouts[1]);
}

// The keystroke trigger: the focused object's while a row is entered and mask bit 0x1 is
// clear, else the layout's; none with mask bit 0x2, in layout mode or while a script waits.
TEST_F(QXWindowTriggersTest, KeystrokeTriggerOfObjectAndLayout) {
    TriggerWindow* window = OpenWith({{kFieldA, 5}, {-1, 102}});
    ASSERT_NE(window, nullptr);
    window->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
    int kind = -1;
    // Nothing focused: the layout's.
    const ScriptTrigger* layoutKey = window->GetKeystrokeScriptTrigger(kind);
    ASSERT_NE(layoutKey, nullptr);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(layoutKey->mEventID, 102);
    ASSERT_EQ(int(window->GetDataEntryModel().GotoObject(kFieldA, 1, 0, nullptr)), 0);
    window->mStarted.clear();
    const ScriptTrigger* objectKey = window->GetKeystrokeScriptTrigger(kind);
    ASSERT_NE(objectKey, nullptr);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(objectKey->mEventID, 5);
    window->AddTriggerMask(0x1);
    EXPECT_EQ(window->GetKeystrokeScriptTrigger(kind), layoutKey);
    EXPECT_EQ(kind, 2);
    window->AddTriggerMask(0x2);
    EXPECT_EQ(window->GetKeystrokeScriptTrigger(kind), nullptr);
    window->ClearTriggerMask(0x3);
    // Field B has none of its own: the layout's.
    ASSERT_EQ(int(window->GetDataEntryModel().GotoObject(kFieldB, 1, 0, nullptr)), 0);
    EXPECT_EQ(window->GetKeystrokeScriptTrigger(kind), layoutKey);
    EXPECT_EQ(kind, 2);
    // A queued script takes the keys.
    ASSERT_EQ(int(Runtime().CallScript(*window, ScriptOf(1), nullptr, 0, false, nullptr, nullptr)), 0);
    EXPECT_EQ(window->GetKeystrokeScriptTrigger(kind), nullptr);
    while (Runtime().EndTopFrame(true)) {
    }
    EXPECT_NE(window->GetKeystrokeScriptTrigger(kind), nullptr);
    window->SetUserModeQuietly(QXWindowModel::kLayoutMode);
    EXPECT_EQ(window->GetKeystrokeScriptTrigger(kind), nullptr);
}

// The on-timer script starts at the first idle step at least one interval after it was
// set or last started, with event 203 masked by 0x80; not while a script waits or the
// window is busy; interval 0 stops it but keeps the script key.
TEST_F(QXWindowTriggersTest, OnTimerScriptRunsAtIdleAfterItsInterval) {
    TriggerWindow* window = OpenWith({});
    ASSERT_NE(window, nullptr);
    const auto wait = [] { std::this_thread::sleep_for(std::chrono::milliseconds(60)); };
    window->SetOnTimer(kOwnFile, HBSerialKey<5>(77), nullptr, 0.05);
    ASSERT_TRUE(window->HasOnTimer());
    window->OnIdle(false);
    EXPECT_EQ(Runtime().GetFrameCount(), 0u) << "the interval has not passed";
    wait();
    window->OnIdle(true);
    EXPECT_EQ(Runtime().GetFrameCount(), 0u) << "a busy window runs no timer";
    window->OnIdle(false);
    ASSERT_EQ(Runtime().GetFrameCount(), 1u);
    EXPECT_EQ(TopEvent(), QXWindowModel::kTimerEvent);
    EXPECT_EQ(Runtime().GetTopFrame()->mScriptKey, HBSerialKey<5>(77));
    EXPECT_EQ(window->GetTriggerMask() & QXWindowModel::kTimerFlag, QXWindowModel::kTimerFlag);
    wait();
    window->OnIdle(false);
    EXPECT_EQ(Runtime().GetFrameCount(), 1u) << "not while its script waits";
    ASSERT_TRUE(Runtime().EndTopFrame(false));
    EXPECT_EQ(window->GetTriggerMask(), 0u);
    // The interval counts from the last start, which was before the wait.
    window->OnIdle(false);
    EXPECT_EQ(Runtime().GetFrameCount(), 1u);
    ASSERT_TRUE(Runtime().EndTopFrame(false));

    window->SetOnTimer(kOwnFile, HBSerialKey<5>(78), nullptr, 0);
    EXPECT_FALSE(window->HasOnTimer());
    EXPECT_EQ(window->GetTimerScriptKey(), HBSerialKey<5>(78));
    wait();
    window->OnIdle(false);
    EXPECT_EQ(Runtime().GetFrameCount(), 0u);
    EXPECT_TRUE(mSession->mErrors.empty());
}

// A timer script that cannot be started (no such script) is reported as 8404 and the
// timer goes on.
TEST_F(QXWindowTriggersTest, OnTimerFailureReportedAs8404) {
    TriggerWindow* window = OpenWith({});
    ASSERT_NE(window, nullptr);
    window->SetOnTimer(kOwnFile, HBSerialKey<5>(std::in_place, 0), nullptr, 0.05);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    window->OnIdle(false);
    EXPECT_EQ(Runtime().GetFrameCount(), 0u);
    EXPECT_EQ(mSession->mErrors, std::vector<int>{QXWindowModel::kTimerScriptFailed});
    EXPECT_EQ(window->GetTriggerMask(), 0u);
    EXPECT_TRUE(window->HasOnTimer());
}

// Without focused text the window answers undo from its last operation: undo needs both
// the operation and the permission, redo answers the same, a reset withdraws permission.
TEST_F(QXWindowTriggersTest, UndoAnswersFromTheWindowsLastOperation) {
    TriggerWindow* window = OpenWith({});
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->CanUndo());
    window->SetUndoOperation(3);
    EXPECT_FALSE(window->CanUndo());
    window->SetUndoAllowed(true);
    EXPECT_TRUE(window->CanUndo());
    EXPECT_TRUE(window->CanRedo());
    EXPECT_EQ(window->GetUndoOperation(), 3);
    EXPECT_EQ(window->GetRedoOperation(), 3);
    window->ResetUndo(5);
    EXPECT_FALSE(window->CanUndo());
    EXPECT_FALSE(window->CanRedo());
    EXPECT_EQ(window->GetUndoOperation(), 5);
    window->SetUndoAllowed(true);
    window->SetUndoOperation(0);
    EXPECT_FALSE(window->CanUndo());
}

}  // namespace
}  // namespace Quarn::UserModelTest
