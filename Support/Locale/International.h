#pragma once
// The rules object behind every Locale: date, time and number conventions, names of days,
// months and quarters, word breaks and the collation questions. The base class answers
// with US English conventions and the general Unicode word rules; each language overrides
// what differs. Answers never change after construction, so one object is shared freely.

#include "Support/Locale/Locale.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class KeyBuilder;
class TextBuffer;

class International : public RefCountedObj {
public:
    // Elements of a written full date.
    enum DateElement : int {
        kNoElement = 0,
        kDayNumber = 1,
        kAbbreviatedWeekdayName = 2,
        kWeekdayName = 3,
        kMonthNumber = 4,
        kAbbreviatedMonthName = 5,
        kMonthName = 6,
        kTwoDigitYear = 7,
        kYear = 8,
        kEra = 13,
    };

    // Date orders answered by GetDateOrder.
    enum DateOrder : int {
        kMonthDayYear = 0,
        kDayMonthYear = 1,
        kYearMonthDay = 2,
        kMonthYearDay = 3,
        kDayYearMonth = 4,
        kYearDayMonth = 5,
    };

    // Shared per-language objects are made with autoDelete false and live for the whole
    // process; objects made for a stored record are freed with their last reference.
    explicit International(bool autoDelete);
    International(const International&) = delete;
    International& operator=(const International&) = delete;
    ~International() override;

    // Language number of this object's class (or of its stored record).
    virtual Locale::Type GetCountryCode() const = 0;
    virtual int GetDateOrder() const;
    // i 0..3, wrapping.
    virtual DateElement GetDateElement(int i) const;
    virtual bool HourLeadingZero() const;
    virtual bool DayLeadingZero() const;
    virtual bool MonthLeadingZero() const;
    virtual bool ShowCentury() const;
    virtual bool AMPMFormat() const;
    virtual bool NumLeadingZero() const;
    virtual bool Metric() const;
    virtual unsigned short GetGeneralSeparator() const;
    virtual unsigned short GetLeadingSmartQuote() const;
    virtual unsigned short GetTrailingSmartQuote() const;
    virtual bool MustUseDateSeparator() const;
    virtual unsigned short GetDateSeparator() const;
    virtual unsigned short GetTimeSeparator() const;
    virtual unistring GetAMString() const;
    virtual unistring GetPMString() const;
    virtual unistring Get24HrString() const;
    virtual bool MustUseSeconds() const;
    // Day 1 is Sunday; 1..7, wrapping.
    virtual unistring GetDayName(int day) const;
    virtual unistring GetAbbreviatedDayName(int day) const;
    // 1 Sunday, 2 Monday, ... 7 Saturday.
    virtual int GetFirstDayOfWeek() const;
    // Month 1 is January; 1..12, wrapping.
    virtual unistring GetMonthName(int month) const;
    virtual unistring GetAbbreviatedMonthName(int month) const;
    // 1..4, wrapping.
    virtual unistring GetQuarterName(int quarter) const;
    virtual unistring GetAbbreviatedQuarterName(int quarter) const;
    // 0..4, wrapping: separator 0 precedes element 0, separator k lies between elements
    // k-1 and k, separator 4 follows the last.
    virtual unistring GetDateElementSeparator(int i) const;
    virtual unsigned short GetDecimalPoint() const;
    virtual unsigned short GetThousandsSeparator() const;
    virtual unistring GetCurrencySymbol() const;
    virtual bool IsCurrencyLeading() const;
    // The form of a unit that finds treat as equal to it.
    virtual unsigned short GetRelaxedCharacter(unsigned short ch) const;
    // Word navigation on a window of units: whether the unit at pos separates words,
    // begins a word, ends a word.
    virtual bool IsWordBreak(const unsigned short* text, unsigned long length, unsigned long pos) const;
    virtual bool IsWordBegin(const unsigned short* text, unsigned long length, unsigned long pos) const;
    virtual bool IsWordEnd(const unsigned short* text, unsigned long length, unsigned long pos) const;
    // Collation levels: a levelMask of 1 asks for primaries only, otherwise bit k-2 asks
    // for weight level k (the key builder's numbering, kept for stored keys); reversalMask
    // bit k-1 writes level k back to front. levelCount 0 means the language's default.
    virtual void LevelCountAndReversal(bool primaryOnly, int levelCount, int& levelMask,
                                       int& reversalMask) const;
    // Lets the language claim characters and contractions while a key is built; false
    // when nothing was claimed.
    virtual bool TailorWeights(KeyBuilder& builder) const;
    // Punctuation that joins digits (3.14, 1,000, 12:30) or letters (don't, a.b) into one word.
    virtual bool IsNumericWordBreakException(unsigned short ch) const;
    virtual bool IsAlphabeticWordBreakException(unsigned short ch) const;
    // Whether a prolonged sound mark after ch stands for a vowel; the vowel goes to
    // prolonged. Left untouched when false.
    virtual bool CanProlong(unsigned short ch, unsigned short& prolonged, bool flag) const;

    // First position p, pos <= p < length, where a word begins (ends); false when none.
    bool FindNextWordBegin(const unsigned short* text, unsigned long length, unsigned long pos,
                           unsigned long& found) const;
    bool FindNextWordEnd(const unsigned short* text, unsigned long length, unsigned long pos,
                         unsigned long& found) const;
    // Last position p, 0 <= p <= pos (and below length), where a word begins (ends).
    bool FindPrevWordBegin(const unsigned short* text, unsigned long length, unsigned long pos,
                           unsigned long& found) const;
    bool FindPrevWordEnd(const unsigned short* text, unsigned long length, unsigned long pos,
                         unsigned long& found) const;

    // Thousands separator, decimal point, time separator, date order digit and the AM, PM
    // and 24-hour markers, lower-cased: equal strings mean numbers and times read alike.
    // Filled once on first request, safely from any thread.
    const unistring& GetEquivalenceString() const;

    // Collation key of count units into key; length holds the buffer's capacity (at most
    // 255) on entry and the key's length on return. True when the whole key fitted.
    bool MakeKey(unsigned char* key, unsigned char& length, const unsigned short* text,
                 unsigned long count, bool primaryOnly, int levelCount) const;
    bool MakeKey(unsigned char* key, unsigned char& length, const TextBuffer& buffer,
                 unsigned long start, unsigned long count, bool primaryOnly, int levelCount) const;
    // Negative when a sorts before b, by their collation keys.
    int Compare(const unistring& a, const unistring& b) const;

protected:
    // The entry of a list of count entries that an index selects: wraps both ways, so that
    // any index, zero and negative ones included, stays inside the list.
    static int WrapIndex(int index, int count) {
        const int r = index % count;
        return r < 0 ? r + count : r;
    }

private:
    mutable unistring mEquivalenceString;
    mutable int mEquivalenceReady = 0;
};

}  // namespace Quarn
