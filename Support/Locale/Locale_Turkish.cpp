// Turkish.

#include "Support/Locale/Locale_LanguageTable.h"

namespace Quarn {

namespace {

// Fills one constant record with the Turkish names and formats, which the macro at the end binds
// to TUR_International. The name arrays run from Sunday and from January, and the record refers to
// them by position, so their order is part of the data.
const wchar_t* const kTURDays[7] = {L"Pazar", L"Pazartesi", L"Salı", L"Çarşamba", L"Perşembe", L"Cuma", L"Cumartesi"};
const wchar_t* const kTURAbbreviatedDays[7] = {L"Paz", L"Pzt", L"Sal", L"Çar", L"Per", L"Cum", L"Cmt"};
const wchar_t* const kTURMonths[12] = {L"Ocak", L"Şubat", L"Mart", L"Nisan", L"Mayıs", L"Haziran", L"Temmuz", L"Ağustos", L"Eylül", L"Ekim", L"Kasım", L"Aralık"};
const wchar_t* const kTURAbbreviatedMonths[12] = {L"Oca", L"Şub", L"Mar", L"Nis", L"May", L"Haz", L"Tem", L"Ağu", L"Eyl", L"Eki", L"Kas", L"Ara"};
const wchar_t* const kTURQuarters[4] = {L"1. Çeyrek", L"2. Çeyrek", L"3. Çeyrek", L"4. Çeyrek"};
const wchar_t* const kTURAbbreviatedQuarters[4] = {L"Q1", L"Q2", L"Q3", L"Q4"};

// The designators must keep the order in which the struct declares its members. The full stop
// groups thousands and the comma marks decimals, as in 1.234,5, so the semicolon keeps list items
// apart from decimals.
const LanguageConventions kTUR = {
    .dateOrder = 1,
    .elements = {1, 6, 8, 3},
    .elementSeparators = {L"", L" ", L" ", L" ", L""},
    .hourLeadingZero = true, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = false,
    .am = L"", .pm = L"",
    .dateSeparator = u'.', .timeSeparator = u':',
    .decimalPoint = u',', .thousandsSeparator = u'.', .numLeadingZero = true,
    .currency = L"TL", .currencyLeading = false, .metric = true, .listSeparator = u';',
    .days = kTURDays, .abbreviatedDays = kTURAbbreviatedDays,
    .months = kTURMonths, .abbreviatedMonths = kTURAbbreviatedMonths,
    .quarters = kTURQuarters, .abbreviatedQuarters = kTURAbbreviatedQuarters,
};

}  // namespace

// Written by hand because the record holds no language number.
Locale::Type TUR_International::GetCountryCode() const { return Locale::kTurkish; }

QX_DEFINE_LANGUAGE_CONVENTIONS(TUR_International, kTUR)

}  // namespace Quarn
