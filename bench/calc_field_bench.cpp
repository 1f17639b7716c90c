// Reading an unstored calculation through a record cursor: a calculation field of a table
// on a local file, If ( a > 500 ; a * 2 - b ; a + b * 3 ) + If ( s = "Ada" ; 1 ; 0 ) (the
// text part compares a text field), read for every record, each read evaluating the stored
// formula over the record's stored fields. The peer is SQLite reading the same expression
// as a VIRTUAL generated column over the same rows, one SELECT stepped over every row and
// the column read as a number. Both stores are warm; one iteration walks the whole table;
// time per record is time / records.
//
// QX_CALC_FIELD_BENCH_RECORDS sets the number of records (default 1,000,000).
#include "bench/db_bench_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "HBAM/Pages/HPage.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"

using namespace Quarn;

namespace {

using DBBench::Report;

// The environment is read once, so both stores, the cache size and the final counts agree on one
// number.
long Records() {
    static const long records = DBBench::RecordsFrom("QX_CALC_FIELD_BENCH_RECORDS", 1000000);
    return records;
}
// One KiB for every four records, with a floor of 64 MiB: 1,000,000 records give 250,000 KiB, and
// the floor holds up to 262,144 records. The engine and SQLite are both given this figure.
unsigned long CacheKiB() { return std::max(64ul * 1024, static_cast<unsigned long>(Records()) / 4); }

constexpr int kFields = 3;  // a, b, s; the calculation is field 4
constexpr DBDataType kTypes[kFields] = {kDBNumber, kDBNumber, kDBText};
const char* kWords[] = {"Ada", "Grace", "Alan", "Edsger"};
// 37 shares no factor with 1000, so each run of 1000 records takes every value from 0 to 999 once.
// 499 of them exceed 500, which sends about half the records down each branch of the first If.
long AOf(long i) { return (i * 37) % 1000; }
long BOf(long i) { return (i * 11) % 100; }
const char* SOf(long i) { return kWords[i % 4]; }
// The reference both benchmarks check against, so it has to change together with the compiled tree
// and SQLite's column. Record 16 has a = 592, b = 76 and "Ada": 592 * 2 - 76 + 1 = 1109. Record 1
// has a = 37, b = 11 and "Grace": 37 + 33 + 0 = 70.
double Expected(long i) {
    const long a = AOf(i), b = BOf(i);
    return double((a > 500 ? a * 2 - b : a + b * 3) + (i % 4 == 0 ? 1 : 0));
}

// The calculation's tree over the fields of the table.
std::string CompiledFormula(const HBSerialKey<5>& table) {
    auto field = [&](uint64_t n) { return new DBFieldRefArg(DBFieldSpec(table, HBSerialKey<5>(n), 1), 0); };
    // Each literal of the formula has its own slot: 0 to 4 hold 500, 2, 3, 1 and 0, and slot 7
    // holds the text.
    static DBData constants[8];
    auto number = [](DBData& data, int n) {
        data.SetAsNumber(FixPt(n, 16), kDBNumber);
        return new DBDataArg(data);
    };
    constants[7].SetAsText(std::string("Ada"), Locale(Locale::kEnglish), kDBText);
    // Read against the formula, 37 adds, 38 subtracts, 39 multiplies, 73 tests greater-than and 68
    // tests equality. Operator precedence is carried by the nesting alone, so the multiplication
    // sits inside the addition or subtraction that uses it.
    const DBOperation tree(
        37,
        new DBIf(new DBOperation(73, field(1), number(constants[0], 500)),
                 new DBOperation(38, new DBOperation(39, field(1), number(constants[1], 2)), field(2)),
                 new DBOperation(37, field(1), new DBOperation(39, field(2), number(constants[2], 3)))),
        new DBIf(new DBOperation(68, field(3), new DBDataArg(constants[7])), number(constants[3], 1),
                 number(constants[4], 0)));
    StringSwapStream out;
    Bench::Require(tree.WriteAsPolish(out) == 0, "compiling the formula");
    return out.str();
}

// Holds the same rows in both stores. The engine's half is written first: field definitions go
// straight into the file's nodes, then the catalog is opened over them, then the records are
// written through the specs that opening the fields produced. SQLite's half follows when it is
// built in.
struct Fixture : DBBench::Database {
    std::string folder;
    std::unique_ptr<CursorTest::ScriptedTableProxy> proxy;
    RefCountedObjPtr<DBFieldCatalog> catalog;
    // Filled by OpenFields for the three stored fields, in the order of kTypes; the calculation is
    // kept apart below.
    std::vector<std::unique_ptr<DBField>> fields;
    std::vector<DBFieldSpec> specs;
    std::unique_ptr<DBField> calculation;
    DBFieldSpec calculationSpec;
    DBRowSetPtr rows;
    HBSerialKey<5> table{129};
#ifdef QX_HAVE_SQLITE
    sqlite3* db = nullptr;
#endif

    Fixture() {
        // The clock stops before SQLite's store is made, so the printed time covers the engine's
        // setup alone.
        const auto start = std::chrono::steady_clock::now();
        folder = DBBench::MakeFolder("qxcalcfieldbenchXXXXXX");
        DBBench::StartEngine(CacheKiB());
        CreateDatabase(folder);
        proxy = std::make_unique<CursorTest::ScriptedTableProxy>(*user, table);
        // The user gets a plain pointer; the proxy member keeps ownership and has to outlive its
        // use.
        user->mProxy = proxy.get();
        HBPosition root;
        Bench::Require(root.SetAnchorToRoot(file.get()), "opening the file's root");
        DBBench::MarkFieldCatalog(root, table);
        // Keys are the index plus one, so a, b and s become fields 1, 2 and 3, the numbers
        // CompiledFormula refers to.
        for (int f = 0; f < kFields; ++f) DBBench::DefineField(root, table, HBSerialKey<5>(uint64_t(f + 1)), kTypes[f]);
        // The calculation: unstored, evaluated when its fields are empty, its stored formula
        // (context and compiled stream) under KFormula of its node.
        const HBSerialKey<5> calcKey(4);
        DBField::FieldDefinition definition;
        definition.mFieldType = DBField::kCalculation;
        definition.mDataType = kDBNumber;
        definition.mOptions = DBField::kUnstored | DBField::kEvaluationFlag;
        uint8_t bytes[DBField::FieldDefinition::kSize];
        definition.Write(bytes);
        DBBench::Path path{std::in_place, 0};
        path.Concat(table, KCatalog, KItems, calcKey);
        HBPosition node;
        node.SetAnchor(root, path);
        Bench::Require(node.Put(KType, bytes, uint32_t(sizeof bytes)), "storing the calculation's definition");
        HBPosition formula;
        // The formula's node sits beneath the calculation's own: KAlias takes the table key as
        // context and KPolish the compiled bytes.
        formula.SetAnchor(node, KFormula);
        const std::string compiled = CompiledFormula(table);
        Bench::Require(formula.Put(KAlias, table) && formula.Put(KPolish, compiled.data(), uint32_t(compiled.size())),
                       "storing the calculation's formula");
        formula.Disassociate();
        node.Disassociate();
        catalog = new DBFieldCatalog(*user, table, false);
        DBBench::OpenFields(*catalog, table, kTypes, kFields, fields, specs);
        // OpenFields was given kFields, which stops before field 4, so the calculation is opened
        // here. It is also absent from specs, and WriteRecords is handed no value for it.
        calculation = std::make_unique<DBField>(*catalog, calcKey);
        calculationSpec = DBFieldSpec(table, calcKey, 1);
        // The callback supplies field f of record i from the same generators that fill SQLite's
        // table. The ids must keep the order of writing, because the benchmark compares the n-th
        // record read with Expected(n).
        std::vector<uint64_t> ids =
            DBBench::WriteRecords(root, *user, table, specs, kTypes, Records(), [&](DBData& value, long i, int f) {
                if (f == 2) {
                    Bench::Require(value.SetAsText(std::string(SOf(i)), user->GetLocale(), kDBText) == 0, "making a text");
                } else {
                    value.SetAsNumber(FixPt(f == 0 ? AOf(i) : BOf(i), 16), kDBNumber);
                }
            });
        rows = DBRowSetPtr(new CursorTest::MemoryRowSet(user.get(), table, std::move(ids)));
        const double setup = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
#ifdef QX_HAVE_SQLITE
        db = DBBench::OpenSQLite(folder, "OFF", CacheKiB(), "calc_field_bench");
        // SQLite takes a new page size only while the database is still empty, so this has to
        // precede CREATE TABLE.
        DBBench::Exec(db, ("PRAGMA page_size=" + std::to_string(HPage::kPageSize) + ";").c_str(), "calc_field_bench");
        // A VIRTUAL column is computed when read and takes no value on insert. The BEGIN at the
        // end puts all the inserts into one transaction, sparing a commit for each row.
        DBBench::Exec(db,
                      "CREATE TABLE r(id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, s TEXT,"
                      " c INTEGER AS ((CASE WHEN a > 500 THEN a * 2 - b ELSE a + b * 3 END) +"
                      " (CASE WHEN s = 'Ada' THEN 1 ELSE 0 END)) VIRTUAL) WITHOUT ROWID; BEGIN;",
                      "calc_field_bench");
        sqlite3_stmt* insert = nullptr;
        Bench::Require(sqlite3_prepare_v2(db, "INSERT INTO r(id, a, b, s) VALUES(?,?,?,?)", -1, &insert, nullptr) == SQLITE_OK,
                       std::string("preparing SQLite's insert (") + sqlite3_errmsg(db) + ")");
        for (long i = 0; i < Records(); ++i) {
            // Ids start at 1 and rise with i, so ordering by id returns the rows in the order
            // Expected counts them.
            sqlite3_bind_int64(insert, 1, i + 1);
            sqlite3_bind_int64(insert, 2, AOf(i));
            sqlite3_bind_int64(insert, 3, BOf(i));
            // SQLITE_STATIC spares a copy; it is allowed because the words are string literals,
            // which live as long as the process.
            sqlite3_bind_text(insert, 4, SOf(i), -1, SQLITE_STATIC);
            if (sqlite3_step(insert) != SQLITE_DONE)
                Bench::Stop("inserting SQLite's row " + std::to_string(i + 1) + " failed (" + sqlite3_errmsg(db) + ")");
            // A stepped statement must be reset before it can be bound again for the next row.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        DBBench::Exec(db, "COMMIT;", "calc_field_bench");
#endif
        std::fprintf(stderr, "calc_field_bench: %ld records; engine set up in %.1f s\n", Records(), setup);
    }
};

// Both benchmarks call this ahead of their timed loops, so setup stays out of the measured time,
// and repeated runs of a benchmark reuse the same stores.
Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

void BM_UnstoredCalculationRead(benchmark::State& state) {
    Fixture& f = Shared();
    DBData value;
    double sum = 0;
    for (auto _ : state) {
        // Making the cursor and starting the iteration fall inside the timed loop, but their cost
        // is spread over the whole table.
        DBRecordCursor cursor;
        cursor.SetRowSet(f.rows);
        cursor.BeginIteration();
        long i = 0;
        while (cursor.GetNext()) {
            if (const DBError error = cursor.GetData(value, f.calculationSpec, *f.calculation, 0, 0); error != 0)
                Bench::Stop("reading record " + std::to_string(i + 1) + "'s calculation failed (error " +
                            std::to_string(int(error)) + ")");
            // Exact comparison is sound here: the results are whole numbers below 2000, which a
            // double holds exactly.
            const double got = value.GetAsNumber().AsFloat();
            // A few checked, the rest summed.
            Bench::Require(i >= 64 || got == Expected(i), "record " + std::to_string(i + 1) + "'s calculation");
            sum += got;
            ++i;
        }
        // A walk that ended early would otherwise pass for a fast one.
        Bench::Require(i == Records(), "reading every record (" + std::to_string(i) + " read)");
    }
    // Keeps the sum in use, so the compiler cannot drop the additions as dead work.
    benchmark::DoNotOptimize(sum);
    Report(state, Records() * long(state.iterations()));
}
BENCHMARK(BM_UnstoredCalculationRead)->Unit(benchmark::kMillisecond);

#ifdef QX_HAVE_SQLITE
void BM_SQLiteVirtualColumnRead(benchmark::State& state) {
    Fixture& f = Shared();
    sqlite3_stmt* select = nullptr;
    // Prepared once, outside the timing. The table is stored in id order, so ORDER BY needs no
    // sort.
    Bench::Require(sqlite3_prepare_v2(f.db, "SELECT c FROM r ORDER BY id", -1, &select, nullptr) == SQLITE_OK,
                   std::string("preparing SQLite's select (") + sqlite3_errmsg(f.db) + ")");
    double sum = 0;
    for (auto _ : state) {
        long i = 0;
        // The loop ends on an error just as it does after the last row; the count check below
        // tells the two apart.
        while (sqlite3_step(select) == SQLITE_ROW) {
            const double got = double(sqlite3_column_int64(select, 0));
            Bench::Require(i >= 64 || got == Expected(i), "SQLite's row " + std::to_string(i + 1));
            sum += got;
            ++i;
        }
        // Rewinds the statement so that the next iteration starts again from the first row.
        sqlite3_reset(select);
        Bench::Require(i == Records(), "reading every row of SQLite's (" + std::to_string(i) + " read, " +
                                           sqlite3_errmsg(f.db) + ")");
    }
    sqlite3_finalize(select);
    benchmark::DoNotOptimize(sum);
    Report(state, Records() * long(state.iterations()));
}
BENCHMARK(BM_SQLiteVirtualColumnRead)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
