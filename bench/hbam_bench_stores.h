#pragma once
// The records and the two stores that the storage benchmarks build side by side: N serial
// keys (the engine's serial form; SQLite stores the same key bytes) with 40-byte values, in
// the engine through positions and in SQLite, with the settings hbam_bench describes. N is
// the program's default unless QX_BENCH_N says otherwise; files go to a fresh folder under
// QX_BENCH_DIR (default: the system's temporary folder), removed at exit.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Text/unistring.h"

#ifdef QX_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace Quarn::bench {

// What a program builds by default: its record count, and its name for the folder and
// the messages.
struct WorkloadShape {
    size_t n;
    const char* program;
};
// Defined by each benchmark program.
WorkloadShape ProgramShape();

inline constexpr unsigned kValueSize = 40;
inline constexpr unsigned long kCacheKiB = 4096;

// ---- the shared workload ----

struct Workload {
    size_t n;
    std::vector<HBKey<16>> keys;                // keys[i]: the serial key of i + 1
    std::vector<std::vector<unsigned char>> values;
    std::vector<uint32_t> randomOrder;          // a permutation of 0..n-1: random inserts
    std::vector<uint32_t> readOrder;            // n indexes drawn at random: random reads
    std::vector<uint32_t> deleteOrder;          // every second key, in a random order
    std::string folder;

    explicit Workload(const WorkloadShape& shape) : n(shape.n) {
        if (const char* env = std::getenv("QX_BENCH_N"); env && std::atol(env) > 0) n = size_t(std::atol(env));
        keys.resize(n);
        values.resize(n);
        for (size_t i = 0; i < n; ++i) {
            keys[i].SetSerialKeyValue(i + 1);
            values[i].resize(kValueSize);
            uint32_t state = uint32_t(i) * 2654435761u + 17;
            for (auto& b : values[i]) {
                state = state * 1103515245u + 12345u;
                b = static_cast<unsigned char>(state >> 16);
            }
        }
        std::mt19937 rng(24);
        randomOrder.resize(n);
        for (size_t i = 0; i < n; ++i) randomOrder[i] = uint32_t(i);
        std::shuffle(randomOrder.begin(), randomOrder.end(), rng);
        readOrder.resize(n);
        std::uniform_int_distribution<uint32_t> pick(0, uint32_t(n - 1));
        for (auto& r : readOrder) r = pick(rng);
        for (size_t i = 0; i < n; i += 2) deleteOrder.push_back(uint32_t(i));
        std::shuffle(deleteOrder.begin(), deleteOrder.end(), rng);

        const char* base = std::getenv("QX_BENCH_DIR");
        std::string name = "qx";
        for (const char* c = shape.program; *c; ++c)
            if (*c != '_') name += *c;
        std::string pattern =
            (base ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) / (name + "XXXXXX");
        if (::mkdtemp(pattern.data())) folder = pattern;
        std::fprintf(stderr, "%s: N = %zu, files in %s\n", shape.program, n, folder.c_str());
    }
    ~Workload() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }

    // The key's bytes without its count byte (sub-key length, then the serial form): what
    // the peers store, so that all three compare the same bytes.
    const unsigned char* KeyBytes(size_t i) const { return keys[i].Bytes() + 1; }
    unsigned KeyLength(size_t i) const { return keys[i].Length(); }
    std::string Path(const char* name) const { return folder + "/" + name; }
};

inline Workload& W() {
    static Workload workload(ProgramShape());
    return workload;
}

inline int64_t FileSize(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : int64_t(size);
}


// What a store holds between workloads, so that each workload finds what it needs and
// rebuilds it (untimed) when an earlier one did not leave it.
enum class Content { kNone, kFull, kHalf };

// ---- the engine ----

class Ours {
public:
    // Before the program's statics go: the engine's shutdown still converts file names.
    void Shutdown() {
        Close();
        if (HBEngine::sEngine) HBEngine::Shutdown();
    }
    bool Create() {
        Close();
        if (!HBEngine::sEngine) {
            // QX_BENCH_CACHE_KIB: another cache size for the engine alone (its frames
            // cost 6 KiB each, so 6,144 KiB holds as many pages as SQLite's 4,096 KiB).
            const char* env = std::getenv("QX_BENCH_CACHE_KIB");
            HBEngine::Startup(env && std::atol(env) > 0 ? static_cast<unsigned long>(std::atol(env)) : kCacheKiB);
            HPageLayer::Install();
        }
        std::error_code ignored;
        std::filesystem::remove(W().Path("ours.qx7"), ignored);
        UniversalPath path;
        unistring posix;
        posix.ConvertFromStdString(W().Path("ours.qx7"), 1);
        path.SetCommandLineFormat(posix);
        mFile = std::make_unique<HBFile>(path);
        if (!mFile->CreateOpen(nullptr)) return false;
        mPos = std::make_unique<HBPosition>(mFile.get(), HBKey<4>('T'));
        content = Content::kNone;
        return mPos->mLocalId > 1;
    }
    void Close() {
        mPos.reset();
        if (mFile && mFile->IsOpen()) mFile->Close();
        mFile.reset();
    }
    bool Put(size_t i) {
        auto& w = W();
        return mPos->Put(w.keys[i], w.values[i].data(), kValueSize);
    }
    bool Get(size_t i) {
        uint32_t size = 0;
        unsigned char buffer[64];
        return mPos->Get(W().keys[i], buffer, size, sizeof buffer) == HBPosition::kValue && size == kValueSize &&
               buffer[0] == W().values[i][0];
    }
    bool Delete(size_t i) { return mPos->Delete(W().keys[i]); }
    HBPosition& Position() { return *mPos; }
    bool Flush() { return mFile->Flush(); }
    // Writes the file's pages and empties its frames: the next reads come from the file.
    bool DropCache() { return HBEngine::sEngine->FlushFile(mFile.get(), kFlushRemove); }
    size_t Scan() {
        size_t count = 0;
        HBKey<16> key;
        unsigned char buffer[64];
        uint32_t size = 0;
        mPos->GetBegin();
        while (mPos->GetNext(key, buffer, size, sizeof buffer) == HBPosition::kValue) ++count;
        return count;
    }
    Error Compact() { return mFile->Cluster(); }
    int64_t Size() const { return FileSize(W().Path("ours.qx7")); }

    Content content = Content::kNone;

private:
    std::unique_ptr<HBFile> mFile;
    std::unique_ptr<HBPosition> mPos;
};

inline Ours& TheOurs() {
    W();  // made first, so that its folder outlives the store
    static Ours ours;
    return ours;
}

// ---- SQLite ----

#ifdef QX_HAVE_SQLITE
class Lite {
public:
    ~Lite() { Close(); }
    bool Create() {
        Close();
        std::error_code ignored;
        std::filesystem::remove(W().Path("lite.db"), ignored);
        if (!Open()) return false;
        content = Content::kNone;
        return Exec("CREATE TABLE t(key BLOB PRIMARY KEY, value BLOB) WITHOUT ROWID") && Prepare();
    }
    bool Open() {
        if (sqlite3_open(W().Path("lite.db").c_str(), &mDb) != SQLITE_OK) return false;
        return Exec("PRAGMA page_size=4096") && Exec("PRAGMA cache_size=-4096") && Exec("PRAGMA journal_mode=OFF") &&
               Exec("PRAGMA synchronous=OFF");
    }
    bool Reopen() {
        Close();
        return Open() && Prepare();
    }
    void Close() {
        for (sqlite3_stmt** s : {&mPut, &mGet, &mDelete, &mScan}) {
            sqlite3_finalize(*s);
            *s = nullptr;
        }
        if (mDb) sqlite3_close(mDb);
        mDb = nullptr;
    }
    bool Exec(const char* sql) { return sqlite3_exec(mDb, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    bool Begin() { return Exec("BEGIN"); }
    bool Commit() { return Exec("COMMIT"); }
    bool Put(size_t i) {
        auto& w = W();
        sqlite3_bind_blob(mPut, 1, w.KeyBytes(i), int(w.KeyLength(i)), SQLITE_STATIC);
        sqlite3_bind_blob(mPut, 2, w.values[i].data(), kValueSize, SQLITE_STATIC);
        const bool ok = sqlite3_step(mPut) == SQLITE_DONE;
        sqlite3_reset(mPut);
        return ok;
    }
    bool Get(size_t i) {
        auto& w = W();
        sqlite3_bind_blob(mGet, 1, w.KeyBytes(i), int(w.KeyLength(i)), SQLITE_STATIC);
        bool ok = sqlite3_step(mGet) == SQLITE_ROW && sqlite3_column_bytes(mGet, 0) == int(kValueSize);
        if (ok) ok = static_cast<const unsigned char*>(sqlite3_column_blob(mGet, 0))[0] == w.values[i][0];
        sqlite3_reset(mGet);
        return ok;
    }
    bool Delete(size_t i) {
        auto& w = W();
        sqlite3_bind_blob(mDelete, 1, w.KeyBytes(i), int(w.KeyLength(i)), SQLITE_STATIC);
        const bool ok = sqlite3_step(mDelete) == SQLITE_DONE;
        sqlite3_reset(mDelete);
        return ok;
    }
    size_t Scan() {
        size_t count = 0;
        while (sqlite3_step(mScan) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_blob(mScan, 0));
            benchmark::DoNotOptimize(sqlite3_column_blob(mScan, 1));
            ++count;
        }
        sqlite3_reset(mScan);
        return count;
    }
    // synchronous=OFF leaves the sync to the caller: one per writing workload.
    void Sync() {
        const int fd = ::open(W().Path("lite.db").c_str(), O_RDONLY);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
    int64_t Size() const { return FileSize(W().Path("lite.db")); }

    Content content = Content::kNone;

private:
    bool Prepare() {
        return sqlite3_prepare_v2(mDb, "INSERT INTO t(key, value) VALUES(?, ?)", -1, &mPut, nullptr) == SQLITE_OK &&
               sqlite3_prepare_v2(mDb, "SELECT value FROM t WHERE key = ?", -1, &mGet, nullptr) == SQLITE_OK &&
               sqlite3_prepare_v2(mDb, "DELETE FROM t WHERE key = ?", -1, &mDelete, nullptr) == SQLITE_OK &&
               sqlite3_prepare_v2(mDb, "SELECT key, value FROM t ORDER BY key", -1, &mScan, nullptr) == SQLITE_OK;
    }

    sqlite3* mDb = nullptr;
    sqlite3_stmt* mPut = nullptr;
    sqlite3_stmt* mGet = nullptr;
    sqlite3_stmt* mDelete = nullptr;
    sqlite3_stmt* mScan = nullptr;
};

inline Lite& TheLite() {
    W();
    static Lite lite;
    return lite;
}
#endif

enum class Order { kSerial, kRandom };

inline const std::vector<uint32_t>* OrderOf(Order order) { return order == Order::kSerial ? nullptr : &W().randomOrder; }

template <class F>
bool ForEach(const std::vector<uint32_t>* order, F&& f) {
    const size_t n = order ? order->size() : W().n;
    for (size_t k = 0; k < n; ++k)
        if (!f(order ? (*order)[k] : k)) return false;
    return true;
}

// -- ours --

inline bool OursInsert(Order order) {
    auto& s = TheOurs();
    if (!s.Create()) return false;
    if (!ForEach(OrderOf(order), [&](size_t i) { return s.Put(i); })) return false;
    if (!s.Flush()) return false;
    s.content = Content::kFull;
    return true;
}

#ifdef QX_HAVE_SQLITE
inline bool LiteInsert(Order order) {
    auto& s = TheLite();
    if (!s.Create() || !s.Begin()) return false;
    if (!ForEach(OrderOf(order), [&](size_t i) { return s.Put(i); })) return false;
    if (!s.Commit()) return false;
    s.Sync();
    s.content = Content::kFull;
    return true;
}
#endif

}  // namespace Quarn::bench
