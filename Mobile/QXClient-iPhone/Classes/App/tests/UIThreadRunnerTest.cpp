#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/UIThreadRunner.h"

namespace Quarn {
namespace {

// The main thread is the test's own, turning GLib's default context; the waiting thread is
// a plain thread. The slice's work is counted.
class UIThreadRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetMainThread();
        gInModalState = 0;
        gWillTerminate.store(false);
        UIThreadRunner::sMainThreadIdle = [this] {
            EXPECT_TRUE(IsMainThread());
            ++mainHalves;
            if (onMainHalf) onMainHalf();
        };
        UIThreadRunner::sProcessTileQueue = [this] {
            EXPECT_FALSE(IsMainThread());
            ++drains;
        };
        UIThreadRunner::sResetActivityIndicators = [this] { ++resets; };
        UIThreadRunner::sMayRunSlices = [this] { return mayRunSlices; };
    }
    void TearDown() override {
        UIThreadRunner::sMainThreadIdle = nullptr;
        UIThreadRunner::sProcessTileQueue = nullptr;
        UIThreadRunner::sResetActivityIndicators = nullptr;
        UIThreadRunner::sMayRunSlices = nullptr;
        gWillTerminate.store(false);
        gInModalState = 0;
    }
    // Waits on another thread, the main loop turning meanwhile.
    void WaitOnOtherThread(UIThreadRunner& runner) {
        std::atomic<bool> done{false};
        std::thread waiter([&] {
            runner.PerformAndWaitForCallCompletion();
            done.store(true);
            g_main_context_wakeup(nullptr);
        });
        while (!done.load()) g_main_context_iteration(nullptr, TRUE);
        waiter.join();
    }

    int mainHalves = 0;
    std::atomic<int> drains{0};
    int resets = 0;
    bool mayRunSlices = true;
    std::function<void()> onMainHalf;
};

TEST_F(UIThreadRunnerTest, CallsThatEndBeforeReturningNeedNoSlice) {
    // Neither begun nor ended, and begun and ended inside the call.
    for (bool begins : {false, true}) {
        UIThreadRunner* self = nullptr;
        bool ranOnMain = false;
        UIThreadRunner runner([&] {
            ranOnMain = IsMainThread();
            if (begins) {
                self->BeginCallSynchronization(true);
                self->EndCallSynchronization();
            }
        });
        self = &runner;
        WaitOnOtherThread(runner);
        EXPECT_TRUE(ranOnMain);
        EXPECT_EQ(runner.SlicesRun(), 0) << begins;
        EXPECT_EQ(mainHalves, 0) << begins;
        EXPECT_EQ(gInModalState, 0);
    }
}

TEST_F(UIThreadRunnerTest, EachSliceRunsOneMainHalfAndOneTilePassUntilTheEnd) {
    UIThreadRunner* self = nullptr;
    std::vector<int> modalSeen;
    UIThreadRunner runner([&] { self->BeginCallSynchronization(true); });
    self = &runner;
    // The interaction ends during the third slice's main half.
    onMainHalf = [&] {
        modalSeen.push_back(gInModalState);
        if (mainHalves == 3) self->EndCallSynchronization();
    };
    WaitOnOtherThread(runner);
    EXPECT_EQ(runner.SlicesRun(), 3);
    EXPECT_EQ(mainHalves, 3);
    EXPECT_EQ(drains.load(), 3);
    EXPECT_EQ(modalSeen, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(gInModalState, 0);
    EXPECT_EQ(resets, 2);  // at the begin and at the end
}

TEST_F(UIThreadRunnerTest, ASecondBeginIsIgnoredAndANonModalCallLeavesTheCountAlone) {
    for (bool modal : {true, false}) {
        UIThreadRunner* self = nullptr;
        int during = -1;
        UIThreadRunner runner([&] {
            self->BeginCallSynchronization(modal);
            self->BeginCallSynchronization(modal);
        });
        self = &runner;
        onMainHalf = [&] {
            during = gInModalState;
            self->EndCallSynchronization();
        };
        WaitOnOtherThread(runner);
        EXPECT_EQ(during, modal ? 1 : 0);
        EXPECT_EQ(gInModalState, 0);
    }
}

TEST_F(UIThreadRunnerTest, TerminationEndsTheWaitWithinASlice) {
    UIThreadRunner* self = nullptr;
    UIThreadRunner runner([&] { self->BeginCallSynchronization(true); });
    self = &runner;
    onMainHalf = [&] {
        if (mainHalves == 2) gWillTerminate.store(true);
    };
    WaitOnOtherThread(runner);
    // The slice in which termination began is the last.
    EXPECT_EQ(runner.SlicesRun(), 2);
    // The interaction never ended: its modal mark stays until the screen goes.
    EXPECT_EQ(gInModalState, 1);
}

TEST_F(UIThreadRunnerTest, AWaitingThreadOtherThanTheEngineThreadOnlyWaits) {
    mayRunSlices = false;
    UIThreadRunner* self = nullptr;
    UIThreadRunner runner([&] {
        self->BeginCallSynchronization(true);
        // Ended from the main loop a little later, as a dismissed alert would be.
        g_timeout_add(300, +[](gpointer d) -> gboolean {
            static_cast<UIThreadRunner*>(d)->EndCallSynchronization();
            return G_SOURCE_REMOVE;
        }, self);
    });
    self = &runner;
    WaitOnOtherThread(runner);
    EXPECT_EQ(mainHalves, 0);
    EXPECT_EQ(drains.load(), 0);
    EXPECT_EQ(gInModalState, 0);
}

TEST_F(UIThreadRunnerTest, OnTheMainThreadNothingIsPerformed) {
    bool ran = false;
    UIThreadRunner runner([&] { ran = true; });
    runner.PerformAndWaitForCallCompletion();
    EXPECT_FALSE(ran);
}

TEST_F(UIThreadRunnerTest, ChildDismissalAnswersAtOnceOrAfterTenLooks) {
    struct Case {
        bool onMain;
        bool childStays;
        bool answer;
        int looks;
    };
    for (const Case& c : {Case{true, false, true, 1}, Case{true, true, false, 11}, Case{false, false, true, 1},
                          Case{false, true, false, 11}}) {
        std::atomic<int> looks{0};
        auto hasChild = [&] {
            ++looks;
            return c.childStays;
        };
        bool answer = !c.answer;
        if (c.onMain) {
            answer = WaitForChildModalViewControllerDismissal(hasChild);
        } else {
            std::thread other([&] { answer = WaitForChildModalViewControllerDismissal(hasChild); });
            other.join();
        }
        EXPECT_EQ(answer, c.answer) << c.onMain << c.childStays;
        EXPECT_EQ(looks.load(), c.looks) << c.onMain << c.childStays;
    }
}

// Work the main thread hands over while the interaction is up runs on the waiting thread,
// the main loop turning meanwhile (the work may ask the main thread for more), and the
// main thread goes on only once it is done; once nobody waits, nothing is run.
TEST_F(UIThreadRunnerTest, WorkHandedOverRunsOnTheWaitingThread) {
    UIThreadRunner* self = nullptr;
    UIThreadRunner runner([&] { self->BeginCallSynchronization(true); });
    self = &runner;
    std::atomic<bool> done{false};
    std::thread::id waitingThread;
    std::thread waiter([&] {
        waitingThread = std::this_thread::get_id();
        runner.PerformAndWaitForCallCompletion();
        done.store(true);
        g_main_context_wakeup(nullptr);
    });
    // Hands over from the main loop once the wait has begun.
    std::thread::id ranOn;
    bool askedMain = false;
    bool handed = false;
    bool afterWork = false;
    std::function<bool()> handOver = [&] {
        // Refused until the waiting thread waits.
        handed = runner.RunOnWaitingThread([&] {
            ranOn = std::this_thread::get_id();
            PerformOnMainThread([&] { askedMain = IsMainThread(); }, true);
        });
        if (!handed) return true;
        afterWork = askedMain;
        runner.EndCallSynchronization();
        return false;
    };
    g_idle_add(+[](gpointer data) -> gboolean {
        return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }, &handOver);
    while (!done.load()) g_main_context_iteration(nullptr, TRUE);
    waiter.join();
    EXPECT_TRUE(handed);
    EXPECT_EQ(ranOn, waitingThread);
    EXPECT_TRUE(askedMain);
    EXPECT_TRUE(afterWork) << "the main thread went on before the work was done";
    bool ran = false;
    EXPECT_FALSE(runner.RunOnWaitingThread([&] { ran = true; }));
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace Quarn
