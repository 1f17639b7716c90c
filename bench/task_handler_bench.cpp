// The shell's task handler with its progress panel shown, asked Continue as often as an
// engine loop asks it, beside polling a GCancellable as often (the bare way a GLib program
// lets the user stop a loop). The panel is refreshed at most twice a second throughout.
// Then a found-set delete of QX_TASK_BENCH_RECORDS records (100,000) with the shell's
// handler, whose panel comes up after its second, beside the same delete with the base
// handler: CPU time, as each batch's commit waits for the disk.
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
#include "Support/Runtime/Thread.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "bench/usermodel_bench_fixture.h"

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

MainLoopThread& Main() {
    static MainLoopThread main;
    return main;
}

void BM_ContinueWithPanelShown_Ours(benchmark::State& state) {
    MainLoopThread& main = Main();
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

long Records() {
    static const long records = Quarn::DBBench::RecordsFrom("QX_TASK_BENCH_RECORDS", 100000);
    return records;
}

// A new file of Records() records (one text field each) listed in a window's found set;
// everything goes with it, the engine too.
struct DeleteRun {
    std::unique_ptr<Quarn::UMBench::Workspace> space;
    Quarn::QXWindowModel* window = nullptr;

    DeleteRun() {
        using namespace Quarn;
        space = std::make_unique<UMBench::Workspace>("qxtaskbenchXXXXXX", std::max(64ul * 1024, static_cast<unsigned long>(Records()) * 4));
        static constexpr DBDataType kTypes[1] = {kDBText};
        HBPosition root;
        if (!root.SetAnchorToRoot(space->file.get())) std::abort();
        DBBench::MarkFieldCatalog(root, space->table);
        DBBench::DefineField(root, space->table, HBSerialKey<5>(1), kDBText);
        RefCountedObjPtr<DBFieldCatalog> catalog = space->user->GetFieldCatalog(space->table);
        if (!catalog) std::abort();
        std::vector<std::unique_ptr<DBField>> fields;
        std::vector<DBFieldSpec> specs;
        DBBench::OpenFields(*catalog, space->table, kTypes, 1, fields, specs);
        std::vector<uint64_t> ids =
            DBBench::WriteRecords(root, *space->user, space->table, specs, kTypes, Records(), [](DBData& value, long i, int) {
                if (value.SetAsText("record " + std::to_string(i), Locale(Locale::kEnglish), kDBText) != 0) std::abort();
            });
        space->ListCommitted(root, ids);
        root.Disassociate();
        RefCountedObjPtr<DBRowSet> rows = space->MasterRows(Records());
        window = new QXWindowModel(*space->user, KNull, nullptr, nullptr);
        window->SetResultSet(rows.Get());
        space->user->AddTableReference(*window, space->table);
        space->session->AddWindow(*window);
    }
    ~DeleteRun() {
        using namespace Quarn;
        if (space->session->CloseAllFileUsers() != 0) std::abort();
        space->user = nullptr;
        space->session.reset();
        space->dbFile.reset();
        if (space->file && !space->file->Close()) std::abort();
        space->file.reset();
        DBLockMgr::Shutdown();
        HBEngine::Shutdown();
    }
};

// The delete with the calling thread's handler set to the one given.
void DeleteFoundSet(benchmark::State& state, Quarn::TaskHandler& handler) {
    Quarn::Thread* thread = Quarn::Thread::CurrentThread();
    long deleted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto run = std::make_unique<DeleteRun>();
        Quarn::TaskHandler* saved = thread->mTaskHandler;
        thread->mTaskHandler = &handler;
        state.ResumeTiming();
        const Quarn::DBError error = run->window->GetDataEntryModel().DeleteAllRows(false);
        state.PauseTiming();
        thread->mTaskHandler = saved;
        if (error != 0) {
            state.SkipWithError("the delete failed");
            break;
        }
        deleted += Records();
        run.reset();
        state.ResumeTiming();
    }
    Quarn::DBBench::Report(state, deleted);
}

void BM_DeleteFoundSet_PanelHandler(benchmark::State& state) {
    if (!Main().IsUp()) {
        state.SkipWithError("no display: run through tools/shell-test-env");
        return;
    }
    Quarn::ClientTaskHandler handler;
    DeleteFoundSet(state, handler);
}
BENCHMARK(BM_DeleteFoundSet_PanelHandler)->Iterations(1)->Repetitions(5)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_DeleteFoundSet_BaseHandler(benchmark::State& state) {
    Quarn::TaskHandler handler;
    DeleteFoundSet(state, handler);
}
BENCHMARK(BM_DeleteFoundSet_BaseHandler)->Iterations(1)->Repetitions(5)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace
