// Calls between the shell's threads beside bare GLib:
//  - a waiting call from the engine thread into the main thread (PerformOnMainThread)
//    beside g_main_context_invoke with a GCond the caller waits on;
//  - a request posted from the main thread to the engine thread (EngineThread::Post)
//    beside a GAsyncQueue a thread pops and runs.
// The main thread here is a helper running GLib's default context in a GMainLoop.

#include <benchmark/benchmark.h>
#include <glib.h>

#include <atomic>
#include <functional>
#include <thread>

#include "Mobile/QXClient-iPhone/Classes/App/EngineThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"

namespace {

// The default context run by a thread of its own, recorded as the main thread.
class MainLoopThread {
public:
    MainLoopThread() {
        mThread = std::thread([this] {
            Quarn::SetMainThread();
            g_main_context_acquire(g_main_context_default());
            mLoop = g_main_loop_new(g_main_context_default(), FALSE);
            mReady.store(true);
            g_main_loop_run(mLoop);
            g_main_context_release(g_main_context_default());
        });
        while (!mReady.load()) std::this_thread::yield();
    }
    ~MainLoopThread() {
        g_main_loop_quit(mLoop);
        g_main_context_wakeup(g_main_context_default());
        mThread.join();
        g_main_loop_unref(mLoop);
    }

private:
    std::thread mThread;
    GMainLoop* mLoop = nullptr;
    std::atomic<bool> mReady{false};
};

void BM_WaitingCall_Ours(benchmark::State& state) {
    MainLoopThread main;
    int count = 0;
    for (auto _ : state) Quarn::PerformOnMainThread([&count] { ++count; }, true);
    benchmark::DoNotOptimize(count);
}
BENCHMARK(BM_WaitingCall_Ours)->UseRealTime();

struct BareCall {
    GMutex lock;
    GCond cond;
    bool done = false;
    int* count = nullptr;
};

void BM_WaitingCall_BareInvoke(benchmark::State& state) {
    MainLoopThread main;
    int count = 0;
    for (auto _ : state) {
        BareCall call;
        g_mutex_init(&call.lock);
        g_cond_init(&call.cond);
        call.count = &count;
        g_main_context_invoke(nullptr, +[](gpointer d) -> gboolean {
            auto* c = static_cast<BareCall*>(d);
            ++*c->count;
            g_mutex_lock(&c->lock);
            c->done = true;
            g_cond_signal(&c->cond);
            g_mutex_unlock(&c->lock);
            return G_SOURCE_REMOVE;
        }, &call);
        g_mutex_lock(&call.lock);
        while (!call.done) g_cond_wait(&call.cond, &call.lock);
        g_mutex_unlock(&call.lock);
        g_cond_clear(&call.cond);
        g_mutex_clear(&call.lock);
    }
    benchmark::DoNotOptimize(count);
}
BENCHMARK(BM_WaitingCall_BareInvoke)->UseRealTime();

// Posts as fast as it can; the clock stops once the last request has run.
void BM_Post_Ours(benchmark::State& state) {
    Quarn::Thread::InitializeSupport();
    {
        Quarn::EngineThread engine(nullptr, nullptr);
        engine.Start(false);
        std::atomic<int64_t> ran{0};
        int64_t posted = 0;
        for (auto _ : state) {
            engine.Post([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
            ++posted;
        }
        while (ran.load() < posted) std::this_thread::yield();
        engine.Stop();
        engine.Wait();
    }
    Quarn::Thread::ShutdownSupport();
}
BENCHMARK(BM_Post_Ours)->UseRealTime();

void BM_Post_BareAsyncQueue(benchmark::State& state) {
    GAsyncQueue* queue = g_async_queue_new();
    std::atomic<int64_t> ran{0};
    static int stop;
    std::thread consumer([queue, &ran] {
        for (;;) {
            auto* request = static_cast<std::function<void()>*>(g_async_queue_pop(queue));
            if (request == reinterpret_cast<std::function<void()>*>(&stop)) return;
            (*request)();
            delete request;
        }
    });
    int64_t posted = 0;
    for (auto _ : state) {
        g_async_queue_push(queue, new std::function<void()>([&ran] { ran.fetch_add(1, std::memory_order_relaxed); }));
        ++posted;
    }
    while (ran.load() < posted) std::this_thread::yield();
    g_async_queue_push(queue, &stop);
    consumer.join();
    g_async_queue_unref(queue);
}
BENCHMARK(BM_Post_BareAsyncQueue)->UseRealTime();

}  // namespace
