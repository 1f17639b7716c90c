/*
 * Checks how a Task turns a range and a position into progress, and how it passes begin, stop and
 * networking state to its TaskHandler. Most tests drive tasks through Begin, Continue and End,
 * then read a recording handler's counters and the fields of both objects. Tasks on one handler
 * share its nest level, cancel state and networking count, so the order in which they start and
 * end decides the answers. Handlers are declared before their tasks because a task's destructor
 * can still report to its handler. The last test has no handler and takes its progress from a
 * growing file.
 */
#include "Support/Runtime/Task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "Support/Files/File.h"
#include "Support/Runtime/Thread.h"

namespace Quarn {
namespace {

// Records what the handler is told; Continue answers mGoOn (or the base's answer).
class RecordingHandler : public TaskHandler {
public:
    void Begin(Task&, const unistring*) override { ++mBegins; }
    void Reset(Task&, const unistring*) override { ++mResets; }
    void End(Task&) override { ++mEnds; }
    bool Continue(Task& task) override {
        ++mContinues;
        return mUseBase ? TaskHandler::Continue(task) : mGoOn;
    }
    void OnStartNetworkingActivity() override { ++mNetStarts; }
    void OnEndNetworkingActivity() override { ++mNetEnds; }

    bool mUseBase = false;
    bool mGoOn = true;
    // Plain ints are enough, since no test reports to one handler from two threads at once.
    int mBegins = 0, mResets = 0, mEnds = 0, mContinues = 0, mNetStarts = 0, mNetEnds = 0;
};

// The expected value is (current - start) * 1000 / (end - start), truncated: 0..3 at 1 gives 333.
// An empty or reversed range counts as finished, 1000, and a position past the end is not capped,
// so 0..200 at 400 gives 2000.
TEST(Task, PercentDoneInTenthsOfAPercent) {
    struct Case {
        long long start, end, current;
        uint16_t expected;
    } cases[] = {
        {0, 200, 50, 250},   {0, 200, 0, 0},     {0, 200, 200, 1000}, {100, 100, 50, 1000},
        {100, 50, 75, 1000}, {0, 3, 1, 333},     {-100, 100, 0, 500},  {0, 200, 400, 2000},
        {0, 1, 70, 4464},  // 70,000 keeps its low 16 bits
    };
    for (const Case& c : cases) {
        Task task(1, 0, c.start, c.end, nullptr);
        task.mCurrent = c.current;
        EXPECT_EQ(task.PercentDone(), c.expected) << c.start << ".." << c.end << " at " << c.current;
    }
    Task huge(1, 0, 0, INT64_MAX, nullptr);
    // Multiplying this by 1000 first would not fit in 64 bits. INT64_MAX is odd, so the halved
    // value lies just under one half and truncates to 499 rather than 500.
    huge.mCurrent = INT64_MAX / 2;
    EXPECT_EQ(huge.PercentDone(), 499);  // no overflow in the product
}

TEST(Task, ContinueRecordsProgressOnlyWhileBegun) {
    RecordingHandler handler;
    Task task(1, 1, 10, 20, &handler);
    EXPECT_EQ(task.GetCurrentValue(), 10);
    EXPECT_TRUE(task.Continue(15));  // not begun: nothing happens
    EXPECT_EQ(task.GetCurrentValue(), 10);
    EXPECT_EQ(handler.mContinues, 0);
    task.Begin();
    // A negative position is stored as 0, even though this task's range starts at 10.
    EXPECT_TRUE(task.Continue(-5));
    EXPECT_EQ(task.GetCurrentValue(), 0);
    EXPECT_TRUE(task.Continue(12));
    EXPECT_EQ(task.GetCurrentValue(), 12);
    EXPECT_EQ(handler.mContinues, 2);
    task.End();
    EXPECT_TRUE(task.Continue(19));
    EXPECT_EQ(handler.mContinues, 2);
}

TEST(Task, BeginAndEndAreReportedOnceEach) {
    RecordingHandler handler;
    {
        Task task(1, 1, 0, 10, &handler);
        task.Begin();
        // A repeated Begin must not raise the nest level again, or the single End would leave the
        // handler nested.
        task.Begin();
        EXPECT_EQ(handler.mBegins, 1);
        EXPECT_EQ(handler.mNestLevel, 1);
        EXPECT_NE(task.mBeginTick.mTicks + 1, 0u);
        task.Reset(5, 50, 7);
        EXPECT_EQ(handler.mResets, 1);
        EXPECT_EQ(task.mStart, 5);
        EXPECT_EQ(task.mEnd, 50);
        EXPECT_EQ(task.GetCurrentValue(), 7);
    }  // destroyed while begun: ended
    EXPECT_EQ(handler.mEnds, 1);
    EXPECT_EQ(handler.mNestLevel, 0);
}

TEST(Task, StopComesBackAsFalseWithCodeOneUnlessAnotherCodeIsThere) {
    RecordingHandler handler;
    handler.mGoOn = false;
    Task task(1, 1, 0, 10, &handler);
    task.Begin();
    EXPECT_FALSE(task.Continue(1));
    // The handler only answers false; Continue itself stores code 1 in the task and marks the
    // handler as cancelled.
    EXPECT_EQ(task.mError.Code(), 1);
    EXPECT_TRUE(handler.mCancelled);
    task.End();
    EXPECT_FALSE(handler.mCancelled);  // the outermost task ended

    Task failed(1, 1, 0, 10, &handler);
    // The error set beforehand has to survive both Begin and the stop, so that the first cause is
    // not replaced by code 1.
    failed.mError = Error(20603);
    failed.Begin();
    EXPECT_FALSE(failed.Continue(1));
    EXPECT_EQ(failed.mError.Code(), 20603);
}

TEST(Task, NonCancellableTaskGoesOnButTheStopIsRecorded) {
    RecordingHandler handler;
    handler.mGoOn = false;
    // The second argument 0 makes the task non-cancellable: Continue answers true, yet the stop
    // still reaches the handler's flag and the task's error.
    Task task(1, 0, 0, 10, &handler);
    task.Begin();
    EXPECT_TRUE(task.Continue(1));
    EXPECT_TRUE(handler.mCancelled);
    EXPECT_EQ(task.mError.Code(), 1);
}

TEST(Task, StopIsWithheldDuringANonCancellableTaskAndDeliveredAfter) {
    RecordingHandler handler;
    handler.mUseBase = true;
    Task outer(1, 1, 0, 10, &handler);
    outer.Begin();
    // Beginning a non-cancellable task turns cancelling off for the whole handler, including the
    // outer task that allows it.
    Task blocking(2, 0, 0, 10, &handler);
    blocking.Begin();
    EXPECT_FALSE(handler.mCancelEnabled);
    EXPECT_EQ(handler.mBlockingTask, &blocking);
    // Mode 2 takes the handler's cancel state at construction, so it comes out false here and true
    // for the task made after everything has ended.
    Task inner(3, 2, 0, 10, &handler);  // mode 2: cancelling is off at this moment
    EXPECT_FALSE(inner.mCancellable);

    handler.mCancelled = true;  // the user asks to stop
    EXPECT_TRUE(outer.Continue(1));
    EXPECT_TRUE(blocking.Continue(1));
    EXPECT_TRUE(handler.mCancelled);

    blocking.End();
    EXPECT_TRUE(handler.mCancelEnabled);
    EXPECT_EQ(handler.mBlockingTask, nullptr);
    // The request made during the blocking task was kept, so the first Continue after that task's
    // End delivers it.
    EXPECT_FALSE(outer.Continue(2));
    EXPECT_EQ(outer.mError.Code(), 1);
    outer.End();

    // After the outermost task the handler is clear again.
    EXPECT_FALSE(handler.mCancelled);
    Task next(4, 2, 0, 10, &handler);
    EXPECT_TRUE(next.mCancellable);
    next.Begin();
    EXPECT_TRUE(next.Continue(5));
    next.End();
}

TEST(Task, NetworkingActivityIsReportedAtTheFirstStartAndLastEnd) {
    RecordingHandler handler;
    Task first(1, 0, 0, 1, &handler);
    {
        Task second(2, 0, 0, 1, &handler);
        first.SetNetworkingActive(true);
        second.SetNetworkingActive(true);
        // The count is of active tasks, not calls: repeating true for the same task leaves it at
        // 2.
        second.SetNetworkingActive(true);
        EXPECT_EQ(handler.mNetStarts, 1);
        EXPECT_EQ(handler.mNetworkingCount, 2);
        // One task is still active, so the count drops from 2 to 1 and no end is reported yet.
        first.SetNetworkingActive(false);
        EXPECT_EQ(handler.mNetEnds, 0);
    }  // the second is destroyed while active
    EXPECT_EQ(handler.mNetEnds, 1);
    EXPECT_EQ(handler.mNetworkingCount, 0);
}

TEST(Task, TasksWithoutAHandlerNeverStop) {
    Task task(1, 1, 0, 10, nullptr);
    task.Begin();
    EXPECT_TRUE(task.Continue(3));
    task.SetNetworkingActive(true);
    task.End();
    EXPECT_EQ(task.mError.Code(), 0);
}

TEST(Task, DefaultHandlerIsTheCallingThreadsHandler) {
    RecordingHandler handler;
    std::thread worker([&] {
        Thread::CurrentThread()->mTaskHandler = &handler;
        Task task(1, 2, 0, 10);
        EXPECT_EQ(task.mHandler, &handler);
        EXPECT_TRUE(task.mCancellable);
        // The handler is looked up when a task is constructed, so clearing it affects only the
        // next task.
        Thread::CurrentThread()->mTaskHandler = nullptr;
        Task unhandled(1, 1, 0, 10);
        EXPECT_EQ(unhandled.mHandler, nullptr);
    });
    worker.join();
}

// A timer thread asks for the length of a file whose owner reads and writes it by its
// position: the owner's position and error stay as the owner left them.
TEST(Task, FileLengthProgressLeavesTheOwnersFileAlone) {
    std::string folder = (std::filesystem::temp_directory_path() / "qxtaskXXXXXX").string();
    // mkdtemp writes the unique name over the X characters in place, so folder holds the real path
    // afterwards.
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    unistring posix;
    posix.ConvertFromStdString(folder + "/grows.bin", 1);
    UniversalPath path;
    ASSERT_TRUE(path.SetCommandLineFormat(posix));
    {
        File file(path, File::kDataFork);
        ASSERT_TRUE(file.Create(File::kDefaultQuadChar, File::kDefaultQuadChar));
        ASSERT_TRUE(file.Open(File::kReadWritePermission));
        Task task(1, 0, 0, 4096, nullptr);
        // With a file attached, GetCurrentValue answers the file's length instead of the stored
        // position.
        task.mFile = &file;

        std::atomic<bool> done{false};
        std::atomic<long long> last{0};
        std::thread timer([&] {
            while (!done) last = task.GetCurrentValue();
        });
        char block[64] = {};
        uint32_t count = 0;
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(file.Write(block, sizeof block, int64_t(i) * 64, count), 0);
            // Reads by the position: they continue where the owner's last write ended.
            ASSERT_EQ(file.PlatformSetSeek(int64_t(i) * 64, File::kSeekFromStart), 0);
            // If the timer's length query moved the shared position to the end of the file, this
            // read would return 0 bytes instead of 64.
            EXPECT_EQ(file.Read(block, sizeof block), sizeof block);
            EXPECT_EQ(file.mLastError, 0);
        }
        done = true;
        timer.join();
        // How far the timer got depends on scheduling, so only the upper bound, 64 writes of 64
        // bytes, can be checked.
        EXPECT_LE(last.load(), 4096);

        // Asked on the owner's own thread: the position and the error stay.
        ASSERT_EQ(file.PlatformSetSeek(100, File::kSeekFromStart), 0);
        // Position 100 and this code are both values a length query would not produce itself, so a
        // disturbance of either would show.
        file.mLastError = Error(20401);
        EXPECT_EQ(task.GetCurrentValue(), 4096);
        int64_t position = 0;
        ASSERT_EQ(file.PlatformGetSeek(position), 0);
        EXPECT_EQ(position, 100);
        EXPECT_EQ(file.mLastError, 20401);
        file.Close();
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace Quarn
