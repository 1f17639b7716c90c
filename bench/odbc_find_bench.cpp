// Finds on an external table through a real database host (qxdbhost on loopback TLS) beside
// the SELECT each find sends, run in this process through unixODBC and the same driver, on a
// throwaway MariaDB server (tools/sqlpeers) with 100,000 rows: a number equal to one value
// (1 row), a month of dates (about 330 rows) and a text containing "5000" (about 20 rows).
// A portal beside one SQL join: the records related to record 1 two relationships away,
// through the 10,000 records of its group (grp, one value in ten) and then each of them to
// itself by id; the engine sends the middle records' ids in statements of at most 5,000
// characters, the peer one SELECT joining the table three times. The middle records are
// loaded once before the timing: the portal is drawn again, not read for the first time.
// Each call is timed and the medians compared; the summary gives hosted ÷ in-process, also
// for the finds and their SELECTs called by turns (a load that comes and goes then weighs
// on both alike), and for the SELECTs sent through the host's connection without a find.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/ODBC/DBOdbcSource.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Schema/DBRelationJoinPred.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/tests/GraphTestSupport.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Sets/DBDateTimeKey.h"
#include "DBEngine/Sets/DBRidList.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Text/TextBuffer.h"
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

// The statements the finds send, run in process.
const char* const kEqual = "SELECT id FROM t WHERE amount=62500";
const char* const kRange = "SELECT id FROM t WHERE born>={d '2000-02-01'} AND born<={d '2000-03-01'}";
const char* const kContains = "SELECT id FROM t WHERE name LIKE '%5000%'";
const char* const kJoin = "SELECT c.id FROM t f JOIN t p ON p.grp = f.grp JOIN t c ON c.id = p.id WHERE f.id = 1";
constexpr long long kPortalRows = 10000;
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
        peers = (fs::temp_directory_path() / "odbc_find_peersXXXXXX").string();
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
                                  "name VARCHAR(40), born DATE, seen DATETIME(6), grp INT, KEY (grp)) CHARACTER SET utf8mb4; "
                                  "INSERT INTO t SELECT seq, seq * 1.25, seq / 7, CONCAT('name ', seq), "
                                  "DATE '2000-01-01' + INTERVAL (seq % 9000) DAY, "
                                  "TIMESTAMP '2020-01-01 00:00:00.123456' + INTERVAL seq SECOND, seq % 10 "
                                  "FROM seq_1_to_100000\"")
                                     .c_str()) != 0)
            return Fail("cannot fill the SQL table");
        const std::string ini = peers + "/odbc";
        fs::create_directories(ini);
        std::ofstream(ini + "/odbcinst.ini") << "[MariaDB]\nDriver=" << QX_MARIADB_ODBC_DRIVER << "\n";
        std::ofstream(ini + "/odbc.ini") << "[maria]\nDriver=MariaDB\nSERVER=127.0.0.1\nPORT=" << port
                                         << "\nDATABASE=bench\n";
        makeSession = [] { return std::make_unique<BenchSession>(Login("alice", "pw")); };
        if (!GuestBench::SetUp("odbc_find_bench", 1, [this](const UniversalPath& made) { return Prepare(made); },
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
        rangeRows = Read(here, kRange);
        containsRows = Read(here, kContains);
        if (rangeRows <= 0 || containsRows <= 0 || !Master()) return Fail("no rows to find");
        if (Read(here, kJoin) != kPortalRows) return Fail("the join finds the wrong rows");
        if (!MakePortal()) return Fail("no relationships for the portal");
        if (!Portal()) return Fail("the portal relates the wrong records");
        return true;
    }
    // A new occurrence of the table.
    bool Occurrence(HBSerialKey<5>& key) {
        DBSchema schema(*user);
        DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
        if (occurrences.Open() != 0) return false;
        DBTableAlias occurrence(occurrences, KNull);
        if (occurrence.Create(nullptr) != 0) return false;
        occurrence.SetDefinition(reference, TextTableFile::Table());
        if (occurrence.Commit(true, nullptr) != 0) return false;
        key = occurrence.GetKey();
        return schema.Commit(nullptr) == 0;
    }
    // A relationship from left to right on the field named equal on both sides.
    bool Relate(const HBSerialKey<5>& left, const HBSerialKey<5>& right, const char* name) {
        HBSerialKey<5> relation{std::in_place, 0};
        if (SchemaTest::MakeRelationship(*user, left, right, relation) != 0) return false;
        DBSchema schema(*user);
        DBRelationCatalog& relations = schema.GetRelationCatalog();
        if (relations.Open() != 0) return false;
        DBRelation edited(relations, relation);
        if (edited.Open() != 0) return false;
        const HBSerialKey<5> field = FieldOf(name);
        const DBJoinPred predicate(DBJoinPred::kEqual, field, field);
        unsigned char bytes[DBJoinPred::kMaxStoredSize];
        HBKey<32> key{std::in_place, 0};
        key.Concat(KJoinPreds, HBSerialKey<9>(2));
        edited.SetMemberData(key, bytes, predicate.Write(bytes, false));
        return edited.Commit(true, nullptr) == 0 && schema.Commit(nullptr) == 0;
    }
    bool MakePortal() {
        return Occurrence(first) && Occurrence(middle) && Occurrence(last) && Relate(first, middle, "grp") &&
               Relate(middle, last, "id");
    }
    // The portal of record 1 (row id 1: ids follow the key order) on the last occurrence,
    // made again.
    bool Portal() {
        DBRelatedSet::Flush(*user);
        DBRecordSetPtr records;
        if (records.Reset(*user, first) != 0) return false;
        const DBRecordCursor source(records, HBSerialKey<9>(1));
        DBRelatedSetPtr set;
        if (set.Reset(source, last, nullptr, nullptr, 0) != 0 || !set) return false;
        const DBAbstractRidList* related = set->GetRowIdList();
        return related && related->GetCount() == kPortalRows;
    }
    HBSerialKey<5> first{std::in_place, 0}, middle{std::in_place, 0}, last{std::in_place, 0};
    void TearDown() {
        if (source) (void)source->Disconnect();
        here.Disconnect(true, false);
        GuestBench::TearDown();
        if (!peers.empty())
            (void)!std::system(("'" + std::string(QX_SOURCE_DIR_DEFAULT) + "/tools/sqlpeers' stop '" + peers +
                                "'; rm -rf '" + peers + "'")
                                   .c_str());
    }
    // The master list, built once: the finds run inside it.
    const DBAbstractRidList* Master() {
        DBTableProxy* proxy = user->GetTableProxy(TextTableFile::Table());
        const DBAbstractRidList* master = proxy ? proxy->GetMasterRecList() : nullptr;
        return master && master->GetCount() == kRows ? master : nullptr;
    }
    HBSerialKey<5> FieldOf(const char* name) {
        DBFieldCatalog catalog(*user, TextTableFile::Table(), true);
        HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
        HBSerialKey<5> field{std::in_place, 0};
        if (catalog.GetKeyByName(U(name), key, true)) field = key;
        return field;
    }
    static TextBuffer Buffer(const char* text) {
        TextBuffer out;
        const unistring units = U(text);
        (void)out.Append(units.data(), units.size());
        return out;
    }
    // A sub-row of one finder run as a find runs it: the source's SELECT, then what it
    // hands back tested here. rows: the records it must find.
    bool Run(std::unique_ptr<DBFinder> finder, long long rows) {
        const DBAbstractRidList* master = Master();
        if (!master) return false;
        DBFind find(*user, TextTableFile::Table());
        DBFindSubRow row(find, TextTableFile::Table());
        row.mFinders.push_back(finder.get());
        DBTempRidList found(*user);
        Task task(0, 0, 0, 0, nullptr);
        const bool ok = row.Find(found, *master, true, task, false) == 0 && found.GetCount() == rows;
        return ok;
    }
    bool Equal() {
        auto f = std::make_unique<DBFinder>(DBFieldSpec(TextTableFile::Table(), FieldOf("amount"), 1), DBFinder::kKeyMatch);
        f->mBeginKey = HBKey<4>{std::in_place, 3, 2, 0x40, 0x41};
        f->mExternalInfo = std::make_unique<DBExternalFindInfo>(DBExternalFindInfo::kExact);
        f->mExternalInfo->SetRangeStart(Buffer("62500"));
        return Run(std::move(f), 1);
    }
    bool Range() {
        auto f = std::make_unique<DBFinder>(DBFieldSpec(TextTableFile::Table(), FieldOf("born"), 1), DBFinder::kKeyRange);
        DateTime from, to;
        from.SetDate(2, 1, 2000, true);
        to.SetDate(3, 1, 2000, true);
        DBDateTimeKey low, high;
        low.Set(from, false);
        high.Set(to, false);
        f->mBeginKey = low;
        f->mEndKey = high;
        f->mFlags = DBFinder::kIncludeBegin | DBFinder::kIncludeEnd;
        return Run(std::move(f), rangeRows);
    }
    bool Contains() {
        auto f = std::make_unique<DBFinder>(DBFieldSpec(TextTableFile::Table(), FieldOf("name"), 1), DBFinder::kKeyFragment);
        f->mExternalInfo = std::make_unique<DBExternalFindInfo>(DBExternalFindInfo::kWordBeginsWith);
        f->mExternalInfo->SetRangeStart(Buffer("5000"));
        return Run(std::move(f), containsRows);
    }
    static long long Read(QXODBC::ODBCConnection& connection, const char* sql) {
        auto query = connection.NewQuery(false);
        if (query->ExecuteDirect(U(sql), -1) != 0) return -1;
        long long seen = 0;
        unistring value;
        while (query->NextRow()) {
            query->GetColumnData(0, value);
            benchmark::DoNotOptimize(value.data());
            ++seen;
        }
        return seen;
    }
    long long rangeRows = 0, containsRows = 0;
};

Bench& B() {
    static Bench bench;
    return bench;
}

template <class Body>
void PerCall(benchmark::State& state, const char* name, Body&& body) {
    B().medians[name] = BenchCalls::MedianPerCall(state, body);
}

// The find through the host and its SELECT in process called by turns, each call timed: a
// load that comes and goes on a shared machine weighs on both medians alike.
template <class Hosted, class Here>
void Paired(benchmark::State& state, const char* kind, Hosted&& hosted, Here&& here) {
    std::vector<double> a, b;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const auto start = std::chrono::steady_clock::now();
            if (!(side == 0 ? hosted() : here())) {
                state.SkipWithError("a call failed");
                return;
            }
            (side == 0 ? a : b).push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    }
    B().medians[std::string("paired hosted ") + kind] = BenchCalls::Median(a);
    B().medians[std::string("paired here ") + kind] = BenchCalls::Median(b);
    state.counters["ratio"] = BenchCalls::Median(b) > 0 ? BenchCalls::Median(a) / BenchCalls::Median(b) : 0;
}

void BM_Paired_Equal(benchmark::State& state) {
    Paired(state, "equal", [] { return B().Equal(); }, [] { return Bench::Read(B().here, kEqual) == 1; });
}
void BM_Paired_Range(benchmark::State& state) {
    Paired(state, "range", [] { return B().Range(); }, [] { return Bench::Read(B().here, kRange) == B().rangeRows; });
}
void BM_Paired_Contains(benchmark::State& state) {
    Paired(state, "contains", [] { return B().Contains(); },
           [] { return Bench::Read(B().here, kContains) == B().containsRows; });
}

void BM_Hosted_FindEqual(benchmark::State& state) { PerCall(state, "hosted equal", [] { return B().Equal(); }); }
void BM_InProcess_Equal(benchmark::State& state) {
    PerCall(state, "here equal", [] { return Bench::Read(B().here, kEqual) == 1; });
}
void BM_Hosted_FindRange(benchmark::State& state) { PerCall(state, "hosted range", [] { return B().Range(); }); }
void BM_InProcess_Range(benchmark::State& state) {
    PerCall(state, "here range", [] { return Bench::Read(B().here, kRange) == B().rangeRows; });
}
void BM_Hosted_FindContains(benchmark::State& state) {
    PerCall(state, "hosted contains", [] { return B().Contains(); });
}
void BM_InProcess_Contains(benchmark::State& state) {
    PerCall(state, "here contains", [] { return Bench::Read(B().here, kContains) == B().containsRows; });
}

// The same statements sent through the host by the source's connection alone, without the
// find around them: what the find itself adds is the difference.
void BM_HostedSelect_Equal(benchmark::State& state) {
    PerCall(state, "select equal", [] { return Bench::Read(*B().source->GetConnection(), kEqual) == 1; });
}
void BM_HostedSelect_Contains(benchmark::State& state) {
    PerCall(state, "select contains",
            [] { return Bench::Read(*B().source->GetConnection(), kContains) == B().containsRows; });
}
void BM_Hosted_Portal(benchmark::State& state) { PerCall(state, "hosted portal", [] { return B().Portal(); }); }
void BM_InProcess_Join(benchmark::State& state) {
    PerCall(state, "here portal", [] { return Bench::Read(B().here, kJoin) == kPortalRows; });
}

BENCHMARK(BM_Hosted_FindEqual)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InProcess_Equal)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Hosted_FindRange)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InProcess_Range)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Hosted_FindContains)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InProcess_Contains)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HostedSelect_Equal)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HostedSelect_Contains)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Paired_Equal)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Paired_Range)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Paired_Contains)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Hosted_Portal)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InProcess_Join)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return HostedBench::Main(argc, argv, B(), "odbc_find_bench", [] {
        auto& m = B().medians;
        auto ratio = [&](const char* a, const char* b) { return m[b] > 0 ? m[a] / m[b] : 0; };
        std::printf("\nmedian per call, a find through the host beside its SELECT in process:\n");
        for (const char* kind : {"equal", "range", "contains", "portal"}) {
            const std::string hosted = std::string("hosted ") + kind, here = std::string("here ") + kind;
            std::printf("  %-9s %9.2f ms  SELECT in process %9.2f ms  ratio %6.2f\n", kind, m[hosted] * 1e3,
                        m[here] * 1e3, ratio(hosted.c_str(), here.c_str()));
        }
        std::printf("called by turns:\n");
        for (const char* kind : {"equal", "range", "contains"}) {
            const std::string hosted = std::string("paired hosted ") + kind, here = std::string("paired here ") + kind;
            std::printf("  %-9s %9.2f ms  SELECT in process %9.2f ms  ratio %6.2f\n", kind, m[hosted] * 1e3,
                        m[here] * 1e3, ratio(hosted.c_str(), here.c_str()));
        }
        std::printf("the same SELECT through the host's connection alone:\n");
        for (const char* kind : {"equal", "contains"}) {
            const std::string select = std::string("select ") + kind, here = std::string("here ") + kind;
            std::printf("  %-9s %9.2f ms  SELECT in process %9.2f ms  ratio %6.2f\n", kind, m[select] * 1e3,
                        m[here] * 1e3, ratio(select.c_str(), here.c_str()));
        }
    });
}
