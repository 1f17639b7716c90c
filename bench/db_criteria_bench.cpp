// Date and timestamp criteria in five languages: parsed into patterns and written back as
// text, beside ICU's DateFormat parsing and formatting the same values in the same
// languages. Each iteration handles the whole batch of 100,000 values.

#include <benchmark/benchmark.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Find/DBTimeParser.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {

constexpr int kValues = 100000;

// Pairs the engine's locale type with the ICU locale name for the same language, so that both
// benchmarks cover the same five languages.
struct Language {
    Locale::Type type;
    const char* icu;
};
// Value::language indexes this array, and the locales and formatters below are built in its order.
// The 5 in Values() must equal the number of entries here.
const Language kLanguages[] = {{Locale::kEnglish, "en_US"}, {Locale::kGerman, "de_DE"}, {Locale::kFrench, "fr_FR"},
                               {Locale::kJapanese, "ja_JP"}, {Locale::kSwedish, "sv_SE"}};

struct Value {
    int language;
    bool stamp;
    int year, month, day, hour, minute, second;
};

// Built once, on the first call, from a fixed seed, so both benchmarks and repeated runs work on
// the same values.
const std::vector<Value>& Values() {
    static const std::vector<Value> values = [] {
        std::mt19937 random(42);
        std::vector<Value> v;
        for (int i = 0; i < kValues; ++i) {
            Value x;
            // The language changes with each value and the kind with each run of five: i = 7 gives
            // language 2 as a timestamp (7 / 5 = 1, odd), i = 12 gives language 2 as a date (12 /
            // 5 = 2, even). Each of the ten combinations gets 10,000 values.
            x.language = i % 5;
            x.stamp = (i / 5) % 2 == 1;
            x.year = 1900 + int(random() % 200);
            x.month = 1 + int(random() % 12);
            // Stopping at 28 keeps the day valid in every month, February included.
            x.day = 1 + int(random() % 28);
            x.hour = int(random() % 24);
            x.minute = int(random() % 60);
            x.second = int(random() % 60);
            v.push_back(x);
        }
        return v;
    }();
    return values;
}

// The engine's criteria: each value written by the engine's formatter in its language.
struct Criteria {
    std::vector<TextBuffer> texts;
    std::vector<Locale> locales;
    Criteria() {
        for (const Language& l : kLanguages) locales.emplace_back(l.type);
        for (const Value& x : Values()) {
            DateTime t;
            t.SetDate(short(x.month), short(x.day), short(x.year), true);
            if (x.stamp) t.SetTime(x.hour, x.minute, x.second, 0, true);
            else t.mTimeStyle = 0;
            unistring s;
            t.GetText(s, locales[x.language]);
            TextBuffer b;
            b.Set(s.data(), s.size());
            texts.push_back(b);
        }
    }
};

void BM_EngineParseAndWrite(benchmark::State& state) {
    // Static, so the texts are written once, before timing starts, and kept when the library calls
    // this function again to settle the iteration count.
    static const Criteria criteria;
    const std::vector<Value>& values = Values();
    for (auto _ : state) {
        size_t total = 0;
        for (size_t i = 0; i < values.size(); ++i) {
            const Locale& locale = criteria.locales[values[i].language];
            // A new parser for each value, so its construction is part of the measured time.
            DBTimeParser parser(locale, false, false);
            if (parser.Parse(criteria.texts[i], values[i].stamp ? kDBTimeStamp : kDBDate, true) != 0) {
                state.SkipWithError("a criterion did not read");
                return;
            }
            Text out;
            parser.GetAsText(out, locale);
            // Summing the lengths gives each written text a use; the sum then goes to
            // DoNotOptimize.
            total += out.GetLength();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(values.size()));
}
BENCHMARK(BM_EngineParseAndWrite)->Unit(benchmark::kMillisecond);

// ICU: the same values, formatted once in each language's short date (and time) style;
// each iteration parses every text and formats the parsed value again.
void BM_ICUDateFormatParseAndFormat(benchmark::State& state) {
    const std::vector<Value>& values = Values();
    // One formatter of each kind per language, made before the timed loop, so the cost of creating
    // them is not measured.
    std::vector<std::unique_ptr<icu::DateFormat>> dates, stamps;
    for (const Language& l : kLanguages) {
        dates.emplace_back(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, icu::Locale(l.icu)));
        // The medium time style writes seconds, which the short style would drop.
        stamps.emplace_back(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kShort, icu::DateFormat::kMedium,
                                                                    icu::Locale(l.icu)));
    }
    std::vector<icu::UnicodeString> texts;
    for (const Value& x : values) {
        UErrorCode status = U_ZERO_ERROR;
        icu::DateFormat& f = x.stamp ? *stamps[x.language] : *dates[x.language];
        // The clone keeps the formatter's time zone, so the fields set here are the ones it
        // prints, and leaves the formatter's own calendar alone. The caller owns the clone.
        icu::Calendar* calendar = f.getCalendar()->clone();
        // The set() call below leaves milliseconds untouched, so without clearing they would stay
        // at those of the current time.
        calendar->clear();
        // ICU counts months from 0, so December, 12 here, is passed as 11. A plain date is set to
        // midnight.
        calendar->set(x.year, x.month - 1, x.day, x.stamp ? x.hour : 0, x.stamp ? x.minute : 0, x.stamp ? x.second : 0);
        const UDate when = calendar->getTime(status);
        delete calendar;
        icu::UnicodeString s;
        f.format(when, s);
        texts.push_back(s);
    }
    for (auto _ : state) {
        size_t total = 0;
        for (size_t i = 0; i < values.size(); ++i) {
            icu::DateFormat& f = values[i].stamp ? *stamps[values[i].language] : *dates[values[i].language];
            // Set afresh for each value, since ICU calls do nothing when handed a status that
            // already holds a failure.
            UErrorCode status = U_ZERO_ERROR;
            const UDate when = f.parse(texts[i], status);
            if (U_FAILURE(status)) {
                state.SkipWithError("ICU did not read a value");
                return;
            }
            icu::UnicodeString out;
            f.format(when, out);
            total += size_t(out.length());
        }
        benchmark::DoNotOptimize(total);
    }
    // Counts values rather than passes: 3 iterations report 300,000 items.
    state.SetItemsProcessed(state.iterations() * int64_t(values.size()));
}
BENCHMARK(BM_ICUDateFormatParseAndFormat)->Unit(benchmark::kMillisecond);

}  // namespace
