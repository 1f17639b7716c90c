#include "Support/Locale/Locale_System.h"

#include <gtest/gtest.h>
#include <unicode/udat.h>
#include <unicode/unum.h>

#include <string>

namespace Quarn {
namespace {

unistring U(const char16_t* text) { return unistring(reinterpret_cast<const unsigned short*>(text)); }

// ICU asked directly, as the outside reference.
unistring NumberSymbol(const char* locale, UNumberFormatSymbol symbol) {
    UErrorCode status = U_ZERO_ERROR;
    UNumberFormat* format = unum_open(UNUM_DECIMAL, nullptr, 0, locale, nullptr, &status);
    UChar buffer[32];
    int32_t length = unum_getSymbol(format, symbol, buffer, 32, &status);
    unum_close(format);
    EXPECT_TRUE(U_SUCCESS(status));
    return unistring(reinterpret_cast<const unsigned short*>(buffer), static_cast<size_t>(length));
}

unistring DateSymbol(const char* locale, UDateFormatSymbolType type, int index) {
    UErrorCode status = U_ZERO_ERROR;
    UDateFormat* format = udat_open(UDAT_SHORT, UDAT_SHORT, locale, nullptr, 0, nullptr, 0, &status);
    UChar buffer[64];
    int32_t length = udat_getSymbols(format, type, index, buffer, 64, &status);
    udat_close(format);
    EXPECT_TRUE(U_SUCCESS(status));
    return unistring(reinterpret_cast<const unsigned short*>(buffer), static_cast<size_t>(length));
}

TEST(Locale_System, MapsTheCountryToALanguageNumber) {
    const struct {
        const char* id;
        Locale::Type type;
    } cases[] = {
        {"en_US", Locale::kEnglish},  {"ja_JP", Locale::kJapanese}, {"de_DE", Locale::kGerman},
        {"ca_ES", Locale::kCatalan},  {"es_ES", Locale::kSpanish},  {"zh_TW", Locale::kChineseStroke},
        {"fr", Locale::kEnglish},     {"en_GB", Locale::kEnglish},  {"hr_HR", Locale::kCroatian},
    };
    for (const auto& c : cases) EXPECT_EQ(System_International(c.id).GetCountryCode(), c.type) << c.id;
}

struct DateCase {
    const char* id;
    int order;
    bool dayZero, monthZero, century, ampm;
    unsigned short dateSeparator, timeSeparator;
};

TEST(Locale_System, AnswersDateAndTimeRulesFromThePatterns) {
    // Short date and time patterns of ICU 72: en_US "M/d/yy" "h:mm a", de_DE "dd.MM.yy"
    // "HH:mm", ja_JP "y/MM/dd" "H:mm", en_GB "dd/MM/y" "HH:mm", zh_CN "y/M/d" "HH:mm".
    const DateCase cases[] = {
        {"en_US", International::kMonthDayYear, false, false, false, true, u'/', u':'},
        {"de_DE", International::kDayMonthYear, true, true, false, false, u'.', u':'},
        {"ja_JP", International::kYearMonthDay, true, true, false, false, u'/', u':'},
        {"en_GB", International::kDayMonthYear, true, true, false, false, u'/', u':'},
        {"zh_CN", International::kYearMonthDay, false, false, false, false, u'/', u':'},
    };
    for (const DateCase& c : cases) {
        System_International intl(c.id);
        EXPECT_EQ(intl.GetDateOrder(), c.order) << c.id;
        EXPECT_EQ(intl.DayLeadingZero(), c.dayZero) << c.id;
        EXPECT_EQ(intl.MonthLeadingZero(), c.monthZero) << c.id;
        EXPECT_EQ(intl.ShowCentury(), c.century) << c.id;
        EXPECT_EQ(intl.AMPMFormat(), c.ampm) << c.id;
        EXPECT_EQ(intl.GetDateSeparator(), c.dateSeparator) << c.id;
        EXPECT_EQ(intl.GetTimeSeparator(), c.timeSeparator) << c.id;
    }
    // en_US full date "EEEE, MMMM d, y".
    System_International us("en_US");
    EXPECT_EQ(us.GetDateElement(0), International::kWeekdayName);
    EXPECT_EQ(us.GetDateElement(1), International::kMonthName);
    EXPECT_EQ(us.GetDateElement(2), International::kDayNumber);
    EXPECT_EQ(us.GetDateElement(3), International::kYear);
    EXPECT_EQ(us.GetDateElementSeparator(1), U(u", "));
    EXPECT_EQ(us.GetDateElementSeparator(3), U(u", "));
    EXPECT_TRUE(us.HourLeadingZero() == false);  // medium time "h:mm:ss a"
}

TEST(Locale_System, AnswersNumbersAndNamesAsTheLocale) {
    for (const char* id : {"en_US", "de_DE", "fr_FR", "ja_JP", "ru_RU"}) {
        System_International intl(id);
        EXPECT_EQ(intl.GetDecimalPoint(), NumberSymbol(id, UNUM_DECIMAL_SEPARATOR_SYMBOL)[0]) << id;
        EXPECT_EQ(intl.GetThousandsSeparator(), NumberSymbol(id, UNUM_GROUPING_SEPARATOR_SYMBOL)[0]) << id;
        EXPECT_EQ(intl.GetGeneralSeparator(), intl.GetDecimalPoint() == u',' ? u';' : u',') << id;
        for (int day = 1; day <= 7; ++day) {
            EXPECT_EQ(intl.GetDayName(day), DateSymbol(id, UDAT_WEEKDAYS, day)) << id;
            EXPECT_EQ(intl.GetAbbreviatedDayName(day), DateSymbol(id, UDAT_SHORT_WEEKDAYS, day)) << id;
        }
        for (int month = 1; month <= 12; ++month) {
            EXPECT_EQ(intl.GetMonthName(month), DateSymbol(id, UDAT_MONTHS, month - 1)) << id;
            EXPECT_EQ(intl.GetAbbreviatedMonthName(month), DateSymbol(id, UDAT_SHORT_MONTHS, month - 1)) << id;
        }
        EXPECT_EQ(intl.GetDayName(8), intl.GetDayName(1)) << id;
        EXPECT_EQ(intl.GetDayName(0), intl.GetDayName(7)) << id;
        EXPECT_EQ(intl.GetMonthName(13), intl.GetMonthName(1)) << id;
        EXPECT_EQ(intl.GetMonthName(-11), intl.GetMonthName(1)) << id;
    }
    System_International us("en_US");
    EXPECT_EQ(us.GetAMString(), U(u" AM"));
    EXPECT_EQ(us.GetPMString(), U(u" PM"));
    EXPECT_TRUE(us.Get24HrString().empty());
    EXPECT_EQ(us.GetCurrencySymbol(), U(u"$"));
    EXPECT_TRUE(us.IsCurrencyLeading());
    EXPECT_TRUE(us.NumLeadingZero());
    EXPECT_FALSE(us.Metric());
    EXPECT_EQ(us.GetQuarterName(1), Locale::FixedInternationals(Locale::kEnglish)->GetQuarterName(1));

    System_International de("de_DE");
    EXPECT_EQ(de.GetCurrencySymbol(), U(u"\u20AC"));
    EXPECT_FALSE(de.IsCurrencyLeading());
    EXPECT_TRUE(de.Metric());
    EXPECT_EQ(de.GetAbbreviatedQuarterName(2), Locale::FixedInternationals(Locale::kGerman)->GetAbbreviatedQuarterName(2));
}

}  // namespace
}  // namespace Quarn
