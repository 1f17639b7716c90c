#pragma once
// Scratch folders of a benchmark program, removed when the process ends: at a normal exit,
// and also when a benchmark fails by aborting or crashing, when no atexit handler runs.
// The fatal signals' handler removes them with async-signal-safe calls only (a child that
// runs rm), then lets the signal take its default course.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <errno.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace Quarn::Bench {

namespace ScratchDetail {

constexpr int kMaxFolders = 64;
constexpr size_t kMaxPath = 4096;
inline char gFolders[kMaxFolders][kMaxPath];
inline volatile sig_atomic_t gCount = 0;

inline void RemoveAtExit() {
    std::error_code ignored;
    for (int i = 0; i < gCount; ++i) std::filesystem::remove_all(gFolders[i], ignored);
    gCount = 0;
}

inline void RemoveOnSignal(int signal) {
    // A benchmark that aborts or crashes says so: its results would otherwise just stop.
    static const char kStopped[] = ": stopped by a fatal signal before its results were all written\n";
    const char* name = program_invocation_short_name;
    (void)!::write(2, name, std::strlen(name));
    (void)!::write(2, kStopped, sizeof kStopped - 1);
    for (int i = 0; i < gCount; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl("/bin/rm", "rm", "-rf", "--", gFolders[i], static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (child > 0) {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    gCount = 0;
    ::signal(signal, SIG_DFL);
    ::raise(signal);  // delivered once the handler returns: the default course
}

inline void InstallOnce() {
    static const bool installed = [] {
        std::atexit(RemoveAtExit);
        struct sigaction action {};
        action.sa_handler = RemoveOnSignal;
        sigemptyset(&action.sa_mask);
        for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGINT, SIGTERM, SIGHUP})
            ::sigaction(signal, &action, nullptr);
        return true;
    }();
    (void)installed;
}

}  // namespace ScratchDetail

// A new folder under QX_BENCH_DIR (default: the system's temporary folder), named after
// the pattern (ending in XXXXXX), removed when the process ends however it ends. A folder
// that cannot be made ends the program with a message.
inline std::string MakeScratchFolder(const char* pattern) {
    const char* base = std::getenv("QX_BENCH_DIR");
    std::string folder =
        ((base && *base ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) / pattern).string();
    if (folder.size() >= ScratchDetail::kMaxPath || ScratchDetail::gCount >= ScratchDetail::kMaxFolders ||
        !::mkdtemp(folder.data())) {
        std::fprintf(stderr, "cannot make the scratch folder %s\n", folder.c_str());
        std::exit(1);
    }
    ScratchDetail::InstallOnce();
    std::memcpy(ScratchDetail::gFolders[ScratchDetail::gCount], folder.c_str(), folder.size() + 1);
    ScratchDetail::gCount = ScratchDetail::gCount + 1;
    return folder;
}

// Ends the program when a benchmark cannot go on, as when it cannot make its fixture (a full
// disk, a peer's error): it says what failed, removes its scratch folders and exits
// non-zero; an abort would leave no word of it among the results.
[[noreturn]] inline void Stop(const std::string& what) {
    std::fprintf(stderr, "%s: stopped: %s\n", program_invocation_short_name, what.c_str());
    std::fflush(stderr);
    ScratchDetail::RemoveAtExit();
    std::_Exit(1);
}

// The step succeeded, or the program stops saying which failed.
inline void Require(bool ok, const std::string& what) {
    if (!ok) Stop(what + " failed");
}

}  // namespace Quarn::Bench
