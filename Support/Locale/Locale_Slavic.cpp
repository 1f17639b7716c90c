// Croatian, Czech, Polish, Russian, Slovak, Slovenian, Ukrainian, Serbian and Bulgarian.

#include "Support/Locale/Locale_LanguageTable.h"

namespace Quarn {

namespace {

// Position carries the meaning: Sunday is entry 0 and Saturday entry 6, in the full and the
// abbreviated table alike, so both must be edited in step.
const wchar_t* const kHRVDays[7] = {L"nedjelja", L"ponedjeljak", L"utorak", L"srijeda", L"četvrtak", L"petak", L"subota"};
const wchar_t* const kHRVAbbreviatedDays[7] = {L"ned", L"pon", L"uto", L"sri", L"čet", L"pet", L"sub"};
// Similar names mean different months across these languages, so rows must not be copied between
// tables by spelling. Here listopad is October (entry 9), but in the Czech and Polish tables it is
// November (entry 10); srpanj is July here, while the Czech srpen is August.
const wchar_t* const kHRVMonths[12] = {L"siječanj", L"veljača", L"ožujak", L"travanj", L"svibanj", L"lipanj", L"srpanj", L"kolovoz", L"rujan", L"listopad", L"studeni", L"prosinac"};
const wchar_t* const kHRVAbbreviatedMonths[12] = {L"sij", L"vlj", L"ožu", L"tra", L"svi", L"lip", L"srp", L"kol", L"ruj", L"lis", L"stu", L"pro"};
const wchar_t* const kHRVQuarters[4] = {L"Prvo tromjesečje", L"Drugo tromjesečje", L"Treće tromjesečje", L"Četvrto tromjesečje"};
const wchar_t* const kHRVAbbreviatedQuarters[4] = {L"1. tr.", L"2. tr.", L"3. tr.", L"4. tr."};

// Four elements take five separators: one before the first element, three between neighbours and
// one after the last. Here the last is a full stop, so a long date ends in one. The full stop
// groups thousands and the comma marks decimals, so 1234.5 is written 1.234,5, and the semicolon
// is left free to separate list items.
const LanguageConventions kHRV = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 8},
    .elementSeparators = {L"", L", ", L". ", L" ", L"."},
    .hourLeadingZero = false, .dayLeadingZero = false, .monthLeadingZero = false,
    .ampm = false,
    .am = L"", .pm = L"",
    .dateSeparator = u'.', .timeSeparator = u':',
    .decimalPoint = u',', .thousandsSeparator = u'.', .numLeadingZero = true,
    .currency = L"kn", .currencyLeading = false, .metric = true, .listSeparator = u';',
    .days = kHRVDays, .abbreviatedDays = kHRVAbbreviatedDays,
    .months = kHRVMonths, .abbreviatedMonths = kHRVAbbreviatedMonths,
    .quarters = kHRVQuarters, .abbreviatedQuarters = kHRVAbbreviatedQuarters,
};

const wchar_t* const kCESDays[7] = {L"neděle", L"pondělí", L"úterý", L"středa", L"čtvrtek", L"pátek", L"sobota"};
const wchar_t* const kCESAbbreviatedDays[7] = {L"ne", L"po", L"út", L"st", L"čt", L"pá", L"so"};
const wchar_t* const kCESMonths[12] = {L"leden", L"únor", L"březen", L"duben", L"květen", L"červen", L"červenec", L"srpen", L"září", L"říjen", L"listopad", L"prosinec"};
// Roman numerals stand for the month number, which is the index plus one: srpen is entry 7 and
// gives VIII. Cutting the names to three letters would not work, as červen and červenec both begin
// with čer.
const wchar_t* const kCESAbbreviatedMonths[12] = {L"I", L"II", L"III", L"IV", L"V", L"VI", L"VII", L"VIII", L"IX", L"X", L"XI", L"XII"};
const wchar_t* const kCESQuarters[4] = {L"1. čtvrtletí", L"2. čtvrtletí", L"3. čtvrtletí", L"4. čtvrtletí"};
const wchar_t* const kCESAbbreviatedQuarters[4] = {L"Q1", L"Q2", L"Q3", L"Q4"};

// The am and pm texts are filled in although ampm is false. They begin with a space of their own,
// the same form GetTimeSuffixICU gives the platform's suffixes, so a suffix can follow the time
// directly. The thousands separator is a no-break space (0x00A0), not an ordinary one.
const LanguageConventions kCES = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 8},
    .elementSeparators = {L"", L" ", L". ", L" ", L""},
    .hourLeadingZero = false, .dayLeadingZero = false, .monthLeadingZero = false,
    .ampm = false,
    .am = L" dop.", .pm = L" odp.",
    .dateSeparator = u'.', .timeSeparator = u':',
    .decimalPoint = u',', .thousandsSeparator = 0x00A0, .numLeadingZero = true,
    .currency = L"Kč", .currencyLeading = false, .metric = true, .listSeparator = u';',
    .days = kCESDays, .abbreviatedDays = kCESAbbreviatedDays,
    .months = kCESMonths, .abbreviatedMonths = kCESAbbreviatedMonths,
    .quarters = kCESQuarters, .abbreviatedQuarters = kCESAbbreviatedQuarters,
};

const wchar_t* const kPOLDays[7] = {L"niedziela", L"poniedziałek", L"wtorek", L"środa", L"czwartek", L"piątek", L"sobota"};
// The lengths differ: Sunday has one letter and the other days two, so code that lines days up
// cannot count on a fixed width.
const wchar_t* const kPOLAbbreviatedDays[7] = {L"N", L"Pn", L"Wt", L"Śr", L"Cz", L"Pt", L"So"};
const wchar_t* const kPOLMonths[12] = {L"styczeń", L"luty", L"marzec", L"kwiecień", L"maj", L"czerwiec", L"lipiec", L"sierpień", L"wrzesień", L"październik", L"listopad", L"grudzień"};
const wchar_t* const kPOLAbbreviatedMonths[12] = {L"sty", L"lut", L"mar", L"kwi", L"maj", L"cze", L"lip", L"sie", L"wrz", L"paź", L"lis", L"gru"};
const wchar_t* const kPOLQuarters[4] = {L"1. kwartał", L"2. kwartał", L"3. kwartał", L"4. kwartał"};
const wchar_t* const kPOLAbbreviatedQuarters[4] = {L"Q1", L"Q2", L"Q3", L"Q4"};

// This table departs from the others here in three ways: it has its own date order, it uses a
// hyphen between the parts of a short date, and it pads the hour as well as the day and month.
// Copying a neighbour's row over it would lose all three.
const LanguageConventions kPOL = {
    .dateOrder = 2,
    .elements = {3, 1, 6, 8},
    .elementSeparators = {L"", L", ", L" ", L" ", L""},
    .hourLeadingZero = true, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = false,
    .am = L"", .pm = L"",
    .dateSeparator = u'-', .timeSeparator = u':',
    .decimalPoint = u',', .thousandsSeparator = 0x00A0, .numLeadingZero = true,
    .currency = L"zł", .currencyLeading = false, .metric = true, .listSeparator = u';',
    .days = kPOLDays, .abbreviatedDays = kPOLAbbreviatedDays,
    .months = kPOLMonths, .abbreviatedMonths = kPOLAbbreviatedMonths,
    .quarters = kPOLQuarters, .abbreviatedQuarters = kPOLAbbreviatedQuarters,
};

const wchar_t* const kRUSDays[7] = {L"воскресенье", L"понедельник", L"вторник", L"среда", L"четверг", L"пятница", L"суббота"};
const wchar_t* const kRUSAbbreviatedDays[7] = {L"Вс", L"Пн", L"Вт", L"Ср", L"Чт", L"Пт", L"Сб"};
// Full month names are capitalised while the weekday names and the abbreviated months are in lower
// case, so the two month tables differ in more than length.
const wchar_t* const kRUSMonths[12] = {L"Январь", L"Февраль", L"Март", L"Апрель", L"Май", L"Июнь", L"Июль", L"Август", L"Сентябрь", L"Октябрь", L"Ноябрь", L"Декабрь"};
const wchar_t* const kRUSAbbreviatedMonths[12] = {L"янв", L"фев", L"мар", L"апр", L"май", L"июн", L"июл", L"авг", L"сен", L"окт", L"ноя", L"дек"};
const wchar_t* const kRUSQuarters[4] = {L"1 квартал", L"2 квартал", L"3 квартал", L"4 квартал"};
const wchar_t* const kRUSAbbreviatedQuarters[4] = {L"1 кв.", L"2 кв.", L"3 кв.", L"4 кв."};

// The last separator holds the abbreviated word for year, with its leading space, and so is
// printed after the fourth element. Padding is mixed: day and month get a leading zero but the
// hour does not, so 9:05 on 3 April pairs an unpadded 9 with 03 and 04.
const LanguageConventions kRUS = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 8},
    .elementSeparators = {L"", L", ", L" ", L" ", L" г."},
    .hourLeadingZero = false, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = false,
    .am = L"", .pm = L"",
    .dateSeparator = u'.', .timeSeparator = u':',
    .decimalPoint = u',', .thousandsSeparator = 0x00A0, .numLeadingZero = true,
    .currency = L"р.", .currencyLeading = false, .metric = true, .listSeparator = u';',
    .days = kRUSDays, .abbreviatedDays = kRUSAbbreviatedDays,
    .months = kRUSMonths, .abbreviatedMonths = kRUSAbbreviatedMonths,
    .quarters = kRUSQuarters, .abbreviatedQuarters = kRUSAbbreviatedQuarters,
};

const wchar_t* const kSLKDays[7] = {L"nedeľa", L"pondelok", L"utorok", L"streda", L"štvrtok", L"piatok", L"sobota"};
// Close to the Czech list but not equal to it: Tuesday has no accent here, and Thursday and Friday
// are spelled differently.
const wchar_t* const kSLKAbbreviatedDays[7] = {L"ne", L"po", L"ut", L"st", L"št", L"pi", L"so"};
const wchar_t* const kSLKMonths[12] = {L"január", L"február", L"marec", L"apríl", L"máj", L"jún", L"júl", L"august", L"september", L"október", L"november", L"december"};
// Roman numerals again, index plus one, so máj at entry 4 gives V.
const wchar_t* const kSLKAbbreviatedMonths[12] = {L"I", L"II", L"III", L"IV", L"V", L"VI", L"VII", L"VIII", L"IX", L"X", L"XI", L"XII"};
const wchar_t* const kSLKQuarters[4] = {L"1. štvrťrok", L"2. štvrťrok", L"3. štvrťrok", L"4. štvrťrok"};
const wchar_t* const kSLKAbbreviatedQuarters[4] = {L"Q1", L"Q2", L"Q3", L"Q4"};

// The formats match kCES: the same separators, no padding, and a no-break space between thousands.
// The differences are the empty am and pm texts, the currency and the names, so a change to the
// shared layout probably concerns both tables.
const LanguageConventions kSLK = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 8},
    .elementSeparators = {L"", L" ", L". ", L" ", L""},
    .hourLeadingZero = false, .dayLeadingZero = false, .monthLeadingZero = false,
    .ampm = false,
    .am = L"", .pm = L"",
    .dateSeparator = u'.', .timeSeparator = u':',
    .decimalPoint = u',', .thousandsSeparator = 0x00A0, .numLeadingZero = true,
    .currency = L"Sk", .currencyLeading = false, .metric = true, .listSeparator = u';',
    .days = kSLKDays, .abbreviatedDays = kSLKAbbreviatedDays,
    .months = kSLKMonths, .abbreviatedMonths = kSLKAbbreviatedMonths,
    .quarters = kSLKQuarters, .abbreviatedQuarters = kSLKAbbreviatedQuarters,
};

const wchar_t* const kSLVDays[7] = {L"nedelja", L"ponedeljek", L"torek", L"sreda", L"četrtek", L"petek", L"sobota"};
const wchar_t* const kSLVAbbreviatedDays[7] = {L"ned", L"pon", L"tor", L"sre", L"čet", L"pet", L"sob"};
const wchar_t* const kSLVMonths[12] = {L"januar", L"februar", L"marec", L"april", L"maj", L"junij", L"julij", L"avgust", L"september", L"oktober", L"november", L"december"};
// The first three letters of the full name, with maj already that short; avgust therefore gives
// avg, not aug.
const wchar_t* const kSLVAbbreviatedMonths[12] = {L"jan", L"feb", L"mar", L"apr", L"maj", L"jun", L"jul", L"avg", L"sep", L"okt", L"nov", L"dec"};
const wchar_t* const kSLVQuarters[4] = {L"1. četrtletje", L"2. četrtletje", L"3. četrtletje", L"4. četrtletje"};
const wchar_t* const kSLVAbbreviatedQuarters[4] = {L"1. četr.", L"2. četr.", L"3. četr.", L"4. četr."};

// Numbers are written as in kHRV, with a full stop between thousands and a comma for decimals. The
// full stop is also the date separator, so it alone does not tell a date from a grouped number.
// Unlike kHRV, nothing follows the last element.
const LanguageConventions kSLV = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 8},
    .elementSeparators = {L"", L", ", L". ", L" ", L""},
    .hourLeadingZero = false, .dayLeadingZero = false, .monthLeadingZero = false,
    .ampm = false,
    .am = L"", .pm = L"",
    .dateSeparator = u'.', .timeSeparator = u':',
    .decimalPoint = u',', .thousandsSeparator = u'.', .numLeadingZero = true,
    .currency = L"SIT", .currencyLeading = false, .metric = true, .listSeparator = u';',
    .days = kSLVDays, .abbreviatedDays = kSLVAbbreviatedDays,
    .months = kSLVMonths, .abbreviatedMonths = kSLVAbbreviatedMonths,
    .quarters = kSLVQuarters, .abbreviatedQuarters = kSLVAbbreviatedQuarters,
};

// The apostrophe in the name for Friday is the plain ASCII one. Text typed with a typographic
// apostrophe (U+2019) will not compare equal to it.
const wchar_t* const kUKRDays[7] = {L"неділя", L"понеділок", L"вівторок", L"середа", L"четвер", L"п'ятниця", L"субота"};
const wchar_t* const kUKRAbbreviatedDays[7] = {L"Нд", L"Пн", L"Вв", L"Ср", L"Чт", L"Пт", L"Сб"};
const wchar_t* const kUKRMonths[12] = {L"Січень", L"Лютий", L"Березень", L"Квітень", L"Травень", L"Червень", L"Липень", L"Серпень", L"Вересень", L"Жовтень", L"Листопад", L"Грудень"};
const wchar_t* const kUKRAbbreviatedMonths[12] = {L"Січ", L"Лют", L"Бер", L"Кві", L"Тра", L"Чер", L"Лип", L"Сер", L"Вер", L"Жов", L"Лис", L"Грг"};
// The quarter names and their abbreviations are spelled as in the Russian tables but kept apart,
// so a change to one language leaves the other alone.
const wchar_t* const kUKRQuarters[4] = {L"1 квартал", L"2 квартал", L"3 квартал", L"4 квартал"};
const wchar_t* const kUKRAbbreviatedQuarters[4] = {L"1 кв.", L"2 кв.", L"3 кв.", L"4 кв."};

// Laid out like kRUS, with padded day and month, an unpadded hour and a no-break space between
// thousands. The closing separator is the Ukrainian abbreviation for year instead of the Russian
// one, and it too brings its own leading space.
const LanguageConventions kUKR = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 8},
    .elementSeparators = {L"", L", ", L" ", L" ", L" р."},
    .hourLeadingZero = false, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = false,
    .am = L"", .pm = L"",
    .dateSeparator = u'.', .timeSeparator = u':',
    .decimalPoint = u',', .thousandsSeparator = 0x00A0, .numLeadingZero = true,
    .currency = L"грн.", .currencyLeading = false, .metric = true, .listSeparator = u';',
    .days = kUKRDays, .abbreviatedDays = kUKRAbbreviatedDays,
    .months = kUKRMonths, .abbreviatedMonths = kUKRAbbreviatedMonths,
    .quarters = kUKRQuarters, .abbreviatedQuarters = kUKRAbbreviatedQuarters,
};

}  // namespace

// These types are the same values System_International::GetCountryCode derives from a platform
// country code; HR, for example, gives kCroatian there.
Locale::Type HRV_International::GetCountryCode() const { return Locale::kCroatian; }
Locale::Type CES_International::GetCountryCode() const { return Locale::kCzech; }
Locale::Type POL_International::GetCountryCode() const { return Locale::kPolish; }
Locale::Type RUS_International::GetCountryCode() const { return Locale::kRussian; }
Locale::Type SLK_International::GetCountryCode() const { return Locale::kSlovak; }
Locale::Type SLV_International::GetCountryCode() const { return Locale::kSlovenian; }
Locale::Type UKR_International::GetCountryCode() const { return Locale::kUkrainian; }
// Serbian and Bulgarian get a type of their own here but no conventions table, so they do not
// appear in the macro list below.
Locale::Type SR_International::GetCountryCode() const { return Locale::kSerbian; }
Locale::Type BG_International::GetCountryCode() const { return Locale::kBulgarian; }

// The class and the table on a line must belong together. The compiler cannot catch a mix-up,
// because all the tables have the same type.
QX_DEFINE_LANGUAGE_CONVENTIONS(HRV_International, kHRV)
QX_DEFINE_LANGUAGE_CONVENTIONS(CES_International, kCES)
QX_DEFINE_LANGUAGE_CONVENTIONS(POL_International, kPOL)
QX_DEFINE_LANGUAGE_CONVENTIONS(RUS_International, kRUS)
QX_DEFINE_LANGUAGE_CONVENTIONS(SLK_International, kSLK)
QX_DEFINE_LANGUAGE_CONVENTIONS(SLV_International, kSLV)
QX_DEFINE_LANGUAGE_CONVENTIONS(UKR_International, kUKR)

}  // namespace Quarn
