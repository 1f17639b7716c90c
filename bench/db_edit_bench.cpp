// Editing records through a record cursor: ten fields (four texts, three numbers, three
// dates) written into every record of a table on a local file, each record opened under
// its record lock in a record transaction, written field by field (each write validated,
// stored in the transaction's copy of the record, noticed and its dependents looked up)
// and committed (modification count raised, a modification timestamp auto-entered, as the
// table's trigger list asks, the record written into the database file and the file
// flushed through its journal), then the record locks given back.
//
// Two shapes: all records in one transaction, committed at the end; and one transaction
// per record, as a window commits a record at a time.
//
// The peer is SQLite updating the same ten columns of every row with one prepared UPDATE
// (values bound as their types; dates as ISO text), its AFTER UPDATE trigger raising the
// row's modification count and setting its modification time, as the engine's commit
// does; once in one transaction for all rows, once in a transaction per row. A third
// variant adds a chain of five stored calculations, each from the one before (c1 = n1 +
// n4, c2 = c1 * 2 + n7, c3 = c2 - n1, c4 = c3 * c1, c5 = c4 / 3): on the engine's side
// calculation fields of a second file whose trigger data are rebuilt from their formulas,
// so that each written number field enters the calculations that follow it; on SQLite's
// side stored generated columns.
//
// Both are timed to the same point: the records committed and durable. The engine's
// commit answers once the file is synced and its rollback journal ended, its head cleared
// and synced; SQLite runs with the same promise: a rollback journal kept and its header
// zeroed at commit (journal_mode=PERSIST) with synchronous=FULL, which syncs the journal,
// the database and the zeroed header. Both stores are warm. Values differ
// from one iteration to the next; time per record is time / records.
//
// A durable commit costs a few syncs of the medium, so the shape of one transaction per
// record commits the first QX_EDIT_BENCH_DURABLE_RECORDS records (default 200) in each
// iteration; its time per record is what compares.
//
// A granting lock manager stands in for the process's, so that the record work alone is
// measured; db_commit_bench commits through the process's own.
//
// QX_EDIT_BENCH_RECORDS sets the number of records (default 10,000). Instructions per
// record, without the set-up and the untimed checks between iterations (kept out of line
// for this), from valgrind --tool=callgrind with these options and the records set low:
//   --toggle-collect='*BM_RecordCursorEdit10FieldsOneTransaction*'
//   --toggle-collect='*Fixture::Fixture*' --toggle-collect='*Fixture::CheckWritten*'
// running ./db_edit_bench --benchmark_filter=OneTransaction: the total over the iterations
// of the records; callgrind_annotate names the costly functions.

#include "bench/db_bench_fixture.h"
#include "bench/db_stored_proxy.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Depend/DBDepend.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBSchema.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/SwapStreams.h"

using namespace Quarn;

namespace {

using DBBench::Path;
using DBBench::Report;

long Records() {
    static const long records = DBBench::RecordsFrom("QX_EDIT_BENCH_RECORDS", 10000);
    return records;
}
// The records of each iteration of one transaction per record.
long DurableRecords() {
    static const long records = std::min(Records(), DBBench::RecordsFrom("QX_EDIT_BENCH_DURABLE_RECORDS", 200));
    return records;
}

// The database, the records' working copies and the transaction's rows all fit.
unsigned long CacheKiB() { return std::max(64ul * 1024, static_cast<unsigned long>(Records()) * 2); }

constexpr int kFields = 10;
// The written fields' types, mixed as a table's usually are.
constexpr DBDataType kTypes[kFields] = {kDBText,   kDBNumber, kDBDate,   kDBText, kDBNumber,
                                        kDBDate,   kDBText,   kDBNumber, kDBDate, kDBText};
// The field auto-entered with the modification timestamp (kind 7: timestamp, at modification).
constexpr uint64_t kModifiedField = kFields + 1;
constexpr uint8_t kModificationTimeStamp = 7;
// The chain's calculation fields c1 to c5.
constexpr uint64_t kFirstCalc = kModifiedField + 1;
constexpr int kCalcs = 5;

// The value of field f of the i-th record in generation g, the same for both stores.
const char* kWords[] = {"Ada", "Grace", "Alan", "Edsger", "Barbara", "Donald", "Frances", "John"};
std::string TextOf(long i, int f, long g) {
    return std::string(kWords[(i + f + g) % 8]) + " " + kWords[(i / 8 + f) % 8] + " " + std::to_string(i * 7 + f + g);
}
double NumberOf(long i, int f, long g) { return double((i * 37 + f * 101 + g) % 1000003) / 100.0 - 2500.0; }
int YearOf(long i, int f, long g) { return 1900 + int((i + f + g) % 200); }
int MonthOf(long i, int f) { return 1 + int((i / 200 + f) % 12); }
int DayOf(long i, int f) { return 1 + int((i / 2400 + f) % 28); }

// A file user with every access.
class EditUser : public DBBench::BenchFileUser {
public:
    using BenchFileUser::BenchFileUser;
    bool HasGlobalAccess() const override { return true; }
    DBPrivilegesRef GetPrivileges() const override { return nullptr; }
};

struct Fixture {
    std::string folder;
    std::unique_ptr<HBFile> file;
    DBSession session{7};
    std::unique_ptr<DBFile> dbFile;
    std::unique_ptr<EditUser> user;
    std::unique_ptr<DBBench::StoredProxy> proxy;
    DBBench::GrantingLockManager locks;
    RefCountedObjPtr<DBFieldCatalog> catalog;
    std::vector<std::unique_ptr<DBField>> fields;
    std::vector<DBFieldSpec> specs;
    DBRowSetPtr rows;
    HBSerialKey<5> table{129};
    long generation = 0;  // of the values written last
    bool mChain = false;
    double setupSeconds = 0, sqliteSetupSeconds = 0;
#ifdef QX_HAVE_SQLITE
    sqlite3* db = nullptr;
#endif

    static HBSerialKey<5> FieldKey(uint64_t n) { return HBSerialKey<5>(n); }

    // The table's trigger list run at modification: the timestamp field follows.
    void ListModificationEntry(HBPosition& root) {
        unsigned char bytes[DBDepend::DBTriggerRec::kMaxRead];
        const uint32_t size = DBDepend::DBTriggerRec(1, 1, FieldKey(kModifiedField)).Write(bytes);
        if (size == 0) std::abort();
        Path path{std::in_place, 0};
        path.Concat(KCatalog, KAliases, KIndex, KDependencies, table);
        path.Append(KModification);
        HBPosition node(root, path);
        if (!node.Put(HBSerialKey<11>(2), bytes, size)) std::abort();
        node.Disassociate();
    }

    // A number field's reference, and a tree of an operator over two.
    DBCalc* Ref(uint64_t n) const { return new DBFieldRefArg(DBFieldSpec(table, FieldKey(n), 1), 0); }
    // The chain's formulas, stored under each calculation field's node, and the table's
    // trigger data rebuilt from what they read.
    void DefineChain(HBPosition& root) {
        static DBData two, three;
        two.SetAsNumber(FixPt(2, 16), kDBNumber);
        three.SetAsNumber(FixPt(3, 16), kDBNumber);
        const uint64_t c1 = kFirstCalc, c2 = c1 + 1, c3 = c1 + 2, c4 = c1 + 3;
        DBCalc* trees[kCalcs] = {
            new DBOperation(37, Ref(2), Ref(5)),
            new DBOperation(37, new DBOperation(39, Ref(c1), new DBDataArg(two)), Ref(8)),
            new DBOperation(38, Ref(c2), Ref(2)),
            new DBOperation(39, Ref(c3), Ref(c1)),
            new DBOperation(40, Ref(c4), new DBDataArg(three)),
        };
        for (int c = 0; c < kCalcs; ++c) {
            DBField::FieldDefinition definition;
            definition.mFieldType = DBField::kCalculation;
            definition.mDataType = kDBNumber;
            definition.mOptions = DBField::kEvaluationFlag;
            definition.mMaxRepetitions = 1;
            uint8_t bytes[DBField::FieldDefinition::kSize];
            definition.Write(bytes);
            Path path{std::in_place, 0};
            path.Concat(table, KCatalog, KItems, FieldKey(kFirstCalc + uint64_t(c)));
            HBPosition node, formula;
            node.SetAnchor(root, path);
            formula.SetAnchor(node, KFormula);
            StringSwapStream polish;
            if (node.Put(KType, bytes, uint32_t(sizeof bytes)) == false || trees[c]->WriteAsPolish(polish) != 0)
                std::abort();
            delete trees[c];
            const std::string compiled = polish.str();
            if (!formula.Put(KAlias, table) || !formula.Put(KPolish, compiled.data(), uint32_t(compiled.size())))
                std::abort();
            formula.Disassociate();
            node.Disassociate();
        }
        DBSchema schema(*user);
        DBFieldCatalog* fields = schema.GetFieldCatalog(table, false);
        if (!fields) std::abort();
        DBDepend depend(*fields, nullptr);
        if (depend.RebuildTriggerTable(true) != 0 || schema.Commit(nullptr) != 0) std::abort();
    }

    explicit Fixture(bool chain = false) : mChain(chain) {
        const auto start = std::chrono::steady_clock::now();
        folder = DBBench::MakeFolder(chain ? "qxeditchainbenchXXXXXX" : "qxeditbenchXXXXXX");
        DBBench::StartEngine(CacheKiB());
        // Kept with the rollback journal, the promise of its peer here (db_commit_bench
        // measures the write-ahead log files are kept with by default beside SQLite's WAL).
        HBEngine::sEngine->mLogMode = 0;
        DBLockManager::Install(&locks);  // for the life of the process
        file = DBBench::CreateStorage(folder);
        dbFile = std::make_unique<DBFile>(file.get());
        user = std::make_unique<EditUser>(Locale(Locale::kEnglish), &session, dbFile.get());
        user->AddReference();  // sets hold counted references to it
        proxy = std::make_unique<DBBench::StoredProxy>(*user, table);
        user->mProxy = proxy.get();

        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        DBBench::MarkFieldCatalog(root, table);
        for (int f = 0; f < kFields; ++f) DBBench::DefineField(root, table, FieldKey(uint64_t(f + 1)), kTypes[f]);
        DBBench::DefineField(root, table, FieldKey(kModifiedField), kDBTimeStamp, DBField::kAutoEnterValue,
                             kModificationTimeStamp);
        ListModificationEntry(root);
        if (chain) DefineChain(root);
        // The file user's catalog of the table, which the edits and commits consult too.
        catalog = user->GetFieldCatalog(table);
        if (!catalog || !catalog->Test(DBFieldCatalog::kHasModificationList)) std::abort();
        DBBench::OpenFields(*catalog, table, kTypes, kFields, fields, specs);

        // The records, each value saved in its stored form under its field's key.
        std::vector<uint64_t> ids = DBBench::WriteRecords(
            root, *user, table, specs, kTypes, Records(),
            [&](DBData& value, long i, int f) { Make(value, i, f, generation); });
        DBBench::ListCommitted(*file, table, ids, *proxy);
        if (!file->Flush()) std::abort();
        rows = DBRowSetPtr(new CursorTest::MemoryRowSet(user.get(), table, std::move(ids)));
        setupSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

#ifdef QX_HAVE_SQLITE
        const auto sqliteStart = std::chrono::steady_clock::now();
        // SQLite's side is one database, held by the plain fixture.
        if (!chain) {
        db = DBBench::OpenDurableSQLite(folder, CacheKiB(), "db_edit_bench");
        const std::string columns =
            "id INTEGER PRIMARY KEY, t0 TEXT, n1 REAL, d2 TEXT, t3 TEXT, n4 REAL, d5 TEXT, t6 TEXT, n7 REAL,"
            " d8 TEXT, t9 TEXT, modcount INTEGER NOT NULL DEFAULT 0, modified REAL";
        const char* trigger = " BEGIN UPDATE %s SET modcount = modcount + 1, modified = julianday('now')"
                              " WHERE id = NEW.id; END;";
        char sql[512];
        Exec(("CREATE TABLE r(" + columns + ");").c_str());
        std::snprintf(sql, sizeof sql, trigger, "r");
        Exec((std::string("CREATE TRIGGER r_modified AFTER UPDATE OF t0, n1, d2, t3, n4, d5, t6, n7, d8, t9 ON r") +
              sql)
                 .c_str());
        // The same table with a chain of five stored computed columns.
        Exec(("CREATE TABLE c(" + columns +
              ", c1 REAL GENERATED ALWAYS AS (n1 + n4) STORED, c2 REAL GENERATED ALWAYS AS (c1 * 2 + n7) STORED,"
              " c3 REAL GENERATED ALWAYS AS (c2 - n1) STORED, c4 REAL GENERATED ALWAYS AS (c3 * c1) STORED,"
              " c5 REAL GENERATED ALWAYS AS (c4 / 3) STORED);")
                 .c_str());
        std::snprintf(sql, sizeof sql, trigger, "c");
        Exec((std::string("CREATE TRIGGER c_modified AFTER UPDATE OF t0, n1, d2, t3, n4, d5, t6, n7, d8, t9 ON c") +
              sql)
                 .c_str());
        Exec("BEGIN;");
        for (const char* name : {"r", "c"}) {
            sqlite3_stmt* insert = nullptr;
            const std::string statement = std::string("INSERT INTO ") + name +
                                          "(id, t0, n1, d2, t3, n4, d5, t6, n7, d8, t9) VALUES(?,?,?,?,?,?,?,?,?,?,?)";
            if (sqlite3_prepare_v2(db, statement.c_str(), -1, &insert, nullptr) != SQLITE_OK) std::abort();
            for (long i = 0; i < Records(); ++i) {
                sqlite3_bind_int64(insert, 1, i + 1);
                Bind(insert, i, generation);
                if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
                sqlite3_reset(insert);
            }
            sqlite3_finalize(insert);
        }
        Exec("COMMIT;");
        }
        sqliteSetupSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sqliteStart).count();
#endif
        std::fprintf(stderr, "db_edit_bench: %ld records; set up in %.1f s (engine), %.1f s (SQLite)\n", Records(),
                     setupSeconds, sqliteSetupSeconds);
    }

    // Field f's value of the i-th record in generation g, in its type.
    static void Make(DBData& value, long i, int f, long g) {
        switch (kTypes[f]) {
            case kDBNumber:
                value.SetAsNumber(FixPt(NumberOf(i, f, g), 16), kDBNumber);
                break;
            case kDBDate: {
                DateTime day;
                day.SetDate(short(MonthOf(i, f)), short(DayOf(i, f)), short(YearOf(i, f, g)), true);
                value.SetDateTime(day, kDBDate, kDBDate);
                break;
            }
            default:
                if (value.SetAsText(TextOf(i, f, g), Locale(Locale::kEnglish), kDBText) != 0) std::abort();
        }
    }

    // That the last iteration's values and modification entries are in the database
    // file, for a sample of the first count records read back through a cursor, and
    // that the commit left no more working copies behind than it may: those the editing
    // cursor rested in when each was committed.
    [[gnu::noinline]] void CheckWritten(long g, long count, int copiesAllowed) {
        HBPosition tempRoot;
        Path items{std::in_place, 0};
        items.Concat(table, KItems);
        if (!tempRoot.SetAnchorToRoot(user->GetTempFile())) std::abort();
        if (HBPosition copies; copies.GetAnchor(tempRoot, items)) {
            copies.GetBegin();
            HBKey<255> key{std::in_place, 0};
            NullBlobProxy nothing;
            int left = 0;
            while (copies.GetNext(key, nothing) != HBPosition::kNoEntry) ++left;
            if (left > copiesAllowed) {
                std::fprintf(stderr, "db_edit_bench: %d working copies outlived the commit\n", left);
                std::abort();
            }
            // Dropped, so that every iteration opens records as the first did.
            copies.Disassociate();
            if (!tempRoot.Delete(items)) std::abort();
        }
        DBRecordCursor cursor;
        cursor.SetRowSet(rows);
        cursor.SetAccessFlags(DBCursor::kCursorDirectFileAccess);  // the file, not the working copies
        DBData value, expected;
        const DBField modified(*catalog, FieldKey(kModifiedField));
        const DBFieldSpec modifiedSpec(table, FieldKey(kModifiedField), 1);
        for (long i = 0; i < count; i += std::max(1L, count / 97)) {
            cursor.Set(CursorTest::Rid(uint64_t(i + 1)));
            for (int f = 0; f < kFields; ++f) {
                Make(expected, i, f, g);
                if (cursor.GetData(value, specs[size_t(f)], *fields[size_t(f)], 0, 0) != 0) std::abort();
                if (!DBData::Equal(value, expected, kTypes[f])) {
                    std::fprintf(stderr, "db_edit_bench: record %ld field %d not as written\n", i + 1, f + 1);
                    std::abort();
                }
            }
            if (cursor.GetData(value, modifiedSpec, modified, 0, 0) != 0 || value.IsEmpty()) {
                std::fprintf(stderr, "db_edit_bench: record %ld has no modification timestamp\n", i + 1);
                std::abort();
            }
            if (mChain) {
                // The chain followed the numbers written: c5 as computed here.
                Make(expected, i, 1, g);
                const double n1 = expected.GetAsNumber().AsFloat();
                Make(expected, i, 4, g);
                const double n4 = expected.GetAsNumber().AsFloat();
                Make(expected, i, 7, g);
                const double n7 = expected.GetAsNumber().AsFloat();
                const double c1 = n1 + n4, c3 = c1 * 2 + n7 - n1, c5 = c3 * c1 / 3;
                const DBField last(*catalog, FieldKey(kFirstCalc + kCalcs - 1));
                const DBFieldSpec lastSpec(table, FieldKey(kFirstCalc + kCalcs - 1), 1);
                if (cursor.GetData(value, lastSpec, last, 0, 0) != 0 ||
                    std::abs(value.GetAsNumber().AsFloat() - c5) > 1e-6 * std::max(1.0, std::abs(c5))) {
                    std::fprintf(stderr, "db_edit_bench: record %ld's calculations did not follow\n", i + 1);
                    std::abort();
                }
            }
            if (cursor.GetModCount() == KBegin || cursor.GetModCount() == KNull) {
                std::fprintf(stderr, "db_edit_bench: record %ld kept its modification count\n", i + 1);
                std::abort();
            }
        }
    }

#ifdef QX_HAVE_SQLITE
    void Exec(const char* sql) const { DBBench::Exec(db, sql, "db_edit_bench"); }
    // Binds the ten columns of the i-th row of generation g, from parameter 2 on.
    static void Bind(sqlite3_stmt* statement, long i, long g) {
        char text[48];
        for (int f = 0; f < kFields; ++f) {
            switch (kTypes[f]) {
                case kDBNumber:
                    sqlite3_bind_double(statement, f + 2, NumberOf(i, f, g));
                    break;
                case kDBDate:
                    std::snprintf(text, sizeof text, "%04d-%02d-%02d", YearOf(i, f, g), MonthOf(i, f), DayOf(i, f));
                    sqlite3_bind_text(statement, f + 2, text, -1, SQLITE_TRANSIENT);
                    break;
                default: {
                    const std::string t = TextOf(i, f, g);
                    sqlite3_bind_text(statement, f + 2, t.data(), int(t.size()), SQLITE_TRANSIENT);
                }
            }
        }
    }
#endif
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}
Fixture& SharedChain() {
    static Fixture* fixture = new Fixture(true);
    return *fixture;
}

// Writes the ten fields of the cursor's record (opening it under its lock with the first).
void WriteFields(Fixture& f, const DBRecordCursor& cursor, DBTransaction& transaction, long i, long g,
                 DBData& value) {
    for (int k = 0; k < kFields; ++k) {
        Fixture::Make(value, i, k, g);
        const DBError error =
            cursor.PutData(transaction, value, f.specs[size_t(k)], *f.fields[size_t(k)], nullptr, true);
        if (error != 0) {
            std::fprintf(stderr, "db_edit_bench: writing field %d of record %ld: error %d\n", k + 1, i + 1, int(error));
            std::abort();
        }
    }
}

// Commits the transaction: the records written into the database file and the file
// flushed.
void Commit(DBTransaction& transaction) {
    if (const DBError error = transaction.Commit(nullptr, false, false); error != 0) {
        std::fprintf(stderr, "db_edit_bench: commit failed with %d\n", int(error));
        std::abort();
    }
}

// Every record opened, written and held in one transaction, which is then committed.
void EditOneTransaction(benchmark::State& state, Fixture& f) {
    DBData value;
    long written = 0;
    for (auto _ : state) {
        const long g = ++f.generation;
        DBTransaction transaction;
        DBRecordCursor cursor;
        cursor.SetRowSet(f.rows);
        cursor.BeginIteration();
        long i = 0;
        while (cursor.GetNext()) WriteFields(f, cursor, transaction, i++, g, value);
        cursor.EndIteration();
        if (i != Records() || transaction.GetRowCount() != uint64_t(Records())) std::abort();
        Commit(transaction);
        state.PauseTiming();
        f.CheckWritten(g, Records(), 1);
        state.ResumeTiming();
        written += Records();
    }
    Report(state, written);
}
void BM_RecordCursorEdit10FieldsOneTransaction(benchmark::State& state) { EditOneTransaction(state, Shared()); }
void BM_RecordCursorEdit10FieldsCalcChainOneTransaction(benchmark::State& state) {
    EditOneTransaction(state, SharedChain());
}

// Each record in a transaction of its own: opened, written and committed, for the first
// DurableRecords() records.
void BM_RecordCursorEdit10FieldsTransactionPerRecord(benchmark::State& state) {
    Fixture& f = Shared();
    DBData value;
    long written = 0;
    for (auto _ : state) {
        const long g = ++f.generation;
        DBTransaction transaction;
        DBRecordCursor cursor;
        cursor.SetRowSet(f.rows);
        cursor.BeginIteration();
        long i = 0;
        while (i < DurableRecords() && cursor.GetNext()) {
            WriteFields(f, cursor, transaction, i, g, value);
            Commit(transaction);
            ++i;
        }
        cursor.EndIteration();
        if (i != DurableRecords()) std::abort();
        state.PauseTiming();
        f.CheckWritten(g, DurableRecords(), int(DurableRecords()));
        state.ResumeTiming();
        written += DurableRecords();
    }
    Report(state, written);
}

#ifdef QX_HAVE_SQLITE
void SQLiteUpdate(benchmark::State& state, const char* table, bool transactionPerRow) {
    Fixture& f = Shared();
    sqlite3_stmt* update = nullptr;
    const std::string sql = std::string("UPDATE ") + table +
                            " SET t0=?2, n1=?3, d2=?4, t3=?5, n4=?6, d5=?7, t6=?8, n7=?9, d8=?10, t9=?11 WHERE id=?1";
    if (sqlite3_prepare_v2(f.db, sql.c_str(), -1, &update, nullptr) != SQLITE_OK) std::abort();
    long written = 0;
    for (auto _ : state) {
        const long g = ++f.generation;
        const long rows = transactionPerRow ? DurableRecords() : Records();
        if (!transactionPerRow) f.Exec("BEGIN;");
        for (long i = 0; i < rows; ++i) {
            if (transactionPerRow) f.Exec("BEGIN;");
            sqlite3_bind_int64(update, 1, i + 1);
            Fixture::Bind(update, i, g);
            if (sqlite3_step(update) != SQLITE_DONE || sqlite3_changes(f.db) != 1) std::abort();
            sqlite3_reset(update);
            if (transactionPerRow) f.Exec("COMMIT;");
        }
        if (!transactionPerRow) f.Exec("COMMIT;");
        written += rows;
    }
    sqlite3_finalize(update);
    Report(state, written);
}
void BM_SQLiteUpdate10ColumnsOneTransaction(benchmark::State& state) { SQLiteUpdate(state, "r", false); }
void BM_SQLiteUpdate10ColumnsTransactionPerRow(benchmark::State& state) { SQLiteUpdate(state, "r", true); }
void BM_SQLiteUpdate10ColumnsCalcChainOneTransaction(benchmark::State& state) { SQLiteUpdate(state, "c", false); }
#endif

}  // namespace

// One iteration per repetition, the median of five; the syncs count, so wall time.
#define QX_EDIT_BENCHMARK(name) \
    BENCHMARK(name)                                                                             \
        ->Unit(benchmark::kMillisecond)                                                          \
        ->Iterations(1)                                                                          \
        ->Repetitions(5)                                                                         \
        ->UseRealTime()                                                                          \
        ->ReportAggregatesOnly(true)
QX_EDIT_BENCHMARK(BM_RecordCursorEdit10FieldsOneTransaction);
QX_EDIT_BENCHMARK(BM_RecordCursorEdit10FieldsTransactionPerRecord);
QX_EDIT_BENCHMARK(BM_RecordCursorEdit10FieldsCalcChainOneTransaction);
#ifdef QX_HAVE_SQLITE
QX_EDIT_BENCHMARK(BM_SQLiteUpdate10ColumnsOneTransaction);
QX_EDIT_BENCHMARK(BM_SQLiteUpdate10ColumnsTransactionPerRow);
QX_EDIT_BENCHMARK(BM_SQLiteUpdate10ColumnsCalcChainOneTransaction);
#else
static const int kNoPeer = [] {
    std::fprintf(stderr, "db_edit_bench: SQLite not found (libsqlite3-dev); measuring without it\n");
    return 0;
}();
#endif
