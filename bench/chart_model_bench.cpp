// A chart with five Y series saved to and loaded from its chart object on a layout of a
// real file (its properties record, 15 calculations and its dependent sort fields), 10,000
// times, beside SQLite writing and reading the same values as one row of a BLOB and 15
// TEXT columns per chart, the 10,000 in one transaction.

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Charting/Model/ChartModelBuilder.h"
#include "Charting/Utils/DBCalcWrapper.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBResource.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/unistring.h"
#include "bench/db_bench_fixture.h"

using namespace Quarn;
using namespace QXChart;

namespace {

// Times saving and loading a chart model through a layout object against SQLite storing the same
// data. One fixture, built at first use, makes the database, a layout with one chart object and
// the chart itself, then copies out the properties record and calculation texts that the SQLite
// benchmark binds. The chart benchmarks work on the fixture's open object list and do not commit
// the layout inside their loops. A failed setup step ends the process, while a failed load or row
// read is reported as that benchmark's error.
constexpr int kRounds = 10000;
constexpr int kYSeries = 5;
// Three titles (chart, X axis, Y axis), the X series and its title make 5, and each Y series adds
// its value and its title: 5 + 2 * 5 = 15. The SQLite table takes its number of text columns from
// this, and the fixture checks its collected texts against it.
constexpr int kCalcs = 5 + 2 * kYSeries;

unistring U(const std::string& s) {
    unistring u;
    u.ConvertFromStdString(s.c_str(), 1);
    return u;
}

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "chart setup: %s failed\n", what);
        std::exit(1);
    }
}

// The chart: titles and series as literal texts, a line chart with a legend.
std::unique_ptr<IChartModel> MakeChart(const ChartModelBuilder& builder) {
    std::unique_ptr<IChartModel> chart(builder.CreateChart());
    // The inner quotes belong to the calculation: they make it a text literal rather than a name
    // to be looked up.
    chart->GetChartTitle()->GetCalc()->SetText(U("\"Sales by month\""));
    chart->GetXAxis()->GetTitle()->GetCalc()->SetText(U("\"Month\""));
    chart->GetYAxis()->GetTitle()->GetCalc()->SetText(U("\"Amount\""));
    chart->GetXSeries()->GetCalc()->SetText(U("\"Jan\""));
    chart->GetXSeries()->GetTitle()->GetCalc()->SetText(U("\"Months\""));
    ISeriesListModel& list = *chart->GetYSeriesList();
    // Emptied first so that the list ends up with exactly kYSeries entries, the number
    // BM_Chart_SaveAndLoad expects after loading.
    list.Clear();
    for (int i = 0; i < kYSeries; ++i) {
        ISeriesModel* series = list.CreateSeries();
        // These calculations are bare numbers, 100 to 500, while the series titles are quoted
        // texts, \"Region 1\" to \"Region 5\".
        series->GetCalc()->SetText(U(std::to_string(100 * (i + 1))));
        series->GetTitle()->GetCalc()->SetText(U("\"Region " + std::to_string(i + 1) + "\""));
        list.Append(series);
    }
    chart->GetVisual()->SetChartType(kChartType_Line);
    chart->GetLegend()->SetLegendStyle(kLegendStyle_Normal);
    return chart;
}

// Member order matters, since members are destroyed from last to first: the layout goes before the
// catalog it was made with, and both go before the database. The lock manager is declared first
// and so outlives them all, as the engine is given its address.
struct Fixture {
    DBBench::GrantingLockManager locks;
    DBBench::Database db;
    std::unique_ptr<QXLayoutCatalog> catalog;
    std::unique_ptr<QXLayout> layout;
    LayoutObjectListIter objects;
    short chartIndex = -1;
    ChartModelBuilder builder;
    std::unique_ptr<IChartModel> chart;
    std::string record;                // the chart's properties record
    std::vector<std::string> texts;   // its calculation texts, in number order

    Fixture() {
        DBBench::StartEngine(8192);
        DBLockManager::Install(&locks);
        UniversalPath strings;
        strings.SetCommandLineFormat(U(QX_STRS_FILE));
        Check(DBResource::OpenResource(strings), "engine texts");
        DBCalcScan::UnSetup();
        DBCalcScan::Setup();
        db.CreateDatabase(DBBench::MakeFolder("chartmodel-XXXXXX"));
        catalog = std::make_unique<QXLayoutCatalog>(*db.user);
        HBSerialKey<7> key;
        {
            // Only the key and the object's index leave this block. The layout that the benchmarks
            // use is a second object, opened by that key after this one has been committed and
            // destroyed.
            QXLayout made(*catalog, KNull);
            Check(made.Create(nullptr) == 0, "layout");
            Check(made.SetName(U("Charts")) == 0, "name");
            Check(made.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(600))), "part");
            LayoutObject object(LayoutObject::kExternalChart);
            object.mBoundsRect = CoordRect(Coord(10), Coord(10), Coord(410), Coord(310));
            // The index is kept because Save and Load find the chart object by it in the list of
            // the reopened layout.
            chartIndex = made.GetObjectList(true).GetList()->Add(object, nullptr);
            Check(chartIndex >= 0, "chart object");
            Check(made.Commit(true, nullptr) == 0, "commit");
            key = made.GetKey();
        }
        layout = std::make_unique<QXLayout>(*catalog, key);
        Check(layout->Open() == 0, "open");
        objects = layout->GetObjectList(true);
        chart = MakeChart(builder);
        // Saving here proves once that the object accepts the chart, before a benchmark relies on
        // it.
        Check(chart->Save(objects, chartIndex), "save");
        StringSwapStream stream;
        chart->Write(static_cast<SwapOStream&>(stream));
        record = stream.str();
        // The order is that of the columns c0 to c14: the five single calculations, then value and
        // title of each Y series in turn, so series 0 fills c5 and c6.
        std::vector<const ICalcModel*> calcs = {chart->GetChartTitle()->GetCalc(),
                                                chart->GetXAxis()->GetTitle()->GetCalc(),
                                                chart->GetYAxis()->GetTitle()->GetCalc(), chart->GetXSeries()->GetCalc(),
                                                chart->GetXSeries()->GetTitle()->GetCalc()};
        for (int i = 0; i < kYSeries; ++i) {
            calcs.push_back(chart->GetYSeriesList()->Get(i)->GetCalc());
            calcs.push_back(chart->GetYSeriesList()->Get(i)->GetTitle()->GetCalc());
        }
        for (const ICalcModel* calc : calcs) {
            std::string text;
            // Each 16-bit unit is cut to one byte. That loses nothing here because the texts set
            // in MakeChart are plain ASCII; other characters would need a real conversion to
            // UTF-8.
            for (unsigned short c : calc->GetText()) text.push_back(char(c));
            texts.push_back(text);
        }
        Check(int(texts.size()) == kCalcs, "calculations");
    }
};

// Built by the first benchmark that asks for it, ahead of its timed loop, and shared by the rest.
Fixture& F() {
    static Fixture f;
    return f;
}

void BM_Chart_SaveAndLoad(benchmark::State& state) {
    Fixture& f = F();
    for (auto _ : state) {
        for (int i = 0; i < kRounds; ++i) {
            f.chart->Save(f.objects, f.chartIndex);
            std::unique_ptr<IChartModel> loaded(f.builder.CreateChart());
            // The series count is checked too, so that a load which returns true but brings back
            // fewer series is not timed as a good one.
            if (!loaded->Load(f.objects, f.chartIndex) || loaded->GetYSeriesList()->Size() != kYSeries) {
                // Reporting the error does not leave a range-based loop by itself, hence the
                // return.
                state.SkipWithError("chart not loaded");
                return;
            }
            benchmark::DoNotOptimize(loaded->GetYSeriesList()->Get(kYSeries - 1)->GetCalc()->GetFormula());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRounds);
}

// The two halves alone, to show where the time goes.
void BM_Chart_Save(benchmark::State& state) {
    Fixture& f = F();
    for (auto _ : state)
        for (int i = 0; i < kRounds; ++i) f.chart->Save(f.objects, f.chartIndex);
    state.SetItemsProcessed(int64_t(state.iterations()) * kRounds);
}

void BM_Chart_Load(benchmark::State& state) {
    Fixture& f = F();
    // Saved once outside the timed loop, so the object holds this chart whichever benchmarks ran
    // before and the loop times loading alone.
    f.chart->Save(f.objects, f.chartIndex);
    for (auto _ : state) {
        for (int i = 0; i < kRounds; ++i) {
            std::unique_ptr<IChartModel> loaded(f.builder.CreateChart());
            if (!loaded->Load(f.objects, f.chartIndex)) {
                state.SkipWithError("chart not loaded");
                return;
            }
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRounds);
}

void BM_SQLite_WriteAndReadRow(benchmark::State& state) {
    Fixture& f = F();
    const std::string path = DBBench::MakeFolder("chartmodel-sqlite-XXXXXX") + "/charts.db";
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    std::string columns, marks, names;
    for (int i = 0; i < kCalcs; ++i) {
        // Each piece starts with its own comma because a fixed first column precedes it in all
        // three statements. With 15 calculations the insert has 16 parameters: the record is
        // number 1 and the texts are 2 to 16.
        columns += ", c" + std::to_string(i) + " TEXT";
        marks += ", ?";
        names += ", c" + std::to_string(i);
    }
    sqlite3_exec(db, ("CREATE TABLE charts(id INTEGER PRIMARY KEY, props BLOB" + columns + ")").c_str(), nullptr,
                 nullptr, nullptr);
    sqlite3_stmt* write = nullptr;
    // The id is fixed at 1, so every round replaces the same row and the table does not grow.
    sqlite3_prepare_v2(db, ("INSERT OR REPLACE INTO charts VALUES(1, ?" + marks + ")").c_str(), -1, &write, nullptr);
    sqlite3_stmt* read = nullptr;
    sqlite3_prepare_v2(db, ("SELECT props" + names + " FROM charts WHERE id = 1").c_str(), -1, &read, nullptr);
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < kRounds; ++i) {
            // SQLITE_STATIC makes SQLite keep the pointer instead of copying. That holds because
            // the record and the texts belong to the fixture, which outlives the statement and is
            // not changed during the loop.
            sqlite3_bind_blob(write, 1, f.record.data(), int(f.record.size()), SQLITE_STATIC);
            for (int c = 0; c < kCalcs; ++c)
                sqlite3_bind_text(write, c + 2, f.texts[size_t(c)].data(), int(f.texts[size_t(c)].size()), SQLITE_STATIC);
            sqlite3_step(write);
            // A statement must be reset before new values can be bound to it in the next round.
            sqlite3_reset(write);
            // The read runs on the same connection, so it sees the row just written although the
            // transaction is still open.
            if (sqlite3_step(read) != SQLITE_ROW) {
                state.SkipWithError("row not read");
                break;
            }
            benchmark::DoNotOptimize(sqlite3_column_blob(read, 0));
            // Result columns count from 0 and parameters from 1, so the texts are columns 1 to 15
            // here. The pointers are good only until the reset below.
            for (int c = 1; c <= kCalcs; ++c) benchmark::DoNotOptimize(sqlite3_column_text(read, c));
            sqlite3_reset(read);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    // Both statements go before the connection, as sqlite3_close refuses to close while one is
    // left.
    sqlite3_finalize(write);
    sqlite3_finalize(read);
    sqlite3_close(db);
    state.SetItemsProcessed(int64_t(state.iterations()) * kRounds);
}

}  // namespace

// One iteration already holds 10,000 rounds, so the number of iterations is fixed at 3 instead of
// being searched for; the item rate then rests on 30,000 charts.
BENCHMARK(BM_Chart_SaveAndLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Chart_Save)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Chart_Load)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SQLite_WriteAndReadRow)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
