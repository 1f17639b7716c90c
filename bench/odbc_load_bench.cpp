// The rows of an external table through a real database host (qxdbhost on loopback TLS)
// beside the same SELECT run in this process through unixODBC and the same driver, on a
// throwaway MariaDB server (tools/sqlpeers), 100,000 rows of 6 columns:
// - MasterAndRows: the master record list built afresh (a row count, ids reserved) and
//   every row loaded (key pages of 1,000 bind the ids in key order, data queries read the
//   rows into the guest's temporary file), beside one SELECT of every row read as text.
// - MiddleRecord: one record in the middle of a fresh mapping (a walk of 50 key pages,
//   then its row), beside a one-row SELECT by its key.
// Each call is timed and the medians compared; the summary gives hosted ÷ in-process.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "DBEngine/ODBC/DBOdbcSource.h"
#include "DBEngine/ODBC/ODBCTableIdentity.h"
#include "DBEngine/ODBC/QXODBC.h"
#include "DBEngine/ODBC/SQLTableInfo.h"
#include "DBEngine/ODBC/UnixODBC/UnixODBCConnection.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Schema/DBTableCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/tests/TextTableMaker.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Runtime/Task.h"
#include "hosted_guest_bench.h"
#include "odbc_bench_file.h"
#include "per_call.h"

using namespace Quarn;
using namespace Quarn::HostedBench;

namespace {

const char* const kAll = "SELECT id, amount, ratio, name, born, seen FROM t ORDER BY id";
const char* const kOne = "SELECT id, amount, ratio, name, born, seen FROM t WHERE id = 50000";
constexpr long long kRows = 100000;

// The guest's session answers the source's login prompt with the bench's account.
class BenchSession : public DBSession {
public:
    using DBSession::DBSession;
    DBError Authenticate(const DBError&, unsigned long, const UniversalPath&, DBAuthenticationInfo& login,
                         unistring*&) override {
        login.SetToUserNamePassword(U("bench"), U("pw"));
        return 0;
    }
};

struct Bench : GuestBench {
    std::string peers, port;
    QXODBC::UnixODBCConnection here;
    HBSerialKey<5> reference{std::in_place, 0};
    DBOdbcSource* source = nullptr;

    // The file's reference to the data source "maria" and its table "t" as the table of
    // the text-table file.
    bool Prepare(const UniversalPath& made) { return MakeMariaTableFile(made, reference); }

    bool SetUp() {
        peers = (fs::temp_directory_path() / "odbc_load_peersXXXXXX").string();
        if (!::mkdtemp(peers.data())) return Fail("no folder for the SQL server");
        const std::string tool = std::string(QX_SOURCE_DIR_DEFAULT) + "/tools/sqlpeers";
        if (std::system(("'" + tool + "' start '" + peers + "' >&2").c_str()) != 0) return Fail("no SQL server");
        std::ifstream env(peers + "/peers.env");
        for (std::string line; std::getline(env, line);)
            if (line.rfind("QX_MARIADB_PORT=", 0) == 0) port = line.substr(16);
        const std::string client = "/usr/bin/mariadb --no-defaults -h 127.0.0.1 -P " + port + " -u root -e \"";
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
        std::ofstream(ini + "/odbcinst.ini") << "[MariaDB]\nDriver=" << QX_MARIADB_ODBC_DRIVER << "\n";
        std::ofstream(ini + "/odbc.ini") << "[maria]\nDriver=MariaDB\nSERVER=127.0.0.1\nPORT=" << port
                                         << "\nDATABASE=bench\n";
        makeSession = [] { return std::make_unique<BenchSession>(Login("alice", "pw")); };
        if (!GuestBench::SetUp("odbc_load_bench", 1, [this](const UniversalPath& made) { return Prepare(made); },
                               {"--odbc-ini", ini + "/odbc.ini"}))
            return false;
        source = dynamic_cast<DBOdbcSource*>(user->GetForeignDataSource(reference, true));
        if (!source || source->Connect() != 0) return Fail("the external source does not connect");
        DBTable table(*user, TextTableFile::Table());
        if (source->SyncTable(table, DBOdbcSource::kSyncCreateFields) != 0) return Fail("the table does not sync");
        QXODBC::Authentication login;
        login.mAccount = U("bench");
        login.mPassword = U("pw");
        const std::string dsn = "DRIVER=" + std::string(QX_MARIADB_ODBC_DRIVER) + ";SERVER=127.0.0.1;PORT=" + port +
                                ";DATABASE=bench";
        if (here.Connect(nullptr, U(dsn), login, false, true) != 0) return Fail("no connection in process");
        return true;
    }
    void TearDown() {
        if (source) (void)source->Disconnect();
        here.Disconnect(true, false);
        GuestBench::TearDown();
        if (!peers.empty())
            (void)!std::system(("'" + std::string(QX_SOURCE_DIR_DEFAULT) + "/tools/sqlpeers' stop '" + peers +
                                "'; rm -rf '" + peers + "'")
                                   .c_str());
    }
    // A fresh mapping and the master list built again on it, as after a reconnect.
    const DBAbstractRidList* Fresh() {
        QXODBC::SQLTableInfo* info = nullptr;
        if (source->GetSQLTableInfo(TextTableFile::Table(), info) != 0 || !info) return nullptr;
        info->ResetPKMapping();
        DBTableProxy* proxy = user->GetTableProxy(TextTableFile::Table());
        if (!proxy) return nullptr;
        (void)proxy->GetMasterRecList();
        Task task(0, 0, 0, 0, nullptr);
        proxy->ResetForeignDataSource(task, source, true);
        const DBAbstractRidList* master = proxy->GetMasterRecList();
        return master && master->GetCount() == kRows ? master : nullptr;
    }
    bool AllRows() {
        const DBAbstractRidList* master = Fresh();
        return master && source->LoadData(TextTableFile::Table(), *master) == 0;
    }
    bool MiddleRecord() {
        return Fresh() && source->LoadData(TextTableFile::Table(), HBSerialKey<9>(uint64_t(kRows / 2))) == 0;
    }
    static bool Read(QXODBC::ODBCConnection& connection, const char* sql, size_t rows) {
        auto query = connection.NewQuery(false);
        if (query->ExecuteDirect(U(sql), -1) != 0) return false;
        size_t seen = 0;
        unistring value;
        while (query->NextRow()) {
            for (int16_t column = 0; column < query->GetColumnCount(); ++column) {
                query->GetColumnData(column, value);
                benchmark::DoNotOptimize(value.data());
            }
            ++seen;
        }
        return seen == rows;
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

void BM_Hosted_MasterAndRows(benchmark::State& state) {
    PerCall(state, "hosted all", [] { return B().AllRows(); });
}
void BM_InProcess_Rows100000(benchmark::State& state) {
    PerCall(state, "here all", [] { return Bench::Read(B().here, kAll, kRows); });
}
void BM_Hosted_MiddleRecord(benchmark::State& state) {
    PerCall(state, "hosted one", [] { return B().MiddleRecord(); });
}
void BM_InProcess_OneRow(benchmark::State& state) {
    PerCall(state, "here one", [] { return Bench::Read(B().here, kOne, 1); });
}

BENCHMARK(BM_Hosted_MasterAndRows)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InProcess_Rows100000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Hosted_MiddleRecord)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InProcess_OneRow)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return HostedBench::Main(argc, argv, B(), "odbc_load_bench", [] {
        auto& m = B().medians;
        auto ratio = [&](const char* a, const char* b) { return m[b] > 0 ? m[a] / m[b] : 0; };
        std::printf("\nmedian per call, through the host beside in process:\n");
        std::printf("  master list and 100000 rows %9.1f ms  SELECT in process %9.1f ms  ratio %6.2f\n",
                    m["hosted all"] * 1e3, m["here all"] * 1e3, ratio("hosted all", "here all"));
        std::printf("  middle record               %9.1f ms  one-row SELECT    %9.3f ms  ratio %6.1f\n",
                    m["hosted one"] * 1e3, m["here one"] * 1e3, ratio("hosted one", "here one"));
    });
}
