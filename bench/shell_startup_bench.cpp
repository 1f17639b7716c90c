// The first window on screen: from starting qxclient until the X server maps its window,
// beside a bare GTK application presenting one empty window, measured the same way. Run
// under an X server of its own (xvfb-run, or tools/shell-test-env).

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Starts the program, waits for a mapped top-level window larger than 1 x 1, ends it.
// Seconds from the start to the map; negative on failure.
double TimeToFirstWindow(Display* display, const std::string& program, const std::string& dataRoot) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back("QX_DATA_ROOT=" + dataRoot);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, True);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    double seconds = -1;
    while (seconds < 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != MapNotify) continue;
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, event.xmap.window, &attributes) && attributes.width > 1 && attributes.height > 1)
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return seconds;
}

void Measure(benchmark::State& state, const std::string& program) {
    // One connection for the whole run: the server resets when its last client goes.
    static Display* display = XOpenDisplay(nullptr);
    if (!display) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    // A data folder installed once before: every measured run is a later launch.
    const std::string root = (std::filesystem::temp_directory_path() / "qx-startup-bench").string();
    std::filesystem::create_directories(root);
    TimeToFirstWindow(display, program, root);
    for (auto _ : state) {
        const double seconds = TimeToFirstWindow(display, program, root);
        if (seconds < 0) {
            state.SkipWithError("the program did not start");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_FirstWindow_QXClient(benchmark::State& state) { Measure(state, QX_CLIENT_PROGRAM); }
BENCHMARK(BM_FirstWindow_QXClient)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_FirstWindow_BareGtkApplication(benchmark::State& state) { Measure(state, QX_STARTUP_PEER); }
BENCHMARK(BM_FirstWindow_BareGtkApplication)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
