// Collation keys: our key builder beside ICU's ucol_getSortKey for the same languages, over
// a million generated words of English, German, Czech and Swedish letters and over
// Japanese kana and kanji strings. Reports keys a second and the mean key length.

#include <benchmark/benchmark.h>
#include <unicode/ucol.h>

#include <random>
#include <string>
#include <vector>

#include "Support/Locale/CollationKey.h"

using namespace Quarn;

namespace {

// One row pairs the number given to BuildCollationKey with the locale given to ucol_open. Nothing
// checks that the two agree, so a mismatched row would compare keys of different languages.
struct Language {
    int type;
    const char* icuLocale;
    // Drawn one UTF-16 unit at a time, so each letter has to fit in a single unit. A repeated
    // letter is drawn more often: c occurs twice among the 39 Czech units, giving it 2 chances in
    // 39.
    std::u16string letters;
};

const Language kLatin[] = {
    {21, "en", u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"},
    {25, "de@collation=phonebook", u"abcdefghijklmnopqrstuvwxyz\u00E4\u00F6\u00FC\u00DF\u00C4\u00D6\u00DCABCDEFG"},
    {18, "cs", u"abcdefghijklmnopqrstuvwxyz\u010D\u0159\u0161\u017E\u00E1\u00ED\u00E9\u016F\u00FDchCH"},
    {41, "sv", u"abcdefghijklmnopqrstuvwxyz\u00E5\u00E4\u00F6\u00C5\u00C4\u00D6wvWV"},
};

std::u16string JapaneseLetters() {
    std::u16string s;
    for (char16_t c = 0x3041; c <= 0x3093; ++c) s += c;
    for (char16_t c = 0x30A1; c <= 0x30F3; ++c) s += c;
    // The long vowel mark is listed twice to double its weight in the 225 units this function
    // returns.
    s += u"\u30FC\u30FC\u309D\u3005";
    for (char16_t c = 0x4E9C; c < 0x4E9C + 40; ++c) s += c;
    s += u"\u6F22\u5B57\u65E5\u672C\u8A9E\u6771\u4EAC\u5927\u962A\u5C71\u5DDD\u7530\u4E2D\u4F50\u85E4";
    return s;
}

// Words of 3 to 12 letters drawn with a fixed seed, a quarter from each language.
std::vector<std::u16string> MakeWords(const std::u16string& letters, size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    // Both bounds are inclusive, hence size() - 1. The letters must not be empty, or the
    // subtraction wraps to a huge index.
    std::uniform_int_distribution<size_t> length(3, 12), pick(0, letters.size() - 1);
    std::vector<std::u16string> words(count);
    for (auto& w : words) {
        const size_t n = length(rng);
        for (size_t i = 0; i < n; ++i) w += letters[pick(rng)];
    }
    return words;
}

struct Corpus {
    int type;
    const char* icuLocale;
    std::vector<std::u16string> words;
};

const std::vector<Corpus>& LatinCorpus() {
    // Built on the first call and then shared, so Ours and Icu read identical words. Both fetch it
    // before their timed loop, which keeps generation out of the measurement.
    static const std::vector<Corpus> corpus = [] {
        std::vector<Corpus> c;
        unsigned seed = 1;
        // Each language gets its own seed, 1 to 4 in table order, so reordering the rows changes
        // the words.
        for (const Language& l : kLatin) c.push_back({l.type, l.icuLocale, MakeWords(l.letters, 250000, seed++)});
        return c;
    }();
    return corpus;
}

const std::vector<Corpus>& JapaneseCorpus() {
    static const std::vector<Corpus> corpus = {{31, "ja", MakeWords(JapaneseLetters(), 250000, 7)}};
    return corpus;
}

void Ours(benchmark::State& state, const std::vector<Corpus>& (*corpusOf)()) {
    const std::vector<Corpus>& corpus = corpusOf();
    size_t keys = 0, bytes = 0;
    unsigned char key[255];
    for (auto _ : state) {
        for (const Corpus& c : corpus)
            for (const std::u16string& w : c.words) {
                // Reset for every word because the call changes it: capacity going in, key length
                // coming out. 255 is also the largest value an unsigned char holds.
                unsigned char length = sizeof key;
                BuildCollationKey(c.type, key, length, reinterpret_cast<const unsigned short*>(w.data()), w.size(),
                                  false, 0);
                benchmark::DoNotOptimize(key);
                bytes += length;
                ++keys;
            }
    }
    state.SetItemsProcessed(static_cast<int64_t>(keys));
    state.counters["key_bytes"] = keys ? double(bytes) / double(keys) : 0;
}

void Icu(benchmark::State& state, const std::vector<Corpus>& (*corpusOf)()) {
    const std::vector<Corpus>& corpus = corpusOf();
    std::vector<UCollator*> collators;
    // Opened before timing starts and kept in corpus order, since the loop below uses one index
    // for both vectors.
    for (const Corpus& c : corpus) {
        UErrorCode status = U_ZERO_ERROR;
        collators.push_back(ucol_open(c.icuLocale, &status));
        if (U_FAILURE(status)) {
            state.SkipWithError("ICU collator unavailable");
            return;
        }
    }
    size_t keys = 0, bytes = 0;
    uint8_t key[255];
    for (auto _ : state) {
        for (size_t i = 0; i < corpus.size(); ++i)
            for (const std::u16string& w : corpus[i].words) {
                const int32_t length = ucol_getSortKey(collators[i], reinterpret_cast<const UChar*>(w.data()),
                                                       static_cast<int32_t>(w.size()), key, sizeof key);
                benchmark::DoNotOptimize(key);
                // ICU returns the full length needed even when the buffer is too small, so a
                // 300-byte key counts as 255 here.
                bytes += static_cast<size_t>(length < int32_t(sizeof key) ? length : int32_t(sizeof key));
                ++keys;
            }
    }
    for (UCollator* c : collators) ucol_close(c);
    // The count covers all iterations, from which the library derives keys a second.
    state.SetItemsProcessed(static_cast<int64_t>(keys));
    state.counters["key_bytes"] = keys ? double(bytes) / double(keys) : 0;
}

}  // namespace

// One iteration is a pass over the whole corpus, 1,000,000 words here and 250,000 for Japanese,
// hence milliseconds.
BENCHMARK_CAPTURE(Ours, LatinWords, LatinCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Icu, LatinWords, LatinCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, JapaneseWords, JapaneseCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Icu, JapaneseWords, JapaneseCorpus)->Unit(benchmark::kMillisecond);
