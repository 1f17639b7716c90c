// Editing records through a record cursor: ten fields (four texts, three numbers, three
// dates) written into every record of a table on a local file, each record opened under
// its record lock in a record transaction, written field by field (each write validated,
// stored in the transaction's copy of the record, noticed and its dependents looked up)
// and committed (modification count raised, a modification timestamp auto-entered, as the
// table's trigger list asks), then the record locks given back.
//
// Two shapes: all records in one transaction, committed record by record in a pass over
// the transaction's rows at the end (as a transaction's commit pass places its cursor on
// each row); and one transaction per record, as a window commits a record at a time.
//
// The peer is SQLite updating the same ten columns of every row with one prepared UPDATE
// (values bound as their types; dates as ISO text), its AFTER UPDATE trigger raising the
// row's modification count and setting its modification time, as the engine's commit
// does; once in one transaction for all rows, once in a transaction per row. A third
// SQLite variant adds a chain of five stored computed columns, each from the one before;
// the engine's counterpart needs calculations, which it cannot evaluate yet.
//
// What the engine measures ends where the transaction's table commit makes the committed
// copies permanent in the database file (db_commit_bench measures the whole commit): the
// copies stay in the file user's temporary file, and are dropped between iterations
// outside the timing, so that every iteration opens records as the first did. SQLite writes its pages
// into its file (journal in memory, no syncing). Both stores are warm. Values differ from
// one iteration to the next; time per record is time / records.
//
// A granting lock manager stands in for the process's, so that the record work alone is
// measured; db_commit_bench commits through the process's own.
//
// QX_EDIT_BENCH_RECORDS sets the number of records (default 100,000). Instructions per
// record, without the set-up and the untimed steps between iterations (kept out of line
// for this), from valgrind --tool=callgrind with these options and the records set low:
//   --toggle-collect='*BM_RecordCursorEdit10FieldsOneTransaction*'
//   --toggle-collect='*Fixture::Fixture*' --toggle-collect='*Fixture::CheckWritten*'
//   --toggle-collect='*Fixture::DropWorkingCopies*'
// running ./db_edit_bench --benchmark_filter=OneTransaction: the total over 3 iterations
// of the records; callgrind_annotate names the costly functions.

#include "bench/db_bench_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Depend/DBDepend.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"

using namespace Quarn;

namespace {

using DBBench::Path;
using DBBench::Report;

long Records() {
    static const long records = DBBench::RecordsFrom("QX_EDIT_BENCH_RECORDS", 100000);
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

// The value of field f of the i-th record in generation g, the same for both stores.
const char* kWords[] = {"Ada", "Grace", "Alan", "Edsger", "Barbara", "Donald", "Frances", "John"};
std::string TextOf(long i, int f, long g) {
    return std::string(kWords[(i + f + g) % 8]) + " " + kWords[(i / 8 + f) % 8] + " " + std::to_string(i * 7 + f + g);
}
double NumberOf(long i, int f, long g) { return double((i * 37 + f * 101 + g) % 1000003) / 100.0 - 2500.0; }
int YearOf(long i, int f, long g) { return 1900 + int((i + f + g) % 200); }
int MonthOf(long i, int f) { return 1 + int((i / 200 + f) % 12); }
int DayOf(long i, int f) { return 1 + int((i / 2400 + f) % 28); }

// The unlock flags the transaction's unlock pass announces (nothing the stand-in reads).
constexpr unsigned long kUnlockFlags = 1;

struct Fixture : DBBench::Database {
    std::string folder;
    std::unique_ptr<CursorTest::ScriptedTableProxy> proxy;
    DBBench::GrantingLockManager locks;
    RefCountedObjPtr<DBFieldCatalog> catalog;
    std::vector<std::unique_ptr<DBField>> fields;
    std::vector<DBFieldSpec> specs;
    DBRowSetPtr rows;
    HBSerialKey<5> table{129};
    long generation = 0;  // of the values written last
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

    Fixture() {
        const auto start = std::chrono::steady_clock::now();
        folder = DBBench::MakeFolder("qxeditbenchXXXXXX");
        DBBench::StartEngine(CacheKiB());
        DBLockManager::Install(&locks);  // for the life of the process
        CreateDatabase(folder);
        proxy = std::make_unique<CursorTest::ScriptedTableProxy>(*user, table);
        user->mProxy = proxy.get();

        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        DBBench::MarkFieldCatalog(root, table);
        for (int f = 0; f < kFields; ++f) DBBench::DefineField(root, table, FieldKey(uint64_t(f + 1)), kTypes[f]);
        DBBench::DefineField(root, table, FieldKey(kModifiedField), kDBTimeStamp, DBField::kAutoEnterValue,
                             kModificationTimeStamp);
        ListModificationEntry(root);
        // The file user's catalog of the table, which the edits and commits consult too.
        catalog = user->GetFieldCatalog(table);
        if (!catalog || !catalog->Test(DBFieldCatalog::kHasModificationList)) std::abort();
        DBBench::OpenFields(*catalog, table, kTypes, kFields, fields, specs);

        // The records, each value saved in its stored form under its field's key.
        std::vector<uint64_t> ids = DBBench::WriteRecords(
            root, *user, table, specs, kTypes, Records(),
            [&](DBData& value, long i, int f) { Make(value, i, f, generation); });
        rows = DBRowSetPtr(new CursorTest::MemoryRowSet(user.get(), table, std::move(ids)));
        setupSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

#ifdef QX_HAVE_SQLITE
        const auto sqliteStart = std::chrono::steady_clock::now();
        db = DBBench::OpenSQLite(folder, "MEMORY", CacheKiB(), "db_edit_bench");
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
              " c5 REAL GENERATED ALWAYS AS (round(c4 / 3, 2)) STORED);")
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

    // Drops the committed copies of the records from the temporary file, as the commit
    // pass will once it has made them permanent.
    [[gnu::noinline]] void DropWorkingCopies() {
        HBPosition root;
        if (!root.SetAnchorToRoot(user->GetTempFile())) std::abort();
        Path items{std::in_place, 0};
        items.Concat(table, KItems);
        if (root.Get(items) != HBPosition::kNoEntry && !root.Delete(items)) std::abort();
    }

    // The table's records in the temporary file, as the commit pass hands them to CommitRow.
    HBPosition WorkingRecords() {
        HBPosition root, items;
        if (!root.SetAnchorToRoot(user->GetTempFile())) std::abort();
        Path path{std::in_place, 0};
        path.Concat(table, KItems);
        items.SetAnchor(root, path);
        return items;
    }

    // That the last iteration's values and modification entries are in the records'
    // working copies: a sample of records read back through a cursor.
    [[gnu::noinline]] void CheckWritten(long g) {
        DBRecordCursor cursor;
        cursor.SetRowSet(rows);
        cursor.SetAccessFlags(DBCursor::kCursorTempFileOnly);  // the working copies, not the file
        DBData value, expected;
        const DBField modified(*catalog, FieldKey(kModifiedField));
        const DBFieldSpec modifiedSpec(table, FieldKey(kModifiedField), 1);
        for (long i = 0; i < Records(); i += std::max(1L, Records() / 97)) {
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

// Commits the cursor's row of the transaction, as the commit pass does for each row.
void CommitOne(const DBRecordCursor& cursor, DBTransaction& transaction, const HBPosition& rows, HBPosition& working,
               int state, long i) {
    const DBError error = cursor.CommitRow(transaction, rows, working, state);
    if (error != 0) {
        std::fprintf(stderr, "db_edit_bench: committing record %ld: error %d\n", i + 1, int(error));
        std::abort();
    }
}

// Ends an iteration: the transaction's rows are forgotten and the working copies dropped
// (outside the timing).
void Finish(benchmark::State& state, Fixture& f, DBTransaction& transaction) {
    transaction.Reset(true);
    state.PauseTiming();
    f.CheckWritten(f.generation);
    f.DropWorkingCopies();
    state.ResumeTiming();
}

// Every record opened, written and held in one transaction; then the commit pass over
// the transaction's rows and the unlock pass.
void BM_RecordCursorEdit10FieldsOneTransaction(benchmark::State& state) {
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
        while (cursor.GetNext()) WriteFields(f, cursor, transaction, i++, g, value);
        cursor.EndIteration();
        if (i != Records() || transaction.GetRowCount() != uint64_t(Records())) std::abort();

        // The commit pass: the cursor placed on each row the transaction holds.
        cursor.Set(CursorTest::Rid(1));
        HBPosition rows;
        transaction.GetTransactionPos(cursor, rows);
        HBPosition working = f.WorkingRecords();
        HBSerialKey<9> rid;
        DBTransaction::RowState rowState = DBTransaction::kRowStateNone;
        rows.GetBegin();
        long committed = 0;
        while (DBTransaction::GetNextRow(rows, rid, rowState)) {
            cursor.Set(rid);
            CommitOne(cursor, transaction, rows, working, rowState, committed++);
        }
        if (committed != Records()) std::abort();
        DBRecordCursor::ReleaseRowLocks(transaction, kUnlockFlags);
        Finish(state, f, transaction);
        written += Records();
    }
    Report(state, written);
}

// Each record in a transaction of its own: opened, written, committed, its lock given
// back and the transaction reset for the next.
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
        HBPosition working;
        long i = 0;
        while (cursor.GetNext()) {
            WriteFields(f, cursor, transaction, i, g, value);
            HBPosition rows;
            const DBTransaction::RowState rowState = transaction.GetTransactionPos(cursor, rows);
            if (!working.IsValid()) working = f.WorkingRecords();
            CommitOne(cursor, transaction, rows, working, rowState, i);
            DBRecordCursor::ReleaseRowLocks(transaction, kUnlockFlags);
            transaction.Reset(true);
            ++i;
        }
        cursor.EndIteration();
        if (i != Records()) std::abort();
        Finish(state, f, transaction);
        written += Records();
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
        if (!transactionPerRow) f.Exec("BEGIN;");
        for (long i = 0; i < Records(); ++i) {
            if (transactionPerRow) f.Exec("BEGIN;");
            sqlite3_bind_int64(update, 1, i + 1);
            Fixture::Bind(update, i, g);
            if (sqlite3_step(update) != SQLITE_DONE || sqlite3_changes(f.db) != 1) std::abort();
            sqlite3_reset(update);
            if (transactionPerRow) f.Exec("COMMIT;");
        }
        if (!transactionPerRow) f.Exec("COMMIT;");
        written += Records();
    }
    sqlite3_finalize(update);
    Report(state, written);
}
void BM_SQLiteUpdate10ColumnsOneTransaction(benchmark::State& state) { SQLiteUpdate(state, "r", false); }
void BM_SQLiteUpdate10ColumnsTransactionPerRow(benchmark::State& state) { SQLiteUpdate(state, "r", true); }
void BM_SQLiteUpdate10ColumnsCalcChainOneTransaction(benchmark::State& state) { SQLiteUpdate(state, "c", false); }
#endif

}  // namespace

BENCHMARK(BM_RecordCursorEdit10FieldsOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RecordCursorEdit10FieldsTransactionPerRecord)->Unit(benchmark::kMillisecond)->Iterations(3);
#ifdef QX_HAVE_SQLITE
BENCHMARK(BM_SQLiteUpdate10ColumnsOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SQLiteUpdate10ColumnsTransactionPerRow)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SQLiteUpdate10ColumnsCalcChainOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);
#else
static const int kNoPeer = [] {
    std::fprintf(stderr, "db_edit_bench: SQLite not found (libsqlite3-dev); measuring without it\n");
    return 0;
}();
#endif
