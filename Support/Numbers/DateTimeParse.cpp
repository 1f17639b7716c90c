/*
 * Turns text typed in a language's conventions into a DateTime, in two tiers. ParsePlainDate takes
 * the common all-ASCII date; what it declines goes to DateTimeParsers::Parse, which looks ahead
 * for a date separator, reads a date if there is one, then reads what is left as a time with an
 * optional clock marker. The parser's members carry state between the steps: the separator found
 * by the scan is the one later steps must meet, and the time style and result code are settled as
 * forms are recognised. Helpers report failure by throwing, and Parse turns that into kInvalid.
 * The Set overloads reset the value before either tier runs and differ in where the units come
 * from.
 */
#include <limits>

#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/DateTimeParsers.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextIterator.h"
#include "Support/Text/Unicode.h"
#include "Support/Text/UnicodeFolding.h"
#include "Support/Text/UnicodeTables.h"

namespace Quarn {

namespace {

// The character tests run for every unit of every date and time read: the table look-ups
// are made in place, and units that are their own ASCII form are not converted.
bool IsDigit(unsigned short c) { return (c >= '0' && c <= '9') || (c >= 0xFF10 && c <= 0xFF19); }

// Call only after IsDigit: the look-up branch is meant for the full-width digits, U+FF10 to
// U+FF19.
int DigitValue(unsigned short c) { return c >= '0' && c <= '9' ? c - '0' : Unicode::GetNumericValue(c); }

// Tab to carriage return are tested by value because Unicode classes them as controls, not
// separators.
bool IsBlank(unsigned short c) {
    if (c >= 0x09 && c <= 0x0D) return true;
    unsigned char cat = Unicode::CategoryOf(c);
    return cat == Unicode::kSeparatorSpace || cat == Unicode::kSeparatorLine ||
           cat == Unicode::kSeparatorParagraph;
}

unsigned short Ascii(unsigned short c) { return c < 0x00A0 ? c : Unicode::ConvertToASCII(c); }

// Converts to ASCII before folding, so a full-width letter and its plain form compare equal.
unsigned short Folded(unsigned short c) { return Unicode::FoldCase(Ascii(c), Unicode::kLowerCase, 0); }

bool IsLetterOrNumber(unsigned short c) {
    // The prolonged sound marks separate like punctuation here.
    if (c == 0x30FC || c == 0xFF70) return false;
    // The two range tests rely on the number categories, and the letter categories, being
    // contiguous in the enumeration.
    unsigned char cat = Unicode::CategoryOf(c);
    return (cat >= Unicode::kNumberDecimalDigit && cat <= Unicode::kNumberOther) ||
           (cat >= Unicode::kLetterUppercase && cat <= Unicode::kLetterOther);
}

bool IsEraLetter(unsigned short folded) {
    return folded == 't' || folded == 'm' || folded == 'h' || folded == 's' || folded == 'r';
}

template <class It>
void SkipBlanks(It& it, It end) {
    while (it != end && IsBlank(*it)) ++it;
}

// The usual stored date, read without the general parser: a month and a day of one or two
// ASCII digits and a year of four, between two like ASCII separators, in a language that
// writes the month or the day first, nothing before or after. Sets the value (just reset)
// as the general parser would and answers true; anything else, and any date the general
// parser would refuse, is left to it: false, the value reset again.
bool ParsePlainDate(const unsigned short* s, size_t n, const International& intl, DateTime& v) {
    // The shortest form is 1/2/2024 with 8 units, the longest 12/31/2024 with 10. This bound also
    // keeps the fixed-index reads below inside the text.
    if (n < 8 || n > 10) return false;
    auto isDigit = [](unsigned short c) { return c >= '0' && c <= '9'; };
    // The places of the parts follow from the length and from whether the second unit is
    // a digit (the year is the last four units): no loop over digits, whose count changes
    // from date to date.
    const unsigned d0 = unsigned(s[0]) - '0', d1 = unsigned(s[1]) - '0';
    // The subtraction is unsigned, so a unit below '0' wraps to a huge number and one comparison
    // with 10 rejects both sides.
    const bool twoFirst = d1 < 10;
    if (d0 >= 10) return false;
    const unsigned first = twoFirst ? d0 * 10 + d1 : d0;
    // For 3/14/2024 the second part starts at 2 and the year at 5; for 12/31/2024 they start at 3
    // and 6.
    const size_t secondStart = twoFirst ? 3 : 2;
    const unsigned short sep = s[secondStart - 1];
    // A separator the general parser reads as such, and none it treats apart.
    if (sep < 0x21 || sep > 0x7E || isDigit(sep) || (sep >= 'A' && sep <= 'Z') || (sep >= 'a' && sep <= 'z') ||
        sep == '+')
        return false;
    const unsigned short timeSep = Ascii(intl.GetTimeSeparator());
    const unsigned short decimalPoint = Ascii(intl.GetDecimalPoint());
    // The general parser stops its scan at the time separator and may discard a lone decimal
    // point, so dates using either are left to it.
    if (sep == timeSep || sep == decimalPoint || isDigit(timeSep) || isDigit(decimalPoint)) return false;
    const size_t yearStart = n - 4;
    // One or two digits of the second part, the separator again, four of the year.
    if (yearStart < secondStart + 2 || yearStart > secondStart + 3 || s[yearStart - 1] != sep) return false;
    const bool twoSecond = yearStart == secondStart + 3;
    // With a one-digit second part, e1 holds the separator. The read is still in range, and the
    // value is ignored unless twoSecond is set.
    const unsigned e0 = unsigned(s[secondStart]) - '0', e1 = unsigned(s[secondStart + 1]) - '0';
    const unsigned y0 = unsigned(s[yearStart]) - '0', y1 = unsigned(s[yearStart + 1]) - '0',
                   y2 = unsigned(s[yearStart + 2]) - '0', y3 = unsigned(s[yearStart + 3]) - '0';
    // Single bars evaluate all the tests without a branch between them; only the e1 test depends
    // on twoSecond, or 12/3/2024 would be refused.
    if ((e0 >= 10) | (twoSecond && e1 >= 10) | (y0 >= 10) | (y1 >= 10) | (y2 >= 10) | (y3 >= 10)) return false;
    const unsigned second = twoSecond ? e0 * 10 + e1 : e0;
    const unsigned year = ((y0 * 10 + y1) * 10 + y2) * 10 + y3;
    const int order = intl.GetDateOrder();
    if (order != International::kMonthDayYear && order != International::kDayMonthYear) return false;
    const unsigned month = order == International::kMonthDayYear ? first : second;
    const unsigned day = order == International::kMonthDayYear ? second : first;
    v.SetDate(static_cast<short>(month), static_cast<short>(day), static_cast<short>(year), true);
    // Checks the fields as SetDate left them, with the same limits Parse applies at its end, so
    // both routes accept the same years and days.
    if (v.mYear < 1 || v.mYear > 4000 || v.mDay < 1 || v.mDay > Calendar::DaysInMonth(v.mYear, v.mMonth)) {
        // SetDate has already written to the value, and the general parser must start from a reset
        // one.
        v.Reset();
        return false;
    }
    // Parse leaves these two fields behind as well; a four-digit year without an era is what it
    // calls exact.
    v.mSepChar = sep;
    v.mLastParsingResults = DateTime::kExact;
    return true;
}

}  // namespace

// Marks the time as elapsed (style 1). A style already set by a date or a marker conflicts with
// that: kPre7Times overrides it and reports the result as completed, other modes fail.
template <class It>
void DateTimeParsers<It>::SetElapsedStyle() {
    if (mTimeStyle == 0 || mTimeStyle == 1) {
        mTimeStyle = 1;
    } else if (mConversion == DateTime::kPre7Times) {
        mTimeStyle = 1;
        mResult = DateTime::kCompleted;
    } else {
        Fail();
    }
}

template <class It>
int DateTimeParsers<It>::ScanForDateSepChar(It from, It end, unsigned short stop, unsigned short exclude) {
    int count = 0;
    unsigned short sep = 0;
    // The first unit is never a separator, so the minus of -5:30 does not make the text look like
    // a date.
    if (from != end) ++from;
    for (; from != end; ++from) {
        unsigned short c = *from;
        if (IsBlank(c)) break;
        // Stopping here leaves 10:30 with a count of 0, so it is read as a time. In kPre7Dates the
        // scan goes on, and the time separator can itself separate a date.
        if (mConversion != DateTime::kPre7Dates && Ascii(c) == stop) break;
        if (count == 0) {
            if (!IsLetterOrNumber(c)) {
                sep = c;
                count = 1;
            }
        } else if (c == sep) {
            // Other punctuation after the first is not counted. 12/31/2024 gives 2, 12/31 gives 1
            // and means that the year is absent.
            ++count;
        }
    }
    // With a point as decimal point, 1.5 is a number of seconds, not a date; 1.5.2024 counts two
    // points and stays a date.
    if (count == 1 && exclude != 0 && Ascii(sep) == exclude && mConversion != DateTime::kPre7Dates) {
        count = 0;
        sep = 0;
    }
    mSepChar = sep;
    return count;
}

template <class It>
unsigned long DateTimeParsers<It>::GetNextNumber(It& it, It end) {
    unsigned long value = 0;
    int digits = 0;
    while (it != end && IsDigit(*it)) {
        unsigned long digit = static_cast<unsigned long>(DigitValue(*it));
        // Leading zeros count too, so an eleventh digit fails whatever the value.
        if (digits == 10) Fail();
        // Tested before multiplying: 214748364 may still take a 7, giving 2147483647, but not an
        // 8.
        if (value > 214748364UL || (value == 214748364UL && digit > 7)) Fail();
        value = value * 10 + digit;
        ++digits;
        ++it;
    }
    if (digits == 0) Fail();
    return value;
}

// The caller passes the separator count, negated when the year comes last. A count of 2 thus means
// the year is written, and 1 that it is not.
template <class It>
short DateTimeParsers<It>::GetTheYear(It& it, It end, int position) {
    // Nothing is consumed here, so the caller's next read starts where this one would have.
    if (position != 2 && position != -2) {
        mResult = DateTime::kCompleted;
        return static_cast<short>(DateTime::CurrentYear());
    }
    if (position == -2) {
        if (it == end || *it != mSepChar) Fail();
        ++it;
    }
    // A plus sign as separator marks an emperor year even when no era letter is written.
    bool eraFlag = Ascii(mSepChar) == '+';
    unsigned short era = 0;
    int year = 0, digits = 0;
    while (it != end) {
        unsigned short c = *it;
        // Era letters are taken only before the first digit; if several stand there, the last one
        // counts.
        if (digits == 0 && IsEraLetter(Folded(c))) {
            era = Folded(c);
            ++it;
            continue;
        }
        if (!IsDigit(c)) break;
        if (++digits > 4) Fail();
        year = year * 10 + DigitValue(c);
        ++it;
    }
    if (digits == 0) Fail();
    if (era != 0 || eraFlag) {
        DateTime::AdjustEmperorYear(year, era, digits);
        mResult = DateTime::kCompleted;
    } else if (digits == 4) {
        mResult = DateTime::kExact;
    } else if (digits == 3) {
        mResult = DateTime::kCompleted;
    } else {
        // Here 05 becomes 1905 for kPre7Dates, while other modes leave the choice of century to
        // AdjustTwoDigitYear.
        if (mConversion == DateTime::kPre7Dates) year += 1900;
        else DateTime::AdjustTwoDigitYear(year);
        mResult = DateTime::kCompleted;
    }
    // Consumes the separator after the year so that the caller's next number starts on a digit.
    if (position == 2) {
        if (it == end || *it != mSepChar) Fail();
        ++it;
    }
    return static_cast<short>(year);
}

// Works on its own copy of the position, so a marker that fails to match leaves the caller's place
// intact for the next one.
template <class It>
bool DateTimeParsers<It>::SuffixMatch(It from, It end, unistring suffix) {
    const unsigned short* s = suffix.data();
    const unsigned short* sEnd = s + suffix.size();
    while (s != sEnd && IsBlank(*s)) ++s;
    while (from != end && s != sEnd && Folded(*from) == Folded(*s)) {
        ++from;
        ++s;
    }
    SkipBlanks(from, end);
    while (s != sEnd && IsBlank(*s)) ++s;
    // Both sides must be used up: a marker that is only the beginning of the remaining text does
    // not match.
    return from == end && s == sEnd;
}

// Markers are tried in the order 24-hour, AM, PM and the first match wins; text that matches none
// of them fails.
template <class It>
int DateTimeParsers<It>::AdjustHourForSuffix(It& it, It end, int hour, const International& intl) {
    if (SuffixMatch(it, end, intl.Get24HrString())) {
    } else if (SuffixMatch(it, end, intl.GetAMString())) {
        // 12 AM is midnight, hour 0, while 12 PM stays 12 and 3 PM becomes 15.
        if (hour == 12) hour = 0;
    } else if (SuffixMatch(it, end, intl.GetPMString())) {
        // An hour the afternoon would carry past the 32-bit field is no time at all.
        if (hour > std::numeric_limits<int32_t>::max() - 12) Fail();
        if (hour != 12) hour += 12;
    } else {
        Fail();
    }
    // A match covers everything up to the end, trailing blanks included, so nothing remains to be
    // read.
    it = end;
    return hour;
}

template <class It>
long DateTimeParsers<It>::GetMicroSeconds(It& it, It end) {
    long micro = 0;
    int digits = 0;
    // Digits past the sixth are consumed but dropped, so 1234567 gives 123456 without rounding and
    // does not leave a 7 behind to be taken for a marker.
    for (; it != end && IsDigit(*it); ++it) {
        if (digits < 6) {
            micro = micro * 10 + DigitValue(*it);
            ++digits;
        }
    }
    // Scales a short fraction up: .5 becomes 500000. No digits at all gives 0.
    for (; digits < 6; ++digits) micro *= 10;
    return micro;
}

template <class It>
int DateTimeParsers<It>::Parse(It& it, It end, const International& intl) {
    DateTime& v = *mDateTime;
    try {
        const unsigned short decimalPoint = Ascii(intl.GetDecimalPoint());
        const unsigned short timeSep = Ascii(intl.GetTimeSeparator());
        SkipBlanks(it, end);
        // Blank text is a result of its own, not a failure. This path returns early, so it stores
        // the separator and result itself.
        if (it == end) {
            v.mIsEmpty = true;
            mResult = DateTime::kEmpty;
            v.mSepChar = mSepChar;
            v.mLastParsingResults = mResult;
            return mResult;
        }

        // Date.
        bool dateRead = false;
        int count = ScanForDateSepChar(it, end, timeSep, decimalPoint);
        // No separator, or more than two, means no date: the whole text then goes to the time
        // part.
        if (count == 1 || count == 2) {
            int order;
            // Other modes force year first when the text uses a plus sign or opens with something
            // other than a digit, such as an era letter.
            if (mConversion == DateTime::kPre7Dates) order = intl.GetDateOrder();
            else if (Ascii(mSepChar) == '+' || !IsDigit(*it)) order = 2;
            else order = intl.GetDateOrder();
            auto number = [&]() -> long {
                unsigned long n = GetNextNumber(it, end);
                // Beyond any month or day; refused before it could wrap the 16-bit field.
                if (n > 32767) Fail();
                return static_cast<long>(n);
            };
            auto separator = [&]() {
                if (it == end || *it != mSepChar) Fail();
                ++it;
            };
            long year = 0, month = 0, day = 0;
            switch (order) {
                // GetTheYear consumes the separator next to the year, so separator() is called
                // only for the one between the other two parts. For 12/31 the count is 1 and the
                // current year is filled in.
                case 0: month = number(); separator(); day = number(); year = GetTheYear(it, end, -count); break;
                case 1: day = number(); separator(); month = number(); year = GetTheYear(it, end, -count); break;
                case 2: year = GetTheYear(it, end, count); month = number(); separator(); day = number(); break;
                // With the year in the middle, the first separator is always read here. If the
                // year is absent, GetTheYear consumes nothing and the day follows directly.
                case 3: month = number(); separator(); year = GetTheYear(it, end, count); day = number(); break;
                case 4: day = number(); separator(); year = GetTheYear(it, end, count); month = number(); break;
                case 5: year = GetTheYear(it, end, count); day = number(); separator(); month = number(); break;
                default: break;
            }
            // These separators are not kept in the value. A time separator can get this far only
            // in kPre7Dates, since the scan stops at it otherwise.
            if (Ascii(mSepChar) == '+' || Ascii(mSepChar) == timeSep) {
                mSepChar = 0;
                if (mConversion == DateTime::kPre7Dates && mResult == DateTime::kExact) mResult = DateTime::kCompleted;
            }
            // A date must end at a blank or at the end of the text, so 12/31/2024x is refused.
            if (it != end && !IsBlank(*it)) Fail();
            v.SetDate(static_cast<short>(month), static_cast<short>(day), static_cast<short>(year), true);
            dateRead = true;
        }

        // Time.
        SkipBlanks(it, end);
        if (it != end) {
            // Style 3 is set before the time is read so that elapsed forms after a date conflict
            // in SetElapsedStyle.
            if (dateRead) mTimeStyle = 3;
            bool negative = false, hourAlone = false, numbersRead = false;
            long long h = 0, m = 0, s = 0;
            long u = 0;
            // A sign is allowed only without a date, and makes the time elapsed whatever its
            // range.
            if (Ascii(*it) == '-') {
                if (dateRead) Fail();
                ++it;
                SkipBlanks(it, end);
                negative = true;
                SetElapsedStyle();
            }
            // A leading decimal point gives a fraction of a second alone: .5 is 500000
            // microseconds.
            if (it != end && Ascii(*it) == decimalPoint) {
                if (dateRead) Fail();
                ++it;
                SetElapsedStyle();
                u = GetMicroSeconds(it, end);
                numbersRead = true;
            }
            if (!numbersRead) {
                h = GetNextNumber(it, end);
                // A lone number is provisionally an hour. Without a marker it ends up as elapsed
                // time: 5 is five hours.
                if (it == end || (Ascii(*it) != timeSep && Ascii(*it) != decimalPoint)) {
                    hourAlone = true;
                } else if (Ascii(*it) == decimalPoint) {
                    ++it;
                    // The number already read turns out to be seconds: 90.25 becomes 90 seconds
                    // and 250000 microseconds.
                    s = h;
                    h = 0;
                    SetElapsedStyle();
                    u = GetMicroSeconds(it, end);
                } else {
                    ++it;
                    m = GetNextNumber(it, end);
                    if (it != end && Ascii(*it) == decimalPoint) {
                        ++it;
                        // Shifts both numbers down one place: 5:30.5 is 5 minutes 30.5 seconds,
                        // not 5 hours 30 minutes.
                        s = m;
                        m = h;
                        h = 0;
                        SetElapsedStyle();
                        u = GetMicroSeconds(it, end);
                    } else if (it != end && Ascii(*it) == timeSep) {
                        ++it;
                        s = GetNextNumber(it, end);
                        if (it != end && Ascii(*it) == decimalPoint) {
                            ++it;
                            u = GetMicroSeconds(it, end);
                        } else if (it != end && Ascii(*it) == timeSep) {
                            // One time separator after the seconds is tolerated; anything behind
                            // it must still be a marker.
                            ++it;
                        }
                    }
                }
            }

            // Marker.
            SkipBlanks(it, end);
            // Whatever is left can only be a marker, and a negative time cannot have one.
            if (it != end) {
                if (negative) Fail();
                h = AdjustHourForSuffix(it, end, static_cast<int>(h), intl);
                // A marker gives style 2 after an hour alone and 3 after hours and minutes. A
                // style already set must agree: a date has set 3, an elapsed form 1.
                int implied = hourAlone ? 2 : 3;
                if (mTimeStyle == 0) {
                    mTimeStyle = implied;
                } else if (mTimeStyle != implied) {
                    if (mConversion == DateTime::kPre7Times) {
                        mTimeStyle = 1;
                        mResult = DateTime::kCompleted;
                    } else {
                        Fail();
                    }
                }
                // The marker makes a lone hour a time of day, so 5 PM passes the test below while
                // a bare 5 does not.
                hourAlone = false;
            }

            // Validation.
            bool timeOfDay = (h <= 23 || (h == 24 && m == 0 && s == 0 && u == 0)) && m <= 59 && s <= 59 && !hourAlone;
            // 24:00:00 exactly counts as a time of day; 24:01, 30:15 and 10:75 do not and fall
            // through to elapsed time, which fails after a date or marker unless the mode is
            // kPre7Times.
            if (timeOfDay) {
                if (mTimeStyle == 0) mTimeStyle = 4;
            } else {
                SetElapsedStyle();
            }
            // Still kEmpty means nothing had to be filled in or overridden; an earlier kCompleted
            // is kept.
            if (mResult == DateTime::kEmpty) mResult = DateTime::kExact;
            // The carried hour must fit its 32-bit field.
            if (h + (m + s / 60) / 60 > std::numeric_limits<int32_t>::max()) Fail();
            // The sign goes to every part, so -5:30 is stored as -5 hours and -30 minutes.
            if (negative) v.SetTime(-h, static_cast<long>(-m), static_cast<long>(-s), -u, true);
            else v.SetTime(h, static_cast<long>(m), static_cast<long>(s), u, true);
            // The smallest 32-bit value has no positive counterpart, so an hour that ends up there
            // is refused.
            if (v.mHour == std::numeric_limits<int32_t>::min()) Fail();
            // Must come before the check below: an hour left at 24 would make 86400 seconds, past
            // the 86399 of 23:59:59.
            if (h == 24 && dateRead) v.NormalizeAsDate();
            v.mTimeStyle = mTimeStyle;
        }

        if (dateRead) {
            if (v.mYear == 0 || v.mHour > 24 || static_cast<long long>(v.mHour) * 3600 + v.mMinute * 60 + v.mSec > 86399)
                Fail();
            if (v.mYear < 1 || v.mYear > 4000) Fail();
            // Runs last, on the stored fields, so it sees the date after any normalising of hour
            // 24.
            if (v.mDay < 1 || v.mDay > Calendar::DaysInMonth(v.mYear, v.mMonth)) Fail();
        }
    } catch (const DBDC_error&) {
        // Fields written before the failure are not cleared here; the result code is what tells
        // that the value is invalid.
        v.mIsEmpty = false;
        mResult = DateTime::kInvalid;
    }
    v.mSepChar = mSepChar;
    v.mLastParsingResults = mResult;
    return mResult;
}

// The member templates are defined in this file, so a further iterator type needs its own
// instantiation here and an extern declaration in the header.
template class DateTimeParsers<const unsigned short*>;
template class DateTimeParsers<TextBuffer::const_iterator>;

// ---- Entry points --------------------------------------------------------------------

int DateTime::Set(const unistring& text, const International& international, Pre7Conversion mode) {
    Reset();
    // The short route knows nothing of the conversion modes, which change how separators and years
    // are read.
    if (mode == kNoConversion && ParsePlainDate(text.data(), text.size(), international, *this)) return kExact;
    DateTimeParsers<const unsigned short*> parser(*this, mode);
    const unsigned short* it = text.data();
    return parser.Parse(it, text.data() + text.size(), international);
}

int DateTime::Set(const unistring& text, const Locale& locale, Pre7Conversion mode) {
    if (locale.GetInternational() == nullptr) {
        // No conventions to read with.
        Reset();
        Invalidate();
        return kInvalid;
    }
    return Set(text, *locale, mode);
}

int DateTime::Set(const Text& text, const Locale& locale) {
    if (locale.GetInternational() == nullptr) {
        Reset();
        Invalidate();
        return kInvalid;
    }
    Reset();
    const TextBuffer& buffer = text.GetTextBuffer();
    const unsigned long length = buffer.GetLength();
    // Reading through a pointer allows the short route and the parser instantiation already used
    // for strings.
    if (const unsigned short* units = length != 0 ? buffer.GetPointer(0, length) : nullptr) {
        // The characters side by side, read straight from memory.
        if (ParsePlainDate(units, length, *locale, *this)) return kExact;
        DateTimeParsers<const unsigned short*> parser(*this, kNoConversion);
        const unsigned short* it = units;
        return parser.Parse(it, units + length, *locale);
    }
    // Empty, or the characters could not be brought together: read them one by one.
    DateTimeParsers<TextBuffer::const_iterator> parser(*this, kNoConversion);
    TextBuffer::const_iterator it = buffer.begin();
    return parser.Parse(it, buffer.end(), *locale);
}

int DateTime::Set(const TextIterator& iterator) {
    Reset();
    const TextBuffer& buffer = *iterator.mBuffer;
    const unsigned long length = buffer.GetLength();
    unsigned long start = 0, end = length;
    // The current word is preferred, then the current value, and failing both the whole buffer.
    if (iterator.WordEnd() > iterator.WordStart()) {
        start = iterator.WordStart();
        end = iterator.WordEnd();
    } else if (iterator.ValueEnd() != TextBuffer::kNoPosition) {
        start = iterator.ValueStart();
        end = iterator.ValueEnd();
    }
    // The end is clamped before the start, which keeps start <= end <= length: with 5 units, a
    // word at 7 to 9 becomes the empty range 5 to 5 and reads as empty.
    if (end > length) end = length;
    if (start > end) start = end;
    if (iterator.mInternational == nullptr) {
        Invalidate();
        return kInvalid;
    }
    DateTimeParsers<TextBuffer::const_iterator> parser(*this, kNoConversion);
    TextBuffer::const_iterator it(buffer, start, end);
    return parser.Parse(it, TextBuffer::const_iterator(buffer, end, end), *iterator.mInternational);
}

}  // namespace Quarn
