/*
 * Runs a RunLoop on a second thread and checks the order of handed-over calls, callbacks for ready
 * descriptors, and stop requests. The fixture gives its tests a pipe as the descriptor to watch;
 * semaphores tell the test when the loop thread has done its part.
 */
#include "Platform/RunLoop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <semaphore>
#include <thread>
#include <vector>

namespace Quarn {
namespace {

class RunLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mLoop.IsValid());
        ASSERT_EQ(pipe(mPipe), 0);
        mRunner = std::thread([this] { mLoop.Run(); });
    }
    void TearDown() override {
        // The join returns only once Run has ended, and the pipe is closed last so the loop never
        // polls a closed descriptor.
        mLoop.Stop();
        mRunner.join();
        close(mPipe[0]);
        close(mPipe[1]);
    }
    RunLoop mLoop;
    std::thread mRunner;
    int mPipe[2] = {-1, -1};
};

TEST_F(RunLoopTest, PerformedCallsRunOnTheLoopThreadInOrder) {
    std::vector<int> order;
    std::binary_semaphore done(0);
    std::thread::id on;
    for (int i = 0; i < 5; ++i) mLoop.Perform([&order, i] { order.push_back(i); });
    mLoop.Perform([&] {
        on = std::this_thread::get_id();
        done.release();
    });
    done.acquire();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(on, mRunner.get_id());
}

TEST_F(RunLoopTest, SourceCallbackRunsWhenItsDescriptorIsReady) {
    std::counting_semaphore<16> readable(0);
    std::atomic<int> calls{0};
    RunLoop::SourceID id = mLoop.AddSource(mPipe[0], POLLIN, [&](int fd, short revents) {
        char c;
        EXPECT_TRUE(revents & POLLIN);
        // One byte is taken per call, so the unread b keeps the descriptor ready and brings a
        // second call.
        if (read(fd, &c, 1) == 1) {
            ++calls;
            readable.release();
        }
    });
    ASSERT_NE(id, 0u);
    ASSERT_EQ(write(mPipe[1], "ab", 2), 2);
    readable.acquire();
    readable.acquire();
    EXPECT_EQ(calls.load(), 2);

    mLoop.RemoveSource(id);  // after this the callback is not called again
    ASSERT_EQ(write(mPipe[1], "c", 1), 1);
    std::binary_semaphore flushed(0);
    // The c stays unread in the pipe; this call gives the loop thread a turn before the count is
    // compared.
    mLoop.Perform([&] { flushed.release(); });
    flushed.acquire();
    EXPECT_EQ(calls.load(), 2);
    mLoop.RemoveSource(id);  // unknown now: ignored
}

TEST(RunLoop, StopBeforeRunReturnsAtOnceAndInvalidSourcesAreRefused) {
    RunLoop loop;
    EXPECT_EQ(loop.AddSource(-1, POLLIN, [](int, short) {}), 0u);
    EXPECT_EQ(loop.AddSource(0, POLLIN, nullptr), 0u);
    // The request is remembered until Run, which uses it up.
    loop.Stop();
    loop.Run();
    // A later Run runs again until its own stop.
    std::thread stopper([&] { loop.Perform([&] { loop.Stop(); }); });
    loop.Run();
    stopper.join();
}

}  // namespace
}  // namespace Quarn
