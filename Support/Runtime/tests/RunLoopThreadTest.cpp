#include "Support/Runtime/RunLoopThread.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <thread>

#include "Platform/RunLoop.h"

namespace Quarn {
namespace {

TEST(RunLoopThread, SharedLoopLivesUntilTheLastRelease) {
    ASSERT_EQ(Thread::InitializeSupport(), 0);
    RunLoop* first = RunLoopThread::GrabRunLoop();
    ASSERT_NE(first, nullptr);
    RunLoop* second = RunLoopThread::GrabRunLoop();
    EXPECT_EQ(first, second);

    Semaphore done(0);
    std::thread::id ranOn;
    first->Perform([&] {
        ranOn = std::this_thread::get_id();
        done.V();
    });
    done.P();
    EXPECT_NE(ranOn, std::this_thread::get_id());

    RunLoopThread::ReleaseRunLoop();
    first->Perform([&] { done.V(); });  // still running for the other holder
    done.P();
    RunLoopThread::ReleaseRunLoop();
    EXPECT_EQ(RunLoopThread::sRunLoopRef, nullptr);
    EXPECT_EQ(RunLoopThread::sRefCount, 0);
    RunLoopThread::ReleaseRunLoop();  // unmatched: nothing happens

    // A new grab starts a new thread.
    RunLoop* again = RunLoopThread::GrabRunLoop();
    ASSERT_NE(again, nullptr);
    again->Perform([&] { done.V(); });
    done.P();
    RunLoopThread::ReleaseRunLoop();
    Thread::ShutdownSupport();
}

TEST(RunLoopThread, CallersCanScheduleTheirOwnDescriptors) {
    ASSERT_EQ(Thread::InitializeSupport(), 0);
    RunLoop* loop = RunLoopThread::GrabRunLoop();
    ASSERT_NE(loop, nullptr);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Semaphore readable(0);
    char got = 0;
    RunLoop::SourceID id = loop->AddSource(fds[0], POLLIN, [&](int fd, short) {
        if (read(fd, &got, 1) == 1) readable.V();
    });
    ASSERT_NE(id, 0u);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    readable.P();
    EXPECT_EQ(got, 'x');
    loop->RemoveSource(id);
    RunLoopThread::ReleaseRunLoop();
    close(fds[0]);
    close(fds[1]);
    Thread::ShutdownSupport();
}

}  // namespace
}  // namespace Quarn
