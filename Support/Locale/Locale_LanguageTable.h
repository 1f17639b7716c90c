/*
 * Separates a language's data from its code: a source file fills one constant table, and a macro
 * turns it into the member functions that answer from it. A call on a language object goes to the
 * generated member, which reads a field or picks a list entry by a wrapped index and returns text
 * as a new unistring. Where an optional list is null, the call goes on to the full name or to the
 * International base class. The tables are never written after initialization, so the lookups
 * share no changing state.
 */
#pragma once
// The constant conventions of one language as a table, and the definitions of a language
// class's convention operations from its table. Included only by the language sources.

#include "Support/Locale/Locale_Languages.h"

namespace Quarn {

// One language's constant conventions. Name lists are indexed from 1 and wrap; a null
// abbreviated list answers the full names, null quarter lists the base names.
struct LanguageConventions {
    // Returned unchanged by GetDateOrder; nothing here checks it against elements, so the two have
    // to be kept in agreement by hand.
    int dateOrder;
    // Codes cast to International::DateElement without a range check, so each must be a valid
    // value of that enum. Positions count from 0, unlike the name lists, and wrap at 4: position 4
    // reads entry 0 again.
    int elements[4];
    // One entry more than elements, and therefore wrapped at 5 and not 4. Positions count from 0.
    const wchar_t* elementSeparators[5];
    bool hourLeadingZero;
    bool dayLeadingZero;
    bool monthLeadingZero;
    bool ampm;
    // Must not be null, as it goes to unistring untested. The table holds just the pointer, so the
    // text has to outlive it; string literals do.
    const wchar_t* am;
    const wchar_t* pm;
    // Holds one UTF-16 code unit, as do the other separators, so a separator of several characters
    // doesn't fit.
    unsigned short dateSeparator;
    unsigned short timeSeparator;
    unsigned short decimalPoint;
    unsigned short thousandsSeparator;
    bool numLeadingZero;
    const wchar_t* currency;
    bool currencyLeading;
    bool metric;
    // Returned by GetGeneralSeparator, the one accessor whose name differs from its field.
    unsigned short listSeparator;
    // Carries no length: the lookup assumes exactly 7 entries, Sunday first, and a shorter array
    // would be read past its end. Months need 12 and quarters 4. This list and months must not be
    // null, since they are also what the short lookups fall back on.
    const wchar_t* const* days;
    const wchar_t* const* abbreviatedDays;
    const wchar_t* const* months;
    const wchar_t* const* abbreviatedMonths;
    // Checked separately from abbreviatedQuarters, so a table with full quarter names but no short
    // ones takes its short names from the base class, not from this list.
    const wchar_t* const* quarters;
    const wchar_t* const* abbreviatedQuarters;
};

// Must be expanded inside namespace Quarn, for a class that declares all these members. Day, month
// and quarter numbers start at 1 and are reduced by 1 before wrapping: month 13 becomes index 12,
// which wraps to 0, January. The fallbacks pass the caller's number on unreduced, because the
// function they call subtracts 1 itself. Century display, the curly quotes 0x201C and 0x201D and
// the empty 24-hour text are fixed for every class defined this way; a language that needs others
// can't get them through its table.
#define QX_DEFINE_LANGUAGE_CONVENTIONS(Class, table)                                                  \
    int Class::GetDateOrder() const { return table.dateOrder; }                                       \
    International::DateElement Class::GetDateElement(int i) const {                                   \
        return DateElement(table.elements[WrapIndex(i, 4)]);                                          \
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
    unistring Class::GetDayName(int day) const { return unistring(table.days[WrapIndex(day - 1, 7)]); } \
    unistring Class::GetAbbreviatedDayName(int day) const {                                           \
        if (!table.abbreviatedDays) return GetDayName(day);                                           \
        return unistring(table.abbreviatedDays[WrapIndex(day - 1, 7)]);                               \
    }                                                                                                 \
    unistring Class::GetMonthName(int month) const {                                                  \
        return unistring(table.months[WrapIndex(month - 1, 12)]);                                     \
    }                                                                                                 \
    unistring Class::GetAbbreviatedMonthName(int month) const {                                       \
        if (!table.abbreviatedMonths) return GetMonthName(month);                                     \
        return unistring(table.abbreviatedMonths[WrapIndex(month - 1, 12)]);                          \
    }                                                                                                 \
    unistring Class::GetQuarterName(int quarter) const {                                              \
        if (!table.quarters) return International::GetQuarterName(quarter);                           \
        return unistring(table.quarters[WrapIndex(quarter - 1, 4)]);                                  \
    }                                                                                                 \
    unistring Class::GetAbbreviatedQuarterName(int quarter) const {                                   \
        if (!table.abbreviatedQuarters) return International::GetAbbreviatedQuarterName(quarter);     \
        return unistring(table.abbreviatedQuarters[WrapIndex(quarter - 1, 4)]);                       \
    }                                                                                                 \
    unistring Class::GetDateElementSeparator(int i) const {                                           \
        return unistring(table.elementSeparators[WrapIndex(i, 5)]);                                   \
    }                                                                                                 \
    unsigned short Class::GetDecimalPoint() const { return table.decimalPoint; }                      \
    unsigned short Class::GetThousandsSeparator() const { return table.thousandsSeparator; }          \
    unistring Class::GetCurrencySymbol() const { return unistring(table.currency); }                  \
    bool Class::IsCurrencyLeading() const { return table.currencyLeading; }

}  // namespace Quarn
