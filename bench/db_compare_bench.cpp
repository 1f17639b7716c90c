// Text comparison of values: DBData::Compare as text (primary collation weights, grapheme
// by grapheme) beside ICU's collator at primary strength on the same pairs of English
// words. Words share prefixes often, as the values of one sorted field do, so that the
// comparisons run past the first letter. Reports pairs compared a second.

#include <benchmark/benchmark.h>
#include <unicode/coll.h>
#include <unicode/locid.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Values/DBData.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {

constexpr size_t kPairs = 100000;

// Pairs of words of 3 to 14 letters (case and accents mixed in); half the pairs share a
// random prefix of the first word.
const std::vector<std::pair<std::u16string, std::u16string>>& Pairs() {
    static const auto pairs = [] {
        const std::u16string letters = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\u00E9\u00E8\u00E0\u00FC\u00F6";
        std::mt19937 rng(11);
        std::uniform_int_distribution<size_t> length(3, 14), pick(0, letters.size() - 1);
        auto word = [&] {
            std::u16string w;
            for (size_t n = length(rng); n > 0; --n) w += letters[pick(rng)];
            return w;
        };
        std::vector<std::pair<std::u16string, std::u16string>> p(kPairs);
        for (auto& [a, b] : p) {
            a = word();
            b = word();
            if (rng() % 2) b = a.substr(0, rng() % a.size()) + b;
        }
        return p;
    }();
    return pairs;
}

void Ours(benchmark::State& state) {
    const Locale english(Locale::kEnglish);
    std::vector<std::pair<DBData, DBData>> values(Pairs().size());
    for (size_t i = 0; i < values.size(); ++i) {
        const auto& [a, b] = Pairs()[i];
        values[i].first.SetAsText(unistring(reinterpret_cast<const unsigned short*>(a.data()), a.size()), english,
                                  kDBText);
        values[i].second.SetAsText(unistring(reinterpret_cast<const unsigned short*>(b.data()), b.size()), english,
                                   kDBText);
    }
    int64_t compared = 0;
    for (auto _ : state) {
        for (const auto& [a, b] : values) benchmark::DoNotOptimize(DBData::Compare(a, b, kDBText));
        compared += int64_t(values.size());
    }
    state.SetItemsProcessed(compared);
}

void Icu(benchmark::State& state) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale("en"), status));
    if (U_FAILURE(status)) {
        state.SkipWithError("ICU collator unavailable");
        return;
    }
    collator->setStrength(icu::Collator::PRIMARY);
    std::vector<std::pair<icu::UnicodeString, icu::UnicodeString>> values;
    for (const auto& [a, b] : Pairs())
        values.emplace_back(icu::UnicodeString(a.data(), int32_t(a.size())),
                            icu::UnicodeString(b.data(), int32_t(b.size())));
    int64_t compared = 0;
    for (auto _ : state) {
        for (const auto& [a, b] : values) {
            UErrorCode s = U_ZERO_ERROR;
            benchmark::DoNotOptimize(collator->compare(a, b, s));
        }
        compared += int64_t(values.size());
    }
    state.SetItemsProcessed(compared);
}

}  // namespace

BENCHMARK(Ours)->Name("TextCompare/Ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Icu)->Name("TextCompare/IcuPrimary")->Unit(benchmark::kMillisecond);
