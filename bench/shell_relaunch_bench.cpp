// A relaunch that restores a saved session of three windows, to the first frame of the
// restored front window, beside a launch without a saved session, to the first frame of the
// home screen: the same program, timed by the frame marks it writes to the descriptor named
// by "QX_FRAME_MARK_FD". Run under an X server of its own (xvfb-run, or tools/shell-test-env).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Settings/UserDefaults.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kMarkFd = 9;

struct Running {
    pid_t pid = -1;
    int marks = -1;  // the read end of the marks' pipe
};

// Starts the program on the data folder, its marks going into a pipe of ours.
Running Start(const std::string& dataRoot, const std::string& url = "") {
    Running run;
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return run;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back("QX_DATA_ROOT=" + dataRoot);
    env.push_back("QX_FRAME_MARK_FD=" + std::to_string(kMarkFd));
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = QX_CLIENT_PROGRAM, arg = url;
    std::vector<char*> argv{path.data()};
    if (!arg.empty()) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], kMarkFd);
    if (posix_spawn(&run.pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) run.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (run.pid < 0) {
        ::close(pipeEnds[0]);
        return run;
    }
    run.marks = pipeEnds[0];
    return run;
}

// The next mark ("home" or "window"); empty after 30 s or when the program ended.
std::string NextMark(const Running& run) {
    std::string line;
    pollfd ready{run.marks, POLLIN, 0};
    char c;
    while (::poll(&ready, 1, 30000) == 1 && ::read(run.marks, &c, 1) == 1) {
        if (c == '\n') return line;
        line += c;
    }
    return "";
}

// Asks it to end as the desktop would (it saves its session) and waits; true on status 0.
bool End(Running& run) {
    if (run.pid < 0) return false;
    ::kill(run.pid, SIGTERM);
    int status = 0;
    ::waitpid(run.pid, &status, 0);
    ::close(run.marks);
    run = Running{};
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string SavedSession(const std::string& root) { return root + "/Support/SavedSession/QXUEMPQX_Hibernate_03"; }

// A data folder installed by a first launch, and left with three windows open (the
// installed sample and two copies of it, the later two handed over by later starts as
// links from other programs are), saved by the end; false when that did not happen.
bool PrepareThreeWindows(const std::string& root) {
    std::error_code error;
    fs::remove_all(root, error);
    Running first = Start(root);
    if (first.pid < 0 || NextMark(first) != "home") return false;
    const std::string documents = root + "/Documents/";
    for (const char* name : {"Second.qx7", "Third.qx7"})
        if (!fs::copy_file(documents + "Sample.qx7", documents + name, error)) return false;
    for (const char* name : {"Sample.qx7", "Second.qx7", "Third.qx7"}) {
        Running handing = Start(root, "file://" + documents + name);
        if (handing.pid < 0) return false;
        int status = 0;
        ::waitpid(handing.pid, &status, 0);
        ::close(handing.marks);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || NextMark(first) != "window") return false;
    }
    if (!End(first) || !fs::exists(SavedSession(root))) return false;
    // The session comes back without asking.
    Quarn::Platform::Settings::UserDefaults prefs(root + "/Support/Preferences");
    return prefs.SetObject("AutoRestoreLogin", Quarn::Platform::Settings::DefaultsValue(true)) == 0;
}

// Seconds from the start to the mark expected (a home screen drawn behind the start-up
// view before a window comes is passed over); negative when it did not come.
double TimeToMark(const std::string& root, const std::string& expected) {
    const auto start = std::chrono::steady_clock::now();
    Running run = Start(root);
    if (run.pid < 0) return -1;
    std::string mark;
    do mark = NextMark(run);
    while (!mark.empty() && mark != expected);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool ended = End(run);
    return mark == expected && ended ? seconds : -1;
}

const std::string& Folder(const char* name) {
    static const std::string base = (fs::temp_directory_path() / "qx-relaunch-bench").string();
    static std::string folders[2] = {base + "/restored", base + "/home"};
    return folders[std::string(name) == "restored" ? 0 : 1];
}

void BM_RelaunchToRestoredWindow_ThreeWindows(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) return state.SkipWithError("no display: run under xvfb-run");
    const std::string& root = Folder("restored");
    if (!PrepareThreeWindows(root)) return state.SkipWithError("the session of three windows was not saved");
    for (auto _ : state) {
        // Each run ends by saving the restored session again for the next.
        const double seconds = TimeToMark(root, "window");
        if (seconds < 0 || !fs::exists(SavedSession(root))) {
            state.SkipWithError("the saved session did not come back");
            break;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_RelaunchToRestoredWindow_ThreeWindows)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_ColdStartToHomeScreen(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) return state.SkipWithError("no display: run under xvfb-run");
    const std::string& root = Folder("home");
    std::error_code error;
    fs::remove_all(root, error);
    // Installed once before: every measured run is a later launch with nothing to restore.
    if (TimeToMark(root, "home") < 0) return state.SkipWithError("the program did not start");
    for (auto _ : state) {
        const double seconds = TimeToMark(root, "home");
        if (seconds < 0) {
            state.SkipWithError("the home screen did not come");
            break;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_ColdStartToHomeScreen)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
