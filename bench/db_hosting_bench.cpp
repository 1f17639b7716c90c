// Serving guests on loopback, beside a plain broker call of the same sizes, in the same
// program:
// - Login: a guest's login again to a hosted file it has open (the account's salted
//   password hash checked on the host, the guest's record replaced, the guest's cached
//   schema dropped), through this process's network stack bound over TLS to a host
//   process (qxdbhost) that shares the files.
// - FileList: the list of the 200 files the host shares, as a guest asks for it before
//   opening one.
// - OpenLogin: a hosted file (another of the 200) opened in a second session with alice's
//   login, then closed: the remote open, the login checked on the host, the guest's cache
//   of the file made and its security catalogs brought over and checked; the close logs
//   out and closes the remote file (its exchanges are not timed).
// - Echo_Login, Echo_FileList, Echo_OpenLogin: one two-way call with the request and reply
//   bytes the login, the list and the open took on the connection, through a plain broker
//   interface of the same shape to remote_echo_server (no layers of ours).
// - SQLite_Open: SQLite opening a database file of one table on disk, reading its schema
//   (every row of sqlite_master) and the account row, and closing it: the open's peer is
//   this plus Echo_OpenLogin.
// Calls are timed one by one and compared by their medians. The summary gives each ratio
// and the exchanges (round trips and one-way messages) each call took. Files and
// certificates go to a fresh folder under QX_BENCH_DIR (default: the system's temporary
// folder).

#include <benchmark/benchmark.h>

#if QX_HAVE_SQLITE
#include <sqlite3.h>
#endif

#include "hosted_guest_bench.h"
#include "per_call.h"

using namespace Quarn;
using namespace Quarn::HostedBench;

namespace {

constexpr int kFiles = 200;

struct Bench : GuestBench {
    Sizes loginSizes, listSizes, openSizes;
    UniversalPath second;                  // the file the open benchmark opens
    std::unique_ptr<DBSession> opener;     // the session that opens it
    std::string sqlitePath;

    bool SetUp() {
        if (!GuestBench::SetUp("db_hosting_bench", kFiles)) return false;
        std::vector<UniversalPath> list;
        if (RCGetFileList::GetRemoteFileList(address, U("qxapp"), nullptr, &list, nullptr, nullptr) != 0 ||
            list.size() < 2)
            return Fail("the host lists too few files");
        second = list[1];
        opener = std::make_unique<DBSession>(Login("alice", "pw"));
        RefCountedObjPtr<DBFileUser> opened;
        // The first open of the file sets up what every later one finds ready.
        if (!Open(opened) || !Close(opened)) return Fail("cannot open the second hosted file");
        if (!Measure(loginSizes, [this] { return Relogin(); }) || !Measure(listSizes, [this] { return FileList(); }))
            return false;
        if (!Measure(openSizes, [&] { return Open(opened); }) || !Close(opened)) return false;
        if (!Echo(loginSizes) || !Echo(listSizes) || !Echo(openSizes)) return Fail("an echo call failed");
        return MakeSQLite();
    }
    void TearDown() {
        opener.reset();
        GuestBench::TearDown();
    }
    bool Relogin() { return user->Relogin(Login("alice", "pw"), false, 1, false) == 0; }
    bool FileList() {
        std::vector<UniversalPath> list;
        return RCGetFileList::GetRemoteFileList(address, U("qxapp"), nullptr, &list, nullptr, nullptr) == 0 &&
               list.size() == size_t(kFiles);
    }
    bool Open(RefCountedObjPtr<DBFileUser>& opened) {
        return opener->OpenFileUser(opened, second, nullptr, Login("alice", "pw"), 0) == 0 && opened;
    }
    bool Close(RefCountedObjPtr<DBFileUser>& opened) {
        const bool closed = opener->CloseFileUser(opened) == 0;
        opened = nullptr;
        return closed;
    }

    bool MakeSQLite() {
#if QX_HAVE_SQLITE
        sqlitePath = (fs::path(folder) / "peer.sqlite").string();
        sqlite3* db = nullptr;
        if (sqlite3_open(sqlitePath.c_str(), &db) != SQLITE_OK) return Fail("cannot make the SQLite file");
        const bool made = sqlite3_exec(db,
                                       "CREATE TABLE accounts(name TEXT PRIMARY KEY, salt BLOB, hash BLOB, privileges "
                                       "INTEGER); INSERT INTO accounts VALUES('alice', x'00112233', x'44556677', 1);",
                                       nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        if (!made) return Fail("cannot fill the SQLite file");
#endif
        return true;
    }
    bool SQLiteOpen() {
#if QX_HAVE_SQLITE
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(sqlitePath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return false;
        }
        int schemaRows = 0, accounts = 0;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT * FROM sqlite_master", -1, &statement, nullptr) == SQLITE_OK)
            while (sqlite3_step(statement) == SQLITE_ROW) ++schemaRows;
        sqlite3_finalize(statement);
        statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT hash FROM accounts WHERE name = 'alice'", -1, &statement, nullptr) ==
            SQLITE_OK)
            while (sqlite3_step(statement) == SQLITE_ROW) ++accounts;
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return schemaRows > 0 && accounts == 1;
#else
        return true;
#endif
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

// The open alone is timed: the close after it is not.
void BM_OpenLogin(benchmark::State& state) {
    std::vector<double> times;
    for (auto _ : state) {
        RefCountedObjPtr<DBFileUser> opened;
        const auto start = std::chrono::steady_clock::now();
        const bool open = B().Open(opened);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        const bool closed = open && B().Close(opened);
        state.ResumeTiming();
        if (!closed) {
            state.SkipWithError("cannot open or close the hosted file");
            return;
        }
    }
    B().medians["open"] = BenchCalls::Median(times);
    state.counters["median_us"] = B().medians["open"] * 1e6;
}
void BM_Echo_OpenLogin(benchmark::State& state) {
    PerCall(state, "echo open", [] { return B().Echo(B().openSizes); });
    state.counters["request"] = B().openSizes.request;
    state.counters["reply"] = B().openSizes.reply;
    state.counters["exchanges"] = B().openSizes.exchanges;
}
void BM_SQLite_Open(benchmark::State& state) { PerCall(state, "sqlite open", [] { return B().SQLiteOpen(); }); }

BENCHMARK(BM_Login)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Echo_Login)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FileList)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Echo_FileList)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OpenLogin)->Iterations(100)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Echo_OpenLogin)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();
#if QX_HAVE_SQLITE
BENCHMARK(BM_SQLite_Open)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
    return HostedBench::Main(argc, argv, B(), "db_hosting_bench", [] {
        auto& m = B().medians;
        auto ratio = [&](const char* a, const char* b) { return m[b] > 0 ? m[a] / m[b] : 0; };
        std::printf("\nmedian microseconds per call, beside an echo of the same bytes:\n");
        std::printf("  login    %9.1f  echo %7.1f  ratio %6.1f  (%u B out, %u B back, %u exchanges)\n",
                    m["login"] * 1e6, m["echo login"] * 1e6, ratio("login", "echo login"), B().loginSizes.request,
                    B().loginSizes.reply, B().loginSizes.exchanges);
        std::printf("  list %d %9.1f  echo %7.1f  ratio %6.1f  (%u B out, %u B back, %u exchanges)\n", kFiles,
                    m["list"] * 1e6, m["echo list"] * 1e6, ratio("list", "echo list"), B().listSizes.request,
                    B().listSizes.reply, B().listSizes.exchanges);
        std::printf("  open     %9.1f  echo %7.1f  ratio %6.1f  (%u B out, %u B back, %u exchanges)\n",
                    m["open"] * 1e6, m["echo open"] * 1e6, ratio("open", "echo open"), B().openSizes.request,
                    B().openSizes.reply, B().openSizes.exchanges);
#if QX_HAVE_SQLITE
        m["sqlite+echo"] = m["sqlite open"] + m["echo open"];
        std::printf("  open     %9.1f  SQLite open %7.1f + echo = %7.1f  ratio %6.1f\n", m["open"] * 1e6,
                    m["sqlite open"] * 1e6, m["sqlite+echo"] * 1e6, ratio("open", "sqlite+echo"));
#endif
    });
}
