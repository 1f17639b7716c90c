// The consistency check of a whole storage file beside SQLite's PRAGMA integrity_check, in
// the same program, on files of the same records: N serial keys with 40-byte values (the
// records of hbam_bench), inserted in key order (QX_BENCH_ORDER=random: in random order)
// into each store once, before anything is timed.
// N is 1,700,000 unless QX_BENCH_N says otherwise: about 100 MB in each store. The file
// sizes, page counts and bytes checked per second are reported as counters.
//
// What is timed, each iteration on a file opened read-only beforehand (untimed):
// - ours: HBChecker::VerifyAllPages with statistics, the code path of tools/qxcheck, with
//   the engine's 4,096 KiB cache as qxcheck starts it;
// - SQLite: PRAGMA integrity_check to its end, cache_size -4096 as in hbam_bench.
// Both run in the calling thread: neither check uses more than one. Each iteration must
// find its file sound, or the benchmark fails.
// Warm: the file is in the operating system's page cache (one untimed check first). Cold:
// before each iteration the file is synced and its pages are dropped from the page cache
// with posix_fadvise(DONTNEED), which needs no privilege; the counter resident_before tells
// the fraction of the file still cached when the timed check began.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "HBAM/Tree/HBChecker.h"
#include "Support/Runtime/Thread.h"
#include "hbam_bench_stores.h"

using namespace Quarn;
using namespace Quarn::bench;

namespace Quarn::bench {
WorkloadShape ProgramShape() { return {1700000, "hbam_check_bench"}; }
}  // namespace Quarn::bench

namespace {

// The fraction of the file's pages in the operating system's page cache; -1 when unknown.
double ResidentFraction(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    const int64_t size = FileSize(path);
    double fraction = -1;
    void* map = size > 0 ? ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (map != MAP_FAILED) {
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        std::vector<unsigned char> resident(size_t((size + pageSize - 1) / pageSize));
        if (::mincore(map, size_t(size), resident.data()) == 0) {
            size_t in = 0;
            for (unsigned char r : resident) in += r & 1;
            fraction = double(in) / double(resident.size());
        }
        ::munmap(map, size_t(size));
    }
    ::close(fd);
    return fraction;
}

// Drops the file's pages from the operating system's page cache (written out first: only
// clean pages can go).
bool Evict(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    return ok;
}

std::string OursPath() { return W().Path("ours.qx7"); }
#ifdef QX_HAVE_SQLITE
std::string LitePath() { return W().Path("lite.db"); }
#endif

// Both files, built once and closed: every check opens its own. QX_BENCH_ORDER=random
// builds them from inserts in random order (pages part full, in no key order).
bool Built() {
    static const bool built = [] {
        const char* env = std::getenv("QX_BENCH_ORDER");
        const Order order = env && std::string(env) == "random" ? Order::kRandom : Order::kSerial;
        std::fprintf(stderr, "hbam_check_bench: records inserted in %s order\n",
                     order == Order::kRandom ? "random" : "key");
        auto& ours = TheOurs();
        if (!OursInsert(order)) return false;
        ours.Close();
#ifdef QX_HAVE_SQLITE
        if (!LiteInsert(order)) return false;
        TheLite().Close();
#endif
        return true;
    }();
    return built;
}

// ---- ours ----

// The file as qxcheck opens it: read-only, without the check that opening may run.
class OursCheck {
public:
    OursCheck() {
        unistring posix;
        posix.ConvertFromStdString(OursPath(), 1);
        mPath.SetCommandLineFormat(posix);
        mFile = std::make_unique<HBFile>(mPath);
        mOpen = mFile->ForceOpen(File::kReadPermission);
    }
    ~OursCheck() {
        if (mOpen) mFile->Close();
    }
    bool IsOpen() const { return mOpen; }
    // True when the whole file was checked and found sound.
    bool Run() {
        const Error result = HBChecker::VerifyAllPages(mFile.get(), &mStats);
        return result == 0 && mStats.mBadBlocks == 0 && mStats.mBlocksProcessed == mStats.mBlocksToProcess;
    }
    const HVerifyStats& Stats() const { return mStats; }

private:
    UniversalPath mPath;
    std::unique_ptr<HBFile> mFile;
    bool mOpen = false;
    HVerifyStats mStats;
};

void OursCheckBench(benchmark::State& state, bool cold) {
    if (!Built()) {
        state.SkipWithError("building the file failed");
        return;
    }
    if (!OursCheck().Run()) {  // warms the page cache, and shows the file is sound
        state.SkipWithError("the file does not check sound");
        return;
    }
    double resident = 0;
    uint32_t pages = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto check = std::make_unique<OursCheck>();
        if (!check->IsOpen() || (cold && !Evict(OursPath()))) {
            state.SkipWithError("opening or evicting the file failed");
            state.ResumeTiming();
            break;
        }
        resident += ResidentFraction(OursPath());
        state.ResumeTiming();
        const bool sound = check->Run();
        state.PauseTiming();
        pages = check->Stats().mBlocksProcessed;
        check.reset();
        state.ResumeTiming();
        if (!sound) {
            state.SkipWithError("the check found damage");
            break;
        }
    }
    const int64_t size = FileSize(OursPath());
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
    state.counters["file_bytes"] = double(size);
    state.counters["pages"] = double(pages);
    state.counters["records"] = double(W().n);
    state.counters["resident_before"] = state.iterations() ? resident / double(state.iterations()) : 0;
}

void BM_Ours_CheckWarm(benchmark::State& state) { OursCheckBench(state, false); }
void BM_Ours_CheckCold(benchmark::State& state) { OursCheckBench(state, true); }

// ---- SQLite ----

#ifdef QX_HAVE_SQLITE
class LiteCheck {
public:
    LiteCheck() {
        mOpen = sqlite3_open_v2(LitePath().c_str(), &mDb, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
                sqlite3_exec(mDb, "PRAGMA cache_size=-4096", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~LiteCheck() { sqlite3_close(mDb); }
    bool IsOpen() const { return mOpen; }
    // True when the check ran to its end and found nothing: its one row says "ok".
    bool Run() {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(mDb, "PRAGMA integrity_check", -1, &statement, nullptr) != SQLITE_OK) return false;
        int rows = 0;
        bool ok = false;
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            ok = ++rows == 1 && text && std::string(text) == "ok";
        }
        sqlite3_finalize(statement);
        return rc == SQLITE_DONE && rows == 1 && ok;
    }
    int64_t Pages() {
        sqlite3_stmt* statement = nullptr;
        int64_t pages = -1;
        if (sqlite3_prepare_v2(mDb, "PRAGMA page_count", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            pages = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return pages;
    }

private:
    sqlite3* mDb = nullptr;
    bool mOpen = false;
};

void LiteCheckBench(benchmark::State& state, bool cold) {
    if (!Built()) {
        state.SkipWithError("building the database failed");
        return;
    }
    if (!LiteCheck().Run()) {
        state.SkipWithError("the database does not check sound");
        return;
    }
    double resident = 0;
    int64_t pages = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto check = std::make_unique<LiteCheck>();
        if (!check->IsOpen() || (cold && !Evict(LitePath()))) {
            state.SkipWithError("opening or evicting the database failed");
            state.ResumeTiming();
            break;
        }
        resident += ResidentFraction(LitePath());
        state.ResumeTiming();
        const bool sound = check->Run();
        state.PauseTiming();
        pages = check->Pages();
        check.reset();
        state.ResumeTiming();
        if (!sound) {
            state.SkipWithError("the check found damage");
            break;
        }
    }
    const int64_t size = FileSize(LitePath());
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
    state.counters["file_bytes"] = double(size);
    state.counters["pages"] = double(pages);
    state.counters["records"] = double(W().n);
    state.counters["resident_before"] = state.iterations() ? resident / double(state.iterations()) : 0;
}

void BM_SQLite_CheckWarm(benchmark::State& state) { LiteCheckBench(state, false); }
void BM_SQLite_CheckCold(benchmark::State& state) { LiteCheckBench(state, true); }
#else
void BM_SQLite_Skipped(benchmark::State& state) {
    for (auto _ : state) state.SkipWithError("SQLite was not found at build time (libsqlite3-dev)");
}
#endif

#define QX_CHECK(f) BENCHMARK(f)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime()

QX_CHECK(BM_Ours_CheckWarm);
#ifdef QX_HAVE_SQLITE
QX_CHECK(BM_SQLite_CheckWarm);
#else
BENCHMARK(BM_SQLite_Skipped)->Iterations(1);
#endif
QX_CHECK(BM_Ours_CheckCold);
#ifdef QX_HAVE_SQLITE
QX_CHECK(BM_SQLite_CheckCold);
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Thread::InitializeSupport("Main");  // as qxcheck runs the check
    benchmark::RunSpecifiedBenchmarks();
    TheOurs().Shutdown();
    Thread::ShutdownSupport();
    benchmark::Shutdown();
    return 0;
}
