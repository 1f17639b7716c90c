#pragma once
// Reads a date, time, timestamp or elapsed time typed in a language's conventions into a
// DateTime. The date separator is whatever punctuation the text itself uses; the date
// order, decimal point, time separator and clock markers come from the International.
// One parser object serves one parse. Instantiated over the unit iterators of unistring
// and of a text buffer.

#include "Support/Numbers/DateTime.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/unistring.h"

namespace Quarn {

template <class It>
class DateTimeParsers {
public:
    // Thrown inside the parser on any failure; Parse catches it.
    struct DBDC_error {
        int mCode = 0;
    };

    DateTimeParsers(DateTime& value, DateTime::Pre7Conversion mode) : mDateTime(&value), mConversion(mode) {}

    // The whole parse of [it, end); the result code (0 exact, 1 completed, 2 empty,
    // 3 invalid), also left in the value. Never throws.
    int Parse(It& it, It end, const International& international);

    // Looks ahead (from the unit after from) for the date separator: stops at a blank or at
    // the time separator; the first punctuation found is the separator, counted each time
    // it recurs. A lone excluded unit (the decimal point) is no separator.
    int ScanForDateSepChar(It from, It end, unsigned short stop, unsigned short exclude);
    // Up to 10 digits, never above 2^31 - 1.
    unsigned long GetNextNumber(It& it, It end);
    // position 2 / -2: the year is there, with a separator after / before it; anything
    // else: the year is absent and the current one is used.
    short GetTheYear(It& it, It end, int position);
    // Whether the rest of the text is the suffix, ignoring case and surrounding blanks.
    bool SuffixMatch(It from, It end, unistring suffix);
    // The hour adjusted for the 24-hour, AM or PM marker that ends the text.
    int AdjustHourForSuffix(It& it, It end, int hour, const International& international);

private:
    [[noreturn]] static void Fail() { throw DBDC_error{}; }
    void SetElapsedStyle();
    long GetMicroSeconds(It& it, It end);

    DateTime* mDateTime;
    int mTimeStyle = 0;
    unsigned short mSepChar = 0;
    DateTime::Pre7Conversion mConversion;
    int mResult = DateTime::kEmpty;
};

extern template class DateTimeParsers<const unsigned short*>;
extern template class DateTimeParsers<TextBuffer::const_iterator>;

}  // namespace Quarn
