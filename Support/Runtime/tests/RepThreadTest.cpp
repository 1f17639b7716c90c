#include "Support/Runtime/RepThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace Quarn {
namespace {

// Each Main announces itself and, when asked, waits for the test's word before returning.
class Worker : public RepThread {
public:
    ~Worker() override { StopAndJoin(); }
    void Main() override {
        ++mRuns;
        mContextSeen = mContext[0].load();
        mEntered.V();
        if (mHold) mRelease.P();
    }
    std::atomic<int> mRuns{0};
    std::atomic<int32_t> mContextSeen{0};
    std::atomic<bool> mHold{false};
    Semaphore mEntered{0};
    Semaphore mRelease{0};
};

class RepThreadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Thread::InitializeSupport(), 0); }
    void TearDown() override { Thread::ShutdownSupport(); }
};

TEST_F(RepThreadTest, EachRunLeadsToOneMoreMain) {
    Worker worker;
    EXPECT_EQ(worker.GetName(), "Quarn::RepThread");
    Thread::CurrentThread()->mContext[0] = 11;
    ASSERT_EQ(worker.Run(), 0);
    worker.mEntered.P();
    EXPECT_EQ(worker.mContextSeen.load(), 11);
    Thread::CurrentThread()->mContext[0] = 22;
    ASSERT_EQ(worker.Run(), 0);
    worker.mEntered.P();
    EXPECT_EQ(worker.mRuns.load(), 2);
    EXPECT_EQ(worker.mContextSeen.load(), 22);
}

TEST_F(RepThreadTest, RunsDuringMainAreCountedOneEach) {
    Worker worker;
    worker.mHold = true;
    worker.Run();
    worker.mEntered.P();
    worker.Run();
    worker.Run();
    worker.mRelease.V();
    worker.mEntered.P();
    worker.mRelease.V();
    worker.mEntered.P();
    worker.mHold = false;
    worker.mRelease.V();
    EXPECT_EQ(worker.mRuns.load(), 3);
}

TEST_F(RepThreadTest, DestroyingDuringMainWaitsAndRunsNoMore) {
    auto* worker = new Worker;
    worker->mHold = true;
    worker->Run();
    worker->mEntered.P();
    worker->Run();  // would lead to another Main, but the stop comes first
    std::atomic<bool> deleted{false};
    std::thread deleter([&] {
        delete worker;
        deleted = true;
    });
    while (!worker->mStopRequested.load()) std::this_thread::yield();
    EXPECT_FALSE(deleted.load());  // still waiting for Main
    EXPECT_EQ(worker->mRuns.load(), 1);
    worker->mRelease.V();
    deleter.join();
    EXPECT_TRUE(deleted.load());
}

TEST_F(RepThreadTest, NeverRunWorkerIsDestroyedWithoutWaiting) {
    auto* worker = new Worker;
    delete worker;
    Worker stopped;
    stopped.StopAndJoin();
    EXPECT_EQ(stopped.Run(), 0);  // a stopped worker does not start
    EXPECT_EQ(stopped.mRuns.load(), 0);
}

}  // namespace
}  // namespace Quarn
