#pragma once
// A Locale's conventions read back from a stored locale record: every date, time, number
// and name answer comes from the record, while word breaks and collation follow the shared
// International of the record's language number.

#include <cstdint>

#include "Support/Locale/International.h"

namespace Quarn {

class SwapIStream;
struct CRC;

class Saved_International : public International {
public:
    // Freed with its last reference; every string empty until a record is read.
    Saved_International();
    ~Saved_International() override;

    // Reads one record's fields. False when the stream ends or fails inside the record or
    // the record holds a date order or element no writer produces; the object is then not
    // used.
    bool ReadRecord(SwapIStream& stream);

    Locale::Type GetCountryCode() const override;
    int GetDateOrder() const override;
    DateElement GetDateElement(int i) const override;
    bool HourLeadingZero() const override;
    bool DayLeadingZero() const override;
    bool MonthLeadingZero() const override;
    bool ShowCentury() const override;
    bool AMPMFormat() const override;
    bool NumLeadingZero() const override;
    bool Metric() const override;
    unsigned short GetGeneralSeparator() const override;
    unsigned short GetLeadingSmartQuote() const override;
    unsigned short GetTrailingSmartQuote() const override;
    unsigned short GetDateSeparator() const override;
    unsigned short GetTimeSeparator() const override;
    unistring GetAMString() const override;
    unistring GetPMString() const override;
    unistring Get24HrString() const override;
    unistring GetDayName(int day) const override;
    unistring GetAbbreviatedDayName(int day) const override;
    unistring GetMonthName(int month) const override;
    unistring GetAbbreviatedMonthName(int month) const override;
    unistring GetQuarterName(int quarter) const override;
    unistring GetAbbreviatedQuarterName(int quarter) const override;
    unistring GetDateElementSeparator(int i) const override;
    unsigned short GetDecimalPoint() const override;
    unsigned short GetThousandsSeparator() const override;
    unistring GetCurrencySymbol() const override;
    bool IsCurrencyLeading() const override;
    unsigned short GetRelaxedCharacter(unsigned short ch) const override;
    bool IsWordBreak(const unsigned short* text, unsigned long length, unsigned long pos) const override;
    bool IsWordBegin(const unsigned short* text, unsigned long length, unsigned long pos) const override;
    bool IsWordEnd(const unsigned short* text, unsigned long length, unsigned long pos) const override;
    void LevelCountAndReversal(bool primaryOnly, int levelCount, int& levelMask, int& reversalMask) const override;
    bool TailorWeights(KeyBuilder& builder) const override;
    bool IsNumericWordBreakException(unsigned short ch) const override;
    bool IsAlphabeticWordBreakException(unsigned short ch) const override;

private:
    Locale::Type mType = Locale::kUnicodeStandard;
    int32_t mDateOrder = kMonthDayYear;
    DateElement mDateElements[4] = {kNoElement, kNoElement, kNoElement, kNoElement};
    bool mHourLeadingZero = false;
    bool mDayLeadingZero = false;
    bool mMonthLeadingZero = false;
    bool mShowCentury = false;
    bool mAMPMFormat = false;
    bool mNumLeadingZero = false;
    bool mMetric = false;
    bool mCurrencyLeading = false;
    unsigned short mGeneralSeparator = 0;
    unsigned short mLeadingSmartQuote = 0;
    unsigned short mTrailingSmartQuote = 0;
    unsigned short mThousandsSeparator = 0;
    unsigned short mDecimalPoint = 0;
    unsigned short mDateSeparator = 0;
    unsigned short mTimeSeparator = 0;
    unistring mAMString;
    unistring mPMString;
    unistring m24HrString;
    unistring mDayNames[7];
    unistring mAbbreviatedDayNames[7];
    unistring mMonthNames[12];
    unistring mAbbreviatedMonthNames[12];
    unistring mQuarterNames[4];
    unistring mAbbreviatedQuarterNames[4];
    unistring mDateElementSeparators[5];
    unistring mCurrencySymbol;
    // The shared International of the record's language number (lives for the process).
    const International* mBase = nullptr;
};

namespace LocaleRecord {
// The digest of the record the system Locale was built from (all zero before); read and
// written only under the system Locale's mutex.
CRC& SystemDigest();
}  // namespace LocaleRecord

}  // namespace Quarn
