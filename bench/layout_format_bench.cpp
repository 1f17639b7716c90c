// Display formatting beside ICU: numbers with two decimals and grouping beside
// DecimalFormat (both from the decimal text a field holds), dates in the Japanese long era form beside SimpleDateFormat in the
// Japanese calendar, and 12-hour times beside SimpleDateFormat "h:mm:ss a". Each
// iteration formats 1,000,000 values.
#include <benchmark/benchmark.h>
#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/fmtable.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <random>
#include <string>
#include <vector>

#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Values/DBData.h"
#include "QXLayout/Formatting/ApplyFormat.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {

// Each iteration goes kRounds times over kDistinct prepared values, 1000 * 1000 = 1,000,000, so
// making the inputs stays outside the timing.
constexpr int kDistinct = 1000;
constexpr int kRounds = 1000;

// Built on the first call, after the encoding table, and held through a pointer, so no destructor
// runs for it at exit.
const DBFileUser& User() {
    static DBFileUser* user = [] {
        unistring::SetupEncodingTable();
        return new DBFileUser(Locale(Locale::kEnglish));
    }();
    return *user;
}

std::vector<double> Amounts() {
    // A fixed seed gives our formatter and ICU the same amounts in every run, from 0.00 to
    // 9,999,999.99.
    std::mt19937 random(7);
    std::vector<double> out;
    for (int i = 0; i < kDistinct; ++i) out.push_back(static_cast<double>(random() % 1000000000) / 100.0);
    return out;
}

// Days from 1900 to 2100, as UTC milliseconds and as year, month and day.
struct Day {
    // Midnight UTC in milliseconds since 1970, the form ICU takes; the fields below give our
    // DateTime the same day.
    double utc;
    int year, month, day;
};
std::vector<Day> Days() {
    std::mt19937 random(11);
    std::vector<Day> out;
    for (int i = 0; i < kDistinct; ++i) {
        const long long days = random() % 73000;  // from 1900-01-01
        // Civil date of days since 1970-01-01 (H. Hinnant's algorithm).
        const long long since1970 = days - 25567;
        // Counts from 0000-03-01 instead. With years starting in March, the leap day is the last
        // day of its year and needs no special case below. For 2000-02-29, since1970 is 11016 and
        // zz is 730484.
        const long long zz = since1970 + 719468;
        // An era is 400 years, 146097 days. The second branch rounds down for negative zz, which
        // this range of days never reaches. In the example era is 4 and doe is 146096, the era's
        // last day.
        const long long era = (zz >= 0 ? zz : zz - 146096) / 146097;
        const unsigned doe = static_cast<unsigned>(zz - era * 146097);
        // Takes out the leap days so that dividing by 365 gives the year of the era: (146096 - 100
        // + 4 - 1) / 365 = 399, hence y = 1999.
        const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const long long y = static_cast<long long>(yoe) + era * 400;
        const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        // Months count from March as 0. The example's doy of 365 gives mp = 1827 / 153 = 11, d =
        // 365 - 337 + 1 = 29 and m = 2.
        const unsigned mp = (5 * doy + 2) / 153;
        const unsigned d = doy - (153 * mp + 2) / 5 + 1;
        const unsigned m = mp < 10 ? mp + 3 : mp - 9;
        // January and February belong to the March-based year before, so they add one: 1999
        // becomes 2000.
        out.push_back({static_cast<double>(since1970) * 86400000.0, static_cast<int>(y + (m <= 2)), static_cast<int>(m),
                       static_cast<int>(d)});
    }
    return out;
}

void BM_NumberOurs(benchmark::State& state) {
    const auto amounts = Amounts();
    // Field values arrive as their stored text.
    std::vector<unistring> texts;
    for (double a : amounts) {
        // to_string writes six decimals, such as "1234.560000". The ICU side makes its texts the
        // same way, so both parse equal input.
        const std::string t = std::to_string(a);
        texts.emplace_back(unistring(std::wstring(t.begin(), t.end()).c_str()));
    }
    TNumericStyle style;
    style.flags = ApplyFormat::kNumFixedDecimals | ApplyFormat::kNumGrouping;
    style.decimalDigits = 2;
    style.thousandsSep = u',';
    style.decimalPoint = u'.';
    DBData value(User(), nullptr, kDBNumber);
    // Parsing the text into the value is timed along with the formatting, as ICU's side builds a
    // Formattable from text for each number.
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r)
            for (const unistring& text : texts) {
                (void)value.SetAsText(text, User().GetLocale(), kDBNumber);
                benchmark::DoNotOptimize(ApplyFormat::ApplyNumFormat(User(), value, style, false, false));
            }
    }
    state.SetItemsProcessed(state.iterations() * kRounds * kDistinct);
}

void BM_NumberIcu(benchmark::State& state) {
    const auto amounts = Amounts();
    UErrorCode status = U_ZERO_ERROR;
    icu::DecimalFormatSymbols symbols(icu::Locale::getRoot(), status);
    icu::DecimalFormat format(u"#,##0.00", symbols, status);
    // ICU's default is half-even. These amounts have no digits beyond the second decimal, so the
    // mode does not change their output.
    format.setRoundingMode(icu::DecimalFormat::kRoundHalfUp);
    std::vector<std::string> texts;
    for (double a : amounts) texts.push_back(std::to_string(a));
    icu::UnicodeString out;
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r)
            for (const std::string& text : texts) {
                // ICU's format appends to the string, so without this it would grow with every
                // value.
                out.remove();
                // ICU calls do nothing when handed a failed status, so a fresh one keeps one bad
                // number from stopping the rest.
                UErrorCode error = U_ZERO_ERROR;
                format.format(icu::Formattable(icu::StringPiece(text), error), out, error);
                benchmark::DoNotOptimize(out.length());
            }
    }
    state.SetItemsProcessed(state.iterations() * kRounds * kDistinct);
}

void BM_DateOurs(benchmark::State& state) {
    const auto days = Days();
    std::vector<DateTime> dates;
    for (const Day& d : days) {
        DateTime date;
        // The order is month, day, year.
        date.SetDate(static_cast<short>(d.month), static_cast<short>(d.day), static_cast<short>(d.year), true);
        dates.push_back(date);
    }
    TDateStyle style;
    style.format = 1;
    style.element[0] = 13;
    style.element[1] = 4;
    style.element[2] = 1;
    // Slots 1 to 3 take the 年, 月 and 日 that the ICU pattern writes after year, month and day; slot
    // 0 is not set here.
    style.elementSep[1].Set(u"年", 1);
    style.elementSep[2].Set(u"月", 1);
    style.elementSep[3].Set(u"日", 1);
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r)
            for (const DateTime& date : dates) {
                // The date is a constructor argument, so every value needs a new formatter and its
                // construction is timed.
                ApplyFormat::DateFormatter formatter(User(), date, style, false);
                benchmark::DoNotOptimize(formatter.CustomFormat().size());
            }
    }
    state.SetItemsProcessed(state.iterations() * kRounds * kDistinct);
}

void BM_DateIcu(benchmark::State& state) {
    const auto days = Days();
    UErrorCode status = U_ZERO_ERROR;
    // The calendar keyword makes y the year of the era and GGGG its full name: 2020-05-01 gives
    // 令和2年5月1日.
    icu::SimpleDateFormat format(u"GGGGy年M月d日", icu::Locale("ja_JP@calendar=japanese"), status);
    // The inputs are midnight UTC, so a zone west of it would print the day before. The format
    // takes ownership of the zone.
    format.adoptTimeZone(icu::TimeZone::createTimeZone(u"UTC"));
    icu::UnicodeString out;
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r)
            for (const Day& d : days) {
                out.remove();
                format.format(d.utc, out);
                benchmark::DoNotOptimize(out.length());
            }
    }
    state.SetItemsProcessed(state.iterations() * kRounds * kDistinct);
}

// The counterpart of ICU's "h:mm:ss a". The space before AM or PM is part of each string, hence
// the length of 3.
TTimeStyle Clock12() {
    TTimeStyle style;
    style.flags = ApplyFormat::kTimeHours | ApplyFormat::kTimeMinutes | ApplyFormat::kTimeSeconds |
                  ApplyFormat::kTimeSeparated;
    style.separator = u':';
    style.minsecStyle = 1;
    style.amString.Set(u" AM", 3);
    style.pmString.Set(u" PM", 3);
    return style;
}

void BM_TimeOurs(benchmark::State& state) {
    // The ICU benchmark uses the same seed and the same modulo, so both format the same seconds of
    // the day.
    std::mt19937 random(13);
    std::vector<DateTime> times;
    for (int i = 0; i < kDistinct; ++i) {
        const int s = random() % 86400;
        DateTime time;
        // For s = 47109 this gives 13, 785 % 60 = 5 and 9, that is 13:05:09.
        time.SetTime(s / 3600, s / 60 % 60, s % 60, 0, true);
        times.push_back(time);
    }
    const TTimeStyle style = Clock12();
    const TNumericStyle seconds;
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r)
            for (const DateTime& time : times) {
                ApplyFormat::TimeFormatter formatter(User(), nullptr, time, style, seconds, false);
                benchmark::DoNotOptimize(formatter.CustomFormat().size());
            }
    }
    state.SetItemsProcessed(state.iterations() * kRounds * kDistinct);
}

void BM_TimeIcu(benchmark::State& state) {
    std::mt19937 random(13);
    std::vector<double> times;
    // Milliseconds into 1970-01-01 UTC; the format is set to UTC so that the hour is not shifted.
    for (int i = 0; i < kDistinct; ++i) times.push_back((random() % 86400) * 1000.0);
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(u"h:mm:ss a", icu::Locale("en"), status);
    format.adoptTimeZone(icu::TimeZone::createTimeZone(u"UTC"));
    icu::UnicodeString out;
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r)
            for (double t : times) {
                out.remove();
                format.format(t, out);
                benchmark::DoNotOptimize(out.length());
            }
    }
    state.SetItemsProcessed(state.iterations() * kRounds * kDistinct);
}

}  // namespace

// No iteration count is fixed, so the library chooses how often to repeat the million values. Each
// of ours is registered just before its ICU peer.
BENCHMARK(BM_NumberOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumberIcu)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DateOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DateIcu)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimeOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimeIcu)->Unit(benchmark::kMillisecond);
