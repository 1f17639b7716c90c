/*
 * Checks the answers of each language's International object: date, time, number and currency
 * conventions, and the names of days, months and quarters. One table holds the expected
 * conventions for every named type, and several tests walk it, fetching the shared object for each
 * row by its type number. Other tests compare whole objects with each other, probe index wrapping
 * and spell out single cases. The last ones use ICU as an independent source for names, first
 * weekdays and the yuan sign. The tests only read the shared objects, so they can run in any
 * order.
 */
#include "Support/Locale/Locale_Languages.h"

#include <gtest/gtest.h>
#include <unicode/calendar.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/ucurr.h>

#include <memory>
#include <string>

namespace Quarn {
namespace {

// Turns text into a std::string, so that it can be compared with ICU's UTF-8 output and so that a
// failed check prints readable words.
std::string Utf8(const unistring& s) { return s.ConvertToPlatformString(); }

// Borrows the shared object without taking a reference, so the result is only for reading. A
// number without a class of its own yields the standard object: Fixed(66) is the same object as
// Fixed(3).
const International& Fixed(int type) { return *Locale::FixedInternationals(Locale::Type(type)); }

// Every class's date, time and number conventions, inherited answers included.
struct ConventionRow {
    // Serves both as the argument to Fixed and as the value GetCountryCode must return, so a type
    // that falls back to the standard object fails its row.
    int type;
    // Independent of the element list below: Polish and Hungarian both have order 2, but Polish
    // lists 3, 1, 6, 8 and Hungarian 8, 6, 1, 3.
    int order;
    int elements[4];
    // One more entry than there are elements, leaving room for text before the first and after the
    // last. Croatian ends with a full stop in entry 4, and Russian with " г."; entry 0 is empty in
    // every row.
    const wchar_t* separators[5];
    // These four, like leadZero, currencyLeads and metric, are flags written as 0 or 1 to keep the
    // rows short; the test converts them to bool.
    int hourZero, dayZero, monthZero, ampm;
    // Any space before the marker is part of the text: English expects " AM" with its space, while
    // the Bengali marker has none. Both strings are empty in many rows.
    const wchar_t* am;
    const wchar_t* pm;
    unsigned short date, time;
    // Counted as in ICU, where 1 is Sunday: English has 1, German 2 for Monday, and Arabic 7 for
    // Saturday.
    int week;
    // Single UTF-16 units. A thousands value of 0 appears only in the row for type 2, and 0x00A0
    // is the no-break space, which looks like a plain space in output but does not compare equal
    // to one.
    unsigned short decimal, thousands;
    int leadZero;
    const wchar_t* currency;
    int currencyLeads, metric;
    unsigned short list;
};

// One row for each named type: 2 to 4, 16 to 65 and 67, which makes 54. Values are written out
// even where one class answers just like another, so a change to shared behaviour shows up in
// every row it reaches. Several tests below loop over this table, so a class without a row is
// missed by all of them.
const ConventionRow kConventions[] = {
    {2, 2, {3, 6, 1, 8}, {L"", L", ", L" ", L", ", L""}, 1, 1, 1, 0, L" AM", L" PM", u'-', u':', 1, u'.', 0, 1, L"$", 1, 0, u','},  // UnicodeRaw_International
    {3, 0, {3, 6, 1, 8}, {L"", L", ", L" ", L", ", L""}, 1, 1, 1, 1, L" AM", L" PM", u'/', u':', 1, u'.', u',', 1, L"$", 1, 0, u','},  // UnicodeStandard_International
    {4, 0, {3, 6, 1, 8}, {L"", L", ", L" ", L", ", L""}, 1, 1, 1, 1, L" AM", L" PM", u'/', u':', 1, u'.', u',', 1, L"$", 1, 0, u','},  // Catalog_International
    {16, 1, {3, 1, 6, 8}, {L"", L", ", L" ", L" de ", L""}, 1, 1, 1, 0, L"", L"", u'/', u':', 2, u',', u'.', 1, L"€", 0, 1, u';'},  // CAT_International
    {17, 1, {3, 1, 6, 8}, {L"", L", ", L". ", L" ", L"."}, 0, 0, 0, 0, L"", L"", u'.', u':', 2, u',', u'.', 1, L"kn", 0, 1, u';'},  // HRV_International
    {18, 1, {3, 1, 6, 8}, {L"", L" ", L". ", L" ", L""}, 0, 0, 0, 0, L" dop.", L" odp.", u'.', u':', 2, u',', 0x00A0, 1, L"Kč", 0, 1, u';'},  // CES_International
    {19, 1, {3, 1, 6, 8}, {L"", L" den ", L". ", L" ", L""}, 1, 1, 1, 0, L"", L"", u'-', u':', 2, u',', u'.', 1, L"kr", 1, 1, u';'},  // DAN_International
    {20, 1, {3, 1, 6, 8}, {L"", L" ", L" ", L" ", L""}, 0, 0, 0, 0, L"", L"", u'-', u':', 2, u',', u'.', 1, L"€", 1, 1, u';'},  // NLD_International
    {21, 0, {3, 6, 1, 8}, {L"", L", ", L" ", L", ", L""}, 1, 1, 1, 1, L" AM", L" PM", u'/', u':', 1, u'.', u',', 1, L"$", 1, 0, u','},  // ENG_International
    {22, 1, {3, 1, 6, 8}, {L"", L" ", L". ", L"ta ", L""}, 0, 0, 0, 0, L"", L"", u'.', u':', 2, u',', 0x00A0, 1, L"€", 0, 1, u';'},  // FIN_International
    {23, 1, {3, 1, 6, 8}, {L"", L" ", L". ", L"ta ", L""}, 0, 0, 0, 0, L"", L"", u'.', u':', 2, u',', 0x00A0, 1, L"€", 0, 1, u';'},  // FIN_qxi_International
    {24, 1, {3, 1, 6, 8}, {L"", L" ", L" ", L" ", L""}, 1, 1, 1, 0, L"", L"", u'/', u':', 2, u',', 0x00A0, 1, L"€", 0, 1, u';'},  // FRA_International
    {25, 1, {3, 1, 6, 8}, {L"", L", ", L". ", L" ", L""}, 1, 1, 1, 0, L"", L"", u'.', u':', 2, u',', u'.', 1, L"€", 0, 1, u';'},  // DEU_International
    {26, 1, {3, 1, 6, 8}, {L"", L", ", L". ", L" ", L""}, 1, 1, 1, 0, L"", L"", u'.', u':', 2, u',', u'.', 1, L"€", 0, 1, u';'},  // DEU_dictionary_International
    {27, 1, {3, 1, 6, 8}, {L"", L", ", L" ", L" ", L""}, 0, 0, 0, 1, L" πμ", L" μμ", u'/', u':', 2, u',', u'.', 1, L"€", 0, 1, u';'},  // ELL_International
    {28, 2, {8, 6, 1, 3}, {L"", L". ", L" ", L"., ", L""}, 0, 1, 1, 0, L" de.", L" du.", u'.', u':', 2, u',', 0x00A0, 1, L"Ft", 0, 1, u';'},  // HUN_International
    {29, 1, {3, 1, 6, 8}, {L"", L", ", L". ", L" ", L""}, 1, 0, 0, 0, L"", L"", u'.', u':', 2, u',', u'.', 1, L"kr.", 0, 1, u';'},  // ISL_International
    {30, 1, {3, 1, 6, 8}, {L"", L" ", L" ", L" ", L""}, 0, 1, 1, 0, L"", L"", u'/', u'.', 2, u',', u'.', 1, L"€", 1, 1, u';'},  // ITA_International
    {31, 2, {8, 4, 1, 3}, {L"", L"年", L"月", L"日", L""}, 0, 1, 1, 0, L" 午前", L" 午後", u'/', u':', 1, u'.', u',', 1, L"¥", 1, 1, u','},  // JPN_International
    {32, 1, {3, 1, 6, 8}, {L"", L" ", L". ", L" ", L""}, 1, 1, 1, 0, L"", L"", u'.', u':', 2, u',', 0x00A0, 1, L"kr", 1, 1, u';'},  // NOR_International
    {33, 2, {3, 1, 6, 8}, {L"", L", ", L" ", L" ", L""}, 1, 1, 1, 0, L"", L"", u'-', u':', 2, u',', 0x00A0, 1, L"zł", 0, 1, u';'},  // POL_International
    {34, 1, {3, 1, 6, 8}, {L"", L", ", L" de ", L" de ", L""}, 0, 1, 1, 0, L"", L"", u'-', u':', 2, u',', u'.', 1, L"€", 0, 1, u';'},  // POR_International
    {35, 1, {3, 1, 6, 8}, {L"", L", ", L" ", L" ", L""}, 1, 1, 1, 0, L"", L"", u'.', u':', 2, u',', u'.', 1, L"lei", 0, 1, u';'},  // RON_International
    {36, 1, {3, 1, 6, 8}, {L"", L", ", L" ", L" ", L" г."}, 0, 1, 1, 0, L"", L"", u'.', u':', 2, u',', 0x00A0, 1, L"р.", 0, 1, u';'},  // RUS_International
    {37, 1, {3, 1, 6, 8}, {L"", L" ", L". ", L" ", L""}, 0, 0, 0, 0, L"", L"", u'.', u':', 2, u',', 0x00A0, 1, L"Sk", 0, 1, u';'},  // SLK_International
    {38, 1, {3, 1, 6, 8}, {L"", L", ", L". ", L" ", L""}, 0, 0, 0, 0, L"", L"", u'.', u':', 2, u',', u'.', 1, L"SIT", 0, 1, u';'},  // SLV_International
    {39, 1, {3, 1, 6, 8}, {L"", L", ", L" de ", L" de ", L""}, 0, 1, 1, 0, L"", L"", u'/', u':', 2, u',', u'.', 1, L"€", 0, 1, u';'},  // SPA_International
    {40, 1, {3, 1, 6, 8}, {L"", L", ", L" de ", L" de ", L""}, 0, 1, 1, 0, L"", L"", u'/', u':', 2, u',', u'.', 1, L"€", 0, 1, u';'},  // SPA_traditional_International
    {41, 2, {3, 1, 6, 8}, {L"", L" den ", L" ", L" ", L""}, 1, 1, 1, 0, L"", L"", u'-', u':', 2, u',', 0x00A0, 1, L"kr", 0, 1, u';'},  // SWE_International
    {42, 2, {3, 1, 6, 8}, {L"", L" den ", L" ", L" ", L""}, 1, 1, 1, 0, L"", L"", u'-', u':', 2, u',', 0x00A0, 1, L"kr", 0, 1, u';'},  // SWE_qxi_International
    {43, 1, {1, 6, 8, 3}, {L"", L" ", L" ", L" ", L""}, 1, 1, 1, 0, L"", L"", u'.', u':', 2, u',', u'.', 1, L"TL", 0, 1, u';'},  // TUR_International
    {44, 1, {3, 1, 6, 8}, {L"", L", ", L" ", L" ", L" р."}, 0, 1, 1, 0, L"", L"", u'.', u':', 2, u',', 0x00A0, 1, L"грн.", 0, 1, u';'},  // UKR_International
    {45, 2, {8, 4, 1, 3}, {L"", L"年", L"月", L"日", L""}, 0, 0, 0, 0, L" 上午", L" 下午", u'/', u':', 2, u'.', u',', 0, L"\x00A5", 1, 1, u','},  // CHI_International
    {46, 2, {8, 4, 1, 3}, {L"", L"年", L"月", L"日", L""}, 1, 0, 0, 1, L" 上午", L" 下午", u'/', u':', 2, u'.', u',', 1, L"NT$", 1, 1, u','},  // CHI_stroke_International
    {47, 1, {3, 1, 6, 8}, {L"", L", ", L" ב", L" ", L""}, 1, 1, 1, 1, L"\x05DC\x05E4\x05D4\"\x05E6", L"\x05D0\x05D7\x05D4\"\x05E6", u'/', u':', 2, u'.', u',', 1, L"₪", 0, 1, u';'},  // HE_International
    {48, 0, {3, 6, 1, 8}, {L"", L", ", L" ", L", ", L""}, 1, 1, 1, 1, L" AM", L" PM", u'/', u':', 1, u'.', u',', 1, L"$", 1, 0, u','},  // HI_International
    {49, 1, {3, 1, 6, 8}, {L"", L"، ", L" ", L" ", L""}, 1, 1, 1, 0, L"", L"", u'/', u':', 7, u',', 0x00A0, 1, L"AED", 0, 1, u';'},  // AR_International
    {50, 0, {3, 6, 1, 8}, {L"", L", ", L" ", L", ", L""}, 1, 1, 1, 1, L" AM", L" PM", u'/', u':', 1, u'.', u',', 1, L"$", 1, 0, u','},  // ET_International
    {51, 0, {3, 6, 1, 8}, {L"", L", ", L" ", L", ", L""}, 1, 1, 1, 1, L" AM", L" PM", u'/', u':', 1, u'.', u',', 1, L"$", 1, 0, u','},  // LT_International
    {52, 0, {3, 6, 1, 8}, {L"", L", ", L" ", L", ", L""}, 1, 1, 1, 1, L" AM", L" PM", u'/', u':', 1, u'.', u',', 1, L"$", 1, 0, u','},  // LV_International
    {53, 1, {3, 1, 6, 8}, {L"", L", ", L" ", L" ", L" г."}, 0, 1, 1, 0, L"", L"", u'.', u':', 2, u',', 0x00A0, 1, L"р.", 0, 1, u';'},  // SR_International
    {54, 0, {3, 6, 1, 8}, {L"", L", ", L" ", L", ", L""}, 1, 1, 1, 1, L" AM", L" PM", u'/', u':', 1, u'.', u',', 1, L"$", 1, 0, u','},  // FA_International
    {55, 1, {3, 1, 6, 8}, {L"", L", ", L" ", L" ", L" г."}, 0, 1, 1, 0, L"", L"", u'.', u':', 2, u',', 0x00A0, 1, L"р.", 0, 1, u';'},  // BG_International
    {56, 0, {3, 6, 1, 8}, {L"", L", ", L" ", L", ", L""}, 1, 1, 1, 1, L" AM", L" PM", u'/', u':', 1, u'.', u',', 1, L"$", 1, 0, u','},  // VI_International
    {57, 0, {3, 6, 1, 8}, {L"", L", ", L" ", L", ", L""}, 1, 1, 1, 1, L" AM", L" PM", u'/', u':', 1, u'.', u',', 1, L"$", 1, 0, u','},  // TH_International
    {58, 1, {3, 1, 6, 8}, {L"", L", ", L" ", L" ", L""}, 0, 0, 0, 1, L" πμ", L" μμ", u'/', u':', 2, u',', u'.', 1, L"€", 0, 1, u';'},  // ELL_International_Mixed
    {59, 2, {3, 1, 6, 8}, {L"", L", ", L" ", L", ", L""}, 1, 1, 1, 1, L"পূর্বাহ্ণ", L"অপরাহ্ণ", u'-', u':', 2, u'.', u',', 1, L"৳", 1, 1, u';'},  // BEN_International
    {60, 2, {1, 6, 8, 3}, {L"", L", ", L" ", L", ", L""}, 1, 1, 1, 1, L"పూర్వాహ్నం", L"అపరాహ్నం", u'-', u':', 2, u'.', u',', 1, L"₨", 1, 1, u';'},  // TEL_International
    {61, 2, {3, 1, 6, 8}, {L"", L", ", L" ", L", ", L""}, 1, 1, 1, 1, L"म.पू.", L"म.नं.", u'-', u':', 2, u'.', u',', 1, L"रु", 1, 1, u';'},  // MAR_International
    {62, 2, {3, 1, 6, 8}, {L"", L", ", L" ", L", ", L""}, 1, 1, 1, 1, L"காலை", L"மாலை", u'-', u':', 2, u'.', u',', 1, L"௹", 1, 1, u';'},  // TAM_International
    {63, 2, {3, 1, 6, 8}, {L"", L", ", L" ", L", ", L""}, 1, 1, 1, 1, L"પૂર્વ મધ્યાહ્ન", L"ઉત્તર મધ્યાહ્ન", u'-', u':', 2, u'.', u',', 1, L"૱", 1, 1, u';'},  // GUJ_International
    {64, 2, {3, 6, 1, 8}, {L"", L", ", L" ", L", ", L""}, 1, 1, 1, 1, L"ಪೂರ್ವಾಹ್ನ", L"ಅಪರಾಹ್ನ", u'-', u':', 2, u'.', u',', 1, L"₨", 1, 1, u';'},  // KAN_International
    {65, 2, {8, 6, 1, 3}, {L"", L", ", L" ", L", ", L""}, 1, 1, 1, 1, L"म.पू.", L"म.नं.", u'-', u':', 2, u'.', u',', 1, L"ര", 1, 1, u';'},  // MAL_International
    {67, 2, {3, 1, 6, 8}, {L"", L", ", L" ", L", ", L""}, 1, 1, 1, 1, L"પૂર્વ મધ્યાહ્ન", L"ઉત્તર મધ્યાહ્ન", u'-', u':', 2, u'.', u',', 1, L"૱", 1, 1, u';'},  // PAN_International
};

TEST(LanguageClasses, AnswerTheirConventions) {
    for (const ConventionRow& row : kConventions) {
        // Adds the type number to every failure message in this pass; without it a failed check
        // would not tell which of the 54 rows was being read.
        SCOPED_TRACE(row.type);
        const International& intl = Fixed(row.type);
        // The code is the type number itself, not a telephone or region code: the German object
        // answers 25.
        EXPECT_EQ(intl.GetCountryCode(), row.type);
        EXPECT_EQ(intl.GetDateOrder(), row.order);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(intl.GetDateElement(i), row.elements[i]) << i;
        for (int i = 0; i < 5; ++i) EXPECT_EQ(intl.GetDateElementSeparator(i), unistring(row.separators[i])) << i;
        EXPECT_EQ(intl.HourLeadingZero(), bool(row.hourZero));
        EXPECT_EQ(intl.DayLeadingZero(), bool(row.dayZero));
        EXPECT_EQ(intl.MonthLeadingZero(), bool(row.monthZero));
        EXPECT_EQ(intl.AMPMFormat(), bool(row.ampm));
        EXPECT_EQ(intl.GetAMString(), unistring(row.am));
        EXPECT_EQ(intl.GetPMString(), unistring(row.pm));
        EXPECT_EQ(intl.GetDateSeparator(), row.date);
        EXPECT_EQ(intl.GetTimeSeparator(), row.time);
        EXPECT_EQ(intl.GetFirstDayOfWeek(), row.week);
        EXPECT_EQ(intl.GetDecimalPoint(), row.decimal);
        EXPECT_EQ(intl.GetThousandsSeparator(), row.thousands);
        EXPECT_EQ(intl.NumLeadingZero(), bool(row.leadZero));
        EXPECT_EQ(intl.GetCurrencySymbol(), unistring(row.currency));
        EXPECT_EQ(intl.IsCurrencyLeading(), bool(row.currencyLeads));
        EXPECT_EQ(intl.Metric(), bool(row.metric));
        EXPECT_EQ(intl.GetGeneralSeparator(), row.list);
        // The same in every class but the language-neutral one.
        EXPECT_TRUE(intl.ShowCentury());
        EXPECT_TRUE(intl.Get24HrString().empty());
        EXPECT_EQ(intl.GetLeadingSmartQuote(), 0x201C);
        EXPECT_EQ(intl.GetTrailingSmartQuote(), 0x201D);
        // The right-hand side is true only for the row of type 2, so one line expects true there
        // and false in the other 53 rows.
        EXPECT_EQ(intl.MustUseDateSeparator(), row.type == Locale::kUnicodeRaw);
        EXPECT_EQ(intl.MustUseSeconds(), row.type == Locale::kUnicodeRaw);
    }
}

TEST(LanguageClasses, EachTypeHasOneSharedInstance) {
    for (const ConventionRow& row : kConventions)
        EXPECT_EQ(Locale::FixedInternationals(Locale::Type(row.type)),
                  Locale::FixedInternationals(Locale::Type(row.type)));
    // Classes that answer alike are still separate instances: their numbers differ.
    EXPECT_NE(&Fixed(Locale::kGerman), &Fixed(Locale::kGermanDictionary));
    // Numbers 1 and 66 have no row in the table and no object of their own: both lead to the
    // standard object.
    EXPECT_EQ(&Fixed(1), &Fixed(Locale::kUnicodeStandard));
    EXPECT_EQ(&Fixed(66), &Fixed(Locale::kUnicodeStandard));
}

// Every answer a stored record keeps, as one text, to compare two classes whole.
std::string Everything(const International& intl) {
    unistring s;
    // The bar after each part keeps the borders visible. Without it "ab" followed by "c" would
    // read the same as "a" followed by "bc", and two different objects could compare equal.
    auto add = [&s](const unistring& part) { s += part; s += u'|'; };
    // Adding to the character '0' gives one readable digit, which works because the orders run
    // from 0 to 2 and the elements from 1 to 8.
    add(unistring(static_cast<unsigned short>(u'0' + intl.GetDateOrder())));
    for (int i = 0; i < 4; ++i) add(unistring(static_cast<unsigned short>(u'0' + intl.GetDateElement(i))));
    for (bool flag : {intl.HourLeadingZero(), intl.DayLeadingZero(), intl.MonthLeadingZero(), intl.ShowCentury(),
                      intl.AMPMFormat(), intl.NumLeadingZero(), intl.Metric(), intl.IsCurrencyLeading()})
        add(unistring(flag ? u'1' : u'0'));
    for (unsigned short ch : {intl.GetGeneralSeparator(), intl.GetThousandsSeparator(), intl.GetDecimalPoint(),
                              intl.GetDateSeparator(), intl.GetTimeSeparator()})
        add(unistring(ch));
    // The country code is left out because the caller expects it to differ. The first day of the
    // week is not part of the text either; the conventions table covers it.
    add(intl.GetAMString());
    add(intl.GetPMString());
    add(intl.GetCurrencySymbol());
    // The comma joins both calls into one loop body, so each full name is followed directly by its
    // abbreviation. The name lists count from 1, while the separators below count from 0.
    for (int i = 1; i <= 7; ++i) add(intl.GetDayName(i)), add(intl.GetAbbreviatedDayName(i));
    for (int i = 1; i <= 12; ++i) add(intl.GetMonthName(i)), add(intl.GetAbbreviatedMonthName(i));
    for (int i = 1; i <= 4; ++i) add(intl.GetQuarterName(i)), add(intl.GetAbbreviatedQuarterName(i));
    for (int i = 0; i < 5; ++i) add(intl.GetDateElementSeparator(i));
    return Utf8(s);
}

TEST(LanguageClasses, SortOrderVariantsAnswerTheirBasesConventions) {
    // Which type comes first in a pair makes no difference, since both checks in the loop are
    // symmetric.
    const int pairs[][2] = {{Locale::kGerman, Locale::kGermanDictionary},
                            {Locale::kSwedish, Locale::kSwedishCustom},
                            {Locale::kSpanishTraditional, Locale::kSpanish},
                            {Locale::kBulgarian, Locale::kRussian},
                            {Locale::kSerbian, Locale::kRussian},
                            {Locale::kFinnishCustom, Locale::kFinnish},
                            {Locale::kGreekMixed, Locale::kGreek},
                            {Locale::kEnglish, Locale::kUnicodeStandard},
                            {Locale::kHindi, Locale::kEnglish},
                            {Locale::kThai, Locale::kEnglish}};
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair[0]);
        EXPECT_EQ(Everything(Fixed(pair[0])), Everything(Fixed(pair[1])));
        // Proves that two distinct objects were compared. If both numbers fell back to the
        // standard object, the text comparison above would pass without showing anything.
        EXPECT_NE(Fixed(pair[0]).GetCountryCode(), Fixed(pair[1]).GetCountryCode());
    }
}

TEST(LanguageClasses, ChineseStrokeKeepsChineseNamesButNotItsClock) {
    const International& chinese = Fixed(Locale::kChinese);
    const International& stroke = Fixed(Locale::kChineseStroke);
    EXPECT_EQ(stroke.GetMonthName(11), chinese.GetMonthName(11));
    EXPECT_EQ(stroke.GetDateOrder(), chinese.GetDateOrder());
    // The negated chain of "or" requires all three flags to be off, and the "and" in the next
    // check requires all three to be on. A single flag shared between the two classes therefore
    // fails one of the checks.
    EXPECT_FALSE(chinese.HourLeadingZero() || chinese.AMPMFormat() || chinese.NumLeadingZero());
    EXPECT_TRUE(stroke.HourLeadingZero() && stroke.AMPMFormat() && stroke.NumLeadingZero());
    EXPECT_EQ(stroke.GetCurrencySymbol(), unistring(L"NT$"));
}

// Samples the lists near their ends: the first full day and month, the last abbreviated day, month
// and quarter, and the third quarter. A list that is shifted by one or reversed cannot match all
// of these.
struct NameRow {
    int type;
    const wchar_t* day1;
    const wchar_t* abbreviatedDay7;
    const wchar_t* month1;
    const wchar_t* abbreviatedMonth12;
    const wchar_t* quarter3;
    const wchar_t* abbreviatedQuarter4;
};

TEST(LanguageClasses, NameListsRunFromSundayAndJanuary) {
    // Japanese, Hebrew, Arabic and Panjabi expect the English quarter texts. Malayalam has no row
    // because its day list starts on Monday; a later test covers it.
    const NameRow rows[] = {
        {Locale::kEnglish, L"Sunday", L"Sat", L"January", L"Dec", L"3rd Quarter", L"Q4"},
        {Locale::kGerman, L"Sonntag", L"Sa", L"Januar", L"Dez", L"3. Quartal", L"Q4"},
        {Locale::kFrench, L"dimanche", L"sam.", L"janvier", L"déc.", L"3ème trimestre", L"T4"},
        {Locale::kCatalan, L"diumenge", L"ds.", L"gener", L"des", L"3r trimestre", L"4r trim."},
        {Locale::kCroatian, L"nedjelja", L"sub", L"siječanj", L"pro", L"Treće tromjesečje", L"4. tr."},
        {Locale::kCzech, L"neděle", L"so", L"leden", L"XII", L"3. čtvrtletí", L"Q4"},
        {Locale::kFinnishCustom, L"sunnuntai", L"la", L"tammikuu", L"joulu", L"3. neljännes", L"Q4"},
        {Locale::kSwedish, L"söndag", L"lö", L"januari", L"dec", L"3:e kvartalet", L"K4"},
        {Locale::kBulgarian, L"воскресенье", L"Сб", L"Январь", L"дек", L"3 квартал", L"4 кв."},
        {Locale::kUkrainian, L"неділя", L"Сб", L"Січень", L"Грг", L"3 квартал", L"4 кв."},
        {Locale::kJapanese, L"日曜日", L"土", L"1月", L"12月", L"3rd Quarter", L"Q4"},
        {Locale::kChineseStroke, L"星期日", L"星期六", L"一月", L"十二月", L"第三季", L"4季"},
        {Locale::kHebrew, L"יום ראשון", L"ש", L"ינואר", L"דצמ", L"3rd Quarter", L"Q4"},
        {Locale::kArabic, L"الأحد", L"س", L"يناير", L"ديسمبر", L"3rd Quarter", L"Q4"},
        {Locale::kPanjabi, L"રવિવાર", L"શનિ", L"જાન્યુઆરી", L"ડિસે", L"3rd Quarter", L"Q4"},
        {Locale::kGreekMixed, L"Κυριακή", L"Σαβ", L"Ιανουάριος", L"Δεκ", L"Γ' τρίμηνο", L"Δ' τρίμ."},
    };
    for (const NameRow& row : rows) {
        SCOPED_TRACE(row.type);
        const International& intl = Fixed(row.type);
        // Compared as UTF-8 so that a mismatch prints the two words themselves.
        EXPECT_EQ(Utf8(intl.GetDayName(1)), Utf8(unistring(row.day1)));
        EXPECT_EQ(Utf8(intl.GetAbbreviatedDayName(7)), Utf8(unistring(row.abbreviatedDay7)));
        EXPECT_EQ(Utf8(intl.GetMonthName(1)), Utf8(unistring(row.month1)));
        EXPECT_EQ(Utf8(intl.GetAbbreviatedMonthName(12)), Utf8(unistring(row.abbreviatedMonth12)));
        EXPECT_EQ(Utf8(intl.GetQuarterName(3)), Utf8(unistring(row.quarter3)));
        EXPECT_EQ(Utf8(intl.GetAbbreviatedQuarterName(4)), Utf8(unistring(row.abbreviatedQuarter4)));
    }
}

TEST(LanguageClasses, IndexesWrapBothWays) {
    for (const ConventionRow& row : kConventions) {
        SCOPED_TRACE(row.type);
        const International& intl = Fixed(row.type);
        // The name lists count from 1, so 13 wraps to 1 in a list of twelve. Separators and
        // elements count from 0, so 5 wraps to 0 among five separators and 4 to 0 among four
        // elements.
        EXPECT_EQ(intl.GetMonthName(13), intl.GetMonthName(1));
        EXPECT_EQ(intl.GetDayName(8), intl.GetDayName(1));
        EXPECT_EQ(intl.GetQuarterName(5), intl.GetQuarterName(1));
        EXPECT_EQ(intl.GetDateElementSeparator(5), intl.GetDateElementSeparator(0));
        EXPECT_EQ(intl.GetDateElement(4), intl.GetDateElement(0));
        // Zero and negative numbers count back from the first entry instead of reading
        // outside the lists.
        EXPECT_EQ(intl.GetDayName(0), intl.GetDayName(7));
        EXPECT_EQ(intl.GetAbbreviatedMonthName(0), intl.GetAbbreviatedMonthName(12));
        EXPECT_EQ(intl.GetMonthName(-12), intl.GetMonthName(12));
        // Worked through: quarter -1 is position -2 counted from 0; adding 4 gives position 2,
        // which is the third quarter.
        EXPECT_EQ(intl.GetAbbreviatedQuarterName(-1), intl.GetAbbreviatedQuarterName(3));
        EXPECT_EQ(intl.GetDateElementSeparator(-1), intl.GetDateElementSeparator(4));
    }
}

TEST(LanguageClasses, HebrewMarkersCarryAnAsciiQuotationMark) {
    const International& hebrew = Fixed(Locale::kHebrew);
    const unistring am = hebrew.GetAMString();
    const unistring pm = hebrew.GetPMString();
    // The size is asserted first because the checks below index up to position 4; a shorter string
    // ends the test here instead of being read past its end.
    ASSERT_EQ(am.size(), 5u);
    ASSERT_EQ(pm.size(), 5u);
    EXPECT_EQ(am[0], 0x05DC);
    // The mark must be the plain ASCII character, not the Hebrew gershayim U+05F4, which looks
    // much the same.
    EXPECT_EQ(am[3], u'"');
    EXPECT_EQ(pm[0], 0x05D0);
    EXPECT_EQ(pm[3], u'"');
    EXPECT_EQ(pm[4], 0x05E6);
}

TEST(LanguageClasses, AbbreviationsThatAreTheFullNames) {
    const International& japanese = Fixed(Locale::kJapanese);
    const International& chinese = Fixed(Locale::kChinese);
    for (int m = 1; m <= 12; ++m) {
        EXPECT_EQ(japanese.GetAbbreviatedMonthName(m), japanese.GetMonthName(m));
        EXPECT_EQ(chinese.GetAbbreviatedMonthName(m), chinese.GetMonthName(m));
    }
    // Only Chinese is checked for days. Japanese shortens them to one character, such as 土 for
    // Saturday, so it shares full names with its abbreviations for months alone.
    for (int d = 1; d <= 7; ++d) EXPECT_EQ(chinese.GetAbbreviatedDayName(d), chinese.GetDayName(d));
}

TEST(LanguageClasses, MalayalamListsItsWeekFromMonday) {
    const International& malayalam = Fixed(Locale::kMalayalam);
    // Monday's name, with the joiner that makes its final letter a chillu.
    EXPECT_EQ(Utf8(malayalam.GetDayName(1)), "തിങ്കള്\u200D");
    EXPECT_EQ(malayalam.GetDayName(8), malayalam.GetDayName(1));
    EXPECT_EQ(Utf8(malayalam.GetAbbreviatedDayName(7)), "ഞി");
    // The position in the name list and the first weekday are separate answers: Monday's name is
    // entry 1, while this number stays 2. Code that uses one to index the other must allow for
    // that.
    EXPECT_EQ(malayalam.GetFirstDayOfWeek(), 2);
}

// The names that match the language's own data in ICU (stand-alone wide forms).
TEST(LanguageClasses, NamesAgreeWithIcuWhereTheyFollowIt) {
    // The two flags say which lists are compared. A false one leaves that list unchecked against
    // ICU for the language: Norwegian, for example, is compared with "nn" for months only.
    struct Oracle {
        int type;
        const char* icu;
        bool days;
        bool months;
    };
    const Oracle oracles[] = {
        {Locale::kCatalan, "ca", true, true},   {Locale::kCroatian, "hr", true, true},
        {Locale::kCzech, "cs", true, true},     {Locale::kDanish, "da", true, true},
        {Locale::kDutch, "nl", true, true},     {Locale::kFinnish, "fi", true, true},
        {Locale::kFrench, "fr", true, true},    {Locale::kGerman, "de", true, true},
        {Locale::kGreek, "el", true, true},     {Locale::kHungarian, "hu", true, true},
        {Locale::kIcelandic, "is", true, true}, {Locale::kItalian, "it", true, true},
        {Locale::kJapanese, "ja", true, true},  {Locale::kNorwegian, "nn", false, true},
        {Locale::kPolish, "pl", true, true},    {Locale::kPortuguese, "pt", true, false},
        {Locale::kRomanian, "ro", false, true}, {Locale::kRussian, "ru", true, false},
        {Locale::kSlovak, "sk", true, true},    {Locale::kSlovenian, "sl", true, true},
        {Locale::kSpanish, "es", true, true},   {Locale::kSwedish, "sv", true, true},
        {Locale::kTurkish, "tr", true, true},   {Locale::kChinese, "zh", true, true},
        {Locale::kHebrew, "he", false, true},   {Locale::kArabic, "ar", true, false},
        {Locale::kTamil, "ta", true, true},     {Locale::kGujarati, "gu", true, false},
    };
    for (const Oracle& oracle : oracles) {
        SCOPED_TRACE(oracle.icu);
        // ICU calls do nothing when handed a status that already holds an error, so each language
        // starts with a fresh one.
        UErrorCode status = U_ZERO_ERROR;
        icu::DateFormatSymbols symbols(icu::Locale(oracle.icu), status);
        ASSERT_TRUE(U_SUCCESS(status));
        const International& intl = Fixed(oracle.type);
        int32_t count = 0;
        if (oracle.days) {
            // The array belongs to symbols, so it is not freed here and must not be used once
            // symbols is gone. Stand-alone forms are the ones used outside a date: Czech January
            // is "leden" by itself but "ledna" within a date.
            const icu::UnicodeString* days = symbols.getWeekdays(count, icu::DateFormatSymbols::STANDALONE,
                                                                 icu::DateFormatSymbols::WIDE);
            ASSERT_EQ(count, 8);  // ICU's list starts at index 1 (Sunday)
            for (int d = 1; d <= 7; ++d) {
                // Declared inside the loop because toUTF8String appends to its target; a string
                // kept from the previous pass would still hold the earlier names.
                std::string expected;
                days[d].toUTF8String(expected);
                EXPECT_EQ(Utf8(intl.GetDayName(d)), expected) << d;
            }
        }
        if (oracle.months) {
            const icu::UnicodeString* months = symbols.getMonths(count, icu::DateFormatSymbols::STANDALONE,
                                                                 icu::DateFormatSymbols::WIDE);
            // At least twelve rather than exactly twelve, since ICU's month list can be longer for
            // some calendars, and only the first twelve are read.
            ASSERT_GE(count, 12);
            for (int m = 1; m <= 12; ++m) {
                std::string expected;
                // ICU counts months from 0 while GetMonthName counts from 1, so months[0] is
                // compared with month 1. The weekday list above needs no such shift, as its entry
                // 0 is unused.
                months[m - 1].toUTF8String(expected);
                EXPECT_EQ(Utf8(intl.GetMonthName(m)), expected) << m;
            }
        }
    }
}

TEST(LanguageClasses, FirstDayOfWeekAgreesWithIcuForTheirRegions) {
    // Full locales with a region are needed because the first weekday depends on the country
    // rather than the language.
    const struct {
        int type;
        const char* icu;
    } regions[] = {{Locale::kEnglish, "en_US"}, {Locale::kJapanese, "ja_JP"}, {Locale::kGerman, "de_DE"},
                   {Locale::kFrench, "fr_FR"},  {Locale::kChinese, "zh_CN"},  {Locale::kItalian, "it_IT"}};
    for (const auto& region : regions) {
        UErrorCode status = U_ZERO_ERROR;
        // createInstance hands ownership to the caller, and the unique_ptr releases the calendar
        // even when an assertion below leaves the test early.
        std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(icu::Locale(region.icu), status));
        ASSERT_TRUE(U_SUCCESS(status));
        // ICU numbers weekdays from Sunday as 1, the same numbering GetFirstDayOfWeek uses, so the
        // values compare directly: 1 for en_US and 2 for de_DE.
        EXPECT_EQ(Fixed(region.type).GetFirstDayOfWeek(), int(calendar->getFirstDayOfWeek(status))) << region.icu;
    }
}

TEST(LanguageClasses, ChineseCurrencyIsIcusYuanSign) {
    UErrorCode status = U_ZERO_ERROR;
    // ucurr_getName takes the currency code as a null-terminated string, hence the explicit 0
    // after the three letters.
    const UChar code[] = {u'C', u'N', u'Y', 0};
    UBool isChoice = false;
    int32_t length = 0;
    // The returned text belongs to ICU and must not be freed. If ICU has no symbol for the
    // currency it returns the code itself with a warning, which still counts as success; the
    // comparison below would then fail on "CNY".
    const UChar* symbol = ucurr_getName(code, "zh", UCURR_SYMBOL_NAME, &isChoice, &length, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    // ICU's units and those of unistring are both 16 bits wide but of different types, hence the
    // cast. The length comes from ICU, so exactly the symbol is copied.
    EXPECT_EQ(Fixed(Locale::kChinese).GetCurrencySymbol(),
              unistring(reinterpret_cast<const unsigned short*>(symbol), length));
}

}  // namespace
}  // namespace Quarn
