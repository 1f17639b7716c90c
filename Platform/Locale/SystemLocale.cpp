/*
 * Answers questions about a locale, such as its codes, date and number patterns, symbols and
 * measurement system, by asking ICU's C interface. The locale ID comes from the caller or from the
 * environment. Pattern and symbol queries open a formatter for that ID, read one text from it
 * through FetchText and close it again on return, so no ICU handle is kept between calls. Queries
 * return false on failure and then leave the caller's string as it was.
 */
#include "Platform/Locale/SystemLocale.h"

#include <unicode/udat.h>
#include <unicode/uloc.h>
#include <unicode/ulocdata.h>
#include <unicode/unum.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace Quarn::Platform {

namespace {

// ICU handles must go back through their own close functions; these deleters let unique_ptr do
// that on each return path.
struct DateFormatCloser {
    void operator()(UDateFormat* f) const { udat_close(f); }
};
struct NumberFormatCloser {
    void operator()(UNumberFormat* f) const { unum_close(f); }
};
using DateFormatPtr = std::unique_ptr<UDateFormat, DateFormatCloser>;
using NumberFormatPtr = std::unique_ptr<UNumberFormat, NumberFormatCloser>;

// A value outside the four styles, kDateNone included, counts as no style and is not an error.
UDateFormatStyle ToICUStyle(int style) {
    switch (style) {
        case SystemLocale::kDateShort: return UDAT_SHORT;
        case SystemLocale::kDateMedium: return UDAT_MEDIUM;
        case SystemLocale::kDateLong: return UDAT_LONG;
        case SystemLocale::kDateFull: return UDAT_FULL;
        default: return UDAT_NONE;
    }
}

// A formatter of the two styles; both none gives one with an empty pattern, which still
// answers the locale's symbols.
DateFormatPtr OpenDateFormat(const std::string& id, int dateStyle, int timeStyle) {
    UErrorCode status = U_ZERO_ERROR;
    UDateFormatStyle date = ToICUStyle(dateStyle);
    UDateFormatStyle time = ToICUStyle(timeStyle);
    UDateFormat* format = nullptr;
    // A fixed zone keeps the machine's time zone out of it; the queries here read patterns and
    // symbols and format no date.
    static const UChar kUTC[] = {u'U', u'T', u'C', 0};
    if (date == UDAT_NONE && time == UDAT_NONE) {
        static const UChar kEmpty[] = {0};
        format = udat_open(UDAT_PATTERN, UDAT_PATTERN, id.c_str(), kUTC, -1, kEmpty, 0, &status);
    } else {
        // ICU takes the time style before the date style, the reverse of this function's
        // parameters.
        format = udat_open(time, date, id.c_str(), kUTC, -1, nullptr, 0, &status);
    }
    // U_FAILURE is true for errors only. Warnings, such as the one for falling back to a parent or
    // default locale, still give a usable formatter.
    if (U_FAILURE(status)) {
        if (format) udat_close(format);
        return nullptr;
    }
    return DateFormatPtr(format);
}

// Any style other than currency and decimal gets the unstyled formatter.
NumberFormatPtr OpenNumberFormat(const std::string& id, int style) {
    UNumberFormatStyle icuStyle = style == SystemLocale::kNumberCurrency  ? UNUM_CURRENCY
                                  : style == SystemLocale::kNumberDecimal ? UNUM_DECIMAL
                                                                          : UNUM_PATTERN_DECIMAL;
    UErrorCode status = U_ZERO_ERROR;
    UNumberFormat* format = nullptr;
    if (icuStyle == UNUM_PATTERN_DECIMAL) {
        // The unstyled formatter: whole numbers without grouping.
        static const UChar kPlain[] = {u'#', 0};
        format = unum_open(icuStyle, kPlain, -1, id.c_str(), nullptr, &status);
    } else {
        format = unum_open(icuStyle, nullptr, 0, id.c_str(), nullptr, &status);
    }
    if (U_FAILURE(status)) {
        if (format) unum_close(format);
        return nullptr;
    }
    return NumberFormatPtr(format);
}

// Runs an ICU "preflight then fill" text query into out.
template <typename Query>
bool FetchText(std::u16string& out, Query query) {
    // The first call has no buffer and only measures, so U_BUFFER_OVERFLOW_ERROR is its normal
    // outcome. If it answers 6, the second call fills exactly 6 units with no room for a
    // terminator, which ICU reports as a warning; the string keeps its own. A length of 0 succeeds
    // with an empty text.
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = query(nullptr, 0, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
    if (length < 0) return false;
    std::u16string text(static_cast<size_t>(length), u'\0');
    // ICU functions do nothing when handed a status that already holds an error, so the overflow
    // must be cleared.
    status = U_ZERO_ERROR;
    query(reinterpret_cast<UChar*>(text.data()), length, &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return false;
    // out is replaced only once the whole text is there.
    out = std::move(text);
    return true;
}

// Cuts the encoding and modifier off a POSIX locale name: "de_DE.UTF-8@euro" becomes "de_DE".
// "C.UTF-8" is cut to "C", which names no language and so becomes "en_US", as do an unset and an
// empty variable.
std::string StripEnvironmentLocale(const char* value) {
    std::string id = value ? value : "";
    size_t cut = id.find_first_of(".@");
    if (cut != std::string::npos) id.erase(cut);
    if (id.empty() || id == "C" || id == "POSIX") return "en_US";
    return id;
}

}  // namespace

std::string SystemLocale::CurrentLocaleID() {
    const char* all = std::getenv("LC_ALL");
    // LC_ALL overrides LANG, but set to an empty string it counts as unset.
    if (all && *all) return StripEnvironmentLocale(all);
    return StripEnvironmentLocale(std::getenv("LANG"));
}

SystemLocale::SystemLocale() : mID(CurrentLocaleID()) {}

// The ID is taken as given: the trimming and the "en_US" default apply only to names from the
// environment.
SystemLocale::SystemLocale(std::string id) : mID(std::move(id)) {}

bool SystemLocale::GetCountryCode(std::string& out) const {
    char buffer[ULOC_COUNTRY_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uloc_getCountry(mID.c_str(), buffer, sizeof buffer, &status);
    // An ID without a country, such as "en", gives length 0 and so false. A length that fills the
    // buffer or exceeds it would mean a cut or unterminated code.
    if (U_FAILURE(status) || length <= 0 || length >= static_cast<int32_t>(sizeof buffer)) return false;
    out.assign(buffer, static_cast<size_t>(length));
    return true;
}

bool SystemLocale::GetLanguageCode(std::string& out) const {
    char buffer[ULOC_LANG_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uloc_getLanguage(mID.c_str(), buffer, sizeof buffer, &status);
    // Same rule as for the country: an ID that names no language is a failure, not an empty
    // answer.
    if (U_FAILURE(status) || length <= 0 || length >= static_cast<int32_t>(sizeof buffer)) return false;
    out.assign(buffer, static_cast<size_t>(length));
    return true;
}

bool SystemLocale::GetDatePattern(int dateStyle, int timeStyle, std::u16string& out) const {
    DateFormatPtr format = OpenDateFormat(mID, dateStyle, timeStyle);
    if (!format) return false;
    return FetchText(out, [&](UChar* buffer, int32_t capacity, UErrorCode* status) {
        // false asks for the pattern in the standard letters, not in the locale's own pattern
        // characters.
        return udat_toPattern(format.get(), false, buffer, capacity, status);
    });
}

bool SystemLocale::GetNumberPattern(int numberStyle, std::u16string& out) const {
    NumberFormatPtr format = OpenNumberFormat(mID, numberStyle);
    if (!format) return false;
    return FetchText(out, [&](UChar* buffer, int32_t capacity, UErrorCode* status) {
        // As with dates, the pattern comes in the standard characters, with '.' and ',' as
        // placeholders whatever the locale shows in their place.
        return unum_toPattern(format.get(), false, buffer, capacity, status);
    });
}

bool SystemLocale::GetNumberSymbol(NumberSymbol symbol, std::u16string& out) const {
    // The currency symbol is the one a currency formatter shows; the separators those of
    // the plain decimal formatter.
    NumberFormatPtr format = OpenNumberFormat(mID, symbol == kCurrencySymbol ? kNumberCurrency : kNumberDecimal);
    if (!format) return false;
    UNumberFormatSymbol which = symbol == kDecimalSeparator    ? UNUM_DECIMAL_SEPARATOR_SYMBOL
                                : symbol == kGroupingSeparator ? UNUM_GROUPING_SEPARATOR_SYMBOL
                                                               : UNUM_CURRENCY_SYMBOL;
    return FetchText(out, [&](UChar* buffer, int32_t capacity, UErrorCode* status) {
        return unum_getSymbol(format.get(), which, buffer, capacity, status);
    });
}

// index counts from 0, with January and Sunday first, and is ignored for the AM and PM symbols.
// Sunday, 0, becomes ICU's 1 and Saturday, 6, becomes 7.
bool SystemLocale::GetDateSymbol(DateSymbol symbol, int index, std::u16string& out) const {
    // With both styles none the formatter has an empty pattern, which is enough for reading
    // symbols.
    DateFormatPtr format = OpenDateFormat(mID, kDateNone, kDateNone);
    if (!format) return false;
    UDateFormatSymbolType type = UDAT_AM_PMS;
    int32_t icuIndex = index;
    int32_t limit = 0;
    switch (symbol) {
        case kAMSymbol: icuIndex = 0; break;
        case kPMSymbol: icuIndex = 1; break;
        case kMonthNames: type = UDAT_MONTHS; break;
        case kShortMonthNames: type = UDAT_SHORT_MONTHS; break;
        // ICU's weekday arrays keep an empty entry before Sunday.
        case kWeekdayNames: type = UDAT_WEEKDAYS; icuIndex = index + 1; break;
        case kShortWeekdayNames: type = UDAT_SHORT_WEEKDAYS; icuIndex = index + 1; break;
    }
    // The count depends on the symbol type, so it is asked only after the switch has settled type.
    limit = udat_countSymbols(format.get(), type);
    if (icuIndex < 0 || icuIndex >= limit) return false;
    if ((type == UDAT_WEEKDAYS || type == UDAT_SHORT_WEEKDAYS) && icuIndex > 7) return false;
    // Some calendars list more than twelve months; an index of 12 or more gets false for them as
    // well.
    if ((type == UDAT_MONTHS || type == UDAT_SHORT_MONTHS) && icuIndex > 11) return false;
    return FetchText(out, [&](UChar* buffer, int32_t capacity, UErrorCode* status) {
        return udat_getSymbols(format.get(), type, icuIndex, buffer, capacity, status);
    });
}

bool SystemLocale::GetMeasurementSystem(std::string& out) const {
    UErrorCode status = U_ZERO_ERROR;
    UMeasurementSystem system = ulocdata_getMeasurementSystem(mID.c_str(), &status);
    if (U_FAILURE(status)) return false;
    switch (system) {
        case UMS_SI: out = "Metric"; return true;
        case UMS_US: out = "U.S."; return true;
        case UMS_UK: out = "U.K."; return true;
        // A system without a name here is reported as unknown rather than guessed.
        default: return false;
    }
}

bool SystemLocale::UsesMetricSystem() const {
    std::string system;
    // False also when the query fails, and for "U.K.", which counts as a system of its own.
    return GetMeasurementSystem(system) && system == "Metric";
}

}  // namespace Quarn::Platform
