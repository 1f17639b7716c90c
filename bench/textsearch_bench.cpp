// Finding a pattern in a 10 MB text (5 million UTF-16 units): the text buffer's exact search
// beside std::boyer_moore_horspool_searcher, and its case-folded search beside ICU's case
// folding (fold the text and search it, and ICU's case-insensitive compare at candidates).
// The pattern stands near the end, so every search reads nearly the whole text.

#include <benchmark/benchmark.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Support/Text/TextBuffer.h"
#include "Support/Text/Unicode.h"

using namespace Quarn;

namespace {

// 5 << 20 is 5,242,880 units, or 10,485,760 bytes. The byte counts and the candidate loop's bound
// use this constant in place of the text's size, so the two must stay equal.
constexpr size_t kUnits = 5u << 20;

// Built once from a fixed seed, so each run searches the same text. No word holds a digit, so a
// pattern ending in 4711 cannot turn up by chance before the planted one.
const std::u16string& Text() {
    static const std::u16string text = [] {
        const char16_t* const words[] = {u"invoice", u"Customer", u"total", u"Stra\u00DFe", u"ORDER",
                                         u"m\u00FCller", u"date", u"Amount", u"line", u"\u00C9t\u00E9"};
        std::mt19937 rng(1);
        std::u16string t;
        // The last pass can overshoot by at most 8 units (an 8-unit word and its separator added
        // at kUnits - 1), so the spare 32 rule out a reallocation.
        t.reserve(kUnits + 32);
        while (t.size() < kUnits) {
            t += words[rng() % std::size(words)];
            t += (rng() % 9 == 0) ? u'\n' : u' ';
        }
        // Cuts the overshoot, perhaps in mid-word, to reach the exact length.
        t.resize(kUnits);
        return t;
    }();
    return text;
}

struct Fixture {
    std::u16string text = Text();
    std::u16string pattern;
    std::u16string foldedPattern;  // as it appears in the text, in another case
    TextBuffer buffer;

    Fixture() {
        pattern = u"Customer invoice total 4711";
        foldedPattern = u"CUSTOMER INVOICE TOTAL 4711";
        // Overwrites 27 units with 27, so the size stays kUnits. The match starts at 5,242,780 and
        // leaves 73 units after it.
        text.replace(text.size() - 100, pattern.size(), pattern);
        buffer.Set(reinterpret_cast<const unsigned short*>(text.data()), text.size());
    }
};

// Each benchmark calls this before its loop, which keeps building the text out of the timing.
Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kUnits * 2));
}

void BM_ExactTextBuffer(benchmark::State& state) {
    Fixture& f = Shared();
    const auto* units = reinterpret_cast<const unsigned short*>(f.pattern.data());
    for (auto _ : state) benchmark::DoNotOptimize(f.buffer.FindLiteral(units, 0, f.pattern.size()));
    SetBytes(state);
}

void BM_ExactBoyerMooreHorspool(benchmark::State& state) {
    Fixture& f = Shared();
    // Made outside the loop, so the cost of its skip table is not timed.
    const std::boyer_moore_horspool_searcher searcher(f.pattern.begin(), f.pattern.end());
    for (auto _ : state) benchmark::DoNotOptimize(std::search(f.text.begin(), f.text.end(), searcher));
    SetBytes(state);
}

void BM_FoldedTextBuffer(benchmark::State& state) {
    Fixture& f = Shared();
    TextBuffer pattern;
    pattern.Set(reinterpret_cast<const unsigned short*>(f.foldedPattern.data()), f.foldedPattern.size());
    for (auto _ : state) benchmark::DoNotOptimize(f.buffer.FindFoldingCase(pattern, 0, 0));
    SetBytes(state);
}

// ICU: fold the whole text and the pattern, then search the folded text.
void BM_FoldedIcuFoldThenSearch(benchmark::State& state) {
    Fixture& f = Shared();
    std::vector<UChar> folded(kUnits * 2);
    std::vector<UChar> pattern(64);
    for (auto _ : state) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = u_strFoldCase(folded.data(), int32_t(folded.size()), f.text.data(), int32_t(f.text.size()),
                                        U_FOLD_CASE_DEFAULT, &status);
        const int32_t m = u_strFoldCase(pattern.data(), int32_t(pattern.size()), f.foldedPattern.data(),
                                        int32_t(f.foldedPattern.size()), U_FOLD_CASE_DEFAULT, &status);
        // The search must use the folded length n, which can exceed kUnits.
        benchmark::DoNotOptimize(u_strFindFirst(folded.data(), n, pattern.data(), m));
    }
    SetBytes(state);
}

// ICU: case-insensitive compare at each position whose folded first unit matches.
void BM_FoldedIcuCompareAtCandidates(benchmark::State& state) {
    Fixture& f = Shared();
    const UChar* text = f.text.data();
    const UChar* pattern = f.foldedPattern.data();
    const int32_t m = int32_t(f.foldedPattern.size());
    // Folded once here: 'C' gives 'c', so both cases in the text pass the filter below.
    const UChar32 first = u_foldCase(pattern[0], U_FOLD_CASE_DEFAULT);
    for (auto _ : state) {
        size_t found = std::u16string::npos;
        // Keeps the m units compared inside the text; with m = 27 the last start is 5,242,853.
        for (size_t i = 0; i + size_t(m) <= kUnits; ++i) {
            if (u_foldCase(text[i], U_FOLD_CASE_DEFAULT) != first) continue;
            UErrorCode status = U_ZERO_ERROR;
            // The 'c' in "invoice" gets this far too, and fails on its second unit, 'e' against
            // 'U'.
            if (u_strCaseCompare(text + i, m, pattern, m, U_FOLD_CASE_DEFAULT, &status) == 0) {
                found = i;
                break;
            }
        }
        benchmark::DoNotOptimize(found);
    }
    SetBytes(state);
}

}  // namespace

BENCHMARK(BM_ExactTextBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExactBoyerMooreHorspool)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FoldedTextBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FoldedIcuFoldThenSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FoldedIcuCompareAtCandidates)->Unit(benchmark::kMillisecond);
