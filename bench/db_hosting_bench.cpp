// Serving guests on loopback, beside a plain broker call of the same sizes, in the same
// program:
// - Login: a guest's login again to a hosted file it has open (the account's salted
//   password hash checked on the host, the guest's record replaced, the guest's cached
//   schema dropped), through this process's network stack bound over TLS to a host
//   process (qxdbhost) that shares the files.
// - FileList: the list of the 200 files the host shares, as a guest asks for it before
//   opening one.
// - Echo_Login, Echo_FileList: one two-way call with the request and reply bytes the
//   login and the list took on the connection, through a plain broker interface of the
//   same shape to remote_echo_server (no layers of ours).
// Calls are timed one by one and compared by their medians. Files and certificates go to a
// fresh folder under QX_BENCH_DIR (default: the system's temporary folder).

#include <benchmark/benchmark.h>

#include "hosted_guest_bench.h"
#include "per_call.h"

using namespace Quarn;
using namespace Quarn::HostedBench;

namespace {

constexpr int kFiles = 200;

struct Bench : GuestBench {
    Sizes loginSizes, listSizes;

    bool SetUp() {
        return GuestBench::SetUp("db_hosting_bench", kFiles) &&
               Measure(loginSizes, [this] { return Relogin(); }) && Measure(listSizes, [this] { return FileList(); }) &&
               (Echo(loginSizes) && Echo(listSizes) ? true : Fail("an echo call failed"));
    }
    bool Relogin() { return user->Relogin(Login("alice", "pw"), false, 1, false) == 0; }
    bool FileList() {
        std::vector<UniversalPath> list;
        return RCGetFileList::GetRemoteFileList(address, U("qxapp"), nullptr, &list, nullptr, nullptr) == 0 &&
               list.size() == size_t(kFiles);
    }
};

Bench& B() {
    static Bench bench;
    return bench;
}

template <class Body>
void PerCall(benchmark::State& state, const char* name, Body&& body) {
    B().medians[name] = BenchCalls::MedianPerCall(state, body);
}

void BM_Login(benchmark::State& state) { PerCall(state, "login", [] { return B().Relogin(); }); }
void BM_Echo_Login(benchmark::State& state) {
    PerCall(state, "echo login", [] { return B().Echo(B().loginSizes); });
    state.counters["request"] = B().loginSizes.request;
    state.counters["reply"] = B().loginSizes.reply;
}
void BM_FileList(benchmark::State& state) { PerCall(state, "list", [] { return B().FileList(); }); }
void BM_Echo_FileList(benchmark::State& state) {
    PerCall(state, "echo list", [] { return B().Echo(B().listSizes); });
    state.counters["request"] = B().listSizes.request;
    state.counters["reply"] = B().listSizes.reply;
}

BENCHMARK(BM_Login)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Echo_Login)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FileList)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Echo_FileList)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return HostedBench::Main(argc, argv, B(), "db_hosting_bench", [] {
        auto& m = B().medians;
        std::printf("\nmedian microseconds per call, beside an echo of the same bytes:\n");
        std::printf("  login    %9.1f  echo %7.1f  ratio %6.1f  (%u B out, %u B back)\n", m["login"] * 1e6,
                    m["echo login"] * 1e6, m["echo login"] > 0 ? m["login"] / m["echo login"] : 0,
                    B().loginSizes.request, B().loginSizes.reply);
        std::printf("  list %d %9.1f  echo %7.1f  ratio %6.1f  (%u B out, %u B back)\n", kFiles, m["list"] * 1e6,
                    m["echo list"] * 1e6, m["echo list"] > 0 ? m["list"] / m["echo list"] : 0,
                    B().listSizes.request, B().listSizes.reply);
    });
}
