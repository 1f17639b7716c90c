#include "Support/Locale/Locale_Languages.h"

namespace Quarn {

namespace {

// One language's constant conventions. Name lists are indexed from 1 and wrap; a null
// abbreviated list answers the full names, null quarter lists the base names.
struct LanguageConventions {
    int dateOrder;
    int elements[4];
    const wchar_t* elementSeparators[5];
    bool hourLeadingZero;
    bool dayLeadingZero;
    bool monthLeadingZero;
    bool ampm;
    const wchar_t* am;
    const wchar_t* pm;
    unsigned short dateSeparator;
    unsigned short timeSeparator;
    unsigned short decimalPoint;
    unsigned short thousandsSeparator;
    bool numLeadingZero;
    const wchar_t* currency;
    bool currencyLeading;
    bool metric;
    unsigned short listSeparator;
    const wchar_t* const* days;
    const wchar_t* const* abbreviatedDays;
    const wchar_t* const* months;
    const wchar_t* const* abbreviatedMonths;
    const wchar_t* const* quarters;
    const wchar_t* const* abbreviatedQuarters;
};

// Index into a table of n entries, wrapping both ways so that no index reads outside it.
int Wrap(int i, int n) {
    const int r = i % n;
    return r < 0 ? r + n : r;
}

const wchar_t* const kCATDays[7] = {L"diumenge", L"dilluns", L"dimarts", L"dimecres", L"dijous", L"divendres", L"dissabte"};
const wchar_t* const kCATAbbreviatedDays[7] = {L"dg.", L"dl.", L"dt.", L"dc.", L"dj.", L"dv.", L"ds."};
const wchar_t* const kCATMonths[12] = {L"gener", L"febrer", L"març", L"abril", L"maig", L"juny", L"juliol", L"agost", L"setembre", L"octubre", L"novembre", L"desembre"};
const wchar_t* const kCATAbbreviatedMonths[12] = {L"gen", L"feb", L"març", L"abr", L"maig", L"juny", L"jul", L"ag", L"set", L"oct", L"nov", L"des"};
const wchar_t* const kCATQuarters[4] = {L"1r trimestre", L"2n trimestre", L"3r trimestre", L"4r trimestre"};
const wchar_t* const kCATAbbreviatedQuarters[4] = {L"1r trim.", L"2n trim.", L"3r trim.", L"4r trim."};
const wchar_t* const kHRVDays[7] = {L"nedjelja", L"ponedjeljak", L"utorak", L"srijeda", L"četvrtak", L"petak", L"subota"};
const wchar_t* const kHRVAbbreviatedDays[7] = {L"ned", L"pon", L"uto", L"sri", L"čet", L"pet", L"sub"};
const wchar_t* const kHRVMonths[12] = {L"siječanj", L"veljača", L"ožujak", L"travanj", L"svibanj", L"lipanj", L"srpanj", L"kolovoz", L"rujan", L"listopad", L"studeni", L"prosinac"};
const wchar_t* const kHRVAbbreviatedMonths[12] = {L"sij", L"vlj", L"ožu", L"tra", L"svi", L"lip", L"srp", L"kol", L"ruj", L"lis", L"stu", L"pro"};
const wchar_t* const kHRVQuarters[4] = {L"Prvo tromjesečje", L"Drugo tromjesečje", L"Treće tromjesečje", L"Četvrto tromjesečje"};
const wchar_t* const kHRVAbbreviatedQuarters[4] = {L"1. tr.", L"2. tr.", L"3. tr.", L"4. tr."};
const wchar_t* const kCESDays[7] = {L"neděle", L"pondělí", L"úterý", L"středa", L"čtvrtek", L"pátek", L"sobota"};
const wchar_t* const kCESAbbreviatedDays[7] = {L"ne", L"po", L"út", L"st", L"čt", L"pá", L"so"};
const wchar_t* const kCESMonths[12] = {L"leden", L"únor", L"březen", L"duben", L"květen", L"červen", L"červenec", L"srpen", L"září", L"říjen", L"listopad", L"prosinec"};
const wchar_t* const kCESAbbreviatedMonths[12] = {L"I", L"II", L"III", L"IV", L"V", L"VI", L"VII", L"VIII", L"IX", L"X", L"XI", L"XII"};
const wchar_t* const kCESQuarters[4] = {L"1. čtvrtletí", L"2. čtvrtletí", L"3. čtvrtletí", L"4. čtvrtletí"};
const wchar_t* const kCESAbbreviatedQuarters[4] = {L"Q1", L"Q2", L"Q3", L"Q4"};
const wchar_t* const kDANDays[7] = {L"søndag", L"mandag", L"tirsdag", L"onsdag", L"torsdag", L"fredag", L"lørdag"};
const wchar_t* const kDANAbbreviatedDays[7] = {L"sø", L"ma", L"ti", L"on", L"to", L"fr", L"lø"};
const wchar_t* const kDANMonths[12] = {L"januar", L"februar", L"marts", L"april", L"maj", L"juni", L"juli", L"august", L"september", L"oktober", L"november", L"december"};
const wchar_t* const kDANAbbreviatedMonths[12] = {L"jan", L"feb", L"mar", L"apr", L"maj", L"jun", L"jul", L"aug", L"sep", L"okt", L"nov", L"dec"};
const wchar_t* const kDANQuarters[4] = {L"1. kvartal", L"2. kvartal", L"3. kvartal", L"4. kvartal"};
const wchar_t* const kDANAbbreviatedQuarters[4] = {L"1. kv.", L"2. kv.", L"3. kv.", L"4. kv."};
const wchar_t* const kNLDDays[7] = {L"zondag", L"maandag", L"dinsdag", L"woensdag", L"donderdag", L"vrijdag", L"zaterdag"};
const wchar_t* const kNLDAbbreviatedDays[7] = {L"zo", L"ma", L"di", L"wo", L"do", L"vr", L"za"};
const wchar_t* const kNLDMonths[12] = {L"januari", L"februari", L"maart", L"april", L"mei", L"juni", L"juli", L"augustus", L"september", L"oktober", L"november", L"december"};
const wchar_t* const kNLDAbbreviatedMonths[12] = {L"jan", L"feb", L"mrt", L"apr", L"mei", L"jun", L"jul", L"aug", L"sep", L"okt", L"nov", L"dec"};
const wchar_t* const kNLDQuarters[4] = {L"1ste kwartaal", L"2de kwartaal", L"3de kwartaal", L"4de kwartaal"};
const wchar_t* const kNLDAbbreviatedQuarters[4] = {L"Q1", L"Q2", L"Q3", L"Q4"};
const wchar_t* const kFINDays[7] = {L"sunnuntai", L"maanantai", L"tiistai", L"keskiviikko", L"torstai", L"perjantai", L"lauantai"};
const wchar_t* const kFINAbbreviatedDays[7] = {L"su", L"ma", L"ti", L"ke", L"to", L"pe", L"la"};
const wchar_t* const kFINMonths[12] = {L"tammikuu", L"helmikuu", L"maaliskuu", L"huhtikuu", L"toukokuu", L"kesäkuu", L"heinäkuu", L"elokuu", L"syyskuu", L"lokakuu", L"marraskuu", L"joulukuu"};
const wchar_t* const kFINAbbreviatedMonths[12] = {L"tammi", L"helmi", L"maalis", L"huhti", L"touko", L"kesä", L"heinä", L"elo", L"syys", L"loka", L"marras", L"joulu"};
const wchar_t* const kFINQuarters[4] = {L"1. neljännes", L"2. neljännes", L"3. neljännes", L"4. neljännes"};
const wchar_t* const kFINAbbreviatedQuarters[4] = {L"Q1", L"Q2", L"Q3", L"Q4"};
const wchar_t* const kFINqxiDays[7] = {L"sunnuntai", L"maanantai", L"tiistai", L"keskiviikko", L"torstai", L"perjantai", L"lauantai"};
const wchar_t* const kFINqxiAbbreviatedDays[7] = {L"su", L"ma", L"ti", L"ke", L"to", L"pe", L"la"};
const wchar_t* const kFINqxiMonths[12] = {L"tammikuu", L"helmikuu", L"maaliskuu", L"huhtikuu", L"toukokuu", L"kesäkuu", L"heinäkuu", L"elokuu", L"syyskuu", L"lokakuu", L"marraskuu", L"joulukuu"};
const wchar_t* const kFINqxiAbbreviatedMonths[12] = {L"tammi", L"helmi", L"maalis", L"huhti", L"touko", L"kesä", L"heinä", L"elo", L"syys", L"loka", L"marras", L"joulu"};
const wchar_t* const kFINqxiQuarters[4] = {L"1. neljännes", L"2. neljännes", L"3. neljännes", L"4. neljännes"};
const wchar_t* const kFINqxiAbbreviatedQuarters[4] = {L"Q1", L"Q2", L"Q3", L"Q4"};
const wchar_t* const kFRADays[7] = {L"dimanche", L"lundi", L"mardi", L"mercredi", L"jeudi", L"vendredi", L"samedi"};
const wchar_t* const kFRAAbbreviatedDays[7] = {L"dim.", L"lun.", L"mar.", L"mer.", L"jeu.", L"ven.", L"sam."};
const wchar_t* const kFRAMonths[12] = {L"janvier", L"février", L"mars", L"avril", L"mai", L"juin", L"juillet", L"août", L"septembre", L"octobre", L"novembre", L"décembre"};
const wchar_t* const kFRAAbbreviatedMonths[12] = {L"janv.", L"févr.", L"mars", L"avr.", L"mai", L"juin", L"juil.", L"août", L"sept.", L"oct.", L"nov.", L"déc."};
const wchar_t* const kFRAQuarters[4] = {L"1er trimestre", L"2ème trimestre", L"3ème trimestre", L"4ème trimestre"};
const wchar_t* const kFRAAbbreviatedQuarters[4] = {L"T1", L"T2", L"T3", L"T4"};
const wchar_t* const kDEUdictionaryDays[7] = {L"Sonntag", L"Montag", L"Dienstag", L"Mittwoch", L"Donnerstag", L"Freitag", L"Samstag"};
const wchar_t* const kDEUdictionaryAbbreviatedDays[7] = {L"So", L"Mo", L"Di", L"Mi", L"Do", L"Fr", L"Sa"};
const wchar_t* const kDEUdictionaryMonths[12] = {L"Januar", L"Februar", L"März", L"April", L"Mai", L"Juni", L"Juli", L"August", L"September", L"Oktober", L"November", L"Dezember"};
const wchar_t* const kDEUdictionaryAbbreviatedMonths[12] = {L"Jan", L"Feb", L"Mrz", L"Apr", L"Mai", L"Jun", L"Jul", L"Aug", L"Sep", L"Okt", L"Nov", L"Dez"};
const wchar_t* const kDEUdictionaryQuarters[4] = {L"1. Quartal", L"2. Quartal", L"3. Quartal", L"4. Quartal"};
const wchar_t* const kDEUdictionaryAbbreviatedQuarters[4] = {L"Q1", L"Q2", L"Q3", L"Q4"};
const wchar_t* const kELLDays[7] = {L"Κυριακή", L"Δευτέρα", L"Τρίτη", L"Τετάρτη", L"Πέμπτη", L"Παρασκευή", L"Σάββατο"};
const wchar_t* const kELLAbbreviatedDays[7] = {L"Κυρ", L"Δευ", L"Τρι", L"Τετ", L"Πεμ", L"Παρ", L"Σαβ"};
const wchar_t* const kELLMonths[12] = {L"Ιανουάριος", L"Φεβρουάριος", L"Μάρτιος", L"Απρίλιος", L"Μάιος", L"Ιούνιος", L"Ιούλιος", L"Αύγουστος", L"Σεπτέμβριος", L"Οκτώβριος", L"Νοέμβριος", L"Δεκέμβριος"};
const wchar_t* const kELLAbbreviatedMonths[12] = {L"Ιαν", L"Φεβ", L"Μαρ", L"Απρ", L"Μαϊ", L"Ιουν", L"Ιουλ", L"Αυγ", L"Σεπ", L"Οκτ", L"Νοε", L"Δεκ"};
const wchar_t* const kELLQuarters[4] = {L"Α' τρίμηνο", L"Β' τρίμηνο", L"Γ' τρίμηνο", L"Δ' τρίμηνο"};
const wchar_t* const kELLAbbreviatedQuarters[4] = {L"Α' τρίμ.", L"Β' τρίμ.", L"Γ' τρίμ.", L"Δ' τρίμ."};
const wchar_t* const kHUNDays[7] = {L"vasárnap", L"hétfő", L"kedd", L"szerda", L"csütörtök", L"péntek", L"szombat"};
const wchar_t* const kHUNAbbreviatedDays[7] = {L"V", L"H", L"K", L"Sze", L"Cs", L"P", L"Szo"};
const wchar_t* const kHUNMonths[12] = {L"január", L"február", L"március", L"április", L"május", L"június", L"július", L"augusztus", L"szeptember", L"október", L"november", L"december"};
const wchar_t* const kHUNAbbreviatedMonths[12] = {L"jan.", L"febr.", L"márc.", L"ápr.", L"máj.", L"jún.", L"júl.", L"aug.", L"szept.", L"okt.", L"nov.", L"dec."};
const wchar_t* const kHUNQuarters[4] = {L"1. negyedév", L"2. negyedév", L"3. negyedév", L"4. negyedév"};
const wchar_t* const kHUNAbbreviatedQuarters[4] = {L"Q1", L"Q2", L"Q3", L"Q4"};
const wchar_t* const kISLDays[7] = {L"sunnudagur", L"mánudagur", L"þriðjudagur", L"miðvikudagur", L"fimmtudagur", L"föstudagur", L"laugardagur"};
const wchar_t* const kISLAbbreviatedDays[7] = {L"sun.", L"mán.", L"þri.", L"mið.", L"fim.", L"fös.", L"lau."};
const wchar_t* const kISLMonths[12] = {L"janúar", L"febrúar", L"mars", L"apríl", L"maí", L"júní", L"júlí", L"ágúst", L"september", L"október", L"nóvember", L"desember"};
const wchar_t* const kISLAbbreviatedMonths[12] = {L"jan.", L"feb.", L"mar.", L"apr.", L"maí", L"jún.", L"júl.", L"ágú.", L"sep.", L"okt.", L"nóv.", L"des."};
const wchar_t* const kISLQuarters[4] = {L"1. ársfjórðung", L"2. ársfjórðung", L"3. ársfjórðung", L"4. ársfjórðung"};
const wchar_t* const kISLAbbreviatedQuarters[4] = {L"1. ársfj.", L"2. ársfj.", L"3. ársfj.", L"4. ársfj."};
const wchar_t* const kITADays[7] = {L"domenica", L"lunedì", L"martedì", L"mercoledì", L"giovedì", L"venerdì", L"sabato"};
const wchar_t* const kITAAbbreviatedDays[7] = {L"dom", L"lun", L"mar", L"mer", L"gio", L"ven", L"sab"};
const wchar_t* const kITAMonths[12] = {L"gennaio", L"febbraio", L"marzo", L"aprile", L"maggio", L"giugno", L"luglio", L"agosto", L"settembre", L"ottobre", L"novembre", L"dicembre"};
const wchar_t* const kITAAbbreviatedMonths[12] = {L"gen", L"feb", L"mar", L"apr", L"mag", L"giu", L"lug", L"ago", L"set", L"ott", L"nov", L"dic"};
const wchar_t* const kITAQuarters[4] = {L"1mo trimestre", L"2do trimestre", L"3zo trimestre", L"4to trimestre"};
const wchar_t* const kITAAbbreviatedQuarters[4] = {L"T1", L"T2", L"T3", L"T4"};
const wchar_t* const kJPNDays[7] = {L"日曜日", L"月曜日", L"火曜日", L"水曜日", L"木曜日", L"金曜日", L"土曜日"};
const wchar_t* const kJPNAbbreviatedDays[7] = {L"日", L"月", L"火", L"水", L"木", L"金", L"土"};
const wchar_t* const kJPNMonths[12] = {L"1月", L"2月", L"3月", L"4月", L"5月", L"6月", L"7月", L"8月", L"9月", L"10月", L"11月", L"12月"};
const wchar_t* const kJPNQuarters[4] = {L"1st Quarter", L"2nd Quarter", L"3rd Quarter", L"4th Quarter"};
const wchar_t* const kJPNAbbreviatedQuarters[4] = {L"Q1", L"Q2", L"Q3", L"Q4"};
const wchar_t* const kNORDays[7] = {L"sundag", L"måndag", L"tysdag", L"onsdag", L"torsdag", L"fredag", L"laurdag"};
const wchar_t* const kNORAbbreviatedDays[7] = {L"su", L"må", L"ty", L"on", L"to", L"fr", L"la"};
const wchar_t* const kNORMonths[12] = {L"januar", L"februar", L"mars", L"april", L"mai", L"juni", L"juli", L"august", L"september", L"oktober", L"november", L"desember"};
const wchar_t* const kNORAbbreviatedMonths[12] = {L"jan", L"feb", L"mar", L"apr", L"mai", L"jun", L"jul", L"aug", L"sep", L"okt", L"nov", L"des"};
const wchar_t* const kNORQuarters[4] = {L"1. kvartal", L"2. kvartal", L"3. kvartal", L"4. kvartal"};
const wchar_t* const kNORAbbreviatedQuarters[4] = {L"1. kv.", L"2. kv.", L"3. kv.", L"4. kv."};
const wchar_t* const kPOLDays[7] = {L"niedziela", L"poniedziałek", L"wtorek", L"środa", L"czwartek", L"piątek", L"sobota"};
const wchar_t* const kPOLAbbreviatedDays[7] = {L"N", L"Pn", L"Wt", L"Śr", L"Cz", L"Pt", L"So"};
const wchar_t* const kPOLMonths[12] = {L"styczeń", L"luty", L"marzec", L"kwiecień", L"maj", L"czerwiec", L"lipiec", L"sierpień", L"wrzesień", L"październik", L"listopad", L"grudzień"};
const wchar_t* const kPOLAbbreviatedMonths[12] = {L"sty", L"lut", L"mar", L"kwi", L"maj", L"cze", L"lip", L"sie", L"wrz", L"paź", L"lis", L"gru"};
const wchar_t* const kPOLQuarters[4] = {L"1. kwartał", L"2. kwartał", L"3. kwartał", L"4. kwartał"};
const wchar_t* const kPOLAbbreviatedQuarters[4] = {L"Q1", L"Q2", L"Q3", L"Q4"};
const wchar_t* const kPORDays[7] = {L"domingo", L"segunda-feira", L"terça-feira", L"quarta-feira", L"quinta-feira", L"sexta-feira", L"sábado"};
const wchar_t* const kPORAbbreviatedDays[7] = {L"dom", L"seg", L"ter", L"qua", L"qui", L"sex", L"sáb"};
const wchar_t* const kPORMonths[12] = {L"Janeiro", L"Fevereiro", L"Março", L"Abril", L"Maio", L"Junho", L"Julho", L"Agosto", L"Setembro", L"Outubro", L"Novembro", L"Dezembro"};
const wchar_t* const kPORAbbreviatedMonths[12] = {L"Jan", L"Fev", L"Mar", L"Abr", L"Mai", L"Jun", L"Jul", L"Ago", L"Set", L"Out", L"Nov", L"Dez"};
const wchar_t* const kPORQuarters[4] = {L"1º Trimestre", L"2º Trimestre", L"3º Trimestre", L"4º Trimestre"};
const wchar_t* const kPORAbbreviatedQuarters[4] = {L"1º Trim.", L"2º Trim.", L"3º Trim.", L"4º Trim."};
const wchar_t* const kRONDays[7] = {L"duminică", L"luni", L"marţi", L"miercuri", L"joi", L"vineri", L"sâmbătă"};
const wchar_t* const kRONAbbreviatedDays[7] = {L"D", L"L", L"Ma", L"Mi", L"J", L"V", L"S"};
const wchar_t* const kRONMonths[12] = {L"ianuarie", L"februarie", L"martie", L"aprilie", L"mai", L"iunie", L"iulie", L"august", L"septembrie", L"octombrie", L"noiembrie", L"decembrie"};
const wchar_t* const kRONAbbreviatedMonths[12] = {L"ian.", L"feb.", L"mar.", L"apr.", L"mai.", L"iun.", L"iul.", L"aug.", L"sep.", L"oct.", L"nov.", L"dec."};
const wchar_t* const kRONQuarters[4] = {L"Trimestrul I", L"Trimestrul II", L"Trimestrul III", L"Trimestrul IV"};
const wchar_t* const kRONAbbreviatedQuarters[4] = {L"Trim. I", L"Trim. II", L"Trim. III", L"Trim. IV"};
const wchar_t* const kRUSDays[7] = {L"воскресенье", L"понедельник", L"вторник", L"среда", L"четверг", L"пятница", L"суббота"};
const wchar_t* const kRUSAbbreviatedDays[7] = {L"Вс", L"Пн", L"Вт", L"Ср", L"Чт", L"Пт", L"Сб"};
const wchar_t* const kRUSMonths[12] = {L"Январь", L"Февраль", L"Март", L"Апрель", L"Май", L"Июнь", L"Июль", L"Август", L"Сентябрь", L"Октябрь", L"Ноябрь", L"Декабрь"};
const wchar_t* const kRUSAbbreviatedMonths[12] = {L"янв", L"фев", L"мар", L"апр", L"май", L"июн", L"июл", L"авг", L"сен", L"окт", L"ноя", L"дек"};
const wchar_t* const kRUSQuarters[4] = {L"1 квартал", L"2 квартал", L"3 квартал", L"4 квартал"};
const wchar_t* const kRUSAbbreviatedQuarters[4] = {L"1 кв.", L"2 кв.", L"3 кв.", L"4 кв."};
const wchar_t* const kSLKDays[7] = {L"nedeľa", L"pondelok", L"utorok", L"streda", L"štvrtok", L"piatok", L"sobota"};
const wchar_t* const kSLKAbbreviatedDays[7] = {L"ne", L"po", L"ut", L"st", L"št", L"pi", L"so"};
const wchar_t* const kSLKMonths[12] = {L"január", L"február", L"marec", L"apríl", L"máj", L"jún", L"júl", L"august", L"september", L"október", L"november", L"december"};
const wchar_t* const kSLKAbbreviatedMonths[12] = {L"I", L"II", L"III", L"IV", L"V", L"VI", L"VII", L"VIII", L"IX", L"X", L"XI", L"XII"};
const wchar_t* const kSLKQuarters[4] = {L"1. štvrťrok", L"2. štvrťrok", L"3. štvrťrok", L"4. štvrťrok"};
const wchar_t* const kSLKAbbreviatedQuarters[4] = {L"Q1", L"Q2", L"Q3", L"Q4"};
const wchar_t* const kSLVDays[7] = {L"nedelja", L"ponedeljek", L"torek", L"sreda", L"četrtek", L"petek", L"sobota"};
const wchar_t* const kSLVAbbreviatedDays[7] = {L"ned", L"pon", L"tor", L"sre", L"čet", L"pet", L"sob"};
const wchar_t* const kSLVMonths[12] = {L"januar", L"februar", L"marec", L"april", L"maj", L"junij", L"julij", L"avgust", L"september", L"oktober", L"november", L"december"};
const wchar_t* const kSLVAbbreviatedMonths[12] = {L"jan", L"feb", L"mar", L"apr", L"maj", L"jun", L"jul", L"avg", L"sep", L"okt", L"nov", L"dec"};
const wchar_t* const kSLVQuarters[4] = {L"1. četrtletje", L"2. četrtletje", L"3. četrtletje", L"4. četrtletje"};
const wchar_t* const kSLVAbbreviatedQuarters[4] = {L"1. četr.", L"2. četr.", L"3. četr.", L"4. četr."};
const wchar_t* const kSPADays[7] = {L"domingo", L"lunes", L"martes", L"miércoles", L"jueves", L"viernes", L"sábado"};
const wchar_t* const kSPAAbbreviatedDays[7] = {L"dom", L"lun", L"mar", L"mié", L"jue", L"vie", L"sáb"};
const wchar_t* const kSPAMonths[12] = {L"enero", L"febrero", L"marzo", L"abril", L"mayo", L"junio", L"julio", L"agosto", L"septiembre", L"octubre", L"noviembre", L"diciembre"};
const wchar_t* const kSPAAbbreviatedMonths[12] = {L"ene", L"feb", L"mar", L"abr", L"may", L"jun", L"jul", L"ago", L"sep", L"oct", L"nov", L"dic"};
const wchar_t* const kSPAQuarters[4] = {L"1er trimestre", L"2º trimestre", L"3er trimestre", L"4º trimestre"};
const wchar_t* const kSPAAbbreviatedQuarters[4] = {L"T1", L"T2", L"T3", L"T4"};
const wchar_t* const kSWEqxiDays[7] = {L"söndag", L"måndag", L"tisdag", L"onsdag", L"torsdag", L"fredag", L"lördag"};
const wchar_t* const kSWEqxiAbbreviatedDays[7] = {L"sö", L"må", L"ti", L"on", L"to", L"fr", L"lö"};
const wchar_t* const kSWEqxiMonths[12] = {L"januari", L"februari", L"mars", L"april", L"maj", L"juni", L"juli", L"augusti", L"september", L"oktober", L"november", L"december"};
const wchar_t* const kSWEqxiAbbreviatedMonths[12] = {L"jan", L"feb", L"mar", L"apr", L"maj", L"jun", L"jul", L"aug", L"sep", L"okt", L"nov", L"dec"};
const wchar_t* const kSWEqxiQuarters[4] = {L"1:a kvartalet", L"2:a kvartalet", L"3:e kvartalet", L"4:e kvartalet"};
const wchar_t* const kSWEqxiAbbreviatedQuarters[4] = {L"K1", L"K2", L"K3", L"K4"};
const wchar_t* const kTURDays[7] = {L"Pazar", L"Pazartesi", L"Salı", L"Çarşamba", L"Perşembe", L"Cuma", L"Cumartesi"};
const wchar_t* const kTURAbbreviatedDays[7] = {L"Paz", L"Pzt", L"Sal", L"Çar", L"Per", L"Cum", L"Cmt"};
const wchar_t* const kTURMonths[12] = {L"Ocak", L"Şubat", L"Mart", L"Nisan", L"Mayıs", L"Haziran", L"Temmuz", L"Ağustos", L"Eylül", L"Ekim", L"Kasım", L"Aralık"};
const wchar_t* const kTURAbbreviatedMonths[12] = {L"Oca", L"Şub", L"Mar", L"Nis", L"May", L"Haz", L"Tem", L"Ağu", L"Eyl", L"Eki", L"Kas", L"Ara"};
const wchar_t* const kTURQuarters[4] = {L"1. Çeyrek", L"2. Çeyrek", L"3. Çeyrek", L"4. Çeyrek"};
const wchar_t* const kTURAbbreviatedQuarters[4] = {L"Q1", L"Q2", L"Q3", L"Q4"};
const wchar_t* const kUKRDays[7] = {L"неділя", L"понеділок", L"вівторок", L"середа", L"четвер", L"п'ятниця", L"субота"};
const wchar_t* const kUKRAbbreviatedDays[7] = {L"Нд", L"Пн", L"Вв", L"Ср", L"Чт", L"Пт", L"Сб"};
const wchar_t* const kUKRMonths[12] = {L"Січень", L"Лютий", L"Березень", L"Квітень", L"Травень", L"Червень", L"Липень", L"Серпень", L"Вересень", L"Жовтень", L"Листопад", L"Грудень"};
const wchar_t* const kUKRAbbreviatedMonths[12] = {L"Січ", L"Лют", L"Бер", L"Кві", L"Тра", L"Чер", L"Лип", L"Сер", L"Вер", L"Жов", L"Лис", L"Грг"};
const wchar_t* const kUKRQuarters[4] = {L"1 квартал", L"2 квартал", L"3 квартал", L"4 квартал"};
const wchar_t* const kUKRAbbreviatedQuarters[4] = {L"1 кв.", L"2 кв.", L"3 кв.", L"4 кв."};
const wchar_t* const kCHIDays[7] = {L"星期日", L"星期一", L"星期二", L"星期三", L"星期四", L"星期五", L"星期六"};
const wchar_t* const kCHIMonths[12] = {L"一月", L"二月", L"三月", L"四月", L"五月", L"六月", L"七月", L"八月", L"九月", L"十月", L"十一月", L"十二月"};
const wchar_t* const kCHIQuarters[4] = {L"第一季", L"第二季", L"第三季", L"第四季"};
const wchar_t* const kCHIAbbreviatedQuarters[4] = {L"1季", L"2季", L"3季", L"4季"};
const wchar_t* const kHEDays[7] = {L"יום ראשון", L"יום שני", L"יום שלישי", L"יום רביעי", L"יום חמישי", L"יום שישי", L"שבת"};
const wchar_t* const kHEAbbreviatedDays[7] = {L"א", L"ב", L"ג", L"ד", L"ה", L"ו", L"ש"};
const wchar_t* const kHEMonths[12] = {L"ינואר", L"פברואר", L"מרץ", L"אפריל", L"מאי", L"יוני", L"יולי", L"אוגוסט", L"ספטמבר", L"אוקטובר", L"נובמבר", L"דצמבר"};
const wchar_t* const kHEAbbreviatedMonths[12] = {L"ינו", L"פבר", L"מרץ", L"אפר", L"מאי", L"יונ", L"יול", L"אוג", L"ספט", L"אוק", L"נוב", L"דצמ"};
const wchar_t* const kARDays[7] = {L"الأحد", L"الاثنين", L"الثلاثاء", L"الأربعاء", L"الخميس", L"الجمعة", L"السبت"};
const wchar_t* const kARAbbreviatedDays[7] = {L"ح", L"ن", L"ث", L"ر", L"خ", L"ج", L"س"};
const wchar_t* const kARMonths[12] = {L"يناير", L"فباير", L"مارس", L"أبريل", L"مايو", L"يونيو", L"يوليو", L"أغسطس", L"سبتمبر", L"أكتوبر", L"نوفمبر", L"ديسمبر"};
const wchar_t* const kELLMixedDays[7] = {L"Κυριακή", L"Δευτέρα", L"Τρίτη", L"Τετάρτη", L"Πέμπτη", L"Παρασκευή", L"Σάββατο"};
const wchar_t* const kELLMixedAbbreviatedDays[7] = {L"Κυρ", L"Δευ", L"Τρι", L"Τετ", L"Πεμ", L"Παρ", L"Σαβ"};
const wchar_t* const kELLMixedMonths[12] = {L"Ιανουάριος", L"Φεβρουάριος", L"Μάρτιος", L"Απρίλιος", L"Μάιος", L"Ιούνιος", L"Ιούλιος", L"Αύγουστος", L"Σεπτέμβριος", L"Οκτώβριος", L"Νοέμβριος", L"Δεκέμβριος"};
const wchar_t* const kELLMixedAbbreviatedMonths[12] = {L"Ιαν", L"Φεβ", L"Μαρ", L"Απρ", L"Μαϊ", L"Ιουν", L"Ιουλ", L"Αυγ", L"Σεπ", L"Οκτ", L"Νοε", L"Δεκ"};
const wchar_t* const kELLMixedQuarters[4] = {L"Α' τρίμηνο", L"Β' τρίμηνο", L"Γ' τρίμηνο", L"Δ' τρίμηνο"};
const wchar_t* const kELLMixedAbbreviatedQuarters[4] = {L"Α' τρίμ.", L"Β' τρίμ.", L"Γ' τρίμ.", L"Δ' τρίμ."};
const wchar_t* const kBENDays[7] = {L"রবিবার", L"সোমবার", L"মঙ্গলবার", L"বুধবার", L"বৃহষ্পতিবার", L"শুক্রবার", L"শনিবার"};
const wchar_t* const kBENAbbreviatedDays[7] = {L"রবি", L"সোম", L"মঙ্গল", L"বুধ", L"বৃহস্পতি", L"শুক্র", L"শনি"};
const wchar_t* const kBENMonths[12] = {L"জানুয়ারী", L"ফেব্রুয়ারী", L"মার্চ", L"এপ্রিল", L"মে", L"জুন", L"জুলাই", L"আগস্ট", L"সেপ্টেম্বর", L"অক্টোবর", L"নভেম্বর", L"ডিসেম্বর"};
const wchar_t* const kTELDays[7] = {L"ఆదివారం", L"సోమవారం", L"మంగళవారం", L"బుధవారం", L"గురువారం", L"శుక్రవారం", L"శనివారం"};
const wchar_t* const kTELAbbreviatedDays[7] = {L"ఆది", L"సోమ", L"మంగళ", L"బుధ", L"గురు", L"శుక్ర", L"శని"};
const wchar_t* const kTELMonths[12] = {L"జనవరి", L"ఫిబ్రవరి", L"మార్చి", L"ఏప్రిల్", L"మే", L"జూన్", L"జూలై", L"ఆగస్టు", L"సెప్టెంబర్", L"అక్టోబర్", L"నవంబర్", L"డిసెంబర్"};
const wchar_t* const kMARDays[7] = {L"रविवार", L"सोमवार", L"मंगळवार", L"बुधवार", L"गुरुवार", L"शुक्रवार", L"शनिवार"};
const wchar_t* const kMARAbbreviatedDays[7] = {L"रवि", L"सोम", L"मंगळ", L"बुध", L"गुरु", L"शुक्र", L"शनि"};
const wchar_t* const kMARMonths[12] = {L"जानेवारी", L"फेबृवारी", L"मार्च", L"एप्रिल", L"मे", L"जून", L"जुलै", L"ओगस्ट", L"सेप्टेंबर", L"ओक्टोबर", L"नोव्हेंबर", L"डिसेंबर"};
const wchar_t* const kTAMDays[7] = {L"ஞாயிறு", L"திங்கள்", L"செவ்வாய்", L"புதன்", L"வியாழன்", L"வெள்ளி", L"சனி"};
const wchar_t* const kTAMAbbreviatedDays[7] = {L"ஞா", L"தி", L"செ", L"பு", L"வி", L"வெ", L"ச"};
const wchar_t* const kTAMMonths[12] = {L"ஜனவரி", L"பிப்ரவரி", L"மார்ச்", L"ஏப்ரல்", L"மே", L"ஜூன்", L"ஜூலை", L"ஆகஸ்ட்", L"செப்டம்பர்", L"அக்டோபர்", L"நவம்பர்", L"டிசம்பர்"};
const wchar_t* const kTAMAbbreviatedMonths[12] = {L"ஜன.", L"பிப்.", L"மார்.", L"ஏப்.", L"மே", L"ஜூன்", L"ஜூலை", L"ஆக.", L"செப்.", L"அக்.", L"நவ.", L"டிச."};
const wchar_t* const kGUJDays[7] = {L"રવિવાર", L"સોમવાર", L"મંગળવાર", L"બુધવાર", L"ગુરુવાર", L"શુક્રવાર", L"શનિવાર"};
const wchar_t* const kGUJAbbreviatedDays[7] = {L"રવિ", L"સોમ", L"મંગળ", L"બુધ", L"ગુરુ", L"શુક્ર", L"શનિ"};
const wchar_t* const kGUJMonths[12] = {L"જાન્યુઆરી", L"ફેબ્રુઆરી", L"માર્ચ", L"એપ્રિલ", L"મે", L"જૂન", L"જુલાઈ", L"ઑગસ્ટ", L"સપ્ટેમ્બર", L"ઑક્ટ્બર", L"નવેમ્બર", L"ડિસેમ્બર"};
const wchar_t* const kGUJAbbreviatedMonths[12] = {L"જાન્યુ", L"ફેબ્રુ", L"માર્ચ", L"એપ્રિલ", L"મે", L"જૂન", L"જુલાઈ", L"ઑગસ્ટ", L"સપ્ટે", L"ઑક્ટો", L"નવે", L"ડિસે"};
const wchar_t* const kKANDays[7] = {L"ರವಿವಾರ", L"ಸೋಮವಾರ", L"ಮಂಗಳವಾರ", L"ಬುಧವಾರ", L"ಗುರುವಾರ", L"ಶುಕ್ರವಾರ", L"ಶನಿವಾರ"};
const wchar_t* const kKANAbbreviatedDays[7] = {L"ರ.", L"ಸೋ.", L"ಮಂ.", L"ಬು.", L"ಗು.", L"ಶು.", L"ಶನಿ."};
const wchar_t* const kKANMonths[12] = {L"ಜನವರೀ", L"ಫೆಬ್ರವರೀ", L"ಮಾರ್ಚ್", L"ಎಪ್ರಿಲ್", L"ಮೆ", L"ಜೂನ್", L"ಜುಲೈ", L"ಆಗಸ್ಟ್", L"ಸಪ್ಟೆಂಬರ್", L"ಅಕ್ಟೋಬರ್", L"ನವೆಂಬರ್", L"ಡಿಸೆಂಬರ್"};
const wchar_t* const kMALDays[7] = {L"തിങ്കള്‍", L"ചൊവ്വ", L"ബുധന്‍", L"വ്യാഴം", L"വെള്ളി", L"ശനി", L"ഞിയര്‍"};
const wchar_t* const kMALAbbreviatedDays[7] = {L"തി", L"ചൊ", L"ബു", L"വ്യാ", L"വെ", L"ശ", L"ഞി"};
const wchar_t* const kMALMonths[12] = {L"ജനുവരി", L"ഫെബ്റുവരി", L"മാറ്ച്ച്", L"ഏപ്റില്", L"മെയ്", L"ജൂണ്", L"ജൂലൈ", L"ഓഗസ്ററ്", L"സെപ്ററംബറ്", L"ഓക്ടോബറ്", L"നവംബറ്", L"ഡിസംബറ്"};
const wchar_t* const kPANDays[7] = {L"રવિવાર", L"સોમવાર", L"મંગળવાર", L"બુધવાર", L"ગુરુવાર", L"શુક્રવાર", L"શનિવાર"};
const wchar_t* const kPANAbbreviatedDays[7] = {L"રવિ", L"સોમ", L"મંગળ", L"બુધ", L"ગુરુ", L"શુક્ર", L"શનિ"};
const wchar_t* const kPANMonths[12] = {L"જાન્યુઆરી", L"ફેબ્રુઆરી", L"માર્ચ", L"એપ્રિલ", L"મે", L"જૂન", L"જુલાઈ", L"ઑગસ્ટ", L"સપ્ટેમ્બર", L"ઑક્ટ્બર", L"નવેમ્બર", L"ડિસેમ્બર"};
const wchar_t* const kPANAbbreviatedMonths[12] = {L"જાન્યુ", L"ફેબ્રુ", L"માર્ચ", L"એપ્રિલ", L"મે", L"જૂન", L"જુલાઈ", L"ઑગસ્ટ", L"સપ્ટે", L"ઑક્ટો", L"નવે", L"ડિસે"};

const LanguageConventions kCAT = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 3},
    .elementSeparators = {L"", L", ", L" / ", L" / ", L""},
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

const LanguageConventions kHRV = {
    .dateOrder = 1,
    .elements = {1, 6, 8, 1},
    .elementSeparators = {L"", L". ", L" ", L"", L""},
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

const LanguageConventions kCES = {
    .dateOrder = 1,
    .elements = {1, 6, 8, 1},
    .elementSeparators = {L"", L". ", L" ", L"", L""},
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

const LanguageConventions kDAN = {
    .dateOrder = 1,
    .elements = {1, 6, 8, 1},
    .elementSeparators = {L"", L". ", L" ", L"", L""},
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

const LanguageConventions kNLD = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 3},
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

const LanguageConventions kFIN = {
    .dateOrder = 1,
    .elements = {1, 6, 8, 1},
    .elementSeparators = {L"", L". ", L"ta ", L"", L""},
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

const LanguageConventions kFINqxi = {
    .dateOrder = 1,
    .elements = {1, 6, 8, 1},
    .elementSeparators = {L"", L". ", L"ta ", L"", L""},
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

const LanguageConventions kFRA = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 3},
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

const LanguageConventions kDEUdictionary = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 3},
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

const LanguageConventions kELL = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 3},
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

const LanguageConventions kHUN = {
    .dateOrder = 2,
    .elements = {8, 6, 1, 8},
    .elementSeparators = {L"", L". ", L" ", L".", L""},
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

const LanguageConventions kISL = {
    .dateOrder = 1,
    .elements = {1, 6, 8, 1},
    .elementSeparators = {L"", L". ", L" ", L"", L""},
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

const LanguageConventions kITA = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 3},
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

const LanguageConventions kJPN = {
    .dateOrder = 2,
    .elements = {8, 4, 1, 8},
    .elementSeparators = {L"", L"年", L"月", L"日", L""},
    .hourLeadingZero = false, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = false,
    .am = L" 午前", .pm = L" 午後",
    .dateSeparator = u'/', .timeSeparator = u':',
    .decimalPoint = u'.', .thousandsSeparator = u',', .numLeadingZero = true,
    .currency = L"¥", .currencyLeading = true, .metric = true, .listSeparator = u',',
    .days = kJPNDays, .abbreviatedDays = kJPNAbbreviatedDays,
    .months = kJPNMonths, .abbreviatedMonths = nullptr,
    .quarters = kJPNQuarters, .abbreviatedQuarters = kJPNAbbreviatedQuarters,
};

const LanguageConventions kNOR = {
    .dateOrder = 1,
    .elements = {1, 6, 8, 1},
    .elementSeparators = {L"", L". ", L" ", L"", L""},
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

const LanguageConventions kPOL = {
    .dateOrder = 2,
    .elements = {1, 6, 8, 1},
    .elementSeparators = {L"", L" ", L" ", L"", L""},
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

const LanguageConventions kPOR = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 3},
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

const LanguageConventions kRON = {
    .dateOrder = 1,
    .elements = {1, 6, 8, 1},
    .elementSeparators = {L"", L" ", L" ", L"", L""},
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

const LanguageConventions kRUS = {
    .dateOrder = 1,
    .elements = {1, 6, 8, 1},
    .elementSeparators = {L"", L" ", L" ", L" г.", L""},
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

const LanguageConventions kSLK = {
    .dateOrder = 1,
    .elements = {1, 6, 8, 1},
    .elementSeparators = {L"", L". ", L" ", L"", L""},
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

const LanguageConventions kSLV = {
    .dateOrder = 1,
    .elements = {1, 6, 8, 1},
    .elementSeparators = {L"", L". ", L" ", L"", L""},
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

const LanguageConventions kSPA = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 3},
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

const LanguageConventions kSWEqxi = {
    .dateOrder = 2,
    .elements = {1, 6, 8, 1},
    .elementSeparators = {L"den ", L" ", L" ", L"", L""},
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

const LanguageConventions kTUR = {
    .dateOrder = 1,
    .elements = {1, 6, 8, 1},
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

const LanguageConventions kUKR = {
    .dateOrder = 1,
    .elements = {1, 6, 8, 1},
    .elementSeparators = {L"", L" ", L" ", L" р.", L""},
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

const LanguageConventions kCHI = {
    .dateOrder = 2,
    .elements = {8, 4, 1, 0},
    .elementSeparators = {L"", L"年", L"月", L"日", L""},
    .hourLeadingZero = false, .dayLeadingZero = false, .monthLeadingZero = false,
    .ampm = false,
    .am = L" 上午", .pm = L" 下午",
    .dateSeparator = u'/', .timeSeparator = u':',
    .decimalPoint = u'.', .thousandsSeparator = u',', .numLeadingZero = false,
    .currency = L"\x00A5", .currencyLeading = true, .metric = true, .listSeparator = u',',
    .days = kCHIDays, .abbreviatedDays = nullptr,
    .months = kCHIMonths, .abbreviatedMonths = nullptr,
    .quarters = kCHIQuarters, .abbreviatedQuarters = kCHIAbbreviatedQuarters,
};

const LanguageConventions kHE = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 3},
    .elementSeparators = {L"", L" ", L" ", L" ", L""},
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

const LanguageConventions kAR = {
    .dateOrder = 1,
    .elements = {1, 6, 8, 1},
    .elementSeparators = {L"", L" ", L" ", L" ", L""},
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

const LanguageConventions kELLMixed = {
    .dateOrder = 1,
    .elements = {3, 1, 6, 3},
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

const LanguageConventions kBEN = {
    .dateOrder = 2,
    .elements = {8, 6, 1, 8},
    .elementSeparators = {L"", L" ", L" ", L"", L""},
    .hourLeadingZero = true, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = true,
    .am = L"পূর্বাহ্ণ", .pm = L"অপরাহ্ণ",
    .dateSeparator = u'-', .timeSeparator = u':',
    .decimalPoint = u'.', .thousandsSeparator = u',', .numLeadingZero = true,
    .currency = L"৳", .currencyLeading = true, .metric = true, .listSeparator = u';',
    .days = kBENDays, .abbreviatedDays = kBENAbbreviatedDays,
    .months = kBENMonths, .abbreviatedMonths = nullptr,
    .quarters = nullptr, .abbreviatedQuarters = nullptr,
};

const LanguageConventions kTEL = {
    .dateOrder = 2,
    .elements = {8, 6, 1, 8},
    .elementSeparators = {L"", L" ", L" ", L"", L""},
    .hourLeadingZero = true, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = true,
    .am = L"పూర్వాహ్నం", .pm = L"అపరాహ్నం",
    .dateSeparator = u'-', .timeSeparator = u':',
    .decimalPoint = u'.', .thousandsSeparator = u',', .numLeadingZero = true,
    .currency = L"₨", .currencyLeading = true, .metric = true, .listSeparator = u';',
    .days = kTELDays, .abbreviatedDays = kTELAbbreviatedDays,
    .months = kTELMonths, .abbreviatedMonths = nullptr,
    .quarters = nullptr, .abbreviatedQuarters = nullptr,
};

const LanguageConventions kMAR = {
    .dateOrder = 2,
    .elements = {8, 6, 1, 8},
    .elementSeparators = {L"", L" ", L" ", L"", L""},
    .hourLeadingZero = true, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = true,
    .am = L"म.पू.", .pm = L"म.नं.",
    .dateSeparator = u'-', .timeSeparator = u':',
    .decimalPoint = u'.', .thousandsSeparator = u',', .numLeadingZero = true,
    .currency = L"रु", .currencyLeading = true, .metric = true, .listSeparator = u';',
    .days = kMARDays, .abbreviatedDays = kMARAbbreviatedDays,
    .months = kMARMonths, .abbreviatedMonths = nullptr,
    .quarters = nullptr, .abbreviatedQuarters = nullptr,
};

const LanguageConventions kTAM = {
    .dateOrder = 2,
    .elements = {8, 6, 1, 8},
    .elementSeparators = {L"", L" ", L" ", L"", L""},
    .hourLeadingZero = true, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = true,
    .am = L"காலை", .pm = L"மாலை",
    .dateSeparator = u'-', .timeSeparator = u':',
    .decimalPoint = u'.', .thousandsSeparator = u',', .numLeadingZero = true,
    .currency = L"௹", .currencyLeading = true, .metric = true, .listSeparator = u';',
    .days = kTAMDays, .abbreviatedDays = kTAMAbbreviatedDays,
    .months = kTAMMonths, .abbreviatedMonths = kTAMAbbreviatedMonths,
    .quarters = nullptr, .abbreviatedQuarters = nullptr,
};

const LanguageConventions kGUJ = {
    .dateOrder = 2,
    .elements = {8, 6, 1, 8},
    .elementSeparators = {L"", L" ", L" ", L"", L""},
    .hourLeadingZero = true, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = true,
    .am = L"પૂર્વ મધ્યાહ્ન", .pm = L"ઉત્તર મધ્યાહ્ન",
    .dateSeparator = u'-', .timeSeparator = u':',
    .decimalPoint = u'.', .thousandsSeparator = u',', .numLeadingZero = true,
    .currency = L"૱", .currencyLeading = true, .metric = true, .listSeparator = u';',
    .days = kGUJDays, .abbreviatedDays = kGUJAbbreviatedDays,
    .months = kGUJMonths, .abbreviatedMonths = kGUJAbbreviatedMonths,
    .quarters = nullptr, .abbreviatedQuarters = nullptr,
};

const LanguageConventions kKAN = {
    .dateOrder = 2,
    .elements = {8, 6, 1, 8},
    .elementSeparators = {L"", L" ", L" ", L"", L""},
    .hourLeadingZero = true, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = true,
    .am = L"ಪೂರ್ವಾಹ್ನ", .pm = L"ಅಪರಾಹ್ನ",
    .dateSeparator = u'-', .timeSeparator = u':',
    .decimalPoint = u'.', .thousandsSeparator = u',', .numLeadingZero = true,
    .currency = L"₨", .currencyLeading = true, .metric = true, .listSeparator = u';',
    .days = kKANDays, .abbreviatedDays = kKANAbbreviatedDays,
    .months = kKANMonths, .abbreviatedMonths = nullptr,
    .quarters = nullptr, .abbreviatedQuarters = nullptr,
};

const LanguageConventions kMAL = {
    .dateOrder = 2,
    .elements = {8, 6, 1, 8},
    .elementSeparators = {L"", L" ", L" ", L"", L""},
    .hourLeadingZero = true, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = true,
    .am = L"म.पू.", .pm = L"म.नं.",
    .dateSeparator = u'-', .timeSeparator = u':',
    .decimalPoint = u'.', .thousandsSeparator = u',', .numLeadingZero = true,
    .currency = L"ര", .currencyLeading = true, .metric = true, .listSeparator = u';',
    .days = kMALDays, .abbreviatedDays = kMALAbbreviatedDays,
    .months = kMALMonths, .abbreviatedMonths = nullptr,
    .quarters = nullptr, .abbreviatedQuarters = nullptr,
};

const LanguageConventions kPAN = {
    .dateOrder = 2,
    .elements = {8, 6, 1, 8},
    .elementSeparators = {L"", L" ", L" ", L"", L""},
    .hourLeadingZero = true, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = true,
    .am = L"પૂર્વ મધ્યાહ્ન", .pm = L"ઉત્તર મધ્યાહ્ન",
    .dateSeparator = u'-', .timeSeparator = u':',
    .decimalPoint = u'.', .thousandsSeparator = u',', .numLeadingZero = true,
    .currency = L"૱", .currencyLeading = true, .metric = true, .listSeparator = u';',
    .days = kPANDays, .abbreviatedDays = kPANAbbreviatedDays,
    .months = kPANMonths, .abbreviatedMonths = kPANAbbreviatedMonths,
    .quarters = nullptr, .abbreviatedQuarters = nullptr,
};

}  // namespace

#define QX_DEFINE_LANGUAGE_CONVENTIONS(Class, table)                                                  \
    int Class::GetDateOrder() const { return table.dateOrder; }                                       \
    International::DateElement Class::GetDateElement(int i) const {                                   \
        return DateElement(table.elements[Wrap(i, 4)]);                                               \
    }                                                                                                 \
    bool Class::HourLeadingZero() const { return table.hourLeadingZero; }                             \
    bool Class::DayLeadingZero() const { return table.dayLeadingZero; }                               \
    bool Class::MonthLeadingZero() const { return table.monthLeadingZero; }                           \
    bool Class::ShowCentury() const { return true; }                                                  \
    bool Class::AMPMFormat() const { return table.ampm; }                                             \
    bool Class::NumLeadingZero() const { return table.numLeadingZero; }                               \
    bool Class::Metric() const { return table.metric; }                                               \
    unsigned short Class::GetGeneralSeparator() const { return table.listSeparator; }                 \
    unsigned short Class::GetLeadingSmartQuote() const { return 0x201C; }                             \
    unsigned short Class::GetTrailingSmartQuote() const { return 0x201D; }                            \
    unsigned short Class::GetDateSeparator() const { return table.dateSeparator; }                    \
    unsigned short Class::GetTimeSeparator() const { return table.timeSeparator; }                    \
    unistring Class::GetAMString() const { return unistring(table.am); }                              \
    unistring Class::GetPMString() const { return unistring(table.pm); }                              \
    unistring Class::Get24HrString() const { return unistring(); }                                    \
    unistring Class::GetDayName(int day) const { return unistring(table.days[Wrap(day - 1, 7)]); }    \
    unistring Class::GetAbbreviatedDayName(int day) const {                                           \
        if (!table.abbreviatedDays) return GetDayName(day);                                           \
        return unistring(table.abbreviatedDays[Wrap(day - 1, 7)]);                                    \
    }                                                                                                 \
    unistring Class::GetMonthName(int month) const {                                                  \
        return unistring(table.months[Wrap(month - 1, 12)]);                                          \
    }                                                                                                 \
    unistring Class::GetAbbreviatedMonthName(int month) const {                                       \
        if (!table.abbreviatedMonths) return GetMonthName(month);                                     \
        return unistring(table.abbreviatedMonths[Wrap(month - 1, 12)]);                               \
    }                                                                                                 \
    unistring Class::GetQuarterName(int quarter) const {                                              \
        if (!table.quarters) return International::GetQuarterName(quarter);                          \
        return unistring(table.quarters[Wrap(quarter - 1, 4)]);                                       \
    }                                                                                                 \
    unistring Class::GetAbbreviatedQuarterName(int quarter) const {                                   \
        if (!table.abbreviatedQuarters) return International::GetAbbreviatedQuarterName(quarter);    \
        return unistring(table.abbreviatedQuarters[Wrap(quarter - 1, 4)]);                            \
    }                                                                                                 \
    unistring Class::GetDateElementSeparator(int i) const {                                           \
        return unistring(table.elementSeparators[Wrap(i, 5)]);                                        \
    }                                                                                                 \
    unsigned short Class::GetDecimalPoint() const { return table.decimalPoint; }                      \
    unsigned short Class::GetThousandsSeparator() const { return table.thousandsSeparator; }          \
    unistring Class::GetCurrencySymbol() const { return unistring(table.currency); }                  \
    bool Class::IsCurrencyLeading() const { return table.currencyLeading; }

QX_DEFINE_LANGUAGE_CONVENTIONS(CAT_International, kCAT)
QX_DEFINE_LANGUAGE_CONVENTIONS(HRV_International, kHRV)
QX_DEFINE_LANGUAGE_CONVENTIONS(CES_International, kCES)
QX_DEFINE_LANGUAGE_CONVENTIONS(DAN_International, kDAN)
QX_DEFINE_LANGUAGE_CONVENTIONS(NLD_International, kNLD)
QX_DEFINE_LANGUAGE_CONVENTIONS(FIN_International, kFIN)
QX_DEFINE_LANGUAGE_CONVENTIONS(FIN_qxi_International, kFINqxi)
QX_DEFINE_LANGUAGE_CONVENTIONS(FRA_International, kFRA)
QX_DEFINE_LANGUAGE_CONVENTIONS(DEU_dictionary_International, kDEUdictionary)
QX_DEFINE_LANGUAGE_CONVENTIONS(ELL_International, kELL)
QX_DEFINE_LANGUAGE_CONVENTIONS(HUN_International, kHUN)
QX_DEFINE_LANGUAGE_CONVENTIONS(ISL_International, kISL)
QX_DEFINE_LANGUAGE_CONVENTIONS(ITA_International, kITA)
QX_DEFINE_LANGUAGE_CONVENTIONS(JPN_International, kJPN)
QX_DEFINE_LANGUAGE_CONVENTIONS(NOR_International, kNOR)
QX_DEFINE_LANGUAGE_CONVENTIONS(POL_International, kPOL)
QX_DEFINE_LANGUAGE_CONVENTIONS(POR_International, kPOR)
QX_DEFINE_LANGUAGE_CONVENTIONS(RON_International, kRON)
QX_DEFINE_LANGUAGE_CONVENTIONS(RUS_International, kRUS)
QX_DEFINE_LANGUAGE_CONVENTIONS(SLK_International, kSLK)
QX_DEFINE_LANGUAGE_CONVENTIONS(SLV_International, kSLV)
QX_DEFINE_LANGUAGE_CONVENTIONS(SPA_International, kSPA)
QX_DEFINE_LANGUAGE_CONVENTIONS(SWE_qxi_International, kSWEqxi)
QX_DEFINE_LANGUAGE_CONVENTIONS(TUR_International, kTUR)
QX_DEFINE_LANGUAGE_CONVENTIONS(UKR_International, kUKR)
QX_DEFINE_LANGUAGE_CONVENTIONS(CHI_International, kCHI)
QX_DEFINE_LANGUAGE_CONVENTIONS(HE_International, kHE)
QX_DEFINE_LANGUAGE_CONVENTIONS(AR_International, kAR)
QX_DEFINE_LANGUAGE_CONVENTIONS(ELL_International_Mixed, kELLMixed)
QX_DEFINE_LANGUAGE_CONVENTIONS(BEN_International, kBEN)
QX_DEFINE_LANGUAGE_CONVENTIONS(TEL_International, kTEL)
QX_DEFINE_LANGUAGE_CONVENTIONS(MAR_International, kMAR)
QX_DEFINE_LANGUAGE_CONVENTIONS(TAM_International, kTAM)
QX_DEFINE_LANGUAGE_CONVENTIONS(GUJ_International, kGUJ)
QX_DEFINE_LANGUAGE_CONVENTIONS(KAN_International, kKAN)
QX_DEFINE_LANGUAGE_CONVENTIONS(MAL_International, kMAL)
QX_DEFINE_LANGUAGE_CONVENTIONS(PAN_International, kPAN)

#undef QX_DEFINE_LANGUAGE_CONVENTIONS

Locale::Type UnicodeRaw_International::GetCountryCode() const { return Locale::kUnicodeRaw; }
Locale::Type UnicodeStandard_International::GetCountryCode() const { return Locale::kUnicodeStandard; }
Locale::Type Catalog_International::GetCountryCode() const { return Locale::kCatalog; }
Locale::Type ITA_International::GetCountryCode() const { return Locale::kItalian; }
Locale::Type CAT_International::GetCountryCode() const { return Locale::kCatalan; }
Locale::Type HRV_International::GetCountryCode() const { return Locale::kCroatian; }
Locale::Type CES_International::GetCountryCode() const { return Locale::kCzech; }
Locale::Type DAN_International::GetCountryCode() const { return Locale::kDanish; }
Locale::Type NLD_International::GetCountryCode() const { return Locale::kDutch; }
Locale::Type ENG_International::GetCountryCode() const { return Locale::kEnglish; }
Locale::Type SWE_qxi_International::GetCountryCode() const { return Locale::kSwedishCustom; }
Locale::Type SWE_International::GetCountryCode() const { return Locale::kSwedish; }
Locale::Type FIN_International::GetCountryCode() const { return Locale::kFinnish; }
Locale::Type FIN_qxi_International::GetCountryCode() const { return Locale::kFinnishCustom; }
Locale::Type FRA_International::GetCountryCode() const { return Locale::kFrench; }
Locale::Type DEU_dictionary_International::GetCountryCode() const { return Locale::kGermanDictionary; }
Locale::Type DEU_International::GetCountryCode() const { return Locale::kGerman; }
Locale::Type ELL_International::GetCountryCode() const { return Locale::kGreek; }
Locale::Type HUN_International::GetCountryCode() const { return Locale::kHungarian; }
Locale::Type ISL_International::GetCountryCode() const { return Locale::kIcelandic; }
Locale::Type JPN_International::GetCountryCode() const { return Locale::kJapanese; }
Locale::Type NOR_International::GetCountryCode() const { return Locale::kNorwegian; }
Locale::Type POL_International::GetCountryCode() const { return Locale::kPolish; }
Locale::Type POR_International::GetCountryCode() const { return Locale::kPortuguese; }
Locale::Type RON_International::GetCountryCode() const { return Locale::kRomanian; }
Locale::Type RUS_International::GetCountryCode() const { return Locale::kRussian; }
Locale::Type SLK_International::GetCountryCode() const { return Locale::kSlovak; }
Locale::Type SLV_International::GetCountryCode() const { return Locale::kSlovenian; }
Locale::Type SPA_International::GetCountryCode() const { return Locale::kSpanish; }
Locale::Type SPA_traditional_International::GetCountryCode() const { return Locale::kSpanishTraditional; }
Locale::Type TUR_International::GetCountryCode() const { return Locale::kTurkish; }
Locale::Type UKR_International::GetCountryCode() const { return Locale::kUkrainian; }
Locale::Type CHI_International::GetCountryCode() const { return Locale::kChinese; }
Locale::Type CHI_stroke_International::GetCountryCode() const { return Locale::kChineseStroke; }
Locale::Type HE_International::GetCountryCode() const { return Locale::kHebrew; }
Locale::Type HI_International::GetCountryCode() const { return Locale::kHindi; }
Locale::Type AR_International::GetCountryCode() const { return Locale::kArabic; }
Locale::Type ET_International::GetCountryCode() const { return Locale::kEstonian; }
Locale::Type LT_International::GetCountryCode() const { return Locale::kLithuanian; }
Locale::Type LV_International::GetCountryCode() const { return Locale::kLatvian; }
Locale::Type SR_International::GetCountryCode() const { return Locale::kSerbian; }
Locale::Type FA_International::GetCountryCode() const { return Locale::kPersian; }
Locale::Type BG_International::GetCountryCode() const { return Locale::kBulgarian; }
Locale::Type VI_International::GetCountryCode() const { return Locale::kVietnamese; }
Locale::Type TH_International::GetCountryCode() const { return Locale::kThai; }
Locale::Type ELL_International_Mixed::GetCountryCode() const { return Locale::kGreekMixed; }
Locale::Type BEN_International::GetCountryCode() const { return Locale::kBengali; }
Locale::Type TEL_International::GetCountryCode() const { return Locale::kTelugu; }
Locale::Type MAR_International::GetCountryCode() const { return Locale::kMarathi; }
Locale::Type TAM_International::GetCountryCode() const { return Locale::kTamil; }
Locale::Type GUJ_International::GetCountryCode() const { return Locale::kGujarati; }
Locale::Type KAN_International::GetCountryCode() const { return Locale::kKannada; }
Locale::Type MAL_International::GetCountryCode() const { return Locale::kMalayalam; }
Locale::Type PAN_International::GetCountryCode() const { return Locale::kPanjabi; }

// The language-neutral form: year-month-day with "-" always written, 24-hour times with
// seconds, no thousands separator.
int UnicodeRaw_International::GetDateOrder() const { return kYearMonthDay; }
bool UnicodeRaw_International::HourLeadingZero() const { return true; }
bool UnicodeRaw_International::DayLeadingZero() const { return true; }
bool UnicodeRaw_International::MonthLeadingZero() const { return true; }
bool UnicodeRaw_International::ShowCentury() const { return true; }
bool UnicodeRaw_International::AMPMFormat() const { return false; }
bool UnicodeRaw_International::MustUseDateSeparator() const { return true; }
unsigned short UnicodeRaw_International::GetDateSeparator() const { return u'-'; }
bool UnicodeRaw_International::MustUseSeconds() const { return true; }
unsigned short UnicodeRaw_International::GetThousandsSeparator() const { return 0; }

bool CHI_stroke_International::HourLeadingZero() const { return true; }
bool CHI_stroke_International::AMPMFormat() const { return true; }
bool CHI_stroke_International::NumLeadingZero() const { return true; }
unistring CHI_stroke_International::GetCurrencySymbol() const { return unistring(L"NT$"); }

// The week starts on Saturday.
int AR_International::GetFirstDayOfWeek() const { return 7; }

namespace {

// One instance per class, made on first request (thread-safe) and kept for the whole process.
template <class T>
International* Shared() {
    static T* const instance = new T();
    return instance;
}

}  // namespace

International* Locale::FixedInternationals(Type type) {
    switch (static_cast<int32_t>(type)) {
        case Locale::kUnicodeRaw: return Shared<UnicodeRaw_International>();
        case Locale::kCatalog: return Shared<Catalog_International>();
        case Locale::kItalian: return Shared<ITA_International>();
        case Locale::kCatalan: return Shared<CAT_International>();
        case Locale::kCroatian: return Shared<HRV_International>();
        case Locale::kCzech: return Shared<CES_International>();
        case Locale::kDanish: return Shared<DAN_International>();
        case Locale::kDutch: return Shared<NLD_International>();
        case Locale::kEnglish: return Shared<ENG_International>();
        case Locale::kSwedishCustom: return Shared<SWE_qxi_International>();
        case Locale::kSwedish: return Shared<SWE_International>();
        case Locale::kFinnish: return Shared<FIN_International>();
        case Locale::kFinnishCustom: return Shared<FIN_qxi_International>();
        case Locale::kFrench: return Shared<FRA_International>();
        case Locale::kGermanDictionary: return Shared<DEU_dictionary_International>();
        case Locale::kGerman: return Shared<DEU_International>();
        case Locale::kGreek: return Shared<ELL_International>();
        case Locale::kHungarian: return Shared<HUN_International>();
        case Locale::kIcelandic: return Shared<ISL_International>();
        case Locale::kJapanese: return Shared<JPN_International>();
        case Locale::kNorwegian: return Shared<NOR_International>();
        case Locale::kPolish: return Shared<POL_International>();
        case Locale::kPortuguese: return Shared<POR_International>();
        case Locale::kRomanian: return Shared<RON_International>();
        case Locale::kRussian: return Shared<RUS_International>();
        case Locale::kSlovak: return Shared<SLK_International>();
        case Locale::kSlovenian: return Shared<SLV_International>();
        case Locale::kSpanish: return Shared<SPA_International>();
        case Locale::kSpanishTraditional: return Shared<SPA_traditional_International>();
        case Locale::kTurkish: return Shared<TUR_International>();
        case Locale::kUkrainian: return Shared<UKR_International>();
        case Locale::kChinese: return Shared<CHI_International>();
        case Locale::kChineseStroke: return Shared<CHI_stroke_International>();
        case Locale::kHebrew: return Shared<HE_International>();
        case Locale::kHindi: return Shared<HI_International>();
        case Locale::kArabic: return Shared<AR_International>();
        case Locale::kEstonian: return Shared<ET_International>();
        case Locale::kLithuanian: return Shared<LT_International>();
        case Locale::kLatvian: return Shared<LV_International>();
        case Locale::kSerbian: return Shared<SR_International>();
        case Locale::kPersian: return Shared<FA_International>();
        case Locale::kBulgarian: return Shared<BG_International>();
        case Locale::kVietnamese: return Shared<VI_International>();
        case Locale::kThai: return Shared<TH_International>();
        case Locale::kGreekMixed: return Shared<ELL_International_Mixed>();
        case Locale::kBengali: return Shared<BEN_International>();
        case Locale::kTelugu: return Shared<TEL_International>();
        case Locale::kMarathi: return Shared<MAR_International>();
        case Locale::kTamil: return Shared<TAM_International>();
        case Locale::kGujarati: return Shared<GUJ_International>();
        case Locale::kKannada: return Shared<KAN_International>();
        case Locale::kMalayalam: return Shared<MAL_International>();
        case Locale::kPanjabi: return Shared<PAN_International>();
        default: return Shared<UnicodeStandard_International>();
    }
}

}  // namespace Quarn
