// Catalan, French, Italian, Portuguese, Romanian and Spanish.

#include "Support/Locale/Locale_LanguageTable.h"

namespace Quarn {

namespace {

// Sunday comes first, as in the other day tables here. The arrays hold pointers to string
// literals, which last for the whole program, so nothing has to be freed.
const wchar_t* const kITADays[7] = {L"domenica", L"lunedì", L"martedì", L"mercoledì", L"giovedì", L"venerdì", L"sabato"};
// The short form mar stands for martedì here and for marzo in kITAAbbreviatedMonths, so the text
// alone does not tell a day from a month.
const wchar_t* const kITAAbbreviatedDays[7] = {L"dom", L"lun", L"mar", L"mer", L"gio", L"ven", L"sab"};
const wchar_t* const kITAMonths[12] = {L"gennaio", L"febbraio", L"marzo", L"aprile", L"maggio", L"giugno", L"luglio", L"agosto", L"settembre", L"ottobre", L"novembre", L"dicembre"};
const wchar_t* const kITAAbbreviatedMonths[12] = {L"gen", L"feb", L"mar", L"apr", L"mag", L"giu", L"lug", L"ago", L"set", L"ott", L"nov", L"dic"};
const wchar_t* const kITAQuarters[4] = {L"1mo trimestre", L"2do trimestre", L"3zo trimestre", L"4to trimestre"};
const wchar_t* const kITAAbbreviatedQuarters[4] = {L"T1", L"T2", L"T3", L"T4"};

// C++ wants designated initializers in the order the members are declared, so a new field goes at
// the same place in each table; a member left out takes its default. Italian alone here puts the
// currency sign first and a full stop in times: half past nine is 9.30, without a leading zero,
// and 1234.5 is grouped as 1.234,5.
const LanguageConventions kITA = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 8},
    .elementSeparators = {L"", L" ", L" ", L" ", L""},
    .hourLeadingZero = false, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = false,
    .am = L"", .pm = L"",
    .dateSeparator = u'/', .timeSeparator = u'.',
    .decimalPoint = u',', .thousandsSeparator = u'.', .numLeadingZero = true,
    .currency = L"€", .currencyLeading = true, .metric = true, .listSeparator = u';',
    .days = kITADays, .abbreviatedDays = kITAAbbreviatedDays,
    .months = kITAMonths, .abbreviatedMonths = kITAAbbreviatedMonths,
    .quarters = kITAQuarters, .abbreviatedQuarters = kITAAbbreviatedQuarters,
};

const wchar_t* const kCATDays[7] = {L"diumenge", L"dilluns", L"dimarts", L"dimecres", L"dijous", L"divendres", L"dissabte"};
// The full names all begin with di, so each short form joins d to a later letter: dl. for dilluns,
// dt. for dimarts.
const wchar_t* const kCATAbbreviatedDays[7] = {L"dg.", L"dl.", L"dt.", L"dc.", L"dj.", L"dv.", L"ds."};
const wchar_t* const kCATMonths[12] = {L"gener", L"febrer", L"març", L"abril", L"maig", L"juny", L"juliol", L"agost", L"setembre", L"octubre", L"novembre", L"desembre"};
// Lengths vary, from ag to març, so code that lays out or parses these must not count on three
// letters.
const wchar_t* const kCATAbbreviatedMonths[12] = {L"gen", L"feb", L"març", L"abr", L"maig", L"juny", L"jul", L"ag", L"set", L"oct", L"nov", L"des"};
const wchar_t* const kCATQuarters[4] = {L"1r trimestre", L"2n trimestre", L"3r trimestre", L"4r trimestre"};
const wchar_t* const kCATAbbreviatedQuarters[4] = {L"1r trim.", L"2n trim.", L"3r trim.", L"4r trim."};

// Five separators go with four date elements: three fall between elements and the outer two are
// empty. The blanks around de belong to the string, so nothing else has to add them. Unlike
// Italian, the hour is padded and followed by a colon, so 9.30 there is 09:30 here.
const LanguageConventions kCAT = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 8},
    .elementSeparators = {L"", L", ", L" ", L" de ", L""},
    .hourLeadingZero = true, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = false,
    .am = L"", .pm = L"",
    .dateSeparator = u'/', .timeSeparator = u':',
    .decimalPoint = u',', .thousandsSeparator = u'.', .numLeadingZero = true,
    .currency = L"€", .currencyLeading = false, .metric = true, .listSeparator = u';',
    .days = kCATDays, .abbreviatedDays = kCATAbbreviatedDays,
    .months = kCATMonths, .abbreviatedMonths = kCATAbbreviatedMonths,
    .quarters = kCATQuarters, .abbreviatedQuarters = kCATAbbreviatedQuarters,
};

const wchar_t* const kFRADays[7] = {L"dimanche", L"lundi", L"mardi", L"mercredi", L"jeudi", L"vendredi", L"samedi"};
const wchar_t* const kFRAAbbreviatedDays[7] = {L"dim.", L"lun.", L"mar.", L"mer.", L"jeu.", L"ven.", L"sam."};
const wchar_t* const kFRAMonths[12] = {L"janvier", L"février", L"mars", L"avril", L"mai", L"juin", L"juillet", L"août", L"septembre", L"octobre", L"novembre", L"décembre"};
// The point is part of the string, and the months written in full (mars, mai, juin, août) have
// none, so formatting must not add one.
const wchar_t* const kFRAAbbreviatedMonths[12] = {L"janv.", L"févr.", L"mars", L"avr.", L"mai", L"juin", L"juil.", L"août", L"sept.", L"oct.", L"nov.", L"déc."};
const wchar_t* const kFRAQuarters[4] = {L"1er trimestre", L"2ème trimestre", L"3ème trimestre", L"4ème trimestre"};
const wchar_t* const kFRAAbbreviatedQuarters[4] = {L"T1", L"T2", L"T3", L"T4"};

// 0x00A0 is the no-break space. It keeps 1 234 567 together on one line, where an ordinary space
// would allow a break between groups; a parser that looks only for 0x0020 does not find it.
const LanguageConventions kFRA = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 8},
    .elementSeparators = {L"", L" ", L" ", L" ", L""},
    .hourLeadingZero = true, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = false,
    .am = L"", .pm = L"",
    .dateSeparator = u'/', .timeSeparator = u':',
    .decimalPoint = u',', .thousandsSeparator = 0x00A0, .numLeadingZero = true,
    .currency = L"€", .currencyLeading = false, .metric = true, .listSeparator = u';',
    .days = kFRADays, .abbreviatedDays = kFRAAbbreviatedDays,
    .months = kFRAMonths, .abbreviatedMonths = kFRAAbbreviatedMonths,
    .quarters = kFRAQuarters, .abbreviatedQuarters = kFRAAbbreviatedQuarters,
};

// Monday to Friday are named by ordinals counted from Sunday, segunda being the second day, which
// agrees with the order of the array.
const wchar_t* const kPORDays[7] = {L"domingo", L"segunda-feira", L"terça-feira", L"quarta-feira", L"quinta-feira", L"sexta-feira", L"sábado"};
const wchar_t* const kPORAbbreviatedDays[7] = {L"dom", L"seg", L"ter", L"qua", L"qui", L"sex", L"sáb"};
// Capitalised, unlike the months of the other languages here: the case is part of the data, not
// something added on output.
const wchar_t* const kPORMonths[12] = {L"Janeiro", L"Fevereiro", L"Março", L"Abril", L"Maio", L"Junho", L"Julho", L"Agosto", L"Setembro", L"Outubro", L"Novembro", L"Dezembro"};
const wchar_t* const kPORAbbreviatedMonths[12] = {L"Jan", L"Fev", L"Mar", L"Abr", L"Mai", L"Jun", L"Jul", L"Ago", L"Set", L"Out", L"Nov", L"Dez"};
const wchar_t* const kPORQuarters[4] = {L"1º Trimestre", L"2º Trimestre", L"3º Trimestre", L"4º Trimestre"};
const wchar_t* const kPORAbbreviatedQuarters[4] = {L"1º Trim.", L"2º Trim.", L"3º Trim.", L"4º Trim."};

// Numeric dates take a hyphen, where Romanian has a full stop and the other tables here a slash.
// Two of the gaps between date elements carry de, as in Spanish, against one in Catalan.
const LanguageConventions kPOR = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 8},
    .elementSeparators = {L"", L", ", L" de ", L" de ", L""},
    .hourLeadingZero = false, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = false,
    .am = L"", .pm = L"",
    .dateSeparator = u'-', .timeSeparator = u':',
    .decimalPoint = u',', .thousandsSeparator = u'.', .numLeadingZero = true,
    .currency = L"€", .currencyLeading = false, .metric = true, .listSeparator = u';',
    .days = kPORDays, .abbreviatedDays = kPORAbbreviatedDays,
    .months = kPORMonths, .abbreviatedMonths = kPORAbbreviatedMonths,
    .quarters = kPORQuarters, .abbreviatedQuarters = kPORAbbreviatedQuarters,
};

const wchar_t* const kRONDays[7] = {L"duminică", L"luni", L"marţi", L"miercuri", L"joi", L"vineri", L"sâmbătă"};
// marţi and miercuri both begin with M, so these two take a second letter while one is enough for
// the others.
const wchar_t* const kRONAbbreviatedDays[7] = {L"D", L"L", L"Ma", L"Mi", L"J", L"V", L"S"};
const wchar_t* const kRONMonths[12] = {L"ianuarie", L"februarie", L"martie", L"aprilie", L"mai", L"iunie", L"iulie", L"august", L"septembrie", L"octombrie", L"noiembrie", L"decembrie"};
const wchar_t* const kRONAbbreviatedMonths[12] = {L"ian.", L"feb.", L"mar.", L"apr.", L"mai.", L"iun.", L"iul.", L"aug.", L"sep.", L"oct.", L"nov.", L"dec."};
const wchar_t* const kRONQuarters[4] = {L"Trimestrul I", L"Trimestrul II", L"Trimestrul III", L"Trimestrul IV"};
const wchar_t* const kRONAbbreviatedQuarters[4] = {L"Trim. I", L"Trim. II", L"Trim. III", L"Trim. IV"};

// The currency is a word of three letters, so callers cannot treat it as one character. The full
// stop separates both dates and thousands: 31.12 and 1.234 use the same character, and only the
// context tells which is meant.
const LanguageConventions kRON = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 8},
    .elementSeparators = {L"", L", ", L" ", L" ", L""},
    .hourLeadingZero = true, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = false,
    .am = L"", .pm = L"",
    .dateSeparator = u'.', .timeSeparator = u':',
    .decimalPoint = u',', .thousandsSeparator = u'.', .numLeadingZero = true,
    .currency = L"lei", .currencyLeading = false, .metric = true, .listSeparator = u';',
    .days = kRONDays, .abbreviatedDays = kRONAbbreviatedDays,
    .months = kRONMonths, .abbreviatedMonths = kRONAbbreviatedMonths,
    .quarters = kRONQuarters, .abbreviatedQuarters = kRONAbbreviatedQuarters,
};

const wchar_t* const kSPADays[7] = {L"domingo", L"lunes", L"martes", L"miércoles", L"jueves", L"viernes", L"sábado"};
// As in Italian, mar is also the short form of a month, marzo.
const wchar_t* const kSPAAbbreviatedDays[7] = {L"dom", L"lun", L"mar", L"mié", L"jue", L"vie", L"sáb"};
const wchar_t* const kSPAMonths[12] = {L"enero", L"febrero", L"marzo", L"abril", L"mayo", L"junio", L"julio", L"agosto", L"septiembre", L"octubre", L"noviembre", L"diciembre"};
const wchar_t* const kSPAAbbreviatedMonths[12] = {L"ene", L"feb", L"mar", L"abr", L"may", L"jun", L"jul", L"ago", L"sep", L"oct", L"nov", L"dic"};
const wchar_t* const kSPAQuarters[4] = {L"1er trimestre", L"2º trimestre", L"3er trimestre", L"4º trimestre"};
const wchar_t* const kSPAAbbreviatedQuarters[4] = {L"T1", L"T2", L"T3", L"T4"};

// Day and month are padded but the hour is not: 5 March has 05 and 03 in a numeric date, while
// half past nine is 9:30. SPA_traditional_International inherits these answers.
const LanguageConventions kSPA = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 8},
    .elementSeparators = {L"", L", ", L" de ", L" de ", L""},
    .hourLeadingZero = false, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = false,
    .am = L"", .pm = L"",
    .dateSeparator = u'/', .timeSeparator = u':',
    .decimalPoint = u',', .thousandsSeparator = u'.', .numLeadingZero = true,
    .currency = L"€", .currencyLeading = false, .metric = true, .listSeparator = u';',
    .days = kSPADays, .abbreviatedDays = kSPAAbbreviatedDays,
    .months = kSPAMonths, .abbreviatedMonths = kSPAAbbreviatedMonths,
    .quarters = kSPAQuarters, .abbreviatedQuarters = kSPAAbbreviatedQuarters,
};

}  // namespace

// Each derived class has to answer for itself: without its own override, French would report the
// Italian number and be stored under it.
Locale::Type ITA_International::GetCountryCode() const { return Locale::kItalian; }
Locale::Type CAT_International::GetCountryCode() const { return Locale::kCatalan; }
Locale::Type FRA_International::GetCountryCode() const { return Locale::kFrench; }
Locale::Type POR_International::GetCountryCode() const { return Locale::kPortuguese; }
Locale::Type RON_International::GetCountryCode() const { return Locale::kRomanian; }
Locale::Type SPA_International::GetCountryCode() const { return Locale::kSpanish; }
Locale::Type SPA_traditional_International::GetCountryCode() const { return Locale::kSpanishTraditional; }

// The list holds the full stop and its Armenian, Arabic, small and fullwidth forms. The
// apostrophes 0x0027 and 0x2019 fall to the default, so they do not join l'amico, while the inner
// stops of S.p.A. do join letters. French uses this function by inheritance.
bool ITA_International::IsAlphabeticWordBreakException(unsigned short ch) const {
    switch (ch) {
        case 0x002E: case 0x0589: case 0x06D4: case 0xFE52: case 0xFF0E:
            return true;
        default:
            return false;
    }
}

// Adds the middle dot, 0x00B7, to the Italian list. The call has to name the base class, since an
// unqualified one would come back to this function without end.
bool CAT_International::IsAlphabeticWordBreakException(unsigned short ch) const {
    return ch == 0x00B7 || ITA_International::IsAlphabeticWordBreakException(ch);
}

// Each class of this group that expands QX_LANGUAGE_CONVENTIONS is paired here with its table.
// Catalan and French need their own lines although they derive from ITA_International, because
// they declare the set anew; SPA_traditional_International does not, so it has none.
QX_DEFINE_LANGUAGE_CONVENTIONS(ITA_International, kITA)
QX_DEFINE_LANGUAGE_CONVENTIONS(CAT_International, kCAT)
QX_DEFINE_LANGUAGE_CONVENTIONS(FRA_International, kFRA)
QX_DEFINE_LANGUAGE_CONVENTIONS(POR_International, kPOR)
QX_DEFINE_LANGUAGE_CONVENTIONS(RON_International, kRON)
QX_DEFINE_LANGUAGE_CONVENTIONS(SPA_International, kSPA)

}  // namespace Quarn
