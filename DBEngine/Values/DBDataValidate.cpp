// The checks that an entry typed into a number, date, time or timestamp field is a value
// of that type in the value's locale. They judge what the readers made of the text and
// which parts were read; the readers apply the ranges. A check also tidies the text:
// full-width forms become ASCII, and with trim a superfluous date or time part goes.

#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/DBDataBytes.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

constexpr int kDateValidationFailed = 500;
constexpr int kTimeValidationFailed = 501;
constexpr int kNumberValidationFailed = 502;

// Whether the cleaner would leave the text as it is, told from its units alone where they
// lie: ASCII units it maps to themselves, for a date or time without white space at either
// end or any but the space. Any other text is left to the cleaner.
bool IsCleanAscii(const TextBuffer& buffer, bool number) {
    if (!IsQuickAsciiTexts()) return false;
    const unsigned short* units = buffer.UnitsInPlace();
    if (!units) return false;
    const unsigned long length = buffer.GetLength();
    if (number) {
        for (unsigned long i = 0; i < length; ++i)
            if (units[i] >= 0x80) return false;
        return true;
    }
    const auto graphic = [](unsigned unit) { return unit > 0x20 && unit < 0x7F; };
    if (!graphic(units[0]) || !graphic(units[length - 1])) return false;
    for (unsigned long i = 1; i + 1 < length; ++i)
        if (!graphic(units[i]) && units[i] != 0x20) return false;
    return true;
}

// Cleans the whole text for reading as a number (white space kept) or as a date or time
// (outer blanks dropped). Observers of the text see one replacement of the whole text.
// The dropped blanks go through the Text's own deletion, so that its style runs stay
// with their characters; what is left maps unit for unit. Answers whether it changed.
bool CleanText(Text& text, bool number) {
    const unsigned long length = text.GetLength();
    if (length == 0) return false;
    if (IsCleanAscii(text.GetTextBuffer(), number)) return false;
    // Most texts are clean already: looked at once, without a copy.
    unistring units;
    if (!text.GetTextBuffer().NumberDateTimeCleaned(number, 0, length, &units)) return false;
    const unsigned long kept = units.size();
    text.Replace_Begin(0, length, kept);
    if (kept < length) {
        // The cleaner drops the leading white space and blanks after the last content.
        unsigned long lead = text.GetTextBuffer().SkipWhitespace(0);
        if (lead > length - kept) lead = length - kept;
        text.Delete(lead + kept, length - lead - kept);
        text.Delete(0, lead);
    }
    text.GetTextBuffer().NumberDateTimeCleaner(number, 0, text.GetLength());
    // Should the cut have missed, the characters still come out as cleaned, unstyled.
    if (!text.GetTextBuffer().IsEqual(units.data(), kept)) {
        TextBuffer cleaned;
        cleaned.Set(units);
        text.Set(cleaned);
    }
    text.Replace_End(0, length, kept);
    return true;
}

bool IsEmptyText(const Text& text) { return text.GetLength() == 0; }

// Writes what was read in place of the text. The reading kept the separator as typed,
// which may be a full-width form: the written text is tidied as the typed one was.
void Rewrite(Text& text, const DateTime& value, const Locale& locale) {
    value.GetText(text, locale);
    CleanText(text, false);
}

// A number read from the text as an entry is: default precision, the locale's conventions.
void ReadNumber(FixPt& number, const TextBuffer& text, const Locale& locale) {
    number.Initialize(FixPt::kMinPrecision);
    number.Set(text, locale);
}

}  // namespace

DBError DBData::ValidateNumber(const FixPt& number, bool strict) {
    switch (number.GetLastParsingResults()) {
        case FixPt::kParseValid: return 0;
        case FixPt::kParseLoose: return strict ? kNumberValidationFailed : 0;
        default: return kNumberValidationFailed;  // nothing read is no number either
    }
}

DBError DBData::ValidateAsNumber(const TextBuffer& text, const Locale& locale, bool strict) {
    FixPt number;
    ReadNumber(number, text, locale);
    return ValidateNumber(number, strict);
}

DBError DBData::ValidateDate(Text& text, DateTime& date, const Locale& locale, bool strict, bool trim) {
    CleanText(text, false);
    switch (date.mLastParsingResults) {
        case DateTime::kExact:
            if (date.mTimeStyle == 0) return 0;
            if (!trim || date.mDateStyle == 0) return kDateValidationFailed;
            break;
        case DateTime::kCompleted:
            if (strict || date.mDateStyle == 0 || (date.mTimeStyle != 0 && !trim)) return kDateValidationFailed;
            break;
        default: return IsEmptyText(text) ? 0 : kDateValidationFailed;
    }
    // The date alone, written in full.
    date.mTimeStyle = 0;
    Rewrite(text, date, locale);
    return 0;
}

DBError DBData::ValidateTime(Text& text, DateTime& time, const Locale& locale, bool strict, bool trim) {
    CleanText(text, false);
    switch (time.mLastParsingResults) {
        case DateTime::kExact:
        case DateTime::kCompleted:
            // A strict time of day has hours, minutes and seconds.
            if (time.mDateStyle == 0) return !strict || time.mTimeStyle > 2 ? 0 : kTimeValidationFailed;
            if (!trim || time.mTimeStyle == 0) return kTimeValidationFailed;
            time.mDateStyle = 0;
            Rewrite(text, time, locale);
            return 0;
        default: return IsEmptyText(text) ? 0 : kTimeValidationFailed;
    }
}

DBError DBData::ValidateTimeStamp(Text& text, DateTime& timeStamp, const Locale& locale, bool strict) {
    CleanText(text, false);
    if (timeStamp.mLastParsingResults == DateTime::kEmpty && IsEmptyText(text)) return 0;
    if (timeStamp.mDateStyle == 0) return kDateValidationFailed;
    if (timeStamp.mTimeStyle <= 2) return kTimeValidationFailed;  // no full time of day
    switch (timeStamp.mLastParsingResults) {
        case DateTime::kCompleted:
            if (strict) return kDateValidationFailed;
            Rewrite(text, timeStamp, locale);
            return 0;
        case DateTime::kInvalid: return kTimeValidationFailed;
        default: return 0;
    }
}

DBError DBData::Validate(Text& text, const Locale& locale, DBDataType type, bool strict, bool trim) {
    // Dates and times are read before the text is cleaned; rewriting renders what was read.
    switch (type) {
        case kDBNumber: {
            CleanText(text, true);
            FixPt number;
            ReadNumber(number, text.GetTextBuffer(), locale);
            return ValidateNumber(number, strict);
        }
        case kDBDate: {
            DateTime date;
            date.Set(text, locale);
            return ValidateDate(text, date, locale, strict, trim);
        }
        case kDBTime: {
            DateTime time;
            time.Set(text, locale);
            return ValidateTime(text, time, locale, strict, trim);
        }
        case kDBTimeStamp: {
            DateTime timeStamp;
            timeStamp.Set(text, locale);
            return ValidateTimeStamp(text, timeStamp, locale, strict);
        }
        default: return 0;
    }
}

DBError DBData::Validate(DBDataType type, bool strict, bool trim) {
    const bool checked = type == kDBNumber || type == kDBDate || type == kDBTime || type == kDBTimeStamp;
    const bool holdsType = mCurrentType == type;
    if (holdsType && !checked) return 0;
    // The text is judged, or rewritten, from here on: it becomes the current form.
    if (!mTextValid) {
        ConvertToNative();
        ConvertToText();
    }
    Text& text = MakeText();
    mCurrentType = kDBText;
    mNativeValid = mDataType == kDBText;
    if (!holdsType) return Validate(text, mLocale, type, strict, trim);
    // The slot already holds the value: judge it rather than a new reading of the text.
    switch (type) {
        case kDBNumber: CleanText(text, true); return ValidateNumber(mNumber, strict);
        case kDBDate: return ValidateDate(text, mDate, mLocale, strict, trim);
        case kDBTime: return ValidateTime(text, mTime, mLocale, strict, trim);
        default: return ValidateTimeStamp(text, mTimeStamp, mLocale, strict);
    }
}

}  // namespace Quarn
