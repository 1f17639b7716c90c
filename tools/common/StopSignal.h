#pragma once
// How the test hosts are stopped: by closing their standard input or by SIGTERM.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

namespace Quarn::StopSignal {

// Written by the SIGTERM handler so that the waiting thread's poll wakes.
inline int gStopPipe[2] = {-1, -1};

inline void OnTerminate(int) {
    const char byte = 0;
    [[maybe_unused]] ssize_t ignored = ::write(gStopPipe[1], &byte, 1);
}

// Installs the SIGTERM handler (and ignores SIGPIPE); false when the pipe cannot be made.
inline bool Install() {
    if (::pipe(gStopPipe) != 0) return false;
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

// Blocks until standard input closes (or fails) or SIGTERM arrives; each whole line read
// meanwhile goes to onLine when one is given.
inline void WaitForStop(const std::function<void(const std::string&)>& onLine = {}) {
    char buffer[256];
    std::string line;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {gStopPipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if (fds[0].revents != 0) {
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0 && !(got < 0 && errno == EINTR)) return;
            for (ssize_t i = 0; i < got; ++i) {
                if (buffer[i] != '\n') {
                    if (line.size() < 4096) line += buffer[i];
                    continue;
                }
                if (onLine) onLine(line);
                line.clear();
            }
        }
    }
}

}  // namespace Quarn::StopSignal
