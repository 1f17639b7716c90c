// An external source connected and its tables synchronised: 50 tables of 20 columns on a
// throwaway MariaDB server (tools/sqlpeers), reached by a guest through a real database host
// (qxdbhost on loopback TLS). A round is the source's disconnect and connect: the login
// through the host, then for every table its description (the column catalog, the server's
// own description, the primary key) and its 20 fields brought in line. Beside it the same
// catalog calls run in this process straight through unixODBC and the same driver: a
// connect, then for every table SQLColumns, DESCRIBE and SQLPrimaryKeys with every value of
// every row read, and the disconnect.
// Each round is timed and the medians compared; the summary gives ours ÷ in process.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/ODBC/DBOdbcSource.h"
#include "DBEngine/ODBC/ODBCTableIdentity.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Schema/DBTableCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/SwapStreams.h"
#include "hosted_guest_bench.h"
#include "per_call.h"

using namespace Quarn;
using namespace Quarn::HostedBench;

namespace {

// TableKey, TableName, the SQL script, the field check and the in-process calls all build on these
// two counts. The 20 columns include id, so a table has id and c1 to c19.
constexpr int kTables = 50;
constexpr int kColumns = 20;

// The same index gives the table's key in the file and its name on the server: 0 is 0x8001 and t0,
// 49 is 0x8032 and t49. PrepareFile, SetUp and FieldsInLine find the tables again through this
// pairing alone.
HBSerialKey<5> TableKey(int i) { return HBSerialKey<5>(uint64_t(0x8001 + i)); }
std::string TableName(int i) { return "t" + std::to_string(i); }

// A session whose user gives the SQL account whenever asked.
class AnsweringSession : public DBSession {
public:
    using DBSession::DBSession;
    DBError Authenticate(const DBError&, unsigned long, const UniversalPath&, DBAuthenticationInfo& login,
                         unistring*&) override {
        // Must match the account that SetUp creates on the server, or the source's Connect cannot
        // log in.
        login.SetToUserNamePassword(U("bench"), U("pw"));
        return 0;
    }
};

// Writes into the file, before the host takes its copies, a reference "Maria" to the data
// source "maria" and the 50 external tables naming it, each with an empty field catalog.
bool PrepareFile(const UniversalPath& where, HBSerialKey<5>& referenceKey) {
    HBFile storage(where);
    if (!storage.Open(File::kReadWritePermission)) return false;
    bool made = true;
    // Passes its argument through, so a step can stand inside a condition and still report which
    // part failed.
    auto step = [](bool done, const char* what) {
        if (!done) std::fprintf(stderr, "odbc_sync_bench: the file's %s failed\n", what);
        return done;
    };
    {
        // These objects live in a block of their own, so that they are destroyed before the
        // positions below write directly into the same storage.
        DBSession maker(uint32_t(900001));
        DBFile file(&storage);
        DBError error = 0;
        HBFile* cache = maker.InternalCreateTempFile(&file, DBSession::kFileJustOpened, error);
        DBFileUser user(&maker, &file, cache);
        user.SetPrivileges(KNull, true);
        DBFileReference reference(*user.GetFileRefCatalog());
        UniversalPath path;
        path.mType = UniversalPath::kType_Odbc;
        path.mName = U("maria");
        // The chain stops at the first failure, so Commit is reached only with a name and a path
        // set.
        made = step(error == 0 && reference.Create(nullptr) == 0 && reference.SetName(U("Maria")) == 0 &&
                        reference.SetUniversalPathList({path}) && reference.Commit(true, nullptr) == 0,
                    "reference");
        // Handed out to Bench::reference: the table identities below store this key, and SetUp
        // later looks the source up by it.
        referenceKey = reference.GetKey();
    }
    using Path = HBKey<HBAbstractKey::kMaxLength>;
    HBPosition root;
    // If the reference failed, the root is not anchored and the loop is not entered, but the
    // storage is still closed below.
    made = made && root.SetAnchorToRoot(&storage);
    for (int i = 0; made && i < kTables; ++i) {
        const HBSerialKey<5> table = TableKey(i);
        // Three paths per table: its own node, its field catalog beneath that node, and its record
        // among the items of the file's table catalog.
        Path node{std::in_place, 0}, fields{std::in_place, 0}, record{std::in_place, 0};
        node.Append(table);
        fields.Concat(table, KCatalog);
        record.Concat(KTableCatalog, KItems, table);
        // Copies of the field catalog's path, each then extended: the index, the count under the
        // index, and the items.
        Path index = fields, count = fields, items = fields;
        index.Append(KIndex);
        count.Append(KIndex, KCount);
        items.Append(KItems);
        Path catalog{std::in_place, 0}, catalogItems{std::in_place, 0};
        catalog.Append(KTableCatalog);
        catalogItems.Concat(KTableCatalog, KItems);
        // Creates a node only where Get finds no entry. The table catalog's own nodes are shared
        // by all the tables, so later passes find them already present.
        auto there = [&root](const Path& path) { return root.Get(path) != HBPosition::kNoEntry || root.PutNode(path); };
        // Evaluated from left to right, so a parent node is made before what lies under it. The
        // length 4 leaves out the zero that ends the string literal.
        made = there(node) && there(fields) && there(index) && root.Put(count, "\0\0\0\1", 4) && there(items) &&
               there(catalog) && there(catalogItems) && there(record);
        if (!step(made, "tables")) break;
        // Ties the table's key to the reference and the server's table name: for index 0, key
        // 0x8001 gets an identity that names t0.
        QXODBC::ODBCTableIdentity identity(referenceKey, U("bench"), unistring(), U(TableName(i)));
        StringSwapStream stream;
        made = identity.WriteToStream(stream);
        const std::string bytes = stream.str();
        // The record's node was made by the chain above. Its two members hold the reference's key
        // and the serialised identity, the latter with an explicit length because it is stream
        // output and not text.
        HBPosition member(&storage, record);
        made = made && member.Put(KFileReferences, referenceKey) &&
               member.Put(KShadowTables, bytes.data(), uint32_t(bytes.size()));
        member.Disassociate();
        // The result is not needed here, since the loop's own condition tests made before the next
        // table.
        step(made, "identities");
    }
    root.Disassociate();
    // Close comes first in the expression so that it runs even when an earlier step failed.
    return step(storage.Close(), "close") && made;
}

// A column's types by its place: texts, numbers, dates and times in turn.
const char* ColumnType(int column) {
    static const char* const types[] = {"VARCHAR(40)", "INT", "DECIMAL(12,2)", "DATE", "DATETIME", "TEXT", "DOUBLE"};
    // Column 0 is the id, which SetUp declares itself, so the list is entered at INT for c1.
    // VARCHAR(40) first comes at c7, and c19 is TEXT (19 % 7 = 5).
    return types[column % 7];
}

// Holds everything both rounds share. SetUp must have succeeded before Ours or InProcess runs,
// because they use its connected source, ODBC environment and connection text.
struct Bench : GuestBench {
    std::string peers, port;
    HBSerialKey<5> reference{std::in_place, 0};
    // Obtained from the file's user and not deleted here. TearDown disconnects and clears it
    // before the base class takes the session down.
    DBForeignDataSource* source = nullptr;
    SQLHENV env = SQL_NULL_HENV;
    // Built once in SetUp so the timed rounds do not pay for it, and not const because
    // SQLDriverConnectW takes a non-const pointer.
    std::vector<SQLWCHAR> connectText;

    static std::vector<SQLWCHAR> Wide(const std::string& text) {
        // Each char becomes one SQLWCHAR without decoding, which holds for ASCII text such as the
        // names used here. The zero added after it is needed because the calls pass SQL_NTS as the
        // length.
        std::vector<SQLWCHAR> out(text.begin(), text.end());
        out.push_back(0);
        return out;
    }

    bool SetUp() {
        peers = (fs::temp_directory_path() / "odbc_sync_peersXXXXXX").string();
        // mkdtemp replaces the six X characters in place, so from here on peers holds the real
        // folder name.
        if (!::mkdtemp(peers.data())) return Fail("no folder for the SQL server");
        const std::string tool = std::string(QX_SOURCE_DIR_DEFAULT) + "/tools/sqlpeers";
        // The tool's output goes to stderr, which keeps it out of the benchmark's report on
        // stdout.
        if (std::system(("'" + tool + "' start '" + peers + "' >&2").c_str()) != 0) return Fail("no SQL server");
        std::ifstream env(peers + "/peers.env");
        // Only a line that starts with the 16 characters of the prefix counts; the rest of that
        // line is the port.
        for (std::string line; std::getline(env, line);)
            if (line.rfind("QX_MARIADB_PORT=", 0) == 0) port = line.substr(16);
        std::string sql = "CREATE DATABASE bench; CREATE USER 'bench'@'127.0.0.1' IDENTIFIED BY 'pw'; "
                          "GRANT ALL ON bench.* TO 'bench'@'127.0.0.1'; USE bench; ";
        // The inner loop starts at 1 because id is column 0. The single-column primary key is why
        // InProcess expects exactly one row from SQLPrimaryKeysW.
        for (int i = 0; i < kTables; ++i) {
            sql += "CREATE TABLE " + TableName(i) + " (id INT PRIMARY KEY";
            for (int column = 1; column < kColumns; ++column)
                sql += ", c" + std::to_string(column) + " " + ColumnType(column);
            sql += ") CHARACTER SET utf8mb4; ";
        }
        // The script travels inside double quotes through the shell, so it must not contain double
        // quotes, backticks or dollar signs.
        const std::string client = "/usr/bin/mariadb --no-defaults -h 127.0.0.1 -P " + port + " -u root -e \"";
        if (std::system((client + sql + "\"").c_str()) != 0) return Fail("cannot make the SQL tables");
        const std::string ini = peers + "/odbc";
        fs::create_directories(ini);
        // Each stream is a temporary that closes at the end of its statement, so both files are
        // complete before GuestBench::SetUp is given the path.
        std::ofstream(ini + "/odbcinst.ini") << "[MariaDB]\nDriver=" << QX_MARIADB_ODBC_DRIVER << "\n";
        std::ofstream(ini + "/odbc.ini") << "[maria]\nDriver=MariaDB\nSERVER=127.0.0.1\nPORT=" << port
                                         << "\nDATABASE=bench\n";
        auto prepare = [this](const UniversalPath& file) { return PrepareFile(file, reference); };
        if (!GuestBench::SetUp("odbc_sync_bench", 1, prepare, {"--odbc-ini", ini + "/odbc.ini"}))
            return false;
        // Logged in again by a session that answers the source's login.
        session->CloseFileUser(user);
        // Cleared so that the test for a null user after OpenFileUser cannot be passed by the old
        // pointer.
        user = nullptr;
        session = std::make_unique<AnsweringSession>(Login("alice", "pw"));
        UniversalPath file;
        MakePathFromNetAddress(file, address, -1, U("File000"));
        if (session->OpenFileUser(user, file, nullptr, Login("alice", "pw"), 0) != 0 || !user)
            return Fail("cannot open the hosted file again");
        connection = user->GetDatabaseStorage() ? user->GetDatabaseStorage()->mConnection : nullptr;
        source = user->GetForeignDataSource(reference, true);
        // One test covers both cases: a null source stays null through the cast, and a source of
        // another kind becomes null.
        if (!dynamic_cast<DBOdbcSource*>(source)) return Fail("the reference has no ODBC source");
        if (source->Connect() != 0) return Fail("the source does not connect");
        // The first synchronisation makes the fields; the rounds keep them in line.
        for (int i = 0; i < kTables; ++i) {
            DBTable table(*user, TableKey(i));
            if (source->SyncTable(table, DBOdbcSource::kSyncCreateFields) != 0) return Fail("a table does not sync");
        }
        // Confirms the starting state before anything is timed; FieldsInLine has already recorded
        // the error when it returns false.
        if (!FieldsInLine()) return false;

        // The ODBC version has to be set before a connection handle can be allocated from the
        // environment.
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &this->env)) ||
            !SQL_SUCCEEDED(SQLSetEnvAttr(this->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)))
            return Fail("no ODBC environment in process");
        connectText = Wide("DRIVER=" + std::string(QX_MARIADB_ODBC_DRIVER) + ";SERVER=127.0.0.1;PORT=" + port +
                           ";DATABASE=bench;UID=bench;PWD=pw");
        // One untimed round proves that the in-process calls work before they are measured.
        return InProcess() || Fail("the in-process catalog calls fail");
    }
    // Every table has its 20 fields, each of a column.
    bool FieldsInLine() {
        for (int i = 0; i < kTables; ++i) {
            DBFieldCatalog catalog(*user, TableKey(i), true);
            // The caller owns the iterator. If none is made, the count stays 0 and the table is
            // reported.
            std::unique_ptr<DBMemberTypedIterator<DBField>> fields(catalog.MakeFieldIterator(DBCatalog::kKeyOrder));
            int count = 0;
            while (fields && fields->Next(1))
                count += fields->Current() && fields->Current()->GetFieldType() == DBField::kNormal;
            // The count must be exact, so a sync that added fields again would fail here just like
            // one that lost some.
            if (count != kColumns) return Fail("a table has " + std::to_string(count) + " fields");
        }
        return true;
    }
    // Each step checks that its resource exists, so this also works after a SetUp that stopped
    // early.
    void TearDown() {
        if (source) (void)source->Disconnect();
        source = nullptr;
        if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
        GuestBench::TearDown();
        // The semicolon in the command removes the folder even if stopping the server fails.
        if (!peers.empty())
            (void)!std::system(("'" + std::string(QX_SOURCE_DIR_DEFAULT) + "/tools/sqlpeers' stop '" + peers +
                                "'; rm -rf '" + peers + "'")
                                   .c_str());
    }

    // Our round: the source disconnected and connected again, synchronising every table.
    bool Ours() {
        // A failed disconnect ends the round as failed, since connecting again would then not
        // measure a full login and synchronisation.
        if (source->Disconnect() != 0) return false;
        return source->Connect() == 0 && source->IsConnected();
    }

    // Reads every value of every row of the statement's result; the rows read, -1 on error.
    static int ReadAll(SQLHSTMT statement, SQLRETURN ran) {
        // The catalog call is written as the argument, so it has already run on this statement
        // when the body begins.
        if (!SQL_SUCCEEDED(ran)) return -1;
        SQLSMALLINT columns = 0;
        SQLNumResultCols(statement, &columns);
        // SQLGetData takes the buffer's size in bytes, hence sizeof. One call per column fetches
        // at most 511 characters and the terminator.
        SQLWCHAR value[512];
        int rows = 0;
        // The end of the rows and a fetch error both end the loop; InProcess notices an early end
        // because it compares the row count.
        while (SQL_SUCCEEDED(SQLFetch(statement))) {
            // ODBC numbers result columns from 1.
            for (SQLUSMALLINT column = 1; column <= SQLUSMALLINT(columns); ++column) {
                SQLLEN length = 0;
                // The length must be supplied even though it is not read: SQLGetData reports a
                // NULL value through it and fails without it.
                SQLGetData(statement, column, SQL_C_WCHAR, value, sizeof value, &length);
                benchmark::DoNotOptimize(value[0]);
            }
            ++rows;
        }
        // Closes the cursor so that the next call can reuse the statement; with it open, that call
        // would be refused.
        SQLFreeStmt(statement, SQL_CLOSE);
        return rows;
    }
    // The peer's round: connect, the three catalog calls per table, disconnect.
    bool InProcess() {
        SQLHDBC dbc = SQL_NULL_HDBC;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) return false;
        // From here a failure only clears ok, so control always reaches the clean-up at the end.
        bool ok = SQL_SUCCEEDED(
            SQLDriverConnectW(dbc, nullptr, connectText.data(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
        SQLHSTMT statement = SQL_NULL_HSTMT;
        ok = ok && SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &statement));
        std::vector<SQLWCHAR> catalog = Wide("bench");
        for (int i = 0; ok && i < kTables; ++i) {
            std::vector<SQLWCHAR> table = Wide(TableName(i)), describe = Wide("describe `" + TableName(i) + "`");
            // Each call must return the expected rows: 20 columns, 20 described columns, 1 key
            // column. SQLColumnsW treats the table name as a pattern, but t1 has no wildcard and
            // so does not also match t10 to t19.
            ok = ReadAll(statement, SQLColumnsW(statement, catalog.data(), SQL_NTS, nullptr, 0, table.data(), SQL_NTS,
                                                nullptr, 0)) == kColumns &&
                 ReadAll(statement, SQLExecDirectW(statement, describe.data(), SQL_NTS)) == kColumns &&
                 ReadAll(statement, SQLPrimaryKeysW(statement, catalog.data(), SQL_NTS, nullptr, 0, table.data(),
                                                    SQL_NTS)) == 1;
        }
        // The order matters: the statement goes first, and a connection handle can be freed only
        // once disconnected. After a failed connect, SQLDisconnect just returns an error, which is
        // ignored.
        if (statement != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, statement);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        return ok;
    }
};

Bench& B() {
    // Built on first use and shared by main and the benchmark functions, which take no argument
    // that could carry it.
    static Bench bench;
    return bench;
}

void BM_Hosted_ConnectAndSync50Tables(benchmark::State& state) {
    B().medians["ours"] = BenchCalls::MedianPerCall(state, [] { return B().Ours(); });
    // Checked after the timing, so that reading the field catalogs does not count towards the
    // median.
    if (!B().FieldsInLine()) state.SkipWithError(B().error.c_str());
}
void BM_InProcess_CatalogCalls50Tables(benchmark::State& state) {
    B().medians["here"] = BenchCalls::MedianPerCall(state, [] { return B().InProcess(); });
}

// Real time is used because much of the work happens in the host and the SQL server, outside this
// process's CPU time.
BENCHMARK(BM_Hosted_ConnectAndSync50Tables)->Iterations(9)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InProcess_CatalogCalls50Tables)->Iterations(9)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return HostedBench::Main(argc, argv, B(), "odbc_sync_bench", [] {
        auto& m = B().medians;
        std::printf("\nmedian per round (connect and %d tables of %d columns), through the host beside in process:\n",
                    kTables, kColumns);
        // Medians are in seconds, so 0.25 prints as 250.0 ms. Without a positive in-process median
        // the ratio prints as 0.00 instead of dividing by zero.
        std::printf("  ours %9.1f ms  in process %9.1f ms  ratio %5.2f\n", m["ours"] * 1e3, m["here"] * 1e3,
                    m["here"] > 0 ? m["ours"] / m["here"] : 0.0);
    });
}
