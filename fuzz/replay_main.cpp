// Replays fuzz inputs without libFuzzer:
//   fuzzreplay TARGET PATH...   passes every file named, or found directly inside a folder
//                               named, once to the target's entry point
//   fuzzreplay --list           names the targets
// A crash or sanitizer report fails the run; an unknown target, and an empty or missing
// corpus, fail too, so a target whose seeds went astray is noticed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/FuzzTargets.h"

using Quarn::FuzzReplay::kTargetCount;
using Quarn::FuzzReplay::kTargets;
using Quarn::FuzzReplay::Target;

namespace {

bool RunOne(const Target& target, const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A fresh heap copy of the exact size lets AddressSanitizer see reads past the end.
    std::vector<uint8_t> exact(bytes.begin(), bytes.end());
    target.run(exact.empty() ? nullptr : exact.data(), exact.size());
    return true;
}

const Target* Find(const char* name) {
    for (size_t i = 0; i < kTargetCount; ++i)
        if (std::strcmp(kTargets[i].name, name) == 0)
            return &kTargets[i];
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (size_t i = 0; i < kTargetCount; ++i)
            std::printf("%s\n", kTargets[i].name);
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TARGET PATH... | --list\n", argv[0]);
        return 2;
    }
    const Target* target = Find(argv[1]);
    if (!target) {
        std::fprintf(stderr, "no fuzz target named %s\n", argv[1]);
        return 2;
    }
    // The target sees the command line it would see as a program of its own.
    int targetArgc = argc - 1;
    char** targetArgv = argv + 1;
    if (target->initialize)
        target->initialize(&targetArgc, &targetArgv);
    size_t count = 0;
    for (int i = 1; i < targetArgc; ++i) {
        std::filesystem::path arg(targetArgv[i]);
        std::error_code ec;
        if (std::filesystem::is_directory(arg, ec)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(arg, ec))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto& f : files) {
                if (!RunOne(*target, f))
                    return 1;
                ++count;
            }
        } else {
            if (!RunOne(*target, arg))
                return 1;
            ++count;
        }
    }
    if (count == 0) {
        std::fprintf(stderr, "no inputs replayed\n");
        return 1;
    }
    std::printf("replayed %zu inputs\n", count);
    return 0;
}
