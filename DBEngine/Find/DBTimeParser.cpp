// Reading date and time criteria: the text cut into fragments, then the fragments read as
// operators, values and ranges into date and time patterns.

#include "DBEngine/Find/DBTimeParser.h"

#include "DBEngine/Values/DBData.h"
#include "Support/Locale/International.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/Unicode.h"
#include "Support/Text/UnicodeFolding.h"

namespace Quarn {

namespace {

// These codes are shared: the DateComponent enumerators are cast to them in GetDateComponent, and
// the table in GetTimeComponent yields the time ones. They also select the flags that
// DBTimePattern hands out per component, so renumbering one means changing them together. There is
// no 5 between hour and minute.
constexpr int kYearC = 1, kMonthC = 2, kDayC = 3, kHourC = 4, kMinuteC = 6, kSecondC = 7, kFractionC = 8;
constexpr uint16_t kTypedYear = 0x1, kTypedAmPm = 0x10;

unsigned short Ascii(unsigned short ch) { return Unicode::ConvertToASCII(ch); }

// The character is folded to its ASCII form first, so wide spaces that fold to 0x20 count as well.
// Line feed (0x0A) is not in the list.
bool IsWhite(unsigned short ch) {
    const unsigned short c = Ascii(ch);
    return c == 0x09 || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x20;
}

bool IsDigit(unsigned short ch) {
    const unsigned short c = Ascii(ch);
    return c >= '0' && c <= '9';
}

// A leading white-space character removed, as the texts are compared at a position.
unistring Trimmed(const unistring& s) {
    // One character goes, not a whole run: " AM" becomes "AM". The trim is needed because
    // ConvertToFragments turns white space into a fragment of its own before it looks for these
    // texts, so a pattern with a leading space would not match.
    if (!s.empty() && IsWhite(s[0])) return unistring(s, 1);
    return s;
}

// A numeric range over the Token enumerators, so their order in the enum matters: moving a token
// across 10 or 21 changes whether a "*" in front of it is a criterion of its own or the beginning
// of a value.
bool InValueTokens(int token) { return token >= 10 && token <= 21; }

// The bits of mTyped record what the user wrote, apart from the pattern's flags, which say what is
// open. That is how a typed "*" year differs from a year left out. Date bits lie in the low byte,
// so a whole date is 0x7; time bits begin at 0x100.
uint16_t TypedBit(int component) {
    switch (component) {
    case kYearC: return 0x1;
    case kMonthC: return 0x2;
    case kDayC: return 0x4;
    case kHourC: return 0x100;
    case kMinuteC: return 0x200;
    case kSecondC: return 0x400;
    case kFractionC: return 0x800;
    default: return 0;
    }
}

// The casts narrow without a check: hours and microseconds keep 32 bits, the others 16.
// SetComponent tests the range before it calls this, and a new caller has to do the same.
void SetBoundComponent(DateTime& t, int c, long v) {
    switch (c) {
    case kYearC: t.mYear = int16_t(v); break;
    case kMonthC: t.mMonth = int16_t(v); break;
    case kDayC: t.mDay = int16_t(v); break;
    case kHourC: t.mHour = int32_t(v); break;
    case kMinuteC: t.mMinute = int16_t(v); break;
    case kSecondC: t.mSec = int16_t(v); break;
    case kFractionC: t.mMicroSec = int32_t(v); break;
    default: break;
    }
}

// Brings a typed fraction to microseconds by its digit count, since the value alone has lost its
// leading zeros: "5" gives 500000, "05" (value 5, two digits) gives 50000, and "1234567" is cut to
// 123456.
long ScaleFraction(long value, int digits) {
    for (int d = digits; d < 6; ++d) value *= 10;
    for (int d = digits; d > 6; --d) value /= 10;
    return value;
}

}  // namespace

DBTimeParser::DBTimeParser(const Locale& locale, bool fourDigitYears, bool secondFlag)
    : mDataType(kDBTimeStamp), mLocale(locale), mFourDigitYears(fourDigitYears), mSecondFlag(secondFlag) {
    const International* english = Locale::FixedInternationals(Locale::kEnglish);
    const International* own = mLocale.GetInternational();
    if (own) {
        // Without an International for the locale both own texts stay empty; ConvertToFragments
        // skips empty patterns, so the English ones still work.
        mAMText = Trimmed(own->GetAMString());
        mPMText = Trimmed(own->GetPMString());
    }
    // English answers never change: read once for the process.
    static const unistring sEnglishAM = Trimmed(english->GetAMString()), sEnglishPM = Trimmed(english->GetPMString());
    mEnglishAMText = sEnglishAM;
    mEnglishPMText = sEnglishPM;
    // The order matters: AM texts stand at even places and PM texts at odd ones, and
    // ConvertToFragments takes i % 2 as the half of the day.
    const unistring* texts[4] = {&mAMText, &mPMText, &mEnglishAMText, &mEnglishPMText};
    for (int i = 0; i < 4; ++i) {
        mHalfOfDayTexts[i].Set(texts[i]->data(), texts[i]->size());
        // The folded first character is a cheap filter before the full comparison. It must be
        // folded just as ConvertToFragments folds the character it reads, or a text would be
        // passed over.
        mHalfOfDayFirst[i] = texts[i]->empty() ? 0 : Unicode::FoldCase((*texts[i])[0], Unicode::kLowerCase, 0);
    }
}

void DBTimeParser::LoadDayNames() {
    mDayNamesLoaded = true;
    // The day names of the locale, of English and of the locale's own country, each list
    // once: the names are looked for at every position where a day name may begin.
    const International* english = Locale::FixedInternationals(Locale::kEnglish);
    const International* own = mLocale.GetInternational();
    const International* sets[3] = {own, english, own ? Locale::FixedInternationals(own->GetCountryCode()) : nullptr};
    for (int i = 0; i < 3; ++i) {
        const International* set = sets[i];
        if (!set) continue;
        bool seen = false;
        // Lists are compared by address: an English locale gives the same object more than once,
        // and searching it again would cost time at each position without finding more.
        for (int j = 0; j < i; ++j) seen = seen || sets[j] == set;
        if (seen) continue;
        DayNames& names = mDayNames[mDayNameSets++];
        for (int day = 1; day <= 7; ++day) {
            // Full names take places 0 to 6 and abbreviations 7 to 13, so i % 7 + 1 gives the day
            // back in either half: place 8 is day 2.
            names.mNames[day - 1] = set->GetDayName(day);
            names.mNames[day + 6] = set->GetAbbreviatedDayName(day);
        }
        for (int k = 0; k < 14; ++k) {
            const unistring& n = names.mNames[k];
            if (n.empty()) continue;
            unsigned short folded = n[0];
            // The second character goes along because the folding looks at a pair. GetDayNames
            // folds the text with its own next character in the same way; the two calls have to
            // stay alike for the first-character filter to hold.
            Unicode::FoldAll(n[0], n.size() > 1 ? n[1] : 0, folded, 0);
            names.mFirst[k] = folded;
        }
    }
}

DBTimeParser::~DBTimeParser() = default;

// A position past the last fragment answers kEnd, so the scans can look one or two fragments ahead
// without testing the size.
DBTimeParser::Token DBTimeParser::TokenAt(unsigned position) const {
    return position < mFragments.size() ? mFragments[position].mToken : kEnd;
}

// ---- fragments ----

bool DBTimeParser::MatchDayName(const TextBuffer& text, const unistring& name) {
    // mPosition moves past the name on success only; after a failure the caller tries the next
    // name from the same place.
    if (name.empty()) return false;
    if (!text.IsMatchFoldingAll(name.data(), mPosition, name.size(), 0)) return false;
    const unsigned long after = mPosition + name.size();
    if (after < text.GetLength()) {
        const int cls = Unicode::GetWordBreakClass(text.GetChar(after));
        // The character behind the name must be of word-break class 0 or 1, otherwise the name is
        // refused. At the end of the text no such test is needed.
        if (cls != 0 && cls != 1) return false;
    } else if (after > text.GetLength()) {
        return false;
    }
    mPosition = unsigned(after);
    return true;
}

bool DBTimeParser::GetDayNames(const TextBuffer& text, const DayNames& names, TimeFragment& fragment) {
    const unsigned short ch = text.GetChar(mPosition);
    if (Unicode::GetWordBreakClass(ch) == 2) return false;
    unsigned short folded = ch;
    Unicode::FoldAll(ch, mPosition + 1 < text.GetLength() ? text.GetChar(mPosition + 1) : 0, folded, 0);
    for (int i = 0; i < 14; ++i) {
        if (names.mFirst[i] != folded) continue;
        if (MatchDayName(text, names.mNames[i])) {
            fragment.mToken = kDayName;
            fragment.mValue = i % 7 + 1;
            return true;
        }
    }
    return false;
}

bool DBTimeParser::GetDayNames(const TextBuffer& text, TimeFragment& fragment) {
    // No name begins with an ASCII character other than a letter (digits, separators,
    // operators): those positions are not worth the search.
    const unsigned short a = Ascii(text.GetChar(mPosition));
    if (a < 0x80 && !((a | 0x20) >= 'a' && (a | 0x20) <= 'z')) return false;
    // Loading waits until a character that could begin a name turns up, so a criterion of ASCII
    // digits and separators does not pay for reading the lists.
    if (!mDayNamesLoaded) LoadDayNames();
    for (unsigned i = 0; i < mDayNameSets; ++i)
        if (GetDayNames(text, mDayNames[i], fragment)) return true;
    return false;
}

bool DBTimeParser::GetPunct(const TextBuffer& text, TimeFragment& fragment) {
    static const unsigned short kEllipsis3[] = {'.', '.', '.'}, kEllipsis2[] = {'.', '.'},
                                kLE[] = {'<', '='}, kGE[] = {'>', '='}, kToday[] = {'/', '/'};
    struct Multi {
        const unsigned short* units;
        unsigned long count;
        Token token;
    };
    // Longer signs come before their own beginnings. With ".." tried first, "..." would leave a
    // stray point behind, and the single-character table below would split "<=" into "<" and "="
    // and "//" into two date separators.
    static const Multi multis[] = {{kEllipsis3, 3, kRange},
                                   {kEllipsis2, 2, kRange},
                                   {kLE, 2, kLessEqual},
                                   {kGE, 2, kGreaterEqual},
                                   {kToday, 2, kCurrentDate}};
    const unsigned short first = text.GetChar(mPosition);
    for (const Multi& m : multis) {
        if (m.units[0] == first && text.IsMatch(m.units, mPosition, m.count)) {
            fragment.mToken = m.token;
            mPosition += unsigned(m.count);
            return true;
        }
    }
    static const struct {
        unsigned short ch;
        Token token;
    } kPunctTbl[] = {{'=', kEqual}, {0x2264, kLessEqual}, {0x2265, kGreaterEqual}, {'<', kLess},
                     {'>', kGreater}, {'!', kDuplicate}, {'?', kInvalid}, {'*', kAnyValue},
                     {'{', kOpenBrace}, {'}', kCloseBrace}, {0x2026, kRange}, {'/', kDateSeparator},
                     {':', kTimeSeparator}, {'+', kPlus}, {'-', kMinus}};
    const unsigned short c = Ascii(text.GetChar(mPosition));
    for (const auto& p : kPunctTbl) {
        if (p.ch != c) continue;
        fragment.mToken = p.token;
        // A hyphen separates date parts, as in 2020-5-6, except in a time field, where it stays a
        // minus for negative times. kMinus therefore arises in time fields alone.
        if (p.token == kMinus && mDataType != kDBTime) fragment.mToken = kDateSeparator;
        ++mPosition;
        return true;
    }
    return false;
}

// Cuts the text into fragments from left to right. The tests run in a fixed order, and the first
// that fits wins: day name, white space, AM or PM, era letter, sign, locale separator, number.
// Here mPosition is an index into the text; the later reading uses the same member as an index
// into mFragments.
DBError DBTimeParser::ConvertToFragments(const TextBuffer& text) {
    DBError error;
    mPosition = 0;
    mFragments.clear();
    const unsigned long length = text.GetLength();
    const International* intl = mLocale.GetInternational();
    const unsigned short dateSep = intl ? intl->GetDateSeparator() : '/';
    const unsigned short timeSep = intl ? intl->GetTimeSeparator() : ':';
    const unsigned short decimal = intl ? intl->GetDecimalPoint() : '.';
    // A separator of 0 means the locale has none and matches nothing. Both sides are also compared
    // in ASCII form, so a fullwidth separator is accepted for a plain one.
    auto sameChar = [](unsigned short a, unsigned short b) { return a != 0 && (a == b || Ascii(a) == Ascii(b)); };
    while (error == 0 && mPosition < length) {
        TimeFragment fragment;
        const unsigned short ch = text.GetChar(mPosition);
        // Day names must be tried before the era letters below: "Tuesday" begins with a t that no
        // digit, "*" or "{" follows, and would end there with 500. Time fields have no day names,
        // so the search is left out for them.
        if (mDataType != kDBTime && GetDayNames(text, fragment)) {
            mFragments.push_back(fragment);
            continue;
        }
        if (IsWhite(ch)) {
            while (mPosition < length && IsWhite(text.GetChar(mPosition))) ++mPosition;
            fragment.mToken = kSpace;
            mFragments.push_back(fragment);
            continue;
        }
        bool amPm = false;
        const unsigned short lower = Unicode::FoldCase(ch, Unicode::kLowerCase, 0);
        for (int i = 0; i < 4 && !amPm; ++i) {
            const TextBuffer& pattern = mHalfOfDayTexts[i];
            if (pattern.IsEmpty() || mHalfOfDayFirst[i] != lower) continue;
            if (text.IsMatchFoldingCase(pattern, mPosition, 0)) {
                fragment.mToken = kAmPm;
                fragment.mValue = i % 2;
                mPosition += unsigned(pattern.GetLength());
                amPm = true;
            }
        }
        if (amPm) {
            mFragments.push_back(fragment);
            continue;
        }
        unsigned short folded = ch;
        const unsigned short next = mPosition + 1 < length ? text.GetChar(mPosition + 1) : 0;
        Unicode::FoldAll(ch, next, folded, 0);
        // An era letter must stand directly before a number, a "*" or a "{", as in "h5", "s*" or
        // "t{1...3}"; otherwise the criterion fails with 500. The letter makes no fragment of its
        // own: it is kept in mMark, and the code below fills the token of what follows into the
        // same fragment.
        if (folded == 'h' || folded == 'm' || folded == 's' || folded == 't' || folded == 'r') {
            const unsigned short n = Ascii(next);
            if (n != '*' && n != '{' && !(n >= '0' && n <= '9')) {
                error = 500;
                break;
            }
            fragment.mMark = folded;
            ++mPosition;
        }
        if (GetPunct(text, fragment)) {
            mFragments.push_back(fragment);
            continue;
        }
        const unsigned short cur = text.GetChar(mPosition);
        // The date separator is tested before the decimal point. In a locale where both are the
        // same character, each one becomes kDateSeparator here, and ScanForTimeComponents turns it
        // into kDecimalPoint when it reads a time.
        if (sameChar(dateSep, cur)) fragment.mToken = kDateSeparator;
        else if (sameChar(timeSep, cur)) fragment.mToken = kTimeSeparator;
        else if (sameChar(decimal, cur)) fragment.mToken = kDecimalPoint;
        else if (Ascii(cur) == '.') fragment.mToken = kDateSeparator;
        if (fragment.mToken != 0) {
            ++mPosition;
            mFragments.push_back(fragment);
            continue;
        }
        if (IsDigit(cur)) {
            int32_t value = 0;
            int16_t digits = 0;
            bool full = false;  // a digit was refused: the rest of the run is ignored
            while (mPosition < length && IsDigit(text.GetChar(mPosition))) {
                const int d = Unicode::GetNumericValue(text.GetChar(mPosition));
                const int digit = d >= 0 && d <= 9 ? d : Ascii(text.GetChar(mPosition)) - '0';
                // Nine digits always fit in 32 bits. A further one is taken only while value * 10
                // + digit still fits: 123456789 followed by 0 becomes 1234567890, while after
                // 999999999 the next 9 is refused. mDigits counts the accepted digits, leading
                // zeros included.
                if (!full && (digits < 9 || value <= 214748364 - digit)) {
                    value = value * 10 + digit;
                    ++digits;
                } else {
                    full = true;
                }
                ++mPosition;
            }
            fragment.mToken = kNumber;
            fragment.mValue = value;
            fragment.mDigits = digits;
            // A minus that is not the first fragment is folded into its number: ">-5" becomes ">"
            // and -5. In "-5" the minus is the only fragment so far and stays, and ParseDateTime
            // turns it into the kNegative flag.
            if (mFragments.size() >= 2 && mFragments.back().mToken == kMinus) {
                mFragments.pop_back();
                fragment.mValue = -fragment.mValue;
            }
            mFragments.push_back(fragment);
            continue;
        }
        error = 500;
    }
    // The closing kEnd is added after an error too, so mFragments is not empty once this method
    // has run.
    TimeFragment end;
    end.mToken = kEnd;
    mFragments.push_back(end);
    return error;
}

// ---- criteria ----

DBError DBTimeParser::Parse(const TextBuffer& text, DBDataType type, bool forText) {
    // Results of a former call go first, so one parser can read several criteria. After an error
    // mRegexes may hold the criteria that came before the bad one; the translator and the
    // validator ask for the text form only after a 0.
    mRegexes.clear();
    mFragments.clear();
    mDataType = type;
    mForText = forText;
    if (type != kDBDate && type != kDBTime && type != kDBTimeStamp) return 508;
    if (text.GetLength() > kMaxCriterionLength) return 508;
    DBError error = ConvertToFragments(text);
    if (error == 0) error = Parse();
    return error;
}

// Reads one criterion per turn until kEnd; several may stand side by side, separated by spaces or
// not. From here on mPosition counts fragments, no longer characters.
DBError DBTimeParser::Parse() {
    DBError error;
    mPosition = 0;
    while (error == 0) {
        while (TokenAt(mPosition) == kSpace) ++mPosition;
        if (TokenAt(mPosition) == kEnd) break;
        const unsigned start = mPosition;
        DBTimeRegex regex;
        const TimeFragment& f = mFragments[mPosition];
        auto anyAlone = [&](unsigned at) {
            // A "*" without mark that no value component follows.
            if (TokenAt(at) != kAnyValue || mFragments[at].mMark != 0) return false;
            const Token after = TokenAt(at + 1);
            if (!InValueTokens(after)) return true;
            return after == kSpace && !InValueTokens(TokenAt(at + 2));
        };
        switch (f.mToken) {
        case kEqual:
            ++mPosition;
            // Three readings of "=": "=*" is any value, "=" with a value behind it is that value,
            // and "=" with nothing readable behind it finds empty fields. ParseDateTime says the
            // last with 8 and puts the position back, so what follows starts a new criterion.
            regex.mOpcode = DBTimeRegex::kEqual;
            if (anyAlone(mPosition)) {
                ++mPosition;
                regex.mOpcode = DBTimeRegex::kAnyValue;
            } else {
                error = ParseDateTime(regex);
                if (error == 8) {
                    error = 0;
                    regex.mOpcode = DBTimeRegex::kEmptyOnly;
                }
            }
            break;
        case kLess: case kLessEqual: case kGreater: case kGreaterEqual:
            ++mPosition;
            // f refers into mFragments. That holds during the whole turn because the scans change
            // fragments in place but do not add or remove any.
            regex.mOpcode = f.mToken == kLess ? DBTimeRegex::kLess
                            : f.mToken == kLessEqual ? DBTimeRegex::kLessOrEqual
                            : f.mToken == kGreater ? DBTimeRegex::kGreater
                                                   : DBTimeRegex::kGreaterOrEqual;
            error = ParseDateTime(regex);
            break;
        case kDuplicate:
            ++mPosition;
            regex.mOpcode = DBTimeRegex::kDuplicates;
            break;
        case kInvalid:
            ++mPosition;
            regex.mOpcode = DBTimeRegex::kInvalidValue;
            break;
        case kRange: case kAnyValue: case kOpenBrace: case kCloseBrace: case kCurrentDate: case kAmPm:
        case kDecimalPoint: case kMinus: case kNumber: case kDayName:
            if (anyAlone(mPosition)) {
                ++mPosition;
                regex.mOpcode = DBTimeRegex::kAnyValue;
            } else {
                error = ParseRange(regex);
            }
            break;
        default:
            // A separator or a plus sign cannot begin a criterion: "/5" ends here.
            error = 508;
            break;
        }
        // The 8 means "no value here" inside the parser and must not leave it. Behind an operator
        // such as "<" a value is required, so it becomes the ordinary invalid-criterion code.
        if (error == 8) error = 508;
        if (error == 0) {
            regex.ConvertToRanges(mDataType);
            mRegexes.push_back(regex);
        }
        // Guards against an endless loop: a criterion that was accepted without using up a
        // fragment would be read again in the next turn.
        if (error == 0 && TokenAt(mPosition) != kEnd && mPosition == start) error = 508;
    }
    return error;
}

// Reads a value, or a range with one end open. A single value ends up in mPattern; for a range the
// start moves to mStart and mPattern holds the end.
DBError DBTimeParser::ParseRange(DBTimeRegex& regex) {
    const DBError first = ParseDateTime(regex);
    unsigned at = mPosition;
    // One space before the range sign belongs to the range. The position is not moved until the
    // sign is certain, so after a single value the space is left for the caller.
    if (TokenAt(at) == kSpace && TokenAt(at + 1) == kRange) ++at;
    if (TokenAt(at) != kRange) {
        regex.mOpcode = DBTimeRegex::kEqual;
        return first;
    }
    // A first value that fails its own checks reports that, as it would standing alone.
    if (first != 0 && first != 8) return first;
    mPosition = at + 1;
    regex.mOpcode = DBTimeRegex::kRange;
    // The start has to be saved and the pattern reset before the second reading, since
    // ParseDateTime writes into mPattern and adds to the flags it finds there. An open start
    // carries kEmptyPattern, which GetAsText tests for.
    regex.mStart = regex.mPattern;
    regex.mPattern.Reset();
    const DBError second = ParseDateTime(regex);
    // An open end is fine after a start, as in "5/6/2020...", but a range sign with nothing on
    // either side is refused.
    if (second == 8) return first == 8 ? DBError(508) : DBError(0);
    return second;
}

// Reads one value into regex.mPattern: optional space and minus, then a day name, or a date, a
// time and a half of the day as far as the field's type has them. Parts that are plain numbers get
// the same value in mMin and mMax. Answers 8, with the position restored, when no value begins
// here.
DBError DBTimeParser::ParseDateTime(DBTimeRegex& regex) {
    DBTimePattern& p = regex.mPattern;
    DBError error;
    const unsigned start = mPosition;
    if (TokenAt(mPosition) == kSpace) ++mPosition;
    if (TokenAt(mPosition) == kMinus) {
        ++mPosition;
        p.mFlags |= DBTimePattern::kNegative;
    }
    const Token t = TokenAt(mPosition);
    bool finalChecks = false;
    if (t == kDayName) {
        if (p.mFlags & DBTimePattern::kNegative) return 508;
        // The assignment drops the other flags: a weekday pattern has no date or time parts, and
        // finalChecks skips reading them.
        p.mFlags = DBTimePattern::kWeekday;
        p.mDayOfWeek = int16_t(mFragments[mPosition].mValue);
        ++mPosition;
        const International* intl = mLocale.GetInternational();
        regex.mFirstDayOfWeek = uint16_t(intl ? intl->GetFirstDayOfWeek() : 1);
        finalChecks = true;
    } else if (t != kAnyValue && t != kOpenBrace && t != kCloseBrace && t != kCurrentDate && t != kAmPm &&
               t != kDecimalPoint && t != kNumber) {
        p.mFlags = DBTimePattern::kEmptyPattern;
        mPosition = start;
        return 8;
    }
    bool dateRead = false, timeRead = false;
    if (!finalChecks) {
        if (mDataType == kDBDate || mDataType == kDBTimeStamp) {
            std::vector<DateComponent> components;
            const International* intl = mLocale.GetInternational();
            int order = intl ? intl->GetDateOrder() : 0;
            bool found = false;
            // The scan only looks ahead and decides which component each number is; mPosition
            // stays at the first one. The loop below then consumes the components in that order.
            error = ScanForDateComponents(components, order, found);
            if (error != 0) return error;
            if (found) {
                dateRead = true;
                for (size_t i = 0; i < components.size() && error == 0; ++i) {
                    if (i > 0) {
                        const Token sep = TokenAt(mPosition);
                        if (sep != kDateSeparator && sep != kDecimalPoint) return 508;
                        ++mPosition;
                    }
                    error = GetDateComponent(regex, components[i]);
                }
                if (error != 0) return error;
                // A year left out means this year: "5/6" in a month-first locale is May 6 of the
                // current year. A "*" typed for the year has set its bit in mTyped, so it remains
                // open.
                if (!(p.mTyped & kTypedYear)) {
                    DateTime now;
                    now.Now();
                    p.mMin.mYear = p.mMax.mYear = now.mYear;
                    p.mFlags &= ~DBTimePattern::GetAnyFlag(kYearC);
                }
            } else {
                // No date was found, so the time belongs to today: "10:30" in a time stamp field
                // looks for that time on the current date.
                DateTime now;
                now.Now();
                p.mMin.SetDate(now.mMonth, now.mDay, now.mYear, true);
                p.mMax.SetDate(now.mMonth, now.mDay, now.mYear, true);
                p.mFlags &= ~(DBTimePattern::GetAnyFlag(kYearC) | DBTimePattern::GetAnyFlag(kMonthC) |
                              DBTimePattern::GetAnyFlag(kDayC));
            }
        }
        if (mDataType != kDBDate) {
            if (TokenAt(mPosition) != kEnd) {
                // The space between date and time is passed on trial. If no time follows, the
                // position goes back, since the space may lead to AM or PM or to the next
                // criterion.
                const unsigned before = mPosition;
                if (dateRead && TokenAt(mPosition) == kSpace) ++mPosition;
                unsigned first = 1, last = 0;
                error = ScanForTimeComponents(first, last);
                if (error != 0) return error;
                if (last != 0) {
                    // A time that starts with its fraction, such as ".5", has the decimal point in
                    // front of the first component instead of behind the seconds.
                    if (first == 4) {
                        if (TokenAt(mPosition) != kDecimalPoint) return 501;
                        ++mPosition;
                    }
                    if (last > 4) return 501;
                    for (unsigned i = first; i <= last; ++i) {
                        error = GetTimeComponent(regex, i, last);
                        if (error != 0) return error;
                        timeRead = true;
                        if (i == 3) {
                            if (TokenAt(mPosition) == kDecimalPoint) {
                                ++mPosition;
                                // The point counts as a typed fraction even when no digits follow
                                // it, as in "1:30:15."; the bit is the one TypedBit gives for
                                // kFractionC.
                                p.mTyped |= 0x800;
                            } else if (last > 3) {
                                return 501;
                            }
                        } else if (i < last) {
                            if (TokenAt(mPosition) != kTimeSeparator) return 508;
                            ++mPosition;
                        }
                    }
                } else {
                    mPosition = before;
                }
            }
            // The half of the day.
            if (TokenAt(mPosition) != kEnd) {
                const unsigned before = mPosition;
                bool space = false;
                // AM or PM may follow with or without a space. When neither it nor a fitting "*"
                // comes, the space is given back by restoring the position.
                if (TokenAt(mPosition) == kSpace) {
                    ++mPosition;
                    space = true;
                }
                const Token s = TokenAt(mPosition);
                if (s == kAmPm) {
                    if (dateRead && !timeRead && !space) return 501;
                    p.mFlags &= ~(DBTimePattern::kNoAmPm | DBTimePattern::kAM | DBTimePattern::kPM);
                    p.mFlags |= mFragments[mPosition].mValue == 0 ? DBTimePattern::kAM : DBTimePattern::kPM;
                    p.mTyped |= kTypedAmPm;
                    ++mPosition;
                } else if (space && s == kAnyValue &&
                           (TokenAt(mPosition + 1) == kEnd || TokenAt(mPosition + 1) == kSpace ||
                            TokenAt(mPosition + 1) == kRange)) {
                    // A "*" set off by a space after the value means either half of the day, as in
                    // "10:30 *", so both flags are set. This is why GetAsText writes a lone
                    // any-value criterion as "=*" in fields that hold a time.
                    p.mFlags &= ~DBTimePattern::kNoAmPm;
                    p.mFlags |= DBTimePattern::kAM | DBTimePattern::kPM;
                    p.mTyped |= kTypedAmPm;
                    ++mPosition;
                } else {
                    mPosition = before;
                }
            }
        }
    }
    // Final checks.
    error = p.AdjustForElapsedTime(mDataType, mForText);
    if (error != 0) return error;
    if (mDataType != kDBDate) {
        const International* intl = mLocale.GetInternational();
        error = p.AdjustForAmPmUsage(intl ? intl->AMPMFormat() : true, mForText, regex.mOpcode);
        if (error != 0) return error;
    }
    if (mDataType == kDBTime) return 0;
    if (!(p.mFlags & DBTimePattern::kWeekday)) {
        if (!(p.mFlags & 0xF7)) {
            const DateTime& m = p.mMax;
            // The day is checked against the month's length in that very year: February 29 passes
            // for 2020 and gives 500 for 2021. SetComponent cannot see this, as it handles one
            // component at a time.
            if (m.mYear < 1 || m.mYear > 4000 || m.mDay < 1 || m.mDay > Calendar::DaysInMonth(m.mYear, m.mMonth))
                return 500;
        } else if (!(p.mFlags & 0xE6)) {
            if (!p.mMax.IsMonthDayCombinationValid()) return 500;
        }
    }
    return 0;
}

// Looks ahead from mPosition without moving it, counts the date components and names each one by
// the locale's order. It may change fragments: eras are handed down into braces and "+" becomes a
// separator. found tells whether there is a date at all; with no date, components is empty.
DBError DBTimeParser::ScanForDateComponents(std::vector<DateComponent>& components, int& order, bool& found) {
    components.clear();
    found = false;
    const bool dateField = mDataType == kDBDate;
restart:
    unsigned pos = mPosition;
    const unsigned first = pos;
    unsigned count = 0, yearPos = 0;
    bool marked = false, today = false;
    for (;;) {
        // A component expected at pos.
        const Token t = TokenAt(pos);
        bool component = true;
        // Expects count to be raised already, so yearPos is the one-based place of the year and 0
        // means not recognized. An era mark or more than two digits gives a year away; an era on
        // the first component also switches the order to year, month, day.
        auto noteYear = [&](const TimeFragment& f) {
            if (f.mMark != 0 || f.mDigits > 2) yearPos = count;
            if (f.mMark != 0 && count == 1) order = International::kYearMonthDay;
        };
        switch (t) {
        case kAnyValue:
            ++count;
            marked = true;
            noteYear(mFragments[pos]);
            ++pos;
            break;
        case kNumber:
            ++count;
            noteYear(mFragments[pos]);
            ++pos;
            break;
        case kOpenBrace: {
            ++count;
            TimeFragment& brace = mFragments[pos];
            noteYear(brace);
            ++pos;
            // Called once for each end of the braces; a missing number is an open end. A short
            // number without an era takes the one before the brace, so "h{1...5}" marks both ends
            // with h, while an era in both places is an error.
            auto inner = [&]() -> DBError {
                if (TokenAt(pos) != kNumber) return 0;
                TimeFragment& n = mFragments[pos];
                if (n.mMark != 0 && brace.mMark != 0 && brace.mMark != '+') return 500;
                if (n.mMark == 0 && n.mDigits <= 2) n.mMark = brace.mMark;
                if (n.mMark != 0 || n.mDigits > 2) yearPos = count;
                ++pos;
                return 0;
            };
            // The range sign is optional in this look-ahead, so "{5}" passes here;
            // GetDateComponent insists on it and answers 508.
            if (DBError e = inner(); e != 0) return e;
            if (TokenAt(pos) == kRange) ++pos;
            if (DBError e = inner(); e != 0) return e;
            if (TokenAt(pos) != kCloseBrace) return 508;
            ++pos;
            break;
        }
        case kCloseBrace:
            return 508;
        case kCurrentDate: {
            const Token after = TokenAt(pos + 1);
            // "//" stands for the whole date, so it must be the first component, with a space, a
            // range sign or the end behind it.
            if (count != 0 || (after != kSpace && after != kRange && after != kEnd)) return 508;
            ++count;
            today = marked = true;
            ++pos;
            break;
        }
        // Signs of a time. In a time stamp field everything counted so far was part of the time,
        // as the 10 in "10:30", so the count is dropped and no date is reported; a date field
        // cannot hold them.
        case kAmPm: case kTimeSeparator: case kDecimalPoint:
            if (!dateField) {
                count = 0;
                yearPos = 0;
                marked = today = false;
                goto done;
            }
            return 500;
        default:
            component = false;
            break;
        }
        if (!component) break;
        if (count > 3) return 500;
        // After a component.
        const Token s = TokenAt(pos);
        if (s == kDateSeparator) {
            ++pos;
            if (TokenAt(pos) == kEnd) break;
            continue;
        }
        // In a time stamp field a decimal point may belong to a time, so it separates date parts
        // only with a second point two fragments on or after two components: "10.5.2020" is a
        // date, "10.5" is left to the time scan.
        if (s == kDecimalPoint && (dateField || count == 2 || TokenAt(pos + 2) == kDecimalPoint)) {
            ++pos;
            if (TokenAt(pos) == kEnd) break;
            continue;
        }
        if (s == kPlus) {
            // A "+" forces year, month, day order. It is rewritten as a plain separator before the
            // scan starts over, so each restart has one fewer and the loop ends. The '+' mark on
            // the first component makes noteYear take it for the year.
            mFragments[pos].mToken = kDateSeparator;
            order = International::kYearMonthDay;
            if (mFragments[first].mMark == 0) mFragments[first].mMark = '+';
            goto restart;
        }
        // Anything else is read as where a component is expected.
    }
done:
    if (count > 3) return 500;
    // Indexed by the locale's date order: row 0 is month, day, year. An order outside 0 to 5 is
    // read as row 0.
    static const DateComponent sequences[6][3] = {
        {kMonthComponent, kDayComponent, kYearComponent}, {kDayComponent, kMonthComponent, kYearComponent},
        {kYearComponent, kMonthComponent, kDayComponent}, {kMonthComponent, kYearComponent, kDayComponent},
        {kDayComponent, kYearComponent, kMonthComponent}, {kYearComponent, kDayComponent, kMonthComponent}};
    if (order < 0 || order > 5) order = 0;
    switch (count) {
    case 0:
        break;
    case 1:
        // A lone number of one or two digits is a month, so "5" in a date field finds May of this
        // year; "2020" is a year. For "//" the year component is just a carrier, as
        // GetDateComponent sets all three parts then.
        components.push_back(today || yearPos == 1 ? kYearComponent : kMonthComponent);
        if (today) components.back() = kYearComponent;
        break;
    case 2:
        // With two components the year must stand where the order allows it: "2020/5" is refused
        // in orders 0 and 1, which put the year last, and gives year and month in order 2. Without
        // a recognized year the two are month and day, in the order's sequence.
        if (yearPos == 1) {
            if (order == 0 || order == 1) return 500;
            components = {kYearComponent, order == 3 ? kDayComponent : kMonthComponent};
        } else if (yearPos == 2) {
            if (order == 2 || order == 5) return 500;
            components = {order == 4 ? kDayComponent : kMonthComponent, kYearComponent};
        } else if (order == 0 || order == 2 || order == 3) {
            components = {kMonthComponent, kDayComponent};
        } else {
            components = {kDayComponent, kMonthComponent};
        }
        break;
    default:
        for (int i = 0; i < 3; ++i) {
            components.push_back(sequences[order][i]);
            // A recognized year has to be at its own place: "5/2020/6" fails in order 0. A
            // two-digit year is not recognized as such and is taken by position alone.
            if (yearPos != 0 && sequences[order][i] == kYearComponent && unsigned(i + 1) != yearPos) return 500;
        }
        break;
    }
    // In a time stamp field a single short number is no date: "10" goes on to the time scan and
    // becomes the hour. With more than two digits, or an era, it is a year.
    found = marked || count >= 2 || (count == 1 && dateField) || (count == 1 && yearPos == 1);
    if (!found) components.clear();
    return 0;
}

DBError DBTimeParser::ReadYear(const TimeFragment& f, long& year) const {
    int value = f.mValue;
    if (f.mMark != 0) {
        // Years with an era are converted to calendar years; a number outside 0 to 10000 is passed
        // on unchanged. The limits of 1 to 4000 are applied afterwards by SetComponent.
        if (value >= 0 && value <= 10000) DateTime::AdjustEmperorYear(value, f.mMark, f.mDigits);
    } else if (f.mDigits < 4) {
        // Digits are counted as typed, so "0005" is the year 5 even when four digits are demanded.
        // Otherwise one or two digits are moved into a century, and three are taken as they stand.
        if (mFourDigitYears) return 500;
        if (f.mDigits <= 2) DateTime::AdjustTwoDigitYear(value);
    }
    year = value;
    return 0;
}

DBError DBTimeParser::GetDateComponent(DBTimeRegex& regex, DateComponent component) {
    DBTimePattern& p = regex.mPattern;
    const TimeFragment& f = mFragments[mPosition];
    const int c = int(component);
    // An era belongs to a year. The '+' mark is let through because the scan puts it on the first
    // component merely to fix the order.
    if (c != kYearC && f.mMark != 0 && f.mMark != '+') return 500;
    switch (f.mToken) {
    case kNumber: {
        p.mFlags &= ~DBTimePattern::GetAnyFlag(c);
        p.mTyped |= TypedBit(c);
        long value = f.mValue;
        if (c == kYearC) {
            if (DBError e = ReadYear(f, value); e != 0) return e;
        }
        for (DateTime* b : {&p.mMin, &p.mMax})
            if (DBError e = SetComponent(*b, c, value); e != 0) return e;
        ++mPosition;
        return 0;
    }
    case kAnyValue:
        // Leaves the component's any flag as it is and just records that something was typed,
        // which keeps ParseDateTime from filling in the current year.
        p.mTyped |= TypedBit(c);
        if (c == kYearC && f.mMark != 0 && f.mMark != '+') {
            int lo = 0, hi = 0;
            switch (f.mMark) {
            // A "*" behind an era letter covers the years of that era, both ends included: "h*" is
            // 1989 to 2019. For r no last year is known, so hi stays 0 and the upper end is left
            // open.
            case 'r': lo = 2019; break;
            case 'h': lo = 1989, hi = 2019; break;
            case 'm': lo = 1868, hi = 1912; break;
            case 's': lo = 1926, hi = 1989; break;
            case 't': lo = 1912, hi = 1926; break;
            default: break;
            }
            p.mFlags &= ~DBTimePattern::GetAnyFlag(c);
            p.mFlags |= DBTimePattern::GetRangeFlag(c);
            p.mMin.mYear = int16_t(lo);
            if (hi != 0) p.mMax.mYear = int16_t(hi);
            else p.mOpenEnds |= DBTimePattern::GetNoMaxFlag(c);
            p.mMin.mIsEmpty = p.mMax.mIsEmpty = false;
        }
        ++mPosition;
        return 0;
    case kOpenBrace: {
        ++mPosition;
        if (TokenAt(mPosition) == kEnd) return 508;
        p.mFlags &= ~DBTimePattern::GetAnyFlag(c);
        p.mFlags |= DBTimePattern::GetRangeFlag(c);
        p.mTyped |= TypedBit(c);
        // Reads one end of the braces. When no number stands there, the end is marked open and
        // nothing is consumed: in "{5...}" the lower bound is 5 and the upper one gets the
        // no-maximum flag.
        auto bound = [&](DateTime& b, uint16_t openFlag) -> DBError {
            if (TokenAt(mPosition) != kNumber) {
                p.mOpenEnds |= openFlag;
                return 0;
            }
            const TimeFragment& n = mFragments[mPosition];
            if (c != kYearC && n.mMark != 0 && n.mMark != '+') return 500;
            long value = n.mValue;
            if (c == kYearC) {
                if (DBError e = ReadYear(n, value); e != 0) return e;
            }
            ++mPosition;
            return SetComponent(b, c, value);
        };
        if (DBError e = bound(p.mMin, DBTimePattern::GetNoMinFlag(c)); e != 0) return e;
        if (TokenAt(mPosition) != kRange) return 508;
        ++mPosition;
        if (DBError e = bound(p.mMax, DBTimePattern::GetNoMaxFlag(c)); e != 0) return e;
        if (TokenAt(mPosition) != kCloseBrace) return 508;
        ++mPosition;
        return 0;
    }
    case kCurrentDate: {
        DateTime now;
        now.Now();
        // Both bounds take the current moment and the flags are replaced as a whole. Typed is set
        // to 0x7, year, month and day, so that ParseDateTime does not add a default year.
        p.mMin = p.mMax = now;
        p.mFlags = 0x10F80;
        p.mTyped |= 0x7;
        ++mPosition;
        return 0;
    }
    default:
        return 508;
    }
}

// Looks ahead and answers which components are present, numbered 1 for hours to 4 for the
// fraction; last == 0 means no time. mPosition stays, but separators may be rewritten as decimal
// points.
DBError DBTimeParser::ScanForTimeComponents(unsigned& first, unsigned& last) {
    first = 1;
    last = 0;
    unsigned count = 0, pos = mPosition;
    bool point = false;
    const International* intl = mLocale.GetInternational();
    const bool sepIsPoint = intl && intl->GetDateSeparator() == intl->GetDecimalPoint();
    const bool firstMarked = mPosition < mFragments.size() && mFragments[mPosition].mMark != 0;
    for (;;) {
        if (pos >= mFragments.size()) break;
        TimeFragment& f = mFragments[pos];
        // Undoes the choice made in ConvertToFragments for locales whose date separator is also
        // the decimal point; without it "1:30.5" would be taken for a date and dropped below.
        if (f.mToken == kDateSeparator && sepIsPoint) f.mToken = kDecimalPoint;
        bool component = false;
        if (f.mToken == kNumber || f.mToken == kAnyValue) {
            if (firstMarked) break;
            ++count;
            ++pos;
            component = true;
        } else if (f.mToken == kOpenBrace) {
            if (firstMarked) break;
            ++count;
            ++pos;
            for (int i = 0; i < 2; ++i) {
                if (TokenAt(pos) == kNumber) {
                    if (mFragments[pos].mMark != 0) return 501;
                    ++pos;
                }
                if (i == 0 && TokenAt(pos) == kRange) ++pos;
            }
            if (TokenAt(pos) != kCloseBrace) return 508;
            ++pos;
            component = true;
        } else if (f.mToken == kDecimalPoint) {
            if (point) return 501;
            point = true;
            if (count > 3) return 501;
            // The point fixes the numbering from the right, as the component before it must be
            // seconds. "30.5" gives first 3 and last 4, "1:30.5" gives 2 and 4 (minutes, seconds,
            // fraction), and ".5" gives 4 and 4.
            first = 4 - count;
            if (first == 0) return 501;
            count = 3;
            ++pos;
            continue;
        } else if (f.mToken == kDateSeparator) {
            // A date separator shows that these numbers are a date, so no time is reported.
            count = 0;
            break;
        } else if (f.mToken == kCloseBrace) {
            return 508;
        } else {
            break;
        }
        // The colon is optional for the scan; ParseDateTime demands it between the components when
        // it reads them.
        if (component && TokenAt(pos) == kTimeSeparator) ++pos;
    }
    last = count;
    // Catches a point with neither seconds nor digits: "." leaves first at 4 and last at 3.
    if (last != 0 && last < first) return 501;
    return 0;
}

DBError DBTimeParser::GetTimeComponent(DBTimeRegex& regex, unsigned index, unsigned) {
    // Turns the scan's numbering into component codes, which have a gap between hour and minute;
    // place 0 is unused.
    static const int kComponents[5] = {0, kHourC, kMinuteC, kSecondC, kFractionC};
    if (index < 1 || index > 4) return 501;
    const int c = kComponents[index];
    DBTimePattern& p = regex.mPattern;
    const TimeFragment& f = mFragments[mPosition];
    if (f.mMark != 0) return 501;
    switch (f.mToken) {
    case kNumber: {
        p.mFlags &= ~DBTimePattern::GetAnyFlag(c);
        p.mTyped |= TypedBit(c);
        long value = f.mValue;
        // The digit count is needed here, as ".05" and ".5" both hold the value 5.
        if (c == kFractionC) value = ScaleFraction(value, f.mDigits);
        for (DateTime* b : {&p.mMin, &p.mMax})
            if (DBError e = SetComponent(*b, c, value); e != 0) return e;
        ++mPosition;
        return 0;
    }
    case kAnyValue:
        p.mTyped |= TypedBit(c);
        ++mPosition;
        return 0;
    case kOpenBrace: {
        ++mPosition;
        if (TokenAt(mPosition) == kEnd) return 508;
        p.mFlags &= ~DBTimePattern::GetAnyFlag(c);
        p.mFlags |= DBTimePattern::GetRangeFlag(c);
        p.mTyped |= TypedBit(c);
        auto bound = [&](DateTime& b, uint16_t openFlag) -> DBError {
            if (TokenAt(mPosition) != kNumber) {
                p.mOpenEnds |= openFlag;
                return 0;
            }
            const TimeFragment& n = mFragments[mPosition];
            if (n.mMark != 0) return 501;
            long value = n.mValue;
            if (c == kFractionC && n.mDigits < 6) value = ScaleFraction(value, n.mDigits);
            ++mPosition;
            return SetComponent(b, c, value);
        };
        if (DBError e = bound(p.mMin, DBTimePattern::GetNoMinFlag(c)); e != 0) return e;
        if (TokenAt(mPosition) != kRange) return 508;
        ++mPosition;
        if (DBError e = bound(p.mMax, DBTimePattern::GetNoMaxFlag(c)); e != 0) return e;
        if (TokenAt(mPosition) != kCloseBrace) return 508;
        ++mPosition;
        return 0;
    }
    default:
        return 508;
    }
}

// The last check before a bound is stored; dates, times and the ends of braces all pass through
// it. It judges a component by itself: day 31 is accepted for any month, and ParseDateTime
// compares the two later.
DBError DBTimeParser::SetComponent(DateTime& bound, int c, long value) const {
    switch (c) {
    case kYearC:
        if (value < 1 || value > 4000) return 500;
        break;
    case kMonthC:
        if (value < 1 || value > 12) return 500;
        break;
    case kDayC:
        if (value < 1 || value > 31) return 500;
        break;
    case kHourC: case kMinuteC: case kSecondC: case kFractionC: {
        const unsigned long limit = c == kHourC ? 23 : c == kFractionC ? 999999 : 59;
        // The cast makes a negative value huge, so one comparison refuses both ends. The limits
        // hold for time stamps; a time field may hold elapsed time, where 30 hours or 90 minutes
        // are valid.
        if (mDataType == kDBTimeStamp && static_cast<unsigned long>(value) > limit) return 501;
        // Elapsed minutes and seconds are held in 16 bits; larger ones cannot be meant.
        if ((c == kMinuteC || c == kSecondC) && (value > 32767 || value < -32767)) return 501;
        // A fraction is below a second whatever the field.
        if (c == kFractionC && (value > 999999 || value < -999999)) return 501;
        break;
    }
    default:
        return 508;
    }
    SetBoundComponent(bound, c, value);
    // Only a date component makes the bound count as filled; storing a time leaves mIsEmpty alone.
    if (c <= kDayC) bound.mIsEmpty = false;
    return 0;
}

// Adds the criteria of the last Parse to the same row, in the order they were typed.
void DBTimeParser::AddFinders(const DBFieldSpec& spec, DBFindRow& row) const {
    for (const DBTimeRegex& regex : mRegexes) regex.AddFinder(mDataType, spec, row);
}

}  // namespace Quarn

namespace Quarn {

// Writes the criteria in a form that Parse reads back as the same criteria. The validator stores
// this text in place of the typed one, so wherever two neighbours would run together on reading,
// an "=" has to keep them apart.
void DBTimeParser::GetAsText(Text& out, const Locale& locale) const {
    out.Set(static_cast<const unsigned short*>(nullptr), 0);
    const unsigned short space = 0x20, equal = '=';
    // A lone "=" takes a value written after it: a value that follows one is written with its
    // own "=". (A range that begins with a value never follows one: the "=" would have taken it.)
    for (size_t i = 0; i < mRegexes.size(); ++i) {
        if (i > 0) out.Append(&space, 1);
        const DBTimeRegex& r = mRegexes[i];
        // A value followed by a range with no start would read as that range's start; "="
        // keeps it a value of its own.
        const bool beforeOpenRange = i + 1 < mRegexes.size() && mRegexes[i + 1].mOpcode == DBTimeRegex::kRange &&
                                     (mRegexes[i + 1].mStart.mFlags & DBTimePattern::kEmptyPattern) != 0;
        if (r.mOpcode == DBTimeRegex::kEqual &&
            ((i > 0 && mRegexes[i - 1].mOpcode == DBTimeRegex::kEmptyOnly) || beforeOpenRange))
            out.Append(&equal, 1);
        // After a time, a lone "*" would read as either half of the day: "=*" stays a criterion.
        if (i > 0 && mDataType != kDBDate && r.mOpcode == DBTimeRegex::kAnyValue) out.Append(&equal, 1);
        r.AppendAsText(out, mDataType, locale);
    }
}

}  // namespace Quarn
