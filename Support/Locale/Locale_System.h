#pragma once
// The International of the device's own settings (language number 1): every answer is
// asked afresh from the platform's regional settings; the system Locale freezes them once
// per process into a stored locale record.

#include <string>

#include "Support/Locale/International.h"

namespace Quarn {

class System_International : public International {
public:
    // The device's current locale; asked again on every answer.
    System_International();
    // A named platform locale ("de_DE"), for a fixed source of settings.
    explicit System_International(std::string localeID);

    Locale::Type GetCountryCode() const override;
    int GetDateOrder() const override;
    DateElement GetDateElement(int i) const override;
    bool HourLeadingZero() const override;
    bool DayLeadingZero() const override;
    bool MonthLeadingZero() const override;
    bool ShowCentury() const override;
    bool AMPMFormat() const override;
    bool NumLeadingZero() const override;
    bool Metric() const override;
    unsigned short GetGeneralSeparator() const override;
    unsigned short GetLeadingSmartQuote() const override;
    unsigned short GetTrailingSmartQuote() const override;
    unsigned short GetDateSeparator() const override;
    unsigned short GetTimeSeparator() const override;
    unistring GetAMString() const override;
    unistring GetPMString() const override;
    unistring Get24HrString() const override;
    unistring GetDayName(int day) const override;
    unistring GetAbbreviatedDayName(int day) const override;
    unistring GetMonthName(int month) const override;
    unistring GetAbbreviatedMonthName(int month) const override;
    unistring GetQuarterName(int quarter) const override;
    unistring GetAbbreviatedQuarterName(int quarter) const override;
    unistring GetDateElementSeparator(int i) const override;
    unsigned short GetDecimalPoint() const override;
    unsigned short GetThousandsSeparator() const override;
    unistring GetCurrencySymbol() const override;
    bool IsCurrencyLeading() const override;

private:
    // Empty: the device's current locale at the time of the answer.
    std::string mLocaleID;
};

}  // namespace Quarn
