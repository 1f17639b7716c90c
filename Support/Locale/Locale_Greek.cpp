// Greek, in its two sort orders.

#include "Support/Locale/Locale_LanguageTable.h"

namespace Quarn {

namespace {

// Sunday comes first because day numbers start at 1: day 1 reads entry 0, "Κυριακή", and day 7
// reads entry 6, "Σάββατο".
const wchar_t* const kELLDays[7] = {L"Κυριακή", L"Δευτέρα", L"Τρίτη", L"Τετάρτη", L"Πέμπτη", L"Παρασκευή", L"Σάββατο"};
const wchar_t* const kELLAbbreviatedDays[7] = {L"Κυρ", L"Δευ", L"Τρι", L"Τετ", L"Πεμ", L"Παρ", L"Σαβ"};
const wchar_t* const kELLMonths[12] = {L"Ιανουάριος", L"Φεβρουάριος", L"Μάρτιος", L"Απρίλιος", L"Μάιος", L"Ιούνιος", L"Ιούλιος", L"Αύγουστος", L"Σεπτέμβριος", L"Οκτώβριος", L"Νοέμβριος", L"Δεκέμβριος"};
const wchar_t* const kELLAbbreviatedMonths[12] = {L"Ιαν", L"Φεβ", L"Μαρ", L"Απρ", L"Μαϊ", L"Ιουν", L"Ιουλ", L"Αυγ", L"Σεπ", L"Οκτ", L"Νοε", L"Δεκ"};
// Read through quarter - 1, so quarter 3 gives "Γ' τρίμηνο". With this list present, the base
// class's quarter names are not used for Greek.
const wchar_t* const kELLQuarters[4] = {L"Α' τρίμηνο", L"Β' τρίμηνο", L"Γ' τρίμηνο", L"Δ' τρίμηνο"};
const wchar_t* const kELLAbbreviatedQuarters[4] = {L"Α' τρίμ.", L"Β' τρίμ.", L"Γ' τρίμ.", L"Δ' τρίμ."};

// The initializers must follow the field order of LanguageConventions, or the table won't compile.
// One left out becomes zero, which for the day or month lists means a null pointer that the
// lookups don't test. The am and pm texts carry their own leading space, so appending one straight
// to 9:05 gives "9:05 πμ". The list separator differs from the decimal comma, which keeps a list
// such as 1,5;2,5 unambiguous.
const LanguageConventions kELL = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 8},
    .elementSeparators = {L"", L", ", L" ", L" ", L""},
    .hourLeadingZero = false, .dayLeadingZero = false, .monthLeadingZero = false,
    .ampm = true,
    .am = L" πμ", .pm = L" μμ",
    .dateSeparator = u'/', .timeSeparator = u':',
    .decimalPoint = u',', .thousandsSeparator = u'.', .numLeadingZero = true,
    .currency = L"€", .currencyLeading = false, .metric = true, .listSeparator = u';',
    .days = kELLDays, .abbreviatedDays = kELLAbbreviatedDays,
    .months = kELLMonths, .abbreviatedMonths = kELLAbbreviatedMonths,
    .quarters = kELLQuarters, .abbreviatedQuarters = kELLAbbreviatedQuarters,
};

// The entries equal those of kELLDays but are separate storage, as are the other kELLMixed lists,
// so a spelling change in one sort order doesn't reach the other.
const wchar_t* const kELLMixedDays[7] = {L"Κυριακή", L"Δευτέρα", L"Τρίτη", L"Τετάρτη", L"Πέμπτη", L"Παρασκευή", L"Σάββατο"};
const wchar_t* const kELLMixedAbbreviatedDays[7] = {L"Κυρ", L"Δευ", L"Τρι", L"Τετ", L"Πεμ", L"Παρ", L"Σαβ"};
const wchar_t* const kELLMixedMonths[12] = {L"Ιανουάριος", L"Φεβρουάριος", L"Μάρτιος", L"Απρίλιος", L"Μάιος", L"Ιούνιος", L"Ιούλιος", L"Αύγουστος", L"Σεπτέμβριος", L"Οκτώβριος", L"Νοέμβριος", L"Δεκέμβριος"};
const wchar_t* const kELLMixedAbbreviatedMonths[12] = {L"Ιαν", L"Φεβ", L"Μαρ", L"Απρ", L"Μαϊ", L"Ιουν", L"Ιουλ", L"Αυγ", L"Σεπ", L"Οκτ", L"Νοε", L"Δεκ"};
const wchar_t* const kELLMixedQuarters[4] = {L"Α' τρίμηνο", L"Β' τρίμηνο", L"Γ' τρίμηνο", L"Δ' τρίμηνο"};
const wchar_t* const kELLMixedAbbreviatedQuarters[4] = {L"Α' τρίμ.", L"Β' τρίμ.", L"Γ' τρίμ.", L"Δ' τρίμ."};

// Holds the same values as kELL field for field; a change to Greek conventions has to be made in
// both tables.
const LanguageConventions kELLMixed = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 8},
    .elementSeparators = {L"", L", ", L" ", L" ", L""},
    .hourLeadingZero = false, .dayLeadingZero = false, .monthLeadingZero = false,
    .ampm = true,
    .am = L" πμ", .pm = L" μμ",
    .dateSeparator = u'/', .timeSeparator = u':',
    .decimalPoint = u',', .thousandsSeparator = u'.', .numLeadingZero = true,
    .currency = L"€", .currencyLeading = false, .metric = true, .listSeparator = u';',
    .days = kELLMixedDays, .abbreviatedDays = kELLMixedAbbreviatedDays,
    .months = kELLMixedMonths, .abbreviatedMonths = kELLMixedAbbreviatedMonths,
    .quarters = kELLMixedQuarters, .abbreviatedQuarters = kELLMixedAbbreviatedQuarters,
};

}  // namespace

// Returns the same code under which Locale::FixedInternationals hands out this class, so type and
// object map back to each other.
Locale::Type ELL_International::GetCountryCode() const { return Locale::kGreek; }
Locale::Type ELL_International_Mixed::GetCountryCode() const { return Locale::kGreekMixed; }

// The tables must be defined above these lines, since the generated bodies name them directly.
QX_DEFINE_LANGUAGE_CONVENTIONS(ELL_International, kELL)
QX_DEFINE_LANGUAGE_CONVENTIONS(ELL_International_Mixed, kELLMixed)

}  // namespace Quarn
