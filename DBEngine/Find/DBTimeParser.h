#pragma once
// Dates, times and timestamps typed into a find request, in the locale's date order and
// separators, with the locale's, English and the country's day names, AM/PM texts, era
// letters, wildcards, braced component ranges, ranges between values, today ("//"), the
// find operators, negative and elapsed times: read into date and time criteria
// (DBTimeRegex) and written back as canonical criterion text.

#include <cstdint>
#include <vector>

#include "DBEngine/Find/DBTimeRegex.h"
#include "DBEngine/Values/DBError.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBFieldSpec;
class DBFindRow;
class International;
class Text;

class DBTimeParser {
public:
    enum Token : int32_t {
        kEnd = 1,
        kEqual = 2,
        kLess = 3,
        kLessEqual = 4,
        kGreater = 5,
        kGreaterEqual = 6,
        kRange = 7,
        kDuplicate = 8,
        kInvalid = 9,
        kAnyValue = 10,
        kOpenBrace = 11,
        kCloseBrace = 12,
        kCurrentDate = 13,
        kAmPm = 14,
        kSpace = 15,
        kTimeSeparator = 16,
        kDateSeparator = 17,
        kPlus = 18,
        kDecimalPoint = 19,
        kMinus = 20,
        kNumber = 21,
        kDayName = 22,
    };
    struct TimeFragment {
        Token mToken = Token(0);
        int16_t mDigits = 0;
        int32_t mValue = 0;
        uint16_t mMark = 0;
    };
    // Components of a date, as the date scan lists them.
    enum DateComponent : int { kYearComponent = 1, kMonthComponent = 2, kDayComponent = 3 };

    // Longest criterion read: stored forms count their lengths in 16 bits.
    static constexpr unsigned long kMaxCriterionLength = 65535;

    DBTimeParser(const Locale& locale, bool fourDigitYears, bool secondFlag);
    ~DBTimeParser();
    DBTimeParser(const DBTimeParser&) = delete;
    DBTimeParser& operator=(const DBTimeParser&) = delete;

    // Reads a cleaned criterion; forText keeps what was typed (no normalisation), for
    // writing the criterion back as text.
    DBError Parse(const TextBuffer& text, DBDataType type, bool forText);
    void AddFinders(const DBFieldSpec& spec, DBFindRow& row) const;
    // The criteria written in the locale's conventions, one space between two.
    void GetAsText(Text& out, const Locale& locale) const;

    const std::vector<DBTimeRegex>& GetRegexes() const { return mRegexes; }
    DBDataType GetDataType() const { return mDataType; }

private:
    struct DayNames {
        unistring mNames[14];  // full names of days 1 to 7, then the abbreviated ones
        unsigned short mFirst[14] = {};  // the first unit of each, folded: a quick refusal
    };

    DBError ConvertToFragments(const TextBuffer& text);
    bool GetDayNames(const TextBuffer& text, TimeFragment& fragment);
    bool GetDayNames(const TextBuffer& text, const DayNames& names, TimeFragment& fragment);
    bool MatchDayName(const TextBuffer& text, const unistring& name);
    bool GetPunct(const TextBuffer& text, TimeFragment& fragment);
    DBError Parse();
    DBError ParseRange(DBTimeRegex& regex);
    DBError ParseDateTime(DBTimeRegex& regex);
    DBError ScanForDateComponents(std::vector<DateComponent>& components, int& order, bool& found);
    DBError ScanForTimeComponents(unsigned& first, unsigned& last);
    DBError GetDateComponent(DBTimeRegex& regex, DateComponent component);
    DBError GetTimeComponent(DBTimeRegex& regex, unsigned index, unsigned last);
    DBError SetComponent(DateTime& bound, int component, long value) const;
    DBError ReadYear(const TimeFragment& fragment, long& year) const;
    Token TokenAt(unsigned position) const;

    DBDataType mDataType;
    Locale mLocale;
    unistring mAMText, mPMText, mEnglishAMText, mEnglishPMText;
    // The same four texts as the buffers they are compared with.
    TextBuffer mHalfOfDayTexts[4];
    unsigned short mHalfOfDayFirst[4] = {};  // their first units in lower case: a quick refusal
    DayNames mDayNames[3];
    unsigned mDayNameSets = 0;
    bool mDayNamesLoaded = false;  // fetched at the first letter, so numeric criteria never ask
    void LoadDayNames();
    bool mFourDigitYears = false;
    bool mSecondFlag = false;
    bool mForText = false;
    std::vector<DBTimeRegex> mRegexes;
    unsigned mPosition = 0;
    std::vector<TimeFragment> mFragments;
};

}  // namespace Quarn
