// Big values written and read whole and through the value streams, beside SQLite's
// incremental blob I/O, on values of 1 MB and 100 MB. Each write goes to a new key (a new
// row) and ends durable on both sides: the engine's file flush (the old images of the
// pages it overwrites journaled and synced, the pages written, the file synced, the
// journal's head cleared and synced), SQLite's commit with the same promise (a rollback
// journal kept and its header zeroed at commit, journal_mode=PERSIST, synchronous=FULL).
// Streams and blobs move the value in 64 KiB pieces. After the run the program prints
// each of our times divided by SQLite's (medians over repetitions). Every write of every
// repetition goes to a key (a row id) of its own, whole writes and stream writes in
// ranges of their own; a write or read that fails stops its benchmark with SQLite's or
// the engine's error, untimed, and the program ends with status 1.
//
// 4 KiB pages and 4,096 KiB of cache for both; SQLite's values in a rowid table (id
// INTEGER PRIMARY KEY, value BLOB), each blob made with zeroblob and filled with
// sqlite3_blob_write. Files go to a fresh folder under QX_BENCH_DIR (default: the system's
// temporary folder), removed when the program ends, also when it fails.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Text/unistring.h"
#include "bench/scratch_folder.h"

#ifdef QX_HAVE_SQLITE
#include <sqlite3.h>
#endif

using namespace Quarn;

namespace {

constexpr size_t kPiece = 64 * 1024;
constexpr unsigned long kCacheKiB = 4096;
// The first value number of the whole writes; the stream writes count from 0.
constexpr int64_t kWholeWrites = int64_t(1) << 32;

struct Setup {
    std::string folder;
    std::string value100;  // 100 MB; the 1 MB value is its start
    Setup() : folder(Bench::MakeScratchFolder("qxstreambenchXXXXXX")) {
        value100.resize(100u << 20);
        uint32_t state = 17;
        for (char& c : value100) {
            state = state * 1103515245u + 12345u;
            c = static_cast<char>(state >> 16);
        }
        std::fprintf(stderr, "hbam_stream_bench: files in %s\n", folder.c_str());
    }
    std::string Path(const char* name) const { return folder + "/" + name; }
};

Setup& S() {
    static Setup setup;
    return setup;
}

// Seconds per iteration of each benchmark, one figure per repetition, for the ratios of
// medians printed at the end.
std::map<std::string, std::vector<double>>& Times() {
    static std::map<std::string, std::vector<double>> times;
    return times;
}
// The next value number of each benchmark: repetitions go on where the last one stopped, so
// that every write is to a new key (a new row) in each of them.
std::map<std::string, int64_t>& Serials() {
    static std::map<std::string, int64_t> serials;
    return serials;
}

double Median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    return n == 0 ? 0 : n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

// Whether an operation failed: the program then ends with status 1.
bool& Failed() {
    static bool failed = false;
    return failed;
}

// Runs body once per iteration with the benchmark's next value number, timing each; false
// from body stops the benchmark with an error, its times not kept.
template <class Body>
void Timed(benchmark::State& state, const std::string& name, Body&& body) {
    const std::string key = name + "/" + std::to_string(state.range(0) >> 20) + "MB";
    int64_t& serial = Serials()[key];
    double total = 0;
    int64_t count = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!body(serial)) {
            std::fprintf(stderr, "hbam_stream_bench: %s failed at value %lld\n", key.c_str(), (long long)serial);
            Failed() = true;
            state.SkipWithError("an operation failed");
            return;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++count;
        ++serial;
    }
    state.SetBytesProcessed(int64_t(state.range(0)) * count);
    if (count > 0) Times()[key].push_back(total / double(count));
}

// ---- ours ----

class Ours {
public:
    void Shutdown() {
        Close();
        if (HBEngine::sEngine) HBEngine::Shutdown();
    }
    bool Open() {
        if (mFile) return true;
        if (!HBEngine::sEngine) {
            HBEngine::Startup(kCacheKiB);
            HPageLayer::Install();
        }
        UniversalPath path;
        unistring posix;
        posix.ConvertFromStdString(S().Path("ours.qx7"), 1);
        path.SetCommandLineFormat(posix);
        mFile = std::make_unique<HBFile>(path);
        if (!mFile->CreateOpen(nullptr)) return false;
        mPos = std::make_unique<HBPosition>(mFile.get(), KNull);
        return mPos->mLocalId > 1;
    }
    void Close() {
        mPos.reset();
        if (mFile && mFile->IsOpen()) mFile->Close();
        mFile.reset();
    }
    // Whole writes take keys from 2^32 up, stream writes below.
    static HBKey<16> Key(int64_t n) {
        HBKey<16> key;
        key.Bytes()[0] = 0;
        key.SetSerialKeyValue(uint64_t(n) + 1);
        return key;
    }
    HBPosition& Pos() { return *mPos; }
    HBFile* File() { return mFile.get(); }
    bool Flush() { return mFile->Flush(); }

private:
    std::unique_ptr<HBFile> mFile;
    std::unique_ptr<HBPosition> mPos;
};

Ours& TheOurs() {
    S();
    static Ours ours;
    return ours;
}

// Each size writes below its own node, so that reads find what its writes left.
HBKey<4> SizeNode(int64_t size) { return HBKey<4>(static_cast<unsigned char>(size >> 20)); }

void BM_Ours_PutWhole(benchmark::State& state) {
    Ours& o = TheOurs();
    if (!o.Open()) return state.SkipWithError("open failed");
    const uint32_t size = uint32_t(state.range(0));
    HBPosition below(o.Pos(), SizeNode(size));
    Timed(state, "Put", [&](int64_t n) {
        return below.Put(Ours::Key(kWholeWrites + n), S().value100.data(), size) && o.Flush();
    });
}

void BM_Ours_StreamWrite(benchmark::State& state) {
    Ours& o = TheOurs();
    if (!o.Open()) return state.SkipWithError("open failed");
    const size_t size = size_t(state.range(0));
    HBPosition below(o.Pos(), SizeNode(int64_t(size)));
    Timed(state, "Stream write", [&](int64_t n) {
        HBCharOStream out(below, Ours::Key(n));
        for (size_t at = 0; at < size; at += kPiece) out.write(S().value100.data() + at, std::streamsize(std::min(kPiece, size - at)));
        return out.Flush() && o.Flush();
    });
}

void BM_Ours_GetWhole(benchmark::State& state) {
    Ours& o = TheOurs();
    const size_t size = size_t(state.range(0));
    HBPosition below(o.Pos(), SizeNode(int64_t(size)));
    std::string out;
    Timed(state, "Get", [&](int64_t) {
        out.clear();
        StringProxy<char> proxy(out);
        return below.Get(Ours::Key(0), proxy) == HBPosition::kValue && out.size() == size &&
               std::memcmp(out.data(), S().value100.data(), 64) == 0;
    });
}

void BM_Ours_StreamRead(benchmark::State& state) {
    Ours& o = TheOurs();
    const size_t size = size_t(state.range(0));
    HBPosition below(o.Pos(), SizeNode(int64_t(size)));
    std::unique_ptr<char[]> piece(new char[kPiece]);
    Timed(state, "Stream read", [&](int64_t) {
        HBCharIStream in(below, Ours::Key(0));
        size_t got = 0;
        while (in.read(piece.get(), kPiece) || in.gcount() > 0) got += size_t(in.gcount());
        return got == size && in.GetError() == 0;
    });
}

// ---- SQLite ----

#ifdef QX_HAVE_SQLITE
class Lite {
public:
    ~Lite() { Close(); }
    bool Open() {
        if (mDb) return true;
        if (sqlite3_open(S().Path("lite.db").c_str(), &mDb) != SQLITE_OK) return false;
        return Exec("PRAGMA page_size=4096") && Exec("PRAGMA cache_size=-4096") && Exec("PRAGMA journal_mode=PERSIST") &&
               Exec("PRAGMA synchronous=FULL") && Exec("CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, value BLOB)");
    }
    void Close() {
        if (mDb) sqlite3_close(mDb);
        mDb = nullptr;
    }
    bool Exec(const char* sql) { return sqlite3_exec(mDb, sql, nullptr, nullptr, nullptr) == SQLITE_OK || Report(sql); }
    bool Report(const char* what) {
        std::fprintf(stderr, "hbam_stream_bench: SQLite %s: %s\n", what, sqlite3_errmsg(mDb));
        return false;
    }
    // A new row of size bytes, written piece by piece through the blob handle.
    bool Write(int64_t id, size_t size, size_t piece) {
        if (!Exec("BEGIN")) return false;
        sqlite3_stmt* insert = nullptr;
        bool ok = sqlite3_prepare_v2(mDb, "INSERT INTO t(id, value) VALUES(?, zeroblob(?))", -1, &insert, nullptr) ==
                  SQLITE_OK;
        if (ok) {
            sqlite3_bind_int64(insert, 1, id);
            sqlite3_bind_int64(insert, 2, int64_t(size));
            ok = sqlite3_step(insert) == SQLITE_DONE;
        }
        sqlite3_finalize(insert);
        sqlite3_blob* blob = nullptr;
        ok = ok && sqlite3_blob_open(mDb, "main", "t", "value", id, 1, &blob) == SQLITE_OK;
        for (size_t at = 0; ok && at < size; at += piece)
            ok = sqlite3_blob_write(blob, S().value100.data() + at, int(std::min(piece, size - at)), int(at)) == SQLITE_OK;
        if (!ok) Report("write");
        if (blob) sqlite3_blob_close(blob);
        if (!ok) {
            Exec("ROLLBACK");
            return false;
        }
        return Exec("COMMIT");
    }
    bool Read(int64_t id, size_t size, size_t piece, char* into) {
        sqlite3_blob* blob = nullptr;
        bool ok = sqlite3_blob_open(mDb, "main", "t", "value", id, 0, &blob) == SQLITE_OK &&
                  size_t(sqlite3_blob_bytes(blob)) == size;
        for (size_t at = 0; ok && at < size; at += piece) {
            const size_t n = std::min(piece, size - at);
            ok = sqlite3_blob_read(blob, into + (piece == size ? at : 0), int(n), int(at)) == SQLITE_OK;
        }
        if (!ok) Report("read");
        if (blob) sqlite3_blob_close(blob);
        return ok;
    }

private:
    sqlite3* mDb = nullptr;
};

Lite& TheLite() {
    S();
    static Lite lite;
    return lite;
}

// The row of value n of a size: each size's rows in a range of their own.
int64_t RowId(int64_t size, int64_t n) { return ((size >> 20) << 40) + n + 1; }

void BM_SQLite_WriteWhole(benchmark::State& state) {
    Lite& l = TheLite();
    if (!l.Open()) return state.SkipWithError("open failed");
    const size_t size = size_t(state.range(0));
    Timed(state, "SQLite Put", [&](int64_t n) { return l.Write(RowId(int64_t(size), kWholeWrites + n), size, size); });
}

void BM_SQLite_BlobWrite(benchmark::State& state) {
    Lite& l = TheLite();
    if (!l.Open()) return state.SkipWithError("open failed");
    const size_t size = size_t(state.range(0));
    Timed(state, "SQLite Stream write", [&](int64_t n) { return l.Write(RowId(int64_t(size), n), size, kPiece); });
}

void BM_SQLite_ReadWhole(benchmark::State& state) {
    Lite& l = TheLite();
    const size_t size = size_t(state.range(0));
    std::string out;
    Timed(state, "SQLite Get", [&](int64_t) {
        out.clear();
        out.resize(size);
        return l.Read(RowId(int64_t(size), 0), size, size, out.data()) &&
               std::memcmp(out.data(), S().value100.data(), 64) == 0;
    });
}

void BM_SQLite_BlobRead(benchmark::State& state) {
    Lite& l = TheLite();
    const size_t size = size_t(state.range(0));
    std::unique_ptr<char[]> piece(new char[kPiece]);
    Timed(state, "SQLite Stream read", [&](int64_t) { return l.Read(RowId(int64_t(size), 0), size, kPiece, piece.get()); });
}
#endif

void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1 << 20)->Iterations(20);
}
void Big(benchmark::internal::Benchmark* b) { b->Arg(100 << 20)->Iterations(1); }

#define QX_STREAM(f)                                                                          \
    BENCHMARK(f)->Apply(Sizes)->Unit(benchmark::kMillisecond)->UseRealTime();                 \
    BENCHMARK(f)->Apply(Big)->Unit(benchmark::kMillisecond)->UseRealTime()

// Writes before reads: the reads take the value each size's first stream write left.
QX_STREAM(BM_Ours_StreamWrite);
QX_STREAM(BM_Ours_PutWhole);
QX_STREAM(BM_Ours_GetWhole);
QX_STREAM(BM_Ours_StreamRead);
#ifdef QX_HAVE_SQLITE
QX_STREAM(BM_SQLite_BlobWrite);
QX_STREAM(BM_SQLite_WriteWhole);
QX_STREAM(BM_SQLite_ReadWhole);
QX_STREAM(BM_SQLite_BlobRead);
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    TheOurs().Shutdown();
#ifdef QX_HAVE_SQLITE
    TheLite().Close();
    std::printf("\nours / SQLite (time per value; below 1 is faster):\n");
    for (const auto& [name, ours] : Times()) {
        if (name.rfind("SQLite ", 0) == 0) continue;
        const auto lite = Times().find("SQLite " + name);
        if (lite != Times().end() && Median(lite->second) > 0)
            std::printf("  %-22s %6.2f  (medians of %zu and %zu)\n", name.c_str(), Median(ours) / Median(lite->second),
                        ours.size(), lite->second.size());
    }
#else
    std::printf("SQLite was not found at build time (libsqlite3-dev): no ratios\n");
#endif
    benchmark::Shutdown();
    return Failed() ? 1 : 0;
}
