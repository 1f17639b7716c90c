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
//
// The layout browser on a file of 10,000 layouts in 500 folders, from the request to the
// first frame that shows it:
//  - ours: the real program (qxclient) on the file, its toolbar's layout button pressed
//    through the control socket; the program marks the menus' first frame on the
//    descriptor "QX_FRAME_MARK_FD" names (the catalog gathered on the engine thread, the
//    browser's rows, the page built and presented);
//  - peer: a GtkListView over a GtkStringList of the same 10,000 names, in a window of the
//    menus' size, from making the model to its first frame.
// These two need a display and xdotool: run them through tools/shell-test-env, in a tree
// configured with QX_TESTS on (the program's control socket is a test build's); without a
// display they are skipped.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/EngineThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/WrapperObjects.h"
#include "Mobile/QXClient-iPhone/Classes/Menus/CommandDispatch.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "Support/Runtime/Thread.h"
#ifdef QX_CLIENT_PROGRAM
#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXUserModel/tests/UserModelFixture.h"
#endif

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

constexpr int kFolders = 500, kLayoutsPerFolder = 20;

std::string LayoutName(int folder, int layout) {
    return "Layout " + std::to_string(folder * kLayoutsPerFolder + layout + 1);
}

#ifdef QX_CLIENT_PROGRAM
[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "menu_bench: %s\n", what.c_str());
    std::abort();
}

// The file: a first layout at the top, then 500 folders of 20 layouts each.
struct Files : Quarn::UserModelTest::UserModelFiles {
    void TestBody() override {}
    void Start() { SetUp(); }
    void Stop() { TearDown(); }
    using UserModelFiles::FullName;
    using UserModelFiles::mFolder;

    // The layouts are made inside one edit of the catalog: made one by one, each would copy
    // the catalog's whole index out and back (10,000 of them took about 40 CPU-minutes).
    void MakeFile(const std::string& name) {
        using namespace Quarn;
        UserModelTest::FileSpec spec;
        spec.autoLogin = true;
        spec.records = {1};
        spec.layouts = {{"Main", 0}};
        const UserModelTest::MadeFile made = Make(name, spec);
        if (made.layouts.size() != 1 || made.occurrences.empty()) Fail("file not made");
        QXFileUser* file = Open(name);
        if (!file) Fail("no open");
        {
            QXLayoutCatalog catalog(*file);
            if (catalog.Open() != 0) Fail("catalog not opened");
            auto add = [&](const std::string& title, long folderState) {
                QXLayout layout(catalog, KNull);
                if (layout.Create(nullptr) != 0 || layout.SetName(Quarn::UserModelTest::U(title)) != 0) Fail("no layout");
                if (folderState) {
                    layout.SetFolderState(folderState);
                } else {
                    const_cast<QXLayout::LayoutDef&>(layout.GetLayoutDef()).mTableAliasKey = made.occurrences[0];
                    layout.PutLayoutDef(false);
                }
                if (layout.Commit(true, nullptr) != 0) Fail("layout not committed");
            };
            for (int f = 0; f < kFolders; ++f) {
                add("Folder " + std::to_string(f + 1), 1);
                for (int l = 0; l < kLayoutsPerFolder; ++l) add(LayoutName(f, l), 0);
                add("Folder " + std::to_string(f + 1) + " end", 2);
            }
            if (catalog.Commit(true, nullptr) != 0) Fail("catalog not committed");
        }
        (void)mSession->CloseAllFileUsers();
    }
};

// The file is made once in the bench tree (QX_MENU_BENCH_FILES; making 10,000 layouts takes
// longer than the measuring) and copied for each run: run the program once with
// --benchmark_filter=Fixture outside the measuring to make it.
const std::string kCachedFile = std::string(QX_MENU_BENCH_FILES) + "/Layouts.qx7";

void MakeCachedFile() {
    if (std::filesystem::exists(kCachedFile)) return;
    Files files;
    files.Start();
    files.MakeFile("Layouts.qx7");
    std::filesystem::create_directories(QX_MENU_BENCH_FILES);
    // Whole or not at all: copied under another name, then renamed.
    const std::string part = kCachedFile + ".part";
    std::filesystem::copy_file(files.FullName("Layouts.qx7"), part, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(part, kCachedFile);
    files.Stop();
}

// The program on the file, its frame marks read from a pipe.
struct BrowserFixture {
    static constexpr int kMarkFd = 9;
    Files files;
    std::unique_ptr<Quarn::ClientTest::ClientProgram> program;
    int marks = -1;

    BrowserFixture() {
        MakeCachedFile();
        files.Start();
        std::filesystem::copy_file(kCachedFile, files.FullName("Layouts.qx7"),
                                   std::filesystem::copy_options::overwrite_existing);
        int ends[2];
        if (::pipe(ends) != 0) Fail("no pipe");
        ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
        if (::dup2(ends[1], kMarkFd) < 0) Fail("no mark descriptor");
        ::close(ends[1]);
        marks = ends[0];
        ::setenv("QX_FRAME_MARK_FD", std::to_string(kMarkFd).c_str(), 1);
        program = std::make_unique<Quarn::ClientTest::ClientProgram>(files.mFolder + "/program");
        if (!program->Start()) Fail("the program did not start");
        ::close(kMarkFd);
        ::unsetenv("QX_FRAME_MARK_FD");
        if (!WaitForMark("home")) Fail("no home screen");
        if (program->Ask("open " + files.FullName("Layouts.qx7")) != "ok") Fail("not opened");
        if (!WaitForMark("window")) Fail("no window");
        for (int i = 0; i < 3; ++i) program->Ask("wait-idle");
    }
    ~BrowserFixture() {
        if (program) program->Stop();
        if (marks >= 0) ::close(marks);
        files.Stop();
    }
    bool WaitForMark(const std::string& what) const {
        std::string line;
        char c = 0;
        pollfd ready{marks, POLLIN, 0};
        while (::poll(&ready, 1, 60000) == 1 && ::read(marks, &c, 1) == 1) {
            if (c != '\n') {
                line += c;
                continue;
            }
            if (line == what) return true;
            line.clear();
        }
        return false;
    }
    bool Modal(int count) const {
        const std::string want = "modal=" + std::to_string(count) + "\n";
        for (int i = 0; i < 2000; ++i) {
            if (program->Ask("state").find(want) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};
#endif

bool HaveDisplay() {
    static const bool have = std::getenv("DISPLAY") && gtk_init_check();
    return have;
}

// Makes the cached file when it is missing (nothing is measured).
void BM_LayoutBrowserFixture(benchmark::State& state) {
#ifdef QX_CLIENT_PROGRAM
    MakeCachedFile();
#endif
    for (auto _ : state) {}
}
BENCHMARK(BM_LayoutBrowserFixture)->Iterations(1);

void BM_LayoutBrowserToFirstFrame_Ours(benchmark::State& state) {
#ifdef QX_CLIENT_PROGRAM
    if (!HaveDisplay()) return state.SkipWithError("no display: run through tools/shell-test-env");
    // One program for every repetition, stopped and its folder removed at the end.
    static BrowserFixture* fixture = [] {
        auto* made = new BrowserFixture;
        std::atexit(+[] { delete fixture; });
        return made;
    }();
    for (auto _ : state) {
        if (fixture->program->Ask("press 110") != "ok") Fail("no layout button");
        if (!fixture->WaitForMark("menus")) Fail("the browser never showed");
        state.PauseTiming();
        if (fixture->program->Ask("dismiss-menus") != "ok" || !fixture->Modal(0)) Fail("the browser stayed");
        fixture->program->Ask("wait-idle");
        state.ResumeTiming();
    }
#else
    state.SkipWithError("built without the test program");
#endif
}
BENCHMARK(BM_LayoutBrowserToFirstFrame_Ours)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->UseRealTime();

void BM_LayoutBrowserToFirstFrame_ListView(benchmark::State& state) {
    if (!HaveDisplay()) return state.SkipWithError("no display: run through tools/shell-test-env");
    std::vector<std::string> names;
    for (int f = 0; f < kFolders; ++f)
        for (int l = 0; l < kLayoutsPerFolder; ++l) names.push_back(LayoutName(f, l));
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 480);
    gtk_window_present(GTK_WINDOW(window));
    auto spin = [](const bool& done) {
        while (!done) g_main_context_iteration(nullptr, TRUE);
    };
    for (auto _ : state) {
        GtkStringList* list = gtk_string_list_new(nullptr);
        for (const std::string& name : names) gtk_string_list_append(list, name.c_str());
        GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
        g_signal_connect(factory, "setup", G_CALLBACK(+[](GtkSignalListItemFactory*, GObject* item, gpointer) {
                             gtk_list_item_set_child(GTK_LIST_ITEM(item), gtk_label_new(nullptr));
                         }),
                         nullptr);
        g_signal_connect(factory, "bind", G_CALLBACK(+[](GtkSignalListItemFactory*, GObject* item, gpointer) {
                             GtkStringObject* text = GTK_STRING_OBJECT(gtk_list_item_get_item(GTK_LIST_ITEM(item)));
                             gtk_label_set_text(GTK_LABEL(gtk_list_item_get_child(GTK_LIST_ITEM(item))),
                                                gtk_string_object_get_string(text));
                         }),
                         nullptr);
        GtkWidget* view = gtk_list_view_new(GTK_SELECTION_MODEL(gtk_no_selection_new(G_LIST_MODEL(list))), factory);
        GtkWidget* scroller = gtk_scrolled_window_new();
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), view);
        gtk_window_set_child(GTK_WINDOW(window), scroller);
        bool drawn = false;
        gtk_widget_add_tick_callback(scroller, +[](GtkWidget*, GdkFrameClock*, gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        }, &drawn, nullptr);
        spin(drawn);
        state.PauseTiming();
        gtk_window_set_child(GTK_WINDOW(window), nullptr);
        while (g_main_context_iteration(nullptr, FALSE)) {}
        state.ResumeTiming();
    }
    gtk_window_destroy(GTK_WINDOW(window));
}
BENCHMARK(BM_LayoutBrowserToFirstFrame_ListView)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->UseRealTime();

}  // namespace
