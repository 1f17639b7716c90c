// The shell's script runtime and its in-app web browser against what they are built on.
//
//  - Steps the device declines: a script of 25,000 of them called four times per iteration,
//    100,000 steps in all, run by the shell's runtime (its dispatch table answers them) beside
//    the base runtime whose dispatch answers every step at once with the same refusal.
//  - A page of 1 MB from an HTTP server on loopback (Python's http.server), from the
//    browser's opening to the end of its load: the in-app browser (its toolbar, the address
//    checks, the allow-list at each navigation) beside a bare web view in a window of the
//    same size. Runs under an X server (xvfb-run).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/db_bench_fixture.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/WebBrowser.h"
#include "Mobile/QXClient-iPhone/Classes/Input/tests/WebTestServer.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ScriptRuntime.h"
#include "Platform/UI/Application.h"
#include "QXScript/Scripts/QXScript.h"
#include "QXScript/Scripts/QXScriptCatalog.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"

using namespace Quarn;

namespace {

constexpr long kStepsPerScript = 25000;
constexpr long kCalls = 4;
// Steps the device does not offer, taken in turn.
constexpr short kDeclined[] = {18, 19, 20, 38, 57, 64, 66, 67, 78, 84, 88, 92, 95, 96, 100,
                               106, 107, 108, 109, 112, 113, 114, 115, 119, 120, 129, 139, 140, 149, 151};

class BenchUser : public QXFileUser {
public:
    using QXFileUser::QXFileUser;
    bool HasGlobalAccess() const override { return true; }
    DBPrivilegesRef GetPrivileges() const override { return nullptr; }
};

// The base runtime, answering every step itself with the refusal the device gives.
class RefusingRuntime : public EngineScriptRuntime {
public:
    using EngineScriptRuntime::EngineScriptRuntime;
    DBError DispatchStep(bool& handled) override {
        handled = false;
        ++mAnswered;
        return 3;
    }
    long mAnswered = 0;
};

// The shell's runtime, counting the steps its table answered.
class CountingRuntime : public ScriptRuntime {
public:
    using ScriptRuntime::ScriptRuntime;
    DBError DispatchStep(bool& handled) override {
        const DBError error = ScriptRuntime::DispatchStep(handled);
        mAnswered += int(error) == 3;
        return error;
    }
    long mAnswered = 0;
};

struct Fixture {
    std::string folder;
    std::unique_ptr<HBFile> file;
    std::unique_ptr<DBFile> dbFile;
    std::unique_ptr<QXSession> session;
    RefCountedObjPtr<BenchUser> user;
    QXWindowModel* window = nullptr;
    std::unique_ptr<CountingRuntime> shell;
    std::unique_ptr<RefusingRuntime> base;
    HBSerialKey<5> script{std::in_place, 0};

    Fixture() {
        folder = DBBench::MakeFolder("qxdevicebenchXXXXXX");
        DBBench::StartEngine(64 * 1024);
        DBLockMgr::Startup();
        file = DBBench::CreateStorage(folder);
        dbFile = std::make_unique<DBFile>(file.get());
        session = std::make_unique<QXSession>(DBAuthenticationInfo());
        user = new BenchUser(*session, dbFile.get(), nullptr);
        session->AddFileUser(*user);
        window = new QXWindowModel(*user, KNull, nullptr, nullptr);
        session->AddWindow(*window);
        QXScript made(user->GetScriptCatalog(), KNull);
        if (made.Create(nullptr) != 0) std::abort();
        ScriptStepList& list = made.GetStepListObject();
        list.SetLoaded();
        if (!list.Reserve(short(kStepsPerScript))) std::abort();
        constexpr long kinds = sizeof kDeclined / sizeof kDeclined[0];
        for (short i = 0; i < kStepsPerScript; ++i) list.GetStepPtr(i)->SetStepID(kDeclined[i % kinds]);
        if (made.Commit(true, nullptr) != 0) std::abort();
        script = made.GetKey();
        shell = std::make_unique<CountingRuntime>(*session);
        base = std::make_unique<RefusingRuntime>(*session);
    }
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

template <class Runtime>
void RunDeclined(benchmark::State& state, Runtime& runtime, QXWindowModel& window, const HBSerialKey<5>& script) {
    long steps = 0;
    for (auto _ : state) {
        const long before = runtime.mAnswered;
        for (long c = 0; c < kCalls; ++c) {
            if (runtime.CallScript(window, script, nullptr, 0, false, nullptr, nullptr) != 0) std::abort();
            while (runtime.IsRunning() || runtime.IsStartPending()) runtime.EngineScriptRuntime::OnIdle();
        }
        if (runtime.mAnswered - before != kCalls * kStepsPerScript) std::abort();
        steps += kCalls * kStepsPerScript;
    }
    state.counters["steps/s"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate);
}

void BM_ShellRuntimeDeclinedSteps(benchmark::State& state) {
    Fixture& f = Shared();
    RunDeclined(state, *f.shell, *f.window, f.script);
}

void BM_BaseRuntimeRefusingSteps(benchmark::State& state) {
    Fixture& f = Shared();
    RunDeclined(state, *f.base, *f.window, f.script);
}

// The page server, for the whole run.
WebTest::PageServer& Server() {
    static WebTest::PageServer* server = [] {
        auto* made = new WebTest::PageServer(DBBench::MakeFolder("qxbrowserbenchXXXXXX"));
        if (!made->Start()) std::abort();
        return made;
    }();
    return *server;
}

constexpr int kWidth = 800, kHeight = 600;
constexpr int kPageBytes = 1 << 20;

// Each load asks for a new address, so nothing comes from a cache.
std::string PageAddress() {
    static long loads = 0;
    return Server().URL("/sized/" + std::to_string(kPageBytes) + "?" + std::to_string(++loads));
}

GtkWidget* WindowFor(GtkWidget* view) {
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
    gtk_window_set_child(GTK_WINDOW(window), view);
    gtk_window_present(GTK_WINDOW(window));
    return window;
}

void SpinUntil(const bool& done) {
    while (!done) g_main_context_iteration(nullptr, TRUE);
}

// The in-app browser, telling when its load ended.
class TimedBrowser : public WebBrowser {
public:
    TimedBrowser(const std::string& address, bool& finished, bool& failed)
        : WebBrowser(address), mFinished(finished), mFailed(failed) {}

protected:
    void PageDidFinishLoad() override {
        WebBrowser::PageDidFinishLoad();
        mFinished = true;
    }
    void PageDidFailLoad(bool cancelled, const std::string& message) override {
        WebBrowser::PageDidFailLoad(cancelled, message);
        mFailed = mFinished = true;
    }

private:
    bool& mFinished;
    bool& mFailed;
};

void BM_InAppBrowserOpensAPage(benchmark::State& state) {
    Server();
    for (auto _ : state) {
        bool finished = false, failed = false;
        auto browser = std::make_unique<TimedBrowser>(PageAddress(), finished, failed);
        GtkWidget* window = WindowFor(browser->view());
        SpinUntil(finished);
        if (failed) {
            state.SkipWithError("the page failed to load");
            gtk_window_destroy(GTK_WINDOW(window));
            break;
        }
        state.PauseTiming();
        gtk_window_destroy(GTK_WINDOW(window));
        browser.reset();
        state.ResumeTiming();
    }
}

void BM_BareWebViewOpensAPage(benchmark::State& state) {
    Server();
    for (auto _ : state) {
        struct Outcome {
            bool finished = false, failed = false;
        } outcome;
        GtkWidget* view = webkit_web_view_new();
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                             if (event == WEBKIT_LOAD_FINISHED) static_cast<Outcome*>(data)->finished = true;
                         }),
                         &outcome);
        g_signal_connect(view, "load-failed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer data) -> gboolean {
                             static_cast<Outcome*>(data)->failed = true;
                             return FALSE;
                         }),
                         &outcome);
        GtkWidget* window = WindowFor(view);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), PageAddress().c_str());
        SpinUntil(outcome.finished);
        if (outcome.failed) {
            state.SkipWithError("the page failed to load");
            gtk_window_destroy(GTK_WINDOW(window));
            break;
        }
        state.PauseTiming();
        gtk_window_destroy(GTK_WINDOW(window));
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_ShellRuntimeDeclinedSteps)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime()->ReportAggregatesOnly(true);
BENCHMARK(BM_BaseRuntimeRefusingSteps)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime()->ReportAggregatesOnly(true);
BENCHMARK(BM_InAppBrowserOpensAPage)->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(3)->UseRealTime()->ReportAggregatesOnly(true);
BENCHMARK(BM_BareWebViewOpensAPage)->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(3)->UseRealTime()->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    if (!Quarn::Platform::UI::InitializeUI()) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
