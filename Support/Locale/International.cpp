/*
 * Supplies US English values for dates, times, numbers and currency, finds word boundaries in
 * text, and builds a string that sums up the main format settings. The word searches step through
 * the text one unit at a time and ask IsWordBegin or IsWordEnd, which both rest on IsWordBreak and
 * the word class of neighbouring units. IsWordBreak in turn consults the decimal, thousands, time
 * and date separators, so these values affect word boundaries as well as formatting. The summary
 * string is built on first request and then kept.
 */
#include "Support/Locale/International.h"

#include <atomic>
#include <mutex>

#include "Support/Text/Unicode.h"
#include "Support/Text/UnicodeFolding.h"

namespace Quarn {

namespace {

// As used below, class 0 can separate words, 1 is a joining character, 2 a digit, 3 to 6
// ideographs and kana with 6 the prolonged sound mark, and 7 letters. The range tests depend on
// this numbering.
int WordClass(unsigned short ch) { return Unicode::GetWordBreakClass(ch); }

// Guards the one-time filling of the equivalence strings.
std::mutex& EquivalenceMutex() {
    // Allocated once and never deleted, so it stays usable while static objects are being
    // destroyed. All instances share it.
    static std::mutex* const mutex = new std::mutex();
    return *mutex;
}

}  // namespace

International::International(bool autoDelete) {
    mAutoDelete = autoDelete ? 1 : 0;
    // The count starts at zero, so construction itself does not count as a reference.
    mRefCount = 0;
}

International::~International() = default;

int International::GetDateOrder() const { return kMonthDayYear; }

International::DateElement International::GetDateElement(int i) const {
    static const DateElement kElements[4] = {kWeekdayName, kMonthName, kDayNumber, kYear};
    return kElements[WrapIndex(i, 4)];
}

bool International::HourLeadingZero() const { return true; }
bool International::DayLeadingZero() const { return true; }
bool International::MonthLeadingZero() const { return true; }
bool International::ShowCentury() const { return true; }
bool International::AMPMFormat() const { return true; }
bool International::NumLeadingZero() const { return true; }
bool International::Metric() const { return false; }
unsigned short International::GetGeneralSeparator() const { return u','; }
unsigned short International::GetLeadingSmartQuote() const { return 0x201C; }
unsigned short International::GetTrailingSmartQuote() const { return 0x201D; }
bool International::MustUseDateSeparator() const { return false; }
unsigned short International::GetDateSeparator() const { return u'/'; }
unsigned short International::GetTimeSeparator() const { return u':'; }
// The leading space is part of the string, so it can follow the time directly. It also goes into
// the equivalence string.
unistring International::GetAMString() const { return unistring(L" AM"); }
unistring International::GetPMString() const { return unistring(L" PM"); }
unistring International::Get24HrString() const { return unistring(); }
bool International::MustUseSeconds() const { return false; }

unistring International::GetDayName(int day) const {
    static const wchar_t* const kNames[7] = {L"Sunday",   L"Monday", L"Tuesday", L"Wednesday",
                                             L"Thursday", L"Friday", L"Saturday"};
    // Days count from 1 for Sunday, hence the subtraction before the zero-based table is indexed.
    return unistring(kNames[WrapIndex(day - 1, 7)]);
}

unistring International::GetAbbreviatedDayName(int day) const {
    static const wchar_t* const kNames[7] = {L"Sun", L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat"};
    return unistring(kNames[WrapIndex(day - 1, 7)]);
}

int International::GetFirstDayOfWeek() const {
    // Sunday where the week is named as in English or Japanese, Monday elsewhere.
    const unistring first = GetDayName(1);
    // The test goes by the name of day 1 alone. The result uses the numbering of GetDayName: 1 is
    // Sunday, 2 is Monday.
    if (first == Locale::FixedInternationals(Locale::kEnglish)->GetDayName(1) ||
        first == Locale::FixedInternationals(Locale::kJapanese)->GetDayName(1))
        return 1;
    return 2;
}

unistring International::GetMonthName(int month) const {
    static const wchar_t* const kNames[12] = {L"January", L"February", L"March",     L"April",
                                              L"May",     L"June",     L"July",      L"August",
                                              L"September", L"October", L"November", L"December"};
    return unistring(kNames[WrapIndex(month - 1, 12)]);
}

unistring International::GetAbbreviatedMonthName(int month) const {
    static const wchar_t* const kNames[12] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                              L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
    return unistring(kNames[WrapIndex(month - 1, 12)]);
}

unistring International::GetQuarterName(int quarter) const {
    static const wchar_t* const kNames[4] = {L"1st Quarter", L"2nd Quarter", L"3rd Quarter",
                                             L"4th Quarter"};
    return unistring(kNames[WrapIndex(quarter - 1, 4)]);
}

unistring International::GetAbbreviatedQuarterName(int quarter) const {
    static const wchar_t* const kNames[4] = {L"Q1", L"Q2", L"Q3", L"Q4"};
    return unistring(kNames[WrapIndex(quarter - 1, 4)]);
}

unistring International::GetDateElementSeparator(int i) const {
    // Separator i stands before element i of GetDateElement and the fifth follows the last one,
    // giving the form "Sunday, January 1, 2000". The wrap is therefore 5 here, against 4 for the
    // elements.
    static const wchar_t* const kSeparators[5] = {L"", L", ", L" ", L", ", L""};
    return unistring(kSeparators[WrapIndex(i, 5)]);
}

unsigned short International::GetDecimalPoint() const { return u'.'; }
unsigned short International::GetThousandsSeparator() const { return u','; }
unistring International::GetCurrencySymbol() const { return unistring(L"$"); }
bool International::IsCurrencyLeading() const { return true; }

// Tells whether the unit at pos separates words. Units of a nonzero class never do; punctuation
// inside a number or word does not either, as the full stop in "3.14" or the apostrophe in
// "don't". Null text or a position past the end gives false.
bool International::IsWordBreak(const unsigned short* text, unsigned long length, unsigned long pos) const {
    if (!text || pos >= length) return false;
    if (WordClass(text[pos]) != 0) return false;
    if (pos == 0) return true;
    // A joining character takes the class of the base it is attached to.
    unsigned long back = pos - 1;
    // The class before pos decides which exception can apply. For a joining character the loop
    // walks back to its base, so an accent written as a separate mark does not hide the letter
    // under it.
    int prev = WordClass(text[back]);
    if (prev == 1) {
        while (back > 0 && Unicode::GetCombiningClass(text[back]) != 0) --back;
        prev = WordClass(text[back]);
    }
    // With nothing after it, the punctuation cannot join two parts, so the full stop in a final
    // "3." is a break.
    if (pos + 1 >= length) return true;
    // A number goes on only if a digit follows directly: the comma in "1,000" is no break, the one
    // in "1, 2" is.
    if (prev == 2 && IsNumericWordBreakException(text[pos])) return WordClass(text[pos + 1]) != 2;
    if (prev >= 3 && prev <= 7 && IsAlphabeticWordBreakException(text[pos]))
        return WordClass(text[pos + 1]) != prev;
    return true;
}

// Tells whether a word starts at pos. After a break every non-break unit starts one; otherwise a
// change of class decides. Its rules mirror those of IsWordEnd, so that one word ends just before
// the next begins; change the two together.
bool International::IsWordBegin(const unsigned short* text, unsigned long length, unsigned long pos) const {
    if (!text || pos >= length) return false;
    if (IsWordBreak(text, length, pos)) return false;
    if (pos == 0) return true;
    if (IsWordBreak(text, length, pos - 1)) return true;
    const int cur = WordClass(text[pos]);
    const int prev = WordClass(text[pos - 1]);
    // A number after ideographs or kana starts a word.
    if (cur == 2) return prev >= 3 && prev <= 6;
    // A joining character never starts a word here, since it belongs to the unit before it.
    if (cur < 3 || cur > 7) return false;
    if (prev == cur) return false;
    switch (prev) {
        case 2: return cur != 7;  // letters directly after digits continue the word
        case 3: return true;
        case 4:
        case 5: return cur != 6;
        case 6: {
            // The mark is at pos - 1, so the search for its kana starts at pos - 2. For classes 4,
            // 6, 4 the last unit continues the word; for 4, 6, 5 it starts a new one. With pos
            // below 2 no kana precedes the mark.
            if (pos < 2 || (cur != 4 && cur != 5)) return true;
            // A prolonged sound mark continues the kana run it follows.
            unsigned long back = pos - 2;
            while (back > 0 && WordClass(text[back]) == 6) --back;
            return WordClass(text[back]) != cur;
        }
        case 7: return true;
        // The unit before is a joining character or punctuation that IsWordBreak let through, so
        // the "t" in "don't" starts no word.
        default: return false;
    }
}

// Tells whether pos holds the last unit of a word, not the position after it. A word running to
// the end of the text ends at length - 1.
bool International::IsWordEnd(const unsigned short* text, unsigned long length, unsigned long pos) const {
    if (!text || pos >= length) return false;
    if (IsWordBreak(text, length, pos)) return false;
    if (pos + 1 == length) return true;
    if (IsWordBreak(text, length, pos + 1)) return true;
    const int cur = WordClass(text[pos]);
    const int next = WordClass(text[pos + 1]);
    if (cur == 2) return next >= 3 && next <= 6;
    if (cur < 3 || cur > 7) return false;
    if (next == cur) return false;
    switch (next) {
        case 2: return cur != 7;
        case 3: return true;
        case 4:
        case 5: {
            // Here the mark is at pos itself, so the search starts one unit before it. The word
            // goes on if the kana before the marks has the class of the next unit.
            if (cur != 6 || pos == 0) return true;
            unsigned long back = pos - 1;
            while (back > 0 && WordClass(text[back]) == 6) --back;
            return WordClass(text[back]) != next;
        }
        // Kana followed by a prolonged sound mark does not end, as the mark belongs to its run.
        case 6: return cur != 4 && cur != 5;
        case 7: return true;
        default: return false;
    }
}


bool International::IsNumericWordBreakException(unsigned short ch) const {
    // The ideographic commas break numbers although they fold to a comma.
    if (ch == 0x3001 || ch == 0xFE51 || ch == 0xFF64) return false;
    // Folding lets wide forms match the plain separators. With the values above, "12:30" and "1/2"
    // each count as one word.
    const unsigned short a = Unicode::ConvertToASCII(ch);
    return a == GetDecimalPoint() || a == GetThousandsSeparator() || a == GetTimeSeparator() ||
           a == GetDateSeparator() || a == u'-';
}

// Takes apostrophes and full stops in several scripts and widths, compared by exact code and
// independent of the locale's separators.
bool International::IsAlphabeticWordBreakException(unsigned short ch) const {
    switch (ch) {
        case 0x0027: case 0x002E: case 0x02BC: case 0x0589: case 0x06D4:
        case 0x2018: case 0x2019: case 0xFE52: case 0xFF07: case 0xFF0E:
            return true;
        default:
            return false;
    }
}


// The search includes pos itself, so a caller that wants the following word must pass a later
// position. On failure found is left unchanged.
bool International::FindNextWordBegin(const unsigned short* text, unsigned long length, unsigned long pos,
                                      unsigned long& found) const {
    for (unsigned long p = pos; p < length; ++p)
        if (IsWordBegin(text, length, p)) {
            found = p;
            return true;
        }
    return false;
}

bool International::FindNextWordEnd(const unsigned short* text, unsigned long length, unsigned long pos,
                                    unsigned long& found) const {
    for (unsigned long p = pos; p < length; ++p)
        if (IsWordEnd(text, length, p)) {
            found = p;
            return true;
        }
    return false;
}

bool International::FindPrevWordBegin(const unsigned short* text, unsigned long length, unsigned long pos,
                                      unsigned long& found) const {
    // Without this check length - 1 would wrap to a huge index for empty text.
    if (length == 0) return false;
    for (unsigned long p = pos < length ? pos : length - 1;; --p) {
        if (IsWordBegin(text, length, p)) {
            found = p;
            return true;
        }
        // Position 0 has been tested by now. Leaving here, before the decrement, keeps the
        // unsigned p from wrapping and the loop from running on.
        if (p == 0) return false;
    }
}

bool International::FindPrevWordEnd(const unsigned short* text, unsigned long length, unsigned long pos,
                                    unsigned long& found) const {
    if (length == 0) return false;
    // A position at or past the end is moved to the last unit, and the search includes its
    // starting position.
    for (unsigned long p = pos < length ? pos : length - 1;; --p) {
        if (IsWordEnd(text, length, p)) {
            found = p;
            return true;
        }
        if (p == 0) return false;
    }
}

const unistring& International::GetEquivalenceString() const {
    std::atomic_ref<int> ready(mEquivalenceReady);
    // The acquire load pairs with the release store below: a thread that sees the flag set also
    // sees the finished string. The string is not written again here, so it can be returned by
    // reference without the lock.
    if (ready.load(std::memory_order_acquire)) return mEquivalenceString;
    std::lock_guard<std::mutex> hold(EquivalenceMutex());
    // Another thread may have filled the string while this one waited. The mutex already gives the
    // ordering, so a relaxed load is enough. The mutex is not recursive, so no getter called below
    // may ask for the equivalence string.
    if (!ready.load(std::memory_order_relaxed)) {
        // No-break spaces become plain ones, so settings that differ only in the kind of space
        // give the same string.
        auto spaced = [](unsigned short ch) -> unsigned short { return ch == 0x00A0 ? u' ' : ch; };
        unistring s;
        s += spaced(GetThousandsSeparator());
        s += spaced(GetDecimalPoint());
        s += spaced(GetTimeSeparator());
        // The date order is written as one character counted up from "0". With the values above
        // the string is ",.:", this character, then " am pm" after folding.
        s += static_cast<unsigned short>(u'0' + GetDateOrder());
        s += GetAMString();
        s += GetPMString();
        s += Get24HrString();
        Unicode::FoldCase(s, Unicode::kLowerCase, GetCountryCode());
        mEquivalenceString = s;
        // The flag must be set last; set earlier, it would let another thread return the string
        // while it is being assigned.
        ready.store(1, std::memory_order_release);
    }
    return mEquivalenceString;
}

}  // namespace Quarn
