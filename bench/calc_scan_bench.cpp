// Formulas read by the formula scanner: 10,000 formulas of about 200 characters naming the
// fields of a 50-field table (arithmetic, Abs and Round, numbers), every token read with
// its names resolved against the file's occurrence and field catalogs and the function
// tables, beside SQLite preparing the same expressions as SELECT <expr> FROM t over a table
// with the same columns (sqlite3_prepare_v2 resolves the column names as well; it also
// builds its program, which the scanner leaves to the parser).
//
// One scanner reads every formula in turn, as a token-stream run does. Time per formula is
// time / 10,000.

#include "bench/calc_bench_formulas.h"

#include "DBEngine/Calc/DBCalc.h"
#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Calc/DBScanError.h"

using namespace Quarn;
using namespace Quarn::CalcBench;

namespace {

void BM_ScanFormulas(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    DBCalcScan scanner(Locale(Locale::kEnglish), fixture.database.user->GetTableAliasCatalog(), nullptr);
    long tokens = 0;
    for (auto _ : state) {
        for (const Text& text : fixture.texts) {
            scanner.InitializeScanner(&text);
            for (;;) {
                DBCalc* node = nullptr;
                DBScanError error;
                const uint16_t token = scanner.GetToken(node, error, fixture.context, nullptr, nullptr);
                delete node;
                if (token == DBCalcScan::kErrorToken) std::abort();
                if (token == DBCalcScan::kEndToken) break;
                ++tokens;
            }
        }
    }
    benchmark::DoNotOptimize(tokens);
    DBBench::Report(state, long(kFormulas * state.iterations()));
}
BENCHMARK(BM_ScanFormulas)->Unit(benchmark::kMillisecond);

void BM_SQLitePrepareSelects(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    std::vector<std::string> selects;
    for (const Formula& f : fixture.formulas) selects.push_back("SELECT " + f.sql + " FROM t");
    for (auto _ : state) {
        for (const std::string& sql : selects) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(fixture.peer, sql.c_str(), int(sql.size()), &statement, nullptr) != SQLITE_OK)
                std::abort();
            sqlite3_finalize(statement);
        }
    }
    DBBench::Report(state, long(kFormulas * state.iterations()));
}
BENCHMARK(BM_SQLitePrepareSelects)->Unit(benchmark::kMillisecond);

}  // namespace
