// A menu command from the main thread to the start of its step on the engine thread,
// beside bare GLib round trips between the same two threads:
//  - ours: the main thread makes the command's step as DispatchCommand does (enabling
//    checked, the command table's step made and wrapped), hands it on after the current
//    event (an idle source of the main context), and the main thread's next pass posts it
//    to the engine thread (EngineThread::Post), where the step starts;
//  - peer: g_main_context_invoke from the main thread into a thread running a context of
//    its own, which invokes back into the main context.
// Each iteration is started from the main thread and waited for by the benchmark thread.
// The command is help (enabled with no window open), so no window's enabling is in it.

#include <benchmark/benchmark.h>
#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "Mobile/QXClient-iPhone/Classes/App/EngineThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/WrapperObjects.h"
#include "Mobile/QXClient-iPhone/Classes/Menus/CommandDispatch.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "Support/Runtime/Thread.h"

namespace {

// A context run by a thread of its own.
class LoopThread {
public:
    explicit LoopThread(GMainContext* context, bool isMain) : mContext(context) {
        mThread = std::thread([this, isMain] {
            if (isMain) Quarn::SetMainThread();
            g_main_context_push_thread_default(mContext);
            mLoop = g_main_loop_new(mContext, FALSE);
            mReady.store(true);
            g_main_loop_run(mLoop);
            g_main_context_pop_thread_default(mContext);
        });
        while (!mReady.load()) std::this_thread::yield();
    }
    ~LoopThread() {
        g_main_loop_quit(mLoop);
        g_main_context_wakeup(mContext);
        mThread.join();
        g_main_loop_unref(mLoop);
    }
    GMainContext* Context() const { return mContext; }

private:
    GMainContext* mContext;
    std::thread mThread;
    GMainLoop* mLoop = nullptr;
    std::atomic<bool> mReady{false};
};

// One iteration's end, waited for by the benchmark thread.
struct Done {
    std::mutex lock;
    std::condition_variable cond;
    bool done = false;
    void Signal() {
        std::lock_guard<std::mutex> hold(lock);
        done = true;
        cond.notify_one();
    }
    void Wait() {
        std::unique_lock<std::mutex> hold(lock);
        cond.wait(hold, [this] { return done; });
        done = false;
    }
};

void Invoke(GMainContext* context, std::function<void()> call) {
    auto* held = new std::function<void()>(std::move(call));
    g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, +[](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
    }, held, +[](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

void BM_DispatchToStepStart_Ours(benchmark::State& state) {
    Quarn::Thread::InitializeSupport();
    {
        LoopThread main(g_main_context_default(), true);
        Quarn::EngineThread engine(nullptr, nullptr);
        engine.Start(false);
        Done done;
        std::atomic<int64_t> started{0};
        for (auto _ : state) {
            Invoke(main.Context(), [&engine, &done, &started] {
                std::shared_ptr<Quarn::ScriptStepObject> step = Quarn::MakeCommandStep(nullptr, 0xE146, nullptr);
                if (!step) std::abort();
                // After the current event, as DispatchCommand hands it on.
                auto* held = new std::function<void()>([&engine, &done, &started, step] {
                    engine.Post([&done, &started, step] {
                        if (step->stepPtr()->GetStepID() != 0) started.fetch_add(1);
                        done.Signal();
                    });
                });
                g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer d) -> gboolean {
                    (*static_cast<std::function<void()>*>(d))();
                    return G_SOURCE_REMOVE;
                }, held, +[](gpointer d) { delete static_cast<std::function<void()>*>(d); });
            });
            done.Wait();
        }
        benchmark::DoNotOptimize(started.load());
        engine.Stop();
        engine.Wait();
    }
    Quarn::Thread::ShutdownSupport();
}
BENCHMARK(BM_DispatchToStepStart_Ours)->Iterations(1000)->Repetitions(5)->UseRealTime();

void BM_DispatchToStepStart_BareInvoke(benchmark::State& state) {
    LoopThread main(g_main_context_default(), false);
    GMainContext* other = g_main_context_new();
    {
        LoopThread engine(other, false);
        Done done;
        for (auto _ : state) {
            Invoke(main.Context(), [&] {
                Invoke(engine.Context(), [&] { Invoke(main.Context(), [&] { done.Signal(); }); });
            });
            done.Wait();
        }
    }
    g_main_context_unref(other);
}
BENCHMARK(BM_DispatchToStepStart_BareInvoke)->Iterations(1000)->Repetitions(5)->UseRealTime();

}  // namespace
