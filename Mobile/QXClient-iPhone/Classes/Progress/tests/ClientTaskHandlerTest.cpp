/*
 * Drives ClientTaskHandler through Task objects and checks what the progress panel shows. A
 * typical case begins a task, steps the shell clock past a delay or update interval, calls
 * Continue so that the handler acts, and calls Settle before reading the widgets. The cases cover
 * the texts and delay of each kind, nested tasks, changes of range or title, and cancelling by a
 * drag. Two cases differ: one leaves the clock running by itself, and one runs the tasks on a
 * second thread while the main thread sends rotations.
 */
#include <atomic>
#include <thread>

#include "Mobile/QXClient-iPhone/Classes/App/ShellClock.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Progress/ClientTaskHandler.h"
#include "Mobile/QXClient-iPhone/Classes/Progress/SlideToCancelControl.h"
#include "Mobile/QXClient-iPhone/Classes/Progress/tests/ProgressFixture.h"
#include "Platform/UI/Texts.h"
#include "Support/Text/unistring.h"

namespace Quarn::ProgressTest {
namespace {

using Platform::UI::LocalizedString;
using Platform::UI::ViewText;

// The handler as the location service uses it, on the main thread, its clock stepped.
class ClientTaskHandlerTest : public ProgressFixture {
protected:
    void TearDown() override {
        // The handler goes first, while what the fixture set up is still in place.
        mHandler.reset();
        ProgressFixture::TearDown();
    }
    std::shared_ptr<TaskProgressViewController> Panel() { return mHandler->panel(); }
    std::string Shown(int tag) { return Panel() ? ViewText(Part(Panel(), tag)) : "(no panel)"; }
    std::unique_ptr<ClientTaskHandler> mHandler = std::make_unique<ClientTaskHandler>();
};

// Fills the key's text as the panel does: count first, the title second.
std::string Filled(const char* key, int64_t count, const std::string& title) {
    // Uses the panel's own functions, so the comparisons check which key, count and title reach
    // the panel, not the formatting itself.
    return TaskProgressViewController::FormatMessage(TaskProgressViewController::PrepareMessage(LocalizedString(key)), count,
                                                     title);
}

// Each kind runs from 0 to 200 and is read at 50, so the label must show 50 where the count done
// is wanted and 150, what remains, elsewhere.
TEST_F(ClientTaskHandlerTest, EachKindShowsItsTextsAfterItsDelay) {
    struct Case {
        long kind;
        const char* message;
        const char* supplemental;  // shown as the second line, or null
        const char* cancel;
        uint32_t delay;
        bool countDone;
    };
    const Case cases[] = {
        {171, "kTaskOpenFile", nullptr, "kSlideToCancel", 1000, false},
        {5, "kTaskIndexMetaTree", nullptr, "kSkipCancel", 1000, false},
        {6, "kVerify1", "kVerify2", "kSlideToCancel", 1000, false},
        {115, "kTaskCompactFile1", "kTaskCompactFile2", "kSlideToCancel", 1000, false},
        {131, "kTaskIndexMetaTree", nullptr, "kSlideToCancel", 1000, false},
        {301, "kImportRecordsProgress", nullptr, "kSlideToCancel", 1000, false},
        {302, "kTaskSaveAsPDF", nullptr, "kSlideToCancel", 0, false},
        {140, "kTaskDeleteRecordSet", nullptr, "kSlideToStop", 1000, true},
        {160, "kTaskRecordsToProcess", nullptr, "kSlideToStop", 1000, false},
        {137, "kTaskFind", nullptr, "kSlideToCancel", 1000, false},
    };
    const unistring title = GetUnistringValue("Sample");
    for (const Case& c : cases) {
        Task task(c.kind, 1, 0, 200, mHandler.get());
        task.Begin(&title);
        if (c.delay > 0) {
            // Checks both sides of the limit: with a delay of 1000, nothing may show at 999 and
            // the panel must be there at 1000. A kind with no delay skips this and must show at
            // its first Continue.
            AdvanceShellClock(c.delay - 1);
            task.Continue(50);
            EXPECT_FALSE(Panel()) << c.kind << ": shown before its delay";
            AdvanceShellClock(1);
        }
        task.Continue(50);
        ASSERT_TRUE(Panel()) << c.kind;
        Settle();
        EXPECT_EQ(Shown(kLabel), Filled(c.message, c.countDone ? 50 : 150, "Sample")) << c.kind;
        GtkWidget* line = Part(Panel(), kSupplemental);
        EXPECT_EQ(gtk_widget_get_visible(line), c.supplemental != nullptr) << c.kind;
        // The key in the table only says whether a second line is expected; the text it must show
        // is the task's title.
        if (c.supplemental) {
            EXPECT_EQ(ViewText(line), "Sample") << c.kind;
        }
        EXPECT_EQ(Panel()->cancelControl()->cancelMessage(), LocalizedString(c.cancel)) << c.kind;
        // End makes the handler let go of the panel, so this reference is what allows the view to
        // be examined afterwards.
        auto panel = Panel();
        task.End();
        EXPECT_FALSE(Panel()) << c.kind;
        Settle();
        EXPECT_EQ(gtk_widget_get_parent(panel->view()), nullptr) << c.kind << ": still in the window";
        // Moves on a whole update interval, so the next kind does not start within this one's.
        AdvanceShellClock(ClientTaskHandler::kUpdateInterval);
    }
}

TEST_F(ClientTaskHandlerTest, KindsWithoutAMessageShowNothing) {
    for (long kind : {8L, 149L, 1L, 999L}) {
        Task task(kind, 1, 0, 10, mHandler.get());
        task.Begin();
        // Far beyond the 1000 that other kinds wait, so a missing panel cannot be put down to a
        // delay. The depth of 0 shows that the handler does not stack these kinds at all.
        AdvanceShellClock(5000);
        task.Continue(1);
        EXPECT_FALSE(Panel()) << kind;
        EXPECT_EQ(mHandler->StackDepth(), 0u) << kind;
        task.End();
    }
}

// The second task shows that the delay counts from each task's own beginning. At its 800 the clock
// has moved 1600 since the first began, yet no panel may show; 400 more brings it to 1200 and the
// panel appears.
TEST_F(ClientTaskHandlerTest, ATaskEndingBeforeItsDelayShowsNoPanel) {
    Task quick(301, 1, 0, 100, mHandler.get());
    quick.Begin();
    AdvanceShellClock(800);
    quick.Continue(90);
    EXPECT_FALSE(Panel());
    quick.End();
    Task slow(301, 1, 0, 100, mHandler.get());
    slow.Begin();
    AdvanceShellClock(800);
    slow.Continue(10);
    EXPECT_FALSE(Panel());
    AdvanceShellClock(400);
    slow.Continue(20);
    EXPECT_TRUE(Panel());
    slow.End();
}

TEST_F(ClientTaskHandlerTest, ASortDuringAnOpenAddsNothingAndThePanelGoesWithTheOpen) {
    const unistring title = GetUnistringValue("Sample");
    Task open(171, 1, 0, 100, mHandler.get());
    open.Begin(&title);
    Task sort(130, 1, 0, 50, mHandler.get());
    sort.Begin();
    // The sort is not stacked, so the depth stays at the open's 1.
    EXPECT_EQ(mHandler->StackDepth(), 1u);
    AdvanceShellClock(1000);
    // Progress of the inner task is enough to bring up the panel of the outer one once the delay
    // is over.
    sort.Continue(10);
    ASSERT_TRUE(Panel());
    Settle();
    // The count is the open's, 100 with nothing done yet, and not the 40 the sort has left.
    EXPECT_EQ(Shown(kLabel), Filled("kTaskOpenFile", 100, "Sample"));
    sort.End();
    EXPECT_TRUE(Panel());
    EXPECT_EQ(mHandler->StackDepth(), 1u);
    open.End();
    EXPECT_FALSE(Panel());
    EXPECT_EQ(mHandler->MessageKey(), nullptr);
}

TEST_F(ClientTaskHandlerTest, AnUnknownExtentShowsTheSpinnerUntilAResetGivesARange) {
    // Start and end are both 0, which gives no extent to measure against, so the spinner is
    // expected.
    Task task(301, 1, 0, 0, mHandler.get());
    task.Begin();
    AdvanceShellClock(1000);
    task.Continue(0);
    ASSERT_TRUE(Panel());
    Settle();
    EXPECT_TRUE(gtk_widget_get_visible(Part(Panel(), kSpinner)));
    EXPECT_FALSE(gtk_widget_get_visible(Part(Panel(), kBar)));
    task.Reset(0, 100, 10);
    task.Continue(10);  // within the half second: nothing changes yet
    EXPECT_FALSE(Panel()->showProgress());
    AdvanceShellClock(ClientTaskHandler::kUpdateInterval);
    // A full interval has passed, so this call switches to the bar: 25 of 100 gives a fraction of
    // 0.25 and a remaining count of 75.
    task.Continue(25);
    Settle();
    EXPECT_TRUE(gtk_widget_get_visible(Part(Panel(), kBar)));
    EXPECT_FALSE(gtk_widget_get_visible(Part(Panel(), kSpinner)));
    EXPECT_NEAR(Panel()->barFraction(), 0.25, 1e-6);
    EXPECT_EQ(Shown(kLabel), Filled("kImportRecordsProgress", 75, ""));
    task.End();
}

TEST_F(ClientTaskHandlerTest, ATaskThatCannotBeCancelledGetsNoCancelControl) {
    // Kind 301 has a slider in the table above, so its absence here comes from the second argument
    // being 0 instead of 1.
    Task task(301, 0, 0, 10, mHandler.get());
    task.Begin();
    AdvanceShellClock(1000);
    task.Continue(1);
    ASSERT_TRUE(Panel());
    Settle();
    EXPECT_FALSE(gtk_widget_get_visible(Part(Panel(), kCancel)));
    task.End();
}

TEST_F(ClientTaskHandlerTest, EndingANestedTaskDropsItsSecondLineAtTheNextUpdate) {
    const unistring outerTitle = GetUnistringValue("Sample"), innerTitle = GetUnistringValue("Part two");
    Task outer(171, 1, 0, 100, mHandler.get());
    outer.Begin(&outerTitle);
    AdvanceShellClock(1000);
    outer.Continue(10);
    ASSERT_TRUE(Panel());
    Task inner(113, 1, 0, 40, mHandler.get());
    inner.Begin(&innerTitle);
    // Unlike the sort above, this kind is stacked on top of the open.
    EXPECT_EQ(mHandler->StackDepth(), 2u);
    AdvanceShellClock(ClientTaskHandler::kUpdateInterval);
    inner.Continue(10);
    Settle();
    GtkWidget* line = Part(Panel(), kSupplemental);
    EXPECT_TRUE(gtk_widget_get_visible(line));
    EXPECT_EQ(ViewText(line), "Part two");
    // The nested task's count is the one shown, under the outer task's message.
    EXPECT_EQ(Shown(kLabel), Filled("kTaskOpenFile", 30, "Sample"));
    inner.End();
    // Ending the inner task does not touch the line by itself; it goes only when the outer task
    // reports after a further interval.
    EXPECT_TRUE(gtk_widget_get_visible(line));
    AdvanceShellClock(ClientTaskHandler::kUpdateInterval);
    outer.Continue(20);
    Settle();
    EXPECT_FALSE(gtk_widget_get_visible(line));
    outer.End();
}

TEST_F(ClientTaskHandlerTest, AResetWithATitleBecomesTheMessage) {
    Task task(181, 1, 0, 0, mHandler.get());
    task.Begin();
    AdvanceShellClock(1000);
    task.Continue(0);
    ASSERT_TRUE(Panel());
    Settle();
    EXPECT_EQ(Shown(kLabel), Filled("kRequestingLocation", 0, ""));
    const unistring old = GetUnistringValue(LocalizedString("kUpdatingOldLocation"));
    task.Reset(0, 0, 0, &old);
    AdvanceShellClock(ClientTaskHandler::kUpdateInterval);
    task.Continue(0);
    Settle();
    EXPECT_EQ(Panel()->progressMessage(), LocalizedString("kUpdatingOldLocation"));
    // The label must equal the plain text, so placeholders that PrepareMessage appends behind the
    // separator must not reach it.
    EXPECT_EQ(Shown(kLabel), LocalizedString("kUpdatingOldLocation"));
    task.End();
}

TEST_F(ClientTaskHandlerTest, SlidingToTheEndStopsTheOperationWithCodeOne) {
    Task task(140, 1, 0, 1000, mHandler.get());
    task.Begin();
    AdvanceShellClock(1000);
    EXPECT_TRUE(task.Continue(1));
    ASSERT_TRUE(Panel());
    Settle();
    SlideToCancelControl* control = Panel()->cancelControl();
    const double y = control->thumbRect().y + control->thumbRect().height / 2;
    const double start = control->thumbRect().x + control->thumbRect().width / 2;
    // thumbMaxX is a left edge, and half the thumb's width turns it into the middle, where the
    // drag holds it. A thumb at 20, 60 wide, with a maximum of 220 is dragged from 50 through 165
    // to 280.
    const double end = control->thumbMaxX() + control->thumbRect().width / 2;
    Drag(control->widget(), {{start, y}, {(start + end) / 2, y}, {end, y}});
    ASSERT_TRUE(Panel()->isCancelled());
    int64_t done = 1;
    while (done < 1000 && task.Continue(done + 1)) ++done;
    // The first Continue after the slide must already return false, so the loop never raises done.
    // Its limit of 1000 ends the loop if no stop comes.
    EXPECT_EQ(done, 1);
    EXPECT_EQ(task.mError.mErrorCode, 1);
    task.End();
}

// With the clock running, the clock is read about once a tick of it: the panel is still
// refreshed, and a stop still comes back at the very next call.
class ClientTaskHandlerRunningClockTest : public ClientTaskHandlerTest {
protected:
    bool StepsTheClock() const override { return false; }
};

TEST_F(ClientTaskHandlerRunningClockTest, ThePanelIsRefreshedAndAStopComesAtTheNextCall) {
    // Nothing below steps the clock, so the test needs one that moves by itself.
    if (ShellClockIsStepped()) GTEST_SKIP() << "another test in this process stepped the clock";
    // So large that the loop cannot reach the end in its time, while even a few steps still give a
    // fraction above 0.
    constexpr int64_t kEnd = int64_t(1) << 40;
    // Kind 302 has no delay, so the first Continue must bring up the panel without any waiting.
    Task task(302, 1, 0, kEnd, mHandler.get());
    task.Begin();
    ASSERT_TRUE(task.Continue(0));
    ASSERT_TRUE(Panel());
    Settle();
    EXPECT_EQ(Panel()->barFraction(), 0.0);
    // Well past two refreshes of the panel, each call a step of the work.
    int64_t done = 0;
    // The monotonic clock counts microseconds and the interval milliseconds, hence the 1000. Three
    // intervals of half a second make 1,500,000.
    const gint64 until = g_get_monotonic_time() + 3 * gint64(ClientTaskHandler::kUpdateInterval) * 1000;
    while (g_get_monotonic_time() < until) ASSERT_TRUE(task.Continue(++done));
    Settle();
    EXPECT_GT(Panel()->barFraction(), 0.0);
    // The bar may lag behind the last call, as not each call refreshes it, but it must not run
    // ahead of the work done.
    EXPECT_LE(Panel()->barFraction(), double(done) / double(kEnd));
    SlideToCancelControl* control = Panel()->cancelControl();
    const double y = control->thumbRect().y + control->thumbRect().height / 2;
    const double start = control->thumbRect().x + control->thumbRect().width / 2;
    const double end = control->thumbMaxX() + control->thumbRect().width / 2;
    Drag(control->widget(), {{start, y}, {(start + end) / 2, y}, {end, y}});
    ASSERT_TRUE(Panel()->isCancelled());
    // A single call is allowed: the stop may not wait for the next time the clock is read.
    EXPECT_FALSE(task.Continue(done + 1));
    EXPECT_EQ(task.mError.mErrorCode, 1);
    task.End();
}

// The engine thread streams progress (the panel made and switched between bar and spinner,
// both waiting for the main thread) while the main thread relays rotations to the panel.
TEST_F(ClientTaskHandlerTest, RotationsDuringAStreamOfProgressNeverDeadlock) {
    // Written by the engine thread and read by the main thread, so it has to be atomic.
    std::atomic<bool> finished{false};
    std::thread engine([&] {
        for (int round = 0; round < 20; ++round) {
            // The remainders by 2 and 3 pair both kinds with both a known and an unknown extent
            // over the 20 rounds.
            Task task(round % 2 ? 301 : 302, 1, 0, round % 3 ? 100 : 0, mHandler.get());
            task.Begin();
            for (int i = 0; i < 200; ++i) {
                if (i % 20 == 0) {
                    // Each jump exceeds the update interval, so the next Continue is due to
                    // refresh the panel. The 1000 delay of kind 301 is over by the second jump at
                    // the latest.
                    AdvanceShellClock(ClientTaskHandler::kUpdateInterval + 500);
                    // Halfway through, the range flips between known and unknown, which forces the
                    // switch between bar and spinner that waits for the main thread.
                    if (i == 100) task.Reset(0, round % 3 ? 0 : 100, 0);
                }
                task.Continue(i % 100);
            }
            task.End();
        }
        finished.store(true);
    });
    int rotations = 0;
    // The main thread has to keep serving its loop here, because the engine thread waits for work
    // done on it; joining straight away would itself block both. Each check of the condition also
    // sends one rotation, going through orientations 1 to 4.
    const bool ended = Platform::UI::RunUntil(
        [&] {
            mHandler->NotifyRotationWillOccur(1 + rotations % 4, 0);
            mHandler->NotifyRotationDidOccur(1 + rotations % 4);
            ++rotations;
            return finished.load();
        },
        6000);
    if (!ended) {
        ADD_FAILURE() << "the engine thread and the main thread wait on each other";
        std::abort();  // a thread stuck for good cannot be joined
    }
    // Reached only after finished was set, when the thread has nothing left that needs the main
    // thread. The lambda uses locals by reference, so it must be joined before they go.
    engine.join();
    Settle();
    EXPECT_FALSE(Panel());
}

}  // namespace
}  // namespace Quarn::ProgressTest
