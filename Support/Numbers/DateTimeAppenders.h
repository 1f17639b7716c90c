#pragma once
// Writes a DateTime in the numeric short forms of a language: date order, separators,
// leading zeros, 12- or 24-hour clock and markers. The shape follows what the value
// remembers of how it was typed. Instantiated for unistring and styled text output.

#include "Support/Numbers/DateTime.h"

namespace Quarn {

template <class O>
class DateTimeAppenders {
public:
    explicit DateTimeAppenders(const DateTime& value) : mDateTime(&value) {}

    // The whole value; "?" for a value that cannot be written, nothing for an empty one.
    void AppendTo(O& out, const International& international) const;
    // The digits of value (0 for anything below 1), zero-padded to minDigits, then suffix
    // unless it is 0.
    void AppendDateTimeNumber(O& out, long value, int minDigits, unsigned short suffix) const;
    // A space, the sign and hhmm.
    void AppendGMTOffset(O& out, long minutes) const;

private:
    void AppendUSecNumber(O& out, long microseconds, int digitSetting) const;
    void AppendSeconds(O& out, int seconds, int microseconds, unsigned short decimalPoint) const;

    const DateTime* mDateTime;
};

extern template class DateTimeAppenders<unistring>;
extern template class DateTimeAppenders<Text>;

}  // namespace Quarn
