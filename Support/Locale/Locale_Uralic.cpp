// Finnish and Hungarian.

#include "Support/Locale/Locale_LanguageTable.h"

namespace Quarn {

namespace {

// Holds the names and formats of three languages, two Finnish and one Hungarian, each as a set of
// name arrays and a constant record that points to them. The macros at the end bind each record to
// its class, while the language numbers are returned by separate methods. Day arrays start with
// Sunday and month arrays with January, so an entry's position carries its meaning.
const wchar_t* const kFINDays[7] = {L"sunnuntai", L"maanantai", L"tiistai", L"keskiviikko", L"torstai", L"perjantai", L"lauantai"};
const wchar_t* const kFINAbbreviatedDays[7] = {L"su", L"ma", L"ti", L"ke", L"to", L"pe", L"la"};
const wchar_t* const kFINMonths[12] = {L"tammikuu", L"helmikuu", L"maaliskuu", L"huhtikuu", L"toukokuu", L"kesäkuu", L"heinäkuu", L"elokuu", L"syyskuu", L"lokakuu", L"marraskuu", L"joulukuu"};
// These are the full names without their "kuu" ending, so their lengths vary from three letters to
// six.
const wchar_t* const kFINAbbreviatedMonths[12] = {L"tammi", L"helmi", L"maalis", L"huhti", L"touko", L"kesä", L"heinä", L"elo", L"syys", L"loka", L"marras", L"joulu"};
const wchar_t* const kFINQuarters[4] = {L"1. neljännes", L"2. neljännes", L"3. neljännes", L"4. neljännes"};
const wchar_t* const kFINAbbreviatedQuarters[4] = {L"Q1", L"Q2", L"Q3", L"Q4"};

// There is one more separator than there are elements, which leaves the first and last, both
// empty, for the outer ends. The "ta " is a case ending as well as a gap: the month array holds
// the basic form, and "maaliskuu" followed by "ta " gives "maaliskuuta ". Putting the ending into
// the array too would double it.
const LanguageConventions kFIN = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 8},
    .elementSeparators = {L"", L" ", L". ", L"ta ", L""},
    .hourLeadingZero = false, .dayLeadingZero = false, .monthLeadingZero = false,
    .ampm = false,
    .am = L"", .pm = L"",
    .dateSeparator = u'.', .timeSeparator = u':',
    .decimalPoint = u',', .thousandsSeparator = 0x00A0, .numLeadingZero = true,
    .currency = L"€", .currencyLeading = false, .metric = true, .listSeparator = u';',
    .days = kFINDays, .abbreviatedDays = kFINAbbreviatedDays,
    .months = kFINMonths, .abbreviatedMonths = kFINAbbreviatedMonths,
    .quarters = kFINQuarters, .abbreviatedQuarters = kFINAbbreviatedQuarters,
};

// This second Finnish set has its own arrays, equal to the first entry for entry. Nothing links
// the two, so an edit to one does not reach the other.
const wchar_t* const kFINqxiDays[7] = {L"sunnuntai", L"maanantai", L"tiistai", L"keskiviikko", L"torstai", L"perjantai", L"lauantai"};
const wchar_t* const kFINqxiAbbreviatedDays[7] = {L"su", L"ma", L"ti", L"ke", L"to", L"pe", L"la"};
const wchar_t* const kFINqxiMonths[12] = {L"tammikuu", L"helmikuu", L"maaliskuu", L"huhtikuu", L"toukokuu", L"kesäkuu", L"heinäkuu", L"elokuu", L"syyskuu", L"lokakuu", L"marraskuu", L"joulukuu"};
const wchar_t* const kFINqxiAbbreviatedMonths[12] = {L"tammi", L"helmi", L"maalis", L"huhti", L"touko", L"kesä", L"heinä", L"elo", L"syys", L"loka", L"marras", L"joulu"};
const wchar_t* const kFINqxiQuarters[4] = {L"1. neljännes", L"2. neljännes", L"3. neljännes", L"4. neljännes"};
const wchar_t* const kFINqxiAbbreviatedQuarters[4] = {L"Q1", L"Q2", L"Q3", L"Q4"};

// Matches kFIN value for value but points to the kFINqxi arrays, so the two classes can come to
// differ without affecting each other.
const LanguageConventions kFINqxi = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 8},
    .elementSeparators = {L"", L" ", L". ", L"ta ", L""},
    .hourLeadingZero = false, .dayLeadingZero = false, .monthLeadingZero = false,
    .ampm = false,
    .am = L"", .pm = L"",
    .dateSeparator = u'.', .timeSeparator = u':',
    .decimalPoint = u',', .thousandsSeparator = 0x00A0, .numLeadingZero = true,
    .currency = L"€", .currencyLeading = false, .metric = true, .listSeparator = u';',
    .days = kFINqxiDays, .abbreviatedDays = kFINqxiAbbreviatedDays,
    .months = kFINqxiMonths, .abbreviatedMonths = kFINqxiAbbreviatedMonths,
    .quarters = kFINqxiQuarters, .abbreviatedQuarters = kFINqxiAbbreviatedQuarters,
};

const wchar_t* const kHUNDays[7] = {L"vasárnap", L"hétfő", L"kedd", L"szerda", L"csütörtök", L"péntek", L"szombat"};
// Abbreviations run from one letter to three, so code that lays them out cannot count on a fixed
// width.
const wchar_t* const kHUNAbbreviatedDays[7] = {L"V", L"H", L"K", L"Sze", L"Cs", L"P", L"Szo"};
const wchar_t* const kHUNMonths[12] = {L"január", L"február", L"március", L"április", L"május", L"június", L"július", L"augusztus", L"szeptember", L"október", L"november", L"december"};
// The full stop is part of each abbreviation, unlike in the full names; a separator that began
// with a stop would double it after these.
const wchar_t* const kHUNAbbreviatedMonths[12] = {L"jan.", L"febr.", L"márc.", L"ápr.", L"máj.", L"jún.", L"júl.", L"aug.", L"szept.", L"okt.", L"nov.", L"dec."};
const wchar_t* const kHUNQuarters[4] = {L"1. negyedév", L"2. negyedév", L"3. negyedév", L"4. negyedév"};
const wchar_t* const kHUNAbbreviatedQuarters[4] = {L"Q1", L"Q2", L"Q3", L"Q4"};

// The separators carry the full stops that Hungarian writes after the numbers of a date, as in
// "2024. március 15., péntek". The markers " de." and " du." begin with their own space, so they
// can follow a time directly, though ampm is false here. Thousands are grouped by a no-break
// space, which keeps a number such as 1 234,5 on one line.
const LanguageConventions kHUN = {
    .dateOrder = 2,
    .elements = {8, 6, 1, 3},
    .elementSeparators = {L"", L". ", L" ", L"., ", L""},
    .hourLeadingZero = false, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = false,
    .am = L" de.", .pm = L" du.",
    .dateSeparator = u'.', .timeSeparator = u':',
    .decimalPoint = u',', .thousandsSeparator = 0x00A0, .numLeadingZero = true,
    .currency = L"Ft", .currencyLeading = false, .metric = true, .listSeparator = u';',
    .days = kHUNDays, .abbreviatedDays = kHUNAbbreviatedDays,
    .months = kHUNMonths, .abbreviatedMonths = kHUNAbbreviatedMonths,
    .quarters = kHUNQuarters, .abbreviatedQuarters = kHUNAbbreviatedQuarters,
};

}  // namespace

Locale::Type FIN_International::GetCountryCode() const { return Locale::kFinnish; }
Locale::Type FIN_qxi_International::GetCountryCode() const { return Locale::kFinnishCustom; }
Locale::Type HUN_International::GetCountryCode() const { return Locale::kHungarian; }

// The records are local to this source file, so the macros have to be used here, after the tables.
// Each class must be paired with its own record: swapping the two Finnish ones would change no
// answer today and so go unnoticed.
QX_DEFINE_LANGUAGE_CONVENTIONS(FIN_International, kFIN)
QX_DEFINE_LANGUAGE_CONVENTIONS(FIN_qxi_International, kFINqxi)
QX_DEFINE_LANGUAGE_CONVENTIONS(HUN_International, kHUN)

}  // namespace Quarn
