// The shell's task handler with its progress panel shown, asked Continue as often as an
// engine loop asks it, beside polling a GCancellable as often (the bare way a GLib program
// lets the user stop a loop). The panel is refreshed at most twice a second throughout.
// Needs a display: run it through tools/shell-test-env.

#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <thread>

#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/ShellClock.h"
#include "Mobile/QXClient-iPhone/Classes/Progress/ClientTaskHandler.h"
#include "Mobile/QXClient-iPhone/Classes/Progress/TaskProgressViewController.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Screens.h"
#include "Support/Runtime/Task.h"

namespace {

// GTK's main loop on a thread of its own, recorded as the main thread, with the window the
// panel is shown in.
class MainLoopThread {
public:
    MainLoopThread() {
        mThread = std::thread([this] {
            Quarn::SetMainThread();
            if (!Quarn::Platform::UI::InitializeUI()) {
                mReady.store(true);
                return;
            }
            GtkWindow* window = Quarn::Platform::UI::MainWindow();
            mOverlay = std::make_unique<Quarn::Platform::UI::WindowOverlay>(window);
            mOverlay->SetContent(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
            gtk_window_set_default_size(window, 320, 480);
            gtk_window_present(window);
            Quarn::Platform::UI::RunUntil([this] { return mOverlay->Bounds().width > 0; });
            Quarn::TaskProgressViewController::SetPresentingOverlay(mOverlay.get());
            mLoop = g_main_loop_new(g_main_context_default(), FALSE);
            mUp.store(true);
            mReady.store(true);
            g_main_loop_run(mLoop);
            Quarn::TaskProgressViewController::SetPresentingOverlay(nullptr);
            Quarn::Platform::UI::RunPending();
            mOverlay.reset();
        });
        while (!mReady.load()) std::this_thread::yield();
    }
    ~MainLoopThread() {
        if (mLoop) {
            Quarn::PerformOnMainThread([this] { g_main_loop_quit(mLoop); }, false);
        }
        mThread.join();
        if (mLoop) g_main_loop_unref(mLoop);
    }
    bool IsUp() const { return mUp.load(); }

private:
    std::thread mThread;
    GMainLoop* mLoop = nullptr;
    std::unique_ptr<Quarn::Platform::UI::WindowOverlay> mOverlay;
    std::atomic<bool> mReady{false}, mUp{false};
};

void BM_ContinueWithPanelShown_Ours(benchmark::State& state) {
    static MainLoopThread main;
    if (!main.IsUp()) {
        state.SkipWithError("no display: run through tools/shell-test-env");
        return;
    }
    Quarn::ClientTaskHandler handler;
    Quarn::Task task(301, 1, 0, 1LL << 40, &handler);
    task.Begin();
    // Past the panel's delay at once.
    Quarn::AdvanceShellClock(1000);
    task.Continue(0);
    if (!handler.panel()) {
        state.SkipWithError("the panel was not shown");
        return;
    }
    long long i = 0;
    bool goOn = true;
    for (auto _ : state) goOn &= task.Continue(++i);
    benchmark::DoNotOptimize(goOn);
    task.End();
}
BENCHMARK(BM_ContinueWithPanelShown_Ours)->Iterations(10'000'000);

void BM_ContinueWithPanelShown_GCancellable(benchmark::State& state) {
    GCancellable* cancellable = g_cancellable_new();
    std::atomic<long long> current{0};
    long long i = 0;
    bool goOn = true;
    for (auto _ : state) {
        current.store(++i, std::memory_order_relaxed);
        goOn &= !g_cancellable_is_cancelled(cancellable);
    }
    benchmark::DoNotOptimize(goOn);
    g_object_unref(cancellable);
}
BENCHMARK(BM_ContinueWithPanelShown_GCancellable)->Iterations(10'000'000);

}  // namespace
