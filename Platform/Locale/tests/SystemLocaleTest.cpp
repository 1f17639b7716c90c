/*
 * Checks SystemLocale's answers against fixed values for a few locales. The environment test sets
 * LC_ALL and LANG through a scoped guard that undoes the change when its block ends; the other
 * tests name their locale, so the environment does not choose it.
 */
#include "Platform/Locale/SystemLocale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace Quarn::Platform {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    // The old value is copied into mOld before setenv, which may overwrite or move the text getenv
    // points to. A null value removes the variable instead of setting it.
    ScopedEnv(const char* name, const char* value) : mName(name) {
        if (const char* old = std::getenv(name)) mOld = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    // An engaged but empty mOld differs from none: a variable that was "" is set to "" again,
    // while one that was absent is removed.
    ~ScopedEnv() {
        if (mOld) setenv(mName, mOld->c_str(), 1);
        else unsetenv(mName);
    }

private:
    const char* mName;
    std::optional<std::string> mOld;
};

TEST(SystemLocale, CurrentLocaleComesFromTheEnvironment) {
    {
        ScopedEnv all("LC_ALL", "de_DE.UTF-8@euro");
        ScopedEnv lang("LANG", "fr_FR.UTF-8");
        EXPECT_EQ(SystemLocale::CurrentLocaleID(), "de_DE");
    }
    {
        // An empty LC_ALL counts as not set, so LANG decides.
        ScopedEnv all("LC_ALL", "");
        ScopedEnv lang("LANG", "fr_FR.UTF-8");
        EXPECT_EQ(SystemLocale::CurrentLocaleID(), "fr_FR");
    }
    // The cast gives the list one element type, which could not be deduced from a bare nullptr
    // beside the literals. "C.UTF-8" names the C locale once its encoding is cut.
    for (const char* unset : {static_cast<const char*>(nullptr), "C", "POSIX", "C.UTF-8"}) {
        ScopedEnv all("LC_ALL", nullptr);
        ScopedEnv lang("LANG", unset);
        EXPECT_EQ(SystemLocale::CurrentLocaleID(), "en_US") << (unset ? unset : "(unset)");
    }
}

TEST(SystemLocale, AnswersIdentifiersAndMeasurement) {
    std::string country, language, system;
    SystemLocale catalan("ca_ES");
    ASSERT_TRUE(catalan.GetCountryCode(country));
    ASSERT_TRUE(catalan.GetLanguageCode(language));
    EXPECT_EQ(country, "ES");
    EXPECT_EQ(language, "ca");
    EXPECT_FALSE(SystemLocale("fr").GetCountryCode(country));

    ASSERT_TRUE(SystemLocale("en_US").GetMeasurementSystem(system));
    EXPECT_EQ(system, "U.S.");
    EXPECT_FALSE(SystemLocale("en_US").UsesMetricSystem());
    EXPECT_TRUE(SystemLocale("de_DE").UsesMetricSystem());
}

TEST(SystemLocale, AnswersPatternsAndSymbols) {
    SystemLocale us("en_US");
    std::u16string text;
    ASSERT_TRUE(us.GetDatePattern(SystemLocale::kDateShort, SystemLocale::kDateNone, text));
    EXPECT_EQ(text, u"M/d/yy");
    ASSERT_TRUE(us.GetDatePattern(SystemLocale::kDateNone, SystemLocale::kDateNone, text));
    EXPECT_EQ(text, u"");
    ASSERT_TRUE(us.GetNumberPattern(SystemLocale::kNumberCurrency, text));
    // The pattern holds the generic currency sign U+00A4 as a placeholder, not the dollar sign.
    EXPECT_EQ(text.substr(0, 1), u"\u00A4");
    ASSERT_TRUE(us.GetDateSymbol(SystemLocale::kWeekdayNames, 0, text));
    EXPECT_EQ(text, u"Sunday");
    ASSERT_TRUE(us.GetDateSymbol(SystemLocale::kShortMonthNames, 11, text));
    EXPECT_EQ(text, u"Dec");
    // Seven weekdays take indexes 0 to 6, so 7 is the first outside.
    EXPECT_FALSE(us.GetDateSymbol(SystemLocale::kWeekdayNames, 7, text));
    EXPECT_FALSE(us.GetDateSymbol(SystemLocale::kMonthNames, -1, text));
    ASSERT_TRUE(us.GetDateSymbol(SystemLocale::kPMSymbol, 0, text));
    EXPECT_EQ(text, u"PM");

    SystemLocale de("de_DE");
    ASSERT_TRUE(de.GetNumberSymbol(SystemLocale::kDecimalSeparator, text));
    EXPECT_EQ(text, u",");
    ASSERT_TRUE(de.GetNumberSymbol(SystemLocale::kGroupingSeparator, text));
    EXPECT_EQ(text, u".");
    ASSERT_TRUE(de.GetNumberSymbol(SystemLocale::kCurrencySymbol, text));
    EXPECT_EQ(text, u"\u20AC");
}

}  // namespace
}  // namespace Quarn::Platform
