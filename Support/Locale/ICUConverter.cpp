/*
 * Cuts an ICU date or time pattern into typed elements and the literal texts between them, in one
 * left-to-right pass that the constructor runs. At each unquoted position Parse takes the first
 * row of the form table that fits, records its element, type and row number, and stores the text
 * since the previous element as the separator before it. The getters afterwards just read the
 * filled arrays.
 */
#include "Support/Locale/ICUConverter.h"

namespace Quarn {

namespace {

// One pattern form. mPattern has room for four units and a terminator; mLength is the number of
// units compared and also the distance Parse moves on after a match. Clock and time zone rows
// carry kNoElement, so their kind shows in mType alone.
struct FormatRow {
    char16_t mPattern[5];
    int mLength;
    International::DateElement mElement;
    ICUDateTimeConverter::BasicElementType mType;
};

using IDT = ICUDateTimeConverter;
using I = International;

// Tried in order, so longer forms win; rows 3, 40 and 41 are shadowed by rows 2, 22 and 20
// but keep their numbers.
const FormatRow sDateFormatElements[IDT::kRowCount + 1] = {
    {u"", 0, I::kNoElement, IDT::kNoType},
    {u"Gy", 2, I::kEra, IDT::kEra},
    {u"G", 1, I::kEra, IDT::kEra},
    {u"G y", 3, I::kEra, IDT::kEra},
    {u"yG", 2, I::kEra, IDT::kEra},
    {u"y G", 3, I::kEra, IDT::kEra},
    {u"yyyy", 4, I::kYear, IDT::kDate},
    {u"yy", 2, I::kTwoDigitYear, IDT::kDate},
    {u"y", 1, I::kYear, IDT::kDate},
    {u"MMMM", 4, I::kMonthName, IDT::kDate},
    {u"MMM", 3, I::kAbbreviatedMonthName, IDT::kDate},
    {u"MM", 2, I::kMonthNumber, IDT::kDate},
    {u"M", 1, I::kMonthNumber, IDT::kDate},
    {u"dd", 2, I::kDayNumber, IDT::kDate},
    {u"d", 1, I::kDayNumber, IDT::kDate},
    {u"kk", 2, I::kNoElement, IDT::kTime},
    {u"k", 1, I::kNoElement, IDT::kTime},
    {u"HH", 2, I::kNoElement, IDT::kTime},
    {u"H", 1, I::kNoElement, IDT::kTime},
    {u"KK", 2, I::kNoElement, IDT::kTime},
    {u"K", 1, I::kNoElement, IDT::kTime},
    {u"hh", 2, I::kNoElement, IDT::kTime},
    {u"h", 1, I::kNoElement, IDT::kTime},
    {u"mm", 2, I::kNoElement, IDT::kTime},
    {u"m", 1, I::kNoElement, IDT::kTime},
    {u"ss", 2, I::kNoElement, IDT::kTime},
    {u"s", 1, I::kNoElement, IDT::kTime},
    {u"SSS", 3, I::kNoElement, IDT::kTime},
    {u"SS", 2, I::kNoElement, IDT::kTime},
    {u"S", 1, I::kNoElement, IDT::kTime},
    {u"EEEE", 4, I::kWeekdayName, IDT::kWeekday},
    {u"EEE", 3, I::kAbbreviatedWeekdayName, IDT::kWeekday},
    {u"DDD", 3, I::kNoElement, IDT::kDayOfYear},
    {u"DD", 2, I::kNoElement, IDT::kDayOfYear},
    {u"D", 1, I::kNoElement, IDT::kDayOfYear},
    {u"F", 1, I::kNoElement, IDT::kWeekdayOfMonth},
    {u"ww", 2, I::kNoElement, IDT::kWeekOfYear},
    {u"w", 1, I::kNoElement, IDT::kWeekOfYear},
    {u"W", 1, I::kNoElement, IDT::kWeekOfMonth},
    {u"a", 1, I::kNoElement, IDT::kAMPM},
    {u"h", 1, I::kNoElement, IDT::kTime},
    {u"K", 1, I::kNoElement, IDT::kTime},
    {u"zzzz", 4, I::kNoElement, IDT::kTimeZone},
    {u"zzz", 3, I::kNoElement, IDT::kTimeZone},
    {u"eeee", 4, I::kNoElement, IDT::kLocalWeekday},
    {u"eee", 3, I::kNoElement, IDT::kLocalWeekday},
    {u"A", 1, I::kNoElement, IDT::kMillisecondsInDay},
};

constexpr unsigned short kApostrophe = 0x0027;

// pattern[from, to) without its apostrophes.
unistring Unquoted(const unistring& pattern, size_t from, size_t to) {
    unistring text;
    for (size_t i = from; i < to; ++i)
        if (pattern[i] != kApostrophe) text.push_back(pattern[i]);
    return text;
}

bool Matches(const unistring& pattern, size_t at, const FormatRow& row) {
    // Parse passes at < pattern.size(), so the unsigned subtraction cannot wrap. The check keeps
    // the loop below from reading past the end of the pattern.
    if (pattern.size() - at < static_cast<size_t>(row.mLength)) return false;
    for (int j = 0; j < row.mLength; ++j)
        if (pattern[at + static_cast<size_t>(j)] != row.mPattern[j]) return false;
    return true;
}

}  // namespace

ICUDateTimeConverter::ICUDateTimeConverter(const unistring& pattern) : mPattern(pattern) { Parse(); }

// "h:mm a" gives row 22 "h", row 23 "mm" and row 39 "a", with the separators "", ":" and " ".
// Nothing is left after the "a", so the trailing text stays empty.
void ICUDateTimeConverter::Parse() {
    const size_t length = mPattern.size();
    size_t p = 0;
    size_t begin = 0;
    int k = 0;
    bool quoted = false;
    // mCount and k rise together, so the limit of 11 elements is reached first; k is then at most
    // 11, which leaves the last separator slot for the trailing text.
    while (p < length && mCount < kMaxElements && k < kMaxSeparators) {
        if (mPattern[p] == kApostrophe) {
            quoted = !quoted;
            ++p;
            continue;
        }
        // Quoted letters are literal text: without this skip the "d" in 'de' would be taken for a
        // day number.
        if (quoted) {
            ++p;
            continue;
        }
        int row = 1;
        while (row <= kRowCount && !Matches(mPattern, p, sDateFormatElements[row])) ++row;
        // A unit that starts no form, such as a space or a comma, is passed over without moving
        // begin, so it ends up in the next separator.
        if (row > kRowCount) {
            ++p;
            continue;
        }
        const FormatRow& match = sDateFormatElements[row];
        mElements[mCount] = Element{match.mElement, match.mType, row};
        mSeen[row] = true;
        // In "d 'de' MMMM" the range between the elements holds " 'de' ", which is stored as " de
        // ". This must run before begin moves past the match.
        mSeparators[k] = Unquoted(mPattern, begin, p);
        p += static_cast<size_t>(match.mLength);
        begin = p;
        ++mCount;
        ++k;
    }
    // The trailing text, less the pattern's last character (a closing apostrophe).
    if (begin + 1 < length && k < kMaxSeparators) mSeparators[k] = Unquoted(mPattern, begin, length - 1);
}

void ICUDateTimeConverter::GetDateElement(International::DateElement& out, int index) const {
    // An entry beyond the last element still has its defaults, so out becomes kNoElement there,
    // while an index out of range leaves out untouched.
    if (index >= 0 && index < kMaxElements) out = mElements[index].mElement;
}

void ICUDateTimeConverter::GetBasicDateElement(BasicElementType& out, int index) const {
    if (index >= 0 && index < kMaxElements) out = mElements[index].mType;
}

void ICUDateTimeConverter::GetSeparator(unistring& out, int index) const {
    if (index >= 0 && index < kMaxSeparators) out = mSeparators[index];
}

}  // namespace Quarn
