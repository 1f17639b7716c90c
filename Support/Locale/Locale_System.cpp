/*
 * Answers locale questions from the platform's settings and can freeze those answers into a
 * record. Many answers are not given directly by the platform: the code fetches a date, time or
 * number pattern, parses it and reads order, padding or separators out of it. The platform locale
 * is built anew inside the members that need it, and a failed query ends in the base class's
 * answer or a fixed default. BuildSystemLocale writes the live answers to a memory stream, reads
 * them back as a record and hands the result to the system Locale.
 */
#include "Support/Locale/Locale_System.h"

#include <cstring>

#include "Platform/Locale/SystemLocale.h"
#include "Support/Locale/ICUConverter.h"
#include "Support/Locale/Locale_Saved.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {

namespace {

using Platform::SystemLocale;

// Tells GetTimeSuffixICU which of the three suffixes to work out from the platform's AM and PM
// symbols.
enum AMPMStringType { kAMText = 0, kPMText = 1, k24HourText = 2 };

// Brings any index into 0 to n - 1; n must be positive. In C++ the remainder takes the sign of i,
// hence the correction: Wrap(-1, 7) gets -1 and returns 6, while Wrap(7, 7) returns 0.
int Wrap(int i, int n) {
    const int r = i % n;
    return r < 0 ? r + n : r;
}

// Both character types hold 16-bit units, so the text carries over unit for unit. The length is
// passed along, so a zero unit inside the text does not cut it short.
unistring FromUTF16(const std::u16string& text) {
    return unistring(reinterpret_cast<const unsigned short*>(text.data()), text.size());
}

// The pattern of a date formatter of the two styles; false when the platform gives none.
bool GetICUDatePattern(const SystemLocale& locale, int dateStyle, int timeStyle, unistring& out) {
    std::u16string pattern;
    // On failure out is left as it was, so a default the caller put there survives.
    if (!locale.GetDatePattern(dateStyle, timeStyle, pattern)) return false;
    out = FromUTF16(pattern);
    return true;
}

bool GetICUNumberPattern(const SystemLocale& locale, int numberStyle, unistring& out) {
    std::u16string pattern;
    if (!locale.GetNumberPattern(numberStyle, pattern)) return false;
    out = FromUTF16(pattern);
    return true;
}

bool GetNumberSymbolICU(const SystemLocale& locale, SystemLocale::NumberSymbol symbol, unistring& out) {
    std::u16string text;
    if (!locale.GetNumberSymbol(symbol, text)) return false;
    out = FromUTF16(text);
    return true;
}

// The index is passed on unchecked; callers wrap it first, or pass 0 for the AM and PM symbols.
bool GetICUString(const SystemLocale& locale, SystemLocale::DateSymbol symbol, int index, unistring& out) {
    std::u16string text;
    if (!locale.GetDateSymbol(symbol, index, text)) return false;
    out = FromUTF16(text);
    return true;
}

// Whether the pattern of the two styles uses any of the rows (list ended by -1).
bool GetDateTimeBoolICU(const SystemLocale& locale, bool& out, const int* rows, int dateStyle, int timeStyle) {
    // Cleared before the query, so callers that ignore the return value read false when there is
    // no pattern.
    out = false;
    unistring pattern;
    if (!GetICUDatePattern(locale, dateStyle, timeStyle, pattern)) return false;
    ICUDateTimeConverter converter(pattern);
    // Stops at the first row seen or at the closing -1. A list without the -1 would be read past
    // its end.
    for (; *rows != -1 && !out; ++rows) out = converter.WasSeen(*rows);
    return true;
}

// The separator after the first element of the kind.
bool GetDateSeparatorByTypeICU(const SystemLocale& locale, unistring& out, int dateStyle, int timeStyle,
                               ICUDateTimeConverter::BasicElementType kind) {
    unistring pattern;
    if (!GetICUDatePattern(locale, dateStyle, timeStyle, pattern)) return false;
    ICUDateTimeConverter converter(pattern);
    for (int i = 0; i < ICUDateTimeConverter::kMaxElements; ++i) {
        // Reset on every pass, so a position that yields no type cannot be mistaken for the one
        // before it.
        ICUDateTimeConverter::BasicElementType type = ICUDateTimeConverter::kNoType;
        converter.GetBasicDateElement(type, i);
        if (type == kind) {
            // Separator i stands before element i, so the one after it is i + 1. For d/M/yy the
            // first date element is 0 and separator 1 is the slash.
            converter.GetSeparator(out, i + 1);
            return true;
        }
    }
    return false;
}

// Works out one suffix from the AM and PM symbols taken together. If they differ, each serves its
// own half of the day and the 24-hour suffix is empty. If they are equal, the text cannot tell the
// halves apart, so it becomes the 24-hour suffix and the other two are empty. With AM and PM,
// kPMText gives " PM" and k24HourText gives nothing.
bool GetTimeSuffixICU(const SystemLocale& locale, unistring& out, AMPMStringType type) {
    unistring am, pm;
    if (!GetICUString(locale, SystemLocale::kAMSymbol, 0, am) || !GetICUString(locale, SystemLocale::kPMSymbol, 0, pm))
        return false;
    if (am != pm) out = type == kAMText ? am : type == kPMText ? pm : unistring();
    else out = type == k24HourText ? am : unistring();
    // A non-empty suffix gets one leading space unless it already has one, so it can be appended
    // straight to the time.
    if (!out.empty() && out[0] != ' ') out.insert(out.begin(), static_cast<unsigned short>(' '));
    return true;
}

// These range tests rely on the codes of one kind being consecutive in the enum; a code inserted
// between the two ends would count as that kind.
bool IsDayCode(int code) { return code >= International::kDayNumber && code <= International::kWeekdayName; }
bool IsMonthCode(int code) { return code >= International::kMonthNumber && code <= International::kMonthName; }
bool IsYearCode(int code) { return code == International::kTwoDigitYear || code == International::kYear; }

struct CountryRow {
    const char* mCountry;
    Locale::Type mType;
};

// Searched from the top by exact, case-sensitive match. Spain has no row because GetCountryCode
// settles it by language first, and a country without a row, such as GB, ends as kEnglish.
const CountryRow kCountries[] = {
    {"US", Locale::kEnglish}, {"JP", Locale::kJapanese},  {"FR", Locale::kFrench},    {"DE", Locale::kGerman},
    {"IT", Locale::kItalian}, {"NO", Locale::kNorwegian}, {"PL", Locale::kPolish},    {"PT", Locale::kPortuguese},
    {"SK", Locale::kSlovak},  {"SE", Locale::kSwedish},   {"TR", Locale::kTurkish},   {"UA", Locale::kUkrainian},
    {"CN", Locale::kChinese}, {"TW", Locale::kChineseStroke}, {"CZ", Locale::kCzech}, {"HR", Locale::kCroatian},
    {"SI", Locale::kSlovenian}, {"DK", Locale::kDanish},  {"NL", Locale::kDutch},     {"FI", Locale::kFinnish},
    {"GR", Locale::kGreek},   {"HU", Locale::kHungarian}, {"IS", Locale::kIcelandic}, {"RO", Locale::kRomanian},
    {"RU", Locale::kRussian},
};

}  // namespace

System_International::System_International() : International(false) {}

// An empty ID behaves like the default constructor, since an empty mLocaleID selects the
// platform's own locale.
System_International::System_International(std::string localeID) : International(false), mLocaleID(std::move(localeID)) {}

// Declares a local named locale in the member that uses it. Nothing is kept between calls, so a
// member that calls another one builds the platform locale again.
#define QX_PLATFORM_LOCALE const SystemLocale locale = mLocaleID.empty() ? SystemLocale() : SystemLocale(mLocaleID)

Locale::Type System_International::GetCountryCode() const {
    QX_PLATFORM_LOCALE;
    std::string country;
    if (!locale.GetCountryCode(country)) return Locale::kEnglish;
    // Spain is the one country here split by language. If the language code cannot be read, the &&
    // fails and the answer is Spanish.
    if (country == "ES") {
        std::string language;
        return locale.GetLanguageCode(language) && language == "ca" ? Locale::kCatalan : Locale::kSpanish;
    }
    for (const CountryRow& row : kCountries)
        if (country == row.mCountry) return row.mType;
    return Locale::kEnglish;
}

// Reads the order from the short date pattern by looking at the first date element and the one
// right after it; the third follows from those two. With dd.MM.yy, day then month gives
// kDayMonthYear; with yyyy-MM-dd, year followed by something other than a day gives kYearMonthDay.
int System_International::GetDateOrder() const {
    QX_PLATFORM_LOCALE;
    unistring pattern;
    if (!GetICUDatePattern(locale, SystemLocale::kDateShort, SystemLocale::kDateNone, pattern)) return kMonthDayYear;
    ICUDateTimeConverter converter(pattern);
    for (int i = 0; i < ICUDateTimeConverter::kMaxElements; ++i) {
        ICUDateTimeConverter::BasicElementType type = ICUDateTimeConverter::kNoType;
        converter.GetBasicDateElement(type, i);
        if (type != ICUDateTimeConverter::kDate) continue;
        DateElement first = kNoElement, next = kNoElement;
        converter.GetDateElement(first, i);
        converter.GetDateElement(next, i + 1);
        if (IsYearCode(first)) return IsDayCode(next) ? kYearDayMonth : kYearMonthDay;
        if (IsMonthCode(first)) return IsDayCode(next) ? kMonthDayYear : kMonthYearDay;
        if (IsDayCode(first)) return IsMonthCode(next) ? kDayMonthYear : kDayYearMonth;
        return kMonthDayYear;
    }
    return kMonthDayYear;
}

International::DateElement System_International::GetDateElement(int i) const {
    QX_PLATFORM_LOCALE;
    unistring pattern;
    DateElement element = kNoElement;
    if (!GetICUDatePattern(locale, SystemLocale::kDateFull, SystemLocale::kDateNone, pattern)) return element;
    ICUDateTimeConverter converter(pattern);
    // Wrapping by 4 matches the four elements a record stores, so 4 reads element 0 again and -1
    // reads element 3.
    converter.GetDateElement(element, Wrap(i, 4));
    return element;
}

bool System_International::HourLeadingZero() const {
    QX_PLATFORM_LOCALE;
    static const int kRows[] = {19, 21, 17, 15, -1};
    bool seen = false;
    // The result is ignored on purpose of the default: without a pattern seen stays false. The
    // day, month and century members below ask the base class instead.
    GetDateTimeBoolICU(locale, seen, kRows, SystemLocale::kDateNone, SystemLocale::kDateMedium);
    return seen;
}

bool System_International::DayLeadingZero() const {
    QX_PLATFORM_LOCALE;
    static const int kRows[] = {13, -1};
    bool seen = false;
    if (!GetDateTimeBoolICU(locale, seen, kRows, SystemLocale::kDateShort, SystemLocale::kDateNone))
        return International::DayLeadingZero();
    return seen;
}

bool System_International::MonthLeadingZero() const {
    QX_PLATFORM_LOCALE;
    static const int kRows[] = {11, -1};
    bool seen = false;
    if (!GetDateTimeBoolICU(locale, seen, kRows, SystemLocale::kDateShort, SystemLocale::kDateNone))
        return International::MonthLeadingZero();
    return seen;
}

bool System_International::ShowCentury() const {
    QX_PLATFORM_LOCALE;
    static const int kRows[] = {6, -1};
    bool seen = false;
    if (!GetDateTimeBoolICU(locale, seen, kRows, SystemLocale::kDateShort, SystemLocale::kDateNone))
        return International::ShowCentury();
    return seen;
}

bool System_International::AMPMFormat() const {
    QX_PLATFORM_LOCALE;
    static const int kRows[] = {16, 15, 22, 21, -1};
    bool seen = false;
    // Looks at the short time style, whereas HourLeadingZero reads the medium one.
    GetDateTimeBoolICU(locale, seen, kRows, SystemLocale::kDateNone, SystemLocale::kDateShort);
    return seen;
}

bool System_International::NumLeadingZero() const {
    QX_PLATFORM_LOCALE;
    unistring pattern;
    if (!GetICUNumberPattern(locale, SystemLocale::kNumberDecimal, pattern)) return International::NumLeadingZero();
    // In a number pattern the full stop marks the decimal position whatever character the locale
    // prints. In #,##0.### it is at index 5 and index 4 holds 0, so the answer is true; #.## gives
    // false.
    size_t point = pattern.find(static_cast<unsigned short>('.'));
    // Also keeps point - 1 from wrapping round when the pattern starts with the point.
    if (point == unistring::npos || point == 0) return International::NumLeadingZero();
    return pattern[point - 1] == '0';
}

bool System_International::Metric() const {
    QX_PLATFORM_LOCALE;
    std::string system;
    // Any other system name counts as not metric; the plain flag is asked only when there is no
    // name.
    if (locale.GetMeasurementSystem(system)) return system == "Metric";
    return locale.UsesMetricSystem();
}

unsigned short System_International::GetGeneralSeparator() const {
    // Keeps list items apart from decimals: where 1,5 is a number, a list reads 1,5;2,5.
    return GetDecimalPoint() == ',' ? u';' : u',';
}

unsigned short System_International::GetLeadingSmartQuote() const { return 0x201C; }
unsigned short System_International::GetTrailingSmartQuote() const { return 0x201D; }

unsigned short System_International::GetDateSeparator() const {
    QX_PLATFORM_LOCALE;
    unistring separator;
    if (!GetDateSeparatorByTypeICU(locale, separator, SystemLocale::kDateShort, SystemLocale::kDateNone,
                                   ICUDateTimeConverter::kDate))
        return u'/';
    if (separator.empty()) return u'/';
    const unsigned short ch = separator[0];
    // A separator equal to the decimal point would make a date look like a number, and an
    // ideograph, such as the year sign in a Japanese date, is a word and not punctuation. Both
    // give way to a slash.
    if (ch == GetDecimalPoint() || (ch >= 0x4E00 && ch <= 0x9FA5)) return u'/';
    return ch;
}

unsigned short System_International::GetTimeSeparator() const {
    QX_PLATFORM_LOCALE;
    unistring separator;
    if (!GetDateSeparatorByTypeICU(locale, separator, SystemLocale::kDateNone, SystemLocale::kDateShort,
                                   ICUDateTimeConverter::kTime))
        return u':';
    // The time separator yields to the date separator, so 12.30 is not read as a date.
    // GetDateSeparator does not ask for the time separator in turn, so the calls cannot loop.
    if (separator.empty() || separator[0] == GetDateSeparator()) return u':';
    return separator[0];
}

unistring System_International::GetAMString() const {
    QX_PLATFORM_LOCALE;
    unistring text;
    // An empty suffix from the platform is a valid answer and is returned; the base class is asked
    // only if a symbol is missing.
    return GetTimeSuffixICU(locale, text, kAMText) ? text : International::GetAMString();
}

unistring System_International::GetPMString() const {
    QX_PLATFORM_LOCALE;
    unistring text;
    return GetTimeSuffixICU(locale, text, kPMText) ? text : International::GetPMString();
}

unistring System_International::Get24HrString() const {
    QX_PLATFORM_LOCALE;
    unistring text;
    return GetTimeSuffixICU(locale, text, k24HourText) ? text : International::Get24HrString();
}

unistring System_International::GetDayName(int day) const {
    QX_PLATFORM_LOCALE;
    unistring name;
    // Days count from 1, so 1 reads index 0, 8 wraps to 0 and 0 wraps to 6. The fallback gets the
    // day unwrapped.
    return GetICUString(locale, SystemLocale::kWeekdayNames, Wrap(day - 1, 7), name) ? name
                                                                                      : International::GetDayName(day);
}

unistring System_International::GetAbbreviatedDayName(int day) const {
    QX_PLATFORM_LOCALE;
    unistring name;
    return GetICUString(locale, SystemLocale::kShortWeekdayNames, Wrap(day - 1, 7), name)
               ? name
               : International::GetAbbreviatedDayName(day);
}

unistring System_International::GetMonthName(int month) const {
    QX_PLATFORM_LOCALE;
    unistring name;
    return GetICUString(locale, SystemLocale::kMonthNames, Wrap(month - 1, 12), name)
               ? name
               : International::GetMonthName(month);
}

unistring System_International::GetAbbreviatedMonthName(int month) const {
    QX_PLATFORM_LOCALE;
    unistring name;
    return GetICUString(locale, SystemLocale::kShortMonthNames, Wrap(month - 1, 12), name)
               ? name
               : International::GetAbbreviatedMonthName(month);
}

unistring System_International::GetQuarterName(int quarter) const {
    // Quarter names are not asked of the platform; they come from the fixed International of the
    // country's type, so PL leads to the one for kPolish.
    return Locale::FixedInternationals(GetCountryCode())->GetQuarterName(quarter);
}

unistring System_International::GetAbbreviatedQuarterName(int quarter) const {
    return Locale::FixedInternationals(GetCountryCode())->GetAbbreviatedQuarterName(quarter);
}

unistring System_International::GetDateElementSeparator(int i) const {
    QX_PLATFORM_LOCALE;
    unistring pattern;
    if (!GetICUDatePattern(locale, SystemLocale::kDateFull, SystemLocale::kDateNone, pattern))
        return International::GetDateElementSeparator(i);
    ICUDateTimeConverter converter(pattern);
    unistring separator;
    // Five separators surround four elements, hence 5 here against 4 in GetDateElement.
    converter.GetSeparator(separator, Wrap(i, 5));
    return separator;
}

unsigned short System_International::GetDecimalPoint() const {
    QX_PLATFORM_LOCALE;
    unistring symbol;
    if (!GetNumberSymbolICU(locale, SystemLocale::kDecimalSeparator, symbol)) return u'.';
    return symbol.empty() ? u'.' : symbol[0];
}

unsigned short System_International::GetThousandsSeparator() const {
    QX_PLATFORM_LOCALE;
    unistring symbol;
    if (!GetNumberSymbolICU(locale, SystemLocale::kGroupingSeparator, symbol) || symbol.empty()) return u',';
    return symbol[0];
}

unistring System_International::GetCurrencySymbol() const {
    QX_PLATFORM_LOCALE;
    unistring symbol;
    return GetNumberSymbolICU(locale, SystemLocale::kCurrencySymbol, symbol) ? symbol
                                                                             : International::GetCurrencySymbol();
}

bool System_International::IsCurrencyLeading() const {
    QX_PLATFORM_LOCALE;
    unistring pattern;
    if (!GetICUNumberPattern(locale, SystemLocale::kNumberCurrency, pattern)) return true;
    // U+00A4 is the pattern's placeholder for the currency symbol: ¤#,##0.00 leads with it,
    // #,##0.00 ¤ does not.
    return !pattern.empty() && pattern[0] == 0x00A4;
}

#undef QX_PLATFORM_LOCALE

// ---- The system Locale ------------------------------------------------------------------

// Freezes the platform's current settings: writes them as a record and reads the record
// back, so that the system Locale answers the same for the rest of the process.
void Locale::BuildSystemLocale(Locale& system) {
    // Created on the first call and never deleted, so it outlives the local Locale that refers to
    // it.
    static System_International* const platform = new System_International();
    Locale current;
    current.SetInternational(platform);
    current.SetVariation(kSystemLocale);

    StringSwapStream record;
    current.Write(record);
    // Clears any end or failure state left on the stream, so that the seek and the reads after it
    // can work.
    record.clear();
    record.seekg(0);
    CRC digest;
    StreamCRC(record, digest);
    // An equal digest means the settings have not changed since the last build, so the system
    // Locale keeps its present International.
    if (digest == LocaleRecord::SystemDigest()) return;
    current.Read(record);
    // The variation was kSystemLocale before the read, so kRecord shows that the record was
    // accepted. Otherwise both the system Locale and the stored digest stay as they were.
    if (current.GetVariation() != kRecord) return;
    system.SetInternational(current.GetInternational());
    // Stored last, so the digest describes a record that is in use and a failed build is tried
    // again on the next call.
    LocaleRecord::SystemDigest() = digest;
}

}  // namespace Quarn
