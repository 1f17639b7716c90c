// Number and date functions through compiled formulas solved by one reused solver: Round,
// Mod, Exp, Ln and Sqrt of a million 16-digit numbers beside libmpdec doing the same at the
// same digits, and Date, DayOfWeek and WeekOfYearFiscal of a million dates beside SQLite's
// date() and strftime() over a table of the same values; the formula of the operand alone
// shows the solver's own share. The solver reads each formula with its own stream, as a
// calculation field's evaluation does. One iteration is a million values on each side.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/SwapStreams.h"

#ifdef QX_HAVE_LIBMPDEC
#include <mpdecimal.h>
#endif

namespace {

using namespace Quarn;

constexpr int kValues = 1000000;
constexpr int kFormulas = 256;

const Locale& English() {
    static const Locale locale(Locale::kEnglish);
    return locale;
}

// 16 significant digits, `whole` of them before the point.
std::string Digits(int seed, int whole) {
    unsigned state = 2654435761u * unsigned(seed + 1);
    std::string text;
    for (int i = 0; i < 16; ++i) {
        state = state * 1103515245u + 12345u;
        if (i == whole) text += '.';
        text += char('1' + (state >> 16) % 9);
    }
    return text;
}

DBConstantArg* Number(const std::string& text) {
    FixPt number(FixPt::kMinPrecision);
    number.Set(text.data(), text.size(), English());
    return new DBConstantArg(nullptr, number);
}

std::string Compile(DBCalc* tree) {
    StringSwapStream out;
    if (tree->WriteAsPolish(out) != 0) std::abort();
    delete tree;
    return out.str();
}

// The digits of the number functions' operands: Exp's stay below 10.
int WholeDigits(uint16_t opcode) { return opcode == 46 ? 1 : 7; }

std::vector<std::string> NumberFormulas(uint16_t opcode) {
    std::vector<std::string> formulas;
    for (int i = 0; i < kFormulas; ++i) {
        DBCalc* x = Number(Digits(i, WholeDigits(opcode)));
        DBCalc* tree = opcode == 50   ? new DBOperation(50, x, Number("2"))
                       : opcode == 43 ? new DBOperation(43, x, Number("7.25"))
                                      : new DBOperation(opcode, x);
        formulas.push_back(Compile(tree));
    }
    return formulas;
}

struct DateParts {
    int year, month, day;
};

DateParts DateOf(int i) {
    unsigned state = 2246822519u * unsigned(i + 1);
    state ^= state >> 13;
    state *= 3266489917u;
    return {int(1900 + state % 200), int(1 + (state >> 8) % 12), int(1 + (state >> 16) % 28)};
}

// A date as formulas hold one: its day number (day 1 is 0001-01-01), which the date
// functions read as that date.
DBConstantArg* DateConstant(const DateParts& parts) {
    DateTime date;
    date.SetDate(short(parts.month), short(parts.day), short(parts.year), true);
    return Number(std::to_string(date.GetDaysSinceEpoch()));
}

std::vector<std::string> DateFormulas(uint16_t opcode) {
    std::vector<std::string> formulas;
    for (int i = 0; i < kFormulas; ++i) {
        const DateParts parts = DateOf(i);
        DBCalc* tree;
        if (opcode == 112)
            tree = new DBOperation(112, Number(std::to_string(parts.month)), Number(std::to_string(parts.day)),
                                   Number(std::to_string(parts.year)));
        else if (opcode == 120)
            tree = new DBOperation(120, DateConstant(parts), Number("2"));
        else
            tree = new DBOperation(opcode, DateConstant(parts));
        formulas.push_back(Compile(tree));
    }
    return formulas;
}

void SolveMillion(benchmark::State& state, const std::vector<std::string>& formulas) {
    DBCalcSolver solver(nullptr);
    HBSerialKey<5> table;
    table = HBSerialKey<5>(0x80);
    DBConstantArg result(nullptr, uint16_t(19));
    for (auto _ : state) {
        for (int i = 0; i < kValues; ++i) {
            const std::string& bytes = formulas[i % kFormulas];
            solver.Reset(table, &solver.OwnStream(bytes.data(), bytes.data() + bytes.size()));
            const DBError error = solver.SolvePolish(result, 65535);
            benchmark::DoNotOptimize(error);
            solver.Clear();
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kValues);
}

// The solver's own share: formulas of the operand alone.
void CalcOperandAlone(benchmark::State& state) {
    std::vector<std::string> formulas;
    for (int i = 0; i < kFormulas; ++i) formulas.push_back(Compile(Number(Digits(i, 7))));
    SolveMillion(state, formulas);
}
void CalcRound(benchmark::State& state) { SolveMillion(state, NumberFormulas(50)); }
void CalcMod(benchmark::State& state) { SolveMillion(state, NumberFormulas(43)); }
void CalcExp(benchmark::State& state) { SolveMillion(state, NumberFormulas(46)); }
void CalcLn(benchmark::State& state) { SolveMillion(state, NumberFormulas(57)); }
void CalcSqrt(benchmark::State& state) { SolveMillion(state, NumberFormulas(52)); }
void CalcDate(benchmark::State& state) { SolveMillion(state, DateFormulas(112)); }
void CalcDayOfWeek(benchmark::State& state) { SolveMillion(state, DateFormulas(115)); }
void CalcWeekOfYearFiscal(benchmark::State& state) { SolveMillion(state, DateFormulas(120)); }

#ifdef QX_HAVE_LIBMPDEC
// The same operations at the digits a 16-digit number of the engine carries: 7 integer
// digits and 16 fraction digits plus 2 guard digits.
enum class Op { kRound, kMod, kExp, kLn, kSqrt };

void Mpdec(benchmark::State& state, Op op) {
    mpd_context_t context;
    mpd_init(&context, 7 + 18);
    mpd_context_t exact;
    mpd_maxcontext(&exact);
    uint32_t status = 0;
    std::vector<mpd_t*> values;
    for (int i = 0; i < kFormulas; ++i) {
        mpd_t* value = mpd_qnew();
        mpd_qset_string(value, Digits(i, op == Op::kExp ? 1 : 7).c_str(), &exact, &status);
        values.push_back(value);
    }
    mpd_t* hundredth = mpd_qnew();
    mpd_qset_string(hundredth, "0.01", &exact, &status);
    mpd_t* divisor = mpd_qnew();
    mpd_qset_string(divisor, "7.25", &exact, &status);
    mpd_t* result = mpd_qnew();
    context.round = MPD_ROUND_HALF_UP;
    for (auto _ : state) {
        for (int i = 0; i < kValues; ++i) {
            const mpd_t* x = values[i % kFormulas];
            switch (op) {
            case Op::kRound: mpd_qquantize(result, x, hundredth, &context, &status); break;
            case Op::kMod: mpd_qrem(result, x, divisor, &context, &status); break;
            case Op::kExp: mpd_qexp(result, x, &context, &status); break;
            case Op::kLn: mpd_qln(result, x, &context, &status); break;
            case Op::kSqrt: mpd_qsqrt(result, x, &context, &status); break;
            }
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kValues);
    for (mpd_t* value : values) mpd_del(value);
    mpd_del(hundredth);
    mpd_del(divisor);
    mpd_del(result);
}
#else
void Mpdec(benchmark::State& state, int) {
    state.SkipWithError("libmpdec source not at hand when built: run tools/bench-peers and rebuild");
}
namespace Op {
constexpr int kRound = 0, kMod = 1, kExp = 2, kLn = 3, kSqrt = 4;
}
#endif

void MpdecRound(benchmark::State& state) { Mpdec(state, Op::kRound); }
void MpdecMod(benchmark::State& state) { Mpdec(state, Op::kMod); }
void MpdecExp(benchmark::State& state) { Mpdec(state, Op::kExp); }
void MpdecLn(benchmark::State& state) { Mpdec(state, Op::kLn); }
void MpdecSqrt(benchmark::State& state) { Mpdec(state, Op::kSqrt); }

// A table of a million rows of the same dates (as year, month and day, and as ISO text),
// in memory.
sqlite3* DateTable() {
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::abort();
    sqlite3_exec(db, "CREATE TABLE d(y INTEGER, m INTEGER, dd INTEGER, iso TEXT)", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO d VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
    for (int i = 0; i < kValues; ++i) {
        const DateParts parts = DateOf(i % kFormulas);
        char iso[16];
        std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", parts.year, parts.month, parts.day);
        sqlite3_bind_int(insert, 1, parts.year);
        sqlite3_bind_int(insert, 2, parts.month);
        sqlite3_bind_int(insert, 3, parts.day);
        sqlite3_bind_text(insert, 4, iso, -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return db;
}

void Sqlite(benchmark::State& state, const char* select) {
    static sqlite3* db = DateTable();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, select, -1, &statement, nullptr) != SQLITE_OK) std::abort();
    for (auto _ : state) {
        int rows = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_text(statement, 0));
            ++rows;
        }
        sqlite3_reset(statement);
        if (rows != kValues) std::abort();
    }
    sqlite3_finalize(statement);
    state.SetItemsProcessed(int64_t(state.iterations()) * kValues);
}

// Date(month; day; year) carries the day as the offset from the month's first day.
void SqliteDate(benchmark::State& state) {
    Sqlite(state, "SELECT date(printf('%04d-%02d-01', y, m), '+' || (dd - 1) || ' days') FROM d");
}
void SqliteDayOfWeek(benchmark::State& state) { Sqlite(state, "SELECT strftime('%w', iso) FROM d"); }
// The Monday-first week number; SQLite 3.40 has no ISO week.
void SqliteWeekOfYear(benchmark::State& state) { Sqlite(state, "SELECT strftime('%W', iso) FROM d"); }

}  // namespace

BENCHMARK(CalcOperandAlone)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(CalcRound)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(MpdecRound)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(CalcMod)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(MpdecMod)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(CalcExp)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(MpdecExp)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(CalcLn)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(MpdecLn)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(CalcSqrt)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(MpdecSqrt)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(CalcDate)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(SqliteDate)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(CalcDayOfWeek)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(SqliteDayOfWeek)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(CalcWeekOfYearFiscal)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(SqliteWeekOfYear)->Unit(benchmark::kMillisecond)->Iterations(1);
