// The window, layout, view and zoom steps run in scripts on real files: layouts found by
// name, number and calculation, windows selected, closed and named by name, the
// rectangle of a new window, views, the status area and zoom.

#include <cmath>

#include "QXUserModel/Scripts/tests/StepRunFixture.h"
#include "QXUserModel/Drawing/XRect.h"

namespace Quarn::UserModelTest {
namespace {

// Each test puts the steps' handlers to work on one shared window and checks both the error that
// comes back and the state the window is left in. Most steps go through Run as a spec of option,
// flags and numbered calculations; a few are set as the current step and their handler is called
// directly, with no script around them. SetUp makes one file with seven layouts, and the tests
// refer to those by index into mMade.layouts. Tables of cases reuse the same window, so the loops
// put the state a row depends on in place before its step runs.
constexpr int32_t kOwnFileOnly = int32_t(0x80000000u);
// The zoom and the status area steps share this flag; the tests expect it to come back as
// kZoomLocked or kStatusLocked in the window's state flags.
constexpr int32_t kLock = 0x80000;

class WindowSteps : public StepRun {
protected:
    // Calls the SetUp of UserModelFiles by name, so one in StepRun would not run; the spec built
    // here is what Start receives.
    void SetUp() override {
        UserModelFiles::SetUp();
        FileSpec spec;
        // The last four offer fewer views.
        spec.layouts = {{"Main", 0},   {"Second", 0},   {"Third", 0}, {"No list", 0},
                        {"Form only", 0}, {"No table", 0}, {"No form", 0}};
        constexpr uint32_t kDefault = 0x00F30020;
        // One entry per layout, in the order of spec.layouts. A set bit takes a view away: 0x2 the
        // form, 0x4 the list, 0x8 the table. Index 4 has 0xC, which is 0x4 and 0x8 together, so
        // only the form is left. ViewStyles depends on these positions, so a new layout belongs at
        // the end of both lists.
        spec.layoutFlags = {kDefault, kDefault, kDefault, kDefault | 0x4, kDefault | 0xC, kDefault | 0x8, kDefault | 0x2};
        Start(spec);
    }
    // Gives the handler the same window for both of its window arguments, taken from the runtime
    // and not from the fixture.
    static DBError GoToLayout(StepRuntime& r) {
        QXWindowModel* target = r.GetWindow(true);
        return r.DoGoToLayout(*target, *target, true);
    }
};

TEST_F(WindowSteps, GoToLayoutByNameNumberAndKey) {
    // Layout numbers in calculations count from 1 while the indexes here count from 0: "1 + 1" is
    // layout 2, index 1. A number is cut to 16 bits before it is looked up, so 65537 becomes 1 and
    // shows index 0. A fraction is not rounded but fails with 105.
    struct Case {
        const char* what;
        uint16_t option;
        const char* calc;  // calculation 5; null for none
        int target;        // index of a layout as the inline key, else -1
        int start;         // the layout the window shows first
        int error;
        int shown;         // the layout shown afterwards
    } cases[] = {
        {"by name", 3, "\"Th\" & \"ird\"", -1, 0, 0, 2},
        {"by a missing name", 3, "\"Nowhere\"", -1, 1, 105, 1},
        {"by number", 4, "1 + 1", -1, 0, 0, 1},
        {"by a fraction", 4, "1.5", -1, 0, 105, 0},
        {"by number past 16 bits", 4, "65537", -1, 2, 0, 0},
        {"by number beyond the list", 4, "9", -1, 0, 105, 0},
        {"by a text that is no number", 4, "\"two\"", -1, 0, 105, 0},
        {"by key", 5, nullptr, 2, 0, 0, 2},
        {"no rule for option 0", 0, "\"Main\"", -1, 1, 105, 1},
        {"by name without a calculation", 3, nullptr, -1, 1, 105, 1},
        {"option 1: the frame's first layout", 1, nullptr, -1, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rows that fail expect the start layout to be showing still, so the start must be set for
        // each row. The row for 65537 starts on index 2 so that arriving at index 0 is a visible
        // move.
        ASSERT_EQ(int(mWindow->GotoLayout(mMade.layouts[size_t(c.start)], false)), 0);
        StepSpec step;
        step.option = c.option;
        if (c.calc) step.calcs[5] = c.calc;
        if (c.target >= 0) step.target = mMade.layouts[size_t(c.target)];
        EXPECT_EQ(Run(step, GoToLayout), c.error);
        EXPECT_EQ(mWindow->GetLayoutKey(), mMade.layouts[size_t(c.shown)]);
    }
}

// The step is only made current and no script is called, so there is no frame whose first layout
// option 1 could go back to. The key stored in the step is the answer then.
TEST_F(WindowSteps, OptionOneOutsideAFrameKeepsTheStepsOwnKey) {
    ScriptStep step;
    step.SetOption(1);
    step.SetInlineKey(mMade.layouts[2], ScriptStep::kTargetObject);
    R().SetCurrentStep(step);
    // Starts as key 0, so the comparison below shows that the call filled it in.
    HBSerialKey<5> layout{std::in_place, 0};
    EXPECT_EQ(int(R().GetTargetLayout(*mWindow, *mWindow, layout)), 0);
    EXPECT_EQ(layout, mMade.layouts[2]);
}

TEST_F(WindowSteps, SelectCloseAndNameWindowsByName) {
    const unistring otherName = U("Other");
    // The window is opened hidden, so that selecting it has something to change.
    TestWindow* other = OpenWindow(*mFile, true, false, nullptr, &otherName);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(other->IsHidden());
    const auto select = [](StepRuntime& r) { return r.DoSelectWindow(); };
    // The selected window is where the script goes on.
    QXWindowModel* targetAfter = nullptr;
    // The name is a calculation: "Oth" & "er" gives Other, which must match the window's name.
    EXPECT_EQ(Run({1, 0, {{0, "\"Oth\" & \"er\""}}},
                  [&](StepRuntime& r) {
                      const DBError error = r.DoSelectWindow();
                      // Read inside the handler, while the script is still at this step, since Run
                      // hands back only the error.
                      targetAfter = r.GetWindow(false);
                      return error;
                  }),
              0);
    EXPECT_EQ(targetAfter, other);
    EXPECT_FALSE(other->IsHidden());
    // 112 is the error for a name that no window bears; the title and close steps below give the
    // same one.
    EXPECT_EQ(Run({1, 0, {{0, "\"Nobody\""}}}, select), 112);

    // The title is solved in the script's window even when the named one is missing.
    EXPECT_EQ(Run({1, 0, {{0, "\"Nobody\""}, {1, "\"Unused\""}}},
                  [](StepRuntime& r) { return r.DoSetWindowTitle(); }),
              112);
    // Calculation 0 picks the window and calculation 1 is its new title.
    EXPECT_EQ(Run({1, 0, {{0, "\"Other\""}, {1, "\"Renamed\""}}}, [](StepRuntime& r) { return r.DoSetWindowTitle(); }),
              0);
    EXPECT_EQ(Std(other->GetWindowName()), "Renamed");

    // Closing by name takes the window out of the session; the script's file stays.
    EXPECT_EQ(Run({1, 0, {{0, "\"Renamed\""}}}, [](StepRuntime& r) { return r.DoCloseWindow(); }), 0);
    const std::vector<std::string> names = WindowNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Renamed"), 0);
    EXPECT_EQ(mSession->GetWindowCount(), 1u);
    // The same step a second time finds no window of that name, which shows the first close was
    // complete.
    EXPECT_EQ(Run({1, 0, {{0, "\"Renamed\""}}}, [](StepRuntime& r) { return r.DoCloseWindow(); }), 112);
}

TEST_F(WindowSteps, SelectShowsAWindowOnlyWhenItIsNotInFront) {
    const auto select = [](StepRuntime& r) { return r.DoSelectWindow(); };
    // The cast reaches mShown, the count of times a window was shown; it relies on the fixture
    // making its windows as StepWindow.
    auto& front = static_cast<StepWindow&>(*mWindow);
    const unistring otherName = U("Other");
    auto* other = static_cast<StepWindow*>(OpenWindow(*mFile, false, false, nullptr, &otherName));
    ASSERT_NE(other, nullptr);
    // The window opened last is at index 0, the front. The first case below depends on that.
    ASSERT_EQ(mSession->GetWindowByIndex(0), other);
    // Taken after opening, so that only what the select steps do is counted.
    const int shownBefore = other->mShown;
    EXPECT_EQ(Run({1, 0, {{0, "\"Other\""}}}, select), 0);
    EXPECT_EQ(other->mShown, shownBefore);

    // A hidden front window: the window is shown, even the front one itself.
    front.HideWindow();
    // Both windows are hidden now, so whichever is at index 0 is a hidden one.
    other->HideWindow();
    ASSERT_TRUE(mSession->GetWindowByIndex(0)->IsHidden());
    EXPECT_EQ(Run({1, 0, {{0, "\"Other\""}}}, select), 0);
    EXPECT_EQ(other->mShown, shownBefore + 1);
    EXPECT_FALSE(other->IsHidden());

    // A window that cannot leave layout mode is selected, but the step fails.
    other->SetUserModeQuietly(QXWindowModel::kLayoutMode);
    // The flag lives in the runtime and outlasts a single Run, so it has to be set back before the
    // case that should succeed.
    R().mCanLeaveLayoutMode = false;
    EXPECT_EQ(Run({1, 0, {{0, "\"Other\""}}}, select), 5);
    R().mCanLeaveLayoutMode = true;
    EXPECT_EQ(Run({1, 0, {{0, "\"Other\""}}}, select), 0);
    // Selecting also moves the window from layout mode to browse mode, which is why a window that
    // cannot leave layout mode makes the step fail with 5.
    EXPECT_EQ(other->GetUserMode(), QXWindowModel::kBrowseMode);
}

TEST_F(WindowSteps, ClosingAWindowClosesWhatNoLongerHasOne) {
    Make("b.qx7");
    QXFileUser* second = Open("b.qx7");
    ASSERT_NE(second, nullptr);
    const unistring name = U("Elsewhere");
    // This is the only window of the second file, so closing it leaves that file without one. The
    // first file still has mWindow and must stay open.
    ASSERT_NE(OpenWindow(*second, false, false, nullptr, &name), nullptr);
    const auto close = [](StepRuntime& r) { return r.DoCloseWindow(); };
    EXPECT_EQ(Run({1, 0, {{0, "\"Elsewhere\""}}}, close), 0);
    EXPECT_FALSE(IsOpen(second));
    EXPECT_TRUE(IsOpen(mFile));

    // The script's own and only window: its file goes with it, and the script ends.
    const unistring own = mWindow->GetWindowName();
    // The name is put in quotes to make it a text calculation. After this run mWindow and mFile no
    // longer stand for open objects, so the checks that follow ask the session and the runtime
    // instead of using them.
    EXPECT_EQ(Run({1, 0, {{0, "\"" + Std(own) + "\""}}}, close), 0);
    EXPECT_FALSE(IsOpen(mFile));
    // An empty stack shows that the script ended although its own window went away in the middle
    // of a step.
    EXPECT_EQ(R().GetStackSize(), 0u);
    EXPECT_EQ(mSession->GetWindowCount(), 0u);
}

TEST_F(WindowSteps, OptionOneGoesBackToTheLayoutTheScriptStartedOn) {
    // Must come before Run: the layout showing when the script starts is the one its frame
    // remembers.
    ASSERT_EQ(int(mWindow->GotoLayout(mMade.layouts[1], false)), 0);
    EXPECT_EQ(Run({1, 0, {}},
                  [this](StepRuntime& r) {
                      // Moves away from the start inside the step. Without this the window would
                      // already be on index 1 and the test would pass even if the step did
                      // nothing.
                      EXPECT_EQ(int(mWindow->GotoLayout(mMade.layouts[2], false)), 0);
                      return GoToLayout(r);
                  }),
              0);
    EXPECT_EQ(mWindow->GetLayoutKey(), mMade.layouts[1]);
}

TEST_F(WindowSteps, LayoutFlagStepSetsClearsAndToggles) {
    mWindow->SetUserModeQuietly(QXWindowModel::kLayoutMode);
    // Option 1 sets the flag, 2 clears it and 3 toggles it. The rows for 0 and 12 change the flag
    // from whatever it was, as 3 does.
    struct Case {
        bool before;
        uint16_t option;
        bool after;
    } cases[] = {{false, 1, true}, {true, 1, true}, {true, 2, false}, {false, 3, true}, {true, 3, false}, {true, 0, false},
                 {false, 12, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " option " << c.option);
        ScriptStep step;
        // The state before is made with the step itself, by option 1 or 2, so the toggle rows rely
        // on setting and clearing to work.
        step.SetOption(c.before ? 1 : 2);
        R().SetCurrentStep(step);
        ASSERT_EQ(int(R().DoLayoutFlagStep(*mWindow)), 0);
        step.SetOption(c.option);
        R().SetCurrentStep(step);
        EXPECT_EQ(int(R().DoLayoutFlagStep(*mWindow)), 0);
        EXPECT_EQ((mWindow->GetLayout().GetLayoutDef().mFlags & 0x1000) != 0, c.after);
    }
}

TEST_F(WindowSteps, OwnFileOnlyLooksNoFurtherThanTheScriptsFile) {
    Make("b.qx7");
    QXFileUser* second = Open("b.qx7");
    ASSERT_NE(second, nullptr);
    const unistring name = U("Elsewhere");
    TestWindow* elsewhere = OpenWindow(*second, false, false, nullptr, &name);
    ASSERT_NE(elsewhere, nullptr);
    const auto select = [](StepRuntime& r) { return r.DoSelectWindow(); };
    // The two runs differ only in the flag, so the window's name is not what makes the first one
    // fail. The flag is the top bit of the 32, hence the cast where it is defined.
    EXPECT_EQ(Run({1, kOwnFileOnly, {{0, "\"Elsewhere\""}}}, select), 112);
    EXPECT_EQ(Run({1, 0, {{0, "\"Elsewhere\""}}}, select), 0);
}

TEST_F(WindowSteps, NewWindowRectangles) {
    // XRect lists top, left, bottom, right, and calculations 1 to 4 are height, width, top and
    // left. A negative height counts as 0, so bottom equals top. Each edge is rounded by itself:
    // left -2.5 gives -3, but right is -2.5 + 200 = 197.5, which gives 198, so the width becomes
    // 201. Top 32700 and height 100 would end at 32800 and is cut to 32767.
    struct Case {
        const char* what;
        std::map<short, std::string> calcs;
        XRect expected;
        bool specified;
    } cases[] = {
        {"negative height", {{1, "-20"}, {2, "300"}}, {10, 20, 10, 320}, true},
        {"halves round away from zero", {{3, "2.5"}, {4, "-2.5"}}, {3, -3, 103, 198}, true},
        {"all empty", {{1, "\"\""}, {2, ""}, {3, "\"x\""}}, {10, 20, 110, 220}, false},
        {"wholly outside", {{3, "40000"}, {4, "40000"}}, {10, 20, 110, 220}, false},
        {"cut at the edge", {{3, "32700"}, {2, "1000"}}, {32700, 20, 32767, 1020}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rectangle goes in as the default and comes out as the result: 100 high and 200 wide
        // here, used for each value a row leaves out. A rectangle wholly out of range leaves it
        // untouched and specified stays false.
        XRect rect{10, 20, 110, 220};
        bool specified = false;
        StepSpec step;
        step.calcs = c.calcs;
        EXPECT_EQ(Run(step, [&](StepRuntime& r) { return r.GetSpecifiedWindowRect(rect, specified); }), 0);
        EXPECT_EQ(rect, c.expected);
        EXPECT_EQ(specified, c.specified);
    }
}

TEST_F(WindowSteps, NewWindowCopiesTheBaseAndBecomesTheTarget) {
    QXWindowModel* made = nullptr;
    QXWindowModel* target = nullptr;
    EXPECT_EQ(Run({0, 0, {{0, "\"Copy\""}, {1, "-20"}, {2, "300"}}},
                  [&](StepRuntime& r) {
                      made = r.DoCreateWindow(nullptr, true);
                      target = r.GetWindow(false);
                      // The handler reports failure by a null pointer, so it is turned into a
                      // nonzero error that the check on Run can see.
                      return made ? DBError(0) : DBError(100);
                  }),
              0);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(target, made);
    EXPECT_EQ(Std(made->GetWindowName()), "Copy");
    EXPECT_FALSE(made->IsHidden());
    EXPECT_EQ(made->GetLayoutKey(), mWindow->GetLayoutKey());
    const XRect& base = mWindow->GetWindowRect();
    // Only height and width were given, so top and left come from the base window. The height of
    // -20 becomes 0. The cast is needed because the sum is an int, which braces would refuse to
    // narrow.
    EXPECT_EQ(made->GetWindowRect(), (XRect{base.top, base.left, base.top, int16_t(base.left + 300)}));
    EXPECT_EQ(mSession->GetWindowCount(), 2u);
}

TEST_F(WindowSteps, ViewStyles) {
    // Style 0 is the form, 1 the list, 2 the table. Options 1 to 3 pick them in that order, and 7
    // ends on the form. Option 4 goes to the next view the layout offers and wraps round: on
    // layout 3, without a list, 0 goes to 2; on layout 6, without a form, 2 goes past 0 to 1; on
    // layout 4 it stays at 0.
    struct Case {
        int layout;  // 0 offers every view; 3 no list, 4 form only, 5 no table, 6 no form
        int from;
        uint16_t option;
        int expected;
    } cases[] = {
        {0, 0, 2, 1}, {0, 0, 3, 2}, {0, 2, 1, 0}, {0, 1, 7, 0}, {0, 0, 4, 1}, {3, 0, 4, 2},
        {4, 0, 4, 0}, {0, 1, 4, 2}, {5, 1, 4, 0}, {0, 2, 4, 0}, {6, 2, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "layout " << c.layout << " from " << c.from << " option " << c.option);
        ASSERT_EQ(int(mWindow->GotoLayout(mMade.layouts[size_t(c.layout)], false)), 0);
        // The qualified name calls the base version of SetViewStyle directly, past any override in
        // the window class.
        ASSERT_EQ(int(mWindow->DataEntryView::SetViewStyle(DataEntryView::ViewStyle(c.from), true)), 0);
        EXPECT_EQ(Run({c.option, 0, {}}, [this](StepRuntime& r) { return r.DoToggleViews(*mWindow); }), 0);
        EXPECT_EQ(int(mWindow->GetViewStyle()), c.expected);
    }
}

TEST_F(WindowSteps, ZoomSteps) {
    // Options 1, 5 and 8 set fixed scales. Option 9 goes to the next level above the current scale
    // and 10 to the next below, even from a scale between levels: 2.9 goes up to 3, 0.6 goes down
    // to 0.5. At 4.0 option 9 has nowhere to go and stays. Options 0 and 11 leave the scale as it
    // is.
    struct Case {
        float current;
        uint16_t option;
        float expected;
    } cases[] = {
        {1.0f, 1, 0.25f}, {1.0f, 8, 4.0f}, {1.0f, 5, 1.5f}, {1.2f, 9, 1.5f}, {4.0f, 9, 4.0f}, {3.0f, 9, 4.0f},
        {2.9f, 9, 3.0f},  {0.3f, 10, 0.25f}, {1.0f, 10, 0.75f}, {0.5f, 10, 0.25f}, {0.6f, 10, 0.5f},
        {1.7f, 0, 1.7f},  {1.7f, 11, 1.7f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.current << " option " << c.option);
        mWindow->SetScaleFactor(c.current);
        // Odd options carry the lock and even ones do not, so rows both set and clear it. Option
        // 11 shows that the lock is taken even when the scale does not change.
        const bool lock = c.option % 2 == 1;
        EXPECT_EQ(Run({c.option, lock ? kLock : 0, {}}, [this](StepRuntime& r) { return r.DoZoomStep(*mWindow); }), 0);
        EXPECT_FLOAT_EQ(mWindow->GetScaleFactor(), c.expected);
        EXPECT_EQ((mWindow->GetStateFlags() & QXWindowModel::kZoomLocked) != 0, lock);
    }
}

TEST_F(WindowSteps, StatusAreaShowsHidesTogglesAndLocks) {
    // Option 1 shows the area, 2 hides it and 3 toggles it; the rows for 0 and 9 switch to the
    // opposite state as well. The lock is independent of this: an area already shown can still
    // become locked.
    struct Case {
        bool shownBefore;
        uint16_t option;
        bool lock;
        bool shownAfter;
    } cases[] = {
        {false, 1, false, true}, {true, 1, true, true}, {true, 2, false, false}, {false, 2, false, false},
        {false, 3, true, true},  {true, 3, false, false}, {true, 0, false, false}, {false, 9, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shownBefore << " option " << c.option);
        // Only the shown state is reset for a row. The lock is left from the row before, so a row
        // without it that follows a locked one checks that the step clears it.
        mWindow->SetFlag(QXWindowModel::kStatusArea, c.shownBefore);
        ScriptStep step;
        step.SetOption(c.option);
        step.SetFlag(kLock, c.lock);
        R().SetCurrentStep(step);
        EXPECT_EQ(int(R().DoStatusAreaStep(*mWindow)), 0);
        EXPECT_EQ((mWindow->GetStateFlags() & QXWindowModel::kStatusArea) != 0, c.shownAfter);
        EXPECT_EQ((mWindow->GetStateFlags() & QXWindowModel::kStatusLocked) != 0, c.lock);
    }
}

TEST_F(WindowSteps, ObjectStepsNeedANameAndAnObject) {
    EXPECT_EQ(Run({0, 0, {{0, "\"\""}}}, [](StepRuntime& r) { return r.DoGoToObject(); }), 5);
    // 116 says that a name was given but no object on the layout bears it; the web viewer step
    // uses the same code.
    EXPECT_EQ(Run({0, 0, {{0, "\"none\""}}}, [](StepRuntime& r) { return r.DoGoToObject(); }), 116);
    EXPECT_EQ(Run({1, 0, {{0, "\"\""}}}, [](StepRuntime& r) { return r.DoSetWebViewer(); }), 5);
    EXPECT_EQ(Run({1, 0, {{0, "\"none\""}}}, [](StepRuntime& r) { return r.DoSetWebViewer(); }), 116);
    // Nothing focused: no text to select in.
    EXPECT_EQ(Run({0, 0, {{0, "1"}, {1, "2"}}}, [this](StepRuntime& r) { return r.DoSetSelection(*mWindow); }), 5);
}

}  // namespace
}  // namespace Quarn::UserModelTest
