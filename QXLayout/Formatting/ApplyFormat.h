#pragma once
// Display formatting of field values: a number, date, time or timestamp value's text is
// rewritten in place by the layout object's styles, and a container picture is placed in
// its frame. Nothing here fails: unreadable values show "?" or nothing, and the value's
// own number, date or time is never changed.

#include <cstdint>

#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "Support/Numbers/Coordinate.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBData;
class DBFileUser;

// Converts the ASCII digits of text to the numerals of a character style: 1 full-width,
// 2 kanji, 3 old-form kanji; other styles and other characters are left.
void TempNumTo2BText(unistring& text, unsigned char charStyle);

// A formatted number's digits with the decimal point they are split at, for grouping.
// Whether two locales name the first day of the week alike.
bool NeedToUseRomanDateForJ(const Locale& a, const Locale& b);

class NumData {
public:
    NumData(FixPt number, unistring text, unsigned short decimalPoint);
    // A decimal point of 0 becomes the system locale's.
    void Initialize();

    // Groups the integer part of mText: kind 1 by separator every three digits, 2 by
    // myriad units, 3 by myriad units with each group spelled out.
    void InsertThousandSep(const short& kind, const unsigned char& charStyle, const unsigned short& separator);
    // Myriad grouping of a digit string that may begin with a sign.
    static void DoTenThouSeparator(unistring& digits, bool oldForm, bool spellOut);
    // Spells a group of at most four digits with the tens, hundreds and thousands units.
    static void DoSubNumber(unistring& group, bool oldForm, bool keepZero);

    FixPt mNumber;
    unistring mText;
    unsigned short mDecimalPoint;
};

namespace ApplyFormat {

// Layout resource texts (group 129) used by the formatting.
enum LayoutResString : unsigned int {
    kResHourUnit = 1,
    kResMinuteUnit = 2,
    kResSecondUnit = 3,
    kResQuarter1 = 6,
    kResHalfYear1 = 10,
    kResPercent = 13,
    kResMinus = 14,
    kResParens = 15,
    kResBrackets = 16,
    kResCredit = 17,
    kResTriangle = 18,
    kResMyriadUnits = 546,
    kResOldMyriadUnits = 547,
    kResPositionalUnits = 548,
    kResOldPositionalUnits = 549,
};

void GetLayoutResString(unistring& out, unsigned int id);

// Number style flags.
enum : uint16_t {
    kNumAsEntered = 0x0001,
    kNumGrouping = 0x0002,
    kNumNotation = 0x0004,
    kNumFixedDecimals = 0x0008,
    kNumPercent = 0x0010,
    kNumBoolean = 0x0020,
    kNumMyriad = 0x0040,
    kNumMyriadSpelled = 0x0080,
    kNumGeneral = 0x0100,
    kNumNegativeInside = 0x0400,
    kNumCurrencyLeads = 0x0800,
    kNumNegativeColor = 0x1000,
    kNumZeroEmpty = 0x2000,
};

// Time style flags.
enum : uint16_t {
    kTimeHours = 0x01,
    kTimeMinutes = 0x02,
    kTimeSeconds = 0x04,
    kTimeAsEntered = 0x08,
    kTime24Hour = 0x10,
    kTime24TextLeads = 0x20,
    kTimeAmPmLeads = 0x40,
    kTimeSeparated = 0x80,
};

// Formats a number value in place; true when its text is to be drawn in the style's
// negative colour. Plain leaves out percent scaling, grouping, notation, negative forms
// and the Boolean form.
bool ApplyNumFormat(const DBFileUser& fileUser, DBData& data, const TNumericStyle& style, bool useSystemFormats,
                    bool plain);

class NumberFormatter {
public:
    NumberFormatter(const DBFileUser& fileUser, DBData& data, const TNumericStyle& style, bool useSystemFormats,
                    bool plain);
    bool Format();

    void BooleanFormat();
    void GeneralFormat();
    void DecimalFormat();
    void ApplyNotation(unistring* text);
    void ApplyNegative(unistring* text);
    // Cuts the run of characters of code 32 or less from the front of text, keeping its
    // tab characters in tabs.
    static void ExtractTabs(unistring& text, unistring& tabs);

    const DBFileUser& mFileUser;
    TNumericStyle mStyle;
    bool mUseSystemFormats;
    unistring mScratch;
    DBData& mData;
    FixPt mNumber;
    bool mNegative = false;
    bool mIsZero = false;
    bool mUseNegativeColor = false;
    bool mPlain;

private:
    void SetText(const unistring& text);
    void AsEntered();
};

// Formats a date value in place by the date style.
void ApplyDateFormat(const DBFileUser& fileUser, DBData& data, const TDateStyle& style, bool useSystemFormats);
// Whether the dates of the file are written the Japanese way: a Japanese file, or a style
// whose custom texts begin with a kanji.
bool UseJapaneseDate(const DBFileUser& fileUser, const TDateStyle& style);
// A locale with kanji date separators and English day names.
bool IsConvertedFromTRZ(const Locale& locale);

class DateFormatter {
public:
    enum EmperorYearType { kEraName = 0, kEraInitial = 1, kEraLetter = 2 };

    DateFormatter(const DBFileUser& fileUser, DBData& data, const TDateStyle& style, bool useSystemFormats);
    DateFormatter(const DBFileUser& fileUser, const DateTime& date, const TDateStyle& style, bool useSystemFormats);

    void Format();
    unistring CustomFormat();
    void FormatAs(const Locale& locale, bool japanese, unistring& out);
    void GetNumericDate(const Locale& locale, unistring& out);
    unistring GetElement(int element, const Locale& locale) const;
    // The era's name in the form, followed by the year of the era.
    unistring GetEmperorYearName(EmperorYearType type) const;

    const DBFileUser& mFileUser;
    DBData* mData;
    DateTime mDate;
    TDateStyle mStyle;
    bool mUseSystemFormats;
    Locale mRomanLocale;
    Locale mJapaneseLocale;
    bool mUseJapaneseDate;
};

// Formats a time value in place by the time style, its seconds by the number style.
void ApplyTimeFormat(const DBFileUser& fileUser, DBData& data, const TTimeStyle& style, const TNumericStyle& seconds,
                     bool useSystemFormats);
// Formats a timestamp value in place: its date text, a space and its time text.
void ApplyTimeStampFormat(const DBFileUser& fileUser, DBData& data, const TLayoutObjectAttrs& attrs,
                          bool useSystemFormats);
// Formats a field value for display by its data type; with applyFormats false every style
// shows the value as entered (and attrs is changed to say so). True when a number is to be
// drawn in its style's negative colour.
bool ApplyDataFormat(const DBFileUser& fileUser, DBData& data, TLayoutObjectAttrs& attrs, bool applyFormats,
                     bool useSystemFormats);

class TimeFormatter {
public:
    TimeFormatter(const DBFileUser& fileUser, DBData* data, const DateTime& time, const TTimeStyle& style,
                  const TNumericStyle& numericStyle, bool useSystemFormats);

    void Format();
    unistring CustomFormat();
    // The whole seconds to show, less what the shown minutes and hours already count.
    void FormatSeconds(const DateTime& time, bool& hoursPlaced, bool& minutesPlaced, FixPt& seconds,
                       long long& carryMinutes);
    void AppendTimeString(unistring& out, FixPt& seconds);
    // An element's digits filled to two characters and given the style's numerals.
    unistring AppendTimeElement(unistring& text, unsigned char fillStyle);

    const DBFileUser& mFileUser;
    DBData* mData;
    DateTime mTime;
    TTimeStyle mStyle;
    TNumericStyle mNumericStyle;
    bool mUseSystemFormats;
    bool mNegative = false;
    // 64 bits: a duration's hours times 60, and times 60 again, pass 32 bits.
    long long mHour = 0;
    long long mMinute = 0;
    bool mIsAM = false;

private:
    // Minutes of the hours not shown in the hours element.
    long long MinuteBase(bool hoursPlaced) const;
};

// Picture fitting flags.
enum : uint16_t {
    kPictReduce = 0x01,
    kPictEnlarge = 0x02,
    kPictProportional = 0x04,
    kPictAlignLeft = 0x08,
    kPictAlignTop = 0x10,
    kPictAlignRight = 0x20,
    kPictAlignBottom = 0x80,
};

// Where a picture of picture's size is drawn in frame under the fitting flags.
void CalcPictFrame(const CoordRect& picture, const CoordRect& frame, unsigned short flags, CoordRect& result);

}  // namespace ApplyFormat
}  // namespace Quarn
