// Danish, Norwegian, Dutch, German, Icelandic and Swedish.

#include "Support/Locale/Locale_LanguageTable.h"

namespace Quarn {

namespace {

// Sunday comes first, as day 1 is Sunday in International. The size 7 is fixed: an eighth name
// would not compile, but a missing one would silently leave a null pointer at the end.
const wchar_t* const kDANDays[7] = {L"søndag", L"mandag", L"tirsdag", L"onsdag", L"torsdag", L"fredag", L"lørdag"};
const wchar_t* const kDANAbbreviatedDays[7] = {L"sø", L"ma", L"ti", L"on", L"to", L"fr", L"lø"};
const wchar_t* const kDANMonths[12] = {L"januar", L"februar", L"marts", L"april", L"maj", L"juni", L"juli", L"august", L"september", L"oktober", L"november", L"december"};
// Maj is already three letters long and stays whole.
const wchar_t* const kDANAbbreviatedMonths[12] = {L"jan", L"feb", L"mar", L"apr", L"maj", L"jun", L"jul", L"aug", L"sep", L"okt", L"nov", L"dec"};
const wchar_t* const kDANQuarters[4] = {L"1. kvartal", L"2. kvartal", L"3. kvartal", L"4. kvartal"};
// The dots belong to the text, so a caller that adds its own would show two.
const wchar_t* const kDANAbbreviatedQuarters[4] = {L"1. kv.", L"2. kv.", L"3. kv.", L"4. kv."};

// Elements 3, 1, 6, 8 are weekday name, day number, month name and year, and separator k stands
// before element k: 12 November 2024 reads "tirsdag den 12. november 2024". The initialisers name
// their fields, which must stay in the order the struct declares them; a field left out would be
// zero or null without an error.
const LanguageConventions kDAN = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 8},
    .elementSeparators = {L"", L" den ", L". ", L" ", L""},
    .hourLeadingZero = true, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = false,
    .am = L"", .pm = L"",
    .dateSeparator = u'-', .timeSeparator = u':',
    .decimalPoint = u',', .thousandsSeparator = u'.', .numLeadingZero = true,
    .currency = L"kr", .currencyLeading = true, .metric = true, .listSeparator = u';',
    .days = kDANDays, .abbreviatedDays = kDANAbbreviatedDays,
    .months = kDANMonths, .abbreviatedMonths = kDANAbbreviatedMonths,
    .quarters = kDANQuarters, .abbreviatedQuarters = kDANAbbreviatedQuarters,
};

// The weekday forms are Nynorsk (sundag, laurdag), so these lists must be kept in that form when
// edited.
const wchar_t* const kNORDays[7] = {L"sundag", L"måndag", L"tysdag", L"onsdag", L"torsdag", L"fredag", L"laurdag"};
const wchar_t* const kNORAbbreviatedDays[7] = {L"su", L"må", L"ty", L"on", L"to", L"fr", L"la"};
// Close to Danish but not the same: mars, mai and desember differ from marts, maj and december, so
// the two languages cannot share a list.
const wchar_t* const kNORMonths[12] = {L"januar", L"februar", L"mars", L"april", L"mai", L"juni", L"juli", L"august", L"september", L"oktober", L"november", L"desember"};
const wchar_t* const kNORAbbreviatedMonths[12] = {L"jan", L"feb", L"mar", L"apr", L"mai", L"jun", L"jul", L"aug", L"sep", L"okt", L"nov", L"des"};
const wchar_t* const kNORQuarters[4] = {L"1. kvartal", L"2. kvartal", L"3. kvartal", L"4. kvartal"};
const wchar_t* const kNORAbbreviatedQuarters[4] = {L"1. kv.", L"2. kv.", L"3. kv.", L"4. kv."};

// The thousands separator 0x00A0 is a no-break space, so 1 234,5 is not split at the end of a
// line; a comparison with an ordinary space fails. The written date has no "den": "tysdag 12.
// november 2024".
const LanguageConventions kNOR = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 8},
    .elementSeparators = {L"", L" ", L". ", L" ", L""},
    .hourLeadingZero = true, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = false,
    .am = L"", .pm = L"",
    .dateSeparator = u'.', .timeSeparator = u':',
    .decimalPoint = u',', .thousandsSeparator = 0x00A0, .numLeadingZero = true,
    .currency = L"kr", .currencyLeading = true, .metric = true, .listSeparator = u';',
    .days = kNORDays, .abbreviatedDays = kNORAbbreviatedDays,
    .months = kNORMonths, .abbreviatedMonths = kNORAbbreviatedMonths,
    .quarters = kNORQuarters, .abbreviatedQuarters = kNORAbbreviatedQuarters,
};

const wchar_t* const kNLDDays[7] = {L"zondag", L"maandag", L"dinsdag", L"woensdag", L"donderdag", L"vrijdag", L"zaterdag"};
const wchar_t* const kNLDAbbreviatedDays[7] = {L"zo", L"ma", L"di", L"wo", L"do", L"vr", L"za"};
const wchar_t* const kNLDMonths[12] = {L"januari", L"februari", L"maart", L"april", L"mei", L"juni", L"juli", L"augustus", L"september", L"oktober", L"november", L"december"};
// March is mrt, not the first three letters of maart, so short names cannot be made by cutting the
// long ones.
const wchar_t* const kNLDAbbreviatedMonths[12] = {L"jan", L"feb", L"mrt", L"apr", L"mei", L"jun", L"jul", L"aug", L"sep", L"okt", L"nov", L"dec"};
// The ordinal ending changes after the first quarter: 1ste, then 2de, 3de and 4de.
const wchar_t* const kNLDQuarters[4] = {L"1ste kwartaal", L"2de kwartaal", L"3de kwartaal", L"4de kwartaal"};
const wchar_t* const kNLDAbbreviatedQuarters[4] = {L"Q1", L"Q2", L"Q3", L"Q4"};

// The day takes no dot: "dinsdag 12 november 2024". With a comma as decimal point, lists are
// separated by a semicolon, so 1,5;2,5 stays two numbers.
const LanguageConventions kNLD = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 8},
    .elementSeparators = {L"", L" ", L" ", L" ", L""},
    .hourLeadingZero = false, .dayLeadingZero = false, .monthLeadingZero = false,
    .ampm = false,
    .am = L"", .pm = L"",
    .dateSeparator = u'-', .timeSeparator = u':',
    .decimalPoint = u',', .thousandsSeparator = u'.', .numLeadingZero = true,
    .currency = L"€", .currencyLeading = true, .metric = true, .listSeparator = u';',
    .days = kNLDDays, .abbreviatedDays = kNLDAbbreviatedDays,
    .months = kNLDMonths, .abbreviatedMonths = kNLDAbbreviatedMonths,
    .quarters = kNLDQuarters, .abbreviatedQuarters = kNLDAbbreviatedQuarters,
};

// Weekdays and months are capitalised, as German nouns are, unlike the other languages in this
// file.
const wchar_t* const kDEUdictionaryDays[7] = {L"Sonntag", L"Montag", L"Dienstag", L"Mittwoch", L"Donnerstag", L"Freitag", L"Samstag"};
const wchar_t* const kDEUdictionaryAbbreviatedDays[7] = {L"So", L"Mo", L"Di", L"Mi", L"Do", L"Fr", L"Sa"};
const wchar_t* const kDEUdictionaryMonths[12] = {L"Januar", L"Februar", L"März", L"April", L"Mai", L"Juni", L"Juli", L"August", L"September", L"Oktober", L"November", L"Dezember"};
// Mrz is not a prefix of März; matching a short name against the start of the long one would miss
// it.
const wchar_t* const kDEUdictionaryAbbreviatedMonths[12] = {L"Jan", L"Feb", L"Mrz", L"Apr", L"Mai", L"Jun", L"Jul", L"Aug", L"Sep", L"Okt", L"Nov", L"Dez"};
const wchar_t* const kDEUdictionaryQuarters[4] = {L"1. Quartal", L"2. Quartal", L"3. Quartal", L"4. Quartal"};
const wchar_t* const kDEUdictionaryAbbreviatedQuarters[4] = {L"Q1", L"Q2", L"Q3", L"Q4"};

// A comma follows the weekday and a dot the day: "Dienstag, 12. November 2024". The currency sign
// goes after the amount, while Dutch puts the same € in front.
const LanguageConventions kDEUdictionary = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 8},
    .elementSeparators = {L"", L", ", L". ", L" ", L""},
    .hourLeadingZero = true, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = false,
    .am = L"", .pm = L"",
    .dateSeparator = u'.', .timeSeparator = u':',
    .decimalPoint = u',', .thousandsSeparator = u'.', .numLeadingZero = true,
    .currency = L"€", .currencyLeading = false, .metric = true, .listSeparator = u';',
    .days = kDEUdictionaryDays, .abbreviatedDays = kDEUdictionaryAbbreviatedDays,
    .months = kDEUdictionaryMonths, .abbreviatedMonths = kDEUdictionaryAbbreviatedMonths,
    .quarters = kDEUdictionaryQuarters, .abbreviatedQuarters = kDEUdictionaryAbbreviatedQuarters,
};

// Letters such as þ and ð stand here as they are, so the file must be compiled in the encoding it
// is saved in, or the names change.
const wchar_t* const kISLDays[7] = {L"sunnudagur", L"mánudagur", L"þriðjudagur", L"miðvikudagur", L"fimmtudagur", L"föstudagur", L"laugardagur"};
const wchar_t* const kISLAbbreviatedDays[7] = {L"sun.", L"mán.", L"þri.", L"mið.", L"fim.", L"fös.", L"lau."};
const wchar_t* const kISLMonths[12] = {L"janúar", L"febrúar", L"mars", L"apríl", L"maí", L"júní", L"júlí", L"ágúst", L"september", L"október", L"nóvember", L"desember"};
// Shortened names carry their dot in the text; maí has none because it is the whole word.
const wchar_t* const kISLAbbreviatedMonths[12] = {L"jan.", L"feb.", L"mar.", L"apr.", L"maí", L"jún.", L"júl.", L"ágú.", L"sep.", L"okt.", L"nóv.", L"des."};
const wchar_t* const kISLQuarters[4] = {L"1. ársfjórðung", L"2. ársfjórðung", L"3. ársfjórðung", L"4. ársfjórðung"};
const wchar_t* const kISLAbbreviatedQuarters[4] = {L"1. ársfj.", L"2. ársfj.", L"3. ársfj.", L"4. ársfj."};

// Hours take a leading zero but days and months do not, so the three flags cannot be treated as
// one setting. The written date is "þriðjudagur, 12. nóvember 2024".
const LanguageConventions kISL = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 8},
    .elementSeparators = {L"", L", ", L". ", L" ", L""},
    .hourLeadingZero = true, .dayLeadingZero = false, .monthLeadingZero = false,
    .ampm = false,
    .am = L"", .pm = L"",
    .dateSeparator = u'.', .timeSeparator = u':',
    .decimalPoint = u',', .thousandsSeparator = u'.', .numLeadingZero = true,
    .currency = L"kr.", .currencyLeading = false, .metric = true, .listSeparator = u';',
    .days = kISLDays, .abbreviatedDays = kISLAbbreviatedDays,
    .months = kISLMonths, .abbreviatedMonths = kISLAbbreviatedMonths,
    .quarters = kISLQuarters, .abbreviatedQuarters = kISLAbbreviatedQuarters,
};

// Differs from the Danish list in spelling (söndag, tisdag, lördag), so neither can stand in for
// the other.
const wchar_t* const kSWEqxiDays[7] = {L"söndag", L"måndag", L"tisdag", L"onsdag", L"torsdag", L"fredag", L"lördag"};
const wchar_t* const kSWEqxiAbbreviatedDays[7] = {L"sö", L"må", L"ti", L"on", L"to", L"fr", L"lö"};
const wchar_t* const kSWEqxiMonths[12] = {L"januari", L"februari", L"mars", L"april", L"maj", L"juni", L"juli", L"augusti", L"september", L"oktober", L"november", L"december"};
const wchar_t* const kSWEqxiAbbreviatedMonths[12] = {L"jan", L"feb", L"mar", L"apr", L"maj", L"jun", L"jul", L"aug", L"sep", L"okt", L"nov", L"dec"};
// The ordinal ending is :a for 1 and 2 but :e for 3 and 4, so these texts cannot be built from the
// number and one fixed ending.
const wchar_t* const kSWEqxiQuarters[4] = {L"1:a kvartalet", L"2:a kvartalet", L"3:e kvartalet", L"4:e kvartalet"};
const wchar_t* const kSWEqxiAbbreviatedQuarters[4] = {L"K1", L"K2", L"K3", L"K4"};

// The two orders differ on purpose of the data: dateOrder 2 is year, month, day, while the written
// date runs weekday, day, month, year, as in "tisdag den 12 november 2024". Changing one does not
// change the other. Thousands are again parted by a no-break space.
const LanguageConventions kSWEqxi = {
    .dateOrder = 2,
    .elements = {3, 1, 6, 8},
    .elementSeparators = {L"", L" den ", L" ", L" ", L""},
    .hourLeadingZero = true, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = false,
    .am = L"", .pm = L"",
    .dateSeparator = u'-', .timeSeparator = u':',
    .decimalPoint = u',', .thousandsSeparator = 0x00A0, .numLeadingZero = true,
    .currency = L"kr", .currencyLeading = false, .metric = true, .listSeparator = u';',
    .days = kSWEqxiDays, .abbreviatedDays = kSWEqxiAbbreviatedDays,
    .months = kSWEqxiMonths, .abbreviatedMonths = kSWEqxiAbbreviatedMonths,
    .quarters = kSWEqxiQuarters, .abbreviatedQuarters = kSWEqxiAbbreviatedQuarters,
};

}  // namespace

Locale::Type DAN_International::GetCountryCode() const { return Locale::kDanish; }
Locale::Type NOR_International::GetCountryCode() const { return Locale::kNorwegian; }
Locale::Type NLD_International::GetCountryCode() const { return Locale::kDutch; }
// The dictionary variant answers 26 and plain German 25, so a locale's type tells them apart,
// although GetNonLocalizedLanguage gives "German" for both.
Locale::Type DEU_dictionary_International::GetCountryCode() const { return Locale::kGermanDictionary; }
Locale::Type DEU_International::GetCountryCode() const { return Locale::kGerman; }
Locale::Type ISL_International::GetCountryCode() const { return Locale::kIcelandic; }
// The same split as in German: 42 here and 41 for plain Swedish, both with the language "Swedish".
Locale::Type SWE_qxi_International::GetCountryCode() const { return Locale::kSwedishCustom; }
Locale::Type SWE_International::GetCountryCode() const { return Locale::kSwedish; }

// Ties a class to its table, which has to happen in this file because the tables are in its
// unnamed namespace. DEU_International and SWE_International have no line here; this file gives
// them just their language numbers.
QX_DEFINE_LANGUAGE_CONVENTIONS(DAN_International, kDAN)
QX_DEFINE_LANGUAGE_CONVENTIONS(NOR_International, kNOR)
QX_DEFINE_LANGUAGE_CONVENTIONS(NLD_International, kNLD)
QX_DEFINE_LANGUAGE_CONVENTIONS(DEU_dictionary_International, kDEUdictionary)
QX_DEFINE_LANGUAGE_CONVENTIONS(ISL_International, kISL)
QX_DEFINE_LANGUAGE_CONVENTIONS(SWE_qxi_International, kSWEqxi)

}  // namespace Quarn
