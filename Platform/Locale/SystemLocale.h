#pragma once
// The platform's regional settings: the identifiers, date and time patterns and symbols,
// number patterns and symbols of a locale, answered afresh on every call by the ICU
// formatters. The device's current locale comes from the process environment.

#include <string>

namespace Quarn::Platform {

class SystemLocale {
public:
    // Formatter styles, as the engine names them.
    enum DateStyle { kDateNone = 0, kDateShort = 1, kDateMedium = 2, kDateLong = 3, kDateFull = 4 };
    enum NumberStyle { kNumberNone = 0, kNumberDecimal = 1, kNumberCurrency = 2 };
    enum NumberSymbol { kDecimalSeparator, kGroupingSeparator, kCurrencySymbol };
    // Date symbols: the AM and PM markers (index ignored), and the name arrays, weekdays
    // beginning with Sunday (index 0) and months with January (index 0).
    enum DateSymbol { kAMSymbol, kPMSymbol, kMonthNames, kShortMonthNames, kWeekdayNames, kShortWeekdayNames };

    // The identifier of the device's current locale: LC_ALL, else LANG, without its
    // encoding and modifier ("de_DE.UTF-8@euro" is "de_DE"); "en_US" when neither is set or
    // either names the C or POSIX locale.
    static std::string CurrentLocaleID();

    // The current locale.
    SystemLocale();
    // A named locale (ICU identifier such as "fr_FR").
    explicit SystemLocale(std::string id);

    const std::string& GetID() const { return mID; }

    // The region and language codes ("US", "en"); false when the locale has none.
    bool GetCountryCode(std::string& out) const;
    bool GetLanguageCode(std::string& out) const;

    // The pattern of a date formatter of the two styles (both kDateNone: an empty pattern).
    // False when no formatter can be made.
    bool GetDatePattern(int dateStyle, int timeStyle, std::u16string& out) const;
    // The pattern of a number formatter of the style. False when no formatter can be made.
    bool GetNumberPattern(int numberStyle, std::u16string& out) const;
    // A symbol of the locale's plain number formatter; false when missing.
    bool GetNumberSymbol(NumberSymbol symbol, std::u16string& out) const;
    // A date symbol; false when missing or the index is outside the array.
    bool GetDateSymbol(DateSymbol symbol, int index, std::u16string& out) const;
    // The measurement system: "Metric", "U.S." or "U.K."; false when unknown.
    bool GetMeasurementSystem(std::string& out) const;
    bool UsesMetricSystem() const;

private:
    std::string mID;
};

}  // namespace Quarn::Platform
