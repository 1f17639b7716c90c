// Query programs run on a real database host over loopback, in the same program as their
// references:
// - GetKey: one program of one instruction (42) that reads a key of the hosted file,
//   beside StorageGet, the same key read by one storage call on the hosted file.
// - Upload1MB: a program carrying about 1 MB of data (4,096 values of 256 bytes) below an
//   upload key, run by the host, beside Echo_Upload1MB, one plain broker call to
//   remote_echo_server that sends and receives the bytes the program took on the
//   connection.
// Calls are timed one by one and compared by their medians. Files and certificates go to a
// fresh folder under QX_BENCH_DIR (default: the system's temporary folder).

#include <benchmark/benchmark.h>

#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Find/DBProgramPosition.h"
#include "DBEngine/Find/DBQueryProgramRunner.h"
#include "HBAM/Positions/HBPosition.h"
#include "hosted_guest_bench.h"
#include "per_call.h"

using namespace Quarn;
using namespace Quarn::HostedBench;

namespace {

using PathKey = HBKey<HBAbstractKey::kMaxLength>;

constexpr uint32_t kUploadValues = 4096, kUploadValueSize = 256;
const DBKeyWord KBenchNode = MakeKeyWord(0x7A);
const DBKeyWord KBenchValue = MakeKeyWord(0x7B);
const HBSerialKey<9> kSeven(7);

PathKey Join(std::initializer_list<const HBAbstractKey*> parts) {
    PathKey path{std::in_place, 0};
    for (const HBAbstractKey* part : parts) path.Append(*part);
    return path;
}

struct Bench : GuestBench {
    Sizes uploadSizes;
    PathKey node = Join({&KBenchNode});
    PathKey value = Join({&KBenchNode, &KBenchValue});

    bool SetUp() {
        return GuestBench::SetUp("db_program_bench", 1) && Fill() && (GetKey() || Fail("the program failed")) &&
               (StorageGet() || Fail("the storage read failed")) && Measure(uploadSizes, [this] { return Upload(); }) &&
               (Echo(uploadSizes) ? true : Fail("an echo call failed"));
    }

    // The key the reads ask for, written into the cache and uploaded.
    bool Fill() {
        HBPosition cache;
        if (!user->AnchorAtCacheRoot(cache)) return Fail("no cache");
        const bool made = cache.PutNodeIfMissing(node) && cache.Put(value, kSeven);
        cache.Disassociate();
        if (!made) return Fail("cannot write the key");
        return user->Upload(node, node) == 0 || Fail("the host refused the upload");
    }

    bool GetKey() {
        DBQueryProgramRunner runner(*user);
        runner.SetRemoteConnection(connection);
        DBProgramPosition* program = runner.GetProgramPosition();
        HBPosition instruction;
        PathKey number{std::in_place, 0}, answer{std::in_place, 0};
        const HBFile* storage = user->GetDatabaseStorage();
        if (!program || !program->CreateNextInstruction(42, instruction, number) ||
            !program->GetNextDownloadDataKey(answer) ||
            !DBProgramPosition::PutFileId(instruction, storage->mHostFileNumber) || !instruction.Put(KSrc, value) ||
            !instruction.Put(KDest, answer))
            return false;
        instruction.Disassociate();
        if (runner.Execute(nullptr) != 0) return false;
        HBPosition at;
        PathKey read{std::in_place, 0};
        const bool done = at.GetAnchor(program->GetAreaPosition(), answer) &&
                          at.Get(KBegin, read, HBAbstractKey::kMaxLength) == HBPosition::kValue && read == kSeven;
        at.Disassociate();
        return done;
    }

    bool StorageGet() {
        HBPosition root;
        PathKey read{std::in_place, 0};
        const bool done = root.SetAnchorToRoot(user->GetDatabaseStorage()) &&
                          root.Get(value, read, HBAbstractKey::kMaxLength) == HBPosition::kValue && read == kSeven;
        root.Disassociate();
        return done;
    }

    // A program whose only instruction checks the version, carrying 1 MB of data.
    bool Upload() {
        DBQueryProgramRunner runner(*user);
        runner.SetRemoteConnection(connection);
        DBProgramPosition* program = runner.GetProgramPosition();
        HBPosition instruction, data;
        PathKey number{std::in_place, 0}, key{std::in_place, 0};
        const unsigned char seventy[2] = {0, 70};
        if (!program || !program->CreateNextInstruction(1, instruction, number) ||
            !instruction.Put(KSrc, seventy, 2) || !program->GetNextUploadDataKey(key) ||
            !program->GetDataPosition(data, key))
            return false;
        instruction.Disassociate();
        const std::string bytes(kUploadValueSize, 'u');
        for (uint32_t n = 1; n <= kUploadValues; ++n)
            if (!data.Put(HBSerialKey<5>(n), bytes.data(), uint32_t(bytes.size()))) return false;
        data.Disassociate();
        return runner.Execute(nullptr) == 0;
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

void BM_GetKey(benchmark::State& state) { PerCall(state, "getkey", [] { return B().GetKey(); }); }
void BM_StorageGet(benchmark::State& state) { PerCall(state, "storage get", [] { return B().StorageGet(); }); }
void BM_Upload1MB(benchmark::State& state) {
    PerCall(state, "upload", [] { return B().Upload(); });
    state.counters["request"] = B().uploadSizes.request;
    state.counters["reply"] = B().uploadSizes.reply;
}
void BM_Echo_Upload1MB(benchmark::State& state) {
    PerCall(state, "echo upload", [] { return B().Echo(B().uploadSizes); });
}

BENCHMARK(BM_GetKey)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StorageGet)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Upload1MB)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Echo_Upload1MB)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return HostedBench::Main(argc, argv, B(), "db_program_bench", [] {
        auto& m = B().medians;
        auto ratio = [&](const char* a, const char* b) { return m[b] > 0 ? m[a] / m[b] : 0; };
        std::printf("\nmedian per call:\n");
        std::printf("  GetKey program %8.1f us  storage Get %8.1f us  ratio %6.2f\n", m["getkey"] * 1e6,
                    m["storage get"] * 1e6, ratio("getkey", "storage get"));
        std::printf("  1 MB program   %8.2f ms  echo %8.2f ms         ratio %6.2f  (%u B out, %u B back)\n",
                    m["upload"] * 1e3, m["echo upload"] * 1e3, ratio("upload", "echo upload"),
                    B().uploadSizes.request, B().uploadSizes.reply);
    });
}
