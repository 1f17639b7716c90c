#pragma once
// What the crash harness's workloads share: the verdict of a trial and the writer's
// progress reports on its pipe.

#include <unistd.h>

#include <string>

namespace Quarn::CrashHarness {

// A clean file from a kill in mid-batch whose content outside what that batch touches is
// not as the batch before left it counts as clean too, but is told apart: nothing
// promises such a file more than a sound tree.
enum Verdict : int { kClean = 0, kDetected = 1, kWrong = 2, kCleanWithLoss = 3 };

inline void Report(int fd, const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
}

[[noreturn]] inline void WriterFails(int fd, const std::string& why) {
    Report(fd, "E " + why);
    ::_exit(3);
}

}  // namespace Quarn::CrashHarness
