// The value node's operators as the solver fires them (DefaultSolvePolish: operands off the
// operand stack, the method on the first, the result pushed back) against libmpdec doing
// the same arithmetic and comparison on 16-digit numbers, and text less-than through the
// collation-key comparators against ICU's collator at primary strength, and two texts joined
// against ICU joining two strings. Each operation
// starts from its operand values again, on both sides, since an operator overwrites its
// first operand.

#include <benchmark/benchmark.h>
#include <unicode/ucol.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Calc/Comparator.h"
#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

#ifdef QX_HAVE_LIBMPDEC
#include <mpdecimal.h>
#endif

namespace {

using namespace Quarn;

constexpr int kOperations = 1000000;
constexpr int kOperands = 64;

const Locale& English() {
    static const Locale locale(Locale::kEnglish);
    return locale;
}

// Numbers of 16 significant digits: 7 integer digits and 9 fraction digits.
std::string Operand(int seed) {
    unsigned state = 2654435761u * unsigned(seed + 1);
    std::string text;
    for (int i = 0; i < 16; ++i) {
        state = state * 1103515245u + 12345u;
        if (i == 7) text += '.';
        text += char('1' + (state >> 16) % 9);
    }
    return text;
}

std::vector<DBData> NumberValues() {
    std::vector<DBData> values;
    for (int i = 0; i < kOperands; ++i) {
        const std::string text = Operand(i);
        FixPt number(FixPt::kMinPrecision);
        number.Set(text.data(), text.size(), English());
        DBData value(nullptr, nullptr, kDBNumber);
        value.SetAsNumber(number, kDBNumber);
        values.push_back(value);
    }
    return values;
}

// Operands set as the solver's reader sets constants: numbers by number, texts by value.
void Set(DBDataArg& node, const DBData& value) {
    if (value.GetDataType() == kDBNumber)
        node.SetValue(value.GetAsNumber(), kDBNumber);
    else
        node.SetValue(value);
}

void Solve(benchmark::State& state, uint16_t opcode, const std::vector<DBData>& values) {
    DBCalcSolver solver(nullptr);
    DBPolishEnv& env = solver.GetPolishEnv();
    DBConstantArg* x = solver.GetConstantArg();
    DBConstantArg* y = solver.GetConstantArg();
    bool nonEmpty = false;
    int i = 0;
    for (auto _ : state) {
        Set(*x, values[i % kOperands]);
        Set(*y, values[(i + 7) % kOperands]);
        ++i;
        env.PushOperand(x);
        env.PushOperand(y);
        const DBError error = solver.DefaultSolvePolish(opcode, 0, nonEmpty, 65535);
        benchmark::DoNotOptimize(error);
        env.PopOperand();  // x, the result
        // y went back to the solver's pool, as a constant read from a formula does; the
        // next constant comes from there again.
        y = solver.GetConstantArg();
    }
    delete x;
    delete y;
}

void CalcAdd(benchmark::State& state) { Solve(state, 37, NumberValues()); }
void CalcMultiply(benchmark::State& state) { Solve(state, 39, NumberValues()); }
void CalcDivide(benchmark::State& state) { Solve(state, 40, NumberValues()); }
void CalcIsLessThan(benchmark::State& state) { Solve(state, 65, NumberValues()); }

#ifdef QX_HAVE_LIBMPDEC
struct Mpd {
    Mpd() = default;
    explicit Mpd(const std::string& text) {
        mpd_context_t exact;
        mpd_maxcontext(&exact);
        uint32_t status = 0;
        mpd_qset_string(value, text.c_str(), &exact, &status);
    }
    ~Mpd() { mpd_del(value); }
    Mpd(const Mpd&) = delete;
    Mpd& operator=(const Mpd&) = delete;
    mpd_t* value = mpd_qnew();
};

// The digits the value node carries: integer digits, 16 fraction digits and 2 guard digits.
mpd_context_t Context() {
    mpd_context_t context;
    mpd_init(&context, 7 + 18);
    context.round = MPD_ROUND_HALF_UP;
    return context;
}

template <void (*Operation)(mpd_t*, const mpd_t*, const mpd_t*, const mpd_context_t*, uint32_t*)>
void Mpdec(benchmark::State& state) {
    std::vector<std::unique_ptr<Mpd>> values;
    for (int i = 0; i < kOperands; ++i) values.push_back(std::make_unique<Mpd>(Operand(i)));
    Mpd x, y;
    const mpd_context_t context = Context();
    int i = 0;
    for (auto _ : state) {
        uint32_t status = 0;
        mpd_qcopy(x.value, values[i % kOperands]->value, &status);
        mpd_qcopy(y.value, values[(i + 7) % kOperands]->value, &status);
        ++i;
        Operation(x.value, x.value, y.value, &context, &status);
        benchmark::DoNotOptimize(x.value);
    }
}

void MpdecLessThan(mpd_t* result, const mpd_t* a, const mpd_t* b, const mpd_context_t*, uint32_t* status) {
    benchmark::DoNotOptimize(result);
    int less = mpd_qcmp(a, b, status) < 0;
    benchmark::DoNotOptimize(less);
}

void MpdecAdd(benchmark::State& state) { Mpdec<mpd_qadd>(state); }
void MpdecMultiply(benchmark::State& state) { Mpdec<mpd_qmul>(state); }
void MpdecDivide(benchmark::State& state) { Mpdec<mpd_qdiv>(state); }
void MpdecIsLessThan(benchmark::State& state) { Mpdec<MpdecLessThan>(state); }
#else
void MpdMissing(benchmark::State& state) {
    for (auto _ : state) {
    }
    state.SkipWithError("libmpdec source not at hand when built: run tools/bench-peers and rebuild");
}
void MpdecAdd(benchmark::State& state) { MpdMissing(state); }
void MpdecMultiply(benchmark::State& state) { MpdMissing(state); }
void MpdecDivide(benchmark::State& state) { MpdMissing(state); }
void MpdecIsLessThan(benchmark::State& state) { MpdMissing(state); }
#endif

// Words of 6 to 14 letters, many sharing long prefixes, with a few accented letters.
std::vector<std::u16string> Words() {
    std::vector<std::u16string> words;
    unsigned state = 7919;
    const std::u16string stems[] = {u"calcul", u"r\u00E9sum", u"Databa", u"number", u"collat"};
    for (int i = 0; i < kOperands; ++i) {
        std::u16string word = stems[i % 5];
        const int extra = 1 + i % 8;
        for (int k = 0; k < extra; ++k) {
            state = state * 1103515245u + 12345u;
            word += char16_t('a' + (state >> 16) % 26);
        }
        words.push_back(word);
    }
    return words;
}

std::vector<DBData> WordValues() {
    std::vector<DBData> values;
    for (const std::u16string& word : Words()) {
        DBData value(nullptr, nullptr, kDBText);
        value.SetAsText(unistring(reinterpret_cast<const unsigned short*>(word.data()), word.size()), English(),
                        kDBText);
        values.push_back(value);
    }
    return values;
}

void CalcTextIsLessThan(benchmark::State& state) { Solve(state, 65, WordValues()); }
// Greater-than on the same pairs: the answer of one collation as well.
void CalcTextIsGreaterThan(benchmark::State& state) { Solve(state, 73, WordValues()); }

// The same pairs as compiled formulas of two text constants, each evaluation reading its
// formula through the solver's own stream as a calculation field's does: the formula's
// whole cost, its reading of the constants included.
void CalcTextIsLessThanFormula(benchmark::State& state) {
    const std::vector<std::u16string> words = Words();
    std::vector<std::string> formulas;
    for (int i = 0; i < kOperands; ++i) {
        const auto constant = [](const std::u16string& word) {
            return new DBConstantArg(nullptr,
                                     unistring(reinterpret_cast<const unsigned short*>(word.data()), word.size()));
        };
        DBOperation tree(65, constant(words[i]), constant(words[(i + 7) % kOperands]));
        StringSwapStream out;
        if (tree.WriteAsPolish(out) != 0) std::abort();
        formulas.push_back(out.str());
    }
    DBCalcSolver solver(nullptr);
    HBSerialKey<5> table;
    table = HBSerialKey<5>(0x80);
    DBConstantArg result(nullptr, uint16_t(19));
    int i = 0;
    for (auto _ : state) {
        const std::string& bytes = formulas[i++ % kOperands];
        solver.Reset(table, &solver.OwnStream(bytes.data(), bytes.data() + bytes.size()));
        benchmark::DoNotOptimize(solver.SolvePolish(result, 65535));
        solver.Clear();
    }
}

// Two text constants joined by a formula through the solver's loop, its result a text made
// anew (the first constant's copy, written in place), against ICU joining two strings into a
// string of its own.
void CalcTextConcatFormula(benchmark::State& state) {
    const std::vector<std::u16string> words = Words();
    std::vector<std::string> formulas;
    for (int i = 0; i < kOperands; ++i) {
        const auto constant = [](const std::u16string& word) {
            return new DBConstantArg(nullptr,
                                     unistring(reinterpret_cast<const unsigned short*>(word.data()), word.size()));
        };
        DBOperation tree(80, constant(words[i]), constant(words[(i + 7) % kOperands]));
        StringSwapStream out;
        if (tree.WriteAsPolish(out) != 0) std::abort();
        formulas.push_back(out.str());
    }
    DBCalcSolver solver(nullptr);
    HBSerialKey<5> table;
    table = HBSerialKey<5>(0x80);
    DBConstantArg result(nullptr, uint16_t(19));
    int i = 0;
    for (auto _ : state) {
        const std::string& bytes = formulas[i++ % kOperands];
        solver.Reset(table, &solver.OwnStream(bytes.data(), bytes.data() + bytes.size()));
        benchmark::DoNotOptimize(solver.SolvePolish(result, 65535));
        solver.Clear();
    }
}

void IcuConcat(benchmark::State& state) {
    std::vector<icu::UnicodeString> words;
    for (const std::u16string& word : Words()) words.emplace_back(word.data(), int32_t(word.size()));
    int i = 0;
    for (auto _ : state) {
        icu::UnicodeString joined(words[i % kOperands]);
        joined += words[(i + 7) % kOperands];
        ++i;
        benchmark::DoNotOptimize(joined.length());
    }
}

void TextLessThanComparator(benchmark::State& state) {
    std::vector<Text> texts;
    for (const std::u16string& word : Words())
        texts.emplace_back(unistring(reinterpret_cast<const unsigned short*>(word.data()), word.size()));
    int i = 0;
    for (auto _ : state) {
        LessThanComparator less(texts[i % kOperands], texts[(i + 7) % kOperands], English());
        ++i;
        benchmark::DoNotOptimize(less.Run());
    }
}

void IcuStrcoll(benchmark::State& state) {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open("en", &status);
    ucol_setStrength(collator, UCOL_PRIMARY);
    const std::vector<std::u16string> words = Words();
    int i = 0;
    for (auto _ : state) {
        const std::u16string& a = words[i % kOperands];
        const std::u16string& b = words[(i + 7) % kOperands];
        ++i;
        benchmark::DoNotOptimize(ucol_strcoll(collator, a.data(), int32_t(a.size()), b.data(), int32_t(b.size())) ==
                                 UCOL_LESS);
    }
    ucol_close(collator);
}

}  // namespace

BENCHMARK(CalcAdd)->Iterations(kOperations);
BENCHMARK(MpdecAdd)->Iterations(kOperations);
BENCHMARK(CalcMultiply)->Iterations(kOperations);
BENCHMARK(MpdecMultiply)->Iterations(kOperations);
BENCHMARK(CalcDivide)->Iterations(kOperations);
BENCHMARK(MpdecDivide)->Iterations(kOperations);
BENCHMARK(CalcIsLessThan)->Iterations(kOperations);
BENCHMARK(MpdecIsLessThan)->Iterations(kOperations);
BENCHMARK(CalcTextIsLessThan)->Iterations(kOperations);
BENCHMARK(CalcTextIsGreaterThan)->Iterations(kOperations);
BENCHMARK(CalcTextIsLessThanFormula)->Iterations(kOperations);
BENCHMARK(TextLessThanComparator)->Iterations(kOperations);
BENCHMARK(IcuStrcoll)->Iterations(kOperations);
BENCHMARK(CalcTextConcatFormula)->Iterations(kOperations);
BENCHMARK(IcuConcat)->Iterations(kOperations);
