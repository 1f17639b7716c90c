#pragma once
// What the crash harness's workloads share: the verdict of a trial and the writer's
// progress reports on its pipe.

#include <unistd.h>

#include <string>

namespace Quarn::CrashHarness {

// Every flush is atomic, so a trial is clean only when the file opens and holds the last
// completed flush; anything else is wrong. (1 and 3 are no longer given: a refused file
// and one that lost records outside the batch used to be told apart.)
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
