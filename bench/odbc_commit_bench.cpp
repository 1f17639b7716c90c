// Writing an external table: one engine transaction that edits 1,000 records and creates
// 1,000 more of a MariaDB table (tools/sqlpeers, InnoDB), reached by a guest through a real
// database host (qxdbhost on loopback TLS), and committed. Beside it the same UPDATE and
// INSERT statements run in this process through unixODBC and the same driver, in one SQL
// transaction that commits. The edited records are read before each round, outside the
// timing, as a user has seen what they edit. Each round is timed and the medians compared;
// the summary gives ours ÷ in process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/ODBC/DBOdbcSource.h"
#include "DBEngine/ODBC/ODBCTableIdentity.h"
#include "DBEngine/ODBC/QXODBC.h"
#include "DBEngine/ODBC/UnixODBC/UnixODBCConnection.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Schema/DBTableCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/tests/TextTableMaker.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Runtime/Task.h"
#include "hosted_guest_bench.h"
#include "odbc_bench_file.h"
#include "per_call.h"

using namespace Quarn;
using namespace Quarn::HostedBench;

namespace {

// This is also the number of rows SetUp puts into the table, so a round edits each original row
// once.
constexpr int kEdited = 1000;
// This is also the distance between the id ranges of two rounds, so new ids do not collide from
// one round to the next.
constexpr int kCreated = 1000;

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
    std::string peers, port, client;
    QXODBC::UnixODBCConnection here;
    HBSerialKey<5> reference{std::in_place, 0};
    // Obtained from the guest's session and not deleted here. TearDown uses it before
    // GuestBench::TearDown for that reason.
    DBOdbcSource* source = nullptr;
    HBSerialKey<5> idField{std::in_place, 0}, nameField{std::in_place, 0};
    // Both counters live as long as the bench and go up at the start of a round, so a later round
    // never repeats the names or ids of an earlier one.
    int oursRound = 0, hereRound = 0;

    // The file's reference to the data source "maria" and its table "t" as the table of
    // the text-table file.
    bool Prepare(const UniversalPath& made) { return MakeMariaTableFile(made, reference); }

    // Looks a field up by name in the table's field catalog. The catalog fills a key of general
    // length, which is then stored as the short serial key that Put takes. When the name is
    // unknown, field keeps its old value and the result is false.
    bool FieldKey(const char* name, HBSerialKey<5>& field) {
        DBFieldCatalog catalog(*user, TextTableFile::Table(), true);
        HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
        if (!catalog.GetKeyByName(U(name), key, true)) return false;
        field = key;
        return true;
    }

    // Later steps rest on earlier ones: the host needs the ini files, the source needs the
    // reference written by Prepare, the field keys need the synced table, and the master list
    // needs the connected source.
    bool SetUp() {
        peers = (fs::temp_directory_path() / "odbc_commit_peersXXXXXX").string();
        if (!::mkdtemp(peers.data())) return Fail("no folder for the SQL server");
        const std::string tool = std::string(QX_SOURCE_DIR_DEFAULT) + "/tools/sqlpeers";
        if (std::system(("'" + tool + "' start '" + peers + "' >&2").c_str()) != 0) return Fail("no SQL server");
        std::ifstream env(peers + "/peers.env");
        for (std::string line; std::getline(env, line);)
            if (line.rfind("QX_MARIADB_PORT=", 0) == 0) port = line.substr(16);
        client = "/usr/bin/mariadb --no-defaults -h 127.0.0.1 -P " + port + " -u root -e \"";
        // Row 3 becomes (3, 'name 3', 21). The ids run from 1 to 1000 without gaps, which the
        // check of the master list below relies on. InnoDB is named because the bench measures
        // commits, and it is a transactional engine.
        if (std::system((client + "CREATE DATABASE bench; CREATE USER 'bench'@'127.0.0.1' IDENTIFIED BY 'pw'; "
                                  "GRANT ALL ON bench.* TO 'bench'@'127.0.0.1'; USE bench; "
                                  "CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(40), n INT) "
                                  "ENGINE=InnoDB CHARACTER SET utf8mb4; "
                                  "INSERT INTO t SELECT seq, CONCAT('name ', seq), seq * 7 FROM seq_1_to_" +
                         std::to_string(kEdited) + "\"")
                            .c_str()) != 0)
            return Fail("cannot fill the SQL table");
        const std::string ini = peers + "/odbc";
        fs::create_directories(ini);
        std::ofstream(ini + "/odbcinst.ini") << "[MariaDB]\nDriver=" << QX_MARIADB_ODBC_DRIVER << "\n";
        std::ofstream(ini + "/odbc.ini") << "[maria]\nDriver=MariaDB\nSERVER=127.0.0.1\nPORT=" << port
                                         << "\nDATABASE=bench\n";
        // Set before GuestBench::SetUp, so that the guest's session is a BenchSession, whose
        // Authenticate supplies the SQL account when the source connects.
        makeSession = [] { return std::make_unique<BenchSession>(Login("alice", "pw")); };
        if (!GuestBench::SetUp("odbc_commit_bench", 1, [this](const UniversalPath& made) { return Prepare(made); },
                               {"--odbc-ini", ini + "/odbc.ini"}))
            return false;
        // The cast gives null both when there is no source and when it is of another kind, so one
        // test covers the two cases.
        source = dynamic_cast<DBOdbcSource*>(user->GetForeignDataSource(reference, true));
        if (!source || source->Connect() != 0) return Fail("the external source does not connect");
        DBTable table(*user, TextTableFile::Table());
        // The file so far holds a table entry without fields. The sync creates them from the SQL
        // table, and FieldKey can find id and name only afterwards.
        if (source->SyncTable(table, DBOdbcSource::kSyncCreateFields) != 0) return Fail("the table does not sync");
        if (!FieldKey("id", idField) || !FieldKey("name", nameField)) return Fail("the table has no fields");
        // The master list in key order: record n is row n.
        DBTableProxy* proxy = user->GetTableProxy(TextTableFile::Table());
        if (!proxy) return Fail("no table proxy");
        (void)proxy->GetMasterRecList();
        Task task(0, 0, 0, 0, nullptr);
        // The master list is asked for once before this reset and again after it. The pointer that
        // gets checked is the one fetched after the reset.
        proxy->ResetForeignDataSource(task, source, true);
        const DBAbstractRidList* master = proxy->GetMasterRecList();
        // ReadEdited and Ours use the numbers 1 to 1000 as row ids. A list of another length would
        // make them address the wrong records, so the bench stops here.
        if (!master || master->GetCount() != kEdited) return Fail("the master list does not have the rows");
        QXODBC::Authentication login;
        login.mAccount = U("bench");
        login.mPassword = U("pw");
        const std::string dsn = "DRIVER=" + std::string(QX_MARIADB_ODBC_DRIVER) + ";SERVER=127.0.0.1;PORT=" + port +
                                ";DATABASE=bench";
        // The last argument is false, and InProcess ends its round with an explicit Commit, which
        // closes the one transaction around its 2,000 statements.
        if (here.Connect(nullptr, U(dsn), login, false, false) != 0) return Fail("no connection in process");
        return true;
    }
    void TearDown() {
        // The source is still null when SetUp failed before finding it.
        if (source) (void)source->Disconnect();
        here.Disconnect(true, false);
        GuestBench::TearDown();
        if (!peers.empty())
            (void)!std::system(("'" + std::string(QX_SOURCE_DIR_DEFAULT) + "/tools/sqlpeers' stop '" + peers +
                                "'; rm -rf '" + peers + "'")
                                   .c_str());
    }

    // The records to edit read, as a list showing them has.
    bool ReadEdited() {
        // Row ids start at 1, so the loop runs from 1 to kEdited inclusive. The first record that
        // cannot be read ends the round.
        for (int i = 1; i <= kEdited; ++i)
            if (DBError error = source->LoadData(TextTableFile::Table(), HBSerialKey<9>(uint64_t(i))); error != 0) {
                std::fprintf(stderr, "odbc_commit_bench: record %d reads %d\n", i, int(error));
                return false;
            }
        return true;
    }
    // Sets one field of the cursor's record from text. The text is first converted to the field's
    // own data type with the session's locale, so "1001000" for id becomes a number. If the
    // conversion fails, the cursor is left untouched and the error goes back to the caller.
    DBError Put(DBRecordCursor& cursor, DBTransaction& transaction, const HBSerialKey<5>& key, const std::string& text) {
        DBField field(*user, TextTableFile::Table(), key);
        DBData value;
        if (DBError error = value.SetAsText(U(text), user->GetLocale(), field.GetDataType()); error != 0) return error;
        return cursor.PutData(transaction, value, DBFieldSpec(TextTableFile::Table(), key, 1), field, nullptr, true);
    }
    // Ours: records 1..1000 get a new name, 1,000 records are created with new ids, and the
    // transaction commits.
    bool Ours() {
        const int round = ++oursRound;
        // Declared before the cursors, so it is destroyed after them: no cursor outlives the
        // transaction it was opened in.
        DBTransaction transaction;
        std::vector<DBRecordCursor> cursors;
        // Room for all 2,000 cursors is taken at once, so emplace_back never has to move cursors
        // that already have a row open.
        cursors.reserve(kEdited + kCreated);
        // Aborts the transaction while the cursors still exist, and returns false so that a caller
        // can report and leave in one statement.
        auto failed = [&transaction](const char* what, DBError error) {
            std::fprintf(stderr, "odbc_commit_bench: %s answered %d\n", what, int(error));
            transaction.Abort();
            return false;
        };
        for (int i = 1; i <= kEdited; ++i) {
            cursors.emplace_back(*user, TextTableFile::Table(), HBSerialKey<9>(uint64_t(i)));
            if (DBError error = cursors.back().OpenRow(transaction); error != 0) return failed("opening a record", error);
            // The round number makes the text new each time, as in "ours 3 17" for record 17 in
            // round 3. With the same text again the server would find nothing to change and the
            // update would cost less.
            if (DBError error = Put(cursors.back(), transaction, nameField,
                                    "ours " + std::to_string(round) + " " + std::to_string(i));
                error != 0)
                return failed("an edit", error);
        }
        for (int i = 0; i < kCreated; ++i) {
            // The cursor starts with row id 0 because the record does not exist yet. Create makes
            // it, and the two Put calls then fill in id and name.
            cursors.emplace_back(*user, TextTableFile::Table(), HBSerialKey<9>(uint64_t(0)));
            if (DBError error = cursors.back().Create(transaction, nullptr, true); error != 0)
                return failed("creating a record", error);
            // Round 1 uses ids 1001000 to 1001999 and round 2 starts at 1002000. The in-process
            // side counts from 2001000, so with the seven rounds registered below the two sides do
            // not meet on the primary key.
            if (DBError error = Put(cursors.back(), transaction, idField, std::to_string(1000000 + round * kCreated + i));
                error != 0)
                return failed("a new id", error);
            if (DBError error = Put(cursors.back(), transaction, nameField, "new " + std::to_string(i)); error != 0)
                return failed("a new name", error);
        }
        // The commit belongs to the timed work. If it fails, the transaction is aborted like after
        // a failed edit.
        if (DBError error = transaction.Commit(nullptr, false, false); error != 0) return failed("the commit", error);
        return true;
    }
    // In process: the same UPDATE and INSERT statements in one SQL transaction.
    bool InProcess() {
        // One query object serves all the statements of a round. As in Ours, the column n is left
        // out of both the updates and the inserts.
        const int round = ++hereRound;
        auto query = here.NewQuery(false);
        for (int i = 1; i <= kEdited; ++i)
            if (query->ExecuteDirect(U("UPDATE t SET name='here " + std::to_string(round) + " " + std::to_string(i) +
                                       "' WHERE id=" + std::to_string(i)),
                                     -1) != 0)
                return false;
        for (int i = 0; i < kCreated; ++i)
            if (query->ExecuteDirect(U("INSERT INTO t(id,name) VALUES(" + std::to_string(2000000 + round * kCreated + i) +
                                       ",'new " + std::to_string(i) + "')"),
                                     -1) != 0)
                return false;
        // A failed commit makes the whole round count as failed, so its time is not taken for a
        // good one.
        return here.Commit(0) == 0;
    }
};

Bench& B() {
    static Bench bench;
    return bench;
}

void BM_Hosted_Edit1000Create1000Commit(benchmark::State& state) {
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        // The read runs while the benchmark's clock is paused, and the separate start time below
        // is taken after it, so neither measurement includes it.
        const bool read = B().ReadEdited();
        if (!read) std::fprintf(stderr, "odbc_commit_bench: the records to edit could not be read\n");
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        // A failed read is reported here, after the clock runs again, in the same way as a failed
        // round. Returning at once leaves the median unset instead of computing it from part of
        // the rounds.
        if (!read || !B().Ours()) {
            state.SkipWithError("a round failed");
            return;
        }
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // With seven rounds the median is the fourth fastest, so one slow round does not shift it
    // much.
    B().medians["ours"] = BenchCalls::Median(times);
    state.counters["median_us"] = B().medians["ours"] * 1e6;
}
void BM_InProcess_Update1000Insert1000Commit(benchmark::State& state) {
    B().medians["here"] = BenchCalls::MedianPerCall(state, [] { return B().InProcess(); });
}

// The count is fixed because each round leaves 1,000 more rows in the table. If both benches run
// in this order, the hosted one starts with 1,000 rows and the in-process one with 8,000.
BENCHMARK(BM_Hosted_Edit1000Create1000Commit)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InProcess_Update1000Insert1000Commit)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return HostedBench::Main(argc, argv, B(), "odbc_commit_bench", [] {
        // The two keys are the ones the benchmark functions store under, and the values are
        // seconds, shown here as milliseconds.
        auto& m = B().medians;
        std::printf("\nmedian per transaction (%d edits and %d creates), through the host beside in process:\n",
                    kEdited, kCreated);
        std::printf("  ours %9.1f ms  in process %9.1f ms  ratio %5.2f\n", m["ours"] * 1e3, m["here"] * 1e3,
                    m["here"] > 0 ? m["ours"] / m["here"] : 0.0);
    });
}
