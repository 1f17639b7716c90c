#pragma once
// Splits an ICU date or time pattern ("d MMMM yyyy", "h:mm a") into its elements and the
// texts between them, so that the system locale can answer its date order, separators
// and leading-zero rules from the platform's patterns.

#include "Support/Locale/International.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class ICUDateTimeConverter {
public:
    // The kind of an element.
    enum BasicElementType : int {
        kNoType = 0,
        kEra = 1,
        kDate = 2,
        kTime = 6,
        kAMPM = 10,
        kWeekday = 14,
        kDayOfYear = 15,
        kWeekOfYear = 16,
        kWeekOfMonth = 17,
        kWeekdayOfMonth = 18,
        kTimeZone = 19,
        kLocalWeekday = 20,
        kMillisecondsInDay = 21,
    };

    static constexpr int kMaxElements = 11;
    static constexpr int kMaxSeparators = 12;
    // Rows of the element table, 1..kRowCount; a row number names a pattern form in the
    // seen queries (6 "yyyy", 11 "MM", 13 "dd", 15 "kk", 16 "k", 17 "HH", 19 "KK", 21 "hh", 22 "h").
    static constexpr int kRowCount = 46;

    // Parses the pattern at once; the pattern must outlive the converter.
    explicit ICUDateTimeConverter(const unistring& pattern);
    ICUDateTimeConverter(const ICUDateTimeConverter&) = delete;
    ICUDateTimeConverter& operator=(const ICUDateTimeConverter&) = delete;

    // Index 0..10; other indexes leave out unchanged. Entries past the last element are 0.
    void GetDateElement(International::DateElement& out, int index) const;
    void GetBasicDateElement(BasicElementType& out, int index) const;
    // Index 0..11: separator 0 precedes element 0, separator k lies between elements k-1
    // and k, the one after the last element is the trailing text.
    void GetSeparator(unistring& out, int index) const;
    // Whether the row's form occurs in the pattern.
    bool WasSeen(int row) const { return row >= 1 && row <= kRowCount && mSeen[row]; }
    int GetElementCount() const { return mCount; }

private:
    struct Element {
        International::DateElement mElement = International::kNoElement;
        BasicElementType mType = kNoType;
        int mRow = 0;
    };

    void Parse();

    const unistring& mPattern;
    Element mElements[kMaxElements];
    unistring mSeparators[kMaxSeparators];
    bool mSeen[kRowCount + 1] = {};
    int mCount = 0;
};

}  // namespace Quarn
