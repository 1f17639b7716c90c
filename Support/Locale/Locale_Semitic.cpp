// Hebrew and Arabic.

#include "Support/Locale/Locale_LanguageTable.h"

namespace Quarn {

namespace {

// Sunday comes first and Saturday seventh, the order kARDays keeps too.
const wchar_t* const kHEDays[7] = {L"יום ראשון", L"יום שני", L"יום שלישי", L"יום רביעי", L"יום חמישי", L"יום שישי", L"שבת"};
const wchar_t* const kHEAbbreviatedDays[7] = {L"א", L"ב", L"ג", L"ד", L"ה", L"ו", L"ש"};
const wchar_t* const kHEMonths[12] = {L"ינואר", L"פברואר", L"מרץ", L"אפריל", L"מאי", L"יוני", L"יולי", L"אוגוסט", L"ספטמבר", L"אוקטובר", L"נובמבר", L"דצמבר"};
const wchar_t* const kHEAbbreviatedMonths[12] = {L"ינו", L"פבר", L"מרץ", L"אפר", L"מאי", L"יונ", L"יול", L"אוג", L"ספט", L"אוק", L"נוב", L"דצמ"};

// The designators have to follow the member order of LanguageConventions, as C++ requires. The
// third separator ends in the letter bet with no space after it, so the letter joins the front of
// the next element. In am and pm the escaped quote is part of the text, and its backslash also
// ends the hex escape before it.
const LanguageConventions kHE = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 8},
    .elementSeparators = {L"", L", ", L" ב", L" ", L""},
    .hourLeadingZero = true, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = true,
    .am = L"\x05DC\x05E4\x05D4\"\x05E6", .pm = L"\x05D0\x05D7\x05D4\"\x05E6",
    .dateSeparator = u'/', .timeSeparator = u':',
    .decimalPoint = u'.', .thousandsSeparator = u',', .numLeadingZero = true,
    .currency = L"₪", .currencyLeading = false, .metric = true, .listSeparator = u';',
    .days = kHEDays, .abbreviatedDays = kHEAbbreviatedDays,
    .months = kHEMonths, .abbreviatedMonths = kHEAbbreviatedMonths,
    .quarters = nullptr, .abbreviatedQuarters = nullptr,
};

const wchar_t* const kARDays[7] = {L"الأحد", L"الاثنين", L"الثلاثاء", L"الأربعاء", L"الخميس", L"الجمعة", L"السبت"};
const wchar_t* const kARAbbreviatedDays[7] = {L"ح", L"ن", L"ث", L"ر", L"خ", L"ج", L"س"};
const wchar_t* const kARMonths[12] = {L"يناير", L"فباير", L"مارس", L"أبريل", L"مايو", L"يونيو", L"يوليو", L"أغسطس", L"سبتمبر", L"أكتوبر", L"نوفمبر", L"ديسمبر"};

// The comma after the first element is the Arabic one. Digits are grouped with a no-break space
// (0x00A0), which keeps a number from being split across lines. As the decimal point is a comma,
// the list separator has to be another character, here a semicolon.
const LanguageConventions kAR = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 8},
    .elementSeparators = {L"", L"، ", L" ", L" ", L""},
    .hourLeadingZero = true, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = false,
    .am = L"", .pm = L"",
    .dateSeparator = u'/', .timeSeparator = u':',
    .decimalPoint = u',', .thousandsSeparator = 0x00A0, .numLeadingZero = true,
    .currency = L"AED", .currencyLeading = false, .metric = true, .listSeparator = u';',
    .days = kARDays, .abbreviatedDays = kARAbbreviatedDays,
    .months = kARMonths, .abbreviatedMonths = nullptr,
    .quarters = nullptr, .abbreviatedQuarters = nullptr,
};

}  // namespace

Locale::Type HE_International::GetCountryCode() const { return Locale::kHebrew; }
Locale::Type AR_International::GetCountryCode() const { return Locale::kArabic; }

// The macro ties a class to its table. GetCountryCode stays outside it, since the type differs by
// class and is not in the table.
QX_DEFINE_LANGUAGE_CONVENTIONS(HE_International, kHE)
QX_DEFINE_LANGUAGE_CONVENTIONS(AR_International, kAR)

// The week starts on Saturday.
int AR_International::GetFirstDayOfWeek() const { return 7; }

}  // namespace Quarn
