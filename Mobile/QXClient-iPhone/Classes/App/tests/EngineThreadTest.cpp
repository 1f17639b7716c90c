/*
 * Checks a thread that runs posted requests in order and calls a repeating tick until it is
 * terminated. The tests post closures that write to locals, then call Barrier so that everything
 * posted earlier has run before the results are read. Each test ends with Stop and then Wait.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/EngineThread.h"
#include "Support/Runtime/Task.h"

namespace Quarn {
namespace {

class EngineThreadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Thread::InitializeSupport(), 0); }
    void TearDown() override { Thread::ShutdownSupport(); }

    // Runs after everything posted before it.
    static void Barrier(EngineThread& engine) {
        // The request uses these locals by reference, which works because the call returns only
        // after done is set. Notifying under the lock keeps the waiter from leaving, and
        // destroying cond, during notify_one. Called on the engine's own thread, this would wait
        // for ever.
        std::mutex lock;
        std::condition_variable cond;
        bool done = false;
        engine.Post([&] {
            std::lock_guard<std::mutex> hold(lock);
            done = true;
            cond.notify_one();
        });
        std::unique_lock<std::mutex> hold(lock);
        cond.wait(hold, [&] { return done; });
    }
};

TEST_F(EngineThreadTest, RequestsRunInOrderOnTheThreadFromEveryPoster) {
    EngineThread engine(nullptr, nullptr);
    ASSERT_EQ(engine.Start(false), 0);
    // One list per poster, as the order between the two posters is not fixed. The lists need no
    // lock: the engine thread alone appends, and the test reads after Barrier.
    std::vector<int> seen[2];
    std::atomic<int> offThread{0};
    std::thread posters[2];
    for (int p = 0; p < 2; ++p)
        posters[p] = std::thread([&, p] {
            for (int i = 0; i < 2000; ++i)
                engine.Post([&, p, i] {
                    if (!engine.IsCurrent()) ++offThread;
                    seen[p].push_back(i);
                });
        });
    // Joined before Barrier, or late posts could land behind it and be missed.
    for (std::thread& t : posters) t.join();
    Barrier(engine);
    EXPECT_EQ(offThread.load(), 0);
    for (const std::vector<int>& s : seen) {
        ASSERT_EQ(s.size(), 2000u);
        for (int i = 0; i < 2000; ++i) ASSERT_EQ(s[size_t(i)], i);
    }
    EXPECT_FALSE(engine.IsCurrent());
    engine.Stop();
    engine.Wait();
}

TEST_F(EngineThreadTest, TicksRunWithTheHandlerInstalledAndStopForGoodAtTerminate) {
    std::mutex lock;
    std::condition_variable cond;
    int ticks = 0;
    TaskHandler handler;
    TaskHandler* seenHandler = nullptr;
    // The tick closure is built before the engine exists, so it reaches it through this pointer,
    // which must be set before Start.
    EngineThread* self = nullptr;
    bool onThread = true;
    EngineThread engine(
        [&] {
            std::lock_guard<std::mutex> hold(lock);
            ++ticks;
            seenHandler = Thread::CurrentThread()->mTaskHandler;
            onThread = onThread && self->IsCurrent();
            cond.notify_all();
        },
        &handler);
    self = &engine;
    ASSERT_EQ(engine.Start(false), 0);
    {
        std::unique_lock<std::mutex> hold(lock);
        // Waiting for two ticks shows that the tick repeats.
        cond.wait(hold, [&] { return ticks >= 2; });
    }
    EXPECT_EQ(seenHandler, &handler);
    EXPECT_TRUE(onThread);
    EXPECT_FALSE(engine.engineThreadIdle.load());
    // Terminate runs on the engine thread, and Barrier waits for it, so the count read next should
    // be final.
    engine.Post([&] { engine.Terminate(); });
    Barrier(engine);
    int after;
    {
        std::lock_guard<std::mutex> hold(lock);
        after = ticks;
    }
    // Several tick intervals pass on the thread: none ticks.
    engine.Post([] { std::this_thread::sleep_for(std::chrono::milliseconds(350)); });
    // The second pass gives a tick that fell due during the sleep another chance to show itself.
    Barrier(engine);
    Barrier(engine);
    {
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_EQ(ticks, after);
    }
    EXPECT_FALSE(engine.HasTimer());
    EXPECT_TRUE(engine.engineThreadIdle.load());
    engine.Stop();
    engine.Wait();
    EXPECT_TRUE(engine.HasFinished());
}

}  // namespace
}  // namespace Quarn
