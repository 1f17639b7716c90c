// A guest's SELECT through a real database host (qxdbhost on loopback TLS, code 303 and
// its batch tree) beside the same SELECT run in this process through unixODBC and the same
// driver, against a throwaway MariaDB server (tools/sqlpeers):
// - Rows100000: 100,000 rows of 6 columns (integer, decimal, double, text, date,
//   timestamp), every value read as text.
// - OneRow: one row of the same table by its key.
// Each call is timed and the medians compared; the summary gives hosted ÷ in-process.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "DBEngine/ODBC/QXODBC.h"
#include "DBEngine/ODBC/UnixODBC/UnixODBCConnection.h"
#include "hosted_guest_bench.h"
#include "per_call.h"

using namespace Quarn;
using namespace Quarn::HostedBench;

namespace {

// Both statements name the same six columns, so the two cases differ in the number of rows and in
// how the server finds them. The order by the primary key fixes the sequence in which the rows
// arrive.
const char* const kAll = "SELECT id, amount, ratio, name, born, seen FROM t ORDER BY id";
// The key lies inside 1..100000, so exactly one row matches: amount 5302.5, ratio 606, name 'name
// 4242'.
const char* const kOne = "SELECT id, amount, ratio, name, born, seen FROM t WHERE id = 4242";

struct Bench : GuestBench {
    std::string peers, port;
    QXODBC::ODBCConnection hosted;
    QXODBC::UnixODBCConnection here;

    // The order matters: the server must run before its port is known, the port goes into the ini
    // files, the ini path goes to GuestBench::SetUp, and the hosted connection needs the session
    // in user that this call leaves behind.
    bool SetUp() {
        peers = (fs::temp_directory_path() / "odbc_batch_peersXXXXXX").string();
        // mkdtemp replaces the six X in place, so from here on peers holds the real folder name.
        if (!::mkdtemp(peers.data())) return Fail("no folder for the SQL server");
        const std::string tool = std::string(QX_SOURCE_DIR_DEFAULT) + "/tools/sqlpeers";
        if (std::system(("'" + tool + "' start '" + peers + "' >&2").c_str()) != 0) return Fail("no SQL server");
        std::ifstream env(peers + "/peers.env");
        // The prefix is 16 characters long, so substr(16) leaves the value: "QX_MARIADB_PORT=3307"
        // gives "3307".
        for (std::string line; std::getline(env, line);)
            if (line.rfind("QX_MARIADB_PORT=", 0) == 0) port = line.substr(16);
        const std::string client = "/usr/bin/mariadb --no-defaults -h 127.0.0.1 -P " + port + " -u root -e \"";
        // The rows come from MariaDB's sequence table, so their values are known in advance. For
        // seq 7: amount 8.75, ratio 1, name 'name 7', born 2000-01-08, seen 2020-01-01
        // 00:00:07.123456.
        if (std::system((client + "CREATE DATABASE bench; CREATE USER 'bench'@'127.0.0.1' IDENTIFIED BY 'pw'; "
                                  "GRANT ALL ON bench.* TO 'bench'@'127.0.0.1'; USE bench; "
                                  "CREATE TABLE t (id INT PRIMARY KEY, amount DECIMAL(20,6), ratio DOUBLE, "
                                  "name VARCHAR(40), born DATE, seen DATETIME(6)) CHARACTER SET utf8mb4; "
                                  "INSERT INTO t SELECT seq, seq * 1.25, seq / 7, CONCAT('name ', seq), "
                                  "DATE '2000-01-01' + INTERVAL (seq % 9000) DAY, "
                                  "TIMESTAMP '2020-01-01 00:00:00.123456' + INTERVAL seq SECOND "
                                  "FROM seq_1_to_100000\"")
                                     .c_str()) != 0)
            return Fail("cannot fill the SQL table");
        const std::string ini = peers + "/odbc";
        fs::create_directories(ini);
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete on disk before GuestBench::SetUp gets its path.
        std::ofstream(ini + "/odbcinst.ini") << "[MariaDB]\nDriver=" << QX_MARIADB_ODBC_DRIVER << "\n";
        std::ofstream(ini + "/odbc.ini") << "[maria]\nDriver=MariaDB\nSERVER=127.0.0.1\nPORT=" << port
                                         << "\nDATABASE=bench\n";
        if (!GuestBench::SetUp("odbc_batch_bench", 1, nullptr, {"--odbc-ini", ini + "/odbc.ini"})) return false;
        QXODBC::Authentication login;
        login.mAccount = U("bench");
        login.mPassword = U("pw");
        if (hosted.Connect(user.Get(), U("maria"), login, false, true) != 0) return Fail("no connection through the host");
        // The string names the driver library and the server directly, so this connection needs no
        // entry from the ini files written above.
        const std::string source = "DRIVER=" + std::string(QX_MARIADB_ODBC_DRIVER) +
                                   ";SERVER=127.0.0.1;PORT=" + port + ";DATABASE=bench";
        if (here.Connect(nullptr, U(source), login, false, true) != 0) return Fail("no connection in process");
        return true;
    }
    // The hosted connection was opened with the guest's session, so it closes before
    // GuestBench::TearDown. The SQL server goes last, when both connections to it have ended.
    void TearDown() {
        hosted.Disconnect(true, false);
        here.Disconnect(true, false);
        GuestBench::TearDown();
        if (!peers.empty())
            (void)!std::system(("'" + std::string(QX_SOURCE_DIR_DEFAULT) + "/tools/sqlpeers' stop '" + peers +
                                "'; rm -rf '" + peers + "'")
                                   .c_str());
    }
    // Runs the statement and reads every value of every row; false when it failed or
    // gave another number of rows.
    static bool Read(QXODBC::ODBCConnection& connection, const char* sql, size_t rows) {
        auto query = connection.NewQuery(false);
        if (query->ExecuteDirect(U(sql), -1) != 0) return false;
        size_t seen = 0;
        unistring value;
        while (query->NextRow()) {
            for (int16_t column = 0; column < query->GetColumnCount(); ++column) {
                query->GetColumnData(column, value);
                // Without this the compiler could treat the value as unused and drop work that the
                // bench means to time.
                benchmark::DoNotOptimize(value.data());
            }
            ++seen;
        }
        // The count turns a result that ends early into a failed call, so a short read cannot pass
        // as a fast one.
        return seen == rows;
    }
};

Bench& B() {
    static Bench bench;
    return bench;
}

template <class Body>
void PerCall(benchmark::State& state, const char* name, Body&& body) {
    // The name is the key under which main's summary looks the median up, so the strings in both
    // places must match.
    B().medians[name] = BenchCalls::MedianPerCall(state, body);
}

void BM_Hosted_Rows100000(benchmark::State& state) {
    PerCall(state, "hosted all", [] { return Bench::Read(B().hosted, kAll, 100000); });
}
void BM_InProcess_Rows100000(benchmark::State& state) {
    PerCall(state, "here all", [] { return Bench::Read(B().here, kAll, 100000); });
}
void BM_Hosted_OneRow(benchmark::State& state) {
    PerCall(state, "hosted one", [] { return Bench::Read(B().hosted, kOne, 1); });
}
void BM_InProcess_OneRow(benchmark::State& state) {
    PerCall(state, "here one", [] { return Bench::Read(B().here, kOne, 1); });
}

// Real time is needed because much of the work happens in the host and the SQL server, whose CPU
// time this process does not see.
BENCHMARK(BM_Hosted_Rows100000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InProcess_Rows100000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Hosted_OneRow)->Iterations(500)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_InProcess_OneRow)->Iterations(500)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return HostedBench::Main(argc, argv, B(), "odbc_batch_bench", [] {
        auto& m = B().medians;
        // Medians are in seconds, hence the factors 1e3 and 1e6 below. A median that is not above
        // 0 as divisor gives ratio 0 instead of a division by zero.
        auto ratio = [&](const char* a, const char* b) { return m[b] > 0 ? m[a] / m[b] : 0; };
        std::printf("\nmedian per statement, through the host beside in process:\n");
        std::printf("  100000 rows  %9.1f ms  in process %9.1f ms  ratio %5.2f\n", m["hosted all"] * 1e3,
                    m["here all"] * 1e3, ratio("hosted all", "here all"));
        std::printf("  one row      %9.1f us  in process %9.1f us  ratio %5.2f\n", m["hosted one"] * 1e6,
                    m["here one"] * 1e6, ratio("hosted one", "here one"));
    });
}
