// What typed hours, minutes and seconds mean (elapsed times, the half of the day), and
// date and time criteria written back as criterion text.

#include "DBEngine/Find/DBTimeRegex.h"

#include <utility>

#include "DBEngine/Values/DBData.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

// Settles what a typed time means, then writes date and time criteria back as text.
// AdjustForElapsedTime has to run before AdjustForAmPmUsage, which reads the kElapsed flag it
// sets. Both rewrite mMin, mMax and the flags in place, and with forText they leave signs and
// hours as typed. Writing goes from the operator in DBTimeRegex::AppendAsText to the pattern and
// then to single components. Within a time, each writer reports whether it wrote anything, which
// decides the separator and forces out the next smaller component.
constexpr int kYear = 1, kMonth = 2, kDay = 3, kHour = 4, kMinute = 6, kSecond = 7, kFraction = 8;
// Bits of mTyped, kept apart from the any flags: a component left out and one typed as "*" are
// both any, and only these bits tell them apart.
constexpr uint16_t kTypedAmPm = 0x10, kTypedHour = 0x100, kTypedMinute = 0x200, kTypedSecond = 0x400,
                   kTypedFraction = 0x800;

void Append(Text& out, unsigned short ch) { out.Append(&ch, 1); }
void Append(Text& out, const char* ascii) {
    for (; *ascii; ++ascii) Append(out, static_cast<unsigned short>(*ascii));
}
void Append(Text& out, const unistring& s) { out.Append(s.data(), s.size()); }

// A locale without an International falls back to the English one, so the writers below always
// have separators and names to work with.
const International& IntlOf(const Locale& locale) {
    const International* intl = locale.GetInternational();
    return intl ? *intl : *Locale::FixedInternationals(Locale::kEnglish);
}

}  // namespace

// ---- elapsed times and the half of the day ----

Error DBTimePattern::AdjustForElapsedTime(DBDataType type, bool forText) {
    // Only a pure time can be elapsed or negative here. A nonzero return refuses the criterion,
    // and the pattern may by then be partly rewritten, so it is not to be used after an error.
    if (type != kDBTime) return 0;
    const bool negative = (mFlags & kNegative) != 0;
    bool elapsed = negative, negSeen = false, given = false;
    bool ownNegative[9] = {};
    // Clears the any, range and open-end flags together, because openBelowZero may already have
    // turned the same component into an open range before a smaller component proves to be the
    // first one given.
    auto makeExact0 = [&](int c) {
        mFlags &= ~(GetAnyFlag(c) | GetRangeFlag(c));
        mOpenEnds &= uint16_t(~(GetNoMinFlag(c) | GetNoMaxFlag(c)));
        SetTimeComponent(mMin, c, 0);
        SetTimeComponent(mMax, c, 0);
    };
    // Under a leading minus an open component must not reach above zero, so "any" becomes a range
    // with no minimum and a maximum of 0. The text form keeps its "*".
    auto openBelowZero = [&](int c) {
        if (!negative || forText) return;
        mFlags &= ~GetAnyFlag(c);
        mFlags |= GetRangeFlag(c);
        mOpenEnds |= GetNoMinFlag(c);
        mOpenEnds &= uint16_t(~GetNoMaxFlag(c));
        SetTimeComponent(mMax, c, 0);
    };
    // Hour.
    if (!Any(kHour)) {
        // An hour of 24 or more cannot be a time of day, so it makes the value elapsed: 30:15 is
        // thirty hours and a quarter.
        ownNegative[kHour] = mMin.mHour < 0 || mMax.mHour < 0;
        if (mMin.mHour >= 24 || mMax.mHour >= 24) elapsed = true;
        given = true;
        negSeen = ownNegative[kHour];
    } else {
        given = (mTyped & kTypedHour) != 0;
        openBelowZero(kHour);
    }
    // Minute, then second: below 60 once a more significant component was given.
    struct Step {
        int component;
        uint16_t typed;
    };
    for (const Step step : {Step{kMinute, kTypedMinute}, Step{kSecond, kTypedSecond}}) {
        const int c = step.component;
        if (Any(c)) {
            given = given || (mTyped & step.typed) != 0;
            openBelowZero(c);
            continue;
        }
        ownNegative[c] = TimeComponent(mMin, c) < 0 || TimeComponent(mMax, c) < 0;
        if (ownNegative[c]) {
            // Only the most significant given component may carry its own minus: an hour of -1
            // with minute 30 is accepted, an hour of 1 with minute -30 is refused.
            if (given) return 501;
            negSeen = true;
        }
        // Sixty or more is accepted only where nothing larger was given: minute 90 alone is an
        // elapsed time, while hour 1 with minute 90 is refused.
        if (TimeComponent(mMin, c) >= 60 || TimeComponent(mMax, c) >= 60) {
            if (given) return 501;
            elapsed = true;
        }
        if (!given) {
            // Typed without the components above it: those are exactly 0 (the value
            // reads as minutes or seconds alone), also for the text form.
            makeExact0(kHour);
            if (c == kSecond) makeExact0(kMinute);
            given = true;
        }
    }
    // Fraction.
    if (Any(kFraction)) {
        openBelowZero(kFraction);
    } else {
        ownNegative[kFraction] = mMin.mMicroSec < 0 || mMax.mMicroSec < 0;
        if (ownNegative[kFraction]) {
            if (given) return 501;
            negSeen = true;
        }
        // A fraction alone fixes hour, minute and second at 0, just as a lone minute or second
        // fixes what stands above it.
        if (!given) {
            makeExact0(kHour);
            makeExact0(kMinute);
            makeExact0(kSecond);
            given = true;
        }
    }
    if (elapsed || negSeen) {
        mFlags |= kElapsed;
        // An elapsed time has no half of the day, so any AM or PM reading refuses it. The next
        // test refuses a leading minus combined with a minus on a component.
        if ((mFlags & kNoAmPm) == 0) return 501;
        if (negative && negSeen) return 501;
        // The sign is spread over all fixed components, since a negative time holds each of them
        // as negative or zero: -1:30 becomes hour -1, minute -30. A component typed with its own
        // minus is skipped, or it would turn positive again.
        if ((negative || negSeen) && !forText) {
            for (int c : {kHour, kMinute, kSecond, kFraction}) {
                if (Any(c) || ownNegative[c]) continue;
                SetTimeComponent(mMin, c, -static_cast<long long>(TimeComponent(mMin, c)));
                SetTimeComponent(mMax, c, -static_cast<long long>(TimeComponent(mMax, c)));
            }
            // Negating turns a range around: 5 to 8 became -5 to -8, so the bounds are exchanged
            // to give -8 to -5.
            for (int c : {kHour, kMinute, kSecond, kFraction}) {
                if (Any(c) || TimeComponent(mMax, c) >= TimeComponent(mMin, c)) continue;
                const int lo = TimeComponent(mMin, c), hi = TimeComponent(mMax, c);
                SetTimeComponent(mMin, c, hi);
                SetTimeComponent(mMax, c, lo);
            }
        }
    }
    return 0;
}

// Turns hours typed on a 12-hour clock into 24-hour hours. kHoursConverted marks hours that
// already name their half, so that AppendAsText adds no AM or PM to them.
Error DBTimePattern::AdjustForAmPmUsage(bool twelveHourClock, bool forText, int) {
    if (mFlags & kElapsed) return 0;
    const uint32_t halves = mFlags & (kAM | kPM);
    if (Any(kHour)) {
        if (forText || halves == 0) return 0;
        // An any hour with a half becomes a plain hour range: AM gives 0 to 11, PM gives 12 to 23,
        // both give 0 to 23.
        const int lo = halves == (kAM | kPM) ? 0 : halves == kPM ? 12 : 0;
        const int hi = halves == kAM ? 11 : 23;
        mFlags &= ~(GetAnyFlag(kHour) | kNoAmPm | kAM | kPM);
        mFlags |= GetRangeFlag(kHour) | kHoursConverted;
        mOpenEnds &= uint16_t(~(GetNoMinFlag(kHour) | GetNoMaxFlag(kHour)));
        mMin.mHour = lo;
        mMax.mHour = hi;
        return 0;
    }
    int lo = mMin.mHour, hi = mMax.mHour;
    const bool below12 = lo < 12 && hi < 12, above12 = lo > 12 || hi > 12, atMost12 = lo <= 12 && hi <= 12;
    if (mFlags & kNoAmPm) {
        if (forText) return 0;
        // Without a typed half, hours below 12 count as morning, so a bare 9 is 9 AM.
        if (below12) {
            mFlags = (mFlags & ~kNoAmPm) | kAM;
        } else if (twelveHourClock && atMost12 && !(lo < 12 && hi == 12)) {
            // A bare 12 on a 12-hour clock is noon; a range up to 12 typed without the half of
            // the day stays a 24-hour range (it would otherwise run from a PM hour to noon).
            mFlags = (mFlags & ~kNoAmPm) | kPM;
        } else {
            return 0;
        }
    } else {
        // An hour above 12 already says which half is meant, so "either half" is dropped and the
        // hours stand as 24-hour values.
        if (halves == (kAM | kPM) && above12) {
            if (!forText) {
                mFlags &= ~(kNoAmPm | kAM | kPM);
                mFlags |= kHoursConverted;
            }
            return 0;
        }
        // A single half contradicts an hour above 12, so 15 with AM or with PM is refused.
        if (halves != (kAM | kPM) && halves != 0 && above12) return 501;
    }
    if (forText) return 0;
    const uint32_t now = mFlags & (kAM | kPM);
    if (now == (kAM | kPM)) {
        // With both halves the hours hold the morning reading, in which 12 is 0: 12 to 3 becomes 0
        // to 3, and IsMatch adds the twelve hours for the evening.
        if (lo == 12) {
            lo = 0;
            if (hi == 12) hi = 0;
        }
        // A range whose end lies before its start crosses noon: 10 to 2 becomes the single 24-hour
        // range 10 to 14, with no halves left to apply.
        if (hi < lo) {
            mFlags &= ~(kAM | kPM | kHoursConverted);
            mFlags |= kHoursConverted;
            hi += 12;
        }
    } else if (now == kAM) {
        if (lo == 12) lo = 0;
        if (hi == 12) hi = 0;
    } else if (now == kPM) {
        // 3 PM becomes 15, while 12 PM is noon and stays 12. kPM is then cleared so that the
        // twelve hours cannot be added a second time.
        if (lo != 12) lo += 12;
        if (hi != 12) hi += 12;
        mFlags &= ~kPM;
        mFlags |= kHoursConverted;
    }
    mMin.mHour = lo;
    mMax.mHour = hi;
    return 0;
}

// ---- text ----

void DBTimePattern::AppendDateTimeNumber(Text& out, long value, int minDigits) {
    // Negating as unsigned keeps the lowest long value from overflowing. The sign does not count
    // towards minDigits: -5 with two digits is written "-05".
    unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    if (value < 0) Append(out, '-');
    char digits[24];
    int n = 0;
    // Digits come out lowest first and are written backwards below. Ten are enough for any 32-bit
    // component, and the do loop gives zero its one digit.
    do {
        digits[n++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0 && n < 10);
    if (minDigits > 20) minDigits = 20;
    for (int i = n; i < minDigits; ++i) Append(out, '0');
    while (n > 0) Append(out, static_cast<unsigned short>(digits[--n]));
}

namespace {

// "*", a braced range or the value of a component.
void AppendComponent(const DBTimePattern& p, Text& out, int c, int digits, int hiDigits) {
    // Any is tested before range, so a component with both flags is written "*".
    if (p.Any(c)) {
        Append(out, '*');
        return;
    }
    if (p.Range(c)) {
        Append(out, '{');
        // An open end is left blank: "{5..}" has no maximum, "{..8}" no minimum.
        if (!p.NoMin(c)) DBTimePattern::AppendDateTimeNumber(out, TimeComponent(p.mMin, c), digits);
        Append(out, "..");
        if (!p.NoMax(c)) DBTimePattern::AppendDateTimeNumber(out, TimeComponent(p.mMax, c), hiDigits);
        Append(out, '}');
        return;
    }
    // Outside a range only the low bound is written; mMax is not consulted.
    DBTimePattern::AppendDateTimeNumber(out, TimeComponent(p.mMin, c), digits);
}

// Microseconds as a decimal fraction: six digits, trailing zeros dropped, one kept.
void AppendFraction(Text& out, long micro) {
    if (micro < 0) {
        Append(out, '-');
        micro = -micro;
    }
    // Filled from the right so that leading zeros survive: 50 microseconds gives 000050 and is
    // written "00005". Values must stay below one million, as there is room for six digits only.
    char d[6];
    for (int i = 5; i >= 0; --i) {
        d[i] = char('0' + micro % 10);
        micro /= 10;
    }
    int n = 6;
    while (n > 1 && d[n - 1] == '0') --n;
    for (int i = 0; i < n; ++i) Append(out, static_cast<unsigned short>(d[i]));
}

}  // namespace

void DBTimePattern::AppendYearAsText(Text& out, const Locale&) const { AppendComponent(*this, out, kYear, 4, 4); }

void DBTimePattern::AppendMonthAsText(Text& out, const Locale& locale) const {
    const int d = IntlOf(locale).MonthLeadingZero() ? 2 : 1;
    AppendComponent(*this, out, kMonth, d, d);
}

void DBTimePattern::AppendDayAsText(Text& out, const Locale& locale) const {
    const int d = IntlOf(locale).DayLeadingZero() ? 2 : 1;
    AppendComponent(*this, out, kDay, d, d);
}

// Returns false, with nothing written, for a fixed hour of 0 that is not forced. The minute and
// second writers follow the same rule.
bool DBTimePattern::AppendHourAsText(Text& out, const Locale& locale, bool force) const {
    const int d = IntlOf(locale).HourLeadingZero() ? 2 : 1;
    if (!Any(kHour) && !Range(kHour) && !force && mMin.mHour == 0) return false;
    AppendComponent(*this, out, kHour, d, d);
    return true;
}

bool DBTimePattern::AppendMinuteAsText(Text& out, const Locale&, bool force) const {
    if (!Any(kMinute) && !Range(kMinute) && !force && mMin.mMinute == 0) return false;
    AppendComponent(*this, out, kMinute, 2, 2);
    return true;
}

bool DBTimePattern::AppendSecAsText(Text& out, const Locale&, bool force) const {
    if (!Any(kSecond) && !Range(kSecond) && !force && mMin.mSec == 0) return false;
    AppendComponent(*this, out, kSecond, 2, 2);
    return true;
}

void DBTimePattern::AppendUSecAsText(Text& out, const Locale&) const {
    if (Any(kFraction)) {
        Append(out, '*');
        return;
    }
    // Range ends keep all six digits, so 5000 microseconds appears as 005000 and still reads as a
    // fraction.
    if (Range(kFraction)) {
        Append(out, '{');
        if (!NoMin(kFraction)) AppendDateTimeNumber(out, mMin.mMicroSec, 6);
        Append(out, "..");
        if (!NoMax(kFraction)) AppendDateTimeNumber(out, mMax.mMicroSec, 6);
        Append(out, '}');
        return;
    }
    AppendFraction(out, mMin.mMicroSec);
}

void DBTimePattern::AppendAsText(Text& out, DBDataType type, const Locale& locale) const {
    if (mFlags & kEmptyPattern) return;
    const International& intl = IntlOf(locale);
    if (mFlags & kWeekday) {
        Append(out, intl.GetAbbreviatedDayName(mDayOfWeek));
        return;
    }
    if (type != kDBTime) {
        unsigned short sep = intl.GetDateSeparator();
        int order = intl.GetDateOrder();
        // A separator remembered in the pattern wins over the locale's, and "+" also fixes the
        // order as year, month, day whatever the locale says.
        if (mMin.mSepChar != 0) {
            sep = mMin.mSepChar;
            if (sep == '+') order = International::kYearMonthDay;
        }
        if (mFlags & kToday) {
            Append(out, "//");
        } else {
            static const int sequences[6][3] = {{kMonth, kDay, kYear}, {kDay, kMonth, kYear}, {kYear, kMonth, kDay},
                                                {kMonth, kYear, kDay}, {kDay, kYear, kMonth}, {kYear, kDay, kMonth}};
            // The order indexes the table above, so a value outside it falls back to month, day,
            // year.
            if (order < 0 || order > 5) order = 0;
            for (int i = 0; i < 3; ++i) {
                if (i > 0) Append(out, sep);
                switch (sequences[order][i]) {
                case kYear: AppendYearAsText(out, locale); break;
                case kMonth: AppendMonthAsText(out, locale); break;
                default: AppendDayAsText(out, locale); break;
                }
            }
        }
        if (type == kDBDate) return;
        Append(out, ' ');
    }
    // Patterns adjusted with forText keep positive numbers, so this is their only sign.
    if (mFlags & kNegative) Append(out, '-');
    const unsigned short timeSep = intl.GetTimeSeparator();
    // Once a component is written, the smaller ones are forced. With only minute 5 typed, the
    // fixed hour 0 is skipped and the result is "05", the separator and "*" for the any second.
    const bool hour = AppendHourAsText(out, locale, type == kDBTimeStamp || (mTyped & kTypedHour) != 0);
    if (hour) Append(out, timeSep);
    const bool minute = AppendMinuteAsText(out, locale, hour || (mTyped & kTypedMinute) != 0);
    if (minute) Append(out, timeSep);
    AppendSecAsText(out, locale, minute || (mTyped & kTypedSecond) != 0);
    // A fixed typed second also gets its fraction, so an open one shows as ".*" rather than being
    // lost.
    if ((mTyped & kTypedFraction) || ((mTyped & kTypedSecond) && !Any(kSecond))) {
        Append(out, intl.GetDecimalPoint());
        AppendUSecAsText(out, locale);
    }
    if (mFlags & (kNoAmPm | kHoursConverted)) return;
    const bool am = (mFlags & kAM) != 0, pm = (mFlags & kPM) != 0;
    const International& english = *Locale::FixedInternationals(Locale::kEnglish);
    auto half = [&](bool isPM) {
        unistring s = isPM ? intl.GetPMString() : intl.GetAMString();
        if (s.empty()) s = isPM ? english.GetPMString() : english.GetAMString();
        Append(out, s);
    };
    // Either half is shown as " *", unless it was not typed and the locale itself writes AM and
    // PM.
    if (am && pm) {
        if (!((mTyped & kTypedAmPm) == 0 && intl.AMPMFormat())) Append(out, " *");
    } else if (am) {
        // An untyped AM is shown only for a time of day with a typed hour or a fixed nonzero one;
        // a typed AM is always shown here.
        const bool plain = !(mFlags & (kNegative | kElapsed)) &&
                           ((mTyped & kTypedHour) || (!Any(kHour) && !Range(kHour) && mMin.mHour != 0));
        if (plain || (mTyped & kTypedAmPm)) half(false);
    } else if (pm) {
        half(true);
    }
}

// Only a range uses mStart; the other operators with an operand keep it in mPattern. An empty
// pattern writes nothing, so a range open at one side comes out as "...x" or "x...".
void DBTimeRegex::AppendAsText(Text& out, DBDataType type, const Locale& locale) const {
    switch (mOpcode) {
    case kEqual: mPattern.AppendAsText(out, type, locale); break;
    case kLess: Append(out, "<"), mPattern.AppendAsText(out, type, locale); break;
    case kLessOrEqual: Append(out, "<="), mPattern.AppendAsText(out, type, locale); break;
    case kGreater: Append(out, ">"), mPattern.AppendAsText(out, type, locale); break;
    case kGreaterOrEqual: Append(out, ">="), mPattern.AppendAsText(out, type, locale); break;
    case kRange:
        mStart.AppendAsText(out, type, locale);
        Append(out, "...");
        mPattern.AppendAsText(out, type, locale);
        break;
    case kDuplicates: Append(out, "!"); break;
    case kDuplicatesAfterFirst: Append(out, "!!"); break;
    case kEmptyOnly: Append(out, "="); break;
    case kAnyValue: Append(out, "*"); break;
    case kInvalidValue: Append(out, "?"); break;
    case kEmptyExact: Append(out, "=="); break;
    default: break;
    }
}

}  // namespace Quarn
