// Honest guests' commits on a real host under load, beside the same guests' commits while
// one hostile guest (a valid login, full access) keeps the host busy: 30 guest processes
// (qxdbguest) on loopback each commit one new record of the text table at a time, for a
// fixed number of commits or until the run's time is up, while the hostile guest, in a
// process of its own, runs
// - Quiet: nothing (the peer the others are set beside);
// - HostileJoin: a join of 5,000 records against every record of the table, which walks
//   the index the honest commits write;
// - HostileUnions: 400 unions and differences of a list of 200,000 ids.
// Each commit is timed from the line sent to the guest to its answer; the summary gives
// the p50 and p99 of each run, the p99 beside the quiet run's, and the commits that
// failed or did not end before the run's end. The file holds 20,000 records first. Once
// the host has stopped, its file must check sound and hold every record whose commit was
// answered, or the program ends 1. Files and certificates go to a fresh folder under
// QX_BENCH_DIR (default: the system's temporary folder).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Sessions/tests/TextTableMaker.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Tree/HBChecker.h"
#include "bench/hosted_guest_bench.h"

namespace {

using namespace Quarn;
using namespace Quarn::HostedBench;
using Clock = std::chrono::steady_clock;

constexpr int kHonest = 30;
constexpr int kCommitsEach = 20;
constexpr uint32_t kRecords = 20000;
constexpr auto kRunTime = std::chrono::seconds(60);  // no commit starts after it
// Guests and host tickle each other every two seconds, so that a hostile guest ended
// between runs is dropped, with its program, before the next run.
const std::vector<std::string> kKeepAlive{"--keep-alive", "2000"};

struct Figures {
    double p50 = 0, p99 = 0;
    size_t commits = 0, failed = 0, unfinished = 0;
};

struct Bench : GuestBench {
    std::vector<std::unique_ptr<TestHost::HostProcess>> honest;
    std::map<std::string, Figures> runs;
    uint16_t port = 0;
    // The records whose commit the host answered, checked in its file once it stopped.
    std::mutex committedMutex;
    std::vector<uint64_t> committed;
    bool fileSound = false;

    bool SetUp() {
        if (!GuestBench::SetUp(
                "db_hostload_bench", 1,
                [this](const UniversalPath& made) {
                    return TextTableFile::Make(made, kRecords, Login("alice", "pw")) || Fail("no text table");
                },
                kKeepAlive))
            return false;
        port = address.GetPort();
        for (int n = 0; n < kHonest; ++n) {
            honest.push_back(StartGuest("honest " + std::to_string(n)));
            if (honest.back()->firstLine != "open") return Fail("an honest guest did not open the file");
        }
        return true;
    }
    // The summary comes first: a host that ends badly as it is taken down stops the program.
    void TearDown() {
        Summary();
        honest.clear();
        GuestBench::TearDown([this] {
            fileSound = CheckFile();
            if (!fileSound) std::fprintf(stderr, "db_hostload_bench: %s\n", error.c_str());
        });
    }
    // The host's file opens, checks sound and holds every committed record.
    bool CheckFile() {
        if (folder.empty()) return Fail("no folder");
        UniversalPath path;
        path.SetCommandLineFormat(U((fs::path(folder) / "files" / "File000.qx7").string()));
        HBFile file(path);
        if (!file.ForceOpen(File::kReadPermission)) return Fail("the host's file does not open");
        HVerifyStats stats;
        const int verified = int(HBChecker::VerifyAllPages(&file, &stats));
        size_t missing = 0;
        HBPosition root;
        if (root.SetAnchorToRoot(&file)) {
            for (uint64_t id : committed) {
                HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
                if (!key.Concat(TextTableFile::Table(), KItems, HBSerialKey<9>(id)) || root.Get(key) != HBPosition::kNode)
                    ++missing;
            }
            root.Disassociate();
        } else {
            missing = committed.size();
        }
        file.Close();
        std::printf("  file afterwards: check %d, committed records %zu, missing %zu\n", verified, committed.size(),
                    missing);
        std::fflush(stdout);
        return (verified == 0 && missing == 0) || Fail("the host's file is unsound or lost committed records");
    }
    void Summary() {
        const Figures quiet = runs["quiet"];
        std::printf("\nhonest commits (%d guests, up to %d commits each, one record per commit):\n", kHonest,
                    kCommitsEach);
        for (const char* name : {"quiet", "join", "unions"}) {
            auto at = runs.find(name);
            if (at == runs.end()) continue;
            const Figures& f = at->second;
            std::printf("  %-7s p50 %9.1f ms  p99 %9.1f ms  p99/quiet %7.2f  commits %4zu  failed %zu  unfinished %zu\n",
                        name, f.p50, f.p99, quiet.p99 > 0 ? f.p99 / quiet.p99 : 0.0, f.commits, f.failed,
                        f.unfinished);
        }
        std::fflush(stdout);
    }

    std::unique_ptr<TestHost::HostProcess> StartGuest(const std::string& session) {
        auto guest = std::make_unique<TestHost::HostProcess>();
        guest->program = QX_DBGUEST_PATH;
        guest->keyFile = "client.pem";
        std::vector<std::string> arguments{"--file", "File000", "--session", session};
        arguments.insert(arguments.end(), kKeepAlive.begin(), kKeepAlive.end());
        guest->Start(port, fs::path(folder) / "certs" / "ours", arguments);
        return guest;
    }
    static bool Say(TestHost::HostProcess& process, const std::string& line) {
        const std::string sent = line + "\n";
        return ::write(process.input, sent.data(), sent.size()) == ssize_t(sent.size());
    }
    // The host's count of the guests' programs running.
    long Programs() {
        std::string line;
        if (!Say(host, "programs") || !host.ReadLine(line) || line.rfind("programs ", 0) != 0) return -1;
        return std::strtol(line.c_str() + 9, nullptr, 10);
    }

    // One run: the hostile guest's command (none when empty) under way, then every honest
    // guest's commits, timed.
    bool Run(const std::string& name, const std::string& hostileCommand) {
        std::unique_ptr<TestHost::HostProcess> hostile;
        if (!hostileCommand.empty()) {
            hostile = StartGuest("hostile");
            std::string line;
            if (hostile->firstLine != "open" || !Say(*hostile, hostileCommand) || !hostile->ReadLine(line, 300000) ||
                line != "program sent")
                return Fail("the hostile guest did not send its program");
            // The run starts once the host runs the program.
            for (int wait = 0; wait < 600 && Programs() < 1; ++wait) ::usleep(50000);
            if (Programs() < 1) return Fail("the host does not run the hostile program");
        }
        std::vector<std::vector<double>> times(kHonest);
        std::atomic<size_t> failed{0}, unfinished{0};
        const Clock::time_point end = Clock::now() + kRunTime;
        std::vector<std::thread> threads;
        for (int n = 0; n < kHonest; ++n)
            threads.emplace_back([&, n] {
                TestHost::HostProcess& guest = *honest[size_t(n)];
                std::string line;
                for (int i = 0; i < kCommitsEach && Clock::now() < end; ++i) {
                    if (!Say(guest, "create " + name + " " + std::to_string(n) + "/" + std::to_string(i)) ||
                        !guest.ReadLine(line, 600000) || line.rfind("create 0 ", 0) != 0) {
                        ++failed;
                        break;
                    }
                    const uint64_t id = std::strtoull(line.c_str() + 9, nullptr, 10);
                    const Clock::time_point start = Clock::now();
                    if (!Say(guest, "commit") || !guest.ReadLine(line, 600000)) {
                        ++unfinished;
                        break;
                    }
                    if (line != "commit 0") {
                        ++failed;
                        continue;
                    }
                    {
                        std::lock_guard<std::mutex> hold(committedMutex);
                        committed.push_back(id);
                    }
                    times[size_t(n)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                }
            });
        for (std::thread& thread : threads) thread.join();
        if (hostile) {
            hostile->Kill();  // the host drops it, and its program, after the keep-alive
            for (int wait = 0; wait < 600 && Programs() != 0; ++wait) ::usleep(50000);
        }
        std::vector<double> all;
        for (const auto& one : times) all.insert(all.end(), one.begin(), one.end());
        if (all.empty()) return Fail("no honest commit ended in " + name);
        std::sort(all.begin(), all.end());
        Figures& figures = runs[name];
        figures.commits = all.size();
        figures.failed = failed;
        figures.unfinished = unfinished;
        auto at = [&](double q) { return all[std::min(all.size() - 1, size_t(q * double(all.size())))]; };
        figures.p50 = at(0.50);
        figures.p99 = at(0.99);
        return true;
    }
};

Bench& B() {
    static Bench bench;
    return bench;
}

void Report(benchmark::State& state, const char* name, const std::string& hostile) {
    for (auto _ : state) {
        if (!B().Run(name, hostile)) {
            state.SkipWithError(B().error.c_str());
            return;
        }
        state.SetIterationTime(B().runs[name].p99 / 1000);
    }
    const Figures& f = B().runs[name];
    state.counters["p50_ms"] = f.p50;
    state.counters["p99_ms"] = f.p99;
    state.counters["commits"] = double(f.commits);
    state.counters["failed"] = double(f.failed + f.unfinished);
}

void Quiet(benchmark::State& state) { Report(state, "quiet", ""); }
void HostileJoin(benchmark::State& state) { Report(state, "join", "join 5000"); }
void HostileUnions(benchmark::State& state) { Report(state, "unions", "program 200000 400"); }

BENCHMARK(Quiet)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(HostileJoin)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(HostileUnions)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const int result = HostedBench::Main(argc, argv, B(), "db_hostload_bench", [] {});
    return result == 0 && !B().fileSound ? 1 : result;
}
