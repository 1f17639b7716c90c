// Chart data of a found set: for every record of a table (a text name and two numbers),
// the X label and three Y values (the two numbers and a calculation over them) written
// into a data container by a blocking generation, and by the same generation in slices of
// 0.05 seconds.
//
// The peer is SQLite stepping a SELECT of the same columns (the calculation as an
// expression) into the same container.
//
// QX_CHART_BENCH_RECORDS sets the number of records (default 100,000).

#include "bench/usermodel_bench_fixture.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Charting/Calc/ChartTempCalcs.h"
#include "Charting/Data/ChartDataGenerator.h"
#include "Charting/Data/IChartDataContainer.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "Support/Text/Text.h"

using namespace Quarn;

namespace {

// The count is read once and kept, so the fixture, the container sizes and the final checks all
// work from the same number.
long Records() {
    static const long records = DBBench::RecordsFrom("QX_CHART_BENCH_RECORDS", 100000);
    return records;
}

// The cache is 8 KiB per record with a floor of 64 MiB: 100,000 records give 800,000 KiB, and
// below 8,192 records the floor applies. The workspace and SQLite both get this figure, so neither
// side has more room than the other.
unsigned long CacheKiB() { return std::max(64ul * 1024, static_cast<unsigned long>(Records()) * 8); }

// The field index f runs through kTypes, kNames and the field keys together: field f has key f +
// 1, so index 0 is the text and 1 and 2 are the numbers.
constexpr int kFields = 3;
constexpr DBDataType kTypes[kFields] = {kDBText, kDBNumber, kDBNumber};
const char* const kNames[kFields] = {"Name", "A", "B"};

// 7 and 5000 share no factor, so 5,000 different names occur before they repeat: record 1 is "item
// 7" and record 715 is "item 5" (5005 % 5000).
std::string NameOf(long i) { return "item " + std::to_string((i * 7) % 5000); }
// Values are quarters from 0 to 24999.75, so two decimals write them exactly. Record 1 has (31 +
// 17) / 4 = 12.00 in field 1.
double NumberOf(long i, int f) { return double((i * 31 + f * 17) % 100000) / 4.0; }

unistring Units(const char* text) {
    unistring out;
    out.ConvertFromStdString(text, 1);
    return out;
}

// Keeps what it is given, as the renderer's container does.
class Container : public QXChart::IChartDataContainer {
public:
    // Room for every row is made up front, with three values to a row, so neither vector grows
    // while rows are written.
    explicit Container(long rows) : mLabels(size_t(rows)), mValues(size_t(rows) * 3) {}
    // Numeric series count from 1 while the slots count from 0: row 2, series 3 lands in slot 2 *
    // 3 + 2 = 8. A row or series out of range ends the run instead of writing past the vector.
    void SetValue(unsigned long row, int series, double value) override {
        if (row >= mLabels.size() || series < 1 || series > 3) std::abort();
        mValues[row * 3 + unsigned(series - 1)] = value;
    }
    // Series 0 is the label. The text is copied, so the caller's pointer need only last for this
    // call. mRows counts label writes, which makes a row written twice show up in Check.
    void SetValue(unsigned long row, int series, const char* text) override {
        if (row >= mLabels.size() || series != 0) std::abort();
        mLabels[row].assign(text);
        ++mRows;
    }
    double GetMinDoubleValue() const override { return 0; }
    double GetMaxDoubleValue() const override { return 0; }
    unsigned long GetMaxStringLength() const override { return 0; }
    std::vector<std::string> mLabels;
    std::vector<double> mValues;
    long mRows = 0;
};

// Builds one table in two databases and keeps what the benchmarks need: the filled-in chart
// definition and the open SQLite connection. The benchmarks only read from it, so they can share
// one instance.
struct Fixture : UMBench::Workspace {
    RefCountedObjPtr<DBFieldCatalog> catalog;
    std::vector<std::unique_ptr<DBField>> fields;
    std::vector<DBFieldSpec> specs;
    // Holds no key until NameSchema stores that of the committed occurrence; the found set, the
    // calculations and the definition are set up with it afterwards.
    HBSerialKey<5> occurrence{std::in_place, 0};
    DBResultSetPtr found;
    QXChart::ChartTempCalcs calcs;
    QXChart::ChartDataDefinition definition;
    sqlite3* db = nullptr;

    Fixture() : Workspace("qxchartbenchXXXXXX", CacheKiB()) {
        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        DBBench::MarkFieldCatalog(root, table);
        {
            DBBench::Path member{std::in_place, 0};
            member.Concat(KTableCatalog, KItems, table);
            HBPosition node;
            node.SetAnchor(root, member);
            node.Disassociate();
        }
        // Keys 1 to 3 are given here, and NameSchema opens the fields by the same keys to name
        // them.
        for (int f = 0; f < kFields; ++f) DBBench::DefineField(root, table, HBSerialKey<5>(uint64_t(f + 1)), kTypes[f]);
        catalog = user->GetFieldCatalog(table);
        if (!catalog) std::abort();
        DBBench::OpenFields(*catalog, table, kTypes, kFields, fields, specs);
        std::vector<uint64_t> ids =
            DBBench::WriteRecords(root, *user, table, specs, kTypes, Records(), [&](DBData& value, long i, int f) {
                if (kTypes[f] == kDBText) {
                    if (value.SetAsText(NameOf(i), Locale(Locale::kEnglish), kDBText) != 0) std::abort();
                } else {
                    char text[32];
                    // Numbers go in as text with two decimals, and the SQLite rows are made from
                    // the same text, so both sides hold the same values.
                    std::snprintf(text, sizeof text, "%.2f", NumberOf(i, f));
                    if (value.SetAsText(std::string(text), Locale(Locale::kEnglish), kDBNumber) != 0) std::abort();
                }
            });
        ListCommitted(root, ids);
        root.Disassociate();
        (void)MasterRows(Records());
        // Must come before the found set and the calculations: it fills in the occurrence key they
        // take and gives the names that texts such as "Main::A" refer to.
        NameSchema();

        if (found.Reset(*user, occurrence, HBSerialKey<5>{std::in_place, 0}, nullptr, false) != 0 || !found)
            std::abort();
        found->IncludeAll(false);
        calcs.AllocateRoomFor(4);
        const char* texts[] = {"Main::Name", "Main::A", "Main::B", "Main::A * 2 + Main::B"};
        // Index 0 is the X label and 1 to 3 are the Y values. Each calculation is fetched back at
        // once, so one that gave no formula stops the run here and not in a timed pass.
        for (int i = 0; i < 4; ++i)
            if (!calcs.SetAtIndex(Units(texts[i]), occurrence, *user, user->GetLocale(), 0, i) || !calcs.GetFromIndex(i))
                std::abort();
        definition.SetFileUser(user.Get());
        definition.SetTableAliasKey(occurrence);
        definition.SetRowSetKey(found->GetListKey());
        definition.SetSeriesSource(QXChart::SeriesSource(2));
        definition.SetRowKey(DBRow::MakeKey(KBegin));
        definition.SetLocale(user->GetLocale());
        definition.SetXSeriesCalc(Units(texts[0]));
        definition.SetXSeriesFormula(calcs.GetFromIndex(0));
        // The definition counts Y series from 0, so calculation i goes to series i - 1: "Main::A *
        // 2 + Main::B", index 3, becomes Y series 2.
        for (int i = 1; i < 4; ++i) {
            definition.SetYSeriesCalc(Units(texts[i]), i - 1);
            definition.SetYSeriesFormula(calcs.GetFromIndex(i), i - 1);
        }

        db = DBBench::OpenSQLite(folder, "WAL", CacheKiB(), "chart_data_bench");
        // The transaction opened here stays open until the COMMIT after the loop, which spares a
        // commit for each row. As INTEGER PRIMARY KEY, id is the row id itself, so the later ORDER
        // BY id needs no sort.
        DBBench::Exec(db, "CREATE TABLE r(id INTEGER PRIMARY KEY, name TEXT, a REAL, b REAL); BEGIN;", "chart_data_bench");
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(db, "INSERT INTO r VALUES(?1, ?2, ?3, ?4)", -1, &insert, nullptr) != SQLITE_OK)
            std::abort();
        for (long i = 0; i < Records(); ++i) {
            sqlite3_bind_int64(insert, 1, i + 1);
            const std::string name = NameOf(i);
            // SQLITE_TRANSIENT has SQLite take its own copy, since name is gone at the end of each
            // pass while the binding outlasts the reset.
            sqlite3_bind_text(insert, 2, name.data(), int(name.size()), SQLITE_TRANSIENT);
            // Parameters 1 and 2 are the id and the name, so number field f binds to f + 2.
            for (int f = 1; f < kFields; ++f) {
                char text[32];
                std::snprintf(text, sizeof text, "%.2f", NumberOf(i, f));
                sqlite3_bind_double(insert, f + 2, std::stod(text));
            }
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            // A stepped statement has to be reset before SQLite accepts new bindings for it.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        DBBench::Exec(db, "COMMIT;", "chart_data_bench");
        std::fprintf(stderr, "chart_data_bench: %ld records\n", Records());
    }

    // An occurrence "Main" of the table and the fields' names, for the calculations.
    void NameSchema() {
        DBSchema schema(*user);
        DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
        if (occurrences.Open() != 0) std::abort();
        DBTableAlias alias(occurrences, KNull);
        if (alias.Create(nullptr) != 0 || alias.SetName(Units("Main")) != 0) std::abort();
        HBSerialKey<5> local{std::in_place, 0};
        local = KLocalToFile;
        alias.SetDefinition(local, table);
        if (alias.Commit(true, nullptr) != 0) std::abort();
        occurrence = alias.GetKey();
        DBFieldCatalog* named = schema.GetFieldCatalog(table, false);
        // The catalog may come back already open, so it is opened only when it is not.
        if (!named || (!named->IsOpen() && named->Open() != 0)) std::abort();
        for (int f = 0; f < kFields; ++f) {
            DBField field(*named, HBSerialKey<5>(uint64_t(f + 1)));
            if (field.Open() != 0 || field.SetName(Units(kNames[f])) != 0 || field.Commit(true, nullptr) != 0)
                std::abort();
        }
        // The occurrence and the fields were each committed above; this commits the schema that
        // holds them.
        if (schema.Commit(nullptr) != 0) std::abort();
    }
};

// The first benchmark to call this builds the fixture, before its timed loop starts, so the
// loading of records is not measured.
Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

void Check(const Container& container) {
    if (container.mRows != Records() || container.mLabels.back().empty()) std::abort();
}

// The container is made inside the timed loop, as in the other two benchmarks, so its allocation
// weighs the same on all three.
void BM_ChartDataBlocking(benchmark::State& state) {
    Fixture& f = Shared();
    long written = 0;
    for (auto _ : state) {
        Container container(Records());
        QXChart::ChartDataGenerator generator;
        if (generator.BeginChartGeneration(container, f.definition) != 0) std::abort();
        float progress = 0;
        if (generator.GenerateChartData(0.0f, progress, true) != 5) std::abort();
        generator.EndChartGeneration();
        Check(container);
        written += container.mRows;
    }
    DBBench::Report(state, written);
}

void BM_ChartDataSliced(benchmark::State& state) {
    Fixture& f = Shared();
    long written = 0, slices = 0;
    for (auto _ : state) {
        Container container(Records());
        QXChart::ChartDataGenerator generator;
        if (generator.BeginChartGeneration(container, f.definition) != 0) std::abort();
        float progress = 0;
        int code = 4;
        // Code 4 asks for another slice and 5 means finished; any other code leaves the loop and
        // aborts. The generator keeps its place between calls, so all slices must go to the same
        // one.
        while (code == 4) {
            code = generator.GenerateChartData(0.05f, progress, false);
            ++slices;
        }
        if (code != 5) std::abort();
        generator.EndChartGeneration();
        Check(container);
        written += container.mRows;
    }
    // kAvgIterations divides the total by the iterations, giving slices per full generation.
    state.counters["slices"] = benchmark::Counter(double(slices), benchmark::Counter::kAvgIterations);
    DBBench::Report(state, written);
}

void BM_SQLiteSelectIntoContainer(benchmark::State& state) {
    Fixture& f = Shared();
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(f.db, "SELECT name, a, b, a * 2 + b FROM r ORDER BY id", -1, &select, nullptr) != SQLITE_OK)
        std::abort();
    long written = 0;
    for (auto _ : state) {
        Container container(Records());
        unsigned long row = 0;
        // The text pointer from SQLite holds only until the next step, which is enough because the
        // container copies it. Columns 1 to 3 match the container's series numbers.
        while (sqlite3_step(select) == SQLITE_ROW) {
            container.SetValue(row, 0, reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
            for (int c = 1; c <= 3; ++c) container.SetValue(row, c, sqlite3_column_double(select, c));
            ++row;
        }
        sqlite3_reset(select);
        Check(container);
        written += container.mRows;
    }
    sqlite3_finalize(select);
    DBBench::Report(state, written);
}

}  // namespace

// One iteration is a whole pass over the records, so five repetitions supply the spread and only
// their aggregates are reported. Rates use wall-clock time.
#define QX_BULK_BENCHMARK(name) \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime()->ReportAggregatesOnly(true)
QX_BULK_BENCHMARK(BM_ChartDataBlocking);
QX_BULK_BENCHMARK(BM_ChartDataSliced);
QX_BULK_BENCHMARK(BM_SQLiteSelectIntoContainer);
