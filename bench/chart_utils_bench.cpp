// The East Asian text test over 10 MB of mixed Latin, Cyrillic and Japanese UTF-8 that
// holds no East Asian character until its last one (so the whole text is decoded), beside
// ICU's U8_NEXT walking the same text with the same range test.
#include <benchmark/benchmark.h>
#include <unicode/utf8.h>

#include <string>

#include "Charting/Utils/ChartText.h"

namespace {

const std::string& Text() {
    static const std::string text = [] {
        // Latin and Cyrillic words, and Japanese punctuation and full-width forms outside
        // the ranges tested; one Hiragana letter ends the text.
        const std::string pieces[] = {"chart ", "\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5 ",
                                      "\xE3\x80\x81\xE3\x80\x82", "\xEF\xBC\xA1\xEF\xBC\xA2 ", "values, "};
        std::string out;
        for (size_t i = 0; out.size() < 10 * 1024 * 1024; ++i) out += pieces[i % 5];
        out += "\xE3\x81\x82";
        return out;
    }();
    return text;
}

bool IcuHasAsian(const std::string& text) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = int32_t(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c > 0 && QXChart::IsAsianCodePoint(unsigned(c))) return true;
    }
    return false;
}

void BM_StringHasAsianCharacters(benchmark::State& state) {
    const std::string& text = Text();
    for (auto _ : state) benchmark::DoNotOptimize(QXChart::StringHasAsianCharacters(text.c_str()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_StringHasAsianCharacters);

void BM_IcuU8Next(benchmark::State& state) {
    const std::string& text = Text();
    for (auto _ : state) benchmark::DoNotOptimize(IcuHasAsian(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_IcuU8Next);

}  // namespace
